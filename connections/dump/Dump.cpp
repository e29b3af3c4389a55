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

    const QString T = Quoted(d, ATableName);
    const bool vorn = ATableName.compare(QLatin1String("Vorn"), Qt::CaseInsensitive) == 0;
    switch (d.Driver) {
    case drMySQL:
        if (!vorn)
            stream.WriteStrLn(QStringLiteral("ALTER TABLE ") + T + QStringLiteral(" DROP PRIMARY KEY;"));
        stream.WriteStrLn(QStringLiteral("TRUNCATE TABLE ") + T + u';');
        break;
    case drMSSQL:
        if (!vorn)
            stream.WriteStrLn(TUtil::FormatSQL(
                QStringList{QStringLiteral("DECLARE @SQL VARCHAR(MAX) = N'ALTER TABLE [{0}] DROP CONSTRAINT '"),
                            QStringLiteral("DECLARE @PK VARCHAR(100)"),
                            QStringLiteral("SELECT @PK=[name] FROM sys.key_constraints WHERE [type] = 'PK' AND "
                                           "[parent_object_id] = OBJECT_ID({0:s})"),
                            QStringLiteral("SET @SQL = @SQL + @PK"), QStringLiteral("EXEC (@SQL);")},
                {Variant(ATableName)}));
        stream.WriteStrLn(QString());
        stream.WriteStrLn(QStringLiteral("TRUNCATE TABLE ") + T + u';');
        break;
    case drSQLite:
        stream.WriteStrLn(QStringLiteral("DELETE FROM ") + T + u';');
        stream.WriteStrLn(QStringLiteral("BEGIN TRANSACTION;"));
        break;
    default: break;
    }

    const QString head = QStringLiteral("INSERT INTO ") + T + QStringLiteral(" VALUES");
    QString lastUUID;
    // Every page key handed out so far: a callback that comes back to any of them, not only to
    // the last, would make the dump go round for ever.
    QSet<QString> asked{lastUUID};
    for (;;) {
        page.Close();
        page.SetData(AGetDataEvent(lastUUID));
        if (page.IsEmpty())
            break;
        const TField* uuid = FieldByNameEx(&page, QStringLiteral("UUID"));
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

    if ((d.Driver == drMySQL || d.Driver == drMSSQL) && !vorn)
        stream.WriteStrLn(QStringLiteral("ALTER TABLE ") + T + QStringLiteral(" ADD PRIMARY KEY(UUID);"));
    if (d.Driver == drSQLite)
        stream.WriteStrLn(QStringLiteral("COMMIT;"));
    stream.Close();
}

TDBDump::TDBDump(TDataBaseConnection& cnn) : FCnn(cnn) {}

void TDBDump::CreateDumpFile(const QString& ATableName, bool AIncludeCreateStmt, const QString& AFileName,
                             const TClientDataSet* ACdsSchema, const TGetDataEvent& AGetDataEvent)
{
    ::CreateDumpFile(TextDialect(FCnn), ATableName, AIncludeCreateStmt, AFileName, ACdsSchema, AGetDataEvent);
}
