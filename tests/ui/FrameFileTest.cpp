// The main window around files: Save As completes a bare name with the
// configuration extension, a file that cannot be opened is named in one
// message while the open configuration stays, a configuration whose template
// lies outside the catalog opens only on the user's word, and the user
// manual the build ships is where Help looks for it.
#include "document/GridData.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

using namespace uitest;

namespace {

class FrameFiles : public AppFixture {
protected:
    // Opens a copy of the sample configuration (not connecting).
    CQVNomiraDoc* openSample()
    {
        sample = path("PumpStation.uln");
        EXPECT_TRUE(writeFile(sample, fileBytes(sourcePath("resources/catalog/Samples/PumpStation.uln"))));
        app->SetConnectOnOpen(false);
        CQVNomiraDoc* doc = app->OpenDocumentFile(sample);
        frame->BindDocument();
        return doc;
    }

    QString valueText(CQVNomiraDoc* doc, int ipa)
    {
        DBPARS* p = doc->GetParDatabase().GetParByIpa(ipa, CParDatabase::PrimaryTable);
        return p ? RecText(p->valStr) : QStringLiteral("<none>");
    }

    // Answers the next file dialog as a user does: goes to the folder of
    // `file`, types its name into the name field and presses Save.
    void typeInNextFileDialog(const QString& file)
    {
        auto* timer = new QTimer(frame.get());
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, file] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!name)
                return;
            dialog->setDirectory(QFileInfo(file).absolutePath());
            name->setText(QFileInfo(file).fileName());
            static_cast<QDialog*>(dialog)->accept(); // as the Save button does
            timer->deleteLater();
        });
        timer->start();
    }

    QString sample;
};

TEST_F(FrameFiles, SaveAsAddsTheExtensionToANameTypedWithoutOne)
{
    CQVNomiraDoc* doc = openTemplate();
    ASSERT_NE(doc, nullptr);
    QDir().mkpath(path("work"));
    prompt.realSaveDialog = true;
    typeInNextFileDialog(path("work/Station"));
    ASSERT_TRUE(frame->Commands().Execute(cmd::FileSaveAs));

    EXPECT_FALSE(QFile::exists(path("work/Station")));
    ASSERT_TRUE(QFile::exists(path("work/Station.uln"))) << qPrintable(doc->GetPathName());
    EXPECT_EQ(doc->GetPathName(), path("work/Station.uln"));
    EXPECT_FALSE(doc->IsModified());
    // What the Open dialog's filter lists, and it opens again.
    EXPECT_EQ(QDir(path("work")).entryList({ "*.uln" }, QDir::Files), QStringList({ "Station.uln" }));
    ASSERT_TRUE(doc->CloseContent());
    app->SetConnectOnOpen(false);
    EXPECT_NE(app->OpenDocumentFile(path("work/Station.uln")), nullptr);
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

// ---- files that do not open

struct BadFile {
    const char* name;
    const char* content; // null: the file does not exist
    const char* says; // part of the reason the message gives
};

void PrintTo(const BadFile& c, std::ostream* os)
{
    *os << c.name;
}

class OpenBadFile : public FrameFiles, public ::testing::WithParamInterface<BadFile> { };

TEST_P(OpenBadFile, OneMessageNamesItAndTheOpenConfigurationStays)
{
    const BadFile& r = GetParam();
    CQVNomiraDoc* doc = openSample();
    ASSERT_NE(doc, nullptr);
    ASSERT_FALSE(doc->IsModified());
    const QString before = valueText(doc, 100);
    const int rows = frame->GridView()->Model().rowCount();
    ASSERT_GT(rows, 0);
    const QString bad = path(QStringLiteral("Bad %1.uln").arg(r.name));
    if (r.content)
        ASSERT_TRUE(writeFile(bad, r.content));
    prompt.messages.clear();

    EXPECT_EQ(app->OpenDocumentFile(bad), nullptr);

    ASSERT_EQ(prompt.messages.size(), 1u) << "one message, not a generic box after the reason";
    const QString said = prompt.messages[0].text;
    EXPECT_TRUE(said.contains(bad)) << qPrintable(said);
    EXPECT_TRUE(said.contains(QString::fromUtf8(r.says))) << qPrintable(said);
    // The configuration that was open is still open, as it was.
    EXPECT_EQ(app->GetActiveDoc(), doc);
    EXPECT_TRUE(doc->IsDatabaseLoaded());
    EXPECT_EQ(doc->GetPathName(), sample);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(valueText(doc, 100), before);
    EXPECT_EQ(frame->GridView()->Model().rowCount(), rows);
    EXPECT_TRUE(frame->GridView()->Model().data(frame->GridView()->Model().index(0, 0)).isValid());
}

INSTANTIATE_TEST_SUITE_P(Files, OpenBadFile,
    ::testing::Values(BadFile { "missing", nullptr, "does not exist" },
        // libxml2 names the line of the mismatch and what it found there.
        BadFile { "xml",
            "<configuration>\n  <template>Ulvek/ULV400/ULV400.qvt</template>\n"
            "  <variables><parval ipa=\"1\">0</parvl></variables>\n</configuration>\n",
            ".uln:3: Opening and ending tag mismatch" },
        BadFile { "template", "<configuration><template>Ulvek/NONE/NONE.qvt</template></configuration>\n",
            "NONE.qvt" }),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

// ---- a template outside the catalog

struct OutsideRow {
    const char* name;
    bool unattended;
    int answer; // to the question, when asked
    bool asked, opened;
};

void PrintTo(const OutsideRow& c, std::ostream* os)
{
    *os << c.name;
}

class OutsideTemplate : public FrameFiles, public ::testing::WithParamInterface<OutsideRow> {
protected:
    // A configuration made from a copy of the sample template that lies
    // outside the catalog, saved as the program saves it.
    void makeConfiguration()
    {
        outsideTemplate = path("elsewhere/ULV400/ULV400.qvt");
        ASSERT_TRUE(copyFolder(QFileInfo(sampleTemplate()).absolutePath(), path("elsewhere/ULV400")));
        app->SetConnectOnOpen(false);
        CQVNomiraDoc* doc = app->OpenDocumentFile(outsideTemplate);
        ASSERT_NE(doc, nullptr);
        frame->BindDocument();
        config = path("Outside.uln");
        prompt.realSaveDialog = true;
        typeInNextFileDialog(config);
        ASSERT_TRUE(doc->SaveAsDialog()) << "it saves fine";
        prompt.realSaveDialog = false;
        ASSERT_TRUE(doc->CloseContent());
        prompt.messages.clear();
    }

    bool askedAboutTheTemplate() const
    {
        for (const Message& m : prompt.messages)
            if (m.text.contains("Open this template?"))
                return true;
        return false;
    }

    QString outsideTemplate;
    QString config;
};

TEST_P(OutsideTemplate, OpensOnlyOnTheUsersWord)
{
    const OutsideRow& r = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeConfiguration());
    CQVNomiraDoc* doc = openSample();
    ASSERT_NE(doc, nullptr);
    prompt.messages.clear();
    prompt.SetUnattended(r.unattended);
    if (r.asked)
        prompt.answers.push_back(r.answer);
    app->SetConnectOnOpen(false);

    CQVNomiraDoc* opened = app->OpenDocumentFile(config);

    EXPECT_EQ(opened != nullptr, r.opened);
    EXPECT_EQ(askedAboutTheTemplate(), r.asked);
    if (r.asked) {
        const QString question = prompt.messages[0].text;
        EXPECT_TRUE(question.contains(outsideTemplate)) << qPrintable(question);
        EXPECT_EQ(prompt.messages[0].type & mb::ButtonMask, mb::YesNo);
    }
    if (r.opened) {
        EXPECT_EQ(doc->GetPathName(), config);
        EXPECT_EQ(doc->GetParDatabase().GetTemplatePath(), outsideTemplate);
        EXPECT_EQ(prompt.messages.size(), 1u) << "the question only";
        // Nothing is remembered: the next open asks again.
        ASSERT_TRUE(doc->CloseContent());
        prompt.messages.clear();
        prompt.answers.push_back(mb::IdNo);
        app->SetConnectOnOpen(false);
        EXPECT_EQ(app->OpenDocumentFile(config), nullptr);
        EXPECT_TRUE(askedAboutTheTemplate());
    } else {
        EXPECT_EQ(doc->GetPathName(), sample) << "the open configuration stays";
        EXPECT_TRUE(doc->IsDatabaseLoaded());
        // Refused unattended: one message naming the file; the user's own No
        // needs none.
        EXPECT_EQ(prompt.messages.size(), 1u);
        if (r.unattended)
            EXPECT_TRUE(prompt.messages[0].text.contains(config)) << qPrintable(prompt.messages[0].text);
    }
    prompt.SetUnattended(false);
}

INSTANTIATE_TEST_SUITE_P(Answers, OutsideTemplate,
    ::testing::Values(OutsideRow { "Yes", false, mb::IdYes, true, true },
        OutsideRow { "No", false, mb::IdNo, true, false },
        OutsideRow { "Unattended", true, 0, false, false }),
    [](const ::testing::TestParamInfo<OutsideRow>& info) { return std::string(info.param.name); });

// ---- the user manual

// The installation tree of the sample catalog that the build makes.
class ShippedManual : public AppFixture {
protected:
    QString catalogFolder() const override { return QStringLiteral(ULVEK_BINARY_DIR "/sample-root/Catalog"); }
};

TEST_F(ShippedManual, HelpOpensTheManualTheBuildMade)
{
    const QString manual = QStringLiteral(ULVEK_BINARY_DIR "/sample-root/Ulvek_Nomira/manual.pdf");
    EXPECT_EQ(QFileInfo(app->GetApplicationPath() + "manual.pdf").canonicalFilePath(),
        QFileInfo(manual).canonicalFilePath())
        << "the program data folder of this tree";
    const QByteArray pdf = fileBytes(manual);
    ASSERT_TRUE(pdf.startsWith("%PDF-")) << "the build makes a PDF";
    EXPECT_TRUE(pdf.contains("/Type /Page"));

    std::vector<QUrl> opened;
    frame->SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    ASSERT_TRUE(frame->Commands().Execute(cmd::UserManual));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(QFileInfo(opened[0].toLocalFile()).canonicalFilePath(), QFileInfo(manual).canonicalFilePath());
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

} // namespace
