// Inline UTF-8 decoding step shared by the string, buffer and format units of the runtime, and
// the UTF-16 steps of the conversions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::utf8 {

// The last code point of Unicode.
inline constexpr uint32_t kMaxCodePoint = 0x10FFFFu;
// What an unpaired UTF-16 surrogate becomes in UTF-8 text.
inline constexpr uint32_t kReplacementCharacter = 0xFFFDu;

inline constexpr bool is_surrogate(uint32_t unit) { return unit >= 0xD800u && unit <= 0xDFFFu; }
inline constexpr bool is_high_surrogate(uint32_t unit) {
  return unit >= 0xD800u && unit <= 0xDBFFu;
}
inline constexpr bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00u && unit <= 0xDFFFu; }

// Decodes the sequence at p (which must not be at the NUL when the caller wants text): returns
// its length (1 to 4) and the code point, or 0 for an invalid sequence. Invalid are stray
// continuation bytes, lead bytes F5 to FF, sequences cut short, overlong forms (a character
// written with more bytes than it needs, such as C0 AF for "/", E0 80 AF or F0 80 80 AF), the
// UTF-16 surrogates U+D800 to U+DFFF (ED A0 80 ...) and anything above U+10FFFF (F4 90 80 80 on):
// each of them would let one text pass checks in two spellings.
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
  if ((lead & 0xF8u) == 0xF0u) {
    // Each byte is tested before the next is read, so a sequence cut short by the NUL is not
    // read past it.
    if ((p[1] & 0xC0u) != 0x80u || (p[2] & 0xC0u) != 0x80u || (p[3] & 0xC0u) != 0x80u) return 0;
    uint32_t code_point = (static_cast<uint32_t>(lead & 0x07u) << 18) |
                          (static_cast<uint32_t>(p[1] & 0x3Fu) << 12) |
                          (static_cast<uint32_t>(p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    if (code_point < 0x10000u || code_point > kMaxCodePoint) return 0;
    *out_code_point = code_point;
    return 4;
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

// Length of the UTF-8 form of a code point up to U+10FFFF.
inline unsigned encoded_length(uint32_t code_point) {
  if (code_point < 0x80u) return 1;
  if (code_point < 0x800u) return 2;
  return code_point < 0x10000u ? 3u : 4u;
}

// Writes the UTF-8 form of a code point up to U+10FFFF (no NUL); returns its length.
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
  if (code_point < 0x10000u) {
    out[0] = static_cast<char>(0xE0u | ((code_point >> 12) & 0x0Fu));
    out[1] = static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
    out[2] = static_cast<char>(0x80u | (code_point & 0x3Fu));
    return 3;
  }
  out[0] = static_cast<char>(0xF0u | ((code_point >> 18) & 0x07u));
  out[1] = static_cast<char>(0x80u | ((code_point >> 12) & 0x3Fu));
  out[2] = static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
  out[3] = static_cast<char>(0x80u | (code_point & 0x3Fu));
  return 4;
}

// UTF-16 units of a code point: 1 up to U+FFFF, 2 (a surrogate pair) above.
inline unsigned utf16_length(uint32_t code_point) { return code_point < 0x10000u ? 1u : 2u; }

// Writes the UTF-16 form of a code point up to U+10FFFF; returns the number of units.
inline unsigned encode_utf16(uint32_t code_point, uint16_t* out) {
  if (code_point < 0x10000u) {
    out[0] = static_cast<uint16_t>(code_point);
    return 1;
  }
  uint32_t offset = code_point - 0x10000u;
  out[0] = static_cast<uint16_t>(0xD800u | (offset >> 10));
  out[1] = static_cast<uint16_t>(0xDC00u | (offset & 0x3FFu));
  return 2;
}

// Reads the character at unit i of n UTF-16 units (unit_at(k) gives unit k): a high surrogate
// followed by a low one is one character of U+10000 or above; a surrogate without its partner
// reads as U+FFFD, since UTF-8 text holds no surrogates. Returns the number of units taken.
template <class UnitAt>
inline unsigned decode_utf16(const UnitAt& unit_at, size_t i, size_t n, uint32_t* out_code_point) {
  uint32_t unit = unit_at(i);
  if (!is_surrogate(unit)) {
    *out_code_point = unit;
    return 1;
  }
  if (is_high_surrogate(unit) && i + 1 < n) {
    uint32_t low = unit_at(i + 1);
    if (is_low_surrogate(low)) {
      *out_code_point = 0x10000u + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
      return 2;
    }
  }
  *out_code_point = kReplacementCharacter;
  return 1;
}

inline uint32_t fold_lower(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32u : c; }

}  // namespace orvex::utf8
