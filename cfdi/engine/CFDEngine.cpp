/*
 * Drives one CFDI document through sealing and the PAC operations. Process builds the document
 * from a TComprobante in a fixed order: it checks the certificate against the document date and
 * copies it into the model, serialises the model into the engine's XML object, applies the
 * clean-up stylesheet, validates against the schema, builds the chain string and signs, and the
 * seal becomes a root attribute. ProcessSign repeats only the last three steps on a document that
 * is already loaded. Stamping, cancelling and querying each go through a client made for that one
 * call by the factory installed with RegisterPACClientFactory; after stamping, the stamp's fields
 * are read back from the returned document. RepairUTF8Text undoes text that was UTF-8 but was
 * decoded through the ANSI code page.
 */
#include "cfdi/engine/CFDEngine.h"

#include "cfdi/engine/Serializer.h"
#include "common/ssl/Certificate.h"
#include "common/util/Globals.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Resources.h"

#include <QFile>
#include <QMutexLocker>
#include <QStringDecoder>

#include <cmath>

using namespace SAT::CFDi;

namespace {

// The factory lives in one function-local static, built empty on first use.
// RegisterPACClientFactory overwrites it and NewPACClient reads it, so until a factory is
// registered every PAC operation fails with "not supported".
TPACClientFactory& PACClientFactory()
{
    static TPACClientFactory factory;
    return factory;
}

// The schemas that the version schemas need besides their own imports: the catalogs and data
// types, and the complements that the documents carry.
const QList<TXsdRef>& SchemaImports()
{
    static const QList<TXsdRef> refs = {
        {QStringLiteral("catCFDIxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/catalogos")},
        {QStringLiteral("tdCFDIxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI")},
        {QStringLiteral("catPagosxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/catalogos/Pagos")},
        {QStringLiteral("Pagos10xsd"), Pago10Namespace()},
        {QStringLiteral("terceros11xsd"), TercerosNamespace()},
    };
    return refs;
}

// If the open fails, this throws EFOpenError with the file name and the Qt error text. The
// caller's assignment then never happens, so the key loaded earlier stays.
QByteArray ReadWholeFile(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    return file.readAll();
}

QByteArray ReadStream(QIODevice& AStream)
{
    return AStream.read(AStream.size());
}

// Certificate limits and document dates are compared to the second.
qint64 Seconds(TDateTime AValue)
{
    // TDateTime counts days in Val, so multiplying by 86400 gives seconds: a Val of 0.5 gives
    // 43200. llround goes to the nearest second, so times 0.2 s and 0.4 s after the same second
    // compare equal.
    return std::llround(AValue.Val * 86400.0);
}

} // namespace

// ---------------------------------------------------------------------------------------------

PACResponseException::PACResponseException(const QString& ACode, const QString& AMsg)
    : Exception(QStringLiteral("[") + ACode + QStringLiteral("] - ") + RepairUTF8Text(AMsg)),
      Code(ACode)
{
}

void RegisterPACClientFactory(const TPACClientFactory& AFactory)
{
    // An empty TPACClientFactory converts to false in NewPACClient, which then raises "not
    // supported" for every provider.
    PACClientFactory() = AFactory;
}

namespace {

// A stretch of characters that all have a byte in the ANSI code page: decoded again as UTF-8 when
// its bytes are UTF-8 and not plain ASCII; otherwise as it is.
QString RepairAnsiStretch(QStringView AText)
{
    // When the ANSI bytes and the UTF-8 bytes are equal in count, the stretch is taken as plain
    // ASCII and returned unchanged.
    const QByteArray ansi = AnsiEncode(AText);
    if (ansi.size() == AText.toUtf8().size())
        return AText.toString();
    // Otherwise the ANSI bytes are read as UTF-8. For example "Ã©" (U+00C3 U+00A9), if the code
    // page encodes it as bytes C3 A9, decodes to "é". A stateless decoder plus hasError rejects
    // bytes that are not valid UTF-8, such as a correct "é" alone (byte E9), and that text is
    // kept.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString repaired = decoder.decode(ansi);
    return decoder.hasError() ? AText.toString() : repaired;
}

bool IsAnsiChar(QChar AChar)
{
    const char16_t c = AChar.unicode();
    // Code points below 0x80 and from 0xA0 to 0xFF are accepted without a lookup. Any other
    // character counts as ANSI only if encoding and then decoding it through the code page gives
    // back the same character.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return true;
    return AnsiDecode(AnsiEncode(QStringView(&AChar, 1))) == AChar;
}

} // namespace

QString RepairUTF8Text(const QString& AText)
{
    // A character outside the code page cannot come from decoding bytes as ANSI: it is kept, and
    // only the stretches between such characters are looked at.
    QString result;
    qsizetype start = 0;
    // The loop runs to i == size so the last stretch is flushed. Each non-ANSI character closes
    // the current stretch, is appended unchanged, and the next stretch starts after it. An empty
    // text gives an empty result.
    for (qsizetype i = 0; i <= AText.size(); ++i) {
        if (i < AText.size() && IsAnsiChar(AText[i]))
            continue;
        result += RepairAnsiStretch(QStringView(AText).sliced(start, i - start));
        if (i < AText.size())
            result += AText[i];
        start = i + 1;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

TCFDEngine::TCFDEngine()
    : FXmlObject(std::make_unique<TLibXml2Object>()),
      FFromDate(Date()),
      FToDate(Date())
{
}

TCFDEngine::~TCFDEngine() = default;

QString TCFDEngine::GetCFDiNamespace()
{
    return CFDiNamespace();
}

QString TCFDEngine::GetTFDNamespace()
{
    return TFDNamespace();
}

QString TCFDEngine::GetPago10Namespace()
{
    return Pago10Namespace();
}

void TCFDEngine::LoadPublicKeyFromFile(const QString& AFileName)
{
    FPublicKey = ReadWholeFile(AFileName);
}

void TCFDEngine::LoadPrivateKeyFromFile(const QString& AFileName)
{
    FPrivateKey = ReadWholeFile(AFileName);
}

void TCFDEngine::LoadPublicKeyFromStream(QIODevice& AStream)
{
    FPublicKey = ReadStream(AStream);
}

void TCFDEngine::LoadPrivateKeyFromStream(QIODevice& AStream)
{
    FPrivateKey = ReadStream(AStream);
}

QString TCFDEngine::XML() const
{
    return FXmlObject->GetText();
}

void TCFDEngine::SetXML(const QString& AValue)
{
    FXmlObject->Load(AValue);
}

// ---------------------------------------------------------------------------------------------

void TCFDEngine::Process(TCfdiObject* AObject)
{
    // Nothing of an earlier document may stay: the new one is built into an empty object, and a
    // failure must not leave an earlier seal looking like this document's.
    FXmlObject->Clear();
    FOriginalString.clear();
    FSignature.clear();

    // Only a TComprobante, of any version, is accepted. The key checks come before any certificate
    // parsing, so an engine without keys fails with a plain message.
    auto* comprobante = dynamic_cast<Classes::TComprobante*>(AObject);
    if (comprobante == nullptr)
        throw ECFDException(QStringLiteral("Class not supported"));
    if (FPublicKey.isEmpty())
        throw ECFDException(QStringLiteral("Public key empty"));
    if (FPrivateKey.isEmpty())
        throw ECFDException(QStringLiteral("Private key empty"));

    // This must come before serialisation, because it fills noCertificado and certificado in the
    // model, and the serializer writes them as attributes.
    ApplyCertificate(*comprobante);
    FXmlObject->Add(SerializeObject(*FXmlObject, *comprobante));
    const TXmlNode root = FXmlObject->Root();
    // Read before the clean-up transform. Sign passes it to the signer, and an empty value stands
    // for a root without the "Version" attribute.
    FVersion = root.HasAttribute(QStringLiteral("Version")) ? root.GetAttribute(QStringLiteral("Version")) : QString();
    // The order matters. The schema checks the cleaned document, the chain string is built from
    // the validated text, and Sign then adds the seal attribute to that same document.
    ApplyCFDiRulesToXML(FXmlObject.get());
    ValidateSchema(*comprobante);
    BuildOriginalString(*comprobante);
    Sign(*comprobante);
}

void TCFDEngine::ProcessSign()
{
    // Unlike Process, this keeps the document and skips the certificate check, so PublicKeySerial,
    // PublicKeyFrom, PublicKeyTo and FVersion keep whatever they held before.
    FOriginalString.clear();
    FSignature.clear();
    if (FPublicKey.isEmpty())
        throw ECFDException(QStringLiteral("Public key empty"));
    if (FPrivateKey.isEmpty())
        throw ECFDException(QStringLiteral("Private key empty"));
    std::unique_ptr<TCfdiObject> object;
    // The registry's TComprobante is created only to pick the schema, the chain stylesheet and the
    // seal attribute name; its fields are never read from the document. With no registry, or no
    // TComprobante from it, the call fails with "Class not supported".
    if (GlobalClasses != nullptr)
        object = GlobalClasses->GetInstance(QStringLiteral("TComprobante"));
    const auto* comprobante = dynamic_cast<const Classes::TComprobante*>(object.get());
    if (comprobante == nullptr)
        throw ECFDException(QStringLiteral("Class not supported"));
    ValidateSchema(*comprobante);
    BuildOriginalString(*comprobante);
    Sign(*comprobante);
}

void TCFDEngine::ApplyCertificate(Classes::TComprobante& AComprobante)
{
    TX509Certificate certificate;
    certificate.LoadFromBytes(FPublicKey);
    const QString number = certificate.SerialNumber();
    // An empty configured number is taken from the certificate. A non-empty one must match it
    // exactly, or the document is rejected before anything is written.
    if (AComprobante.noCertificado.isEmpty())
        AComprobante.noCertificado = number;
    if (AComprobante.noCertificado != number)
        throw ECFDException(QStringLiteral("El número de certificado configurado no coincide con el número del certificado físico"));
    const TDateTime from = certificate.NotBefore();
    const TDateTime to = certificate.NotAfter();
    // Both limits are inclusive at whole seconds: a document dated exactly at NotBefore or
    // NotAfter passes, and one second outside fails.
    if (Seconds(from) > Seconds(AComprobante.fecha) || Seconds(to) < Seconds(AComprobante.fecha))
        throw ECFDException(QStringLiteral("La fecha del Comprobante Fiscal Digital no es válida de acuerdo a la vigencia del certificado"));
    // The certificate goes into the document as Base64 of the raw bytes as loaded. The serial and
    // the validity dates are stored only after every check has passed.
    AComprobante.certificado = GlobalBase64Encoding().EncodeBytesToString(FPublicKey);
    FPublicKeySerial = number;
    FPublicKeyFrom = from;
    FPublicKeyTo = to;
}

void TCFDEngine::ValidateSchema(const Classes::TComprobante& AComprobante)
{
    FXmlObject->SchemaValidate(GetResourceAsString(AComprobante.GetXSDResourceName()), SchemaImports());
}

void TCFDEngine::BuildOriginalString(const Classes::TComprobante& AComprobante)
{
    FOriginalString = GetTransformString(FXmlObject->GetText(), GetResourceAsString(AComprobante.GetXSLTResourceName()));
}

void TCFDEngine::Sign(const Classes::TComprobante& AComprobante)
{
    TSign signer(FPublicKey, FPrivateKey, FPasswordPrivateKey);
    // Exactly the chain string's UTF-8 bytes: what is kept as the original string is what was signed.
    const QByteArray data = FOriginalString.toUtf8();
    {
        // The signer runs under the global critical section that GetResourceAsString also takes,
        // so engines on different threads sign one at a time.
        QMutexLocker lock(&GlobalCriticalSection());
        signer.SignUpdate(data, FVersion);
    }
    FSignature = signer.Signature();
    // The seal attribute takes the XML name that the model maps to its "sello" property; "Sello"
    // is used when the class has no such field.
    const TPropertyMap* seal = AComprobante.ClassType().FindField(QStringLiteral("sello"));
    FXmlObject->Root().SetAttribute(seal != nullptr ? seal->XmlName : QStringLiteral("Sello"), FSignature);
}

void TCFDEngine::ApplyCFDiRulesToXML(TXmlObject* AXmlObject)
{
    // Transforms the object's own text with the fixed clean-up stylesheet, then loads the result
    // back into the same object. If Transform throws, Load is never reached and the old document
    // stays.
    const QString result = AXmlObject->Transform(AXmlObject->GetText(), GetResourceAsString(QStringLiteral("xmlTransformv3_3xslt")));
    AXmlObject->Load(result);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TPACClient> TCFDEngine::NewPACClient()
{
    std::unique_ptr<TPACClient> client;
    // A factory that returns null for an unknown name gives the same "not supported" error as
    // having no factory. The client is given this engine and the current callback before it is
    // returned.
    if (const TPACClientFactory& factory = PACClientFactory())
        client = factory(FPAC.Name);
    if (!client)
        throw Exception(QStringLiteral("PAC: \"") + FPAC.Name + QStringLiteral("\", not supported"));
    client->SetCFDEngine(this);
    client->SetCallback(FCallback);
    return client;
}

void TCFDEngine::ProcessStamping()
{
    // The client lives only for this statement and is freed even if RequestStamping throws. On
    // success the XML object holds the stamped document that the queries below read.
    NewPACClient()->RequestStamping();

    TXmlObject& xml = *FXmlObject;
    // The client has replaced the document, so XPath is set up again and both prefixes are
    // registered before any query.
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), CFDiNamespace());
    xml.XPathRegisterNameSpace(QStringLiteral("tfd"), TFDNamespace());
    // The stamp 1.0 (3.2 documents) spells these two in lower camel case.
    const auto stampAttribute = [&](const QString& AName, const QString& ANameOfStamp10) {
        const QString path = QStringLiteral("//tfd:TimbreFiscalDigital/@");
        // The upper-case name wins. The lower-case one is read only when the upper-case one is
        // missing and the lower-case one exists.
        if (!xml.ExistsNode(path + AName) && xml.ExistsNode(path + ANameOfStamp10))
            return xml.GetNodeValue(path + ANameOfStamp10);
        return xml.GetNodeValue(path + AName);
    };
    FSignatureSAT = stampAttribute(QStringLiteral("SelloSAT"), QStringLiteral("selloSAT"));
    FPublicKeySerialSAT = stampAttribute(QStringLiteral("NoCertificadoSAT"), QStringLiteral("noCertificadoSAT"));
    FUUID = xml.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    // A 3.2 document has no "Version" attribute: the version stays empty.
    const QString versionPath = QStringLiteral("//cfdi:Comprobante/@Version");
    FVersion = xml.ExistsNode(versionPath) ? xml.GetNodeValue(versionPath) : QString();

    // The stamp's stylesheet works on the stamp as a document of its own.
    const TXmlNodeList stamps = xml.SelectNodes(QStringLiteral("//tfd:TimbreFiscalDigital"));
    // The first TimbreFiscalDigital node is copied into a separate document so the stamp
    // stylesheet sees it as the root; the engine's document is not altered.
    TLibXml2Object stamp;
    stamp.Add(stamps.Item.value(0).Copy());
    // "3.3" selects tfd1_1xslt. Any other value, including the empty version of a 3.2 document,
    // selects tfdxslt.
    const QString stylesheet = FVersion == QLatin1String("3.3") ? QStringLiteral("tfd1_1xslt") : QStringLiteral("tfdxslt");
    FOriginalStringSAT = GetTransformString(stamp.GetText(), GetResourceAsString(stylesheet));
}

void TCFDEngine::ProcessCancel()
{
    NewPACClient()->RequestVoiding();
}

TQueryCFDiResponse TCFDEngine::QueryCFDi()
{
    return NewPACClient()->RequestQueryCFDi();
}

// ---------------------------------------------------------------------------------------------

QString TCFDEngine::GetResourceAsString(const QString& AResourceName)
{
    QByteArray bytes;
    {
        // TResources::Get runs under the same global lock that Sign takes.
        QMutexLocker lock(&GlobalCriticalSection());
        bytes = TResources::Get(AResourceName);
    }
    // A leading UTF-8 byte order mark is dropped, so the text starts with the resource's content.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    QString result;
    // Reserves about 1/32 extra room for the CR characters that LF-only lines gain.
    result.reserve(text.size() + text.size() / 32);
    qsizetype start = 0;
    const qsizetype n = text.size();
    // CR, LF and CR LF each end a line and are written as CR LF, and the last line gets one too.
    // So "a\nb" becomes "a\r\nb\r\n", "a\r\n" stays "a\r\n", and an empty resource gives an empty
    // string.
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
            ++end;
        result += QStringView(text).mid(start, end - start);
        result += QLatin1String("\r\n");
        // A CR directly followed by an LF is a single line end; stepping over the LF keeps it from
        // adding an empty line.
        if (end < n && text[end] == QLatin1Char('\r') && end + 1 < n && text[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return result;
}

QString TCFDEngine::GetTransformString(const QString& AXmlInput, const QString& AXmlTransform)
{
    return FXmlObject->Transform(AXmlInput, AXmlTransform);
}

std::unique_ptr<QBuffer> TCFDEngine::GetTransformStream(const QString& AXmlInput, const QString& AXmlTransform)
{
    auto stream = std::make_unique<QBuffer>();
    stream->setData(GetTransformString(AXmlInput, AXmlTransform).toUtf8());
    // The buffer is opened read-only at position 0, so the caller can read the UTF-8 bytes at
    // once.
    stream->open(QIODevice::ReadOnly);
    return stream;
}
