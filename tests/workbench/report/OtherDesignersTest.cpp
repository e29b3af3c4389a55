// Templates other designers made, as a support technician opens them in the report window: files
// of CR LF lines that must save as they were, accented texts written as Windows-1252 bytes, and
// what the engine leaves out shown where the user looks.
#include "ReportTestSupport.h"
#include "support/ModalDialogs.h"
#include "support/TestFiles.h"

#include "common/log/Logger.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/report/designer/Designer.h"
#include "platform/report/preview/Preview.h"
#include "workbench/report/DataSetItem.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>

namespace {

using TemplatesFromOtherDesigners = ReportEnvironment;

QString ErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

QString PdfText(const QByteArray& pdf, const QString& path)
{
    WriteBytes(path, pdf);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
}

// The layout lines a designer writes, each ended by CR LF.
const QByteArray kLayout =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
    "<TfrxReport Version=\"6.9.3\" DotMatrixReport=\"False\" PreviewOptions.Buttons=\"4095\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"begin&#13;&#10;&#13;&#10;end.\">\r\n"
    "  <Datasets>\r\n"
    "    <item DataSet=\"FRX_Sales\" DataSetName=\"Sales\"/>\r\n"
    "  </Datasets>\r\n"
    "  <TfrxDataPage Name=\"Data\" Height=\"1000\" Width=\"1000\"/>\r\n"
    "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"72\" PaperHeight=\"200\" LeftMargin=\"5\" RightMargin=\"5\" TopMargin=\"5\" BottomMargin=\"5\">\r\n"
    "    <TfrxMasterData Name=\"MasterData1\" Height=\"18\" Top=\"20\" Width=\"234\" DataSet=\"FRX_Sales\" DataSetName=\"Sales\">\r\n"
    "      <TfrxMemoView Name=\"Memo1\" Width=\"120\" Height=\"18\" Text=\"[Sales.&#34;Folio&#34;]\"/>\r\n"
    "    </TfrxMasterData>\r\n"
    "  </TfrxReportPage>\r\n";

}  // namespace

// Opened, designed without a change and saved, a template of CR LF lines is the same file; one the
// workbench never saved gains only its section, and every line it had stays as it was.
TEST_F(TemplatesFromOtherDesigners, AnUnchangedCrLfTemplateSavesAsItWas)
{
    QByteArray layout = kLayout;
    layout.replace("&#34;", "&quot;");  // the form in which attributes are written back
    // The section as the workbench writes it: the data set's definition describes the columns of
    // the shop's table Sale (VARCHAR(20) and DOUBLE), read back by SELECT.
    const QByteArray withSection =
        layout +
        "<QTV-Section><QTV-Report-Id>RECEIPT</QTV-Report-Id><QTV-Datasets><QTV-Dataset name=\"Sales\"><QTV-SQL><![CDATA[SELECT [Folio], [Total]\r\n"
        "FROM [Sale]\r\nORDER BY [Folio]]]></QTV-SQL><QTV-Definition><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"Folio\" fieldtype=\"string.uni\" WIDTH=\"40\" ORIGIN=\"Sale.Folio\"/><FIELD attrname=\"Total\" fieldtype=\"r8\" "
        "ORIGIN=\"Sale.Total\"/></FIELDS><PARAMS/>"
        "</METADATA><ROWDATA/></DATAPACKET></QTV-Definition></QTV-Dataset></QTV-Datasets></QTV-Section></TfrxReport>\r\n";
    const QString file = Path("ticket.fr3");
    WriteBytes(file, withSection);
    {
        TTestFormReport form;
        form.Open(file);
        form.SelectConnection("Shop");
        // The designer opens on the data and is closed without a change.
        auto closed = AnswerNextDialog<TfrxDesigner>([](TfrxDesigner* d) { d->accept(); });
        form.OpenDesigner();
        EXPECT_TRUE(*closed);
        ASSERT_EQ(form.DataSetItem(0)->DataSet()->RecordCount(), 2);
        // Nothing was changed: nothing asks to be saved, and a save writes the file as it was.
        ASSERT_FALSE(form.Modified());
        form.Save();
    }
    EXPECT_EQ(ReadBytes(file).toStdString(), withSection.toStdString());

    // A file that starts with a UTF-8 byte-order mark keeps it.
    const QByteArray markedBytes = "\xEF\xBB\xBF" + withSection;
    const QString marked = Path("marked.fr3");
    WriteBytes(marked, markedBytes);
    {
        TTestFormReport form;
        form.Open(marked);
        form.frxReport()->SetModified(true);
        form.Save();
    }
    EXPECT_EQ(ReadBytes(marked).toStdString(), markedBytes.toStdString());

    // A layout as the other designer wrote it, without the workbench's section.
    const QByteArray bare = kLayout + "</TfrxReport>\r\n";
    const QString other = Path("other.fr3");
    WriteBytes(other, bare);
    {
        TTestFormReport form;
        form.Open(other);
        form.frxReport()->SetModified(true);
        form.Save();
    }
    const QByteArray saved = ReadBytes(other);
    EXPECT_TRUE(saved.endsWith("\r\n"));
    const QList<QByteArray> before = bare.split('\n'), after = saved.split('\n');
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        QByteArray expected = before[i];
        expected.replace("&#34;", "&quot;");
        if (after[i] != expected) {
            ++changed;
            // The one line that changes is the root's end, which now has the section before it.
            EXPECT_TRUE(after[i].startsWith("<QTV-Section>") && after[i].endsWith("</TfrxReport>\r")) << after[i].constData();
        }
    }
    EXPECT_EQ(changed, 1);
    for (qsizetype i = 0; i + 1 < after.size(); ++i) EXPECT_TRUE(after[i].endsWith('\r')) << "line " << i + 1;
}

// A template whose accented texts are Windows-1252 bytes under a UTF-8 declaration opens, prints
// its texts right and saves them as UTF-8; a broken one names the file, the place, the object and
// the property.
TEST_F(TemplatesFromOtherDesigners, Windows1252TemplatesOpenPrintAndSave)
{
    const QByteArray legacy =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
        "<TfrxReport Version=\"4.9.72\" PrintOptions.Printer=\"Padr\xe3o\" ScriptLanguage=\"PascalScript\" "
        "ScriptText.Text=\"begin&#13;&#10;  // Impress\xe3o do cabe\xe7" "alho&#13;&#10;end.\">\r\n"
        "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"100\" PaperHeight=\"60\">\r\n"
        "    <TfrxReportTitle Name=\"ReportTitle1\" Height=\"40\" Width=\"300\">\r\n"
        "      <TfrxMemoView Name=\"Memo1\" Width=\"300\" Height=\"18\" Text=\"Descripci\xf3n: Caf\xe9 de Jalapa \x80 5\"/>\r\n"
        "    </TfrxReportTitle>\r\n"
        "  </TfrxReportPage>\r\n"
        "</TfrxReport>\r\n";
    const QString file = Path("legacy.fr3");
    WriteBytes(file, legacy);
    TTestFormReport form;
    ASSERT_EQ(ErrorText([&] { form.Open(file); }), QString());
    EXPECT_EQ(form.frxReport()->Root()->Prop("PrintOptions.Printer"), QString::fromUtf8("Padr\xc3\xa3o"));
    ASSERT_TRUE(form.frxReport()->PrepareReport());
    const QString text = PdfText(form.frxReport()->ExportToPDF(), Path("legacy.pdf"));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Descripci\xc3\xb3n: Caf\xc3\xa9 de Jalapa \xe2\x82\xac 5"))) << text.toStdString();
    form.NextSaveName = Path("legacy-saved.fr3");
    form.SaveAs();
    const QByteArray saved = ReadBytes(Path("legacy-saved.fr3"));
    EXPECT_TRUE(saved.contains("PrintOptions.Printer=\"Padr\xc3\xa3o\"")) << saved.constData();
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n<TfrxReport "));

    QByteArray broken = legacy;
    broken.replace("Caf\xe9 de Jalapa", "Caf\xe9 < Jalapa");
    const QString brokenFile = Path("broken.fr3");
    WriteBytes(brokenFile, broken);
    TTestFormReport other;
    const QString message = ErrorText([&] { other.Open(brokenFile); });
    EXPECT_TRUE(message.contains(brokenFile)) << message.toStdString();
    // Line 5; the '<' is the 52nd character of that line, the accented letters counted as one each.
    const QString line5 = QString::fromUtf8(frxTemplateUtf8(broken)).split(QLatin1Char('\n'))[4];
    EXPECT_TRUE(message.contains(QStringLiteral("line 5, column %1").arg(line5.indexOf(QLatin1Char('<'), 10) + 1))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("object Memo1 (TfrxMemoView)"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("property Text"))) << message.toStdString();
    EXPECT_EQ(other.FileName(), QString());
}

// Two label templates printed blank pages without a word: their objects lie outside any band. The
// preview and the report window say which objects were left out and why, and the log keeps it.
TEST_F(TemplatesFromOtherDesigners, TheWindowAndThePreviewShowWhatWasLeftOut)
{
    GlobalLogger = new TLoggerFile();
    const auto dropLogger = qScopeGuard([] {
        delete GlobalLogger;
        GlobalLogger = nullptr;
    });
    const QString labels = Path("labels.fr3");
    WriteBytes(labels,
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport>\r\n"
               "<TfrxReportPage Name=\"Page1\" PaperWidth=\"100\" PaperHeight=\"50\">\r\n"
               "  <TfrxMemoView Name=\"LabelName\" Left=\"10\" Top=\"10\" Width=\"200\" Height=\"20\" Text=\"Nombre\"/>\r\n"
               "  <TfrxBarCodeView Name=\"LabelCode\" Left=\"10\" Top=\"40\" Width=\"200\" Height=\"40\" Text=\"7501234567890\"/>\r\n"
               "</TfrxReportPage>\r\n</TfrxReport>\r\n");
    const QString clean = Path("clean.fr3");
    WriteBytes(clean, "<TfrxReport><TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"RT\" Height=\"20\"><TfrxMemoView Name=\"M\" Width=\"90\" "
                      "Height=\"18\" Text=\"Hola\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");

    TTestFormReport form;
    form.SelectConnection("Shop");
    form.Open(labels);
    form.resize(900, 600);
    form.show();
    QString notice;
    bool noticeShown = false;
    auto previewed = AnswerNextDialog<TfrxPreviewForm>([&](TfrxPreviewForm* preview) {
        QApplication::processEvents();
        noticeShown = preview->Preview()->LeftOutNotice()->isVisible();
        notice = preview->Preview()->LeftOutNotice()->text();
        preview->reject();
    });
    form.ShowPreview();
    ASSERT_TRUE(*previewed);
    EXPECT_TRUE(noticeShown);
    for (const char* name : {"LabelName", "LabelCode"}) {
        EXPECT_TRUE(notice.contains(QLatin1String(name))) << notice.toStdString();
        EXPECT_TRUE(form.LeftOutList()->toPlainText().contains(QLatin1String(name))) << form.LeftOutList()->toPlainText().toStdString();
    }
    EXPECT_TRUE(notice.contains(QStringLiteral("outside any band")));
    EXPECT_TRUE(form.LeftOutList()->isVisible());
    // Once per template: a second preview tells nothing new.
    const QString listed = form.LeftOutList()->toPlainText();
    auto again = AnswerNextDialog<TfrxPreviewForm>([](TfrxPreviewForm* preview) { preview->reject(); });
    form.ShowPreview();
    EXPECT_EQ(form.LeftOutList()->toPlainText(), listed);
    const QString log = LogFilesText(QDir(Path("Log")).path(), "WARNING");
    EXPECT_EQ(log.count(QStringLiteral("LabelName")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(labels)) << log.toStdString();

    // Another template in the window: nothing of the former one is shown.
    form.Open(clean);
    EXPECT_FALSE(form.LeftOutList()->isVisible());
    EXPECT_TRUE(form.LeftOutList()->toPlainText().isEmpty());
    form.frxReport()->SetModified(false);
    form.close();
}
