// The attribute text of XML packets: escaping, and the character references XML 1.0 cannot carry.
#include "platform/dataset/DataSetPrivate.h"

// Follows the Char production of XML 1.0: tab, LF and CR are the only controls allowed, and
// surrogate units and U+FFFE and U+FFFF are excluded, so a lone unit such as 0xD800 gives false.
bool PacketXml::IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

namespace {
// Appends a decimal character reference: unit 0x1 becomes "&#1;". Being a number, it carries units
// that XML 1.0 text cannot hold.
void CharRef(QString& out, char16_t c)
{
    out += QLatin1String("&#");
    out += QString::number(c);
    out += u';';
}

void CharRefUtf8(QByteArray& out, char16_t c)
{
    out += "&#";
    out += QByteArray::number(c);
    out += ';';
}

// The escape of one UTF-16 unit that needs no look at its neighbours; false for the units that
// do (surrogates) and for the ones written as they are.
inline bool EscapeSimple(QByteArray& out, char16_t c)
{
    switch (c) {
    case '&': out += "&amp;"; return true;
    case '<': out += "&lt;"; return true;
    case '>': out += "&gt;"; return true;
    case '"': out += "&quot;"; return true;
    case '\n': out += "&#10;"; return true;
    case '\r': out += "&#13;"; return true;
    case '\t': out += "&#9;"; return true;
    default: break;
    }
    // Tab, LF and CR were handled above, so this catches the other controls below 0x20 and the two
    // non-characters: 0x1F becomes "&#31;".
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
        CharRefUtf8(out, c);
        return true;
    }
    return false;
}

// Encodes one code point in 1 to 4 bytes: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC, 0x1F600 gives
// F0 9F 98 80.
inline void PutUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
}  // namespace

// Appends the value ready for a double-quoted attribute. Tab, LF and CR go out as references
// because an XML parser turns literal ones into spaces inside attribute values.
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
            // A high unit followed by a low unit is one character; both are copied and ++i skips
            // the low one.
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

// The same escaping as Escape, written straight to UTF-8 bytes; printable ASCII needing no escape
// costs one append.
void PacketXml::EscapeUtf8(QByteArray& out, QStringView s)
{
    const qsizetype n = s.size();
    const char16_t* p = s.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"') {
            out += char(c);
            continue;
        }
        if (EscapeSimple(out, c))
            continue;
        // D83D DE00 becomes U+1F600 and four bytes; a surrogate without its partner goes out as a
        // reference instead.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            PutUtf8(out, QChar::surrogateToUcs4(c, p[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            CharRefUtf8(out, c);
        } else {
            PutUtf8(out, c);
        }
    }
}

// Latin-1 bytes are U+0000..U+00FF, so no surrogates arise: 0xE9 passes EscapeSimple and becomes
// C3 A9.
void PacketXml::EscapeUtf8(QByteArray& out, QLatin1StringView s)
{
    const qsizetype n = s.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"')
            out += char(c);
        else if (!EscapeSimple(out, c))
            PutUtf8(out, c);
    }
}

// Rewrites references XML 1.0 forbids, such as &#1;, as references into a private-use plane, so a
// parser accepts them, and returns that plane's base, or 0 when nothing changed. RestoreChars with
// that base undoes the shift.
char32_t PacketXml::ProtectCharRefs(QByteArray& bytes)
{
    QList<TCharRef> bad;
    bool usesPlane15 = false, usesPlane16 = false;
    ScanCharRefs(bytes.constData(), bytes.size(), true, [&](const TCharRef& r) {
        usesPlane15 = usesPlane15 || (r.Value >> 16) == 0xF;
        usesPlane16 = usesPlane16 || (r.Value >> 16) == 0x10;
        // Only values up to 0xFFFF are shifted; anything larger stays for the parser.
        if (r.Value <= 0xFFFF && !IsXmlChar(char32_t(r.Value)))
            bad.append(r);
    });
    if (bad.isEmpty())
        return 0;
    // Private-use characters of planes 15 and 16 start with F3 B0..BF and F4 80..8F in UTF-8.
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        const quint8 a = quint8(bytes[i]), b = quint8(bytes[i + 1]);
        usesPlane15 = usesPlane15 || (a == 0xF3 && b >= 0xB0 && b <= 0xBF);
        usesPlane16 = usesPlane16 || (a == 0xF4 && b >= 0x80 && b <= 0x8F);
    }
    if (usesPlane15 && usesPlane16)
        return 0;  // left to the parser, which reports the references
    // Plane 15 is the default, plane 16 only when plane 15 already occurs. With base 0xF0000, &#1;
    // becomes &#983041;.
    const char32_t base = usesPlane15 ? 0x100000 : 0xF0000;
    QByteArray out;
    out.reserve(bytes.size() + bad.size() * 4);
    qsizetype pos = 0;
    for (const TCharRef& r : bad) {
        out.append(bytes.constData() + pos, r.Start - pos);
        out += "&#" + QByteArray::number(quint32(base + r.Value)) + ';';
        // End is the last byte of the reference, so copying resumes just after it.
        pos = r.End + 1;
    }
    out.append(bytes.constData() + pos, bytes.size() - pos);
    bytes = out;
    return base;
}

// Maps each character in [base, base + 0xFFFF] back to the unit it stood for: U+F0001 becomes 0x1
// when base is 0xF0000.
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

// Appends ' name="value"' with a leading space; only the value goes through Escape.
void PacketXml::Attr(QString& out, const QString& name, const QString& value)
{
    out += u' ';
    out += name;
    out += QLatin1String("=\"");
    Escape(out, value);
    out += u'"';
}
