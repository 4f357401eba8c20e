// Letter-pair similarity. The matches are the multiset intersection of the two pair lists: every
// pair value contributes the smaller of its two counts, which is exactly what matching each pair
// of the first list against an unmatched equal pair of the second gives. Short lists (the common
// catalogue text) are matched directly, which is fastest for them; longer ones are sorted and
// merged, in O(n log n) instead of O(n x m).
#include "text/xrt_string_similarity.h"

#include <algorithm>
#include <cstddef>

#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_utf8.h"

namespace orvex {

namespace {

// Texts up to this many bytes minus one use a fixed pair array inside the call.
constexpr size_t kFixedPairs = 200;

// A letter pair: the first character in the low 32 bits, the second in the high 32 bits, so that
// characters above U+FFFF are compared whole.
using Pair = uint64_t;

constexpr Pair pack(uint32_t first, uint32_t second) {
  return static_cast<Pair>(first) | (static_cast<Pair>(second) << 32);
}

// Decodes the character at p and advances past it; 0 at the end of the text. A byte that starts no
// valid sequence is one character of its own value.
inline uint32_t next_char(const unsigned char*& p) {
  if (*p == 0) return 0;
  uint32_t code_point = 0;
  unsigned length = utf8::decode(p, &code_point);
  if (length == 0) {
    code_point = *p;
    length = 1;
  }
  p += length;
  return code_point;
}

inline bool is_separator(uint32_t c) { return c >= 1 && c <= 32; }

// Writes the pair list of text into pairs (room for length + 1 pairs) and returns its count.
size_t build_pairs(const char* text, uint32_t mode, Pair* pairs) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const bool per_word = mode == kSimilarityPerWord;
  size_t count = 0;
  uint32_t c = next_char(p);
  if (per_word) {
    while (is_separator(c)) c = next_char(p);
  }
  if (c == 0) return 0;
  uint32_t previous = utf8::fold_lower(c);
  pairs[count++] = pack(previous, 0);
  for (;;) {
    c = next_char(p);
    if (per_word && is_separator(c)) {
      pairs[count++] = pack(previous, 0);
      do {
        c = next_char(p);
      } while (is_separator(c));
      if (c == 0) break;
      previous = utf8::fold_lower(c);
      pairs[count++] = pack(previous, 0);
      continue;
    }
    c = utf8::fold_lower(c);
    pairs[count++] = pack(previous, c);
    if (c == 0) break;
    previous = c;
  }
  return count;
}

// Lists whose sizes multiply to at most this are matched directly.
constexpr size_t kDirectMatchLimit = 2048;

// Matches by scanning: each pair of a takes an equal pair of b, which leaves b (swapped with its
// last unmatched pair). b is reordered.
size_t count_matches_direct(const Pair* a, size_t a_count, Pair* b, size_t b_count) {
  size_t matches = 0;
  for (size_t i = 0; i < a_count && b_count > 0; ++i) {
    for (size_t j = 0; j < b_count; ++j) {
      if (b[j] == a[i]) {
        b[j] = b[--b_count];
        ++matches;
        break;
      }
    }
  }
  return matches;
}

// Number of pair values the two sorted lists have in common, counted with multiplicity.
size_t count_matches_sorted(const Pair* a, size_t a_count, const Pair* b, size_t b_count) {
  size_t i = 0;
  size_t j = 0;
  size_t matches = 0;
  while (i < a_count && j < b_count) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++matches;
      ++i;
      ++j;
    }
  }
  return matches;
}

// Pair storage of one text: the fixed array for short texts, an allocation for long ones.
class PairList {
 public:
  PairList() = default;
  PairList(const PairList&) = delete;
  PairList& operator=(const PairList&) = delete;
  ~PairList() {
    if (pairs_ != fixed_) mem_free(pairs_);
  }

  // Builds the list; false when a long text's array could not be allocated.
  bool build(const char* text, size_t length, uint32_t mode) {
    if (length >= kFixedPairs) {
      pairs_ = mem_alloc_array<Pair>(length + 1);
      if (pairs_ == nullptr) return false;
    }
    count_ = build_pairs(text, mode, pairs_);
    return true;
  }
  void sort() { std::sort(pairs_, pairs_ + count_); }
  [[nodiscard]] Pair* pairs() { return pairs_; }
  [[nodiscard]] size_t count() const { return count_; }

 private:
  Pair fixed_[kFixedPairs];
  Pair* pairs_ = fixed_;
  size_t count_ = 0;
};

inline uint32_t percent(uint64_t numerator, uint64_t denominator) {
  return denominator == 0 ? 0u : static_cast<uint32_t>(numerator / denominator);
}

}  // namespace

uint32_t xrt_string_similarity(const char* a, const char* b, uint32_t mode, uint32_t* out_a_ratio,
                               uint32_t* out_b_ratio) {
  if (out_a_ratio != nullptr) *out_a_ratio = 0;
  if (out_b_ratio != nullptr) *out_b_ratio = 0;
  const size_t a_length = xrt_string_length(a);
  const size_t b_length = xrt_string_length(b);
  if (a_length == 0 || b_length == 0) return 0;

  PairList a_pairs;
  PairList b_pairs;
  if (!a_pairs.build(a, a_length, mode) || !b_pairs.build(b, b_length, mode)) return 0;

  uint64_t matches = 0;
  // The product is taken in 64 bits: in 32 bits two texts of 65,536 pairs would wrap to 0.
  if (static_cast<uint64_t>(a_pairs.count()) * b_pairs.count() <= kDirectMatchLimit) {
    matches =
        count_matches_direct(a_pairs.pairs(), a_pairs.count(), b_pairs.pairs(), b_pairs.count());
  } else {
    a_pairs.sort();
    b_pairs.sort();
    matches =
        count_matches_sorted(a_pairs.pairs(), a_pairs.count(), b_pairs.pairs(), b_pairs.count());
  }
  if (out_a_ratio != nullptr) *out_a_ratio = percent(100 * matches, a_pairs.count());
  if (out_b_ratio != nullptr) *out_b_ratio = percent(100 * matches, b_pairs.count());
  return percent(200 * matches, a_pairs.count() + b_pairs.count());
}

}  // namespace orvex
