// The package behind the random package. It starts the manager, threads, strings and the random
// source package, then makes its lock and its manual-reset event; its stop hands its two service
// objects back to the manager and deletes the lock and the event. Nothing in this system draws
// random numbers, so the service objects are only ever released (the manager accepts NULL).
#include "quor_manager.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_package.h"
#include "support/xrt_sync.h"

namespace orvex {

namespace {

constexpr const char* kUnit = "xrt_random_common";

constexpr XrtDependency kManager{xrt_manager_package_start, xrt_manager_package_stop};

// The random source: a package of the manager only.
Status source_start() { return xrt_dependencies_start(&kManager, 1, "xrt_random_source"); }
Status source_stop() { return xrt_dependencies_stop(&kManager, 1); }
XrtPackage g_source{"xrt_random_source", source_start, source_stop};

Status source_initialize() { return xrt_package_start(&g_source); }
Status source_shutdown() { return xrt_package_stop(&g_source); }

constexpr XrtDependency kDeps[] = {
    kManager,
    {xrt_thread_initialize, xrt_thread_shutdown},
    {xrt_string_initialize, xrt_string_shutdown},
    {source_initialize, source_shutdown},
};
constexpr uint32_t kDepCount = sizeof(kDeps) / sizeof(kDeps[0]);

// State of the started package, guarded by the package's spin lock.
struct RandomCommonState {
  XrtCritsec* lock = nullptr;
  XrtEvent* event = nullptr;
  void* service_objects[2] = {nullptr, nullptr};
};
RandomCommonState g_state;

Status random_common_start() {
  Status status = xrt_dependencies_start(kDeps, kDepCount, kUnit);
  if (!status.ok()) return status;
  status = xrt_critsec_create(&g_state.lock);
  if (status.ok()) {
    status = xrt_event_create(&g_state.event, false, true);
    if (!status.ok()) {
      xrt_critsec_delete(g_state.lock).ignore();
      g_state.lock = nullptr;
    }
  }
  if (!status.ok()) {
    xrt_dependencies_stop(kDeps, kDepCount).ignore();
    ORVEX_FAIL(status).ignore();
    return status;
  }
  return kOk;
}

Status random_common_stop() {
  for (void*& object : g_state.service_objects) {
    Status status = quor_manager_release(object);
    if (!status.ok()) {
      ORVEX_FAIL(status).ignore();
      return status;
    }
    object = nullptr;
  }
  xrt_critsec_delete(g_state.lock).ignore();
  g_state.lock = nullptr;
  xrt_event_delete(g_state.event).ignore();
  g_state.event = nullptr;
  return xrt_dependencies_stop(kDeps, kDepCount);
}

XrtPackage g_random_common{kUnit, random_common_start, random_common_stop};

}  // namespace

Status xrt_random_common_initialize() { return xrt_package_start(&g_random_common); }
Status xrt_random_common_shutdown() { return xrt_package_stop(&g_random_common); }

}  // namespace orvex
