#include "workbench/cfdi/CFDiActions.h"

#include "cfdi/pac/ServicePAC.h"
#include "workbench/cfdi/FormCFDiGlobalSustitution.h"
#include "workbench/cfdi/FormCFDiReStamp.h"
#include "workbench/cfdi/FormCFDiReprintPdf.h"
#include "workbench/general/Startup.h"
#include "workbench/main/MainWindow.h"

void RegisterCFDiToolModules()
{
    RegisterProgramModule({QStringLiteral("SAT.CFDi.PAC"), [] { RegisterServicePACClients(); }, [] { RegisterPACClientFactory({}); }},
                          QStringLiteral("SAT.CFDi.Version33"));
}

namespace {

// One window per tool: a second click brings the open one forward (two windows of one tool would
// only ever meet on the same documents). A window that is closing is no longer the open one.
template <class TForm>
void ShowCFDiTool(TFormMain& AFormMain)
{
    for (TForm* open : AFormMain.findChildren<TForm*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (open->isHidden())
            continue;
        if (open->isMinimized())
            open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    AFormMain.ShowToolWindow(new TForm());
}

} // namespace

void RegisterCFDiToolActions()
{
    RegisterMainAction(QStringLiteral("ActionReStamp"), [](TFormMain& AFormMain) { ShowCFDiTool<TFormCFDiReStamp>(AFormMain); });
    RegisterMainAction(QStringLiteral("ActionSustitutionCFDiGlobal"),
                       [](TFormMain& AFormMain) { ShowCFDiTool<TFormCFDiGlobalSustitution>(AFormMain); });
    RegisterMainAction(QStringLiteral("ActionCFDiReprintPDF"), [](TFormMain& AFormMain) { ShowCFDiTool<TFormCFDiReprintPdf>(AFormMain); });
}
