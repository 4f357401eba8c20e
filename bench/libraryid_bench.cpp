// LibraryID over a library of 10,000 and of 100,000 files in 100 folders, against the scripted
// lookup component answering every lookup at once with one album: the time per file of a whole
// run, and the most bytes and blocks of the manager's memory service live at any moment of the
// run, beside what was live before it (the library's files and their metadata).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_state.h"
#include "lookup/scripted_lookup.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"
#include "result/vrel_result.h"

namespace {

using bench::require;

constexpr int kFolders = 100;

// One album of two tracks whose first is "Dawn" by "Delta".
quor_gdo_handle_t album_answer() {
  orvex::platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", "1");
  orvex::platform::GdoBuilder::Node album =
      builder.add_child(builder.root(), "quor_ctx_album!", "quor_ctx_album");
  builder.add_value(album, "quor_val_tui", "903");
  builder.add_value(album, "quor_val_tui_tag", "tag");
  builder.add_value(album, "quor_val_albumtrackcnt", "2");
  builder.add_value(album, "_sdkmgr_album_oar", "quor_albumtype_maincannon");
  builder.add_value(album, "quor_val_track_matched", "1");
  auto display = [&](orvex::platform::GdoBuilder::Node node, const char* key, const char* context,
                     const char* text) {
    orvex::platform::GdoBuilder::Node child = builder.add_child(node, key, context);
    builder.add_value(child, "quor_val_display", text);
  };
  display(album, "quor_ctx_title!off", "quor_ctx_title", "Fourth");
  orvex::platform::GdoBuilder::Node artist =
      builder.add_child(album, "quor_ctx_artist!", "quor_ctx_contributor");
  display(artist, "quor_ctx_name!off", "quor_ctx_name", "Delta");
  for (int n = 1; n <= 2; ++n) {
    orvex::platform::GdoBuilder::Node track =
        builder.add_child(album, "quor_ctx_track!", "quor_ctx_track");
    builder.add_value(track, "quor_val_tracknumber", std::to_string(n).c_str());
    builder.add_value(track, "quor_val_tui", std::to_string(90300 + n).c_str());
    display(track, "quor_ctx_title!off", "quor_ctx_title", n == 1 ? "Dawn" : "Other");
  }
  quor_gdo_handle_t gdo = nullptr;
  require(builder.build(&gdo) == 0, "answer build");
  return gdo;
}

// Five letters, different for every i below 26^5.
std::string letters(int i) {
  std::string out(5, 'a');
  for (int k = 4; k >= 0; --k) {
    out[static_cast<size_t>(k)] = static_cast<char>('a' + i % 26);
    i /= 26;
  }
  return out;
}

// LibraryID hands its results to the host only through callbacks, so the query has one.
void on_status(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
               uint32_t, uint32_t, uint8_t*) {}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, nullptr, nullptr,
                                                   nullptr,   nullptr, nullptr};

// A manager with the scripted component, the module and one query holding the library.
struct Library {
  orvex::platform::ScriptedLookup lookup;
  quor_manager_context_t* context = nullptr;
  quor_user_handle_t user = nullptr;
  quor_orvexfile_query_handle_t query = nullptr;

  explicit Library(int count) {
    lookup.set_capabilities(QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_MUI | QUOR_LOOKUP_CAP_TEXT);
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    config.dsp.create = nullptr;
    config.lookup_online = lookup.component();
    config.lookup_local = lookup.component();
    require(quor_manager_create(&config, &context) == 0, "manager create");
    require(quor_orvexfile_initialize(context) == 0, "initialize");
    orvex::FileInfoCandidateOps ops;
    ops.candidate_compare = orvex::candidate_compare;
    ops.candidate_delete = orvex::candidate_release;
    ops.candidate_index_compare = orvex::candidate_index_compare;
    orvex::fileinfo_candidate_ops_set(ops);
    quor_gdo_handle_t answer = album_answer();
    lookup.set_default_response(answer);
    require(orvex::module_gdo()->gdo_release(answer) == 0, "answer release");
    require(quor_manager_user_create(&user) == 0, "user create");
    require(quor_orvexfile_query_create(user, &kCallbacks, nullptr, &query) == 0, "query create");
    grow(count);
  }

  // Adds files up to count; file i lies in folder i % 100, so the folders grow with the library.
  void grow(int count) {
    for (int i = files; i < count; ++i) {
      const std::string ident = "f" + std::to_string(i);
      // Names differ in their first five letters, so that large folders are cut into batches.
      const std::string path =
          "C:\\Lib\\D" + std::to_string(1000 + i % kFolders) + "\\" + letters(i) + ".mp3";
      quor_orvexfile_fileinfo_handle_t file = nullptr;
      require(
          quor_orvexfile_query_fileinfo_create(query, ident.c_str(), nullptr, nullptr, &file) == 0,
          "fileinfo create");
      const char* values[][2] = {{QUOR_VREL_FILEINFO_VALUE_FILENAME, path.c_str()},
                                 {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"},
                                 {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Delta"},
                                 {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Fourth"}};
      for (const auto& value : values) {
        require(quor_orvexfile_fileinfo_metadata_set(file, value[0], value[1]) == 0, "metadata");
      }
    }
    files = count;
  }

  int files = 0;
};

void BM_LibraryId(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  // The manager is process-wide: one library for the program, grown to each size in turn (the
  // sizes run smallest first).
  static Library* library = new Library(files);
  require(library->files <= files, "sizes in increasing order");
  library->grow(files);
  // A first run reads every file's metadata once; the measured runs repeat the whole run.
  static int warmed = 0;
  if (warmed != files) {
    require(quor_orvexfile_query_do_libraryid(library->query,
                                              QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING) == 0,
            "first run");
    warmed = files;
  }
  uint64_t blocks_before = 0;
  uint64_t bytes_before = 0;
  for (auto _ : state) {
    blocks_before = quor_manager_testing_live_blocks();
    bytes_before = quor_manager_testing_live_bytes();
    quor_manager_testing_peak_reset();
    require(quor_orvexfile_query_do_libraryid(library->query,
                                              QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING) == 0,
            "run");
  }
  // The peaks of the last run.
  const uint64_t peak_blocks = quor_manager_testing_peak_blocks();
  const uint64_t peak_bytes = quor_manager_testing_peak_bytes();
  state.counters["files"] = files;
  state.counters["time_per_file"] = benchmark::Counter(
      files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_before"] = static_cast<double>(bytes_before);
  state.counters["peak_bytes"] = static_cast<double>(peak_bytes);
  state.counters["peak_bytes_over_before"] = static_cast<double>(peak_bytes - bytes_before);
  state.counters["blocks_before"] = static_cast<double>(blocks_before);
  state.counters["peak_blocks"] = static_cast<double>(peak_blocks);
  state.counters["peak_blocks_over_before"] = static_cast<double>(peak_blocks - blocks_before);
}
BENCHMARK(BM_LibraryId)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
