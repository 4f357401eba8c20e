// Readers of GDO values shared by the candidate units.
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "support/xrt_status.h"

namespace orvex {

// The first value of key in gdo (borrowed from it), NULL when absent.
const char* gdo_text(quor_gdo_handle_t gdo, const char* key);
// The first value of key in gdo as a decimal number; 0 when absent or not a number.
uint32_t gdo_number(quor_gdo_handle_t gdo, const char* key);
// Child ordinal of key in gdo (a reference the caller releases); NULL when gdo has no such child.
// Only memory exhaustion is a failure (as this package's status): a child that cannot be had for
// any other reason is absent, as the service's answers are not ours to trust.
Status gdo_child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                 quor_gdo_handle_t* out_child);
// True when text is present: not NULL, not empty, and its first character decodes.
bool text_present(const char* text);

// Memory exhaustion of any package as this package's out-of-memory status; others unchanged.
inline Status as_own_memory_status(Status status) {
  return status.is_out_of_memory() ? Status(QUOR_ORVEXFILE_E_NO_MEMORY) : status;
}

}  // namespace orvex
