// Key inputs reach a report's SQL as values, never as SQL: a value between quotes is escaped as the
// engine reads its quotes (on SQLite and on MariaDB), a value outside quotes must be a number, and
// a key without a value names itself and its data set instead of giving a bare syntax error.
#include "ReportTestSupport.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "workbench/report/DataSetItem.h"

#include <QPlainTextEdit>

namespace {

QString Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// The register names the tables hold; which rows a value selects is counted from this list.
const QStringList kRegisters = {QStringLiteral("CAJA D'ORO"), QStringLiteral("CAJA 1"), QStringLiteral("CAJA\\2"),
                                QStringLiteral("x' OR '1'='1")};

int Matching(const QString& AValue) { return static_cast<int>(kRegisters.count(AValue)); }

class KeyInputs : public ReportEnvironment {
protected:
    // The connection "Keys": SQLite, or MariaDB when given; the table Register with kRegisters.
    bool UseEngine(bool AMySQL)
    {
        if (!AMySQL) {
            Exec("CREATE TABLE [Register] ([ID] INTEGER, [Name] VARCHAR(40))");
            Connection = QStringLiteral("Shop");
        } else {
            TDbConnectOptions server;
            if (!TestMySQLOptions(QStringLiteral("qtv_wb_report_keys"), server))
                return false;
            GlobalConnections->Add(TestDefinition(QStringLiteral("Keys"), QStringLiteral("MySQL"), server));
            Connection = QStringLiteral("Keys");
            Run("DROP TABLE IF EXISTS Register");
            Run("CREATE TABLE Register (ID INT, Name VARCHAR(40))");
        }
        for (int i = 0; i < kRegisters.size(); ++i) {
            auto cnn = GlobalConnections->GetItem(Connection)->CreateDBConnection();
            cnn->SetParseQueryBeforeRun(true);
            cnn->Execute(QStringLiteral("INSERT INTO [Register] VALUES ({0}, {1:s})"), {Variant(i + 1), Variant(kRegisters[i])});
        }
        return true;
    }
    void Run(const QString& sql)
    {
        auto cnn = GlobalConnections->GetItem(Connection)->CreateDBConnection();
        cnn->Execute(sql);
    }
    QString Connection;
};

}  // namespace

TEST_F(KeyInputs, AValueNeverEndsItsLiteral)
{
    for (const bool mysql : {false, true}) {
        SCOPED_TRACE(mysql ? "MariaDB" : "SQLite");
        if (!UseEngine(mysql)) {
            if (mysql)
                GTEST_SKIP() << "QTV_TEST_MYSQL is not set: start scripts/services/mariadb";
            continue;
        }
        TTestFormReport form;
        form.SelectConnection(Connection);
        form.AddDataset();
        form.RenameDataSet(0, "Registers");
        form.DataSetItem(0)->SetSQL("SELECT [ID] FROM [Register] WHERE [Name] = '@register.reg_name' ORDER BY [ID]");
        const QStringList values = {QStringLiteral("CAJA D'ORO"),   QStringLiteral("x' OR '1'='1"),
                                    QStringLiteral("CAJA\\2"),      QStringLiteral("CAJA\\' OR 1=1 -- "),
                                    QStringLiteral("nobody"),       QString()};
        for (const QString& value : values) {
            SCOPED_TRACE(value.toStdString());
            form.SetKeyValue("@register.reg_name", value);
            ASSERT_EQ(Raised([&] { ASSERT_TRUE(form.ResolveDataSets()); }), QString());
            EXPECT_EQ(form.DataSetItem(0)->DataSet()->RecordCount(), Matching(value));
        }
    }
}

// Where no quote holds the key, only numbers may stand; an empty key and a value that would be SQL
// are refused, naming the key and the data set, before anything runs.
TEST_F(KeyInputs, OutsideQuotesOnlyNumbersStand)
{
    ASSERT_TRUE(UseEngine(false));
    TTestFormReport form;
    form.SelectConnection(Connection);
    form.AddDataset();
    form.RenameDataSet(0, "Registers");
    form.DataSetItem(0)->SetSQL("SELECT [ID] FROM [Register] WHERE [ID] IN (@Store.ID) -- @Store.ID of the store\r\n"
                                "/* @Store.ID */ ORDER BY [ID]");
    const struct {
        const char* Value;
        int Rows;           // -1: refused
        const char* Says;   // a part of the refusal
    } cases[] = {
        {"2", 1, ""},
        {" 1, 3 ", 2, ""},
        {"-1", 0, ""},
        {"", -1, "has no value"},
        {"   ", -1, "has no value"},
        {"2) OR (1=1", -1, "only a number"},
        {"1; DROP TABLE Register", -1, "only a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        form.SetKeyValue("@Store.ID", QString::fromUtf8(c.Value));
        const QString message = Raised([&] { form.ResolveDataSets(); });
        if (c.Rows >= 0) {
            EXPECT_EQ(message, QString());
            EXPECT_EQ(form.DataSetItem(0)->DataSet()->RecordCount(), c.Rows);
            continue;
        }
        EXPECT_TRUE(message.contains(QStringLiteral("\"@Store.ID\""))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("\"Registers\""))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.Says))) << message.toStdString();
        EXPECT_EQ(form.SelectedDataSetRow(), 0);
    }
    // Nothing was run with a refused value: the table is whole.
    auto cnn = GlobalConnections->GetItem(Connection)->CreateDBConnection();
    EXPECT_EQ(cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM Register")).ToInt(), kRegisters.size());

    // The editor's query names itself the same way.
    form.SetKeyValue("@Store.ID", "");
    form.SelectDataSet(0);
    form.MemoQuery->setPlainText(form.DataSetItem(0)->SQL());
    const QString message = Raised([&] { form.ExecuteQuery(); });
    EXPECT_TRUE(message.contains(QStringLiteral("\"@Store.ID\""))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\"Registers\""))) << message.toStdString();
}

// A failing data set's message names the data set, and it is the one shown.
TEST_F(KeyInputs, AFailingDataSetIsNamed)
{
    ASSERT_TRUE(UseEngine(false));
    TTestFormReport form;
    form.SelectConnection(Connection);
    form.AddDataset();
    form.AddDataset();
    form.RenameDataSet(1, "Broken");
    form.DataSetItem(0)->SetSQL("SELECT [ID] FROM [Register]");
    form.DataSetItem(1)->SetSQL("SELECT [Nothing] FROM [Nowhere]");
    form.SelectDataSet(0);
    const QString message = Raised([&] { form.ResolveDataSets(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Data set \"Broken\": "))) << message.toStdString();
    EXPECT_EQ(form.SelectedDataSetRow(), 1);
}

// A negative value after a minus of the SQL must stay a number: "3--1" would make the rest of the
// line a comment on SQLite (and SQL Server), dropping the conditions after it.
TEST_F(KeyInputs, ASignedValueAfterAMinusStaysANumber)
{
    for (const bool mysql : {false, true}) {
        SCOPED_TRACE(mysql ? "MariaDB" : "SQLite");
        if (!UseEngine(mysql)) {
            if (mysql)
                GTEST_SKIP() << "QTV_TEST_MYSQL is not set: start scripts/services/mariadb";
            continue;
        }
        TTestFormReport form;
        form.SelectConnection(Connection);
        form.AddDataset();
        form.RenameDataSet(0, "Registers");
        // Rows are the IDs 1 to 4; the expected rows are worked out by hand from the arithmetic.
        const struct {
            const char* SQL;
            const char* Value;
            QStringList IDs;
        } cases[] = {
            // 3 - (-1) = 4, and no register is called "nobody".
            {"SELECT [ID] FROM [Register] WHERE [ID] = 3-@Store.ID AND [Name] = 'nobody'", "-1", {}},
            {"SELECT [ID] FROM [Register] WHERE [ID] = 3 - @Store.ID AND [Name] = 'nobody'", "-1", {}},
            // -(-4) = 4
            {"SELECT [ID] FROM [Register] WHERE [ID] = -@Store.ID ORDER BY [ID]", "-4", {QStringLiteral("4")}},
            // 1 + (+2) = 3; 5 - (+1) = 4
            {"SELECT [ID] FROM [Register] WHERE [ID] = 1+@Store.ID ORDER BY [ID]", "+2", {QStringLiteral("3")}},
            {"SELECT [ID] FROM [Register] WHERE [ID] = 5-@Store.ID ORDER BY [ID]", "+1", {QStringLiteral("4")}},
            // 5 - (-1) = 6, and 2
            {"SELECT [ID] FROM [Register] WHERE [ID] IN (5-@Store.ID) ORDER BY [ID]", "-1, 2", {QStringLiteral("2")}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.SQL) + " with " + c.Value);
            form.SetKeyValue("@Store.ID", QString::fromUtf8(c.Value));
            form.DataSetItem(0)->SetSQL(QString::fromUtf8(c.SQL));
            const QString message = Raised([&] { ASSERT_TRUE(form.ResolveDataSets()); });
            ASSERT_EQ(message.toStdString(), "");
            TClientDataSet* ds = form.DataSetItem(0)->DataSet();
            QStringList ids;
            for (ds->First(); !ds->Eof(); ds->Next())
                ids << ds->FieldByName(QStringLiteral("ID"))->AsString();
            EXPECT_EQ(ids.join(u',').toStdString(), c.IDs.join(u',').toStdString());
        }
    }
}
