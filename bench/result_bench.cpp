// Reading a fingerprint answer: answers per second of response_read for one file and an answer of
// 25 albums of 12 tracks (so the analyzer runs), each result merged into the file's candidates;
// the file's candidates are emptied between iterations.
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
#include "result/vrel_result.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace {

using bench::require;

// Sets the number of albums built, the result count written into the answer and the candidate
// count checked after each read, so these three stay in step. The fixed limit of 15 matching
// albums below does not follow it.
constexpr int kResults = 25;
constexpr int kTracks = 12;

// Display text sits one level below its owner: a child context is added under node, and the text
// goes in as that child's display value.
void add_display(orvex::platform::GdoBuilder& builder, orvex::platform::GdoBuilder::Node node,
                 const char* key, const char* context, const std::string& text) {
  orvex::platform::GdoBuilder::Node child = builder.add_child(node, key, context);
  builder.add_value(child, "quor_val_display", text.c_str());
}

// 25 albums; the first 15 hold the file's recording ("Blue Train") on track 5.
quor_gdo_handle_t fingerprint_answer() {
  orvex::platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", std::to_string(kResults).c_str());
  for (int i = 0; i < kResults; ++i) {
    orvex::platform::GdoBuilder::Node album =
        builder.add_child(builder.root(), "quor_ctx_album!", "quor_ctx_album");
    builder.add_value(album, "quor_val_tui", std::to_string(1000 + i).c_str());
    builder.add_value(album, "quor_val_tui_tag", ("tag" + std::to_string(i)).c_str());
    builder.add_value(album, "quor_val_albumtrackcnt", std::to_string(kTracks).c_str());
    builder.add_value(album, "quor_val_year", std::to_string(1980 + i).c_str());
    builder.add_value(album, "_sdkmgr_album_oar", "quor_albumtype_maincannon");
    // Each album names track 5 as the matched one, including albums 15 to 24, whose track 5
    // carries another title.
    builder.add_value(album, "quor_val_track_matched", "5");
    add_display(builder, album, "quor_ctx_title!off", "quor_ctx_title",
                "Album number " + std::to_string(i));
    orvex::platform::GdoBuilder::Node artist =
        builder.add_child(album, "quor_ctx_artist!", "quor_ctx_contributor");
    // Multiples of 3 from 0 to 24 make 9 albums by "Various Artists"; the other 16 carry the
    // artist set in the file's metadata.
    add_display(builder, artist, "quor_ctx_name!off", "quor_ctx_name",
                i % 3 == 0 ? "Various Artists" : "John Coltrane");
    for (int n = 1; n <= kTracks; ++n) {
      orvex::platform::GdoBuilder::Node track =
          builder.add_child(album, "quor_ctx_track!", "quor_ctx_track");
      builder.add_value(track, "quor_val_tracknumber", std::to_string(n).c_str());
      // The album's id times 100 plus the track number: album 3, track 5 gives 100305. Ids stay
      // distinct as long as a track number is below 100.
      builder.add_value(track, "quor_val_tui", std::to_string((1000 + i) * 100 + n).c_str());
      // Filler titles are distinct over the whole answer: album 2, track 7 is "Other tune 207",
      // and album 15, track 5 is "Other tune 1505".
      const std::string title = n == 5 && i < 15 ? std::string("Blue Train")
                                                 : "Other tune " + std::to_string(i * 100 + n);
      add_display(builder, track, "quor_ctx_title!off", "quor_ctx_title", title);
    }
  }
  quor_gdo_handle_t gdo = nullptr;
  require(builder.build(&gdo) == 0, "answer build");
  return gdo;
}

// Members are initialized in declaration order, so session is up before the constructor body uses
// session.user to create the query.
struct Fixture {
  bench::Session session{bench::config_without_dsp()};
  quor_orvexfile_query_handle_t query = nullptr;
  orvex::FileInfo* file = nullptr;
  quor_gdo_handle_t answer = nullptr;

  Fixture() {
    // The candidate callbacks are registered before the file info below is created.
    orvex::FileInfoCandidateOps ops;
    ops.candidate_compare = orvex::candidate_compare;
    ops.candidate_delete = orvex::candidate_release;
    ops.candidate_index_compare = orvex::candidate_index_compare;
    orvex::fileinfo_candidate_ops_set(ops);
    require(quor_orvexfile_query_create(session.user, nullptr, nullptr, &query) == 0,
            "query create");
    quor_orvexfile_fileinfo_handle_t handle = nullptr;
    require(quor_orvexfile_query_fileinfo_create(query, "file-1", nullptr, nullptr, &handle) == 0,
            "fileinfo create");
    // The title equals that of track 5 on the first 15 albums, so the answer mixes albums that
    // agree with the file and albums that do not.
    const char* values[][2] = {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Blue Train"},
                               {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "John Coltrane"},
                               {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Blue Train"}};
    for (const auto& value : values) {
      require(quor_orvexfile_fileinfo_metadata_set(handle, value[0], value[1]) == 0, "metadata");
    }
    // The internal object behind the handle: the benchmark passes it to response_read and reads
    // its candidates directly.
    file = orvex::fileinfo_of(handle);
    answer = fingerprint_answer();
  }

  // Without this, the next read would merge into the 25 candidates already there instead of
  // starting from an empty file.
  void clear() {
    orvex::ScopedLock guard(file->lock);
    require(orvex::xrt_vector_clear(file->candidates).ok(), "clear");
  }
};

void BM_ResponseReadFingerprint25(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. The
  // static fixture is built once, before the timed loop, and is kept until the process ends.
  static Fixture* fixture = new Fixture();
  for (auto _ : state) {
    orvex::Status status =
        orvex::response_read(fixture->file, orvex::VREL_MATCH_TYPE_WF, fixture->answer);
    require(status.ok(), "response_read");
    // One candidate per album is expected, which holds only if the list was empty when the
    // iteration began. This check is inside the timed part.
    uint32_t count = 0;
    require(orvex::xrt_vector_count(fixture->file->candidates, &count).ok() && count == kResults,
            "candidates");
    state.PauseTiming();
    fixture->clear();
    state.ResumeTiming();
  }
  // kIsRate divides the iteration count by the measured time: 2,000 iterations in 0.5 s show as
  // 4,000 answers/s.
  state.counters["answers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResponseReadFingerprint25)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
