/*
 * Checks that exceptions carry a captured stack only between InitializeStackTrace and
 * FinalizeStackTrace: empty before, at least five CR-LF separated frame lines starting with an
 * address while tracking is active, and empty again after.
 */
#include "common/stacktrace/StackTrace.h"
#include "platform/core/Exception.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// noinline keeps each recursion level a frame of its own, so the trace gets one line per depth.
[[gnu::noinline]] void RaiseDeep(int depth)
{
    if (depth == 0)
        throw EConvertError(QStringLiteral("boom"));
    RaiseDeep(depth - 1);
    asm volatile("");  // keep the recursion from becoming a loop
}

TEST(StackTrace, ExceptionsCarryTheirStackOnlyWhileTrackingIsOn)
{
    try {
        RaiseDeep(3);
    } catch (const Exception& e) {
        EXPECT_TRUE(e.StackTrace().isEmpty());
    }
    InitializeStackTrace();
    ASSERT_TRUE(IsStackTraceActive());
    try {
        RaiseDeep(3);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "boom");
        const QStringList lines = e.StackTrace().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // One line per frame: at least the four recursive frames and the test body.
        EXPECT_GE(lines.size(), 5);
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("0x"))) << lines.first().toStdString();
    }
    // After finalizing, a fresh throw must again carry no trace, proving tracking really stopped.
    FinalizeStackTrace();
    EXPECT_FALSE(IsStackTraceActive());
    try {
        RaiseDeep(1);
    } catch (const Exception& e) {
        EXPECT_TRUE(e.StackTrace().isEmpty());
    }
}

}  // namespace
