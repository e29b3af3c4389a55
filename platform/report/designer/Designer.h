#pragma once
// The modal report designer: the page at scale with rulers, grid and zoom; bands and objects to
// select (click, Shift+click, rubber band), move, resize, nudge, align, order, cut, copy, paste
// and duplicate; an inspector with an editor per kind of property; the bound data sets with their
// fields (a field dropped on a band makes a memo), the report's tree of pages, bands and objects,
// the script functions by category, the script text, page setup, a preview, undo and redo.
// It edits the report's template in place; it never loads or saves files itself.
#include "platform/report/Report.h"

#include <QDialog>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QRadioButton;
class QScrollArea;
class QTabBar;
class QTabWidget;
class QToolBar;
class TfrxPreview;
class TfrxPreviewWidget;
class TfrxDesigner;

// The mime type of a field dragged from the data tree: "<data set user name>\n<field name>".
inline constexpr const char* frxFieldMimeType = "application/x-qtv-report-field";
// Objects on the clipboard: a small template whose root element holds copies of the objects.
inline constexpr const char* frxObjectsMimeType = "application/x-qtv-report-objects";

// Arranging several objects; the reference is the primary selected object (the last one clicked).
enum class TfrxAlign {
    alLeft, alRight, alTop, alBottom, alHCenter, alVCenter, alSameWidth, alSameHeight, alSpaceHorz, alSpaceVert
};

// The page being designed, drawn at Zoom() pixels per layout unit.
class TfrxDesignCanvas : public QWidget {
    Q_OBJECT
public:
    enum TZoomMode { zmPercent, zmWholePage, zmPageWidth };

    explicit TfrxDesignCanvas(TfrxDesigner* designer, QWidget* parent = nullptr);

    double Zoom() const { return FZoom; }
    // 1 = 100 %, clamped to 0.25 .. 4; the zoom mode becomes zmPercent.
    void SetZoom(double zoom);
    TZoomMode ZoomMode() const { return FZoomMode; }
    // Whole page and page width follow the size of the view the canvas scrolls in.
    void SetZoomMode(TZoomMode mode);
    void UpdateFitZoom();
    // Widget position of a point given in page units (from the paper's top-left corner), and back.
    QPointF ToWidget(const QPointF& pageUnits) const;
    QPointF ToPage(const QPointF& widget) const;
    // Rectangles in page units: a band's, an object's (band origin plus its own position).
    QRectF BandRect(const TfrxNode* band) const;
    QRectF ObjectRect(const TfrxNode* obj) const;
    // The band's caption tab above its top edge (widget units): dragging it moves the band.
    QRectF BandCaptionRect(const TfrxNode* band) const;
    // The topmost object or band at a widget position, or null.
    TfrxNode* ObjectAt(const QPointF& widget) const;
    TfrxNode* BandAt(const QPointF& widget) const;
    TfrxNode* BandAtPage(const QPointF& pageUnits) const;
    // The band whose bottom edge is at the widget position (its resize grip), or null.
    TfrxNode* BandEdgeAt(const QPointF& widget) const;
    // The class that the next click on a band inserts (empty: none).
    void SetInsertClass(const QString& className) { FInsertClass = className; }
    const QString& InsertClass() const { return FInsertClass; }
    // The rubber band being drawn (widget units); empty when none.
    QRectF RubberBand() const { return FDrag == dgRubber ? FRubber : QRectF(); }
    void Relayout();
    QSize sizeHint() const override;

signals:
    void ZoomChanged(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Handles of the selected objects: 0..7 clockwise from top-left; -1 none. A band has only its
    // bottom handle (5).
    int HandleAt(const QPointF& widget, TfrxNode** node) const;
    QList<QRectF> HandleRects(const QRectF& widgetRect) const;
    void PaintBand(QPainter& p, TfrxNode* band);
    void PaintObject(QPainter& p, TfrxNode* obj);
    void PaintGrid(QPainter& p, const QRectF& bandWidget);
    void FinishDrag();
    void CancelDrag();
    void ApplyDrag(const QPointF& widget);
    void SetZoomValue(double zoom);

    TfrxDesigner* FDesigner;
    double FZoom = 1.0;
    TZoomMode FZoomMode = zmPercent;
    QString FInsertClass;
    // The drag in progress.
    enum TDrag { dgNone, dgPending, dgMove, dgResize, dgRubber, dgBandEdge } FDrag = dgNone;
    int FHandle = -1;
    TfrxNode* FDragNode = nullptr;      // the node pressed (the one whose handle or body was taken)
    QList<TfrxNode*> FDragNodes;        // what the drag moves or sizes
    QList<QRectF> FOrigRects;           // their own Left/Top/Width/Height at the press
    QPointF FPressWidget, FPressPage;
    QRectF FRubber;
    bool FRubberAdds = false;           // Shift: the rubber band adds to the selection
    TfrxNode* FPressBand = nullptr;     // a band body pressed: selected on a click without a drag
    QList<QPair<TfrxNode*, double>> FBandTops;  // bands below a band whose edge is dragged
    QByteArray FBefore;  // the document before the drag, for undo
    bool FChanged = false;
    static constexpr double kOffset = 16;  // pixels around the paper
};

// A ruler in millimetres along one edge of the canvas.
class TfrxRuler : public QWidget {
    Q_OBJECT
public:
    TfrxRuler(Qt::Orientation orientation, TfrxDesigner* designer, QWidget* parent = nullptr);
    Qt::Orientation Orientation() const { return FOrientation; }
    // The ruler position (pixels along the ruler) of a page position in millimetres.
    double PositionOf(double mm) const;
    QSize sizeHint() const override;
    static constexpr int kThickness = 22;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation FOrientation;
    TfrxDesigner* FDesigner;
};

// Property rows of the primary selected object, band or (with nothing selected) the page. Each
// kind of property has its editor: lists for enumerations, check boxes for Booleans, validated
// numbers, the font dialog, the colour picker, frame lines as check boxes, the memo editor.
class TfrxObjectInspector : public QTableWidget {
    Q_OBJECT
public:
    enum TEditorKind { ekText, ekNumber, ekInteger, ekBoolean, ekEnum, ekColor, ekFont, ekFrame, ekMemo };

    explicit TfrxObjectInspector(TfrxDesigner* designer, QWidget* parent = nullptr);
    // Shows the properties of the node; null clears the table.
    void ShowNode(TfrxNode* node);
    TfrxNode* Node() const { return FNode; }
    // The property names shown for a node, in display order ("Font" stands for the font's name,
    // size and style together).
    static QStringList PropertyNames(const TfrxNode* node);
    TEditorKind EditorKind(const QString& property) const;
    // Fixed choices of a property (enumerations, data set and field names); empty: free text.
    QStringList Choices(const QString& property) const;
    int RowOf(const QString& property) const;
    // The value as the template stores it ("True"/"False" for a check box); the summary for "Font".
    QString ValueOf(const QString& property) const;
    // The text a row shows for a value ("Left, Top" for frame lines, "#RRGGBB" for colours).
    QString DisplayText(const QString& property, const QString& value) const;

    // The dialogs behind the rows' buttons; each applies to every selected object with the
    // property, as one step for undo. False when cancelled or refused.
    bool EditFont();
    bool EditColor(const QString& property);
    bool EditText(const QString& property);

private:
    void ItemChanged(QTableWidgetItem* item);
    void Apply(const QString& property, const QString& value);
    TfrxDesigner* FDesigner;
    TfrxNode* FNode = nullptr;
    bool FFilling = false;
};

// The text of a memo (or an expression) with the data fields, variables and report functions to
// insert at the cursor.
class TfrxMemoEditor : public QDialog {
    Q_OBJECT
public:
    // An expression takes fields and variables without the memo's square brackets.
    TfrxMemoEditor(TfrxReport* report, const QString& text, bool expression, QWidget* parent = nullptr);
    // The text with CR LF line breaks, as templates keep it.
    QString Text() const;
    QPlainTextEdit* Editor() const { return FEditor; }
    QTreeWidget* InsertTree() const { return FTree; }
    // Inserts what the tree item stands for at the cursor; false for a heading.
    bool InsertItem(QTreeWidgetItem* item);
    // Finds an item of the tree by its caption under a heading path ("Data/Header/UUID").
    QTreeWidgetItem* FindItem(const QString& path) const;

private:
    QPlainTextEdit* FEditor;
    QTreeWidget* FTree;
    bool FExpression;
    // The text given, and the editor's text right after it was shown.
    QString FText;
    QString FShown;
};

// The paper, its orientation and its margins.
struct TfrxPageSetup {
    int PaperSize = 9;  // the platform's paper number; 256 for a size of its own
    double PaperWidth = 210, PaperHeight = 297;  // as laid out (orientation applied), in mm
    bool Landscape = false;
    double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
    bool operator==(const TfrxPageSetup&) const = default;
};

class TfrxPageSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfrxPageSetupDialog(const TfrxPageSetup& setup, QWidget* parent = nullptr);
    TfrxPageSetup Setup() const;
    QComboBox* PaperBox() const { return FPaper; }
    QDoubleSpinBox* WidthBox() const { return FWidth; }
    QDoubleSpinBox* HeightBox() const { return FHeight; }
    QRadioButton* PortraitButton() const { return FPortrait; }
    QRadioButton* LandscapeButton() const { return FLandscape; }
    QDoubleSpinBox* MarginBox(int index) const { return FMargins[index]; }  // left, right, top, bottom
    // The paper sizes offered: name, platform number, portrait width and height in mm.
    struct TPaper { const char* Name; int Number; double Width, Height; };
    static const QList<TPaper>& Papers();

private:
    void PaperChosen();
    void OrientationChosen();
    QComboBox* FPaper;
    QDoubleSpinBox* FWidth;
    QDoubleSpinBox* FHeight;
    QRadioButton* FPortrait;
    QRadioButton* FLandscape;
    QDoubleSpinBox* FMargins[4];
    bool FUpdating = false;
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

    // The grid is GridSize layout units; snapping and showing it are separate switches.
    static constexpr double GridSize = 4;
    bool SnapToGrid() const { return FSnap; }
    void SetSnapToGrid(bool value);
    bool ShowGrid() const { return FShowGrid; }
    void SetShowGrid(bool value);
    double Snap(double value) const;

    // Pages and bands.
    QList<TfrxNode*> Pages() const { return FReport->Pages(); }
    TfrxNode* CurrentPage() const;
    int CurrentPageIndex() const { return FPageIndex; }
    void SetCurrentPage(int index);
    // Bands of the current page, in file order; SortedBands in the order they print (by Top).
    QList<TfrxNode*> Bands() const;
    QList<TfrxNode*> SortedBands() const;
    // The header band that prints above a data band, or null.
    TfrxNode* HeaderBandOf(const TfrxNode* dataBand) const;

    // Selection: one band, or objects of the current page. The primary one (the last clicked)
    // is shown in the inspector and is the reference for aligning.
    TfrxNode* Selected() const { return FSelection.isEmpty() ? nullptr : FSelection.last(); }
    const QList<TfrxNode*>& Selection() const { return FSelection; }
    bool IsSelected(const TfrxNode* node) const { return FSelection.contains(const_cast<TfrxNode*>(node)); }
    void Select(TfrxNode* node);
    void SetSelection(const QList<TfrxNode*>& nodes);
    // Shift+click: adds an object to the selection, or takes it out.
    void ToggleSelected(TfrxNode* node);
    void SelectAll();
    // The selected objects (bands and pages left out).
    QList<TfrxNode*> SelectedObjects() const;

    // Edits (each one step for undo and redo). Positions are in layout units.
    // A new page: A4 portrait with 10 mm margins and Arial 10 point text.
    TfrxNode* NewPage();
    void DeletePage(int index);
    // A new band of the class where that kind of band prints: a header above its data band, a
    // footer below it, a page footer at the end...; the bands below move down to make room.
    TfrxNode* InsertBand(const QString& className);
    // A new object of the class inside the band, its top-left corner at pos (band units, snapped).
    TfrxNode* InsertObject(const QString& className, TfrxNode* band, const QPointF& pos);
    // A memo with the expression of a data set's field, bound to that data set and field, sized
    // to the field (its widest value among the data set's rows, else its declared width) and put
    // at the free place of the band nearest to pos; with a caption memo in the band's header band
    // when it has one.
    TfrxNode* InsertField(const QString& dataSet, const QString& field, TfrxNode* band, const QPointF& pos);
    // The free place of the band nearest to pos (band units, same row first) for a rectangle of
    // that size; below the band's objects, the band grown to hold it, when the band is full.
    QPointF FreePlace(TfrxNode* band, const QSizeF& size, const QPointF& pos, const QList<TfrxNode*>& ignore = {});
    // Sets one property; false with a message for a value the property cannot take.
    bool SetProperty(TfrxNode* node, const QString& name, const QString& value, QString* error = nullptr);
    // Sets the property on every selected object that shows it (the primary one only for Name).
    bool SetPropertyOnSelection(const QString& name, const QString& value, QString* error = nullptr);
    // The font's name, size and style on every selected object with a font.
    void SetFontOnSelection(const QFont& font);
    // Moves and sizes a node (object or band) in one undoable step; the bands below a band that
    // changes its height follow it.
    void SetBounds(TfrxNode* node, const QRectF& rect);
    // Arrow keys: moves the selection, or (with Shift) sizes it, by that many layout units.
    void MoveSelection(double dx, double dy);
    void ResizeSelection(double dw, double dh);
    void Align(TfrxAlign how);
    void BringToFront();
    void SendToBack();
    // Moves an object into another band (also on another page), pos in that band's units.
    void MoveToBand(TfrxNode* obj, TfrxNode* band, const QPointF& pos);
    void DeleteSelected();
    // Clipboard of objects. Paste goes into the selected band, the band of the selected object,
    // or the band last clicked, at the copied place when it is free, else at the nearest free one.
    bool CanCopy() const { return !SelectedObjects().isEmpty(); }
    void CopySelection();
    void CutSelection();
    bool CanPaste() const;
    QList<TfrxNode*> Paste();
    QList<TfrxNode*> DuplicateSelection();
    // The band that Paste fills, or null.
    TfrxNode* PasteBand() const;

    // Page setup of a page: read from the template, and set as one step (bands follow the width).
    TfrxPageSetup PageSetupOf(const TfrxNode* page) const;
    void SetPageSetup(TfrxNode* page, const TfrxPageSetup& setup);
    // The page setup dialog for the current page; false when cancelled.
    bool PageSetup();
    // The memo editor for a memo's text; false when cancelled.
    bool EditMemo(TfrxNode* memo);

    // Undo and redo: every edit above, every drag and every script change is one step. Both load
    // the template again: nodes held from before are gone (find them again by name).
    bool CanUndo() const { return !FUndo.isEmpty(); }
    bool CanRedo() const { return !FRedo.isEmpty(); }
    void Undo();
    void Redo();
    // Edits between BeginEdit and the matching EndEdit are one step (none when nothing changed).
    void BeginEdit();
    void EndEdit();
    // Records a step whose document before the change the caller kept (a drag).
    void PushUndo(const QByteArray& before);

    // The script editor's text goes into the report, when the user changed it.
    void CommitScript();
    // Prepares the report and shows it in the preview tab; false (and PreviewError) on failure.
    bool ShowPreview();
    const QString& PreviewError() const { return FPreviewError; }

    // Parts, for the owner and for tests.
    TfrxDesignCanvas* Canvas() const { return FCanvas; }
    QScrollArea* CanvasScroll() const { return FScroll; }
    TfrxRuler* HorizontalRuler() const { return FHRuler; }
    TfrxRuler* VerticalRuler() const { return FVRuler; }
    TfrxObjectInspector* Inspector() const { return FInspector; }
    QTreeWidget* DataTree() const { return FDataTree; }
    QTreeWidget* ReportTree() const { return FReportTree; }
    QTreeWidget* FunctionTree() const { return FFunctionTree; }
    QLabel* FunctionHint() const { return FFunctionHint; }
    QPlainTextEdit* ScriptEditor() const { return FScript; }
    QComboBox* ZoomBox() const { return FZoomBox; }
    // The preview tab: the page view and its tool bar.
    TfrxPreviewWidget* Preview() const;
    TfrxPreview* PreviewPanel() const { return FPreview; }
    // The settings the preview's Export to PDF uses (the owner's export settings).
    void SetPDFExportOptions(const TfrxPDFExportOptions& options);
    QTabWidget* Tabs() const { return FTabs; }
    QTabBar* PageTabs() const { return FPageTabs; }
    QList<QToolBar*> ToolBars() const { return FToolBars; }
    QList<QAction*> InsertActions() const { return FInsertActions; }
    // A tool-bar action by its object name ("ActionUndo", "ActionAlignLeft", ...).
    QAction* Action(const QString& name) const;

    // A component name not yet used in the template: the class's short name and a number.
    QString UniqueName(const QString& className) const;
    // After any edit: repaints the page and refreshes the inspector, the report tree and the
    // tool bar's actions.
    void Refresh();
    // Shows a message in the status line.
    void Status(const QString& text);
    QString StatusText() const;

    // The picture of a picture view as stored in the template (null when none).
    static QImage StoredPicture(const TfrxNode* obj);
    // Names in the status line the pictures whose stored data cannot be decoded.
    void ReportUndecodablePictures();
    // Fills a tree (under parent, or at its top) with the report functions by category, for the
    // function list and the memo editor.
    static void FillFunctions(QTreeWidget* tree, QTreeWidgetItem* parent, TfsScript& script, bool withAggregates);

signals:
    void SelectionChanged(TfrxNode* node);

public:
    // Every way of closing ends here: the script is kept, and the report counts as modified when
    // its template is no longer the one the designer opened with.
    void done(int result) override;

protected:
    // The page takes the keys (Delete, arrows) from the start, not the zoom box.
    void showEvent(QShowEvent* event) override;

private:
    friend class TfrxDesignCanvas;
    void BuildUi();
    // The report's script into the editor.
    void ShowScript();
    void BuildToolBars(QWidget* host);
    void FillDataTree();
    void FillFunctionTree();
    void FillPageTabs();
    void FillReportTree();
    void SyncReportTree();
    void UpdateActions();
    void UpdateZoomBox();
    void ZoomTextEntered();
    void RestoreDocument(const QByteArray& data);
    void TabChanged(int index);
    QList<TfrxNode*> PasteNodes(const QByteArray& data, TfrxNode* band, bool keepPlace);
    void ShiftBandsBelow(TfrxNode* page, double from, double delta, const TfrxNode* except);
    void StackBands();
    QSizeF FieldMemoSize(TfrxDataSource* ds, const QString& field) const;

    TfrxReport* FReport;
    QList<TfrxNode*> FSelection;
    TfrxNode* FLastBand = nullptr;  // the band last clicked, for Paste
    int FPageIndex = 0;
    bool FSnap = true;
    bool FShowGrid = true;
    QList<QByteArray> FUndo;
    QList<QByteArray> FRedo;
    int FEditDepth = 0;
    QByteArray FEditBefore;
    // The template as the designer opened it, and whether it counted as modified then.
    QByteArray FOpenedWith;
    bool FWasModified = false;
    bool FFocused = false;
    QString FPreviewError;
    QString FScriptShown;
    // The script editor's text as last shown or committed (see ShowScript).
    QString FScriptEdited;
    QString FReportTreeShape;  // what the report tree was filled from
    bool FSyncingTree = false;

    TfrxDesignCanvas* FCanvas = nullptr;
    QScrollArea* FScroll = nullptr;
    TfrxRuler* FHRuler = nullptr;
    TfrxRuler* FVRuler = nullptr;
    TfrxObjectInspector* FInspector = nullptr;
    QTreeWidget* FDataTree = nullptr;
    QTreeWidget* FReportTree = nullptr;
    QTreeWidget* FFunctionTree = nullptr;
    QLabel* FFunctionHint = nullptr;
    QPlainTextEdit* FScript = nullptr;
    TfrxPreview* FPreview = nullptr;
    QLabel* FPreviewLabel = nullptr;
    QTabWidget* FTabs = nullptr;
    QTabBar* FPageTabs = nullptr;
    QLabel* FStatus = nullptr;
    QComboBox* FZoomBox = nullptr;
    QList<QToolBar*> FToolBars;
    QList<QAction*> FActions;
    QList<QAction*> FInsertActions;
    static constexpr int kUndoLimit = 100;
};

// Renames a data set wherever the template uses it: bands' and objects' DataSetName and DataSet,
// the template's list of data sets, and references such as [Old."Field"] or <Old."Field"> in
// texts, expressions, conditions and the script. Names are compared without regard to case.
// Returns how many properties changed.
int frxRenameDataSet(TfrxReport& report, const QString& oldName, const QString& newName);

// The data tree drags fields with frxFieldMimeType.
class TfrxDataTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    QStringList mimeTypes() const override { return {QString::fromLatin1(frxFieldMimeType)}; }
};
