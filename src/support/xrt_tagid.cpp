// TAGID and id-list parsers. A TAGID is a header-length digit, a header ("1Z1" or "CD3") and up to
// five fields, each announced by a code character whose distance below a fixed letter is the
// field's length in characters.
#include "support/xrt_tagid.h"

#include <cstring>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_utf8.h"

namespace orvex {

namespace {

constexpr const char* kUnit = "xrt_tagid";
constexpr size_t kWorkingCopySize = 256;

bool is_hex_digit(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The working copy decoded into characters: each character's code point and byte offset.
struct Characters {
  uint32_t code_points[kWorkingCopySize];
  uint32_t offsets[kWorkingCopySize + 1];
  uint32_t count = 0;
};

bool decode_all(const char* text, Characters* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t offset = 0;
  while (p[offset] != 0) {
    uint32_t code_point = 0;
    unsigned length = utf8::decode(p + offset, &code_point);
    if (length == 0) return false;
    out->code_points[out->count] = code_point;
    out->offsets[out->count] = offset;
    ++out->count;
    offset += length;
  }
  out->offsets[out->count] = offset;
  return true;
}

// A newly allocated NUL-terminated copy of length bytes.
char* copy_bytes(const char* bytes, size_t length) {
  auto* copy = static_cast<char*>(mem_alloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// A field: its first character and its length in characters.
struct Field {
  uint32_t first = 0;
  uint32_t length = 0;
};

}  // namespace

Status xrt_tagid_parse(const char* text, char** out_tui, char** out_tui_tag) {
  if (text == nullptr || text[0] == '\0') return ORVEX_FAIL(kUtilsInvalidArg);
  char work[kWorkingCopySize];
  xrt_string_copy(work, sizeof(work), text).ignore();
  Characters chars;
  if (!decode_all(work, &chars)) return ORVEX_FAIL(kUtilsMalformed);

  const uint32_t total = chars.count;
  if (total <= 10) return ORVEX_FAIL(kUtilsMalformed);
  // Header length: the first byte minus the digit zero, as an unsigned number.
  const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(work[0])) - '0';
  if (total <= n) return ORVEX_FAIL(kUtilsMalformed);
  const bool three = n == 3 && chars.offsets[4] == 4;  // both headers are three ASCII letters
  const bool header_1z1 = three && xrt_string_compare_n(work + 1, "1Z1", 3) == 0;
  const bool header_cd3 = three && xrt_string_compare_n(work + 1, "CD3", 3) == 0;
  if (!header_1z1 && !header_cd3) return ORVEX_FAIL(kUtilsMalformed);

  // Fields in order; field 1 only after "1Z1". Lengths are unsigned, so a code character above
  // its letter gives a huge length, which never fits (compared in 64 bits, so it cannot wrap).
  static constexpr char kLetters[] = {'Y', 'P', 'Z', 'W', 'X'};
  Field fields[5];
  uint64_t remaining = total - n;
  uint32_t position = 1 + n;
  for (int i = header_1z1 ? 0 : 1; i < 5; ++i) {
    if (remaining <= 1) return ORVEX_FAIL(kUtilsMalformed);  // no code character left
    uint32_t code = chars.code_points[position];
    uint32_t length = static_cast<uint32_t>(kLetters[i]) - code;
    if (remaining <= static_cast<uint64_t>(length) + 1) return ORVEX_FAIL(kUtilsMalformed);
    fields[i].first = position + 1;
    fields[i].length = length;
    position += length + 1;
    remaining -= static_cast<uint64_t>(length) + 1;
  }
  // Fields 2 and 4 are numbers nobody uses; field 5 must be hexadecimal.
  const Field& tui = fields[2];
  const Field& tag = fields[4];
  for (uint32_t i = 0; i < tag.length; ++i) {
    if (!is_hex_digit(chars.code_points[tag.first + i])) return ORVEX_FAIL(kUtilsMalformed);
  }

  auto copy_field = [&](const Field& field) -> char* {
    uint32_t start = chars.offsets[field.first];
    uint32_t end = chars.offsets[field.first + field.length];
    return copy_bytes(work + start, end - start);
  };
  char* tui_copy = nullptr;
  char* tag_copy = nullptr;
  if (out_tui != nullptr) {
    tui_copy = copy_field(tui);
    if (tui_copy == nullptr) return ORVEX_FAIL(kUtilsNoMemory);
  }
  if (out_tui_tag != nullptr) {
    tag_copy = copy_field(tag);
    if (tag_copy == nullptr) {
      xrt_string_free(tui_copy);
      return ORVEX_FAIL(kUtilsNoMemory);
    }
  }
  if (out_tui != nullptr) *out_tui = tui_copy;
  if (out_tui_tag != nullptr) *out_tui_tag = tag_copy;
  return kOk;
}

Status xrt_tagid_parse_ids(const char* text, uint32_t* out_number, char** out_after,
                           char** out_between) {
  if (out_number != nullptr) *out_number = 0;
  if (out_after != nullptr) *out_after = nullptr;
  if (out_between != nullptr) *out_between = nullptr;
  if (text == nullptr || text[0] == '\0') return ORVEX_FAIL(kUtilsInvalidArg);

  const char* first_plus = std::strchr(text, '+');
  const char* second_plus = first_plus != nullptr ? std::strchr(first_plus + 1, '+') : nullptr;
  if (second_plus == nullptr) return ORVEX_FAIL(kUtilsMalformed);

  char* between = nullptr;
  char* after = nullptr;
  if (out_between != nullptr) {
    between = copy_bytes(first_plus + 1, static_cast<size_t>(second_plus - first_plus - 1));
    if (between == nullptr) return ORVEX_FAIL(kUtilsNoMemory);
  }
  if (out_after != nullptr) {
    after = xrt_string_dup(second_plus + 1);
    if (after == nullptr) {
      xrt_string_free(between);
      return ORVEX_FAIL(kUtilsNoMemory);
    }
  }
  if (out_number != nullptr) *out_number = xrt_string_to_uint(text);
  if (out_between != nullptr) *out_between = between;
  if (out_after != nullptr) *out_after = after;
  return kOk;
}

}  // namespace orvex
