// The log files as the program writes them: names, line format, code page, the size cap and the
// rotation that keeps every line (across threads and processes), the removal of old files at
// start-up, a shut-down that never frees the logger under a caller, and a logger that never
// throws into its caller.
#include "common/log/LogText.h"
#include "common/log/Logger.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/Params.h"
#include "support/FileModes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <climits>
#include <vector>

namespace {

// Points the program folder at a fresh temporary folder for one test.
class LoggerTest : public ::testing::Test {
protected:
    // Points QTV_PROGRAM_DIR at the temporary folder before any logger is built, so every logger's
    // Log folder lands there. The old value is kept for TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FOldProgramDir = qgetenv("QTV_PROGRAM_DIR");
        qputenv("QTV_PROGRAM_DIR", FDir.path().toLocal8Bit());
    }
    // Restores the variable and clears ThreadLogName, so a name set during one test does not name
    // the next test's files.
    void TearDown() override
    {
        if (FOldProgramDir.isEmpty())
            qunsetenv("QTV_PROGRAM_DIR");
        else
            qputenv("QTV_PROGRAM_DIR", FOldProgramDir);
        ThreadLogName.clear();
    }
    QString LogDir() const { return FDir.path() + QStringLiteral("/Log/"); }
    // Plain files only, sorted by name. Subfolders are left out, which DeleteByLastWriteTime
    // relies on.
    QStringList LogFiles() const { return QDir(LogDir()).entryList(QDir::Files, QDir::Name); }
    // Gives an empty array when the file is missing, so comparing it with an expected text fails
    // instead of throwing.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir FDir;
    QByteArray FOldProgramDir;
};

// A logger whose clock the test sets.
class TClockLogger : public TLoggerFile {
public:
    // A fixed instant, so file names and line prefixes are known beforehand. Tests change it to
    // cross midnight or go back in time.
    QDateTime Now = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 89));

protected:
    // The logger takes both the date in the file name and the time in the line from this clock.
    QDateTime CurrentTime() const override { return Now; }
};

// The prefix the logger writes for the calling thread: its gettid id, the level name and the time.
// It matches only lines the test's own thread wrote.
QString ExpectedPrefix(const char* level, const char* time)
{
    return QStringLiteral("[Thread: %1] [%2] [%3] ").arg(QString::number(gettid()), QLatin1String(level), QLatin1String(time));
}

// A logger on the real clock creates the Log folder when it is built, but creates no file before
// its first line.
TEST_F(LoggerTest, CreateMakesTheFolderAndALineHasTheFormat)
{
    TLoggerFile real;
    EXPECT_TRUE(QFileInfo(LogDir()).isDir());
    EXPECT_EQ(real.LogDir(), LogDir());
    EXPECT_TRUE(LogFiles().isEmpty());  // nothing held open, nothing written yet

    real.Log(QStringLiteral("hello"));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"));
    const QStringList files = LogFiles();
    // A line written across midnight may name the next day; the name's shape is the point here.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Vorn\\.\\d{4}\\.\\d\\d\\.\\d\\d\\.NORMAL\\.log$")).match(files[0]).hasMatch());
    // The names compare as text in date order because the yyyy.MM.dd date is zero-padded.
    EXPECT_TRUE(files[0] == QStringLiteral("Vorn.%1.NORMAL.log").arg(today) || files[0] > QStringLiteral("Vorn.%1").arg(today));
    const QString line = QString::fromLatin1(Read(LogDir() + files[0]));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[Thread: %1\\] \\[NORMAL\\] \\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] hello\\r\\n$")
                                       .arg(gettid()))
                    .match(line)
                    .hasMatch())
        << line.toStdString();
}

// Every case appends to the same WARNING file, and the whole file is compared after each call, so
// a skipped text must add nothing at all.
TEST_F(LoggerTest, TextsAsGivenInTheAnsiCodePage)
{
    TClockLogger log;
    struct Case {
        QString Text;
        QByteArray Written;  // after the prefix; empty: nothing written
    } cases[] = {
        {QString(), QByteArray()},
        {QStringLiteral("  \r\n\t "), QByteArray()},
        {QStringLiteral("  leading blanks stay  "), "  leading blanks stay  \r\n"},
        {QStringLiteral("two\r\nlines"), "two\r\nlines\r\n"},
        {QStringLiteral("Año ñandú €5"), "A\xF1o \xF1" "and\xFA \x80" "5\r\n"},
        {QStringLiteral("中 ā"), "? ?\r\n"},
        {QStringLiteral("100% {0} %1"), "100% {0} %1\r\n"},
    };
    // Blank-only texts are skipped. Other texts are written as given, leading blanks included, in
    // the code page, with "?" for characters it lacks. The % and {0} in the last case are not
    // format marks.
    const QString file = LogDir() + QStringLiteral("Vorn.2021.03.04.WARNING.log");
    QByteArray expected;
    for (const Case& c : cases) {
        log.Log(c.Text, llWarning);
        if (!c.Written.isEmpty())
            expected += AnsiEncode(ExpectedPrefix("WARNING", "05:06:07.089")) + c.Written;
        EXPECT_EQ(Read(file), expected) << c.Text.toStdString();
    }
    // Blank texts alone create no file.
    TClockLogger other;
    other.Log(QStringLiteral(" \n "), llError);
    EXPECT_FALSE(QFile::exists(LogDir() + QStringLiteral("Vorn.2021.03.04.ERROR.log")));
}

// LogLevelName gives the upper-case name of each known level and an empty text for any other
// value, such as 15 or -1.
TEST_F(LoggerTest, LevelsFilesAndDays)
{
    const struct {
        TLogLevel Level;
        const char* Name;
    } names[] = {
        {llNormal, "NORMAL"}, {llWarning, "WARNING"}, {llError, "ERROR"}, {llDebug, "DEBUG"},
        {llDataSnap, "DATASNAP"}, {llSubtech, "SUBTECH"}, {llLDI, "LDI"}, {llVirtualWallet, "VIRTUALWALLET"},
        {llMemoryTrace, "MEMORYTRACE"}, {llTracking, "TRACKING"}, {llMit, "MIT"}, {llSIP, "SIP"},
        {llS2Credit, "S2CREDIT"}, {llMedianet, "MEDIANET"}, {llAppDynamics, "APPDYNAMICS"},
        {static_cast<TLogLevel>(15), ""}, {static_cast<TLogLevel>(-1), ""},
    };
    for (const auto& n : names)
        EXPECT_EQ(LogLevelName(n.Level), QLatin1String(n.Name));

    TClockLogger log;
    // A level set writes the same line into each level's file; in each file the lines follow the
    // order of the calls.
    log.Log(QStringLiteral("both"), TLogLevelSet{llError, llNormal});
    log.LogError(QStringLiteral("only error"));
    log.Log(QStringLiteral("plain"));
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.03.04.NORMAL.log"),
              AnsiEncode(ExpectedPrefix("NORMAL", "05:06:07.089") + "both\r\n" + ExpectedPrefix("NORMAL", "05:06:07.089") + "plain\r\n"));
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.03.04.ERROR.log"),
              AnsiEncode(ExpectedPrefix("ERROR", "05:06:07.089") + "both\r\n" + ExpectedPrefix("ERROR", "05:06:07.089") + "only error\r\n"));

    // A new file starts at midnight: the date is taken at each write.
    log.Now = QDateTime(QDate(2021, 12, 31), QTime(23, 59, 59, 999));
    log.Log(QStringLiteral("last"), llDebug);
    log.Now = QDateTime(QDate(2022, 1, 1), QTime(0, 0, 0, 0));
    log.Log(QStringLiteral("first"), llDebug);
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.12.31.DEBUG.log"), AnsiEncode(ExpectedPrefix("DEBUG", "23:59:59.999") + "last\r\n"));
    EXPECT_EQ(Read(LogDir() + "Vorn.2022.01.01.DEBUG.log"), AnsiEncode(ExpectedPrefix("DEBUG", "00:00:00.000") + "first\r\n"));

    // A thread that names itself writes files of its own.
    std::thread([&] {
        // The thread's name goes into the file name before ".log", giving
        // "Vorn.2022.01.01.NORMAL.Import.log".
        ThreadLogName = QStringLiteral("Import");
        log.Log(QStringLiteral("named"), llNormal);
    }).join();
    EXPECT_TRUE(Read(LogDir() + "Vorn.2022.01.01.NORMAL.Import.log").endsWith("] named\r\n"));
}

TEST_F(LoggerTest, FilesPastTheCapRotateKeepingTheirEarlierPart)
{
    // For these levels a file of 41943040 bytes still takes the line, and one byte more makes it
    // rotate first; NORMAL is shown rotating only at a much larger size.
    const struct {
        TLogLevel Level;
        const char* Name;
        qint64 Size;
        bool Rotates;
    } cases[] = {
        {llDebug, "DEBUG", 41943041, true},
        {llDebug, "DEBUG", 41943040, false},
        {llDataSnap, "DATASNAP", 41943041, true},
        {llError, "ERROR", 41943041, true},
        {llNormal, "NORMAL", 100000000, true},
        {llWarning, "WARNING", 41943040, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TClockLogger log;
        const QString file = LogDir() + QStringLiteral("Vorn.2021.03.04.%1.log").arg(QLatin1String(c.Name));
        const QString piece = LogDir() + QStringLiteral("Vorn.2021.03.04.%1.1.log").arg(QLatin1String(c.Name));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.write("earliest line\r\n") > 0);
            ASSERT_TRUE(f.resize(c.Size));  // sparse: cheap however large
        }
        // The size is checked before writing: the oversized file is renamed to piece 1, and this
        // line starts a fresh file.
        log.Log(QStringLiteral("next"), c.Level);
        const QByteArray line = AnsiEncode(ExpectedPrefix(c.Name, "05:06:07.089") + "next\r\n");
        if (c.Rotates) {
            // The full file became the day's first piece, whole; the line starts a new file.
            EXPECT_EQ(Read(file), line);
            EXPECT_EQ(QFileInfo(piece).size(), c.Size);
            QFile old(piece);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.read(15), QByteArray("earliest line\r\n"));
        } else {
            // No rotation: the line is appended after the existing bytes.
            EXPECT_EQ(QFileInfo(file).size(), c.Size + line.size());
            EXPECT_FALSE(QFile::exists(piece));
        }
        // Both are removed, so the next case starts with neither a file nor a piece.
        QFile::remove(file);
        QFile::remove(piece);
    }
}

TEST_F(LoggerTest, PiecesAreNumberedInOrderAndOnlyTheOldestBeyondTheKeptOnesGo)
{
    TClockLogger log;
    const QByteArray prefix = AnsiEncode(ExpectedPrefix("ERROR", "05:06:07.089"));
    const auto line = [&](int i) { return prefix + QByteArray("line ") + QByteArray::number(i + 10) + "\r\n"; };
    // The lines carry the numbers 10 to 29, all two digits, so every line has the same byte
    // length.
    const qint64 length = line(0).size();  // every line is as long as the others
    // The cap is three lines long. A file with exactly three lines is not over it, so a fourth
    // line goes in; the fifth finds four lines there and rotates.
    log.SetMaxFileSize(3 * length);
    // With two pieces kept, pieces 1 and 2 are removed when 3 and 4 appear. Numbering keeps
    // rising; it does not restart.
    log.SetKeptPieces(2);
    for (int i = 0; i < 20; ++i)
        log.Log(QStringLiteral("line %1").arg(i + 10), llError);
    // A file rotates once it holds more than the cap: four lines per piece, the last four in the
    // file being written, and of the four pieces only the two latest stay.
    const auto lines = [&](int from, int to) {
        QByteArray text;
        for (int i = from; i < to; ++i)
            text += line(i);
        return text;
    };
    EXPECT_EQ(LogFiles(), (QStringList{"Vorn.2021.03.04.ERROR.3.log", "Vorn.2021.03.04.ERROR.4.log", "Vorn.2021.03.04.ERROR.log"}));
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.03.04.ERROR.3.log"), lines(8, 12));
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.03.04.ERROR.4.log"), lines(12, 16));
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.03.04.ERROR.log"), lines(16, 20));
}

// Two processes of the program log into the same DEBUG file while it rotates again and again:
// every line of both is kept, whole, once, and in its writer's order.
TEST_F(LoggerTest, TwoProcessesKeepEveryLineAcrossRotations)
{
    constexpr int kLines = 3000;
    const QString cap = QStringLiteral("8192");
    QProcess first, second;
    // QTV_LOG_WRITER is a helper program taking the folder, a tag, a line count and a cap. Both
    // writers start before either is waited on, so they write at the same time.
    first.start(QStringLiteral(QTV_LOG_WRITER), {FDir.path(), QStringLiteral("A"), QString::number(kLines), cap});
    second.start(QStringLiteral(QTV_LOG_WRITER), {FDir.path(), QStringLiteral("B"), QString::number(kLines), cap});
    ASSERT_TRUE(first.waitForFinished(120000)) << "the first writer did not end";
    ASSERT_TRUE(second.waitForFinished(120000)) << "the second writer did not end";
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    ASSERT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    // The pieces in their order, then the file being written: the day's lines from first to last.
    const QRegularExpression name(QStringLiteral("^Vorn\\.\\d{4}\\.\\d\\d\\.\\d\\d\\.DEBUG(?:\\.(\\d+))?\\.log$"));
    std::map<std::pair<QString, int>, QString> ordered;  // (day, piece or "live" as the largest)
    for (const QString& f : LogFiles()) {
        const auto m = name.match(f);
        ASSERT_TRUE(m.hasMatch()) << f.toStdString();
        // f.left(15) is "Vorn." plus the 10-character date. The live file gets INT_MAX, so it
        // sorts after that day's numbered pieces.
        ordered[{f.left(15), m.captured(1).isEmpty() ? INT_MAX : m.captured(1).toInt()}] = f;
    }
    // At 8192 bytes per file, 6000 lines must fill many files; at least ten shows that rotation
    // really happened.
    EXPECT_GE(ordered.size(), 10u) << "the files did not rotate";
    const QRegularExpression whole(QStringLiteral("^\\[Thread: \\d+\\] \\[DEBUG\\] \\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] ([AB]) L(\\d+) end\\r$"));
    std::map<QString, std::vector<int>> seen;
    for (const auto& entry : ordered) {
        const QByteArray text = Read(LogDir() + entry.second);
        ASSERT_TRUE(text.endsWith("\r\n")) << entry.second.toStdString();
        EXPECT_LE(text.size(), 8192 + 100) << entry.second.toStdString();  // the cap, plus the line that passed it
        // chopped(1) drops the final '\n', so the split yields no empty last item. Each line keeps
        // its '\r', which the pattern expects.
        for (const QByteArray& l : text.chopped(1).split('\n')) {
            const auto m = whole.match(QString::fromLatin1(l));
            ASSERT_TRUE(m.hasMatch()) << l.toStdString();
            seen[m.captured(1)].push_back(m.captured(2).toInt());
        }
    }
    for (const QString& tag : {QStringLiteral("A"), QStringLiteral("B")}) {
        std::vector<int> expected(kLines);
        for (int i = 0; i < kLines; ++i)
            expected[size_t(i)] = i;
        // Each writer's numbers must be exactly 0 to 2999 in order, so a line lost, doubled or
        // reordered across a rotation fails here.
        EXPECT_EQ(seen[tag], expected) << tag.toStdString();
    }
}

// At start-up the logger removes the program's files dated more than the kept days back, and
// nothing else of the folder: the CFDI tools keep their stamped documents and progress there.
TEST_F(LoggerTest, StartUpRemovesOldFilesOnly)
{
    ASSERT_TRUE(QDir().mkpath(LogDir()));
    const QDate today = QDate::currentDate();
    const auto dated = [](const QDate& d, const char* rest) {
        return QStringLiteral("Vorn.%1.%2").arg(d.toString(QStringLiteral("yyyy.MM.dd")), QLatin1String(rest));
    };
    // Removed: files dated 31 and 400 days back, a piece and a thread-named file among them. Kept:
    // a file exactly 30 days old, names outside the pattern, and a dated name not ending in
    // ".log".
    const QStringList old = {dated(today.addDays(-31), "ERROR.log"), dated(today.addDays(-31), "DEBUG.2.log"),
                             dated(today.addDays(-400), "NORMAL.Import.log")};
    const QStringList kept = {dated(today.addDays(-30), "ERROR.log"), dated(today.addDays(-1), "DEBUG.1.log"),
                              dated(today, "NORMAL.log"), QStringLiteral("notes.log"), QStringLiteral("Vorn.x.log"),
                              QStringLiteral("7A1B2C3D-0000-4000-8000-000000000001.cfdi.xml"),
                              QStringLiteral("7A1B2C3D-0000-4000-8000-000000000001.restamp.progress"),
                              dated(today.addDays(-40), "ERROR.txt")};
    for (const QString& f : old + kept) {
        QFile file(LogDir() + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x\r\n");
    }
    // Building the logger is what removes the old files; no line is logged before the check.
    TLoggerFile log;
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(LogFiles(), expected);
    EXPECT_EQ(TLoggerFile::RetentionDays, 30);

    // And the logger that started keeps its caps.
    log.SetMaxFileSize(1000);
    // With a 1000-byte cap these 100 lines fill more than two ERROR files, each no larger than the
    // cap plus one line. The kept files are left out of the count.
    for (int i = 0; i < 100; ++i)
        log.Log(QStringLiteral("line %1 of a day's log").arg(i), llError);
    int pieces = 0;
    for (const QString& f : LogFiles()) {
        if (!f.contains(QLatin1String(".ERROR")) || kept.contains(f))
            continue;
        ++pieces;
        EXPECT_LE(QFileInfo(LogDir() + f).size(), 1000 + 100) << f.toStdString();
    }
    EXPECT_GT(pieces, 2);
}

TEST_F(LoggerTest, ThreadsWriteWholeLines)
{
    TLoggerFile log;
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    // Long lines make any mixing of two writes likely to show up inside a line.
    const QString body = QString(300, u'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.Log(QStringLiteral("T%1 L%2 %3 end").arg(t).arg(i).arg(body), llError);
        });
    for (auto& th : threads)
        th.join();

    QByteArray all;
    // All files are read in name order, so lines a rotation moved into pieces are counted too.
    for (const QString& f : LogFiles())
        all += Read(LogDir() + f);
    ASSERT_TRUE(all.endsWith("\r\n")) << LogFiles().join(",").toStdString() << " " << all.size();
    const QList<QByteArray> lines = all.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLines);
    const QRegularExpression whole(QStringLiteral("^\\[Thread: \\d+\\] \\[ERROR\\] \\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] T(\\d) L(\\d+) x{300} end\\r$"));
    std::vector<std::vector<int>> seen(kThreads);
    for (const QByteArray& l : lines) {
        const auto m = whole.match(QString::fromLatin1(l));
        ASSERT_TRUE(m.hasMatch()) << l.left(120).toStdString();
        seen[m.captured(1).toInt()].push_back(m.captured(2).toInt());
    }
    // Each thread's lines are all there, in the order it wrote them.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(int(seen[t].size()), kLines);
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(seen[t][i], i);
    }
}

// Captures what is written to standard error while it lives.
class TStdErrCapture {
public:
    // Flushes stderr, keeps a copy of descriptor 2 and points 2 at the file, so anything written
    // to standard error lands there.
    explicit TStdErrCapture(const QString& file) : FFile(file)
    {
        fflush(stderr);
        FSaved = dup(2);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        ::close(fd);
    }
    ~TStdErrCapture() { Restore(); }
    // Puts descriptor 2 back only once, since FSaved of -1 makes later calls skip that step. It
    // then returns what was captured; the destructor after an explicit call only rereads the file.
    QString Restore()
    {
        if (FSaved >= 0) {
            fflush(stderr);
            dup2(FSaved, 2);
            ::close(FSaved);
            FSaved = -1;
        }
        QFile f(FFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

private:
    QString FFile;
    int FSaved = -1;
};

TEST_F(LoggerTest, AFailedWriteNeverReachesTheCaller)
{
    TClockLogger log;
    // The folder removed after start-up is made again.
    ASSERT_TRUE(QDir(LogDir()).removeRecursively());
    // The Log folder is gone, and the write must make it again rather than fail.
    EXPECT_NO_THROW(log.Log(QStringLiteral("after removal"), llError));
    EXPECT_TRUE(Read(LogDir() + "Vorn.2021.03.04.ERROR.log").endsWith("after removal\r\n"));

    // A file that cannot be opened: the line is dropped and reported, nothing is thrown.
    ASSERT_TRUE(QDir().mkpath(LogDir() + "Vorn.2021.03.04.WARNING.log"));
    TStdErrCapture capture(FDir.path() + "/stderr.txt");
    // The report on standard error names the file and keeps the text, but masked as the log would
    // be, so the value after Password= must not appear.
    EXPECT_NO_THROW(log.Log(QStringLiteral("the database error; Password=hunter2"), llWarning));
    const QString reported = capture.Restore();
    EXPECT_TRUE(reported.contains(QStringLiteral("Vorn.2021.03.04.WARNING.log"))) << reported.toStdString();
    EXPECT_TRUE(reported.contains(QStringLiteral("the database error"))) << reported.toStdString();
    EXPECT_FALSE(reported.contains(QStringLiteral("hunter2")));
    // The other levels go on working.
    log.Log(QStringLiteral("still logging"), llError);
    EXPECT_TRUE(Read(LogDir() + "Vorn.2021.03.04.ERROR.log").endsWith("still logging\r\n"));
}

// Log lines carry customers' data and the folder also keeps the CFDI tools' documents: what the
// logger makes is its user's alone under the umask most users have, through rotation and a folder
// made again; what is there already keeps the mode someone gave it.
TEST_F(LoggerTest, TheFolderAndTheFilesItMakesAreTheOwnersAlone)
{
    // 022 leaves files 644 and folders 755. The checks for 700 and 600 show that these modes do
    // not come from the umask.
    TUmaskScope umask(022);
    TClockLogger log;
    EXPECT_EQ(StatMode(LogDir()), "700");
    // At a 10-byte cap the first line already exceeds it, so the second line rotates it into piece
    // 1; both files must be 600.
    log.SetMaxFileSize(10);
    log.Log(QStringLiteral("first, longer than the cap"), llError);
    log.Log(QStringLiteral("second: the first file becomes a piece"), llError);
    EXPECT_EQ(StatMode(LogDir() + "Vorn.2021.03.04.ERROR.log"), "600");
    EXPECT_EQ(StatMode(LogDir() + "Vorn.2021.03.04.ERROR.1.log"), "600");
    EXPECT_TRUE(Read(LogDir() + "Vorn.2021.03.04.ERROR.log").endsWith("second: the first file becomes a piece\r\n"));

    const QString shared = LogDir() + "Vorn.2021.03.04.WARNING.log";
    {
        QFile f(shared);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A file made beforehand is set to 644, and appending must leave that mode as it is.
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    log.Log(QStringLiteral("appended"), llWarning);
    EXPECT_EQ(StatMode(shared), "644");
    EXPECT_TRUE(Read(shared).endsWith("appended\r\n"));

    // Removed after start-up: made again, the user's own.
    ASSERT_TRUE(QDir(LogDir()).removeRecursively());
    log.Log(QStringLiteral("after removal"), llNormal);
    EXPECT_EQ(StatMode(LogDir()), "700");
    EXPECT_EQ(StatMode(LogDir() + "Vorn.2021.03.04.NORMAL.log"), "600");

    // A folder someone opened to a group stays so at the next start.
    ASSERT_TRUE(QFile::setPermissions(LogDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    // A new logger does not tighten an existing folder: the 750 given above stays.
    TClockLogger again;
    EXPECT_EQ(StatMode(LogDir()), "750");
}

TEST_F(LoggerTest, DeleteByLastWriteTime)
{
    // Two files on the logger's day and a DEBUG file three days earlier, plus a foreign file and a
    // file in a subfolder.
    TClockLogger log;
    log.Log(QStringLiteral("a"), llNormal);
    log.Log(QStringLiteral("b"), llError);
    log.Now = log.Now.addDays(-3);
    log.Log(QStringLiteral("c"), llDebug);
    QFile other(LogDir() + "notes.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    ASSERT_TRUE(QDir().mkpath(LogDir() + "sub"));
    QFile nested(LogDir() + "sub/inner.log");
    ASSERT_TRUE(nested.open(QIODevice::WriteOnly));
    nested.close();

    const QDateTime stamp(QDate(2021, 3, 1), QTime(12, 0));
    // LogFiles lists only plain files, so the four top-level files get the same modification time
    // and "sub" is not touched.
    for (const QString& f : LogFiles()) {
        QFile file(LogDir() + f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // One second before the stamp nothing is old enough, and all four files remain.
    log.Delete(QDateTimeToDateTime(stamp.addSecs(-1)));
    EXPECT_EQ(LogFiles().size(), 4);
    log.Delete(QDateTimeToDateTime(stamp));  // "not later than" includes the same instant
    // Only the logger's files go; notes.txt has the same time but stays, as does the file in the
    // subfolder.
    EXPECT_EQ(LogFiles(), QStringList{QStringLiteral("notes.txt")});
    EXPECT_TRUE(QFile::exists(LogDir() + "sub/inner.log"));
}

TEST_F(LoggerTest, SecretsAreMasked)
{
    const struct {
        const char* Text;
        const char* Masked;
    } cases[] = {
        {"Server=db;User ID=sa;Password=s3cr3t;Database=erp", "Server=db;User ID=sa;Password=********;Database=erp"},
        {"DRIVER={FreeTDS};UID=sa;PWD=abc def", "DRIVER={FreeTDS};UID=sa;PWD=******** def"},
        {"<usuario>u</usuario><password>p4ss</password>", "<usuario>u</usuario><password>********</password>"},
        {"<tns:Password>x</tns:Password>", "<tns:Password>********</tns:Password>"},
        {"{\"user\":\"u\",\"password\":\"p\"}", "{\"user\":\"u\",\"password\":\"********\"}"},
        {"Password='it''s'", "Password='********''s'"},
        {"UPDATE Users SET Name='x'", "UPDATE Users SET Name='x'"},
        {"token: abc123", "token: ********"},
        {"Error: Password=abc; retry", "Error: Password=********; retry"},  // behind another key's separator
        {"no secrets here", "no secrets here"},
        // Names that merely contain "pass" or "token" hold no secret.
        {"Passport=G123;Passengers=3;Bypass=1;Compass=N;TokenType=Bearer",
         "Passport=G123;Passengers=3;Bypass=1;Compass=N;TokenType=Bearer"},
        {"UPDATE Trip SET Passport='G1', Compass = 'N'", "UPDATE Trip SET Passport='G1', Compass = 'N'"},
        {"<Passport>G1</Passport><KeyPassword>k</KeyPassword>", "<Passport>G1</Passport><KeyPassword>********</KeyPassword>"},
        {"DbPass=a;key_password=b;AccessToken=c;client_secret=d;private_key=e;Contraseña=f",
         "DbPass=********;key_password=********;AccessToken=********;client_secret=********;private_key=********;"
         "Contraseña=********"},
    };
    // A value is replaced by eight asterisks in key=value, XML element, JSON member and "key:
    // value" forms. A semicolon, a quote or a blank ends it, so "PWD=abc def" keeps " def".
    for (const auto& c : cases)
        EXPECT_EQ(MaskSecrets(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Masked)) << c.Text;

    const struct {
        const char* Name;
        bool Secret;
    } names[] = {
        {"Password", true}, {"PWD", true}, {"UserPwd", true}, {"KeyPassword", true}, {"DBPassword", true},
        {"passphrase", true}, {"Token", true}, {"refresh_token", true}, {"PrivateKey", true}, {"Secret", true},
        {"Passport", false}, {"Passengers", false}, {"Bypass", false}, {"Compass", false}, {"TokenType", false},
        {"Key", false}, {"Secretary", false}, {"PassNumber", false},
    };
    // A name counts as secret when it is or ends in a secret word (KeyPassword, refresh_token,
    // UserPwd), not when it merely contains one (Passport, Bypass, TokenType, Secretary).
    for (const auto& n : names)
        EXPECT_EQ(IsSecretName(QString::fromUtf8(n.Name)), n.Secret) << n.Name;

    TClockLogger log;
    // The logger masks before writing, so the value never reaches the file.
    log.Log(QStringLiteral("connect failed: Server=db;Password=s3cr3t"), llError);
    EXPECT_FALSE(Read(LogDir() + "Vorn.2021.03.04.ERROR.log").contains("s3cr3t"));
}

// Workers log through GlobalLogger while shut-down clears it and frees the logger, again and
// again: no call ever reaches a logger after it was freed, and calls on the empty one do nothing.
TEST_F(LoggerTest, ShutDownNeverFreesTheLoggerUnderACaller)
{
    // Counts any call that enters or leaves Log after the destructor began. The flags are atomic
    // because workers read them while the main thread deletes the logger.
    struct TWatchedLogger : TLoggerFile {
        std::atomic<bool> Alive{true};
        std::atomic<int>* LateCalls = nullptr;
        ~TWatchedLogger() override { Alive = false; }
        void Log(const QString& ALogString, TLogLevel ALogLevel) override
        {
            if (!Alive)
                ++*LateCalls;
            TLoggerFile::Log(ALogString, ALogLevel);
            if (!Alive)
                ++*LateCalls;
        }
    };
    std::atomic<int> lateCalls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            // Every worker call reads GlobalLogger again while the main thread sets and clears it.
            // A call on the empty pointer does nothing, as the last checks show.
            while (!stop)
                GlobalLogger->Log(QStringLiteral("from a worker"), llDebug);
        });
    for (int round = 0; round < 200; ++round) {
        auto* logger = new TWatchedLogger();
        logger->LateCalls = &lateCalls;
        GlobalLogger = logger;
        // Yielding gives the workers a chance to pick up this logger before it is cleared.
        std::this_thread::yield();
        // As the program's shut-down does: clear, then free.
        TLoggerFile* last = GlobalLogger;
        GlobalLogger = nullptr;
        // If a worker were still inside Log here, the destructor's flag would make it count a late
        // call.
        delete last;
    }
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(GlobalLogger, nullptr);
    const QStringList files = LogFiles();
    EXPECT_FALSE(files.isEmpty()) << "the workers never logged";
    // With no logger set a call does nothing, and nothing fails.
    const int before = int(Read(LogDir() + files.last()).size());
    GlobalLogger->Log(QStringLiteral("nobody listens"), llDebug);
    GlobalLogger->LogError(QStringLiteral("nobody listens"));
    EXPECT_EQ(int(Read(LogDir() + files.last()).size()), before);
}

TEST_F(LoggerTest, TrackingOnlyWhenSwitchedOn)
{
    // LogTracking writes only while TrackingLogEnabled is set and a GlobalLogger exists, so of the
    // three calls only "on" reaches the file.
    TClockLogger log;
    GlobalLogger = &log;
    LogTracking(QStringLiteral("off"));
    EXPECT_TRUE(LogFiles().isEmpty());
    TrackingLogEnabled = true;
    LogTracking(QStringLiteral("on"));
    TrackingLogEnabled = false;
    GlobalLogger = nullptr;
    LogTracking(QStringLiteral("no logger"));
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.03.04.TRACKING.log"), AnsiEncode(ExpectedPrefix("TRACKING", "05:06:07.089") + "on\r\n"));
}

// --- Parameter lists and data sets --------------------------------------------------------------

TEST_F(LoggerTest, ParameterListText)
{
    TParams params;
    // One "[name]: value" per parameter, joined by CRLF with none after the last.
    params.AddParam(QStringLiteral("ID"), ftInteger).SetAsInteger(5);
    params.AddParam(QStringLiteral("Photo"), ftBlob).SetAsBytes(QByteArray("\x0A\xFF", 2));
    EXPECT_EQ(ParamsLogText(params), QStringLiteral("[ID]: 5\r\n[Photo]: 0AFF"));

    params.AddParam(QStringLiteral("Notes"), ftMemo).SetAsMemo(QStringLiteral("AB"));
    params.AddParam(QStringLiteral("Name"), ftWideString).SetAsString(QStringLiteral("O'Brien"));
    params.AddParam(QStringLiteral("Empty"), ftBlob);
    params.AddParam(QStringLiteral("Password"), ftWideString).SetAsString(QStringLiteral("s3cr3t"));
    // Blobs and memos are written as upper-case hex ("AB" becomes 4142). Strings are written as
    // given, an empty blob as nothing, and a secret-named value as asterisks.
    EXPECT_EQ(ParamsLogText(params),
              QStringLiteral("[ID]: 5\r\n[Photo]: 0AFF\r\n[Notes]: 4142\r\n[Name]: O'Brien\r\n[Empty]: \r\n[Password]: ********"));

    TClockLogger log;
    // The list's text becomes one entry. An empty list or a null pointer writes nothing, so no
    // ERROR file appears.
    log.Log(&params, llDebug);
    EXPECT_TRUE(Read(LogDir() + "Vorn.2021.03.04.DEBUG.log").endsWith("] [ID]: 5\r\n[Photo]: 0AFF\r\n[Notes]: 4142\r\n[Name]: O'Brien\r\n[Empty]: \r\n[Password]: ********\r\n"));
    TParams none;
    log.Log(&none, llError);
    log.Log(static_cast<const TParams*>(nullptr), llError);
    EXPECT_FALSE(QFile::exists(LogDir() + "Vorn.2021.03.04.ERROR.log"));
}

TEST_F(LoggerTest, DataSetText)
{
    TClientDataSet empty;
    empty.CreateField(QStringLiteral("A"), ftInteger);
    empty.CreateField(QStringLiteral("B"), ftString, 10);
    empty.CreateDataSet();
    // An empty data set writes "Empty DataSet" and then every field as null.
    EXPECT_EQ(DataSetLogText(empty), QStringLiteral("Empty DataSet\r\n{A=(NULL)}\r\n{B=(NULL)}\r\n"));

    TClientDataSet ds;
    ds.CreateField(QStringLiteral("Name"), ftString, 20);
    ds.CreateField(QStringLiteral("Day"), ftDate);
    ds.CreateField(QStringLiteral("At"), ftTime);
    ds.CreateField(QStringLiteral("Stamp"), ftDateTime);
    ds.CreateField(QStringLiteral("Raw"), ftBlob);
    ds.CreateField(QStringLiteral("Notes"), ftMemo);
    ds.CreateField(QStringLiteral("Qty"), ftInteger);
    ds.CreateField(QStringLiteral("Gone"), ftString, 5);
    ds.CreateField(QStringLiteral("Pwd"), ftString, 20);
    ds.CreateDataSet();
    const TDateTime when = EncodeDateTime(2021, 3, 4, 5, 6, 7, 89);
    ds.AppendRecord({Variant(QStringLiteral("O'Brien")), Variant(when), Variant(when), Variant(when),
                     Variant(QByteArray("\x01\xAB", 2)), Variant(QStringLiteral("it's")), Variant(42), Variant::Null(),
                     Variant(QStringLiteral("s3cr3t"))});
    // Strings, memos and integers are written in double quotes with single quotes doubled. Dates
    // and times are ISO with milliseconds, blobs hex, nulls "(NULL)", and a secret-named field
    // asterisks.
    EXPECT_EQ(DataSetLogText(ds), QStringLiteral("{Name=\"O''Brien\"}\r\n{Day=2021-03-04}\r\n{At=05:06:07.089}\r\n"
                                                 "{Stamp=2021-03-04T05:06:07.089}\r\n{Raw=01AB}\r\n{Notes=\"it''s\"}\r\n"
                                                 "{Qty=\"42\"}\r\n{Gone=(NULL)}\r\n{Pwd=********}\r\n"));

    // A timestamp with offset is ISO 8601 with milliseconds and the local zone's offset.
    TClientDataSet zoned;
    zoned.CreateField(QStringLiteral("When"), ftTimeStampOffset);
    zoned.CreateDataSet();
    zoned.AppendRecord({Variant(EncodeDateTime(2021, 3, 4, 5, 6, 7, 0))});
    const QString zonedText = DataSetLogText(zoned);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{When=2021-03-04T05:06:07\\.000(Z|[+-]\\d\\d:\\d\\d)\\}\r\n$"))
                    .match(zonedText).hasMatch()) << zonedText.toStdString();

    // The logged line is followed by an empty line; a data set without fields logs nothing.
    TClockLogger log;
    // The text already ends in CRLF and the logger adds another, which gives the empty line.
    log.Log(&empty, llError);
    EXPECT_EQ(Read(LogDir() + "Vorn.2021.03.04.ERROR.log"),
              AnsiEncode(ExpectedPrefix("ERROR", "05:06:07.089") + "Empty DataSet\r\n{A=(NULL)}\r\n{B=(NULL)}\r\n\r\n"));
    TClientDataSet noFields;
    // A data set without fields has no text, so no WARNING file is made.
    log.Log(&noFields, llWarning);
    EXPECT_FALSE(QFile::exists(LogDir() + "Vorn.2021.03.04.WARNING.log"));
}

} // namespace
