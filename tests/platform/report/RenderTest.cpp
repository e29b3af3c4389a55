/*
 * Renders report templates end to end and checks what comes out through the PDF text, pdfinfo,
 * page images, zbarimg and the prepared page objects. Each test follows the same order: load a
 * fixture file or inline XML, add data sets built in code, optionally hook OnLog, call
 * PrepareReport, then export or render a page. The ReportRender fixture registers a small
 * AmountToText script module before each test and holds invariant format settings, so expected
 * figures such as "1,001.00" use those separators. Helpers in the two anonymous namespaces read
 * pages, amounts and bounds back out of the results.
 */
#include "ReportTestUtil.h"

#include "platform/core/FormatSettings.h"
#include "support/Locales.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QtMath>

namespace {

// The amount in words the workbench registers; a small stand-in with the same declaration.
struct TWordsModule : TfsRTTIModule {
    // Registers one script function, AmountToText, on the script the module is built for. The
    // lambda gets the call's arguments, with the amount first.
    explicit TWordsModule(TfsScript* s) : TfsRTTIModule(s)
    {
        s->AddMethod(QStringLiteral("function AmountToText(const amount: Currency): string"),
                     [](const QString&, TVariantList& args) {
                         // Rounds to whole cents before splitting, so 81.0 becomes 8100 and
                         // floating error cannot move the integer part. Only an integer part of 81
                         // is spelled out; any other shows as digits in parentheses, e.g. 12.34
                         // gives 1234 cents and "(12) PESOS 34/100 M.N.".
                         const qint64 cents = qRound64(args[0].ToDouble() * 100);
                         const QString words = cents / 100 == 81 ? QStringLiteral("OCHENTA Y UN") : QStringLiteral("(%1)").arg(cents / 100);
                         // The cents are padded to two digits with '0', so 8100 gives "00" and the
                         // receipt's total prints as "OCHENTA Y UN PESOS 00/100 M.N.".
                         return Variant(QStringLiteral("%1 PESOS %2/100 M.N.").arg(words).arg(cents % 100, 2, 10, QLatin1Char('0')));
                     },
                     QStringLiteral("Vorn QTV Functions"), QStringLiteral("Return the amount like a text description."));
    }
};

// The module is registered in SetUp and unregistered in TearDown, so each test starts with the
// same registration and none outlives its test.
class ReportRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered by name with a factory that builds a TWordsModule for a given script.
        fsRegisterRTTIModule(QStringLiteral("TestWords"), [](TfsScript* s) { return std::make_unique<TWordsModule>(s); });
    }
    void TearDown() override { fsUnregisterRTTIModule(QStringLiteral("TestWords")); }
    // A member is constructed before SetUp and destroyed after TearDown, so the invariant settings
    // cover the whole test body.
    TFormatSettingsScope FFs{TFormatSettings::Invariant()};
};

// Three rows whose amounts add up to 36.0 + 42.5 + 2.5 = 81.0, the total the receipt prints and
// spells out. The second description is long enough to wrap in a narrow column.
TfrxUserDataSet ItemsData()
{
    TfrxUserDataSet items(QStringLiteral("Items"), {"Description", "Qty", "Amount"});
    items.SetComponentName(QStringLiteral("FRX_Items"));
    items.AppendRow({Variant(QStringLiteral("Refresco de cola 600 ml")), Variant(2), Variant(36.0)});
    items.AppendRow({Variant(QStringLiteral("Galletas surtidas de mantequilla con chispas de chocolate paquete familiar")), Variant(1), Variant(42.5)});
    items.AppendRow({Variant(QStringLiteral("Chicle")), Variant(5), Variant(2.5)});
    return items;
}

// The temporary directory lives until the function returns, after RunTool has read pdfinfo's
// output.
QString PdfInfo(const QByteArray& pdf)
{
    QTemporaryDir dir;
    return RunTool(QStringLiteral("pdfinfo"), {WriteTemp(dir, QStringLiteral("x.pdf"), pdf)});
}

}  // namespace

// Receipt fixture with an item data set and a one-row Sale data set; it must fit on a single tall
// page.
TEST_F(ReportRender, ReceiptWithMasterDataSumsAndAmountInWords)
{
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("receipt.fr3")));
    TfrxUserDataSet items = ItemsData();
    TfrxUserDataSet sale(QStringLiteral("Sale"), {"Folio"});
    sale.AppendRow({Variant(QStringLiteral("A-1001"))});
    report.AddDataSet(&items);
    report.AddDataSet(&sale);
    ASSERT_TRUE(report.PrepareReport());
    ASSERT_EQ(report.PreparedPageCount(), 1);
    const QByteArray pdf = report.ExportToPDF();
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const QString text = Squeeze(PdfText(pdf));
    EXPECT_TRUE(text.contains(QStringLiteral("TIENDA CENTRO"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Ticket: A-1001")));
    // The expected row has no "ml" before the quantity, so it holds only if that word is not
    // placed between them in the extracted text.
    EXPECT_TRUE(text.contains(QStringLiteral("Refresco de cola 600 2 36.00"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Chicle 5 2.50")));
    // 36.00 + 42.50 + 2.50 = 81.00; "Articulos: 3" is the count of the three item rows.
    EXPECT_TRUE(text.contains(QStringLiteral("TOTAL: 81.00")));
    EXPECT_TRUE(text.contains(QStringLiteral("Articulos: 3")));
    // Comes from the TestWords module: 81.00 is the one amount it spells in words.
    EXPECT_TRUE(text.contains(QStringLiteral("OCHENTA Y UN PESOS 00/100 M.N.")));
    // The long description wraps onto further lines and pushes the next row down.
    EXPECT_TRUE(text.contains(QStringLiteral("chocolate"))) << text.toStdString();
    const QStringList lines = text.split(QLatin1Char('\n'));
    int galletas = -1, chicle = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("Galletas"))) galletas = i;
        if (lines[i].contains(QStringLiteral("Chicle"))) chicle = i;
    }
    // At least three extracted lines must lie between the Galletas row and the Chicle row, which
    // is what the wrapped description should take.
    EXPECT_GE(chicle - galletas, 3);
    // 72 mm by 3003 mm.
    const QString info = PdfInfo(pdf);
    // Qt writes the media box in whole points: 72 mm by 3003 mm.
    EXPECT_TRUE(info.contains(QStringLiteral("Page size:       204 x 8512 pts"))) << info.toStdString();
    // The PDF's Creator field is checked on its own line, so the value must be exactly
    // "FastReport".
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Creator:\\s+FastReport\n")))) << info.toStdString();
}

// Sixty detail rows are enough to need a second page, which brings in the repeated captions and
// the page numbering.
TEST_F(ReportRender, InvoiceWithHeaderDetailsQrCodeAndPicture)
{
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("invoice.fr3")));
    const QString qrText = QStringLiteral("https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?&id=5E2D6AFF-2DD7-43D1-83D3-14C1ACA396D9&re=EKU9003173C9&rr=XAXX010101000&tt=0000001160.000000&fe=ABCD1234");
    TfrxUserDataSet header(QStringLiteral("Header"), {"UUID", "E_Nombre", "C_Serie", "C_Folio", "R_Nombre", "R_Rfc", "BBC", "C_Sello"});
    header.AppendRow({Variant(QStringLiteral("5E2D6AFF-2DD7-43D1-83D3-14C1ACA396D9")), Variant(QStringLiteral("ESCUELA KEMPER URGATE")),
                      Variant(QStringLiteral("F")), Variant(QStringLiteral("123")), Variant(QStringLiteral("PUBLICO EN GENERAL")),
                      Variant(QStringLiteral("XAXX010101000")), Variant(qrText), Variant(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"))});
    TfrxUserDataSet detail(QStringLiteral("Detail"), {"C_Cantidad", "C_Descripcion", "C_Importe"});
    for (int i = 1; i <= 60; ++i)
        detail.AppendRow({Variant(i), Variant(QStringLiteral("Articulo %1").arg(i)), Variant(1000.0 + i)});
    report.AddDataSet(&header);
    report.AddDataSet(&detail);
    ASSERT_TRUE(report.PrepareReport());
    ASSERT_EQ(report.PreparedPageCount(), 2);
    const QByteArray pdf = report.ExportToPDF();
    const QString text = Squeeze(PdfText(pdf));
    EXPECT_TRUE(text.contains(QStringLiteral("ESCUELA KEMPER URGATE"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Factura F-123")));
    EXPECT_TRUE(text.contains(QStringLiteral("Folio fiscal: 5E2D6AFF-2DD7-43D1-83D3-14C1ACA396D9")));
    EXPECT_TRUE(text.contains(QStringLiteral("Receptor: PUBLICO EN GENERAL RFC XAXX010101000")));
    // Amounts are 1000 + i, so row 1 shows 1001 with a thousands separator under the invariant
    // settings.
    EXPECT_TRUE(text.contains(QStringLiteral("1 Articulo 1 1,001.00")));
    EXPECT_TRUE(text.contains(QStringLiteral("60 Articulo 60 1,060.00")));
    // The subtotal is the sum of 1000 + i for i = 1..60: 60000 + 1830 = 61,830.00.
    EXPECT_TRUE(text.contains(QStringLiteral("Subtotal: 61,830.00"))) << text.toStdString();
    // Only the first twenty letters of the seal are checked, so the rest may wrap or be cut
    // without failing.
    EXPECT_TRUE(text.contains(QStringLiteral("Sello: ABCDEFGHIJKLMNOPQRST")));
    EXPECT_TRUE(text.contains(QStringLiteral("Pagina 1 de 2")));
    EXPECT_TRUE(text.contains(QStringLiteral("Pagina 2 de 2")));
    // The column captions are printed again on the second page.
    EXPECT_EQ(text.count(QStringLiteral("Cantidad Descripcion")), 2);
    // 612 x 792 points is 8.5 by 11 inches, the size the invoice fixture's page yields.
    EXPECT_TRUE(PdfInfo(pdf).contains(QStringLiteral("612 x 792 pts"))) << PdfInfo(pdf).toStdString();

    // The QR code decodes from the page image; the picture is drawn.
    const int last = report.PreparedPageCount() - 1;
    // The last page is rendered at 200 dpi and saved as PNG so zbarimg can read the QR code, which
    // must decode to the exact text passed in the Header data set.
    const QImage img = report.PageImage(last, 200);
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    ASSERT_TRUE(img.save(png));
    const QString decoded = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png}).trimmed();
    EXPECT_EQ(decoded, qrText);
    const QImage first = report.PageImage(0, 96);
    // Probes the first page at 10 * fr_mm + 8 on both axes, a point the test expects to fall
    // inside the fixture's logo picture.
    const QColor logo = first.pixelColor(qRound(10 * fr_mm + 8), qRound(10 * fr_mm + 8));
    EXPECT_EQ(logo, QColor(200, 30, 30));
}

// The events fixture's script changes memo texts, colours and visibility as rows print; the
// prepared objects are read back directly.
TEST_F(ReportRender, ScriptEventsChangeObjectsWhilePrinting)
{
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("events.fr3")));
    TfrxUserDataSet items = ItemsData();
    report.AddDataSet(&items);
    ASSERT_TRUE(report.PrepareReport());
    const TfrxPreparedPage& page = report.PreparedPages()[0];
    QStringList kinds;
    QList<QColor> colors;
    QStringList hidden;
    QString summary;
    for (const auto& o : page.Objects) {
        const auto* t = dynamic_cast<const TfrxPreparedText*>(o.get());
        // Every prepared object on this page must be a text object; the loop stops the test
        // otherwise.
        ASSERT_NE(t, nullptr);
        if (t->Name == QLatin1String("MemoKind")) {
            kinds << t->Text;
            colors << t->FontColor;
        }
        if (t->Name == QLatin1String("MemoHidden")) hidden << t->Text;
        if (t->Name == QLatin1String("MemoSummary")) summary = t->Text;
    }
    EXPECT_EQ(kinds, (QStringList{"1. few", "2. few", "3. many"}));
    // The colour set for the third row is undone after it printed... and set again only there.
    EXPECT_EQ(colors, (QList<QColor>{Qt::black, Qt::black, Qt::red}));
    EXPECT_EQ(hidden, QStringList{"single Galletas surtidas de mantequilla con chispas de chocolate paquete familiar"});
    // The summary memo is the script's own tally after the three rows, checked as one string.
    EXPECT_EQ(summary, QStringLiteral("Rows 3 big 1 321 caught Ref;Gal;Chi;"));
    const QString text = Squeeze(PdfText(report.ExportToPDF()));
    EXPECT_TRUE(text.contains(QStringLiteral("3. many"))) << text.toStdString();
    // A second run starts from the template again.
    ASSERT_TRUE(report.PrepareReport());
    // After a second PrepareReport the first object shows "1. few" again, so changes made by
    // events in the first run do not carry over into the next.
    EXPECT_EQ(report.PreparedPages()[0].Objects.first()->ShownText(), QStringLiteral("1. few"));
}

TEST_F(ReportRender, GroupsFootersAndPageBreaks)
{
    // A 60 mm tall page with 5 mm margins leaves little room, so the sixteen bands of this data
    // must span several pages.
    const QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript">
  <TfrxReportPage Name="Page1" PaperWidth="100" PaperHeight="60" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">
    <TfrxPageHeader Name="PH" Height="16" Top="0" Width="340"><TfrxMemoView Name="PHM" Width="300" Height="16" Text="Page [Page#] of [TotalPages#]"/></TfrxPageHeader>
    <TfrxGroupHeader Name="GH" Height="16" Top="20" Width="340" Condition="Sales.&quot;Region&quot;"><TfrxMemoView Name="GHM" Width="300" Height="16" Text="Region [Sales.&quot;Region&quot;]"/></TfrxGroupHeader>
    <TfrxMasterData Name="MD" Height="16" Top="40" Width="340" DataSetName="Sales"><TfrxMemoView Name="MDM" Width="300" Height="16" Text="[Line#]:[Sales.&quot;Amount&quot;]"/></TfrxMasterData>
    <TfrxGroupFooter Name="GF" Height="16" Top="60" Width="340"><TfrxMemoView Name="GFM" Width="300" Height="16" Text="Sum [SUM(&lt;Sales.&quot;Amount&quot;&gt;)] Max [MAX(&lt;Sales.&quot;Amount&quot;&gt;)] Avg [AVG(&lt;Sales.&quot;Amount&quot;&gt;)]"/></TfrxGroupFooter>
    <TfrxReportSummary Name="RS" Height="16" Top="80" Width="340"><TfrxMemoView Name="RSM" Width="300" Height="16" Text="Grand [SUM(&lt;Sales.&quot;Amount&quot;&gt;, MD)] Min [MIN(&lt;Sales.&quot;Amount&quot;&gt;, MD)]"/></TfrxReportSummary>
    <TfrxChartView Name="Chart" Left="0" Top="100" Width="10" Height="10"/>
  </TfrxReportPage>
</TfrxReport>)";
    TfrxReport report;
    report.LoadFromData(xml);
    QStringList log;
    report.OnLog = [&](const QString& m) { log << m; };
    TfrxUserDataSet sales(QStringLiteral("Sales"), {"Region", "Amount"});
    // Six rows already ordered by region; the group header breaks on each change of Region.
    for (const auto& [region, amount] : QList<std::pair<const char*, int>>{{"North", 10}, {"North", 30}, {"South", 5}, {"South", 7}, {"South", 9}, {"West", 1}})
        sales.AppendRow({Variant(QString::fromLatin1(region)), Variant(amount)});
    report.AddDataSet(&sales);
    ASSERT_TRUE(report.PrepareReport());
    QStringList texts;
    for (int p = 0; p < report.PreparedPageCount(); ++p)
        for (const auto& o : report.PreparedPages()[p].Objects) texts << o->ShownText();
    const int pages = report.PreparedPageCount();
    EXPECT_GT(pages, 1);  // 40 mm of content area for 16 bands of 16 units
    // Keeps only group, row, footer and summary texts, dropping the page headers that repeat on
    // each page.
    QStringList body = texts.filter(QRegularExpression(QStringLiteral("^(Region|\\d+:|Sum|Grand)")));
    // North: 10 + 30 = 40, max 30, average 20; South: 5 + 7 + 9 = 21, max 9, average 7; West: 1.
    // Grand total 62, minimum 1. Line# keeps counting across groups, from 1 to 6.
    EXPECT_EQ(body, (QStringList{"Region North", "1:10", "2:30", "Sum 40 Max 30 Avg 20", "Region South", "3:5", "4:7", "5:9",
                                 "Sum 21 Max 9 Avg 7", "Region West", "6:1", "Sum 1 Max 1 Avg 1", "Grand 62 Min 1"}));
    // The first page header already shows the final page count, so TotalPages# must be known
    // before the first page is filled.
    EXPECT_EQ(texts.filter(QStringLiteral("Page ")).first(), QStringLiteral("Page 1 of %1").arg(pages));
    EXPECT_EQ(texts.filter(QStringLiteral("Page ")).last(), QStringLiteral("Page %1 of %1").arg(pages));
    // The object outside bands is kept in the template and reported once.
    EXPECT_EQ(log.filter(QStringLiteral("TfrxChartView")).size(), 1);
    // A second prepare of the same loaded template must not log the chart again; the count stays
    // at one.
    ASSERT_TRUE(report.PrepareReport());
    EXPECT_EQ(log.filter(QStringLiteral("TfrxChartView")).size(), 1);
}

// Each faulty memo expression must raise an error whose message starts with the memo's name.
TEST_F(ReportRender, ErrorsNameTheObject)
{
    const struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"[&lt;Nope.&quot;X&quot;&gt;]", "M1: Unknown data set \"Nope\""},
        {"[&lt;Sales.&quot;Nope&quot;&gt;]", "M1: Unknown field \"Nope\" in data set \"Sales\""},
        {"[1 +]", "M1: Expression expected"},
        {"[Undefined1]", "M1: Undeclared identifier: 'Undefined1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const QByteArray xml = QByteArray(R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="16" DataSetName="Sales"><TfrxMemoView Name="M1" Width="100" Height="16" Text=")") +
                               c.Text + R"("/></TfrxMasterData></TfrxReportPage></TfrxReport>)";
        TfrxReport report;
        report.LoadFromData(xml);
        TfrxUserDataSet sales(QStringLiteral("Sales"), {"A"});
        sales.AppendRow({Variant(1)});
        report.AddDataSet(&sales);
        try {
            report.PrepareReport();
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.Message))) << e.Message().toStdString();
        }
        // A failed prepare leaves no prepared pages behind.
        EXPECT_EQ(report.PreparedPageCount(), 0);
    }
    TfrxReport report;
    // A master band naming a data set that was never added throws EfrxError on prepare, and
    // exporting after that failure throws EfrxError too.
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="16" DataSetName="Missing"/></TfrxReportPage></TfrxReport>)");
    EXPECT_THROW(report.PrepareReport(), EfrxError);
    EXPECT_THROW(report.ExportToPDF(), EfrxError);
}

// Data a bar code cannot carry (letters in an EAN-13, characters outside Code 128, more than a QR
// code holds) is told naming the object, and a crossed frame stands in its place on the page.
TEST_F(ReportRender, BarcodesThatCannotCarryTheirDataAreTold)
{
    // EAN-13 data with a letter, Code 128 data with a character outside it, and QR data of 2332
    // characters must fail; 2331 characters must still draw.
    const struct {
        const char* Type;
        QString Data;
        bool Drawn;
    } cases[] = {
        {"bcCodeEAN13", QStringLiteral("75010000A001"), false},
        {"bcCode128", QString::fromUtf8("Nota: a\xc3\xb1o"), false},
        {"bcCodeQR", QString(2332, QLatin1Char('x')), false},
        {"bcCodeQR", QString(2331, QLatin1Char('x')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 of %2 characters").arg(QLatin1String(c.Type)).arg(c.Data.size()).toStdString());
        TfrxReport report;
        report.LoadFromData(QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="150" PaperHeight="80"><TfrxReportTitle Name="T" Height="180"><TfrxBarCodeView Name="Code" Left="10" Top="10" Width="400" Height="160" BarType="%1" ShowText="False" Expression="&lt;D.&quot;Data&quot;&gt;"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                                .arg(QLatin1String(c.Type))
                                .toUtf8());
        TfrxUserDataSet d(QStringLiteral("D"), {"Data"});
        d.AppendRow({Variant(c.Data)});
        report.AddDataSet(&d);
        QStringList log;
        report.OnLog = [&log](const QString& m) { log << m; };
        ASSERT_TRUE(report.PrepareReport());
        const QImage page = report.PageImage(0, 96);
        // The prepared object's Rect is used as pixel coordinates in the 96 dpi page image, so
        // only the bar code's own area is scanned.
        const QRectF box = report.PreparedPages()[0].Objects.first()->Rect;
        int red = 0, black = 0;
        // Starts one pixel inside the box and stops one pixel short of each edge, so only pixels
        // within the box are counted.
        for (int y = qCeil(box.top()) + 1; y < box.bottom() - 1; ++y)
            for (int x = qCeil(box.left()) + 1; x < box.right() - 1; ++x) {
                const QColor px = page.pixelColor(x, y);
                // Strong red and near black are counted separately; each comparison adds 1 or 0.
                red += px.red() > 180 && px.green() < 90 && px.blue() < 90;
                black += px.red() < 60 && px.green() < 60 && px.blue() < 60;
            }
        // A symbol that fits logs nothing and shows more than 200 dark pixels and no red.
        if (c.Drawn) {
            EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
            EXPECT_GT(black, 200) << "no symbol drawn";
            EXPECT_EQ(red, 0);
            continue;
        }
        // One that does not fit logs exactly one message naming the object and bar type, and its
        // place holds red and no black.
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("Code: its data cannot be drawn as %1").arg(QLatin1String(c.Type)))) << log[0].toStdString();
        EXPECT_GT(red, 50) << "no crossed frame in its place";
        EXPECT_EQ(black, 0);
    }
}

// Renders each bar code at 300 dpi and reads it back with zbarimg.
TEST_F(ReportRender, BarcodesDecode)
{
    const struct {
        const char* Type;
        const char* Data;
        const char* Expected;
    } cases[] = {
        {"bcCode128", "QTV-2024/abc 99", "QTV-2024/abc 99"},
        {"bcCodeEAN13", "750100000001", "7501000000012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        const QByteArray xml = QByteArray(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="120" PaperHeight="60"><TfrxReportTitle Name="T" Height="120"><TfrxBarCodeView Name="B" Left="10" Top="10" Width="360" Height="90" BarType=")") +
                               c.Type + R"(" Text=")" + c.Data + R"("/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";
        TfrxReport report;
        report.LoadFromData(xml);
        ASSERT_TRUE(report.PrepareReport());
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("b.png"));
        ASSERT_TRUE(report.PageImage(0, 300).save(png));
        EXPECT_EQ(RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png}).trimmed(), QString::fromUtf8(c.Expected));
    }
}


namespace {

// The text of each page of a PDF, blanks squeezed.
QStringList PdfPages(const QByteArray& pdf)
{
    // Splits at form feeds between pages; the empty pieces after the last form feed are dropped so
    // the count matches the prepared pages.
    QStringList pages = Squeeze(PdfText(pdf)).split(QLatin1Char('\f'));
    while (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// Removes thousands commas and rounds to whole cents, e.g. "1,234.50" gives 123450, so sums
// compare exactly.
qint64 Cents(QString amount) { return qRound64(amount.remove(QLatin1Char(',')).toDouble() * 100); }

// No drawn item reaches below the printable area of its page; the page footer's items are named.
void ExpectInsidePages(const TfrxReport& report, double bottomMarginMm, const QStringList& footer = {})
{
    // Each object's bottom must lie at or above the page height less the bottom margin in units,
    // with 0.01 of slack for rounding; objects named in footer are exempt.
    for (int p = 0; p < report.PreparedPageCount(); ++p) {
        const TfrxPreparedPage& page = report.PreparedPages()[p];
        for (const auto& o : page.Objects) {
            if (!footer.contains(o->Name)) {
                EXPECT_LE(o->Rect.bottom(), page.Height - bottomMarginMm * fr_mm + 0.01) << o->Name.toStdString() << " on page " << p + 1;
            }
        }
    }
}

}  // namespace

// Subtotals per group, a grand total and page totals whose expressions read alike, and a memo of
// 150 lines that continues over the following pages: the PDF shows every figure as the rows on it
// add up, and every line of the memo once.
TEST_F(ReportRender, GroupPageAndGrandTotalsWithASplittingMemoInPdf)
{
    TfrxReport report;
    report.LoadFromFile(ReportFixture(QStringLiteral("totals.fr3")));
    TfrxUserDataSet sales(QStringLiteral("Sales"), {"No", "Region", "Amount"});
    sales.SetComponentName(QStringLiteral("FRX_Sales"));
    QMap<QString, qint64> regionCents;
    qint64 grandCents = 0;
    // Rows 1-30 are Centro, 31-65 Norte and 66-100 Sur. Each amount is 10000 + (i * 7919) % 250000
    // cents, e.g. i = 1 gives 17919, shown as 179.19.
    for (int i = 1; i <= 100; ++i) {
        const QString region = i <= 30 ? QStringLiteral("Centro") : i <= 65 ? QStringLiteral("Norte") : QStringLiteral("Sur");
        const qint64 cents = 10000 + (i * 7919) % 250000;
        sales.AppendRow({Variant(i), Variant(region), Variant(cents / 100.0)});
        regionCents[region] += cents;
        grandCents += cents;
    }
    TfrxUserDataSet notes(QStringLiteral("Notes"), {"Text"});
    QStringList lines;
    for (int i = 1; i <= 150; ++i) lines << QStringLiteral("Nota %1 sobre las ventas del periodo").arg(i, 3, 10, QLatin1Char('0'));
    // All 150 notes are one field value joined with CR LF, so a single memo must carry them across
    // pages.
    notes.AppendRow({Variant(lines.join(QLatin1String("\r\n")))});
    report.AddDataSet(&sales);
    report.AddDataSet(&notes);
    ASSERT_TRUE(report.PrepareReport());
    // The limit is 10 mm plus 20 units converted to millimetres; only MemoPageTotal may lie below
    // it.
    ExpectInsidePages(report, 10 + 20 / fr_mm, {QStringLiteral("MemoPageTotal")});

    const QStringList pages = PdfPages(report.ExportToPDF());
    ASSERT_EQ(pages.size(), report.PreparedPageCount());
    ASSERT_GT(pages.size(), 4);
    static const QRegularExpression rowRe(QStringLiteral("Row (\\d{4}) \\w+ ([\\d,]+\\.\\d\\d)"));
    static const QRegularExpression footRe(QStringLiteral("Page total: ([\\d,]+\\.\\d\\d) Rows: (\\d+) Page (\\d+) of (\\d+)"));
    int rowsSeen = 0, rowsOnFullPage = 0;
    for (int p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(QStringLiteral("page %1").arg(p + 1).toStdString());
        qint64 cents = 0;
        int rows = 0;
        for (auto it = rowRe.globalMatch(pages[p]); it.hasNext();) {
            const auto m = it.next();
            // Row numbers must rise by one across all pages, so no row is skipped or printed twice
            // at a page break.
            EXPECT_EQ(m.captured(1).toInt(), ++rowsSeen);
            cents += Cents(m.captured(2));
            ++rows;
        }
        rowsOnFullPage = std::max(rowsOnFullPage, rows);
        const auto foot = footRe.match(pages[p]);
        ASSERT_TRUE(foot.hasMatch()) << pages[p].toStdString();
        // Each page's footer total and row count must match the rows on that same page, and its
        // page numbers the position and count.
        EXPECT_EQ(Cents(foot.captured(1)), cents);
        EXPECT_EQ(foot.captured(2).toInt(), rows);
        EXPECT_EQ(foot.captured(3).toInt(), p + 1);
        EXPECT_EQ(foot.captured(4).toInt(), pages.size());
    }
    EXPECT_EQ(rowsSeen, 100);
    // Some page must hold more than twenty rows, so the pages are not breaking early.
    EXPECT_GT(rowsOnFullPage, 20);
    const QString all = pages.join(QLatin1Char('\n'));
    for (auto it = regionCents.constBegin(); it != regionCents.constEnd(); ++it) {
        const auto m = QRegularExpression(QStringLiteral("Subtotal %1: ([\\d,]+\\.\\d\\d)").arg(it.key())).match(all);
        ASSERT_TRUE(m.hasMatch()) << it.key().toStdString();
        // Subtotals are compared with the cents summed while building the data, free of floating
        // drift.
        EXPECT_EQ(Cents(m.captured(1)), *it) << it.key().toStdString();
    }
    const auto grand = QRegularExpression(QStringLiteral("Grand total: ([\\d,]+\\.\\d\\d)")).match(all);
    ASSERT_TRUE(grand.hasMatch());
    EXPECT_EQ(Cents(grand.captured(1)), grandCents);
    for (int i = 1; i <= 150; ++i)
        EXPECT_EQ(all.count(QStringLiteral("Nota %1 sobre").arg(i, 3, 10, QLatin1Char('0'))), 1) << i;
    // The memo ends on the page where the grand total follows it.
    EXPECT_TRUE(pages.last().contains(QStringLiteral("Nota 150")));
    // The last note must come before the grand total on the last page, so the summary follows the
    // memo's final piece.
    EXPECT_LT(pages.last().indexOf(QStringLiteral("Nota 150")), pages.last().indexOf(QStringLiteral("Grand total")));
}

// A long memo continues on the next pages whether its band may split or is taller than a page;
// what stands below it in the band follows its last line.
TEST_F(ReportRender, LongMemoContinuesOnFollowingPages)
{
    const struct {
        const char* AllowSplit;
        int Lines;
    } cases[] = {{"True", 60}, {"False", 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.AllowSplit);
        const QByteArray xml = QByteArray(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="100" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">
<TfrxReportTitle Name="T" Height="100"><TfrxMemoView Name="Title" Width="300" Height="20" Text="Title"/></TfrxReportTitle>
<TfrxMasterData Name="MD" Top="120" Height="40" RowCount="1" Stretched="True" AllowSplit=")") + c.AllowSplit + R"(">
<TfrxMemoView Name="Long" Width="300" Height="18" StretchMode="smActualHeight" Text="[Lines]"/>
<TfrxMemoView Name="After" Top="20" Width="300" Height="18" Text="After the memo"/>
</TfrxMasterData></TfrxReportPage></TfrxReport>)";
        TfrxReport report;
        report.LoadFromData(xml);
        QStringList lines;
        for (int i = 1; i <= c.Lines; ++i) lines << QStringLiteral("Linea %1").arg(i, 3, 10, QLatin1Char('0'));
        // The variable holds a script expression of quoted lines joined by '#13#10', e.g. 'Linea
        // 001'#13#10'Linea 002', which evaluates to lines separated by CR LF.
        report.SetVariable(QStringLiteral("Lines"), Variant(QLatin1Char('\'') + lines.join(QLatin1String("'#13#10'")) + QLatin1Char('\'')));
        ASSERT_TRUE(report.PrepareReport());
        EXPECT_GT(report.PreparedPageCount(), 2);
        ExpectInsidePages(report, 5);
        QStringList shown;
        int afterPage = -1;
        for (int p = 0; p < report.PreparedPageCount(); ++p)
            for (const auto& o : report.PreparedPages()[p].Objects) {
                // The pieces of Long are collected page by page and must give back every line
                // once, in order.
                if (const auto* t = dynamic_cast<const TfrxPreparedText*>(o.get()); t && t->Name == QLatin1String("Long")) shown << t->Lines;
                if (o->Name == QLatin1String("After")) afterPage = p;
            }
        EXPECT_EQ(shown, lines);
        // The memo After stands below Long in the band and must land on the last page, after its
        // final line.
        EXPECT_EQ(afterPage, report.PreparedPageCount() - 1);
        const QString text = Squeeze(PdfText(report.ExportToPDF()));
        for (const QString& line : lines) EXPECT_EQ(text.count(line), 1) << line.toStdString();
    }
}

// A text of one paragraph far wider than any line (a long note, a document kept in one line, a
// code without blanks) wraps into lines that hold all of it, in order, however long it is.
TEST_F(ReportRender, LongParagraphsWrapWhole)
{
    QString words;
    // Words of the form "palabra000000 " are added until the text reaches 700,000 characters; the
    // trailing blank is then chopped.
    for (int i = 0; words.size() < 700000; ++i) words += QStringLiteral("palabra%1 ").arg(i, 6, 10, QLatin1Char('0'));
    words.chop(1);
    QString code;
    // Three-digit groups with no blank are added until the code reaches 200,000 characters, so it
    // can only break between characters.
    for (int i = 0; code.size() < 200000; ++i) code += QStringLiteral("%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
    const struct {
        const char* Case;
        QString Text;
    } cases[] = {{"700,000 characters in words", words}, {"200,000 characters without a blank", code}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TfrxReport report;
        report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297"><TfrxMasterData Name="MD" Height="18" DataSetName="T" Stretched="True" AllowSplit="True"><TfrxMemoView Name="Long" Width="600" Height="18" StretchMode="smActualHeight" DataSetName="T" DataField="Text"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
        TfrxUserDataSet t(QStringLiteral("T"), {"Text"});
        t.AppendRow({Variant(c.Text)});
        report.AddDataSet(&t);
        ASSERT_TRUE(report.PrepareReport());
        QStringList lines;
        for (const auto& page : report.PreparedPages())
            for (const auto& o : page.Objects)
                if (const auto* text = dynamic_cast<const TfrxPreparedText*>(o.get())) lines << text->Lines;
        // Words wrap at their blanks, a code between its characters: joined again, the lines
        // give the text back; each line fits the memo.
        EXPECT_EQ(lines.join(c.Text.contains(QLatin1Char(' ')) ? QStringLiteral(" ") : QString()), c.Text);
        // For the code that means more than 1000 lines, and no line may reach 200 characters.
        EXPECT_GT(lines.size(), c.Text.size() / 200);
        int longest = 0;
        for (const QString& line : lines) longest = std::max(longest, static_cast<int>(line.size()));
        EXPECT_LT(longest, 200);
    }
}

// A detail band's filter keeps the lines of the current master row only.
TEST_F(ReportRender, DataBandFilterKeepsTheMatchingRows)
{
    const QByteArray xml = R"(<TfrxReport><TfrxReportPage Name="P">
<TfrxMasterData Name="MD" Top="0" Height="16" DataSetName="Orders"><TfrxMemoView Name="O" Width="300" Height="16" Text="Order [Orders.&quot;ID&quot;]"/></TfrxMasterData>
<TfrxDetailData Name="DD" Top="20" Height="16" DataSetName="Lines" Filter="&lt;Lines.&quot;OrderID&quot;&gt; = &lt;Orders.&quot;ID&quot;&gt;"><TfrxMemoView Name="L" Width="300" Height="16" Text="[Line#]. [Lines.&quot;Item&quot;]"/></TfrxDetailData>
<TfrxFooter Name="F" Top="40" Height="16"><TfrxMemoView Name="C" Width="300" Height="16" Text="Lines [COUNT(DD)]"/></TfrxFooter>
</TfrxReportPage></TfrxReport>)";
    TfrxReport report;
    report.LoadFromData(xml);
    TfrxUserDataSet orders(QStringLiteral("Orders"), {"ID"});
    for (int id : {1, 2, 3}) orders.AppendRow({Variant(id)});
    TfrxUserDataSet items(QStringLiteral("Lines"), {"OrderID", "Item"});
    for (const auto& [order, item] : QList<std::pair<int, const char*>>{{1, "pan"}, {2, "leche"}, {1, "cafe"}, {3, "sal"}, {2, "azucar"}})
        items.AppendRow({Variant(order), Variant(QString::fromLatin1(item))});
    report.AddDataSet(&orders);
    report.AddDataSet(&items);
    ASSERT_TRUE(report.PrepareReport());
    QStringList texts;
    for (const auto& o : report.PreparedPages()[0].Objects) texts << o->ShownText();
    // Line# restarts at 1 for each order and COUNT(DD) counts only the rows the filter kept, e.g.
    // order 1 keeps pan and cafe.
    EXPECT_EQ(texts, (QStringList{"Order 1", "1. pan", "2. cafe", "Lines 2", "Order 2", "1. leche", "2. azucar", "Lines 2", "Order 3", "1. sal", "Lines 1"}));

    // Swapping the filter for one naming a missing field must raise a script error that starts
    // with the band's name, DD.
    report.Pages()[0]->FirstElement(QStringLiteral("TfrxDetailData"))->SetProp(QStringLiteral("Filter"), QStringLiteral("<Lines.\"Nope\"> = 1"));
    try {
        report.PrepareReport();
        FAIL() << "no error";
    } catch (const EfsScriptError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("DD: Unknown field \"Nope\""))) << e.Message().toStdString();
    }
}

// Inline display formats of memo texts, field numbers rounding as the same literal does, and
// band classes this engine does not know, which stay in the template and are reported.
TEST_F(ReportRender, InlineFormatsRoundingAndUnknownBands)
{
    // Each case gives a memo text and what it must show; every template also holds an unknown
    // TfrxFancyBand.
    const struct {
        const char* Text;
        const char* Shown;
    } cases[] = {
        {"[&lt;T.&quot;N&quot;&gt; #n%2.2n]", "1,234.50"},
        {"[&lt;T.&quot;N&quot;&gt; #n#,##0.000]", "1,234.500"},
        {"[&lt;T.&quot;N&quot;&gt;#N0]", "1235"},
        {"[&lt;T.&quot;D&quot;&gt; #dyyyy-mm-dd]", "2024-02-29"},
        {"[&lt;T.&quot;B&quot;&gt; #bNo,Yes]", "Yes"},
        {"[Page#] [Page# #n00]", "1 01"},
        {"['#n' + '#d']", "#n#d"},
        {"[FormatFloat('0.00', &lt;T.&quot;R&quot;&gt;)] [FormatFloat('0.00', 2.675)] [&lt;T.&quot;R&quot;&gt; #n0.00]", "2.68 2.68 2.68"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const QByteArray xml = QByteArray(R"(<TfrxReport><TfrxReportPage Name="P"><TfrxFancyBand Name="FB" Height="10"/><TfrxReportTitle Name="T1" Height="20"><TfrxMemoView Name="M" Width="300" Height="16" Text=")") +
                               c.Text + R"("/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";
        TfrxReport report;
        report.LoadFromData(xml);
        QStringList log;
        report.OnLog = [&](const QString& m) { log << m; };
        TfrxUserDataSet t(QStringLiteral("T"), {"N", "D", "B", "R"});
        // 45351.0 counted from 1899-12-30 is 2024-02-29.
        t.AppendRow({Variant(1234.5), Variant(TDateTime(45351.0)), Variant(true), Variant(2.675)});
        report.AddDataSet(&t);
        ASSERT_TRUE(report.PrepareReport());
        ASSERT_EQ(report.PreparedPages()[0].Objects.size(), 1);
        EXPECT_EQ(report.PreparedPages()[0].Objects[0]->ShownText(), QString::fromUtf8(c.Shown));
        EXPECT_EQ(log.filter(QStringLiteral("TfrxFancyBand")).size(), 1) << log.join(QLatin1Char('\n')).toStdString();
        // The unknown band must be logged once and still be written back unchanged by SaveToData.
        EXPECT_TRUE(report.SaveToData().contains("<TfrxFancyBand Name=\"FB\" Height=\"10\"/>"));
    }
}

TEST_F(ReportRender, DataSetNumbersShowAlikeUnderACommaLocale)
{
    // A value from a data set is taken as the decimal it was stored as; under a comma locale
    // the C library's reader stops at the ".".
    const QByteArray xml = R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T1" Height="20"><TfrxMemoView Name="M" Width="400" Height="16" Text="[FormatFloat('0.00', &lt;T.&quot;R&quot;&gt;)] [&lt;T.&quot;N&quot;&gt; #n#,##0.00] [&lt;T.&quot;N&quot;&gt; * 2]"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";
    for (const char* locale : kCommaLocales) {
        SCOPED_TRACE(locale);
        // Switches the numeric locale to one that uses a decimal comma; an empty Error means the
        // switch took effect.
        TNumericLocaleScope numbers(locale);
        ASSERT_TRUE(numbers.Error().isEmpty()) << numbers.Error().toStdString();
        TfrxReport report;
        report.LoadFromData(xml);
        TfrxUserDataSet t(QStringLiteral("T"), {"N", "R"});
        t.AppendRow({Variant(677.83), Variant(2.675)});
        report.AddDataSet(&t);
        ASSERT_TRUE(report.PrepareReport());
        ASSERT_EQ(report.PreparedPages()[0].Objects.size(), 1);
        // 2.675 shows as 2.68, 677.83 keeps its '.' decimal and 677.83 * 2 = 1355.66, the same as
        // under the invariant settings.
        EXPECT_EQ(report.PreparedPages()[0].Objects[0]->ShownText().toStdString(), "2.68 677.83 1355.66");
    }
}
