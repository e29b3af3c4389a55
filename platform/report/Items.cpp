/*
 * Builds per-class property tables that turn template attribute text into typed item fields and
 * expose those same fields to scripts, then uses them to load report items from template nodes and
 * turn views into prepared objects for drawing. Each ClassProps copies its base class's table once
 * into a function-local static and adds or replaces entries through TfrxPropBuilder, so a derived
 * class answers every base property too. Read feeds a node's attributes through the table and then
 * calls Loaded for fix-ups that need all attributes in place. A mutex-guarded registry maps class
 * names to factories, and frxCreateItemTree builds a component tree from a node tree with them.
 * The last functions unwrap and decode stored picture bytes.
 */
#include "platform/report/Items.h"

#include <QMutex>
#include <QtEndian>
#include <cmath>
#include <limits>

// --- property tables --------------------------------------------------------------------------------

void TfrxPropTable::Add(TfrxPropInfo info)
{
    // Keys are lower-cased, so lookups ignore case. A name already present overwrites its entry at
    // the same index rather than appending, so a derived class redefining a base property keeps
    // the base's position and the table never holds two entries for one name.
    const QString key = info.Name.toLower();
    auto it = FIndex.constFind(key);
    if (it != FIndex.constEnd()) {
        FProps[*it] = std::move(info);
        return;
    }
    // The index is taken before the append, so it is the position the new entry lands at (0 for
    // the first entry).
    FIndex.insert(key, static_cast<int>(FProps.size()));
    FProps.append(std::move(info));
}

// Case-insensitive lookup; nullptr when the name is unknown. The pointer refers into the stored
// entries, and a later Add may move them.
const TfrxPropInfo* TfrxPropTable::Find(const QString& name) const
{
    auto it = FIndex.constFind(name.toLower());
    return it == FIndex.constEnd() ? nullptr : &FProps[*it];
}

namespace {

// Numbers in templates are written with '.'; older files may carry ','.
bool ParseNumber(const QString& text, double& value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    value = t.toDouble(&ok);
    if (!ok) value = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    // "inf" and "nan" read as numbers, but no size or position is one.
    return ok && std::isfinite(value);
}

// A number as a whole number of type T, held to T's range (a cast beyond it is undefined).
template <class T>
T ToWhole(long double d)
{
    // NaN maps to 0 and anything at or past the limits of T is pinned to them, so
    // ToWhole<int>(3e10) is 2147483647. Values in range are truncated toward zero, so -3.7 gives
    // -3.
    if (std::isnan(d)) return T(0);
    if (d <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (d >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

long double NumberOf(const TfsValue& v)
{
    // Text is parsed with ParseNumber, and text that does not parse counts as 0; a null or empty
    // value also counts as 0.
    if (v.V.IsString()) {
        double d = 0;
        return ParseNumber(v.V.RawString(), d) ? d : 0;
    }
    return v.V.IsNullOrEmpty() ? 0 : v.V.ToExtended();
}

// A number as scripts see it: whole numbers as integers, as the template text reads.
Variant NumberValue(double d)
{
    // 12.0 becomes the integer 12 and 12.5 stays a double. The 1e15 bound keeps the cast well
    // inside qint64 and inside the range where a double holds every whole number exactly.
    if (d == std::trunc(d) && std::abs(d) < 1e15) return Variant(static_cast<qint64>(d));
    return Variant(d);
}

qint64 ColorValue(const QColor& c)
{
    // Red goes in the low byte and blue in the third, so pure red is 0xFF and pure blue is
    // 0xFF0000. An invalid colour maps to the value GetProp also gives as the default for "color".
    if (!c.isValid()) return 0x1FFFFFFF;  // clNone
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QColor ColorOf(const TfsValue& v)
{
    // Text goes through frxTryParseColor, and text it rejects yields an invalid QColor. Any other
    // value is read as a packed integer by frxColor.
    if (v.V.IsString()) {
        QColor c;
        return frxTryParseColor(v.V.RawString(), c) ? c : QColor();
    }
    return frxColor(v.V.ToInt64());
}

// Comparison ignores case and surrounding spaces in the looked-up name; -1 when no entry matches.
int IndexOfName(const QStringList& names, const QString& name)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name.trimmed(), Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// A set as the template writes it: a number, or names ("fsBold, fsItalic" or "[fsBold]").
int BitsOf(const QStringList& names, const QString& text)
{
    // A plain number is taken as the mask itself, so "5" gives 5. Otherwise "[fsBold,
    // fsUnderline]" loses its brackets, splits into "fsBold" and " fsUnderline", and sets bits 0
    // and 2, giving 5. Unknown names are skipped, and empty text gives 0.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (ok) return n;
    int bits = 0;
    QString t = text;
    t.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    for (const QString& part : t.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int i = IndexOfName(names, part);
        if (i >= 0) bits |= 1 << i;
    }
    return bits;
}

// The typed accessors of one item class. A field is a data member of the class (or of a base), or a
// function of the item that gives the field (for members of members, such as Font.Name).
template <class C>
class TfrxPropBuilder {
public:
    // The builder only adds to the table it refers to, so that table must outlive it.
    explicit TfrxPropBuilder(TfrxPropTable& table) : T(table) {}

    template <class F>
    void Number(const char* name, F field)
    {
        // Read keeps the current value when the text does not parse. Get reports 10.0 as the
        // integer 10 through NumberValue. Set goes through NumberOf, so a script string that does
        // not parse stores 0.
        const auto access = Accessor(field);
        Add(name, TfrxPropType::ptNumber, {},
            [access](C& c, const QString& s) { double d; if (ParseNumber(s, d)) access(c) = d; },
            [access](const C& c) { return TfsValue(NumberValue(access(const_cast<C&>(c)))); },
            [access](C& c, const TfsValue& v) { access(c) = static_cast<double>(NumberOf(v)); });
    }
    template <class F>
    void Integer(const char* name, F field)
    {
        // The target type is the field's own type, taken from the accessor's return. ToWhole
        // truncates and clamps, so a Tag of "3.9" reads as 3 and an out-of-range script value
        // stores that type's limit.
        const auto access = Accessor(field);
        Add(name, TfrxPropType::ptInteger, {},
            [access](C& c, const QString& s) { double d; if (ParseNumber(s, d)) access(c) = ToWhole<std::remove_reference_t<decltype(access(c))>>(d); },
            [access](const C& c) { return TfsValue(Variant(static_cast<qint64>(access(const_cast<C&>(c))))); },
            [access](C& c, const TfsValue& v) { access(c) = ToWhole<std::remove_reference_t<decltype(access(c))>>(NumberOf(v)); });
    }
    template <class F>
    void Boolean(const char* name, F field)
    {
        // Only "True" or "False" (any case, spaces trimmed) change the field on read; any other
        // text keeps the current value.
        const auto access = Accessor(field);
        Add(name, TfrxPropType::ptBoolean, {},
            [access](C& c, const QString& s) {
                const QString t = s.trimmed();
                if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) access(c) = true;
                else if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) access(c) = false;
            },
            [access](const C& c) { return TfsValue(Variant(access(const_cast<C&>(c)))); },
            [access](C& c, const TfsValue& v) { access(c) = fsvar::ToBool(v.V); });
    }
    template <class F>
    void Text(const char* name, F field)
    {
        // Read stores the attribute text as given, without trimming.
        const auto access = Accessor(field);
        Add(name, TfrxPropType::ptText, {},
            [access](C& c, const QString& s) { access(c) = s; },
            [access](const C& c) { return TfsValue(Variant(access(const_cast<C&>(c)))); },
            [access](C& c, const TfsValue& v) { access(c) = fsvar::ToText(v.V); });
    }
    // An unreadable colour leaves the default; clNone is invalid (transparent).
    template <class F>
    void Color(const char* name, F field)
    {
        // Unlike read, a script set stores whatever ColorOf gives, so an unreadable string there
        // stores an invalid (transparent) colour.
        const auto access = Accessor(field);
        Add(name, TfrxPropType::ptColor, {},
            [access](C& c, const QString& s) { QColor q; if (frxTryParseColor(s, q)) access(c) = q; },
            [access](const C& c) { return TfsValue(Variant(ColorValue(access(const_cast<C&>(c))))); },
            [access](C& c, const TfsValue& v) { access(c) = ColorOf(v); });
    }
    template <class F>
    void Enum(const char* name, const QStringList& names, F field)
    {
        // A name match comes first, then a number used as an index: with HAlign, "haCenter" and
        // "2" both give 2, while "7" or "foo" leave the field unchanged. Get uses names.value,
        // which yields an empty string for an index outside the list.
        const auto access = Accessor(field);
        Add(name, TfrxPropType::ptEnum, names,
            [access, names](C& c, const QString& s) {
                const int i = IndexOfName(names, s);
                bool ok = false;
                const int n = s.trimmed().toInt(&ok);
                if (i >= 0) access(c) = i;
                else if (ok && n >= 0 && n < names.size()) access(c) = n;
            },
            [access, names](const C& c) { return TfsValue(Variant(names.value(access(const_cast<C&>(c))))); },
            [access, names](C& c, const TfsValue& v) {
                // Strings are matched by name and other values are used as an index; -1 or
                // anything outside the list leaves the field unchanged.
                const int i = v.V.IsString() ? IndexOfName(names, v.V.RawString()) : static_cast<int>(v.V.ToInt64());
                if (i >= 0 && i < names.size()) access(c) = i;
            });
    }
    template <class F>
    void Set(const char* name, const QStringList& names, F field)
    {
        // Read builds the mask with BitsOf. Get lists the names of the set bits in bit order and
        // drops bits at or above names.size(). Set takes a value that is not a set as a raw mask.
        const auto access = Accessor(field);
        Add(name, TfrxPropType::ptSet, names,
            [access, names](C& c, const QString& s) { access(c) = BitsOf(names, s); },
            [access, names](const C& c) {
                TfsValue v;
                v.IsSet = true;
                const int bits = access(const_cast<C&>(c));
                for (int b = 0; b < names.size(); ++b)
                    if (bits & (1 << b)) v.Items.append(Variant(names[b]));
                return v;
            },
            [access, names](C& c, const TfsValue& v) {
                if (!v.IsSet) {
                    access(c) = static_cast<int>(v.V.ToInt64());
                    return;
                }
                int bits = 0;
                for (const Variant& i : v.Items) {
                    // Item names map to their bit; items that are not strings are OR-ed in as raw
                    // masks, so a set holding "fsBold" and 4 gives 5.
                    const int b = i.IsString() ? IndexOfName(names, i.RawString()) : -1;
                    bits |= b >= 0 ? 1 << b : static_cast<int>(i.ToInt64());
                }
                access(c) = bits;
            });
    }
    // A property with its own reading and script access.
    void Custom(const char* name, TfrxPropType type, std::function<void(C&, const QString&)> read,
                std::function<TfsValue(const C&)> get, std::function<void(C&, const TfsValue&)> set)
    {
        // The three functions are stored as given; this entry has no typed defaults.
        Add(name, type, {}, std::move(read), std::move(get), std::move(set));
    }

private:
    template <class F>
    static auto Accessor(F field)
    {
        // A data-member pointer becomes a lambda returning (c.*field); the parentheses make
        // decltype(auto) yield an lvalue reference, so assignments reach the item. Any other
        // callable is used unchanged and must return a reference for the same reason.
        if constexpr (std::is_member_object_pointer_v<F>)
            return [field](C& c) -> decltype(auto) { return (c.*field); };
        else
            return field;
    }
    void Add(const char* name, TfrxPropType type, const QStringList& names, std::function<void(C&, const QString&)> read,
             std::function<TfsValue(const C&)> get, std::function<void(C&, const TfsValue&)> set)
    {
        // The typed functions are wrapped to take the base TfrxComponent and static_cast it back
        // to C. This assumes every component the entry is applied to really is a C or derived from
        // it.
        TfrxPropInfo info;
        info.Name = QString::fromLatin1(name);
        info.Type = type;
        info.Names = names;
        info.Read = [read](TfrxComponent& c, const QString& s) { read(static_cast<C&>(c), s); };
        info.Get = [get](const TfrxComponent& c) { return get(static_cast<const C&>(c)); };
        info.Set = [set](TfrxComponent& c, const TfsValue& v) { set(static_cast<C&>(c), v); };
        T.Add(std::move(info));
    }
    TfrxPropTable& T;
};

// A class's table: its base's properties, then its own (one of the same name replaces the base's).
template <class C, class F>
TfrxPropTable DerivedProps(const TfrxPropTable& base, F addOwn)
{
    // The base table is copied, so adding to it here never changes the base class's own table.
    // Entries named like a base entry replace it in place through TfrxPropTable::Add.
    TfrxPropTable t = base;
    TfrxPropBuilder<C> b(t);
    addOwn(b);
    return t;
}

// A name's position is its bit: fsBold is 1, fsItalic 2, fsUnderline 4 and fsStrikeOut 8.
const QStringList kFontStyles = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
// ftLeft is 1, ftRight 2, ftTop 4 and ftBottom 8, so a frame type of 15 draws all four sides.
const QStringList kFrameTypes = {"ftLeft", "ftRight", "ftTop", "ftBottom"};

template <class C>
void AddFont(TfrxPropBuilder<C>& b)
{
    // The template writes the font as dotted attributes, so each field goes through a function
    // returning a reference into the item's Font.
    b.Text("Font.Name", [](C& c) -> QString& { return c.Font.Name; });
    // A non-positive size falls back to 10. Reading sets SizeGiven, which makes Font.Height ignore
    // itself whatever order the two attributes come in; a script set does not touch the flag.
    b.Custom("Font.Size", TfrxPropType::ptNumber,
             [](C& c, const QString& s) {
                 double d;
                 if (!ParseNumber(s, d)) return;
                 c.Font.Size = d > 0 ? d : 10;
                 c.Font.SizeGiven = true;
             },
             [](const C& c) { return TfsValue(NumberValue(c.Font.Size)); },
             [](C& c, const TfsValue& v) {
                 const double d = static_cast<double>(NumberOf(v));
                 c.Font.Size = d > 0 ? d : 10;
             });
    // The height in pixels at 96 per inch, negative for the character height; Font.Size wins.
    b.Custom("Font.Height", TfrxPropType::ptNumber,
             [](C& c, const QString& s) {
                 // A Height of -13 gives 13 × 72 / 96 = 9.75 points, and 0 falls back to 10. The
                 // getter goes the other way and negates: Size 10 gives round(13.33) = 13,
                 // reported as -13.
                 double d;
                 if (c.Font.SizeGiven || !ParseNumber(s, d)) return;
                 c.Font.Size = std::abs(d) * 72.0 / 96.0;
                 if (c.Font.Size <= 0) c.Font.Size = 10;
             },
             [](const C& c) { return TfsValue(Variant(-static_cast<qint64>(std::llround(c.Font.Size * 96.0 / 72.0)))); },
             [](C& c, const TfsValue& v) {
                 // A script set converts the height the same way but ignores SizeGiven, so it
                 // always replaces the size.
                 c.Font.Size = std::abs(static_cast<double>(NumberOf(v))) * 72.0 / 96.0;
                 if (c.Font.Size <= 0) c.Font.Size = 10;
             });
    b.Set("Font.Style", kFontStyles, [](C& c) -> int& { return c.Font.Style; });
    b.Custom("Font.Color", TfrxPropType::ptColor,
             [](C& c, const QString& s) {
                 QColor q;
                 // A parsed but invalid colour becomes black, because text cannot be transparent;
                 // text that does not parse keeps the current colour.
                 if (frxTryParseColor(s, q)) c.Font.Color = q.isValid() ? q : QColor(Qt::black);
             },
             [](const C& c) { return TfsValue(Variant(ColorValue(c.Font.Color))); },
             [](C& c, const TfsValue& v) {
                 const QColor q = ColorOf(v);
                 c.Font.Color = q.isValid() ? q : QColor(Qt::black);
             });
}

// One property of a highlight by its name inside the highlight ("Font.Color", "Condition").
void ReadHighlightProp(TfrxHighlight& h, const QString& name, const QString& value)
{
    // The name is matched in lower case. Each font field that is read sets its bit in FontGiven,
    // which records which parts of the highlight's font were given. Names it does not know are
    // ignored.
    const QString n = name.toLower();
    double d;
    QColor q;
    auto flag = [&value](bool& target) {
        if (value.trimmed().compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) target = true;
        else if (value.trimmed().compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) target = false;
    };
    if (n == QLatin1String("condition")) h.Condition = value;
    else if (n == QLatin1String("applyfont")) flag(h.ApplyFont);
    else if (n == QLatin1String("applyfill")) flag(h.ApplyFill);
    else if (n == QLatin1String("visible")) flag(h.Visible);
    else if (n == QLatin1String("font.name")) {
        h.Font.Name = value;
        h.FontGiven |= TfrxHighlight::gName;
    } else if (n == QLatin1String("font.size") && ParseNumber(value, d) && d > 0) {
        h.Font.Size = d;
        h.FontGiven |= TfrxHighlight::gSize | TfrxHighlight::gPoints;
    } else if (n == QLatin1String("font.height") && !(h.FontGiven & TfrxHighlight::gPoints) && ParseNumber(value, d) && d != 0) {
        h.Font.Size = std::abs(d) * 72.0 / 96.0;
        h.FontGiven |= TfrxHighlight::gSize;
    } else if (n == QLatin1String("font.style")) {
        h.Font.Style = BitsOf(kFontStyles, value);
        h.FontGiven |= TfrxHighlight::gStyle;
    } else if (n == QLatin1String("font.color") && frxTryParseColor(value, q)) {
        h.Font.Color = q.isValid() ? q : QColor(Qt::black);
        h.FontGiven |= TfrxHighlight::gColor;
    } else if ((n == QLatin1String("color") || n == QLatin1String("fill.backcolor")) && frxTryParseColor(value, q)) {
        // The older form gives the fill as Color; clNone leaves the memo's own fill.
        h.Fill = q;
        h.FillGiven = q.isValid();
    }
}

// The memo's one highlight as its "Highlight.*" properties.
void AddHighlight(TfrxPropBuilder<TfrxMemoView>& b)
{
    // Eleven inner names, each registered as "Highlight." plus the name; the joined name is a
    // temporary that lives until Custom has copied it.
    static const char* const names[] = {"Condition", "ApplyFont", "ApplyFill", "Visible", "Font.Name", "Font.Size",
                                        "Font.Height", "Font.Style", "Font.Color", "Color", "Fill.BackColor"};
    for (const char* name : names) {
        const QString inner = QString::fromLatin1(name);
        // Highlight 0 is created on first write, with a copy of the memo's font at that moment.
        // Memo font attributes read after the first Highlight.* attribute therefore do not reach
        // that highlight.
        auto first = [](TfrxMemoView& c) -> TfrxHighlight& {
            if (c.Highlights.isEmpty()) {
                TfrxHighlight h;
                h.Font = c.Font;
                c.Highlights.append(h);
            }
            return c.Highlights.first();
        };
        b.Custom((QByteArrayLiteral("Highlight.") + name).constData(), TfrxPropType::ptText,
                 [inner, first](TfrxMemoView& c, const QString& s) { ReadHighlightProp(first(c), inner, s); },
                 [inner](const TfrxMemoView& c) {
                     // With no highlights, value(0) gives a default TfrxHighlight. Only the
                     // condition, visibility and colours answer; every other inner name reads as
                     // an empty string.
                     const TfrxHighlight h = c.Highlights.value(0);
                     const QString n = inner.toLower();
                     if (n == QLatin1String("condition")) return TfsValue(Variant(h.Condition));
                     if (n == QLatin1String("visible")) return TfsValue(Variant(h.Visible));
                     if (n == QLatin1String("font.color")) return TfsValue(Variant(ColorValue(h.Font.Color)));
                     if (n == QLatin1String("color") || n == QLatin1String("fill.backcolor")) return TfsValue(Variant(ColorValue(h.FillGiven ? h.Fill : QColor())));
                     return TfsValue(Variant(QString()));
                 },
                 [inner, first](TfrxMemoView& c, const TfsValue& v) {
                     // The value is turned back into text so it can go through the same parser as
                     // the template. Colours given as numbers are written as their decimal integer
                     // rather than through ToString.
                     const QString n = inner.toLower();
                     QString text = v.V.ToString();
                     if (n == QLatin1String("font.color") || n == QLatin1String("color") || n == QLatin1String("fill.backcolor"))
                         text = v.V.IsString() ? v.V.RawString() : QString::number(v.V.ToInt64());
                     ReadHighlightProp(first(c), inner, text);
                 });
    }
}

}  // namespace

// --- TfrxComponent -----------------------------------------------------------------------------------

TfrxComponent::~TfrxComponent() = default;

QString TfrxComponent::ClassName() const
{
    // The class name set by a registry factory comes first; otherwise the node's, or empty when
    // there is neither.
    if (!FClassName.isEmpty()) return FClassName;
    return FNode ? FNode->ClassName() : QString();
}

const TfrxPropTable& TfrxComponent::ClassProps()
{
    // Built once on first call (a function-local static, so initialisation is thread-safe), and
    // every other table starts from this one.
    static const TfrxPropTable table = DerivedProps<TfrxComponent>(TfrxPropTable(), [](TfrxPropBuilder<TfrxComponent>& b) {
        b.Text("Name", &TfrxComponent::Name);
        b.Number("Left", &TfrxComponent::Left);
        b.Number("Top", &TfrxComponent::Top);
        b.Number("Width", &TfrxComponent::Width);
        b.Number("Height", &TfrxComponent::Height);
        b.Boolean("Visible", &TfrxComponent::Visible);
        b.Integer("Tag", &TfrxComponent::Tag);
        b.Text("OnBeforePrint", &TfrxComponent::OnBeforePrint);
        b.Text("OnAfterPrint", &TfrxComponent::OnAfterPrint);
    });
    return table;
}

void TfrxComponent::Read(const TfrxNode* node)
{
    // The node is kept even when it is null, so ClassName and GetProp can fall back to it
    // afterward. An attribute the table does not know is not stored on the item, but GetProp still
    // answers it from the node.
    FNode = node;
    if (!node) return;
    const TfrxPropTable& props = Props();
    for (const auto& a : node->Attributes())
        if (const TfrxPropInfo* p = props.Find(a.first)) p->Read(*this, a.second);
    // Called only after every attribute has been read, so a subclass can fix up values that depend
    // on several attributes.
    Loaded();
}

namespace {

Variant TextToVariant(const QString& s)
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

QString VariantToText(const TfsValue& v)
{
    // A set is joined with commas, as in "fsBold,fsItalic", which BitsOf reads back. Booleans are
    // written "True"/"False", which TextToVariant reads back as booleans.
    if (v.IsSet) {
        QStringList items;
        for (const Variant& i : v.Items) items.append(i.ToString());
        return items.join(QLatin1Char(','));
    }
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

}  // namespace

bool TfrxComponent::GetProp(const QString& name, TfsValue& value) const
{
    // Lookup order: the typed table, then values scripts stored through SetProp, then raw node
    // attributes, then the common defaults below. The first match wins.
    if (const TfrxPropInfo* p = Props().Find(name)) {
        value = p->Get(*this);
        return true;
    }
    const QString key = name.toLower();
    auto it = FExtra.constFind(key);
    if (it != FExtra.constEnd()) {
        value = TextToVariant(*it);
        return true;
    }
    if (FNode && FNode->HasProp(name)) {
        value = TextToVariant(FNode->Prop(name));
        return true;
    }
    // Common properties a class without them still answers, as their defaults.
    static const QHash<QString, Variant> defaults = {
        {"text", Variant(QString())}, {"color", Variant(0x1FFFFFFF)}, {"font.color", Variant(0)},
        {"font.name", Variant(QStringLiteral("Arial"))}, {"font.size", Variant(10)}, {"halign", Variant(QStringLiteral("haLeft"))},
        {"valign", Variant(QStringLiteral("vaTop"))}, {"hint", Variant(QString())}, {"datafield", Variant(QString())},
        {"datasetname", Variant(QString())}, {"stretchmode", Variant(QStringLiteral("smDontStretch"))}, {"wordwrap", Variant(true)},
        {"startnewpage", Variant(false)}, {"stretched", Variant(false)}, {"frame.width", Variant(1)}, {"frame.color", Variant(0)},
        {"condition", Variant(QString())}, {"expression", Variant(QString())}, {"rowcount", Variant(0)},
        {"displayformat.formatstr", Variant(QString())}};
    auto d = defaults.constFind(key);
    if (d == defaults.constEnd()) return false;
    value = *d;
    return true;
}

void TfrxComponent::SetProp(const QString& name, const TfsValue& value)
{
    // Names the table does not know are kept as text in FExtra under the lower-case name.
    // SetProp("MyFlag", true) stores "True", and GetProp then returns the boolean true through
    // TextToVariant.
    if (const TfrxPropInfo* p = Props().Find(name)) {
        p->Set(*this, value);
        return;
    }
    FExtra.insert(name.toLower(), VariantToText(value));
}

std::unique_ptr<TfrxComponent> TfrxComponent::CloneTree() const
{
    // Children are cloned depth-first and attached with AddChild, which points each copy's parent
    // at the new item.
    std::unique_ptr<TfrxComponent> c = Clone();
    for (const auto& child : FChildren.Items) c->AddChild(child->CloneTree());
    return c;
}

TfrxComponent* TfrxComponent::AddChild(std::unique_ptr<TfrxComponent> child)
{
    // Takes ownership of the child. The returned pointer stays valid as long as this item keeps
    // the child.
    child->FParent = this;
    FChildren.Items.push_back(std::move(child));
    return FChildren.Items.back().get();
}

void TfrxComponent::ForEach(const std::function<void(TfrxComponent*)>& fn)
{
    // Pre-order: an item is visited before its children, and children in the order they were
    // added.
    fn(this);
    for (const auto& c : FChildren.Items) c->ForEach(fn);
}

// --- views -------------------------------------------------------------------------------------------

const TfrxPropTable& TfrxView::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxView>(TfrxComponent::ClassProps(), [](TfrxPropBuilder<TfrxView>& b) {
        // The frame is written as dotted attributes, so its fields go through functions returning
        // references into Frame.
        b.Set("Frame.Typ", kFrameTypes, [](TfrxView& c) -> int& { return c.Frame.Typ; });
        b.Number("Frame.Width", [](TfrxView& c) -> double& { return c.Frame.Width; });
        b.Custom("Frame.Color", TfrxPropType::ptColor,
                 [](TfrxView& c, const QString& s) {
                     QColor q;
                     if (!frxTryParseColor(s, q)) return;
                     c.Frame.Color = q.isValid() ? q : QColor(Qt::black);
                     c.Frame.ColorGiven = true;
                 },
                 [](const TfrxView& c) { return TfsValue(Variant(ColorValue(c.Frame.Color))); },
                 [](TfrxView& c, const TfsValue& v) {
                     const QColor q = ColorOf(v);
                     c.Frame.Color = q.isValid() ? q : QColor(Qt::black);
                     c.Frame.ColorGiven = true;
                 });
        b.Color("Color", &TfrxView::Color);
        b.Custom("Fill.BackColor", TfrxPropType::ptColor,
                 [](TfrxView& c, const QString& s) {
                     // FillGiven is set even when the text does not parse; in that case the stored
                     // fill is an invalid colour.
                     QColor q;
                     c.FillGiven = true;
                     c.FillBackColor = frxTryParseColor(s, q) ? q : QColor();
                 },
                 [](const TfrxView& c) { return TfsValue(Variant(ColorValue(c.Fill()))); },
                 [](TfrxView& c, const TfsValue& v) {
                     c.FillGiven = true;
                     c.FillBackColor = ColorOf(v);
                 });
        b.Text("DataSetName", &TfrxView::DataSetName);
        b.Text("DataSet", &TfrxView::DataSet);
        b.Text("DataField", &TfrxView::DataField);
    });
    return table;
}

// Fills the fields every prepared view shares; the fill is whatever Fill() gives, not the Color
// field directly.
void TfrxView::PrepareBase(TfrxPreparedObject& o, const QRectF& rect) const
{
    o.ClassName = ClassName();
    o.Name = Name;
    o.Rect = rect;
    o.FrameTyp = Frame.Typ;
    o.FrameWidth = Frame.Width;
    o.FrameColor = Frame.Color;
    o.Fill = Fill();
}

std::shared_ptr<TfrxPreparedObject> TfrxView::Prepare(TfrxPrepareContext&, const QRectF& rect) const
{
    auto o = std::make_shared<TfrxPreparedFrame>();
    PrepareBase(*o, rect);
    return o;
}

std::shared_ptr<TfrxPreparedObject> TfrxUnknownView::Prepare(TfrxPrepareContext& context, const QRectF& rect) const
{
    // The title shows the name with the class in brackets, or the class alone when the item has no
    // name.
    const QString title = Name.isEmpty() ? ClassName() : QStringLiteral("%1 (%2)").arg(Name, ClassName());
    context.NotDrawn(*this, QStringLiteral("view:") + title,
                     QStringLiteral("%1: object class not drawn by this engine (kept in the template, shown as a frame)").arg(title));
    auto o = std::make_shared<TfrxPreparedFrame>();
    PrepareBase(*o, rect);
    // No fill, all four frame sides (15) in gray, so the unknown object still shows as an outline
    // of its area.
    o->Fill = QColor();
    o->FrameTyp = 15;
    o->FrameColor = Qt::gray;
    return o;
}

const TfrxPropTable& TfrxMemoView::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxMemoView>(TfrxView::ClassProps(), [](TfrxPropBuilder<TfrxMemoView>& b) {
        // Highlight properties are added last, after the font properties they copy.
        b.Text("Text", &TfrxMemoView::Text);
        AddFont(b);
        b.Enum("HAlign", {"haLeft", "haRight", "haCenter", "haBlock"}, &TfrxMemoView::HAlign);
        b.Enum("VAlign", {"vaTop", "vaBottom", "vaCenter"}, &TfrxMemoView::VAlign);
        b.Number("GapX", &TfrxMemoView::GapX);
        b.Number("GapY", &TfrxMemoView::GapY);
        b.Number("LineSpacing", &TfrxMemoView::LineSpacing);
        b.Integer("Rotation", &TfrxMemoView::Rotation);
        b.Boolean("WordWrap", &TfrxMemoView::WordWrap);
        b.Enum("StretchMode", {"smDontStretch", "smActualHeight", "smMaxHeight"}, &TfrxMemoView::StretchMode);
        b.Boolean("AllowExpressions", &TfrxMemoView::AllowExpressions);
        b.Text("ExpressionDelimiters", &TfrxMemoView::ExpressionDelimiters);
        b.Boolean("HideZeros", &TfrxMemoView::HideZeros);
        b.Enum("DisplayFormat.Kind", {"fkText", "fkNumeric", "fkDateTime", "fkBoolean"},
               [](TfrxMemoView& c) -> int& { return c.DisplayFormat.Kind; });
        b.Text("DisplayFormat.FormatStr", [](TfrxMemoView& c) -> QString& { return c.DisplayFormat.FormatStr; });
        b.Text("DisplayFormat.DecimalSeparator", [](TfrxMemoView& c) -> QString& { return c.DisplayFormat.DecimalSeparator; });
        b.Text("DisplayFormat.ThousandSeparator", [](TfrxMemoView& c) -> QString& { return c.DisplayFormat.ThousandSeparator; });
        AddHighlight(b);
    });
    return table;
}

void TfrxMemoView::Loaded()
{
    // Several highlights: the items of the "Highlights" element, in their order.
    const TfrxNode* node = Node();
    // Runs after the attributes are read, so these highlights come after any made by Highlight.*
    // attributes, and each starts from the memo's final font. Every element named "Highlights"
    // contributes, in document order; non-element children are skipped.
    if (!node) return;
    for (int i = 0; i < node->ChildCount(); ++i) {
        const TfrxNode* list = node->Child(i);
        if (!list->IsElement() || list->ClassName().compare(QLatin1String("Highlights"), Qt::CaseInsensitive) != 0) continue;
        for (int j = 0; j < list->ChildCount(); ++j) {
            const TfrxNode* item = list->Child(j);
            if (!item->IsElement()) continue;
            TfrxHighlight h;
            h.Font = Font;
            for (const auto& a : item->Attributes()) ReadHighlightProp(h, a.first, a.second);
            Highlights.append(h);
        }
    }
}

std::shared_ptr<TfrxPreparedObject> TfrxMemoView::Prepare(TfrxPrepareContext& context, const QRectF& rect) const
{
    auto o = std::make_shared<TfrxPreparedText>();
    PrepareBase(*o, rect);
    o->Text = context.MemoText(*this);
    o->FontName = Font.Name;
    o->FontSize = Font.Size;
    o->FontStyle = Font.Style;
    o->FontColor = Font.Color;
    o->HAlign = HAlign;
    o->VAlign = VAlign;
    o->GapX = GapX;
    o->GapY = GapY;
    o->Rotation = Rotation;
    // The line height is the font's own height plus LineSpacing. Text wraps to the width left
    // after both side gaps, never less than 1: width 100 with GapX 2 gives 96, and width 3 with
    // GapX 2 gives 1.
    const QFont font = frxMakeFont(o->FontName, o->FontSize, o->FontStyle);
    o->LineHeight = frxLineHeight(font) + LineSpacing;
    o->Lines = frxWrapText(font, o->Text, std::max(1.0, rect.width() - 2 * GapX), WordWrap);
    return o;
}

const TfrxPropTable& TfrxPictureView::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxPictureView>(TfrxView::ClassProps(), [](TfrxPropBuilder<TfrxPictureView>& b) {
        b.Boolean("KeepAspectRatio", &TfrxPictureView::KeepAspectRatio);
        b.Boolean("Stretched", &TfrxPictureView::Stretched);
        b.Boolean("Center", &TfrxPictureView::Center);
        b.Text("FileLink", &TfrxPictureView::FileLink);
        // The stored picture is decoded once; scripts do not read it.
        auto readPicture = [](TfrxPictureView& c, const QString& s) {
            // The first picture that decodes wins, so when both Picture.PropData and Picture.Data
            // are present, the later one is decoded only if the earlier one failed. A failed
            // decode of non-empty bytes records an error, and a later success clears it.
            if (!c.StoredPicture.isNull()) return;
            const QByteArray bytes = QByteArray::fromHex(s.toLatin1());
            c.StoredPicture = frxPictureFromBytes(bytes);
            if (c.StoredPicture.isNull() && !bytes.isEmpty()) c.StoredPictureError = frxPictureError(bytes);
            else if (!c.StoredPicture.isNull()) c.StoredPictureError.clear();
        };
        // Scripts get an empty value and their writes are ignored.
        b.Custom("Picture.PropData", TfrxPropType::ptText, readPicture, [](const TfrxPictureView&) { return TfsValue(); },
                 [](TfrxPictureView&, const TfsValue&) {});
        b.Custom("Picture.Data", TfrxPropType::ptText, readPicture, [](const TfrxPictureView&) { return TfsValue(); },
                 [](TfrxPictureView&, const TfsValue&) {});
    });
    return table;
}

std::shared_ptr<TfrxPreparedObject> TfrxPictureView::Prepare(TfrxPrepareContext& context, const QRectF& rect) const
{
    auto o = std::make_shared<TfrxPreparedPicture>();
    PrepareBase(*o, rect);
    // The context supplies the image.
    o->Image = context.Picture(*this);
    o->KeepAspectRatio = KeepAspectRatio;
    o->Stretched = Stretched;
    o->Center = Center;
    return o;
}

const TfrxPropTable& TfrxLineView::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxLineView>(TfrxView::ClassProps(), [](TfrxPropBuilder<TfrxLineView>& b) {
        b.Boolean("Diagonal", &TfrxLineView::Diagonal);
    });
    return table;
}

std::shared_ptr<TfrxPreparedObject> TfrxLineView::Prepare(TfrxPrepareContext&, const QRectF& rect) const
{
    auto o = std::make_shared<TfrxPreparedLine>();
    PrepareBase(*o, rect);
    o->Diagonal = Diagonal;
    // A line takes its frame colour, else its own colour.
    o->FrameColor = Frame.ColorGiven ? Frame.Color : Color.isValid() ? Color : QColor(Qt::black);
    return o;
}

const TfrxPropTable& TfrxShapeView::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxShapeView>(TfrxView::ClassProps(), [](TfrxPropBuilder<TfrxShapeView>& b) {
        b.Enum("Shape", {"skRectangle", "skRoundRectangle", "skEllipse", "skTriangle", "skDiagonal1", "skDiagonal2"},
               &TfrxShapeView::Shape);
    });
    return table;
}

std::shared_ptr<TfrxPreparedObject> TfrxShapeView::Prepare(TfrxPrepareContext&, const QRectF& rect) const
{
    auto o = std::make_shared<TfrxPreparedShape>();
    PrepareBase(*o, rect);
    o->Shape = Shape;
    return o;
}

const TfrxPropTable& TfrxGradientView::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxGradientView>(TfrxView::ClassProps(), [](TfrxPropBuilder<TfrxGradientView>& b) {
        b.Color("BeginColor", &TfrxGradientView::BeginColor);
        b.Color("EndColor", &TfrxGradientView::EndColor);
        b.Enum("Style", {"gsHorizontal", "gsVertical"}, &TfrxGradientView::Style);
    });
    return table;
}

std::shared_ptr<TfrxPreparedObject> TfrxGradientView::Prepare(TfrxPrepareContext&, const QRectF& rect) const
{
    auto o = std::make_shared<TfrxPreparedGradient>();
    PrepareBase(*o, rect);
    o->BeginColor = BeginColor;
    o->EndColor = EndColor;
    o->Style = Style;
    return o;
}

const TfrxPropTable& TfrxBarCodeView::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxBarCodeView>(TfrxView::ClassProps(), [](TfrxPropBuilder<TfrxBarCodeView>& b) {
        b.Text("BarType", &TfrxBarCodeView::BarType);
        b.Text("Expression", &TfrxBarCodeView::Expression);
        b.Text("Text", &TfrxBarCodeView::Text);
        b.Boolean("ShowText", &TfrxBarCodeView::ShowText);
        AddFont(b);
    });
    return table;
}

std::shared_ptr<TfrxPreparedObject> TfrxBarCodeView::Prepare(TfrxPrepareContext& context, const QRectF& rect) const
{
    // The type is compared in lower case, so "bcCodeQR" and "bcCodeQr" both match. Only four types
    // are checked for drawable data; a report of undrawable data still goes on to prepare the
    // object of that type.
    const QString data = context.BarcodeData(*this);
    const QString type = BarType.toLower();
    const bool known = type == QLatin1String("bccodeqr") || type == QLatin1String("bccode128") || type == QLatin1String("bccode128b") ||
                       type == QLatin1String("bccodeean13");
    if (known && !frxBarcodeDrawable(BarType, data))
        context.NotDrawn(*this, QStringLiteral("barcode-data:") + Name,
                         QStringLiteral("%1: its data cannot be drawn as %2 (%3); a crossed frame is printed in its place")
                             .arg(Name, BarType, data.size() <= 40 ? QStringLiteral("\"%1\"").arg(data) : QStringLiteral("%1 characters").arg(data.size())));
    if (type == QLatin1String("bccodeqr")) {
        auto o = std::make_shared<TfrxPreparedQRCode>();
        PrepareBase(*o, rect);
        o->Data = data;
        return o;
    }
    if (type == QLatin1String("bccode128") || type == QLatin1String("bccode128b") || type == QLatin1String("bccodeean13")) {
        auto o = std::make_shared<TfrxPreparedBarcode>();
        PrepareBase(*o, rect);
        o->Data = data;
        o->BarType = BarType;
        o->ShowText = ShowText;
        o->FontName = Font.Name;
        o->FontSize = Font.Size;
        o->FontColor = Font.Color;
        return o;
    }
    // Any other bar type falls through to an outline frame, like an unknown view.
    context.NotDrawn(*this, QStringLiteral("barcode:") + Name + QLatin1Char('/') + BarType,
                     QStringLiteral("%1: bar code type %2 not drawn by this engine (shown as a frame)").arg(Name, BarType));
    auto o = std::make_shared<TfrxPreparedFrame>();
    PrepareBase(*o, rect);
    o->Fill = QColor();
    o->FrameTyp = 15;
    o->FrameColor = Qt::gray;
    return o;
}

// --- bands and pages ---------------------------------------------------------------------------------

bool IsDataBand(TfrxBandKind k)
{
    // Only the three data-band kinds count; headers, footers and group bands do not.
    return k == TfrxBandKind::bkMasterData || k == TfrxBandKind::bkDetailData || k == TfrxBandKind::bkSubdetailData;
}

const TfrxPropTable& TfrxBand::ClassProps()
{
    // Bands derive from the component table, not the view table, so they have no frame, colour or
    // fill properties.
    static const TfrxPropTable table = DerivedProps<TfrxBand>(TfrxComponent::ClassProps(), [](TfrxPropBuilder<TfrxBand>& b) {
        b.Boolean("Stretched", &TfrxBand::Stretched);
        b.Boolean("StartNewPage", &TfrxBand::StartNewPage);
        b.Boolean("AllowSplit", &TfrxBand::AllowSplit);
        b.Boolean("PrintOnFirstPage", &TfrxBand::PrintOnFirstPage);
        b.Boolean("ReprintOnNewPage", &TfrxBand::ReprintOnNewPage);
        b.Text("Child", &TfrxBand::Child);
    });
    return table;
}

const TfrxPropTable& TfrxDataBand::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxDataBand>(TfrxBand::ClassProps(), [](TfrxPropBuilder<TfrxDataBand>& b) {
        b.Text("DataSetName", &TfrxDataBand::DataSetName);
        b.Text("DataSet", &TfrxDataBand::DataSet);
        b.Integer("RowCount", &TfrxDataBand::RowCount);
        b.Text("Filter", &TfrxDataBand::Filter);
        b.Text("OnAfterData", &TfrxDataBand::OnAfterData);
    });
    return table;
}

const TfrxPropTable& TfrxGroupHeader::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxGroupHeader>(TfrxBand::ClassProps(), [](TfrxPropBuilder<TfrxGroupHeader>& b) {
        b.Text("Condition", &TfrxGroupHeader::Condition);
        b.Boolean("KeepTogether", &TfrxGroupHeader::KeepTogether);
    });
    return table;
}

const TfrxPropTable& TfrxReportPage::ClassProps()
{
    static const TfrxPropTable table = DerivedProps<TfrxReportPage>(TfrxComponent::ClassProps(), [](TfrxPropBuilder<TfrxReportPage>& b) {
        b.Number("PaperWidth", &TfrxReportPage::PaperWidth);
        b.Number("PaperHeight", &TfrxReportPage::PaperHeight);
        b.Number("LeftMargin", &TfrxReportPage::LeftMargin);
        b.Number("RightMargin", &TfrxReportPage::RightMargin);
        b.Number("TopMargin", &TfrxReportPage::TopMargin);
        b.Number("BottomMargin", &TfrxReportPage::BottomMargin);
        b.Enum("Orientation", {"poPortrait", "poLandscape"}, &TfrxReportPage::Orientation);
        b.Boolean("TitleBeforeHeader", &TfrxReportPage::TitleBeforeHeader);
    });
    return table;
}

void TfrxReportPage::Loaded()
{
    // Templates store the paper as laid out; an older file may give the portrait sizes only.
    if (Landscape() && PaperWidth < PaperHeight) std::swap(PaperWidth, PaperHeight);
}

// --- registry ------------------------------------------------------------------------------------------

namespace {

// Classes is keyed by the lower-cased name for case-insensitive lookup; Order keeps each name's
// spelling in the order it was first registered.
struct TRegistry {
    QMutex Lock;
    QHash<QString, TfrxItemClass> Classes;  // by lower-case class name
    QStringList Order;
};

template <class T>
std::function<std::unique_ptr<TfrxComponent>()> Make(const QString& className, TfrxBandKind kind = TfrxBandKind::bkNone)
{
    // Each factory stamps its class name on the item; only band types also get the band kind,
    // since only they have a Kind.
    return [className, kind] {
        auto item = std::make_unique<T>();
        item->SetClassName(className);
        if constexpr (std::is_base_of_v<TfrxBand, T>) item->Kind = kind;
        return item;
    };
}

TRegistry& Registry()
{
    // Created on first call and never deleted. The static initialiser runs once and is
    // thread-safe, so the built-in entries need no lock.
    static TRegistry* r = [] {
        auto* reg = new TRegistry;
        auto add = [reg](const TfrxItemClass& c) {
            reg->Classes.insert(c.ClassName.toLower(), c);
            reg->Order.append(c.ClassName);
        };
        // View entries set only the object kind; band entries below set only the band kind.
        auto view = [&](const char* name, TfrxObjectKind kind, auto maker) {
            TfrxItemClass c;
            c.ClassName = QString::fromLatin1(name);
            c.ObjectKind = kind;
            c.Create = maker(c.ClassName);
            add(c);
        };
        view("TfrxMemoView", TfrxObjectKind::okMemo, [](const QString& n) { return Make<TfrxMemoView>(n); });
        view("TfrxSysMemoView", TfrxObjectKind::okSysMemo, [](const QString& n) { return Make<TfrxSysMemoView>(n); });
        view("TfrxPictureView", TfrxObjectKind::okPicture, [](const QString& n) { return Make<TfrxPictureView>(n); });
        view("TfrxLineView", TfrxObjectKind::okLine, [](const QString& n) { return Make<TfrxLineView>(n); });
        view("TfrxShapeView", TfrxObjectKind::okShape, [](const QString& n) { return Make<TfrxShapeView>(n); });
        view("TfrxGradientView", TfrxObjectKind::okGradient, [](const QString& n) { return Make<TfrxGradientView>(n); });
        view("TfrxBarCodeView", TfrxObjectKind::okBarcode, [](const QString& n) { return Make<TfrxBarCodeView>(n); });
        view("TfrxBarcode2DView", TfrxObjectKind::okBarcode2D, [](const QString& n) { return Make<TfrxBarcode2DView>(n); });
        auto band = [&](const char* name, TfrxBandKind kind, auto maker) {
            TfrxItemClass c;
            c.ClassName = QString::fromLatin1(name);
            c.BandKind = kind;
            c.Create = maker(c.ClassName, kind);
            add(c);
        };
        auto plain = [](const QString& n, TfrxBandKind k) { return Make<TfrxBand>(n, k); };
        auto data = [](const QString& n, TfrxBandKind k) { return Make<TfrxDataBand>(n, k); };
        band("TfrxReportTitle", TfrxBandKind::bkReportTitle, plain);
        band("TfrxReportSummary", TfrxBandKind::bkReportSummary, plain);
        band("TfrxPageHeader", TfrxBandKind::bkPageHeader, plain);
        band("TfrxPageFooter", TfrxBandKind::bkPageFooter, plain);
        band("TfrxHeader", TfrxBandKind::bkHeader, plain);
        band("TfrxFooter", TfrxBandKind::bkFooter, plain);
        band("TfrxMasterData", TfrxBandKind::bkMasterData, data);
        band("TfrxDetailData", TfrxBandKind::bkDetailData, data);
        band("TfrxSubdetailData", TfrxBandKind::bkSubdetailData, data);
        band("TfrxGroupHeader", TfrxBandKind::bkGroupHeader, [](const QString& n, TfrxBandKind k) { return Make<TfrxGroupHeader>(n, k); });
        band("TfrxGroupFooter", TfrxBandKind::bkGroupFooter, plain);
        band("TfrxChild", TfrxBandKind::bkChild, plain);
        // Bands this engine keeps but does not print.
        for (const char* other : {"TfrxColumnHeader", "TfrxColumnFooter", "TfrxOverlay", "TfrxDetailData2"})
            band(other, TfrxBandKind::bkOtherBand, plain);
        TfrxItemClass page;
        page.ClassName = QStringLiteral("TfrxReportPage");
        page.Create = Make<TfrxReportPage>(page.ClassName);
        add(page);
        return reg;
    }();
    return *r;
}

}  // namespace

void frxRegisterItemClass(const TfrxItemClass& itemClass)
{
    TRegistry& r = Registry();
    QMutexLocker lock(&r.Lock);
    const QString key = itemClass.ClassName.toLower();
    // A new name is appended to Order; an existing one is replaced in the hash, and Order keeps
    // its first spelling and position.
    if (!r.Classes.contains(key)) r.Order.append(itemClass.ClassName);
    r.Classes.insert(key, itemClass);
}

const TfrxItemClass* frxFindItemClass(const QString& className)
{
    TRegistry& r = Registry();
    QMutexLocker lock(&r.Lock);
    // The lock covers the lookup only; the returned pointer is used after it is released.
    auto it = r.Classes.constFind(className.toLower());
    // Entries are never removed, only replaced in place, so the pointer stays valid.
    return it == r.Classes.constEnd() ? nullptr : &*it;
}

QStringList frxItemClassNames()
{
    TRegistry& r = Registry();
    QMutexLocker lock(&r.Lock);
    return r.Order;
}

std::unique_ptr<TfrxComponent> frxCreateItem(const TfrxNode* node)
{
    std::unique_ptr<TfrxComponent> item;
    // The node must not be null. A registered class uses its factory. An unregistered name that
    // looks like "Tfrx…View" becomes an unknown view drawn as a gray frame; any other name becomes
    // an unknown component.
    if (const TfrxItemClass* c = frxFindItemClass(node->ClassName())) item = c->Create();
    else if (ObjectKindOf(node->ClassName()) == TfrxObjectKind::okOther) item = std::make_unique<TfrxUnknownView>();
    else item = std::make_unique<TfrxUnknownComponent>();
    item->Read(node);
    return item;
}

std::unique_ptr<TfrxComponent> frxCreateItemTree(const TfrxNode* node)
{
    // The item reads its attributes and runs Loaded before its children are attached. Only element
    // children become items; other child nodes are skipped.
    std::unique_ptr<TfrxComponent> item = frxCreateItem(node);
    for (int i = 0; i < node->ChildCount(); ++i) {
        const TfrxNode* c = node->Child(i);
        if (c->IsElement()) item->AddChild(frxCreateItemTree(c));
    }
    return item;
}

TfrxBandKind BandKindOf(const QString& className)
{
    const TfrxItemClass* c = frxFindItemClass(className);
    // bkNone also covers unregistered names.
    return c ? c->BandKind : TfrxBandKind::bkNone;
}

TfrxObjectKind ObjectKindOf(const QString& className)
{
    if (const TfrxItemClass* c = frxFindItemClass(className)) return c->ObjectKind;
    // The fallback ignores case: a name such as "TfrxMapView" that is not registered is okOther,
    // and anything else is okNone.
    return className.startsWith(QLatin1String("Tfrx"), Qt::CaseInsensitive) && className.endsWith(QLatin1String("View"), Qt::CaseInsensitive)
               ? TfrxObjectKind::okOther
               : TfrxObjectKind::okNone;
}

QByteArray frxStoredPictureBytes(const TfrxNode* obj)
{
    // Picture.Data is used only when Picture.PropData is empty or decodes to no bytes.
    QByteArray bytes = QByteArray::fromHex(obj->Prop(QStringLiteral("Picture.PropData")).toLatin1());
    if (bytes.isEmpty()) bytes = QByteArray::fromHex(obj->Prop(QStringLiteral("Picture.Data")).toLatin1());
    return bytes;
}

namespace {

quint32 LittleEndian32(const QByteArray& bytes, qsizetype at)
{
    // The caller must make sure four bytes exist from the offset on.
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + at));
}

// The content of a property stream ("04 'Data' 0A", a 32-bit little-endian length, the bytes);
// other bytes as they are. A length beyond the bytes takes what there is.
QByteArray StreamContent(const QByteArray& bytes)
{
    // The header is ten bytes: 0x04, "Data", 0x0A, then the length at offsets 6–9, and the content
    // starts at offset 10. A length of 1000 with 600 bytes after the header yields those 600
    // bytes.
    if (bytes.size() < 10 || bytes[0] != '\x04' || bytes.mid(1, 4) != "Data" || bytes[5] != '\x0A') return bytes;
    return bytes.mid(10, static_cast<qsizetype>(std::min<quint32>(LittleEndian32(bytes, 6), static_cast<quint32>(bytes.size() - 10))));
}

// The length of a graphic class name at the start of the bytes (its length byte), 0 when none.
int ClassNameLength(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return 0;
    // The length byte must be 2 to 63, the name must fit in the bytes, start with 'T' and use only
    // letters, digits and '_'. Bytes 07 followed by "TBitmap" give 7.
    const int n = static_cast<unsigned char>(bytes[0]);
    if (n < 2 || n > 63 || bytes.size() <= n || bytes[1] != 'T') return 0;
    for (int i = 1; i <= n; ++i) {
        const char c = bytes[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 0;
    }
    return n;
}

}  // namespace

QImage frxPictureFromBytes(const QByteArray& stored)
{
    // Decoding is tried on the whole content, then on the bytes after a class name, then after a
    // class name and a 4-byte size.
    if (stored.isEmpty()) return QImage();
    const QByteArray bytes = StreamContent(stored);
    QImage img = QImage::fromData(bytes);
    if (!img.isNull()) return img;
    const int n = ClassNameLength(bytes);
    if (n == 0) return img;
    const QByteArray rest = bytes.mid(n + 1);
    img = QImage::fromData(rest);
    // Some graphic classes (bitmaps, JPEG images) put the image's size before it.
    if (img.isNull() && rest.size() > 4) {
        // A size that fits limits the image: 100 remaining bytes with a size of 96 take bytes 4 to
        // 99. A size too big takes everything after the size field.
        const quint32 size = LittleEndian32(rest, 0);
        img = QImage::fromData(size <= static_cast<quint32>(rest.size() - 4) ? rest.mid(4, static_cast<qsizetype>(size)) : rest.mid(4));
    }
    return img;
}

QString frxPictureClassName(const QByteArray& stored)
{
    // The name is read only after unwrapping any stream header; empty when no class name is found.
    const QByteArray bytes = StreamContent(stored);
    const int n = ClassNameLength(bytes);
    return n > 0 ? QString::fromLatin1(bytes.mid(1, n)) : QString();
}

QString frxPictureError(const QByteArray& bytes)
{
    // Empty when there are no bytes or they decode. The message gives the class name, when one is
    // found, and the byte count of the stored data as given, before any stream header is removed.
    if (bytes.isEmpty() || !frxPictureFromBytes(bytes).isNull()) return QString();
    const QString className = frxPictureClassName(bytes);
    return QStringLiteral("the stored picture (%1%2 bytes) cannot be decoded")
        .arg(className.isEmpty() ? QString() : className + QStringLiteral(", "))
        .arg(bytes.size());
}
