/*
 * Caches decrypted private keys under a SHA-256 digest of the key bytes and password.
 * AcquirePrivateKey looks the digest up and returns the cached key, or calls decrypt and inserts
 * the result; if two threads race, Insert keeps the first key and returns it to both. A sweeper
 * thread, started by Insert when none is running, erases entries unused for longer than the keep
 * time and ends once the map is empty or the store is stopping. gHeld counts live TPrivateKey
 * objects, so it also covers keys callers still hold after eviction.
 */
#include "common/ssl/PrivateKeyStore.h"

#include "common/ssl/OpenSslBinding.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Moved only by the TPrivateKey constructor and destructor, so it can exceed the number of entries
// in the store.
std::atomic<int> gHeld{0};

QByteArray PairDigest(const QByteArray& keyBytes, const QString& password)
{
    // The key's length first, so that no other split of the same bytes gives the same digest.
    const quint64 length = quint64(keyBytes.size());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Sized for the largest digest, then cut to the size EVP_DigestFinal_ex reports (32 bytes for
    // SHA-256).
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), &length, sizeof length) != 1
        || EVP_DigestUpdate(ctx.get(), keyBytes.constData(), size_t(keyBytes.size())) != 1
        || EVP_DigestUpdate(ctx.get(), password.utf16(), size_t(password.size()) * sizeof(char16_t)) != 1
        || EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1)
        RaiseOpenSSLError(QStringLiteral("Unable to digest the private key."));
    digest.resize(size);
    return digest;
}

class TKeyStore {
public:
    // FStopping under the lock makes the sweeper's loop end on its next check; the keys are
    // swapped out and freed only when dropped goes out of scope, after the join.
    ~TKeyStore()
    {
        std::map<QByteArray, TEntry> dropped;
        {
            std::lock_guard lock(FLock);
            FStopping = true;
            dropped.swap(FEntries);
        }
        FWake.notify_all();
        if (FSweeper.joinable())
            FSweeper.join();
    }

    // Refreshing LastUse does not wake the sweeper: it wakes at the old deadline, finds the entry
    // not yet due, and waits again until the new one.
    TPrivateKeyRef Find(const QByteArray& digest)
    {
        std::lock_guard lock(FLock);
        auto it = FEntries.find(digest);
        if (it == FEntries.end())
            return nullptr;
        it->second.LastUse = TClock::now();
        return it->second.Key;
    }

    TPrivateKeyRef Insert(const QByteArray& digest, TPrivateKeyRef key)
    {
        std::lock_guard lock(FLock);
        // If another thread stored the same digest between Find and Insert, the stored key wins
        // and the caller's key is freed when its last reference goes.
        auto [it, inserted] = FEntries.try_emplace(digest, TEntry{key, TClock::now()});
        if (!inserted) {
            it->second.LastUse = TClock::now();
            return it->second.Key;
        }
        // FSweeping is set here and cleared by the sweeper under the same lock, so at most one
        // sweeper loop runs at a time.
        if (!FStopping && !FSweeping) {
            // The previous sweeper has left its loop (and the lock) for good: only its return is left.
            if (FSweeper.joinable())
                FSweeper.join();
            FSweeping = true;
            FSweeper = std::thread([this] { Sweep(); });
        }
        FWake.notify_all();
        return key;
    }

    // Only the store's references go; a key a caller still holds stays alive. The sweeper then
    // finds the map empty and leaves its loop.
    void Clear()
    {
        std::map<QByteArray, TEntry> dropped;
        {
            std::lock_guard lock(FLock);
            dropped.swap(FEntries);
        }
        FWake.notify_all();
    }

    // The wake-up lets the sweeper recompute deadlines, so a shorter keep can free entries at
    // once.
    void SetKeep(std::chrono::milliseconds keep)
    {
        {
            std::lock_guard lock(FLock);
            FKeep = keep;
        }
        FWake.notify_all();
    }

    std::chrono::milliseconds Keep()
    {
        std::lock_guard lock(FLock);
        return FKeep;
    }

private:
    struct TEntry {
        TPrivateKeyRef Key;
        TClock::time_point LastUse;
    };

    // Frees each key when its keep time is over; runs while the store holds keys.
    void Sweep()
    {
        std::unique_lock lock(FLock);
        while (!FStopping && !FEntries.empty()) {
            const TClock::time_point now = TClock::now();
            TClock::time_point next = TClock::time_point::max();
            std::vector<TPrivateKeyRef> expired;
            for (auto it = FEntries.begin(); it != FEntries.end();) {
                // An entry last used at 10:00 with the default keep of five minutes is due at
                // 10:05.
                const TClock::time_point due = it->second.LastUse + FKeep;
                if (due <= now) {
                    expired.push_back(std::move(it->second.Key));
                    it = FEntries.erase(it);
                } else {
                    next = std::min(next, due);
                    ++it;
                }
            }
            // Keys are freed outside the lock so Find and Insert are not blocked meanwhile; the
            // rescan is needed because the map may have changed while unlocked.
            if (!expired.empty()) {
                lock.unlock();
                expired.clear();
                lock.lock();
                continue;
            }
            // The map is not empty here, so next is a real deadline; a notify ends the wait early.
            FWake.wait_until(lock, next);
        }
        // Cleared under the lock: an Insert that sees false knows this loop is over and may join
        // the thread.
        FSweeping = false;
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::map<QByteArray, TEntry> FEntries;
    std::chrono::milliseconds FKeep{std::chrono::minutes(5)};
    std::thread FSweeper;
    bool FSweeping = false;
    bool FStopping = false;
};

// Lets ReleaseCachedPrivateKeys avoid building the store, and loading OpenSSL, just to clear it.
std::atomic<bool> gStoreMade{false};

TKeyStore& Store()
{
    // OpenSSL first: its clean-up at exit then comes after the store has freed its keys.
    LoadLibeay32();
    static TKeyStore store;
    gStoreMade = true;
    return store;
}

} // namespace

TPrivateKey::TPrivateKey(EVP_PKEY* key) : FKey(key)
{
    ++gHeld;
}

TPrivateKey::~TPrivateKey()
{
    EVP_PKEY_free(FKey);
    --gHeld;
}

bool TPrivateKey::ProvedWith(const QByteArray& certificate) const
{
    std::lock_guard lock(FLock);
    return std::find(FProved.begin(), FProved.end(), certificate) != FProved.end();
}

void TPrivateKey::SetProvedWith(const QByteArray& certificate)
{
    std::lock_guard lock(FLock);
    if (std::find(FProved.begin(), FProved.end(), certificate) == FProved.end())
        FProved.push_back(certificate);
}

// Each call hashes the pair, including calls that hit the cache.
TPrivateKeyRef AcquirePrivateKey(const QByteArray& keyBytes, const QString& password, const std::function<EVP_PKEY*()>& decrypt)
{
    TKeyStore& store = Store();
    const QByteArray digest = PairDigest(keyBytes, password);
    if (TPrivateKeyRef key = store.Find(digest))
        return key;
    EVP_PKEY* key = decrypt();
    if (!key)
        RaiseOpenSSLError(QStringLiteral("Unable to read the private key."));
    // Owns the key until the TPrivateKey holds it, so a throwing make_shared does not leak it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, EVP_PKEY_free);
    auto held = std::make_shared<TPrivateKey>(owned.get());
    owned.release();
    // May return a key another thread inserted first, not the one decrypted here.
    return store.Insert(digest, std::move(held));
}

void SetPrivateKeyKeepTime(std::chrono::milliseconds keep)
{
    Store().SetKeep(keep);
}

std::chrono::milliseconds PrivateKeyKeepTime()
{
    return Store().Keep();
}

void ReleaseCachedPrivateKeys()
{
    // Nothing to free when no key was ever decrypted (nor OpenSSL to load, which may be missing).
    if (gStoreMade)
        Store().Clear();
}

int HeldPrivateKeyCount()
{
    return gHeld;
}
