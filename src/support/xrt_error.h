// The one failure-and-propagation kit of the library.
//
//   ORVEX_FAIL(status)  logs status where it is first found (the unit named by the constant kUnit
//                       visible at the call, and the caller's line) and evaluates to it. Outcomes
//                       that are not failures (not found, timed out, aborted) are not logged.
//   ORVEX_TRY(expr)     returns the status of expr from the enclosing function unless it is 0;
//                       outcomes that are not failures are returned too. Nothing is logged: the
//                       failure was logged where it was found.
//
// Every unit declares its log name once, in its anonymous namespace:
//
//   constexpr const char* kUnit = "xrt_vector";
//   ...
//   if (block == nullptr) return ORVEX_FAIL(kContainerNoMemory);
//   ORVEX_TRY(grow(vector, count));
#pragma once

#include <cstdint>

#include "support/xrt_log.h"
#include "support/xrt_status.h"

namespace orvex {

// Logs a failure of unit at line and returns it unchanged.
inline Status fail_at(const char* unit, uint32_t line, Status status) {
  log_failure(line, unit, status);
  return status;
}

}  // namespace orvex

#define ORVEX_FAIL(status) ::orvex::fail_at(kUnit, __LINE__, (status))

#define ORVEX_TRY(expr)                                    \
  do {                                                     \
    ::orvex::Status orvex_try_status_ = (expr);            \
    if (!orvex_try_status_.ok()) return orvex_try_status_; \
  } while (0)
