// Folios and the document lookups on the ERP fixture (loopback MariaDB): counters found, made and
// advanced, prefixes and widths, manual folios, per-workstation folios, the old `initial` counters,
// and callers on two threads that must never get one number twice.
#include "connections/folios/Folios.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/TwoAtOnce.h"

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

namespace {

const QString kDatabase = QStringLiteral("qtv_folios_test");

// One Folio row as Counter reads it back; when no row matches, Exists stays false and the other
// fields keep their defaults, so a test can check that no counter was made.
struct TFolioRow {
    int Number = 0;
    int Length = 0;
    QString Prefix;
    QString Workstation;
    bool Exists = false;
};

// Before each test a connection of the test's own is opened and the seeded counters are put back,
// so no test depends on what an earlier one advanced.
class FoliosTest : public ::testing::Test {
protected:
    // Installs the fixture once for the whole suite; Definition is left empty when no test server
    // can be reached, and SetUp then fails each test.
    static void SetUpTestSuite() { Definition = InstallErpFixture(kDatabase); }
    static void TearDownTestSuite() { Definition.reset(); }

    void SetUp() override
    {
        // Failing here keeps the test from going on with a null connection.
        if (!Definition)
            GTEST_FAIL() << kNoTestMySQL;
        Cnn = Definition->CreateDBConnection();
        Reset();
    }
    // The fixture's counters and options as seeded; counters that tests made go.
    void Reset()
    {
        // Rows 1 to 3 are the seeded counters; any higher ID was made by a test (a first folio, a
        // workstation or concept counter) and is dropped before the seeded rows are rewritten.
        Execute(QStringLiteral("DELETE FROM Folio WHERE ID > 3"));
        // Row 1 is the general counter behind "V-0004": prefix "V-", number 4 padded to width 4.
        Execute(QStringLiteral("UPDATE Folio SET Prefix='V-', Number=4, Length=4, OverrideParentID=0 WHERE ID=1"));
        Execute(QStringLiteral("UPDATE Folio SET Prefix='P', Number=2, Length=0 WHERE ID=2"));
        Execute(QStringLiteral("UPDATE Folio SET Prefix='S2-', Number=1, Length=6 WHERE ID=3"));
        // Option 20004 is the switch IsFolioWorkstationLevelEnabled reads; it is seeded on, so
        // tests that want store-wide counters turn it off first.
        Execute(QStringLiteral("UPDATE ConfigurationGlobalOption SET Val='1' WHERE ConfigurationOptionDefinitionID=20004"));
        // Concept 5 is kept from being a default, so document type 1 has a single default concept
        // until a test sets this flag.
        Execute(QStringLiteral("UPDATE DocumentConcept SET `Default`=0 WHERE ID=5"));
        // Only the VENTA key of the initial counters stays, at 10, which is the first value
        // GetInitial hands out for it.
        Execute(QStringLiteral("DELETE FROM initial WHERE keyfld <> 'VENTA'"));
        Execute(QStringLiteral("UPDATE initial SET keyvalue=10 WHERE keyfld='VENTA'"));
    }
    void TearDown() override
    {
        if (Cnn)
            Cnn->Close();
    }

    void Execute(const QString& AStatement) { Cnn->Execute(AStatement); }
    // Changes the option in the database, so every connection sees it, the threads' ones included.
    void WorkstationFolios(bool AOn)
    {
        Execute(QStringLiteral("UPDATE ConfigurationGlobalOption SET Val='%1' WHERE ConfigurationOptionDefinitionID=20004").arg(AOn ? 1 : 0));
    }
    // The counter of the store, type, concept and workstation (NULL ones as the fixture has them).
    TFolioRow Counter(const QString& AWhere)
    {
        TClientDataSet rows;
        // AWhere is a condition the tests write, joined to the query as text.
        rows.SetData(Cnn->Select(QStringLiteral("SELECT * FROM Folio WHERE ") + AWhere));
        TFolioRow row;
        if (rows.IsEmpty())
            return row;
        // A condition matching several rows fails here, but the first row is still read so the
        // later checks report too.
        EXPECT_EQ(rows.RecordCount(), 1) << AWhere.toStdString();
        rows.First();
        row.Exists = true;
        row.Number = rows.FieldByName(QStringLiteral("Number"))->AsInteger();
        row.Length = rows.FieldByName(QStringLiteral("Length"))->AsInteger();
        row.Prefix = rows.FieldByName(QStringLiteral("Prefix"))->AsString();
        row.Workstation = rows.FieldByName(QStringLiteral("Workstation"))->AsString();
        return row;
    }
    // Returns the message of the Exception AWork threw, or an empty string when it returned
    // normally; exceptions of other types are not caught.
    QString Error(const std::function<void()>& AWork)
    {
        try {
            AWork();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    }

    // Shared by all tests and by the threads of the concurrency tests, each of which opens its own
    // connection from it.
    static std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;
};

std::shared_ptr<TConnection> FoliosTest::Definition;

TEST_F(FoliosTest, CountersGiveTheirNumberWithPrefixAndWidthAndMoveOn)
{
    // Turned off here and again in each case, because Reset turns it back on.
    WorkstationFolios(false);
    const struct {
        const char* Name;
        QString Prepare;
        int Store, Type, Concept;
        bool IgnorePrefix;
        QString Folio, Prefix;
        QString Where; // the counter afterwards
        int Number;
    } cases[] = {
        {"prefix and width", QString(), 1, 1, 0, false, "V-0004", "V-", "ID=1", 5},
        {"without the prefix, which is still handed back", QString(), 1, 1, 0, true, "0004", "V-", "ID=1", 5},
        {"a number longer than the width keeps its last digits", "UPDATE Folio SET Number=12345 WHERE ID=1", 1, 1, 0, false, "V-2345", "V-", "ID=1", 12346},
        {"padded with zeros", "UPDATE Folio SET Number=7 WHERE ID=3", 2, 1, 0, false, "S2-000007", "S2-", "ID=3", 8},
        {"width 0: no padding", QString(), 1, 99, 3, false, "P2", "P", "ID=2", 3},
        {"the concept's counter before the type's general one",
         "INSERT INTO Folio (UUID, StoreID, DocumentTypeID, DocumentConceptID, Prefix, Number, Length, OverrideParentID) VALUES "
         "(UUID(), 1, 1, 5, 'VC-', 20, 0, 0)",
         1, 1, 5, false, "VC-20", "VC-", "DocumentConceptID=5", 21},
        {"another concept takes the general one", QString(), 1, 1, 1, false, "V-0004", "V-", "ID=1", 5},
        {"a counter that names a parent uses the parent's",
         "INSERT INTO Folio (UUID, StoreID, DocumentTypeID, Prefix, Number, Length, OverrideParentID) VALUES (UUID(), 1, 2, 'X-', 50, 0, 1)", 1, 2,
         0, false, "V-0004", "V-", "ID=1", 5},
        {"a first folio makes its counter", QString(), 3, 1, 1, false, "1", "", "StoreID=3 AND DocumentTypeID=1", 2},
    };
    // Worked example: row 1 holds 4 with width 4 and prefix "V-", so the folio is "V-0004" and the
    // row moves to 5; at 12345 only the last four digits "2345" fit, and the row moves to 12346.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case starts from the seeded rows, so a counter advanced by one case does not shift
        // the next.
        Reset();
        WorkstationFolios(false);
        if (!c.Prepare.isEmpty())
            Execute(c.Prepare);
        // Seeded with a value no case expects, to show GetFolio writes the prefix in every case,
        // the empty one of a newly made counter included.
        QString prefix = QStringLiteral("untouched");
        // The workstation is named while per-workstation folios are off, so it must not pick a
        // different counter.
        EXPECT_EQ(TDBFolios(*Cnn).GetFolio(c.Store, QStringLiteral("CAJA-01"), c.Type, c.Concept, c.IgnorePrefix, &prefix), c.Folio);
        EXPECT_EQ(prefix, c.Prefix);
        const TFolioRow row = Counter(c.Where);
        EXPECT_TRUE(row.Exists);
        EXPECT_EQ(row.Number, c.Number);
    }

    // The made counter: width 0, no workstation while folios are not per workstation.
    const TFolioRow made = Counter(QStringLiteral("StoreID=3 AND DocumentTypeID=1"));
    EXPECT_EQ(made.Length, 0);
    EXPECT_TRUE(made.Workstation.isEmpty());
    // With the default arguments the next call on that counter gives "2".
    EXPECT_EQ(TDBFolios(*Cnn).GetFolio(3, QString(), 1, 1), QStringLiteral("2"));
}

TEST_F(FoliosTest, FolioDataHoldsTheApplicableRowsOrTheParentAsPacketAndAsDataSet)
{
    WorkstationFolios(false);
    // A concept-5 counter for store 1 and type 1, alongside the general row 1.
    Execute(QStringLiteral("INSERT INTO Folio (UUID, StoreID, DocumentTypeID, DocumentConceptID, Prefix, Number, Length, "
                           "OverrideParentID) VALUES (UUID(), 1, 1, 5, 'VC-', 20, 0, 0)"));
    // A type-2 counter that names row 1 as its parent.
    Execute(QStringLiteral("INSERT INTO Folio (UUID, StoreID, DocumentTypeID, Prefix, Number, Length, OverrideParentID) "
                           "VALUES (UUID(), 1, 2, 'X-', 50, 0, 1)"));
    const auto prefixes = [](TClientDataSet& ARows) {
        QStringList list;
        for (ARows.First(); !ARows.Eof(); ARows.Next())
            list << ARows.FieldByName(QStringLiteral("Prefix"))->AsString();
        return list;
    };
    const struct {
        const char* Name;
        int Type, Concept;
        QStringList Prefixes;
    } cases[] = {
        {"the concept's row before the type's general one", 1, 5, {QStringLiteral("VC-"), QStringLiteral("V-")}},
        {"a row that names a parent gives the parent alone", 2, 0, {QStringLiteral("V-")}},
        {"no row", 3, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TClientDataSet rows;
        TDBFolios(*Cnn).GetFolioData(rows, 1, QString(), c.Type, c.Concept);
        EXPECT_EQ(prefixes(rows), c.Prefixes);
        TClientDataSet packet;
        // The packet form is loaded into a data set here so both forms are read the same way.
        packet.SetData(TDBFolios(*Cnn).GetFolioData(1, QString(), c.Type, c.Concept));
        EXPECT_EQ(prefixes(packet), c.Prefixes);
        // Equal field counts in the "no row" case too show that an empty result still carries its
        // columns.
        EXPECT_EQ(packet.FieldCount(), rows.FieldCount());
    }
}

TEST_F(FoliosTest, CountersBelowOneAreRefusedAndLeftAsTheyAre)
{
    WorkstationFolios(false);
    for (int number : {0, -3}) {
        Execute(QStringLiteral("UPDATE Folio SET Number=%1 WHERE ID=1").arg(number));
        EXPECT_EQ(Error([&] { TDBFolios(*Cnn).GetFolio(1, QString(), 1, 0); }),
                  QStringLiteral("Configuración de folio invalida, favor de ponerse en contacto con su administrador de sistema"));
        // The counter still holds the refused number, so the refusal leaves the row unchanged.
        EXPECT_EQ(Counter(QStringLiteral("ID=1")).Number, number);
    }
}

// A type whose folio the user types (DocumentType 4) takes the given folio and keeps the counter
// after it.
TEST_F(FoliosTest, ManualTypesTakeTheGivenFolio)
{
    EXPECT_EQ(Error([&] { TDBFolios(*Cnn).GetFolio(1, QString(), 4, 0); }),
              QStringLiteral("EL folio esta configurado para ser manual. Se tiene que proporcionar el folio para el documento"));
    TCustomFolio empty;
    // An empty TCustomFolio is refused as well; only that some message comes back is checked.
    EXPECT_FALSE(Error([&] { TDBFolios(*Cnn).GetFolio(1, QString(), 4, 0, false, nullptr, &empty); }).isEmpty());
    // Neither refusal made a counter for type 4.
    EXPECT_FALSE(Counter(QStringLiteral("DocumentTypeID=4")).Exists);

    WorkstationFolios(false);
    // Worked example: prefix "A" and number 100 give "A100", and the type-4 counter is made with
    // prefix "A" and number 101.
    TCustomFolio custom{QStringLiteral("A"), 100};
    EXPECT_EQ(TDBFolios(*Cnn).GetFolio(1, QString(), 4, 0, false, nullptr, &custom), QStringLiteral("A100"));
    TFolioRow row = Counter(QStringLiteral("DocumentTypeID=4"));
    EXPECT_EQ(row.Number, 101);
    EXPECT_EQ(row.Prefix, QStringLiteral("A"));
    // Again on the counter that now exists.
    TCustomFolio next{QStringLiteral("B"), 7};
    QString prefix;
    // On the existing counter the given folio wins even below it: 7 under a counter at 101 gives
    // "7" (prefix left out of the folio but handed back as "B"), and the counter becomes 8 with
    // prefix "B".
    EXPECT_EQ(TDBFolios(*Cnn).GetFolio(1, QString(), 4, 0, true, &prefix, &next), QStringLiteral("7"));
    EXPECT_EQ(prefix, QStringLiteral("B"));
    row = Counter(QStringLiteral("DocumentTypeID=4"));
    EXPECT_EQ(row.Number, 8);
    EXPECT_EQ(row.Prefix, QStringLiteral("B"));
}

TEST_F(FoliosTest, TheWorkstationCountsOnlyWhileFoliosArePerWorkstation)
{
    // Reset left the option on; this row gives CAJA-01 a counter of its own at 9.
    Execute(QStringLiteral("INSERT INTO Folio (UUID, StoreID, DocumentTypeID, Workstation, Prefix, Number, Length, OverrideParentID) VALUES "
                           "(UUID(), 1, 1, 'CAJA-01', 'W-', 9, 0, 0)"));
    TDBFolios folios(*Cnn);
    EXPECT_TRUE(folios.IsFolioWorkstationLevelEnabled());
    EXPECT_EQ(folios.GetFolio(1, QStringLiteral("CAJA-01"), 1, 0), QStringLiteral("W-9"));
    // Another workstation has no counter yet: it gets one of its own.
    EXPECT_EQ(folios.GetFolio(1, QStringLiteral("CAJA-02"), 1, 0), QStringLiteral("1"));
    // The made counter belongs to CAJA-02 and stands at 2 after handing out 1.
    EXPECT_EQ(Counter(QStringLiteral("Workstation='CAJA-02'")).Number, 2);

    WorkstationFolios(false);
    EXPECT_FALSE(folios.IsFolioWorkstationLevelEnabled());
    // With the option off, CAJA-01 falls back to the general row 1.
    EXPECT_EQ(folios.GetFolio(1, QStringLiteral("CAJA-01"), 1, 0), QStringLiteral("V-0004"));
    // Its own counter stays at 10, where the first call left it.
    EXPECT_EQ(Counter(QStringLiteral("Workstation='CAJA-01'")).Number, 10);
    Execute(QStringLiteral("DELETE FROM ConfigurationGlobalOption WHERE ConfigurationOptionDefinitionID=20004"));
    // With the option's row gone the level reads as off, as it does for Val '0'.
    EXPECT_FALSE(folios.IsFolioWorkstationLevelEnabled());
    // The option's row comes back for the other tests.
    Execute(QStringLiteral("INSERT INTO ConfigurationGlobalOption (UUID, ConfigurationOptionDefinitionID, Val, RecordStatusID) "
                           "VALUES (UUID(), 20004, '1', 1)"));
}

TEST_F(FoliosTest, ConceptsAndStatusesOfDocumentTypes)
{
    TDBFolios folios(*Cnn);
    // Type 99 maps to concept 3 and type 1 to concept 1; an unknown type, a type with no concept
    // and a type with two default concepts each throw a message naming the case.
    EXPECT_EQ(folios.GetDocumentConceptID(99), 3);
    EXPECT_EQ(folios.GetDocumentConceptID(1), 1);
    EXPECT_EQ(Error([&] { folios.GetDocumentConceptID(777); }), QStringLiteral("No existe el Tipo de documento 777"));
    EXPECT_EQ(Error([&] { folios.GetDocumentConceptID(3); }), QStringLiteral("No hay un concepto definido para el documento: \"Salida de inventario\""));
    Execute(QStringLiteral("UPDATE DocumentConcept SET `Default`=1 WHERE ID=5"));
    EXPECT_EQ(Error([&] { folios.GetDocumentConceptID(1); }), QStringLiteral("No hay un único concepto definido para el documento: \"Venta\""));

    // Each status is the concept's own or else the given default: concept 3 has both, concept 5
    // only the document status, concept 1 neither, and the unknown concept 999 gets both defaults.
    const struct {
        int Concept;
        int Status, ErpStatus; // with the defaults 7 and 9
    } cases[] = {{3, 1, 1}, {5, 1, 9}, {1, 7, 9}, {999, 7, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(folios.GetDocumentStatusID(c.Concept, 7), c.Status) << c.Concept;
        EXPECT_EQ(folios.GetErpSendStatusID(c.Concept, 9), c.ErpStatus) << c.Concept;
    }
}

TEST_F(FoliosTest, InitialCountersAreFoundAgainByTheKeyTheyAreStoredUnder)
{
    TDBFolios folios(*Cnn);
    // The key matches without regard to case: "venta" reads the seeded VENTA row at 10 and leaves
    // it at 11, which "VENTA" then gets.
    EXPECT_EQ(folios.GetInitial(1, QStringLiteral("venta")), 10);
    EXPECT_EQ(folios.GetInitial(1, QStringLiteral("VENTA")), 11);
    // A key never seen starts at 1 and counts per store; quotes and backslashes go through as
    // plain characters.
    for (const QString& key : {QStringLiteral("FACTURACION"), QStringLiteral("O'BRIEN"), QStringLiteral("a\\b'c")}) {
        EXPECT_EQ(folios.GetInitial(1, key), 1) << key.toStdString();
        EXPECT_EQ(folios.GetInitial(1, key), 2) << key.toStdString();
        EXPECT_EQ(folios.GetInitial(2, key), 1) << key.toStdString();
    }
    TClientDataSet rows;
    rows.SetData(Cnn->Select(QStringLiteral("SELECT keyfld, keyvalue FROM initial WHERE store=1 ORDER BY keyfld")));
    QStringList stored;
    for (rows.First(); !rows.Eof(); rows.Next())
        stored << rows.FieldByName(QStringLiteral("keyfld"))->AsString() + QLatin1Char('=') + rows.FieldByName(QStringLiteral("keyvalue"))->AsString();
    // Keys are stored upper-cased and cut to eight characters ("FACTURACION" becomes "FACTURAC");
    // each new key was read twice for store 1 and stands at 3, and VENTA at 12 after its two
    // reads.
    EXPECT_EQ(stored, (QStringList{"A\\B'C=3", "FACTURAC=3", "O'BRIEN=3", "VENTA=12"}));
}

// Two callers at once, each on a connection of its own, never get the same number.
TEST_F(FoliosTest, TwoThreadsNeverGetOneNumber)
{
    WorkstationFolios(false);
    // Worked example: 25 folios each from row 2, which Reset sets to 2, leave it at 2 + 50 = 52.
    constexpr int kEach = 25;
    QStringList taken[2];
    QList<int> initial[2];
    // The lambda runs on two threads with index 0 and 1; each slot of the result holds the message
    // that thread failed with, empty when it finished.
    const std::array<QString, 2> errors = RunTwoAtOnce([&](int AIndex) {
        // A connection per thread, so the two callers meet only in the database.
        std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
        TDBFolios folios(*cnn);
        for (int i = 0; i < kEach; ++i) {
            taken[AIndex] << folios.GetFolio(1, QString(), 99, 3);
            initial[AIndex] << folios.GetInitial(1, QStringLiteral("CONCURRENT"));
        }
        cnn->Close();
    });
    // ASSERT stops here, before the lists of a failed thread are read.
    ASSERT_TRUE(errors[0].isEmpty()) << errors[0].toStdString();
    ASSERT_TRUE(errors[1].isEmpty()) << errors[1].toStdString();

    const QStringList all = taken[0] + taken[1];
    // 50 distinct folios means no number went to both threads.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 2 * kEach);
    EXPECT_EQ(Counter(QStringLiteral("ID=2")).Number, 2 + 2 * kEach);
    const QList<int> values = initial[0] + initial[1];
    EXPECT_EQ(QSet<int>(values.begin(), values.end()).size(), 2 * kEach);
    // The new CONCURRENT key starts at 1, so 50 distinct values topping out at 50 are exactly 1 to
    // 50.
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), 2 * kEach);
}

// Callers on two connections taking the very first folios of a key at once, under either isolation
// level the ERP's connections use: the key gets one counter row, every number is handed out once,
// and no caller is answered with a deadlock.
TEST_F(FoliosTest, TheFirstFoliosOfAKeyTakenAtOnceMakeOneCounter)
{
    WorkstationFolios(false);
    // Stores 7 and 8 have no counters when a case starts, so both threads race to make the first
    // row.
    constexpr int kEach = 200;
    const struct {
        const char* Name;
        TTransactionIsolationLevel Isolation;
        // Returns the folio or the initial value as text; a made counter has no prefix, so the
        // folio is plain digits and parses with toInt.
        std::function<QString(TDBFolios&)> Take;
    } cases[] = {
        {"folios", tilReadCommitted, [](TDBFolios& AFolios) { return AFolios.GetFolio(7, QString(), 99, 3); }},
        {"folios, repeatable reads", tilRepeatableRead, [](TDBFolios& AFolios) { return AFolios.GetFolio(8, QString(), 99, 3); }},
        {"initial counters", tilReadCommitted,
         [](TDBFolios& AFolios) { return QString::number(AFolios.GetInitial(7, QStringLiteral("PRIMERO"))); }},
        {"initial counters, repeatable reads", tilRepeatableRead,
         [](TDBFolios& AFolios) { return QString::number(AFolios.GetInitial(8, QStringLiteral("PRIMERO"))); }},
    };
    // The folio cases and the initial-counter cases use stores 7 and 8 in different tables, so
    // each case begins with no row of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList taken[2];
        const std::array<QString, 2> errors = RunTwoAtOnce([&](int AIndex) {
            std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
            // Set before TDBFolios uses the connection.
            cnn->SetTransactionIsolationLevel(c.Isolation);
            TDBFolios folios(*cnn);
            for (int i = 0; i < kEach; ++i)
                taken[AIndex] << c.Take(folios);
            cnn->Close();
        });
        ASSERT_TRUE(errors[0].isEmpty()) << errors[0].toStdString();
        ASSERT_TRUE(errors[1].isEmpty()) << errors[1].toStdString();
        const QStringList all = taken[0] + taken[1];
        QSet<int> numbers;
        for (const QString& number : all)
            numbers.insert(number.toInt());
        // Worked example: 400 distinct numbers from 1 to 400 means every number of that range was
        // handed out once.
        EXPECT_EQ(numbers.size(), 2 * kEach);
        EXPECT_EQ(*std::min_element(numbers.begin(), numbers.end()), 1);
        EXPECT_EQ(*std::max_element(numbers.begin(), numbers.end()), 2 * kEach);
    }
    for (int store : {7, 8}) {
        SCOPED_TRACE(store);
        // One counter row per store at 401 after 400 folios, and likewise one initial row at 401.
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM Folio WHERE StoreID={0}"), {Variant(store)}).ToInt(), 1);
        EXPECT_EQ(Counter(QStringLiteral("StoreID=%1").arg(store)).Number, 2 * kEach + 1);
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM initial WHERE store={0}"), {Variant(store)}).ToInt(), 1);
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT keyvalue FROM initial WHERE store={0}"), {Variant(store)}).ToInt(), 2 * kEach + 1);
    }
}

// A counter that takes its numbers from a parent row that is gone is a configuration fault: the
// caller is told which counter, and no counter row is made in its place.
TEST_F(FoliosTest, ACounterWhoseParentIsGoneIsNamed)
{
    WorkstationFolios(false);
    // Row 2 now names a parent ID that no row has.
    Execute(QStringLiteral("UPDATE Folio SET OverrideParentID=999 WHERE ID=2"));
    // The whole table as a packet, compared at the end.
    const QByteArray before = Cnn->Select(QStringLiteral("SELECT * FROM Folio ORDER BY ID"));
    TDBFolios folios(*Cnn);
    // Two rounds show the first failure changed nothing that would alter the second.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Error([&] { folios.GetFolio(1, QString(), 99, 3); }),
                  QStringLiteral("Configuración de folio invalida: el folio 2 toma sus números del folio 999, que no existe"));
        EXPECT_EQ(Error([&] { folios.GetFolioData(1, QString(), 99, 3); }),
                  QStringLiteral("Configuración de folio invalida: el folio 2 toma sus números del folio 999, que no existe"));
    }
    // No counter was made or advanced by any of the four failed calls.
    EXPECT_EQ(Cnn->Select(QStringLiteral("SELECT * FROM Folio ORDER BY ID")), before);
    // No transaction is left open on the connection either.
    EXPECT_FALSE(Cnn->InTransaction());
}

} // namespace
