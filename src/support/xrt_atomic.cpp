// Spin locks and full-barrier atomic counters (package 0x1F).
#include "support/xrt_sync.h"

#include <chrono>
#include <thread>

namespace orvex {

namespace {
// Drops volatile only for the pointer type; atomicity and ordering come from the __atomic builtins
// used on the result.
uint32_t* word_of(volatile uint32_t* word) { return const_cast<uint32_t*>(word); }
}  // namespace

Status xrt_spinlock_lock(volatile uint32_t* word) {
  if (word == nullptr) return kAtomicInvalidArg;
  // The exchange stores 1 and yields the old value: 0 means this caller took the lock, 1 means it
  // is held. There is no timeout or owner, so a thread locking twice waits forever.
  while (__atomic_exchange_n(word_of(word), 1u, __ATOMIC_SEQ_CST) == 1u) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kOk;
}

Status xrt_spinlock_unlock(volatile uint32_t* word) {
  if (word == nullptr) return kAtomicInvalidArg;
  // An old value other than 1 reports an unlock without a lock, yet the word is already 0 by then.
  if (__atomic_exchange_n(word_of(word), 0u, __ATOMIC_SEQ_CST) != 1u) return kAtomicInvalidArg;
  return kOk;
}

Status xrt_atomic_set(volatile uint32_t* word, uint32_t value) {
  if (word == nullptr) return kAtomicInvalidArg;
  __atomic_store_n(word_of(word), value, __ATOMIC_SEQ_CST);
  return kOk;
}

Status xrt_atomic_add(volatile uint32_t* word, int32_t delta) {
  if (word == nullptr) return kAtomicInvalidArg;
  // The cast makes negative deltas wrap modulo 2^32: -1 becomes 0xFFFFFFFF, so 5 turns into 4.
  __atomic_add_fetch(word_of(word), static_cast<uint32_t>(delta), __ATOMIC_SEQ_CST);
  return kOk;
}

Status xrt_atomic_read(volatile uint32_t* word, uint32_t* out_value) {
  if (word == nullptr || out_value == nullptr) return kAtomicInvalidArg;
  *out_value = __atomic_load_n(word_of(word), __ATOMIC_SEQ_CST);
  return kOk;
}

Status xrt_atomic_increment(volatile uint32_t* word, uint32_t* out_new_value) {
  if (word == nullptr) return kAtomicInvalidArg;
  uint32_t value = __atomic_add_fetch(word_of(word), 1u, __ATOMIC_SEQ_CST);
  if (out_new_value != nullptr) *out_new_value = value;
  return kOk;
}

Status xrt_atomic_decrement(volatile uint32_t* word, uint32_t* out_new_value) {
  if (word == nullptr) return kAtomicInvalidArg;
  // The value comes from the subtraction itself, so concurrent callers cannot see each other's
  // result; 0 wraps to 0xFFFFFFFF.
  uint32_t value = __atomic_sub_fetch(word_of(word), 1u, __ATOMIC_SEQ_CST);
  if (out_new_value != nullptr) *out_new_value = value;
  return kOk;
}

}  // namespace orvex
