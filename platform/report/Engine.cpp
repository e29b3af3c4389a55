// Lays a template's bands out over the bound data sets into prepared pages. A run reads the
// template into items once and compiles the script and the memo texts once; each pass lays out a
// fresh copy of those items, so script changes of one pass do not reach the next.
#include "platform/report/Report.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"

#include <QFile>
#include <cmath>
#include <map>

// A memo text cut into literal parts and expressions, each expression with its inline display
// format ("[<Sale."Total"> #n%2.2n]") when it has one.
struct TfrxCompiledText {
    struct TSegment {
        bool IsExpr = false;
        QString Text;
        TfsExpr Expr;
        bool HasFormat = false;
        TfrxDisplayFormat Format;
    };
    QString Source, Delimiters;
    bool Allow = true;
    QList<TSegment> Segments;
};

namespace {

constexpr double kEps = 0.01;

struct TAggregate {
    QString Func;
    TfsExpr ValueExpr;
    TfrxBand* DataBand = nullptr;
    TfrxBand* OwnerBand = nullptr;
    int Flags = 0;  // 1: count invisible rows too, 2: running total (not reset)
    long double Sum = 0;
    qint64 Count = 0;
    Variant MinV, MaxV;
    void Reset() { Sum = 0; Count = 0; MinV = Variant(); MaxV = Variant(); }
};

struct TAggregateState {
    TAggregate* Agg;
    long double Sum;
    qint64 Count;
    Variant MinV, MaxV;
};

struct TDataBand {
    TfrxDataBand* Band = nullptr;
    TfrxDataSource* DataSet = nullptr;
    TfrxBand* Header = nullptr;
    TfrxBand* Footer = nullptr;
    QList<TfrxGroupHeader*> GroupHeaders;  // outermost first
    QList<TfrxBand*> GroupFooters;         // index-aligned with GroupHeaders (null when missing)
    QList<TDataBand*> Details;
};

int DataLevel(TfrxBandKind k) { return k == TfrxBandKind::bkMasterData ? 0 : k == TfrxBandKind::bkDetailData ? 1 : 2; }

// The position of an inline display-format tag in an expression: a '#' outside quotes, not ending
// a name (Page#) and followed by the format kind n, d or b; -1 when there is none.
int FormatTagPos(const QString& expr)
{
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
        if (c != QLatin1Char('#') || i + 1 >= expr.size()) continue;
        const QChar kind = expr[i + 1].toLower();
        if (kind != QLatin1Char('n') && kind != QLatin1Char('d') && kind != QLatin1Char('b')) continue;
        if (i > 0 && (expr[i - 1].isLetterOrNumber() || expr[i - 1] == QLatin1Char('_'))) continue;
        return i;
    }
    return -1;
}

// A number read from a data set as the decimal it was stored as, so that it rounds as the same
// number written in a script does.
Variant AsWritten(const Variant& v)
{
    if (v.Type() != TVarType::Double) return v;
    const double d = v.ToDouble();
    if (!std::isfinite(d)) return v;
    const QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    long double written = d;
    TryParseCNumber(text, written);
    return Variant(written);
}

}  // namespace

class TfrxEngine;

// A report item as scripts see it (or one of its sub-objects such as Font): its properties are the
// item's typed fields.
class TfrxItemObject : public TfsObject {
public:
    TfrxItemObject(TfrxEngine* e, TfrxComponent* item, const QString& prefix = QString()) : E(e), I(item), FPrefix(prefix) {}
    TfrxComponent* Item() const { return I; }
    bool GetProp(const QString& name, TfsValue& v) override;
    bool SetProp(const QString& name, const TfsValue& v) override;

private:
    static bool IsSubObject(const QString& lower)
    {
        static const QSet<QString> s = {"font", "frame", "displayformat", "fill", "highlight", "frame.leftline",
                                        "frame.rightline", "frame.topline", "frame.bottomline"};
        return s.contains(lower);
    }
    TfrxEngine* E;
    TfrxComponent* I;
    QString FPrefix;
};

// The lines of a memo as scripts see them (Memo1.Memo / Memo1.Lines).
class TfrxLinesObject : public TfsObject {
public:
    TfrxLinesObject(TfrxEngine* e, TfrxMemoView* memo) : E(e), M(memo) {}
    bool GetProp(const QString& name, TfsValue& v) override;
    bool SetProp(const QString& name, const TfsValue& v) override;
    bool CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r) override;

private:
    QStringList Lines() const
    {
        QString t = M->Text;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
    }
    void SetText(const QString& text);
    TfrxEngine* E;
    TfrxMemoView* M;
};

class TfrxEngine : public TfsHost, public TfrxPrepareContext {
public:
    explicit TfrxEngine(TfrxReport& report) : R(report), S(report.Script()) {}

    void Run();
    QList<TfrxPreparedPage> Pages;
    // The run-time variable values as the last pass left them.
    QHash<QString, Variant> PassVars;

    // A script is about to change the item: the object being printed keeps its state to come back to.
    void Changing(TfrxComponent* item)
    {
        if (item == CurrentObject && !CurrentSaved) CurrentSaved = item->Clone();
    }

    // --- host ---
    bool FindIdent(const QString& name, TfsValue& value) override;
    bool SetIdent(const QString& name, const TfsValue& value) override;
    Variant GetField(const QString& dataSet, const QString& field) override;
    bool GetAggregate(const TfsNode* call, Variant& result) override;

    // --- prepare context ---
    QString MemoText(const TfrxMemoView& memo) override;
    QString BarcodeData(const TfrxBarCodeView& barcode) override;
    QImage Picture(const TfrxPictureView& picture) override;
    void NotDrawn(const TfrxView&, const QString& key, const QString& message) override { R.LogOnce(key, message); }

    bool FindVariable(const QString& name, Variant& value);
    void SetVariable(const QString& name, const Variant& value);
    void NewPage(bool first);
    void EndPage();

    // Read by the Engine object of scripts.
    int PageNo = 0, TotalPages = 0, LineNo = 0;
    bool FinalPass = true;
    double CurY = 0, PageBottom = 0, ContentTop = 0;
    TfrxReportPage* Page = nullptr;

private:
    TfsExpr Expr(const QString& text);
    std::shared_ptr<const TfrxCompiledText> Compile(const QString& text, const QString& delimiters, bool allow, const QString& objName);
    const TfrxCompiledText& CompiledOf(const TfrxMemoView& memo);
    QString Expand(const TfrxCompiledText& text, const TfrxMemoView* memo, const QString& objName);
    QString FormatValue(const TfrxMemoView* memo, const Variant& v, const TfrxDisplayFormat* inlineFormat);
    TfsValue ObjectOf(TfrxComponent* item);
    void RunEvent(TfrxComponent* item, const QString& proc, const char* event);

    void Pass();
    void Collect(TfrxReportPage* page);
    void RegisterAggregates(TfrxReportPage* page, TfrxBand* firstMaster);
    void ShowBand(TfrxBand* band);
    QList<TAggregateState> SaveAggregates(TfrxBand* band) const;
    void Accumulate(TfrxBand* band, bool visible);
    void RunDataBand(TDataBand* d);
    double RenderBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& out);
    double SplitBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height);
    void Place(TfrxBand* band, const QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height);

    TfrxReport& R;
    TfsScript& S;
    std::unique_ptr<TfrxComponent> Pristine, Work;
    QHash<QString, TfrxComponent*> Components;
    std::map<TfrxComponent*, std::shared_ptr<TfrxItemObject>> Proxies;
    QHash<QString, std::shared_ptr<const TfrxCompiledText>> TextCache;
    QHash<QString, TfsExpr> ExprCache;
    std::vector<std::unique_ptr<TAggregate>> Aggregates;
    QHash<const TfsNode*, TAggregate*> AggByCall;
    QMultiHash<TfrxBand*, TAggregate*> AggByDataBand;
    QMultiHash<TfrxBand*, TAggregate*> AggByOwner;
    std::vector<std::unique_ptr<TDataBand>> DataBands;
    TfrxPreparedPage* CurPage = nullptr;
    TfrxBand* PageHeader = nullptr;
    TfrxBand* PageFooter = nullptr;
    QList<TfrxBand*> ReprintHeaders;
    QList<QPair<QString, QString>> TemplateVars;
    QHash<QString, Variant> StartVars;
    bool InPageFooter = false;
    TfrxComponent* CurrentObject = nullptr;
    std::unique_ptr<TfrxComponent> CurrentSaved;
    std::shared_ptr<TfsObject> EngineObj, ReportObj, VariablesObj;
};

// --- script objects ----------------------------------------------------------------------------------

bool TfrxItemObject::GetProp(const QString& name, TfsValue& v)
{
    const QString key = FPrefix + name;
    const QString lower = key.toLower();
    if (FPrefix.isEmpty()) {
        if (lower == QLatin1String("memo") || lower == QLatin1String("lines")) {
            auto* memo = dynamic_cast<TfrxMemoView*>(I);
            if (!memo) return false;
            v = TfsValue::Object(std::make_shared<TfrxLinesObject>(E, memo));
            return true;
        }
        if (lower == QLatin1String("classname")) {
            v = Variant(I->ClassName());
            return true;
        }
    }
    if (IsSubObject(lower)) {
        v = TfsValue::Object(std::make_shared<TfrxItemObject>(E, I, key + QLatin1Char('.')));
        return true;
    }
    return I->GetProp(key, v);
}

bool TfrxItemObject::SetProp(const QString& name, const TfsValue& v)
{
    const QString key = FPrefix + name;
    const QString lower = key.toLower();
    if (IsSubObject(lower)) return false;
    E->Changing(I);
    if (FPrefix.isEmpty() && (lower == QLatin1String("memo") || lower == QLatin1String("lines"))) {
        I->SetProp(QStringLiteral("Text"), TfsValue(Variant(v.V.ToString())));
        return true;
    }
    I->SetProp(key, v);
    return true;
}

void TfrxLinesObject::SetText(const QString& text)
{
    E->Changing(M);
    M->Text = text;
}

bool TfrxLinesObject::GetProp(const QString& name, TfsValue& v)
{
    if (name.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0) { v = Variant(M->Text); return true; }
    if (name.compare(QLatin1String("Count"), Qt::CaseInsensitive) == 0) { v = Variant(static_cast<qint64>(Lines().size())); return true; }
    return false;
}

bool TfrxLinesObject::SetProp(const QString& name, const TfsValue& v)
{
    if (name.compare(QLatin1String("Text"), Qt::CaseInsensitive) != 0) return false;
    SetText(v.V.ToString());
    return true;
}

bool TfrxLinesObject::CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r)
{
    QStringList l = Lines();
    if (name.compare(QLatin1String("Add"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
        l.append(args[0].V.ToString());
        SetText(l.join(QLatin1String("\r\n")));
        r = Variant(static_cast<qint64>(l.size() - 1));
        return true;
    }
    if (name.compare(QLatin1String("Clear"), Qt::CaseInsensitive) == 0) {
        SetText(QString());
        return true;
    }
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
        SetText(l.join(QLatin1String("\r\n")));
        return true;
    }
    return false;
}

namespace {

// The Engine object of scripts.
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
        else if (n == QLatin1String("pagewidth"))
            v = Variant(E->Page ? E->Page->WidthUnits() - (E->Page->LeftMargin + E->Page->RightMargin) * fr_mm : 0.0);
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

// Report.Variables['Name'], read and written.
class TfrxVariablesObject : public TfsObject {
public:
    explicit TfrxVariablesObject(TfrxEngine* e) : E(e) {}
    bool GetProp(const QString&, TfsValue&) override { return false; }
    bool SetProp(const QString&, const TfsValue&) override { return false; }
    bool CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r) override
    {
        if (name.compare(QLatin1String("Items"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
            Variant v;
            if (!E->FindVariable(args[0].V.ToString(), v)) throw EfsScriptError(QStringLiteral("Unknown variable \"%1\"").arg(args[0].V.ToString()));
            r = v;
            return true;
        }
        if (name.compare(QLatin1String("SetItems"), Qt::CaseInsensitive) == 0 && args.size() == 2) {
            E->SetVariable(args[0].V.ToString(), args[1].V);
            return true;
        }
        return false;
    }

private:
    TfrxEngine* E;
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

}  // namespace

// --- host ------------------------------------------------------------------------------------------

TfsValue TfrxEngine::ObjectOf(TfrxComponent* item)
{
    auto& p = Proxies[item];
    if (!p) p = std::make_shared<TfrxItemObject>(this, item);
    return TfsValue::Object(p.get());
}

bool TfrxEngine::FindVariable(const QString& name, Variant& value)
{
    for (auto it = PassVars.constBegin(); it != PassVars.constEnd(); ++it)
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
    for (const auto& var : TemplateVars)
        if (var.first.compare(name, Qt::CaseInsensitive) == 0) {
            value = var.second.trimmed().isEmpty() ? Variant() : S.Evaluate(Expr(var.second));
            return true;
        }
    return false;
}

void TfrxEngine::SetVariable(const QString& name, const Variant& value)
{
    for (auto it = PassVars.begin(); it != PassVars.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            *it = value;
            return;
        }
    PassVars.insert(name, value);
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
    for (TfrxDataSource* ds : R.DataSets())
        if (ds->UserName().compare(name, Qt::CaseInsensitive) == 0 || (!ds->ComponentName().isEmpty() && ds->ComponentName().compare(name, Qt::CaseInsensitive) == 0)) {
            value = Variant(ds->UserName());
            return true;
        }
    return false;
}

bool TfrxEngine::SetIdent(const QString& name, const TfsValue& value)
{
    for (const auto& var : TemplateVars)
        if (var.first.compare(name, Qt::CaseInsensitive) == 0) {
            SetVariable(var.first, value.V);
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
    return AsWritten(ds->Value(field));
}

bool TfrxEngine::GetAggregate(const TfsNode* call, Variant& result)
{
    TAggregate* a = AggByCall.value(call);
    if (!a) {
        result = Variant(0);
        return true;
    }
    if (a->Func == QLatin1String("count")) result = Variant(a->Count);
    else if (a->Func == QLatin1String("sum")) result = Variant(a->Sum);
    else if (a->Func == QLatin1String("avg")) result = Variant(a->Count ? a->Sum / a->Count : 0.0L);
    else if (a->Func == QLatin1String("min")) result = a->Count ? a->MinV : Variant::Null();
    else result = a->Count ? a->MaxV : Variant::Null();
    return true;
}

// --- texts -------------------------------------------------------------------------------------------

TfsExpr TfrxEngine::Expr(const QString& text)
{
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
    const int comma = delimiters.indexOf(QLatin1Char(','));
    const QString open = comma > 0 ? delimiters.left(comma) : QStringLiteral("[");
    const QString close = comma > 0 ? delimiters.mid(comma + 1) : QStringLiteral("]");
    int pos = 0;
    QString lit;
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
            if (open.size() == 1 && ch == open[0]) ++depth;
            else if (close.size() == 1 && ch == close[0]) --depth;
            ++i;
        }
        if (end < 0) break;
        lit += text.mid(pos, start - pos);
        const QString inner = text.mid(start + open.size(), end - start - open.size());
        if (inner.trimmed().isEmpty()) {
            lit += text.mid(start, end + close.size() - start);
        } else {
            if (!lit.isEmpty()) c->Segments.append({false, lit, nullptr, false, {}});
            lit.clear();
            TfrxCompiledText::TSegment seg;
            seg.IsExpr = true;
            seg.Text = inner;
            QString exprText = inner;
            const int tag = FormatTagPos(inner);
            if (tag >= 0) {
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
        pos = end + close.size();
    }
    lit += text.mid(pos);
    if (!lit.isEmpty()) c->Segments.append({false, lit, nullptr, false, {}});
    return c;
}

const TfrxCompiledText& TfrxEngine::CompiledOf(const TfrxMemoView& memo)
{
    const TfrxCompiledText* c = memo.Compiled.get();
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
    if (v.IsNullOrEmpty()) return QString();
    if (memo && memo->HideZeros && v.IsNumeric() && v.ToExtended() == 0) return QString();
    const TfrxDisplayFormat* f = inlineFormat ? inlineFormat : memo ? &memo->DisplayFormat : nullptr;
    if (!f || f->Kind == TfrxDisplayFormat::fkText || f->FormatStr.isEmpty()) return v.ToString();
    TFormatSettings fs = FormatSettings();
    if (memo && !memo->DisplayFormat.DecimalSeparator.isEmpty()) fs.DecimalSeparator = memo->DisplayFormat.DecimalSeparator[0];
    if (memo && !memo->DisplayFormat.ThousandSeparator.isEmpty()) fs.ThousandSeparator = memo->DisplayFormat.ThousandSeparator[0];
    const QString& fmt = f->FormatStr;
    try {
        switch (f->Kind) {
        case TfrxDisplayFormat::fkNumeric: {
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
        case TfrxDisplayFormat::fkDateTime:
            if (v.IsString()) return v.ToString();
            return FormatDateTime(fmt, v.ToDateTime(), fs);
        case TfrxDisplayFormat::fkBoolean: {
            const QStringList parts = fmt.split(QLatin1Char(','));
            return fsvar::ToBool(v) ? parts.value(1) : parts.value(0);
        }
        default: break;
        }
    } catch (const Exception&) {
        return v.ToString();
    }
    return v.ToString();
}

QString TfrxEngine::Expand(const TfrxCompiledText& text, const TfrxMemoView* memo, const QString& objName)
{
    if (text.Segments.isEmpty()) return QString();
    if (text.Segments.size() == 1 && !text.Segments[0].IsExpr) return text.Segments[0].Text;
    QString out;
    for (const auto& s : text.Segments) {
        if (!s.IsExpr) {
            out += s.Text;
            continue;
        }
        try {
            out += FormatValue(memo, S.Evaluate(s.Expr), s.HasFormat ? &s.Format : nullptr);
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2").arg(objName, e.Message()));
        }
    }
    return out;
}

QString TfrxEngine::MemoText(const TfrxMemoView& memo)
{
    QString text;
    if (memo.IsDataBound()) {
        try {
            text = FormatValue(&memo, GetField(memo.DataSetRef(), memo.DataField), nullptr);
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2").arg(memo.Name, e.Message()));
        }
    } else {
        text = Expand(CompiledOf(memo), &memo, memo.Name);
    }
    if (memo.HideZeros && text.trimmed() == QLatin1String("0")) text.clear();
    return text;
}

QString TfrxEngine::BarcodeData(const TfrxBarCodeView& b)
{
    try {
        if (!b.Expression.trimmed().isEmpty()) return S.Evaluate(Expr(b.Expression)).ToString();
        if (b.IsDataBound()) return GetField(b.DataSetRef(), b.DataField).ToString();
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
    if (p.IsDataBound()) {
        const Variant v = GetField(p.DataSetRef(), p.DataField);
        return frxPictureFromBytes(v.IsNullOrEmpty() ? QByteArray() : v.ToBytes());
    }
    if (!p.FileLink.isEmpty()) {
        const QString key = QStringLiteral("[,]") + QChar(0) + p.FileLink;
        auto it = TextCache.constFind(key);
        if (it == TextCache.constEnd()) it = TextCache.insert(key, Compile(p.FileLink, QStringLiteral("[,]"), true, p.Name));
        QFile f(Expand(**it, nullptr, p.Name));
        return f.open(QIODevice::ReadOnly) ? frxPictureFromBytes(f.readAll()) : QImage();
    }
    return p.StoredPicture;
}

void TfrxEngine::RunEvent(TfrxComponent* item, const QString& proc, const char* event)
{
    if (proc.isEmpty()) return;
    if (!S.HasProcedure(proc))
        throw EfsScriptError(QStringLiteral("%1: the event procedure \"%2\" is not in the script").arg(item->Name, proc));
    try {
        S.Call(proc, {ObjectOf(item)});
    } catch (const EfsScriptError& e) {
        throw EfsScriptError(QStringLiteral("%1.%2: %3").arg(item->Name, QString::fromLatin1(event), e.Message()));
    }
}

// --- structure -----------------------------------------------------------------------------------------

void TfrxEngine::Collect(TfrxReportPage* page)
{
    QList<TfrxBand*> bands;
    for (const auto& child : page->Children()) {
        auto* band = dynamic_cast<TfrxBand*>(child.get());
        if (!band) {
            if (dynamic_cast<TfrxView*>(child.get()))
                R.LogOnce(child->ClassName() + QStringLiteral("@page"), QStringLiteral("Objects outside bands are not printed: %1").arg(child->ClassName()));
            else
                R.LogOnce(child->ClassName(), QStringLiteral("Band class not printed by this engine (kept): %1").arg(child->ClassName()));
            continue;
        }
        if (band->Kind == TfrxBandKind::bkOtherBand) {
            R.LogOnce(band->ClassName(), QStringLiteral("Band class not printed by this engine (kept): %1").arg(band->ClassName()));
            continue;
        }
        for (const auto& obj : band->Children())
            if (!dynamic_cast<TfrxView*>(obj.get()))
                R.LogOnce(obj->ClassName(), QStringLiteral("Object class not drawn by this engine (kept): %1").arg(obj->ClassName()));
        bands.append(band);
    }
    std::stable_sort(bands.begin(), bands.end(), [](TfrxBand* a, TfrxBand* b) { return a->Top < b->Top; });
    TfrxBand* pendingHeader = nullptr;
    QList<TfrxGroupHeader*> pendingGroups;
    QList<TDataBand*> open;  // data bands whose footers may still follow, outermost first
    TDataBand* lastByLevel[3] = {nullptr, nullptr, nullptr};
    for (TfrxBand* b : bands) {
        switch (b->Kind) {
        case TfrxBandKind::bkHeader: pendingHeader = b; break;
        case TfrxBandKind::bkGroupHeader: pendingGroups.append(static_cast<TfrxGroupHeader*>(b)); break;
        case TfrxBandKind::bkMasterData:
        case TfrxBandKind::bkDetailData:
        case TfrxBandKind::bkSubdetailData: {
            auto* band = static_cast<TfrxDataBand*>(b);
            auto d = std::make_unique<TDataBand>();
            d->Band = band;
            if (!band->DataSetName.isEmpty() || !band->DataSet.isEmpty()) {
                const QString name = band->DataSetName.isEmpty() ? band->DataSet : band->DataSetName;
                d->DataSet = R.FindDataSet(name);
                if (!d->DataSet && !band->DataSet.isEmpty()) d->DataSet = R.FindDataSet(band->DataSet);
                if (!d->DataSet) throw EfrxError(QStringLiteral("%1: data set \"%2\" is not bound to the report").arg(band->Name, name));
            }
            d->Header = pendingHeader;
            d->GroupHeaders = pendingGroups;
            for (int i = 0; i < pendingGroups.size(); ++i) d->GroupFooters.append(nullptr);
            pendingHeader = nullptr;
            pendingGroups.clear();
            const int level = DataLevel(band->Kind);
            // Bands of this level or deeper that are still open are finished now.
            while (!open.isEmpty() && DataLevel(open.last()->Band->Kind) >= level) open.removeLast();
            if (level > 0 && lastByLevel[level - 1]) lastByLevel[level - 1]->Details.append(d.get());
            else if (level > 0) throw EfrxError(QStringLiteral("%1: a detail band needs a master band above it").arg(band->Name));
            lastByLevel[level] = d.get();
            open.append(d.get());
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
            if (!placed) R.LogOnce(b->Name + QStringLiteral("@gf"), QStringLiteral("%1: group footer without a group header").arg(b->Name));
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

void TfrxEngine::RegisterAggregates(TfrxReportPage* page, TfrxBand* firstMaster)
{
    static const QStringList names = {"sum", "count", "avg", "min", "max"};
    for (const auto& child : page->Children()) {
        auto* band = dynamic_cast<TfrxBand*>(child.get());
        if (!band) continue;
        // The data band an aggregate runs over when the call names none.
        TfrxBand* defaultData = IsDataBand(band->Kind) ? band : nullptr;
        for (const auto& d : DataBands) {
            bool owned = d->Footer == band || d->GroupFooters.contains(band) || d->Header == band;
            for (TfrxGroupHeader* g : d->GroupHeaders) owned = owned || g == band;
            if (owned) defaultData = d->Band;
        }
        if (!defaultData) defaultData = firstMaster;
        for (const auto& obj : band->Children()) {
            auto* memo = dynamic_cast<TfrxMemoView*>(obj.get());
            if (!memo || !memo->Compiled) continue;
            // Each memo has its own compiled text, so each band's aggregate is its own even when
            // its text is the same as another band's.
            for (const auto& seg : memo->Compiled->Segments) {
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
                        if (auto* o = dynamic_cast<TfrxItemObject*>(v.Obj))
                            if (auto* b = dynamic_cast<TfrxBand*>(o->Item())) a->DataBand = b;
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

// --- pages and bands -----------------------------------------------------------------------------------

void TfrxEngine::NewPage(bool first)
{
    Pages.append(TfrxPreparedPage());
    CurPage = &Pages.last();
    CurPage->Width = Page->WidthUnits();
    CurPage->Height = Page->HeightUnits();
    CurPage->WidthMm = Page->PaperWidth;
    CurPage->HeightMm = Page->PaperHeight;
    CurPage->Landscape = Page->Landscape();
    ++PageNo;
    CurY = ContentTop = Page->TopMargin * fr_mm;
    PageBottom = Page->HeightUnits() - Page->BottomMargin * fr_mm;
    if (PageFooter && PageFooter->Visible) PageBottom -= PageFooter->Height;
    RunEvent(Page, Page->OnBeforePrint, "OnBeforePrint");
    TfrxBand* title = nullptr;
    if (first)
        for (const auto& c : Page->Children())
            if (auto* b = dynamic_cast<TfrxBand*>(c.get()); b && b->Kind == TfrxBandKind::bkReportTitle) title = b;
    if (title && Page->TitleBeforeHeader) ShowBand(title);
    if (PageHeader && (!first || PageHeader->PrintOnFirstPage)) ShowBand(PageHeader);
    if (title && !Page->TitleBeforeHeader) ShowBand(title);
    if (!first)
        for (TfrxBand* h : QList<TfrxBand*>(ReprintHeaders)) ShowBand(h);
}

void TfrxEngine::EndPage()
{
    if (PageFooter) {
        InPageFooter = true;
        CurY = Page->HeightUnits() - Page->BottomMargin * fr_mm - PageFooter->Height;
        ShowBand(PageFooter);
        InPageFooter = false;
    }
    RunEvent(Page, Page->OnAfterPrint, "OnAfterPrint");
    if (R.OnProgress) R.OnProgress(PageNo);
}

QList<TAggregateState> TfrxEngine::SaveAggregates(TfrxBand* band) const
{
    QList<TAggregateState> states;
    for (auto it = AggByDataBand.constFind(band); it != AggByDataBand.constEnd() && it.key() == band; ++it)
        states.append({*it, (*it)->Sum, (*it)->Count, (*it)->MinV, (*it)->MaxV});
    return states;
}

void TfrxEngine::Accumulate(TfrxBand* band, bool visible)
{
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
            throw EfsScriptError(QStringLiteral("%1: %2").arg(band->Name, e.Message()));
        }
        if (v.IsNullOrEmpty()) continue;
        if (a->Func != QLatin1String("min") && a->Func != QLatin1String("max")) {
            long double d;
            if (v.IsString()) {
                if (!TryStrToFloat(v.RawString(), d) && !TryStrToFloat(v.RawString(), d, TFormatSettings::Invariant()))
                    throw EfsScriptError(QStringLiteral("%1: '%2' is not a number in %3").arg(band->Name, v.RawString(), a->Func.toUpper()));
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
}

void TfrxEngine::ShowBand(TfrxBand* band)
{
    RunEvent(band, band->OnBeforePrint, "OnBeforePrint");
    const bool visible = band->Visible;
    const TfrxBandKind kind = band->Kind;
    const bool pageBand = kind == TfrxBandKind::bkPageHeader || kind == TfrxBandKind::bkPageFooter;
    if (visible && !pageBand && !InPageFooter && band->StartNewPage && CurY > ContentTop + kEps) {
        EndPage();
        NewPage(false);
    }
    // A row counts on the page where it prints: when it moves to the next page, the totals of
    // this page's footer are taken without it.
    const QList<TAggregateState> before = SaveAggregates(band);
    Accumulate(band, visible);
    if (!visible) return;
    QList<std::shared_ptr<TfrxPreparedObject>> objs;
    double h = RenderBand(band, objs);
    if (!InPageFooter && kind != TfrxBandKind::bkPageHeader) {
        if (CurY + h > PageBottom + kEps && !band->AllowSplit && CurY > ContentTop + kEps) {
            for (const TAggregateState& s : before) {
                s.Agg->Sum = s.Sum;
                s.Agg->Count = s.Count;
                s.Agg->MinV = s.MinV;
                s.Agg->MaxV = s.MaxV;
            }
            EndPage();
            NewPage(false);
            Accumulate(band, true);
            // Page-dependent texts of this band are worked out again on the new page.
            objs.clear();
            h = RenderBand(band, objs);
        }
        // A band that may split, or that is taller than a whole page, continues on the next pages.
        if (CurY + h > PageBottom + kEps) h = SplitBand(band, objs, h);
    }
    Place(band, objs, h);
    RunEvent(band, band->OnAfterPrint, "OnAfterPrint");
    for (auto it = AggByOwner.constFind(band); it != AggByOwner.constEnd() && it.key() == band; ++it)
        if (!((*it)->Flags & 2) && !IsDataBand(kind) && kind != TfrxBandKind::bkReportSummary) (*it)->Reset();
    if (!band->Child.isEmpty()) {
        auto* c = dynamic_cast<TfrxBand*>(Components.value(band->Child.toLower()));
        if (c && c != band) ShowBand(c);
    }
}

void TfrxEngine::Place(TfrxBand* band, const QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height)
{
    const double x0 = Page->LeftMargin * fr_mm + band->Left;
    for (const auto& o : objs) {
        o->Rect.translate(x0, CurY);
        CurPage->Objects.append(o);
    }
    CurY += height;
}

double TfrxEngine::SplitBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height)
{
    for (int part = 0;; ++part) {
        const double avail = PageBottom - CurY;
        if (height <= avail + kEps) return height;
        // On a page that has nothing more to give, what does not fit is cut at its bottom.
        const bool lastChance = part > 0 || CurY <= ContentTop + kEps;
        if (avail <= kEps && lastChance) return height;
        QList<std::shared_ptr<TfrxPreparedObject>> here, rest;
        struct TPush {
            double OldBottom, Left, Right, Push;
        };
        QList<TPush> pushes;
        for (const auto& o : objs) {
            const QRectF r = o->Rect;
            if (r.bottom() <= avail + kEps) {
                here.append(o);
                continue;
            }
            if (r.top() >= avail - kEps) {
                o->Rect.translate(0, -avail);
                rest.append(o);
                continue;
            }
            std::shared_ptr<TfrxPreparedObject> tail;
            if (o->SplitAt(avail - r.top(), tail)) {
                here.append(o);
                if (tail) {
                    tail->Rect.moveTop(0);
                    rest.append(tail);
                    pushes.append({r.bottom() - avail, r.left(), r.right(), tail->Rect.bottom() - (r.bottom() - avail)});
                }
            } else if (lastChance) {
                o->Rect.setHeight(avail - r.top());
                here.append(o);
            } else {
                // Kept whole on the next page.
                o->Rect.moveTop(0);
                rest.append(o);
                pushes.append({r.bottom() - avail, r.left(), r.right(), o->Rect.bottom() - (r.bottom() - avail)});
            }
        }
        // What stood below a part that now starts higher up or grew moves down with it.
        double restHeight = std::max(0.0, height - avail);
        for (const auto& o : rest) {
            double shift = 0;
            for (const TPush& p : pushes)
                if (p.Push > kEps && o->Rect.top() >= p.OldBottom - kEps && o->Rect.left() < p.Right && p.Left < o->Rect.right())
                    shift = std::max(shift, p.Push);
            o->Rect.translate(0, shift);
            restHeight = std::max(restHeight, o->Rect.bottom());
        }
        Place(band, here, avail);
        EndPage();
        NewPage(false);
        objs = rest;
        height = restHeight;
    }
}

double TfrxEngine::RenderBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& out)
{
    struct TPlaced {
        TfrxPreparedObject* Obj;
        double Top, Bottom, Left, Right, Grow;
        int Mode;
    };
    QList<TPlaced> placed;
    for (const auto& child : band->Children()) {
        auto* view = dynamic_cast<TfrxView*>(child.get());
        if (!view) continue;
        // Script changes made while this object prints are undone afterwards.
        TfrxComponent* const outerObject = CurrentObject;
        std::unique_ptr<TfrxComponent> outerSaved = std::move(CurrentSaved);
        CurrentObject = view;
        const auto restore = Finally([&] {
            if (CurrentSaved) view->Assign(*CurrentSaved);
            CurrentSaved = std::move(outerSaved);
            CurrentObject = outerObject;
        });
        RunEvent(view, view->OnBeforePrint, "OnBeforePrint");
        if (view->Visible) {
            std::shared_ptr<TfrxPreparedObject> o = view->Prepare(*this, view->Bounds());
            double grow = 0;
            int mode = TfrxMemoView::smDontStretch;
            if (auto* memo = dynamic_cast<const TfrxMemoView*>(view); memo && band->Stretched) {
                mode = memo->StretchMode;
                if (auto* text = dynamic_cast<TfrxPreparedText*>(o.get()); text && mode != TfrxMemoView::smDontStretch) {
                    const double need = text->NeededHeight();
                    grow = mode == TfrxMemoView::smActualHeight ? need - o->Rect.height() : std::max(0.0, need - o->Rect.height());
                }
            }
            const QRectF r = o->Rect;
            out.append(o);
            placed.append({o.get(), r.top(), r.bottom(), r.left(), r.right(), grow, mode});
        }
        RunEvent(view, view->OnAfterPrint, "OnAfterPrint");
    }
    if (!band->Stretched) return band->Height;
    // Objects below a growing object move down with it.
    for (TPlaced& p : placed) {
        double shift = 0;
        for (const TPlaced& q : placed)
            if (&q != &p && q.Grow > 0 && q.Bottom <= p.Top + kEps && q.Left < p.Right && p.Left < q.Right) shift = std::max(shift, q.Grow);
        p.Obj->Rect.translate(0, shift);
        p.Obj->Rect.setHeight(std::max(0.0, p.Obj->Rect.height() + p.Grow));
    }
    double bottom = band->Height;
    double designBottom = 0;
    for (const TPlaced& p : placed) designBottom = std::max(designBottom, p.Bottom);
    for (const TPlaced& p : placed) bottom = std::max(bottom, p.Obj->Rect.bottom() + std::max(0.0, band->Height - designBottom));
    // smMaxHeight objects reach the band's bottom.
    for (const TPlaced& p : placed)
        if (p.Mode == TfrxMemoView::smMaxHeight) p.Obj->Rect.setBottom(bottom);
    return bottom;
}

void TfrxEngine::RunDataBand(TDataBand* d)
{
    TfrxDataSource* ds = d->DataSet;
    // Rows without a data set are blank copies of the band: a count past what any report prints
    // would only exhaust the memory.
    constexpr int kMaxRowCount = 100000;
    if (!ds && d->Band->RowCount > kMaxRowCount)
        throw EfrxError(QStringLiteral("%1: RowCount %2 is beyond the %3 rows a band prints without a data set")
                            .arg(d->Band->Name).arg(d->Band->RowCount).arg(kMaxRowCount));
    const int n = ds ? ds->RecordCount() : std::max(0, d->Band->RowCount);
    // The rows the band's filter lets through.
    QList<int> rows;
    rows.reserve(n);
    TfsExpr filter;
    if (!d->Band->Filter.trimmed().isEmpty()) {
        try {
            filter = Expr(d->Band->Filter);
        } catch (const EfsScriptError& e) {
            throw EfsScriptError(QStringLiteral("%1: %2 in the filter").arg(d->Band->Name, e.Message()));
        }
    }
    for (int r = 0; r < n; ++r) {
        if (filter) {
            if (ds) ds->MoveTo(r);
            try {
                if (!fsvar::ToBool(S.Evaluate(filter))) continue;
            } catch (const Exception& e) {
                throw EfsScriptError(QStringLiteral("%1: %2").arg(d->Band->Name, e.Message()));
            }
        }
        rows.append(r);
    }
    if (rows.isEmpty()) return;
    if (d->Header) {
        ShowBand(d->Header);
        if (d->Header->ReprintOnNewPage) ReprintHeaders.append(d->Header);
    }
    QList<Variant> prev, cur;
    const int groups = d->GroupHeaders.size();
    auto groupValues = [&](QList<Variant>& out) {
        out.clear();
        for (TfrxGroupHeader* g : d->GroupHeaders) {
            try {
                out.append(g->Condition.trimmed().isEmpty() ? Variant() : S.Evaluate(Expr(g->Condition)));
            } catch (const Exception& e) {
                throw EfsScriptError(QStringLiteral("%1: %2").arg(g->Name, e.Message()));
            }
        }
    };
    for (int i = 0; i < rows.size(); ++i) {
        const int r = rows[i];
        if (ds) ds->MoveTo(r);
        RunEvent(d->Band, d->Band->OnAfterData, "OnAfterData");
        groupValues(cur);
        int from = groups;
        for (int g = 0; g < groups; ++g)
            if (i == 0 || fsvar::Compare(cur[g], prev[g]) != 0 || cur[g].IsNull() != prev[g].IsNull()) {
                from = g;
                break;
            }
        for (int g = from; g < groups; ++g) {
            ShowBand(d->GroupHeaders[g]);
            if (d->GroupHeaders[g]->ReprintOnNewPage) ReprintHeaders.append(d->GroupHeaders[g]);
        }
        LineNo = i + 1;
        ShowBand(d->Band);
        for (TDataBand* det : d->Details) {
            RunDataBand(det);
            LineNo = i + 1;
        }
        if (ds) ds->MoveTo(r);
        if (groups > 0) {
            // Which groups end here: look at the next row's values.
            int close = groups;
            if (i == rows.size() - 1) {
                close = 0;
            } else {
                QList<Variant> next;
                if (ds) ds->MoveTo(rows[i + 1]);
                groupValues(next);
                if (ds) ds->MoveTo(r);
                for (int g = 0; g < groups; ++g)
                    if (fsvar::Compare(next[g], cur[g]) != 0 || next[g].IsNull() != cur[g].IsNull()) {
                        close = g;
                        break;
                    }
            }
            for (int g = groups - 1; g >= close; --g) {
                ReprintHeaders.removeAll(d->GroupHeaders[g]);
                if (d->GroupFooters[g]) ShowBand(d->GroupFooters[g]);
            }
        }
        prev = cur;
    }
    ReprintHeaders.removeAll(d->Header);
    if (d->Footer) ShowBand(d->Footer);
}

// --- passes ----------------------------------------------------------------------------------------------

void TfrxEngine::Pass()
{
    Work = Pristine->CloneTree();
    Components.clear();
    Proxies.clear();
    Aggregates.clear();
    AggByCall.clear();
    AggByDataBand.clear();
    AggByOwner.clear();
    DataBands.clear();
    Pages.clear();
    ReprintHeaders.clear();
    PageNo = 0;
    LineNo = 0;
    PassVars = StartVars;
    Work->ForEach([this](TfrxComponent* c) {
        const QString name = c->Name.toLower();
        if (!name.isEmpty() && !Components.contains(name)) Components.insert(name, c);
    });
    EngineObj = std::make_shared<TfrxEngineObject>(this);
    VariablesObj = std::make_shared<TfrxVariablesObject>(this);
    ReportObj = std::make_shared<TfrxReportObject>(VariablesObj);

    S.Execute();
    const TfrxNode* root = Work->Node();
    RunEvent(Work.get(), root->Prop(QStringLiteral("OnStartReport")), "OnStartReport");
    for (const auto& child : Work->Children()) {
        auto* page = dynamic_cast<TfrxReportPage*>(child.get());
        if (!page || !page->Visible) continue;
        Page = page;
        PageHeader = PageFooter = nullptr;
        TfrxBand* summary = nullptr;
        for (const auto& c : page->Children()) {
            auto* b = dynamic_cast<TfrxBand*>(c.get());
            if (!b) continue;
            if (b->Kind == TfrxBandKind::bkPageHeader) PageHeader = b;
            else if (b->Kind == TfrxBandKind::bkPageFooter) PageFooter = b;
            else if (b->Kind == TfrxBandKind::bkReportSummary) summary = b;
        }
        const size_t firstBand = DataBands.size();
        Collect(page);
        TfrxBand* firstMaster = nullptr;
        for (size_t i = firstBand; i < DataBands.size(); ++i)
            if (DataBands[i]->Band->Kind == TfrxBandKind::bkMasterData) {
                firstMaster = DataBands[i]->Band;
                break;
            }
        RegisterAggregates(page, firstMaster);
        NewPage(true);
        for (size_t i = firstBand; i < DataBands.size(); ++i)
            if (DataBands[i]->Band->Kind == TfrxBandKind::bkMasterData) RunDataBand(DataBands[i].get());
        if (summary) ShowBand(summary);
        EndPage();
    }
    RunEvent(Work.get(), root->Prop(QStringLiteral("OnStopReport")), "OnStopReport");
}

void TfrxEngine::Run()
{
    for (TfrxDataSource* ds : R.DataSets()) ds->Open();
    const TfrxNode* root = R.Root();
    bool needTotal = R.DoublePass() || R.ScriptText().contains(QLatin1String("TotalPages"), Qt::CaseInsensitive);
    if (!needTotal)
        const_cast<TfrxNode*>(root)->ForEachElement([&](TfrxNode* n) {
            if (!needTotal && n->Prop(QStringLiteral("Text")).contains(QLatin1String("TotalPages"), Qt::CaseInsensitive)) needTotal = true;
        });
    const QString lang = R.ScriptLanguage();
    const QString script = R.ScriptText();
    if (!lang.isEmpty() && lang.compare(QLatin1String("PascalScript"), Qt::CaseInsensitive) != 0 && !script.trimmed().isEmpty())
        throw EfrxError(QStringLiteral("Script language \"%1\" is not supported").arg(lang));
    // The script, the items and the memo texts are compiled once for both passes.
    S.SetLines(script);
    Pristine = frxCreateItemTree(root);
    Pristine->ForEach([this](TfrxComponent* c) {
        if (auto* memo = dynamic_cast<TfrxMemoView*>(c))
            memo->Compiled = Compile(memo->Text, memo->ExpressionDelimiters, memo->AllowExpressions, memo->Name);
    });
    TemplateVars = R.Variables();
    StartVars = R.VariableValues();
    if (needTotal) {
        FinalPass = false;
        TotalPages = 0;
        Pass();
        TotalPages = static_cast<int>(Pages.size());
    }
    FinalPass = true;
    Pass();
    Work.reset();
}

bool TfrxReport::PrepareReport()
{
    FPages.clear();
    TfrxEngine engine(*this);
    FScript->SetHost(&engine);
    {
        const auto unhost = Finally([this] { FScript->SetHost(nullptr); });
        // A report that fails to prepare keeps no pages.
        auto clear = Finally([this] { FPages.clear(); });
        engine.Run();
        clear.Dismiss();
    }
    FPages = std::move(engine.Pages);
    FVariableValues = engine.PassVars;
    return true;
}
