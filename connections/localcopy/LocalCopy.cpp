#include "connections/localcopy/LocalCopy.h"

#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "connections/ddl/DDL.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/SQLiteEngine.h"
#include "connections/engine/SqlDialect.h"
#include "connections/localcopy/LocalCopyRows.h"
#include "connections/localcopy/LocalCopyValues.h"
#include "connections/tabledefs/TableDefs.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/DataSetLoader.h"
#include "platform/db/DbDriver.h"
#include "platform/db/SQLiteDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>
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

bool IsPlainIdentifier(const QString& AName)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(AName).hasMatch();
}

// A file written straight to the system (no buffer of Qt's to fail later at close), so that a
// full disk is reported by the write that met it, with the system's reason.
class TOutputFile {
public:
    explicit TOutputFile(const QString& AFileName) : FFile(AFileName)
    {
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, FFile.errorString()));
    }

    void Write(const char* data, qsizetype size)
    {
        const int fd = FFile.handle();
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size_t(size));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw EFileStreamError(QStringLiteral("Cannot write to \"%1\": %2")
                                           .arg(FFile.fileName(), QString::fromLocal8Bit(std::strerror(errno))));
            }
            data += written;
            size -= written;
        }
    }
    void Close() { FFile.close(); }
    QString FileName() const { return FFile.fileName(); }

private:
    QFile FFile;
};

// A script file written through a buffer, in UTF-8 or in the ANSI code page.
class TScriptFile {
public:
    TScriptFile(const QString& AFileName, bool AUtf8) : FFile(AFileName), FUtf8(AUtf8) {}

    void WriteBytes(QByteArrayView ABytes)
    {
        FBuffer += ABytes;
        if (FBuffer.size() >= (1 << 20))
            Flush();
    }
    void WriteLine(const QString& AText) { WriteBytes((FUtf8 ? AText.toUtf8() : AnsiEncode(AText)) + "\r\n"); }
    // Appends a whole file (a table's rows written aside), a block at a time.
    void Append(const QString& AFileName)
    {
        Flush();
        QFile in(AFileName);
        if (!in.open(QIODevice::ReadOnly))
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, in.errorString()));
        QByteArray block;
        for (;;) {
            block = in.read(1 << 20);
            if (block.isEmpty())
                break;
            FFile.Write(block.constData(), block.size());
        }
        if (in.error() != QFileDevice::NoError)
            throw EFileStreamError(QStringLiteral("Cannot read file \"%1\". %2").arg(AFileName, in.errorString()));
    }
    void Close()
    {
        Flush();
        FFile.Close();
    }
    QString FileName() const { return FFile.FileName(); }

private:
    void Flush()
    {
        if (FBuffer.isEmpty())
            return;
        FFile.Write(FBuffer.constData(), FBuffer.size());
        FBuffer.clear();
    }

    TOutputFile FFile;
    QByteArray FBuffer;
    bool FUtf8;
};

// A name beside the final one for a file being built: "<final>.<8 hex digits>.part".
QString BuildingName(const QString& AFinal)
{
    return AFinal + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// The rows of one table written aside while the script's head of that table waits for them.
QString RowsName(const QString& ABuilding)
{
    return ABuilding.left(ABuilding.size() - 5) + QStringLiteral(".rows.part");
}

// Removes what builds of the copy named ABase left in AFolder when they were killed: the names
// BuildingName and RowsName give its database, script and archive, and the file the archive
// library writes beside an archive before it puts it in place ("<archive>.<letters>").
void SweepParts(const QString& AFolder, const QString& ABase)
{
    const QRegularExpression part(QStringLiteral("^") + QRegularExpression::escape(ABase)
                                  + QStringLiteral("\\.(db3|sql|zip)\\.[0-9a-f]{8}(\\.rows)?\\.part(\\.[A-Za-z0-9]+)?$"));
    const QDir dir(AFolder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (part.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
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
    void Terminator(TScriptFile& AFile);
    void ReadVornTable();
    const TVornTableRow* FindVornTableRow(const QString& ATableName) const;
    QString SourceName(const QString& ATableName) const;
    void CopyTable(const QString& T);
    // The source's indexes the copy of T gets, under the copy's names.
    QList<TIndexDef> CopyIndexes(const QString& T, const QString& S);
    // The CREATE INDEX statement of one of them; APrefixes as GetSqlCreateIndexStatement takes.
    QString IndexStatement(const QString& T, const TIndexDef& AIndex, const QList<int>& APrefixes = {});
    // Runs one of them on the SQLite copy; a failure names the index and its fields.
    void CreateIndex(const QString& AStatement);
    // The rows ASelect reads, then the statements AIndexes, in one transaction.
    void CopyRowsToSQLite(const QString& T, const QString& ASelect, const TFieldDefs& ADefs, const QStringList& AIndexes);
    // The table's CREATE TABLE, its indexes and the rows ASelect reads (none when empty), the
    // rows streamed into a file aside first: what they hold decides some of the columns' types.
    void CopyTableToScript(const QString& T, const QString& S, TFieldDefs ADefs, const QString& ASelect,
                           const QList<TIndexDef>& AIndexes);
    // The digits of the second's fraction of the source's time and date-time columns.
    void ReadFractionDigits(const QString& S, TFieldDefs& ADefs);
    // Field-name rules that read the time and date-time columns as the server's texts.
    TDAMapRules TemporalAsText(const TFieldDefs& ADefs) const;
    int RowCountOf(const QString& ASelect);

    TLocalDBBuilder& FOwner;
    TDriverOption FTarget = drUnknow;
    TDdlDialect FDialect;
    std::shared_ptr<TDataBaseConnection> FSource;
    std::unique_ptr<TDataBaseConnectionSQLite> FSQLite;
    std::unique_ptr<TScriptFile> FScript;
    std::unique_ptr<QLockFile> FLock;
    QStringList FSourceTables;
    QStringList FTargetTables;
    QList<TVornTableRow> FVornTable;
    int FTableNo = 0;
    QString FOutput;
    QString FBuildingOutput;
    QString FBuildingRows;
    QString FBuildingArchive;
    // What each index statement makes, for its errors.
    QHash<QString, QString> FIndexes;
};

TLocalDBBuilder::TBuild::~TBuild()
{
    // Whatever was not put in place is a failed build's.
    FScript.reset();
    FSQLite.reset();
    if (!FBuildingOutput.isEmpty())
        QFile::remove(FBuildingOutput);
    if (!FBuildingRows.isEmpty())
        QFile::remove(FBuildingRows);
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

void TLocalDBBuilder::TBuild::Terminator(TScriptFile& AFile)
{
    AFile.WriteLine(FDialect.BatchTerminator());
    AFile.WriteLine(QString());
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
    // As typed: blanks around a name do not make it another table's or column's (the server's
    // own comparisons pass over trailing ones).
    for (ds.First(); !ds.Eof(); ds.Next())
        FVornTable.append({name->AsString().trimmed(), filter->AsString().trimmed(), column->AsString().trimmed()});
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
    FDialect = TDdlDialect::ForDriver(FTarget);

    FSource = FOwner.FSource->CreateDBConnection();
    FSource->Open();

    const QString folder = FOwner.FFolder;
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
    const QString base = BaseName(connectionName, FOwner.FStoreID);
    // One build of a copy at a time: a second one would take the files of the first for a
    // killed build's. What killed builds left goes.
    FLock = std::make_unique<QLockFile>(QDir(folder).filePath(base + QStringLiteral(".lock")));
    FLock->setStaleLockTime(0);
    if (!FLock->tryLock(0))
        throw EInOutError(QStringLiteral("The local database \"%1\" is being built already (lock file \"%2\")")
                              .arg(base, QDir(folder).filePath(base + QStringLiteral(".lock"))));
    SweepParts(folder, base);

    FOutput = FTarget == drSQLite ? FOwner.DatabaseFileName() : FOwner.ScriptFileName();
    const QString archive = FOwner.ArchiveFileName();
    FBuildingOutput = BuildingName(FOutput);
    FBuildingArchive = BuildingName(archive);

    FSource->GetTableNames(FSourceTables);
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
        FBuildingRows = RowsName(FBuildingOutput);
        FScript = std::make_unique<TScriptFile>(FBuildingOutput, FTarget == drMySQL);
        // The name comes from the connection: quoted by the engine's rule, whatever it holds.
        if (FTarget == drMSSQL) {
            FScript->WriteLine(QStringLiteral("USE ") + FDialect.Quote(base));
            Terminator(*FScript);
        } else {
            FScript->WriteBytes(QByteArray("\xEF\xBB\xBF"));
            // The copy keeps every character: the client talks UTF-8 whatever its own default is.
            FScript->WriteLine(QStringLiteral("SET NAMES utf8mb4"));
            Terminator(*FScript);
            // Zero dates are carried as the source holds them: a server that refuses them by its
            // mode takes them for this session (its strictness stays). Backslashes in the texts
            // are escapes, as the script writes them, whatever the server's mode says.
            FScript->WriteLine(QStringLiteral(
                "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
                "',NO_ZERO_IN_DATE,', ','), ',NO_ZERO_DATE,', ','), ',NO_BACKSLASH_ESCAPES,', ','))"));
            Terminator(*FScript);
            FScript->WriteLine(QStringLiteral("CREATE SCHEMA ") + FDialect.Quote(base)
                               + QStringLiteral(" DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci ;"));
            FScript->WriteLine(QString());
            FScript->WriteLine(QStringLiteral("USE ") + FDialect.Quote(base) + u';');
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
        if (inTarget)
            continue;
        try {
            CopyTable(T);
        } catch (Exception& e) {
            // The table and the file: a full disk says which copy it filled.
            e.SetMessage(QStringLiteral("Table \"%1\", file \"%2\": ").arg(T, FOutput) + e.Message());
            throw;
        }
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
    ZipFile(FBuildingOutput, QFileInfo(FOutput).fileName(), FBuildingArchive, !keyed);
    ReplaceFile(FBuildingOutput, FOutput);
    FBuildingOutput.clear();
    ReplaceFile(FBuildingArchive, archive);
    FBuildingArchive.clear();
}

QList<TIndexDef> TLocalDBBuilder::TBuild::CopyIndexes(const QString& T, const QString& S)
{
    QList<TIndexDef> copies;
    QHash<QString, QString> names;  // the copy's index names, with their columns
    for (const TIndexDef& index : TDBTableDefs(*FSource).GetIndexes(S)) {
        if (index.Columns.size() == 1 && index.Columns[0].toUpper() == QLatin1String("UUID"))
            continue;
        QString name = GetIndexName(FDialect, T, index.Columns);
        const QString columns = index.Columns.join(QChar(0x1F)).toUpper();
        // Two indexes of the source on the same columns (the key and a unique index on ID) get one
        // name here: a second CREATE INDEX would fail.
        if (names.value(name) == columns)
            continue;
        // Names cut to the engine's longest identifier may meet with other columns: the index
        // gets a name of its own.
        for (int n = 2; names.contains(name); ++n) {
            const QString suffix = u'_' + QString::number(n);
            name = GetIndexName(FDialect, T, index.Columns).left(FDialect.IdentifierMaxLength - suffix.size()) + suffix;
        }
        names.insert(name, columns);
        if (FSQLite) {
            std::unique_ptr<TDataBaseQuery> check = FSQLite->CreateDBQuery();
            check->SQL() = QStringList{FSQLite->GetSQLStatementCheckIndex(T, name)};
            check->Open();
            if (!check->DataSet()->IsEmpty())
                continue;
        }
        TIndexDef copy = index;
        copy.Name = name;
        copies << copy;
    }
    return copies;
}

QString TLocalDBBuilder::TBuild::IndexStatement(const QString& T, const TIndexDef& AIndex, const QList<int>& APrefixes)
{
    const QString statement = GetSqlCreateIndexStatement(FDialect, T, AIndex.Name, AIndex.Columns, false, true, APrefixes);
    FIndexes.insert(statement,
                    QStringLiteral("Index \"%1\" (fields \"%2\"): ").arg(AIndex.Name, AIndex.Columns.join(QStringLiteral(", "))));
    return statement;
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
    QString select;
    if (settings) {
        select = QStringLiteral("select * from ") + sourceTable;
        if (settings->FilterByStore == QLatin1String("T")) {
            if (!IsPlainIdentifier(settings->FilterFieldStore))
                throw Exception(QStringLiteral("VornTable: the store column \"%1\" of the table \"%2\" is not a plain column name")
                                    .arg(settings->FilterFieldStore, settings->TableName));
            select += QStringLiteral(" where ") + FSource->QuoteName(settings->FilterFieldStore) + u'='
                      + QString::number(FOwner.FStoreID);
        }
    }
    const QList<TIndexDef> copyIndexes = CopyIndexes(T, S);
    if (FScript) {
        CopyTableToScript(T, S, defs, select, copyIndexes);
        return;
    }
    QStringList indexes;
    for (const TIndexDef& index : copyIndexes)
        indexes << IndexStatement(T, index);

    FSQLite->Execute(GetSqlCreateTableStatement(FDialect, T, defs));
    // SQLite builds an index on rows already there faster than it keeps it up to date row by row:
    // the indexes come after the rows, in the rows' transaction. A keyed copy sorts nothing for
    // its indexes: its temporary files would stay in memory.
    const bool keyed = !FOwner.FSource->Password().isEmpty();
    if (select.isEmpty() || keyed) {
        for (const QString& statement : indexes)
            CreateIndex(statement);
        if (!select.isEmpty())
            CopyRowsToSQLite(T, select, defs, {});
        return;
    }
    CopyRowsToSQLite(T, select, defs, indexes);
}

void TLocalDBBuilder::TBuild::CreateIndex(const QString& AStatement)
{
    try {
        FSQLite->Execute(AStatement);
    } catch (Exception& e) {
        e.SetMessage(FIndexes.value(AStatement) + e.Message());
        throw;
    }
}

int TLocalDBBuilder::TBuild::RowCountOf(const QString& ASelect)
{
    // The rows arrive as they are read: their number, for the progress, is asked first.
    if (!FOwner.FProgress)
        return 0;
    std::unique_ptr<TDataBaseQuery> q = FSource->CreateDBQuery();
    q->SQL() = QStringList{QStringLiteral("select count(*) from") + ASelect.mid(QStringLiteral("select * from").size())};
    q->Open();
    return q->DataSet()->Fields(0)->AsInteger();
}

TDAMapRules TLocalDBBuilder::TBuild::TemporalAsText(const TFieldDefs& ADefs) const
{
    // A TDateTime holds milliseconds at best; the server's text has every digit it keeps.
    TDAMapRules rules = FSource->DataTypeMap();
    for (int i = 0; i < ADefs.Count(); ++i)
        if (IsLocalCopyTemporal(ADefs[i].DataType))
            rules.AddFieldNameRule(ADefs[i].Name, ftWideString);
    return rules;
}

void TLocalDBBuilder::TBuild::ReadFractionDigits(const QString& S, TFieldDefs& ADefs)
{
    bool temporal = false;
    for (int i = 0; i < ADefs.Count(); ++i)
        temporal = temporal || IsLocalCopyTemporal(ADefs[i].DataType);
    const TDriverOption source = FSource->Driver();
    if (!temporal || (source != drMySQL && source != drMSSQL))
        return;
    const QString where = source == drMySQL ? QStringLiteral("TABLE_SCHEMA = DATABASE()")
                                            : QStringLiteral("TABLE_SCHEMA = SCHEMA_NAME()");
    TClientDataSet ds;
    FSource->SelectInto(ds, QStringLiteral("SELECT COLUMN_NAME, DATETIME_PRECISION FROM INFORMATION_SCHEMA.COLUMNS WHERE ")
                                + where + QStringLiteral(" AND TABLE_NAME = {0:s}"),
                        {Variant(S)});
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const int i = ADefs.IndexOf(ds.Fields(0)->AsString());
        if (i >= 0 && IsLocalCopyTemporal(ADefs[i].DataType) && !ds.Fields(1)->IsNull())
            ADefs[i].Size = ds.Fields(1)->AsInteger();
    }
}

void TLocalDBBuilder::TBuild::CopyTableToScript(const QString& T, const QString& S, TFieldDefs defs, const QString& ASelect,
                                               const QList<TIndexDef>& AIndexes)
{
    const QString caption = QStringLiteral("Table: ") + T;
    ReadFractionDigits(S, defs);
    std::vector<TColumnPlan> plans(size_t(defs.Count()));
    for (int i = 0; i < defs.Count(); ++i) {
        const TFieldDef& def = defs[i];
        plans[size_t(i)].Declared = def.DataType;
        // The digits the DECIMAL needs: SQL Server holds 38 at most.
        const bool decimal = def.DataType == ftBCD || def.DataType == ftFMTBcd || def.DataType == ftCurrency
                             || ((def.DataType == ftFloat || def.DataType == ftExtended) && def.Precision > 0);
        const int integerDigits = qMax(0, def.Precision - qMax(def.Size, 0));
        plans[size_t(i)].WideDecimal = FTarget == drMSSQL && decimal && integerDigits + qMax(def.Size, 6) > FDialect.MaxDecimalPrecision();
    }

    std::vector<TColumnStats> stats(size_t(defs.Count()));
    std::vector<TFieldType> read;
    if (!ASelect.isEmpty()) {
        const int count = RowCountOf(ASelect);
        const QString head = QStringLiteral("INSERT INTO ") + FDialect.Quote(T) + QStringLiteral(" VALUES");
        TDbDriver* source = FSource->GetInternalDataBaseConnection();
        if (!source->Connected())
            FSource->Open();
        // A column whose values stop fitting its type part way turns into text (a Boolean one into
        // small integers) for all its rows: the rows so far go and the table is read again with
        // that column's new type, as a stream still.
        TDAMapRules rules = TemporalAsText(defs);
        for (;;) {
            TScriptFile rows(FBuildingRows, FTarget == drMySQL);
            std::fill(stats.begin(), stats.end(), TColumnStats());
            read.clear();
            int recNo = 0;
            TRowReader reader(*source, ASelect, rules, [this, &plans](const TClientDataSet& block, TRowBlock& out) {
                AddScriptRows(out, block, FTarget, plans);
            });
            reader.start();
            while (const std::unique_ptr<TRowBlock> block = reader.Next()) {
                if (read.empty())
                    read = block->Types;
                for (size_t i = 0; i < block->Stats.size() && i < stats.size(); ++i)
                    stats[i].Merge(block->Stats[i]);
                for (int row = 0; row < block->Rows; ++row) {
                    ++recNo;
                    if (recNo % 1000 == 1)
                        rows.WriteLine(head);
                    rows.WriteBytes(recNo % 1000 == 1 ? QByteArrayView(" (") : QByteArrayView(",("));
                    rows.WriteBytes(block->Row(row));
                    rows.WriteBytes(QByteArrayView(")\r\n"));
                    if (recNo % 1000 == 0) {
                        rows.WriteLine(QStringLiteral(";"));
                    } else if (FOwner.FProgress) {
                        const int of = qMax(count, recNo);
                        Progress(caption, QStringLiteral("Record: %1 of %2").arg(recNo).arg(of), recNo, of);
                    }
                }
            }
            const bool retyped = reader.Finish();
            if (!retyped) {
                if (recNo % 1000 != 0)
                    rows.WriteLine(QStringLiteral(";"));
                rows.Close();
                break;
            }
            for (const TDAFieldNameRule& rule : reader.Retyped().Rules())
                rules.AddFieldNameRule(rule.FieldName, rule.FieldType);
        }
    }

    // The columns as the rows have shown them.
    for (int i = 0; i < defs.Count(); ++i) {
        TFieldDef& def = defs[i];
        const TColumnStats& s = stats[size_t(i)];
        // A Boolean column that holds other numbers arrives as small integers, and the column must
        // hold them (a BIT would make them 1).
        if (def.DataType == ftBoolean && size_t(i) < read.size() && read[size_t(i)] == ftSmallint)
            def.DataType = ftSmallint;
        if (IsLocalCopyTemporal(def.DataType))
            def.Size = qMax(def.Size, s.FractionDigits);
        if (FTarget == drMSSQL && def.DataType == ftTime && s.BeyondDay) {
            // SQL Server's TIME is a time of day: MySQL's spans go as their texts.
            def.DataType = ftString;
            def.Size = qMax(s.TextLength, 1);
        }
        if (plans[size_t(i)].WideDecimal) {
            const int max = FDialect.MaxDecimalPrecision();
            if (s.IntegerDigits + s.Decimals <= max) {
                // DECIMAL(38, s): as many decimals as the source has room for beside the widest
                // value's integer digits, and never fewer than a value has.
                def.Size = qMax(s.Decimals, qMin(qMax(def.Size, 6), max - s.IntegerDigits));
                def.Precision = max;
            } else {
                def.DataType = ftString;
                def.Size = qMax(s.TextLength, 1);
            }
        }
    }
    if (FTarget == drMySQL)
        FitMySQLColumns(defs);
    FScript->WriteLine(GetSqlCreateTableStatement(FDialect, T, defs));
    Terminator(*FScript);
    for (const TIndexDef& index : AIndexes) {
        FScript->WriteLine(IndexStatement(T, index, FTarget == drMySQL ? MySQLIndexPrefixes(index.Columns, index.Prefixes, defs)
                                                                       : QList<int>()));
        Terminator(*FScript);
    }
    if (ASelect.isEmpty())
        return;
    FScript->Append(FBuildingRows);
    QFile::remove(FBuildingRows);
    if (FTarget == drMSSQL)
        Terminator(*FScript);
}

void TLocalDBBuilder::TBuild::CopyRowsToSQLite(const QString& T, const QString& ASelect, const TFieldDefs& ADefs,
                                              const QStringList& AIndexes)
{
    const QString caption = QStringLiteral("Table: ") + T;
    const int count = RowCountOf(ASelect);
    const QString target = FDialect.Quote(T);
    auto* driver = static_cast<TSQLiteDriver*>(FSQLite->GetInternalDataBaseConnection());
    TDbDriver* source = FSource->GetInternalDataBaseConnection();
    if (!source->Connected())
        FSource->Open();
    std::vector<TFieldType> declared;
    for (int i = 0; i < ADefs.Count(); ++i)
        declared.push_back(ADefs[i].DataType);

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
    TDAMapRules rules = TemporalAsText(ADefs);
    for (;;) {
        TRowReader reader(*source, ASelect, rules,
                          [&declared](const TClientDataSet& rows, TRowBlock& out) { AddSQLiteRows(out, rows, declared); });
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
        CreateIndex(statement);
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
    // A file name, not SQL: the name's characters stay as they are.
    return QStringLiteral("qtv.db.") + AConnectionName + u'.' + QString::number(AStoreID);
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
