// xrt_sort: the utilities package's in-place sort of fixed-size elements.
#include "support/xrt_sort.h"

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_tagid.h"

namespace orvex {

namespace {

constexpr const char* kUnit = "xrt_utils";

// Binds the caller's context to the comparator, giving the two-argument callable that the sort
// templates call.
struct ContextCompare {
  XrtSortCompareFn function;
  void* context;
  int operator()(const void* a, const void* b) const { return function(a, b, context); }
};

}  // namespace

Status xrt_sort(void* base, size_t count, size_t element_size, XrtSortCompareFn comparator,
                void* context) {
  if (base == nullptr || comparator == nullptr) {
    ORVEX_FAIL(kUtilsInvalidArg).ignore();
    return kUtilsInvalidArg;
  }
  // Checked after the pointers, so a null base is an error even when count is 0.
  if (count < 2 || element_size == 0) return kOk;
  // A 12-byte element takes the run-time-size path, swapping eight bytes, then four singly.
  sort_detail::sort_elements(base, count, element_size, ContextCompare{comparator, context});
  return kOk;
}

}  // namespace orvex
