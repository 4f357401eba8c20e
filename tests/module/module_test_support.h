// Shared pieces of the module frame's tests: a fixture that owns a test manager and leaves the
// module shut down, and readers of the manager's error record and state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "frame/module_state.h"
#include "module/module_testing.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"

namespace orvex::testing {

// The calling thread's error record, read through the manager's error-info interface.
struct ErrorRecord {
  uint32_t status = 0;
  uint32_t source_status = 0;
  std::string api_name;  // "" when none
  bool has_message = false;
  std::string message;
};

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() = default;
  explicit ModuleTest(TestManagerOptions options) : manager_(std::move(options)) {}

  void TearDown() override {
    quor_manager_testing_unregister_busy(0);
    quor_manager_testing_reset_failures();
    module_testing_set_support_packages(nullptr);
    for (int i = 0; i < 16 && module_initialized(); ++i) {
      EXPECT_OK(quor_orvexfile_shutdown()) << "module left initialized by the test";
    }
  }

  quor_manager_context_t* context() { return manager_.context(); }

  ErrorRecord error_record() {
    ErrorRecord record;
    const void* table = nullptr;
    EXPECT_EQ(context()->get_interface(QUOR_IFACE_ERRORINFO, 0, 0, &table), 0u);
    if (table == nullptr) return record;
    const auto* errors = static_cast<const quor_errorinfo_interface_t*>(table);
    quor_error_record_t raw{};
    EXPECT_EQ(errors->error_get(&raw), 0u);
    EXPECT_EQ(errors->release(errors), 0u);
    record.status = static_cast<uint32_t>(raw.status);
    record.source_status = static_cast<uint32_t>(raw.source_status);
    if (raw.api_name != 0) record.api_name = reinterpret_cast<const char*>(raw.api_name);
    record.has_message = raw.message != 0;
    if (record.has_message) record.message = reinterpret_cast<const char*>(raw.message);
    return record;
  }

  static quor_manager_testing_state_t manager_state() {
    quor_manager_testing_state_t state{};
    quor_manager_testing_state(&state);
    return state;
  }

  // Nothing of the module is left with the manager: no package, no interface, not started.
  static void expect_nothing_held() {
    quor_manager_testing_state_t state = manager_state();
    EXPECT_EQ(state.packages_registered, 0u);
    EXPECT_EQ(state.interfaces_held, 0u);
    EXPECT_EQ(state.start_count, 0u);
    EXPECT_EQ(state.handles_registered, 0u);
  }

  TestManager manager_;
};

}  // namespace orvex::testing
