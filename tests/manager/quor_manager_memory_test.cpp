// Memory service: the operations, the allocation numbering, live blocks and bytes with their
// peaks, failure injection, and the scenario driver built on them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/test_manager.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::testing::AllocFailureOptions;
using orvex::testing::AllocFailureStep;
using orvex::testing::for_each_alloc_failure;

// Exercises the quor_mem operations while watching the testing counters for numbered allocations,
// live blocks, live bytes and peaks. The fixture restarts the numbering around each test and
// compares live blocks with the count taken in SetUp, so a test that keeps a block fails in
// TearDown. Failures are injected by allocation number, which is why tests either count from the
// fresh reset or ask for the current count plus one. The last tests hand whole scenarios to
// for_each_alloc_failure, which reruns them with a different failure point each time.
struct Memory : ::testing::Test {
  void SetUp() override {
    quor_manager_testing_alloc_reset();
    baseline = quor_manager_testing_live_blocks();
  }
  void TearDown() override {
    // Also drops any failure point a test left set, so that it cannot reach the next test.
    quor_manager_testing_alloc_reset();
    EXPECT_EQ(quor_manager_testing_live_blocks(), baseline);
  }
  // Blocks that were live before the test; they need not be zero, so counts are compared relative
  // to this.
  uint64_t baseline = 0;
};

TEST_F(Memory, AllocationsAreNumberedAndLiveBlocksCounted) {
  void* a = quor_mem_alloc(16);
  void* b = quor_mem_calloc(4, 8);
  void* c = quor_mem_realloc(nullptr, 10);  // a NULL block allocates
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(quor_manager_testing_alloc_count(), 3u);
  EXPECT_EQ(quor_manager_testing_live_blocks(), baseline + 3);
  void* grown = quor_mem_realloc(a, 4096);  // resizing counts as an allocation, not a new block
  ASSERT_NE(grown, nullptr);
  // Three allocations plus the resize give number 4, while the live count stays at three above the
  // baseline.
  EXPECT_EQ(quor_manager_testing_alloc_count(), 4u);
  EXPECT_EQ(quor_manager_testing_live_blocks(), baseline + 3);
  quor_mem_free(grown);
  quor_mem_free(b);
  quor_mem_free(c);
  // Freeing null does nothing; if it were counted, the live count would fall below the baseline.
  quor_mem_free(nullptr);
  EXPECT_EQ(quor_manager_testing_live_blocks(), baseline);
}

TEST_F(Memory, LiveBytesFollowEverySizeChange) {
  const uint64_t bytes = quor_manager_testing_live_bytes();
  void* a = quor_mem_alloc(100);
  void* b = quor_mem_calloc(3, 7);
  void* c = quor_mem_alloc(0);  // a 1-byte block
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  // The calloc of 3 times 7 adds 21 bytes, and the zero-size request counts as 1.
  EXPECT_EQ(quor_manager_testing_live_bytes(), bytes + 100 + 21 + 1);
  void* grown = quor_mem_realloc(a, 1000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(quor_manager_testing_live_bytes(), bytes + 1000 + 21 + 1);
  void* shrunk = quor_mem_realloc(grown, 10);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(quor_manager_testing_live_bytes(), bytes + 10 + 21 + 1);
  // A refused resize changes nothing.
  quor_manager_testing_fail_alloc_at(quor_manager_testing_alloc_count() + 1);
  // Three allocations and two resizes have used numbers 1 to 5, so this resize is number 6, the
  // one set to fail. The test still owns shrunk and frees it below.
  EXPECT_EQ(quor_mem_realloc(shrunk, 5000), nullptr);
  EXPECT_EQ(quor_manager_testing_live_bytes(), bytes + 10 + 21 + 1);
  quor_mem_free(shrunk);
  quor_mem_free(b);
  quor_mem_free(c);
  EXPECT_EQ(quor_manager_testing_live_bytes(), bytes);
}

TEST_F(Memory, PeaksHoldTheHighestCountsUntilReset) {
  // Earlier tests may have reached higher peaks; after this call both peaks equal what is live
  // now.
  quor_manager_testing_peak_reset();
  const uint64_t blocks = quor_manager_testing_live_blocks();
  const uint64_t bytes = quor_manager_testing_live_bytes();
  EXPECT_EQ(quor_manager_testing_peak_blocks(), blocks);
  EXPECT_EQ(quor_manager_testing_peak_bytes(), bytes);

  void* small[3] = {quor_mem_alloc(8), quor_mem_alloc(8), quor_mem_alloc(8)};
  for (void* block : small) quor_mem_free(block);
  // Three blocks of 8 bytes at once; then one block that grows to more bytes than those three.
  void* big = quor_mem_alloc(10);
  ASSERT_NE(big, nullptr);
  void* grown = quor_mem_realloc(big, 50);
  ASSERT_NE(grown, nullptr);
  void* back = quor_mem_realloc(grown, 20);
  ASSERT_NE(back, nullptr);
  // The two peaks come from different moments: three blocks were live when only 24 bytes were, and
  // 50 bytes were live in a single block. Shrinking to 20 lowers the live bytes but neither peak.
  EXPECT_EQ(quor_manager_testing_peak_blocks(), blocks + 3);
  EXPECT_EQ(quor_manager_testing_peak_bytes(), bytes + 50);
  EXPECT_EQ(quor_manager_testing_live_bytes(), bytes + 20);

  // The reset starts the next peak from what is live now.
  quor_manager_testing_peak_reset();
  // Only back is live at this point, one block of 20 bytes.
  EXPECT_EQ(quor_manager_testing_peak_blocks(), blocks + 1);
  EXPECT_EQ(quor_manager_testing_peak_bytes(), bytes + 20);
  quor_mem_free(back);
  EXPECT_EQ(quor_manager_testing_peak_bytes(), bytes + 20);
  void* later = quor_mem_alloc(5);
  ASSERT_NE(later, nullptr);
  // With back freed, the new block brings the live bytes to just 5 above the start, under the peak
  // of 20; its block count only equals the peak of one.
  EXPECT_EQ(quor_manager_testing_peak_bytes(), bytes + 20);
  EXPECT_EQ(quor_manager_testing_peak_blocks(), blocks + 1);
  quor_mem_free(later);
}

TEST_F(Memory, BlocksKeepTheStrictestFundamentalAlignment) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{8}, size_t{17}, size_t{4096}}) {
    void* block = quor_mem_alloc(size);
    void* zeroed = quor_mem_calloc(size, 1);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kAlign, 0u) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % kAlign, 0u) << size;
    // The new sizes are 1, 4, 10, 25, 52 and 12289, none a multiple of 8, so alignment cannot come
    // from the size alone.
    void* resized = quor_mem_realloc(block, size * 3 + 1);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(resized) % kAlign, 0u) << size;
    quor_mem_free(resized);
    quor_mem_free(zeroed);
  }
}

TEST_F(Memory, CallocZeroesAndRefusesOverflow) {
  auto* bytes = static_cast<unsigned char*>(quor_mem_calloc(100, 3));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(bytes[i], 0) << i;
  quor_mem_free(bytes);
  // The product is about twice what size_t can hold, so the call has to return null instead of a
  // block of the wrapped size.
  EXPECT_EQ(quor_mem_calloc(static_cast<size_t>(-1) / 2, 4), nullptr);
  // Sizes that leave no room for the block's bookkeeping are refused too.
  const uint64_t live_bytes = quor_manager_testing_live_bytes();
  EXPECT_EQ(quor_mem_alloc(static_cast<size_t>(-1)), nullptr);
  // Multiplying by 1 does not overflow, so this request passes the product check and must be
  // refused for lack of room for the bookkeeping.
  EXPECT_EQ(quor_mem_calloc(static_cast<size_t>(-1) - 1, 1), nullptr);
  void* block = quor_mem_alloc(4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(quor_mem_realloc(block, static_cast<size_t>(-1)), nullptr);
  // The refused resize left the block with the caller, so it still has to be freed.
  quor_mem_free(block);
  EXPECT_EQ(quor_manager_testing_live_bytes(), live_bytes);
  EXPECT_EQ(quor_manager_testing_live_blocks(), baseline);
}

TEST_F(Memory, ZeroSizesGiveUsableBlocks) {
  void* block = quor_mem_alloc(0);
  ASSERT_NE(block, nullptr);
  // Resizing to zero does not free: it returns a live block that needs its own free.
  void* same = quor_mem_realloc(block, 0);
  ASSERT_NE(same, nullptr);
  quor_mem_free(same);
}

TEST_F(Memory, ReallocKeepsContentAndLeavesTheBlockOnFailure) {
  auto* text = static_cast<char*>(quor_mem_alloc(6));
  ASSERT_NE(text, nullptr);
  std::memcpy(text, "hello", 6);
  // Aims the failure at the very next allocation, whatever number has been reached.
  quor_manager_testing_fail_alloc_at(quor_manager_testing_alloc_count() + 1);
  EXPECT_EQ(quor_mem_realloc(text, 1000), nullptr);
  EXPECT_STREQ(text, "hello");  // still the caller's
  // Zero switches the injected failure off.
  quor_manager_testing_fail_alloc_at(0);
  auto* grown = static_cast<char*>(quor_mem_realloc(text, 1000));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "hello");
  quor_mem_free(grown);
}

TEST_F(Memory, FailAtFailsExactlyTheNthAllocation) {
  quor_manager_testing_fail_alloc_at(3);
  std::vector<void*> blocks;
  for (int i = 1; i <= 5; ++i) {
    // Mixing calloc (even i) with alloc (odd i) shows that both draw from one numbering.
    void* block = i % 2 == 0 ? quor_mem_calloc(1, 8) : quor_mem_alloc(8);
    EXPECT_EQ(block == nullptr, i == 3) << "allocation " << i;
    if (block != nullptr) blocks.push_back(block);
  }
  EXPECT_EQ(quor_manager_testing_alloc_count(), 5u);  // the failed one is counted
  // Five attempts less the refused one leave four live blocks.
  EXPECT_EQ(quor_manager_testing_live_blocks(), baseline + 4);
  for (void* block : blocks) quor_mem_free(block);
}

TEST_F(Memory, FailFromFailsEveryAllocationFromTheNthOn) {
  quor_manager_testing_fail_alloc_from(2);
  void* first = quor_mem_alloc(1);
  EXPECT_NE(first, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(quor_mem_alloc(1), nullptr);
  // The first block took number 1 and the loop used 2 to 5, so this resize is number 6 and fails
  // too. The block stays valid and is freed at the end.
  EXPECT_EQ(quor_mem_realloc(first, 100), nullptr);
  quor_manager_testing_alloc_reset();  // switches failure off and restarts the numbering
  EXPECT_EQ(quor_manager_testing_alloc_count(), 0u);
  void* later = quor_mem_alloc(1);
  EXPECT_NE(later, nullptr);
  EXPECT_EQ(quor_manager_testing_alloc_count(), 1u);
  quor_mem_free(first);
  quor_mem_free(later);
}

TEST_F(Memory, CopyMoveFillCompare) {
  char a[8] = "abcdefg";
  char b[8] = {};
  EXPECT_EQ(quor_mem_copy(b, a, 8), b);
  EXPECT_STREQ(b, "abcdefg");
  EXPECT_EQ(quor_mem_compare(a, b, 8), 0);
  // Moves "abcdef" up by one and leaves the NUL in a[7] alone. A plain forward byte copy would
  // overwrite each source byte before reading it and fill the text with 'a'.
  EXPECT_EQ(quor_mem_move(a + 1, a, 6), a + 1);  // overlapping
  EXPECT_STREQ(a, "aabcdef");
  EXPECT_NE(quor_mem_compare(a, b, 8), 0);
  EXPECT_EQ(quor_mem_fill(b, 'x', 3), b);
  EXPECT_EQ(std::string(b, 3), "xxx");
  // With a length of zero, null pointers are accepted and compare equal.
  EXPECT_EQ(quor_mem_compare(nullptr, nullptr, 0), 0);
  EXPECT_LT(quor_mem_compare("abc", "abd", 3), 0);
}

// ---- the scenario driver --------------------------------------------------------------------

// Makes three blocks, gives them all back on failure, and hands the last one out on success.
quor_status_t three_blocks(void** out) {
  void* a = quor_mem_alloc(1);
  if (a == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  void* b = quor_mem_alloc(1);
  if (b == nullptr) {
    quor_mem_free(a);
    return QUOR_MANAGER_E_NO_MEMORY;
  }
  void* c = quor_mem_alloc(1);
  // Both helpers are freed before c is tested, so the success path and the failure path alike keep
  // nothing but c.
  quor_mem_free(a);
  quor_mem_free(b);
  if (c == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  *out = c;
  return 0;
}

TEST_F(Memory, DriverFailsEachAllocationInTurn) {
  void* result = nullptr;
  std::vector<AllocFailureStep> steps;
  AllocFailureOptions options;
  // Gives back the block that a successful run hands out. Clearing result prevents a second free,
  // and runs that failed leave it null, which is fine to free.
  options.cleanup = [&result] {
    quor_mem_free(result);
    result = nullptr;
  };
  uint64_t runs = for_each_alloc_failure(
      [&result] { return three_blocks(&result); },
      [&steps](const AllocFailureStep& step) { steps.push_back(step); }, options);
  // The return value counts only the runs with an injected failure, while the callback also sees
  // the final clean run, hence three runs but four steps.
  EXPECT_EQ(runs, 3u);
  ASSERT_EQ(steps.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(steps[i].n, i + 1);
    EXPECT_TRUE(steps[i].injected);
    EXPECT_EQ(steps[i].status, QUOR_MANAGER_E_NO_MEMORY);
  }
  EXPECT_FALSE(steps[3].injected);
  EXPECT_EQ(steps[3].status, 0u);
  EXPECT_EQ(steps[3].allocations, 3u);
}

TEST_F(Memory, DriverReportsALeakNamingTheAllocation) {
  // Kept outside the driver so the blocks can be freed after the leak is reported; otherwise
  // TearDown would fail as well.
  std::vector<void*> leaked;
  EXPECT_NONFATAL_FAILURE(for_each_alloc_failure(
                              [&leaked]() -> quor_status_t {
                                void* a = quor_mem_alloc(1);
                                void* b = quor_mem_alloc(1);
                                // When allocation 1 fails, b is freed below and nothing leaks.
                                // When allocation 2 fails, a is live and stays so, which is why
                                // the expected message names allocation 2.
                                if (b == nullptr) {
                                  leaked.push_back(a);  // forgets to free a
                                  return QUOR_MANAGER_E_NO_MEMORY;
                                }
                                quor_mem_free(a);
                                quor_mem_free(b);
                                return a == nullptr ? QUOR_MANAGER_E_NO_MEMORY : 0;
                              },
                              nullptr),
                          "allocation 2 made to fail");
  for (void* block : leaked) quor_mem_free(block);
}

TEST_F(Memory, DriverWithFailFromFailsTheRestOfTheRunToo) {
  std::vector<uint64_t> failed_counts;
  AllocFailureOptions options;
  // Every allocation from the chosen number on fails, not just that one.
  options.fail_from = true;
  for_each_alloc_failure(
      [&failed_counts]() -> quor_status_t {
        uint64_t failed = 0;
        for (int i = 0; i < 4; ++i) {
          void* block = quor_mem_alloc(1);
          if (block == nullptr) ++failed;
          // Frees at once, so a run leaves nothing behind whichever allocations failed; a null
          // block is accepted.
          quor_mem_free(block);
        }
        failed_counts.push_back(failed);
        return failed != 0 ? QUOR_MANAGER_E_NO_MEMORY : 0;
      },
      nullptr, options);
  // Run n lets n - 1 of the four allocations through: the first run fails all 4, the second 3,
  // then 2 and 1, and the last run, without a failure, 0.
  EXPECT_EQ(failed_counts, (std::vector<uint64_t>{4, 3, 2, 1, 0}));
}

}  // namespace
