// CDlgParProp: the main properties of one parameter in a two-column list
// (property, value), headed "Name - <name>". The rows come from a pure
// function of the record and the document's value lists, so they are
// tested without the dialog.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

struct DBPARS;
class CDocGridData;
class QLabel;
class QTreeWidget;

namespace parprops {
using TextLookup = std::function<QString(unsigned id, const char* fallback)>;
using Row = std::pair<QString, QString>;
// IPA, R/W, Type, Min, Max, Unit, Short Description, Description, Note,
// Default value, in this order.
std::vector<Row> Rows(const DBPARS& par, const CDocGridData& grid, const TextLookup& text);
} // namespace parprops

class CDlgParProp : public QDialog {
    Q_OBJECT
public:
    // Without a parameter the list stays empty.
    CDlgParProp(const DBPARS* par, const CDocGridData* grid, const parprops::TextLookup& text,
        QWidget* parent = nullptr);

    QString Heading() const;
    QTreeWidget* List() const { return m_list; }

private:
    QLabel* m_heading = nullptr;
    QTreeWidget* m_list = nullptr;
};
