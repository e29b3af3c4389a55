/*
 * Stamps and cancels CFDI documents with one provider over JSON and HTTP instead of SOAP. Stamping
 * reads the issuer RFC, the certificate number and a dash-free document id from a fresh copy of
 * the engine's document. It adds the provider's addenda, carrying that id, to a second copy, sends
 * that copy Base64-encoded in a JSON body and passes the decoded stamped document to
 * SetStampedXML. Cancellation sends a PUT to the cancellation address extended with the stamp's
 * UUID and stores the acknowledgement as the void signature. Each body is built twice, once with
 * the real password to send and once with kPACMaskedSecret for MaskedBody.
 */
#include "cfdi/pac/ServicePACProviders.h"

#include "common/util/Globals.h"
#include "common/util/Util.h"

#include <nlohmann/json.hpp>

// Namespace bound to the "dvz" prefix in RequestStamping; every addenda element it creates lives
// in it.
QString PACNamespaces::DiverzaAddenda()
{
    return QStringLiteral("http://www.diverza.com/ns/addenda/diverza/1");
}

namespace {

using TJson = nlohmann::ordered_json;

// A JSON string literal: the value quoted and escaped, so that any password gives a valid body.
QString JsonText(const QString& AValue)
{
    // The dump is compact (indent -1) and keeps non-ASCII as UTF-8 (ensure_ascii false); invalid
    // UTF-8 is replaced rather than thrown. A value a"b becomes "a\"b", quotes included.
    return QString::fromStdString(TJson(AValue.toStdString()).dump(-1, ' ', false, TJson::error_handler_t::replace));
}

// Each placeholder stands unquoted in the template because JsonText supplies the quotes. The
// multi-argument arg fills %1 to %7 in one pass, so a "%2" inside a value is not substituted
// again. The receiver's emails, section, format and template are fixed.
QString StampingBody(const QString& AId, const QString& AToken, const QString& ARfc, const QString& ARefId,
                     const QString& ACertificateNumber, const QString& AType, const QString& AContent)
{
    return QStringLiteral("{   \"credentials\": {\r\n"
                          "      \"id\": %1,\r\n"
                          "      \"token\": %2\r\n"
                          "   },\r\n"
                          "   \"issuer\": {\r\n"
                          "      \"rfc\": %3\r\n"
                          "   },\r\n"
                          "   \"receiver\": {\r\n"
                          "      \"emails\": []\r\n"
                          "   },\r\n"
                          "   \"document\": {\r\n"
                          "      \"ref-id\": %4,\r\n"
                          "      \"certificate-number\": %5,\r\n"
                          "      \"section\": \"all\",\r\n"
                          "      \"format\": \"xml\",\r\n"
                          "      \"template\": \"letter\",\r\n"
                          "      \"type\": %6,\r\n"
                          "      \"content\": %7\r\n"
                          "   }\r\n"
                          "}")
        .arg(JsonText(AId), JsonText(AToken), JsonText(ARfc), JsonText(ARefId), JsonText(ACertificateNumber), JsonText(AType),
             JsonText(AContent));
}

// Carries only the credentials, issuer RFC and certificate number; the UUID being cancelled
// travels in the address, not here.
QString CancellationBody(const QString& AId, const QString& AToken, const QString& ARfc, const QString& ACertificateNumber)
{
    return QStringLiteral("{\r\n"
                          "  \"credentials\": {\r\n"
                          "    \"id\": %1,\r\n"
                          "    \"token\": %2\r\n"
                          "  },\r\n"
                          "  \"issuer\": {\r\n"
                          "    \"rfc\": %3\r\n"
                          "  },\r\n"
                          "  \"document\": {\r\n"
                          "    \"certificate-number\": %4\r\n"
                          "  }\r\n"
                          "}")
        .arg(JsonText(AId), JsonText(AToken), JsonText(ARfc), JsonText(ACertificateNumber));
}

// With exceptions off, malformed input yields a discarded value instead of throwing; callers test
// is_discarded or is_object.
TJson ParseJson(const QByteArray& ABody)
{
    return TJson::parse(ABody.constBegin(), ABody.constEnd(), nullptr, false);
}

// The JSON of a successful answer; one that is empty or cut short says so with the operation and
// the status.
TJson ReadSuccessfulAnswer(const THttpResponse& AResponse, const QString& AOperation)
{
    // Whitespace-only bodies are caught before parsing so they get the clearer "empty answer"
    // message.
    if (AResponse.Body.trimmed().isEmpty())
        TServicePACDiverza::RaiseUnreadable(AOperation, AResponse, QStringLiteral("empty answer"));
    TJson answer = ParseJson(AResponse.Body);
    if (answer.is_discarded())
        TServicePACDiverza::RaiseUnreadable(AOperation, AResponse, QStringLiteral("incomplete or malformed answer"));
    return answer;
}

QString Text(const TJson& AValue)
{
    return TUtil::GetJSONStr(&AValue);
}

// The member's text; an answer without it fails with the member's name.
template <class TPACException>
QString Member(const TJson& AObject, const char* AName)
{
    // The exception type is a parameter so stamping and cancellation keep their own exception
    // classes; the code is always empty here.
    const auto it = AObject.find(AName);
    if (it == AObject.end())
        throw TPACException(QString(), QStringLiteral("The PAC's answer has no \"%1\"").arg(QString::fromLatin1(AName)));
    return Text(*it);
}

// What an error answer says when it is no JSON object or carries "error"; otherwise nothing.
void RaiseGeneralError(const TJson& AAnswer, const THttpResponse& AResponse)
{
    // A discarded parse is not an object, so a non-JSON error body is reported through EHttpError
    // with status, status text and body. Returning normally lets the caller read provider-specific
    // members.
    if (!AAnswer.is_object())
        throw Exception(EHttpError(AResponse.StatusCode, AResponse.StatusText, AResponse.Body).Message());
    const auto error = AAnswer.find("error");
    if (error != AAnswer.end())
        throw Exception(Text(*error) + QStringLiteral(" de Diverza"));
}

// Tries in order: a general error, a SAT error inside the detail, then "error_id" with the
// detail's text; every path throws.
[[noreturn]] void RaiseStampingError(const THttpResponse& AResponse)
{
    const TJson answer = ParseJson(AResponse.Body);
    RaiseGeneralError(answer, AResponse);
    const auto details = answer.find("comp_error_details");
    if (details == answer.end())
        throw PACTimbreException(QString(), QStringLiteral("The PAC's answer has no \"comp_error_details\""));
    // The detail, or the first of a list, or the first of the first list.
    TJson detail = *details;
    // At most two array levels are unwrapped: [[{...}]] becomes {...}, while a third level stays
    // an array and ends up as text at the end.
    for (int level = 0; level < 2 && detail.is_array(); ++level) {
        if (detail.empty())
            throw PACTimbreException(QString(), QStringLiteral("The PAC's answer has an empty \"comp_error_details\""));
        // The element is copied out before detail is overwritten, since it lives inside detail.
        detail = TJson(detail.front());
    }
    // All three members are required once "sat_error_code" is present; the SAT's message and the
    // provider's follow each other on separate lines.
    if (detail.is_object() && detail.contains("sat_error_code")) {
        const QString code = Member<PACTimbreException>(detail, "sat_error_code");
        const QString satMessage = Member<PACTimbreException>(detail, "sat_error_message");
        const QString message = Member<PACTimbreException>(detail, "message");
        throw PACTimbreException(code, satMessage + QStringLiteral("\r\n") + message);
    }
    // The code comes from the top-level answer, not the detail, and is required for both remaining
    // cases.
    const QString code = Member<PACTimbreException>(answer, "error_id");
    if (detail.is_object()) {
        if (detail.empty())
            throw PACTimbreException(QString(), QStringLiteral("The PAC's answer has an empty \"comp_error_details\""));
        // ordered_json keeps the answer's member order, so this is the first member's value as
        // written, whatever its key.
        throw PACTimbreException(code, Text(detail.begin().value()));
    }
    throw PACTimbreException(code, Text(detail));
}

// The provider knows its clients by their id: without a user of its own, the client id is the user.
void DefaultUser(TPAC& APAC)
{
    // Only an empty user is replaced, and the change is made on the engine's PAC itself, so later
    // reads see it. An id "ab\cd" gives the user "abcd".
    if (APAC.User.isEmpty())
        APAC.User = QString(APAC.IdCliente).remove(QLatin1Char('\\'));
}

// A copy of the engine's document, its values read through "cfdi" and "tfd".
void LoadCopy(TXmlObject& ACopy, const QString& AText)
{
    // Prefixes are registered after XPathInit; both requests query the document through "cfdi" and
    // "tfd".
    ACopy.Load(AText);
    ACopy.XPathInit();
    ACopy.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
    ACopy.XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
}

} // namespace

// The provider takes JSON, so the SOAP templates are a bare root element and RequestStamping
// builds its body itself.
QString TServicePACDiverza::GetSOAPRequestTimbrado()
{
    return QStringLiteral("<root/>");
}

QString TServicePACDiverza::GetSOAPRequestCancelacion()
{
    return QStringLiteral("<root/>");
}

void TServicePACDiverza::RequestStamping()
{
    TServicePAC::RequestStamping();
    TPAC& pac = Engine().PAC();
    DefaultUser(pac);

    // FxmlCFDi is reloaded from the engine's current text on each call.
    TXmlObject& cfdi = *FxmlCFDi;
    LoadCopy(cfdi, Engine().XmlObject()->GetText());
    const QString rfc = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString certificateNumber = cfdi.GetNodeValue(QStringLiteral("//cfdi:Comprobante/@NoCertificado"));
    // The UUID without dashes ("a-b-c" gives "abc"); it is sent both as the body's ref-id and
    // inside the addenda.
    const QString refId = QString(Engine().CFDiDocUUID()).remove(QLatin1Char('-'));
    // Decides the "_complemento" part of the content type below.
    const bool complement = cfdi.ExistsNode(QStringLiteral("//cfdi:Comprobante/cfdi:Complemento"));

    // The addenda goes into a copy: the engine's document stays as it was until the provider's
    // stamped document replaces it.
    TLibXml2Object copy;
    // Built from FxmlCFDi's text, so FxmlCFDi keeps the document without the addenda.
    LoadCopy(copy, cfdi.GetText());
    const QString dvz = PACNamespaces::DiverzaAddenda();
    const TXmlNode root = copy.Root();
    root.DeclareNamespace(QStringLiteral("dvz"), dvz);
    // The existence test looks anywhere, but the selection below takes only a direct child of
    // Comprobante. An Addenda found elsewhere therefore skips creation and can leave the selection
    // empty, which throws.
    if (!copy.ExistsNode(QStringLiteral("//cfdi:Addenda")))
        root.Add(copy.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Addenda"), TCFDEngine::GetCFDiNamespace()));
    const TXmlNodeList addendas = copy.SelectNodes(QStringLiteral("//cfdi:Comprobante/cfdi:Addenda"));
    if (addendas.Length == 0)
        throw ELibXml2Error(QStringLiteral("Error: Empty result for XPath expression //cfdi:Comprobante/cfdi:Addenda"));
    // The provider's element goes into the first Addenda only.
    const TXmlNode diverza = addendas.Item.first().Add(copy.NewNodeElement(QStringLiteral("dvz"), QStringLiteral("diverza"), dvz));
    diverza.SetAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    const TXmlNode complemento = diverza.Add(copy.NewNodeElement(QStringLiteral("dvz"), QStringLiteral("complemento"), dvz));
    const TXmlNode datosExtra = complemento.Add(copy.NewNodeElement(QStringLiteral("dvz"), QStringLiteral("datosExtra"), dvz));
    datosExtra.SetAttribute(QStringLiteral("atributo"), QStringLiteral("RefId"));
    datosExtra.SetAttribute(QStringLiteral("valor"), refId);
    // The whole modified copy, as UTF-8, is what gets encoded.
    const QString content = GlobalBase64Encoding().EncodeBytesToString(copy.GetText().toUtf8());

    // With a complement the type is "application/vnd.diverza.cfdi_3.3_complemento+xml"; without
    // one it is "application/vnd.diverza.cfdi_3.3+xml".
    const QString type = QStringLiteral("application/vnd.diverza.cfdi_3.3") + (complement ? QStringLiteral("_complemento") : QString())
                         + QStringLiteral("+xml");
    THttpExchange exchange;
    exchange.Address = pac.Wsdl;
    exchange.ContentType = QStringLiteral("application/json; charset=utf-8");
    const QString body = StampingBody(pac.IdCliente, pac.Password, rfc, refId, certificateNumber, type, content);
    exchange.Body = body.toUtf8();
    // Identical to the sent body except that the password is replaced by kPACMaskedSecret.
    exchange.MaskedBody = StampingBody(pac.IdCliente, QString::fromLatin1(kPACMaskedSecret), rfc, refId, certificateNumber, type, content);
    const THttpResponse response = Transmit(exchange);
    // Any status of 300 or above is an error; RaiseStampingError never returns.
    if (response.StatusCode >= 300)
        RaiseStampingError(response);

    const TJson answer = ReadSuccessfulAnswer(response, QStringLiteral("stamping"));
    if (!answer.is_object())
        throw PACTimbreException(QString(), QStringLiteral("The PAC's answer is not a JSON object"));
    // The stamped document is required, arrives Base64-encoded and is read as UTF-8.
    const QString stamped = Member<PACTimbreException>(answer, "content");
    SetStampedXML(QString::fromUtf8(GlobalBase64Encoding().DecodeStringToBytes(stamped)));
}

void TServicePACDiverza::DoRequestVoiding()
{
    TServicePAC::DoRequestVoiding();
    TPAC& pac = Engine().PAC();
    DefaultUser(pac);

    TXmlObject& cfdi = *FxmlCFDi;
    LoadCopy(cfdi, Engine().XmlObject()->GetText());
    // The UUID comes from the stamp, so only a stamped document can be cancelled.
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    const QString rfc = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString certificateNumber = cfdi.GetNodeValue(QStringLiteral("//cfdi:Comprobante/@NoCertificado"));
    // Without the service's address the request would go to a bare path.
    if (pac.CancellationWsdl.isEmpty())
        throw Exception(QStringLiteral("The PAC's cancellation address is empty"));

    THttpExchange exchange;
    exchange.Method = "PUT";
    // With a cancellation address X and UUID U, the request goes to "X/U/cancel".
    exchange.Address = pac.CancellationWsdl + QStringLiteral("/") + uuid + QStringLiteral("/cancel");
    exchange.ContentType = QStringLiteral("application/json; charset=utf-8");
    // Uses the cancellation password, not the stamping one.
    exchange.Body = CancellationBody(pac.IdCliente, pac.CancellationPassword, rfc, certificateNumber).toUtf8();
    exchange.MaskedBody = CancellationBody(pac.IdCliente, QString::fromLatin1(kPACMaskedSecret), rfc, certificateNumber);
    const THttpResponse response = Transmit(exchange);
    if (response.StatusCode >= 300) {
        const TJson answer = ParseJson(response.Body);
        RaiseGeneralError(answer, response);
        // Both "code" and "message" are required; lacking either fails with that member's name
        // instead.
        const QString code = Member<PACCancelacionException>(answer, "code");
        const QString message = Member<PACCancelacionException>(answer, "message");
        throw PACCancelacionException(code, message);
    }
    // A 2xx status other than 200, for example 204, fails with the status number as its code.
    if (response.StatusCode != 200)
        throw PACCancelacionException(QString::number(response.StatusCode), response.StatusText);

    const TJson answer = ReadSuccessfulAnswer(response, QStringLiteral("cancellation"));
    if (!answer.is_object())
        throw PACCancelacionException(QString(), QStringLiteral("The PAC's answer is not a JSON object"));
    // The member is required but may hold an empty string.
    const QString acknowledgement =
        QString::fromUtf8(GlobalBase64Encoding().DecodeStringToBytes(Member<PACCancelacionException>(answer, "acknowledgement")));
    // An empty acknowledgement is none yet (the SAT's status decides); one that comes must say the
    // folio was cancelled.
    if (!acknowledgement.isEmpty()) {
        FxmlAcuse->Load(acknowledgement);
        CheckAcknowledgement(*FxmlAcuse);
    }
    // Set even when empty, so the engine holds exactly what the provider returned.
    Engine().SetVoidSignature(acknowledgement);
}
