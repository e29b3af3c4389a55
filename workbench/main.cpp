// The workbench's entry routine: the program's modules in their order, the main window, the
// event loop, and the modules taken down again in reverse order.
#include "workbench/ToolWindows.h"
#include "workbench/general/General.h"
#include "workbench/general/Startup.h"
#include "workbench/main/Application.h"
#include "workbench/main/MainWindow.h"

#include "platform/core/Exception.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("Vorn QTV Support Tools"));
    app.InstallTerminationHandler();
    try {
        RegisterToolModules();
        InitializeProgramModules();
    } catch (const std::exception& e) {
        const auto* ex = dynamic_cast<const Exception*>(&e);
        std::fprintf(stderr, "Start-up failed: %s\n", ex ? qUtf8Printable(ex->Message()) : e.what());
        return 1;
    }
    int result = 0;
    {
        RegisterToolWindows();
        auto formMain = std::make_unique<TFormMain>();
        FormMain = formMain.get();
        formMain->show();
        ShowStartupWarnings();
        result = app.exec();
        // The windows go before the modules they use.
        formMain.reset();
    }
    FinalizeProgramModules();
    return result;
}
