// Client data-set packets: the XML DATAPACKET 2.0 format, read and written field-exact.
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetPrivate.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {
// Characters XML 1.0 cannot carry, not even as references: most control characters, U+FFFE,
// U+FFFF and halves of surrogate pairs standing alone.
bool IsXmlChar(char32_t c)
{
    // Accepts tab, line feed, carriage return and the ranges XML 1.0 allows. Escape passes one
    // UTF-16 unit at a time, so there only the ranges up to U+FFFD can match.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Writes a decimal character reference: the unit 0x1 becomes "&#1;" and a lone surrogate 0xD800
// becomes "&#55296;".
void CharRef(QString& out, char16_t c)
{
    out += QLatin1String("&#");
    out += QString::number(c);
    out += u';';
}

// Where the reader puts the characters it cannot hand to the XML parser: one plane of private-use
// characters that the packet does not use itself, so the way back is exact.
thread_local char32_t tCharRefBase = 0;
}  // namespace

// Appends s to out in a form that can stand inside a double-quoted attribute value. Line feed,
// carriage return and tab go out as references because a parser turns them into spaces when they
// stand literally in an attribute value, so they would not come back.
void PacketXml::Escape(QString& out, const QString& s)
{
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        switch (c) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        default:
            // A valid surrogate pair is copied as both halves and the index skips the low half;
            // the i + 1 < n test keeps a high surrogate at the very end from reading past the
            // string.
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
                out += s[i];
                out += s[++i];
            } else if (QChar::isSurrogate(c) || !IsXmlChar(c)) {
                // Written as a reference all the same (as XML 1.1 would): our reader restores it,
                // and nothing is lost without a word.
                CharRef(out, c);
            } else {
                out += s[i];
            }
        }
    }
}

// Rewrites the references in bytes that XML 1.0 rejects (code points up to U+FFFF that fail
// IsXmlChar) into references to base plus that code point. It returns base, or 0 when nothing was
// rewritten. Example with base 0xF0000: "&#1;" becomes "&#983041;", which the parser accepts as
// U+F0001 and RestoreChars turns back into U+0001.
char32_t PacketXml::ProtectCharRefs(QByteArray& bytes)
{
    struct TRef {
        qsizetype Start, End;  // "&#" .. ";" inclusive
        char32_t Value;
    };
    QList<TRef> bad;
    bool usesPlane15 = false, usesPlane16 = false;
    // Every "&#" is visited wherever it stands, and the search resumes two bytes on, so the
    // collected references come out in ascending, non-overlapping order, which the rebuild below
    // relies on.
    for (qsizetype i = bytes.indexOf("&#"); i >= 0; i = bytes.indexOf("&#", i + 2)) {
        qsizetype j = i + 2;
        // Only a lowercase x marks a hexadecimal reference; "&#X41;" stops at the X and is skipped
        // as not a reference.
        const bool hex = j < bytes.size() && bytes[j] == 'x';
        if (hex)
            ++j;
        quint64 value = 0;
        const qsizetype digitsStart = j;
        // At most ten digits are read, which keeps value within quint64; a longer run fails the
        // ';' test below and is left for the parser to judge.
        for (; j < bytes.size() && j - digitsStart < 10; ++j) {
            const char c = bytes[j];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            value = value * (hex ? 16 : 10) + d;
        }
        // Anything that is not one or more digits followed directly by ';' is left untouched.
        if (j == digitsStart || j >= bytes.size() || bytes[j] != ';')
            continue;
        // Well-formed references of any value mark the plane they point into, so the plane chosen
        // as base never holds a character the packet already names by reference.
        usesPlane15 = usesPlane15 || (value >> 16) == 0xF;
        usesPlane16 = usesPlane16 || (value >> 16) == 0x10;
        // References above U+FFFF are never rewritten, even when XML rejects them; the parser sees
        // them as written.
        if (value <= 0xFFFF && !IsXmlChar(char32_t(value)))
            bad.append({i, j, char32_t(value)});
    }
    if (bad.isEmpty())
        return 0;
    // Private-use characters of planes 15 and 16 start with F3 B0..BF and F4 80..8F in UTF-8.
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        // The raw bytes are scanned only when some reference must be rewritten; a lead byte pair
        // in the tested ranges means the packet carries a character of that plane literally.
        const quint8 a = quint8(bytes[i]), b = quint8(bytes[i + 1]);
        usesPlane15 = usesPlane15 || (a == 0xF3 && b >= 0xB0 && b <= 0xBF);
        usesPlane16 = usesPlane16 || (a == 0xF4 && b >= 0x80 && b <= 0x8F);
    }
    // With both planes in use, no base could be mapped back without mixing the packet's own
    // characters with rewritten ones, so bytes stay as they were.
    if (usesPlane15 && usesPlane16)
        return 0;  // left to the parser, which reports the references
    // Plane 15 (0xF0000) is preferred and plane 16 (0x100000) is used only when plane 15 is taken;
    // base plus any value up to 0xFFFF stays inside that one plane.
    const char32_t base = usesPlane15 ? 0x100000 : 0xF0000;
    QByteArray out;
    out.reserve(bytes.size() + bad.size() * 4);
    qsizetype pos = 0;
    for (const TRef& r : bad) {
        // Copies the bytes between the previous rewritten reference and this one, then the new
        // reference in decimal; pos moves past the old ';' so the old text is dropped.
        out.append(bytes.constData() + pos, r.Start - pos);
        out += "&#" + QByteArray::number(quint32(base + r.Value)) + ';';
        pos = r.End + 1;
    }
    out.append(bytes.constData() + pos, bytes.size() - pos);
    bytes = out;
    return base;
}

// Undoes ProtectCharRefs on a decoded value: every character in [base, base + 0xFFFF], held in the
// QString as a surrogate pair, becomes the single unit c - base. Base 0 means the packet needed no
// rewriting and s is left alone.
void PacketXml::RestoreChars(QString& s, char32_t base)
{
    if (!base)
        return;
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i].isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            // Pairs outside the protected plane and lone surrogates are copied unchanged; with
            // base 0xF0000, U+F0001 becomes U+0001.
            if (c >= base && c <= base + 0xFFFF) {
                out += QChar(char16_t(c - base));
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    s = out;
}

// Writes a leading space, name, '=' and the quoted value; only the value is escaped, so name must
// already be usable as an XML attribute name.
void PacketXml::Attr(QString& out, const QString& name, const QString& value)
{
    out += u' ';
    out += name;
    out += QLatin1String("=\"");
    Escape(out, value);
    out += u'"';
}

namespace {
// --- type mapping ---------------------------------------------------------------------------

struct TTypeText {
    // The packet's fieldtype text for a field type.
    const char* FieldType;
    // The packet's SUBTYPE text, or nullptr when the type writes no SUBTYPE attribute.
    const char* SubType;  // nullptr: none
};

// Maps a field type to its packet type text and subtype. Several types share one pair, so the
// mapping does not invert exactly. ftVarBytes, ftBlob, ftOraBlob and ftStream all write
// bin.hex/Binary, and TypeFromText reads that back as ftVarBytes or ftBlob depending only on
// whether a WIDTH is present. ftOraClob reads back as ftMemo, and unlisted types are written as
// plain string.
TTypeText TypeText(TFieldType t, int size)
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
    case ftOraBlob: return {"bin.hex", "Binary"};
    case ftOraClob: return {"bin.hex", "Text"};
    case ftStream: return {"bin.hex", "Binary"};
    case ftVariant: return {"bin.hex", "Variant"};
    case ftDataSet: return {"nested", nullptr};
    default: (void)size; return {"string", nullptr};
    }
}

// Types whose size travels in the packet's WIDTH attribute; for ftBCD and ftFMTBcd, WriteFields
// fills WIDTH from the precision instead and adds DECIMALS.
bool HasWidth(TFieldType t)
{
    return IsStringType(t) || t == ftBytes || t == ftVarBytes || t == ftBCD || t == ftFMTBcd;
}

// Returns ftUnknown for a type text this program does not know.
TFieldType TypeFromText(const QString& type, const QString& sub, bool hasWidth)
{
    // The type text is matched case-insensitively through toLower, and every subtype comparison
    // ignores case as well: "I4" with subtype "autoinc" gives ftAutoInc.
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
    // ui8 reads as ftLargeint, which TypeText writes back as i8, so such a field changes its type
    // text on a round trip.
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
    // Under bin.hex an unlisted subtype falls back to ftBlob, so the column keeps binary content;
    // only an unknown main type reaches ftUnknown.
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

// Decides whether a field name can stand unchanged as an attribute name. Letters and digits are
// tested through QChar, so non-Latin letters pass. Any other character besides _, - and . fails,
// as does any name starting with "xml" in any case.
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

// --- writing --------------------------------------------------------------------------------

using PacketXml::Attr;
using PacketXml::Escape;

// Shortest text that std::to_chars guarantees to read back to the same double, always with '.'
// whatever the locale; 0.1 is written as "0.1".
QString NumberText(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// The same shortest round-trip form for long double, used for ftExtended and for currency values.
QString ExtText(long double v)
{
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Pads with leading zeros up to width; longer numbers are not cut, so Pad(12345, 4) stays "12345".
QString Pad(int v, int width) { return QString::number(v).rightJustified(width, u'0'); }

// Date part as four-digit year, month and day with no separators, the eight-character form
// ParseDate reads back.
QString DateText(TDateTime v)
{
    int y, m, d;
    DecodeDate(v, y, m, d);
    return Pad(y, 4) + Pad(m, 2) + Pad(d, 2);
}

// Time as hh:nn:ss followed directly by three digits of milliseconds. Example: 9 h 5 min 3 s 42 ms
// gives "09:05:03042", which ParseTime splits back into seconds "03" and milliseconds "042".
QString TimeText(TDateTime v)
{
    int h, n, s, z;
    DecodeTime(v, h, n, s, z);
    return Pad(h, 2) + u':' + Pad(n, 2) + u':' + Pad(s, 2) + Pad(z, 3);
}

// Text of one non-null value, chosen by the storage kind of the field type; fieldName serves only
// the error message. Nested fields give an empty string, and WriteRows never asks for them.
QString ValueText(TFieldType type, const Variant& v, const QString& fieldName)
{
    switch (SlotKindOf(type)) {
    case TSlotKind::Int: return QString::number(v.RawInt());
    // Booleans go out as TRUE or FALSE; ParseValue also accepts 1, 0 and any letter case.
    case TSlotKind::Bool: return v.RawInt() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    // Currency is held as a raw integer and converted to long double first, so the packet holds a
    // decimal number rather than the raw integer.
    case TSlotKind::Currency: return ExtText(Currency::FromRaw(v.RawInt()).ToExtended());
    case TSlotKind::Ext: return ExtText(v.RawFloat());
    // Exact decimals in their plain form, every digit.
    case TSlotKind::Bcd: return v.RawString();
    case TSlotKind::Double: {
        const TDateTime dt(static_cast<double>(v.RawFloat()));
        if (type == ftDate || type == ftDateTime || type == ftTimeStamp) {
            // The packet's dates have four-digit years: anything else could not be read again.
            int y, m, d;
            DecodeDate(dt, y, m, d);
            // The check runs only for the three date-bearing types, so an ftTime value is never
            // tested here.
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
        // Other Double-kind types go out as plain numbers through NumberText.
        default: return NumberText(static_cast<double>(v.RawFloat()));
        }
    }
    case TSlotKind::Str: return v.RawString();
    // Binary values are written as base64 even under the bin.hex type text; ParseValue reads them
    // back with fromBase64.
    case TSlotKind::Bytes: return QString::fromLatin1(v.RawBytes().toBase64());
    case TSlotKind::Nested: break;
    }
    return QString();
}

// One planned output column: the field, the attribute name it is written under, its definition
// (nullptr when FieldDefs has none of that name) and, for a dataset field, the plan of its nested
// columns.
struct TWriteField {
    TField* Field;
    QString AttrName;
    const TFieldDef* Def;
    std::vector<TWriteField> Children;
};

// Builds the write plan in the order of ds.FieldList(); WriteRows pairs plan entries with layout
// slots by index, so this order must match the layout. An invalid XML name is rewritten: other
// characters become '_', a '_' is put in front when the result is empty, starts wrongly or starts
// with "xml", and a number is added until it differs case-insensitively from names used so far.
// "Order Date" becomes "Order_Date", "1st" becomes "_1st".
std::vector<TWriteField> PlanFields(const TClientDataSet& ds)
{
    std::vector<TWriteField> out;
    QStringList used;
    for (TField* f : ds.FieldList()) {
        TWriteField w{f, f->FieldName(), ds.FieldDefs().Find(f->FieldName()), {}};
        if (!IsXmlName(w.AttrName)) {
            QString a;
            for (QChar c : w.AttrName)
                a += (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.') ? c : QChar(u'_');
            if (a.isEmpty() || !(a[0].isLetter() || a[0] == u'_') || a.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
                a.prepend(u'_');
            QString unique = a;
            // k starts at 1, so after "A_B" has been used, a field named "A B" is written as
            // "A_B1".
            for (int k = 1; used.contains(unique, Qt::CaseInsensitive); ++k)
                unique = a + QString::number(k);
            w.AttrName = unique;
        }
        used << w.AttrName;
        // Nested fields are planned recursively with their own list of used names, since their
        // attributes sit on different row elements.
        if (f->DataType() == ftDataSet)
            w.Children = PlanFields(*static_cast<TDataSetField*>(f)->NestedDataSet());
        out.push_back(std::move(w));
    }
    return out;
}

// Writes a self-closing PARAMS element with one attribute per stored key and value, in stored
// order.
void WriteParams(QString& out, const TExtraAttributes& params)
{
    out += QLatin1String("<PARAMS");
    for (const auto& [k, v] : params)
        Attr(out, k, v);
    out += QLatin1String("/>");
}

// Writes the FIELDS element for a plan, recursing into nested fields. A type that ReadFieldDefs
// did not know keeps its original fieldtype and SUBTYPE among the definition's extra attributes,
// and those are written back instead of TypeText's pair.
void WriteFields(QString& out, const std::vector<TWriteField>& fields)
{
    out += QLatin1String("<FIELDS>");
    for (const TWriteField& w : fields) {
        TField* f = w.Field;
        out += QLatin1String("<FIELD");
        // fieldname is written only when PlanFields had to rename the field, so ReadFieldDefs can
        // restore the original name from it.
        if (w.AttrName != f->FieldName())
            Attr(out, QStringLiteral("fieldname"), f->FieldName());
        Attr(out, QStringLiteral("attrname"), w.AttrName);
        QString rawType, rawSub;
        bool rawTyped = false;
        if (w.Def)
            for (const auto& [k, v] : w.Def->ExtraAttributes) {
                if (k == u"fieldtype") { rawType = v; rawTyped = true; }
                if (k == u"SUBTYPE") rawSub = v;
            }
        const TTypeText tt = TypeText(f->DataType(), f->Size());
        Attr(out, QStringLiteral("fieldtype"), rawTyped ? rawType : QString::fromLatin1(tt.FieldType));
        if (f->DataType() == ftBCD || f->DataType() == ftFMTBcd) {
            // DECIMALS carries the Size and WIDTH the Precision; ReadFieldDefs assigns them back
            // the same way round.
            Attr(out, QStringLiteral("DECIMALS"), QString::number(f->Size()));
            Attr(out, QStringLiteral("WIDTH"), QString::number(f->Precision()));
        }
        if (f->Required)
            Attr(out, QStringLiteral("required"), QStringLiteral("true"));
        if (f->ReadOnly)
            Attr(out, QStringLiteral("readonly"), QStringLiteral("true"));
        if (!f->Visible)
            Attr(out, QStringLiteral("hidden"), QStringLiteral("true"));
        if (rawTyped) {
            if (!rawSub.isEmpty())
                Attr(out, QStringLiteral("SUBTYPE"), rawSub);
        } else if (tt.SubType) {
            Attr(out, QStringLiteral("SUBTYPE"), QString::fromLatin1(tt.SubType));
        }
        // Fields with a kept original type get no computed WIDTH: a WIDTH they came with is among
        // the extra attributes written below, and writing both would repeat the attribute.
        if (!rawTyped && HasWidth(f->DataType()) && f->DataType() != ftBCD && f->DataType() != ftFMTBcd) {
            // Wide texts count bytes in the packet, two per character.
            const int width = (f->DataType() == ftWideString || f->DataType() == ftFixedWideChar) ? f->Size() * 2 : f->Size();
            Attr(out, QStringLiteral("WIDTH"), QString::number(width));
        }
        if (!f->Origin.isEmpty())
            Attr(out, QStringLiteral("ORIGIN"), f->Origin);
        // The pair pfInUpdate | pfInWhere is left implicit; other flag sets are written as their
        // integer value.
        if (f->ProviderFlags != TProviderFlags(pfInUpdate | pfInWhere))
            Attr(out, QStringLiteral("PROVFLAGS"), QString::number(f->ProviderFlags.toInt()));
        // All other kept attributes go out as read, after the known ones; fieldtype and SUBTYPE
        // were handled above and are skipped so they do not appear twice.
        if (w.Def)
            for (const auto& [k, v] : w.Def->ExtraAttributes)
                if (k != u"fieldtype" && k != u"SUBTYPE")
                    Attr(out, k, v);
        // A dataset field is an open element holding its nested FIELDS and the nested data set's
        // PARAMS.
        if (f->DataType() == ftDataSet) {
            out += u'>';
            WriteFields(out, w.Children);
            WriteParams(out, static_cast<TDataSetField*>(f)->NestedDataSet()->PacketParams());
            out += QLatin1String("</FIELD>");
        } else {
            out += QLatin1String("/>");
        }
    }
    out += QLatin1String("</FIELDS>");
}

// Writes one element named rowTag per record of store, in stored order. Scalar values become
// attributes named by the plan, and Null values are left out, so on reading an absent attribute
// means Null. Each non-empty nested store becomes a child element named after the field's
// attribute, holding rows tagged "ROW" plus that name.
void WriteRows(QString& out, const TRecordStore& store, const std::vector<TWriteField>& fields, const QString& rowTag)
{
    const TLayout& l = *store.Layout;
    for (const TRec& r : store.Recs) {
        out += u'<';
        out += rowTag;
        // Rows go out as plain data (the change log is not part of what we send), so every
        // reader takes them as they stand.
        bool hasNested = false;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Nested slots are not attributes; this pass only notes whether any holds rows, which
            // decides between a self-closing and an open row element.
            if (l.Kinds[i] == TSlotKind::Nested) {
                const TRecordStore* ns = RecordBlock::Nested(l, r.Data, static_cast<int>(i));
                hasNested = hasNested || (ns && !ns->Recs.empty());
                continue;
            }
            if (RecordBlock::IsNull(l, r.Data, static_cast<int>(i)))
                continue;
            Attr(out, fields[i].AttrName,
                 ValueText(l.Types[i], RecordBlock::Get(l, r.Data, static_cast<int>(i)), fields[i].Field->FieldName()));
        }
        if (!hasNested) {
            out += QLatin1String("/>");
            continue;
        }
        out += u'>';
        for (size_t i = 0; i < fields.size(); ++i) {
            if (l.Kinds[i] != TSlotKind::Nested)
                continue;
            const TRecordStore* ns = RecordBlock::Nested(l, r.Data, static_cast<int>(i));
            // An empty nested store writes no element; on reading, the record's nested store then
            // stays empty.
            if (!ns || ns->Recs.empty())
                continue;
            out += u'<' + fields[i].AttrName + u'>';
            WriteRows(out, *ns, fields[i].Children, QStringLiteral("ROW") + fields[i].AttrName);
            out += QLatin1String("</") + fields[i].AttrName + u'>';
        }
        out += QLatin1String("</") + rowTag + u'>';
    }
}

// --- reading --------------------------------------------------------------------------------

QString Str(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// True only for an element node whose name equals name exactly, letter case included; a null node
// gives false.
bool NameIs(xmlNodePtr n, const char* name)
{
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// First child element with that name, or nullptr; a null parent also gives nullptr, so lookups can
// be chained through optional elements.
xmlNodePtr Child(xmlNodePtr parent, const char* name)
{
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
        if (NameIs(c, name))
            return c;
    return nullptr;
}

// Decoded value of an attribute, with characters protected by ProtectCharRefs restored for the
// packet now being read. A value split across several nodes is joined by xmlNodeListGetString, and
// that copy is freed here.
QString AttrValue(xmlAttrPtr a)
{
    QString s;
    // The usual case, one text node, needs no copy of the value.
    if (a->children && !a->children->next && a->children->type == XML_TEXT_NODE) {
        s = Str(a->children->content);
    } else {
        xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
        s = Str(v);
        xmlFree(v);
    }
    PacketXml::RestoreChars(s, tCharRefBase);
    return s;
}

// All attributes of an element in document order, each decoded through AttrValue; a null element
// gives an empty list.
TExtraAttributes AllAttrs(xmlNodePtr n)
{
    TExtraAttributes out;
    for (xmlAttrPtr a = n ? n->properties : nullptr; a; a = a->next)
        out.append({Str(a->name), AttrValue(a)});
    return out;
}

// Reading counterpart of TWriteField: the attribute name a column's values are found under, and
// the plan of a nested field's columns.
struct TReadField {
    QString AttrName;
    std::vector<TReadField> Children;
};

// Appends one definition and one plan entry per FIELD child of fieldsNode, in document order, so a
// definition and its plan entry share an index. Other children are skipped, and a null fieldsNode
// adds nothing. Attributes not interpreted here go into ExtraAttributes so WriteFields writes them
// back.
void ReadFieldDefs(xmlNodePtr fieldsNode, TFieldDefs& defs, std::vector<TReadField>& plan)
{
    for (xmlNodePtr n = fieldsNode ? fieldsNode->children : nullptr; n; n = n->next) {
        if (!NameIs(n, "FIELD"))
            continue;
        QString attrName, fieldName, type, sub, width, decimals;
        TFieldDef def;
        for (const auto& [k, v] : AllAttrs(n)) {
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
        // attrname is the one required attribute: without it no row attribute could be matched to
        // the field.
        if (attrName.isEmpty())
            throw EDBClient(QStringLiteral("Invalid data packet: a FIELD without attrname"));
        // Without fieldname the attribute name serves as the field name, which matches what
        // WriteFields writes for names it did not rename.
        def.Name = fieldName.isEmpty() ? attrName : fieldName;
        def.DataType = TypeFromText(type, sub, !width.isEmpty());
        if (def.DataType == ftUnknown) {
            // Kept as text, and written back with the packet's own type and width.
            def.DataType = ftMemo;
            // The prepends leave the original attributes first, in the order fieldtype, SUBTYPE,
            // WIDTH. WriteFields finds fieldtype and SUBTYPE by key and writes WIDTH with the
            // other extras. Clearing width keeps the default branch below from adding WIDTH a
            // second time.
            if (!width.isEmpty())
                def.ExtraAttributes.prepend({QStringLiteral("WIDTH"), width});
            def.ExtraAttributes.prepend({QStringLiteral("SUBTYPE"), sub});
            def.ExtraAttributes.prepend({QStringLiteral("fieldtype"), type});
            width.clear();
        }
        const int w = width.toInt();
        switch (def.DataType) {
        case ftBCD:
        case ftFMTBcd:
            def.Size = decimals.toInt();
            def.Precision = w;
            break;
        case ftWideString:
        case ftFixedWideChar:
            // The packet counts two bytes per wide character: WIDTH 40 gives Size 20.
            def.Size = w / 2;
            break;
        default:
            // A WIDTH on a type without a size, and any DECIMALS here, is kept as an extra
            // attribute so it is written back unchanged.
            def.Size = HasWidth(def.DataType) ? w : 0;
            if (!HasWidth(def.DataType) && !width.isEmpty())
                def.ExtraAttributes.append({QStringLiteral("WIDTH"), width});
            if (!decimals.isEmpty())
                def.ExtraAttributes.append({QStringLiteral("DECIMALS"), decimals});
        }
        TReadField rf{attrName, {}};
        // A nested field reads its columns from the FIELDS element inside its own FIELD, into the
        // child definitions and the entry's child plan.
        if (def.DataType == ftDataSet)
            ReadFieldDefs(Child(n, "FIELDS"), def.ChildDefs(), rf.Children);
        defs.Append(def);
        plan.push_back(std::move(rf));
    }
}

// Parses the whole trimmed string as a long double; std::from_chars rejects a leading '+', so one
// is skipped first. Trailing characters make it fail: "1.5x" is refused, while " +1.5 " gives 1.5.
bool ParseLongDouble(const QString& s, long double& out)
{
    const QByteArray b = s.trimmed().toLatin1();
    const char* first = b.constData();
    if (!b.isEmpty() && *first == '+')
        ++first;
    auto r = std::from_chars(first, b.constData() + b.size(), out);
    return r.ec == std::errc() && r.ptr == b.constData() + b.size();
}

// Accepts "hh:nn", "hh:nn:ss", "hh:nn:ssmmm" and "hh:nn:ss.fff"; range checks are left to
// TryEncodeTime.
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
            // The fraction is cut or padded on the right to three digits: ".5" gives 500 ms and
            // ".1234" gives 123 ms.
            ms = frac.left(3).leftJustified(3, u'0').toInt(&ok4);
        }
    }
    return ok1 && ok2 && ok3 && ok4 && TryEncodeTime(h, n, sec, ms, out);
}

// Removes every '-' and then needs exactly eight characters, so both the dashed form and the
// compact form pass, while a year of fewer than four digits fails.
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

// Converts one attribute's text into a value for the field type and throws EDBClient naming the
// text and attribute when it does not parse. The bad lambda always throws; its Variant return type
// only lets it stand in the conditional expressions. Nested kinds give Null.
Variant ParseValue(TFieldType type, const QString& text, const QString& attr)
{
    auto bad = [&]() -> Variant {
        throw EDBClient(QStringLiteral("Invalid value '%1' for field '%2' in data packet").arg(text, attr));
    };
    switch (SlotKindOf(type)) {
    case TSlotKind::Int: {
        bool ok;
        // Integers of every size are read as 64-bit after surrounding spaces are trimmed.
        const qint64 v = text.trimmed().toLongLong(&ok);
        return ok ? Variant(static_cast<long long>(v)) : bad();
    }
    case TSlotKind::Bool: {
        const QString t = text.trimmed();
        if (t.compare(u"TRUE", Qt::CaseInsensitive) == 0 || t == u"1") return Variant(true);
        if (t.compare(u"FALSE", Qt::CaseInsensitive) == 0 || t == u"0") return Variant(false);
        return bad();
    }
    case TSlotKind::Currency: {
        long double v;
        return ParseLongDouble(text, v) ? Variant(Currency::FromDouble(v)) : bad();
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
            // Text without a 'T' is taken as a date alone, with no time part added.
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
        return ParseLongDouble(text, v) ? Variant(static_cast<double>(v)) : bad();
    }
    case TSlotKind::Str: return Variant(text);
    // QByteArray::fromBase64 in its default mode skips characters outside the base64 alphabet
    // instead of failing.
    case TSlotKind::Bytes: return Variant(QByteArray::fromBase64(text.toLatin1()));
    case TSlotKind::Nested: break;
    }
    return Variant::Null();
}

// Reads row elements into record stores, folding a sender's change log into plain records with a
// status. One reader serves a whole load, so its cached name lookups serve every nested level.
class TRowReader {
public:
    // Reads every element child of parent as a row of store; a null parent reads nothing. RowState
    // bits decide how rows combine: 2 drops the row, 4 marks a new record as inserted, and 8
    // applies the row to the record still being collected. Example: a row without RowState
    // followed by one with RowState 8 and one changed attribute gives a single record holding the
    // changed value, with status usModified.
    void ReadRows(xmlNodePtr parent, TRecordStore& store, const std::vector<TReadField>& plan)
    {
        const TLayout& l = *store.Layout;
        const int n = l.Count();
        std::vector<Variant> values;
        std::vector<TRecordStore*> nested;
        // The record being collected enters the store only at flush, so later delta rows can still
        // change it.
        bool pending = false;
        uint8_t pendingStatus = usUnmodified;
        auto flush = [&]() {
            if (!pending)
                return;
            TRec rec;
            rec.Data = RecordBlock::Encode(l, values.data(), nested.data());
            rec.Id = store.NextId++;
            rec.Status = pendingStatus;
            store.Recs.push_back(rec);
            pending = false;
        };
        try {
            for (xmlNodePtr row = parent ? parent->children : nullptr; row; row = row->next) {
                if (row->type != XML_ELEMENT_NODE)
                    continue;
                int rowState = 0;
                for (xmlAttrPtr a = row->properties; a; a = a->next)
                    if (std::strcmp(reinterpret_cast<const char*>(a->name), "RowState") == 0)
                        rowState = AttrValue(a).toInt();
                // A delta row with no record being collected, as the first row or right after a
                // dropped one, is read as a record of its own.
                const bool delta = (rowState & 8) && pending;
                if (!delta) {
                    flush();
                    if (rowState & 2) {
                        // A deleted row of the sender's change log: not part of the data.
                        continue;
                    }
                    // Every slot starts as Null, so a column absent from the row stays Null; each
                    // nested slot gets a fresh empty store.
                    values.assign(n, Variant::Null());
                    nested.assign(n, nullptr);
                    for (int i = 0; i < n; ++i)
                        if (l.Kinds[i] == TSlotKind::Nested)
                            nested[i] = new TRecordStore(l.Children[i]);
                    pending = true;
                    // A later delta does not change usInserted, since only usUnmodified is raised
                    // to usModified below.
                    pendingStatus = (rowState & 4) ? usInserted : usUnmodified;
                } else if (pendingStatus == usUnmodified) {
                    pendingStatus = usModified;
                }
                // Attributes that match no column are skipped, so RowState is ignored here unless
                // a column has that name; a later value for a slot replaces an earlier one.
                for (xmlAttrPtr a = row->properties; a; a = a->next) {
                    const int i = IndexOf(plan, a->name);
                    if (i < 0 || l.Kinds[i] == TSlotKind::Nested)
                        continue;
                    values[i] = ParseValue(l.Types[i], AttrValue(a), plan[i].AttrName);
                }
                // A delta row's nested rows are added to the same nested stores as the record's
                // earlier rows.
                for (xmlNodePtr c = row->children; c; c = c->next) {
                    if (c->type != XML_ELEMENT_NODE)
                        continue;
                    const int i = IndexOf(plan, c->name);
                    if (i < 0 || l.Kinds[i] != TSlotKind::Nested)
                        continue;
                    ReadRows(c, *nested[i], plan[i].Children);
                }
            }
            flush();
        } catch (...) {
            if (pending)
                for (TRecordStore* s : nested)
                    delete s;
            throw;
        }
    }

private:
    // Names are interned by the parser, so a name seen once is found again by its pointer.
    int IndexOf(const std::vector<TReadField>& plan, const xmlChar* name)
    {
        // Index of the plan entry with that attribute name, or -1. Each plan, keyed by its
        // address, has its own cache, and misses are cached too, so a name is compared as text at
        // most once per plan. The plans outlive the temporary reader in LoadDocument, so the
        // address keys stay valid.
        auto& cache = FCache[&plan];
        auto it = cache.find(name);
        if (it != cache.end())
            return it->second;
        const QString s = Str(name);
        int found = -1;
        for (size_t i = 0; i < plan.size(); ++i)
            if (plan[i].AttrName == s) {
                found = static_cast<int>(i);
                break;
            }
        cache.emplace(name, found);
        return found;
    }
    std::unordered_map<const void*, std::unordered_map<const xmlChar*, int>> FCache;
};

// Frees the parsed document on every way out of SetData and LoadFromXmlText, including an
// exception from LoadDocument.
struct TDocGuard {
    xmlDocPtr Doc;
    ~TDocGuard()
    {
        if (Doc)
            xmlFreeDoc(Doc);
    }
};

// The reference plane of the packet being read, for AttrValue.
struct TCharRefScope {
    // The base is thread-local, so packets loaded on other threads keep their own planes.
    explicit TCharRefScope(char32_t base) { tCharRefBase = base; }
    // Resetting to 0 makes RestoreChars do nothing outside a load, also after an exception.
    ~TCharRefScope() { tCharRefBase = 0; }
};

// True when the bytes open with an XML declaration that mentions encoding before "?>"; SetData
// calls it after removing the byte-order mark and leading whitespace.
bool DeclaresEncoding(const QByteArray& bytes)
{
    if (!bytes.startsWith("<?xml"))
        return false;
    const qsizetype end = bytes.indexOf("?>");
    return end > 0 && bytes.left(end).contains("encoding");
}

// Decodes the whole packet only to learn whether it is well-formed UTF-8; the text itself is
// discarded.
bool IsValidUtf8(const QByteArray& bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8);
    (void)QString(dec.decode(bytes));
    return !dec.hasError();
}

QByteArray Utf8Bom() { return QByteArray("\xEF\xBB\xBF", 3); }

// libxml2 must be initialised once before threads parse at the same time.
void EnsureParser()
{
    // A function-local static is initialised once even when threads arrive together, so
    // xmlInitParser runs only once.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}
}  // namespace

// Loads a parsed packet into the data set (internal).
static void LoadDocument(TClientDataSet& ds, TClientDataSetPrivate& d, xmlDocPtr doc)
{
    // Reads a parsed document into ds, replacing its structure and rows. DATAPACKET must be the
    // root and METADATA must be present; FIELDS, PARAMS and ROWDATA may each be missing, giving no
    // fields, parameters or rows. Definitions are read before ds is closed, so a packet that
    // ReadFieldDefs rejects leaves the data set as it was.
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!NameIs(root, "DATAPACKET"))
        throw EDBClient(QStringLiteral("Invalid data packet: the root element is not DATAPACKET"));
    xmlNodePtr meta = Child(root, "METADATA");
    if (!meta)
        throw EDBClient(QStringLiteral("Invalid data packet: METADATA is missing"));
    TFieldDefs defs;
    std::vector<TReadField> plan;
    ReadFieldDefs(Child(meta, "FIELDS"), defs, plan);
    TExtraAttributes params;
    for (const auto& kv : AllAttrs(Child(meta, "PARAMS")))
        if (kv.first != u"CHANGE_LOG")  // the log is merged into the rows on reading
            params.append(kv);

    ds.Close();
    // Without persistent fields, the packet's definitions replace the old fields and definitions.
    if (!d.Persistent) {
        d.FreeFields();
        d.Defs = defs;
    } else {
        // Persistent fields stay; the packet's columns are matched to them by name.
        std::vector<TReadField> matched;
        // The plan is rebuilt in the order of the persistent fields, each looked up by name among
        // the packet's definitions; plan and defs share indices, so plan[i] is that column's
        // entry. Packet columns with no persistent field are not read.
        for (TField* f : d.Fields) {
            const int i = defs.IndexOf(f->FieldName());
            // A persistent field missing from the packet gets a name no XML attribute can carry,
            // so IndexOf never matches it and its values stay Null.
            matched.push_back(i >= 0 ? plan[i] : TReadField{QStringLiteral("\x01"), {}});
        }
        plan = std::move(matched);
        d.Defs.Clear();
    }
    auto layout = d.PrepareStructure();
    if (!d.Persistent) {
        // Field properties that live on the definitions.
        for (int i = 0; i < d.Fields.size(); ++i)
            if (d.Fields[i]->DataType() == ftDataSet) {
                // nested fields were prepared from the child definitions by PrepareStructure
            }
    }
    auto store = std::make_unique<TRecordStore>(layout);
    // Rows are read into a new store before PacketParams changes or the data set is activated, so
    // a bad value leaves ds closed with its previous parameters.
    TRowReader().ReadRows(Child(root, "ROWDATA"), *store, plan);
    d.PacketParams = params;
    d.Activate(std::move(store));
}

// Builds the packet text: declaration, DATAPACKET version 2.0, METADATA with FIELDS and PARAMS,
// then ROWDATA. A closed data set gives an empty byte array. The result is UTF-8, as the
// declaration states.
QByteArray TClientDataSet::Data() const
{
    if (!d->Active)
        return QByteArray();
    QString out;
    out.reserve(4096);
    out += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
    out += QLatin1String("<DATAPACKET Version=\"2.0\"><METADATA>");
    // One plan serves both the metadata and the rows, so row attribute names always match the
    // attrname of their FIELD.
    const auto plan = PlanFields(*this);
    WriteFields(out, plan);
    WriteParams(out, d->PacketParams);
    out += QLatin1String("</METADATA><ROWDATA>");
    // A top-level store, or the rows of the nested set for the parent's current record.
    if (d->Store)
        WriteRows(out, *d->Store, plan, QStringLiteral("ROW"));
    out += QLatin1String("</ROWDATA></DATAPACKET>\r\n");
    return out.toUtf8();
}

// Replaces structure and rows from packet bytes. Binary packets are converted to XML and passed
// through again. A byte-order mark and leading whitespace are dropped, and the rest must start
// with '<'; a packet of only whitespace is reported as missing.
void TClientDataSet::SetData(const QByteArray& packet)
{
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    if (IsBinaryPacket(packet))
        return SetData(BinaryPacketToXml(packet));
    QByteArray bytes = packet;
    if (bytes.startsWith(Utf8Bom()))
        bytes.remove(0, 3);
    qsizetype start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\r' || bytes[start] == '\n' || bytes[start] == '\t'))
        ++start;
    if (start >= bytes.size())
        throw EDBClient(QStringLiteral("Missing data provider or data packet"));
    if (bytes[start] != '<')
        throw EDBClient(QStringLiteral("Unsupported data packet format: only XML packets can be read"));
    bytes.remove(0, start);
    EnsureParser();
    // Packets written without an encoding declaration in the system's code page read as such.
    const char* encoding = nullptr;
    // A declared encoding is left to libxml2. Undeclared bytes that are valid UTF-8 parse as
    // UTF-8; any others are read as windows-1252.
    if (!DeclaresEncoding(bytes) && !IsValidUtf8(bytes))
        encoding = "windows-1252";
    // refs lives until LoadDocument returns, because AttrValue reads the base while rows are being
    // read.
    const TCharRefScope refs(PacketXml::ProtectCharRefs(bytes));
    // XML_PARSE_NONET blocks network access for external resources, XML_PARSE_HUGE lifts libxml2's
    // size limits, and the last two flags keep libxml2 from printing; failures surface through
    // xmlGetLastError below.
    TDocGuard guard{xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, encoding,
                                  XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)};
    if (!guard.Doc) {
        const xmlError* err = xmlGetLastError();
        throw EDBClient(QStringLiteral("Invalid data packet: %1")
                            .arg(err && err->message ? QString::fromUtf8(err->message).trimmed() : QStringLiteral("not well-formed XML")));
    }
    LoadDocument(*this, *d, guard.Doc);
}

// Like SetData for text that is already decoded, with no binary-packet check, no whitespace trim
// and no encoding guess.
void TClientDataSet::LoadFromXmlText(const QString& text)
{
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    // A leading U+FEFF in the text turns into the three mark bytes here and is removed.
    QByteArray bytes = text.toUtf8();
    if (bytes.startsWith(Utf8Bom()))
        bytes.remove(0, 3);
    EnsureParser();
    const TCharRefScope refs(PacketXml::ProtectCharRefs(bytes));
    // The text is Unicode already: whatever its declaration says, it is parsed as UTF-8.
    TDocGuard guard{xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)};
    if (!guard.Doc) {
        const xmlError* err = xmlGetLastError();
        throw EDBClient(QStringLiteral("Invalid data packet: %1")
                            .arg(err && err->message ? QString::fromUtf8(err->message).trimmed() : QStringLiteral("not well-formed XML")));
    }
    LoadDocument(*this, *d, guard.Doc);
}

// Writes Data() to stream and throws EStreamError when fewer bytes than the packet's size were
// written.
void TClientDataSet::SaveToStream(QIODevice* stream, TDataPacketFormat format) const
{
    if (!d->Active)
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"), this);
    (void)format;  // every format is written as the UTF-8 XML packet
    const QByteArray data = Data();
    if (stream->write(data) != data.size())
        throw EStreamError(QStringLiteral("Stream write error"));
}

// Reads all that remains on the device from its current position and loads it through SetData.
void TClientDataSet::LoadFromStream(QIODevice* stream)
{
    SetData(stream->readAll());
}

// Truncation replaces an existing file; the flush is checked so buffered write errors raise too,
// and QFile closes the file when it goes out of scope.
void TClientDataSet::SaveToFile(const QString& fileName, TDataPacketFormat format) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    SaveToStream(&f, format);
    if (!f.flush())
        throw EStreamError(QStringLiteral("Stream write error"));
}

// Reads the whole file and loads it through SetData, so binary and XML packets are both accepted.
void TClientDataSet::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    SetData(f.readAll());
}
