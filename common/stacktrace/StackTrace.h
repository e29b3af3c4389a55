#pragma once
// Makes every exception raised in the process carry the text of its call stack
// (Exception::StackTrace()). Switched on last at start-up and off first at shut-down.
#include <QString>

void InitializeStackTrace();
void FinalizeStackTrace();
bool IsStackTraceActive();
// The current call stack as text, one line per frame (the frames of this module left out).
QString CurrentStackTrace();
