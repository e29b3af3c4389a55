/*
 * Turns one stored CFDI document or payment into the files a report reads. ParseDocument fetches
 * the stored XML by UUID and writes it to the folder, then lets the CFD engine transform it into a
 * single packet. It copies that packet's header row and its three nested row sets (related
 * documents, concepts, payments) into four flat data sets. On the way, codes gain descriptions
 * through SetCatalogDescription, related and paid documents get figures from their own stored XML,
 * concept taxes are summed into the header, and the header gets the QR text. Each flat set is then
 * saved under its fixed file name, which DataFileName recognizes at the end of a path.
 */
#include "workbench/report/CFDiParse.h"

#include "cfdi/engine/CFDEngine.h"
#include "common/datasets/DataSets.h"
#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/core/Bcd.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"

#include <QDir>
#include <QSaveFile>

#include <memory>

namespace CFDiParse {

namespace {

// A code and its description, the description held as UTF-8 bytes.
struct TCode {
    const char* Code;
    const char* Text;
};

// Fixed lists, read by FixedList in place of a catalog table for the fields named in
// SetCatalogDescription.
const TCode VoucherTypes[] = {{"I", "Ingreso"}, {"E", "Egreso"}, {"T", "Traslado"}, {"P", "Pago"}};
const TCode PaymentMethods[] = {{"PUE", "Pago en una sola exhibición"}, {"PPD", "Pago en parcialidades o diferido"}};
const TCode RelationTypes[] = {
    {"01", "Nota de crédito de los documentos relacionados"},
    {"02", "Nota de débito de los documentos relacionados"},
    {"03", "Devolución de mercancía sobre facturas o traslados previos"},
    {"04", "Sustitución de los CFDI previos"},
    {"05", "Traslados de mercancias facturados previamente"},
    {"06", "Factura generada por los traslados previos"},
    {"07", "CFDI por aplicación de anticipo"}};

// The description of a code of a fixed list (letter case counts); empty for a code not listed.
template <size_t N>
QString FixedList(const TCode (&AList)[N], const QString& ACode)
{
    // A linear scan that takes the first entry whose code matches exactly.
    for (const TCode& c : AList)
        if (ACode == QLatin1String(c.Code))
            return QString::fromUtf8(c.Text);
    return QString();
}

bool IsName(const TField* AField, const char* AName)
{
    // Field names compare without letter case: "c_metodopago" matches "C_MetodoPago".
    return AField->FieldName().compare(QLatin1String(AName), Qt::CaseInsensitive) == 0;
}

// A number as the document writes it ("." before the decimals), whatever the locale; 0 when the
// text is no number.
double XmlNumber(const QString& AText)
{
    long double value = 0;
    // Read with invariant settings after trimming: " 1160.10 " gives 1160.1, and "abc" gives 0
    // instead of an error.
    if (!TryStrToFloat(AText.trimmed(), value, TFormatSettings::Invariant()))
        return 0;
    return static_cast<double>(value);
}

// The root element of a stored document's XML, read from a text of the database.
struct TStoredXml {
    TLibXml2Object Document;
    bool HasRoot = false;
    explicit TStoredXml(const QString& AText)
    {
        // Blank text loads nothing and leaves HasRoot false, so HasAttribute answers false.
        if (AText.trimmed().isEmpty())
            return;
        Document.Load(AText);
        HasRoot = Document.GetInterfaceNode() != nullptr;
    }
    bool HasAttribute(const QString& AName) { return HasRoot && Document.Root().HasAttribute(AName); }
    // Does not check HasRoot. Every caller here asks HasAttribute first.
    QString Attribute(const QString& AName) { return Document.Root().GetAttribute(AName); }
};

QString TextOf(const TClientDataSet& ADataSet, const QString& AField)
{
    const TField* f = ADataSet.FindField(AField);
    // A missing field and a null field both give an empty string.
    return f && !f->IsNull() ? f->AsString() : QString();
}

// A work data set with the fields of the definitions, nested ones left out, open and empty.
std::unique_ptr<TClientDataSet> FlatDataSet(const TFieldDefs& ADefs)
{
    std::unique_ptr<TClientDataSet> ds = NewClientDataSet();
    CreateFieldsFromDefs(ds.get(), ADefs, true);
    ds->CreateDataSet();
    return ds;
}

TClientDataSet* Nested(const TClientDataSet& AParent, const QString& AName)
{
    TField* f = AParent.FieldByName(AName);
    // A field of any other type stops the parse with an error naming the field.
    if (f->DataType() != ftDataSet)
        throw Exception(QStringLiteral("Field '%1' of the CFDI packet is not a nested data set").arg(AName));
    // The nested set belongs to the parent's field. Callers here do not free it and use it only
    // while the work packet lives.
    return static_cast<TDataSetField*>(f)->NestedDataSet();
}

void AddTo(TField* ATotal, const TField* AAmount)
{
    // Null counts as 0 on both sides: a null total plus 12.5 gives 12.5.
    const double amount = AAmount->IsNull() ? 0.0 : AAmount->AsFloat();
    ATotal->SetAsFloat((ATotal->IsNull() ? 0.0 : ATotal->AsFloat()) + amount);
}

void SaveFinal(TClientDataSet& ADataSet, const QString& AFileName)
{
    // The change log is merged first, so the saved file holds the rows as plain data rather than
    // as pending inserts.
    ADataSet.MergeChangeLog();
    ADataSet.SaveToFile(AFileName, dfXMLUTF8);
}

void WriteText(const QString& AFileName, const QString& AText)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file as it was.
    QSaveFile file(AFileName);
    const QByteArray bytes = AText.toUtf8();
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
    // A short write or a failed commit is reported as an error with the file's name.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw EFCreateError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, file.errorString()));
}

}  // namespace

// The four data files, in the order ParseDocument saves them last.
QStringList DataFileNames() { return {HeaderFile, DetailFile, PaymentFile, RelatedFile}; }

QString DataFileName(const QString& AName)
{
    // Only the part after the last slash or backslash is compared, in any letter case. A path
    // ending in one of the four names gives that name as declared, and anything else gives an
    // empty string.
    const QString trimmed = AName.trimmed();
    const qsizetype slash = std::max(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\')));
    const QString last = trimmed.mid(slash + 1);
    for (const QString& name : DataFileNames())
        if (last.compare(name, Qt::CaseInsensitive) == 0)
            return name;
    return QString();
}

QString QRText(const QString& AUUID, const QString& AIssuerRfc, const QString& AReceiverRfc, double ATotal,
               const QString& ASeal)
{
    // The shortest text of the double, so 1160.1 is not written 1160.099999.
    const QString total = TBcd::FromDouble(ATotal).ToFixed(6);
    // Only the seal's last 8 characters go into the text; a shorter seal goes in whole.
    const QString seal = ASeal.size() > 8 ? ASeal.right(8) : ASeal;
    // An "&" inside an RFC would end its parameter: the SAT's standard writes it "&amp;".
    const auto rfc = [](QString AText) { return AText.replace(QLatin1Char('&'), QLatin1String("&amp;")); };
    // A phone that scans the code opens the SAT's verification page with the document's data.
    return QStringLiteral("https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx"
                          "?Id=%1&re=%2&rr=%3&tt=%4&fe=%5")
        .arg(AUUID, rfc(AIssuerRfc), rfc(AReceiverRfc), total, seal);
}

void SetCatalogDescription(TDataBaseConnection& ACnn, TField* AField, const QString& ATable, const QString& AKeyColumn,
                           const QString& ADescColumn)
{
    // A null or empty code leaves the field untouched, with no lookup and no trailing space.
    const QString code = AField->IsNull() ? QString() : AField->AsString();
    if (code.isEmpty())
        return;
    QString description;
    // The fixed-list fields are recognized by name and never query the database. Other fields get
    // a description only when a table is given.
    if (IsName(AField, "C_TipoDeComprobante"))
        description = FixedList(VoucherTypes, code);
    else if (IsName(AField, "C_MetodoPago") || IsName(AField, "DR_MetodoDePagoDR") || IsName(AField, "REL_MetodoPago"))
        description = FixedList(PaymentMethods, code);
    else if (IsName(AField, "REL_TipoRelacion"))
        description = FixedList(RelationTypes, code);
    else if (!ATable.isEmpty()) {
        // Table and column names are placed inside brackets, and the code is the filter value. A
        // null or empty result gives no description.
        const Variant found = ACnn.ExecuteScalar(QStringLiteral("SELECT [{0}] FROM [{1}] WHERE [{2}]={3:s}"),
                                                 {Variant(ADescColumn), Variant(ATable), Variant(AKeyColumn), Variant(code)});
        description = found.IsNullOrEmpty() ? QString() : found.ToString();
    }
    // The field becomes the code, a space and the description: "PUE" gives "PUE Pago en una sola
    // exhibición". A code not found still gains a trailing space.
    QString text = code + QLatin1Char(' ') + description;
    // Cut to the field's size when it has one: with size 10, "PUE Pago e".
    if (AField->Size() > 0 && text.size() > AField->Size())
        text.truncate(AField->Size());
    AField->SetAsString(text);
}

void ParseDocument(TDataBaseConnection& ACnn, const QString& ADocumentUUID, const QString& APaymentUUID,
                   const QString& AFolder)
{
    // Both UUIDs empty does nothing. When both are given, the payment UUID wins.
    if (ADocumentUUID.isEmpty() && APaymentUUID.isEmpty())
        return;
    // These two settings stay on the connection after this call returns.
    ACnn.SetNoUseParamsForExecute(true);
    ACnn.SetParseQueryBeforeRun(true);

    const bool payment = !APaymentUUID.isEmpty();
    const QString uuid = payment ? APaymentUUID : ADocumentUUID;
    // The aliases are written as they are declared: MariaDB on Linux tells their letter case apart.
    const QStringList query =
        payment ? QStringList{QStringLiteral("SELECT C.UUID AS CustomerUUID, CFDi.OriginalStringSAT, F.XML"),
                              QStringLiteral("FROM CFDiOnAccountPayment CFDi"),
                              QStringLiteral("INNER JOIN CFDiFile F ON F.UUID=CFDi.CFDiFileUUID"),
                              QStringLiteral("LEFT JOIN Customer C ON C.UUID=CFDi.CustomerUUID"),
                              QStringLiteral("WHERE CFDi.UUID={0:s}")}
                : QStringList{QStringLiteral("SELECT cfdi.CustomerUUID, cfdi.OriginalStringSAT, F.XML, cfdi.XML AS [CFDiDocument.XML]"),
                              QStringLiteral("FROM CFDiDocument cfdi"),
                              QStringLiteral("LEFT JOIN CFDiFile F ON F.UUID=cfdi.CFDiFileUUID"),
                              QStringLiteral("WHERE cfdi.UUID={0:s}")};
    const QString what = payment ? QStringLiteral("CFDI payment") : QStringLiteral("CFDI document");

    std::unique_ptr<TClientDataSet> stored = NewClientDataSet();
    // Only the first row of the result is used.
    ACnn.SelectInto(*stored, query, {Variant(uuid)});
    if (stored->IsEmpty())
        throw Exception(QStringLiteral("%1 %2 not found").arg(what, uuid));
    stored->First();
    QString xml = TextOf(*stored, QStringLiteral("XML"));
    if (xml.isEmpty())
        xml = TextOf(*stored, QStringLiteral("CFDiDocument.XML"));
    if (xml.trimmed().isEmpty())
        throw Exception(QStringLiteral("%1 %2 has no XML").arg(what, uuid));
    const QDir folder(AFolder);
    // The XML is written before the transform, so it is on disk even if a later step throws.
    WriteText(folder.filePath(XmlFile), xml);

    // The whole document as one packet: a header row holding the three row sets.
    TCFDEngine engine;
    std::unique_ptr<TClientDataSet> work = NewClientDataSet();
    {
        // The transformed packet's buffer is freed at the end of this block, once the work set has
        // loaded it.
        const std::unique_ptr<QBuffer> packet =
            engine.GetTransformStream(xml, TCFDEngine::GetResourceAsString(TransformResource));
        work->LoadFromStream(packet.get());
    }
    // The work packet's first row is the document header. Its nested fields hold the row sets read
    // below.
    work->First();

    // Header.
    std::unique_ptr<TClientDataSet> header = FlatDataSet(work->FieldDefs());
    header->Append();
    CopyFieldValues(header.get(), work.get());
    // CreationDate is the moment of parsing, not a value from the document.
    header->FieldByName(QStringLiteral("CreationDate"))->SetValue(Variant(Now()));
    header->FieldByName(QStringLiteral("T_CadenaOriginalSAT"))->SetAsString(TextOf(*stored, QStringLiteral("OriginalStringSAT")));
    // No table is passed: this field and the two after C_FormaPago are described from the fixed
    // lists.
    SetCatalogDescription(ACnn, header->FieldByName(QStringLiteral("C_TipoDeComprobante")));
    SetCatalogDescription(ACnn, header->FieldByName(QStringLiteral("E_RegimenFiscal")), QStringLiteral("CFDiTaxRegime"),
                          QStringLiteral("Code"), QStringLiteral("Name"));
    SetCatalogDescription(ACnn, header->FieldByName(QStringLiteral("R_UsoCFDI")), QStringLiteral("CFDiConcept"),
                          QStringLiteral("Code"), QStringLiteral("Name"));
    SetCatalogDescription(ACnn, header->FieldByName(QStringLiteral("C_FormaPago")), QStringLiteral("CFDiTenderType"),
                          QStringLiteral("Code"), QStringLiteral("Description"));
    SetCatalogDescription(ACnn, header->FieldByName(QStringLiteral("C_MetodoPago")));
    SetCatalogDescription(ACnn, header->FieldByName(QStringLiteral("REL_TipoRelacion")));
    // A null total goes into the QR text as 0.
    const TField* total = header->FieldByName(QStringLiteral("C_Total"));
    const QString qr = QRText(TextOf(*header, QStringLiteral("UUID")), TextOf(*header, QStringLiteral("E_Rfc")),
                              TextOf(*header, QStringLiteral("R_Rfc")), total->IsNull() ? 0.0 : total->AsFloat(),
                              TextOf(*header, QStringLiteral("C_Sello")));
    // The report reads the bytes back as UTF-8.
    header->FieldByName(QStringLiteral("BBC"))->SetValue(Variant(qr.toUtf8()));
    // Posted here, then reopened once per concept below to add its taxes.
    header->Post();

    // Related documents, with the ERP's folio, series, total and payment method.
    TClientDataSet* relatedRows = Nested(*work, QStringLiteral("Relacionados"));
    std::unique_ptr<TClientDataSet> related = FlatDataSet(relatedRows->FieldDefs());
    // Each related row is looked up by REL_UUID against the stored documents' StampUUID. When none
    // is found, the row keeps only what the packet gave it.
    for (relatedRows->First(); !relatedRows->Eof(); relatedRows->Next()) {
        related->Append();
        CopyFieldValues(related.get(), relatedRows);
        std::unique_ptr<TClientDataSet> found = NewClientDataSet();
        ACnn.SelectInto(*found,
                        QStringList{QStringLiteral("SELECT cfdi.Folio, cfdi.Serial, cfdi.Total, F.XML"),
                                    QStringLiteral("FROM CFDiDocument cfdi"),
                                    QStringLiteral("INNER JOIN CFDiFile F ON F.UUID=cfdi.CFDiFileUUID"),
                                    QStringLiteral("WHERE cfdi.StampUUID={0:s}")},
                        {Variant(TextOf(*related, QStringLiteral("REL_UUID")))});
        if (!found->IsEmpty()) {
            found->First();
            related->FieldByName(QStringLiteral("REL_Folio"))->SetAsString(TextOf(*found, QStringLiteral("Folio")));
            related->FieldByName(QStringLiteral("REL_Serie"))->SetAsString(TextOf(*found, QStringLiteral("Serial")));
            // Blank stored XML gives no attributes, so REL_Total and REL_MetodoPago then keep
            // their copied values.
            TStoredXml document(TextOf(*found, QStringLiteral("XML")));
            if (document.HasAttribute(QStringLiteral("Total")))
                related->FieldByName(QStringLiteral("REL_Total"))
                    ->SetAsFloat(XmlNumber(document.Attribute(QStringLiteral("Total"))));
            if (document.HasAttribute(QStringLiteral("MetodoPago")))
                related->FieldByName(QStringLiteral("REL_MetodoPago"))
                    ->SetAsString(document.Attribute(QStringLiteral("MetodoPago")));
            // Described even when the stored XML had no MetodoPago. A null or empty value is left
            // as it is.
            SetCatalogDescription(ACnn, related->FieldByName(QStringLiteral("REL_MetodoPago")));
        }
        related->Post();
    }

    // Concepts, numbered from 1; their transferred IVA and IEPS add up in the header.
    TClientDataSet* conceptRows = Nested(*work, QStringLiteral("Conceptos"));
    std::unique_ptr<TClientDataSet> detail = FlatDataSet(conceptRows->FieldDefs());
    // Lines are numbered in packet order: three concepts give 1, 2 and 3.
    int line = 0;
    for (conceptRows->First(); !conceptRows->Eof(); conceptRows->Next()) {
        detail->Append();
        CopyFieldValues(detail.get(), conceptRows);
        detail->FieldByName(QStringLiteral("Line"))->SetAsInteger(++line);
        SetCatalogDescription(ACnn, detail->FieldByName(QStringLiteral("C_ClaveUnidad")), QStringLiteral("CFDiUnit"),
                              QStringLiteral("Code"), QStringLiteral("Name"));
        SetCatalogDescription(ACnn, detail->FieldByName(QStringLiteral("I_Impuesto1")), QStringLiteral("CFDiTax"),
                              QStringLiteral("Code"), QStringLiteral("Name"));
        SetCatalogDescription(ACnn, detail->FieldByName(QStringLiteral("I_Impuesto2")), QStringLiteral("CFDiTax"),
                              QStringLiteral("Code"), QStringLiteral("Name"));
        detail->Post();
        // The header's totals start from what was copied from the packet, null counting as 0.
        // Concepts with I_Importe1 16 and 8 add 24 to C_IVA.
        header->Edit();
        AddTo(header->FieldByName(QStringLiteral("C_IVA")), detail->FieldByName(QStringLiteral("I_Importe1")));
        AddTo(header->FieldByName(QStringLiteral("C_IEPS")), detail->FieldByName(QStringLiteral("I_Importe2")));
        header->Post();
    }

    // Payments, with the total of the document paid.
    TClientDataSet* paymentRows = Nested(*work, QStringLiteral("Pagos"));
    std::unique_ptr<TClientDataSet> payments = FlatDataSet(paymentRows->FieldDefs());
    for (paymentRows->First(); !paymentRows->Eof(); paymentRows->Next()) {
        payments->Append();
        CopyFieldValues(payments.get(), paymentRows);
        std::unique_ptr<TClientDataSet> found = NewClientDataSet();
        ACnn.SelectInto(*found,
                        QStringList{QStringLiteral("SELECT F.XML FROM CFDiDocument cfdi"),
                                    QStringLiteral("INNER JOIN CFDiFile F ON F.UUID=cfdi.CFDiFileUUID"),
                                    QStringLiteral("WHERE cfdi.StampUUID={0:s}")},
                        {Variant(TextOf(*payments, QStringLiteral("DR_IdDocumento")))});
        if (!found->IsEmpty()) {
            found->First();
            TStoredXml document(TextOf(*found, QStringLiteral("XML")));
            if (document.HasAttribute(QStringLiteral("Total")))
                payments->FieldByName(QStringLiteral("DR_Total"))
                    ->SetAsFloat(XmlNumber(document.Attribute(QStringLiteral("Total"))));
        }
        // The tender type is described whether or not the paid document was found.
        SetCatalogDescription(ACnn, payments->FieldByName(QStringLiteral("P_FormaDePagoP")),
                              QStringLiteral("CFDiTenderType"), QStringLiteral("Code"), QStringLiteral("Description"));
        payments->Post();
    }

    // The four files are written only after every row set is built. A throw earlier in this call
    // leaves only the XML file written by it.
    SaveFinal(*header, folder.filePath(HeaderFile));
    SaveFinal(*detail, folder.filePath(DetailFile));
    SaveFinal(*payments, folder.filePath(PaymentFile));
    SaveFinal(*related, folder.filePath(RelatedFile));
}

}  // namespace CFDiParse
