// Invoice and payment reports on the ERP fixture: the CFDI parse into the four data-set files, the
// report window that runs it on F5 and reads its own files, and the fixture's templates printed to
// PDF through the CFDI tools' render, read back with pdftotext and zbarimg.
#include "ReportTestSupport.h"

#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"
#include "platform/grid/DBGrid.h"
#include "support/ErpFixture.h"
#include "support/Locales.h"
#include "workbench/main/MainWindow.h"
#include "workbench/report/CFDiParse.h"
#include "workbench/report/DataSetItem.h"
#include "workbench/report/FrxFunctions.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Name of the database that InstallErpFixture builds for this suite. SetUpTestSuite then adds this
// file's own documents to it.
const QString Database = QStringLiteral("qtv_wb_report_cfdi");
// ERP row UUIDs (the report keys) of the fixture's stamped invoice A-15 and payment P-1.
const QString InvoiceUUID = ErpFixture::InvoiceDocumentUUID;
// ERP row key of payment P-1. When Parse gets both keys, this one wins over the document key, and
// the header then shows the payment's stamp UUID.
const QString PaymentUUID = ErpFixture::PaymentCFDiUUID;
// The fe= parameter of each expected QR code holds the last eight characters of the document's
// Sello. For example, the credit note's Sello ends in ENDSEAL1, so its QR code ends in
// fe=ENDSEAL1.
const QString InvoiceSeal = QStringLiteral("qHoCCw==");  // the last eight characters of A-15's seal
// Where a phone that scans the printed QR code goes: the SAT's verification page.
const QString SatQR = QStringLiteral("https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx");

// ---- documents of these tests, added to the fixture's database --------------------------------

// A credit note on A-15 and on a document whose XML has no MetodoPago, and on one the ERP does
// not have. Its series, folio, issuer RFC and name carry the characters XML must escape; its XML
// is kept only in CFDiDocument.XML (no CFDiFile).
const QString CreditNoteUUID = QStringLiteral("6d1b7a60-5c2e-4c58-9a2f-1f0b8e0c7e11");
// The credit note's stamp UUID, taken from its TimbreFiscalDigital and repeated in the StampUUID
// column. The header's UUID field and the QR code's Id= carry this value, not the row key
// CreditNoteUUID.
const QString CreditNoteStamp = QStringLiteral("C0FFEE00-1111-4222-8333-444455556666");
// StampUUID of the second related document. The credit note's related list names this stamp, so
// the Related file's second row is matched by stamp and gets Serie B and Total 250.
const QString OtherStamp = QStringLiteral("D0C00002-AAAA-4BBB-8CCC-DDDDEEEEFFFF");
// The third related stamp of the credit note and the first paid document in TwoPaymentsXml. The
// tests expect no stored document to match it, so its row keeps only the UUID.
const QString UnknownStamp = QStringLiteral("00000000-0000-4000-8000-000000000000");
// The first concept lists IEPS (003) before IVA (002), so the tests can check that tax slots
// follow the tax code and not the XML order. Its Parte elements, keyed by NoIdentificacion, fill
// the C_Brand, C_Style, C_Ext and C_Siz fields. The Total is 177.50, which is SubTotal 150 plus
// IVA 16 + 8 plus IEPS 3.50. RegimenFiscal 999 and UsoCFDI G02 are expected to have no catalog
// description.
const char* const CreditNoteXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="3.3" Serie="N&amp;C" Folio="7&quot;B" Fecha="2024-05-02T09:15:30" FormaPago="03" SubTotal="150.00" Descuento="0.00" Moneda="MXN" Total="177.50" TipoDeComprobante="E" MetodoPago="PUE" LugarExpedicion="42501" NoCertificado="30001000000500003416" Sello="c2VsbG8gZGUgbGEgbm90YQ==ENDSEAL1">
  <cfdi:CfdiRelacionados TipoRelacion="01">
    <cfdi:CfdiRelacionado UUID="5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A"/>
    <cfdi:CfdiRelacionado UUID="D0C00002-AAAA-4BBB-8CCC-DDDDEEEEFFFF"/>
    <cfdi:CfdiRelacionado UUID="00000000-0000-4000-8000-000000000000"/>
  </cfdi:CfdiRelacionados>
  <cfdi:Emisor Rfc="A&amp;B010101AB1" Nombre="Óptica &quot;La Luz&quot; &lt;Centro&gt; &amp; Cía" RegimenFiscal="999"/>
  <cfdi:Receptor Rfc="A&amp;C850101AB2" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" UsoCFDI="G02"/>
  <cfdi:Conceptos>
    <cfdi:Concepto ClaveProdServ="84111506" NoIdentificacion="DEV-1" Cantidad="1.5" ClaveUnidad="H87" Unidad="Pieza" Descripcion="Devolución &amp; ajuste &lt;1&gt;" ValorUnitario="66.666667" Importe="100.00">
      <cfdi:Impuestos>
        <cfdi:Traslados>
          <cfdi:Traslado Base="100.00" Impuesto="003" TipoFactor="Tasa" TasaOCuota="0.035000" Importe="3.50"/>
          <cfdi:Traslado Base="100.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="16.00"/>
        </cfdi:Traslados>
      </cfdi:Impuestos>
      <cfdi:InformacionAduanera NumeroPedimento="21  47  3807  8003832"/>
      <cfdi:Parte ClaveProdServ="84111506" NoIdentificacion="BRAND" Cantidad="1" Descripcion="Marca &amp; Co"/>
      <cfdi:Parte ClaveProdServ="84111506" NoIdentificacion="STYLE" Cantidad="1" Descripcion="Clásico"/>
      <cfdi:Parte ClaveProdServ="84111506" NoIdentificacion="EXT" Cantidad="1" Descripcion="Azul"/>
      <cfdi:Parte ClaveProdServ="84111506" NoIdentificacion="SIZ" Cantidad="1" Descripcion="27.5"/>
    </cfdi:Concepto>
    <cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="E48" Descripcion="Servicio" ValorUnitario="50.00" Importe="50.00">
      <cfdi:Impuestos>
        <cfdi:Traslados>
          <cfdi:Traslado Base="50.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="8.00"/>
        </cfdi:Traslados>
      </cfdi:Impuestos>
    </cfdi:Concepto>
  </cfdi:Conceptos>
  <cfdi:Complemento>
    <tfd:TimbreFiscalDigital Version="1.1" UUID="C0FFEE00-1111-4222-8333-444455556666" FechaTimbrado="2024-05-02T09:16:00" RfcProvCertif="SPR190613I52" SelloCFD="x" NoCertificadoSAT="30001000000500003416" SelloSAT="U0FUU0VBTA=="/>
  </cfdi:Complemento>
</cfdi:Comprobante>)";

// The second related document: its root has a Total but no MetodoPago.
const char* const OtherXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" Version="3.3" Serie="B" Folio="9" Total="250.00" TipoDeComprobante="I"/>)";

// A payment with two payments: the first pays a document the ERP does not have, the second A-15.
const QString TwoPaymentsUUID = QStringLiteral("2f3c4d5e-6a7b-4c8d-9e0f-a1b2c3d4e5f6");
// Two Pago elements with one DoctoRelacionado each, giving two Payment rows in document order.
// FormaDePagoP 03 has a description longer than the 20-character field, so the test expects it cut
// short.
const char* const TwoPaymentsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="3.3" Serie="P" Folio="2" Fecha="2024-06-01T08:00:00" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" LugarExpedicion="42501" Sello="AAAA">
  <cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="URE180429TM6" Nombre="UNIVERSIDAD ROBOTICA ESPAÑOLA" UsoCFDI="P01"/>
  <cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0"/></cfdi:Conceptos>
  <cfdi:Complemento>
    <pago10:Pagos Version="1.0">
      <pago10:Pago FechaPago="2024-05-31T18:30:00" FormaDePagoP="03" MonedaP="MXN" Monto="40.00">
        <pago10:DoctoRelacionado IdDocumento="00000000-0000-4000-8000-000000000000" Serie="Z" Folio="1" MonedaDR="MXN" MetodoDePagoDR="PPD" NumParcialidad="3" ImpSaldoAnt="100.00" ImpPagado="40.00" ImpSaldoInsoluto="60.00"/>
      </pago10:Pago>
      <pago10:Pago FechaPago="2024-06-01T08:00:00" FormaDePagoP="01" MonedaP="MXN" Monto="100.00">
        <pago10:DoctoRelacionado IdDocumento="5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A" Serie="A" Folio="15" MonedaDR="MXN" MetodoDePagoDR="PPD" NumParcialidad="2" ImpSaldoAnt="1000.00" ImpPagado="100.00" ImpSaldoInsoluto="900.00"/>
      </pago10:Pago>
    </pago10:Pagos>
    <tfd:TimbreFiscalDigital Version="1.1" UUID="9A9A9A9A-1B1B-4C1C-8D1D-2E2E2E2E2E2E" FechaTimbrado="2024-06-01T08:01:00" RfcProvCertif="SPR190613I52" NoCertificadoSAT="30001000000500003416" SelloSAT="X"/>
  </cfdi:Complemento>
</cfdi:Comprobante>)";

// ---- the fixture -------------------------------------------------------------------------------

std::shared_ptr<TConnection>& Erp()
{
    // A function-local static shared by SetUpTestSuite and every SetUp. It stays null when
    // InstallErpFixture gives nothing back, and SetUp turns that null into a skip.
    static std::shared_ptr<TConnection> definition;
    return definition;
}

// Returns only the tool's standard output, decoded as UTF-8, after waiting up to 120 s. The exit
// code and stderr are not read, so a tool that cannot start gives an empty string, and the text or
// QR comparison then fails.
QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// pdftotext's text of a PDF, blanks squeezed.
QString PdfText(const QByteArray& pdf, const QString& folder)
{
    // Each print case passes its own folder, so the fixed name text.pdf never collides between
    // cases or locales.
    const QString file = QDir(folder).filePath(QStringLiteral("text.pdf"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    // pdftotext -layout pads columns with runs of spaces. Squeezing runs of spaces and tabs to one
    // space lets an expected string like "500.00 1,000.00" match whatever the column widths are.
    // Newlines stay, so every expected string must lie within one printed line.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    return RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")})
        .replace(blanks, QStringLiteral(" "));
}

// What zbarimg reads from the first page rendered by pdftoppm at 300 dpi.
QString QRCodeOf(const QByteArray& pdf, const QString& folder)
{
    // Uses a separate file name from PdfText's text.pdf, because both functions write into the
    // same case folder.
    const QString file = QDir(folder).filePath(QStringLiteral("qr.pdf"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    // pdftoppm adds a page number and .png to this prefix. The exact numbering is not relied on:
    // the page*.png listing below finds the file.
    const QString prefix = QDir(folder).filePath(QStringLiteral("page"));
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-f"), QStringLiteral("1"),
                                         QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), file, prefix});
    const QStringList pages = QDir(folder).entryList({QStringLiteral("page*.png")});
    // No PNG means pdftoppm produced nothing. The empty result then fails the QR comparison
    // instead of calling zbarimg on a file that is not there.
    if (pages.isEmpty())
        return QString();
    // --raw prints only the decoded data, without the symbol-type prefix. trimmed() drops the
    // trailing newline, so the result compares directly with the URL.
    return RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QDir(folder).filePath(pages.first())})
        .trimmed();
}

// Shared fixture for the parse, window and print tests. The suite-level setup seeds the database
// once, and each test gets a fresh connection in FCnn.
class CFDiReport : public ReportEnvironment {
protected:
    // Runs once before the suite. It installs the fixture, then adds the credit note, its second
    // related document and the two-payment CFDI. If installation gives no connection, nothing is
    // inserted and every test skips in SetUp.
    static void SetUpTestSuite()
    {
        Erp() = InstallErpFixture(Database);
        if (!Erp())
            return;
        auto cnn = Erp()->CreateDBConnection();
        // Every statement in this file uses bracketed names and {n} placeholders filled from the
        // value list, and runs with query parsing on. SetUp does the same for FCnn.
        cnn->SetParseQueryBeforeRun(true);
        cnn->Open();
        const auto insert = [&](const QString& sql, const TVariantList& values) { cnn->Execute(sql, values); };
        // The credit note keeps its XML inline in CFDiDocument.XML, with no CFDiFileUUID. Its
        // OriginalStringSAT column is what the header's T_CadenaOriginalSAT returns as it stands.
        // The Serial and Folio columns repeat the characters that XML escapes.
        insert(QStringLiteral("INSERT INTO [CFDiDocument] ([UUID], [StampUUID], [DocumentStatusID], [StoreID], [Serial], "
                              "[Folio], [Total], [XML], [OriginalStringSAT]) VALUES ({0:s}, {1:s}, 1, 3, 'N&C', '7\"B', 177.5, "
                              "{2:s}, '||1.1|C0FFEE00||')"),
               {Variant(CreditNoteUUID), Variant(CreditNoteStamp), Variant(QString::fromUtf8(CreditNoteXml))});
        // The CFDiFile row goes in before the CFDiDocument row that points to it through
        // CFDiFileUUID.
        insert(QStringLiteral("INSERT INTO [CFDiFile] ([UUID], [XML]) VALUES ('f11e0002-0000-4000-8000-000000000000', {0:s})"),
               {Variant(QString::fromUtf8(OtherXml))});
        // Stored under StampUUID OtherStamp, so the credit note's CfdiRelacionado finds it. Its
        // Total and Serie come from OtherXml in CFDiFile.
        insert(QStringLiteral("INSERT INTO [CFDiDocument] ([UUID], [StampUUID], [DocumentStatusID], [StoreID], [Serial], "
                              "[Folio], [Total], [CFDiFileUUID]) VALUES ('d0c00002-0000-4000-8000-000000000000', {0:s}, 1, 3, "
                              "'B', '9', 250, 'f11e0002-0000-4000-8000-000000000000')"),
               {Variant(OtherStamp)});
        insert(QStringLiteral("INSERT INTO [CFDiFile] ([UUID], [XML]) VALUES ('f11e0003-0000-4000-8000-000000000000', {0:s})"),
               {Variant(QString::fromUtf8(TwoPaymentsXml))});
        // The payment row that Parse finds through TwoPaymentsUUID, with its XML in the CFDiFile
        // row inserted just above.
        insert(QStringLiteral("INSERT INTO [CFDiOnAccountPayment] ([UUID], [StoreID], [Serial], [Folio], [DocumentStatusID], "
                              "[CFDiFileUUID]) VALUES ({0:s}, 3, 'P', 2, 1, 'f11e0003-0000-4000-8000-000000000000')"),
               {Variant(TwoPaymentsUUID)});
        cnn->Close();
    }

    // Skips when no fixture was installed. It registers the connection in GlobalConnections,
    // because the report window and RenderPDF look connections up by name, and it gives each test
    // its own FCnn.
    void SetUp() override
    {
        ReportEnvironment::SetUp();
        if (!Erp())
            GTEST_SKIP() << "QTV_TEST_MYSQL is not set";
        GlobalConnections->Add(Erp());
        FCnn = Erp()->CreateDBConnection();
        FCnn->SetParseQueryBeforeRun(true);
    }

    void TearDown() override
    {
        // The connection is released before the base teardown runs.
        FCnn.reset();
        ReportEnvironment::TearDown();
    }

    // The four files of a parse into a folder of this test, each loaded.
    struct TParsed {
        // Header has one row. Detail has one row per Concepto, Payment one per Pago, and Related
        // one per CfdiRelacionado.
        std::unique_ptr<TClientDataSet> Header, Detail, Payment, Related;
    };
    // Always parses into the same Path("parse") folder, so a later Parse in the same test
    // overwrites the files of the earlier one before they are loaded. When both keys are given,
    // the payment key decides what is read.
    TParsed Parse(const QString& documentUUID, const QString& paymentUUID)
    {
        const QString folder = Path(QStringLiteral("parse"));
        QDir().mkpath(folder);
        CFDiParse::ParseDocument(*FCnn, documentUUID, paymentUUID, folder);
        TParsed parsed;
        const auto load = [&](const QString& name) {
            auto ds = std::make_unique<TClientDataSet>();
            ds->LoadFromFile(QDir(folder).filePath(name));
            return ds;
        };
        parsed.Header = load(CFDiParse::HeaderFile);
        parsed.Detail = load(CFDiParse::DetailFile);
        parsed.Payment = load(CFDiParse::PaymentFile);
        parsed.Related = load(CFDiParse::RelatedFile);
        return parsed;
    }

    // Reads the Report row's Template column as raw bytes. The print tests hand it to RenderPDF
    // through a QBuffer, and the template check compares it byte for byte with the fixture's .fr3
    // file.
    QByteArray Template(int reportID)
    {
        const Variant v = FCnn->ExecuteScalar(QStringLiteral("SELECT [Template] FROM [Report] WHERE [ID]={0}"), {Variant(reportID)});
        return v.ToBytes();
    }

    std::shared_ptr<TDataBaseConnection> FCnn;
};

// S, F and Null read the current record only, so tests move with First and Next before calling
// them.
QString S(const TClientDataSet& ds, const char* field) { return ds.FieldByName(QString::fromLatin1(field))->AsString(); }
double F(const TClientDataSet& ds, const char* field) { return ds.FieldByName(QString::fromLatin1(field))->AsFloat(); }
bool Null(const TClientDataSet& ds, const char* field) { return ds.FieldByName(QString::fromLatin1(field))->IsNull(); }

// ---- the parse -----------------------------------------------------------------------------------

TEST_F(CFDiReport, StampedInvoiceGivesHeaderAndConcepts)
{
    // TDateTime counts in days, so the later check with 1.0/86400 allows CreationDate to be at
    // most one second earlier than this moment.
    const TDateTime before = Now();
    TParsed p = Parse(InvoiceUUID, QString());
    ASSERT_EQ(p.Header->RecordCount(), 1);
    const TClientDataSet& h = *p.Header;
    // The header's UUID is the stamp UUID from the XML, not the ERP row key that was passed to
    // Parse.
    EXPECT_EQ(S(h, "UUID"), ErpFixture::InvoiceStampUUID);
    EXPECT_EQ(S(h, "C_Version"), "3.3");
    EXPECT_EQ(S(h, "C_Serie"), "A");
    EXPECT_EQ(S(h, "C_Folio"), "15");
    EXPECT_EQ(h.FieldByName("C_Fecha")->AsDateTime(), EncodeDateTime(2024, 3, 15, 10, 30, 0, 0));
    EXPECT_EQ(S(h, "C_LugarExpedicion"), "42501");
    // Catalog fields hold the code, a space and the description, as in "I Ingreso".
    EXPECT_EQ(S(h, "C_TipoDeComprobante"), "I Ingreso");
    EXPECT_EQ(S(h, "C_FormaPago"), "99 Por definir");
    EXPECT_EQ(S(h, "C_MetodoPago"), QString::fromUtf8("PPD Pago en parcialidades o diferido"));
    EXPECT_EQ(S(h, "C_Moneda"), "MXN");
    EXPECT_EQ(F(h, "C_SubTotal"), 1000.0);
    // A-15's XML has no Descuento, so the field stays null. The credit note writes
    // Descuento="0.00" and gets 0.0 instead.
    EXPECT_TRUE(Null(h, "C_Descuento"));
    EXPECT_EQ(F(h, "C_IVA"), 160.0);
    // Tax sums are always filled. With no IEPS in any concept, C_IEPS is 0 rather than null.
    EXPECT_EQ(F(h, "C_IEPS"), 0.0);
    EXPECT_EQ(F(h, "C_Total"), 1160.0);
    EXPECT_TRUE(S(h, "C_Sello").endsWith(InvoiceSeal));
    EXPECT_EQ(S(h, "E_Rfc"), "EKU9003173C9");
    EXPECT_EQ(S(h, "E_RegimenFiscal"), "601 General de Ley Personas Morales");
    EXPECT_EQ(S(h, "R_Rfc"), "URE180429TM6");
    EXPECT_EQ(S(h, "R_Nombre"), QString::fromUtf8("UNIVERSIDAD ROBOTICA ESPAÑOLA"));
    EXPECT_EQ(S(h, "R_UsoCFDI"), "G03 Gastos en general");
    EXPECT_EQ(S(h, "T_NoCertificadoSAT"), "30001000000500003416");
    EXPECT_EQ(h.FieldByName("T_FechaTimbrado")->AsDateTime(), EncodeDateTime(2024, 3, 15, 10, 31, 7, 0));
    EXPECT_EQ(S(h, "T_RfcProvCertif"), "SPR190613I52");
    EXPECT_FALSE(S(h, "T_SelloSAT").isEmpty());
    // The cadena is built from the version, the stamp UUID and FechaTimbrado, between || and |
    // separators.
    EXPECT_TRUE(S(h, "T_CadenaOriginalSAT").startsWith("||1.1|5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A|2024-03-15T10:31:07|"));
    EXPECT_TRUE(Null(h, "REL_TipoRelacion"));
    // The QR code text is stored in the BBC field as bytes. Id is the stamp, re and rr are the
    // issuer and receiver RFCs, tt is the total with six decimals (1160 becomes 1160.000000), and
    // fe is the last eight characters of the seal.
    EXPECT_EQ(QString::fromUtf8(h.FieldByName("BBC")->Value().ToBytes()),
              SatQR + "?Id=5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A&re=EKU9003173C9&rr=URE180429TM6&tt=1160.000000&fe=" + InvoiceSeal);
    EXPECT_GE(h.FieldByName("CreationDate")->AsDateTime().Val, before.Val - 1.0 / 86400);

    ASSERT_EQ(p.Detail->RecordCount(), 1);
    const TClientDataSet& d = *p.Detail;
    // Detail lines are numbered from 1 in document order.
    EXPECT_EQ(d.FieldByName("Line")->AsInteger(), 1);
    EXPECT_EQ(S(d, "C_ClaveProdServ"), "01010101");
    EXPECT_EQ(S(d, "C_NoIdentificacion"), "SRV-001");
    EXPECT_EQ(F(d, "C_Cantidad"), 2.0);
    EXPECT_EQ(S(d, "C_ClaveUnidad"), "E48 Unidad de servicio");
    // An apostrophe, a backslash and characters outside Latin-1 all come through unchanged.
    EXPECT_EQ(S(d, "C_Descripcion"), QString::fromUtf8("Instalación a domicilio (O'Higgins \\ Centro) — €, Ω, ñ"));
    EXPECT_EQ(F(d, "C_ValorUnitario"), 500.0);
    EXPECT_EQ(F(d, "C_Importe"), 1000.0);
    EXPECT_EQ(S(d, "I_Impuesto1"), "002 IVA");
    EXPECT_EQ(S(d, "I_TipoFactor1"), "Tasa");
    EXPECT_EQ(F(d, "I_TasaOCuota1"), 0.16);
    EXPECT_EQ(F(d, "I_Importe1"), 160.0);
    // A concept with a single tax leaves the second slot's fields null.
    EXPECT_TRUE(Null(d, "I_Impuesto2"));
    EXPECT_EQ(p.Payment->RecordCount(), 0);
    EXPECT_EQ(p.Related->RecordCount(), 0);

    // The XML as it was read lies beside the files.
    QFile xml(QDir(Path("parse")).filePath(CFDiParse::XmlFile));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QString stored = FCnn->ExecuteScalar(QStringLiteral("SELECT [XML] FROM [CFDiFile] WHERE [ID]=1")).ToString();
    EXPECT_EQ(QString::fromUtf8(xml.readAll()), stored);
}

TEST_F(CFDiReport, PaymentCFDIGivesItsPaymentsAndWinsOverTheDocument)
{
    // Both keys given: the payment is read.
    TParsed p = Parse(InvoiceUUID, PaymentUUID);
    const TClientDataSet& h = *p.Header;
    EXPECT_EQ(S(h, "UUID"), ErpFixture::PaymentStampUUID);
    EXPECT_EQ(S(h, "C_TipoDeComprobante"), "P Pago");
    EXPECT_EQ(S(h, "R_UsoCFDI"), "P01 Por definir");
    // A payment CFDI has no FormaPago at its root, so the field is null and not "code plus space".
    EXPECT_TRUE(Null(h, "C_FormaPago"));
    EXPECT_EQ(F(h, "C_Total"), 0.0);
    EXPECT_TRUE(S(h, "T_CadenaOriginalSAT").startsWith("||1.1|8C2D4E6F-1A3B-4C5D-8E9F-0A1B2C3D4E5F|"));
    EXPECT_TRUE(QString::fromUtf8(h.FieldByName("BBC")->Value().ToBytes())
                    .startsWith(SatQR + "?Id=8C2D4E6F-1A3B-4C5D-8E9F-0A1B2C3D4E5F&re=EKU9003173C9&rr=URE180429TM6&tt=0.000000&fe="));
    ASSERT_EQ(p.Detail->RecordCount(), 1);
    EXPECT_EQ(S(*p.Detail, "C_ClaveUnidad"), "ACT Actividad");
    // The payment's single concept carries no taxes. I_Importe1 stays null, while the header's
    // C_IVA sum is 0.
    EXPECT_TRUE(Null(*p.Detail, "I_Importe1"));
    EXPECT_EQ(F(h, "C_IVA"), 0.0);

    ASSERT_EQ(p.Payment->RecordCount(), 1);
    const TClientDataSet& pay = *p.Payment;
    EXPECT_EQ(pay.FieldByName("P_FechaPago")->AsDateTime(), EncodeDateTime(2024, 4, 1, 12, 0, 0, 0));
    EXPECT_EQ(S(pay, "P_FormaDePagoP"), "01 Efectivo");
    EXPECT_EQ(S(pay, "P_MonedaP"), "MXN");
    EXPECT_EQ(F(pay, "P_Monto"), 160.0);
    EXPECT_EQ(S(pay, "DR_IdDocumento"), ErpFixture::InvoiceStampUUID);
    EXPECT_EQ(S(pay, "DR_Serie"), "A");
    EXPECT_EQ(S(pay, "DR_Folio"), "15");
    EXPECT_EQ(S(pay, "DR_MonedaDR"), "MXN");
    EXPECT_EQ(S(pay, "DR_MetodoDePagoDR"), "PPD");
    EXPECT_EQ(pay.FieldByName("DR_NumParcialidad")->AsInteger(), 1);
    // The three amounts are consistent: 1160 saldo anterior minus 160 paid leaves 1000 insoluto.
    EXPECT_EQ(F(pay, "DR_ImpSaldoAnt"), 1160.0);
    EXPECT_EQ(F(pay, "DR_ImpPagado"), 160.0);
    EXPECT_EQ(F(pay, "DR_ImpSaldoInsoluto"), 1000.0);
    // The total of the document paid, from its stored XML.
    EXPECT_EQ(F(pay, "DR_Total"), 1160.0);

    // One row per payment; a document the ERP does not have leaves DR_Total empty.
    TParsed two = Parse(QString(), TwoPaymentsUUID);
    ASSERT_EQ(two.Payment->RecordCount(), 2);
    two.Payment->First();
    // The Payment file's field is 20 characters long. "03 Transferencia electrónica de fondos" is
    // cut to "03 Transferencia ele", which is exactly 20.
    EXPECT_EQ(S(*two.Payment, "P_FormaDePagoP"), QString::fromUtf8("03 Transferencia ele"));  // cut to its 20
    EXPECT_EQ(two.Payment->FieldByName("DR_NumParcialidad")->AsInteger(), 3);
    // The first Pago pays UnknownStamp, which matches no stored XML, so DR_Total is left null.
    EXPECT_TRUE(Null(*two.Payment, "DR_Total"));
    two.Payment->Next();
    EXPECT_EQ(F(*two.Payment, "P_Monto"), 100.0);
    EXPECT_EQ(F(*two.Payment, "DR_Total"), 1160.0);
}

TEST_F(CFDiReport, CreditNoteWithRelatedDocumentsEscapedTextsAndTaxSums)
{
    TParsed p = Parse(CreditNoteUUID, QString());
    const TClientDataSet& h = *p.Header;
    // The characters XML escapes come through whole: the processor wrote the packet.
    EXPECT_EQ(S(h, "C_Serie"), "N&C");
    EXPECT_EQ(S(h, "C_Folio"), "7\"B");
    EXPECT_EQ(S(h, "E_Rfc"), "A&B010101AB1");
    EXPECT_EQ(S(h, "E_Nombre"), QString::fromUtf8("Óptica \"La Luz\" <Centro> & Cía"));
    EXPECT_EQ(S(h, "E_RegimenFiscal"), "999 ");  // not in the catalog
    // G02 is not in the catalog either, so only the code and a trailing space remain.
    EXPECT_EQ(S(h, "R_UsoCFDI"), "G02 ");
    EXPECT_EQ(S(h, "C_TipoDeComprobante"), "E Egreso");
    EXPECT_EQ(S(h, "C_FormaPago"), QString::fromUtf8("03 Transferencia electrónica de fondos"));
    EXPECT_EQ(S(h, "C_MetodoPago"), QString::fromUtf8("PUE Pago en una sola exhibición"));
    EXPECT_EQ(F(h, "C_Descuento"), 0.0);
    EXPECT_EQ(S(h, "REL_TipoRelacion"), QString::fromUtf8("01 Nota de crédito de los documentos relacionados"));
    // Taken verbatim from the OriginalStringSAT column, not built from the stamp as it is for
    // A-15.
    EXPECT_EQ(S(h, "T_CadenaOriginalSAT"), "||1.1|C0FFEE00||");
    // Two concepts with IVA 16.00 and 8.00, one with IEPS 3.50.
    EXPECT_EQ(F(h, "C_IVA"), 24.0);
    EXPECT_EQ(F(h, "C_IEPS"), 3.5);
    // The expected URL keeps the RFCs' ampersands as &amp;. tt is 177.500000, and fe is ENDSEAL1,
    // the last eight characters of this Sello.
    EXPECT_EQ(QString::fromUtf8(h.FieldByName("BBC")->Value().ToBytes()),
              SatQR + "?Id=C0FFEE00-1111-4222-8333-444455556666&re=A&amp;B010101AB1&rr=A&amp;C850101AB2&tt=177.500000&fe=ENDSEAL1");

    ASSERT_EQ(p.Detail->RecordCount(), 2);
    TClientDataSet& d = *p.Detail;
    d.First();
    EXPECT_EQ(d.FieldByName("Line")->AsInteger(), 1);
    EXPECT_EQ(S(d, "C_Descripcion"), "Devolución & ajuste <1>");
    // C_ClaveUnidad joins the code with its catalog name. C_Unidad is the XML's own Unidad
    // attribute.
    EXPECT_EQ(S(d, "C_ClaveUnidad"), "H87 Pieza");
    EXPECT_EQ(S(d, "C_Unidad"), "Pieza");
    EXPECT_EQ(F(d, "C_Cantidad"), 1.5);
    // Six decimals are kept. The exact comparison holds because the same decimal literal always
    // gives the same double.
    EXPECT_EQ(F(d, "C_ValorUnitario"), 66.666667);
    // Each Parte is placed by its NoIdentificacion: BRAND goes to C_Brand, STYLE to C_Style, EXT
    // to C_Ext and SIZ to C_Siz.
    EXPECT_EQ(S(d, "C_Brand"), "Marca & Co");
    EXPECT_EQ(S(d, "C_Style"), QString::fromUtf8("Clásico"));
    EXPECT_EQ(S(d, "C_Ext"), "Azul");
    EXPECT_EQ(S(d, "C_Siz"), "27.5");
    // The inner double spaces of the pedimento number are kept as they are.
    EXPECT_EQ(S(d, "IA_NumeroPedimento"), "21  47  3807  8003832");
    // IVA and IEPS by their tax code, whatever their order in the document.
    EXPECT_EQ(S(d, "I_Impuesto1"), "002 IVA");
    EXPECT_EQ(F(d, "I_Importe1"), 16.0);
    // IEPS goes to slot 2 even though the XML lists it first, with rate 0.035 and amount 3.50.
    EXPECT_EQ(S(d, "I_Impuesto2"), "003 IEPS");
    EXPECT_EQ(F(d, "I_TasaOCuota2"), 0.035);
    EXPECT_EQ(F(d, "I_Importe2"), 3.5);
    d.Next();
    EXPECT_EQ(d.FieldByName("Line")->AsInteger(), 2);
    EXPECT_EQ(F(d, "I_Importe1"), 8.0);
    // The second concept has only IVA and no Parte elements, so slot 2 and C_Brand are null.
    EXPECT_TRUE(Null(d, "I_Importe2"));
    EXPECT_TRUE(Null(d, "C_Brand"));

    // One row per CfdiRelacionado, in the order the XML lists them.
    ASSERT_EQ(p.Related->RecordCount(), 3);
    TClientDataSet& r = *p.Related;
    r.First();
    // Matched by stamp to A-15's stored document. Serie, Folio and Total come from the ERP, and
    // the method of payment from A-15's XML plus its description.
    EXPECT_EQ(S(r, "REL_UUID"), ErpFixture::InvoiceStampUUID);
    EXPECT_EQ(S(r, "REL_Serie"), "A");
    EXPECT_EQ(S(r, "REL_Folio"), "15");
    EXPECT_EQ(F(r, "REL_Total"), 1160.0);
    EXPECT_EQ(S(r, "REL_MetodoPago"), QString::fromUtf8("PPD Pago en parcialidades o diferido"));
    r.Next();
    EXPECT_EQ(S(r, "REL_UUID"), OtherStamp);
    EXPECT_EQ(S(r, "REL_Serie"), "B");
    EXPECT_EQ(F(r, "REL_Total"), 250.0);
    // OtherXml's root has no MetodoPago, so the field stays null while its Total is still read.
    EXPECT_TRUE(Null(r, "REL_MetodoPago"));
    r.Next();
    EXPECT_EQ(S(r, "REL_UUID"), UnknownStamp);
    // No stored document matches, so only REL_UUID is filled.
    EXPECT_TRUE(Null(r, "REL_Folio"));
    EXPECT_TRUE(Null(r, "REL_Total"));
}

TEST_F(CFDiReport, NumbersDoNotDependOnTheLocale)
{
    // Comma as the decimal separator and period for thousands, active while the scope object
    // lives. Parsed numbers and the QR code's tt must still read the XML's period-decimal values.
    TFormatSettings comma = TFormatSettings::SpanishMexico();
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    TFormatSettingsScope scope(comma);
    TParsed invoice = Parse(InvoiceUUID, QString());
    EXPECT_EQ(F(*invoice.Header, "C_Total"), 1160.0);
    EXPECT_TRUE(QString::fromUtf8(invoice.Header->FieldByName("BBC")->Value().ToBytes()).contains("&tt=1160.000000&"));
    EXPECT_EQ(F(*invoice.Detail, "I_TasaOCuota1"), 0.16);
    TParsed note = Parse(CreditNoteUUID, QString());
    EXPECT_TRUE(QString::fromUtf8(note.Header->FieldByName("BBC")->Value().ToBytes()).contains("&tt=177.500000&"));
    note.Related->First();
    EXPECT_EQ(F(*note.Related, "REL_Total"), 1160.0);
    TParsed payment = Parse(QString(), PaymentUUID);
    EXPECT_EQ(F(*payment.Payment, "DR_Total"), 1160.0);
}

TEST_F(CFDiReport, UnknownUUIDsAndEmptyKeys)
{
    // A folder separate from "parse", so the emptiness checks below see only what this test
    // writes.
    const QString folder = Path(QStringLiteral("unknown"));
    QDir().mkpath(folder);
    struct TCase {
        QString Document, Payment, Message;
    };
    // The cases are an unknown document, a known document with an unknown payment (the payment key
    // is looked up and named in the error), and a stamp UUID passed where the ERP row key belongs.
    const QList<TCase> cases = {
        {"0a0a0a0a-0000-4000-8000-000000000000", "", "CFDI document 0a0a0a0a-0000-4000-8000-000000000000 not found"},
        {InvoiceUUID, "0b0b0b0b-0000-4000-8000-000000000000", "CFDI payment 0b0b0b0b-0000-4000-8000-000000000000 not found"},
        // A stamp UUID is not the ERP row's UUID.
        {ErpFixture::InvoiceStampUUID, "", "CFDI document 5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A not found"},
    };
    for (const TCase& c : cases) {
        // Stays empty if ParseDocument does not throw, so a case that unexpectedly succeeds fails
        // the comparison.
        QString message;
        try {
            CFDiParse::ParseDocument(*FCnn, c.Document, c.Payment, folder);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.Message);
    }
    // Nothing was written, and with both keys empty nothing happens at all.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    // With both keys empty, ParseDocument neither throws nor writes anything.
    CFDiParse::ParseDocument(*FCnn, QString(), QString(), folder);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// One catalog case. Field and Size define a one-field data set, and Code is the value set into it
// (an empty Code leaves the field null). Table, Key and Desc name the catalog table and its
// columns. With an empty Table the description still comes out, chosen by the field name alone, as
// in T giving "T Traslado".
struct TDescriptionCase {
    const char* Field;
    int Size;
    const char* Code;
    const char* Table;
    const char* Key;
    const char* Desc;
    const char* Expected;
};

TEST_F(CFDiReport, CatalogDescriptions)
{
    // The result is cut to the field's size. With size 20, PPD gives "PPD Pago en parciali", and
    // with size 5, 003 gives "003 I". The lower-case field name c_metodopago still finds its list,
    // but codes match only in their exact letter case.
    const QList<TDescriptionCase> cases = {
        {"C_TipoDeComprobante", 20, "T", "", "", "", "T Traslado"},
        {"C_TipoDeComprobante", 20, "N", "", "", "", "N "},  // outside the list
        {"C_TipoDeComprobante", 20, "i", "", "", "", "i "},  // codes compare with their letter case
        {"c_metodopago", 100, "PUE", "", "", "", "PUE Pago en una sola exhibición"},
        {"REL_MetodoPago", 60, "PPD", "", "", "", "PPD Pago en parcialidades o diferido"},
        {"DR_MetodoDePagoDR", 20, "PPD", "", "", "", "PPD Pago en parciali"},
        {"REL_TipoRelacion", 120, "04", "", "", "", "04 Sustitución de los CFDI previos"},
        {"REL_TipoRelacion", 120, "09", "", "", "", "09 "},
        {"C_FormaPago", 100, "99", "CFDiTenderType", "Code", "Description", "99 Por definir"},
        {"E_RegimenFiscal", 200, "601", "CFDiTaxRegime", "Code", "Name", "601 General de Ley Personas Morales"},
        {"E_RegimenFiscal", 200, "000", "CFDiTaxRegime", "Code", "Name", "000 "},
        {"I_Impuesto1", 5, "003", "CFDiTax", "Code", "Name", "003 I"},
        {"C_ClaveUnidad", 100, "", "CFDiUnit", "Code", "Name", ""},  // empty stays empty
    };
    for (const TDescriptionCase& c : cases) {
        // A fresh one-field data set for each case, so no value carries over between cases.
        TClientDataSet ds;
        ds.FieldDefs().Add(QString::fromLatin1(c.Field), ftString, c.Size);
        ds.CreateDataSet();
        ds.Append();
        TField* field = ds.Fields(0);
        if (*c.Code)
            field->SetAsString(QString::fromLatin1(c.Code));
        CFDiParse::SetCatalogDescription(*FCnn, field, QString::fromLatin1(c.Table), QString::fromLatin1(c.Key),
                                         QString::fromLatin1(c.Desc));
        // A null field is mapped to QString(), which compares equal to the empty expected text of
        // the last case.
        EXPECT_EQ(field->IsNull() ? QString() : field->AsString(), QString::fromUtf8(c.Expected)) << c.Field << " " << c.Code;
    }
}

// ---- the report window -----------------------------------------------------------------------------

// Records the message boxes the exception display would show.
class TRecordingBoxes : public IMsgDlgProvider {
public:
    // Records the text and returns 1 without showing anything, so the exception display never
    // blocks the test.
    int MsgDlg(const QString& AText, int, const TMessageButtons&, const QPoint&, const QString&) override
    {
        Texts << AText;
        return 1;
    }
    // The texts in the order the display asked for them.
    QStringList Texts;
};

TEST_F(CFDiReport, F5InTheMainWindowShowsTheCFDIDataSets)
{
    auto boxes = std::make_shared<TRecordingBoxes>();
    // Replaces the global provider for this test. It is reset at the end so later tests show their
    // boxes normally.
    MsgDlgProvider = boxes;
    // Only the report window is registered, so the main window's New action creates a TFormReport.
    // The registry is cleared again after the window is gone.
    ClearMainActionRegistry();
    RegisterReportWindow();
    {
        // Kept in an inner scope, so the window is destroyed before the registry and provider are
        // reset.
        TFormMain main;
        main.show();
        // The F5 key click below goes to this window, so it must be active first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
        main.ActionNew->trigger();
        ProcessEvents();
        auto* form = dynamic_cast<TFormReport*>(main.ActiveReport());
        ASSERT_NE(form, nullptr);
        // As a user: choose the connection, type the document's UUID, add a data set naming a file.
        const int index = form->cmbConnections->findText(Erp()->Name());
        ASSERT_GE(index, 0);
        form->cmbConnections->setCurrentIndex(index);
        // setCurrentIndex does not emit QComboBox::activated, which Qt raises only for user
        // choices. The test emits it so the window's handler runs as it would for a click.
        emit form->cmbConnections->activated(index);
        // Column 0 of InputKeys holds the key name and column 1 its value.
        const int keyRow = form->KeyNames().indexOf(QStringLiteral("@CFDiDocument.UUID"));
        form->InputKeys->item(keyRow, 1)->setText(CreditNoteUUID);
        main.ActionDatasetAdd->trigger();
        ProcessEvents();

        const auto f5 = [&](const QString& sql) {
            form->MemoQuery->setPlainText(sql);
            // The main window's idle rules, which run when the event loop waits, turn the action on.
            for (int i = 0; i < 100 && !main.ActionSQL->isEnabled(); ++i) {
                QEventLoop wait;
                QTimer::singleShot(20, &wait, &QEventLoop::quit);
                wait.exec();
            }
            // F5 goes to the main window, as a user would press it. The result is whatever data
            // set the form holds afterwards.
            QTest::keyClick(&main, Qt::Key_F5);
            ProcessEvents();
            return form->ClientDataSet();
        };
        // The query text is just the name of one of the parse's files.
        TClientDataSet* shown = f5(QStringLiteral("CFDiParseXMLHeader.xml"));
        ASSERT_TRUE(boxes->Texts.isEmpty()) << boxes->Texts.join("\n").toStdString();
        ASSERT_EQ(shown->RecordCount(), 1);
        EXPECT_EQ(S(*shown, "UUID"), CreditNoteStamp);
        EXPECT_EQ(S(*shown, "E_Nombre"), QString::fromUtf8("Óptica \"La Luz\" <Centro> & Cía"));
        EXPECT_EQ(F(*shown, "C_Total"), 177.5);
        // The grid shows the data set's columns.
        EXPECT_EQ(form->Grid()->Model()->columnCount(), shown->FieldCount());
        // Kept so the next checks can see that a new run moves to a new folder and removes this
        // one.
        const QString folder = form->ParseFolder();
        EXPECT_FALSE(folder.isEmpty());

        // Spaces and a newline around the file name are ignored.
        shown = f5(QStringLiteral("  CFDiParseXMLDetail.xml\n"));
        EXPECT_EQ(shown->RecordCount(), 2);
        EXPECT_EQ(F(*shown, "I_Importe1"), 16.0);
        shown = f5(QStringLiteral("CFDiParseXMLRelated.xml"));
        ASSERT_EQ(shown->RecordCount(), 3);
        EXPECT_EQ(S(*shown, "REL_Folio"), "15");
        // Every run parses into a folder of its own.
        EXPECT_NE(form->ParseFolder(), folder);
        // Besides using a new folder, each run deletes the folder of the run before it.
        EXPECT_FALSE(QDir(folder).exists());

        // The payment, keyed by its own input.
        form->InputKeys->item(keyRow, 1)->setText(QString());
        form->SetKeyValue(QStringLiteral("@CFDiOnAccountPayment.UUID"), PaymentUUID);
        shown = f5(QStringLiteral("CFDiParseXMLPayment.xml"));
        ASSERT_EQ(shown->RecordCount(), 1);
        EXPECT_EQ(S(*shown, "DR_IdDocumento"), ErpFixture::InvoiceStampUUID);
        EXPECT_EQ(F(*shown, "DR_Total"), 1160.0);
        // The file name matches regardless of letter case.
        shown = f5(QStringLiteral("cfdiparsexmlheader.XML"));
        EXPECT_EQ(S(*shown, "C_TipoDeComprobante"), "P Pago");

        // An unknown UUID: the error at once, and the previous parse is gone.
        form->SetKeyValue(QStringLiteral("@CFDiOnAccountPayment.UUID"), QStringLiteral("0b0b0b0b"));
        f5(QStringLiteral("CFDiParseXMLHeader.xml"));
        // Exactly one box is shown, carrying the parse's message for the unknown key.
        EXPECT_EQ(boxes->Texts, QStringList{QStringLiteral("CFDI payment 0b0b0b0b not found")});
        EXPECT_TRUE(form->ParseFolder().isEmpty());
        form->close();
    }
    ClearMainActionRegistry();
    MsgDlgProvider.reset();
}

// Report windows used directly, without the main window, so each can be driven through its own
// methods.
TEST_F(CFDiReport, TwoWindowsReadTheirOwnFiles)
{
    TTestFormReport invoice, payment;
    for (TTestFormReport* form : {&invoice, &payment}) {
        form->SelectConnection(Erp()->Name());
        form->AddDataset();
        form->MemoQuery->setPlainText(QStringLiteral("CFDiParseXMLHeader.xml"));
    }
    // Each window parses into a folder of its own, so two windows never read each other's files.
    invoice.XMLParseDocument(InvoiceUUID, QString());
    payment.XMLParseDocument(QString(), PaymentUUID);
    EXPECT_NE(invoice.ParseFolder(), payment.ParseFolder());
    // Loads each data-set item from the file named in its query, inside that window's own folder.
    invoice.ResolveDataSets();
    payment.ResolveDataSets();
    EXPECT_EQ(S(*invoice.DataSetItem(0)->DataSet(), "UUID"), ErpFixture::InvoiceStampUUID);
    EXPECT_EQ(S(*payment.DataSetItem(0)->DataSet(), "UUID"), ErpFixture::PaymentStampUUID);
    // With both keys empty the window keeps its last parse.
    invoice.XMLParseDocument(QString(), QString());
    invoice.ResolveDataSets();
    EXPECT_EQ(S(*invoice.DataSetItem(0)->DataSet(), "UUID"), ErpFixture::InvoiceStampUUID);
    // A window's folder goes with it.
    QString gone;
    {
        // Destroyed at the end of the block, which is expected to delete its folder while the
        // other windows keep theirs.
        TTestFormReport transient;
        transient.SelectConnection(Erp()->Name());
        transient.XMLParseDocument(InvoiceUUID, QString());
        gone = transient.ParseFolder();
        EXPECT_TRUE(QFileInfo::exists(QDir(gone).filePath(CFDiParse::HeaderFile)));
    }
    EXPECT_FALSE(QDir(gone).exists());
    EXPECT_TRUE(QDir(payment.ParseFolder()).exists());
    // Without a connection the parse asks for one.
    TTestFormReport none;
    // Clears the selection and applies it through the window's handler, so the window has no
    // connection when the parse runs.
    none.cmbConnections->setCurrentIndex(-1);
    none.cmbConnectionsSelect();
    QString message;
    try {
        none.XMLParseDocument(InvoiceUUID, QString());
    } catch (const Exception& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, QString::fromUtf8("No ha seleccionado una conexión"));
}

// ---- printing -------------------------------------------------------------------------------------

struct TPrintCase {
    // Used in the trace message and, with spaces removed, in the case's folder name.
    const char* Name;
    int ReportID;
    // Chooses whether UUID is passed to RenderPDF as the payment key or as the document key.
    bool Payment;
    QString UUID;
    QStringList Texts;  // expected in pdftotext's text, blanks squeezed
    // The exact text zbarimg must decode from the first page.
    QString QR;
};

TEST_F(CFDiReport, FixtureTemplatesPrintToPDFInAnyLocale)
{
    // The same URL the header test expects in A-15's BBC field.
    const QString invoiceQR = SatQR + "?Id=5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A&re=EKU9003173C9&rr=URE180429TM6&tt=1160.000000&fe=" + InvoiceSeal;
    // The credit note is printed with the invoice template. Amounts print with comma thousands and
    // period decimals in every locale, as in "Total: 1,160.00".
    const QList<TPrintCase> cases = {
        {"invoice", ErpFixture::InvoiceReportID, false, InvoiceUUID,
         {"ESCUELA KEMPER URGATE", "Factura A-15", "Folio fiscal: 5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A",
          "RFC: EKU9003173C9", "Régimen fiscal: 601 General de Ley Personas Morales", "Fecha: 2024-03-15 10:30:00",
          "Receptor: UNIVERSIDAD ROBOTICA ESPAÑOLA", "RFC: URE180429TM6", "Uso CFDI: G03 Gastos en general",
          "Forma de pago: 99 Por definir", "Método de pago: PPD Pago en parcialidades o diferido",
          "1 2 E48 Unidad de servicio 01010101", "500.00 1,000.00", "Subtotal: 1,000.00", "IVA: 160.00",
          "Total: 1,160.00", "MIL CIENTO SESENTA", "Certificado del SAT: 30001000000500003416",
          "Certificación: 2024-03-15 10:31:07"},
         invoiceQR},
        {"payment", ErpFixture::PaymentReportID, true, PaymentUUID,
         {"Recibo electrónico de pago P-1", "Folio fiscal: 8C2D4E6F-1A3B-4C5D-8E9F-0A1B2C3D4E5F", "Tipo: P Pago",
          "1 1 ACT Actividad 84111506 Pago", "Pagos", "2024-04-01 12:00:00 01 Efectivo MXN 160.00",
          "Documento relacionado: 5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A Serie-Folio: A-15",
          "Método de pago: PPD Moneda: MXN", "Parcialidad: 1", "Total del documento: 1,160.00",
          "Saldo anterior: 1,160.00", "Importe pagado: 160.00", "Saldo insoluto: 1,000.00", "Total: 0.00"},
         SatQR + "?Id=8C2D4E6F-1A3B-4C5D-8E9F-0A1B2C3D4E5F&re=EKU9003173C9&rr=URE180429TM6&tt=0.000000&fe=1ieCOw=="},
        {"credit note", ErpFixture::InvoiceReportID, false, CreditNoteUUID,
         {"Factura N&C-7\"B", "Óptica \"La Luz\" <Centro> & Cía", "Devolución & ajuste <1>", "1.5 H87 Pieza",
          "Documentos relacionados: 01 Nota de crédito de los documentos relacionados",
          "5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A A 15 PPD Pago en parcialidades o diferido 1,160.00",
          "D0C00002-AAAA-4BBB-8CCC-DDDDEEEEFFFF B 9 250.00", UnknownStamp, "IVA: 24.00", "IEPS: 3.50",
          "Total: 177.50"},
         SatQR + "?Id=C0FFEE00-1111-4222-8333-444455556666&re=A&amp;B010101AB1&rr=A&amp;C850101AB2&tt=177.500000&fe=ENDSEAL1"},
    };
    // The templates are the fixture's files, as the seed put them into the Report table.
    for (const auto& [id, file] : {std::pair{ErpFixture::InvoiceReportID, "Factura.fr3"},
                                   std::pair{ErpFixture::PaymentReportID, "Pago.fr3"}}) {
        // Each template in the Report table must match the fixture's .fr3 file byte for byte.
        QFile source(QDir(ErpFixtureDir()).filePath(QStringLiteral("reports/") + QString::fromLatin1(file)));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_EQ(Template(id), source.readAll()) << file << ": regenerate Data/40-Reports.xml (README)";
    }
    QMap<QString, QString> textsByCase;
    // First the C library's own numbers, then those of desktops that write decimals with a comma,
    // with the program's settings following them.
    for (const char* locale : {"C", kCommaLocales[0], kCommaLocales[1]}) {
        // The loop runs "C" first, so its texts are recorded before the comma locales compare
        // against them.
        const bool commaLocale = std::string(locale) != "C";
        TFormatSettings settings = TFormatSettings::SpanishMexico();
        if (commaLocale) {
            settings.DecimalSeparator = u',';
            settings.ThousandSeparator = u'.';
        }
        TFormatSettingsScope scope(settings);
        // Set only for the comma locales. If the locale cannot be set, Error() is non-empty and
        // the assertion stops the test.
        std::optional<TNumericLocaleScope> numbers;
        if (commaLocale) {
            numbers.emplace(locale);
            ASSERT_TRUE(numbers->Error().isEmpty()) << numbers->Error().toStdString();
        }
        for (const TPrintCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " in " + locale);
            // Set to true before each render. The test expects RenderPDF to leave it false.
            GlobalIsCopy = true;
            QBuffer templ;
            templ.setData(Template(c.ReportID));
            templ.open(QIODevice::ReadOnly);
            QBuffer pdf;
            pdf.open(QIODevice::WriteOnly);
            // Only one key is given: the payment key for the payment case, and the document key
            // otherwise.
            TFormReport::RenderPDF(Erp()->Name(), &templ, c.Payment ? QString() : c.UUID, c.Payment ? c.UUID : QString(), &pdf);
            EXPECT_FALSE(GlobalIsCopy);
            ASSERT_TRUE(pdf.data().startsWith("%PDF"));
            // One folder per report ID, locale and case name, so PDF, text and page images from
            // different passes never mix.
            const QString folder = Path(QStringLiteral("pdf-%1-%2").arg(c.ReportID).arg(QLatin1String(locale))) + QString::fromLatin1(c.Name).remove(' ');
            QDir().mkpath(folder);
            const QString text = PdfText(pdf.data(), folder);
            for (const QString& expected : c.Texts)
                EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n---\n" << text.toStdString();
            EXPECT_EQ(QRCodeOf(pdf.data(), folder), c.QR);
            // Screenshots are taken only in the C pass and only when QTV_SCREENSHOTS names a
            // folder. The first page PNG is copied there under the case name.
            if (!commaLocale && !qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS")) {
                const QString page = QDir(folder).filePath(QDir(folder).entryList({QStringLiteral("page*.png")}).value(0));
                QFile::copy(page, QDir(qEnvironmentVariable("QTV_SCREENSHOTS"))
                                      .filePath(QStringLiteral("cfdi-%1.png").arg(QString::fromLatin1(c.Name).replace(' ', '-'))));
            }
            // The C pass records each case's text. Every comma-locale pass must then give exactly
            // the same text, so no printed number can depend on the locale.
            if (!commaLocale)
                textsByCase[QString::fromLatin1(c.Name)] = text;
            else
                EXPECT_EQ(text, textsByCase.value(QString::fromLatin1(c.Name)));
        }
    }
}

TEST_F(CFDiReport, RenderWithAnUnknownConnectionOrDocumentFails)
{
    QBuffer templ;
    templ.setData(Template(ErpFixture::InvoiceReportID));
    templ.open(QIODevice::ReadOnly);
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    const auto failure = [&](const QString& connection, const QString& uuid) {
        try {
            // The template buffer is rewound before each attempt, because a render that fails part
            // way may already have read from it.
            templ.seek(0);
            TFormReport::RenderPDF(connection, &templ, uuid, QString(), &pdf);
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    };
    // The connection is looked up by name, and an unknown name throws before anything is rendered.
    EXPECT_EQ(failure(QStringLiteral("Nowhere"), InvoiceUUID), "Connection \"Nowhere\" not found");
    EXPECT_EQ(failure(Erp()->Name(), QStringLiteral("nothing")), "CFDI document nothing not found");
    // Neither failing render wrote any bytes to the output buffer.
    EXPECT_EQ(pdf.size(), 0);
}

}  // namespace
