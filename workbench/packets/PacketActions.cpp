#include "workbench/packets/PacketActions.h"

#include "workbench/main/MainWindow.h"
#include "workbench/packets/PacketMonitorForm.h"
#include "workbench/packets/ReadPacketsForm.h"

#include <QMdiSubWindow>
#include <QPointer>

void RegisterPacketActions()
{
    RegisterMainAction(QStringLiteral("ActionPacketView"), [](TFormMain& AFormMain) {
        QString fileName;
        if (!AFormMain.ExecuteOpenDialogReadPackets(fileName))
            return;
        auto* form = new TFormReadPackets();
        const QPointer<TFormReadPackets> guard(form);
        try {
            form->Open(fileName);
        } catch (...) {
            // Open closed the window; a window never shown is freed here before the error goes on.
            delete guard.data();
            throw;
        }
        AFormMain.AddChildWindow(form);
    });
    RegisterMainAction(QStringLiteral("ActionPacketMonitor"), [](TFormMain& AFormMain) {
        if (QMdiSubWindow* frame = AFormMain.AddChildWindow(new TFormPacketMonitor()))
            frame->showMaximized();
    });
}
