#pragma once
// X.509 certificates and SHA-256 RSA signatures over OpenSSL: the CFDI engine's certificate step
// (certificate number, validity, Base64 certificate) and the seal of a document. Errors are EOpenSSL.
#include "common/ssl/OpenSslBinding.h"
#include "common/ssl/PrivateKeyStore.h"
#include "platform/core/Types.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

enum class TCertificateEncoding { Auto, PEM, DER, PKCS12 };

// An ASN.1 UTCTime (type 23) or GeneralizedTime (type 24) as a local date-time. The characters are
// taken as UTC (a zone suffix is not read); seconds are optional.
TDateTime ASN1TimeToDateTime(const ASN1_TIME* time);
TDateTime ASN1TimeToDateTime(int type, const QByteArray& text);

class TX509Certificate {
public:
    TX509Certificate();
    ~TX509Certificate();
    TX509Certificate(const TX509Certificate&) = delete;
    TX509Certificate& operator=(const TX509Certificate&) = delete;

    // The OpenSSL certificate; nullptr until a load succeeds. Owned by this object.
    X509* Certificate() const { return fCertificate; }
    // The bytes of the last successful load, in the encoding they came in.
    const QByteArray& PublicKey() const { return FPublicKey; }
    bool Loaded() const { return fCertificate != nullptr; }

    // DER, then PEM, then a PKCS#12 bundle without password. On failure the former certificate
    // and bytes stay.
    void LoadFromBytes(const QByteArray& bytes);
    void LoadFromStream(QIODevice& stream);  // the whole content, from position 0
    void LoadFromFile(const QString& fileName);
    // Reads a certificate in the given encoding from the BIO's bytes.
    void LoadFromBIO(BIO* bio, TCertificateEncoding encoding);
    void SaveFile(const QString& fileName) const;
    QString GetEncodedBase64() const;

    // Each raises EOpenSSL "No certificate loaded." before a successful load.
    // The serial's content bytes as characters; for the SAT's certificates the 20-digit
    // certificate number.
    QString SerialNumber() const;
    TDateTime NotBefore() const;
    TDateTime NotAfter() const;
    QString Issuer() const;
    QString Subject() const;
    int KeyUsage() const;
    // A new reference to the public key; the caller frees it (EVP_PKEY_free).
    EVP_PKEY* PubKey() const;
    QString Text() const;
    // Chain verification against the given certificates at the current time (no revocation lists).
    bool IsTrusted(const std::vector<const TX509Certificate*>& CACertificate) const;
    bool IsTrusted(const TX509Certificate& CACertificate) const;
    // True once the current time is past the end of the validity period.
    bool IsExpired() const;

private:
    X509* Required() const;

    X509* fCertificate = nullptr;
    QByteArray FPublicKey;
};

class TSign {
public:
    TSign();
    TSign(const QByteArray& APublicKey, const QByteArray& APrivateKey, const QString& APassword);
    ~TSign();
    TSign(const TSign&) = delete;
    TSign& operator=(const TSign&) = delete;

    // The private key file's bytes: encrypted PKCS#8 in DER, or PEM.
    const QByteArray& privateKey() const { return FPrivateKey; }
    void SetPrivateKey(const QByteArray& value);
    // The certificate's bytes.
    const QByteArray& PublicKey() const { return FPublicKey; }
    void SetPublicKey(const QByteArray& value) { FPublicKey = value; }
    const QString& password() const { return FPassword; }
    void SetPassword(const QString& value);
    // Base64 of the last signature.
    const QString& Signature() const { return FSignature; }

    // SHA-256 RSA signature of the bytes with the private key. The first signature of a
    // (certificate, key) pair is verified with the certificate's public key before it replaces
    // Signature; the key keeps that proof, so later signatures of the pair skip reading the
    // certificate. A key of another certificate raises EOpenSSL "The signature does not verify
    // with the certificate's public key: ..." every time. AVersion is accepted and not used. The
    // decrypted key is held from the first signature until the key or the password changes or
    // the signer is destroyed, and shared with other signers of the same pair (PrivateKeyStore.h).
    void SignUpdate(const QByteArray& ADataToSign, const QString& AVersion = QString());

    // Result codes of DecodeDERtoPEM*.
    enum : int {
        DecodeOk = 0,
        DecodeNotPKCS8 = 3,
        DecodeWrongPassword = 4,
        DecodeNoKey = 5,
        DecodeNoOutputBIO = 11,
    };
    // Turns an encrypted PKCS#8 DER key into an unencrypted PEM key. Afterwards privateKey holds
    // the input bytes, whatever the result.
    int DecodeDERtoPEMFromBytes(const QByteArray& bytes, const QByteArray& password, QByteArray& data, int& lenData);
    int DecodeDERtoPEMFromStream(QIODevice& stream, const QByteArray& password, QByteArray& data, int& lenData);
    int DecodeDERtoPEMFromFile(const QString& FileName, const QByteArray& password, QByteArray& data, int& lenData);

private:
    EVP_PKEY* LoadPrivateKey() const;

    QByteArray FPrivateKey;
    TPrivateKeyRef FKey; // decrypted from FPrivateKey with FPassword, once used
    QByteArray FPublicKey;
    QString FPassword;
    QString FSignature;
};
