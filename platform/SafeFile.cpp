#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: cannot write: %2").arg(path, why);
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // QSaveFile buffers: a write that fails part-way (disk full, size limit)
    // shows only in the flush, and commit() would still rename the cut-off
    // temporary file over the old one.
    if (file.write(data) != data.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool WriteRegeneratedFile(const QString& path, const QByteArray& data, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: cannot write: %2").arg(path, why);
        return false;
    };
    const QFileInfo target(path);
    // Beside the target, so the rename stays on one file system.
    QTemporaryFile file(QDir(target.absolutePath()).filePath(target.fileName() + QStringLiteral(".XXXXXX")));
    if (!file.open())
        return fail(file.errorString());
    if (file.write(data) != data.size() || !file.flush() || file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    file.close();
    // The old file goes first: a rename over it would make the file system
    // (ext4) write the new one out at once, the wait this function saves.
    // Someone looking in between finds no file, never a half-written one.
    QFile::remove(path);
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(qt_error_string(errno));
    file.setAutoRemove(false);
    return true;
}
