#pragma once
// "CFDi Reprint PDF": the PDF of stamped CFDIs rendered again and stored (TCFDiReprintPdf) in the
// CFDI tools' window; it has no description.
#include "workbench/cfdi/FormCFDiTool.h"

class TFormCFDiReprintPdf : public TFormCFDiTool {
    Q_OBJECT
public:
    static inline const QString Caption = QStringLiteral("CFDi Reprint PDF");

    explicit TFormCFDiReprintPdf(QWidget* parent = nullptr);

protected:
    std::unique_ptr<TCFDiToolOperation> NewOperation(TDataBaseConnection& AConnection) override;
};
