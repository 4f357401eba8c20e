// The exact records the module writes through the manager's log function for initialize,
// shutdown and failing calls, with the level masks deciding what is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status_test.h"
#include "module/module_test_support.h"

namespace orvex::testing {
namespace {

// A record as the tests spell it out: unit and format "" mean none.
struct Expected {
  // Zero in every expected list. The one record that carries a real source line has it checked and
  // then cleared before the comparison.
  uint32_t line;
  const char* unit;
  uint32_t level;
  // For trace and text records this is the package id shifted left by 16 bits, so 0x82 gives
  // 0x00820000. An error record holds the whole status here instead.
  uint32_t package_word;
  const char* format;
  const char* message;
};

constexpr const char* kInitFormat = "Orvex-File Initialize: Version %s  Built %s";
constexpr const char* kInitMessage =
    "Orvex-File Initialize: Version 3.05.4.1615  Built 2014-01-16 22:42-0800";

void expect_records(const std::vector<LogRecord>& actual, const std::vector<Expected>& expected) {
  // A length mismatch returns from this helper only, not from the calling test, and keeps the loop
  // below from indexing past the shorter list. The lambda that joins the records runs only when
  // the assertion fails.
  ASSERT_EQ(actual.size(), expected.size()) << [&] {
    std::string all;
    for (const LogRecord& r : actual) all += r.to_string() + "\n";
    return all;
  }();
  for (size_t i = 0; i < expected.size(); ++i) {
    const LogRecord& a = actual[i];
    const Expected& e = expected[i];
    SCOPED_TRACE("record " + std::to_string(i) + ": " + a.to_string());
    EXPECT_EQ(a.line, e.line);
    // Checked apart from the text, so a record with a present but empty unit does not pass for one
    // without a unit. The format is treated the same way below.
    EXPECT_EQ(a.has_unit, e.unit[0] != '\0');
    EXPECT_EQ(a.unit, e.unit);
    EXPECT_EQ(a.level, e.level);
    EXPECT_EQ(a.package_word, e.package_word);
    EXPECT_EQ(a.has_format, e.format[0] != '\0');
    EXPECT_EQ(a.format, e.format);
    EXPECT_EQ(a.message, e.message);
  }
}

// Only the module's package and the lifecycle package log (every level).
TestManagerOptions module_logging() {
  TestManagerOptions options;
  // A zero default silences the packages not listed below. 0xF covers levels 1, 4 and 8, which the
  // expected records use.
  options.default_mask = 0;
  options.masks = {{0x82, 0xF}, {0x31, 0xF}};
  return options;
}

class ModuleLogTest : public ModuleTest {
 protected:
  ModuleLogTest() : ModuleTest(module_logging()) {}
};

TEST_F(ModuleLogTest, InitializeAndShutdown) {
  // expect_records compares the whole list, so anything logged earlier has to be dropped first.
  manager_.clear_logs();
  ASSERT_OK(quor_orvexfile_initialize(context()));
  // The trace comes before the start's own work, and the version text is written once under each
  // package, 0x82 first and then 0x31.
  expect_records(manager_.logs(), {
                                      {0, "[api_trace]", 8, 0x00820000u,
                                       "quor_orvexfile_initialize", "quor_orvexfile_initialize"},
                                      {0, "", 4, 0x00820000u, kInitFormat, kInitMessage},
                                      {0, "", 4, 0x00310000u, kInitFormat, kInitMessage},
                                  });

  // The count goes from 1 to 2 and back to 1 here, so neither call starts or stops anything.
  manager_.clear_logs();
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ASSERT_OK(quor_orvexfile_shutdown());
  // Counting calls write only their trace records.
  expect_records(manager_.logs(), {
                                      {0, "[api_trace]", 8, 0x00820000u,
                                       "quor_orvexfile_initialize", "quor_orvexfile_initialize"},
                                      {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_shutdown",
                                       "quor_orvexfile_shutdown"},
                                  });

  // This shutdown takes the count from 1 to 0 and runs the teardown, which adds the two text
  // records after the trace.
  manager_.clear_logs();
  ASSERT_OK(quor_orvexfile_shutdown());
  expect_records(
      manager_.logs(),
      {
          {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_shutdown", "quor_orvexfile_shutdown"},
          {0, "", 4, 0x00820000u, "Orvex-File Shutdown", "Orvex-File Shutdown"},
          {0, "", 4, 0x00310000u, "Orvex-File Shutdown", "Orvex-File Shutdown"},
      });
}

TEST_F(ModuleLogTest, FailingCalls) {
  manager_.clear_logs();
  EXPECT_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_STATUS(quor_orvexfile_initialize(nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  // Each refused call leaves its trace and then a level 1 record with the export's name as unit
  // and the returned status as package word. No text is logged for either.
  expect_records(
      manager_.logs(),
      {
          {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_shutdown", "quor_orvexfile_shutdown"},
          {0, "quor_orvexfile_shutdown", 1, QUOR_ORVEXFILE_E_NOT_INITIALIZED, "", ""},
          {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_initialize",
           "quor_orvexfile_initialize"},
          {0, "quor_orvexfile_initialize", 1, QUOR_ORVEXFILE_E_INVALID_ARG, "", ""},
      });
}

TEST_F(ModuleLogTest, ShutdownRefusedWhileServicesAreInUse) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  // Set only after the start has succeeded, so that the shutdown is the call that meets the busy
  // status.
  quor_manager_testing_unregister_busy(0x90010006u);
  manager_.clear_logs();
  EXPECT_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_BUSY);
  constexpr const char* kFailed = "Orvex-File Shutdown Failed: services still in use";
  // The failure text goes out under both packages before the export's own record, which carries
  // the mapped QUOR_ORVEXFILE_E_BUSY and not the injected 0x90010006.
  expect_records(
      manager_.logs(),
      {
          {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_shutdown", "quor_orvexfile_shutdown"},
          {0, "", 1, 0x00820000u, kFailed, kFailed},
          {0, "", 1, 0x00310000u, kFailed, kFailed},
          {0, "quor_orvexfile_shutdown", 1, QUOR_ORVEXFILE_E_BUSY, "", ""},
      });
  // The refused shutdown left the count at 1, so one successful shutdown is still owed.
  quor_manager_testing_unregister_busy(0);
  EXPECT_OK(quor_orvexfile_shutdown());
}

// Both calls are made without an initialize, so their trace does not depend on a running module.
TEST_F(ModuleLogTest, VersionAndBuildDateWriteTheirTrace) {
  manager_.clear_logs();
  static_cast<void>(quor_orvexfile_get_version());
  static_cast<void>(quor_orvexfile_get_build_date());
  expect_records(manager_.logs(),
                 {
                     {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_get_version",
                      "quor_orvexfile_get_version"},
                     {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_get_build_date",
                      "quor_orvexfile_get_build_date"},
                 });
}

TEST_F(ModuleLogTest, MasksChooseTheRecords) {
  // Information only for the module, nothing for the lifecycle package: one message, no trace.
  manager_.set_mask(0x82, QUOR_LOG_LEVEL_INFO);
  manager_.set_mask(0x31, QUOR_LOG_LEVEL_ERROR);
  manager_.clear_logs();
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ASSERT_OK(quor_orvexfile_shutdown());
  EXPECT_STATUS(quor_orvexfile_shutdown(),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);  // error level is off for 0x82
  // With every level on, the three calls would write 3 + 3 + 2 = 8 records. The masks drop the
  // three traces, the two texts of 0x31 and the error record, which leaves two.
  expect_records(manager_.logs(),
                 {
                     {0, "", 4, 0x00820000u, kInitFormat, kInitMessage},
                     {0, "", 4, 0x00820000u, "Orvex-File Shutdown", "Orvex-File Shutdown"},
                 });
}

class ModuleStartFailureLogTest : public ModuleTest {
 protected:
  ModuleStartFailureLogTest() : ModuleTest(start_failure_logging()) {}
  // Static because it runs to build the base class's argument, before the fixture object exists.
  static TestManagerOptions start_failure_logging() {
    TestManagerOptions options = module_logging();
    // The record of the injected status 0x90010006 is filtered by that status's own package, 0x01,
    // and the zero default mask would drop it.
    options.masks.emplace_back(0x01, QUOR_LOG_LEVEL_ERROR);  // the injected status's package
    return options;
  }
};

TEST_F(ModuleStartFailureLogTest, FailedStart) {
  // The fourth request is the one for the GDO table, so three tables are already held and the
  // unwinding has something to give back.
  quor_manager_testing_fail_get_interface(4, 0x90010006u);
  manager_.clear_logs();
  EXPECT_STATUS(quor_orvexfile_initialize(context()), QUOR_ORVEXFILE_E_INIT_FAILED);
  std::vector<LogRecord> logs = manager_.logs();
  // The unwinding's records: the teardown's message, the failure where it was found, then the
  // export's record.
  ASSERT_EQ(logs.size(), 5u);
  // The record written where the failure was found has a real source line. It only has to be
  // nonzero, and clearing it in this local copy keeps the test independent of where that line
  // stands.
  EXPECT_NE(logs[3].line, 0u);
  logs[3].line = 0;
  // No version text appears because the start never completed, yet the unwinding writes the same
  // shutdown text as a normal teardown.
  expect_records(logs,
                 {
                     {0, "[api_trace]", 8, 0x00820000u, "quor_orvexfile_initialize",
                      "quor_orvexfile_initialize"},
                     {0, "", 4, 0x00820000u, "Orvex-File Shutdown", "Orvex-File Shutdown"},
                     {0, "", 4, 0x00310000u, "Orvex-File Shutdown", "Orvex-File Shutdown"},
                     {0, "quor_orvex_file", 1, 0x90010006u, "", ""},
                     {0, "quor_orvexfile_initialize", 1, QUOR_ORVEXFILE_E_INIT_FAILED, "", ""},
                 });
}

}  // namespace
}  // namespace orvex::testing
