// In-place sort of the utilities package (status package 0x0F), shared by xrt_sort and the two
// vectors: quicksort with a median-of-three pivot and an explicit stack, stopping at ranges of at
// most four elements, then one straight insertion pass over the whole array after the smallest of
// the first five elements has been moved to the front as a sentinel. Not stable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/xrt_status.h"

namespace orvex {

// Comparator of xrt_sort: pointers to two elements and the caller's context; negative, zero or
// positive.
using XrtSortCompareFn = int (*)(const void* a, const void* b, void* context);

// Sorts count elements of element_size bytes at base. kUtilsInvalidArg when base or comparator is
// NULL (logged under xrt_utils). Nothing happens for fewer than two elements or a size of 0.
Status xrt_sort(void* base, size_t count, size_t element_size, XrtSortCompareFn comparator,
                void* context);

namespace sort_detail {

// Elements of kSize bytes (0: size given at run time) in one array, compared through Compare,
// a callable taking pointers to two elements.
template <size_t kSize, class Compare>
class ByteElements {
 public:
  ByteElements(void* base, size_t size, Compare compare)
      : base_(static_cast<unsigned char*>(base)),
        size_(kSize != 0 ? kSize : size),
        compare_(compare) {}

  int compare(ptrdiff_t i, ptrdiff_t j) { return compare_(at(i), at(j)); }

  void swap(ptrdiff_t i, ptrdiff_t j) {
    unsigned char* a = at(i);
    unsigned char* b = at(j);
    if constexpr (kSize != 0) {
      unsigned char tmp[kSize];
      std::memcpy(tmp, a, kSize);
      std::memcpy(a, b, kSize);
      std::memcpy(b, tmp, kSize);
    } else {
      size_t n = size_;
      while (n >= 8) {
        unsigned char tmp[8];
        std::memcpy(tmp, a, 8);
        std::memcpy(a, b, 8);
        std::memcpy(b, tmp, 8);
        a += 8;
        b += 8;
        n -= 8;
      }
      while (n-- > 0) {
        unsigned char tmp = *a;
        *a++ = *b;
        *b++ = tmp;
      }
    }
  }

  // Moves the element at from down to position to (to < from), shifting the ones between up.
  void rotate_down(ptrdiff_t to, ptrdiff_t from) {
    if constexpr (kSize != 0) {
      // Elements move only a few places here: fixed-size copies beat a call to memmove.
      unsigned char tmp[kSize];
      std::memcpy(tmp, at(from), kSize);
      for (ptrdiff_t k = from; k > to; --k) std::memcpy(at(k), at(k - 1), kSize);
      std::memcpy(at(to), tmp, kSize);
    } else {
      for (ptrdiff_t k = from; k > to; --k) swap(k, k - 1);
    }
  }

 private:
  unsigned char* at(ptrdiff_t i) const { return base_ + static_cast<size_t>(i) * size_; }

  unsigned char* base_;
  size_t size_;
  Compare compare_;
};

// Ranges of at most this many elements are left to the insertion pass.
inline constexpr ptrdiff_t kInsertionRange = 4;

// The sort itself over an element accessor (compare, swap, rotate_down by index). Scans are
// bounded by the range ends, so an inconsistent comparator gives a wrong order but never an
// access outside the array.
template <class Elements>
void quicksort_insertion(Elements& e, ptrdiff_t count) {
  if (count < 2) return;
  if (count > kInsertionRange) {
    struct Range {
      ptrdiff_t lo;
      ptrdiff_t hi;
    };
    // The larger part is pushed and the smaller one sorted next, so the depth stays below log2.
    Range stack[8 * sizeof(size_t)];
    int top = 0;
    ptrdiff_t lo = 0;
    ptrdiff_t hi = count - 1;
    for (;;) {
      // Median of three: order lo, mid, hi; the median at mid is the pivot.
      ptrdiff_t mid = lo + ((hi - lo) >> 1);
      if (e.compare(mid, lo) < 0) e.swap(mid, lo);
      if (e.compare(hi, mid) < 0) {
        e.swap(mid, hi);
        if (e.compare(mid, lo) < 0) e.swap(mid, lo);
      }
      ptrdiff_t left = lo + 1;
      ptrdiff_t right = hi - 1;
      // Partition; the pivot's index follows it when it is swapped.
      do {
        while (left < hi && e.compare(left, mid) < 0) ++left;
        while (right > lo && e.compare(mid, right) < 0) --right;
        if (left < right) {
          e.swap(left, right);
          if (mid == left) {
            mid = right;
          } else if (mid == right) {
            mid = left;
          }
          ++left;
          --right;
        } else if (left == right) {
          ++left;
          --right;
          break;
        }
      } while (left <= right);
      // [lo, right] holds elements not above the pivot, [left, hi] elements not below it.
      bool left_small = right - lo + 1 <= kInsertionRange;
      bool right_small = hi - left + 1 <= kInsertionRange;
      if (left_small && right_small) {
        if (top == 0) break;
        --top;
        lo = stack[top].lo;
        hi = stack[top].hi;
      } else if (left_small) {
        lo = left;
      } else if (right_small) {
        hi = right;
      } else if (right - lo > hi - left) {
        stack[top++] = Range{lo, right};
        lo = left;
      } else {
        stack[top++] = Range{left, hi};
        hi = right;
      }
    }
  }
  // The smallest of the first five goes to the front, where it stops every insertion scan.
  ptrdiff_t end = count - 1;
  ptrdiff_t smallest = 0;
  ptrdiff_t threshold = end < kInsertionRange ? end : kInsertionRange;
  for (ptrdiff_t run = 1; run <= threshold; ++run) {
    if (e.compare(run, smallest) < 0) smallest = run;
  }
  if (smallest != 0) e.swap(smallest, 0);
  for (ptrdiff_t run = 2; run <= end; ++run) {
    ptrdiff_t pos = run;
    while (pos > 0 && e.compare(run, pos - 1) < 0) --pos;
    if (pos != run) e.rotate_down(pos, run);
  }
}

// Sorts count elements of kSize bytes (0: element_size) with a callable comparator.
template <size_t kSize, class Compare>
void sort_bytes(void* base, size_t count, size_t element_size, Compare compare) {
  ByteElements<kSize, Compare> elements(base, element_size, compare);
  quicksort_insertion(elements, static_cast<ptrdiff_t>(count));
}

// Sorts with fixed-size moves for the common element sizes and byte-wise moves for any other.
template <class Compare>
void sort_elements(void* base, size_t count, size_t element_size, Compare compare) {
  switch (element_size) {
    case 1:
      sort_bytes<1>(base, count, element_size, compare);
      break;
    case 2:
      sort_bytes<2>(base, count, element_size, compare);
      break;
    case 4:
      sort_bytes<4>(base, count, element_size, compare);
      break;
    case 8:
      sort_bytes<8>(base, count, element_size, compare);
      break;
    case 16:
      sort_bytes<16>(base, count, element_size, compare);
      break;
    default:
      sort_bytes<0>(base, count, element_size, compare);
      break;
  }
}

}  // namespace sort_detail

}  // namespace orvex
