/*
 * Replaces the English texts of a dialog or a menu tree in place. The text a widget shows is
 * itself the lookup key, joined with the context, so both functions rely on the widgets still
 * carrying their English texts when they run. A failed lookup leaves the widget as it is.
 */
#include "ui/DictionaryWidgets.h"

#include "app/DictionaryMng.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QWidget>

#include <vector>

namespace {

// The translation of an English text in a context; false when there is none.
bool translated(
    const CDictionaryMng& dictionary, const QString& context, const QString& english, QString& text)
{
    return dictionary.Translate(CDictionaryMng::MakeKey(context, english), text);
}

} // namespace

void TranslateDlg(const CDictionaryMng& dictionary, QWidget* dialog)
{
    if (!dialog)
        return;
    const QString& context = dictionary.GetDlgContext();
    QString text;
    if (!dialog->windowTitle().isEmpty() && translated(dictionary, context, dialog->windowTitle(), text))
        dialog->setWindowTitle(text);
    // findChildren goes through the whole tree below the dialog, so a label inside a group box is
    // reached too. The dialog is not in that list, which is why its title is handled above.
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(child)) {
            if (translated(dictionary, context, label->text(), text))
                label->setText(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            if (translated(dictionary, context, button->text(), text))
                button->setText(text);
        } else if (auto* box = qobject_cast<QGroupBox*>(child)) {
            if (translated(dictionary, context, box->title(), text))
                box->setTitle(text);
        }
    }
}

void TranslateMenu(const CDictionaryMng& dictionary, QWidget* menu)
{
    if (!menu)
        return;
    // Menus nest only as deep as people build them; a menu reached twice is
    // translated once.
    QSet<QAction*> done;
    std::vector<QWidget*> pending { menu };
    while (!pending.empty()) {
        QWidget* w = pending.back();
        pending.pop_back();
        for (QAction* action : w->actions()) {
            if (done.contains(action))
                continue;
            // Marked before its sub-menu is pushed, so a menu that leads back to itself still ends
            // the loop, and a text already translated is not looked up again as if it were
            // English.
            done.insert(action);
            QString text;
            if (!action->text().isEmpty()
                && translated(dictionary, dictionary.GetMenuContext(), action->text(), text))
                action->setText(text);
            if (QMenu* sub = action->menu())
                pending.push_back(sub);
        }
    }
}
