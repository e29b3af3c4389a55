#pragma once
// The program's settings object and the process-wide objects every tool relies on: the log file,
// the settings and the connection registry, made at start-up and freed at shut-down.
#include "common/settings/ConfigIni.h"

#include <QString>
#include <memory>

// The settings file, in the program's folder.
inline constexpr const char* kSettingsFileName = "Vorn.QTV.ERP.SupportTools.ini";

// "Local Settings": the local database chosen in its dialog, and statement tracing (read once at
// start-up into the data layer). Each property write goes to the file at once.
class TConfigIni : public TConfigIniBase {
public:
    // The settings file in the program's folder; the properties load with Create (Reload), which
    // makes the file when it is missing and writes both keys back.
    TConfigIni();
    // The same on another file (tests).
    explicit TConfigIni(const QString& AFileName);
    static std::unique_ptr<TConfigIni> Create() { return TConfigIniBase::Create<TConfigIni>(); }

    const QString& LocalSettingsDatabase() const { return FLocalSettingsDatabase; }
    void SetLocalSettingsDatabase(const QString& Value);
    bool SQLDebug() const { return FSQLDebug; }
    void SetSQLDebug(bool Value);

private:
    void BindProperties();

    QString FLocalSettingsDatabase;
    bool FSQLDebug = false;
};

// Null until start-up made it. When the settings file could not be made or read, start-up leaves
// an object with the defaults, not loaded from the file.
extern std::unique_ptr<TConfigIni> GlobalConfigIni;

// Makes GlobalLogger (a failure here raises: start-up ends), then the settings and the registry
// on the program's arguments; a failure in those is logged at error level and start-up goes on.
void InitializeGeneralModule();
void InitializeGeneralModule(const QStringList& arguments);
// Frees the registry, the settings and the log file, in this order.
void FinalizeGeneralModule();
// Once the main window is up: a warning that lists the connections the registry skipped and the
// "[blank]" values it had to leave in clear; nothing when every connection loaded as written.
void ShowStartupWarnings();
