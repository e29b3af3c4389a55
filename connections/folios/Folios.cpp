#include "connections/folios/Folios.h"

#include "common/util/Util.h"
#include "connections/records/Records.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"
#include "platform/db/DbDriver.h"

#include <functional>

namespace {

const QString ManualFolioMessage =
    QStringLiteral("EL folio esta configurado para ser manual. Se tiene que proporcionar el folio para el documento");
const QString InvalidFolioMessage =
    QStringLiteral("Configuración de folio invalida, favor de ponerse en contacto con su administrador de sistema");
const QString NoDocumentTypeMessage = QStringLiteral("No existe el Tipo de documento {0}");
const QString NoConceptMessage = QStringLiteral("No hay un concepto definido para el documento: \"{0}\"");
const QString MissingParentMessage =
    QStringLiteral("Configuración de folio invalida: el folio {0} toma sus números del folio {1}, que no existe");
const QString ManyConceptsMessage = QStringLiteral("No hay un único concepto definido para el documento: \"{0}\"");

// The caller's transaction when one is open; otherwise one of our own, committed by Commit and
// rolled back when the work fails.
class TOwnTransaction {
public:
    explicit TOwnTransaction(TDataBaseConnection& ACnn) : FCnn(ACnn), FOwn(!ACnn.InTransaction())
    {
        if (FOwn)
            FCnn.StartTransaction();
    }
    ~TOwnTransaction()
    {
        if (FOwn && !FDone) {
            try {
                FCnn.Rollback();
            } catch (...) {
                // The work's own error is what the caller must see.
            }
        }
    }
    TOwnTransaction(const TOwnTransaction&) = delete;
    TOwnTransaction& operator=(const TOwnTransaction&) = delete;
    void Commit()
    {
        FDone = true;
        if (FOwn)
            FCnn.Commit();
    }

private:
    TDataBaseConnection& FCnn;
    bool FOwn;
    bool FDone = false;
};

// How many times a caller without a transaction of its own is served again after the server chose
// it as a deadlock's victim (the server rolled its work back; nothing of it stays).
constexpr int DeadlockTries = 20;

bool IsDeadlock(const std::exception& AError)
{
    return DbErrorKind(AError) == TDbErrorKind::Deadlock;
}

// Runs AWork again when the server picked it as a deadlock's victim, as long as the transaction is
// the work's own: a caller's transaction is gone with the deadlock and only the caller can redo it.
template <typename T>
T RetryingDeadlocks(TDataBaseConnection& ACnn, const std::function<T()>& AWork)
{
    const bool own = !ACnn.InTransaction();
    for (int attempt = 1;; ++attempt) {
        try {
            return AWork();
        } catch (const std::exception& e) {
            if (!own || attempt >= DeadlockTries || !IsDeadlock(e))
                throw;
        }
    }
}

// The clause that makes a select lock the rows it reads (and, on MariaDB, the gap where a missing
// row would go) until the transaction ends; the locked read also sees what others committed since
// the transaction began. SQLite locks the whole file on the first write anyway.
QString LockingClause(const TDataBaseConnection& ACnn)
{
    return ACnn.Driver() == drMySQL ? QStringLiteral(" FOR UPDATE") : QString();
}

QString LockingHint(const TDataBaseConnection& ACnn)
{
    return ACnn.Driver() == drMSSQL ? QStringLiteral(" WITH (UPDLOCK, HOLDLOCK)") : QString();
}

} // namespace

TDBFolios::TDBFolios(TDataBaseConnection& ACnn) : FCnn(ACnn) {}

bool TDBFolios::IsFolioWorkstationLevelEnabled()
{
    return FCnn.ExecuteScalar(QStringLiteral("SELECT Val FROM ConfigurationGlobalOption WHERE ConfigurationOptionDefinitionID=20004")).ToString()
           == QLatin1String("1");
}

void TDBFolios::GetFolioData(TClientDataSet& ARows, int AStoreID, const QString& AWorkstation, int ADocumentTypeID,
                             int ADocumentConceptID)
{
    SelectFolioRows(ARows, AStoreID, IsFolioWorkstationLevelEnabled() ? AWorkstation : QString(), ADocumentTypeID, ADocumentConceptID, false);
}

void TDBFolios::SelectFolioRows(TClientDataSet& ARows, int AStoreID, const QString& AWorkstation, int ADocumentTypeID,
                                int ADocumentConceptID, bool ALock)
{
    FCnn.SelectInto(ARows,
                    QStringList{QStringLiteral("SELECT * FROM Folio") + (ALock ? LockingHint(FCnn) : QString()), QStringLiteral("WHERE"),
                                QStringLiteral("  StoreID={0} AND"), QStringLiteral("  DocumentTypeID={1} AND"),
                                QStringLiteral("  COALESCE(DocumentConceptID, 0) IN (0, {2}) AND"),
                                QStringLiteral("  COALESCE(Workstation,'')={3:s}"), QStringLiteral("ORDER BY"),
                                QStringLiteral("  COALESCE(DocumentConceptID, 0) DESC") + (ALock ? LockingClause(FCnn) : QString())},
                    {Variant(AStoreID), Variant(ADocumentTypeID), Variant(ADocumentConceptID), Variant(AWorkstation)});
    if (ARows.IsEmpty())
        return;
    ARows.First();
    const int id = ARows.FieldByName(QStringLiteral("ID"))->AsInteger();
    const int parent = TUtil::VarToInt(ARows.FieldByName(QStringLiteral("OverrideParentID"))->Value());
    if (parent == 0)
        return;
    FCnn.SelectInto(ARows, QStringLiteral("SELECT * FROM Folio") + (ALock ? LockingHint(FCnn) : QString()) + QStringLiteral(" WHERE ID={0}")
                               + (ALock ? LockingClause(FCnn) : QString()),
                    {Variant(parent)});
    // A counter that defers to a row that is gone must not be served as a new counter.
    if (ARows.IsEmpty())
        throw Exception(TUtil::FormatSQL(MissingParentMessage, {Variant(id), Variant(parent)}));
    ARows.First();
}

QByteArray TDBFolios::GetFolioData(int AStoreID, const QString& AWorkstation, int ADocumentTypeID, int ADocumentConceptID)
{
    TClientDataSet rows;
    GetFolioData(rows, AStoreID, AWorkstation, ADocumentTypeID, ADocumentConceptID);
    return rows.Data();
}

QString TDBFolios::GetFolio(int AStoreID, const QString& AWorkstation, int ADocumentTypeID, int ADocumentConceptID, bool AIgnorePrefix,
                            QString* APrefix, const TCustomFolio* ACustomFolio)
{
    const bool manual =
        TUtil::VarToInt(FCnn.ExecuteScalar(QStringLiteral("SELECT IsCustomFolio FROM DocumentType WHERE ID={0}"), {Variant(ADocumentTypeID)})) == 1;
    if (manual && (ACustomFolio == nullptr || ACustomFolio->IsEmpty()))
        throw Exception(ManualFolioMessage);
    const bool perWorkstation = IsFolioWorkstationLevelEnabled();
    const QString workstation = perWorkstation ? AWorkstation : QString();
    return RetryingDeadlocks<QString>(FCnn, [&]() -> QString {
        int number = 0;
        int length = 0;
        QString prefix;
        QString uuid;
        TOwnTransaction transaction(FCnn);
        // The counter rows are read locked: a second caller waits here until the first is done, then
        // reads the row the first made or moved. Two callers of a key without a counter never both
        // make one.
        TClientDataSet folio;
        SelectFolioRows(folio, AStoreID, workstation, ADocumentTypeID, ADocumentConceptID, true);
        if (folio.IsEmpty()) {
            // No row to lock yet: the callers that would make the key's first counter line up on
            // the document type's row, and each reads the counters again once it is its turn.
            FCnn.SelectInto(folio, QStringLiteral("SELECT ID FROM DocumentType%1 WHERE ID={0}%2").arg(LockingHint(FCnn), LockingClause(FCnn)),
                            {Variant(ADocumentTypeID)});
            SelectFolioRows(folio, AStoreID, workstation, ADocumentTypeID, ADocumentConceptID, true);
        }
        if (!folio.IsEmpty()) {
            folio.First();
            const int id = folio.FieldByName(QStringLiteral("ID"))->AsInteger();
            if (TUtil::VarToInt(folio.FieldByName(QStringLiteral("Number"))->Value()) < 1)
                throw Exception(InvalidFolioMessage);
            length = TUtil::VarToInt(folio.FieldByName(QStringLiteral("Length"))->Value());
            prefix = folio.FieldByName(QStringLiteral("Prefix"))->AsString();
            uuid = folio.FieldByName(QStringLiteral("UUID"))->AsString();
            if (manual) {
                number = ACustomFolio->Number;
                prefix = ACustomFolio->Prefix;
                FCnn.Execute(QStringLiteral("UPDATE Folio SET Prefix={1:s}, Number={2}, LastUpdate={3:dtz} WHERE ID={0}"),
                             {Variant(id), Variant(prefix), Variant(number + 1), Variant(Now())});
            } else {
                // One statement takes the number: the row stays locked until the transaction ends, so
                // the value read back is this caller's.
                FCnn.Execute(QStringLiteral("UPDATE Folio SET Number=Number+1, LastUpdate={1:dtz} WHERE ID={0}"), {Variant(id), Variant(Now())});
                number = TUtil::VarToInt(FCnn.ExecuteScalar(QStringLiteral("SELECT Number FROM Folio WHERE ID={0}"), {Variant(id)})) - 1;
                if (number < 1)
                    throw Exception(InvalidFolioMessage);
            }
        } else {
            number = manual ? ACustomFolio->Number : 1;
            prefix = manual ? ACustomFolio->Prefix : QString();
            uuid = TUtil::NewUUID();
            folio.Append();
            folio.FieldByName(QStringLiteral("UUID"))->SetAsString(uuid);
            folio.FieldByName(QStringLiteral("LastUpdate"))->SetAsDateTime(Now());
            folio.FieldByName(QStringLiteral("DocumentTypeID"))->SetAsInteger(ADocumentTypeID);
            folio.FieldByName(QStringLiteral("DocumentConceptID"))->SetAsInteger(ADocumentConceptID);
            folio.FieldByName(QStringLiteral("StoreID"))->SetAsInteger(AStoreID);
            folio.FieldByName(QStringLiteral("Number"))->SetAsInteger(number + 1);
            folio.FieldByName(QStringLiteral("Length"))->SetAsInteger(0);
            folio.FieldByName(QStringLiteral("OverrideParentID"))->SetAsInteger(0);
            if (manual)
                folio.FieldByName(QStringLiteral("Prefix"))->SetAsString(prefix);
            if (perWorkstation)
                folio.FieldByName(QStringLiteral("Workstation"))->SetAsString(AWorkstation);
            folio.FieldByName(QStringLiteral("RecordStatusID"))->SetAsInteger(1);
            folio.Post();
            TDBRecords(FCnn).Save(QStringLiteral("Folio"), folio, false);
        }

        QString result = QString::number(number);
        if (length > 0)
            result = TUtil::LPad(Variant(result), length, QStringLiteral("0"));
        if (!AIgnorePrefix)
            result = prefix + result;
        if (APrefix != nullptr)
            *APrefix = prefix;
        TDBRecords(FCnn).AddToVorn(QStringLiteral("Folio"), uuid);
        transaction.Commit();
        return result;
    });
}

int TDBFolios::GetInitial(int AStore, const QString& AKeyField)
{
    // The key is searched and stored cut to eight characters in capitals, so a long key finds the
    // counter it made; it goes into the statement as a quoted literal.
    const QString key = AKeyField.left(8).toUpper();
    const TVariantList where{Variant(AStore), Variant(key)};
    return RetryingDeadlocks<int>(FCnn, [&]() -> int {
        TOwnTransaction transaction(FCnn);
        const auto increment = [&]() -> Variant {
            FCnn.Execute(QStringLiteral("update initial set keyvalue=keyvalue+1 where store={0} and keyfld={1:s}"), where);
            return FCnn.ExecuteScalar(QStringLiteral("select keyvalue from initial where store={0} and keyfld={1:s}"), where);
        };
        // Read locked, first thing in the transaction, as the folios are.
        TClientDataSet row;
        FCnn.SelectInto(row, QStringLiteral("select * from initial%1 where store={0} and keyfld={1:s}%2").arg(LockingHint(FCnn), LockingClause(FCnn)),
                        where);
        int result = 1;
        if (row.IsEmpty()) {
            TParams params;
            params.CreateParam(ftInteger, QStringLiteral("store")).SetValue(Variant(AStore));
            params.CreateParam(ftString, QStringLiteral("keyfld")).SetValue(Variant(key));
            params.CreateParam(ftInteger, QStringLiteral("keyvalue")).SetValue(Variant(2));
            params.CreateParam(ftString, QStringLiteral("uuid")).SetValue(Variant(TUtil::NewUUID()));
            try {
                TDBRecords(FCnn).Insert(QStringLiteral("initial"), params);
            } catch (const std::exception& e) {
                // A deadlock took the transaction with it: the whole take starts again.
                if (IsDeadlock(e))
                    throw;
                // Another caller made the counter meanwhile (the key is unique): take the next value of it.
                const Variant value = increment();
                if (value.IsNullOrEmpty())
                    throw;
                result = TUtil::VarToInt(value) - 1;
            }
        } else {
            result = TUtil::VarToInt(increment()) - 1;
        }
        transaction.Commit();
        return result;
    });
}

int TDBFolios::GetDocumentConceptID(int ADocumentTypeID)
{
    TClientDataSet type;
    FCnn.SelectInto(type, QStringLiteral("SELECT Name FROM DocumentType WHERE ID={0}"), {Variant(ADocumentTypeID)});
    if (type.IsEmpty())
        throw Exception(TUtil::FormatSQL(NoDocumentTypeMessage, {Variant(ADocumentTypeID)}));
    type.First();
    const QString name = type.FieldByName(QStringLiteral("Name"))->AsString();
    TClientDataSet concepts;
    FCnn.SelectInto(concepts,
                    QStringLiteral("SELECT ID FROM DocumentConcept WHERE DocumentTypeID={0} AND %1=1").arg(FCnn.QuoteName(QStringLiteral("Default"))),
                    {Variant(ADocumentTypeID)});
    if (concepts.IsEmpty())
        throw Exception(TUtil::FormatSQL(NoConceptMessage, {Variant(name)}));
    if (concepts.RecordCount() > 1)
        throw Exception(TUtil::FormatSQL(ManyConceptsMessage, {Variant(name)}));
    concepts.First();
    return concepts.FieldByName(QStringLiteral("ID"))->AsInteger();
}

int TDBFolios::GetDocumentStatusID(int ADocumentConceptID, int ADefaultDocumentStatusID)
{
    const int status = TUtil::VarToInt(
        FCnn.ExecuteScalar(QStringLiteral("SELECT TargetDocumentStatusID FROM DocumentConcept WHERE ID={0}"), {Variant(ADocumentConceptID)}));
    return status != 0 ? status : ADefaultDocumentStatusID;
}

int TDBFolios::GetErpSendStatusID(int ADocumentConceptID, int ADefaultErpStatusID)
{
    const int status = TUtil::VarToInt(
        FCnn.ExecuteScalar(QStringLiteral("SELECT TargetErpSendStatusID FROM DocumentConcept WHERE ID={0}"), {Variant(ADocumentConceptID)}));
    return status != 0 ? status : ADefaultErpStatusID;
}
