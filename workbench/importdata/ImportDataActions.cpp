/*
 * Registers, for ActionImportData, a handler that makes a new import window on each trigger and
 * gives it to the main window to show.
 */
#include "workbench/importdata/ImportDataActions.h"

#include "workbench/importdata/ImportDataForm.h"
#include "workbench/main/MainWindow.h"

void RegisterImportDataActions()
{
    RegisterMainAction(QStringLiteral("ActionImportData"),
                       [](TFormMain& AFormMain) { AFormMain.ShowToolWindow(new TFormImportData()); });
}
