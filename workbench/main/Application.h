#pragma once
// The workbench's application object: every event, queued call and timer that raises an
// exception ends in the exception display (ExceptionDisplay.h) instead of leaving the event loop.
#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Closes every window, as a user would, when the process is asked to end (SIGTERM, SIGINT,
    // SIGHUP), so the program shuts down in order and exits with 0. With a main window, the main
    // window does it (TFormMain::TerminationRequested): a run under way delays the end until it
    // has ended.
    void InstallTerminationHandler();

private:
    void TerminationRequested();
    int FSignalFds[2] = {-1, -1};
};
