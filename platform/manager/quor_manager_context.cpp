// The manager itself: creation and destruction (one manager per process), the context record
// handed to packages, package registration, reference-counted start and stop, get_interface with
// its components, and the testing controls of those operations.
#include <atomic>
#include <cstring>
#include <mutex>

#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_internal.h"
#include "quor_manager_testing.h"

#if ORVEX_HAVE_CHROMAPRINT
#include "chromaprint_dsp.h"
#endif

namespace orvex::manager {
namespace {

// Room for 127 characters and the terminator of the name kept for an injected get_interface
// failure.
constexpr size_t kMaxInterfaceName = 128;

// The one process-wide record, guarded by g_state_mutex. A package's ID, 0 to 255, is its index in
// packages, and the address of that slot serves as its token, so slots must not move while tokens
// are out.
struct ManagerState {
  bool exists = false;
  uint32_t start_count = 0;
  quor_manager_config_t config{};
  Package packages[256];
  // Injected failures.
  uint32_t register_calls = 0;
  // Counted from 1, with 0 meaning that no failure is armed. With 2, the first registration goes
  // through, the second gets register_fail_status and the third goes through again.
  uint32_t register_fail_n = 0;
  quor_status_t register_fail_status = 0;
  uint32_t get_interface_calls = 0;
  uint32_t get_interface_fail_n = 0;
  quor_status_t get_interface_fail_status = 0;
  char get_interface_fail_name[kMaxInterfaceName] = {};
  quor_status_t get_interface_fail_name_status = 0;
  quor_status_t unregister_busy_status = 0;
};

std::mutex g_state_mutex;
ManagerState g_state;
quor_manager_context_t g_context{};
// Built-in services are tracked by number alone, one counter each, unlike component tables, which
// are wrapped per caller. Atomics let the counts change without g_state_mutex.
std::atomic<uint32_t> g_tables_held[static_cast<size_t>(Service::kCount)];

quor_status_t context_register_package(uint32_t package_id, const char* package_name,
                                       quor_package_shutdown_fn shutdown,
                                       quor_package_token_t* out_token) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  if (!g_state.exists) return QUOR_MANAGER_E_NOT_STARTED;
  // The call is counted before its arguments are checked, so a malformed call also uses up a place
  // in the injected failure's count; a call made without a manager does not.
  g_state.register_calls += 1;
  if (g_state.register_fail_n != 0 && g_state.register_calls == g_state.register_fail_n) {
    return g_state.register_fail_status;
  }
  if (out_token == nullptr || package_id > 255) return QUOR_MANAGER_E_INVALID_ARG;
  const char* name = package_name != nullptr ? package_name : "";
  Package& package = g_state.packages[package_id];
  if (package.registered) {
    // A package without a shutdown callback is never withdrawn by its owner (it lives as long as
    // the process's use of the manager), so registering it again hands back the same token.
    bool same = !package.has_shutdown && shutdown == nullptr &&
                std::strncmp(package.name, name, sizeof package.name - 1) == 0;
    if (!same) return QUOR_MANAGER_E_BUSY;
    *out_token = &package;
    return 0;
  }
  package = Package{};
  package.registered = true;
  package.id = package_id;
  package.has_shutdown = shutdown != nullptr;
  package.shutdown = shutdown;
  // The copy stops one byte short of the array and relies on Package{} above for the terminator,
  // so a name that is too long is cut. The comparison above stops at the same length, which lets
  // the long name match its cut copy.
  std::strncpy(package.name, name, sizeof package.name - 1);
  *out_token = &package;
  return 0;
}

quor_status_t context_unregister_package(quor_package_token_t token) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  if (!g_state.exists) return QUOR_MANAGER_E_NOT_STARTED;
  Package* package = package_from_token(token);
  if (package == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (g_state.unregister_busy_status != 0) return g_state.unregister_busy_status;
  // A live GDO keeps this token and lowers the count through it when its last reference goes;
  // clearing the slot earlier would leave that call without a registered package.
  if (package->handles != 0 || package->gdos != 0) return QUOR_MANAGER_E_BUSY;
  *package = Package{};
  return 0;
}

// Fills two reserved slots of the context record, so a package that calls one gets a status
// instead of jumping through a null pointer.
quor_status_t context_reserved_operation(void) { return QUOR_MANAGER_E_UNSUPPORTED; }

// A call of the component's factory; the table is wrapped so that its release is seen.
template <class Table>
quor_status_t serve_component(const quor_manager_component_t& component, uint32_t flags,
                              quor_status_t (*wrap)(const Table*, const void**),
                              const void** out_table) {
  // A component that the configuration left unset has no factory, which callers see as an
  // interface that does not exist.
  if (component.create == nullptr) return QUOR_MANAGER_E_NOT_FOUND;
  const void* table = nullptr;
  quor_status_t status = component.create(component.context, flags, &table);
  if (status != 0) return status;
  // Wrapping copies the table's contents, so a factory that reports success without a table has to
  // be caught here.
  if (table == nullptr) return QUOR_MANAGER_E_NOT_FOUND;
  // If wrapping runs out of memory it releases the component's table itself, so there is nothing
  // to undo here.
  return wrap(static_cast<const Table*>(table), out_table);
}

// Injected failures come first, then built-in services, then components. out_table is written on
// success alone.
quor_status_t context_get_interface(const char* interface_name, uint32_t flags, uint32_t reserved,
                                    const void** out_table) {
  static_cast<void>(reserved);
  quor_manager_component_t lookup_online{};
  quor_manager_component_t lookup_local{};
  quor_manager_component_t dsp{};
  {
    std::lock_guard<std::mutex> guard(g_state_mutex);
    if (!g_state.exists) return QUOR_MANAGER_E_NOT_STARTED;
    g_state.get_interface_calls += 1;
    if (g_state.get_interface_fail_n != 0 &&
        g_state.get_interface_calls == g_state.get_interface_fail_n) {
      return g_state.get_interface_fail_status;
    }
    // This check sits between the two injections because the second one compares the name.
    if (interface_name == nullptr || out_table == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    if (g_state.get_interface_fail_name[0] != '\0' &&
        std::strcmp(g_state.get_interface_fail_name, interface_name) == 0) {
      return g_state.get_interface_fail_name_status;
    }
    // Copied under the lock because destroying the manager clears the configuration, and the
    // factories are called after the lock is gone.
    lookup_online = g_state.config.lookup_online;
    lookup_local = g_state.config.lookup_local;
    dsp = g_state.config.dsp;
  }

  struct ServiceEntry {
    const char* name;
    Service service;
    const void* table;
  };
  const ServiceEntry services[] = {
      {QUOR_IFACE_HANDLEMANAGER, Service::kHandles, handlemanager_table()},
      {QUOR_IFACE_USERINFO, Service::kUsers, userinfo_table()},
      {QUOR_IFACE_ERRORINFO, Service::kErrors, errorinfo_table()},
      {QUOR_IFACE_GDO, Service::kGdo, gdo_service_table()},
      {QUOR_IFACE_SERIALIZATION, Service::kSerialization, serialization_table()},
      {QUOR_IFACE_LISTMANAGER, Service::kList, listmanager_table()},
  };
  for (const ServiceEntry& entry : services) {
    if (std::strcmp(entry.name, interface_name) == 0) {
      // Counted here and uncounted by the release of the service's table: taking the GDO table
      // twice needs two releases to bring its count back to 0.
      table_taken(entry.service);
      *out_table = entry.table;
      return 0;
    }
  }

  // Components are called without the state lock: a factory may use the manager.
  if (std::strcmp(interface_name, QUOR_IFACE_LOOKUP) == 0) {
    // Exactly one of the two bits must be set; with both or neither, kind passes neither test and
    // the request is refused. Other bits do not affect the choice but still reach the factory in
    // flags.
    uint32_t kind = flags & (QUOR_LOOKUP_FLAG_ONLINE | QUOR_LOOKUP_FLAG_LOCAL);
    if (kind == QUOR_LOOKUP_FLAG_ONLINE) {
      return serve_component<quor_lookup_interface_t>(lookup_online, flags, wrap_lookup_table,
                                                      out_table);
    }
    if (kind == QUOR_LOOKUP_FLAG_LOCAL) {
      return serve_component<quor_lookup_interface_t>(lookup_local, flags, wrap_lookup_table,
                                                      out_table);
    }
    return QUOR_MANAGER_E_INVALID_ARG;
  }
  if (std::strcmp(interface_name, QUOR_IFACE_DSP) == 0) {
    return serve_component<quor_dsp_interface_t>(dsp, flags, wrap_dsp_table, out_table);
  }
  return QUOR_MANAGER_E_NOT_FOUND;
}

// Snapshot of the registered packages' shutdown callbacks (called without the lock).
size_t registered_shutdowns(quor_package_shutdown_fn* out, size_t capacity) {
  // The caller holds g_state_mutex. Callbacks come out in ascending package ID.
  size_t count = 0;
  for (Package& package : g_state.packages) {
    if (package.registered && package.shutdown != nullptr && count < capacity) {
      out[count++] = package.shutdown;
    }
  }
  return count;
}

// Needs g_state_mutex held and checks nothing; the callers decide whether destruction is allowed.
// Emptying the slots makes outstanding tokens unregistered, and g_context keeps its address but
// loses its magic number and functions. Table counts and injected failures are not touched and
// carry over to the next manager.
quor_status_t destroy_locked() {
  g_state.exists = false;
  g_state.start_count = 0;
  for (Package& package : g_state.packages) package = Package{};
  g_state.config = quor_manager_config_t{};
  g_context = quor_manager_context_t{};
  quor_manager_log_function = nullptr;
  std::memset(quor_manager_log_masks, 0, sizeof quor_manager_log_masks);
  return 0;
}

}  // namespace

// Locks g_state_mutex, which is not recursive, so a thread that already holds state_mutex() must
// not call this.
bool manager_exists() {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  return g_state.exists;
}

std::mutex& state_mutex() { return g_state_mutex; }

// Takes no lock; the callers in this file hold g_state_mutex. The token is treated as a plain
// number until it is known to be the start of a slot. An address of first + 3 * sizeof(Package)
// gives slot 3, while one byte more leaves remainder 1 and gives null.
Package* package_from_token(quor_package_token_t token) {
  auto address = reinterpret_cast<uintptr_t>(token);
  auto first = reinterpret_cast<uintptr_t>(&g_state.packages[0]);
  auto end = reinterpret_cast<uintptr_t>(&g_state.packages[256]);
  if (address < first || address >= end || (address - first) % sizeof(Package) != 0) {
    return nullptr;
  }
  Package* package = &g_state.packages[(address - first) / sizeof(Package)];
  return package->registered ? package : nullptr;
}

namespace {

// Shared by the handle and GDO counts, with counter choosing the member. The size of delta is not
// used: a positive value adds 1 and anything else takes 1 away, stopping at 0 so that the count
// cannot wrap.
bool count_package_use(quor_package_token_t token, int delta, uint32_t Package::*counter) {
  // Having no package is allowed: nothing is counted and the caller may go on.
  if (token == nullptr) return true;
  std::lock_guard<std::mutex> guard(g_state_mutex);
  Package* package = package_from_token(token);
  if (package == nullptr) return false;
  uint32_t& value = package->*counter;
  if (delta > 0) {
    value += 1;
  } else if (value != 0) {
    value -= 1;
  }
  return true;
}

}  // namespace

bool package_count_handle(quor_package_token_t token, int delta) {
  return count_package_use(token, delta, &Package::handles);
}

bool package_count_gdo(quor_package_token_t token, int delta) {
  return count_package_use(token, delta, &Package::gdos);
}

void table_taken(Service service) { g_tables_held[static_cast<size_t>(service)].fetch_add(1); }

quor_status_t table_released(Service service) {
  std::atomic<uint32_t>& held = g_tables_held[static_cast<size_t>(service)];
  uint32_t count = held.load();
  // A failed exchange reloads count, so the loop retries with the current value. Testing for 0
  // each time means that a release without a matching take is refused instead of wrapping the
  // counter to 4294967295.
  while (count != 0) {
    if (held.compare_exchange_weak(count, count - 1)) return 0;
  }
  return QUOR_MANAGER_E_INVALID_ARG;
}

// Two GDO tables and one wrapped lookup table give 3. The counters are read one after another, so
// the total may mix moments while other threads take or release tables.
uint32_t tables_held() {
  uint32_t total = component_tables_held();
  for (const std::atomic<uint32_t>& held : g_tables_held) total += held.load();
  return total;
}

}  // namespace orvex::manager

using orvex::manager::g_context;
using orvex::manager::g_state;
using orvex::manager::g_state_mutex;

extern "C" {

void quor_manager_config_init(quor_manager_config_t* config) {
  if (config == nullptr) return;
  *config = quor_manager_config_t{};
}

quor_status_t quor_manager_create(const quor_manager_config_t* config,
                                  quor_manager_context_t** out_context) {
  if (config == nullptr || out_context == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  std::lock_guard<std::mutex> guard(g_state_mutex);
  if (g_state.exists) return QUOR_MANAGER_E_BUSY;
  g_state.exists = true;
  g_state.start_count = 0;
  // A copy, so the caller's structure may go once create returns; what its pointers refer to, such
  // as a component's context, must stay valid.
  g_state.config = *config;
  for (orvex::manager::Package& package : g_state.packages) package = orvex::manager::Package{};
  std::memcpy(quor_manager_log_masks, config->log_masks, sizeof quor_manager_log_masks);
  quor_manager_log_function = config->log_function;
  g_context.magic = QUOR_MANAGER_CONTEXT_MAGIC;
  g_context.version = QUOR_MANAGER_VERSION;
  g_context.register_package = orvex::manager::context_register_package;
  g_context.unregister_package = orvex::manager::context_unregister_package;
  g_context.reserved_operation_5 = orvex::manager::context_reserved_operation;
  g_context.reserved_operation_6 = orvex::manager::context_reserved_operation;
  g_context.get_interface = orvex::manager::context_get_interface;
  *out_context = &g_context;
  return 0;
}

quor_status_t quor_manager_destroy(quor_manager_context_t* context) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  if (!g_state.exists) return QUOR_MANAGER_E_NOT_STARTED;
  if (context != &g_context) return QUOR_MANAGER_E_INVALID_ARG;
  // Starts need matching stops first: two starts and one stop leave the count at 1 and the manager
  // busy.
  if (g_state.start_count != 0) return QUOR_MANAGER_E_BUSY;
  // Packages registered without a shutdown callback are never withdrawn by their owners; only a
  // package that can still be stopped keeps the manager alive.
  for (const orvex::manager::Package& package : g_state.packages) {
    if (package.registered && package.has_shutdown) return QUOR_MANAGER_E_BUSY;
  }
  return orvex::manager::destroy_locked();
}

// A null context stands for the one manager; any other pointer must be the context that create
// handed out.
quor_status_t quor_manager_start(const quor_manager_context_t* context) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  if (!g_state.exists) return QUOR_MANAGER_E_NOT_STARTED;
  if (context != nullptr && context != &g_context) return QUOR_MANAGER_E_INVALID_ARG;
  g_state.start_count += 1;
  return 0;
}

quor_status_t quor_manager_stop(void) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  if (!g_state.exists || g_state.start_count == 0) return QUOR_MANAGER_E_NOT_STARTED;
  g_state.start_count -= 1;
  return 0;
}

// The object's kind is found by asking whether it is a live GDO and then a live user, so callers
// need not say what they pass. Null succeeds here, whereas gdo_release answers it with
// QUOR_MANAGER_E_BAD_HANDLE.
quor_status_t quor_manager_release(void* object) {
  if (object == nullptr) return 0;
  auto* gdo = static_cast<quor_gdo_handle_t>(object);
  if (orvex::manager::gdo_is_live(gdo)) return orvex::platform::gdo_release(gdo);
  auto* user = static_cast<quor_user_handle_t>(object);
  if (orvex::manager::user_is_live(user)) return orvex::manager::user_release_internal(user);
  return QUOR_MANAGER_E_INVALID_ARG;
}

// Restarts the count, so n is relative to this call: 1 fails the next registration, and 0 disarms.
void quor_manager_testing_fail_register_package(uint32_t n, quor_status_t status) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  g_state.register_calls = 0;
  g_state.register_fail_n = n;
  g_state.register_fail_status = status;
}

void quor_manager_testing_fail_get_interface(uint32_t n, quor_status_t status) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  g_state.get_interface_calls = 0;
  g_state.get_interface_fail_n = n;
  g_state.get_interface_fail_status = status;
}

void quor_manager_testing_fail_get_interface_named(const char* name, quor_status_t status) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  // Disarming first means that a null name or a zero status just clears the earlier setting. Once
  // armed, requests for that name keep failing until it is cleared, unlike the numbered failure,
  // which hits one call.
  g_state.get_interface_fail_name[0] = '\0';
  g_state.get_interface_fail_name_status = 0;
  if (name == nullptr || status == 0) return;
  std::strncpy(g_state.get_interface_fail_name, name, sizeof g_state.get_interface_fail_name - 1);
  g_state.get_interface_fail_name[sizeof g_state.get_interface_fail_name - 1] = '\0';
  g_state.get_interface_fail_name_status = status;
}

void quor_manager_testing_unregister_busy(quor_status_t status) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  g_state.unregister_busy_status = status;
}

void quor_manager_testing_reset_failures(void) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  g_state.register_calls = 0;
  g_state.register_fail_n = 0;
  g_state.register_fail_status = 0;
  g_state.get_interface_calls = 0;
  g_state.get_interface_fail_n = 0;
  g_state.get_interface_fail_status = 0;
  g_state.get_interface_fail_name[0] = '\0';
  g_state.get_interface_fail_name_status = 0;
  g_state.unregister_busy_status = 0;
}

void quor_manager_testing_state(quor_manager_testing_state_t* out_state) {
  if (out_state == nullptr) return;
  quor_manager_testing_state_t state{};
  {
    std::lock_guard<std::mutex> guard(g_state_mutex);
    for (const orvex::manager::Package& package : g_state.packages) {
      if (package.registered) state.packages_registered += 1;
    }
    state.start_count = g_state.start_count;
  }
  // Read after g_state_mutex is released, since counting component tables and GDOs takes other
  // locks. This keeps the locks from nesting, and the numbers may come from slightly different
  // moments.
  state.interfaces_held = orvex::manager::tables_held();
  state.handles_registered = orvex::manager::handles_registered();
  state.users_live = orvex::manager::users_live();
  state.gdos_live = orvex::manager::gdos_live();
  *out_state = state;
}

int quor_manager_testing_package_registered(uint32_t package_id) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  return g_state.exists && package_id < 256 && g_state.packages[package_id].registered ? 1 : 0;
}

quor_status_t quor_manager_testing_shutdown_package(uint32_t package_id) {
  quor_package_shutdown_fn shutdown = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_state_mutex);
    if (!g_state.exists || package_id > 255 || !g_state.packages[package_id].registered) {
      return QUOR_MANAGER_E_NOT_FOUND;
    }
    // Copied out so that the callback runs without the lock: a shutdown that unregisters its
    // package takes g_state_mutex again and would deadlock. The slot is not cleared here, so the
    // package stays registered unless it is unregistered meanwhile.
    shutdown = g_state.packages[package_id].shutdown;
  }
  if (shutdown == nullptr) return QUOR_MANAGER_E_UNSUPPORTED;
  return shutdown();
}

quor_status_t quor_manager_testing_force_destroy(void) {
  quor_package_shutdown_fn shutdowns[256];
  size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(g_state_mutex);
    if (!g_state.exists) return QUOR_MANAGER_E_NOT_STARTED;
    count = orvex::manager::registered_shutdowns(shutdowns, 256);
  }
  // Results are ignored because the manager is to go whatever the callbacks report.
  for (size_t i = 0; i < count; ++i) static_cast<void>(shutdowns[i]());
  std::lock_guard<std::mutex> guard(g_state_mutex);
  // The lock was free while the callbacks ran, so the manager may be gone by now, which counts as
  // success. Otherwise it is cleared regardless of open starts or remaining packages.
  if (!g_state.exists) return 0;
  return orvex::manager::destroy_locked();
}

}  // extern "C"
