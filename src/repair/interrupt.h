#pragma once
// A request to stop, set from a signal handler (SIGINT, SIGTERM, SIGHUP) while a long change of
// the disk runs. The writer looks at it between changes, so the change in hand is finished and
// the disk is never left with half a change. A signal handler can reach nothing but a lock-free
// object of static storage, hence this one process-wide flag.
#include <atomic>

namespace halvora {

static_assert(std::atomic<bool>::is_always_lock_free);

inline constinit std::atomic<bool> interrupt_requested{false};

}  // namespace halvora
