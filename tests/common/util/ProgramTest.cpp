/*
 * Checks the program-information helpers against the running test binary: its path, name, folder
 * and version, the version note that outside tools can read, and empty results for files without a
 * version. It also covers the computer name, resident memory, UUID shape and the console line a
 * service prints on start. Several tests rely on Linux specifics such as readelf, /bin/sh and ELF
 * headers.
 */
#include "common/util/Util.h"
#include "platform/core/Exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstring>
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The running executable is both the module the helpers describe and a real program file to read a
// version from.
QString TestProgram()
{
    return QCoreApplication::applicationFilePath();
}

TEST(Program, FolderNameAndVersion)
{
    EXPECT_EQ(TUtil::GetModuleFileName(), QFileInfo(TestProgram()).canonicalFilePath());
    EXPECT_EQ(TUtil::GetModuleName(), QStringLiteral("test_util"));
    // When QTV_PROGRAM_DIR is set the folder is not compared with the executable's path; only the
    // trailing slash is checked.
    if (qEnvironmentVariableIsEmpty("QTV_PROGRAM_DIR")) {
        EXPECT_EQ(TUtil::GetCurrentDir(), QFileInfo(TestProgram()).canonicalPath() + QLatin1Char('/'));
    }
    EXPECT_TRUE(TUtil::GetCurrentDir().endsWith(QLatin1Char('/')));

    // QTV_EXPECTED_VERSION is a compile-time definition of this test; the version of the own
    // module and the version read from its file must both equal it.
    EXPECT_EQ(TUtil::GetVersion(), QStringLiteral(QTV_EXPECTED_VERSION));
    EXPECT_EQ(TUtil::GetVersionFromFile(TestProgram()), QStringLiteral(QTV_EXPECTED_VERSION));
    EXPECT_EQ(TUtil::GetMyInfo(), QStringLiteral("test_util " QTV_EXPECTED_VERSION));
}

TEST(Program, VersionNoteIsAnElfNoteOthersCanRead)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("--notes"), TestProgram()});
    // readelf is a part that scripts/test installs (binutils in scripts/deps): without it the
    // test fails.
    ASSERT_TRUE(readelf.waitForStarted(30000)) << "readelf did not start (Debian's package 'binutils')";
    ASSERT_TRUE(readelf.waitForFinished(60000) && readelf.exitStatus() == QProcess::NormalExit && readelf.exitCode() == 0)
        << "readelf failed: " << readelf.readAllStandardError().toStdString();
    const QString out = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral(".note.qtv.version"))) << out.toStdString();
    // The note owner is QTV with a 0x10-byte descriptor, as readelf prints it.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("QTV\\s+0x00000010")))) << out.toStdString();
}

TEST(Program, FilesWithoutAVersionGiveEmptyText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath(QStringLiteral("plain.txt"));
    const QString truncated = dir.filePath(QStringLiteral("truncated"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a program\n");
        // The start of a real program file cut short: headers point past the end.
        QFile program(TestProgram());
        ASSERT_TRUE(program.open(QIODevice::ReadOnly));
        QFile t(truncated);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        // 200 bytes keep the start of the ELF header but cut off what it points to, so
        // GetVersionFromFile must give empty text instead of reading past the data.
        t.write(program.read(200));
    }
    // /bin/sh is a real program without the note; every case here, a missing file and an empty
    // name included, gives empty text rather than an error.
    EXPECT_EQ(TUtil::GetVersionFromFile(QStringLiteral("/bin/sh")), QString());
    EXPECT_EQ(TUtil::GetVersionFromFile(text), QString());
    EXPECT_EQ(TUtil::GetVersionFromFile(truncated), QString());
    EXPECT_EQ(TUtil::GetVersionFromFile(dir.filePath(QStringLiteral("missing"))), QString());
    EXPECT_EQ(TUtil::GetVersionFromFile(QString()), QString());
}

TEST(Program, MajorFromVersion)
{
    struct TCase {
        const char* version;
        int major;
    };
    // Only leading digits count: "12abc" gives 12, while "v1.2" and ".5" start with a non-digit
    // and give 0.
    const TCase cases[] = {{"10.2.1", 10}, {"1.0.0.0", 1}, {"7", 7}, {"", 0}, {"v1.2", 0}, {".5", 0}, {"12abc", 12}};
    for (const TCase& c : cases)
        EXPECT_EQ(TUtil::GetMayorFromVersion(QString::fromUtf8(c.version)), c.major) << c.version;
}

TEST(Program, ComputerNameAndMemory)
{
    const QString name = TUtil::GetComputerName();
    EXPECT_FALSE(name.isEmpty());
    // The name is cut to 15 characters and must equal the first 15 of the host name.
    EXPECT_LE(name.size(), 15);
    EXPECT_EQ(name, QSysInfo::machineHostName().left(15));

    const qint64 before = TUtil::GetMemoryUsed();
    EXPECT_GT(before, 1024 * 1024);
    // 64 MB touched must show in the resident size.
    std::vector<char> block(64 * 1024 * 1024);
    // Writing every byte makes the pages resident; only touched memory shows in the resident size.
    std::memset(block.data(), 1, block.size());
    const qint64 after = TUtil::GetMemoryUsed();
    // The threshold is 32 MB, half of the 64 MB block that was touched.
    EXPECT_GT(after - before, 32 * 1024 * 1024);
    // Reading the block after the second measurement keeps it in use until then.
    EXPECT_EQ(block[block.size() - 1], 1);
}

TEST(Program, NewUuidIsAnUpperCaseVersion4Guid)
{
    // Version 4 puts "4" first in the third group and 8, 9, A or B first in the fourth; only
    // upper-case hex matches.
    static const QRegularExpression Shape(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    const QString a = TUtil::NewUUID();
    const QString b = TUtil::NewUUID();
    EXPECT_EQ(a.size(), 36);
    EXPECT_TRUE(Shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(Shape.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

TEST(Program, ServiceInfoLine)
{
    // A port of 0 leaves out the " on port" part, each service line is followed by a blank line,
    // and ConsoleLog adds nothing to stdout.
    testing::internal::CaptureStdout();
    TUtil::ShowServiceInfo(QStringLiteral("TRemoteServer"), 8080);
    TUtil::ShowServiceInfo(QStringLiteral("TOther"), 0);
    TUtil::ConsoleLog(QStringLiteral("nothing"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Starting TRemoteServer v" QTV_EXPECTED_VERSION " on port 8080\n\nStarting TOther v" QTV_EXPECTED_VERSION
                   "\n\n");
}

}  // namespace
