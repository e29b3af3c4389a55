// The exception display: business-rule messages as warnings, anything else logged by its message
// and shown as an error; and the same through the application object in a process of its own.
#include "workbench/main/ExceptionDisplay.h"

#include "common/bre/BusinessRuleException.h"
#include "common/log/Logger.h"
#include "common/stacktrace/StackTrace.h"
#include "common/vcl/UtilVcl.h"
#include "platform/core/AnsiCodePage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Each box is recorded as "flags|caption|text", so whole sequences can be compared as string
// lists. Returning IDOK stands for a user pressing OK.
class TRecordingProvider : public IMsgDlgProvider {
public:
    QStringList Boxes;
    int MsgDlg(const QString& AText, int AFlags, const TMessageButtons&, const QPoint&, const QString& ACaption) override
    {
        Boxes.append(QStringLiteral("%1|%2|%3").arg(AFlags).arg(ACaption, AText));
        return IDOK;
    }
};

// The function concatenates every file in logDir that matches the pattern, each decoded with
// AnsiDecode. Files that cannot be opened are skipped. A missing directory or no matches gives an
// empty string.
QString ReadLogs(const QString& logDir, const QString& pattern)
{
    QString all;
    for (const QFileInfo& fi : QDir(logDir).entryInfoList({pattern})) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            all += AnsiDecode(f.readAll());
    }
    return all;
}

class ExceptionDisplayTest : public ::testing::Test {
protected:
    // The program directory is set before the logger is created, and the tests read the logs from
    // "Log" under Dir. The application name is the caption expected for code 0 and for plain
    // errors.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
        QCoreApplication::setApplicationName(QStringLiteral("Vorn QTV Support Tools"));
        GlobalLogger = new TLoggerFile();
        Provider = std::make_shared<TRecordingProvider>();
        MsgDlgProvider = Provider;
        // Stack tracking is switched on, so the plain-exception test can check that the stack text
        // stays out of the log.
        InitializeStackTrace();
    }
    void TearDown() override
    {
        // Teardown runs in reverse order of SetUp. GlobalLogger is set to null after deletion,
        // since one test deletes it itself and deleting null is harmless.
        FinalizeStackTrace();
        FinalizeVclModule();
        delete GlobalLogger;
        GlobalLogger = nullptr;
        qunsetenv("QTV_PROGRAM_DIR");
    }
    QString Logs(const QString& pattern = QStringLiteral("*.log")) const
    {
        return ReadLogs(Dir.filePath(QStringLiteral("Log")), pattern);
    }
    QTemporaryDir Dir;
    std::shared_ptr<TRecordingProvider> Provider;
};

// A code of 0 takes the application title as its caption, other codes become the caption, and code
// 2 shows nothing. A textual code such as "E12" is also recognised inside a remote-error prefix.
// The flags 48 mark these as warning boxes.
TEST_F(ExceptionDisplayTest, BusinessRulesAreWarningsCaptionedWithTheirCodeAndNeverLogged)
{
    const struct {
        const char* Name;
        QString Message;
        QStringList Boxes;
    } cases[] = {
        {"code 0: the application's title", EBusinessRuleException(QStringLiteral("Pick a store")).Message(),
         {"48|Vorn QTV Support Tools|Pick a store"}},
        {"code 2: nothing at all", EBusinessRuleException(2, QStringLiteral("Silent")).Message(), {}},
        {"code 7", EBusinessRuleException(7, QStringLiteral("No \"A\""), TData(QStringLiteral("ID=3"))).Message(),
         {"48|7|No \"A\""}},
        {"a code as text, behind a remote prefix",
         QStringLiteral("Remote error: #EBusinessRuleException{\"Code\":\"E12\",\"Data\":\"\",\"Msg\":\"Folio used\"}"),
         {"48|E12|Folio used"}},
    };
    for (const auto& c : cases) {
        Provider->Boxes.clear();
        try {
            // Only the message text is thrown, as a plain Exception, so ShowException must
            // recognise business rules from the text alone.
            throw Exception(c.Message);
        } catch (const std::exception& e) {
            ShowException(e);
        }
        EXPECT_EQ(Provider->Boxes, c.Boxes) << c.Name;
    }
    // None of the four cases may write any log file at all.
    EXPECT_TRUE(Logs().isEmpty()) << qPrintable(Logs());
}

TEST_F(ExceptionDisplayTest, PlainExceptionsAreLoggedByTheirMessageAndShownAsErrors)
{
    // Stack tracking is on (SetUp): the exception carries a stack text, which the log leaves out.
    GuardedCall([] { throw EConvertError(QStringLiteral("'abc' is not a valid integer value")); });
    // The flags 16 mark an error box, and its caption is the application title.
    EXPECT_EQ(Provider->Boxes,
              QStringList{QStringLiteral("16|Vorn QTV Support Tools|'abc' is not a valid integer value")});
    const QString errors = Logs(QStringLiteral("*.ERROR.log"));
    // One line: the message and nothing after it.
    EXPECT_TRUE(errors.contains(QStringLiteral("[ERROR]")));
    // The line must end right after the message and its CRLF. A stack text appended to it would
    // break this.
    EXPECT_TRUE(errors.endsWith(QStringLiteral("] 'abc' is not a valid integer value\r\n"))) << qPrintable(errors);
    // Exactly one line break means exactly one logged line.
    EXPECT_EQ(errors.count(QStringLiteral("\r\n")), 1) << qPrintable(errors);
    // Nowhere else.
    EXPECT_EQ(Logs(), errors);
}

TEST_F(ExceptionDisplayTest, ForeignExceptionsAreShownToo)
{
    // A std::runtime_error shows its what() text. A thrown int, which is not a std::exception,
    // shows "Unknown exception".
    GuardedCall([] { throw std::runtime_error("disk full"); });
    GuardedCall([] { throw 42; });
    EXPECT_EQ(Provider->Boxes, (QStringList{"16|Vorn QTV Support Tools|disk full",
                                            "16|Vorn QTV Support Tools|Unknown exception"}));
    EXPECT_TRUE(Logs(QStringLiteral("*.ERROR.log")).contains(QStringLiteral("disk full")));
}

TEST_F(ExceptionDisplayTest, NoLoggerNoProblem)
{
    // Deleting the logger simulates shutdown. The display must still show its box and must not
    // throw.
    delete GlobalLogger;
    GlobalLogger = nullptr;
    EXPECT_NO_THROW(ShowException(QStringLiteral("after shut-down")));
    EXPECT_EQ(Provider->Boxes.size(), 1);
}

// In a process of its own: the application object catches what Qt event handlers, timers and
// queued calls raise, and the program goes on to a clean end.
TEST(ApplicationTest, EveryExceptionOfTheEventLoopReachesTheDisplay)
{
    // The helper prints one "BOX|flags|caption|text" line per box, then "DONE" when it ends
    // normally.
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTV_PROGRAM_DIR"), dir.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QTV_APPHELPER), {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.takeLast(), QStringLiteral("DONE"));
    // The lines are sorted so the comparison does not depend on the order in which the key
    // handler, timer and queued call fire.
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"BOX|16|Helper Title|from a key handler", "BOX|16|Helper Title|from a queued call",
                                  "BOX|16|Helper Title|not ours", "BOX|48|7|from a timer"}));
    const QString errors = ReadLogs(dir.filePath(QStringLiteral("Log")), QStringLiteral("*.ERROR.log"));
    for (const char* text : {"from a key handler", "from a queued call", "not ours"})
        EXPECT_TRUE(errors.contains(QString::fromLatin1(text))) << text;
    // The timer's exception is a business rule (flags 48, caption 7), so it is shown but never
    // logged.
    EXPECT_FALSE(errors.contains(QStringLiteral("from a timer")));
}

}  // namespace
