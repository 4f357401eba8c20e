// Memory service under concurrent use: exact counters and peaks, and one injected failure among
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

struct MemoryThreads : ::testing::Test {
  void SetUp() override {
    quor_manager_testing_alloc_reset();
    baseline = quor_manager_testing_live_blocks();
  }
  void TearDown() override {
    quor_manager_testing_alloc_reset();
    EXPECT_EQ(quor_manager_testing_live_blocks(), baseline);
  }
  uint64_t baseline = 0;
};

TEST_F(MemoryThreads, CountersAreExactUnderConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      std::vector<void*> blocks;
      for (int i = 0; i < kPerThread; ++i) blocks.push_back(quor_mem_alloc(32));
      for (void* block : blocks) quor_mem_free(block);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(quor_manager_testing_alloc_count(), uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(quor_manager_testing_live_blocks(), baseline);
}

TEST_F(MemoryThreads, PeakIsExactWhenEveryThreadHoldsItsBlocksAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  constexpr size_t kSize = 24;
  quor_manager_testing_peak_reset();
  const uint64_t bytes = quor_manager_testing_live_bytes();
  const uint64_t blocks = quor_manager_testing_live_blocks();
  // Every thread allocates all its blocks, waits until all threads hold theirs, then frees.
  std::atomic<int> holding{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&holding] {
      std::vector<void*> held;
      for (int i = 0; i < kPerThread; ++i) {
        held.push_back(quor_mem_alloc(kSize));
        if (i % 2 == 1) held.back() = quor_mem_realloc(held.back(), kSize);  // same size
      }
      holding.fetch_add(1);
      while (holding.load() < kThreads) std::this_thread::yield();
      for (void* block : held) quor_mem_free(block);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(quor_manager_testing_peak_bytes(), bytes + uint64_t{kThreads} * kPerThread * kSize);
  EXPECT_EQ(quor_manager_testing_peak_blocks(), blocks + uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(quor_manager_testing_live_bytes(), bytes);
}

TEST_F(MemoryThreads, FailAtFailsOneAllocationAmongThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  quor_manager_testing_fail_alloc_at(1234);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < kPerThread; ++i) {
        void* block = quor_mem_alloc(8);
        if (block == nullptr) failures.fetch_add(1);
        quor_mem_free(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

}  // namespace
