// Preview of a large report from the report window: the progress window counts the pages while
// the window stays where it is, Cancel stops the preparation without an error, and the window
// previews again afterwards.
#include "ReportTestSupport.h"

#include "common/vcl/UtilVcl.h"
#include "platform/report/preview/Preview.h"
#include "platform/report/preview/Progress.h"
#include "support/MessageBoxes.h"
#include "support/ModalDialogs.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

using PreviewCancel = ReportEnvironment;

}  // namespace

TEST_F(PreviewCancel, LongPreparationShowsProgressAndCancels)
{
    // 165,000 sales in three regions, and one note.
    Exec("CREATE TABLE [Sales] ([No] INTEGER, [Region] VARCHAR(20), [Amount] DOUBLE)");
    Exec("INSERT INTO [Sales] WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 165000) "
         "SELECT x, CASE WHEN x <= 50000 THEN 'Centro' WHEN x <= 120000 THEN 'Norte' ELSE 'Sur' END, (x % 997) + 0.25 FROM n");
    Exec("CREATE TABLE [Notes] ([Text] TEXT)");
    Exec("INSERT INTO [Notes] VALUES ('Sin notas')");
    const QString file = Path("sales.fr3");
    {
        TTestFormReport form;
        form.frxReport()->LoadFromFile(QStringLiteral(QTV_FIXTURES_DIR "/report/totals.fr3"));
        form.AddDataset();
        form.RenameDataSet(0, "Sales");
        form.MemoQuery->setPlainText("SELECT [No], [Region], [Amount] FROM [Sales] WHERE [No] <= 165000 ORDER BY [No]");
        form.AddDataset();
        form.RenameDataSet(1, "Notes");
        form.MemoQuery->setPlainText("SELECT [Text] FROM [Notes]");
        form.NextSaveName = file;
        form.Save();
    }
    auto boxes = std::make_shared<TAnsweringProvider>();
    const auto previousBoxes = MsgDlgProvider;
    MsgDlgProvider = boxes;
    const auto restoreBoxes = qScopeGuard([&] { MsgDlgProvider = previousBoxes; });

    TTestFormReport form;
    form.Open(file);
    form.SelectConnection("Shop");
    form.resize(900, 600);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    QStringList messages;
    bool closedWhileRunning = true, modal = false;
    // The data sets are read first behind a progress window of their own when the server is slow;
    // that one is left to finish. The preparation's window is answered: once it has shown two
    // pages coming (or after a long deadline, which the page count below then reports), Cancel.
    auto progressShown = std::make_shared<bool>(false);
    QTimer progressWatch;
    QElapsedTimer progressClock;
    progressClock.start();
    QObject::connect(&progressWatch, &QTimer::timeout, [&] {
        if (progressClock.elapsed() > 60000) progressWatch.stop();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* p = qobject_cast<TfrxProgress*>(w);
            if (!p || !p->isVisible() || p->windowTitle() != QLatin1String("Preparing the report")) continue;
            if (!*progressShown) {
                *progressShown = true;
                modal = p->windowModality() == Qt::ApplicationModal;
                // The report window stays while its report is laid out.
                closedWhileRunning = form.close();
                progressClock.restart();
            }
            if (messages.isEmpty() || messages.last() != p->Message()->text()) messages << p->Message()->text();
            const int pagesSeen = messages.filter(QRegularExpression(QStringLiteral("^Preparing the report: page \\d+$"))).size();
            if (pagesSeen < 2 && progressClock.elapsed() < 60000) return;
            progressWatch.stop();
            if (!qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS"))
                p->grab().save(QDir(qEnvironmentVariable("QTV_SCREENSHOTS")).filePath(QStringLiteral("report-progress.png")));
            p->CancelButton()->click();
            return;
        }
    });
    progressWatch.start(10);
    // A preview that showed after all is closed (and counted), so the test does not wait in it.
    bool previewShown = false;
    QTimer previewWatch;
    QObject::connect(&previewWatch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* preview = qobject_cast<TfrxPreviewForm*>(w); preview && preview->isVisible()) {
                previewShown = true;
                preview->reject();
            }
    });
    previewWatch.start(10);
    form.findChild<QPushButton*>("btnPreview")->click();
    previewWatch.stop();
    progressWatch.stop();
    ASSERT_TRUE(*progressShown) << "no progress window";
    EXPECT_TRUE(modal);
    EXPECT_FALSE(closedWhileRunning);
    EXPECT_TRUE(form.isVisible());
    const QStringList pages = messages.filter(QRegularExpression(QStringLiteral("^Preparing the report: page \\d+$")));
    EXPECT_GE(pages.size(), 2) << messages.join(QLatin1String(" | ")).toStdString();
    // Cancelled: no preview, no error, nothing left prepared.
    EXPECT_FALSE(previewShown);
    EXPECT_TRUE(boxes->Shown.isEmpty()) << boxes->Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form.frxReport()->PreparedPageCount(), 0);

    // The window goes on: a smaller selection previews to the end.
    form.SelectDataSet(0);
    form.MemoQuery->setPlainText("SELECT [No], [Region], [Amount] FROM [Sales] WHERE [No] <= 40 ORDER BY [No]");
    int pagesShown = 0;
    auto previewFound = AnswerNextDialog<TfrxPreviewForm>([&](TfrxPreviewForm* preview) {
        pagesShown = preview->Preview()->View()->PageCount();
        preview->reject();
    });
    form.findChild<QPushButton*>("btnPreview")->click();
    ASSERT_TRUE(*previewFound);
    EXPECT_GT(pagesShown, 0);
    EXPECT_TRUE(boxes->Shown.isEmpty()) << boxes->Texts().join(QLatin1Char('\n')).toStdString();
}
