#pragma once
// The report: a template (TfrxDocument) with its named data sets, its script with the registered
// function modules, the layout of bands into prepared pages, and PDF, image and printer output.
#include "platform/report/DataSource.h"
#include "platform/report/ReportModel.h"
#include "platform/report/Script.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

class QIODevice;
class QPainter;
class QPrinter;

// One item of a prepared page's display list, in layout units (96 per inch) from the page's
// top-left corner.
struct TfrxPreparedObject {
    enum TKind { pkText, pkLine, pkShape, pkPicture, pkBarcode, pkQRCode, pkGradient, pkFrame };
    TKind Kind = pkText;
    QString ClassName;
    QString Name;
    QRectF Rect;
    // text
    QStringList Lines;
    QString Text;  // the whole text, or a barcode's data
    QString FontName = QStringLiteral("Arial");
    double FontSize = 10;  // points
    int FontStyle = 0;     // 1 bold, 2 italic, 4 underline, 8 strike-out
    QColor FontColor = Qt::black;
    int HAlign = 0;  // 0 left, 1 right, 2 center, 3 block
    int VAlign = 0;  // 0 top, 1 bottom, 2 center
    double GapX = 2, GapY = 1, LineHeight = 0;
    int Rotation = 0;
    // fill and frame
    QColor Fill;        // invalid: transparent
    QColor Fill2;       // gradient end
    int GradientStyle = 0;  // 0 horizontal, 1 vertical
    int FrameTyp = 0;   // 1 left, 2 right, 4 top, 8 bottom
    double FrameWidth = 1;
    QColor FrameColor = Qt::black;
    int Shape = 0;      // 0 rectangle, 1 round rectangle, 2 ellipse, 3 triangle, 4 diagonal 1, 5 diagonal 2
    bool Diagonal = false;
    // picture
    QImage Image;
    bool KeepAspectRatio = true, Stretched = true, Center = false;
    // barcode
    QString BarType;
    bool ShowText = true;
};

struct TfrxPreparedPage {
    double Width = 0, Height = 0;  // units
    double WidthMm = 0, HeightMm = 0;
    bool Landscape = false;
    QList<TfrxPreparedObject> Objects;
};

struct TfrxPDFExportOptions {
    QString Author = QStringLiteral("FastReport");
    QString Subject = QStringLiteral("FastReport PDF export");
    QString Title;
    QString Creator = QStringLiteral("FastReport");
    int Quality = 95;       // JPEG quality of pictures
    bool Outline = false;   // no document outline is written
    int Resolution = 1200;  // device dots per inch of the PDF painter
};

class TfrxReport {
public:
    TfrxReport();
    ~TfrxReport();
    TfrxReport(const TfrxReport&) = delete;
    TfrxReport& operator=(const TfrxReport&) = delete;

    // A new report: one page 72 mm wide and 3003 mm high with 10 mm margins, PascalScript.
    void Clear();
    void LoadFromData(const QByteArray& data);
    void LoadFromStream(QIODevice* stream);
    void LoadFromFile(const QString& fileName);
    QByteArray SaveToData() const;
    void SaveToStream(QIODevice* stream) const;
    void SaveToFile(const QString& fileName) const;

    TfrxDocument& Document() { return FDoc; }
    TfrxNode* Root() const { return FDoc.Root(); }
    QList<TfrxNode*> Pages() const;  // TfrxReportPage elements
    // The modified flag: set by a designer, cleared by loading and by the owner after a save.
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

    QString ScriptLanguage() const;
    QString ScriptText() const;
    void SetScriptText(const QString& text);
    bool DoublePass() const;
    // Variable names and expressions of the template (category lines left out).
    QList<QPair<QString, QString>> Variables() const;
    // A run-time value for a variable; a text is read as an expression, as the template's are.
    void SetVariable(const QString& name, const Variant& value);
    // Data sets named in the template's "Datasets" list.
    QStringList TemplateDataSets() const;

    // Named data sets (not owned): bands and expressions find them by user name.
    void AddDataSet(TfrxDataSource* dataSet);
    void RemoveDataSet(TfrxDataSource* dataSet);
    void ClearDataSets() { FDataSets.clear(); }
    const QList<TfrxDataSource*>& DataSets() const { return FDataSets; }
    TfrxDataSource* FindDataSet(const QString& name) const;

    // The report's script; its function modules live as long as the report.
    TfsScript& Script() { return *FScript; }

    // Lays the template out over the data into prepared pages. Raises EfrxError or
    // EfsScriptError (with the object's name) on failure; the previous pages are then dropped.
    bool PrepareReport();
    const QList<TfrxPreparedPage>& PreparedPages() const { return FPages; }
    int PreparedPageCount() const { return static_cast<int>(FPages.size()); }
    // Called after each page is finished while preparing (page number, total so far).
    std::function<void(int)> OnProgress;
    // Messages about what the engine leaves out (each object class once per report).
    std::function<void(const QString&)> OnLog;

    // Output of the prepared pages.
    void ExportToPDF(QIODevice* stream, const TfrxPDFExportOptions& options = TfrxPDFExportOptions()) const;
    QByteArray ExportToPDF(const TfrxPDFExportOptions& options = TfrxPDFExportOptions()) const;
    QImage PageImage(int index, double dpi = 96) const;
    // Paints one page with the painter's device at the given dots per inch.
    void PaintPage(QPainter& painter, int index, double dpi, const QPointF& offset = QPointF()) const;
    // Prints the prepared pages (all, or fromPage..toPage, 1-based) on the printer.
    void Print(QPrinter* printer, int fromPage = 0, int toPage = 0) const;

    void Log(const QString& message);
    void LogOnce(const QString& key, const QString& message);

private:
    friend class TfrxEngine;
    TfrxDocument FDoc;
    bool FModified = false;
    QList<TfrxDataSource*> FDataSets;
    std::unique_ptr<TfsScript> FScript;
    QList<TfrxPreparedPage> FPages;
    QHash<QString, Variant> FVariableValues;
    QSet<QString> FLogged;
};

// The picture a template keeps in an object, as hex: a graphic class name (length-prefixed), maybe
// a size, then the data. Empty when it keeps none.
QByteArray frxStoredPictureBytes(const TfrxNode* obj);
// An image from picture bytes, plain or behind a graphic class name as stored; null when unreadable.
QImage frxPictureFromBytes(const QByteArray& bytes);
// Where a template object's shown data comes from: printing evaluates it, a designer shows what
// the template stores.
struct TfrxPrepareSources {
    std::function<QString()> MemoText;
    std::function<QString()> BarcodeData;
    std::function<QImage()> Picture;
};
// The display-list item of a template object placed at rect (layout units). Objects and bar code
// types that are not drawn come back as pkFrame, for the caller to mark as it shows them.
TfrxPreparedObject frxPrepareObject(const TfrxNode* obj, const QRectF& rect, const TfrxPrepareSources& sources);
// Paints one display-list item (shared by PDF, images, printing and a designer).
void frxPaintObject(QPainter& painter, const TfrxPreparedObject& obj, double scale);
// The font of a text item at the given device resolution.
QFont frxMakeFont(const QString& name, double sizePt, int style);
// Text width and line height in layout units.
double frxTextWidth(const QFont& font, const QString& text);
double frxLineHeight(const QFont& font);
// Word-wraps text into lines no wider than width (layout units).
QStringList frxWrapText(const QFont& font, const QString& text, double width, bool wordWrap);
