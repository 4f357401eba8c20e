// POSIX helpers shared by the event and thread units of the runtime.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

// Errors of a wait: 0 success, ETIMEDOUT kSyncTimedOut, EINVAL kSyncInvalidArg, else
// kSyncSystemError.
Status xrt_map_wait_error(int error);
// Initialises a condition variable on the monotonic clock.
Status xrt_monotonic_cond_init(pthread_cond_t* cond);
// With mutex held: waits until *condition is true or the time limit passes (kXrtWaitInfinite:
// no limit; 0: no wait). Returns 0, kSyncTimedOut on timeout, or the mapped wait error.
Status xrt_wait_until(pthread_mutex_t* mutex, pthread_cond_t* cond, const bool* condition,
                      uint32_t timeout_ms);

}  // namespace orvex
