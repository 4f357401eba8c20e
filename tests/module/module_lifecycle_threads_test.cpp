// Initialize and shutdown called from many threads at once: the initialization lock serializes
// the starts and teardowns, the count stays exact, and exports called while a thread holds its
// own initialization see a running module.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "frame/module_frame.h"
#include "module/module_test_support.h"

namespace orvex::testing {
namespace {

constexpr ExportEntry kThreadCall{"quor_orvexfile_test_thread_call", kUnitModule};

quor_status_t thread_call(const char* text) {
  return run_export(kThreadCall, [&](const CallFrame&) -> Status {
    ORVEX_TRY(CallFrame::require(text != nullptr));
    return module_handle_manager() != nullptr && module_metadata_callback_lock() != nullptr
               ? kOk
               : Status(QUOR_ORVEXFILE_E_NO_DATA);
  });
}

TestManagerOptions quiet() {
  TestManagerOptions options;
  options.default_mask = QUOR_LOG_LEVEL_ERROR;
  return options;
}

class ModuleLifecycleThreadsTest : public ModuleTest {
 protected:
  ModuleLifecycleThreadsTest() : ModuleTest(quiet()) {}
};

TEST_F(ModuleLifecycleThreadsTest, ConcurrentInitializeAndShutdownStayBalanced) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (quor_orvexfile_initialize(context()) != 0) ++failures;
        // This thread's initialization keeps the module running until its shutdown.
        if (thread_call("text") != 0) ++failures;
        if (thread_call(nullptr) != QUOR_ORVEXFILE_E_INVALID_ARG) ++failures;
        if (quor_orvexfile_shutdown() != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(module_init_count(), 0u);
  expect_nothing_held();
  EXPECT_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
}

}  // namespace
}  // namespace orvex::testing
