// GDO service: reference-counted data objects served by provider tables. The manager keeps every
// live GDO in a registry keyed by address, so a released or garbage GDO handle is refused
// (QUOR_MANAGER_E_BAD_HANDLE) instead of being read. Readers' requests go to the provider without
// the registry lock held; the provider's release runs when the last reference goes.
//
// Every query reads its answers through GDOs, from as many threads as run queries, so the registry
// is split by address into shards of their own lock: reads of different GDOs do not wait on one
// another.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_internal.h"
#include "quor_manager_testing.h"

namespace orvex::manager {
namespace {

// The handle given to callers is this object's address. The fields are filled before the object
// enters its shard; after that references changes under the shard's lock, and the others, apart
// from the map's own link, stay as they are until the object is freed.
struct Gdo {
  const void* key = nullptr;  // the GDO's own address
  Gdo* next = nullptr;
  uint32_t references = 0;
  void* record = nullptr;
  const quor_gdo_provider_t* provider = nullptr;
  quor_package_token_t package = nullptr;
  quor_user_handle_t user = nullptr;
  uint32_t content_flags = 0;
  const char* locale = nullptr;  // copy in the same block, or NULL
};

// The lock covers both the map and the reference counts of the GDOs in it.
struct GdoShard {
  std::mutex mutex;
  AddressMap<Gdo> gdos;
};
// Six bits give 64 shards, and the shift by 58 in shard_of leaves an index from 0 to 63.
constexpr unsigned kShardBits = 6;
GdoShard g_shards[size_t{1} << kShardBits];

// The shard of a GDO: its address (less the bits the heap's alignment keeps at 0) spread by a
// multiplicative hash.
GdoShard& shard_of(const void* gdo) {
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gdo));
  // The product wraps modulo 2^64 and its top six bits are the index. Address 0x10 becomes 1 and
  // lands in shard 39; its neighbour 0x20 becomes 2 and lands in shard 15.
  return g_shards[((address >> 4) * 0x9E3779B97F4A7C15ULL) >> (64 - kShardBits)];
}

// The provider and record of a live GDO; false when the handle is not a live GDO.
bool lookup(quor_gdo_handle_t gdo, const quor_gdo_provider_t** out_provider, void** out_record) {
  // The pointers are copied out under the lock, but no reference is taken, so the caller must keep
  // its own reference until the provider call that follows has returned.
  if (gdo == nullptr) return false;
  GdoShard& shard = shard_of(gdo);
  std::lock_guard<std::mutex> guard(shard.mutex);
  const Gdo* object = shard.gdos.find(gdo);
  if (object == nullptr) return false;
  *out_provider = object->provider;
  *out_record = object->record;
  return true;
}

quor_status_t gdo_service_release(const quor_gdo_interface_t* table) {
  if (table != gdo_service_table()) return QUOR_MANAGER_E_INVALID_ARG;
  return table_released(Service::kGdo);
}

// Takes a reference on the user and a count on the package before the GDO can be found, and undoes
// them if a later step fails. The record and provider are kept as pointers. On failure the
// provider's release is not called, so the record remains the caller's.
quor_status_t gdo_create(quor_package_token_t package, void* record,
                         const quor_gdo_provider_t* provider, quor_user_handle_t user,
                         const char* locale, uint32_t content_flags, quor_gdo_handle_t* out_gdo) {
  if (provider == nullptr || out_gdo == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  // The text and its terminator share the GDO's block: "de" adds 3 bytes, and no locale adds none.
  // One free then covers both.
  size_t locale_size = locale != nullptr ? std::strlen(locale) + 1 : 0;
  auto* object = static_cast<Gdo*>(quor_mem_alloc(sizeof(Gdo) + locale_size));
  if (object == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  *object = Gdo{};
  if (user != nullptr && user_addref_internal(user) != 0) {
    quor_mem_free(object);
    return QUOR_MANAGER_E_INVALID_ARG;
  }
  // False means that the token names no registered package. The user reference taken above has to
  // be given back here, or that user would stay alive for good.
  if (!package_count_gdo(package, +1)) {
    if (user != nullptr) static_cast<void>(user_release_internal(user));
    quor_mem_free(object);
    return QUOR_MANAGER_E_INVALID_ARG;
  }
  object->key = object;
  object->references = 1;
  object->record = record;
  object->provider = provider;
  object->package = package;
  object->user = user;
  object->content_flags = content_flags;
  if (locale != nullptr) {
    // The first byte after the struct; characters need no alignment, so no padding is required.
    char* copy = reinterpret_cast<char*>(object + 1);
    std::memcpy(copy, locale, locale_size);
    object->locale = copy;
  }
  {
    // Entered last, once the fields are set, because other threads can find the object as soon as
    // it is in the map.
    GdoShard& shard = shard_of(object);
    std::lock_guard<std::mutex> guard(shard.mutex);
    shard.gdos.insert(object);
  }
  *out_gdo = reinterpret_cast<quor_gdo_handle_t>(object);
  return 0;
}

// The argument is checked before the handle, so a null out_context with a bad handle gives
// QUOR_MANAGER_E_INVALID_ARG. The provider writes to a local that is passed on after success,
// which leaves the caller's variable alone on failure. The count and text readers below follow the
// same pattern.
quor_status_t gdo_context_get(quor_gdo_handle_t gdo, const char** out_context) {
  const quor_gdo_provider_t* provider = nullptr;
  void* record = nullptr;
  if (out_context == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (!lookup(gdo, &provider, &record)) return QUOR_MANAGER_E_BAD_HANDLE;
  if (provider->context_get == nullptr) return QUOR_MANAGER_E_UNSUPPORTED;
  const char* context = nullptr;
  quor_status_t status = provider->context_get(record, &context);
  if (status == 0) *out_context = context;
  return status;
}

quor_status_t gdo_value_count(quor_gdo_handle_t gdo, const char* key, uint32_t* out_count) {
  const quor_gdo_provider_t* provider = nullptr;
  void* record = nullptr;
  if (key == nullptr || out_count == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (!lookup(gdo, &provider, &record)) return QUOR_MANAGER_E_BAD_HANDLE;
  if (provider->value_count == nullptr) return QUOR_MANAGER_E_UNSUPPORTED;
  uint32_t count = 0;
  quor_status_t status = provider->value_count(record, key, &count);
  if (status == 0) *out_count = count;
  return status;
}

quor_status_t gdo_value_get(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                            const char** out_text) {
  const quor_gdo_provider_t* provider = nullptr;
  void* record = nullptr;
  if (key == nullptr || out_text == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (!lookup(gdo, &provider, &record)) return QUOR_MANAGER_E_BAD_HANDLE;
  if (provider->value_get == nullptr) return QUOR_MANAGER_E_UNSUPPORTED;
  const char* text = nullptr;
  quor_status_t status = provider->value_get(record, key, ordinal, &text);
  // The provider's own pointer is passed on without a copy, so how long the text lasts is up to
  // the provider.
  if (status == 0) *out_text = text;
  return status;
}

quor_status_t gdo_child_count(quor_gdo_handle_t gdo, const char* key, uint32_t* out_count) {
  const quor_gdo_provider_t* provider = nullptr;
  void* record = nullptr;
  if (key == nullptr || out_count == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (!lookup(gdo, &provider, &record)) return QUOR_MANAGER_E_BAD_HANDLE;
  if (provider->child_count == nullptr) return QUOR_MANAGER_E_UNSUPPORTED;
  uint32_t count = 0;
  quor_status_t status = provider->child_count(record, key, &count);
  if (status == 0) *out_count = count;
  return status;
}

quor_status_t gdo_child_get(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                            uint32_t flags, quor_gdo_handle_t* out_child) {
  const quor_gdo_provider_t* provider = nullptr;
  void* record = nullptr;
  if (key == nullptr || out_child == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (!lookup(gdo, &provider, &record)) return QUOR_MANAGER_E_BAD_HANDLE;
  if (provider->child_get == nullptr) return QUOR_MANAGER_E_UNSUPPORTED;
  quor_gdo_handle_t child = nullptr;
  quor_status_t status = provider->child_get(record, key, ordinal, flags, &child);
  if (status != 0) return status;
  // A provider may report success without a child; callers are spared a null handle with status 0.
  // The manager adds no reference to the child it passes on.
  if (child == nullptr) return QUOR_MANAGER_E_NOT_FOUND;
  *out_child = child;
  return 0;
}

quor_status_t gdo_operation_13(quor_gdo_handle_t gdo, uint32_t operation, void* argument) {
  const quor_gdo_provider_t* provider = nullptr;
  void* record = nullptr;
  if (!lookup(gdo, &provider, &record)) return QUOR_MANAGER_E_BAD_HANDLE;
  if (provider->operation_13 == nullptr) return QUOR_MANAGER_E_UNSUPPORTED;
  return provider->operation_13(record, operation, argument);
}

// The order is the interface's slot order. The four nulls are operations without an
// implementation, and they keep gdo_operation_13 at index 13, counted from 0.
constexpr quor_gdo_interface_t kGdoTable = {
    gdo_service_release,
    gdo_create,
    orvex::platform::gdo_addref,
    orvex::platform::gdo_release,
    gdo_context_get,
    gdo_value_count,
    gdo_value_get,
    gdo_child_count,
    gdo_child_get,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    gdo_operation_13,
};

}  // namespace

const quor_gdo_interface_t* gdo_service_table() { return &kGdoTable; }

// Shards are locked one at a time, so GDOs created or released during the walk may or may not be
// counted.
uint32_t gdos_live() {
  size_t live = 0;
  for (GdoShard& shard : g_shards) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    live += shard.gdos.size();
  }
  return static_cast<uint32_t>(live);
}

bool gdo_is_live(quor_gdo_handle_t gdo) {
  if (gdo == nullptr) return false;
  GdoShard& shard = shard_of(gdo);
  std::lock_guard<std::mutex> guard(shard.mutex);
  return shard.gdos.find(gdo) != nullptr;
}

}  // namespace orvex::manager

namespace orvex::platform {

using manager::Gdo;
using manager::GdoShard;
using manager::shard_of;

// The search and the increment share one lock, so a GDO cannot reach its last release between
// them.
quor_status_t gdo_addref(quor_gdo_handle_t gdo) {
  if (gdo == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  GdoShard& shard = shard_of(gdo);
  std::lock_guard<std::mutex> guard(shard.mutex);
  Gdo* object = shard.gdos.find(gdo);
  if (object == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  object->references += 1;
  return 0;
}

quor_status_t gdo_release(quor_gdo_handle_t gdo) {
  if (gdo == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  Gdo* dead = nullptr;
  {
    GdoShard& shard = shard_of(gdo);
    std::lock_guard<std::mutex> guard(shard.mutex);
    Gdo* object = shard.gdos.find(gdo);
    if (object == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
    object->references -= 1;
    // Removed under the same lock that took the count to 0, so one thread alone gets to free the
    // object and no later addref can find it.
    if (object->references == 0) dead = shard.gdos.remove(gdo);
  }
  if (dead == nullptr) return 0;
  quor_status_t status = 0;
  // Runs after the lock is gone, since the provider may release other GDOs, and one of the same
  // shard would deadlock on the mutex. The GDO is freed whatever status comes back, so a failure
  // here does not mean that the handle is still live.
  if (dead->provider->release != nullptr) status = dead->provider->release(dead->record);
  if (dead->user != nullptr) static_cast<void>(manager::user_release_internal(dead->user));
  static_cast<void>(manager::package_count_gdo(dead->package, -1));
  quor_mem_free(dead);
  return status;
}

const quor_gdo_interface_t* gdo_table() { return &manager::kGdoTable; }

}  // namespace orvex::platform

// The copied pointers carry no references. The locale points into the GDO's own block and lasts as
// long as the GDO does.
extern "C" quor_status_t quor_manager_testing_gdo_info(quor_gdo_handle_t gdo,
                                                       quor_manager_testing_gdo_info_t* out_info) {
  if (out_info == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (gdo == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  orvex::manager::GdoShard& shard = orvex::manager::shard_of(gdo);
  std::lock_guard<std::mutex> guard(shard.mutex);
  const orvex::manager::Gdo* object = shard.gdos.find(gdo);
  if (object == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  out_info->package = object->package;
  out_info->user = object->user;
  out_info->locale = object->locale;
  out_info->content_flags = object->content_flags;
  out_info->references = object->references;
  out_info->provider = object->provider;
  out_info->record = object->record;
  return 0;
}
