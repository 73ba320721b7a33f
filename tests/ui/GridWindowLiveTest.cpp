// The grid in the main window on the sample template next to the drive
// simulator, as a user meets it: column widths and hidden columns across
// hiding, showing and a restart of the program (checked in the profile on
// disk); a template script's write seen in the grid at once; Tab from the
// grid to the menu tree; full screen with the device toolbar.
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "platform/Profile.h"
#include "ui/ColumnChooserDlg.h"
#include "ui/CommandIds.h"
#include "ui/MenuTreeView.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <map>

using namespace uitest;

namespace {

const QString kColumnSection = QStringLiteral("Settings\\Column");

// The main window on the sample, with the template's own commands in its
// Service menu and device toolbar, as the program shows them.
class GridWindow : public LiveWindow {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        if (HasFatalFailure())
            return;
        QString why;
        ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
        ASSERT_NO_FATAL_FAILURE(openSample());
    }

    void TearDown() override
    {
        forwarding.frame = nullptr;
        LiveWindow::TearDown();
    }

    void openSample()
    {
        forwarding.frame = frame.get();
        app->SetMainFrameHost(&forwarding);
        ASSERT_NO_FATAL_FAILURE(bind(openTemplate()));
        showAllParameters();
    }

    // The program ends and starts again on the same profile: a new
    // application and a new window, which read the profile from disk.
    void restart()
    {
        forwarding.frame = nullptr;
        frame->StatusPoller().Stop();
        frame.reset();
        app->ExitInstance();
        app.reset();
        ASSERT_NO_FATAL_FAILURE(startWindow(forwarding));
        ASSERT_NO_FATAL_FAILURE(openSample());
    }

    QHeaderView* header() const { return view->Table()->horizontalHeader(); }
    int position(int id) const { return view->Model().ColumnPosition(id); }
    int width(int id) const { return view->Table()->columnWidth(position(id)); }
    bool hidden(int id) const { return view->Table()->isColumnHidden(position(id)); }

    // The column widths the profile on disk keeps, by column id.
    std::map<int, int> widthsOnDisk() const
    {
        CProfile profile;
        EXPECT_TRUE(profile.load(path(QStringLiteral("appdata/Ulvek_Nomira.ini"))));
        std::map<int, int> widths;
        for (int id = 0; id < gridcol::Count; ++id)
            if (profile.contains(kColumnSection, QStringLiteral("COL%1").arg(id)))
                widths[id] = profile.getInt(kColumnSection, QStringLiteral("COL%1").arg(id), -1);
        return widths;
    }

    // The column popup's Hide column on the header of column `id`.
    void hideColumn(int id)
    {
        frame->GridPopup(-1, position(id), false);
        ASSERT_TRUE(frame->Commands().Execute(cmd::HideColumn));
    }

    // Show columns with every line chosen.
    void showAllColumns()
    {
        onNextDialog<CDlgShowCols>(frame.get(), [](CDlgShowCols* dlg) {
            auto* all = dlg->findChild<QCheckBox*>(QStringLiteral("all"));
            ASSERT_NE(all, nullptr);
            all->setChecked(true);
            dlg->accept();
        });
        ASSERT_TRUE(frame->Commands().Execute(cmd::ShowColumns));
    }

    // The template's command of that caption on the device toolbar, once
    // the window has taken the template's commands.
    QAction* deviceButton(const QString& caption)
    {
        QAction* found = nullptr;
        pumpUntil([&] {
            for (QAction* a : frame->DeviceToolBar()->actions())
                if (a->toolTip() == caption)
                    found = a;
            return found != nullptr;
        });
        return found;
    }

    ForwardingHost forwarding;
};

// ---------------------------------------------------------------- column widths

TEST_F(GridWindow, ColumnWidthsSurviveHidingShowingAndARestart)
{
    // The widths the user sees: the table's, and three dragged by the user.
    std::map<int, int> expected
        = { { gridcol::Name, 120 }, { gridcol::Type, 60 }, { gridcol::Value, 80 }, { gridcol::Default, 90 },
              { gridcol::Min, 80 }, { gridcol::Max, 80 }, { gridcol::Unit, 40 }, { gridcol::Descr, 300 },
              { gridcol::Note, 300 }, { gridcol::ShortDescr, 150 }, { gridcol::Address, 80 } };
    for (const auto& [id, w] :
        std::map<int, int> { { gridcol::Name, 173 }, { gridcol::Unit, 57 }, { gridcol::Descr, 211 } }) {
        header()->resizeSection(position(id), w);
        expected[id] = w;
    }
    for (const auto& [id, w] : expected)
        ASSERT_EQ(width(id), w) << "column " << id;

    // Hidden, then the grid is filled again for another menu.
    ASSERT_NO_FATAL_FAILURE(hideColumn(gridcol::Unit));
    EXPECT_TRUE(hidden(gridcol::Unit));
    uidoc::Menus(doc)->SelectMenu(10, true);
    showAllParameters();
    EXPECT_TRUE(hidden(gridcol::Unit));
    for (const auto& [id, w] : expected) {
        if (id == gridcol::Unit)
            continue;
        EXPECT_EQ(width(id), w) << "column " << id << " after the grid was filled again";
    }
    for (const auto& [id, w] : widthsOnDisk())
        EXPECT_EQ(w, expected[id]) << "COL" << id << " on disk";
    EXPECT_EQ(widthsOnDisk()[gridcol::Unit], 57) << "the hidden column keeps its width";

    // The next start shows the same widths and keeps the column hidden.
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(hidden(gridcol::Unit));
    for (const auto& [id, w] : expected) {
        if (id == gridcol::Unit)
            continue;
        EXPECT_EQ(width(id), w) << "column " << id << " after the restart";
    }

    // Show columns brings it back as wide as it was, and so does the
    // start after that.
    ASSERT_NO_FATAL_FAILURE(showAllColumns());
    EXPECT_FALSE(hidden(gridcol::Unit));
    EXPECT_EQ(width(gridcol::Unit), 57);
    ASSERT_NO_FATAL_FAILURE(restart());
    for (const auto& [id, w] : expected) {
        EXPECT_FALSE(hidden(id)) << "column " << id;
        EXPECT_EQ(width(id), w) << "column " << id << " after the second restart";
    }
    for (const auto& [id, w] : widthsOnDisk())
        EXPECT_EQ(w, expected[id]) << "COL" << id << " on disk";
}

TEST_F(GridWindow, AShownColumnIsNeverWidthZero)
{
    // A profile an earlier version wrote: the column it hid was kept at 0.
    ASSERT_TRUE(WriteProfileInt(kColumnSection, QStringLiteral("COL%1").arg(gridcol::Unit), 0));
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(hidden(gridcol::Unit));
    EXPECT_EQ(width(gridcol::Unit), 40) << "the table's width";

    // Nor does hiding write 0 for it.
    ASSERT_NO_FATAL_FAILURE(hideColumn(gridcol::Name));
    EXPECT_GT(widthsOnDisk()[gridcol::Name], 0);
    ASSERT_NO_FATAL_FAILURE(showAllColumns());
    EXPECT_EQ(width(gridcol::Name), 120);
}

// ---------------------------------------------------------------- a script's write

TEST_F(GridWindow, AScriptsWriteShowsInTheGridAtOnce)
{
    constexpr int kRefSource = 62; // REF_SOURCE, 0: the keypad
    QAction* keypad = deviceButton(QStringLiteral("Reference from keypad"));
    ASSERT_NE(keypad, nullptr);
    ASSERT_TRUE(connect());
    ASSERT_TRUE(frame->Commands().Execute(cmd::Online));
    const int row = rowOf(kRefSource);
    ASSERT_GE(row, 0);
    view->Table()->scrollTo(valueCell(row));
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllMenu));
    ASSERT_EQ(sim.Number(kRefSource), 1);
    const QString before = view->Model().data(valueCell(row)).toString();

    // The row is drawn again once the script has written the drive.
    bool redrawn = false;
    QObject::connect(&view->Model(), &QAbstractItemModel::dataChanged, view,
        [&](const QModelIndex& from, const QModelIndex& to) {
            redrawn = redrawn
                || (from.row() <= row && row <= to.row() && from.column() <= valueCell(row).column()
                    && valueCell(row).column() <= to.column());
        });
    frame->UpdateCommands();
    ASSERT_TRUE(keypad->isEnabled());
    keypad->trigger();
    EXPECT_EQ(sim.Number(kRefSource), 0) << "the script wrote the drive";
    EXPECT_TRUE(pumpUntil([&] { return redrawn; })) << "the grid still shows " << qPrintable(before);
    EXPECT_NE(view->Model().data(valueCell(row)).toString(), before);
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

// ---------------------------------------------------------------- Tab

TEST_F(GridWindow, TabGoesFromTheGridToTheMenuTree)
{
    ASSERT_TRUE(frame->Commands().Execute(cmd::ViewMenu));
    frame->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return frame->isActiveWindow() && frame->MenuTree()->isVisible(); }));
    view->Table()->setCurrentIndex(cell(2, gridcol::Name));
    view->Table()->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return view->Table()->hasFocus(); }));

    QTest::keyClick(view->Table(), Qt::Key_Tab);
    EXPECT_TRUE(pumpUntil([&] { return frame->MenuTree()->Tree()->hasFocus(); }))
        << (QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->objectName()) : "no focus");
    EXPECT_EQ(view->Table()->currentIndex(), cell(2, gridcol::Name)) << "Tab moved no cell";

    // While a value is edited, Tab ends the edit and stays in the grid.
    const int row = rowOf(63); // KEYPAD_REF, a float
    ASSERT_GE(row, 0);
    view->Table()->setFocus();
    view->Table()->setCurrentIndex(valueCell(row));
    view->Table()->edit(valueCell(row));
    auto* editor = qobject_cast<QLineEdit*>(view->Table()->indexWidget(valueCell(row)));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return editor->hasFocus(); }));
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_TRUE(pumpUntil([&] { return !view->IsGridEditing(); }));
    EXPECT_FALSE(frame->MenuTree()->Tree()->hasFocus());
}

// ---------------------------------------------------------------- full screen

TEST_F(GridWindow, FullScreenTakesTheDeviceToolbarAlong)
{
    ASSERT_NE(deviceButton(QStringLiteral("Reference from keypad")), nullptr);
    ASSERT_TRUE(frame->DeviceToolBar()->isVisible()) << "the sample's commands show it";
    ASSERT_TRUE(frame->Commands().Execute(cmd::FullScreen));
    EXPECT_TRUE(frame->IsFullScreen());
    EXPECT_TRUE(frame->MainToolBar()->isHidden());
    EXPECT_TRUE(frame->DeviceToolBar()->isHidden());
    ASSERT_TRUE(frame->Commands().Execute(cmd::FullScreen));
    EXPECT_FALSE(frame->MainToolBar()->isHidden());
    EXPECT_FALSE(frame->DeviceToolBar()->isHidden());
}

} // namespace
