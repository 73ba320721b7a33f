// The Service menu on widgets: its items come from the program data folder's
// file, and a refused line is told with the line and why, never run.
#include "ui/ServiceMenu.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

using uitest::RecordingPrompt;

namespace {

// Returns true only if every byte was written and, when asked for, the execute bit was set. The
// parent folders are made first because QFile does not create them.
bool WriteFile(const QString& path, const QByteArray& data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    return !executable || QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ServiceMenu, ItemsFromTheFileAndRefusalsTold)
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("Ulvek_Nomira"));
    const QString tools = dir.filePath(QStringLiteral("tools"));
    const QString marker = dir.filePath(QStringLiteral("ran.txt"));
    // The script writes its arguments into the file that its first argument names, so the marker
    // exists only once a tool has really run. The script has no extension, though the command line
    // says Faultlog.exe.
    ASSERT_TRUE(WriteFile(tools + QStringLiteral("/Faultlog"), "#!/bin/sh\necho \"$@\" > \"$1\"\n", true));
    ASSERT_TRUE(WriteFile(data + QStringLiteral("/ServiceCommands.ini"),
        ("[CAPTIONS]\r\nFaultlog=Fault log\r\nEvil=Evil\r\n\r\n[COMMANDS]\r\nFaultlog=Faultlog.exe \""
            + marker + "\"\r\nEvil=../../bin/sh -c \"touch " + marker + "\"\r\n")
            .toUtf8()));

    RecordingPrompt prompt;
    CServiceMenu menu(data, prompt);
    QString root = tools;
    // The lambda captures root by reference, so each later change to root counts at the next
    // trigger without building the menu again.
    menu.SetToolsRoot([&] { return root; });
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Fault log"));
    EXPECT_TRUE(menu.menuAction()->isEnabled());

    menu.actions()[1]->trigger();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.startsWith(
        QStringLiteral("Error executing ../../bin/sh -c \"touch %1\"\n").arg(marker)))
        << prompt.messages[0].text.toStdString();
    EXPECT_EQ(prompt.messages[0].type & mb::IconMask, mb::IconError);

    // With no tools root even the well-formed line is refused, and the message names the variable
    // to set.
    root.clear();
    menu.actions()[0]->trigger();
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_TRUE(prompt.messages[1].text.contains(QStringLiteral("ULVEKTOOLSROOT")));
    // Both command lines name this marker, so its absence shows that neither refused item ran.
    EXPECT_FALSE(QFileInfo::exists(marker));

    root = tools;
    menu.actions()[0]->trigger();
    EXPECT_EQ(prompt.messages.size(), 2u);
    // The tool runs as a process of its own, so its file may appear after trigger() has returned.
    // The wait ends after 20 seconds at the latest.
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(marker) && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_TRUE(QFileInfo::exists(marker));
}

TEST(ServiceMenu, WithoutTheFileTheMenuIsGreyed)
{
    QTemporaryDir dir;
    RecordingPrompt prompt;
    CServiceMenu menu(dir.path(), prompt);
    EXPECT_TRUE(menu.actions().isEmpty());
    EXPECT_FALSE(menu.menuAction()->isEnabled());
}

} // namespace
