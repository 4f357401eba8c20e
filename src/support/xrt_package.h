// Start and stop discipline of the library's packages: every package has a spin lock and a start
// count; the first start runs its start routine (which starts the manager and the packages it
// depends on, unwinding them on failure), the last stop runs its stop routine.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

// Status of a first start that failed (its dependencies already unwound).
inline constexpr uint32_t kPackageStartFailed = 10;
// Status of a stop without a matching start.
inline constexpr uint32_t kPackageNotStarted = 7;

struct XrtPackage {
  const char* unit;                // unit name used when a start failure is logged
  Status (*start)();               // start routine, run by the first start
  Status (*stop)();                // stop routine, run by the last stop
  volatile uint32_t lock = 0;      // spin lock word
  std::atomic<uint32_t> count{0};  // start count; started while above 0
};

// Takes the spin lock; count 0 runs start (count 1 on success, else kPackageStartFailed and count
// stays 0); above 0 the count is raised.
Status xrt_package_start(XrtPackage* package);
// Takes the spin lock; count 0 gives kPackageNotStarted; count 1 runs stop (on failure its status
// is returned and the count kept); above 1 the count is lowered.
Status xrt_package_stop(XrtPackage* package);
// True while the package is started (count above 0).
bool xrt_package_started(const XrtPackage* package);

// One dependency step of a start routine: a named start/stop pair.
struct XrtDependency {
  Status (*start)();
  Status (*stop)();
};
// Starts each dependency in order; when one fails, stops the started ones in reverse order, logs
// the failure under unit (as an error of package_id when given, else under the failing status)
// and returns it.
Status xrt_dependencies_start(const XrtDependency* deps, uint32_t count, const char* unit,
                              uint32_t package_id = 0);
// Stops the dependencies in reverse order; returns the first failure (all are still stopped).
Status xrt_dependencies_stop(const XrtDependency* deps, uint32_t count);

// The packages of the support library. Each start returns 0 or kPackageStartFailed; each stop 0,
// kPackageNotStarted or the status of its failing stop routine.
Status xrt_manager_package_start();  // manager_start as a dependency step
Status xrt_manager_package_stop();
Status xrt_string_initialize();
Status xrt_string_shutdown();
Status xrt_thread_initialize();
Status xrt_thread_shutdown();
Status xrt_time_initialize();
Status xrt_time_shutdown();
Status xrt_utils_initialize();
Status xrt_utils_shutdown();
Status xrt_random_initialize();
Status xrt_random_shutdown();
Status xrt_random_common_initialize();  // the package behind the random package
Status xrt_random_common_shutdown();
Status xrt_datatypes_initialize();  // containers
Status xrt_datatypes_shutdown();
// Runtime base: strings and time.
Status xrt_runtime_initialize();
Status xrt_runtime_shutdown();

// The packages of the other areas (XML and HDO, paths) are declared in their own headers.

// Readiness checks used by create operations of the containers.
bool xrt_datatypes_started();

}  // namespace orvex
