/*
 * Sorts page addresses into the program's own folders or the web, and finds the file behind a
 * local one. Both decisions first reduce the URL to a cleaned local path; a URL that yields none
 * counts as a web page and loads nothing. The folders are then tried in list order, and the first
 * that fits ends the search. The error page helpers carry a failed address into a query value and
 * back out.
 */
#include "pages/UrlPolicy.h"

#include "platform/Path.h"

#include <QDir>
#include <QUrlQuery>

namespace pageurl {

namespace {

// The local file a URL names: file scheme, no host (or this machine's name
// for it), "." and ".." applied.
std::optional<QString> localFileOf(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Decoding comes before the cleaning, so an escaped "%2e%2e" is reduced as ".." too.
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || !path.startsWith(u'/') || path.contains(QChar(0)))
        return std::nullopt;
    return QDir::cleanPath(path);
}

} // namespace

QStringList Folders::list() const
{
    QStringList out;
    for (const QString& f : { templateFolder, dataFolder, pageFolder }) {
        if (!f.isEmpty())
            out << f;
    }
    return out;
}

Kind Classify(const QUrl& url, const Folders& folders)
{
    const auto file = localFileOf(url);
    if (!file)
        return Kind::Web;
    for (const QString& folder : folders.list()) {
        if (pathutil::isInside(folder, *file))
            return Kind::Local;
    }
    return Kind::Web;
}

std::optional<QString> ResolveFileLoad(const QUrl& url, const Folders& folders)
{
    const auto file = localFileOf(url);
    if (!file)
        return std::nullopt;
    // A folder that holds the path but resolves no file does not end the search; a later folder
    // may still supply it.
    for (const QString& folder : folders.list()) {
        if (!pathutil::isInside(folder, *file))
            continue;
        pathutil::Options options;
        options.confineToBase = true;
        const QString relative = QDir(folder).relativeFilePath(*file);
        if (auto found = pathutil::resolve(folder, relative, options))
            return found;
    }
    return std::nullopt;
}

bool OpensOutside(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl ErrorPageUrl(const QString& errorPage, const QUrl& failed)
{
    QUrl page = QUrl::fromLocalFile(errorPage);
    // Encoding "&", "=" and "%" as well keeps the address one value: "a?b=1&c" becomes
    // "a%3Fb%3D1%26c".
    const QByteArray encoded = QUrl::toPercentEncoding(failed.toString(QUrl::FullyEncoded));
    page.setQuery(QStringLiteral("url=") + QString::fromLatin1(encoded), QUrl::StrictMode);
    return page;
}

QString FailedAddressOf(const QUrl& errorPageUrl)
{
    return QUrlQuery(errorPageUrl).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
}

} // namespace pageurl
