// Test hooks of the module frame (internal; not part of the library's interface).
//
// The start sequence starts six support packages through a table of steps. A test can put its own
// table in place to make any step fail and to count the starts and stops the module makes.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

// One support package as the start sequence sees it.
struct SupportPackageStep {
  const char* name;
  Status (*start)();
  Status (*stop)();
};

inline constexpr uint32_t kSupportPackageCount = 6;

// The module's own steps, in start order: runtime base, runtime threads, containers, HDO,
// utilities, paths.
const SupportPackageStep* module_support_packages();

// Makes the start sequence and the teardown use steps (kSupportPackageCount entries, kept by
// reference) instead of the module's own; NULL puts the module's own back. Call it only while
// the module is not initialized.
void module_testing_set_support_packages(const SupportPackageStep* steps);

}  // namespace orvex
