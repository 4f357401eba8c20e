// Fuzz target of the runtime's UTF-8 and UTF-16 functions. Input: one byte that gives the size of
// a destination buffer (low 5 bits) and a code-point limit (high 3 bits), one byte that gives the
// text already in the buffer for appending (low 7 bits: its length, bit 7: no NUL at all), then the
// text. The text is cut at its first NUL for the UTF-8 functions; all of it is also read as UTF-16
// bytes in both byte orders.
//
// Aborts when validity, character count or the UTF-16 units (surrogate pairs for characters above
// U+FFFF) disagree with a reference decoder; when valid text does not come back from UTF-16 as
// itself; when UTF-16 does not come back as its characters (a lone surrogate as U+FFFD); when
// UTF-16 does not come back from UTF-8 unit for unit; when a copy or append is not the longest
// prefix of whole characters that fits, leaves bytes after the terminator changed, or writes past
// the size it was given (the buffers are exactly that size); when a failed allocation is not
// reported as out of memory; on outputs written by a failed call; and on a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quor_manager_testing.h"
#include "support/xrt_string.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr char kCanary = static_cast<char>(0xA5);

// One character of the reference decoding.
struct Char {
  uint32_t code_point;
  size_t offset;
  size_t length;
};

// Reference decoding: one to four bytes, 110xxxxx, 1110xxxx and 11110xxx leads, 10xxxxxx
// continuations; overlong forms, surrogates, values above U+10FFFF and anything else invalid. Stops
// at the NUL or at the first invalid sequence (*out_valid false).
std::vector<Char> reference_decode(const std::string& text, bool* out_valid) {
  std::vector<Char> chars;
  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  size_t i = 0;
  *out_valid = true;
  auto continuation = [&](size_t at) { return at < text.size() && (p[at] & 0xC0u) == 0x80u; };
  while (i < text.size()) {
    const unsigned char lead = p[i];
    uint32_t c = 0;
    size_t length = 0;
    if (lead < 0x80u) {
      c = lead;
      length = 1;
    } else if ((lead & 0xE0u) == 0xC0u && continuation(i + 1)) {
      c = ((lead & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
      length = c >= 0x80u ? 2 : 0;
    } else if ((lead & 0xF0u) == 0xE0u && continuation(i + 1) && continuation(i + 2)) {
      c = ((lead & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      length = c >= 0x800u && (c < 0xD800u || c > 0xDFFFu) ? 3 : 0;
    } else if ((lead & 0xF8u) == 0xF0u && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      c = ((lead & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
          (p[i + 3] & 0x3Fu);
      length = c >= 0x10000u && c <= 0x10FFFFu ? 4 : 0;
    }
    if (length == 0) {
      *out_valid = false;
      break;
    }
    chars.push_back({c, i, length});
    i += length;
  }
  return chars;
}

// Canonical UTF-8 of code points up to U+10FFFF.
void reference_encode(uint32_t c, std::string* out) {
  if (c < 0x80u) {
    *out += static_cast<char>(c);
  } else if (c < 0x800u) {
    *out += static_cast<char>(0xC0u | (c >> 6));
    *out += static_cast<char>(0x80u | (c & 0x3Fu));
  } else if (c < 0x10000u) {
    *out += static_cast<char>(0xE0u | (c >> 12));
    *out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
    *out += static_cast<char>(0x80u | (c & 0x3Fu));
  } else {
    *out += static_cast<char>(0xF0u | (c >> 18));
    *out += static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
    *out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
    *out += static_cast<char>(0x80u | (c & 0x3Fu));
  }
}

// UTF-16 units of a code point: itself, or the surrogate pair of one above U+FFFF.
void reference_units(uint32_t c, std::vector<uint16_t>* out) {
  if (c < 0x10000u) {
    out->push_back(static_cast<uint16_t>(c));
    return;
  }
  out->push_back(static_cast<uint16_t>(0xD800u | ((c - 0x10000u) >> 10)));
  out->push_back(static_cast<uint16_t>(0xDC00u | ((c - 0x10000u) & 0x3FFu)));
}

// A block of exactly size bytes (at least one, so that size 0 still has an address).
std::unique_ptr<char[]> block_of(size_t size, char fill) {
  std::unique_ptr<char[]> block(new char[size == 0 ? 1 : size]);
  std::memset(block.get(), fill, size == 0 ? 1 : size);
  return block;
}

// Makes the next allocation fail (the conversions allocate once).
void fail_next_allocation() {
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
}

// UTF-16 bytes to UTF-8 and back to UTF-16: unit for unit up to the first NUL unit.
void check_utf16_text(const uint8_t* bytes, size_t byte_count, bool big_endian) {
  char* text = reinterpret_cast<char*>(0x1);
  size_t length = 12345;
  orvex::Status status = orvex::xrt_utf16_to_utf8(bytes, byte_count, big_endian, &text, &length);
  if (byte_count % 2 != 0) {
    check(status == orvex::kUtf16OddByteCount && text == reinterpret_cast<char*>(0x1) &&
          length == 12345);
    return;
  }
  check(status.ok() && text != nullptr && std::strlen(text) == length);
  std::vector<uint16_t> read;
  for (size_t i = 0; i + 1 < byte_count; i += 2) {
    const auto unit = static_cast<uint16_t>(big_endian ? (bytes[i] << 8) | bytes[i + 1]
                                                       : (bytes[i + 1] << 8) | bytes[i]);
    if (unit == 0) break;
    read.push_back(unit);
  }
  // A high surrogate followed by a low one is one character; any other surrogate comes out as
  // U+FFFD: UTF-8 text holds no surrogates.
  std::vector<uint16_t> units;
  std::string expected;
  size_t characters = 0;
  for (size_t i = 0; i < read.size(); ++i) {
    uint32_t c = read[i];
    if (c >= 0xD800u && c <= 0xDBFFu && i + 1 < read.size() && read[i + 1] >= 0xDC00u &&
        read[i + 1] <= 0xDFFFu) {
      c = 0x10000u + ((c - 0xD800u) << 10) + (read[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800u && c <= 0xDFFFu) {
      c = 0xFFFDu;
    }
    reference_units(c, &units);
    reference_encode(c, &expected);
    ++characters;
  }
  check(expected == text);
  check(orvex::xrt_string_is_valid_utf8(text));
  check(orvex::xrt_string_char_count(text) == characters);
  uint16_t* back = nullptr;
  size_t back_count = 0;
  check(orvex::xrt_utf8_to_utf16(text, &back, &back_count).ok());
  check(back_count == units.size() && back[back_count] == 0);
  check(units.empty() || std::memcmp(back, units.data(), units.size() * 2) == 0);
  orvex::xrt_utf16_free(back);
  orvex::xrt_string_free(text);

  // Out of memory: the status says so and nothing is written.
  text = reinterpret_cast<char*>(0x1);
  length = 12345;
  fail_next_allocation();
  status = orvex::xrt_utf16_to_utf8(bytes, byte_count, big_endian, &text, &length);
  quor_manager_testing_alloc_reset();
  check(status == orvex::kUtf16NoMemory && text == reinterpret_cast<char*>(0x1) && length == 12345);
}

// UTF-8 text (src: the same bytes in a block of their exact size) through UTF-16 in both byte
// orders.
void check_utf8_text(const char* src, const std::string& text, const std::vector<Char>& chars,
                     bool valid) {
  uint16_t* units = reinterpret_cast<uint16_t*>(0x1);
  size_t count = 12345;
  const orvex::Status status = orvex::xrt_utf8_to_utf16(src, &units, &count);
  if (!valid) {
    check(status == orvex::kStringInvalidUtf8 && units == reinterpret_cast<uint16_t*>(0x1) &&
          count == 12345);
    return;
  }
  std::vector<uint16_t> expected_units;
  std::string canonical;
  for (const Char& c : chars) {
    reference_units(c.code_point, &expected_units);
    reference_encode(c.code_point, &canonical);
  }
  check(status.ok() && count == expected_units.size() && units[count] == 0);
  for (size_t i = 0; i < count; ++i) check(units[i] == expected_units[i]);
  std::vector<uint8_t> little(count * 2 + 1);
  std::vector<uint8_t> big(count * 2 + 1);
  for (size_t i = 0; i < count; ++i) {
    little[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    little[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    big[2 * i] = static_cast<uint8_t>(units[i] >> 8);
    big[2 * i + 1] = static_cast<uint8_t>(units[i] & 0xFF);
  }
  for (const bool big_endian : {false, true}) {
    char* back = nullptr;
    size_t length = 0;
    const uint8_t* bytes = big_endian ? big.data() : little.data();
    check(orvex::xrt_utf16_to_utf8(bytes, count * 2, big_endian, &back, &length).ok());
    check(back != nullptr && back == canonical && length == canonical.size());
    orvex::xrt_string_free(back);
  }
  // Valid text is its own canonical form: the decoder takes no overlong form.
  check(canonical == text);
  orvex::xrt_utf16_free(units);

  units = reinterpret_cast<uint16_t*>(0x1);
  count = 12345;
  fail_next_allocation();
  const orvex::Status failed = orvex::xrt_utf8_to_utf16(src, &units, &count);
  quor_manager_testing_alloc_reset();
  check(failed == orvex::kUtf16NoMemory && units == reinterpret_cast<uint16_t*>(0x1) &&
        count == 12345);
}

// Bytes of the longest prefix of whole valid characters, at most max_chars of them, that fits in
// max_bytes.
size_t fitting_prefix(const std::vector<Char>& chars, size_t max_chars, size_t max_bytes) {
  size_t used = 0;
  for (size_t i = 0; i < chars.size() && i < max_chars; ++i) {
    if (used + chars[i].length > max_bytes) break;
    used += chars[i].length;
  }
  return used;
}

// dest[0, used) is text's prefix, then the NUL, then the canary up to size.
void check_copied(const char* dest, size_t size, const std::string& text, size_t used) {
  check(std::memcmp(dest, text.data(), used) == 0 && dest[used] == '\0');
  for (size_t i = used + 1; i < size; ++i) check(dest[i] == kCanary);
}

void check_copy(const char* src, const std::string& text, const std::vector<Char>& chars,
                size_t size, size_t max_chars) {
  {
    auto dest = block_of(size, kCanary);
    const orvex::Status status = orvex::xrt_string_copy(dest.get(), size, src);
    if (size == 0) {
      check(status == orvex::kStringInvalidArg && dest[0] == kCanary);
    } else {
      check(status.ok());
      check_copied(dest.get(), size, text, fitting_prefix(chars, SIZE_MAX, size - 1));
    }
  }
  {
    auto dest = block_of(size, kCanary);
    const orvex::Status status = orvex::xrt_string_copy_n(dest.get(), size, src, max_chars);
    if (size == 0) {
      check(status == orvex::kStringInvalidArg && dest[0] == kCanary);
    } else {
      check(status.ok());
      check_copied(dest.get(), size, text, fitting_prefix(chars, max_chars, size - 1));
    }
  }
}

// Appending to a buffer that holds `held` bytes of text (or no NUL at all when full is set).
void check_append(const char* src, const std::string& text, const std::vector<Char>& chars,
                  size_t size, size_t held, bool full) {
  auto dest = block_of(size, kCanary);
  if (full) {
    std::memset(dest.get(), 'x', size);
  } else if (size != 0) {
    held %= size;
    std::memset(dest.get(), 'y', held);
    dest[held] = '\0';
  }
  const std::string before(dest.get(), size);
  const orvex::Status status = orvex::xrt_string_append(dest.get(), size, src);
  if (size == 0) {
    check(status == orvex::kStringInvalidArg && dest[0] == kCanary);
    return;
  }
  check(status.ok());
  if (full || held + 1 >= size) {
    check(std::memcmp(dest.get(), before.data(), size) == 0);  // no room: unchanged
    return;
  }
  check(std::memcmp(dest.get(), before.data(), held) == 0);
  check_copied(dest.get() + held, size - held, text,
               fitting_prefix(chars, SIZE_MAX, size - held - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t dest_size = data[0] & 0x1Fu;
  const size_t max_chars = data[0] >> 5;
  const size_t held = data[1] & 0x7Fu;
  const bool full = (data[1] & 0x80u) != 0;
  const uint8_t* rest = data + 2;
  const size_t rest_size = size - 2;
  const uint64_t live = quor_manager_testing_live_blocks();

  // The UTF-8 functions read the text from a block of exactly its size.
  std::string text(reinterpret_cast<const char*>(rest), rest_size);
  text.resize(std::strlen(text.c_str()));
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  std::memcpy(exact.get(), text.c_str(), text.size() + 1);

  bool valid = false;
  const std::vector<Char> chars = reference_decode(text, &valid);
  check(orvex::xrt_string_is_valid_utf8(exact.get()) == valid);
  check(orvex::xrt_string_char_count(exact.get()) == chars.size() + (valid ? 0 : 1));
  check_utf8_text(exact.get(), text, chars, valid);
  check_copy(exact.get(), text, chars, dest_size, max_chars);
  check_append(exact.get(), text, chars, dest_size, held, full);

  // All of the rest as UTF-16, from a block of exactly its size.
  std::unique_ptr<uint8_t[]> units(new uint8_t[rest_size == 0 ? 1 : rest_size]);
  if (rest_size != 0) std::memcpy(units.get(), rest, rest_size);
  check_utf16_text(units.get(), rest_size, false);
  check_utf16_text(units.get(), rest_size, true);

  check(quor_manager_testing_live_blocks() == live);
  return 0;
}
