#pragma once
// Small helpers the designer's files share.
#include "platform/report/Items.h"
#include "platform/report/ReportModel.h"

#include <QPlainTextEdit>
#include <QRectF>
#include <QHash>
#include <QTextDocument>
#include <QString>
#include <QStringList>
#include <cmath>

inline bool frxIsBand(const TfrxNode* n) { return n && BandKindOf(n->ClassName()) != TfrxBandKind::bkNone; }
inline bool frxIsPage(const TfrxNode* n)
{
    return n && n->ClassName().compare(QLatin1String("TfrxReportPage"), Qt::CaseInsensitive) == 0;
}
inline bool frxIsObject(const TfrxNode* n) { return n && ObjectKindOf(n->ClassName()) != TfrxObjectKind::okNone; }
inline bool frxIsMemo(const TfrxNode* n)
{
    const TfrxObjectKind k = n ? ObjectKindOf(n->ClassName()) : TfrxObjectKind::okNone;
    return k == TfrxObjectKind::okMemo || k == TfrxObjectKind::okSysMemo;
}

// A node's own Left/Top/Width/Height.
inline QRectF frxOwnRect(const TfrxNode* n)
{
    return QRectF(n->PropFloat(QStringLiteral("Left")), n->PropFloat(QStringLiteral("Top")), n->PropFloat(QStringLiteral("Width")),
                  n->PropFloat(QStringLiteral("Height")));
}

// The page a node sits on (itself for a page), or null.
inline TfrxNode* frxPageOf(TfrxNode* n)
{
    while (n && !frxIsPage(n)) n = n->Parent();
    return n;
}

// Numbers as the template writes them, rounded to hundredths of a unit.
inline QString frxUnitText(double v) { return frxFloatText(std::round(v * 100) / 100); }

// Properties whose values are numbers; those in frxIntegerProps must be whole.
inline const QStringList& frxNumberProps()
{
    static const QStringList l = {"Left", "Top", "Width", "Height", "Font.Size", "Frame.Width", "GapX", "GapY",
                                  "PaperWidth", "PaperHeight", "LeftMargin", "RightMargin", "TopMargin", "BottomMargin",
                                  "RowCount", "Font.Style", "Frame.Typ"};
    return l;
}
inline const QStringList& frxIntegerProps()
{
    static const QStringList l = {"RowCount", "Font.Style", "Frame.Typ"};
    return l;
}
inline const QStringList& frxColorProps()
{
    static const QStringList l = {"Font.Color", "Frame.Color", "Color"};
    return l;
}
inline const QStringList& frxBooleanProps()
{
    static const QStringList l = {"WordWrap", "Diagonal", "ShowText", "KeepAspectRatio", "Stretched", "Center", "Visible",
                                  "StartNewPage", "AllowSplit", "PrintOnFirstPage", "ReprintOnNewPage", "TitleBeforeHeader",
                                  "AllowExpressions", "HideZeros"};
    return l;
}
// Band classes by their short names, as the inspector's "Kind" row offers them.
inline const QStringList& frxBandKindNames()
{
    static const QStringList l = {"ReportTitle", "ReportSummary", "PageHeader", "PageFooter", "Header", "Footer",
                                  "MasterData", "DetailData", "SubdetailData", "GroupHeader", "GroupFooter", "Child"};
    return l;
}
// Enumerations by lower-case property name.
inline const QHash<QString, QStringList>& frxEnumerations()
{
    static const QHash<QString, QStringList> e = {
        {"halign", {"haLeft", "haRight", "haCenter", "haBlock"}},
        {"valign", {"vaTop", "vaBottom", "vaCenter"}},
        {"displayformat.kind", {"fkText", "fkNumeric", "fkDateTime", "fkBoolean"}},
        {"shape", {"skRectangle", "skRoundRectangle", "skEllipse", "skTriangle", "skDiagonal1", "skDiagonal2"}},
        {"bartype", {"bcCode128", "bcCode39", "bcCodeEAN13", "bcCodeQR"}},
        {"orientation", {"poPortrait", "poLandscape"}},
        {"stretchmode", {"smDontStretch", "smActualHeight", "smMaxHeight"}},
        {"kind", frxBandKindNames()}};
    return e;
}
inline bool frxListed(const QStringList& list, const QString& name) { return list.contains(name, Qt::CaseInsensitive); }

// A text editor's text with its own characters and LF line ends: plain text would also turn a
// non-breaking space into a blank.
inline QString frxEditorText(const QPlainTextEdit* editor)
{
    QString text = editor->document()->toRawText();
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}
