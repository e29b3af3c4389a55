// The re-stamp of CFDI documents: the document's rebuild before sealing, and the whole operation
// against the ERP fixture and the loopback PAC, judged by xmllint, xsltproc and openssl.
#include "CFDiToolsTestSupport.h"

#include "cfdi/pac/ServicePACProviders.h"
#include "common/crypto/CryptoServices.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"
#include "support/TestFiles.h"
#include "workbench/cfdi/CFDiReStamp.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString Cfdi = QStringLiteral("http://www.sat.gob.mx/cfd/3");
const QString Tfd = QStringLiteral("http://www.sat.gob.mx/TimbreFiscalDigital");

std::unique_ptr<TLibXml2Object> LoadXml(const QString& AText)
{
    auto xml = std::make_unique<TLibXml2Object>();
    xml->Load(AText);
    TCFDiReStamp::RegisterPrefixes(*xml);
    return xml;
}

// A small document: the parts the rebuild looks at.
QString Document(const QString& ARootAttributes, const QString& ABefore, const QString& ATransfers, const QString& AAfter)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"%1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "Version=\"3.3\" Fecha=\"2024-03-20T09:15:00\" %2>%3<cfdi:Emisor Rfc=\"EKU9003173C9\"/><cfdi:Receptor Rfc=\"URE180429TM6\"/>"
                          "<cfdi:Conceptos><cfdi:Concepto Descripcion=\"old one\"/><cfdi:Concepto Descripcion=\"old two\"/></cfdi:Conceptos>"
                          "%4%5</cfdi:Comprobante>")
        .arg(Cfdi, ARootAttributes, ABefore,
             ATransfers.isNull() ? QString()
                                 : QStringLiteral("<cfdi:Impuestos TotalImpuestosTrasladados=\"16.00\"><cfdi:Traslados>%1</cfdi:Traslados></cfdi:Impuestos>").arg(ATransfers),
             AAfter);
}

QString StampElement(const QString& AUUID)
{
    return QStringLiteral("<tfd:TimbreFiscalDigital xmlns:tfd=\"%1\" Version=\"1.1\" UUID=\"%2\" SelloCFD=\"x\"/>").arg(Tfd, AUUID);
}

QStringList ChildNames(TXmlObject& AXml, const QString& AXPath)
{
    QStringList names;
    for (const TXmlNode& n : AXml.SelectNodes(AXPath).Item)
        names << n.GetName();
    return names;
}

QString Attributes(const TXmlNode& ANode)
{
    QStringList list;
    for (const TXmlAttribute& a : ANode.GetAttributes())
        list << a.Name + QLatin1Char('=') + a.Value;
    return list.join(QLatin1Char(' '));
}

// ---- the rebuild ----------------------------------------------------------------------------

TEST(ReStampDocumentTest, StampGoesAndTheDateMoves)
{
    const struct {
        const char* Name;
        QString Complement; // the document's Complemento
        bool Stamped;
        QStringList Remaining; // names in the Complemento afterwards; empty list: no Complemento
    } cases[] = {
        {"stamp alone", QStringLiteral("<cfdi:Complemento>%1</cfdi:Complemento>").arg(StampElement(QStringLiteral("A"))), true, {}},
        {"stamp beside another complement",
         QStringLiteral("<cfdi:Complemento><implocal:ImpuestosLocales xmlns:implocal=\"http://www.sat.gob.mx/implocal\" version=\"1.0\"/>%1"
                        "</cfdi:Complemento>")
             .arg(StampElement(QStringLiteral("A"))),
         true, {"ImpuestosLocales"}},
        {"never stamped", QString(), false, {}},
        {"an empty Complemento", QStringLiteral("<cfdi:Complemento/>"), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto xml = LoadXml(Document(QStringLiteral("SubTotal=\"100.00\" Total=\"116.00\""), QString(),
                                    QStringLiteral("<cfdi:Traslado Impuesto=\"002\"/>"), c.Complement));
        EXPECT_EQ(TCFDiReStamp::RemoveStamp(*xml), c.Stamped);
        TCFDiReStamp::PrepareDocument(*xml, nullptr, FixedNow());
        EXPECT_FALSE(xml->ExistsNode(QStringLiteral("//tfd:TimbreFiscalDigital")));
        EXPECT_EQ(xml->ExistsNode(QStringLiteral("//cfdi:Complemento")), !c.Remaining.isEmpty());
        EXPECT_EQ(ChildNames(*xml, QStringLiteral("//cfdi:Complemento/*")), c.Remaining);
        EXPECT_EQ(xml->Root().GetAttribute(QStringLiteral("Fecha")), kReDated);
        // Without an origin nothing else changes.
        EXPECT_EQ(ChildNames(*xml, QStringLiteral("//cfdi:Concepto")).size(), 2);
        EXPECT_EQ(xml->Root().GetAttribute(QStringLiteral("SubTotal")), QStringLiteral("100.00"));
    }
}

TEST(ReStampDocumentTest, ADocumentAboutItsOrigin)
{
    const QString originStamp = QStringLiteral("5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A");
    const QString vat = QStringLiteral("<cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"16.00\"/>");
    const struct {
        const char* Name;
        QString RootAttributes;
        QString Before; // what stands before Emisor
        QString Transfers;
        QString OriginAttributes;
        QString SubTotal;
        QString Description;
        QStringList Transfers2; // the concept's transfers
        QString Relation;       // the relation element's attributes and its one child's
    } cases[] = {
        {"credit note with a discount", QStringLiteral("SubTotal=\"110.00\" Descuento=\"10.00\" Total=\"116.00\""), QString(), vat,
         QStringLiteral("Serie=\"A\" Folio=\"15\" Total=\"1160.00\""), QStringLiteral("100.00"),
         QStringLiteral("10.00% del saldo del CFDi con folio: A15"),
         {"Base=100.000000 Impuesto=002 TipoFactor=Tasa TasaOCuota=0.160000 Importe=16.00"}, QStringLiteral("TipoRelacion=03 UUID=") + originStamp},
        {"origin of total zero, rate zero beside VAT", QStringLiteral("SubTotal=\"100.00\" Total=\"116.00\""), QString(),
         QStringLiteral("<cfdi:Traslado Impuesto=\"003\" TipoFactor=\"Tasa\" TasaOCuota=\"0.000000\" Importe=\"0.00\"/>") + vat,
         QStringLiteral("Serie=\"B\" Folio=\"7\" Total=\"0.00\""), QStringLiteral("100.00"), QStringLiteral("0.00% del saldo del CFDi con folio: B7"),
         {"Base=0.000001 Impuesto=003 TipoFactor=Tasa TasaOCuota=0.000000 Importe=0.00",
          "Base=100.000000 Impuesto=002 TipoFactor=Tasa TasaOCuota=0.160000 Importe=16.00"},
         QStringLiteral("TipoRelacion=03 UUID=") + originStamp},
        {"a relation of its own stays the one relation",
         QStringLiteral("SubTotal=\"50.00\" Total=\"58.00\""),
         QStringLiteral("<cfdi:CfdiRelacionados TipoRelacion=\"01\"><cfdi:CfdiRelacionado UUID=\"11111111-2222-3333-4444-555555555555\"/>"
                        "</cfdi:CfdiRelacionados>"),
         QStringLiteral("<cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"8.00\"/>"),
         QStringLiteral("Folio=\"9\" Total=\"232.00\""), QStringLiteral("50.00"), QStringLiteral("25.00% del saldo del CFDi con folio: 9"),
         {"Base=50.000000 Impuesto=002 TipoFactor=Tasa TasaOCuota=0.160000 Importe=8.00"},
         QStringLiteral("TipoRelacion=01 UUID=11111111-2222-3333-4444-555555555555")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto xml = LoadXml(Document(c.RootAttributes, c.Before, c.Transfers, QString()));
        auto origin = LoadXml(Document(c.OriginAttributes, QString(), vat,
                                       QStringLiteral("<cfdi:Complemento>%1</cfdi:Complemento>").arg(StampElement(originStamp))));
        TCFDiReStamp::PrepareDocument(*xml, origin.get(), FixedNow());

        const TXmlNode root = xml->Root();
        EXPECT_EQ(root.GetAttribute(QStringLiteral("SubTotal")), c.SubTotal);
        EXPECT_FALSE(root.HasAttribute(QStringLiteral("Descuento")));
        EXPECT_EQ(root.GetAttribute(QStringLiteral("Fecha")), kReDated);
        EXPECT_EQ(ChildNames(*xml, QStringLiteral("/cfdi:Comprobante/*")),
                  (QStringList{"CfdiRelacionados", "Emisor", "Receptor", "Conceptos", "Impuestos"}));
        const TXmlNodeList relations = xml->SelectNodes(QStringLiteral("//cfdi:CfdiRelacionados/cfdi:CfdiRelacionado"));
        ASSERT_EQ(relations.Length, 1);
        EXPECT_EQ(Attributes(xml->SelectNodes(QStringLiteral("//cfdi:CfdiRelacionados")).Item.first()) + QLatin1Char(' ')
                      + Attributes(relations.Item.first()),
                  c.Relation);
        const TXmlNodeList concepts = xml->SelectNodes(QStringLiteral("//cfdi:Conceptos/cfdi:Concepto"));
        ASSERT_EQ(concepts.Length, 1);
        EXPECT_EQ(Attributes(concepts.Item.first()),
                  QStringLiteral("ClaveProdServ=84111506 Cantidad=1 ClaveUnidad=ACT Descripcion=%1 ValorUnitario=%2 Importe=%2")
                      .arg(c.Description, c.SubTotal));
        QStringList transfers;
        for (const TXmlNode& t : xml->SelectNodes(QStringLiteral("//cfdi:Concepto/cfdi:Impuestos/cfdi:Traslados/cfdi:Traslado")).Item)
            transfers << Attributes(t);
        EXPECT_EQ(transfers, c.Transfers2);
    }
}

// A document whose taxes hold no transfers gives its summary concept no taxes element at all,
// never an empty one.
TEST(ReStampDocumentTest, ASummaryConceptWithoutTransfersHasNoEmptyTaxes)
{
    auto xml = LoadXml(Document(QStringLiteral("SubTotal=\"100.00\" Total=\"90.00\""), QString(), QString(),
                                QStringLiteral("<cfdi:Impuestos TotalImpuestosRetenidos=\"10.00\"><cfdi:Retenciones><cfdi:Retencion Impuesto=\"001\" "
                                               "Importe=\"10.00\"/></cfdi:Retenciones></cfdi:Impuestos>")));
    auto origin = LoadXml(Document(QStringLiteral("Total=\"100.00\""), QString(), QString(),
                                   QStringLiteral("<cfdi:Complemento>%1</cfdi:Complemento>").arg(StampElement(QStringLiteral("A")))));
    TCFDiReStamp::PrepareDocument(*xml, origin.get(), FixedNow());
    EXPECT_EQ(xml->SelectNodes(QStringLiteral("//cfdi:Concepto")).Length, 1);
    EXPECT_EQ(ChildNames(*xml, QStringLiteral("//cfdi:Concepto/*")), QStringList());
}

TEST(ReStampDocumentTest, AnOriginWithoutDocumentTaxesIsRefused)
{
    auto xml = LoadXml(Document(QStringLiteral("SubTotal=\"100.00\" Total=\"100.00\""), QString(), QString(), QString()));
    auto origin = LoadXml(Document(QStringLiteral("Total=\"100.00\""), QString(), QString(),
                                   QStringLiteral("<cfdi:Complemento>%1</cfdi:Complemento>").arg(StampElement(QStringLiteral("A")))));
    EXPECT_THROW(TCFDiReStamp::PrepareDocument(*xml, origin.get(), FixedNow()), ECFDException);
}

// ---- the operation --------------------------------------------------------------------------

class ReStampTest : public TCFDiToolsTest {
protected:
    // One line run as the window runs it; Log gets what the run logged inside its frame.
    void ReStamp(const QString& AUUID)
    {
        TRecordingLog run;
        TCFDiReStamp operation(*Cnn, run, FixedClock());
        RunCFDiUUIDs({AUUID}, run, {}, [&](const QString& ALine) { operation.ProcessUUID(ALine); });
        EXPECT_TRUE(run.Lines.first().startsWith(QStringLiteral("Process UUID: ") + AUUID + u' '));
        EXPECT_EQ(run.Lines.last(), QString());
        Log.Lines += run.Lines.mid(1, run.Lines.size() - 2);
    }

    // The document as the row keeps it, judged by the outside tools: valid, its chain string the
    // SAT's, its seal made with the test certificate's key, stamped with the stand-in's UUID.
    void ExpectStampedRow(int AID, const QString& AStampUUID)
    {
        const auto row = Row(AID);
        const QString xml = row->FieldByName(QStringLiteral("XML"))->AsString();
        EXPECT_EQ(XmllintErrors(xml), QString());
        const QString chain = XsltprocChain(xml);
        EXPECT_EQ(row->FieldByName(QStringLiteral("OriginalString"))->AsString(), chain);
        auto document = LoadXml(xml);
        EXPECT_TRUE(OpensslVerifies(chain, document->Root().GetAttribute(QStringLiteral("Sello"))));
        EXPECT_EQ(document->Root().GetAttribute(QStringLiteral("Fecha")), kReDated);
        EXPECT_EQ(document->GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID")), AStampUUID);
        EXPECT_EQ(row->FieldByName(QStringLiteral("StampUUID"))->AsString(), AStampUUID);
        EXPECT_TRUE(row->FieldByName(QStringLiteral("OriginalStringSAT"))->AsString().startsWith(QStringLiteral("||1.1|") + AStampUUID + u'|'));
        EXPECT_EQ(row->FieldByName(QStringLiteral("LastUpdate"))->AsDateTime(), FixedNow());
        EXPECT_EQ(row->FieldByName(QStringLiteral("LastUpdateUserID"))->AsInteger(), -15);
        EXPECT_EQ(row->FieldByName(QStringLiteral("DocumentStatusID"))->AsInteger(), 1);
        // The same document went to "Log" first, in the UTF-8 it declares, and into the log.
        EXPECT_EQ(LogFiles().value(row->FieldByName(QStringLiteral("UUID"))->AsString() + QStringLiteral(".cfdi.xml")), xml.toUtf8());
        EXPECT_TRUE(Log.Lines.contains(QStringLiteral("[XML] ") + xml));
        for (const QString& secret : FixtureSecrets())
            EXPECT_FALSE(Log.Text().contains(secret)) << secret.toStdString();
    }

    // The document that went to the PAC for stamping.
    QString SentForStamping(int AIndex = 0)
    {
        QList<TRecordedRequest> stamps;
        for (const TRecordedRequest& r : Pac->Requests())
            if (r.Path == "/stamp")
                stamps << r;
        const auto body = nlohmann::json::parse(stamps.value(AIndex).Body.toStdString());
        return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(body.at("document").at("content").get<std::string>())));
    }
};

TEST_F(ReStampTest, AStampedInvoiceIsCancelledReDatedSealedStampedAndStored)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const auto before = Row(1);
    Pac->AcceptCancellation(oldStamp);
    Pac->AcceptStamping();
    ReStamp(kInvoiceUUID);

    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    ASSERT_EQ(Pac->Issued().size(), 1);
    // Cancelled under its old stamp, then the SAT asked, then the new document stamped.
    EXPECT_EQ(Pac->Calls(), (QStringList{"PUT /cancel/" + oldStamp + "/cancel", "POST /ConsultaCFDIService.svc", "POST /stamp"}));
    const QString newStamp = Pac->Issued().first();
    ExpectStampedRow(1, newStamp);

    const auto row = Row(1);
    EXPECT_EQ(row->FieldByName(QStringLiteral("VoidSignature"))->AsString(), TPacStandIn::Acknowledgement(oldStamp));
    EXPECT_EQ(row->FieldByName(QStringLiteral("VoidDate"))->AsDateTime(), FixedNow());
    // Nothing else of the row changed.
    for (const char* name : {"UUID", "CreationDate", "DocumentStatusID", "DocumentTypeID", "StoreID", "CFDiPACID", "CFDiFileID",
                             "OriginCFDiDocumentID", "SelloDigitalCFD", "Serial", "Folio", "Total", "DocumentDate", "SourceApp"})
        EXPECT_EQ(row->FieldByName(QString::fromLatin1(name))->Value(), before->FieldByName(QString::fromLatin1(name))->Value()) << name;

    // The texts of the document came through the database unchanged, backslash and all.
    auto stored = LoadXml(row->FieldByName(QStringLiteral("XML"))->AsString());
    auto old = LoadXml(before->FieldByName(QStringLiteral("XML"))->AsString());
    const QString description = QStringLiteral("//cfdi:Concepto/@Descripcion");
    EXPECT_EQ(stored->GetNodeValue(description), old->GetNodeValue(description));
    EXPECT_EQ(stored->GetNodeValue(description), QStringLiteral("Instalación a domicilio (O'Higgins \\ Centro) — €, Ω, ñ"));
    // What went to the PAC was the sealed replacement without the old stamp.
    auto sent = LoadXml(SentForStamping());
    EXPECT_FALSE(sent->ExistsNode(QStringLiteral("//tfd:TimbreFiscalDigital")));
    EXPECT_EQ(sent->Root().GetAttribute(QStringLiteral("Sello")), stored->Root().GetAttribute(QStringLiteral("Sello")));

    // The log tells the steps in order.
    QStringList steps;
    for (const QString& line : std::as_const(Log.Lines))
        if (!line.startsWith(QLatin1String("[Request]")) && !line.startsWith(QLatin1String("[Response]")) && !line.startsWith(QLatin1String("[XML]")))
            steps << line;
    EXPECT_EQ(steps, (QStringList{"Sending cancellation to PAC...", "[OK] CFDi Cancelled!", "[Acuse] " + TPacStandIn::Acknowledgement(oldStamp),
                                  "Sending stamping to PAC...", "[OK] CFDi Stamping!"}));
    EXPECT_EQ(Log.Lines.filter(QRegularExpression(QStringLiteral("^\\[Request\\] \r\n"))).size(), 3);

    // A second run finds the cancellation and refuses, with nothing sent and nothing written.
    const QByteArray after = RowPacket(1);
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    ReStamp(kInvoiceUUID);
    EXPECT_EQ(Log.Lines, QStringList{QStringLiteral("[ERROR] CFDi Cancelled")});
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(RowPacket(1), after);
}

// The SAT's state is what counts: a CFDI it holds cancelled is replaced even when its
// cancellation status is empty.
TEST_F(ReStampTest, ACancelledStateWithoutACancellationStatusIsACancellation)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    Pac->AcceptCancellation(oldStamp, QString(), QStringLiteral("Cancelado"));
    Pac->AcceptStamping();
    ReStamp(kInvoiceUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Pac->Cancellations(oldStamp), 1);
    ASSERT_EQ(Pac->Issued().size(), 1);
    ExpectStampedRow(1, Pac->Issued().first());
    EXPECT_EQ(Column(1, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(oldStamp));
    EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());
}

TEST_F(ReStampTest, DocumentsNeverStampedAreStampedTheCreditNoteAboutItsInvoice)
{
    Pac->AcceptStamping(2);
    ReStamp(kCreditNoteUUID);
    ReStamp(kUnstampedUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_FALSE(Log.Lines.contains(QStringLiteral("Sending cancellation to PAC...")));
    EXPECT_EQ(Pac->Calls(), (QStringList{"POST /stamp", "POST /stamp"}));
    ASSERT_EQ(Pac->Issued().size(), 2);
    ExpectStampedRow(2, Pac->Issued()[0]);
    ExpectStampedRow(3, Pac->Issued()[1]);
    for (int id : {2, 3}) {
        EXPECT_TRUE(Row(id)->FieldByName(QStringLiteral("VoidDate"))->IsNull()) << id;
        EXPECT_TRUE(Column(id, QStringLiteral("VoidSignature")).isEmpty()) << id;
    }

    // The credit note relates to the invoice's stamp and carries one concept for its share.
    auto note = LoadXml(Column(2, QStringLiteral("XML")));
    EXPECT_EQ(note->GetNodeValue(QStringLiteral("//cfdi:CfdiRelacionados/@TipoRelacion")), QStringLiteral("03"));
    EXPECT_EQ(note->GetNodeValue(QStringLiteral("//cfdi:CfdiRelacionado/@UUID")), ErpFixture::InvoiceStampUUID);
    EXPECT_EQ(note->SelectNodes(QStringLiteral("//cfdi:Concepto")).Length, 1);
    EXPECT_EQ(note->GetNodeValue(QStringLiteral("//cfdi:Concepto/@Descripcion")), QStringLiteral("10.00% del saldo del CFDi con folio: A15"));
    EXPECT_EQ(note->GetNodeValue(QStringLiteral("//cfdi:Comprobante/@SubTotal")), QStringLiteral("100.00"));
    EXPECT_FALSE(note->ExistsNode(QStringLiteral("//cfdi:Comprobante/@Descuento")));
    // The invoice A-16 had no PAC of its own: the store's was used.
    auto invoice = LoadXml(Column(3, QStringLiteral("XML")));
    EXPECT_EQ(invoice->GetNodeValue(QStringLiteral("//cfdi:Concepto/@Descripcion")), QStringLiteral("Mantenimiento preventivo (año 2024)"));
}

// Whatever stops the re-stamp before a new stamp exists leaves the row as it was, byte for byte,
// and the log says why. Nothing is cancelled unless the replacement is ready.
TEST_F(ReStampTest, RefusalsAndTimeOutsLeaveTheRowAsItWas)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const QString cancelPath = QStringLiteral("/cancel/%1/cancel").arg(oldStamp);
    const struct {
        const char* Name;
        int ID;
        std::function<void(ReStampTest&)> Prepare;
        QString Error; // the log's error line starts so
        QStringList Calls;
    } cases[] = {
        {"the PAC refuses the cancellation", 1,
         [&](ReStampTest& t) {
             t.Pac->Server.Answer(cancelPath, JsonAnswer(R"({"code": "205", "message": "UUID no encontrado"})", 400));
         },
         QStringLiteral("[ERROR] [205] - UUID no encontrado"), {"PUT " + cancelPath}},
        {"the SAT rejects the cancellation", 1, [&](ReStampTest& t) { t.Pac->AcceptCancellation(oldStamp, QStringLiteral("Solicitud rechazada")); },
         QStringLiteral("[ERROR] Solicitud rechazada"), {"PUT " + cancelPath, "POST /ConsultaCFDIService.svc"}},
        {"the cancellation times out", 1,
         [&](ReStampTest& t) {
             TScriptedAnswer slow = JsonAnswer("{}");
             slow.DelayMs = 5000;
             t.Pac->Server.Answer(cancelPath, slow);
             t.Pac->SetTimeOut(1000);
         },
         QStringLiteral("[ERROR] No answer from"), {"PUT " + cancelPath}},
        {"the PAC refuses to stamp", 3,
         [](ReStampTest& t) {
             t.Pac->Server.Answer(QStringLiteral("/stamp"),
                                  JsonAnswer(R"({"error_id": "CFDI33101", "comp_error_details": [{"sat_error_code": "CFDI33101",)"
                                             R"( "sat_error_message": "El campo Fecha no cumple", "message": "Fecha fuera de rango"}]})",
                                             400));
         },
         QStringLiteral("[ERROR] [CFDI33101] - El campo Fecha no cumple\r\nFecha fuera de rango"), {"POST /stamp"}},
        {"the stamping times out", 3,
         [](ReStampTest& t) {
             TScriptedAnswer slow = JsonAnswer("{}");
             slow.DelayMs = 5000;
             t.Pac->Server.Answer(QStringLiteral("/stamp"), slow);
             t.Pac->SetTimeOut(1000);
         },
         QStringLiteral("[ERROR] No answer from"), {"POST /stamp"}},
        {"the key's password is wrong", 1,
         [](ReStampTest& t) {
             t.Execute(QStringLiteral("UPDATE CFDiKey SET PasswordPrivateKey={0:s}"), {Variant(TCryptoServices::Encrypt(QStringLiteral("otra")))});
         },
         QStringLiteral("[ERROR] "), {}},
        {"the document names another certificate", 1,
         [](ReStampTest& t) {
             t.Execute(QStringLiteral("UPDATE CFDiDocument SET XML=REPLACE(XML, 'NoCertificado=\"30001000000500003416\"', "
                                      "'NoCertificado=\"30001000000500003999\"') WHERE ID=1"));
         },
         QStringLiteral("[ERROR] El número de certificado configurado no coincide con el número del certificado físico"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Pac.reset();
        Pac = std::make_unique<TPacStandIn>();
        Pac->Address(*Cnn);
        c.Prepare(*this);
        Log.Lines.clear();
        const QByteArray before = RowPacket(c.ID);
        ReStamp(c.ID == 1 ? kInvoiceUUID : kUnstampedUUID);
        EXPECT_EQ(RowPacket(c.ID), before);
        const QStringList errors = Log.Lines.filter(QRegularExpression(QStringLiteral("^\\[ERROR\\]")));
        ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(errors.first().startsWith(c.Error)) << errors.first().toStdString();
        EXPECT_EQ(Pac->Calls(), c.Calls);
        EXPECT_FALSE(Log.Lines.contains(QStringLiteral("[OK] CFDi Cancelled!")));
        EXPECT_TRUE(LogFiles().keys().filter(QStringLiteral(".cfdi.xml")).isEmpty());
        // Nothing is left for a later run to resume: a refused cancellation is no cancellation.
        EXPECT_TRUE(LogFiles().keys().filter(QStringLiteral(".progress")).isEmpty()) << LogFiles().keys().join(u' ').toStdString();
    }
}

// A stamping answer whose document does not read (cut short): what the PAC sent is kept as it came
// and the error names that file, but promises no recording by the next run (nothing could be read
// to record); it says the PAC's answer was not read. The row stays as it was.
TEST_F(ReStampTest, AStampedAnswerThatDoesNotReadIsKeptWithoutPromises)
{
    const QByteArray cut = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Serie=\"A\" Fol";
    Pac->Server.Answer(QStringLiteral("/stamp"), JsonAnswer(R"({"uuid": "x", "content": ")" + cut.toBase64() + R"("})", 201));
    const QByteArray before = RowPacket(3);
    ReStamp(kUnstampedUUID);
    EXPECT_EQ(RowPacket(3), before);
    const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
    const QStringList kept = LogFiles().keys().filter(QStringLiteral(".cfdi.xml"));
    ASSERT_EQ(kept.size(), 1) << kept.join(u' ').toStdString();
    EXPECT_EQ(LogFiles().value(kept.first()), cut);
    EXPECT_TRUE(errors.first().contains(CFDiLogFolder() + kept.first())) << errors.first().toStdString();
    EXPECT_FALSE(errors.first().contains(QStringLiteral("the next run records it"))) << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains(QStringLiteral("could not be read"))) << errors.first().toStdString();
}

// Once the PAC has cancelled the old document, the row says so even when the new one is refused or
// never answered; the next run stamps the replacement without cancelling again, and a run after
// that refuses the document as cancelled.
TEST_F(ReStampTest, AStampingThatFailsAfterTheCancellationIsFinishedByTheNextRun)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const QString oldXml = Column(1, QStringLiteral("XML"));
    const struct {
        const char* Name;
        std::function<void(ReStampTest&)> Fail;
        QString Error;
    } cases[] = {
        {"the PAC refuses", [](ReStampTest& t) { t.Pac->Server.Answer(QStringLiteral("/stamp"), JsonAnswer(R"({"error": "Servicio no disponible"})", 503)); },
         QStringLiteral("[ERROR] Servicio no disponible de Diverza")},
        {"the PAC never answers",
         [](ReStampTest& t) {
             TScriptedAnswer slow = JsonAnswer("{}");
             slow.DelayMs = 5000;
             t.Pac->Server.Answer(QStringLiteral("/stamp"), slow);
             t.Pac->SetTimeOut(1000);
         },
         QStringLiteral("[ERROR] No answer from")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Execute(QStringLiteral("UPDATE CFDiDocument SET XML={0:s}, VoidSignature=NULL, VoidDate=NULL, StampUUID={1:s}, LastUpdateUserID=1 WHERE ID=1"),
                {Variant(oldXml), Variant(oldStamp)});
        Pac.reset();
        Pac = std::make_unique<TPacStandIn>();
        Pac->Address(*Cnn);
        Pac->AcceptCancellation(oldStamp);
        c.Fail(*this);
        Log.Lines.clear();
        ReStamp(kInvoiceUUID);
        const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
        ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(errors.first().startsWith(c.Error)) << errors.first().toStdString();
        {
            const auto row = Row(1);
            EXPECT_EQ(row->FieldByName(QStringLiteral("VoidSignature"))->AsString(), TPacStandIn::Acknowledgement(oldStamp));
            EXPECT_EQ(row->FieldByName(QStringLiteral("StampUUID"))->AsString(), oldStamp);
            // The old document without its stamp: its date and seal as they were.
            auto stored = LoadXml(row->FieldByName(QStringLiteral("XML"))->AsString());
            auto old = LoadXml(oldXml);
            EXPECT_FALSE(stored->ExistsNode(QStringLiteral("//tfd:TimbreFiscalDigital")));
            EXPECT_EQ(stored->Root().GetAttribute(QStringLiteral("Fecha")), QStringLiteral("2024-03-15T10:30:00"));
            EXPECT_EQ(stored->Root().GetAttribute(QStringLiteral("Sello")), old->Root().GetAttribute(QStringLiteral("Sello")));
        }

        // The next run stamps the replacement: nothing is cancelled twice.
        Pac->SetTimeOut(20000);
        Pac->Server.ClearRequests();
        Pac->AcceptStamping();
        Log.Lines.clear();
        ReStamp(kInvoiceUUID);
        EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
        EXPECT_TRUE(Log.Lines.contains(
            QStringLiteral("[Resumed] The CFDi was cancelled in an earlier run and not replaced: stamping its replacement")));
        EXPECT_EQ(Pac->Calls(), QStringList{QStringLiteral("POST /stamp")});
        ASSERT_EQ(Pac->Issued().size(), 1);
        ExpectStampedRow(1, Pac->Issued().first());
        EXPECT_EQ(Column(1, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(oldStamp));

        // Re-stamped and cancelled: refused from now on.
        Log.Lines.clear();
        Pac->Server.ClearRequests();
        ReStamp(kInvoiceUUID);
        EXPECT_EQ(Log.Lines, QStringList{QStringLiteral("[ERROR] CFDi Cancelled")});
        EXPECT_TRUE(Pac->Calls().isEmpty());
    }
}

// The PAC cancels, but the SAT's status query fails: the acknowledgement is kept, the error says
// where, and the next run asks the SAT only, never the PAC to cancel again.
TEST_F(ReStampTest, ACancellationWhoseStatusQueryFailedIsConfirmedAtTheSatOnly)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const nlohmann::json acknowledgement{{"acknowledgement", TPacStandIn::Acknowledgement(oldStamp).toUtf8().toBase64().toStdString()}};
    Pac->Server.Answer(QStringLiteral("/cancel/%1/cancel").arg(oldStamp), JsonAnswer(QByteArray::fromStdString(acknowledgement.dump())));
    Pac->FailSatQuery(503);
    const QByteArray before = RowPacket(1);
    ReStamp(kInvoiceUUID);
    const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[ERROR] The PAC cancelled the CFDi but the SAT's status query failed: ")))
        << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains(QStringLiteral("503"))) << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains(QStringLiteral("The acknowledgement is kept in \"") + CFDiLogFolder() + kInvoiceUUID))
        << errors.first().toStdString();
    EXPECT_EQ(RowPacket(1), before);
    EXPECT_TRUE(Pac->Issued().isEmpty());

    // The SAT answers now: the cancellation is recorded with the kept acknowledgement and the
    // replacement stamped.
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Cancelado sin aceptación")));
    Pac->AcceptStamping();
    ReStamp(kInvoiceUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Pac->Calls(), (QStringList{"POST /ConsultaCFDIService.svc", "POST /stamp"}));
    ASSERT_EQ(Pac->Issued().size(), 1);
    ExpectStampedRow(1, Pac->Issued().first());
    EXPECT_EQ(Column(1, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(oldStamp));
    EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());
}

// The SAT refuses a cancellation whose status query had failed: the kept acknowledgement is
// dropped, the row stays as it was, and a later run asks the PAC to cancel again.
TEST_F(ReStampTest, ACancellationTheSatRefusesLaterIsForgotten)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const QString cancelPath = QStringLiteral("/cancel/%1/cancel").arg(oldStamp);
    const nlohmann::json acknowledgement{{"acknowledgement", TPacStandIn::Acknowledgement(oldStamp).toUtf8().toBase64().toStdString()}};
    Pac->Server.Answer(cancelPath, JsonAnswer(QByteArray::fromStdString(acknowledgement.dump())));
    Pac->FailSatQuery(503);
    const QByteArray before = RowPacket(1);
    ReStamp(kInvoiceUUID);
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Solicitud rechazada")));
    ReStamp(kInvoiceUUID);
    EXPECT_EQ(Log.Lines.filter(QStringLiteral("[ERROR]")), QStringList{QStringLiteral("[ERROR] Solicitud rechazada")});
    EXPECT_EQ(Pac->Calls(), QStringList{QStringLiteral("POST /ConsultaCFDIService.svc")});
    EXPECT_EQ(RowPacket(1), before);

    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pac->AcceptCancellation(oldStamp);
    Pac->AcceptStamping();
    ReStamp(kInvoiceUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Pac->Calls(), (QStringList{"PUT " + cancelPath, "POST /ConsultaCFDIService.svc", "POST /stamp"}));
}

// The row cannot be written once the PAC stamped: the stamped document is on disk under its
// stamp's UUID, byte for byte as the PAC answered, and the error names the file. Later runs record
// it from there; none stamps again.
TEST_F(ReStampTest, AStampedDocumentThatCouldNotBeRecordedIsRecordedByALaterRunWithoutASecondStamp)
{
    Execute(FailingTrigger(QStringLiteral("CFDiDocumentFull"), QStringLiteral("BEFORE UPDATE"), QStringLiteral("CFDiDocument"),
                           QStringLiteral("NOT (NEW.StampUUID <=> OLD.StampUUID)")));
    const QByteArray before = RowPacket(3);
    Pac->AcceptStamping();
    ReStamp(kUnstampedUUID);
    const QString stamp = ExpectTheOneStampKept();
    ASSERT_FALSE(stamp.isEmpty());
    const QString file = CFDiStampedFileName(stamp);
    EXPECT_EQ(RowPacket(3), before);
    const QByteArray kept = LogFiles().value(stamp + QStringLiteral(".cfdi.xml"));
    EXPECT_EQ(XmllintErrors(QString::fromUtf8(kept)), QString());

    // While the database still refuses, a run sends nothing and says so again; once it takes the
    // row, the next run records the kept document.
    for (const bool databaseTakesIt : {false, true}) {
        SCOPED_TRACE(databaseTakesIt);
        if (databaseTakesIt)
            Execute(QStringLiteral("DROP TRIGGER CFDiDocumentFull"));
        Log.Lines.clear();
        Pac->Server.ClearRequests();
        ReStamp(kUnstampedUUID);
        EXPECT_TRUE(Pac->Calls().isEmpty());
        EXPECT_TRUE(Log.Lines.contains(
            QStringLiteral("[Resumed] The PAC stamped the CFDi %1 in an earlier run; recording it from \"%2\"").arg(stamp, file)))
            << Log.Text().toStdString();
        EXPECT_EQ(Log.Text().contains(QStringLiteral("disco lleno")), !databaseTakesIt) << Log.Text().toStdString();
        EXPECT_EQ(Log.Text().contains(QStringLiteral("The stamped CFDi %1 is kept in \"%2\"").arg(stamp, file)), !databaseTakesIt);
    }
    EXPECT_EQ(Pac->Issued().size(), 1);
    const auto row = Row(3);
    const QString xml = row->FieldByName(QStringLiteral("XML"))->AsString();
    EXPECT_EQ(xml.toUtf8(), kept);
    EXPECT_EQ(row->FieldByName(QStringLiteral("StampUUID"))->AsString(), stamp);
    EXPECT_EQ(row->FieldByName(QStringLiteral("OriginalString"))->AsString(), XsltprocChain(xml));
    EXPECT_TRUE(row->FieldByName(QStringLiteral("OriginalStringSAT"))->AsString().startsWith(QStringLiteral("||1.1|") + stamp + u'|'));
    EXPECT_EQ(row->FieldByName(QStringLiteral("LastUpdateUserID"))->AsInteger(), -15);
    // The kept file stays; nothing is left to resume.
    EXPECT_EQ(LogFiles().value(stamp + QStringLiteral(".cfdi.xml")), kept);
    EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());
}

// The re-stamp writes the new document into the document's CFDiFile row too, which the reprint
// and the ERP read; the file's other columns stay.
TEST_F(ReStampTest, TheFileRowCarriesTheNewDocument)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const QByteArray pdf = Cnn->ExecuteScalar(QStringLiteral("SELECT PDF FROM CFDiFile WHERE ID=1")).ToBytes();
    Pac->AcceptCancellation(oldStamp);
    Pac->AcceptStamping();
    ReStamp(kInvoiceUUID);
    ASSERT_EQ(Pac->Issued().size(), 1);
    EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT XML FROM CFDiFile WHERE ID=1")).ToString(), Column(1, QStringLiteral("XML")));
    EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT LastUpdateUserID FROM CFDiFile WHERE ID=1")).ToInt(), -15);
    EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT PDF FROM CFDiFile WHERE ID=1")).ToBytes(), pdf);
}

// A document this tool stamped is refused by a later run and by a repeated line: the stamp it
// made minutes ago is never cancelled. (A document that was never stamped keeps no
// acknowledgement, so only the tool's mark on the row and its stamped XML tell it apart.)
TEST_F(ReStampTest, ADocumentThisToolStampedIsNeitherCancelledNorStampedAgain)
{
    Pac->AcceptStamping(2);
    const QStringList lines{kUnstampedUUID, kUnstampedUUID.toUpper(), kCreditNoteUUID, kCreditNoteUUID + QStringLiteral(" ")};
    for (const QString& line : lines)
        ReStamp(line);
    ASSERT_EQ(Pac->Issued().size(), 2) << Log.Text().toStdString();
    const QString refused = QStringLiteral("[ERROR] CFDi already re-stamped: its stamp %1 was made by this tool");
    EXPECT_EQ(Log.Lines.filter(QStringLiteral("[ERROR]")), (QStringList{refused.arg(Pac->Issued()[0]), refused.arg(Pac->Issued()[1])}));
    const QByteArray rows = RowPacket(2) + RowPacket(3);

    // The list again, as advised after a failure: nothing goes to the PAC, nothing is written.
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    for (const QString& line : lines)
        ReStamp(line);
    EXPECT_EQ(Log.Lines.filter(QStringLiteral("[ERROR] CFDi already re-stamped")).size(), 4) << Log.Text().toStdString();
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(RowPacket(2) + RowPacket(3), rows);
    EXPECT_EQ(Pac->StampsOf(QStringLiteral("A-16")), 1);
}

// Only a SAT that says the document is cancelled lets the re-stamp go on. Any other answer after
// the PAC's cancellation keeps the acknowledgement, leaves the row as it was and says that the
// cancellation awaits; the next runs ask the SAT only, and the one that hears "cancelled" records
// the cancellation and stamps. One cancellation, one stamp.
TEST_F(ReStampTest, OnlyACancelledDocumentAtTheSatIsReplaced)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const QString oldXml = Column(1, QStringLiteral("XML"));
    const struct {
        const char* Name;
        QString Status, Estado; // the SAT's answer after the cancellation
        QString Later, LaterEstado; // and to the next run
    } cases[] = {
        {"the receiver has not answered", QStringLiteral("En proceso"), QStringLiteral("Vigente"), QStringLiteral("En proceso"), QStringLiteral("Vigente")},
        {"no status yet", QString(), QStringLiteral("Vigente"), QStringLiteral("Cancelado sin aceptación"), QStringLiteral("Vigente")},
        {"not found at the SAT", QString(), QStringLiteral("No Encontrado"), QString(), QStringLiteral("No Encontrado")},
        // The state is what counts: a CFDI the SAT holds valid is not cancelled, whatever its
        // cancellation status says.
        {"valid at the SAT, its cancellation status cancelled", QStringLiteral("Cancelado sin aceptación"), QStringLiteral("Vigente"),
         QStringLiteral("Plazo vencido"), QStringLiteral("Vigente")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Execute(QStringLiteral("UPDATE CFDiDocument SET XML={0:s}, VoidSignature=NULL, VoidDate=NULL, StampUUID={1:s}, LastUpdateUserID=1 WHERE ID=1"),
                {Variant(oldXml), Variant(oldStamp)});
        Pac.reset();
        Pac = std::make_unique<TPacStandIn>();
        Pac->Address(*Cnn);
        Pac->AcceptCancellation(oldStamp, c.Status, c.Estado);
        const QByteArray before = RowPacket(1);
        Log.Lines.clear();
        ReStamp(kInvoiceUUID);
        const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
        ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[ERROR] The PAC cancelled the CFDi %1, but the SAT's status is \"%2\" (Estado \"%3\"): "
                                                             "the cancellation awaits the receiver's acceptance or the SAT.")
                                                  .arg(oldStamp, c.Status, c.Estado)))
            << errors.first().toStdString();
        EXPECT_FALSE(Log.Lines.contains(QStringLiteral("[OK] CFDi Cancelled!")));
        EXPECT_EQ(RowPacket(1), before);
        EXPECT_TRUE(Pac->Issued().isEmpty());

        // Still not cancelled at the SAT: asked again, nothing else.
        Pac->Server.ClearRequests();
        Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(c.Later, c.LaterEstado));
        Log.Lines.clear();
        ReStamp(kInvoiceUUID);
        EXPECT_EQ(Pac->Calls(), QStringList{QStringLiteral("POST /ConsultaCFDIService.svc")});
        EXPECT_TRUE(Log.Lines.filter(QStringLiteral("[ERROR]")).value(0).contains(QStringLiteral("the cancellation awaits"))) << Log.Text().toStdString();
        EXPECT_EQ(RowPacket(1), before);

        // Cancelled now.
        Pac->Server.ClearRequests();
        Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Cancelado con aceptación")));
        Pac->AcceptStamping();
        Log.Lines.clear();
        ReStamp(kInvoiceUUID);
        EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
        EXPECT_EQ(Pac->Calls(), (QStringList{"POST /ConsultaCFDIService.svc", "POST /stamp"}));
        EXPECT_EQ(Pac->Cancellations(oldStamp), 1);
        ASSERT_EQ(Pac->Issued().size(), 1);
        ExpectStampedRow(1, Pac->Issued().first());
        EXPECT_EQ(Column(1, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(oldStamp));
        EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());
    }
}

// The providers that ask for the SAT's acknowledgement in a request of its own (Ekomercio SUC, and FEL
// when its answer carries none): an acknowledgement that says the SAT did not cancel the folio (205,
// "No se encuentra el folio") is a refusal, not a cancellation whose status query failed. Nothing
// is kept as cancelled, the row stays as it was, and the next run sends the cancellation again
// instead of only asking the SAT.
TEST_F(ReStampTest, AnAcknowledgementThatRefusesIsNoCancellation)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    const QString refused = QStringLiteral("<Acuse xmlns=\"http://cancelacfd.sat.gob.mx\" Fecha=\"2026-06-01T12:00:01\" RfcEmisor=\"EKU9003173C9\">"
                                           "<Folios><UUID>%1</UUID><EstatusUUID>205</EstatusUUID></Folios></Acuse>")
                                .arg(oldStamp);
    const auto envelope = [](const QString& ABody) {
        TScriptedAnswer answer;
        answer.Body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                     "<s:Body>%1</s:Body></s:Envelope>")
                          .arg(ABody)
                          .toUtf8();
        return answer;
    };
    const QString fel = QStringLiteral("<%1Response xmlns=\"http://tempuri.org/\"><%1Result xmlns:a=\"%2\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                       "<a:OperacionExitosa>true</a:OperacionExitosa>%3</%1Result></%1Response>");
    const struct {
        const char* Provider;
        QList<TScriptedAnswer> Answers; // at the cancellation address, in order
    } cases[] = {
        {"EkomercioSUC",
         {envelope(QStringLiteral("<SolicitarCancelacionSUCResponse xmlns=\"http://tempuri.org/\"><SolicitarCancelacionSUCResult><Estado>true</Estado>"
                                  "<Mensaje>Recibida</Mensaje></SolicitarCancelacionSUCResult></SolicitarCancelacionSUCResponse>")),
          envelope(QStringLiteral("<ConsultaCancelacionSUCResponse xmlns=\"http://tempuri.org/\"><ConsultaCancelacionSUCResult><Estado>true</Estado>"
                                  "<XMLAcuseB64>%1</XMLAcuseB64></ConsultaCancelacionSUCResult></ConsultaCancelacionSUCResponse>")
                       .arg(QString::fromLatin1(refused.toUtf8().toBase64())))}},
        {"FEL",
         {envelope(fel.arg(QStringLiteral("CancelarCFDIConValidacion"), PACNamespaces::FELContract(), QStringLiteral("<a:XMLAcuse/>"))),
          envelope(fel.arg(QStringLiteral("ObtenerAcuseCancelacion"), PACNamespaces::FELContract(),
                           QStringLiteral("<a:XMLResultado>%1</a:XMLResultado>").arg(refused.toHtmlEscaped())))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Provider);
        TCFDiToolsTest::TearDown();
        TCFDiToolsTest::SetUp();
        Log.Lines.clear();
        Execute(QStringLiteral("UPDATE CFDiPAC SET Name={0:s}"), {Variant(QString::fromLatin1(c.Provider))});
        for (const TScriptedAnswer& answer : c.Answers)
            Pac->Server.Answer(QStringLiteral("/cancel"), answer);
        Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QString(), QStringLiteral("Vigente")));
        const QByteArray before = RowPacket(1);
        ReStamp(kInvoiceUUID);
        const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
        ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[ERROR] [205] - No se encuentra el folio del CFDI para su cancelación")))
            << errors.first().toStdString();
        EXPECT_FALSE(errors.first().contains(QStringLiteral("The PAC cancelled"))) << errors.first().toStdString();
        EXPECT_FALSE(Log.Lines.contains(QStringLiteral("[OK] CFDi Cancelled!")));
        EXPECT_EQ(RowPacket(1), before);
        EXPECT_FALSE(Pac->Calls().contains(QStringLiteral("POST /ConsultaCFDIService.svc"))) << Pac->Calls().join(u' ').toStdString();
        EXPECT_FALSE(TCFDiProgress(QStringLiteral("restamp"), kInvoiceUUID).Has(QStringLiteral("Cancelled")));

        // The next run asks the PAC to cancel again (and is refused again), never the SAT alone.
        Pac->Server.ClearRequests();
        for (const TScriptedAnswer& answer : c.Answers)
            Pac->Server.Answer(QStringLiteral("/cancel"), answer);
        Log.Lines.clear();
        ReStamp(kInvoiceUUID);
        EXPECT_EQ(Pac->Calls().value(0), QStringLiteral("POST /cancel")) << Pac->Calls().join(u' ').toStdString();
        EXPECT_EQ(Log.Lines.filter(QStringLiteral("[ERROR] [205] - ")).size(), 1) << Log.Text().toStdString();
        EXPECT_EQ(RowPacket(1), before);
        EXPECT_TRUE(Pac->Issued().isEmpty());
    }
}

// A UUID that no document has is no document of this path; an empty XML is refused.
TEST_F(ReStampTest, UnknownUUIDsAndEmptyDocuments)
{
    Execute(QStringLiteral("UPDATE CFDiDocument SET XML='' WHERE ID=3"));
    for (const QString& uuid : {QStringLiteral("no-such-uuid"), QString(), QStringLiteral("x' OR '1'='1")}) {
        TCFDiReStamp operation(*Cnn, Log, FixedClock());
        EXPECT_FALSE(operation.DoTryProcessCFDiDocument(uuid)) << uuid.toStdString();
    }
    ReStamp(QStringLiteral("x' OR '1'='1"));
    ReStamp(kUnstampedUUID);
    EXPECT_EQ(Log.Lines, (QStringList{"[ERROR] Not record found", "[ERROR] XML empty"}));
    EXPECT_TRUE(Pac->Calls().isEmpty());
}

} // namespace
