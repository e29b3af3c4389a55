/*
 * Registers the main window's ActionItemDetail handler: each run adds a new item detail window as
 * a child window.
 */
#include "workbench/inventory/InventoryActions.h"

#include "workbench/inventory/ItemDetailForm.h"
#include "workbench/main/MainWindow.h"

void RegisterInventoryActions()
{
    RegisterMainAction(QStringLiteral("ActionItemDetail"),
                       [](TFormMain& AFormMain) { AFormMain.AddChildWindow(new TFormItemDetail()); });
}
