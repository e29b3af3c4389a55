// Values at the edges of what the engines hold, read through Select's packet as the tools read
// them: exact decimals, unsigned 64-bit numbers, every MySQL TIME, texts with NUL and control
// characters, and SQLite values that do not match their column's declared type.
#include "EngineTestSupport.h"
#include "support/DbTestServer.h"

#include "connections/engine/MySQLEngine.h"
#include "connections/engine/SQLiteEngine.h"
#include "platform/core/DateUtils.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Readable lists in failure messages.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral("] [")).toStdString() << ']';
}

namespace {

// Turns a packet from Select into a dataset, and checks that the dataset's own packet loads again
// into an identical packet, so no value is lost writing it back.
std::unique_ptr<TClientDataSet> Load(const QByteArray& packet)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->SetData(packet);
    // Whatever was read must load again from the packet it makes.
    TClientDataSet again;
    again.SetData(ds->Data());
    EXPECT_EQ(again.Data(), ds->Data());
    return ds;
}

// The column's values in record order as text, with nulls shown as "<null>" so they cannot be
// mistaken for a text value.
QStringList Column(TClientDataSet& ds, const QString& field)
{
    QStringList out;
    for (int r = 0; r < ds.RecordCount(); ++r) {
        const Variant v = ds.RecordValue(r, ds.FieldByName(field)->Index());
        out << (v.IsNullOrEmpty() ? QStringLiteral("<null>") : v.ToString());
    }
    return out;
}

// The NUL is appended as its own QChar so it stays in the string: a, NUL, b, three characters,
// matching CONCAT('a', CHAR(0), 'b') and 'a' || char(0) || 'b'.
const QString kNulText = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
// x, code 1, code 31, y, tab, z: the same characters as CHAR(1), CHAR(31) and the tab in the MySQL
// and SQLite inserts.
const QString kControlText = QStringLiteral("x") + QChar(u'\x01') + QChar(u'\x1F') + QStringLiteral("y\tz");

// Unlike the tests that skip without a test server, these fail when none is set.
class MySQLValues : public ::testing::Test {
protected:
    std::unique_ptr<TDataBaseConnectionMySQL> Cnn;
    void SetUp() override
    {
        const auto def = TestMySQLConnection(QStringLiteral("qtv_connections_engine"));
        if (!def)
            GTEST_FAIL() << kNoTestMySQL;
        Cnn = std::make_unique<TDataBaseConnectionMySQL>(def);
    }
    // The table, filled, read back through Select's packet in ID order.
    std::unique_ptr<TClientDataSet> Read(const QString& columns, const QString& rows)
    {
        // Dropped and created again on each call, so each case in a loop starts from an empty
        // table with its own columns.
        Cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS Vals"));
        Cnn->Execute(QStringLiteral("CREATE TABLE Vals (ID INT PRIMARY KEY, %1) CHARACTER SET utf8mb4").arg(columns));
        Cnn->Execute(QStringLiteral("INSERT INTO Vals VALUES ") + rows);
        return Load(Cnn->Select(QStringLiteral("SELECT * FROM Vals ORDER BY ID")));
    }
};

} // namespace

// DECIMAL(65,30) is the widest: 35 digits before the point and 30 after, all of which must come
// back unchanged. Row 3 reads back as "1" and "0.0001", with no padding zeros added.
TEST_F(MySQLValues, DecimalsKeepEveryDigit)
{
    auto ds = Read(QStringLiteral("Price DECIMAL(18,4), Wide DECIMAL(65,30)"),
                   QStringLiteral("(1, 12345678901234.5678, 12345678901234567890123456789012345.123456789012345678901234567891), "
                                  "(2, -99999999999999.9999, -0.000000000000000000000000000001), "
                                  "(3, 0.0001, 1), (4, NULL, NULL)"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Price"))->DataType(), ftFMTBcd);
    EXPECT_EQ(Column(*ds, QStringLiteral("Price")),
              QStringList({"12345678901234.5678", "-99999999999999.9999", "0.0001", "<null>"}));
    EXPECT_EQ(Column(*ds, QStringLiteral("Wide")),
              QStringList({"12345678901234567890123456789012345.123456789012345678901234567891",
                           "-0.000000000000000000000000000001", "1", "<null>"}));
}

// 18446744073709551615 and 9223372036854775808 are beyond the largest signed 64-bit number,
// 9223372036854775807, so both columns come back as ftFMTBcd. BIT(64) values are read as unsigned
// numbers: x'8000000000000000' is 2^63, 9223372036854775808.
TEST_F(MySQLValues, UnsignedSixtyFourBitNumbersNeedAWiderType)
{
    auto ds = Read(QStringLiteral("Big BIGINT UNSIGNED, Mask BIT(64)"),
                   QStringLiteral("(1, 18446744073709551615, x'FFFFFFFFFFFFFFFF'), (2, 9223372036854775808, x'8000000000000000'), "
                                  "(3, 9223372036854775807, 1), (4, 0, 0), (5, NULL, NULL)"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Big"))->DataType(), ftFMTBcd);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Mask"))->DataType(), ftFMTBcd);
    EXPECT_EQ(Column(*ds, QStringLiteral("Big")),
              QStringList({"18446744073709551615", "9223372036854775808", "9223372036854775807", "0", "<null>"}));
    EXPECT_EQ(Column(*ds, QStringLiteral("Mask")),
              QStringList({"18446744073709551615", "9223372036854775808", "1", "0", "<null>"}));
}

TEST_F(MySQLValues, EveryTimeTheServerHoldsIsRead)
{
    // Spans beyond a day, and negative ones, are read as the server writes them.
    auto ds = Read(QStringLiteral("At TIME"), QStringLiteral("(1, '838:59:59'), (2, '-838:59:59'), (3, '47:00:00'), "
                                                             "(4, '-00:00:01'), (5, '10:20:30'), (6, NULL)"));
    // Spans such as 838:59:59 and -00:00:01 are not times of a day; they come back as the server's
    // text.
    EXPECT_EQ(Column(*ds, QStringLiteral("At")),
              QStringList({"838:59:59", "-838:59:59", "47:00:00", "-00:00:01", "10:20:30", "<null>"}));
    // Times of day alone keep their time field.
    auto times = Load(Cnn->Select(QStringLiteral("SELECT At FROM Vals WHERE ID = 5")));
    // Row 5 alone holds only 10:20:30, a time of day, so this column keeps the time type and the
    // value converts exactly.
    EXPECT_EQ(times->FieldByName(QStringLiteral("At"))->DataType(), ftTime);
    EXPECT_EQ(times->FieldByName(QStringLiteral("At"))->AsDateTime(), EncodeTime(10, 20, 30, 0));
}

TEST_F(MySQLValues, BooleansHoldingOtherNumbersAndZeroDatesKeepTheirValues)
{
    // A TINYINT(1) is read as a Boolean while it holds 0 and 1; another number makes the column
    // small integers, never 1. A zero date is no day: the column keeps the server's texts.
    Cnn->Execute(QStringLiteral("SET SESSION sql_mode = 'STRICT_TRANS_TABLES'"));
    struct TCase {
        const char* Name;
        const char* Rows;
        TFieldType Type;
        QStringList Values;
    };
    // The type is decided from the whole column: in "Minus one later" the first rows are 1 and 0,
    // yet the -1 in row 3 still makes every row a small integer, and 1 reads as "1", not as True.
    const QList<TCase> cases = {
        {"Booleans", "(1, 1, NULL, NULL), (2, 0, NULL, NULL)", ftBoolean, {"True", "False"}},
        {"Two first", "(1, 2, NULL, NULL), (2, 1, NULL, NULL), (3, 0, NULL, NULL)", ftSmallint, {"2", "1", "0"}},
        {"Minus one later", "(1, 1, NULL, NULL), (2, 0, NULL, NULL), (3, -1, NULL, NULL), (4, NULL, NULL, NULL)", ftSmallint,
         {"1", "0", "-1", "<null>"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto ds = Read(QStringLiteral("Flag TINYINT(1), Born DATE, Stamp DATETIME"), QString::fromLatin1(c.Rows));
        EXPECT_EQ(ds->FieldByName(QStringLiteral("Flag"))->DataType(), c.Type);
        EXPECT_EQ(Column(*ds, QStringLiteral("Flag")), c.Values);
    }
    // The session's sql_mode is STRICT_TRANS_TABLES alone, without the zero-date modes, so MariaDB
    // accepts the 0000-00-00 rows.
    auto dates = Read(QStringLiteral("Flag TINYINT(1), Born DATE, Stamp DATETIME"),
                      QStringLiteral("(1, 0, '2024-02-29', '2024-02-29 23:59:59'), (2, 0, '0000-00-00', '0000-00-00 00:00:00'), "
                                     "(3, 0, NULL, NULL)"));
    // Zero dates cannot become a date, so the column keeps the server's text for every row,
    // including 2024-02-29.
    EXPECT_EQ(Column(*dates, QStringLiteral("Born")), QStringList({"2024-02-29", "0000-00-00", "<null>"}));
    EXPECT_EQ(Column(*dates, QStringLiteral("Stamp")), QStringList({"2024-02-29 23:59:59", "0000-00-00 00:00:00", "<null>"}));
}

TEST_F(MySQLValues, TextsKeepNulAndControlCharacters)
{
    auto ds = Read(QStringLiteral("Name VARCHAR(20), Notes TEXT"),
                   QStringLiteral("(1, CONCAT('a', CHAR(0), 'b'), CONCAT('x', CHAR(1), CHAR(31), 'y\tz')), (2, '', NULL)"));
    // Row 2 tells an empty text apart from NULL: '' stays "", NULL becomes "<null>".
    EXPECT_EQ(Column(*ds, QStringLiteral("Name")), QStringList({kNulText, ""}));
    EXPECT_EQ(Column(*ds, QStringLiteral("Notes")), QStringList({kControlText, "<null>"}));
}

TEST(SQLiteValues, TextsKeepNul)
{
    QTemporaryDir dir;
    TDataBaseConnectionSQLite cnn(TestSQLiteConnection(dir.filePath(QStringLiteral("nul.db"))));
    cnn.Execute(QStringLiteral("CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT)"));
    cnn.Execute(QStringLiteral("INSERT INTO T VALUES (1, 'a' || char(0) || 'b'), (2, 'x' || char(1) || char(31) || 'y' || char(9) || 'z')"));
    auto ds = Load(cnn.Select(QStringLiteral("SELECT Name FROM T ORDER BY ID")));
    EXPECT_EQ(Column(*ds, QStringLiteral("Name")), QStringList({kNulText, kControlText}));
}

// SQLite lets any value go into any column, so the declared types here promise nothing about what
// is read back.
TEST(SQLiteValues, ValuesOutsideTheDeclaredTypeAreDelivered)
{
    QTemporaryDir dir;
    TDataBaseConnectionSQLite cnn(TestSQLiteConnection(dir.filePath(QStringLiteral("odd.db"))));
    cnn.Execute(QStringLiteral("CREATE TABLE Odd (ID INTEGER PRIMARY KEY, N INTEGER, Stamp DATETIME, Day DATE, "
                               "Amount DECIMAL(18,4))"));
    cnn.Execute(QStringLiteral(
        "INSERT INTO Odd VALUES "
        "(1, 5, '2021-03-04 05:06:07', '2021-03-04', 12345678901234.5678), "
        "(2, 'abc', '2021-03-04T05:06:07Z', '2021-03-04 10:00:00', 'n/a'), "
        "(3, 1.5, '2021-03-04T05:06:07.250-06:00', NULL, 0.1), "
        "(4, NULL, 1614834367, NULL, NULL), "
        "(5, NULL, 2459277.5, NULL, NULL), "
        "(6, NULL, 'yesterday', NULL, NULL), "
        "(7, 9223372036854775807, NULL, NULL, NULL)"));

    // ISO 8601 date-times, with "T", "Z" or an offset, are date-times (in UTC when they carry a zone).
    auto iso = Load(cnn.Select(QStringLiteral("SELECT ID, Stamp FROM Odd WHERE ID <= 3 ORDER BY ID")));
    // Rows 1 to 3 all hold ISO 8601 texts, so the column stays a date-time.
    ASSERT_EQ(iso->FieldByName(QStringLiteral("Stamp"))->DataType(), ftDateTime);
    // Record 1 is ID 2: '2021-03-04T05:06:07Z' is already UTC, so 05:06:07.
    EXPECT_EQ(iso->RecordValue(1, 1).ToDateTime(), EncodeDateTime(2021, 3, 4, 5, 6, 7, 0));
    // ID 3: 05:06:07.250 at -06:00 plus six hours is 11:06:07.250 UTC.
    EXPECT_EQ(iso->RecordValue(2, 1).ToDateTime(), EncodeDateTime(2021, 3, 4, 11, 6, 7, 250));

    // Anything else turns its column into text, every row of it as it reads.
    auto all = Load(cnn.Select(QStringLiteral("SELECT * FROM Odd ORDER BY ID")));
    ASSERT_EQ(all->RecordCount(), 7);
    for (const char* name : {"N", "Stamp", "Day"})
        EXPECT_EQ(all->FieldByName(QString::fromLatin1(name))->DataType(), ftWideMemo) << name;
    EXPECT_EQ(Column(*all, QStringLiteral("N")),
              QStringList({"5", "abc", "1.5", "<null>", "<null>", "<null>", "9223372036854775807"}));
    // Once the column is text, ISO values are still written as UTC date-times: row 3's offset
    // moves it to 11:06:07.250, and its milliseconds are kept.
    EXPECT_EQ(Column(*all, QStringLiteral("Stamp")),
              QStringList({"2021-03-04 05:06:07", "2021-03-04 05:06:07", "2021-03-04 11:06:07.250", "1614834367",
                           "2459277.5", "yesterday", "<null>"}));
    // Only the first two rows are compared; the DATE column's date-time text is kept whole, not
    // cut to a day.
    EXPECT_EQ(Column(*all, QStringLiteral("Day")).mid(0, 2), QStringList({"2021-03-04", "2021-03-04 10:00:00"}));
    EXPECT_EQ(Column(*all, QStringLiteral("Amount")).mid(0, 3),
              QStringList({"12345678901234.568", "n/a", "0.1"}));  // SQLite keeps 17 digits of a REAL

    // A column whose values all fit keeps its type.
    auto amounts = Load(cnn.Select(QStringLiteral("SELECT Amount FROM Odd WHERE ID IN (1, 3)")));
    // Only IDs 1 and 3 are selected, both numbers, so the 'n/a' of ID 2 does not make the column
    // text.
    EXPECT_EQ(amounts->FieldByName(QStringLiteral("Amount"))->DataType(), ftFMTBcd);
}
