/*
 * Initialises OpenSSL once per process with the default provider and, when available, the legacy
 * one, and reports the outcome through atomic flags. EOpenSSL and RaiseOpenSSLError turn the
 * calling thread's error queue into exceptions and empty it as they go. A thread-local, one-shot
 * password feeds OpenSSL's PEM callback, and two helpers move bytes between QByteArray and memory
 * BIOs.
 */
#include "common/ssl/OpenSslBinding.h"

#include "platform/core/AnsiCodePage.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// If Initialise throws, std::call_once does not mark the flag as done, so a later LoadLibeay32
// tries again. gLoaded turns true only at the end of a successful run.
std::once_flag gInitOnce;
std::atomic<bool> gLoaded{false};
std::atomic<bool> gLegacy{false};
// Held for the life of the process: unloading a provider under running code is never safe.
OSSL_PROVIDER* gDefaultProvider = nullptr;
// Stays null when the legacy provider cannot be loaded.
OSSL_PROVIDER* gLegacyProvider = nullptr;

// Thread-local so that concurrent key loads on different threads never see each other's password.
thread_local QString tPemPassword;

void Initialise()
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS
                            | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so
    // both are loaded here.
    gDefaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    if (!gDefaultProvider) {
        QString detail;
        if (unsigned long code = ERR_get_error()) {
            char buf[256];
            ERR_error_string_n(code, buf, sizeof buf);
            detail = QString::fromLatin1(buf);
        }
        ERR_clear_error();
        throw Exception(QStringLiteral("Cann't load the library \"libcrypto\": ") + detail);
    }
    gLegacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    gLegacy = gLegacyProvider != nullptr;
    ERR_clear_error();
    gLoaded = true;
}

} // namespace

EOpenSSL::EOpenSSL(const QString& message) : Exception(message)
{
    // The first ERR_get_error removes the earliest code; the second one removes and describes the
    // code after it.
    OpenSSLError = ERR_get_error();
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    OpenSSLErrorMessage = QString::fromLatin1(buf);
    // The rest of the queue belongs to this failure too; left there it would be reported again
    // with the next, unrelated one.
    ERR_clear_error();
}

void LoadLibeay32()
{
    std::call_once(gInitOnce, Initialise);
}

void UnloadLibeay32()
{
    ERR_clear_error();
}

void AddAllAlgorithms()
{
    LoadLibeay32();
}

bool Libeay32Loaded()
{
    return gLoaded;
}

bool LegacyProviderLoaded()
{
    return gLegacy;
}

PKCS8_PRIV_KEY_INFO* PKCS8Decrypt(const X509_SIG* p8, const QByteArray& pass)
{
    if (!p8)
        return nullptr;
    // An empty array is passed as zero password bytes.
    return PKCS8_decrypt(p8, pass.constData(), static_cast<int>(pass.size()));
}

extern "C" int PemPasswordCallback(char* buf, int size, int /*rwflag*/, void* /*userdata*/)
{
    QByteArray bytes = AnsiEncode(tPemPassword);
    // The characters are overwritten with zeros before the clear, so a second callback on this
    // thread gets an empty password.
    tPemPassword.fill(u'\0');
    tPemPassword.clear();
    int n = 0;
    if (buf && size > 0) {
        // A longer password is cut to the buffer: with 40 bytes and a size of 32, 32 bytes are
        // copied.
        n = static_cast<int>(qMin<qsizetype>(bytes.size(), size));
        std::memcpy(buf, bytes.constData(), static_cast<size_t>(n));
    }
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    return n;
}

void SetPemPassword(const QString& password)
{
    tPemPassword = password;
}

void RaiseOpenSSLError(const QString& fallbackMessage)
{
    QString text;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        ERR_print_errors(bio);
        text = AnsiDecode(BIOToBytes(bio));
        BIO_free(bio);
    }
    ERR_clear_error();
    // Trim blanks and control characters at both ends.
    qsizetype b = 0, e = text.size();
    // For example, "\n error text \r\n" trims to "error text".
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    text = text.mid(b, e - b);
    if (text.contains(QLatin1String("bad decrypt")))
        text = QStringLiteral("Password is incorrect");
    if (text.isEmpty())
        text = fallbackMessage;
    throw EOpenSSL(text);
}

BIO* BytesToBIO(const QByteArray& bytes)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        throw EOpenSSL(QStringLiteral("Error creating BIO."));
    // A write that stores fewer bytes than given frees the BIO and raises. Empty input skips the
    // write and yields an empty BIO.
    if (!bytes.isEmpty() && BIO_write(bio, bytes.constData(), static_cast<int>(bytes.size())) != bytes.size()) {
        BIO_free(bio);
        throw EOpenSSL(QStringLiteral("Error creating BIO."));
    }
    return bio;
}

QByteArray BIOToBytes(BIO* bio)
{
    QByteArray out;
    if (!bio)
        return out;
    // Reading drains the BIO, so a second call returns an empty array.
    const long pending = static_cast<long>(BIO_pending(bio));
    if (pending <= 0)
        return out;
    out.resize(pending);
    const int read = BIO_read(bio, out.data(), static_cast<int>(pending));
    // A failed read, which gives a negative count, becomes an empty result.
    out.resize(qMax(read, 0));
    return out;
}
