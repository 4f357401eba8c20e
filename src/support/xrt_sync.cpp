// Critical sections, events, sleep and the clock of the runtime (package 0x02), on POSIX threads.
#include "support/xrt_sync.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_sync_posix.h"

namespace orvex {

// Implements recursive locks, events, sleeping and wall-clock time on POSIX calls, turning
// errno-style results into Status values. An event is a flag guarded by a mutex, with a condition
// variable to wake its waiters; because the flag persists, a set that comes before the wait is not
// lost. Timed waits run on the monotonic clock, so the condition variable and the deadline must
// both use it. Handles live in manager memory and are handed out only once fully initialised.
struct XrtCritsec {
  pthread_mutex_t mutex;
};

struct XrtEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
  bool manual_reset;
};

namespace {

constexpr const char* kUnit = "xrt_sync";

// Turns a relative timeout into the absolute time that pthread_cond_timedwait expects. At 10 s
// 900000000 ns, a timeout of 1250 ms gives 1150000000 ns, which carries one second: the deadline
// is 12 s 150000000 ns. The carry keeps tv_nsec below one second, as the call requires.
timespec monotonic_deadline(uint32_t timeout_ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long nanoseconds =
      static_cast<long long>(now.tv_nsec) + static_cast<long long>(timeout_ms % 1000u) * 1000000LL;
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeout_ms / 1000u) +
                    static_cast<time_t>(nanoseconds / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
  return deadline;
}

}  // namespace

Status xrt_map_system_error(int error) {
  switch (error) {
    case 0:
      return kOk;
    case EAGAIN:
      return kSyncNoResources;
    case ENOMEM:
      return kSyncNoMemory;
    case EINVAL:
      return kSyncInvalidArg;
    default:
      return kSyncSystemError;
  }
}

// Kept apart from xrt_map_system_error because that one would report ETIMEDOUT as
// kSyncSystemError.
Status xrt_map_wait_error(int error) {
  if (error == 0) return kOk;
  if (error == ETIMEDOUT) return kSyncTimedOut;
  if (error == EINVAL) return kSyncInvalidArg;
  return kSyncSystemError;
}

// The caller must hold mutex, and whoever changes *condition must hold it too. The waits release
// it while blocked and take it back before returning, so the condition is tested under the lock
// each time. Looping is needed because a condition variable may wake spuriously.
Status xrt_wait_until(pthread_mutex_t* mutex, pthread_cond_t* cond, const bool* condition,
                      uint32_t timeout_ms) {
  int error = 0;
  if (timeout_ms == kXrtWaitInfinite) {
    while (!*condition && error == 0) error = pthread_cond_wait(cond, mutex);
  } else if (!*condition && timeout_ms != 0) {
    // Computed once, outside the loop, so that spurious wake-ups do not extend the total wait.
    timespec deadline = monotonic_deadline(timeout_ms);
    while (!*condition && error == 0) error = pthread_cond_timedwait(cond, mutex, &deadline);
  }
  // The condition is tested before the error: if it became true just as the time ran out, the wait
  // counts as a success.
  if (*condition) return kOk;
  // Here error is 0 only when timeout_ms was 0 and nothing was waited for, which is reported as a
  // timeout.
  return xrt_map_wait_error(error == 0 ? ETIMEDOUT : error);
}

Status xrt_monotonic_cond_init(pthread_cond_t* cond) {
  pthread_condattr_t attributes;
  int error = pthread_condattr_init(&attributes);
  if (error != 0) return xrt_map_system_error(error);
  // The default clock is the realtime one, against which a monotonic deadline would normally lie
  // far in the past and expire at once.
  error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (error == 0) error = pthread_cond_init(cond, &attributes);
  pthread_condattr_destroy(&attributes);
  return xrt_map_system_error(error);
}

Status xrt_critsec_create(XrtCritsec** out_handle) {
  if (out_handle == nullptr) {
    ORVEX_FAIL(kSyncInvalidArg).ignore();
    return kSyncInvalidArg;
  }
  auto* critsec = static_cast<XrtCritsec*>(mem_alloc(sizeof(XrtCritsec)));
  if (critsec == nullptr) {
    ORVEX_FAIL(kSyncNoMemory).ignore();
    return kSyncNoMemory;
  }
  pthread_mutexattr_t attributes;
  int error = pthread_mutexattr_init(&attributes);
  if (error == 0) {
    // Recursive, so a thread already inside may enter again; it must leave as many times as it
    // entered before another thread gets in.
    error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (error == 0) error = pthread_mutex_init(&critsec->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  // Covers a failure of any of the three initialisation steps; in each case the mutex itself does
  // not exist, so only the memory is released.
  if (error != 0) {
    mem_free(critsec);
    Status status = xrt_map_system_error(error);
    ORVEX_FAIL(status).ignore();
    return status;
  }
  *out_handle = critsec;
  return kOk;
}

// No thread may hold the section or be waiting for it: POSIX leaves destroying a locked mutex
// undefined.
Status xrt_critsec_delete(XrtCritsec* handle) {
  if (handle == nullptr) return kOk;
  pthread_mutex_destroy(&handle->mutex);
  mem_free(handle);
  return kOk;
}

Status xrt_critsec_enter(XrtCritsec* handle) {
  if (handle == nullptr) {
    ORVEX_FAIL(kSyncInvalidArg).ignore();
    return kSyncInvalidArg;
  }
  return xrt_map_system_error(pthread_mutex_lock(&handle->mutex));
}

Status xrt_critsec_leave(XrtCritsec* handle) {
  if (handle == nullptr) {
    ORVEX_FAIL(kSyncInvalidArg).ignore();
    return kSyncInvalidArg;
  }
  // A recursive mutex refuses an unlock by a thread that does not own it with EPERM, which maps to
  // kSyncSystemError.
  return xrt_map_system_error(pthread_mutex_unlock(&handle->mutex));
}

Status xrt_event_create(XrtEvent** out_event, bool initially_signalled, bool manual_reset) {
  if (out_event == nullptr) {
    ORVEX_FAIL(kSyncInvalidArg).ignore();
    return kSyncInvalidArg;
  }
  auto* event = static_cast<XrtEvent*>(mem_alloc(sizeof(XrtEvent)));
  if (event == nullptr) {
    ORVEX_FAIL(kSyncNoMemory).ignore();
    return kSyncNoMemory;
  }
  int error = pthread_mutex_init(&event->mutex, nullptr);
  if (error != 0) {
    mem_free(event);
    Status status = xrt_map_system_error(error);
    ORVEX_FAIL(status).ignore();
    return status;
  }
  Status status = xrt_monotonic_cond_init(&event->cond);
  if (!status.ok()) {
    // Undoes the steps in reverse; the condition variable failed to initialise, so it is not
    // destroyed.
    pthread_mutex_destroy(&event->mutex);
    mem_free(event);
    ORVEX_FAIL(status).ignore();
    return status;
  }
  // No lock is needed for these writes, since no other thread can know the event before *out_event
  // is assigned.
  event->signalled = initially_signalled;
  event->manual_reset = manual_reset;
  *out_event = event;
  return kOk;
}

Status xrt_event_set(XrtEvent* event) {
  if (event == nullptr) {
    ORVEX_FAIL(kSyncInvalidArg).ignore();
    return kSyncInvalidArg;
  }
  int error = pthread_mutex_lock(&event->mutex);
  if (error != 0) return xrt_map_system_error(error);
  // Changed under the mutex so that a waiter cannot test the flag, miss this change and then
  // block. Several sets before a wait count as one.
  event->signalled = true;
  // A manual-reset event releases every waiter; an auto-reset event one of them.
  error = event->manual_reset ? pthread_cond_broadcast(&event->cond)
                              : pthread_cond_signal(&event->cond);
  pthread_mutex_unlock(&event->mutex);
  return xrt_map_system_error(error);
}

Status xrt_event_reset(XrtEvent* event) {
  if (event == nullptr) {
    ORVEX_FAIL(kSyncInvalidArg).ignore();
    return kSyncInvalidArg;
  }
  int error = pthread_mutex_lock(&event->mutex);
  if (error != 0) return xrt_map_system_error(error);
  // A waiter that has been woken but has not yet retaken the mutex will find the flag false and go
  // on waiting.
  event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
  return kOk;
}

Status xrt_event_wait(XrtEvent* event, uint32_t timeout_ms) {
  if (event == nullptr) {
    ORVEX_FAIL(kSyncInvalidArg).ignore();
    return kSyncInvalidArg;
  }
  int error = pthread_mutex_lock(&event->mutex);
  if (error != 0) return xrt_map_wait_error(error);
  Status status = xrt_wait_until(&event->mutex, &event->cond, &event->signalled, timeout_ms);
  // The successful waiter consumes the signal before unlocking, so one set lets a single wait
  // through on an auto-reset event. A manual-reset event stays signalled until xrt_event_reset.
  if (status.ok() && !event->manual_reset) event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
  return status;
}

// The caller must make sure that no thread is still waiting on or using the event.
Status xrt_event_delete(XrtEvent* event) {
  if (event == nullptr) return kOk;
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  mem_free(event);
  return kOk;
}

Status xrt_thread_sleep(uint32_t milliseconds) {
  timespec duration{};
  duration.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  duration.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  // When a signal interrupts the sleep, nanosleep stores the time left in duration, so the next
  // round sleeps only for the remainder.
  while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {
  }
  return kOk;
}

uint64_t xrt_time_now_us() {
  // The system time in 100-nanosecond units since 1601-01-01, then microseconds since 1970.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
  uint64_t ticks = (static_cast<uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
                   static_cast<uint64_t>(now.tv_nsec) / 100u;
  // Both offsets cancel, leaving whole microseconds with the rest cut off: 1 s 1234567 ns after
  // 1970 adds 12345 ticks to the full seconds and returns 1001234.
  return ticks / 10u - 11644473600000000ull;
}

}  // namespace orvex
