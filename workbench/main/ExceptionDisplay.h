#pragma once
// The last stop of every exception that nothing else handled: a business-rule message is shown as
// a warning captioned with its code (the application's title for "0"; code "2" shows nothing and
// nothing is logged); anything else has its message logged at error level and is shown in an
// error box. The display itself never throws.
#include <QString>

#include <exception>
#include <functional>

void ShowException(const QString& AMessage);
void ShowException(const std::exception& E);
// The exception being handled (call inside a catch block), whatever its type.
void ShowException(std::exception_ptr E);

// Runs AProc; an exception it raises goes to the display instead of to the caller (for code that
// Qt calls back: slots, queued calls, timers).
void GuardedCall(const std::function<void()>& AProc);
