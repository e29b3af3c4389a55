// What scripts see of a running report: its items and their lines as objects, the Engine, Report
// and Variables objects, and the identifiers, fields and aggregates the script host looks up.
#include "platform/report/EngineCore.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"

#include <QLocale>

#include <cmath>

namespace {

// A number read from a data set as the decimal it was stored as, so that it rounds as the same
// number written in a script does.
Variant AsWritten(const Variant& v)
{
    // Only doubles are rewritten; integers, texts, dates and other types pass through unchanged.
    if (v.Type() != TVarType::Double) return v;
    const double d = v.ToDouble();
    // NaN and infinities have no decimal text to read back, so they stay as they are.
    if (!std::isfinite(d)) return v;
    // The shortest text that reads back as the same double, e.g. "0.1" rather than its long binary
    // expansion.
    const QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    // Seeded with d, then read again from the decimal text into long double, so the extended value
    // is the one nearest that decimal.
    long double written = d;
    TryParseCNumber(text, written);
    return Variant(written);
}

}  // namespace

// --- script objects ----------------------------------------------------------------------------------

bool TfrxItemObject::GetProp(const QString& name, TfsValue& v)
{
    // FPrefix is empty for an item's own proxy and ends in '.' for a sub-object proxy, so
    // Memo1.Font.Size asks the item for the key "Font.Size".
    const QString key = FPrefix + name;
    const QString lower = key.toLower();
    // Memo, Lines and ClassName are special only at the top level; under a prefix such names go to
    // the item like any other key.
    if (FPrefix.isEmpty()) {
        if (lower == QLatin1String("memo") || lower == QLatin1String("lines")) {
            auto* memo = dynamic_cast<TfrxMemoView*>(I);
            // An item that is not a memo has no Lines object, and the name is answered as unknown.
            if (!memo) return false;
            // A new lines wrapper on each read, bound to the same memo, so its changes go straight
            // to the memo's Text.
            v = TfsValue::Object(std::make_shared<TfrxLinesObject>(E, memo));
            return true;
        }
        if (lower == QLatin1String("classname")) {
            v = Variant(I->ClassName());
            return true;
        }
    }
    // A name the item reports as a sub-object gives a further proxy that carries the key so far,
    // so chains of any depth build one dotted key.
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
    // A sub-object as a whole cannot be assigned; its leaf properties are set through the nested
    // proxy.
    if (IsSubObject(lower)) return false;
    // Changing is told before either write path below.
    E->Changing(I);
    if (FPrefix.isEmpty() && (lower == QLatin1String("memo") || lower == QLatin1String("lines"))) {
        // Assigning to Memo or Lines replaces the whole Text with the value as text.
        I->SetProp(QStringLiteral("Text"), TfsValue(Variant(fsvar::ToText(v.V))));
        return true;
    }
    // Returns true whatever the item does with the key, since the item's result is not checked.
    I->SetProp(key, v);
    return true;
}

void TfrxLinesObject::SetText(const QString& text)
{
    // Each text change made through the lines object passes here, so Changing is told about the
    // memo first.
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
    // Only Text can be set; Count is read from the lines.
    if (name.compare(QLatin1String("Text"), Qt::CaseInsensitive) != 0) return false;
    SetText(fsvar::ToText(v.V));
    return true;
}

bool TfrxLinesObject::CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r)
{
    // Works on a copy of the lines; each change joins them again with CRLF and writes the whole
    // text back.
    QStringList l = Lines();
    if (name.compare(QLatin1String("Add"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
        const QString line = fsvar::ToText(args[0].V);
        // The size the text will have: the current length, two characters of CRLF, and the new
        // line.
        fsCheckBuiltText(qint64(M->Text.size()) + 2 + line.size());
        l.append(line);
        SetText(l.join(QLatin1String("\r\n")));
        // Returns the new line's index, e.g. 2 after adding to a text of two lines.
        r = Variant(static_cast<qint64>(l.size() - 1));
        return true;
    }
    if (name.compare(QLatin1String("Clear"), Qt::CaseInsensitive) == 0) {
        SetText(QString());
        return true;
    }
    if (name.compare(QLatin1String("Items"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
        const qint64 i = args[0].V.ToInt64();
        // Indexes are zero-based; with three lines, Items(3) raises the error.
        if (i < 0 || i >= l.size()) throw EfsScriptError(QStringLiteral("List index out of bounds (%1)").arg(i));
        r = Variant(l[i]);
        return true;
    }
    if (name.compare(QLatin1String("SetItems"), Qt::CaseInsensitive) == 0 && args.size() == 2) {
        const qint64 i = args[0].V.ToInt64();
        if (i < 0 || i >= l.size()) throw EfsScriptError(QStringLiteral("List index out of bounds (%1)").arg(i));
        // Converted with ToString here, where Add uses fsvar::ToText.
        l[i] = args[1].V.ToString();
        fsCheckBuiltText(qint64(M->Text.size()) + l[i].size());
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
        // CurY and PageHeight count from ContentTop, so scripts see positions inside the content
        // area.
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
        // The inverse of the read: the script's relative value is stored as an absolute position.
        E->CurY = E->ContentTop + static_cast<double>(v.V.ToExtended());
        return true;
    }
    bool CallMethod(const QString& name, const QList<TfsValue>&, TfsValue&) override
    {
        if (name.compare(QLatin1String("NewPage"), Qt::CaseInsensitive) != 0) return false;
        E->NewPageFromScript();
        return true;
    }

private:
    TfrxEngine* E;
};

// Report.Variables['Name'], read and written.
class TfrxVariablesObject : public TfsObject {
public:
    explicit TfrxVariablesObject(TfrxEngine* e) : E(e) {}
    // Variables has no plain properties; it is read and written only through Items and SetItems.
    bool GetProp(const QString&, TfsValue&) override { return false; }
    bool SetProp(const QString&, const TfsValue&) override { return false; }
    bool CallMethod(const QString& name, const QList<TfsValue>& args, TfsValue& r) override
    {
        if (name.compare(QLatin1String("Items"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
            Variant v;
            // An unknown name is a script error, not a null value.
            if (!E->FindVariable(args[0].V.ToString(), v)) throw EfsScriptError(QStringLiteral("Unknown variable \"%1\"").arg(args[0].V.ToString()));
            r = v;
            return true;
        }
        if (name.compare(QLatin1String("SetItems"), Qt::CaseInsensitive) == 0 && args.size() == 2) {
            // SetVariable adds the variable when it does not exist yet.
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
    // Holds the same Variables object the engine keeps, so Report.Variables and the engine's
    // object are one.
    explicit TfrxReportObject(std::shared_ptr<TfsObject> vars) : V(std::move(vars)) {}
    bool GetProp(const QString& name, TfsValue& v) override
    {
        if (name.compare(QLatin1String("Variables"), Qt::CaseInsensitive) != 0) return false;
        // Hands out a raw pointer; V keeps the object alive as long as this Report object lives.
        v = TfsValue::Object(V.get());
        return true;
    }
    bool SetProp(const QString&, const TfsValue&) override { return false; }

private:
    std::shared_ptr<TfsObject> V;
};

}  // namespace

void TfrxEngine::MakeScriptObjects()
{
    // FindIdent hands out the raw pointers of these, so they are built before scripts look up
    // Engine or Report.
    EngineObj = std::make_shared<TfrxEngineObject>(this);
    VariablesObj = std::make_shared<TfrxVariablesObject>(this);
    ReportObj = std::make_shared<TfrxReportObject>(VariablesObj);
}

// --- host ------------------------------------------------------------------------------------------

TfsValue TfrxEngine::ObjectOf(TfrxComponent* item)
{
    // One proxy per item, kept in Proxies: repeated lookups give the same object, and the map
    // keeps alive what the raw pointer refers to.
    auto& p = Proxies[item];
    if (!p) p = std::make_shared<TfrxItemObject>(this, item);
    return TfsValue::Object(p.get());
}

bool TfrxEngine::FindVariable(const QString& name, Variant& value)
{
    // PassVars are searched first, so a variable set at run time shadows a template variable of
    // the same name.
    for (auto it = PassVars.constBegin(); it != PassVars.constEnd(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            const Variant& v = *it;
            // Texts are expressions, as in the template; a text that is not one stands as it is.
            if (v.IsString()) {
                try {
                    // A text value is evaluated on each lookup, so it reads the state of the
                    // moment, not of the time it was set.
                    value = S.Evaluate(Expr(v.RawString()));
                } catch (const EfsScriptError&) {
                    // Only script errors fall back to the raw text; other exceptions, cancellation
                    // among them, go on.
                    value = v;
                }
            } else {
                value = v;
            }
            return true;
        }
    for (const auto& var : TemplateVars)
        if (var.first.compare(name, Qt::CaseInsensitive) == 0) {
            // The template's expression is evaluated on each read; a blank one reads as an empty
            // Variant.
            value = var.second.trimmed().isEmpty() ? Variant() : S.Evaluate(Expr(var.second));
            return true;
        }
    return false;
}

void TfrxEngine::SetVariable(const QString& name, const Variant& value)
{
    // An existing entry keeps its key's spelling; a new name is inserted as given.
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
    // A highlight's condition reads the value of the memo it belongs to.
    if (InHighlight && n == QLatin1String("value")) { value = MemoValue; return true; }
    // Built-in names come before variables, so a variable called Page or Date is never reached by
    // name.
    if (n == QLatin1String("page") || n == QLatin1String("page#")) { value = Variant(PageNo); return true; }
    if (n == QLatin1String("totalpages") || n == QLatin1String("totalpages#")) { value = Variant(TotalPages); return true; }
    if (n == QLatin1String("line") || n == QLatin1String("line#")) { value = Variant(LineNo); return true; }
    if (n == QLatin1String("date")) { value = Variant(Date()); return true; }
    if (n == QLatin1String("time")) { value = Variant(Time()); return true; }
    if (n == QLatin1String("engine")) { value = TfsValue::Object(EngineObj.get()); return true; }
    if (n == QLatin1String("report")) { value = TfsValue::Object(ReportObj.get()); return true; }
    Variant v;
    if (FindVariable(name, v)) { value = v; return true; }
    // Components are keyed by the lower-cased name, hence n rather than name.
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
    // Only names declared in the template can be assigned as plain identifiers; the value lands in
    // PassVars and so shadows the template expression from then on.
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
    // Unknown data sets and fields are errors even when there are no records; a known field of an
    // empty data set reads Null.
    if (!ds) throw EfsScriptError(QStringLiteral("Unknown data set \"%1\"").arg(dataSet));
    if (!ds->HasField(field)) throw EfsScriptError(QStringLiteral("Unknown field \"%1\" in data set \"%2\"").arg(field, dataSet));
    if (ds->RecordCount() == 0) return Variant::Null();
    return AsWritten(ds->Value(field));
}

bool TfrxEngine::GetAggregate(const TfsNode* call, Variant& result)
{
    // Aggregates are found by their parse node, which is why each memo's text is parsed
    // separately; a node with no aggregate reads 0.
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
