#include "common/util/Globals.h"

#include <memory>

namespace {
std::unique_ptr<QRecursiveMutex> gCriticalSection;
std::unique_ptr<TBase64Encoding> gBase64;
}  // namespace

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

QRecursiveMutex& GlobalCriticalSection()
{
    // Created on first use as well, so that library code and tests work without the start-up.
    if (!gCriticalSection)
        gCriticalSection = std::make_unique<QRecursiveMutex>();
    return *gCriticalSection;
}

TBase64Encoding& GlobalBase64Encoding()
{
    if (!gBase64)
        gBase64 = std::make_unique<TBase64Encoding>();
    return *gBase64;
}

void InitializeCommonGlobals()
{
    GlobalCriticalSection();
    GlobalBase64Encoding();
}

void FinalizeCommonGlobals()
{
    gBase64.reset();
    gCriticalSection.reset();
}
