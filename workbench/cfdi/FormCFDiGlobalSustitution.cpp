/*
 * Plugs the global substitution operation (TCFDiGlobalSustitution) into the shared CFDI tool
 * window. It sends each log line to the program's logger as well, caps the window's log, and
 * writes its own start and end lines around each run.
 */
#include "workbench/cfdi/FormCFDiGlobalSustitution.h"

#include "common/log/Logger.h"
#include "workbench/cfdi/CFDiGlobalSustitution.h"

TFormCFDiGlobalSustitution::TFormCFDiGlobalSustitution(QWidget* parent)
    : TFormCFDiTool(Caption, TCFDiGlobalSustitution::Description(), parent)
{
    setObjectName(QStringLiteral("FormCFDiGlobalSustitution"));
    SetMaxLogLines(MaxLogLines);
}

// Each line goes to GlobalLogger at the tracking level first, when a logger exists, and then to
// the window's own log, which handles queueing across threads.
void TFormCFDiGlobalSustitution::AddLog(const QString& AText)
{
    if (GlobalLogger)
        GlobalLogger->Log(AText, llTracking);
    TFormCFDiTool::AddLog(AText);
}

std::unique_ptr<TCFDiToolOperation> TFormCFDiGlobalSustitution::NewOperation(TDataBaseConnection& AConnection)
{
    return std::make_unique<TCFDiGlobalSustitution>(AConnection, *this, Clock());
}

void TFormCFDiGlobalSustitution::RunStarted()
{
    AddLog(QStringLiteral("Starting process\r\n"));
}

// For 10 UUID lines with 2 that failed, this writes "2 of 10 UUIDs failed". With no failures but 6
// done, it writes "stopped after 6 of 10".
void TFormCFDiGlobalSustitution::RunEnding()
{
    // A run with failures does not end in the words of one that had none.
    if (!RunFailed())
        AddLog(QStringLiteral("Process completed\r\n"));
    else if (FailedLines() > 0)
        AddLog(QStringLiteral("Process completed with errors: %1 of %2 UUIDs failed\r\n").arg(FailedLines()).arg(RunLines()));
    else
        AddLog(QStringLiteral("Process stopped after %1 of %2 UUIDs\r\n").arg(DoneLines()).arg(RunLines()));
}
