#pragma once
// "CFDi Re-Stamp": the re-stamp of ERP CFDI documents (TCFDiReStamp) in the CFDI tools' window.
#include "workbench/cfdi/FormCFDiTool.h"

class TFormCFDiReStamp : public TFormCFDiTool {
    Q_OBJECT
public:
    static inline const QString Caption = QStringLiteral("CFDi Re-Stamp");

    explicit TFormCFDiReStamp(QWidget* parent = nullptr);

protected:
    std::unique_ptr<TCFDiToolOperation> NewOperation(TDataBaseConnection& AConnection) override;
};
