// Inline UTF-8 decoding step shared by the string, buffer and format units of the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::utf8 {

// Decodes the sequence at p (which must not be at the NUL when the caller wants text): returns
// its length (1 to 3) and the code point, or 0 for an invalid sequence. Invalid are stray
// continuation bytes, lead bytes of four or more bytes, overlong forms (a character written with
// more bytes than it needs, such as C0 AF for "/" or E0 80 AF) and the UTF-16 surrogates
// U+D800 to U+DFFF (ED A0 80 ...): each of them would let one text pass checks in two spellings.
inline unsigned decode(const unsigned char* p, uint32_t* out_code_point) {
  unsigned char lead = p[0];
  if (lead < 0x80u) {
    *out_code_point = lead;
    return 1;
  }
  if ((lead & 0xE0u) == 0xC0u) {
    if ((p[1] & 0xC0u) != 0x80u) return 0;
    uint32_t code_point = (static_cast<uint32_t>(lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    if (code_point < 0x80u) return 0;
    *out_code_point = code_point;
    return 2;
  }
  if ((lead & 0xF0u) == 0xE0u) {
    if ((p[1] & 0xC0u) != 0x80u || (p[2] & 0xC0u) != 0x80u) return 0;
    uint32_t code_point = (static_cast<uint32_t>(lead & 0x0Fu) << 12) |
                          (static_cast<uint32_t>(p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (code_point < 0x800u || (code_point >= 0xD800u && code_point <= 0xDFFFu)) return 0;
    *out_code_point = code_point;
    return 3;
  }
  return 0;
}

// Byte length of the longest prefix of p made of at most max_chars whole, valid characters and at
// most max_bytes bytes; an invalid sequence ends it.
inline size_t valid_prefix_length(const unsigned char* p, size_t max_chars, size_t max_bytes) {
  size_t used = 0;
  for (size_t chars = 0; chars < max_chars && p[used] != 0; ++chars) {
    uint32_t code_point = 0;
    unsigned length = decode(p + used, &code_point);
    if (length == 0 || used + length > max_bytes) break;
    used += length;
  }
  return used;
}

// Length of the UTF-8 form of a code point up to U+FFFF.
inline unsigned encoded_length(uint32_t code_point) {
  return code_point < 0x80u ? 1u : (code_point < 0x800u ? 2u : 3u);
}

// Writes the UTF-8 form of a code point up to U+FFFF (no NUL); returns its length.
inline unsigned encode(uint32_t code_point, char* out) {
  if (code_point < 0x80u) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800u) {
    out[0] = static_cast<char>(0xC0u | (code_point >> 6));
    out[1] = static_cast<char>(0x80u | (code_point & 0x3Fu));
    return 2;
  }
  out[0] = static_cast<char>(0xE0u | ((code_point >> 12) & 0x0Fu));
  out[1] = static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
  out[2] = static_cast<char>(0x80u | (code_point & 0x3Fu));
  return 3;
}

inline uint32_t fold_lower(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32u : c; }

}  // namespace orvex::utf8
