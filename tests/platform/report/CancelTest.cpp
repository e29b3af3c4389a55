// A preparation stops when its owner asks (the progress window's Cancel) or the program is asked to
// end: between bands, and between the statements of a script that never ends.
#include "ReportTestUtil.h"

#include "platform/core/ProgramEnding.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Ends a preparation that no check stops: after the deadline it asks the program to end and
// remembers that it had to, so the test fails instead of hanging.
class TWatchdog {
public:
    explicit TWatchdog(int seconds)
        : FThread([this, seconds] {
              std::unique_lock lock(FMutex);
              if (!FDone.wait_for(lock, std::chrono::seconds(seconds), [this] { return FStopped; })) {
                  FFired = true;
                  SetProgramEnding(true);
                  // Not even that stopped it: the run cannot be stopped at all.
                  if (!FDone.wait_for(lock, std::chrono::seconds(10), [this] { return FStopped; })) {
                      std::fprintf(stderr, "The preparation did not stop within %d seconds\n", seconds + 10);
                      std::abort();
                  }
              }
          })
    {
    }
    ~TWatchdog()
    {
        Stop();
        SetProgramEnding(false);
    }
    void Stop()
    {
        {
            std::lock_guard lock(FMutex);
            FStopped = true;
        }
        FDone.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    bool Fired() const { return FFired; }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FStopped = false;
    std::atomic<bool> FFired{false};
    std::thread FThread;
};

QByteArray ScriptTemplate(const QString& script, const QString& bands = QStringLiteral(R"(<TfrxReportTitle Name="RT" Height="20"><TfrxMemoView Name="M" Width="200" Height="20" Text="[n]"/></TfrxReportTitle>)"))
{
    QString text = script.toHtmlEscaped();
    text.replace(QLatin1Char('\n'), QLatin1String("&#13;&#10;"));
    return QStringLiteral(R"(<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="%1"><TfrxReportPage Name="P">%2</TfrxReportPage></TfrxReport>)")
        .arg(text, bands)
        .toUtf8();
}

}  // namespace

// Scripts that never end, in the main block, in an event and behind try/except: the owner's answer
// stops each, the report keeps no pages, and the same report prepares again afterwards.
TEST(ReportCancel, OwnerStopsAScriptThatNeverEnds)
{
    const struct {
        const char* Case;
        const char* Script;
        bool InEvent;
    } cases[] = {
        {"main block", "var n: Integer;\nbegin\n  n := 0;\n  while n < Limit do n := n + 1;\nend.", false},
        {"try/except around the work", "var n: Integer;\nbegin\n  n := 0;\n  while n < Limit do\n    try\n      n := n + 1;\n    except\n      n := 0;\n    end;\nend.", false},
        {"an event", "var n: Integer;\nprocedure RTOnBeforePrint(Sender: TfrxComponent);\nbegin\n  repeat\n    n := n + 1;\n  until n >= Limit;\nend;\nbegin\n  n := 0;\nend.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TfrxReport report;
        report.LoadFromData(ScriptTemplate(QString::fromLatin1(c.Script),
                                           c.InEvent ? QStringLiteral(R"(<TfrxReportTitle Name="RT" Height="20" OnBeforePrint="RTOnBeforePrint"><TfrxMemoView Name="M" Width="200" Height="20" Text="[n]"/></TfrxReportTitle>)")
                                                     : QString()));
        report.SetVariable(QStringLiteral("Limit"), Variant(qint64(1) << 50));
        int asked = 0;
        report.OnCheckCancel = [&] { return ++asked >= 3; };
        {
            TWatchdog watchdog(30);
            try {
                report.PrepareReport();
                ADD_FAILURE() << "the script ended";
            } catch (const EfsCancelled& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Preparing the report was cancelled"));
            }
            watchdog.Stop();
            ASSERT_FALSE(watchdog.Fired()) << "the owner was never asked";
        }
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(report.PreparedPageCount(), 0);
        // The same report, with an end in sight and nobody stopping it.
        report.OnCheckCancel = [] { return false; };
        report.SetVariable(QStringLiteral("Limit"), Variant(5));
        ASSERT_TRUE(report.PrepareReport());
        if (c.InEvent) {
            EXPECT_EQ(report.PreparedPages()[0].Objects.first()->ShownText(), QStringLiteral("5"));
        }
    }
}

// Many rows and no script: the owner is asked between bands, sees the pages come, and stops it.
TEST(ReportCancel, OwnerStopsALongLayoutBetweenBands)
{
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P" PaperHeight="60"><TfrxMasterData Name="MD" Height="16" RowCount="100000"><TfrxMemoView Name="M" Width="200" Height="16" Text="Row [Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
    int lastPage = 0;
    report.OnProgress = [&](int page) { lastPage = page; };
    // The owner stops it once some pages are done.
    report.OnCheckCancel = [&] { return lastPage >= 20; };
    TWatchdog watchdog(60);
    EXPECT_THROW(report.PrepareReport(), EfsCancelled);
    watchdog.Stop();
    ASSERT_FALSE(watchdog.Fired());
    EXPECT_GE(lastPage, 20);
    EXPECT_LT(lastPage, 100000 / 8);
    EXPECT_EQ(report.PreparedPageCount(), 0);
}

// When the program is asked to end, a script that never ends stops although nobody asks its owner.
TEST(ReportCancel, ProgramEndingStopsAScript)
{
    TfrxReport report;
    report.LoadFromData(ScriptTemplate(QStringLiteral("var n: Integer;\nbegin\n  n := 0;\n  while True do\n    try\n      n := n + 1;\n    finally\n      n := n + 1;\n    end;\nend.")));
    std::thread signal([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SetProgramEnding(true);
    });
    TWatchdog watchdog(30);
    try {
        report.PrepareReport();
        ADD_FAILURE() << "the script ended";
    } catch (const EfsCancelled& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("stopped: the program is ending"))) << e.Message().toStdString();
    }
    signal.join();
    SetProgramEnding(false);
    watchdog.Stop();
    EXPECT_EQ(report.PreparedPageCount(), 0);
}

// The PDF export asks before each page and stops when told.
TEST(ReportCancel, ExportStopsBetweenPages)
{
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P" PaperHeight="60"><TfrxMasterData Name="MD" Height="16" RowCount="200"><TfrxMemoView Name="M" Width="200" Height="16" Text="Row [Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
    ASSERT_TRUE(report.PrepareReport());
    const int pages = report.PreparedPageCount();
    ASSERT_GT(pages, 10);
    QList<int> asked;
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_THROW(report.ExportToPDF(&buffer, TfrxPDFExportOptions(), [&](int page, int count) {
        asked << page;
        EXPECT_EQ(count, pages);
        return page == 5;
    }),
                 EfsCancelled);
    EXPECT_EQ(asked, (QList<int>{0, 1, 2, 3, 4, 5}));
}
