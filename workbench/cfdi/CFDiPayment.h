#pragma once
// The payment CFDI of an on-account payment (table OnAccountPayment: a customer's payment towards
// earlier invoices), the re-stamp's second path. A payment without a CFDI becomes a CFDI 3.3 of
// type "P" with the payments complement (Pagos 1.0): one payment entry per payment row, one related
// document per paid invoice. It is sealed (a copy of the sealed XML goes to the folder of sealed
// copies), stamped by the store's PAC, stored in CFDiFile and CFDiOnAccountPayment and linked from
// the payment in one transaction; then its PDF is printed through the store's payment template and
// mailed, with the XML, in one ZIP to the customer. A PDF or mail failure is a warning: the payment
// CFDI stays stored.
//
// The key's folio is taken in the transaction that seals the document, so a document refused before
// it reaches the PAC gives it back; it is kept in the payment's progress (TCFDiProgress, named by the
// payment row's UUID) before that transaction commits, so once committed it stays the payment's and
// a later run reuses it. What the PAC stamped is kept in "Log" under its stamp's UUID first; when
// storing it fails, the next run stores it from that file without stamping again, with the PAC, the
// certificate and the total it was stamped with. A mail that was not sent is noted in the progress
// and the next run on the payment sends the mail only. One run at a time works on a payment
// (TCFDiClaim).
//
// The operation may run on a worker thread; the PDF is rendered on the user-interface thread
// (TFormReport::RenderPDF), which must be handling events meanwhile (the tools' window does).
#include "workbench/cfdi/CFDiTools.h"

class TCFDiPayment : public TCFDiToolOperation {
public:
    using TCFDiToolOperation::TCFDiToolOperation;

    // The ERP's document type of payment CFDIs and the report types of the templates.
    static constexpr int PaymentDocumentType = 99;
    static constexpr int DocumentReportType = 22; // CFDiDocument
    static constexpr int PaymentReportType = 70;  // CFDiOnAccountPayment
    // SourceApp of the file rows the payment writes.
    static inline const QString SourceApp = QStringLiteral("Vorn.QTV.Erp.Remote.Service");

    // The payment of the UUID; "[ERROR] Not record found" when there is none.
    void ProcessUUID(const QString& AUUID) override;
    // False when no OnAccountPayment row has the UUID; true otherwise, also after a logged refusal
    // or warning. Sealing, stamping and storing failures raise (the run logs them) and nothing of the
    // storing stays written; a stamped document's error names the file that keeps it.
    bool DoTryProcessOnAccountPayment(const QString& AUUID);

    // The SAT payment form of a tender type: "99" for 0, "01" when the type has no SAT form.
    QString GetCFDiTenderTypeCode(int ATenderTypeID) const;
    // An option's value as text; empty when there is no row.
    QString GetStoreOption(int AOptionID, int AStoreID) const;
    QString GetGlobalOption(int AOptionID) const;

    // The PDF of the CFDI row (CFDiOnAccountPayment for the payment report type, CFDiDocument
    // otherwise) through the template of its register's store, workstation and report type, zipped
    // with the XML (UTF-8 with its byte-order mark) as "<file name>.xml" and ".pdf" and mailed as
    // "<file name>.zip" to the customer's Email1 alone. No mail address or no template: a warning
    // in the log and nothing else. Render and mail errors raise.
    enum class TMailResult { Sent, NoAddress, NoTemplate };
    TMailResult GeneratePdfAndMail(int ARecordID, int AReportType, const QString& AXML, const QString& AFileName);

    // The mail's HTML: "bodyEmailCFDi.html" in the program's folder when it is there, else the
    // program's resource "bodyEmailCFDihtml" (byte-order mark honoured, else ANSI), as lines joined
    // with CR LF and a final line break. "<#mailDestino>" stands for the recipient's address.
    static QString GetMailBody();
    // The archive of the mail: "<name>.xml" (byte-order mark and the XML in UTF-8), "<name>.pdf".
    static QByteArray ZipXmlAndPdf(const QString& AFileName, const QString& AXML, const QByteArray& APdf);

    // The folder the sealed payment CFDIs are copied to before stamping: the key "SealedXMLFolder"
    // of the section "CFDi" of the program's settings file (relative to the program's folder), by
    // default "SealedXML" in the program's folder; made, readable by its owner only, when missing.
    // Raises EInOutError when it cannot be made.
    static QString SealedXMLFolder();

private:
    // The next run after a mail that was not sent: the stored CFDI's PDF and mail, nothing else.
    void SendOwedMail(int ACFDiID, TCFDiProgress& AProgress);
    // Whether the stamp the progress kept is the one the payment's CFDI row holds.
    bool KeptStampIsStored(int ACFDiID, const TCFDiProgress& AProgress);
    // A payment that has a CFDI other than the one the progress kept: a warning naming both.
    void ForgetStoredStamp(int ACFDiID, TCFDiProgress& AProgress);
    // The PDF and the mail of a stored payment CFDI; a mail not sent (a failure, no template) is
    // noted in the progress for the next run, a mail sent ends the progress.
    void MailAndNote(int ACFDiID, const QString& AXml, const QString& AStamp, TCFDiProgress& AProgress);
};
