#pragma once

// Guards for paired calls: whatever was switched on, opened or set aside is put back on every
// way out of a scope, early returns and errors included, so the plain path reads straight.

#include <QPointer>

#include <exception>
#include <type_traits>
#include <utility>

// Runs its action when the scope is left. On a normal exit an error of the action reaches the
// caller as if the action had been called there; while an error is already on its way out, the
// action's own error is dropped, so the caller sees the first one.
template <class F>
class [[nodiscard]] TFinally {
public:
    explicit TFinally(F AAction) : FAction(std::move(AAction)), FUncaught(std::uncaught_exceptions()) {}
    TFinally(TFinally&& AOther) noexcept(std::is_nothrow_move_constructible_v<F>)
        : FAction(std::move(AOther.FAction)), FUncaught(AOther.FUncaught), FActive(std::exchange(AOther.FActive, false))
    {
    }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;
    TFinally& operator=(TFinally&&) = delete;

    ~TFinally() noexcept(false)
    {
        if (!FActive)
            return;
        if (std::uncaught_exceptions() <= FUncaught) {
            FAction();
            return;
        }
        try {
            FAction();
        } catch (...) {
            // Never a second error while one unwinds: that would end the program.
        }
    }

    // The work succeeded: an action meant only for failures must not run.
    void Dismiss() noexcept { FActive = false; }

private:
    F FAction;
    int FUncaught;
    bool FActive = true;
};

template <class F>
[[nodiscard]] TFinally<std::decay_t<F>> Finally(F&& AAction)
{
    return TFinally<std::decay_t<F>>(std::forward<F>(AAction));
}

// Marks a window busy for as long as it lives: SetRunning(true) now, SetRunning(false) on the way
// out, unless the window has been destroyed meanwhile.
template <class TWindow>
class [[nodiscard]] TRunGuard {
public:
    explicit TRunGuard(TWindow* AWindow) : FWindow(AWindow) { FWindow->SetRunning(true); }
    ~TRunGuard() noexcept(false)
    {
        if (FWindow)
            FWindow->SetRunning(false);
    }
    TRunGuard(const TRunGuard&) = delete;
    TRunGuard& operator=(const TRunGuard&) = delete;

private:
    QPointer<TWindow> FWindow;
};
