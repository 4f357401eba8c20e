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
  uint32_t count = package->count.load(std::memory_order_acquire);
  if (count > 0) {
    package->count.store(count + 1, std::memory_order_release);
    return kOk;
  }
  // The lock is held while start runs, so a concurrent first start waits for the outcome. The
  // routine's own status is replaced by kPackageStartFailed, and the count stays 0, so the next
  // call tries again.
  if (package->start != nullptr && !package->start().ok()) return kPackageStartFailed;
  package->count.store(1u, std::memory_order_release);
  return kOk;
}

Status xrt_package_stop(XrtPackage* package) {
  ScopedLock guard(&package->lock);
  uint32_t count = package->count.load(std::memory_order_acquire);
  if (count == 0) return kPackageNotStarted;
  if (count > 1) {
    package->count.store(count - 1, std::memory_order_release);
    return kOk;
  }
  if (package->stop != nullptr) {
    Status status = package->stop();
    // The count stays 1 here, so the package still reads as started and another stop runs the
    // routine again.
    if (!status.ok()) return status;
  }
  package->count.store(0u, std::memory_order_release);
  return kOk;
}

bool xrt_package_started(const XrtPackage* package) {
  // The acquire load pairs with the release store made after start succeeded, so a caller seeing a
  // non-zero count also sees what start wrote.
  return package->count.load(std::memory_order_acquire) > 0;
}

Status xrt_dependencies_start(const XrtDependency* deps, uint32_t count, const char* unit,
                              uint32_t package_id) {
  for (uint32_t i = 0; i < count; ++i) {
    Status status = deps[i].start();
    // Tests ok() rather than failed(): a nested package reports 10, which lacks bit 31.
    if (!status.ok()) {
      // The failed entry itself is not stopped: with i = 2, deps[1] and then deps[0] are stopped.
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
    // Later stops still run after a failure; if entries 2 and 0 fail, entry 2's status is
    // returned.
    if (first.ok() && !status.ok()) first = status;
  }
  return first;
}

Status xrt_manager_package_start() { return quor_manager_start(nullptr); }
Status xrt_manager_package_stop() { return quor_manager_stop(); }

}  // namespace orvex
