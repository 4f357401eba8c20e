// Unwinding of the start sequence: each step is made to fail in turn; afterwards the module is not
// initialized, nothing is registered with the manager, no interface is held, every support
// package the start had started is stopped again (in start order), and the caller's error record
// carries the failing step's own status.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "frame/module_state.h"
#include "module/module_test_support.h"
#include "module/module_testing.h"
#include "support/xrt_package.h"

namespace orvex::testing {
namespace {

// Support package steps that wrap the module's own, record every start and stop, and make one
// chosen start fail with the status a package reports when it cannot start.
struct PackageLedger {
  int fail_index = -1;
  std::vector<std::string> events;  // "start 0", "stop 0", ...
  int started[kSupportPackageCount] = {};
  int stopped[kSupportPackageCount] = {};
};
PackageLedger g_ledger;

template <uint32_t I>
Status ledger_start() {
  if (g_ledger.fail_index == static_cast<int>(I)) {
    g_ledger.events.push_back("failed " + std::to_string(I));
    return kPackageStartFailed;
  }
  Status status = module_support_packages()[I].start();
  if (status.ok()) {
    ++g_ledger.started[I];
    g_ledger.events.push_back("start " + std::to_string(I));
  }
  return status;
}

template <uint32_t I>
Status ledger_stop() {
  ++g_ledger.stopped[I];
  g_ledger.events.push_back("stop " + std::to_string(I));
  return module_support_packages()[I].stop();
}

template <uint32_t I>
constexpr SupportPackageStep ledger_step() {
  return {"ledger", ledger_start<I>, ledger_stop<I>};
}

constexpr SupportPackageStep kLedgerSteps[kSupportPackageCount] = {
    ledger_step<0>(), ledger_step<1>(), ledger_step<2>(),
    ledger_step<3>(), ledger_step<4>(), ledger_step<5>()};

enum class Step { kManagerStart, kSupportPackage, kRegisterPackage, kGetInterface };

struct UnwindCase {
  const char* label;
  Step step;
  uint32_t n;  // package index (0-based), or the 1-based call of register_package / get_interface
  uint32_t injected;  // status the manager call returns (packages report 10)

  friend void PrintTo(const UnwindCase& c, std::ostream* out) { *out << c.label; }
};

class ModuleStartUnwindTest : public ModuleTest, public ::testing::WithParamInterface<UnwindCase> {
 protected:
  void SetUp() override {
    g_ledger = PackageLedger{};
    module_testing_set_support_packages(kLedgerSteps);
  }
};

TEST_P(ModuleStartUnwindTest, FailedStepUnwindsEverything) {
  const UnwindCase& c = GetParam();
  quor_manager_context_t foreign = *context();
  const quor_manager_context_t* given = context();
  uint32_t expected_source = c.injected;

  switch (c.step) {
    case Step::kManagerStart: {
      // The manager starts only for its own context record; a copy is refused.
      given = &foreign;
      expected_source = quor_manager_start(&foreign);
      ASSERT_NE(expected_source, 0u) << "the manager accepted a copied context";
      break;
    }
    case Step::kSupportPackage:
      g_ledger.fail_index = static_cast<int>(c.n);
      expected_source = kPackageStartFailed;
      break;
    case Step::kRegisterPackage:
      quor_manager_testing_fail_register_package(c.n, c.injected);
      break;
    case Step::kGetInterface:
      quor_manager_testing_fail_get_interface(c.n, c.injected);
      break;
  }
  manager_.clear_logs();

  EXPECT_STATUS(quor_orvexfile_initialize(given), QUOR_ORVEXFILE_E_INIT_FAILED);
  quor_manager_testing_reset_failures();

  EXPECT_FALSE(module_initialized());
  expect_nothing_held();
  EXPECT_EQ(module_context(), nullptr);
  EXPECT_EQ(module_package_token(), nullptr);
  EXPECT_EQ(module_handle_manager(), nullptr);
  EXPECT_EQ(module_error_info(), nullptr);
  EXPECT_EQ(module_dsp(), nullptr);
  EXPECT_EQ(module_metadata_callback_lock(), nullptr);
  EXPECT_EQ(module_fingerprint_callback_lock(), nullptr);

  // Every package started was stopped once, in the order of starting; later ones were untouched.
  uint32_t reached = c.step == Step::kManagerStart     ? 0
                     : c.step == Step::kSupportPackage ? c.n
                                                       : kSupportPackageCount;
  std::vector<std::string> expected_events;
  for (uint32_t i = 0; i < reached; ++i) expected_events.push_back("start " + std::to_string(i));
  if (c.step == Step::kSupportPackage) expected_events.push_back("failed " + std::to_string(c.n));
  for (uint32_t i = 0; i < reached; ++i) expected_events.push_back("stop " + std::to_string(i));
  EXPECT_EQ(g_ledger.events, expected_events);
  for (uint32_t i = 0; i < kSupportPackageCount; ++i) {
    EXPECT_EQ(g_ledger.started[i], g_ledger.stopped[i]) << "package " << i;
  }

  ErrorRecord record = error_record();
  EXPECT_STATUS(record.status, QUOR_ORVEXFILE_E_INIT_FAILED);
  EXPECT_EQ(record.source_status, expected_source);
  EXPECT_EQ(record.api_name, "quor_orvexfile_initialize");
  EXPECT_FALSE(record.has_message);

  // The failure is logged where it was found (the module's unit and a source line), then by the
  // export under its name.
  bool found_record = false;
  bool export_record = false;
  for (const LogRecord& log : manager_.logs()) {
    if (log.level != QUOR_LOG_LEVEL_ERROR) continue;
    if (log.unit == "quor_orvex_file" && log.package_word == expected_source && log.line != 0) {
      found_record = true;
    }
    if (log.unit == "quor_orvexfile_initialize" && log.line == 0 &&
        log.package_word == QUOR_ORVEXFILE_E_INIT_FAILED) {
      export_record = true;
    }
  }
  EXPECT_TRUE(found_record);
  EXPECT_TRUE(export_record);

  // A later initialize starts from scratch and succeeds.
  g_ledger.fail_index = -1;
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(manager_state().interfaces_held, 7u);
  EXPECT_OK(quor_orvexfile_shutdown());
  expect_nothing_held();
}

constexpr uint32_t kBusy = 0x90010006u;

INSTANTIATE_TEST_SUITE_P(
    EachStep, ModuleStartUnwindTest,
    ::testing::Values(UnwindCase{"manager_start", Step::kManagerStart, 0, 0},
                      UnwindCase{"runtime_base", Step::kSupportPackage, 0, 0},
                      UnwindCase{"runtime_threads", Step::kSupportPackage, 1, 0},
                      UnwindCase{"containers", Step::kSupportPackage, 2, 0},
                      UnwindCase{"hdo", Step::kSupportPackage, 3, 0},
                      UnwindCase{"utilities", Step::kSupportPackage, 4, 0},
                      UnwindCase{"paths", Step::kSupportPackage, 5, 0},
                      UnwindCase{"register_module", Step::kRegisterPackage, 1, kBusy},
                      UnwindCase{"register_debug", Step::kRegisterPackage, 2, 0x90010001u},
                      UnwindCase{"handle_manager", Step::kGetInterface, 1, 0x10010003u},
                      UnwindCase{"user_info", Step::kGetInterface, 2, 0x90010002u},
                      UnwindCase{"serialization", Step::kGetInterface, 3, kBusy},
                      UnwindCase{"gdo", Step::kGetInterface, 4, 0x9001000Bu},
                      UnwindCase{"list_manager", Step::kGetInterface, 5, 0x90010321u},
                      UnwindCase{"error_info", Step::kGetInterface, 6, 0x90010007u},
                      // The manager offers a DSP it cannot hand out: the start fails too.
                      UnwindCase{"dsp", Step::kGetInterface, 7, QUOR_MANAGER_E_NO_MEMORY}),
    [](const ::testing::TestParamInfo<UnwindCase>& param) {
      return std::string(param.param.label);
    });

class ModuleStartOrderTest : public ModuleTest {
 protected:
  void SetUp() override {
    g_ledger = PackageLedger{};
    module_testing_set_support_packages(kLedgerSteps);
  }
};

TEST_F(ModuleStartOrderTest, PackagesStartAndStopInTheirOrder) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(g_ledger.events, (std::vector<std::string>{"start 0", "start 1", "start 2", "start 3",
                                                       "start 4", "start 5"}));
  EXPECT_OK(quor_orvexfile_shutdown());
  EXPECT_EQ(g_ledger.events.size(), 6u);  // the counting shutdown stops nothing
  EXPECT_OK(quor_orvexfile_shutdown());
  EXPECT_EQ(g_ledger.events, (std::vector<std::string>{"start 0", "start 1", "start 2", "start 3",
                                                       "start 4", "start 5", "stop 0", "stop 1",
                                                       "stop 2", "stop 3", "stop 4", "stop 5"}));
  expect_nothing_held();
}

TEST_F(ModuleStartOrderTest, RealPackagesAreStoppedAfterAFailedStart) {
  // The first interface request fails after all six packages were started; each must have been
  // stopped again: stopping it one more time than it is started then reports "not started" (7).
  module_testing_set_support_packages(nullptr);
  quor_manager_testing_fail_get_interface(1, 0x90010006u);
  EXPECT_STATUS(quor_orvexfile_initialize(context()), QUOR_ORVEXFILE_E_INIT_FAILED);
  quor_manager_testing_reset_failures();
  const SupportPackageStep* real = module_support_packages();
  for (uint32_t i = 0; i < kSupportPackageCount; ++i) {
    ASSERT_EQ(real[i].start(), kOk) << real[i].name;
    EXPECT_EQ(real[i].stop(), kOk) << real[i].name;
    EXPECT_EQ(real[i].stop(), kPackageNotStarted) << real[i].name << " was left started";
  }
  expect_nothing_held();
}

class ModuleStartAllocTest : public ModuleTest {};

TEST_F(ModuleStartAllocTest, EveryAllocationFailureUnwindsCleanly) {
  uint64_t refused = 0;
  uint64_t runs = for_each_alloc_failure(
      [this] { return quor_orvexfile_initialize(context()); },
      [&](const AllocFailureStep& step) {
        if (!step.injected) {
          EXPECT_EQ(step.status, 0u) << "initialize without an allocation failure";
          return;
        }
        // An allocation the start needs makes it fail; one it can do without (such as the copy
        // of an error record's texts) leaves it running, with every interface it was configured
        // with, the DSP included.
        if (step.status == 0) {
          EXPECT_NE(module_dsp(), nullptr) << "allocation " << step.n;
          EXPECT_EQ(manager_state().interfaces_held, 7u) << "allocation " << step.n;
          return;
        }
        ++refused;
        EXPECT_STATUS(step.status, QUOR_ORVEXFILE_E_INIT_FAILED) << "allocation " << step.n;
        EXPECT_FALSE(module_initialized()) << "allocation " << step.n;
        quor_manager_testing_state_t state = manager_state();
        EXPECT_EQ(state.packages_registered, 0u) << "allocation " << step.n;
        EXPECT_EQ(state.interfaces_held, 0u) << "allocation " << step.n;
        EXPECT_EQ(state.start_count, 0u) << "allocation " << step.n;
        ErrorRecord record = error_record();
        EXPECT_STATUS(record.status, QUOR_ORVEXFILE_E_INIT_FAILED) << "allocation " << step.n;
        EXPECT_TRUE(Status(record.source_status).failed() || record.source_status == 10u)
            << "allocation " << step.n << " source 0x" << std::hex << record.source_status;
      },
      {.cleanup = [] {
        if (module_initialized()) {
          EXPECT_OK(quor_orvexfile_shutdown());
        }
      }});
  EXPECT_GT(runs, 0u) << "the start allocates nothing";
  EXPECT_GT(refused, 0u) << "no allocation failure made the start fail";
  expect_nothing_held();
}

}  // namespace
}  // namespace orvex::testing
