// xrt_vector: a growable array of element handles with an optional comparator and a sorted
// state. Also holds what the containers of the package (status package 0x0D) share: their status
// codes, the scoped hold of a container's optional lock and the growth rule of the vectors.
//
// Every operation checks the record's type tag first and returns a status; out-parameters are
// written only on success. A container created with kXrtContainerThreadSafe holds a critical
// section that every operation enters for its duration.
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

}  // namespace container_detail

// Comparator of element handles: negative, zero or positive.
using XrtVectorCompareFn = int (*)(const void* a, const void* b);
// Called when the vector discards an element it owns.
using XrtVectorDeleteFn = void (*)(void* element);

struct XrtVector;

// Creates a vector. flags: kXrtContainerThreadSafe, kXrtContainerSorted (start in the sorted
// state). 0x900D0007 when the container package is not started.
Status xrt_vector_create(XrtVector** out_handle, uint32_t flags, XrtVectorCompareFn comparator,
                         XrtVectorDeleteFn delete_fn);
// Clears (delete callback on every element), then frees. NULL accepted.
Status xrt_vector_destroy(XrtVector* handle);
// In the sorted state inserts at the position of the search with the handle tie-break (equal
// elements ordered by handle, a repeated handle in front of its twin); otherwise appends.
Status xrt_vector_add(XrtVector* handle, void* element);
// Inserts at index (index == count appends; larger gives 0x100D0361). Clears the sorted state
// when the element is out of order with a neighbour.
Status xrt_vector_insert(XrtVector* handle, uint32_t index, void* element);
// 0x100D0361 when index is not below the count.
Status xrt_vector_get(XrtVector* handle, uint32_t index, void** out_element);
// A NULL handle yields 0.
Status xrt_vector_count(XrtVector* handle, uint32_t* out_count);
// Takes the element out without calling the delete callback. out_element may be NULL.
Status xrt_vector_remove(XrtVector* handle, uint32_t index, void** out_element);
// Takes the element out and calls the delete callback on it.
Status xrt_vector_delete(XrtVector* handle, uint32_t index);
// Delete callback on every element in index order, count 0; the capacity is kept.
Status xrt_vector_clear(XrtVector* handle);
// Stores comparator (clearing the sorted state) when it differs from the stored one; then sorts,
// with the handle tie-break, when a comparator is stored and force is set or the vector is not
// in the sorted state, and sets the sorted state.
Status xrt_vector_sort(XrtVector* handle, XrtVectorCompareFn comparator, bool force);
// Index of the first element equal to key under the comparator (without one: the element whose
// handle is key). 0x100D0003 when none. out_index may be NULL.
Status xrt_vector_find(XrtVector* handle, const void* key, uint32_t* out_index);
// Index of the first element whose handle is element. 0x100D0003 when none. out_index may be
// NULL.
Status xrt_vector_find_item(XrtVector* handle, const void* element, uint32_t* out_index);
// True while the vector is in the sorted state (false for a NULL or foreign handle).
bool xrt_vector_is_sorted(XrtVector* handle);

}  // namespace orvex
