// Builds that cannot finish, as a user meets them: a build killed half way (kill -9 of the
// process that runs it) leaves files the next build of the same copy takes away; a disk that
// fills up stops the build with an error that names the file and the table, keeps the former copy,
// and the build goes through once there is room again.
#include "Tools.h"

#include "connections/localcopy/LocalCopy.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <sys/mount.h>

namespace {

const QString kDatabase = QStringLiteral("qtv_localcopy_failed");

class FailedBuilds : public TFreshSourceTest {
protected:
    void SetUp() override
    {
        OpenFresh(QStringLiteral("Failed"), kDatabase);
        if (!Opened())
            return;
        // 3,000 rows of some 700 bytes each: 2 MB.
        Cnn->GetInternalDataBaseConnection()->ExecuteScript(QStringLiteral(R"(
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', '');
CREATE TABLE Item (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Name VARCHAR(1000));
INSERT INTO Item SELECT seq, CONCAT('i-', seq), REPEAT(CONCAT('ñ', seq), 100) FROM seq_1_to_3000;
)"));
    }

    QString Folder() const { return Dir.filePath(QStringLiteral("databases")); }
    QStringList Files() const { return QDir(Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    void Build(int driver, const QString& folder)
    {
        TLocalDBBuilder builder(Definition, 1, driver);
        builder.SetFolder(folder);
        builder.Execute();
    }
};

} // namespace

TEST_F(FailedBuilds, AKilledBuildsFilesGoWithTheNextBuild)
{
    for (const int driver : {ldSQLite, ldMySQL}) {
        SCOPED_TRACE(driver);
        QDir(Folder()).removeRecursively();
        QProcess child;
        child.setProgram(QStringLiteral(QTV_LOCALCOPY_CHILD));
        child.setArguments({kDatabase, Folder(), QString::number(driver), Definition->Name()});
        child.start();
        ASSERT_TRUE(child.waitForStarted(30000));
        // Half way through the rows: then it is killed.
        QByteArray out;
        const QDeadlineTimer deadline(120000);
        while (!out.contains("half way\n") && child.state() == QProcess::Running && !deadline.hasExpired()) {
            child.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("half way\n")) << out.toStdString() << child.readAllStandardError().toStdString();
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

        // What it left: files being built (and its lock), no copy.
        static const QRegularExpression part(QStringLiteral("^qtv\\.db\\.Failed\\.1\\.(db3|sql)\\.[0-9a-f]{8}(\\.rows)?\\.part$"));
        const QStringList left = Files();
        EXPECT_FALSE(left.filter(part).isEmpty()) << left.join(u' ').toStdString();

        // The next build of that copy goes through and leaves the copy and its archive alone.
        Build(driver, Folder());
        const QString output = driver == ldSQLite ? QStringLiteral("qtv.db.Failed.1.db3") : QStringLiteral("qtv.db.Failed.1.sql");
        EXPECT_EQ(Files(), (QStringList{output, QStringLiteral("qtv.db.Failed.1.zip")}));
    }
}

TEST_F(FailedBuilds, ABuildKilledWhileItWritesTheArchiveLeavesNothingTheNextBuildKeeps)
{
    // Some 60 MB that do not compress: the archive takes a while to write.
    Cnn->Execute(QStringLiteral("INSERT INTO Item SELECT seq, CONCAT('i-', seq), HEX(RANDOM_BYTES(400)) FROM seq_3001_to_80000"));
    QDir(Folder()).removeRecursively();
    QProcess child;
    child.setProgram(QStringLiteral(QTV_LOCALCOPY_CHILD));
    child.setArguments({kDatabase, Folder(), QString::number(ldMySQL), Definition->Name()});
    child.setStandardInputFile(QProcess::nullDevice());
    child.start();
    ASSERT_TRUE(child.waitForStarted(30000));
    // The archive library writes to a file of its own beside the archive being built, then puts
    // it in place: the build is killed while that file is there.
    static const QRegularExpression writing(QStringLiteral("^qtv\\.db\\.Failed\\.1\\.zip\\.[0-9a-f]{8}\\.part\\..+$"));
    const QDeadlineTimer deadline(240000);
    bool seen = false;
    while (!seen && child.state() == QProcess::Running && !deadline.hasExpired()) {
        seen = !Files().filter(writing).isEmpty();
        if (!seen)
            child.waitForFinished(1);
    }
    ASSERT_TRUE(seen) << "the build ended before its archive was seen being written: "
                      << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(Files().filter(writing).isEmpty()) << Files().join(u' ').toStdString();

    // The next build of that copy takes away everything the killed one left.
    Build(ldMySQL, Folder());
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("qtv.db.Failed.1.sql"), QStringLiteral("qtv.db.Failed.1.zip")}));
}

TEST_F(FailedBuilds, AFullDiskNamesTheFileAndTheTableAndTheNextBuildGoesThrough)
{
    const QString mount = Dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mount));
    // 1 MiB: room for a first copy of a few rows, not for 3,000.
    if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct TUnmount {
        QString Path;
        ~TUnmount() { ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH); }
    } unmount{mount};
    const QString folder = QDir(mount).filePath(QStringLiteral("databases"));

    struct TCase {
        int Driver;
        const char* File;
        const char* Cause;
    } cases[] = {
        {ldSQLite, "qtv.db.Failed.1.db3", "database or disk is full"},
        {ldMySQL, "qtv.db.Failed.1.sql", "No space left on device"},
        {ldMSSQL, "qtv.db.Failed.1.sql", "No space left on device"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        QDir(folder).removeRecursively();
        // A former copy of a few rows.
        Cnn->Execute(QStringLiteral("DELETE FROM Item WHERE ID > 10"));
        Build(c.Driver, folder);
        const QString file = QDir(folder).filePath(QString::fromLatin1(c.File));
        const QByteArray former = ReadAll(file);
        ASSERT_FALSE(former.isEmpty());
        Cnn->Execute(QStringLiteral("INSERT INTO Item SELECT seq, CONCAT('i-', seq), REPEAT(CONCAT('ñ', seq), 100) "
                                    "FROM seq_11_to_3000"));
        try {
            Build(c.Driver, folder);
            ADD_FAILURE() << "the build went on on a full disk";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Table \"Item\", file \"%1\": ").arg(file))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.Cause))) << e.Message().toStdString();
        }
        EXPECT_EQ(ReadAll(file), former);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2) << QDir(folder).entryList(QDir::Files).join(u' ').toStdString();

        // With room again the build goes through.
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", MS_REMOUNT, "size=64m"), 0);
        Build(c.Driver, folder);
        EXPECT_GT(ReadAll(file).size(), former.size());
        QDir(folder).removeRecursively();
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
    }
}
