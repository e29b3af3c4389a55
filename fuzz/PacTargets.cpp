// The answers of the PAC services and of the SAT's status service, as each client reads them: the
// input is the body of every answer of the operation (its first byte chooses the operation and
// the status, see PacOperationOf), handed to the client in place of the network.
#include "fuzz/FuzzTargets.h"

#include "cfdi/pac/ServicePAC.h"
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"

#include <QFile>

namespace {

QByteArray SharedFile(const char* ARelative)
{
    QFile file(QStringLiteral(QTV_FUZZ_SHARED_DIR "/") + QString::fromLatin1(ARelative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The SAT's test certificate and key, and the stamped sample: what the engine holds.
struct TSample {
    QByteArray Certificate = SharedFile("fixtures/certs/EKU9003173C9.cer");
    QByteArray Key = SharedFile("fixtures/certs/EKU9003173C9.key");
    QString Password = QString::fromUtf8(SharedFile("fixtures/certs/EKU9003173C9.password")).trimmed();
    QString Document = QString::fromUtf8(SharedFile("fixtures/cfdi/cfdi33-valid.xml"));
};

const TSample& Sample()
{
    static const TSample sample;
    FuzzExpect(!sample.Certificate.isEmpty() && !sample.Key.isEmpty() && !sample.Document.isEmpty(),
               "the shared fixtures (certificate, key, sample CFDI) are readable; QTV_SHARED_DIR names the shared folder");
    return sample;
}

// An engine holding the stamped sample, with the PAC's settings.
void Prepare(TCFDEngine& AEngine, const QString& AProvider)
{
    const TSample& sample = Sample();
    AEngine.SetPublicKey(sample.Certificate);
    AEngine.SetPrivateKey(sample.Key);
    AEngine.SetPasswordPrivateKey(sample.Password);
    AEngine.SetXML(sample.Document);
    AEngine.SetToken(QStringLiteral("token"));
    AEngine.SetCFDiDocUUID(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    TPAC& pac = AEngine.PAC();
    pac.Name = AProvider;
    pac.Wsdl = QStringLiteral("https://pac.invalid/stamp");
    pac.CancellationWsdl = QStringLiteral("https://pac.invalid/cancel");
    pac.QueryCFDiWsdl = QStringLiteral("https://sat.invalid/ConsultaCFDIService.svc");
    pac.User = QStringLiteral("usuario");
    pac.Password = QStringLiteral("clave");
    pac.IdCliente = QStringLiteral("cliente");
}

// What the first byte of an input chooses: bit 0 a cancellation (else a stamping), bit 1 the
// status 500 (else 200). Seeds write it as the digit '0' to '3'.
struct TPacOperation {
    bool Cancel = false;
    int Status = 200;
    QByteArray Body;
};

TPacOperation PacOperationOf(const uint8_t* data, size_t size)
{
    TPacOperation op;
    if (size == 0)
        return op;
    op.Cancel = (data[0] & 1) != 0;
    op.Status = (data[0] & 2) != 0 ? 500 : 200;
    op.Body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    return op;
}

void AnswerWith(TServicePAC& AClient, const TPacOperation& AOperation)
{
    AClient.HttpClient().Transport = [AOperation](const THttpRequest&) {
        THttpResponse response;
        response.StatusCode = AOperation.Status;
        response.StatusText = AOperation.Status == 200 ? QStringLiteral("OK") : QStringLiteral("Internal Server Error");
        response.HeaderText = "HTTP/1.1 " + QByteArray::number(AOperation.Status) + ' ' + response.StatusText.toLatin1() + "\r\n";
        response.Body = AOperation.Body;
        return response;
    };
}

// A message that shows the user an XPath instead of what is wrong with the answer.
void ExpectNoXPathText(const Exception& AError)
{
    FuzzExpect(!AError.Message().contains(QLatin1String("XPath")), "an answer's error never shows an XPath expression");
}

int RunPac(const char* AProvider, const uint8_t* data, size_t size)
{
    const TPacOperation op = PacOperationOf(data, size);
    const QString provider = QString::fromLatin1(AProvider);
    TCFDEngine engine;
    Prepare(engine, provider);
    const QString sentSeal = engine.XmlObject()->Root().GetAttribute(QStringLiteral("Sello"));
    std::unique_ptr<TServicePAC> client = TServicePAC::New(provider);
    client->SetCFDEngine(&engine);
    AnswerWith(*client, op);
    try {
        if (op.Cancel) {
            client->RequestVoiding();
            // What is kept as the acknowledgement says the folio was cancelled.
            if (!engine.VoidSignature().isEmpty()) {
                TLibXml2Object acuse;
                acuse.Load(engine.VoidSignature());
                acuse.XPathInit();
                acuse.XPathRegisterNameSpace(QStringLiteral("can"), TServicePAC::SATCancelationNamespace());
                QString status;
                for (const char* path : {"//can:Folios/can:EstatusUUID", "//Acuse/@CodEstatus", "//can:Acuse/@CodEstatus"})
                    if (status.isEmpty() && acuse.ExistsNode(QString::fromLatin1(path)))
                        status = acuse.GetNodeValue(QString::fromLatin1(path)).trimmed();
                FuzzExpect(status == QLatin1String("201") || status == QLatin1String("202"),
                           "a cancellation succeeds only with an acknowledgement that says cancelled");
            }
        } else {
            client->RequestStamping();
            // What was accepted is the document sent, stamped over its own seal.
            TXmlObject& kept = *engine.XmlObject();
            kept.XPathInit();
            kept.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
            FuzzExpect(kept.Root().GetAttribute(QStringLiteral("Sello")) == sentSeal, "a stamped document is accepted only with the seal sent");
            FuzzExpect(kept.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@SelloCFD")) == sentSeal,
                       "a stamped document is accepted only with a stamp over the seal sent");
        }
    } catch (const Exception& e) {
        ExpectNoXPathText(e);
    }
    return 0;
}

} // namespace

int FuzzPacSolucionFactible(const uint8_t* data, size_t size)
{
    return RunPac("SolucionFactible", data, size);
}

int FuzzPacSifei(const uint8_t* data, size_t size)
{
    return RunPac("Sifei", data, size);
}

int FuzzPacEkomercio(const uint8_t* data, size_t size)
{
    return RunPac("Ekomercio", data, size);
}

int FuzzPacEkomercioSUC(const uint8_t* data, size_t size)
{
    return RunPac("EkomercioSUC", data, size);
}

int FuzzPacEdicom(const uint8_t* data, size_t size)
{
    return RunPac("Edicom", data, size);
}

int FuzzPacFEL(const uint8_t* data, size_t size)
{
    return RunPac("FEL", data, size);
}

int FuzzPacDiverza(const uint8_t* data, size_t size)
{
    return RunPac("Diverza", data, size);
}

int FuzzSatStatus(const uint8_t* data, size_t size)
{
    const TPacOperation op = PacOperationOf(data, size);
    TCFDEngine engine;
    Prepare(engine, QStringLiteral("Sifei"));
    std::unique_ptr<TServicePAC> client = TServicePAC::New(QStringLiteral("Sifei"));
    client->SetCFDEngine(&engine);
    AnswerWith(*client, op);
    try {
        client->RequestQueryCFDi();
    } catch (const Exception& e) {
        ExpectNoXPathText(e);
    }
    return 0;
}

int FuzzZip(const uint8_t* data, size_t size)
{
    const QByteArray archive(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QByteArray entry = TUtil::UnZip(archive);
        FuzzExpect(entry.size() <= TUtil::UnZipMaxSize, "an entry is never read past the limit");
    } catch (const Exception&) {
    }
    return 0;
}
