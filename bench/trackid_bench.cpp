// TrackID throughput: files identified per second on one core, for a query of 1,000 files whose
// lookups the scripted in-memory service answers at once. The files are spread over 50 albums
// and identified by their TUI, by their fingerprint (main-canon albums, so no text lookup
// follows) or by their tags' text. Each iteration makes the query with its files (not timed),
// runs TrackID on the calling thread and releases the query (not timed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lookup/scripted_lookup.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"

namespace {

using bench::require;

// With 50 albums, 1,000 files make 20 files for each album, so the same lookup keys recur within
// one query.
constexpr int kFiles = 1000;
constexpr int kAlbums = 50;
// Must not go above 100: track numbers are added to a TUI base that moves by 100 per album, so a
// track 101 of album 0 would get 5101, the TUI of track 1 of album 1.
constexpr int kTracks = 12;

// Selects which metadata run_trackid puts on the files, and so which of the responses registered
// by Setup can serve them.
enum class Kind { kTui, kFingerprint, kText };

// Both numbers go into the text, so a title belongs to one album only: album 3, track 1 gives
// "Song 3 of 1".
std::string track_title(int album, int track) {
  return "Song " + std::to_string(album) + " of " + std::to_string(track);
}
std::string artist_of(int album) { return "Artist Number " + std::to_string(album); }
std::string album_title(int album) { return "Album Title " + std::to_string(album); }
// TUI of the album's track 1, for example 5301 for album 3. It must follow the same formula as the
// track TUIs in answer(), or the lookup key would name a track that the answer lacks.
std::string tui_of(int album) { return std::to_string(5000 + album * 100 + 1); }
std::string fingerprint_of(int album) { return "FP" + std::to_string(album); }

// The text goes into a child of the node, not onto the node itself, so each title or name needs
// its own key and context.
void add_display(orvex::platform::GdoBuilder& builder, orvex::platform::GdoBuilder::Node node,
                 const char* key, const char* context, const std::string& text) {
  orvex::platform::GdoBuilder::Node child = builder.add_child(node, key, context);
  builder.add_value(child, "quor_val_display", text.c_str());
}

// The answer naming album a, its 12 tracks, track 1 matched.
quor_gdo_handle_t answer(int a) {
  orvex::platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", "1");
  orvex::platform::GdoBuilder::Node album =
      builder.add_child(builder.root(), "quor_ctx_album!", "quor_ctx_album");
  // Album TUIs run from 900 to 949, clear of the track TUIs, which start at 5001.
  builder.add_value(album, "quor_val_tui", std::to_string(900 + a).c_str());
  builder.add_value(album, "quor_val_tui_tag", ("tag" + std::to_string(a)).c_str());
  builder.add_value(album, "quor_val_albumtrackcnt", std::to_string(kTracks).c_str());
  builder.add_value(album, "quor_val_year", "2004");
  builder.add_value(album, "_sdkmgr_album_oar", "quor_albumtype_maincannon");
  builder.add_value(album, "quor_val_full_result", "1");
  // Agrees with the keys in Setup, which all stand for track 1 of the album.
  builder.add_value(album, "quor_val_track_matched", "1");
  add_display(builder, album, "quor_ctx_title!off", "quor_ctx_title", album_title(a));
  orvex::platform::GdoBuilder::Node artist =
      builder.add_child(album, "quor_ctx_artist!", "quor_ctx_contributor");
  add_display(builder, artist, "quor_ctx_name!off", "quor_ctx_name", artist_of(a));
  for (int n = 1; n <= kTracks; ++n) {
    orvex::platform::GdoBuilder::Node track =
        builder.add_child(album, "quor_ctx_track!", "quor_ctx_track");
    builder.add_value(track, "quor_val_tracknumber", std::to_string(n).c_str());
    builder.add_value(track, "quor_val_tui", std::to_string(5000 + a * 100 + n).c_str());
    add_display(builder, track, "quor_ctx_title!off", "quor_ctx_title", track_title(a, n));
  }
  quor_gdo_handle_t gdo = nullptr;
  require(builder.build(&gdo) == 0, "building an answer");
  // The caller owns the handle and has to release it.
  return gdo;
}

// A manager with the scripted service answering each album by TUI, fingerprint and title, and
// the module started on it.
struct Setup : bench::ScriptedSession {
  Setup()
      : ScriptedSession(QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_MUI | QUOR_LOOKUP_CAP_TOC |
                        QUOR_LOOKUP_CAP_TEXT | QUOR_LOOKUP_CAP_FINGERPRINT) {
    // One answer per album is registered under three separate keys, then this loop's own handle is
    // released once.
    for (int a = 0; a < kAlbums; ++a) {
      quor_gdo_handle_t made = answer(a);
      const char* type = "quor_lookup_type_album";
      service.add_response({type, {{"quor_lookup_data_tui", tui_of(a)}}}, made);
      service.add_response({type, {{"quor_lookup_data_cmx_querydata", fingerprint_of(a)}}}, made);
      // Keyed on the title alone, although the text files also carry an artist and an album title.
      service.add_response({type, {{"quor_lookup_data_track_title", track_title(a, 1)}}}, made);
      require(orvex::platform::gdo_release(made) == 0, "releasing an answer");
    }
  }
};

// The key doubles as the failure message, so a refused value shows which field it was.
void set(quor_orvexfile_fileinfo_handle_t file, const char* key, const std::string& value) {
  require(quor_orvexfile_fileinfo_metadata_set(file, key, value.c_str()) == 0, key);
}

// The setup is built once, before the loop, so its cost stays out of the timing and all iterations
// share one session and service.
void run_trackid(benchmark::State& state, Kind kind) {
  Setup setup;
  // Overwritten in each iteration; the handles are used only until their query is released.
  std::vector<quor_orvexfile_fileinfo_handle_t> files(kFiles);
  for (auto _ : state) {
    state.PauseTiming();
    quor_orvexfile_query_handle_t query = nullptr;
    require(quor_orvexfile_query_create(setup.session.user, nullptr, nullptr, &query) == 0,
            "quor_orvexfile_query_create");
    for (int i = 0; i < kFiles; ++i) {
      // Files 0, 50, 100 and so on fall to album 0, so neighbouring files belong to different
      // albums.
      const int a = i % kAlbums;
      const std::string ident = "f" + std::to_string(i);
      require(quor_orvexfile_query_fileinfo_create(query, ident.c_str(), nullptr, nullptr,
                                                   &files[i]) == 0,
              "quor_orvexfile_query_fileinfo_create");
      switch (kind) {
        case Kind::kTui:
          set(files[i], QUOR_VREL_FILEINFO_VALUE_TUI, tui_of(a));
          set(files[i], QUOR_VREL_FILEINFO_VALUE_TUITAG, "t");
          break;
        case Kind::kFingerprint:
          set(files[i], QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, fingerprint_of(a));
          set(files[i], QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, track_title(a, 1));
          break;
        case Kind::kText:
          set(files[i], QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, track_title(a, 1));
          set(files[i], QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, artist_of(a));
          set(files[i], QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, album_title(a));
          break;
      }
    }
    state.ResumeTiming();
    // Fingerprints are set as metadata beforehand and the query has no callbacks, hence the flag
    // against gathering them.
    require(
        quor_orvexfile_query_do_trackid(
            query, QUOR_ORVEXFILE_RUN_FLAG_DEFAULT | QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING) == 0,
        "quor_orvexfile_query_do_trackid");
    state.PauseTiming();
    // Every file ends identified: a run that found nothing would measure nothing.
    for (quor_orvexfile_fileinfo_handle_t file : files) {
      int32_t status = 0;
      require(quor_orvexfile_fileinfo_status(file, &status, nullptr) == 0 &&
                  status == QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT,
              "a file identified");
    }
    require(quor_orvexfile_query_release(query) == 0, "quor_orvexfile_query_release");
    // Keeps the service's call record from carrying over into the next iteration.
    setup.service.clear_calls();
    // The timer has to be running again here, because the next iteration begins by pausing it.
    state.ResumeTiming();
  }
  // Counts files rather than iterations: 20 ms per iteration would show as 50,000 items per
  // second.
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_TrackIdByTui1000Files(benchmark::State& state) { run_trackid(state, Kind::kTui); }
void BM_TrackIdByFingerprint1000Files(benchmark::State& state) {
  run_trackid(state, Kind::kFingerprint);
}
void BM_TrackIdByText1000Files(benchmark::State& state) { run_trackid(state, Kind::kText); }

}  // namespace

// An iteration covers 1,000 files, so the milliseconds shown also read as microseconds per file.
BENCHMARK(BM_TrackIdByTui1000Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackIdByFingerprint1000Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackIdByText1000Files)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
