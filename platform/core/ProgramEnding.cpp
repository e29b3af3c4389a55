/*
 * Keeps the end request in one lock-free atomic flag, so a signal handler may set it and any
 * thread poll it.
 */
#include "platform/core/ProgramEnding.h"

#include <atomic>

namespace {
std::atomic<bool> gEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void SetProgramEnding(bool value) { gEnding.store(value, std::memory_order_relaxed); }

bool ProgramEnding() { return gEnding.load(std::memory_order_relaxed); }
