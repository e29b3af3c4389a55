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

using TPrivateKeyRef = std::shared_ptr<EVP_PKEY>;

// The key of the pair: the one held already, or the one that decrypt() makes now (it raises on
// failure, and returns a key the store then owns).
TPrivateKeyRef AcquirePrivateKey(const QByteArray& keyBytes, const QString& password, const std::function<EVP_PKEY*()>& decrypt);

void SetPrivateKeyKeepTime(std::chrono::milliseconds keep);
std::chrono::milliseconds PrivateKeyKeepTime();
// Frees every key that no signer holds now (at shut-down, or when the user asks for it).
void ReleaseCachedPrivateKeys();
// Decrypted keys alive in the process, held by the store or by signers.
int HeldPrivateKeyCount();
