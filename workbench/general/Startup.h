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

// The modules in their start-up order.
QList<TProgramModule> ProgramModules();

// Runs every module's initialisation in order. A module whose initialisation raises ends the
// start-up: the ones already up are taken down again and the exception passes on.
void InitializeProgramModules();
// Runs the finalisations of the modules that were brought up, in reverse order.
void FinalizeProgramModules();
// The names of the modules brought up so far, in order.
QStringList InitializedProgramModules();
