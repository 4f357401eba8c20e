// The packages of the support library and their dependencies. Each start routine starts the
// manager and the packages the package builds on, in order, and unwinds them on failure. The
// thread package (xrt_thread.cpp) and the package behind random (xrt_random_common.cpp) have
// start routines of their own.
#include "support/xrt_package.h"

namespace orvex {

namespace {

#define XRT_DEPENDS(...)                          \
  constexpr XrtDependency deps[] = {__VA_ARGS__}; \
  constexpr uint32_t dep_count = sizeof(deps) / sizeof(deps[0])

constexpr uint32_t kStringsPackageId = 0x05;
constexpr uint32_t kUtilsPackageId = 0x0F;
constexpr uint32_t kDatatypesPackageId = 0x0D;

constexpr XrtDependency kManager{xrt_manager_package_start, xrt_manager_package_stop};
constexpr XrtDependency kStrings{xrt_string_initialize, xrt_string_shutdown};
constexpr XrtDependency kThreads{xrt_thread_initialize, xrt_thread_shutdown};
constexpr XrtDependency kTime{xrt_time_initialize, xrt_time_shutdown};
constexpr XrtDependency kRandom{xrt_random_initialize, xrt_random_shutdown};
constexpr XrtDependency kRandomCommon{xrt_random_common_initialize, xrt_random_common_shutdown};

// strings: manager only.
Status strings_start() {
  XRT_DEPENDS(kManager);
  return xrt_dependencies_start(deps, dep_count, "xrt_string", kStringsPackageId);
}
Status strings_stop() {
  XRT_DEPENDS(kManager);
  return xrt_dependencies_stop(deps, dep_count);
}
XrtPackage g_strings{"xrt_string", strings_start, strings_stop};

// time: manager, strings.
Status time_start() {
  XRT_DEPENDS(kManager, kStrings);
  return xrt_dependencies_start(deps, dep_count, "xrt_time");
}
Status time_stop() {
  XRT_DEPENDS(kManager, kStrings);
  return xrt_dependencies_stop(deps, dep_count);
}
XrtPackage g_time{"xrt_time", time_start, time_stop};

// utilities: manager, strings.
Status utils_start() {
  XRT_DEPENDS(kManager, kStrings);
  return xrt_dependencies_start(deps, dep_count, "xrt_utils", kUtilsPackageId);
}
Status utils_stop() {
  XRT_DEPENDS(kManager, kStrings);
  return xrt_dependencies_stop(deps, dep_count);
}
XrtPackage g_utils{"xrt_utils", utils_start, utils_stop};

// random: the package behind it.
Status random_start() {
  XRT_DEPENDS(kRandomCommon);
  return xrt_dependencies_start(deps, dep_count, "xrt_random");
}
Status random_stop() {
  XRT_DEPENDS(kRandomCommon);
  return xrt_dependencies_stop(deps, dep_count);
}
XrtPackage g_random{"xrt_random", random_start, random_stop};

// containers: manager, threads, strings, random.
Status datatypes_start() {
  XRT_DEPENDS(kManager, kThreads, kStrings, kRandom);
  return xrt_dependencies_start(deps, dep_count, "xrt_datatypes", kDatatypesPackageId);
}
Status datatypes_stop() {
  XRT_DEPENDS(kManager, kThreads, kStrings, kRandom);
  return xrt_dependencies_stop(deps, dep_count);
}
XrtPackage g_datatypes{"xrt_datatypes", datatypes_start, datatypes_stop};

// runtime base, used by the module start: strings and time.
Status runtime_start() {
  XRT_DEPENDS(kStrings, kTime);
  return xrt_dependencies_start(deps, dep_count, "xrt_runtime");
}
Status runtime_stop() {
  XRT_DEPENDS(kStrings, kTime);
  return xrt_dependencies_stop(deps, dep_count);
}
XrtPackage g_runtime{"xrt_runtime", runtime_start, runtime_stop};

#undef XRT_DEPENDS

}  // namespace

Status xrt_string_initialize() { return xrt_package_start(&g_strings); }
Status xrt_string_shutdown() { return xrt_package_stop(&g_strings); }
Status xrt_time_initialize() { return xrt_package_start(&g_time); }
Status xrt_time_shutdown() { return xrt_package_stop(&g_time); }
Status xrt_utils_initialize() { return xrt_package_start(&g_utils); }
Status xrt_utils_shutdown() { return xrt_package_stop(&g_utils); }
Status xrt_random_initialize() { return xrt_package_start(&g_random); }
Status xrt_random_shutdown() { return xrt_package_stop(&g_random); }
Status xrt_datatypes_initialize() { return xrt_package_start(&g_datatypes); }
Status xrt_datatypes_shutdown() { return xrt_package_stop(&g_datatypes); }
bool xrt_datatypes_started() { return xrt_package_started(&g_datatypes); }
Status xrt_runtime_initialize() { return xrt_package_start(&g_runtime); }
Status xrt_runtime_shutdown() { return xrt_package_stop(&g_runtime); }

}  // namespace orvex
