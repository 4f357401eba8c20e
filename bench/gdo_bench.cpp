// Building a file's response object: responses per second of response_build_file for a file with
// 10 candidates on 12-track albums (each entry: its album GDO, the added values and 12 track
// nodes), and the same with the host reading every matched track of the response afterwards.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "query/vrel_query.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "result/vrel_gdo.h"
#include "result/vrel_result.h"
#include "support/xrt_vector.h"

namespace {

using bench::require;

constexpr int kCandidates = 10;
// Used for both the album's stated track count and its track nodes, and again for each candidate's
// album_track_count, so the three agree. The candidates' track number 5 has to stay within it.
constexpr int kTracks = 12;

// Builds one album with its tracks numbered 1 to kTracks. The handle passes to the caller, who has
// to release it; Fixture keeps it in Candidate::gdo until its destructor.
quor_gdo_handle_t album_gdo(uint32_t tui) {
  orvex::platform::GdoBuilder builder("quor_ctx_album");
  builder.add_value(builder.root(), "quor_val_tui", std::to_string(tui).c_str());
  builder.add_value(builder.root(), "quor_val_albumtrackcnt", std::to_string(kTracks).c_str());
  for (int n = 1; n <= kTracks; ++n) {
    orvex::platform::GdoBuilder::Node track =
        builder.add_child(builder.root(), "quor_ctx_track!", "quor_ctx_track");
    builder.add_value(track, "quor_val_tracknumber", std::to_string(n).c_str());
  }
  quor_gdo_handle_t gdo = nullptr;
  require(builder.build(&gdo) == 0, "album build");
  return gdo;
}

// One module, query and file with its candidates for the whole program.
struct Fixture {
  // Declared first, so it exists before the constructor body uses session.user, and is destroyed
  // only after the destructor body has released the query and the albums.
  bench::Session session{bench::config_without_dsp()};
  quor_orvexfile_query_handle_t query = nullptr;
  orvex::FileInfo* file = nullptr;
  orvex::Candidate candidates[kCandidates];

  Fixture() {
    // The file's list holds the benchmark's candidates without deleting them.
    orvex::fileinfo_candidate_ops_set(orvex::FileInfoCandidateOps{});
    require(quor_orvexfile_query_create(session.user, nullptr, nullptr, &query) == 0,
            "query create");
    quor_orvexfile_fileinfo_handle_t handle = nullptr;
    require(quor_orvexfile_query_fileinfo_create(query, "file-1", nullptr, nullptr, &handle) == 0,
            "fileinfo create");
    require(quor_orvexfile_fileinfo_metadata_set(handle, QUOR_VREL_FILEINFO_VALUE_FILENAME,
                                                 "C:\\music\\album\\05 song.mp3") == 0,
            "file name");
    file = orvex::fileinfo_of(handle);
    for (int i = 0; i < kCandidates; ++i) {
      // A reference, not a copy: the address of this array element goes into the file's list
      // below, so the array must not move while the file is in use.
      orvex::Candidate& c = candidates[i];
      c.gdo = album_gdo(static_cast<uint32_t>(1000 + i));
      c.context = "quor_ctx_album";
      c.album_tui = static_cast<uint32_t>(1000 + i);
      // Scores fall as the index rises: candidate 0 has TUI 1000 and score 90, candidate 9 has TUI
      // 1009 and score 81.
      c.text_score = static_cast<uint32_t>(90 - i);
      c.match_type = orvex::VREL_MATCH_TYPE_TEXT_TRACK;
      c.match_conf = 1;
      c.certified = static_cast<uint8_t>(i % 2);
      c.block.track_number = 5;
      c.album_track_count = kTracks;
      c.fileinfo = file;
      require(orvex::xrt_vector_add(file->candidates, &c).ok(), "candidate add");
    }
  }
  // The query goes first, while the candidates its file's list points to still exist; then the
  // album handles taken in the constructor are given back.
  ~Fixture() {
    quor_orvexfile_query_release(query);
    for (orvex::Candidate& c : candidates) orvex::platform::gdo_release(c.gdo);
  }
};

// Built on the first call and shared by both benchmarks. They call it before their timed loops, so
// the setup is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ResponseBuildFile(benchmark::State& state) {
  Fixture& f = fixture();
  auto* query = reinterpret_cast<orvex::Query*>(f.query);
  for (auto _ : state) {
    quor_gdo_handle_t response = nullptr;
    require(orvex::response_build_file(query, f.file, &response).ok(), "build");
    benchmark::DoNotOptimize(response);
    // Released inside the loop, so responses do not pile up over the iterations; the measured time
    // therefore includes the release.
    orvex::platform::gdo_release(response);
  }
  // One item is one response, not one candidate, so the reported rate is responses per second.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("responses of 10 candidates");
}
BENCHMARK(BM_ResponseBuildFile);

void BM_ResponseBuildAndRead(benchmark::State& state) {
  Fixture& f = fixture();
  auto* query = reinterpret_cast<orvex::Query*>(f.query);
  const quor_gdo_interface_t* gdo = orvex::platform::gdo_table();
  for (auto _ : state) {
    quor_gdo_handle_t response = nullptr;
    require(orvex::response_build_file(query, f.file, &response).ok(), "build");
    // Ordinals start at 1, so k runs from 1 to 10, and the response has to hold an album for every
    // candidate.
    for (uint32_t k = 1; k <= kCandidates; ++k) {
      quor_gdo_handle_t result = nullptr;
      require(gdo->gdo_child_get(response, "quor_ctx_album!", k, 0, &result) == 0, "result");
      quor_gdo_handle_t track = nullptr;
      require(gdo->gdo_child_get(result, "quor_ctx_track!matching", 1, 0, &track) == 0, "track");
      const char* ident = nullptr;
      require(gdo->gdo_value_get(track, "quor_val_ident", 1, &ident) == 0, "ident");
      benchmark::DoNotOptimize(ident);
      // Comes after the last use of ident, which was read from this track.
      gdo->gdo_release(track);
      gdo->gdo_release(result);
    }
    gdo->gdo_release(response);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("responses built and read");
}
BENCHMARK(BM_ResponseBuildAndRead);

}  // namespace

BENCHMARK_MAIN();
