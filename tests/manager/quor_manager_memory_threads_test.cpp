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

// More threads at once than the service has stripes of their own, blocks freed by a thread other
// than the one that made them, and threads that end and give their stripes to later ones: the
// counts stay exact.
TEST_F(MemoryThreads, CountsStayExactBeyondTheStripesAndAcrossThreads) {
  constexpr int kThreads = 160;
  constexpr int kPerThread = 10;
  constexpr size_t kSize = 40;
  const uint64_t bytes = quor_manager_testing_live_bytes();
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<void*>> made(kThreads);
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&holding, &mine = made[static_cast<size_t>(t)]] {
        for (int i = 0; i < kPerThread; ++i) mine.push_back(quor_mem_alloc(kSize));
        // Every thread stays until all have allocated, so that all of them count at once.
        holding.fetch_add(1);
        while (holding.load() < kThreads) std::this_thread::yield();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(quor_manager_testing_live_blocks(), baseline + uint64_t{kThreads} * kPerThread);
    EXPECT_EQ(quor_manager_testing_live_bytes(), bytes + uint64_t{kThreads} * kPerThread * kSize);
    for (const std::vector<void*>& blocks : made) {
      for (void* block : blocks) quor_mem_free(block);
    }
    EXPECT_EQ(quor_manager_testing_live_blocks(), baseline);
    EXPECT_EQ(quor_manager_testing_live_bytes(), bytes);
  }
  EXPECT_EQ(quor_manager_testing_alloc_count(), uint64_t{2} * kThreads * kPerThread);
}

}  // namespace
