#include "connections/dump/Dump.h"

#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "connections/records/Records.h"
#include "connections/tabledefs/TableDefs.h"
#include "platform/db/DbDriver.h"

#include <QSet>

namespace {

const QByteArray kCrLf("\r\n");

QString Quoted(const TDdlDialect& d, const QString& name)
{
    return QuoteIdentifier(name, d.Prefix, d.Suffix, d.Driver);
}

// One row's literals: "(" + values + ");".
QString RowValues(const TClientDataSet& page, TDriverOption driver)
{
    QString values = QStringLiteral("(");
    const int n = page.FieldCount();
    for (int i = 0; i < n; ++i) {
        const TField& field = *page.Fields(i);
        const bool last = i == n - 1;
        if (!field.IsNull() && IsBinaryType(field.DataType()) && field.AsBytes().isEmpty()) {
            // An empty value written as NULL would come back as another value.
            values += driver == drMSSQL ? QStringLiteral("0x") : QStringLiteral("X''");
            if (!last)
                values += u',';
            continue;
        }
        const TFieldType type = field.DataType();
        if (!field.IsNull() && (type == ftFloat || type == ftExtended || type == ftSingle)) {
            // Every bit of the double, not six decimals.
            CheckFiniteValue(double(field.AsExtended()), field.FieldName());
            values += TDdlDialect::ForDriver(driver).FloatLiteral(double(field.AsExtended()));
            if (!last)
                values += u',';
            continue;
        }
        if (!field.IsNull() && (type == ftTime || type == ftDateTime || type == ftTimeStamp)) {
            // With the milliseconds the value has.
            values += u'\'' + (type == ftTime ? FormatDbTime(field.AsDateTime()) : FormatDbDateTime(field.AsDateTime())) + u'\'';
            if (!last)
                values += u',';
            continue;
        }
        QString text;
        bool hasBlob = false;
        SqlFieldValue(field, last, text, hasBlob, driver);
        values += text;
    }
    return values + QStringLiteral(");");
}

// The INSERT head of a page: the table and every column by name, so the values land in their
// columns whatever order the target's columns have.
QString InsertHead(const TDdlDialect& d, const QString& ATable, const TClientDataSet& APage)
{
    QString columns;
    for (int i = 0; i < APage.FieldCount(); ++i)
        columns += (i ? QStringLiteral(", ") : QString()) + Quoted(d, APage.Fields(i)->FieldName());
    return QStringLiteral("INSERT INTO ") + ATable + QStringLiteral(" (") + columns + QStringLiteral(") VALUES");
}

// SQL Server writes a value into an IDENTITY column only under IDENTITY_INSERT, which the
// statement turns on or off when the table has one among the page's columns.
QString IdentityInsert(const TDdlDialect& d, const QString& ATableName, const TClientDataSet& APage, bool AOn)
{
    QString names;
    for (int i = 0; i < APage.FieldCount(); ++i)
        names += (i ? QStringLiteral(", ") : QString()) + u'N'
                 + TUtil::FormatSQL(QStringLiteral("{0:s}"), {Variant(APage.Fields(i)->FieldName())});
    return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.identity_columns WHERE [object_id] = OBJECT_ID(N")
           + TUtil::FormatSQL(QStringLiteral("{0:s}"), {Variant(Quoted(d, ATableName))}) + QStringLiteral(") AND [name] IN (")
           + names + QStringLiteral(")) SET IDENTITY_INSERT ") + Quoted(d, ATableName)
           + (AOn ? QStringLiteral(" ON;") : QStringLiteral(" OFF;"));
}

} // namespace

TDumpFileStream::TDumpFileStream(const QString& AFileName) : FFile(AFileName)
{
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, FFile.errorString()));
}

TDumpFileStream::~TDumpFileStream()
{
    FFile.close();
}

void TDumpFileStream::WriteBytes(const QByteArray& ABytes)
{
    if (FFile.write(ABytes) != ABytes.size())
        throw EFileStreamError(QStringLiteral("Cannot write to \"%1\". %2").arg(FFile.fileName(), FFile.errorString()));
}

void TDumpFileStream::WriteStr(const QString& AText)
{
    WriteBytes(AText.toUtf8());
}

void TDumpFileStream::WriteStrLn(const QString& AText)
{
    WriteBytes(AText.toUtf8() + kCrLf);
}

void TDumpFileStream::Close()
{
    if (FFile.isOpen() && !FFile.flush())
        throw EFileStreamError(QStringLiteral("Cannot write to \"%1\". %2").arg(FFile.fileName(), FFile.errorString()));
    FFile.close();
}

void CreateDumpFile(const TDdlDialect& d, const QString& ATableName, bool AIncludeCreateStmt, const QString& AFileName,
                    const TClientDataSet* ACdsSchema, const TGetDataEvent& AGetDataEvent)
{
    TDumpFileStream stream(AFileName);
    TClientDataSet page;
    stream.WriteBytes(QByteArray("\xEF\xBB\xBF"));
    if (AIncludeCreateStmt) {
        if (!ACdsSchema)
            throw Exception(QStringLiteral("The dump of \"%1\" has no field definitions for its CREATE TABLE").arg(ATableName));
        stream.WriteStrLn(GetSqlCreateTableStatement(d, ATableName, ACdsSchema->FieldDefs()) + u';');
        stream.WriteStrLn(QString());
    }

    // The load is one transaction that keeps the table's key as it is: a load that fails part way
    // leaves the table as it was, and the rows come back with the IDs they had.
    const QString T = Quoted(d, ATableName);
    switch (d.Driver) {
    case drMySQL:
        // IDs of 0 stay 0 (not the next number) and the texts' backslashes are escapes, as
        // written; the session's mode comes back at the end.
        stream.WriteStrLn(QStringLiteral("SET @qtv_dump_sql_mode = @@SESSION.sql_mode;"));
        stream.WriteStrLn(QStringLiteral(
            "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
            "',NO_BACKSLASH_ESCAPES,', ',')), ''), 'NO_AUTO_VALUE_ON_ZERO');"));
        stream.WriteStrLn(QStringLiteral("START TRANSACTION;"));
        // TRUNCATE would commit at once: DELETE stays inside the transaction.
        stream.WriteStrLn(QStringLiteral("DELETE FROM ") + T + u';');
        break;
    case drMSSQL:
        // An error ends the load and takes back all of it.
        stream.WriteStrLn(QStringLiteral("SET XACT_ABORT ON;"));
        stream.WriteStrLn(QStringLiteral("BEGIN TRANSACTION;"));
        stream.WriteStrLn(QString());
        stream.WriteStrLn(QStringLiteral("TRUNCATE TABLE ") + T + u';');
        break;
    case drSQLite:
        stream.WriteStrLn(QStringLiteral("BEGIN TRANSACTION;"));
        stream.WriteStrLn(QStringLiteral("DELETE FROM ") + T + u';');
        break;
    default: break;
    }

    QString lastUUID;
    QString identityOff;
    // Every page key handed out so far: a callback that comes back to any of them, not only to
    // the last, would make the dump go round for ever.
    QSet<QString> asked{lastUUID};
    for (;;) {
        page.Close();
        page.SetData(AGetDataEvent(lastUUID));
        if (page.IsEmpty())
            break;
        const TField* uuid = FieldByNameEx(&page, QStringLiteral("UUID"));
        if (d.Driver == drMSSQL && identityOff.isEmpty()) {
            stream.WriteStrLn(IdentityInsert(d, ATableName, page, true));
            identityOff = IdentityInsert(d, ATableName, page, false);
        }
        const QString head = InsertHead(d, T, page);
        for (page.First(); !page.Eof(); page.Next()) {
            stream.WriteStr(head);
            stream.WriteStrLn(RowValues(page, d.Driver));
        }
        page.Last();
        const QString next = uuid->AsString();
        // The next call would ask for the same rows again: the dump would never end.
        if (next.isEmpty())
            throw Exception(QStringLiteral("Dump of \"%1\": the last row of a page has no UUID").arg(ATableName));
        if (next == lastUUID)
            throw Exception(QStringLiteral("Dump of \"%1\": the rows after UUID \"%2\" were asked for and the same rows came back")
                                .arg(ATableName, lastUUID));
        if (asked.contains(next))
            throw Exception(QStringLiteral("Dump of \"%1\": the rows after UUID \"%2\" ended at UUID \"%3\", where an earlier page "
                                           "ended: the pages go round")
                                .arg(ATableName, lastUUID, next));
        asked.insert(next);
        lastUUID = next;
    }

    switch (d.Driver) {
    case drMySQL:
        stream.WriteStrLn(QStringLiteral("COMMIT;"));
        stream.WriteStrLn(QStringLiteral("SET SESSION sql_mode = @qtv_dump_sql_mode;"));
        break;
    case drMSSQL:
        if (!identityOff.isEmpty())
            stream.WriteStrLn(identityOff);
        stream.WriteStrLn(QStringLiteral("COMMIT TRANSACTION;"));
        stream.WriteStrLn(QStringLiteral("SET XACT_ABORT OFF;"));
        break;
    case drSQLite:
        stream.WriteStrLn(QStringLiteral("COMMIT;"));
        break;
    default: break;
    }
    stream.Close();
}

TDBDump::TDBDump(TDataBaseConnection& cnn) : FCnn(cnn) {}

void TDBDump::CreateDumpFile(const QString& ATableName, bool AIncludeCreateStmt, const QString& AFileName,
                             const TClientDataSet* ACdsSchema, const TGetDataEvent& AGetDataEvent)
{
    ::CreateDumpFile(TextDialect(FCnn), ATableName, AIncludeCreateStmt, AFileName, ACdsSchema, AGetDataEvent);
}
