// xrt_sort: results checked against std::sort over element sizes, counts and input patterns
// (ties, runs, sawtooth, reversed), the context, the null checks, and memory safety under a
// comparator that does not define an order.
#include "support/xrt_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "support/xrt_tagid.h"  // the statuses of the utilities package

namespace orvex {
namespace {

// Elements of any size: a 32-bit key in the first bytes (as many as fit), an identity after it.
struct Layout {
  // Element size in bytes. The struct reaches compare_keys through the context pointer, so it must
  // outlive the sort call.
  size_t size;
  size_t key_bytes() const { return size < 4 ? size : 4; }
  // Copies key_bytes() bytes into a zeroed word, so bytes an element of size 1 to 3 does not have
  // stay zero. The memcpy also lets e sit at an unaligned address, as elements of size 3 do.
  uint32_t key(const unsigned char* e) const {
    uint32_t k = 0;
    std::memcpy(&k, e, key_bytes());
    return k;
  }
};

// Looks at the key alone, so elements that differ only in their identity bytes count as ties. The
// result comes from two comparisons because a difference of two uint32_t keys need not fit an int.
int compare_keys(const void* a, const void* b, void* context) {
  const auto* layout = static_cast<const Layout*>(context);
  uint32_t ka = layout->key(static_cast<const unsigned char*>(a));
  uint32_t kb = layout->key(static_cast<const unsigned char*>(b));
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

enum class Pattern { kRandom, kFewDistinct, kSorted, kReversed, kAllEqual, kSawtooth, kOrganPipe };

// Builds count elements of size bytes, each with a key chosen by the pattern. A count of 0 gives
// an empty vector. The generator is shared with the caller, so the bytes depend on everything
// drawn from it before.
std::vector<unsigned char> make_elements(size_t count, size_t size, Pattern pattern,
                                         std::mt19937& rng) {
  std::vector<unsigned char> bytes(count * size);
  for (size_t i = 0; i < count; ++i) {
    uint32_t key = 0;
    switch (pattern) {
      case Pattern::kRandom:
        key = static_cast<uint32_t>(rng());
        break;
      case Pattern::kFewDistinct:
        key = static_cast<uint32_t>(rng() % 4);
        break;
      case Pattern::kSorted:
        key = static_cast<uint32_t>(i);
        break;
      case Pattern::kReversed:
        key = static_cast<uint32_t>(count - i);
        break;
      case Pattern::kAllEqual:
        key = 7;
        break;
      case Pattern::kSawtooth:
        key = static_cast<uint32_t>(i % 17);
        break;
      case Pattern::kOrganPipe:
        // Rises to the middle and falls again: a count of 6 gives 0, 1, 2, 3, 2, 1.
        key = static_cast<uint32_t>(i < count / 2 ? i : count - i);
        break;
    }
    unsigned char* e = &bytes[i * size];
    // Random bytes go in first and the key is copied over them; the other order would destroy the
    // key.
    for (size_t b = 0; b < size; ++b) e[b] = static_cast<unsigned char>(rng());  // identity
    // Elements under four bytes keep part of the key. With size 1 on a little-endian machine, key
    // 256 is stored as 0, so even kSorted input wraps around once count exceeds 256.
    std::memcpy(e, &key, size < 4 ? size : 4);
  }
  return bytes;
}

// The elements as byte strings, for comparing multisets.
std::vector<std::string> elements_of(const std::vector<unsigned char>& bytes, size_t size) {
  std::vector<std::string> all;
  // An empty vector ends the loop before any indexing. The size must not be 0, or i would never
  // advance.
  for (size_t i = 0; i + size <= bytes.size(); i += size) {
    all.emplace_back(reinterpret_cast<const char*>(&bytes[i]), size);
  }
  return all;
}

// Each combination is checked twice: the key sequence must equal the one std::sort gives, and the
// whole elements must be the same multiset as before.
TEST(SortTest, AgreesWithStdSortOverSizesCountsAndPatterns) {
  const size_t sizes[] = {1, 2, 3, 4, 8, 12, 16, 40};
  const size_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 16, 17, 100, 1000, 4000};
  const Pattern patterns[] = {Pattern::kRandom,   Pattern::kFewDistinct, Pattern::kSorted,
                              Pattern::kReversed, Pattern::kAllEqual,    Pattern::kSawtooth,
                              Pattern::kOrganPipe};
  // The fixed seed gives the same inputs on each run, as long as the loops keep their order.
  std::mt19937 rng(2024);
  for (size_t size : sizes) {
    Layout layout{size};
    for (size_t count : counts) {
      for (Pattern pattern : patterns) {
        SCOPED_TRACE("size " + std::to_string(size) + " count " + std::to_string(count) +
                     " pattern " + std::to_string(static_cast<int>(pattern)));
        std::vector<unsigned char> bytes = make_elements(count, size, pattern, rng);
        std::vector<std::string> original = elements_of(bytes, size);
        std::vector<uint32_t> keys;
        // The expected keys are read back from the stored bytes, so they carry the same truncation
        // the comparator sees for small elements.
        for (const auto& e : original) {
          keys.push_back(layout.key(reinterpret_cast<const unsigned char*>(e.data())));
        }
        std::sort(keys.begin(), keys.end());
        unsigned char dummy = 0;
        // An empty vector may return null from data(), and a null base is refused even for a count
        // of 0, so the empty case passes a dummy address.
        unsigned char* base = bytes.empty() ? &dummy : bytes.data();
        ASSERT_OK(xrt_sort(base, count, size, compare_keys, &layout));
        std::vector<std::string> sorted = elements_of(bytes, size);
        std::vector<uint32_t> got;
        for (const auto& e : sorted) {
          got.push_back(layout.key(reinterpret_cast<const unsigned char*>(e.data())));
        }
        // Only keys are compared in order, because the position of tied elements is left open.
        ASSERT_EQ(got, keys);
        // The same elements, whole: nothing lost, duplicated or torn.
        std::sort(original.begin(), original.end());
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, original);
      }
    }
  }
}

TEST(SortTest, ContextReachesTheComparator) {
  struct Counter {
    int calls = 0;
    bool descending = false;
  };
  // The lambda captures nothing and so converts to a plain function pointer; its state has to come
  // through the context.
  auto compare = [](const void* a, const void* b, void* context) {
    auto* counter = static_cast<Counter*>(context);
    ++counter->calls;
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    int result = x < y ? -1 : (x > y ? 1 : 0);
    return counter->descending ? -result : result;
  };
  std::vector<int> values = {5, -3, 9, 0, 12, -7, 3, 3, 8, 1};
  // With descending set, each result is negated. The descending output therefore shows that the
  // comparator saw this very object.
  Counter counter{0, true};
  ASSERT_OK(xrt_sort(values.data(), values.size(), sizeof(int), compare, &counter));
  EXPECT_EQ(values, (std::vector<int>{12, 9, 8, 5, 3, 3, 1, 0, -3, -7}));
  EXPECT_GT(counter.calls, 0);
  // Fewer than two elements or a size of 0: nothing to compare.
  counter.calls = 0;
  ASSERT_OK(xrt_sort(values.data(), 1, sizeof(int), compare, &counter));
  ASSERT_OK(xrt_sort(values.data(), values.size(), 0, compare, &counter));
  EXPECT_EQ(counter.calls, 0);
}

TEST(SortTest, NullBaseOrComparatorIsRefusedAndLogged) {
  testing::TestManager manager;
  ASSERT_TRUE(manager.ok());
  int values[] = {2, 1};
  Layout layout{sizeof(int)};
  EXPECT_STATUS(xrt_sort(nullptr, 2, sizeof(int), compare_keys, &layout), kUtilsInvalidArg);
  EXPECT_STATUS(xrt_sort(values, 2, sizeof(int), nullptr, &layout), kUtilsInvalidArg);
  // The null base is refused before the count matters, unlike the short but valid array in the
  // test above.
  EXPECT_STATUS(xrt_sort(nullptr, 0, sizeof(int), compare_keys, &layout), kUtilsInvalidArg);
  EXPECT_EQ(values[0], 2);
  size_t errors = 0;
  // Each of the three refusals must leave one record at level 1; other records are skipped.
  for (const auto& record : manager.logs()) {
    if (record.unit == "xrt_utils" && record.level == 1 &&
        record.package_word == kUtilsInvalidArg) {
      ++errors;
    }
  }
  EXPECT_EQ(errors, 3u);
}

// A comparator that answers at random defines no order: the result is some permutation, and the
// sort never reaches outside the array (checked by the sanitizers and a guard zone).
TEST(SortTest, InconsistentComparatorStaysInsideTheArray) {
  std::mt19937 rng(99);
  // Yields -1, 0 or 1 from the generator, ignoring both elements, so the same pair can get
  // contradictory answers.
  auto coin = [](const void*, const void*, void* context) {
    auto* r = static_cast<std::mt19937*>(context);
    return static_cast<int>((*r)() % 3) - 1;
  };
  for (size_t count : {5u, 6u, 50u, 5000u}) {
    // For a count of 5 the sorted part is indices 8 to 12, with guards at 0 to 7 and 13 to 20.
    std::vector<uint32_t> values(count + 16, 0xFEEDFACE);  // guard zones of 8 on each side
    for (size_t i = 0; i < count; ++i) values[8 + i] = static_cast<uint32_t>(i);
    ASSERT_OK(xrt_sort(values.data() + 8, count, sizeof(uint32_t), coin, &rng));
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(values[i], 0xFEEDFACEu);
      EXPECT_EQ(values[8 + count + i], 0xFEEDFACEu);
    }
    // The values were 0 to count - 1, so once sorted, each must equal its index; a lost or doubled
    // value breaks the match.
    std::vector<uint32_t> middle(values.begin() + 8,
                                 values.begin() + 8 + static_cast<ptrdiff_t>(count));
    std::sort(middle.begin(), middle.end());
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(middle[i], i);
  }
}

}  // namespace
}  // namespace orvex
