// Handle manager: a registry of handles keyed by their address. Validation only looks the address
// up, so garbage or freed handles are refused without touching their memory. Release unlinks the
// entry under the lock and runs the destructor outside it, so the destructor runs exactly once
// even when several threads release the same handle, and may itself use the handle manager.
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
};

std::mutex g_handles_mutex;
AddressMap<HandleEntry> g_handles;

quor_status_t handles_release_table(const quor_handlemanager_interface_t* table) {
  if (table != handlemanager_table()) return QUOR_MANAGER_E_INVALID_ARG;
  return table_released(Service::kHandles);
}

quor_status_t handle_register(quor_package_token_t package, void* object, uint32_t magic,
                              quor_handle_destructor_fn destructor) {
  if (package == nullptr || object == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  auto* entry = static_cast<HandleEntry*>(quor_mem_alloc(sizeof(HandleEntry)));
  if (entry == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  *entry = HandleEntry{object, nullptr, magic, destructor, package};
  if (!package_count_handle(package, +1)) {
    quor_mem_free(entry);
    return QUOR_MANAGER_E_INVALID_ARG;
  }
  {
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    if (g_handles.find(object) == nullptr) {
      g_handles.insert(entry);
      return 0;
    }
  }
  // Already registered.
  static_cast<void>(package_count_handle(package, -1));
  quor_mem_free(entry);
  return QUOR_MANAGER_E_INVALID_ARG;
}

quor_status_t handle_validate(const void* handle, uint32_t magic) {
  if (handle == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  const HandleEntry* entry = g_handles.find(handle);
  if (entry == nullptr || entry->magic != magic) return QUOR_MANAGER_E_BAD_HANDLE;
  return 0;
}

quor_status_t handle_release(void* handle) {
  if (handle == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  HandleEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    entry = g_handles.remove(handle);
  }
  if (entry == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  quor_handle_destructor_fn destructor = entry->destructor;
  quor_package_token_t package = entry->package;
  quor_mem_free(entry);
  // The package stays in use until its destructor has run.
  quor_status_t status = destructor != nullptr ? destructor(handle) : 0;
  static_cast<void>(package_count_handle(package, -1));
  return status;
}

quor_status_t handles_user_validate(quor_user_handle_t user) {
  return user_is_live(user) ? 0 : QUOR_MANAGER_E_BAD_HANDLE;
}

constexpr quor_handlemanager_interface_t kHandleManagerTable = {
    handles_release_table, handle_register, handle_validate, handle_release, handles_user_validate,
};

}  // namespace

const quor_handlemanager_interface_t* handlemanager_table() { return &kHandleManagerTable; }

uint32_t handles_registered() {
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  return static_cast<uint32_t>(g_handles.size());
}

}  // namespace orvex::manager
