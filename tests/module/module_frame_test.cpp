// The call frame shared by the exports, driven through two small exports built on it: one of the
// module's unit (which records a refusal before initialize) and one of the FileInfo unit (which
// only logs it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "frame/module_frame.h"
#include "module/module_test_support.h"
#include "support/xrt_container_common.h"

namespace orvex::testing {
namespace {

// The two entries differ in unit, and the tests that call before initialize depend on it: the same
// test_call body replaces the stored error record under this entry and leaves it alone under the
// next one.
constexpr ExportEntry kModuleCall{"quor_orvexfile_test_module_call", kUnitModule};
constexpr ExportEntry kFileInfoCall{"quor_orvexfile_test_fileinfo_call", "vrel_fileinfo"};

int g_work_runs = 0;
// Line of the frame.handle() call in test_call, stored at run time so that the expected log texts
// follow when code above it moves.
int g_handle_line = 0;

// The shape of an export: a required text, the object's handle, then the work.
quor_status_t test_call(const ExportEntry& exported, const void* handle, uint32_t magic,
                        const char* text, uint32_t work_result) {
  // The text is checked before the handle, so a null text returns before g_handle_line is written
  // and before the handle is looked at.
  return run_export(exported, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(text != nullptr));
    // The +1 names the very next line, so nothing may be put between this statement and the handle
    // check.
    g_handle_line = __LINE__ + 1;
    ORVEX_TRY(frame.handle(handle, magic));
    // Reached only when both checks passed, which lets a count of 0 prove that a refusal came
    // before the work. The result goes back raw, and run_export does the mapping.
    ++g_work_runs;
    return work_result;
  });
}

TestManagerOptions module_logging() {
  TestManagerOptions options;
  options.default_mask = 0;
  options.masks = {{0x82, 0xF}, {0x83, 0xF}};
  return options;
}

class CallFrameTest : public ModuleTest {
 protected:
  CallFrameTest() : ModuleTest(module_logging()) {}

  // The counter is a global that outlives the fixture, so each test has to start it from 0.
  void SetUp() override { g_work_runs = 0; }

  // Initializes the module and registers the address of object_ as a handle with kQueryMagic. The
  // logs are cleared last, so a test sees only the records of its own calls. If an assertion fails
  // here, registered_ stays false and TearDown has nothing to release.
  void start() {
    ASSERT_OK(quor_orvexfile_initialize(context()));
    ASSERT_EQ(module_handle_manager()->handle_register(module_package_token(), &object_,
                                                       kQueryMagic, nullptr),
              0u);
    registered_ = true;
    manager_.clear_logs();
  }

  // The handle is released while the module is still up, before the base class tears down. Tests
  // that never call start() skip the release.
  void TearDown() override {
    if (module_initialized() && registered_) {
      EXPECT_EQ(module_handle_manager()->handle_release(&object_), 0u);
    }
    ModuleTest::TearDown();
  }

  // Error records (level 1) as "unit@line:status" texts.
  std::vector<std::string> errors() {
    // Trace records are filtered out here. The "%08x" form must match the one in at(): 0x90140001
    // becomes "90140001" in both.
    std::vector<std::string> out;
    for (const LogRecord& r : manager_.logs()) {
      if (r.level != QUOR_LOG_LEVEL_ERROR) continue;
      char status[16];
      std::snprintf(status, sizeof status, "%08x", r.package_word);
      out.push_back(r.unit + "@" + std::to_string(r.line) + ":" + status);
    }
    return out;
  }

  static std::string at(const std::string& unit, int line, uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", status);
    return unit + "@" + std::to_string(line) + ":" + text;
  }

  // Only its address matters, as the handle value; the tests never read its content.
  int object_ = 0;
  bool registered_ = false;
};

TEST_F(CallFrameTest, BeforeInitializeTheModuleUnitRecordsTheRefusal) {
  // Seeds the record with another call's name, so that the checks below can tell an overwritten
  // record from an untouched one.
  ASSERT_OK(error_info_set(QUOR_ORVEXFILE_E_INVALID_ARG, 0x90010001u, "earlier_call", nullptr));
  manager_.clear_logs();
  EXPECT_STATUS(test_call(kModuleCall, &object_, kQueryMagic, "text", 0),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(g_work_runs, 0);
  ErrorRecord record = error_record();
  EXPECT_STATUS(record.status, QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_STATUS(record.source_status, QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(record.api_name, kModuleCall.name);
  EXPECT_FALSE(record.has_message);
  EXPECT_EQ(errors(),
            std::vector<std::string>{at(kModuleCall.name, 0, QUOR_ORVEXFILE_E_NOT_INITIALIZED)});
  // One trace record comes first, then the error checked above.
  ASSERT_EQ(manager_.logs().size(), 2u);
  EXPECT_EQ(manager_.logs()[0].unit, "[api_trace]");
  EXPECT_EQ(manager_.logs()[0].format, kModuleCall.name);
}

TEST_F(CallFrameTest, BeforeInitializeOtherUnitsOnlyLog) {
  ASSERT_OK(error_info_set(QUOR_ORVEXFILE_E_INVALID_ARG, 0x90010001u, "earlier_call", nullptr));
  manager_.clear_logs();
  // Nothing is checked before the initialization: not even a missing handle or text.
  EXPECT_STATUS(test_call(kFileInfoCall, nullptr, kFileInfoMagic, nullptr, 0),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(g_work_runs, 0);
  // The seeded name is still there, so the refusal did not touch the record.
  EXPECT_EQ(error_record().api_name, "earlier_call");
  EXPECT_EQ(errors(),
            std::vector<std::string>{at(kFileInfoCall.name, 0, QUOR_ORVEXFILE_E_NOT_INITIALIZED)});
}

TEST_F(CallFrameTest, ValidHandleRunsTheWorkAndMapsItsResult) {
  start();
  EXPECT_EQ(test_call(kModuleCall, &object_, kQueryMagic, "text", 0), 0u);
  EXPECT_EQ(g_work_runs, 1);
  // An outcome that is not a failure is mapped but not logged.
  EXPECT_STATUS(test_call(kModuleCall, &object_, kQueryMagic, "text", kContainerNotFound),
                QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_TRUE(errors().empty());
  // A foreign failure is mapped and logged under the export's name.
  EXPECT_STATUS(test_call(kModuleCall, &object_, kQueryMagic, "text", 0x90140001u),
                QUOR_ORVEXFILE_E_PACKAGE_4_20);
  // One entry is enough without clearing the logs, because the two calls before this one logged no
  // error.
  EXPECT_EQ(errors(),
            std::vector<std::string>{at(kModuleCall.name, 0, QUOR_ORVEXFILE_E_PACKAGE_4_20)});
  EXPECT_EQ(g_work_runs, 3);
}

TEST_F(CallFrameTest, MissingArgumentIsLoggedUnderTheExportsName) {
  start();
  EXPECT_STATUS(test_call(kModuleCall, &object_, kQueryMagic, nullptr, 0),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(g_work_runs, 0);
  EXPECT_EQ(errors(),
            std::vector<std::string>{at(kModuleCall.name, 0, QUOR_ORVEXFILE_E_INVALID_ARG)});
}

TEST_F(CallFrameTest, MissingHandleIsLoggedWithUnitAndLine) {
  start();
  EXPECT_STATUS(test_call(kFileInfoCall, nullptr, kFileInfoMagic, "text", 0),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(g_work_runs, 0);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          at("vrel_fileinfo", g_handle_line, QUOR_ORVEXFILE_E_INVALID_ARG),
                          at(kFileInfoCall.name, 0, QUOR_ORVEXFILE_E_INVALID_ARG)}));
}

TEST_F(CallFrameTest, InvalidHandlesKeepTheirLow17Bits) {
  start();
  const quor_handlemanager_interface_t* handles = module_handle_manager();
  int unknown = 0;
  int released = 0;
  // Registered and released again, so this address was once a valid handle with the right magic.
  ASSERT_EQ(handles->handle_register(module_package_token(), &released, kQueryMagic, nullptr), 0u);
  ASSERT_EQ(handles->handle_release(&released), 0u);

  struct Case {
    const char* label;
    const void* handle;
    uint32_t magic;
  };
  const Case cases[] = {{"wrong magic", &object_, kFileInfoMagic},
                        {"unknown address", &unknown, kQueryMagic},
                        {"released handle", &released, kQueryMagic}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    manager_.clear_logs();
    // The handle manager is asked directly, so the expected status is derived from its answer and
    // not fixed in the test.
    uint32_t raw = handles->handle_validate(c.handle, c.magic);
    ASSERT_NE(raw, 0u);
    // The mask keeps bits 0 to 16 and the prefix supplies the rest. A raw 0x90150001, for example,
    // would keep 0x10001, where a 16-bit mask would keep only 0x0001.
    uint32_t expected = (raw & 0x1FFFFu) | QUOR_ORVEXFILE_FAILURE_PREFIX;
    EXPECT_EQ(test_call(kModuleCall, c.handle, c.magic, "text", 0), expected);
    EXPECT_EQ(errors(), (std::vector<std::string>{at(kUnitModule, g_handle_line, expected),
                                                  at(kModuleCall.name, 0, expected)}));
  }
  EXPECT_EQ(g_work_runs, 0);
  // The refused address was not written to.
  EXPECT_EQ(unknown, 0);
}

TEST_F(CallFrameTest, FailFoundByTheWorkIsLoggedWhereFound) {
  start();
  int fail_line = 0;
  auto call = [&](uint32_t found) {
    return run_export(kModuleCall, [&](const CallFrame& frame) -> Status {
      // As in test_call, the fail() call must stay on the line right after this one.
      fail_line = __LINE__ + 1;
      return frame.fail(found);
    });
  };
  EXPECT_STATUS(call(QUOR_ORVEXFILE_E_NO_MEMORY), QUOR_ORVEXFILE_E_NO_MEMORY);
  EXPECT_EQ(errors(),
            (std::vector<std::string>{at(kUnitModule, fail_line, QUOR_ORVEXFILE_E_NO_MEMORY),
                                      at(kModuleCall.name, 0, QUOR_ORVEXFILE_E_NO_MEMORY)}));
  manager_.clear_logs();
  // The same fail() path with a status that is not a failure: it is returned unchanged and neither
  // the unit nor the export logs it.
  EXPECT_STATUS(call(QUOR_ORVEXFILE_NOT_FOUND), QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_TRUE(errors().empty());
}

TEST_F(CallFrameTest, LockedRunsTheWorkUnderTheLock) {
  start();
  XrtCritsec* lock = module_metadata_callback_lock();
  int runs = 0;
  std::atomic<bool> entered{false};
  // Declared outside the work because it can be joined only after the lock is free; a join inside
  // would wait forever on a thread that waits for this one.
  std::thread other;
  quor_status_t status = run_export(kModuleCall, [&](const CallFrame& frame) -> Status {
    return frame.locked(lock, [&]() -> Status {
      ++runs;
      // Another thread cannot take the lock while the work runs.
      other = std::thread([&] {
        ScopedLock guard(lock);
        entered.store(true);
      });
      // Gives the other thread time to reach the lock. However it is scheduled, it cannot set
      // entered while the lock is held.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(entered.load());
      // The lock is recursive: work under it may take it again.
      return frame.locked(lock, [&]() -> Status {
        ++runs;
        // The status passes out through both locked() calls and run_export unchanged.
        return QUOR_ORVEXFILE_E_DUPLICATE_IDENT;
      });
    });
  });
  // The join returns only if both levels gave the lock back, and after it entered must be true.
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_STATUS(status, QUOR_ORVEXFILE_E_DUPLICATE_IDENT);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace orvex::testing
