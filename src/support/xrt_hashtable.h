// xrt_hashtable: a string-keyed hash table that can hold several values under one key and iterates
// in insertion order. Keys hash with djb2 (ASCII letters folded unless the table is
// case-sensitive) into a power-of-two bucket array that grows when the entries reach three
// quarters of the buckets. Statuses and tags are in xrt_container_common.h.
//
// Values are (data, size) pairs, either copied into the table or held by reference. A value that
// a getter handed out from a thread-safe table stays valid when another thread replaces it: the
// replaced value is released only by clear or destroy (or when its key is removed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/xrt_container_common.h"
#include "support/xrt_mem.h"
#include "support/xrt_status.h"

namespace orvex {

// Flags (besides kXrtContainerThreadSafe).
inline constexpr uint32_t kXrtHashtableCaseSensitive = 0x0010u;
inline constexpr uint32_t kXrtHashtableUniqueKeys = 0x0020u;     // existing key: refused
inline constexpr uint32_t kXrtHashtableMultiValue = 0x0040u;     // existing key: append a value
inline constexpr uint32_t kXrtHashtableReleaseAtOnce = 0x0080u;  // no deferred release
inline constexpr uint32_t kXrtHashtableKeysByReference = 0x0100u;

// Called with the value data and size when the table releases a value that has data.
using XrtHashtableDeleteFn = void (*)(void* data, uint32_t size);

struct XrtHashtable;

// kContainerNotStarted when the container package is not started.
Status xrt_hashtable_create(XrtHashtable** out_handle, uint32_t flags,
                            XrtHashtableDeleteFn delete_fn);
// Clears, then frees. NULL accepted.
Status xrt_hashtable_destroy(XrtHashtable* handle);
// An owner frees its XrtHashtable itself; handing one to xrt_hashtable_destroy would free it twice.
Status xrt_hashtable_destroy(const Owner<XrtHashtable>& owner) = delete;
template <>
struct OwnerRelease<XrtHashtable>
    : ReleaseBy<XrtHashtable, static_cast<Status (*)(XrtHashtable*)>(xrt_hashtable_destroy)> {};
// Inserts a value under key (non-NULL, non-empty). With copy the size bytes at data are copied
// (followed by a zero byte) and the copy belongs to the table; otherwise the pointer is stored.
// An existing key: kContainerUniqueKeyExists with kXrtHashtableUniqueKeys, a further value with
// kXrtHashtableMultiValue, else its first value is replaced. NULL data is stored as a value
// without data (size 0).
Status xrt_hashtable_insert(XrtHashtable* handle, const char* key, const void* data, uint32_t size,
                            bool copy);
// The index-th value under key; kContainerNotFound when the key is missing, the index is not below
// the key's value count or the table is NULL. Marks the value handed out. Outputs may be NULL.
Status xrt_hashtable_get(XrtHashtable* handle, const char* key, uint32_t index, void** out_data,
                         uint32_t* out_size);
// Number of values under key; a missing key leaves *out_count unwritten and succeeds.
Status xrt_hashtable_key_count(XrtHashtable* handle, const char* key, uint32_t* out_count);
// Total number of values over all keys.
Status xrt_hashtable_count(XrtHashtable* handle, uint32_t* out_count);
// The index-th value in iteration order (keys in insertion order, each key's values in their
// order); kContainerIndexOutOfRange past the end. Marks the value handed out. Walking the indexes
// in order costs linear time overall. Outputs may be NULL.
Status xrt_hashtable_get_by_index(XrtHashtable* handle, uint32_t index, const char** out_key,
                                  void** out_data, uint32_t* out_size);
// Replaces the index-th value under key; kContainerNotFound when the key or index is missing.
Status xrt_hashtable_replace(XrtHashtable* handle, const char* key, uint32_t index,
                             const void* data, uint32_t size, bool copy);
// Removes the index-th value under key (and the key with its last value). A value held by
// reference is handed to the caller without the delete callback; for a copied value the outputs
// receive NULL and 0 and the delete callback sees the internal copy before it is freed.
// kContainerNotFound when the key or index is missing. Outputs may be NULL.
Status xrt_hashtable_remove(XrtHashtable* handle, const char* key, uint32_t index, void** out_data,
                            uint32_t* out_size);
// Removes key with all its values (delete callback on each value that has data).
Status xrt_hashtable_remove_key(XrtHashtable* handle, const char* key);
// Releases every value, the deferred ones included; the table stays usable.
Status xrt_hashtable_clear(XrtHashtable* handle);
// A new table with the same flags, delete callback and bucket count and every key and value in
// the same order: copied values are copied again, values held by reference are shared (both
// tables then release them through the delete callback). A failure leaves no partial copy.
Status xrt_hashtable_clone(XrtHashtable* handle, XrtHashtable** out_handle);
// Current number of buckets (0 before the first insertion), for diagnostics.
Status xrt_hashtable_bucket_count(XrtHashtable* handle, uint32_t* out_count);

// The table's hash of the length bytes at key: djb2, with ASCII letters folded to upper case
// unless case_sensitive.
uint32_t xrt_hashtable_hash(const char* key, size_t length, bool case_sensitive);

}  // namespace orvex
