// The ODBC driver's text helpers: connection strings, placeholders and script cutting.
#include "platform/db/OdbcDriver.h"

#include <gtest/gtest.h>

// The expected string shows the keyword order: DRIVER, SERVER, PORT, UID, PWD, DATABASE, then the
// dialect's attributes. An Extra key that matches an attribute in any case replaces its value but
// keeps the dialect's spelling, so tds_version=8.0 appears as TDS_Version=8.0.
TEST(OdbcConnectionString, KeywordsFromOptionsDialectAndExtra)
{
    TOdbcDialect d;
    d.Driver = QStringLiteral("/usr/lib/odbc/libtdsodbc.so");
    d.Attributes.insert(QStringLiteral("TDS_Version"), QStringLiteral("7.4"));
    d.ServerOnlyDatabase = QStringLiteral("master");
    TOdbcDriver driver(d);
    TDbConnectOptions o;
    o.Host = QStringLiteral("db.local");
    o.Port = 1433;
    o.User = QStringLiteral("sa");
    // A value holding ';' or '}' is wrapped in braces with each '}' doubled, so p;w}d is sent as
    // {p;w}}d}.
    o.Password = QStringLiteral("p;w}d");
    o.Database = QStringLiteral("ERP");
    o.Extra.insert(QStringLiteral("tds_version"), QStringLiteral("8.0"));  // the caller's word wins, any case
    EXPECT_EQ(driver.ConnectionString(o),
              QStringLiteral("DRIVER=/usr/lib/odbc/libtdsodbc.so;SERVER=db.local;PORT=1433;UID=sa;PWD={p;w}}d};"
                             "DATABASE=ERP;TDS_Version=8.0;"));
    // Server-only mode swaps Database for the dialect's ServerOnlyDatabase, port 0 drops PORT, and
    // leading or trailing spaces also get braces so they survive.
    o.ServerOnly = true;
    o.Port = 0;
    o.Extra.clear();
    o.Password = QStringLiteral(" padded ");
    EXPECT_EQ(driver.ConnectionString(o), QStringLiteral("DRIVER=/usr/lib/odbc/libtdsodbc.so;SERVER=db.local;UID=sa;"
                                                         "PWD={ padded };DATABASE=master;TDS_Version=7.4;"));
    d.ServerOnlyDatabase.clear();
    // With no ServerOnlyDatabase, a server-only connection names no database at all.
    EXPECT_FALSE(TOdbcDriver(d).ConnectionString(o).contains(QStringLiteral("DATABASE")));
}

TEST(OdbcConnectionString, MissingDriverIsAClearError)
{
    // A default dialect names no driver library; Connect rejects that with the message checked
    // below.
    TOdbcDriver driver;
    try {
        driver.Connect(TDbConnectOptions());
        FAIL() << "no error";
    } catch (const EDAError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No ODBC driver named for the connection"));
    }
    TOdbcDialect d;
    d.Driver = QStringLiteral("/nonexistent/libnothing.so");
    TOdbcDriver missing(d);
    // A library path that does not exist also raises EDAError, and the driver is left unconnected.
    EXPECT_THROW(missing.Connect(TDbConnectOptions()), EDAError);
    EXPECT_FALSE(missing.Connected());
}

TEST(OdbcPlaceholders, MarkersBecomeQuestionMarksInOrder)
{
    // Markers match parameter names in any case, so :b binds B and :A binds a; order gets one
    // entry per "?", repeats included, in the order the markers appear.
    const TDbParams params = {{QStringLiteral("B"), Variant(2)}, {QStringLiteral("a"), Variant(1)}};
    struct Case {
        const char* sql;
        const char* sent;
        std::vector<const char*> bound;  // parameter name per "?", nullptr for none given
    } cases[] = {
        {"SELECT :a, :b, :A", "SELECT ?, ?, ?", {"a", "B", "a"}},
        {"SELECT ':a', :c -- :b\n", "SELECT ':a', ? -- :b\n", {nullptr}},
        {"SELECT '10:30'", "SELECT '10:30'", {}},
    };
    for (const Case& c : cases) {
        QList<const TDbParam*> order;
        EXPECT_EQ(TOdbcDriver::MarkersToPlaceholders(QString::fromUtf8(c.sql), params, order), QString::fromUtf8(c.sent));
        ASSERT_EQ(order.size(), qsizetype(c.bound.size())) << c.sql;
        // An unknown name such as :c still becomes "?" but binds nullptr, while markers inside
        // quotes or -- comments, and the colon in '10:30', stay as written.
        for (size_t i = 0; i < c.bound.size(); ++i) {
            if (!c.bound[i])
                EXPECT_EQ(order[i], nullptr) << c.sql;
            else
                EXPECT_EQ(order[i] ? order[i]->Name : QString(), QString::fromLatin1(c.bound[i])) << c.sql;
        }
    }
}

// Statements come back trimmed and without their ';', empty ones and comment-only pieces are
// dropped, and a comment inside a statement stays. A BEGIN ... END trigger body is one statement
// even with CASE ... END inside, while BEGIN; and BEGIN TRANSACTION open no block and BEGINNING is
// no BEGIN. A line holding only GO, in any case, ends a batch, and DELIMITER changes the
// terminator until it is set back to ';'.
TEST(OdbcScript, CutsStatementsOutsideQuotesCommentsAndBlocks)
{
    struct Case {
        const char* script;
        QStringList statements;
    } cases[] = {
        {"CREATE TABLE A (X INT);\nINSERT INTO A VALUES (';');", {"CREATE TABLE A (X INT)", "INSERT INTO A VALUES (';')"}},
        {"SELECT 1; -- one; two\nSELECT /* ; */ 2;;", {"SELECT 1", "SELECT /* ; */ 2"}},
        {"/* head; */ -- x\nSELECT 1;\n-- only a comment", {"SELECT 1"}},
        {"SELECT [a;b] FROM T; SELECT \"c;d\"", {"SELECT [a;b] FROM T", "SELECT \"c;d\""}},
        // SQLite trigger bodies, with CASE ... END inside.
        {"CREATE TRIGGER T AFTER INSERT ON A BEGIN UPDATE A SET X = CASE WHEN X > 1 THEN 1 ELSE 2 END; SELECT 1; END;\n"
         "INSERT INTO A VALUES (1);",
         {"CREATE TRIGGER T AFTER INSERT ON A BEGIN UPDATE A SET X = CASE WHEN X > 1 THEN 1 ELSE 2 END; SELECT 1; END",
          "INSERT INTO A VALUES (1)"}},
        // Transactions are no blocks.
        {"BEGIN TRANSACTION; INSERT INTO A VALUES (1); COMMIT;", {"BEGIN TRANSACTION", "INSERT INTO A VALUES (1)", "COMMIT"}},
        {"BEGIN; SELECT 1; END;", {"BEGIN", "SELECT 1", "END"}},
        // SQL Server batches.
        {"CREATE PROCEDURE P AS\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND\nGO\nEXEC P\ngo\n",
         {"CREATE PROCEDURE P AS\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND", "EXEC P"}},
        {"SELECT 'GO'\nGO", {"SELECT 'GO'"}},
        // MySQL's client delimiter.
        {"DELIMITER $$\nCREATE TRIGGER T BEFORE INSERT ON A FOR EACH ROW BEGIN SET NEW.X = 1; END$$\nDELIMITER ;\nSELECT 1;",
         {"CREATE TRIGGER T BEFORE INSERT ON A FOR EACH ROW BEGIN SET NEW.X = 1; END", "SELECT 1"}},
        {"BEGINNING; SELECT 1", {"BEGINNING", "SELECT 1"}},
        {"", {}},
        {" ;\n; ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitOdbcScript(QString::fromUtf8(c.script)), c.statements) << c.script;
}

TEST(OdbcDriverLibrary, FindsDebiansDriversByFileName)
{
    // A bare library file name comes back as an absolute path ending in that name, which needs the
    // library installed on the machine; FreeTDS comes back as given.
    const QString tds = OdbcDriverLibrary(QStringLiteral("libtdsodbc.so"));
    EXPECT_TRUE(tds.startsWith(u'/')) << tds.toStdString();
    EXPECT_TRUE(tds.endsWith(QStringLiteral("/libtdsodbc.so")));
    EXPECT_EQ(OdbcDriverLibrary(QStringLiteral("FreeTDS")), QStringLiteral("FreeTDS"));
}
