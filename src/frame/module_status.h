// Status codes of the module: names and meanings from the one status table of the public header,
// the error mapping that turns every foreign status into this package's codes, and the rule for
// failures of handle validation.
#pragma once

#include <cstdint>

#include "quor_orvex_file.h"
#include "support/xrt_status.h"

namespace orvex {

// One entry of the status table.
struct StatusInfo {
  uint32_t code;
  const char* name;     // the constant's name, e.g. "QUOR_ORVEXFILE_E_INVALID_ARG"
  const char* meaning;  // e.g. "invalid argument"
};

// Every status of the table, in table order.
const StatusInfo* status_table(uint32_t* out_count);

// The internal codes of the library (package 0x81): results passed between its units that the
// error mapping turns into this package's codes before an export returns them (an internal
// invalid argument becomes QUOR_ORVEXFILE_E_INVALID_ARG, and so on). X(name, value, meaning).
#define ORVEX_INTERNAL_STATUS_LIST(X)                                       \
  X(kInternalInvalidArg, 0x90810001u, "invalid argument (internal)")        \
  X(kInternalNoData, 0x10810003u, "no data for the lookup kind (internal)") \
  X(kInternalDuplicateIdent, 0x90810042u, "duplicate ident (internal)")     \
  X(kInternalKindDone, 0x908101A2u, "lookup kind already done for the file (internal)")

inline constexpr uint32_t kPackageInternal = 0x81;

#define ORVEX_INTERNAL_STATUS_CONSTANT(name, value, meaning) \
  inline constexpr uint32_t name = (value);
ORVEX_INTERNAL_STATUS_LIST(ORVEX_INTERNAL_STATUS_CONSTANT)
#undef ORVEX_INTERNAL_STATUS_CONSTANT

// Every internal status, in table order.
const StatusInfo* internal_status_table(uint32_t* out_count);

// The entry of code in the status table, or NULL for a code the table does not hold.
const StatusInfo* status_info(uint32_t code);
// The entry of code in the status table or the internal table, or NULL.
const StatusInfo* status_info_any(uint32_t code);

// The error mapping, applied to every internal or foreign result before an export returns it:
// 0 stays 0; this package's codes stay; low 16 bits 2, 3, 0x84 give out of memory, not found and
// timed out; the packages 4 or 20, 21, 16, 7, 14 give 0x90820400, 0x90820402 to 0x90820405;
// anything else becomes 0x90820000 | its low 16 bits.
Status map_error(Status status);

// A failure of the handle manager's handle_validate: its low 17 bits under 0x90820000.
Status map_handle_error(Status status);

}  // namespace orvex
