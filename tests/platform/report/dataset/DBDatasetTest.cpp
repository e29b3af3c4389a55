/*
 * Runs a master band over a three-row client data set wrapped by the report's data set adapter,
 * checking each printed row, how a null quantity prints and the summary total, and that asking the
 * adapter for an unknown field throws.
 */
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"
#include "platform/report/Report.h"
#include "platform/report/dataset/DBDataset.h"

#include <gtest/gtest.h>

TEST(ReportDBDataset, MasterBandRunsOverAClientDataSet)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("Name"), ftString, 20);
    cds.FieldDefs().Add(QStringLiteral("Qty"), ftInteger);
    cds.CreateDataSet();
    cds.AppendRecord({Variant(QStringLiteral("Uno")), Variant(1)});
    // The null Qty takes the IIF branch and prints "none", and it adds nothing to the summary: 1 +
    // 3 = 4.
    cds.AppendRecord({Variant(QStringLiteral("Dos")), Variant::Null()});
    cds.AppendRecord({Variant(QStringLiteral("Tres")), Variant(3)});
    // The band's DataSet attribute refers to FRX_Items, while the memo expressions use Items.
    TfrxDBDataset ds(&cds, QStringLiteral("Items"), QStringLiteral("FRX_Items"));
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="16" DataSet="FRX_Items"><TfrxMemoView Name="M" Width="300" Height="16" Text="[&lt;Items.&quot;Name&quot;&gt;]=[IIF(VarIsNull(&lt;Items.&quot;Qty&quot;&gt;), 'none', &lt;Items.&quot;Qty&quot;&gt;)]"/></TfrxMasterData><TfrxReportSummary Name="S" Height="16"><TfrxMemoView Name="T" Width="300" Height="16" Text="[SUM(&lt;Items.&quot;Qty&quot;&gt;, MD)]"/></TfrxReportSummary></TfrxReportPage></TfrxReport>)");
    report.AddDataSet(&ds);
    ASSERT_TRUE(report.PrepareReport());
    QStringList texts;
    for (const auto& o : report.PreparedPages()[0].Objects) texts << o->ShownText();
    EXPECT_EQ(texts, (QStringList{"Uno=1", "Dos=none", "Tres=3", "4"}));
    EXPECT_THROW(ds.Value(QStringLiteral("Missing")), EfrxError);
}
