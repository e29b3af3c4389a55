/*
 * Tests TConnections, the registry of database connections loaded from an INI settings file, and
 * TConnection, one connection's definition. The cases cover load, defaults and port lookups, and
 * port-list parsing. They also check how "[blank]"-prefixed secret values are rewritten in the
 * file as cipher text, and the errors and warnings that loading logs. Other cases cover the
 * install command line, the program-folder script, and how each driver is sent to its registered
 * engine factory. Several tests point QTV_PROGRAM_DIR and GlobalLogger at a temporary folder
 * around a load and reset both afterwards. EngineFactoryTest registers fake factories and clears
 * them in TearDown.
 */
#include "connections/registry/Connections.h"

#include "common/crypto/CryptoServices.h"
#include "common/log/Logger.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/ini/IniFile.h"
#include "support/FileModes.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

namespace {

const QStringList kNoArguments = {"qtv-workbench"};

// Returns the message of a thrown Exception, or "<no exception>" when nothing is thrown. A missing
// throw then shows as a wrong message rather than a crash. Other exception types still propagate.
QString ExceptionMessage(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "<no exception>";
}

class ConnectionsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    // Each test gets its own empty temporary folder. The file at path exists only once Load or
    // WriteBytes creates it.
    void SetUp() override { path = dir.filePath("Vorn.QTV.ERP.SupportTools.ini"); }

    // The bytes are written before construction, so the constructor reads them and may rewrite the
    // file in place.
    std::unique_ptr<TConnections> Load(const QByteArray& file)
    {
        WriteBytes(path, file);
        return std::make_unique<TConnections>(path, kNoArguments);
    }
};

TEST_F(ConnectionsTest, WindowsSettingsFileLoadsAndOnlyPlainSecretsAreRewritten)
{
    const QByteArray before = ReadBytes(QTV_FIXTURES_DIR "/settings/windows-settings.ini");
    WriteBytes(path, before);
    // The same checks run on the first load and on a load of the rewritten file, proving the
    // cipher texts read back as the original values.
    auto check = [](const TConnections& r) {
        ASSERT_EQ(r.Count(), 2);
        EXPECT_EQ(r.Default(), "Matriz");
        const auto m = r.GetItem("Matriz");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Driver(), "MySQL");
        EXPECT_EQ(m->GetDriverOption(), drMySQL);
        EXPECT_EQ(m->Server(), "db.tienda.local");
        EXPECT_EQ(m->Port(), 3306);
        EXPECT_EQ(m->Database(), "erp_matriz");
        EXPECT_EQ(m->Username(), "soporte");
        EXPECT_EQ(m->Password(), "Contraseña");
        EXPECT_EQ(m->ReportLoginPage(), "http://reports.local/login");
        EXPECT_EQ(m->Ports(), QList<int>({3050}));
        EXPECT_EQ(m->SSLPorts(), QList<int>({3051}));
        EXPECT_EQ(m->UserParamValue("skiptables"), "Item,Customer");
        EXPECT_EQ(m->UserParamValue("VornReplication"), "True");
        // Entry 5 is the PASSWORD line as stored: 28 hex digits of cipher text. Password() above
        // returns it decrypted.
        ASSERT_EQ(m->UserParams().size(), 9);
        EXPECT_TRUE(QRegularExpression("^PASSWORD=[0-9A-F]{28}$").match(m->UserParams().at(5)).hasMatch())
            << m->UserParams().at(5).toStdString();
        const auto s = r[1];
        EXPECT_EQ(s->Name(), "Sucursal");
        EXPECT_EQ(s->Driver(), "SQLite");
        EXPECT_EQ(s->Database(), "C:\\Datos\\Sucursal ñ.db3");
        EXPECT_EQ(s->Password(), "secret");
        EXPECT_EQ(s->Server(), "");
        EXPECT_EQ(s->Ports(), QList<int>({3060}));
        EXPECT_TRUE(s->SSLPorts().isEmpty());
    };
    {
        SCOPED_TRACE("first load");
        check(TConnections(path, kNoArguments));
    }
    const QByteArray after = ReadBytes(path);
    const QList<QByteArray> oldLines = before.split('\n');
    const QList<QByteArray> newLines = after.split('\n');
    // The rewrite may change values but must neither add nor remove lines.
    ASSERT_EQ(oldLines.size(), newLines.size());
    int rewritten = 0;
    for (qsizetype i = 0; i < oldLines.size(); ++i) {
        // Only lines holding "[blank]" may change; every other line must keep the same bytes.
        if (!oldLines[i].contains("[blank]")) {
            EXPECT_EQ(newLines[i], oldLines[i]) << "line " << i;
            continue;
        }
        // The key keeps its spelling; the value is cipher text of the plain value.
        const QByteArray key = oldLines[i].left(oldLines[i].indexOf('=')).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression("^" + QString::fromLatin1(key) + "=([0-9A-F]+)\r$").match(QString::fromLatin1(newLines[i]));
        ASSERT_TRUE(match.hasMatch()) << newLines[i].toStdString();
        // The plain value is what follows "[blank]", less the trailing '\r' and a closing quote if
        // there is one.
        QString plain = QString::fromLatin1(oldLines[i]).section("[blank]", 1).chopped(1);
        if (plain.endsWith('"'))
            plain.chop(1);
        // The original bytes are read through AnsiDecode before comparing with the decrypted text.
        EXPECT_EQ(TCryptoServices::Decrypt(match.captured(1)), AnsiDecode(plain.toLatin1()));
        ++rewritten;
    }
    EXPECT_EQ(rewritten, 6);
    {
        SCOPED_TRACE("second load");
        check(TConnections(path, kNoArguments));
    }
    // The second load finds nothing left to encrypt, so the file keeps the same bytes.
    EXPECT_EQ(ReadBytes(path), after);
}

TEST_F(ConnectionsTest, InstallArgumentsSkipTheFile)
{
    // Each spelling, in any case, as the first argument makes the constructor skip the absent file
    // without throwing and leaves an empty registry.
    const QStringList firsts = {"/install", "/INSTALL", "/Uninstall", "/uninstall"};
    for (const QString& first : firsts) {
        EXPECT_TRUE(IsInstallCommandLine({"prog", first}));
        TConnections r(dir.filePath("absent.ini"), {"prog", first, "more"});
        EXPECT_EQ(r.Count(), 0);
        EXPECT_EQ(r.Default(), "");
        EXPECT_EQ(r.DefaultPort(), 0);
    }
    EXPECT_FALSE(IsInstallCommandLine({"prog"}));
    // Only the first argument counts.
    EXPECT_FALSE(IsInstallCommandLine({"prog", "report.fr3", "/install"}));
    // The leading slash is required.
    EXPECT_FALSE(IsInstallCommandLine({"prog", "install"}));
}

TEST_F(ConnectionsTest, AMissingSettingsFileFailsTheConstructor)
{
    // Without install arguments, an absent file throws.
    EXPECT_EQ(ExceptionMessage([&] { TConnections(dir.filePath("absent.ini"), kNoArguments); }),
              "Ini settings file not found.");
}

// A name of [Connections] without a section of its own is skipped and reported; the connections
// around it still load and have their plain values encrypted, and the error log names it.
TEST_F(ConnectionsTest, ABadNameAmongGoodOnesIsSkippedAndReported)
{
    struct Case {
        const char* Name;
        QByteArray Bad;      // the lines that make connection Bad unusable (section and all)
        QString Skipped;     // the name reported
    };
    const Case cases[] = {
        {"no section", "", "Bad"},
        {"empty section", "[Bad]\r\n; nothing here\r\n", "Bad"},
        // Only "Default" spelt exactly so names the default connection: this is a connection.
        {"lower-case default", "", "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The log writes under QTV_PROGRAM_DIR/Log. Both the folder and GlobalLogger are reset
        // after the load so later tests never log into a removed folder.
        QTemporaryDir program;
        qputenv("QTV_PROGRAM_DIR", program.path().toUtf8());
        TLoggerFile logger;
        GlobalLogger = &logger;
        // In the lower-case case, "default=First" is read as a connection named "default" with no
        // section. It is not the Default key.
        const QByteArray names = c.Skipped == "default" ? "default=First\r\n" : "Bad=2\r\n";
        auto r = Load("[Connections]\r\nFirst=1\r\n" + names + "Last=3\r\n\r\n" + c.Bad +
                      "[First]\r\nDriver=MySQL\r\nPassword=[blank]uno\r\n\r\n"
                      "[Last]\r\nDriver=SQLite\r\nDatabase=[blank]/data/last.db3\r\n");
        GlobalLogger = nullptr;
        qunsetenv("QTV_PROGRAM_DIR");

        // The skipped name leaves the other two in the order [Connections] lists them.
        ASSERT_EQ(r->Count(), 2);
        EXPECT_EQ((*r)[0]->Name(), "First");
        EXPECT_EQ((*r)[1]->Name(), "Last");
        EXPECT_EQ(r->GetItem("First")->Password(), "uno");
        EXPECT_EQ(r->GetItem("Last")->Database(), "/data/last.db3");
        // With no Default key, the first listed connection is the default.
        EXPECT_EQ(r->Default(), "First");
        ASSERT_EQ(r->LoadErrors().size(), 1);
        EXPECT_TRUE(r->LoadErrors()[0].startsWith(QStringLiteral("Params not found for connection \"%1\"").arg(c.Skipped)))
            << r->LoadErrors()[0].toStdString();

        // The good sections' plain values are cipher text in the file now.
        TIniFile ini(path);
        const QString password = ini.ReadString("First", "Password", "");
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]+$").match(password).hasMatch()) << password.toStdString();
        EXPECT_EQ(TCryptoServices::Decrypt(password), "uno");
        EXPECT_EQ(TCryptoServices::Decrypt(ini.ReadString("Last", "Database", "")), "/data/last.db3");

        // And the error log has the line.
        QString errors;
        // Every *.ERROR.log file in the Log folder is joined, so the check does not depend on how
        // the files are named.
        for (const QString& f : QDir(program.filePath("Log")).entryList({"*.ERROR.log"}))
            errors += QString::fromLatin1(ReadBytes(program.filePath("Log/" + f)));
        EXPECT_TRUE(errors.contains(QStringLiteral("Params not found for connection \"%1\"").arg(c.Skipped)))
            << errors.toStdString();
    }
}

TEST_F(ConnectionsTest, FileWithoutConnectionsIsAnEmptyRegistry)
{
    auto r = Load("[Local Settings]\r\nDatabase=x\r\n");
    EXPECT_EQ(r->Count(), 0);
    EXPECT_EQ(r->Default(), "");
    // With no connections there is no default, so the empty name finds nothing.
    EXPECT_EQ(r->GetItem(""), nullptr);
}

TEST_F(ConnectionsTest, PortsDefaultAndLookups)
{
    // In "3050,3051" the first port is plain and the second is taken as the SSL port.
    auto r = Load("[Connections]\r\nMain=3050,3051\r\nShop=3060\r\n[Main]\r\nDriver=MySQL\r\n[Shop]\r\nDriver=MSSQL\r\n");
    ASSERT_EQ(r->Count(), 2);
    EXPECT_EQ((*r)[0]->Name(), "Main");
    EXPECT_EQ((*r)[1]->Name(), "Shop");
    EXPECT_EQ(r->Default(), "Main");
    EXPECT_EQ(r->GetItemByPort(3050), r->GetItem("Main"));
    EXPECT_EQ(r->GetItemByPort(3051), r->GetItem("Main"));
    EXPECT_EQ(r->GetItemByPort(3060), r->GetItem("Shop"));
    EXPECT_EQ(r->GetItemByPort(1), nullptr);
    EXPECT_TRUE(r->GetUseSSL(3051));
    EXPECT_FALSE(r->GetUseSSL(3060));
    EXPECT_EQ(r->DefaultPort(), 3050);
    EXPECT_EQ(r->GetItem("main"), nullptr);  // names are case-sensitive
    // The empty name looks up the default connection.
    EXPECT_EQ(r->GetItem(""), r->GetItem("Main"));
}

TEST_F(ConnectionsTest, PortListForms)
{
    struct Case { QString ports; QList<int> expected, ssl; };
    // Only the first two items count: the first goes to Ports and the second to SSLPorts ("1,2,3"
    // gives {1} and {2}). An unparsable or empty first item gives 0 and an empty second gives
    // none. "0x10" reads as 16, and an empty list gives nothing.
    const Case cases[] = {
        {"3050,3051", {3050}, {3051}}, {"abc", {0}, {}},      {"", {}, {}},          {",3051", {0}, {3051}},
        {"3050,", {3050}, {}},         {"1,2,3", {1}, {2}},   {"0x10", {16}, {}},
    };
    for (const Case& c : cases) {
        TConnection t;
        t.AddPorts(c.ports);
        EXPECT_EQ(t.Ports(), c.expected) << c.ports.toStdString();
        EXPECT_EQ(t.SSLPorts(), c.ssl) << c.ports.toStdString();
    }
    TConnection twice;
    twice.AddPorts("1,2");
    twice.AddPorts("3");
    // AddPorts appends to the lists it already has.
    EXPECT_EQ(twice.Ports(), QList<int>({1, 3}));  // not cleared first
}

TEST_F(ConnectionsTest, DefaultKeyChoices)
{
    const QByteArray sections = "[Main]\r\nDriver=MySQL\r\n[Shop]\r\nDriver=MySQL\r\n";
    auto shop = Load("[Connections]\r\nMain=1\r\nShop=2\r\nDefault=Shop\r\n" + sections);
    EXPECT_EQ(shop->GetItem("")->Name(), "Shop");
    // The default port is the first port of the connection named by Default.
    EXPECT_EQ(shop->DefaultPort(), 2);

    auto nowhere = Load("[Connections]\r\nMain=1\r\nDefault=Nowhere\r\n" + sections);
    // A Default that names no connection gives no default connection and port 0.
    EXPECT_EQ(nowhere->GetItem(""), nullptr);
    EXPECT_EQ(nowhere->DefaultPort(), 0);

    // A default entry without ports has no default port (no list error).
    auto portless = Load("[Connections]\r\nMain=\r\n" + sections);
    EXPECT_TRUE(portless->GetItem("Main")->Ports().isEmpty());
    EXPECT_EQ(portless->DefaultPort(), 0);
}

TEST_F(ConnectionsTest, BlankPrefixOnPlainKeysIsLeftInTheFile)
{
    // These keys are not secret, so their "[blank]" prefix is kept as part of the value and the
    // file is left as written.
    const QByteArray file =
        "[Connections]\r\nMain=1\r\n[Main]\r\nDriver=[blank]MySQL\r\nPort=[blank]3306\r\nSkipTables=[blank]Item\r\n"
        "VornReplication=[blank]True\r\nReportLoginPage=[blank]http://x\r\nOther=[blank]y\r\nUsername=[Blank]sa\r\n";
    auto r = Load(file);
    EXPECT_EQ(ReadBytes(path), file);
    const auto m = r->GetItem("Main");
    EXPECT_EQ(m->Driver(), "[blank]MySQL");
    // "[blank]3306" does not parse as a number, so the port is 0.
    EXPECT_EQ(m->Port(), 0);
    EXPECT_EQ(m->UserParamValue("SkipTables"), "[blank]Item");
    EXPECT_EQ(m->ReportLoginPage(), "[blank]http://x");
    EXPECT_NE(m->Username(), "sa");  // the prefix is case-sensitive: taken as cipher text
    // The prefix stays in the driver name, which no factory matches.
    EXPECT_EQ(ExceptionMessage([&] { m->CreateDBConnection(); }),
              "Driver \"[blank]MySQL\" not supported in connection \"Main\"");
}

// A secret key written twice in a connection's section (in another case): the connection uses the
// first, as Windows reads it, and neither stays in clear in the file.
TEST_F(ConnectionsTest, ARepeatedSecretKeyIsEncryptedToo)
{
    auto r = Load("[Connections]\r\nMain=1\r\n[Main]\r\nDriver=MySQL\r\nPassword=[blank]uno\r\nPASSWORD=[blank]dos\r\n"
                  "Server=[blank]db1\r\n");
    const QByteArray after = ReadBytes(path);
    EXPECT_FALSE(after.contains("[blank]")) << after.toStdString();
    EXPECT_TRUE(after.contains("\r\nPASSWORD=")) << after.toStdString();
    EXPECT_EQ(r->GetItem("Main")->Password(), "uno");
    EXPECT_EQ(r->GetItem("Main")->Server(), "db1");
    EXPECT_TRUE(r->LoadWarnings().isEmpty()) << r->LoadWarnings().join('\n').toStdString();
    // The next start reads the same from the cipher texts and writes nothing.
    const auto again = std::make_unique<TConnections>(path, kNoArguments);
    EXPECT_EQ(again->GetItem("Main")->Password(), "uno");
    EXPECT_EQ(ReadBytes(path), after);
}

// A settings file saved as UTF-8 (no mark, as Linux editors save it) or UTF-16 may give a
// connection "[blank]" values with characters the cipher's code page lacks. They stay in the file
// as written (encrypted they would read back with "?" from the next start on, and the clear text
// would be gone), each start reads them the same and says which keys they are; the other values
// are encrypted as before.
TEST_F(ConnectionsTest, ValuesTheCipherCannotKeepStayInClearAndLoadTheSameEveryStart)
{
    // Builds UTF-16 little-endian bytes with the FF FE mark, low byte first for each code unit.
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
        {"UTF-8", [](const QString& s) { return s.toUtf8(); }},
        {"UTF-16", utf16},
    };
    // The test expects Server and Database to be encrypted, while Username and Password (with Ł
    // and Ω) stay in clear with one warning each.
    const QString text = QStringLiteral("[Connections]\r\nTienda=3060\r\n\r\n[Tienda]\r\nDriver=MySQL\r\nServer=[blank]db.tienda.local\r\n"
                                        "Database=[blank]erp_año\r\nUsername=[blank]Łukasz\r\nPassword=[blank]Contraseña1Ω\r\n");
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.Name);
        QTemporaryDir program;
        qputenv("QTV_PROGRAM_DIR", program.path().toUtf8());
        TLoggerFile logger;
        GlobalLogger = &logger;
        WriteBytes(path, e.Encode(text));
        QByteArray afterFirst;
        // The first start rewrites the file. The second must read the same values, give the same
        // warnings and write nothing.
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            TConnections r(path, kNoArguments);
            const auto t = r.GetItem("Tienda");
            ASSERT_TRUE(t);
            EXPECT_EQ(t->Server(), "db.tienda.local");
            EXPECT_EQ(t->Database(), "erp_año");
            EXPECT_EQ(t->Username(), "Łukasz");
            EXPECT_EQ(t->Password(), "Contraseña1Ω");
            // The raw entry keeps its prefix, while Password() returns the value without it.
            EXPECT_EQ(t->UserParamValue("Password"), "[blank]Contraseña1Ω");
            EXPECT_TRUE(r.LoadErrors().isEmpty());
            // One warning per clear key, Username before Password. The first also names the file.
            ASSERT_EQ(r.LoadWarnings().size(), 2);
            EXPECT_TRUE(r.LoadWarnings()[0].startsWith(QStringLiteral("The value of \"Username\" in the section [Tienda] of \"%1\"").arg(path)))
                << r.LoadWarnings()[0].toStdString();
            EXPECT_TRUE(r.LoadWarnings()[1].startsWith(QStringLiteral("The value of \"Password\" in the section [Tienda]")))
                << r.LoadWarnings()[1].toStdString();
            if (start == 1)
                afterFirst = ReadBytes(path);
            EXPECT_EQ(ReadBytes(path), afterFirst);
        }
        GlobalLogger = nullptr;
        qunsetenv("QTV_PROGRAM_DIR");

        // Server and Database became cipher text, in the file's own encoding; the rest is as written.
        TIniFile ini(path);
        const QString server = ini.ReadString("Tienda", "Server");
        const QString database = ini.ReadString("Tienda", "Database");
        EXPECT_EQ(TCryptoServices::Decrypt(server), "db.tienda.local");
        EXPECT_EQ(TCryptoServices::Decrypt(database), "erp_año");
        QString expected = text;
        // The expected file is the original text with only the two values replaced by their cipher
        // text, encoded the same way.
        expected.replace(QStringLiteral("[blank]db.tienda.local"), server).replace(QStringLiteral("[blank]erp_año"), database);
        EXPECT_EQ(afterFirst, e.Encode(expected));
        // Both starts told the log.
        const QString warnings = LogFilesText(program.filePath("Log"), "WARNING");
        // One warning per start. The warning names the key but never contains the secret itself.
        EXPECT_EQ(warnings.count(QStringLiteral("The value of \"Password\" in the section [Tienda]")), 2) << warnings.toStdString();
        EXPECT_FALSE(warnings.contains(QStringLiteral("Contrase")));
    }
}

TEST_F(ConnectionsTest, PlainServerIsDecryptedIntoGarbageWithoutError)
{
    // A value without the prefix is taken as cipher text and decrypted into something else, with
    // no exception.
    auto r = Load("[Connections]\r\nMain=1\r\n[Main]\r\nDriver=MySQL\r\nServer=db.local\r\n");
    EXPECT_NE(r->GetItem("Main")->Server(), "db.local");
}

TEST_F(ConnectionsTest, RelativeNameIsTakenInTheProgramFolder)
{
    WriteBytes(path, "[Connections]\r\nMain=1\r\n[Main]\r\nDriver=SQLite\r\n");
    const QByteArray saved = qgetenv("QTV_PROGRAM_DIR");
    // The relative name resolves against QTV_PROGRAM_DIR. The earlier value is put back right
    // after construction.
    qputenv("QTV_PROGRAM_DIR", dir.path().toLocal8Bit());
    TConnections r("Vorn.QTV.ERP.SupportTools.ini", kNoArguments);
    qputenv("QTV_PROGRAM_DIR", saved);
    EXPECT_EQ(r.Count(), 1);
}

TEST_F(ConnectionsTest, SetItemReplacesOrAppends)
{
    auto r = Load("[Connections]\r\nMain=1\r\n[Main]\r\nDriver=SQLite\r\n");
    auto replacement = TConnection::Create();
    replacement->SetName("Main");
    // The same name replaces the existing entry, while a new name is appended.
    r->SetItem("Main", replacement);
    auto extra = TConnection::Create();
    extra->SetName("Copy");
    r->SetItem("Copy", extra);
    ASSERT_EQ(r->Count(), 2);
    EXPECT_EQ(r->GetItem("Main"), replacement);
    EXPECT_EQ(r->GetItem("Copy"), extra);
    // Locking twice from one thread must not block, and each Lock needs its own UnLock.
    r->Lock();
    r->Lock();  // re-entrant
    r->UnLock();
    r->UnLock();
}

TEST_F(ConnectionsTest, DemoProgramFolderOfTheRunScript)
{
    const QString prog = dir.filePath("prog");
    QProcess script;
    // Run as users run it: with the umask most systems give them.
    script.setChildProcessModifier([] { ::umask(022); });
    script.start("bash", {QTV_SOURCE_DIR "/scripts/prepare-program-dir", prog});
    ASSERT_TRUE(script.waitForFinished(30000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    const QString ini = prog + "/Vorn.QTV.ERP.SupportTools.ini";
    const QByteArray before = ReadBytes(ini);
    // The settings file (where users add their connections' passwords) and the log folder are the
    // user's alone, as the program makes them.
    EXPECT_EQ(StatMode(ini), "600");
    EXPECT_EQ(StatMode(prog + "/Log"), "700");

    // Loading encrypts the Demo Database value in the file.
    TConnections r(ini, kNoArguments);
    EXPECT_EQ(r.Default(), "Demo");
    const auto demo = r.GetItem("");
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->GetDriverOption(), drSQLite);
    EXPECT_EQ(demo->Database(), QDir(prog).absoluteFilePath("demo.db3"));
    EXPECT_EQ(r.DefaultPort(), 0);
    // The path is now stored encrypted; the rest of the file is as the script wrote it.
    const QByteArray after = ReadBytes(ini);
    EXPECT_FALSE(after.contains("[blank]"));
    // Everything before Database= in [Demo] must be unchanged.
    EXPECT_EQ(after.left(after.indexOf("Database=", after.indexOf("[Demo]"))),
              before.left(before.indexOf("Database=", before.indexOf("[Demo]"))));
    // The local database is that same file, there from the start.
    EXPECT_EQ(TIniFile(ini).ReadString("Local Settings", "Database"), demo->Database());
    EXPECT_TRUE(QFileInfo(demo->Database()).isFile());

    // A second run keeps the file, and the modes the user gave it and the folder.
    ASSERT_TRUE(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::setPermissions(prog + "/Log", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    script.start("bash", {QTV_SOURCE_DIR "/scripts/prepare-program-dir", prog});
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(ReadBytes(ini), after);
    EXPECT_EQ(StatMode(ini), "640");
    EXPECT_EQ(StatMode(prog + "/Log"), "750");
}

TEST(UserParamsTest, ValuesByNameAsTheStringListDoes)
{
    TConnection c;
    // Lookup by name ignores case. Setting a value keeps the key's stored spelling, an empty value
    // removes the entry, and a value may itself contain '='.
    c.SetUserParams({"Driver=MySQL", "SkipTables=A,B"});
    EXPECT_EQ(c.UserParamValue("SKIPTABLES"), "A,B");
    c.SetUserParamValue("skiptables", "C");
    EXPECT_EQ(c.UserParams(), QStringList({"Driver=MySQL", "SkipTables=C"}));
    c.SetUserParamValue("SkipTables", "");
    c.SetUserParamValue("New", "x=y");
    EXPECT_EQ(c.UserParams(), QStringList({"Driver=MySQL", "New=x=y"}));
    EXPECT_EQ(c.UserParamValue("New"), "x=y");
}

// A stand-in engine: it keeps the definition it was made from, as the real engines do.
struct TFakeEngine {
    // Shares ownership of the definition, which is what EngineKeepsItsDefinitionAlive checks.
    std::shared_ptr<TConnection> Definition;
};

class EngineFactoryTest : public ::testing::Test {
protected:
    // Clears every factory so no fake one stays registered for later tests.
    void TearDown() override
    {
        for (TDriverOption d : {drMySQL, drMSSQL, drSQLite})
            RegisterDBConnectionFactory(d, nullptr);
    }
    // Each call records its driver in calls and returns a TFakeEngine. The aliasing shared_ptr
    // constructor makes the result own that engine while pointing to it cast as
    // TDataBaseConnection, so tests must cast it back before use.
    static TDBConnectionFactory Fake(TDriverOption driver, QList<TDriverOption>* calls)
    {
        return [driver, calls](const std::shared_ptr<TConnection>& definition) {
            calls->append(driver);
            auto engine = std::make_shared<TFakeEngine>(TFakeEngine{definition});
            // The registry only moves the object around; the pointer itself is opaque to it.
            return std::shared_ptr<TDataBaseConnection>(engine, reinterpret_cast<TDataBaseConnection*>(engine.get()));
        };
    }
};

TEST_F(EngineFactoryTest, DriversDispatchWithoutRegardToCase)
{
    QList<TDriverOption> calls;
    // Each driver gets its own factory, so calls shows which one a driver name reached.
    for (TDriverOption d : {drMySQL, drMSSQL, drSQLite})
        RegisterDBConnectionFactory(d, Fake(d, &calls));
    struct Case { QString driver; TDriverOption expected; };
    const Case cases[] = {{"mysql", drMySQL}, {"MySql", drMySQL}, {"MYSQL", drMySQL}, {"MSSQL", drMSSQL}, {"sqlite", drSQLite}};
    for (const Case& c : cases) {
        auto def = TConnection::Create();
        def->SetDriver(c.driver);
        EXPECT_EQ(def->GetDriverOption(), c.expected);
        calls.clear();
        EXPECT_TRUE(def->CreateDBConnection());
        // Exactly one factory runs per creation, and it is the one for the matched driver.
        EXPECT_EQ(calls, QList<TDriverOption>({c.expected})) << c.driver.toStdString();
    }
}

TEST_F(EngineFactoryTest, UnsupportedDrivers)
{
    struct Case { QString driver; QString message; };
    // Interbase in any case gets its own message. Any other failure quotes the name with its
    // apostrophe doubled ("Shop'" becomes "Shop''"), including a known driver with no registered
    // factory.
    const Case cases[] = {
        {"Interbase", "Driver Interbase deprecated"},
        {"INTERBASE", "Driver Interbase deprecated"},
        {"", "Driver \"\" not supported in connection \"Shop''\""},
        {"Oracle", "Driver \"Oracle\" not supported in connection \"Shop''\""},
        // Known, but no engine registered.
        {"SQLite", "Driver \"SQLite\" not supported in connection \"Shop''\""},
    };
    for (const Case& c : cases) {
        TConnection def;
        def.SetName("Shop'");
        def.SetDriver(c.driver);
        EXPECT_EQ(ExceptionMessage([&] { def.CreateDBConnection(); }), c.message) << c.driver.toStdString();
    }
    TConnection def;
    def.SetDriver("Firebird");
    // An unlisted driver name maps to drUnknow.
    EXPECT_EQ(def.GetDriverOption(), drUnknow);
}

TEST_F(EngineFactoryTest, EngineKeepsItsDefinitionAlive)
{
    QList<TDriverOption> calls;
    RegisterDBConnectionFactory(drSQLite, Fake(drSQLite, &calls));
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    WriteBytes(path, "[Connections]\r\nLocal=1\r\n[Local]\r\nDriver=SQLite\r\nDatabase=[blank]/tmp/x.db3\r\n");
    std::shared_ptr<TDataBaseConnection> engine;
    std::weak_ptr<TConnection> definition;
    {
        // The registry goes out of scope, and the engine must be what keeps the definition alive.
        TConnections registry(path, kNoArguments);
        definition = registry.GetItem("Local");
        engine = registry.GetItem("Local")->CreateDBConnection();
    }
    auto* fake = reinterpret_cast<TFakeEngine*>(engine.get());
    ASSERT_FALSE(definition.expired());
    EXPECT_EQ(fake->Definition, definition.lock());
    EXPECT_EQ(fake->Definition->Database(), "/tmp/x.db3");

    // A definition on the stack is handed over as a copy the engine owns.
    TConnection loose;
    loose.SetDriver("SQLite");
    loose.SetName("Loose");
    // The stack object is copied into a definition the engine shares, so the engine never points
    // at loose itself.
    auto e2 = loose.CreateDBConnection();
    auto* f2 = reinterpret_cast<TFakeEngine*>(e2.get());
    EXPECT_EQ(f2->Definition->Name(), "Loose");
    EXPECT_NE(f2->Definition.get(), &loose);
}

TEST(DriverOptionsTest, SetOperations)
{
    // A set of TDriverOption values: Include and Exclude change membership, and equality compares
    // the members.
    TDriverOptions s{drMySQL, drSQLite};
    EXPECT_TRUE(s.Contains(drMySQL));
    EXPECT_FALSE(s.Contains(drMSSQL));
    s.Include(drMSSQL);
    s.Exclude(drMySQL);
    EXPECT_EQ(s, TDriverOptions({drMSSQL, drSQLite}));
    EXPECT_TRUE(TDriverOptions().IsEmpty());
}

}  // namespace
