/*
 * Shows modal message boxes, or prints their text when the Qt platform has no visible screen. Each
 * of the three box methods asks IsUnattended first, so no modal loop is entered where nobody could
 * end it. A caller then goes on at once, with No as the answer to a question.
 */
#include "service/ServicePrompt.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

bool CServicePrompt::IsUnattended()
{
    const QString platform = QGuiApplication::platformName();
    return platform == u"offscreen" || platform == u"minimal";
}

void CServicePrompt::MessageBox(const QString& caption, const QString& text, ServiceIcon icon)
{
    if (IsUnattended()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return;
    }
    QMessageBox box(m_owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case ServiceIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case ServiceIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case ServiceIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case ServiceIcon::None:
        break;
    }
    box.exec();
}

void CServicePrompt::About(const QString& caption, const QString& text)
{
    if (IsUnattended()) {
        // Goes to stdout, unlike the other two, which print on stderr.
        std::fprintf(stdout, "%s\n", qPrintable(text));
        return;
    }
    QMessageBox::about(m_owner, caption, text);
}

bool CServicePrompt::Question(const QString& caption, const QString& text, ServiceIcon icon)
{
    if (IsUnattended()) {
        std::fprintf(stderr, "%s: %s (answered No)\n", qPrintable(caption), qPrintable(text));
        return false;
    }
    QMessageBox box(m_owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // None and Information both end up with the question mark icon.
    box.setIcon(icon == ServiceIcon::Warning ? QMessageBox::Warning
            : icon == ServiceIcon::Error     ? QMessageBox::Critical
                                             : QMessageBox::Question);
    // Closing the box without choosing Yes counts as No.
    return box.exec() == QMessageBox::Yes;
}
