// What the containers of the package (status package 0x0D) share: their status codes, creation
// flags and type tags, the scoped hold of a container's optional lock, the growth rule and the
// binary search of the two vectors.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"
#include "support/xrt_sync.h"

namespace orvex {

// Statuses of the container package.
inline constexpr uint32_t kContainerInvalidArg = 0x900D0001u;
inline constexpr uint32_t kContainerNoMemory = 0x900D0002u;
inline constexpr uint32_t kContainerNotStarted = 0x900D0007u;
inline constexpr uint32_t kContainerSizeMismatch = 0x900D0209u;
inline constexpr uint32_t kContainerWrongTagAdd = 0x900D0320u;  // add, insert, destroy of vectors
inline constexpr uint32_t kContainerWrongTag = 0x900D0321u;     // every other operation
inline constexpr uint32_t kContainerNotText = 0x900D0360u;
inline constexpr uint32_t kContainerKeyExists = 0x900D0363u;
inline constexpr uint32_t kContainerUniqueKeyExists = 0x900D0368u;
inline constexpr uint32_t kContainerNotFound = 0x100D0003u;         // not a failure
inline constexpr uint32_t kContainerIndexOutOfRange = 0x100D0361u;  // not a failure

// Creation flags shared by the containers.
inline constexpr uint32_t kXrtContainerThreadSafe = 0x0001u;
inline constexpr uint32_t kXrtContainerSorted = 0x0010u;  // vectors: start in the sorted state

// Type tags (first field of every container record).
inline constexpr uint32_t kXrtVectorTag = 0xABCDEF12u;
inline constexpr uint32_t kXrtVector2Tag = 0xABCDEF13u;
inline constexpr uint32_t kXrtHashtableTag = 0x12ABCDEFu;
inline constexpr uint32_t kXrtHashmapTag = 0x6ABCDEF6u;
inline constexpr uint32_t kXrtStringmapTag = 0x1ABCDEF2u;

namespace container_detail {

// Holds a container's lock (if it has one) for the scope and keeps the status of entering it, so
// that a failure of the lock is returned as it is.
class LockScope {
 public:
  explicit LockScope(XrtCritsec* lock)
      : lock_(lock), status_(lock != nullptr ? xrt_critsec_enter(lock) : kOk) {}
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;
  ~LockScope() {
    if (lock_ != nullptr && status_.ok()) xrt_critsec_leave(lock_).ignore();
  }
  [[nodiscard]] Status status() const { return status_; }

 private:
  XrtCritsec* lock_;
  Status status_;
};

// Capacity after growing from capacity: 8 from empty, doubling below 1,048,576 elements, then
// steps of 1,048,576. 0 when the next capacity does not fit in 32 bits.
constexpr uint32_t next_capacity(uint32_t capacity) {
  constexpr uint32_t kLinearStep = 0x100000u;
  if (capacity == 0) return 8;
  if (capacity < kLinearStep) return capacity * 2;
  if (capacity > UINT32_MAX - kLinearStep) return 0;
  return capacity + kLinearStep;
}

// The binary search of the vectors' sorted state over count elements; compare_at(i) compares
// element i with the key. Returns true when found; *position is the index found or the insertion
// position.
template <class CompareAt>
bool sorted_search(uint32_t count, CompareAt compare_at, uint32_t* position) {
  if (count == 0) {
    *position = 0;
    return false;
  }
  int64_t lo = -1;
  int64_t hi = static_cast<int64_t>(count) - 1;
  bool hi_above = false;  // element[hi] already compared above key
  while (hi - lo > 1) {
    int64_t mid = (lo + hi) >> 1;  // lo + hi >= 0 here: the same as halving toward zero
    int result = compare_at(static_cast<uint32_t>(mid));
    if (result < 0) {
      lo = mid;
    } else if (result > 0) {
      hi = mid;
      hi_above = true;
    } else {
      *position = static_cast<uint32_t>(mid);
      return true;
    }
  }
  // The last element of the range decides; its comparison is known unless hi never moved.
  int result = hi_above ? 1 : compare_at(static_cast<uint32_t>(hi));
  *position = static_cast<uint32_t>(result < 0 ? hi + 1 : hi);
  return result == 0;
}

}  // namespace container_detail

}  // namespace orvex
