#pragma once
// The build's factor on time limits (QTV_TEST_TIME_SCALE, which cmake/Modules.cmake passes to
// every test: 3 under the sanitizers, 1 otherwise). A wait for a condition gives up after its
// deadline times this factor, so that a slower build waits longer before it calls a failure; the
// verdict still comes from the condition, never from how long the wait took.
#include <QtGlobal>

inline int TestTimeScale()
{
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("QTV_TEST_TIME_SCALE", &ok);
    return ok && scale > 0 ? scale : 1;
}

inline int ScaledMs(int milliseconds)
{
    return milliseconds * TestTimeScale();
}
