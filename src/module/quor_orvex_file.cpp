// The module's lifetime against the manager: initialize and shutdown with their reference count,
// the start sequence and its unwinding, the three teardown modes, the manager-driven shutdown
// callback, and the version and build-date exports.
//
// The library has no entry-point routine. On Windows CE its entry point only switched off the
// thread attach and detach notifications; a POSIX shared library gets no such notifications, and
// the library starts nothing when it is loaded.
#include <atomic>
#include <cstdint>

#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "frame/module_state_record.h"
#include "frame/module_status.h"
#include "hdo/xrt_hdo.h"
#include "module/module_lifecycle.h"
#include "module/module_links.h"
#include "module/module_testing.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "support/xrt_log.h"
#include "support/xrt_package.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "text/xrt_paths.h"

namespace orvex {

namespace {

constexpr const char* kApiInitialize = "quor_orvexfile_initialize";
constexpr const char* kApiShutdown = "quor_orvexfile_shutdown";
constexpr const char* kApiGetVersion = "quor_orvexfile_get_version";
constexpr const char* kApiGetBuildDate = "quor_orvexfile_get_build_date";

constexpr const char* kPackageModuleName = "QUOR VrelFile";
constexpr const char* kPackageDebugName = "VREL Debug";

constexpr const char* kMessageInitialized = "Orvex-File Initialize: Version %s  Built %s";
constexpr const char* kMessageShutdown = "Orvex-File Shutdown";
constexpr const char* kMessageShutdownFailed = "Orvex-File Shutdown Failed: services still in use";
constexpr const char* kMessageNullContext = "given manager handle was null";
constexpr const char* kMessageWrongVersion =
    "given manager handle was from a different version SDK";

constexpr const char* kInterfaceNames[kInterfaceCount] = {QUOR_IFACE_HANDLEMANAGER,
                                                          QUOR_IFACE_USERINFO,
                                                          QUOR_IFACE_SERIALIZATION,
                                                          QUOR_IFACE_GDO,
                                                          QUOR_IFACE_LISTMANAGER,
                                                          QUOR_IFACE_ERRORINFO,
                                                          QUOR_IFACE_DSP};

enum class TeardownMode { kUnwind, kShutdown, kManagerDriven };

constexpr SupportPackageStep kSupportPackages[kSupportPackageCount] = {
    {"runtime base", xrt_runtime_initialize, xrt_runtime_shutdown},
    {"runtime threads", xrt_thread_initialize, xrt_thread_shutdown},
    {"containers", xrt_datatypes_initialize, xrt_datatypes_shutdown},
    {"HDO", xrt_hdo_initialize, xrt_hdo_shutdown},
    {"utilities", xrt_utils_initialize, xrt_utils_shutdown},
    {"paths", xrt_paths_initialize, xrt_paths_shutdown},
};

constinit const SupportPackageStep* g_support_packages = kSupportPackages;

// A lifecycle message goes to the module's package and to the lifecycle package.
void log_lifecycle(uint32_t level, const char* message) {
  log_message(level, kPackageModule, message);
  log_message(level, kPackageLifecycle, message);
}

// What a start sequence has started so far, so that its unwinding stops exactly that.
struct StartProgress {
  bool manager_started = false;
  uint32_t packages_started = 0;
  int failed_line = 0;
};

#define ORVEX_START_STEP(expr)          \
  do {                                  \
    Status step_status_ = (expr);       \
    if (!step_status_.ok()) {           \
      progress->failed_line = __LINE__; \
      return step_status_;              \
    }                                   \
  } while (0)

Status start_steps(const quor_manager_context_t* context, StartProgress* progress) {
  ModuleState& m = module_state_record();
  m.context = context;
  // The areas' links are in place before any query can exist.
  module_links_wire();
  ORVEX_START_STEP(quor_manager_start(context));
  progress->manager_started = true;

  for (uint32_t i = 0; i < kSupportPackageCount; ++i) {
    ORVEX_START_STEP(g_support_packages[i].start());
    progress->packages_started = i + 1;
  }

  // A context with the right magic but without its operations cannot be used.
  if (context->register_package == nullptr || context->unregister_package == nullptr ||
      context->get_interface == nullptr) {
    ORVEX_START_STEP(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  ORVEX_START_STEP(context->register_package(kPackageModule, kPackageModuleName,
                                             module_manager_shutdown_callback, &m.package_token));
  ORVEX_START_STEP(
      context->register_package(kPackageDebug, kPackageDebugName, nullptr, &m.debug_token));

  for (uint32_t i = 0; i < kRequiredInterfaceCount; ++i) {
    const void* table = nullptr;
    ORVEX_START_STEP(context->get_interface(kInterfaceNames[i], 0, 0, &table));
    m.interfaces[i] = table;
  }
  // Without a DSP component the module runs; the fingerprint functions then refuse.
  const void* dsp = nullptr;
  if (context->get_interface(kInterfaceNames[kInterfaceDsp], 0, 0, &dsp) == 0)
    m.interfaces[kInterfaceDsp] = dsp;

  ORVEX_START_STEP(xrt_critsec_create(&m.metadata_callback_lock));
  ORVEX_START_STEP(xrt_critsec_create(&m.fingerprint_callback_lock));

  log_message(kLogInfo, kPackageModule, kMessageInitialized, kModuleVersion, kModuleBuildDate);
  log_message(kLogInfo, kPackageLifecycle, kMessageInitialized, kModuleVersion, kModuleBuildDate);
  return kOk;
}

#undef ORVEX_START_STEP

template <class Table>
void release_interface(ModuleInterface index) {
  const auto* table = static_cast<const Table*>(module_state_record().interfaces[index]);
  module_state_record().interfaces[index] = nullptr;
  if (table != nullptr && table->release != nullptr) static_cast<void>(table->release(table));
}

void stop_support_packages(uint32_t count) {
  // Stopped in the order they were started; each package stops its own dependencies.
  for (uint32_t i = 0; i < count; ++i) g_support_packages[i].stop().ignore();
}

// Gives back everything the start sequence took. Mode unwind runs inside a failed start (the
// unwinding stops the manager and the packages itself); modes shutdown and manager-driven also
// stop the manager and the support packages.
Status teardown(TeardownMode mode) {
  ModuleState& m = module_state_record();
  const quor_manager_context_t* context = m.context;

  if (m.package_token != nullptr) {
    Status status = context->unregister_package(m.package_token);
    if (!status.ok()) {
      if (mode == TeardownMode::kShutdown) {
        log_lifecycle(kLogError, kMessageShutdownFailed);
        return status;
      }
      // Inside a failed start or a manager-driven stop nothing of the package can still be in
      // use by the module's callers; release everything anyway rather than keep it forever.
      log_record(__LINE__, kUnitModule, kLogError, status.code(), nullptr);
    }
  }
  // The debug package carries only log records; it is given back with the module's package so
  // that nothing stays registered.
  if (m.debug_token != nullptr) {
    Status status = context->unregister_package(m.debug_token);
    if (!status.ok()) log_record(__LINE__, kUnitModule, kLogError, status.code(), nullptr);
  }

  log_lifecycle(kLogInfo, kMessageShutdown);

  xrt_critsec_delete(m.metadata_callback_lock).ignore();
  m.metadata_callback_lock = nullptr;
  xrt_critsec_delete(m.fingerprint_callback_lock).ignore();
  m.fingerprint_callback_lock = nullptr;

  release_interface<quor_dsp_interface_t>(kInterfaceDsp);
  release_interface<quor_errorinfo_interface_t>(kInterfaceErrorInfo);
  release_interface<quor_listmanager_interface_t>(kInterfaceListManager);
  release_interface<quor_gdo_interface_t>(kInterfaceGdo);
  release_interface<quor_serialization_interface_t>(kInterfaceSerialization);
  release_interface<quor_handlemanager_interface_t>(kInterfaceHandleManager);
  release_interface<quor_userinfo_interface_t>(kInterfaceUserInfo);

  m.debug_token = nullptr;
  m.package_token = nullptr;
  m.context = nullptr;

  if (mode != TeardownMode::kUnwind) {
    static_cast<void>(quor_manager_stop());
    stop_support_packages(kSupportPackageCount);
  }
  return kOk;
}

// The first initialization's start; on failure everything it started is given back and its
// failure status returned.
Status start_sequence(const quor_manager_context_t* context) {
  StartProgress progress;
  Status status = start_steps(context, &progress);
  if (status.ok()) return status;

  teardown(TeardownMode::kUnwind).ignore();
  if (progress.manager_started) static_cast<void>(quor_manager_stop());
  stop_support_packages(progress.packages_started);
  // The step's status is a failure of the start even when it is a plain code such as 10.
  log_record(static_cast<uint32_t>(progress.failed_line), kUnitModule, kLogError, status.code(),
             nullptr);
  return status;
}

}  // namespace

quor_status_t module_manager_shutdown_callback(void) {
  ScopedLock guard(&module_state_record().init_lock);
  if (module_init_count() == 0) return kPackageNotStarted;
  teardown(TeardownMode::kManagerDriven).ignore();
  module_set_init_count(0);
  return 0;
}

const SupportPackageStep* module_support_packages() { return kSupportPackages; }

void module_testing_set_support_packages(const SupportPackageStep* steps) {
  ScopedLock guard(&module_state_record().init_lock);
  g_support_packages = steps != nullptr ? steps : kSupportPackages;
}

}  // namespace orvex

using orvex::Status;

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_initialize(const quor_manager_context_t* context) {
  using namespace orvex;
  log_api_trace(kApiInitialize);

  Status result = kOk;
  Status underlying = kOk;
  const char* message = nullptr;
  if (context == nullptr) {
    result = QUOR_ORVEXFILE_E_INVALID_ARG;
    message = kMessageNullContext;
  } else if (context->magic != QUOR_MANAGER_CONTEXT_MAGIC) {
    result = QUOR_ORVEXFILE_E_NOT_MANAGER;
  } else if (!xrt_string_equal(context->version, QUOR_MANAGER_VERSION, true)) {
    result = QUOR_ORVEXFILE_E_WRONG_VERSION;
    message = kMessageWrongVersion;
  } else {
    ScopedLock guard(&module_state_record().init_lock);
    uint32_t count = module_init_count();
    if (count == 0) {
      underlying = start_sequence(context);
      if (underlying.ok()) {
        module_set_init_count(1);
      } else {
        result = QUOR_ORVEXFILE_E_INIT_FAILED;
      }
    } else {
      module_set_init_count(count + 1);
    }
  }

  // Recorded also on success, which clears the caller's error record.
  Status source = result == QUOR_ORVEXFILE_E_INIT_FAILED ? underlying : result;
  static_cast<void>(error_info_set(result.code(), source.code(), kApiInitialize, message));
  if (result.failed()) log_record(0, kApiInitialize, kLogError, result.code(), nullptr);
  return result.code();
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_shutdown(void) {
  using namespace orvex;
  log_api_trace(kApiShutdown);

  Status result = kOk;
  {
    ScopedLock guard(&module_state_record().init_lock);
    uint32_t count = module_init_count();
    if (count == 0) {
      result = kPackageNotStarted;
    } else if (count == 1) {
      result = teardown(TeardownMode::kShutdown);
      if (result.ok()) module_set_init_count(0);
    } else {
      module_set_init_count(count - 1);
    }
  }
  result = map_error(result);
  if (result.failed()) log_record(0, kApiShutdown, kLogError, result.code(), nullptr);
  return result.code();
}

QUOR_ORVEXFILE_API const char* quor_orvexfile_get_version(void) {
  orvex::log_api_trace(orvex::kApiGetVersion);
  return orvex::kModuleVersion;
}

QUOR_ORVEXFILE_API const char* quor_orvexfile_get_build_date(void) {
  orvex::log_api_trace(orvex::kApiGetBuildDate);
  return orvex::kModuleBuildDate;
}
