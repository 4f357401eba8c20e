// The whole product on a synthetic library: LibraryID through the real catalogue component
// ("quor_lookupmode_local") over libraries of 1,000, 10,000 and 100,000 files drawn from one
// synthetic catalogue, with the fingerprints already known (the host hands each over as the
// file's value when the library asks for it, as a library manager that holds them does).
//
//   ORVEX_BENCH_TRACKS=1000000 ORVEX_BENCH_DIR=/var/tmp library_bench
//
// makes (once, then reuses) a catalogue of that many tracks (100,000 unless set; seed 1, a tenth
// of them fingerprinted, as "orvex catalogue synth --tracks N --seed 1" makes it), or reads the
// one ORVEX_BENCH_CATALOGUE names (made with that command and the same N). The second argument is
// the files a query holds at most (whole folders; 0: the whole library in one query): orvex
// identify runs a library as queries of 2,000 files one after the other. Counters: cost per file,
// files per second, accuracy (answers naming the true track: its TUI), and the manager's memory:
// the most bytes live at any moment of the run beside what was live before it (peak_bytes, the
// queries' records included), and, of one query's run, what its files kept after it (their tags and
// fingerprints: kept_bytes) and the most the run held beyond that (working_bytes, bounded by one
// batch). The ratios of 100k to 1k cost and of 100k to 10k peak are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame/module_state.h"
#include "lookup/catalogue/catalogue_keys.h"
#include "lookup/catalogue/catalogue_lookup.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"

namespace {

using bench::require;
using namespace orvex::catalogue;
namespace fs = std::filesystem;

constexpr uint64_t kSeed = 1;

uint64_t bench_tracks() {
  const char* text = std::getenv("ORVEX_BENCH_TRACKS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 100000;
}

fs::path catalogue_path() {
  const char* given = std::getenv("ORVEX_BENCH_CATALOGUE");
  if (given != nullptr && *given != '\0') return given;
  const char* dir = std::getenv("ORVEX_BENCH_DIR");
  const fs::path base = dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
  return base / ("orvex_library_bench_" + std::to_string(bench_tracks()) + ".db");
}

SynthOptions catalogue_options() {
  SynthOptions options;
  options.tracks = bench_tracks();
  options.seed = kSeed;
  return options;
}

// One file of the library as its host holds it.
struct HostFile {
  std::string ident;
  SynthFile synth;
  std::string fingerprint;  // the fingerprint component's text
};

// The process's manager, module and catalogue (the manager is process-wide).
struct World {
  std::unique_ptr<CatalogueLookup> catalogue;
  std::unique_ptr<bench::Session> session;

  World() {
    const fs::path path = catalogue_path();
    if (!fs::exists(path)) {
      std::unique_ptr<CatalogueStore> store;
      require(open_sqlite_store(path.string(), OpenMode::kCreate, &store).ok(), "catalogue create");
      require(synth_catalogue(*store, catalogue_options(), nullptr).ok(), "catalogue synth");
    }
    require(CatalogueLookup::open(path.string(), &catalogue).ok(), "catalogue open");
    // The fingerprint index is built once, at the first fingerprint lookup: before measuring.
    StoreResult built;
    static_cast<void>(catalogue->service().fingerprint_index(&built));
    quor_manager_config_t config = bench::config_without_dsp();
    config.lookup_local = catalogue->component();
    session = std::make_unique<bench::Session>(config);
    require(quor_manager_user_option_set(session->user, QUOR_USEROPTION_LOOKUP_MODE,
                                         QUOR_LOOKUPMODE_LOCAL) == 0,
            "lookup mode");
  }
};

World& world() {
  static World* w = new World();  // lives to the end of the process
  return *w;
}

// What the run tells the host.
struct Run {
  std::vector<HostFile>* files = nullptr;
  size_t right = 0;
  size_t answered = 0;
};

HostFile* host_file(quor_orvexfile_fileinfo_handle_t fileinfo) {
  void* data = nullptr;
  if (quor_orvexfile_fileinfo_userdata_get(fileinfo, &data) != 0) return nullptr;
  return static_cast<HostFile*>(data);
}

// LibraryID needs a status or result callback; the results are read in on_result.
void on_status(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
               uint32_t, uint32_t, uint8_t*) {}

void on_get_metadata(void*, quor_orvexfile_query_handle_t,
                     quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t, uint32_t, uint8_t*) {
  const HostFile* file = host_file(fileinfo);
  if (file == nullptr) return;
  const SynthFile& f = file->synth;
  auto set = [fileinfo](const char* key, const std::string& value) {
    if (!value.empty())
      static_cast<void>(quor_orvexfile_fileinfo_metadata_set(fileinfo, key, value.c_str()));
  };
  set(QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, f.title);
  set(QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, f.artist);
  set(QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, f.album);
  set(QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, f.album_artist);
  if (f.number != 0) set(QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, std::to_string(f.number));
}

void on_get_fingerprint(void*, quor_orvexfile_query_handle_t,
                        quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t, uint32_t, uint8_t*) {
  const HostFile* file = host_file(fileinfo);
  if (file == nullptr || file->fingerprint.empty()) return;
  static_cast<void>(quor_orvexfile_fileinfo_metadata_set(
      fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, file->fingerprint.c_str()));
}

std::string gdo_text(quor_gdo_handle_t gdo, const char* key) {
  const char* text = nullptr;
  if (gdo == nullptr || orvex::module_gdo()->gdo_value_get(gdo, key, 1, &text) != 0 ||
      text == nullptr) {
    return {};
  }
  return text;
}

quor_gdo_handle_t gdo_child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  quor_gdo_handle_t child = nullptr;
  if (gdo == nullptr || orvex::module_gdo()->gdo_child_get(gdo, key, ordinal, 0, &child) != 0) {
    return nullptr;
  }
  return child;
}

uint32_t gdo_count(quor_gdo_handle_t gdo, const char* key) {
  uint32_t count = 0;
  if (orvex::module_gdo()->gdo_child_count(gdo, key, &count) != 0) return 0;
  return count;
}

// Scores each matched file of a response (the library's; the host reads it during the call):
// right when the track is the true one (its TUI).
void on_result(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t response, uint32_t,
               uint32_t, uint8_t*) {
  auto* run = static_cast<Run*>(data);
  const char* context = nullptr;
  if (orvex::module_gdo()->gdo_context_get(response, &context) != 0 || context == nullptr) return;
  const char* key = std::string(context) == "quor_ctx_response_match" ? "quor_ctx_response_match!"
                                                                      : "quor_ctx_album!";
  for (uint32_t r = 1; r <= gdo_count(response, key); ++r) {
    quor_gdo_handle_t album = gdo_child(response, key, r);
    if (album == nullptr) continue;
    for (uint32_t m = 1; m <= gdo_count(album, "quor_ctx_track!matching"); ++m) {
      quor_gdo_handle_t track = gdo_child(album, "quor_ctx_track!matching", m);
      if (track == nullptr) continue;
      const size_t index = std::strtoull(gdo_text(track, "quor_val_ident").c_str(), nullptr, 10);
      const auto tui =
          static_cast<uint32_t>(std::strtoul(gdo_text(track, "quor_val_tui").c_str(), nullptr, 10));
      orvex::module_gdo()->gdo_release(track);
      if (index >= run->files->size()) continue;
      ++run->answered;
      if (tui == synth_track_tui((*run->files)[index].synth.true_track)) ++run->right;
    }
    orvex::module_gdo()->gdo_release(album);
  }
}

std::vector<HostFile> make_library(uint64_t count) {
  SynthLibraryOptions options;
  options.catalogue = catalogue_options();
  options.files = count;
  std::vector<HostFile> files;
  files.reserve(count);
  synth_library(
      options,
      [](void* context, const SynthFile& f) {
        auto* out = static_cast<std::vector<HostFile>*>(context);
        out->push_back({std::to_string(out->size()), f, encode_fingerprint_text(f.fingerprint)});
        return true;
      },
      &files);
  return files;
}

std::map<int64_t, double> cost_per_file;  // by library size, in microseconds (queries of 2,000)
std::map<int64_t, double> peak_bytes;     // by library size (queries of 2,000)

// Whole folders (files of a folder come one after the other), at most limit files a query (0:
// all in one).
std::vector<std::pair<size_t, size_t>> query_ranges(const std::vector<HostFile>& files,
                                                    size_t limit) {
  std::vector<std::pair<size_t, size_t>> ranges;
  auto folder = [&files](size_t i) {
    const std::string& path = files[i].synth.path;
    return path.substr(0, path.rfind('/'));
  };
  for (size_t i = 0; i < files.size();) {
    size_t end = i + 1;
    while (end < files.size() && folder(end) == folder(end - 1)) ++end;
    if (ranges.empty() ||
        (limit != 0 && ranges.back().second - ranges.back().first + (end - i) > limit)) {
      ranges.emplace_back(i, end);
    } else {
      ranges.back().second = end;
    }
    i = end;
  }
  return ranges;
}

constexpr quor_orvexfile_callbacks_t kCallbacks = {
    on_status, on_get_fingerprint, on_get_metadata, on_result, nullptr, nullptr};

// The manager's memory over a run of queries, beside what was live before the first.
struct Memory {
  uint64_t before = 0;
  uint64_t peak = 0;     // the most live at any moment
  uint64_t kept = 0;     // the most one query's files kept after its run
  uint64_t working = 0;  // the most one query's run held beyond that
};

// One query over files [first, end), run to its end and released.
void run_query(std::vector<HostFile>& files, size_t first, size_t end, Run* run, Memory* memory) {
  quor_orvexfile_query_handle_t query = nullptr;
  require(quor_orvexfile_query_create(world().session->user, &kCallbacks, run, &query) == 0,
          "query");
  for (size_t i = first; i < end; ++i) {
    HostFile& file = files[i];
    quor_orvexfile_fileinfo_handle_t fileinfo = nullptr;
    require(quor_orvexfile_query_fileinfo_create(query, file.ident.c_str(), nullptr, nullptr,
                                                 &fileinfo) == 0,
            "fileinfo");
    require(quor_orvexfile_fileinfo_userdata_set(fileinfo, &file, nullptr) == 0, "userdata");
    require(quor_orvexfile_fileinfo_metadata_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_FILENAME,
                                                 file.synth.path.c_str()) == 0,
            "path");
  }
  // The memory of the query's run alone: from its records made to its end.
  const uint64_t records = quor_manager_testing_live_bytes();
  const uint64_t peak_so_far = quor_manager_testing_peak_bytes();
  quor_manager_testing_peak_reset();
  require(quor_orvexfile_query_do_libraryid(query, QUOR_ORVEXFILE_RUN_FLAG_DEFAULT) == 0, "run");
  const uint64_t after = quor_manager_testing_live_bytes();
  const uint64_t run_peak = quor_manager_testing_peak_bytes();
  memory->kept = std::max(memory->kept, after - records);
  memory->working = std::max(memory->working, run_peak - after);
  memory->peak = std::max({memory->peak, peak_so_far - memory->before, run_peak - memory->before});
  require(quor_orvexfile_query_release(query) == 0, "query release");
}

void BM_LibraryIdCatalogue(benchmark::State& state) {
  world();
  // The catalogue's connections start cold (page caches, the first reads of the file): a small
  // library is identified once before the first measurement.
  static bool warmed = false;
  if (!warmed) {
    std::vector<HostFile> warm = make_library(300);
    Run run;
    run.files = &warm;
    Memory memory;
    run_query(warm, 0, warm.size(), &run, &memory);
    warmed = true;
  }
  std::vector<HostFile> files = make_library(static_cast<uint64_t>(state.range(0)));
  const auto ranges = query_ranges(files, static_cast<size_t>(state.range(1)));
  Run run;
  run.files = &files;
  double seconds = 0;
  Memory memory;
  for (auto _ : state) {
    run.right = 0;
    run.answered = 0;
    memory = Memory{};
    memory.before = quor_manager_testing_live_bytes();
    quor_manager_testing_peak_reset();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [first, end] : ranges) run_query(files, first, end, &run, &memory);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(files.size());
  const double per_file_us = seconds * 1e6 / (n * static_cast<double>(state.iterations()));
  if (state.range(1) == 2000) {
    cost_per_file[state.range(0)] = per_file_us;
    peak_bytes[state.range(0)] = static_cast<double>(memory.peak);
  }
  state.counters["files"] = n;
  state.counters["queries"] = static_cast<double>(ranges.size());
  state.counters["cost_per_file_us"] = per_file_us;
  state.counters["files_per_s"] = 1e6 / per_file_us;
  state.counters["accuracy"] = static_cast<double>(run.right) / n;
  state.counters["peak_bytes"] = static_cast<double>(memory.peak);
  state.counters["kept_bytes"] = static_cast<double>(memory.kept);
  state.counters["working_bytes"] = static_cast<double>(memory.working);
}
BENCHMARK(BM_LibraryIdCatalogue)
    ->Args({1000, 2000})
    ->Args({10000, 0})
    ->Args({10000, 2000})
    ->Args({100000, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const std::map<int64_t, double>& values, int64_t a, int64_t b) {
    const auto x = values.find(a);
    const auto y = values.find(b);
    return x != values.end() && y != values.end() && y->second > 0 ? x->second / y->second : 0.0;
  };
  std::printf("cost per file, 100k / 1k: %.3f\n", ratio(cost_per_file, 100000, 1000));
  std::printf("peak bytes, 100k / 10k: %.3f\n", ratio(peak_bytes, 100000, 10000));
  return 0;
}
