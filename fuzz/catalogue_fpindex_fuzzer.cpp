// Kept fingerprint index: any bytes as the file kept beside a catalogue are refused or give an
// index whose searches stay within it, never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lookup/catalogue/catalogue_fpindex.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "lookup/catalogue/catalogue_writer.h"

namespace {

using namespace orvex::catalogue;

// The stamp the seeds were saved under.
constexpr const char* kStamp = "fuzz";

// A small fingerprinted catalogue for the searches to read, made once.
CatalogueStore* store() {
  static std::unique_ptr<CatalogueStore> instance = [] {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("catalogue_fpindex_fuzz_" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(path);
    std::unique_ptr<CatalogueStore> created;
    if (!open_sqlite_store(path.string(), OpenMode::kCreate, &created).ok()) std::abort();
    SynthOptions options;
    options.tracks = 20;
    options.fingerprinted = 1.0;
    options.fingerprint_items = 200;
    synth_albums(
        options,
        [](void* context, const AlbumInput& album) {
          return write_albums(*static_cast<CatalogueStore*>(context), {album}, nullptr).ok();
        },
        created.get());
    created.reset();
    std::unique_ptr<CatalogueStore> opened;
    if (!open_sqlite_store(path.string(), OpenMode::kReadOnly, &opened).ok()) std::abort();
    std::filesystem::remove(path);  // the open connection keeps it readable
    return opened;
  }();
  return instance.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CatalogueStore* catalogue = store();
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("catalogue_fpindex_fuzz_" + std::to_string(getpid()) + ".fpindex"))
                               .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  FingerprintIndex index;
  const bool loaded = written && index.load(path, kStamp);
  std::error_code error;
  std::filesystem::remove(path, error);
  if (!loaded) {
    if (index.tracks() != 0 || index.entries() != 0) __builtin_trap();  // refused means empty
    return 0;
  }
  for (uint64_t track = 0; track < 3; ++track) {
    std::vector<FingerprintHit> hits;
    if (!index.search(*catalogue, synth_fingerprint(1, track, 200), 5, &hits).ok()) {
      __builtin_trap();
    }
    if (hits.size() > 5) __builtin_trap();
  }
  return 0;
}
