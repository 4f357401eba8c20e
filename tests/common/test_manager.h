// Test helpers shared by every suite: a manager made for one test, with captured logs, scripted
// lookup components and the test DSP, that checks on destruction that nothing leaked; and a
// driver that runs a scenario once per allocation with that allocation made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/status_test.h"
#include "dsp/test_dsp.h"
#include "lookup/scripted_lookup.h"
#include "quor_manager.h"

namespace orvex::testing {

// One record written through the manager's log function.
struct LogRecord {
  uint32_t line = 0;
  std::string unit;  // "" when the record had none (has_unit false)
  uint32_t level = 0;
  uint32_t package_word = 0;
  std::string format;   // "" when the record had none (has_format false)
  std::string message;  // the format expanded with its arguments
  bool has_unit = false;
  bool has_format = false;

  // e.g. {line=0 unit="[api_trace]" level=8 package=0x00820000 format="..." message="..."}
  [[nodiscard]] std::string to_string() const;
};
void PrintTo(const LogRecord& record, std::ostream* out);

struct TestManagerOptions {
  // Level mask of every package id, then the overrides (package id, mask).
  uint32_t default_mask = 0xF;
  std::vector<std::pair<uint32_t, uint32_t>> masks;
  // false: the manager has no log function (logging off).
  bool logging = true;
  // false: the manager serves no DSP interface.
  bool dsp = true;
  // false: no lookup component for flags 1 and 2.
  bool lookups = true;
  // Check in the destructor that the manager's memory service has as many live blocks as before
  // the construction.
  bool check_leaks = true;
  // Other components to serve instead of the scripted lookups and the test DSP (used when their
  // create is set; the options above still decide whether a slot is served at all).
  quor_manager_component_t lookup_online_component{};
  quor_manager_component_t lookup_local_component{};
  quor_manager_component_t dsp_component{};
};

// A manager for one test. Construction resets the memory counters' failure injection and the
// manager's injected failures, clears captured logs and creates the manager (ADD_FAILURE when
// that fails). The destructor releases the users it made, drops the components' GDOs, destroys
// the manager (ADD_FAILURE when a package is still registered or the manager is still started;
// the manager is then torn down by force so that the next test starts clean) and checks that no
// block of the memory service leaked.
class TestManager {
 public:
  TestManager();
  explicit TestManager(TestManagerOptions options);
  ~TestManager();
  TestManager(const TestManager&) = delete;
  TestManager& operator=(const TestManager&) = delete;

  // The context to hand to quor_orvexfile_initialize; NULL when creation failed.
  [[nodiscard]] quor_manager_context_t* context() const { return context_; }
  [[nodiscard]] bool ok() const { return context_ != nullptr; }

  // Scripted lookup components served for get_interface flags 1 (online) and 2 (local).
  [[nodiscard]] platform::ScriptedLookup& online_lookup() { return *online_; }
  [[nodiscard]] platform::ScriptedLookup& local_lookup() { return *local_; }
  // The test DSP (configurable also when the manager was made without it).
  [[nodiscard]] platform::TestDsp& dsp() { return *dsp_; }

  // Captured log records, oldest first; or only those whose level is in level_mask.
  [[nodiscard]] std::vector<LogRecord> logs() const;
  [[nodiscard]] std::vector<LogRecord> logs(uint32_t level_mask) const;
  void clear_logs();
  // Changes one package's level mask (the manager's mask array).
  void set_mask(uint32_t package_id, uint32_t mask);
  void set_all_masks(uint32_t mask);

  // A user with these options; released by the destructor.
  quor_user_handle_t create_user(
      std::initializer_list<std::pair<std::string, std::string>> options = {});

  // Live blocks of the memory service when the TestManager was constructed, and now.
  [[nodiscard]] uint64_t baseline_blocks() const { return baseline_blocks_; }
  [[nodiscard]] static uint64_t live_blocks();

 private:
  TestManagerOptions options_;
  uint64_t baseline_blocks_ = 0;
  quor_manager_context_t* context_ = nullptr;
  std::unique_ptr<platform::ScriptedLookup> online_;
  std::unique_ptr<platform::ScriptedLookup> local_;
  std::unique_ptr<platform::TestDsp> dsp_;
  std::vector<quor_user_handle_t> users_;
};

// One run of a scenario under allocation failure.
struct AllocFailureStep {
  uint64_t n = 0;            // the allocation made to fail (1-based within the run)
  quor_status_t status = 0;  // what the scenario returned
  bool injected = false;     // false on the last run: the scenario made fewer than n allocations
  uint64_t allocations = 0;  // allocations the run attempted
};

struct AllocFailureOptions {
  // Runs after each run of the scenario, with failure switched off, before live blocks are
  // compared (e.g. to release what a successful run created).
  std::function<void()> cleanup;
  // Fail every allocation from the n-th on instead of only the n-th.
  bool fail_from = false;
  // Safety stop.
  uint64_t max_runs = 100000;
};

// Runs scenario for n = 1, 2, ...: the n-th allocation of the run (counted from the start of the
// run) fails. After each run, check(step) is called (to assert the status and that out-parameters
// stayed untouched), then cleanup, then the live blocks of the memory service are compared with
// their count before the run (ADD_FAILURE naming n when they differ). Stops after the first run
// in which no injected failure happened (that run is checked too, with injected false). Returns
// the number of runs with an injected failure.
uint64_t for_each_alloc_failure(const std::function<quor_status_t()>& scenario,
                                const std::function<void(const AllocFailureStep&)>& check,
                                const AllocFailureOptions& options = {});

}  // namespace orvex::testing
