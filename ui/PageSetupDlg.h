// CPageSetupDlg: which columns the configuration is printed with, the font,
// and the printer. Two lists, "Selected columns" and "Available columns",
// each in column order; ">>" moves the current available line to the
// selected ones, "<<" back. Lines
// carry their column index, so two columns with the same title stay apart.
// "Print setup..." runs the printer dialog on the printer given (which the
// print command then uses); "Font..." the font dialog. The caller reads the
// choice after OK (docs/printing.md).
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QListWidget;
class QPrinter;

class CPageSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPageSetupDlg(QPrinter* printer, QWidget* parent = nullptr);

    // Grows the column list to index + 1 when needed and sets the entry
    // (before the dialog runs).
    void SetColumn(int index, const QString& name, bool selected);
    // False for an index beyond the columns.
    bool IsColumnSelected(int index) const;
    int ColumnCount() const { return int(m_names.size()); }

    // Point size in tenths of a point and the font face.
    void SetFont(const QString& face, int points);
    QString FontFace() const { return m_face; }
    int Points() const { return m_points; }

    // The font dialog (tests answer it); default QFontDialog::getFont.
    using FontAsker = std::function<bool(QFont& font)>;
    void SetFontAsker(FontAsker asker) { m_askFont = std::move(asker); }

    // ">>" and "<<".
    void Select();
    void Unselect();
    void ChooseFont();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    void move(bool toSelected);

    QPrinter* m_printer = nullptr;
    QStringList m_names;
    std::vector<bool> m_selected;
    QString m_face;
    int m_points = 100;
    FontAsker m_askFont;
    QListWidget* m_selectedList = nullptr;
    QListWidget* m_availableList = nullptr;
    bool m_filled = false;
};
