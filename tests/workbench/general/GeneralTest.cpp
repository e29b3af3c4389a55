// Start-up of the program's settings, log and registry in a program folder of the test's own.
#include "cfdi/model/Classes.h"
#include "cfdi/pac/ServicePAC.h"
#include "workbench/general/General.h"
#include "workbench/general/Startup.h"

#include "common/crypto/CryptoServices.h"
#include "common/log/Logger.h"
#include "common/mail/QtvMail.h"
#include "common/stacktrace/StackTrace.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/ini/IniFile.h"
#include "support/FileModes.h"
#include "support/MessageBoxes.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

class GeneralTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
        GlobalSQLDebug = false;
    }
    void TearDown() override
    {
        FinalizeGeneralModule();
        GlobalSQLDebug = false;
        qunsetenv("QTV_PROGRAM_DIR");
    }
    QString IniPath() const { return Dir.filePath(QStringLiteral("Vorn.QTV.ERP.SupportTools.ini")); }
    void WriteIni(const QByteArray& text) const
    {
        QFile f(IniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray ReadIni() const
    {
        QFile f(IniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Every line of today's ERROR log file.
    QString ErrorLog() const
    {
        QString all;
        for (const QFileInfo& fi : QDir(Dir.filePath(QStringLiteral("Log"))).entryInfoList({QStringLiteral("*.ERROR.log")})) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly))
                all += AnsiDecode(f.readAll());
        }
        return all;
    }
    static QStringList Args(const QString& first = QString())
    {
        return first.isEmpty() ? QStringList{QStringLiteral("qtv-workbench")}
                               : QStringList{QStringLiteral("qtv-workbench"), first};
    }
    QTemporaryDir Dir;
};

TEST_F(GeneralTest, EmptyProgramFolderGetsTheSettingsFileAndTheLogFolder)
{
    InitializeGeneralModule(Args());
    ASSERT_NE(GlobalLogger, nullptr);
    ASSERT_NE(GlobalConfigIni, nullptr);
    ASSERT_NE(GlobalConnections, nullptr);
    EXPECT_TRUE(QDir(Dir.filePath(QStringLiteral("Log"))).exists());
    EXPECT_EQ(ReadIni(), QByteArray("[Local Settings]\r\nDatabase=\r\nSQLDebug=False\r\n"));
    EXPECT_EQ(GlobalConnections->Count(), 0);
    EXPECT_FALSE(GlobalSQLDebug);
    EXPECT_TRUE(GlobalConfigIni->LocalSettingsDatabase().isEmpty());
    EXPECT_TRUE(ErrorLog().isEmpty());
}

// The settings file keeps the cipher texts of passwords under a key built into the program, and
// "Log" the customers' documents: under the umask most users have, start-up makes them the user's
// alone, and what it finds keeps the mode it has.
TEST_F(GeneralTest, StartUpUnderTheUsualUmaskMakesSecretsTheUsersAlone)
{
    TUmaskScope umask(022);
    InitializeGeneralModule(Args());
    GlobalLogger->Log(QStringLiteral("a line of the day"), llError);
    EXPECT_EQ(StatMode(IniPath()), "600");
    EXPECT_EQ(StatMode(Dir.filePath(QStringLiteral("Log"))), "700");
    const QStringList logs = QDir(Dir.filePath(QStringLiteral("Log"))).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(StatMode(Dir.filePath(QStringLiteral("Log/")) + logs[0]), "600");
    FinalizeGeneralModule();

    // Opened to a group by its owner: the next start writes the settings back and keeps that.
    ASSERT_TRUE(QFile::setPermissions(IniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    InitializeGeneralModule(Args());
    GlobalConfigIni->SetSQLDebug(true);
    EXPECT_EQ(StatMode(IniPath()), "640");
    EXPECT_EQ(StatMode(Dir.filePath(QStringLiteral("Log"))), "700");
}

// The program itself, started as a user starts it (umask 022) in an empty folder.
TEST_F(GeneralTest, TheProgramStartedWithTheUsualUmaskMakesSecretsTheUsersAlone)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTV_PROGRAM_DIR"), Dir.path());
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] { ::umask(022); });
    p.start(QStringLiteral(QTV_WORKBENCH), {});
    ASSERT_TRUE(p.waitForStarted(30000));
    QElapsedTimer clock;
    clock.start();
    // The settings are the last file start-up writes before the main window comes up.
    while (!ReadIni().contains("SQLDebug=False") && clock.elapsed() < 30000 && p.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().constData();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    EXPECT_EQ(ReadIni(), QByteArray("[Local Settings]\r\nDatabase=\r\nSQLDebug=False\r\n"));
    EXPECT_EQ(StatMode(IniPath()), "600");
    EXPECT_EQ(StatMode(Dir.filePath(QStringLiteral("Log"))), "700");
}

// "Contraseña1Ω" written with "[blank]" in a settings file saved as UTF-8 (no mark, as Linux
// editors save it), for a connection and for the mail: Ω is not in the cipher's code page, so the
// value stays in clear, start-up says which keys these are, and the second start reads what the
// first did. The other values are encrypted as before.
TEST_F(GeneralTest, APasswordBeyondTheCipherCodePageReadsTheSameOnEveryStart)
{
    const QString password = QStringLiteral("Contraseña1Ω");
    const QByteArray settings = QStringLiteral("[Local Settings]\r\nDatabase=Tienda\r\nSQLDebug=False\r\n\r\n[Connections]\r\nTienda=3060\r\n\r\n"
                                               "[Tienda]\r\nDriver=MySQL\r\nServer=[blank]db.tienda.local\r\nUsername=[blank]soporte\r\n"
                                               "Password=[blank]%1\r\n\r\n[SMTP Connection]\r\nHost=smtp.example.com\r\nPassword=[blank]%1\r\n")
                                    .arg(password)
                                    .toUtf8();
    WriteIni(settings);
    QByteArray afterFirst;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        InitializeGeneralModule(Args());
        ASSERT_EQ(GlobalConnections->Count(), 1);
        const auto tienda = GlobalConnections->GetItem(QStringLiteral("Tienda"));
        EXPECT_EQ(tienda->Password(), password);
        EXPECT_EQ(tienda->Username(), QStringLiteral("soporte"));
        EXPECT_EQ(tienda->Server(), QStringLiteral("db.tienda.local"));
        TQtvMail mail;
        mail.SetIniFile(IniPath());
        EXPECT_EQ(mail.Password, password);

        // Once the main window is up, the user is told which value stays in clear, and where.
        auto boxes = std::make_shared<TAnsweringProvider>();
        MsgDlgProvider = boxes;
        ShowStartupWarnings();
        MsgDlgProvider.reset();
        ASSERT_EQ(boxes->Shown.size(), 1);
        EXPECT_EQ(boxes->Shown[0].Flags & 0xF0, MB_ICONWARNING);
        EXPECT_TRUE(boxes->Shown[0].Text.contains(
            QStringLiteral("The value of \"Password\" in the section [Tienda] of \"%1\"").arg(IniPath())))
            << boxes->Shown[0].Text.toStdString();
        EXPECT_FALSE(boxes->Shown[0].Text.contains(QStringLiteral("Contrase")));
        EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
        FinalizeGeneralModule();
        if (start == 1)
            afterFirst = ReadIni();
    }
    // Both passwords are in the file as written, in UTF-8; the other secrets are cipher text.
    EXPECT_EQ(ReadIni(), afterFirst);
    EXPECT_EQ(afterFirst.count(("Password=[blank]" + password).toUtf8()), 2) << afterFirst.constData();
    TIniFile ini(IniPath());
    EXPECT_EQ(TCryptoServices::Decrypt(ini.ReadString(QStringLiteral("Tienda"), QStringLiteral("Server"))), QStringLiteral("db.tienda.local"));
    EXPECT_EQ(TCryptoServices::Decrypt(ini.ReadString(QStringLiteral("Tienda"), QStringLiteral("Username"))), QStringLiteral("soporte"));
    // Each start also wrote it to the log.
    EXPECT_EQ(LogFilesText(Dir.filePath(QStringLiteral("Log")), "WARNING").count(QStringLiteral("The value of \"Password\" in the section [Tienda]")), 2);
}

TEST_F(GeneralTest, PACSettingsComeFromTheirSectionAtStartUp)
{
    // A site points the PAC clients at a test SAT service and at its own CA; unset keys keep
    // what the clients had.
    const TServicePACSettings before = ServicePACSettings();
    WriteIni("[Local Settings]\r\nSQLDebug=False\r\n[PAC Connection]\r\nQueryCFDiAddress=https://sat.test.example/ConsultaCFDIService.svc\r\n"
             "Timeout=45000\r\nCAFile=certs/site.pem\r\n");
    InitializeGeneralModule(Args());
    const TServicePACSettings settings = ServicePACSettings();
    SetServicePACSettings(before);
    EXPECT_EQ(settings.QueryCFDiAddress, QStringLiteral("https://sat.test.example/ConsultaCFDIService.svc"));
    EXPECT_EQ(settings.TimeOut, 45000);
    EXPECT_EQ(settings.ConnectTimeOut, before.ConnectTimeOut);
    EXPECT_EQ(settings.CAFile, QDir(Dir.path()).filePath(QStringLiteral("certs/site.pem")));
}

TEST_F(GeneralTest, SQLDebugReachesTheDataLayerOnlyWhenTrue)
{
    const struct {
        const char* Name;
        const char* Ini;
        bool Expected;
    } cases[] = {
        {"True", "[Local Settings]\r\nDatabase=Demo\r\nSQLDebug=True\r\n", true},
        {"False", "[Local Settings]\r\nSQLDebug=False\r\n", false},
        {"absent key", "[Local Settings]\r\nDatabase=Demo\r\n", false},
    };
    for (const auto& c : cases) {
        WriteIni(c.Ini);
        GlobalSQLDebug = false;
        InitializeGeneralModule(Args());
        EXPECT_EQ(GlobalSQLDebug, c.Expected) << c.Name;
        EXPECT_EQ(GlobalConfigIni->SQLDebug(), c.Expected) << c.Name;
        // Both keys are in the file afterwards.
        EXPECT_TRUE(ReadIni().contains(c.Expected ? "SQLDebug=True" : "SQLDebug=False")) << c.Name;
        FinalizeGeneralModule();
    }
}

TEST_F(GeneralTest, RegistryLoadsTheConnectionsUnlessInstalling)
{
    WriteIni("[Local Settings]\r\nDatabase=Demo\r\nSQLDebug=True\r\n\r\n[Connections]\r\nDemo=\r\nDefault=Demo\r\n\r\n"
             "[Demo]\r\nDriver=SQLite\r\nDatabase=[blank]/tmp/none.db3\r\n");
    InitializeGeneralModule(Args());
    ASSERT_EQ(GlobalConnections->Count(), 1);
    EXPECT_EQ(GlobalConnections->Default(), QStringLiteral("Demo"));
    EXPECT_EQ(GlobalConfigIni->LocalSettingsDatabase(), QStringLiteral("Demo"));
    FinalizeGeneralModule();

    InitializeGeneralModule(Args(QStringLiteral("/install")));
    EXPECT_EQ(GlobalConnections->Count(), 0);
    // The settings are still read.
    EXPECT_EQ(GlobalConfigIni->LocalSettingsDatabase(), QStringLiteral("Demo"));
    EXPECT_TRUE(GlobalSQLDebug);
}

TEST_F(GeneralTest, UnreadableSettingsAreLoggedAndStartUpGoesOnWithDefaults)
{
    // A folder where the settings file should be: it can be neither made nor read.
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("Vorn.QTV.ERP.SupportTools.ini")));
    EXPECT_NO_THROW(InitializeGeneralModule(Args()));
    ASSERT_NE(GlobalLogger, nullptr);
    ASSERT_NE(GlobalConfigIni, nullptr);
    ASSERT_NE(GlobalConnections, nullptr);
    EXPECT_EQ(GlobalConnections->Count(), 0);
    EXPECT_FALSE(GlobalSQLDebug);
    EXPECT_FALSE(GlobalConfigIni->SQLDebug());
    EXPECT_TRUE(ErrorLog().contains(QStringLiteral("[ERROR]"))) << qPrintable(ErrorLog());
}

TEST_F(GeneralTest, ABadConnectionIsLoggedShownAndSkippedWhileTheRestStartsUp)
{
    WriteIni("[Local Settings]\r\nDatabase=X\r\nSQLDebug=True\r\n\r\n[Connections]\r\nX=\r\nDemo=\r\n\r\n"
             "[Demo]\r\nDriver=SQLite\r\nDatabase=[blank]/tmp/none.db3\r\n");
    InitializeGeneralModule(Args());
    EXPECT_TRUE(ErrorLog().contains(QStringLiteral("Params not found for connection \"X\""))) << qPrintable(ErrorLog());
    EXPECT_EQ(GlobalConfigIni->LocalSettingsDatabase(), QStringLiteral("X"));
    // The good connection loads, and start-up goes on to the data layer's settings.
    ASSERT_EQ(GlobalConnections->Count(), 1);
    EXPECT_EQ(GlobalConnections->Default(), QStringLiteral("Demo"));
    EXPECT_TRUE(GlobalSQLDebug);

    // Once the main window is up the user sees which connection was skipped.
    auto boxes = std::make_shared<TAnsweringProvider>();
    MsgDlgProvider = boxes;
    ShowStartupWarnings();
    MsgDlgProvider.reset();
    ASSERT_EQ(boxes->Shown.size(), 1);
    EXPECT_EQ(boxes->Shown[0].Flags & 0xF0, MB_ICONWARNING);
    EXPECT_TRUE(boxes->Shown[0].Text.contains(QStringLiteral("Params not found for connection \"X\"")))
        << qPrintable(boxes->Shown[0].Text);
    FinalizeGeneralModule();

    // Nothing is shown when every connection loaded.
    WriteIni("[Connections]\r\nDemo=\r\n[Demo]\r\nDriver=SQLite\r\n");
    InitializeGeneralModule(Args());
    boxes = std::make_shared<TAnsweringProvider>();
    MsgDlgProvider = boxes;
    ShowStartupWarnings();
    MsgDlgProvider.reset();
    EXPECT_TRUE(boxes->Shown.isEmpty());
}

TEST_F(GeneralTest, PropertyWritesGoToTheFileAtOnceAndKeepTheRest)
{
    WriteIni("; kept\r\n[Local Settings]\r\nDatabase=\r\nSQLDebug=False\r\n\r\n[Parameter Values]\r\nStore.ID=3\r\n");
    InitializeGeneralModule(Args());
    GlobalConfigIni->SetLocalSettingsDatabase(QStringLiteral("Local Copy"));
    GlobalConfigIni->SetSQLDebug(true);
    const QByteArray text = ReadIni();
    EXPECT_TRUE(text.contains("Database=Local Copy\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("SQLDebug=True\r\n")) << text.constData();
    EXPECT_TRUE(text.startsWith("; kept\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("[Parameter Values]\r\nStore.ID=3")) << text.constData();
    // Read back by a new object.
    TConfigIni again(IniPath());
    again.Reload();
    EXPECT_EQ(again.LocalSettingsDatabase(), QStringLiteral("Local Copy"));
    EXPECT_TRUE(again.SQLDebug());
}

TEST_F(GeneralTest, FinalizationFreesEverythingAndIsSafeTwice)
{
    InitializeGeneralModule(Args());
    FinalizeGeneralModule();
    EXPECT_EQ(GlobalLogger, nullptr);
    EXPECT_EQ(GlobalConfigIni, nullptr);
    EXPECT_EQ(GlobalConnections, nullptr);
    FinalizeGeneralModule();
}

TEST_F(GeneralTest, ModulesComeUpInOrderAndGoDownInReverse)
{
    const QStringList expected = {"Vorn.Common", "Vorn.Common.Xml.Libxml2", "Vorn.Connections", "Vorn.Common.Vcl",
                                  "OpenSSL.Libeay32Helper", "SAT.CFDi.Classes", "SAT.CFDi.Version32",
                                  "SAT.CFDi.Version33", "Vorn.QTV.ERP.SupportTools.General",
                                  "Vorn.Common.StackTrace"};
    QStringList names;
    for (const TProgramModule& m : ProgramModules())
        names.append(m.Name);
    EXPECT_EQ(names, expected);

    InitializeProgramModules();
    EXPECT_EQ(InitializedProgramModules(), expected);
    EXPECT_NE(GlobalLogger, nullptr);
    // The CFDI registry holds both versions' classes (20 and 31), resolving to 3.3.
    ASSERT_NE(GlobalClasses, nullptr);
    EXPECT_EQ(GlobalClasses->Count(), 51);
    EXPECT_NE(GlobalClasses->GetInstance(QStringLiteral("TComprobante")), nullptr);
    EXPECT_TRUE(IsStackTraceActive());
    try {
        throw Exception(QStringLiteral("with a stack"));
    } catch (const Exception& e) {
        EXPECT_FALSE(e.StackTrace().isEmpty());
    }
    FinalizeProgramModules();
    EXPECT_TRUE(InitializedProgramModules().isEmpty());
    EXPECT_FALSE(IsStackTraceActive());
    EXPECT_EQ(GlobalLogger, nullptr);
    EXPECT_EQ(GlobalConnections, nullptr);
    EXPECT_EQ(GlobalClasses, nullptr);
}

TEST_F(GeneralTest, ModulesOfUpperLayersTakeTheirPlaceInTheOrder)
{
    QStringList calls;
    RegisterProgramModule({QStringLiteral("Vorn.FrxFunctions"), [&] { calls << "up"; }, [&] { calls << "down"; }},
                          QStringLiteral("Vorn.Common.Xml.Libxml2"));
    // The same name twice keeps the first.
    RegisterProgramModule({QStringLiteral("Vorn.FrxFunctions"), [] {}, [] {}}, QStringLiteral("Vorn.Common"));
    QStringList names;
    for (const TProgramModule& m : ProgramModules())
        names.append(m.Name);
    EXPECT_EQ(names, (QStringList{"Vorn.Common", "Vorn.Common.Xml.Libxml2", "Vorn.FrxFunctions", "Vorn.Connections",
                                  "Vorn.Common.Vcl", "OpenSSL.Libeay32Helper", "SAT.CFDi.Classes", "SAT.CFDi.Version32",
                                  "SAT.CFDi.Version33", "Vorn.QTV.ERP.SupportTools.General",
                                  "Vorn.Common.StackTrace"}));
    InitializeProgramModules();
    FinalizeProgramModules();
    EXPECT_EQ(calls, (QStringList{"up", "down"}));
}

}  // namespace
