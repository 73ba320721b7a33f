// File > User Note on the real main window: the note typed into the dialog
// reaches the document and, saved, the configuration file (and back on
// open) only after OK, its line breaks as the document keeps them (the same
// before and after the file); Cancel changes nothing, not even the modified
// mark.
#include "UiTestSupport.h"

#include "ui/CommandIds.h"
#include "ui/NoteDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

using namespace uitest;

namespace {

struct NoteRow {
    const char* name;
    bool ok;
};

void PrintTo(const NoteRow& row, std::ostream* os)
{
    *os << row.name;
}

class UserNote : public AppFixture, public ::testing::WithParamInterface<NoteRow> {
protected:
    // File Save writes over a file that is there (Save As makes it).
    bool saveTo(CQVNomiraDoc* doc, const QString& file)
    {
        QFile(file).open(QIODevice::WriteOnly);
        return doc->OnSaveDocument(file);
    }

    // Answers the next note dialog as a user does: replaces the text and
    // presses OK or Cancel. `shown` gets the text the dialog opened with.
    void answerNextNoteDialog(const QString& typed, bool ok, QString* shown)
    {
        auto* timer = new QTimer(frame.get());
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, typed, ok, shown] {
            auto* dialog = qobject_cast<CNoteDlg*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QPlainTextEdit*>(QStringLiteral("note")) : nullptr;
            auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
            if (!edit || !buttons)
                return;
            *shown = edit->toPlainText();
            edit->setPlainText(typed);
            buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            timer->deleteLater();
        });
        timer->start();
    }
};

TEST_P(UserNote, GoesIntoTheConfigurationOnlyAfterOk)
{
    const NoteRow& row = GetParam();
    CQVNomiraDoc* doc = openTemplate();
    ASSERT_NE(doc, nullptr);
    const QString first = path("first.uln");
    // Notes are kept with CR LF line breaks, as a configuration file is read.
    doc->SetUserNote(QStringLiteral("Pump 3\r\nBay 2"));
    ASSERT_TRUE(saveTo(doc, first));
    ASSERT_FALSE(doc->IsModified());

    const QString typed = QStringLiteral("Pump 3 commissioned\nRamp 4.5 s <checked> & signed");
    QString shown;
    answerNextNoteDialog(typed, row.ok, &shown);
    ASSERT_TRUE(frame->Commands().Execute(cmd::UserNote));
    EXPECT_EQ(shown, QStringLiteral("Pump 3\nBay 2")) << "the dialog opens on the document's note";
    const QString expected
        = row.ok ? QString(typed).replace(u'\n', QLatin1String("\r\n")) : QStringLiteral("Pump 3\r\nBay 2");
    EXPECT_EQ(doc->GetUserNote(), expected);
    EXPECT_EQ(doc->IsModified(), row.ok);

    // The file keeps what the document holds, markup characters as text.
    const QString second = path("second.uln");
    ASSERT_TRUE(saveTo(doc, second));
    app->SetConnectOnOpen(false);
    CQVNomiraDoc* reopened = app->OpenDocumentFile(second);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetUserNote(), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, UserNote,
    ::testing::Values(NoteRow { "ok", true }, NoteRow { "cancel", false }),
    [](const auto& info) { return std::string(info.param.name); });

class UserNoteCommand : public AppFixture { };

TEST_F(UserNoteCommand, NeedsALoadedDocument)
{
    frame->UpdateCommands();
    EXPECT_FALSE(frame->Commands().Execute(cmd::UserNote));
    ASSERT_NE(openTemplate(), nullptr);
    frame->UpdateCommands();
    EXPECT_TRUE(frame->Commands().IsEnabled(cmd::UserNote));
}

} // namespace
