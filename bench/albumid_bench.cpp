// AlbumID throughput: files identified per second on one core, for an album of 12 files and for
// one of 500 files, whose lookups the scripted in-memory service answers at once. Each iteration
// makes a query with the album's files, runs AlbumID on the calling thread and releases the query.
// Local processing looks up every file by its tags and offers each album to the others; online
// processing sends all files in one AlbumID lookup. Beside the time, the most bytes and blocks of
// the manager's memory service live during the last run, over what was live before it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lookup/scripted_lookup.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"

namespace {

using bench::require;

constexpr int kShortAlbum = 12;
constexpr const char* kTitles[kShortAlbum] = {"Harbour Lights", "Copper Sky",   "Northbound",
                                              "Glass Orchard",  "Tidewater",    "Lantern Walk",
                                              "Iron Meadow",    "Quiet Engine", "Saltmarsh",
                                              "Paper Comets",   "Low Country",  "Winter Signal"};

// Title of track n (1-based): the short album's titles, then made-up words of three syllables
// that differ from track to track.
std::string title_of(int n) {
  if (n <= kShortAlbum) return kTitles[n - 1];
  static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                               "be", "da", "fu", "go", "hi", "ja", "ze", "po"};
  std::string word;
  for (int i = n, k = 0; k < 3; ++k, i /= 16) word += kSyllables[i % 16];
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word + " " + std::to_string(n);
}
void add_display(orvex::platform::GdoBuilder& builder, orvex::platform::GdoBuilder::Node node,
                 const char* key, const char* context, const char* text) {
  orvex::platform::GdoBuilder::Node child = builder.add_child(node, key, context);
  builder.add_value(child, "quor_val_display", text);
}

// The album of tracks tracks under parent; matched: the track the lookup matched (0: none).
orvex::platform::GdoBuilder::Node add_album(orvex::platform::GdoBuilder& builder, int tracks,
                                            int matched) {
  orvex::platform::GdoBuilder::Node album =
      builder.add_child(builder.root(), "quor_ctx_album!", "quor_ctx_album");
  builder.add_value(album, "quor_val_tui", "4200");
  builder.add_value(album, "quor_val_tui_tag", "tag4200");
  builder.add_value(album, "quor_val_albumtrackcnt", std::to_string(tracks).c_str());
  builder.add_value(album, "quor_val_year", "2004");
  builder.add_value(album, "_sdkmgr_album_oar", "quor_albumtype_maincannon");
  builder.add_value(album, "quor_val_full_result", "1");
  if (matched != 0)
    builder.add_value(album, "quor_val_track_matched", std::to_string(matched).c_str());
  add_display(builder, album, "quor_ctx_title!off", "quor_ctx_title", "Coastal Songs");
  orvex::platform::GdoBuilder::Node artist =
      builder.add_child(album, "quor_ctx_artist!", "quor_ctx_contributor");
  add_display(builder, artist, "quor_ctx_name!off", "quor_ctx_name", "Mara Voss");
  for (int n = 1; n <= tracks; ++n) {
    orvex::platform::GdoBuilder::Node track =
        builder.add_child(album, "quor_ctx_track!", "quor_ctx_track");
    builder.add_value(track, "quor_val_tracknumber", std::to_string(n).c_str());
    builder.add_value(track, "quor_val_tui", std::to_string(4200000 + n).c_str());
    add_display(builder, track, "quor_ctx_title!off", "quor_ctx_title", title_of(n).c_str());
  }
  return album;
}

quor_gdo_handle_t text_answer(int tracks, int matched) {
  orvex::platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", "1");
  add_album(builder, tracks, matched);
  quor_gdo_handle_t gdo = nullptr;
  require(builder.build(&gdo) == 0, "building a text answer");
  return gdo;
}

// The service's AlbumID answer: the album with every file on its track.
quor_gdo_handle_t albumid_answer(int tracks) {
  orvex::platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", "1");
  orvex::platform::GdoBuilder::Node album = add_album(builder, tracks, 0);
  for (int n = 1; n <= tracks; ++n) {
    builder.add_value(album, "quor_val_track_matched", std::to_string(n).c_str());
    builder.add_value(album, "quor_val_track_matched_ident", ("f" + std::to_string(n)).c_str());
  }
  quor_gdo_handle_t gdo = nullptr;
  require(builder.build(&gdo) == 0, "building the AlbumID answer");
  return gdo;
}

// A manager with the scripted service answering every file's text lookup and the AlbumID
// lookup, and the module started on it.
struct Setup : bench::ScriptedSession {
  explicit Setup(int tracks)
      : ScriptedSession(QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_MUI | QUOR_LOOKUP_CAP_TOC |
                        QUOR_LOOKUP_CAP_TEXT) {
    for (int n = 1; n <= tracks; ++n) {
      quor_gdo_handle_t answer = text_answer(tracks, n);
      service.add_response(
          {"quor_lookup_type_album", {{"quor_lookup_data_track_title", title_of(n)}}}, answer);
      require(orvex::platform::gdo_release(answer) == 0, "releasing an answer");
    }
    quor_gdo_handle_t answer = albumid_answer(tracks);
    service.add_response({"quor_lookup_type_albumid", {}}, answer);
    require(orvex::platform::gdo_release(answer) == 0, "releasing an answer");
  }
};

void run_album(benchmark::State& state, bool online) {
  const int tracks = static_cast<int>(state.range(0));
  Setup setup(tracks);
  std::vector<quor_orvexfile_fileinfo_handle_t> files(static_cast<size_t>(tracks));
  uint64_t blocks_before = 0;
  uint64_t bytes_before = 0;
  for (auto _ : state) {
    blocks_before = quor_manager_testing_live_blocks();
    bytes_before = quor_manager_testing_live_bytes();
    quor_manager_testing_peak_reset();
    quor_orvexfile_query_handle_t query = nullptr;
    require(quor_orvexfile_query_create(setup.session.user, nullptr, nullptr, &query) == 0,
            "quor_orvexfile_query_create");
    if (online) {
      require(
          quor_orvexfile_query_option_set(query, "quor_vrel_option_online_processing", "true") == 0,
          "online processing");
    }
    for (int n = 0; n < tracks; ++n) {
      quor_orvexfile_fileinfo_handle_t& file = files[static_cast<size_t>(n)];
      const std::string ident = "f" + std::to_string(n + 1);
      const std::string title = title_of(n + 1);
      const std::string number = std::to_string(n + 1);
      require(
          quor_orvexfile_query_fileinfo_create(query, ident.c_str(), nullptr, nullptr, &file) == 0,
          "quor_orvexfile_query_fileinfo_create");
      require(quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                   title.c_str()) == 0 &&
                  quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST,
                                                       "Mara Voss") == 0 &&
                  quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE,
                                                       "Coastal Songs") == 0 &&
                  quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER,
                                                       number.c_str()) == 0,
              "tags");
    }
    require(quor_orvexfile_query_do_albumid(query, QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING) == 0,
            "quor_orvexfile_query_do_albumid");
    // Every file ends identified: a run that found nothing would measure nothing.
    for (quor_orvexfile_fileinfo_handle_t file : files) {
      int32_t status = 0;
      require(quor_orvexfile_fileinfo_status(file, &status, nullptr) == 0 &&
                  status == QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT,
              "a file identified");
    }
    require(quor_orvexfile_query_release(query) == 0, "quor_orvexfile_query_release");
    setup.service.clear_calls();
  }
  state.SetItemsProcessed(state.iterations() * tracks);
  state.counters["peak_bytes_over_before"] =
      static_cast<double>(quor_manager_testing_peak_bytes() - bytes_before);
  state.counters["peak_blocks_over_before"] =
      static_cast<double>(quor_manager_testing_peak_blocks() - blocks_before);
}

void BM_AlbumIdLocal(benchmark::State& state) { run_album(state, false); }
void BM_AlbumIdOnline(benchmark::State& state) { run_album(state, true); }

}  // namespace

// Arg: the files of the album (all on one album, tagged alike but for title and track number).
BENCHMARK(BM_AlbumIdLocal)->Arg(kShortAlbum)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlbumIdOnline)->Arg(kShortAlbum)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
