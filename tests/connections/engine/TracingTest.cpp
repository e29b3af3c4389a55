// SQL tracing through the process's logger: statement and result lines at DEBUG when tracing is
// on, and on failure the statement (once) at DEBUG and the message at ERROR.
#include "EngineTestSupport.h"

#include "common/log/Logger.h"
#include "connections/engine/SQLiteEngine.h"
#include "platform/core/AnsiCodePage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class TracingTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::unique_ptr<TLoggerFile> Logger;
    std::unique_ptr<TDataBaseConnectionSQLite> Conn;

    void SetUp() override
    {
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8() + "/");
        Logger = std::make_unique<TLoggerFile>();
        // Each test gets its own temporary folder and file logger, and the engine writes to
        // whichever logger GlobalLogger points at, so Read sees only this test's lines.
        GlobalLogger = Logger.get();
        Conn = std::make_unique<TDataBaseConnectionSQLite>(TestSQLiteConnection(Dir.filePath(QStringLiteral("t.db"))));
        Conn->Execute(QStringLiteral("CREATE TABLE T (A INTEGER)"));
        Conn->Execute(QStringLiteral("INSERT INTO T VALUES (1)"));
        // Empties the DEBUG and ERROR files, so the table setup leaves nothing behind and each
        // test reads only what its own statements wrote.
        Clear();
    }
    // Both globals outlive the test: tracing switched on here would reach later tests, and
    // GlobalLogger would point at the logger the fixture destroys after TearDown.
    void TearDown() override
    {
        GlobalSQLDebug = false;
        GlobalLogger = nullptr;
    }
    // The file name comes from the level and the current date and time, as in Clear; a missing
    // file reads as empty, so isEmpty means nothing was logged at that level.
    QString Read(TLogLevel level) const
    {
        QFile f(Logger->LogFileName(level, QDateTime::currentDateTime()));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return AnsiDecode(f.readAll());
    }
    void Clear()
    {
        QFile::remove(Logger->LogFileName(llDebug, QDateTime::currentDateTime()));
        QFile::remove(Logger->LogFileName(llError, QDateTime::currentDateTime()));
    }
};

} // namespace

TEST_F(TracingTest, SuccessfulStatementsAreTracedOnlyWhenOn)
{
    Conn->Select(QStringLiteral("  SELECT A FROM T  "));
    EXPECT_TRUE(Read(llDebug).isEmpty());

    Conn->SetSQLDebug(true);
    Conn->Select(QStringLiteral("  SELECT A FROM T  "));
    Conn->Execute(QStringLiteral("UPDATE T SET A = 2"));
    const QString debug = Read(llDebug);
    // Exactly one: the untraced Select before SetSQLDebug wrote nothing, and the traced one wrote
    // its text once.
    EXPECT_EQ(debug.count(QStringLiteral("SELECT A FROM T")), 1) << debug.toStdString();
    EXPECT_TRUE(debug.contains(QString::fromUtf8("1 fila leída en "))) << debug.toStdString();
    EXPECT_TRUE(debug.contains(QStringLiteral("UPDATE T SET A = 2")));
    EXPECT_TRUE(debug.contains(QStringLiteral("1 fila afectada en ")));
    EXPECT_TRUE(Read(llError).isEmpty());
}

TEST_F(TracingTest, GlobalSwitchTracesEveryConnection)
{
    // The connection's own switch stays off; the global one alone turns tracing on, and TearDown
    // sets it back.
    GlobalSQLDebug = true;
    Conn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM T"));
    EXPECT_TRUE(Read(llDebug).contains(QStringLiteral("SELECT COUNT(*) FROM T")));
}

TEST_F(TracingTest, FailureLogsStatementOnceAndMessage)
{
    // Off or on, the failing statement appears exactly once at DEBUG, so tracing does not add a
    // second copy, and the driver's message goes to ERROR.
    for (bool tracing : {false, true}) {
        Clear();
        Conn->SetSQLDebug(tracing);
        EXPECT_ANY_THROW(Conn->Select(QStringLiteral("SELECT * FROM Missing")));
        EXPECT_EQ(Read(llDebug).count(QStringLiteral("SELECT * FROM Missing")), 1) << tracing;
        EXPECT_TRUE(Read(llError).contains(QStringLiteral("no such table: Missing"))) << tracing;
    }
}

TEST_F(TracingTest, FailedExecuteAlsoLogsItsParameters)
{
    TParams p;
    p.AddParam(QStringLiteral("v"), ftInteger).SetValue(Variant(42));
    EXPECT_ANY_THROW(Conn->Execute(QStringLiteral("INSERT INTO Missing VALUES (:v)"), &p));
    const QString error = Read(llError);
    EXPECT_TRUE(error.contains(QStringLiteral("no such table: Missing")));
    // A parameter is logged as its name in brackets, a colon and its value.
    EXPECT_TRUE(error.contains(QStringLiteral("[v]: 42"))) << error.toStdString();
}
