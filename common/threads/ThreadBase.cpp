#include "common/threads/ThreadBase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <exception>
#include <utility>

TThreadBase::TThreadBase(QObject* parent) : QThread(parent) {}

TThreadBase::~TThreadBase()
{
    if (isRunning())
        wait();
}

void TThreadBase::DoExecute() {}

void TThreadBase::run()
{
    // No COM on this system. The thread already carries the class's name for debuggers: Qt names
    // a thread after its class when it has no object name.
    FMsgErr.clear();
    FError = nullptr;
    FForeignError = nullptr;
    try {
        DoExecute();
    } catch (const Exception& e) {
        FError = std::current_exception();
        FMsgErr = e.Message();
        if (FOnException) {
            try {
                FOnException(e, QThread::currentThreadId());
            } catch (...) {
                // The listener's own failure must not end the program from a worker thread.
            }
        }
    } catch (...) {
        FError = std::current_exception();
        FForeignError = FError;
    }
}

void TThreadBase::ProccessMessagesUntilFinish()
{
    while (!isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        wait(QDeadlineTimer(10));
    }
    // What the work queued last (its final progress) is shown before the caller goes on.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TBackgroundExecution::TBackgroundExecution(QObject* parent) : TThreadBase(parent) {}

void TBackgroundExecution::DoExecute()
{
    if (FMethod)
        FMethod();
}

void TBackgroundExecution::Launch(const QString& AMsgWait)
{
    Q_UNUSED(AMsgWait);
    start();
    ProccessMessagesUntilFinish();
    FForeignError = nullptr;
    if (FError)
        std::rethrow_exception(std::exchange(FError, nullptr));
}

void RunOnUserInterfaceThread(const std::function<void()>& AWork)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        AWork();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                AWork();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}
