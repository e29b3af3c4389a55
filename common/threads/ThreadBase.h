#pragma once
// Worker threads for work that would freeze the windows: TThreadBase runs DoExecute on its own
// thread and keeps the message of an error instead of letting it end the program;
// TBackgroundExecution runs one closure that way and lets the caller wait for it as for an
// ordinary call, the windows still painting meanwhile, and raises the very error again on the
// caller's thread, class and all, so callers tell errors apart by class, not by message text.
#include "platform/core/Exception.h"

#include <QString>
#include <QThread>

#include <exception>
#include <functional>

// Told about an error of the work, on the worker thread, with the worker's thread identifier.
using TThreadBaseExceptionEvent = std::function<void(const Exception& E, Qt::HANDLE ThreadID)>;
// The platform's parameterless closure.
using TThreadProcedure = std::function<void()>;

class TThreadBase : public QThread {
    Q_OBJECT
public:
    explicit TThreadBase(QObject* parent = nullptr);
    // Waits for a thread that still runs: a QThread must not be destroyed while running.
    ~TThreadBase() override;

    // The message of the error that ended the work; empty when it ended normally. Read it only
    // after the thread has finished.
    const QString& MsgErr() const { return FMsgErr; }
    const TThreadBaseExceptionEvent& OnException() const { return FOnException; }
    void SetOnException(TThreadBaseExceptionEvent AEvent) { FOnException = std::move(AEvent); }

    // On the calling (user-interface) thread: handles pending events, then waits up to 10
    // milliseconds for the end of the thread, until it has finished.
    void ProccessMessagesUntilFinish();

protected:
    // The work; nothing here.
    virtual void DoExecute();
    void run() final;

    // What the work raised, kept to be raised unchanged on the caller's thread (an error cannot
    // cross threads by itself without ending the program). Set only by the worker, read only
    // after it has finished.
    std::exception_ptr FError;
    // The same, for errors that are not one of the program's exceptions (a std::bad_alloc, ...).
    std::exception_ptr FForeignError;

private:
    QString FMsgErr;
    TThreadBaseExceptionEvent FOnException;
};

class TBackgroundExecution : public TThreadBase {
    Q_OBJECT
public:
    // Created suspended; not freed when it ends (the caller frees it).
    explicit TBackgroundExecution(QObject* parent = nullptr);

    const TThreadProcedure& Method() const { return FMethod; }
    void SetMethod(TThreadProcedure AMethod) { FMethod = std::move(AMethod); }

    // Starts the thread and waits for it while the windows keep handling their events; then
    // raises again what the work raised, as it was raised (MsgErr holds its message). AMsgWait
    // is accepted and not used.
    void Launch(const QString& AMsgWait = QString());

protected:
    void DoExecute() override;

private:
    TThreadProcedure FMethod;
};

// Runs the work on the user-interface thread and waits for it (at once when called there): windows,
// report windows among them, live on that thread. What the work raises is raised again on the
// caller's thread.
void RunOnUserInterfaceThread(const std::function<void()>& AWork);
