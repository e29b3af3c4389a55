// Work a user typed or designed is never dropped without a question: closing a report window or
// the program asks Save / Discard / Cancel for a changed template, SQL typed before a data set
// exists becomes the data set's SQL, a template that does not open leaves no window and names
// the file, and Export to PDF proposes the template's name and asks before replacing a file.
#include "ReportTestSupport.h"

#include "common/vcl/UtilVcl.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/report/designer/Designer.h"
#include "platform/report/preview/Preview.h"
#include "support/MessageBoxes.h"
#include "support/ModalDialogs.h"
#include "workbench/main/MainWindow.h"
#include "workbench/report/DataSetItem.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Answers the close prompts as they come, one answer each, and records what each said and which
// child window was active while it asked. Stops after the last answer.
struct TCloseAnswers {
    QList<QMessageBox::StandardButton> Answers;
    QStringList Texts;
    QStringList ActiveTitles;
    QMdiArea* Area = nullptr;
    QPointer<QTimer> Timer;
    // Answers nothing further (a prompt that did not come must not meet a later test).
    void Stop()
    {
        if (Timer) {
            Timer->stop();
            Timer->deleteLater();
        }
    }
};

// With QTV_SCREENSHOTS set, the first prompt is saved there as a picture of the screen.
std::shared_ptr<TCloseAnswers> AnswerClosePrompts(QList<QMessageBox::StandardButton> answers, QMdiArea* area = nullptr,
                                                  const QString& screenshot = QString())
{
    auto state = std::make_shared<TCloseAnswers>();
    state->Answers = std::move(answers);
    state->Area = area;
    auto* timer = new QTimer(qApp);
    state->Timer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, state, screenshot] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("SaveChangesBox"))
                continue;
            if (!screenshot.isEmpty() && state->Texts.isEmpty() && !qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS")) {
                const QString folder = qEnvironmentVariable("QTV_SCREENSHOTS");
                QApplication::processEvents();
                QPixmap shot = box->screen()->grabWindow(0);
                // The offscreen platform has no screen to grab: the box and the window behind it.
                if (shot.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
                    shot = box->grab();
                shot.save(QDir(folder).filePath(screenshot));
            }
            state->Texts << box->text();
            if (state->Area && state->Area->activeSubWindow())
                state->ActiveTitles << state->Area->activeSubWindow()->windowTitle();
            const QMessageBox::StandardButton answer = state->Answers.takeFirst();
            if (state->Answers.isEmpty()) {
                timer->stop();
                timer->deleteLater();
            }
            box->button(answer)->click();
            return;
        }
    });
    timer->start(10);
    return state;
}

class UnsavedWork : public ReportEnvironment {
protected:
    // A template with one data set and the identifier "RECEIPT", saved by a report window.
    QString SaveTemplate(const QString& name)
    {
        const QString file = Path(name);
        TTestFormReport form;
        form.AddDataset();
        form.MemoQuery->setPlainText("SELECT [Name] FROM [Item]");
        form.cmbIds->setEditText("RECEIPT");
        form.NextSaveName = file;
        form.Save();
        return file;
    }
    // Opens and closes the report designer, as a user looking at the layout does.
    static void OpenAndCloseDesigner(TFormReport& form)
    {
        auto found = AnswerNextDialog<TfrxDesigner>([](TfrxDesigner* d) { d->reject(); });
        form.OpenDesigner();
        ASSERT_TRUE(*found);
    }
};

}  // namespace

// Closing a report window whose template changed asks first; each answer does what it says.
TEST_F(UnsavedWork, ClosingAChangedTemplateAsksSaveDiscardOrCancel)
{
    struct TCase {
        const char* Name;
        bool Untitled;
        QMessageBox::StandardButton Answer;
        const char* SaveDialogAnswer;  // the save dialog of an untitled window; empty: cancelled
        bool Closes;
        bool Saved;  // the file holds the changed identifier afterwards
    };
    const TCase cases[] = {
        {"save", false, QMessageBox::Save, "", true, true},
        {"discard", false, QMessageBox::Discard, "", true, false},
        {"cancel", false, QMessageBox::Cancel, "", false, false},
        {"untitled, save dialog cancelled", true, QMessageBox::Save, "", false, false},
        {"untitled, saved under a name", true, QMessageBox::Save, "fresh.fr3", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestFormReport form;
        QString file;
        if (c.Untitled) {
            form.setWindowTitle("New Report #1");
            if (*c.SaveDialogAnswer)
                file = Path(QString::fromUtf8(c.SaveDialogAnswer));
            form.NextSaveName = file;
        } else {
            file = SaveTemplate(QStringLiteral("%1.fr3").arg(QString::fromUtf8(c.Name)));
            form.Open(file);
        }
        form.SelectConnection("Shop");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Opening the designer alone changes nothing.
        OpenAndCloseDesigner(form);
        ASSERT_FALSE(form.Modified());
        form.cmbIds->setEditText("CLOSEOUT");

        auto answers = AnswerClosePrompts({c.Answer});
        const bool closed = form.close();
        ProcessEvents();
        answers->Stop();
        ASSERT_EQ(answers->Texts.size(), 1);
        const QString name = c.Untitled ? QStringLiteral("New Report #1") : QFileInfo(file).fileName();
        EXPECT_TRUE(answers->Texts[0].contains(QStringLiteral("\"%1\"").arg(name))) << answers->Texts[0].toStdString();
        EXPECT_EQ(closed, c.Closes);
        EXPECT_EQ(form.isVisible(), !c.Closes);
        if (!closed) {
            EXPECT_TRUE(form.Modified());
        }
        if (c.Saved) {
            EXPECT_FALSE(form.Modified());
        }
        if (c.Untitled) {
            EXPECT_EQ(form.DialogRuns, 1);
        }
        if (file.isEmpty())
            continue;
        EXPECT_EQ(ReadFile(file).contains("<QTV-Report-Id>CLOSEOUT</QTV-Report-Id>"), c.Saved);
        if (!c.Untitled) {
            EXPECT_EQ(ReadFile(file).contains("<QTV-Report-Id>RECEIPT</QTV-Report-Id>"), !c.Saved);
        }
        if (!closed)
            form.frxReport()->SetModified(false);
    }
}

// A template that has not changed closes at once, and so does one after a save.
TEST_F(UnsavedWork, AnUnchangedTemplateClosesWithoutAQuestion)
{
    const QString file = SaveTemplate("plain.fr3");
    for (bool saveFirst : {false, true}) {
        TTestFormReport form;
        form.Open(file);
        if (saveFirst) {
            form.cmbIds->setEditText("PAYOUTS");
            form.Save();
        }
        form.show();
        auto answers = AnswerClosePrompts({QMessageBox::Cancel});
        EXPECT_TRUE(form.close());
        ProcessEvents();
        EXPECT_TRUE(answers->Texts.isEmpty()) << answers->Texts.join('|').toStdString();
        answers->Stop();
    }
}

// Where the program shows its boxes through its own provider, the question goes there: Yes saves,
// No discards, Cancel keeps the window, and the buttons are captioned as the choices are.
TEST_F(UnsavedWork, TheQuestionGoesThroughTheMessageBoxHelpers)
{
    class TButtonsProvider : public TAnsweringProvider {
    public:
        QStringList Captions;
        int MsgDlg(const QString& AText, int AFlags, const TMessageButtons& AButtons, const QPoint& APos,
                   const QString& ACaption) override
        {
            Captions = {AButtons.LeftButton.Caption, AButtons.MiddleButton.Caption, AButtons.RightButton.Caption};
            return TAnsweringProvider::MsgDlg(AText, AFlags, AButtons, APos, ACaption);
        }
    };
    const QString file = SaveTemplate("helpers.fr3");
    auto provider = std::make_shared<TButtonsProvider>();
    MsgDlgProvider = provider;
    const struct {
        int Answer;
        bool Closes;
        bool Saved;
    } cases[] = {{IDCANCEL, false, false}, {IDNO, true, false}, {IDYES, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        TTestFormReport form;
        form.Open(file);
        form.cmbIds->setEditText(QStringLiteral("ID%1").arg(c.Answer));
        form.show();
        provider->Answers = {c.Answer};
        EXPECT_EQ(form.close(), c.Closes);
        ASSERT_FALSE(provider->Shown.isEmpty());
        EXPECT_EQ(provider->Shown.last().Flags, MB_YESNOCANCEL + MB_ICONWARNING);
        EXPECT_EQ(provider->Captions, (QStringList{"Save", "Discard", "Cancel"}));
        EXPECT_EQ(ReadFile(file).contains(QStringLiteral("<QTV-Report-Id>ID%1</QTV-Report-Id>").arg(c.Answer).toUtf8()),
                  c.Saved);
        form.frxReport()->SetModified(false);
    }
    MsgDlgProvider.reset();
}

// A save that fails when the question is answered with Save shows why and keeps the window and
// its changes; once the file can be written, closing saves and closes.
TEST_F(UnsavedWork, ASaveThatFailsKeepsTheWindowOpen)
{
    const QString file = SaveTemplate("blocked.fr3");
    auto boxes = std::make_shared<TAnsweringProvider>();
    MsgDlgProvider = boxes;
    {
        TTestFormReport form;
        form.Open(file);
        form.cmbIds->setEditText("GIFTRECEIPT");
        // The file's folder is a plain file: nothing can be written there.
        WriteFile(Path("folder"), "a file, no folder");
        const QString blocked = Path("folder/blocked.fr3");
        form.SetFileName(blocked);
        form.show();
        boxes->Answers = {IDYES};
        EXPECT_FALSE(form.close());
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.Modified());
        ASSERT_EQ(boxes->Shown.size(), 2) << boxes->Texts().join('|').toStdString();
        EXPECT_EQ(boxes->Shown[0].Flags, MB_YESNOCANCEL + MB_ICONWARNING);
        EXPECT_TRUE(boxes->Shown[1].Text.contains(blocked)) << boxes->Shown[1].Text.toStdString();
        EXPECT_EQ(boxes->Shown[1].Flags & 0xF0, MB_ICONERROR);

        form.SetFileName(file);
        boxes->Answers = {IDYES};
        EXPECT_TRUE(form.close());
        EXPECT_TRUE(ReadFile(file).contains("<QTV-Report-Id>GIFTRECEIPT</QTV-Report-Id>"));
    }
    MsgDlgProvider.reset();
}

// File > Exit asks for every changed window, each brought to the front while it asks; Cancel
// keeps the program and every window (none is closed while one refuses); a later Exit finishes.
TEST_F(UnsavedWork, ExitAsksForEveryChangedWindow)
{
    ClearMainActionRegistry();
    RegisterReportWindowFactory([](TFormMain&) { return new TTestFormReport(); });
    const QString first = SaveTemplate("first.fr3");
    const QString second = SaveTemplate("second.fr3");
    const QString third = SaveTemplate("third.fr3");
    {
        TFormMain main;
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        for (const QString& file : {first, second, third})
            main.OpenReportWindow(file);
        const QList<QMdiSubWindow*> windows = main.MdiArea()->subWindowList();
        ASSERT_EQ(windows.size(), 3);
        // The first and the third change; the second stays as it was read.
        auto report = [&](int i) { return static_cast<TTestFormReport*>(windows[i]->widget()); };
        report(0)->cmbIds->setEditText("PICKUPS");
        report(2)->cmbIds->setEditText("VALESM");
        main.MdiArea()->setActiveSubWindow(windows[1]);

        auto answers = AnswerClosePrompts({QMessageBox::Discard, QMessageBox::Cancel}, main.MdiArea(),
                                          QStringLiteral("report-close-prompt.png"));
        main.ActionExit->trigger();
        ProcessEvents();
        ASSERT_EQ(answers->Texts.size(), 2);
        EXPECT_TRUE(answers->Texts[0].contains("\"first.fr3\""));
        EXPECT_TRUE(answers->Texts[1].contains("\"third.fr3\""));
        EXPECT_EQ(answers->ActiveTitles, (QStringList{first, third}));
        EXPECT_TRUE(main.isVisible());
        ASSERT_EQ(main.MdiArea()->subWindowList().size(), 3);
        EXPECT_EQ(main.MdiArea()->activeSubWindow()->windowTitle(), third);

        answers = AnswerClosePrompts({QMessageBox::Discard, QMessageBox::Save}, main.MdiArea());
        main.ActionExit->trigger();
        ProcessEvents();
        EXPECT_EQ(answers->Texts.size(), 2);
        EXPECT_FALSE(main.isVisible());
        EXPECT_TRUE(main.MdiArea()->subWindowList().isEmpty());
    }
    EXPECT_TRUE(ReadFile(first).contains("<QTV-Report-Id>RECEIPT</QTV-Report-Id>"));
    EXPECT_TRUE(ReadFile(third).contains("<QTV-Report-Id>VALESM</QTV-Report-Id>"));
    ClearMainActionRegistry();
}

// SQL typed while the report has no data set is kept: the editor says so, and Add takes it as the
// new data set's SQL, which F5 then runs.
TEST_F(UnsavedWork, SqlTypedBeforeADataSetBecomesTheNewDataSetsSql)
{
    TTestFormReport form;
    form.SelectConnection("Shop");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.MemoQuery->placeholderText(), TFormReport::NoDataSetHint);
    EXPECT_FALSE(form.MemoQuery->isReadOnly());
    form.MemoQuery->setFocus();
    QTest::keyClicks(form.MemoQuery, "SELECT [Name] FROM [Item]");
    QTest::keyClick(form.MemoQuery, Qt::Key_Return);
    QTest::keyClicks(form.MemoQuery, "WHERE [StoreID] = 1");
    EXPECT_FALSE(form.CanExecuteQuery());

    for (QPushButton* b : form.findChildren<QPushButton*>())
        if (b->text() == "Add")
            b->click();
    ProcessEvents();
    ASSERT_EQ(form.DataSetCount(), 1);
    EXPECT_EQ(form.DataSetItem(0)->SQL(), "SELECT [Name] FROM [Item]\r\nWHERE [StoreID] = 1");
    EXPECT_EQ(form.MemoQuery->toPlainText(), "SELECT [Name] FROM [Item]\nWHERE [StoreID] = 1");
    EXPECT_TRUE(form.MemoQuery->placeholderText().isEmpty());
    EXPECT_TRUE(form.CanExecuteQuery());
    form.ExecuteQuery();
    EXPECT_EQ(form.ClientDataSet()->RecordCount(), 2);

    // A template just opened has data sets but none current: the hint says so, and text typed
    // then goes to the data set Add makes.
    {
        form.NextSaveName = Path("typed.fr3");
        form.Save();
        TTestFormReport opened;
        opened.Open(Path("typed.fr3"));
        EXPECT_EQ(opened.MemoQuery->placeholderText(), TFormReport::NoSelectedDataSetHint);
        EXPECT_TRUE(opened.MemoQuery->toPlainText().isEmpty());
        opened.MemoQuery->setPlainText("SELECT 2");
        opened.AddDataset();
        ASSERT_EQ(opened.DataSetCount(), 2);
        EXPECT_EQ(opened.DataSetItem(1)->SQL(), "SELECT 2");
        EXPECT_EQ(opened.DataSetItem(0)->SQL(), "SELECT [Name] FROM [Item]\r\nWHERE [StoreID] = 1");
        opened.frxReport()->SetModified(false);
    }

    // With a data set current, Add makes an empty one and the first keeps its SQL.
    form.SelectDataSet(0);
    form.AddDataset();
    ProcessEvents();
    ASSERT_EQ(form.DataSetCount(), 2);
    EXPECT_TRUE(form.DataSetItem(1)->SQL().isEmpty());
    EXPECT_EQ(form.DataSetItem(0)->SQL(), "SELECT [Name] FROM [Item]\r\nWHERE [StoreID] = 1");

    // Dropping the last data set takes its SQL along; the hint is back.
    form.SelectDataSet(1);
    form.DropDataset();
    form.SelectDataSet(0);
    form.DropDataset();
    EXPECT_EQ(form.DataSetCount(), 0);
    EXPECT_TRUE(form.MemoQuery->toPlainText().isEmpty());
    EXPECT_EQ(form.MemoQuery->placeholderText(), TFormReport::NoDataSetHint);
    form.frxReport()->SetModified(false);
}

// A template that does not open leaves no window behind, and the error names the file.
TEST_F(UnsavedWork, AFailedOpenLeavesNoWindowAndNamesTheFile)
{
    class TOpeningMain : public TFormMain {
    public:
        QString Answer;
        bool ExecuteOpenDialogReports(QString& AFileName) override
        {
            AFileName = Answer;
            return true;
        }
    };
    WriteFile(Path("garbage.fr3"), "this is no template");
    WriteFile(Path("nodefinition.fr3"),
              "<TfrxReport><QTV-Section><QTV-Report-Id/><QTV-Datasets><QTV-Dataset name=\"A\"><QTV-SQL>select 1</QTV-SQL>"
              "</QTV-Dataset></QTV-Datasets></QTV-Section></TfrxReport>");
    const QString good = SaveTemplate("good.fr3");
    struct TCase {
        const char* File;
        const char* Says;  // a part of the reason
    } cases[] = {{"missing.fr3", "Cannot open"}, {"garbage.fr3", ""}, {"nodefinition.fr3", "DATAPACKET"}};

    auto boxes = std::make_shared<TAnsweringProvider>();
    MsgDlgProvider = boxes;
    ClearMainActionRegistry();
    RegisterReportWindowFactory([](TFormMain&) { return new TTestFormReport(); });
    {
        TOpeningMain main;
        main.show();
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.File);
            boxes->Shown.clear();
            main.Answer = Path(QString::fromUtf8(c.File));
            main.ActionOpen->trigger();
            ProcessEvents();
            EXPECT_TRUE(main.MdiArea()->subWindowList().isEmpty());
            ASSERT_EQ(boxes->Shown.size(), 1);
            EXPECT_TRUE(boxes->Shown[0].Text.contains(main.Answer)) << boxes->Shown[0].Text.toStdString();
            EXPECT_TRUE(boxes->Shown[0].Text.contains(QString::fromUtf8(c.Says))) << boxes->Shown[0].Text.toStdString();
        }
        // A good template still opens in one window.
        boxes->Shown.clear();
        main.Answer = good;
        main.ActionOpen->trigger();
        EXPECT_TRUE(boxes->Shown.isEmpty());
        ASSERT_EQ(main.MdiArea()->subWindowList().size(), 1);
        EXPECT_EQ(main.MdiArea()->subWindowList()[0]->windowTitle(), good);
    }
    ClearMainActionRegistry();
    MsgDlgProvider.reset();
}

// Export to PDF proposes the template's name beside it; an existing file is replaced only after
// the question is answered with Yes.
TEST_F(UnsavedWork, ExportProposesTheTemplatesNameAndAsksBeforeReplacing)
{
    Exec("CREATE TABLE [Lines] ([Text] VARCHAR(40))");
    Exec("INSERT INTO [Lines] VALUES ('Matriz Centro'), ('Sucursal Norte')");
    const QString file = Path("ventas.fr3");
    {
        TTestFormReport form;
        form.frxReport()->LoadFromData(
            R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="60" LeftMargin="5" TopMargin="5" RightMargin="5" BottomMargin="5"><TfrxMasterData Name="MD" Height="20" DataSet="FRX_Lines" DataSetName="Lines"><TfrxMemoView Name="M" Width="300" Height="20" Text="[Lines.&quot;Text&quot;]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
        form.AddDataset();
        form.RenameDataSet(0, "Lines");
        form.MemoQuery->setPlainText("SELECT [Text] FROM [Lines]");
        form.NextSaveName = file;
        form.Save();
    }
    const QString pdf = Path("ventas.pdf");
    WriteFile(pdf, "an older export");

    TTestFormReport form;
    form.Open(file);
    form.SelectConnection("Shop");
    EXPECT_EQ(form.ProposedPDFFileName(), pdf);
    // The designer's preview proposes the same file.
    QString designerProposal;
    auto designerFound = AnswerNextDialog<TfrxDesigner>([&](TfrxDesigner* d) {
        designerProposal = d->PreviewPanel() ? d->PreviewPanel()->ExportFileName : QStringLiteral("no preview");
        d->reject();
    });
    form.OpenDesigner();
    ASSERT_TRUE(*designerFound);
    EXPECT_EQ(designerProposal, pdf);
    form.frxReport()->SetModified(false);

    struct TRound {
        QMessageBox::StandardButton Replace;
        bool Replaced;
    };
    for (const TRound round : {TRound{QMessageBox::No, false}, TRound{QMessageBox::Yes, true}}) {
        SCOPED_TRACE(round.Replace == QMessageBox::Yes ? "Yes" : "No");
        QString proposed;
        QString question;
        auto previewFound = AnswerNextDialog<TfrxPreviewForm>([&](TfrxPreviewForm* preview) {
            AnswerNextDialog<QFileDialog>([&](QFileDialog* d) {
                proposed = d->selectedFiles().value(0);
                AnswerNextDialog<QMessageBox>([&](QMessageBox* box) {
                    question = box->text();
                    box->button(round.Replace)->click();
                });
                ChooseFileAndAccept(d, pdf);
                // Answered No, the dialog stays for another name: the user gives up.
                if (d->isVisible())
                    d->reject();
            });
            preview->Preview()->ActionExportPDF->trigger();
            preview->reject();
        });
        form.ShowPreview();
        ASSERT_TRUE(*previewFound);
        EXPECT_EQ(proposed, pdf);
        EXPECT_TRUE(question.contains("ventas.pdf")) << question.toStdString();
        EXPECT_EQ(ReadFile(pdf).startsWith("%PDF"), round.Replaced);
        EXPECT_EQ(ReadFile(pdf) == "an older export", !round.Replaced);
    }
}

// A window without a file proposes its caption, made safe as a file name (in the current folder, or
// where the program's last PDF went: see ASecondExportStartsWhereTheFirstWent).
TEST_F(UnsavedWork, AnUntitledReportProposesItsCaption)
{
    const struct {
        const char* Title;
        const char* Name;
    } cases[] = {{"New Report #3", "New Report 3.pdf"}, {"a/b:c", "a b c.pdf"}, {"", "Report.pdf"}};
    for (const auto& c : cases) {
        TTestFormReport form;
        form.setWindowTitle(QString::fromUtf8(c.Title));
        EXPECT_EQ(QFileInfo(form.ProposedPDFFileName()).fileName(), QString::fromUtf8(c.Name)) << c.Title;
    }
}
