// Library listing lines: any bytes give a file with a path or a reason, never a crash; a file
// read back from the line written for it is the same file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvex_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  orvex::tool::ListedFile file;
  std::string error;
  if (!orvex::tool::parse_listing_line(line, &file, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (file.path.empty()) __builtin_trap();
  orvex::tool::ListedFile again;
  if (!orvex::tool::parse_listing_line(orvex::tool::listing_line(file, {}), &again, &error) ||
      again.path != file.path || again.tags.title != file.tags.title ||
      again.tags.track != file.tags.track || again.fingerprint != file.fingerprint ||
      again.has_tags != file.has_tags) {
    __builtin_trap();
  }
  return 0;
}
