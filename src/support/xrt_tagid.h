// Parsers of the two identifier texts that FileInfo metadata carries: the TAGID of a media file's
// tags and the disc-database id list ("number+text+text"). Failures are logged under xrt_tagid.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

inline constexpr uint32_t kUtilsInvalidArg = 0x900F0001u;
inline constexpr uint32_t kUtilsNoMemory = 0x900F0002u;
inline constexpr uint32_t kUtilsMalformed = 0x900F0009u;

// Parses a TAGID. On success out_tui and out_tui_tag (either may be NULL) receive newly
// allocated copies (free with xrt_string_free). kUtilsInvalidArg NULL or empty text,
// kUtilsMalformed not a well-formed TAGID, kUtilsNoMemory out of memory; on failure nothing is
// written.
Status xrt_tagid_parse(const char* text, char** out_tui, char** out_tui_tag);

// Parses an id list "number+between+after". Every given output is cleared first; on success
// out_number receives the leading number (as strtoul), out_after the text after the second plus
// sign and out_between the text between the plus signs, as newly allocated copies. kUtilsInvalidArg
// NULL or empty text, kUtilsMalformed fewer than two plus signs, kUtilsNoMemory out of memory; on
// failure every output is left cleared.
Status xrt_tagid_parse_ids(const char* text, uint32_t* out_number, char** out_after,
                           char** out_between);

}  // namespace orvex
