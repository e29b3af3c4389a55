// A report's own SQL reaches MariaDB as the user wrote it, through the window's query and its
// data sets: the mariadb client given the same text is the oracle.
#include "ReportTestSupport.h"

#include "connections/registry/Connections.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/ToolRun.h"
#include "workbench/report/DataSetItem.h"

#include <QPlainTextEdit>
#include <QStandardPaths>

namespace {

using ReportUserSql = ReportEnvironment;

TEST_F(ReportUserSql, LiteralsMeanWhatTheMariaDBClientReads)
{
    TDbConnectOptions server;
    if (!TestMySQLOptions(QStringLiteral("qtv_wb_report_sql"), server))
        GTEST_FAIL() << kNoTestMySQL;
    const QString client = QStandardPaths::findExecutable(QStringLiteral("mariadb"));
    if (client.isEmpty())
        GTEST_FAIL() << "the mariadb client is not installed (Debian's package 'mariadb-client', which scripts/test installs)";
    const QString sql = QStringLiteral("SELECT LENGTH('a\\nb') AS L, 'it\\'s' AS T, '[x]' AS B");
    const TToolResult oracle = RunTool(
        client, {QStringLiteral("--no-defaults"), QStringLiteral("-h%1").arg(server.Host), QStringLiteral("-P%1").arg(server.Port),
                 QStringLiteral("-u%1").arg(server.User), QStringLiteral("-p%1").arg(server.Password), QStringLiteral("-N"),
                 QStringLiteral("-B"), QStringLiteral("-r"), QStringLiteral("-e"), sql});
    ASSERT_EQ(oracle.ExitCode, 0) << oracle.Err.toStdString();
    const QStringList expected = QString::fromUtf8(oracle.Out).trimmed().split(u'\t');
    ASSERT_EQ(expected, (QStringList{QStringLiteral("3"), QStringLiteral("it's"), QStringLiteral("[x]")}));

    GlobalConnections->Add(TestDefinition(QStringLiteral("ERP"), QStringLiteral("MySQL"), server));
    TTestFormReport form;
    form.SelectConnection(QStringLiteral("ERP"));
    form.AddDataset();
    form.MemoQuery->setPlainText(sql);
    form.ExecuteQuery();
    TClientDataSet* preview = form.ClientDataSet();
    ASSERT_TRUE(preview->Active());
    EXPECT_EQ(preview->FieldByName(QStringLiteral("L"))->AsString(), expected[0]);
    EXPECT_EQ(preview->FieldByName(QStringLiteral("T"))->AsString(), expected[1]);
    EXPECT_EQ(preview->FieldByName(QStringLiteral("B"))->AsString(), expected[2]);

    // The data sets a preview or a PDF resolves read the same.
    TDataSetItem* item = form.DataSetItem(0);
    ASSERT_NE(item, nullptr);
    item->SetSQL(sql);
    form.ResolveDataSets();
    EXPECT_EQ(item->DataSet()->FieldByName(QStringLiteral("L"))->AsString(), expected[0]);
    EXPECT_EQ(item->DataSet()->FieldByName(QStringLiteral("T"))->AsString(), expected[1]);
}

}  // namespace
