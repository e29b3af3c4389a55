/*
 * Builds, stamps, stores and mails the 3.3 payment CFDI (type "P") of one on-account payment,
 * resuming what an earlier run left unfinished. DoTryProcessOnAccountPayment finds and claims the
 * payment row, then either mails a CFDI that is already stored or refuses, or builds the document
 * with BuildPaymentDocument. Next it takes or reuses a folio, seals the document, sends it to the
 * PAC, stores the CFDiFile and CFDiOnAccountPayment rows and links them to the payment in one
 * transaction, and ends in MailAndNote. A TCFDiProgress file per payment carries Stamp, StampFile,
 * Serial, Folio, the payment facts and Mail between runs, and each branch reads it to decide which
 * steps are still owed.
 */
#include "workbench/cfdi/CFDiPayment.h"

#include "common/threads/ThreadBase.h"

#include "cfdi/model/Version33.h"
#include "common/crypto/CryptoServices.h"
#include "common/ssl/Certificate.h"
#include "common/datasets/DataSets.h"
#include "common/log/OwnerOnlyFiles.h"
#include "common/mail/QtvMail.h"
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/folios/Folios.h"
#include "connections/records/Records.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/ProgramDir.h"
#include "platform/core/Resources.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/ini/IniFile.h"
#include "workbench/cfdi/CFDiReStamp.h"
#include "workbench/cfdi/CFDiTools.h"
#include "workbench/general/General.h"
#include "workbench/report/FormReport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>

namespace V33 = SAT::CFDi::Version33;
namespace B = SAT::CFDi::Classes;

namespace {

// GetMailBody uses the file beside the program when it exists and the embedded resource otherwise;
// GeneratePdfAndMail replaces the placeholder in that body with the recipient's address.
const QString MailBodyFile = QStringLiteral("bodyEmailCFDi.html");
const QString MailBodyResource = QStringLiteral("bodyEmailCFDihtml");
const QString MailPlaceholder = QStringLiteral("<#mailDestino>");

// The value of the first node, or nothing when the document has none.
QString NodeValue(TXmlObject& AXml, const QString& AXPath)
{
    // An absent node gives an empty string, which Number turns into 0 and which leaves the
    // DoctoRelacionado fields empty.
    return AXml.ExistsNode(AXPath) ? AXml.GetNodeValue(AXPath) : QString();
}

// A number written in a CFDI attribute; 0 when it is none.
long double Number(const QString& AText)
{
    // Blanks are trimmed and the text is parsed as a plain decimal number: " 116.00 " gives 116,
    // while "" or "1,160.00" gives 0. The value passes through a double, so it has only a double's
    // precision.
    bool ok = false;
    const double value = AText.trimmed().toDouble(&ok);
    return ok ? value : 0;
}

// The rows of a payment, both kinds, in the order they were made: by date, and rows of one date
// by table and ID, so that each has a place of its own in the numbering of partial payments.
QStringList PaymentRowsStatement(const QString& AFolioAlias)
{
    // Rows of SaleDocumentPayment get PaymentKind 0 and rows of StoreCreditUsed get 1. The ORDER
    // BY uses the same (date, kind, ID) key that EarlierPaymentsStatement compares, so the
    // partial-payment count matches this order. The LEFT JOIN keeps a row that has no reference,
    // and that row's folio is empty. {0} is the payment's ID.
    return {QStringLiteral("SELECT Payment.*, PR.Folio AS %1").arg(AFolioAlias),
            QStringLiteral("FROM ("),
            QStringLiteral("  SELECT 0 AS PaymentKind, P.ID, P.CreationDate, P.TenderTypeID, P.Amount, P.RegisterID, P.RegisterUUID, "
                           "P.PaymentReferenceID"),
            QStringLiteral("  FROM SaleDocumentPayment P WHERE P.OnAccountPaymentID={0}"),
            QString(),
            QStringLiteral("  UNION ALL"),
            QString(),
            QStringLiteral("  SELECT 1 AS PaymentKind, P.ID, P.CreationDate, P.TenderTypeID, P.Amount, P.RegisterID, P.RegisterUUID, "
                           "P.PaymentReferenceID"),
            QStringLiteral("  FROM StoreCreditUsed P WHERE P.OnAccountPaymentID={0}"),
            QStringLiteral(") AS Payment"),
            QStringLiteral("LEFT JOIN PaymentReference PR ON PR.ID=Payment.PaymentReferenceID"),
            QStringLiteral("ORDER BY Payment.CreationDate, Payment.PaymentKind, Payment.ID")};
}

// What the invoice of the reference had been paid before a payment row: the rows made before it
// in the same (date, table, ID) order, of every payment.
const QStringList EarlierPaymentsStatement{
    QStringLiteral("SELECT SUM(Payment.Amount) AS Paid, COUNT(*) AS Cont"),
    QStringLiteral("FROM PaymentReference PR"),
    QStringLiteral("INNER JOIN ("),
    QStringLiteral("  SELECT 0 AS PaymentKind, SDP.ID, SDP.PaymentReferenceID, SDP.CreationDate, SDP.Amount FROM SaleDocumentPayment SDP"),
    QStringLiteral("  UNION ALL"),
    QStringLiteral("  SELECT 1 AS PaymentKind, SCU.ID, SCU.PaymentReferenceID, SCU.CreationDate, SCU.Amount FROM StoreCreditUsed SCU"),
    QStringLiteral(") AS Payment ON Payment.PaymentReferenceID=PR.ID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  PR.Folio={0:s} AND"),
    QStringLiteral("  (Payment.CreationDate < {1:dtz} OR"),
    QStringLiteral("   Payment.CreationDate = {1:dtz} AND (Payment.PaymentKind < {2} OR Payment.PaymentKind = {2} AND Payment.ID < {3}))"),
    QStringLiteral("GROUP BY PR.Folio"),
};

// A text file as the program reads its own: the encoding its byte-order mark names, else ANSI.
QString DecodeText(const QByteArray& ABytes)
{
    // Each byte-order mark is cut off before decoding, so it does not reach the text. Bytes that
    // carry none of the three marks are decoded as ANSI.
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(ABytes.mid(3));
    if (ABytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(ABytes.mid(2));
    if (ABytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(ABytes.mid(2));
    return AnsiDecode(ABytes);
}

// A file name from a row's UUID: characters a file name cannot carry become "_".
QString SafeFileName(const QString& AName)
{
    // Each separator, wildcard, quote, pipe or control character becomes "_": "ab:c/d" gives
    // "ab_c_d".
    QString name = AName;
    for (QChar& c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = u'_';
    // An empty name, ".", or ".." would name a folder rather than a file. Their dots become "_"
    // and one "_" is appended, so "" gives "_", "." gives "__", and ".." gives "___".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.replace(QLatin1Char('.'), QLatin1Char('_')).append(QLatin1Char('_'));
    return name;
}

} // namespace

// The re-stamp's second path.
bool TCFDiReStamp::DoTryProcessOnAccountPayment(const QString& AUUID)
{
    // The payment runs on the re-stamp's connection and log, and its clock calls the re-stamp's
    // Now each time. The result is false only when no payment row has the UUID.
    TCFDiPayment payment(Connection(), Log(), [this] { return Now(); });
    return payment.DoTryProcessOnAccountPayment(AUUID);
}

void TCFDiPayment::ProcessUUID(const QString& AUUID)
{
    // A false result means there was no OnAccountPayment row for the UUID, or the row vanished
    // after the claim. Refusals and completed payments both return true and log their own lines.
    if (!DoTryProcessOnAccountPayment(AUUID))
        AddLog(QStringLiteral("[ERROR] Not record found"));
}

QString TCFDiPayment::GetCFDiTenderTypeCode(int ATenderTypeID) const
{
    // Tender type 0 gets "99" without a query. A tender type with no mapped CFDI code, or an empty
    // one, gets "01".
    if (ATenderTypeID == 0)
        return QStringLiteral("99");
    const QString code = Connection()
                             .ExecuteScalar(QStringList{QStringLiteral("SELECT"), QStringLiteral("  CFDiTenderType.Code"), QStringLiteral("FROM CFDiTenderType"),
                                                        QStringLiteral("INNER JOIN TenderTypeCFDiTenderType ON TenderTypeCFDiTenderType.CFDiTenderTypeID=CFDiTenderType.ID"),
                                                        QStringLiteral("WHERE"), QStringLiteral("  TenderTypeCFDiTenderType.TenderTypeID={0}")},
                                            {Variant(ATenderTypeID)})
                             .ToString();
    return code.isEmpty() ? QStringLiteral("01") : code;
}

QString TCFDiPayment::GetStoreOption(int AOptionID, int AStoreID) const
{
    // Gives the option's Val as text. Callers use the text as it is, or parse it, as the mail port
    // is parsed.
    return Connection()
        .ExecuteScalar(QStringLiteral("SELECT Val FROM ConfigurationStoreOption WHERE ConfigurationOptionDefinitionID={0} AND StoreID={1}"),
                       {Variant(AOptionID), Variant(AStoreID)})
        .ToString();
}

QString TCFDiPayment::GetGlobalOption(int AOptionID) const
{
    return Connection()
        .ExecuteScalar(QStringLiteral("SELECT Val FROM ConfigurationGlobalOption WHERE ConfigurationOptionDefinitionID={0}"), {Variant(AOptionID)})
        .ToString();
}

QString TCFDiPayment::SealedXMLFolder()
{
    // The folder comes from the [CFDi] SealedXMLFolder setting, or "SealedXML" when that setting
    // is empty. A relative path is placed under the program's folder, so an empty setting gives
    // "<program folder>SealedXML/".
    QString folder = TIniFile(ProgramDir() + QString::fromLatin1(kSettingsFileName)).ReadString(QStringLiteral("CFDi"), QStringLiteral("SealedXMLFolder"));
    if (folder.isEmpty())
        folder = QStringLiteral("SealedXML");
    if (!QFileInfo(folder).isAbsolute())
        folder = ProgramDir() + folder;
    // Sealed documents carry the customers' data: a folder made here is the program user's own.
    if (!QFileInfo(folder).isDir() && !MakeOwnerOnlyFolder(folder))
        throw EInOutError(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
    // The trailing "/" lets callers append a file name directly.
    return QDir(folder).absolutePath() + QLatin1Char('/');
}

QString TCFDiPayment::GetMailBody()
{
    const QString file = ProgramDir() + MailBodyFile;
    QByteArray bytes;
    if (QFileInfo::exists(file)) {
        bytes = TUtil::GetBytesFromFile(file);
    } else {
        const std::optional<QByteArray> resource = TResources::Find(MailBodyResource);
        if (!resource)
            throw EResNotFound(QStringLiteral("Resource \"%1\" not found").arg(MailBodyResource));
        bytes = *resource;
    }
    // After decoding, line endings are normalised to "\n", one final newline is dropped, and every
    // line then ends in CRLF. For example, "a\nb\n" becomes "a\r\nb\r\n" and "a\r\nb" becomes
    // "a\r\nb\r\n". A body that is empty, or is a single newline, gives an empty string.
    QString text = DecodeText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.isEmpty())
        return QString();
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QByteArray TCFDiPayment::ZipXmlAndPdf(const QString& AFileName, const QString& AXML, const QByteArray& APdf)
{
    // The zip holds "<AFileName>.xml" and "<AFileName>.pdf". The XML is UTF-8 with a byte-order
    // mark in front.
    return TUtil::ZipEntries({{AFileName + QStringLiteral(".xml"), QByteArray("\xEF\xBB\xBF") + AXML.toUtf8()},
                              {AFileName + QStringLiteral(".pdf"), APdf}});
}

// Gives NoAddress when there is no row or no Email1, NoTemplate when no Report row fits, and Sent
// after the mail goes out. Failures while rendering or sending throw to the caller.
TCFDiPayment::TMailResult TCFDiPayment::GeneratePdfAndMail(int ARecordID, int AReportType, const QString& AXML, const QString& AFileName)
{
    TDataBaseConnection& cnn = Connection();
    AddLog(QStringLiteral("Generando pdf..."));
    // Only the table of the report's kind: the IDs of the two tables overlap, and another
    // customer's document must never be mailed.
    const bool payment = AReportType == PaymentReportType;
    TClientDataSet target;
    // The INNER JOIN on Register drops a CFDI row without a register, and a customer without an
    // address gives an empty Email1. Both of these end as NoAddress.
    target.SetData(cnn.Select(QStringList{QStringLiteral("SELECT"), QStringLiteral(" T.UUID,"), QStringLiteral(" A.Email1,"), QStringLiteral(" R.StoreID,"),
                                          QStringLiteral(" R.Workstation"), QStringLiteral("FROM ("),
                                          QStringLiteral("  SELECT UUID, CustomerID, RegisterID, StoreID FROM %1 WHERE ID={0}")
                                              .arg(payment ? QStringLiteral("CFDiOnAccountPayment") : QStringLiteral("CFDiDocument")),
                                          QStringLiteral(") AS T"), QStringLiteral("INNER JOIN Register R ON R.ID=T.RegisterID"),
                                          QStringLiteral("LEFT JOIN Customer C ON C.ID=T.CustomerID"),
                                          QStringLiteral("LEFT JOIN %1 A ON A.ID=C.AddressID").arg(cnn.QuoteName(QStringLiteral("Address")))},
                              {Variant(ARecordID)}));
    if (!target.IsEmpty())
        target.First();
    const QString email = target.IsEmpty() ? QString() : target.FieldByName(QStringLiteral("Email1"))->AsString();
    if (email.isEmpty()) {
        AddLog(QStringLiteral("[WARNING] No hay correo configurado para el cliente"));
        return TMailResult::NoAddress;
    }
    const QString uuid = target.FieldByName(QStringLiteral("UUID"))->AsString();
    const int storeID = target.FieldByName(QStringLiteral("StoreID"))->AsInteger();
    const QString workstation = target.FieldByName(QStringLiteral("Workstation"))->AsString();

    TClientDataSet report;
    // The template is chosen by the store, the workstation of the CFDI's register, and the report
    // type. When several rows match, the first one is used.
    report.SetData(cnn.Select(QStringLiteral("SELECT * FROM Report WHERE StoreID={0} AND Workstation={1:s} AND ReportTypeID={2}"),
                              {Variant(storeID), Variant(workstation), Variant(AReportType)}));
    if (report.IsEmpty()) {
        AddLog(FormatParams(QStringLiteral("[WARNING] no hay reporte configurado para la generación del pdf: StoreID={0}, Workstation={1}"),
                            {Variant(storeID), Variant(workstation)}));
        return TMailResult::NoTemplate;
    }
    report.First();
    const QByteArray templateBytes = report.FieldByName(QStringLiteral("Template"))->AsBytes();

    QByteArray pdf;
    const QString connectionName = cnn.Name();
    // The connection is passed by name and the buffers live inside the lambda. pdf is read right
    // after this call, so the rendering has to be finished when it returns. A payment's UUID goes
    // in RenderPDF's second UUID argument and a document's UUID in the first.
    RunOnUserInterfaceThread([&] {
        QBuffer templateStream;
        templateStream.setData(templateBytes);
        templateStream.open(QIODevice::ReadOnly);
        QBuffer pdfStream;
        pdfStream.open(QIODevice::WriteOnly);
        TFormReport::RenderPDF(connectionName, &templateStream, payment ? QString() : uuid, payment ? uuid : QString(), &pdfStream);
        pdf = pdfStream.data();
    });

    const QByteArray zip = ZipXmlAndPdf(AFileName, AXML, pdf);
    AddLog(QStringLiteral("Enviando correo... [") + email + QLatin1Char(']'));
    TQtvMail mail;
    // The transport settings come from the settings file first. Host, port, user, password and
    // sender are then overwritten by the global options, and a port that is not a number becomes
    // 0.
    mail.ReadTransportSettings(ProgramDir() + QString::fromLatin1(kSettingsFileName));
    mail.Host = GetGlobalOption(2230091);
    bool ok = false;
    mail.Port = GetGlobalOption(2230092).trimmed().toInt(&ok);
    if (!ok)
        mail.Port = 0;
    mail.Username = GetGlobalOption(2230093);
    // The password is stored encrypted and is decrypted only here, for the send.
    mail.Password = TCryptoServices::Decrypt(GetGlobalOption(2230094));
    mail.FromAddress = GetGlobalOption(2230096);
    mail.ToAddressList = {email};
    // The address goes into the HTML as text, never as markup.
    mail.Body = GetMailBody().replace(MailPlaceholder, email.toHtmlEscaped());
    mail.Attachments.insert(AFileName + QStringLiteral(".zip"), zip);
    mail.Send();
    AddLog(QStringLiteral("[OK] Correo enviado"));
    return TMailResult::Sent;
}

namespace {

// What the payment's CFDI row records besides the stamped document: the register and date of its
// last payment row, the total of all its rows, and the PAC that stamped it.
struct TPaymentFacts {
    // BuildPaymentDocument and KeptFacts fill these fields. RegisterID and DocumentDate end as
    // those of the last row in creation order. Total sums every row, including rows whose invoice
    // was not found.
    int RegisterID = 0;
    TDateTime DocumentDate;
    long double Total = 0;
    int PACID = 0;
};

// These values go into the progress so a resumed run stores what was sent to the PAC. DocumentDate
// is written as its raw number with 17 significant digits so it reads back exactly. Total is
// written invariantly with up to six decimals, so 150.5 gives "150.5". KeptFacts reads all four
// back.
QMap<QString, QString> FactsValues(const TPaymentFacts& AFacts)
{
    return {{QStringLiteral("RegisterID"), QString::number(AFacts.RegisterID)},
            {QStringLiteral("DocumentDate"), QString::number(AFacts.DocumentDate.Val, 'g', 17)},
            {QStringLiteral("Total"), FormatFloat(QStringLiteral("0.######"), AFacts.Total, TFormatSettings::Invariant())},
            {QStringLiteral("PACID"), QString::number(AFacts.PACID)}};
}

// The payment's rows in the order they were made, as the document lists them.
std::unique_ptr<TClientDataSet> PaymentRows(TDataBaseConnection& ACnn, int APaymentID)
{
    auto rows = std::make_unique<TClientDataSet>();
    // The folio column's alias is the quoted text "PaymentReference.Folio", and
    // BuildPaymentDocument reads the field under exactly that name.
    rows->SetData(ACnn.Select(PaymentRowsStatement(ACnn.QuoteName(QStringLiteral("PaymentReference.Folio"))), {Variant(APaymentID)}));
    return rows;
}

// The 3.3 payment CFDI of the payment's rows (AFacts filled from them); null after a logged refusal.
std::unique_ptr<V33::TComprobante> BuildPaymentDocument(TCFDiPayment& AOperation, int APaymentID, int AStoreID, const TClientDataSet& customer,
                                                        TPaymentFacts& AFacts)
{
    TDataBaseConnection& cnn = AOperation.Connection();
    const QString folioField = QStringLiteral("PaymentReference.Folio");
    const std::unique_ptr<TClientDataSet> found = PaymentRows(cnn, APaymentID);
    TClientDataSet& rows = *found;
    // The caller treats a null result as a logged refusal. No folio has been taken at this point
    // and nothing has been sent.
    if (rows.IsEmpty()) {
        AOperation.AddLog(QStringLiteral("[ERROR] No se encontraron pagos asociados al abono"));
        return nullptr;
    }
    const int storeID = AStoreID;
    // The document: a payment receipt of no value whose complement carries the payments.
    auto comprobante = std::make_unique<V33::TComprobante>();
    comprobante->fecha = AOperation.Now();
    comprobante->Moneda = QStringLiteral("XXX");
    comprobante->tipoDeComprobante = QStringLiteral("P");
    comprobante->LugarExpedicion = AOperation.GetStoreOption(505, storeID);
    auto emisor = std::make_unique<V33::TEmisor>();
    emisor->nombre = AOperation.GetStoreOption(501, storeID);
    emisor->rfc = AOperation.GetStoreOption(502, storeID);
    emisor->RegimenFiscal = AOperation.GetStoreOption(503, storeID);
    comprobante->Emisor = std::move(emisor);
    comprobante->Receptor = std::make_unique<V33::TReceptor>();
    // Without a customer row, the receiver's RFC and name stay empty.
    comprobante->Receptor->rfc = customer.IsEmpty() ? QString() : customer.FieldByName(QStringLiteral("TaxCode"))->AsString();
    comprobante->Receptor->nombre = customer.IsEmpty() ? QString() : customer.FieldByName(QStringLiteral("Name"))->AsString();
    comprobante->Receptor->UsoCFDI = QStringLiteral("P01");
    comprobante->Conceptos = std::make_unique<V33::TConceptos>();
    comprobante->Conceptos->Concepto = std::make_unique<TObjectList<B::TConcepto>>();
    // The document has a single fixed concept of quantity 1. The payments themselves travel only
    // in the Pagos complement.
    auto* concepto = comprobante->Conceptos->Concepto->Add<V33::TConcepto>();
    concepto->ClaveProdServ = QStringLiteral("84111506");
    concepto->ClaveUnidad = QStringLiteral("ACT");
    concepto->cantidad = 1;
    concepto->descripcion = QStringLiteral("Pago");
    comprobante->Complemento = std::make_unique<V33::TComplemento>();
    comprobante->Complemento->Pagos = std::make_unique<V33::TPagos>();
    B::TPagos& pagos = *comprobante->Complemento->Pagos;
    pagos.Version = QStringLiteral("1.0");
    pagos.Pago = std::make_unique<TObjectList<B::TPago>>();

    // Each payment row whose invoice is found adds one Pago, and that Pago has exactly one related
    // document.
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const long double amount = rows.FieldByName(QStringLiteral("Amount"))->AsExtended();
        const TDateTime created = rows.FieldByName(QStringLiteral("CreationDate"))->AsDateTime();
        // The facts are updated before the invoice lookup, so a skipped row still counts in Total
        // and can still be the last row whose register and date are kept.
        AFacts.Total += amount;
        AFacts.RegisterID = rows.FieldByName(QStringLiteral("RegisterID"))->AsInteger();
        AFacts.DocumentDate = created;

        const QString reference = rows.FieldByName(folioField)->AsString();
        // The reference is split at the first "- ". "A- 123" gives serie "A" and folio "123".
        // "123" gives an empty serie and folio "123". "A-123", which has no blank after the dash,
        // gives an empty serie and folio "A-123".
        const qsizetype dash = reference.indexOf(QStringLiteral("- "));
        const QString serie = dash < 0 ? QString() : reference.left(dash).trimmed();
        const QString folio = (dash < 0 ? reference : reference.mid(dash + 2)).trimmed();
        const Variant invoiceXml =
            cnn.ExecuteScalar(QStringLiteral("SELECT C.XML FROM CFDiDocument C WHERE C.Serial={0:s} AND C.Folio={1:s}"), {Variant(serie), Variant(folio)});
        // A reference whose serie and folio match no CFDiDocument row, or a row with an empty XML,
        // is warned about and left out of the document.
        if (invoiceXml.IsNullOrEmpty()) {
            AOperation.AddLog(QStringLiteral("[WARNING] No se encontro CFDi para el folio: ") + reference);
            continue;
        }

        TClientDataSet earlier;
        // The whole reference text is matched against PR.Folio. Rows of any payment, this one
        // included, made before this row in (date, kind, ID) order are summed and counted. For
        // example, with an invoice Total of 1000, earlier rows of 300 and 200, and this row of
        // 250: Paid is 500 and Cont is 2, giving NumParcialidad 3, ImpSaldoAnt 500 and
        // ImpSaldoInsoluto 250. With no earlier rows the result is empty, which gives partiality 1
        // with the full total.
        earlier.SetData(cnn.Select(EarlierPaymentsStatement, {Variant(reference), Variant(created),
                                                              Variant(rows.FieldByName(QStringLiteral("PaymentKind"))->AsInteger()),
                                                              Variant(rows.FieldByName(QStringLiteral("ID"))->AsInteger())}));
        long double paid = 0;
        int count = 0;
        if (!earlier.IsEmpty()) {
            earlier.First();
            paid = earlier.FieldByName(QStringLiteral("Paid"))->AsExtended();
            count = earlier.FieldByName(QStringLiteral("Cont"))->AsInteger();
        }

        TLibXml2Object invoice;
        invoice.Load(invoiceXml.ToString());
        TCFDiReStamp::RegisterPrefixes(invoice);
        // A missing or unreadable Total counts as 0, which makes the balances negative by the
        // amount paid.
        const long double invoiceTotal = Number(NodeValue(invoice, QStringLiteral("//cfdi:Comprobante/@Total")));

        auto* pago = pagos.Pago->Add<V33::TPago>();
        pago->FechaPago = created;
        pago->FormaDePagoP = AOperation.GetCFDiTenderTypeCode(rows.FieldByName(QStringLiteral("TenderTypeID"))->AsInteger());
        pago->MonedaP = QStringLiteral("MXN");
        pago->Monto = double(amount);
        pago->DoctoRelacionado = std::make_unique<TObjectList<B::TDoctoRelacionado>>();
        auto* docto = pago->DoctoRelacionado->Add<V33::TDoctoRelacionado>();
        // The related document's UUID, Serie and Folio come from the stored invoice XML, not from
        // the split reference text.
        docto->IdDocumento = NodeValue(invoice, QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
        docto->Serie = NodeValue(invoice, QStringLiteral("//cfdi:Comprobante/@Serie"));
        docto->Folio = NodeValue(invoice, QStringLiteral("//cfdi:Comprobante/@Folio"));
        docto->MonedaDR = QStringLiteral("MXN");
        docto->MetodoDePagoDR = QStringLiteral("PPD");
        docto->NumParcialidad = count + 1;
        docto->ImpSaldoAnt = double(invoiceTotal - paid);
        docto->ImpPagado = double(amount);
        docto->ImpSaldoInsoluto = double(invoiceTotal - paid - amount);
        // A payment in another currency would carry its exchange rate.
        if (pago->MonedaP != QLatin1String("MXN"))
            docto->TipoCambioDR = QStringLiteral("1");
    }
    // When every row was skipped there is nothing to stamp, and the refusal is logged as it is for
    // an empty payment.
    if (pagos.Pago->Count() == 0) {
        AOperation.AddLog(QStringLiteral("[ERROR] No hay pagos que incluir en el timbrado"));
        return nullptr;
    }
    return comprobante;
}

// What a kept stamped payment CFDI records: what the progress noted when it went to the PAC; from an
// older progress without them, the payment's rows and its store's PAC as they are now.
TPaymentFacts KeptFacts(TCFDiPayment& AOperation, const TCFDiProgress& AProgress, int APaymentID, int AStoreID)
{
    TPaymentFacts facts;
    // A "Total" entry marks a progress written by FactsValues, and in that case all four values
    // are read back as they were sent to the PAC.
    if (AProgress.Has(QStringLiteral("Total"))) {
        facts.RegisterID = AProgress.Value(QStringLiteral("RegisterID")).toInt();
        facts.DocumentDate = TDateTime(AProgress.Value(QStringLiteral("DocumentDate")).toDouble());
        facts.Total = StrToFloat(AProgress.Value(QStringLiteral("Total")), TFormatSettings::Invariant());
        facts.PACID = AProgress.Value(QStringLiteral("PACID")).toInt();
        return facts;
    }
    TDataBaseConnection& cnn = AOperation.Connection();
    const std::unique_ptr<TClientDataSet> rows = PaymentRows(cnn, APaymentID);
    // Without those entries, the facts are rebuilt the way BuildPaymentDocument builds them, from
    // the payment's rows as they stand now.
    for (rows->First(); !rows->Eof(); rows->Next()) {
        facts.Total += rows->FieldByName(QStringLiteral("Amount"))->AsExtended();
        facts.RegisterID = rows->FieldByName(QStringLiteral("RegisterID"))->AsInteger();
        facts.DocumentDate = rows->FieldByName(QStringLiteral("CreationDate"))->AsDateTime();
    }
    // The store's enabled PAC is tried first, then an enabled PAC with no store. The loop stops at
    // the first non-zero ID, and PACID stays 0 when there is none.
    for (const QString& sql : {QStringLiteral("SELECT ID FROM CFDiPAC WHERE Enabled=1 AND StoreID={0}"),
                               QStringLiteral("SELECT ID FROM CFDiPAC WHERE Enabled=1 AND StoreID IS NULL")}) {
        facts.PACID = TUtil::VarToInt(cnn.ExecuteScalar(sql, {Variant(AStoreID)}));
        if (facts.PACID != 0)
            break;
    }
    return facts;
}

// The certificate a stamped document was sealed with, as the document itself carries it.
struct TCertificateFacts {
    QString Serial;
    TDateTime From;
    TDateTime To;
};

// The serial comes from the NoCertificado attribute as written, and the validity comes from the
// embedded Certificado decoded from base64. The resumed path uses this because no key was loaded
// into an engine.
TCertificateFacts CertificateOf(const QString& AXml)
{
    TLibXml2Object xml;
    xml.Load(AXml);
    const TXmlNode root = xml.Root();
    TX509Certificate certificate;
    certificate.LoadFromBytes(QByteArray::fromBase64(root.GetAttribute(QStringLiteral("Certificado")).toLatin1()));
    return {root.GetAttribute(QStringLiteral("NoCertificado")), certificate.NotBefore(), certificate.NotAfter()};
}

} // namespace

void TCFDiPayment::SendOwedMail(int ACFDiID, TCFDiProgress& AProgress)
{
    // The INNER JOIN requires the file row as well, so a CFDI whose CFDiFile row is missing throws
    // instead of mailing.
    TClientDataSet cfdi;
    cfdi.SetData(Connection().Select(QStringLiteral("SELECT C.StampUUID, F.XML FROM CFDiOnAccountPayment C INNER JOIN CFDiFile F ON F.ID=C.CFDiFileID "
                                                    "WHERE C.ID={0}"),
                                     {Variant(ACFDiID)}));
    if (cfdi.IsEmpty())
        throw Exception(QStringLiteral("The payment's CFDi (CFDiOnAccountPayment %1) or its CFDiFile row is missing: its mail cannot be sent").arg(ACFDiID));
    cfdi.First();
    const QString stamp = cfdi.FieldByName(QStringLiteral("StampUUID"))->AsString();
    AddLog(QStringLiteral("[Resumed] The payment CFDi %1 was stored in an earlier run and its mail was not sent: sending the mail only").arg(stamp));
    MailAndNote(ACFDiID, cfdi.FieldByName(QStringLiteral("XML"))->AsString(), stamp, AProgress);
}

bool TCFDiPayment::KeptStampIsStored(int ACFDiID, const TCFDiProgress& AProgress)
{
    // Returns true only when the progress kept a stamp and the stored StampUUID equals it ignoring
    // letter case, so "ABC…" matches "abc…".
    if (!AProgress.Has(QStringLiteral("Stamp")))
        return false;
    const QString stored =
        Connection().ExecuteScalar(QStringLiteral("SELECT StampUUID FROM CFDiOnAccountPayment WHERE ID={0}"), {Variant(ACFDiID)}).ToString();
    return stored.compare(AProgress.Value(QStringLiteral("Stamp")), Qt::CaseInsensitive) == 0;
}

// Only logs. With a kept stamp that differs from the stored one, both UUIDs and the kept file are
// named so they can be checked at the SAT. The progress is left as it is.
void TCFDiPayment::ForgetStoredStamp(int ACFDiID, TCFDiProgress& AProgress)
{
    if (!AProgress.Has(QStringLiteral("Stamp")))
        return;
    const QString stored =
        Connection().ExecuteScalar(QStringLiteral("SELECT StampUUID FROM CFDiOnAccountPayment WHERE ID={0}"), {Variant(ACFDiID)}).ToString();
    AddLog(QStringLiteral("[WARNING] The PAC stamped the payment CFDi %1 in an earlier run, kept in \"%2\", but the payment has the CFDi %3: "
                          "look both up at the SAT")
               .arg(AProgress.Value(QStringLiteral("Stamp")), AProgress.Value(QStringLiteral("StampFile")), stored));
}

void TCFDiPayment::MailAndNote(int ACFDiID, const QString& AXml, const QString& AStamp, TCFDiProgress& AProgress)
{
    // Owed until it is sent, so that a run that ends during the mail leaves it owed.
    QString notNoted;
    try {
        // The stamp is noted under Mail before sending. If noting fails, its error is kept for the
        // final warning and the mail is still attempted.
        AProgress.Replace({{QStringLiteral("Mail"), AStamp}});
    } catch (...) {
        notNoted = CFDiErrorText(std::current_exception());
    }
    bool owed = true;
    try {
        // No address: there is nobody to send it to, nothing is owed.
        owed = GeneratePdfAndMail(ACFDiID, PaymentReportType, AXml, AStamp) == TMailResult::NoTemplate;
    } catch (...) {
        AddLog(QStringLiteral("[WARNING] ") + CFDiErrorText(std::current_exception()));
    }
    if (!owed) {
        // A progress file that stays behind still holds Mail, so the next run of this payment
        // would take the mail-only path again. That is why the warning asks for the file to be
        // removed.
        if (!AProgress.Clear())
            AddLog(QStringLiteral("[WARNING] The payment is done, but its progress file \"%1\" could not be removed: remove it by hand")
                       .arg(AProgress.FileName()));
        return;
    }
    // If Mail was noted, a later run sends the mail only. If not, the stored CFDI alone leads a
    // later run to refuse, so the mail has to be sent by hand.
    if (notNoted.isEmpty())
        AddLog(QStringLiteral("[WARNING] The mail of the payment CFDi %1 was not sent; it is noted as owed in \"%2\": run the payment again to "
                              "send the mail only")
                   .arg(AStamp, AProgress.FileName()));
    else
        AddLog(QStringLiteral("[WARNING] The mail of the payment CFDi %1 was not sent and could not be noted as owed (%2): send it by hand")
                   .arg(AStamp, notNoted));
}

bool TCFDiPayment::DoTryProcessOnAccountPayment(const QString& AUUID)
{
    TDataBaseConnection& cnn = Connection();
    TDBRecords records(cnn);
    TClientDataSet payment;
    // false reaches ProcessUUID as "Not record found".
    payment.SetData(records.GetByUUID(QStringLiteral("OnAccountPayment"), AUUID));
    if (payment.IsEmpty())
        return false;
    payment.First();
    const int paymentID = payment.FieldByName(QStringLiteral("ID"))->AsInteger();
    // The row's own UUID names its files, however the line was typed (the database finds the row
    // whatever the letter case and trailing blanks).
    const QString rowUUID = payment.FieldByName(QStringLiteral("UUID"))->AsString();
    // The claim is held for the rest of this call, so one run at a time works on this payment.
    const TCFDiClaim claim(cnn, QStringLiteral("OnAccountPayment"), rowUUID);
    // Read again now that it is ours: a run that held it until now may have stored its CFDI.
    payment.SetData(records.GetByID(QStringLiteral("OnAccountPayment"), paymentID));
    if (payment.IsEmpty())
        return false;
    payment.First();
    AddLog(QStringLiteral("Generando XML del pago..."));
    // The progress is keyed by the kind "payment" and the row's UUID, so each payment has its own
    // file.
    TCFDiProgress progress(QStringLiteral("payment"), rowUUID);
    // A payment that already has a CFDI gets no new stamp. It gets either the owed mail or a
    // refusal, and both return true.
    if (const int stored = TUtil::VarToInt(payment.FieldByName(QStringLiteral("CFDiOnAccountPaymentID"))->Value()); stored != 0) {
        // The stamp the progress kept is the one stored: the run that stored it ended before its
        // mail (killed, or the answer to its COMMIT lost), so the mail is still owed.
        if (progress.Has(QStringLiteral("Mail")) || KeptStampIsStored(stored, progress)) {
            SendOwedMail(stored, progress);
            return true;
        }
        ForgetStoredStamp(stored, progress);
        AddLog(QStringLiteral("[ERROR] El registro ya cuenta con CFDi"));
        return true;
    }
    // A missing customer leaves the set empty. The stored row then gets CustomerID 0 and no
    // CustomerUUID.
    TClientDataSet customer;
    customer.SetData(records.GetByID(QStringLiteral("Customer"), payment.FieldByName(QStringLiteral("CustomerID"))->AsInteger()));
    if (!customer.IsEmpty())
        customer.First();
    const int storeID = payment.FieldByName(QStringLiteral("StoreID"))->AsInteger();

    TCFDiStampedDocument stamped;
    TPaymentFacts facts;
    TDateTime keyFrom;
    TDateTime keyTo;
    // Shared with the stamping callback, which fills it with what the PAC returns. AfterCFDiStamp
    // receives it for the stamping and again for the storing.
    const auto kept = std::make_shared<TCFDiKeptStamp>();
    if (progress.Has(QStringLiteral("Stamp"))) {
        // Stamped by an earlier run that could not store it: stored now from its file, as it was
        // stamped (its PAC, its certificate, its total), whatever is configured now; no PAC is asked.
        TCFDEngine engine;
        stamped = ReadCFDiKeptStamp(engine, progress);
        AddLog(QStringLiteral("[Resumed] The PAC stamped the payment CFDi %1 in an earlier run; storing it from \"%2\"")
                   .arg(stamped.UUID, progress.Value(QStringLiteral("StampFile"))));
        *kept = {stamped.UUID, progress.Value(QStringLiteral("StampFile")), stamped.Xml, QString(), QString()};
        facts = KeptFacts(*this, progress, paymentID, storeID);
        const TCertificateFacts certificate = CertificateOf(stamped.Xml);
        stamped.PublicKeySerial = certificate.Serial;
        keyFrom = certificate.From;
        keyTo = certificate.To;
    } else {
        const std::unique_ptr<V33::TComprobante> comprobante = BuildPaymentDocument(*this, paymentID, storeID, customer, facts);
        // A null document means a refusal has already been logged. Nothing has been taken, so the
        // run just ends.
        if (!comprobante)
            return true;
        TCFDEngine engine;
        try {
            // A failure to load the PAC or key is logged and ends the run before any folio is
            // taken.
            LoadPACAndKey(engine, 0, storeID, PaymentDocumentType);
        } catch (...) {
            AddLog(QStringLiteral("[ERROR] ") + CFDiErrorText(std::current_exception()));
            return true;
        }
        facts.PACID = engine.PAC().ID;
        // Nothing irreversible before "Log" can keep what the PAC gives back.
        CheckCFDiLogFolder(progress);
        // The claim is confirmed before the folio is taken, and again before the document goes to
        // the PAC.
        claim.Confirm();
        // The file callback, keyed by the row's UUID and the log, is wrapped so that whatever the
        // PAC returns is also kept in kept and the progress.
        engine.SetCallback(CFDiKeepStampCallback(CFDiFileCallback(rowUUID, Log()), kept, &progress));
        // For example, a row UUID of "ab:c" gives "<sealed folder>ab_c.xml". The copy is
        // overwritten on each attempt.
        const QString sealedCopy = SealedXMLFolder() + SafeFileName(rowUUID) + QStringLiteral(".xml");
        // Read even when the progress has none. An absent "Folio" gives 0, but the pair is used
        // only when "Folio" is present.
        const TCFDiKeyFolio keptFolio{progress.Value(QStringLiteral("Serial")), progress.Value(QStringLiteral("Folio")).toInt()};
        bool reuse = false;
        if (progress.Has(QStringLiteral("Folio"))) {
            // The kept folio is reused only when HoldsKeyFolio accepts it for the engine's key.
            // Otherwise a new folio is taken below.
            reuse = HoldsKeyFolio(cnn, engine.CFDiKeyID(), keptFolio, progress);
            if (!reuse)
                AddLog(QStringLiteral("[Resumed] Folio %1%2 of an earlier run was never committed nor sent: a new one is taken")
                           .arg(keptFolio.Serial).arg(keptFolio.Folio));
        }
        if (reuse) {
            // The folio an earlier run took for this payment and sent to the PAC, which did not stamp.
            comprobante->serie = keptFolio.Serial;
            comprobante->folio = QString::number(keptFolio.Folio);
            AddLog(QStringLiteral("[Resumed] Folio %1%2 taken in an earlier run").arg(comprobante->serie, comprobante->folio));
            // The reused folio was committed by an earlier run, so no transaction is opened. Only
            // the facts are added, because Serial and Folio are already in the progress.
            engine.Process(comprobante.get());
            WriteCFDiXmlFile(sealedCopy, engine.XML());
            progress.Set(FactsValues(facts));
        } else {
            // The folio is taken only by a document that is sealed and valid: a refused one gives it
            // back. It is in the progress before it is committed, so it never belongs to nothing.
            TCFDiTransaction transaction(cnn);
            const TCFDiKeyFolio taken = TakeKeyFolio(cnn, engine.CFDiKeyID());
            comprobante->serie = taken.Serial;
            comprobante->folio = QString::number(taken.Folio);
            engine.Process(comprobante.get());
            // The sealed document is kept before it goes out for stamping.
            WriteCFDiXmlFile(sealedCopy, engine.XML());
            QMap<QString, QString> values = FactsValues(facts);
            values.insert(QStringLiteral("Serial"), taken.Serial);
            values.insert(QStringLiteral("Folio"), QString::number(taken.Folio));
            // Serial and Folio go into the progress before the commit. A run that stops after the
            // commit therefore finds them next time and reuses the folio instead of taking
            // another.
            progress.Set(values);
            CommitKeyFolio(transaction, progress, taken);
        }

        claim.Confirm();
        AddLog(QStringLiteral("Enviando timbrado al PAC..."));
        // Each stamping attempt gets a newly generated UUID.
        engine.SetCFDiDocUUID(TUtil::NewUUID());
        AfterCFDiStamp(*kept, [&] {
            engine.ProcessStamping();
            stamped = CFDiStampedOfEngine(engine);
        });
        // The certificate validity comes from the engine's loaded key. The resumed path reads it
        // from the stamped document instead.
        keyFrom = engine.PublicKeyFrom();
        keyTo = engine.PublicKeyTo();
        AddLog(QStringLiteral("[OK] timbrado CFDi !!"));
        AddLog(QStringLiteral("[XML] ") + stamped.Xml);
        // These messages are warnings because the stamp was obtained; the row is stored either
        // way.
        if (!kept->Error.isEmpty())
            AddLog(QStringLiteral("[WARNING] ") + kept->Error);
        if (!kept->ProgressError.isEmpty())
            AddLog(QStringLiteral("[WARNING] ") + kept->ProgressError);
    }
    AddLog(QStringLiteral("Guardando en base de datos..."));

    // Set inside the transaction and used by the mail after the commit.
    int cfdiID = 0;
    AfterCFDiStamp(*kept, [&] {
        TLibXml2Object stampedXml;
        stampedXml.Load(stamped.Xml);
        const TXmlNode root = stampedXml.Root();
        {
            TCFDiTransaction transaction(cnn);
            TClientDataSet file;
            file.SetData(records.GetByID(QStringLiteral("CFDiFile"), 0));
            file.Append();
            SetDefaultValues(&file);
            file.FieldByName(QStringLiteral("CreationUserID"))->SetAsInteger(CFDiToolUserID);
            file.FieldByName(QStringLiteral("LastUpdateUserID"))->SetAsInteger(CFDiToolUserID);
            file.FieldByName(QStringLiteral("XML"))->SetAsString(stamped.Xml);
            // The file row is stored with no PDF and no void signature.
            file.FieldByName(QStringLiteral("PDF"))->Clear();
            file.FieldByName(QStringLiteral("VoidSignature"))->Clear();
            file.FieldByName(QStringLiteral("SourceApp"))->SetAsString(SourceApp);
            file.Post();
            const QString fileUUID = file.FieldByName(QStringLiteral("UUID"))->AsString();
            records.Save(QStringLiteral("CFDiFile"), file, false);
            // IDs are read back by the row's UUID, on every engine.
            TClientDataSet fileRow;
            fileRow.SetData(records.GetByUUID(QStringLiteral("CFDiFile"), fileUUID));
            // A row that cannot be read back throws before Commit, so neither row nor the link is
            // committed.
            if (fileRow.IsEmpty())
                throw Exception(QStringLiteral("CFDiFile %1 not found after its insert").arg(fileUUID));
            fileRow.First();
            const int fileID = fileRow.FieldByName(QStringLiteral("ID"))->AsInteger();

            TDBFolios lookups(cnn);
            const int conceptID = lookups.GetDocumentConceptID(PaymentDocumentType);
            TClientDataSet cfdi;
            cfdi.SetData(records.GetByUUID(QStringLiteral("CFDiOnAccountPayment"), QString()));
            cfdi.Append();
            SetDefaultValues(&cfdi);
            const auto set = [&cfdi](const char* AName, const Variant& AValue) { cfdi.FieldByName(QString::fromLatin1(AName))->SetValue(AValue); };
            set("CreationUserID", Variant(CFDiToolUserID));
            set("LastUpdateUserID", Variant(CFDiToolUserID));
            set("StoreID", Variant(storeID));
            set("RegisterID", Variant(facts.RegisterID));
            set("CFDiPACID", Variant(facts.PACID));
            set("Serial", Variant(root.GetAttribute(QStringLiteral("Serie"))));
            set("Folio", Variant(root.GetAttribute(QStringLiteral("Folio"))));
            set("DocumentDate", Variant(facts.DocumentDate));
            set("VoidDate", Variant::Null());
            set("CustomerID", Variant(customer.IsEmpty() ? 0 : customer.FieldByName(QStringLiteral("ID"))->AsInteger()));
            if (!customer.IsEmpty())
                set("CustomerUUID", Variant(customer.FieldByName(QStringLiteral("UUID"))->AsString()));
            set("DocumentTypeID", Variant(PaymentDocumentType));
            set("DocumentConceptID", Variant(conceptID));
            set("DocumentStatusID", Variant(lookups.GetDocumentStatusID(conceptID, 1)));
            // Total is set as an extended value, keeping the long double sum of the rows.
            cfdi.FieldByName(QStringLiteral("Total"))->SetAsExtended(facts.Total);
            set("Factor", Variant(1));
            set("StampUUID", Variant(stamped.UUID));
            set("OriginalString", Variant(stamped.OriginalString));
            set("OriginalStringSAT", Variant(stamped.OriginalStringSAT));
            set("PublicKeySerial", Variant(stamped.PublicKeySerial));
            set("PublicKeyFrom", Variant(keyFrom));
            set("PublicKeyTo", Variant(keyTo));
            set("CFDiFileID", Variant(fileID));
            // The PDF tools and the reprint find the file by its UUID.
            set("CFDiFileUUID", Variant(fileUUID));
            set("ErpSendStatusID", Variant(1));
            set("ErpSendDate", Variant::Null());
            set("ErpDocumentID", Variant::Null());
            cfdi.Post();
            const QString cfdiUUID = cfdi.FieldByName(QStringLiteral("UUID"))->AsString();
            records.Save(QStringLiteral("CFDiOnAccountPayment"), cfdi, false);
            TClientDataSet cfdiRow;
            cfdiRow.SetData(records.GetByUUID(QStringLiteral("CFDiOnAccountPayment"), cfdiUUID));
            if (cfdiRow.IsEmpty())
                throw Exception(QStringLiteral("CFDiOnAccountPayment %1 not found after its insert").arg(cfdiUUID));
            cfdiRow.First();
            cfdiID = cfdiRow.FieldByName(QStringLiteral("ID"))->AsInteger();

            // The payment is linked in the same transaction as the two rows. A non-zero
            // CFDiOnAccountPaymentID, which the start of this method checks, therefore means both
            // rows exist.
            payment.Edit();
            payment.FieldByName(QStringLiteral("CFDiOnAccountPaymentID"))->SetAsInteger(cfdiID);
            payment.FieldByName(QStringLiteral("CFDiOnAccountPaymentUUID"))->SetAsString(cfdiUUID);
            payment.Post();
            records.Save(QStringLiteral("OnAccountPayment"), payment, false);
            transaction.Commit();
        }
    });
    AddLog(QStringLiteral("[OK] Guardado en base de datos"));
    // The mail runs after the commit. Its failure only leaves the mail owed in the progress and
    // does not undo the stored CFDI.
    MailAndNote(cfdiID, stamped.Xml, stamped.UUID, progress);
    return true;
}
