#pragma once
// The CFDI parse of the report window: the stored XML of one CFDI document or one payment CFDI of
// the ERP database as four client data-set files (header, concepts, payments, related documents)
// that invoice and payment templates name as the "SQL" of their data sets. The program's own
// stylesheet (resource "parserXMLToDataSetxslt") turns the document into one packet; this code
// completes it with catalog descriptions, the ERP's data on related and paid documents, the
// stamp's original chain and the QR text.
#include <QString>
#include <QStringList>

class TDataBaseConnection;
class TField;

namespace CFDiParse {

// The files, by the names templates give them.
inline const QString HeaderFile = QStringLiteral("CFDiParseXMLHeader.xml");
inline const QString DetailFile = QStringLiteral("CFDiParseXMLDetail.xml");
inline const QString PaymentFile = QStringLiteral("CFDiParseXMLPayment.xml");
inline const QString RelatedFile = QStringLiteral("CFDiParseXMLRelated.xml");
// The document's XML as it was read, for whoever looks into a render.
inline const QString XmlFile = QStringLiteral("cfdi.xml");
inline const QString TransformResource = QStringLiteral("parserXMLToDataSetxslt");

// The four data-set files, in the order above.
QStringList DataFileNames();
// AName's last part (after "/" or "\") when it is one of the four names (any letter case), in
// its own spelling; empty otherwise.
QString DataFileName(const QString& AName);

// Reads the payment CFDI (when APaymentUUID is given) or else the CFDI document with that ERP
// UUID and writes the four files and "cfdi.xml" into AFolder, replacing files there. Nothing
// happens when both UUIDs are empty. A UUID without a row raises "CFDI document <uuid> not found"
// (or "CFDI payment <uuid> not found"); a row without XML raises too. Totals and the QR text do
// not depend on the locale's separators.
void ParseDocument(TDataBaseConnection& ACnn, const QString& ADocumentUUID, const QString& APaymentUUID,
                   const QString& AFolder);

// Completes a code field with its description: the code, one blank and the description (the
// code and one blank when none is found), cut to the field's width; an empty field stays as it
// is. C_TipoDeComprobante, the payment-method fields and REL_TipoRelacion have fixed lists;
// other fields look the code up in ATable (column AKeyColumn, description ADescColumn).
void SetCatalogDescription(TDataBaseConnection& ACnn, TField* AField, const QString& ATable = QString(),
                           const QString& AKeyColumn = QString(), const QString& ADescColumn = QString());

// The QR text of a stamped CFDI: the SAT's verification address
// "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx" followed by
// "?Id=<uuid>&re=<issuer>&rr=<receiver>&tt=<total, six decimals after a "." whatever the
// locale>&fe=<last eight characters of the seal>".
QString QRText(const QString& AUUID, const QString& AIssuerRfc, const QString& AReceiverRfc, double ATotal,
               const QString& ASeal);

}  // namespace CFDiParse
