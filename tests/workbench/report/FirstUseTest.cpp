// The report window as a newcomer meets it: the default connection chosen, the database actions
// that answer what they cannot do, typed SQL that is never lost, data sets renamed with their
// uses, one window per template, saves that notice a file changed elsewhere, and PDFs that go
// where the last one went and name this program.
#include "ReportTestSupport.h"

#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/report/preview/Preview.h"
#include "support/MessageBoxes.h"
#include "support/ModalDialogs.h"
#include "support/ToolRun.h"
#include "workbench/main/MainWindow.h"
#include "workbench/report/DataSetItem.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTest>

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A layout whose band, memo and script use the data set "Lines".
const char* const kLinesLayout =
    R"(<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="procedure M2OnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  M2.Text := UpperCase(&lt;Lines.&quot;Text&quot;&gt;);&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;end."><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="60" LeftMargin="5" TopMargin="5" RightMargin="5" BottomMargin="5"><TfrxMasterData Name="MD" Height="20" DataSet="FRX_Lines" DataSetName="Lines"><TfrxMemoView Name="M" Width="150" Height="20" Text="[Lines.&quot;Text&quot;]"/><TfrxMemoView Name="M2" Left="160" Width="150" Height="20" OnBeforePrint="M2OnBeforePrint" Text=""/></TfrxMasterData></TfrxReportPage></TfrxReport>)";

class FirstUse : public ReportEnvironment {
protected:
    std::shared_ptr<TAnsweringProvider> Boxes = std::make_shared<TAnsweringProvider>();

    void SetUp() override
    {
        ReportEnvironment::SetUp();
        MsgDlgProvider = Boxes;
    }
    void TearDown() override
    {
        MsgDlgProvider.reset();
        ReportEnvironment::TearDown();
    }
    // A template with one data set "Lines" over the table Lines, saved by a report window.
    QString SaveLinesTemplate(const QString& name)
    {
        Exec("CREATE TABLE IF NOT EXISTS [Lines] ([Text] VARCHAR(40))");
        Exec("DELETE FROM [Lines]");
        Exec("INSERT INTO [Lines] VALUES ('Matriz Centro'), ('Sucursal Norte')");
        const QString file = Path(name);
        TTestFormReport form;
        form.frxReport()->LoadFromData(kLinesLayout);
        form.AddDataset();
        form.RenameDataSet(0, "Lines");
        form.MemoQuery->setPlainText("SELECT [Text] FROM [Lines]");
        form.NextSaveName = file;
        form.Save();
        return file;
    }
};

}  // namespace

// A new window and a reopened template take the connection the settings name as the default, so
// Preview runs at once; without a "Default" key the registry's first connection is the default.
TEST_F(FirstUse, NewAndReopenedWindowsTakeTheDefaultConnection)
{
    const QString file = SaveLinesTemplate("lines.fr3");
    const QString ini = Path("default.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Connections]\r\nOther=3061\r\nShop=3060\r\nDefault=Shop\r\n[Shop]\r\nDriver=SQLite\r\n"
                           "Database=[blank]%1\r\n[Other]\r\nDriver=SQLite\r\nDatabase=[blank]%2\r\n")
                .arg(Path("shop.db3"), Path("other.db3"))
                .toUtf8());
    f.close();
    GlobalConnections = std::make_unique<TConnections>(ini, QStringList{QStringLiteral("test")});

    TTestFormReport fresh;
    EXPECT_EQ(fresh.cmbConnections->currentText(), "Shop");
    ASSERT_NE(fresh.DBCnn(), nullptr);
    TTestFormReport reopened;
    reopened.Open(file);
    EXPECT_EQ(reopened.cmbConnections->currentText(), "Shop");
    // The data sets resolve without a connection chosen by hand.
    ASSERT_TRUE(reopened.ResolveDataSets());
    EXPECT_EQ(reopened.DataSetItem(0)->DataSet()->RecordCount(), 2);
    ASSERT_TRUE(reopened.frxReport()->PrepareReport());
    EXPECT_TRUE(Boxes->Shown.isEmpty());
}

// "Open from database" and "Send to database" say, once per click, that templates are kept only as
// files; nothing is written anywhere and the report stays as it was.
TEST_F(FirstUse, OpenAndSendToDatabaseAnswerThatTemplatesAreFiles)
{
    const QString file = SaveLinesTemplate("lines.fr3");
    const QByteArray saved = ReadFile(file);
    ClearMainActionRegistry();
    RegisterReportWindowFactory([](TFormMain&) { return new TTestFormReport(); });
    {
        TFormMain main;
        main.show();
        ASSERT_TRUE(main.ActionGetFromDB->isEnabled());
        main.ActionGetFromDB->trigger();
        EXPECT_EQ(Boxes->Texts(), QStringList{TFormMain::OpenFromDatabaseText});
        EXPECT_TRUE(main.MdiArea()->subWindowList().isEmpty());

        main.OpenReportWindow(file);
        main.ApplicationEventsMainIdle();
        ASSERT_TRUE(main.ActionSendToDB->isEnabled());
        Boxes->Shown.clear();
        for (int click = 0; click < 2; ++click)
            main.ActionSendToDB->trigger();
        EXPECT_EQ(Boxes->Texts(), (QStringList{TFormReport::SendToDatabaseText, TFormReport::SendToDatabaseText}));
        EXPECT_FALSE(main.ActiveReport()->Modified());
        EXPECT_EQ(ReadFile(file), saved);
        static_cast<QWidget*>(main.MdiArea()->activeSubWindow()->widget())->close();
    }
    ClearMainActionRegistry();
}

// SQL typed while the report has no data set counts as a change: closing asks, and Save keeps it as
// a data set of the template; Discard closes without writing.
TEST_F(FirstUse, TypedSqlWithoutADataSetIsAskedForAndSavedAsADataSet)
{
    const QString file = Path("empty.fr3");
    {
        TTestFormReport form;
        form.NextSaveName = file;
        form.Save();
    }
    const QByteArray empty = ReadFile(file);
    const struct {
        int Answer;
        bool Saved;
    } cases[] = {{IDNO, false}, {IDYES, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        TTestFormReport form;
        form.Open(file);
        form.show();
        EXPECT_FALSE(form.Modified());
        form.MemoQuery->setPlainText("SELECT [Folio]\nFROM [Sale]");
        EXPECT_EQ(form.DataSetCount(), 0);
        EXPECT_TRUE(form.Modified());
        Boxes->Shown.clear();
        Boxes->Answers = {c.Answer};
        EXPECT_TRUE(form.close());
        ASSERT_EQ(Boxes->Shown.size(), 1);
        EXPECT_EQ(Boxes->Shown[0].Text, form.SaveChangesQuestion());
        if (!c.Saved) {
            EXPECT_EQ(ReadFile(file), empty);
            continue;
        }
        TTestFormReport reopened;
        reopened.Open(file);
        ASSERT_EQ(reopened.DataSetCount(), 1);
        EXPECT_EQ(reopened.DataSetItem(0)->SQL(), "SELECT [Folio]\r\nFROM [Sale]");
    }
}

// Renaming a data set renames it in the bands, memos and script, so the report still prints its
// rows; a name with letters a data set's name cannot hold is refused, naming them.
TEST_F(FirstUse, RenamingADataSetRenamesItsUses)
{
    const QString file = SaveLinesTemplate("lines.fr3");
    TTestFormReport form;
    form.Open(file);
    form.RenameDataSet(0, "Renglones");
    EXPECT_EQ(form.DataSetCaption(0), "Renglones");
    const QString layout = QString::fromUtf8(form.frxReport()->SaveToData());
    EXPECT_TRUE(layout.contains(R"(DataSetName="Renglones")")) << layout.toStdString();
    EXPECT_TRUE(layout.contains(R"(DataSet="FRX_Renglones")"));
    EXPECT_TRUE(layout.contains(R"([Renglones.&quot;Text&quot;])"));
    EXPECT_TRUE(layout.contains(R"(&lt;Renglones.&quot;Text&quot;&gt;)"));
    EXPECT_FALSE(layout.contains(QStringLiteral("Lines")));
    ASSERT_TRUE(form.ResolveDataSets());
    ASSERT_TRUE(form.frxReport()->PrepareReport());
    // What the page prints, read back by pdftotext: both rows, as fields and through the script.
    const QString pdf = Path("lines.pdf");
    {
        QFile out(pdf);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        form.frxReport()->ExportToPDF(&out, form.frxPDFExport1);
    }
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const TToolResult text = RunTool("pdftotext", {pdf, "-"});
    ASSERT_EQ(text.ExitCode, 0);
    for (const char* printed : {"Matriz Centro", "Sucursal Norte", "MATRIZ CENTRO", "SUCURSAL NORTE"})
        EXPECT_TRUE(text.Out.contains(printed)) << printed << "\n" << text.Out.constData();

    // Letters outside A-Z are never dropped in silence; blanks and signs go.
    QString message;
    try {
        form.RenameDataSet(0, QString::fromUtf8("Artículos"));
    } catch (const Exception& e) {
        message = e.Message();
    }
    EXPECT_TRUE(message.contains(QString::fromUtf8("\"í\""))) << message.toStdString();
    EXPECT_EQ(form.DataSetCaption(0), "Renglones");
    form.RenameDataSet(0, "Mis Renglones!");
    EXPECT_EQ(form.DataSetCaption(0), "MisRenglones");
}

// File > Open of a template that is open already brings its window forward instead of a second one.
TEST_F(FirstUse, OpeningAnOpenTemplateBringsItsWindowForward)
{
    const QString first = SaveLinesTemplate("first.fr3");
    const QString second = SaveLinesTemplate("second.fr3");
    ClearMainActionRegistry();
    RegisterReportWindowFactory([](TFormMain&) { return new TTestFormReport(); });
    {
        TFormMain main;
        main.show();
        main.OpenReportWindow(first);
        main.OpenReportWindow(second);
        ASSERT_EQ(main.MdiArea()->subWindowList().size(), 2);
        EXPECT_EQ(main.MdiArea()->activeSubWindow()->windowTitle(), second);
        // The same file by another spelling of its path.
        main.OpenReportWindow(QFileInfo(first).dir().filePath("./" + QFileInfo(first).fileName()));
        EXPECT_EQ(main.MdiArea()->subWindowList().size(), 2);
        EXPECT_EQ(main.MdiArea()->activeSubWindow()->windowTitle(), first);
    }
    ClearMainActionRegistry();
}

// Two windows on one file (one opened before the other saved): the older one's save asks before it
// replaces the newer save; No keeps the file, Yes replaces it.
TEST_F(FirstUse, ASaveOverAFileChangedElsewhereAsks)
{
    const QString file = SaveLinesTemplate("shared.fr3");
    TTestFormReport older;
    older.Open(file);
    {
        TTestFormReport newer;
        newer.Open(file);
        newer.cmbIds->setEditText("PAYOUTS");
        newer.Save();
    }
    ASSERT_TRUE(ReadFile(file).contains("<QTV-Report-Id>PAYOUTS</QTV-Report-Id>"));
    older.cmbIds->setEditText("PICKUPS");
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        Boxes->Shown.clear();
        Boxes->Answers = {answer};
        older.Save();
        ASSERT_EQ(Boxes->Texts(), QStringList{TFormReport::FileChangedQuestion.arg(file)});
        EXPECT_EQ(ReadFile(file).contains("<QTV-Report-Id>PICKUPS</QTV-Report-Id>"), answer == IDYES);
        EXPECT_EQ(older.Modified(), answer == IDNO);
    }
    // The window wrote the file last: its next save asks nothing.
    Boxes->Shown.clear();
    older.cmbIds->setEditText("VALESM");
    older.Save();
    EXPECT_TRUE(Boxes->Shown.isEmpty());
    EXPECT_TRUE(ReadFile(file).contains("<QTV-Report-Id>VALESM</QTV-Report-Id>"));
}

// A second export starts in the folder the first one went to, not in the program's folder; the
// PDF names this program as its creator.
TEST_F(FirstUse, ASecondExportStartsWhereTheFirstWent)
{
    const QString file = SaveLinesTemplate("lines.fr3");
    TTestFormReport form;
    form.Open(file);
    form.show();
    const QString elsewhere = Path("exports");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString target = QDir(elsewhere).filePath("first.pdf");
    QStringList proposed;
    for (int round = 0; round < 2; ++round) {
        auto found = AnswerNextDialog<TfrxPreviewForm>([&](TfrxPreviewForm* preview) {
            AnswerNextDialog<QFileDialog>([&](QFileDialog* d) {
                proposed << d->directory().absolutePath();
                if (round == 0)
                    ChooseFileAndAccept(d, target);
                else
                    d->reject();
            });
            preview->Preview()->ActionExportPDF->trigger();
            preview->reject();
        });
        form.ShowPreview();
        ASSERT_TRUE(*found);
    }
    ASSERT_EQ(proposed.size(), 2);
    EXPECT_EQ(proposed[0], QFileInfo(file).dir().absolutePath());
    EXPECT_EQ(proposed[1], QDir(elsewhere).absolutePath());
    EXPECT_EQ(QFileInfo(form.ProposedPDFFileName()).dir().absolutePath(), QDir(elsewhere).absolutePath());
    ASSERT_TRUE(QFile::exists(target));
    if (QStandardPaths::findExecutable("pdfinfo").isEmpty())
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    const TToolResult info = RunTool("pdfinfo", {target});
    ASSERT_EQ(info.ExitCode, 0);
    EXPECT_TRUE(info.Out.contains("Vorn QTV Support Tools")) << info.Out.constData();
}

// A caption edit ends as the user clicks Drop: the name typed belonged to the entry being dropped,
// and the data set that takes its place in the list keeps its name and its uses in the template.
TEST_F(FirstUse, ACaptionEditEndedByDropRenamesNoOtherDataSet)
{
    const QString file = SaveLinesTemplate("lines.fr3");
    TTestFormReport form;
    form.Open(file);
    form.show();
    QApplication::setActiveWindow(&form);
    // "Extra" before "Lines": dropping it puts "Lines" where it stood.
    form.AddDataset();
    ProcessEvents();
    form.ListViewDataSets->setFocus();
    ProcessEvents();
    form.RenameDataSet(1, "Extra");
    form.ListViewDataSets->insertItem(0, form.ListViewDataSets->takeItem(1));
    ASSERT_EQ(form.DataSetCaption(0), "Extra");
    ASSERT_EQ(form.DataSetCaption(1), "Lines");

    form.SelectDataSet(0);
    form.EditDataset();
    ProcessEvents();
    auto* editor = form.ListViewDataSets->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "no caption editor";
    editor->setText("Ventas");
    QPushButton* drop = nullptr;
    for (QPushButton* b : form.findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Drop"))
            drop = b;
    ASSERT_NE(drop, nullptr);
    QTest::mouseClick(drop, Qt::LeftButton);
    ProcessEvents();

    ASSERT_EQ(form.ListViewDataSets->count(), 1);
    EXPECT_EQ(form.DataSetCaption(0).toStdString(), "Lines");
    EXPECT_EQ(form.DataSetItem(0)->DataSetName().toStdString(), "Lines");
    const QString layout = QString::fromUtf8(form.frxReport()->SaveToData());
    EXPECT_TRUE(layout.contains(R"(DataSetName="Lines")")) << layout.toStdString();
    EXPECT_TRUE(layout.contains(R"([Lines.&quot;Text&quot;])"));
    EXPECT_FALSE(layout.contains(QStringLiteral("Ventas")));
    form.frxReport()->SetModified(false);
}

// A "Default" whose engine cannot be made (an old Interbase connection, a driver misspelt) is not
// chosen, and costs no window: reports open and run on another connection, and the CFDI tools'
// PDFs render on the connection they name.
TEST_F(FirstUse, ADefaultThatCannotBeMadeLeavesReportsUsable)
{
    const QString file = SaveLinesTemplate("lines.fr3");
    for (const char* driver : {"Interbase", "MySql5"}) {
        SCOPED_TRACE(driver);
        const QString ini = Path("default.ini");
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Connections]\r\nDefault=Old\r\nOld=3050\r\nShop=3060\r\n[Old]\r\nDriver=%1\r\n"
                               "Database=[blank]old.gdb\r\n[Shop]\r\nDriver=SQLite\r\nDatabase=[blank]%2\r\n")
                    .arg(QString::fromLatin1(driver), Path("shop.db3"))
                    .toUtf8());
        f.close();
        GlobalConnections = std::make_unique<TConnections>(ini, QStringList{QStringLiteral("test")});

        std::unique_ptr<TTestFormReport> form;
        ASSERT_NO_THROW(form = std::make_unique<TTestFormReport>());
        EXPECT_EQ(form->cmbConnections->currentIndex(), -1);
        EXPECT_EQ(form->DBCnn(), nullptr);
        form->Open(file);
        form->SelectConnection("Shop");
        ASSERT_TRUE(form->ResolveDataSets());
        EXPECT_EQ(form->DataSetItem(0)->DataSet()->RecordCount(), 2);

        QFile templ(file);
        ASSERT_TRUE(templ.open(QIODevice::ReadOnly));
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        ASSERT_NO_THROW(TFormReport::RenderPDF("Shop", &templ, QString(), QString(), &pdf));
        EXPECT_TRUE(pdf.data().startsWith("%PDF"));
    }
}
