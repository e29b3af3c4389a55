/*
 * Tests the script functions a report registers under one category: their declarations, the
 * results of sample calls, argument-count and range checks, the global print flags, an XML object
 * held per report, and filling a data set from XML nodes. Each test builds its own TfrxReport and
 * evaluates expressions through Eval. The XmlFill fixture builds a three-record data set named
 * "Lines" and loads an XML document before each of its tests.
 */
#include "ReportTestSupport.h"

#include "common/datasets/DataSets.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/report/Report.h"
#include "platform/report/dataset/DBDataset.h"
#include "workbench/report/DataSetItem.h"
#include "workbench/report/FrxFunctions.h"

namespace {

using Functions = ReportEnvironment;

// Errors raised while evaluating are not caught here, so tests can check for them with
// EXPECT_THROW.
Variant Eval(TfrxReport& report, const QString& expr) { return report.Script().Evaluate(expr); }

TEST_F(Functions, RegisteredWithDeclarationsAndCategory)
{
    TfrxReport report;
    // Keeps registration order, so indexes 0, 8 and 15 pick the first, ninth and last of the 16
    // functions.
    QList<const TfsFunctionInfo*> ours;
    for (const TfsFunctionInfo& f : report.Script().Functions())
        if (f.Category == "Vorn QTV Functions")
            ours.append(&f);
    ASSERT_EQ(ours.size(), 16);
    EXPECT_EQ(ours[0]->Declaration, "function AmountToText(const amount: Currency): string");
    EXPECT_EQ(ours[0]->Description, "Return the amount like a text description.");
    EXPECT_EQ(ours[8]->Name, "BuildAddress");
    EXPECT_EQ(ours[8]->ParamNames.size(), 8);
    EXPECT_EQ(ours[15]->Declaration,
              "function XmlFillDataSet(const xpath: String; const dataSet: Variant; const mergeContent: Boolean): Boolean");
    EXPECT_EQ(ours[15]->Description, "Fill a DataSet from xml nodes");
}

// Expected is compared with the Variant's ToString, so numbers and booleans are written as text,
// for example "False" and "2.5".
struct TExprCase {
    const char* Expr;
    const char* Expected;  // the result's text
};

class FunctionCalls : public ReportEnvironment, public ::testing::WithParamInterface<TExprCase> {};

TEST_P(FunctionCalls, Result)
{
    TfrxReport report;
    // The expression is streamed into the failure message so a failing row of the table can be
    // told apart.
    EXPECT_EQ(Eval(report, QString::fromUtf8(GetParam().Expr)).ToString(), QString::fromUtf8(GetParam().Expected))
        << GetParam().Expr;
}

// The expected results show the rules. Names match in any case, as with amounttotext. SecureDiv
// gives 0 on a zero divisor. RoundTo takes halves to even, so 2.5 gives 2, 3.5 gives 4 and 1250 at
// -2 gives 1200.
INSTANTIATE_TEST_SUITE_P(
    Table, FunctionCalls,
    ::testing::Values(
        TExprCase{"AmountToText(1234.57)", "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 57/100 M.N."},
        TExprCase{"amounttotext(1.999)", "DOS PESOS 00/100 M.N."},
        TExprCase{"AmountToText2(121.05, 'USD', 'ENU')", "ONE HUNDRED TWENTY ONE DOLLARS 05/100 "},
        TExprCase{"AMOUNTTOTEXT2(2, 'USD', '')", "DOS D\xC3\x93LARES 00/100 M.E."},
        TExprCase{"LPad('7', 3, '0')", "007"},
        TExprCase{"RPad('ab', 4, '*')", "ab**"},
        TExprCase{"VarToInt('42')", "42"},
        TExprCase{"VarToFloat('2.5') * 2", "5"},
        TExprCase{"SecureDiv(10, 4)", "2.5"},
        TExprCase{"SecureDiv(10, 0)", "0"},
        TExprCase{"RoundTo(2.5, 0)", "2"},
        TExprCase{"RoundTo(3.5, 0)", "4"},
        TExprCase{"RoundTo(1.005, 2)", "1"},
        TExprCase{"RoundTo(1250, -2)", "1200"},
        TExprCase{"ReplaceStr('a-b-A', 'a', 'x')", "x-b-A"},
        TExprCase{"IsCopy", "False"},
        TExprCase{"XmlXPathGetValue('/a')", ""}));

// Each call has the wrong number of arguments; BuildAddress is declared with eight parameters.
TEST_F(Functions, ArgumentCountsAreChecked)
{
    TfrxReport report;
    EXPECT_THROW(Eval(report, "LPad('a')"), EfsScriptError);
    EXPECT_THROW(Eval(report, "IsCopy(1)"), EfsScriptError);
    EXPECT_THROW(Eval(report, "BuildAddress('a', 'b')"), EfsScriptError);
}

TEST_F(Functions, RoundToRefusesDecimalsOutOfRange)
{
    TfrxReport report;
    // The limit is checked at its edge: 20 decimals are accepted, while 21 and -21 are refused.
    EXPECT_NO_THROW(Eval(report, "RoundTo(1, 20)"));
    EXPECT_THROW(Eval(report, "RoundTo(1, 21)"), Exception);
    EXPECT_THROW(Eval(report, "RoundTo(1, -21)"), Exception);
}

TEST_F(Functions, PrintFlags)
{
    TfrxReport report;
    // The flags are process globals rather than report state, so setting them directly is what
    // IsCopy and IsReprint read back.
    GlobalIsCopy = true;
    GlobalIsReprint = true;
    EXPECT_TRUE(Eval(report, "IsCopy and IsReprint").ToBool());
    InitializeFrxFunctions();  // start-up clears both
    EXPECT_FALSE(GlobalIsCopy);
    EXPECT_FALSE(GlobalIsReprint);
}

// Only the first report sees its document. The second report gets an empty string, and a missing
// path gives "" rather than an error.
TEST_F(Functions, XmlObjectBelongsToOneReport)
{
    TfrxReport first, second;
    EXPECT_TRUE(Eval(first, "XmlInitObject('<r xmlns:c=\"urn:c\"><c:v>uno</c:v><w>dos</w></r>')").ToBool());
    // The prefix must be registered before an XPath that uses 'c:' can match.
    EXPECT_TRUE(Eval(first, "XmlRegisterNS('c', 'urn:c')").ToBool());
    EXPECT_EQ(Eval(first, "XmlXPathGetValue('//c:v')").ToString(), "uno");
    EXPECT_EQ(Eval(first, "XmlXPathGetValue('/r/w')").ToString(), "dos");
    EXPECT_EQ(Eval(first, "XmlXPathGetValue('/r/none')").ToString(), "");
    EXPECT_EQ(Eval(second, "XmlXPathGetValue('/r/w')").ToString(), "");
    EXPECT_THROW(Eval(second, "XmlInitObject('<broken')"), Exception);
}

// Lines starts as OLD1..OLD3 with Qty 1..3 and Note n1..n3. The XML has two l nodes, and the
// second has no Qty.
class XmlFill : public ReportEnvironment {
protected:
    void SetUp() override
    {
        ReportEnvironment::SetUp();
        FForm = std::make_unique<TTestFormReport>();
        FForm->AddDataset();
        FForm->RenameDataSet(0, "Lines");
        FCds = FForm->DataSetItem(0)->DataSet();
        FCds->CreateField("Code", ftString, 10);
        FCds->CreateField("Qty", ftInteger);
        FCds->CreateField("Note", ftString, 20);
        FCds->CreateDataSet();
        for (int i = 1; i <= 3; ++i)
            FCds->AppendRecord({QString("OLD%1").arg(i), i, QString("n%1").arg(i)});
        Eval(*FForm->frxReport(), "XmlInitObject('<d><l><Code>A</Code><Qty>5</Qty></l><l><Code>B</Code></l></d>')");
    }
    std::unique_ptr<TTestFormReport> FForm;
    TClientDataSet* FCds = nullptr;
};

// Outside a prepare the script passes the data set by its name, as the engine does inside one.
TEST_F(XmlFill, MergeOverwritesTheFirstRecords)
{
    // With merge, record 1 becomes A and 5 but keeps n1. Record 2 becomes B and keeps Qty 2, since
    // its node has no Qty. Record 3 stays OLD3.
    EXPECT_TRUE(Eval(*FForm->frxReport(), "XmlFillDataSet('/d/l', 'Lines', True)").ToBool());
    ASSERT_EQ(FCds->RecordCount(), 3);
    FCds->First();
    EXPECT_EQ(FCds->FieldByName("Code")->AsString(), "A");
    EXPECT_EQ(FCds->FieldByName("Qty")->AsString(), "5");
    EXPECT_EQ(FCds->FieldByName("Note")->AsString(), "n1");  // no same-named element: kept
    FCds->Next();
    EXPECT_EQ(FCds->FieldByName("Code")->AsString(), "B");
    EXPECT_EQ(FCds->FieldByName("Qty")->AsString(), "2");
    FCds->Next();
    EXPECT_EQ(FCds->FieldByName("Code")->AsString(), "OLD3");
}

TEST_F(XmlFill, WithoutMergeTheDataSetHoldsTheNodes)
{
    // Without merge, the old records give way to the two nodes, so B's missing Qty leaves the
    // field null.
    EXPECT_TRUE(Eval(*FForm->frxReport(), "XmlFillDataSet('/d/l', 'Lines', False)").ToBool());
    ASSERT_EQ(FCds->RecordCount(), 2);
    FCds->Last();
    EXPECT_EQ(FCds->FieldByName("Code")->AsString(), "B");
    EXPECT_TRUE(FCds->FieldByName("Qty")->IsNull());
    // No matching node: nothing changes.
    EXPECT_FALSE(Eval(*FForm->frxReport(), "XmlFillDataSet('/d/none', 'Lines', False)").ToBool());
    EXPECT_EQ(FCds->RecordCount(), 2);
}

}  // namespace
