#pragma once
// Who wants to hear of the statements and scripts a connection runs. The column cache registers
// itself here, so that a change of table structure made through the data layer drops the tables it
// keeps; the engine knows nothing of the cache.
#include <QString>

#include <functional>

// Called with the connection's name and the statement's (or script's) text after it ran, and also
// after it failed, since a script that stops half way may already have changed tables.
using TStatementRunListener = std::function<void(const QString& connectionName, const QString& statement)>;

// Adds a listener for the rest of the process. Listeners are called in the order they were added,
// on the thread that ran the statement.
void AddStatementRunListener(TStatementRunListener listener);
// Tells every listener of a statement that ran on a connection of that name.
void NotifyStatementRun(const QString& connectionName, const QString& statement);
