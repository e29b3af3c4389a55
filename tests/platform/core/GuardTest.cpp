/*
 * Tests the scope guards. Finally runs an action when its scope ends, by return or by exception,
 * unless Dismiss was called first. A failing action reaches the caller only when no other
 * exception is already unwinding. TRunGuard calls SetRunning(true) when built and
 * SetRunning(false) when destroyed, skipping the second call when the object was deleted
 * meanwhile. Each case records how often the action ran and which exception's text came out.
 */
#include "platform/core/Guard.h"

#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The four ways a case leaves its guarded scope: normally or by throwing, each with or without
// dismissing the guard first.
enum class TExit { Normal, Error, DismissedNormal, DismissedError };

struct TFinallyCase {
    const char* Name;
    TExit Exit;
    bool ActionFails;
    int Runs;              // how often the action ran
    const char* Seen;      // what reached the caller: "" for nothing
};

// Leaves a guarded scope the way the case says and reports what reached the caller.
std::string Leave(const TFinallyCase& c, int& runs)
{
    try {
        // The action counts its runs and, in failing cases, throws "undo" from the guard's
        // destructor.
        auto guard = Finally([&] {
            ++runs;
            if (c.ActionFails)
                throw std::runtime_error("undo");
        });
        if (c.Exit == TExit::DismissedNormal || c.Exit == TExit::DismissedError)
            guard.Dismiss();
        if (c.Exit == TExit::Error || c.Exit == TExit::DismissedError)
            throw std::runtime_error("work");
    } catch (const std::exception& e) {
        // Only the exception that escapes reaches here, so "work" wins over "undo" when both are
        // thrown.
        return e.what();
    }
    // An empty string means nothing was thrown, matching the cases' "".
    return {};
}

TEST(Finally, RunsOnEveryWayOutAndTheFirstErrorIsTheOneSeen)
{
    const TFinallyCase cases[] = {
        {"normal exit runs the action", TExit::Normal, false, 1, ""},
        {"error runs the action and goes on", TExit::Error, false, 1, "work"},
        {"failing action on a normal exit reaches the caller", TExit::Normal, true, 1, "undo"},
        {"failing action while an error unwinds is dropped", TExit::Error, true, 1, "work"},
        {"dismissed, a normal exit runs nothing", TExit::DismissedNormal, false, 0, ""},
        {"dismissed, an error runs nothing", TExit::DismissedError, true, 0, "work"},
    };
    for (const TFinallyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int runs = 0;
        EXPECT_EQ(Leave(c, runs), c.Seen);
        EXPECT_EQ(runs, c.Runs);
    }
}

TEST(Finally, EarlyReturnRunsTheActionOnceAfterTheReturnValueIsTaken)
{
    int restored = 0;
    int value = 1;
    auto work = [&](bool early) {
        const int saved = value;
        value = 2;
        // The restore runs after the return expression is evaluated, so work(true) returns 2 * 10
        // = 20 even though value is back to 1 once the call ends.
        const auto restore = Finally([&] {
            value = saved;
            ++restored;
        });
        if (early)
            return value * 10;
        return value;
    };
    EXPECT_EQ(work(true), 20);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(work(false), 2);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(restored, 2);
}

// Every call of any window, so a call on a window already freed shows too.
QList<bool> AllCalls;

// Records each SetRunning value both in its own list and in AllCalls.
class TBusyWindow : public QObject {
public:
    QList<bool> Calls;
    void SetRunning(bool ARunning)
    {
        AllCalls.append(ARunning);
        Calls.append(ARunning);
    }
};

TEST(RunGuard, MarksTheWindowBusyForItsLifeAndSparesAWindowGoneMeanwhile)
{
    TBusyWindow window;
    try {
        TRunGuard<TBusyWindow> busy(&window);
        EXPECT_EQ(window.Calls, QList<bool>{true});
        throw std::runtime_error("work");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(window.Calls, (QList<bool>{true, false}));

    // A window closed (and freed) while it worked is not called back.
    AllCalls.clear();
    auto* gone = new TBusyWindow();
    {
        TRunGuard<TBusyWindow> busy(gone);
        // The object is freed while the guard still holds it, so AllCalls must show only the
        // opening true.
        delete gone;
    }
    EXPECT_EQ(AllCalls, QList<bool>{true});
}

}  // namespace
