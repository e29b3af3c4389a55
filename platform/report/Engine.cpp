// Lays a template's bands out over the bound data sets into prepared pages.
#include "platform/report/Report.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"

#include <QFile>
#include <cmath>
#include <map>

namespace {

QString VariantToProp(const TfsValue& v, const QString& key)
{
    if (v.IsSet) {
        // Font.Style and Frame.Typ are stored as bit sets.
        static const QHash<QString, int> bits = {{"fsbold", 1}, {"fsitalic", 2}, {"fsunderline", 4}, {"fsstrikeout", 8},
                                                 {"ftleft", 1}, {"ftright", 2}, {"fttop", 4}, {"ftbottom", 8}};
        int mask = 0;
        for (const Variant& i : v.Items) mask |= i.IsString() ? bits.value(i.RawString().toLower()) : static_cast<int>(i.ToInt64());
        return QString::number(mask);
    }
    Q_UNUSED(key);
    switch (v.V.Type()) {
    case TVarType::Boolean: return v.V.RawInt() ? QStringLiteral("True") : QStringLiteral("False");
    case TVarType::Integer: return QString::number(v.V.RawInt());
    case TVarType::Double:
    case TVarType::Extended:
    case TVarType::FMTBcd:
    case TVarType::Currency: return frxFloatText(static_cast<double>(v.V.ToExtended()));
    default: return v.V.ToString();
    }
}

Variant PropToVariant(const QString& s)
{
    if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return Variant(true);
    if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return Variant(false);
    bool ok = false;
    const qint64 i = s.toLongLong(&ok);
    if (ok) return Variant(i);
    const double d = s.toDouble(&ok);
    if (ok && !s.trimmed().isEmpty()) return Variant(d);
    return Variant(s);
}

// Lines of a memo as scripts see them (Memo1.Memo / Memo1.Lines).
class TfrxLinesObject : public TfsObject {
public:
    explicit TfrxLinesObject(TfrxNode* node) : FNode(node) {}
    QStringList Lines() const
    {
        QString t = FNode->Prop(QStringLiteral("Text"));
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
    }
    void SetLines(const QStringList& l) { FNode->SetProp(QStringLiteral("Text"), l.join(QLatin1String("\r\n"))); }
    bool GetProp(const QString& name, TfsValue& v) override
    {
        if (name.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0) { v = Variant(FNode->Prop(QStringLiteral("Text"))); return true; }
        if (name.compare(QLatin1String("Count"), Qt::CaseInsensitive) == 0) { v = Variant(static_cast<qint64>(Lines().size())); return true; }
        return false;
    }
    bool SetProp(const QString& name, const TfsValue& v) override
    {
        if (name.compare(QLatin1String("Text"), Qt::CaseInsensitive) != 0) return false;
        FNode->SetProp(QStringLiteral("Text"), v.V.ToString());
        return true;
    }
    bool CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r) override
    {
        QStringList l = Lines();
        if (name.compare(QLatin1String("Add"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
            l.append(args[0].V.ToString());
            SetLines(l);
            r = Variant(static_cast<qint64>(l.size() - 1));
            return true;
        }
        if (name.compare(QLatin1String("Clear"), Qt::CaseInsensitive) == 0) { SetLines({}); return true; }
        if (name.compare(QLatin1String("Items"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
            const qint64 i = args[0].V.ToInt64();
            if (i < 0 || i >= l.size()) throw EfsScriptError(QStringLiteral("List index out of bounds (%1)").arg(i));
            r = Variant(l[i]);
            return true;
        }
        if (name.compare(QLatin1String("SetItems"), Qt::CaseInsensitive) == 0 && args.size() == 2) {
            const qint64 i = args[0].V.ToInt64();
            if (i < 0 || i >= l.size()) throw EfsScriptError(QStringLiteral("List index out of bounds (%1)").arg(i));
            l[i] = args[1].V.ToString();
            SetLines(l);
            return true;
        }
        return false;
    }

private:
    TfrxNode* FNode;
};

// A report component (or one of its sub-objects such as Font) as scripts see it: its
// properties are the element's attributes.
class TfrxComponentObject : public TfsObject {
public:
    TfrxComponentObject(TfrxNode* node, const QString& prefix = QString()) : FNode(node), FPrefix(prefix) {}
    TfrxNode* Node() const { return FNode; }

    bool GetProp(const QString& name, TfsValue& v) override
    {
        const QString key = FPrefix + name;
        const QString lower = key.toLower();
        if (FPrefix.isEmpty() && (lower == QLatin1String("memo") || lower == QLatin1String("lines"))) {
            v = TfsValue::Object(std::make_shared<TfrxLinesObject>(FNode));
            return true;
        }
        if (FPrefix.isEmpty() && lower == QLatin1String("name")) { v = Variant(FNode->ObjName()); return true; }
        if (FPrefix.isEmpty() && lower == QLatin1String("classname")) { v = Variant(FNode->ClassName()); return true; }
        if (SubObjects().contains(lower)) {
            v = TfsValue::Object(std::make_shared<TfrxComponentObject>(FNode, key + QLatin1Char('.')));
            return true;
        }
        if (lower == QLatin1String("font.style") || lower == QLatin1String("frame.typ")) {
            const bool font = lower == QLatin1String("font.style");
            const int bits = font ? TfrxFontView::Of(FNode).Style : FNode->PropInt(key);
            static const char* const fontNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
            static const char* const frameNames[] = {"ftLeft", "ftRight", "ftTop", "ftBottom"};
            v = TfsValue();
            v.IsSet = true;
            for (int b = 0; b < 4; ++b)
                if (bits & (1 << b)) v.Items.append(Variant(QString::fromLatin1(font ? fontNames[b] : frameNames[b])));
            return true;
        }
        if (FNode->HasProp(key)) {
            const QString s = FNode->Prop(key);
            v = (lower == QLatin1String("text") || lower.endsWith(QLatin1String("name"))) ? Variant(s) : PropToVariant(s);
            if (lower.endsWith(QLatin1String("color"))) {
                bool ok = false;
                const qint64 c = s.toLongLong(&ok);
                if (!ok) {
                    QColor q;
                    v = frxTryParseColor(s, q) && q.isValid() ? Variant(static_cast<qint64>(q.red() | (q.green() << 8) | (q.blue() << 16))) : Variant(0x1FFFFFFF);
                } else {
                    v = Variant(c);
                }
            }
            return true;
        }
        // Properties left out of the file have their default values.
        static const QHash<QString, Variant> defaults = {
            {"visible", Variant(true)}, {"left", Variant(0)}, {"top", Variant(0)}, {"width", Variant(0)}, {"height", Variant(0)},
            {"text", Variant(QString())}, {"color", Variant(0x1FFFFFFF)}, {"font.color", Variant(0)},
            {"font.name", Variant(QStringLiteral("Arial"))}, {"font.size", Variant(10)}, {"halign", Variant(QStringLiteral("haLeft"))},
            {"valign", Variant(QStringLiteral("vaTop"))}, {"tag", Variant(0)}, {"hint", Variant(QString())},
            {"datafield", Variant(QString())}, {"datasetname", Variant(QString())}, {"stretchmode", Variant(QStringLiteral("smDontStretch"))},
            {"wordwrap", Variant(true)}, {"startnewpage", Variant(false)}, {"stretched", Variant(false)},
            {"frame.width", Variant(1)}, {"frame.color", Variant(0)}, {"condition", Variant(QString())},
            {"expression", Variant(QString())}, {"rowcount", Variant(0)}, {"displayformat.formatstr", Variant(QString())}};
        auto it = defaults.constFind(lower);
        if (it != defaults.constEnd()) {
            v = *it;
            if (lower == QLatin1String("font.size")) v = Variant(TfrxFontView::Of(FNode).Size);
            return true;
        }
        return false;
    }

    bool SetProp(const QString& name, const TfsValue& v) override
    {
        const QString key = FPrefix + name;
        const QString lower = key.toLower();
        if (FPrefix.isEmpty() && (lower == QLatin1String("memo") || lower == QLatin1String("lines"))) {
            FNode->SetProp(QStringLiteral("Text"), v.V.ToString());
            return true;
        }
        if (SubObjects().contains(lower)) return false;
        if (lower == QLatin1String("font.size")) FNode->RemoveProp(QStringLiteral("Font.Height"));
        if (lower == QLatin1String("font.height")) FNode->RemoveProp(QStringLiteral("Font.Size"));
        FNode->SetProp(key, VariantToProp(v, lower));
        return true;
    }

private:
    static const QSet<QString>& SubObjects()
    {
        static const QSet<QString> s = {"font", "frame", "displayformat", "fill", "highlight", "frame.leftline",
                                        "frame.rightline", "frame.topline", "frame.bottomline"};
        return s;
    }
    TfrxNode* FNode;
    QString FPrefix;
};

struct TSegment {
    bool IsExpr = false;
    QString Text;
    TfsExpr Expr;
};

struct TAggregate {
    QString Func;
    TfsExpr ValueExpr;
    TfrxNode* DataBand = nullptr;
    TfrxNode* OwnerBand = nullptr;
    int Flags = 0;
    long double Sum = 0;
    qint64 Count = 0;
    Variant MinV, MaxV;
    void Reset() { Sum = 0; Count = 0; MinV = Variant(); MaxV = Variant(); }
};

struct TDataBand {
    TfrxNode* Band = nullptr;
    TfrxBandKind Kind = TfrxBandKind::bkMasterData;
    TfrxDataSource* DataSet = nullptr;
    TfrxNode* Header = nullptr;
    TfrxNode* Footer = nullptr;
    QList<TfrxNode*> GroupHeaders;   // outermost first
    QList<TfrxNode*> GroupFooters;   // index-aligned with GroupHeaders (nullptr when missing)
    QList<TDataBand*> Details;
    int FootersSeen = 0;
};

}  // namespace

class TfrxEngine : public TfsHost {
public:
    TfrxEngine(TfrxReport& report) : R(report), S(*report.FScript) {}

    void Run();

    TfrxReport& R;
    TfsScript& S;
    std::unique_ptr<TfrxNode> Work;
    QHash<QString, TfrxNode*> Components;
    std::map<TfrxNode*, std::shared_ptr<TfrxComponentObject>> Proxies;
    QHash<QString, QList<TSegment>> SegmentCache;
    QHash<QString, TfsExpr> ExprCache;
    std::vector<std::unique_ptr<TAggregate>> Aggregates;
    QHash<const TfsNode*, TAggregate*> AggByCall;
    QMultiHash<TfrxNode*, TAggregate*> AggByDataBand;
    QMultiHash<TfrxNode*, TAggregate*> AggByOwner;
    std::vector<std::unique_ptr<TDataBand>> DataBands;
    QHash<TfrxNode*, TDataBand*> DataBandOf;
    QList<TfrxPreparedPage> Pages;
    TfrxPreparedPage* Page = nullptr;
    TfrxPageView PV;
    TfrxNode* PageNode = nullptr;
    TfrxNode* PageHeader = nullptr;
    TfrxNode* PageFooter = nullptr;
    QList<TfrxNode*> ReprintHeaders;
    double CurY = 0, PageBottom = 0, ContentTop = 0;
    int PageNo = 0, TotalPages = 0, LineNo = 0;
    bool FinalPass = true;
    bool InPageFooter = false;
    TfrxNode* CurrentObject = nullptr;
    std::shared_ptr<TfsObject> EngineObj, ReportObj, VariablesObj;

    friend class TfrxEngineObject;

    // --- host ---
    bool FindIdent(const QString& name, TfsValue& value) override;
    bool SetIdent(const QString& name, const TfsValue& value) override;
    Variant GetField(const QString& dataSet, const QString& field) override;
    bool GetAggregate(const TfsNode* call, Variant& result) override;

    bool FindVariable(const QString& name, Variant& value);
    TfsExpr Expr(const QString& text);
    const QList<TSegment>& Segments(const TfrxNode* obj, const QString& text);
    QString ExpandText(const TfrxNode* obj, const QString& text);
    QString FormatValue(const TfrxNode* obj, const Variant& v);
    TfsValue ObjectOf(TfrxNode* node);
    void RunEvent(TfrxNode* node, const char* event);

    void Pass();
    void Collect(TfrxNode* page);
    void RegisterAggregates(TfrxNode* page, TfrxNode* firstMaster);
    void NewPage(bool first);
    void EndPage();
    void ShowBand(TfrxNode* band);
    void RunDataBand(TDataBand* d);
    double RenderBand(TfrxNode* band, QList<TfrxPreparedObject>& out);
    void RenderObject(TfrxNode* obj, QList<TfrxPreparedObject>& out, QList<std::pair<TfrxPreparedObject*, double>>& stretch);
    QImage LoadPicture(TfrxNode* obj);
};

// Engine and Report objects for scripts.
class TfrxEngineObject : public TfsObject {
public:
    explicit TfrxEngineObject(TfrxEngine* e) : E(e) {}
    bool GetProp(const QString& name, TfsValue& v) override
    {
        const QString n = name.toLower();
        if (n == QLatin1String("pageno")) v = Variant(E->PageNo);
        else if (n == QLatin1String("totalpages")) v = Variant(E->TotalPages);
        else if (n == QLatin1String("cury")) v = Variant(E->CurY - E->ContentTop);
        else if (n == QLatin1String("finalpass")) v = Variant(E->FinalPass);
        else if (n == QLatin1String("pageheight")) v = Variant(E->PageBottom - E->ContentTop);
        else if (n == QLatin1String("pagewidth")) v = Variant(E->PV.WidthUnits() - (E->PV.LeftMargin + E->PV.RightMargin) * fr_mm);
        else return false;
        return true;
    }
    bool SetProp(const QString& name, const TfsValue& v) override
    {
        if (name.compare(QLatin1String("CurY"), Qt::CaseInsensitive) != 0) return false;
        E->CurY = E->ContentTop + static_cast<double>(v.V.ToExtended());
        return true;
    }
    bool CallMethod(const QString& name, const QList<TfsValue>&, TfsValue&) override
    {
        if (name.compare(QLatin1String("NewPage"), Qt::CaseInsensitive) != 0) return false;
        E->EndPage();
        E->NewPage(false);
        return true;
    }

private:
    TfrxEngine* E;
};

class TfrxVariablesObject : public TfsObject {
public:
    TfrxVariablesObject(TfrxEngine* e, TfrxReport* r) : E(e), R(r) {}
    bool GetProp(const QString&, TfsValue&) override { return false; }
    bool SetProp(const QString&, const TfsValue&) override { return false; }
    bool CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r) override;

private:
    TfrxEngine* E;
    TfrxReport* R;
};

class TfrxReportObject : public TfsObject {
public:
    explicit TfrxReportObject(std::shared_ptr<TfsObject> vars) : V(std::move(vars)) {}
    bool GetProp(const QString& name, TfsValue& v) override
    {
        if (name.compare(QLatin1String("Variables"), Qt::CaseInsensitive) != 0) return false;
        v = TfsValue::Object(V.get());
        return true;
    }
    bool SetProp(const QString&, const TfsValue&) override { return false; }

private:
    std::shared_ptr<TfsObject> V;
};

bool TfrxVariablesObject::CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r)
{
    if (name.compare(QLatin1String("Items"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
        Variant v;
        if (!E->FindVariable(args[0].V.ToString(), v)) throw EfsScriptError(QStringLiteral("Unknown variable \"%1\"").arg(args[0].V.ToString()));
        r = v;
        return true;
    }
    if (name.compare(QLatin1String("SetItems"), Qt::CaseInsensitive) == 0 && args.size() == 2) {
        R->SetVariable(args[0].V.ToString(), args[1].V);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

TfsValue TfrxEngine::ObjectOf(TfrxNode* node)
{
    auto& p = Proxies[node];
    if (!p) p = std::make_shared<TfrxComponentObject>(node);
    return TfsValue::Object(p.get());
}

bool TfrxEngine::FindVariable(const QString& name, Variant& value)
{
    for (auto it = R.FVariableValues.constBegin(); it != R.FVariableValues.constEnd(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            const Variant& v = *it;
            // Texts are expressions, as in the template; a text that is not one stands as it is.
            if (v.IsString()) {
                try {
                    value = S.Evaluate(Expr(v.RawString()));
                } catch (const EfsScriptError&) {
                    value = v;
                }
            } else {
                value = v;
            }
            return true;
        }
    for (const auto& var : R.Variables())
        if (var.first.compare(name, Qt::CaseInsensitive) == 0) {
            value = var.second.trimmed().isEmpty() ? Variant() : S.Evaluate(Expr(var.second));
            return true;
        }
    return false;
}

bool TfrxEngine::FindIdent(const QString& name, TfsValue& value)
{
    const QString n = name.toLower();
    if (n == QLatin1String("page") || n == QLatin1String("page#")) { value = Variant(PageNo); return true; }
    if (n == QLatin1String("totalpages") || n == QLatin1String("totalpages#")) { value = Variant(TotalPages); return true; }
    if (n == QLatin1String("line") || n == QLatin1String("line#")) { value = Variant(LineNo); return true; }
    if (n == QLatin1String("date")) { value = Variant(Date()); return true; }
    if (n == QLatin1String("time")) { value = Variant(Time()); return true; }
    if (n == QLatin1String("engine")) { value = TfsValue::Object(EngineObj.get()); return true; }
    if (n == QLatin1String("report")) { value = TfsValue::Object(ReportObj.get()); return true; }
    Variant v;
    if (FindVariable(name, v)) { value = v; return true; }
    auto c = Components.constFind(n);
    if (c != Components.constEnd()) { value = ObjectOf(*c); return true; }
    // A data set passed to a function (XmlFillDataSet) travels as its user name.
    for (TfrxDataSource* ds : R.FDataSets)
        if (ds->UserName().compare(name, Qt::CaseInsensitive) == 0 || (!ds->ComponentName().isEmpty() && ds->ComponentName().compare(name, Qt::CaseInsensitive) == 0)) {
            value = Variant(ds->UserName());
            return true;
        }
    return false;
}

bool TfrxEngine::SetIdent(const QString& name, const TfsValue& value)
{
    for (const auto& var : R.Variables())
        if (var.first.compare(name, Qt::CaseInsensitive) == 0) {
            R.SetVariable(var.first, value.V);
            return true;
        }
    return false;
}

Variant TfrxEngine::GetField(const QString& dataSet, const QString& field)
{
    TfrxDataSource* ds = R.FindDataSet(dataSet);
    if (!ds) throw EfsScriptError(QStringLiteral("Unknown data set \"%1\"").arg(dataSet));
    if (!ds->HasField(field)) throw EfsScriptError(QStringLiteral("Unknown field \"%1\" in data set \"%2\"").arg(field, dataSet));
    if (ds->RecordCount() == 0) return Variant::Null();
    return ds->Value(field);
}

bool TfrxEngine::GetAggregate(const TfsNode* call, Variant& result)
{
    TAggregate* a = AggByCall.value(call);
    if (!a) {
        result = Variant(0);
        return true;
    }
    if (a->Func == QLatin1String("count")) result = Variant(a->Count);
    else if (a->Func == QLatin1String("sum")) result = Variant(static_cast<double>(a->Sum));
    else if (a->Func == QLatin1String("avg")) result = Variant(a->Count ? static_cast<double>(a->Sum / a->Count) : 0.0);
    else if (a->Func == QLatin1String("min")) result = a->Count ? a->MinV : Variant::Null();
    else result = a->Count ? a->MaxV : Variant::Null();
    return true;
}

TfsExpr TfrxEngine::Expr(const QString& text)
{
    auto it = ExprCache.constFind(text);
    if (it != ExprCache.constEnd()) return *it;
    TfsExpr e = S.ParseExpression(text);
    ExprCache.insert(text, e);
    return e;
}

const QList<TSegment>& TfrxEngine::Segments(const TfrxNode* obj, const QString& text)
{
    QString delims = obj->Prop(QStringLiteral("ExpressionDelimiters"), QStringLiteral("[,]"));
    const bool allow = obj->PropBool(QStringLiteral("AllowExpressions"), true);
    const QString key = (allow ? delims : QStringLiteral("-")) + QChar(0) + text;
    auto it = SegmentCache.constFind(key);
    if (it != SegmentCache.constEnd()) return *it;
    QList<TSegment> segs;
    const int comma = delims.indexOf(QLatin1Char(','));
    const QString open = comma > 0 ? delims.left(comma) : QStringLiteral("[");
    const QString close = comma > 0 ? delims.mid(comma + 1) : QStringLiteral("]");
    int pos = 0;
    QString lit;
    while (allow && pos < text.size()) {
        const int start = text.indexOf(open, pos);
        if (start < 0) break;
        // Find the matching close delimiter, skipping nested brackets and quoted texts.
        int depth = 0, i = start + open.size();
        int end = -1;
        QChar quote;
        while (i < text.size()) {
            const QChar c = text[i];
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
                ++i;
                continue;
            }
            if (c == QLatin1Char('\'') || c == QLatin1Char('"')) { quote = c; ++i; continue; }
            if (text.mid(i, close.size()) == close && depth == 0) { end = i; break; }
            if (open.size() == 1 && c == open[0]) ++depth;
            else if (close.size() == 1 && c == close[0]) --depth;
            ++i;
        }
        if (end < 0) break;
        lit += text.mid(pos, start - pos);
        const QString exprText = text.mid(start + open.size(), end - start - open.size());
        if (exprText.trimmed().isEmpty()) {
            lit += text.mid(start, end + close.size() - start);
        } else {
            if (!lit.isEmpty()) segs.append({false, lit, nullptr});
            lit.clear();
            TfsExpr e;
            try {
                e = Expr(exprText);
            } catch (const EfsScriptError& err) {
                throw EfsScriptError(QStringLiteral("%1: %2 in expression [%3]").arg(obj->ObjName(), err.Message(), exprText));
            }
            segs.append({true, exprText, e});
        }
        pos = end + close.size();
    }
    lit += text.mid(pos);
    if (!lit.isEmpty()) segs.append({false, lit, nullptr});
    return *SegmentCache.insert(key, segs);
}

QString TfrxEngine::FormatValue(const TfrxNode* obj, const Variant& v)
{
    if (v.IsNullOrEmpty()) return QString();
    if (obj->PropBool(QStringLiteral("HideZeros"), false) && v.IsNumeric() && v.ToExtended() == 0) return QString();
    const QString kind = obj->Prop(QStringLiteral("DisplayFormat.Kind"));
    const QString fmt = obj->Prop(QStringLiteral("DisplayFormat.FormatStr"));
    if (!kind.isEmpty() && kind.compare(QLatin1String("fkText"), Qt::CaseInsensitive) != 0 && !fmt.isEmpty()) {
        TFormatSettings fs = FormatSettings();
        const QString dec = obj->Prop(QStringLiteral("DisplayFormat.DecimalSeparator"));
        if (!dec.isEmpty()) fs.DecimalSeparator = dec[0];
        const QString th = obj->Prop(QStringLiteral("DisplayFormat.ThousandSeparator"));
        if (!th.isEmpty()) fs.ThousandSeparator = th[0];
        try {
            if (kind.compare(QLatin1String("fkNumeric"), Qt::CaseInsensitive) == 0) {
                long double d;
                if (v.IsString() && !TryStrToFloat(v.RawString(), d) && !TryStrToFloat(v.RawString(), d, TFormatSettings::Invariant()))
                    return v.ToString();
                d = v.IsString() ? d : v.ToExtended();
                if (fmt.contains(QLatin1Char('%'))) {
                    TFormatSettingsScope scope(fs);
                    return fsFormat(fmt, {Variant(d)});
                }
                return FormatFloat(fmt, d, fs);
            }
            if (kind.compare(QLatin1String("fkDateTime"), Qt::CaseInsensitive) == 0) {
                if (v.IsString()) return v.ToString();
                return FormatDateTime(fmt, v.ToDateTime(), fs);
            }
            if (kind.compare(QLatin1String("fkBoolean"), Qt::CaseInsensitive) == 0) {
                const QStringList parts = fmt.split(QLatin1Char(','));
                return fsvar::ToBool(v) ? parts.value(1) : parts.value(0);
            }
        } catch (const Exception&) {
            return v.ToString();
        }
    }
    return v.ToString();
}

QString TfrxEngine::ExpandText(const TfrxNode* obj, const QString& text)
{
    const QList<TSegment>& segs = Segments(obj, text);
    if (segs.size() == 1 && !segs[0].IsExpr) return segs[0].Text;
    QString out;
    for (const TSegment& s : segs) {
        if (!s.IsExpr) {
            out += s.Text;
            continue;
        }
        try {
            out += FormatValue(obj, S.Evaluate(s.Expr));
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2").arg(obj->ObjName(), e.Message()));
        }
    }
    return out;
}

void TfrxEngine::RunEvent(TfrxNode* node, const char* event)
{
    const QString proc = node->Prop(QString::fromLatin1(event));
    if (proc.isEmpty()) return;
    if (!S.HasProcedure(proc))
        throw EfsScriptError(QStringLiteral("%1: the event procedure \"%2\" is not in the script").arg(node->ObjName(), proc));
    try {
        S.Call(proc, {ObjectOf(node)});
    } catch (const EfsScriptError& e) {
        throw EfsScriptError(QStringLiteral("%1.%2: %3").arg(node->ObjName(), QString::fromLatin1(event), e.Message()));
    }
}

// --- structure --------------------------------------------------------------------------------

void TfrxEngine::Collect(TfrxNode* page)
{
    QList<TfrxNode*> bands;
    for (TfrxNode* c : page->Elements()) {
        const TfrxBandKind k = BandKindOf(c->ClassName());
        if (k == TfrxBandKind::bkNone) {
            if (ObjectKindOf(c->ClassName()) != TfrxObjectKind::okNone)
                R.LogOnce(c->ClassName() + QStringLiteral("@page"), QStringLiteral("Objects outside bands are not printed: %1").arg(c->ClassName()));
            continue;
        }
        if (k == TfrxBandKind::bkOtherBand) {
            R.LogOnce(c->ClassName(), QStringLiteral("Band class not printed by this engine: %1").arg(c->ClassName()));
            continue;
        }
        bands.append(c);
    }
    std::stable_sort(bands.begin(), bands.end(), [](TfrxNode* a, TfrxNode* b) {
        return a->PropFloat(QStringLiteral("Top")) < b->PropFloat(QStringLiteral("Top"));
    });
    QList<TfrxNode*> pendingGroups;
    TfrxNode* pendingHeader = nullptr;
    QList<TDataBand*> open;  // data bands whose footers may still follow, outermost first
    TDataBand* lastByLevel[3] = {nullptr, nullptr, nullptr};
    for (TfrxNode* b : bands) {
        const TfrxBandKind k = BandKindOf(b->ClassName());
        switch (k) {
        case TfrxBandKind::bkHeader: pendingHeader = b; break;
        case TfrxBandKind::bkGroupHeader: pendingGroups.append(b); break;
        case TfrxBandKind::bkMasterData:
        case TfrxBandKind::bkDetailData:
        case TfrxBandKind::bkSubdetailData: {
            auto d = std::make_unique<TDataBand>();
            d->Band = b;
            d->Kind = k;
            const QString dsName = b->Prop(QStringLiteral("DataSetName"));
            const QString dsComp = b->Prop(QStringLiteral("DataSet"));
            if (!dsName.isEmpty() || !dsComp.isEmpty()) {
                d->DataSet = R.FindDataSet(dsName.isEmpty() ? dsComp : dsName);
                if (!d->DataSet && !dsComp.isEmpty()) d->DataSet = R.FindDataSet(dsComp);
                if (!d->DataSet)
                    throw EfrxError(QStringLiteral("%1: data set \"%2\" is not bound to the report").arg(b->ObjName(), dsName.isEmpty() ? dsComp : dsName));
            }
            d->Header = pendingHeader;
            d->GroupHeaders = pendingGroups;
            for (int i = 0; i < pendingGroups.size(); ++i) d->GroupFooters.append(nullptr);
            pendingHeader = nullptr;
            pendingGroups.clear();
            const int level = k == TfrxBandKind::bkMasterData ? 0 : k == TfrxBandKind::bkDetailData ? 1 : 2;
            // Bands of this level or deeper that are still open are finished now.
            while (!open.isEmpty()) {
                const TfrxBandKind ok = open.last()->Kind;
                const int ol = ok == TfrxBandKind::bkMasterData ? 0 : ok == TfrxBandKind::bkDetailData ? 1 : 2;
                if (ol < level) break;
                open.removeLast();
            }
            if (level > 0 && lastByLevel[level - 1]) lastByLevel[level - 1]->Details.append(d.get());
            else if (level > 0)
                throw EfrxError(QStringLiteral("%1: a detail band needs a master band above it").arg(b->ObjName()));
            lastByLevel[level] = d.get();
            open.append(d.get());
            DataBandOf.insert(b, d.get());
            DataBands.push_back(std::move(d));
            break;
        }
        case TfrxBandKind::bkGroupFooter: {
            // Pairs with the innermost group header of the open bands that has none yet.
            bool placed = false;
            for (int i = open.size() - 1; i >= 0 && !placed; --i) {
                TDataBand* d = open[i];
                for (int g = d->GroupHeaders.size() - 1; g >= 0; --g)
                    if (!d->GroupFooters[g]) {
                        d->GroupFooters[g] = b;
                        placed = true;
                        break;
                    }
            }
            if (!placed) R.LogOnce(b->ObjName() + QStringLiteral("@gf"), QStringLiteral("%1: group footer without a group header").arg(b->ObjName()));
            break;
        }
        case TfrxBandKind::bkFooter:
            if (!open.isEmpty()) {
                open.last()->Footer = b;
                open.removeLast();
            }
            break;
        default: break;
        }
    }
}

void TfrxEngine::RegisterAggregates(TfrxNode* page, TfrxNode* firstMaster)
{
    static const QStringList names = {"sum", "count", "avg", "min", "max"};
    for (TfrxNode* band : page->Elements()) {
        const TfrxBandKind bk = BandKindOf(band->ClassName());
        if (bk == TfrxBandKind::bkNone) continue;
        // The data band an aggregate runs over when the call names none.
        TfrxNode* defaultData = nullptr;
        if (IsDataBand(bk)) defaultData = band;
        for (const auto& d : DataBands) {
            if (d->Footer == band || d->GroupFooters.contains(band) || d->GroupHeaders.contains(band) || d->Header == band) defaultData = d->Band;
        }
        if (!defaultData) defaultData = firstMaster;
        for (TfrxNode* obj : band->Elements()) {
            const TfrxObjectKind ok = ObjectKindOf(obj->ClassName());
            if (ok != TfrxObjectKind::okMemo && ok != TfrxObjectKind::okSysMemo) continue;
            for (const TSegment& seg : Segments(obj, obj->Prop(QStringLiteral("Text")))) {
                if (!seg.IsExpr) continue;
                TfsScript::ForEachCall(seg.Expr, names, [&](const TfsNode* call, const QString& name, const QList<TfsExpr>& args) {
                    auto a = std::make_unique<TAggregate>();
                    a->Func = name;
                    a->OwnerBand = band;
                    a->DataBand = defaultData;
                    int bandArg = 1;
                    if (name == QLatin1String("count")) bandArg = 0;
                    else a->ValueExpr = args.value(0);
                    if (args.size() > bandArg) {
                        // The band argument names the data band the aggregate runs over.
                        TfsValue v;
                        try {
                            v = S.EvaluateValue(args[bandArg]);
                        } catch (const Exception&) {
                        }
                        if (auto* obj = dynamic_cast<TfrxComponentObject*>(v.Obj)) a->DataBand = obj->Node();
                    }
                    if (args.size() > bandArg + 1) {
                        try {
                            a->Flags = static_cast<int>(S.Evaluate(args[bandArg + 1]).ToInt64());
                        } catch (const Exception&) {
                        }
                    }
                    AggByCall.insert(call, a.get());
                    if (a->DataBand) AggByDataBand.insert(a->DataBand, a.get());
                    AggByOwner.insert(band, a.get());
                    Aggregates.push_back(std::move(a));
                });
            }
        }
    }
}

// --- pages and bands ----------------------------------------------------------------------------

void TfrxEngine::NewPage(bool first)
{
    Pages.append(TfrxPreparedPage());
    Page = &Pages.last();
    Page->Width = PV.WidthUnits();
    Page->Height = PV.HeightUnits();
    Page->WidthMm = PV.PaperWidth;
    Page->HeightMm = PV.PaperHeight;
    Page->Landscape = PV.Landscape;
    ++PageNo;
    CurY = ContentTop = PV.TopMargin * fr_mm;
    PageBottom = PV.HeightUnits() - PV.BottomMargin * fr_mm;
    if (PageFooter && PageFooter->PropBool(QStringLiteral("Visible"), true))
        PageBottom -= PageFooter->PropFloat(QStringLiteral("Height"));
    RunEvent(PageNode, "OnBeforePrint");
    TfrxNode* title = nullptr;
    if (first)
        for (TfrxNode* b : PageNode->Elements())
            if (BandKindOf(b->ClassName()) == TfrxBandKind::bkReportTitle) title = b;
    const bool titleFirst = PageNode->PropBool(QStringLiteral("TitleBeforeHeader"), true);
    if (title && titleFirst) ShowBand(title);
    if (PageHeader && (!first || PageHeader->PropBool(QStringLiteral("PrintOnFirstPage"), true))) ShowBand(PageHeader);
    if (title && !titleFirst) ShowBand(title);
    if (!first)
        for (TfrxNode* h : QList<TfrxNode*>(ReprintHeaders)) ShowBand(h);
}

void TfrxEngine::EndPage()
{
    if (PageFooter) {
        InPageFooter = true;
        CurY = PV.HeightUnits() - PV.BottomMargin * fr_mm - PageFooter->PropFloat(QStringLiteral("Height"));
        ShowBand(PageFooter);
        InPageFooter = false;
    }
    RunEvent(PageNode, "OnAfterPrint");
    if (R.OnProgress) R.OnProgress(PageNo);
}

void TfrxEngine::ShowBand(TfrxNode* band)
{
    RunEvent(band, "OnBeforePrint");
    const bool visible = band->PropBool(QStringLiteral("Visible"), true);
    // Aggregates count the data rows as they are shown (invisible ones only when asked to).
    for (auto it = AggByDataBand.constFind(band); it != AggByDataBand.constEnd() && it.key() == band; ++it) {
        TAggregate* a = *it;
        if (!visible && !(a->Flags & 1)) continue;
        if (!a->ValueExpr) {
            ++a->Count;
            continue;
        }
        Variant v;
        try {
            v = S.Evaluate(a->ValueExpr);
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2").arg(band->ObjName(), e.Message()));
        }
        if (v.IsNullOrEmpty()) continue;
        if (a->Func != QLatin1String("min") && a->Func != QLatin1String("max")) {
            long double d;
            if (v.IsString()) {
                if (!TryStrToFloat(v.RawString(), d) && !TryStrToFloat(v.RawString(), d, TFormatSettings::Invariant()))
                    throw EfsScriptError(QStringLiteral("%1: '%2' is not a number in %3").arg(band->ObjName(), v.RawString(), a->Func.toUpper()));
            } else {
                d = v.ToExtended();
            }
            a->Sum += d;
        } else {
            if (a->Count == 0 || fsvar::Compare(v, a->MinV) < 0) a->MinV = v;
            if (a->Count == 0 || fsvar::Compare(v, a->MaxV) > 0) a->MaxV = v;
        }
        ++a->Count;
    }
    if (!visible) return;
    if (BandKindOf(band->ClassName()) != TfrxBandKind::bkPageHeader && BandKindOf(band->ClassName()) != TfrxBandKind::bkPageFooter &&
        band->PropBool(QStringLiteral("StartNewPage"), false) && CurY > ContentTop + 0.01 && !InPageFooter) {
        EndPage();
        NewPage(false);
    }
    QList<TfrxPreparedObject> objs;
    double h = RenderBand(band, objs);
    const TfrxBandKind kind = BandKindOf(band->ClassName());
    if (!InPageFooter && kind != TfrxBandKind::bkPageHeader && CurY + h > PageBottom + 0.01 && CurY > ContentTop + 0.01) {
        EndPage();
        NewPage(false);
        // Page-dependent texts of this band are worked out again on the new page.
        objs.clear();
        h = RenderBand(band, objs);
    }
    const double x0 = PV.LeftMargin * fr_mm + band->PropFloat(QStringLiteral("Left"));
    for (TfrxPreparedObject& o : objs) {
        o.Rect.translate(x0, CurY);
        Page->Objects.append(std::move(o));
    }
    CurY += h;
    RunEvent(band, "OnAfterPrint");
    for (auto it = AggByOwner.constFind(band); it != AggByOwner.constEnd() && it.key() == band; ++it)
        if (!((*it)->Flags & 2) && !IsDataBand(kind) && kind != TfrxBandKind::bkReportSummary) (*it)->Reset();
    const QString child = band->Prop(QStringLiteral("Child"));
    if (!child.isEmpty()) {
        TfrxNode* c = Components.value(child.toLower());
        if (c && c != band) ShowBand(c);
    }
}

void TfrxEngine::RunDataBand(TDataBand* d)
{
    TfrxDataSource* ds = d->DataSet;
    const int n = ds ? ds->RecordCount() : std::max(0, d->Band->PropInt(QStringLiteral("RowCount")));
    if (n == 0) return;
    if (d->Header) {
        ShowBand(d->Header);
        if (d->Header->PropBool(QStringLiteral("ReprintOnNewPage"), false)) ReprintHeaders.append(d->Header);
    }
    QList<Variant> prev, cur;
    const int groups = d->GroupHeaders.size();
    auto groupValues = [&](QList<Variant>& out) {
        out.clear();
        for (TfrxNode* g : d->GroupHeaders) {
            const QString cond = g->Prop(QStringLiteral("Condition"));
            try {
                out.append(cond.trimmed().isEmpty() ? Variant() : S.Evaluate(Expr(cond)));
            } catch (const Exception& e) {
                throw EfsScriptError(QStringLiteral("%1: %2").arg(g->ObjName(), e.Message()));
            }
        }
    };
    for (int r = 0; r < n; ++r) {
        if (ds) ds->MoveTo(r);
        RunEvent(d->Band, "OnAfterData");
        groupValues(cur);
        int from = groups;
        for (int i = 0; i < groups; ++i)
            if (r == 0 || fsvar::Compare(cur[i], prev[i]) != 0 || cur[i].IsNull() != prev[i].IsNull()) {
                from = i;
                break;
            }
        for (int i = from; i < groups; ++i) {
            ShowBand(d->GroupHeaders[i]);
            if (d->GroupHeaders[i]->PropBool(QStringLiteral("ReprintOnNewPage"), false)) ReprintHeaders.append(d->GroupHeaders[i]);
        }
        LineNo = r + 1;
        ShowBand(d->Band);
        for (TDataBand* det : d->Details) {
            RunDataBand(det);
            LineNo = r + 1;
        }
        if (ds) ds->MoveTo(r);
        if (groups > 0) {
            // Which groups end here: look at the next row's values.
            int close = groups;
            if (r == n - 1) {
                close = 0;
            } else {
                QList<Variant> next;
                if (ds) ds->MoveTo(r + 1);
                groupValues(next);
                if (ds) ds->MoveTo(r);
                for (int i = 0; i < groups; ++i)
                    if (fsvar::Compare(next[i], cur[i]) != 0 || next[i].IsNull() != cur[i].IsNull()) {
                        close = i;
                        break;
                    }
            }
            for (int i = groups - 1; i >= close; --i) {
                ReprintHeaders.removeAll(d->GroupHeaders[i]);
                if (d->GroupFooters[i]) ShowBand(d->GroupFooters[i]);
            }
        }
        prev = cur;
    }
    ReprintHeaders.removeAll(d->Header);
    if (d->Footer) ShowBand(d->Footer);
}

// --- objects ----------------------------------------------------------------------------------

QImage TfrxEngine::LoadPicture(TfrxNode* obj)
{
    QByteArray bytes;
    const QString field = obj->Prop(QStringLiteral("DataField"));
    const QString dsName = obj->Prop(QStringLiteral("DataSetName"), obj->Prop(QStringLiteral("DataSet")));
    if (!field.isEmpty() && !dsName.isEmpty()) {
        const Variant v = GetField(dsName, field);
        bytes = v.IsNullOrEmpty() ? QByteArray() : v.ToBytes();
    } else if (obj->HasProp(QStringLiteral("FileLink")) && !obj->Prop(QStringLiteral("FileLink")).isEmpty()) {
        const QString path = ExpandText(obj, obj->Prop(QStringLiteral("FileLink")));
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    } else {
        bytes = frxStoredPictureBytes(obj);
    }
    return frxPictureFromBytes(bytes);
}

QByteArray frxStoredPictureBytes(const TfrxNode* obj)
{
    QByteArray bytes = QByteArray::fromHex(obj->Prop(QStringLiteral("Picture.PropData")).toLatin1());
    if (bytes.isEmpty()) bytes = QByteArray::fromHex(obj->Prop(QStringLiteral("Picture.Data")).toLatin1());
    return bytes;
}

QImage frxPictureFromBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return QImage();
    QImage img = QImage::fromData(bytes);
    if (!img.isNull()) return img;
    const int n = static_cast<unsigned char>(bytes[0]);
    if (n > 0 && n < 64 && bytes.size() > n + 1 && bytes[1] == 'T') {
        const QByteArray rest = bytes.mid(n + 1);
        img = QImage::fromData(rest);
        if (img.isNull() && rest.size() > 4) img = QImage::fromData(rest.mid(4));
    }
    return img;
}

TfrxPreparedObject frxPrepareObject(const TfrxNode* obj, const QRectF& rect, const TfrxPrepareSources& sources)
{
    const TfrxObjectKind kind = ObjectKindOf(obj->ClassName());
    TfrxPreparedObject o;
    o.ClassName = obj->ClassName();
    o.Name = obj->ObjName();
    o.Rect = rect;
    // Frame and fill, shared by every view.
    const QString typ = obj->Prop(QStringLiteral("Frame.Typ")).trimmed();
    bool ok = false;
    o.FrameTyp = typ.toInt(&ok);
    if (!ok) {
        o.FrameTyp = 0;
        const QString t = typ.toLower();
        if (t.contains(QLatin1String("ftleft"))) o.FrameTyp |= 1;
        if (t.contains(QLatin1String("ftright"))) o.FrameTyp |= 2;
        if (t.contains(QLatin1String("fttop"))) o.FrameTyp |= 4;
        if (t.contains(QLatin1String("ftbottom"))) o.FrameTyp |= 8;
    }
    o.FrameWidth = obj->PropFloat(QStringLiteral("Frame.Width"), 1);
    o.FrameColor = obj->PropColor(QStringLiteral("Frame.Color"), Qt::black);
    if (!o.FrameColor.isValid()) o.FrameColor = Qt::black;
    o.Fill = obj->HasProp(QStringLiteral("Fill.BackColor")) ? obj->PropColor(QStringLiteral("Fill.BackColor")) : obj->PropColor(QStringLiteral("Color"));

    switch (kind) {
    case TfrxObjectKind::okMemo:
    case TfrxObjectKind::okSysMemo: {
        o.Kind = TfrxPreparedObject::pkText;
        const QString text = sources.MemoText();
        const TfrxFontView f = TfrxFontView::Of(obj);
        o.FontName = f.Name;
        o.FontSize = f.Size;
        o.FontStyle = f.Style;
        o.FontColor = f.Color;
        const QString ha = obj->Prop(QStringLiteral("HAlign")).toLower();
        o.HAlign = ha == QLatin1String("haright") ? 1 : ha == QLatin1String("hacenter") ? 2 : ha == QLatin1String("hablock") ? 3 : 0;
        const QString va = obj->Prop(QStringLiteral("VAlign")).toLower();
        o.VAlign = va == QLatin1String("vabottom") ? 1 : va == QLatin1String("vacenter") ? 2 : 0;
        o.GapX = obj->PropFloat(QStringLiteral("GapX"), 2);
        o.GapY = obj->PropFloat(QStringLiteral("GapY"), 1);
        o.Rotation = obj->PropInt(QStringLiteral("Rotation"), 0);
        o.Text = text;
        const QFont font = frxMakeFont(o.FontName, o.FontSize, o.FontStyle);
        o.LineHeight = frxLineHeight(font) + obj->PropFloat(QStringLiteral("LineSpacing"), 2);
        o.Lines = frxWrapText(font, text, std::max(1.0, o.Rect.width() - 2 * o.GapX), obj->PropBool(QStringLiteral("WordWrap"), true));
        break;
    }
    case TfrxObjectKind::okPicture:
        o.Kind = TfrxPreparedObject::pkPicture;
        o.Image = sources.Picture();
        o.KeepAspectRatio = obj->PropBool(QStringLiteral("KeepAspectRatio"), true);
        o.Stretched = obj->PropBool(QStringLiteral("Stretched"), true);
        o.Center = obj->PropBool(QStringLiteral("Center"), false);
        break;
    case TfrxObjectKind::okLine:
        o.Kind = TfrxPreparedObject::pkLine;
        o.Diagonal = obj->PropBool(QStringLiteral("Diagonal"), false);
        o.FrameColor = obj->PropColor(QStringLiteral("Frame.Color"), obj->PropColor(QStringLiteral("Color"), Qt::black));
        if (!o.FrameColor.isValid()) o.FrameColor = Qt::black;
        break;
    case TfrxObjectKind::okShape: {
        o.Kind = TfrxPreparedObject::pkShape;
        static const QHash<QString, int> shapes = {{"skrectangle", 0}, {"skroundrectangle", 1}, {"skellipse", 2},
                                                   {"sktriangle", 3}, {"skdiagonal1", 4}, {"skdiagonal2", 5}};
        o.Shape = shapes.value(obj->Prop(QStringLiteral("Shape")).toLower(), 0);
        break;
    }
    case TfrxObjectKind::okGradient:
        o.Kind = TfrxPreparedObject::pkGradient;
        o.Fill = obj->PropColor(QStringLiteral("BeginColor"), Qt::white);
        o.Fill2 = obj->PropColor(QStringLiteral("EndColor"), Qt::black);
        o.GradientStyle = obj->Prop(QStringLiteral("Style")).compare(QLatin1String("gsVertical"), Qt::CaseInsensitive) == 0 ? 1 : 0;
        break;
    case TfrxObjectKind::okBarcode:
    case TfrxObjectKind::okBarcode2D: {
        o.Text = sources.BarcodeData();
        o.BarType = obj->Prop(QStringLiteral("BarType"), kind == TfrxObjectKind::okBarcode2D ? QStringLiteral("bcCodeQR") : QStringLiteral("bcCode39"));
        o.ShowText = obj->PropBool(QStringLiteral("ShowText"), true);
        const TfrxFontView f = TfrxFontView::Of(obj);
        o.FontName = f.Name;
        o.FontSize = obj->HasProp(QStringLiteral("Font.Size")) || obj->HasProp(QStringLiteral("Font.Height")) ? f.Size : 8;
        o.FontColor = f.Color;
        const QString bt = o.BarType.toLower();
        if (bt == QLatin1String("bccodeqr")) o.Kind = TfrxPreparedObject::pkQRCode;
        else if (bt == QLatin1String("bccode128") || bt == QLatin1String("bccode128b") || bt == QLatin1String("bccodeean13"))
            o.Kind = TfrxPreparedObject::pkBarcode;
        else o.Kind = TfrxPreparedObject::pkFrame;
        break;
    }
    default:
        o.Kind = TfrxPreparedObject::pkFrame;
        o.Fill = QColor();
        break;
    }
    return o;
}

void TfrxEngine::RenderObject(TfrxNode* obj, QList<TfrxPreparedObject>& out, QList<std::pair<TfrxPreparedObject*, double>>& stretch)
{
    Q_UNUSED(stretch);
    const QString field = obj->Prop(QStringLiteral("DataField"));
    const QString dsName = obj->Prop(QStringLiteral("DataSetName"), obj->Prop(QStringLiteral("DataSet")));
    TfrxPrepareSources sources;
    sources.MemoText = [&] {
        QString text;
        if (!field.isEmpty() && !dsName.isEmpty()) {
            try {
                text = FormatValue(obj, GetField(dsName, field));
            } catch (const Exception& e) {
                throw EfsScriptError(QStringLiteral("%1: %2").arg(obj->ObjName(), e.Message()));
            }
        } else {
            text = ExpandText(obj, obj->Prop(QStringLiteral("Text")));
        }
        if (obj->PropBool(QStringLiteral("HideZeros"), false) && text.trimmed() == QLatin1String("0")) text.clear();
        return text;
    };
    sources.BarcodeData = [&] {
        const QString expr = obj->Prop(QStringLiteral("Expression"));
        try {
            if (!expr.trimmed().isEmpty()) return S.Evaluate(Expr(expr)).ToString();
            if (!field.isEmpty() && !dsName.isEmpty()) return GetField(dsName, field).ToString();
            return ExpandText(obj, obj->Prop(QStringLiteral("Text")));
        } catch (const EfsScriptError&) {
            throw;
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2").arg(obj->ObjName(), e.Message()));
        }
    };
    sources.Picture = [&] { return LoadPicture(obj); };
    const QRectF rect(obj->PropFloat(QStringLiteral("Left")), obj->PropFloat(QStringLiteral("Top")),
                      obj->PropFloat(QStringLiteral("Width")), obj->PropFloat(QStringLiteral("Height")));
    TfrxPreparedObject o = frxPrepareObject(obj, rect, sources);
    if (o.Kind == TfrxPreparedObject::pkFrame) {
        const TfrxObjectKind kind = ObjectKindOf(obj->ClassName());
        if (kind == TfrxObjectKind::okBarcode || kind == TfrxObjectKind::okBarcode2D)
            R.LogOnce(o.ClassName + QLatin1Char('/') + o.BarType, QStringLiteral("Bar code type not drawn by this engine: %1").arg(o.BarType));
        else
            R.LogOnce(o.ClassName, QStringLiteral("Object class not drawn by this engine (kept, shown as a frame): %1").arg(o.ClassName));
        o.FrameTyp = 15;
        o.FrameColor = Qt::gray;
    }
    out.append(std::move(o));
}

double TfrxEngine::RenderBand(TfrxNode* band, QList<TfrxPreparedObject>& out)
{
    const double designHeight = band->PropFloat(QStringLiteral("Height"));
    const bool stretched = band->PropBool(QStringLiteral("Stretched"), false);
    QList<std::pair<TfrxPreparedObject*, double>> stretch;
    struct TPlaced {
        int Index;
        double Top, Bottom, Left, Right, Grow;
        QString Mode;
    };
    QList<TPlaced> placed;
    for (TfrxNode* obj : band->Elements()) {
        if (ObjectKindOf(obj->ClassName()) == TfrxObjectKind::okNone) continue;
        // Script changes made while this object prints are undone afterwards.
        const QList<TfrxNode::TAttribute> saved = obj->Attributes();
        CurrentObject = obj;
        try {
            RunEvent(obj, "OnBeforePrint");
            if (obj->PropBool(QStringLiteral("Visible"), true)) {
                RenderObject(obj, out, stretch);
                TfrxPreparedObject& o = out.last();
                double grow = 0;
                const QString mode = obj->Prop(QStringLiteral("StretchMode"), QStringLiteral("smDontStretch")).toLower();
                if (stretched && o.Kind == TfrxPreparedObject::pkText && mode != QLatin1String("smdontstretch")) {
                    const double need = o.Lines.size() * o.LineHeight + 2 * o.GapY;
                    if (mode == QLatin1String("smactualheight")) grow = need - o.Rect.height();
                    else grow = std::max(0.0, need - o.Rect.height());
                }
                placed.append({static_cast<int>(out.size() - 1), o.Rect.top(), o.Rect.bottom(), o.Rect.left(), o.Rect.right(), grow, mode});
            }
            RunEvent(obj, "OnAfterPrint");
        } catch (...) {
            obj->Attributes() = saved;
            CurrentObject = nullptr;
            throw;
        }
        obj->Attributes() = saved;
        CurrentObject = nullptr;
    }
    if (!stretched) return designHeight;
    // Objects below a growing object move down with it.
    for (TPlaced& p : placed) {
        double shift = 0;
        for (const TPlaced& q : placed)
            if (&q != &p && q.Grow > 0 && q.Bottom <= p.Top + 0.01 && q.Left < p.Right && p.Left < q.Right) shift = std::max(shift, q.Grow);
        TfrxPreparedObject& o = out[p.Index];
        o.Rect.translate(0, shift);
        o.Rect.setHeight(std::max(0.0, o.Rect.height() + p.Grow));
    }
    double bottom = designHeight;
    double designBottom = 0;
    for (const TPlaced& p : placed) designBottom = std::max(designBottom, p.Bottom);
    for (const TPlaced& p : placed) bottom = std::max(bottom, out[p.Index].Rect.bottom() + std::max(0.0, designHeight - designBottom));
    // smMaxHeight objects reach the band's bottom.
    for (const TPlaced& p : placed)
        if (p.Mode == QLatin1String("smmaxheight")) out[p.Index].Rect.setBottom(bottom);
    return bottom;
}

// --- passes -----------------------------------------------------------------------------------

void TfrxEngine::Pass()
{
    Work = R.FDoc.Root()->Clone();
    Components.clear();
    Proxies.clear();
    Aggregates.clear();
    AggByCall.clear();
    AggByDataBand.clear();
    AggByOwner.clear();
    DataBands.clear();
    DataBandOf.clear();
    Pages.clear();
    ReprintHeaders.clear();
    PageNo = 0;
    LineNo = 0;
    Work->ForEachElement([this](TfrxNode* n) {
        const QString name = n->ObjName();
        if (!name.isEmpty() && !Components.contains(name.toLower())) Components.insert(name.toLower(), n);
    });
    EngineObj = std::make_shared<TfrxEngineObject>(this);
    VariablesObj = std::make_shared<TfrxVariablesObject>(this, &R);
    ReportObj = std::make_shared<TfrxReportObject>(VariablesObj);

    const QString lang = R.ScriptLanguage();
    const QString script = R.ScriptText();
    if (!lang.isEmpty() && lang.compare(QLatin1String("PascalScript"), Qt::CaseInsensitive) != 0 && !script.trimmed().isEmpty())
        throw EfrxError(QStringLiteral("Script language \"%1\" is not supported").arg(lang));
    S.SetLines(script);
    S.Execute();
    RunEvent(Work.get(), "OnStartReport");

    for (TfrxNode* page : Work->Elements(QStringLiteral("TfrxReportPage"))) {
        if (!page->PropBool(QStringLiteral("Visible"), true)) continue;
        PageNode = page;
        PV = TfrxPageView::Of(page);
        PageHeader = PageFooter = nullptr;
        TfrxNode* summary = nullptr;
        for (TfrxNode* b : page->Elements()) {
            const TfrxBandKind k = BandKindOf(b->ClassName());
            if (k == TfrxBandKind::bkPageHeader) PageHeader = b;
            else if (k == TfrxBandKind::bkPageFooter) PageFooter = b;
            else if (k == TfrxBandKind::bkReportSummary) summary = b;
        }
        const size_t firstBand = DataBands.size();
        Collect(page);
        TfrxNode* firstMaster = nullptr;
        for (size_t i = firstBand; i < DataBands.size(); ++i)
            if (DataBands[i]->Kind == TfrxBandKind::bkMasterData) {
                firstMaster = DataBands[i]->Band;
                break;
            }
        RegisterAggregates(page, firstMaster);
        NewPage(true);
        for (size_t i = firstBand; i < DataBands.size(); ++i)
            if (DataBands[i]->Kind == TfrxBandKind::bkMasterData) RunDataBand(DataBands[i].get());
        if (summary) ShowBand(summary);
        EndPage();
    }
    RunEvent(Work.get(), "OnStopReport");
}

void TfrxEngine::Run()
{
    for (TfrxDataSource* ds : R.FDataSets) ds->Open();
    bool needTotal = R.DoublePass();
    if (!needTotal) {
        R.FDoc.Root()->ForEachElement([&](TfrxNode* n) {
            if (!needTotal && n->Prop(QStringLiteral("Text")).contains(QLatin1String("TotalPages"), Qt::CaseInsensitive)) needTotal = true;
        });
        needTotal = needTotal || R.ScriptText().contains(QLatin1String("TotalPages"), Qt::CaseInsensitive);
    }
    const QHash<QString, Variant> vars = R.FVariableValues;
    if (needTotal) {
        FinalPass = false;
        TotalPages = 0;
        Pass();
        TotalPages = static_cast<int>(Pages.size());
        R.FVariableValues = vars;
    }
    FinalPass = true;
    Pass();
    R.FPages = Pages;
    Work.reset();
}

bool TfrxReport::PrepareReport()
{
    FPages.clear();
    TfrxEngine engine(*this);
    FScript->SetHost(&engine);
    try {
        engine.Run();
    } catch (...) {
        FScript->SetHost(nullptr);
        FPages.clear();
        throw;
    }
    FScript->SetHost(nullptr);
    return true;
}
