// Handle manager: a registry of handles keyed by their address. Validation only looks the address
// up, so garbage or freed handles are refused without touching their memory.
//
// Every entry is reference counted: the registration holds one reference and each hold taken by
// handle_hold another. Release withdraws the handle from the registry at once (later validations
// and holds refuse it) and drops the registration's reference; the destructor runs, outside the
// lock and exactly once, when the last reference goes, so a thread that holds the object works on
// live memory however another thread releases it. A child handle (a FileInfo of a query) names its
// parent: a hold on the child is also a hold on the parent, and a child of a released parent can
// no longer be held. The entry itself is freed when its destructor has run and no child entry
// still points at it.
#include <mutex>

#include "quor_manager.h"
#include "quor_manager_internal.h"

namespace orvex::manager {
namespace {

struct HandleEntry {
  const void* key = nullptr;
  HandleEntry* next = nullptr;
  uint32_t magic = 0;
  quor_handle_destructor_fn destructor = nullptr;
  quor_package_token_t package = nullptr;
  HandleEntry* parent = nullptr;
  uint32_t references = 1;  // the registration's (until released) and one per hold
  uint32_t children = 0;    // child entries pointing here and not yet freed
  bool registered = true;   // in the registry; false once released
  bool destroyed = false;   // the destructor has run
};

std::mutex g_handles_mutex;
AddressMap<HandleEntry> g_handles;

quor_status_t handles_release_table(const quor_handlemanager_interface_t* table) {
  if (table != handlemanager_table()) return QUOR_MANAGER_E_INVALID_ARG;
  return table_released(Service::kHandles);
}

// Drops one reference of entry; the last one runs the destructor. Call without the mutex.
quor_status_t unreference(HandleEntry* entry) {
  {
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    if (--entry->references != 0) return 0;
  }
  // Nothing can reach the entry any more: it is out of the registry and has no hold.
  quor_handle_destructor_fn destructor = entry->destructor;
  quor_status_t status = destructor != nullptr ? destructor(const_cast<void*>(entry->key)) : 0;
  // The package stays in use until its destructor has run.
  static_cast<void>(package_count_handle(entry->package, -1));
  HandleEntry* parent = entry->parent;
  bool free_entry = false;
  bool free_parent = false;
  {
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    entry->destroyed = true;
    free_entry = entry->children == 0;
    if (parent != nullptr) {
      --parent->children;
      free_parent = parent->destroyed && parent->children == 0;
    }
  }
  if (free_entry) quor_mem_free(entry);
  if (free_parent) quor_mem_free(parent);
  return status;
}

quor_status_t register_entry(quor_package_token_t package, void* object, uint32_t magic,
                             quor_handle_destructor_fn destructor, const void* parent) {
  if (package == nullptr || object == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  auto* entry = static_cast<HandleEntry*>(quor_mem_alloc(sizeof(HandleEntry)));
  if (entry == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  *entry = HandleEntry{};
  entry->key = object;
  entry->magic = magic;
  entry->destructor = destructor;
  entry->package = package;
  if (!package_count_handle(package, +1)) {
    quor_mem_free(entry);
    return QUOR_MANAGER_E_INVALID_ARG;
  }
  // Already registered, unless the parent is missing.
  quor_status_t status = QUOR_MANAGER_E_INVALID_ARG;
  {
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    HandleEntry* parent_entry = parent != nullptr ? g_handles.find(parent) : nullptr;
    if (parent != nullptr && parent_entry == nullptr) {
      // The parent is not (or no longer) registered.
      status = QUOR_MANAGER_E_BAD_HANDLE;
    } else if (g_handles.find(object) == nullptr) {
      if (parent_entry != nullptr) {
        entry->parent = parent_entry;
        ++parent_entry->children;
      }
      g_handles.insert(entry);
      return 0;
    }
  }
  static_cast<void>(package_count_handle(package, -1));
  quor_mem_free(entry);
  return status;
}

quor_status_t handle_register(quor_package_token_t package, void* object, uint32_t magic,
                              quor_handle_destructor_fn destructor) {
  return register_entry(package, object, magic, destructor, nullptr);
}

quor_status_t handle_register_child(quor_package_token_t package, void* object, uint32_t magic,
                                    quor_handle_destructor_fn destructor, const void* parent) {
  if (parent == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  return register_entry(package, object, magic, destructor, parent);
}

quor_status_t handle_validate(const void* handle, uint32_t magic) {
  if (handle == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  const HandleEntry* entry = g_handles.find(handle);
  if (entry == nullptr || entry->magic != magic) return QUOR_MANAGER_E_BAD_HANDLE;
  return 0;
}

quor_status_t handle_hold(const void* handle, uint32_t magic, quor_handle_hold_t* out_hold) {
  if (out_hold == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (handle == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  HandleEntry* entry = g_handles.find(handle);
  if (entry == nullptr || entry->magic != magic) return QUOR_MANAGER_E_BAD_HANDLE;
  if (entry->parent != nullptr && !entry->parent->registered) return QUOR_MANAGER_E_BAD_HANDLE;
  ++entry->references;
  if (entry->parent != nullptr) ++entry->parent->references;
  *out_hold = reinterpret_cast<quor_handle_hold_t>(entry);
  return 0;
}

quor_status_t handle_drop(quor_handle_hold_t hold) {
  if (hold == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  auto* entry = reinterpret_cast<HandleEntry*>(hold);
  // Read before the drop: the entry may be freed by it. The parent entry outlives its children.
  HandleEntry* parent = entry->parent;
  quor_status_t status = unreference(entry);
  if (parent != nullptr) {
    quor_status_t parent_status = unreference(parent);
    if (status == 0) status = parent_status;
  }
  return status;
}

quor_status_t handle_release(void* handle) {
  if (handle == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  HandleEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    entry = g_handles.remove(handle);
    if (entry != nullptr) entry->registered = false;
  }
  if (entry == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  return unreference(entry);
}

quor_status_t handles_user_validate(quor_user_handle_t user) {
  return user_is_live(user) ? 0 : QUOR_MANAGER_E_BAD_HANDLE;
}

constexpr quor_handlemanager_interface_t kHandleManagerTable = {
    handles_release_table, handle_register,       handle_validate, handle_release,
    handles_user_validate, handle_register_child, handle_hold,     handle_drop,
};

}  // namespace

const quor_handlemanager_interface_t* handlemanager_table() { return &kHandleManagerTable; }

uint32_t handles_registered() {
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  return static_cast<uint32_t>(g_handles.size());
}

}  // namespace orvex::manager
