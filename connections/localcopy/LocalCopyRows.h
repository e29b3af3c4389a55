#pragma once
// The local copy's row pipeline: a table's rows read on a thread of their own, converted on a
// second one and handed in blocks to the builder's thread, which writes them meanwhile. The copy
// holds a few blocks at a time, never the table. Private to connections/localcopy.
#include "common/threads/ThreadBase.h"
#include "connections/localcopy/LocalCopyValues.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/DataSetLoader.h"
#include "platform/db/DbDriver.h"
#include "platform/db/SQLiteDriver.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Rows of a table ready to be written, a block at a time. For SQLite each value is converted as
// SQLite would store the value's literal (integers and Booleans as integers, numbers as doubles,
// dates and times as their texts, texts as UTF-8, bytes as a BLOB), texts and bytes in one buffer
// of the block; for a script each row is its values' literals, encoded for the script's file.
struct TRowBlock {
    struct TCell {
        enum TKind : quint8 { kNull, kInteger, kFloat, kText, kBlob };
        TKind Kind = kNull;
        union {
            qint64 Int;
            double Float;
            qsizetype Offset;
        };
        qsizetype Length = 0;
    };
    int Rows = 0;
    std::vector<TCell> Cells;  // row by row (SQLite)
    QByteArray Bytes;
    std::vector<qsizetype> RowEnds;    // end of each row's literals in Bytes (scripts)
    std::vector<TColumnStats> Stats;   // per column (scripts)
    std::vector<TFieldType> Types;     // the block's field types as read

    void AddNull() { Cells.emplace_back(); }
    void AddInteger(qint64 value);
    void AddFloat(double value);
    void AddBytes(TCell::TKind kind, const char* data, qsizetype length);
    void AddBytes(TCell::TKind kind, const QByteArray& bytes) { AddBytes(kind, bytes.constData(), bytes.size()); }

    // Binds the row's values and runs the statement.
    void Insert(TSQLiteStatement& statement, int ARow, int AFieldCount) const;
    // The literals of row ARow (scripts).
    QByteArrayView Row(int ARow) const;
};

// Turns the rows of a block as read into the block to write. Runs on the converting thread.
using TRowConverter = std::function<void(const TClientDataSet& rows, TRowBlock& block)>;

// The SQLite form of rows; ADeclared: the columns' types in the source's structure (a time or
// date-time read as the server's text is stored as that text).
void AddSQLiteRows(TRowBlock& block, const TClientDataSet& rows, const std::vector<TFieldType>& ADeclared);
// The script form of rows: each row's literals joined by ",", in UTF-8 (MySQL) or the ANSI code
// page (SQL Server), with what they tell of their columns.
void AddScriptRows(TRowBlock& block, const TClientDataSet& rows, TDriverOption driver,
                   const std::vector<TColumnPlan>& APlans);

// Reads a table's rows on a thread of its own while the caller writes them: the source's session
// streams the result, blocks of rows convert as the caller's data set would hold them and wait in
// a bounded queue; a second thread converts them, and they wait in a second bounded queue for
// Next. Reading, converting and writing take about as long each: three threads at once. The
// source's session is the reader's from start to Finish (or to the reader's end): the caller must
// not use it meanwhile.
class TRowReader : public TThreadBase {
public:
    TRowReader(TDbDriver& ASource, const QString& ASelect, const TDAMapRules& ARules, TRowConverter AConvert);
    // Stops the read and waits for it: a failure of the writer must not leave the threads running.
    ~TRowReader() override;

    // The next block, converted; nullptr once the rows or the read have ended.
    std::unique_ptr<TRowBlock> Next();
    // After Next has given nullptr: waits for the thread and raises what the read raised. True when
    // the read stopped since a column's values did not all fit its type (the loader then turns the
    // column into text or small integers for every row, which a block already written cannot
    // follow): the caller reads the table again with Retyped() among its rules.
    bool Finish();
    // The columns whose type changed, as field-name rules of their new types.
    const TDAMapRules& Retyped() const { return FRetypedColumns; }
    void Stop();

protected:
    void DoExecute() override;

private:
    class TSink;
    struct TStopped {};
    struct TRetyped {};

    // On the reader's thread; throws TStopped once the writer has stopped.
    void Push(std::unique_ptr<TClientDataSet> ABlock);
    // The converting thread.
    void Convert();

    TDbDriver& FSource;
    const QString FSelect;
    const TDAMapRules& FRules;
    const TRowConverter FConvertRows;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::unique_ptr<TClientDataSet>> FBlocks;
    std::deque<std::unique_ptr<TRowBlock>> FReady;
    bool FEnded = false;      // the read has ended
    bool FConverted = false;  // the converter has ended
    bool FStopped = false;
    bool FRetyped = false;
    TDAMapRules FRetypedColumns;
    std::exception_ptr FError;
    std::exception_ptr FConvertError;
    std::thread FConverter;
};
