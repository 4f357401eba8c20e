// Lifecycle of the module against the manager: reference counting of initialize and shutdown, the
// checks of the manager context, a manager without DSP, shutdown refused while the package's
// services are in use, the manager-driven shutdown callback and a fresh start after a failed one.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "common/status_test.h"
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_state.h"
#include "module/module_lifecycle.h"
#include "module/module_test_support.h"
#include "query/vrel_callbacks.h"
#include "result/vrel_gdo.h"
#include "result/vrel_result.h"

namespace orvex::testing {
namespace {

constexpr uint32_t kServicesInUse = 0x90010006u;  // the manager's busy status

class ModuleLifecycleTest : public ModuleTest {};

// The start sequence wires the areas' links: whatever the query links held before, the query's
// FileInfo list destroys its elements with the FileInfo's destroy routine afterwards.
TEST_F(ModuleLifecycleTest, StartWiresTheQueryLinksToTheFileInfo) {
  query_links_set(QueryLinks{});
  FileInfoCandidateOps ops;
  ops.candidate_delete = [](void* /*candidate*/) {};
  fileinfo_candidate_ops_set(ops);
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(query_links().fileinfo_destroy, &fileinfo_destroy);
  EXPECT_EQ(query_links().fileinfo_position, &fileinfo_position);
  EXPECT_EQ(query_links().response_build_file, &response_build_file);
  EXPECT_EQ(query_links().response_build_group, &response_build_group_link);
  // Candidate lists are kept in candidate order and withdraw a candidate from every index.
  EXPECT_EQ(fileinfo_candidate_ops().candidate_delete, &candidate_release);
  EXPECT_EQ(fileinfo_candidate_ops().candidate_compare, &candidate_compare);
  EXPECT_EQ(fileinfo_candidate_ops().candidate_index_compare, &candidate_index_compare);
  EXPECT_OK(quor_orvexfile_shutdown());
}

TEST_F(ModuleLifecycleTest, InitializeAndShutdownAreCounted) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  quor_manager_testing_state_t started = manager_state();
  EXPECT_EQ(started.packages_registered, 2u);  // the module and the debug package
  EXPECT_EQ(started.interfaces_held, 7u);      // six services and the DSP

  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(module_init_count(), 2u);
  // A later initialize only counts: nothing more is taken from the manager.
  quor_manager_testing_state_t twice = manager_state();
  EXPECT_EQ(twice.packages_registered, started.packages_registered);
  EXPECT_EQ(twice.interfaces_held, started.interfaces_held);
  EXPECT_EQ(twice.start_count, started.start_count);

  EXPECT_OK(quor_orvexfile_shutdown());
  EXPECT_TRUE(module_initialized());
  EXPECT_NE(module_handle_manager(), nullptr);
  EXPECT_EQ(manager_state().interfaces_held, started.interfaces_held);

  EXPECT_OK(quor_orvexfile_shutdown());
  EXPECT_FALSE(module_initialized());
  expect_nothing_held();
  EXPECT_EQ(module_handle_manager(), nullptr);
  EXPECT_EQ(module_package_token(), nullptr);
  EXPECT_EQ(module_context(), nullptr);
  EXPECT_EQ(module_metadata_callback_lock(), nullptr);

  EXPECT_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
}

TEST_F(ModuleLifecycleTest, StartedModuleHoldsEveryService) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(module_context(), context());
  EXPECT_NE(module_package_token(), nullptr);
  EXPECT_NE(module_handle_manager(), nullptr);
  EXPECT_NE(module_user_info(), nullptr);
  EXPECT_NE(module_serialization(), nullptr);
  EXPECT_NE(module_gdo(), nullptr);
  EXPECT_NE(module_error_info(), nullptr);
  EXPECT_NE(module_dsp(), nullptr);
  EXPECT_NE(module_metadata_callback_lock(), nullptr);
  EXPECT_NE(module_fingerprint_callback_lock(), nullptr);
  EXPECT_NE(module_metadata_callback_lock(), module_fingerprint_callback_lock());
  EXPECT_OK(quor_orvexfile_shutdown());
}

TEST_F(ModuleLifecycleTest, VersionAndBuildDateAnswerWithoutInitialize) {
  EXPECT_FALSE(module_initialized());
  EXPECT_STREQ(quor_orvexfile_get_version(), "3.05.4.1615");
  EXPECT_STREQ(quor_orvexfile_get_build_date(), "2014-01-16 22:42-0800");
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_STREQ(quor_orvexfile_get_version(), "3.05.4.1615");
  EXPECT_STREQ(quor_orvexfile_get_build_date(), "2014-01-16 22:42-0800");
  EXPECT_OK(quor_orvexfile_shutdown());
}

TEST_F(ModuleLifecycleTest, SuccessfulInitializeClearsTheErrorRecord) {
  ASSERT_OK(
      error_info_set(QUOR_ORVEXFILE_E_INVALID_ARG, 0x90010001u, "earlier_call", "earlier message"));
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ErrorRecord record = error_record();
  EXPECT_EQ(record.status, 0u);
  EXPECT_EQ(record.source_status, 0u);
  EXPECT_EQ(record.api_name, "quor_orvexfile_initialize");
  EXPECT_FALSE(record.has_message);
  // A counting initialize records its success too.
  ASSERT_OK(error_info_set(QUOR_ORVEXFILE_E_INVALID_ARG, 0x90010001u, "earlier_call", nullptr));
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(error_record().status, 0u);
  EXPECT_EQ(error_record().api_name, "quor_orvexfile_initialize");
  EXPECT_OK(quor_orvexfile_shutdown());
  EXPECT_OK(quor_orvexfile_shutdown());
}

struct ContextCase {
  const char* label;
  uint32_t magic;
  const char* version;
  bool null_context;
  uint32_t expected;
  const char* message;  // nullptr: the record has none

  friend void PrintTo(const ContextCase& c, std::ostream* out) { *out << c.label; }
};

class ModuleContextTest : public ModuleTest, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(ModuleContextTest, RefusedContextsAreRecordedAndStartNothing) {
  const ContextCase& c = GetParam();
  quor_manager_context_t copy = *context();
  copy.magic = c.magic;
  copy.version = c.version;
  const quor_manager_context_t* given = c.null_context ? nullptr : &copy;

  EXPECT_STATUS(quor_orvexfile_initialize(given), c.expected);
  EXPECT_FALSE(module_initialized());
  expect_nothing_held();

  ErrorRecord record = error_record();
  EXPECT_EQ(record.status, c.expected);
  EXPECT_EQ(record.source_status, c.expected);
  EXPECT_EQ(record.api_name, "quor_orvexfile_initialize");
  EXPECT_EQ(record.has_message, c.message != nullptr);
  if (c.message != nullptr) {
    EXPECT_EQ(record.message, c.message);
  }
}

constexpr const char* kNullMessage = "given manager handle was null";
constexpr const char* kVersionMessage = "given manager handle was from a different version SDK";
constexpr uint32_t kMagic = QUOR_MANAGER_CONTEXT_MAGIC;

INSTANTIATE_TEST_SUITE_P(
    Contexts, ModuleContextTest,
    ::testing::Values(
        ContextCase{"null", kMagic, "3.05.4", true, QUOR_ORVEXFILE_E_INVALID_ARG, kNullMessage},
        ContextCase{"magic_zero", 0, "3.05.4", false, QUOR_ORVEXFILE_E_NOT_MANAGER, nullptr},
        ContextCase{"magic_off_by_one", kMagic + 1, "3.05.4", false, QUOR_ORVEXFILE_E_NOT_MANAGER,
                    nullptr},
        ContextCase{"query_magic", 0x1EEEEEE7u, "3.05.4", false, QUOR_ORVEXFILE_E_NOT_MANAGER,
                    nullptr},
        // The whole text must match: longer, shorter, other digits, empty or missing texts.
        ContextCase{"full_version", kMagic, "3.05.4.1615", false, QUOR_ORVEXFILE_E_WRONG_VERSION,
                    kVersionMessage},
        ContextCase{"trailing_space", kMagic, "3.05.4 ", false, QUOR_ORVEXFILE_E_WRONG_VERSION,
                    kVersionMessage},
        ContextCase{"prefix", kMagic, "3.05", false, QUOR_ORVEXFILE_E_WRONG_VERSION,
                    kVersionMessage},
        ContextCase{"other_version", kMagic, "3.05.5", false, QUOR_ORVEXFILE_E_WRONG_VERSION,
                    kVersionMessage},
        ContextCase{"empty", kMagic, "", false, QUOR_ORVEXFILE_E_WRONG_VERSION, kVersionMessage},
        ContextCase{"missing", kMagic, nullptr, false, QUOR_ORVEXFILE_E_WRONG_VERSION,
                    kVersionMessage},
        // The text is compared with ASCII letters folded; other characters never fold, so a
        // digit or a dot that differs from the expected one only in bit 0x20 is refused.
        ContextCase{"digit_folded", kMagic, "\x13.05.4", false, QUOR_ORVEXFILE_E_WRONG_VERSION,
                    kVersionMessage},
        ContextCase{"dot_folded", kMagic,
                    "3\x0e"
                    "05\x0e"
                    "4",
                    false, QUOR_ORVEXFILE_E_WRONG_VERSION, kVersionMessage}),
    [](const ::testing::TestParamInfo<ContextCase>& param) {
      return std::string(param.param.label);
    });

TEST_F(ModuleLifecycleTest, ShutdownWithoutInitializeDoesNotRecord) {
  ASSERT_OK(error_info_set(QUOR_ORVEXFILE_E_INVALID_ARG, 0x90010001u, "earlier_call", nullptr));
  EXPECT_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  ErrorRecord record = error_record();
  EXPECT_STATUS(record.status, QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(record.api_name, "earlier_call");
}

TEST_F(ModuleLifecycleTest, FailedStartIsFollowedByAFreshStart) {
  quor_manager_testing_fail_get_interface(3, kServicesInUse);
  EXPECT_STATUS(quor_orvexfile_initialize(context()), QUOR_ORVEXFILE_E_INIT_FAILED);
  EXPECT_EQ(module_init_count(), 0u);
  expect_nothing_held();
  quor_manager_testing_reset_failures();

  // The second initialize starts from scratch: it runs the whole start again.
  EXPECT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(module_init_count(), 1u);
  EXPECT_EQ(manager_state().interfaces_held, 7u);
  EXPECT_NE(module_serialization(), nullptr);
  EXPECT_OK(quor_orvexfile_shutdown());
  expect_nothing_held();
}

TEST_F(ModuleLifecycleTest, ShutdownIsRefusedWhileServicesAreInUse) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  quor_manager_testing_state_t started = manager_state();

  quor_manager_testing_unregister_busy(kServicesInUse);
  // The manager's status comes back through the error mapping; the module keeps running.
  EXPECT_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_BUSY);
  EXPECT_TRUE(module_initialized());
  EXPECT_EQ(module_init_count(), 1u);
  EXPECT_NE(module_gdo(), nullptr);
  EXPECT_NE(module_metadata_callback_lock(), nullptr);
  quor_manager_testing_state_t refused = manager_state();
  EXPECT_EQ(refused.packages_registered, started.packages_registered);
  EXPECT_EQ(refused.interfaces_held, started.interfaces_held);
  EXPECT_EQ(refused.start_count, started.start_count);

  quor_manager_testing_unregister_busy(0);
  EXPECT_OK(quor_orvexfile_shutdown());
  EXPECT_FALSE(module_initialized());
  expect_nothing_held();
}

TEST_F(ModuleLifecycleTest, ManagerDrivenShutdownEndsAnyCount) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ASSERT_OK(quor_orvexfile_initialize(context()));

  EXPECT_OK(quor_manager_testing_shutdown_package(0x82));
  EXPECT_EQ(module_init_count(), 0u);
  expect_nothing_held();
  EXPECT_EQ(module_handle_manager(), nullptr);

  // Afterwards the package is gone from the manager and the module is stopped.
  EXPECT_STATUS(quor_manager_testing_shutdown_package(0x82), QUOR_MANAGER_E_NOT_FOUND);
  EXPECT_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  // The callback itself answers a plain 7 (not mapped) when the module is not running.
  EXPECT_STATUS(module_manager_shutdown_callback(), 7u);

  // And a new initialize starts it again.
  EXPECT_OK(quor_orvexfile_initialize(context()));
  EXPECT_OK(quor_orvexfile_shutdown());
}

TEST_F(ModuleLifecycleTest, ManagerDrivenShutdownDoesNotRecordOrRefuse) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ASSERT_OK(error_info_set(QUOR_ORVEXFILE_E_INVALID_ARG, 0x90010001u, "earlier_call", nullptr));
  EXPECT_OK(module_manager_shutdown_callback());
  EXPECT_FALSE(module_initialized());
  expect_nothing_held();
  EXPECT_EQ(error_record().api_name, "earlier_call");
}

TEST_F(ModuleLifecycleTest, ManagerDrivenShutdownGoesOnWhileServicesAreInUse) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  quor_package_token_t token = module_package_token();
  quor_manager_testing_unregister_busy(kServicesInUse);
  // The manager is stopping the package: a withdrawal it refuses does not keep the module alive.
  EXPECT_OK(module_manager_shutdown_callback());
  EXPECT_EQ(module_init_count(), 0u);
  EXPECT_EQ(module_handle_manager(), nullptr);
  EXPECT_EQ(module_metadata_callback_lock(), nullptr);
  quor_manager_testing_state_t state = manager_state();
  EXPECT_EQ(state.interfaces_held, 0u);
  EXPECT_EQ(state.start_count, 0u);
  // The package the manager would not withdraw is still registered; withdraw it for the fixture.
  quor_manager_testing_unregister_busy(0);
  EXPECT_EQ(context()->unregister_package(token), 0u);
}

class ModuleWithoutDspTest : public ModuleTest {
 protected:
  ModuleWithoutDspTest() : ModuleTest(without_dsp()) {}
  static TestManagerOptions without_dsp() {
    TestManagerOptions options;
    options.dsp = false;
    return options;
  }
};

TEST_F(ModuleWithoutDspTest, InitializesWithoutTheDspTable) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(module_dsp(), nullptr);
  EXPECT_NE(module_error_info(), nullptr);
  EXPECT_EQ(manager_state().interfaces_held, 6u);
  EXPECT_EQ(error_record().status, 0u);
  EXPECT_OK(quor_orvexfile_shutdown());
  expect_nothing_held();
}

TEST_F(ModuleLifecycleTest, DspRequestAnsweredNotFoundIsNotAnError) {
  // The seventh request is the DSP's: a manager that has none answers not found, and the table
  // stays absent. Any other failure of that request fails the start (ModuleStartUnwindTest).
  quor_manager_testing_fail_get_interface(7, QUOR_MANAGER_E_NOT_FOUND);
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(module_dsp(), nullptr);
  EXPECT_NE(module_error_info(), nullptr);
  EXPECT_EQ(manager_state().interfaces_held, 6u);
  EXPECT_OK(quor_orvexfile_shutdown());
  expect_nothing_held();
}

}  // namespace
}  // namespace orvex::testing
