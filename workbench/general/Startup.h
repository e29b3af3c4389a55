#pragma once
// The program's own modules, brought up in a fixed order before the main window is made and
// taken down in the reverse order after it is gone. The list is explicit: nothing starts from a
// static initialiser.
#include <QString>
#include <QStringList>

#include <functional>

struct TProgramModule {
    QString Name;
    std::function<void()> Initialize;
    std::function<void()> Finalize;
};

// The modules in their start-up order: the ones of this layer, with the registered ones in place.
QList<TProgramModule> ProgramModules();
QList<TProgramModule> BaseProgramModules();
// Places a module of an upper layer right after the module named `after` (at the end when there is
// none); registering the same name twice keeps the first. Call before InitializeProgramModules.
void RegisterProgramModule(const TProgramModule& module, const QString& after);

// Runs every module's initialisation in order. A module whose initialisation raises ends the
// start-up: the ones already up are taken down again and the exception passes on.
void InitializeProgramModules();
// Runs the finalisations of the modules that were brought up, in reverse order.
void FinalizeProgramModules();
// The names of the modules brought up so far, in order.
QStringList InitializedProgramModules();
