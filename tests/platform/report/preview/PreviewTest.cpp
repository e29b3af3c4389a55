/*
 * Checks the report preview against the thirty-row report in kRows. It covers printing a page
 * range, the page view's paging and painting, and the preview window's tool bar: paging, the three
 * zoom kinds, PDF export through a file dialog, printing through a print dialog, and closing with
 * Escape. It also covers a tool bar with no pages and the notice that names objects the engine
 * left out. The fixture loads and prepares the report before each test and gives each test its own
 * temporary directory for output. Every PDF is checked in two ways: by the text taken from it and
 * by the page count that pdfinfo reports. A dialog is answered by a callback that AnswerNextDialog
 * registers before the action that opens it.
 */
#include "../ReportTestUtil.h"

#include "platform/core/FormatSettings.h"
#include "platform/report/preview/Preview.h"
#include "support/ModalDialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>

namespace {

// Thirty rows of 20 units on pages with room for a little over ten.
const QByteArray kRows = R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="80" LeftMargin="5" TopMargin="5" RightMargin="5" BottomMargin="5"><TfrxMasterData Name="MD" Height="20" RowCount="30"><TfrxMemoView Name="M" Width="200" Height="20" Color="255" Text="Row [Line#]"/></TfrxMasterData><TfrxPageFooter Name="PF" Height="20"><TfrxMemoView Name="PN" Width="200" Height="20" Text="Page [Page#] of [TotalPages#]"/></TfrxPageFooter></TfrxReportPage></TfrxReport>)";

// Returns pdfinfo's whole report on the file; the tests match its "Pages:" line to count the
// pages.
QString PdfInfo(const QString& path) { return RunTool(QStringLiteral("pdfinfo"), {path}); }

// Gives the file's text as Squeeze leaves it after PdfText; a file that cannot be opened gives an
// empty string, so the contains checks fail instead of the test stopping.
QString PdfFileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? Squeeze(PdfText(f.readAll())) : QString();
}

// Each test gets a freshly prepared FReport and an empty FDir; output files vanish with FDir when
// the test ends.
class ReportPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A load that fails shows up in the next assertion, because preparation or the page count
        // then fails.
        FReport.LoadFromData(kRows);
        ASSERT_TRUE(FReport.PrepareReport());
        // More than two pages lets Prior from the last page and a range from page 2 to 3 land on
        // distinct pages; a fatal failure here skips the test body.
        ASSERT_GT(FReport.PreparedPageCount(), 2);
    }
    // Declared first, so the invariant settings are in force before FReport loads and stay until
    // after it is destroyed, since members are built in declaration order and destroyed in
    // reverse.
    TFormatSettingsScope FFs{TFormatSettings::Invariant()};
    TfrxReport FReport;
    QTemporaryDir FDir;
};

}  // namespace

TEST_F(ReportPreview, PrintsToAPrinter)
{
    // A PDF printer lets the test read back what was printed; from-page 2 to to-page 2 should give
    // exactly the second page.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(FDir.filePath(QStringLiteral("printed.pdf")));
    frxPrint(FReport, &printer, 2, 2);
    const QString text = PdfFileText(printer.outputFileName());
    EXPECT_TRUE(text.contains(QStringLiteral("Page 2 of"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Page 1 of")));
    // The newline after the count makes "1" match only a whole count, so 10 or 12 pages would not
    // pass.
    EXPECT_TRUE(PdfInfo(printer.outputFileName()).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\n"))));
    // A report that was never prepared has no pages, and printing it is expected to throw rather
    // than print nothing.
    TfrxReport unprepared;
    EXPECT_THROW(frxPrint(unprepared, &printer), EfrxError);
}

TEST_F(ReportPreview, PageViewShowsPagesAndNavigates)
{
    TfrxPreviewWidget preview;
    // Given a size and shown, so the viewport has pixels for the grab below.
    preview.resize(500, 300);
    preview.SetReport(&FReport);
    preview.show();
    EXPECT_EQ(preview.PageNo(), 1);
    preview.Last();
    EXPECT_EQ(preview.PageNo(), FReport.PreparedPageCount());
    preview.Prior();
    EXPECT_EQ(preview.PageNo(), FReport.PreparedPageCount() - 1);
    preview.First();
    // The grab is taken after First, so it shows page 1 with its first row.
    const QImage shot = preview.viewport()->grab().toImage();
    // The red memo fill of the first row is on screen.
    bool red = false;
    // The fill covers many pixels, so testing every second pixel in each direction still finds it
    // and does a quarter of the work.
    for (int y = 0; y < shot.height() && !red; y += 2)
        for (int x = 0; x < shot.width() && !red; x += 2) red = shot.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_TRUE(red);
    // Zooming must not move the view off the current page.
    preview.SetZoom(2);
    EXPECT_EQ(preview.PageNo(), 1);
}

// A user pages through the preview window with its tool bar, zooms, exports a PDF through the
// file dialog, prints through the print dialog and closes the window with Escape.
TEST_F(ReportPreview, WindowToolBarPagesZoomsExportsPrintsAndCloses)
{
    TfrxPreviewForm form(&FReport);
    TfrxPreview* p = form.Preview();
    // Set before any export, so the PDF made through the tool bar carries this author.
    p->PDFExportOptions.Author = QStringLiteral("Report Tester");
    form.resize(700, 500);
    form.show();
    // Until the window is exposed its layout is not final, and the zoom checks below depend on the
    // viewport's real size.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const int pages = FReport.PreparedPageCount();

    // Paging.
    EXPECT_EQ(p->PageEdit()->value(), 1);
    // Trimmed, so padding around the label text does not matter.
    EXPECT_EQ(p->PageCountLabel()->text().trimmed(), QStringLiteral("of %1").arg(pages));
    // On page 1, First and Prior are off and Next is on; on the last page, Next and Last are off.
    EXPECT_FALSE(p->ActionFirst->isEnabled());
    EXPECT_FALSE(p->ActionPrior->isEnabled());
    EXPECT_TRUE(p->ActionNext->isEnabled());
    p->ActionNext->trigger();
    EXPECT_EQ(p->View()->PageNo(), 2);
    EXPECT_EQ(p->PageEdit()->value(), 2);
    p->ActionLast->trigger();
    EXPECT_EQ(p->View()->PageNo(), pages);
    EXPECT_FALSE(p->ActionNext->isEnabled());
    EXPECT_FALSE(p->ActionLast->isEnabled());
    // Typing a number in the page box moves the view just as the actions do.
    p->PageEdit()->setValue(2);
    EXPECT_EQ(p->View()->PageNo(), 2);
    p->ActionPrior->trigger();
    EXPECT_EQ(p->View()->PageNo(), 1);

    // Zoom: the whole page fits the window, the page width fills it, a percentage is taken as typed.
    const TfrxPreparedPage& page = FReport.PreparedPages()[0];
    // At zoom 1 a page unit is taken as logicalDpiY/96 pixels: at 96 dpi that is 1, at 144 dpi it
    // is 1.5.
    const double unit = p->View()->logicalDpiY() / 96.0;
    p->ActionWholePage->trigger();
    EXPECT_EQ(p->ZoomBox()->currentText(), QStringLiteral("Whole page"));
    // Whole page: the page's height in pixels fits the viewport and fills all but the last 30
    // pixels of it.
    EXPECT_LE(page.Height * unit * p->View()->Zoom(), p->View()->viewport()->height());
    EXPECT_GT(page.Height * unit * p->View()->Zoom(), p->View()->viewport()->height() - 30);
    p->ActionPageWidth->trigger();
    EXPECT_EQ(p->ZoomBox()->currentText(), QStringLiteral("Page width"));
    // Page width: the page spans the viewport less about 20 pixels, give or take 30.
    EXPECT_NEAR(page.Width * unit * p->View()->Zoom(), p->View()->viewport()->width() - 20, 30);
    // Page width follows the window.
    const double before = p->View()->Zoom();
    form.resize(900, 500);
    // Lets the resize reach the view, which in page-width mode must then zoom in for the wider
    // window.
    QApplication::processEvents();
    EXPECT_GT(p->View()->Zoom(), before);
    p->ZoomBox()->lineEdit()->setText(QStringLiteral("150%"));
    // Typed text takes effect on editingFinished, which is emitted by hand because no key is
    // pressed; "150%" gives zoom 1.5 and switches to percent mode.
    emit p->ZoomBox()->lineEdit()->editingFinished();
    EXPECT_DOUBLE_EQ(p->View()->Zoom(), 1.5);
    EXPECT_EQ(p->View()->ZoomMode(), TfrxPreviewWidget::zmPercent);
    p->ZoomBox()->setCurrentIndex(p->ZoomBox()->findText(QStringLiteral("50%")));
    // setCurrentIndex alone does not emit activated, which Qt sends only on a user's choice, so
    // the test sends it.
    emit p->ZoomBox()->activated(p->ZoomBox()->currentIndex());
    EXPECT_DOUBLE_EQ(p->View()->Zoom(), 0.5);

    // Export to PDF through the file dialog, with the owner's export settings; an existing file is
    // replaced once the dialog's question is answered with Yes.
    const QString pdf = FDir.filePath(QStringLiteral("export.pdf"));
    // An existing file makes the export ask whether to replace it.
    WriteTemp(FDir, QStringLiteral("export.pdf"), "old");
    bool asked = false;
    // The message box handler is registered only inside the file dialog handler, so it waits for
    // the question that follows the file choice; asked records whether that question names the
    // file.
    auto exported = AnswerNextDialog<QFileDialog>([&](QFileDialog* d) {
        AnswerNextDialog<QMessageBox>([&](QMessageBox* box) {
            asked = box->text().contains(QStringLiteral("export.pdf"));
            box->button(QMessageBox::Yes)->click();
        });
        ChooseFileAndAccept(d, pdf);
    });
    p->ActionExportPDF->trigger();
    EXPECT_TRUE(*exported);
    EXPECT_TRUE(asked);
    const QString info = PdfInfo(pdf);
    // Every prepared page is exported, not just the one on screen.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\n").arg(pages)))) << info.toStdString();
    // The author travels in the document's metadata stream.
    EXPECT_TRUE(RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf}).contains(QStringLiteral("<rdf:li>Report Tester</rdf:li>")));
    const QString text = PdfFileText(pdf);
    // The last row and the last footer show that every page was written and that TotalPages was
    // filled in.
    EXPECT_TRUE(text.contains(QStringLiteral("Row 30")));
    EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %1").arg(pages)));
    // Cancelled: nothing is written.
    auto cancelled = AnswerNextDialog<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(p->ExportToPDF());
    EXPECT_TRUE(*cancelled);

    // Print through the print dialog to a PDF printer: pages 2 to 3.
    const QString printed = FDir.filePath(QStringLiteral("printed.pdf"));
    // The printer is set up before its dialog opens; accepting the dialog unchanged keeps the
    // range 2 to 3, so the file holds two pages, page 2 but not page 1.
    p->Printer()->setOutputFormat(QPrinter::PdfFormat);
    p->Printer()->setOutputFileName(printed);
    p->Printer()->setPrintRange(QPrinter::PageRange);
    p->Printer()->setFromTo(2, 3);
    auto printDialog = AnswerNextDialog<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
    p->ActionPrint->trigger();
    EXPECT_TRUE(*printDialog);
    EXPECT_TRUE(PdfInfo(printed).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\n")))) << PdfInfo(printed).toStdString();
    const QString printedText = PdfFileText(printed);
    EXPECT_TRUE(printedText.contains(QStringLiteral("Page 2 of %1").arg(pages))) << printedText.toStdString();
    EXPECT_FALSE(printedText.contains(QStringLiteral("Page 1 of")));

    // Escape closes the window.
    p->View()->setFocus();
    // The view has focus, so it is the view that gets the key.
    QTest::keyClick(p->View(), Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(ReportPreview, ToolBarWithoutPagesOffersNothing)
{
    // Never loaded or prepared, so it has no pages at all.
    TfrxReport empty;
    TfrxPreview p;
    p.SetReport(&empty);
    EXPECT_FALSE(p.ActionPrint->isEnabled());
    EXPECT_FALSE(p.ActionExportPDF->isEnabled());
    EXPECT_FALSE(p.ActionNext->isEnabled());
    EXPECT_FALSE(p.PageEdit()->isEnabled());
    // The path form of ExportToPDF is called directly, past the disabled action, and still refuses
    // to export.
    EXPECT_THROW(p.ExportToPDF(FDir.filePath(QStringLiteral("x.pdf"))), EfrxError);
}

// The pages cannot show what is missing from them: a notice above them names what the engine left
// out, and a report that lost nothing shows none.
TEST_F(ReportPreview, ANoticeNamesWhatTheEngineLeftOut)
{
    TfrxReport labels;
    // The Title memo sits inside a band, while LabelName and LabelPrice sit directly on the page,
    // outside any band.
    labels.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="Page1" PaperWidth="100" PaperHeight="80"><TfrxReportTitle Name="RT" Height="20"><TfrxMemoView Name="Title" Width="200" Height="20" Text="Etiquetas"/></TfrxReportTitle><TfrxMemoView Name="LabelName" Top="40" Width="200" Height="20" Text="Nombre"/><TfrxMemoView Name="LabelPrice" Top="60" Width="200" Height="20" Text="Precio"/></TfrxReportPage></TfrxReport>)");
    ASSERT_TRUE(labels.PrepareReport());
    TfrxPreviewForm form(&labels);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QLabel* notice = form.Preview()->LeftOutNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("LabelName"))) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("LabelPrice")));
    EXPECT_TRUE(notice->text().contains(QStringLiteral("outside any band")));
    // The notice stands between the tool bar and the pages.
    EXPECT_LT(notice->geometry().bottom(), form.Preview()->View()->geometry().top() + 1);
    EXPECT_GT(notice->geometry().top(), form.Preview()->ToolBar()->geometry().top());

    // Every object in kRows is inside a band, so nothing is left out and the notice stays hidden.
    TfrxPreviewForm clean(&FReport);
    clean.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clean));
    EXPECT_FALSE(clean.Preview()->LeftOutNotice()->isVisible());

    // A sheet of labels laid out outside any band: the notice names the first of them and leaves
    // the pages most of the window; the log keeps the whole list.
    QByteArray objects;
    // Five memos to a row of 60 units each: Left = i % 5 * 60 and Top = 40 + i / 5 * 20, so i = 7
    // gives Left 120 and Top 60.
    for (int i = 1; i <= 300; ++i)
        objects += QStringLiteral(R"(<TfrxMemoView Name="Label%1" Left="%2" Top="%3" Width="60" Height="20" Text="x"/>)").arg(i).arg(i % 5 * 60).arg(40 + i / 5 * 20).toUtf8();
    TfrxReport sheet;
    sheet.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="Page1" PaperWidth="100" PaperHeight="80"><TfrxReportTitle Name="RT" Height="20"><TfrxMemoView Name="Title" Width="200" Height="20" Text="Etiquetas"/></TfrxReportTitle>)" + objects +
                       "</TfrxReportPage></TfrxReport>");
    QStringList log;
    // Collects the engine's messages; a single message is expected to hold the whole list, up to
    // the last memo, Label300.
    sheet.OnLog = [&log](const QString& m) { log << m; };
    ASSERT_TRUE(sheet.PrepareReport());
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(QStringLiteral("Label300 (TfrxMemoView)")));
    TfrxPreviewForm many(&sheet);
    many.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&many));
    QLabel* manyNotice = many.Preview()->LeftOutNotice();
    EXPECT_TRUE(manyNotice->isVisible());
    EXPECT_TRUE(manyNotice->text().contains(QStringLiteral("Label1 (TfrxMemoView)"))) << manyNotice->text().toStdString();
    // More than half the window's height stays with the pages; if not, the message gives the
    // notice's height.
    EXPECT_GT(many.Preview()->View()->height(), many.height() / 2) << "the notice takes " << manyNotice->height() << " of " << many.height() << " pixels";
}
