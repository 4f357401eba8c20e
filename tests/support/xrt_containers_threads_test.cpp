// Thread-safe containers used from several threads at once: every operation is atomic with respect
// to the others, and values handed out by a thread-safe hashtable survive concurrent replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "support/xrt_hashmap.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_package.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_vector.h"
#include "support/xrt_vector2.h"

namespace orvex {
namespace {

// Uses each container from several threads and afterwards checks, with those threads joined, that
// no element was lost, doubled or torn. run_threads starts kThreads copies of a body, gives each
// its number and joins them, so the checks behind it see a settled container. Where elements must
// not collide, a body derives them from its number as i * kThreads + number. A test destroys its
// container before TearDown shuts the datatypes down.
constexpr int kThreads = 4;

class ContainerThreadsTest : public ::testing::Test {
 protected:
  // manager_ is a member, so it is built before SetUp and destroyed after TearDown; the datatypes
  // are started and shut down within its lifetime.
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
  }
  void TearDown() override { EXPECT_OK(xrt_datatypes_shutdown()); }

  // The body is copied into each thread, but what it captures by reference is still shared with
  // the test; joining before the return keeps those references valid. A failed ASSERT in a body
  // ends that thread's work alone.
  template <class Body>
  static void run_threads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
  }

  testing::TestManager manager_;
};

// Packs a number into a pointer that nothing here dereferences. The added 16 keeps 0 from becoming
// a null handle: 0 gives 16 and 5 gives 96, which value_of turns back into 96 / 16 - 1 = 5.
void* handle_of(uint32_t value) { return reinterpret_cast<void*>(uintptr_t{value} * 16 + 16); }
uint32_t value_of(const void* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) / 16 - 1);
}
int by_value(const void* a, const void* b) {
  uint32_t x = value_of(a);
  uint32_t y = value_of(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST_F(ContainerThreadsTest, SortedVectorTakesConcurrentAddsFindsAndRemovals) {
  XrtVector* v = nullptr;
  ASSERT_OK(
      xrt_vector_create(&v, kXrtContainerThreadSafe | kXrtContainerSorted, by_value, nullptr));
  constexpr uint32_t kPerThread = 2000;
  constexpr uint32_t kRemovedPerThread = 500;
  run_threads([&](int t) {
    for (uint32_t i = 0; i < kPerThread; ++i) {
      // Thread 1 adds 1, 5, 9 and so on, so the four threads together add every number from 0 to
      // 7999 once.
      uint32_t value = i * kThreads + static_cast<uint32_t>(t);
      ASSERT_OK(xrt_vector_add(v, handle_of(value)));
      uint32_t index = 0;
      ASSERT_OK(xrt_vector_find(v, handle_of(value), &index));
    }
  });
  // Then every thread takes the smallest elements away while the others do the same.
  std::vector<std::vector<uint32_t>> taken(kThreads);
  run_threads([&](int t) {
    for (uint32_t i = 0; i < kRemovedPerThread; ++i) {
      void* e = nullptr;
      ASSERT_OK(xrt_vector_remove(v, 0, &e));
      taken[static_cast<size_t>(t)].push_back(value_of(e));
    }
  });
  std::vector<uint32_t> all_taken;
  for (const auto& part : taken) all_taken.insert(all_taken.end(), part.begin(), part.end());
  std::sort(all_taken.begin(), all_taken.end());
  // Four times 500 removals at index 0 must have taken exactly 0 to 1999. A lost or doubled
  // removal would show as a gap or a repeat.
  for (uint32_t i = 0; i < all_taken.size(); ++i) ASSERT_EQ(all_taken[i], i);
  uint32_t count = 0;
  ASSERT_OK(xrt_vector_count(v, &count));
  EXPECT_EQ(count, (kPerThread - kRemovedPerThread) * kThreads);
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < count; ++i) {
    void* e = nullptr;
    ASSERT_OK(xrt_vector_get(v, i, &e));
    values.push_back(value_of(e));
  }
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_TRUE(xrt_vector_is_sorted(v));
  EXPECT_OK(xrt_vector_destroy(v));
}

TEST_F(ContainerThreadsTest, Vector2TakesConcurrentUniqueAdds) {
  XrtVector2* v = nullptr;
  ASSERT_OK(xrt_vector2_create(&v, sizeof(uint32_t),
                               kXrtContainerThreadSafe | kXrtContainerSorted | kXrtVector2Unique,
                               nullptr, nullptr));
  // Every thread adds the same 1000 values: each ends up once.
  run_threads([&](int) {
    for (uint32_t i = 0; i < 1000; ++i) {
      // 7919 shares no factor with 1000, so the values run through all of 0 to 999 in a scattered
      // order: 0, 919, 838. Adding a value already present has to succeed too, as happens in 3000
      // of the 4000 adds.
      uint32_t value = (i * 7919) % 1000;
      ASSERT_OK(xrt_vector2_add(v, &value, sizeof value, nullptr));
    }
  });
  uint32_t count = 0;
  ASSERT_OK(xrt_vector2_count(v, &count));
  EXPECT_EQ(count, 1000u);
  EXPECT_OK(xrt_vector2_destroy(v));
}

// Atomic because values may be released while several threads use the table. The counter is
// global, so a test has to set it to 0 first.
std::atomic<int> g_released{0};
void count_release(void*, uint32_t) { g_released.fetch_add(1); }

TEST_F(ContainerThreadsTest, HashtableTakesConcurrentInsertsAndWalks) {
  XrtHashtable* t = nullptr;
  ASSERT_OK(xrt_hashtable_create(&t, kXrtContainerThreadSafe | kXrtHashtableMultiValue, nullptr));
  run_threads([&](int thread) {
    for (int i = 0; i < 1500; ++i) {
      std::string key = "key" + std::to_string(i);  // every thread adds a value to each key
      ASSERT_OK(xrt_hashtable_insert(t, key.c_str(), &thread, sizeof thread, true));
      uint32_t total = 0;
      ASSERT_OK(xrt_hashtable_count(t, &total));
      const char* got = nullptr;
      // Another thread may change the table between the count and the walk: out of range is fine.
      Status status = xrt_hashtable_get_by_index(t, total / 2, &got, nullptr, nullptr);
      ASSERT_TRUE(status.ok() || status == kContainerIndexOutOfRange);
    }
  });
  uint32_t total = 0;
  ASSERT_OK(xrt_hashtable_count(t, &total));
  EXPECT_EQ(total, 1500u * kThreads);
  uint32_t per_key = 0;
  ASSERT_OK(xrt_hashtable_key_count(t, "key777", &per_key));
  EXPECT_EQ(per_key, static_cast<uint32_t>(kThreads));
  EXPECT_OK(xrt_hashtable_destroy(t));
}

TEST_F(ContainerThreadsTest, HandedOutValuesStayReadableWhileAnotherThreadReplacesThem) {
  XrtHashtable* t = nullptr;
  ASSERT_OK(xrt_hashtable_create(&t, kXrtContainerThreadSafe, count_release));
  g_released = 0;
  const std::string initial(64, 'a');
  // Inserted before any thread starts, so that a reader never finds the key missing.
  ASSERT_OK(xrt_hashtable_insert(t, "shared", initial.data(), 64, true));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) {
      std::string value(64, static_cast<char>('a' + i % 26));
      ASSERT_OK(xrt_hashtable_insert(t, "shared", value.data(), 64, true));
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_OK(xrt_hashtable_get(t, "shared", 0, &data, &size));
        // The bytes stay intact even after the writer has replaced the value.
        const char* text = static_cast<const char*>(data);
        // Gives the writer a chance to replace the value between the get and the check. Each value
        // is one letter repeated 64 times, so a mix of two values shows up as a differing byte.
        std::this_thread::yield();
        ASSERT_EQ(size, 64u);
        ASSERT_EQ(std::string(text, 64), std::string(64, text[0]));
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
  int before_clear = g_released.load();
  ASSERT_OK(xrt_hashtable_clear(t));
  EXPECT_EQ(g_released.load(), 3001);  // every value, released at once or by the clear
  // The value still in the table when the threads end cannot have been released yet, so at least
  // one of the 1 + 3000 values is left for the clear.
  EXPECT_LT(before_clear, 3001);
  EXPECT_OK(xrt_hashtable_destroy(t));
}

TEST_F(ContainerThreadsTest, StringmapAndHashmapTakeConcurrentSetsAndGets) {
  XrtStringmap* strings = nullptr;
  ASSERT_OK(xrt_stringmap_create(&strings, 0x11));
  XrtHashmap* numbers = nullptr;
  ASSERT_OK(xrt_hashmap_create(&numbers, kXrtContainerThreadSafe, nullptr));
  run_threads([&](int thread) {
    for (uint32_t i = 0; i < 2000; ++i) {
      uint32_t key = i * kThreads + static_cast<uint32_t>(thread);
      ASSERT_OK(xrt_hashmap_set(numbers, key, key + 1));
      // Starts at 0, which no key stores: even key 0 holds 1. A get that reports success without
      // writing would be caught.
      uint32_t value = 0;
      ASSERT_OK(xrt_hashmap_get(numbers, key, &value));
      ASSERT_EQ(value, key + 1);
      std::string name = "k" + std::to_string(key);
      ASSERT_OK(xrt_stringmap_set(strings, name.c_str(), name.c_str()));
      const char* text = nullptr;
      ASSERT_OK(xrt_stringmap_get(strings, name.c_str(), 0, &text));
      ASSERT_STREQ(text, name.c_str());
    }
  });
  // This second pass, after the join, finds entries that were read back once by their own thread
  // and then lost to another thread's set.
  for (uint32_t key = 0; key < 2000u * kThreads; ++key) {
    uint32_t value = 0;
    ASSERT_OK(xrt_hashmap_get(numbers, key, &value));
    EXPECT_EQ(value, key + 1);
  }
  uint32_t count = 0;
  ASSERT_OK(xrt_stringmap_count(strings, &count));
  EXPECT_EQ(count, 2000u * kThreads);
  EXPECT_OK(xrt_stringmap_destroy(strings));
  EXPECT_OK(xrt_hashmap_destroy(numbers));
}

}  // namespace
}  // namespace orvex
