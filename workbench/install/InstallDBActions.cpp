#include "workbench/install/InstallDBActions.h"

#include "workbench/install/InstallDBForm.h"
#include "workbench/main/MainWindow.h"

void RegisterInstallDBActions()
{
    RegisterMainAction(QStringLiteral("ActioniInstallDB"),
                       [](TFormMain& AFormMain) { AFormMain.ShowToolWindow(new TFormInstallDB()); });
}
