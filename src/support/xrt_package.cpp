// Start and stop discipline shared by every package of the library.
#include "support/xrt_package.h"

#include "quor_manager.h"
#include "support/xrt_log.h"
#include "support/xrt_sync.h"

namespace orvex {

// The count is changed under the spin lock but read without it by the readiness checks, so it
// is always accessed atomically.
Status xrt_package_start(XrtPackage* package) {
  ScopedLock guard(&package->lock);
  uint32_t count = __atomic_load_n(&package->count, __ATOMIC_ACQUIRE);
  if (count > 0) {
    __atomic_store_n(&package->count, count + 1, __ATOMIC_RELEASE);
    return kOk;
  }
  if (package->start != nullptr && !package->start().ok()) return kPackageStartFailed;
  __atomic_store_n(&package->count, 1u, __ATOMIC_RELEASE);
  return kOk;
}

Status xrt_package_stop(XrtPackage* package) {
  ScopedLock guard(&package->lock);
  uint32_t count = __atomic_load_n(&package->count, __ATOMIC_ACQUIRE);
  if (count == 0) return kPackageNotStarted;
  if (count > 1) {
    __atomic_store_n(&package->count, count - 1, __ATOMIC_RELEASE);
    return kOk;
  }
  if (package->stop != nullptr) {
    Status status = package->stop();
    if (!status.ok()) return status;
  }
  __atomic_store_n(&package->count, 0u, __ATOMIC_RELEASE);
  return kOk;
}

bool xrt_package_started(const XrtPackage* package) {
  return __atomic_load_n(&package->count, __ATOMIC_ACQUIRE) > 0;
}

Status xrt_dependencies_start(const XrtDependency* deps, uint32_t count, const char* unit,
                              uint32_t package_id) {
  for (uint32_t i = 0; i < count; ++i) {
    Status status = deps[i].start();
    if (!status.ok()) {
      for (uint32_t j = i; j > 0; --j) deps[j - 1].stop().ignore();
      if (package_id != 0) {
        log_record(__LINE__, unit, kLogError, package_id << 16, "start failed: 0x%08X",
                   static_cast<unsigned>(status.code()));
      } else {
        log_record(__LINE__, unit, kLogError, status.code(), nullptr);
      }
      return status;
    }
  }
  return kOk;
}

Status xrt_dependencies_stop(const XrtDependency* deps, uint32_t count) {
  Status first = kOk;
  for (uint32_t i = count; i > 0; --i) {
    Status status = deps[i - 1].stop();
    if (first.ok() && !status.ok()) first = status;
  }
  return first;
}

Status xrt_manager_package_start() { return quor_manager_start(nullptr); }
Status xrt_manager_package_stop() { return quor_manager_stop(); }

}  // namespace orvex
