// UTF-8 string operations of the runtime and the UTF-16 conversions.
#include "support/xrt_string.h"

#include <climits>
#include <cstring>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_utf8.h"

namespace orvex {

namespace {

// Compares, copies, searches and trims NUL-terminated UTF-8 text, and converts it to and from
// UTF-16 and numbers. The ordering comparisons share compare_limited, the bounded copies share
// copy_limited and the number readers share parse_decimal, so a change to one of these reaches
// several public calls. No state is kept between calls; what links them is ownership, since
// duplicated and converted texts are allocated here and go back through xrt_string_free or
// xrt_utf16_free. The treatment of NULL and of invalid sequences differs from function to
// function, so check it before swapping one for another.
constexpr const char* kUnit = "xrt_string";

const unsigned char* bytes_of(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Folds A to Z alone: 'A' (65) becomes 97, while bytes of multi-byte characters pass unchanged.
uint32_t fold_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint32_t>(c) + 32u : c;
}

// One comparison step: the code point at p (its own byte value when it starts no valid sequence)
// and the number of bytes it takes.
unsigned compare_step(const unsigned char* p, uint32_t* out_code_point) {
  unsigned length = utf8::decode(p, out_code_point);
  if (length == 0) {
    *out_code_point = p[0];
    length = 1;
  }
  return length;
}

// Orders two texts by folded code points, looking at no more than limit characters, not bytes.
// NULL sorts before any text, even an empty one, and two NULLs are equal; these tests come before
// the limit, so they hold for a limit of 0 too.
int compare_limited(const char* a, const char* b, size_t limit) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  const unsigned char* pa = bytes_of(a);
  const unsigned char* pb = bytes_of(b);
  for (size_t i = 0; i < limit; ++i) {
    // The end is tested before decoding, so neither pointer steps past its terminator. The shorter
    // text sorts first: "ab" against "abc" gives -1.
    if (*pa == 0 || *pb == 0) {
      if (*pa == *pb) return 0;
      return *pa == 0 ? -1 : 1;
    }
    uint32_t ca = 0;
    uint32_t cb = 0;
    pa += compare_step(pa, &ca);
    pb += compare_step(pb, &cb);
    ca = utf8::fold_lower(ca);
    cb = utf8::fold_lower(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

size_t whole_char_prefix(const char* src, size_t max_chars, size_t max_bytes) {
  return utf8::valid_prefix_length(bytes_of(src), max_chars, max_bytes);
}

Status copy_limited(char* dest, size_t dest_size, const char* src, size_t max_chars) {
  if (dest == nullptr || dest_size == 0) {
    ORVEX_FAIL(kStringInvalidArg).ignore();
    return kStringInvalidArg;
  }
  // One byte is held back for the terminator, and a character that does not fit whole is left out.
  // With a dest_size of 3, "aé" (3 bytes) is cut to "a", since just 2 bytes are free for text. A
  // cut text still returns kOk.
  size_t used = src == nullptr ? 0 : whole_char_prefix(src, max_chars, dest_size - 1);
  // memmove allows src to overlap dest.
  if (used != 0) std::memmove(dest, src, used);
  dest[used] = '\0';
  return kOk;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Parses the leading base-10 number as the C library's strtol/strtoul do, over 32-bit longs:
// leading white space, an optional sign, then digits. Returns the magnitude (saturated at
// UINT64 range well above 32 bits) and whether it was negative.
uint64_t parse_decimal(const char* s, bool* out_negative) {
  const unsigned char* p = bytes_of(s);
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint64_t magnitude = 0;
  // The cap keeps the next step from overflowing: the largest value kept is 4294967297, and ten
  // times that plus 9 fits in 64 bits. Further digits are consumed but cannot bring the value back
  // into range, so the callers see it as too large.
  constexpr uint64_t kCap = 0x100000000ull;  // anything above is out of range anyway
  while (*p >= '0' && *p <= '9') {
    magnitude = magnitude * 10u + static_cast<uint64_t>(*p - '0');
    if (magnitude > kCap) magnitude = kCap + 1;
    ++p;
  }
  *out_negative = negative;
  return magnitude;
}

}  // namespace

bool xrt_string_equal(const char* a, const char* b, bool ignore_case) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  const unsigned char* pa = bytes_of(a);
  const unsigned char* pb = bytes_of(b);
  if (!ignore_case) return std::strcmp(a, b) == 0;
  // Bytes are enough here because folding touches A to Z alone. Other letters must match exactly,
  // unlike in xrt_string_compare, which folds code points.
  for (;; ++pa, ++pb) {
    if (fold_byte(*pa) != fold_byte(*pb)) return false;
    if (*pa == 0) return true;
  }
}

int xrt_string_compare(const char* a, const char* b) {
  return compare_limited(a, b, static_cast<size_t>(-1));
}

int xrt_string_compare_n(const char* a, const char* b, size_t n) {
  return compare_limited(a, b, n);
}

size_t xrt_string_common_prefix(const char* a, const char* b, const char** out_end_a,
                                const char** out_end_b) {
  size_t count = 0;
  const char* end_a = a;
  const char* end_b = b;
  if (a != nullptr && b != nullptr) {
    const unsigned char* pa = bytes_of(a);
    const unsigned char* pb = bytes_of(b);
    while (*pa != 0 && *pb != 0) {
      uint32_t ca = 0;
      uint32_t cb = 0;
      unsigned la = utf8::decode(pa, &ca);
      unsigned lb = utf8::decode(pb, &cb);
      // The match is exact, without case folding, and an invalid sequence in either text ends it.
      // The end pointers therefore stand on the first character that is not shared, at the same
      // number of characters in both texts.
      if (la == 0 || lb == 0 || ca != cb) break;
      pa += la;
      pb += lb;
      ++count;
    }
    end_a = reinterpret_cast<const char*>(pa);
    end_b = reinterpret_cast<const char*>(pb);
  }
  if (out_end_a != nullptr) *out_end_a = end_a;
  if (out_end_b != nullptr) *out_end_b = end_b;
  return count;
}

size_t xrt_string_length(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

size_t xrt_string_size(const char* s) { return s == nullptr ? 0 : std::strlen(s) + 1; }

size_t xrt_string_char_count(const char* s) {
  if (s == nullptr) return 0;
  const unsigned char* p = bytes_of(s);
  size_t count = 0;
  while (*p != 0) {
    uint32_t code_point = 0;
    unsigned length = utf8::decode(p, &code_point);
    // An invalid sequence is counted as one character and ends the count, because its length is
    // unknown: 'a', 'b', a stray 0xFF and 'c' give 3.
    ++count;
    if (length == 0) break;
    p += length;
  }
  return count;
}

bool xrt_string_is_valid_utf8(const char* s) {
  if (s == nullptr) return true;
  const unsigned char* p = bytes_of(s);
  while (*p != 0) {
    if (*p < 0x80u) {
      ++p;
      continue;
    }
    uint32_t code_point = 0;
    unsigned length = utf8::decode(p, &code_point);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

bool xrt_string_is_empty(const char* s) {
  if (s == nullptr || *s == '\0') return true;
  uint32_t code_point = 0;
  // A text that starts with an invalid sequence counts as empty, although xrt_string_length gives
  // it a nonzero length.
  return utf8::decode(bytes_of(s), &code_point) == 0 || code_point == 0;
}

char* xrt_string_dup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t size = std::strlen(s) + 1;
  char* copy = static_cast<char*>(mem_alloc(size));
  if (copy == nullptr) {
    ORVEX_FAIL(kStringNoMemory).ignore();
    return nullptr;
  }
  std::memcpy(copy, s, size);
  return copy;
}

char* xrt_string_dup_n(const char* s, size_t n) {
  if (s == nullptr) return nullptr;
  // n counts characters, so the byte size is worked out first; "éa" with n of 1 takes 2 bytes and
  // allocates 3.
  size_t used = whole_char_prefix(s, n, static_cast<size_t>(-1));
  char* copy = static_cast<char*>(mem_alloc(used + 1));
  if (copy == nullptr) {
    ORVEX_FAIL(kStringNoMemory).ignore();
    return nullptr;
  }
  std::memcpy(copy, s, used);
  copy[used] = '\0';
  return copy;
}

Status xrt_string_copy(char* dest, size_t dest_size, const char* src) {
  return copy_limited(dest, dest_size, src, static_cast<size_t>(-1));
}

Status xrt_string_copy_n(char* dest, size_t dest_size, const char* src, size_t n) {
  return copy_limited(dest, dest_size, src, n);
}

Status xrt_string_append(char* dest, size_t dest_size, const char* src) {
  if (dest == nullptr || dest_size == 0) {
    ORVEX_FAIL(kStringInvalidArg).ignore();
    return kStringInvalidArg;
  }
  // The search stops at dest_size, so a dest without a terminator is not read past its end.
  const void* nul = std::memchr(dest, 0, dest_size);
  if (nul == nullptr) return kOk;  // already full: nothing to do
  size_t length = static_cast<size_t>(static_cast<const char*>(nul) - dest);
  if (length + 1 >= dest_size || src == nullptr) return kOk;
  // The old terminator is overwritten by the first new byte. With "abc" in 8 bytes, the copy
  // starts at offset 3 with 5 bytes left, which gives room for 4 bytes of text and the terminator.
  return copy_limited(dest + length, dest_size - length, src, static_cast<size_t>(-1));
}

Status xrt_string_trim(char* s) {
  if (s == nullptr) return kOk;
  unsigned char* p = reinterpret_cast<unsigned char*>(s);
  size_t start = 0;
  while (p[start] != 0 && p[start] <= 32u) ++start;
  // Bytes up to 32 cover the space and the control characters; those of multi-byte characters are
  // 0x80 or more and are kept. For "  hi \n", start is 2 and end drops from 6 to 4, so 2 bytes are
  // moved to the front. A text of blanks alone ends up empty, as end cannot fall below start.
  size_t end = start + std::strlen(s + start);
  while (end > start && p[end - 1] <= 32u) --end;
  if (start != 0) std::memmove(s, s + start, end - start);
  s[end - start] = '\0';
  return kOk;
}

const char* xrt_string_find_char(const char* s, uint32_t code_point) {
  if (s == nullptr) return nullptr;
  const unsigned char* p = bytes_of(s);
  while (*p != 0) {
    uint32_t current = 0;
    unsigned length = utf8::decode(p, &current);
    if (length == 0) {
      ++p;  // a stray byte matches nothing; keep looking after it
      continue;
    }
    if (current == code_point) return reinterpret_cast<const char*>(p);
    p += length;
  }
  // Searching for 0 finds the terminator, as strchr does.
  return code_point == 0 ? reinterpret_cast<const char*>(p) : nullptr;
}

const char* xrt_string_find_last_char(const char* s, uint32_t code_point) {
  if (s == nullptr) return nullptr;
  const unsigned char* p = bytes_of(s);
  const unsigned char* last = nullptr;
  while (*p != 0) {
    uint32_t current = 0;
    unsigned length = utf8::decode(p, &current);
    if (length == 0) {
      ++p;
      continue;
    }
    if (current == code_point) last = p;
    p += length;
  }
  // The terminator is the last character of the text, so it replaces any earlier result.
  if (code_point == 0) last = p;
  return reinterpret_cast<const char*>(last);
}

Status xrt_string_from_u32(uint32_t value, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) {
    ORVEX_FAIL(kStringInvalidArg).ignore();
    return kStringInvalidArg;
  }
  // The largest value, 4294967295, has 10 digits. They are produced from the lowest up, hence the
  // reversed copy below, and the loop body runs once even for 0 so that it gives "0".
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  size_t kept = count < size - 1 ? count : size - 1;
  for (size_t i = 0; i < kept; ++i) buffer[i] = digits[kept - 1 - i];
  buffer[kept] = '\0';
  return kOk;
}

int32_t xrt_string_to_int(const char* s) {
  if (s == nullptr) return 0;
  bool negative = false;
  uint64_t magnitude = parse_decimal(s, &negative);
  if (negative) {
    // The negative range reaches one further than the positive. Handling 0x80000000 and above here
    // keeps the cast and the negation below within int32_t.
    if (magnitude >= 0x80000000ull) return INT32_MIN;
    return -static_cast<int32_t>(magnitude);
  }
  if (magnitude > 0x7FFFFFFFull) return INT32_MAX;
  return static_cast<int32_t>(magnitude);
}

uint32_t xrt_string_to_uint(const char* s) {
  if (s == nullptr) return 0;
  bool negative = false;
  uint64_t magnitude = parse_decimal(s, &negative);
  if (magnitude > 0xFFFFFFFFull) return UINT32_MAX;
  uint32_t value = static_cast<uint32_t>(magnitude);
  // A minus sign negates modulo 2^32, as strtoul does: "-1" gives 4294967295. The range test above
  // comes first, so "-4294967296" gives UINT32_MAX too.
  return negative ? 0u - value : value;
}

bool xrt_string_to_bool(const char* s) {
  if (s == nullptr) return false;
  // The first character picks the words worth comparing. Leading white space or a sign falls to
  // the default and gives false, and so does "off", which is compared with "on".
  switch (s[0]) {
    case 'o':
    case 'O':
      return xrt_string_equal(s, "on", true);
    case 't':
    case 'T':
      return xrt_string_equal(s, "true", true);
    case 'y':
    case 'Y':
      return xrt_string_equal(s, "y", true) || xrt_string_equal(s, "yes", true);
    case '0':
      // A leading zero does not settle the value: "0" is false, but "007" reads as 7 and is true.
      // Texts starting with 1 to 9 are true whatever follows.
      return xrt_string_to_int(s) != 0;
    default:
      return s[0] >= '1' && s[0] <= '9';
  }
}

void xrt_string_free(char* s) { mem_free(s); }

Status xrt_utf8_next(const char** position, uint32_t* out_code_point) {
  if (position == nullptr || *position == nullptr || out_code_point == nullptr) {
    return kStringInvalidArg;
  }
  const unsigned char* p = bytes_of(*position);
  // At the end the position stays on the terminator, so further calls keep giving 0. An invalid
  // sequence leaves both the position and the output untouched; a caller that wants to go on must
  // step over the byte itself.
  if (*p == 0) {
    *out_code_point = 0;
    return kOk;
  }
  uint32_t code_point = 0;
  unsigned length = utf8::decode(p, &code_point);
  if (length == 0) return kStringInvalidUtf8;
  *out_code_point = code_point;
  *position += length;
  return kOk;
}

Status xrt_utf8_encode(char* buffer, size_t size, uint32_t code_point, size_t* out_length) {
  if (buffer == nullptr || code_point > utf8::kMaxCodePoint || utf8::is_surrogate(code_point)) {
    return kStringInvalidArg;
  }
  unsigned length = utf8::encoded_length(code_point);
  // The size must exceed the encoded length to leave room for the terminator: U+20AC takes 3 bytes
  // and needs a size of 4. Nothing is written when it does not fit.
  if (size <= length) return kStringBufferFull;
  utf8::encode(code_point, buffer);
  buffer[length] = '\0';
  if (out_length != nullptr) *out_length = length;
  return kOk;
}

Status xrt_utf8_to_utf16(const char* text, uint16_t** out_units, size_t* out_unit_count) {
  if (text == nullptr || out_units == nullptr) {
    ORVEX_FAIL(kStringInvalidArg).ignore();
    return kStringInvalidArg;
  }
  // First pass: validate and count, so the storage is allocated once at its exact size.
  const unsigned char* p = bytes_of(text);
  size_t units = 0;
  while (*p != 0) {
    uint32_t code_point = 0;
    unsigned length = utf8::decode(p, &code_point);
    if (length == 0) {
      ORVEX_FAIL(kStringInvalidUtf8).ignore();
      return kStringInvalidUtf8;
    }
    p += length;
    units += utf8::utf16_length(code_point);
  }
  uint16_t* storage = mem_alloc_array<uint16_t>(units + 1);
  if (storage == nullptr) {
    ORVEX_FAIL(kUtf16NoMemory).ignore();
    return kUtf16NoMemory;
  }
  p = bytes_of(text);
  // This pass leans on the first: each sequence has decoded once already, so its length is not
  // zero, and utf16_length has counted the units written here. For "a" and U+1F600, units is 1 + 2
  // = 3 and 4 are allocated. The text must not change between the passes.
  for (size_t i = 0; i < units;) {
    uint32_t code_point = 0;
    p += utf8::decode(p, &code_point);
    i += utf8::encode_utf16(code_point, storage + i);
  }
  storage[units] = 0;
  *out_units = storage;
  if (out_unit_count != nullptr) *out_unit_count = units;
  return kOk;
}

Status xrt_utf16_to_utf8(const void* bytes, size_t byte_count, bool big_endian, char** out_text,
                         size_t* out_length) {
  if ((bytes == nullptr && byte_count != 0) || out_text == nullptr) {
    ORVEX_FAIL(kStringInvalidArg).ignore();
    return kStringInvalidArg;
  }
  if ((byte_count & 1u) != 0) {
    ORVEX_FAIL(kUtf16OddByteCount).ignore();
    return kUtf16OddByteCount;
  }
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  size_t unit_count = byte_count / 2;
  auto unit_at = [&](size_t i) -> uint32_t {
    // Building each unit from single bytes means the input needs no 16-bit alignment and the
    // host's byte order plays no part. The bytes 0x20 0xAC give 0x20AC in big-endian order and
    // 0xAC20 in little-endian order.
    uint32_t first = in[2 * i];
    uint32_t second = in[2 * i + 1];
    return big_endian ? (first << 8) | second : (second << 8) | first;
  };
  // A surrogate pair is one character; a surrogate unit without its partner is written as U+FFFD
  // (UTF-8 text holds no surrogates: the decoder refuses them), so every text this conversion
  // makes is valid.
  size_t units = 0;
  while (units < unit_count && unit_at(units) != 0) ++units;
  // The text ends at the first zero unit or at byte_count, so input without a terminator works.
  // Both passes decode through the same unit_at and the same bound, which is why the bytes written
  // match the length counted here. No input units give an allocated empty text.
  size_t length = 0;
  for (size_t i = 0; i < units;) {
    uint32_t code_point = 0;
    i += utf8::decode_utf16(unit_at, i, units, &code_point);
    length += utf8::encoded_length(code_point);
  }
  char* text = static_cast<char*>(mem_alloc(length + 1));
  if (text == nullptr) {
    ORVEX_FAIL(kUtf16NoMemory).ignore();
    return kUtf16NoMemory;
  }
  char* out = text;
  for (size_t i = 0; i < units;) {
    uint32_t code_point = 0;
    i += utf8::decode_utf16(unit_at, i, units, &code_point);
    out += utf8::encode(code_point, out);
  }
  *out = '\0';
  *out_text = text;
  if (out_length != nullptr) *out_length = length;
  return kOk;
}

void xrt_utf16_free(uint16_t* units) { mem_free(units); }

}  // namespace orvex
