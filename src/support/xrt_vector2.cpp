// xrt_vector2: growable array of fixed-size elements stored inline.
#include "support/xrt_vector2.h"

#include <cstring>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"
#include "support/xrt_sort.h"

namespace orvex {

// Keeps fixed-size elements by value in one heap block, so an element's address follows from its
// index and changes when the block grows, shifts or is sorted. xrt_vector2_add does the main work:
// it gets a position from the binary search, the linear scan or the count, makes room and copies
// the bytes in. The sorted bit in flags selects the route, and xrt_vector2_sort updates that bit
// together with the comparator. Public calls on an existing vector check its tag before they enter
// its lock and touch the storage.
struct XrtVector2 {
  uint32_t type_tag;
  XrtCritsec* lock;
  unsigned char* storage;
  uint32_t capacity;
  uint32_t element_size;
  uint32_t count;
  uint32_t storage_owned;
  uint32_t flags;
  XrtVector2CompareFn comparator;
  XrtVector2DeleteFn delete_fn;
};

namespace {

using container_detail::LockScope;

constexpr const char* kUnit = "xrt_vector2";

bool is_sorted(const XrtVector2* v) { return (v->flags & kXrtContainerSorted) != 0; }

// The index is widened before the multiplication, since 70000 * 70000 would wrap in 32 bits. There
// is no range check: add passes index == count to reach the free slot, which exists only after
// ensure_room.
unsigned char* element_at(const XrtVector2* v, uint32_t index) {
  return v->storage + static_cast<size_t>(index) * v->element_size;
}

// The comparator, or byte order when the vector has none.
int compare(const XrtVector2* v, const void* a, const void* b) {
  if (v->comparator != nullptr) return v->comparator(a, b);
  // memcmp orders by unsigned bytes, not by number: on a little-endian machine the integer 256 (00
  // 01 ...) sorts before 1 (01 00 ...).
  return std::memcmp(a, b, v->element_size);
}

// Binary search of the sorted state (no tie-break). Returns true when found; *position is the
// index found or the insertion position.
bool search(const XrtVector2* v, const void* key, uint32_t* position) {
  // The stored element goes first and the key second, so the sign tells on which side of the key
  // the element lies.
  return container_detail::sorted_search(
      v->count, [&](uint32_t i) { return compare(v, element_at(v, i), key); }, position);
}

// Outside the sorted state the unique flag needs a scan for an equal element.
bool scan(const XrtVector2* v, const void* key, uint32_t* position) {
  // The first equal element wins; with none, position becomes the count, which is where add
  // appends.
  for (uint32_t i = 0; i < v->count; ++i) {
    if (compare(v, element_at(v, i), key) == 0) {
      *position = i;
      return true;
    }
  }
  *position = v->count;
  return false;
}

Status ensure_room(XrtVector2* v) {
  if (v->count < v->capacity) return kOk;
  uint32_t capacity = container_detail::next_capacity(v->capacity);
  // Dividing SIZE_MAX tests the byte size without computing it, so the product below cannot wrap
  // and give a block that is too small.
  if (capacity == 0 || capacity > SIZE_MAX / v->element_size) return kContainerNoMemory;
  void* grown = mem_realloc(v->storage, static_cast<size_t>(capacity) * v->element_size);
  if (grown == nullptr) return kContainerNoMemory;
  // The fields change only after the reallocation succeeded; on failure the old block and capacity
  // stay in use.
  v->storage = static_cast<unsigned char*>(grown);
  v->capacity = capacity;
  v->storage_owned = 1;
  return kOk;
}

// The callbacks run before the block is freed, because they receive pointers into it. Flags and
// comparator are kept, so a cleared vector that was sorted still inserts by search.
void clear_elements(XrtVector2* v) {
  if (v->delete_fn != nullptr) {
    for (uint32_t i = 0; i < v->count; ++i) v->delete_fn(element_at(v, i), v->element_size);
  }
  if (v->storage_owned != 0) mem_free(v->storage);
  v->storage = nullptr;
  v->capacity = 0;
  v->count = 0;
}

// Gives the sort a call operator around the function pointer. It does not test for NULL, so it is
// built only once a comparator is known to be set.
struct PlainCompare {
  XrtVector2CompareFn comparator;
  int operator()(const void* a, const void* b) const { return comparator(a, b); }
};

// The caller supplies the status for a foreign tag, because add reports a different one than the
// other operations.
Status check(const XrtVector2* v, uint32_t wrong_tag) {
  if (v == nullptr) return kContainerInvalidArg;
  if (v->type_tag != kXrtVector2Tag) return wrong_tag;
  return kOk;
}

}  // namespace

Status xrt_vector2_create(XrtVector2** out_handle, uint32_t element_size, uint32_t flags,
                          XrtVector2CompareFn comparator, XrtVector2DeleteFn delete_fn) {
  if (!xrt_datatypes_started()) return ORVEX_FAIL(kContainerNotStarted);
  if (out_handle == nullptr || element_size == 0) return ORVEX_FAIL(kContainerInvalidArg);
  auto* v = static_cast<XrtVector2*>(mem_alloc(sizeof(XrtVector2)));
  if (v == nullptr) return ORVEX_FAIL(kContainerNoMemory);
  *v = XrtVector2{kXrtVector2Tag, nullptr,    nullptr,  0, element_size, 0, 1,
                  flags,          comparator, delete_fn};
  // The record is complete except for its lock, so a failure here has only the record to free, and
  // out_handle is still unwritten.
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

Status xrt_vector2_destroy(XrtVector2* handle) {
  if (handle == nullptr) return kOk;
  if (handle->type_tag != kXrtVector2Tag) return ORVEX_FAIL(kContainerWrongTagAdd);
  {
    // The inner block ends this scope before the critical section is deleted; otherwise the scope
    // would leave a section that is already gone.
    LockScope lock(handle->lock);
    if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
    clear_elements(handle);
  }
  xrt_critsec_delete(handle->lock).ignore();
  handle->type_tag = 0;
  mem_free(handle);
  return kOk;
}

Status xrt_vector2_add(XrtVector2* handle, const void* element, uint32_t element_size,
                       uint32_t* out_index) {
  Status status = check(handle, kContainerWrongTagAdd);
  if (status.ok() && element == nullptr) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  if (element_size != handle->element_size) return ORVEX_FAIL(kContainerSizeMismatch);
  uint32_t position = handle->count;
  bool found = false;
  // In the sorted state one search yields both the insertion position and the duplicate test.
  // Without the unique flag a found element is no obstacle: the new one takes its index and pushes
  // it to the right.
  if (is_sorted(handle)) {
    found = search(handle, element, &position);
  } else if ((handle->flags & kXrtVector2Unique) != 0) {
    found = scan(handle, element, &position);
  }
  if (found && (handle->flags & kXrtVector2Unique) != 0) {
    if (out_index != nullptr) *out_index = position;
    return kOk;
  }
  // The source may lie inside the storage (an element obtained by get): keep its offset so that
  // it survives the reallocation and the shift.
  const auto* source = static_cast<const unsigned char*>(element);
  size_t bytes_used = static_cast<size_t>(handle->count) * handle->element_size;
  bool inside = handle->storage != nullptr && source >= handle->storage &&
                source < handle->storage + bytes_used;
  size_t source_offset = inside ? static_cast<size_t>(source - handle->storage) : 0;
  // Neither the count nor an element has changed up to here, so a failed allocation leaves the
  // contents as they were.
  status = ensure_room(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  unsigned char* slot = element_at(handle, position);
  if (position < handle->count) {
    std::memmove(slot + handle->element_size, slot,
                 static_cast<size_t>(handle->count - position) * handle->element_size);
    // With 8-byte elements and position 1, a source at offset 16 moves to 24 with the shift, while
    // one at offset 0 lies in front of the gap and stays.
    if (inside && source_offset >= static_cast<size_t>(position) * handle->element_size) {
      source_offset += handle->element_size;
    }
  }
  if (inside) source = handle->storage + source_offset;
  std::memmove(slot, source, handle->element_size);
  ++handle->count;
  if (out_index != nullptr) *out_index = position;
  return kOk;
}

// The lock covers the lookup only. The pointer is used after it is released, so threads that share
// the vector must agree among themselves not to change it meanwhile.
Status xrt_vector2_get(XrtVector2* handle, uint32_t index, void** out_element) {
  Status status = check(handle, kContainerWrongTag);
  if (status.ok() && out_element == nullptr) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  if (index >= handle->count) return kContainerIndexOutOfRange;
  *out_element = element_at(handle, index);
  return kOk;
}

Status xrt_vector2_count(XrtVector2* handle, uint32_t* out_count) {
  if (out_count == nullptr) return ORVEX_FAIL(kContainerInvalidArg);
  if (handle == nullptr) {
    *out_count = 0;
    return kOk;
  }
  if (handle->type_tag != kXrtVector2Tag) return ORVEX_FAIL(kContainerWrongTag);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  *out_count = handle->count;
  return kOk;
}

Status xrt_vector2_clear(XrtVector2* handle) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  clear_elements(handle);
  return kOk;
}

Status xrt_vector2_sort(XrtVector2* handle, XrtVector2CompareFn comparator, bool force) {
  Status status = check(handle, kContainerWrongTag);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  // Passing NULL to a vector that has a comparator removes it and clears the sorted state; the
  // sort below is then skipped.
  if (comparator != handle->comparator) {
    handle->comparator = comparator;
    handle->flags &= ~kXrtContainerSorted;
  }
  if (handle->comparator != nullptr && (force || !is_sorted(handle))) {
    // Zero or one element is already in order, and the storage may still be null, but the sorted
    // state is set all the same.
    if (handle->count > 1) {
      sort_detail::sort_elements(handle->storage, handle->count, handle->element_size,
                                 PlainCompare{handle->comparator});
    }
    handle->flags |= kXrtContainerSorted;
  }
  return kOk;
}

bool xrt_vector2_is_sorted(XrtVector2* handle) {
  if (handle == nullptr || handle->type_tag != kXrtVector2Tag) return false;
  LockScope lock(handle->lock);
  // A lock that cannot be entered also reads as not sorted.
  return lock.status().ok() && is_sorted(handle);
}

}  // namespace orvex
