// Painting of prepared pages: texts, frames, lines, shapes, pictures, bar codes and QR codes;
// PDF and page images.
#include "platform/report/Report.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <qrencode.h>

namespace {

// Texts are measured at ten times the layout resolution, so that widths do not carry the
// rounding of small pixel sizes.
constexpr double kMeasureScale = 10.0;

// A 1×1 image set to 960 DPI (96 × kMeasureScale, about 37795 dots per metre), so font metrics
// come out in tenths of a layout unit. It is built once on first use and shared by all measuring.
QPaintDevice* MeasureDevice()
{
    static QImage* img = [] {
        auto* i = new QImage(1, 1, QImage::Format_ARGB32);
        const int dpm = qRound(96.0 * kMeasureScale / 0.0254);
        i->setDotsPerMeterX(dpm);
        i->setDotsPerMeterY(dpm);
        return i;
    }();
    return img;
}

// Indexed by symbol value 0..106. Each digit is the width in modules of one bar or space, as
// Code128Widths reads them.
const char* const kCode128[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// Module widths (bar, space, bar, ...) of a Code 128 (set B) symbol; empty when a character
// cannot be encoded.
QList<int> Code128Widths(const QString& text)
{
    // Start with value 104, then each character from 32 to 127 maps to its code minus 32. For
    // example, space gives 0 and 'A' gives 33; any other character makes the whole text
    // unencodable.
    QList<int> values{104};
    for (QChar c : text) {
        const int u = c.unicode();
        if (u < 32 || u > 127) return {};
        values.append(u - 32);
    }
    int check = 104;
    // The start value has weight 1 and each data value is weighted by its position. For "A": 104 +
    // 33 × 1 = 137, and 137 % 103 = 34 is appended, then the stop value 106.
    for (int i = 1; i < values.size(); ++i) check += values[i] * i;
    values.append(check % 103);
    values.append(106);
    QList<int> widths;
    for (int v : values)
        for (const char* p = kCode128[v]; *p; ++p) widths.append(*p - '0');
    return widths;
}

// Bits (1 = bar) of an EAN-13 symbol; the check digit is added to 12 digits and verified on 13.
QString Ean13Bits(const QString& text, QString& digits)
{
    static const char* const L[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                    "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* const parity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                         "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    digits = text.trimmed();
    for (QChar c : digits)
        if (!c.isDigit()) return QString();
    // Only 12 or 13 digits after trimming are accepted; any other character or length yields empty
    // bits.
    if (digits.size() != 12 && digits.size() != 13) return QString();
    int sum = 0;
    // Weights alternate 1, 3 from the left over the first 12 digits. For 123456789012 the sum is
    // 92, so the check is (10 − 2) % 10 = 8, giving 1234567890128.
    for (int i = 0; i < 12; ++i) sum += (digits[i].digitValue()) * (i % 2 ? 3 : 1);
    const int check = (10 - sum % 10) % 10;
    if (digits.size() == 12) digits += QString::number(check);
    else if (digits[12].digitValue() != check) return QString();
    // rcode inverts the L pattern and gcode reverses that inverted pattern, as EAN-13 defines its
    // R and G sets.
    auto lcode = [&](int d) { return QString::fromLatin1(L[d]); };
    auto rcode = [&](int d) {
        QString s = lcode(d);
        for (QChar& c : s) c = c == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    };
    auto gcode = [&](int d) {
        QString s = rcode(d);
        std::reverse(s.begin(), s.end());
        return s;
    };
    QString bits = QStringLiteral("101");
    // The first digit gets no bars of its own; it picks the L or G pattern of digits 2 to 7.
    const char* par = parity[digits[0].digitValue()];
    for (int i = 1; i <= 6; ++i) bits += par[i - 1] == 'L' ? lcode(digits[i].digitValue()) : gcode(digits[i].digitValue());
    bits += QStringLiteral("01010");
    for (int i = 7; i <= 12; ++i) bits += rcode(digits[i].digitValue());
    // Guards of 3, 5 and 3 modules plus twelve 7-module digits make 95 modules.
    bits += QStringLiteral("101");
    return bits;
}

// Module widths (bar, space, bar, ...) of a symbol and the caption under it; empty widths when
// the data cannot be encoded.
QList<int> BarcodeWidths(const QString& type, const QString& data, QString& caption)
{
    caption = data;
    // Every type other than bcCodeEAN13 is encoded as Code 128.
    if (type.compare(QLatin1String("bcCodeEAN13"), Qt::CaseInsensitive) != 0) return Code128Widths(data);
    QList<int> widths;
    QString digits;
    const QString bits = Ean13Bits(data, digits);
    caption = digits;
    QChar last;
    for (QChar b : bits) {
        if (widths.isEmpty() || b != last) {
            // Widths alternate bar and space starting with a bar. Bits that begin with '0'
            // therefore get a zero-width bar first.
            if (widths.isEmpty() && b == QLatin1Char('0')) widths.append(0);
            // Runs of equal bits become one width: "10011" gives 1, 2, 2. Empty bits leave the
            // widths empty, which callers treat as unencodable.
            widths.append(1);
        } else {
            ++widths.last();
        }
        last = b;
    }
    return widths;
}

}  // namespace

QFont frxMakeFont(const QString& name, double sizePt, int style)
{
    QFont f(name);
    // A size of zero or less falls back to 10 points; the style bits follow
    // TfrxPreparedText::FontStyle.
    f.setPointSizeF(sizePt > 0 ? sizePt : 10);
    f.setBold(style & 1);
    f.setItalic(style & 2);
    f.setUnderline(style & 4);
    f.setStrikeOut(style & 8);
    // Without hinting, glyphs are not snapped to each device's pixel grid. Widths measured on the
    // 960-DPI image then scale to screen, image and PDF alike.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

double frxTextWidth(const QFont& font, const QString& text)
{
    // Example: a width of 523 at the measuring resolution is 52.3 layout units.
    return QFontMetricsF(font, MeasureDevice()).horizontalAdvance(text) / kMeasureScale;
}

double frxLineHeight(const QFont& font)
{
    return QFontMetricsF(font, MeasureDevice()).height() / kMeasureScale;
}

namespace {

// No line of a page holds this many characters: a text this long does not fit. Measured, its
// width would pass the range of the font engine's fixed-point numbers and read as fitting.
constexpr qsizetype kMaxMeasured = 20000;

bool Fits(const QFontMetricsF& fm, QStringView text, double limit)
{
    // The length test comes first, so horizontalAdvance is never asked about a text longer than
    // kMaxMeasured.
    return text.size() <= kMaxMeasured && fm.horizontalAdvance(text.toString()) <= limit;
}

}  // namespace

QStringList frxWrapText(const QFont& font, const QString& text, double width, bool wordWrap)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // CRLF and lone CR both become LF. One trailing LF is then dropped, so it adds no empty last
    // line.
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (t.isEmpty()) return {};
    if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    const QStringList paragraphs = t.split(QLatin1Char('\n'));
    // Without word wrap each paragraph is one line, however wide.
    if (!wordWrap) return paragraphs;
    QFontMetricsF fm(font, MeasureDevice());
    // The limit is taken to the measuring resolution, like the widths Fits compares it with.
    const double limit = width * kMeasureScale;
    QStringList lines;
    for (const QString& para : paragraphs) {
        // A paragraph that fits whole is kept as one line without looking at its words.
        if (Fits(fm, para, limit)) {
            lines.append(para);
            continue;
        }
        const QStringView pv(para);
        QString line;
        qsizetype i = 0;
        while (i < pv.size()) {
            // Next word with the blanks before it.
            qsizetype j = i;
            while (j < pv.size() && pv[j] == QLatin1Char(' ')) ++j;
            const qsizetype wordStart = j;
            while (j < pv.size() && pv[j] != QLatin1Char(' ')) ++j;
            // The word carries the blanks before it, so blanks between words stay inside a line.
            const QStringView word = pv.mid(i, j - i);
            if (word.size() <= kMaxMeasured && Fits(fm, QString(line).append(word), limit)) {
                line += word;
                i = j;
                continue;
            }
            // The word does not fit after the open line. The line is closed and the blanks at the
            // break are skipped, so the next line does not start with them. The same word is then
            // tried again on the empty line.
            if (!line.isEmpty()) {
                lines.append(line);
                line.clear();
                while (i < pv.size() && pv[i] == QLatin1Char(' ')) ++i;
                continue;
            }
            // A word wider than the line is broken between characters, piece by piece, until
            // what is left of it fits on a line of its own.
            if (wordStart == j) {
                // Only blanks remain and even they do not fit: they become one empty line.
                lines.append(QString());
                i = j;
                continue;
            }
            qsizetype k = wordStart;
            while (k < j && !Fits(fm, pv.mid(k, j - k), limit)) {
                const QStringView rest = pv.mid(k, j - k);
                qsizetype n = 1;
                while (n < rest.size() && Fits(fm, rest.left(n + 1), limit)) ++n;
                lines.append(rest.left(n).toString());
                k += n;
            }
            i = k;
        }
        // The open line is closed. An empty one is kept only while the result has no line at all.
        if (!line.isEmpty() || lines.isEmpty()) lines.append(line);
    }
    return lines;
}

// --- prepared objects ----------------------------------------------------------------------------

void TfrxPreparedObject::PaintFill(QPainter& p, double k) const
{
    // An invalid colour draws no fill at all.
    if (Fill.isValid()) p.fillRect(Scaled(k), Fill);
}

void TfrxPreparedObject::PaintFrame(QPainter& p, double k) const
{
    if (!FrameTyp) return;
    // The pen is at least half a layout unit wide. Square caps extend each side by half the pen
    // width, so the sides meet at the corners.
    QPen pen(FrameColor, std::max(0.5, FrameWidth) * k);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    const QRectF r = Scaled(k);
    // Bits 1, 2, 4 and 8 draw the left, right, top and bottom sides, each on its own.
    if (FrameTyp & 1) p.drawLine(r.topLeft(), r.bottomLeft());
    if (FrameTyp & 2) p.drawLine(r.topRight(), r.bottomRight());
    if (FrameTyp & 4) p.drawLine(r.topLeft(), r.topRight());
    if (FrameTyp & 8) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void TfrxPreparedObject::Paint(QPainter& p, double k) const
{
    PaintFill(p, k);
    PaintFrame(p, k);
}

// Items other than texts cannot be cut and always move whole.
bool TfrxPreparedObject::SplitAt(double, std::shared_ptr<TfrxPreparedObject>&) { return false; }

void TfrxPreparedText::Paint(QPainter& p, double k) const
{
    PaintFill(p, k);
    if (!Lines.isEmpty()) {
        p.setFont(frxMakeFont(FontName, FontSize, FontStyle));
        p.setPen(FontColor);
        const QRectF r = Scaled(k);
        p.save();
        // The clip is widened by one layout unit on each side, so glyphs slightly outside the box
        // stay visible. It is intersected with the clip already set, such as the preview's page
        // clip.
        p.setClipRect(r.adjusted(-k, -k, k, k), Qt::IntersectClip);
        const double lh = LineHeight * k;
        const double textH = Lines.size() * lh;
        double y = r.top() + GapY * k;
        // Bottom alignment keeps the lower gap. Centring ignores GapY and balances the text block
        // in the full height.
        if (VAlign == 1) y = r.bottom() - GapY * k - textH;
        else if (VAlign == 2) y = r.top() + (r.height() - textH) / 2;
        // Any HAlign other than 1 or 2, block included, draws left-aligned here.
        const Qt::Alignment ha = HAlign == 1 ? Qt::AlignRight : HAlign == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
        // The width is at least one device unit; TextDontClip lets a line wider than that still
        // draw in full.
        const double x = r.left() + GapX * k, w = std::max(1.0, r.width() - 2 * GapX * k);
        for (const QString& line : Lines) {
            p.drawText(QRectF(x, y, w, lh), ha | Qt::AlignTop | Qt::TextDontClip, line);
            y += lh;
        }
        p.restore();
    }
    PaintFrame(p, k);
}

bool TfrxPreparedText::SplitAt(double height, std::shared_ptr<TfrxPreparedObject>& rest)
{
    rest.reset();
    if (LineHeight <= 0) return false;
    // Whole lines that fit below the top gap.
    const int fit = static_cast<int>(std::floor((height - GapY) / LineHeight + 1e-6));
    // When not even one line fits, the item moves whole. A text without lines can still be cut to
    // any height.
    if (fit <= 0 && !Lines.isEmpty()) return false;
    const double fullHeight = Rect.height();
    // The parts are read from the top down.
    VAlign = 0;
    Rect.setHeight(height);
    // All lines fit: the item only shrinks to the height and rest stays null.
    if (fit >= Lines.size()) return true;
    auto r = std::make_shared<TfrxPreparedText>(*this);
    r->Lines = Lines.mid(fit);
    Lines = Lines.mid(0, fit);
    // The copy keeps the first part's settings. Its height is the larger of what its lines need
    // and what was left. Example: 100 high, cut at 50, 2 lines of 15 remaining need 32, so the
    // rest is 50 high.
    r->Rect.setHeight(std::max(r->NeededHeight(), fullHeight - height));
    rest = r;
    return true;
}

void TfrxPreparedLine::Paint(QPainter& p, double k) const
{
    const QRectF r = Scaled(k);
    p.setPen(QPen(FrameColor, std::max(0.5, FrameWidth) * k));
    // Diagonal runs top-left to bottom-right; a zero width gives a vertical line; any other line
    // is horizontal along the top edge.
    if (Diagonal) p.drawLine(r.topLeft(), r.bottomRight());
    else if (Rect.width() == 0) p.drawLine(r.topLeft(), r.bottomLeft());
    else p.drawLine(r.topLeft(), r.topRight());
}

void TfrxPreparedShape::Paint(QPainter& p, double k) const
{
    const QRectF r = Scaled(k);
    p.setPen(QPen(FrameColor, std::max(0.5, FrameWidth) * k));
    p.setBrush(Fill.isValid() ? QBrush(Fill) : QBrush(Qt::NoBrush));
    switch (Shape) {
    // The corner radius is one eighth of the shorter side.
    case 1: p.drawRoundedRect(r, std::min(r.width(), r.height()) / 8, std::min(r.width(), r.height()) / 8); break;
    case 2: p.drawEllipse(r); break;
    // The apex sits at the top centre, the base along the bottom edge.
    case 3: p.drawPolygon(QPolygonF({QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()})); break;
    case 4: p.drawLine(r.bottomLeft(), r.topRight()); break;
    case 5: p.drawLine(r.topLeft(), r.bottomRight()); break;
    default: p.drawRect(r);
    }
    // The brush is reset so that items painted later do not take this fill.
    p.setBrush(Qt::NoBrush);
}

void TfrxPreparedGradient::Paint(QPainter& p, double k) const
{
    const QRectF r = Scaled(k);
    // Style 1 runs top to bottom; any other style runs left to right.
    QLinearGradient g(r.topLeft(), Style == 1 ? r.bottomLeft() : r.topRight());
    g.setColorAt(0, BeginColor.isValid() ? BeginColor : QColor(Qt::white));
    g.setColorAt(1, EndColor.isValid() ? EndColor : QColor(Qt::black));
    p.fillRect(r, g);
    PaintFrame(p, k);
}

void TfrxPreparedPicture::Paint(QPainter& p, double k) const
{
    PaintFill(p, k);
    if (!Image.isNull()) {
        const QRectF r = Scaled(k);
        QRectF target = r;
        // Not stretched: one image pixel per layout unit. Stretched with the aspect kept: the
        // largest size of that shape inside the box. Otherwise the box is filled.
        if (!Stretched) target.setSize(QSizeF(Image.width() * k, Image.height() * k));
        else if (KeepAspectRatio) target.setSize(QSizeF(Image.size()).scaled(r.size(), Qt::KeepAspectRatio));
        // Without centring the image stays at the box's top-left corner.
        if (Center) target.moveCenter(r.center());
        p.drawImage(target, Image);
    }
    PaintFrame(p, k);
}

namespace {

// Data the symbol cannot carry: a crossed frame shows the fault on the page.
void PaintCrossed(QPainter& p, const QRectF& r, double k)
{
    // A red pen one layout unit wide draws the box and one diagonal.
    p.setPen(QPen(Qt::red, k));
    p.drawRect(r);
    p.drawLine(r.topLeft(), r.bottomRight());
}

}  // namespace

bool frxBarcodeDrawable(const QString& barType, const QString& data)
{
    // Empty data is reported as drawable without encoding anything.
    if (data.isEmpty()) return true;
    if (barType.compare(QLatin1String("bcCodeQR"), Qt::CaseInsensitive) == 0) {
        // Version 0 lets libqrencode pick the smallest version for the data at level M. A null
        // result means it could not encode the data.
        QRcode* qr = QRcode_encodeString8bit(data.toUtf8().constData(), 0, QR_ECLEVEL_M);
        if (!qr) return false;
        QRcode_free(qr);
        return true;
    }
    QString caption;
    // Linear codes are checked with the same widths the paint uses.
    return !BarcodeWidths(barType, data, caption).isEmpty();
}

void TfrxPreparedQRCode::Paint(QPainter& p, double k) const
{
    const QByteArray data = Data.toUtf8();
    QRcode* qr = data.isEmpty() ? nullptr : QRcode_encodeString8bit(data.constData(), 0, QR_ECLEVEL_M);
    // Empty data draws only the frame; data that does not encode draws the crossed box.
    if (!qr && !data.isEmpty()) PaintCrossed(p, Scaled(k), k);
    if (qr) {
        const int n = qr->width;
        const int quiet = 2;
        const QRectF r = Scaled(k);
        const double side = std::min(r.width(), r.height());
        // The square takes the shorter side of the box, centred, with a quiet zone of 2 modules
        // all round. Example: 21 modules in a side of 100 gives 100 / 25 = 4 per module.
        const double m = side / (n + 2 * quiet);
        const double x0 = r.left() + (r.width() - side) / 2 + quiet * m, y0 = r.top() + (r.height() - side) / 2 + quiet * m;
        p.fillRect(QRectF(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side), Qt::white);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (qr->data[y * n + x] & 1) p.drawRect(QRectF(x0 + x * m, y0 + y * m, m * 1.001, m * 1.001));
        p.setBrush(Qt::NoBrush);
        QRcode_free(qr);
    }
    PaintFrame(p, k);
}

void TfrxPreparedBarcode::Paint(QPainter& p, double k) const
{
    const QRectF r = Scaled(k);
    QString caption;
    const QList<int> widths = BarcodeWidths(BarType, Data, caption);  // bar, space, bar, ... in modules
    if (widths.isEmpty()) {
        PaintCrossed(p, r, k);
        PaintFrame(p, k);
        return;
    }
    int modules = 0;
    for (int w : widths) modules += w;
    // Ten quiet modules on each side set the module width. For Code 128 "A", 3 × 11 + 13 = 46
    // modules plus 20 gives width / 66; EAN-13 divides by 95 + 20 = 115.
    const int quiet = 10;
    double textH = 0;
    const QFont font = frxMakeFont(FontName, FontSize, 0);
    if (ShowText) textH = frxLineHeight(font) * k;
    const double m = r.width() / (modules + 2 * quiet);
    double x = r.left() + quiet * m;
    p.fillRect(r, Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int i = 0; i < widths.size(); ++i) {
        // Even indexes are bars, and zero-width bars are skipped. Bars leave the caption's line
        // height free at the bottom but stay at least one device unit high.
        if (i % 2 == 0 && widths[i] > 0) p.drawRect(QRectF(x, r.top(), widths[i] * m, std::max(1.0, r.height() - textH)));
        x += widths[i] * m;
    }
    p.setBrush(Qt::NoBrush);
    if (ShowText) {
        p.setFont(font);
        p.setPen(FontColor);
        // For EAN-13 the caption is the digits with the check digit added, not the raw data.
        p.drawText(QRectF(r.left(), r.bottom() - textH, r.width(), textH), Qt::AlignHCenter | Qt::AlignTop, caption);
    }
    PaintFrame(p, k);
}

// --- pages ---------------------------------------------------------------------------------------

void TfrxReport::PaintPage(QPainter& painter, int index, double dpi, const QPointF& offset) const
{
    // k takes the page from layout units to device units. Translating by the offset lets every
    // item paint in page coordinates.
    if (index < 0 || index >= FPages.size()) throw EfrxError(QStringLiteral("Page %1 is not prepared").arg(index + 1));
    const double k = dpi / 96.0;
    painter.save();
    painter.translate(offset);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Items paint in list order, so later items cover earlier ones.
    for (const auto& o : FPages[index].Objects) o->Paint(painter, k);
    painter.restore();
}

QImage TfrxReport::PageImage(int index, double dpi) const
{
    if (index < 0 || index >= FPages.size()) throw EfrxError(QStringLiteral("Page %1 is not prepared").arg(index + 1));
    const TfrxPreparedPage& pg = FPages[index];
    const double k = dpi / 96.0;
    // Example: a page 794 units wide at 300 DPI is 794 × 3.125 ≈ 2481 pixels. Each side is at
    // least 1 pixel.
    QImage img(qMax(1, qRound(pg.Width * k)), qMax(1, qRound(pg.Height * k)), QImage::Format_RGB32);
    // The image carries its DPI, so viewers show it at the page's physical size.
    const int dpm = qRound(dpi / 0.0254);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    // RGB32 has no alpha, and the page starts as white paper before any item paints.
    img.fill(Qt::white);
    QPainter p(&img);
    PaintPage(p, index, dpi);
    return img;
}

void TfrxReport::ExportToPDF(QIODevice* stream, const TfrxPDFExportOptions& options, const std::function<bool(int, int)>& onPage) const
{
    if (FPages.isEmpty()) throw EfrxError(QStringLiteral("The report is not prepared"));
    QPdfWriter writer(stream);
    // The same value is used as the dpi for PaintPage, so one layout unit is Resolution / 96
    // device units.
    writer.setResolution(options.Resolution);
    writer.setCreator(options.Creator);
    writer.setTitle(options.Title);
    // Qt has no setters for the author and subject: they travel in the document's XMP packet.
    auto esc = [](QString s) { return s.toHtmlEscaped(); };
    const QString xmp = QStringLiteral(
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'"
        " xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>"
        "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%3</rdf:li></rdf:Alt></dc:description>"
        "<xmp:CreatorTool>%4</xmp:CreatorTool>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
                            .arg(esc(options.Title), esc(options.Author), esc(options.Subject), esc(options.Creator));
    // Each value is HTML-escaped, so markup characters in a title or author cannot break the
    // packet.
    writer.setDocumentXmpMetadata(xmp.toUtf8());
    auto layout = [](const TfrxPreparedPage& pg) {
        // Portrait with zero margins: a landscape page simply has its millimetre width larger than
        // its height.
        return QPageLayout(QPageSize(QSizeF(pg.WidthMm, pg.HeightMm), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                           QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    };
    // The first page's size must be set before painting begins; later pages set theirs before
    // newPage.
    writer.setPageLayout(layout(FPages[0]));
    QPainter painter;
    if (!painter.begin(&writer)) throw EfrxError(QStringLiteral("Cannot start the PDF export"));
    for (int i = 0; i < FPages.size(); ++i) {
        // The callback receives the page index and count before each page; returning true stops
        // the export with EfsCancelled.
        if (onPage && onPage(i, static_cast<int>(FPages.size()))) throw EfsCancelled(QStringLiteral("The PDF export was cancelled"));
        if (i > 0) {
            writer.setPageLayout(layout(FPages[i]));
            writer.newPage();
        }
        PaintPage(painter, i, options.Resolution);
    }
    painter.end();
}

QByteArray TfrxReport::ExportToPDF(const TfrxPDFExportOptions& options) const
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    // Writes through a buffer that is opened for writing onto the byte array, then returns the
    // bytes.
    ExportToPDF(&buf, options);
    buf.close();
    return out;
}

