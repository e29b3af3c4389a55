#pragma once
// Text conversions of the ciphers' string forms.
#include <QByteArray>
#include <QString>

// The text's UTF-16 code units, little-endian, two bytes each; and back (an odd last byte is dropped).
QByteArray Utf16LEBytes(const QString& text);
QString FromUtf16LEBytes(const QByteArray& bytes);

// UTF-8 that also carries unpaired surrogates (each as its own three-byte sequence), so any
// sequence of 16-bit units survives the trip; well-formed text gives plain UTF-8. Malformed
// bytes decode to U+FFFD.
QByteArray Wtf8Encode(const QString& text);
QString Wtf8Decode(const QByteArray& bytes);
