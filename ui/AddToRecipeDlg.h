// CDlgAddToRecipe: the recipe the selected parameter is added to. One line
// per recipe of the document's recipe list (the line carries the recipe's
// id); the recipe chosen last in this run is preselected while its line is
// still there, else the first. OK or a double click takes the current line.
#pragma once

#include <QDialog>

class CEnum;
class QListWidget;

class CDlgAddToRecipe : public QDialog {
    Q_OBJECT
public:
    CDlgAddToRecipe(const CEnum& recipes, QWidget* parent = nullptr);

    // The chosen recipe's id; 0 until OK with a line.
    int GetRecipe() const { return m_recipe; }

    void accept() override;

    // The line chosen last in this run (the dialog's memory; tests reset it).
    static int LastChoice();
    static void SetLastChoice(int index);

private:
    QListWidget* m_list = nullptr;
    int m_recipe = 0;
};
