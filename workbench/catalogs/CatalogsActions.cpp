/*
 * Adds the main-window action; each firing opens a new catalogs update window.
 */
#include "workbench/catalogs/CatalogsActions.h"

#include "workbench/catalogs/FormCFDiCatalogsUpdate.h"
#include "workbench/main/MainWindow.h"

void RegisterCFDiCatalogsActions()
{
    RegisterMainAction(QStringLiteral("ActionCFDiCatalogsUpdate"),
                       [](TFormMain& AFormMain) { AFormMain.ShowToolWindow(new TFormCFDiCatalogsUpdate()); });
}
