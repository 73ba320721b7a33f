/*
 * Turns a folder of dictionary files into a list of languages and lets the user pick one.
 * Languages reduces the files to code and name pairs, the constructor makes one row of each
 * through Line, and accept copies the code of the selected row to m_chosen. The code travels in
 * the item's UserRole data, so the row text is never parsed back.
 */
#include "ui/LanguageDlg.h"

#include "platform/Xml.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QVBoxLayout>

#include <map>

namespace langdlg {

std::vector<std::pair<QString, QString>> Languages(const QString& folder)
{
    std::map<QString, QString> byCode;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({ QStringLiteral("*.ts") }, QDir::Files, QDir::Name)) {
        CZelXml ts;
        if (!ts.Load(dir.filePath(name)))
            continue;
        const QString code = ts.GetRootNode().NodeAttribute("language").trimmed();
        // Files come in name order, so for two files with the same code the first name wins.
        if (code.isEmpty() || byCode.count(code))
            continue;
        const QLocale locale(code);
        // QLocale falls back to the C locale for a code it does not know, and the code then serves
        // as its own name. Only the language part counts: "de_AT" gives "German".
        byCode[code] = locale.language() == QLocale::C ? code : QLocale::languageToString(locale.language());
    }
    return { byCode.begin(), byCode.end() };
}

QString Line(const QString& code, const QString& name, bool offered)
{
    return QStringLiteral("%1 - %2  %3").arg(code, name, offered ? QString() : QStringLiteral("(*)"));
}

} // namespace langdlg

CDlgFileLanguages::CDlgFileLanguages(const std::vector<std::pair<QString, QString>>& languages,
    const QString& current, const std::function<bool(const QString&)>& offered, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Select Language"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("languages"));
    auto* english = new QListWidgetItem(QStringLiteral("English"), m_list);
    english->setData(Qt::UserRole, QString());
    // Stays the choice when current is empty or matches none of the codes.
    m_list->setCurrentItem(english);
    for (const auto& [code, name] : languages) {
        // An empty function counts as offered; calling it would throw.
        auto* item = new QListWidgetItem(langdlg::Line(code, name, !offered || offered(code)), m_list);
        item->setData(Qt::UserRole, code);
        if (code == current)
            m_list->setCurrentItem(item);
    }
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CDlgFileLanguages::accept);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgFileLanguages::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(new QLabel(QStringLiteral("(*) = not supported by current device"), this));
    layout->addWidget(
        new QLabel(QStringLiteral("NOTE: You need to restart the program to apply changes."), this));
    layout->addWidget(buttons);
}

void CDlgFileLanguages::accept()
{
    QListWidgetItem* item = m_list->currentItem();
    // The current item can be unselected, so both states are tested.
    if (!item || !item->isSelected())
        return; // without a line the dialog stays open
    m_chosen = item->data(Qt::UserRole).toString();
    QDialog::accept();
}
