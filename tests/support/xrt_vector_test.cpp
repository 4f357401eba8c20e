// xrt_vector: the sorted state, the searches, growth, delete callbacks, bad input and
// out-of-memory, checked against a std::vector model on long random operation sequences.
#include "support/xrt_vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "quor_manager_testing.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_package.h"
#include "support/xrt_vector2.h"

namespace orvex {
namespace {

// Element handles are fake addresses that carry a key; they are never dereferenced.
void* handle_of(uint32_t key, uint32_t variant) {
  // Keys are 64 bytes apart and variants 8 bytes apart, so for variants 0 to 7 address order is
  // key order first, then variant order. handle_of(5, 3) is 0x10000 + 320 + 24. A variant of 8 or
  // more runs into the next key.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0x10000u + key * 64u + variant * 8u));
}
// The division drops the variant as long as it is below 8: offset 344 (key 5, variant 3) gives 344
// / 64 = 5.
uint32_t key_of(const void* handle) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(handle) - 0x10000u) / 64u);
}

// Lets a test prove that a sort did or did not run. Everything that goes through by_key counts,
// including a test's own checks, so it has to be reset just before the call being measured.
int g_compare_calls = 0;
// Looks at the key only. Two variants of one key compare as 0, which leaves their order to the
// handle tie-break.
int by_key(const void* a, const void* b) {
  ++g_compare_calls;
  uint32_t ka = key_of(a);
  uint32_t kb = key_of(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}
// Swapping the arguments reverses the key order but still gives 0 for equal keys, so ties stay in
// ascending handle order.
int by_key_descending(const void* a, const void* b) { return by_key(b, a); }

// The delete callback receives only the element, so the record of its calls has to be global. It
// keeps call order, and the tests compare that order too.
std::vector<void*> g_deleted;
void record_delete(void* element) { g_deleted.push_back(element); }

// The model's tie-break. It compares integers because ordering unrelated pointers with < has no
// specified result.
int compare_handles(const void* a, const void* b) {
  auto ua = reinterpret_cast<uintptr_t>(a);
  auto ub = reinterpret_cast<uintptr_t>(b);
  return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

class VectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
    g_deleted.clear();
    g_compare_calls = 0;
  }
  // Expects the package to be running, so a test that shuts it down must start it again before it
  // ends.
  void TearDown() override { EXPECT_OK(xrt_datatypes_shutdown()); }

  XrtVector* make(uint32_t flags, XrtVectorCompareFn comparator = nullptr,
                  XrtVectorDeleteFn delete_fn = nullptr) {
    XrtVector* v = nullptr;
    EXPECT_OK(xrt_vector_create(&v, flags, comparator, delete_fn));
    return v;
  }

  // Returns copies, so the result stays valid after the manager's logs are cleared.
  std::vector<testing::LogRecord> logs_of(const std::string& unit) {
    std::vector<testing::LogRecord> found;
    for (const auto& record : manager_.logs()) {
      if (record.unit == unit) found.push_back(record);
    }
    return found;
  }

  testing::TestManager manager_;
};

// Reads through the public count and get calls, so a snapshot also exercises them, and two
// snapshots can be compared with ==.
std::vector<void*> contents(XrtVector* v) {
  uint32_t count = 0;
  EXPECT_OK(xrt_vector_count(v, &count));
  std::vector<void*> items(count);
  for (uint32_t i = 0; i < count; ++i) EXPECT_OK(xrt_vector_get(v, i, &items[i]));
  return items;
}

TEST_F(VectorTest, CreateNeedsTheContainerPackage) {
  ASSERT_OK(xrt_datatypes_shutdown());
  // A recognisable non-null value: if the failed create wrote anything to its output, even NULL,
  // the comparison below would show it.
  auto* sentinel = reinterpret_cast<XrtVector*>(uintptr_t{0x1234});
  XrtVector* v = sentinel;
  EXPECT_STATUS(xrt_vector_create(&v, 0, nullptr, nullptr), kContainerNotStarted);
  EXPECT_EQ(v, sentinel);
  auto records = logs_of("xrt_vector");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1u);
  EXPECT_STATUS(records[0].package_word, kContainerNotStarted);
  // The null output argument is tested with the package running, so that the missing package
  // cannot be the cause of the refusal. TearDown needs the restart as well.
  ASSERT_OK(xrt_datatypes_initialize());
  EXPECT_STATUS(xrt_vector_create(nullptr, 0, nullptr, nullptr), kContainerInvalidArg);
}

TEST_F(VectorTest, SortedAddOrdersEqualElementsByHandleAndKeepsTwins) {
  XrtVector* v = make(kXrtContainerSorted, by_key);
  void* a = handle_of(5, 3);
  void* b = handle_of(5, 1);
  void* c = handle_of(2, 7);
  ASSERT_OK(xrt_vector_add(v, a));
  EXPECT_EQ(contents(v), (std::vector<void*>{a}));  // empty sorted vector: index 0
  ASSERT_OK(xrt_vector_add(v, b));                  // equal key, lower handle: goes first
  ASSERT_OK(xrt_vector_add(v, c));
  ASSERT_OK(xrt_vector_add(v, a));  // the same handle again is kept
  // c leads although its variant 7 is the highest, because the key decides before the handle.
  // Within key 5, variant 1 precedes variant 3.
  EXPECT_EQ(contents(v), (std::vector<void*>{c, b, a, a}));
  EXPECT_TRUE(xrt_vector_is_sorted(v));

  // Whichever order the equal elements come in, they end in handle order.
  XrtVector* w = make(kXrtContainerSorted, by_key);
  ASSERT_OK(xrt_vector_add(w, b));
  ASSERT_OK(xrt_vector_add(w, a));
  EXPECT_EQ(contents(w), (std::vector<void*>{b, a}));
  EXPECT_OK(xrt_vector_destroy(v));
  EXPECT_OK(xrt_vector_destroy(w));
}

TEST_F(VectorTest, InsertChecksIndexAndClearsSortedStateOnlyWhenOrderBreaks) {
  XrtVector* v = make(kXrtContainerSorted, by_key);
  for (uint32_t k : {1u, 3u, 5u}) ASSERT_OK(xrt_vector_add(v, handle_of(k, 0)));
  // At count it appends; in order, the sorted state stays.
  ASSERT_OK(xrt_vector_insert(v, 3, handle_of(7, 0)));
  EXPECT_TRUE(xrt_vector_is_sorted(v));
  ASSERT_OK(xrt_vector_insert(v, 1, handle_of(2, 0)));
  EXPECT_TRUE(xrt_vector_is_sorted(v));
  // count + 1 is out of range and changes nothing.
  auto before = contents(v);
  // The vector now holds keys 1, 2, 3, 5, 7, so index 5 would append and index 6 is the first one
  // refused.
  EXPECT_STATUS(xrt_vector_insert(v, 6, handle_of(9, 0)), kContainerIndexOutOfRange);
  EXPECT_EQ(contents(v), before);
  EXPECT_TRUE(logs_of("xrt_vector").empty());  // not a failure: not logged
  // Out of order against the right neighbour, then against the left one.
  ASSERT_OK(xrt_vector_insert(v, 0, handle_of(4, 0)));
  // Key 4 now stands before key 1. At index 0 there is no left neighbour, so only the comparison
  // with the right one can notice it.
  EXPECT_FALSE(xrt_vector_is_sorted(v));
  // Restores the sorted state for the next case. It runs without force because the insert above
  // cleared that state.
  ASSERT_OK(xrt_vector_sort(v, by_key, false));
  EXPECT_TRUE(xrt_vector_is_sorted(v));
  uint32_t count = 0;
  ASSERT_OK(xrt_vector_count(v, &count));
  // Key 0 goes after key 7 at the end, where only a left neighbour exists.
  ASSERT_OK(xrt_vector_insert(v, count, handle_of(0, 0)));
  EXPECT_FALSE(xrt_vector_is_sorted(v));
  // An equal key with a lower handle before its twin breaks the handle tie-break.
  XrtVector* w = make(kXrtContainerSorted, by_key);
  ASSERT_OK(xrt_vector_add(w, handle_of(4, 1)));
  ASSERT_OK(xrt_vector_insert(w, 1, handle_of(4, 0)));
  // by_key returns 0 for this pair, so only the address difference of 8 bytes can clear the state.
  EXPECT_FALSE(xrt_vector_is_sorted(w));
  EXPECT_OK(xrt_vector_destroy(v));
  EXPECT_OK(xrt_vector_destroy(w));
}

TEST_F(VectorTest, SortRunsOnlyWhenNeededOrForced) {
  XrtVector* v = make(0, nullptr);
  for (uint32_t k : {9u, 4u, 6u, 1u, 4u}) ASSERT_OK(xrt_vector_add(v, handle_of(k, k % 3)));
  EXPECT_FALSE(xrt_vector_is_sorted(v));
  // A null comparator leaves the elements as they are.
  auto before = contents(v);
  ASSERT_OK(xrt_vector_sort(v, nullptr, true));
  EXPECT_EQ(contents(v), before);
  EXPECT_FALSE(xrt_vector_is_sorted(v));

  ASSERT_OK(xrt_vector_sort(v, by_key, false));
  EXPECT_TRUE(xrt_vector_is_sorted(v));
  auto sorted_items = contents(v);
  // Checks key order only. The two elements of key 4 are the same handle (4 % 3 = 1 for both), so
  // no tie-break shows here.
  EXPECT_TRUE(std::is_sorted(sorted_items.begin(), sorted_items.end(),
                             [](void* a, void* b) { return by_key(a, b) < 0; }));
  // Same comparator, sorted, not forced: nothing runs.
  g_compare_calls = 0;
  // The reset above is needed because the std::is_sorted check has just called by_key itself.
  ASSERT_OK(xrt_vector_sort(v, by_key, false));
  EXPECT_EQ(g_compare_calls, 0);
  // Forced: it sorts again.
  ASSERT_OK(xrt_vector_sort(v, by_key, true));
  // The counter was still 0 after the unforced call, so any count here comes from the forced sort.
  EXPECT_GT(g_compare_calls, 0);
  // A different comparator clears the state and re-sorts.
  ASSERT_OK(xrt_vector_sort(v, by_key_descending, false));
  auto items = contents(v);
  EXPECT_EQ(key_of(items.front()), 9u);
  EXPECT_EQ(key_of(items.back()), 1u);
  EXPECT_OK(xrt_vector_destroy(v));
}

TEST_F(VectorTest, FindGallopsToTheFirstEqualElement) {
  XrtVector* v = make(kXrtContainerSorted, by_key);
  // 300 elements of key 7 between runs of smaller and larger keys.
  for (uint32_t i = 0; i < 50; ++i) ASSERT_OK(xrt_vector_add(v, handle_of(i % 7, i % 8)));
  for (uint32_t i = 0; i < 300; ++i) ASSERT_OK(xrt_vector_add(v, handle_of(7, i % 8)));
  for (uint32_t i = 0; i < 50; ++i) ASSERT_OK(xrt_vector_add(v, handle_of(8 + i, 0)));
  auto items = contents(v);
  // The linear scan is the reference for the search. Fifty elements have keys 0 to 6, so the run
  // of sevens starts at index 50.
  uint32_t first_seven = static_cast<uint32_t>(
      std::find_if(items.begin(), items.end(), [](void* h) { return key_of(h) == 7; }) -
      items.begin());
  uint32_t index = 0xFFFFFFFF;
  ASSERT_OK(xrt_vector_find(v, handle_of(7, 5), &index));
  // The key passed was variant 5, but index 50 holds variant 0: find goes by the comparator alone
  // and ignores the handle tie-break.
  EXPECT_EQ(index, first_seven);
  // Every key is found at its first occurrence.
  for (uint32_t k = 0; k < 58; ++k) {
    uint32_t expected = static_cast<uint32_t>(
        std::find_if(items.begin(), items.end(), [k](void* h) { return key_of(h) == k; }) -
        items.begin());
    ASSERT_OK(xrt_vector_find(v, handle_of(k, 0), &index)) << k;
    EXPECT_EQ(index, expected) << k;
  }
  index = 0xFFFFFFFF;
  EXPECT_STATUS(xrt_vector_find(v, handle_of(60, 0), &index), kContainerNotFound);
  EXPECT_EQ(index, 0xFFFFFFFFu);
  // find_item finds the first twin of a handle that is present many times.
  ASSERT_OK(xrt_vector_find_item(v, handle_of(7, 3), &index));
  EXPECT_EQ(items[index], handle_of(7, 3));
  // The left neighbour must differ, or an earlier twin was missed. Variants 0, 1 and 2 occur 38
  // times each, so variant 3 starts at 50 + 114 = 164, well inside the run of equal keys.
  EXPECT_TRUE(index == 0 || items[index - 1] != handle_of(7, 3));
  // Variant 9 overflows the key's slot: 7 * 64 + 72 = 520 is the address of key 8, variant 1. The
  // list holds key 8 only as variant 0, so the handle is absent. The output pointer may be null
  // here.
  EXPECT_STATUS(xrt_vector_find_item(v, handle_of(7, 9), nullptr), kContainerNotFound);
  EXPECT_TRUE(logs_of("xrt_vector").empty());
  EXPECT_OK(xrt_vector_destroy(v));
}

TEST_F(VectorTest, DeleteCallbackOwnsElements) {
  XrtVector* v = make(0, nullptr, record_delete);
  std::vector<void*> added;
  for (uint32_t i = 0; i < 6; ++i) {
    added.push_back(handle_of(i, 0));
    ASSERT_OK(xrt_vector_add(v, added.back()));
  }
  void* taken = nullptr;
  // The element passes to the caller through the output, so the callback must not run for it;
  // otherwise it would be released twice.
  ASSERT_OK(xrt_vector_remove(v, 1, &taken));  // remove: no callback
  EXPECT_EQ(taken, added[1]);
  EXPECT_TRUE(g_deleted.empty());
  ASSERT_OK(xrt_vector_delete(v, 0));  // delete: callback
  EXPECT_EQ(g_deleted, (std::vector<void*>{added[0]}));
  ASSERT_OK(xrt_vector_clear(v));  // clear: every element in index order
  // Element 1 is missing because remove took it, and element 0 is there once, from the delete.
  EXPECT_EQ(g_deleted, (std::vector<void*>{added[0], added[2], added[3], added[4], added[5]}));
  uint32_t count = 99;
  ASSERT_OK(xrt_vector_count(v, &count));
  EXPECT_EQ(count, 0u);
  // Still usable after clear; destroy releases what is left.
  ASSERT_OK(xrt_vector_add(v, added[1]));
  // Cleared so that the final comparison sees only the calls made by destroy.
  g_deleted.clear();
  EXPECT_OK(xrt_vector_destroy(v));
  EXPECT_EQ(g_deleted, (std::vector<void*>{added[1]}));
}

TEST_F(VectorTest, BadInputGetsItsStatusAndWritesNothing) {
  XrtVector2* other = nullptr;
  ASSERT_OK(xrt_vector2_create(&other, 4, 0, nullptr, nullptr));
  XrtHashtable* table = nullptr;
  ASSERT_OK(xrt_hashtable_create(&table, 0, nullptr));
  void* element = handle_of(1, 1);
  // The outputs hold known values and are shared by reference among all the cases, so a write by a
  // refused call shows up in the checks after it.
  void* out_element = element;
  uint32_t out_index = 77;
  // One row for each function: a call bound to valid arguments, and the statuses expected when
  // only the handle is null or belongs to another container type.
  struct Case {
    const char* name;
    std::function<Status(XrtVector*)> call;
    uint32_t null_status;
    uint32_t foreign_status;
  };
  const std::vector<Case> cases = {
      {"add", [&](XrtVector* h) { return xrt_vector_add(h, element); }, kContainerInvalidArg,
       kContainerWrongTagAdd},
      {"insert", [&](XrtVector* h) { return xrt_vector_insert(h, 0, element); },
       kContainerInvalidArg, kContainerWrongTagAdd},
      {"destroy", [&](XrtVector* h) { return xrt_vector_destroy(h); }, 0, kContainerWrongTagAdd},
      {"get", [&](XrtVector* h) { return xrt_vector_get(h, 0, &out_element); },
       kContainerInvalidArg, kContainerWrongTag},
      {"remove", [&](XrtVector* h) { return xrt_vector_remove(h, 0, &out_element); },
       kContainerInvalidArg, kContainerWrongTag},
      {"delete", [&](XrtVector* h) { return xrt_vector_delete(h, 0); }, kContainerInvalidArg,
       kContainerWrongTag},
      {"clear", [&](XrtVector* h) { return xrt_vector_clear(h); }, kContainerInvalidArg,
       kContainerWrongTag},
      {"sort", [&](XrtVector* h) { return xrt_vector_sort(h, by_key, true); }, kContainerInvalidArg,
       kContainerWrongTag},
      {"find", [&](XrtVector* h) { return xrt_vector_find(h, element, &out_index); },
       kContainerInvalidArg, kContainerWrongTag},
      {"find_item", [&](XrtVector* h) { return xrt_vector_find_item(h, element, &out_index); },
       kContainerInvalidArg, kContainerWrongTag},
      {"count", [&](XrtVector* h) { return xrt_vector_count(h, &out_index); }, 0,
       kContainerWrongTag},
  };
  for (const auto& c : cases) {
    // Both are live containers of other types, so the refusal comes from reading a real object
    // that is not an XrtVector.
    for (XrtVector* foreign :
         {reinterpret_cast<XrtVector*>(other), reinterpret_cast<XrtVector*>(table)}) {
      // Without this, records of earlier cases would break the check for exactly one record.
      manager_.clear_logs();
      EXPECT_STATUS(c.call(foreign), c.foreign_status) << c.name;
      EXPECT_EQ(out_element, element) << c.name;
      EXPECT_EQ(out_index, 77u) << c.name;
      auto records = logs_of("xrt_vector");
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0].level, 1u);
      EXPECT_EQ(records[0].package_word, c.foreign_status);
    }
    // It also writes that 0 to its output, which would fail the check for 77; it gets its own
    // check after the loop.
    if (std::string(c.name) == "count") continue;  // a null handle counts 0
    EXPECT_STATUS(c.call(nullptr), c.null_status) << c.name;
    EXPECT_EQ(out_element, element) << c.name;
    EXPECT_EQ(out_index, 77u) << c.name;
  }
  uint32_t count = 5;
  EXPECT_OK(xrt_vector_count(nullptr, &count));
  EXPECT_EQ(count, 0u);

  XrtVector* v = make(0);
  // The vector is empty, so index 0 is out of range as well; the null output is reported in
  // preference to that.
  EXPECT_STATUS(xrt_vector_get(v, 0, nullptr), kContainerInvalidArg);
  EXPECT_STATUS(xrt_vector_count(v, nullptr), kContainerInvalidArg);
  EXPECT_STATUS(xrt_vector_get(v, 0, &out_element), kContainerIndexOutOfRange);
  EXPECT_STATUS(xrt_vector_remove(v, 0, &out_element), kContainerIndexOutOfRange);
  EXPECT_STATUS(xrt_vector_delete(v, 0), kContainerIndexOutOfRange);
  EXPECT_EQ(out_element, element);
  EXPECT_OK(xrt_vector_destroy(v));
  EXPECT_OK(xrt_vector2_destroy(other));
  EXPECT_OK(xrt_hashtable_destroy(table));
}

// The walk helpers read a list that may be absent or foreign as empty, and a missing element as
// NULL, so that a walk over such a list visits nothing.
TEST_F(VectorTest, WalkHelpersTakeUnreadableListsAsEmpty) {
  XrtVector2* other = nullptr;
  ASSERT_OK(xrt_vector2_create(&other, 4, 0, nullptr, nullptr));
  auto* foreign = reinterpret_cast<XrtVector*>(other);
  EXPECT_EQ(xrt_vector_size(nullptr), 0u);
  EXPECT_EQ(xrt_vector_size(foreign), 0u);
  EXPECT_EQ(xrt_vector_at<void>(nullptr, 0), nullptr);
  EXPECT_EQ(xrt_vector_at<void>(foreign, 0), nullptr);

  XrtVector* v = make(0);
  // The typed helper needs elements of a real type. They live on the stack, which works because
  // this vector has no delete callback.
  int first = 1;
  int second = 2;
  ASSERT_OK(xrt_vector_add(v, &first));
  ASSERT_OK(xrt_vector_add(v, &second));
  EXPECT_EQ(xrt_vector_size(v), 2u);
  EXPECT_EQ(xrt_vector_at<int>(v, 0), &first);
  EXPECT_EQ(xrt_vector_at<int>(v, 1), &second);
  EXPECT_EQ(xrt_vector_at<int>(v, 2), nullptr);
  EXPECT_OK(xrt_vector_destroy(v));
  EXPECT_OK(xrt_vector2_destroy(other));
}

TEST_F(VectorTest, ErrorsAreLoggedOnlyWhenThePackageMaskAllows) {
  manager_.set_mask(0x0D, 0);
  EXPECT_STATUS(xrt_vector_add(nullptr, nullptr), kContainerInvalidArg);
  EXPECT_TRUE(logs_of("xrt_vector").empty());
  manager_.set_mask(0x0D, 1);
  EXPECT_STATUS(xrt_vector_add(nullptr, nullptr), kContainerInvalidArg);
  // Both calls return the same status, and one record in total shows that the masked call left
  // none behind.
  EXPECT_EQ(logs_of("xrt_vector").size(), 1u);
}

// Growth: 8, doubling below 1,048,576 elements, then steps of 1,048,576; one reallocation each.
TEST_F(VectorTest, GrowthIsGeometricThenLinear) {
  XrtVector* v = make(0);
  // Reset after the creation, so that the vector's own record is not counted and the totals below
  // are array allocations alone.
  quor_manager_testing_alloc_reset();
  // Adds elements from the current count up to the target and returns the running total since the
  // reset, so the targets must not decrease. A failed add returns 0, which matches none of the
  // expected totals.
  auto allocations_after = [&](uint32_t target) {
    uint32_t count = 0;
    EXPECT_OK(xrt_vector_count(v, &count));
    for (uint32_t i = count; i < target; ++i) {
      if (!xrt_vector_add(v, handle_of(0, i & 7)).ok()) return uint64_t{0};
    }
    return quor_manager_testing_alloc_count();
  };
  EXPECT_EQ(allocations_after(8), 1u);
  EXPECT_EQ(allocations_after(9), 2u);          // 16
  EXPECT_EQ(allocations_after(17), 3u);         // 32
  // Allocation n gives 8 << (n - 1) elements while doubling lasts, so the 18th gives 8 << 17 =
  // 0x100000, filled exactly here.
  EXPECT_EQ(allocations_after(0x100000), 18u);  // 8 << 17
  EXPECT_EQ(allocations_after(0x100001), 19u);  // 0x200000
  // The step that tells the rules apart: from 0x100000 both lead to 0x200000, but doubling again
  // would give 0x400000, and the next line's 0x300000 elements would not show that without the one
  // after it.
  EXPECT_EQ(allocations_after(0x200001), 20u);  // 0x300000: linear from here
  EXPECT_EQ(allocations_after(0x300000), 20u);
  EXPECT_EQ(allocations_after(0x300001), 21u);  // 0x400000
  EXPECT_OK(xrt_vector_destroy(v));
}

TEST_F(VectorTest, OutOfMemoryAtEveryAllocationLeavesTheVectorAsItWas) {
  for (uint32_t flags : {0u, kXrtContainerSorted, kXrtContainerThreadSafe | kXrtContainerSorted}) {
    auto* sentinel = reinterpret_cast<XrtVector*>(uintptr_t{0x4321});
    uint64_t runs = testing::for_each_alloc_failure(
        [&]() -> quor_status_t {
          XrtVector* v = sentinel;
          Status status = xrt_vector_create(&v, flags, by_key, nullptr);
          if (!status.ok()) {
            EXPECT_EQ(v, sentinel);
            return status.code();
          }
          for (uint32_t i = 0; i < 40; ++i) {
            // Both snapshots must be taken before the operation, since they are what a failed call
            // is compared with.
            auto before = contents(v);
            bool sorted = xrt_vector_is_sorted(v);
            // Mixes the two ways of growing. In a sorted vector the insert at i = 3 puts key 37
            // before key 1 and clears the state, so later growth is tested on an unsorted vector.
            status = i % 3 == 0 ? xrt_vector_insert(v, 0, handle_of(40 - i, 0))
                                : xrt_vector_add(v, handle_of(i, 1));
            if (!status.ok()) {
              EXPECT_EQ(contents(v), before);
              // A failed insert must not clear the sorted state of a vector it did not change.
              EXPECT_EQ(xrt_vector_is_sorted(v), sorted);
              EXPECT_OK(xrt_vector_destroy(v));
              return status.code();
            }
          }
          EXPECT_OK(xrt_vector_destroy(v));
          return 0;
        },
        [&](const testing::AllocFailureStep& step) {
          // In a run where no failure was injected, the whole sequence has to succeed.
          if (!step.injected) {
            EXPECT_EQ(step.status, 0u);
          } else if ((flags & kXrtContainerThreadSafe) != 0 && step.status == kSyncNoMemory) {
            // A failed creation of the lock is returned as it is.
          } else {
            EXPECT_STATUS(step.status, kContainerNoMemory) << "allocation " << step.n;
          }
        });
    // The record and the arrays of 8, 16, 32 and 64 elements (and the lock's allocations).
    if ((flags & kXrtContainerThreadSafe) != 0) {
      // The number of allocations made for the lock is left open, so only a lower bound is
      // checked.
      EXPECT_GT(runs, 5u);
    } else {
      // Forty elements outgrow 32, so the array of 64 is needed and no larger one.
      EXPECT_EQ(runs, 5u);
    }
  }
}

// Reference model of the vector's rules.
struct VectorModel {
  std::vector<void*> items;
  XrtVectorCompareFn comparator = nullptr;
  // Says that items are in comparator order with ties by handle. add relies on it for its binary
  // search, so insert and sort must keep it true to the contents.
  bool sorted = false;
  std::vector<void*> deleted;

  // Ordering uses the tie-break and find does not: handles (5, 1) and (5, 3) give -1 with it and 0
  // without. With no comparator the handles decide in both cases.
  int compare(const void* a, const void* b, bool tie_break) const {
    if (comparator != nullptr) {
      int result = comparator(a, b);
      if (result != 0) return result;
      if (!tie_break) return 0;
    }
    return compare_handles(a, b);
  }
  uint32_t add(void* e) {
    size_t position = items.size();
    if (sorted) {
      // Gives the first position whose element is not below e. A twin lands in front of its
      // equals, which makes no visible difference because the handles are identical.
      position = static_cast<size_t>(
          std::lower_bound(items.begin(), items.end(), e,
                           [&](void* x, void* y) { return compare(x, y, true) < 0; }) -
          items.begin());
    }
    items.insert(items.begin() + static_cast<ptrdiff_t>(position), e);
    return 0;
  }
  uint32_t insert(uint32_t index, void* e) {
    // index == size is allowed and appends.
    if (index > items.size()) return kContainerIndexOutOfRange;
    items.insert(items.begin() + index, e);
    if (sorted) {
      // Checked after the insertion, so the neighbours are at index - 1 and index + 1. Those two
      // suffice because the rest was in order already, and equality is accepted so that twins keep
      // the state.
      if ((index > 0 && compare(items[index - 1], e, true) > 0) ||
          (index + 1 < items.size() && compare(e, items[index + 1], true) > 0)) {
        sorted = false;
      }
    }
    return 0;
  }
  // Serves both remove and delete, so it does not record a deletion itself; the caller does that
  // for delete. The output stays untouched when the index is refused.
  uint32_t take(uint32_t index, void** out) {
    if (index >= items.size()) return kContainerIndexOutOfRange;
    *out = items[index];
    items.erase(items.begin() + index);
    return 0;
  }
  // The sorted state is left alone: a vector that was unsorted stays so even when it becomes
  // empty.
  void clear() {
    deleted.insert(deleted.end(), items.begin(), items.end());
    items.clear();
  }
  void sort(XrtVectorCompareFn c, bool force) {
    // A new comparator invalidates the old order, even when it is null. In that case nothing is
    // sorted afterwards, and later adds append.
    if (c != comparator) {
      comparator = c;
      sorted = false;
    }
    if (comparator != nullptr && (force || !sorted)) {
      // std::sort is not stable, but only identical handles compare equal here, so the result is
      // unique and can be compared element by element.
      std::sort(items.begin(), items.end(),
                [&](void* a, void* b) { return compare(a, b, true) < 0; });
      sorted = true;
    }
  }
  // A linear scan gives the first match whether or not the items are sorted, so one rule covers
  // both search paths.
  uint32_t find(const void* key, uint32_t* out) const {
    for (uint32_t i = 0; i < items.size(); ++i) {
      if (compare(items[i], key, false) == 0) {
        *out = i;
        return 0;
      }
    }
    return kContainerNotFound;
  }
  uint32_t find_item(const void* e, uint32_t* out) const {
    for (uint32_t i = 0; i < items.size(); ++i) {
      // Compares addresses only; the comparator plays no part.
      if (items[i] == e) {
        *out = i;
        return 0;
      }
    }
    return kContainerNotFound;
  }
};

struct RandomConfig {
  uint32_t flags;
  XrtVectorCompareFn comparator;
  uint32_t seed;
};

TEST_F(VectorTest, MatchesTheReferenceModelOnRandomOperations) {
  const RandomConfig configs[] = {
      {kXrtContainerSorted, by_key, 1},
      {0, by_key, 2},
      {kXrtContainerSorted, nullptr, 3},
      {0, nullptr, 4},
      {kXrtContainerThreadSafe | kXrtContainerSorted, by_key_descending, 5},
  };
  const XrtVectorCompareFn comparators[] = {by_key, by_key_descending, nullptr};
  for (const auto& config : configs) {
    SCOPED_TRACE(config.seed);
    // The previous configuration's vector left its deletions here, while the new model starts with
    // an empty list.
    g_deleted.clear();
    XrtVector* v = make(config.flags, config.comparator, record_delete);
    VectorModel model;
    model.comparator = config.comparator;
    // An empty vector created with the flag counts as sorted from the start, even without a
    // comparator.
    model.sorted = (config.flags & kXrtContainerSorted) != 0;
    std::mt19937 rng(config.seed);
    // n must not be 0; the callers pass a constant, size + 2, or a size already known to be
    // positive.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // Only 160 different handles exist, so a vector of up to about 300 elements often holds twins
    // and equal keys.
    auto random_handle = [&]() { return handle_of(pick(40), pick(4)); };
    for (int step = 0; step < 20000; ++step) {
      uint32_t size = static_cast<uint32_t>(model.items.size());
      uint32_t op = pick(100);
      // Forces a clear, which bounds the size and keeps the model's linear scans cheap over 20000
      // steps.
      if (size > 300) op = 99;
      if (op < 35) {
        void* e = random_handle();
        ASSERT_STATUS(xrt_vector_add(v, e), model.add(e)) << step;
      } else if (op < 47) {
        void* e = random_handle();
        // Ranges from 0 to size + 1. With size 3, index 3 appends and index 4 must be refused.
        uint32_t index = pick(size + 2);
        ASSERT_STATUS(xrt_vector_insert(v, index, e), model.insert(index, e)) << step;
      } else if (op < 57) {
        uint32_t index = pick(size + 2);
        void* got = nullptr;
        void* expected = nullptr;
        uint32_t expected_status = kContainerIndexOutOfRange;
        if (index < size) {
          expected = model.items[index];
          expected_status = 0;
        }
        ASSERT_STATUS(xrt_vector_get(v, index, &got), expected_status) << step;
        // Both stay null when the index is refused, so this also shows that get wrote nothing.
        EXPECT_EQ(got, expected);
      } else if (op < 64) {
        uint32_t index = pick(size + 2);
        void* got = nullptr;
        void* expected = nullptr;
        uint32_t expected_status = model.take(index, &expected);
        ASSERT_STATUS(xrt_vector_remove(v, index, &got), expected_status) << step;
        EXPECT_EQ(got, expected);
      } else if (op < 70) {
        uint32_t index = pick(size + 2);
        void* expected = nullptr;
        uint32_t expected_status = model.take(index, &expected);
        // Only a successful delete runs the callback; the remove branch above must leave this list
        // alone.
        if (expected_status == 0) model.deleted.push_back(expected);
        ASSERT_STATUS(xrt_vector_delete(v, index), expected_status) << step;
      } else if (op < 80) {
        void* key = random_handle();
        // Both outputs start from the same value, which no index here can reach, so after a miss
        // the comparison shows that the output was not written.
        uint32_t got = 0xFFFF;
        uint32_t expected = 0xFFFF;
        ASSERT_STATUS(xrt_vector_find(v, key, &got), model.find(key, &expected)) << step;
        EXPECT_EQ(got, expected) << step;
      } else if (op < 90) {
        // The size test comes first so that pick is not called with 0. About half the draws take a
        // stored element, so that hits are common.
        void* e = size > 0 && pick(2) == 0 ? model.items[pick(size)] : random_handle();
        uint32_t got = 0xFFFF;
        uint32_t expected = 0xFFFF;
        ASSERT_STATUS(xrt_vector_find_item(v, e, &got), model.find_item(e, &expected)) << step;
        EXPECT_EQ(got, expected) << step;
      } else if (op < 96) {
        // Mostly keeps the current comparator, so that sorts with nothing to do are covered as
        // well as changes of order.
        XrtVectorCompareFn c = pick(4) == 0 ? comparators[pick(3)] : model.comparator;
        bool force = pick(2) == 0;
        model.sort(c, force);
        ASSERT_OK(xrt_vector_sort(v, c, force)) << step;
      } else if (op < 98) {
        uint32_t count = 0;
        ASSERT_OK(xrt_vector_count(v, &count));
        EXPECT_EQ(count, size);
      } else {
        model.clear();
        ASSERT_OK(xrt_vector_clear(v));
      }
      // Reading the whole vector is costly, so it happens every 64 steps, and also after the
      // operations that can reorder or empty everything at once.
      if (step % 64 == 0 || op >= 90) {
        ASSERT_EQ(contents(v), model.items) << step;
        ASSERT_EQ(xrt_vector_is_sorted(v), model.sorted) << step;
        ASSERT_EQ(g_deleted, model.deleted) << step;
      }
    }
    // Predicts destroy, which must call the callback for the remaining elements in index order,
    // just as clear does.
    model.clear();
    EXPECT_OK(xrt_vector_destroy(v));
    EXPECT_EQ(g_deleted, model.deleted);
  }
}

}  // namespace
}  // namespace orvex
