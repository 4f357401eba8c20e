// Log capture of the testing API and the TestManager's view of it; the TestManager's own checks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_manager.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::testing::LogRecord;
using orvex::testing::TestManager;
using orvex::testing::TestManagerOptions;

// Drives the log function that a TestManager installs, reads the captured records back through
// logs(), and then checks what the TestManager itself reports when a test leaves something behind.
// Each test builds its own manager in a local scope, because capture begins with construction and
// the closing checks run in the destructor. The failure tests put that whole scope inside
// EXPECT_NONFATAL_FAILURE, and several build a second manager afterwards to show that the first
// one left a usable state.
TEST(LogCapture, RecordsEveryFieldAndExpandsTheFormat) {
  TestManager manager;
  quor_log_fn log = quor_manager_log_function;
  ASSERT_NE(log, nullptr);
  // The fixed arguments are line, unit, level, package word and format. A null unit or format is
  // recorded as absent through has_unit and has_format, not just as empty text.
  log(0, "[api_trace]", 8, 0x820000, "quor_orvexfile_initialize");
  log(417, "vrel_fileinfo", 1, 0x90820002u, nullptr);
  log(0, nullptr, 4, 0x820000, "Orvex-File Initialize: Version %s  Built %s", "3.05.4.1615",
      "2014-01-16 22:42-0800");
  log(0, nullptr, 4, 0x820000, "gathering thread ending (error=0x%08x)", 0x108201A0u);

  std::vector<LogRecord> logs = manager.logs();
  // Asserted because the indexing below would run past the vector if a record were missing.
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].line, 0u);
  EXPECT_TRUE(logs[0].has_unit);
  EXPECT_EQ(logs[0].unit, "[api_trace]");
  EXPECT_EQ(logs[0].level, 8u);
  EXPECT_EQ(logs[0].package_word, 0x820000u);
  EXPECT_EQ(logs[0].format, "quor_orvexfile_initialize");
  EXPECT_EQ(logs[0].message, "quor_orvexfile_initialize");

  EXPECT_EQ(logs[1].line, 417u);
  EXPECT_EQ(logs[1].unit, "vrel_fileinfo");
  EXPECT_EQ(logs[1].package_word, 0x90820002u);
  EXPECT_FALSE(logs[1].has_format);
  EXPECT_EQ(logs[1].message, "");

  EXPECT_FALSE(logs[2].has_unit);
  EXPECT_EQ(logs[2].message,
            "Orvex-File Initialize: Version 3.05.4.1615  Built 2014-01-16 22:42-0800");
  EXPECT_EQ(logs[2].format, "Orvex-File Initialize: Version %s  Built %s");
  EXPECT_EQ(logs[3].message, "gathering thread ending (error=0x108201a0)");

  // The argument is a bit mask of levels. The four records have levels 8, 1, 4 and 4, so the level
  // 8 one drops out and the vrel_fileinfo record moves to index 0.
  std::vector<LogRecord> errors_and_info = manager.logs(QUOR_LOG_LEVEL_ERROR | QUOR_LOG_LEVEL_INFO);
  ASSERT_EQ(errors_and_info.size(), 3u);
  EXPECT_EQ(errors_and_info[0].unit, "vrel_fileinfo");

  manager.clear_logs();
  EXPECT_TRUE(manager.logs().empty());
}

TEST(LogCapture, LongMessagesAreKeptWhole) {
  TestManager manager;
  // With the "!" the message has 10001 characters; formatting into a smaller fixed buffer would
  // lose the tail.
  std::string long_text(10000, 'x');
  quor_manager_log_function(0, nullptr, 4, 0x820000, "%s!", long_text.c_str());
  std::vector<LogRecord> logs = manager.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, long_text + "!");
}

TEST(LogCapture, RawApiOutOfRangeAndEntriesStayValid) {
  TestManager manager;
  quor_manager_testing_log_capture(1, "u", 2, 0x10000, "a%d", 1);
  quor_manager_log_entry_t first{};
  ASSERT_EQ(quor_manager_testing_log_get(0, &first), 1);
  // If growth of the store moved or freed record text, the entry read before this loop would no
  // longer show "a1" and "u".
  for (int i = 0; i < 1000; ++i) quor_manager_testing_log_capture(0, nullptr, 4, 0, "more");
  // Entries taken earlier stay valid while more are captured.
  EXPECT_STREQ(first.message, "a1");
  EXPECT_STREQ(first.unit, "u");
  EXPECT_EQ(quor_manager_testing_log_count(), 1001u);
  quor_manager_log_entry_t entry{};
  // One record plus 1000 makes the valid indexes 0 to 1000, so 1001 is the first one past the end.
  EXPECT_EQ(quor_manager_testing_log_get(1001, &entry), 0);
  EXPECT_EQ(quor_manager_testing_log_get(0, nullptr), 0);
}

TEST(TestManagerChecks, MasksCanBeChangedDuringATest) {
  TestManager manager;
  manager.set_mask(0x82, 0x1);
  EXPECT_EQ(quor_manager_log_masks[0x82], 0x1u);
  manager.set_all_masks(0);
  EXPECT_EQ(quor_manager_log_masks[0x31], 0u);
}

TEST(TestManagerChecks, ReportsALeakedBlock) {
  // Declared outside the checked statement so the pointer outlives the manager and the block can
  // still be freed, keeping it out of later tests' counts.
  void* leaked = nullptr;
  EXPECT_NONFATAL_FAILURE(
      {
        TestManager manager;
        leaked = quor_mem_alloc(8);
      },
      "memory service blocks leaked");
  quor_mem_free(leaked);
}

quor_status_t stop_package() { return 0; }

TEST(TestManagerChecks, ReportsAndRecoversFromAPackageLeftRegistered) {
  EXPECT_NONFATAL_FAILURE(
      {
        TestManager manager;
        quor_package_token_t token = nullptr;
        ASSERT_EQ(manager.context()->register_package(130, "QUOR VrelFile", stop_package, &token),
                  0u);
      },
      "quor_manager_destroy refused");
  // The manager was torn down by force: the next one can be created.
  TestManager next;
  EXPECT_TRUE(next.ok());
}

// The start has no matching stop, so the count is still 1 when the destructor looks at it.
TEST(TestManagerChecks, ReportsAStartedManager) {
  EXPECT_NONFATAL_FAILURE(
      {
        TestManager manager;
        ASSERT_EQ(quor_manager_start(manager.context()), 0u);
      },
      "start count 1");
  TestManager next;
  EXPECT_TRUE(next.ok());
}

TEST(TestManagerChecks, ReportsAndReplacesALeftoverManager) {
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  // Created through the C API and never destroyed here. Once a TestManager has replaced it, this
  // pointer must not be used.
  quor_manager_context_t* leftover = nullptr;
  ASSERT_EQ(quor_manager_create(&config, &leftover), 0u);
  EXPECT_NONFATAL_FAILURE({ TestManager manager; }, "a manager already existed");
  TestManager next;
  EXPECT_TRUE(next.ok());
}

TEST(TestManagerChecks, UsersItMadeAreReleased) {
  {
    // The inner scope ends this manager before the next one is built; the user is deliberately not
    // released by hand.
    TestManager manager;
    quor_user_handle_t user = manager.create_user({{"quor_useroption_lookup_mode", "x"}});
    EXPECT_NE(user, nullptr);
  }
  // Would have been reported as a leak otherwise; the next manager starts without users.
  TestManager next;
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  EXPECT_EQ(state.users_live, 0u);
}

TEST(TestManagerChecks, LoggingCanBeOff) {
  TestManagerOptions options;
  options.logging = false;
  TestManager manager(options);
  // With logging off no function is installed, so code that logs has to test the pointer before
  // calling it.
  EXPECT_EQ(quor_manager_log_function, nullptr);
  EXPECT_TRUE(manager.logs().empty());
}

}  // namespace
