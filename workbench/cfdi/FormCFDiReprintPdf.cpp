/*
 * Plugs the PDF reprint operation (TCFDiReprintPdf) into the shared CFDI tool window. The empty
 * description means no description box is built.
 */
#include "workbench/cfdi/FormCFDiReprintPdf.h"

#include "workbench/cfdi/CFDiReprintPdf.h"

TFormCFDiReprintPdf::TFormCFDiReprintPdf(QWidget* parent)
    : TFormCFDiTool(Caption, {}, parent)
{
    setObjectName(QStringLiteral("FormCFDiReprintPdf"));
}

std::unique_ptr<TCFDiToolOperation> TFormCFDiReprintPdf::NewOperation(TDataBaseConnection& AConnection)
{
    return std::make_unique<TCFDiReprintPdf>(AConnection, *this, Clock());
}
