#include "platform/Path.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QString toSlashes(QString path)
{
    path.replace(u'\\', u'/');
    return path;
}

// "." and ".." applied to the text alone, as Windows does; ".." at the root
// stays at the root, leading ".." of a relative path are kept.
QString lexicalClean(const QString& path)
{
    const bool absolute = path.startsWith(u'/');
    QStringList out;
    for (const QString& comp : path.split(u'/', Qt::SkipEmptyParts)) {
        if (comp == u".")
            continue;
        if (comp == u"..") {
            if (!out.isEmpty() && out.last() != u"..")
                out.removeLast();
            else if (!absolute)
                out.append(comp);
            continue;
        }
        out.append(comp);
    }
    return (absolute ? QStringLiteral("/") : QString()) + out.join(u'/');
}

QString joinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Both arguments absolute and cleaned.
bool isUnderLexically(const QString& folder, const QString& path)
{
    return folder == u"/" || path == folder || (path.startsWith(folder) && path.at(folder.size()) == u'/');
}

// Canonical form of the deepest existing ancestor of `path` (absolute,
// cleaned), with the missing rest appended as it stands.
QString canonicalOfExisting(const QString& path)
{
    QString head = path;
    QStringList tail;
    for (;;) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty()) {
            QString result = canonical;
            for (const QString& comp : tail)
                result = joinPath(result, comp);
            return result;
        }
        if (head == u"/")
            return path;
        const qsizetype slash = head.lastIndexOf(u'/');
        tail.prepend(head.mid(slash + 1));
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
    }
}

// The entry of `folder` that equals `name` without regard to case. Several
// such entries can exist on Linux: take the smallest by code units, so the
// answer does not depend on the order the file system lists them in.
std::optional<QString> findIgnoringCase(const QString& folder, const QString& name)
{
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::optional<QString> best;
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0 && (!best || entry < *best))
            best = entry;
    }
    return best;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::optional<QString> fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

CPath::CPath(const QString& path, bool isFolder, bool clean)
{
    Set(path, isFolder, clean);
}

void CPath::Set(const QString& path, bool isFolder, bool clean)
{
    folder_.clear();
    name_.clear();
    ext_.clear();

    QString p = toSlashes(path);
    if (clean) {
        const bool endsAsFolder = p.endsWith(u'/');
        p = lexicalClean(p);
        if (endsAsFolder && !p.isEmpty() && !p.endsWith(u'/'))
            p += u'/';
    }
    const qsizetype slash = p.lastIndexOf(u'/');
    const QString last = p.mid(slash + 1);
    if (isFolder || last == u"." || last == u"..") {
        folder_ = p.isEmpty() || p.endsWith(u'/') ? p : p + u'/';
        return;
    }
    folder_ = p.left(slash + 1);
    // A leading dot marks a hidden file here, not an extension.
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot > 0) {
        name_ = last.left(dot);
        ext_ = last.mid(dot);
    } else {
        name_ = last;
    }
}

QString CPath::PathNoEnd() const
{
    return folder_.size() > 1 && folder_.endsWith(u'/') ? folder_.chopped(1) : folder_;
}

bool CPath::Exist() const
{
    if (IsEmpty())
        return false;
    if (FileName().isEmpty())
        return QFileInfo(folder_).isDir();
    return QFileInfo::exists(PathName());
}

QString CPath::BasedPath(const QString& base) const
{
    if (!IsAbsolute())
        return PathName();
    const QDir baseDir(lexicalClean(QDir::current().absoluteFilePath(toSlashes(base))));
    if (FileName().isEmpty()) {
        const QString rel = baseDir.relativeFilePath(PathNoEnd());
        return rel == u"." ? QString() : rel + u'/';
    }
    return baseDir.relativeFilePath(PathName());
}

namespace pathutil {

std::optional<QString> resolve(
    const QString& base, const QString& name, const Options& options, QString* error)
{
    if (name.isEmpty())
        return fail(error, QStringLiteral("empty file name"));
    if (name.contains(QChar(0)))
        return fail(error, QStringLiteral("file name contains a NUL character"));

    QString n = toSlashes(name);
    if (n.startsWith(u"//"))
        return fail(error, QStringLiteral("\"%1\" is a network path, which has no meaning here").arg(name));
    if (n.size() >= 2 && isAsciiLetter(n[0]) && n[1] == u':') {
        // "C:\x" names a place on the machine that wrote the file; "C:x" is
        // relative to that drive's current folder, the nearest thing to which
        // here is the base folder.
        if (n.size() > 2 && n[2] == u'/')
            return fail(error,
                QStringLiteral("\"%1\" is a Windows absolute path, which has no meaning here").arg(name));
        n = n.mid(2);
    }

    const bool hasBase = !base.isEmpty();
    const QString baseAbs
        = lexicalClean(hasBase ? QDir::current().absoluteFilePath(base) : QDir::currentPath());
    const bool confine = options.confineToBase && hasBase;
    const QString combined = lexicalClean(n.startsWith(u'/') ? n : baseAbs + u'/' + n);
    const bool underBase = isUnderLexically(baseAbs, combined);
    if (confine && !underBase)
        return fail(error, QStringLiteral("\"%1\" lies outside the folder %2").arg(name, baseAbs));

    QString result;
    if (QFileInfo::exists(combined)) {
        result = combined; // the common case: no directory listing
    } else {
        // Components of the base are ours and taken as they are; only those
        // that came from the file are looked up without regard to case.
        const QString fixed = underBase ? baseAbs : QStringLiteral("/");
        const QStringList comps = combined.mid(fixed.size()).split(u'/', Qt::SkipEmptyParts);
        QString current = fixed;
        qsizetype i = 0;
        for (; i < comps.size(); ++i) {
            const QString exact = joinPath(current, comps[i]);
            const QFileInfo info(exact);
            if (info.exists() || info.isSymLink()) {
                current = exact;
                continue;
            }
            const std::optional<QString> match = findIgnoringCase(current, comps[i]);
            if (!match)
                break;
            current = joinPath(current, *match);
        }
        if (i < comps.size() && options.mustExist)
            return fail(error, QStringLiteral("\"%1\" not found (no %2 in %3)").arg(name, comps[i], current));
        for (; i < comps.size(); ++i)
            current = joinPath(current, comps[i]);
        result = current;
    }

    if (confine) {
        // A link inside the base may lead anywhere; so may a dangling link
        // that a later write would follow.
        QString p = result;
        while (p != baseAbs && !QFileInfo::exists(p)) {
            if (QFileInfo(p).isSymLink())
                return fail(
                    error, QStringLiteral("\"%1\" leads through a dangling symbolic link (%2)").arg(name, p));
            p = p.left(std::max<qsizetype>(1, p.lastIndexOf(u'/')));
        }
        if (!isInside(baseAbs, result))
            return fail(error,
                QStringLiteral("\"%1\" leads outside the folder %2 through a symbolic link")
                    .arg(name, baseAbs));
    }
    return result;
}

bool isInside(const QString& folder, const QString& path)
{
    const QString f = canonicalOfExisting(lexicalClean(QDir::current().absoluteFilePath(folder)));
    const QString p = canonicalOfExisting(lexicalClean(QDir::current().absoluteFilePath(path)));
    return isUnderLexically(f, p);
}

} // namespace pathutil
