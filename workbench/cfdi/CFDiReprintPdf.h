#pragma once
// The PDF of stamped CFDIs rendered again and stored in their CFDiFile rows, one UUID at a time:
// the UUID is looked up as a CFDI document, then as a payment CFDI; the template is the report of
// the register's store and workstation for that kind of CFDI (Report type 22 or 70); the PDF is
// made by the report window's render (TFormReport::RenderPDF) on the connection of the same name.
// Nothing is sent to the PAC and nothing is mailed.
#include "common/threads/ThreadBase.h"
#include "workbench/cfdi/CFDiTools.h"

// Report types of the CFDI PDFs.
inline constexpr int CFDiDocumentReportType = 22;
inline constexpr int CFDiPaymentReportType = 70;

class TCFDiReprintPdf : public TCFDiToolOperation {
public:
    // The render opens the registry's connection named as AConnection (the window's choice).
    using TCFDiToolOperation::TCFDiToolOperation;

    void ProcessUUID(const QString& AUUID) override { ReprintPdf(AUUID); }
    // Raises Exception "UUID not found" (in neither table), a message naming the document when it
    // is there but has no stamped file or no register, and "No hay reporte configurado para la
    // generación del pdf: StoreID={0}, Workstation={1}"; a failed render leaves the stored PDF as it was.
    void ReprintPdf(const QString& AUUID);

private:
    // Why a UUID found no file and register row: "UUID not found", or what its document lacks.
    QString WhyNotPrintable(const QString& AUUID);
};

