// The payment CFDI of on-account payments against the ERP fixture, the loopback PAC and an SMTPS
// sink: the document (judged by xmllint, xsltproc and openssl), the rows it is stored in, the PDF
// printed through the fixture's template and the mail (its ZIP unpacked with unzip, its PDF read
// with pdftotext), and what the log says when something is missing or fails.
#include "CFDiToolsTestSupport.h"

#include "common/xml/LibXml2Object.h"
#include "connections/registry/Connections.h"
#include "platform/core/DateUtils.h"
#include "platform/core/ProgramDir.h"
#include "platform/ini/IniFile.h"
#include "support/SmtpsSink.h"
#include "support/TcpProxy.h"
#include "support/TestFiles.h"
#include "support/TwoAtOnce.h"
#include "workbench/cfdi/CFDiPayment.h"
#include "workbench/cfdi/CFDiReStamp.h"
#include "workbench/cfdi/FormCFDiReStamp.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <cmath>
#include <sys/stat.h>

namespace {

// OnAccountPayment 1: 300 (tender 1), 200 (tender 3) and store credit 50 (tender 0) towards A - 15,
// which had 160 paid before by the payment P-1.
const QString kPaymentUUID = QStringLiteral("a8115b9b-d07c-5703-a815-53747d86d95e");
const QString kPaidPaymentUUID = QStringLiteral("3fdd2920-8ab2-5a82-a978-2afd1461df32"); // 2: has P-1
const QString kEmptyPaymentUUID = QStringLiteral("29549629-7f50-5ce1-a899-ba622d0f8f5f"); // 3: no rows
const QString kSmtpUser = QStringLiteral("facturas@example.com");
const QString kSmtpPassword = QStringLiteral("smtp-secreto");
const QString kCustomerMail = QStringLiteral("cliente@example.com");

QString SettingsFile()
{
    return ProgramDir() + QStringLiteral("Vorn.QTV.ERP.SupportTools.ini");
}

struct TTool {
    int ExitCode = -1;
    QByteArray Out;
};

TTool Tool(const QString& AProgram, const QStringList& AArguments)
{
    QProcess p;
    p.start(AProgram, AArguments);
    TTool r;
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        r.ExitCode = p.exitCode();
    r.Out = p.readAllStandardOutput();
    return r;
}

// The entries of a ZIP archive as unzip lists and extracts them.
QMap<QString, QByteArray> Unzip(const QByteArray& AZip)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mail.zip"));
    WriteBytes(file, AZip);
    EXPECT_EQ(Tool(QStringLiteral("unzip"), {QStringLiteral("-tq"), file}).ExitCode, 0);
    QMap<QString, QByteArray> entries;
    for (const QByteArray& name : Tool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), file}).Out.split('\n'))
        if (!name.trimmed().isEmpty())
            entries.insert(QString::fromUtf8(name.trimmed()), Tool(QStringLiteral("unzip"), {QStringLiteral("-p"), file, QString::fromUtf8(name.trimmed())}).Out);
    return entries;
}

// pdftotext's text of a PDF, blanks squeezed.
QString PdfText(const QByteArray& APdf)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cfdi.pdf"));
    WriteBytes(file, APdf);
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    return QString::fromUtf8(Tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")}).Out).replace(blanks, QStringLiteral(" "));
}

std::unique_ptr<TLibXml2Object> LoadXml(const QString& AText)
{
    auto xml = std::make_unique<TLibXml2Object>();
    xml->Load(AText);
    TCFDiReStamp::RegisterPrefixes(*xml);
    xml->XPathRegisterNameSpace(QStringLiteral("pago10"), QStringLiteral("http://www.sat.gob.mx/Pagos"));
    return xml;
}

class PaymentTest : public TCFDiToolsTest {
protected:
    void SetUp() override
    {
        TCFDiToolsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The operation's connection is the registry's "ERP", which the PDF's report window opens too.
        ErpCnn = GlobalConnections->GetItem(kErpConnection)->CreateDBConnection();
        StartSink(TSmtpsSink::Accept);
        if (HasFatalFailure())
            return;
        TIniFile settings(SettingsFile());
        settings.EraseSection(QStringLiteral("SMTP Connection"));
        settings.EraseSection(QStringLiteral("CFDi"));
        settings.WriteString(QStringLiteral("SMTP Connection"), QStringLiteral("CAFile"), TSmtpsSink::CertFile());
        settings.WriteString(QStringLiteral("SMTP Connection"), QStringLiteral("ConnectTimeout"), QStringLiteral("5000"));
        settings.WriteString(QStringLiteral("SMTP Connection"), QStringLiteral("Timeout"), QStringLiteral("20000"));
        QDir(ProgramDir() + QStringLiteral("SealedXML")).removeRecursively();
    }
    void TearDown() override
    {
        Sink.reset();
        if (ErpCnn)
            ErpCnn->Close();
        TCFDiToolsTest::TearDown();
    }

    void StartSink(TSmtpsSink::TMode AMode, const QString& APassword = kSmtpPassword)
    {
        Sink.reset();
        Sink = std::make_unique<TSmtpsSink>(AMode, kSmtpUser, APassword);
        // A part that scripts/test installs: a sink that does not start fails the test.
        if (!Sink->Started())
            GTEST_FAIL() << "The SMTPS sink did not start: " << Sink->Error().toStdString();
        Execute(QStringLiteral("UPDATE ConfigurationGlobalOption SET Val={0:s} WHERE ConfigurationOptionDefinitionID=2230092"),
                {Variant(QString::number(Sink->Port()))});
    }

    void Pay(const QString& AUUID)
    {
        TCFDiReStamp operation(*ErpCnn, Log, FixedClock());
        operation.ProcessUUID(AUUID);
    }
    // The line run as the window runs it, failures logged; Log gets what was logged inside the frame.
    void PayInRun(const QString& AUUID)
    {
        TRecordingLog run;
        TCFDiReStamp operation(*ErpCnn, run, FixedClock());
        RunCFDiUUIDs({AUUID}, run, {}, [&](const QString& ALine) { operation.ProcessUUID(ALine); });
        Log.Lines += run.Lines.mid(1, run.Lines.size() - 2);
    }

    QString SentForStamping(int AIndex = 0)
    {
        QList<TRecordedRequest> stamps;
        for (const TRecordedRequest& r : Pac->Requests())
            if (r.Path == "/stamp")
                stamps << r;
        const auto body = nlohmann::json::parse(stamps.value(AIndex).Body.toStdString());
        return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(body.at("document").at("content").get<std::string>())));
    }

    std::unique_ptr<TClientDataSet> Rows(const QString& AStatement)
    {
        auto rows = std::make_unique<TClientDataSet>();
        rows->SetData(Cnn->Select(AStatement));
        if (!rows->IsEmpty())
            rows->First();
        return rows;
    }
    int Count(const QString& ATable) { return Cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM ") + ATable).ToString().toInt(); }
    // The log without the PAC's documents; the note of a mail still owed (it names the stamp and
    // the progress file) as "(mail owed)".
    QStringList Steps() const
    {
        QStringList steps;
        for (const QString& line : Log.Lines)
            if (line.startsWith(QLatin1String("[WARNING] The mail of the payment CFDi ")) && line.contains(QLatin1String("noted as owed")))
                steps << QStringLiteral("(mail owed)");
            else if (!line.startsWith(QLatin1String("[XML]")))
                steps << line;
        return steps;
    }
    // The related documents of the stamped payment: "parcialidad saldo-anterior pagado insoluto" of
    // each payment, with its date and payment form.
    QStringList Entries(const QString& AXml)
    {
        auto xml = LoadXml(AXml);
        QStringList entries;
        const QList<TXmlNode> pagos = xml->SelectNodes(QStringLiteral("//pago10:Pago")).Item;
        const QList<TXmlNode> doctos = xml->SelectNodes(QStringLiteral("//pago10:Pago/pago10:DoctoRelacionado")).Item;
        EXPECT_EQ(pagos.size(), doctos.size());
        for (qsizetype i = 0; i < pagos.size() && i < doctos.size(); ++i) {
            const TXmlNode& pago = pagos[i];
            const TXmlNode& docto = doctos[i];
            entries << QStringList{pago.GetAttribute(QStringLiteral("FechaPago")), pago.GetAttribute(QStringLiteral("FormaDePagoP")),
                                   pago.GetAttribute(QStringLiteral("Monto")), docto.GetAttribute(QStringLiteral("NumParcialidad")),
                                   docto.GetAttribute(QStringLiteral("ImpSaldoAnt")), docto.GetAttribute(QStringLiteral("ImpPagado")),
                                   docto.GetAttribute(QStringLiteral("ImpSaldoInsoluto"))}
                           .join(QLatin1Char(' '));
        }
        return entries;
    }

    std::shared_ptr<TDataBaseConnection> ErpCnn;
    std::unique_ptr<TSmtpsSink> Sink;
};

TEST_F(PaymentTest, APaymentBecomesAStampedStoredPrintedAndMailedPaymentCFDi)
{
    const int files = Count(QStringLiteral("CFDiFile"));
    Pac->AcceptStamping();
    Pay(kPaymentUUID);

    EXPECT_EQ(Steps(), (QStringList{"Generando XML del pago...", "Enviando timbrado al PAC...", "[OK] timbrado CFDi !!", "Guardando en base de datos...",
                                    "[OK] Guardado en base de datos", "Generando pdf...", "Enviando correo... [" + kCustomerMail + "]",
                                    "[OK] Correo enviado"}))
        << Log.Text().toStdString();
    ASSERT_EQ(Pac->Issued().size(), 1);
    const QString stamp = Pac->Issued().first();

    // The document, as sealed and kept before stamping in the program's folder and nobody else's:
    // a valid 3.3 payment with the key's next folio, sealed over its chain string. The PAC got it
    // with the same seal (and the provider's addenda).
    const QString copy = ProgramDir() + QStringLiteral("SealedXML/") + kPaymentUUID + QStringLiteral(".xml");
    const QString sealed = QString::fromUtf8(ReadBytes(copy));
    EXPECT_EQ(QFileInfo(ProgramDir() + QStringLiteral("SealedXML")).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    auto document = LoadXml(sealed);
    const TXmlNode root = document->Root();
    EXPECT_EQ(LoadXml(SentForStamping())->Root().GetAttribute(QStringLiteral("Sello")), root.GetAttribute(QStringLiteral("Sello")));
    EXPECT_EQ(root.GetAttribute(QStringLiteral("TipoDeComprobante")), QStringLiteral("P"));
    EXPECT_EQ(root.GetAttribute(QStringLiteral("Serie")), QStringLiteral("A"));
    EXPECT_EQ(root.GetAttribute(QStringLiteral("Folio")), QStringLiteral("17"));
    EXPECT_EQ(root.GetAttribute(QStringLiteral("Fecha")), QStringLiteral("2026-06-01T12:00:00"));
    EXPECT_EQ(root.GetAttribute(QStringLiteral("LugarExpedicion")), QStringLiteral("42501"));
    EXPECT_EQ(document->GetNodeValue(QStringLiteral("//cfdi:Receptor/@Rfc")), QStringLiteral("URE180429TM6"));
    EXPECT_EQ(document->GetNodeValue(QStringLiteral("//cfdi:Receptor/@UsoCFDI")), QStringLiteral("P01"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1"))->FieldByName(QStringLiteral("FolioCurrent"))->AsInteger(), 17);
    EXPECT_EQ(XmllintErrors(sealed), QString());
    const QString chain = XsltprocChain(sealed);
    EXPECT_TRUE(OpensslVerifies(chain, root.GetAttribute(QStringLiteral("Sello"))));
    // One entry per row in the order they were made, each with its share of A-15's balance
    // (1160 less the 160 of P-1).
    EXPECT_EQ(Entries(sealed), (QStringList{"2024-04-10T10:00:00 01 300.00 2 1000.00 300.00 700.00", "2024-04-11T10:00:00 01 200.00 3 700.00 200.00 500.00",
                                            "2024-04-12T10:00:00 99 50.00 4 500.00 50.00 450.00"}));
    EXPECT_EQ(document->GetNodeValue(QStringLiteral("//pago10:DoctoRelacionado/@IdDocumento")), ErpFixture::InvoiceStampUUID);

    // The rows: file, payment CFDI and the payment, linked by ID and UUID.
    auto cfdi = Rows(QStringLiteral("SELECT * FROM CFDiOnAccountPayment WHERE StampUUID='%1'").arg(stamp));
    ASSERT_FALSE(cfdi->IsEmpty());
    const auto col = [](TClientDataSet& ARow, const char* AName) { return ARow.FieldByName(QString::fromLatin1(AName))->AsString(); };
    auto file = Rows(QStringLiteral("SELECT * FROM CFDiFile WHERE ID=%1").arg(col(*cfdi, "CFDiFileID")));
    ASSERT_FALSE(file->IsEmpty());
    EXPECT_EQ(Count(QStringLiteral("CFDiFile")), files + 1);
    EXPECT_EQ(col(*cfdi, "CFDiFileUUID"), col(*file, "UUID"));
    const QString stamped = col(*file, "XML");
    EXPECT_EQ(XmllintErrors(stamped), QString());
    EXPECT_EQ(LoadXml(stamped)->GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID")), stamp);
    EXPECT_TRUE(Log.Lines.contains(QStringLiteral("[XML] ") + stamped));
    EXPECT_EQ(col(*file, "SourceApp"), TCFDiPayment::SourceApp);
    EXPECT_TRUE(file->FieldByName(QStringLiteral("PDF"))->IsNull());
    EXPECT_EQ(col(*file, "CreationUserID"), QStringLiteral("-15"));
    const QStringList expected[] = {{"Serial", "A"},         {"Folio", "17"},          {"StoreID", "1"},           {"RegisterID", "1"},
                                    {"CustomerID", "1"},     {"CFDiPACID", "1"},       {"DocumentTypeID", "99"},   {"DocumentConceptID", "3"},
                                    {"DocumentStatusID", "1"}, {"Factor", "1"},        {"ErpSendStatusID", "1"},   {"CreationUserID", "-15"},
                                    {"LastUpdateUserID", "-15"}};
    for (const QStringList& e : expected)
        EXPECT_EQ(cfdi->FieldByName(e[0])->AsString(), e[1]) << e[0].toStdString();
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("Total"))->AsBCD().ToString(), QStringLiteral("550"));
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("DocumentDate"))->AsDateTime(), EncodeDateTime(2024, 4, 12, 10, 0, 0, 0));
    EXPECT_EQ(col(*cfdi, "OriginalString"), chain);
    EXPECT_TRUE(col(*cfdi, "OriginalStringSAT").startsWith(QStringLiteral("||1.1|") + stamp + QLatin1Char('|')));
    EXPECT_FALSE(col(*cfdi, "PublicKeySerial").isEmpty());
    // The customer by its UUID too, as the ERP's own rows carry it.
    EXPECT_EQ(col(*cfdi, "CustomerUUID"), Rows(QStringLiteral("SELECT UUID FROM Customer WHERE ID=1"))->FieldByName(QStringLiteral("UUID"))->AsString());
    EXPECT_FALSE(col(*cfdi, "CustomerUUID").isEmpty());
    auto payment = Rows(QStringLiteral("SELECT * FROM OnAccountPayment WHERE ID=1"));
    EXPECT_EQ(col(*payment, "CFDiOnAccountPaymentID"), col(*cfdi, "ID"));
    EXPECT_EQ(col(*payment, "CFDiOnAccountPaymentUUID"), col(*cfdi, "UUID"));

    // The mail: to the customer alone, the address in the body, one ZIP with the XML and the PDF.
    const QList<TSinkMessage> messages = Sink->WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    const TSinkMessage& mail = messages.first();
    EXPECT_EQ(mail.RcptTos, QStringList{kCustomerMail});
    EXPECT_EQ(mail.Login, kSmtpUser);
    EXPECT_EQ(mail.MailFrom, QStringLiteral("facturas@example.com"));
    ASSERT_EQ(mail.Parts.size(), 2);
    EXPECT_EQ(mail.Parts[0].ContentType, QStringLiteral("text/html"));
    EXPECT_TRUE(mail.Parts[0].Content.contains("<b>" + kCustomerMail.toUtf8() + "</b>"));
    EXPECT_FALSE(mail.Parts[0].Content.contains("<#mailDestino>"));
    EXPECT_EQ(mail.Parts[1].FileName, stamp + QStringLiteral(".zip"));
    const QMap<QString, QByteArray> zip = Unzip(mail.Parts[1].Content);
    EXPECT_EQ(zip.keys(), (QStringList{stamp + QStringLiteral(".pdf"), stamp + QStringLiteral(".xml")}));
    EXPECT_EQ(zip.value(stamp + QStringLiteral(".xml")), QByteArray("\xEF\xBB\xBF") + stamped.toUtf8());
    const QByteArray pdf = zip.value(stamp + QStringLiteral(".pdf"));
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(stamp)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Recibo electrónico de pago A-17"))) << text.toStdString();

    // A second run finds the CFDI and refuses: nothing stamped, stored or mailed.
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    Pay(kPaymentUUID);
    EXPECT_EQ(Log.Lines, (QStringList{"Generando XML del pago...", "[ERROR] El registro ya cuenta con CFDi"}));
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Count(QStringLiteral("CFDiFile")), files + 1);
    EXPECT_EQ(Sink->Messages().size(), 1);
}

// The re-stamp window, as a user runs it: the payment is made on the window's worker while its PDF
// is printed on the window's thread.
TEST_F(PaymentTest, TheReStampWindowMakesAndMailsThePaymentCFDiAsAUserWould)
{
    Pac->AcceptStamping();
    TFormCFDiReStamp form;
    form.SetClock(FixedClock());
    form.show();
    form.cmbConnections->setCurrentIndex(form.cmbConnections->findText(kErpConnection));
    ASSERT_TRUE(form.DBConnection());
    form.MemoUUIDs->setPlainText(kPaymentUUID + QStringLiteral("\n") + kPaymentUUID);
    QTest::mouseClick(form.ButtonStart, Qt::LeftButton);

    const QStringList lines = form.MemoLog->toPlainText().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("[OK] Correo enviado"))) << form.MemoLog->toPlainText().toStdString();
    // The second line finds the CFDI the first one made.
    EXPECT_EQ(lines.filter(QStringLiteral("[ERROR]")), QStringList{QStringLiteral("[ERROR] El registro ya cuenta con CFDi")});
    EXPECT_TRUE(lines.filter(QStringLiteral("[WARNING]")).isEmpty());
    ASSERT_EQ(Pac->Issued().size(), 1);
    const QList<TSinkMessage> messages = Sink->WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    ASSERT_EQ(messages[0].Parts.size(), 2);
    const QMap<QString, QByteArray> zip = Unzip(messages[0].Parts[1].Content);
    EXPECT_TRUE(PdfText(zip.value(Pac->Issued().first() + QStringLiteral(".pdf"))).contains(Pac->Issued().first()));
}

// Rows made at one moment still get a place each: ordered by date, table and ID.
TEST_F(PaymentTest, PaymentRowsOfOneMomentAreNumberedInTheOrderTheyWereMade)
{
    Execute(QStringLiteral("UPDATE SaleDocumentPayment SET CreationDate='2024-04-10 10:00:00' WHERE ID IN (1, 2)"));
    Execute(QStringLiteral("UPDATE StoreCreditUsed SET CreationDate='2024-04-10 10:00:00' WHERE ID=1"));
    Pac->AcceptStamping();
    Pay(kPaymentUUID);
    ASSERT_EQ(Pac->Issued().size(), 1) << Log.Text().toStdString();
    EXPECT_EQ(Entries(SentForStamping()), (QStringList{"2024-04-10T10:00:00 01 300.00 2 1000.00 300.00 700.00",
                                                       "2024-04-10T10:00:00 01 200.00 3 700.00 200.00 500.00",
                                                       "2024-04-10T10:00:00 99 50.00 4 500.00 50.00 450.00"}));
}

// Refusals before anything is stamped, and the warnings that leave the payment CFDI stored.
TEST_F(PaymentTest, RefusalsAndWarningsOfThePaymentPath)
{
    const struct {
        const char* Name;
        QString Prepare;
        QString UUID;
        QStringList Expected; // the log's lines besides the XML
        bool Stamped;
    } cases[] = {
        {"no payment rows", QString(), kEmptyPaymentUUID, {"Generando XML del pago...", "[ERROR] No se encontraron pagos asociados al abono"}, false},
        {"a payment with its CFDI", QString(), kPaidPaymentUUID, {"Generando XML del pago...", "[ERROR] El registro ya cuenta con CFDi"}, false},
        {"no invoice for any row",
         "UPDATE PaymentReference SET Folio='Z - 99' WHERE ID=1",
         kPaymentUUID,
         {"Generando XML del pago...", "[WARNING] No se encontro CFDi para el folio: Z - 99", "[WARNING] No se encontro CFDi para el folio: Z - 99",
          "[WARNING] No se encontro CFDi para el folio: Z - 99", "[ERROR] No hay pagos que incluir en el timbrado"},
         false},
        {"a store without keys", "UPDATE OnAccountPayment SET StoreID=2 WHERE ID=1", kPaymentUUID,
         {"Generando XML del pago...", "[ERROR] No se han configurado juego de llaves criptograficas para la tienda 2 y documento 99"}, false},
        {"a customer without mail", "UPDATE OnAccountPayment SET CustomerID=2 WHERE ID=1", kPaymentUUID,
         {"Generando XML del pago...", "Enviando timbrado al PAC...", "[OK] timbrado CFDi !!", "Guardando en base de datos...",
          "[OK] Guardado en base de datos", "Generando pdf...", "[WARNING] No hay correo configurado para el cliente"},
         true},
        {"no template for the register", "UPDATE Report SET Workstation='OTRA' WHERE ID=2", kPaymentUUID,
         {"Generando XML del pago...", "Enviando timbrado al PAC...", "[OK] timbrado CFDi !!", "Guardando en base de datos...",
          "[OK] Guardado en base de datos", "Generando pdf...",
          "[WARNING] no hay reporte configurado para la generación del pdf: StoreID=1, Workstation=CAJA-01", "(mail owed)"},
         true},
        {"an address with a line break",
         "UPDATE Address SET Email1=CONCAT('cliente@example.com', CHAR(13), CHAR(10), 'Bcc: intruso@example.com') WHERE ID=1", kPaymentUUID,
         {"Generando XML del pago...", "Enviando timbrado al PAC...", "[OK] timbrado CFDi !!", "Guardando en base de datos...",
          "[OK] Guardado en base de datos", "Generando pdf...", "Enviando correo... [cliente@example.com\r\nBcc: intruso@example.com]",
          "[WARNING] Invalid mail address \"cliente@example.com\\x0d\\x0aBcc: intruso@example.com\": it holds a line break or a control character",
          "(mail owed)"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Execute(QStringLiteral("UPDATE OnAccountPayment SET CFDiOnAccountPaymentID=0, CFDiOnAccountPaymentUUID=NULL, StoreID=1, CustomerID=1 WHERE ID=1"));
        Execute(QStringLiteral("UPDATE PaymentReference SET Folio='A - 15' WHERE ID=1"));
        Execute(QStringLiteral("UPDATE Report SET Workstation='CAJA-01' WHERE ID=2"));
        Execute(QStringLiteral("UPDATE Address SET Email1='cliente@example.com' WHERE ID=1"));
        if (!c.Prepare.isEmpty())
            Execute(c.Prepare);
        Log.Lines.clear();
        Pac->Server.ClearRequests();
        const qsizetype issued = Pac->Issued().size();
        const int stored = Count(QStringLiteral("CFDiOnAccountPayment"));
        if (c.Stamped)
            Pac->AcceptStamping();
        Pay(c.UUID);
        EXPECT_EQ(Steps(), c.Expected) << Log.Text().toStdString();
        EXPECT_EQ(Pac->Issued().size(), issued + (c.Stamped ? 1 : 0));
        EXPECT_EQ(Count(QStringLiteral("CFDiOnAccountPayment")), stored + (c.Stamped ? 1 : 0));
        if (c.Stamped) {
            EXPECT_EQ(Rows(QStringLiteral("SELECT CFDiOnAccountPaymentUUID FROM OnAccountPayment WHERE ID=1"))
                          ->FieldByName(QStringLiteral("CFDiOnAccountPaymentUUID"))->AsString(),
                      Rows(QStringLiteral("SELECT UUID FROM CFDiOnAccountPayment ORDER BY ID DESC"))->FieldByName(QStringLiteral("UUID"))->AsString());
        }
    }
    EXPECT_TRUE(Sink->Messages().isEmpty());
}

// A mail server that refuses, stays silent or cannot be trusted: a clear warning, and the payment
// CFDI stays stored and linked.
TEST_F(PaymentTest, MailFailuresAreWarningsAndThePaymentStaysStored)
{
    const struct {
        const char* Name;
        TSmtpsSink::TMode Mode;
        QString Password; // the sink's
        QString Key, Value; // a setting of the program's "SMTP Connection"
        QString Warning;    // the warning begins so
        QString Detail;     // and holds this
    } cases[] = {
        {"the login is refused", TSmtpsSink::Accept, QStringLiteral("otra"), QString(), QString(), "[WARNING] The mail server smtps://127.0.0.1:", "refused the login"},
        {"the recipient is refused", TSmtpsSink::RefuseRecipients, kSmtpPassword, QString(), QString(), "[WARNING] The mail server smtps://127.0.0.1:",
         "550"},
        {"no answer", TSmtpsSink::Silent, kSmtpPassword, QStringLiteral("Timeout"), QStringLiteral("1500"), "[WARNING] The mail server smtps://127.0.0.1:",
         "did not answer within the time-out"},
        {"an untrusted certificate", TSmtpsSink::Accept, kSmtpPassword, QStringLiteral("CAFile"), QString(),
         "[WARNING] Secure connection to the mail server smtps://127.0.0.1:", "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartSink(c.Mode, c.Password);
        if (HasFatalFailure())
            return;
        TIniFile settings(SettingsFile());
        settings.WriteString(QStringLiteral("SMTP Connection"), QStringLiteral("CAFile"), TSmtpsSink::CertFile());
        settings.WriteString(QStringLiteral("SMTP Connection"), QStringLiteral("Timeout"), QStringLiteral("20000"));
        if (!c.Key.isEmpty())
            settings.WriteString(QStringLiteral("SMTP Connection"), c.Key, c.Value);
        Execute(QStringLiteral("UPDATE OnAccountPayment SET CFDiOnAccountPaymentID=0, CFDiOnAccountPaymentUUID=NULL WHERE ID=1"));
        Log.Lines.clear();
        Pac->AcceptStamping();
        Pay(kPaymentUUID);
        const QStringList steps = Steps();
        ASSERT_GE(steps.size(), 2);
        const QString warning = steps[steps.size() - 2];
        EXPECT_TRUE(warning.startsWith(c.Warning)) << warning.toStdString();
        EXPECT_TRUE(warning.contains(c.Detail)) << warning.toStdString();
        EXPECT_FALSE(warning.contains(kSmtpPassword));
        EXPECT_EQ(steps.last(), QStringLiteral("(mail owed)"));
        EXPECT_TRUE(steps.contains(QStringLiteral("[OK] Guardado en base de datos")));
        EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]")));
        const QString linked = Rows(QStringLiteral("SELECT CFDiOnAccountPaymentUUID FROM OnAccountPayment WHERE ID=1"))
                                   ->FieldByName(QStringLiteral("CFDiOnAccountPaymentUUID"))->AsString();
        EXPECT_EQ(Rows(QStringLiteral("SELECT StampUUID FROM CFDiOnAccountPayment WHERE UUID='%1'").arg(linked))->FieldByName(QStringLiteral("StampUUID"))->AsString(),
                  Pac->Issued().last());
        EXPECT_TRUE(Sink->Messages().isEmpty());
    }
}

// The two tables' IDs overlap (CFDiDocument 1 and CFDiOnAccountPayment 1): each report type reads
// its own table, so each mail goes to that document's customer with that document's PDF.
TEST_F(PaymentTest, EachReportTypeMailsTheDocumentOfItsOwnTable)
{
    Execute(QStringLiteral("UPDATE Address SET Email1='otro@example.com' WHERE ID=2"));
    Execute(QStringLiteral("UPDATE CFDiDocument SET CustomerID=2 WHERE ID=1"));
    TCFDiPayment payment(*ErpCnn, Log, FixedClock());
    payment.GeneratePdfAndMail(1, TCFDiPayment::PaymentReportType, QStringLiteral("<pago/>"), QStringLiteral("pago"));
    payment.GeneratePdfAndMail(1, TCFDiPayment::DocumentReportType, QStringLiteral("<factura/>"), QStringLiteral("factura"));
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[WARNING]"))) << Log.Text().toStdString();
    const QList<TSinkMessage> messages = Sink->WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2);
    const struct {
        QString To, Name, Stamp;
    } expected[] = {{kCustomerMail, QStringLiteral("pago"), ErpFixture::PaymentStampUUID},
                    {QStringLiteral("otro@example.com"), QStringLiteral("factura"), ErpFixture::InvoiceStampUUID}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].RcptTos, QStringList{expected[i].To});
        ASSERT_EQ(messages[i].Parts.size(), 2);
        const QMap<QString, QByteArray> zip = Unzip(messages[i].Parts[1].Content);
        EXPECT_EQ(zip.value(expected[i].Name + QStringLiteral(".xml")), "\xEF\xBB\xBF<" + expected[i].Name.toUtf8() + "/>");
        const QString text = PdfText(zip.value(expected[i].Name + QStringLiteral(".pdf")));
        EXPECT_TRUE(text.contains(expected[i].Stamp)) << text.toStdString();
    }
}

// The address is text in the body, never markup.
TEST_F(PaymentTest, TheAddressIsEscapedInTheBody)
{
    Execute(QStringLiteral("UPDATE Address SET Email1='ana&luis@example.com' WHERE ID=1"));
    TCFDiPayment payment(*ErpCnn, Log, FixedClock());
    payment.GeneratePdfAndMail(1, TCFDiPayment::PaymentReportType, QStringLiteral("<pago/>"), QStringLiteral("pago"));
    const QList<TSinkMessage> messages = Sink->WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1) << Log.Text().toStdString();
    EXPECT_EQ(messages[0].RcptTos, QStringList{QStringLiteral("ana&luis@example.com")});
    EXPECT_TRUE(messages[0].Parts[0].Content.contains("<b>ana&amp;luis@example.com</b>"));
}

TEST_F(PaymentTest, TenderTypesGiveTheirSatPaymentForm)
{
    TCFDiPayment payment(*ErpCnn, Log, FixedClock());
    const struct {
        int Tender;
        const char* Code;
    } cases[] = {{0, "99"}, {1, "01"}, {2, "04"}, {3, "01"}, {999, "01"}};
    for (const auto& c : cases)
        EXPECT_EQ(payment.GetCFDiTenderTypeCode(c.Tender), QString::fromLatin1(c.Code)) << c.Tender;
    EXPECT_EQ(payment.GetStoreOption(502, 1), QStringLiteral("EKU9003173C9"));
    EXPECT_EQ(payment.GetStoreOption(502, 2), QString());
    EXPECT_EQ(payment.GetGlobalOption(2230093), kSmtpUser);
}

// Two callers taking folios of one key at once, each in its own transaction, never share one.
TEST_F(PaymentTest, KeyFoliosTakenAtOnceAreNeverShared)
{
    constexpr int kEach = 25;
    QList<int> taken[2];
    const std::array<QString, 2> errors = RunTwoAtOnce([&](int AIndex) {
        std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
        for (int i = 0; i < kEach; ++i) {
            cnn->StartTransaction();
            const TCFDiKeyFolio folio = TakeKeyFolio(*cnn, ErpFixture::KeyID);
            cnn->Commit();
            EXPECT_EQ(folio.Serial, QStringLiteral("A"));
            taken[AIndex] << folio.Folio;
        }
        cnn->Close();
    });
    ASSERT_TRUE(errors[0].isEmpty() && errors[1].isEmpty()) << errors[0].toStdString() << errors[1].toStdString();
    const QList<int> all = taken[0] + taken[1];
    EXPECT_EQ(QSet<int>(all.begin(), all.end()).size(), 2 * kEach);
    EXPECT_EQ(*std::min_element(all.begin(), all.end()), 17);
    EXPECT_EQ(*std::max_element(all.begin(), all.end()), 16 + 2 * kEach);

    // A rolled back transaction gives its folio back; a missing key is named.
    Cnn->StartTransaction();
    EXPECT_EQ(TakeKeyFolio(*Cnn, ErpFixture::KeyID).Folio, 17 + 2 * kEach);
    Cnn->Rollback();
    EXPECT_EQ(Rows(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1"))->FieldByName(QStringLiteral("FolioCurrent"))->AsInteger(), 16 + 2 * kEach);
    EXPECT_THROW(TakeKeyFolio(*Cnn, 999), Exception);
}

// A folio goes only with a document sent to the PAC: a document the schema refuses gives it back;
// one the PAC refused keeps it, and the next run sends the document again with that folio.
TEST_F(PaymentTest, AFolioIsTakenOnlyByADocumentSentToThePac)
{
    const auto folioCurrent = [&] {
        return Rows(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1"))->FieldByName(QStringLiteral("FolioCurrent"))->AsInteger();
    };
    Execute(QStringLiteral("UPDATE ConfigurationStoreOption SET Val='no es CP' WHERE ConfigurationOptionDefinitionID=505 AND StoreID=1"));
    PayInRun(kPaymentUUID);
    ASSERT_EQ(Log.Lines.filter(QStringLiteral("[ERROR]")).size(), 1) << Log.Text().toStdString();
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(folioCurrent(), 16);

    Execute(QStringLiteral("UPDATE ConfigurationStoreOption SET Val='42501' WHERE ConfigurationOptionDefinitionID=505 AND StoreID=1"));
    Pac->Server.Answer(QStringLiteral("/stamp"), JsonAnswer(R"({"error": "Servicio no disponible"})", 503));
    Log.Lines.clear();
    PayInRun(kPaymentUUID);
    EXPECT_EQ(Log.Lines.filter(QStringLiteral("[ERROR]")), QStringList{QStringLiteral("[ERROR] Servicio no disponible de Diverza")});
    EXPECT_EQ(Pac->Calls(), QStringList{QStringLiteral("POST /stamp")});
    EXPECT_EQ(folioCurrent(), 17);
    EXPECT_EQ(LoadXml(SentForStamping(0))->Root().GetAttribute(QStringLiteral("Folio")), QStringLiteral("17"));

    Pac->AcceptStamping();
    Log.Lines.clear();
    PayInRun(kPaymentUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_TRUE(Log.Lines.contains(QStringLiteral("[Resumed] Folio A17 taken in an earlier run")));
    EXPECT_EQ(LoadXml(SentForStamping(1))->Root().GetAttribute(QStringLiteral("Folio")), QStringLiteral("17"));
    EXPECT_EQ(folioCurrent(), 17);
    ASSERT_EQ(Pac->Issued().size(), 1);
    auto cfdi = Rows(QStringLiteral("SELECT * FROM CFDiOnAccountPayment WHERE StampUUID='%1'").arg(Pac->Issued().first()));
    ASSERT_FALSE(cfdi->IsEmpty());
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("Folio"))->AsString(), QStringLiteral("17"));
}

// The payment CFDI cannot be stored once the PAC stamped it: it is on disk under its stamp's UUID,
// the error names the file, nothing is mailed, and the next run stores and mails it with no second
// stamp and no second folio.
TEST_F(PaymentTest, AStampedPaymentThatCouldNotBeStoredIsStoredByTheNextRun)
{
    Execute(FailingTrigger(QStringLiteral("CFDiPaymentFull"), QStringLiteral("BEFORE INSERT"), QStringLiteral("CFDiOnAccountPayment"),
                           QStringLiteral("1=1")));
    const int files = Count(QStringLiteral("CFDiFile"));
    const int stored = Count(QStringLiteral("CFDiOnAccountPayment"));
    Pac->AcceptStamping();
    PayInRun(kPaymentUUID);
    const QString stamp = ExpectTheOneStampKept();
    ASSERT_FALSE(stamp.isEmpty());
    const QByteArray kept = LogFiles().value(stamp + QStringLiteral(".cfdi.xml"));
    EXPECT_EQ(Count(QStringLiteral("CFDiFile")), files);
    EXPECT_EQ(Count(QStringLiteral("CFDiOnAccountPayment")), stored);
    EXPECT_EQ(Rows(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1"))->FieldByName(QStringLiteral("FolioCurrent"))->AsInteger(), 17);
    EXPECT_TRUE(Sink->Messages().isEmpty());

    Execute(QStringLiteral("DROP TRIGGER CFDiPaymentFull"));
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    PayInRun(kPaymentUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Pac->Issued().size(), 1);
    auto cfdi = Rows(QStringLiteral("SELECT * FROM CFDiOnAccountPayment WHERE StampUUID='%1'").arg(stamp));
    ASSERT_FALSE(cfdi->IsEmpty());
    const auto col = [&](const char* AName) { return cfdi->FieldByName(QString::fromLatin1(AName))->AsString(); };
    auto file = Rows(QStringLiteral("SELECT * FROM CFDiFile WHERE ID=%1").arg(col("CFDiFileID")));
    ASSERT_FALSE(file->IsEmpty());
    const QString xml = file->FieldByName(QStringLiteral("XML"))->AsString();
    EXPECT_EQ(xml.toUtf8(), kept);
    EXPECT_EQ(col("Folio"), QStringLiteral("17"));
    EXPECT_EQ(col("OriginalString"), XsltprocChain(xml));
    EXPECT_TRUE(col("OriginalStringSAT").startsWith(QStringLiteral("||1.1|") + stamp + QLatin1Char('|')));
    EXPECT_EQ(col("PublicKeySerial"), QStringLiteral("30001000000500003416"));
    EXPECT_FALSE(cfdi->FieldByName(QStringLiteral("PublicKeyTo"))->IsNull());
    EXPECT_FALSE(col("CustomerUUID").isEmpty());
    EXPECT_EQ(Rows(QStringLiteral("SELECT CFDiOnAccountPaymentUUID FROM OnAccountPayment WHERE ID=1"))
                  ->FieldByName(QStringLiteral("CFDiOnAccountPaymentUUID"))->AsString(),
              col("UUID"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1"))->FieldByName(QStringLiteral("FolioCurrent"))->AsInteger(), 17);
    const QList<TSinkMessage> messages = Sink->WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().Parts.value(1).FileName, stamp + QStringLiteral(".zip"));
}

// A run killed inside the insert that follows the stamp (a trigger holds the statement, then
// SIGKILL) is finished by the next run however the UUID is typed there: in small letters with a
// trailing blank (a line pasted from a spreadsheet). No second stamp, the folio kept, nothing left.
TEST_F(PaymentTest, ARunKilledInTheInsertIsResumedHoweverTheUUIDIsTyped)
{
    Execute(QStringLiteral("CREATE TRIGGER CFDiPaymentHeld BEFORE INSERT ON CFDiOnAccountPayment FOR EACH ROW DO SLEEP(300)"));
    Pac->AcceptStamping();
    const int stored = Count(QStringLiteral("CFDiOnAccountPayment"));
    {
        TChildRun child(QStringLiteral("restamp"), kPaymentUUID.toUpper(), *Pac);
        ASSERT_TRUE(WaitUntil([&] {
            return Pac->Issued().size() == 1
                   && Cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB={0:s} AND STATE='User sleep'"),
                                         {Variant(kFixtureDatabase)})
                              .ToInt()
                          == 1;
        })) << child.Output().toStdString();
        child.Kill();
    }
    EndOrphanSessions(*Cnn, kPaymentUUID);
    Execute(QStringLiteral("DROP TRIGGER CFDiPaymentHeld"));
    const QString stamp = Pac->Issued().first();
    EXPECT_EQ(Count(QStringLiteral("CFDiOnAccountPayment")), stored);
    // Kept by the row's UUID, not by the text typed.
    EXPECT_TRUE(LogFiles().contains(kPaymentUUID + QStringLiteral(".payment.progress"))) << LogFiles().keys().join(u' ').toStdString();

    Pac->Server.ClearRequests();
    PayInRun(kPaymentUUID + QStringLiteral(" "));
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_TRUE(Log.Lines.contains(QStringLiteral("[Resumed] The PAC stamped the payment CFDi %1 in an earlier run; storing it from \"%2\"")
                                       .arg(stamp, CFDiStampedFileName(stamp))))
        << Log.Text().toStdString();
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Pac->Issued().size(), 1);
    EXPECT_EQ(Pac->StampsOf(QStringLiteral("A-17")), 1);
    EXPECT_EQ(Count(QStringLiteral("CFDiOnAccountPayment")), stored + 1);
    auto cfdi = Rows(QStringLiteral("SELECT * FROM CFDiOnAccountPayment WHERE StampUUID='%1'").arg(stamp));
    ASSERT_FALSE(cfdi->IsEmpty());
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("Folio"))->AsString(), QStringLiteral("17"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1"))->FieldByName(QStringLiteral("FolioCurrent"))->AsInteger(), 17);
    EXPECT_EQ(Rows(QStringLiteral("SELECT CFDiOnAccountPaymentID FROM OnAccountPayment WHERE ID=1"))->FieldByName(QStringLiteral("CFDiOnAccountPaymentID"))->AsString(),
              cfdi->FieldByName(QStringLiteral("ID"))->AsString());
    EXPECT_EQ(Sink->WaitForMessages(1).size(), 1);
    EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());
}

// The copies of the request and the answer cannot be written (their names are taken by folders):
// warnings, and the stamped payment CFDI is kept, stored and mailed all the same.
TEST_F(PaymentTest, ACopyThatCannotBeWrittenIsAWarningAndTheStampIsKept)
{
    for (const char* suffix : {".request.txt", ".response.txt"})
        QDir().mkpath(CFDiLogFileName(kPaymentUUID, QString::fromLatin1(suffix)));
    Pac->AcceptStamping();
    PayInRun(kPaymentUUID);
    ASSERT_EQ(Pac->Issued().size(), 1);
    const QString stamp = Pac->Issued().first();
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    const QStringList warnings = Log.Lines.filter(QStringLiteral("[WARNING] Cannot write"));
    EXPECT_GE(warnings.size(), 2) << Log.Text().toStdString();
    EXPECT_TRUE(warnings.filter(CFDiLogFileName(kPaymentUUID, QStringLiteral(".response.txt"))).size() >= 1);
    EXPECT_EQ(LogFiles().value(stamp + QStringLiteral(".cfdi.xml")), Pac->Stamped(stamp));
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) AS N FROM CFDiOnAccountPayment WHERE StampUUID='%1'").arg(stamp))->FieldByName(QStringLiteral("N"))->AsInteger(), 1);
    EXPECT_EQ(Sink->WaitForMessages(1).size(), 1);
    EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());
}

// A payment stored from its kept file records what it was stamped with: the PAC that stamped it
// (even when no PAC is enabled any more), the certificate the document carries (the key's was
// replaced meanwhile) and the total sent (a payment row was added meanwhile).
TEST_F(PaymentTest, AResumedPaymentRecordsWhatItWasStampedWith)
{
    Execute(FailingTrigger(QStringLiteral("CFDiPaymentFull"), QStringLiteral("BEFORE INSERT"), QStringLiteral("CFDiOnAccountPayment"), QStringLiteral("1=1")));
    Pac->AcceptStamping();
    PayInRun(kPaymentUUID);
    const QString stamp = ExpectTheOneStampKept();
    ASSERT_FALSE(stamp.isEmpty());

    Execute(QStringLiteral("DROP TRIGGER CFDiPaymentFull"));
    Execute(QStringLiteral("UPDATE CFDiPAC SET Enabled=0"));
    Execute(QStringLiteral("UPDATE CFDiKey SET PublicKey=0x6e6f20657320756e20636572746966696361646f"));
    Execute(QStringLiteral("INSERT INTO StoreCreditUsed (ID, UUID, CreationDate, CreationUserID, LastUpdate, LastUpdateUserID, TenderTypeID, Amount, "
                           "RegisterID, RegisterUUID, PaymentReferenceID, OnAccountPaymentID, RecordStatusID) SELECT 9, 'a3c1e4b2-0000-4000-8000-000000000009', "
                           "'2024-04-20 10:00:00', 0, LastUpdate, 0, 0, 25, RegisterID, RegisterUUID, PaymentReferenceID, OnAccountPaymentID, 1 "
                           "FROM StoreCreditUsed WHERE ID=1"));
    Log.Lines.clear();
    PayInRun(kPaymentUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_EQ(Pac->Issued().size(), 1);
    auto cfdi = Rows(QStringLiteral("SELECT * FROM CFDiOnAccountPayment WHERE StampUUID='%1'").arg(stamp));
    ASSERT_FALSE(cfdi->IsEmpty());
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("CFDiPACID"))->AsInteger(), 1);
    // 300 + 200 + 50, as sent; not the 575 of now.
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("Total"))->AsBCD().ToString(), QStringLiteral("550"));
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("DocumentDate"))->AsDateTime(), EncodeDateTime(2024, 4, 12, 10, 0, 0, 0));
    EXPECT_EQ(cfdi->FieldByName(QStringLiteral("PublicKeySerial"))->AsString(), QStringLiteral("30001000000500003416"));
    // The test certificate's validity as openssl reads it.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                                              QDir(ErpFixtureCertsDir()).filePath(QStringLiteral("EKU9003173C9.cer")), QStringLiteral("-noout"),
                                              QStringLiteral("-startdate"), QStringLiteral("-enddate"), QStringLiteral("-dateopt"), QStringLiteral("iso_8601")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    const QString dates = QString::fromLatin1(openssl.readAllStandardOutput());
    const auto utc = [](const TDateTime& ADate) {
        return QDateTime(QDate(1899, 12, 30).addDays(qint64(ADate.Val)), QTime(0, 0).addMSecs(int(std::llround((ADate.Val - std::floor(ADate.Val)) * 86400000.0))));
    };
    const QString from = utc(cfdi->FieldByName(QStringLiteral("PublicKeyFrom"))->AsDateTime()).toString(QStringLiteral("yyyy-MM-dd"));
    const QString to = utc(cfdi->FieldByName(QStringLiteral("PublicKeyTo"))->AsDateTime()).toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(dates.contains(QStringLiteral("notBefore=") + from)) << dates.toStdString() << " " << from.toStdString();
    EXPECT_TRUE(dates.contains(QStringLiteral("notAfter=") + to)) << dates.toStdString() << " " << to.toStdString();
}

// A mail that failed is owed: the next run on the payment sends that mail and nothing else, the
// one after that finds the CFDI and refuses.
TEST_F(PaymentTest, AMailThatFailedIsSentByTheNextRunAlone)
{
    StartSink(TSmtpsSink::Accept, QStringLiteral("otra"));
    if (HasFatalFailure())
        return;
    Pac->AcceptStamping();
    PayInRun(kPaymentUUID);
    ASSERT_EQ(Pac->Issued().size(), 1);
    const QString stamp = Pac->Issued().first();
    EXPECT_EQ(Steps().last(), QStringLiteral("(mail owed)")) << Log.Text().toStdString();
    EXPECT_TRUE(Sink->Messages().isEmpty());
    const int files = Count(QStringLiteral("CFDiFile"));

    StartSink(TSmtpsSink::Accept);
    if (HasFatalFailure())
        return;
    Log.Lines.clear();
    Pac->Server.ClearRequests();
    PayInRun(kPaymentUUID);
    EXPECT_EQ(Steps(), (QStringList{"Generando XML del pago...",
                                    "[Resumed] The payment CFDi " + stamp + " was stored in an earlier run and its mail was not sent: sending the mail only",
                                    "Generando pdf...", "Enviando correo... [" + kCustomerMail + "]", "[OK] Correo enviado"}));
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Count(QStringLiteral("CFDiFile")), files);
    const QList<TSinkMessage> messages = Sink->WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().Parts.value(1).FileName, stamp + QStringLiteral(".zip"));
    EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());

    Log.Lines.clear();
    PayInRun(kPaymentUUID);
    EXPECT_EQ(Log.Lines, (QStringList{"Generando XML del pago...", "[ERROR] El registro ya cuenta con CFDi"}));
    EXPECT_EQ(Sink->Messages().size(), 1);
}

// The server stores the payment CFDI (its rows and the payment's link) and the answer to that COMMIT
// never reaches the run (a proxy cuts the connection): the run cannot tell whether it was stored
// and says so. The next run finds it stored by the run that stamped it and sends the mail that run
// never got to: no second stamp, no second row, one mail.
TEST_F(PaymentTest, APaymentStoredThoughItsCommitAnswerWasLostIsMailedByTheNextRun)
{
    TTcpProxy proxy(Definition->Port());
    ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
    auto through = std::make_shared<TConnection>(*Definition);
    through->SetServer(QStringLiteral("127.0.0.1"));
    through->SetPort(proxy.Port());
    const int stored = Count(QStringLiteral("CFDiOnAccountPayment"));
    // The folio's transaction is committed before the document goes out; the next COMMIT is the
    // one that stores the stamped document.
    Pac->AcceptStamping(1, 0, [&proxy] { proxy.CutAfterAnswerTo(QByteArray("\x03" "COMMIT", 7)); });
    {
        const std::shared_ptr<TDataBaseConnection> cnn = through->CreateDBConnection();
        cnn->SetParseQueryBeforeRun(true);
        cnn->SetNoUseParamsForExecute(true);
        TRecordingLog run;
        TCFDiReStamp operation(*cnn, run, FixedClock());
        RunCFDiUUIDs({kPaymentUUID}, run, {}, [&](const QString& ALine) { operation.ProcessUUID(ALine); });
        cnn->Close();
        Log.Lines += run.Lines.mid(1, run.Lines.size() - 2);
    }
    ASSERT_TRUE(proxy.Cut()) << Log.Text().toStdString();
    ASSERT_EQ(Pac->Issued().size(), 1);
    const QString stamp = Pac->Issued().first();
    const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
    EXPECT_TRUE(errors.first().contains(QStringLiteral("outcome is unknown"))) << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains(CFDiStampedFileName(stamp))) << errors.first().toStdString();
    // Stored after all, and not mailed.
    EXPECT_EQ(Count(QStringLiteral("CFDiOnAccountPayment")), stored + 1);
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) AS N FROM CFDiOnAccountPayment WHERE StampUUID='%1'").arg(stamp))->FieldByName(QStringLiteral("N"))->AsInteger(), 1);
    EXPECT_TRUE(Sink->Messages().isEmpty());
    // The cut session gives its claim back once the server has noticed it is gone.
    EndOrphanSessions(*Cnn, kPaymentUUID);

    Log.Lines.clear();
    Pac->Server.ClearRequests();
    PayInRun(kPaymentUUID);
    EXPECT_FALSE(Log.Text().contains(QStringLiteral("[ERROR]"))) << Log.Text().toStdString();
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Pac->Issued().size(), 1);
    EXPECT_EQ(Count(QStringLiteral("CFDiOnAccountPayment")), stored + 1);
    const QList<TSinkMessage> messages = Sink->WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().Parts.value(1).FileName, stamp + QStringLiteral(".zip"));
    EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());

    // Done: the next run refuses, and mails nothing.
    Log.Lines.clear();
    PayInRun(kPaymentUUID);
    EXPECT_EQ(Log.Lines, (QStringList{"Generando XML del pago...", "[ERROR] El registro ya cuenta con CFDi"}));
    EXPECT_EQ(Sink->Messages().size(), 1);
}

// What a payment leaves in "Log" and in the sealed copies' folder is its owner's alone, with the
// umask most systems have; a copy that existed keeps its mode.
TEST_F(PaymentTest, WhatAPaymentLeavesIsItsOwnersAlone)
{
    StartSink(TSmtpsSink::Accept, QStringLiteral("otra"));
    if (HasFatalFailure())
        return;
    const QString response = CFDiLogFileName(kPaymentUUID, QStringLiteral(".response.txt"));
    WriteBytes(response, "old");
    QFile::setPermissions(response, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QStringList there = QDir(CFDiLogFolder()).entryList(QDir::Files);
    const mode_t before = ::umask(022);
    Pac->AcceptStamping();
    PayInRun(kPaymentUUID);
    ::umask(before);
    ASSERT_EQ(Pac->Issued().size(), 1);
    const auto mode = [](const QString& AFile) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(AFile).constData(), &st), 0) << AFile.toStdString();
        return st.st_mode & 07777;
    };
    // The stamped document, the copies, and the progress that keeps the mail owed.
    const QStringList made{Pac->Issued().first() + QStringLiteral(".cfdi.xml"), kPaymentUUID + QStringLiteral(".cfdi.xml"),
                           kPaymentUUID + QStringLiteral(".request.txt"), kPaymentUUID + QStringLiteral(".payment.progress")};
    for (const QString& name : made)
        EXPECT_EQ(mode(CFDiLogFolder() + name), 0600u) << name.toStdString();
    EXPECT_EQ(mode(response), 0640u);
    EXPECT_NE(ReadBytes(response), QByteArray("old"));
    EXPECT_EQ(mode(ProgramDir() + QStringLiteral("SealedXML")), 0700u);
    EXPECT_EQ(mode(ProgramDir() + QStringLiteral("SealedXML/") + kPaymentUUID + QStringLiteral(".xml")), 0600u);
    // Whatever else the run made in "Log", and the day's logs the program writes there, and the folder.
    EXPECT_EQ(mode(CFDiLogFolder()), 0700u);
    for (const QString& name : QDir(CFDiLogFolder()).entryList(QDir::Files)) {
        if (!there.contains(name) || name.startsWith(QStringLiteral("Vorn."))) {
            EXPECT_EQ(mode(CFDiLogFolder() + name), 0600u) << name.toStdString();
        }
    }
}

TEST(PaymentMailBodyTest, TheFileBesideTheProgramElseTheResourceAsCrLfLines)
{
    const QString file = ProgramDir() + QStringLiteral("bodyEmailCFDi.html");
    QFile::remove(file);
    const QString resource = TCFDiPayment::GetMailBody();
    EXPECT_TRUE(resource.contains(QStringLiteral("<#mailDestino>")));
    EXPECT_TRUE(resource.endsWith(QStringLiteral("</html>\r\n")));
    EXPECT_FALSE(resource.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));

    const struct {
        QByteArray Bytes;
        QString Body;
    } cases[] = {
        {"\xEF\xBB\xBF<p>Se\xC3\xB1or <#mailDestino></p>\n<p>fin</p>", QStringLiteral("<p>Señor <#mailDestino></p>\r\n<p>fin</p>\r\n")},
        {"<p>Se\xF1or</p>\r\n", QStringLiteral("<p>Señor</p>\r\n")},
        {QByteArray("\xFF\xFE<\0p\0>\0\xA9\0\r\0\n\0", 14), QStringLiteral("<p>©\r\n")},
    };
    for (const auto& c : cases) {
        WriteBytes(file, c.Bytes);
        EXPECT_EQ(TCFDiPayment::GetMailBody(), c.Body);
    }
    QFile::remove(file);
}

} // namespace
