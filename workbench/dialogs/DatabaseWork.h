#pragma once
// Work on a database connection that must not hold the window's thread: it runs on a worker while
// a progress window keeps the program painting, and the window's Cancel ends the running
// statement within seconds whatever the server does (the connection's Cancel). The report
// window's queries and the blob dialog's statement wait this way.
#include <QString>

#include <functional>

class QWidget;
class TDataBaseConnection;

enum class TDatabaseWorkEnd { Done, Cancelled };

// Runs AWork with the connection on a worker and waits for it behind a progress window over
// AParent (captioned ACaption). The connection is used by the worker alone meanwhile, and any
// cancel is reset before and after, so it serves the caller's next work. Cancelled (the engine's
// message, naming the server, in ACancelMessage) when the user's Cancel, or the program's end,
// stopped the work; the work's other errors are raised on the caller's thread.
TDatabaseWorkEnd RunDatabaseWork(QWidget* AParent, const QString& ACaption, TDataBaseConnection& ACnn,
                                 const std::function<void(TDataBaseConnection&)>& AWork,
                                 QString* ACancelMessage = nullptr);
