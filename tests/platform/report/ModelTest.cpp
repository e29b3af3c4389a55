#include "ReportTestUtil.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace {

QString Canonical(const QString& path)
{
    return RunTool(QStringLiteral("xmllint"), {QStringLiteral("--c14n"), path});
}

}  // namespace

TEST(ReportModel, OpenSaveKeepsUninterpretedObjectsCanonically)
{
    QTemporaryDir dir;
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("roundtrip.fr3")));
    const QString saved = dir.filePath(QStringLiteral("saved.fr3"));
    report.SaveToFile(saved);
    const QString a = Canonical(ReportFixture(QStringLiteral("roundtrip.fr3")));
    ASSERT_FALSE(a.isEmpty());
    EXPECT_EQ(a, Canonical(saved));
    // A second generation is byte-identical to the first.
    TfrxReport again;
    again.LoadFromFile(saved);
    EXPECT_EQ(again.SaveToData(), report.SaveToData());
}

TEST(ReportModel, AttributesKeepFileOrderAndSpecialCharacters)
{
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("roundtrip.fr3")));
    TfrxNode* memo = report.Root()->FindObject(QStringLiteral("memo1"));
    ASSERT_NE(memo, nullptr);
    QStringList names;
    for (const auto& a : memo->Attributes()) names << a.first;
    EXPECT_EQ(names.mid(0, 4), (QStringList{"Name", "AllowVectorExport", "Left", "Top"}));
    EXPECT_EQ(memo->Prop(QStringLiteral("Text")), QString::fromUtf8("Ünïcödé €  <tag> \"q\" [Header.\"A\"]"));
    EXPECT_EQ(report.Root()->Prop(QStringLiteral("ReportOptions.Description.Text")), QStringLiteral("Line one\r\nLine two\ttab"));
    const QByteArray data = report.SaveToData();
    EXPECT_TRUE(data.contains("Line one&#13;&#10;Line two&#9;tab")) << data.constData();
    EXPECT_TRUE(data.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"));
    EXPECT_EQ(report.Variables(), (QList<QPair<QString, QString>>{{"Var1", "'x & y < z'"}}));
    EXPECT_EQ(report.TemplateDataSets(), QStringList{"Header"});
}

TEST(ReportModel, TypedViews)
{
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("roundtrip.fr3")));
    TfrxNode* page = report.Pages().value(0);
    ASSERT_NE(page, nullptr);
    TfrxReportPage pv;
    pv.Read(page);
    EXPECT_DOUBLE_EQ(pv.PaperWidth, 210);
    EXPECT_DOUBLE_EQ(pv.PaperHeight, 297);
    TfrxMemoView memo;
    memo.Read(report.Root()->FindObject(QStringLiteral("Memo1")));
    EXPECT_DOUBLE_EQ(memo.Font.Size, 9.75);  // Font.Height -13 at 96 per inch
    EXPECT_EQ(BandKindOf(QStringLiteral("TfrxGroupHeader")), TfrxBandKind::bkGroupHeader);
    EXPECT_EQ(ObjectKindOf(QStringLiteral("TfrxChartView")), TfrxObjectKind::okOther);
    EXPECT_EQ(ObjectKindOf(QStringLiteral("TfrxBarcode2DView")), TfrxObjectKind::okBarcode2D);
    QColor c;
    ASSERT_TRUE(frxTryParseColor(QStringLiteral("255"), c));
    EXPECT_EQ(c, QColor(Qt::red));  // the platform's colours are 0x00BBGGRR
    ASSERT_TRUE(frxTryParseColor(QStringLiteral("clNone"), c));
    EXPECT_FALSE(c.isValid());
}

TEST(ReportModel, NewReportIsA72mmReceiptPage)
{
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("receipt.fr3")));
    report.SetModified(true);
    report.Clear();
    EXPECT_FALSE(report.Modified());
    ASSERT_EQ(report.Pages().size(), 1);
    TfrxReportPage pv;
    pv.Read(report.Pages()[0]);
    EXPECT_DOUBLE_EQ(pv.PaperWidth, 72);
    EXPECT_DOUBLE_EQ(pv.PaperHeight, 3003);
    EXPECT_DOUBLE_EQ(pv.LeftMargin, 10);
    EXPECT_DOUBLE_EQ(pv.RightMargin, 10);
    EXPECT_DOUBLE_EQ(pv.TopMargin, 10);
    EXPECT_DOUBLE_EQ(pv.BottomMargin, 10);
    EXPECT_EQ(report.ScriptLanguage(), QStringLiteral("PascalScript"));
    // Saved and loaded again, it is the same document.
    QByteArray data = report.SaveToData();
    TfrxReport other;
    other.LoadFromData(data);
    EXPECT_EQ(other.SaveToData(), data);
}

TEST(ReportModel, BadTemplatesAreRefusedWithTheirPosition)
{
    TfrxReport report;
    try {
        report.LoadFromData("<?xml version=\"1.0\"?>\n<TfrxReport>\n<TfrxReportPage></TfrxReport>");
        FAIL() << "no error";
    } catch (const EfrxLoadError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("line 3"))) << e.Message().toStdString();
    }
    EXPECT_THROW(report.LoadFromData("<Other/>"), EfrxLoadError);
    EXPECT_THROW(report.LoadFromData(""), EfrxLoadError);
    EXPECT_THROW(report.LoadFromFile(QStringLiteral("/nonexistent/x.fr3")), EFOpenError);
    // A failed load leaves the report as it was.
    EXPECT_EQ(report.Pages().size(), 1);
}
