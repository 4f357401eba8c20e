/*
 * Gives each test its own manager with scripted lookups and a test DSP, and checks on teardown
 * that nothing is left behind. Construction resets the process-wide testing hooks, records the
 * live block count, then configures and creates the manager; destruction releases users, scripted
 * answers and the manager in that order before comparing counts. Problems are reported as
 * non-fatal GoogleTest failures, so a test may continue with a null user or without a manager.
 * Separately, a loop reruns a scenario while moving a forced allocation failure forward one step
 * at a time.
 */
#include "test_manager.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "quor_manager_testing.h"

namespace orvex::testing {

namespace {

std::string hex32(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08" PRIx32, value);
  return buffer;
}

}  // namespace

std::string LogRecord::to_string() const {
  std::string text = "{line=" + std::to_string(line);
  // An absent unit prints as unquoted none, which keeps it distinct from an empty one, printed as
  // "". The format below follows the same rule.
  text += has_unit ? " unit=\"" + unit + "\"" : std::string(" unit=none");
  text += " level=" + std::to_string(level) + " package=" + hex32(package_word);
  text += has_format ? " format=\"" + format + "\"" : std::string(" format=none");
  text += " message=\"" + message + "\"}";
  return text;
}

void PrintTo(const LogRecord& record, std::ostream* out) { *out << record.to_string(); }

TestManager::TestManager() : TestManager(TestManagerOptions{}) {}

TestManager::TestManager(TestManagerOptions options) : options_(std::move(options)) {
  quor_manager_testing_alloc_reset();
  quor_manager_testing_reset_failures();
  quor_manager_testing_unregister_busy(0);
  quor_manager_testing_log_clear();
  // Taken before the manager exists, so any block it fails to give back shows up as a difference
  // at the end.
  baseline_blocks_ = quor_manager_testing_live_blocks();

  online_ = std::make_unique<platform::ScriptedLookup>();
  local_ = std::make_unique<platform::ScriptedLookup>();
  dsp_ = std::make_unique<platform::TestDsp>();

  quor_manager_config_t config;
  // The defaults have to be filled in first, since the lines below override only selected fields.
  quor_manager_config_init(&config);
  if (options_.logging) config.log_function = quor_manager_testing_log_capture;
  // The default mask goes in first so that the per-package masks can replace it; package numbers
  // of 256 and above are skipped because they would index past the table.
  for (uint32_t& mask : config.log_masks) mask = options_.default_mask;
  for (const auto& [package, mask] : options_.masks) {
    if (package < 256) config.log_masks[package] = mask;
  }
  if (options_.lookups) {
    // A non-null create pointer marks a component supplied by the test; otherwise the scripted one
    // is plugged in. With lookups off, both slots keep what config_init gave them.
    config.lookup_online = options_.lookup_online_component.create != nullptr
                               ? options_.lookup_online_component
                               : online_->component();
    config.lookup_local = options_.lookup_local_component.create != nullptr
                              ? options_.lookup_local_component
                              : local_->component();
  }
  // The DSP the test wants is plugged in; without one the slot stays empty, as config_init left
  // it.
  if (options_.dsp) {
    config.dsp =
        options_.dsp_component.create != nullptr ? options_.dsp_component : dsp_->component();
  }

  quor_manager_context_t* context = nullptr;
  quor_status_t status = quor_manager_create(&config, &context);
  if (status == QUOR_MANAGER_E_BUSY) {
    // An earlier test left its manager behind: report it and start clean.
    ADD_FAILURE() << "a manager already existed when the TestManager was created";
    static_cast<void>(quor_manager_testing_force_destroy());
    // The first baseline included the leftover manager's blocks. Keeping it would make the final
    // comparison fail for this test as well, for example 40 before against 0 after.
    baseline_blocks_ = quor_manager_testing_live_blocks();
    status = quor_manager_create(&config, &context);
  }
  if (status != 0) {
    ADD_FAILURE() << "quor_manager_create failed: " << hex32(status);
    return;
  }
  // Assigned only on success, since the destructor uses it to decide whether there is a manager to
  // destroy.
  context_ = context;
}

TestManager::~TestManager() {
  // Users are released while the manager is still there, before the destroy call.
  for (quor_user_handle_t user : users_) {
    quor_status_t status = quor_manager_user_release(user);
    if (status != 0) ADD_FAILURE() << "releasing a test user failed: " << hex32(status);
  }
  users_.clear();
  // The components' scripted answers hold GDO references; drop them before counting blocks.
  online_->clear_responses();
  local_->clear_responses();

  if (context_ != nullptr) {
    quor_status_t status = quor_manager_destroy(context_);
    if (status != 0) {
      // The state is read before the forced destruction so that the message shows the counts
      // behind the refusal.
      quor_manager_testing_state_t state{};
      quor_manager_testing_state(&state);
      ADD_FAILURE() << "quor_manager_destroy refused (" << hex32(status)
                    << "): packages registered " << state.packages_registered << ", start count "
                    << state.start_count;
      status = quor_manager_testing_force_destroy();
      if (status != 0) ADD_FAILURE() << "forced manager destruction failed: " << hex32(status);
    }
    context_ = nullptr;
  }
  // A failure armed by the test must not carry over into the next one, because the hooks outlive
  // this object.
  quor_manager_testing_alloc_reset();
  quor_manager_testing_reset_failures();
  quor_manager_testing_unregister_busy(0);

  // Checked after the manager is gone, because it may hold the components' tables until then.
  if (online_->tables_live() != 0 || local_->tables_live() != 0) {
    ADD_FAILURE() << "lookup interface tables still held at the end of the test";
  }
  if (dsp_->tables_live() != 0) ADD_FAILURE() << "DSP interface table still held";
  if (options_.check_leaks) {
    uint64_t live = quor_manager_testing_live_blocks();
    // Any difference is reported, so ending with fewer blocks than at the start fails too.
    if (live != baseline_blocks_) {
      ADD_FAILURE() << "memory service blocks leaked: " << live << " live now, " << baseline_blocks_
                    << " before the test";
    }
  }
  quor_manager_testing_log_clear();
}

std::vector<LogRecord> TestManager::logs() const {
  std::vector<LogRecord> records;
  size_t count = quor_manager_testing_log_count();
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    quor_manager_log_entry_t entry{};
    // Here 0 means there is no such entry, unlike the status calls, where 0 is success.
    if (quor_manager_testing_log_get(i, &entry) == 0) break;
    LogRecord record;
    record.line = entry.line;
    record.has_unit = entry.unit != nullptr;
    // The strings are copied, so records stay usable after the captured log is cleared.
    if (entry.unit != nullptr) record.unit = entry.unit;
    record.level = entry.level;
    record.package_word = entry.package_word;
    record.has_format = entry.format != nullptr;
    if (entry.format != nullptr) record.format = entry.format;
    if (entry.message != nullptr) record.message = entry.message;
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<LogRecord> TestManager::logs(uint32_t level_mask) const {
  std::vector<LogRecord> selected;
  for (LogRecord& record : logs()) {
    // One shared bit is enough: level 4 passes mask 6, and mask 0 selects nothing.
    if ((record.level & level_mask) != 0) selected.push_back(std::move(record));
  }
  return selected;
}

void TestManager::clear_logs() { quor_manager_testing_log_clear(); }

void TestManager::set_mask(uint32_t package_id, uint32_t mask) {
  // Writes the live mask table directly, so the manager need not be created again.
  if (package_id < 256) quor_manager_log_masks[package_id] = mask;
}

void TestManager::set_all_masks(uint32_t mask) {
  for (uint32_t& entry : quor_manager_log_masks) entry = mask;
}

quor_user_handle_t TestManager::create_user(
    std::initializer_list<std::pair<std::string, std::string>> options) {
  quor_user_handle_t user = nullptr;
  quor_status_t status = quor_manager_user_create(&user);
  if (status != 0) {
    ADD_FAILURE() << "quor_manager_user_create failed: " << hex32(status);
    return nullptr;
  }
  // Recorded before the options are set, so the destructor releases the user even when an option
  // fails. The TestManager keeps that duty; callers must not release the user themselves.
  users_.push_back(user);
  for (const auto& [key, value] : options) {
    status = quor_manager_user_option_set(user, key.c_str(), value.c_str());
    if (status != 0) ADD_FAILURE() << "user option " << key << " not set: " << hex32(status);
  }
  return user;
}

uint64_t TestManager::live_blocks() { return quor_manager_testing_live_blocks(); }

// Run n makes allocation n fail, or every one from n on with fail_from, until a run finishes
// before reaching it. A scenario with two allocations runs three times and returns 2.
uint64_t for_each_alloc_failure(const std::function<quor_status_t()>& scenario,
                                const std::function<void(const AllocFailureStep&)>& check,
                                const AllocFailureOptions& options) {
  uint64_t injected_runs = 0;
  for (uint64_t n = 1; n <= options.max_runs; ++n) {
    uint64_t before = quor_manager_testing_live_blocks();
    // Resetting before arming makes the count read later cover this run alone.
    quor_manager_testing_alloc_reset();
    if (options.fail_from) {
      quor_manager_testing_fail_alloc_from(n);
    } else {
      quor_manager_testing_fail_alloc_at(n);
    }
    AllocFailureStep step;
    step.n = n;
    step.status = scenario();
    // The count must be read before the reset below. Disarming then lets check and cleanup
    // allocate normally.
    step.allocations = quor_manager_testing_alloc_count();
    quor_manager_testing_alloc_reset();
    step.injected = step.allocations >= n;
    // Also called for the last run, where nothing was made to fail, so check has to look at
    // step.injected before expecting an error.
    if (check) check(step);
    if (options.cleanup) options.cleanup();
    // Counted after cleanup, so whatever the scenario keeps on purpose has to be freed there.
    uint64_t after = quor_manager_testing_live_blocks();
    if (after != before) {
      ADD_FAILURE() << "allocation " << n << " made to fail: " << after
                    << " blocks live after the run, " << before << " before";
    }
    if (!step.injected) return injected_runs;
    ++injected_runs;
  }
  // Reached when the last permitted run still hit its failure, so max_runs must exceed the
  // scenario's allocation count by at least one.
  ADD_FAILURE() << "scenario still allocating after " << options.max_runs << " runs";
  return injected_runs;
}

}  // namespace orvex::testing
