#include "common/util/Globals.h"


QByteArray TBase64Encoding::Encode(const QByteArray& bytes) const
{
    return bytes.toBase64();
}

QString TBase64Encoding::EncodeBytesToString(const QByteArray& bytes) const
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray TBase64Encoding::Decode(const QByteArray& text) const
{
    QByteArray clean;
    clean.reserve(text.size());
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=')
            clean.append(c);
    }
    // Stop at the first padding: what follows it is not part of the data.
    const qsizetype pad = clean.indexOf('=');
    if (pad >= 0)
        clean.truncate(pad);
    return QByteArray::fromBase64(clean);
}

QByteArray TBase64Encoding::DecodeStringToBytes(const QString& text) const
{
    return Decode(text.toLatin1());
}

// Both live for the whole process (created on first use, thread-safely), so that library code and
// tests work without the start-up and nothing can use them after they are gone.
QRecursiveMutex& GlobalCriticalSection()
{
    static QRecursiveMutex section;
    return section;
}

TBase64Encoding& GlobalBase64Encoding()
{
    static TBase64Encoding encoding;
    return encoding;
}

void InitializeCommonGlobals()
{
    GlobalCriticalSection();
    GlobalBase64Encoding();
}

void FinalizeCommonGlobals()
{
}
