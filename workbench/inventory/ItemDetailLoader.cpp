/*
 * Runs the item window's queries on pool threads and keeps their connections where a cancel can
 * reach them. Load copies the request number, the hook and the shared cancel list into a task. The
 * task opens a connection of its own and keeps it attached to the cancel list while the statement
 * runs. It then queues the outcome to the application object's thread. There the delivery checks
 * the guarded loader pointer, lowers the pending count and compares the copied request number with
 * the loader's current one.
 */
#include "workbench/inventory/ItemDetailLoader.h"

#include "connections/engine/DataBaseConnection.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/ItemDetailForm.h"
#include "workbench/inventory/ItemDetailQueries.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

void TItemDetailCancels::Attach(const std::shared_ptr<TDataBaseConnection>& AConnection)
{
    std::lock_guard<std::mutex> guard(FLock);
    // The connection is listed before the flag is read, under the same lock, so a Cancel either
    // finds it in the list or has already set the flag that cancels it here.
    FLive.push_back(AConnection);
    if (FCancelled)
        AConnection->Cancel();
}

void TItemDetailCancels::Detach(const std::shared_ptr<TDataBaseConnection>& AConnection)
{
    std::lock_guard<std::mutex> guard(FLock);
    // This removes the given connection and, in the same pass, every entry whose connection is
    // already freed, so expired weak pointers do not pile up.
    FLive.remove_if([&](const std::weak_ptr<TDataBaseConnection>& w) {
        const auto live = w.lock();
        return !live || live == AConnection;
    });
}

void TItemDetailCancels::Cancel()
{
    std::lock_guard<std::mutex> guard(FLock);
    // The flag is set before the loop, so a connection attached later is cancelled by Attach
    // itself; entries whose connection is gone are skipped.
    FCancelled = true;
    for (const auto& w : FLive)
        if (const auto live = w.lock())
            live->Cancel();
}

void TItemDetailCancels::Reset()
{
    std::lock_guard<std::mutex> guard(FLock);
    // Only the flag is cleared: connections cancelled before stay cancelled.
    FCancelled = false;
}

bool TItemDetailCancels::Cancelled() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FCancelled;
}

TItemDetailLoader::TItemDetailLoader(TQueryHook AQueryHook, QObject* parent)
    : QObject(parent), FQueryHook(std::move(AQueryHook))
{
}

void TItemDetailLoader::Load(const std::shared_ptr<TConnection>& ADefinition, const QString& ASQL, bool AKardex,
                             TDelivery ADeliver)
{
    // The number is read now, on the calling thread. Example: a Load under request 3 followed by
    // NewRequest (FRequest becomes 4) is delivered with ACurrent false.
    const quint64 request = FRequest;
    QPointer<TItemDetailLoader> self(this);
    QThread* home = thread();
    // This is raised here and lowered only in the delivery. If the loader is gone first, the
    // delivery returns before touching it.
    ++FPending;
    // The task keeps its own copy of the hook: it never reads the loader's state.
    QThreadPool::globalInstance()->start([self, home, hook = FQueryHook, definition = ADefinition, sql = ASQL,
                                          kardex = AKardex, deliver = std::move(ADeliver), request,
                                          cancels = FCancels]() mutable {
        std::shared_ptr<TClientDataSet> rows;
        std::exception_ptr error;
        try {
            if (hook)
                hook(sql);
            const std::shared_ptr<TDataBaseConnection> cnn = TFormItemDetail::CreateConnection(*definition);
            cancels->Attach(cnn);
            // This runs on every exit, also when SelectInto or BuildKardex throws, so the list
            // never keeps this connection past its query.
            const auto detach = Finally([&] { cancels->Detach(cnn); });
            auto result = std::make_unique<TClientDataSet>();
            cnn->SelectInto(*result, sql);
            // The running totals are worked out here, off the user-interface thread.
            if (kardex)
                BuildKardex(*result);
            // The set was made on the pool thread; it is moved to the loader's thread before it is
            // handed over.
            result->moveToThread(home);
            rows = std::move(result);
        } catch (...) {
            // Any failure, from the hook, the connection or the query, is kept for delivery
            // instead of leaving the pool task.
            error = std::current_exception();
        }
        // Handed over whatever happened, so that nobody waits for ever.
        QMetaObject::invokeMethod(
            qApp,
            [self, deliver = std::move(deliver), rows = std::move(rows), error, request] {
                // With the loader gone nothing is delivered; the rows are freed with this lambda.
                if (!self)
                    return;
                --self->FPending;
                // The receiver only borrows the pointer: the set is freed with this lambda unless
                // its data was moved out.
                deliver(rows.get(), error, request == self->FRequest);
            },
            Qt::QueuedConnection);
    });
}
