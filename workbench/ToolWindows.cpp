#include "workbench/ToolWindows.h"

#include "workbench/catalogs/CatalogsActions.h"
#include "workbench/cfdi/CFDiActions.h"
#include "workbench/dialogs/DialogActions.h"
#include "workbench/general/Startup.h"
#include "workbench/importdata/ImportDataActions.h"
#include "workbench/inventory/InventoryActions.h"
#include "workbench/install/InstallDBActions.h"
#include "workbench/localdb/LocalDBActions.h"
#include "workbench/main/MainWindow.h"
#include "workbench/report/FormReport.h"
#include "workbench/report/FrxFunctions.h"
#include "workbench/packets/PacketActions.h"

// Each tool window's module enables its own actions here, e.g.
//   RegisterMainAction("ActionItemDetail", [](TFormMain& m) { m.AddChildWindow(new TFormItemDetail()); });
// Actions without an entry stay disabled.
void RegisterToolModules()
{
    // The report functions come up right after the XML library, before the data access.
    RegisterProgramModule({QStringLiteral("Vorn.FrxFunctions"), [] { InitializeFrxFunctions(); },
                           [] { FinalizeFrxFunctions(); }},
                          QStringLiteral("Vorn.Common.Xml.Libxml2"));
    // The PAC clients come up with the CFDI classes they work on.
    RegisterCFDiToolModules();
}

void RegisterToolWindows()
{
    RegisterReportWindow();
    RegisterDialogActions();
    RegisterPacketActions();
    RegisterImportDataActions();
    RegisterCFDiCatalogsActions();
    RegisterInventoryActions();
    RegisterInstallDBActions();
    RegisterCFDiToolActions();
    RegisterLocalDBActions();
}
