/*
 * Drives the report window's preview end to end against the Shop SQLite database. It fills sales
 * and notes tables and saves a template with two data sets from a first report window. A second
 * window reopens the template, and a callback answers the modal preview by paging, exporting and
 * printing. The helpers run pdfinfo and pdftotext on the two PDFs, so that page counts, the total,
 * the notes and the metadata can be checked against the preview.
 */
#include "ReportTestSupport.h"

#include "platform/report/preview/Preview.h"
#include "support/ModalDialogs.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

namespace {

using ReportPreviewWindow = ReportEnvironment;

// Runs a program and returns its standard output as UTF-8, waiting at most 60 seconds. Standard
// error is dropped, and a program that cannot start yields an empty string.
QString Tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString PdfText(const QString& path)
{
    // The -layout output pads its columns with runs of blanks. Collapsing each run to one space
    // lets a phrase such as "Grand total: " be found whatever the column width.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    return Tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")}).replace(blanks, QStringLiteral(" "));
}

int PdfPages(const QString& path)
{
    static const QRegularExpression re(QStringLiteral("Pages:\\s+(\\d+)"));
    const auto m = re.match(Tool(QStringLiteral("pdfinfo"), {path}));
    // Returns -1 when pdfinfo printed no "Pages:" line, so a missing or unreadable file never
    // equals a real page count.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

// As a user would: open a template whose data sets read the shop database, open the preview from
// the report window, page through it, export a PDF and print to a PDF printer, close it with Escape.
TEST_F(ReportPreviewWindow, OpenPreviewPageExportPrintAndClose)
{
    Exec("CREATE TABLE [Sales] ([No] INTEGER, [Region] VARCHAR(20), [Amount] DOUBLE)");
    QStringList rows;
    qint64 grandCents = 0;
    for (int i = 1; i <= 100; ++i) {
        // For example, i = 1 gives 10000 + 7919 = 17919 cents, written as 179.19. The zero-padded
        // cents field turns 10005 into 100.05, not 100.5. Summing in integer cents keeps
        // grandCents exact for the grand-total check.
        const qint64 cents = 10000 + (i * 7919) % 250000;
        grandCents += cents;
        rows << QStringLiteral("(%1, '%2', %3.%4)").arg(i).arg(i <= 30 ? "Centro" : i <= 65 ? "Norte" : "Sur").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
    }
    Exec("INSERT INTO [Sales] VALUES " + rows.join(", "));
    QStringList notes;
    for (int i = 1; i <= 150; ++i) notes << QStringLiteral("Nota %1 sobre las ventas del periodo").arg(i, 3, 10, QLatin1Char('0'));
    Exec("CREATE TABLE [Notes] ([Text] TEXT)");
    // All 150 notes go into one TEXT value joined by CRLF, and each must later appear exactly once
    // in the exported text.
    Exec("INSERT INTO [Notes] VALUES ('" + notes.join("\r\n") + "')");

    // The template: the sales layout with its two data sets, saved by a report window.
    const QString file = Path("sales.fr3");
    {
        TTestFormReport form;
        form.frxReport()->LoadFromFile(QStringLiteral(QTV_FIXTURES_DIR "/report/totals.fr3"));
        form.AddDataset();
        form.RenameDataSet(0, "Sales");
        form.MemoQuery->setPlainText("SELECT [No], [Region], [Amount] FROM [Sales] ORDER BY [No]");
        form.AddDataset();
        form.RenameDataSet(1, "Notes");
        form.MemoQuery->setPlainText("SELECT [Text] FROM [Notes]");
        form.NextSaveName = file;
        form.Save();
    }

    TTestFormReport form;
    form.Open(file);
    form.SelectConnection("Shop");
    form.frxPDFExport1.Author = QStringLiteral("Soporte QTV");
    form.resize(900, 600);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const QString exported = Path("exported.pdf");
    const QString printed = Path("printed.pdf");
    int pagesShown = 0;
    QList<int> visited;
    // The preview is modal, so this callback is registered before the button click below and does
    // all its work while the preview is open.
    auto previewFound = AnswerNextDialog<TfrxPreviewForm>([&](TfrxPreviewForm* preview) {
        TfrxPreview* p = preview->Preview();
        preview->resize(1000, 780);
        QApplication::processEvents();
        pagesShown = p->View()->PageCount();
        // Paging with the tool bar and the page number.
        visited << p->View()->PageNo();
        p->ActionNext->trigger();
        visited << p->View()->PageNo();
        p->ActionLast->trigger();
        visited << p->View()->PageNo();
        p->PageEdit()->setValue(3);
        visited << p->View()->PageNo();
        p->ActionPrior->trigger();
        visited << p->View()->PageNo();
        p->ActionFirst->trigger();
        visited << p->View()->PageNo();
        p->ActionWholePage->trigger();
        QApplication::processEvents();
        if (!qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS"))
            preview->grab().save(QDir(qEnvironmentVariable("QTV_SCREENSHOTS")).filePath(QStringLiteral("report-preview.png")));
        // Export to PDF through the file dialog.
        AnswerNextDialog<QFileDialog>([&](QFileDialog* d) {
            ChooseFileAndAccept(d, exported);
        });
        p->ActionExportPDF->trigger();
        // Print through the print dialog to a PDF printer.
        p->Printer()->setOutputFormat(QPrinter::PdfFormat);
        p->Printer()->setOutputFileName(printed);
        // Accepting prints to printed.pdf, because the printer was switched to PDF output with
        // that file name just above.
        AnswerNextDialog<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        p->ActionPrint->trigger();
        // Escape closes the preview, which lets the click below return.
        QTest::keyClick(p->View(), Qt::Key_Escape);
    });
    form.findChild<QPushButton*>("btnPreview")->click();
    ASSERT_TRUE(*previewFound);
    ASSERT_GT(pagesShown, 4);
    // The path starts on page 1, then goes Next, Last, the page edit set to 3, Prior and First.
    EXPECT_EQ(visited, (QList<int>{1, 2, pagesShown, 3, 2, 1}));

    EXPECT_EQ(PdfPages(exported), pagesShown);
    EXPECT_EQ(PdfPages(printed), pagesShown);
    const QString text = PdfText(exported);
    // English grouping and two decimals, so 12345.6 would read 12,345.60.
    EXPECT_TRUE(text.contains(QStringLiteral("Grand total: ") + QLocale(QLocale::English).toString(grandCents / 100.0, 'f', 2)))
        << text.toStdString();
    for (const QString& note : notes) EXPECT_EQ(text.count(note), 1) << note.toStdString();
    EXPECT_EQ(PdfText(printed), text);
    // The report window's export settings reach the file.
    EXPECT_TRUE(Tool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), exported}).contains(QStringLiteral("Soporte QTV")));
}
