#include "workbench/inventory/ItemDetailLoader.h"

#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/ItemDetailForm.h"
#include "workbench/inventory/ItemDetailQueries.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

TItemDetailLoader::TItemDetailLoader(TQueryHook AQueryHook, QObject* parent)
    : QObject(parent), FQueryHook(std::move(AQueryHook))
{
}

void TItemDetailLoader::Load(const std::shared_ptr<TConnection>& ADefinition, const QString& ASQL, bool AKardex,
                             TDelivery ADeliver)
{
    const quint64 request = FRequest;
    QPointer<TItemDetailLoader> self(this);
    QThread* home = thread();
    ++FPending;
    // The task keeps its own copy of the hook: it never reads the loader's state.
    QThreadPool::globalInstance()->start([self, home, hook = FQueryHook, definition = ADefinition, sql = ASQL,
                                          kardex = AKardex, deliver = std::move(ADeliver), request]() mutable {
        std::shared_ptr<TClientDataSet> rows;
        std::exception_ptr error;
        try {
            if (hook)
                hook(sql);
            const std::shared_ptr<TDataBaseConnection> cnn = TFormItemDetail::CreateConnection(*definition);
            auto result = std::make_unique<TClientDataSet>();
            cnn->SelectInto(*result, sql);
            // The running totals are worked out here, off the user-interface thread.
            if (kardex)
                BuildKardex(*result);
            result->moveToThread(home);
            rows = std::move(result);
        } catch (...) {
            error = std::current_exception();
        }
        // Handed over whatever happened, so that nobody waits for ever.
        QMetaObject::invokeMethod(
            qApp,
            [self, deliver = std::move(deliver), rows = std::move(rows), error, request] {
                if (!self)
                    return;
                --self->FPending;
                deliver(rows.get(), error, request == self->FRequest);
            },
            Qt::QueuedConnection);
    });
}
