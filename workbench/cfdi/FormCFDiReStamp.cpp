/*
 * Plugs the re-stamp operation (TCFDiReStamp) and its description into the shared CFDI tool
 * window; all behaviour comes from TFormCFDiTool.
 */
#include "workbench/cfdi/FormCFDiReStamp.h"

#include "workbench/cfdi/CFDiReStamp.h"

TFormCFDiReStamp::TFormCFDiReStamp(QWidget* parent)
    : TFormCFDiTool(Caption, TCFDiReStamp::Description(), parent)
{
    setObjectName(QStringLiteral("FormCFDiReStamp"));
}

std::unique_ptr<TCFDiToolOperation> TFormCFDiReStamp::NewOperation(TDataBaseConnection& AConnection)
{
    return std::make_unique<TCFDiReStamp>(AConnection, *this, Clock());
}
