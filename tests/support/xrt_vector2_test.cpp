// xrt_vector2: inline elements, the sorted and unique flags, the size check, clear and sort, bad
// input and out-of-memory, checked against a std::vector model on random operation sequences.
#include "support/xrt_vector2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "support/xrt_package.h"
#include "support/xrt_vector.h"

namespace orvex {
namespace {

// Two fields let by_key treat items as equal while operator== still tells them apart, so a test
// can see which of two equal items was kept.
struct Item {
  uint32_t key;
  uint32_t payload;
  bool operator==(const Item& other) const { return key == other.key && payload == other.payload; }
};

// Compares instead of subtracting, because a difference of unsigned keys would wrap: 1 - 2 is a
// huge number, not a negative one.
int by_key(const void* a, const void* b) {
  const auto* x = static_cast<const Item*>(a);
  const auto* y = static_cast<const Item*>(b);
  return x->key < y->key ? -1 : (x->key > y->key ? 1 : 0);
}
// A total order: key, then payload.
int by_key_payload(const void* a, const void* b) {
  int result = by_key(a, b);
  if (result != 0) return result;
  const auto* x = static_cast<const Item*>(a);
  const auto* y = static_cast<const Item*>(b);
  return x->payload < y->payload ? -1 : (x->payload > y->payload ? 1 : 0);
}
// Swapping the arguments reverses the key order and the payload order together, so this is a total
// order as well.
int by_key_descending(const void* a, const void* b) { return by_key_payload(b, a); }

// Global because the delete callback receives no context pointer. SetUp empties it, and tests that
// count calls within one body clear it again.
std::vector<std::pair<Item, uint32_t>> g_deleted;
void record_delete(void* element, uint32_t size) {
  Item item;
  // Copies the element out, since its storage may be released once the callback has returned.
  std::memcpy(&item, element, sizeof item);
  g_deleted.emplace_back(item, size);
}

class Vector2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
    g_deleted.clear();
  }
  void TearDown() override { EXPECT_OK(xrt_datatypes_shutdown()); }

  // Returns a value, so it can only use EXPECT; on a failed create the caller gets null. The
  // caller owns the vector and must destroy it before TearDown stops the package.
  XrtVector2* make(uint32_t flags, XrtVector2CompareFn comparator = nullptr,
                   XrtVector2DeleteFn delete_fn = nullptr, uint32_t size = sizeof(Item)) {
    XrtVector2* v = nullptr;
    EXPECT_OK(xrt_vector2_create(&v, size, flags, comparator, delete_fn));
    return v;
  }

  testing::TestManager manager_;
};

// Takes a snapshot by value through the public calls, so the result stays valid when the vector
// later grows, shifts or is destroyed. A failed count gives an empty result.
std::vector<Item> contents(XrtVector2* v) {
  uint32_t count = 0;
  EXPECT_OK(xrt_vector2_count(v, &count));
  std::vector<Item> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    EXPECT_OK(xrt_vector2_get(v, i, &element));
    if (element != nullptr) std::memcpy(&items[i], element, sizeof(Item));
  }
  return items;
}

// The item is a by-value parameter whose address ends with this call, so each use also depends on
// the vector copying the bytes. Returns the bare code so that callers can either assert on it or
// branch on it.
uint32_t add(XrtVector2* v, Item item, uint32_t* out_index = nullptr) {
  return xrt_vector2_add(v, &item, sizeof item, out_index).code();
}

TEST_F(Vector2Test, CreateChecksPackageAndArguments) {
  XrtVector2* v = nullptr;
  EXPECT_STATUS(xrt_vector2_create(&v, 0, 0, nullptr, nullptr), kContainerInvalidArg);
  EXPECT_STATUS(xrt_vector2_create(nullptr, 8, 0, nullptr, nullptr), kContainerInvalidArg);
  // The package is stopped in the middle of the test to reach the not-started status, and started
  // again at the end so that TearDown has something to shut down.
  ASSERT_OK(xrt_datatypes_shutdown());
  EXPECT_STATUS(xrt_vector2_create(&v, 8, 0, nullptr, nullptr), kContainerNotStarted);
  EXPECT_EQ(v, nullptr);
  ASSERT_OK(xrt_datatypes_initialize());
}

TEST_F(Vector2Test, ElementsAreCopiedInline) {
  XrtVector2* v = make(0);
  Item item{7, 70};
  // 99 is no valid index here, so the test can tell a written index from an untouched one. It is
  // set again before the refused add for the same purpose.
  uint32_t index = 99;
  ASSERT_OK(xrt_vector2_add(v, &item, sizeof item, &index));
  EXPECT_EQ(index, 0u);
  item.key = 8;  // the vector holds its own copy
  EXPECT_EQ(contents(v), (std::vector<Item>{{7, 70}}));
  // A size different from the element size is refused.
  index = 99;
  EXPECT_STATUS(xrt_vector2_add(v, &item, sizeof item - 1, &index), kContainerSizeMismatch);
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(contents(v).size(), 1u);
  EXPECT_OK(xrt_vector2_destroy(v));
}

TEST_F(Vector2Test, SortedAndUniqueFlagsPlaceAndDeduplicate) {
  XrtVector2* v = make(kXrtContainerSorted | kXrtVector2Unique, by_key);
  uint32_t index = 0;
  // Traced: 5 lands at 0; 2 goes in front of it at 0; 9 goes last at 2. The order is then 2, 5, 9,
  // so adding key 5 again reports index 1, and the stored payload stays 1.
  ASSERT_OK(add(v, {5, 1}, &index));
  EXPECT_EQ(index, 0u);
  ASSERT_OK(add(v, {2, 1}, &index));
  EXPECT_EQ(index, 0u);
  ASSERT_OK(add(v, {9, 1}, &index));
  EXPECT_EQ(index, 2u);
  // Equal under the comparator: nothing added, the existing element's index comes back.
  ASSERT_OK(add(v, {5, 2}, &index));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(contents(v), (std::vector<Item>{{2, 1}, {5, 1}, {9, 1}}));
  EXPECT_OK(xrt_vector2_destroy(v));

  // Sorted without unique: the equal element goes in front of the one found.
  v = make(kXrtContainerSorted, by_key);
  ASSERT_OK(add(v, {5, 1}));
  ASSERT_OK(add(v, {5, 2}, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(contents(v), (std::vector<Item>{{5, 2}, {5, 1}}));
  EXPECT_OK(xrt_vector2_destroy(v));

  // Unique outside the sorted state: an equal element anywhere is found.
  v = make(kXrtVector2Unique, by_key);
  // The adds keep their order 4, 1, 8, 3. Key 1 is found at index 1 without sorting, and the new
  // key 6 is appended at index 4.
  for (uint32_t k : {4u, 1u, 8u, 3u}) ASSERT_OK(add(v, {k, 0}));
  ASSERT_OK(add(v, {1, 5}, &index));
  EXPECT_EQ(index, 1u);
  ASSERT_OK(add(v, {6, 5}, &index));
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(contents(v).size(), 5u);
  EXPECT_OK(xrt_vector2_destroy(v));

  // Without a comparator the flags compare the element bytes.
  v = make(kXrtContainerSorted | kXrtVector2Unique, nullptr, nullptr, 1);
  // Elements of one byte make byte order the same as letter order. Of the six letters only b, a
  // and n are new, and they are stored as a, b, n.
  for (unsigned char c : std::string("banana")) {
    ASSERT_OK(xrt_vector2_add(v, &c, 1, nullptr));
  }
  std::string letters;
  for (uint32_t i = 0; i < 3; ++i) {
    void* e = nullptr;
    ASSERT_OK(xrt_vector2_get(v, i, &e));
    letters += *static_cast<char*>(e);
  }
  EXPECT_EQ(letters, "abn");
  EXPECT_OK(xrt_vector2_destroy(v));
}

TEST_F(Vector2Test, AddingAnElementOfTheVectorItselfSurvivesGrowth) {
  XrtVector2* v = make(kXrtContainerSorted, by_key_payload);
  // Gives keys 0, 2, up to 14 with payloads 0 to 7, so element 5 is {10, 5}.
  for (uint32_t k = 0; k < 8; ++k) ASSERT_OK(add(v, {k * 2, k}));
  // The vector is full (8): adding its own element 5 reallocates and shifts the storage.
  void* inside = nullptr;
  ASSERT_OK(xrt_vector2_get(v, 5, &inside));
  uint32_t index = 0;
  // The source pointer points into the vector's own storage. The value must be kept before that
  // storage is replaced or shifted, otherwise the add would copy freed memory or a neighbour.
  ASSERT_OK(xrt_vector2_add(v, inside, sizeof(Item), &index));
  // The copy goes in front of its equal, so it takes index 5 and the original moves to 6.
  EXPECT_EQ(index, 5u);
  auto items = contents(v);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[5], (Item{10, 5}));
  EXPECT_EQ(items[6], (Item{10, 5}));
  // Unsorted: appended after growth from 16.
  XrtVector2* w = make(0);
  for (uint32_t k = 0; k < 16; ++k) ASSERT_OK(add(w, {k, k}));
  ASSERT_OK(xrt_vector2_get(w, 3, &inside));
  // Here nothing is shifted, but growing past 16 still replaces the block that the source pointer
  // refers to.
  ASSERT_OK(xrt_vector2_add(w, inside, sizeof(Item), &index));
  EXPECT_EQ(contents(w).back(), (Item{3, 3}));
  EXPECT_OK(xrt_vector2_destroy(v));
  EXPECT_OK(xrt_vector2_destroy(w));
}

TEST_F(Vector2Test, ClearCallsDeleteOnEachElementAndFreesStorage) {
  XrtVector2* v = make(0, nullptr, record_delete);
  for (uint32_t k = 0; k < 10; ++k) ASSERT_OK(add(v, {k, k + 100}));
  // Measured after the adds, so the drop of exactly one block is the element storage; the vector's
  // own record stays allocated.
  uint64_t blocks = testing::TestManager::live_blocks();
  ASSERT_OK(xrt_vector2_clear(v));
  EXPECT_EQ(testing::TestManager::live_blocks(), blocks - 1);  // the storage went
  ASSERT_EQ(g_deleted.size(), 10u);
  // The callback must have run from the first element to the last, each time with the element
  // size.
  for (uint32_t k = 0; k < 10; ++k) {
    EXPECT_EQ(g_deleted[k].first, (Item{k, k + 100}));
    EXPECT_EQ(g_deleted[k].second, sizeof(Item));
  }
  ASSERT_OK(add(v, {1, 1}));  // usable after clear
  // Drops the ten earlier records, so the final count covers only the element that destroy
  // deletes.
  g_deleted.clear();
  EXPECT_OK(xrt_vector2_destroy(v));
  EXPECT_EQ(g_deleted.size(), 1u);
}

TEST_F(Vector2Test, SortFollowsTheComparatorRule) {
  XrtVector2* v = make(0);
  for (uint32_t k : {5u, 3u, 9u, 1u}) ASSERT_OK(add(v, {k, 0}));
  // With neither a stored nor a passed comparator, sort succeeds but does nothing, even when
  // forced: the order stays 5, 3, 9, 1 and the vector is not marked sorted.
  ASSERT_OK(xrt_vector2_sort(v, nullptr, true));
  EXPECT_FALSE(xrt_vector2_is_sorted(v));
  EXPECT_EQ(contents(v)[0].key, 5u);
  // No force is needed, because the vector is not yet in the sorted state.
  ASSERT_OK(xrt_vector2_sort(v, by_key_payload, false));
  EXPECT_TRUE(xrt_vector2_is_sorted(v));
  EXPECT_EQ(contents(v), (std::vector<Item>{{1, 0}, {3, 0}, {5, 0}, {9, 0}}));
  // Sorted adds keep the order; a new comparator re-sorts.
  ASSERT_OK(add(v, {4, 0}));
  // The comparator given to sort is kept for later adds: 4 goes between 3 and 5, at index 2.
  EXPECT_EQ(contents(v)[2], (Item{4, 0}));
  ASSERT_OK(xrt_vector2_sort(v, by_key_descending, false));
  EXPECT_EQ(contents(v), (std::vector<Item>{{9, 0}, {5, 0}, {4, 0}, {3, 0}, {1, 0}}));
  EXPECT_OK(xrt_vector2_destroy(v));
}

TEST_F(Vector2Test, BadInputGetsItsStatusAndWritesNothing) {
  // A live vector of the other type, passed below under a cast, so the calls meet a real object
  // with the wrong tag instead of random memory.
  XrtVector* other = nullptr;
  ASSERT_OK(xrt_vector_create(&other, 0, nullptr, nullptr));
  auto* foreign = reinterpret_cast<XrtVector2*>(other);
  Item item{1, 1};
  void* out_element = &item;
  uint32_t out_index = 55;
  // One row for each operation, because the expected status differs: destroy accepts null with 0,
  // and add and destroy report a wrong tag with a code different from that of the others.
  struct Case {
    const char* name;
    std::function<Status(XrtVector2*)> call;
    uint32_t null_status;
    uint32_t foreign_status;
  };
  const std::vector<Case> cases = {
      {"add", [&](XrtVector2* h) { return xrt_vector2_add(h, &item, sizeof item, &out_index); },
       kContainerInvalidArg, kContainerWrongTagAdd},
      {"destroy", [&](XrtVector2* h) { return xrt_vector2_destroy(h); }, 0, kContainerWrongTagAdd},
      {"get", [&](XrtVector2* h) { return xrt_vector2_get(h, 0, &out_element); },
       kContainerInvalidArg, kContainerWrongTag},
      {"clear", [&](XrtVector2* h) { return xrt_vector2_clear(h); }, kContainerInvalidArg,
       kContainerWrongTag},
      {"sort", [&](XrtVector2* h) { return xrt_vector2_sort(h, by_key, true); },
       kContainerInvalidArg, kContainerWrongTag},
      {"count", [&](XrtVector2* h) { return xrt_vector2_count(h, &out_index); }, 0,
       kContainerWrongTag},
  };
  for (const auto& c : cases) {
    EXPECT_STATUS(c.call(foreign), c.foreign_status) << c.name;
    // The outputs still hold their starting values, so a refused call has written nothing.
    EXPECT_EQ(out_element, &item);
    EXPECT_EQ(out_index, 55u);
    if (std::string(c.name) == "count") continue;
    EXPECT_STATUS(c.call(nullptr), c.null_status) << c.name;
    EXPECT_EQ(out_element, &item);
    EXPECT_EQ(out_index, 55u);
  }
  XrtVector2* v = make(0);
  EXPECT_STATUS(xrt_vector2_add(v, nullptr, sizeof item, nullptr), kContainerInvalidArg);
  EXPECT_STATUS(xrt_vector2_get(v, 0, &out_element), kContainerIndexOutOfRange);
  // Index 0 is out of range too in this empty vector, so the result shows that the null output is
  // checked before the index.
  EXPECT_STATUS(xrt_vector2_get(v, 0, nullptr), kContainerInvalidArg);
  EXPECT_EQ(out_element, &item);
  EXPECT_OK(xrt_vector2_destroy(v));
  EXPECT_OK(xrt_vector_destroy(other));
  // The wrong tags were logged as errors of xrt_vector2; the out-of-range outcome was not.
  bool logged = false;
  for (const auto& record : manager_.logs()) {
    if (record.unit == "xrt_vector2" && record.package_word == kContainerWrongTagAdd) logged = true;
    EXPECT_NE(record.package_word, kContainerIndexOutOfRange);
  }
  EXPECT_TRUE(logged);
}

TEST_F(Vector2Test, OutOfMemoryAtEveryAllocationLeavesTheVectorAsItWas) {
  // Covers plain appending and the sorted, unique path, since each has its own way of placing an
  // element while the storage grows.
  for (uint32_t flags : {0u, kXrtContainerSorted | kXrtVector2Unique}) {
    uint64_t runs = testing::for_each_alloc_failure(
        [&]() -> quor_status_t {
          XrtVector2* v = nullptr;
          Status status = xrt_vector2_create(&v, sizeof(Item), flags, by_key, record_delete);
          if (!status.ok()) {
            EXPECT_EQ(v, nullptr);
            return status.code();
          }
          for (uint32_t i = 0; i < 20; ++i) {
            auto before = contents(v);
            uint32_t index = 1234;
            // 7 and 23 share no factor, so the 20 keys are all different and arrive out of order:
            // 0, 7, 14, 21, 5 and so on. Nothing is dropped as a duplicate, so both flag settings
            // reach 20 elements.
            uint32_t code = add(v, {(i * 7) % 23, i}, &index);
            if (code != 0) {
              EXPECT_EQ(index, 1234u);
              EXPECT_EQ(contents(v), before);
              // Destroyed before the code is returned, so a failed run does not leave its vector
              // behind for the next one.
              EXPECT_OK(xrt_vector2_destroy(v));
              return code;
            }
          }
          EXPECT_OK(xrt_vector2_destroy(v));
          return 0;
        },
        [](const testing::AllocFailureStep& step) {
          EXPECT_EQ(step.status, step.injected ? kContainerNoMemory : 0u) << step.n;
        });
    // Twenty elements outgrow 8 and then 16, so three storage blocks plus the record make four
    // allocations.
    EXPECT_EQ(runs, 4u);  // the record and the storage of 8, 16 and 32 elements
  }
}

TEST_F(Vector2Test, MatchesTheReferenceModelOnRandomOperations) {
  struct Config {
    uint32_t flags;
    uint32_t seed;
  };
  // The seeds are fixed, so a failure repeats exactly; SCOPED_TRACE adds the seed to the message
  // to show which setting failed.
  for (Config config : {Config{kXrtContainerSorted, 11}, Config{kXrtVector2Unique, 12},
                        Config{kXrtContainerSorted | kXrtVector2Unique, 13}, Config{0, 14},
                        Config{kXrtContainerThreadSafe | kXrtContainerSorted, 15}}) {
    SCOPED_TRACE(config.seed);
    g_deleted.clear();
    XrtVector2* v = make(config.flags, by_key_payload, record_delete);
    std::vector<Item> model;
    // Follows the vector's state instead of the flags: a sort turns it on for good, and a clear
    // leaves it as it is.
    bool sorted = (config.flags & kXrtContainerSorted) != 0;
    bool unique = (config.flags & kXrtVector2Unique) != 0;
    std::vector<std::pair<Item, uint32_t>> expected_deleted;
    std::mt19937 rng(config.seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int step = 0; step < 20000; ++step) {
      uint32_t op = pick(100);
      // Above 300 elements the next step is forced to be a clear, which limits the cost of the
      // linear model. Otherwise about 70% of steps add, 15% get, 10% sort and 5% clear.
      if (model.size() > 300) op = 99;
      if (op < 70) {
        // Only 60 * 3 = 180 different items exist, so duplicates come up often.
        Item item{pick(60), pick(3)};
        auto equal = [&](const Item& x) { return by_key_payload(&x, &item) == 0; };
        // Among equal elements the binary search may stop at any of them.
        uint32_t expected_index;
        uint32_t expected_last;
        if (sorted) {
          auto less = [](const Item& a, const Item& b) { return by_key_payload(&a, &b) < 0; };
          auto at = std::lower_bound(model.begin(), model.end(), item, less);
          auto end = std::upper_bound(model.begin(), model.end(), item, less);
          // The accepted index is a range. With equal items at 4, 5 and 6, the lower bound is 4
          // and the upper bound 7, so anything from 4 to 7 passes. Without an equal item both
          // bounds coincide and the index must match exactly.
          expected_index = static_cast<uint32_t>(at - model.begin());
          expected_last = static_cast<uint32_t>(end - model.begin());
          if (unique && at != end) {
            // A unique vector holds at most one equal item, so the reported index has to be
            // exactly its place.
            expected_last = expected_index;
          } else {
            // The model may insert at the front of the equal run whatever place the vector chose:
            // items equal under by_key_payload match in both fields, so the contents come out the
            // same.
            model.insert(at, item);
          }
        } else {
          auto at = std::find_if(model.begin(), model.end(), equal);
          if (unique && at != model.end()) {
            expected_index = static_cast<uint32_t>(at - model.begin());
          } else {
            expected_index = static_cast<uint32_t>(model.size());
            model.push_back(item);
          }
          expected_last = expected_index;
        }
        uint32_t index = 0;
        ASSERT_OK(add(v, item, &index)) << step;
        ASSERT_GE(index, expected_index) << step;
        ASSERT_LE(index, expected_last) << step;
        void* element = nullptr;
        ASSERT_OK(xrt_vector2_get(v, index, &element));
        EXPECT_EQ(*static_cast<Item*>(element), item);
      } else if (op < 85) {
        // Picks from 0 to size + 1, so the last two values are out of range and an empty vector is
        // refused on both.
        uint32_t index = pick(static_cast<uint32_t>(model.size()) + 2);
        void* element = nullptr;
        uint32_t code = xrt_vector2_get(v, index, &element).code();
        if (index < model.size()) {
          ASSERT_EQ(code, 0u);
          EXPECT_EQ(*static_cast<Item*>(element), model[index]);
        } else {
          ASSERT_STATUS(code, kContainerIndexOutOfRange);
        }
      } else if (op < 95) {
        // A random comparator and force flag vary the state that the second sort starts from. That
        // sort passes no force, so it must notice a changed comparator by itself.
        XrtVector2CompareFn c = pick(2) == 0 ? by_key_payload : by_key_descending;
        bool force = pick(2) == 0;
        ASSERT_OK(xrt_vector2_sort(v, c, force));
        // The model only tracks the ascending order; return to it at once.
        ASSERT_OK(xrt_vector2_sort(v, by_key_payload, false));
        std::sort(model.begin(), model.end(),
                  [](const Item& a, const Item& b) { return by_key_payload(&a, &b) < 0; });
        // From here on adds follow the sorted branch, even in a setting that started without the
        // sorted flag.
        sorted = true;
      } else {
        // Recorded in index order before the model is emptied, because the callback order is
        // compared as well.
        for (const Item& item : model) expected_deleted.emplace_back(item, sizeof(Item));
        model.clear();
        ASSERT_OK(xrt_vector2_clear(v));
      }
      // Full comparisons copy everything, so they run once in 50 steps; the cheaper checks on
      // index and element run on each add or get.
      if (step % 50 == 0) {
        ASSERT_EQ(contents(v), model) << step;
        ASSERT_EQ(xrt_vector2_is_sorted(v), sorted);
        ASSERT_EQ(g_deleted, expected_deleted);
      }
    }
    // Destroy must pass the remaining elements to the callback in order, just as clear does.
    for (const Item& item : model) expected_deleted.emplace_back(item, sizeof(Item));
    EXPECT_OK(xrt_vector2_destroy(v));
    EXPECT_EQ(g_deleted, expected_deleted);
  }
}

}  // namespace
}  // namespace orvex
