#include "connections/localcopy/LocalCopy.h"

#include "common/datasets/DataSets.h"
#include "common/threads/ThreadBase.h"
#include "common/util/Util.h"
#include "connections/ddl/DDL.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/SQLiteEngine.h"
#include "connections/tabledefs/TableDefs.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/DataSetLoader.h"
#include "platform/db/DbDriver.h"
#include "platform/db/SQLiteDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <filesystem>
#include <zip.h>

namespace {

const QStringList kTables = {
    "Address", "AirportAirlineCode", "AirportCityCode", "AirportFrequentFlyerCode", "AirportFlightInfo",
    "AirportFlightNumber", "Beneficiary", "CategoryBranch", "CategoryBranchCFDiItem", "CFDiConcept",
    "CFDiCurrency", "CFDiDelivery", "CFDiDocument", "CFDiFile", "CFDiItem", "CFDiKey", "CFDiLog",
    "CFDiOnAccountPayment", "CFDiPAC", "CFDiQueue", "CFDiRelation", "CFDiTax", "CFDiTaxRegime", "CFDiTenderType",
    "CFDiUnit", "City", "ConfigurationGlobalOption", "ConfigurationStoreOption", "ConfigurationUserOption",
    "ConfigurationOptionDefinition", "ConfigurationWorkstationOption", "Country", "County", "CreditCardPrefix",
    "CredomaticCRILog", "Currency", "CurrencyCFDiCurrency", "Customer", "CustomerCategoryBranch",
    "CustomerPicture", "CustomerStatus", "DailyCloseOut", "DeliveryMan", "DocumentConcept",
    "DocumentConceptCFDiConcept", "DocumentDetailLog", "DocumentStatus", "DocumentType", "Drugstore_Doctor",
    "Drugstore_Prescription", "Drugstore_PrescriptionDetail", "Employee", "EventLog", "FixedCategory",
    "FixedCategoryIndex", "Folio", "InventoryDocument", "InventoryDocumentDetail", "InventoryDocumentOrder",
    "InventoryDocumentOrderDetail", "InventoryOnHand", "InventoryOnHandDetail", "InventoryOnHandUnitDetail",
    "InventoryOnHandUnitDetailCompare", "Item", "ItemBarcode", "ItemCFDiItem", "ItemCombination", "ItemKit",
    "ItemKitDetail", "ItemOption", "ItemPicture", "ItemStatus", "ItemType", "ItemUnitConversion", "Label",
    "LayawayDocument", "LayawayDocumentDetail", "LayawayInventoryDocument", "LDILog", "LDIProduct",
    "LDITransactionType", "Manufacturer", "MedianetLog", "Menu", "MITLog", "MobileSession", "Neighborhood",
    "Offer", "OfferApplicationType", "OfferCoupon", "OfferCustomer", "OfferItem", "OfferItemCategoryBranch",
    "OfferItemFixedCategory", "OfferItemStoreQuantity", "OfferStore", "OfferVolume", "OperationOnHold",
    "OperationOnHoldDetail", "Option", "OptionDetail", "OptionList", "OptionListDetail", "OnAccountCharge",
    "OnAccountPayment", "PaperlessDocument", "PaperlessLog", "ParcelService", "PaymentReference", "Period",
    "PermissionDefinition", "Person", "PhysicalInventory", "PhysicalInventoryUpload",
    "PhysicalInventoryUploadDetail", "PurchaseDocument", "PurchaseDocumentDetail", "PrepaidBarcode",
    "PrepaidFolio", "PrepaidService", "PrepaidServiceDetail", "PrepaidTransaction", "Presentation", "PriceList",
    "PriceListDetail", "PuntosNetLog", "Register", "RegisterActivity", "RegisterActivityDenomination",
    "RegisterCloseOut", "RegisterCloseOutDetail", "RegisterCloseOutDetailDenomination", "Report", "Reason",
    "RinkTime", "RinkTimePause", "RolePermission", "S2CreditLog", "SaleDispatch", "SaleDispatchDetail",
    "SaleDocument", "SaleDocumentDetail", "SaleDocumentDetailExtendedWarranty", "SaleDocumentDetailOffer",
    "SaleDocumentPayment", "SIPLog", "SIPTenderType", "SlideShow", "SlideShowDetail", "State", "Store",
    "StoreAffiliate", "StoreCredit", "StoreCreditPayment", "StoreCreditUsed", "StoreCurrency", "StoreGroupDetail",
    "StoreItem", "Vorn", "TaskByUser", "TaskByUserDetail", "TaskByUserDetailResponse", "TaxCodeAllowDuplicate",
    "TaxCodeType", "TaxRegime", "TaxRegimeCFDiTaxRegime", "TenderType", "TenderTypeCFDiTenderType",
    "TenderTypeDenomination", "TenderTypeGroup", "TimeClock", "TimeClockCloseOut", "Unit", "UnitCFDiUnit",
    "UnitConversion", "User", "UserRole", "Vendor", "VirtualWallet", "VirtualWalletPaymentDiscount", "Warehouse",
    "Withdrawal", "WorkstationTenderType", "ZipCode"
};

const QString kCrLf = QStringLiteral("\r\n");

TDriverOption TargetDriver(int ADriver)
{
    switch (ADriver) {
    case ldSQLite: return drSQLite;
    case ldMSSQL: return drMSSQL;
    case ldMySQL: return drMySQL;
    default: throw Exception(QStringLiteral("Driver not supported yet"));
    }
}

// A date or date-time text of a real day (not the server's zero date).
bool IsServerDate(const QString& AText)
{
    const QByteArray text = AText.toLatin1();
    TDateTime value;
    return !text.startsWith("0000-00-00") && ParseDbDateTime(text.constData(), text.size(), value);
}

// An identifier between the engine's quotes, the closing quote doubled inside.
QString QuotedName(QString AName, QChar AOpen, QChar AClose)
{
    AName.replace(AClose, QString(2, AClose));
    return AOpen + AName + AClose;
}

bool IsPlainIdentifier(const QString& AName)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(AName).hasMatch();
}

bool IsTextField(TFieldType t)
{
    switch (t) {
    case ftString: case ftMemo: case ftFmtMemo: case ftFixedChar: case ftWideString: case ftFixedWideChar:
    case ftWideMemo: case ftGuid:
        return true;
    default:
        return false;
    }
}

void AppendPadded(char*& out, int value, int width)
{
    // The digits, then zeros in front up to the width, as the platform's date formats pad.
    char digits[16];
    char* end = digits + sizeof digits;
    char* p = end;
    long long v = value < 0 ? -static_cast<long long>(value) : value;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        *--p = '-';
    for (long i = end - p; i < width; ++i)
        *out++ = '0';
    std::memcpy(out, p, size_t(end - p));
    out += end - p;
}

// "yyyy-mm-dd", "hh:nn:ss" or "yyyy-mm-dd hh:nn:ss" of a value, the texts TUtil::StrDbDate,
// StrDbTime and StrDbDateTime give, without going through the general format engine (rows of
// date columns are many).
QByteArray DbDateText(TDateTime value, TFieldType type)
{
    int year, month, day, hour, minute, sec, msec;
    DecodeDateTime(value, year, month, day, hour, minute, sec, msec);
    char buffer[64];
    char* p = buffer;
    if (type != ftTime) {
        AppendPadded(p, year, 4);
        *p++ = '-';
        AppendPadded(p, month, 2);
        *p++ = '-';
        AppendPadded(p, day, 2);
    }
    if (type != ftDate) {
        if (type != ftTime)
            *p++ = ' ';
        AppendPadded(p, hour, 2);
        *p++ = ':';
        AppendPadded(p, minute, 2);
        *p++ = ':';
        AppendPadded(p, sec, 2);
    }
    return QByteArray(buffer, p - buffer);
}

// Six decimals, as the copies always had them; from 1e15 on a double holds no decimals and six of
// them would make a literal of up to 316 digits, which SQL Server refuses beyond 38: there the
// shortest text that reads back as the same double ("1e+300").
bool IsHugeFloat(long double value)
{
    return std::isfinite(double(value)) && std::fabs(double(value)) >= 1e15;
}

QString FloatLiteral(long double value)
{
    if (!IsHugeFloat(value))
        return TUtil::StrDBNumeric(value, 6);
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, double(value));
    return QString::fromLatin1(buffer, r.ptr - buffer);
}

// A text as a T-SQL expression: control characters (CR, LF, NUL, ...) go outside the quotes as
// CHAR(n) joined with "+", so that no line of the script starts inside a literal (a "GO" there
// would end the batch in tools that split on it, a backslash before a break would drop it).
void AppendMSSQLText(QString& out, const QString& text)
{
    bool control = false;
    for (const QChar c : text)
        control = control || c.unicode() < 0x20 || c.unicode() == 0x7F;
    if (!control) {
        out += u'\'';
        for (const QChar c : text) {
            out += c;
            if (c == u'\'')
                out += u'\'';
        }
        out += u'\'';
        return;
    }
    // Joined non-MAX texts are cut at 8000 characters.
    const bool wide = text.size() > 8000;
    bool first = true;
    bool open = false;
    if (wide) {
        out += QLatin1String("CAST('' AS VARCHAR(MAX))");
        first = false;
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            if (open)
                out += u'\'';
            open = false;
            if (!first)
                out += u'+';
            out += QLatin1String("CHAR(") + QString::number(c.unicode()) + u')';
        } else {
            if (!open) {
                if (!first)
                    out += u'+';
                out += u'\'';
                open = true;
            }
            out += c;
            if (c == u'\'')
                out += u'\'';
        }
        first = false;
    }
    if (open)
        out += u'\'';
}

// The literal of a value followed by ",".
void AppendValue(QString& out, const TField& f, TDriverOption driver)
{
    if (f.IsNull()) {
        out += QLatin1String("NULL,");
        return;
    }
    const TFieldType t = f.DataType();
    switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord: case ftShortint:
    case ftByte:
        out += QString::number(f.AsLargeInt());
        break;
    case ftBoolean:
        // True and False are no literals in T-SQL nor in older SQLite.
        out += f.AsBoolean() ? u'1' : u'0';
        break;
    case ftFloat: case ftCurrency: case ftExtended: case ftSingle:
        out += FloatLiteral(f.AsExtended());
        break;
    case ftBCD: case ftFMTBcd: {
        // Every digit: a binary float would round a DECIMAL(20,6) beyond 15 digits.
        const TBcd value = f.AsBCD();
        out += value.ToFixed(qMax(6, value.Scale()));
        break;
    }
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        out += u'\'';
        out += QLatin1String(DbDateText(f.AsDateTime(), t));
        out += u'\'';
        break;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftStream: {
        const QByteArray hex = f.AsBytes().toHex().toUpper();
        if (driver == drMSSQL)
            out += QLatin1String("0x") + QLatin1String(hex);
        else
            out += QLatin1String("X'") + QLatin1String(hex) + u'\'';
        break;
    }
    default:
        if (!IsTextField(t))
            throw Exception(QStringLiteral("Field data type not supported: \"%1\"").arg(FieldTypeName(t)));
        QString text = f.AsString();
        if (driver == drSQLite && text.contains(QChar(0))) {
            // SQLite ends a statement's text at a NUL.
            out += QLatin1String("CAST(X'") + QLatin1String(text.toUtf8().toHex().toUpper()) + QLatin1String("' AS TEXT)");
            break;
        }
        if (driver == drMSSQL) {
            AppendMSSQLText(out, text);
            break;
        }
        text.replace(u'\'', QLatin1String("''"));
        if (driver == drMySQL) {
            // A backslash escapes in MySQL texts: 'C:\temp' would load with a tab. Line breaks go
            // escaped too: the client drops the CR of a CR LF that ends a line of its input.
            text.replace(u'\\', QLatin1String("\\\\"));
            text.replace(QChar(0), QLatin1String("\\0"));
            text.replace(u'\r', QLatin1String("\\r"));
            text.replace(u'\n', QLatin1String("\\n"));
        }
        out += u'\'' + text + u'\'';
        break;
    }
    out += u',';
}

// Rows of a table ready to be bound to the INSERT of its SQLite copy, a block at a time: each value
// converted as SQLite would store the value's literal (integers and Booleans as integers, numbers
// as the double of their six-decimal or exact text, dates and times as their texts, texts as UTF-8,
// bytes as a BLOB), texts and bytes in one buffer of the block.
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
    std::vector<TCell> Cells;  // row by row
    QByteArray Bytes;

    void AddNull() { Cells.emplace_back(); }
    void AddInteger(qint64 value)
    {
        TCell& c = Cells.emplace_back();
        c.Kind = TCell::kInteger;
        c.Int = value;
    }
    void AddFloat(double value)
    {
        TCell& c = Cells.emplace_back();
        c.Kind = TCell::kFloat;
        c.Float = value;
    }
    void AddBytes(TCell::TKind kind, const char* data, qsizetype length)
    {
        TCell& c = Cells.emplace_back();
        c.Kind = kind;
        c.Offset = Bytes.size();
        c.Length = length;
        Bytes.append(data, length);
    }
    void AddBytes(TCell::TKind kind, const QByteArray& bytes) { AddBytes(kind, bytes.constData(), bytes.size()); }

    // The rows [AFrom, ATo) of a data set.
    void AddRows(const TClientDataSet& ds, int AFrom, int ATo);
    // Binds the row's values and runs the statement.
    void Insert(TSQLiteStatement& statement, int ARow, int AFieldCount) const;
};

void TRowBlock::AddRows(const TClientDataSet& ds, int AFrom, int ATo)
{
    const int n = ds.FieldCount();
    std::vector<const TField*> fields(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        fields[size_t(i)] = ds.Fields(i);
    Cells.reserve(Cells.size() + size_t(ATo - AFrom) * size_t(n));
    for (int row = AFrom; row < ATo; ++row) {
        for (int i = 0; i < n; ++i) {
            // Read in place, without moving the cursor.
            const Variant v = ds.RecordValue(row, i);
            if (v.IsNullOrEmpty()) {
                AddNull();
                continue;
            }
            const TField& f = *fields[size_t(i)];
            const TFieldType type = f.DataType();
            switch (type) {
            case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord: case ftShortint:
            case ftByte:
                AddInteger(v.ToInt64());
                break;
            case ftBoolean: AddInteger(v.ToBool() ? 1 : 0); break;
            case ftFloat: case ftCurrency: case ftExtended: case ftSingle:
                AddFloat(IsHugeFloat(v.ToExtended()) ? v.ToDouble() : TUtil::StrDBNumeric(v.ToExtended(), 6).toDouble());
                break;
            case ftBCD: case ftFMTBcd: {
                // The exact decimal's own text read as a double: the number its literal gives.
                const QByteArray text = v.IsBcd() ? v.RawString().toLatin1() : v.ToBcd().ToString().toLatin1();
                double number = 0;
                std::from_chars(text.constData(), text.constData() + text.size(), number);
                AddFloat(number);
                break;
            }
            case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
                AddBytes(TCell::kText, DbDateText(v.ToDateTime(), type));
                break;
            case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftStream:
                if (v.IsBytes())
                    AddBytes(TCell::kBlob, v.RawBytes());
                else
                    AddBytes(TCell::kBlob, v.ToBytes());
                break;
            default:
                if (!IsTextField(type))
                    TLocalDBBuilder::GetValueFromField(f, ldSQLite);  // raises the field's error
                AddBytes(TCell::kText, v.ToString().toUtf8());
                break;
            }
        }
    }
    Rows += ATo - AFrom;
}

void TRowBlock::Insert(TSQLiteStatement& statement, int ARow, int AFieldCount) const
{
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

// Rows per block handed from the reader to the writer, and the blocks that may wait: the copy
// holds a few blocks at a time, not the table.
constexpr int kBlockRows = 1000;
constexpr qsizetype kBlockBytes = 8 << 20;
constexpr size_t kQueuedBlocks = 8;

// Reads a table's rows on a thread of its own while the caller writes them into SQLite: the
// source's session streams the result, blocks of rows convert as the caller's data set would hold
// them and wait in a bounded queue; a second thread turns them into values ready for binding,
// which wait in a second bounded queue for Next. Reading, converting and writing take about as
// long each: three threads at once. The source's session is the reader's from start to Finish
// (or to the reader's end): the caller must not use it meanwhile.
class TRowReader : public TThreadBase {
public:
    TRowReader(TDbDriver& ASource, const QString& ASelect, const TDAMapRules& ARules)
        : FSource(ASource), FSelect(ASelect), FRules(ARules), FConverter([this] { Convert(); })
    {
    }
    // Stops the read and waits for it: a failure of the writer must not leave the threads running.
    ~TRowReader() override { Stop(); }

    // The next block, converted for binding; nullptr once the rows or the read have ended.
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

// Receives the streamed rows on the reader's thread, a block's rows at a time into a data set of
// their own.
class TRowReader::TSink : public TDbRowSink {
public:
    explicit TSink(TRowReader& AReader) : FReader(AReader) {}

    void BeginResult(const TDbColumns& columns) override
    {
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
    void EndResult() override { HandOver(true); }
    bool HadResult() const { return FHadResult; }

private:
    void StartBlock()
    {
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
        if (!sink.HadResult())
            throw EDatabaseError(QStringLiteral("The statement returned no rows: %1").arg(FSelect.left(200)));
    } catch (const TStopped&) {
    } catch (const TRetyped&) {
        retyped = true;
    } catch (...) {
        error = std::current_exception();
    }
    const std::lock_guard lock(FLock);
    FEnded = true;
    FRetyped = retyped;
    FError = error;
    FChanged.notify_all();
}

void TRowReader::Push(std::unique_ptr<TClientDataSet> ABlock)
{
    std::unique_lock lock(FLock);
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
        lock.unlock();
        auto block = std::make_unique<TRowBlock>();
        std::exception_ptr error;
        try {
            block->AddRows(*rows, 0, rows->RecordCount());
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error) {
            // The read stops too: nothing after a row that cannot be written.
            FConvertError = error;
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
        FBlocks.clear();
        FReady.clear();
        FChanged.notify_all();
    }
    wait();
    if (FConverter.joinable())
        FConverter.join();
}

// A script file written through a buffer, in UTF-8 or in the ANSI code page.
class TScriptFile {
public:
    TScriptFile(const QString& AFileName, bool AUtf8) : FFile(AFileName), FUtf8(AUtf8)
    {
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, FFile.errorString()));
    }

    void WriteBytes(const QByteArray& ABytes)
    {
        FBuffer += ABytes;
        if (FBuffer.size() >= (1 << 20))
            Flush();
    }
    void WriteLine(const QString& AText) { WriteBytes((FUtf8 ? AText.toUtf8() : AnsiEncode(AText)) + "\r\n"); }
    void Close()
    {
        Flush();
        FFile.close();
    }

private:
    void Flush()
    {
        if (FBuffer.isEmpty())
            return;
        if (FFile.write(FBuffer) != FBuffer.size())
            throw EFileStreamError(QStringLiteral("Cannot write to \"%1\". %2").arg(FFile.fileName(), FFile.errorString()));
        FBuffer.clear();
    }

    QFile FFile;
    QByteArray FBuffer;
    bool FUtf8;
};

// A name beside the final one for a file being built.
QString BuildingName(const QString& AFinal)
{
    return AFinal + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// ADeflate false stores the file as it is; deflating uses the fastest level (a copy of some
// hundred thousand rows would otherwise spend more time in the archive than in the copy).
void ZipFile(const QString& AFileName, const QString& AEntryName, const QString& AArchive, bool ADeflate)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(AArchive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    auto fail = [&](zip_t* z, const QString& what) {
        QString cause;
        if (z) {
            cause = QString::fromUtf8(zip_strerror(z));
            zip_discard(z);
        } else {
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            cause = QString::fromUtf8(zip_error_strerror(&e));
            zip_error_fini(&e);
        }
        throw EZipException(QStringLiteral("%1 \"%2\": %3").arg(what, AArchive, cause));
    };
    if (!archive)
        fail(nullptr, QStringLiteral("Cannot create the archive"));
    zip_source_t* source = zip_source_file(archive, QFile::encodeName(AFileName).constData(), 0, -1);
    if (!source)
        fail(archive, QStringLiteral("Cannot read \"%1\" for the archive").arg(AFileName));
    const zip_int64_t index = zip_file_add(archive, AEntryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        fail(archive, QStringLiteral("Cannot add the file to the archive"));
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ADeflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, ADeflate ? 1 : 0) != 0)
        fail(archive, QStringLiteral("Cannot compress the archive"));
    if (zip_close(archive) != 0)
        fail(archive, QStringLiteral("Cannot write the archive"));
}

void ReplaceFile(const QString& AFrom, const QString& ATo)
{
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(AFrom).toStdString(), QFile::encodeName(ATo).toStdString(), ec);
    if (ec)
        throw EInOutError(QStringLiteral("Cannot put \"%1\" in place: %2").arg(ATo, QString::fromStdString(ec.message())));
}

} // namespace

// --- one build ----------------------------------------------------------------------------------

class TLocalDBBuilder::TBuild {
public:
    explicit TBuild(TLocalDBBuilder& AOwner) : FOwner(AOwner) {}
    ~TBuild();
    void Run();

private:
    struct TVornTableRow {
        QString TableName;
        QString FilterByStore;
        QString FilterFieldStore;
    };

    void Progress(const QString& AMain, const QString& ADetail, int ARecNo = 0, int ARecordCount = 0);
    void Terminator();
    void ReadVornTable();
    const TVornTableRow* FindVornTableRow(const QString& ATableName) const;
    QString SourceName(const QString& ATableName) const;
    void CopyTable(const QString& T);
    // AColumns: the definitions the table's CREATE TABLE was written from.
    void CopyRowsToScript(const QString& T, TClientDataSet& ds, const TFieldDefs& AColumns);
    // The rows ASelect reads, then the statements AIndexes, in one transaction.
    void CopyRowsToSQLite(const QString& T, const QString& ASelect, const QStringList& AIndexes);

    TLocalDBBuilder& FOwner;
    TDriverOption FTarget = drUnknow;
    TDdlDialect FDialect;
    std::shared_ptr<TDataBaseConnection> FSource;
    std::unique_ptr<TDataBaseConnectionSQLite> FSQLite;
    std::unique_ptr<TScriptFile> FScript;
    QStringList FSourceTables;
    QStringList FTargetTables;
    QList<TVornTableRow> FVornTable;
    int FTableNo = 0;
    QString FBuildingOutput;
    QString FBuildingArchive;
};

TLocalDBBuilder::TBuild::~TBuild()
{
    // Whatever was not put in place is a failed build's.
    FScript.reset();
    FSQLite.reset();
    if (!FBuildingOutput.isEmpty())
        QFile::remove(FBuildingOutput);
    if (!FBuildingArchive.isEmpty())
        QFile::remove(FBuildingArchive);
}

void TLocalDBBuilder::TBuild::Progress(const QString& AMain, const QString& ADetail, int ARecNo, int ARecordCount)
{
    if (!FOwner.FProgress)
        return;
    TLocalDBProgress p;
    p.CaptionMain = AMain;
    p.CaptionDetail = ADetail;
    p.TableNo = FTableNo;
    p.TableCount = int(kTables.size());
    p.RecNo = ARecNo;
    p.RecordCount = ARecordCount;
    FOwner.FProgress(p);
}

void TLocalDBBuilder::TBuild::Terminator()
{
    FScript->WriteLine(FTarget == drMSSQL ? QStringLiteral("GO") : QStringLiteral(";"));
    FScript->WriteLine(QString());
}

void TLocalDBBuilder::TBuild::ReadVornTable()
{
    std::unique_ptr<TDataBaseQuery> q = FSource->CreateDBQuery();
    q->SQL() = QStringList{QStringLiteral("select * from VornTable")};
    q->Open();
    TClientDataSet& ds = *q->DataSet();
    const TField* name = FieldByNameEx(&ds, QStringLiteral("TableName"));
    const TField* filter = FieldByNameEx(&ds, QStringLiteral("FilterByStore"));
    const TField* column = FieldByNameEx(&ds, QStringLiteral("FilterFieldStore"));
    for (ds.First(); !ds.Eof(); ds.Next())
        FVornTable.append({name->AsString(), filter->AsString(), column->AsString()});
    if (!FindVornTableRow(QStringLiteral("Folio")))
        FVornTable.append({QStringLiteral("Folio"), QStringLiteral("T"), QStringLiteral("StoreID")});
}

const TLocalDBBuilder::TBuild::TVornTableRow* TLocalDBBuilder::TBuild::FindVornTableRow(const QString& ATableName) const
{
    for (const TVornTableRow& row : FVornTable)
        if (row.TableName.compare(ATableName, Qt::CaseInsensitive) == 0)
            return &row;
    return nullptr;
}

QString TLocalDBBuilder::TBuild::SourceName(const QString& ATableName) const
{
    for (const QString& name : FSourceTables)
        if (name.compare(ATableName, Qt::CaseInsensitive) == 0)
            return name;
    return QString();
}

void TLocalDBBuilder::TBuild::Run()
{
    const QString connectionName = FOwner.FSource ? FOwner.FSource->Name() : QString();
    if (!FOwner.FSource)
        throw Exception(QStringLiteral("No connection to build the local database from"));
    CheckConnectionName(connectionName);
    FTarget = TargetDriver(FOwner.FDriver);
    FDialect = TextDialect(FTarget);

    FSource = FOwner.FSource->CreateDBConnection();
    FSource->Open();

    const QString folder = FOwner.FFolder;
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
    const QString output = FTarget == drSQLite ? FOwner.DatabaseFileName() : FOwner.ScriptFileName();
    const QString archive = FOwner.ArchiveFileName();
    FBuildingOutput = BuildingName(output);
    FBuildingArchive = BuildingName(archive);

    FSource->GetTableNames(FSourceTables);
    const QString base = BaseName(connectionName, FOwner.FStoreID);
    if (FTarget == drSQLite) {
        std::shared_ptr<TConnection> definition = TConnection::Create();
        definition->SetName(QStringLiteral("LocalDB ") + base);
        definition->SetDriver(QStringLiteral("SQLite"));
        definition->SetDatabase(FBuildingOutput);
        definition->SetPassword(FOwner.FSource->Password());
        FSQLite = std::make_unique<TDataBaseConnectionSQLite>(definition);
        FSQLite->Open();
        // The file is new and thrown away if the build fails: it needs no rollback journal and no
        // waiting for the disk before its end (closing it writes everything out).
        TDbDriver* driver = FSQLite->GetInternalDataBaseConnection();
        driver->Execute(QStringLiteral("PRAGMA journal_mode = OFF"), {}, nullptr);
        driver->Execute(QStringLiteral("PRAGMA synchronous = OFF"), {}, nullptr);
        // The page cache, and with it the sorter of CREATE INDEX, stays small: the copy's memory
        // must not grow with its largest table. Sorted runs that do not fit go to temporary files:
        // on disk for a plain copy; a keyed copy keeps them in memory, where they are not written
        // out unencrypted, and builds its indexes before its rows instead (see CopyTable).
        driver->Execute(QStringLiteral("PRAGMA cache_size = -16384"), {}, nullptr);
        if (FOwner.FSource->Password().isEmpty())
            driver->Execute(QStringLiteral("PRAGMA temp_store = FILE"), {}, nullptr);
        FSQLite->GetTableNames(FTargetTables);
    } else {
        FScript = std::make_unique<TScriptFile>(FBuildingOutput, FTarget == drMySQL);
        // The name comes from the connection: quoted by the engine's rule, whatever it holds.
        if (FTarget == drMSSQL) {
            FScript->WriteLine(QStringLiteral("USE ") + QuotedName(base, u'[', u']'));
            Terminator();
        } else {
            FScript->WriteBytes(QByteArray("\xEF\xBB\xBF"));
            // The copy keeps every character: the client talks UTF-8 whatever its own default is.
            FScript->WriteLine(QStringLiteral("SET NAMES utf8mb4"));
            Terminator();
            // Zero dates are carried as the source holds them: a server that refuses them by its
            // mode takes them for this session (its strictness stays).
            FScript->WriteLine(QStringLiteral("SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(CONCAT(',', "
                                              "@@SESSION.sql_mode, ','), ',NO_ZERO_IN_DATE,', ','), ',NO_ZERO_DATE,', ','))"));
            Terminator();
            FScript->WriteLine(QStringLiteral("CREATE SCHEMA ") + QuotedName(base, u'`', u'`')
                               + QStringLiteral(" DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci ;"));
            FScript->WriteLine(QString());
            FScript->WriteLine(QStringLiteral("USE ") + QuotedName(base, u'`', u'`') + u';');
            FScript->WriteLine(QString());
        }
    }

    ReadVornTable();
    for (const QString& T : kTables) {
        ++FTableNo;
        if (SourceName(T).isEmpty())
            continue;
        bool inTarget = false;
        for (const QString& name : FTargetTables)
            inTarget = inTarget || name.compare(T, Qt::CaseInsensitive) == 0;
        if (!inTarget)
            CopyTable(T);
    }

    if (FSQLite) {
        FSQLite->Close();
        FSQLite.reset();
    }
    if (FScript) {
        FScript->Close();
        FScript.reset();
    }
    // An encrypted database does not compress: deflating it would only take time.
    const bool keyed = FTarget == drSQLite && !FOwner.FSource->Password().isEmpty();
    ZipFile(FBuildingOutput, QFileInfo(output).fileName(), FBuildingArchive, !keyed);
    ReplaceFile(FBuildingOutput, output);
    FBuildingOutput.clear();
    ReplaceFile(FBuildingArchive, archive);
    FBuildingArchive.clear();
}

void TLocalDBBuilder::TBuild::CopyTable(const QString& T)
{
    const QString caption = QStringLiteral("Table: ") + T;
    Progress(caption, QString());
    const QString S = SourceName(T);
    const QString sourceTable = FSource->QuoteName(S);

    std::unique_ptr<TDataBaseQuery> q = FSource->CreateDBQuery();
    q->SQL() = QStringList{QStringLiteral("select * from ") + sourceTable + QStringLiteral(" where 1 <> 1")};
    q->Open();
    TFieldDefs defs = q->DataSet()->FieldDefs();
    q->Close();

    const TVornTableRow* settings = FindVornTableRow(T);
    QString select = QStringLiteral("select * from ") + sourceTable;
    if (settings && settings->FilterByStore == QLatin1String("T")) {
        if (!IsPlainIdentifier(settings->FilterFieldStore))
            throw Exception(QStringLiteral("VornTable: the store column \"%1\" of the table \"%2\" is not a plain column name")
                                .arg(settings->FilterFieldStore, settings->TableName));
        select += QStringLiteral(" where ") + FSource->QuoteName(settings->FilterFieldStore) + u'='
                  + QString::number(FOwner.FStoreID);
    }
    // A script's rows are read before its CREATE TABLE: a Boolean column that holds other numbers
    // arrives as small integers, and the column must hold them (a BIT would make them 1).
    std::unique_ptr<TDataBaseQuery> rows;
    if (settings && !FSQLite) {
        rows = FSource->CreateDBQuery();
        rows->SQL() = QStringList{select};
        rows->Open();
        const TFieldDefs& read = rows->DataSet()->FieldDefs();
        for (int i = 0; i < defs.Count() && i < read.Count(); ++i)
            if (defs[i].DataType == ftBoolean && read[i].DataType == ftSmallint)
                defs[i].DataType = ftSmallint;
    }
    const QString create = GetSqlCreateTableStatement(FDialect, T, defs);
    if (FSQLite) {
        FSQLite->Execute(create);
    } else {
        FScript->WriteLine(create);
        Terminator();
    }

    TClientDataSet indexes;
    TDBTableDefs(*FSource).GetIndexesSchema(S, true, indexes);
    const TField* columns = FieldByNameEx(&indexes, QStringLiteral("Column_name"));
    QSet<QString> names;
    // SQLite builds an index on rows already there faster than it keeps it up to date row by row:
    // the indexes come after the rows, in the rows' transaction.
    QStringList sqliteIndexes;
    for (indexes.First(); !indexes.Eof(); indexes.Next()) {
        const QString C = columns->AsString();
        if (C.toUpper() == QLatin1String("UUID"))
            continue;
        const QString name = GetIndexName(FDialect, T, C);
        // Two indexes of the source on the same columns (the key and a unique index on ID) get one
        // name here: a second CREATE INDEX would fail.
        if (names.contains(name))
            continue;
        names.insert(name);
        const QString statement = GetSqlCreateIndexStatement(FDialect, T, name, C, false, true);
        if (FSQLite) {
            std::unique_ptr<TDataBaseQuery> check = FSQLite->CreateDBQuery();
            check->SQL() = QStringList{FSQLite->GetSQLStatementCheckIndex(T, name)};
            check->Open();
            if (check->DataSet()->IsEmpty())
                sqliteIndexes << statement;
        } else {
            FScript->WriteLine(statement);
            Terminator();
        }
    }

    // A keyed copy sorts nothing for its indexes: its temporary files would stay in memory.
    const bool keyed = FSQLite && !FOwner.FSource->Password().isEmpty();
    if (!settings || keyed) {
        for (const QString& statement : std::as_const(sqliteIndexes))
            FSQLite->Execute(statement);
        sqliteIndexes.clear();
        if (!settings)
            return;
    }
    if (FSQLite) {
        CopyRowsToSQLite(T, select, sqliteIndexes);
        return;
    }
    CopyRowsToScript(T, *rows->DataSet(), defs);
}

void TLocalDBBuilder::TBuild::CopyRowsToScript(const QString& T, TClientDataSet& ds, const TFieldDefs& AColumns)
{
    // Columns the CREATE TABLE made dates whose values arrived as texts: the server's zero date
    // (or a date with a zero month or day) is no date SQL Server holds, and goes as NULL there.
    std::vector<bool> noDate(size_t(ds.FieldCount()), false);
    if (FTarget == drMSSQL)
        for (int i = 0; i < ds.FieldCount() && i < AColumns.Count(); ++i) {
            const TFieldType column = AColumns[i].DataType;
            noDate[size_t(i)] = (column == ftDate || column == ftDateTime || column == ftTimeStamp)
                                && IsTextField(ds.Fields(i)->DataType());
        }
    const QString caption = QStringLiteral("Table: ") + T;
    const QString head = QStringLiteral("INSERT INTO ") + QuoteIdentifier(T, FDialect.Prefix, FDialect.Suffix, FTarget)
                         + QStringLiteral(" VALUES");
    const int count = ds.RecordCount();
    const int n = ds.FieldCount();
    int recNo = 0;
    if (count > 0)
        FScript->WriteLine(head);
    QString values;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ++recNo;
        values.clear();
        values += recNo % 1000 == 1 ? QLatin1String(" (") : QLatin1String(",(");
        for (int i = 0; i < n; ++i) {
            const TField& field = *ds.Fields(i);
            if (noDate[size_t(i)] && !field.IsNull() && !IsServerDate(field.AsString()))
                values += QLatin1String("NULL,");
            else
                values += GetValueFromField(field, FOwner.FDriver);
        }
        values.back() = u')';
        FScript->WriteLine(values);
        if (recNo % 1000 == 0) {
            FScript->WriteLine(QStringLiteral(";"));
            if (recNo < count)
                FScript->WriteLine(head);
        } else if (FOwner.FProgress) {
            Progress(caption, QStringLiteral("Record: %1 of %2").arg(recNo).arg(count), recNo, count);
        }
    }
    if (recNo % 1000 != 0)
        FScript->WriteLine(QStringLiteral(";"));
    if (FTarget == drMSSQL)
        Terminator();
}

void TLocalDBBuilder::TBuild::CopyRowsToSQLite(const QString& T, const QString& ASelect, const QStringList& AIndexes)
{
    const QString caption = QStringLiteral("Table: ") + T;
    // The rows arrive as they are read: their number, for the progress, is asked first.
    int count = 0;
    if (FOwner.FProgress) {
        std::unique_ptr<TDataBaseQuery> q = FSource->CreateDBQuery();
        q->SQL() = QStringList{QStringLiteral("select count(*) from") + ASelect.mid(QStringLiteral("select * from").size())};
        q->Open();
        count = q->DataSet()->Fields(0)->AsInteger();
    }
    const QString target = QuoteIdentifier(T, FDialect.Prefix, FDialect.Suffix, FTarget);
    auto* driver = static_cast<TSQLiteDriver*>(FSQLite->GetInternalDataBaseConnection());
    TDbDriver* source = FSource->GetInternalDataBaseConnection();
    if (!source->Connected())
        FSource->Open();

    std::unique_ptr<TSQLiteStatement> insert;
    int n = 0;
    int recNo = 0;
    auto write = [&](const TRowBlock& block) {
        if (!insert) {
            // One compiled INSERT for the table's rows.
            n = block.Rows > 0 ? int(block.Cells.size() / size_t(block.Rows)) : 0;
            QString markers;
            for (int i = 0; i < n; ++i)
                markers += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
            insert = driver->Prepare(QStringLiteral("INSERT INTO ") + target + QStringLiteral(" VALUES(") + markers + u')');
        }
        for (int row = 0; row < block.Rows; ++row) {
            block.Insert(*insert, row, n);
            ++recNo;
            if (FOwner.FProgress) {
                const int of = qMax(count, recNo);
                Progress(caption, QStringLiteral("Record: %1 of %2").arg(recNo).arg(of), recNo, of);
            }
        }
    };

    // The table's rows in one transaction, written while the next ones are read.
    driver->StartTransaction();
    auto rollback = Finally([&] {
        insert.reset();
        driver->Rollback();
    });
    // A column whose values stop fitting its type part way turns into text (a Boolean one into
    // small integers) for all its rows: the rows so far go and the table is read again with
    // that column's new type, as a stream still. Each round changes a column for good.
    TDAMapRules rules = FSource->DataTypeMap();
    for (;;) {
        TRowReader reader(*source, ASelect, rules);
        reader.start();
        while (const std::unique_ptr<TRowBlock> block = reader.Next())
            if (block->Rows > 0)
                write(*block);
        if (!reader.Finish())
            break;
        for (const TDAFieldNameRule& rule : reader.Retyped().Rules())
            rules.AddFieldNameRule(rule.FieldName, rule.FieldType);
        insert.reset();
        FSQLite->Execute(QStringLiteral("DELETE FROM ") + target);
        recNo = 0;
    }
    for (const QString& statement : AIndexes)
        FSQLite->Execute(statement);
    insert.reset();
    driver->Commit();
    rollback.Dismiss();
}

// --- TLocalDBBuilder ----------------------------------------------------------------------------

TLocalDBBuilder::TLocalDBBuilder(std::shared_ptr<TConnection> ASource, int AStoreID, int ADriver,
                                 TLocalDBProgressEvent AProgress)
    : FSource(std::move(ASource)), FStoreID(AStoreID), FDriver(ADriver), FProgress(std::move(AProgress)),
      FFolder(TUtil::GetCurrentDir() + QStringLiteral("databases"))
{
}

const QStringList& TLocalDBBuilder::TableNames()
{
    return kTables;
}

QString TLocalDBBuilder::BaseName(const QString& AConnectionName, int AStoreID)
{
    return TUtil::FormatSQL(QStringLiteral("qtv.db.{0}.{1}"), {Variant(AConnectionName), Variant(AStoreID)});
}

void TLocalDBBuilder::CheckConnectionName(const QString& AConnectionName)
{
    bool control = false;
    for (const QChar c : AConnectionName)
        control = control || c.unicode() < 0x20 || c.unicode() == 0x7F;
    if (AConnectionName.trimmed().isEmpty() || control || AConnectionName.contains(u'/')
        || AConnectionName.contains(u'\\') || AConnectionName.contains(QLatin1String("..")))
        throw Exception(QStringLiteral("The connection name \"%1\" cannot be part of a file name: it must not be empty nor "
                                       "hold \"/\", \"\\\", \"..\" or control characters")
                            .arg(AConnectionName));
}

QString TLocalDBBuilder::GetValueFromField(const TField& AField, int ADriver)
{
    QString text;
    try {
        AppendValue(text, AField, TargetDriver(ADriver));
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("GetValueFromField:\r\nField: ") + AField.FieldName() + QStringLiteral("\r\nType: ")
                        + FieldTypeName(AField.DataType()) + QStringLiteral("\r\nSize: ") + QString::number(AField.Size())
                        + kCrLf + e.ClassName() + kCrLf + e.Message());
    }
    return text;
}

QString TLocalDBBuilder::DatabaseFileName() const
{
    return QDir(FFolder).filePath(BaseName(FSource ? FSource->Name() : QString(), FStoreID) + QStringLiteral(".db3"));
}

QString TLocalDBBuilder::ScriptFileName() const
{
    return QDir(FFolder).filePath(BaseName(FSource ? FSource->Name() : QString(), FStoreID) + QStringLiteral(".sql"));
}

QString TLocalDBBuilder::ArchiveFileName() const
{
    return QDir(FFolder).filePath(BaseName(FSource ? FSource->Name() : QString(), FStoreID) + QStringLiteral(".zip"));
}

void TLocalDBBuilder::Execute()
{
    TBuild build(*this);
    build.Run();
}
