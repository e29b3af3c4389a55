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

void RegisterCFDiToolActions()
{
    RegisterMainAction(QStringLiteral("ActionReStamp"),
                       [](TFormMain& AFormMain) { AFormMain.ShowToolWindow(new TFormCFDiReStamp()); });
    RegisterMainAction(QStringLiteral("ActionSustitutionCFDiGlobal"),
                       [](TFormMain& AFormMain) { AFormMain.ShowToolWindow(new TFormCFDiGlobalSustitution()); });
    RegisterMainAction(QStringLiteral("ActionCFDiReprintPDF"),
                       [](TFormMain& AFormMain) { AFormMain.ShowToolWindow(new TFormCFDiReprintPdf()); });
}
