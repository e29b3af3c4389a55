#pragma once
// The process-wide cache of table columns that the record builders work from: per connection
// name a schema, per schema the tables asked for so far, per table its columns in database order
// with the primary-key flag, the default and the extra text ("auto_increment").
//
// A table is read from the database the first time it is asked for. A table that does not exist
// yet is not kept, so it is read again once it has been created; and a statement run through the
// data layer that changes table structure drops that connection's tables (DBSchemaStatementRun),
// so columns added in the same run are seen.
//
// Every list has its own re-entrant monitor. Cached objects are shared pointers: a caller keeps
// the table it fetched even when the cache drops it meanwhile.
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <memory>

class TConnection;

class TDBColumn {
public:
    const QString& Name() const { return FName; }
    void SetName(const QString& Value) { FName = Value; }
    bool IsPrimaryKey() const { return FIsPrimaryKey; }
    void SetIsPrimaryKey(bool Value) { FIsPrimaryKey = Value; }
    // The default as the database reports it, trimmed; "" for none.
    const QString& Default() const { return FDefault; }
    void SetDefault(const QString& Value) { FDefault = Value; }
    // "auto_increment" for an auto-increment column; "" on SQLite.
    const QString& Extra() const { return FExtra; }
    void SetExtra(const QString& Value) { FExtra = Value; }
    bool IsAutoIncrement() const { return FExtra == QLatin1String("auto_increment"); }

private:
    QString FName;
    bool FIsPrimaryKey = false;
    QString FDefault;
    QString FExtra;
};

// A list of named objects with a monitor; names compare with ASCII letters in either case.
template <class T>
class TDBNamedList {
public:
    TDBNamedList() = default;
    TDBNamedList(const TDBNamedList&) = delete;
    TDBNamedList& operator=(const TDBNamedList&) = delete;

    qsizetype Count() const { return FItems.size(); }
    const std::shared_ptr<T>& operator[](qsizetype index) const { return FItems.at(index); }
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }
    void Add(const std::shared_ptr<T>& Value) { FItems.append(Value); }
    void Clear() { FItems.clear(); }

    // The first item of that name; null when none.
    std::shared_ptr<T> GetItem(const QString& name) const
    {
        const QString key = UpperAscii(name);
        for (const std::shared_ptr<T>& item : FItems)
            if (UpperAscii(item->Name()) == key)
                return item;
        return nullptr;
    }
    // Replaces the first item of that name, or appends Value.
    void SetItem(const QString& name, const std::shared_ptr<T>& Value)
    {
        const QString key = UpperAscii(name);
        for (std::shared_ptr<T>& item : FItems) {
            if (UpperAscii(item->Name()) == key) {
                item = Value;
                return;
            }
        }
        FItems.append(Value);
    }

    // The list's monitor (re-entrant, waits without a time limit).
    void Lock() { FMonitor.lock(); }
    void UnLock() { FMonitor.unlock(); }
    QRecursiveMutex& Monitor() { return FMonitor; }

    static QString UpperAscii(const QString& text)
    {
        QString r = text;
        for (QChar& c : r)
            if (c >= u'a' && c <= u'z')
                c = QChar(c.unicode() - (u'a' - u'A'));
        return r;
    }

private:
    QList<std::shared_ptr<T>> FItems;
    QRecursiveMutex FMonitor;
};

using TDBColumns = TDBNamedList<TDBColumn>;

class TDBTable {
public:
    TDBTable() = default;
    explicit TDBTable(const QString& name) : FName(name) {}
    const QString& Name() const { return FName; }
    void SetName(const QString& Value) { FName = Value; }
    TDBColumns& Columns() { return FColumns; }
    const TDBColumns& Columns() const { return FColumns; }

private:
    QString FName;
    TDBColumns FColumns;
};

class TDBTables : public TDBNamedList<TDBTable> {
public:
    // The cached table of that name, read through a fresh engine connection object of cnn's
    // definition when not cached yet. A table the database does not have comes back without
    // columns and is not cached. Errors of the engine or the database reach the caller and
    // cache nothing. Takes no lock: callers that may race hold Lock() around it.
    std::shared_ptr<TDBTable> GetSafeTable(const QString& name, TConnection& cnn);
};

class TDBSchema {
public:
    TDBSchema() = default;
    explicit TDBSchema(const QString& name) : FName(name) {}
    // A connection name.
    const QString& Name() const { return FName; }
    void SetName(const QString& Value) { FName = Value; }
    TDBTables& Tables() { return FTables; }

private:
    QString FName;
    TDBTables FTables;
};

class TDBSchemas : public TDBNamedList<TDBSchema> {
public:
    // The schema of that connection name (any case), created and appended when missing; holds
    // the list's monitor meanwhile, so two threads get the same schema.
    std::shared_ptr<TDBSchema> GetItem(const QString& name);
    // Forgets the tables of that connection name (nothing when it has no schema yet).
    void DropTables(const QString& name);
};

// The process-wide cache; made on first use.
TDBSchemas& GlobalDBSchemas();
// Start-up of the data-access module: SQL tracing off, the cache made. Shut-down empties it.
void InitializeDBSchemas();
void FinalizeDBSchemas();

// True for a statement (or script) that creates, alters, renames or drops tables.
bool IsTableStructureStatement(const QString& statement);
// Called by the data layer after it ran a statement or script on a connection of that name:
// a change of table structure drops the connection's cached tables.
void DBSchemaStatementRun(const QString& connectionName, const QString& statement);
