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

// Each item class reads its properties from the template into typed fields, with its defaults, and
// scripts read and write the same fields by name.
TEST(ReportModel, ItemsReadTypedProperties)
{
    TfrxDocument doc;
    doc.LoadFromData(R"(<TfrxReport>
<TfrxReportPage Name="P" Orientation="poLandscape" PaperWidth="210" PaperHeight="297">
<TfrxMasterData Name="MD" Height="20" AllowSplit="True" Filter="1 = 1" Custom="kept">
<TfrxMemoView Name="M1" Font.Size="12" Font.Height="-16" Font.Style="fsBold, fsItalic" Frame.Typ="ftLeft,ftBottom" HAlign="haRight" Color="clNone" Width="80.5"/>
<TfrxMemoView Name="M2" Font.Height="-16" Font.Style="5" Frame.Color="255"/>
<TfrxBarCodeView Name="B"/><TfrxChartView Name="C"/><TfrxFancyThing Name="F"/>
</TfrxMasterData></TfrxReportPage></TfrxReport>)");
    const std::unique_ptr<TfrxComponent> tree = frxCreateItemTree(doc.Root());
    QHash<QString, TfrxComponent*> byName;
    tree->ForEach([&](TfrxComponent* c) { byName.insert(c->Name, c); });

    auto* page = dynamic_cast<TfrxReportPage*>(byName.value("P"));
    ASSERT_NE(page, nullptr);
    EXPECT_DOUBLE_EQ(page->PaperWidth, 297);  // laid out as landscape
    EXPECT_DOUBLE_EQ(page->PaperHeight, 210);
    EXPECT_DOUBLE_EQ(page->TopMargin, 10);
    auto* band = dynamic_cast<TfrxDataBand*>(byName.value("MD"));
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->Kind, TfrxBandKind::bkMasterData);
    EXPECT_TRUE(band->AllowSplit);
    EXPECT_EQ(band->Filter, QStringLiteral("1 = 1"));
    auto* m1 = dynamic_cast<TfrxMemoView*>(byName.value("M1"));
    auto* m2 = dynamic_cast<TfrxMemoView*>(byName.value("M2"));
    ASSERT_TRUE(m1 && m2);
    EXPECT_DOUBLE_EQ(m1->Font.Size, 12);  // Font.Size wins over Font.Height in any order
    EXPECT_DOUBLE_EQ(m2->Font.Size, 12);  // 16 pixels at 96 per inch
    EXPECT_EQ(m1->Font.Style, 3);
    EXPECT_EQ(m2->Font.Style, 5);
    EXPECT_EQ(m1->Frame.Typ, 9);
    EXPECT_EQ(m1->HAlign, TfrxMemoView::haRight);
    EXPECT_FALSE(m1->Color.isValid());
    EXPECT_EQ(m2->Frame.Color, QColor(Qt::red));
    EXPECT_DOUBLE_EQ(m2->GapX, 2);  // the class's default
    EXPECT_EQ(dynamic_cast<TfrxBarCodeView*>(byName.value("B"))->Font.Size, 8);
    EXPECT_NE(dynamic_cast<TfrxUnknownView*>(byName.value("C")), nullptr);
    EXPECT_NE(dynamic_cast<TfrxUnknownComponent*>(byName.value("F")), nullptr);
    EXPECT_EQ(byName.value("F")->ClassName(), QStringLiteral("TfrxFancyThing"));

    // Script access through the same fields.
    TfsValue v;
    ASSERT_TRUE(m1->GetProp(QStringLiteral("halign"), v));
    EXPECT_EQ(v.V.ToString(), QStringLiteral("haRight"));
    ASSERT_TRUE(m1->GetProp(QStringLiteral("Font.Style"), v));
    EXPECT_TRUE(v.IsSet);
    EXPECT_EQ(v.Items, (QList<Variant>{Variant("fsBold"), Variant("fsItalic")}));
    ASSERT_TRUE(m1->GetProp(QStringLiteral("Width"), v));
    EXPECT_DOUBLE_EQ(v.V.ToDouble(), 80.5);
    TfsValue bold;
    bold.IsSet = true;
    bold.Items = {Variant("fsUnderline")};
    m1->SetProp(QStringLiteral("Font.Style"), bold);
    EXPECT_EQ(m1->Font.Style, 4);
    m1->SetProp(QStringLiteral("Font.Color"), Variant(0xFF0000));
    EXPECT_EQ(m1->Font.Color, QColor(Qt::blue));
    ASSERT_TRUE(band->GetProp(QStringLiteral("Custom"), v));  // not interpreted: read from the template
    EXPECT_EQ(v.V.ToString(), QStringLiteral("kept"));
    band->SetProp(QStringLiteral("Custom"), Variant(5));
    ASSERT_TRUE(band->GetProp(QStringLiteral("Custom"), v));
    EXPECT_EQ(v.V.ToInt(), 5);
    EXPECT_FALSE(m1->GetProp(QStringLiteral("NoSuchProperty"), v));
    // A copy has the item's own state and can bring it back.
    std::unique_ptr<TfrxComponent> saved = m1->Clone();
    m1->Text = QStringLiteral("changed");
    m1->Assign(*saved);
    EXPECT_TRUE(m1->Text.isEmpty());
    EXPECT_EQ(band->Children().size(), 5u);
    EXPECT_EQ(band->Clone()->Children().size(), 0u);
    // The template is untouched by all of this.
    EXPECT_EQ(doc.Root()->FindObject(QStringLiteral("MD"))->Prop(QStringLiteral("Custom")), QStringLiteral("kept"));
}

// Older designers declared UTF-8 but wrote accented texts as single Windows-1252 bytes; such a
// template reads as Windows-1252. Valid UTF-8 and templates that declare their code page read as
// they are.
TEST(ReportModel, AccentedBytesOfOlderDesignersReadAsWindows1252)
{
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"UTF-8 declared, Windows-1252 bytes",
         QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
                    "<TfrxReport Version=\"4.9.72\" PrintOptions.Printer=\"Padr\xe3o\" "
                    "ScriptText.Text=\"begin&#13;&#10;  // Impress\xe3o do cabe\xe7" "alho&#13;&#10;end.\">\r\n"
                    "<TfrxReportPage Name=\"Page1\"><TfrxMemoView Name=\"Memo1\" Text=\"Descripci\xf3n \x80 5\"/></TfrxReportPage>\r\n"
                    "</TfrxReport>\r\n")},
        {"no declaration, Windows-1252 bytes",
         QByteArray("<TfrxReport PrintOptions.Printer=\"Padr\xe3o\" ScriptText.Text=\"begin&#13;&#10;  // Impress\xe3o do cabe\xe7" "alho&#13;&#10;end.\">"
                    "<TfrxReportPage Name=\"Page1\"><TfrxMemoView Name=\"Memo1\" Text=\"Descripci\xf3n \x80 5\"/></TfrxReportPage></TfrxReport>")},
        {"UTF-8 bytes",
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<TfrxReport PrintOptions.Printer=\"Padr\xc3\xa3o\" ScriptText.Text=\"begin&#13;&#10;  // Impress\xc3\xa3o do cabe\xc3\xa7\x61lho&#13;&#10;end.\">"
                    "<TfrxReportPage Name=\"Page1\"><TfrxMemoView Name=\"Memo1\" Text=\"Descripci\xc3\xb3n \xe2\x82\xac 5\"/></TfrxReportPage></TfrxReport>")},
        {"Windows-1252 declared",
         QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
                    "<TfrxReport PrintOptions.Printer=\"Padr\xe3o\" ScriptText.Text=\"begin&#13;&#10;  // Impress\xe3o do cabe\xe7" "alho&#13;&#10;end.\">"
                    "<TfrxReportPage Name=\"Page1\"><TfrxMemoView Name=\"Memo1\" Text=\"Descripci\xf3n \x80 5\"/></TfrxReportPage></TfrxReport>")},
        // The name Windows programs often give their code page: where ISO-8859-1 has control
        // characters, the file holds the euro sign, quotes and dashes of Windows-1252.
        {"ISO-8859-1 declared, Windows-1252 bytes",
         QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                    "<TfrxReport PrintOptions.Printer=\"Padr\xe3o\" ScriptText.Text=\"begin&#13;&#10;  // Impress\xe3o do cabe\xe7" "alho&#13;&#10;end.\">"
                    "<TfrxReportPage Name=\"Page1\"><TfrxMemoView Name=\"Memo1\" Text=\"Descripci\xf3n \x80 5\"/></TfrxReportPage></TfrxReport>")},
        // An older template that an editor of our days touched: UTF-8 texts beside the older
        // designer's single bytes, in one value too. Each text reads as it was written.
        {"UTF-8 texts beside Windows-1252 bytes",
         QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                    "<TfrxReport PrintOptions.Printer=\"Padr\xc3\xa3o\" ScriptText.Text=\"begin&#13;&#10;  // Impress\xe3o do cabe\xe7" "alho&#13;&#10;end.\">"
                    "<TfrxReportPage Name=\"Page1\"><TfrxMemoView Name=\"Memo1\" Text=\"Descripci\xc3\xb3n \x80 5\"/></TfrxReportPage></TfrxReport>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrxReport report;
        ASSERT_NO_THROW(report.LoadFromData(c.Bytes));
        EXPECT_EQ(report.Root()->Prop(QStringLiteral("PrintOptions.Printer")), QString::fromUtf8("Padr\xc3\xa3o"));
        EXPECT_EQ(report.ScriptText(), QString::fromUtf8("begin\r\n  // Impress\xc3\xa3o do cabe\xc3\xa7\x61lho\r\nend."));
        EXPECT_EQ(report.Root()->FindObject(QStringLiteral("Memo1"))->Prop(QStringLiteral("Text")),
                  QString::fromUtf8("Descripci\xc3\xb3n \xe2\x82\xac 5"));
        // Saved, it is UTF-8 under a UTF-8 declaration, and another parser reads it so.
        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("saved.fr3"));
        report.SaveToFile(saved);
        int code = -1;
        const QString printer = RunTool(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("string(/TfrxReport/@PrintOptions.Printer)"), saved}, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(printer.trimmed(), QString::fromUtf8("Padr\xc3\xa3o"));
    }
}

// A template that does not parse names the line and column of the fault, and the object and the
// property it lies in; the column counts characters, an accented one as one.
TEST(ReportModel, LoadErrorsNameTheirPlaceObjectAndProperty)
{
    const struct {
        const char* Name;
        QByteArray Bytes;
        QByteArray Fault;  // the text at the fault (for a wrong end tag: just past its name)
        const char* Object;
        const char* Property;
    } cases[] = {
        {"a '<' inside a text",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport>\r\n<TfrxReportPage Name=\"Page1\">\r\n"
         "  <TfrxMemoView Name=\"Memo2\" Left=\"10\" Text=\"Total < 5\" Top=\"2\"/>\r\n</TfrxReportPage>\r\n</TfrxReport>\r\n",
         "< 5", "Memo2 (TfrxMemoView)", "Text"},
        {"a value without quotes",
         "<TfrxReport>\n<TfrxReportPage Name=\"Page1\">\n<TfrxPictureView Name=\"Picture1\" Left=10 Top=\"0\"/>\n</TfrxReportPage>\n</TfrxReport>\n",
         "10 Top", "Picture1 (TfrxPictureView)", "Left"},
        {"Windows-1252 bytes before the fault",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport PrintOptions.Printer=\"Padr\xe3o\" Version=\"4.9\">"
         "<TfrxReportPage Name=\"P\"><TfrxMemoView Name=\"Se\xf1or\" Text=\"Ma\xf1\x61na & tarde\"/></TfrxReportPage></TfrxReport>",
         " tarde", "Se\xc3\xb1or (TfrxMemoView)", "Text"},
        {"an end tag that does not match",
         "<TfrxReport>\n<TfrxReportPage Name=\"Page1\">\n<TfrxMasterData Name=\"MasterData1\">\n</TfrxReportPage>\n</TfrxReport>\n",
         ">\n</TfrxReport>", "MasterData1 (TfrxMasterData)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Where the fault is, counted in characters of the text the bytes stand for.
        const QString text = QString::fromUtf8(frxTemplateUtf8(c.Bytes));
        const qsizetype at = text.indexOf(QString::fromUtf8(c.Fault));
        ASSERT_GE(at, 0);
        const int line = static_cast<int>(text.left(at).count(QLatin1Char('\n'))) + 1;
        const int column = static_cast<int>(at - (text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1)) + 1;
        TfrxReport report;
        try {
            report.LoadFromData(c.Bytes);
            FAIL() << "no error";
        } catch (const EfrxLoadError& e) {
            const QString m = e.Message();
            EXPECT_TRUE(m.contains(QStringLiteral("(line %1, column %2").arg(line).arg(column))) << m.toStdString();
            EXPECT_TRUE(m.contains(QStringLiteral("object ") + QString::fromUtf8(c.Object))) << m.toStdString();
            if (c.Property) EXPECT_TRUE(m.contains(QStringLiteral("property ") + QString::fromLatin1(c.Property))) << m.toStdString();
            else EXPECT_FALSE(m.contains(QStringLiteral("property"))) << m.toStdString();
        }
    }
}

// A template saved unchanged is the file it was read from: its line ends (CR LF or LF) stay, and the
// declaration keeps a line of its own.
TEST(ReportModel, SavingKeepsLineEndsAndTheDeclarationLine)
{
    const QByteArray crlf =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
        "<TfrxReport Version=\"6.9.3\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"begin&#13;&#10;&#13;&#10;end.\">\r\n"
        "  <!-- made\r\n     elsewhere -->\r\n"
        "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"72\" PaperHeight=\"200\">\r\n"
        "    <TfrxReportTitle Name=\"ReportTitle1\" Height=\"30\" Top=\"10\" Width=\"200\">\r\n"
        "      <TfrxMemoView Name=\"Memo1\" Width=\"150\" Height=\"18\" Text=\"Hora :&#13;&#10;[Time]\"/>\r\n"
        "    </TfrxReportTitle>\r\n"
        "  </TfrxReportPage>\r\n"
        "</TfrxReport>\r\n";
    QByteArray lf = crlf;
    lf.replace("\r\n", "\n");
    const struct {
        const char* Name;
        QByteArray Original;
        QByteArray Saved;
    } cases[] = {
        {"CR LF", crlf, crlf},
        {"LF", lf, lf},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + crlf, "\xEF\xBB\xBF" + crlf},
        {"root on the declaration's line",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TfrxReport><TfrxReportPage Name=\"P\"/></TfrxReport>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TfrxReport><TfrxReportPage Name=\"P\"/></TfrxReport>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString original = WriteTemp(dir, QStringLiteral("original.fr3"), c.Original);
        TfrxReport report;
        report.LoadFromFile(original);
        const QString saved = dir.filePath(QStringLiteral("saved.fr3"));
        report.SaveToFile(saved);
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), c.Saved.toStdString());
        // What scripts see of a text is the same whichever line ends the file has.
        if (TfrxNode* memo = report.Root()->FindObject(QStringLiteral("Memo1"))) {
            EXPECT_EQ(memo->Prop(QStringLiteral("Text")), QStringLiteral("Hora :\r\n[Time]"));
        }
    }
    // A new report starts with the declaration on a line of its own.
    TfrxReport fresh;
    const QByteArray data = fresh.SaveToData();
    EXPECT_TRUE(data.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n<TfrxReport ")) << data.constData();
}
