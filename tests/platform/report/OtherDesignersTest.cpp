// Templates as other designers wrote them: pictures in both stored forms, times of day, objects
// and properties the engine leaves out, and script calls the engine does not provide.
#include "ReportTestUtil.h"
#include "StoredPictures.h"

#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>

namespace {

QByteArray Template(const QByteArray& pageBody, const QByteArray& script = QByteArray())
{
    QByteArray scriptAttr;
    if (!script.isEmpty()) {
        QString s = QString::fromUtf8(script).toHtmlEscaped();
        s.replace(QLatin1String("\n"), QLatin1String("&#13;&#10;"));
        scriptAttr = " ScriptText.Text=\"" + s.toUtf8() + "\"";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport ScriptLanguage=\"PascalScript\"" + scriptAttr +
           ">\r\n<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">\r\n" + pageBody +
           "\r\n</TfrxReportPage>\r\n</TfrxReport>\r\n";
}

// The images of a PDF as pdfimages lists them: "width x height" of each image (masks left out).
QStringList PdfImageSizes(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString out = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), WriteTemp(dir, QStringLiteral("x.pdf"), pdf)});
    QStringList sizes;
    for (const QString& line : out.split(QLatin1Char('\n')).mid(2)) {
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        if (cols.size() > 4 && cols[2] == QLatin1String("image")) sizes << cols[3] + QStringLiteral("x") + cols[4];
    }
    sizes.sort();
    return sizes;
}

// The line of the script that holds a text.
int LineOf(const QByteArray& script, const QByteArray& text)
{
    const qsizetype at = script.indexOf(text);
    return at < 0 ? -1 : static_cast<int>(script.left(at).count('\n')) + 1;
}

}  // namespace

// Real templates keep their logos in the property stream form; the project's own fixtures in the
// class-name form. Both print; one that cannot be decoded is told by its name.
TEST(OtherDesigners, StoredPicturesInBothFormsPrint)
{
    const QByteArray metafile = QByteArray::fromHex("D7CDC69A0000000000000000E803E8030000000000006B5B0100090000036A");
    const QByteArray body =
        "<TfrxReportTitle Name=\"ReportTitle1\" Top=\"0\" Width=\"700\" Height=\"200\">\r\n" +
        PictureView(QStringLiteral("Picture1"), 0, 0, 60, 45, StreamBytes(GraphicBytes("TPNGObject", ImageBytes(16, 12, QColor(200, 30, 30), "PNG"), false))) +
        PictureView(QStringLiteral("Picture2"), 100, 0, 60, 30, StreamBytes(GraphicBytes("TBitmap", ImageBytes(20, 10, QColor(30, 160, 30), "BMP"), true))) +
        PictureView(QStringLiteral("Picture3"), 200, 0, 72, 24, StreamBytes(GraphicBytes("TJPEGImage", ImageBytes(24, 8, QColor(30, 30, 200), "JPG"), true))) +
        PictureView(QStringLiteral("Picture4"), 300, 0, 36, 42, GraphicBytes("TPNGGraphic", ImageBytes(12, 14, QColor(230, 200, 20), "PNG"), false)) +
        PictureView(QStringLiteral("Picture5"), 400, 0, 50, 50, StreamBytes(GraphicBytes("TMetafile", metafile, true))) +
        "</TfrxReportTitle>";
    TfrxReport report;
    report.LoadFromData(Template(body));
    QStringList log;
    report.OnLog = [&](const QString& m) { log << m; };
    ASSERT_TRUE(report.PrepareReport());

    // Four pictures are in the PDF, each with its own size; the metafile is not among them.
    EXPECT_EQ(PdfImageSizes(report.ExportToPDF()), (QStringList{"12x14", "16x12", "20x10", "24x8"}));
    // The first one is drawn with its own colour where it stands.
    const QImage page = report.PageImage(0, 96);
    EXPECT_EQ(page.pixelColor(qRound(10 * fr_mm + 30), qRound(10 * fr_mm + 20)), QColor(200, 30, 30));
    // What does not print is told once, naming the object and its graphic class.
    ASSERT_EQ(log.size(), 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Picture5: "))) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(QStringLiteral("TMetafile"))) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(QStringLiteral("cannot be decoded"))) << log[0].toStdString();
    ASSERT_TRUE(report.PrepareReport());
    EXPECT_EQ(log.size(), 1);
}

// A value without a date part is a time of day and prints as one; date-times and dates as before.
TEST(OtherDesigners, TimesOfDayPrintAsTimes)
{
    TFormatSettingsScope spanish(TFormatSettings::SpanishMexico());
    const double at = (4 * 3600 + 42 * 60 + 44) / 86400.0;
    const double day = QDate(1899, 12, 30).daysTo(QDate(2024, 2, 29));
    const struct {
        const char* Memo;
        const char* Shown;
    } cases[] = {
        {"Text=\"[&lt;T.&quot;At&quot;&gt;]\"", "04:42:44"},
        {"DataSetName=\"T\" DataField=\"At\"", "04:42:44"},
        {"Text=\"[&#39;Hora: &#39; + &lt;T.&quot;At&quot;&gt;]\"", "Hora: 04:42:44"},
        {"Text=\"[VarToStr(&lt;T.&quot;At&quot;&gt;)]\"", "04:42:44"},
        {"Text=\"[Format(&#39;%s h&#39;, [&lt;T.&quot;At&quot;&gt;])]\"", "04:42:44 h"},
        {"Text=\"[&lt;T.&quot;When&quot;&gt;]\"", "29/02/2024 04:42:44"},
        {"Text=\"[&lt;T.&quot;Day&quot;&gt;]\"", "29/02/2024"},
    };
    QByteArray memos;
    for (size_t i = 0; i < std::size(cases); ++i)
        memos += QStringLiteral("<TfrxMemoView Name=\"M%1\" Top=\"%2\" Width=\"300\" Height=\"18\" ").arg(i).arg(i * 20).toUtf8() +
                 cases[i].Memo + "/>\r\n";
    memos += "<TfrxMemoView Name=\"Clock\" Top=\"200\" Width=\"300\" Height=\"18\" Text=\"Hora : [Time]\"/>\r\n";
    TfrxReport report;
    report.LoadFromData(Template("<TfrxReportTitle Name=\"RT\" Width=\"700\" Height=\"240\">" + memos + "</TfrxReportTitle>"));
    TfrxUserDataSet t(QStringLiteral("T"), {"At", "When", "Day"});
    t.AppendRow({Variant(TDateTime(at)), Variant(TDateTime(day + at)), Variant(TDateTime(day))});
    report.AddDataSet(&t);
    const QTime before = QTime::currentTime();
    ASSERT_TRUE(report.PrepareReport());
    const QTime after = QTime::currentTime();
    QHash<QString, QString> shown;
    for (const auto& o : report.PreparedPages()[0].Objects) shown.insert(o->Name, o->ShownText());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Memo);
        EXPECT_EQ(shown.value(QStringLiteral("M%1").arg(i)).toStdString(), cases[i].Shown);
    }
    // [Time] is the clock's time of day, as HH:MM:SS.
    const QString clock = shown.value(QStringLiteral("Clock"));
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^Hora : \\d\\d:\\d\\d:\\d\\d$")).match(clock).hasMatch()) << clock.toStdString();
    const QTime printed = QTime::fromString(clock.mid(7), QStringLiteral("HH:mm:ss"));
    if (before <= after) {
        EXPECT_GE(printed, QTime(before.hour(), before.minute(), before.second()));
        EXPECT_LE(printed, after);
    }
    EXPECT_TRUE(Squeeze(PdfText(report.ExportToPDF())).contains(QStringLiteral("Hora: 04:42:44")));
}

// What the engine leaves out is told through the report's log once per template, naming the
// objects and why; the report keeps the list for the windows that show it.
TEST(OtherDesigners, WhatIsLeftOutIsToldOncePerTemplateByName)
{
    const QByteArray metafile = QByteArray::fromHex("D7CDC69A00000000000000000000");
    const QByteArray body =
        "<TfrxReportTitle Name=\"ReportTitle1\" Width=\"700\" Height=\"120\">\r\n"
        "  <TfrxMemoView Name=\"Memo1\" Width=\"200\" Height=\"18\" Text=\"Etiqueta\"/>\r\n"
        "  <TfrxMemoView Name=\"Memo2\" Top=\"20\" Width=\"200\" Height=\"18\" Printable=\"False\" Text=\"Solo en pantalla\"/>\r\n"
        "  <TfrxShapeView Name=\"Shape1\" Top=\"40\" Width=\"50\" Height=\"18\" Frame.Style=\"fsDash\"/>\r\n"
        "  <TfrxMemoView Name=\"Memo3\" Top=\"60\" Width=\"50\" Height=\"18\" Frame.Style=\"fsSolid\" Printable=\"True\" Text=\"x\"/>\r\n"
        "  <TfrxChartView Name=\"Chart1\" Top=\"80\" Width=\"50\" Height=\"18\"/>\r\n" +
        PictureView(QStringLiteral("Picture1"), 300, 0, 40, 40, StreamBytes(GraphicBytes("TMetafile", metafile, true))) +
        "\r\n</TfrxReportTitle>\r\n"
        "<TfrxFancyBand Name=\"FancyBand1\" Top=\"140\" Height=\"20\"/>\r\n"
        "<TfrxMemoView Name=\"Memo8\" Left=\"10\" Top=\"300\" Width=\"200\" Height=\"18\" Text=\"Nombre\"/>\r\n"
        "<TfrxMemoView Name=\"Memo9\" Left=\"10\" Top=\"320\" Width=\"200\" Height=\"18\" Text=\"Precio\"/>";
    QByteArray xml = Template(body);
    xml.replace("<TfrxReportPage Name=\"Page1\"", "<TfrxReportPage Name=\"Page1\" Columns=\"2\"");
    // Each object, and the reason it names, in exactly one message.
    const QList<QStringList> expected = {
        {"Memo8", "Memo9", "outside any band"}, {"FancyBand1", "TfrxFancyBand", "band"}, {"Chart1", "TfrxChartView", "not drawn"},
        {"Picture1", "TMetafile", "cannot be decoded"}, {"Memo2", "Printable"}, {"Shape1", "Frame.Style"}, {"Page1", "Columns"},
    };
    TfrxReport report;
    QStringList log;
    report.OnLog = [&](const QString& m) { log << m; };
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        log.clear();
        report.LoadFromData(xml);
        ASSERT_TRUE(report.PrepareReport());
        ASSERT_TRUE(report.PrepareReport());
        EXPECT_EQ(log.size(), expected.size()) << log.join(QLatin1Char('\n')).toStdString();
        for (const QStringList& words : expected) {
            int hits = 0;
            for (const QString& line : std::as_const(log)) {
                bool all = true;
                for (const QString& w : words) all = all && line.contains(w);
                hits += all ? 1 : 0;
            }
            EXPECT_EQ(hits, 1) << words.join(QLatin1Char(' ')).toStdString() << "\n" << log.join(QLatin1Char('\n')).toStdString();
        }
        // Memo3 asks for nothing the engine does not do, and Memo1 prints.
        EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Memo3")));
        EXPECT_EQ(report.LeftOut(), log);
    }
    EXPECT_TRUE(Squeeze(PdfText(report.ExportToPDF())).contains(QStringLiteral("Etiqueta")));
}

// Calls real templates make that the engine does not provide stop the report with a message that
// names the object, the event, the line and the function or property.
TEST(OtherDesigners, ScriptErrorsNameObjectEventLineAndMember)
{
    const QByteArray events = "OnBeforePrint=\"%1OnBeforePrint\"";
    const struct {
        const char* Object;       // whose OnBeforePrint runs the statement; empty: the main block
        const char* Statement;
        const char* Where;
        const char* What;
    } cases[] = {
        {"Memo1", "Memo1.Text := FormatMaskText('000-000-0000;0;_', '5512345678');", "Memo1.OnBeforePrint (Memo1OnBeforePrint)", "Unknown function 'FormatMaskText'"},
        {"Picture1", "Picture1.Picture.LoadFromFile('logo.bmp');", "Picture1.OnBeforePrint (Picture1OnBeforePrint)", "Unknown property or method 'Picture' of 'Picture1'"},
        {"MasterData1", "if Engine.FreeSpace < 20 then Engine.NewPage;", "MasterData1.OnBeforePrint (MasterData1OnBeforePrint)", "Unknown property or method 'FreeSpace' of 'Engine'"},
        {"MasterData1", "Engine.ShowBand(Child1);", "MasterData1.OnBeforePrint (MasterData1OnBeforePrint)", "Unknown method 'ShowBand' of 'Engine'"},
        {"MasterData1", "if MasterData1.DataSet.RecordCount = 0 then MasterData1.Visible := False;", "MasterData1.OnBeforePrint (MasterData1OnBeforePrint)", "Unknown property 'RecordCount' of 'MasterData1.DataSet'"},
        {"Memo1", "Memo1.Text := Get('Total');", "Memo1.OnBeforePrint (Memo1OnBeforePrint)", "Unknown function 'Get'"},
        {"", "Set('Total', 0);", "Report script, main block", "Unknown function 'Set'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Statement);
        const QByteArray object(c.Object);
        QByteArray script = "var\n  n: Integer;\n\n";
        if (!object.isEmpty())
            script += "procedure " + object + "OnBeforePrint(Sender: TfrxComponent);\nbegin\n  n := n + 1;\n  " + c.Statement + "\nend;\n\nbegin\nend.";
        else
            script += "begin\n  n := 0;\n  " + QByteArray(c.Statement) + "\nend.";
        const auto on = [&](const char* name) { return object == name ? QString::fromUtf8(events).arg(QLatin1String(name)).toUtf8() : QByteArray(); };
        const QByteArray body =
            "<TfrxMasterData Name=\"MasterData1\" Width=\"700\" Height=\"60\" DataSetName=\"T\" " + on("MasterData1") + ">\r\n"
            "  <TfrxMemoView Name=\"Memo1\" Width=\"200\" Height=\"18\" Text=\"[&lt;T.&quot;A&quot;&gt;]\" " + on("Memo1") + "/>\r\n"
            "  <TfrxPictureView Name=\"Picture1\" Left=\"300\" Width=\"40\" Height=\"40\" " + on("Picture1") + "/>\r\n"
            "</TfrxMasterData>\r\n<TfrxChild Name=\"Child1\" Top=\"100\" Width=\"700\" Height=\"20\"/>";
        TfrxReport report;
        report.LoadFromData(Template(body, script));
        TfrxUserDataSet t(QStringLiteral("T"), {"A"});
        t.AppendRow({Variant(1)});
        report.AddDataSet(&t);
        try {
            report.PrepareReport();
            FAIL() << "no error";
        } catch (const EfsScriptError& e) {
            const QString m = e.Message();
            EXPECT_TRUE(m.startsWith(QString::fromUtf8(c.Where) + QStringLiteral(": "))) << m.toStdString();
            EXPECT_TRUE(m.contains(QString::fromUtf8(c.What))) << m.toStdString();
            EXPECT_TRUE(m.contains(QStringLiteral("at line %1,").arg(LineOf(script, c.Statement)))) << m.toStdString();
        }
        EXPECT_EQ(report.PreparedPageCount(), 0);
    }
    // In a memo's expression: the memo, the expression and the function.
    TfrxReport report;
    report.LoadFromData(Template("<TfrxReportTitle Name=\"RT\" Width=\"700\" Height=\"20\"><TfrxMemoView Name=\"MemoPhone\" Width=\"200\" Height=\"18\" "
                                 "Text=\"Tel. [FormatMaskText(&#39;000-000-0000;0;_&#39;, &#39;5512345678&#39;)]\"/></TfrxReportTitle>"));
    try {
        report.PrepareReport();
        FAIL() << "no error";
    } catch (const EfsScriptError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("MemoPhone: Unknown function 'FormatMaskText'"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("in expression [FormatMaskText("))) << e.Message().toStdString();
    }
}
