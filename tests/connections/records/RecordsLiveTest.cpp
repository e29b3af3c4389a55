// Rows written and read through the record operations on real databases: SQLite files and the
// loopback MariaDB server, each with placeholders and with literal statements. Tables with an
// identity key, a UUID key and a key of two columns; the rows touched must be exactly the
// addressed ones, and texts with apostrophes at the column's full length come back whole.
#include "RecordsTestSupport.h"

#include "connections/records/Records.h"
#include "platform/core/DateUtils.h"

#include <QTemporaryDir>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The uppercase braceless form is 36 characters, the width of the UUID columns, and a fresh value
// per row keeps rows from earlier runs on the shared MariaDB database apart.
QString NewUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Ten characters, three of them apostrophes, and a backslash.
const QString kFullName = QStringLiteral("O'B\\'en's!");
// The length 6 is passed because the first byte is zero and would end a plain C string; the
// literal is split before "ab" so the hex escape does not swallow those letters.
const QByteArray kData("\x00\x27\x5C\xFF""ab", 6);

// Each test runs once per live mode, on a fresh SQLite file or on the shared "qtv_records"
// database.
class RecordsLive : public RecordsLiveFixture {
protected:
    RecordsLive() : RecordsLiveFixture("r.db") {}

    // Tables are dropped first because the MariaDB database outlives a run. Ident and Vorn differ
    // per engine only in how the identity key is declared. UuidKey and Pair use syntax both
    // engines accept.
    void CreateTables() override
    {
        for (const char* t : {"Ident", "UuidKey", "Pair", "Vorn"})
            Cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QString::fromUtf8(t)));
        if (MySQL()) {
            // DATETIME(3) keeps milliseconds, which is why the Created value is compared only on
            // MySQL.
            Cnn->Execute(QStringLiteral("CREATE TABLE Ident (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL,"
                                        " Name VARCHAR(10) NULL, Active TINYINT(1) NULL, Amount DECIMAL(18,4) NULL,"
                                        " Created DATETIME(3) NULL, Data BLOB NULL) CHARACTER SET utf8mb4"));
            // Vorn receives the rows written for replicated tables; the replication test reads its
            // UUID, TableName and Deleted columns.
            Cnn->Execute(QStringLiteral("CREATE TABLE Vorn (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36),"
                                        " LastUpdate DATETIME(3), TableName VARCHAR(64), Deleted CHAR(1))"));
        } else {
            Cnn->Execute(QStringLiteral("CREATE TABLE Ident (ID INTEGER PRIMARY KEY AUTOINCREMENT, UUID VARCHAR(36) NOT NULL,"
                                        " Name VARCHAR(10), Active BOOLEAN, Amount DECIMAL(18,4), Created DATETIME, Data BLOB)"));
            Cnn->Execute(QStringLiteral("CREATE TABLE Vorn (ID INTEGER PRIMARY KEY AUTOINCREMENT, UUID VARCHAR(36),"
                                        " LastUpdate DATETIME, TableName VARCHAR(64), Deleted CHAR(1))"));
        }
        Cnn->Execute(QStringLiteral("CREATE TABLE UuidKey (UUID VARCHAR(36) NOT NULL PRIMARY KEY, Name VARCHAR(10))"));
        Cnn->Execute(QStringLiteral("CREATE TABLE Pair (A INT NOT NULL, B VARCHAR(5) NOT NULL, C VARCHAR(10), PRIMARY KEY (A, B))"));
    }

    // The handler is static and the replication test's handler captures a local list by reference,
    // so it must be cleared before that list goes out of scope and before later tests write.
    void TearDown() override { TDBRecords::SetAddToVornHandler(nullptr); }

    // One full Ident row. The ID stays null by default so the database assigns it. The sizes match
    // the column widths, so kFullName fills Name exactly. 1234.5678 has four decimals, the scale
    // of Amount.
    TParams IdentParams(const QString& uuid, const Variant& id = Variant::Null())
    {
        TParams p;
        p.CreateParam(ftInteger, QStringLiteral("ID")).SetValue(id);
        TParam& u = p.CreateParam(ftString, QStringLiteral("UUID"));
        u.Size = 36;
        u.SetValue(Variant(uuid));
        TParam& n = p.CreateParam(ftString, QStringLiteral("Name"));
        n.Size = 10;
        n.SetValue(Variant(kFullName));
        p.CreateParam(ftBoolean, QStringLiteral("Active")).SetValue(Variant(true));
        p.CreateParam(ftFloat, QStringLiteral("Amount")).SetValue(Variant(1234.5678));
        p.CreateParam(ftDateTime, QStringLiteral("Created")).SetValue(Variant(EncodeDateTime(2024, 3, 5, 13, 4, 5, 123)));
        p.CreateParam(ftBlob, QStringLiteral("Data")).SetValue(Variant(kData));
        return p;
    }

    // Loads the rows of an arbitrary query; Packet loads a packet already returned by GetByID or
    // GetByUUID.
    std::unique_ptr<TClientDataSet> Rows(const QString& sql)
    {
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetData(Cnn->Select(sql));
        return ds;
    }
    std::unique_ptr<TClientDataSet> Packet(const QByteArray& packet)
    {
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetData(packet);
        return ds;
    }
};

} // namespace

TEST_P(RecordsLive, IdentityKeyInsertFetchUpdateDelete)
{
    const QString u1 = NewUUID();
    const QString u2 = NewUUID();
    Rec->Insert(QStringLiteral("Ident"), IdentParams(u1));
    // The new identity is looked up through the row's UUID; the second must be larger, so both
    // inserts got distinct keys.
    const int id1 = Rec->GetLastInsertID(QStringLiteral("Ident"), u1);
    Rec->Insert(QStringLiteral("Ident"), IdentParams(u2));
    const int id2 = Rec->GetLastInsertID(QStringLiteral("Ident"), u2);
    ASSERT_GT(id1, 0);
    ASSERT_GT(id2, id1);

    auto row = Packet(Rec->GetByID(QStringLiteral("Ident"), id1));
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName(QStringLiteral("UUID"))->AsString(), u1);
    EXPECT_EQ(row->FieldByName(QStringLiteral("Name"))->AsString(), kFullName);  // whole, at full length
    EXPECT_EQ(row->FieldByName(QStringLiteral("Active"))->AsBoolean(), true);
    EXPECT_NEAR(row->FieldByName(QStringLiteral("Amount"))->AsFloat(), 1234.5678, 1e-9);
    EXPECT_EQ(row->FieldByName(QStringLiteral("Data"))->AsBytes(), kData);
    // Only here is the column declared with millisecond precision, so the 123 ms survive a round
    // trip.
    if (MySQL()) {
        EXPECT_EQ(row->FieldByName(QStringLiteral("Created"))->AsDateTime().Value(),
                  EncodeDateTime(2024, 3, 5, 13, 4, 5, 123).Value());
    }
    // GetByUUID must address the second row, not the first.
    EXPECT_EQ(Packet(Rec->GetByUUID(QStringLiteral("Ident"), u2))->FieldByName(QStringLiteral("ID"))->AsInteger(), id2);

    // Only the name of row 1 changes; nulls left out keep their columns.
    TParams change;
    // The lowercase "id" and uppercase "NAME" differ in case from the columns, so the update has
    // to match names regardless of case. The ten apostrophes fill the column's full width.
    change.CreateParam(ftInteger, QStringLiteral("id")).SetValue(Variant(id1));
    TParam& name = change.CreateParam(ftString, QStringLiteral("NAME"));
    name.Size = 10;
    name.SetValue(Variant(QStringLiteral("''''''''''")));
    change.CreateParam(ftBlob, QStringLiteral("Data")).SetValue(Variant::Null());
    // With nulls excluded, Data is left out of the SET list and keeps kData. Row 2's Name staying
    // kFullName shows the WHERE clause touched only id1.
    Rec->Update(QStringLiteral("Ident"), change, true);
    row = Packet(Rec->GetByID(QStringLiteral("Ident"), id1));
    EXPECT_EQ(row->FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("''''''''''"));
    EXPECT_EQ(row->FieldByName(QStringLiteral("Data"))->AsBytes(), kData);
    EXPECT_EQ(Packet(Rec->GetByID(QStringLiteral("Ident"), id2))->FieldByName(QStringLiteral("Name"))->AsString(), kFullName);

    // Without exclusion a null clears its column.
    Rec->Update(QStringLiteral("Ident"), change, false);
    // The same change now writes Data as null on row 1 only; row 2 keeps its bytes.
    EXPECT_TRUE(Packet(Rec->GetByID(QStringLiteral("Ident"), id1))->FieldByName(QStringLiteral("Data"))->IsNull());
    EXPECT_EQ(Packet(Rec->GetByID(QStringLiteral("Ident"), id2))->FieldByName(QStringLiteral("Data"))->AsBytes(), kData);

    // An auto-increment key from a data set addresses its row in literal statements too.
    TParams byAutoInc;
    // ftAutoInc is the type a data set gives an identity field, and it must still serve as the key
    // in both statement styles.
    byAutoInc.CreateParam(ftAutoInc, QStringLiteral("ID")).SetValue(Variant(id1));
    Rec->Delete(QStringLiteral("Ident"), byAutoInc);
    // Exactly one row must remain, the one with id2.
    auto left = Rows(QStringLiteral("SELECT ID FROM Ident"));
    ASSERT_EQ(left->RecordCount(), 1);
    EXPECT_EQ(left->FieldByName(QStringLiteral("ID"))->AsInteger(), id2);
}

TEST_P(RecordsLive, UuidAndCompositeKeys)
{
    const QString u = NewUUID();
    TParams p;
    p.CreateParam(ftString, QStringLiteral("UUID")).SetValue(Variant(u));
    p.CreateParam(ftString, QStringLiteral("Name")).SetValue(Variant(QStringLiteral("uno")));
    Rec->Insert(QStringLiteral("UuidKey"), p);
    p.ParamByName(QStringLiteral("Name")).SetValue(Variant(QStringLiteral("dos")));
    // UUID is the primary key here, so the same parameters address the row for the update and the
    // delete.
    Rec->Update(QStringLiteral("UuidKey"), p);
    EXPECT_EQ(Packet(Rec->GetByUUID(QStringLiteral("UuidKey"), u))->FieldByName(QStringLiteral("Name"))->AsString(),
              QStringLiteral("dos"));
    Rec->Delete(QStringLiteral("UuidKey"), p);
    EXPECT_TRUE(Packet(Rec->GetByUUID(QStringLiteral("UuidKey"), u))->IsEmpty());

    const auto pair = [](int a, const QString& b, const QString& c) {
        TParams t;
        t.CreateParam(ftInteger, QStringLiteral("A")).SetValue(Variant(a));
        t.CreateParam(ftString, QStringLiteral("B")).SetValue(Variant(b));
        t.CreateParam(ftString, QStringLiteral("C")).SetValue(Variant(c));
        return t;
    };
    // The three rows share one key part pairwise, (1,a)/(1,b) on A and (1,a)/(2,a) on B. An update
    // or delete that used only one part would hit two rows.
    Rec->Insert(QStringLiteral("Pair"), pair(1, QStringLiteral("a"), QStringLiteral("1a")));
    Rec->Insert(QStringLiteral("Pair"), pair(1, QStringLiteral("b"), QStringLiteral("1b")));
    Rec->Insert(QStringLiteral("Pair"), pair(2, QStringLiteral("a"), QStringLiteral("2a")));
    Rec->Update(QStringLiteral("Pair"), pair(1, QStringLiteral("b"), QStringLiteral("changed")));
    // C is empty here, unlike the stored "1a", yet the row must go, so only A and B may enter the
    // WHERE clause.
    Rec->Delete(QStringLiteral("Pair"), pair(1, QStringLiteral("a"), QString()));
    auto rows = Rows(QStringLiteral("SELECT A, B, C FROM Pair ORDER BY A, B"));
    ASSERT_EQ(rows->RecordCount(), 2);
    // Ordered by A and B, the first remaining row is (1,b) with its changed C, then (2,a)
    // untouched.
    EXPECT_EQ(rows->FieldByName(QStringLiteral("C"))->AsString(), QStringLiteral("changed"));
    rows->Next();
    EXPECT_EQ(rows->FieldByName(QStringLiteral("C"))->AsString(), QStringLiteral("2a"));
}

TEST_P(RecordsLive, SaveInsertsNewRecordsAndUpdatesOthers)
{
    // The condition 1 = 0 yields no rows but all of Ident's fields, ready for Append.
    auto ds = Rows(QStringLiteral("SELECT * FROM Ident WHERE 1 = 0"));
    ds->Append();
    // InitValues fills the fields with initial values; the test later expects Active stored as
    // false and not null, though it never sets Active. ID is then cleared so the database assigns
    // the key.
    TDBRecords::InitValues(*ds);
    ds->FieldByName(QStringLiteral("ID"))->Clear();
    const QString u = NewUUID();
    ds->FieldByName(QStringLiteral("UUID"))->SetAsString(u);
    ds->FieldByName(QStringLiteral("Name"))->SetAsString(kFullName);
    ds->Post();
    // The appended row must be inserted, giving a key findable by its UUID.
    Rec->Save(QStringLiteral("Ident"), *ds, true);
    const int id = Rec->GetLastInsertID(QStringLiteral("Ident"), u);
    ASSERT_GT(id, 0);

    auto stored = Packet(Rec->GetByID(QStringLiteral("Ident"), id));
    EXPECT_EQ(stored->FieldByName(QStringLiteral("Name"))->AsString(), kFullName);
    EXPECT_FALSE(stored->FieldByName(QStringLiteral("Active"))->AsBoolean());
    EXPECT_FALSE(stored->FieldByName(QStringLiteral("Active"))->IsNull());
    stored->Edit();
    stored->FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("otro"));
    stored->Post();
    // The count of 1 at the end shows this Save on a fetched and edited row updated it instead of
    // adding a second row.
    Rec->Save(QStringLiteral("Ident"), *stored, false);
    EXPECT_EQ(Packet(Rec->GetByID(QStringLiteral("Ident"), id))->FieldByName(QStringLiteral("Name"))->AsString(),
              QStringLiteral("otro"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) AS N FROM Ident"))->FieldByName(QStringLiteral("N"))->AsInteger(), 1);
}

TEST_P(RecordsLive, ReplicationFlagNeedsTheUUIDFieldBeforeWriting)
{
    // The data set lacks a UUID field, which the replication flag, the last argument, requires.
    auto ds = Rows(QStringLiteral("SELECT ID, Name FROM Ident WHERE 1 = 0"));
    ds->Append();
    ds->FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("sin uuid"));
    ds->Post();
    // Both calls must raise before any statement runs; UuidKey staying empty shows the insert
    // wrote nothing.
    EXPECT_THROW(Rec->Insert(QStringLiteral("UuidKey"), ds->FieldList(), false, true), EDatabaseError);
    EXPECT_THROW(Rec->Update(QStringLiteral("Ident"), ds->FieldList(), false, true), EDatabaseError);
    EXPECT_TRUE(Rows(QStringLiteral("SELECT * FROM UuidKey"))->IsEmpty());

    auto keyed = Rows(QStringLiteral("SELECT * FROM UuidKey WHERE 1 = 0"));
    keyed->Append();
    const QString u = NewUUID();
    keyed->FieldByName(QStringLiteral("UUID"))->SetAsString(u);
    keyed->FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("con"));
    keyed->Post();
    // With a UUID field present, the insert also writes one Vorn row: the row's UUID, the table
    // name in uppercase, and "F" for Deleted.
    Rec->Insert(QStringLiteral("UuidKey"), keyed->FieldList(), false, true);
    auto vorn = Rows(QStringLiteral("SELECT UUID, TableName, Deleted FROM Vorn"));
    ASSERT_EQ(vorn->RecordCount(), 1);
    EXPECT_EQ(vorn->FieldByName(QStringLiteral("UUID"))->AsString(), u);
    EXPECT_EQ(vorn->FieldByName(QStringLiteral("TableName"))->AsString(), QStringLiteral("UUIDKEY"));
    EXPECT_EQ(vorn->FieldByName(QStringLiteral("Deleted"))->AsString(), QStringLiteral("F"));

    QStringList recorded;
    // A handler replaces the Vorn write. It receives the table name as passed, not uppercased, and
    // Vorn keeps its single row.
    TDBRecords::SetAddToVornHandler([&](TDataBaseConnection&, const QString& table, const QString& uuid) {
        recorded << table + u'/' + uuid;
    });
    Rec->Update(QStringLiteral("UuidKey"), keyed->FieldList(), false, true);
    EXPECT_EQ(recorded, QStringList{QStringLiteral("UuidKey/") + u});
    EXPECT_EQ(Rows(QStringLiteral("SELECT * FROM Vorn"))->RecordCount(), 1);
}

TEST_P(RecordsLive, FirstWriteInsideATransaction)
{
    // The columns are read on a connection of their own while this one holds a transaction.
    Cnn->StartTransaction();
    Rec->Insert(QStringLiteral("Ident"), IdentParams(NewUUID()));
    Rec->Insert(QStringLiteral("Ident"), IdentParams(NewUUID()));
    Cnn->Commit();
    // Both inserts must be visible after the commit.
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) AS N FROM Ident"))->FieldByName(QStringLiteral("N"))->AsInteger(), 2);
}

// Table names reach generated statements quoted: a name built to close the quotes and add a
// statement names a table that does not exist, and a legal name full of quote characters works.
TEST_P(RecordsLive, TableNamesCannotCarryAStatement)
{
    // A table the hostile name tries to drop. Its row count must stay 1 after each attempt.
    Cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS victim"));
    Cnn->Execute(QStringLiteral("CREATE TABLE victim (ID INT)"));
    Cnn->Execute(QStringLiteral("INSERT INTO victim VALUES (1)"));
    // The closing quote character of each engine's identifier quoting: a backquote on MySQL, a
    // double quote on SQLite.
    const QString closing = MySQL() ? QStringLiteral("`") : QStringLiteral("\"");
    const QString hostile = QStringLiteral("v%1 WHERE 1=0; DROP TABLE victim; --").arg(closing);
    const std::function<void()> uses[] = {
        [&] { Rec->GetByID(hostile, 1); },
        [&] { Rec->GetByUUID(hostile, QStringLiteral("u")); },
        [&] { Rec->Insert(hostile, IdentParams(NewUUID())); },
    };
    for (const auto& use : uses) {
        // Every use must raise because no table of that name exists, and victim must still hold
        // its row.
        EXPECT_THROW(use(), Exception);
        EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) AS N FROM victim"))->FieldByName(QStringLiteral("N"))->AsInteger(), 1);
    }

    // Apostrophes, backquotes and brackets in a legal name, and a value with a backslash.
    const QString odd = MySQL() ? QStringLiteral("it's `odd` [x]") : QStringLiteral("it's `odd` \"[x]\"");
    // The table is made by hand through QuoteName, as CreateTables does not know it.
    Cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(Cnn->QuoteName(odd)));
    Cnn->Execute(QStringLiteral("CREATE TABLE %1 (ID INT NOT NULL PRIMARY KEY, Name VARCHAR(20))").arg(Cnn->QuoteName(odd)));
    TParams p;
    p.CreateParam(ftInteger, QStringLiteral("ID")).SetValue(Variant(7));
    TParam& n = p.CreateParam(ftString, QStringLiteral("Name"));
    n.Size = 20;
    // The backslash before an apostrophe must come back as written. On MySQL a backslash in a
    // string literal is an escape by default, which matters in literal mode.
    n.SetValue(Variant(QStringLiteral("a\\'b")));
    Rec->Insert(odd, p);
    auto row = Packet(Rec->GetByID(odd, 7));
    ASSERT_EQ(row->RecordCount(), 1);
    EXPECT_EQ(row->FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("a\\'b"));
    // n refers to the parameter inside p, so the update below sends "c".
    n.SetValue(Variant(QStringLiteral("c")));
    Rec->Update(odd, p);
    EXPECT_EQ(Packet(Rec->GetByID(odd, 7))->FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("c"));
    Rec->Delete(odd, p);
    EXPECT_TRUE(Packet(Rec->GetByID(odd, 7))->IsEmpty());
    // Dropped here since CreateTables would not remove it.
    Cnn->Execute(QStringLiteral("DROP TABLE %1").arg(Cnn->QuoteName(odd)));
}

// Four modes, so each test runs four times under names such as SQLiteParams.
INSTANTIATE_TEST_SUITE_P(Engines, RecordsLive,
                         LiveModes(), LiveModeName);
