#pragma once
// What the CFDI tools (re-stamp, payment CFDI, global substitution, PDF reprint) have in common,
// apart from their windows: the run over a pasted UUID list, the log sink the run and the
// operations write to, the clock, the reading of the PAC and key settings from the ERP tables into
// an engine, the two forms of the engine callback and the files they keep in "Log".
//
// A tool's operation is a TCFDiToolOperation on a database connection, a log sink and a clock; it
// processes one UUID at a time. The window (TFormCFDiTool) only chooses the connection, feeds the
// lines to RunCFDiUUIDs and shows the log and the progress.
#include "cfdi/engine/CFDEngine.h"
#include "platform/core/Types.h"
#include "platform/core/Variant.h"
#include "platform/dataset/FieldTypes.h"
#include "workbench/cfdi/files/CFDiFiles.h"

#include <QString>
#include <QStringList>

#include <QMap>

#include <exception>
#include <functional>
#include <memory>

class TClientDataSet;
class TDataBaseConnection;
enum TDriverOption : int;

// Where a run and its operations write their log, one text per call (the window's log).
class ICFDiLog {
public:
    virtual ~ICFDiLog() = default;
    virtual void AddLog(const QString& AText) = 0;
};

// The moment the tools write into rows and documents (the system clock in the program).
using TCFDiClock = std::function<TDateTime()>;
TCFDiClock CFDiSystemClock();

// The ERP's user ID in the rows the CFDI tools write.
inline constexpr int CFDiToolUserID = -15;
// The document type whose keys the tools seal with, whatever document they process.
inline constexpr int CFDiKeyDocumentType = 30;

// ---- the run --------------------------------------------------------------------------------

// The lines of a UUID list as the list shows them: a line break ends a line, and a break at the
// very end starts no further line (so "A\n" is one line, "A\n\n" two, the second empty).
QStringList CFDiUUIDLines(const QString& AText);

// What a run shows besides the log. Each member may be empty.
struct TCFDiRunEvents {
    std::function<void(int AMaximum)> Started; // controls off, progress from 0 to AMaximum, log cleared
    std::function<void()> Stepped;             // the progress one step on
    std::function<void()> Finished;            // controls on again (also after an exception)
    std::function<void()> ProcessMessages;     // lets the window paint and answer
};

// Runs AOperation for each line, unchanged (empty lines too), with the log's frame around each:
// "Process UUID: " + line + a row of asterisks, then the operation, then an empty line. An
// exception of the operation is logged as "[ERROR] " + CFDiErrorText and the run goes on with the
// next line. The progress maximum is the number of lines, at least 1.
void RunCFDiUUIDs(const QStringList& ALines, ICFDiLog& ALog, const TCFDiRunEvents& AEvents,
                  const std::function<void(const QString& AUUID)>& AOperation);

// An exception's text for the log: the user message of a business-rule exception, the message of
// any other, with secrets masked.
QString CFDiErrorText(const std::exception& AError);
QString CFDiErrorText(std::exception_ptr AError);

// ---- the files of "Log" ---------------------------------------------------------------------
// CFDiLogFolder, CFDiLogFileName, the whole-file writers, the kept stamps and TCFDiProgress live in
// workbench/cfdi/files/CFDiFiles.h (included above).

// ---- the engine callback --------------------------------------------------------------------

// The log form: kind 1 logs "[Request] \r\n" + the text, kinds 2 and 4 "[Response] \r\n" + the
// text (secrets masked); other kinds log nothing.
TCallback CFDiLogCallback(ICFDiLog& ALog);
// The file form: kind 1 to "<UUID>.request.txt", kinds 2 and 4 to "<UUID>.response.txt" (secrets
// masked, ANSI lines), kind 3 to "<UUID>.cfdi.xml" (UTF-8, as it is); other kinds write nothing. A
// copy that cannot be written is a "[WARNING] " line in ALog, never an error inside the PAC's
// exchange: what the PAC answers must reach the engine whatever becomes of its copies.
TCallback CFDiFileCallback(const QString& AUUID, ICFDiLog& ALog);

// ---- what the PAC stamped ---------------------------------------------------------------------

// The stamped document of one stamping, as the PAC's answer handed it over.
struct TCFDiKeptStamp {
    QString StampUUID; // empty until the PAC stamped
    QString FileName;  // where its exact text is kept
    QString Xml;
    QString Error; // why it could not be kept on disk (the run goes on and says so)
    QString ProgressError; // kept, but the document's progress could not note it
};

// The callback form that keeps what the PAC stamped before anything else happens (kind 3): the file
// of KeepCFDiStampedXml, AKept filled, the stamp and its file noted in AProgress; then AInner. A
// failure to keep it goes to AKept.Error, never into the PAC client.
TCallback CFDiKeepStampCallback(TCallback AInner, std::shared_ptr<TCFDiKeptStamp> AKept, TCFDiProgress* AProgress);
// Runs AWork, the steps after a stamping; when it fails and the PAC had stamped, the error says where
// the stamped document is kept and that a second run records it.
void AfterCFDiStamp(const TCFDiKeptStamp& AKept, const std::function<void()>& AWork);

// What the rows keep of a stamped document.
struct TCFDiStampedDocument {
    QString Xml;
    QString UUID;
    QString OriginalString;    // the chain string of the sealed document
    QString OriginalStringSAT; // the stamp's chain string
    QString Signature;         // the document's Sello
    QString PublicKeySerial;   // its NoCertificado
};
// The stamped document of the engine after ProcessStamping.
TCFDiStampedDocument CFDiStampedOfEngine(TCFDEngine& AEngine);
// A stamped document read back from its text (a kept file), its chain strings made as the engine's.
TCFDiStampedDocument CFDiStampedOfXml(TCFDEngine& AEngine, const QString& AXml);
// The kept document of the progress's stamp; raises Exception naming the file when it is missing.
TCFDiStampedDocument ReadCFDiKeptStamp(TCFDEngine& AEngine, const TCFDiProgress& AProgress);

// Whether the SAT's status answer says the CFDI is cancelled: its EstatusCancelacion is one of the
// "Cancelado ..." states or "Plazo vencido" (the receiver let the time to answer run out), and its
// Estado, when the answer was read whole, is "Cancelado"; or its Estado is "Cancelado" and its
// EstatusCancelacion empty. "En proceso" (the receiver has not answered), an empty status with
// another Estado, "Vigente" and "No Encontrado" are not.
bool CFDiSatSaysCancelled(const QString& AEstatusCancelacion, const QString& AEstado = QString());

// Cancels the engine's (stamped) document at the PAC, or finishes a cancellation an earlier run
// began, and returns only once the SAT says the document is cancelled; afterwards the engine's
// VoidSignature is the PAC's acknowledgement (empty when the PAC gives none). The PAC's acceptance
// is kept in AProgress ("Cancelled", with "Acknowledgement") the moment it is known, so that the
// next run asks the SAT only and never sends the cancellation again; "Confirmed" once the SAT says
// it is cancelled. The PAC accepted the cancellation when its answer carried an acknowledgement or
// when the client went on to its next request (the provider's acknowledgement, then the SAT's
// status query), which it makes only after an accepted cancellation.
//  - The SAT's "Solicitud rechazada" raises EBusinessRuleException and forgets the cancellation.
//  - Any other status that is not cancelled (see CFDiSatSaysCancelled) raises
//    ECFDiCancellationPending: the cancellation awaits the receiver or the SAT; the row must stay
//    as it is.
//  - A status query that fails after the PAC accepted raises Exception saying so.
// A cancellation that the PAC accepted and that could not be kept in AProgress is said in the
// error (and its acknowledgement logged as "[Acuse] "); once the SAT confirmed it, a failure to
// keep it is only a warning, since the caller writes it into the row next. Before anything is sent
// the other tools' progress on the same document is looked at: a cancellation another tool began
// is refused here (that tool finishes it).
// Returns the progress file that keeps the acknowledgement, or empty when it could not be kept.
QString CancelCFDi(TCFDEngine& AEngine, TCFDiProgress& AProgress, ICFDiLog& ALog);
QTV_DECLARE_EXCEPTION(ECFDiCancellationPending, Exception);

// Runs AWork, the steps that record a cancellation the PAC accepted (AKeptIn: where CancelCFDi
// kept it); when it fails, the error says that the PAC cancelled AStampUUID and where its
// acknowledgement is, so that nobody sends the cancellation again.
void AfterCFDiCancel(const QString& AStampUUID, const QString& AAcknowledgement, const QString& AKeptIn, const std::function<void()>& AWork);

// The caller's transaction on a connection: rolled back unless committed.
class TCFDiTransaction {
public:
    explicit TCFDiTransaction(TDataBaseConnection& ACnn);
    ~TCFDiTransaction();
    TCFDiTransaction(const TCFDiTransaction&) = delete;
    TCFDiTransaction& operator=(const TCFDiTransaction&) = delete;
    void Commit();

private:
    TDataBaseConnection& FCnn;
    bool FDone = false;
};

// ---- rows -----------------------------------------------------------------------------------

// One column of a row to write: its type (the parameter's), name and value.
struct TCFDiColumn {
    TFieldType Type;
    QString Name;
    Variant Value;
};
// Writes the columns of the row of the table with that ID, and nothing else of it.
void UpdateCFDiRow(TDataBaseConnection& ACnn, const QString& ATable, int AID, const QList<TCFDiColumn>& AColumns);

// The PAC settings of a CFDiPAC row (its current record): Password, Code and CancellationPassword
// are stored as cipher text and decrypted.
void FillCFDiPAC(TPAC& APAC, const TClientDataSet& ARow);
// The certificate, key, decrypted key password and decrypted token of a CFDiKey row (its current
// record), with its ID and Version "3.3".
void FillCFDiKeys(TCFDEngine& AEngine, const TClientDataSet& ARow);

// ---- folios ---------------------------------------------------------------------------------

// The series and folio a new CFDI of a key gets.
struct TCFDiKeyFolio {
    QString Serial;
    int Folio = 0;
};

// Takes the next folio of the CFDiKey row AKeyID inside the caller's transaction: the row's
// FolioCurrent is the last folio used, so it is raised by one in the database (one statement, so
// two tools never take the same folio) and read back with the row's Serial. The folio goes back
// with the caller's rollback. Raises Exception when the row does not exist.
TCFDiKeyFolio TakeKeyFolio(TDataBaseConnection& cnn, int keyID);

// Commits the caller's transaction that took AFolio, which the document's progress already keeps
// ("Serial", "Folio"), and notes in it that the commit was answered. A commit that failed gives the
// folio back to the key, so the progress forgets it; one whose answer was lost (EDAOutcomeUnknown: the key may have given the folio out) leaves it
// in the progress, and the error says so: the next run finds out (HoldsKeyFolio) and never loses it.
void CommitKeyFolio(TCFDiTransaction& ATransaction, TCFDiProgress& AProgress, const TCFDiKeyFolio& AFolio);

// Whether the folio a progress kept for a document (taken, kept, then sent to the PAC) is still
// that document's. The progress is written before the folio's transaction commits, so a run that
// ended in between left a folio the key never gave out: it is taken now when it is still the key's
// next one, read once the key's row is ours (a run taking that folio at that moment is waited for).
// A folio the key has passed is the document's unless a stored CFDI of the key's series carries it,
// or another document's progress in "Log" keeps it (then the first run never committed it, never
// sent it, and another document took it) while ours does not note its commit (CommitKeyFolio notes
// an answered commit in the progress: that document is the one the key gave the folio to). False:
// the document needs a new folio.
bool HoldsKeyFolio(TDataBaseConnection& ACnn, int AKeyID, const TCFDiKeyFolio& AFolio, TCFDiProgress& AProgress);

// ---- one run per document --------------------------------------------------------------------

// A run's claim on one document for the length of its processing, so that a second run (another
// window of this program, another program on this program folder, and on MySQL and SQL Server
// another workstation on the same database) is refused instead of cancelling or stamping it a
// second time: a lock on "Log/<UUID>.claim" (TCFDiFileLock) and, on the server engines, a named
// lock of the connection's session ("qtv.cfdi." and the UUID in small letters), which the server
// gives back when the session ends however the program ended.
class TCFDiClaim {
public:
    // ADocument names the document in the refusal ("CFDiDocument <UUID>"). Raises Exception when
    // another run holds it; EInOutError when "Log" cannot take the claim's file.
    TCFDiClaim(TDataBaseConnection& ACnn, const QString& ADocument, const QString& AUUID);
    ~TCFDiClaim();
    TCFDiClaim(const TCFDiClaim&) = delete;
    TCFDiClaim& operator=(const TCFDiClaim&) = delete;

    // Before each step at the PAC (a cancellation, a folio, a stamp): raises Exception when the
    // server's lock is no longer this run's session's. The connection opens a new session by itself
    // when the server ended the old one (a restart, an administrator), and the lock ended with it:
    // another workstation may have taken the document meanwhile, so the run stops there and the
    // next run resumes from the document's progress.
    void Confirm() const;

    // The server's lock statements for a UUID ({0} the lock's name): taking (its one value is 1
    // when taken, 0 when another session holds it), asking whether this session holds it (1 or 0)
    // and giving back; empty for an engine without named locks (SQLite).
    static QString LockName(const QString& AUUID);
    static QString LockStatement(TDriverOption ADriver);
    static QString HeldStatement(TDriverOption ADriver);
    static QString ReleaseStatement(TDriverOption ADriver);

private:
    TDataBaseConnection& FCnn;
    QString FDocument;
    QString FLockName;
    std::unique_ptr<TCFDiFileLock> FFile;
};

// Reads the certificate of a CFDiKey row (its current record); a certificate that does not load
// raises its error with the store and the key row named.
void CheckCFDiKeyCertificate(const TClientDataSet& AKeyRow, int AStoreID);

// ---- the operations -------------------------------------------------------------------------

// The base of a tool's operation: a database connection (the window's, for the whole run), the
// log sink and the clock, and the reading of the PAC and key settings.
class TCFDiToolOperation {
public:
    TCFDiToolOperation(TDataBaseConnection& AConnection, ICFDiLog& ALog, TCFDiClock AClock = CFDiSystemClock());
    virtual ~TCFDiToolOperation() = default;
    TCFDiToolOperation(const TCFDiToolOperation&) = delete;
    TCFDiToolOperation& operator=(const TCFDiToolOperation&) = delete;

    TDataBaseConnection& Connection() const { return FConnection; }
    ICFDiLog& Log() const { return FLog; }
    void AddLog(const QString& AText) const { FLog.AddLog(AText); }
    TDateTime Now() const { return FClock(); }

    // Fills the engine's PAC settings from CFDiPAC (the row of APACID, else the store's enabled
    // PAC, else the enabled PAC without store: Exception "No existe PAC activo" when none) and its
    // keys from the enabled CFDiKey row of the store for document type 30 (Exception "No se han
    // configurado juego de llaves criptograficas para la tienda {0} y documento {1}" with the store
    // and ADocumentType): Version "3.3", CFDiKeyID, PublicKey, PrivateKey, and the decrypted
    // PasswordPrivateKey and Token. Passwords, the PAC's Code and the token are stored as cipher text.
    void LoadPACAndKey(TCFDEngine& AEngine, int APACID, int AStoreID, int ADocumentType) const;

    // The one operation of the run on a line.
    virtual void ProcessUUID(const QString& AUUID) = 0;

private:
    TDataBaseConnection& FConnection;
    ICFDiLog& FLog;
    TCFDiClock FClock;
};
