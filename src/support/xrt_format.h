// The formatted-print engine of the runtime. Conversions: d i h u o x X b p c s w f e E g G %,
// flags "-" "+" " " "#" "0" "!", width and precision as digits or "*", lengths ll l h hh.
// Differences from the C library: %b binary; %p the 32-bit value in upper-case hexadecimal; %w a
// word of the text; %h like %d; %c takes a code point (and repeats an ASCII character
// precision times); "!" keeps ".0" after %g trimming; NaN prints "NaN" and infinities "Inf";
// at most 16 significant digits are generated; "%" before an unknown character prints both.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "support/xrt_status.h"
#include "support/xrt_strbuf.h"

namespace orvex {

// Appends the formatted text to buffer. Always returns 0: when the buffer cannot grow the output
// is cut short (xrt_strbuf_printf reports that case). An invalid UTF-8 sequence in the format
// ends the formatting, keeping what was produced.
Status xrt_format(XrtStrbuf* buffer, const char* format, va_list arguments);

// Formats into buffer, copying at most size - 1 bytes and terminating it. Returns the full
// formatted length + 1, or 0 when the output is empty, when buffer is NULL or size is 0 (nothing
// written), or when format is NULL (buffer set to empty).
size_t xrt_snprintf(char* buffer, size_t size, const char* format, ...);
size_t xrt_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);

}  // namespace orvex
