/*
 * A process-wide list of statement listeners guarded by a mutex: registration appends to it, and
 * each notification calls a snapshot of the list.
 */
#include "connections/engine/StatementListeners.h"

#include <QMutex>
#include <QMutexLocker>

#include <vector>

namespace {

struct TListeners {
    QMutex Lock;
    std::vector<TStatementRunListener> Items;
};

TListeners& Listeners()
{
    // A function-local static is built thread-safely on first use, so it exists even when
    // registration happens during static initialisation.
    static TListeners listeners;
    return listeners;
}

} // namespace

void AddStatementRunListener(TStatementRunListener listener)
{
    TListeners& listeners = Listeners();
    QMutexLocker lock(&listeners.Lock);
    listeners.Items.push_back(std::move(listener));
}

void NotifyStatementRun(const QString& connectionName, const QString& statement)
{
    TListeners& listeners = Listeners();
    std::vector<TStatementRunListener> items;
    {
        QMutexLocker lock(&listeners.Lock);
        // Copying under the lock and calling outside it lets a listener add listeners or run long
        // without blocking others; a listener added during a call is heard from the next statement
        // on.
        items = listeners.Items;
    }
    for (const TStatementRunListener& listener : items)
        listener(connectionName, statement);
}
