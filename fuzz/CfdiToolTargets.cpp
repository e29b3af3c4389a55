// The CFDI tools' progress files (what a run keeps in "Log" for the next one): whatever a file
// holds, it is read or refused with a message, and what is read is written back and read again
// unchanged.
#include "fuzz/FuzzTargets.h"

#include "platform/core/Exception.h"
#include "workbench/cfdi/files/CFDiFiles.h"

int FuzzCfdiProgress(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QMap<QString, QString> values;
    QByteArray written;
    try {
        values = ParseCFDiProgress(bytes);
        written = CFDiProgressBytes(values);
    } catch (const Exception&) {
        return 0;
    }
    QMap<QString, QString> again;
    try {
        again = ParseCFDiProgress(written);
    } catch (const Exception&) {
        FuzzExpect(false, "a progress that was read is read again once written");
    }
    FuzzExpect(again == values, "a progress that was read reads back the same once written");
    return 0;
}
