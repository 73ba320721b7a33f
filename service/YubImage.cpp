/*
 * Checks a firmware image and takes from it what a download needs: the code bytes, their load
 * address, the version and the ID bytes. Open reads the file and hands the bytes to SetData, which
 * alone decides whether the length fits. Positions count from the end of the image, so one layout
 * serves every accepted length.
 */
#include "service/YubImage.h"

#include <QDir>
#include <QFile>

bool YubImage::Open(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    // One byte past the largest image tells a file that is too long.
    const QByteArray data = file.read(TopAddress + 1);
    if (file.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return SetData(data, QDir::toNativeSeparators(path));
}

bool YubImage::SetData(const QByteArray& data, const QString& name)
{
    m_data.clear();
    m_error.clear();
    const qsizetype n = data.size();
    QString reason;
    if (n > static_cast<qsizetype>(TopAddress))
        reason = QStringLiteral("longer than the %1 bytes of the drive's flash").arg(TopAddress);
    else if (n <= BootArea)
        reason = QStringLiteral("%1 bytes hold no code above the last %2 bytes of the boot area")
                     .arg(n)
                     .arg(BootArea);
    else if (n % PageSize != 0)
        reason = QStringLiteral("%1 bytes are no whole number of %2-byte pages").arg(n).arg(PageSize);
    if (!reason.isEmpty()) {
        m_error = QStringLiteral("%1: %2").arg(name, reason);
        return false;
    }
    m_data = data;
    // Distances back from the end; the length check above keeps them inside the image. For 20000h
    // bytes the first is offset 1FFDFh, which is drive address FFFDFh.
    static constexpr int kIdOffsets[7] = { 33, 29, 21, 17, 13, 9, 5 };
    for (int i = 0; i < 7; ++i)
        m_id[static_cast<size_t>(i)] = static_cast<uint8_t>(m_data[n - kIdOffsets[i]]);
    return true;
}

QString YubImage::Version() const
{
    if (m_data.isEmpty())
        return {};
    // In an image of 20000h bytes the version starts at 1C000h, right behind the code.
    const qsizetype v = m_data.size() - BootArea;
    auto b = [&](int i) { return static_cast<int>(static_cast<uint8_t>(m_data[v + i])); };
    return QStringLiteral("V%1.%2.%3.%4").arg(b(0)).arg(b(1)).arg(b(2)).arg(b(3));
}
