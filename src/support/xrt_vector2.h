// xrt_vector2: a growable array of fixed-size elements stored inline, with an optional comparator,
// a sorted state and a unique flag. Statuses, tags and the shared flags are in
// xrt_container_common.h.
#pragma once

#include <cstdint>

#include "support/xrt_container_common.h"
#include "support/xrt_status.h"

namespace orvex {

// Unique: an element equal to an existing one is not added again.
inline constexpr uint32_t kXrtVector2Unique = 0x0020u;

// Comparator of two elements (pointers into the storage): negative, zero or positive.
using XrtVector2CompareFn = int (*)(const void* a, const void* b);
// Called with a pointer to an element and the element size when the vector discards it.
using XrtVector2DeleteFn = void (*)(void* element, uint32_t element_size);

struct XrtVector2;

// Creates a vector of element_size-byte elements (element_size above 0). flags:
// kXrtContainerThreadSafe, kXrtContainerSorted, kXrtVector2Unique. Without a comparator, the sorted
// and unique flags order and compare elements byte-wise. kContainerNotStarted when the container
// package is not started.
Status xrt_vector2_create(XrtVector2** out_handle, uint32_t element_size, uint32_t flags,
                          XrtVector2CompareFn comparator, XrtVector2DeleteFn delete_fn);
// Clears, then frees. NULL accepted.
Status xrt_vector2_destroy(XrtVector2* handle);
// Copies the element_size bytes at element into the vector: at the searched position in the
// sorted state, else at the end. With the unique flag and an equal element present nothing is
// added and its index is returned. kContainerSizeMismatch when element_size differs from the
// vector's. out_index (may be NULL) receives the element's index.
Status xrt_vector2_add(XrtVector2* handle, const void* element, uint32_t element_size,
                       uint32_t* out_index);
// Pointer to the element in the storage, valid until the next change of the vector;
// kContainerIndexOutOfRange when index is not below the count.
Status xrt_vector2_get(XrtVector2* handle, uint32_t index, void** out_element);
// A NULL handle yields 0.
Status xrt_vector2_count(XrtVector2* handle, uint32_t* out_count);
// Delete callback on every element, storage freed, count 0.
Status xrt_vector2_clear(XrtVector2* handle);
// As xrt_vector_sort, without the handle tie-break.
Status xrt_vector2_sort(XrtVector2* handle, XrtVector2CompareFn comparator, bool force);
// True while the vector is in the sorted state (false for a NULL or foreign handle).
bool xrt_vector2_is_sorted(XrtVector2* handle);

}  // namespace orvex
