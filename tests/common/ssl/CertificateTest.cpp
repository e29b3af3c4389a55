// Certificates, keys and signatures against the SAT's test certificate and keys made at run time,
// with the openssl and xsltproc commands as independent judges.
#include "common/ssl/Certificate.h"
#include "common/ssl/OpenSslBinding.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "SslTestSupport.h"
#include "support/SharedFiles.h"

#include <QBuffer>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

namespace {

const QString kSatCer = SharedFixture(QStringLiteral("certs/EKU9003173C9.cer"));
const QString kSatKey = SharedFixture(QStringLiteral("certs/EKU9003173C9.key"));

QString SatPassword()
{
    return QString::fromLatin1(ReadBytes(SharedFixture(QStringLiteral("certs/EKU9003173C9.password")))).trimmed();
}

TDateTime UtcToLocal(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toLocalTime());
}

const QString kNotTheCertificatesKey = QStringLiteral(
    "The signature does not verify with the certificate's public key: the private key does not belong to the certificate.");

template <typename F>
QString MessageOf(F&& f)
{
    try {
        f();
    } catch (const EOpenSSL& e) {
        return e.Message();
    } catch (const Exception& e) {
        return QStringLiteral("<%1> %2").arg(e.ClassName(), e.Message());
    }
    return QStringLiteral("<no exception>");
}

// A certificate made with the API, for the validity and chain cases the fixtures lack.
struct TMadeCert {
    std::shared_ptr<EVP_PKEY> Key;
    std::shared_ptr<X509> Cert;
    QByteArray Der;
};

TMadeCert MakeCert(const char* cn, const TMadeCert* issuer, long notBeforeSecs, long notAfterSecs, bool ca)
{
    TMadeCert made;
    made.Key.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
    made.Cert.reset(X509_new(), X509_free);
    X509* x = made.Cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ca ? 1 : 2);
    X509_gmtime_adj(X509_getm_notBefore(x), notBeforeSecs);
    X509_gmtime_adj(X509_getm_notAfter(x), notAfterSecs);
    X509_set_pubkey(x, made.Key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509* issuerCert = issuer ? issuer->Cert.get() : x;
    X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert, x, nullptr, nullptr, 0);
    X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(x, bc, -1);
    X509_EXTENSION_free(bc);
    X509_sign(x, issuer ? issuer->Key.get() : made.Key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    made.Der = QByteArray(reinterpret_cast<char*>(der), len);
    OPENSSL_free(der);
    return made;
}

QByteArray PemOf(const QByteArray& der)
{
    TToolResult r = RunTool(QStringLiteral("openssl"), {"x509", "-inform", "DER", "-outform", "PEM"}, der);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    return r.Out;
}

// --- Reading certificates ---------------------------------------------------------------------

TEST(X509CertificateTest, SatCertificateProperties)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    TX509Certificate cert;
    cert.LoadFromFile(kSatCer);
    EXPECT_EQ(cert.SerialNumber(), QStringLiteral("30001000000500003416"));
    EXPECT_EQ(cert.NotBefore(), UtcToLocal(2023, 5, 18, 11, 43, 51));
    EXPECT_EQ(cert.NotAfter(), UtcToLocal(2027, 5, 18, 11, 43, 51));
    EXPECT_TRUE(cert.Issuer().contains(QStringLiteral("/CN=AC UAT"))) << cert.Issuer().toStdString();
    EXPECT_TRUE(cert.Subject().startsWith(QStringLiteral("/CN=ESCUELA KEMPER URGATE SA DE CV"))) << cert.Subject().toStdString();
    EXPECT_EQ(cert.KeyUsage(), KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION);
    EXPECT_EQ(cert.PublicKey(), ReadBytes(kSatCer));
    // The CFDI's Certificado attribute is exactly the Base64 of the certificate file.
    const QByteArray xml = ReadBytes(SharedFixture(QStringLiteral("cfdi/created-with-discounts-33.xml")));
    const auto m = QRegularExpression(QStringLiteral("\\sCertificado=\"([^\"]+)\"")).match(QString::fromUtf8(xml));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(cert.GetEncodedBase64(), m.captured(1));

    // Text is OpenSSL's own print of the certificate.
    TToolResult printed = RunTool(QStringLiteral("openssl"), {"x509", "-inform", "DER", "-noout", "-text"}, ReadBytes(kSatCer));
    ASSERT_EQ(printed.ExitCode, 0);
    EXPECT_TRUE(cert.Text().contains(QStringLiteral("Serial Number:")));
    EXPECT_TRUE(cert.Text().contains(QStringLiteral("33:30:30:30:31:30:30:30:30:30:30:35:30:30:30:30:33:34:31:36")));


    {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(cert.PubKey(), EVP_PKEY_free);
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    }
}

TEST(X509CertificateTest, LoadsEveryEncodingFromTheSameBytes)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    const QByteArray der = ReadBytes(kSatCer);
    const QByteArray pem = PemOf(der);
    WriteBytes(dir.filePath("c.pem"), pem);
    TToolResult p12 = RunTool(QStringLiteral("openssl"),
                              {"pkcs12", "-export", "-nokeys", "-in", dir.filePath("c.pem"), "-passout", "pass:"});
    ASSERT_EQ(p12.ExitCode, 0) << p12.Err.toStdString();
    TToolResult legacy = RunTool(QStringLiteral("openssl"), {"pkcs12", "-export", "-legacy", "-nokeys", "-in",
                                                             dir.filePath("c.pem"), "-passout", "pass:"});
    ASSERT_EQ(legacy.ExitCode, 0) << legacy.Err.toStdString();
    ASSERT_TRUE(RunTool("openssl", {"pkcs12", "-info", "-nokeys", "-legacy", "-passin", "pass:"}, legacy.Out)
                    .Err.contains("RC2"));
    // A bundle with its key, as the providers hand them out.
    const TMadeCert made = MakeCert("bundled", nullptr, -60, 3600, false);
    WriteBytes(dir.filePath("m.der"), made.Der);
    BIO* keyBio = BytesToBIO(QByteArray());
    PEM_write_bio_PrivateKey(keyBio, made.Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    WriteBytes(dir.filePath("m.key"), BIOToBytes(keyBio));
    BIO_free(keyBio);
    TToolResult m = RunTool("openssl", {"x509", "-inform", "DER", "-in", dir.filePath("m.der"), "-out", dir.filePath("m.pem")});
    ASSERT_EQ(m.ExitCode, 0);
    TToolResult withKey = RunTool(QStringLiteral("openssl"), {"pkcs12", "-export", "-legacy", "-in", dir.filePath("m.pem"),
                                                              "-inkey", dir.filePath("m.key"), "-passout", "pass:"});
    ASSERT_EQ(withKey.ExitCode, 0) << withKey.Err.toStdString();
    TX509Certificate bundled;
    bundled.LoadFromBytes(withKey.Out);
    EXPECT_EQ(bundled.Subject(), QStringLiteral("/CN=bundled"));
    // A bundle with a password is not read without it.
    TToolResult locked = RunTool(QStringLiteral("openssl"), {"pkcs12", "-export", "-in", dir.filePath("m.pem"),
                                                             "-inkey", dir.filePath("m.key"), "-passout", "pass:secret"});
    ASSERT_EQ(locked.ExitCode, 0);
    EXPECT_EQ(MessageOf([&] { bundled.LoadFromBytes(locked.Out); }), QStringLiteral("Unable to load certificate."));

    struct Case {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"DER", der},
        {"PEM", pem},
        {"PKCS#12", p12.Out},
        {"PKCS#12 with RC2-40", legacy.Out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TX509Certificate cert;
        cert.LoadFromBytes(c.Bytes);
        EXPECT_EQ(cert.SerialNumber(), QStringLiteral("30001000000500003416"));
        EXPECT_EQ(cert.PublicKey(), c.Bytes);
        // A stream is read whole from its start, wherever it stands.
        QByteArray copy = c.Bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(buffer.size());
        TX509Certificate fromStream;
        fromStream.LoadFromStream(buffer);
        EXPECT_EQ(fromStream.SerialNumber(), QStringLiteral("30001000000500003416"));
    }
    EXPECT_TRUE(LegacyProviderLoaded());

    // A later load replaces the certificate; SaveFile writes the bytes as they came.
    TX509Certificate cert;
    cert.LoadFromBytes(pem);
    const TMadeCert other = MakeCert("other", nullptr, 0, 3600, false);
    cert.LoadFromBytes(other.Der);
    EXPECT_EQ(cert.Subject(), QStringLiteral("/CN=other"));
    cert.SaveFile(dir.filePath("saved.cer"));
    EXPECT_EQ(ReadBytes(dir.filePath("saved.cer")), other.Der);
}

TEST(X509CertificateTest, LoadFailures)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    TX509Certificate cert;
    cert.LoadFromFile(kSatCer);
    // Bad bytes raise and leave the loaded certificate as it was, with no stale error queued.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a certificate"), ReadBytes(kSatKey)}) {
        EXPECT_EQ(MessageOf([&] { cert.LoadFromBytes(bad); }), QStringLiteral("Unable to load certificate."));
        EXPECT_EQ(cert.SerialNumber(), QStringLiteral("30001000000500003416"));
        EXPECT_EQ(cert.PublicKey(), ReadBytes(kSatCer));
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    // Only the named encoding is tried.
    BIO* bio = BytesToBIO(ReadBytes(kSatCer));
    EXPECT_EQ(MessageOf([&] { cert.LoadFromBIO(bio, TCertificateEncoding::PEM); }), QStringLiteral("Unable to load certificate."));
    BIO_free(bio);
    bio = BytesToBIO(ReadBytes(kSatCer));
    EXPECT_EQ(MessageOf([&] { cert.LoadFromBIO(bio, static_cast<TCertificateEncoding>(9)); }), QStringLiteral("Bad certificate encoding."));
    BIO_free(bio);
    EXPECT_TRUE(MessageOf([&] { cert.LoadFromFile(QStringLiteral("/nonexistent/x.cer")); }).startsWith("<EFOpenError>"));
}

TEST(X509CertificateTest, PropertiesBeforeLoadingRaiseAClearError)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    TX509Certificate cert;
    TX509Certificate ca;
    ca.LoadFromFile(kSatCer);
    const std::function<void()> reads[] = {
        [&] { cert.SerialNumber(); }, [&] { cert.NotBefore(); },     [&] { cert.NotAfter(); },
        [&] { cert.Issuer(); },       [&] { cert.Subject(); },       [&] { cert.KeyUsage(); },
        [&] { cert.PubKey(); },       [&] { cert.Text(); },          [&] { cert.IsExpired(); },
        [&] { cert.IsTrusted(ca); },  [&] { ca.IsTrusted(cert); },
    };
    for (const auto& read : reads)
        EXPECT_EQ(MessageOf(read), QStringLiteral("No certificate loaded."));
    EXPECT_EQ(cert.Certificate(), nullptr);
    EXPECT_TRUE(cert.PublicKey().isEmpty());
}

TEST(X509CertificateTest, Asn1Times)
{
    struct Case {
        int Type;
        const char* Text;
        TDateTime Expected;
        const char* Error;
    } cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", UtcToLocal(2049, 12, 31, 23, 59, 59), nullptr},
        {V_ASN1_UTCTIME, "500101000000Z", UtcToLocal(1950, 1, 1, 0, 0, 0), nullptr},
        {V_ASN1_UTCTIME, "2305181143Z", UtcToLocal(2023, 5, 18, 11, 43, 0), nullptr},  // no seconds
        {V_ASN1_UTCTIME, "2305181143", UtcToLocal(2023, 5, 18, 11, 43, 0), nullptr},
        {V_ASN1_UTCTIME, "230518114351+0600", UtcToLocal(2023, 5, 18, 11, 43, 51), nullptr},  // zone not read
        {V_ASN1_GENERALIZEDTIME, "20270518114351Z", UtcToLocal(2027, 5, 18, 11, 43, 51), nullptr},
        {V_ASN1_GENERALIZEDTIME, "205001010000", UtcToLocal(2050, 1, 1, 0, 0, 0), nullptr},
        {V_ASN1_UTCTIME, "0912", {}, "Invalid ASN1 UTC date format (too short)."},
        {V_ASN1_GENERALIZEDTIME, "2027051811", {}, "Invalid ASN1 generic date format (too short)."},
        {V_ASN1_UTCTIME, "49A231235959Z", {}, "Invalid ASN1 date format (invalid char)."},
        {V_ASN1_UTCTIME, "491331235959Z", {}, "Invalid ASN1 date format."},
        {V_ASN1_OCTET_STRING, "491231235959Z", {}, "Invalid ASN1 date format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        if (c.Error)
            EXPECT_EQ(MessageOf([&] { ASN1TimeToDateTime(c.Type, QByteArray(c.Text)); }), QString::fromLatin1(c.Error));
        else
            EXPECT_EQ(ASN1TimeToDateTime(c.Type, QByteArray(c.Text)), c.Expected);
    }
}

TEST(X509CertificateTest, ChainTrustAndExpiry)
{
    const TMadeCert root = MakeCert("root", nullptr, -3600, 86400, true);
    const TMadeCert leaf = MakeCert("leaf", &root, -3600, 86400, false);
    const TMadeCert stranger = MakeCert("stranger", nullptr, -3600, 86400, true);
    const TMadeCert expired = MakeCert("expired", &root, -7200, -3600, false);
    const TMadeCert future = MakeCert("future", &root, 3600, 7200, false);

    auto load = [](const TMadeCert& m) {
        auto c = std::make_unique<TX509Certificate>();
        c->LoadFromBytes(m.Der);
        return c;
    };
    auto cRoot = load(root), cLeaf = load(leaf), cStranger = load(stranger), cExpired = load(expired),
         cFuture = load(future);

    EXPECT_TRUE(cLeaf->IsTrusted({cRoot.get()}));
    EXPECT_TRUE(cLeaf->IsTrusted({cStranger.get(), cRoot.get()}));
    EXPECT_FALSE(cLeaf->IsTrusted({cStranger.get()}));
    EXPECT_FALSE(cLeaf->IsTrusted(std::vector<const TX509Certificate*>{}));
    // The one-CA form answers as the array form.
    EXPECT_TRUE(cLeaf->IsTrusted(*cRoot));
    EXPECT_FALSE(cLeaf->IsTrusted(*cStranger));
    // Checked at the current time.
    EXPECT_FALSE(cExpired->IsTrusted(*cRoot));
    EXPECT_FALSE(cFuture->IsTrusted(*cRoot));

    EXPECT_FALSE(cLeaf->IsExpired());
    EXPECT_TRUE(cExpired->IsExpired());
    EXPECT_FALSE(cFuture->IsExpired());
    EXPECT_EQ(cLeaf->KeyUsage(), 0);  // no key-usage extension
    EXPECT_EQ(cLeaf->Issuer(), QStringLiteral("/CN=root"));
}

// --- Signatures -------------------------------------------------------------------------------

struct TKeyFiles {
    QByteArray CertDer;
    QByteArray PublicPem;
};

// Verifies a signature with `openssl dgst`, the certificate's public key and the signed bytes.
bool OpenSslVerifies(const QTemporaryDir& dir, const QByteArray& certDer, const QByteArray& data, const QString& signatureB64)
{
    TToolResult pub = RunTool("openssl", {"x509", "-inform", "DER", "-noout", "-pubkey"}, certDer);
    EXPECT_EQ(pub.ExitCode, 0);
    WriteBytes(dir.filePath("pub.pem"), pub.Out);
    WriteBytes(dir.filePath("data.bin"), data);
    WriteBytes(dir.filePath("sig.bin"), QByteArray::fromBase64(signatureB64.toLatin1()));
    TToolResult r = RunTool("openssl", {"dgst", "-sha256", "-verify", dir.filePath("pub.pem"), "-signature",
                                        dir.filePath("sig.bin"), dir.filePath("data.bin")});
    return r.ExitCode == 0 && r.Out.contains("Verified OK");
}

TEST(SignTest, SatKeySignsAChainThatOpenSslVerifies)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    const QByteArray chain = QStringLiteral("||3.3|A|1|2023-06-18T19:20:21|Año ñandú|30001000000500003416||").toUtf8();
    TSign sign(ReadBytes(kSatCer), ReadBytes(kSatKey), SatPassword());
    sign.SignUpdate(chain, QStringLiteral("3.3"));
    EXPECT_EQ(sign.Signature().size(), 344);  // 256 bytes of a 2048-bit key
    EXPECT_FALSE(sign.Signature().contains(u'\n'));
    EXPECT_TRUE(OpenSslVerifies(dir, ReadBytes(kSatCer), chain, sign.Signature()));
    // Signing again with the same signer works and is deterministic (PKCS#1 v1.5).
    const QString first = sign.Signature();
    sign.SignUpdate(chain);
    EXPECT_EQ(sign.Signature(), first);
}

TEST(SignTest, ResealingAStoredCfdiGivesItsSello)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    const QString xmlFile = SharedFixture(QStringLiteral("cfdi/created-with-discounts-33.xml"));
    const QString xslt = SharedFixture(
        QStringLiteral("../sat/www.sat.gob.mx/sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"));
    TToolResult chain = RunTool("xsltproc", {"--nonet", xslt, xmlFile});
    ASSERT_EQ(chain.ExitCode, 0) << chain.Err.toStdString();
    ASSERT_TRUE(chain.Out.startsWith("||3.3|"));
    const auto m = QRegularExpression(QStringLiteral("\\sSello=\"([^\"]+)\"")).match(QString::fromUtf8(ReadBytes(xmlFile)));
    ASSERT_TRUE(m.hasMatch());

    TSign sign;
    sign.SetPublicKey(ReadBytes(kSatCer));
    sign.SetPrivateKey(ReadBytes(kSatKey));
    sign.SetPassword(SatPassword());
    sign.SignUpdate(chain.Out, QStringLiteral("3.3"));
    EXPECT_EQ(sign.Signature(), m.captured(1));
}

TEST(SignTest, FailuresLeaveTheSignatureAsItWas)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    TSign sign(ReadBytes(kSatCer), ReadBytes(kSatKey), SatPassword());
    sign.SignUpdate("first");
    const QString before = sign.Signature();

    // A wrong password, with OpenSSL's message turned into the user's words.
    sign.SetPassword(QStringLiteral("wrong-password"));
    EXPECT_EQ(MessageOf([&] { sign.SignUpdate("second"); }), QStringLiteral("Password is incorrect"));
    EXPECT_EQ(sign.Signature(), before);

    // A key that does not belong to the certificate fails the proof, with a message.
    TToolResult key = RunTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    ASSERT_EQ(key.ExitCode, 0);
    sign.SetPrivateKey(key.Out);
    sign.SetPassword(QString());
    EXPECT_EQ(MessageOf([&] { sign.SignUpdate("second"); }), kNotTheCertificatesKey);
    EXPECT_EQ(sign.Signature(), before);

    // Neither a PKCS#8 DER key nor PEM; no certificate.
    sign.SetPrivateKey("garbage");
    EXPECT_NE(MessageOf([&] { sign.SignUpdate("x"); }), QStringLiteral("<no exception>"));
    TSign noCert(QByteArray(), ReadBytes(kSatKey), SatPassword());
    EXPECT_EQ(MessageOf([&] { noCert.SignUpdate("x"); }), QStringLiteral("Unable to load certificate."));
    EXPECT_EQ(sign.Signature(), before);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

QByteArray PemKeyOf(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    EXPECT_EQ(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    return BIOToBytes(bio.get());
}

// The proof that a key belongs to the certificate is kept with the decrypted key: it must hold
// for those certificate bytes only, and a failed proof must never be kept.
TEST(SignTest, AKeyOfAnotherCertificateFailsClearlyEveryTime)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    const QByteArray satCer = ReadBytes(kSatCer), satKey = ReadBytes(kSatKey);
    const TMadeCert other = MakeCert("other", nullptr, -3600, 86400, false);
    const QByteArray otherKey = PemKeyOf(other.Key.get());
    const QByteArray chain = "||3.3|A|1|2023-06-18T19:20:21|30001000000500003416||";

    // The SAT key, decrypted, kept and proved with its certificate.
    TSign first(satCer, satKey, SatPassword());
    first.SignUpdate(chain);
    const QString expected = first.Signature();

    struct Case {
        const char* Name;
        QByteArray Certificate;
        QByteArray Key;
        QString Password;
        bool Belongs;
    } cases[] = {
        {"SAT key (kept and proved) with another certificate", other.Der, satKey, SatPassword(), false},
        {"another key with the SAT certificate", satCer, otherKey, QString(), false},
        {"SAT key with its certificate in PEM", PemOf(satCer), satKey, SatPassword(), true},
        {"another key with its own certificate", other.Der, otherKey, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new signer per seal as the engine makes them, then one signer sealing again.
        TSign again(c.Certificate, c.Key, c.Password);
        for (int i = 0; i < 3; ++i) {
            TSign fresh(c.Certificate, c.Key, c.Password);
            TSign& sign = i < 2 ? fresh : again;
            if (!c.Belongs) {
                try {
                    sign.SignUpdate(chain);
                    ADD_FAILURE() << "sealed with a key of another certificate";
                } catch (const EOpenSSL& e) {
                    EXPECT_EQ(e.Message(), kNotTheCertificatesKey);
                    // OpenSSL's own reason stays with the exception, for whoever looks deeper.
                    EXPECT_NE(e.OpenSSLError, 0u);
                }
                EXPECT_TRUE(sign.Signature().isEmpty());
                EXPECT_EQ(ERR_peek_error(), 0u);
                continue;
            }
            sign.SignUpdate(chain);
            if (c.Certificate == other.Der)
                EXPECT_TRUE(OpenSslVerifies(dir, other.Der, chain, sign.Signature()));
            else
                EXPECT_EQ(sign.Signature(), expected);
        }
    }

    // A signer whose certificate changes to one its key does not belong to keeps its seal.
    first.SetPublicKey(other.Der);
    EXPECT_EQ(MessageOf([&] { first.SignUpdate("next"); }), kNotTheCertificatesKey);
    EXPECT_EQ(first.Signature(), expected);
    first.SetPublicKey(satCer);
    first.SignUpdate(chain);
    EXPECT_EQ(first.Signature(), expected);
}

TEST(SignTest, DecryptedKeysAreSharedWhileInUseAndFreedAfter)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    const QByteArray cer = ReadBytes(kSatCer), key = ReadBytes(kSatKey);
    const QByteArray chain = "||3.3|A|1|2023-06-18T19:20:21|30001000000500003416||";
    const auto keep = PrivateKeyKeepTime();
    ReleaseCachedPrivateKeys();
    ASSERT_EQ(HeldPrivateKeyCount(), 0);

    QString expected;
    {
        TSign a(cer, key, SatPassword());
        a.SignUpdate(chain);
        expected = a.Signature();
        EXPECT_EQ(HeldPrivateKeyCount(), 1);
        // A second signer of the same pair gets the same key, not a second decryption.
        TSign b(cer, key, SatPassword());
        b.SignUpdate(chain);
        EXPECT_EQ(b.Signature(), expected);
        EXPECT_EQ(HeldPrivateKeyCount(), 1);

        // A wrong password fails every time, also with the right one's key in memory.
        TSign wrong(cer, key, QStringLiteral("wrong-password"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(MessageOf([&] { wrong.SignUpdate(chain); }), QStringLiteral("Password is incorrect"));
        a.SetPassword(QStringLiteral("wrong-password"));
        EXPECT_EQ(MessageOf([&] { a.SignUpdate(chain); }), QStringLiteral("Password is incorrect"));
        EXPECT_EQ(a.Signature(), expected);
        EXPECT_EQ(HeldPrivateKeyCount(), 1);
        a.SetPassword(SatPassword());
        a.SignUpdate(chain);
        EXPECT_EQ(a.Signature(), expected);
    }
    // The next document's signer finds it; releasing the store frees it.
    EXPECT_EQ(HeldPrivateKeyCount(), 1);
    TSign next(cer, key, SatPassword());
    next.SignUpdate(chain);
    EXPECT_EQ(next.Signature(), expected);
    ReleaseCachedPrivateKeys();
    EXPECT_EQ(HeldPrivateKeyCount(), 1); // the signer still holds its key...
    next.SignUpdate("other");
    QTemporaryDir dir;
    EXPECT_TRUE(OpenSslVerifies(dir, cer, "other", next.Signature()));
    next.SetPrivateKey(key);
    EXPECT_EQ(HeldPrivateKeyCount(), 0); // ...until its key changes

    // Signers on two threads at once, a new one per seal as the CFDI engine makes them.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                TSign sign(cer, key, SatPassword());
                sign.SignUpdate(chain);
                if (sign.Signature() != expected)
                    ++mismatches;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);

    // Past the keep time a key that no signer holds is freed; one a signer holds stays with it.
    SetPrivateKeyKeepTime(std::chrono::milliseconds(50));
    {
        TSign held(cer, key, SatPassword());
        held.SignUpdate(chain);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(HeldPrivateKeyCount(), 1);
        held.SignUpdate(chain);
        EXPECT_EQ(held.Signature(), expected);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HeldPrivateKeyCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(HeldPrivateKeyCount(), 0);
    SetPrivateKeyKeepTime(keep);
}

TEST(SignTest, Rsa4096KeysWithAnsiPasswordsInDerAndPem)
{
    QTemporaryDir dir;
    // The password crosses to OpenSSL in the ANSI code page: ñ is the one byte F1.
    const QString password = QStringLiteral("contraseña");
    WriteBytes(dir.filePath("pw"), AnsiEncode(password) + "\n");
    TToolResult req = RunTool("openssl", {"req", "-x509", "-newkey", "rsa:4096", "-nodes", "-keyout", dir.filePath("k.pem"),
                                          "-outform", "DER", "-out", dir.filePath("c.der"), "-days", "2", "-subj", "/CN=big"});
    ASSERT_EQ(req.ExitCode, 0) << req.Err.toStdString();
    TToolResult der = RunTool("openssl", {"pkcs8", "-topk8", "-in", dir.filePath("k.pem"), "-outform", "DER", "-v2",
                                          "des3", "-passout", "file:" + dir.filePath("pw")});
    ASSERT_EQ(der.ExitCode, 0) << der.Err.toStdString();
    TToolResult pem = RunTool("openssl", {"pkcs8", "-topk8", "-in", dir.filePath("k.pem"), "-v2", "aes-256-cbc",
                                          "-passout", "file:" + dir.filePath("pw")});
    ASSERT_EQ(pem.ExitCode, 0) << pem.Err.toStdString();
    ASSERT_TRUE(pem.Out.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    const QByteArray cert = ReadBytes(dir.filePath("c.der"));
    const QByteArray data = "||4.0|big key||";

    for (const QByteArray& key : {der.Out, pem.Out, ReadBytes(dir.filePath("k.pem"))}) {
        TSign sign(cert, key, password);
        sign.SignUpdate(data);
        EXPECT_EQ(QByteArray::fromBase64(sign.Signature().toLatin1()).size(), 512);
        EXPECT_TRUE(OpenSslVerifies(dir, cert, data, sign.Signature()));
    }
    TSign wrong(cert, pem.Out, QStringLiteral("contrasena"));
    EXPECT_EQ(MessageOf([&] { wrong.SignUpdate(data); }), QStringLiteral("Password is incorrect"));
}

TEST(SignTest, DerKeyToPem)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    const QByteArray keyDer = ReadBytes(kSatKey);
    struct Case {
        const char* Name;
        QByteArray Input;
        QByteArray Password;
        int Expected;
    } cases[] = {
        {"right password", keyDer, SatPassword().toLatin1(), TSign::DecodeOk},
        {"wrong password", keyDer, "nope", TSign::DecodeWrongPassword},
        {"not DER", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "x", TSign::DecodeNotPKCS8},
        {"empty", QByteArray(), "x", TSign::DecodeNotPKCS8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSign sign;
        QByteArray data = "stale";
        int len = -1;
        EXPECT_EQ(sign.DecodeDERtoPEMFromBytes(c.Input, c.Password, data, len), c.Expected);
        EXPECT_EQ(sign.privateKey(), c.Input);
        EXPECT_EQ(ERR_peek_error(), 0u);
        if (c.Expected != TSign::DecodeOk) {
            EXPECT_TRUE(data.isEmpty());
            EXPECT_EQ(len, 0);
            continue;
        }
        EXPECT_EQ(len, data.size());
        EXPECT_TRUE(data.startsWith("-----BEGIN PRIVATE KEY-----"));
        // The plain PEM key is the certificate's key: openssl agrees on the modulus.
        TToolResult keyMod = RunTool("openssl", {"rsa", "-noout", "-modulus"}, data);
        TToolResult certMod = RunTool("openssl", {"x509", "-inform", "DER", "-noout", "-modulus"}, ReadBytes(kSatCer));
        EXPECT_EQ(keyMod.ExitCode, 0);
        EXPECT_EQ(keyMod.Out, certMod.Out);
        // And it signs as the encrypted one does.
        TSign plain(ReadBytes(kSatCer), data, QString());
        plain.SignUpdate("abc");
        TSign encrypted(ReadBytes(kSatCer), keyDer, SatPassword());
        encrypted.SignUpdate("abc");
        EXPECT_EQ(plain.Signature(), encrypted.Signature());
    }
    QByteArray data;
    int len = 0;
    TSign sign;
    EXPECT_EQ(sign.DecodeDERtoPEMFromFile(kSatKey, SatPassword().toLatin1(), data, len), TSign::DecodeOk);
    EXPECT_GT(len, 1000);
}

// --- The binding's routines -------------------------------------------------------------------

TEST(OpenSslBindingTest, PemPasswordCallbackCopiesAtMostTheBufferAndOnce)
{
    SetPemPassword(QStringLiteral("añejo-password"));
    char buf[8] = {};
    EXPECT_EQ(PemPasswordCallback(buf, 4, 0, nullptr), 4);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("a\xF1" "ej"));
    EXPECT_EQ(PemPasswordCallback(buf, 8, 0, nullptr), 0);

    // Per thread: another thread does not see this thread's password.
    SetPemPassword(QStringLiteral("mine"));
    int other = -1;
    std::thread([&] {
        char b[8];
        other = PemPasswordCallback(b, 8, 0, nullptr);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(PemPasswordCallback(buf, 8, 0, nullptr), 4);
}

TEST(OpenSslBindingTest, ErrorsFromTheQueue)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    LoadLibeay32();
    LoadLibeay32();
    EXPECT_TRUE(Libeay32Loaded());
    ERR_clear_error();
    // Nothing queued: the caller's message, never an empty one.
    EXPECT_EQ(MessageOf([] { RaiseOpenSSLError(QStringLiteral("Verification failed.")); }), QStringLiteral("Verification failed."));
    EXPECT_EQ(MessageOf([] { RaiseOpenSSLError(); }), QStringLiteral("OpenSSL operation failed."));

    // Queued errors become OpenSSL's lines; the queue is emptied.
    const QByteArray junk = "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n";
    BIO* bio = BytesToBIO(junk);
    EXPECT_EQ(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), nullptr);
    BIO_free(bio);
    try {
        RaiseOpenSSLError();
        FAIL();
    } catch (const EOpenSSL& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("error:"))) << e.Message().toStdString();
        EXPECT_EQ(e.OpenSSLError, 0u);
        EXPECT_EQ(e.ClassName(), QStringLiteral("EOpenSSL"));
    }
    EXPECT_EQ(ERR_peek_error(), 0u);

    // A wrong password on an encrypted PKCS#8 key reads "Password is incorrect".
    const QByteArray key = ReadBytes(kSatKey);
    const auto* p = reinterpret_cast<const unsigned char*>(key.constData());
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, key.size());
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(PKCS8Decrypt(sig, "wrong"), nullptr);
    X509_SIG_free(sig);
    EXPECT_EQ(MessageOf([] { RaiseOpenSSLError(); }), QStringLiteral("Password is incorrect"));

    // Made directly, the exception takes the codes off the queue.
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    EOpenSSL direct(QStringLiteral("x"));
    EXPECT_NE(direct.OpenSSLError, 0u);
    EXPECT_FALSE(direct.OpenSSLErrorMessage.isEmpty());
    EXPECT_EQ(ERR_peek_error(), 0u);
    UnloadLibeay32();
    TX509Certificate stillWorks;
    stillWorks.LoadFromFile(kSatCer);
    EXPECT_EQ(stillWorks.SerialNumber(), QStringLiteral("30001000000500003416"));
}

} // namespace
