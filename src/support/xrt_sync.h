// Locks, atomic counters, events and threads of the platform runtime (package 0x02 for threads,
// locks and events; 0x1F for spin locks and atomics). Built on POSIX threads and the C++
// standard library.
#pragma once

#include <cstdint>

#include "support/xrt_mem.h"
#include "support/xrt_status.h"

namespace orvex {

inline constexpr uint32_t kSyncInvalidArg = 0x90020001u;
inline constexpr uint32_t kSyncNoMemory = 0x90020002u;
inline constexpr uint32_t kSyncNotStarted = 0x90020007u;
inline constexpr uint32_t kSyncSystemError = 0x9002003Eu;
inline constexpr uint32_t kSyncNoResources = 0x90020280u;
inline constexpr uint32_t kSyncTimedOut = 0x10020084u;
// The one failure of the spin locks and atomics (package 0x1F): a NULL word, or unlocking a free
// spin lock.
inline constexpr uint32_t kAtomicInvalidArg = make_failure(0x1F, 0x1);

// System errors of thread and event calls: 0 success, EAGAIN kSyncNoResources, ENOMEM
// kSyncNoMemory, EINVAL kSyncInvalidArg, anything else kSyncSystemError.
Status xrt_map_system_error(int error);

// Recursive critical section, held on the heap. enter/leave on NULL give kSyncInvalidArg.
struct XrtCritsec;
Status xrt_critsec_create(XrtCritsec** out_handle);
Status xrt_critsec_delete(XrtCritsec* handle);  // NULL accepted
Status xrt_critsec_enter(XrtCritsec* handle);
Status xrt_critsec_leave(XrtCritsec* handle);

// An owner frees its critical section itself; handing one to xrt_critsec_delete would free it
// twice.
Status xrt_critsec_delete(const Owner<XrtCritsec>& owner) = delete;
template <>
struct OwnerRelease<XrtCritsec>
    : ReleaseBy<XrtCritsec, static_cast<Status (*)(XrtCritsec*)>(xrt_critsec_delete)> {};

// Spin lock word: 0 free, 1 held. lock exchanges 1 in and sleeps 1 ms while it was held; unlock
// exchanges 0 and returns kAtomicInvalidArg when the word was not 1.
Status xrt_spinlock_lock(volatile uint32_t* word);
Status xrt_spinlock_unlock(volatile uint32_t* word);

// How a scoped lock takes and leaves each kind of lock: a critical section (a NULL handle is no
// lock at all) and a spin lock word.
template <class Lock>
struct LockKind;
template <>
struct LockKind<XrtCritsec> {
  static void enter(XrtCritsec* handle) {
    if (handle != nullptr) xrt_critsec_enter(handle).ignore();
  }
  static void leave(XrtCritsec* handle) {
    if (handle != nullptr) xrt_critsec_leave(handle).ignore();
  }
};
template <>
struct LockKind<volatile uint32_t> {
  static void enter(volatile uint32_t* word) { xrt_spinlock_lock(word).ignore(); }
  static void leave(volatile uint32_t* word) { xrt_spinlock_unlock(word).ignore(); }
};

// Holds a lock for the lifetime of the guard: ScopedLock guard(query->lock) for a critical
// section, ScopedLock guard(&word) for a spin lock.
template <class Lock>
class ScopedLock {
 public:
  explicit ScopedLock(Lock* lock) : lock_(lock) { LockKind<Lock>::enter(lock_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() { LockKind<Lock>::leave(lock_); }

 private:
  Lock* lock_;
};
template <class Lock>
ScopedLock(Lock*) -> ScopedLock<Lock>;
template <class Lock>
ScopedLock(const Owner<Lock>&) -> ScopedLock<Lock>;

// Full-barrier atomic operations on a 32-bit word; a NULL word gives kAtomicInvalidArg.
Status xrt_atomic_set(volatile uint32_t* word, uint32_t value);
Status xrt_atomic_add(volatile uint32_t* word, int32_t delta);
Status xrt_atomic_read(volatile uint32_t* word, uint32_t* out_value);
Status xrt_atomic_increment(volatile uint32_t* word, uint32_t* out_new_value);  // out may be NULL
Status xrt_atomic_decrement(volatile uint32_t* word, uint32_t* out_new_value);  // out may be NULL

// Events: manual- or auto-reset, with timed waits (kSyncTimedOut on timeout).
struct XrtEvent;
inline constexpr uint32_t kXrtWaitInfinite = 0xFFFFFFFFu;
Status xrt_event_create(XrtEvent** out_event, bool initially_signalled, bool manual_reset);
Status xrt_event_set(XrtEvent* event);
Status xrt_event_reset(XrtEvent* event);
Status xrt_event_wait(XrtEvent* event, uint32_t timeout_ms);
Status xrt_event_delete(XrtEvent* event);  // NULL accepted
// An owner frees its event itself; handing one to xrt_event_delete would free it twice.
Status xrt_event_delete(const Owner<XrtEvent>& owner) = delete;
template <>
struct OwnerRelease<XrtEvent>
    : ReleaseBy<XrtEvent, static_cast<Status (*)(XrtEvent*)>(xrt_event_delete)> {};

// Threads. Without an out parameter the thread is detached and frees its record when its
// function returns.
struct XrtThread;
using XrtThreadFn = uint32_t (*)(void* argument);
Status xrt_thread_create(XrtThreadFn function, uint32_t stack_size, void* argument,
                         XrtThread** out_thread);
// Priority -5 .. +5, mapped to the system priorities 7 (idle) .. 0 (time critical); the mapped
// value is kept in the record (and applied as far as the system lets the process).
Status xrt_thread_set_priority(XrtThread* thread, int32_t priority);
Status xrt_thread_get_priority(XrtThread* thread, int32_t* out_system_priority);
// Keeps a copy of the name in the record and names the system thread with it where possible.
Status xrt_thread_set_name(XrtThread* thread, const char* name);
Status xrt_thread_join(XrtThread* thread, uint32_t timeout_ms);  // frees the record on success
Status xrt_thread_get_id(XrtThread* thread, uint32_t* out_id);   // NULL thread: the caller
Status xrt_thread_sleep(uint32_t milliseconds);

// Thread-local values of the calling thread with destructors run when the thread ends (or, for
// a thread this runtime did not create, when the thread package stops on it or it exits). Setting
// a key again replaces its value and destructor without calling the old destructor; a key never
// set reads as NULL.
using XrtTlsDestructor = void (*)(void* value);
Status xrt_thread_local_set(uint32_t key, void* value, XrtTlsDestructor destructor);
Status xrt_thread_local_get(uint32_t key, void** out_value);

// True while the thread package is started.
bool xrt_thread_started();

// Microseconds since 1970-01-01 00:00 UTC.
uint64_t xrt_time_now_us();

}  // namespace orvex
