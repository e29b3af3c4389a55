#pragma once
// File modes as a tool we did not write sees them, and the umask a test runs the program under.
#include "support/ToolRun.h"

#include <QString>

#include <string>

#include <sys/stat.h>

// The permission bits of a file or folder as `stat -c %a` prints them ("600", "700"); the tool's
// error text when it fails, so that a comparison names the fault.
inline std::string StatMode(const QString& path)
{
    const TToolResult r = RunTool(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path});
    if (r.ExitCode != 0)
        return "<stat failed: " + r.Err.trimmed().toStdString() + ">";
    return r.Out.trimmed().toStdString();
}

// Sets the process's umask for a scope (most systems give users 022, which lets everyone read
// what a program makes unless it says otherwise).
class TUmaskScope {
public:
    explicit TUmaskScope(mode_t mask) : FBefore(::umask(mask)) {}
    ~TUmaskScope() { ::umask(FBefore); }
    TUmaskScope(const TUmaskScope&) = delete;
    TUmaskScope& operator=(const TUmaskScope&) = delete;

private:
    mode_t FBefore;
};
