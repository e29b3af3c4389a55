/*
 * Loads seed rows from the XML files in the program's Data folder into the database. LoadDataFiles
 * goes through the files in name order. For each file, LoadFile first checks that every row names
 * a schema table. It then takes the schema tables in schema order, applies the skip rules, runs
 * the address script for an empty address table, and passes that table's rows to LoadTableRows.
 * LoadTableRows checks the columns, truncates the listed tables once per run, and finds each row's
 * existing match by keyFields or UUID. It skips rows that are not newer by LastUpdate, converts
 * each value by its column type, and inserts or updates through TDBRecords. IDENTITY_INSERT (MSSQL
 * only) and the connection's ignore-auto-increment flag are switched on per table and restored by
 * guards, even when an error is thrown.
 */
#include "connections/seeds/Seeds.h"

#include "common/datasets/DataSets.h"
#include "common/util/Globals.h"
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "connections/records/Records.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// When one of these tables is empty, its Data/<table>.sql script runs before the seed rows are
// written.
const QStringList kAddressTables = {QStringLiteral("City"), QStringLiteral("County"), QStringLiteral("Neighborhood"),
                                    QStringLiteral("State"), QStringLiteral("ZipCode")};
// Tables that hold exactly the rows of the seed.
const QStringList kTruncatedTables = {QStringLiteral("Action"), QStringLiteral("VornTable")};
// Tables seeded only while empty.
const QStringList kSeededWhileEmpty = {QStringLiteral("IntelisisVorn"), QStringLiteral("Updater")};

bool ContainsCI(const QStringList& list, const QString& value)
{
    return list.contains(value, Qt::CaseInsensitive);
}

// Reads ACount characters starting at the 1-based position AFrom. They must be exactly ACount
// ASCII digits, otherwise EConvertError is raised quoting the whole text. Only the digit fields
// are read; the characters between them are not examined.
int Digits(const QString& AText, int AFrom, int ACount, const QString& AWhole)
{
    // Positions are 1-based in the seed format.
    const QString part = AText.mid(AFrom - 1, ACount);
    // A text too short for the field gives a shorter part: asking for 2 characters from position 9
    // of an 8-character text yields "" with size 0, which fails.
    bool ok = part.size() == ACount;
    for (const QChar c : part)
        ok = ok && c >= u'0' && c <= u'9';
    if (!ok)
        throw EConvertError(QStringLiteral("\"%1\" is not a valid date or time").arg(AWhole));
    return part.toInt();
}

// Columns of these types are parsed with toLongLong.
bool IsIntegerField(TFieldType t)
{
    switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftShortint: case ftByte:
    case ftLongWord:
        return true;
    default:
        return false;
    }
}

bool IsFloatField(TFieldType t)
{
    switch (t) {
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle: return true;
    default: return false;
    }
}

// Values for these columns are also sent as the seed's own text (see exactDecimals below).
bool IsExactDecimalField(TFieldType t)
{
    return t == ftBCD || t == ftFMTBcd;
}

// Values for these columns are Base64 text in the seed and are decoded to bytes.
bool IsBase64Field(TFieldType t)
{
    return t == ftBlob || t == ftGraphic || t == ftArray || t == ftStream;
}

// A number as the seed writes it: digits with "." as the decimal separator, whatever the locale.
bool IsSeedNumber(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    return re.match(text).hasMatch();
}

// Milliseconds since the epoch of TDateTime, so equal date-times compare equal whatever path
// their doubles took.
qint64 Millis(TDateTime value)
{
    // Half a day becomes 43200000. Rounding to whole milliseconds makes values that differ only in
    // the last bits of the double equal.
    return std::llround(value.Value() * MSecsPerDay);
}

// A UUID whose matches the database finds by comparing letters without regard to case only.
bool IsPlainUUID(const QString& text)
{
    // An empty UUID is never plain, so it is never looked up in the set or added to it.
    if (text.isEmpty())
        return false;
    // Only ASCII digits, ASCII letters and "-" are allowed. A space, braces or an accented letter
    // make the UUID non-plain, and the set is not used for it.
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-'))
            return false;
    return true;
}

} // namespace

// Uses the layout YYYY-MM-DD, read from positions 1–4, 6–7 and 9–10. Anything after position 10 is
// ignored. TryEncodeDate rejects month 13, or day 31 in a 30-day month.
TDateTime StrToDateXml(const QString& AText)
{
    const int year = Digits(AText, 1, 4, AText);
    const int month = Digits(AText, 6, 2, AText);
    const int day = Digits(AText, 9, 2, AText);
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError(QStringLiteral("\"%1\" is not a valid date").arg(AText));
    return result;
}

// Uses the layout hh:mm:ss, read from positions 1–2, 4–5 and 7–8. Milliseconds are always 0.
TDateTime StrToTimeXml(const QString& AText)
{
    const int hour = Digits(AText, 1, 2, AText);
    const int minute = Digits(AText, 4, 2, AText);
    const int second = Digits(AText, 7, 2, AText);
    TDateTime result;
    if (!TryEncodeTime(hour, minute, second, 0, result))
        throw EConvertError(QStringLiteral("\"%1\" is not a valid time").arg(AText));
    return result;
}

// The date is the text before the first space. The time is at most 8 characters after that space,
// so any fractional seconds after hh:mm:ss are dropped. The result is the date's day number plus
// the time's day fraction.
TDateTime StrToDateTimeXml(const QString& AText)
{
    const qsizetype blank = AText.indexOf(u' ');
    if (blank < 0)
        throw EConvertError(QStringLiteral("\"%1\" is not a valid date and time").arg(AText));
    const TDateTime date = StrToDateXml(AText.left(blank));
    const TDateTime time = StrToTimeXml(AText.mid(blank + 1).left(8));
    return TDateTime(date.Value() + time.Value());
}

TDBSeedLoader::TDBSeedLoader(TDataBaseConnection& cnn) : FCnn(cnn)
{
    // The Data folder is resolved against the current directory at construction time, not at load
    // time.
    FDataDir = QDir(TUtil::GetCurrentDir()).filePath(QStringLiteral("Data"));
}

QStringList TDBSeedLoader::SeedFiles(const QString& ADataDir)
{
    QDir dir(ADataDir);
    // Name filters match without regard to case unless asked otherwise, as on Windows.
    QStringList names = dir.entryList({QStringLiteral("*.xml")}, QDir::Files);
    // Sorts by name ignoring case, and breaks ties by code-unit order so the order is always the
    // same. "a.xml" comes before "B.xml", and "A.xml" comes before "a.xml".
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    QStringList files;
    for (const QString& name : names)
        files.append(dir.filePath(name));
    return files;
}

// The command runs only when the table has an identity column, so a table without one raises no
// error. SQL Server allows IDENTITY_INSERT on for only one table per session, which is why every
// caller switches it off again through a guard.
void TDBSeedLoader::SetIdentityInsert(const QString& T, bool AOn)
{
    if (FCnn.Driver() != drMSSQL)
        return;
    // The name quoted as a name ("]" doubled), then as a text for OBJECT_ID (apostrophes doubled).
    const QString name = FCnn.QuoteName(T);
    FCnn.Execute(TUtil::ConcatLn({QStringLiteral("IF OBJECTPROPERTY(OBJECT_ID({0:s}), 'TableHasIdentity') = 1"),
                                  AOn ? QStringLiteral("\tSET IDENTITY_INSERT {0:nfq} ON")
                                      : QStringLiteral("\tSET IDENTITY_INSERT {0:nfq} OFF")}),
                 {Variant(name)});
}

void TDBSeedLoader::LoadDataFiles(const QStringList& ASchemaTables, const QStringList& ASkipTables,
                                  const TCreateUpdateDataBaseEvent& AEvent)
{
    // FTruncated is cleared once per run, so a truncated table is emptied only once even when
    // several files seed it.
    FTruncated.clear();
    // Files load one after another. An exception from one file stops the files after it.
    for (const QString& file : SeedFiles(FDataDir))
        LoadFile(file, ASchemaTables, ASkipTables, AEvent);
}

void TDBSeedLoader::RunAddressScript(const QString& T, const TCreateUpdateDataBaseEvent& AEvent)
{
    // The script's file name compares without regard to case, as it did where the seeds began.
    QString script;
    // If several file names match the wanted name ignoring case, the last one listed is used.
    const QString wanted = T + QStringLiteral(".sql");
    for (const QString& name : QDir(FDataDir).entryList(QDir::Files))
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            script = QDir(FDataDir).filePath(name);
    if (script.isEmpty())
        return;
    SetIdentityInsert(T, true);
    // The guard switches IDENTITY_INSERT off however the method exits, including through an
    // exception.
    const auto identity = Finally([&] { SetIdentityInsert(T, false); });
    // The progress arguments are total, position and text, so this reports step 1 of 2.
    if (AEvent)
        AEvent(2, 1, QStringLiteral("Executing script for table: ") + T);
    // All or nothing: a script that failed half way would leave rows, and a table with rows never
    // gets its script again.
    FCnn.StartTransaction();
    // If ExecuteScript throws, the guard rolls back. After a successful Commit, the guard is
    // dismissed so no rollback runs.
    auto rollback = Finally([this] { FCnn.Rollback(); });
    FCnn.ExecuteScript(script);
    FCnn.Commit();
    rollback.Dismiss();
}

void TDBSeedLoader::LoadFile(const QString& AFileName, const QStringList& ASchemaTables,
                             const QStringList& ASkipTables, const TCreateUpdateDataBaseEvent& AEvent)
{
    // Errors from loading or parsing the XML are raised again with the file name prepended.
    TLibXml2Object xml;
    try {
        xml.LoadFromFile(AFileName);
        xml.XPathInit();
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("Seed file \"%1\": %2").arg(AFileName, e.Message()));
    }

    QStringList tables;
    // A schema entry may carry more after a comma; only the part before the first comma is the
    // table name.
    for (const QString& entry : ASchemaTables)
        tables.append(entry.section(u',', 0, 0));

    // Every row must name a table of the schema: a row that would be passed over silently is a
    // mistake in the file.
    {
        // Checks every row before any data is written. For example, a third row naming a table not
        // in the schema fails with "row 3", because the count is 1-based here.
        const TXmlNodeList rows = xml.SelectNodes(QStringLiteral("//rows/row"));
        for (int i = 0; i < rows.Length; ++i) {
            const QString name = rows.Item[i].GetAttribute(QStringLiteral("tableName"));
            if (!ContainsCI(tables, name))
                throw Exception(QStringLiteral("Seed file \"%1\", row %2: the table \"%3\" is not in the schema file")
                                    .arg(AFileName)
                                    .arg(i + 1)
                                    .arg(name));
        }
    }

    // Tables are processed in schema order, not in the order rows appear in the file.
    for (const QString& T : tables) {
        if (ContainsCI(ASkipTables, T))
            continue;
        // If such a table already holds any row, none of its seed rows are loaded.
        if (ContainsCI(kSeededWhileEmpty, T)
            && TUtil::VarToInt(FCnn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM {0:nfq}"), {Variant(FCnn.QuoteName(T))})) > 0)
            continue;
        // The script runs only for an empty table. The file's rows for that table are then still
        // loaded, after the script.
        if (ContainsCI(kAddressTables, T)
            && TUtil::VarToInt(FCnn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM {0:nfq}"), {Variant(FCnn.QuoteName(T))})) == 0)
            RunAddressScript(T, AEvent);
        if (AEvent)
            AEvent(1, 0, QStringLiteral("Search data for ") + T);
        // XPath 1.0 has no lower-case function, so translate folds ASCII capitals in the attribute
        // to lower case, and T is lower-cased to match. Non-ASCII letters keep their case.
        const TXmlNodeList rows = xml.SelectNodes(
            QStringLiteral("//rows/row[translate(@tableName, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')=\"")
            + T.toLower() + QStringLiteral("\"]"));
        if (rows.Length == 0)
            continue;
        LoadTableRows(AFileName, T, rows.Item, AEvent);
    }
}

std::optional<QSet<QString>> TDBSeedLoader::ExistingUUIDs(const QString& T, const TClientDataSet& ATable, int ARows)
{
    // The UUIDs the table holds, in lower case, so that a row that cannot be there is not looked
    // for one by one. Only for a table of at most ten rows per seed row (reading a large table to
    // place a few rows would cost more than it saves), and only when every UUID is a plain one:
    // the server's collation may match other texts in ways a set cannot.
    if (!ATable.FindField(QStringLiteral("UUID")))
        return std::nullopt;
    // Three seed rows give a limit of 31. If 31 UUIDs come back, the table has more than 30 rows
    // and the set is not built.
    const qint64 limit = qint64(ARows) * 10 + 1;
    // MSSQL uses TOP; the other engines use LIMIT.
    const QString sql = FCnn.Driver() == drMSSQL ? QStringLiteral("SELECT TOP %1 [UUID] FROM {0:nfq}").arg(limit)
                                                 : QStringLiteral("SELECT [UUID] FROM {0:nfq} LIMIT %1").arg(limit);
    TClientDataSet ds;
    FCnn.SelectInto(ds, sql, {Variant(FCnn.QuoteName(T))});
    if (ds.RecordCount() >= limit)
        return std::nullopt;
    QSet<QString> uuids;
    uuids.reserve(ds.RecordCount());
    const TField* f = ds.Fields(0);
    for (ds.First(); !ds.Eof(); ds.Next()) {
        // Rows with a NULL UUID add nothing to the set.
        if (f->IsNull())
            continue;
        const QString uuid = f->AsString().trimmed();
        // A single non-plain UUID in the table abandons the set, and every row is then looked up
        // one by one.
        if (!IsPlainUUID(uuid))
            return std::nullopt;
        uuids.insert(uuid.toLower());
    }
    return uuids;
}

void TDBSeedLoader::LoadTableRows(const QString& AFileName, const QString& T, const QList<TXmlNode>& ARows,
                                  const TCreateUpdateDataBaseEvent& AEvent)
{
    const int n = static_cast<int>(ARows.size());
    // current is the 0-based index of the row being handled, or -1 outside the row loops. A
    // message for the first row therefore reads "row 0 of n".
    int current = -1;
    auto context = [&]() {
        return current < 0 ? QStringLiteral("Seed file \"%1\", table %2: ").arg(AFileName, T)
                           : QStringLiteral("Seed file \"%1\", table %2, row %3 of %4: ").arg(AFileName, T).arg(current).arg(n);
    };
    // Calls AEvent with the row count, the 1-based position and the text. In the text, {0} is the
    // 0-based index, {1} is the count and {2} is the table.
    auto report = [&](const char* text, int i) {
        if (AEvent)
            AEvent(n, i + 1, TUtil::FormatSQL(QString::fromLatin1(text), {Variant(i), Variant(n), Variant(T)}));
    };

    TClientDataSet cds;
    TDBRecords records(FCnn);
    // Saves the flag so the guard can restore it to the caller's value.
    const bool ignoreAutoIncrement = FCnn.IgnoreAutoIncrement();
    SetIdentityInsert(T, true);
    const auto restore = Finally([&] {
        FCnn.SetIgnoreAutoIncrement(ignoreAutoIncrement);
        SetIdentityInsert(T, false);
    });
    try {
        // The columns are checked before the table's first row is written.
        FCnn.SelectInto(cds, QStringLiteral("SELECT * FROM {0:nfq} WHERE 1=0"), {Variant(FCnn.QuoteName(T))});
        for (int i = 0; i < n; ++i) {
            current = i;
            const TXmlNode& row = ARows[i];
            if (row.HasAttribute(QStringLiteral("dbms"))
                && GetDbmsDriver(row.GetAttribute(QStringLiteral("dbms"))) != FCnn.Driver())
                continue;  // another engine's row may name that engine's own columns
            // Apart from tableName, dbms and keyFields, every attribute must name a column of the
            // table.
            for (const TXmlAttribute& a : row.GetAttributes()) {
                if (a.Name == QLatin1String("tableName") || a.Name == QLatin1String("dbms")
                    || a.Name == QLatin1String("keyFields"))
                    continue;
                if (!FindFieldEx(&cds, a.Name))
                    throw Exception(QStringLiteral("the column \"%1\" is not in the table").arg(a.Name));
            }
        }
        // Reset so that an error during truncation gets the table prefix without a row number.
        current = -1;

        // FTruncated holds upper-cased names, so a table is truncated once per run whatever case
        // the schema uses for its name.
        if (ContainsCI(kTruncatedTables, T) && !FTruncated.contains(T.toUpper())) {
            // SQLite (the demo database) has no TRUNCATE.
            FCnn.Execute(FCnn.Driver() == drSQLite ? QStringLiteral("DELETE FROM {0:nfq}") : QStringLiteral("TRUNCATE TABLE {0:nfq}"),
                         {Variant(FCnn.QuoteName(T))});
            FTruncated.insert(T.toUpper());
        }
        // Switched on for this table's rows only; the restore guard puts back the saved value.
        FCnn.SetIgnoreAutoIncrement(true);
        // Built after truncation, so a table that was just truncated gives an empty set, and its
        // rows are inserted without being looked up.
        std::optional<QSet<QString>> existingUUIDs = ExistingUUIDs(T, cds, n);

        for (int i = 0; i < n; ++i) {
            current = i;
            const TXmlNode& row = ARows[i];
            const QList<TXmlAttribute> attributes = row.GetAttributes();
            QHash<QString, QString> byName;
            for (const TXmlAttribute& a : attributes)
                byName.insert(a.Name, a.Value);

            if (byName.contains(QStringLiteral("dbms")) && GetDbmsDriver(byName.value(QStringLiteral("dbms"))) != FCnn.Driver()) {
                report("Skip row (dbms) {0} of {1} from table: {2}", i);
                continue;
            }

            // The existing row.
            if (byName.contains(QStringLiteral("keyFields"))) {
                // keyFields is a comma list. Empty items, and an item equal to the table name, are
                // skipped. Each key's value comes from the row's attribute of that name, and a
                // missing attribute counts as empty. With keyFields="Code,StoreID", Code="A" and
                // no StoreID, the condition becomes WHERE 1=1 AND Code matches A AND (StoreID IS
                // NULL OR StoreID = '').
                QString where = QStringLiteral("WHERE 1=1");
                for (const QString& item : byName.value(QStringLiteral("keyFields")).split(u',')) {
                    const QString key = item.trimmed();
                    if (key.isEmpty() || key == T)
                        continue;
                    const QString value = byName.value(key);
                    const TVariantList args{Variant(FCnn.QuoteName(key)), Variant(value)};
                    // An empty key matches a column that is NULL or empty, as the seed cannot tell them apart.
                    where += QStringLiteral(" AND ")
                             + (value.isEmpty() ? TUtil::FormatSQL(QStringLiteral("({0:nfq} IS NULL OR {0:nfq} = '')"), args)
                                                : TUtil::FormatSQL(QStringLiteral("{0:nfq} = {1:sn}"), args));
                }
                FCnn.SelectInto(cds, QStringLiteral("SELECT * FROM {0:nfq} {1:nfq}"), {Variant(FCnn.QuoteName(T)), Variant(where)});
            } else if (byName.contains(QStringLiteral("UUID"))
                       && !(existingUUIDs && IsPlainUUID(byName.value(QStringLiteral("UUID")))
                            && !existingUUIDs->contains(byName.value(QStringLiteral("UUID")).toLower()))) {
                // The lookup is skipped only when the set proves the UUID absent. Without a set,
                // or for a non-plain UUID, the database is always queried.
                records.GetByUUID(cds, T, byName.value(QStringLiteral("UUID")));
            } else {
                // Known to find nothing: the table's columns without a row.
                cds.EmptyDataSet();
            }

            // Either field may be null when the table has no column of that name.
            TField* idField = cds.FindField(QStringLiteral("ID"));
            TField* uuidField = cds.FindField(QStringLiteral("UUID"));
            Variant keptID;
            Variant keptUUID;
            // Only the first matching row is updated.
            const bool existing = !cds.IsEmpty();
            if (existing) {
                cds.First();
                TField* lastUpdate = cds.FindField(QStringLiteral("LastUpdate"));
                // The row is skipped when the seed's LastUpdate is not later than the stored one,
                // compared in milliseconds, so equal values skip. If the seed has no LastUpdate,
                // or the stored value is NULL, the row is always written.
                if (byName.contains(QStringLiteral("LastUpdate")) && lastUpdate && !lastUpdate->IsNull()
                    && Millis(StrToDateTimeXml(byName.value(QStringLiteral("LastUpdate"))))
                           <= Millis(lastUpdate->AsDateTime())) {
                    report("Skip row (LastUpdate) {0} of {1} from table: {2}", i);
                    continue;
                }
                cds.Edit();
                // The row keeps the ID and UUID it has: other rows may point to either.
                if (idField)
                    keptID = idField->Value();
                if (uuidField)
                    keptUUID = uuidField->Value();
            } else {
                cds.Append();
            }

            // Maps a field name to the seed text of a decimal value written in plain digits.
            QHash<QString, QString> exactDecimals;
            for (const TXmlAttribute& a : attributes) {
                if (a.Name == QLatin1String("tableName"))
                    continue;
                TField* f = FindFieldEx(&cds, a.Name);
                if (!f)
                    continue;  // "dbms" or "keyFields" without a column of that name
                const TFieldType t = f->DataType();
                const QString& text = a.Value;
                // For date and time columns, an empty text writes NULL.
                if (t == ftDate) {
                    f->SetValue(text.isEmpty() ? Variant::Null() : Variant(StrToDateXml(text)));
                } else if (t == ftTime) {
                    f->SetValue(text.isEmpty() ? Variant::Null() : Variant(StrToTimeXml(text)));
                } else if (t == ftDateTime || t == ftTimeStamp) {
                    f->SetValue(text.isEmpty() ? Variant::Null() : Variant(StrToDateTimeXml(text)));
                } else if (IsBase64Field(t)) {
                    f->SetValue(Variant(GlobalBase64Encoding().DecodeStringToBytes(text)));
                } else if (IsIntegerField(t) || IsFloatField(t) || t == ftBoolean) {
                    // Surrounding blanks are ignored. An empty number writes NULL.
                    const QString number = text.trimmed();
                    if (number.isEmpty()) {
                        f->SetValue(Variant::Null());
                    } else if (t == ftBoolean) {
                        // Accepts 1, 0, true and false in any case. Any other text, such as "yes",
                        // raises EConvertError.
                        if (number == QLatin1String("1") || number.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                            f->SetValue(Variant(true));
                        else if (number == QLatin1String("0") || number.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                            f->SetValue(Variant(false));
                        else
                            throw EConvertError(QStringLiteral("\"%1\" is not a valid Boolean for the column \"%2\"").arg(text, a.Name));
                    } else if (IsIntegerField(t)) {
                        // toLongLong reads base 10 only. "1.0", or a value beyond 64 bits, fails.
                        bool ok = false;
                        const qlonglong v = number.toLongLong(&ok);
                        if (!ok)
                            throw EConvertError(QStringLiteral("\"%1\" is not a valid integer for the column \"%2\"").arg(text, a.Name));
                        f->SetValue(Variant(static_cast<long long>(v)));
                    } else {
                        if (!IsSeedNumber(number))
                            throw EConvertError(QStringLiteral("\"%1\" is not a valid number for the column \"%2\"").arg(text, a.Name));
                        // "12.345" for a BCD column is also kept as text; "1.2e3" is sent only as
                        // the double.
                        f->SetValue(Variant(number.toDouble()));
                        // Plain digits reach a decimal column as the text itself; every server
                        // converts that exactly (an exponent is not read as one by all of them).
                        if (IsExactDecimalField(t) && !number.contains(u'e', Qt::CaseInsensitive))
                            exactDecimals.insert(f->FieldName(), number);
                    }
                } else if (IsStringType(t) && f->Size() > 0) {
                    // Cut to the column, never shorter.
                    f->SetValue(Variant(text.left(f->Size())));
                } else {
                    // Other types, including string columns without a size, get the text
                    // unchanged.
                    f->SetValue(Variant(text));
                }
            }

            // A new row without an ID in the seed gets MAX(ID)+1; for example, 41 becomes 42. MAX
            // is queried for each row, and each row is inserted before the next, so consecutive
            // new rows get consecutive numbers.
            if (!existing && !byName.contains(QStringLiteral("ID")) && idField)
                idField->SetValue(Variant(static_cast<long long>(
                    TUtil::VarToInt(FCnn.ExecuteScalar(QStringLiteral("SELECT MAX(ID) FROM {0:nfq}"), {Variant(FCnn.QuoteName(T))})) + 1)));
            // The kept values overwrite anything the seed set. A row matched by keyFields
            // therefore keeps its stored UUID even when the seed carries a different one.
            if (existing) {
                if (idField)
                    idField->SetValue(keptID);
                if (uuidField)
                    uuidField->SetValue(keptUUID);
            }
            cds.Post();

            // An existing row gets the columns the seed names, and its key: a column written
            // back unchanged could lose digits on the way.
            TFields written = cds.FieldList();
            // Only primary-key columns, and columns some attribute (other than tableName) resolves
            // to, are written. A dbms or keyFields attribute counts when the table has a column of
            // that name.
            if (existing) {
                const std::shared_ptr<TDBTable> table = records.Table(T);
                written.clear();
                for (TField* f : cds.FieldList()) {
                    const std::shared_ptr<TDBColumn> column = table->Columns().GetItem(f->FieldName());
                    bool named = column && column->IsPrimaryKey();
                    for (const TXmlAttribute& a : attributes)
                        named = named || (a.Name != QLatin1String("tableName") && FindFieldEx(&cds, a.Name) == f);
                    if (named)
                        written.append(f);
                }
            }
            const std::unique_ptr<TParams> params = TDBRecords::CreateDBParamsFromFields(written);
            // Only exact decimals among the written fields have a parameter. Each one is switched
            // to a wide-string parameter of size 0 that carries the seed text.
            for (auto it = exactDecimals.cbegin(); it != exactDecimals.cend(); ++it) {
                if (TParam* p = params->FindParam(it.key())) {
                    p->DataType = ftWideString;
                    p->Size = 0;
                    p->SetValue(Variant(it.value()));
                }
            }
            if (existing)
                records.Update(T, *params);
            else
                records.Insert(T, *params);
            // The set is kept up to date only while it exists, and only for tables with a UUID
            // column.
            if (existingUUIDs && uuidField) {
                // A later row of the run with the same UUID must find this one.
                const QString uuid = uuidField->IsNull() ? QString() : uuidField->AsString().trimmed();
                // A plain UUID is added in lower case. A non-empty, non-plain one drops the set
                // for the remaining rows. An empty one changes nothing.
                if (IsPlainUUID(uuid))
                    existingUUIDs->insert(uuid.toLower());
                else if (!uuid.isEmpty())
                    existingUUIDs.reset();
            }
            // Reported only after the row has been written; skipped rows report through their own
            // messages.
            report("Update row {0} of {1} from table: {2}", i);
        }
    } catch (const Exception& e) {
        // The message is prefixed with the file and table, plus the row when current is 0 or more.
        // The restore guard runs as this new exception leaves the method.
        throw Exception(context() + e.Message());
    }
}
