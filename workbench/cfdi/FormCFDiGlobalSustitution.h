#pragma once
// "CFDi Global Sustitution": the substitution of stamped CFDI documents (TCFDiGlobalSustitution)
// in the CFDI tools' window. Its log also goes, line by line, to the program's log file (level
// TRACKING), and the window's log starts again after 3000 lines.
#include "workbench/cfdi/FormCFDiTool.h"

class TFormCFDiGlobalSustitution : public TFormCFDiTool {
    Q_OBJECT
public:
    static inline const QString Caption = QStringLiteral("CFDi Global Sustitution");
    static constexpr int MaxLogLines = 3000;

    explicit TFormCFDiGlobalSustitution(QWidget* parent = nullptr);

    void AddLog(const QString& AText) override;

protected:
    std::unique_ptr<TCFDiToolOperation> NewOperation(TDataBaseConnection& AConnection) override;
    void RunStarted() override;
    void RunEnding() override;
};
