// Preparing, exporting and printing behind the progress window: it shows how far the step has
// come, and its Cancel stops the step; the window the user started from works on afterwards.
#include "../ReportTestUtil.h"

#include "platform/core/FormatSettings.h"
#include "platform/report/preview/Preview.h"
#include "platform/report/preview/Progress.h"
#include "support/ModalDialogs.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QApplication>
#include <QPushButton>

namespace {

// A script whose loop ends only at a limit far beyond any wait.
const QByteArray kLooping = R"(<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="var n: Integer;&#13;&#10;begin&#13;&#10;  n := 0;&#13;&#10;  while n &lt; Limit do n := n + 1;&#13;&#10;end."><TfrxReportPage Name="P"><TfrxReportTitle Name="RT" Height="20"><TfrxMemoView Name="M" Width="200" Height="20" Text="[n]"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";

// Many pages; with `work`, a script that works a while on every row, as real templates do.
QByteArray ManyPages(int rows, int work = 0)
{
    const QString script = work > 0 ? QStringLiteral("var n, i: Integer;&#13;&#10;procedure MDOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  for i := 1 to %1 do n := n + 1;&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.").arg(work)
                                    : QStringLiteral("begin&#13;&#10;end.");
    return QStringLiteral(R"(<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="%2"><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="60"><TfrxMasterData Name="MD" Height="16" RowCount="%1" %3><TfrxMemoView Name="M" Width="300" Height="16" Text="Row [Line#] of the long report"/></TfrxMasterData><TfrxPageFooter Name="PF" Height="16"><TfrxMemoView Name="PN" Width="200" Height="16" Text="Page [Page#]"/></TfrxPageFooter></TfrxReportPage></TfrxReport>)")
        .arg(rows)
        .arg(script, work > 0 ? QStringLiteral("OnBeforePrint=\"MDOnBeforePrint\"") : QString())
        .toUtf8();
}

struct TSeen {
    bool Modal = false;
    QString Title;
    QStringList Messages;
    int Maximum = -1;
};

// Answers the progress window as a user watching it: reads it every few milliseconds while the
// step goes on, then presses Cancel.
std::shared_ptr<bool> CancelWhenShown(TSeen& seen, int watchMs = 400)
{
    return AnswerNextDialog<TfrxProgress>([&seen, watchMs](TfrxProgress* p) {
        seen.Modal = p->windowModality() == Qt::ApplicationModal;
        seen.Title = p->windowTitle();
        seen.Maximum = p->Bar()->maximum();
        auto* watch = new QTimer(p);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QObject::connect(watch, &QTimer::timeout, p, [&seen, watchMs, p, watch, clock] {
            if (seen.Messages.isEmpty() || seen.Messages.last() != p->Message()->text()) seen.Messages << p->Message()->text();
            if (clock->elapsed() < watchMs) return;
            watch->stop();
            p->CancelButton()->click();
        });
        watch->start(10);
    });
}

class ReportProgress : public ::testing::Test {
protected:
    void SetUp() override
    {
        FWindow.resize(400, 300);
        FWindow.show();
    }
    TFormatSettingsScope FFs{TFormatSettings::Invariant()};
    QWidget FWindow;
    QTemporaryDir FDir;
};

}  // namespace

// A script that never ends: Cancel in the progress window stops it; nothing is left prepared, and
// the report prepares when it can end.
TEST_F(ReportProgress, CancelStopsAPreparationThatNeverEnds)
{
    TfrxReport report;
    report.LoadFromData(kLooping);
    report.SetVariable(QStringLiteral("Limit"), Variant(qint64(1) << 50));
    TSeen seen;
    auto shown = CancelWhenShown(seen);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(frxPrepareReport(report, &FWindow));
    ASSERT_TRUE(*shown) << "no progress window";
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(seen.Modal);
    EXPECT_EQ(seen.Title, QStringLiteral("Preparing the report"));
    EXPECT_EQ(report.PreparedPageCount(), 0);
    // Gone with the step.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<TfrxProgress*>(w) && w->isVisible());

    report.SetVariable(QStringLiteral("Limit"), Variant(7));
    EXPECT_TRUE(frxPrepareReport(report, &FWindow));
    EXPECT_EQ(report.PreparedPages()[0].Objects.first()->ShownText(), QStringLiteral("7"));
}

// Many rows: the window counts the pages as they come, and Cancel stops the layout between bands.
TEST_F(ReportProgress, PreparationShowsItsPagesAndStops)
{
    TfrxReport report;
    report.LoadFromData(ManyPages(100000, 500));
    TSeen seen;
    auto shown = CancelWhenShown(seen);
    EXPECT_FALSE(frxPrepareReport(report, &FWindow));
    ASSERT_TRUE(*shown) << "no progress window";
    EXPECT_EQ(report.PreparedPageCount(), 0);
    const QStringList pages = seen.Messages.filter(QRegularExpression(QStringLiteral("^Preparing the report: page \\d+$")));
    EXPECT_GE(pages.size(), 2) << seen.Messages.join(QLatin1String(" | ")).toStdString();
}

// Export to PDF from the preview: the window counts the pages against their number; Cancel leaves
// the file that was there as it was.
TEST_F(ReportProgress, CancelledExportKeepsTheOldFile)
{
    TfrxReport report;
    report.LoadFromData(ManyPages(100000));
    ASSERT_TRUE(report.PrepareReport());
    const QString file = FDir.filePath(QStringLiteral("report.pdf"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the PDF of yesterday");
    }
    TfrxPreview preview;
    preview.SetReport(&report);
    preview.show();
    TSeen seen;
    auto shown = CancelWhenShown(seen, 100);
    EXPECT_FALSE(preview.ExportToPDF(file));
    ASSERT_TRUE(*shown) << "no progress window";
    EXPECT_EQ(seen.Title, QStringLiteral("Exporting to PDF"));
    EXPECT_EQ(seen.Maximum, report.PreparedPageCount());
    EXPECT_FALSE(seen.Messages.filter(QRegularExpression(QStringLiteral("^Exporting page \\d+ of %1$").arg(report.PreparedPageCount()))).isEmpty())
        << seen.Messages.join(QLatin1String(" | ")).toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the PDF of yesterday"));
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.pdf")});
}

// Through the preview's file dialog: an export cancelled while it writes is not where the next
// export starts (that place is where the last export went).
TEST_F(ReportProgress, CancelledExportIsNotRememberedAsTheLastOne)
{
    TfrxReport report;
    report.LoadFromData(ManyPages(100000));
    ASSERT_TRUE(report.PrepareReport());
    TfrxPreview preview;
    preview.SetReport(&report);
    preview.show();
    const QString last = FDir.filePath(QStringLiteral("last.pdf"));
    preview.ExportFileName = last;
    QDir(FDir.path()).mkdir(QStringLiteral("elsewhere"));
    const QString chosen = FDir.filePath(QStringLiteral("elsewhere/report.pdf"));
    TSeen seen;
    std::shared_ptr<bool> shown;
    auto named = AnswerNextDialog<QFileDialog>([&](QFileDialog* d) {
        shown = CancelWhenShown(seen, 100);
        ChooseFileAndAccept(d, chosen);
    });
    EXPECT_FALSE(preview.ExportToPDF());
    ASSERT_TRUE(*named) << "no file dialog";
    ASSERT_TRUE(shown && *shown) << "no progress window";
    EXPECT_EQ(preview.ExportFileName, last);
    EXPECT_FALSE(QFile::exists(chosen));
}

// Printing stops too: the job is aborted and not every page goes out.
TEST_F(ReportProgress, CancelledPrintAbortsTheJob)
{
    TfrxReport report;
    report.LoadFromData(ManyPages(100000));
    ASSERT_TRUE(report.PrepareReport());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(FDir.filePath(QStringLiteral("printed.pdf")));
    TSeen seen;
    auto shown = CancelWhenShown(seen, 50);
    EXPECT_FALSE(frxPrint(report, &printer, 0, 0, &FWindow));
    ASSERT_TRUE(*shown) << "no progress window";
    EXPECT_EQ(seen.Title, QStringLiteral("Printing"));
    // What reached the printer before the Cancel is all it got.
    if (QFile::exists(printer.outputFileName())) {
        const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(RunTool(QStringLiteral("pdfinfo"), {printer.outputFileName()}));
        if (m.hasMatch()) {
            EXPECT_LT(m.captured(1).toInt(), report.PreparedPageCount());
        }
    }
}
