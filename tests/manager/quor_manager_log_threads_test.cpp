// Log capture from many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/test_manager.h"
#include "quor_manager.h"

namespace {

using orvex::testing::LogRecord;
using orvex::testing::TestManager;

// Eight threads write 500 records each through the log function; the test then checks that all
// 4000 arrived and that each thread's own order survived.
TEST(LogCaptureThreads, ConcurrentWritersLoseNoRecord) {
  TestManager manager;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The thread number travels in the line field, so the reader can tell the writers apart.
        quor_manager_log_function(static_cast<uint32_t>(t), nullptr, 8, 0x820000, "t%d i%d", t, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<LogRecord> logs = manager.logs();
  ASSERT_EQ(logs.size(), static_cast<size_t>(kThreads * kPerThread));
  // Each thread's records keep their order.
  std::vector<int> next(kThreads, 0);
  // Threads may interleave freely, so next[t] holds the i expected in thread t's next record.
  for (const LogRecord& record : logs) {
    int t = static_cast<int>(record.line);
    EXPECT_EQ(record.message, "t" + std::to_string(t) + " i" + std::to_string(next[t]));
    ++next[t];
  }
}

}  // namespace
