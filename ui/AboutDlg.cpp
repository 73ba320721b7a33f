/*
 * Builds one dialog in two forms, fixed by the constructor: a bare picture, or the picture above
 * four centred labels and an OK button. The constructor returns early for the splash, so the label
 * pointers stay null there and the later setters and handlers test them first. A click on the link
 * goes from the mouse handler to OpenLink, which checks the stored target before it reaches
 * m_openUrl.
 */
#include "ui/AboutDlg.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace aboutdlg {

QString VersionLine(const QString& programVersion, const QString& catalogVersion)
{
    return QStringLiteral("Version: %1     Catalog: %2")
        .arg(programVersion, catalogVersion.isEmpty() ? QStringLiteral("??") : catalogVersion)
        .replace(u',', u'.');
}

bool IsWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QPixmap Picture()
{
    QPixmap picture(480, 160);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 0, 160);
    sky.setColorAt(0, QColor(0x1d, 0x3f, 0x6e));
    sky.setColorAt(1, QColor(0x3a, 0x7c, 0xbd));
    p.fillRect(picture.rect(), sky);
    p.setPen(QPen(QColor(255, 255, 255, 90), 3));
    // A sine of the drive's output across the picture.
    QPainterPath wave;
    // With an amplitude of 26 around 112, y stays between 86 and 138, below the title's rectangle,
    // which ends at 80. One period takes 2 * pi * 38, about 239 pixels, so roughly two fit the
    // width.
    for (int x = 0; x <= 480; x += 4) {
        const double y = 112 + 26 * std::sin(x / 38.0);
        // A painter path starts at (0, 0), so without the move the first lineTo would add a stroke
        // down the left edge.
        if (x == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.drawPath(wave);
    QFont title(QStringLiteral("Sans"));
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 20, 480, 60), Qt::AlignCenter, QStringLiteral("Ulvek_Nomira"));
    return picture;
}

} // namespace aboutdlg

CAboutDlg::CAboutDlg(bool splash, int timeoutMs, QWidget* parent)
    : QDialog(parent)
    , m_splash(splash)
    , m_timeoutMs(timeoutMs)
    , m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setWindowTitle(tr("About"));
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setPixmap(aboutdlg::Picture());
    picture->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture);
    if (m_splash) {
        // Only the picture shows, without a caption.
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
        layout->setContentsMargins(6, 6, 6, 6);
        return;
    }
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("version"));
    m_build = new QLabel(this);
    m_build->setObjectName(QStringLiteral("build"));
    auto* legal = new QLabel(QString::fromLatin1(kLegalNotice), this);
    legal->setObjectName(QStringLiteral("legal"));
    m_link = new QLabel(this);
    m_link->setObjectName(QStringLiteral("link"));
    m_link->setTextFormat(Qt::PlainText);
    m_link->setCursor(Qt::PointingHandCursor);
    QPalette linkColours = m_link->palette();
    linkColours.setColor(QPalette::WindowText, Qt::blue);
    m_link->setPalette(linkColours);
    QFont underlined = m_link->font();
    underlined.setUnderline(true);
    m_link->setFont(underlined);
    for (QLabel* label : { m_version, m_build, legal, m_link }) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void CAboutDlg::SetVersion(const QString& programVersion, const QString& catalogVersion)
{
    if (m_version)
        m_version->setText(aboutdlg::VersionLine(programVersion, catalogVersion));
}

void CAboutDlg::SetBuildLine(const QString& build)
{
    if (m_build)
        m_build->setText(build);
}

void CAboutDlg::SetLink(const QString& target)
{
    // Kept in splash mode too, where no label shows it; OpenLink reads this member, not the label.
    m_target = target;
    if (m_link)
        m_link->setText(target);
}

QString CAboutDlg::VersionText() const
{
    return m_version ? m_version->text() : QString();
}

bool CAboutDlg::OpenLink()
{
    const QUrl url(m_target, QUrl::StrictMode);
    // The order matters: the opener runs only for an address that passed, and an empty
    // std::function, which would throw when called, gives false instead.
    return aboutdlg::IsWebLink(url) && m_openUrl && m_openUrl(url);
}

void CAboutDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A time-out of 0 or less sets no timer, so the splash then waits for a click. With the dialog
    // as context, the timer does nothing once the dialog is destroyed.
    if (m_splash && m_timeoutMs > 0)
        QTimer::singleShot(m_timeoutMs, this, &QDialog::accept);
}

void CAboutDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_splash && event->button() == Qt::LeftButton) {
        accept();
        return;
    }
    // The label is a direct child, so its geometry and the event position are both in the dialog's
    // coordinates.
    if (m_link && event->button() == Qt::LeftButton
        && m_link->geometry().contains(event->position().toPoint()))
        OpenLink();
    QDialog::mouseReleaseEvent(event);
}
