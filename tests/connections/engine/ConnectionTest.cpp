// The engine-neutral connection on a recording driver: statement rewriting, limits, parameter
// binding rules, construction and transactions, for every driver text.
#include "connections/engine/DataBaseConnection.h"

#include <gtest/gtest.h>

namespace {

// Records what reaches the native layer instead of running it.
class TRecordingDriver : public TDbDriver {
public:
    // Every statement or script text the connection handed to the driver, in call order; the tests
    // read the last entry or the first to see the final rewritten SQL.
    QStringList Sent;
    // The parameter list passed with each Execute call; ExecuteScript appends to Sent only, so the
    // two lists match in length only while no script runs.
    QList<TDbParams> SentParams;
    // Set by Connect and cleared by Disconnect; the transaction test reads it to show that
    // StartTransaction connects first.
    bool Open = false;
    bool InTx = false;
    // Counts native starts, so the test can show that a second StartTransaction on the connection
    // never reaches the driver.
    int Starts = 0;
    // Counts native rollbacks, so the test can show that a rollback with no open transaction is
    // stopped before the driver.
    int Rollbacks = 0;

    QString DriverName() const override { return QStringLiteral("Recording"); }
    void Connect(const TDbConnectOptions&) override { Open = true; }
    void Disconnect() override { Open = false; }
    bool Connected() const override { return Open; }
    // Records the text and parameters; when a sink is given it reports one result with a single
    // integer column "V" and no rows, so select paths that wait for a result set still finish.
    void Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink) override
    {
        Sent.append(sql);
        SentParams.append(params);
        if (sink) {
            TDbColumn c;
            c.Name = QStringLiteral("V");
            c.Type = TDbColumnType::Integer;
            sink->BeginResult({c});
            sink->EndResult();
        }
    }
    void ExecuteScript(const QString& script) override { Sent.append(script); }
    qint64 AffectedRows() const override { return 0; }
    qint64 LastInsertId() const override { return 0; }
    void SetIsolationLevel(TDbIsolationLevel) override {}
    void StartTransaction() override
    {
        ++Starts;
        InTx = true;
    }
    void Commit() override
    {
        // Commit outside a transaction fails with EDAError here, as a native driver refusing it
        // would.
        if (!InTx)
            throw EDAError(QStringLiteral("no transaction"));
        InTx = false;
    }
    void Rollback() override
    {
        ++Rollbacks;
        InTx = false;
    }
    bool InTransaction() const override { return InTx; }
    QString ServerVersion() override { return QStringLiteral("1"); }
    QString DatabaseName() const override { return QString(); }
    QStringList DatabaseNames() override { return {}; }
    QStringList TableNames() override { return {}; }
};

// A native connection wired to a recording driver; the base class owns the driver and Rec keeps a
// plain pointer for the tests to inspect.
class TRecordingConnection : public TDataBaseConnectionNative {
public:
    // Not owning: the base holds the unique_ptr, so Rec stays valid exactly as long as the
    // connection does.
    TRecordingDriver* Rec;
    // Delegates to the private constructor so that one new driver goes to the base as owner and to
    // Rec for inspection; an unknown driver text makes construction throw.
    explicit TRecordingConnection(const QString& driver)
        : TRecordingConnection(Definition(driver), new TRecordingDriver)
    {
    }
    // MySQL names are wrapped in backticks, every other driver in square brackets; Suffix below
    // mirrors this.
    QString Prefix() const override { return Driver() == drMySQL ? QStringLiteral("`") : QStringLiteral("["); }
    QString Suffix() const override { return Driver() == drMySQL ? QStringLiteral("`") : QStringLiteral("]"); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery() override { return std::make_unique<TDataBaseQueryNative>(this); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery(QObject* owner) override
    {
        return std::make_unique<TDataBaseQueryNative>(this, owner);
    }
    // The schema lookups return fixed empty answers, because these tests look only at statement
    // text.
    bool ExistsTable(const QString&) override { return false; }
    qint64 GetSizeDataTable(const QString&) override { return 0; }
    QString GetSQLStatementFromColumns(const QString&) override { return {}; }
    QString GetSQLStatementCheckIndex(const QString&, const QString&) override { return {}; }
    QString GetSQLStatementCheckTrigger(const QString&, const QString&) override { return {}; }
    QString GetSQLStatementIndexSchema(const QString&) override { return {}; }

protected:
    // Empty options are enough, since the recording driver ignores what Connect receives.
    TDbConnectOptions ConnectOptions() const override { return {}; }

private:
    TRecordingConnection(const std::shared_ptr<TConnection>& def, TRecordingDriver* driver)
        : TDataBaseConnectionNative(def, std::unique_ptr<TDbDriver>(driver)), Rec(driver)
    {
    }
    // Builds a definition named "Rec" that carries the driver text; the Defaults test checks that
    // the connection takes its Name from here.
    static std::shared_ptr<TConnection> Definition(const QString& driver)
    {
        auto c = TConnection::Create();
        c->SetName(QStringLiteral("Rec"));
        c->SetDriver(driver);
        return c;
    }
};

} // namespace

// Driver text is matched without regard to case, so "mysql" and "MySQL" both give drMySQL; empty
// or unknown text throws, with the text quoted in the message.
TEST(ConnectionConstruction, DriverFromDefinitionText)
{
    struct Case {
        const char* text;
        TDriverOption driver;
    } cases[] = {
        {"MySQL", drMySQL}, {"mysql", drMySQL}, {"SQLITE", drSQLite}, {"MSSQL", drMSSQL}, {"Interbase", drInterbase},
    };
    for (const Case& c : cases) {
        TRecordingConnection conn(QString::fromLatin1(c.text));
        EXPECT_EQ(conn.Driver(), c.driver) << c.text;
        // Construction must not call Connect on the driver.
        EXPECT_FALSE(conn.Rec->Open) << "creating opens nothing";
    }
    for (const char* bad : {"", "Oracle"}) {
        try {
            TRecordingConnection conn(QString::fromLatin1(bad));
            // Reached only if construction accepted a text it should have refused.
            FAIL() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Driver \"%1\" not supported.").arg(QString::fromLatin1(bad)));
        }
    }
}

TEST(ConnectionConstruction, Defaults)
{
    TRecordingConnection conn(QStringLiteral("SQLite"));
    EXPECT_FALSE(conn.IgnoreAutoIncrement());
    EXPECT_TRUE(conn.RequiredFields());
    EXPECT_FALSE(conn.NoUseParamsForExecute());
    EXPECT_TRUE(conn.CanLock());
    EXPECT_FALSE(conn.ParseQueryBeforeRun());
    EXPECT_FALSE(conn.SQLDebug());
    EXPECT_TRUE(conn.LastSQLStatement().isEmpty());
    EXPECT_EQ(conn.TransactionIsolationLevel(), tilReadCommitted);
    EXPECT_EQ(conn.IdentifierMaxLength(), 65535);
    EXPECT_EQ(conn.Name(), QStringLiteral("Rec"));
    // Connection() hands out the raw pointer to the same definition that Params() shares.
    EXPECT_EQ(conn.Connection(), conn.Params().get());
}

// On MySQL, with ParseQueryBeforeRun set, brackets become backticks outside literals, comments and
// quoted names; MySQL doubles backslashes in literals whether the flag is set or not, and SQLite
// and MSSQL never do.
TEST(GetFixedStatement, BracketsAndBackslashes)
{
    struct Case {
        const char* driver;
        bool parse;
        const char* in;
        const char* out;
    } cases[] = {
        {"MySQL", true, "SELECT [A] FROM [T] WHERE B = '[x]'", "SELECT `A` FROM `T` WHERE B = '[x]'"},
        {"SQLite", true, "SELECT [A] FROM [T] WHERE B = '[x]'", "SELECT [A] FROM [T] WHERE B = '[x]'"},
        {"MSSQL", true, "SELECT [A] FROM [T] WHERE B = '[x]'", "SELECT [A] FROM [T] WHERE B = '[x]'"},
        {"MySQL", false, "SELECT [A] FROM [T]", "SELECT [A] FROM [T]"},
        {"MySQL", false, "SELECT 'C:\\dir' AS p, a \\ b", "SELECT 'C:\\\\dir' AS p, a \\ b"},
        {"MySQL", true, "SELECT 'it''s [x] C:\\d', [y]", "SELECT 'it''s [x] C:\\\\d', `y`"},
        {"SQLite", false, "SELECT 'C:\\dir'", "SELECT 'C:\\dir'"},
        {"MSSQL", true, "SELECT 'C:\\dir'", "SELECT 'C:\\dir'"},
        {"MySQL", true, "SELECT * FROM [Item]", "SELECT * FROM `Item`"},
        // Quoted names are no literals: an apostrophe in one does not turn the rest inside out.
        {"MySQL", false, "SELECT * FROM `it's` WHERE A = 'C:\\d'", "SELECT * FROM `it's` WHERE A = 'C:\\\\d'"},
        {"MySQL", true, "UPDATE [it's] SET A = 'x\\'", "UPDATE `it's` SET A = 'x\\\\'"},
        {"MySQL", true, "SELECT `a[b]` FROM [c]]d`e]", "SELECT `a[b]` FROM `c]d``e`"},
        // Comments are neither literals nor names: an apostrophe in one turns nothing inside out.
        {"MySQL", true, "SELECT 'C:\\d' AS [P] /* it's */, 'E:\\f' AS [Q]",
         "SELECT 'C:\\\\d' AS `P` /* it's */, 'E:\\\\f' AS `Q`"},
        {"MySQL", true, "SELECT [A] -- don't\n, 'x\\y' # it's\n FROM [T]",
         "SELECT `A` -- don't\n, 'x\\\\y' # it's\n FROM `T`"},
        // "--" without a blank after it is two minus signs.
        {"MySQL", true, "SELECT 5--1 AS [N], 'a\\b'", "SELECT 5--1 AS `N`, 'a\\\\b'"},
    };
    // For example "[c]]d`e]" reads "]]" as one "]" and doubles the backtick, which gives `c]d``e`;
    // and "5--1" is no comment, so 'a\b' after it is still escaped.
    for (const Case& c : cases) {
        TRecordingConnection conn(QString::fromLatin1(c.driver));
        conn.SetParseQueryBeforeRun(c.parse);
        EXPECT_EQ(conn.GetFixedStatement(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.driver << " " << c.in;
    }
    // A NUL, a carriage return and Ctrl+Z in a program literal go to MySQL as its escapes, so the
    // text replays whole through its client; outside literals and on other engines nothing changes.
    const QString odd = QStringLiteral("UPDATE T SET A = 'a") + QChar(0) + QStringLiteral("b\r\nc") + QChar(0x1A) +
                        QStringLiteral("'\r\nWHERE 1=1");
    TRecordingConnection mysql(QStringLiteral("MySQL"));
    // Inside the literal, NUL becomes \0, CR becomes \r and Ctrl+Z becomes \Z, while the LF stays
    // raw; the CR LF after the closing quote is left alone.
    EXPECT_EQ(mysql.GetFixedStatement(odd), QStringLiteral("UPDATE T SET A = 'a\\0b\\r\nc\\Z'\r\nWHERE 1=1"));
    TRecordingConnection sqlite(QStringLiteral("SQLite"));
    // SQLite receives the same characters unchanged, inside the literal and outside it.
    EXPECT_EQ(sqlite.GetFixedStatement(odd), odd);
}

// A user's SQL keeps its literals as written on every engine; only brackets outside them change,
// and a MySQL literal ends where MySQL ends it (a backslash escapes the next character).
TEST(GetFixedStatement, UserSQLKeepsItsLiterals)
{
    struct Case {
        const char* driver;
        const char* in;
        const char* out;
    } cases[] = {
        {"MySQL", "SELECT LENGTH('a\\nb')", "SELECT LENGTH('a\\nb')"},
        {"MySQL", "SELECT 'it\\'s [x]', [y] FROM [T]", "SELECT 'it\\'s [x]', `y` FROM `T`"},
        {"MySQL", "SELECT 'C:\\\\', [z]", "SELECT 'C:\\\\', `z`"},
        {"MySQL", "SELECT \"q\\\"[a]\" AS [b]", "SELECT \"q\\\"[a]\" AS `b`"},
        {"MySQL", "SELECT 'it''s [x]' FROM [T]", "SELECT 'it''s [x]' FROM `T`"},
        {"MySQL", "SELECT 1 AS [A] -- it's\n, 'x\\'y' AS [B] # it's\n FROM [T]",
         "SELECT 1 AS `A` -- it's\n, 'x\\'y' AS `B` # it's\n FROM `T`"},
        {"MySQL", "SELECT [A] /* don't */, [B]", "SELECT `A` /* don't */, `B`"},
        {"SQLite", "SELECT 'C:\\dir', [A]", "SELECT 'C:\\dir', [A]"},
        {"MSSQL", "SELECT 'C:\\dir', [A]", "SELECT 'C:\\dir', [A]"},
    };
    // TUserSQL marks text as written by the user, so on MySQL a backslash escapes the next
    // character instead of being doubled; in 'it\'s [x]' the literal stays open past \' and its
    // bracket is kept.
    for (const Case& c : cases) {
        TRecordingConnection conn(QString::fromLatin1(c.driver));
        conn.SetParseQueryBeforeRun(true);
        EXPECT_EQ(conn.GetFixedStatement(TUserSQL{QString::fromLatin1(c.in)}), QString::fromLatin1(c.out))
            << c.driver << " " << c.in;
    }
    // What reaches the driver is that text.
    TRecordingConnection mysql(QStringLiteral("MySQL"));
    mysql.SetParseQueryBeforeRun(true);
    TClientDataSet ds;
    // SelectInto applies the same rewriting, and LastSQLStatement records the text as sent.
    mysql.SelectInto(ds, TUserSQL{QStringLiteral("SELECT LENGTH('a\\nb') FROM [T]")});
    EXPECT_EQ(mysql.Rec->Sent.last(), QStringLiteral("SELECT LENGTH('a\\nb') FROM `T`"));
    EXPECT_EQ(mysql.LastSQLStatement(), QStringLiteral("SELECT LENGTH('a\\nb') FROM `T`"));
}

// QuoteName wraps a name in the engine's quote and doubles only that closing quote, so the whole
// name stays one identifier; other quote characters pass through. SQLite uses double quotes here
// even though its Prefix is "[".
TEST(QuoteIdentifier, ClosingQuotesAreDoubled)
{
    struct Case {
        const char* driver;
        const char* name;
        const char* quoted;
    } cases[] = {
        {"MySQL", "Item", "`Item`"},
        {"MySQL", "v` WHERE 1=0; DROP TABLE victim; --", "`v`` WHERE 1=0; DROP TABLE victim; --`"},
        {"MySQL", "a]b'c", "`a]b'c`"},
        {"MSSQL", "v] WHERE 1=0; DROP TABLE victim; --", "[v]] WHERE 1=0; DROP TABLE victim; --]"},
        {"MSSQL", "a`b'c[d", "[a`b'c[d]"},
        // SQLite's double quotes hold any name, a "]" too, which its brackets cannot.
        {"SQLite", "a`b'c[d", "\"a`b'c[d\""},
        {"SQLite", "br]ck", "\"br]ck\""},
        {"SQLite", "v\" WHERE 1=0; DROP TABLE victim; --", "\"v\"\" WHERE 1=0; DROP TABLE victim; --\""},
    };
    for (const Case& c : cases) {
        TRecordingConnection conn(QString::fromLatin1(c.driver));
        EXPECT_EQ(conn.QuoteName(QString::fromLatin1(c.name)), QString::fromLatin1(c.quoted)) << c.driver << " " << c.name;
    }
    for (const char* driver : {"MySQL", "MSSQL", "SQLite"}) {
        TRecordingConnection conn(QString::fromLatin1(driver));
        // A NUL in a name cannot be quoted on any engine and raises EDatabaseError.
        EXPECT_THROW(conn.QuoteName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), EDatabaseError) << driver;
    }
}

// A row limit trims trailing blanks and one semicolon. MySQL and SQLite append LIMIT n and
// Interbase appends ROWS n; MSSQL puts TOP(n) after a leading DELETE or UPDATE and a space,
// writing the keyword in upper case. A tab after UPDATE leaves the text unchanged.
TEST(ExecuteWithLimit, WritesTheEngineClause)
{
    struct Case {
        const char* driver;
        const char* in;
        const char* out;
    } cases[] = {
        {"MySQL", "DELETE FROM T WHERE X=1", "DELETE FROM T WHERE X=1 LIMIT 10"},
        {"MySQL", "DELETE FROM T WHERE X=1;", "DELETE FROM T WHERE X=1 LIMIT 10"},
        {"SQLite", "  UPDATE T SET X=1 ; \n", "UPDATE T SET X=1 LIMIT 10"},
        {"MSSQL", "delete from T", "DELETE TOP(10) from T"},
        {"MSSQL", "UPDATE T SET X=1", "UPDATE TOP(10) T SET X=1"},
        {"MSSQL", "UPDATE\tT SET X=1", "UPDATE\tT SET X=1"},
        {"Interbase", "DELETE FROM T", "DELETE FROM T ROWS 10"},
    };
    for (const Case& c : cases) {
        TRecordingConnection conn(QString::fromLatin1(c.driver));
        conn.Execute(QString::fromLatin1(c.in), 10);
        // Exactly one text reaches the driver: the limit is written into the statement, not sent
        // as a separate one.
        ASSERT_EQ(conn.Rec->Sent.size(), 1) << c.in;
        EXPECT_EQ(conn.Rec->Sent[0], QString::fromLatin1(c.out)) << c.driver << " " << c.in;
        EXPECT_EQ(conn.LastSQLStatement(), QString::fromLatin1(c.out));
    }
}

// Empty text is skipped entirely: the driver is not called and LastSQLStatement keeps the previous
// statement.
TEST(Execute, EmptyTextDoesNothing)
{
    TRecordingConnection conn(QStringLiteral("SQLite"));
    conn.Execute(QStringLiteral("DELETE FROM A"));
    conn.Execute(QString());
    EXPECT_EQ(conn.Rec->Sent.size(), 1);
    EXPECT_EQ(conn.LastSQLStatement(), QStringLiteral("DELETE FROM A"));
}

TEST(Execute, ParametersAndTheNoUseOption)
{
    TRecordingConnection conn(QStringLiteral("SQLite"));
    TParams params;
    params.AddParam(QStringLiteral("ID"), ftInteger).SetValue(Variant(7));
    params.AddParam(QStringLiteral("Unused"), ftInteger).SetValue(Variant(1));

    // Placeholders bind by name without regard to case, so :id takes ID; each placeholder is sent,
    // and ":x", which has no match, goes unbound. "Unused" is not sent, so two parameters go, not
    // three.
    conn.Execute(QStringLiteral("DELETE FROM A WHERE ID = :id AND X = :x"), &params);
    ASSERT_EQ(conn.Rec->SentParams.last().size(), 2);
    EXPECT_EQ(conn.Rec->SentParams.last()[0].Name, QStringLiteral("ID"));  // the caller's spelling
    EXPECT_EQ(conn.Rec->SentParams.last()[0].Value.ToInt(), 7);
    EXPECT_TRUE(conn.Rec->SentParams.last()[1].Value.IsNull());  // unmatched: stays unbound

    // NoUseParamsForExecute drops the parameters only for Execute; Select and ExecuteScalar still
    // bind :id.
    conn.SetNoUseParamsForExecute(true);
    conn.Execute(QStringLiteral("DELETE FROM A WHERE ID = :id"), &params);
    EXPECT_TRUE(conn.Rec->SentParams.last().isEmpty());
    conn.Select(QStringLiteral("SELECT 1 WHERE 7 = :id"), &params);
    EXPECT_EQ(conn.Rec->SentParams.last().size(), 1);
    conn.ExecuteScalar(QStringLiteral("SELECT 1 WHERE 7 = :id"), &params);
    EXPECT_EQ(conn.Rec->SentParams.last().size(), 1);

    // Without parameters the text goes as it stands.
    conn.Execute(QStringLiteral("SELECT @v := 1, ':a' , :b"));
    EXPECT_TRUE(conn.Rec->SentParams.last().isEmpty());
    EXPECT_EQ(conn.Rec->Sent.last(), QStringLiteral("SELECT @v := 1, ':a' , :b"));
}

// Rollback with no open transaction stays quiet, Commit without one throws, StartTransaction
// connects first, and transactions do not nest: the second start leaves Starts at 1.
TEST(Transactions, NoNestingAndQuietRollback)
{
    TRecordingConnection conn(QStringLiteral("MySQL"));
    conn.Rollback();
    EXPECT_EQ(conn.Rec->Rollbacks, 0);
    EXPECT_THROW(conn.Commit(), EDAError);
    conn.StartTransaction();
    EXPECT_TRUE(conn.Rec->Open);
    conn.StartTransaction();
    EXPECT_EQ(conn.Rec->Starts, 1);
    EXPECT_TRUE(conn.InTransaction());
    conn.Rollback();
    EXPECT_EQ(conn.Rec->Rollbacks, 1);
    EXPECT_FALSE(conn.InTransaction());
}

// The same caller may lock twice and is free again after the same number of unlocks; with CanLock
// off, Lock does nothing.
TEST(Locking, ReentrantAndOptional)
{
    TRecordingConnection conn(QStringLiteral("SQLite"));
    conn.Lock();
    conn.Lock();
    EXPECT_TRUE(conn.IsLocked());
    conn.Unlock();
    conn.Unlock();
    EXPECT_FALSE(conn.IsLocked());
    conn.SetCanLock(false);
    conn.Lock();
    EXPECT_FALSE(conn.IsLocked());
}
