// The XML packet's field types, attributes and value texts, shared by its reader, its writer and
// the in-process transfers that must leave a data set as a packet's round trip would.
#include "platform/dataset/PacketFormat.h"

#include "platform/core/DateUtils.h"

#include <QStringList>

#include <charconv>
#include <cmath>
#include <limits>

namespace PacketFormat {

// Maps a field type to the packet's fieldtype text and optional SUBTYPE. Several types share one
// pair: VarBytes, Blob, OraBlob and Stream all give "bin.hex"/"Binary". The reverse mapping
// therefore cannot be one-to-one, and TypeFromText uses the presence of WIDTH to tell VarBytes
// from Blob.
TTypeText TypeText(TFieldType t)
{
    switch (t) {
    case ftString: return {"string", nullptr};
    case ftFixedChar: return {"string", "FixedChar"};
    case ftGuid: return {"string", "Guid"};
    case ftWideString: return {"string.uni", nullptr};
    case ftFixedWideChar: return {"string.uni", "FixedChar"};
    case ftSmallint: return {"i2", nullptr};
    case ftInteger: return {"i4", nullptr};
    case ftAutoInc: return {"i4", "Autoinc"};
    case ftWord: return {"ui2", nullptr};
    case ftLargeint: return {"i8", nullptr};
    case ftShortint: return {"i1", nullptr};
    case ftByte: return {"ui1", nullptr};
    case ftLongWord: return {"ui4", nullptr};
    case ftBoolean: return {"boolean", nullptr};
    case ftFloat: return {"r8", nullptr};
    case ftCurrency: return {"r8", "Money"};
    case ftSingle: return {"r4", nullptr};
    case ftExtended: return {"r10", nullptr};
    case ftBCD: return {"fixed", nullptr};
    case ftFMTBcd: return {"fixedFMT", nullptr};
    case ftDate: return {"date", nullptr};
    case ftTime: return {"time", nullptr};
    case ftDateTime: return {"dateTime", nullptr};
    case ftTimeStamp: return {"SQLdateTime", nullptr};
    case ftBytes: return {"bin.hex", nullptr};
    case ftVarBytes: return {"bin.hex", "Binary"};
    case ftBlob: return {"bin.hex", "Binary"};
    case ftMemo: return {"bin.hex", "Text"};
    case ftWideMemo: return {"bin.hex", "WideText"};
    case ftGraphic: return {"bin.hex", "Graphics"};
    case ftFmtMemo: return {"bin.hex", "Formatted"};
    case ftParadoxOle: return {"bin.hex", "Ole"};
    case ftDBaseOle: return {"bin.hex", "dBASEOle"};
    case ftTypedBinary: return {"bin.hex", "TypedBinary"};
    // These three read back as Blob, Memo and Blob, because TypeFromText has no subtype of their
    // own for them.
    case ftOraBlob: return {"bin.hex", "Binary"};
    case ftOraClob: return {"bin.hex", "Text"};
    case ftStream: return {"bin.hex", "Binary"};
    case ftVariant: return {"bin.hex", "Variant"};
    case ftDataSet: return {"nested", nullptr};
    // Any type not listed goes out as a plain string with no subtype.
    default: return {"string", nullptr};
    }
}

// Types whose size goes into the packet's WIDTH attribute. BCD types are included, but
// FieldAttributes writes their WIDTH from Precision rather than from Size.
bool HasWidth(TFieldType t)
{
    return IsStringType(t) || t == ftBytes || t == ftVarBytes || t == ftBCD || t == ftFMTBcd;
}

// The type text is lowered before comparing, and subtypes compare case-insensitively. Text not
// matched returns ftUnknown, which ReadFieldDef keeps as a memo carrying its raw attributes.
TFieldType TypeFromText(const QString& type, const QString& sub, bool hasWidth)
{
    const QString t = type.toLower();
    if (t == u"string") {
        if (sub.compare(u"FixedChar", Qt::CaseInsensitive) == 0) return ftFixedChar;
        if (sub.compare(u"Guid", Qt::CaseInsensitive) == 0) return ftGuid;
        return ftString;
    }
    if (t == u"string.uni")
        return sub.compare(u"FixedChar", Qt::CaseInsensitive) == 0 ? ftFixedWideChar : ftWideString;
    if (t == u"i2") return ftSmallint;
    if (t == u"i4") return sub.compare(u"Autoinc", Qt::CaseInsensitive) == 0 ? ftAutoInc : ftInteger;
    if (t == u"ui2") return ftWord;
    if (t == u"i8") return ftLargeint;
    if (t == u"i1") return ftShortint;
    if (t == u"ui1") return ftByte;
    if (t == u"ui4") return ftLongWord;
    // No field type is unsigned 64-bit. A "ui8" field is read as Largeint, written back as "i8",
    // and its values must fit the signed 64-bit range in ParseValue.
    if (t == u"ui8") return ftLargeint;
    if (t == u"boolean") return ftBoolean;
    if (t == u"r8") return sub.compare(u"Money", Qt::CaseInsensitive) == 0 ? ftCurrency : ftFloat;
    if (t == u"r4") return ftSingle;
    if (t == u"r10") return ftExtended;
    if (t == u"fixed") return ftBCD;
    if (t == u"fixedfmt") return ftFMTBcd;
    if (t == u"date") return ftDate;
    if (t == u"time") return ftTime;
    if (t == u"datetime") return ftDateTime;
    if (t == u"sqldatetime") return ftTimeStamp;
    if (t == u"nested") return ftDataSet;
    // An empty subtype means fixed Bytes. "binary" with a width means VarBytes, and without one
    // means Blob. Any other subtype falls back to Blob.
    if (t == u"bin.hex") {
        const QString s = sub.toLower();
        if (s.isEmpty()) return ftBytes;
        if (s == u"binary") return hasWidth ? ftVarBytes : ftBlob;
        if (s == u"text") return ftMemo;
        if (s == u"widetext") return ftWideMemo;
        if (s == u"graphics") return ftGraphic;
        if (s == u"formatted") return ftFmtMemo;
        if (s == u"ole") return ftParadoxOle;
        if (s == u"dbaseole") return ftDBaseOle;
        if (s == u"typedbinary") return ftTypedBinary;
        if (s == u"variant") return ftVariant;
        return ftBlob;
    }
    return ftUnknown;
}

namespace {

// Accepts a name only if it starts with a letter or '_' and continues with letters, digits, '_',
// '-' or '.'. QChar's letter test also admits non-ASCII letters.
bool IsXmlName(const QString& name)
{
    if (name.isEmpty())
        return false;
    if (!(name[0].isLetter() || name[0] == u'_'))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'))
            return false;
    // "xml..." names are reserved.
    return !name.startsWith(QLatin1String("xml"), Qt::CaseInsensitive);
}

// std::to_chars with no format gives the shortest text that reads back to the same double. It does
// not depend on the locale, so 0.1 gives "0.1" and 1e20 gives "1e+20".
QString NumberText(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Same shortest round-trip text for long double; the larger buffer allows for its longer exponent
// and mantissa.
QString ExtText(long double v)
{
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Left-pads with zeros, e.g. Pad(7, 3) gives "007".
QString Pad(int v, int width) { return QString::number(v).rightJustified(width, u'0'); }

// Year, month and day as 4+2+2 digits with no separator, e.g. y=7, m=3, d=5 gives "00070305".
QString DateText(TDateTime v)
{
    int y, m, d;
    DecodeDate(v, y, m, d);
    return Pad(y, 4) + Pad(m, 2) + Pad(d, 2);
}

// hh:nn:ss followed directly by three millisecond digits with no dot. For example, 13:05:09 and 42
// ms give "13:05:09042", which ParseTime splits back by position.
QString TimeText(TDateTime v)
{
    int h, n, s, z;
    DecodeTime(v, h, n, s, z);
    return Pad(h, 2) + u':' + Pad(n, 2) + u':' + Pad(s, 2) + Pad(z, 3);
}

// from_chars rejects a leading '+', so one is skipped first. The whole trimmed text must be
// consumed, so "1.5x" fails. Empty text fails too, and characters outside Latin-1 turn into '?'
// and fail.
bool ParseLongDouble(const QString& s, long double& out)
{
    const QByteArray b = s.trimmed().toLatin1();
    const char* first = b.constData();
    if (!b.isEmpty() && *first == '+')
        ++first;
    auto r = std::from_chars(first, b.constData() + b.size(), out);
    return r.ec == std::errc() && r.ptr == b.constData() + b.size();
}

// Needs at least hours and minutes; seconds are optional. Parts after the third are ignored. Only
// the first three fraction digits are used, padded on the right: "09042" gives 9 s and 42 ms,
// while "09.5" gives 9 s and 500 ms.
bool ParseTime(const QString& s, TDateTime& out)
{
    // hh:nn:ss followed by optional milliseconds
    const QStringList parts = s.split(u':');
    if (parts.size() < 2)
        return false;
    bool ok1, ok2, ok3 = true, ok4 = true;
    const int h = parts[0].toInt(&ok1);
    const int n = parts[1].toInt(&ok2);
    int sec = 0, ms = 0;
    if (parts.size() > 2) {
        const QString rest = parts[2];
        sec = rest.left(2).toInt(&ok3);
        if (rest.size() > 2) {
            QString frac = rest.mid(2);
            if (frac.startsWith(u'.'))
                frac = frac.mid(1);
            ms = frac.left(3).leftJustified(3, u'0').toInt(&ok4);
        }
    }
    // Range checking of the parts is left to TryEncodeTime's result.
    return ok1 && ok2 && ok3 && ok4 && TryEncodeTime(h, n, sec, ms, out);
}

// Hyphens are dropped, so both "yyyy-mm-dd" and "yyyymmdd" are accepted. Exactly eight characters
// must remain.
bool ParseDate(const QString& s, TDateTime& out)
{
    QString t = s;
    t.remove(u'-');
    if (t.size() != 8)
        return false;
    bool ok1, ok2, ok3;
    const int y = t.left(4).toInt(&ok1), m = t.mid(4, 2).toInt(&ok2), d = t.mid(6, 2).toInt(&ok3);
    return ok1 && ok2 && ok3 && TryEncodeDate(y, m, d, out);
}

// Builds field definitions by passing each planned field's written attributes through
// ReadFieldDef. The result matches what a reader of the packet would build. Nested fields recurse
// into their child plans.
void DefsOfPlan(const std::vector<TWriteField>& plan, TFieldDefs& defs)
{
    for (const TWriteField& w : plan) {
        TFieldDef def;
        ReadFieldDef(FieldAttributes(w), def);
        if (def.DataType == ftDataSet)
            DefsOfPlan(w.Children, def.ChildDefs());
        defs.Append(def);
    }
}

}  // namespace

// Gives each field an attribute name that is a valid XML name. Names already valid are kept as
// they are. Other names have disallowed characters turned into '_'. They are prefixed with '_' if
// they are then empty, start badly or start with "xml". A counter is appended until the name is
// unused, ignoring case: "Order Date" gives "Order_Date", "1st" gives "_1st", and a second "1st"
// gives "_1st1".
std::vector<TWriteField> PlanFields(const TClientDataSet& ds)
{
    std::vector<TWriteField> out;
    QStringList used;
    for (TField* f : ds.FieldList()) {
        // Def is whatever Find returns for the field's name; FieldAttributes tests it before use.
        TWriteField w{f, f->FieldName(), ds.FieldDefs().Find(f->FieldName()), {}};
        if (!IsXmlName(w.AttrName)) {
            QString a;
            for (QChar c : w.AttrName)
                a += (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.') ? c : QChar(u'_');
            if (a.isEmpty() || !(a[0].isLetter() || a[0] == u'_') || a.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
                a.prepend(u'_');
            QString unique = a;
            for (int k = 1; used.contains(unique, Qt::CaseInsensitive); ++k)
                unique = a + QString::number(k);
            w.AttrName = unique;
        }
        used << w.AttrName;
        // A field of type ftDataSet is cast to TDataSetField, and its nested data set is planned
        // recursively.
        if (f->DataType() == ftDataSet)
            w.Children = PlanFields(*static_cast<TDataSetField*>(f)->NestedDataSet());
        out.push_back(std::move(w));
    }
    return out;
}

// Writes, in order: fieldname (only if renamed), attrname, fieldtype, BCD's DECIMALS and WIDTH,
// the flag attributes, SUBTYPE, WIDTH, ORIGIN, PROVFLAGS, and then the definition's other kept
// attributes. A fieldtype kept in the definition overrides the computed type; ReadFieldDef stores
// one only for unrecognised types.
TExtraAttributes FieldAttributes(const TWriteField& w)
{
    TExtraAttributes out;
    // An attribute goes out once, the first value winning: a kept attribute of the definition (of
    // another field of the same name, even) must not repeat one the field writes itself, or the
    // packet would not be well-formed.
    auto add = [&](const QString& name, const QString& value) {
        for (const auto& kv : out)
            if (kv.first == name) return;
        out.append({name, value});
    };
    TField* f = w.Field;
    // The reader falls back to attrname for the name, so fieldname is needed only when the two
    // differ.
    if (w.AttrName != f->FieldName())
        add(QStringLiteral("fieldname"), f->FieldName());
    add(QStringLiteral("attrname"), w.AttrName);
    QString rawType, rawSub;
    bool rawTyped = false;
    if (w.Def)
        for (const auto& [k, v] : w.Def->ExtraAttributes) {
            if (k == u"fieldtype") { rawType = v; rawTyped = true; }
            if (k == u"SUBTYPE") rawSub = v;
        }
    const TTypeText tt = TypeText(f->DataType());
    add(QStringLiteral("fieldtype"), rawTyped ? rawType : QString::fromLatin1(tt.FieldType));
    // Size goes to DECIMALS and Precision to WIDTH, which ReadFieldDef swaps back. Size 4 with
    // Precision 18 gives DECIMALS="4" and WIDTH="18".
    if (f->DataType() == ftBCD || f->DataType() == ftFMTBcd) {
        add(QStringLiteral("DECIMALS"), QString::number(f->Size()));
        add(QStringLiteral("WIDTH"), QString::number(f->Precision()));
    }
    if (f->Required)
        add(QStringLiteral("required"), QStringLiteral("true"));
    if (f->ReadOnly)
        add(QStringLiteral("readonly"), QStringLiteral("true"));
    if (!f->Visible)
        add(QStringLiteral("hidden"), QStringLiteral("true"));
    // A kept SUBTYPE is written only when non-empty, though ReadFieldDef keeps it even when empty.
    if (rawTyped) {
        if (!rawSub.isEmpty())
            add(QStringLiteral("SUBTYPE"), rawSub);
    } else if (tt.SubType) {
        add(QStringLiteral("SUBTYPE"), QString::fromLatin1(tt.SubType));
    }
    // Raw-typed fields skip this because their packet WIDTH is among the kept attributes written
    // at the end. A WideString of Size 20 writes WIDTH="40", which ReadFieldDef halves back to 20.
    if (!rawTyped && HasWidth(f->DataType()) && f->DataType() != ftBCD && f->DataType() != ftFMTBcd) {
        // Wide texts count bytes in the packet, two per character.
        const int width = (f->DataType() == ftWideString || f->DataType() == ftFixedWideChar) ? f->Size() * 2 : f->Size();
        add(QStringLiteral("WIDTH"), QString::number(width));
    }
    if (!f->Origin.isEmpty())
        add(QStringLiteral("ORIGIN"), f->Origin);
    // PROVFLAGS is left out for exactly the InUpdate|InWhere pair and written as an integer
    // otherwise.
    if (f->ProviderFlags != TProviderFlags(pfInUpdate | pfInWhere))
        add(QStringLiteral("PROVFLAGS"), QString::number(f->ProviderFlags.toInt()));
    // The remaining kept attributes follow; the add lambda drops any whose names were already
    // written above.
    if (w.Def)
        for (const auto& [k, v] : w.Def->ExtraAttributes)
            if (k != u"fieldtype" && k != u"SUBTYPE")
                add(k, v);
    return out;
}

// Copies the packet parameters in order, minus every CHANGE_LOG entry.
TExtraAttributes WrittenParams(const TExtraAttributes& params)
{
    TExtraAttributes out;
    for (const auto& kv : params)
        if (kv.first != u"CHANGE_LOG")  // the log is merged into the rows on reading
            out.append(kv);
    return out;
}

// Known keys fill the definition's members; any other key is kept in ExtraAttributes in packet
// order. Members whose keys are absent keep the values the caller's def already had. The attribute
// name is returned.
QString ReadFieldDef(const TExtraAttributes& attrs, TFieldDef& def)
{
    QString attrName, fieldName, type, sub, width, decimals;
    for (const auto& [k, v] : attrs) {
        if (k == u"attrname") attrName = v;
        else if (k == u"fieldname") fieldName = v;
        else if (k == u"fieldtype") type = v;
        else if (k == u"SUBTYPE") sub = v;
        else if (k == u"WIDTH") width = v;
        else if (k == u"DECIMALS") decimals = v;
        else if (k == u"required") def.Required = v.compare(u"true", Qt::CaseInsensitive) == 0;
        else if (k == u"readonly") def.ReadOnly = v.compare(u"true", Qt::CaseInsensitive) == 0;
        else if (k == u"hidden") def.Hidden = v.compare(u"true", Qt::CaseInsensitive) == 0;
        else if (k == u"ORIGIN") def.Origin = v;
        else if (k == u"PROVFLAGS") def.ProviderFlags = TProviderFlags::fromInt(v.toInt());
        else def.ExtraAttributes.append({k, v});
    }
    if (attrName.isEmpty())
        throw EDBClient(QStringLiteral("Invalid data packet: a FIELD without attrname"));
    // A missing fieldname means the field was written under its own name.
    def.Name = fieldName.isEmpty() ? attrName : fieldName;
    def.DataType = TypeFromText(type, sub, !width.isEmpty());
    // The raw fieldtype, SUBTYPE and WIDTH are put at the front of ExtraAttributes, in that order,
    // so FieldAttributes finds them and writes them back unchanged. Clearing width keeps Size at 0
    // and stops the default branch from adding WIDTH a second time.
    if (def.DataType == ftUnknown) {
        // Kept as text, and written back with the packet's own type and width.
        def.DataType = ftMemo;
        if (!width.isEmpty())
            def.ExtraAttributes.prepend({QStringLiteral("WIDTH"), width});
        def.ExtraAttributes.prepend({QStringLiteral("SUBTYPE"), sub});
        def.ExtraAttributes.prepend({QStringLiteral("fieldtype"), type});
        width.clear();
    }
    const int w = width.toInt();
    // Turns the packet width back into Size. BCD takes Size from DECIMALS and Precision from
    // WIDTH. Wide strings halve the byte count, so 40 gives 20 and an odd 41 also gives 20. Other
    // types use the width only if HasWidth; an empty width reads as 0.
    switch (def.DataType) {
    case ftBCD:
    case ftFMTBcd:
        def.Size = decimals.toInt();
        def.Precision = w;
        break;
    case ftWideString:
    case ftFixedWideChar:
        def.Size = w / 2;
        break;
    default:
        def.Size = HasWidth(def.DataType) ? w : 0;
        // A WIDTH or DECIMALS the type does not use is kept as an extra attribute so that it is
        // written back.
        if (!HasWidth(def.DataType) && !width.isEmpty())
            def.ExtraAttributes.append({QStringLiteral("WIDTH"), width});
        if (!decimals.isEmpty())
            def.ExtraAttributes.append({QStringLiteral("DECIMALS"), decimals});
    }
    return attrName;
}

// Chooses the text form by the type's slot kind. Integers are written in decimal, booleans as
// TRUE/FALSE, Money and long doubles as shortest long double text, and bytes as Base64. A nested
// slot gives empty text here.
QString ValueText(TFieldType type, const Variant& v, const QString& fieldName)
{
    switch (SlotKindOf(type)) {
    case TSlotKind::Int: return QString::number(v.RawInt());
    case TSlotKind::Bool: return v.RawInt() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case TSlotKind::Currency: return ExtText(Currency::FromRaw(v.RawInt()).ToExtended());
    case TSlotKind::Ext: return ExtText(v.RawFloat());
    // Exact decimals in their plain form, every digit.
    case TSlotKind::Bcd: return v.RawString();
    case TSlotKind::Double: {
        // Date kinds are checked first, so a year outside 1 to 9999 throws instead of writing text
        // that ParseDate could not read. A DateTime comes out as DateText, 'T', then TimeText.
        const TDateTime dt(static_cast<double>(v.RawFloat()));
        if (type == ftDate || type == ftDateTime || type == ftTimeStamp) {
            // The packet's dates have four-digit years: anything else could not be read again.
            int y, m, d;
            DecodeDate(dt, y, m, d);
            if (y < 1 || y > 9999)
                throw EDBClient(QStringLiteral("Field '%1' cannot be written to a data packet: its date %2 lies outside "
                                               "the years 1 to 9999")
                                    .arg(fieldName, QString::number(dt.Val, 'g', 17)));
        }
        switch (type) {
        case ftDate: return DateText(dt);
        case ftTime: return TimeText(dt);
        case ftDateTime:
        case ftTimeStamp: return DateText(dt) + u'T' + TimeText(dt);
        default: return NumberText(static_cast<double>(v.RawFloat()));
        }
    }
    case TSlotKind::Str: return v.RawString();
    case TSlotKind::Bytes: return QString::fromLatin1(v.RawBytes().toBase64());
    case TSlotKind::Nested: break;
    }
    return QString();
}

// Throws on text that does not parse, and on a value outside the field's range. Both lambdas are
// typed to return Variant only so that they fit in the conditional returns; they always throw.
Variant ParseValue(TFieldType type, const QString& text, const QString& attr)
{
    auto bad = [&]() -> Variant {
        throw EDBClient(QStringLiteral("Invalid value '%1' for field '%2' in data packet").arg(text, attr));
    };
    // A value the field's type cannot hold is refused: stored, it would wrap to another number.
    auto outOfRange = [&]() -> Variant {
        throw EDBClient(QStringLiteral("Value '%1' for field '%2' in data packet is out of the range of its type").arg(text, attr));
    };
    switch (SlotKindOf(type)) {
    case TSlotKind::Int: {
        bool ok;
        // For a Shortint, "300" parses but is out of range. "99999999999999999999" fails
        // toLongLong but parses as a double, so it is reported as out of range. "abc" is reported
        // as invalid.
        const qint64 v = text.trimmed().toLongLong(&ok);
        if (!ok) {
            // Digits past the range of 64 bits are still a number, only too large for the field.
            bool isNumber = false;
            text.trimmed().toDouble(&isNumber);
            return isNumber ? outOfRange() : bad();
        }
        qint64 lo = std::numeric_limits<qint64>::min(), hi = std::numeric_limits<qint64>::max();
        switch (type) {
        case ftShortint: lo = -128; hi = 127; break;
        case ftByte: lo = 0; hi = 255; break;
        case ftSmallint: lo = -32768; hi = 32767; break;
        case ftWord: lo = 0; hi = 65535; break;
        case ftInteger: case ftAutoInc: lo = std::numeric_limits<qint32>::min(); hi = std::numeric_limits<qint32>::max(); break;
        // Unsigned 32-bit limits still fit in qint64, so one comparison covers every integer type.
        // Largeint keeps the full 64-bit range.
        case ftLongWord: lo = 0; hi = std::numeric_limits<quint32>::max(); break;
        default: break;
        }
        return v < lo || v > hi ? outOfRange() : Variant(static_cast<long long>(v));
    }
    case TSlotKind::Bool: {
        const QString t = text.trimmed();
        // Besides TRUE and FALSE in any case, "1" and "0" are accepted.
        if (t.compare(u"TRUE", Qt::CaseInsensitive) == 0 || t == u"1") return Variant(true);
        if (t.compare(u"FALSE", Qt::CaseInsensitive) == 0 || t == u"0") return Variant(false);
        return bad();
    }
    case TSlotKind::Currency: {
        long double v;
        if (!ParseLongDouble(text, v))
            return bad();
        // A Money value is a 64-bit count of ten-thousandths.
        if (!std::isfinite(v) || std::fabs(v) >= 922337203685477.5808L)
            return outOfRange();
        return Variant(Currency::FromDouble(v));
    }
    case TSlotKind::Ext: {
        long double v;
        return ParseLongDouble(text, v) ? Variant(v) : bad();
    }
    case TSlotKind::Bcd: {
        TBcd v;
        return TBcd::TryParse(text, v) ? Variant(v) : bad();
    }
    case TSlotKind::Double: {
        if (type == ftDate) {
            TDateTime d;
            return ParseDate(text, d) ? Variant(d) : bad();
        }
        if (type == ftTime) {
            TDateTime t;
            return ParseTime(text, t) ? Variant(t) : bad();
        }
        if (type == ftDateTime || type == ftTimeStamp) {
            // Text without a 'T' is taken as a date alone. Otherwise it is split at the first 'T'
            // into a date part and a time part.
            const int tpos = text.indexOf(u'T');
            TDateTime d, t;
            if (tpos < 0)
                return ParseDate(text, d) ? Variant(d) : bad();
            if (!ParseDate(text.left(tpos), d) || !ParseTime(text.mid(tpos + 1), t))
                return bad();
            // Dates before 1899-12-30 are negative; the time still counts forward.
            return Variant(TDateTime(d.Val < 0 ? d.Val - t.Val : d.Val + t.Val));
        }
        long double v;
        // Other Double-slot types are parsed at long double precision and narrowed to double.
        return ParseLongDouble(text, v) ? Variant(static_cast<double>(v)) : bad();
    }
    case TSlotKind::Str: return Variant(text);
    // Base64 text is decoded here without any check that raises an error.
    case TSlotKind::Bytes: return Variant(QByteArray::fromBase64(text.toLatin1()));
    case TSlotKind::Nested: break;
    }
    return Variant::Null();
}

// Field types are collected in definition order before Build runs. Child layouts are attached
// afterwards by field position, one recursive layout per nested definition.
std::shared_ptr<TLayout> LayoutOfDefs(const TFieldDefs& defs)
{
    auto layout = std::make_shared<TLayout>();
    for (int i = 0; i < defs.Count(); ++i)
        layout->Types.push_back(defs[i].DataType);
    layout->Build();
    for (int i = 0; i < defs.Count(); ++i)
        if (defs[i].DataType == ftDataSet)
            layout->Children[i] = LayoutOfDefs(defs[i].ChildDefs());
    return layout;
}

// Gives the definitions a packet round trip would give: planned names, written attributes, then
// re-reading. For example, a field whose name needs escaping keeps its own name through the
// fieldname attribute.
TFieldDefs PacketDefsOf(const TClientDataSet& ds)
{
    TFieldDefs defs;
    DefsOfPlan(PlanFields(ds), defs);
    return defs;
}

}  // namespace PacketFormat
