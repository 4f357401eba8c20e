// xrt_hashmap: a hash map from 32-bit keys to 32-bit values with open addressing (linear probing
// over a power-of-two slot array, grown by doubling before it is three quarters full). Key 0 marks
// an empty slot, so its value is kept in a slot of its own. Statuses and tags are in
// xrt_container_common.h.
#pragma once

#include <cstdint>

#include "support/xrt_container_common.h"
#include "support/xrt_mem.h"
#include "support/xrt_status.h"

namespace orvex {

// Flags (besides kXrtContainerThreadSafe): an existing key may be overwritten.
inline constexpr uint32_t kXrtHashmapOverwrite = 0x0040u;

// Called with every stored pair when the map is destroyed.
using XrtHashmapDeleteFn = void (*)(uint32_t key, uint32_t value);

struct XrtHashmap;

// Creates a map with 16 slots. kContainerNotStarted when the container package is not started.
Status xrt_hashmap_create(XrtHashmap** out_handle, uint32_t flags, XrtHashmapDeleteFn delete_fn);
// Stores value under key. An existing key: overwritten with kXrtHashmapOverwrite (the old value
// is not passed to the delete callback), else kContainerKeyExists. kContainerNoMemory when growing
// fails; the map is then unchanged.
Status xrt_hashmap_set(XrtHashmap* handle, uint32_t key, uint32_t value);
// kContainerNotFound when the key is absent. out_value may be NULL.
Status xrt_hashmap_get(XrtHashmap* handle, uint32_t key, uint32_t* out_value);
// Delete callback on every stored pair, then frees. NULL accepted.
Status xrt_hashmap_destroy(XrtHashmap* handle);
// An owner frees its XrtHashmap itself; handing one to xrt_hashmap_destroy would free it twice.
Status xrt_hashmap_destroy(const Owner<XrtHashmap>& owner) = delete;
template <>
struct OwnerRelease<XrtHashmap>
    : ReleaseBy<XrtHashmap, static_cast<Status (*)(XrtHashmap*)>(xrt_hashmap_destroy)> {};

// The 32-bit finaliser of MurmurHash3, the map's hash of a key.
constexpr uint32_t xrt_hashmap_hash(uint32_t key) {
  uint32_t h = (key ^ (key >> 16)) * 0x85EBCA6Bu;
  h = (h ^ (h >> 13)) * 0xC2B2AE35u;
  return h ^ (h >> 16);
}

}  // namespace orvex
