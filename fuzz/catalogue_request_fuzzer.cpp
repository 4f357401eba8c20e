// Request handling of the catalogue component: the lookup type and every data key, value and
// option come from the input, against a small synthetic catalogue (with fingerprints) made once.
//
// Input: the first byte picks the lookup type (album, text match, AlbumID, or the rest of the
// first line as a type name); every further line is "key=value" (a data item) or "!key=value"
// (an option). A key without "quor_" gets "quor_lookup_data_" in front, so that short inputs reach
// the real keys.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "lookup/catalogue/catalogue_lookup.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "lookup/catalogue/catalogue_writer.h"
#include "quor_gdo_builder.h"

namespace {

using namespace orvex::catalogue;

CatalogueService* service() {
  static std::unique_ptr<CatalogueService> instance = [] {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("catalogue_request_fuzz_" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(path);
    std::unique_ptr<CatalogueStore> store;
    if (!open_sqlite_store(path.string(), OpenMode::kCreate, &store).ok()) std::abort();
    SynthOptions options;
    options.tracks = 300;
    options.fingerprinted = 0.5;
    options.fingerprint_items = 200;
    synth_albums(
        options,
        [](void* context, const AlbumInput& album) {
          return write_albums(*static_cast<CatalogueStore*>(context), {album}, nullptr).ok();
        },
        store.get());
    store.reset();
    if (!open_sqlite_store(path.string(), OpenMode::kReadOnly, &store).ok()) std::abort();
    std::filesystem::remove(path);  // the open connection keeps it readable
    return std::make_unique<CatalogueService>(std::move(store));
  }();
  return instance.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t line_end = input.find('\n');
  if (line_end == std::string::npos) line_end = input.size();
  Request request;
  request.ident = "F";
  switch (static_cast<unsigned char>(input[0]) % 4) {
    case 0:
      request.type = "quor_lookup_type_album";
      break;
    case 1:
      request.type = "quor_lookup_type_text_match";
      break;
    case 2:
      request.type = "quor_lookup_type_albumid";
      break;
    default:
      request.type = input.substr(1, line_end - 1);
      break;
  }
  size_t pos = line_end + 1;
  while (pos < input.size() && request.data.size() < kMaxRequestItems) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(pos, end - pos);
    pos = end + 1;
    const bool option = !line.empty() && line[0] == '!';
    if (option) line.erase(0, 1);
    const size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (key.rfind("quor_", 0) != 0) {
      key = (option ? "quor_lookup_option_" : "quor_lookup_data_") + key;
    }
    if (option) {
      request.options.emplace_back(key, value);
    } else {
      request.data.push_back(RequestItem{key, value, 1});
    }
  }
  quor_gdo_handle_t response = nullptr;
  if (service()->answer(request, &response) == 0 && response != nullptr) {
    static_cast<void>(orvex::platform::gdo_release(response));
  }
  return 0;
}
