/*
 * Registers the main-window action that opens the local-database build window on its own.
 */
#include "workbench/localdb/LocalDBActions.h"

#include "workbench/localdb/LocalDBForm.h"
#include "workbench/main/MainWindow.h"

void RegisterLocalDBActions()
{
    RegisterMainAction(QStringLiteral("ActionBuildLocalDatabase"),
                       [](TFormMain& AFormMain) { AFormMain.ShowToolWindow(new TFormBuildLocalDB()); });
}
