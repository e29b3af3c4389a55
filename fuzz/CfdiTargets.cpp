// CFDI documents as the tools load them (a stamped document read back, a document to resend).
#include "fuzz/FuzzTargets.h"

#include "cfdi/engine/CFDEngine.h"

int FuzzCfdi(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TCFDEngine engine;
    try {
        engine.SetXML(text);
        engine.ApplyCFDiRulesToXML(engine.XmlObject());
        engine.XML();
    } catch (const Exception&) {
    }
    return 0;
}
