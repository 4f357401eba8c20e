// The one logging helper of the library: writes a record through the manager's log function when
// the function is present and the mask of the record's package has the record's level bit.
//
// Arguments of a record, in order: source line (0 when none), source unit or tag or none, level,
// package word (package id << 16 for messages, the full status for failures), format or none,
// format arguments.
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

inline constexpr uint32_t kLogError = QUOR_LOG_LEVEL_ERROR;
inline constexpr uint32_t kLogWarning = QUOR_LOG_LEVEL_WARNING;
inline constexpr uint32_t kLogInfo = QUOR_LOG_LEVEL_INFO;
inline constexpr uint32_t kLogTrace = QUOR_LOG_LEVEL_TRACE;

// True when a record of this level under this package word would be written.
inline bool log_enabled(uint32_t level, uint32_t package_word) {
  return quor_manager_log_function != nullptr &&
         (quor_manager_log_masks[(package_word >> 16) & 0xFFu] & level) != 0;
}

// Writes one record. The format arguments are passed on unchanged.
template <class... Args>
void log_record(uint32_t line, const char* unit, uint32_t level, uint32_t package_word,
                const char* format, Args... args) {
  quor_log_fn log = quor_manager_log_function;
  if (log == nullptr || (quor_manager_log_masks[(package_word >> 16) & 0xFFu] & level) == 0) return;
  log(line, unit, level, package_word, format, args...);
}

// Logs a failure where it was found (level 1, the status as package word, no format).
// Outcomes that are not failures are never logged as errors, so those are skipped.
inline void log_failure(uint32_t line, const char* unit, Status status) {
  if (!status.failed()) return;
  log_record(line, unit, kLogError, status.code(), nullptr);
}

// Message under a package id (info, trace, warning), line 0 and no unit.
template <class... Args>
void log_message(uint32_t level, uint32_t package_id, const char* format, Args... args) {
  log_record(0, nullptr, level, package_id << 16, format, args...);
}

}  // namespace orvex
