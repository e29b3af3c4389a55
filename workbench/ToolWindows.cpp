#include "workbench/ToolWindows.h"

#include "workbench/dialogs/DialogActions.h"
#include "workbench/main/MainWindow.h"
#include "workbench/packets/PacketActions.h"

// Each tool window's module enables its own actions here, e.g.
//   RegisterMainAction("ActionItemDetail", [](TFormMain& m) { m.AddChildWindow(new TFormItemDetail()); });
// Actions without an entry stay disabled.
void RegisterToolWindows()
{
    RegisterDialogActions();
    RegisterPacketActions();
}
