#pragma once
// The substitution of stamped ERP CFDI documents (global invoices), one UUID at a time: the
// document is cancelled at its PAC (and, when the PAC gave no acknowledgement, the SAT's
// acknowledgement is asked for), then a new CFDI that declares by a relation of type "04" which
// CFDI it replaces is sealed, stamped and stored as a new CFDiDocument row with its CFDiFile row,
// and the sales documents of the old one are moved to it.
//
// The substitute is rewritten, sealed and validated against the 3.3 schema before the old
// document is cancelled: a document that could not be replaced is never cancelled. Each step is
// committed on its own (the cancellation, the acknowledgement, the folio taken just before the
// substitute goes to the PAC); the substitute's rows and the relinking of the sales are one
// transaction. The run's progress on the document is kept beside the stamped files
// (TCFDiProgress), so a later run finishes what a failed one began: a stamped substitute is stored
// from its kept file, a document this tool cancelled is substituted (with the folio already taken)
// instead of refused, and a cancellation the PAC accepted is confirmed at the SAT only (the document
// is marked cancelled only once the SAT says so). A document with an acknowledgement is never
// cancelled again, whatever its status; one run at a time works on a document (TCFDiClaim).
#include "workbench/cfdi/CFDiTools.h"

class TClientDataSet;
class TXmlObject;

// The substitution's engine: it also asks for the acknowledgement of an earlier cancellation.
class TCFDEngineCustomCorvade : public TCFDEngine {
public:
    // The Ekomercio SUC service's acknowledgement request, whatever the PAC's name, with the
    // engine's FromDate and ToDate, its document, PAC settings, token and callback. The
    // acknowledgement lands in VoidSignature, which stays empty while the PAC has none yet.
    void GetCancelAcknowledgment();
};

// The ERP's user ID in the rows the substitution writes.
inline constexpr int CFDiSustitutionUserID = -5;

class TCFDiGlobalSustitution : public TCFDiToolOperation {
public:
    using TCFDiToolOperation::TCFDiToolOperation;

    // The window's description of the tool.
    static QStringList Description();

    // DoTryProcessCFDiDocument, then "Process UUID: <UUID> [OK]". A failure also goes to the
    // program's log file at the error level before it reaches the run.
    void ProcessUUID(const QString& AUUID) override;
    // The substitution of one document. Refusals and failures raise (nothing is cancelled when
    // the substitute cannot be made); a completed substitution and the stop for an
    // acknowledgement the PAC does not have yet return.
    void DoTryProcessCFDiDocument(const QString& AUUID);

    // The stored, stamped document turned into its substitute ("cfdi" and "tfd" registered
    // afterwards): the Complemento removed, a relation "04" to the old stamp before the Emisor,
    // Fecha set to ANow, every zero-rate transfer removed and the engine's clean-up rules applied.
    // Returns the old stamp's UUID.
    static QString RewriteDocument(TXmlObject& ADocument, TCFDEngine& AEngine, TDateTime ANow);
    // The document with that series and folio, laid out one element per line, checked against the
    // engine's certificate (number and validity at its Fecha), validated and sealed by the engine.
    static void SealDocument(TXmlObject& ADocument, TCFDEngine& AEngine, const TCFDiKeyFolio& AFolio);

private:
    // Removes the progress of a finished document; a file that stays is a warning.
    void ClearProgress(TCFDiProgress& AProgress) const;
    // The substitute's CFDiFile and CFDiDocument rows (a copy of the old one) and the relinked
    // sales, in one transaction.
    void StoreSubstitute(TClientDataSet& ADocument, const TCFDiStampedDocument& AStamped, const QString& ANewUUID);
};
