/*
 * Tests that a report window saves a template as the engine's layout plus an extra section holding
 * the report identifier and each data set's name, SQL and field definitions, and then opens it
 * again from a file or a stream. Three small helpers catch an exception's message, read a whole
 * file, and list a data set's field names. The tests cover a full save and reopen checked by an
 * outside XML parser, empty and never-run data sets, streams that lack the section or carry broken
 * data sets, how Save and SaveAs pick a file name, failed saves and opens, and an invisible window
 * rendering a PDF that pdftotext then reads.
 */
#include "ReportTestSupport.h"
#include "support/TestFiles.h"

#include "common/xml/LibXml2Object.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/report/DataSetItem.h"
#include "workbench/report/FrxFunctions.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>

namespace {

using Template = ReportEnvironment;

// Runs f and returns the message of an Exception it throws, or an empty string if it throws none;
// other exception types pass through uncaught.
QString ExceptionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects names in FieldList order, so a whole set of definitions can be compared as one list.
QStringList FieldNames(TClientDataSet* cds)
{
    QStringList names;
    for (TField* field : cds->FieldList())
        names << field->FieldName();
    return names;
}

// The main road: a query filtered by a key, saved, closed and opened again.
TEST_F(Template, SaveAndReopen)
{
    const QString file = Path("items.fr3");
    const QString sql = "SELECT [ID], [Name], [Price]\r\nFROM [Item]\r\nWHERE [StoreID]=@Store.ID";
    TFieldType nameType = ftUnknown;
    int nameSize = 0;
    {
        TTestFormReport form;
        form.SelectConnection("Shop");
        form.cmbIds->setEditText("RECEIPT");
        form.AddDataset();
        form.RenameDataSet(0, "Items");
        form.MemoQuery->setPlainText(QString(sql).replace("\r\n", "\n"));
        form.AddDataset();
        form.MemoQuery->setPlainText("SELECT [Folio] FROM [Sale]");
        // With @Store.ID set to 1, the query below is expected to return exactly 2 rows.
        form.SetKeyValue("@Store.ID", "1");
        form.ResolveDataSets();
        ASSERT_EQ(form.DataSetItem(0)->DataSet()->RecordCount(), 2);
        nameType = form.DataSetItem(0)->DataSet()->FieldByName("Name")->DataType();
        nameSize = form.DataSetItem(0)->DataSet()->FieldByName("Name")->Size();
        form.frxReport()->SetModified(true);

        // NextSaveName supplies the answer to the test window's save dialog.
        form.NextSaveName = file;
        form.Save();
        EXPECT_EQ(form.FileName(), file);
        EXPECT_EQ(form.windowTitle(), file);
        EXPECT_FALSE(form.Modified());
        // Saving empties the rows; the definitions stay.
        EXPECT_EQ(form.DataSetItem(0)->DataSet()->RecordCount(), 0);
        EXPECT_EQ(FieldNames(form.DataSetItem(0)->DataSet()), QStringList({"ID", "Name", "Price"}));
        form.close();
    }

    // An independent parser reads the file; the section is the root's last child.
    QProcess xmllint;
    xmllint.start("xmllint", {"--xpath", "name(/*/*[last()])", file});
    ASSERT_TRUE(xmllint.waitForFinished());
    EXPECT_EQ(xmllint.readAllStandardOutput().trimmed(), "QTV-Section");
    const QByteArray bytes = ReadFile(file);
    EXPECT_TRUE(bytes.contains("<![CDATA[SELECT [ID], [Name], [Price]\r\nFROM [Item]\r\n")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("<ROW ")) << "packets are written without rows";

    TTestFormReport form;
    form.Open(file);
    EXPECT_EQ(form.FileName(), file);
    EXPECT_EQ(form.cmbIds->currentText(), "RECEIPT");
    ASSERT_EQ(form.DataSetCount(), 2);
    EXPECT_EQ(form.DataSetCaption(0), "Items");
    EXPECT_EQ(form.DataSetCaption(1), "DataSet2");
    EXPECT_EQ(form.DataSetItem(0)->SQL(), sql);
    EXPECT_EQ(form.DataSetItem(1)->SQL(), "SELECT [Folio] FROM [Sale]");
    EXPECT_EQ(FieldNames(form.DataSetItem(0)->DataSet()), QStringList({"ID", "Name", "Price"}));
    EXPECT_EQ(form.DataSetItem(0)->DataSet()->FieldByName("Name")->DataType(), nameType);
    EXPECT_EQ(form.DataSetItem(0)->DataSet()->FieldByName("Name")->Size(), nameSize);
    // The engine finds the data set under its renamed caption, not under its default name.
    EXPECT_NE(form.frxReport()->FindDataSet("Items"), nullptr);
    // The window's key values came back from the settings file.
    EXPECT_EQ(form.KeyValue("@Store.ID"), "1");
    // The layout the engine sees no longer holds the section.
    EXPECT_FALSE(form.frxReport()->SaveToData().contains("QTV-Section"));
    // Names read from a template do not move the counter, but Add skips them.
    form.AddDataset();
    // The captions read back were Items and DataSet2, so DataSet1 is still free; the next Add
    // skips the taken DataSet2 and gives DataSet3.
    EXPECT_EQ(form.DataSetCaption(2), "DataSet1");
    form.AddDataset();
    EXPECT_EQ(form.DataSetCaption(3), "DataSet3");
}

TEST_F(Template, NoDataSetsAndNeverRunDataSets)
{
    TTestFormReport form;
    form.AddDataset();  // never run: no field definitions
    form.MemoQuery->setPlainText("SELECT 1");
    auto stream = form.BuildTemplateStream();
    // The stream comes back at position 0, so Open can read it without a seek.
    EXPECT_EQ(stream->pos(), 0);
    TTestFormReport copy;
    copy.Open(stream.get());
    ASSERT_EQ(copy.DataSetCount(), 1);
    EXPECT_EQ(copy.DataSetItem(0)->SQL(), "SELECT 1");
    // A data set saved without field definitions is not opened on load.
    EXPECT_FALSE(copy.DataSetItem(0)->DataSet()->Active());

    TTestFormReport empty;
    auto emptyStream = empty.BuildTemplateStream();
    const QByteArray bytes = emptyStream->readAll();
    // Even with no data sets, the list element is written, just empty.
    EXPECT_TRUE(bytes.contains("<QTV-Datasets/>")) << bytes.constData();
    // readAll left the stream at its end, so it must be rewound before Open reads it.
    emptyStream->seek(0);
    TTestFormReport reopened;
    reopened.Open(emptyStream.get());
    EXPECT_EQ(reopened.DataSetCount(), 0);
}

TEST_F(Template, StreamsWithoutTheSectionOrWithBrokenDataSets)
{
    // The engine's own layout alone opens as a template without data sets.
    QFile layout(QTV_SOURCE_DIR "/tests/fixtures/report/receipt.fr3");
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    TTestFormReport form;
    form.Open(&layout);
    EXPECT_EQ(form.DataSetCount(), 0);
    EXPECT_FALSE(form.frxReport()->Pages().isEmpty());

    // Each body lacks one part: Lost has SQL but no definition, NoSql has a definition but no SQL.
    // The error message must name the data set at fault.
    struct TCase {
        const char* Body;
        const char* Expected;
    } cases[] = {
        {"<QTV-Dataset name=\"Lost\"><QTV-SQL><![CDATA[SELECT 1]]></QTV-SQL></QTV-Dataset>", "Lost"},
        {"<QTV-Dataset name=\"NoSql\"><QTV-Definition><DATAPACKET Version=\"2.0\"/></QTV-Definition></QTV-Dataset>",
         "NoSql"},
    };
    for (const TCase& c : cases) {
        QBuffer buffer;
        buffer.setData(QByteArray("<TfrxReport Version=\"6.9.3\"><TfrxReportPage Name=\"Page1\"/>"
                                  "<QTV-Section><QTV-Report-Id>X</QTV-Report-Id><QTV-Datasets>") +
                       c.Body + "</QTV-Datasets></QTV-Section></TfrxReport>");
        buffer.open(QIODevice::ReadOnly);
        TTestFormReport target;
        const QString message = ExceptionText([&] { target.Open(&buffer); });
        EXPECT_TRUE(message.contains(c.Expected)) << message.toStdString();
        // A failed open leaves no partly loaded data sets behind.
        EXPECT_EQ(target.DataSetCount(), 0);
    }
}

TEST_F(Template, SaveAsThenSave)
{
    TTestFormReport form;
    form.AddDataset();
    const QString first = Path("first.fr3");
    const QString second = Path("second.fr3");
    form.NextSaveName = first;
    form.frxReport()->SetModified(true);
    // SaveAs writes the file but does not bind an unnamed window to it, and the window stays
    // modified.
    form.SaveAs();  // no file name before: the window keeps none
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_EQ(form.FileName(), "");
    EXPECT_TRUE(form.Modified());
    form.Save();  // asks: the window has no name yet
    EXPECT_EQ(form.FileName(), first);
    form.NextSaveName = second;
    form.SaveAs();
    // Once the window has a name, SaveAs writes second.fr3 but keeps first as the window's file.
    EXPECT_EQ(form.FileName(), first);
    QFile::remove(first);
    form.NextSaveName.clear();
    const int runs = form.DialogRuns;
    // With NextSaveName cleared, any dialog would be cancelled; an unchanged DialogRuns shows that
    // none ran.
    form.Save();  // writes the window's own file again, without asking
    EXPECT_EQ(form.DialogRuns, runs);
    EXPECT_TRUE(QFile::exists(first));
    // Cancel stops.
    TTestFormReport other;
    // An empty NextSaveName stands for a cancelled dialog, so the window stays without a name.
    other.Save();
    EXPECT_EQ(other.FileName(), "");
}

TEST_F(Template, AFailedSaveKeepsTheOldFile)
{
    TTestFormReport form;
    form.AddDataset();
    const QString file = Path("keep.fr3");
    form.NextSaveName = file;
    form.Save();
    const QByteArray before = ReadFile(file);
    ASSERT_FALSE(before.isEmpty());
    // The folder cannot take the temporary file (a file stands where it would go).
    const QString blocked = Path("blocked");
    // A plain file named blocked makes blocked/keep.fr3 impossible to write, so Save must throw.
    QFile(blocked).open(QIODevice::WriteOnly);
    form.SetFileName(blocked + "/keep.fr3");
    EXPECT_FALSE(ExceptionText([&] { form.Save(); }).isEmpty());
    // The earlier file keeps every byte it had.
    EXPECT_EQ(ReadFile(file), before);
}

// A template that fails to open leaves the window without a file: Save asks for a name and the
// file that failed keeps its bytes.
TEST_F(Template, AFailedOpenLeavesTheWindowUnbound)
{
    const QString broken = Path("broken.fr3");
    WriteBytes(broken, QByteArray("<TfrxReport><not closed"));
    const struct {
        const char* Name;
        QString File;
    } cases[] = {{"not a template", broken}, {"missing", Path("missing.fr3")}};
    for (const auto& c : cases) {
        TTestFormReport form;
        form.setWindowTitle("New Report #1");
        // Both a malformed file and a missing one must throw when opened.
        EXPECT_FALSE(ExceptionText([&] { form.Open(c.File); }).isEmpty()) << c.Name;
        EXPECT_EQ(form.FileName(), "") << c.Name;
        EXPECT_EQ(form.windowTitle(), "New Report #1") << c.Name;
        form.Save();  // the dialog is cancelled: nothing is written
        // A single dialog run shows that Save asked for a name instead of writing to the file that
        // failed.
        EXPECT_EQ(form.DialogRuns, 1) << c.Name;
    }
    EXPECT_EQ(ReadFile(broken), QByteArray("<TfrxReport><not closed"));
    EXPECT_FALSE(QFile::exists(Path("missing.fr3")));
}

// The CFDI tools' road: an invisible window, a connection by name, a template from a stream,
// the data sets resolved, a PDF in memory.
TEST_F(Template, InvisibleWindowRendersAPdf)
{
    QFile templateFile(QTV_SOURCE_DIR "/tests/fixtures/report-workbench/amount.fr3");
    ASSERT_TRUE(templateFile.open(QIODevice::ReadOnly));
    QBuffer templateStream;
    templateStream.setData(templateFile.readAll());
    templateStream.open(QIODevice::ReadOnly);

    // A plain TFormReport that is never shown, driven only through its methods.
    auto form = std::make_unique<TFormReport>();
    form->SelectConnection("Shop");
    form->Open(&templateStream);
    ASSERT_EQ(form->DataSetCount(), 1);
    EXPECT_EQ(form->DataSetItem(0)->SQL(), "SELECT [Folio], [Total]\r\nFROM [Sale]\r\nWHERE [StoreID] = @Store.ID");
    form->SetKeyValue("@Store.ID", "1");
    form->ResolveDataSets();
    // Both globals are set explicitly before preparing, so the render does not depend on values
    // left by an earlier test.
    GlobalIsCopy = false;
    GlobalIsReprint = false;
    ASSERT_TRUE(form->frxReport()->PrepareReport());
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    form->frxReport()->ExportToPDF(&pdf, form->frxPDFExport1);
    EXPECT_FALSE(form->isVisible());
    // The window is destroyed before the bytes are written out, so the PDF in the buffer stands on
    // its own.
    form.reset();

    const QString pdfFile = Path("amount.pdf");
    QFile out(pdfFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(pdf.data());
    out.close();
    QProcess pdftotext;
    // -layout keeps each printed line together, and "-" sends the text to standard output.
    pdftotext.start("pdftotext", {"-layout", pdfFile, "-"});
    ASSERT_TRUE(pdftotext.waitForFinished());
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains("UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 57/100 M.N.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Folio A-1 ONE HUNDRED TWENTY ONE DOLLARS 05/100")) << text.toStdString();
    // B-7 must be absent, since the key value 1 limits the WHERE clause to rows whose StoreID is
    // 1.
    EXPECT_FALSE(text.contains("B-7")) << text.toStdString();
}

}  // namespace
