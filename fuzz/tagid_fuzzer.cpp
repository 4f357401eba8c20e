// Fuzz target of the TAGID and id-list parsers. The input bytes (cut at the first NUL) are parsed
// as a TAGID and as an id list. Aborts on an unexpected status, on outputs written by a failed
// parse or missing after a successful one, on a TUI tag that is not hexadecimal, on a TUI that is
// not valid UTF-8 or not found in the text, on id-list parts that do not rebuild the text, and on
// a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quor_manager_testing.h"
#include "support/xrt_string.h"
#include "support/xrt_tagid.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

char* const kUntouched = reinterpret_cast<char*>(0x1);

void fuzz_tagid(const std::string& text) {
  char* tui = kUntouched;
  char* tag = kUntouched;
  orvex::Status status = orvex::xrt_tagid_parse(text.c_str(), &tui, &tag);
  if (!status.ok()) {
    check(status == orvex::kUtilsMalformed || (status == orvex::kUtilsInvalidArg && text.empty()));
    check(tui == kUntouched && tag == kUntouched);
    return;
  }
  check(text.size() > 10 && tui != nullptr && tag != nullptr && tui != kUntouched);
  check(orvex::xrt_string_is_valid_utf8(tui));
  check(std::strstr(text.c_str(), tui) != nullptr);
  for (const char* p = tag; *p != '\0'; ++p) {
    check((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'));
  }
  check(std::strstr(text.c_str(), tag) != nullptr);
  std::string header = text.substr(1, 3);
  for (char& c : header) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  check(text[0] == '3' && (header == "CD3" || header == "1Z1"));
  orvex::xrt_string_free(tui);
  orvex::xrt_string_free(tag);
  // Parsing without outputs gives the same answer.
  check(orvex::xrt_tagid_parse(text.c_str(), nullptr, nullptr).ok());
}

void fuzz_ids(const std::string& text) {
  uint32_t number = 12345;
  char* after = kUntouched;
  char* between = kUntouched;
  orvex::Status status = orvex::xrt_tagid_parse_ids(text.c_str(), &number, &after, &between);
  if (!status.ok()) {
    check(status == orvex::kUtilsMalformed || (status == orvex::kUtilsInvalidArg && text.empty()));
    check(number == 0 && after == nullptr && between == nullptr);  // cleared
    return;
  }
  check(after != nullptr && between != nullptr);
  check(std::strchr(between, '+') == nullptr);
  size_t first = text.find('+');
  check(first != std::string::npos);
  std::string expected = "+";
  expected.append(between).append("+").append(after);
  check(text.substr(first) == expected);
  check(number == orvex::xrt_string_to_uint(text.c_str()));
  orvex::xrt_string_free(after);
  orvex::xrt_string_free(between);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, std::strlen(text.c_str()));
  uint64_t blocks = quor_manager_testing_live_blocks();
  fuzz_tagid(text);
  fuzz_ids(text);
  check(quor_manager_testing_live_blocks() == blocks);
  return 0;
}
