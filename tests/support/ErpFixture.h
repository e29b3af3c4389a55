#pragma once
// The project's ERP fixture (tests/fixtures/erp, described in its README.md): a schema file, its
// upgraded version and the seed folder "Data". Tests install it into a database of their own on
// the loopback MariaDB server (QTV_TEST_MYSQL) through our own install, then read the scenario
// rows by the IDs and UUIDs below.
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"

#include <QString>
#include <QStringList>
#include <memory>

struct TErpFixtureOptions {
    // Drop the database first, so the install starts from nothing.
    bool Fresh = true;
    // Install the upgraded schema file (version 1.1) instead of 1.0.
    bool Upgraded = false;
    // The connection parameter that lets the tables marked vornReplication write VornReplication.
    bool VornReplication = true;
    // Tables that get no seed rows.
    QStringList SkipTables;
    // Fill in the test certificate, its key and the cipher texts (FillErpFixtureSecrets).
    bool Secrets = true;
};

QString ErpFixtureDir();
// The schema file (1.0), or its upgraded version (1.1).
QString ErpFixtureSchemaFile(bool upgraded = false);
QString ErpFixtureDataDir();
// The folder of the SAT test certificate (EKU9003173C9.cer, .key, .password) in the shared
// fixtures (SharedFixturesDir()).
QString ErpFixtureCertsDir();

// A "MySQL" definition named "ErpFixture-<database>" on QTV_TEST_MYSQL's database `database`
// (TestDatabaseName; not created here); null when QTV_TEST_MYSQL is not set. Registers the engines.
std::shared_ptr<TConnection> ErpFixtureDefinition(const QString& database, bool vornReplication = true);

// The fixture in `database` (TestDatabaseName), and the definition that reaches it; null when
// QTV_TEST_MYSQL is not set (the caller fails: kNoTestMySQL). A fresh one is a copy, made by the
// server, of a template that TDBInstall installs once per process and option set (the template is
// dropped when the process ends); with Fresh = false TDBInstall installs over what is there.
// Raises what the install raises.
std::shared_ptr<TConnection> InstallErpFixture(const QString& database, const TErpFixtureOptions& options = {});

// Writes what the seed files cannot carry: CFDiKey 1 gets the certificate and key bytes of the
// SAT test certificate and the cipher text of its password (when the shared fixtures hold them),
// and the cipher text of the token "token-de-prueba";
// CFDiPAC 1 the cipher texts of "pac-secreto" (Password, CancellationPassword) and "pac-codigo"
// (Code); ConfigurationGlobalOption 2230094 the cipher text of "smtp-secreto".
void FillErpFixtureSecrets(TDataBaseConnection& cnn);

// Scenario rows of the fixture (see tests/fixtures/erp/README.md).
namespace ErpFixture {
inline constexpr int StoreID = 1;               // replicated, warehouse 1, register 1 (CAJA-01)
inline constexpr int OtherStoreID = 2;          // replicated, no keys, no PAC of its own
inline constexpr int UnreplicatedStoreID = 3;   // Vorn 'F'
inline constexpr int WarehouseID = 1;
inline constexpr int RegisterID = 1;
inline const QString Workstation = QStringLiteral("CAJA-01");
inline constexpr int SerialItemID = 1;          // SER-001: serials SN-0001, SN-0002 (on hand), SN-0003 (sold)
inline constexpr int BatchItemID = 2;           // LOT-001: batches L2024-01 (5), L2024-02 (3) with customs data
inline constexpr int WrongOnHandItemID = 3;     // PLN-001: on hand 9, movements 10 - 3 = 7
inline constexpr int CombinationItemID = 4;     // CMB-001: combinations 1 (4 on hand) and 2 (6 on hand)
inline constexpr int ServiceItemID = 5;         // SRV-001: type SV, NoInventory 1
inline constexpr int DecimalItemID = 6;         // DEC-001: Price 12345678901234.123456
inline constexpr int CancelledSaleID = 2;       // DocumentStatusID 2
inline constexpr int InvoiceDocumentID = 1;     // CFDiDocument A-15, stamped, Total 1160.00
inline const QString InvoiceStampUUID = QStringLiteral("5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A");
inline const QString InvoiceDocumentUUID = QStringLiteral("e5b583ce-23a2-5097-aa9a-71a77c20e689");
inline constexpr int CreditNoteDocumentID = 2;  // CFDiDocument NC-1 of A-15 (origin 1), unstamped, with a discount
inline const QString CreditNoteDocumentUUID = QStringLiteral("81f5edcd-c02e-5232-86a4-8b1a06e64a5f");
inline constexpr int UnstampedDocumentID = 3;   // CFDiDocument A-16, unstamped, CFDiPACID 0
inline const QString UnstampedDocumentUUID = QStringLiteral("4ee80e61-5447-577f-92c8-79e8e1638d57");
inline constexpr int GlobalInvoiceDocumentID = 31; // CFDiDocument A-14, global invoice (VAT 16 % and 0 %), stamped; sales 31, 32
inline const QString GlobalInvoiceDocumentUUID = QStringLiteral("a5f4a4d1-eacb-5400-b58d-52f0b2cfe340");
inline const QString GlobalInvoiceStampUUID = QStringLiteral("7A3C5E9B-2D4F-4B61-8C0E-1F2A3B4C5D6E");
inline constexpr int GlobalInvoiceFileID = 31;
inline constexpr int PaymentCFDiID = 1;         // CFDiOnAccountPayment P-1, stamped, pays 160.00 of A-15
inline const QString PaymentStampUUID = QStringLiteral("8C2D4E6F-1A3B-4C5D-8E9F-0A1B2C3D4E5F");
inline const QString PaymentCFDiUUID = QStringLiteral("4a8818e5-c9a0-5380-9b96-784e4adf741e");     // its row
inline constexpr int InvoiceReportID = 1;       // Report "Factura" (type 22): reports/Factura.fr3
inline constexpr int PaymentReportID = 2;       // Report "Pago" (type 70): reports/Pago.fr3
inline constexpr int PendingPaymentID = 1;      // OnAccountPayment without CFDI: 300 + 200 + store credit 50
inline constexpr int KeyID = 1;                 // CFDiKey of store 1, document type 30
inline constexpr int LargeTableRows = 2500;     // CFDiItem
inline const QString LargeTable = QStringLiteral("CFDiItem");
} // namespace ErpFixture
