// Client data-set packets in the binary format: read by conversion to the XML packet (so both
// formats load through the one field-exact reader), written from a data set's records.
#include "platform/dataset/BinaryPacket.h"

#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetPrivate.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Compared and written in host byte order through memcpy, like every other number in the packet.
constexpr quint32 kSignature = 0xBDE01996u;
// Written into every packet; the reader skips the version it finds without checking it.
constexpr quint32 kVersion = 2;
// A four-byte signature, four-byte version, two-byte field count, four-byte record count,
// four-byte parameter count and two-byte header size: 4+4+2+4+4+2 = 20, so the header size sits at
// offset 18.
constexpr int kHeaderFixed = 20;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr qint64 kDateDelta = 693594;
// Milliseconds in a day, used both to split timestamps into day and time and to scale fractional
// days back up.
constexpr double kMSecsPerDay = 86400000.0;

// Type codes use the low five bits (fldCodeMask). fldVarying marks a value preceded by a length
// whose width (1, 2 or 4 bytes) is the field's size. fldArray marks array fields, which the reader
// refuses.
enum : quint16 {
    fldINT = 1, fldUINT = 2, fldBOOL = 3, fldFLOATIEEE = 4, fldBCD = 5, fldDATE = 6, fldTIME = 7,
    fldTIMESTAMP = 8, fldZSTRING = 9, fldUNICODE = 10, fldBYTES = 11, fldEMBEDDEDTBL = 14,
    fldSQLTIMESTAMP = 16, fldFMTBCD = 17,
    fldVarying = 0x40, fldArray = 0x20, fldCodeMask = 0x1F
};
// Field attribute bits. On read they become the XML attributes required, readonly and hidden; on
// write they come from Visible, ReadOnly and Required.
enum : quint16 { attrHidden = 1, attrReadOnly = 2, attrRequired = 4 };
// Two bytes of precision and sign/places plus 32 bytes holding 64 packed decimal digits.
constexpr int kBcdSize = 34;

// Every format error surfaces as EDBClient with this common prefix, so callers catch one exception
// type for any malformed packet.
[[noreturn]] void Bad(const QString& what)
{
    throw EDBClient(QStringLiteral("Invalid binary data packet: %1").arg(what));
}

// --- reading ----------------------------------------------------------------------------------

class TReader {
public:
    // Keeps a reference to the packet, so the reader must not outlive the array it was given.
    explicit TReader(const QByteArray& b) : FData(b) {}
    qsizetype Pos = 0;
    // A read that would pass the end, or a negative length, is refused before memcpy or mid
    // touches the data.
    void Need(qsizetype n) const
    {
        if (n < 0 || Pos + n > FData.size())
            Bad(QStringLiteral("the packet ends too early"));
    }
    // Reads a fixed-size number in host byte order and advances the position by its size.
    template <class T> T Num()
    {
        Need(sizeof(T));
        T v;
        std::memcpy(&v, FData.constData() + Pos, sizeof(T));
        Pos += sizeof(T);
        return v;
    }
    QByteArray Bytes(qsizetype n)
    {
        Need(n);
        QByteArray b = FData.mid(Pos, n);
        Pos += n;
        return b;
    }
    // Names are one length byte followed by at most 255 bytes of text.
    QString Name()
    {
        const quint8 n = Num<quint8>();
        return DecodeText(Bytes(n));
    }
    // Tries UTF-8 first and falls back to the platform's ANSI code page when the bytes are not
    // valid UTF-8. Names come from UTF-8 and text properties from ANSI on the writer side, and
    // both decode here.
    static QString DecodeText(const QByteArray& b)
    {
        QStringDecoder dec(QStringDecoder::Utf8);
        QString s = dec.decode(b);
        return dec.hasError() ? AnsiDecode(b) : s;
    }
    qsizetype Size() const { return FData.size(); }

private:
    const QByteArray& FData;
};

// One property of a field or of the packet; the raw value stays as bytes until PropText turns it
// into text.
struct TProp {
    QString Name;
    quint16 Type = 0;
    QByteArray Value;
};

// Integers are read by their byte width and sign, and Booleans by whether any byte is nonzero.
// UTF-16 texts are read directly; every other type is 8-bit text cut at its first zero.
QString PropText(const TProp& p)
{
    const QByteArray& v = p.Value;
    auto intOf = [&](bool isSigned) -> QString {
        qint64 s = 0;
        quint64 u = 0;
        switch (v.size()) {
        // For example, a single byte 0xFF gives -1 as signed and 255 as unsigned.
        case 1: s = static_cast<qint8>(v[0]); u = static_cast<quint8>(v[0]); break;
        case 2: { qint16 x; std::memcpy(&x, v.constData(), 2); s = x; u = static_cast<quint16>(x); break; }
        case 4: { qint32 x; std::memcpy(&x, v.constData(), 4); s = x; u = static_cast<quint32>(x); break; }
        case 8: { qint64 x; std::memcpy(&x, v.constData(), 8); s = x; u = static_cast<quint64>(x); break; }
        // Any other width, including an empty value, stops the read.
        default: Bad(QStringLiteral("property \"%1\" has a number of %2 bytes").arg(p.Name).arg(v.size()));
        }
        return isSigned ? QString::number(s) : QString::number(u);
    };
    switch (p.Type & fldCodeMask) {
    case fldINT: return intOf(true);
    case fldUINT: return intOf(false);
    case fldBOOL: return v.count('\0') == v.size() ? QStringLiteral("false") : QStringLiteral("true");
    case fldUNICODE:
        // An odd byte count drops the last byte, since size/2 counts whole UTF-16 units.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(v.constData()), v.size() / 2);
    default: {
        // Texts may carry their terminating zero.
        QByteArray t = v;
        const qsizetype z = t.indexOf('\0');
        if (z >= 0)
            t.truncate(z);
        return TReader::DecodeText(t);
    }
    }
}

// Property layout: the name, a two-byte value length, a two-byte type, then the value bytes; the
// length comes before the type.
TProp ReadProp(TReader& r)
{
    TProp p;
    p.Name = r.Name();
    const quint16 len = r.Num<quint16>();
    p.Type = r.Num<quint16>();
    p.Value = r.Bytes(len);
    return p;
}

// A field description as read from the header. Size is the fixed value width, or for a varying
// field the width of its length prefix.
struct TBinField {
    QString Name;
    quint16 Size = 0;
    quint16 Type = 0;
    quint16 Attrs = 0;
    QList<TProp> Props;
    quint16 Code() const { return Type & fldCodeMask; }
    bool Varying() const { return Type & fldVarying; }
    // Looks properties up by case-insensitive name and returns the first match's text, or an empty
    // string when there is none.
    QString Prop(const char* name) const
    {
        for (const TProp& p : Props)
            if (p.Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return PropText(p);
        return QString();
    }
};

using PacketXml::Attr;
using PacketXml::Escape;

// An attribute name the XML packet can carry.
QString AttrNameOf(const QString& name, int index)
{
    // Every character other than a letter, digit, '_', '-' or '.' becomes '_'. A '_' is then
    // prefixed when the result is empty, starts with anything but a letter or '_', or starts with
    // "xml" in any case.
    QString a;
    for (QChar c : name)
        a += (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.') ? c : QChar(u'_');
    if (a.isEmpty() || !(a[0].isLetter() || a[0] == u'_') || a.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
        a.prepend(u'_');
    // An altered name gets the field index appended: "Order Date" at index 3 becomes
    // "Order_Date3", while "Amount" stays "Amount".
    return a == name ? a : a + QString::number(index);
}

// The XML field type of a binary field; empty for one this reader does not know.
QString XmlTypeOf(const TBinField& f)
{
    // Integer and float codes map by byte size. A size with no mapping falls out of the switch
    // into the unknown-type error below, as does any unlisted code.
    switch (f.Code()) {
    case fldINT:
        switch (f.Size) { case 1: return QStringLiteral("i1"); case 2: return QStringLiteral("i2");
        case 4: return QStringLiteral("i4"); case 8: return QStringLiteral("i8"); }
        break;
    case fldUINT:
        switch (f.Size) { case 1: return QStringLiteral("ui1"); case 2: return QStringLiteral("ui2");
        case 4: return QStringLiteral("ui4"); case 8: return QStringLiteral("ui8"); }
        break;
    case fldBOOL: return QStringLiteral("boolean");
    case fldFLOATIEEE:
        switch (f.Size) { case 4: return QStringLiteral("r4"); case 8: return QStringLiteral("r8");
        case 10: return QStringLiteral("r10"); }
        break;
    case fldBCD: return QStringLiteral("fixed");
    case fldFMTBCD: return QStringLiteral("fixedFMT");
    case fldDATE: return QStringLiteral("date");
    case fldTIME: return QStringLiteral("time");
    case fldTIMESTAMP: return QStringLiteral("dateTime");
    case fldSQLTIMESTAMP: return QStringLiteral("SQLdateTime");
    case fldZSTRING: return QStringLiteral("string");
    case fldUNICODE: return QStringLiteral("string.uni");
    case fldBYTES: return QStringLiteral("bin.hex");
    case fldEMBEDDEDTBL: Bad(QStringLiteral("nested tables (field \"%1\") are not supported").arg(f.Name));
    }
    Bad(QStringLiteral("field \"%1\" has the unknown type %2 of %3 bytes").arg(f.Name).arg(f.Type).arg(f.Size));
}

// Left-pads with zeros: Pad(7, 2) gives "07".
QString Pad(qint64 v, int width) { return QString::number(v).rightJustified(width, u'0'); }

// Turns a day number counted from 0001-01-01 into yyyymmdd: 693594 becomes TDateTime 0 and thus
// "18991230".
QString DateText(qint64 days)
{
    int y, m, d;
    DecodeDate(TDateTime(static_cast<double>(days - kDateDelta)), y, m, d);
    return Pad(y, 4) + Pad(m, 2) + Pad(d, 2);
}

// Writes hh:mm:ss directly followed by three millisecond digits: 45296789 ms gives "12:34:56789".
// Negative times and times of a full day or more are refused.
QString TimeText(qint64 ms)
{
    if (ms < 0 || ms >= 86400000)
        Bad(QStringLiteral("a time of %1 ms").arg(ms));
    return Pad(ms / 3600000, 2) + u':' + Pad(ms / 60000 % 60, 2) + u':' + Pad(ms / 1000 % 60, 2) + Pad(ms % 1000, 3);
}

// std::to_chars without a format gives the shortest text that reads back to the same value. When
// the fixed form does not fit the 128-byte buffer, the call is repeated in that default form.
QString ExtText(long double v, bool fixed)
{
    char buf[128];
    auto r = fixed ? std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed)
                   : std::to_chars(buf, buf + sizeof(buf), v);
    if (r.ec != std::errc())
        r = std::to_chars(buf, buf + sizeof(buf), v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// The platform's BCD record: precision, sign (bit 7) and decimals (bits 0-5), 32 bytes of digits.
QString BcdText(const QByteArray& b)
{
    // Example: precision 5, byte 1 = 0x82 and digit bytes 01 25 00 give the digits "01250". These
    // split as "012" and "50", are trimmed to "12.50" and signed "-12.50".
    const int precision = static_cast<quint8>(b[0]);
    const int signPlaces = static_cast<quint8>(b[1]);
    const int places = signPlaces & 0x3F;
    // A precision beyond 64 would need more than the 32 digit bytes, and places above precision
    // would make the split below negative.
    if (precision > 64 || places > precision)
        Bad(QStringLiteral("a BCD value of precision %1 with %2 decimals").arg(precision).arg(places));
    QString digits;
    for (int i = 0; i < precision; ++i) {
        const quint8 byte = static_cast<quint8>(b[2 + i / 2]);
        const int nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
        if (nibble > 9)
            Bad(QStringLiteral("a BCD digit of %1").arg(nibble));
        digits += QChar(u'0' + nibble);
    }
    QString intPart = digits.left(precision - places);
    QString frac = digits.mid(precision - places);
    // Leading zeros of the integer part are dropped, keeping at least one digit. When places
    // equals precision the integer part is empty and becomes "0".
    while (intPart.size() > 1 && intPart[0] == u'0')
        intPart.remove(0, 1);
    if (intPart.isEmpty())
        intPart = QStringLiteral("0");
    QString s = intPart;
    if (!frac.isEmpty())
        s += u'.' + frac;
    // A value whose digits are all zero is written without a minus sign, even when the sign bit is
    // set.
    const bool zero = !digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (signPlaces & 0x80) && !zero ? u'-' + s : s;
}

// The value counts milliseconds with 0001-01-01 as day 1. The whole-day count feeds DateText and
// the remainder feeds TimeText, joined with 'T'.
QString DateTimeText(double ms)
{
    if (!std::isfinite(ms))
        Bad(QStringLiteral("a date-time that is not a number"));
    const double days = std::floor(ms / kMSecsPerDay);
    // Day 1 is 0001-01-01; 3652059 is 9999-12-31.
    if (days < 0 || days > 3652059)
        Bad(QStringLiteral("a date-time of %1 ms, beyond the years 1 to 9999").arg(ms, 0, 'g', 17));
    // Rounding the remainder can reach a full day (86399999.6 ms rounds to 86400000). The next
    // lines carry that into the following day so TimeText stays in range.
    const qint64 rest = std::llround(ms - days * kMSecsPerDay);
    qint64 dayNo = static_cast<qint64>(days);
    qint64 msOfDay = rest;
    if (msOfDay >= 86400000) {
        ++dayNo;
        msOfDay -= 86400000;
    }
    return DateText(dayNo) + u'T' + TimeText(msOfDay);
}

// The value's text as the XML packet writes it for the field's type.
QString ValueText(const TBinField& f, TFieldType type, const QByteArray& v)
{
    // Reads a value of exactly the argument type's width, refusing any other byte count; decltype
    // of the argument picks the type.
    auto num = [&](auto zero) {
        decltype(zero) x;
        if (v.size() != static_cast<qsizetype>(sizeof(x)))
            Bad(QStringLiteral("field \"%1\" has a value of %2 bytes").arg(f.Name).arg(v.size()));
        std::memcpy(&x, v.constData(), sizeof(x));
        return x;
    };
    switch (f.Code()) {
    case fldINT:
        // Widths other than 1, 2 and 4 go to the 8-byte read, which refuses any size but 8.
        switch (v.size()) {
        case 1: return QString::number(num(qint8()));
        case 2: return QString::number(num(qint16()));
        case 4: return QString::number(num(qint32()));
        default: return QString::number(num(qint64()));
        }
    case fldUINT:
        switch (v.size()) {
        case 1: return QString::number(num(quint8()));
        case 2: return QString::number(num(quint16()));
        case 4: return QString::number(num(quint32()));
        default: return QString::number(num(quint64()));
        }
    // Any nonzero byte means true, so the writer's 0xFFFF reads as TRUE.
    case fldBOOL: return v.count('\0') == v.size() ? QStringLiteral("FALSE") : QStringLiteral("TRUE");
    case fldFLOATIEEE:
        if (v.size() == 4) return ExtText(num(float()), false);
        if (v.size() == 8) return ExtText(num(double()), false);
        if (v.size() == 10) {
            long double x = 0;
            std::memcpy(&x, v.constData(), 10);
            return ExtText(x, false);
        }
        Bad(QStringLiteral("field \"%1\" has a float of %2 bytes").arg(f.Name).arg(v.size()));
    case fldBCD:
    case fldFMTBCD:
        if (v.size() != kBcdSize)
            Bad(QStringLiteral("field \"%1\" has a BCD value of %2 bytes").arg(f.Name).arg(v.size()));
        return BcdText(v);
    // Dates are a 4-byte day count from 0001-01-01, and times a 4-byte count of milliseconds since
    // midnight.
    case fldDATE: return DateText(num(qint32()));
    case fldTIME: return TimeText(num(qint32()));
    case fldTIMESTAMP:
    // Both timestamp kinds share the 8-byte double of milliseconds.
    case fldSQLTIMESTAMP: return DateTimeText(num(double()));
    // Fixed-width strings are zero-padded, so the text ends at the first zero byte.
    case fldZSTRING: {
        QByteArray t = v;
        const qsizetype z = t.indexOf('\0');
        if (z >= 0)
            t.truncate(z);
        return AnsiDecode(t);
    }
    case fldUNICODE: return QString::fromUtf16(reinterpret_cast<const char16_t*>(v.constData()), v.size() / 2);
    case fldBYTES:
        // Memo texts travel as text, everything else as Base64 (what the XML reader takes).
        if (SlotKindOf(type) == TSlotKind::Str) {
            // Wide memos hold UTF-16 bytes; other text memos hold the ANSI code page.
            if (IsWideType(type))
                return QString::fromUtf16(reinterpret_cast<const char16_t*>(v.constData()), v.size() / 2);
            return AnsiDecode(v);
        }
        return QString::fromLatin1(v.toBase64());
    }
    // Not reached from BinaryPacketToXml, because XmlTypeOf has already refused every code without
    // a case here before any row is read.
    return QString();
}

// The data set's field type for a binary field, as the XML reader will make it.
TFieldType FieldTypeOf(const TBinField& f, bool hasWidth)
{
    // SUBTYPE is matched without regard to case: "Text" and "text" both give ftMemo.
    const QString sub = f.Prop("SUBTYPE").toLower();
    switch (f.Code()) {
    case fldBYTES:
        if (sub.isEmpty()) return ftBytes;
        if (sub == u"text") return ftMemo;
        if (sub == u"widetext") return ftWideMemo;
        if (sub == u"formatted") return ftFmtMemo;
        // Any other subtype, such as "Binary" or "Graphics", is a plain byte field: ftVarBytes
        // when a WIDTH is known, ftBlob otherwise.
        return hasWidth ? ftVarBytes : ftBlob;
    case fldZSTRING: return ftString;
    case fldUNICODE: return ftWideString;
    // All non-text codes map to ftInteger, because ValueText only asks whether a type is text and
    // whether it is wide.
    default: return ftInteger;  // only the text/bytes distinction matters here
    }
}

}  // namespace

// Checks the four signature bytes only; an array shorter than four bytes is never taken as a
// binary packet.
bool IsBinaryPacket(const QByteArray& packet)
{
    if (packet.size() < 4)
        return false;
    quint32 sig;
    std::memcpy(&sig, packet.constData(), 4);
    return sig == kSignature;
}

// Reads the header, the field descriptions and the packet properties, then writes the XML packet.
// Each field becomes one FIELD with its properties as attributes, the parameters go on PARAMS, and
// each record becomes one ROW that leaves out null values.
QByteArray BinaryPacketToXml(const QByteArray& packet)
{
    if (!IsBinaryPacket(packet))
        Bad(QStringLiteral("the signature is missing"));
    TReader r(packet);
    r.Pos = 4;
    (void)r.Num<quint32>();  // version: every version seen so far lays fields and rows out alike
    // The field count is two bytes, so a packet describes at most 65535 fields.
    const int fieldCount = r.Num<quint16>();
    const qint32 recordCount = r.Num<qint32>();
    const quint32 paramCount = r.Num<quint32>();
    const quint16 headerSize = r.Num<quint16>();
    // A negative record count marks a corrupt header and stops the read.
    if (recordCount < 0)
        Bad(QStringLiteral("a record count of %1").arg(recordCount));

    QList<TBinField> fields;
    for (int i = 0; i < fieldCount; ++i) {
        TBinField f;
        f.Name = r.Name();
        f.Size = r.Num<quint16>();
        f.Type = r.Num<quint16>();
        f.Attrs = r.Num<quint16>();
        const int props = r.Num<quint16>();
        for (int k = 0; k < props; ++k)
            f.Props << ReadProp(r);
        if (f.Type & fldArray)
            Bad(QStringLiteral("array fields (field \"%1\") are not supported").arg(f.Name));
        // A varying field's size is the width of its length prefix, so only 1, 2 and 4 are
        // readable.
        if (f.Varying() && f.Size != 1 && f.Size != 2 && f.Size != 4)
            Bad(QStringLiteral("field \"%1\" has a length of %2 bytes").arg(f.Name).arg(f.Size));
        fields << f;
    }
    QList<TProp> params;
    for (quint32 k = 0; k < paramCount; ++k)
        params << ReadProp(r);
    // The position only moves forward and never past the end: a header size at or below what was
    // already read, or beyond the data, is ignored.
    if (headerSize > r.Pos && headerSize <= r.Size())
        r.Pos = headerSize;  // room the writer left for what this reader does not know

    QString out;
    // Reserves about twice the packet size plus 1 KB of characters (10000 bytes reserve 21024) to
    // limit reallocation while values are appended.
    out.reserve(static_cast<int>(packet.size() * 2 + 1024));
    out += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
    out += QLatin1String("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    QStringList attrNames;
    QList<TFieldType> types;
    for (int i = 0; i < fields.size(); ++i) {
        const TBinField& f = fields[i];
        // An unsupported field type stops the conversion here, before its FIELD element is
        // started.
        const QString xmlType = XmlTypeOf(f);
        QString attrName = AttrNameOf(f.Name, i);
        attrNames << attrName;
        out += QLatin1String("<FIELD");
        // The real name goes to fieldname only when the XML-safe attribute name differs from it.
        if (attrName != f.Name)
            Attr(out, QStringLiteral("fieldname"), f.Name);
        Attr(out, QStringLiteral("attrname"), attrName);
        Attr(out, QStringLiteral("fieldtype"), xmlType);
        if (f.Attrs & attrRequired)
            Attr(out, QStringLiteral("required"), QStringLiteral("true"));
        if (f.Attrs & attrReadOnly)
            Attr(out, QStringLiteral("readonly"), QStringLiteral("true"));
        if (f.Attrs & attrHidden)
            Attr(out, QStringLiteral("hidden"), QStringLiteral("true"));
        bool hasWidth = false;
        for (const TProp& p : f.Props) {
            // Only an exact "WIDTH" counts here, while FieldTypeOf looks SUBTYPE up without regard
            // to case.
            hasWidth = hasWidth || p.Name == u"WIDTH";
            Attr(out, p.Name, PropText(p));
        }
        // Fixed byte fields carry their width in the size.
        if (f.Code() == fldBYTES && !f.Varying() && !hasWidth) {
            Attr(out, QStringLiteral("WIDTH"), QString::number(f.Size));
            hasWidth = true;
        }
        // The type is kept per field so that each row's bytes can be turned into text without
        // reading the properties again.
        types << FieldTypeOf(f, hasWidth);
        out += QLatin1String("/>");
    }
    out += QLatin1String("</FIELDS><PARAMS");
    for (const TProp& p : params)
        Attr(out, p.Name, PropText(p));
    out += QLatin1String("/></METADATA><ROWDATA>");

    // Each field has two status bits, four fields to a byte, rounded up: 5 fields need (10+7)/8 =
    // 2 bytes.
    const int statusBytes = (fieldCount * 2 + 7) / 8;
    for (qint32 row = 0; row < recordCount; ++row) {
        // Each record starts with one state byte; a 0 leaves RowState out of the ROW.
        const quint8 state = r.Num<quint8>();
        const QByteArray status = r.Bytes(statusBytes);
        out += QLatin1String("<ROW");
        if (state != 0)
            Attr(out, QStringLiteral("RowState"), QString::number(state));
        for (int i = 0; i < fields.size(); ++i) {
            // Field 5 reads byte 1, bits 2-3. Any nonzero pair means the record carries no bytes
            // for the field, so it gets no attribute.
            const int bits = (static_cast<quint8>(status[i / 4]) >> ((i % 4) * 2)) & 3;
            if (bits != 0)
                continue;
            const TBinField& f = fields[i];
            // Fixed fields take exactly their size in bytes; varying ones read a prefix of 1, 2 or
            // 4 bytes first.
            qsizetype len = f.Size;
            if (f.Varying()) {
                switch (f.Size) {
                case 1: len = r.Num<quint8>(); break;
                case 2: len = r.Num<quint16>(); break;
                default: {
                    const quint32 n = r.Num<quint32>();
                    // A 4-byte length above the whole packet size is refused here with the field
                    // named, before Bytes would report the generic early-end error.
                    if (n > static_cast<quint32>(r.Size()))
                        Bad(QStringLiteral("field \"%1\" has a length of %2 bytes").arg(f.Name).arg(n));
                    len = n;
                }
                }
            }
            Attr(out, attrNames[i], ValueText(f, types[i], r.Bytes(len)));
        }
        out += QLatin1String("/>");
    }
    out += QLatin1String("</ROWDATA></DATAPACKET>\r\n");
    // Returned as UTF-8, the encoding the XML declaration names.
    return out.toUtf8();
}

// --- writing ----------------------------------------------------------------------------------

namespace {

// Appends numbers to Out in host byte order. Property blocks are built in a separate writer so
// that their count can be written before them.
class TWriter {
public:
    QByteArray Out;
    template <class T> void Num(T v) { Out.append(reinterpret_cast<const char*>(&v), sizeof(T)); }
    void Name(const QString& s)
    {
        // Names are written as UTF-8 and may be at most 255 bytes, because their length is one
        // byte.
        QByteArray b = s.toUtf8();
        if (b.size() > 255)
            throw EDBClient(QStringLiteral("Name too long for a binary data packet: %1").arg(s));
        Num<quint8>(static_cast<quint8>(b.size()));
        Out += b;
    }
    void Prop(const QString& name, quint16 type, const QByteArray& value)
    {
        Name(name);
        // Same layout ReadProp reads: name, value length, type, value.
        Num<quint16>(static_cast<quint16>(value.size()));
        Num<quint16>(type);
        Out += value;
    }
    // Text properties are written in the ANSI code page and decode through DecodeText's fallback
    // when they are not valid UTF-8.
    void TextProp(const QString& name, const QString& value) { Prop(name, fldZSTRING, AnsiEncode(value)); }
    // Unsigned properties are always 4 bytes in host order, which PropText's 4-byte case reads
    // back.
    void UIntProp(const QString& name, quint32 value)
    {
        QByteArray b(reinterpret_cast<const char*>(&value), 4);
        Prop(name, fldUINT, b);
    }
};

// How one field is laid out: its type code, its size (the value width, or for varying fields the
// length-prefix width), and the SUBTYPE and WIDTH properties to write.
struct TPlan {
    TPlan(quint16 code, quint16 size, bool varying = false, const QString& subType = QString(), int width = -1)
        : Code(code), Size(size), Varying(varying), SubType(subType), Width(width) {}
    quint16 Code;
    quint16 Size;
    bool Varying;
    QString SubType;
    int Width;  // -1: no WIDTH property
};

// The smallest prefix that holds a length: 255 fits one byte, 256 needs two, and 65536 needs four.
quint16 LengthBytes(qint64 maxBytes) { return maxBytes <= 255 ? 1 : maxBytes <= 65535 ? 2 : 4; }

TPlan PlanOf(const TField* f)
{
    const int size = f->Size();
    switch (f->DataType()) {
    // A 100-character string gets a 1-byte length prefix and WIDTH 100. Wide strings double both,
    // so a 200-character wide string gets a 2-byte prefix and WIDTH 400.
    case ftString: return {fldZSTRING, LengthBytes(size), true, QString(), size};
    case ftFixedChar: return {fldZSTRING, LengthBytes(size), true, QStringLiteral("FixedChar"), size};
    case ftGuid: return {fldZSTRING, LengthBytes(size), true, QStringLiteral("Guid"), size};
    case ftWideString: return {fldUNICODE, LengthBytes(size * 2), true, QString(), size * 2};
    case ftFixedWideChar: return {fldUNICODE, LengthBytes(size * 2), true, QStringLiteral("FixedChar"), size * 2};
    case ftShortint: return {fldINT, 1};
    case ftSmallint: return {fldINT, 2};
    case ftInteger: return {fldINT, 4};
    case ftAutoInc: return {fldINT, 4, false, QStringLiteral("Autoinc")};
    case ftLargeint: return {fldINT, 8};
    case ftByte: return {fldUINT, 1};
    case ftWord: return {fldUINT, 2};
    case ftLongWord: return {fldUINT, 4};
    // Booleans take two bytes, written as 0xFFFF or 0.
    case ftBoolean: return {fldBOOL, 2};
    case ftFloat: return {fldFLOATIEEE, 8};
    // Currency is stored as an 8-byte double marked with SUBTYPE Money.
    case ftCurrency: return {fldFLOATIEEE, 8, false, QStringLiteral("Money")};
    case ftSingle: return {fldFLOATIEEE, 4};
    case ftExtended: return {fldFLOATIEEE, 10};
    case ftBCD: return {fldBCD, kBcdSize};
    case ftFMTBcd: return {fldFMTBCD, kBcdSize};
    case ftDate: return {fldDATE, 4};
    case ftTime: return {fldTIME, 4};
    case ftDateTime: return {fldTIMESTAMP, 8};
    case ftTimeStamp: return {fldSQLTIMESTAMP, 8};
    // Fixed byte fields carry their width in the size itself and get no WIDTH property; the reader
    // adds WIDTH from the size.
    case ftBytes: return {fldBYTES, static_cast<quint16>(size)};
    case ftVarBytes: return {fldBYTES, LengthBytes(size), true, QStringLiteral("Binary"), size};
    // Memo and blob kinds all use a 4-byte length prefix and differ only in SUBTYPE, so the
    // widening pass leaves them alone.
    case ftMemo: case ftOraClob: return {fldBYTES, 4, true, QStringLiteral("Text")};
    case ftWideMemo: return {fldBYTES, 4, true, QStringLiteral("WideText")};
    case ftFmtMemo: return {fldBYTES, 4, true, QStringLiteral("Formatted")};
    case ftGraphic: return {fldBYTES, 4, true, QStringLiteral("Graphics")};
    case ftParadoxOle: return {fldBYTES, 4, true, QStringLiteral("Ole")};
    case ftDBaseOle: return {fldBYTES, 4, true, QStringLiteral("dBASEOle")};
    case ftTypedBinary: return {fldBYTES, 4, true, QStringLiteral("TypedBinary")};
    case ftBlob: case ftOraBlob: case ftStream: return {fldBYTES, 4, true, QStringLiteral("Binary")};
    case ftDataSet:
        throw EDBClient(QStringLiteral("Nested data sets cannot be written as a binary data packet"));
    default:
        throw EDBClient(QStringLiteral("Field type %1 cannot be written as a binary data packet").arg(FieldTypeName(f->DataType())));
    }
}

// The value's own digits, laid out with the field's precision and places when they hold it, with
// wider ones when they do not: the record carries both, so nothing is rounded away.
QByteArray BcdBytes(const TBcd& v, int precision, int places, const QString& fieldName)
{
    // Places grow to the value's scale, and precision to its integer digits plus places (at least
    // 1). A value with 6 integer digits in a field of precision 5 and 2 places widens the
    // precision to 8.
    places = qMax(places, v.Scale());
    precision = std::max({precision, v.IntegerDigits() + places, 1});
    // 64 digits fill the 32 digit bytes, and places live in the six low bits of byte 1; any more
    // than that cannot be written.
    if (precision > 64 || places > 63)
        throw EDBClient(QStringLiteral("BCD overflow: field \"%1\" holds %2, more digits than a binary data packet "
                                       "takes")
                            .arg(fieldName, v.ToString()));
    QByteArray b(kBcdSize, '\0');
    const QByteArray own = v.Digits();
    // Digits right-aligned at the point: `places` after it, the rest before.
    QByteArray digits(precision, '0');
    const int fracStart = precision - places;
    for (int k = 0; k < own.size(); ++k) {
        // Each digit is placed by its power of ten. For digits "125" at scale 1, '1' has exponent
        // 1, '2' 0 and '5' -1. With precision 5 and 2 places, fracStart is 3, giving "01250".
        const int exponent = static_cast<int>(own.size()) - v.Scale() - 1 - k;  // 0: the units digit
        const int pos = fracStart - 1 - exponent;
        if (pos >= 0 && pos < precision)
            digits[pos] = own[k];
    }
    b[0] = static_cast<char>(precision);
    // The sign goes in bit 7 and the places in bits 0-5 of the same byte, as BcdText reads them.
    b[1] = static_cast<char>((v.IsNegative() ? 0x80 : 0) | places);
    // Two digits go in each byte, the even-indexed one in the high nibble: "01250" packs as 01 25
    // 00.
    for (int i = 0; i < precision; ++i) {
        const int nibble = digits[i] - '0';
        quint8 byte = static_cast<quint8>(b[2 + i / 2]);
        byte |= (i % 2 == 0) ? nibble << 4 : nibble;
        b[2 + i / 2] = static_cast<char>(byte);
    }
    return b;
}

// Converts a value to the bytes PlanOf's layout expects through the Variant conversions. A text
// value in a numeric field is read as a number, and one that cannot be read raises
// EVariantTypeCastError.
QByteArray ValueBytes(const TField* f, const TPlan& plan, const Variant& v)
{
    QByteArray b;
    auto put = [&](auto x) { b.append(reinterpret_cast<const char*>(&x), sizeof(x)); };
    switch (plan.Code) {
    case fldINT:
    case fldUINT: {
        const qint64 x = v.ToInt64();
        // Narrower fields get only the low bytes of the 64-bit value, so unsigned fields share
        // this path with the same bit pattern.
        switch (plan.Size) {
        case 1: put(static_cast<qint8>(x)); break;
        case 2: put(static_cast<qint16>(x)); break;
        case 4: put(static_cast<qint32>(x)); break;
        default: put(x);
        }
        break;
    }
    case fldBOOL: put(static_cast<quint16>(v.ToBool() ? 0xFFFF : 0)); break;
    case fldFLOATIEEE:
        if (plan.Size == 4) put(static_cast<float>(v.ToDouble()));
        else if (plan.Size == 8) put(f->DataType() == ftCurrency ? static_cast<double>(v.ToCurrency().ToExtended()) : v.ToDouble());
        else {
            const long double x = v.ToExtended();
            b.append(reinterpret_cast<const char*>(&x), 10);
        }
        break;
    case fldBCD:
    // Places come from the field's Size and precision from its Precision, the same numbers the
    // header writes as DECIMALS and WIDTH.
    case fldFMTBCD: b = BcdBytes(v.ToBcd(), f->Precision(), f->Size(), f->FieldName()); break;
    // TDateTime counts days from 1899-12-30, so adding kDateDelta gives the packet's day number:
    // 0.75 gives 693594.
    case fldDATE: put(static_cast<qint32>(std::floor(v.ToDateTime().Val) + kDateDelta)); break;
    case fldTIME: {
        const double t = std::fabs(v.ToDateTime().Val);
        // Only the time of day of the absolute value is kept: 0.5 gives 43200000. A fraction that
        // rounds up to a whole day wraps to 0.
        put(static_cast<qint32>(std::llround((t - std::floor(t)) * kMSecsPerDay) % 86400000));
        break;
    }
    case fldTIMESTAMP:
    case fldSQLTIMESTAMP: {
        // Whole days and the time part are taken separately, so a negative date's fraction still
        // counts forward as time of day. 1.5 gives (693595 + 0.5) × 86400000 = 59926651200000 ms,
        // and -1.25 gives day 693593 at 06:00.
        const double d = v.ToDateTime().Val;
        const double day = std::trunc(d);
        const double time = std::fabs(d - day);
        put(std::round(((day + kDateDelta) + time) * kMSecsPerDay));
        break;
    }
    case fldZSTRING: b = AnsiEncode(v.ToString()); break;
    case fldUNICODE: {
        const QString s = v.ToString();
        b = QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
        break;
    }
    case fldBYTES:
        // Byte arrays pass through unchanged. Other values become UTF-16 for wide memo types and
        // ANSI text otherwise.
        if (v.IsBytes())
            b = v.RawBytes();
        else if (IsWideType(f->DataType())) {
            const QString s = v.ToString();
            b = QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
        } else
            b = AnsiEncode(v.ToString());
        // Fixed byte fields are zero-padded or cut to exactly their size.
        if (!plan.Varying)
            b = b.leftJustified(plan.Size, '\0', true);
        break;
    }
    return b;
}

}  // namespace

// Writes the header with a placeholder header size and patches it once the fields and parameters
// are written. Each record follows as a state byte, its status bits and the bytes of its non-null
// values.
QByteArray BinaryPacketFromDataSet(const TClientDataSet& ds)
{
    // A closed data set raises the platform's database error before anything is planned.
    if (!ds.Active())
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"), &ds);
    const QList<TField*>& fieldList = ds.FieldList();
    QList<TPlan> plans;
    for (TField* f : fieldList)
        plans << PlanOf(f);
    // A varying value longer than its field's width still fits: the length takes the bytes it needs.
    for (int i = 0; i < fieldList.size(); ++i) {
        TPlan& p = plans[i];
        // Only 1- and 2-byte prefixes can be too narrow; 4-byte prefixes and fixed fields keep
        // their plan.
        if (!p.Varying || p.Size == 4)
            continue;
        qint64 longest = 0;
        for (int row = 0; row < ds.RecordCount(); ++row) {
            const Variant v = ds.RecordValue(row, i);
            // The longest encoded value sets the width. A 100-character string planned with a
            // 1-byte prefix moves to 2 bytes once any value encodes to 300 bytes. Values are
            // encoded here exactly as when written, so plan and bytes agree.
            if (!v.IsNullOrEmpty())
                longest = qMax<qint64>(longest, ValueBytes(fieldList[i], p, v).size());
        }
        p.Size = qMax(p.Size, LengthBytes(longest));
    }
    TWriter w;
    w.Num<quint32>(kSignature);
    w.Num<quint32>(kVersion);
    w.Num<quint16>(static_cast<quint16>(fieldList.size()));
    w.Num<qint32>(ds.RecordCount());
    // This count must match the parameters written as text properties after the fields.
    w.Num<quint32>(static_cast<quint32>(const_cast<TClientDataSet&>(ds).PacketParams().size()));
    w.Num<quint16>(0);  // header size, filled in below
    for (int i = 0; i < fieldList.size(); ++i) {
        const TField* f = fieldList[i];
        const TPlan& p = plans[i];
        w.Name(f->FieldName());
        w.Num<quint16>(p.Size);
        w.Num<quint16>(static_cast<quint16>(p.Code | (p.Varying ? fldVarying : 0)));
        w.Num<quint16>(static_cast<quint16>((f->Visible ? 0 : attrHidden) | (f->ReadOnly ? attrReadOnly : 0) |
                                            (f->Required ? attrRequired : 0)));
        // Properties go into their own writer so that their number is known when the count is
        // written ahead of them.
        int props = 0;
        TWriter pw;
        if (!p.SubType.isEmpty()) { pw.TextProp(QStringLiteral("SUBTYPE"), p.SubType); ++props; }
        if (p.Width >= 0) { pw.UIntProp(QStringLiteral("WIDTH"), static_cast<quint32>(p.Width)); ++props; }
        // BCD fields always carry DECIMALS (places) and WIDTH (precision). BcdBytes may store a
        // wider precision inside a value that needs it.
        if (p.Code == fldBCD || p.Code == fldFMTBCD) {
            pw.UIntProp(QStringLiteral("DECIMALS"), static_cast<quint32>(f->Size()));
            pw.UIntProp(QStringLiteral("WIDTH"), static_cast<quint32>(f->Precision()));
            props += 2;
        }
        if (!f->Origin.isEmpty()) { pw.TextProp(QStringLiteral("ORIGIN"), f->Origin); ++props; }
        // Provider flags are written only when they differ from pfInUpdate plus pfInWhere.
        if (f->ProviderFlags != TProviderFlags(pfInUpdate | pfInWhere)) {
            pw.UIntProp(QStringLiteral("PROVFLAGS"), static_cast<quint32>(f->ProviderFlags.toInt()));
            ++props;
        }
        w.Num<quint16>(static_cast<quint16>(props));
        w.Out += pw.Out;
    }
    for (const auto& [k, v] : const_cast<TClientDataSet&>(ds).PacketParams())
        w.TextProp(k, v);
    // The header size field is two bytes, so a header over 65535 bytes cannot be described.
    if (w.Out.size() > 65535)
        throw EDBClient(QStringLiteral("Too many fields for a binary data packet"));
    const quint16 headerSize = static_cast<quint16>(w.Out.size());
    // Patches the placeholder at offset 18, the last two bytes of the fixed header.
    std::memcpy(w.Out.data() + kHeaderFixed - 2, &headerSize, 2);

    const int n = static_cast<int>(fieldList.size());
    const int statusBytes = (n * 2 + 7) / 8;
    for (int row = 0; row < ds.RecordCount(); ++row) {
        // Every record is written with state 0.
        w.Num<quint8>(0);
        QByteArray status(statusBytes, '\0');
        QByteArray values;
        for (int i = 0; i < n; ++i) {
            const Variant v = ds.RecordValue(row, i);
            if (v.IsNullOrEmpty()) {
                // Null and Unassigned set the low bit of the field's pair (1 shifted by 0, 2, 4 or
                // 6) and write no bytes; the reader skips any nonzero pair.
                status[i / 4] = static_cast<char>(static_cast<quint8>(status[i / 4]) | (1 << ((i % 4) * 2)));
                continue;
            }
            const TPlan& p = plans[i];
            const QByteArray b = ValueBytes(fieldList[i], p, v);
            // Varying values are preceded by their byte length, in the prefix width the widening
            // pass settled on.
            if (p.Varying) {
                const qint64 len = b.size();
                if (p.Size == 1) { quint8 x = static_cast<quint8>(len); values.append(reinterpret_cast<const char*>(&x), 1); }
                else if (p.Size == 2) { quint16 x = static_cast<quint16>(len); values.append(reinterpret_cast<const char*>(&x), 2); }
                else { quint32 x = static_cast<quint32>(len); values.append(reinterpret_cast<const char*>(&x), 4); }
            }
            values += b;
        }
        // The status bits come before the values, as the reader expects.
        w.Out += status;
        w.Out += values;
    }
    return w.Out;
}
