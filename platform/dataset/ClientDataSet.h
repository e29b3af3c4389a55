#pragma once
// The in-memory client data set: field definitions, typed fields, records with null flags, a
// cursor, edit states, filters, an index by field names, a change log, nested data sets, and
// packets (the XML DATAPACKET 2.0 format) to move all of it between processes and files.
//
// Records are stored compactly (one block per record: a null bitmap, an 8-byte slot per field and
// the texts and bytes behind them), so large results stay within a small multiple of their size.
#include "platform/core/Variant.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/Params.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QIODevice;
struct TClientDataSetPrivate;

class TClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject* owner = nullptr);
    ~TClientDataSet() override;

    // Component name; put in front of database error messages ("Name: ...").
    QString Name() const { return objectName(); }
    void SetName(const QString& name) { setObjectName(name); }

    // --- structure -------------------------------------------------------------------------
    TFieldDefs& FieldDefs();
    const TFieldDefs& FieldDefs() const;
    int FieldCount() const;
    TField* Fields(int index) const;
    const QList<TField*>& FieldList() const;
    // Case-insensitive by field name; nullptr when missing.
    TField* FindField(const QString& fieldName) const;
    // Raises EDatabaseError "Field '%s' not found" (with the data set's name in front).
    TField* FieldByName(const QString& fieldName) const;
    // Creates a persistent field (only while closed). A field of type ftDataSet is a TDataSetField.
    // Size is taken as given (callers apply their own rules for wide texts).
    TField* CreateField(const QString& fieldName, TFieldType type, int size = 0, TFieldKind kind = fkData);
    // Drops all fields (only while closed).
    void ClearFields();
    // The nested-data-set field this data set belongs to; nullptr for a top-level data set.
    TDataSetField* DataSetField() const;

    // --- opening ---------------------------------------------------------------------------
    // Opens an empty data set: from the persistent fields when there are any (field definitions
    // are made from them), else fields are made from the field definitions. Raises EDBClient
    // "Field definitions are missing" ("Missing data provider or data packet" when nothing).
    void CreateDataSet();
    // Opens with the rows already held (after SetData / LoadFrom...); raises when there is nothing.
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool active);
    TDataSetState State() const;

    // --- cursor ----------------------------------------------------------------------------
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;
    // Visible records (after filter); the current one from 1, 0 when empty (or inserting a new one).
    int RecordCount() const;
    int RecNo() const;
    void SetRecNo(int recNo);
    // Key fields as a ";" list; values: one Variant, or a TVariantList for several fields.
    bool Locate(const QString& keyFields, const Variant& keyValue, TLocateOptions options = {});
    bool Locate(const QString& keyFields, const TVariantList& keyValues, TLocateOptions options = {});
    Variant Lookup(const QString& keyFields, const TVariantList& keyValues, const QString& resultField);

    // --- editing ---------------------------------------------------------------------------
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Append, set the fields in order (Unassigned leaves a field alone), Post.
    void AppendRecord(const TVariantList& values);
    // Removes every record, the change log included.
    void EmptyDataSet();
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    bool Modified() const;  // the edit buffer was changed

    // Fast loading for drivers: no states, no change log, no notifications per row. Values are
    // converted as SetValue would. Between BeginBulkLoad and EndBulkLoad only AppendRow is allowed.
    void BeginBulkLoad(int expectedRows = 0);
    void AppendRow(const Variant* values, int count);
    void AppendRow(const TVariantList& values) { AppendRow(values.constData(), static_cast<int>(values.size())); }
    void EndBulkLoad();

    // --- change log ------------------------------------------------------------------------
    bool LogChanges() const;
    void SetLogChanges(bool value);
    int ChangeCount() const;
    void MergeChangeLog();
    void CancelUpdates();
    TUpdateStatus UpdateStatus() const;

    // --- filter and index ------------------------------------------------------------------
    // Expression language: =, <>, <, >, <=, >=, LIKE with % and _, AND, OR, NOT, IS [NOT] NULL,
    // parentheses, 'quoted texts', numbers, field names (bare or in [brackets]). Texts compare
    // exactly unless FilterOptions says otherwise. An invalid expression raises EDatabaseError
    // when the filter is applied.
    QString Filter() const;
    void SetFilter(const QString& filter);
    bool Filtered() const;
    void SetFiltered(bool filtered);
    bool FilterCaseInsensitive() const;
    void SetFilterCaseInsensitive(bool value);
    // A ";" list of field names; records are kept in that order (ascending, stable). Empty: the
    // order of arrival.
    QString IndexFieldNames() const;
    void SetIndexFieldNames(const QString& names);

    // --- controls --------------------------------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

    // --- packets ---------------------------------------------------------------------------
    // The whole data set (definitions and rows) as an XML packet (UTF-8 bytes); empty when closed.
    QByteArray Data() const;
    // Loads a packet (XML, or the binary format as a reader) and opens the data set.
    void SetData(const QByteArray& packet);
    void SaveToStream(QIODevice* stream, TDataPacketFormat format = dfXMLUTF8) const;
    void LoadFromStream(QIODevice* stream);
    void SaveToFile(const QString& fileName, TDataPacketFormat format = dfXMLUTF8) const;
    void LoadFromFile(const QString& fileName);
    // Loads an XML packet held as text, without a trip through any 8-bit code page.
    void LoadFromXmlText(const QString& text);
    // Copies structure and all rows of another data set and opens, without writing a packet: the
    // data set ends as loading the source's packet would leave it (field definitions as the packet
    // carries them, every row unmodified, persistent fields matched by name).
    void CopyDataSet(const TClientDataSet& source);
    // The same, taking the source's rows over instead of copying them (for a query's result on its
    // way to a window); the source is left closed. A nested source is copied and left as it is.
    void MoveDataSet(TClientDataSet& source);
    // Dataset-level packet parameters (LCID, DEFAULT_ORDER, ...) kept for the round trip.
    TExtraAttributes& PacketParams();

    // --- low level, for adapters (grid models) and engines --------------------------------
    // Value of field `fieldIndex` in visible record `row` (0-based), without moving the cursor.
    Variant RecordValue(int row, int fieldIndex) const;
    bool RecordIsNull(int row, int fieldIndex) const;

    // Field access used by TField.
    Variant GetFieldValue(int fieldIndex) const;
    void SetFieldValue(int fieldIndex, const Variant& value);
    Variant GetOldFieldValue(int fieldIndex) const;

signals:
    // After the current record changed (also after open, post, delete).
    void AfterScroll(TClientDataSet* dataSet);
    void AfterOpen(TClientDataSet* dataSet);
    void BeforeClose(TClientDataSet* dataSet);
    void AfterPost(TClientDataSet* dataSet);
    void AfterDelete(TClientDataSet* dataSet);
    void StateChanged(TClientDataSet* dataSet);
    // Model notifications (not emitted while controls are disabled; DataReset follows
    // EnableControls when anything changed meanwhile). Rows are 0-based visible positions.
    void RecordChanged(int row);
    void RowsInserted(int first, int count);
    void RowsRemoved(int first, int count);
    void DataReset();

public:
    // Called for each new record after Append/Insert, before the caller sets values.
    std::function<void(TClientDataSet*)> OnNewRecord;
    // Called before a record is posted; may throw to refuse it.
    std::function<void(TClientDataSet*)> BeforePost;

private:
    friend class TField;
    friend class TDataSetField;
    friend struct TClientDataSetPrivate;
    std::unique_ptr<TClientDataSetPrivate> d;
};

// Raises EDatabaseError with "<name>: " in front of the message when the data set has a name.
[[noreturn]] void DatabaseError(const QString& message, const TClientDataSet* dataSet = nullptr);
