// A row read through the record operations and saved unchanged must leave the database as it was,
// with placeholders and with literal statements, on MariaDB and on SQLite files: exact decimals,
// unsigned 64-bit numbers, every MySQL TIME, texts with NUL, SQLite values outside their column's
// declared type. The stored values are compared as the database itself writes them.
#include "RecordsTestSupport.h"

#include "connections/records/Records.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Fills DECIMAL(65,30) exactly: 35 integer digits and 30 fraction digits. That is far more than a
// double holds, so any pass through floating point would change the stored text.
const char* const kWide = "12345678901234567890123456789012345.123456789012345678901234567891";

class ValuesLive : public RecordsLiveFixture {
protected:
    ValuesLive() : RecordsLiveFixture("v.db") {}

    // Rebuilds Vals from nothing so every test starts from the same rows. The DROP comes first
    // because a server database can still hold the table from an earlier run.
    void CreateTables() override
    {
        Cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS Vals"));
        if (MySQL()) {
            Cnn->Execute(QStringLiteral("CREATE TABLE Vals (ID INT NOT NULL PRIMARY KEY, Price DECIMAL(18,4), "
                                        "Wide DECIMAL(65,30), Big BIGINT UNSIGNED, Mask BIT(64), At TIME, "
                                        "Name VARCHAR(20), Stamp DATETIME) CHARACTER SET utf8mb4"));
            // Row 1 holds the upper limits: the largest BIGINT UNSIGNED (2^64-1), all 64 bits set,
            // and the largest TIME. Row 2 holds 2^63, one past the signed 64-bit range, the top
            // bit alone, and the lowest TIME. Both names carry a control byte inside the text.
            Cnn->Execute(QStringLiteral(
                "INSERT INTO Vals VALUES "
                "(1, 12345678901234.5678, %1, 18446744073709551615, x'FFFFFFFFFFFFFFFF', '838:59:59', "
                "CONCAT('a', CHAR(0), 'b'), '2024-03-05 13:04:05'), "
                "(2, -99999999999999.9999, -0.000000000000000000000000000001, 9223372036854775808, "
                "x'8000000000000000', '-838:59:59', CONCAT('x', CHAR(1), 'y'), NULL), "
                "(3, 0.0001, 1, 0, 0, '10:20:30', 'plain', '2024-03-05 00:00:00')")
                             .arg(QLatin1String(kWide)));
        } else {
            Cnn->Execute(QStringLiteral("CREATE TABLE Vals (ID INTEGER PRIMARY KEY, Price DECIMAL(18,4), "
                                        "Wide DECIMAL(38,10), N INTEGER, Stamp DATETIME, Name TEXT)"));
            // Several values do not fit their column's declared type: text in DECIMAL and INTEGER,
            // a real in INTEGER, numbers in DATETIME. SQLite keeps each in its own storage class,
            // which the round trip must not change. Row 3 has a NULL name and row 4 an empty one,
            // so the two must stay apart.
            Cnn->Execute(QStringLiteral(
                "INSERT INTO Vals VALUES "
                "(1, 12345678901234.5678, 1234567890.0123456789, 5, '2024-03-05 13:04:05', 'a' || char(0) || 'b'), "
                "(2, -99999999999999.9999, 'n/a', 'abc', 1614834367, 'x' || char(1) || 'y'), "
                "(3, 0.1, 0.30000000000000004, 1.5, 2459277.5, NULL), "
                "(4, '0.0001', 1e-7, 9223372036854775807, 'yesterday', '')"));
        }
    }

    // Every stored value as the database writes it, with its storage class on SQLite.
    QStringList Snapshot()
    {
        // On MariaDB the server renders each value as text, and BIT and Name go through HEX so
        // that bits and embedded bytes compare exactly. On SQLite, typeof plus quote records both
        // the storage class and the literal, so 5 saved back as 5.0 or '5' counts as a difference.
        const QString sql =
            MySQL() ? QStringLiteral("SELECT ID, CAST(Price AS CHAR) AS P, CAST(Wide AS CHAR) AS W, CAST(Big AS CHAR) AS B, "
                                     "HEX(Mask) AS M, CAST(At AS CHAR) AS A, HEX(Name) AS N, CAST(Stamp AS CHAR) AS S "
                                     "FROM Vals ORDER BY ID")
                    : QStringLiteral("SELECT ID, typeof(Price) || ':' || quote(Price) AS P, "
                                     "typeof(Wide) || ':' || quote(Wide) AS W, typeof(N) || ':' || quote(N) AS Q, "
                                     "typeof(Stamp) || ':' || quote(Stamp) AS S, hex(Name) AS H FROM Vals ORDER BY ID");
        TClientDataSet ds;
        ds.SetData(Cnn->Select(sql));
        QStringList rows;
        // One string per row, with the cells joined by '|'. Rows follow ID order, so two snapshots
        // compare row by row.
        for (int r = 0; r < ds.RecordCount(); ++r) {
            QStringList cells;
            for (int f = 0; f < ds.FieldCount(); ++f)
                cells << ds.RecordValue(r, f).ToString();
            rows << cells.join(u'|');
        }
        return rows;
    }

    // Reads every column in ID order through TClientDataSet, the same path the record operations
    // use. First..Last therefore walks the rows in the same order as Snapshot.
    std::unique_ptr<TClientDataSet> Rows()
    {
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetData(Cnn->Select(QStringLiteral("SELECT * FROM Vals ORDER BY ID")));
        return ds;
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ValuesLive,
                         LiveModes(), LiveModeName);

TEST_P(ValuesLive, RowsReadAndSavedUnchangedStoreTheSameValues)
{
    const QStringList before = Snapshot();
    // Guards against an empty table, which would make the later equality pass trivially.
    ASSERT_EQ(before.size(), MySQL() ? 3 : 4);
    auto rows = Rows();
    // Each row goes to Rec->Update unedited, so any change in the snapshot comes from how the
    // values were read or written back.
    for (rows->First(); !rows->Eof(); rows->Next())
        Rec->Update(QStringLiteral("Vals"), rows->FieldList());
    EXPECT_EQ(Snapshot(), before);
}

TEST_P(ValuesLive, ExactAndUnsignedValuesAreWrittenBack)
{
    auto rows = Rows();
    // Row 3 on MariaDB and row 4 on SQLite hold the small values. Each is rewritten below with
    // extreme values, so any narrowing or rounding on the way back would show.
    rows->Last();  // the row of small values
    rows->Edit();
    // The lowest value DECIMAL(18,4) can hold.
    rows->FieldByName(QStringLiteral("Price"))->SetAsString(QStringLiteral("-99999999999999.9999"));
    if (MySQL()) {
        rows->FieldByName(QStringLiteral("Wide"))->SetAsString(QLatin1String(kWide));
        // Set as an unsigned 64-bit Variant rather than text, so the value must survive the
        // numeric path.
        rows->FieldByName(QStringLiteral("Big"))->SetValue(Variant(18446744073709551615ULL));
        // The decimal text 2^64-2 must land in BIT(64) as every bit but the lowest, as the
        // FFFFFFFFFFFFFFFE expected below shows.
        rows->FieldByName(QStringLiteral("Mask"))->SetAsString(QStringLiteral("18446744073709551614"));
        rows->FieldByName(QStringLiteral("At"))->SetAsString(QStringLiteral("-838:59:59"));
    } else {
        rows->FieldByName(QStringLiteral("N"))->SetAsString(QStringLiteral("12"));
    }
    // Post ends the edit in the dataset, then Update writes the edited field list to the table.
    rows->Post();
    Rec->Update(QStringLiteral("Vals"), rows->FieldList());
    const QString last = Snapshot().constLast();
    // Name and Stamp were not edited, so they must keep row 3's stored values.
    if (MySQL())
        EXPECT_EQ(last, QStringLiteral("3|-99999999999999.9999|%1|18446744073709551615|FFFFFFFFFFFFFFFE|-838:59:59|"
                                       "706C61696E|2024-03-05 00:00:00")
                            .arg(QLatin1String(kWide)));
    else  // SQLite keeps a DECIMAL as the nearest double, which is the integer -10^14 here
        EXPECT_TRUE(last.startsWith(QStringLiteral("4|integer:-100000000000000|"))) << last.toStdString();
    // And read back exactly.
    rows = Rows();
    // The edited row is read back through the dataset. Price and Big must come back as the same
    // text, not rounded through a double.
    rows->Last();
    if (MySQL()) {
        EXPECT_EQ(rows->FieldByName(QStringLiteral("Price"))->AsString(), QStringLiteral("-99999999999999.9999"));
        EXPECT_EQ(rows->FieldByName(QStringLiteral("Big"))->AsString(), QStringLiteral("18446744073709551615"));
    }
}
