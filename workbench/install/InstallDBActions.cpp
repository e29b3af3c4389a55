#include "workbench/install/InstallDBActions.h"

#include "workbench/install/InstallDBForm.h"
#include "workbench/main/MainWindow.h"

#include <memory>

void RegisterInstallDBActions()
{
    RegisterMainAction(QStringLiteral("ActioniInstallDB"), [](TFormMain& AFormMain) {
        auto form = std::make_unique<TFormInstallDB>();
        // A window that cannot install says why and does not open.
        if (form->CreateError())
            std::rethrow_exception(form->CreateError());
        AFormMain.ShowToolWindow(form.release());
    });
}
