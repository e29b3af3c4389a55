// The main window on the offscreen platform: actions, menus and tool bars as the users know them,
// the tool-window registry, the idle rules over a report window, the template of the command line.
#include "workbench/main/MainWindow.h"

#include "common/util/Util.h"
#include "common/vcl/UtilVcl.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QTimer>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QToolBar>

namespace {

// A report window with settable state that records what the actions asked of it.
class TFakeReport : public QWidget, public IReportWindow {
public:
    // The idle rules read these four fields. A test sets them and then calls
    // ApplicationEventsMainIdle to see which actions turn on.
    bool FModified = false;
    int FDataSets = 0;
    bool FCanExecute = false;
    bool FSelected = false;
    // Open records the call before throwing, so a failed open still appears in Calls.
    bool FFailOpen = false;
    // Calls holds each request the window received from the main window's actions, in order.
    QStringList Calls;

    bool Modified() const override { return FModified; }
    int DataSetCount() const override { return FDataSets; }
    bool CanExecuteQuery() const override { return FCanExecute; }
    bool HasSelectedDataSet() const override { return FSelected; }
    void Open(const QString& AFileName) override
    {
        Calls.append(QStringLiteral("Open ") + AFileName);
        if (FFailOpen)
            throw Exception(QStringLiteral("Cannot open ") + AFileName);
    }
    void Save() override { Calls.append(QStringLiteral("Save")); }
    void SaveAs() override { Calls.append(QStringLiteral("SaveAs")); }
    void SendToDatabase() override { Calls.append(QStringLiteral("SendToDatabase")); }
    void ExecuteQuery() override { Calls.append(QStringLiteral("ExecuteQuery")); }
    void AddDataset() override { Calls.append(QStringLiteral("AddDataset")); }
    void DropDataset() override { Calls.append(QStringLiteral("DropDataset")); }
    void EditDataset() override { Calls.append(QStringLiteral("EditDataset")); }
    void OpenDesigner() override { Calls.append(QStringLiteral("OpenDesigner")); }
};

// Boxes are recorded as "flags|caption|text", in the same form as in the exception display tests,
// and always answered with IDOK.
class TRecordingProvider : public IMsgDlgProvider {
public:
    QStringList Boxes;
    int MsgDlg(const QString& AText, int AFlags, const TMessageButtons&, const QPoint&, const QString& ACaption) override
    {
        Boxes.append(QStringLiteral("%1|%2|%3").arg(AFlags).arg(ACaption, AText));
        return IDOK;
    }
};

// The open dialog answered without a person.
class TTestFormMain : public TFormMain {
public:
    QString Answer;
    // This replaces the file dialog. An empty Answer stands for a cancelled dialog and returns
    // false, so Open creates no window.
    bool ExecuteOpenDialogReports(QString& AFileName) override
    {
        AFileName = Answer;
        return !Answer.isEmpty();
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    // The action registry is cleared before and after each test, so registrations from one test
    // never enable actions in another. Boxes go to the recording provider.
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("Vorn QTV Support Tools"));
        ClearMainActionRegistry();
        Provider = std::make_shared<TRecordingProvider>();
        MsgDlgProvider = Provider;
    }
    void TearDown() override
    {
        ClearMainActionRegistry();
        FinalizeVclModule();
    }
    void RegisterFakeReports(bool failOpen = false)
    {
        // Every report the form creates through the factory is appended to Made. The QPointer
        // turns a window the form later destroys into null rather than a dangling pointer.
        RegisterReportWindowFactory([this, failOpen](TFormMain&) {
            auto* r = new TFakeReport();
            r->FFailOpen = failOpen;
            Made.append(r);
            return r;
        });
    }
    // A menu or tool bar as the user sees it: captions, "-" for separators.
    static QStringList Captions(const QList<QAction*>& actions)
    {
        QStringList list;
        for (QAction* a : actions)
            list.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return list;
    }
    std::shared_ptr<TRecordingProvider> Provider;
    QList<QPointer<TFakeReport>> Made;
};

// The title is the application name, a space and the version. A fresh form has no child windows,
// has opened no template, and starts maximized.
TEST_F(MainWindowTest, CaptionCarriesTheVersion)
{
    TFormMain form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Vorn QTV Support Tools ") + TUtil::GetVersion());
    EXPECT_EQ(form.ChildCount(), 0);
    EXPECT_FALSE(form.OpenFromParam());
    EXPECT_NE(form.MdiArea(), nullptr);
    EXPECT_TRUE(form.windowState().testFlag(Qt::WindowMaximized));
}

// Each row gives an object name, the "category" property, the caption with its & accelerator, the
// status tip, and the shortcut text. An empty string means none.
TEST_F(MainWindowTest, ActionsHaveTheirCaptionsHintsAndKeys)
{
    TFormMain form;
    const struct {
        const char* Name;
        const char* Category;
        const char* Caption;
        const char* Hint;
        const char* Key;
    } cases[] = {
        {"ActionNew", "Standard", "&New", "New report", "Ctrl+N"},
        {"ActionOpen", "Standard", "&Open", "Open report file", "Ctrl+O"},
        {"ActionSave", "Standard", "&Save", "Save report", "Ctrl+S"},
        {"ActionSaveAs", "Standard", "Save As...", "", ""},
        {"ActionGetFromDB", "Report", "Open from database", "Open report from dataBase", "Ctrl+D"},
        {"ActionSendToDB", "Report", "Send to database", "Save report in database", "Ctrl+B"},
        {"ActionSQL", "Report", "Execute SQL Query", "Execute the sql statement", "F5"},
        {"ActionDatasetAdd", "Report", "Add", "Add dataset", ""},
        {"ActionDatasetDrop", "Report", "Drop", "Drop dataset", ""},
        {"ActionDatasetEdit", "Report", "Edit", "Edit dataset", ""},
        {"ActionOpenDesigner", "Report", "Open Report Designer", "Open the report designer", "Ctrl+R"},
        {"ActionSetLocalDataBase", "Report", "Local Database", "Set Local Database", ""},
        {"ActionBuildLocalDatabase", "", "Build Local Database", "", ""},
        {"ActionNewUUIDToClipboard", "", "New UUID to Clipboard", "Create a new UUID and copy to clipboard", "Ctrl+G"},
        {"ActioniInstallDB", "", "Install/Update Database", "Install/Update Database", ""},
        {"ActionEncrypt", "", "Cryptography", "Encrypt/Decrypt a input text", ""},
        {"ActionPacketView", "", "Packet View", "Open a packet file", ""},
        {"ActionPacketMonitor", "", "Packet Monitor", "Monitor for packet files", ""},
        {"ActionImportData", "", "Import Data to QTV", "Import data from excel files", ""},
        {"ActionItemDetail", "", "Item Detail", "Item Detail", ""},
        {"ActionCFDiCatalogsUpdate", "", "CFDi Catalogs Update", "CFDi Catalogs Update", ""},
        {"ActionReStamp", "", "Retimbrado", "", ""},
        {"ActionSustitutionCFDiGlobal", "", "Sustitución Facturas Globales", "", ""},
        {"ActionCFDiReprintPDF", "", "CFDi - Reprint PDF", "", ""},
        {"ActionExit", "", "&Exit", "", ""},
        {"EditCut1", "Edit", "Cu&t", "Cut", "Ctrl+X"},
        {"EditCopy1", "Edit", "&Copy", "Copy", "Ctrl+C"},
        {"EditPaste1", "Edit", "&Paste", "Paste", "Ctrl+V"},
        {"EditSelectAll1", "Edit", "Select &All", "Select All", "Ctrl+A"},
        {"EditUndo1", "Edit", "&Undo", "Undo", "Ctrl+Z"},
        {"EditDelete1", "Edit", "&Delete", "Delete", "Ctrl+Del"},
    };
    for (const auto& c : cases) {
        // Action looks the action up by object name. A null result means the form has no such
        // action.
        QAction* a = form.Action(QString::fromLatin1(c.Name));
        ASSERT_NE(a, nullptr) << c.Name;
        EXPECT_EQ(a->property("category").toString(), QString::fromUtf8(c.Category)) << c.Name;
        EXPECT_EQ(a->text(), QString::fromUtf8(c.Caption)) << c.Name;
        EXPECT_EQ(a->statusTip(), QString::fromUtf8(c.Hint)) << c.Name;
        // toString() gives the portable form, such as "Ctrl+N", which is what the table holds.
        EXPECT_EQ(a->shortcut().toString(), QString::fromLatin1(c.Key)) << c.Name;
    }
}

// The menu bar, every menu and every tool bar are compared in full order, separators included. An
// added, moved or renamed item fails the test.
TEST_F(MainWindowTest, MenusAndToolBarsAsTheUsersKnowThem)
{
    TFormMain form;
    QStringList menus;
    for (QAction* a : form.menuBar()->actions())
        menus.append(a->text());
    EXPECT_EQ(menus, (QStringList{"File", "Edit", "Report", "Support", "Window"}));
    const struct {
        QMenu* Menu;
        QStringList Items;
    } menuCases[] = {
        {form.MenuFile, {"&New", "&Open", "&Save", "Save As...", "-", "&Exit"}},
        {form.MenuEdit, {"&Copy", "Cu&t", "&Paste", "Select &All", "&Undo", "&Delete"}},
        {form.MenuReport,
         {"Open from database", "Send to database", "-", "Execute SQL Query", "-", "Add", "Drop", "Edit", "-",
          "Open Report Designer", "-", "Local Database"}},
        {form.MenuSupport,
         {"New UUID to Clipboard", "-", "Build Local Database", "Retimbrado", "Sustitución Facturas Globales", "-",
          "Install/Update Database", "Cryptography", "Packet View", "Import Data to QTV", "Item Detail",
          "CFDi Catalogs Update"}},
        {form.MenuWindow,
         {"&Arrange", "&Cascade", "Tile &Horizontally", "&Tile Vertically", "&Minimize All", "C&lose"}},
    };
    for (const auto& c : menuCases)
        EXPECT_EQ(Captions(c.Menu->actions()), c.Items) << qPrintable(c.Menu->title());

    const QList<QToolBar*> bars = form.findChildren<QToolBar*>();
    QStringList titles;
    for (QToolBar* b : bars)
        titles.append(b->windowTitle());
    EXPECT_EQ(titles, (QStringList{"Standard", "Report", "Edit", "Support"}));
    const struct {
        QToolBar* Bar;
        QStringList Items;
    } barCases[] = {
        {form.ToolBarStandard, {"&New", "&Open", "&Save"}},
        {form.ToolBarReport,
         {"Execute SQL Query", "-", "Open from database", "Send to database", "-", "Add", "Drop", "Edit", "-",
          "Open Report Designer", "-", "Local Database"}},
        {form.ToolBarEdit, {"&Copy", "Cu&t", "&Paste", "Select &All", "&Undo", "&Delete"}},
        {form.ToolBarSupport,
         {"New UUID to Clipboard", "Install/Update Database", "Cryptography", "Packet View", "Packet Monitor",
          "Import Data to QTV", "Item Detail", "CFDi Catalogs Update", "CFDi - Reprint PDF"}},
    };
    for (const auto& c : barCases) {
        EXPECT_EQ(Captions(c.Bar->actions()), c.Items) << qPrintable(c.Bar->windowTitle());
        // All four tool bars must sit in the top area.
        EXPECT_EQ(form.toolBarArea(c.Bar), Qt::TopToolBarArea);
    }
}

// The tool bars show icons of the icon theme, with the captions (and keys) as tool tips, and all
// four fit in a window 1280 pixels wide without a button cut off.
TEST_F(MainWindowTest, ToolBarsShowThemeIconsAndFitIn1280Pixels)
{
    TFormMain form;
    // The form starts maximized, so the state is reset first. Otherwise the resize would not give
    // the exact 1280 width asserted below.
    form.setWindowState(Qt::WindowNoState);
    form.resize(1280, 720);
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(form.width(), 1280);
    EXPECT_FALSE(QIcon::themeName().isEmpty());
    for (QToolBar* bar : {form.ToolBarStandard, form.ToolBarReport, form.ToolBarEdit, form.ToolBarSupport}) {
        for (QAction* a : bar->actions()) {
            if (a->isSeparator())
                continue;
            // The & accelerator marker is removed, because the tool tip starts with the caption
            // without it.
            const QString caption = QString(a->text()).remove(QLatin1Char('&'));
            EXPECT_FALSE(a->icon().isNull()) << qPrintable(caption);
            EXPECT_TRUE(a->toolTip().startsWith(caption)) << qPrintable(a->toolTip());
            if (!a->shortcut().isEmpty()) {
                // The tool tip shows the key in native text, so the shortcut is converted the same
                // way before searching for it.
                EXPECT_TRUE(a->toolTip().contains(a->shortcut().toString(QKeySequence::NativeText))) << qPrintable(a->toolTip());
            }
            QWidget* button = bar->widgetForAction(a);
            ASSERT_NE(button, nullptr) << qPrintable(caption);
            EXPECT_TRUE(button->isVisible()) << qPrintable(caption) << " is cut off";
            // The button's right edge, mapped into form coordinates, must lie within the form's
            // width. A button past that edge counts as cut off.
            EXPECT_LE(button->mapTo(&form, QPoint(button->width(), 0)).x(), form.width()) << qPrintable(caption);
        }
    }
    // The hints stay in the status bar.
    EXPECT_EQ(form.ActionSQL->statusTip(), QStringLiteral("Execute the sql statement"));
}

// Tool actions start disabled and turn on once RegisterMainAction gives them a handler, even after
// the form exists. Registering null turns them off again.
TEST_F(MainWindowTest, ToolWindowActionsStayOffUntilTheirWindowRegisters)
{
    TFormMain form;
    // ActionNew and ActionOpen are in the list because they need a report window factory, and none
    // is registered here.
    const QStringList tools = {"ActionSetLocalDataBase", "ActionBuildLocalDatabase", "ActioniInstallDB",
                               "ActionEncrypt", "ActionPacketView", "ActionPacketMonitor", "ActionImportData",
                               "ActionItemDetail", "ActionCFDiCatalogsUpdate", "ActionReStamp",
                               "ActionSustitutionCFDiGlobal", "ActionCFDiReprintPDF", "ActionNew", "ActionOpen"};
    for (const QString& name : tools)
        EXPECT_FALSE(form.Action(name)->isEnabled()) << qPrintable(name);
    EXPECT_TRUE(form.ActionNewUUIDToClipboard->isEnabled());
    EXPECT_TRUE(form.ActionExit->isEnabled());

    // A child window, a window of its own and a modal dialog, registered after the form exists.
    QPointer<QWidget> child, tool;
    int modalResult = -1;
    // Three kinds of handler are tested. AddChildWindow places the widget in the MDI area.
    // ShowToolWindow makes it a separate window parented to the form. ShowModalDialog returns the
    // dialog's result.
    RegisterMainAction(QStringLiteral("ActionItemDetail"), [&](TFormMain& m) {
        child = new QWidget();
        child->setWindowTitle(QStringLiteral("Item Detail"));
        m.AddChildWindow(child);
    });
    RegisterMainAction(QStringLiteral("ActioniInstallDB"), [&](TFormMain& m) {
        tool = new QWidget();
        m.ShowToolWindow(tool);
    });
    RegisterMainAction(QStringLiteral("ActionEncrypt"), [&](TFormMain& m) {
        auto* dialog = new QDialog();
        // The queued accept runs inside the dialog's own event loop, so ShowModalDialog returns
        // Accepted without anyone pressing a button.
        QTimer::singleShot(0, dialog, &QDialog::accept);
        modalResult = m.ShowModalDialog(dialog);
    });
    EXPECT_TRUE(form.ActionItemDetail->isEnabled());
    form.ActionItemDetail->trigger();
    ASSERT_TRUE(child);
    EXPECT_EQ(form.MdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(form.MdiArea()->subWindowList().first()->windowTitle(), QStringLiteral("Item Detail"));
    form.ActioniInstallDB->trigger();
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->parentWidget(), &form);
    EXPECT_TRUE(tool->isWindow());
    form.ActionEncrypt->trigger();
    EXPECT_EQ(modalResult, QDialog::Accepted);

    // A null handler unregisters the action, and the already-built form disables it.
    RegisterMainAction(QStringLiteral("ActionItemDetail"), nullptr);
    EXPECT_FALSE(form.ActionItemDetail->isEnabled());
}

// The form reads the registry when it is constructed, so handlers and the report factory
// registered beforehand enable their actions immediately.
TEST_F(MainWindowTest, RegisteredBeforeTheWindowIsMadeCountsToo)
{
    RegisterMainAction(QStringLiteral("ActionPacketMonitor"), [](TFormMain&) {});
    RegisterFakeReports();
    TFormMain form;
    EXPECT_TRUE(form.ActionPacketMonitor->isEnabled());
    EXPECT_TRUE(form.ActionNew->isEnabled());
    EXPECT_TRUE(form.ActionOpen->isEnabled());
}

TEST_F(MainWindowTest, NewUUIDGoesToTheClipboard)
{
    TFormMain form;
    // The clipboard is cleared so that the first read can only be the new UUID.
    QGuiApplication::clipboard()->clear();
    form.ActionNewUUIDToClipboard->trigger();
    const QString first = QGuiApplication::clipboard()->text();
    // The UUID must be uppercase hexadecimal in 8-4-4-4-12 groups, with no braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first)
                    .hasMatch())
        << qPrintable(first);
    form.ActionNewUUIDToClipboard->trigger();
    // A second trigger must put a different UUID on the clipboard.
    EXPECT_NE(QGuiApplication::clipboard()->text(), first);
}

// New titles its windows "New Report #1", "#2", and so on. Open creates a window but takes no
// number. ChildCount stays at the two New windows while the MDI area holds all three.
TEST_F(MainWindowTest, NewNumbersItsWindowsAndOpenDoesNotCount)
{
    RegisterFakeReports();
    TTestFormMain form;
    form.ActionNew->trigger();
    form.ActionNew->trigger();
    form.Answer = QStringLiteral("/data/sales.fr3");
    form.ActionOpen->trigger();
    form.Answer.clear();
    // The empty Answer makes the overridden dialog return false, so the factory is not called.
    form.ActionOpen->trigger();  // cancelled: nothing made
    ASSERT_EQ(Made.size(), 3);
    EXPECT_EQ(Made[0]->windowTitle(), QStringLiteral("New Report #1"));
    EXPECT_EQ(Made[1]->windowTitle(), QStringLiteral("New Report #2"));
    EXPECT_EQ(Made[2]->Calls, QStringList{QStringLiteral("Open /data/sales.fr3")});
    EXPECT_EQ(form.ChildCount(), 2);
    EXPECT_EQ(form.MdiArea()->subWindowList().size(), 3);
}

TEST_F(MainWindowTest, IdleRulesFollowTheActiveReport)
{
    RegisterFakeReports();
    TFormMain form;
    form.show();
    QList<QAction*> rules = {form.ActionSave,        form.ActionSaveAs,      form.ActionSendToDB,
                             form.ActionSQL,         form.ActionDatasetAdd,  form.ActionDatasetDrop,
                             form.ActionDatasetEdit, form.ActionOpenDesigner};
    // The helper runs the idle handler, then writes one digit per action in the order of `rules`.
    // "1" means enabled.
    const auto states = [&] {
        form.ApplicationEventsMainIdle();
        QString s;
        for (QAction* a : rules)
            s += a->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    };
    // Order: Save, Save As, Send to database, Execute SQL, Add, Drop, Edit, Designer.
    EXPECT_EQ(states(), QStringLiteral("00000000")) << "no child window";

    form.ActionNew->trigger();
    TFakeReport* r = Made.last();
    // Save and Save As follow Modified, Send to database follows DataSets > 0, Execute SQL follows
    // CanExecuteQuery, and Drop and Edit follow the selection. Add and Designer are on whenever a
    // report is active. For example, {false, 2, false, false} gives "00101001".
    const struct {
        bool Modified;
        int DataSets;
        bool CanExecute;
        bool Selected;
        const char* Expected;
    } cases[] = {
        {false, 0, false, false, "00001001"},
        {true, 0, false, false, "11001001"},
        {false, 2, false, false, "00101001"},
        {false, 1, true, true, "00111111"},
        {true, 1, false, true, "11101111"},
        {true, 1, true, true, "11111111"},
    };
    for (const auto& c : cases) {
        r->FModified = c.Modified;
        r->FDataSets = c.DataSets;
        r->FCanExecute = c.CanExecute;
        r->FSelected = c.Selected;
        EXPECT_EQ(states(), QString::fromLatin1(c.Expected));
    }
    // The actions reach the active report; a disabled one does nothing.
    form.ActionSave->trigger();
    form.ActionSQL->trigger();
    form.ActionDatasetEdit->trigger();
    // Each action calls its method on the active report, and Calls shows them in trigger order.
    EXPECT_EQ(r->Calls, (QStringList{"Save", "ExecuteQuery", "EditDataset"}));

    // Another kind of child window active: all off again, and F5 does nothing.
    RegisterMainAction(QStringLiteral("ActionItemDetail"), [](TFormMain& m) { m.AddChildWindow(new QWidget()); });
    form.ActionItemDetail->trigger();
    EXPECT_EQ(states(), QStringLiteral("00000000"));
    form.ActionSQL->trigger();
    EXPECT_EQ(r->Calls.size(), 3);
}

TEST_F(MainWindowTest, TemplateOfTheCommandLineOpensOnceAtTheFirstActivation)
{
    RegisterFakeReports();
    TFormMain form;
    // The arguments follow argv layout. The second entry is the report template to open.
    form.SetArguments({QStringLiteral("qtv-workbench"), QStringLiteral("/data/sales.fr3")});
    // The second activation must not open the template again. The opened window is not counted by
    // ChildCount.
    form.FormActivate();
    form.FormActivate();
    ASSERT_EQ(Made.size(), 1);
    EXPECT_EQ(Made[0]->Calls, QStringList{QStringLiteral("Open /data/sales.fr3")});
    EXPECT_TRUE(form.OpenFromParam());
    EXPECT_EQ(form.ChildCount(), 0);
}

TEST_F(MainWindowTest, TemplateThatFailsToOpenIsTriedOnceWithOneErrorBox)
{
    // Every report from this factory throws from Open.
    RegisterFakeReports(/*failOpen=*/true);
    TFormMain form;
    form.SetArguments({QStringLiteral("qtv-workbench"), QStringLiteral("/missing.fr3")});
    // Activations as the window system sends them: the failure reaches the display, not the loop.
    for (int i = 0; i < 3; ++i) {
        // Real activation events go through the form's event handling, where the exception from
        // Open is caught and shown instead of propagating out of sendEvent.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&form, &activate);
    }
    // Three activations produce one window and one error box, so a failing template is tried only
    // once.
    EXPECT_EQ(Made.size(), 1);
    EXPECT_EQ(Provider->Boxes, QStringList{QStringLiteral("16|Vorn QTV Support Tools|Cannot open /missing.fr3")});
}

TEST_F(MainWindowTest, NoTemplateForNoArgumentAnEmptyOneOrTheInstallerSwitch)
{
    RegisterFakeReports();
    // No argument, an empty argument, and "/install" must each leave Made empty.
    for (const QStringList& args : {QStringList{"qtv-workbench"}, QStringList{"qtv-workbench", ""},
                                    QStringList{"qtv-workbench", "/install"}}) {
        TFormMain form;
        form.SetArguments(args);
        form.FormActivate();
        EXPECT_TRUE(Made.isEmpty()) << qPrintable(args.join(' '));
    }
}

TEST_F(MainWindowTest, ExceptionsFromActionsReachTheDisplayNotTheCaller)
{
    TFormMain form;
    // The handler's exception must not escape trigger(). It is shown as an error box with the
    // application title instead.
    RegisterMainAction(QStringLiteral("ActionReStamp"),
                       [](TFormMain&) { throw Exception(QStringLiteral("No PAC configured")); });
    EXPECT_NO_THROW(form.ActionReStamp->trigger());
    EXPECT_EQ(Provider->Boxes, QStringList{QStringLiteral("16|Vorn QTV Support Tools|No PAC configured")});
}

TEST_F(MainWindowTest, ClosingAsksTheChildWindowsFirst)
{
    // This child refuses to close by ignoring the close event for as long as Refuse is true.
    class TRefusing : public QWidget {
    public:
        bool Refuse = true;

    protected:
        void closeEvent(QCloseEvent* e) override
        {
            if (Refuse)
                e->ignore();
        }
    };
    auto* refusing = new TRefusing();
    RegisterMainAction(QStringLiteral("ActionItemDetail"), [&](TFormMain& m) { m.AddChildWindow(refusing); });
    TFormMain form;
    form.show();
    form.ActionItemDetail->trigger();
    // The main window's close fails while a child ignores its own close, and the form stays
    // visible. Once the child accepts, the close succeeds.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    refusing->Refuse = false;
    EXPECT_TRUE(form.close());
}


TEST_F(MainWindowTest, EditActionsWorkOnTheFocusedTextControl)
{
    auto* edit = new QLineEdit(QStringLiteral("hello world"));
    RegisterMainAction(QStringLiteral("ActionItemDetail"), [&](TFormMain& m) { m.AddChildWindow(edit); });
    TFormMain form;
    form.show();
    // The form is made the active window first. Otherwise setFocus would not give the line edit
    // focus, and the ASSERT below would fail.
    QApplication::setActiveWindow(&form);
    form.ActionItemDetail->trigger();
    edit->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), edit);

    // The edit actions are updated by the idle handler, so it runs after each change before any
    // isEnabled check.
    form.ApplicationEventsMainIdle();
    EXPECT_FALSE(form.EditCopy->isEnabled());  // nothing selected yet
    EXPECT_TRUE(form.EditSelectAll->isEnabled());
    form.EditSelectAll->trigger();
    form.ApplicationEventsMainIdle();
    ASSERT_TRUE(form.EditCopy->isEnabled());
    form.EditCopy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello world"));
    // Delete removes the selection, which covers the whole text after Select All. Undo then
    // restores it through the control's own undo.
    form.EditDelete->trigger();
    EXPECT_TRUE(edit->text().isEmpty());
    form.ApplicationEventsMainIdle();
    form.EditUndo->trigger();
    EXPECT_EQ(edit->text(), QStringLiteral("hello world"));
    // Without a text control in focus they are all off.
    form.setFocus();
    QCoreApplication::processEvents();
    form.ApplicationEventsMainIdle();
    for (QAction* a : {form.EditCut, form.EditCopy, form.EditPaste, form.EditSelectAll, form.EditUndo, form.EditDelete})
        EXPECT_FALSE(a->isEnabled()) << qPrintable(a->objectName());
}

}  // namespace
