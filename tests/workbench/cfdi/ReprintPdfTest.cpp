// The PDF reprint against the ERP fixture: the stored PDFs of a stamped invoice and a payment CFDI
// rendered again by the report templates of the register's store and workstation, read back with
// pdftotext.
#include "CFDiToolsTestSupport.h"

#include "connections/registry/Connections.h"
#include "workbench/cfdi/CFDiReStamp.h"
#include "workbench/cfdi/CFDiReprintPdf.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString InvoiceUUID = ErpFixture::InvoiceDocumentUUID;
const QString PaymentUUID = ErpFixture::PaymentCFDiUUID;

// pdftotext's text of the PDF, blanks squeezed.
QString PdfText(const QByteArray& APdf)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cfdi.pdf"));
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(APdf);
    f.close();
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    p.waitForFinished(60000);
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    return QString::fromUtf8(p.readAllStandardOutput()).replace(blanks, QStringLiteral(" "));
}

class ReprintPdfTest : public TCFDiToolsTest {
protected:
    void SetUp() override
    {
        TCFDiToolsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The render opens the registry's connection of the run's name: the program's "ERP".
        Erp = GlobalConnections->GetItem(kErpConnection)->CreateDBConnection();
    }
    void TearDown() override
    {
        if (Erp)
            Erp->Close();
        TCFDiToolsTest::TearDown();
    }

    // The lines run as the window runs them; Log gets what the run logged inside the frames.
    void Reprint(const QStringList& ALines)
    {
        TRecordingLog run;
        TCFDiReprintPdf operation(*Erp, run, FixedClock());
        RunCFDiUUIDs(ALines, run, {}, [&](const QString& ALine) { operation.ProcessUUID(ALine); });
        for (const QString& line : run.Lines)
            if (!line.startsWith(QLatin1String("Process UUID: ")) && !line.isEmpty())
                Log.Lines << line;
    }

    QByteArray Pdf(int AFileID) { return Cnn->ExecuteScalar(QStringLiteral("SELECT PDF FROM CFDiFile WHERE ID={0}"), {Variant(AFileID)}).ToBytes(); }
    QByteArray FileRow(int AFileID) { return Cnn->Select(QStringLiteral("SELECT * FROM CFDiFile WHERE ID={0}"), {Variant(AFileID)}); }

    std::shared_ptr<TDataBaseConnection> Erp;
};

TEST_F(ReprintPdfTest, TheInvoiceAndThePaymentGetTheirPdfAgain)
{
    // File 1 holds a stored PDF of 34 bytes, file 2 none.
    EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT LENGTH(PDF) FROM CFDiFile WHERE ID=1")).ToInt(), 34);
    EXPECT_TRUE(Cnn->ExecuteScalar(QStringLiteral("SELECT PDF FROM CFDiFile WHERE ID=2")).IsNull());
    Reprint({InvoiceUUID, PaymentUUID});
    EXPECT_EQ(Log.Lines, (QStringList{"Generando pdf...", "[OK] CFDi PDF Saved", "Generando pdf...", "[OK] CFDi PDF Saved"}));

    const struct {
        int FileID;
        QStringList Texts;
    } files[] = {
        {1, {"Factura A-15", "Folio fiscal: 5B1E9C2A-7D3F-4E21-9A6C-0F1E2D3C4B5A", "Total: 1,160.00"}},
        {2, {"Recibo electrónico de pago P-1", "Folio fiscal: 8C2D4E6F-1A3B-4C5D-8E9F-0A1B2C3D4E5F", "Importe pagado: 160.00"}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.FileID);
        const QByteArray pdf = Pdf(f.FileID);
        ASSERT_TRUE(pdf.startsWith("%PDF")) << pdf.left(40).toHex().constData();
        EXPECT_GT(Cnn->ExecuteScalar(QStringLiteral("SELECT LENGTH(PDF) FROM CFDiFile WHERE ID={0}"), {Variant(f.FileID)}).ToInt(), 1000);
        const QString text = PdfText(pdf);
        for (const QString& expected : f.Texts)
            EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n---\n" << text.toStdString();
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT LastUpdateUserID FROM CFDiFile WHERE ID={0}"), {Variant(f.FileID)}).ToInt(), -15);
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT LastUpdate FROM CFDiFile WHERE ID={0}"), {Variant(f.FileID)}).ToDateTime(), FixedNow());
        // Only the file's own columns were written.
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT SourceApp FROM CFDiFile WHERE ID={0}"), {Variant(f.FileID)}).ToString(),
                  QStringLiteral("Fixture"));
    }
    EXPECT_TRUE(Pac->Calls().isEmpty());
}

// After a re-stamp the reprint prints the document as it is now: the new stamp, not the cancelled one.
TEST_F(ReprintPdfTest, AReStampedDocumentPrintsItsNewStamp)
{
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    Pac->AcceptCancellation(oldStamp);
    Pac->AcceptStamping();
    {
        TRecordingLog run;
        TCFDiReStamp operation(*Erp, run, FixedClock());
        RunCFDiUUIDs({InvoiceUUID}, run, {}, [&](const QString& ALine) { operation.ProcessUUID(ALine); });
        ASSERT_FALSE(run.Text().contains(QStringLiteral("[ERROR]"))) << run.Text().toStdString();
    }
    ASSERT_EQ(Pac->Issued().size(), 1);
    const QString newStamp = Pac->Issued().first();
    Reprint({InvoiceUUID});
    EXPECT_EQ(Log.Lines, (QStringList{"Generando pdf...", "[OK] CFDi PDF Saved"}));
    const QString text = PdfText(Pdf(1));
    EXPECT_TRUE(text.contains(QStringLiteral("Folio fiscal: ") + newStamp)) << text.toStdString();
    EXPECT_FALSE(text.contains(oldStamp)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Factura A-15"))) << text.toStdString();
}

// A UUID that is both a document and a payment CFDI prints as the document.
TEST_F(ReprintPdfTest, ADocumentWinsOverAPaymentOfTheSameUUID)
{
    Execute(QStringLiteral("UPDATE CFDiOnAccountPayment SET UUID={0:s} WHERE ID=1"), {Variant(InvoiceUUID)});
    const QByteArray payment = FileRow(2);
    Reprint({InvoiceUUID});
    EXPECT_EQ(Log.Lines, (QStringList{"Generando pdf...", "[OK] CFDi PDF Saved"}));
    EXPECT_TRUE(PdfText(Pdf(1)).contains(QStringLiteral("Factura A-15")));
    EXPECT_EQ(FileRow(2), payment);
}

// Whatever stops the reprint leaves the stored PDF as it was, and the log says why.
TEST_F(ReprintPdfTest, FailuresKeepTheStoredPdf)
{
    const struct {
        const char* Name;
        QString UUID;
        QString Statement; // prepares the case
        QString Undo;      // and puts the fixture back for the next one
        QString Error;     // the log's error line starts so
    } cases[] = {
        {"no such UUID", QStringLiteral("no-es-un-uuid"), {}, {}, QStringLiteral("[ERROR] UUID not found")},
        {"an empty line", QString(), {}, {}, QStringLiteral("[ERROR] UUID not found")},
        // A document that is there is never "not found": the message names it and what it lacks.
        {"the register is gone", InvoiceUUID, QStringLiteral("UPDATE CFDiDocument SET RegisterID=99 WHERE ID=1"),
         QStringLiteral("UPDATE CFDiDocument SET RegisterID=1 WHERE ID=1"),
         QStringLiteral("[ERROR] The CFDiDocument ") + InvoiceUUID + QStringLiteral(" cannot be printed: its Register row 99 does not exist")},
        {"its file row is gone", InvoiceUUID, QStringLiteral("UPDATE CFDiDocument SET CFDiFileID=77 WHERE ID=1"),
         QStringLiteral("UPDATE CFDiDocument SET CFDiFileID=1 WHERE ID=1"),
         QStringLiteral("[ERROR] The CFDiDocument ") + InvoiceUUID + QStringLiteral(" has no stamped file: its CFDiFile row 77 does not exist")},
        {"a payment that names no file", PaymentUUID.toUpper(), QStringLiteral("UPDATE CFDiOnAccountPayment SET CFDiFileID=0 WHERE ID=1"),
         QStringLiteral("UPDATE CFDiOnAccountPayment SET CFDiFileID=2 WHERE ID=1"),
         QStringLiteral("[ERROR] The CFDiOnAccountPayment ") + PaymentUUID + QStringLiteral(" has no stamped file: it names no CFDiFile row")},
        {"a file row without XML", InvoiceUUID, QStringLiteral("UPDATE CFDiFile SET VoidSignature=XML, XML='' WHERE ID=1"),
         QStringLiteral("UPDATE CFDiFile SET XML=VoidSignature, VoidSignature=NULL WHERE ID=1"),
         QStringLiteral("[ERROR] The CFDiDocument ") + InvoiceUUID + QStringLiteral(" has no stamped file: its CFDiFile row 1 holds no XML")},
        {"no template for the workstation", InvoiceUUID, QStringLiteral("UPDATE Report SET Workstation='CAJA-09' WHERE ID=1"),
         QStringLiteral("UPDATE Report SET Workstation='CAJA-01' WHERE ID=1"),
         QStringLiteral("[ERROR] No hay reporte configurado para la generación del pdf: StoreID=1, Workstation=CAJA-01")},
        {"a template that is none", InvoiceUUID, QStringLiteral("UPDATE Report SET Template=CONCAT('no es una plantilla', Template) WHERE ID=1"),
         QStringLiteral("UPDATE Report SET Template=SUBSTRING(Template, 20) WHERE ID=1"), QStringLiteral("[ERROR] ")},
        {"a document without XML", InvoiceUUID, QStringLiteral("UPDATE CFDiFile SET XML=CONCAT('  ', XML) WHERE ID=1"),
         QStringLiteral("UPDATE CFDiFile SET XML=SUBSTRING(XML, 3) WHERE ID=1"), QStringLiteral("[ERROR] ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Statement.isEmpty())
            Execute(c.Statement);
        Log.Lines.clear();
        const QByteArray before = FileRow(1);
        Reprint({c.UUID});
        const QStringList errors = Log.Lines.filter(QRegularExpression(QStringLiteral("^\\[ERROR\\]")));
        ASSERT_EQ(errors.size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(errors.first().startsWith(c.Error)) << errors.first().toStdString();
        EXPECT_FALSE(Log.Lines.contains(QStringLiteral("[OK] CFDi PDF Saved")));
        EXPECT_EQ(FileRow(1), before);
        if (!c.Undo.isEmpty())
            Execute(c.Undo);
    }
    // With the fixture back, the same document prints.
    Log.Lines.clear();
    Reprint({InvoiceUUID});
    EXPECT_EQ(Log.Lines, (QStringList{"Generando pdf...", "[OK] CFDi PDF Saved"}));
}

} // namespace
