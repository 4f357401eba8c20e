// xrt_hashmap: the hash, linear probing with wrap-around, the zero-key slot, the overwrite flag,
// growth, bad input and out-of-memory, checked against std::unordered_map on random sequences.
#include "support/xrt_hashmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "quor_manager_testing.h"
#include "support/xrt_package.h"
#include "support/xrt_vector.h"

namespace orvex {
namespace {

// The delete callback gets just a key and a value, with no context pointer, so the pairs it
// reports have to be collected in a global. SetUp empties it before each test.
std::vector<std::pair<uint32_t, uint32_t>> g_deleted;
void record_delete(uint32_t key, uint32_t value) { g_deleted.emplace_back(key, value); }

class HashmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
    g_deleted.clear();
  }
  void TearDown() override { EXPECT_OK(xrt_datatypes_shutdown()); }

  // A failed create is reported with EXPECT, because the fatal ASSERT macros cannot be used in a
  // function that returns a value. The caller then gets a null map.
  XrtHashmap* make(uint32_t flags) {
    XrtHashmap* m = nullptr;
    EXPECT_OK(xrt_hashmap_create(&m, flags, record_delete));
    return m;
  }

  testing::TestManager manager_;
};

// A failed get comes back as 0xDEADBEEF, so one comparison checks both status and value. A key
// that really holds that number would look missing.
uint32_t value_of(XrtHashmap* m, uint32_t key) {
  uint32_t value = 0xDEADBEEF;
  if (!xrt_hashmap_get(m, key, &value).ok()) return 0xDEADBEEF;
  return value;
}

TEST_F(HashmapTest, HashIsTheMurmurFinaliser) {
  // Zero stays zero through xor-shifts and multiplications, so this hash cannot tell key 0 from an
  // empty input.
  EXPECT_EQ(xrt_hashmap_hash(0), 0u);
  EXPECT_EQ(xrt_hashmap_hash(1), 0x514E28B7u);
  EXPECT_EQ(xrt_hashmap_hash(0xFFFFFFFFu), 0x81F16F39u);
}

TEST_F(HashmapTest, ZeroKeyLivesInItsOwnSlot) {
  XrtHashmap* m = make(0);
  EXPECT_STATUS(xrt_hashmap_get(m, 0, nullptr), kContainerNotFound);
  ASSERT_OK(xrt_hashmap_set(m, 0, 41));
  EXPECT_EQ(value_of(m, 0), 41u);
  EXPECT_STATUS(xrt_hashmap_set(m, 0, 42), kContainerKeyExists);  // no overwrite flag
  EXPECT_EQ(value_of(m, 0), 41u);
  ASSERT_OK(xrt_hashmap_set(m, 7, 70));
  EXPECT_OK(xrt_hashmap_destroy(m));
  // The test does not depend on the order in which destroy reports the pairs, so they are sorted
  // before the comparison.
  std::sort(g_deleted.begin(), g_deleted.end());
  EXPECT_EQ(g_deleted, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 41}, {7, 70}}));
}

TEST_F(HashmapTest, OverwriteFlagDecidesAboutExistingKeys) {
  XrtHashmap* strict = make(0);
  XrtHashmap* loose = make(kXrtHashmapOverwrite);
  for (XrtHashmap* m : {strict, loose}) {
    ASSERT_OK(xrt_hashmap_set(m, 5, 1));
    ASSERT_OK(xrt_hashmap_set(m, 0, 1));
  }
  // Drops earlier log records, so that the single record expected below can only come from the
  // refused set.
  manager_.clear_logs();
  EXPECT_STATUS(xrt_hashmap_set(strict, 5, 2), kContainerKeyExists);
  EXPECT_EQ(value_of(strict, 5), 1u);
  ASSERT_EQ(manager_.logs().size(), 1u);
  EXPECT_EQ(manager_.logs()[0].unit, "xrt_hashmap");
  EXPECT_STATUS(manager_.logs()[0].package_word, kContainerKeyExists);
  EXPECT_OK(xrt_hashmap_set(loose, 5, 2));
  EXPECT_OK(xrt_hashmap_set(loose, 0, 2));
  EXPECT_EQ(value_of(loose, 5), 2u);
  EXPECT_EQ(value_of(loose, 0), 2u);
  EXPECT_TRUE(g_deleted.empty());  // an overwritten value is not passed to the callback
  EXPECT_OK(xrt_hashmap_destroy(loose));
  std::sort(g_deleted.begin(), g_deleted.end());
  EXPECT_EQ(g_deleted, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {5, 2}}));
  // Destroyed after the comparison, so its own pairs (0, 1) and (5, 1) do not mix with those of
  // the overwriting map.
  EXPECT_OK(xrt_hashmap_destroy(strict));
}

TEST_F(HashmapTest, ProbingWrapsAroundTheEndOfTheSlots) {
  // Keys whose home is the last of 16 slots: the later ones wrap to the front.
  std::vector<uint32_t> keys;
  // The home slot is the hash masked with 15. The first key takes slot 15 and the next four go to
  // slots 0 to 3. Five keys stay below the growth limit, so the mask does not change while the
  // test runs.
  for (uint32_t k = 1; keys.size() < 5; ++k) {
    if ((xrt_hashmap_hash(k) & 15) == 15) keys.push_back(k);
  }
  XrtHashmap* m = make(0);
  for (uint32_t k : keys) ASSERT_OK(xrt_hashmap_set(m, k, k * 3));
  for (uint32_t k : keys) EXPECT_EQ(value_of(m, k), k * 3);
  // A key with the same home that was never set is not found past the run.
  uint32_t absent = keys.back() + 1;
  while ((xrt_hashmap_hash(absent) & 15) != 15) ++absent;
  // The lookup starts at slot 15, passes the five occupied slots and ends at the empty slot 4. The
  // preset 99 shows that a miss leaves the output alone.
  uint32_t value = 99;
  EXPECT_STATUS(xrt_hashmap_get(m, absent, &value), kContainerNotFound);
  EXPECT_EQ(value, 99u);
  EXPECT_OK(xrt_hashmap_destroy(m));
}

TEST_F(HashmapTest, GrowsBeforeThreeQuartersAndFailsCleanlyWhenGrowingFails) {
  XrtHashmap* m = make(0);
  // 16 slots hold 11 keys (16 x 3 > 12 x 4 is false for the 12th).
  quor_manager_testing_alloc_reset();
  // The allocation count was reset after create, so zero here means that eleven inserts fit into
  // the slots the map started with.
  for (uint32_t k = 1; k <= 11; ++k) ASSERT_OK(xrt_hashmap_set(m, k, k));
  EXPECT_EQ(quor_manager_testing_alloc_count(), 0u);
  // Makes the next allocation fail, which is the one the 12th key needs for growing. The failed
  // set must leave the eleven stored keys readable.
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_STATUS(xrt_hashmap_set(m, 12, 12), kContainerNoMemory);
  quor_manager_testing_fail_alloc_at(0);
  for (uint32_t k = 1; k <= 11; ++k) EXPECT_EQ(value_of(m, k), k);
  EXPECT_EQ(value_of(m, 12), 0xDEADBEEFu);
  // The zero key needs no slot, and an existing key no growth.
  quor_manager_testing_fail_alloc_from(1);
  EXPECT_OK(xrt_hashmap_set(m, 0, 5));
  EXPECT_STATUS(xrt_hashmap_set(m, 3, 5), kContainerKeyExists);
  quor_manager_testing_fail_alloc_from(0);
  // With 32 slots, 23 keys pass since 96 > 92, while the 24th gives 96 > 96, which is false, and
  // grows the map. The zero key stored above does not count towards this limit.
  ASSERT_OK(xrt_hashmap_set(m, 12, 12));  // to 32 slots: 23 keys fit
  quor_manager_testing_alloc_reset();
  for (uint32_t k = 13; k <= 23; ++k) ASSERT_OK(xrt_hashmap_set(m, k, k));
  EXPECT_EQ(quor_manager_testing_alloc_count(), 0u);
  ASSERT_OK(xrt_hashmap_set(m, 24, 24));
  EXPECT_EQ(quor_manager_testing_alloc_count(), 1u);
  for (uint32_t k = 1; k <= 24; ++k) EXPECT_EQ(value_of(m, k), k);
  EXPECT_OK(xrt_hashmap_destroy(m));
  // Keys 1 to 24 plus the zero key.
  EXPECT_EQ(g_deleted.size(), 25u);
}

TEST_F(HashmapTest, CreateAndBadInput) {
  XrtHashmap* m = nullptr;
  EXPECT_STATUS(xrt_hashmap_create(nullptr, 0, nullptr), kContainerInvalidArg);
  // Stops the library to reach the not-started status. It must be started again below, because the
  // rest of the test and the shutdown in TearDown rely on it.
  ASSERT_OK(xrt_datatypes_shutdown());
  EXPECT_STATUS(xrt_hashmap_create(&m, 0, nullptr), kContainerNotStarted);
  EXPECT_EQ(m, nullptr);
  ASSERT_OK(xrt_datatypes_initialize());
  testing::for_each_alloc_failure(
      [&] {
        m = nullptr;
        // The thread-safe flag is set so that allocations for the lock are made to fail too, which
        // is why the check accepts kSyncNoMemory besides kContainerNoMemory.
        Status status = xrt_hashmap_create(&m, kXrtContainerThreadSafe, nullptr);
        if (status.ok()) {
          EXPECT_OK(xrt_hashmap_destroy(m));
        }
        return status.code();
      },
      [&](const testing::AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_TRUE(step.status == kContainerNoMemory || step.status == kSyncNoMemory)
              << step.status;
          EXPECT_EQ(m, nullptr);
        } else {
          EXPECT_EQ(step.status, 0u);
        }
      });

  XrtVector* other = nullptr;
  ASSERT_OK(xrt_vector_create(&other, 0, nullptr, nullptr));
  // A live container of another type, so the calls have a readable tag to reject. The refused
  // destroy must leave it intact, since it is destroyed as a vector at the end.
  auto* foreign = reinterpret_cast<XrtHashmap*>(other);
  uint32_t value = 17;
  EXPECT_STATUS(xrt_hashmap_set(nullptr, 1, 1), kContainerInvalidArg);
  EXPECT_STATUS(xrt_hashmap_get(nullptr, 1, &value), kContainerInvalidArg);
  EXPECT_OK(xrt_hashmap_destroy(nullptr));
  EXPECT_STATUS(xrt_hashmap_set(foreign, 1, 1), kContainerWrongTag);
  EXPECT_STATUS(xrt_hashmap_get(foreign, 1, &value), kContainerWrongTag);
  EXPECT_STATUS(xrt_hashmap_destroy(foreign), kContainerWrongTag);
  EXPECT_EQ(value, 17u);
  EXPECT_OK(xrt_vector_destroy(other));
}

TEST_F(HashmapTest, MatchesTheReferenceModelOnRandomOperations) {
  for (uint32_t flags :
       {0u, kXrtHashmapOverwrite, kXrtHashmapOverwrite | kXrtContainerThreadSafe}) {
    SCOPED_TRACE(flags);
    g_deleted.clear();
    XrtHashmap* m = make(flags);
    std::unordered_map<uint32_t, uint32_t> model;
    // A fixed seed for each flag set makes a failing step repeatable.
    std::mt19937 rng(flags + 7);
    for (int step = 0; step < 50000; ++step) {
      // Small keys collide often; large ones spread; 0 is in the mix.
      uint32_t key =
          rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 3000);
      uint32_t value = static_cast<uint32_t>(rng());
      // About half the steps set and half get. The model is updated first and predicts the status:
      // 0 for a new or overwritten key, kContainerKeyExists for a refused one.
      if (rng() % 2 == 0) {
        auto found = model.find(key);
        uint32_t expected = 0;
        if (found == model.end()) {
          model.emplace(key, value);
        } else if ((flags & kXrtHashmapOverwrite) != 0) {
          found->second = value;
        } else {
          expected = kContainerKeyExists;
        }
        ASSERT_STATUS(xrt_hashmap_set(m, key, value), expected) << step;
      } else {
        auto found = model.find(key);
        // A recognisable preset, so that a get that misses can be seen not to write its output.
        uint32_t got = 0xABCDu;
        uint32_t code = xrt_hashmap_get(m, key, &got).code();
        if (found == model.end()) {
          ASSERT_STATUS(code, kContainerNotFound) << step;
          EXPECT_EQ(got, 0xABCDu);
        } else {
          ASSERT_EQ(code, 0u) << step;
          EXPECT_EQ(got, found->second);
        }
      }
    }
    for (const auto& [key, value] : model) ASSERT_EQ(value_of(m, key), value);
    EXPECT_OK(xrt_hashmap_destroy(m));
    // Overwritten values were never reported, so the callback must have seen exactly the final
    // contents of the model.
    std::vector<std::pair<uint32_t, uint32_t>> expected(model.begin(), model.end());
    std::sort(expected.begin(), expected.end());
    std::sort(g_deleted.begin(), g_deleted.end());
    EXPECT_EQ(g_deleted, expected);  // every pair exactly once
  }
}

}  // namespace
}  // namespace orvex
