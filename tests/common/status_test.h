// Statuses in test output: a failed expectation on a Status prints the status's name (from the
// library's status table and its internal table) beside its code, and EXPECT_OK / ASSERT_OK
// check for success on a Status or a plain quor_status_t.
//
//   EXPECT_OK(xrt_vector_add(vector, item));
//   EXPECT_STATUS(quor_orvexfile_query_cancel(query), QUOR_ORVEXFILE_NOTHING_STARTED);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "frame/module_status.h"
#include "quor_orvex_file.h"
#include "support/xrt_status.h"

namespace orvex {

namespace testing {

// The name of code in the status tables, or "" for a code they do not hold.
inline const char* status_name(uint32_t code) {
#define ORVEX_TEST_STATUS_NAME(name, value, meaning) \
  if (code == (value)) return #name;
  QUOR_ORVEXFILE_STATUS_LIST(ORVEX_TEST_STATUS_NAME)
  ORVEX_INTERNAL_STATUS_LIST(ORVEX_TEST_STATUS_NAME)
#undef ORVEX_TEST_STATUS_NAME
  return "";
}

// "0x90820001 (QUOR_ORVEXFILE_E_INVALID_ARG)", or the code alone when it has no name.
inline std::string describe_status(uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
  std::string text = hex;
  const char* name = status_name(code);
  if (name[0] != '\0') text += std::string(" (") + name + ")";
  return text;
}

inline uint32_t status_code_of(Status status) { return status.code(); }
inline uint32_t status_code_of(uint32_t code) { return code; }

template <class Actual, class Expected>
::testing::AssertionResult assert_status(const char* actual_expr, const char* expected_expr,
                                         const Actual& actual, const Expected& expected) {
  const uint32_t got = status_code_of(actual);
  const uint32_t want = status_code_of(expected);
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual_expr << " is " << describe_status(got) << ", expected " << expected_expr << " = "
         << describe_status(want);
}

template <class Actual>
::testing::AssertionResult assert_ok(const char* expr, const Actual& actual) {
  return assert_status(expr, "success", actual, 0u);
}

}  // namespace testing

// GoogleTest's printer for Status values (found by argument-dependent lookup).
inline void PrintTo(Status status, std::ostream* out) {
  *out << testing::describe_status(status.code());
}

}  // namespace orvex

#define EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::orvex::testing::assert_ok, expr)
#define ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::orvex::testing::assert_ok, expr)
#define EXPECT_STATUS(expr, expected) \
  EXPECT_PRED_FORMAT2(::orvex::testing::assert_status, expr, expected)
#define ASSERT_STATUS(expr, expected) \
  ASSERT_PRED_FORMAT2(::orvex::testing::assert_status, expr, expected)
