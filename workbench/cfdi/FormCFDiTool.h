#pragma once
// The window every CFDI tool shares: the database connection to work on, the pasted UUID list,
// Start and Close, the running log and the progress. A tool's window derives from it and makes
// the operation that processes one UUID; the run itself is RunCFDiUUIDs (CFDiTools.h).
//
// Each UUID is processed on a worker thread while the window keeps painting and answering (a PAC
// may take its whole time-out); the log lines it writes reach the window in their order. While a
// run is active the window keeps the connection it started with: the connection list, Start and
// Close are off, and the window (so the main window too) refuses to close.
#include "workbench/cfdi/CFDiTools.h"
#include "workbench/main/CloseQuery.h"

#include <QMutex>
#include <QStringList>
#include <QWidget>

#include <memory>

class QComboBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TDataBaseConnection;

class TFormCFDiTool : public QWidget, public ICFDiLog, public ICloseQuery {
    Q_OBJECT
public:
    // ADescription: the tool's description lines (shown read-only when not empty).
    TFormCFDiTool(const QString& ACaption, const QStringList& ADescription, QWidget* parent = nullptr);
    ~TFormCFDiTool() override;

    // Appends the text as a new line of the log and lets the window answer. From another thread
    // the line is queued and shown in its order.
    void AddLog(const QString& AText) override;
    // Replaces the window's connection by a new one for the selected entry (none without one).
    void SelectConnection();
    // Raises Exception "No ha seleccionado una conexión" without a connection.
    void CheckConnection() const;
    // Start: CheckConnection, then ProcessUUIDs.
    void ButtonStartClick();
    // The run over the UUID list.
    void ProcessUUIDs();
    bool IsRunning() const { return FRunning; }
    // ICloseQuery: a run keeps the window (and the program) open.
    QString CloseRefusal() const override
    {
        return FRunning ? QStringLiteral("The run on the CFDI documents is under way.") : QString();
    }
    TDataBaseConnection* DBConnection() const { return FDBConnection.get(); }
    // The clock the operations date documents and rows by (the system clock by default).
    void SetClock(TCFDiClock AClock) { FClock = AClock ? std::move(AClock) : CFDiSystemClock(); }
    const TCFDiClock& Clock() const { return FClock; }

    QComboBox* cmbConnections = nullptr;
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonClose = nullptr;
    QPlainTextEdit* MemoUUIDs = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr; // the description; nullptr when the tool has none

protected:
    // The tool's operation on the run's connection and this window's log.
    virtual std::unique_ptr<TCFDiToolOperation> NewOperation(TDataBaseConnection& AConnection) = 0;
    // A tool's own lines around the run: after the log is cleared, and before the controls are
    // given back (also after an exception).
    virtual void RunStarted() {}
    virtual void RunEnding() {}
    // How the run went, for RunEnding: the UUID lines it had, those that failed (an "[ERROR]" line
    // in their part of the log) and those it got through.
    int RunLines() const { return FRunLines; }
    int FailedLines() const { return FFailedLines; }
    int DoneLines() const { return FDoneLines; }
    // Whether the run failed for some line or stopped before its end.
    bool RunFailed() const { return FFailedLines > 0 || FDoneLines < FRunLines; }
    // With a maximum above 0, a log holding more lines than that is emptied before the next line.
    void SetMaxLogLines(int AMaximum) { FMaxLogLines = AMaximum; }
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetRunning(bool ARunning);
    // The progress bar tells how the run ended: a run with failures is never shown as a plain
    // full bar (its colour and text say how many lines failed).
    void ShowOutcome();
    // Shows the lines queued by the worker.
    void FlushLog();
    void AppendLog(QString AText);

    std::shared_ptr<TDataBaseConnection> FDBConnection;
    TCFDiClock FClock = CFDiSystemClock();
    QMutex FPendingLock;
    QStringList FPending;
    bool FRunning = false;
    int FMaxLogLines = 0;
    int FRunLines = 0;
    int FFailedLines = 0;
    int FDoneLines = 0;
    bool FLineFailed = false;
};
