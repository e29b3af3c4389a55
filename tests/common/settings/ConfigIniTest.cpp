#include "common/settings/ConfigIni.h"

#include "common/crypto/CryptoServices.h"
#include "common/log/Logger.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Guard.h"
#include "platform/ini/IniFile.h"
#include "support/FileModes.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

class TAnotherAttribute : public TCustomAttribute {};

// A settings class with one property of every kind Reload knows, two it skips, one without
// attributes and one whose first attribute is of another class. Setters write back, as the
// program's own settings class does.
class TTestSettings : public TConfigIniBase {
public:
    explicit TTestSettings(const QString& file) : TConfigIniBase(file)
    {
        BindString("Name", "Main", "Name", [this](const QString& v) { Name = v; SetValue("Name", v); });
        BindInteger("Count", "Main", "Count", [this](int v) { Count = v; SetValue("Count", QString::number(v)); });
        BindBoolean("Enabled", "Main", "Enabled", [this](bool v) { Enabled = v; SetValue("Enabled", BoolToStr(v)); });
        BindSingle("Ratio", "Numbers", "Ratio", [this](float v) { Ratio = v; });
        BindDate("Since", "Dates", "Since", [this](TDateTime v) { Since = v; });
        BindTime("At", "Dates", "At", [this](TDateTime v) { At = v; });
        BindDateTime("Stamp", "Dates", "Stamp", [this](TDateTime v) { Stamp = v; });
        for (const char* type : {"Double", "Int64"}) {
            TConfigIniProperty p;
            p.Name = QString::fromLatin1(type) + "Value";
            p.TypeName = QString::fromLatin1(type);
            p.Attributes.append(std::make_shared<TConfigIniPropertyAttribute>("Numbers", p.Name));
            p.Setter = [this](const Variant&) { ++SkippedCalls; };
            AddProperty(p);
        }
        TConfigIniProperty plain;
        plain.Name = "Unbound";
        plain.TypeName = "string";
        plain.Setter = [this](const Variant&) { ++SkippedCalls; };
        AddProperty(plain);
    }
    void AddForeignAttribute()
    {
        TConfigIniProperty p;
        p.Name = "Foreign";
        p.TypeName = "string";
        p.Attributes.append(std::make_shared<TAnotherAttribute>());
        p.Attributes.append(std::make_shared<TConfigIniPropertyAttribute>("Main", "Foreign"));
        AddProperty(p);
    }

    QString Name = "unset";
    int Count = -1;
    bool Enabled = true;
    float Ratio = -1;
    TDateTime Since{-1}, At{-1}, Stamp{-1};
    int SkippedCalls = 0;
};

class ConfigIniTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    TFormatSettingsScope scope{[] {
        TFormatSettings fs = FormatSettings();
        fs.ShortDateFormat = "dd/mm/yyyy";
        fs.DateSeparator = u'/';
        fs.TimeSeparator = u':';
        fs.DecimalSeparator = u'.';
        return fs;
    }()};
    void SetUp() override { path = dir.filePath("app.ini"); }
};

TEST_F(ConfigIniTest, FirstLoadCreatesTheFileAndWritesEveryBoundKeyBack)
{
    auto settings = TConfigIniBase::Create<TTestSettings>(path);
    EXPECT_EQ(settings->Name, "");
    EXPECT_EQ(settings->Count, 0);
    EXPECT_FALSE(settings->Enabled);
    EXPECT_EQ(settings->Ratio, 0.0f);
    EXPECT_EQ(settings->Since, TDateTime(0));
    EXPECT_EQ(settings->At, TDateTime(0));
    EXPECT_EQ(settings->Stamp, TDateTime(0));
    EXPECT_EQ(settings->SkippedCalls, 0);  // Double, Int64 and unbound properties are not touched
    EXPECT_EQ(ReadBytes(path), QByteArray("[Main]\r\nName=\r\nCount=0\r\nEnabled=False\r\n"));
}

TEST_F(ConfigIniTest, ReloadConvertsByTypeAndFallsBackToDefaults)
{
    struct Case {
        QByteArray file;
        QString name;
        int count;
        bool enabled;
        float ratio;
        double since, at, stamp;
    };
    const double d2024 = 45292;  // 2024-01-01
    const Case cases[] = {
        {"[Main]\r\nName= Tienda \"Centro\" \r\nCount=0x10\r\nEnabled=True\r\n[Numbers]\r\nRatio=2.5\r\n"
         "[Dates]\r\nSince=01/01/2024\r\nAt=12:00\r\nStamp=01/01/2024 06:00\r\n",
         "Tienda \"Centro\"", 16, true, 2.5f, d2024, 0.5, d2024 + 0.25},
        {"[Main]\r\nCount=-12\r\nEnabled=true\r\n[Numbers]\r\nRatio=2,5\r\n[Dates]\r\nSince=2024-13-45\r\nAt=noon\r\nStamp=x\r\n",
         "", -12, false, 0.0f, 0, 0, 0},
        {"[main]\r\nNAME=\"quoted\"\r\ncount=12a\r\nenabled=1\r\n", "quoted", 0, false, 0.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        WriteBytes(path, c.file);
        TTestSettings settings(path);
        settings.Reload();
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(settings.Name, c.name);
        EXPECT_EQ(settings.Count, c.count);
        EXPECT_EQ(settings.Enabled, c.enabled);
        EXPECT_FLOAT_EQ(settings.Ratio, c.ratio);
        EXPECT_DOUBLE_EQ(settings.Since.Val, c.since);
        EXPECT_DOUBLE_EQ(settings.At.Val, c.at);
        EXPECT_DOUBLE_EQ(settings.Stamp.Val, c.stamp);
    }
    // The lower-case Boolean was rewritten by its setter.
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Main", "Enabled"), "False");
}

TEST_F(ConfigIniTest, SetValueWritesUnderTheBindingAndRejectsUnknownProperties)
{
    WriteBytes(path, "; mine\r\n[Main]\r\nName=a\r\nOther=keep\r\n");
    TTestSettings settings(path);
    settings.SetValue("count", "7");  // property names without regard to case, as on the platform
    settings.SetValue("Free", "Key", "v");
    EXPECT_EQ(ReadBytes(path), QByteArray("; mine\r\n[Main]\r\nName=a\r\nOther=keep\r\nCount=7\r\n\r\n[Free]\r\nKey=v\r\n"));

    EXPECT_THROW(settings.SetValue("Nothing", "1"), EConfigIniException);
    EXPECT_THROW(settings.SetValue("Unbound", "1"), EConfigIniException);
    settings.AddForeignAttribute();
    EXPECT_THROW(settings.SetValue("Foreign", "1"), EInvalidCast);
    EXPECT_THROW(settings.Reload(), EInvalidCast);
}

// The settings file holds the cipher texts of passwords: the one the first load makes is its
// owner's alone under the umask most users have; one that is there keeps its mode.
TEST_F(ConfigIniTest, AFileTheFirstLoadMakesIsItsOwnersAlone)
{
    {
        TUmaskScope umask(022);
        TConfigIniBase::Create<TTestSettings>(path);
    }
    EXPECT_EQ(StatMode(path), "600");

    const QString shared = dir.filePath("shared.ini");
    WriteBytes(shared, "[Main]\r\nName=x\r\n");
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    {
        TUmaskScope umask(022);
        TConfigIniBase::Create<TTestSettings>(shared);  // writes Count and Enabled back
    }
    EXPECT_EQ(StatMode(shared), "640");
    EXPECT_TRUE(ReadBytes(shared).contains("Enabled=False"));
}

TEST_F(ConfigIniTest, FileThatCannotBeCreatedRaises)
{
    EXPECT_THROW(TConfigIniBase::Create<TTestSettings>(dir.filePath("missing/folder/app.ini")), EFCreateError);
}

TEST(ReadEncryptedStringTest, BlankPrefixIsEncryptedOnFirstRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mail.ini");
    WriteBytes(path,
               "[SMTP Connection]\r\nHost=smtp.example.com\r\nPassword=[blank]Contrase\xF1" "a 1\r\nEmpty=[blank]\r\n"
               "Upper=[BLANK]abc\r\nTail=x\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ReadEncryptedString(ini, "SMTP Connection", "Password"), "Contraseña 1");
    EXPECT_EQ(ReadEncryptedString(ini, "SMTP Connection", "Empty"), "");

    const QString cipher = ini.ReadString("SMTP Connection", "Password");
    const QString emptyCipher = ini.ReadString("SMTP Connection", "Empty");
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(cipher).hasMatch()) << cipher.toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}$").match(emptyCipher).hasMatch()) << emptyCipher.toStdString();
    // Only the two values changed.
    EXPECT_EQ(ReadBytes(path), "[SMTP Connection]\r\nHost=smtp.example.com\r\nPassword=" + cipher.toLatin1() +
                                   "\r\nEmpty=" + emptyCipher.toLatin1() + "\r\nUpper=[BLANK]abc\r\nTail=x\r\n");

    // Second read: decryption, no further write.
    EXPECT_EQ(ReadEncryptedString(ini, "SMTP Connection", "Password"), "Contraseña 1");
    EXPECT_EQ(ini.ReadString("SMTP Connection", "Password"), cipher);
    // The prefix is case-sensitive: upper case is cipher text (garbage), left alone.
    ReadEncryptedString(ini, "SMTP Connection", "Upper");
    EXPECT_EQ(ini.ReadString("SMTP Connection", "Upper"), "[BLANK]abc");
    // A missing key is the empty cipher text: the empty text, and nothing written.
    EXPECT_EQ(ReadEncryptedString(ini, "SMTP Connection", "Missing"), "");
    EXPECT_FALSE(ini.ValueExists("SMTP Connection", "Missing"));
}

// A "[blank]" value of a settings file saved as UTF-8 or UTF-16 may hold characters the cipher's
// code page (Windows-1252) lacks. Encrypted, they would come back as "?" on every later start and
// the clear text would be gone: such a value stays as written, each read gives the same text and
// the log says which key it is; a value the code page holds is encrypted as before.
TEST(ReadEncryptedStringTest, AValueTheCipherCannotKeepStaysInClearAndReadsTheSameEveryTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("QTV_PROGRAM_DIR", dir.path().toUtf8());
    auto logger = std::make_unique<TLoggerFile>();
    GlobalLogger = logger.get();
    const auto utf16 = [](const QString& s) {
        QByteArray b("\xFF\xFE", 2);
        for (QChar c : s)
            b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return b;
    };
    const struct {
        const char* Name;
        std::function<QByteArray(const QString&)> Encode;
    } encodings[] = {
        {"UTF-8 without a mark", [](const QString& s) { return s.toUtf8(); }},
        {"UTF-8 with its mark", [](const QString& s) { return "\xEF\xBB\xBF" + s.toUtf8(); }},
        {"UTF-16", utf16},
    };
    const QString section = QStringLiteral("SMTP Connection");
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.Name);
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        const QString text = QStringLiteral("[SMTP Connection]\r\nHost=smtp.example.com\r\nPassword=[blank]Contraseña1Ω\r\n"
                                            "Username=[blank]Łukasz\r\nOther=[blank]Contraseña 1\r\n");
        WriteBytes(path, e.Encode(text));
        QFile::remove(logger->LogFileName(llWarning, QDateTime::currentDateTime()));

        QString cipher;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            TIniFile ini(path);
            EXPECT_EQ(ReadEncryptedString(ini, section, QStringLiteral("Password")), QStringLiteral("Contraseña1Ω"));
            EXPECT_EQ(ReadEncryptedString(ini, section, QStringLiteral("Username")), QStringLiteral("Łukasz"));
            EXPECT_EQ(ReadEncryptedString(ini, section, QStringLiteral("Other")), QStringLiteral("Contraseña 1"));
            if (start == 1)
                cipher = ini.ReadString(section, QStringLiteral("Other"));
            // Only the value the code page holds became cipher text; the file keeps its encoding.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(cipher).hasMatch()) << cipher.toStdString();
            EXPECT_EQ(TCryptoServices::Decrypt(cipher), QStringLiteral("Contraseña 1"));
            QString expected = text;
            expected.replace(QStringLiteral("Other=[blank]Contraseña 1"), QStringLiteral("Other=") + cipher);
            EXPECT_EQ(ReadBytes(path), e.Encode(expected));
        }
        // Each read says which key stayed in clear, and never what it holds.
        const QString warnings = AnsiDecode(ReadBytes(logger->LogFileName(llWarning, QDateTime::currentDateTime())));
        EXPECT_EQ(warnings.count(QStringLiteral("The value of \"Password\" in the section [SMTP Connection] of \"") + path), 2)
            << warnings.toStdString();
        EXPECT_EQ(warnings.count(QStringLiteral("The value of \"Username\" in the section [SMTP Connection]")), 2);
        EXPECT_EQ(warnings.count(QStringLiteral("\"Other\"")), 0);
        EXPECT_FALSE(warnings.contains(QStringLiteral("Contrase"))) << warnings.toStdString();
        EXPECT_FALSE(warnings.contains(QStringLiteral("ukasz"))) << warnings.toStdString();
    }
    GlobalLogger = nullptr;
    logger.reset();
    qunsetenv("QTV_PROGRAM_DIR");
}

// A "[blank]" password in a settings file on a full disk: the read gives it all the same (the mail
// can still be sent), the file keeps it as it was, the log says it could not be encrypted, and the
// first read with room encrypts it.
TEST(ReadEncryptedStringTest, AValueThatCannotBeWrittenNowIsUsedAndEncryptedLater)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(folder));
    qputenv("QTV_PROGRAM_DIR", dir.path().toUtf8());
    auto logger = std::make_unique<TLoggerFile>();
    GlobalLogger = logger.get();
    const auto restore = Finally([&] {
        GlobalLogger = nullptr;
        qunsetenv("QTV_PROGRAM_DIR");
    });
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno) << ")";
    const auto unmount = Finally([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    const QString path = folder + QStringLiteral("/settings.ini");
    const QByteArray before = "[SMTP Connection]\r\nHost=smtp.example.com\r\nPassword=[blank]Contrase\xF1" "a 1\r\n";
    WriteBytes(path, before);
    const QString filler = folder + QStringLiteral("/filler.bin");
    {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(fd);
    }

    TIniFile ini(path);
    EXPECT_EQ(ReadEncryptedString(ini, QStringLiteral("SMTP Connection"), QStringLiteral("Password")), QStringLiteral("Contraseña 1"));
    EXPECT_EQ(ReadBytes(path), before);
    const QString warnings = AnsiDecode(ReadBytes(logger->LogFileName(llWarning, QDateTime::currentDateTime())));
    EXPECT_TRUE(warnings.contains(QStringLiteral("The value of \"Password\" in the section [SMTP Connection] of \"%1\" could not be "
                                                 "encrypted into the file")
                                      .arg(path)))
        << warnings.toStdString();
    EXPECT_FALSE(warnings.contains(QStringLiteral("Contrase"))) << warnings.toStdString();

    ASSERT_TRUE(QFile::remove(filler));
    EXPECT_EQ(ReadEncryptedString(ini, QStringLiteral("SMTP Connection"), QStringLiteral("Password")), QStringLiteral("Contraseña 1"));
    const QString cipher = ini.ReadString(QStringLiteral("SMTP Connection"), QStringLiteral("Password"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(cipher).hasMatch()) << cipher.toStdString();
    EXPECT_EQ(TCryptoServices::Decrypt(cipher), QStringLiteral("Contraseña 1"));
}

}  // namespace

// A key written twice (in another case, or in a section written twice) reads as its first line,
// as on Windows, but every line of it holds a secret: none may stay in clear in the file, and the
// read keeps giving the first one.
TEST(ReadEncryptedStringTest, EveryRepeatOfAKeyIsEncrypted)
{
    const struct {
        const char* Name;
        QByteArray File;
        QString Read;             // what the key reads as
        QStringList Plains;       // what every Password line holds once encrypted, in file order
    } cases[] = {
        {"repeat in another case", "[SMTP]\r\nPassword=[blank]uno\r\nPASSWORD=[blank]dos\r\n", "uno", {"uno", "dos"}},
        {"first already encrypted", QByteArray("[SMTP]\r\nPassword=") + TCryptoServices::Encrypt("uno").toLatin1() +
                                        "\r\npassword = [blank]dos\r\n",
         "uno", {"uno", "dos"}},
        {"section written twice", "[SMTP]\r\nPassword=[blank]uno\r\nHost=h\r\n[smtp]\r\nPassword=[blank]dos\r\n", "uno",
         {"uno", "dos"}},
    };
    // Windows-1252 as written, and UTF-16 big endian (whose lines are rewritten in their byte order).
    const auto utf16be = [](const QString& s) {
        QByteArray b("\xFE\xFF", 2);
        for (QChar c : s)
            b.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        return b;
    };
    const auto fromUtf16be = [](const QByteArray& b) {
        QString s;
        for (qsizetype i = 2; i + 1 < b.size(); i += 2)
            s += QChar(char16_t(uchar(b[i]) << 8 | uchar(b[i + 1])));
        return s;
    };
    for (const bool bigEndian : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(bigEndian ? "UTF-16 big endian" : "Windows-1252");
            QTemporaryDir dir;
            const QString path = dir.filePath("settings.ini");
            WriteBytes(path, bigEndian ? utf16be(QString::fromLatin1(c.File)) : c.File);
            TIniFile ini(path);
            for (int read = 1; read <= 2; ++read)
                EXPECT_EQ(ReadEncryptedString(ini, "SMTP", "Password"), c.Read);
            const QByteArray bytes = ReadBytes(path);
            const QString after = bigEndian ? fromUtf16be(bytes) : QString::fromLatin1(bytes);
            if (bigEndian) {
                EXPECT_EQ(utf16be(after), bytes);  // whole characters after the mark
            }
            EXPECT_FALSE(after.contains("[blank]")) << after.toStdString();
            QStringList plains;
            for (const QString& line : after.split("\r\n"))
                if (const auto m = QRegularExpression("^password\\s*=\\s*([0-9A-F]+)$", QRegularExpression::CaseInsensitiveOption)
                                       .match(line);
                    m.hasMatch())
                    plains.append(TCryptoServices::Decrypt(m.captured(1)));
            EXPECT_EQ(plains, c.Plains) << after.toStdString();
            // Nothing else in the file changed: the other lines are where they were.
            EXPECT_EQ(after.count("\r\n"), c.File.count("\r\n"));
            EXPECT_EQ(after.count("Host=h"), c.File.count("Host=h"));
        }
}

// Another process may write a key between Reload's read of it and the setter's write-back of the
// value read (a window saving the local database's folder while a second start loads): that write
// must stay, and the property take its value.
TEST_F(ConfigIniTest, AWriteOfAnotherProcessDuringReloadIsNotUndone)
{
    class TRacedSettings : public TConfigIniBase {
    public:
        explicit TRacedSettings(const QString& file) : TConfigIniBase(file)
        {
            BindString("Database", "Local Settings", "Database", [this](const QString& v) {
                if (const auto race = std::exchange(Race, {}))
                    race();  // what another process does right between the read and the write-back
                Database = v;
                SetValue("Database", v);
            });
        }
        std::function<void()> Race;
        QString Database;
    };
    const struct {
        const char* Name;
        QByteArray Before;
    } cases[] = {
        {"key there", "[Local Settings]\r\nDatabase=/old.db3\r\n"},
        {"key missing", "[Local Settings]\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(path, c.Before);
        TRacedSettings settings(path);
        settings.Race = [this] { TIniFile(path).WriteString("Local Settings", "Database", "/new.db3"); };
        settings.Reload();
        EXPECT_EQ(ReadBytes(path), QByteArray("[Local Settings]\r\nDatabase=/new.db3\r\n"));
        EXPECT_EQ(settings.Database, "/new.db3");
    }
}
