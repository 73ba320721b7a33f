// CGridModel: the parameter grid's rows and cells for Qt's item views, read
// from the document's grid data (CEditGridDataIntf). Model columns are the
// grid's column positions; the column order maps each position to its
// column id, which is what the data interface takes.
//
// The row count is taken when the model is reset (Rebuild) and kept until
// the next reset, so the view never asks for rows that the document's list
// no longer has between a change and its hint.
//
// GUI thread only.
#pragma once

#include "document/GridData.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include <vector>

class CGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Roles beyond Qt's.
    enum Role {
        EditKindRole = Qt::UserRole + 1, // gridedit:: code of the cell
        ColumnIdRole, // gridcol:: id of the column
        IntValueRole, // GetCellValue, invalid when the cell has none
    };

    // Compare colours: changed or out of step with the drive (states 1, 3),
    // and equal to the default (state 2).
    static QColor ChangedColor() { return QColor(196, 0, 0); }
    static QColor DefaultColor() { return QColor(0x60, 0x60, 0x60); }

    explicit CGridModel(QObject* parent = nullptr);

    // The data interface (null: an empty grid); resets the model.
    void SetData(CEditGridDataIntf* data);
    CEditGridDataIntf* Data() const { return m_data; }
    // Column ids by position; every id appears once.
    void SetColumnOrder(const std::vector<int>& ids);
    const std::vector<int>& ColumnOrder() const { return m_order; }
    int ColumnId(int position) const;
    int ColumnPosition(int id) const;
    void SetColumnTitle(int id, const QString& title);
    QString ColumnTitle(int id) const;

    // Takes the row count again and resets the view's rows.
    void Rebuild();
    // Every cell redrawn (values, limits, colours may all have changed).
    void RefreshAll();
    void RefreshRow(int row);
    void RefreshCell(int row, int columnId);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Dragged and copied rows: the document's data of the selected rows,
    // which names the parameters (never records).
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // The data interface's answer to the last setData.
    celledit::Result LastSetResult() const { return m_lastSetResult; }

signals:
    // A cell edit went through the write path.
    void cellEdited(int row, int columnId, celledit::Result result);

private:
    CEditGridDataIntf* m_data = nullptr;
    std::vector<int> m_order;
    QStringList m_titles;
    int m_rows = 0;
    celledit::Result m_lastSetResult = celledit::NotTaken;
};
