// Error records are per thread: threads writing at the same time each read back their own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/test_manager.h"
#include "quor_manager.h"

namespace {

using orvex::testing::TestManager;

// Eight threads write and read error records at the same time through one shared table, and each
// must get back exactly what it wrote last. Status, text and sequence all depend on the thread or
// the round, so a record shared between threads would show up as a mismatch.
TEST(ErrorsThreads, EachThreadReadsItsOwnRecord) {
  TestManager manager;
  const void* table = nullptr;
  ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_ERRORINFO, 0, 0, &table), 0u);
  const auto* errors = static_cast<const quor_errorinfo_interface_t*>(table);

  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<uintptr_t> thread_ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([errors, t, &thread_ids] {
      quor_error_record_t record{};
      ASSERT_EQ(errors->error_get(&record), 0u);
      uintptr_t start = record.sequence;  // a fresh thread starts with its own record
      EXPECT_EQ(record.status, 0u);
      for (int i = 0; i < kRounds; ++i) {
        // Packs thread and round into one value: thread 3 in round 5 gives 0x90030005. Rounds stay
        // below 2000 and so do not reach the thread's bits.
        auto status = static_cast<quor_status_t>(0x90000000u | static_cast<uint32_t>(t << 16) |
                                                 static_cast<uint32_t>(i));
        // Alternates between the two writers, which must advance the same sequence.
        if (i % 2 == 0) {
          ASSERT_EQ(errors->error_set_format(status, static_cast<quor_status_t>(t), "api",
                                             "thread %d round %d", t, i),
                    0u);
        } else {
          ASSERT_EQ(error_info_set(status, static_cast<quor_status_t>(t), "api", "plain"), 0u);
        }
        ASSERT_EQ(errors->error_get(&record), 0u);
        ASSERT_EQ(record.status, status);
        ASSERT_EQ(record.source_status, static_cast<uintptr_t>(t));
        std::string expected =
            i % 2 == 0 ? "thread " + std::to_string(t) + " round " + std::to_string(i) : "plain";
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(record.message)), expected);
        // Round 0 expects start + 1; a write by another thread to this record would break the
        // count.
        ASSERT_EQ(record.sequence, start + static_cast<uintptr_t>(i) + 1);
      }
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
      thread_ids[static_cast<size_t>(t)] = record.thread_id;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uintptr_t> distinct(thread_ids.begin(), thread_ids.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(errors->release(errors), 0u);
}

}  // namespace
