// The substitution of global invoices: the substitute's rewrite, the folio, and the whole
// operation against the ERP fixture and the loopback PAC, judged by xmllint, xsltproc and openssl.
#include "CFDiToolsTestSupport.h"

#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"
#include "support/DbTestServer.h"
#include "workbench/cfdi/CFDiGlobalSustitution.h"
#include "workbench/cfdi/CFDiReStamp.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

const QString Cfdi = QStringLiteral("http://www.sat.gob.mx/cfd/3");
const QString OldStamp = ErpFixture::GlobalInvoiceStampUUID;
const QString GlobalUUID = ErpFixture::GlobalInvoiceDocumentUUID;
constexpr int GlobalID = ErpFixture::GlobalInvoiceDocumentID;

std::unique_ptr<TLibXml2Object> LoadXml(const QString& AText)
{
    auto xml = std::make_unique<TLibXml2Object>();
    xml->Load(AText);
    TCFDiReStamp::RegisterPrefixes(*xml);
    return xml;
}

QString Attributes(const TXmlNode& ANode)
{
    QStringList list;
    for (const TXmlAttribute& a : ANode.GetAttributes())
        list << a.Name + QLatin1Char('=') + a.Value;
    return list.join(QLatin1Char(' '));
}

QStringList All(TXmlObject& AXml, const QString& AXPath)
{
    QStringList list;
    for (const TXmlNode& n : AXml.SelectNodes(AXPath).Item)
        list << n.GetName() + QLatin1Char(' ') + Attributes(n);
    return list;
}

// ---- the rewrite ----------------------------------------------------------------------------

TEST(GlobalSustitutionDocumentTest, TheSubstituteRelatesToTheOldStampWithoutZeroRateTransfers)
{
    const QString transfers16 = QStringLiteral("<cfdi:Traslado Base=\"100.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"16.00\"/>");
    const QString transfers0 = QStringLiteral("<cfdi:Traslado Base=\"50.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.000000\" Importe=\"0.00\"/>");
    const QString exempt = QStringLiteral("<cfdi:Traslado Base=\"20.00\" Impuesto=\"002\" TipoFactor=\"Exento\" TasaOCuota=\"0.160000\" Importe=\"3.20\"/>");
    const auto document = [&](const QString& ABefore) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"%1\" Version=\"3.3\" Serie=\"A\" Folio=\"14\" "
                              "Fecha=\"2024-03-01T21:00:00\" Total=\"166.00\">%2<cfdi:Emisor Rfc=\"EKU9003173C9\"/><cfdi:Receptor Rfc=\"XAXX010101000\"/>"
                              "<cfdi:Conceptos><cfdi:Concepto Descripcion=\"uno\"><cfdi:Impuestos><cfdi:Traslados>%3</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>"
                              "<cfdi:Concepto Descripcion=\"dos\"><cfdi:Impuestos><cfdi:Traslados>%4</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>"
                              "<cfdi:Concepto Descripcion=\"tres\"><cfdi:Impuestos><cfdi:Traslados>%5</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>"
                              "</cfdi:Conceptos><cfdi:Impuestos TotalImpuestosTrasladados=\"16.00\"><cfdi:Traslados>%3%4</cfdi:Traslados></cfdi:Impuestos>"
                              "<cfdi:Complemento><implocal:ImpuestosLocales xmlns:implocal=\"http://www.sat.gob.mx/implocal\" version=\"1.0\"/>"
                              "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" Version=\"1.1\" UUID=\"%6\"/>"
                              "</cfdi:Complemento></cfdi:Comprobante>")
            .arg(Cfdi, ABefore, transfers16, transfers0, exempt, OldStamp);
    };
    const struct {
        const char* Name;
        QString Before; // what stands before Emisor
        QStringList Relations;
    } cases[] = {
        {"no relation of its own", QString(), {"CfdiRelacionados TipoRelacion=04"}},
        {"a relation of another type stays beside the new one",
         QStringLiteral("<cfdi:CfdiRelacionados TipoRelacion=\"01\"><cfdi:CfdiRelacionado UUID=\"11111111-2222-3333-4444-555555555555\"/></cfdi:CfdiRelacionados>"),
         {"CfdiRelacionados TipoRelacion=01", "CfdiRelacionados TipoRelacion=04"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto xml = LoadXml(document(c.Before));
        TCFDEngine engine;
        EXPECT_EQ(TCFDiGlobalSustitution::RewriteDocument(*xml, engine, FixedNow()), OldStamp);

        // The Complemento went whole; the relation stands right before the Emisor.
        EXPECT_FALSE(xml->ExistsNode(QStringLiteral("//cfdi:Complemento")));
        QStringList children;
        for (const TXmlNode& n : xml->SelectNodes(QStringLiteral("/cfdi:Comprobante/*")).Item)
            children << n.GetName();
        QStringList expected = QStringList(c.Relations.size(), QStringLiteral("CfdiRelacionados"));
        expected << QStringLiteral("Emisor") << QStringLiteral("Receptor") << QStringLiteral("Conceptos") << QStringLiteral("Impuestos");
        EXPECT_EQ(children, expected);
        EXPECT_EQ(All(*xml, QStringLiteral("//cfdi:CfdiRelacionados")), c.Relations);
        EXPECT_EQ(xml->GetNodeValue(QStringLiteral("//cfdi:CfdiRelacionados[@TipoRelacion='04']/cfdi:CfdiRelacionado/@UUID")), OldStamp);
        EXPECT_EQ(xml->Root().GetAttribute(QStringLiteral("Fecha")), QStringLiteral("2026-06-01T12:00:00"));
        // Series and folio stay until the new folio is taken.
        EXPECT_EQ(xml->Root().GetAttribute(QStringLiteral("Folio")), QStringLiteral("14"));

        // Zero-rate transfers are gone from the concepts and the document; the concept left
        // without transfers lost its list and its taxes; the exempt transfer lost its rate and amount.
        EXPECT_FALSE(xml->ExistsNode(QStringLiteral("//cfdi:Traslado[@TasaOCuota='0.000000']")));
        EXPECT_EQ(All(*xml, QStringLiteral("//cfdi:Concepto[@Descripcion='uno']//cfdi:Traslado")),
                  QStringList{"Traslado Base=100.00 Impuesto=002 TipoFactor=Tasa TasaOCuota=0.160000 Importe=16.00"});
        // Nor does it keep an empty taxes element: the SAT allows no empty nodes.
        EXPECT_EQ(All(*xml, QStringLiteral("//cfdi:Concepto[@Descripcion='dos']/*")), QStringList());
        EXPECT_EQ(All(*xml, QStringLiteral("//cfdi:Concepto[@Descripcion='tres']//cfdi:Traslado")),
                  QStringList{"Traslado Base=20.00 Impuesto=002 TipoFactor=Exento"});
        EXPECT_EQ(All(*xml, QStringLiteral("/cfdi:Comprobante/cfdi:Impuestos/cfdi:Traslados/cfdi:Traslado")),
                  QStringList{"Traslado Base=100.00 Impuesto=002 TipoFactor=Tasa TasaOCuota=0.160000 Importe=16.00"});
    }
}

// ---- the operation --------------------------------------------------------------------------

// One line run on the connection as the window runs it; ALog gets what the run logged inside its
// frame.
void Substitute(TDataBaseConnection& ACnn, const QString& AUUID, TRecordingLog& ALog)
{
    ACnn.SetParseQueryBeforeRun(true);
    ACnn.SetNoUseParamsForExecute(true);
    TRecordingLog run;
    TCFDiGlobalSustitution operation(ACnn, run, FixedClock());
    RunCFDiUUIDs({AUUID}, run, {}, [&](const QString& ALine) { operation.ProcessUUID(ALine); });
    EXPECT_TRUE(run.Lines.first().startsWith(QStringLiteral("Process UUID: ") + AUUID + u' '));
    EXPECT_EQ(run.Lines.last(), QString());
    ALog.Lines += run.Lines.mid(1, run.Lines.size() - 2);
}

class GlobalSustitutionTest : public TCFDiToolsTest {
protected:
    void Substitute(const QString& AUUID) { ::Substitute(*Cnn, AUUID, Log); }

    // The log without the PAC's requests and answers and the stamped document.
    QStringList Steps() const
    {
        QStringList steps;
        for (const QString& line : Log.Lines)
            if (!line.startsWith(QLatin1String("[Request]")) && !line.startsWith(QLatin1String("[Response]")) && !line.startsWith(QLatin1String("[XML]")))
                steps << line;
        return steps;
    }

    int Scalar(const QString& ASql, const TVariantList& AValues = {}) { return Cnn->ExecuteScalar(ASql, AValues).ToInt(); }
    QString Text(const QString& ASql, const TVariantList& AValues = {}) { return Cnn->ExecuteScalar(ASql, AValues).ToString(); }

    // Transactions the server has open in sessions on this program's database (the test's
    // connection included); other test programs share the server.
    int OpenTransactions()
    {
        const std::shared_ptr<TDataBaseConnection> other = Definition->CreateDBConnection();
        const int count = other->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.innodb_trx T "
                                                              "INNER JOIN information_schema.PROCESSLIST P ON P.ID=T.trx_mysql_thread_id "
                                                              "WHERE P.DB={0:s}"),
                                               {Variant(kFixtureDatabase)})
                              .ToInt();
        other->Close();
        return count;
    }

    // The document that went to the PAC for stamping.
    QString SentForStamping()
    {
        for (const TRecordedRequest& r : Pac->Requests())
            if (r.Path == "/stamp") {
                const auto body = nlohmann::json::parse(r.Body.toStdString());
                return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(body.at("document").at("content").get<std::string>())));
            }
        return QString();
    }

    // What the operation must not have touched when it refused: the document, its file, the key,
    // the sales and the number of documents.
    QByteArray Snapshot()
    {
        QByteArray all = RowPacket(GlobalID);
        for (const char* sql : {"SELECT * FROM CFDiFile ORDER BY ID", "SELECT * FROM CFDiKey", "SELECT * FROM SaleDocument ORDER BY ID",
                                "SELECT ID FROM CFDiDocument ORDER BY ID"})
            all += Cnn->Select(QString::fromLatin1(sql));
        return all;
    }
};

// The issue's whole story: the PAC cancels without an acknowledgement, which comes on the second
// run; the substitute is made then, and a third run is refused.
TEST_F(GlobalSustitutionTest, CancelledThenAcknowledgedThenSubstituted)
{
    // The stored document laid out by hand: the substitute is sealed laid out afresh.
    Execute(QStringLiteral("UPDATE CFDiFile SET XML=REPLACE(XML, '><', {0:s}) WHERE ID=31"), {Variant(QStringLiteral(">\r\n\t <"))});
    const auto before = Row(GlobalID);
    const int documents = Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument"));
    Pac->AcceptCancellationWithoutAcknowledgement(OldStamp);
    Pac->AnswerAcknowledgement(OldStamp, false);
    Substitute(GlobalUUID);

    // First run: cancelled and committed, then stopped for want of the acknowledgement.
    EXPECT_EQ(Steps(), (QStringList{"Sending cancellation to PAC...", "[OK] CFDi Cancelled!", "Sending CancelAcknowledgment to PAC...",
                                    "[OK] CFDi GetCancelAcknowledgment", "[Acuse] ", "No se ha recibido acuse de cancelación, reintente más tarde",
                                    "Process UUID: " + GlobalUUID + " [OK]\r\n"}));
    EXPECT_EQ(Pac->Calls(), (QStringList{"PUT /cancel/" + OldStamp + "/cancel", "POST /ConsultaCFDIService.svc", "POST /cancel"}));
    // The acknowledgement was asked for the day of the cancellation, with the token.
    const QByteArray request = Pac->Requests().last().Body;
    EXPECT_TRUE(request.contains("<tem:string>" + OldStamp.toLatin1() + "</tem:string>")) << request.constData();
    EXPECT_TRUE(request.contains("<tem:dFechaInicio>2026-06-01</tem:dFechaInicio>")) << request.constData();
    EXPECT_TRUE(request.contains("<tem:cToken>token-de-prueba</tem:cToken>"));
    {
        const auto row = Row(GlobalID);
        EXPECT_EQ(row->FieldByName(QStringLiteral("DocumentStatusID"))->AsInteger(), 2);
        EXPECT_EQ(row->FieldByName(QStringLiteral("VoidDate"))->AsDateTime(), FixedNow());
        EXPECT_TRUE(row->FieldByName(QStringLiteral("VoidSignature"))->AsString().isEmpty());
        EXPECT_EQ(row->FieldByName(QStringLiteral("LastUpdateUserID"))->AsInteger(), -5);
        EXPECT_EQ(row->FieldByName(QStringLiteral("XML"))->Value(), before->FieldByName(QStringLiteral("XML"))->Value());
    }
    EXPECT_FALSE(Cnn->InTransaction());
    EXPECT_EQ(OpenTransactions(), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument")), documents);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 16);

    // Second run: the acknowledgement arrives; the substitute is sealed, stamped and stored.
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pac->AnswerAcknowledgement(OldStamp, true);
    Pac->AcceptStamping();
    Substitute(GlobalUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Pac->Calls(), (QStringList{"POST /cancel", "POST /stamp"}));
    ASSERT_EQ(Pac->Issued().size(), 1);
    const QString newStamp = Pac->Issued().first();
    const QString acknowledgement = Column(GlobalID, QStringLiteral("VoidSignature"));
    EXPECT_TRUE(acknowledgement.contains(QStringLiteral("<UUID>") + OldStamp + QStringLiteral("</UUID>"))) << acknowledgement.toStdString();
    EXPECT_EQ(Steps(), (QStringList{"[OK] CFDi already cancelled on PAC", "Sending CancelAcknowledgment to PAC...", "[OK] CFDi GetCancelAcknowledgment",
                                    "[Acuse] " + acknowledgement, "Sending stamping to PAC...", "[OK] CFDi Stamping!",
                                    "Process UUID: " + GlobalUUID + " [OK]\r\n"}));

    // The new row: a copy of the old one with an ID of its own, the next folio of the key and the
    // new stamp, its file holding the stamped document.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument")), documents + 1);
    const int newID = Scalar(QStringLiteral("SELECT ID FROM CFDiDocument WHERE OriginCFDiDocumentUUID={0:s}"), {Variant(GlobalUUID)});
    EXPECT_GT(newID, GlobalID);
    const auto row = Row(newID);
    const auto field = [&](const char* AName) { return row->FieldByName(QString::fromLatin1(AName)); };
    EXPECT_NE(field("UUID")->AsString(), GlobalUUID);
    EXPECT_EQ(field("OriginCFDiDocumentID")->AsInteger(), GlobalID);
    EXPECT_EQ(field("DocumentStatusID")->AsInteger(), 1);
    EXPECT_EQ(field("Serial")->AsString(), QStringLiteral("A"));
    EXPECT_EQ(field("Folio")->AsString(), QStringLiteral("17"));
    EXPECT_EQ(field("StampUUID")->AsString(), newStamp);
    EXPECT_EQ(field("CreationUserID")->AsInteger(), -5);
    EXPECT_EQ(field("LastUpdateUserID")->AsInteger(), -5);
    EXPECT_EQ(field("CreationDate")->AsDateTime(), FixedNow());
    EXPECT_EQ(field("DocumentDate")->AsDateTime(), FixedNow());
    EXPECT_TRUE(field("VoidDate")->IsNull());
    EXPECT_TRUE(field("VoidSignature")->AsString().isEmpty());
    for (const char* same : {"StoreID", "RegisterID", "CustomerID", "CustomerUUID", "CFDiPACID", "DocumentTypeID", "Total", "Factor"})
        EXPECT_EQ(field(same)->Value(), before->FieldByName(QString::fromLatin1(same))->Value()) << same;
    const int fileID = field("CFDiFileID")->AsInteger();
    EXPECT_NE(fileID, ErpFixture::GlobalInvoiceFileID);
    EXPECT_EQ(field("CFDiFileUUID")->AsString(), Text(QStringLiteral("SELECT UUID FROM CFDiFile WHERE ID={0}"), {Variant(fileID)}));
    const QString xml = Text(QStringLiteral("SELECT XML FROM CFDiFile WHERE ID={0}"), {Variant(fileID)});
    EXPECT_EQ(field("XML")->AsString(), xml);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CreationUserID FROM CFDiFile WHERE ID={0}"), {Variant(fileID)}), -5);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiFile WHERE ID={0} AND PDF IS NULL"), {Variant(fileID)}), 1);

    // The stamped substitute: valid, the SAT's chain string sealed with the test key, related by
    // "04" to the old stamp, the new series and folio, no zero-rate transfer left.
    EXPECT_EQ(XmllintErrors(xml), QString());
    const QString chain = XsltprocChain(xml);
    EXPECT_EQ(field("OriginalString")->AsString(), chain);
    auto stored = LoadXml(xml);
    EXPECT_TRUE(OpensslVerifies(chain, stored->Root().GetAttribute(QStringLiteral("Sello"))));
    EXPECT_EQ(field("SelloDigitalCFD")->AsString(), stored->Root().GetAttribute(QStringLiteral("Sello")));
    EXPECT_TRUE(field("OriginalStringSAT")->AsString().startsWith(QStringLiteral("||1.1|") + newStamp + u'|'));
    EXPECT_EQ(stored->GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID")), newStamp);
    EXPECT_EQ(All(*stored, QStringLiteral("//cfdi:CfdiRelacionados")), QStringList{"CfdiRelacionados TipoRelacion=04"});
    EXPECT_EQ(stored->GetNodeValue(QStringLiteral("//cfdi:CfdiRelacionado/@UUID")), OldStamp);
    EXPECT_EQ(stored->Root().GetAttribute(QStringLiteral("Serie")), QStringLiteral("A"));
    EXPECT_EQ(stored->Root().GetAttribute(QStringLiteral("Folio")), QStringLiteral("17"));
    EXPECT_EQ(stored->Root().GetAttribute(QStringLiteral("Fecha")), QStringLiteral("2026-06-01T12:00:00"));
    EXPECT_EQ(stored->Root().GetAttribute(QStringLiteral("Total")), QStringLiteral("166.00"));
    EXPECT_EQ(stored->SelectNodes(QStringLiteral("//cfdi:Traslado")).Length, 2);
    EXPECT_FALSE(stored->ExistsNode(QStringLiteral("//cfdi:Traslado[@TasaOCuota='0.000000']")));
    // It went to the PAC laid out one element per line, as it was sealed.
    const QString sent = SentForStamping();
    EXPECT_TRUE(sent.contains(QStringLiteral(">\n  <cfdi:CfdiRelacionados TipoRelacion=\"04\">\n    <cfdi:CfdiRelacionado ")))
        << sent.left(300).toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("\n  <cfdi:Emisor ")));

    // The key moved on; the sales of the old document point to the new one.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT LastUpdateUserID FROM CFDiKey WHERE ID=1")), -5);
    const TVariantList sales{Variant(newID), Variant(field("UUID")->AsString()), Variant(QStringLiteral("A-17"))};
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM SaleDocument WHERE CFDiDocumentID={0} AND CFDiDocumentUUID={1:s} AND CFDiDocumentFolio={2:s} "
                                    "AND ID IN (31, 32)"),
                     sales),
              2);
    EXPECT_EQ(Text(QStringLiteral("SELECT CFDiDocumentFolio FROM SaleDocument WHERE ID=3")), QStringLiteral("A-15"));
    EXPECT_FALSE(Cnn->InTransaction());
    EXPECT_EQ(OpenTransactions(), 0);
    for (const QString& secret : FixtureSecrets())
        EXPECT_FALSE(Log.Text().contains(secret)) << secret.toStdString();

    // Third run: the old document is cancelled with its acknowledgement.
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    const QByteArray after = Snapshot();
    Substitute(GlobalUUID);
    EXPECT_EQ(Log.Lines, QStringList{QStringLiteral("[ERROR] El documento ya está Cancelado")});
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Snapshot(), after);
}

// What cannot be substituted is refused before anything reaches the PAC: the document, its file,
// the key and the sales stay as they were, byte for byte. The substitute is judged by the 3.3
// schema before the old document is cancelled, and the log says what it would break.
TEST_F(GlobalSustitutionTest, RefusalsCancelNothing)
{
    const QString file = QStringLiteral("UPDATE CFDiFile SET XML=REPLACE(XML, {0:s}, {1:s}) WHERE ID=31");
    const QString otherRelation = QStringLiteral("<cfdi:CfdiRelacionados TipoRelacion=\"%1\"><cfdi:CfdiRelacionado "
                                                 "UUID=\"11111111-2222-3333-4444-555555555555\"/></cfdi:CfdiRelacionados><cfdi:Emisor ");
    const struct {
        const char* Name;
        QString UUID;
        QString Statement; // prepares the case
        TVariantList Values;
        QString Error;     // the log's one line starts so
        QString Says;      // and holds this
    } cases[] = {
        {"no such document", QStringLiteral("no-es-un-uuid"), {}, {}, QStringLiteral("[ERROR] El registro no existe"), {}},
        {"an empty line", QString(), {}, {}, QStringLiteral("[ERROR] El registro no existe"), {}},
        {"completed", GlobalUUID, QStringLiteral("UPDATE CFDiDocument SET DocumentStatusID=3 WHERE ID=31"), {},
         QStringLiteral("[ERROR] El documento no tiene un estatus Activo, Cancelado sin acuse o completado"), {}},
        {"a deleted record", GlobalUUID, QStringLiteral("UPDATE CFDiDocument SET RecordStatusID=0 WHERE ID=31"), {},
         QStringLiteral("[ERROR] El documento no tiene un estatus Activo, Cancelado sin acuse o completado"), {}},
        {"a credit note", GlobalUUID, QStringLiteral("UPDATE CFDiDocument SET Factor=-1 WHERE ID=31"), {}, QStringLiteral("[ERROR] El CFDi es de tipo Egreso"), {}},
        {"cancelled with its acknowledgement", GlobalUUID, QStringLiteral("UPDATE CFDiDocument SET DocumentStatusID=2, VoidSignature='<Acuse/>' WHERE ID=31"),
         {}, QStringLiteral("[ERROR] El documento ya está Cancelado"), {}},
        {"a store without keys", GlobalUUID, QStringLiteral("UPDATE CFDiDocument SET StoreID=2 WHERE ID=31"), {},
         QStringLiteral("[ERROR] No se han configurado juego de llaves criptograficas para la tienda 2 y documento 30"), {}},
        {"no file", GlobalUUID, QStringLiteral("UPDATE CFDiDocument SET CFDiFileID=0 WHERE ID=31"), {}, QStringLiteral("[ERROR] XML vacío"), {}},
        {"not stamped", GlobalUUID, QStringLiteral("UPDATE CFDiFile SET XML=CONCAT(LEFT(XML, LOCATE('<cfdi:Complemento>', XML) - 1), '</cfdi:Comprobante>') WHERE ID=31"), {},
         QStringLiteral("[ERROR] El xml no esta timbrado"), {}},
        {"already a substitute", GlobalUUID, file, {Variant(QStringLiteral("<cfdi:Emisor ")), Variant(otherRelation.arg(QStringLiteral("04")))},
         QStringLiteral("[ERROR] El xml ya tiene un documento relacionado"), {}},
        // The substitute would carry two relation elements, which the schema does not allow.
        {"a relation of another type", GlobalUUID, file, {Variant(QStringLiteral("<cfdi:Emisor ")), Variant(otherRelation.arg(QStringLiteral("07")))},
         QStringLiteral("[ERROR] "), QStringLiteral("CfdiRelacionados")},
        // Every transfer at zero rate: the document's transfer list would be left empty.
        {"only zero-rate transfers", GlobalUUID, file, {Variant(QStringLiteral("0.160000")), Variant(QStringLiteral("0.000000"))},
         QStringLiteral("[ERROR] "), QStringLiteral("Traslados")},
        {"the key's certificate is another", GlobalUUID, file,
         {Variant(QStringLiteral("NoCertificado=\"30001000000500003416\"")), Variant(QStringLiteral("NoCertificado=\"30001000000500003999\""))},
         QStringLiteral("[ERROR] El número de certificado configurado no coincide con el número del certificado físico"), {}},
        // Last: the key stays broken. Its message names the store and the key row, as the re-stamp's does.
        {"the key's certificate does not load", GlobalUUID, QStringLiteral("UPDATE CFDiKey SET PublicKey=0x6e6f20657320756e20636572746966696361646f WHERE ID=1"),
         {}, QStringLiteral("[ERROR] "), QStringLiteral(" Store 1, CFDiKey row ID 1 (column PublicKey).")},
    };
    const QString xml = Text(QStringLiteral("SELECT XML FROM CFDiFile WHERE ID=31"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Statement.isEmpty())
            Execute(c.Statement, c.Values);
        Log.Lines.clear();
        const QByteArray before = Snapshot();
        Substitute(c.UUID);
        ASSERT_EQ(Log.Lines.size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(Log.Lines.first().startsWith(c.Error)) << Log.Lines.first().toStdString();
        EXPECT_TRUE(Log.Lines.first().contains(c.Says)) << Log.Lines.first().toStdString();
        EXPECT_TRUE(Pac->Calls().isEmpty()) << Pac->Calls().join(u' ').toStdString();
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(Cnn->InTransaction());
        // The fixture as it was for the next case.
        Execute(QStringLiteral("UPDATE CFDiDocument SET DocumentStatusID=1, RecordStatusID=1, Factor=1, VoidSignature=NULL, StoreID=1, CFDiFileID=31 "
                               "WHERE ID=31"));
        Execute(QStringLiteral("UPDATE CFDiFile SET XML={0:s} WHERE ID=31"), {Variant(xml)});
    }
}

// The stamping fails once the old document is cancelled: the document stays cancelled with its
// acknowledgement, and the folio stays taken by the substitute that was sent. The next run stamps
// the substitute with that folio, without cancelling again; a run after that is refused.
TEST_F(GlobalSustitutionTest, AStampingThatFailsAfterTheCancellationIsFinishedByTheNextRun)
{
    Pac->AcceptCancellation(OldStamp);
    Pac->Server.Answer(QStringLiteral("/stamp"), JsonAnswer(R"({"error": "Servicio no disponible"})", 503));
    const QByteArray files = Cnn->Select(QStringLiteral("SELECT * FROM CFDiFile ORDER BY ID"));
    const QByteArray sales = Cnn->Select(QStringLiteral("SELECT * FROM SaleDocument ORDER BY ID"));
    const int documents = Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument"));
    Substitute(GlobalUUID);

    EXPECT_EQ(Log.Lines.filter(QStringLiteral("[ERROR]")), QStringList{QStringLiteral("[ERROR] Servicio no disponible de Diverza")});
    EXPECT_EQ(Steps().mid(0, 4), (QStringList{"Sending cancellation to PAC...", "[OK] CFDi Cancelled!", "[Acuse] " + TPacStandIn::Acknowledgement(OldStamp),
                                              "Sending stamping to PAC..."}));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
    EXPECT_EQ(Cnn->Select(QStringLiteral("SELECT * FROM CFDiFile ORDER BY ID")), files);
    EXPECT_EQ(Cnn->Select(QStringLiteral("SELECT * FROM SaleDocument ORDER BY ID")), sales);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument")), documents);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DocumentStatusID FROM CFDiDocument WHERE ID=31")), 2);
    EXPECT_EQ(Column(GlobalID, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(OldStamp));
    EXPECT_FALSE(Cnn->InTransaction());
    EXPECT_EQ(OpenTransactions(), 0);

    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pac->AcceptStamping();
    Substitute(GlobalUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Steps(), (QStringList{"[Resumed] The CFDi was cancelled in an earlier run and not replaced: stamping its substitute",
                                    "[Acuse] " + TPacStandIn::Acknowledgement(OldStamp), "[Resumed] Folio A17 taken in an earlier run",
                                    "Sending stamping to PAC...", "[OK] CFDi Stamping!", "Process UUID: " + GlobalUUID + " [OK]\r\n"}));
    EXPECT_EQ(Pac->Calls(), QStringList{QStringLiteral("POST /stamp")});
    ASSERT_EQ(Pac->Issued().size(), 1);
    const int newID = Scalar(QStringLiteral("SELECT ID FROM CFDiDocument WHERE OriginCFDiDocumentUUID={0:s}"), {Variant(GlobalUUID)});
    EXPECT_EQ(Column(newID, QStringLiteral("StampUUID")), Pac->Issued().first());
    EXPECT_EQ(Column(newID, QStringLiteral("Folio")), QStringLiteral("17"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM SaleDocument WHERE CFDiDocumentID={0} AND CFDiDocumentFolio='A-17'"), {Variant(newID)}), 2);
    EXPECT_EQ(XmllintErrors(Column(newID, QStringLiteral("XML"))), QString());

    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Substitute(GlobalUUID);
    EXPECT_EQ(Log.Lines, QStringList{QStringLiteral("[ERROR] El documento ya está Cancelado")});
    EXPECT_TRUE(Pac->Calls().isEmpty());
}

// The substitute cannot be stored once the PAC stamped it: it is on disk under its stamp's UUID,
// the error names the file, and the next run stores it from there with the folio it was stamped
// with. No second stamp, no folio given back or used twice.
TEST_F(GlobalSustitutionTest, AStampedSubstituteThatCouldNotBeStoredIsStoredByTheNextRun)
{
    Execute(FailingTrigger(QStringLiteral("CFDiDocumentFull"), QStringLiteral("BEFORE INSERT"), QStringLiteral("CFDiDocument"), QStringLiteral("1=1")));
    Pac->AcceptCancellation(OldStamp);
    Pac->AcceptStamping();
    const QByteArray files = Cnn->Select(QStringLiteral("SELECT * FROM CFDiFile ORDER BY ID"));
    const int documents = Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument"));
    Substitute(GlobalUUID);
    const QString stamp = ExpectTheOneStampKept();
    ASSERT_FALSE(stamp.isEmpty());
    const QByteArray kept = LogFiles().value(stamp + QStringLiteral(".cfdi.xml"));
    EXPECT_EQ(Cnn->Select(QStringLiteral("SELECT * FROM CFDiFile ORDER BY ID")), files);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument")), documents);
    // The folio went with the stamped substitute: the key does not hand it out again.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
    EXPECT_EQ(LoadXml(QString::fromUtf8(kept))->Root().GetAttribute(QStringLiteral("Folio")), QStringLiteral("17"));
    EXPECT_FALSE(Cnn->InTransaction());

    Execute(QStringLiteral("DROP TRIGGER CFDiDocumentFull"));
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Substitute(GlobalUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Pac->Issued().size(), 1);
    const int newID = Scalar(QStringLiteral("SELECT ID FROM CFDiDocument WHERE OriginCFDiDocumentUUID={0:s}"), {Variant(GlobalUUID)});
    ASSERT_GT(newID, GlobalID);
    const auto row = Row(newID);
    const QString xml = row->FieldByName(QStringLiteral("XML"))->AsString();
    EXPECT_EQ(xml.toUtf8(), kept);
    EXPECT_EQ(row->FieldByName(QStringLiteral("StampUUID"))->AsString(), stamp);
    EXPECT_EQ(row->FieldByName(QStringLiteral("Folio"))->AsString(), QStringLiteral("17"));
    EXPECT_EQ(row->FieldByName(QStringLiteral("OriginalString"))->AsString(), XsltprocChain(xml));
    EXPECT_EQ(row->FieldByName(QStringLiteral("SelloDigitalCFD"))->AsString(), LoadXml(xml)->Root().GetAttribute(QStringLiteral("Sello")));
    EXPECT_TRUE(row->FieldByName(QStringLiteral("OriginalStringSAT"))->AsString().startsWith(QStringLiteral("||1.1|") + stamp + u'|'));
    EXPECT_EQ(Text(QStringLiteral("SELECT XML FROM CFDiFile WHERE ID={0}"), {Variant(row->FieldByName(QStringLiteral("CFDiFileID"))->AsInteger())}), xml);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM SaleDocument WHERE CFDiDocumentID={0} AND CFDiDocumentFolio='A-17'"), {Variant(newID)}), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
    // The next document of the key takes the next folio.
    Cnn->StartTransaction();
    EXPECT_EQ(TakeKeyFolio(*Cnn, 1).Folio, 18);
    Cnn->Rollback();
}

// The PAC cancels, the SAT's status query fails: the row stays active, the acknowledgement is kept,
// and the next run asks the SAT only before it substitutes.
TEST_F(GlobalSustitutionTest, ACancellationWhoseStatusQueryFailedIsConfirmedAtTheSatOnly)
{
    const nlohmann::json acknowledgement{{"acknowledgement", TPacStandIn::Acknowledgement(OldStamp).toUtf8().toBase64().toStdString()}};
    Pac->Server.Answer(QStringLiteral("/cancel/%1/cancel").arg(OldStamp), JsonAnswer(QByteArray::fromStdString(acknowledgement.dump())));
    Pac->FailSatQuery(503);
    const QByteArray before = Snapshot();
    Substitute(GlobalUUID);
    const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[ERROR] The PAC cancelled the CFDi but the SAT's status query failed: ")))
        << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains(QStringLiteral("The acknowledgement is kept in \"") + CFDiLogFolder())) << errors.first().toStdString();
    EXPECT_EQ(Snapshot(), before);

    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Cancelado sin aceptación")));
    Pac->AcceptStamping();
    Substitute(GlobalUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Pac->Calls(), (QStringList{"POST /ConsultaCFDIService.svc", "POST /stamp"}));
    EXPECT_EQ(Column(GlobalID, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(OldStamp));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DocumentStatusID FROM CFDiDocument WHERE ID=31")), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument WHERE OriginCFDiDocumentUUID={0:s} AND StampUUID={1:s}"),
                     {Variant(GlobalUUID), Variant(Pac->Issued().value(0))}),
              1);
}

// A document cancelled by any tool (its acknowledgement in VoidSignature, whatever its status says:
// the re-stamp keeps status 1) is never sent to the PAC for cancellation again, and its
// acknowledgement stays the first one. A cancellation another tool's run left waiting for the SAT
// is not sent again either.
TEST_F(GlobalSustitutionTest, ACancellationOfAnotherToolIsNeverSentAgain)
{
    const struct {
        const char* Name;
        std::function<void(GlobalSustitutionTest&)> Before; // the other tool's run on the document
        QString Error;
    } cases[] = {
        {"the re-stamp cancelled it and could not stamp",
         [](GlobalSustitutionTest& t) { t.Pac->Server.Answer(QStringLiteral("/stamp"), JsonAnswer(R"({"error": "Servicio no disponible"})", 503)); },
         QStringLiteral("[ERROR] El documento ya está Cancelado")},
        {"the re-stamp replaced it", [](GlobalSustitutionTest& t) { t.Pac->AcceptStamping(); }, QStringLiteral("[ERROR] El documento ya está Cancelado")},
    };
    // The document and its file as the fixture has them, for each case.
    const QString rowXml = Text(QStringLiteral("SELECT XML FROM CFDiDocument WHERE ID={0}"), {Variant(GlobalID)});
    const QString fileXml = Text(QStringLiteral("SELECT XML FROM CFDiFile WHERE ID={0}"), {Variant(ErpFixture::GlobalInvoiceFileID)});
    const auto fresh = [&] {
        Execute(QStringLiteral("UPDATE CFDiDocument SET XML={0:s}, StampUUID={1:s}, VoidSignature=NULL, VoidDate=NULL, DocumentStatusID=1, "
                               "LastUpdateUserID=0 WHERE ID={2}"),
                {Variant(rowXml), Variant(OldStamp), Variant(GlobalID)});
        Execute(QStringLiteral("UPDATE CFDiFile SET XML={0:s} WHERE ID={1}"), {Variant(fileXml), Variant(ErpFixture::GlobalInvoiceFileID)});
        QDir logs(CFDiLogFolder());
        for (const QString& name : logs.entryList({QStringLiteral("*.progress")}, QDir::Files))
            logs.remove(name);
        Pac.reset();
        Pac = std::make_unique<TPacStandIn>();
        Pac->Address(*Cnn);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fresh();
        Pac->AcceptCancellation(OldStamp);
        c.Before(*this);
        {
            TRecordingLog run;
            TCFDiReStamp restamp(*Cnn, run, FixedClock());
            RunCFDiUUIDs({GlobalUUID}, run, {}, [&](const QString& ALine) { restamp.ProcessUUID(ALine); });
        }
        ASSERT_EQ(Column(GlobalID, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(OldStamp));
        EXPECT_EQ(Scalar(QStringLiteral("SELECT DocumentStatusID FROM CFDiDocument WHERE ID={0}"), {Variant(GlobalID)}), 1);
        const QByteArray before = Snapshot();
        Log.Lines.clear();
        Pac->Server.ClearRequests();
        Substitute(GlobalUUID);
        EXPECT_EQ(Log.Lines, QStringList{c.Error});
        EXPECT_TRUE(Pac->Calls().isEmpty());
        EXPECT_EQ(Pac->Cancellations(OldStamp), 1);
        EXPECT_EQ(Snapshot(), before);
    }

    // The substitution's cancellation awaits the SAT: the re-stamp does not send one of its own.
    fresh();
    Log.Lines.clear();
    Pac->AcceptCancellation(OldStamp, QStringLiteral("En proceso"), QStringLiteral("Vigente"));
    Substitute(GlobalUUID);
    ASSERT_TRUE(Log.Text().contains(QStringLiteral("the cancellation awaits"))) << Log.Text().toStdString();
    const QByteArray before = Snapshot();
    TRecordingLog run;
    TCFDiReStamp restamp(*Cnn, run, FixedClock());
    RunCFDiUUIDs({GlobalUUID}, run, {}, [&](const QString& ALine) { restamp.ProcessUUID(ALine); });
    const QStringList errors = run.Lines.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(errors.size(), 1) << run.Text().toStdString();
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[ERROR] The PAC already accepted the cancellation of this CFDi in a run of another tool")))
        << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains(GlobalUUID + QStringLiteral(".substitution.progress")));
    EXPECT_EQ(Pac->Cancellations(OldStamp), 1);
    EXPECT_EQ(Snapshot(), before);
}

// A cancellation the SAT does not confirm yet leaves the document active and takes no folio; the
// next run asks the SAT only and substitutes once it is cancelled.
TEST_F(GlobalSustitutionTest, ACancellationAwaitingTheReceiverSubstitutesNothingYet)
{
    Pac->AcceptCancellation(OldStamp, QStringLiteral("En proceso"), QStringLiteral("Vigente"));
    const QByteArray before = Snapshot();
    Substitute(GlobalUUID);
    const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[ERROR] The PAC cancelled the CFDi %1, but the SAT's status is \"En proceso\"").arg(OldStamp)));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(Cnn->InTransaction());

    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Plazo vencido")));
    Pac->AcceptStamping();
    Substitute(GlobalUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Pac->Calls(), (QStringList{"POST /ConsultaCFDIService.svc", "POST /stamp"}));
    EXPECT_EQ(Pac->Cancellations(OldStamp), 1);
    EXPECT_EQ(Pac->StampsOf(QStringLiteral("A-17")), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DocumentStatusID FROM CFDiDocument WHERE ID={0}"), {Variant(GlobalID)}), 2);
    EXPECT_EQ(Column(GlobalID, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(OldStamp));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument WHERE OriginCFDiDocumentID={0} AND Folio='17'"), {Variant(GlobalID)}), 1);
}

// ---- the folio ------------------------------------------------------------------------------

// The key's FolioCurrent is the last folio used. Tools that take folios at the same time, each in
// its transaction, never get the same one; a rollback gives the folio back.
TEST_F(GlobalSustitutionTest, FoliosAreTakenOnceEach)
{
    Cnn->StartTransaction();
    EXPECT_EQ(TakeKeyFolio(*Cnn, 1).Folio, 17);
    Cnn->Rollback();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 16);
    EXPECT_THROW(TakeKeyFolio(*Cnn, 99), Exception);

    constexpr int Threads = 3;
    constexpr int Each = 8;
    QList<int> taken[Threads];
    QString failures[Threads];
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            try {
                const std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
                for (int i = 0; i < Each; ++i) {
                    cnn->StartTransaction();
                    const TCFDiKeyFolio folio = TakeKeyFolio(*cnn, 1);
                    EXPECT_EQ(folio.Serial, QStringLiteral("A"));
                    taken[t] << folio.Folio;
                    cnn->Commit();
                }
                cnn->Close();
            } catch (const Exception& e) {
                failures[t] = e.Message();
            }
        });
    for (std::thread& t : threads)
        t.join();
    QSet<int> all;
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(failures[t], QString());
        for (int folio : taken[t])
            all.insert(folio);
    }
    EXPECT_EQ(all.size(), Threads * Each);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 16 + Threads * Each);
    EXPECT_EQ(*std::min_element(all.begin(), all.end()), 17);
}

// A folio a progress kept is the document's when the key gave it out and no stored CFDI of the
// series, nor another document's progress, carries it; one the key never gave out (the run ended
// between keeping it and the commit) is taken now while it is still the next one; otherwise the
// document needs a new folio. A folio is given out once: when a run ended before its commit and
// another document's run took the same folio and sent it (not stored yet: its answer lost, or
// still at the PAC), the first may not send it a second time.
TEST_F(GlobalSustitutionTest, AKeptFolioIsTheDocumentsOnlyWhenNoOtherHasIt)
{
    const struct {
        const char* Name;
        int Current;       // the key's FolioCurrent
        int Kept;          // the folio the progress kept
        bool Stored;       // a stored CFDI of the series carries the kept folio
        bool OtherKeeps;   // another document's progress keeps the kept folio
        bool Holds;
        int CurrentAfter;
    } cases[] = {
        {"given out, sent, not stored", 17, 17, false, false, true, 17},
        {"given out and stored by another document", 17, 17, true, false, false, 17},
        {"given out to another document, sent by it, not stored yet", 17, 17, false, true, false, 17},
        {"never committed, still the next one", 16, 17, false, false, true, 17},
        {"never committed by either, still the next one", 16, 17, false, true, true, 17},
        {"never committed, taken since by another", 18, 17, true, false, false, 18},
        {"a key set back", 14, 17, false, false, false, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Execute(QStringLiteral("UPDATE CFDiKey SET FolioCurrent={0} WHERE ID=1"), {Variant(c.Current)});
        Execute(QStringLiteral("UPDATE CFDiDocument SET Folio={0:s} WHERE ID=3"), {Variant(c.Stored ? QString::number(c.Kept) : QStringLiteral("16"))});
        const QMap<QString, QString> kept{{QStringLiteral("Serial"), QStringLiteral("A")}, {QStringLiteral("Folio"), QString::number(c.Kept)}};
        TCFDiProgress own(QStringLiteral("substitution"), GlobalUUID);
        own.Set(kept);
        TCFDiProgress other(QStringLiteral("payment"), QStringLiteral("8C2D4E6F-0000-4C5D-8E9F-0A1B2C3D4E5F"));
        // Another series' folio of the same number, and an unreadable progress, are no one's claim on it.
        TCFDiProgress otherSeries(QStringLiteral("substitution"), QStringLiteral("5B1E9C2A-0000-4E21-9A6C-0F1E2D3C4B5A"));
        otherSeries.Set({{QStringLiteral("Serial"), QStringLiteral("B")}, {QStringLiteral("Folio"), QString::number(c.Kept)}});
        QFile damaged(CFDiLogFileName(QStringLiteral("damaged"), QStringLiteral(".payment.progress")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write("{\"Serial\": \"A\", \"Folio\": \"1") > 0 && damaged.flush());
        damaged.close();
        if (c.OtherKeeps)
            other.Set(kept);
        EXPECT_EQ(HoldsKeyFolio(*Cnn, 1, {QStringLiteral("A"), c.Kept}, own), c.Holds);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), c.CurrentAfter);
        EXPECT_FALSE(Cnn->InTransaction());
        own.Clear();
        other.Clear();
        otherSeries.Clear();
        damaged.remove();
    }
}

// Two runs ended on one folio: the first between keeping A-91 and its commit (the key still said
// 90), the second, on another document, after taking A-91 again and committing it (it may have sent
// it to the PAC). Whichever document runs again first, A-91 stays the second's, the one the key gave
// it to, and the first takes another: not both giving it up (the second stamping a new folio after
// the PAC may have stamped A-91) and then the first, finding A-91 no one's, sending it again. (A
// folio no stored CFDI of the fixture carries.)
TEST_F(GlobalSustitutionTest, AFolioTwoProgressesKeepIsTheOneWhoseCommitWasAnswered)
{
    for (const bool committedRunsFirst : {true, false}) {
        SCOPED_TRACE(committedRunsFirst ? "the committed document runs first" : "the uncommitted document runs first");
        Execute(QStringLiteral("UPDATE CFDiKey SET FolioCurrent=90 WHERE ID=1"));
        TCFDiProgress uncommitted(QStringLiteral("substitution"), GlobalUUID);
        uncommitted.Set({{QStringLiteral("Serial"), QStringLiteral("A")}, {QStringLiteral("Folio"), QStringLiteral("91")}});
        TCFDiProgress committed(QStringLiteral("payment"), QStringLiteral("8C2D4E6F-0000-4C5D-8E9F-0A1B2C3D4E5F"));
        {
            TCFDiTransaction transaction(*Cnn);
            const TCFDiKeyFolio taken = TakeKeyFolio(*Cnn, 1);
            ASSERT_EQ(taken.Folio, 91);
            committed.Set({{QStringLiteral("Serial"), taken.Serial}, {QStringLiteral("Folio"), QString::number(taken.Folio)}});
            CommitKeyFolio(transaction, committed, taken);
        }
        // As the next runs read them from "Log".
        TCFDiProgress first(QStringLiteral("substitution"), GlobalUUID);
        TCFDiProgress second(QStringLiteral("payment"), QStringLiteral("8C2D4E6F-0000-4C5D-8E9F-0A1B2C3D4E5F"));
        const TCFDiKeyFolio folio{QStringLiteral("A"), 91};
        if (committedRunsFirst) {
            EXPECT_TRUE(HoldsKeyFolio(*Cnn, 1, folio, second));
            EXPECT_FALSE(HoldsKeyFolio(*Cnn, 1, folio, first));
        } else {
            EXPECT_FALSE(HoldsKeyFolio(*Cnn, 1, folio, first));
            EXPECT_TRUE(HoldsKeyFolio(*Cnn, 1, folio, second));
        }
        EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 91);
        // A note of another folio (the progress took a new one since) notes nothing of this one.
        second.Set({{QStringLiteral("Serial"), QStringLiteral("A")}, {QStringLiteral("Folio"), QStringLiteral("91")},
                    {QStringLiteral("FolioCommitted"), QStringLiteral("A|89")}});
        EXPECT_FALSE(HoldsKeyFolio(*Cnn, 1, folio, second));
        first.Clear();
        second.Clear();
    }
}

// A run ended between keeping its folio (A-91) and committing it, so the key still says 90. While
// its document is run again, another document's run is taking A-91 (kept in its progress, its
// transaction not committed yet): the first waits for the key and then finds A-91 given out to the
// other, instead of reading 90, then 91 after the other's commit, and taking A-91 a second time.
TEST_F(GlobalSustitutionTest, AKeptFolioAnotherRunIsTakingIsNotTakenAgain)
{
    Execute(QStringLiteral("UPDATE CFDiKey SET FolioCurrent=90 WHERE ID=1"));
    TCFDiProgress own(QStringLiteral("substitution"), GlobalUUID);
    own.Set({{QStringLiteral("Serial"), QStringLiteral("A")}, {QStringLiteral("Folio"), QStringLiteral("91")}});
    TCFDiProgress other(QStringLiteral("payment"), QStringLiteral("8C2D4E6F-0000-4C5D-8E9F-0A1B2C3D4E5F"));
    const std::shared_ptr<TDataBaseConnection> taker = Definition->CreateDBConnection();
    taker->StartTransaction();
    const TCFDiKeyFolio taken = TakeKeyFolio(*taker, 1);
    ASSERT_EQ(taken.Folio, 91);
    other.Set({{QStringLiteral("Serial"), taken.Serial}, {QStringLiteral("Folio"), QString::number(taken.Folio)}});

    std::atomic<int> holds{-1};
    QString failure;
    std::thread run([&] {
        try {
            holds = HoldsKeyFolio(*Cnn, 1, {QStringLiteral("A"), 91}, own) ? 1 : 0;
        } catch (const Exception& e) {
            failure = e.Message();
            holds = 2;
        }
    });
    // The other run commits once the first one is at the key (waiting for its row, or done).
    const bool atKey = WaitUntil([&] {
        return holds != -1
               || TUtil::VarToInt(taker->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> "
                                                                      "CONNECTION_ID() AND INFO LIKE 'UPDATE CFDiKey%'")))
                      > 0;
    });
    taker->Commit();
    run.join();
    taker->Close();
    EXPECT_TRUE(atKey);
    EXPECT_EQ(failure, QString());
    EXPECT_EQ(holds, 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 91);
    EXPECT_FALSE(Cnn->InTransaction());
    own.Clear();
    other.Clear();
}

// ---- SQLite ---------------------------------------------------------------------------------

// On SQLite the data layer knows no auto-increment column: the new rows still get IDs of their
// own (neither the copied old ID nor 0), read back by their UUIDs.
TEST(GlobalSustitutionSQLiteTest, TheNewRowsGetIDsOfTheirOwn)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("erp.db3"));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(QTV_DEMO_DB_TOOL), {ErpFixtureSchemaFile(), ErpFixtureDataDir(), file});
    ASSERT_TRUE(tool.waitForFinished(300000));
    ASSERT_EQ(tool.exitCode(), 0);
    auto definition = TConnection::Create();
    definition->SetName(QStringLiteral("ErpSQLite"));
    definition->SetDriver(QStringLiteral("SQLite"));
    definition->SetDatabase(file);
    const std::shared_ptr<TDataBaseConnection> lite = definition->CreateDBConnection();
    lite->SetParseQueryBeforeRun(true);
    lite->SetNoUseParamsForExecute(true);
    FillErpFixtureSecrets(*lite);
    TPacStandIn pac;
    pac.Address(*lite);
    pac.AcceptCancellation(OldStamp);
    pac.AcceptStamping();
    TRecordingLog log;
    Substitute(*lite, GlobalUUID, log);
    EXPECT_FALSE(log.Text().contains(QStringLiteral("[ERROR]"))) << log.Text().toStdString();

    const auto value = [&](const QString& ASql, const TVariantList& AValues = {}) { return lite->ExecuteScalar(ASql, AValues).ToInt(); };
    const int newID = value(QStringLiteral("SELECT ID FROM CFDiDocument WHERE OriginCFDiDocumentUUID={0:s}"), {Variant(GlobalUUID)});
    const int fileID = value(QStringLiteral("SELECT CFDiFileID FROM CFDiDocument WHERE ID={0}"), {Variant(newID)});
    EXPECT_EQ(newID, GlobalID + 1);
    EXPECT_EQ(fileID, ErpFixture::GlobalInvoiceFileID + 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM CFDiFile WHERE ID={0}"), {Variant(fileID)}), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM CFDiFile WHERE ID=0")), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM SaleDocument WHERE CFDiDocumentID={0} AND CFDiDocumentFolio='A-17'"), {Variant(newID)}), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT DocumentStatusID FROM CFDiDocument WHERE ID={0}"), {Variant(GlobalID)}), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
    EXPECT_FALSE(lite->InTransaction());
    lite->Close();
}

} // namespace
