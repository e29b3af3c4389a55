// Start-up of the program's settings, log and registry in a program folder of the test's own.
#include "cfdi/model/Classes.h"
#include "cfdi/pac/ServicePAC.h"
#include "workbench/general/General.h"
#include "workbench/general/Startup.h"

#include "common/log/Logger.h"
#include "common/stacktrace/StackTrace.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/core/AnsiCodePage.h"
#include "support/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
