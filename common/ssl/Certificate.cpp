/*
 * Parses X.509 certificates from bytes, streams or files, trying DER, then PEM, then an
 * unprotected PKCS#12 bundle, and keeps both the parsed certificate and the bytes it came from.
 * The accessors read fields, validity dates and trust from that one certificate, so each needs a
 * successful load first. TSign decrypts a PKCS#8 or PEM private key, signs with SHA-256, and
 * checks the first signature of each certificate and key pair against the certificate. The calling
 * thread's OpenSSL error queue is shared by every step, so it is cleared around parses and
 * signatures and each failure reports only its own errors.
 */
#include "common/ssl/Certificate.h"

#include "common/util/Globals.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Deleters that let std::unique_ptr release each OpenSSL object on every exit path, thrown
// exceptions included.
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct PKeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct SigFree { void operator()(X509_SIG* p) const { X509_SIG_free(p); } };
struct P8Free { void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); } };
struct P12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct StoreFree { void operator()(X509_STORE* p) const { X509_STORE_free(p); } };
struct StoreCtxFree { void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); } };
struct ChainFree { void operator()(STACK_OF(X509)* p) const { sk_X509_free(p); } };

using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// Certificates are never encrypted: no callback may ever prompt on a terminal.
extern "C" int NoPasswordCallback(char*, int, int, void*)
{
    // Returns zero password bytes, so an encrypted PEM block just fails to read.
    return 0;
}

BioPtr ReadOnlyBIO(const QByteArray& bytes)
{
    // The BIO reads straight from the array's buffer, so the array must outlive it; each reader
    // below keeps the BIO only for its single parse call.
    BIO* bio = BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size()));
    if (!bio)
        throw EOpenSSL(QStringLiteral("Error creating BIO."));
    return BioPtr(bio);
}

X509* ReadDER(const QByteArray& bytes)
{
    // The temporary BIO lives until this full expression ends, after the parse has returned. The
    // caller owns the returned certificate, and a null result means the bytes were not DER.
    return d2i_X509_bio(ReadOnlyBIO(bytes).get(), nullptr);
}

X509* ReadPEM(const QByteArray& bytes)
{
    // The AUX reader also accepts "TRUSTED CERTIFICATE" blocks along with their trust settings.
    return PEM_read_bio_X509_AUX(ReadOnlyBIO(bytes).get(), nullptr, NoPasswordCallback, nullptr);
}

X509* ReadPKCS12(const QByteArray& bytes)
{
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12_bio(ReadOnlyBIO(bytes).get(), nullptr));
    if (!p12)
        return nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (!PKCS12_parse(p12.get(), nullptr, &key, &cert, &ca))
        return nullptr;
    // Only the certificate is wanted, so any private key the bundle held is released here.
    EVP_PKEY_free(key);
    // Without a private key OpenSSL files every certificate under the CAs; a bundle of one
    // certificate still holds the certificate the caller asked for.
    if (!cert && ca && sk_X509_num(ca) > 0)
        cert = sk_X509_shift(ca);
    // Every certificate left in the CA stack is freed with the stack; only the one returned
    // survives.
    sk_X509_pop_free(ca, X509_free);
    return cert;
}

X509* ReadCertificate(const QByteArray& bytes, TCertificateEncoding encoding)
{
    // Auto tries DER first, then PEM, then PKCS#12. Each failed attempt leaves its errors queued,
    // and LoadFromBIO clears them.
    switch (encoding) {
    case TCertificateEncoding::Auto: {
        X509* cert = ReadDER(bytes);
        if (!cert)
            cert = ReadPEM(bytes);
        if (!cert)
            cert = ReadPKCS12(bytes);
        return cert;
    }
    case TCertificateEncoding::PEM:
        return ReadPEM(bytes);
    case TCertificateEncoding::DER:
        return ReadDER(bytes);
    case TCertificateEncoding::PKCS12:
        return ReadPKCS12(bytes);
    }
    // Reached only for a value outside the enum's named cases.
    throw EOpenSSL(QStringLiteral("Bad certificate encoding."));
}

QByteArray ReadAll(QIODevice& stream)
{
    // Random-access devices are rewound so that the whole content is read; a sequential device
    // gives only what is still unread.
    if (!stream.isSequential())
        stream.seek(0);
    return stream.readAll();
}

QByteArray ReadFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    return file.readAll();
}

QString NameText(const X509_NAME* name)
{
    char buf[2048];
    // The name is written in one-line form into the fixed buffer, so longer names are cut at its
    // size.
    if (!X509_NAME_oneline(name, buf, sizeof buf))
        return QString();
    return AnsiDecode(buf, static_cast<qsizetype>(qstrlen(buf)));
}

} // namespace

// Worked example: UTCTime "250131235959Z" gives year 2025, month 1, day 31, 23:59:59 UTC.
// GeneralizedTime "20491231235900Z" gives year 2049.
TDateTime ASN1TimeToDateTime(int type, const QByteArray& text)
{
    auto field = [&](qsizetype at) {
        const char a = text.at(at), b = text.at(at + 1);
        if (a < '0' || a > '9' || b < '0' || b > '9')
            throw EOpenSSL(QStringLiteral("Invalid ASN1 date format (invalid char)."));
        return (a - '0') * 10 + (b - '0');
    };
    int year = 0;
    qsizetype pos = 0;
    if (type == V_ASN1_UTCTIME) {
        // Ten characters is the shortest UTCTime that holds YYMMDDhhmm; twelve covers
        // GeneralizedTime's YYYYMMDDhhmm.
        if (text.size() < 10)
            throw EOpenSSL(QStringLiteral("Invalid ASN1 UTC date format (too short)."));
        const int yy = field(0);
        // Two-digit years pivot at 50, so "49" becomes 2049 and "50" becomes 1950.
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        pos = 2;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        if (text.size() < 12)
            throw EOpenSSL(QStringLiteral("Invalid ASN1 generic date format (too short)."));
        year = field(0) * 100 + field(2);
        pos = 4;
    } else {
        throw EOpenSSL(QStringLiteral("Invalid ASN1 date format."));
    }
    const int month = field(pos), day = field(pos + 2), hour = field(pos + 4), minute = field(pos + 6);
    int second = 0;
    auto isDigit = [&](qsizetype at) { return text.at(at) >= '0' && text.at(at) <= '9'; };
    // Seconds are read only when two more digits follow. In "2501312359Z" the 'Z' sits where the
    // seconds would be, so second stays 0. The size test keeps both indices in range.
    if (text.size() >= pos + 10 && isDigit(pos + 8) && isDigit(pos + 9))
        second = field(pos + 8);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        throw EOpenSSL(QStringLiteral("Invalid ASN1 date format."));
    // The parsed fields are taken as UTC and converted to the local zone before TDateTime is
    // built.
    return QDateTimeToDateTime(QDateTime(date, time, QTimeZone::utc()).toLocalTime());
}

TDateTime ASN1TimeToDateTime(const ASN1_TIME* time)
{
    if (!time)
        throw EOpenSSL(QStringLiteral("Invalid ASN1 date format."));
    // ASN.1 string data has no terminating NUL, so its length is passed explicitly.
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    return ASN1TimeToDateTime(ASN1_STRING_type(time), QByteArray(data, ASN1_STRING_length(time)));
}

// --- TX509Certificate ---------------------------------------------------------------------------

TX509Certificate::TX509Certificate()
{
    // Makes sure OpenSSL is initialised before anything is parsed.
    LoadLibeay32();
}

TX509Certificate::~TX509Certificate()
{
    X509_free(fCertificate);
}

X509* TX509Certificate::Required() const
{
    if (!fCertificate)
        throw EOpenSSL(QStringLiteral("No certificate loaded."));
    return fCertificate;
}

void TX509Certificate::LoadFromBIO(BIO* bio, TCertificateEncoding encoding)
{
    if (!bio)
        throw EOpenSSL(QStringLiteral("Error creating BIO."));
    // A memory BIO cannot be rewound reliably; every attempt reads its own copy of the bytes.
    const QByteArray bytes = BIOToBytes(bio);
    // Starts from an empty queue, so an EOpenSSL thrown below carries only the errors of this
    // load.
    ERR_clear_error();
    X509* cert = ReadCertificate(bytes, encoding);
    if (!cert)
        throw EOpenSSL(QStringLiteral("Unable to load certificate."));
    // The failed attempts before the one that worked leave their errors queued.
    ERR_clear_error();
    // The old certificate is freed only after the new one has parsed, so a failed load leaves the
    // former state intact.
    X509_free(fCertificate);
    fCertificate = cert;
    // The original bytes are kept rather than a re-encoding, so SaveFile and GetEncodedBase64
    // return PEM input as PEM text.
    FPublicKey = bytes;
}

void TX509Certificate::LoadFromBytes(const QByteArray& bytes)
{
    // BytesToBIO copies the bytes into a memory BIO, and the BIO is freed when this call returns.
    BioPtr bio(BytesToBIO(bytes));
    LoadFromBIO(bio.get(), TCertificateEncoding::Auto);
}

void TX509Certificate::LoadFromStream(QIODevice& stream)
{
    LoadFromBytes(ReadAll(stream));
}

void TX509Certificate::LoadFromFile(const QString& fileName)
{
    LoadFromBytes(ReadFile(fileName));
}

void TX509Certificate::SaveFile(const QString& fileName) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    // A short write counts as a failure.
    if (file.write(FPublicKey) != FPublicKey.size())
        throw EInOutError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

QString TX509Certificate::GetEncodedBase64() const
{
    // Encodes the stored bytes exactly as loaded: for DER input this is the certificate's Base64,
    // and for PEM input it is the Base64 of the PEM text.
    return GlobalBase64Encoding().EncodeBytesToString(FPublicKey);
}

QString TX509Certificate::SerialNumber() const
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(Required());
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial));
    // The integer's content octets are decoded as ANSI characters, not formatted as a number.
    return AnsiDecode(data, ASN1_STRING_length(serial));
}

TDateTime TX509Certificate::NotBefore() const
{
    return ASN1TimeToDateTime(X509_get0_notBefore(Required()));
}

TDateTime TX509Certificate::NotAfter() const
{
    return ASN1TimeToDateTime(X509_get0_notAfter(Required()));
}

QString TX509Certificate::Issuer() const
{
    return NameText(X509_get_issuer_name(Required()));
}

QString TX509Certificate::Subject() const
{
    return NameText(X509_get_subject_name(Required()));
}

int TX509Certificate::KeyUsage() const
{
    X509* cert = Required();
    // Caches the extensions, key usage among them.
    X509_check_ca(cert);
    // Without the extension, X509_get_key_usage would report every bit set; this returns 0
    // instead.
    if (!(X509_get_extension_flags(cert) & EXFLAG_KUSAGE))
        return 0;
    return static_cast<int>(X509_get_key_usage(cert));
}

EVP_PKEY* TX509Certificate::PubKey() const
{
    // X509_get_pubkey returns a new reference, which is why the caller must free it.
    return X509_get_pubkey(Required());
}

QString TX509Certificate::Text() const
{
    X509* cert = Required();
    // An empty memory BIO is used as the write target of X509_print, and its contents are then
    // drained into the result.
    BioPtr bio(BytesToBIO(QByteArray()));
    X509_print(bio.get(), cert);
    return AnsiDecode(BIOToBytes(bio.get()));
}

bool TX509Certificate::IsTrusted(const std::vector<const TX509Certificate*>& CACertificate) const
{
    X509* cert = Required();
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        throw EOpenSSL(QStringLiteral("Error creating X509_STORE."));
    for (const TX509Certificate* ca : CACertificate) {
        // A null or unloaded entry raises instead of being skipped. With an empty list the store
        // holds no trust anchor, so verification fails.
        if (!ca || !ca->Loaded())
            throw EOpenSSL(QStringLiteral("No certificate loaded."));
        if (!X509_STORE_add_cert(store.get(), ca->Certificate()))
            throw EOpenSSL(QStringLiteral("Unable to store X.509 cetrtificate."));
    }
    // The untrusted chain holds only the certificate itself. ChainFree frees the stack but not the
    // certificates in it, so this object keeps ownership of its certificate.
    std::unique_ptr<STACK_OF(X509), ChainFree> chain(sk_X509_new_null());
    if (!chain || !sk_X509_push(chain.get(), cert))
        throw EOpenSSL(QStringLiteral("Error creating X509_STORE_CTX."));
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx)
        throw EOpenSSL(QStringLiteral("Error creating X509_STORE_CTX."));
    if (!X509_STORE_CTX_init(ctx.get(), store.get(), cert, chain.get()))
        throw EOpenSSL(QStringLiteral("Error creating X509_STORE_CTX."));
    // Any verification failure, such as an expired or unknown issuer, yields false and its queued
    // errors are discarded rather than raised.
    const bool trusted = X509_verify_cert(ctx.get()) == 1;
    ERR_clear_error();
    return trusted;
}

bool TX509Certificate::IsTrusted(const TX509Certificate& CACertificate) const
{
    return IsTrusted(std::vector<const TX509Certificate*>{&CACertificate});
}

bool TX509Certificate::IsExpired() const
{
    // A negative result means notAfter lies before the current time.
    return X509_cmp_current_time(X509_get0_notAfter(Required())) < 0;
}

// --- TSign --------------------------------------------------------------------------------------

TSign::TSign() = default;

// Only stores the bytes; nothing is decrypted until the first SignUpdate.
TSign::TSign(const QByteArray& APublicKey, const QByteArray& APrivateKey, const QString& APassword)
    : FPrivateKey(APrivateKey), FPublicKey(APublicKey), FPassword(APassword)
{
}

TSign::~TSign()
{
    // Drops this signer's reference to the shared decrypted key before the stored secrets are
    // cleared.
    FKey.reset();
    FPrivateKey.clear();
    FPublicKey.clear();
    FPassword.clear();
}

void TSign::SetPrivateKey(const QByteArray& value)
{
    // Resetting the key makes the next SignUpdate acquire it again from the new bytes.
    // SetPublicKey needs no reset, because the proof is checked against FPublicKey on every call.
    FKey.reset();
    FPrivateKey = value;
}

void TSign::SetPassword(const QString& value)
{
    FKey.reset();
    FPassword = value;
}

EVP_PKEY* TSign::LoadPrivateKey() const
{
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(FPrivateKey.constData());
    // Encrypted PKCS#8 in DER is tried first; any other input makes this parse return null.
    std::unique_ptr<X509_SIG, SigFree> sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(FPrivateKey.size())));
    if (sig) {
        QByteArray pass = AnsiEncode(FPassword);
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(PKCS8Decrypt(sig.get(), pass));
        // The encoded password copy is wiped right after decryption, before any failure can throw.
        OPENSSL_cleanse(pass.data(), static_cast<size_t>(pass.size()));
        if (!p8)
            RaiseOpenSSLError(QStringLiteral("Unable to decrypt the private key."));
        EVP_PKEY* key = EVP_PKCS82PKEY(p8.get());
        if (!key)
            RaiseOpenSSLError(QStringLiteral("Unable to read the private key."));
        return key;
    }
    // Not an encrypted PKCS#8 key in DER: a PEM key, perhaps encrypted.
    ERR_clear_error();
    BioPtr bio(BytesToBIO(FPrivateKey));
    // The callback wipes the password after its first use. The reset after the read covers an
    // unencrypted PEM, where the callback is never called.
    SetPemPassword(FPassword);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, PemPasswordCallback, nullptr);
    SetPemPassword(QString());
    if (!key)
        RaiseOpenSSLError(QStringLiteral("Unable to read the private key."));
    return key;
}

void TSign::SignUpdate(const QByteArray& ADataToSign, const QString& /*AVersion*/)
{
    AddAllAlgorithms();
    if (!FKey)
        FKey = AcquirePrivateKey(FPrivateKey, FPassword, [this] { return LoadPrivateKey(); });
    EVP_PKEY* key = FKey->get();
    // Whether the key belongs to the certificate is proved by the first signature of the pair
    // only: the answer cannot change, and reading the certificate costs about what signing does.
    const bool proved = FKey->ProvedWith(FPublicKey);
    PKeyPtr publicKey;
    if (!proved) {
        TX509Certificate certificate;
        certificate.LoadFromBytes(FPublicKey);
        // A throwaway certificate parses FPublicKey; publicKey owns the new reference PubKey
        // returns.
        publicKey.reset(certificate.PubKey());
        if (!publicKey)
            RaiseOpenSSLError(QStringLiteral("Unable to read the certificate's public key."));
    }
    // Errors left queued by earlier calls on this thread belong to no failure of this one.
    ERR_clear_error();

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx)
        RaiseOpenSSLError(QStringLiteral("Error creating the digest context."));
    if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        RaiseOpenSSLError(QStringLiteral("Unable to start the SHA-256 digest."));
    if (EVP_DigestUpdate(ctx.get(), ADataToSign.constData(), static_cast<size_t>(ADataToSign.size())) != 1)
        RaiseOpenSSLError(QStringLiteral("Unable to digest the data to sign."));
    // Sized from the key, so keys above 2048 bits fit.
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0)
        RaiseOpenSSLError(QStringLiteral("Unable to size the signature of the private key."));
    QByteArray signature(size, '\0');
    unsigned int length = 0;
    // Both finals work on a copy of the digest context, so the one digest serves the two.
    if (EVP_SignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, key) != 1)
        RaiseOpenSSLError(QStringLiteral("Unable to sign the data."));
    // Trims the buffer to the bytes EVP_SignFinal actually wrote.
    signature.resize(static_cast<qsizetype>(length));
    if (!proved) {
        if (EVP_VerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), length,
                            publicKey.get()) != 1)
            // OpenSSL's reason ("invalid padding", "bad signature") stays in the exception's fields;
            // the message says what it means.
            throw EOpenSSL(QStringLiteral("The signature does not verify with the certificate's public key: "
                                          "the private key does not belong to the certificate."));
        // The proof is recorded only after verification succeeds, so a mismatch is checked again,
        // and raised again, on the next call.
        FKey->SetProvedWith(FPublicKey);
    }
    ERR_clear_error();
    // FSignature changes only here; any earlier throw leaves the previous signature in place.
    FSignature = GlobalBase64Encoding().EncodeBytesToString(signature);
}

int TSign::DecodeDERtoPEMFromBytes(const QByteArray& bytes, const QByteArray& password, QByteArray& data, int& lenData)
{
    // Outputs are emptied first, so every failure code comes with empty data and zero length.
    data.clear();
    lenData = 0;
    BioPtr in(BytesToBIO(bytes));
    AddAllAlgorithms();
    ERR_clear_error();
    int result = DecodeOk;
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out) {
        result = DecodeNoOutputBIO;
    } else if (std::unique_ptr<X509_SIG, SigFree> sig(d2i_PKCS8_bio(in.get(), nullptr)); !sig) {
        result = DecodeNotPKCS8;
    } else if (std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(PKCS8Decrypt(sig.get(), password)); !p8) {
        result = DecodeWrongPassword;
    } else if (PKeyPtr key(EVP_PKCS82PKEY(p8.get())); !key) {
        result = DecodeNoKey;
    } else if (PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        // Nothing usable was written: not a success with empty data.
        result = DecodeNoOutputBIO;
    } else {
        data = BIOToBytes(out.get());
        lenData = static_cast<int>(data.size());
    }
    // The codes carry the outcome; stale queued errors must not reach later messages.
    ERR_clear_error();
    // Also drops any cached decrypted key, so the next signature uses these bytes.
    SetPrivateKey(bytes);
    return result;
}

int TSign::DecodeDERtoPEMFromStream(QIODevice& stream, const QByteArray& password, QByteArray& data, int& lenData)
{
    return DecodeDERtoPEMFromBytes(ReadAll(stream), password, data, lenData);
}

int TSign::DecodeDERtoPEMFromFile(const QString& FileName, const QByteArray& password, QByteArray& data, int& lenData)
{
    return DecodeDERtoPEMFromBytes(ReadFile(FileName), password, data, lenData);
}
