#pragma once
// Process-wide objects of the common library, created at start-up and freed at shut-down.
#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

// Base64 without line breaks; the decoder skips characters outside the alphabet (line breaks,
// blanks) as the platform's decoder does.
class TBase64Encoding {
public:
    QByteArray Encode(const QByteArray& bytes) const;
    QString EncodeBytesToString(const QByteArray& bytes) const;
    QByteArray Decode(const QByteArray& text) const;
    QByteArray DecodeStringToBytes(const QString& text) const;
};

// Serialises XML schema parsing and the CFDI engine's sealing and resource reading.
QRecursiveMutex& GlobalCriticalSection();
TBase64Encoding& GlobalBase64Encoding();

// Start-up and shut-down of this module (called in the program's initialisation order).
void InitializeCommonGlobals();
void FinalizeCommonGlobals();
