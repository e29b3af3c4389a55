/*
 * Converts a QString to and from two byte forms: little-endian UTF-16 code units, and a UTF-8
 * variant that keeps lone surrogates. The encoders walk the string's 16-bit units and the decoders
 * walk bytes. The four functions share no state and may be called in any order.
 */
#include "common/crypto/TextCodec.h"

QByteArray Utf16LEBytes(const QString& text)
{
    // Each unit becomes two bytes, low byte first; U+20AC gives 0xAC then 0x20.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[2 * i] = char(unit & 0xFF);
        bytes[2 * i + 1] = char(unit >> 8);
    }
    return bytes;
}

QString FromUtf16LEBytes(const QByteArray& bytes)
{
    // Integer division drops an odd trailing byte: five bytes give two characters, and the fifth
    // byte is never read.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(bytes[2 * i]) | (uchar(bytes[2 * i + 1]) << 8)));
    return text;
}

QByteArray Wtf8Encode(const QString& text)
{
    QByteArray out;
    // One unit yields at most three bytes, and a surrogate pair yields four bytes from two units,
    // so this reserve always suffices.
    out.reserve(text.size() * 3);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        uint32_t cp = text.at(i).unicode();
        // Only a high surrogate directly followed by a low one is joined: D83D DE00 becomes
        // U+1F600, which is written as F0 9F 98 80. A lone surrogate keeps its value and takes the
        // three-byte branch.
        if (QChar::isHighSurrogate(cp) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(char16_t(cp), text.at(i + 1).unicode());
            ++i;
        }
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

QString Wtf8Decode(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    auto at = [&](qsizetype i) { return uchar(bytes[i]); };
    // cont checks the bound first, so a sequence cut off at the end of the buffer fails instead of
    // reading past it.
    auto cont = [&](qsizetype i) { return i < n && (at(i) & 0xC0) == 0x80; };
    qsizetype i = 0;
    while (i < n) {
        const uchar b = at(i);
        // C0 and C1 leads are refused, as is E0 followed by a byte below A0, because both could
        // only be overlong forms. Such bytes, and any lead lacking its continuation bytes, reach
        // the last branch, which emits U+FFFD and consumes one byte.
        if (b < 0x80) {
            out.append(QChar(char16_t(b)));
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            out.append(QChar(char16_t(((b & 0x1F) << 6) | (at(i + 1) & 0x3F))));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2) && !(b == 0xE0 && at(i + 1) < 0xA0)) {
            // Surrogates (ED A0..BF xx) are taken as the code units they encode.
            out.append(QChar(char16_t(((b & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F))));
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            const uint32_t cp = ((b & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
                                (at(i + 3) & 0x3F);
            // Only the lead byte is skipped, so F0 80 80 80 yields four U+FFFD: one here and three
            // from the last branch.
            if (cp < 0x10000 || cp > 0x10FFFF) {
                out.append(QChar(QChar::ReplacementCharacter));
                i += 1;
                continue;
            }
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
            i += 4;
        } else {
            out.append(QChar(QChar::ReplacementCharacter));
            i += 1;
        }
    }
    return out;
}
