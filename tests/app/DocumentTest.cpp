// The document's lifecycle on the sample configuration: open, change, save,
// close, reopen; failed opens and saves that must lose nothing.
#include "AppTestSupport.h"

#include "database/Records.h"
#include "platform/Profile.h"

#include <QDir>
#include <QFile>

namespace {

using namespace apptest;
using Result = CQVNomiraApp::StartResult;

// The tests share one pattern: the application is started, its active document is kept in doc, and
// files are opened into that same object. What the document reports is captured on three sides:
// view hints in hints, script events in events, and user messages in prompt, whose answers and
// file names are queued before the call that needs them.
class Document : public AppWorld {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so it has to be called here, before start().
        AppWorld::SetUp();
        ASSERT_EQ(start({}), Result::Interactive) << qPrintable(m_app->StartError());
        doc = m_app->GetActiveDoc();
        ASSERT_NE(doc, nullptr);
        doc->SetScriptEvents(&events);
        // The slot runs inside the emit, so hints keeps the order in which they were sent. An
        // answer to HINT_MESSAGE_BOX must be stored right then, because ShowMessage reads it once
        // the emit returns.
        QObject::connect(doc, &CQVNomiraDoc::viewUpdate, [this](int hint, const ViewHintData& data) {
            hints.push_back(hint);
            if (hint == HINT_MESSAGE_BOX && viewAnswer)
                doc->SetMessageResult(viewAnswer);
            (void)data;
        });
    }

    QString sample() const { return path("root/Samples/PumpStation.uln"); }

    // Opens as the framework does, without connecting to a drive (the
    // sample's target is a fixed port that something else may serve).
    CQVNomiraDoc* open(const QString& file)
    {
        // Set on each call, before the open that reads it. Tests that call OnOpenDocument with a
        // loadable file set it themselves.
        m_app->SetConnectOnOpen(false);
        return m_app->OpenDocumentFile(file);
    }

    // Changes a parameter's value as the value path would.
    void setValue(const char* name, double value)
    {
        DBPARS* par = doc->GetParDatabase().FindParByName(name, CParDatabase::PrimaryTable);
        // A fatal assertion in a helper leaves just the helper. The test goes on, so a wrong name
        // shows up as this failure followed by others.
        ASSERT_NE(par, nullptr) << name;
        // The number and its text are separate fields and both must change. NumberText gives the
        // plain form: 45 becomes "45", and it turns into the display format "45.00" only after a
        // save and a reopen.
        par->val = value;
        SetRecText(par->valStr, CParDatabase::NumberText(value));
        doc->SetModifiedFlag(true);
    }

    QString valueOf(const char* name)
    {
        DBPARS* par = doc->GetParDatabase().FindParByName(name, CParDatabase::PrimaryTable);
        // A missing parameter gives a text that no expected value equals, so the comparison fails
        // instead of reading through a null pointer.
        return par ? RecText(par->valStr) : QStringLiteral("<none>");
    }

    // Looks at everything recorded since hints was last cleared, so a test interested in one step
    // clears it first.
    bool hinted(int hint) const { return std::find(hints.begin(), hints.end(), hint) != hints.end(); }

    CQVNomiraDoc* doc = nullptr;
    RecordingEvents events;
    std::vector<int> hints;
    // Zero means that the view gives no answer.
    int viewAnswer = 0;
};

TEST_F(Document, OpenChangeSaveCloseReopenAndSaveAgainByteForByte)
{
    ASSERT_TRUE(open(sample()));
    EXPECT_TRUE(doc->IsOpened());
    // Reading a configuration fills in many values but must not count as an edit, or closing an
    // untouched file would ask to save.
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(doc->IsEmpty());
    EXPECT_EQ(doc->GetTitle(), "PumpStation.uln");
    EXPECT_EQ(doc->GetDeviceName(), "ULV400");
    EXPECT_EQ(doc->GetTemplateLocation().PathNoEnd(), path("root/Catalog/Ulvek/ULV400"));
    EXPECT_EQ(valueOf("ACC_TIME_1"), "12.0"); // in its display format
    EXPECT_GT(doc->GetParDatabase().GetParCount(true), 200);
    ASSERT_NE(doc->GetEnumTable(102), nullptr);
    EXPECT_EQ(doc->GetEnumTable(102)->TextOf(2), "Sensorless vector");
    EXPECT_EQ(doc->GetCommandTable(20)->TextOf(1), "Load factory defaults");
    EXPECT_EQ(doc->GetFirstPageId(), 1000);
    EXPECT_EQ(doc->GetCurrentPageId(), 1000); // DEFMENU names the overview page

    setValue("ACC_TIME_1", 17.5);
    EXPECT_TRUE(doc->IsModified());
    ASSERT_TRUE(doc->OnFileSave());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(events.log.back(), "OnSaveFile");
    // The bytes of the first save are the reference for the second one, made after the file has
    // been read back in.
    const QByteArray first = readAll(sample());

    // The document was just saved, so there is nothing to ask. Closing empties the document object
    // but does not destroy it, and the next open uses it again.
    ASSERT_TRUE(doc->CloseContent());
    EXPECT_TRUE(doc->IsEmpty());
    EXPECT_FALSE(doc->IsDatabaseLoaded());
    EXPECT_TRUE(doc->GetPathName().isEmpty());

    ASSERT_TRUE(open(sample()));
    EXPECT_EQ(valueOf("ACC_TIME_1"), "17.5");
    EXPECT_EQ(valueOf("DRIVE_NAME"), "Pump station 3");
    EXPECT_EQ(doc->GetParDatabase().GetRecipeCount(), 1);
    EXPECT_EQ(doc->GetUserNote(), "Pump station 3, north basin.\r\nCommissioned with the sample catalog.");
    // Queued before the dialog opens, as the name that the user would pick.
    prompt.saveNames.push_back(path("root/Samples/Second.uln"));
    ASSERT_TRUE(doc->SaveAsDialog());
    EXPECT_EQ(doc->GetPathName(), path("root/Samples/Second.uln"));
    // The same content under another name must give the same bytes, so nothing is lost or
    // reordered by a read and a write, and the file's own name does not get into its content.
    EXPECT_EQ(readAll(path("root/Samples/Second.uln")), first);
    EXPECT_EQ(GetProfileString("Settings", "LastOpenDir"), path("root/Samples"));
}

TEST_F(Document, FailedOpenKeepsTheOpenDocumentAndSavesOnlyToItsOwnFile)
{
    ASSERT_TRUE(open(sample()));
    // Leaves an unsaved edit in the open document, so that a failed open which dropped or reloaded
    // it would be noticed.
    setValue("MAX_FREQ", 45);
    // Cut off after the template's path, with both elements still open, so the XML cannot be
    // parsed.
    const QByteArray broken = "<configuration><template>Ulvek/ULV400/ULV400.qvt";
    ASSERT_TRUE(writeAll(path("root/Samples/Broken.uln"), broken));
    // Drops what the first open recorded, so the checks below see the failed open alone.
    hints.clear();
    prompt.messages.clear();

    EXPECT_EQ(open(path("root/Samples/Broken.uln")), nullptr);
    EXPECT_TRUE(hinted(HINT_OPEN_FAILED));
    EXPECT_FALSE(hinted(HINT_DOC_RESET)) << "nothing of the open document was let go";
    ASSERT_EQ(prompt.messages.size(), 1u) << "one message, no save question for a file that does not load";
    EXPECT_TRUE(prompt.messages[0].text.contains(path("root/Samples/Broken.uln")));
    // Path, modified flag and edited value all have to survive. If the path had moved to the
    // broken file, the next save would overwrite that file.
    EXPECT_EQ(doc->GetPathName(), sample());
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(valueOf("MAX_FREQ"), "45");

    // Save writes the open configuration to its own file, never to the one
    // that failed.
    ASSERT_TRUE(doc->OnFileSave());
    EXPECT_EQ(readAll(path("root/Samples/Broken.uln")), broken);
    ASSERT_TRUE(open(sample()));
    EXPECT_EQ(valueOf("MAX_FREQ"), "45.00"); // in its display format
}

TEST_F(Document, OpenFailuresAndTheirHints)
{
    struct Row {
        const char* name;
        QString file;
    };
    // Well-formed, but it names a template that is not in the catalog. The open gets past the
    // parsing and fails at the next step.
    ASSERT_TRUE(writeAll(path("root/Samples/NoTemplate.uln"),
        "<configuration><template>Ulvek/NONE/NONE.qvt</template></configuration>"));
    // Template paths are relative to the catalog folder, and the two steps up lead out of it.
    ASSERT_TRUE(writeAll(path("root/Samples/Escape.uln"),
        "<configuration><template>../../Samples/PumpStation.uln</template></configuration>"));
    const Row rows[] = {
        { "missing file", path("root/Samples/none.uln") },
        { "no folder part", "PumpStation.uln" },
        { "template missing", path("root/Samples/NoTemplate.uln") },
        { "template outside the catalog", path("root/Samples/Escape.uln") },
    };
    for (const Row& row : rows) {
        hints.clear();
        // Goes straight to the document, where a failure is a false return, not a null pointer.
        // The rows share one document, so each failed open must leave it fit for the next try.
        EXPECT_FALSE(doc->OnOpenDocument(row.file)) << row.name;
        EXPECT_TRUE(hinted(HINT_OPEN_FAILED)) << row.name;
        EXPECT_TRUE(doc->GetPathName().isEmpty()) << row.name;
        EXPECT_FALSE(doc->IsOpened()) << row.name;
    }
}

TEST_F(Document, SuccessfulOpenTellsTheViewsInOrder)
{
    m_app->SetConnectOnOpen(false);
    ASSERT_TRUE(doc->OnOpenDocument(sample()));
    // The position of a hint's first occurrence, so a hint sent more than once counts from its
    // first time.
    const auto at = [this](int hint) { return std::find(hints.begin(), hints.end(), hint) - hints.begin(); };
    ASSERT_TRUE(hinted(HINT_CLOSING));
    ASSERT_TRUE(hinted(HINT_DOC_RESET));
    ASSERT_TRUE(hinted(HINT_SHOW_MENU_PAGE));
    // The views are told of the closing first, then of the reset, and are asked to show a page
    // once the new content is there.
    EXPECT_LT(at(HINT_CLOSING), at(HINT_DOC_RESET));
    EXPECT_LT(at(HINT_DOC_RESET), at(HINT_SHOW_MENU_PAGE));
    EXPECT_LT(at(HINT_SHOW_MENU_PAGE), at(HINT_SHOW_HTML));
    EXPECT_FALSE(hinted(HINT_OPEN_FAILED));
}

// What a read has to tell the user reaches the user once the read is over,
// in the read's order, and a read leaves the program's current folder alone.
TEST_F(Document, OpenShowsTheReadsMessagesAfterwardsAndKeepsTheCurrentFolder)
{
    const QString tpl = path("root/Catalog/Ulvek/ULV400/ULV400.qvt");
    QByteArray text = readAll(tpl);
    // replace() does nothing when its text is not found, so without this check the test could run
    // on an unchanged template.
    ASSERT_TRUE(text.contains("<recipes>"));
    // Puts two recipes for other devices ahead of the template's own. ULV999 comes before ULX1,
    // and the messages must follow that order.
    text.replace("<recipes>",
        "<recipes><recipe name=\"Foreign\" deviceName=\"ULV999\"><par ipa=\"100\">1</par></recipe>"
        "<recipe name=\"Alien\" deviceName=\"ULX1\"><par ipa=\"100\">1</par></recipe>");
    ASSERT_TRUE(writeAll(tpl, text));
    const QString before = QDir::currentPath();
    prompt.messages.clear();

    m_app->SetConnectOnOpen(false);
    ASSERT_TRUE(doc->OnOpenDocument(tpl));
    EXPECT_EQ(QDir::currentPath(), before);
    std::vector<QString> recipeMessages;
    // Picks out the recipe messages by their wording, so another message shown during the open
    // would not upset the count.
    for (const auto& m : prompt.messages)
        if (m.text.contains("different device"))
            recipeMessages.push_back(m.text);
    ASSERT_EQ(recipeMessages.size(), 2u) << "one message per refused recipe";
    EXPECT_TRUE(recipeMessages[0].contains("ULV999"));
    EXPECT_TRUE(recipeMessages[1].contains("ULX1"));
    CParDatabase& db = doc->GetParDatabase();
    ASSERT_GT(db.GetRecipeCount(), 0) << "the template's own recipes are kept";
    // The refused recipes must be gone from the database, not just reported.
    for (int i = 0; i < db.GetRecipeCount(); ++i)
        EXPECT_TRUE(db.GetRecipeAt(i)->name != "Foreign" && db.GetRecipeAt(i)->name != "Alien");

    // A new document does not move the current folder either.
    ASSERT_TRUE(doc->OnNewDocument());
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(Document, SaveOntoReadOnlyFileReportsAndKeepsTheEdits)
{
    m_app->SetConnectOnOpen(false);
    ASSERT_TRUE(doc->OnOpenDocument(sample()));
    setValue("MAX_FREQ", 45);
    const QByteArray before = readAll(sample());
    // Takes away the write permission after the open, so the file turns read-only while the
    // document is in use.
    ASSERT_TRUE(QFile::setPermissions(sample(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));

    EXPECT_FALSE(doc->OnSaveDocument(sample()));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(
        prompt.messages[0].text, QStringLiteral("'%1' is a read-only file.\nUnable to save").arg(sample()));
    // Compares the whole list: the script is told once, with this code and no other.
    EXPECT_EQ(events.errors, std::vector<int>({ CQVNomiraDoc::kErrorConfigReadOnly }));
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(readAll(sample()), before);

    // File Save on a read-only file goes to Save As.
    prompt.saveNames.push_back(path("root/Samples/Copy.uln"));
    // Here the read-only file is noticed before writing and a new name is asked for.
    // OnSaveDocument above was given a fixed path and could just fail. The document then belongs
    // to the copy, and the original keeps its bytes.
    ASSERT_TRUE(doc->OnFileSave());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->GetPathName(), path("root/Samples/Copy.uln"));
    EXPECT_EQ(readAll(sample()), before);
    // Makes the sample writable again, as the test found it.
    QFile::setPermissions(sample(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(Document, SaveOntoAVanishedFileReportsAndKeepsTheEdits)
{
    m_app->SetConnectOnOpen(false);
    ASSERT_TRUE(doc->OnOpenDocument(sample()));
    setValue("MAX_FREQ", 45);
    ASSERT_TRUE(QFile::remove(sample()));
    // Unlike the read-only case, this does not go on to Save As: no name is queued and the save
    // returns false. The file is not created again either, and the edits stay in memory as the
    // last copy.
    EXPECT_FALSE(doc->OnFileSave());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.startsWith(QStringLiteral("File '%1' is not present").arg(sample())));
    EXPECT_EQ(events.errors, std::vector<int>({ CQVNomiraDoc::kErrorConfigMissing }));
    EXPECT_TRUE(doc->IsModified());
    EXPECT_FALSE(QFile::exists(sample()));
}

TEST_F(Document, BareTemplateStartsModifiedAndSavesThroughSaveAs)
{
    const QString tpl = path("root/Catalog/Ulvek/ULV800/ULV800.qvt");
    ASSERT_TRUE(open(tpl));
    // A bare template has no configuration file behind it yet, so it counts as unsaved from the
    // start.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetParDatabase().IsBareTemplate());
    // Its configuration variables and recipes come with it.
    EXPECT_EQ(doc->GetParDatabase().GetRecipeCount(), 2);

    // Closing asks to save; Yes opens Save As with the device's name.
    prompt.answers.push_back(mb::IdYes);
    prompt.saveNames.push_back(path("root/Samples/Hoist.uln"));
    ASSERT_TRUE(doc->CloseContent());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, "Save changes to ULV800 ?");
    EXPECT_EQ(prompt.messages[0].type, mb::YesNoCancel | mb::IconQuestion);
    ASSERT_EQ(prompt.proposals.size(), 1u);
    // The proposed name is the device name with the .uln extension, since there is no earlier file
    // name to offer.
    EXPECT_EQ(prompt.proposals[0], "ULV800.uln");
    EXPECT_TRUE(doc->IsEmpty());

    // What was saved is now a configuration that refers to the template. It opens unmodified, and
    // the recipes and variables that came from the template must have been written along with it.
    ASSERT_TRUE(open(path("root/Samples/Hoist.uln")));
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(doc->GetParDatabase().IsBareTemplate());
    EXPECT_EQ(doc->GetParDatabase().GetRecipeCount(), 2);
    EXPECT_EQ(doc->GetParDatabase().GetVar("Site"), "Not set");
}

TEST_F(Document, CancelledSavePromptKeepsTheDocument)
{
    m_app->SetConnectOnOpen(false);
    ASSERT_TRUE(doc->OnOpenDocument(sample()));
    setValue("MAX_FREQ", 45);
    prompt.answers.push_back(mb::IdCancel);
    // Cancel stops the close itself, not just the save, so the caller gets false and must not go
    // on to replace the document.
    EXPECT_FALSE(doc->CloseContent());
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->IsDatabaseLoaded());
    EXPECT_EQ(doc->GetPathName(), sample());
}

TEST_F(Document, ScriptThatRefusesTheOpenEndsInANewDocument)
{
    // The file itself is fine and the refusal comes from the script. The document must not be left
    // half open: it ends up empty, unmodified and without a path.
    events.allowOpen = false;
    EXPECT_EQ(open(sample()), nullptr);
    EXPECT_TRUE(doc->IsEmpty());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(doc->GetPathName().isEmpty());
    EXPECT_TRUE(hinted(HINT_NEW_DOCUMENT));
}

TEST_F(Document, ShowMessageAnswersWhatTheViewStored)
{
    // No view has stored an answer yet, so -1 tells the caller that nobody replied. That is
    // different from any button.
    EXPECT_EQ(doc->ShowMessage("hello", mb::YesNo), -1);
    viewAnswer = mb::IdYes;
    EXPECT_EQ(doc->ShowMessage("hello", mb::YesNo), mb::IdYes);
}

TEST_F(Document, ClipboardFormatNamesAreNeverTranslated)
{
    // Gives the format name a translation on purpose. Programs find a clipboard format by its
    // name, so two of them running in different languages would no longer understand each other if
    // the name were translated.
    ASSERT_TRUE(writeAll(path("root/Common/Dict/clip_de.ts"),
        "<?xml version=\"1.0\"?><TS language=\"de\"><context><name>Ulvek_Nomira</name>"
        "<message><source>ClpFormatXML</source><translation>ZwaFormatXML</translation></message>"
        "</context></TS>"));
    // Has to be written before the second start, which picks up the language from it.
    writeProfile("[Dictionary]\nLang=de\n");
    ASSERT_EQ(start({}), Result::Interactive);
    // Shows that the translation is loaded and would be used. Without this, the checks below would
    // pass even with no dictionary at all.
    ASSERT_EQ(m_app->LoadTranslatedString(CQVNomiraDoc::IDS_CLIPBOARD_XML), "ZwaFormatXML");
    const CQVNomiraDoc* fresh = m_app->GetActiveDoc();
    EXPECT_EQ(fresh->GetClipboardFormatName(0), "ClpUlvek_Nomira");
    EXPECT_EQ(fresh->GetClipboardFormatName(1), "ClpFormatXML");
    // The MIME type is a fixed prefix plus the format name in lower case: "ClpFormatXML" ends as
    // "clpformatxml".
    EXPECT_EQ(CQVNomiraDoc::ClipboardMimeType(fresh->GetClipboardFormatName(1)),
        "application/x-ulvek-clpformatxml");
}

TEST_F(Document, TemplateTranslatedWhenItOffersTheLanguage)
{
    writeProfile("[Dictionary]\nLang=de\n");
    ASSERT_EQ(start({}), Result::Interactive);
    // The pointer from SetUp belongs to the first start, so it is fetched again before open() and
    // the checks use it.
    doc = m_app->GetActiveDoc();
    ASSERT_TRUE(open(sample()));
    DBPARS* acc = doc->GetParDatabase().FindParByName("ACC_TIME_1", CParDatabase::PrimaryTable);
    ASSERT_NE(acc, nullptr);
    // The description is translated in the database record itself, so whatever reads the record
    // gets the German text.
    EXPECT_EQ(RecText(acc->descr), "Hochlaufzeit von 0 bis zur Maximalfrequenz");
    // The template's dictionary goes with the template.
    ASSERT_TRUE(doc->CloseContent());
    // The dictionary belongs to the application and outlives the document. Entries left behind
    // would translate the texts of the next template, so the lookup must fall back to English.
    EXPECT_EQ(m_app->GetDictionary()->Translate("Template§Ramps"), "Ramps");
}

} // namespace
