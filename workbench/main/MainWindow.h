#pragma once
// The main window: the parent of the report windows and the other child windows (an MDI area),
// the one list of actions that menus, tool bars and keys reach the tools through, the idle rules
// that enable the report actions from the active report window, and the last stop of every
// exception.
//
// Tool windows plug in without editing this class: before the main window is made (or at any
// time after), a module registers a handler for an action by name, which enables the action:
//
//   RegisterMainAction("ActionItemDetail", [](TFormMain& main) {
//       main.AddChildWindow(new TFormItemDetail());            // a child window, or
//   });
//   RegisterMainAction("ActioniInstallDB", [](TFormMain& main) {
//       main.ShowToolWindow(new TFormInstallDB());             // a window of its own, owned here
//   });
//   RegisterMainAction("ActionEncrypt", [](TFormMain& main) {
//       main.ShowModalDialog(new TFormEncrypt());              // modal, freed when it closes
//   });
//   RegisterReportWindowFactory([](TFormMain&) { return new TFormReport(); });  // New, Open
//
// The report window's widget implements IReportWindow (ReportWindow.h).
#include "workbench/main/ReportWindow.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <functional>

class QAction;
class QDialog;
class QTimer;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;
class TFormMain;

using TMainActionHandler = std::function<void(TFormMain& AFormMain)>;
// Makes a new report window (a widget implementing IReportWindow); the main window adds it as
// a child window.
using TReportWindowFactory = std::function<QWidget*(TFormMain& AFormMain)>;

// Connects the action of that name ("ActionItemDetail", ...) to the handler and enables it; an
// empty handler disables it again. Applies to the main window at once when it exists.
void RegisterMainAction(const QString& AActionName, TMainActionHandler AHandler);
// Enables New and Open (and the template named on the command line) with this factory.
void RegisterReportWindowFactory(TReportWindowFactory AFactory);
// Forgets every registration (tests).
void ClearMainActionRegistry();

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString DesignCaption = QStringLiteral("Vorn QTV Support Tools");
    // "Open from database": templates are not kept in the database here.
    static inline const QString OpenFromDatabaseText =
        QStringLiteral("Report templates are kept only as files here: none can be opened from the database. "
                       "Use File > Open (Ctrl+O) to open a template file.");
    // What a window that keeps the program open says (%1: its reason), after a close or at the
    // program's end request.
    static inline const QString CloseRefusedText = QStringLiteral("%1\n\nThe program stays open: close it again once this has ended.");
    static inline const QString EndPendingText =
        QStringLiteral("%1\n\nThe program was asked to end: it will close when this has ended.");

    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // ---- for the tool windows ----
    // Adds the window as a child of the MDI area, shows it and returns its frame (freed on close).
    QMdiSubWindow* AddChildWindow(QWidget* AWindow);
    // Shows the window as a window of its own, owned by the main window, freed when it closes;
    // it opens within the screen's free area, below the main window's menu and tool bars.
    void ShowToolWindow(QWidget* AWindow);
    // Makes a report window and opens the template in it; a template that does not open leaves
    // no window behind, and the error goes on to the caller. A template already open in a report
    // window brings that window forward instead.
    void OpenReportWindow(const QString& AFileName);
    // The report window that holds the template file; nullptr when none does.
    QWidget* ReportWindowOf(const QString& AFileName) const;
    // Shows the dialog modally (owned by the main window) and frees it; returns its result.
    int ShowModalDialog(QDialog* ADialog);
    // Runs the packet-file open dialog (no filter, no title); false when cancelled.
    virtual bool ExecuteOpenDialogReadPackets(QString& AFileName);
    // Runs the report-template open dialog; false when cancelled.
    virtual bool ExecuteOpenDialogReports(QString& AFileName);

    // The active child window as a report window; nullptr when there is none or it is another kind.
    IReportWindow* ActiveReport() const;
    // Makes a report window through the registered factory and adds it as a child window;
    // nullptr when no factory is registered.
    IReportWindow* CreateReportWindow();

    QAction* Action(const QString& AName) const;
    QList<QAction*> Actions() const { return FActions; }
    QMdiArea* MdiArea() const { return FMdiArea; }
    int ChildCount() const { return FChildCount; }
    bool OpenFromParam() const { return FOpenFromParam; }
    // The program's arguments (the first is the program itself); QCoreApplication's by default.
    void SetArguments(const QStringList& AArguments) { FArguments = AArguments; }

    // ---- event handlers ----
    void FormActivate();
    void ApplicationEventsMainIdle();
    void ApplicationEventsMainException(const std::exception& E);

    // Applies the registered handlers to the actions (called when the registry changes).
    void ApplyActionRegistry();

    // The program is asked to end (the termination signal): every window is closed as a close of
    // the main window closes them. A run that keeps a window open keeps the request: the window
    // says so, and the program closes when the run has ended (with the usual questions).
    void TerminationRequested();
    // Whether an end request waits for a run to end.
    bool TerminationPending() const { return FTerminationPending; }
    // The open child and tool windows: the child windows in the area's order, then the windows
    // of their own.
    QList<QWidget*> OpenWindows() const;

    // The actions.
    QAction* ActionNew = nullptr;
    QAction* ActionOpen = nullptr;
    QAction* ActionSave = nullptr;
    QAction* ActionSaveAs = nullptr;
    QAction* ActionGetFromDB = nullptr;
    QAction* ActionSendToDB = nullptr;
    QAction* ActionSQL = nullptr;
    QAction* ActionDatasetAdd = nullptr;
    QAction* ActionDatasetDrop = nullptr;
    QAction* ActionDatasetEdit = nullptr;
    QAction* ActionOpenDesigner = nullptr;
    QAction* ActionSetLocalDataBase = nullptr;
    QAction* ActionBuildLocalDatabase = nullptr;
    QAction* ActionNewUUIDToClipboard = nullptr;
    QAction* ActioniInstallDB = nullptr;
    QAction* ActionEncrypt = nullptr;
    QAction* ActionPacketView = nullptr;
    QAction* ActionPacketMonitor = nullptr;
    QAction* ActionImportData = nullptr;
    QAction* ActionItemDetail = nullptr;
    QAction* ActionCFDiCatalogsUpdate = nullptr;
    QAction* ActionReStamp = nullptr;
    QAction* ActionSustitutionCFDiGlobal = nullptr;
    QAction* ActionCFDiReprintPDF = nullptr;
    QAction* ActionExit = nullptr;
    // Standard edit actions, on the focused text control.
    QAction* EditCut = nullptr;
    QAction* EditCopy = nullptr;
    QAction* EditPaste = nullptr;
    QAction* EditSelectAll = nullptr;
    QAction* EditUndo = nullptr;
    QAction* EditDelete = nullptr;
    // Standard window actions, on the child windows.
    QAction* WindowArrange = nullptr;
    QAction* WindowCascade = nullptr;
    QAction* WindowTileHorizontal = nullptr;
    QAction* WindowTileVertical = nullptr;
    QAction* WindowMinimizeAll = nullptr;
    QAction* WindowClose = nullptr;

    QMenu* MenuFile = nullptr;
    QMenu* MenuEdit = nullptr;
    QMenu* MenuReport = nullptr;
    QMenu* MenuSupport = nullptr;
    QMenu* MenuWindow = nullptr;
    QToolBar* ToolBarStandard = nullptr;
    QToolBar* ToolBarReport = nullptr;
    QToolBar* ToolBarEdit = nullptr;
    QToolBar* ToolBarSupport = nullptr;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QAction* MakeAction(const QString& AName, const QString& ACategory, const QString& ACaption, const QString& AHint,
                        const QKeySequence& AShortcut);
    void MakeActions();
    void MakeMenus();
    void MakeToolBars();
    void Connect(QAction* AAction, const std::function<void()>& AProc);
    void RunRegistered(const QString& AActionName);
    void UpdateWindowMenu();
    void UpdateEditActions();
    void ArrangeMinimized();
    // Sizes and places a new child window within the area (a report window takes most of it).
    void PlaceChildWindow(QMdiSubWindow* AFrame, bool AFill);
    void PlaceToolWindow(QWidget* AWindow);
    // The free area of the screen the main window is on.
    QRect AvailableArea() const;
    // Lays the visible child windows out one after another in the given direction.
    void TileChildren(Qt::Orientation direction);
    // The idle rules as the event loop runs them: never throws.
    void Idle();
    // Asks every window whether it may close (runs first, then the questions) and closes them
    // all, or none when one refuses; that one is brought forward with its reason.
    bool CloseWindows();
    void BringForward(QWidget* AWindow);
    void ShowCloseRefusal(QWidget* AWindow, const QString& AReason);
    // While an end request waits: the refusing runs are watched, and the close tried again once
    // none is left.
    void WaitForRunsToEnd();

    void ActionNewExecute();
    void ActionOpenExecute();
    void ActionNewUUIDToClipboardExecute();

    QMdiArea* FMdiArea = nullptr;
    QList<QAction*> FActions;
    // Actions that a registered handler runs (the tool windows), disabled until one is registered.
    QStringList FRegisteredActionNames;
    QList<QAction*> FWindowListActions;
    qint32 FChildCount = 0;
    bool FOpenFromParam = false;
    bool FTerminationPending = false;
    bool FClosing = false;
    // The end request arrived while the close under way asked a question (and closed its box).
    bool FTerminationInQuestion = false;
    QTimer* FRunWatch = nullptr;
    QStringList FArguments;
};

// The main window while it exists.
extern QPointer<TFormMain> FormMain;
