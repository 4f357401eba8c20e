// Readers of GDO values shared by the candidate units.
#pragma once

#include <cstdint>

#include "quor_manager.h"

namespace orvex {

// The first value of key in gdo (borrowed from it), NULL when absent.
const char* gdo_text(quor_gdo_handle_t gdo, const char* key);
// The first value of key in gdo as a decimal number; 0 when absent or not a number.
uint32_t gdo_number(quor_gdo_handle_t gdo, const char* key);
// True when text is present: not NULL, not empty, and its first character decodes.
bool text_present(const char* text);

}  // namespace orvex
