// UTF-8 strings of the platform runtime (package 0x05; UTF-16 conversion is package 0x03).
//
// Texts are NUL-terminated UTF-8. The decoder handles sequences of one to four bytes (code points
// up to U+10FFFF): 110xxxxx leads two bytes, 1110xxxx three, 11110xxx four, continuation bytes are
// 10xxxxxx; anything else is invalid (kStringInvalidUtf8), and so are overlong forms, the
// surrogates U+D800 to U+DFFF and values above U+10FFFF. The only case mapping is ASCII folding.
// Every function accepts NULL where its comment says so and never writes past the sizes it is
// given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/xrt_mem.h"
#include "support/xrt_status.h"

namespace orvex {

inline constexpr uint32_t kStringInvalidArg = 0x90050001u;
inline constexpr uint32_t kStringNoMemory = 0x90050002u;
inline constexpr uint32_t kStringBufferFull = 0x90050008u;
inline constexpr uint32_t kStringInvalidUtf8 = 0x900503A0u;
inline constexpr uint32_t kUtf16OddByteCount = 0x900503A1u;
inline constexpr uint32_t kUtf16NoMemory = 0x90030002u;

// True when a and b are the same pointer; false when one is NULL; else byte-wise equality, with
// ASCII letters folded when ignore_case is set.
bool xrt_string_equal(const char* a, const char* b, bool ignore_case);
// -1, 0 or 1. Same pointer 0, NULL a -1, NULL b 1; else code point by code point with ASCII
// letters folded to lower case. A byte that starts no valid sequence compares as its own value.
int xrt_string_compare(const char* a, const char* b);
// The same over at most n code points.
int xrt_string_compare_n(const char* a, const char* b, size_t n);
// Number of leading code points equal case-sensitively. out_end_a / out_end_b (may be NULL)
// receive the positions in a and b just after the common prefix. NULL texts give 0.
size_t xrt_string_common_prefix(const char* a, const char* b, const char** out_end_a,
                                const char** out_end_b);
// Bytes before the NUL; NULL gives 0.
size_t xrt_string_length(const char* s);
// Bytes including the NUL; NULL gives 0, the empty text 1.
size_t xrt_string_size(const char* s);
// Number of code points; an invalid sequence is counted once and ends the count. NULL gives 0.
size_t xrt_string_char_count(const char* s);
// True for NULL, for the empty text and when every character decodes.
bool xrt_string_is_valid_utf8(const char* s);
// True for NULL, for the empty text and when the first character cannot be decoded or is U+0000.
bool xrt_string_is_empty(const char* s);
// A copy in manager memory (free with xrt_string_free); NULL for NULL or when out of memory.
char* xrt_string_dup(const char* s);
// A copy of at most n code points; NULL for NULL or when out of memory.
char* xrt_string_dup_n(const char* s, size_t n);
// Copy whole characters of src into dest while at least one byte stays free for the NUL; never
// splits a multi-byte character; always terminates dest. An invalid sequence in src ends the
// copy. NULL src copies the empty text. kStringInvalidArg when dest is NULL or dest_size is 0.
Status xrt_string_copy(char* dest, size_t dest_size, const char* src);
// The same, copying at most n code points.
Status xrt_string_copy_n(char* dest, size_t dest_size, const char* src, size_t n);
// Appends src after the text in dest under the same rule; does nothing when dest is already full
// (no NUL within dest_size). kStringInvalidArg when dest is NULL or dest_size is 0.
Status xrt_string_append(char* dest, size_t dest_size, const char* src);
// Removes, in place, leading and trailing bytes of value 32 or below. NULL accepted.
Status xrt_string_trim(char* s);
// First / last occurrence of the code point, or NULL (also for a NULL text). Searching for U+0000
// finds the terminating NUL.
const char* xrt_string_find_char(const char* s, uint32_t code_point);
const char* xrt_string_find_last_char(const char* s, uint32_t code_point);
// Decimal digits of value into buffer, NUL-terminated; when size is too small only the
// lowest-order digits that fit are kept. kStringInvalidArg when buffer is NULL or size is 0.
Status xrt_string_from_u32(uint32_t value, char* buffer, size_t size);
// Base-10 conversion of the leading number as a 32-bit strtol / strtoul does (leading white
// space, optional sign, saturation on overflow; strtoul negates a negative value). NULL gives 0.
int32_t xrt_string_to_int(const char* s);
uint32_t xrt_string_to_uint(const char* s);
// NULL is false. By the first byte: o/O "on", t/T "true", y/Y "y" or "yes" (ignoring case);
// "0": true when the base-10 value is not 0; "1" to "9": true; anything else false.
bool xrt_string_to_bool(const char* s);
// Returns s to the memory service; NULL accepted.
void xrt_string_free(char* s);
// An owner frees its char itself; handing one to xrt_string_free would free it twice.
void xrt_string_free(const Owner<char>& owner) = delete;
template <>
struct OwnerRelease<char> : ReleaseBy<char, static_cast<void (*)(char*)>(xrt_string_free)> {};

// Decodes the character at *position and advances past it. kStringInvalidArg on NULL arguments,
// kStringInvalidUtf8 on an invalid sequence (position unchanged). At the NUL, the code point is 0
// and the position does not move.
Status xrt_utf8_next(const char** position, uint32_t* out_code_point);
// Writes the UTF-8 form of code_point (at most U+10FFFF) into buffer, followed by a NUL; the
// character must fit with room to spare for the NUL, else kStringBufferFull. out_length (may be
// NULL) receives the byte count without the NUL. Code points above U+10FFFF and surrogates give
// kStringInvalidArg.
Status xrt_utf8_encode(char* buffer, size_t size, uint32_t code_point, size_t* out_length);

// UTF-8 text to NUL-terminated UTF-16 code units in newly allocated storage (free with
// xrt_utf16_free); a character above U+FFFF becomes a surrogate pair. out_unit_count (may be NULL)
// receives the number of units without the NUL. kStringInvalidArg NULL arguments,
// kStringInvalidUtf8 invalid UTF-8, kUtf16NoMemory out of memory.
Status xrt_utf8_to_utf16(const char* text, uint16_t** out_units, size_t* out_unit_count);
// UTF-16 bytes (little-endian, or big-endian on request) to UTF-8 in newly allocated storage (free
// with xrt_string_free). Conversion stops at a NUL unit or after byte_count bytes. A surrogate pair
// becomes one four-byte character; a surrogate without its partner becomes U+FFFD.
// out_length (may be NULL) receives the byte count without the NUL. kStringInvalidArg NULL
// arguments, kUtf16OddByteCount odd byte count, kUtf16NoMemory out of memory.
Status xrt_utf16_to_utf8(const void* bytes, size_t byte_count, bool big_endian, char** out_text,
                         size_t* out_length);
// Returns UTF-16 storage from xrt_utf8_to_utf16; NULL accepted.
void xrt_utf16_free(uint16_t* units);

}  // namespace orvex
