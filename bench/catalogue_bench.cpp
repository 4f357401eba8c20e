// Lookup latency of the local catalogue per kind, on a synthetic catalogue.
//
//   ORVEX_BENCH_TRACKS=1000000 ORVEX_BENCH_FP_SHARE=0.1 ORVEX_BENCH_DIR=/var/tmp catalogue_bench
//
// makes (once, then reuses) a catalogue of that many tracks with fingerprints for that share of
// them (10 % unless set) and times TUI, MUI, TOC, text (exact and with typos) and fingerprint
// lookups through the component's request handling. Each benchmark reports p50 and p99 in
// microseconds as counters; lookups per second per core is the inverse of the mean on one thread.
// Database size per track, and the time counting albums, tracks and fingerprints takes, are
// reported as counters of the TUI benchmark; the time to open the
// catalogue and make its fingerprint index ready, and the memory that index holds, as counters of
// the fingerprint benchmark. With ORVEX_BENCH_SHOW set, every checked request that misses its
// track or takes more than 3 ms is printed to stderr with its time and its texts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lookup/catalogue/catalogue_keys.h"
#include "lookup/catalogue/catalogue_lookup.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "quor_gdo_builder.h"

namespace {

using namespace orvex::catalogue;
namespace fs = std::filesystem;

constexpr uint64_t kSeed = 7;

uint64_t bench_tracks() {
  const char* text = std::getenv("ORVEX_BENCH_TRACKS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 10000;
}

double bench_share() {
  const char* text = std::getenv("ORVEX_BENCH_FP_SHARE");
  const double share = text != nullptr ? std::strtod(text, nullptr) : 0.1;
  return share > 0 && share <= 1 ? share : 0.1;
}

fs::path bench_path() {
  const char* dir = std::getenv("ORVEX_BENCH_DIR");
  const fs::path base = dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
  // The layout version is part of the name, so a catalogue of an older layout is never reused.
  return base / ("orvex_catalogue_bench_v" + std::to_string(kSchemaVersion) + "_" +
                 std::to_string(bench_tracks()) + "_" +
                 std::to_string(static_cast<int>(bench_share() * 100)) + ".db");
}

struct Fixture {
  std::unique_ptr<CatalogueLookup> lookup;
  std::vector<Album> albums;
  std::vector<Track> tracks;            // of those albums
  std::vector<uint64_t> fingerprinted;  // synthetic track indexes with a fingerprint
  double bytes_per_track = 0;
  uint64_t fingerprints = 0;  // fingerprinted tracks of the catalogue
  double open_ms = 0;         // opening the catalogue, until its first lookup can be answered
  double index_ms = 0;        // of which making the fingerprint index ready
  double index_mb = 0;        // memory the fingerprint index holds
  double counts_ms = 0;       // counting albums, tracks and fingerprinted tracks
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    const fs::path path = bench_path();
    SynthOptions options;
    options.tracks = bench_tracks();
    options.seed = kSeed;
    options.fingerprinted = bench_share();
    if (!fs::exists(path)) {
      std::unique_ptr<CatalogueStore> store;
      if (!open_sqlite_store(path.string(), OpenMode::kCreate, &store).ok()) std::abort();
      struct Batch {
        CatalogueStore* store;
        std::vector<AlbumInput> albums;
      } batch{store.get(), {}};
      synth_albums(
          options,
          [](void* context, const AlbumInput& album) {
            auto* b = static_cast<Batch*>(context);
            b->albums.push_back(album);
            if (b->albums.size() < 200) return true;
            const bool ok = write_albums(*b->store, b->albums, nullptr).ok();
            b->albums.clear();
            return ok;
          },
          &batch);
      if (!write_albums(*store, batch.albums, nullptr).ok()) std::abort();
    }
    const auto opening = std::chrono::steady_clock::now();
    if (!CatalogueLookup::open(path.string(), &out.lookup).ok()) std::abort();
    const auto indexing = std::chrono::steady_clock::now();
    StoreResult built;
    const FingerprintIndex* index = out.lookup->service().fingerprint_index(&built);
    const auto ready = std::chrono::steady_clock::now();
    out.open_ms = std::chrono::duration<double, std::milli>(ready - opening).count();
    out.index_ms = std::chrono::duration<double, std::milli>(ready - indexing).count();
    if (index != nullptr) out.index_mb = static_cast<double>(index->bytes()) / (1024.0 * 1024.0);
    CatalogueStore& store = out.lookup->service().store();
    CatalogueCounts counts;
    const auto counting = std::chrono::steady_clock::now();
    static_cast<void>(store.counts(&counts));
    out.counts_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - counting)
            .count();
    out.fingerprints = counts.fingerprints;
    out.bytes_per_track = static_cast<double>(fs::file_size(path)) /
                          static_cast<double>(std::max<uint64_t>(1, counts.tracks));
    for (int64_t id = 1; id <= static_cast<int64_t>(std::min<uint64_t>(counts.albums, 2000));
         id += 7) {
      Album a;
      if (!store.album_by_id(id, &a).ok()) continue;
      std::vector<Track> t;
      static_cast<void>(store.tracks_of_album(id, false, &t));
      if (t.empty()) continue;
      out.albums.push_back(a);
      out.tracks.push_back(t.front());
    }
    // Which synthetic tracks got fingerprints: the store's track ids follow the generator's order.
    for (int64_t id = 1; out.fingerprinted.size() < 200 &&
                         id <= static_cast<int64_t>(std::min<uint64_t>(counts.tracks, 50000));
         ++id) {
      std::vector<uint32_t> fp;
      if (store.fingerprint_of(id, &fp).ok())
        out.fingerprinted.push_back(static_cast<uint64_t>(id - 1));
    }
    return out;
  }();
  return f;
}

// What a request should find: the album with this TUI, with this track number matched.
struct Expected {
  uint32_t album_tui = 0;
  uint32_t track = 0;
};

std::string gdo_value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  const char* text = nullptr;
  if (orvex::platform::gdo_table()->gdo_value_get(gdo, key, ordinal, &text) != 0 ||
      text == nullptr) {
    return {};
  }
  return text;
}

// True when one of the response's albums is the expected one with the expected track matched.
bool answers(quor_gdo_handle_t response, const Expected& expected) {
  const quor_gdo_interface_t* gdo = orvex::platform::gdo_table();
  uint32_t albums = 0;
  if (gdo->gdo_child_count(response, "quor_ctx_album!", &albums) != 0) return false;
  for (uint32_t i = 1; i <= albums; ++i) {
    orvex::platform::GdoRef album;
    if (gdo->gdo_child_get(response, "quor_ctx_album!", i, 0, album.out()) != 0) continue;
    if (gdo_value(album.get(), "quor_val_tui", 1) != std::to_string(expected.album_tui)) continue;
    uint32_t matched = 0;
    if (gdo->gdo_value_count(album.get(), "quor_val_track_matched", &matched) != 0) continue;
    for (uint32_t j = 1; j <= matched; ++j) {
      if (gdo_value(album.get(), "quor_val_track_matched", j) == std::to_string(expected.track)) {
        return true;
      }
    }
  }
  return false;
}

// Times the requests in turn. With expected (one per request), each request is first answered
// once, untimed, and the answers that miss the expected track are counted.
void run(benchmark::State& state, const std::vector<Request>& requests,
         const std::vector<Expected>* expected = nullptr) {
  CatalogueService& service = fixture().lookup->service();
  if (expected != nullptr) {
    uint64_t misses = 0;
    for (size_t k = 0; k < requests.size(); ++k) {
      orvex::platform::GdoRef response;
      const auto t0 = std::chrono::steady_clock::now();
      const bool bad = service.answer(requests[k], response.out()) != 0 ||
                       !answers(response.get(), (*expected)[k]);
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      if (std::getenv("ORVEX_BENCH_SHOW") != nullptr && (us > 3000 || bad)) {
        std::fprintf(stderr, "%s %8.0f us", bad ? "MISS" : "slow", us);
        for (const auto& d : requests[k].data) std::fprintf(stderr, " | %s", d.value.c_str());
        std::fprintf(stderr, "\n");
      }
      if (bad) ++misses;
    }
    state.counters["checked"] = static_cast<double>(requests.size());
    state.counters["misses"] = static_cast<double>(misses);
  }
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    const Request& r = requests[i++ % requests.size()];
    const auto start = std::chrono::steady_clock::now();
    orvex::platform::GdoRef response;
    const quor_status_t status = service.answer(r, response.out());
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (status != 0) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(response.get());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.counters["tracks"] = static_cast<double>(bench_tracks());
}

Request album_request(std::vector<std::pair<std::string, std::string>> data) {
  Request r;
  r.type = "quor_lookup_type_album";
  r.ident = "B";
  for (auto& [k, v] : data) r.data.push_back(RequestItem{k, v, 1});
  return r;
}

void BM_Tui(benchmark::State& state) {
  std::vector<Request> requests;
  for (const Album& a : fixture().albums) {
    requests.push_back(album_request({{"quor_lookup_data_tui", std::to_string(a.tui)},
                                      {"quor_lookup_data_tui_tag", a.tui_tag}}));
  }
  run(state, requests);
  state.counters["db_bytes_per_track"] = fixture().bytes_per_track;
  state.counters["counts_ms"] = fixture().counts_ms;
}

void BM_Mui(benchmark::State& state) {
  std::vector<Request> requests;
  for (const Album& a : fixture().albums) {
    if (a.mui == 0) continue;
    requests.push_back(album_request({{"quor_lookup_data_mui", std::to_string(a.mui)},
                                      {"quor_lookup_data_media_id", a.media_id}}));
  }
  run(state, requests);
}

void BM_Toc(benchmark::State& state) {
  std::vector<Request> requests;
  for (const Album& a : fixture().albums) {
    if (a.toc.empty()) continue;
    std::vector<uint32_t> near = a.toc;
    for (size_t i = 1; i < near.size(); ++i) near[i] += 2;  // a near match, the slower path
    requests.push_back(album_request({{"quor_lookup_data_toc", format_toc(near)}}));
  }
  run(state, requests);
}

// The byte offsets at which the characters of a UTF-8 text start.
std::vector<size_t> char_starts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

// A text with its third and fourth characters swapped (whole UTF-8 sequences).
std::string swap_third_and_fourth(const std::string& text) {
  const std::vector<size_t> starts = char_starts(text);
  if (starts.size() < 5) return text;
  const std::string third = text.substr(starts[2], starts[3] - starts[2]);
  const std::string fourth = text.substr(starts[3], starts[4] - starts[3]);
  return text.substr(0, starts[2]) + fourth + third + text.substr(starts[4]);
}

// A text without its fifth character (a whole UTF-8 sequence).
std::string drop_fifth(const std::string& text) {
  const std::vector<size_t> starts = char_starts(text);
  if (starts.size() < 6) return text;
  return text.substr(0, starts[4]) + text.substr(starts[5]);
}

void BM_Text(benchmark::State& state) {
  const bool typos = state.range(0) != 0;
  std::vector<Request> requests;
  std::vector<Expected> expected;
  for (size_t i = 0; i < fixture().albums.size(); ++i) {
    std::string title = fixture().tracks[i].title;
    std::string artist = fixture().albums[i].artist;
    if (typos) {
      title = swap_third_and_fourth(title);
      artist = drop_fifth(artist);
    }
    requests.push_back(album_request(
        {{"quor_lookup_data_album_artist", artist}, {"quor_lookup_data_track_title", title}}));
    requests.back().options = {{"quor_lookup_option_nolowpop", "2"},
                               {"quor_lookup_option_aborttoomany", "40"}};
    expected.push_back(Expected{fixture().albums[i].tui, fixture().tracks[i].number});
  }
  run(state, requests, &expected);
}

void BM_Fingerprint(benchmark::State& state) {
  std::vector<Request> requests;
  for (uint64_t index : fixture().fingerprinted) {
    std::vector<uint32_t> fp = synth_fingerprint(kSeed, index, 950);
    // The query: 60 seconds from the tenth second on, with 8 % of its bits flipped.
    std::vector<uint32_t> query(fp.begin() + 80, fp.begin() + 80 + 480);
    uint32_t noise = static_cast<uint32_t>(index) * 2654435761u + 1;
    for (uint32_t& item : query) {
      for (int b = 0; b < 32; ++b) {
        noise = noise * 1664525u + 1013904223u;
        if ((noise >> 24) < 20) item ^= 1u << b;
      }
    }
    requests.push_back(
        album_request({{"quor_lookup_data_cmx_querydata", encode_fingerprint_text(query)}}));
  }
  if (requests.empty()) {
    state.SkipWithError("no fingerprinted tracks");
    return;
  }
  run(state, requests);
  state.counters["fingerprinted"] = static_cast<double>(fixture().fingerprints);
  state.counters["open_ms"] = fixture().open_ms;
  state.counters["index_ms"] = fixture().index_ms;
  state.counters["index_mb"] = fixture().index_mb;
}

BENCHMARK(BM_Tui)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mui)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
