/*
 * Registers two actions on the main window. Packet View asks for a file, opens it in a new viewer
 * and adds the viewer as a child window only once it has loaded. Packet Monitor adds a monitor
 * window and maximizes its frame.
 */
#include "workbench/packets/PacketActions.h"

#include "platform/core/Guard.h"
#include "workbench/main/MainWindow.h"
#include "workbench/packets/PacketMonitorForm.h"
#include "workbench/packets/ReadPacketsForm.h"

#include <QMdiSubWindow>
#include <QPointer>

void RegisterPacketActions()
{
    RegisterMainAction(QStringLiteral("ActionPacketView"), [](TFormMain& AFormMain) {
        QString fileName;
        // A cancelled dialog leaves the action with nothing created.
        if (!AFormMain.ExecuteOpenDialogReadPackets(fileName))
            return;
        auto* form = new TFormReadPackets();
        // The QPointer turns null once the viewer is deleted, so the release below deletes only a
        // viewer that is still alive and never one that is already gone.
        const QPointer<TFormReadPackets> guard(form);
        {
            // Open closed the window; a window never shown is freed here before the error goes on.
            auto release = Finally([&guard] { delete guard.data(); });
            form->Open(fileName);
            // Reached only when Open returned normally, so the loaded viewer survives to be handed
            // to the main window.
            release.Dismiss();
        }
        AFormMain.AddChildWindow(form);
    });
    RegisterMainAction(QStringLiteral("ActionPacketMonitor"), [](TFormMain& AFormMain) {
        // The frame may come back null, and then nothing is maximized.
        if (QMdiSubWindow* frame = AFormMain.AddChildWindow(new TFormPacketMonitor()))
            frame->showMaximized();
    });
}
