#pragma once
// The CFDI engine: turns a model tree into a validated, sealed document, re-seals a document that
// is already XML, and drives the PAC clients that stamp, cancel and query it. One engine handles one
// document, which lives in its XML object; the caller gives it the certificate, the encrypted key
// and its password (cfdi never reads settings or databases itself) and reads the results back.
#include "cfdi/model/Classes.h"
#include "common/xml/Xml.h"
#include "platform/core/Types.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;

// Progress and logging of the PAC clients: (kind, text, length of the text). Kinds: 1 request about
// to be sent, 2 response received, 3 stamped document, 4 body of a failed response, 5 before posting.
using TCallback = std::function<void(int AKind, const QString& AText, int ALength)>;

// An error answer of a PAC: "[" + Code + "] - " + the message (wrong decodings repaired).
class PACResponseException : public Exception {
public:
    PACResponseException(const QString& ACode, const QString& AMsg);
    QString ClassName() const override { return QStringLiteral("PACResponseException"); }
    QString Code;
};
QTV_DECLARE_EXCEPTION(PACTimbreException, PACResponseException);
QTV_DECLARE_EXCEPTION(PACCancelacionException, PACResponseException);
// The SAT's acknowledgement of a cancellation says the folio was not cancelled (205 not found, 203
// another issuer, ...): a refusal, whichever request of the provider brought it.
QTV_DECLARE_EXCEPTION(EPACCancellationRefused, PACCancelacionException);

// The PAC settings (filled by the CFDI tools from the ERP's PAC table).
struct TPAC {
    int ID = 0;
    QString UUID;
    QString Name; // selects the client
    QString Wsdl;
    QString CancellationWsdl;
    QString CancellationUser;
    QString CancellationPassword;
    QString QueryCFDiWsdl; // empty: the built-in default
    QString User;
    QString Password;
    QString VendorLib; // kept, not used
    QString IdCliente;
};

// The tax authority's status answer.
struct TQueryCFDiResponse {
    QString CodigoEstatus;
    QString EsCancelable;
    QString Estado;
    QString EstatusCancelacion;
};

class TCFDEngine;

// What the engine asks of a PAC client. The PAC module's client classes implement it and register
// the factory that makes one by provider name (RegisterPACClientFactory). The engine makes one client
// per operation, gives it itself and its callback, calls one operation and frees it, also on failure.
// The client reads the document, the PAC settings, the keys and the request data from the engine and
// writes back: after stamping the engine's XML object holds the stamped document (and PACResponseOK
// is set); after cancelling VoidSignature, VoidStatus and VoidState are set.
class TPACClient {
public:
    virtual ~TPACClient() = default;
    virtual void SetCFDEngine(TCFDEngine* AEngine) = 0;
    virtual void SetCallback(const TCallback& ACallback) = 0;
    virtual void RequestStamping() = 0;
    virtual void RequestVoiding() = 0;
    virtual TQueryCFDiResponse RequestQueryCFDi() = 0;
};
// Makes the client for a provider name; raises for a name it does not know.
using TPACClientFactory = std::function<std::unique_ptr<TPACClient>(const QString& AName)>;
// Installs the factory (the PAC module at start-up; tests with their own clients). An empty
// factory removes it.
void RegisterPACClientFactory(const TPACClientFactory& AFactory);

class TCFDEngine {
public:
    TCFDEngine();
    virtual ~TCFDEngine();
    TCFDEngine(const TCFDEngine&) = delete;
    TCFDEngine& operator=(const TCFDEngine&) = delete;

    static QString GetCFDiNamespace();
    static QString GetTFDNamespace();
    static QString GetPago10Namespace();

    // The document (a TLibXml2Object, owned). The PAC clients read and replace it.
    TXmlObject* XmlObject() const { return FXmlObject.get(); }
    TPAC& PAC() { return FPAC; }
    const TPAC& PAC() const { return FPAC; }

    // The issuer's certificate (DER, the ".cer" content), encrypted private key (the ".key"
    // content) and the key's password.
    const QByteArray& PublicKey() const { return FPublicKey; }
    void SetPublicKey(const QByteArray& AValue) { FPublicKey = AValue; }
    const QByteArray& PrivateKey() const { return FPrivateKey; }
    void SetPrivateKey(const QByteArray& AValue) { FPrivateKey = AValue; }
    const QString& PasswordPrivateKey() const { return FPasswordPrivateKey; }
    void SetPasswordPrivateKey(const QString& AValue) { FPasswordPrivateKey = AValue; }
    void LoadPublicKeyFromFile(const QString& AFileName);
    void LoadPrivateKeyFromFile(const QString& AFileName);
    // As many bytes as the stream's size, from its current position.
    void LoadPublicKeyFromStream(QIODevice& AStream);
    void LoadPrivateKeyFromStream(QIODevice& AStream);

    // The CFDI version in use; Process and ProcessStamping take it from the document ("3.3"; a 3.2
    // document, whose attribute is spelled "version", leaves it empty).
    const QString& Version() const { return FVersion; }
    void SetVersion(const QString& AValue) { FVersion = AValue; }

    // Results.
    const QString& OriginalString() const { return FOriginalString; }
    const QString& Signature() const { return FSignature; }
    const QString& PublicKeySerial() const { return FPublicKeySerial; }
    TDateTime PublicKeyFrom() const { return FPublicKeyFrom; }
    TDateTime PublicKeyTo() const { return FPublicKeyTo; }
    const QString& UUID() const { return FUUID; }
    const QString& SignatureSAT() const { return FSignatureSAT; }
    const QString& PublicKeySerialSAT() const { return FPublicKeySerialSAT; }
    const QString& OriginalStringSAT() const { return FOriginalStringSAT; }

    // Written by the PAC clients.
    const QString& VoidSignature() const { return FVoidSignature; }
    void SetVoidSignature(const QString& AValue) { FVoidSignature = AValue; }
    const QString& VoidStatus() const { return FVoidStatus; }
    void SetVoidStatus(const QString& AValue) { FVoidStatus = AValue; }
    // The SAT's Estado in the status answer that followed the cancellation ("Cancelado",
    // "Vigente", ...): a document the SAT holds valid is not cancelled, whatever VoidStatus says.
    const QString& VoidState() const { return FVoidState; }
    void SetVoidState(const QString& AValue) { FVoidState = AValue; }
    bool PACResponseOK() const { return FPACResponseOK; }
    void SetPACResponseOK(bool AValue) { FPACResponseOK = AValue; }

    // Request data the caller gives the PAC clients.
    int CFDiKeyID() const { return FCFDiKeyID; }
    void SetCFDiKeyID(int AValue) { FCFDiKeyID = AValue; }
    const QString& Token() const { return FToken; }
    void SetToken(const QString& AValue) { FToken = AValue; }
    TDateTime FromDate() const { return FFromDate; }
    void SetFromDate(TDateTime AValue) { FFromDate = AValue; }
    TDateTime ToDate() const { return FToDate; }
    void SetToDate(TDateTime AValue) { FToDate = AValue; }
    const QString& CFDiDocUUID() const { return FCFDiDocUUID; }
    void SetCFDiDocUUID(const QString& AValue) { FCFDiDocUUID = AValue; }
    const TCallback& Callback() const { return FCallback; }
    void SetCallback(const TCallback& AValue) { FCallback = AValue; }

    // The document's text; setting parses the text into the XML object.
    QString XML() const;
    void SetXML(const QString& AValue);
    QString GetXMLText() const { return XML(); }

    // Builds the document from a model root (a TComprobante of any version), applies the clean-up
    // rules, validates it against the version's schema, computes its chain string and seals it.
    // The engine's document is replaced first.
    void Process(TCfdiObject* AObject);
    // Validates and seals the document already in the XML object, as the registry's version
    // (GlobalClasses) describes it; the certificate fields stay as the document has them.
    void ProcessSign();
    // Has the PAC stamp the document and reads the stamp (UUID, SignatureSAT, PublicKeySerialSAT,
    // Version, OriginalStringSAT).
    void ProcessStamping();
    // Has the PAC cancel the (stamped) document; the client sets VoidSignature and VoidStatus.
    void ProcessCancel();
    // The SAT status of the (stamped) document.
    TQueryCFDiResponse QueryCFDi();

    // Replaces AXmlObject's document by the clean-up rules' result: exempt taxes lose TasaOCuota
    // and Importe, concept-level transfer lists without transfers go.
    void ApplyCFDiRulesToXML(TXmlObject* AXmlObject);
    // The program resource's text, as UTF-8 lines joined with CR LF (and one after the last line).
    static QString GetResourceAsString(const QString& AResourceName);
    // The stylesheet AXmlTransform applied to the XML text AXmlInput.
    QString GetTransformString(const QString& AXmlInput, const QString& AXmlTransform);
    // The same result as UTF-8 bytes in a new stream at position 0, owned by the caller.
    std::unique_ptr<QBuffer> GetTransformStream(const QString& AXmlInput, const QString& AXmlTransform);

protected:
    std::unique_ptr<TPACClient> NewPACClient();
    void ApplyCertificate(SAT::CFDi::Classes::TComprobante& AComprobante);
    void ValidateSchema(const SAT::CFDi::Classes::TComprobante& AComprobante);
    void BuildOriginalString(const SAT::CFDi::Classes::TComprobante& AComprobante);
    void Sign(const SAT::CFDi::Classes::TComprobante& AComprobante);

private:
    std::unique_ptr<TXmlObject> FXmlObject;
    TPAC FPAC;
    QByteArray FPublicKey;
    QByteArray FPrivateKey;
    QString FPasswordPrivateKey;
    QString FVersion;
    QString FOriginalString;
    QString FSignature;
    QString FPublicKeySerial;
    TDateTime FPublicKeyFrom;
    TDateTime FPublicKeyTo;
    QString FUUID;
    QString FSignatureSAT;
    QString FPublicKeySerialSAT;
    QString FOriginalStringSAT;
    QString FVoidSignature;
    QString FVoidStatus;
    QString FVoidState;
    bool FPACResponseOK = false;
    int FCFDiKeyID = 0;
    QString FToken;
    TDateTime FFromDate;
    TDateTime FToDate;
    QString FCFDiDocUUID;
    TCallback FCallback;
};

// A text decoded as ANSI that was UTF-8 turned back into the right characters; any other text
// (ASCII, or correct Unicode whose ANSI bytes are not UTF-8) unchanged. Characters outside the
// ANSI code page ("ő", an emoji) show that a text is already right: they are kept as they are, and
// only the stretches between them are repaired.
QString RepairUTF8Text(const QString& AText);
