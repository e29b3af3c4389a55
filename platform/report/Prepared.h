#pragma once
// The display list of prepared pages: one small class per kind of drawn item, each painting
// itself. Positions are layout units (96 per inch) from the page's top-left corner.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>

class QPainter;

class TfrxPreparedObject {
public:
    virtual ~TfrxPreparedObject() = default;
    // Paints the item with scale k device units per layout unit.
    virtual void Paint(QPainter& painter, double k) const;
    // Cuts the item so that its part above `height` (from its own top) stays in it and the rest
    // goes to `rest` (null when nothing is left). False when the item cannot be cut there; it
    // then moves whole.
    virtual bool SplitAt(double height, std::shared_ptr<TfrxPreparedObject>& rest);
    // The text the item shows (texts and bar codes); empty for the others.
    virtual QString ShownText() const { return QString(); }

    QString ClassName;
    QString Name;
    QRectF Rect;
    QColor Fill;  // invalid: transparent
    int FrameTyp = 0;  // 1 left, 2 right, 4 top, 8 bottom
    double FrameWidth = 1;
    QColor FrameColor = Qt::black;

protected:
    QRectF Scaled(double k) const { return QRectF(Rect.left() * k, Rect.top() * k, Rect.width() * k, Rect.height() * k); }
    void PaintFill(QPainter& p, double k) const;
    void PaintFrame(QPainter& p, double k) const;
};

// An object the engine keeps but does not draw: its fill and frame only.
class TfrxPreparedFrame : public TfrxPreparedObject {};

class TfrxPreparedText : public TfrxPreparedObject {
public:
    void Paint(QPainter& painter, double k) const override;
    bool SplitAt(double height, std::shared_ptr<TfrxPreparedObject>& rest) override;
    QString ShownText() const override { return Text; }
    // The height the lines need with the gaps above and below.
    double NeededHeight() const { return Lines.size() * LineHeight + 2 * GapY; }

    QStringList Lines;
    QString Text;
    QString FontName = QStringLiteral("Arial");
    double FontSize = 10;  // points
    int FontStyle = 0;     // 1 bold, 2 italic, 4 underline, 8 strike-out
    QColor FontColor = Qt::black;
    int HAlign = 0;  // 0 left, 1 right, 2 center, 3 block
    int VAlign = 0;  // 0 top, 1 bottom, 2 center
    double GapX = 2, GapY = 1, LineHeight = 0;
    int Rotation = 0;
};

class TfrxPreparedLine : public TfrxPreparedObject {
public:
    void Paint(QPainter& painter, double k) const override;
    bool Diagonal = false;
};

class TfrxPreparedShape : public TfrxPreparedObject {
public:
    void Paint(QPainter& painter, double k) const override;
    int Shape = 0;  // 0 rectangle, 1 round rectangle, 2 ellipse, 3 triangle, 4 diagonal 1, 5 diagonal 2
};

class TfrxPreparedGradient : public TfrxPreparedObject {
public:
    void Paint(QPainter& painter, double k) const override;
    QColor BeginColor = Qt::white, EndColor = Qt::black;
    int Style = 0;  // 0 horizontal, 1 vertical
};

class TfrxPreparedPicture : public TfrxPreparedObject {
public:
    void Paint(QPainter& painter, double k) const override;
    QImage Image;
    bool KeepAspectRatio = true, Stretched = true, Center = false;
};

// Code 128 and EAN-13 symbols.
class TfrxPreparedBarcode : public TfrxPreparedObject {
public:
    void Paint(QPainter& painter, double k) const override;
    QString ShownText() const override { return Data; }
    QString Data, BarType;
    bool ShowText = true;
    QString FontName = QStringLiteral("Arial");
    double FontSize = 8;
    QColor FontColor = Qt::black;
};

class TfrxPreparedQRCode : public TfrxPreparedObject {
public:
    void Paint(QPainter& painter, double k) const override;
    QString ShownText() const override { return Data; }
    QString Data;
};

struct TfrxPreparedPage {
    double Width = 0, Height = 0;  // units
    double WidthMm = 0, HeightMm = 0;
    bool Landscape = false;
    QList<std::shared_ptr<TfrxPreparedObject>> Objects;
};

// The font of a text item.
QFont frxMakeFont(const QString& name, double sizePt, int style);
// Text width and line height in layout units.
double frxTextWidth(const QFont& font, const QString& text);
double frxLineHeight(const QFont& font);
// Word-wraps text into lines no wider than width (layout units).
QStringList frxWrapText(const QFont& font, const QString& text, double width, bool wordWrap);
// Whether a bar code of the type (bcCodeQR, bcCode128, bcCodeEAN13) can carry the data; where it
// cannot, a crossed frame stands in its place.
bool frxBarcodeDrawable(const QString& barType, const QString& data);
