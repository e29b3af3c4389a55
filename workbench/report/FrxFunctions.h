#pragma once
// The workbench's own functions for report scripts: amounts in words, padding, conversions, an
// address line, rounding, safe division, text replacement, the two print flags and a small XML
// reader that can fill a report data set from XML nodes. Every report script gets its own
// instance (and so its own XML document).
#include "platform/report/Script.h"

#include <QString>
#include <memory>

class TLibXml2Object;
class TfrxReport;

// The answers of IsCopy and IsReprint; false at start, the CFDI tools clear them before a render.
extern bool GlobalIsCopy;
extern bool GlobalIsReprint;

class TFrxFunctions : public TfsRTTIModule {
public:
    static inline const QString Category = QStringLiteral("Vorn QTV Functions");
    static inline const QString ModuleName = QStringLiteral("TFrxFunctions");

    explicit TFrxFunctions(TfsScript* AScript);
    ~TFrxFunctions() override;

    // The one call handler of the sixteen functions (names without regard to case).
    Variant CallMethod(const QString& AMethodName, TVariantList& AParams);

    // XmlFillDataSet finds report data sets through the report that owns the script: the report
    // windows bind their report here for as long as it lives.
    static void BindReport(TfsScript* AScript, TfrxReport* AReport);
    static void UnbindReport(TfsScript* AScript);

private:
    bool XmlFillDataSet(const QString& AXPath, const Variant& ADataSet, bool AMergeContent);

    std::unique_ptr<TLibXml2Object> FXmlObject;
};

// Start-up: clears both flags and adds TFrxFunctions to the script engine's modules.
void InitializeFrxFunctions();
void FinalizeFrxFunctions();
