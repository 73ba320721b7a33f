/*
 * Formats the fields of one parameter record as caption and value texts and lists them in a
 * dialog. The constructor does the work once: it builds the widgets, calls Rows and copies the
 * result into the tree. The dialog keeps neither the record nor the value lists, so a later change
 * of the record does not show in an open dialog.
 */
#include "ui/ParPropertiesDlg.h"

#include "database/Records.h"
#include "document/GridData.h"
#include "platform/Enum.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parprops {

// The parameter's own value list, when there is one, decides both the type and the default value;
// the record's type code is consulted only without it.
std::vector<Row> Rows(const DBPARS& par, const CDocGridData& grid, const TextLookup& text)
{
    const QString pmin = QString::fromUtf16(par.pmin);
    const QString pmax = QString::fromUtf16(par.pmax);
    const CEnum* values = grid.GetParEnum(&par);
    QString type;
    if (values)
        type = QStringLiteral("Enum");
    else if (const CEnum* types = grid.GetEnumForPar(gridcol::Type, &par))
        type = types->FindVal(par.typePar) >= 0 ? types->TextOf(par.typePar) : QString();
    // A list parameter shows the text of its default, looked up by the whole-number part of
    // defVal, and nothing when the list lacks that value. Other numbers go through %g, so 0.50
    // shows as "0.5" and 1234567 as "1.23457e+06".
    QString defaultValue;
    if (values)
        defaultValue
            = values->FindVal(qint64(par.defVal)) >= 0 ? values->TextOf(qint64(par.defVal)) : QString();
    else if (par.typePar == PT_STRINGEX)
        defaultValue = QString::fromUtf16(par.defValStr);
    else
        defaultValue = QString::asprintf("%g", par.defVal);
    // Equal limit texts mean that there is no range to show: "0" and "0", or two empty texts, give
    // "---" in both rows.
    const QString none = QStringLiteral("---");
    return {
        { text(61309, "IPA"), QString::number(par.ipa) },
        { text(125, "R/W"), par.var == 0 ? text(126, "True") : text(127, "False") },
        { text(61302, "Type"), type },
        { text(61304, "Min"), pmin == pmax ? none : pmin },
        { text(61305, "Max"), pmax == pmin ? none : pmax },
        { text(61306, "Unit"), QString::fromUtf16(par.um) },
        { text(61413, "Short Description"), QString::fromUtf16(par.shortDescr) },
        { text(106, "Description"), QString::fromUtf16(par.descr) },
        { text(61308, "Note"), QString::fromUtf16(par.note) },
        { text(61346, "Default value"), defaultValue },
    };
}

} // namespace parprops

CDlgParProp::CDlgParProp(
    const DBPARS* par, const CDocGridData* grid, const parprops::TextLookup& text, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Parameter property"));
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("properties"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ text(61342, "Property"), text(61343, "Value") });
    m_list->header()->resizeSection(0, 120);
    m_list->header()->resizeSection(1, 300);
    // Both pointers are needed because Rows takes references; if either is null, the heading stays
    // empty too.
    if (par && grid) {
        m_heading->setText(
            text(61340, "Name - %s").replace(QLatin1String("%s"), QString::fromUtf16(par->name)));
        // Constructing an item with the tree as parent appends it and hands it to the tree, so the
        // rows keep the order of Rows.
        for (const parprops::Row& row : parprops::Rows(*par, *grid, text))
            new QTreeWidgetItem(m_list, { row.first, row.second });
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(460, 340);
}

QString CDlgParProp::Heading() const
{
    return m_heading->text();
}
