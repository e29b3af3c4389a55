#include "workbench/dialogs/DatabaseWork.h"

#include "connections/engine/DataBaseConnection.h"
#include "platform/core/Exception.h"
#include "platform/db/DbDriver.h"
#include "platform/report/preview/Progress.h"

#include <QSemaphore>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace {

// One run on a worker: its end and its error.
struct TDatabaseRun {
    QSemaphore Done;
    std::exception_ptr Error;
};

}  // namespace

TDatabaseWorkEnd RunDatabaseWork(QWidget* AParent, const QString& ACaption, TDataBaseConnection& ACnn,
                                 const std::function<void(TDataBaseConnection&)>& AWork, QString* ACancelMessage)
{
    // Before the worker starts: a Cancel from now on is never lost.
    ACnn.ResetCancel();
    auto run = std::make_shared<TDatabaseRun>();
    TDataBaseConnection* cnn = &ACnn;
    QThreadPool::globalInstance()->start([run, cnn, AWork] {
        try {
            AWork(*cnn);
        } catch (...) {
            run->Error = std::current_exception();
        }
        run->Done.release();
    });
    bool cancelled = false;
    {
        TfrxProgress progress(AParent, ACaption);
        progress.SetMessage(QStringLiteral("%1: waiting for the server...").arg(ACaption));
        // The window keeps painting and Cancel answers; the statement ends within seconds,
        // whatever the server does. The worker always ends before this returns.
        while (!run->Done.tryAcquire(1, 20)) {
            if (!cancelled && progress.Step()) {
                cancelled = true;
                ACnn.Cancel();
            }
        }
    }
    // The Cancel was for this run alone.
    ACnn.ResetCancel();
    if (!run->Error)
        return TDatabaseWorkEnd::Done;
    try {
        std::rethrow_exception(run->Error);
    } catch (const std::exception& e) {
        if (!cancelled || DbErrorKind(e) != TDbErrorKind::Cancelled)
            throw;
        if (ACancelMessage) {
            const auto* ex = dynamic_cast<const Exception*>(&e);
            *ACancelMessage = ex ? ex->Message() : QString::fromLocal8Bit(e.what());
        }
    }
    return TDatabaseWorkEnd::Cancelled;
}
