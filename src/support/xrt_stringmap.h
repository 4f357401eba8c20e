// xrt_stringmap: a map from texts to texts built on xrt_hashtable. The flags go to the inner table
// unchanged (thread safety, case sensitivity, unique keys, multi-value...); in addition
// kXrtStringmapValuesByReference keeps the value pointers instead of copies. Statuses and tags are
// in xrt_container_common.h.
#pragma once

#include <cstdint>

#include "support/xrt_container_common.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_mem.h"
#include "support/xrt_status.h"

namespace orvex {

inline constexpr uint32_t kXrtStringmapValuesByReference = 0x1000u;

struct XrtStringmap;

// kContainerNotStarted when the container package is not started.
Status xrt_stringmap_create(XrtStringmap** out_handle, uint32_t flags);
// Frees the map and its inner table. NULL accepted.
Status xrt_stringmap_destroy(XrtStringmap* handle);
// An owner frees its XrtStringmap itself; handing one to xrt_stringmap_destroy would free it twice.
Status xrt_stringmap_destroy(const Owner<XrtStringmap>& owner) = delete;
template <>
struct OwnerRelease<XrtStringmap>
    : ReleaseBy<XrtStringmap, static_cast<Status (*)(XrtStringmap*)>(xrt_stringmap_destroy)> {};
// Sets key to value (NULL allowed: stored without data). Under the inner table's rules a second
// set of a key replaces its value unless the table is multi-value or has unique keys.
Status xrt_stringmap_set(XrtStringmap* handle, const char* key, const char* value);
// The index-th value under key; a value stored as NULL comes back as NULL. kContainerNotText when
// the stored value is not a NUL-terminated text; kContainerNotFound when the key or index is
// missing or the map is NULL. out_value may be NULL.
Status xrt_stringmap_get(XrtStringmap* handle, const char* key, uint32_t index,
                         const char** out_value);
// Total number of values.
Status xrt_stringmap_count(XrtStringmap* handle, uint32_t* out_count);
// The index-th key and value in insertion order; kContainerIndexOutOfRange past the end. Outputs
// may be NULL.
Status xrt_stringmap_get_by_index(XrtStringmap* handle, uint32_t index, const char** out_key,
                                  const char** out_value);
// A copy of the map with the same flags.
Status xrt_stringmap_clone(XrtStringmap* handle, XrtStringmap** out_handle);

}  // namespace orvex
