// CDlgFileLanguages: the language of the user interface. The first line is
// English (no dictionary); then one line per language of the dictionaries
// in the dictionary folder, "code - name" and "(*)" when the loaded template
// does not offer it. OK stores the code in the profile (Dictionary/Lang),
// which the next start loads, and tells the catalog. Not translated.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QListWidget;

namespace langdlg {
// The languages of the folder's dictionaries (*.ts, their TS/@language),
// each code once, sorted; name: the language's English name.
std::vector<std::pair<QString, QString>> Languages(const QString& folder);
// The line of a language: "code - name  mark".
QString Line(const QString& code, const QString& name, bool offered);
} // namespace langdlg

class CDlgFileLanguages : public QDialog {
    Q_OBJECT
public:
    // offered: whether the loaded template offers a language code.
    CDlgFileLanguages(const std::vector<std::pair<QString, QString>>& languages, const QString& current,
        const std::function<bool(const QString&)>& offered, QWidget* parent = nullptr);

    // The chosen code after OK ("" for English).
    QString Chosen() const { return m_chosen; }

    void accept() override;

private:
    QListWidget* m_list = nullptr;
    QString m_chosen;
};
