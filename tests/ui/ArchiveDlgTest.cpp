// The export and import dialog on real files: what it asks, what it tells,
// and that a "no" or a refusal leaves every file as it was.
#include "ui/ArchiveDlg.h"

#include "UiTestSupport.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

using uitest::RecordingPrompt;

namespace {

// A file that cannot be opened reads as empty, so a match with non-empty bytes also proves that
// the file exists.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the missing parent folders first, so a test can write straight into a deep catalog path.
// Old content is replaced, and a short write counts as failure.
bool WriteAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

class ArchiveDlgTest : public ::testing::Test {
protected:
    // Builds one exportable set: the configuration names its template relative to the catalog,
    // with backslashes, and that template exists on disk. A failed assertion here keeps the test
    // body from running on half a setup.
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        catalog_ = root_.filePath(QStringLiteral("Catalog"));
        out_ = root_.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out_));
        ASSERT_TRUE(
            WriteAll(catalog_ + QStringLiteral("/Ulvek/ULV400/ULV400.qvt"), "<device name=\"ULV400\"/>\n"));
        config_ = root_.filePath(QStringLiteral("plant.uln"));
        ASSERT_TRUE(WriteAll(
            config_, "<configuration><template>Ulvek\\ULV400\\ULV400.qvt</template></configuration>\n"));
    }

    // Each test gets a new fixture, so the folder and all files in it are fresh, and they are
    // removed when the fixture goes.
    QTemporaryDir root_;
    QString catalog_;
    QString out_;
    QString config_;
    // Holds the queued answers and the messages shown. It outlives the dialogs, which are local to
    // the test bodies and work with it by reference.
    RecordingPrompt prompt_;
};

TEST_F(ArchiveDlgTest, ExportAsksBeforeReplacingAndNoKeepsTheOldArchive)
{
    const QString zip = out_ + QStringLiteral("/plant.zip");
    ASSERT_TRUE(WriteAll(zip, "old"));
    prompt_.answers = { mb::IdNo };
    CArchiveDlg dlg(true, catalog_, prompt_);
    // This test goes through the real widgets, found by object name; renaming one in the dialog
    // makes findChild return null here.
    dlg.findChild<QLineEdit*>(QStringLiteral("input"))->setText(config_);
    dlg.findChild<QLineEdit*>(QStringLiteral("output"))->setText(out_);
    // click() runs the connected slot before it returns, so the question is already recorded on
    // the next line.
    dlg.findChild<QPushButton*>(QStringLiteral("action"))->click();
    ASSERT_EQ(prompt_.messages.size(), 1u);
    // The mask leaves only the button set, so other bits in the type do not matter.
    EXPECT_EQ(prompt_.messages[0].type & mb::ButtonMask, mb::YesNo) << prompt_.messages[0].text.toStdString();
    // The name follows the input: plant.uln gives plant.zip, which is the file already in the
    // folder.
    EXPECT_EQ(dlg.OutputFileName(), QStringLiteral("plant.zip"));
    EXPECT_EQ(ReadAll(zip), QByteArray("old"));

    // The same dialog runs again with its paths still set. Yes answers the replace question and OK
    // the closing message; messages pile up over both runs, hence back() below.
    prompt_.answers = { mb::IdYes, mb::IdOk };
    EXPECT_TRUE(dlg.Run());
    EXPECT_TRUE(prompt_.messages.back().text.contains(QStringLiteral("exported")));
    // These four bytes open a zip file's first entry, so the old text has really been replaced by
    // an archive.
    EXPECT_TRUE(ReadAll(zip).startsWith("PK\x03\x04"));
}

TEST_F(ArchiveDlgTest, ExportRefusedNamesTheReasonAndWritesNoArchive)
{
    // The template path climbs two levels above the catalog, which must stop the export.
    ASSERT_TRUE(
        WriteAll(config_, "<configuration><template>..\\..\\etc\\passwd</template></configuration>\n"));
    CArchiveDlg dlg(true, catalog_, prompt_);
    dlg.SetInputPath(config_);
    dlg.SetOutputFolder(out_);
    EXPECT_FALSE(dlg.Run());
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_TRUE(prompt_.messages[0].text.startsWith(QStringLiteral("Configuration NOT exported\n")));
    EXPECT_TRUE(prompt_.messages[0].text.contains(QStringLiteral("passwd")));
    EXPECT_TRUE(QDir(out_).isEmpty());
}

TEST_F(ArchiveDlgTest, InputAndOutputChecks)
{
    struct Row {
        bool exportMode;
        QString input;
        QString output;
        QString message;
    };
    // This file exists, so its row is refused for the name and not because the file is missing.
    ASSERT_TRUE(WriteAll(root_.filePath(QStringLiteral("caps.ULN")), "x"));
    // Not a real archive, yet its row expects the message about the folder: the empty output
    // folder is reported ahead of the bad content.
    ASSERT_TRUE(WriteAll(root_.filePath(QStringLiteral("a.zip")), "x"));
    const Row rows[] = {
        { true, root_.filePath(QStringLiteral("caps.ULN")), out_, QStringLiteral("Wrong .uln filename") },
        { true, root_.filePath(QStringLiteral("missing.uln")), out_, QStringLiteral("Wrong .uln filename") },
        { true, config_, root_.filePath(QStringLiteral("nowhere")),
            QStringLiteral("Output folder not selected") },
        { false, config_, out_, QStringLiteral("Wrong zip file") },
        { false, root_.filePath(QStringLiteral("a.zip")), QString(),
            QStringLiteral("Output folder not selected") },
    };
    for (const Row& row : rows) {
        // A fresh prompt per row keeps the count of one message true for each row.
        RecordingPrompt prompt;
        CArchiveDlg dlg(row.exportMode, catalog_, prompt);
        dlg.SetInputPath(row.input);
        dlg.SetOutputFolder(row.output);
        EXPECT_FALSE(dlg.Run()) << row.input.toStdString();
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0].text, row.message) << row.input.toStdString();
    }
    EXPECT_TRUE(QDir(out_).isEmpty());
}

TEST_F(ArchiveDlgTest, ImportUnattendedKeepsADifferingTemplateAndNamesOtherEntries)
{
    const QString zip = root_.filePath(QStringLiteral("plant.zip"));
    // Calls the export function directly, so the archive is made without a dialog and prompt_
    // stays empty for the import.
    ASSERT_TRUE(configarchive::ExportConfiguration(config_, catalog_, zip).ok);
    const QProcess::ExitStatus status = [&] {
        QProcess p; // Info-ZIP adds an entry to the archive
        WriteAll(root_.filePath(QStringLiteral("notes.txt")), "n");
        // The -j option drops the folders, so the entry is called plain notes.txt.
        p.start(QStringLiteral("zip"),
            { QStringLiteral("-j"), zip, root_.filePath(QStringLiteral("notes.txt")) });
        p.waitForFinished(30000);
        return p.exitStatus();
    }();
    ASSERT_EQ(status, QProcess::NormalExit);
    const QString local = catalog_ + QStringLiteral("/Ulvek/ULV400/ULV400.qvt");
    // Changed after the export, so the catalog copy now differs from the one in the archive and
    // the import has to choose.
    ASSERT_TRUE(WriteAll(local, "<device name=\"ULV400\">mine</device>"));

    // No answers are queued: unattended, the import must finish by itself, keep the local template
    // and still record one message.
    prompt_.SetUnattended(true);
    CArchiveDlg dlg(false, catalog_, prompt_);
    dlg.SetInputPath(zip);
    dlg.SetOutputFolder(out_);
    EXPECT_EQ(dlg.OutputFileName(), QStringLiteral("plant.uln"));
    EXPECT_TRUE(dlg.Run());
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_TRUE(prompt_.messages[0].text.contains(QStringLiteral("notes.txt")));
    EXPECT_EQ(ReadAll(local), QByteArray("<device name=\"ULV400\">mine</device>"));
    EXPECT_EQ(ReadAll(out_ + QStringLiteral("/plant.uln")), ReadAll(config_));
}

TEST_F(ArchiveDlgTest, RefusedImportSaysWhyNamingTheEntry)
{
    const QString zip = root_.filePath(QStringLiteral("plant.zip"));
    QProcess p;
    // Python's writestr stores the entry name as given, including the leading "../". The bad entry
    // comes last, so an import that unpacked entries in order would already have written plant.uln
    // and ULV400.qvt; the checks at the end rule that out.
    p.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    z.writestr('plant.uln', "
                           "'<configuration><template>ULV400.qvt</template></configuration>')\n"
                           "    z.writestr('ULV400.qvt', 'x')\n    z.writestr('../evil.qvt', 'x')\n"),
            zip });
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    CArchiveDlg dlg(false, catalog_, prompt_);
    dlg.SetInputPath(zip);
    dlg.SetOutputFolder(out_);
    EXPECT_FALSE(dlg.Run());
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_TRUE(prompt_.messages[0].text.startsWith(QStringLiteral("Configuration NOT imported\n")));
    EXPECT_TRUE(prompt_.messages[0].text.contains(QStringLiteral("../evil.qvt")));
    EXPECT_TRUE(QDir(out_).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(catalog_ + QStringLiteral("/ULV400.qvt")));
}

} // namespace
