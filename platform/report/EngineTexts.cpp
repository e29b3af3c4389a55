// Memo texts: compiled once into literal parts and expressions, expanded per object printed, and
// values shown through the memo's or the inline display format.
#include "platform/report/EngineCore.h"

#include "platform/core/Format.h"

#include <QFile>

namespace {

// The position of an inline display-format tag in an expression: a '#' outside quotes, not ending
// a name (Page#) and followed by the format kind n, d or b; -1 when there is none.
int FormatTagPos(const QString& expr)
{
    // A null quote means outside quotes; a quote closes only on the same character, so ' inside
    // "..." is plain text.
    QChar quote;
    for (int i = 0; i < expr.size(); ++i) {
        const QChar c = expr[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        // A '#' that ends the expression cannot start a tag.
        if (c != QLatin1Char('#') || i + 1 >= expr.size()) continue;
        const QChar kind = expr[i + 1].toLower();
        if (kind != QLatin1Char('n') && kind != QLatin1Char('d') && kind != QLatin1Char('b')) continue;
        // A '#' right after a letter, digit or underscore ends a name: in "Line#d" it is no tag,
        // in "Sum #d" it is.
        if (i > 0 && (expr[i - 1].isLetterOrNumber() || expr[i - 1] == QLatin1Char('_'))) continue;
        return i;
    }
    return -1;
}

}  // namespace

// --- texts -------------------------------------------------------------------------------------------

TfsExpr TfrxEngine::Expr(const QString& text)
{
    // Cached by exact text, so each distinct expression text is parsed once and then shared.
    auto it = ExprCache.constFind(text);
    if (it != ExprCache.constEnd()) return *it;
    TfsExpr e = S.ParseExpression(text);
    ExprCache.insert(text, e);
    return e;
}

std::shared_ptr<const TfrxCompiledText> TfrxEngine::Compile(const QString& text, const QString& delimiters, bool allow, const QString& objName)
{
    auto c = std::make_shared<TfrxCompiledText>();
    c->Source = text;
    c->Delimiters = delimiters;
    c->Allow = allow;
    // A comma after the first character splits the delimiters, "<,>" giving < and >; otherwise
    // square brackets are used.
    const int comma = delimiters.indexOf(QLatin1Char(','));
    const QString open = comma > 0 ? delimiters.left(comma) : QStringLiteral("[");
    const QString close = comma > 0 ? delimiters.mid(comma + 1) : QStringLiteral("]");
    int pos = 0;
    QString lit;
    // With expressions not allowed the loop never runs and the whole text becomes one literal.
    while (allow && pos < text.size()) {
        const int start = text.indexOf(open, pos);
        if (start < 0) break;
        // The matching close delimiter, past nested brackets and quoted texts.
        int depth = 0, i = start + open.size();
        int end = -1;
        QChar quote;
        while (i < text.size()) {
            const QChar ch = text[i];
            if (!quote.isNull()) {
                if (ch == quote) quote = QChar();
                ++i;
                continue;
            }
            if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) { quote = ch; ++i; continue; }
            if (QStringView(text).mid(i, close.size()) == close && depth == 0) { end = i; break; }
            // The close test comes before the decrement, so a close at depth 0 ends it; delimiters
            // longer than one character do not nest.
            if (open.size() == 1 && ch == open[0]) ++depth;
            else if (close.size() == 1 && ch == close[0]) --depth;
            ++i;
        }
        // An open delimiter with no close stops the scan; everything from pos on stays literal.
        if (end < 0) break;
        lit += text.mid(pos, start - pos);
        const QString inner = text.mid(start + open.size(), end - start - open.size());
        // Blank brackets such as "[ ]" are kept as literal text, delimiters included.
        if (inner.trimmed().isEmpty()) {
            lit += text.mid(start, end + close.size() - start);
        } else {
            // Literal text gathered so far, blank brackets included, goes out as one segment
            // before the expression.
            if (!lit.isEmpty()) c->Segments.append({false, lit, nullptr, false, {}});
            lit.clear();
            TfrxCompiledText::TSegment seg;
            seg.IsExpr = true;
            seg.Text = inner;
            QString exprText = inner;
            const int tag = FormatTagPos(inner);
            if (tag >= 0) {
                // E.g. inner "Sum #n%2.2f": the tag is at 4, the expression is "Sum ", the kind
                // numeric and FormatStr "%2.2f".
                exprText = inner.left(tag);
                seg.HasFormat = true;
                const QChar kind = inner[tag + 1].toLower();
                seg.Format.Kind = kind == QLatin1Char('n') ? TfrxDisplayFormat::fkNumeric
                                  : kind == QLatin1Char('d') ? TfrxDisplayFormat::fkDateTime
                                                             : TfrxDisplayFormat::fkBoolean;
                seg.Format.FormatStr = inner.mid(tag + 2);
            }
            try {
                // Parsed for this text alone: an aggregate call belongs to the band of its memo,
                // whatever other memos read alike.
                seg.Expr = S.ParseExpression(exprText);
            } catch (const EfsScriptError& err) {
                throw EfsScriptError(QStringLiteral("%1: %2 in expression [%3]").arg(objName, err.Message(), inner));
            }
            c->Segments.append(seg);
        }
        // Scanning goes on past the close delimiter.
        pos = end + close.size();
    }
    lit += text.mid(pos);
    // The trailing literal; an empty text gives no segments at all.
    if (!lit.isEmpty()) c->Segments.append({false, lit, nullptr, false, {}});
    return c;
}

const TfrxCompiledText& TfrxEngine::CompiledOf(const TfrxMemoView& memo)
{
    const TfrxCompiledText* c = memo.Compiled.get();
    // The memo's own compiled form serves only while its source, Allow flag and delimiters still
    // match the memo.
    if (c && c->Source == memo.Text && c->Allow == memo.AllowExpressions && c->Delimiters == memo.ExpressionDelimiters) return *c;
    // A text a script set: compiled once per distinct text.
    const QString key = (memo.AllowExpressions ? memo.ExpressionDelimiters : QStringLiteral("-")) + QChar(0) + memo.Text;
    auto it = TextCache.constFind(key);
    if (it == TextCache.constEnd())
        it = TextCache.insert(key, Compile(memo.Text, memo.ExpressionDelimiters, memo.AllowExpressions, memo.Name));
    return **it;
}

QString TfrxEngine::FormatValue(const TfrxMemoView* memo, const Variant& v, const TfrxDisplayFormat* inlineFormat)
{
    // Null and empty values show as empty text before any format applies.
    if (v.IsNullOrEmpty()) return QString();
    if (memo && memo->HideZeros && v.IsNumeric() && v.ToExtended() == 0) return QString();
    // The inline format wins over the memo's; with neither, the value is shown as plain text.
    const TfrxDisplayFormat* f = inlineFormat ? inlineFormat : memo ? &memo->DisplayFormat : nullptr;
    // Without a format a time of day shows as a time, not as a date of 1899.
    if (!f || f->Kind == TfrxDisplayFormat::fkText || f->FormatStr.isEmpty()) return fsvar::ToText(v);
    TFormatSettings fs = FormatSettings();
    // Separators always come from the memo's own format, even when an inline format is used.
    if (memo && !memo->DisplayFormat.DecimalSeparator.isEmpty()) fs.DecimalSeparator = memo->DisplayFormat.DecimalSeparator[0];
    if (memo && !memo->DisplayFormat.ThousandSeparator.isEmpty()) fs.ThousandSeparator = memo->DisplayFormat.ThousandSeparator[0];
    const QString& fmt = f->FormatStr;
    try {
        switch (f->Kind) {
        case TfrxDisplayFormat::fkNumeric: {
            long double d;
            // A text value is read as a number in the current settings, then invariantly; if
            // neither works it is shown unformatted.
            if (v.IsString() && !TryStrToFloat(v.RawString(), d) && !TryStrToFloat(v.RawString(), d, TFormatSettings::Invariant()))
                return v.ToString();
            d = v.IsString() ? d : v.ToExtended();
            // A format with '%' goes through fsFormat under the memo's separators; any other is a
            // FormatFloat picture.
            if (fmt.contains(QLatin1Char('%'))) {
                TFormatSettingsScope scope(fs);
                // The value as it came (an exact decimal or currency stays exact for %m).
                return fsFormat(fmt, {v.IsString() ? Variant(d) : v});
            }
            return FormatFloat(fmt, d, fs);
        }
        case TfrxDisplayFormat::fkDateTime:
            // A text value under a date format is shown unchanged.
            if (v.IsString()) return v.ToString();
            return FormatDateTime(fmt, v.ToDateTime(), fs);
        case TfrxDisplayFormat::fkBoolean: {
            // "No,Yes": false shows the first part, true the second; a missing part shows as empty
            // text.
            const QStringList parts = fmt.split(QLatin1Char(','));
            return fsvar::ToBool(v) ? parts.value(1) : parts.value(0);
        }
        default: break;
        }
    } catch (const Exception&) {
        return fsvar::ToText(v);
    }
    return fsvar::ToText(v);
}

QString TfrxEngine::Expand(const TfrxCompiledText& text, const TfrxMemoView* memo, const QString& objName)
{
    if (text.Segments.isEmpty()) return QString();
    // A single literal is returned as it is, with no evaluation.
    if (text.Segments.size() == 1 && !text.Segments[0].IsExpr) return text.Segments[0].Text;
    QString out;
    for (const auto& s : text.Segments) {
        if (!s.IsExpr) {
            out += s.Text;
            continue;
        }
        try {
            const Variant value = S.Evaluate(s.Expr);
            // MemoValue keeps the last expression's value, so a highlight's Value reads the last
            // expression of a text.
            MemoValue = value;
            out += FormatValue(memo, value, s.HasFormat ? &s.Format : nullptr);
        } catch (const EfsCancelled&) {
            throw;
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2 in expression [%3]").arg(objName, e.Message(), s.Text));
        }
    }
    return out;
}

QString TfrxEngine::MemoText(const TfrxMemoView& memo)
{
    QString text;
    if (memo.IsDataBound()) {
        try {
            // A data-bound memo shows its field through the memo's format; its text is not
            // expanded.
            MemoValue = GetField(memo.DataSetRef(), memo.DataField);
            text = FormatValue(&memo, MemoValue, nullptr);
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2").arg(memo.Name, e.Message()));
        }
    } else {
        text = Expand(CompiledOf(memo), &memo, memo.Name);
    }
    // Also blanks an expanded text that reads "0", e.g. " 0 " from an expression whose value is
    // the text "0".
    if (memo.HideZeros && text.trimmed() == QLatin1String("0")) text.clear();
    // A memo without expressions: its text is its value.
    if (MemoValue.IsEmpty() && !memo.IsDataBound()) MemoValue = Variant(text);
    return text;
}

QString TfrxEngine::BarcodeData(const TfrxBarCodeView& b)
{
    try {
        // An expression comes first, then a data field, then the text with expressions in square
        // brackets.
        if (!b.Expression.trimmed().isEmpty()) return S.Evaluate(Expr(b.Expression)).ToString();
        if (b.IsDataBound()) return GetField(b.DataSetRef(), b.DataField).ToString();
        // Same key scheme as CompiledOf, so a memo using "[,]" with the same text shares the cache
        // entry.
        const QString key = QStringLiteral("[,]") + QChar(0) + b.Text;
        auto it = TextCache.constFind(key);
        if (it == TextCache.constEnd()) it = TextCache.insert(key, Compile(b.Text, QStringLiteral("[,]"), true, b.Name));
        return Expand(**it, nullptr, b.Name);
    } catch (const EfsScriptError&) {
        throw;
    } catch (const Exception& e) {
        throw EfsScriptError(QStringLiteral("%1: %2").arg(b.Name, e.Message()));
    }
}

QImage TfrxEngine::Picture(const TfrxPictureView& p)
{
    // A picture that does not print is told once per object, with the reason.
    const auto notPrinted = [&](const QString& why) {
        // Logged once under a key made of the object's name alone.
        R.LogOnce(QStringLiteral("picture:") + p.Name, QStringLiteral("%1: %2; it is not printed").arg(p.Name, why));
    };
    if (p.IsDataBound()) {
        const Variant v = GetField(p.DataSetRef(), p.DataField);
        // A null field gives empty bytes, which print nothing and log nothing.
        const QByteArray bytes = v.IsNullOrEmpty() ? QByteArray() : v.ToBytes();
        const QImage img = frxPictureFromBytes(bytes);
        if (img.isNull() && !bytes.isEmpty())
            notPrinted(QStringLiteral("the picture in field \"%1\" of data set \"%2\" cannot be decoded").arg(p.DataField, p.DataSetRef()));
        return img;
    }
    if (!p.FileLink.isEmpty()) {
        const QString key = QStringLiteral("[,]") + QChar(0) + p.FileLink;
        auto it = TextCache.constFind(key);
        if (it == TextCache.constEnd()) it = TextCache.insert(key, Compile(p.FileLink, QStringLiteral("[,]"), true, p.Name));
        const QString fileName = Expand(**it, nullptr, p.Name);
        // A path that expands to blank text gives no picture and no message.
        if (fileName.trimmed().isEmpty()) return QImage();
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly)) {
            notPrinted(QStringLiteral("the picture file \"%1\" cannot be read").arg(fileName));
            return QImage();
        }
        const QImage img = frxPictureFromBytes(f.readAll());
        if (img.isNull()) notPrinted(QStringLiteral("the picture file \"%1\" cannot be decoded").arg(fileName));
        return img;
    }
    // A stored picture that failed to load reports the error kept with it.
    if (p.StoredPicture.isNull() && !p.StoredPictureError.isEmpty()) notPrinted(p.StoredPictureError);
    return p.StoredPicture;
}

void TfrxEngine::RunEvent(TfrxComponent* item, const QString& proc, const char* event)
{
    if (proc.isEmpty()) return;
    // The report itself has no name in most templates.
    const QString object = item->Name.isEmpty() ? QStringLiteral("Report") : item->Name;
    // A procedure missing from the script is an error before anything runs.
    if (!S.HasProcedure(proc))
        throw EfsScriptError(QStringLiteral("%1: the event procedure \"%2\" is not in the script").arg(object, proc));
    try {
        // The item goes to the procedure as its cached proxy, the same object scripts get by name.
        S.Call(proc, {ObjectOf(item)});
    } catch (const EfsScriptError& e) {
        // Script errors are prefixed with object, event and procedure, so a message tells where it
        // came from.
        throw EfsScriptError(QStringLiteral("%1.%2 (%3): %4").arg(object, QString::fromLatin1(event), proc, e.Message()));
    }
}
