// What each program's main() does first: the crash dumper is installed, and
// reports that earlier crashes left are named once, on stderr and, where a
// window may be shown, in a box that does not hold up the start
// (docs/crash-reports.md).
#pragma once

#include "platform/MiniDumper.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace crashnotice {

// Before the application object: a crash during its start is reported too.
inline void Install(const char* program)
{
    if (!CMiniDumper::Install(program, ULVEK_PRODUCT_VERSION))
        std::fprintf(stderr, "%s: crash reports are off (cannot prepare %s)\n", program,
            qPrintable(CMiniDumper::CrashFolder(QString::fromLocal8Bit(program)) + QStringLiteral("/new")));
}

// After the application object.
inline void NameEarlierReports(const char* program)
{
    const QStringList reports = CMiniDumper::TakeEarlierReports(QString::fromLocal8Bit(program));
    if (reports.isEmpty())
        return;
    for (const QString& report : reports)
        std::fprintf(stderr, "%s: an earlier run crashed; its report: %s\n", program, qPrintable(report));
    std::fflush(stderr);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLocal8Bit(program),
        QStringLiteral("%1 ended with a crash last time. The report, for the developers:\n\n%2")
            .arg(QString::fromLocal8Bit(program), reports.join(u'\n')),
        QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

} // namespace crashnotice
