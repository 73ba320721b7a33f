// The widget half of the dictionary (CDictionaryMng): dialogs and menus get
// their texts translated in the dictionary's dialog and menu contexts. A
// text without a translation keeps its English form.
#pragma once

class CDictionaryMng;
class QWidget;

// Window title and the texts of labels, buttons and group boxes (dialog context).
void TranslateDlg(const CDictionaryMng& dictionary, QWidget* dialog);
// The actions of a menu bar or menu, with their sub-menus (menu context).
void TranslateMenu(const CDictionaryMng& dictionary, QWidget* menu);
