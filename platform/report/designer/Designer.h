#pragma once
// The modal report designer: a page canvas with bands and objects at scale (select, move, resize,
// grid snap, insert), an object inspector, the bound data sets with their fields (drag a field
// onto a band for a memo), the script functions by category, the script text, a preview and undo.
// It edits the report's template in place; it never loads or saves files itself.
#include "platform/report/Report.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTabBar;
class QTabWidget;
class QScrollArea;
class QAction;
class TfrxPreview;
class TfrxPreviewWidget;
class TfrxDesigner;

// The mime type of a field dragged from the data tree: "<data set user name>\n<field name>".
inline constexpr const char* frxFieldMimeType = "application/x-qtv-report-field";

// The page being designed, drawn at Zoom() pixels per layout unit.
class TfrxDesignCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TfrxDesignCanvas(TfrxDesigner* designer, QWidget* parent = nullptr);

    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);
    // Widget position of a point given in page units (from the paper's top-left corner), and back.
    QPointF ToWidget(const QPointF& pageUnits) const;
    QPointF ToPage(const QPointF& widget) const;
    // Rectangles in page units: a band's, an object's (band origin plus its own position).
    QRectF BandRect(const TfrxNode* band) const;
    QRectF ObjectRect(const TfrxNode* obj) const;
    // The topmost object or band at a widget position, or null.
    TfrxNode* ObjectAt(const QPointF& widget) const;
    TfrxNode* BandAt(const QPointF& widget) const;
    // The class that the next click on a band inserts (empty: none).
    void SetInsertClass(const QString& className) { FInsertClass = className; }
    const QString& InsertClass() const { return FInsertClass; }
    void Relayout();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Handles of the selection: 0..7 clockwise from top-left; -1 none.
    int HandleAt(const QPointF& widget) const;
    QList<QRectF> HandleRects(const QRectF& widgetRect) const;
    void PaintBand(QPainter& p, TfrxNode* band);
    void PaintObject(QPainter& p, TfrxNode* band, TfrxNode* obj);

    TfrxDesigner* FDesigner;
    double FZoom = 1.0;
    QString FInsertClass;
    // The drag in progress.
    enum TDrag { dgNone, dgMove, dgResize } FDrag = dgNone;
    int FHandle = -1;
    QPointF FPressPage;
    QRectF FOrigRect;  // the dragged node's own Left/Top/Width/Height
    QByteArray FBefore;  // the document before the drag, for undo
    bool FChanged = false;
    static constexpr double kOffset = 16;  // pixels around the paper
};

// Property rows of the selected object, band or (with nothing selected) the page.
class TfrxObjectInspector : public QTableWidget {
    Q_OBJECT
public:
    explicit TfrxObjectInspector(TfrxDesigner* designer, QWidget* parent = nullptr);
    // Shows the properties of the node; null clears the table.
    void ShowNode(TfrxNode* node);
    TfrxNode* Node() const { return FNode; }
    // The property names shown for a node, in display order.
    static QStringList PropertyNames(const TfrxNode* node);
    // Fixed choices of a property (enumerations, Booleans, data set and field names); empty: free text.
    QStringList Choices(const QString& property) const;
    int RowOf(const QString& property) const;
    QString ValueOf(const QString& property) const;

private:
    void ItemChanged(QTableWidgetItem* item);
    TfrxDesigner* FDesigner;
    TfrxNode* FNode = nullptr;
    bool FFilling = false;
};

class TfrxDesigner : public QDialog {
    Q_OBJECT
public:
    // The report is not owned; the designer edits its template and binds its data sets.
    explicit TfrxDesigner(TfrxReport* report, QWidget* parent = nullptr);
    ~TfrxDesigner() override;

    TfrxReport* Report() const { return FReport; }
    // Shows the designer modally; afterwards the report counts as modified.
    int ShowModal();

    // Grid snap; the grid is GridSize layout units.
    static constexpr double GridSize = 4;
    bool SnapToGrid() const { return FSnap; }
    void SetSnapToGrid(bool value) { FSnap = value; }
    double Snap(double value) const;

    // Pages and selection.
    QList<TfrxNode*> Pages() const { return FReport->Pages(); }
    TfrxNode* CurrentPage() const;
    int CurrentPageIndex() const { return FPageIndex; }
    void SetCurrentPage(int index);
    // Bands of the current page, in file order.
    QList<TfrxNode*> Bands() const;
    TfrxNode* Selected() const { return FSelected; }
    void Select(TfrxNode* node);

    // Edits (each can be undone). Positions are in layout units.
    // A new page: A4 portrait with 10 mm margins.
    TfrxNode* NewPage();
    void DeletePage(int index);
    TfrxNode* InsertBand(const QString& className);
    // A new object of the class inside the band, its top-left corner at pos (band units, snapped).
    TfrxNode* InsertObject(const QString& className, TfrxNode* band, const QPointF& pos);
    // A memo with the expression of a data set's field, bound to that data set and field.
    TfrxNode* InsertField(const QString& dataSet, const QString& field, TfrxNode* band, const QPointF& pos);
    // Sets one property; false with a message for a value the property cannot take.
    bool SetProperty(TfrxNode* node, const QString& name, const QString& value, QString* error = nullptr);
    // Moves and sizes a node (object or band) in one undoable step.
    void SetBounds(TfrxNode* node, const QRectF& rect);
    void DeleteSelected();
    bool CanUndo() const { return !FUndo.isEmpty(); }
    void Undo();
    // Records the document as it is before an edit (done by the edits above).
    void SaveUndo();
    void PushUndo(const QByteArray& before);

    // The script editor's text goes into the report.
    void CommitScript();
    // Prepares the report and shows it in the preview tab; false (and PreviewError) on failure.
    bool ShowPreview();
    const QString& PreviewError() const { return FPreviewError; }

    // Parts, for the owner and for tests.
    TfrxDesignCanvas* Canvas() const { return FCanvas; }
    TfrxObjectInspector* Inspector() const { return FInspector; }
    QTreeWidget* DataTree() const { return FDataTree; }
    QTreeWidget* FunctionTree() const { return FFunctionTree; }
    QLabel* FunctionHint() const { return FFunctionHint; }
    QPlainTextEdit* ScriptEditor() const { return FScript; }
    // The preview tab: the page view and its tool bar.
    TfrxPreviewWidget* Preview() const;
    TfrxPreview* PreviewPanel() const { return FPreview; }
    // The settings the preview's Export to PDF uses (the owner's export settings).
    void SetPDFExportOptions(const TfrxPDFExportOptions& options);
    QTabWidget* Tabs() const { return FTabs; }
    QTabBar* PageTabs() const { return FPageTabs; }
    QList<QAction*> InsertActions() const { return FInsertActions; }

    // A component name not yet used in the template: the class's short name and a number.
    QString UniqueName(const QString& className) const;
    // After any edit: repaints the page and refreshes the inspector.
    void Refresh();
    // Shows a message in the status line.
    void Status(const QString& text);

    // The picture of a picture view as stored in the template (null when none).
    static QImage StoredPicture(const TfrxNode* obj);

signals:
    void SelectionChanged(TfrxNode* node);

public:
    // Every way of closing ends here: the script is kept and the report counts as modified.
    void done(int result) override;

private:
    void BuildUi();
    void FillDataTree();
    void FillFunctionTree();
    void FillPageTabs();
    void RestoreDocument(const QByteArray& data);
    void TabChanged(int index);

    TfrxReport* FReport;
    TfrxNode* FSelected = nullptr;
    int FPageIndex = 0;
    bool FSnap = true;
    QList<QByteArray> FUndo;
    bool FUndoGrouped = false;  // later edits belong to the step already recorded
    QString FPreviewError;
    QString FScriptShown;

    TfrxDesignCanvas* FCanvas = nullptr;
    QScrollArea* FScroll = nullptr;
    TfrxObjectInspector* FInspector = nullptr;
    QTreeWidget* FDataTree = nullptr;
    QTreeWidget* FFunctionTree = nullptr;
    QLabel* FFunctionHint = nullptr;
    QPlainTextEdit* FScript = nullptr;
    TfrxPreview* FPreview = nullptr;
    QLabel* FPreviewLabel = nullptr;
    QTabWidget* FTabs = nullptr;
    QTabBar* FPageTabs = nullptr;
    QLabel* FStatus = nullptr;
    QAction* FUndoAction = nullptr;
    QList<QAction*> FInsertActions;
    static constexpr int kUndoLimit = 100;
};

// The data tree drags fields with frxFieldMimeType.
class TfrxDataTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    QStringList mimeTypes() const override { return {QString::fromLatin1(frxFieldMimeType)}; }
};
