#pragma once
// A user in front of a window that waits for a silent server: a timer of the program counts its
// ticks (they go on only while the window stays responsive), and once the stall has begun and
// fifteen ticks went by, Cancel is pressed on the progress window that shows.
#include "platform/report/preview/Progress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <functional>

class TCancelWhenStalled {
public:
    // AStalled tells, on the window's thread, whether the stall has begun (it may start it);
    // ABeforeCancel runs just before Cancel is pressed.
    explicit TCancelWhenStalled(std::function<bool()> AStalled, std::function<void()> ABeforeCancel = {})
    {
        QObject::connect(&FHeartbeat, &QTimer::timeout, [this] { ++Ticks; });
        FHeartbeat.start(20);
        QObject::connect(&FWatcher, &QTimer::timeout,
                         [this, stalled = std::move(AStalled), before = std::move(ABeforeCancel)] {
                             if (TicksAtStall < 0 && stalled()) {
                                 TicksAtStall = Ticks;
                                 return;
                             }
                             TfrxProgress* progress = nullptr;
                             for (QWidget* w : QApplication::topLevelWidgets())
                                 if (auto* p = qobject_cast<TfrxProgress*>(w); p && p->isVisible())
                                     progress = p;
                             if (TicksAtStall >= 0 && progress && !SinceCancel.isValid() && Ticks >= TicksAtStall + 15) {
                                 if (before)
                                     before();
                                 SinceCancel.start();
                                 progress->CancelButton()->click();
                             }
                         });
        FWatcher.start(10);
    }

    // The milliseconds since Cancel was pressed, or -1 when it was not.
    qint64 SinceCancelMs() const { return SinceCancel.isValid() ? SinceCancel.elapsed() : -1; }
    // Stops watching and counting; returns SinceCancelMs() as it was then.
    qint64 Stop()
    {
        const qint64 ms = SinceCancelMs();
        FWatcher.stop();
        FHeartbeat.stop();
        return ms;
    }

    int Ticks = 0;
    int TicksAtStall = -1;
    QElapsedTimer SinceCancel;

private:
    QTimer FHeartbeat;
    QTimer FWatcher;
};
