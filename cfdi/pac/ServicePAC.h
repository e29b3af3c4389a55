#pragma once
// The PAC clients' common frame: TServicePAC (HTTP exchange, request documents, reporting through
// the engine's callback, cancellation followed by the SAT status query, the SAT status query
// itself) and the shared routines of the providers (SAT cancellation texts, PKCS#12 bundle, zipped
// payload, acceptance of a stamped document). The provider classes are in ServicePACProviders.h.
//
// The engine makes a client per operation through the factory that RegisterServicePACClients
// installs (TServicePAC::New by provider name).
#include "cfdi/engine/CFDEngine.h"
#include "cfdi/pac/HttpClient.h"
#include "common/xml/LibXml2Object.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// Process-wide settings of the PAC clients; a client takes them when it is made.
struct TServicePACSettings {
    // The SAT's public CFDI status service; TPAC::QueryCFDiWsdl, when set, takes its place.
    QString QueryCFDiAddress = QStringLiteral("https://consultaqr.facturaelectronica.sat.gob.mx/ConsultaCFDIService.svc");
    int ConnectTimeOut = 30000; // ms
    int TimeOut = 60000;        // ms, a whole request
    // Trust anchors (PEM file) in place of the system's store; empty: the system's store.
    QString CAFile;
};
TServicePACSettings ServicePACSettings();
void SetServicePACSettings(const TServicePACSettings& ASettings);

// The section of the settings file that start-up reads into the settings: "QueryCFDiAddress",
// "ConnectTimeout" and "Timeout" (ms) and "CAFile" (a PEM file, relative to the program's folder
// unless absolute), so that a site can point the tools at a test service or at its own CA.
inline constexpr const char* kServicePACSettingsSection = "PAC Connection";
// ADefaults with what the section of the INI file sets. A missing file, section or key, an empty
// address or file name and a time-out that is no positive number leave the default.
TServicePACSettings ReadServicePACSettings(const QString& AFileName, const TServicePACSettings& ADefaults = TServicePACSettings());

// Makes TServicePAC::New the engine's PAC client factory. Called by whoever brings up the CFDI
// tools; calling it again does no harm.
void RegisterServicePACClients();

// What the callbacks and logs show in place of a secret (passwords, token, keys, bundles).
inline constexpr const char* kPACMaskedSecret = "********";

class TServicePAC : public TPACClient {
public:
    ~TServicePAC() override;
    TServicePAC(const TServicePAC&) = delete;
    TServicePAC& operator=(const TServicePAC&) = delete;

    // The client of the provider that the name selects: blanks and control characters around it,
    // letter case, accents, blanks inside, "SAT.PAC." and ".DLL" do not count. Raises Exception
    // 'PAC: "<name>", not supported' for any other name.
    static std::unique_ptr<TServicePAC> New(const QString& AName);
    // A ready client of a given provider class (what New does once it knows the class).
    template <class T>
    static std::unique_ptr<T> Create()
    {
        auto client = std::make_unique<T>();
        client->Initialize();
        return client;
    }

    void SetCFDEngine(TCFDEngine* AEngine) override { FCFDEngine = AEngine; }
    TCFDEngine* CFDEngine() const { return FCFDEngine; }
    void SetCallback(const TCallback& ACallback) override { FCallback = ACallback; }

    // The engine's document stamped by the provider; PACResponseOK is True afterwards.
    void RequestStamping() override;
    // The provider cancels the document, then the SAT's status query sets VoidStatus (and its
    // Estado VoidState); a status "Solicitud rechazada" raises EBusinessRuleException after the
    // fields are set.
    void RequestVoiding() override;
    // The SAT status of the engine's (stamped) document.
    TQueryCFDiResponse RequestQueryCFDi() override;

    // The HTTP client of this client (time-outs and trust anchors from the settings).
    THttpClient& HttpClient() { return FHttp; }
    // The text last handed to the callback with kind 1 or 2.
    const QString& InterceptBuffer() const { return FInterceptBuffer; }
    // The body of the last answer exactly as it arrived (decoded when it came compressed), kept
    // before anything reads it: what a caller stores when a later step fails.
    const QByteArray& ResponseBody() const { return FResponseBody; }

    // The Spanish text of a SAT cancellation status code; empty for any other code.
    static QString GetCancelCodeMessage(const QString& ACode);
    // Base64 of a PKCS#12 bundle of the certificate (DER) and the encrypted PKCS#8 key, protected
    // with the key's password: key 3DES, certificate RC2-40, 2048 iterations, no MAC. EOpenSSL on
    // failure ("Fail decrypt key." for a wrong password, ...).
    static QString CreatePFX(const QByteArray& APublicKey, const QByteArray& APrivateKey, const QString& APassword);
    // Base64 of a ZIP archive with the bytes as its one deflated entry "cfdi.xml".
    static QString ZipBase64(const QByteArray& ABytes);
    // The first entry of the Base64 ZIP archive, whatever its name, as UTF-8 text. An entry that
    // claims or inflates to more than TUtil::UnZipMaxSize raises EZipException.
    static QString UnzipBase64(const QString& ABase64);
    // The SAT status query's request template.
    static QString GetSOAPRequestConsulta();

    // The fixed namespaces of the SOAP exchanges.
    static QString SoapEnvelopeNamespace();   // SOAP 1.1
    static QString Soap12EnvelopeNamespace(); // SOAP 1.2
    static QString TempuriNamespace();        // the default namespace of .NET web services
    static QString SchemaInstanceNamespace();
    static QString SATConsultaContractNamespace();
    static QString SATCancelationNamespace(); // the SAT's cancellation acknowledgement

    // A request template: the envelope, named with the first namespace's prefix and declaring every
    // namespace in order, an empty header, and ABody (the operation's lines, each ending in CR LF)
    // in the body; AXmlDeclaration puts the XML declaration in front.
    struct TSoapNamespace {
        const char* Prefix;
        QString URI;
    };
    static QString SoapEnvelope(const QList<TSoapNamespace>& ANamespaces, const QString& ABody, bool AXmlDeclaration = false);

    // Makes the request documents from the provider's templates; Create and New call it.
    void Initialize();

protected:
    TServicePAC();

    // The provider's cancellation; the base sets the engine's VoidStatus to "Cancelado".
    virtual void DoRequestVoiding();
    virtual QString GetSOAPRequestTimbrado() = 0;
    virtual QString GetSOAPRequestCancelacion() = 0;

    // Invokes the callback, when there is one, with (kind, text, length of the text).
    void DoCallback(const QString& AText, int AKind);
    // Accepts the stamped document: PACResponseOK, callback kind 3, the engine's XML object. The
    // document must be the one sent, stamped (CheckStampedDocument); a text that does not parse
    // still reaches the callback before its load fails, so that nothing a PAC stamped is lost.
    void SetStampedXML(const QString& AXml);
    // Raises PACTimbreException, naming the stamp's UUID and the document's reference, when the
    // parsed stamped document is not the engine's document stamped: its Sello differs from the
    // seal sent, its stamp's SelloCFD from that seal, or its issuer RFC, total, series or folio
    // from the document's; or it holds no stamp.
    void CheckStampedDocument(TXmlObject& AStamped);
    // Reads the SAT's acknowledgement of a cancellation (loaded in AAcuse): its status
    // (the folio's EstatusUUID, else the Acuse's CodEstatus) must be 201 (cancelled) or 202
    // (cancelled before); any other status raises EPACCancellationRefused (a
    // PACCancelacionException) with the status and its text, and no status at all
    // PACCancelacionException with an empty code.
    static void CheckAcknowledgement(TXmlObject& AAcuse);

    TCFDEngine& Engine() const;
    // The engine's document with "cfdi" and "tfd" registered for XPath.
    TXmlObject& EngineXml() const;

    // Address, user and password of a cancellation: the cancellation ones, each falling back to
    // the stamping one when empty.
    struct TCancellationCredentials {
        QString Address;
        QString User;
        QString Password;
    };
    TCancellationCredentials CancellationCredentials() const;
    // The engine's certificate and key bundled by CreatePFX under the key's password.
    QString EnginePFX() const;

    // One HTTP request with its reporting: callback kind 5, the request, kind 1 (sent headers and
    // AMaskedBody), kind 2 (answer headers and body) and, for an error status, kind 4 (the body).
    // FResponse holds the body (ANSI text, as the answer buffer always had it). Transport
    // failures raise EHttpException.
    struct THttpExchange {
        QByteArray Method = "POST";
        QString Address;
        QString ContentType; // as sent
        QString Accept = QStringLiteral("*/*");
        bool AcceptEncoding = false; // "gzip,deflate", the answer decoded
        QString HeaderLine;          // one more header line ("SOAPAction: ...")
        QByteArray Body;
        QString MaskedBody;          // the body as the callback shows it
    };
    THttpResponse Transmit(const THttpExchange& AExchange);

    // The SOAP exchange: ARequest's text goes out as UTF-8 with the operation's headers; the
    // answer (also an error answer that carries XML, such as a fault) is loaded into
    // FxmlSOAPResponse with a fresh XPath context. Elements named by ASecretPaths (XPaths on
    // ARequest) are masked in the callback's text. An error answer that is empty, not XML or no
    // SOAP envelope (a proxy's HTML page) raises EHttpError ("HTTP 502 Bad Gateway"); a successful
    // answer that is empty or cut short raises EHttpException naming the service, the operation
    // and the status.
    struct TSoapCall {
        QString Operation;       // the operation's name, for the messages of unreadable answers
        QString Service;         // who answers, for those messages; empty: ProviderName()
        QString Address;
        QString ContentType;     // the character set is added when it names none
        bool AcceptHtml = false; // Accept "text/html, */*" instead of "*/*"
        bool AcceptEncoding = false;
        QString HeaderLine;
        bool RepairErrorBody = true;
    };
    void SendSOAP(TXmlObject& ARequest, const TSoapCall& ACall, const QStringList& ASecretPaths = {});

    // The provider's name in messages ("Sifei").
    virtual QString ProviderName() const = 0;

    // The SOAP fault of the answer in FxmlSOAPResponse, whatever prefix its envelope's namespace
    // has (SOAP 1.1 or 1.2; a Fault element in no namespace counts too): its code and text
    // (SOAP 1.1: faultcode and faultstring; SOAP 1.2: Code/Value and Reason/Text) and the text
    // of its detail when it has one.
    struct TSoapFault {
        bool Found = false;
        QString Code;
        QString Text;
        bool HasDetail = false;
        QString Detail;
    };
    TSoapFault ReadSoapFault();
    // Raises the answer's SOAP fault, if it has one, as the operation's PAC exception.
    template <class TPACException>
    void RaiseSoapFault()
    {
        const TSoapFault fault = ReadSoapFault();
        if (fault.Found)
            throw TPACException(fault.Code, fault.Text);
    }
    // Raises EHttpException for a successful answer that could not be read: "<service>
    // <operation>: <what> (HTTP 200 OK)", ADetail (the parser's report) after a colon.
    [[noreturn]] static void RaiseUnreadableAnswer(const QString& AService, const QString& AOperation, const THttpResponse& AResponse,
                                                   const QString& AWhat, const QString& ADetail = QString());

    // UnzipBase64 of an archive in the answer of AOperation; a refused archive's message starts
    // with "<provider> <operation>: ".
    QString UnzipAnswer(const QString& ABase64, const QString& AOperation) const;

    // The text of the answer's (FxmlSOAPResponse's) first node at AXPath; an answer without it raises
    // RaiseUnreadableAnswer for the last SOAP call: "<service> <operation>: the answer holds no
    // <AWhat> (HTTP 200 OK)".
    QString RequiredValue(const QString& AXPath, const QString& AWhat);

    // The text of ADocument's first node at AXPath; empty when there is none (the parts of an
    // error answer that a service may leave out).
    static QString OptionalValue(TXmlObject& ADocument, const QString& AXPath);

    // Loads an answer's text. No size limits it: one text node may hold a whole stamped document
    // of many thousands of concepts.
    static void LoadAnswer(TXmlObject& ADocument, const QString& AText);
    // The local name of the root element of an XML text (declaration, comments, processing
    // instructions, document type and white space before it skipped), without parsing the rest;
    // empty when the text holds no element.
    static QString RootElementName(const QString& AXml);
    // A CDATA section with the text, appended to the first node that the XPath selects.
    static void AppendCDATA(TXmlObject& ADocument, const QString& AXPath, const QString& AText);

    TCFDEngine* FCFDEngine = nullptr;
    TCallback FCallback;
    THttpClient FHttp;
    QString FResponse;
    QByteArray FResponseBody;
    QString FInterceptBuffer;
    std::unique_ptr<TLibXml2Object> FxmlSOAPRequestTimbrado;
    std::unique_ptr<TLibXml2Object> FxmlSOAPRequestCancelacion;
    std::unique_ptr<TLibXml2Object> FxmlSOAPRequestConsulta;
    std::unique_ptr<TLibXml2Object> FxmlSOAPResponse;
    std::unique_ptr<TLibXml2Object> FxmlAcuse;
    std::unique_ptr<TLibXml2Object> FxmlCFDi;

private:
    bool FInitialized = false;
    // The last SOAP call and its answer's status, for the messages of unreadable answers.
    QString FLastService;
    QString FLastOperation;
    THttpResponse FLastStatus; // no body

};
