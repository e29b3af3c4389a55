#pragma once
// Folios of the ERP's documents and the lookups of document types and concepts, on one connection.
//
// A folio is a number per store, document type and concept (optionally per workstation) with a
// prefix and a fixed width, kept as a counter row in the table Folio whose Number is the next
// number to hand out. GetFolio reads the counter rows locked (the caller's transaction, or one of
// its own when none is open) and takes the number with one atomic increment, or makes the key's
// first counter row under the same lock, so two callers never get the same number and a key never
// gets two counters; the old table `initial` is served the same way by GetInitial. A take in a
// transaction of its own that the server ends as a deadlock's victim is done again.
//
// TDBFolios sits beside the record operations (it needs them to write the counter rows); like
// TDBRecords it works on the caller's connection, which one thread uses at a time.
#include "common/datasets/DataSets.h"
#include "connections/engine/DataBaseConnection.h"

#include <QByteArray>
#include <QString>

class TDBFolios {
public:
    explicit TDBFolios(TDataBaseConnection& ACnn);

    // The next folio of the store, document type and concept (and the workstation, when folios are
    // kept per workstation): the number, padded with zeros to the counter's Length (cut to its last
    // Length digits when longer), after the counter's Prefix unless AIgnorePrefix. APrefix, when
    // given, receives the Prefix. Without a counter row one is made (Number 2, Length 0) and the
    // folio is 1; a counter that names a parent row that does not exist raises Exception naming both. A document type whose folio the user types (IsCustomFolio 1) takes ACustomFolio's
    // prefix and number and leaves the counter after it. The counter row is recorded for
    // replication. Raises Exception with the Spanish messages for a manual type without a folio and
    // for a counter below 1 (nothing is changed then).
    QString GetFolio(int AStoreID, const QString& AWorkstation, int ADocumentTypeID, int ADocumentConceptID,
                     bool AIgnorePrefix = false, QString* APrefix = nullptr, const TCustomFolio* ACustomFolio = nullptr);
    // The packet of the counter rows that apply, the applicable one first (the concept's row before
    // the type's general one); when that row names a parent (OverrideParentID), the parent alone
    // (Exception naming the counter when the parent does not exist).
    QByteArray GetFolioData(int AStoreID, const QString& AWorkstation, int ADocumentTypeID, int ADocumentConceptID);
    // The same rows straight into a data set (opened on its first row).
    void GetFolioData(TClientDataSet& ARows, int AStoreID, const QString& AWorkstation, int ADocumentTypeID,
                      int ADocumentConceptID);
    // Whether folios are kept per workstation (global option 20004 is "1").
    bool IsFolioWorkstationLevelEnabled();

    // The next value of a counter of the table `initial`, keyed by the store and the first eight
    // characters of the key in capitals (the key is stored as it is searched, so it is found again);
    // a new counter starts at 1.
    int GetInitial(int AStore, const QString& AKeyField);

    // The default concept of a document type. Raises Exception "No existe el Tipo de documento {0}",
    // or, with the type's name, "No hay un concepto definido para el documento: ..." (none) and
    // "No hay un único concepto definido para el documento: ..." (several).
    int GetDocumentConceptID(int ADocumentTypeID);
    // The concept's target document status, or the default when it has none (or is unknown).
    int GetDocumentStatusID(int ADocumentConceptID, int ADefaultDocumentStatusID);
    // The concept's target ERP send status, or the default when it has none (or is unknown).
    int GetErpSendStatusID(int ADocumentConceptID, int ADefaultErpStatusID);

private:
    // The rows of GetFolioData for a workstation already resolved; ALock reads them locked.
    void SelectFolioRows(TClientDataSet& ARows, int AStoreID, const QString& AWorkstation, int ADocumentTypeID, int ADocumentConceptID,
                         bool ALock);

    TDataBaseConnection& FCnn;
};
