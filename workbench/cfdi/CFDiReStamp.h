#pragma once
// The re-stamp of ERP CFDI documents (table CFDiDocument), one UUID at a time: a stamped document
// is cancelled at its PAC, then re-dated, re-sealed and stamped again into the same row; one that
// was never stamped is only re-dated, re-sealed and stamped. A document that derives from another
// one (a credit note from an invoice) becomes a document about that origin: a relation to the
// origin's stamp and a single summary concept.
//
// The new document is made (rebuilt, validated, sealed, its certificate number and dates checked)
// before the old one is cancelled, so a document that cannot be replaced is never cancelled. What
// the PAC stamped is kept in "Log" under its stamp's UUID before anything else happens, and the run's
// progress on the document beside it (TCFDiProgress): a later run records a stamped document that
// could not be written without stamping again, stamps the replacement of a document it cancelled
// and asks the SAT only about a cancellation the PAC accepted (the row changes only once the SAT
// says the document is cancelled). The row and its CFDiFile row get the new document together. A
// document is refused when it is cancelled already (VoidSignature, status 2) or was stamped by
// this tool already; one run at a time works on a document (TCFDiClaim).
#include "workbench/cfdi/CFDiTools.h"

class TXmlObject;

class TCFDiReStamp : public TCFDiToolOperation {
public:
    using TCFDiToolOperation::TCFDiToolOperation;

    // The window's description of the tool.
    static QStringList Description();

    // The document of the UUID; when there is none, the on-account payment; "[ERROR] Not record
    // found" when neither exists.
    void ProcessUUID(const QString& AUUID) override;
    // False when no CFDiDocument row has the UUID; true otherwise, also when the document was
    // refused with a logged message. Failures after the refusals raise (the run logs them).
    bool DoTryProcessCFDiDocument(const QString& AUUID);
    // The payment CFDI of an on-account payment (TCFDiPayment, CFDiPayment.h): false when no
    // OnAccountPayment row has the UUID.
    virtual bool DoTryProcessOnAccountPayment(const QString& AUUID);

    // "cfdi" and "tfd" registered on a fresh XPath context.
    static void RegisterPrefixes(TXmlObject& AXml);
    // Removes the first stamp element of the document; false when it has none.
    static bool RemoveStamp(TXmlObject& ADocument);
    // The document as it is sealed again, once its stamp is gone: an empty Complemento removed,
    // Fecha set to two hours before ANow and, with an origin document, the relation and the
    // summary concept (the prefixes registered on both).
    static void PrepareDocument(TXmlObject& ADocument, TXmlObject* AOrigin, TDateTime ANow);
    // Raises ECFDException, as the engine's build does, when the document's NoCertificado is not
    // the certificate's number or its Fecha lies outside the certificate's validity.
    static void CheckCertificate(TXmlObject& ADocument, const QByteArray& APublicKey);

private:
    // Removes the progress of a finished document; a file that stays is a warning.
    void ClearProgress(TCFDiProgress& AProgress) const;
    // Writes the stamped document into the row and into its file row, in one transaction.
    void StoreStamped(int AID, int AFileID, const TCFDiStampedDocument& AStamped);
};
