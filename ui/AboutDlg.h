// CAboutDlg: the About box of the Help menu and the start-up splash. Our own
// picture (drawn, no resource file) on top; below it the version line with
// the catalog's version, the build line, the legal notice and the web link.
// The link opens through the desktop only for http and https addresses. In
// splash mode the window has no caption and closes after its time-out or at
// the first click; the About box has no timer.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;

namespace aboutdlg {
// "Version: <program>     Catalog: <catalog>", "??" for no catalog version,
// every comma a full stop.
QString VersionLine(const QString& programVersion, const QString& catalogVersion);
// Whether the link may be opened: an http or https address with a host.
bool IsWebLink(const QUrl& url);
// The program's picture.
QPixmap Picture();
} // namespace aboutdlg

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kLegalNotice = "Copyright (C) Ulvek PC Tools. All rights reserved.";

    CAboutDlg(bool splash, int timeoutMs, QWidget* parent = nullptr);

    // Texts before the dialog shows.
    void SetVersion(const QString& programVersion, const QString& catalogVersion);
    void SetBuildLine(const QString& build);
    void SetLink(const QString& target);
    // Opens a web address (default QDesktopServices); tests record it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    QString VersionText() const;
    bool IsSplash() const { return m_splash; }
    // The link was activated: opened when it is a web address.
    bool OpenLink();

protected:
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_splash = false;
    int m_timeoutMs = 0;
    QLabel* m_version = nullptr;
    QLabel* m_build = nullptr;
    QLabel* m_link = nullptr;
    QString m_target;
    UrlOpener m_openUrl;
};
