// Shared pieces of the catalogue tests.
#include "catalogue_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "common/audio_support.h"
#include "dsp/chromaprint_dsp.h"
#include "lookup/catalogue/catalogue_keys.h"
#include "quor_gdo_builder.h"

namespace orvex::testing {

namespace {
// Makes the audio, fingerprints and database the catalogue tests run on, and sends lookups and
// reads their answers back. Samples from melody go through the DSP to text and on to raw items,
// which make_catalogue stores with the tags; a test repeats the same seed and length to query for
// them. In the other direction send drives one lookup and hands the response to Sent, and the
// readers take it apart down to ResultView. Readers turn a failed call into an empty string, zero
// or null, while send, read_results and make_catalogue report failures through gtest, so those
// belong inside a running test or suite setup.
quor_dsp_chromaprint_config_t g_dsp_config{120};
}

// The same seed, length and gain give the same samples, as every choice comes from one integer
// generator. Thirty seconds make 330750 frames.
std::vector<int16_t> melody(uint32_t seed, double seconds, double gain) {
  const size_t frames = static_cast<size_t>(kRate * seconds);
  std::vector<int16_t> out(frames);
  uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator modulo a power of two repeat after short periods, so the lowest
    // eight are dropped and 24 remain.
    return state >> 8;
  };
  double phase = 0.0;
  double phase2 = 0.0;
  double freq = 220.0;
  double freq2 = 330.0;
  size_t note_end = 0;
  for (size_t i = 0; i < frames; ++i) {
    if (i >= note_end) {
      // A new note every 0.15 to 0.5 seconds, from three octaves of a pentatonic scale.
      static constexpr double kScale[] = {1.0, 1.125, 1.25, 1.5, 1.6667};
      // One draw decides the whole note. With r = 1000: scale step 0 and octave factor 4 give 784
      // Hz, the second voice gets 784 * 1.125 * 0.75 = 661.5 Hz, and the note lasts 0.1605 s, or
      // 1769 frames.
      const uint32_t r = next();
      freq = 196.0 * kScale[r % 5] * static_cast<double>(1u << ((r >> 3) % 3));
      freq2 = freq * kScale[(r >> 5) % 5] * 0.75;
      note_end = i + static_cast<size_t>(kRate * (0.15 + 0.35 * ((r >> 8) % 100) / 100.0));
    }
    // Phases accumulate instead of being computed from i, so the wave stays continuous when the
    // pitch changes and no click marks the note boundary.
    phase += 2 * M_PI * freq / kRate;
    phase2 += 2 * M_PI * freq2 / kRate;
    // The amplitudes add up to at most 12700, or 13000 with the noise below, so clipping cannot
    // start until the gain passes about 2.5.
    double v = 6000.0 * std::sin(phase) + 2500.0 * std::sin(2 * phase) + 3000.0 * std::sin(phase2) +
               1200.0 * std::sin(3 * phase2);
    // Sixteen random bits centred on zero become noise between -300 and just under 300. It is
    // added before the gain, so loudness does not change the ratio of noise to melody.
    v += static_cast<double>(static_cast<int32_t>(next() & 0xFFFF) - 32768) / 32768.0 * 300.0;
    v *= gain;
    // Clamping comes before the narrowing cast, which would not keep the value of a sample beyond
    // the 16-bit range.
    out[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
  }
  return out;
}

// The length is passed in bytes, two for each mono sample.
std::string dsp_fingerprint(const std::vector<int16_t>& samples, uint32_t rate) {
  return chromaprint_text(&g_dsp_config, rate, 1, samples.data(), samples.size() * 2);
}

// The decoder's status is dropped, so a caller has to look at the items themselves, as
// make_catalogue does when it expects them not to be empty.
std::vector<uint32_t> raw_fingerprint(const std::vector<int16_t>& samples, uint32_t rate) {
  std::vector<uint32_t> items;
  static_cast<void>(catalogue::decode_fingerprint_text(dsp_fingerprint(samples, rate), &items));
  return items;
}

// Walks the chunks up to the first data chunk and mixes its channels to mono. The rate is stored
// when a fmt chunk is read, so an earlier failure leaves *out_rate as the caller set it.
std::vector<int16_t> read_wav(const std::filesystem::path& path, uint32_t* out_rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return {};
  size_t pos = 12;
  uint16_t channels = 0;
  uint16_t bits = 0;
  // Neither reader checks bounds; callers make sure the bytes exist. Copying with memcpy avoids
  // misaligned access at odd offsets.
  auto u32 = [&](size_t p) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + p, 4);
    return v;
  };
  auto u16 = [&](size_t p) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + p, 2);
    return v;
  };
  while (pos + 8 <= bytes.size()) {
    const uint32_t size = u32(pos + 4);
    // The last field read ends at byte 24: eight bytes of chunk header and sixteen of format.
    if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0 && pos + 24 <= bytes.size()) {
      channels = u16(pos + 10);
      *out_rate = u32(pos + 12);
      bits = u16(pos + 22);
    } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      // This also refuses a data chunk that comes before fmt, since both fields are still zero
      // then, and keeps the division below from dividing by zero.
      if (channels == 0 || bits != 16) return {};
      // A header may claim more data than the file holds; the samples that are present are still
      // read.
      const size_t end = std::min(bytes.size(), pos + 8 + static_cast<size_t>(size));
      std::vector<int16_t> out;
      // Steps by whole frames, four bytes for stereo, and drops an incomplete one at the end.
      for (size_t p = pos + 8; p + 2 * channels <= end; p += 2 * channels) {
        int32_t sum = 0;
        for (uint16_t c = 0; c < channels; ++c) sum += static_cast<int16_t>(u16(p + 2 * c));
        out.push_back(static_cast<int16_t>(sum / channels));
      }
      return out;
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

// The pointer is null after a move or a refused lookup, so a response is released once at most.
Sent::~Sent() {
  if (response != nullptr) static_cast<void>(platform::gdo_release(response));
}

// Takes a lookup through its whole life under the ident "L1". Data goes in the order given, which
// matters for album id lookups, where an ident applies to the fields after it. The status of
// response_get is returned rather than expected to be zero, so that tests can check refusals.
Sent send(const quor_lookup_interface_t* table, const std::string& type,
          const std::vector<std::pair<std::string, std::string>>& data,
          const std::vector<std::pair<std::string, std::string>>& options) {
  Sent sent;
  quor_lookup_handle_t handle = nullptr;
  EXPECT_EQ(table->lookup_create(0, 0, &handle), 0u);
  EXPECT_EQ(table->lookup_add(handle, type.c_str(), "L1", "vrel", 0), 0u);
  for (const auto& [k, v] : data) {
    EXPECT_EQ(table->data_add(handle, "L1", k.c_str(), v.c_str(), 1), 0u) << k;
  }
  for (const auto& [k, v] : options) {
    EXPECT_EQ(table->option_set(handle, "L1", k.c_str(), v.c_str()), 0u) << k;
  }
  EXPECT_EQ(table->execute(handle, nullptr), 0u);
  // The response is fetched while the handle is alive and then outlives it, owned by Sent.
  sent.status = table->response_get(handle, "L1", &sent.response);
  EXPECT_EQ(table->lookup_release(handle), 0u);
  return sent;
}

// A null GDO reads as an empty string, so a missing child can be passed straight in. The text is
// copied and stays valid after the GDO is released.
std::string value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  const char* text = nullptr;
  if (gdo == nullptr || platform::gdo_table()->gdo_value_get(gdo, key, ordinal, &text) != 0 ||
      text == nullptr) {
    return {};
  }
  return text;
}

uint32_t count_values(quor_gdo_handle_t gdo, const char* key) {
  uint32_t n = 0;
  if (platform::gdo_table()->gdo_value_count(gdo, key, &n) != 0) return 0;
  return n;
}

uint32_t count_children(quor_gdo_handle_t gdo, const char* key) {
  uint32_t n = 0;
  if (platform::gdo_table()->gdo_child_count(gdo, key, &n) != 0) return 0;
  return n;
}

std::string context(quor_gdo_handle_t gdo) {
  const char* text = nullptr;
  if (platform::gdo_table()->gdo_context_get(gdo, &text) != 0 || text == nullptr) return {};
  return text;
}

quor_gdo_handle_t child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  quor_gdo_handle_t out = nullptr;
  if (platform::gdo_table()->gdo_child_get(gdo, key, ordinal, 0, &out) != 0) return nullptr;
  return out;
}

std::string display_title(quor_gdo_handle_t gdo) {
  platform::GdoRef title(child(gdo, "quor_ctx_title!off", 1));
  return value(title.get(), "quor_val_display");
}

// A contributor carries its name directly, while an album has it one level down, under its artist.
std::string display_artist(quor_gdo_handle_t gdo) {
  if (context(gdo) == "quor_ctx_contributor") {
    platform::GdoRef name(child(gdo, "quor_ctx_name!off", 1));
    return value(name.get(), "quor_val_display");
  }
  platform::GdoRef artist(child(gdo, "quor_ctx_artist!", 1));
  platform::GdoRef name(child(artist.get(), "quor_ctx_name!off", 1));
  return value(name.get(), "quor_val_display");
}

// Trusts the stated result count and adds a test failure for each result that cannot be fetched,
// so a count larger than the list does not go unnoticed.
std::vector<ResultView> read_results(quor_gdo_handle_t response) {
  std::vector<ResultView> out;
  uint32_t count = 0;
  if (!catalogue::parse_u32(value(response, "quor_val_resultcount"), &count)) {
    ADD_FAILURE() << "no quor_val_resultcount";
    return out;
  }
  const std::string root = context(response);
  for (uint32_t i = 1; i <= count; ++i) {
    const char* key =
        root == "quor_ctx_response_match" ? "quor_ctx_response_match!" : "quor_ctx_album!";
    platform::GdoRef result(child(response, key, i));
    if (!result) {
      ADD_FAILURE() << "result " << i << " of " << count << " cannot be read";
      continue;
    }
    ResultView view;
    view.context = context(result.get());
    view.album_title = display_title(result.get());
    view.album_artist = display_artist(result.get());
    // A number that is absent is no failure here: contributors and albums without a matched track
    // lack some of them, and track 0 stands for no match.
    static_cast<void>(catalogue::parse_u32(value(result.get(), "quor_val_tui"), &view.tui));
    static_cast<void>(
        catalogue::parse_u32(value(result.get(), "quor_val_track_matched"), &view.track));
    static_cast<void>(
        catalogue::parse_u32(value(result.get(), "quor_val_albumtrackcnt"), &view.track_count));
    if (view.track != 0) {
      // Selects the track by its number, not by its position among the children.
      platform::GdoRef track(child(result.get(), "quor_ctx_track!number", view.track));
      view.track_title = display_title(track.get());
    }
    out.push_back(view);
  }
  return out;
}

TestCatalogue make_catalogue(const std::filesystem::path& dir, double seconds) {
  using catalogue::AlbumInput;
  using catalogue::TrackInput;
  TestCatalogue cat;
  cat.path = dir / "test.db";
  struct AlbumShape {
    const char* title;
    const char* artist;
    uint32_t year;
    std::vector<const char*> tracks;
    bool fingerprints;
  };
  // Tests refer to these albums by position and by stored id, 1 to 3 in this order, so reordering
  // them breaks expectations. The last has no fingerprints.
  const std::vector<AlbumShape> shapes = {
      {"The Northern Lights",
       "Ålesund Quartet",
       1998,
       {"Frozen Harbour", "Morning Over Tromsø", "Ice Road", "Polar Night Waltz"},
       true},
      {"Electric Gardens",
       "The Night Owls",
       2004,
       {"Neon Rain", "Gardens Of Glass", "Midnight Train", "Static Heart", "Neon Rain (Reprise)"},
       true},
      {"Canciones del Río",
       "María Cárdenas",
       2011,
       {"El Río Grande", "Noche de Luna", "Corazón Valiente"},
       false},
  };
  for (size_t a = 0; a < shapes.size(); ++a) {
    AlbumInput album;
    album.title = shapes[a].title;
    album.artist = shapes[a].artist;
    album.year = shapes[a].year;
    // Gives 10, 20 and 30; the second album's 20 is expected back as its lookup count.
    album.popularity = static_cast<uint32_t>(10 * (a + 1));
    for (size_t t = 0; t < shapes[a].tracks.size(); ++t) {
      TrackInput track;
      track.title = shapes[a].tracks[t];
      track.artist = shapes[a].artist;
      track.album = shapes[a].title;
      track.album_artist = shapes[a].artist;
      track.number = static_cast<uint32_t>(t + 1);
      track.year = shapes[a].year;
      track.duration_ms = static_cast<uint32_t>(180000 + 7919 * t + 1000 * a);
      track.source_key = std::string("gen/") + std::to_string(a) + "/" + std::to_string(t);
      if (shapes[a].fingerprints) {
        // Track 3 of the second album uses seed 203. Tests rebuild the same melody from that seed
        // to query for it.
        track.fingerprint = raw_fingerprint(melody(TestCatalogue::seed(a, t + 1), seconds), kRate);
        EXPECT_FALSE(track.fingerprint.empty());
      }
      album.tracks.push_back(track);
    }
    cat.albums.push_back(album);
  }
  std::unique_ptr<catalogue::CatalogueStore> store;
  const catalogue::StoreResult opened =
      catalogue::open_sqlite_store(cat.path.string(), catalogue::OpenMode::kCreate, &store);
  EXPECT_TRUE(opened.ok()) << opened.message;
  // The expectation above does not stop the function, and the store is dereferenced next.
  if (!opened.ok()) return cat;
  catalogue::WriteStats stats;
  const catalogue::StoreResult written = catalogue::write_albums(*store, cat.albums, &stats);
  EXPECT_TRUE(written.ok()) << written.message;
  return cat;
}

}  // namespace orvex::testing
