// Which pages are the template's own (local) and which are web pages.
//
// A local page is a file URL without a host whose path, with "." and ".."
// applied and symbolic links resolved, lies under the template folder or the
// program's data folder. Everything else (every other scheme, https and
// http alike; a file elsewhere; a file on another host) is a web page: it is
// shown, never bound, and gets no bridge and no automation object.
//
// A local page may load files (pictures, frames, scripts) only from those
// two folders, each looked up without regard to case, as the pages were
// written on a system that ignored case.
//
// The error page of a failed load gets the failed address as one
// percent-encoded query value; the page shows it as text.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pageurl {

// The folders whose pages are local; empty entries are ignored.
struct Folders {
    QString templateFolder;
    QString dataFolder;
    // A third folder of one window's page (the compare report's, in a
    // window that binds nothing); usually empty.
    QString pageFolder;
    QStringList list() const;
};

enum class Kind {
    Local, // bound to parameters, with the bridge
    Web, // shown only
};

Kind Classify(const QUrl& url, const Folders& folders);
inline bool IsLocal(const QUrl& url, const Folders& folders)
{
    return Classify(url, folders) == Kind::Local;
}

// A file a local page asks for: the path to load (found without regard to
// case), or nullopt when it lies outside both folders or is no file URL.
std::optional<QString> ResolveFileLoad(const QUrl& url, const Folders& folders);

// A new window a page asks for opens in the desktop's browser: http and https.
bool OpensOutside(const QUrl& url);

// The error page's address for `failed`: `errorPage` (a file) with
// "?url=" and the failed address percent-encoded.
QUrl ErrorPageUrl(const QString& errorPage, const QUrl& failed);
// The failed address an error page was given, as plain text.
QString FailedAddressOf(const QUrl& errorPageUrl);

} // namespace pageurl
