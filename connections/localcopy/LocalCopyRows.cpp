/*
 * Turns rows read from a source into blocks ready to write, and runs the pipeline that carries
 * them. The reader's thread executes the select through TSink, which loads streamed rows into data
 * sets of up to kBlockRows rows or kBlockBytes value bytes and pushes each into FBlocks. The
 * converting thread runs FConvertRows on each data set into a TRowBlock queued in FReady, and the
 * caller takes those by Next. Both queues, the end flags and the errors are shared under FLock,
 * with FChanged waking every waiter on each change. The caller calls Next until nullptr, then
 * Finish; Stop, also run by the destructor, ends both threads.
 */
#include "connections/localcopy/LocalCopyRows.h"

#include "common/util/Util.h"
#include "connections/localcopy/LocalCopy.h"
#include "platform/core/AnsiCodePage.h"

#include <charconv>

void TRowBlock::AddInteger(qint64 value)
{
    TCell& c = Cells.emplace_back();
    c.Kind = TCell::kInteger;
    c.Int = value;
}

void TRowBlock::AddFloat(double value)
{
    TCell& c = Cells.emplace_back();
    c.Kind = TCell::kFloat;
    c.Float = value;
}

void TRowBlock::AddBytes(TCell::TKind kind, const char* data, qsizetype length)
{
    TCell& c = Cells.emplace_back();
    c.Kind = kind;
    // An offset rather than a pointer, since later appends may move Bytes to a larger buffer.
    c.Offset = Bytes.size();
    c.Length = length;
    Bytes.append(data, length);
}

void TRowBlock::Insert(TSQLiteStatement& statement, int ARow, int AFieldCount) const
{
    // Cells hold the rows one after another, so row 2 of a five-field block starts at cell 10;
    // parameters are numbered from 1 as SQLite binds them.
    const TCell* cell = Cells.data() + size_t(ARow) * size_t(AFieldCount);
    for (int i = 1; i <= AFieldCount; ++i, ++cell) {
        switch (cell->Kind) {
        case TCell::kNull: statement.BindNull(i); break;
        case TCell::kInteger: statement.BindInt64(i, cell->Int); break;
        case TCell::kFloat: statement.BindDouble(i, cell->Float); break;
        case TCell::kText: statement.BindTextInPlace(i, Bytes.constData() + cell->Offset, cell->Length); break;
        case TCell::kBlob: statement.BindBlobInPlace(i, Bytes.constData() + cell->Offset, cell->Length); break;
        }
    }
    statement.Run();
}

QByteArrayView TRowBlock::Row(int ARow) const
{
    // RowEnds holds each row's end, so a row starts where the one before ended: with RowEnds {12,
    // 30}, row 1 is bytes 12 to 30, 18 bytes long.
    const qsizetype start = ARow == 0 ? 0 : RowEnds[size_t(ARow - 1)];
    return QByteArrayView(Bytes.constData() + start, RowEnds[size_t(ARow)] - start);
}

namespace {

void KeepTypes(TRowBlock& block, const TClientDataSet& ds)
{
    // Cleared first so the types are those of the data set being converted, one entry per field.
    block.Types.clear();
    for (int i = 0; i < ds.FieldCount(); ++i)
        block.Types.push_back(ds.Fields(i)->DataType());
}

} // namespace

void AddSQLiteRows(TRowBlock& block, const TClientDataSet& ds, const std::vector<TFieldType>& ADeclared)
{
    KeepTypes(block, ds);
    const int n = ds.FieldCount();
    const int count = ds.RecordCount();
    // The field pointers are looked up once, not once per row and column.
    std::vector<const TField*> fields(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        fields[size_t(i)] = ds.Fields(i);
    block.Cells.reserve(block.Cells.size() + size_t(count) * size_t(n));
    for (int row = 0; row < count; ++row) {
        for (int i = 0; i < n; ++i) {
            // Read in place, without moving the cursor.
            const Variant v = ds.RecordValue(row, i);
            if (v.IsNullOrEmpty()) {
                block.AddNull();
                continue;
            }
            const TField& f = *fields[size_t(i)];
            const TFieldType type = f.DataType();
            switch (type) {
            case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord: case ftShortint:
            case ftByte:
                block.AddInteger(v.ToInt64());
                break;
            case ftBoolean: block.AddInteger(v.ToBool() ? 1 : 0); break;
            case ftFloat: case ftCurrency: case ftExtended: case ftSingle:
                // The double itself: every bit of it.
                block.AddFloat(v.ToDouble());
                break;
            case ftBCD: case ftFMTBcd: {
                // The exact decimal's own text read as a double: the number its literal gives.
                const QByteArray text = v.IsBcd() ? v.RawString().toLatin1() : v.ToBcd().ToString().toLatin1();
                double number = 0;
                std::from_chars(text.constData(), text.constData() + text.size(), number);
                block.AddFloat(number);
                break;
            }
            case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
                block.AddBytes(TRowBlock::TCell::kText, DbDateText(v.ToDateTime(), type));
                break;
            case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftStream:
                if (v.IsBytes())
                    block.AddBytes(TRowBlock::TCell::kBlob, v.RawBytes());
                else
                    block.AddBytes(TRowBlock::TCell::kBlob, v.ToBytes());
                break;
            default:
                // A field of no handled type gets its error from GetValueFromField, which names
                // the field.
                if (!IsLocalCopyTextField(type))
                    TLocalDBBuilder::GetValueFromField(f, ldSQLite);  // raises the field's error
                // A time or date-time read as the server wrote it keeps its fraction.
                if (size_t(i) < ADeclared.size() && IsLocalCopyTemporal(ADeclared[size_t(i)]))
                    block.AddBytes(TRowBlock::TCell::kText, TemporalText(v.ToString()).toUtf8());
                else
                    block.AddBytes(TRowBlock::TCell::kText, v.ToString().toUtf8());
                break;
            }
        }
    }
    // Adds to the block's count, so rows already in the block are kept.
    block.Rows += count;
}

void AddScriptRows(TRowBlock& block, const TClientDataSet& ds, TDriverOption driver, const std::vector<TColumnPlan>& APlans)
{
    KeepTypes(block, ds);
    const int n = ds.FieldCount();
    // The statistics start empty for each block, one per column, and AppendValue raises them row
    // by row.
    block.Stats.assign(size_t(n), TColumnStats());
    // Each row's own cursor position: the block's data set is this thread's alone.
    TClientDataSet& rows = const_cast<TClientDataSet&>(ds);
    QString values;
    // Maps the dialect option to the engine number GetValueFromField takes; any other option
    // counts as SQLite.
    const int ldDriver = driver == drMSSQL ? ldMSSQL : driver == drMySQL ? ldMySQL : ldSQLite;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        values.clear();
        for (int i = 0; i < n; ++i) {
            const TField& field = *rows.Fields(i);
            const TColumnPlan* plan = size_t(i) < APlans.size() ? &APlans[size_t(i)] : nullptr;
            try {
                AppendValue(values, field, driver, plan, &block.Stats[size_t(i)]);
            } catch (const Exception&) {
                // Raises the same failure again with the field's name, type and size; the plain
                // rethrow is reached only when that call returns.
                TLocalDBBuilder::GetValueFromField(field, ldDriver);  // raises the field's error
                throw;
            }
        }
        // Drops the "," that AppendValue writes after each value, the last one included.
        values.chop(1);
        block.Bytes += driver == drMySQL ? values.toUtf8() : AnsiEncode(values);
        block.RowEnds.push_back(block.Bytes.size());
        ++block.Rows;
    }
}

// Rows per block handed from the reader to the writer, and the blocks that may wait: the copy
// holds a few blocks at a time, not the table.
constexpr int kBlockRows = 1000;
// 8 MiB of value bytes: with 10 KiB of text a row, a block is handed over after 820 rows, not
// 1000.
constexpr qsizetype kBlockBytes = 8 << 20;
// The bound of each queue, the read blocks and the converted ones.
constexpr size_t kQueuedBlocks = 8;

TRowReader::TRowReader(TDbDriver& ASource, const QString& ASelect, const TDAMapRules& ARules, TRowConverter AConvert)
    : FSource(ASource), FSelect(ASelect), FRules(ARules), FConvertRows(std::move(AConvert)), FConverter([this] { Convert(); })
{
}

TRowReader::~TRowReader()
{
    Stop();
}

// Receives the streamed rows on the reader's thread, a block's rows at a time into a data set of
// their own.
class TRowReader::TSink : public TDbRowSink {
public:
    explicit TSink(TRowReader& AReader) : FReader(AReader) {}

    void BeginResult(const TDbColumns& columns) override
    {
        // Kept so that each later block's loader starts from the same columns.
        FColumns = columns;
        FHadResult = true;
        StartBlock();
    }
    void AddRow(const TDbCell* cells, int count) override
    {
        FLoader->AddRow(cells, count);
        for (int i = 0; i < count; ++i)
            FBytes += cells[i].Length;
        if (++FRows >= kBlockRows || FBytes >= kBlockBytes)
            HandOver(false);
    }
    // The last block goes even when it holds no rows, after a block that ended exactly at a limit.
    void EndResult() override { HandOver(true); }
    bool HadResult() const { return FHadResult; }

private:
    void StartBlock()
    {
        // The loader goes before its data set is replaced, as it was built on that data set.
        FLoader.reset();
        FData = std::make_unique<TClientDataSet>();
        FLoader = std::make_unique<TDbDataSetLoader>(*FData);
        FLoader->SetMapRules(&FReader.FRules);
        FLoader->BeginResult(FColumns);
        FTypes.clear();
        for (int i = 0; i < FData->FieldCount(); ++i)
            FTypes.push_back(FData->Fields(i)->DataType());
        FRows = 0;
        FBytes = 0;
    }
    void HandOver(bool ALast)
    {
        FLoader->EndResult();
        bool retyped = false;
        for (int i = 0; i < FData->FieldCount(); ++i)
            retyped = retyped || FData->Fields(i)->DataType() != FTypes[size_t(i)];
        // A result read in one block holds what a whole read would.
        if (retyped && (FHandedOver || !ALast)) {
            for (int i = 0; i < FData->FieldCount(); ++i)
                if (FData->Fields(i)->DataType() != FTypes[size_t(i)])
                    FReader.FRetypedColumns.AddFieldNameRule(FColumns[i].Name, FData->Fields(i)->DataType());
            throw TRetyped();
        }
        // The rows go as they were read: the writer turns them into bound values, which keeps
        // the two threads about equally busy.
        FLoader.reset();
        // Waits while the queue is full and throws TStopped once the writer has stopped.
        FReader.Push(std::move(FData));
        FHandedOver = true;
        if (!ALast)
            StartBlock();
    }

    TRowReader& FReader;
    TDbColumns FColumns;
    bool FHadResult = false;
    bool FHandedOver = false;
    std::unique_ptr<TClientDataSet> FData;
    std::unique_ptr<TDbDataSetLoader> FLoader;
    std::vector<TFieldType> FTypes;
    int FRows = 0;
    qsizetype FBytes = 0;
};

void TRowReader::DoExecute()
{
    std::exception_ptr error;
    bool retyped = false;
    try {
        TSink sink(*this);
        FSource.Execute(FSelect, {}, &sink);
        // A statement that gave no result set at all is a failure, named by its first 200
        // characters.
        if (!sink.HadResult())
            throw EDatabaseError(QStringLiteral("The statement returned no rows: %1").arg(FSelect.left(200)));
    } catch (const TStopped&) {
    } catch (const TRetyped&) {
        retyped = true;
    } catch (...) {
        error = std::current_exception();
    }
    // The outcome is published under the lock so Convert and Next see the end together with its
    // cause.
    const std::lock_guard lock(FLock);
    FEnded = true;
    FRetyped = retyped;
    FError = error;
    FChanged.notify_all();
}

void TRowReader::Push(std::unique_ptr<TClientDataSet> ABlock)
{
    std::unique_lock lock(FLock);
    // Waits for room so the read never gets more than kQueuedBlocks blocks ahead.
    FChanged.wait(lock, [this] { return FStopped || FBlocks.size() < kQueuedBlocks; });
    if (FStopped)
        throw TStopped();
    FBlocks.push_back(std::move(ABlock));
    FChanged.notify_all();
}

void TRowReader::Convert()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStopped || !FBlocks.empty() || FEnded; });
        // A failed read hands over nothing more: its error is what the caller gets.
        if (FStopped || FError || FRetyped || FBlocks.empty())
            break;
        const std::unique_ptr<TClientDataSet> rows = std::move(FBlocks.front());
        FBlocks.pop_front();
        FChanged.notify_all();
        // Unlocked while converting, so the reader can push and the caller can take blocks
        // meanwhile.
        lock.unlock();
        auto block = std::make_unique<TRowBlock>();
        std::exception_ptr error;
        try {
            FConvertRows(*rows, *block);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error) {
            // The read stops too: nothing after a row that cannot be written.
            FConvertError = error;
            // Setting FStopped makes the reader's next Push throw TStopped, which ends the read.
            FStopped = true;
            break;
        }
        FChanged.wait(lock, [this] { return FStopped || FReady.size() < kQueuedBlocks; });
        if (FStopped)
            break;
        FReady.push_back(std::move(block));
        FChanged.notify_all();
    }
    FConverted = true;
    FChanged.notify_all();
}

std::unique_ptr<TRowBlock> TRowReader::Next()
{
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return !FReady.empty() || FConverted; });
    // After any failure, ready blocks are not given out: the caller writes nothing more and gets
    // the error from Finish.
    if (FReady.empty() || FError || FRetyped || FConvertError)
        return nullptr;
    std::unique_ptr<TRowBlock> block = std::move(FReady.front());
    FReady.pop_front();
    FChanged.notify_all();
    return block;
}

bool TRowReader::Finish()
{
    wait();
    if (FConverter.joinable())
        FConverter.join();
    // The conversion's error comes first, as it is what stopped the read.
    if (FConvertError)
        std::rethrow_exception(FConvertError);
    if (FError)
        std::rethrow_exception(FError);
    return FRetyped;
}

void TRowReader::Stop()
{
    {
        const std::lock_guard lock(FLock);
        FStopped = true;
        // Dropping the queued blocks frees them at once; the lock is released before waiting,
        // since both threads need it to see FStopped.
        FBlocks.clear();
        FReady.clear();
        FChanged.notify_all();
    }
    wait();
    if (FConverter.joinable())
        FConverter.join();
}

