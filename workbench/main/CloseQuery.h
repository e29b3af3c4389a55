#pragma once
// What the main window asks of a window before the program closes, so that one refusal leaves
// every window open: first whether a run keeps the window open (asking the user nothing), then
// the window's questions about unsaved work, and only when all agreed are the windows closed.
// A window that does not implement it is closed after the others have been asked, and may still
// refuse then.
#include <QString>

class ICloseQuery {
public:
    virtual ~ICloseQuery() = default;

    // Why the window cannot close at this moment (a run under way, naming it), or empty. Asks
    // nothing and changes nothing.
    virtual QString CloseRefusal() const = 0;
    // Asks the user what must be asked before the window closes (unsaved work); false keeps the
    // window, and so the program, open.
    virtual bool QueryCloseWindow() { return true; }
    // While set, the window's own close asks nothing: the questions were answered already.
    virtual void SetCloseAsked(bool AAsked) { (void)AAsked; }
};
