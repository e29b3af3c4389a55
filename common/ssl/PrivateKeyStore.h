#pragma once
// Decrypted private keys, shared by the signers of one (key bytes, password) pair, so that sealing
// one document after another decrypts the key (a deliberately slow key derivation) once.
//
// A key stays in memory while a signer holds it, and for the keep time after its last use by a
// new signer (five minutes unless set); then it is freed, and OpenSSL clears its private numbers
// as it frees them. The store is looked up by a SHA-256 digest of the pair, so it holds neither
// the password nor the encrypted bytes. A decryption that fails leaves nothing behind: a wrong
// password fails every time. Safe to use from several threads.
#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A decrypted key, and the certificates (by their bytes) that a signature made with it has
// verified with: the proof that the key belongs to a certificate is made once per pair, since
// reading the certificate again for every seal costs about as much as the signature.
class TPrivateKey {
public:
    explicit TPrivateKey(EVP_PKEY* key); // takes it over
    ~TPrivateKey();
    TPrivateKey(const TPrivateKey&) = delete;
    TPrivateKey& operator=(const TPrivateKey&) = delete;

    EVP_PKEY* get() const { return FKey; }
    bool ProvedWith(const QByteArray& certificate) const;
    void SetProvedWith(const QByteArray& certificate);

private:
    EVP_PKEY* FKey;
    mutable std::mutex FLock;
    std::vector<QByteArray> FProved;
};

using TPrivateKeyRef = std::shared_ptr<TPrivateKey>;

// The key of the pair: the one held already, or the one that decrypt() makes now (it raises on
// failure, and returns a key the store then owns).
TPrivateKeyRef AcquirePrivateKey(const QByteArray& keyBytes, const QString& password, const std::function<EVP_PKEY*()>& decrypt);

void SetPrivateKeyKeepTime(std::chrono::milliseconds keep);
std::chrono::milliseconds PrivateKeyKeepTime();
// Frees every key that no signer holds now (at shut-down, or when the user asks for it).
void ReleaseCachedPrivateKeys();
// Decrypted keys alive in the process, held by the store or by signers.
int HeldPrivateKeyCount();
