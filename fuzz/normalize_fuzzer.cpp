// Fuzz target of the text normalizer. Input: 4 bytes of step flags (little-endian), then the
// text. The text goes through the UTF-8 entry (NUL-terminated copy) and, read as little-endian
// UTF-16 units, through the UTF-16 entry. Aborts on a status other than success or invalid
// UTF-8, on a malformed key and on a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quor_manager_testing.h"
#include "support/xrt_string.h"
#include "text/xrt_textcorr_normalize.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void fuzz_utf8(const uint8_t* data, size_t size, uint32_t flags) {
  char* text = static_cast<char*>(std::malloc(size + 1));
  check(text != nullptr);
  std::memcpy(text, data, size);
  text[size] = 0;

  char* key = nullptr;
  orvex::Status status = orvex::xrt_textcorr_normalize(text, flags, &key);
  if (status.ok()) {
    check(key != nullptr);
    check(orvex::xrt_string_is_valid_utf8(key));
    // An empty key only for an empty text (a text that normalizes to nothing comes back); the
    // text ends at its first U+0000, also when that is written in an overlong form.
    check(key[0] != 0 || orvex::xrt_string_is_empty(text));
    orvex::xrt_string_free(key);
  } else {
    check(status.code() == orvex::kStringInvalidUtf8);
    check(key == nullptr);
  }
  std::free(text);
}

void fuzz_utf16(const uint8_t* data, size_t size, uint32_t flags) {
  size_t count = size / 2;
  uint16_t* units = static_cast<uint16_t*>(std::malloc((count + 1) * sizeof(uint16_t)));
  check(units != nullptr);
  for (size_t i = 0; i < count; ++i) {
    units[i] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  units[count] = 0;

  uint16_t* key = nullptr;
  orvex::Status status = orvex::xrt_textcorr_normalize_utf16(units, flags, &key);
  check(status.ok());
  check(key != nullptr);
  check(key[0] != 0 || units[0] == 0);
  orvex::xrt_utf16_free(key);
  std::free(units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t flags = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                   static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  uint64_t live = quor_manager_testing_live_blocks();
  fuzz_utf8(data + 4, size - 4, flags);
  fuzz_utf16(data + 4, size - 4, flags);
  check(quor_manager_testing_live_blocks() == live);
  return 0;
}
