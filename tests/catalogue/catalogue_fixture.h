// Shared pieces of the catalogue tests: generated music (each seed a different melody), its
// fingerprint as the Chromaprint DSP delivers it, a small catalogue written from generated tags,
// and a reader of response GDOs that reads them the way the library does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lookup/catalogue/catalogue_lookup.h"
#include "lookup/catalogue/catalogue_writer.h"
#include "quor_manager.h"

namespace orvex::testing {

inline constexpr uint32_t kRate = 11025;

// Mono 16-bit samples: a melody of notes chosen by the seed, with harmonics and a little noise.
std::vector<int16_t> melody(uint32_t seed, double seconds, double gain = 1.0);
// The DSP's fingerprint text of mono 16-bit samples at rate ("" when it gives none).
std::string dsp_fingerprint(const std::vector<int16_t>& samples, uint32_t rate);
// Raw items of the same.
std::vector<uint32_t> raw_fingerprint(const std::vector<int16_t>& samples, uint32_t rate);
// Mono 16-bit samples of a WAV file written by lame or sox; empty when it cannot be read.
std::vector<int16_t> read_wav(const std::filesystem::path& path, uint32_t* out_rate);

// One lookup sent through the component's table: type, data, options; the response GDO or the
// status of response_get.
struct Sent {
  quor_status_t status = 0;
  quor_gdo_handle_t response = nullptr;  // released by the destructor
  Sent() = default;
  Sent(const Sent&) = delete;
  Sent& operator=(const Sent&) = delete;
  Sent(Sent&& other) noexcept
      : status(other.status), response(std::exchange(other.response, nullptr)) {}
  ~Sent();
};
Sent send(const quor_lookup_interface_t* table, const std::string& type,
          const std::vector<std::pair<std::string, std::string>>& data,
          const std::vector<std::pair<std::string, std::string>>& options = {});

// Reading a response the way the library's response reader does.
std::string value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal = 1);
uint32_t count_values(quor_gdo_handle_t gdo, const char* key);
uint32_t count_children(quor_gdo_handle_t gdo, const char* key);
std::string context(quor_gdo_handle_t gdo);
// The child (released by the caller) or NULL.
quor_gdo_handle_t child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal);
// "quor_ctx_title!off" / "quor_val_display" of a GDO.
std::string display_title(quor_gdo_handle_t gdo);
// "quor_ctx_artist!" / "quor_ctx_name!off" / "quor_val_display" (the GDO itself for a contributor).
std::string display_artist(quor_gdo_handle_t gdo);

// What one result of a response says, read like a candidate: album title and artist, TUI, the
// matched track number and that track's title ("quor_ctx_track!number").
struct ResultView {
  std::string context;
  std::string album_title;
  std::string album_artist;
  uint32_t tui = 0;
  uint32_t track = 0;
  std::string track_title;
  uint32_t track_count = 0;
};
std::vector<ResultView> read_results(quor_gdo_handle_t response);

// A small catalogue of generated albums: three albums with fingerprints for every track of the
// first two, in a scratch directory.
struct TestCatalogue {
  std::filesystem::path path;
  std::vector<catalogue::AlbumInput> albums;
  // melody seed of album a, track t (1-based)
  static uint32_t seed(size_t album, size_t track) {
    return static_cast<uint32_t>(100 * (album + 1) + track);
  }
};
// Writes the catalogue; seconds of audio fingerprinted per track.
TestCatalogue make_catalogue(const std::filesystem::path& dir, double seconds = 30.0);

}  // namespace orvex::testing
