#pragma once
// The program's access to OpenSSL 3's libcrypto. The library is a package dependency linked with
// the program, so there is nothing to place or bind by name: LoadLibeay32 only initialises it
// (error strings, algorithms, and the "legacy" provider beside the default one, which PKCS#12
// bundles protected with RC2-40 need). OpenSSL's own functions are called directly through its
// headers. OPENSSL_cleanup is never called: OpenSSL cannot be initialised again after it.
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QString>

#include <openssl/bio.h>
#include <openssl/x509.h>

// An OpenSSL failure. The two fields are taken from the calling thread's error queue when the
// exception is made (the earliest queued code and the text of the next one).
class EOpenSSL : public Exception {
public:
    explicit EOpenSSL(const QString& message);
    QString ClassName() const override { return QStringLiteral("EOpenSSL"); }

    unsigned long OpenSSLError = 0;
    QString OpenSSLErrorMessage;
};

// Initialises OpenSSL once per process (thread-safe); later calls do nothing. Raises Exception
// when the default provider cannot be loaded. A missing legacy provider is not an error: only
// RC2-40 bundles fail then, with OpenSSL's own message.
void LoadLibeay32();
// Clears the calling thread's OpenSSL error state. Process-wide state stays: OpenSSL 3 cannot be
// shut down and initialised again.
void UnloadLibeay32();
// Registers all ciphers and digests (part of LoadLibeay32 with OpenSSL 3).
void AddAllAlgorithms();
// True once LoadLibeay32 has succeeded; and whether the legacy provider is available.
bool Libeay32Loaded();
bool LegacyProviderLoaded();

// Decrypts an encrypted PKCS#8 private key with the password's bytes; nullptr on failure (the
// reason stays in the error queue).
PKCS8_PRIV_KEY_INFO* PKCS8Decrypt(const X509_SIG* p8, const QByteArray& pass);

// OpenSSL's PEM password callback: copies the calling thread's password (set with
// SetPemPassword) in the ANSI code page into buf, at most size bytes, and clears it, so that a
// second call on the thread gets an empty password. Returns the number of bytes copied.
extern "C" int PemPasswordCallback(char* buf, int size, int rwflag, void* userdata);
void SetPemPassword(const QString& password);

// Raises EOpenSSL with OpenSSL's text of every queued error of the calling thread (which empties
// the queue), "Password is incorrect" when the text mentions "bad decrypt", or fallbackMessage
// when nothing was queued, so that no failure reaches the user with an empty message.
[[noreturn]] void RaiseOpenSSLError(const QString& fallbackMessage = QStringLiteral("OpenSSL operation failed."));

// A new memory BIO holding a copy of the bytes; the caller frees it. Raises EOpenSSL
// "Error creating BIO." when OpenSSL cannot make it.
BIO* BytesToBIO(const QByteArray& bytes);
// The bytes waiting in a memory BIO, read out of it.
QByteArray BIOToBytes(BIO* bio);
