/*
 * Implements the grid model over a client data set. SetDataSet connects to the data set's
 * notifications and turns each one into a matching Qt row insert, remove or change, falling back
 * to a full Rebuild whenever the reported range does not fit the row count kept in FRows. Rebuild
 * recounts the rows and, unless columns were set explicitly, makes one column per visible field.
 * Cells are read by row index through RecordValue; only setData moves the cursor. Every change to
 * the contents emits ContentChanged so listeners can recompute totals.
 */
#include "platform/grid/DataSetModel.h"

#include "platform/core/Format.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/Exception.h"
#include "platform/dataset/ClientDataSet.h"

namespace {
bool IsMemoType(TFieldType t) { return IsTextBlobType(t); }
}  // namespace

TDataSetModel::TDataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

// Only the connections made by SetDataSet are undone, so other connections to this model stay.
void TDataSetModel::Detach()
{
    for (const auto& c : FConnections)
        disconnect(c);
    FConnections.clear();
}

void TDataSetModel::SetDataSet(TClientDataSet* dataSet)
{
    // One reset covers the whole swap, so a view never asks for rows of the old count against the
    // new data set.
    beginResetModel();
    Detach();
    FDataSet = dataSet;
    if (dataSet) {
        // The connections are kept so that Detach can undo them when another data set is set.
        FConnections << connect(dataSet, &TClientDataSet::DataReset, this, [this] { Rebuild(); })
                     << connect(dataSet, &TClientDataSet::StateChanged, this,
                                [this](TClientDataSet* ds) {
                                    // Opening and closing; row changes come one by one.
                                    if (ds->Active() != FWasActive)
                                        Rebuild();
                                })
                     << connect(dataSet, &TClientDataSet::RowsInserted, this,
                                [this](int first, int count) {
                                    // A range the model cannot place becomes a full reset; with
                                    // FRows = 5, first = 6 rebuilds.
                                    if (count <= 0 || first < 0 || first > FRows) {
                                        Rebuild();
                                        return;
                                    }
                                    // With first = 2 and count = 3, rows 2..4 are announced and
                                    // FRows grows by 3.
                                    beginInsertRows(QModelIndex(), first, first + count - 1);
                                    FRows += count;
                                    endInsertRows();
                                    emit ContentChanged();
                                })
                     << connect(dataSet, &TClientDataSet::RowsRemoved, this,
                                [this](int first, int count) {
                                    // With FRows = 5, first = 3 and count = 3 gives 6 > 5, so the
                                    // model rebuilds.
                                    if (count <= 0 || first < 0 || first + count > FRows) {
                                        Rebuild();
                                        return;
                                    }
                                    beginRemoveRows(QModelIndex(), first, first + count - 1);
                                    FRows -= count;
                                    endRemoveRows();
                                    emit ContentChanged();
                                })
                     << connect(dataSet, &TClientDataSet::RecordChanged, this,
                                [this](int row) {
                                    if (row < 0 || row >= FRows) {
                                        Rebuild();
                                        return;
                                    }
                                    // The whole row is announced, since any of its columns may
                                    // show a changed field.
                                    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
                                    emit ContentChanged();
                                })
                     << connect(dataSet, &QObject::destroyed, this, [this] {
                            // The QPointer is already null here; the connections are only
                            // forgotten, because their sender is gone. The columns are kept.
                            beginResetModel();
                            FConnections.clear();
                            FRows = 0;
                            endResetModel();
                            emit ContentChanged();
                        });
    }
    FRows = dataSet && dataSet->Active() ? dataSet->RecordCount() : 0;
    // Remembered so that StateChanged rebuilds only when the active state flips.
    FWasActive = dataSet && dataSet->Active();
    // Rebuild opens its own reset, so the automatic columns are refilled only after this reset has
    // ended.
    if (!FExplicitColumns)
        FColumns.clear();
    endResetModel();
    if (!FExplicitColumns)
        Rebuild();
    emit ContentChanged();
}

void TDataSetModel::Rebuild()
{
    beginResetModel();
    // Both values are read afresh, so the next StateChanged compares against the state just seen.
    FWasActive = FDataSet && FDataSet->Active();
    FRows = FDataSet && FDataSet->Active() ? FDataSet->RecordCount() : 0;
    // Explicit columns stay as they were set; only automatic columns follow the fields, each with
    // width 0.
    if (!FExplicitColumns) {
        FColumns.clear();
        if (FDataSet)
            for (TField* f : FDataSet->FieldList())
                if (f->Visible)
                    FColumns.append(TGridColumn{f->FieldName(), QString(), Qt::Alignment(), 0});
    }
    endResetModel();
    emit ContentChanged();
}

void TDataSetModel::SetColumns(const QList<TGridColumn>& columns)
{
    // An empty list switches back to automatic columns, which Rebuild then fills.
    FExplicitColumns = !columns.isEmpty();
    if (FExplicitColumns) {
        beginResetModel();
        FColumns = columns;
        endResetModel();
        emit ContentChanged();
    } else {
        Rebuild();
    }
}

// No reset is needed, because flags reads FReadOnly on every call.
void TDataSetModel::SetReadOnly(bool value) { FReadOnly = value; }

void TDataSetModel::SetShowMemoText(bool value)
{
    // Setting the same value again is skipped, which avoids a needless reset.
    if (FShowMemoText == value)
        return;
    beginResetModel();
    FShowMemoText = value;
    endResetModel();
}

void TDataSetModel::SetAlignment(Qt::Alignment alignment)
{
    FAlignment = alignment;
    if (!FColumns.isEmpty()) {
        // data() and headerData() read the alignment on each call, so every cell and header is
        // announced as changed.
        emit dataChanged(index(0, 0), index(qMax(0, FRows - 1), static_cast<int>(FColumns.size()) - 1));
        emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(FColumns.size()) - 1);
    }
}

TField* TDataSetModel::ColumnField(int column) const
{
    // The field is looked up by name on every call, so a column whose field is missing yields
    // nullptr.
    if (!FDataSet || column < 0 || column >= FColumns.size())
        return nullptr;
    return FDataSet->FindField(FColumns[column].FieldName);
}

int TDataSetModel::ColumnOfField(const QString& fieldName) const
{
    // Names compare case-insensitively, and the first matching column wins.
    for (int i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].FieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TDataSetModel::DisplayText(const TField* field, const Variant& value, bool memoText)
{
    if (!field)
        return QString();
    const TFieldType t = field->DataType();
    // Binary cells show a placeholder unless memoText is set and the field is a memo; an empty
    // memo gives "(Memo)", a filled one "(MEMO)".
    if (IsBlobType(t) && !(memoText && IsMemoType(t))) {
        const bool empty = value.IsNullOrEmpty() || (value.IsBytes() && value.RawBytes().isEmpty()) ||
                           (value.IsString() && value.RawString().isEmpty());
        if (IsMemoType(t))
            return empty ? QStringLiteral("(Memo)") : QStringLiteral("(MEMO)");
        return empty ? QStringLiteral("(Blob)") : QStringLiteral("(BLOB)");
    }
    // This check comes after the blob check, so a null BLOB still shows "(Blob)".
    if (value.IsNullOrEmpty())
        return QString();
    if (!field->DisplayFormat.isEmpty()) {
        // Date-times are formatted first; BCD values keep their exact digits through FormatBcd,
        // and other numbers go through floating point.
        if (IsDateTimeType(t))
            return FormatDateTime(field->DisplayFormat, value.ToDateTime());
        if (value.IsBcd())
            return FormatBcd(field->DisplayFormat, value.ToBcd());
        if (IsNumericType(t))
            return FormatFloat(field->DisplayFormat, value.ToExtended());
    }
    switch (t) {
    case ftDate: return DateToStr(value.ToDateTime());
    case ftTime: return TimeToStr(value.ToDateTime());
    case ftCurrency: return FloatToStr(value.ToCurrency().ToExtended());
    default: break;
    }
    // Byte values are turned into text through the ANSI code page.
    if (value.IsBytes())
        return AnsiDecode(value.RawBytes());
    return value.ToString();
}

QString TDataSetModel::CellText(int row, int column) const
{
    TField* f = ColumnField(column);
    // A row outside the known count gives an empty text rather than a read.
    if (!f || row < 0 || row >= FRows)
        return QString();
    return DisplayText(f, FDataSet->RecordValue(row, f->Index()), FShowMemoText);
}

// The table is flat: a valid parent has no rows and no columns.
int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRows; }

int TDataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return CellText(index.row(), index.column());
    // The editor gets the raw value as text, with no display format applied; binary fields give no
    // edit value, and null gives an empty string.
    case Qt::EditRole: {
        TField* f = ColumnField(index.column());
        if (!f || IsBlobType(f->DataType()))
            return QVariant();
        const Variant v = FDataSet->RecordValue(index.row(), f->Index());
        return v.IsNullOrEmpty() ? QString() : v.ToString();
    }
    // Precedence runs from the column's own alignment, to the model-wide one, to the field's type;
    // a numeric field with neither set gives AlignRight | AlignVCenter.
    case Qt::TextAlignmentRole: {
        const TGridColumn& c = FColumns[index.column()];
        if (c.Alignment)
            return QVariant::fromValue(c.Alignment | Qt::AlignVCenter);
        if (FAlignment)
            return QVariant::fromValue(FAlignment | Qt::AlignVCenter);
        TField* f = ColumnField(index.column());
        const bool right = f && IsNumericType(f->DataType());
        return QVariant::fromValue((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    default:
        return QVariant();
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the column range are left to the base class.
    if (orientation == Qt::Vertical || section < 0 || section >= FColumns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        const TGridColumn& c = FColumns[section];
        if (!c.Caption.isEmpty())
            return c.Caption;
        TField* f = ColumnField(section);
        // The caption wins, then the field's display label, then the bare field name when the
        // field is missing.
        return f ? f->GetDisplayLabel() : c.FieldName;
    }
    if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment a = FColumns[section].Alignment ? FColumns[section].Alignment : FAlignment;
        // Without any alignment set, a null QVariant leaves the header at the view's default.
        if (a)
            return QVariant::fromValue(a | Qt::AlignVCenter);
    }
    return QVariant();
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    TField* f = ColumnField(index.column());
    // A cell is editable only when the model, the field and the data set all allow writes and the
    // field is not binary.
    if (!FReadOnly && f && !f->ReadOnly && !IsBlobType(f->DataType()) && FDataSet && !FDataSet->ReadOnly())
        fl |= Qt::ItemIsEditable;
    return fl;
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Flags are checked again, so a call from outside the view cannot write to a cell that is not
    // editable.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    TField* f = ColumnField(index.column());
    // Called from the view's event handlers: nothing may be thrown from here.
    try {
        // RecNo counts from 1, so row 0 is record 1; unlike a read, this moves the cursor.
        FDataSet->SetRecNo(index.row() + 1);
        FDataSet->Edit();
        const QString text = value.toString();
        // An empty text clears a non-string field to null, while a string field stores the empty
        // string.
        if (text.isEmpty() && !IsStringType(f->DataType()))
            f->Clear();
        else
            f->SetAsString(text);
        FDataSet->Post();
    } catch (const std::exception& e) {
        // An edit that is still open is cancelled, which leaves the record as it was.
        if (FDataSet->State() == dsEdit || FDataSet->State() == dsInsert)
            FDataSet->Cancel();
        // The platform exception's message is preferred; any other exception's what() is read as
        // local 8-bit text.
        const auto* ex = dynamic_cast<const Exception*>(&e);
        emit EditError(ex ? ex->Message() : QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}
