/*
 * Builds the process-wide log, settings object and connection registry at start-up, and frees them
 * at shut-down. The settings object ties two keys of its "Local Settings" section to setters that
 * keep the field and store the value through SetValue. Start-up logs failures of the settings, the
 * registry or the PAC settings. It then fills any global still null with a fallback.
 * ShowStartupWarnings reports what the registry collected while loading during that start-up.
 */
#include "workbench/general/General.h"

#include "cfdi/pac/ServicePAC.h"
#include "common/log/Logger.h"
#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/core/ProgramDir.h"

#include <QCoreApplication>

std::unique_ptr<TConfigIni> GlobalConfigIni;

TConfigIni::TConfigIni() : TConfigIni(ProgramDir() + QString::fromLatin1(kSettingsFileName)) {}

TConfigIni::TConfigIni(const QString& AFileName) : TConfigIniBase(AFileName)
{
    // Each key name, section and entry is tied here to a lambda that calls the public setter. A
    // value handed in for a key therefore lands in the field and is stored back, the same as a
    // caller's write.
    BindProperties();
}

void TConfigIni::BindProperties()
{
    BindString(QStringLiteral("LocalSettingsDatabase"), QStringLiteral("Local Settings"), QStringLiteral("Database"),
               [this](const QString& v) { SetLocalSettingsDatabase(v); });
    BindBoolean(QStringLiteral("SQLDebug"), QStringLiteral("Local Settings"), QStringLiteral("SQLDebug"),
                [this](bool v) { SetSQLDebug(v); });
}

void TConfigIni::SetLocalSettingsDatabase(const QString& Value)
{
    FLocalSettingsDatabase = Value;
    SetValue(QStringLiteral("LocalSettingsDatabase"), Value);
}

void TConfigIni::SetSQLDebug(bool Value)
{
    FSQLDebug = Value;
    // SetValue takes text, so the Boolean goes through BoolToStr. The field and the stored key
    // always change together.
    SetValue(QStringLiteral("SQLDebug"), BoolToStr(Value));
}

void InitializeGeneralModule()
{
    InitializeGeneralModule(QCoreApplication::arguments());
}

void InitializeGeneralModule(const QStringList& arguments)
{
    // Outside the protected block: without a log there is no start-up.
    GlobalLogger = new TLoggerFile();
    // The log made just above lets the catch below report any failure in this block.
    try {
        GlobalConfigIni = TConfigIni::Create();
        GlobalConnections = std::make_unique<TConnections>(QString::fromLatin1(kSettingsFileName), arguments);
        // The value is copied once here. A later SetSQLDebug changes the settings but not
        // GlobalSQLDebug.
        GlobalSQLDebug = GlobalConfigIni->SQLDebug();
        // The PAC clients' SAT address, time-outs and trust anchors, when the file sets them.
        SetServicePACSettings(ReadServicePACSettings(ProgramDir() + QString::fromLatin1(kSettingsFileName), ServicePACSettings()));
    } catch (const Exception& e) {
        GlobalLogger->Log(e.Message(), llError);
    }
    // The tools find default settings and an empty registry rather than none. The settings object
    // is not loaded (the file could not be read); the registry reads nothing, as with "/install".
    if (!GlobalConfigIni)
        GlobalConfigIni = std::make_unique<TConfigIni>();
    // Only globals still null are replaced. If Create succeeded but the registry raised, the
    // loaded settings stay and only the registry gets the fallback. Its argument list has an empty
    // first entry, in the place where QCoreApplication::arguments puts the program path.
    if (!GlobalConnections)
        GlobalConnections = std::make_unique<TConnections>(QString::fromLatin1(kSettingsFileName),
                                                           QStringList{QString(), QStringLiteral("/install")});
}

void ShowStartupWarnings()
{
    if (!GlobalConnections)
        return;
    QStringList paragraphs;
    // Load errors come first, with the settings file's path. Warnings follow as their own
    // paragraph, and paragraphs are joined by a blank line.
    if (!GlobalConnections->LoadErrors().isEmpty())
        paragraphs << QStringLiteral("Some connections of the settings file \"%1\" could not be loaded; the "
                                     "others are ready to use.\n\n%2")
                          .arg(ProgramDir() + QString::fromLatin1(kSettingsFileName),
                               GlobalConnections->LoadErrors().join(QStringLiteral("\n")));
    if (!GlobalConnections->LoadWarnings().isEmpty())
        paragraphs << GlobalConnections->LoadWarnings().join(QStringLiteral("\n"));
    if (!paragraphs.isEmpty())
        TUtilVcl::MsgWarningDlg(paragraphs.join(QStringLiteral("\n\n")));
}

void FinalizeGeneralModule()
{
    // Each global is moved out, and so nulled, before its object is destroyed. Any code reached
    // from a destructor then finds null rather than a half-destroyed object. The order is the
    // reverse of creation, with the log freed last.
    std::unique_ptr<TConnections> connections = std::move(GlobalConnections);
    connections.reset();
    std::unique_ptr<TConfigIni> settings = std::move(GlobalConfigIni);
    settings.reset();
    TLoggerFile* logger = GlobalLogger;
    GlobalLogger = nullptr;
    delete logger;
}
