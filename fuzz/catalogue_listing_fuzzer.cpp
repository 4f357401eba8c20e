// Listing import: any bytes as a JSON listing give albums or a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lookup/catalogue/catalogue_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<orvex::catalogue::ListedAlbum> albums;
  std::string error;
  if (orvex::catalogue::parse_listing(text, &albums, &error)) {
    for (const auto& album : albums) {
      if (album.album.title.empty() && album.tracks.empty()) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
