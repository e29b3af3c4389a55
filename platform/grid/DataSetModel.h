#pragma once
// A Qt table model over a client data set: one row per visible record, one column per grid
// column (a field by name). Cells show the field's display text (its display format applied);
// BLOB and memo cells show "(BLOB)" / "(MEMO)" ("(Blob)" / "(Memo)" when empty), as the data set
// grids of the platform do; a grid for looking at query results shows memo texts instead
// (SetShowMemoText). The model follows the data set's notifications and never moves its
// cursor, so scrolling and painting do not disturb code that walks the records.
#include "platform/core/Variant.h"
#include "platform/dataset/ClientDataSet.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>

class TClientDataSet;
class TField;

struct TGridColumn {
    QString FieldName;
    QString Caption;                               // empty: the field's display label
    Qt::Alignment Alignment = Qt::Alignment();     // empty: right for numbers, left otherwise
    int Width = 0;                                 // 0: fitted to the title and the texts
};

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetModel(QObject* parent = nullptr);

    // The data set is not owned. Without columns set, every visible field is a column.
    void SetDataSet(TClientDataSet* dataSet);
    TClientDataSet* DataSet() const { return FDataSet; }
    void SetColumns(const QList<TGridColumn>& columns);
    const QList<TGridColumn>& Columns() const { return FColumns; }
    // The field of a column; nullptr when the data set is closed or has no such field.
    TField* ColumnField(int column) const;
    // -1 when no column shows the field.
    int ColumnOfField(const QString& fieldName) const;
    // The alignment of columns that do not set their own (empty: by the field's type).
    void SetAlignment(Qt::Alignment alignment);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    // Memo cells show their text rather than "(MEMO)"; off by default.
    bool ShowMemoText() const { return FShowMemoText; }
    void SetShowMemoText(bool value);

    // The text a cell shows.
    QString CellText(int row, int column) const;
    // The text of a value of that field, as a grid shows it (memo texts themselves with memoText).
    static QString DisplayText(const TField* field, const Variant& value, bool memoText = false);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // Anything that changes the totals: rows added, removed, changed or a new data set.
    void ContentChanged();
    // An edit made in the grid was refused (bad value, read-only data set, ...); the record is
    // left as it was.
    void EditError(const QString& message);

private:
    void Rebuild();
    void Detach();
    QPointer<TClientDataSet> FDataSet;
    QList<TGridColumn> FColumns;
    bool FExplicitColumns = false;
    bool FReadOnly = true;
    bool FShowMemoText = false;
    int FRows = 0;
    bool FWasActive = false;
    Qt::Alignment FAlignment;
    QList<QMetaObject::Connection> FConnections;
};
