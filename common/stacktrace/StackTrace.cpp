/*
 * Installs CurrentStackTrace as the exception class's stack-trace provider and records that in
 * gActive. The trace holds at most 64 frames after the two it skips, each written as its address
 * plus the symbol name when one is known, and each line ends in CRLF.
 */
#include "common/stacktrace/StackTrace.h"

#include "platform/core/Exception.h"

#define BOOST_STACKTRACE_GNU_SOURCE_NOT_REQUIRED
#include <boost/stacktrace.hpp>

#include <atomic>
#include <sstream>

namespace {
std::atomic<bool> gActive{false};
}

QString CurrentStackTrace()
{
    // Skip this function and the exception constructor that asked for the text.
    const boost::stacktrace::stacktrace st(2, 64);
    QString text;
    for (const auto& frame : st) {
        std::ostringstream line;
        line << frame.address();
        const std::string name = frame.name();
        if (!name.empty())
            line << ' ' << name;
        text += QString::fromStdString(line.str());
        text += QStringLiteral("\r\n");
    }
    return text;
}

void InitializeStackTrace()
{
    Exception::SetStackTraceProvider(&CurrentStackTrace);
    gActive = true;
}

void FinalizeStackTrace()
{
    // exchange makes a second call, or a call without InitializeStackTrace, leave the provider
    // alone.
    if (gActive.exchange(false))
        Exception::SetStackTraceProvider(nullptr);
}

bool IsStackTraceActive()
{
    return gActive;
}
