/*
 * Turns the template's command list into pairs of actions, one in the menu and one on the toolbar,
 * and keeps both in step. Load() builds the pairs and gives each command an id; a triggered action
 * finds its item again by that id, runs it through a callback and has Update() ask the rules anew.
 * StateOf() translates a script's answer for both Update() and IsEnabled(). Separators sit in the
 * same list with id 0, so Remove() takes them away too while lookups and updates pass them over.
 */
#include "ui/UserCommands.h"

#include "platform/Path.h"
#include "platform/Trace.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QToolBar>

namespace usercmd {

// The set flags say which halves of the state to touch, so an unusable answer can leave both
// alone. In a numeric answer the low 16 bits decide enabled and the high 16 decide checked: 1 is
// enabled and unchecked, 65536 is disabled and checked, 65537 is both.
State StateOf(bool called, const Variant& result)
{
    State s;
    if (!called) {
        s.setEnabled = true;
        return s;
    }
    // An answer without a value disables and unchecks, unlike a failed call, which enables.
    if (result.isNoValue()) {
        s.setEnabled = s.setChecked = true;
        s.enabled = s.checked = false;
        return s;
    }
    Variant number;
    if (result.vt() == VT_UI4)
        number = result;
    else if (!result.changeType(VT_UI4, number))
        return s; // "abc": the item stays as it was
    const uint32_t v = number.ui4();
    s.setEnabled = s.setChecked = true;
    s.enabled = (v & 0xFFFFu) != 0;
    s.checked = (v >> 16) != 0;
    return s;
}

namespace {

// True for an empty text as well, which IconOf() has turned away before asking. Digits of other
// scripts do not count.
bool AllDigits(const QString& text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Our picture for a numbered icon: the number on a plain tile.
QIcon NumberedIcon(const QString& digits)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = QApplication::palette();
    p.setBrush(pal.color(QPalette::Highlight));
    p.setPen(pal.color(QPalette::Dark));
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5);
    QFont font = p.font();
    font.setBold(true);
    // Three or more digits take the smaller font, and just the last four are drawn: "12345" shows
    // 2345 at 10 pixels, "12" shows whole at 15.
    font.setPixelSize(digits.size() > 2 ? 10 : 15);
    p.setFont(font);
    p.setPen(pal.color(QPalette::HighlightedText));
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, digits.right(4));
    // The painter must let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pixmap);
}

} // namespace

QIcon IconOf(const QString& icon, const QString& templateFolder)
{
    const QString name = icon.trimmed();
    if (name.isEmpty())
        return {};
    // Asked before the folder is looked at, so numbered pictures work without a template folder.
    if (AllDigits(name))
        return NumberedIcon(name);
    if (templateFolder.isEmpty())
        return {};
    pathutil::Options options;
    options.mustExist = true;
    QString why;
    const std::optional<QString> path = pathutil::resolve(templateFolder, name, options, &why);
    if (!path) {
        TraceF(TraceBase, QStringLiteral("Toolbar picture \"%1\" left out: %2"), name, why);
        return {};
    }
    QImageReader reader(*path);
    // Asked before read() decodes the picture, so an oversized one is refused early. A picture
    // whose size cannot be told beforehand is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 256 || size.height() > 256) {
        TraceF(TraceBase, QStringLiteral("Toolbar picture \"%1\" left out: no picture of at most 256 x 256"),
            name);
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        TraceF(TraceBase, QStringLiteral("Toolbar picture \"%1\" left out: %2"), name, reader.errorString());
        return {};
    }
    // The classic greys of button pictures take the palette's colours.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QPalette pal = QApplication::palette();
    const struct {
        QRgb grey;
        QRgb now;
    } greys[] = { { qRgb(128, 128, 128), pal.color(QPalette::Dark).rgb() },
        { qRgb(192, 192, 192), pal.color(QPalette::Button).rgb() },
        { qRgb(223, 223, 223), pal.color(QPalette::Light).rgb() } };
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            for (const auto& g : greys) {
                // The whole 32-bit pixel is compared, so only fully opaque pixels of exactly this
                // grey change; near greys and translucent pixels keep their colour.
                if (line[x] == (g.grey | 0xFF000000u)) {
                    line[x] = g.now | 0xFF000000u;
                    // One replacement per pixel. Without the break, a 128 grey turned into a Dark
                    // colour of 192 grey would match the next entry and end up as the Button
                    // colour.
                    break;
                }
            }
        }
    }
    return QIcon(QPixmap::fromImage(image));
}

} // namespace usercmd

CUserCommands::CUserCommands(QMenu& menu, QToolBar& toolbar, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
    , m_toolbar(toolbar)
{ }

void CUserCommands::Load(
    const std::vector<CQVNomiraDoc::CustomCommand>& commands, const QString& templateFolder)
{
    Remove();
    for (const CQVNomiraDoc::CustomCommand& c : commands) {
        Item item;
        if (c.separator) {
            item.menuAction = m_menu.addSeparator();
            item.button = m_toolbar.addSeparator();
            m_items.push_back(item);
            continue;
        }
        // Own ids count only the commands that need one: own, separator, id 7, own gives 50000, 0,
        // 7 and 50001. The last own id is 54998; commands beyond it are left out, but later ones
        // with their own id still load.
        if (c.id > 0) {
            item.id = unsigned(c.id);
        } else {
            if (m_nextOwn >= unsigned(usercmd::kMaxCommands)) {
                TraceF(TraceBase, QStringLiteral("Custom command \"%1\" left out: no id left"), c.caption);
                continue;
            }
            item.id = usercmd::kFirstId + m_nextOwn++;
            item.own = true;
            item.handler = c.handler;
            item.update = c.updateHandler;
        }
        item.caption = c.caption;
        item.menuAction = m_menu.addAction(c.caption);
        item.menuAction->setData(item.id);
        // The menu item can show a check mark as soon as there is an update function that may ask
        // for one; the button only when the command is a check button.
        item.menuAction->setCheckable(c.check || !item.update.isEmpty());
        item.button = new QAction(c.caption, &m_toolbar);
        item.button->setData(item.id);
        item.button->setToolTip(c.caption);
        item.button->setCheckable(c.check);
        const QIcon icon = usercmd::IconOf(c.icon, templateFolder);
        if (!icon.isNull())
            item.button->setIcon(icon);
        m_toolbar.addAction(item.button);
        m_items.push_back(item);
        // The connection keeps the id, not the item's address: m_items may move its items as it
        // grows, and the next Load() replaces them.
        const unsigned id = item.id;
        for (QAction* a : { item.menuAction, item.button }) {
            // A check button toggles itself; an update function then decides.
            connect(a, &QAction::triggered, this, [this, id] {
                if (const Item* found = find(id))
                    trigger(*found);
                Update();
            });
        }
    }
    m_toolbar.setVisible(!m_items.empty());
    Update();
}

void CUserCommands::Remove()
{
    // Exactly what Load added, last first.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        // Later: a command's own handler may be what removes it.
        if (it->button) {
            // removeAction() only detaches an action, so it has to be deleted separately.
            m_toolbar.removeAction(it->button);
            it->button->deleteLater();
        }
        if (it->menuAction) {
            m_menu.removeAction(it->menuAction);
            it->menuAction->deleteLater();
        }
    }
    m_items.clear();
    // The next template's own commands are numbered from 50000 again.
    m_nextOwn = 0;
    m_toolbar.hide();
}

const CUserCommands::Item* CUserCommands::find(unsigned id) const
{
    // Separators carry id 0; without this test the first of them would be returned as a command.
    if (id == 0)
        return nullptr;
    for (const Item& item : m_items)
        if (item.id == id)
            return &item;
    return nullptr;
}

QAction* CUserCommands::MenuAction(unsigned id) const
{
    const Item* item = find(id);
    return item ? item->menuAction : nullptr;
}

QString CUserCommands::Prompt(unsigned id) const
{
    const Item* item = find(id);
    return item && item->own ? item->caption : QString();
}

void CUserCommands::trigger(const Item& item)
{
    if (!item.own) {
        if (m_runProgram)
            m_runProgram(item.id);
        return;
    }
    // Copied: the handler may load another template, which removes the item.
    const QString handler = item.handler;
    const QString caption = item.caption;
    if (handler.isEmpty() || !m_call)
        return;
    Variant ignored;
    if (!m_call(handler, ignored))
        TraceF(TraceBase, QStringLiteral("Custom command \"%1\": %2 did not run"), caption, handler);
}

// Serves own commands with a handler only; a program command's id gives false although Contains()
// is true for it. The result says whether the function ran, and the function's own answer is
// dropped.
bool CUserCommands::Run(unsigned id)
{
    const Item* item = find(id);
    if (!item || !item->own || item->handler.isEmpty() || !m_call)
        return false;
    // A handler may load another template, which removes this item.
    const QString handler = item->handler;
    Variant ignored;
    return m_call(handler, ignored);
}

bool CUserCommands::IsEnabled(unsigned id) const
{
    const Item* item = find(id);
    if (!item)
        return false;
    // Without a rule callback a program command counts as enabled.
    if (!item->own)
        return !m_programEnabled || m_programEnabled(item->id);
    // Copied: the update function may load another template.
    const QString update = item->update;
    Variant result;
    const bool called = !update.isEmpty() && m_call && m_call(update, result);
    const usercmd::State s = usercmd::StateOf(called, result);
    // Unset only when the answer was no number. The menu action's present state then decides, and
    // the item is looked up again because the call may have replaced the list.
    if (s.setEnabled)
        return s.enabled;
    item = find(id);
    return item && item->menuAction && item->menuAction->isEnabled();
}

void CUserCommands::Update()
{
    for (const Item& item : m_items) {
        if (item.id == 0)
            continue;
        usercmd::State s;
        if (!item.own) {
            s.setEnabled = true;
            s.enabled = !m_programEnabled || m_programEnabled(item.id);
        } else {
            Variant result;
            const bool called = !item.update.isEmpty() && m_call && m_call(item.update, result);
            s = usercmd::StateOf(called, result);
        }
        // setChecked() emits toggled, not triggered, so showing the state does not run the command
        // again. An action that is not checkable takes only the enabled half.
        for (QAction* a : { item.menuAction, item.button }) {
            if (s.setEnabled)
                a->setEnabled(s.enabled);
            if (s.setChecked && a->isCheckable())
                a->setChecked(s.checked);
        }
    }
}
