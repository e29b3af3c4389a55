/*
 * Converts between QString and Windows-1252 bytes by table instead of through a codec. Code points
 * below 0x80 and from 0xA0 to 0xFF are their own byte. Bytes 0x80 to 0x9F come from kHigh, and
 * encoding looks those up in a map that ReverseHigh builds once from kHigh.
 */
#include "platform/core/AnsiCodePage.h"

#include <array>
#include <unordered_map>

namespace {
// 0x80-0x9F of Windows-1252; the five unassigned bytes map to the C1 control of the same value,
// as the system's conversion does.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const std::unordered_map<char16_t, char>& ReverseHigh()
{
    static const std::unordered_map<char16_t, char> map = [] {
        std::unordered_map<char16_t, char> m;
        for (size_t i = 0; i < kHigh.size(); ++i)
            m.emplace(kHigh[i], static_cast<char>(0x80 + i));
        return m;
    }();
    return map;
}
}  // namespace

QByteArray AnsiEncode(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    const auto& rev = ReverseHigh();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // In this range, Windows-1252 and Unicode agree: U+00E9 is byte 0xE9.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(static_cast<char>(c));
            continue;
        }
        // The map gives U+20AC, the first entry of kHigh, the byte 0x80.
        auto it = rev.find(c);
        if (it != rev.end()) {
            out.append(it->second);
            continue;
        }
        // A surrogate pair is one character: one "?".
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i;
        out.append('?');
    }
    return out;
}

QString AnsiDecode(const char* data, qsizetype size)
{
    QString out;
    out.resize(size);
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        // Each byte becomes one QChar, so the string has exactly size characters: byte 0x80 gives
        // kHigh[0], U+20AC, and byte 0x41 gives 'A'.
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    }
    return out;
}

QString AnsiDecode(const QByteArray& bytes)
{
    return AnsiDecode(bytes.constData(), bytes.size());
}
