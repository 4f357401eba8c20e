// xrt_vector: a growable array of element handles with an optional comparator and a sorted
// state. Statuses, tags and the shared flags are in xrt_container_common.h.
//
// Every operation checks the record's type tag first and returns a status; out-parameters are
// written only on success. A container created with kXrtContainerThreadSafe holds a critical
// section that every operation enters for its duration.
#pragma once

#include <cstdint>

#include "support/xrt_container_common.h"
#include "support/xrt_mem.h"
#include "support/xrt_status.h"

namespace orvex {

// Comparator of element handles: negative, zero or positive.
using XrtVectorCompareFn = int (*)(const void* a, const void* b);
// Called when the vector discards an element it owns.
using XrtVectorDeleteFn = void (*)(void* element);

struct XrtVector;

// Creates a vector. flags: kXrtContainerThreadSafe, kXrtContainerSorted (start in the sorted
// state). kContainerNotStarted when the container package is not started.
Status xrt_vector_create(XrtVector** out_handle, uint32_t flags, XrtVectorCompareFn comparator,
                         XrtVectorDeleteFn delete_fn);
// Clears (delete callback on every element), then frees. NULL accepted.
Status xrt_vector_destroy(XrtVector* handle);
// An owner frees its XrtVector itself; handing one to xrt_vector_destroy would free it twice.
Status xrt_vector_destroy(const Owner<XrtVector>& owner) = delete;
template <>
struct OwnerRelease<XrtVector>
    : ReleaseBy<XrtVector, static_cast<Status (*)(XrtVector*)>(xrt_vector_destroy)> {};
// In the sorted state inserts at the position of the search with the handle tie-break (equal
// elements ordered by handle, a repeated handle in front of its twin); otherwise appends.
Status xrt_vector_add(XrtVector* handle, void* element);
// Inserts at index (index == count appends; larger gives kContainerIndexOutOfRange). Clears the
// sorted state when the element is out of order with a neighbour.
Status xrt_vector_insert(XrtVector* handle, uint32_t index, void* element);
// kContainerIndexOutOfRange when index is not below the count.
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
// handle is key). kContainerNotFound when none. out_index may be NULL.
Status xrt_vector_find(XrtVector* handle, const void* key, uint32_t* out_index);
// Index of the first element whose handle is element. kContainerNotFound when none. out_index may
// be NULL.
Status xrt_vector_find_item(XrtVector* handle, const void* element, uint32_t* out_index);
// True while the vector is in the sorted state (false for a NULL or foreign handle).
bool xrt_vector_is_sorted(XrtVector* handle);

// The count of a vector for a walk over it: 0 for NULL or a handle that cannot be counted, since
// such a list has nothing to visit.
uint32_t xrt_vector_size(XrtVector* handle);
// Element index as a T*, or NULL when the vector is NULL or holds no element at index.
template <class T>
T* xrt_vector_at(XrtVector* handle, uint32_t index) {
  void* element = nullptr;
  if (handle == nullptr || !xrt_vector_get(handle, index, &element).ok()) return nullptr;
  return static_cast<T*>(element);
}

}  // namespace orvex
