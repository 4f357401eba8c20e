// xrt_hashmap: open-addressing map of 32-bit keys to 32-bit values.
#include "support/xrt_hashmap.h"

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"

namespace orvex {

namespace {

// Each public call on a map checks its tag and takes its lock, if it has one, before touching the
// slots; only the shortcut in get for maps without a lock goes straight to them. Lookups, inserts
// and growth all find a key's place through probe, which ends only at the key itself or at an
// empty slot. Set therefore grows the array while free slots remain, and key 0 bypasses the array
// altogether. Single keys cannot be removed, so no slot is emptied in the middle of a probe run.
struct HmSlot {
  uint32_t key;  // 0: empty
  uint32_t value;
};

}  // namespace

struct XrtHashmap {
  uint32_t type_tag;
  // Stays null unless the map was created with kXrtContainerThreadSafe; get relies on that to
  // choose its shortcut.
  XrtCritsec* lock;
  uint32_t flags;
  XrtHashmapDeleteFn delete_fn;
  HmSlot* slots;
  uint32_t capacity;
  // Non-zero keys only: key 0 takes no slot, so it does not count towards the load.
  uint32_t count;
  uint8_t zero_present;
  HmSlot zero_slot;
};

namespace {

using container_detail::LockScope;

constexpr const char* kUnit = "xrt_hashmap";
constexpr uint32_t kInitialCapacity = 16;

// Index of key's slot, or of the empty slot where the probe for it ended.
uint32_t probe(const HmSlot* slots, uint32_t capacity, uint32_t key) {
  // Works as a modulo only because the capacity is a power of two: 16 slots give mask 15, and slot
  // 15 wraps round to 0.
  uint32_t mask = capacity - 1;
  uint32_t i = xrt_hashmap_hash(key) & mask;
  while (slots[i].key != key && slots[i].key != 0) i = (i + 1) & mask;
  return i;
}

// The old array is freed only after every pair has been moved, so a failed allocation leaves the
// map intact. Slot indexes found before the call are stale after it.
Status grow(XrtHashmap* m) {
  // Doubling 2^31 slots would wrap the 32-bit capacity to 0.
  if (m->capacity > UINT32_MAX / 2) return kContainerNoMemory;
  uint32_t capacity = m->capacity * 2;
  auto* slots = static_cast<HmSlot*>(mem_calloc(capacity, sizeof(HmSlot)));
  if (slots == nullptr) return kContainerNoMemory;
  for (uint32_t i = 0; i < m->capacity; ++i) {
    if (m->slots[i].key != 0) slots[probe(slots, capacity, m->slots[i].key)] = m->slots[i];
  }
  mem_free(m->slots);
  m->slots = slots;
  m->capacity = capacity;
  return kOk;
}

Status check(const XrtHashmap* m) {
  if (m == nullptr) return kContainerInvalidArg;
  if (m->type_tag != kXrtHashmapTag) return kContainerWrongTag;
  return kOk;
}

}  // namespace

Status xrt_hashmap_create(XrtHashmap** out_handle, uint32_t flags, XrtHashmapDeleteFn delete_fn) {
  if (!xrt_datatypes_started()) return ORVEX_FAIL(kContainerNotStarted);
  if (out_handle == nullptr) return ORVEX_FAIL(kContainerInvalidArg);
  auto* m = static_cast<XrtHashmap*>(mem_alloc(sizeof(XrtHashmap)));
  if (m == nullptr) return ORVEX_FAIL(kContainerNoMemory);
  *m = XrtHashmap{};
  m->type_tag = kXrtHashmapTag;
  m->flags = flags;
  m->delete_fn = delete_fn;
  m->capacity = kInitialCapacity;
  m->slots = static_cast<HmSlot*>(mem_calloc(kInitialCapacity, sizeof(HmSlot)));
  if (m->slots == nullptr) {
    mem_free(m);
    return ORVEX_FAIL(kContainerNoMemory);
  }
  if ((flags & kXrtContainerThreadSafe) != 0) {
    Status status = xrt_critsec_create(&m->lock);
    if (!status.ok()) {
      mem_free(m->slots);
      mem_free(m);
      return ORVEX_FAIL(status);
    }
  }
  *out_handle = m;
  return kOk;
}

Status xrt_hashmap_set(XrtHashmap* handle, uint32_t key, uint32_t value) {
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  bool overwrite = (handle->flags & kXrtHashmapOverwrite) != 0;
  if (key == 0) {
    if (handle->zero_present != 0 && !overwrite) return ORVEX_FAIL(kContainerKeyExists);
    handle->zero_slot = HmSlot{0, value};
    handle->zero_present = 1;
    return kOk;
  }
  // Runs a second time only after growth, because the key's slot must be found again in the new
  // array.
  for (;;) {
    uint32_t i = probe(handle->slots, handle->capacity, key);
    if (handle->slots[i].key == key) {
      if (!overwrite) return ORVEX_FAIL(kContainerKeyExists);
      handle->slots[i].value = value;
      return kOk;
    }
    // With 16 slots, 48 > (count + 1) * 4 holds up to the eleventh key; the twelfth gives 48 > 48
    // and doubles the array to 32. The products are 64-bit so that large capacities cannot wrap.
    if (static_cast<uint64_t>(handle->capacity) * 3 >
        (static_cast<uint64_t>(handle->count) + 1) * 4) {
      handle->slots[i] = HmSlot{key, value};
      ++handle->count;
      return kOk;
    }
    status = grow(handle);
    if (!status.ok()) return ORVEX_FAIL(status);
  }
}

Status xrt_hashmap_get(XrtHashmap* handle, uint32_t key, uint32_t* out_value) {
  // An unlocked map and a present non-zero key: the common case, free of calls.
  if (handle != nullptr && handle->type_tag == kXrtHashmapTag && handle->lock == nullptr &&
      key != 0) {
    // A miss here falls through to the full path, which probes again and reports it.
    const HmSlot& slot = handle->slots[probe(handle->slots, handle->capacity, key)];
    if (slot.key == key) {
      if (out_value != nullptr) *out_value = slot.value;
      return kOk;
    }
  }
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  uint32_t value;
  if (key == 0) {
    if (handle->zero_present == 0) return kContainerNotFound;
    value = handle->zero_slot.value;
  } else {
    uint32_t i = probe(handle->slots, handle->capacity, key);
    if (handle->slots[i].key != key) return kContainerNotFound;
    value = handle->slots[i].value;
  }
  if (out_value != nullptr) *out_value = value;
  return kOk;
}

Status xrt_hashmap_destroy(XrtHashmap* handle) {
  if (handle == nullptr) return kOk;
  if (handle->type_tag != kXrtHashmapTag) return ORVEX_FAIL(kContainerWrongTag);
  {
    // The inner block ends the lock scope before the critical section itself is deleted. The
    // delete callback runs while the lock is held.
    LockScope lock(handle->lock);
    if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
    if (handle->delete_fn != nullptr) {
      if (handle->zero_present != 0) handle->delete_fn(0, handle->zero_slot.value);
      for (uint32_t i = 0; i < handle->capacity; ++i) {
        if (handle->slots[i].key != 0)
          handle->delete_fn(handle->slots[i].key, handle->slots[i].value);
      }
    }
    mem_free(handle->slots);
    handle->slots = nullptr;
  }
  xrt_critsec_delete(handle->lock).ignore();
  handle->type_tag = 0;
  mem_free(handle);
  return kOk;
}

}  // namespace orvex
