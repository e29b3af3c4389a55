#pragma once
// The item window's queries, apart from any widget: each runs on a pool thread with a connection of
// its own, and its rows come back to the loader's thread tagged with the request they were asked
// under. A newer request makes the results of older ones stale, so what the window shows always
// belongs to what was asked for last. Results reach the loader through a guarded pointer: once the
// loader is gone, nothing is delivered.
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class TClientDataSet;
class TConnection;
class TDataBaseConnection;

// The connections of the window's queries and repairs under way, which Cancel reaches from the
// window's thread: each running statement ends within seconds whatever the server does, and a
// connection attached after the Cancel is cancelled at once, until Reset.
class TItemDetailCancels {
public:
    void Attach(const std::shared_ptr<TDataBaseConnection>& AConnection);
    void Detach(const std::shared_ptr<TDataBaseConnection>& AConnection);
    void Cancel();
    void Reset();
    bool Cancelled() const;

private:
    mutable std::mutex FLock;
    std::list<std::weak_ptr<TDataBaseConnection>> FLive;
    bool FCancelled = false;
};

class TItemDetailLoader : public QObject {
    Q_OBJECT
public:
    // Called on the pool thread before each query runs, with the query's text.
    using TQueryHook = std::function<void(const QString& ASQL)>;
    // On the loader's thread: the rows (null when the query failed; the receiver may take them over
    // with MoveDataSet, they are freed after the call), the failure (null when it did not fail),
    // and whether the request it was asked under is still the latest one.
    using TDelivery = std::function<void(TClientDataSet* ARows, std::exception_ptr AError, bool ACurrent)>;

    explicit TItemDetailLoader(TQueryHook AQueryHook = {}, QObject* parent = nullptr);

    // A new request: everything asked for before it is stale from now on. Returns its number.
    quint64 NewRequest() { return ++FRequest; }
    quint64 Request() const { return FRequest; }
    // Queries started and not yet delivered.
    int Pending() const { return FPending; }
    // Where the window's Cancel reaches the connections of the queries under way.
    const std::shared_ptr<TItemDetailCancels>& Cancels() const { return FCancels; }

    // Runs the query under the current request on a connection made from the definition (see
    // TFormItemDetail::CreateConnection); with AKardex the running totals are worked out on the
    // pool thread as well. ADeliver is called once, also when the query fails.
    void Load(const std::shared_ptr<TConnection>& ADefinition, const QString& ASQL, bool AKardex, TDelivery ADeliver);

private:
    const TQueryHook FQueryHook;
    quint64 FRequest = 0;
    int FPending = 0;
    const std::shared_ptr<TItemDetailCancels> FCancels = std::make_shared<TItemDetailCancels>();
};
