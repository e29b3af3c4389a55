#include "workbench/main/Application.h"

#include "workbench/main/ExceptionDisplay.h"
#include "workbench/main/MainWindow.h"

#include "platform/core/Format.h"
#include "platform/core/ProgramEnding.h"

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The write end of the signal pipe: a signal handler may only write to it.
int gSignalWriteFd = -1;

void OnTerminationSignal(int)
{
    // Work that holds the user-interface thread (a report's script that never ends) stops on its
    // own; the windows close once the event loop reads the pipe.
    SetProgramEnding(true);
    const char byte = 1;
    if (gSignalWriteFd >= 0)
        [[maybe_unused]] auto written = ::write(gSignalWriteFd, &byte, 1);
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Qt has just set the C library's locale from the environment; its numbers stay C's.
    PinNumericLocale();
}

TApplication::~TApplication()
{
    if (FSignalFds[0] >= 0) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            std::signal(sig, SIG_DFL);
        gSignalWriteFd = -1;
        ::close(FSignalFds[0]);
        ::close(FSignalFds[1]);
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

void TApplication::InstallTerminationHandler()
{
    if (FSignalFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FSignalFds) != 0)
        return;
    gSignalWriteFd = FSignalFds[1];
    auto* notifier = new QSocketNotifier(FSignalFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] auto got = ::read(FSignalFds[0], &byte, 1);
        TerminationRequested();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void TApplication::TerminationRequested()
{
    // Served from here on: when a window refuses to close (Cancel on its question), later work runs again.
    SetProgramEnding(false);
    // The main window closes its windows in order, and keeps the request while a run holds one.
    if (FormMain) {
        FormMain->TerminationRequested();
        return;
    }
    // Modal boxes first (their loops must end before the windows below them can close).
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    closeAllWindows();
}
