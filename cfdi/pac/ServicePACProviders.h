#pragma once
// The provider clients: six SOAP services and one REST service with JSON bodies (Diverza). Each
// supplies its request templates and its stamping and cancellation requests; the exchange, the
// reporting and the SAT status query are TServicePAC's.
#include "cfdi/pac/ServicePAC.h"

#include "platform/core/Types.h"

// The providers' own namespaces (their published service definitions), in one place.
namespace PACNamespaces {
QString SolucionFactibleTimbrado();      // stamping service ("tim", "ns"); "/xsd" appended: its types ("ax25")
QString SolucionFactibleCancelacion();   // cancellation service ("ws", "ns")
QString SolucionFactibleCancelacionXsd(); // cancellation binding ("xsd") and response types ("ax")
QString SifeiTimbrado();                 // "map", "ns2"
QString SifeiCancelacion();              // "ser", "ns2"
QString Ekomercio();                     // "edix", "ns1"; also the prefix of its actions
QString Edicom();                        // "cfdi" in its templates, "ns1" in its answers
QString FELContract();                   // "tes", "a"
QString DiverzaAddenda();                // "dvz"
} // namespace PACNamespaces

class TServicePACSolucionFactible : public TServicePAC {
public:
    void RequestStamping() override;

protected:
    QString ProviderName() const override { return QStringLiteral("SolucionFactible"); }
    void DoRequestVoiding() override;
    QString GetSOAPRequestTimbrado() override;
    QString GetSOAPRequestCancelacion() override;
};

class TServicePACSifei : public TServicePAC {
public:
    void RequestStamping() override;

protected:
    QString ProviderName() const override { return QStringLiteral("Sifei"); }
    void DoRequestVoiding() override;
    QString GetSOAPRequestTimbrado() override;
    QString GetSOAPRequestCancelacion() override;
};

class TServicePACEkomercio : public TServicePAC {
public:
    void RequestStamping() override;

protected:
    QString ProviderName() const override { return QStringLiteral("Ekomercio"); }
    void DoRequestVoiding() override;
    QString GetSOAPRequestTimbrado() override;
    QString GetSOAPRequestCancelacion() override;
};

// The SUC service: stamping as the plain one; cancellation by token, followed by the request for
// the SAT's acknowledgement.
class TServicePACEkomercioSUC : public TServicePACEkomercio {
public:
    // The acknowledgement's date range. Zero (the factory's value) stands for the engine's dates.
    TDateTime FromDate() const { return FFromDate; }
    void SetFromDate(TDateTime AValue) { FFromDate = AValue; }
    TDateTime ToDate() const { return FToDate; }
    void SetToDate(TDateTime AValue) { FToDate = AValue; }

    // Asks for the SAT's acknowledgement of an earlier cancellation: the engine's VoidSignature
    // holds it afterwards, or stays empty when the provider has none yet.
    void RequestCancelAcknowledgment();
    // The engine's token; raises Exception "El token del proveedor PAC está vacío" when empty.
    QString GetToken() const;

protected:
    QString ProviderName() const override { return QStringLiteral("EkomercioSUC"); }
    void DoRequestVoiding() override;
    QString GetSOAPRequestCancelacion() override;
    static QString GetSOAPRequestAcuse();

private:
    // Sends a request of the service (its token masked in the callback's copy) and raises its fault
    // or its refusal ("Estado" false) as PACCancelacionException.
    void SendSUC(TXmlObject& ARequest, const QString& AAddress, const QString& AOperation);

    TDateTime FFromDate;
    TDateTime FToDate;
};

class TServicePACEdicom : public TServicePAC {
public:
    void RequestStamping() override;
    static QString GetSOAPRequestTimbradoTest();

protected:
    QString ProviderName() const override { return QStringLiteral("Edicom"); }
    void DoRequestVoiding() override;
    QString GetSOAPRequestTimbrado() override;
    QString GetSOAPRequestCancelacion() override;
};

class TServicePACFEL : public TServicePAC {
public:
    void RequestStamping() override;
    // Asks FEL for the acknowledgement of a cancellation: VoidSignature and PACResponseOK.
    void RequestCancelAcknowledgment();
    static QString GetSOAPRequestAcuse();

protected:
    QString ProviderName() const override { return QStringLiteral("FEL"); }
    void DoRequestVoiding() override;
    QString GetSOAPRequestTimbrado() override;
    QString GetSOAPRequestCancelacion() override;

private:
    // Reads a stamping or acknowledgement answer: a SOAP fault or an unsuccessful operation raises
    // PACTimbreException; otherwise the result document's text.
    QString ReadResult();
};

// REST with JSON bodies. Before stamping it adds its addenda, carrying the document reference, to
// the copy of the document that it sends.
class TServicePACDiverza : public TServicePAC {
public:
    void RequestStamping() override;
    // EHttpException for a successful answer that could not be read (RaiseUnreadableAnswer).
    [[noreturn]] static void RaiseUnreadable(const QString& AOperation, const THttpResponse& AResponse, const QString& AWhat)
    {
        RaiseUnreadableAnswer(QStringLiteral("Diverza"), AOperation, AResponse, AWhat);
    }

protected:
    QString ProviderName() const override { return QStringLiteral("Diverza"); }
    void DoRequestVoiding() override;
    QString GetSOAPRequestTimbrado() override;
    QString GetSOAPRequestCancelacion() override;
};
