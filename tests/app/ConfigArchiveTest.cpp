// Configuration archives on real files: exports read back by Info-ZIP's
// zipinfo and unzip, hostile archives made by Python's zipfile, round trips
// through a temporary catalog. Nothing here trusts our own zip code to check
// itself.
#include "app/ConfigArchive.h"

#include "AppTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

using namespace configarchive;
using apptest::readAll;
using apptest::writeAll;

namespace {

// The exit code starts at -1, which no normal end of a program gives, so a tool that did not start
// cannot pass for one that succeeded.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs an outside tool to its end and collects what it wrote. The arguments go to the program
// directly and not through a shell, so names with blanks such as "Pump Station.uln" need no
// quoting.
ToolRun RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(10000)) {
        // A tool that is not installed ends up here. The reason goes into err, because the callers
        // print that text when the exit code is not 0.
        r.err = QStringLiteral("%1 did not start: %2").arg(program, p.errorString()).toUtf8();
        return r;
    }
    p.waitForFinished(120000);
    // After a crash the exit code has no meaning, so -1 takes its place.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Every file and folder below `root` with a hash of its bytes (links as their
// target): what "unchanged" means for a catalog and an output folder.
std::map<QString, QByteArray> Listing(const QString& root)
{
    // A sorted map makes two listings comparable with ==, whatever order the file system returns
    // the entries in.
    std::map<QString, QByteArray> listing;
    // Hidden and system entries are included so that a temporary file left behind, or a link whose
    // target is gone, shows up as a difference. Links to folders are listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray what;
        // The link test must come first: the folder test and the reading of bytes both follow a
        // link and would describe its target instead.
        if (info.isSymLink())
            what = "link:" + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            what = "dir";
        else
            what = QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex();
        // Paths are stored relative to the root, so the keys do not depend on the name of the
        // temporary folder.
        listing[QDir(root).relativeFilePath(path)] = what;
    }
    return listing;
}

// Stands in for the user: it gives the answers set beforehand and notes each question in order. An
// empty list afterwards proves that the import decided without asking.
class RecordingQuestions : public IArchiveQuestions {
public:
    // By default an existing configuration may be replaced and a differing template stays as it
    // is; a test sets only the answer it is about.
    bool replaceAnswer = true;
    TemplateChoice templateAnswer = TemplateChoice::Keep;
    QStringList asked;
    bool ReplaceConfiguration(const QString& path) override
    {
        // Only the file name is noted, so the expected text does not contain the temporary path.
        asked << QStringLiteral("replace ") + QFileInfo(path).fileName();
        return replaceAnswer;
    }
    TemplateChoice TemplateDiffers(const QString& path) override
    {
        asked << QStringLiteral("differs ") + QFileInfo(path).fileName();
        return templateAnswer;
    }
};

// The text contains bytes outside ASCII, so a step that treats the template as text and converts
// it would change the bytes and be noticed.
const QByteArray kTemplate = "<?xml version=\"1.0\"?>\n<device "
                             "name=\"ULV400\">\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xbe\xd0\xb4</device>\n";

// Builds the smallest configuration the tests need. The reference is placed in the template
// element unchanged, without XML escaping, so callers pass text that is valid there.
QByteArray Configuration(const QString& reference)
{
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n  <template>%1</template>\n  "
        "<connection>ModbusTCP:1,1000#TCPIP:127.0.0.1,502</connection>\n</configuration>\n")
        .arg(reference)
        .toUtf8();
}

// A root with a catalog (one template in a subfolder), a configuration and
// an output folder.
class ArchiveFixture : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test works with a
    // half-built folder tree.
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        catalog_ = root_.filePath(QStringLiteral("Catalog"));
        out_ = root_.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out_));
        // The folders above this file do not exist yet, and only the output folder is made here,
        // so writeAll has to create missing parents.
        ASSERT_TRUE(writeAll(catalog_ + QStringLiteral("/Ulvek/ULV400/ULV400.qvt"), kTemplate));
        config_ = root_.filePath(QStringLiteral("work/Pump Station.uln"));
        // The reference uses backslashes, as in configurations written on Windows, although the
        // file lies in real subfolders. The export has to translate the separators to find it. The
        // blank in the configuration's name is there to be carried through as well.
        ASSERT_TRUE(writeAll(config_, Configuration(QStringLiteral("Ulvek\\ULV400\\ULV400.qvt"))));
    }

    QString Path(const QString& rel) const { return root_.filePath(rel); }

    // Runs Python's zipfile with `body` (a and b: zipfile.ZipFile and the
    // archive path are given as `z` and `path`).
    void MakeZip(const QString& path, const QString& body)
    {
        // The body is appended below the with statement, so each of its lines must begin with four
        // spaces. Warnings are silenced because zipfile warns about duplicate names, which some
        // tests create on purpose. The archive path arrives as an argument and needs no quoting
        // inside the script.
        const QString script
            = QStringLiteral("import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n"
                             "path = sys.argv[1]\n"
                             "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n")
            + body;
        const ToolRun r = RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, path });
        // A failed assertion leaves this helper only: the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    // Everything else lies below this folder, so one Listing of it covers the catalog, the output
    // and the archive, and its destructor removes them all.
    QTemporaryDir root_;
    QString catalog_;
    QString out_;
    QString config_;
};

// ---- export ----

TEST_F(ArchiveFixture, ExportIsReadByInfoZipWithBothNamesGoodCrcsAndTheSameBytes)
{
    const QString zip = out_ + QStringLiteral("/Pump Station.zip");
    const ExportResult r = ExportConfiguration(config_, catalog_, zip);
    ASSERT_TRUE(r.ok) << r.error.toStdString();

    const ToolRun names = RunTool(QStringLiteral("zipinfo"), { QStringLiteral("-1"), zip });
    ASSERT_EQ(names.exitCode, 0) << names.err.constData();
    // The comparison is exact: the configuration comes first, and the template is stored under its
    // bare file name without the catalog subfolder. That folder is known only from the reference
    // inside the configuration.
    EXPECT_EQ(names.out, QByteArray("Pump Station.uln\nULV400.qvt\n"));
    // The test mode unpacks each entry in memory and compares its checksum, so it covers the
    // compressed data as well as the headers.
    const ToolRun test = RunTool(QStringLiteral("unzip"), { QStringLiteral("-t"), zip });
    EXPECT_EQ(test.exitCode, 0) << test.out.constData();
    EXPECT_TRUE(test.out.contains("No errors detected")) << test.out.constData();
    // The -p option writes the bare bytes of the entry to standard output, without names or
    // messages, so they can be compared with the source file.
    EXPECT_EQ(
        RunTool(QStringLiteral("unzip"), { QStringLiteral("-p"), zip, QStringLiteral("Pump Station.uln") })
            .out,
        readAll(config_));
    EXPECT_EQ(
        RunTool(QStringLiteral("unzip"), { QStringLiteral("-p"), zip, QStringLiteral("ULV400.qvt") }).out,
        kTemplate);
}

TEST_F(ArchiveFixture, ExportMakesTheArchiveAnewInsteadOfUpdatingAnOldOne)
{
    const QString zip = out_ + QStringLiteral("/Pump Station.zip");
    // The old archive is valid and has an entry of its own, so a tool that added to it would leave
    // three names instead of two.
    MakeZip(zip, QStringLiteral("    z.writestr('old notes.txt', 'left from last year')\n"));
    const ExportResult r = ExportConfiguration(config_, catalog_, zip);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(RunTool(QStringLiteral("zipinfo"), { QStringLiteral("-1"), zip }).out,
        QByteArray("Pump Station.uln\nULV400.qvt\n"));
    // The listing includes hidden files, so a temporary archive that was not renamed or removed
    // would appear here.
    EXPECT_EQ(QDir(out_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("Pump Station.zip") });
}

struct BadReference {
    const char* reference; // empty: no template element text
    // The message must contain this word, which ties a refusal to its proper reason; a failure for
    // some other cause would not pass.
    const char* why; // a word of the message
};

// ArchiveFixture is also used by plain tests, so the parameter is added through the separate
// interface class and not through TestWithParam.
class ExportRefusedTest : public ArchiveFixture, public ::testing::WithParamInterface<BadReference> { };

TEST_P(ExportRefusedTest, NoArchiveAndAnOldOneKept)
{
    // The template outside the catalog really exists. A refusal therefore comes from the rule
    // about the path and not from a file that cannot be found.
    ASSERT_TRUE(writeAll(Path(QStringLiteral("outside.qvt")), kTemplate));
    // The temporary folder is not known when the cases are listed, so they contain placeholders
    // that are filled in here.
    const QString reference = QString::fromUtf8(GetParam().reference)
                                  .replace(QStringLiteral("$ROOT"), root_.path())
                                  .replace(QStringLiteral("$CATALOG"), catalog_);
    ASSERT_TRUE(writeAll(config_, Configuration(reference)));
    // The export runs twice, to a new name and over an existing file, because a refusal has to
    // leave no archive in the first case and the old bytes in the second.
    const QString fresh = out_ + QStringLiteral("/fresh.zip");
    const QString old = out_ + QStringLiteral("/old.zip");
    ASSERT_TRUE(writeAll(old, "an old archive"));

    const ExportResult first = ExportConfiguration(config_, catalog_, fresh);
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.error.contains(QLatin1String(GetParam().why))) << first.error.toStdString();
    const ExportResult second = ExportConfiguration(config_, catalog_, old);
    EXPECT_FALSE(second.ok);
    // One listing settles both exports: no fresh.zip, no temporary file, and old.zip still in
    // place.
    EXPECT_EQ(QDir(out_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("old.zip") });
    EXPECT_EQ(readAll(old), QByteArray("an old archive"));
}

// The first two reach the same file. From the catalog, "..\outside.qvt" goes one level up, and
// "Ulvek/../../outside.qvt" goes one down and two up, so a check of the first part alone would
// miss the second. An absolute path is refused even when it points into the catalog. The last case
// stays inside the catalog but its file is missing, so the message has to name it.
INSTANTIATE_TEST_SUITE_P(References, ExportRefusedTest,
    ::testing::Values(BadReference { "..\\outside.qvt", "outside" }, // climbs out to an existing file
        BadReference { "Ulvek/../../outside.qvt", "outside" },
        BadReference { "$ROOT/outside.qvt", "absolute" },
        BadReference { "$CATALOG/Ulvek/ULV400/ULV400.qvt", "absolute" }, // absolute even inside
        BadReference { "C:\\Catalog\\Ulvek\\ULV400\\ULV400.qvt", "absolute" },
        BadReference { "", "names no template" },
        BadReference { "Ulvek\\ULV400", "names no file" }, // a folder
        BadReference { "Ulvek\\ULV400\\ULV999.qvt", "ULV999" }));

// ---- import ----

TEST_F(ArchiveFixture, RoundTripPutsTheTemplateWhereTheConfigurationNamesIt)
{
    const QString zip = Path(QStringLiteral("Pump Station.zip"));
    ASSERT_TRUE(ExportConfiguration(config_, catalog_, zip).ok);

    // A second temporary folder plays the other computer: its catalog is empty, so whatever is
    // found there afterwards came from the archive.
    QTemporaryDir other;
    const QString catalog = other.filePath(QStringLiteral("Catalog"));
    const QString out = other.filePath(QStringLiteral("configs"));
    ASSERT_TRUE(QDir().mkpath(catalog) && QDir().mkpath(out));
    RecordingQuestions questions;
    const ImportResult r = ImportConfiguration(zip, out, catalog, questions);
    ASSERT_EQ(r.status, ImportResult::Status::Imported) << r.error.toStdString();
    EXPECT_EQ(readAll(out + QStringLiteral("/Pump Station.uln")), readAll(config_));
    // In the subfolder the reference names, not in the catalog's root.
    EXPECT_EQ(readAll(catalog + QStringLiteral("/Ulvek/ULV400/ULV400.qvt")), kTemplate);
    EXPECT_EQ(QDir(catalog).entryList(QDir::Files), QStringList());
    // Nothing existed at either target, so there was nothing to ask about.
    EXPECT_TRUE(questions.asked.isEmpty());
    EXPECT_TRUE(r.templateWritten);
}

struct TemplateCase {
    const char* name;
    // True when the catalog already holds the same bytes as the archive, in which case no question
    // may be asked.
    bool sameBytes;
    TemplateChoice answer;
    ImportResult::Status status;
    // Says whether the catalog ends up with the archive's bytes. It is true in the "same" case
    // too, where both sides are equal from the start.
    bool templateReplaced;
    bool configWritten;
};

class TemplateConflictTest : public ArchiveFixture, public ::testing::WithParamInterface<TemplateCase> { };

TEST_P(TemplateConflictTest, ChoiceDecides)
{
    const TemplateCase& c = GetParam();
    const QString zip = Path(QStringLiteral("Pump Station.zip"));
    // The export has to come before the local template is edited, so that the archive holds the
    // original and the catalog the changed one.
    ASSERT_TRUE(ExportConfiguration(config_, catalog_, zip).ok);
    const QByteArray local
        = c.sameBytes ? kTemplate : QByteArray("<device name=\"ULV400\">edited here</device>");
    ASSERT_TRUE(writeAll(catalog_ + QStringLiteral("/Ulvek/ULV400/ULV400.qvt"), local));
    RecordingQuestions questions;
    questions.templateAnswer = c.answer;

    const ImportResult r = ImportConfiguration(zip, out_, catalog_, questions);
    EXPECT_EQ(r.status, c.status) << r.error.toStdString();
    EXPECT_EQ(
        questions.asked, c.sameBytes ? QStringList() : QStringList { QStringLiteral("differs ULV400.qvt") });
    EXPECT_EQ(readAll(catalog_ + QStringLiteral("/Ulvek/ULV400/ULV400.qvt")),
        c.templateReplaced ? kTemplate : local);
    EXPECT_EQ(QFileInfo::exists(out_ + QStringLiteral("/Pump Station.uln")), c.configWritten);
}

// In the "same" case the prepared answer is Cancel, so the import could not end as Imported if it
// had asked. Keep still writes the configuration and leaves the edited template alone; Cancel
// writes neither of the two.
INSTANTIATE_TEST_SUITE_P(Choices, TemplateConflictTest,
    ::testing::Values(
        TemplateCase { "same", true, TemplateChoice::Cancel, ImportResult::Status::Imported, true, true },
        TemplateCase { "keep", false, TemplateChoice::Keep, ImportResult::Status::Imported, false, true },
        TemplateCase {
            "replace", false, TemplateChoice::Replace, ImportResult::Status::Imported, true, true },
        TemplateCase {
            "cancel", false, TemplateChoice::Cancel, ImportResult::Status::Cancelled, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveFixture, AnExistingConfigurationIsReplacedOnlyAfterAYes)
{
    const QString zip = Path(QStringLiteral("Pump Station.zip"));
    ASSERT_TRUE(ExportConfiguration(config_, catalog_, zip).ok);
    const QString target = out_ + QStringLiteral("/Pump Station.uln");
    ASSERT_TRUE(writeAll(target, "mine"));
    // The template in the catalog equals the one in the archive, so the question about the
    // configuration is the only one expected.
    RecordingQuestions no;
    no.replaceAnswer = false;
    EXPECT_EQ(ImportConfiguration(zip, out_, catalog_, no).status, ImportResult::Status::Cancelled);
    EXPECT_EQ(readAll(target), QByteArray("mine"));
    EXPECT_EQ(no.asked, QStringList { QStringLiteral("replace Pump Station.uln") });

    // The same archive is imported again, now with the default answer yes; the cancelled attempt
    // must not have used it up or changed it.
    RecordingQuestions yes;
    EXPECT_EQ(ImportConfiguration(zip, out_, catalog_, yes).status, ImportResult::Status::Imported);
    EXPECT_EQ(readAll(target), readAll(config_));
}

// The configuration cannot be written (a folder holds its name) after the
// template was: the import fails and the catalog is as it was, a replaced
// template back to its bytes, a new one gone with the folders made for it.
struct FailedWriteCase {
    const char* name;
    const char* reference;
    // Tells whether the import meets a template to overwrite, and so whether undoing it means
    // restoring old bytes or deleting a new file.
    bool templatePresent;
};

class FailedConfigurationWriteTest : public ArchiveFixture,
                                     public ::testing::WithParamInterface<FailedWriteCase> { };

TEST_P(FailedConfigurationWriteTest, LeavesTheCatalogAsItWas)
{
    const FailedWriteCase& c = GetParam();
    ASSERT_TRUE(writeAll(config_, Configuration(QString::fromUtf8(c.reference))));
    // The export needs the template at the place the reference names, so it is created here for
    // the "new" case and removed again afterwards. The import then has to make New and New/Sub
    // itself.
    ASSERT_TRUE(writeAll(catalog_ + QStringLiteral("/New/Sub/ULV400.qvt"), kTemplate));
    const QString zip = Path(QStringLiteral("Pump Station.zip"));
    ASSERT_TRUE(ExportConfiguration(config_, catalog_, zip).ok);
    ASSERT_TRUE(QDir(catalog_ + QStringLiteral("/New")).removeRecursively());
    // Edited after the export, so the template differs from the archive's and the import really
    // replaces it before it fails.
    if (c.templatePresent)
        ASSERT_TRUE(writeAll(catalog_ + QStringLiteral("/Ulvek/ULV400/ULV400.qvt"), "edited here"));
    // A folder that has something in it sits under the configuration's name. Unlike an empty
    // folder or a file, it cannot simply be replaced by a rename.
    ASSERT_TRUE(QDir().mkpath(out_ + QStringLiteral("/Pump Station.uln/inside")));
    // Taken after all preparations and just before the import, so any difference later is the
    // import's doing.
    const auto before = Listing(root_.path());

    RecordingQuestions questions;
    // With Keep the template would not be touched, and there would be nothing to undo.
    questions.templateAnswer = TemplateChoice::Replace;
    const ImportResult r = ImportConfiguration(zip, out_, catalog_, questions);
    EXPECT_EQ(r.status, ImportResult::Status::Failed);
    EXPECT_TRUE(r.error.contains(QStringLiteral("Pump Station.uln"))) << r.error.toStdString();
    // The flag describes the final state: a template that was written and then taken back does not
    // count as written.
    EXPECT_FALSE(r.templateWritten);
    // Comparing the whole root also catches a leftover backup copy or an empty folder New/Sub,
    // which a check of the template alone would miss.
    EXPECT_EQ(Listing(root_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Templates, FailedConfigurationWriteTest,
    ::testing::Values(FailedWriteCase { "replaced", "Ulvek/ULV400/ULV400.qvt", true },
        FailedWriteCase { "new_in_new_folders", "New/Sub/ULV400.qvt", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveFixture, ASameNamedQvnWinsAndOtherEntriesAreNamedNotUnpacked)
{
    const QString zip = Path(QStringLiteral("plant.zip"));
    // The two configurations differ in the protocol name, so the bytes of the written file tell
    // which of them was chosen.
    const QByteArray older
        = Configuration(QStringLiteral("Ulvek/ULV400/ULV400.qvt")).replace("ModbusTCP", "Modbus");
    // The sys.argv words are just markers in the text: MakeZip passes nothing but the path, and
    // each marker is replaced by a Python literal before the script runs. Raw triple-quoted
    // strings keep line breaks and backslashes as they are.
    MakeZip(zip,
        QStringLiteral("    z.writestr('plant.uln', sys.argv[2])\n    z.writestr('plant.qvn', sys.argv[3])\n"
                       "    z.writestr('ULV400.qvt', sys.argv[4])\n    z.writestr('readme.txt', 'hello')\n")
            .replace(QStringLiteral("sys.argv[2]"),
                QStringLiteral("r'''%1'''").arg(QString::fromUtf8(readAll(config_))))
            .replace(QStringLiteral("sys.argv[3]"), QStringLiteral("r'''%1'''").arg(QString::fromUtf8(older)))
            .replace(QStringLiteral("sys.argv[4]"),
                QStringLiteral("r'''%1'''").arg(QString::fromUtf8(kTemplate))));
    RecordingQuestions questions;
    const ImportResult r = ImportConfiguration(zip, out_, catalog_, questions);
    ASSERT_EQ(r.status, ImportResult::Status::Imported) << r.error.toStdString();
    // The contents come from plant.qvn, but the file is written with the extension .uln.
    EXPECT_EQ(readAll(out_ + QStringLiteral("/plant.uln")), older);
    // The configuration that lost is reported next to the unrelated file, so the user learns that
    // it was in the archive and was not unpacked.
    EXPECT_EQ(r.otherEntries, (QStringList { QStringLiteral("plant.uln"), QStringLiteral("readme.txt") }));
    EXPECT_EQ(QDir(out_).entryList(QDir::Files), QStringList { QStringLiteral("plant.uln") });
    EXPECT_FALSE(QFileInfo::exists(catalog_ + QStringLiteral("/readme.txt")));
}

// Hostile archives: each holds a good configuration and template besides the
// entry that must make the whole archive refused.
struct Hostile {
    const char* name;
    const char* body; // python lines in the `with` block
    const char* named; // the entry the message names ("" when none)
};

class HostileArchiveTest : public ArchiveFixture, public ::testing::WithParamInterface<Hostile> { };

TEST_P(HostileArchiveTest, RefusedAndNothingWritten)
{
    // The archive gets a folder of its own inside the root, so an entry that climbs one level up
    // from it would still land where Listing sees it.
    const QString folder = Path(QStringLiteral("mail"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString zip = folder + QStringLiteral("/cfg.zip");
    // The reference names a folder the catalog does not have, so even the good template would show
    // up as a new file if it were written before the refusal. The archive's good entries come
    // first, which means the bad one is found after them.
    const QString good
        = QStringLiteral("    z.writestr('cfg.uln', r'''%1''')\n    z.writestr('ULV400.qvt', 'template')\n")
              .arg(QString::fromUtf8(Configuration(QStringLiteral("Ulvek\\Mail\\ULV400.qvt"))));
    // The configuration was filled into the good part before the body is appended, so a percent
    // sign in a body, as in 'n%d.txt', is left for Python.
    MakeZip(zip, good + QString::fromUtf8(GetParam().body));
    // A cut cannot be expressed in Python lines, so it is made afterwards. A zip file has its
    // central directory at the end, and that is lost with the last third.
    if (QByteArray(GetParam().name) == "cut_off") {
        QFile f(zip);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() * 2 / 3));
    }
    const auto before = Listing(root_.path());

    RecordingQuestions questions;
    const ImportResult r = ImportConfiguration(zip, out_, catalog_, questions);
    EXPECT_EQ(r.status, ImportResult::Status::Refused);
    // The message has to begin with the archive's file name, so that the user knows which file was
    // refused.
    EXPECT_TRUE(r.error.startsWith(QStringLiteral("cfg.zip: "))) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(GetParam().named))) << r.error.toStdString();
    // The whole archive is checked before the user is asked anything; otherwise an answer could be
    // given for an import that is then refused.
    EXPECT_TRUE(questions.asked.isEmpty());
    EXPECT_EQ(Listing(root_.path()), before);
    // Two places outside the root, which the listing cannot cover, where an entry with a climbing
    // or absolute name could have ended up.
    EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/x.qvt")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs/x.qvt")));
}

// The good entries count too: 2 + 63 gives the "65 entries" of the message. The zeros shrink to a
// small file on disk but unpack to 100 MiB. The link entry is marked by its Unix mode in the upper
// 16 bits of the attributes, not by its name. "duplicate_case" differs from the good template in
// letter case alone and must count as the same name. "C:x.qvt" has no separator, so a search for
// slashes would not catch it.
INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest,
    ::testing::Values(Hostile { "parent", "    z.writestr('../x.qvt', 'x')\n", "../x.qvt" },
        Hostile { "absolute", "    z.writestr('/abs/x.qvt', 'x')\n", "abs/x.qvt" },
        Hostile { "climbing", "    z.writestr('a/../../x.qvt', 'x')\n", "a/../../x.qvt" },
        Hostile { "drive", "    z.writestr('C:\\\\x.qvt', 'x')\n", "x.qvt" },
        Hostile { "drive_relative", "    z.writestr('C:x.qvt', 'x')\n", "C:x.qvt" },
        Hostile { "folder", "    z.writestr('sub/', '')\n", "sub/" },
        Hostile { "link",
            "    i = zipfile.ZipInfo('ULV400.qvt.lnk')\n    i.create_system = 3\n"
            "    i.external_attr = 0o120777 << 16\n    z.writestr(i, "
            "'../../Catalog/Ulvek/ULV400/ULV400.qvt')\n",
            "ULV400.qvt.lnk" },
        Hostile { "zeros", "    z.writestr('zeros.qvt', bytes(100 * 1024 * 1024))\n", "zeros.qvt" },
        Hostile {
            "entries", "    for i in range(63):\n        z.writestr('n%d.txt' % i, 'x')\n", "65 entries" },
        Hostile { "duplicate", "    z.writestr('ULV400.qvt', 'other template')\n", "ULV400.qvt" },
        Hostile { "duplicate_case", "    z.writestr('ulv400.QVT', 'other template')\n", "ulv400.QVT" },
        Hostile { "cut_off", "    z.writestr('big.bin', bytes(range(256)) * 4096)\n", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveFixture, TheZerosEntryIsRefusedWhileReadingNotByItsHeader)
{
    // The header says 100 bytes, the data unpacks to 40 MiB: a lying header
    // must not get past the bound.
    const QString zip = Path(QStringLiteral("cfg.zip"));
    // The archive is first made correctly and then patched, because zipfile itself writes true
    // sizes.
    MakeZip(zip,
        QStringLiteral(
            "    z.writestr('cfg.uln', r'''%1''')\n    z.writestr('ULV400.qvt', bytes(40 * 1024 * 1024))\n")
            .arg(QString::fromUtf8(Configuration(QStringLiteral("ULV400.qvt")))));
    // Patch the uncompressed size of the second entry in both headers to 100.
    QByteArray bytes = readAll(zip);
    const QByteArray name = "ULV400.qvt";
    // The name occurs in the local header and again in the central directory, and both have to
    // tell the same lie. The search goes on from the next byte until nothing is found.
    for (qsizetype at = bytes.indexOf(name); at >= 0; at = bytes.indexOf(name, at + 1)) {
        // The name follows the fixed part of a header, which is 46 bytes long in the central
        // directory and 30 in a local header. Looking for the signature that far back tells the
        // two apart and skips a chance match inside the data.
        const bool central = bytes.mid(at - 46, 4) == QByteArray("PK\x01\x02", 4);
        const bool local = bytes.mid(at - 30, 4) == QByteArray("PK\x03\x04", 4);
        // The uncompressed size lies at offset 24 of a central header and at offset 22 of a local
        // one; -1 marks a match that belongs to neither.
        const qsizetype sizeField = central ? at - 46 + 24 : local ? at - 30 + 22 : -1;
        if (sizeField >= 0) {
            // The size is a little-endian 32-bit number, so 100 goes into the lowest byte and the
            // other three become 0.
            bytes[sizeField] = 100;
            bytes[sizeField + 1] = bytes[sizeField + 2] = bytes[sizeField + 3] = 0;
        }
    }
    ASSERT_TRUE(writeAll(zip, bytes));
    const auto before = Listing(root_.path());
    RecordingQuestions questions;
    Limits limits;
    // The bound of 1 MiB lies between the 100 bytes claimed and the 40 MiB really there. The
    // header passes it, so the refusal has to come from counting bytes while unpacking.
    limits.maxEntryBytes = 1 << 20;
    const ImportResult r = ImportConfiguration(zip, out_, catalog_, questions, limits);
    EXPECT_EQ(r.status, ImportResult::Status::Refused);
    EXPECT_TRUE(r.error.contains(QStringLiteral("ULV400.qvt"))) << r.error.toStdString();
    // The entry is refused partway through its data, so this also shows that nothing already
    // unpacked was left on disk.
    EXPECT_EQ(Listing(root_.path()), before);
}

// The flag gives the direction: true turns .uln into .zip for an export, false turns .zip into
// .uln for an import. The folder is dropped from the result. The extension must match in letter
// case and stand at the very end, so a.ULN and a.uln.bak come back unchanged.
TEST(ArchiveNames, OutputNameReplacesOnlyTheExactExtension)
{
    EXPECT_EQ(OutputFileName(QStringLiteral("/w/a.uln"), true), QStringLiteral("a.zip"));
    EXPECT_EQ(OutputFileName(QStringLiteral("/w/b.zip"), false), QStringLiteral("b.uln"));
    EXPECT_EQ(OutputFileName(QStringLiteral("/w/a.ULN"), true), QStringLiteral("a.ULN"));
    EXPECT_EQ(OutputFileName(QStringLiteral("/w/a.uln.bak"), true), QStringLiteral("a.uln.bak"));
}

} // namespace
