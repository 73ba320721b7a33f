// The input box and the wait dialog of the automation members, and the
// wait dialog's life in the automation object.
#include "UiTestSupport.h"

#include "app/QVNInterface.h"
#include "ui/AutomationDialogs.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The text is UTF-16, so an accented letter is one unit; error is empty for a text that is
// accepted.
struct PasswordCase {
    const char* name;
    const char16_t* typed;
    bool accepted;
    const char* error;
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const PasswordCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasswordBox : public ::testing::TestWithParam<PasswordCase> { };

TEST_P(PasswordBox, ChecksTheTextBeforeClosing)
{
    const PasswordCase& c = GetParam();
    CInputDlg dlg("Password:", "Title", QString(), true);
    dlg.show();
    dlg.Edit()->setText(QString::fromUtf16(c.typed));
    // Called directly, as the OK path would; a refused text must leave the result at something
    // other than Accepted and set the error.
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(dlg.ErrorText(), QString::fromUtf8(c.error));
    // Typing clears the error.
    QTest::keyClick(dlg.Edit(), Qt::Key_Backspace);
    EXPECT_TRUE(dlg.ErrorText().isEmpty());
}

// "abc" has three characters and fails on length. The accented text has four, so it gets past the
// length check and fails on its content.
INSTANTIATE_TEST_SUITE_P(Texts, PasswordBox,
    ::testing::Values(PasswordCase { "four_ascii", u"abcd", true, "" },
        PasswordCase { "three", u"abc", false, "Error: invalid lenght." },
        PasswordCase { "accented", u"ab\u00e9d", false, "Error: invalid string." }));

TEST(InputBox, PasswordModeHidesAndLimitsTheText)
{
    CInputDlg dlg("Password:", "Title", QString(), true);
    dlg.show();
    // Nine keys are typed and the ninth is dropped.
    QTest::keyClicks(dlg.Edit(), "123456789");
    EXPECT_EQ(dlg.Edit()->text(), "12345678");
    EXPECT_EQ(dlg.Edit()->echoMode(), QLineEdit::Password);
    ASSERT_TRUE(dlg.ShowButton()->isVisible());
    QTest::mouseClick(dlg.ShowButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.Edit()->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(dlg.ShowButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.Edit()->echoMode(), QLineEdit::Password);

    // Plain mode: no button, any text, the default shown.
    CInputDlg plain("Name:", "Title", "default", false);
    plain.show();
    EXPECT_FALSE(plain.ShowButton()->isVisible());
    EXPECT_EQ(plain.Edit()->text(), "default");
    // Two characters, one accented: too short and not ASCII, so password mode would refuse it,
    // while plain mode takes it unchanged.
    plain.Edit()->setText("x\u00e9");
    plain.accept();
    EXPECT_EQ(plain.result(), QDialog::Accepted);
    EXPECT_EQ(plain.Text(), "x\u00e9");
    EXPECT_EQ(plain.windowTitle(), "Title");
}

// Only EnableWindow is recorded; the other members are fillers. The flag starts true, so false
// later proves that a call came.
class RecordingFrame : public IAutomationFrame {
public:
    void PostCommand(int) override { }
    bool SendCommand(int) override { return true; }
    bool SelectMenuItem(int) override { return true; }
    void EnableCommand(unsigned, bool) override { }
    bool EnableCommandByName(const QString&, bool) override { return true; }
    void EnableWindow(bool enable) override { enabled = enable; }
    bool HasGridView() const override { return true; }
    bool enabled = true;
};

TEST(WaitDialog, ButtonMarksAbortedAndAReplacedOneCloses)
{
    CAutomationPrompt prompt;
    RecordingFrame frame;
    // Declared after the prompt and the frame, so it is destroyed before them; it works with both
    // through pointers.
    CQVNInterface object(nullptr, nullptr);
    object.SetPrompt(&prompt);
    object.SetMainFrame(&frame);
    // Finds the member by its id and runs it through InvokeMember, as a script call would,
    // expecting S_OK every time.
    auto invoke = [&](ulvek::script::DISPID id, ulvek::script::InvokeKind kind, std::vector<Variant> args) {
        Variant r;
        QString m;
        const automation::MemberRow* row = automation::FindMember(id);
        const ulvek::script::HRESULT hr = ulvek::script::InvokeMember(object, row->info, kind, args, r, m);
        EXPECT_EQ(hr, ulvek::script::S_OK) << qPrintable(row->info.name);
        return r;
    };
    using K = ulvek::script::InvokeKind;
    invoke(82, K::Method, { Variant("Copying"), Variant("Stop") }); // CreateWaitDlgWithButton
    EXPECT_FALSE(frame.enabled);
    // Counts visible dialogs only, since a closed one can stay among the top-level widgets until
    // it is deleted.
    auto waitDialogs = [] {
        QList<CWaitDlg*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CWaitDlg*>(w); d && d->isVisible())
                open << d;
        return open;
    };
    ASSERT_EQ(waitDialogs().size(), 1);
    CWaitDlg* dlg = waitDialogs().front();
    EXPECT_TRUE(dlg->Button()->isVisible());
    EXPECT_EQ(invoke(83, K::Get, {}), Variant(false)); // IsWaitDlgButtonClicked
    // The click only sets a mark that the script reads by asking; the dialog stays open, and the
    // update below changes its text in place.
    QTest::mouseClick(dlg->Button(), Qt::LeftButton);
    EXPECT_EQ(invoke(83, K::Get, {}), Variant(true));
    invoke(105, K::Method, { Variant("Almost") }); // UpdateWaitDlg
    EXPECT_EQ(dlg->Text(), "Almost");

    // A new one replaces it: the old closes and gives the frame back.
    invoke(74, K::Method, { Variant("Next step") }); // CreateWaitDlg
    // The frame is enabled although the new dialog is open: the one without a button does not lock
    // it. From here on dlg is not used, as the replaced dialog may be gone.
    EXPECT_TRUE(frame.enabled);
    ASSERT_EQ(waitDialogs().size(), 1);
    EXPECT_FALSE(waitDialogs().front()->Button()->isVisible());
    invoke(75, K::Method, {}); // DestroyWaitDlg
    EXPECT_TRUE(waitDialogs().isEmpty());
}

} // namespace
