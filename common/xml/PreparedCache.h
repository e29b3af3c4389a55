#pragma once
// A process-wide store of prepared library objects (compiled stylesheets, parsed schema sets),
// looked up by a text key from any thread. Values are shared: one dropped from the store while a
// caller still works with it lives until that caller lets it go. The store keeps at most Capacity
// values and drops the least recently used one beyond that, so texts that come and go (a user's
// own stylesheet) cannot make it grow without end. Building a missing value is the caller's
// business (under a lock of its choice, so that one key is built once).
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <memory>

template <typename TValue>
class TPreparedCache {
public:
    explicit TPreparedCache(qsizetype capacity) : FCapacity(capacity) {}
    TPreparedCache(const TPreparedCache&) = delete;
    TPreparedCache& operator=(const TPreparedCache&) = delete;

    std::shared_ptr<const TValue> Find(const QString& key)
    {
        QMutexLocker lock(&FLock);
        auto it = FEntries.find(key);
        if (it == FEntries.end())
            return nullptr;
        it->LastUse = ++FClock;
        return it->Value;
    }

    // Stores the value unless the key already has one; returns the one stored.
    std::shared_ptr<const TValue> Insert(const QString& key, std::shared_ptr<const TValue> value)
    {
        std::shared_ptr<const TValue> dropped; // freed after the lock is let go
        QMutexLocker lock(&FLock);
        auto it = FEntries.find(key);
        if (it != FEntries.end()) {
            it->LastUse = ++FClock;
            return it->Value;
        }
        if (FEntries.size() >= FCapacity) {
            auto oldest = FEntries.begin();
            for (auto e = FEntries.begin(); e != FEntries.end(); ++e)
                if (e->LastUse < oldest->LastUse)
                    oldest = e;
            dropped = std::move(oldest->Value);
            FEntries.erase(oldest);
        }
        FEntries.insert(key, TEntry{value, ++FClock});
        return value;
    }

    void Clear()
    {
        QHash<QString, TEntry> dropped;
        QMutexLocker lock(&FLock);
        dropped.swap(FEntries);
    }

    qsizetype Count()
    {
        QMutexLocker lock(&FLock);
        return FEntries.size();
    }

private:
    struct TEntry {
        std::shared_ptr<const TValue> Value;
        quint64 LastUse = 0;
    };
    QMutex FLock;
    QHash<QString, TEntry> FEntries;
    quint64 FClock = 0;
    const qsizetype FCapacity;
};
