// The files the CFDI tools keep in "Log": written whole or not at all (a full file system of a few
// kilobytes, a folder where a file must go), the progress file's reader, and the lock that keeps
// two runs off one document.
#include "CFDiToolsTestSupport.h"

#include "platform/core/ProgramDir.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

QString RaisedBy(const std::function<void()>& AWork)
{
    try {
        AWork();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// A document bigger than what the disk has left: 7,002 bytes, 4,096 free.
const QString Big = QStringLiteral("<cfdi>") + QString(6989, QLatin1Char('a')) + QStringLiteral("</cfdi>");

// Each writer on a full disk raises naming its file, and leaves what was there before as it was:
// no part of the new text, no empty file, no temporary file.
TEST(CFDiFilesTest, AFullDiskRaisesNamingTheFileAndKeepsTheEarlierOne)
{
    ASSERT_EQ(Big.toUtf8().size(), 7002);
    TFullLogFolder full;
    if (!full.Mounted())
        GTEST_SKIP() << full.Error().toStdString();
    const QString xml = CFDiLogFileName(QStringLiteral("row-1"), QStringLiteral(".cfdi.xml"));
    const QString text = CFDiLogFileName(QStringLiteral("row-1"), QStringLiteral(".response.txt"));
    WriteBytes(xml, "old");
    WriteBytes(text, "old\r\n");
    TCFDiProgress progress(QStringLiteral("payment"), QStringLiteral("row-1"));
    progress.Set(QStringLiteral("Folio"), QStringLiteral("17"));
    const QByteArray progressBytes = ReadBytes(progress.FileName());
    full.Fill(4096);

    const struct {
        const char* Name;
        std::function<void()> Write;
        QString File;
        QByteArray Before; // the file's bytes afterwards: what it held before
    } cases[] = {
        {"a kept copy of a document", [&] { WriteCFDiXmlFile(xml, Big); }, xml, "old"},
        {"a request or response copy", [&] { WriteCFDiTextFile(text, Big); }, text, "old\r\n"},
        {"the progress", [&] { progress.Set(QStringLiteral("Acknowledgement"), Big); }, progress.FileName(), progressBytes},
        {"a stamped document kept under its stamp", [&] { KeepCFDiStampedXml(QStringLiteral("STAMP-1"), Big); },
         CFDiStampedFileName(QStringLiteral("STAMP-1")), "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString error = RaisedBy(c.Write);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot write \"%1\": ").arg(c.File))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("space"), Qt::CaseInsensitive)) << error.toStdString();
        EXPECT_EQ(ReadBytes(c.File), c.Before);
    }
    // What the progress says is what its file says.
    EXPECT_FALSE(progress.Has(QStringLiteral("Acknowledgement")));
    EXPECT_EQ(TCFDiProgress(QStringLiteral("payment"), QStringLiteral("row-1")).Values(), progress.Values());
    EXPECT_EQ(full.Files(), (QStringList{QStringLiteral("row-1.cfdi.xml"), QFileInfo(progress.FileName()).fileName(),
                                         QStringLiteral("row-1.response.txt")}));

    // The run's check before anything irreversible says the same of the folder.
    const QString check = RaisedBy([&] { CheckCFDiLogFolder(progress); });
    EXPECT_TRUE(check.startsWith(QStringLiteral("The folder \"%1\" cannot be written (").arg(CFDiLogFolder()))) << check.toStdString();
    EXPECT_EQ(full.Files().size(), 3);
}

// A folder where a file must go: the write raises naming the file, the progress reads as damaged,
// and the check before anything irreversible refuses.
TEST(CFDiFilesTest, AFolderWhereAFileMustGo)
{
    QDir(CFDiLogFolder()).removeRecursively();
    const QString copy = CFDiLogFileName(QStringLiteral("row-2"), QStringLiteral(".cfdi.xml"));
    QDir().mkpath(copy);
    EXPECT_TRUE(RaisedBy([&] { WriteCFDiXmlFile(copy, QStringLiteral("<a/>")); }).startsWith(QStringLiteral("Cannot write \"%1\": ").arg(copy)));

    const QString progressFile = CFDiLogFileName(QStringLiteral("row-2"), QStringLiteral(".restamp.progress"));
    QDir().mkpath(progressFile);
    const QString read = RaisedBy([] { TCFDiProgress(QStringLiteral("restamp"), QStringLiteral("row-2")); });
    EXPECT_TRUE(read.startsWith(QStringLiteral("The progress file \"%1\" cannot be read (it is no file)").arg(progressFile))) << read.toStdString();
    QDir(progressFile).removeRecursively();
    TCFDiProgress progress(QStringLiteral("restamp"), QStringLiteral("row-2"));
    QDir().mkpath(progressFile);
    const QString check = RaisedBy([&] { CheckCFDiLogFolder(progress); });
    EXPECT_TRUE(check.contains(QStringLiteral("\"%1\" is no file").arg(progressFile))) << check.toStdString();
    EXPECT_TRUE(RaisedBy([&] { progress.Set(QStringLiteral("Folio"), QStringLiteral("1")); }).startsWith(QStringLiteral("Cannot write")));
    QDir(CFDiLogFolder()).removeRecursively();
}

// Files the tools make carry the customers' documents: readable by their owner alone, whatever the
// umask; a file they rewrite keeps the mode it had.
TEST(CFDiFilesTest, NewFilesAreTheOwnersAloneAndRewrittenOnesKeepTheirMode)
{
    QDir(CFDiLogFolder()).removeRecursively();
    const mode_t umaskBefore = ::umask(022);
    const QString kept = KeepCFDiStampedXml(QStringLiteral("STAMP-2"), QStringLiteral("<a/>"));
    const QString copy = CFDiLogFileName(QStringLiteral("row-3"), QStringLiteral(".cfdi.xml"));
    WriteCFDiXmlFile(copy, QStringLiteral("<a/>"));
    WriteCFDiTextFile(CFDiLogFileName(QStringLiteral("row-3"), QStringLiteral(".request.txt")), QStringLiteral("POST"));
    TCFDiProgress progress(QStringLiteral("payment"), QStringLiteral("row-3"));
    progress.Set(QStringLiteral("Folio"), QStringLiteral("1"));
    const QString existing = CFDiLogFileName(QStringLiteral("row-3"), QStringLiteral(".response.txt"));
    WriteBytes(existing, "old");
    QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    WriteCFDiTextFile(existing, QStringLiteral("new"));
    ::umask(umaskBefore);

    const auto mode = [](const QString& AFile) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(AFile).constData(), &st), 0) << AFile.toStdString();
        return st.st_mode & 07777;
    };
    for (const QString& file : {kept, copy, CFDiLogFileName(QStringLiteral("row-3"), QStringLiteral(".request.txt")), progress.FileName()})
        EXPECT_EQ(mode(file), 0600u) << file.toStdString();
    EXPECT_EQ(mode(existing), 0640u);
    EXPECT_EQ(ReadBytes(existing), "new\r\n");
    // The folder they made for them is the user's own too, as the log makes it.
    EXPECT_EQ(mode(CFDiLogFolder()), 0700u);
    QDir(CFDiLogFolder()).removeRecursively();
}

// The progress file's reader: a JSON object of texts, and nothing else.
TEST(CFDiFilesTest, TheProgressReaderTakesAnObjectOfTextsOnly)
{
    const struct {
        const char* Name;
        QByteArray Bytes;
        QString Error; // the refusal starts so; empty: read
    } cases[] = {
        {"empty", "", QStringLiteral("it is empty")},
        {"blanks", " \r\n", QStringLiteral("it is empty")},
        {"cut short", "{\n    \"Folio\": \"17\",\n    \"Ser", QStringLiteral("unterminated")},
        {"an array", "[\"Folio\", \"17\"]", QStringLiteral("it holds no JSON object")},
        {"a number", "{\"Folio\": 17}", QStringLiteral("its member \"Folio\" is no text")},
        {"an object inside", "{\"Stamp\": {\"UUID\": \"A\"}}", QStringLiteral("its member \"Stamp\" is no text")},
        {"too large", "{\"A\": \"" + QByteArray(CFDiProgressMaxBytes, 'a') + "\"}",
         QStringLiteral("it holds %1 bytes").arg(CFDiProgressMaxBytes + 9)},
        {"texts", "{\"Folio\": \"17\", \"Serial\": \"A\", \"Acknowledgement\": \"<Acuse/>\"}", QString()},
        // The members the tools read as numbers hold numbers.
        {"folio 0", "{\"Folio\": \"0\"}", QStringLiteral("its member \"Folio\" is no folio number")},
        {"a folio with a sign", "{\"Folio\": \"+17\"}", QStringLiteral("its member \"Folio\" is no folio number")},
        {"a folio past the key's range", "{\"Folio\": \"2147483648\"}", QStringLiteral("its member \"Folio\" is no folio number")},
        {"a folio with a blank", "{\"Folio\": \"17 \"}", QStringLiteral("its member \"Folio\" is no folio number")},
        {"a register that is no number", "{\"Folio\": \"17\", \"RegisterID\": \"uno\"}", QStringLiteral("its member \"RegisterID\" is no whole number")},
        {"a total that is no number", "{\"Folio\": \"17\", \"Total\": \"550,00\"}", QStringLiteral("its member \"Total\" is no number")},
        {"numbers as written", "{\"Folio\": \"17\", \"PACID\": \"1\", \"RegisterID\": \"2147483647\", \"Total\": \"550.5\", "
                               "\"DocumentDate\": \"45394.416666666664\"}",
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QMap<QString, QString> values;
        const QString error = RaisedBy([&] { values = ParseCFDiProgress(c.Bytes); });
        EXPECT_TRUE(c.Error.isEmpty() ? error.isEmpty() : error.startsWith(c.Error, Qt::CaseInsensitive)) << error.toStdString();
        if (c.Error.isEmpty()) {
            EXPECT_EQ(values.value(QStringLiteral("Folio")), QStringLiteral("17"));
            EXPECT_EQ(ParseCFDiProgress(CFDiProgressBytes(values)), values);
        }
    }
    // Nor is a progress the reader would refuse ever written.
    EXPECT_TRUE(RaisedBy([] { CFDiProgressBytes({{QStringLiteral("Folio"), QStringLiteral("0")}}); }).contains(QStringLiteral("is no folio number")));
}

// A damaged progress file stops its document: the message names the file and the stamped
// documents kept in "Log" that it still names.
TEST(CFDiFilesTest, ADamagedProgressNamesItselfAndTheKeptStamps)
{
    QDir(CFDiLogFolder()).removeRecursively();
    const QString stamp = QStringLiteral("0A1B2C3D-1111-4222-8333-944455566677");
    const QString kept = KeepCFDiStampedXml(stamp, QStringLiteral("<a/>"));
    const QString file = CFDiLogFileName(QStringLiteral("row-4"), QStringLiteral(".payment.progress"));
    const QByteArray whole = CFDiProgressBytes({{QStringLiteral("Stamp"), stamp}, {QStringLiteral("StampFile"), kept}});
    WriteBytes(file, whole.left(whole.size() - 5));
    const QString error = RaisedBy([] { TCFDiProgress(QStringLiteral("payment"), QStringLiteral("row-4")); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("The progress file \"%1\" cannot be read (").arg(file))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("The stamped CFDi files it names: \"%1\".").arg(kept))) << error.toStdString();
    // Nothing named: the message says where the stamped documents are kept.
    WriteBytes(file, "");
    const QString empty = RaisedBy([] { TCFDiProgress(QStringLiteral("payment"), QStringLiteral("row-4")); });
    EXPECT_TRUE(empty.contains(QStringLiteral("It names no stamped CFDi kept in \"%1\"").arg(CFDiLogFolder()))) << empty.toStdString();
    QDir(CFDiLogFolder()).removeRecursively();
}

// The lock on a document: a second holder in this process is refused until the first gives it
// back; the lock's file goes with the lock.
TEST(CFDiFilesTest, TheLockOnADocumentHasOneHolder)
{
    QString name;
    {
        TCFDiFileLock first(QStringLiteral("row-5"));
        ASSERT_TRUE(first.Acquired());
        name = first.FileName();
        EXPECT_TRUE(QFileInfo::exists(name));
        TCFDiFileLock second(QStringLiteral("row-5"));
        EXPECT_FALSE(second.Acquired());
        TCFDiFileLock other(QStringLiteral("row-6"));
        EXPECT_TRUE(other.Acquired());
    }
    EXPECT_FALSE(QFileInfo::exists(name));
    TCFDiFileLock again(QStringLiteral("row-5"));
    EXPECT_TRUE(again.Acquired());
}

} // namespace
