/*
 * Keeps the ordered list of program modules and runs it; each module is a name with an initialise
 * and a finalise function. ProgramModules merges modules registered by upper layers into the base
 * list, each after the module it names. InitializeProgramModules runs them in order and records
 * each that came up in gStarted, and FinalizeProgramModules takes that record down in reverse.
 * Errors that must not stop start-up wait in gDeferredErrors until the general module has made the
 * log; they are then written and cleared.
 */
#include "workbench/general/Startup.h"

#include "cfdi/model/Classes.h"
#include "cfdi/model/Version32.h"
#include "cfdi/model/Version33.h"
#include "common/log/Logger.h"
#include "common/ssl/OpenSslBinding.h"
#include "common/ssl/PrivateKeyStore.h"
#include "common/stacktrace/StackTrace.h"
#include "common/util/Globals.h"
#include "common/vcl/UtilVcl.h"
#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/mssql/MSSQLEngine.h"
#include "connections/schema/DBSchema.h"
#include "platform/core/Guard.h"
#include "workbench/general/General.h"

#include <QList>

namespace {

// A module is added only after its Initialize returned. Finalisation therefore never runs a module
// that did not come up.
QList<TProgramModule> gStarted;
// Modules of the program's upper layers (the report functions, ...), each placed after a named module.
QList<QPair<QString, TProgramModule>> gInserted;
// A failure of a module that need not stop the program, logged once the log exists.
QStringList gDeferredErrors;

void LogDeferredErrors()
{
    // Without a log the messages are dropped, and the list is cleared either way.
    for (const QString& message : std::as_const(gDeferredErrors))
        if (GlobalLogger)
            GlobalLogger->Log(message, llError);
    gDeferredErrors.clear();
}

}  // namespace

void RegisterProgramModule(const TProgramModule& module, const QString& after)
{
    // Duplicates are matched on the name alone. A second registration that names another anchor is
    // ignored.
    for (const auto& entry : std::as_const(gInserted))
        if (entry.second.Name == module.Name)
            return;
    gInserted.append({after, module});
}

QList<TProgramModule> ProgramModules()
{
    QList<TProgramModule> modules = BaseProgramModules();
    // Registrations are inserted in the order they were made, each into the list as it stands, so
    // a module may name an earlier registered one as its anchor. The last match wins, and with no
    // match the module goes at the end. For example, base A,B with (A,X) then (A,Y) gives A,X,B
    // and then A,Y,X,B.
    for (const auto& [after, module] : std::as_const(gInserted)) {
        qsizetype at = modules.size();
        for (qsizetype i = 0; i < modules.size(); ++i)
            if (modules[i].Name == after)
                at = i + 1;
        modules.insert(at, module);
    }
    return modules;
}

QList<TProgramModule> BaseProgramModules()
{
    return {
        {QStringLiteral("Vorn.Common"),
         [] {
             TrackingLogEnabled = false;
             InitializeCommonGlobals();
         },
         [] { FinalizeCommonGlobals(); }},
        {QStringLiteral("Vorn.Common.Xml.Libxml2"), [] { InitializeXmlModule(); }, [] { FinalizeXmlModule(); }},
        {QStringLiteral("Vorn.Connections"),
         [] {
             InitializeDBSchemas();
             // Tracing stays off until the general module copies the setting from the settings
             // file.
             GlobalSQLDebug = false;
             RegisterDataBaseEngines();
             RegisterMSSQLEngine();
         },
         [] { FinalizeDBSchemas(); }},
        {QStringLiteral("Vorn.Common.Vcl"), [] { InitializeVclModule(); }, [] { FinalizeVclModule(); }},
        {QStringLiteral("OpenSSL.Libeay32Helper"),
         [] {
             // Only the CFDI tools need OpenSSL: without it the program still starts.
             try {
                 LoadLibeay32();
             } catch (const Exception& e) {
                 // The log is not made until the general module, further down this list, so the
                 // message is kept for LogDeferredErrors.
                 gDeferredErrors.append(e.Message());
             }
         },
         [] {
             // Cached keys are released first, while the library is still loaded.
             ReleaseCachedPrivateKeys();
             UnloadLibeay32();
         }},
        {QStringLiteral("SAT.CFDi.Classes"), [] { InitializeCFDiClasses(); }, [] { FinalizeCFDiClasses(); }},
        {QStringLiteral("SAT.CFDi.Version32"), [] { RegisterVersion32Classes(); }, [] {}},
        {QStringLiteral("SAT.CFDi.Version33"), [] { RegisterVersion33Classes(); }, [] {}},
        {QStringLiteral("Vorn.QTV.ERP.SupportTools.General"),
         [] {
             InitializeGeneralModule();
             // This runs right after InitializeGeneralModule has made the log, so errors kept by
             // earlier modules are written as early as possible.
             LogDeferredErrors();
         },
         [] { FinalizeGeneralModule(); }},
        {QStringLiteral("Vorn.Common.StackTrace"), [] { InitializeStackTrace(); }, [] { FinalizeStackTrace(); }},
    };
}

void InitializeProgramModules()
{
    for (const TProgramModule& module : ProgramModules()) {
        // A module that fails to start finalises the ones started before it.
        auto finalize = Finally([] { FinalizeProgramModules(); });
        // If Initialize raises, the guard finalises gStarted, which does not yet hold this module,
        // and the exception passes on. Dismiss keeps a successful step from tearing anything down.
        module.Initialize();
        finalize.Dismiss();
        gStarted.append(module);
    }
}

void FinalizeProgramModules()
{
    while (!gStarted.isEmpty()) {
        // The module is taken off the list before Finalize runs. A finaliser that raises leaves it
        // out of gStarted, so a later call does not run it again.
        const TProgramModule module = gStarted.takeLast();
        module.Finalize();
    }
    // Errors kept for a log that never came are discarded, so a later start-up begins empty.
    gDeferredErrors.clear();
}

QStringList InitializedProgramModules()
{
    QStringList names;
    for (const TProgramModule& module : std::as_const(gStarted))
        names.append(module.Name);
    return names;
}
