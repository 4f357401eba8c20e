// xrt_vector: growable array of element handles with an optional comparator and sorted state.
#include "support/xrt_vector.h"

#include <cstring>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"
#include "support/xrt_sort.h"

namespace orvex {

// Stores caller-supplied void* handles in one contiguous array that grows on demand and can be
// kept in order. The public calls check the handle's tag, take the optional lock, and then work
// through small unlocked helpers that assume both were done. The sorted bit in flags steers the
// rest: while it is set, adds go to a searched position and finds use binary search; otherwise
// adds append and finds scan. Stored order is the comparator's result with ties broken by handle
// address, and sorting, adding and exact-handle lookup must agree on it. An insert at a chosen
// index can clear the bit, and a sort with a comparator sets it again.
struct XrtVector {
  uint32_t type_tag;
  // Null unless the vector was created with kXrtContainerThreadSafe.
  XrtCritsec* lock;
  // Null until the first growth; only the first count slots hold elements.
  void** elements;
  uint32_t capacity;
  uint32_t count;
  uint32_t flags;
  XrtVectorCompareFn comparator;
  // May be null; clear, destroy and delete call it on elements, while remove hands the element
  // back without calling it.
  XrtVectorDeleteFn delete_fn;
};

namespace {

using container_detail::LockScope;

constexpr const char* kUnit = "xrt_vector";

bool is_sorted(const XrtVector* v) { return (v->flags & kXrtContainerSorted) != 0; }

// Compares instead of subtracting, because a 64-bit difference cut down to int can lose its sign
// or vanish: addresses exactly 0x100000000 apart would come out equal.
int compare_handles(const void* a, const void* b) {
  auto ua = reinterpret_cast<uintptr_t>(a);
  auto ub = reinterpret_cast<uintptr_t>(b);
  return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

// The comparator's result when it has one and it is non-zero; else the handle order when the
// tie-break is on or there is no comparator; else 0.
int compare(const XrtVector* v, const void* a, const void* b, bool tie_break) {
  if (v->comparator != nullptr) {
    int result = v->comparator(a, b);
    if (result != 0) return result;
    // Without the tie-break, the comparator's zero is final, so a key that is a different object
    // can still match an element.
    if (!tie_break) return 0;
  }
  return compare_handles(a, b);
}

// The binary search of the sorted state over one comparison of element and key.
template <class Compare>
bool binary_search(void* const* elements, uint32_t count, const void* key, Compare compare_to,
                   uint32_t* position) {
  // The stored element is the comparator's first argument and the key its second, the same order
  // that compare is given in the find calls.
  return container_detail::sorted_search(
      count, [&](uint32_t i) { return compare_to(elements[i], key); }, position);
}

// The search with Compare of the vector (the comparator, then the handles when tie_break is on or
// there is no comparator).
bool search(const XrtVector* v, const void* key, bool tie_break, uint32_t* position) {
  XrtVectorCompareFn comparator = v->comparator;
  if (comparator == nullptr) {
    return binary_search(v->elements, v->count, key, compare_handles, position);
  }
  if (tie_break) {
    return binary_search(
        v->elements, v->count, key,
        [comparator](const void* a, const void* b) {
          int result = comparator(a, b);
          return result != 0 ? result : compare_handles(a, b);
        },
        position);
  }
  return binary_search(v->elements, v->count, key, comparator, position);
}

// From a hit at index, walks left to the first equal element by galloping.
uint32_t gallop_to_first(const XrtVector* v, const void* key, bool tie_break, uint32_t index) {
  // Equal elements sit side by side in a sorted vector, so the step doubles on each match and
  // halves on each miss. With matches at 3 to 9 and a hit at 9, the index goes 8, 6, 4, 3; then
  // the probe at 2 fails with step 1 and the loop ends.
  uint32_t step = 1;
  while (index > 0) {
    // Keeps index - step from wrapping below zero.
    if (step > index) step = index;
    if (compare(v, v->elements[index - step], key, tie_break) == 0) {
      index -= step;
      step *= 2;
    } else if (step == 1) {
      break;
    } else {
      step /= 2;
    }
  }
  return index;
}

// Must run before an insertion changes anything: on failure the old array, capacity and count are
// untouched, so the caller can simply return.
Status ensure_room(XrtVector* v) {
  if (v->count < v->capacity) return kOk;
  uint32_t capacity = container_detail::next_capacity(v->capacity);
  // A next capacity of 0 means that the array cannot grow further.
  if (capacity == 0) return kContainerNoMemory;
  // The result goes into a separate pointer first, so a failed reallocation does not lose the old
  // array.
  void* grown = mem_realloc(v->elements, static_cast<size_t>(capacity) * sizeof(void*));
  if (grown == nullptr) return kContainerNoMemory;
  v->elements = static_cast<void**>(grown);
  v->capacity = capacity;
  return kOk;
}

// Inserts at index (not above count); room must exist.
void insert_at(XrtVector* v, uint32_t index, void* element) {
  if (index < v->count) {
    // The ranges overlap, hence memmove. With count 5 and index 2, three handles move up one slot.
    std::memmove(v->elements + index + 1, v->elements + index,
                 static_cast<size_t>(v->count - index) * sizeof(void*));
  }
  v->elements[index] = element;
  ++v->count;
}

// Needs index below count, which callers check first; on an empty vector the unsigned count -
// index - 1 would wrap. Closing the gap keeps the relative order, so the sorted flag stays valid.
void* take_at(XrtVector* v, uint32_t index) {
  void* element = v->elements[index];
  std::memmove(v->elements + index, v->elements + index + 1,
               static_cast<size_t>(v->count - index - 1) * sizeof(void*));
  --v->count;
  return element;
}

void clear_elements(XrtVector* v) {
  if (v->delete_fn != nullptr) {
    for (uint32_t i = 0; i < v->count; ++i) v->delete_fn(v->elements[i]);
  }
  // The guard matters because elements is still null in a vector that never grew. The capacity is
  // kept for reuse.
  if (v->count > 0) std::memset(v->elements, 0, static_cast<size_t>(v->count) * sizeof(void*));
  v->count = 0;
}

// Comparator of the vector's sort: the stored comparator with the handle tie-break, on pointers
// to the element slots.
struct TieBreakCompare {
  XrtVectorCompareFn comparator;
  int operator()(const void* a, const void* b) const {
    const void* ea;
    const void* eb;
    // The sort passes addresses of slots, not handles, so each handle is copied out before the
    // comparator sees it.
    std::memcpy(&ea, a, sizeof(ea));
    std::memcpy(&eb, b, sizeof(eb));
    int result = comparator(ea, eb);
    return result != 0 ? result : compare_handles(ea, eb);
  }
};

// Checks handle and tag; wrong_tag is the status for a foreign record.
Status check(const XrtVector* v, uint32_t wrong_tag) {
  if (v == nullptr) return kContainerInvalidArg;
  if (v->type_tag != kXrtVectorTag) return wrong_tag;
  return kOk;
}

}  // namespace

// Flags are stored as given, so a vector created with kXrtContainerSorted is ordered from its
// first add, by address if it has no comparator. No element array is allocated here, and
// out_handle is written only on success.
Status xrt_vector_create(XrtVector** out_handle, uint32_t flags, XrtVectorCompareFn comparator,
                         XrtVectorDeleteFn delete_fn) {
  if (!xrt_datatypes_started()) return ORVEX_FAIL(kContainerNotStarted);
  if (out_handle == nullptr) return ORVEX_FAIL(kContainerInvalidArg);
  auto* v = static_cast<XrtVector*>(mem_alloc(sizeof(XrtVector)));
  if (v == nullptr) return ORVEX_FAIL(kContainerNoMemory);
  *v = XrtVector{kXrtVectorTag, nullptr, nullptr, 0, 0, flags, comparator, delete_fn};
  if ((flags & kXrtContainerThreadSafe) != 0) {
    Status status = xrt_critsec_create(&v->lock);
    if (!status.ok()) {
      mem_free(v);
      return ORVEX_FAIL(status);
    }
  }
  *out_handle = v;
  return kOk;
}

Status xrt_vector_destroy(XrtVector* handle) {
  if (handle == nullptr) return kOk;
  if (handle->type_tag != kXrtVectorTag) return ORVEX_FAIL(kContainerWrongTagAdd);
  {
    // The inner block ends the lock's scope before the lock itself is deleted below.
    LockScope lock(handle->lock);
    if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
    clear_elements(handle);
  }
  xrt_critsec_delete(handle->lock).ignore();
  mem_free(handle->elements);
  handle->type_tag = 0;
  mem_free(handle);
  return kOk;
}

namespace {

// Appends to an unlocked, unsorted vector that has room: the common case of add, kept free of
// calls so that it costs little more than an inline append.
bool try_fast_append(XrtVector* v, void* element) {
  // The null test must come first. A new vector has count and capacity 0, so its first add fails
  // the last test and takes the slow path, which allocates.
  if (v == nullptr || v->type_tag != kXrtVectorTag || v->lock != nullptr ||
      (v->flags & kXrtContainerSorted) != 0 || v->count >= v->capacity) {
    return false;
  }
  v->elements[v->count++] = element;
  return true;
}

// Repeats the checks from the start, since a false from the fast path does not say which condition
// failed.
__attribute__((noinline)) Status add_slow(XrtVector* handle, void* element) {
  Status status = check(handle, kContainerWrongTagAdd);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  status = ensure_room(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  uint32_t position = handle->count;
  // The search result is ignored: found or not, position is where the element goes. In an unsorted
  // vector it stays at count, which appends.
  if (is_sorted(handle)) search(handle, element, true, &position);
  insert_at(handle, position, element);
  return kOk;
}

}  // namespace

Status xrt_vector_add(XrtVector* handle, void* element) {
  if (try_fast_append(handle, element)) return kOk;
  return add_slow(handle, element);
}

Status xrt_vector_insert(XrtVector* handle, uint32_t index, void* element) {
  Status status = check(handle, kContainerWrongTagAdd);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  // An index equal to count is allowed and appends.
  if (index > handle->count) return kContainerIndexOutOfRange;
  status = ensure_room(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  insert_at(handle, index, element);
  // The other elements were already in order, so checking the two new neighbours is enough. Among
  // values 10, 20, 30, inserting 25 at index 2 keeps the flag, while 5 there clears it and later
  // finds scan linearly.
  if (is_sorted(handle)) {
    bool left_ok = index == 0 || compare(handle, handle->elements[index - 1], element, true) <= 0;
    // The count already includes the new element, so this is true when it is the last one.
    bool right_ok = index + 1 == handle->count ||
                    compare(handle, element, handle->elements[index + 1], true) <= 0;
    if (!left_ok || !right_ok) handle->flags &= ~kXrtContainerSorted;
  }
  return kOk;
}

Status xrt_vector_get(XrtVector* handle, uint32_t index, void** out_element) {
  // Shortcut for a valid request on a vector without a lock; everything else falls through to the
  // path that locks or works out the error.
  if (handle != nullptr && handle->type_tag == kXrtVectorTag && handle->lock == nullptr &&
      out_element != nullptr && index < handle->count) {
    *out_element = handle->elements[index];
    return kOk;
  }
  Status status = check(handle, kContainerWrongTag);
  if (status.ok() && out_element == nullptr) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  if (index >= handle->count) return kContainerIndexOutOfRange;
  *out_element = handle->elements[index];
  return kOk;
}

Status xrt_vector_count(XrtVector* handle, uint32_t* out_count) {
  if (out_count == nullptr) return ORVEX_FAIL(kContainerInvalidArg);
  // A null handle counts as an empty vector here, not as an error.
  if (handle == nullptr) {
    *out_count = 0;
    return kOk;
  }
  if (handle->type_tag != kXrtVectorTag) return ORVEX_FAIL(kContainerWrongTag);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  *out_count = handle->count;
  return kOk;
}

Status xrt_vector_remove(XrtVector* handle, uint32_t index, void** out_element) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  if (index >= handle->count) return kContainerIndexOutOfRange;
  void* element = take_at(handle, index);
  // With a null out_element the handle is dropped without delete_fn being called, so the caller
  // must still own it some other way.
  if (out_element != nullptr) *out_element = element;
  return kOk;
}

Status xrt_vector_delete(XrtVector* handle, uint32_t index) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  if (index >= handle->count) return kContainerIndexOutOfRange;
  void* element = take_at(handle, index);
  // Runs with the lock still held, after the element has left the array.
  if (handle->delete_fn != nullptr) handle->delete_fn(element);
  return kOk;
}

Status xrt_vector_clear(XrtVector* handle) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  clear_elements(handle);
  return kOk;
}

Status xrt_vector_sort(XrtVector* handle, XrtVectorCompareFn comparator, bool force) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  // The old order means nothing under another comparator. Passing null therefore leaves the
  // elements where they are and, if a comparator was set before, the vector unsorted.
  if (comparator != handle->comparator) {
    handle->comparator = comparator;
    handle->flags &= ~kXrtContainerSorted;
  }
  // The flag does not notice changes made inside the elements; force sorts again in that case.
  if (handle->comparator != nullptr && (force || !is_sorted(handle))) {
    sort_detail::sort_bytes<sizeof(void*)>(handle->elements, handle->count, sizeof(void*),
                                           TieBreakCompare{handle->comparator});
    handle->flags |= kXrtContainerSorted;
  }
  return kOk;
}

Status xrt_vector_find(XrtVector* handle, const void* key, uint32_t* out_index) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  uint32_t index = 0;
  if (is_sorted(handle)) {
    if (!search(handle, key, false, &index)) return kContainerNotFound;
    // The binary search may land anywhere in a run of equals; this step makes the result the
    // lowest index, as the scan below also gives.
    index = gallop_to_first(handle, key, false, index);
  } else {
    while (index < handle->count && compare(handle, handle->elements[index], key, false) != 0) {
      ++index;
    }
    if (index == handle->count) return kContainerNotFound;
  }
  if (out_index != nullptr) *out_index = index;
  return kOk;
}

// Looks for the handle itself: an element that the comparator merely calls equal does not match,
// and the unsorted scan does not call the comparator at all.
Status xrt_vector_find_item(XrtVector* handle, const void* element, uint32_t* out_index) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  uint32_t index = 0;
  if (is_sorted(handle)) {
    // With the tie-break only the identical handle compares equal; twins are adjacent.
    if (!search(handle, element, true, &index)) return kContainerNotFound;
    index = gallop_to_first(handle, element, true, index);
  } else {
    while (index < handle->count && handle->elements[index] != element) ++index;
    if (index == handle->count) return kContainerNotFound;
  }
  if (out_index != nullptr) *out_index = index;
  return kOk;
}

// Also returns false when the lock cannot be taken.
bool xrt_vector_is_sorted(XrtVector* handle) {
  if (handle == nullptr || handle->type_tag != kXrtVectorTag) return false;
  LockScope lock(handle->lock);
  return lock.status().ok() && is_sorted(handle);
}

// Returns 0 for errors too, so callers that must tell a failure from an empty vector need
// xrt_vector_count.
uint32_t xrt_vector_size(XrtVector* handle) {
  uint32_t count = 0;
  if (handle == nullptr || !xrt_vector_count(handle, &count).ok()) return 0;
  return count;
}

}  // namespace orvex
