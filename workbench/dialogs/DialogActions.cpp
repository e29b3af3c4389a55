/*
 * Registers the main window's "ActionEncrypt" and "ActionSetLocalDataBase" actions by name. Each
 * shows a new dialog modally through the main window.
 */
#include "workbench/dialogs/DialogActions.h"

#include "workbench/dialogs/EncryptForm.h"
#include "workbench/dialogs/InputDatabaseForm.h"
#include "workbench/main/MainWindow.h"

void RegisterDialogActions()
{
    RegisterMainAction(QStringLiteral("ActionEncrypt"),
                       [](TFormMain& AFormMain) { AFormMain.ShowModalDialog(new TFormEncrypt()); });
    RegisterMainAction(QStringLiteral("ActionSetLocalDataBase"),
                       [](TFormMain& AFormMain) { AFormMain.ShowModalDialog(new TFormInputDatabase()); });
}
