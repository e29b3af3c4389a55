#pragma once
// The report's view of a named data set: field names, rows, a current row, values and display
// texts. The report moves the current row while it lays out the bands bound to the data set.
#include "platform/core/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

class TfrxDataSource {
public:
    virtual ~TfrxDataSource() = default;
    // The name report authors use (<Name."Field">, a band's DataSetName).
    virtual QString UserName() const = 0;
    // The component name a band's DataSet property may name instead; empty when none.
    virtual QString ComponentName() const { return QString(); }
    virtual QStringList FieldNames() const = 0;
    virtual int RecordCount() const = 0;
    // 0-based; the report only moves within 0 .. RecordCount()-1.
    virtual void MoveTo(int row) = 0;
    virtual int CurrentRow() const = 0;
    // Raises when the field is unknown.
    virtual Variant Value(const QString& field) const = 0;
    virtual QString DisplayText(const QString& field) const { return Value(field).ToString(); }
    virtual bool HasField(const QString& field) const { return FieldNames().contains(field, Qt::CaseInsensitive); }
    // About how many characters a value of the field takes when shown (a designer sizes memos by
    // it); 0 when unknown.
    virtual int FieldDisplayWidth(const QString& field) const { Q_UNUSED(field); return 0; }
    // Called once before a report is prepared (a data set may open or refresh itself here).
    virtual void Open() {}
};

// A small in-memory data set: named fields and rows of values.
class TfrxUserDataSet : public TfrxDataSource {
public:
    TfrxUserDataSet(const QString& userName, const QStringList& fields) : FUserName(userName), FFields(fields) {}
    QString UserName() const override { return FUserName; }
    QString ComponentName() const override { return FComponentName; }
    void SetComponentName(const QString& name) { FComponentName = name; }
    QStringList FieldNames() const override { return FFields; }
    int RecordCount() const override { return static_cast<int>(FRows.size()); }
    void MoveTo(int row) override { FRow = row; }
    int CurrentRow() const override { return FRow; }
    Variant Value(const QString& field) const override;
    void AppendRow(const TVariantList& values) { FRows.append(values); }
    void Clear() { FRows.clear(); FRow = 0; }

private:
    QString FUserName, FComponentName;
    QStringList FFields;
    QList<TVariantList> FRows;
    int FRow = 0;
};
