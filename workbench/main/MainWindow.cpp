/*
 * Builds the workbench's main window: an MDI area for report and other child windows, the actions
 * with their menus and tool bars, and a process-wide registry that other modules fill with action
 * handlers and a report-window factory. A change to the registry re-enables actions through
 * ApplyActionRegistry on the current FormMain, and every triggered action runs through Connect, so
 * its exceptions reach the exception display. Idle rules run whenever the event queue empties and
 * enable the report, edit and window actions from the active child window and the focused text
 * control. Closing takes three passes in CloseWindows: refusals by runs, questions about unsaved
 * work, then the closes themselves. An end request that a run refuses is retried by a 100 ms watch
 * until every run has ended.
 */
#include "workbench/main/MainWindow.h"

#include "common/log/Logger.h"
#include "common/util/Util.h"
#include "platform/core/Exception.h"
#include "connections/registry/Connections.h"
#include "platform/core/Guard.h"
#include "workbench/main/CloseQuery.h"
#include "workbench/main/ExceptionDisplay.h"
#include "common/vcl/UtilVcl.h"
#include "platform/ui/IconTheme.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

// The first TFormMain constructed. The QPointer becomes null once that window is destroyed, which
// RegistryChanged and the termination path both test before using it.
QPointer<TFormMain> FormMain;

// ---- The registry of tool windows ------------------------------------------------------------

namespace {

// Handlers are keyed by action object name. An empty ReportFactory means no report windows can be
// made, so New and Open fall back to the handlers registered under their own names.
struct TRegistry {
    QMap<QString, TMainActionHandler> Handlers;
    TReportWindowFactory ReportFactory;
};

TRegistry& Registry()
{
    // A function-local static is built on its first call, so modules may register before or after
    // the main window exists.
    static TRegistry registry;
    return registry;
}

// Only a live main window is updated. Registrations made before it is constructed take effect
// through the constructor's own ApplyActionRegistry call.
void RegistryChanged()
{
    if (FormMain)
        FormMain->ApplyActionRegistry();
}

}  // namespace

void RegisterMainAction(const QString& AActionName, TMainActionHandler AHandler)
{
    // An empty handler removes the name. Inserting a name that is already present replaces its
    // handler. Either way the enabled states are recomputed at once.
    if (AHandler)
        Registry().Handlers.insert(AActionName, std::move(AHandler));
    else
        Registry().Handlers.remove(AActionName);
    RegistryChanged();
}

// Replacing the factory also re-evaluates New and Open, which follow the factory or their own
// handlers.
void RegisterReportWindowFactory(TReportWindowFactory AFactory)
{
    Registry().ReportFactory = std::move(AFactory);
    RegistryChanged();
}

// With both parts empty, every registry-backed action is disabled, and so are New and Open.
void ClearMainActionRegistry()
{
    Registry().Handlers.clear();
    Registry().ReportFactory = nullptr;
    RegistryChanged();
}

// ---- The window --------------------------------------------------------------------------------

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FormMain"));
    // Captured once. FormActivate treats argument 1 as a template to open.
    FArguments = QCoreApplication::arguments();

    FMdiArea = new QMdiArea(this);
    FMdiArea->setObjectName(QStringLiteral("MdiArea"));
    FMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(FMdiArea);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));

    // The order matters: the menus and tool bars add the actions, and ApplyActionRegistry sets
    // their enabled states, so the actions must exist first.
    MakeActions();
    MakeMenus();
    MakeToolBars();
    ApplyActionRegistry();

    // FormCreate.
    FChildCount = 0;
    FOpenFromParam = false;
    setWindowTitle(DesignCaption + QLatin1Char(' ') + TUtil::GetVersion());

    // Centred on the screen at a normal size, shown maximised.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Three quarters of the free area is the size the window returns to when it leaves the
        // maximised state. A free area of 1920x1040 gives 1440x780, centred.
        resize(available.width() * 3 / 4, available.height() * 3 / 4);
        move(available.center() - rect().center());
    }
    setWindowState(windowState() | Qt::WindowMaximized);

    // The idle rules run each time the event queue empties.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TFormMain::Idle);
    // Activating another child window changes which actions apply, so the rules also run then,
    // without waiting for the next idle moment.
    connect(FMdiArea, &QMdiArea::subWindowActivated, this, &TFormMain::Idle);

    // Only the first main window takes the global. A later one leaves it pointing at the first.
    if (!FormMain)
        FormMain = this;
    // Runs once so the actions start in their proper state before the first idle moment.
    Idle();
}

TFormMain::~TFormMain()
{
    // The dispatcher outlives this window, so its link to Idle is cut before the children are torn
    // down.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        disconnect(dispatcher, nullptr, this, nullptr);
    // The MDI area outlives this destructor (QWidget deletes its children later) and reports the
    // closing child windows as it goes: Idle must not run on a main window that is gone.
    disconnect(FMdiArea, nullptr, this, nullptr);
}

// Each action is owned by and added to the main window, and recorded in FActions, which Action()
// searches by object name. The category goes into a dynamic property.
QAction* TFormMain::MakeAction(const QString& AName, const QString& ACategory, const QString& ACaption,
                               const QString& AHint, const QKeySequence& AShortcut)
{
    auto* action = new QAction(ACaption, this);
    action->setObjectName(AName);
    action->setProperty("category", ACategory);
    // Without a hint, the tool tip is the caption without its mnemonic marker: "&Exit" gives
    // "Exit".
    action->setToolTip(AHint.isEmpty() ? QString(ACaption).remove(QLatin1Char('&')) : AHint);
    action->setStatusTip(AHint);
    action->setShortcut(AShortcut);
    // Keys work wherever the focus is inside the main window, child windows included.
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    // Creation order is kept, so Action() returns the first action with a given name.
    FActions.append(action);
    return action;
}

// AProc is copied into the lambda, so the caller's function object need not outlive this call.
void TFormMain::Connect(QAction* AAction, const std::function<void()>& AProc)
{
    // No exception leaves a Qt signal: it goes to the display here.
    connect(AAction, &QAction::triggered, this, [AProc] { GuardedCall(AProc); });
}

void TFormMain::MakeActions()
{
    const QString standard = QStringLiteral("Standard");
    const QString report = QStringLiteral("Report");
    const QString none;
    ActionNew = MakeAction(QStringLiteral("ActionNew"), standard, QStringLiteral("&New"), QStringLiteral("New report"),
                           QKeySequence(Qt::CTRL | Qt::Key_N));
    ActionOpen = MakeAction(QStringLiteral("ActionOpen"), standard, QStringLiteral("&Open"),
                            QStringLiteral("Open report file"), QKeySequence(Qt::CTRL | Qt::Key_O));
    ActionSave = MakeAction(QStringLiteral("ActionSave"), standard, QStringLiteral("&Save"), QStringLiteral("Save report"),
                            QKeySequence(Qt::CTRL | Qt::Key_S));
    ActionSaveAs = MakeAction(QStringLiteral("ActionSaveAs"), standard, QStringLiteral("Save As..."), none, {});
    ActionGetFromDB = MakeAction(QStringLiteral("ActionGetFromDB"), report, QStringLiteral("Open from database"),
                                 QStringLiteral("Open report from dataBase"), QKeySequence(Qt::CTRL | Qt::Key_D));
    ActionSendToDB = MakeAction(QStringLiteral("ActionSendToDB"), report, QStringLiteral("Send to database"),
                                QStringLiteral("Save report in database"), QKeySequence(Qt::CTRL | Qt::Key_B));
    ActionSQL = MakeAction(QStringLiteral("ActionSQL"), report, QStringLiteral("Execute SQL Query"),
                           QStringLiteral("Execute the sql statement"), QKeySequence(Qt::Key_F5));
    ActionDatasetAdd = MakeAction(QStringLiteral("ActionDatasetAdd"), report, QStringLiteral("Add"),
                                  QStringLiteral("Add dataset"), {});
    ActionDatasetDrop = MakeAction(QStringLiteral("ActionDatasetDrop"), report, QStringLiteral("Drop"),
                                   QStringLiteral("Drop dataset"), {});
    ActionDatasetEdit = MakeAction(QStringLiteral("ActionDatasetEdit"), report, QStringLiteral("Edit"),
                                   QStringLiteral("Edit dataset"), {});
    ActionOpenDesigner = MakeAction(QStringLiteral("ActionOpenDesigner"), report, QStringLiteral("Open Report Designer"),
                                    QStringLiteral("Open the report designer"), QKeySequence(Qt::CTRL | Qt::Key_R));
    ActionSetLocalDataBase = MakeAction(QStringLiteral("ActionSetLocalDataBase"), report,
                                        QStringLiteral("Local Database"), QStringLiteral("Set Local Database"), {});
    ActionBuildLocalDatabase = MakeAction(QStringLiteral("ActionBuildLocalDatabase"), none,
                                          QStringLiteral("Build Local Database"), none, {});
    ActionNewUUIDToClipboard = MakeAction(QStringLiteral("ActionNewUUIDToClipboard"), none,
                                          QStringLiteral("New UUID to Clipboard"),
                                          QStringLiteral("Create a new UUID and copy to clipboard"),
                                          QKeySequence(Qt::CTRL | Qt::Key_G));
    ActioniInstallDB = MakeAction(QStringLiteral("ActioniInstallDB"), none, QStringLiteral("Install/Update Database"),
                                  QStringLiteral("Install/Update Database"), {});
    ActionEncrypt = MakeAction(QStringLiteral("ActionEncrypt"), none, QStringLiteral("Cryptography"),
                               QStringLiteral("Encrypt/Decrypt a input text"), {});
    ActionPacketView = MakeAction(QStringLiteral("ActionPacketView"), none, QStringLiteral("Packet View"),
                                  QStringLiteral("Open a packet file"), {});
    ActionPacketMonitor = MakeAction(QStringLiteral("ActionPacketMonitor"), none, QStringLiteral("Packet Monitor"),
                                     QStringLiteral("Monitor for packet files"), {});
    ActionImportData = MakeAction(QStringLiteral("ActionImportData"), none, QStringLiteral("Import Data to QTV"),
                                  QStringLiteral("Import data from excel files"), {});
    ActionItemDetail = MakeAction(QStringLiteral("ActionItemDetail"), none, QStringLiteral("Item Detail"),
                                  QStringLiteral("Item Detail"), {});
    ActionCFDiCatalogsUpdate = MakeAction(QStringLiteral("ActionCFDiCatalogsUpdate"), none,
                                          QStringLiteral("CFDi Catalogs Update"), QStringLiteral("CFDi Catalogs Update"), {});
    ActionReStamp = MakeAction(QStringLiteral("ActionReStamp"), none, QStringLiteral("Retimbrado"), none, {});
    ActionSustitutionCFDiGlobal = MakeAction(QStringLiteral("ActionSustitutionCFDiGlobal"), none,
                                             QStringLiteral("Sustitución Facturas Globales"), none, {});
    ActionCFDiReprintPDF = MakeAction(QStringLiteral("ActionCFDiReprintPDF"), none, QStringLiteral("CFDi - Reprint PDF"),
                                      none, {});
    ActionExit = MakeAction(QStringLiteral("ActionExit"), none, QStringLiteral("&Exit"), none, {});

    const QString edit = QStringLiteral("Edit");
    EditCut = MakeAction(QStringLiteral("EditCut1"), edit, QStringLiteral("Cu&t"), QStringLiteral("Cut"),
                         QKeySequence(Qt::CTRL | Qt::Key_X));
    EditCopy = MakeAction(QStringLiteral("EditCopy1"), edit, QStringLiteral("&Copy"), QStringLiteral("Copy"),
                          QKeySequence(Qt::CTRL | Qt::Key_C));
    EditPaste = MakeAction(QStringLiteral("EditPaste1"), edit, QStringLiteral("&Paste"), QStringLiteral("Paste"),
                           QKeySequence(Qt::CTRL | Qt::Key_V));
    EditSelectAll = MakeAction(QStringLiteral("EditSelectAll1"), edit, QStringLiteral("Select &All"),
                               QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    EditUndo = MakeAction(QStringLiteral("EditUndo1"), edit, QStringLiteral("&Undo"), QStringLiteral("Undo"),
                          QKeySequence(Qt::CTRL | Qt::Key_Z));
    EditDelete = MakeAction(QStringLiteral("EditDelete1"), edit, QStringLiteral("&Delete"), QStringLiteral("Delete"),
                            QKeySequence(Qt::CTRL | Qt::Key_Delete));

    const QString window = QStringLiteral("Window");
    WindowArrange = MakeAction(QStringLiteral("WindowArrange1"), window, QStringLiteral("&Arrange"),
                               QStringLiteral("Arrange"), {});
    WindowCascade = MakeAction(QStringLiteral("WindowCascade1"), window, QStringLiteral("&Cascade"),
                               QStringLiteral("Cascade"), {});
    WindowTileHorizontal = MakeAction(QStringLiteral("WindowTileHorizontal1"), window,
                                      QStringLiteral("Tile &Horizontally"), QStringLiteral("Tile Horizontally"), {});
    WindowTileVertical = MakeAction(QStringLiteral("WindowTileVertical1"), window, QStringLiteral("&Tile Vertically"),
                                    QStringLiteral("Tile Vertically"), {});
    WindowMinimizeAll = MakeAction(QStringLiteral("WindowMinimizeAll1"), window, QStringLiteral("&Minimize All"),
                                   QStringLiteral("Minimize All"), {});
    WindowClose = MakeAction(QStringLiteral("WindowClose1"), window, QStringLiteral("C&lose"), QStringLiteral("Close"),
                             {});

    // Icons of the desktop's icon theme (a button whose icon the theme lacks shows its caption);
    // the caption is the tool tip, the hint goes to the status bar.
    const QList<QPair<QAction*, QStringList>> icons = {
        {ActionNew, {"document-new"}},
        {ActionOpen, {"document-open"}},
        {ActionSave, {"document-save"}},
        {ActionSaveAs, {"document-save-as"}},
        {ActionGetFromDB, {"document-open-remote", "document-import"}},
        {ActionSendToDB, {"document-export", "document-send"}},
        {ActionSQL, {"system-run", "media-playback-start"}},
        {ActionDatasetAdd, {"list-add"}},
        {ActionDatasetDrop, {"list-remove"}},
        {ActionDatasetEdit, {"document-edit", "edit-rename"}},
        {ActionOpenDesigner, {"office-report", "document-properties"}},
        {ActionSetLocalDataBase, {"server-database", "network-server-database"}},
        {ActionBuildLocalDatabase, {"run-build", "database-index"}},
        {ActionNewUUIDToClipboard, {"fingerprint", "edit-copy"}},
        {ActioniInstallDB, {"run-install", "system-software-update"}},
        {ActionEncrypt, {"document-encrypt", "lock"}},
        {ActionPacketView, {"document-preview", "document-open"}},
        {ActionPacketMonitor, {"view-process-system", "utilities-system-monitor"}},
        {ActionImportData, {"x-office-spreadsheet", "document-import"}},
        {ActionItemDetail, {"view-list-details"}},
        {ActionCFDiCatalogsUpdate, {"view-refresh"}},
        {ActionReStamp, {"document-sign", "view-certificate"}},
        {ActionSustitutionCFDiGlobal, {"document-swap", "edit-find-replace"}},
        {ActionCFDiReprintPDF, {"application-pdf", "document-print"}},
        {ActionExit, {"application-exit"}},
        {EditCut, {"edit-cut"}},
        {EditCopy, {"edit-copy"}},
        {EditPaste, {"edit-paste"}},
        {EditSelectAll, {"edit-select-all"}},
        {EditUndo, {"edit-undo"}},
        {EditDelete, {"edit-delete"}},
        {WindowClose, {"window-close"}},
    };
    for (const auto& [action, names] : icons)
        SetActionIcon(action, names);

    // The effects.
    Connect(ActionNew, [this] { ActionNewExecute(); });
    Connect(ActionOpen, [this] { ActionOpenExecute(); });
    // Builds a slot that calls the given IReportWindow member on the active report window. With no
    // report window active, the click does nothing.
    const auto onReport = [this](void (IReportWindow::*method)()) {
        return [this, method] {
            if (IReportWindow* r = ActiveReport())
                (r->*method)();
        };
    };
    Connect(ActionSave, onReport(&IReportWindow::Save));
    Connect(ActionSaveAs, onReport(&IReportWindow::SaveAs));
    // Not available here: said, never a click that does nothing.
    Connect(ActionGetFromDB, [] { TUtilVcl::MsgInformationDlg(OpenFromDatabaseText, 0, QStringLiteral("Open from database")); });
    Connect(ActionSendToDB, onReport(&IReportWindow::SendToDatabase));
    Connect(ActionSQL, onReport(&IReportWindow::ExecuteQuery));
    Connect(ActionDatasetAdd, onReport(&IReportWindow::AddDataset));
    Connect(ActionDatasetDrop, onReport(&IReportWindow::DropDataset));
    Connect(ActionDatasetEdit, onReport(&IReportWindow::EditDataset));
    Connect(ActionOpenDesigner, onReport(&IReportWindow::OpenDesigner));
    Connect(ActionNewUUIDToClipboard, [this] { ActionNewUUIDToClipboardExecute(); });
    Connect(ActionExit, [this] { close(); });

    // These twelve actions have no effect of their own. Their names are recorded for
    // ApplyActionRegistry, and each click looks up the handler by name at that moment, so a later
    // registration takes effect without reconnecting.
    for (QAction* a : {ActionSetLocalDataBase, ActionBuildLocalDatabase, ActioniInstallDB, ActionEncrypt,
                       ActionPacketView, ActionPacketMonitor, ActionImportData, ActionItemDetail,
                       ActionCFDiCatalogsUpdate, ActionReStamp, ActionSustitutionCFDiGlobal, ActionCFDiReprintPDF}) {
        const QString name = a->objectName();
        FRegisteredActionNames.append(name);
        Connect(a, [this, name] { RunRegistered(name); });
    }

    // Edit actions act on the focused text control.
    const auto onEdit = [](const char* slot) {
        return [slot] {
            QWidget* w = QApplication::focusWidget();
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
                QMetaObject::invokeMethod(w, slot);
        };
    };
    Connect(EditCut, onEdit("cut"));
    Connect(EditCopy, onEdit("copy"));
    Connect(EditPaste, onEdit("paste"));
    Connect(EditSelectAll, onEdit("selectAll"));
    Connect(EditUndo, onEdit("undo"));
    // QLineEdit::del removes the selection, or the character after the cursor when nothing is
    // selected. The two text editors remove only a selection. Read-only controls are never
    // changed.
    Connect(EditDelete, [] {
        QWidget* w = QApplication::focusWidget();
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            if (!line->isReadOnly())
                line->del();
        } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
            if (!text->isReadOnly())
                text->textCursor().removeSelectedText();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            if (!plain->isReadOnly())
                plain->textCursor().removeSelectedText();
        }
    });

    Connect(WindowArrange, [this] { ArrangeMinimized(); });
    Connect(WindowCascade, [this] { FMdiArea->cascadeSubWindows(); });
    // One above the other, each the full width; or side by side, each the full height.
    Connect(WindowTileHorizontal, [this] { TileChildren(Qt::Vertical); });
    Connect(WindowTileVertical, [this] { TileChildren(Qt::Horizontal); });
    Connect(WindowMinimizeAll, [this] {
        for (QMdiSubWindow* w : FMdiArea->subWindowList())
            w->showMinimized();
    });
    // Closing through the sub-window runs the child's own close handling, which may refuse.
    Connect(WindowClose, [this] { FMdiArea->closeActiveSubWindow(); });
}

void TFormMain::MakeMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    MenuFile = bar->addMenu(QStringLiteral("File"));
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    MenuFile->addActions({ActionNew, ActionOpen, ActionSave, ActionSaveAs});
    MenuFile->addSeparator();
    MenuFile->addAction(ActionExit);

    MenuEdit = bar->addMenu(QStringLiteral("Edit"));
    MenuEdit->setObjectName(QStringLiteral("MenuEdit"));
    MenuEdit->addActions({EditCopy, EditCut, EditPaste, EditSelectAll, EditUndo, EditDelete});

    MenuReport = bar->addMenu(QStringLiteral("Report"));
    MenuReport->setObjectName(QStringLiteral("MenuReport"));
    MenuReport->addActions({ActionGetFromDB, ActionSendToDB});
    MenuReport->addSeparator();
    MenuReport->addAction(ActionSQL);
    MenuReport->addSeparator();
    MenuReport->addActions({ActionDatasetAdd, ActionDatasetDrop, ActionDatasetEdit});
    MenuReport->addSeparator();
    MenuReport->addAction(ActionOpenDesigner);
    MenuReport->addSeparator();
    MenuReport->addAction(ActionSetLocalDataBase);

    MenuSupport = bar->addMenu(QStringLiteral("Support"));
    MenuSupport->setObjectName(QStringLiteral("MenuSupport"));
    MenuSupport->addAction(ActionNewUUIDToClipboard);
    MenuSupport->addSeparator();
    MenuSupport->addActions({ActionBuildLocalDatabase, ActionReStamp, ActionSustitutionCFDiGlobal});
    MenuSupport->addSeparator();
    MenuSupport->addActions({ActioniInstallDB, ActionEncrypt, ActionPacketView, ActionImportData, ActionItemDetail,
                             ActionCFDiCatalogsUpdate});

    MenuWindow = bar->addMenu(QStringLiteral("Window"));
    MenuWindow->setObjectName(QStringLiteral("MenuWindow"));
    MenuWindow->addActions({WindowArrange, WindowCascade, WindowTileHorizontal, WindowTileVertical, WindowMinimizeAll,
                            WindowClose});
    // The menu lists the open child windows.
    connect(MenuWindow, &QMenu::aboutToShow, this, [this] { GuardedCall([this] { UpdateWindowMenu(); }); });
}

void TFormMain::MakeToolBars()
{
    // Icon-only 22-pixel buttons. A caption shows only as the tool tip MakeAction set.
    const auto make = [this](const QString& name, const QString& title) {
        QToolBar* bar = addToolBar(title);
        bar->setObjectName(name);
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        bar->setIconSize(QSize(22, 22));
        return bar;
    };
    ToolBarStandard = make(QStringLiteral("ToolBarStandard"), QStringLiteral("Standard"));
    ToolBarStandard->addActions({ActionNew, ActionOpen, ActionSave});

    ToolBarReport = make(QStringLiteral("ToolBarReport"), QStringLiteral("Report"));
    ToolBarReport->addAction(ActionSQL);
    ToolBarReport->addSeparator();
    ToolBarReport->addActions({ActionGetFromDB, ActionSendToDB});
    ToolBarReport->addSeparator();
    ToolBarReport->addActions({ActionDatasetAdd, ActionDatasetDrop, ActionDatasetEdit});
    ToolBarReport->addSeparator();
    ToolBarReport->addAction(ActionOpenDesigner);
    ToolBarReport->addSeparator();
    ToolBarReport->addAction(ActionSetLocalDataBase);

    ToolBarEdit = make(QStringLiteral("ToolBarEdit"), QStringLiteral("Edit"));
    ToolBarEdit->addActions({EditCopy, EditCut, EditPaste, EditSelectAll, EditUndo, EditDelete});

    ToolBarSupport = make(QStringLiteral("ToolBarSupport"), QStringLiteral("Support"));
    ToolBarSupport->addActions({ActionNewUUIDToClipboard, ActioniInstallDB, ActionEncrypt, ActionPacketView,
                                ActionPacketMonitor, ActionImportData, ActionItemDetail, ActionCFDiCatalogsUpdate,
                                ActionCFDiReprintPDF});
}

// Each registry-backed action is enabled exactly when a handler is registered under its name. The
// idle rules never touch these actions, so this is the only place their state changes.
void TFormMain::ApplyActionRegistry()
{
    const TRegistry& registry = Registry();
    for (const QString& name : std::as_const(FRegisteredActionNames))
        if (QAction* a = Action(name))
            a->setEnabled(registry.Handlers.contains(name));
    // New and Open work with a report factory, or else through a handler under their own name,
    // matching the fallback in ActionNewExecute and ActionOpenExecute.
    const bool reports = static_cast<bool>(registry.ReportFactory);
    ActionNew->setEnabled(reports || registry.Handlers.contains(ActionNew->objectName()));
    ActionOpen->setEnabled(reports || registry.Handlers.contains(ActionOpen->objectName()));
}

void TFormMain::RunRegistered(const QString& AActionName)
{
    // A copy: the handler may register or unregister actions.
    const TMainActionHandler handler = Registry().Handlers.value(AActionName);
    // An unregistered name yields an empty function, so the click does nothing.
    if (handler)
        handler(*this);
}

// A linear search over FActions. It returns null for an unknown name.
QAction* TFormMain::Action(const QString& AName) const
{
    for (QAction* a : FActions)
        if (a->objectName() == AName)
            return a;
    return nullptr;
}

// ---- Windows ---------------------------------------------------------------------------------

QMdiSubWindow* TFormMain::AddChildWindow(QWidget* AWindow)
{
    // addSubWindow wraps the widget in a frame. The frame deletes itself on close, taking the
    // child with it.
    QMdiSubWindow* frame = FMdiArea->addSubWindow(AWindow);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setWindowTitle(AWindow->windowTitle());
    // The frame's title follows later changes of the child's title.
    connect(AWindow, &QWidget::windowTitleChanged, frame, &QWidget::setWindowTitle);
    // Report windows fill and stagger. Any other window keeps its size while it fits.
    PlaceChildWindow(frame, dynamic_cast<IReportWindow*>(AWindow) != nullptr);
    frame->show();
    FMdiArea->setActiveSubWindow(frame);
    return frame;
}

void TFormMain::PlaceChildWindow(QMdiSubWindow* AFrame, bool AFill)
{
    // The area as it will be once the main window is laid out (it may not be shown yet).
    QSize area = FMdiArea->viewport()->size();
    // Before the window is laid out, the viewport is tiny or hidden. The screen's free area is
    // used instead, less room for the frame, menus and tool bars: 1920x1040 gives 1880x840.
    if (!FMdiArea->isVisible() || area.width() < 200 || area.height() < 150) {
        const QRect available = AvailableArea();
        area = QSize(available.width() - 40, available.height() - 200);
    }
    // Never smaller than 200x150, even on a very small screen.
    area = area.expandedTo(QSize(200, 150));
    if (!AFill) {
        // Other windows keep their own size while it fits.
        const QSize own = AFrame->testAttribute(Qt::WA_Resized) ? AFrame->size() : AFrame->sizeHint();
        if (own.width() > area.width() || own.height() > area.height())
            AFrame->resize(own.boundedTo(area));
        return;
    }
    // A report window is a work place: it takes most of the area, one a step below and beside
    // the one before while there is room.
    const QSize size(area.width() * 9 / 10, area.height() * 9 / 10);
    const int step = 24;
    // addSubWindow has already counted the new frame, so n is the number of other child windows.
    const int n = std::max(0, static_cast<int>(FMdiArea->subWindowList().size()) - 1);
    // The offset wraps within the free margin. With area 1000x800 and size 900x720, the margins
    // are 101 and 81. For n=2, x=y=48. For n=4, x=96 and y=96%81=15.
    const int x = (n * step) % std::max(1, area.width() - size.width() + 1);
    const int y = (n * step) % std::max(1, area.height() - size.height() + 1);
    AFrame->setGeometry(x, y, size.width(), size.height());
}

// The screen the window is on, else the primary screen, else a fixed 1024x768.
QRect TFormMain::AvailableArea() const
{
    QScreen* screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void TFormMain::ShowToolWindow(QWidget* AWindow)
{
    // The window becomes a direct child of the main window while staying its own top-level window.
    // That is how OpenWindows finds it for the close passes. It is deleted when closed.
    AWindow->setParent(this, AWindow->windowFlags() | Qt::Window);
    AWindow->setAttribute(Qt::WA_DeleteOnClose);
    PlaceToolWindow(AWindow);
    AWindow->show();
    AWindow->raise();
    AWindow->activateWindow();
}

void TFormMain::PlaceToolWindow(QWidget* AWindow)
{
    // Within the screen's free area, below the main window's menu and tool bars so that those
    // stay reachable, centred over the work area.
    const QRect available = AvailableArea();
    // The window's own size if it has been resized, otherwise its size hint.
    QSize size = AWindow->testAttribute(Qt::WA_Resized) ? AWindow->size() : AWindow->sizeHint();
    // Room for the window manager's frame.
    const QSize frame(16, 40);
    // Bounded by the free area less the frame allowance, and at least 100x60.
    size = size.boundedTo(available.size() - frame).expandedTo(QSize(100, 60));
    AWindow->resize(size);
    // Below the top of the MDI area when it is visible. Otherwise the menu bar's hinted height
    // plus 60 is used as an estimate for the tool bars.
    int top = available.top();
    if (isVisible() && FMdiArea->isVisible())
        top = std::max(top, FMdiArea->mapToGlobal(QPoint(0, 0)).y());
    else
        top = std::max(top, available.top() + menuBar()->sizeHint().height() + 60);
    // The MDI area in global coordinates once the main window is shown, else the whole free area.
    const QRect work = isVisible() ? QRect(FMdiArea->mapToGlobal(QPoint(0, 0)), FMdiArea->size()) : available;
    int x = work.center().x() - (size.width() + frame.width()) / 2;
    int y = top;
    // Centred vertically only when the window and its frame fit in the work area. Otherwise it
    // starts at top.
    if (work.height() > size.height() + frame.height())
        y = std::max(top, work.center().y() - (size.height() + frame.height()) / 2);
    // Never beyond the free area: a tall window may then cover the tool bars, never the screen's edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width() - frame.width()));
    // With a free area from 0 to 1919 wide and a window 800 wide, x may be at most
    // 1920-800-16=1104.
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height() - frame.height()));
    AWindow->move(x, y);
}

// The caller hands the dialog over. It becomes a dialog of the main window, and delete-on-close is
// switched off so that exec returns before any deletion.
int TFormMain::ShowModalDialog(QDialog* ADialog)
{
    ADialog->setParent(this, ADialog->windowFlags() | Qt::Dialog);
    ADialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const QPointer<QDialog> guard(ADialog);
    // Deletes the dialog once exec returns or throws. The QPointer turns this into a no-op if the
    // dialog was deleted meanwhile.
    const auto release = Finally([&guard] { delete guard.data(); });
    return ADialog->exec();
}

// A cancelled dialog gives an empty name, and so false.
bool TFormMain::ExecuteOpenDialogReadPackets(QString& AFileName)
{
    AFileName = QFileDialog::getOpenFileName(this, QString(), QString(), QString());
    return !AFileName.isEmpty();
}

bool TFormMain::ExecuteOpenDialogReports(QString& AFileName)
{
    AFileName = QFileDialog::getOpenFileName(this, QStringLiteral("Open Fast Report File"), QString(),
                                             QStringLiteral("Fast Report Templates (*.fr3)"));
    return !AFileName.isEmpty();
}

IReportWindow* TFormMain::ActiveReport() const
{
    QMdiSubWindow* frame = FMdiArea->activeSubWindow();
    if (!frame)
        return nullptr;
    return dynamic_cast<IReportWindow*>(frame->widget());
}

IReportWindow* TFormMain::CreateReportWindow()
{
    // Copied before the call, in case the factory changes the registry.
    const TReportWindowFactory factory = Registry().ReportFactory;
    if (!factory)
        return nullptr;
    // Null when there is no factory or when the factory returns no window.
    QWidget* window = factory(*this);
    if (!window)
        return nullptr;
    auto* report = dynamic_cast<IReportWindow*>(window);
    if (!report) {
        // A widget that is not a report window is not kept: it is deleted, and the caller gets
        // null.
        delete window;
        return nullptr;
    }
    AddChildWindow(window);
    return report;
}

// Without a factory, New is whatever is registered under "ActionNew".
void TFormMain::ActionNewExecute()
{
    if (!Registry().ReportFactory) {
        RunRegistered(ActionNew->objectName());
        return;
    }
    // Counts attempts, not windows. If the second creation fails, the next window is titled "New
    // Report #3".
    ++FChildCount;
    IReportWindow* report = CreateReportWindow();
    if (auto* w = dynamic_cast<QWidget*>(report))
        w->setWindowTitle(QString::asprintf("New Report #%d", FChildCount));
}

void TFormMain::ActionOpenExecute()
{
    if (!Registry().ReportFactory) {
        RunRegistered(ActionOpen->objectName());
        return;
    }
    QString fileName;
    if (!ExecuteOpenDialogReports(fileName))
        return;
    OpenReportWindow(fileName);
}

// Existing files are compared by canonical path, so "reports/../a.fr3" and "a.fr3" match. Missing
// files are compared by absolute path. New reports without a template file are skipped.
QWidget* TFormMain::ReportWindowOf(const QString& AFileName) const
{
    const QFileInfo wanted(AFileName);
    const QString path = wanted.exists() ? wanted.canonicalFilePath() : wanted.absoluteFilePath();
    for (QMdiSubWindow* frame : FMdiArea->subWindowList()) {
        const auto* report = dynamic_cast<const IReportWindow*>(frame->widget());
        if (!report || report->TemplateFile().isEmpty())
            continue;
        const QFileInfo held(report->TemplateFile());
        if ((held.exists() ? held.canonicalFilePath() : held.absoluteFilePath()) == path)
            return frame->widget();
    }
    return nullptr;
}

void TFormMain::OpenReportWindow(const QString& AFileName)
{
    // Two windows on one file would overwrite each other's saves.
    if (QWidget* open = ReportWindowOf(AFileName)) {
        BringForward(open);
        return;
    }
    IReportWindow* report = CreateReportWindow();
    if (!report)
        return;
    // A template that did not open leaves no empty window behind.
    auto discard = Finally([this, report] {
        auto* window = dynamic_cast<QWidget*>(report);
        // The report normally sits inside the MDI frame from AddChildWindow, so the frame is
        // removed from the area and deleted together with the window.
        QWidget* frame = window ? window->parentWidget() : nullptr;
        if (auto* sub = qobject_cast<QMdiSubWindow*>(frame)) {
            FMdiArea->removeSubWindow(sub);
            delete sub;
        } else {
            delete window;
        }
    });
    // Open may throw. The discard then runs, and the exception goes on to the caller, which for
    // actions is GuardedCall.
    report->Open(AFileName);
    // Success: the window stays.
    discard.Dismiss();
}

void TFormMain::ActionNewUUIDToClipboardExecute()
{
    // Replaces the clipboard's text with a fresh UUID from TUtil::NewUUID.
    QGuiApplication::clipboard()->setText(TUtil::NewUUID());
}

// ---- Events ----------------------------------------------------------------------------------

bool TFormMain::event(QEvent* e)
{
    // The base handling runs first, so the window is active before FormActivate. A failure there
    // goes to the display and does not change the event's result.
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate)
        GuardedCall([this] { FormActivate(); });
    return result;
}

void TFormMain::FormActivate()
{
    // Skips the work when it was already done, when there is no first argument, or when that
    // argument is empty.
    if (FOpenFromParam || FArguments.size() < 2 || FArguments.at(1).isEmpty())
        return;
    // The installer's switches are no template.
    if (IsInstallCommandLine(FArguments))
        return;
    // Without a factory the flag stays unset, so a factory registered later still opens the
    // template at the next activation.
    if (!Registry().ReportFactory)
        return;
    // Marked before opening: a template that fails to open is tried once, not at every activation.
    FOpenFromParam = true;
    OpenReportWindow(FArguments.at(1));
}

void TFormMain::Idle()
{
    try {
        ApplicationEventsMainIdle();
    } catch (const std::exception& e) {
        // The rules run at every idle moment: a box here would come back at once, without end.
        // The failure is logged and the report actions stay off.
        const auto* ex = dynamic_cast<const Exception*>(&e);
        if (GlobalLogger)
            GlobalLogger->Log(ex ? ex->Message() : QString::fromLocal8Bit(e.what()), llError);
        for (QAction* a : {ActionSave, ActionSaveAs, ActionSendToDB, ActionSQL, ActionDatasetAdd, ActionDatasetDrop,
                           ActionDatasetEdit, ActionOpenDesigner})
            a->setEnabled(false);
    }
}

void TFormMain::ApplicationEventsMainIdle()
{
    // Every report action is derived from the active report window. Without one, each is disabled.
    IReportWindow* r = ActiveReport();
    const bool isReport = r != nullptr;
    ActionSave->setEnabled(isReport && r->Modified());
    // Save As follows Save, so an unmodified report offers neither.
    ActionSaveAs->setEnabled(ActionSave->isEnabled());
    ActionSendToDB->setEnabled(isReport && r->DataSetCount() > 0);
    ActionSQL->setEnabled(isReport && r->CanExecuteQuery());
    ActionDatasetAdd->setEnabled(isReport);
    ActionDatasetDrop->setEnabled(isReport && r->HasSelectedDataSet());
    // Edit follows Drop: both need a selected dataset.
    ActionDatasetEdit->setEnabled(ActionDatasetDrop->isEnabled());
    ActionOpenDesigner->setEnabled(isReport && r->CanOpenDesigner());

    UpdateEditActions();
    // The arrange, cascade, tile and minimise actions need at least one child window. Close needs
    // an active one.
    const bool children = !FMdiArea->subWindowList().isEmpty();
    for (QAction* a : {WindowArrange, WindowCascade, WindowTileHorizontal, WindowTileVertical, WindowMinimizeAll})
        a->setEnabled(children);
    WindowClose->setEnabled(FMdiArea->activeSubWindow() != nullptr);
}

// Reads the focused control's state. A control of any other kind disables all six edit actions.
void TFormMain::UpdateEditActions()
{
    QWidget* w = QApplication::focusWidget();
    bool hasText = false, hasSelection = false, readOnly = true, undo = false;
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        hasText = !line->text().isEmpty();
        hasSelection = line->hasSelectedText();
        readOnly = line->isReadOnly();
        undo = line->isUndoAvailable();
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
        hasText = !text->document()->isEmpty();
        hasSelection = text->textCursor().hasSelection();
        readOnly = text->isReadOnly();
        undo = text->document()->isUndoAvailable();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        hasText = !plain->document()->isEmpty();
        hasSelection = plain->textCursor().hasSelection();
        readOnly = plain->isReadOnly();
        undo = plain->document()->isUndoAvailable();
    } else {
        for (QAction* a : {EditCut, EditCopy, EditPaste, EditSelectAll, EditUndo, EditDelete})
            a->setEnabled(false);
        return;
    }
    EditCopy->setEnabled(hasSelection);
    EditCut->setEnabled(hasSelection && !readOnly);
    EditDelete->setEnabled(hasSelection && !readOnly);
    // Paste depends only on whether the control is writable, not on the clipboard's content.
    EditPaste->setEnabled(!readOnly);
    EditSelectAll->setEnabled(hasText);
    EditUndo->setEnabled(undo && !readOnly);
}

// Rebuilt each time the menu opens. Entries from the previous opening are removed first.
void TFormMain::UpdateWindowMenu()
{
    for (QAction* a : std::as_const(FWindowListActions)) {
        MenuWindow->removeAction(a);
        // deleteLater rather than delete: the menu may still be inside a signal that involves the
        // action.
        a->deleteLater();
    }
    FWindowListActions.clear();
    const QList<QMdiSubWindow*> windows = FMdiArea->subWindowList();
    if (windows.isEmpty())
        return;
    // The separator is kept in the list too, so it is removed with the entries at the next
    // rebuild.
    FWindowListActions.append(MenuWindow->addSeparator());
    int n = 0;
    for (QMdiSubWindow* w : windows) {
        // Numbered from 1 with a mnemonic: the third window reads "&3 " plus its title.
        QAction* a = MenuWindow->addAction(QStringLiteral("&%1 %2").arg(++n).arg(w->windowTitle()));
        a->setCheckable(true);
        a->setChecked(w == FMdiArea->activeSubWindow());
        // A frame closed since the menu was built leaves a null QPointer, and its entry then does
        // nothing.
        connect(a, &QAction::triggered, this, [this, frame = QPointer<QMdiSubWindow>(w)] {
            if (frame) {
                if (frame->isMinimized())
                    frame->showNormal();
                FMdiArea->setActiveSubWindow(frame);
            }
        });
        FWindowListActions.append(a);
    }
}

// Minimised windows are left where they are. The others share the area along one axis.
void TFormMain::TileChildren(Qt::Orientation direction)
{
    const QList<QMdiSubWindow*> windows = FMdiArea->subWindowList();
    const QRect area = FMdiArea->viewport()->rect();
    int visible = 0;
    for (QMdiSubWindow* w : windows)
        visible += w->isMinimized() ? 0 : 1;
    if (visible == 0)
        return;
    const bool stacked = direction == Qt::Vertical;
    // Integer division. With a height of 1000 and three stacked windows, each is 333 high, at 0,
    // 333 and 666, and one pixel stays unused.
    const int step = (stacked ? area.height() : area.width()) / visible;
    int at = 0;
    for (QMdiSubWindow* w : windows) {
        if (w->isMinimized())
            continue;
        // Leaves the minimised or maximised state before the new geometry is set.
        w->showNormal();
        if (stacked)
            w->setGeometry(0, at, area.width(), step);
        else
            w->setGeometry(at, 0, step, area.height());
        at += step;
    }
}

// Minimised windows go in rows from the bottom edge upwards, left to right.
void TFormMain::ArrangeMinimized()
{
    // The minimised child windows in a row along the bottom of the area.
    const QRect area = FMdiArea->viewport()->rect();
    int x = 0;
    int y = area.height();
    for (QMdiSubWindow* w : FMdiArea->subWindowList()) {
        if (!w->isMinimized())
            continue;
        const QSize size = w->size();
        // A row wraps when the next window would pass the right edge, unless it is the first in
        // its row. With a width of 500 and windows 160 wide, three fit at 0, 160 and 320, and the
        // fourth starts a row higher.
        if (x + size.width() > area.width() && x > 0) {
            x = 0;
            y -= size.height();
        }
        w->move(x, y - size.height());
        x += size.width();
    }
}

// Visible MDI children come first, as their inner widgets rather than their frames. Visible
// top-level direct children follow. Message boxes are left out, so a refusal box is never treated
// as a window to close.
QList<QWidget*> TFormMain::OpenWindows() const
{
    QList<QWidget*> windows;
    for (QMdiSubWindow* frame : FMdiArea->subWindowList())
        if (frame->widget() && frame->isVisible())
            windows.append(frame->widget());
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isWindow() && w->isVisible() && !qobject_cast<QMessageBox*>(w))
            windows.append(w);
    return windows;
}

// An MDI child has its frame restored and activated. A top-level window is restored, raised and
// activated.
void TFormMain::BringForward(QWidget* AWindow)
{
    if (auto* frame = qobject_cast<QMdiSubWindow*>(AWindow->parentWidget())) {
        if (frame->isMinimized())
            frame->showNormal();
        FMdiArea->setActiveSubWindow(frame);
        return;
    }
    if (AWindow->isMinimized())
        AWindow->showNormal();
    AWindow->raise();
    AWindow->activateWindow();
}

void TFormMain::ShowCloseRefusal(QWidget* AWindow, const QString& AReason)
{
    BringForward(AWindow);
    // Beside the running window, without stopping anything: the run goes on meanwhile.
    auto* box = AWindow->findChild<QMessageBox*>(QStringLiteral("CloseRefusedBox"), Qt::FindDirectChildrenOnly);
    if (!box) {
        box = new QMessageBox(QMessageBox::Information, AWindow->windowTitle(), QString(), QMessageBox::Ok, AWindow);
        box->setObjectName(QStringLiteral("CloseRefusedBox"));
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
    }
    // The reason fills the %1 of the text. The text differs while a termination is pending.
    box->setText((FTerminationPending ? EndPendingText : CloseRefusedText).arg(AReason));
    box->show();
    box->raise();
}

// Returns true only when every window has closed. Any refusal ends the passes at once, leaving the
// remaining windows open.
bool TFormMain::CloseWindows()
{
    const QList<QWidget*> windows = OpenWindows();
    // A run keeps its window open: nothing is asked and nothing closed while one is under way.
    for (QWidget* w : windows) {
        // A window without ICloseQuery cannot refuse in this pass.
        const auto* query = dynamic_cast<const ICloseQuery*>(w);
        const QString reason = query ? query->CloseRefusal() : QString();
        if (!reason.isEmpty()) {
            ShowCloseRefusal(w, reason);
            return false;
        }
    }
    // The questions of unsaved work, each window brought forward while it asks.
    QList<QPointer<QWidget>> asked;
    // Each window is brought forward while it asks its questions, so the user can see which window
    // is asking.
    for (QWidget* w : windows) {
        auto* query = dynamic_cast<ICloseQuery*>(w);
        if (!query)
            continue;
        BringForward(w);
        // The first "no" stops everything. Windows that already answered yes stay open, and their
        // answers go unused.
        if (!query->QueryCloseWindow())
            return false;
        asked.append(w);
    }
    // Windows that could not be asked go first: one that refuses leaves the others open.
    for (QWidget* w : windows) {
        if (dynamic_cast<ICloseQuery*>(w))
            continue;
        // Closing may delete the widget through delete-on-close. Only a widget that still exists
        // counts as refusing.
        const QPointer<QWidget> guard(w);
        auto* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        const bool closed = frame ? frame->close() : w->close();
        if (!closed && guard) {
            BringForward(w);
            return false;
        }
    }
    // Earlier closes may have deleted an asked window. Its null QPointer then skips it.
    for (const QPointer<QWidget>& w : std::as_const(asked)) {
        if (!w)
            continue;
        auto* query = dynamic_cast<ICloseQuery*>(w.data());
        // While set, the window's own close does not ask again. It is cleared afterwards only if
        // the window still exists.
        query->SetCloseAsked(true);
        auto* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        const bool closed = frame ? frame->close() : w->close();
        if (w)
            query->SetCloseAsked(false);
        if (!closed && w) {
            BringForward(w);
            return false;
        }
    }
    return true;
}

void TFormMain::closeEvent(QCloseEvent* e)
{
    // A close asked again while the questions of the first one are shown waits for them.
    if (FClosing) {
        // The questions run nested event loops. A second close arriving meanwhile is ignored
        // rather than starting the passes again.
        e->ignore();
        return;
    }
    bool closed = false;
    {
        FClosing = true;
        // FClosing is reset even when CloseWindows throws.
        const auto done = Finally([this] { FClosing = false; });
        closed = CloseWindows();
    }
    if (!closed) {
        e->ignore();
        if (FTerminationInQuestion) {
            // The end request closed a question of this close: that was no answer of the user's,
            // so the close starts again from the event loop and asks afresh.
            FTerminationInQuestion = false;
            QTimer::singleShot(0, this, [this] {
                if (FTerminationPending)
                    GuardedCall([this] { TerminationRequested(); });
            });
            return;
        }
        // Decides whether a pending termination waits for runs or is given up.
        WaitForRunsToEnd();
        return;
    }
    // The close succeeded. The watch stops and the termination state clears before the base class
    // accepts the event.
    if (FRunWatch)
        FRunWatch->stop();
    FTerminationPending = false;
    FTerminationInQuestion = false;
    QMainWindow::closeEvent(e);
}

void TFormMain::TerminationRequested()
{
    FTerminationPending = true;
    // A close under way is asking its questions: the boxes closed below answer for nobody.
    if (FClosing)
        FTerminationInQuestion = true;
    // Modal boxes first: their loops must end before the windows below them can close.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // Closing a modal box ends its loop, which lets a close under way inside it return.
        modal->close();
        // A box that refuses to close would otherwise be closed over and over.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    // This enters closeEvent. If a close is already asking questions, the event is ignored, and
    // that close's failure restarts the end through FTerminationInQuestion.
    close();
}

void TFormMain::WaitForRunsToEnd()
{
    // Set when any open window still reports a refusal, that is, a run under way.
    bool running = false;
    for (QWidget* w : OpenWindows()) {
        const auto* query = dynamic_cast<const ICloseQuery*>(w);
        if (query && !query->CloseRefusal().isEmpty())
            running = true;
    }
    // Refused by a question's answer (or a window that would not close): the user decided.
    if (!running || !FTerminationPending) {
        // Nothing left to wait for, or no end was requested. Any watch stops, and the request is
        // dropped.
        FTerminationPending = false;
        if (FRunWatch)
            FRunWatch->stop();
        return;
    }
    // Created once and reused by later waits.
    if (!FRunWatch) {
        FRunWatch = new QTimer(this);
        FRunWatch->setInterval(100);
        connect(FRunWatch, &QTimer::timeout, this, [this] {
            for (QWidget* w : OpenWindows()) {
                const auto* query = dynamic_cast<const ICloseQuery*>(w);
                if (query && !query->CloseRefusal().isEmpty())
                    return;
            }
            // The first tick with no refusal stops polling. A build that ends at 250 ms is seen on
            // the third tick.
            FRunWatch->stop();
            // From the event loop: what the run's end still does on its way out (a last box, its
            // window closing itself) unwinds first.
            QTimer::singleShot(0, this, [this] {
                if (FTerminationPending)
                    GuardedCall([this] { TerminationRequested(); });
            });
        });
    }
    // start also restarts a watch that is already running.
    FRunWatch->start();
}

// Forwards to the common exception display.
void TFormMain::ApplicationEventsMainException(const std::exception& E)
{
    ShowException(E);
}
