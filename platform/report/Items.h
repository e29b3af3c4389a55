#pragma once
// Report items: one class per kind of template object (pages, bands, memos, pictures, lines,
// shapes, gradients, bar codes), each registered under its class name. An item reads its
// properties once from its template element into typed fields whose defaults sit in the class, and
// prepares itself into a display item (Prepared.h) that paints itself. Scripts read and change the
// same typed fields through the class's property table. The template element stays in the
// document: what an item does not interpret is written back from there unchanged.
#include "platform/report/Prepared.h"
#include "platform/report/ReportModel.h"
#include "platform/report/Script.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TfrxComponent;
class TfrxView;
class TfrxMemoView;
class TfrxPictureView;
class TfrxBarCodeView;
// The compiled form of a memo's text, made by the engine once per run.
struct TfrxCompiledText;

// --- properties -----------------------------------------------------------------------------------

enum class TfrxPropType { ptNumber, ptInteger, ptBoolean, ptText, ptColor, ptEnum, ptSet };

// One property of an item class: its name as the template writes it ("Font.Color"), its type, the
// value names of an enumeration or set, and how it is read from template text and read and written
// by scripts.
struct TfrxPropInfo {
    QString Name;
    TfrxPropType Type = TfrxPropType::ptText;
    QStringList Names;
    std::function<void(TfrxComponent&, const QString&)> Read;
    std::function<TfsValue(const TfrxComponent&)> Get;
    std::function<void(TfrxComponent&, const TfsValue&)> Set;
};

class TfrxPropTable {
public:
    TfrxPropTable() = default;
    void Add(TfrxPropInfo info);
    // Without regard to case; null when the class has no such property.
    const TfrxPropInfo* Find(const QString& name) const;
    const QList<TfrxPropInfo>& All() const { return FProps; }

private:
    QList<TfrxPropInfo> FProps;
    QHash<QString, int> FIndex;
};

// --- the item base ----------------------------------------------------------------------------------

// Owns an item's children; copying an item copies its own state, never its children.
class TfrxChildList {
public:
    TfrxChildList() = default;
    TfrxChildList(const TfrxChildList&) {}
    TfrxChildList& operator=(const TfrxChildList&) { return *this; }
    std::vector<std::unique_ptr<TfrxComponent>> Items;
};

class TfrxComponent {
public:
    TfrxComponent() = default;
    virtual ~TfrxComponent();

    // The class name registered for the item (the template element's name for unknown classes).
    QString ClassName() const;
    void SetClassName(const QString& name) { FClassName = name; }
    // The template element the item was read from; null for an item made in code.
    const TfrxNode* Node() const { return FNode; }

    // Reads the element's properties through the class's table; the others stay in the element.
    void Read(const TfrxNode* node);
    // The class's properties (those of its bases included).
    virtual const TfrxPropTable& Props() const { return ClassProps(); }
    static const TfrxPropTable& ClassProps();

    // Script access by property name ("Font.Color"). A name the class does not know reads the
    // element's text and writes a value of the item's own, which later reads return.
    bool GetProp(const QString& name, TfsValue& value) const;
    void SetProp(const QString& name, const TfsValue& value);

    // The item's own state, without children and parent.
    virtual std::unique_ptr<TfrxComponent> Clone() const = 0;
    virtual void Assign(const TfrxComponent& source) = 0;
    // The item with copies of all its descendants.
    std::unique_ptr<TfrxComponent> CloneTree() const;

    TfrxComponent* Parent() const { return FParent; }
    const std::vector<std::unique_ptr<TfrxComponent>>& Children() const { return FChildren.Items; }
    TfrxComponent* AddChild(std::unique_ptr<TfrxComponent> child);
    void ForEach(const std::function<void(TfrxComponent*)>& fn);

    QString Name;
    double Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    qint64 Tag = 0;
    QString OnBeforePrint, OnAfterPrint;

protected:
    // After all properties were read (values that depend on one another are settled here).
    virtual void Loaded() {}
    QString FClassName;

private:
    const TfrxNode* FNode = nullptr;
    TfrxComponent* FParent = nullptr;
    TfrxChildList FChildren;
    QHash<QString, QString> FExtra;  // script values of properties the class does not know
};

// Clone and Assign of a concrete item class.
template <class T, class Base>
class TfrxItem : public Base {
public:
    std::unique_ptr<TfrxComponent> Clone() const override { return std::make_unique<T>(static_cast<const T&>(*this)); }
    void Assign(const TfrxComponent& source) override { static_cast<T&>(*this) = static_cast<const T&>(source); }
};

// An element of a class that is not registered: kept and reachable by name, not printed.
class TfrxUnknownComponent : public TfrxItem<TfrxUnknownComponent, TfrxComponent> {};

// --- views (objects inside bands) ------------------------------------------------------------------

struct TfrxFrame {
    int Typ = 0;  // 1 left, 2 right, 4 top, 8 bottom
    double Width = 1;
    QColor Color = Qt::black;
    bool ColorGiven = false;
};

struct TfrxFont {
    QString Name = QStringLiteral("Arial");
    double Size = 10;  // points
    int Style = 0;     // 1 bold, 2 italic, 4 underline, 8 strike-out
    QColor Color = Qt::black;
    bool SizeGiven = false;
};

// Where a view's shown content comes from: printing evaluates expressions and reads data sets, a
// designer shows what the template stores.
class TfrxPrepareContext {
public:
    virtual ~TfrxPrepareContext() = default;
    virtual QString MemoText(const TfrxMemoView& memo) = 0;
    virtual QString BarcodeData(const TfrxBarCodeView& barcode) = 0;
    virtual QImage Picture(const TfrxPictureView& picture) = 0;
    // A view the engine cannot draw (it is shown as a frame); key names the case for logging once.
    virtual void NotDrawn(const TfrxView& view, const QString& key, const QString& message)
    {
        Q_UNUSED(view); Q_UNUSED(key); Q_UNUSED(message);
    }
};

class TfrxView : public TfrxComponent {
public:
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    // The display item of the view placed at rect (layout units).
    virtual std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const;
    QRectF Bounds() const { return QRectF(Left, Top, Width, Height); }
    QColor Fill() const { return FillGiven ? FillBackColor : Color; }
    // The data set a DataField is read from: DataSetName, else the DataSet component.
    QString DataSetRef() const { return DataSetName.isEmpty() ? DataSet : DataSetName; }
    bool IsDataBound() const { return !DataField.isEmpty() && !DataSetRef().isEmpty(); }

    TfrxFrame Frame;
    QColor Color;  // invalid: transparent
    QColor FillBackColor;
    bool FillGiven = false;
    QString DataSetName, DataSet, DataField;

protected:
    void PrepareBase(TfrxPreparedObject& o, const QRectF& rect) const;
};

// A view class that is not drawn: kept in the template, shown as a frame.
class TfrxUnknownView : public TfrxItem<TfrxUnknownView, TfrxView> {
public:
    std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const override;
};

struct TfrxDisplayFormat {
    enum TKind { fkText, fkNumeric, fkDateTime, fkBoolean };
    int Kind = fkText;
    QString FormatStr;
    QString DecimalSeparator, ThousandSeparator;
};

// A conditional highlight of a memo: when its condition holds for the memo's value ("Value"), the
// memo prints with the highlight's font values and fill, or not at all. Templates keep one as the
// memo's "Highlight.*" properties, or several as the items of its "Highlights" element.
struct TfrxHighlight {
    // gPoints: the size came as Font.Size, which wins over Font.Height.
    enum TGiven { gName = 1, gSize = 2, gStyle = 4, gColor = 8, gPoints = 16 };
    QString Condition;
    bool ApplyFont = true, ApplyFill = true, Visible = true;
    TfrxFont Font;
    int FontGiven = 0;  // TGiven bits: the font values the highlight sets
    QColor Fill;        // invalid: transparent
    bool FillGiven = false;
};

class TfrxMemoView : public TfrxItem<TfrxMemoView, TfrxView> {
public:
    enum THAlign { haLeft, haRight, haCenter, haBlock };
    enum TVAlign { vaTop, vaBottom, vaCenter };
    enum TStretchMode { smDontStretch, smActualHeight, smMaxHeight };

    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const override;

    QString Text;
    TfrxFont Font;
    int HAlign = haLeft, VAlign = vaTop;
    double GapX = 2, GapY = 1, LineSpacing = 2;
    int Rotation = 0;
    bool WordWrap = true;
    int StretchMode = smDontStretch;
    bool AllowExpressions = true;
    QString ExpressionDelimiters = QStringLiteral("[,]");
    bool HideZeros = false;
    TfrxDisplayFormat DisplayFormat;
    QList<TfrxHighlight> Highlights;
    // The engine's compiled Text, shared by the copies of one run.
    std::shared_ptr<const TfrxCompiledText> Compiled;

protected:
    void Loaded() override;
};

class TfrxSysMemoView : public TfrxItem<TfrxSysMemoView, TfrxMemoView> {};

class TfrxPictureView : public TfrxItem<TfrxPictureView, TfrxView> {
public:
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const override;

    bool KeepAspectRatio = true, Stretched = true, Center = false;
    QString FileLink;
    QImage StoredPicture;  // the picture the template keeps, decoded once
    // Why the picture the template keeps could not be decoded; empty when it could, or keeps none.
    QString StoredPictureError;
};

class TfrxLineView : public TfrxItem<TfrxLineView, TfrxView> {
public:
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const override;
    bool Diagonal = false;
};

class TfrxShapeView : public TfrxItem<TfrxShapeView, TfrxView> {
public:
    enum TShape { skRectangle, skRoundRectangle, skEllipse, skTriangle, skDiagonal1, skDiagonal2 };
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const override;
    int Shape = skRectangle;
};

class TfrxGradientView : public TfrxItem<TfrxGradientView, TfrxView> {
public:
    enum TStyle { gsHorizontal, gsVertical };
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const override;
    QColor BeginColor = Qt::white, EndColor = Qt::black;
    int Style = gsHorizontal;
};

class TfrxBarCodeView : public TfrxItem<TfrxBarCodeView, TfrxView> {
public:
    TfrxBarCodeView() { Font.Size = 8; }
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    std::shared_ptr<TfrxPreparedObject> Prepare(TfrxPrepareContext& context, const QRectF& rect) const override;

    QString BarType = QStringLiteral("bcCode39");
    QString Expression, Text;
    bool ShowText = true;
    TfrxFont Font;
};

class TfrxBarcode2DView : public TfrxItem<TfrxBarcode2DView, TfrxBarCodeView> {
public:
    TfrxBarcode2DView() { BarType = QStringLiteral("bcCodeQR"); }
};

// --- bands and pages ------------------------------------------------------------------------------

enum class TfrxBandKind {
    bkNone, bkReportTitle, bkReportSummary, bkPageHeader, bkPageFooter, bkHeader, bkFooter,
    bkMasterData, bkDetailData, bkSubdetailData, bkGroupHeader, bkGroupFooter, bkChild, bkOtherBand
};
bool IsDataBand(TfrxBandKind kind);

class TfrxBand : public TfrxItem<TfrxBand, TfrxComponent> {
public:
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    TfrxBandKind Kind = TfrxBandKind::bkOtherBand;
    bool Stretched = false, StartNewPage = false, AllowSplit = false;
    bool PrintOnFirstPage = true, ReprintOnNewPage = false;
    QString Child;  // the name of the child band printed after this one
};

class TfrxDataBand : public TfrxItem<TfrxDataBand, TfrxBand> {
public:
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    QString DataSetName, DataSet;
    int RowCount = 0;   // rows of a band without a data set
    QString Filter;     // rows for which it is False are left out
    QString OnAfterData;
};

class TfrxGroupHeader : public TfrxItem<TfrxGroupHeader, TfrxBand> {
public:
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    QString Condition;
    bool KeepTogether = false;  // the group moves whole to a new page when it fits on one
};

class TfrxReportPage : public TfrxItem<TfrxReportPage, TfrxComponent> {
public:
    const TfrxPropTable& Props() const override { return ClassProps(); }
    static const TfrxPropTable& ClassProps();
    // Paper as laid out (orientation applied), in mm.
    double PaperWidth = 210, PaperHeight = 297;
    double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
    int Orientation = 0;  // 0 portrait, 1 landscape
    bool TitleBeforeHeader = true;
    bool Landscape() const { return Orientation == 1; }
    double WidthUnits() const { return PaperWidth * fr_mm; }
    double HeightUnits() const { return PaperHeight * fr_mm; }

protected:
    void Loaded() override;
};

// --- registry --------------------------------------------------------------------------------------

enum class TfrxObjectKind {
    okNone, okMemo, okSysMemo, okPicture, okLine, okShape, okBarcode, okBarcode2D, okGradient, okOther
};

struct TfrxItemClass {
    QString ClassName;
    TfrxBandKind BandKind = TfrxBandKind::bkNone;
    TfrxObjectKind ObjectKind = TfrxObjectKind::okNone;
    std::function<std::unique_ptr<TfrxComponent>()> Create;
};

// Registers (or replaces) an item class under its class name.
void frxRegisterItemClass(const TfrxItemClass& itemClass);
// Null for a class that is not registered.
const TfrxItemClass* frxFindItemClass(const QString& className);
QStringList frxItemClassNames();
// A new item of the element's class with the element's properties read; an unregistered class
// gives a TfrxUnknownView ("Tfrx...View") or a TfrxUnknownComponent. The children are not read.
std::unique_ptr<TfrxComponent> frxCreateItem(const TfrxNode* node);
// The item tree of an element and all its descendant elements.
std::unique_ptr<TfrxComponent> frxCreateItemTree(const TfrxNode* node);

TfrxBandKind BandKindOf(const QString& className);
// Views of unregistered "Tfrx...View" classes are okOther.
TfrxObjectKind ObjectKindOf(const QString& className);

// The picture a template keeps in an object, as hex. Designers store it in one of two forms: the
// graphic class name (a length byte, then the name), maybe a 32-bit size, then the image; or that
// same content inside a property stream (the bytes 04 "Data" 0A and a 32-bit little-endian length
// before it). Empty when it keeps none.
QByteArray frxStoredPictureBytes(const TfrxNode* obj);
// An image from picture bytes: plain, or stored in either form above; null when unreadable.
QImage frxPictureFromBytes(const QByteArray& bytes);
// The graphic class named in stored picture bytes ("TPNGObject", "TBitmap", ...); empty for plain
// image bytes or none.
QString frxPictureClassName(const QByteArray& bytes);
// Why stored picture bytes give no image ("the stored picture (TMetafile, 120 bytes) cannot be
// decoded"); empty when they give one or are empty.
QString frxPictureError(const QByteArray& bytes);
