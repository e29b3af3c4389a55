#include "platform/ini/IniFile.h"
#include "platform/core/Guard.h"
#include "support/FileModes.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("settings.ini");
    }
};

// A file as Notepad on Windows leaves it: CR LF, Windows-1252, comments, odd spacing and case.
const QByteArray kWindowsFile =
    "; settings of the store\r\n"
    "[Local Settings]\r\n"
    "Database = Main \r\n"
    "Title=\"  quoted value  \"\r\n"
    "Half=\"only one\r\n"
    "this line has no equals sign\r\n"
    "; Ignored=1\r\n"
    "Contrase\xF1" "a=se\xF1or\r\n"
    "Empty=\r\n"
    "database=second\r\n"
    "\r\n"
    "[local settings]\r\n"
    "Extra=from the repeated section\r\n"
    "\r\n"
    "[Other]\r\n"
    "A=1\r\n";

TEST_F(IniFileTest, ReadsTheWayWindowsProfileFunctionsDo)
{
    WriteBytes(path, kWindowsFile);
    TIniFile ini(path);
    struct Case { const char* section; const char* ident; QString expected; };
    const Case cases[] = {
        {"Local Settings", "Database", "Main"},          // trimmed
        {"LOCAL SETTINGS", "DATABASE", "Main"},          // case-insensitive, first key wins
        {"Local Settings", "Title", "  quoted value  "}, // one pair of quotes removed, inside kept
        {"Local Settings", "Half", "\"only one"},        // a lone quote stays
        {"Local Settings", "Contraseña", "señor"},      // Windows-1252
        {"Local Settings", "Empty", ""},                 // present but empty: not the default
        {"Local Settings", "Ignored", "<def>"},          // commented out
        {"Local Settings", "this line has no equals sign", "<def>"},
        {"Local Settings", "Extra", "<def>"},            // only the first of two equal sections counts
        {"other", "a", "1"},
        {"Missing", "A", "<def>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.ident), "<def>"), c.expected)
            << c.section << "/" << c.ident;

    EXPECT_EQ(ini.ReadSections(), QStringList({"Local Settings", "Other"}));
    EXPECT_EQ(ini.ReadSection("local settings"),
              QStringList({"Database", "Title", "Half", "Contraseña", "Empty", "database"}));
    EXPECT_EQ(ini.ReadSectionValues("Local Settings"),
              QStringList({"Database=Main", "Title=  quoted value  ", "Half=\"only one", "Contraseña=señor",
                           "Empty=", "database=Main"}));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_FALSE(ini.SectionExists("Nowhere"));
    EXPECT_TRUE(ini.ValueExists("Local Settings", "empty"));
    EXPECT_FALSE(ini.ValueExists("Local Settings", "Ignored"));
}

TEST_F(IniFileTest, OnePairOfQuotesOfEitherKindIsRemoved)
{
    struct Case { const char* line; const char* expected; };
    const Case cases[] = {
        {"'C:\\data\\local.db3'", "C:\\data\\local.db3"},
        {"\"C:\\data\\local.db3\"", "C:\\data\\local.db3"},
        {" ' padded '  ", " padded "},
        {"''", ""},
        {"\"'inner'\"", "'inner'"},   // only the outer pair
        {"'mixed\"", "'mixed\""},     // quotes that do not match stay
        {"'", "'"},
        {"it's", "it's"},
    };
    for (const Case& c : cases) {
        WriteBytes(path, QByteArray("[Local Settings]\r\nDatabase=") + c.line + "\r\n");
        EXPECT_EQ(TIniFile(path).ReadString("Local Settings", "Database", "<def>"), QString::fromUtf8(c.expected)) << c.line;
    }
}

TEST_F(IniFileTest, WriteReplacesOnlyItsLine)
{
    WriteBytes(path, kWindowsFile);
    TIniFile ini(path);
    ini.WriteString("LOCAL settings", "database", "Niño");
    QByteArray expected = kWindowsFile;
    expected.replace("Database = Main \r\n", "Database=Ni\xF1o\r\n");
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(ini.ReadString("Local Settings", "Database"), "Niño");
}

TEST_F(IniFileTest, NewKeysAndSectionsGoWhereWindowsPutsThem)
{
    WriteBytes(path, "[A]\r\nx=1\r\n; about B\r\n\r\n[B]\r\ny=2");  // no line end at the end
    TIniFile ini(path);
    ini.WriteString("a", "New", "v");
    ini.WriteString("B", "z", "3");
    ini.WriteString("C", "k", "");
    EXPECT_EQ(ReadBytes(path), QByteArray("[A]\r\nx=1\r\nNew=v\r\n; about B\r\n\r\n[B]\r\ny=2\r\nz=3\r\n\r\n[C]\r\nk=\r\n"));
    EXPECT_EQ(ini.ReadString("c", "K", "<def>"), "");
}

TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsCreatedOnWrite)
{
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    ini.DeleteKey("S", "K");  // nothing to delete: no file appears
    EXPECT_FALSE(QFile::exists(path));
    ini.WriteString("S", "K", "V");
    EXPECT_EQ(ReadBytes(path), QByteArray("[S]\r\nK=V\r\n"));
}

// Windows editors save "Unicode" as UTF-16 LE and "Unicode big endian" as UTF-16 BE, each with its
// mark: both read, and a write keeps the file in its own encoding.
TEST_F(IniFileTest, Utf16FileStaysUtf16InItsByteOrder)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        auto utf16 = [&](const QString& s) {
            QByteArray b = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
            for (QChar c : s) {
                const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
                b.append(bigEndian ? high : low);
                b.append(bigEndian ? low : high);
            }
            return b;
        };
        WriteBytes(path, utf16("[Sección]\r\nClave=€ uno Ω\r\nOtra=2\r\n"));
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("SECCIÓN", "clave"), "€ uno Ω");
        EXPECT_EQ(ini.ReadSection("Sección"), QStringList({"Clave", "Otra"}));
        ini.WriteString("Sección", "Otra", "ñ");
        ini.WriteString("Local Settings", "SQLDebug", "False");
        EXPECT_EQ(ReadBytes(path), utf16("[Sección]\r\nClave=€ uno Ω\r\nOtra=ñ\r\n\r\n[Local Settings]\r\nSQLDebug=False\r\n"));
    }
}

// Saved as UTF-8 by an editor that writes no mark, as Linux editors do: read as UTF-8 and kept so,
// while Windows-1252 files (whose letters beyond ASCII are no valid UTF-8) read as before.
TEST_F(IniFileTest, Utf8FileWithoutMarkStaysUtf8)
{
    const struct {
        const char* Name;
        QByteArray Bytes;
        QString Value;
        QByteArray AfterWrite;  // after writing Otra=Łukasz ñ
    } cases[] = {
        {"UTF-8 without a mark", "[Sección]\r\nClave=Contraseña1Ω\r\n", QStringLiteral("Contraseña1Ω"),
         "[Sección]\r\nClave=Contraseña1Ω\r\nOtra=Łukasz ñ\r\n"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[Sección]\r\nClave=Contraseña1Ω\r\n", QStringLiteral("Contraseña1Ω"),
         "\xEF\xBB\xBF[Sección]\r\nClave=Contraseña1Ω\r\nOtra=Łukasz ñ\r\n"},
        // Nothing beyond ASCII yet (as every file the program makes): the text Windows-1252 lacks
        // is kept by writing it as UTF-8, which leaves every byte already there as it was.
        {"ASCII only", "[Seccion]\r\nClave=abc\r\n", QStringLiteral("abc"), "[Seccion]\r\nClave=abc\r\nOtra=Łukasz ñ\r\n"},
        // With Windows-1252 letters already there, "?" would lose the value (a local database in
        // /home/łukasz would be looked for in /home/?ukasz): the file becomes UTF-8 with a mark,
        // which a Windows reader reads as UTF-8, and every other line keeps its text.
        {"Windows-1252", "[Secci\xF3n]\r\nClave=Contrase\xF1" "a1\r\n", QStringLiteral("Contraseña1"),
         "\xEF\xBB\xBF[Sección]\r\nClave=Contraseña1\r\nOtra=Łukasz ñ\r\n"},
        {"Windows-1252 with a UTF-8 look-alike, a stray byte and an unassigned one",
         "[Secci\xF3n]\r\nClave=\xC3\xB1\xF1\x81\r\n", QStringLiteral("Ã±ñ\u0081"),
         "\xEF\xBB\xBF[Sección]\r\nClave=Ã±ñ\xC2\x81\r\nOtra=Łukasz ñ\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(path, c.Bytes);
        TIniFile ini(path);
        const QString section = c.Bytes.contains("Seccion") ? QStringLiteral("Seccion") : QStringLiteral("Sección");
        EXPECT_EQ(ini.ReadString(section, "clave"), c.Value);
        ini.WriteString(section, "Otra", "Łukasz ñ");
        EXPECT_EQ(ReadBytes(path), c.AfterWrite);
        EXPECT_EQ(ini.ReadString(section, "Otra"), QStringLiteral("Łukasz ñ"));
        EXPECT_EQ(ini.ReadString(section, "Clave"), c.Value);
        // Later writes of Windows-1252 text keep the file as it now is.
        ini.WriteString(section, "Tercera", "año");
        EXPECT_EQ(ReadBytes(path), c.AfterWrite + "Tercera=año\r\n");
    }
    // A file the write makes, with a folder of a Linux home in it, reads back as written.
    QFile::remove(path);
    TIniFile made(path);
    made.WriteString("Local Settings", "Database", "/home/łukasz/Ω.db3");
    EXPECT_EQ(ReadBytes(path), QByteArray("[Local Settings]\r\nDatabase=/home/łukasz/Ω.db3\r\n"));
    EXPECT_EQ(made.ReadString("Local Settings", "Database"), QStringLiteral("/home/łukasz/Ω.db3"));
}

// A settings file holds the cipher texts of passwords under a key built into the program: one that
// a write makes is readable by its owner only, whatever the umask; one that is there keeps its mode.
TEST_F(IniFileTest, AFileAWriteMakesIsItsOwnersAlone)
{
    const QString kept = dir.filePath("kept.ini");
    WriteBytes(kept, "[S]\r\nK=V\r\n");
    ASSERT_TRUE(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(0)}) {
        SCOPED_TRACE(mask);
        QFile::remove(path);
        {
            TUmaskScope umask(mask);
            TIniFile(path).WriteString("S", "Password", "0A1B");
            TIniFile(path).WriteString("S", "Other", "1");
            TIniFile(kept).WriteString("S", "K", QString::number(mask));
        }
        EXPECT_EQ(StatMode(path), "600");
        EXPECT_EQ(StatMode(kept), "644");
        EXPECT_EQ(TIniFile(kept).ReadString("S", "K"), QString::number(mask));
    }
}

TEST_F(IniFileTest, UntouchedLinesKeepTheirBytes)
{
    // Unassigned Windows-1252 bytes, a lone LF line end and a stray CR inside a line.
    const QByteArray before = "[S]\n\x81\x8D weird\x9D=\x90\r\nstray\rcr=1\r\nK=old\r\n";
    WriteBytes(path, before);
    TIniFile ini(path);
    ini.WriteString("S", "K", "new");
    QByteArray expected = before;
    expected.replace("K=old", "K=new");
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(IniFileTest, NumbersAndBooleans)
{
    WriteBytes(path, "[N]\r\nDec= 42 \r\nHex=0x1F\r\nDollar=$10\r\nBad=12a\r\nEmpty=\r\nT=True\r\nOne=1\r\nZero=0\r\nNo=no\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("N", "Dec", -1), 42);
    EXPECT_EQ(ini.ReadInteger("N", "Hex", -1), 31);
    EXPECT_EQ(ini.ReadInteger("N", "Dollar", -1), 16);
    EXPECT_EQ(ini.ReadInteger("N", "Bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("N", "Empty", -1), -1);
    EXPECT_TRUE(ini.ReadBool("N", "T", false));
    EXPECT_TRUE(ini.ReadBool("N", "One", false));
    EXPECT_FALSE(ini.ReadBool("N", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("N", "No", true));  // unreadable: the default
    ini.WriteInteger("N", "Dec", -5);
    ini.WriteBool("N", "T", false);
    EXPECT_EQ(ini.ReadString("N", "Dec"), "-5");
    EXPECT_EQ(ini.ReadString("N", "T"), "0");
}

TEST_F(IniFileTest, DeleteKeyAndEraseSection)
{
    WriteBytes(path, "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n[C]\r\nw=4\r\n");
    TIniFile ini(path);
    ini.DeleteKey("a", "X");
    ini.DeleteKey("A", "nothing");
    ini.EraseSection("b");
    EXPECT_EQ(ReadBytes(path), QByteArray("[A]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n"));
}

TEST_F(IniFileTest, InputThatWouldBreakTheFileIsRefused)
{
    WriteBytes(path, "[S]\r\nK=V\r\n");
    TIniFile ini(path);
    struct Case { QString section, ident, value; };
    const Case cases[] = {
        {"S", "K", "a\r\n[Injected]\r\nX=1"},
        {"S", "K", "a\nb"},
        {"S", "A=B", "v"},
        {"S", "", "v"},
        {"S", ";K", "v"},
        {"S]x", "K", "v"},
        {"S\r\n", "K", "v"},
    };
    for (const Case& c : cases)
        EXPECT_THROW(ini.WriteString(c.section, c.ident, c.value), EArgumentException) << c.section.toStdString() << c.ident.toStdString();
    EXPECT_EQ(ReadBytes(path), QByteArray("[S]\r\nK=V\r\n"));
}

TEST_F(IniFileTest, WriteFailuresRaiseAndLeaveTheFileAlone)
{
    TIniFile nowhere(dir.filePath("no/such/folder/settings.ini"));
    try {
        nowhere.WriteString("S", "K", "V");
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + nowhere.FileName());
    }

    // A folder where the file should be cannot be read: it must not be replaced.
    QDir(dir.path()).mkdir("asfile.ini");
    TIniFile folder(dir.filePath("asfile.ini"));
    EXPECT_THROW(folder.WriteString("S", "K", "V"), EIniFileException);
    EXPECT_TRUE(QFileInfo(dir.filePath("asfile.ini")).isDir());
}

// On a full disk a write raises and the file keeps every byte it had: the settings hold the only
// copy of the connections' cipher texts. Writing what the file holds already needs no room.
TEST_F(IniFileTest, AFullDiskLeavesTheFileAsItWas)
{
    const QString folder = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno) << ")";
    const auto unmount = Finally([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    const QString file = folder + "/settings.ini";
    const QByteArray before = "[Local Settings]\r\nDatabase=Tienda\r\nSQLDebug=False\r\n";
    WriteBytes(file, before);
    const auto fill = [](const QString& AName) {
        const int fd = ::open(QFile::encodeName(AName).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const QByteArray block(4096, 'x');
        qint64 written = 0;
        for (ssize_t n; fd >= 0 && (n = ::write(fd, block.constData(), size_t(block.size()))) > 0;)
            written += n;
        if (fd >= 0)
            ::close(fd);
        return written;
    };
    ASSERT_GT(fill(folder + "/filler.bin"), 0);
    ASSERT_EQ(fill(folder + "/probe.bin"), 0) << "the file system still has room";
    QFile::remove(folder + "/probe.bin");

    TIniFile ini(file);
    const struct {
        const char* Name;
        std::function<void()> Write;
    } writes[] = {
        {"a changed value", [&] { ini.WriteString("Local Settings", "SQLDebug", "True"); }},
        {"a new key", [&] { ini.WriteString("Local Settings", "Other", "1"); }},
        {"a removed key", [&] { ini.DeleteKey("Local Settings", "Database"); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.Name);
        EXPECT_THROW(w.Write(), EIniFileException);
        EXPECT_EQ(ReadBytes(file), before);
    }
    EXPECT_NO_THROW(ini.WriteString("LOCAL SETTINGS", "database", "Tienda"));
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"filler.bin", "settings.ini"}));
}

// Two processes of the program write into one settings file at once (two starts encrypting their
// "[blank]" values, a report saving its parameters while another start runs): no write of either
// is lost, whichever reads the file between the other's read and its rename.
TEST_F(IniFileTest, TwoProcessesWritingAtOnceLoseNothing)
{
    WriteBytes(path, "[Local Settings]\r\nDatabase=Tienda\r\n");
    constexpr int kKeys = 150;
    QProcess first, second;
    first.start(QStringLiteral(QTV_INI_WRITER), {path, QStringLiteral("Tienda"), QStringLiteral("A"), QString::number(kKeys)});
    second.start(QStringLiteral(QTV_INI_WRITER), {path, QStringLiteral("Almacen"), QStringLiteral("B"), QString::number(kKeys)});
    ASSERT_TRUE(first.waitForFinished(120000)) << "the first writer did not end";
    ASSERT_TRUE(second.waitForFinished(120000)) << "the second writer did not end";
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    ASSERT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Local Settings", "Database"), QStringLiteral("Tienda"));
    for (const auto& [section, prefix] : {std::pair{"Tienda", "A"}, std::pair{"Almacen", "B"}}) {
        const QStringList stored = ini.ReadSectionValues(QLatin1String(section));
        QStringList lost;
        for (int i = 0; i < kKeys; ++i)
            if (!stored.contains(QStringLiteral("%1%2=value %2").arg(QLatin1String(prefix)).arg(i)))
                lost << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
        EXPECT_TRUE(lost.isEmpty()) << section << " lost " << lost.join(u' ').toStdString();
        EXPECT_EQ(stored.size(), kKeys) << section;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"settings.ini"}));
}

// A settings file kept elsewhere and named by a symbolic link beside the program: a write goes to
// the file the link names, and the link stays.
TEST_F(IniFileTest, ALinkedFileIsWrittenWhereTheLinkPoints)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    const QString real = dir.filePath("real/settings.ini");
    WriteBytes(real, "[S]\r\nK=old\r\n");
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(real, path));
    TIniFile ini(path);
    ini.WriteString("S", "K", "new");
    ini.WriteString("T", "Other", "1");
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(ReadBytes(real), QByteArray("[S]\r\nK=new\r\n\r\n[T]\r\nOther=1\r\n"));
    EXPECT_EQ(StatMode(real), "640");
    EXPECT_EQ(QDir(dir.filePath("real")).entryList(QDir::Files | QDir::Hidden), QStringList({"settings.ini"}));
}

TEST_F(IniFileTest, WriteLeavesNoTemporaryFilesAndKeepsPermissions)
{
    WriteBytes(path, "[S]\r\nK=V\r\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    TIniFile ini(path);
    for (int i = 0; i < 20; ++i)
        ini.WriteString("S", "K" + QString::number(i), QString::number(i));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"settings.ini"}));
    const auto ownerGroupOther = QFile::permissions(path) & QFileDevice::Permissions(0x7077);
    EXPECT_EQ(ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(ini.ReadSection("S").size(), 21);
}

}  // namespace

// Whatever the file's last line ends in, a write reads back as written and every other key reads
// as it did before.
TEST_F(IniFileTest, WritesReadBackWhateverTheLastLineEndsIn)
{
    auto utf16 = [](const char* text) {
        QByteArray out("\xFF\xFE", 2);
        for (const char* p = text; *p; ++p) {
            out.append(*p);
            out.append('\0');
        }
        return out;
    };
    auto utf16be = [](const char* text) {
        QByteArray out("\xFE\xFF", 2);
        for (const char* p = text; *p; ++p) {
            out.append('\0');
            out.append(*p);
        }
        return out;
    };
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"bare CR", QByteArray("[A]\r\nk=1\r")},
        {"no line end", QByteArray("[A]\r\nk=1")},
        {"LF only", QByteArray("[A]\nk=1\n")},
        {"CR after a section", QByteArray("[A]\r\nk=1\r\n[B]\r")},
        {"UTF-16 of odd length", utf16("[A]\r\nk=1") + QByteArray("x", 1)},
        {"UTF-16 ending in a bare CR", utf16("[A]\r\nk=1\r")},
        {"UTF-16 of odd length after a line end", utf16("[A]\r\nk=1\r\n") + QByteArray("y", 1)},
        {"UTF-16 BE of odd length", utf16be("[A]\r\nk=1") + QByteArray("x", 1)},
        {"UTF-16 BE ending in a bare CR", utf16be("[A]\r\nk=1\r")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(path, c.Bytes);
        TIniFile ini(path);
        auto everything = [&] {
            QStringList all;
            for (const QString& s : ini.ReadSections())
                for (const QString& kv : ini.ReadSectionValues(s)) all << s + QLatin1Char('/') + kv;
            return all;
        };
        const QStringList before = everything();
        EXPECT_EQ(ini.ReadString("A", "k"), QStringLiteral("1"));
        ini.WriteString("A", "new", "value");
        ini.WriteString("Added", "other", "two");
        EXPECT_EQ(ini.ReadString("A", "new"), QStringLiteral("value"));
        EXPECT_EQ(ini.ReadString("Added", "other"), QStringLiteral("two"));
        QStringList after = everything();
        after.removeAll(QStringLiteral("A/new=value"));
        after.removeAll(QStringLiteral("Added/other=two"));
        EXPECT_EQ(after, before);
        // Writing again over the same keys changes nothing else either.
        ini.WriteString("A", "new", "again");
        EXPECT_EQ(ini.ReadString("A", "new"), QStringLiteral("again"));
        EXPECT_EQ(ini.ReadString("A", "k"), QStringLiteral("1"));
        EXPECT_EQ(ini.ReadString("Added", "other"), QStringLiteral("two"));
    }
}
