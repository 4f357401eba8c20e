// orvex identify: identifies the music files under the given paths against a local catalogue.
//
// The tool is a host of the library like any other: it uses the public interface only. It scans
// the paths for audio, reads each file's tags (TagLib) and checks that its audio opens (FFmpeg),
// creates one FileInfo per file and hands the tags over when the library asks (get_metadata).
// Fingerprints are asked for one at a time across the whole module, so audio is decoded by a pool
// of threads ahead of the library's requests, following them in the order the run asks, and the
// get_fingerprint callback only hands over what is ready; files the run identifies without a
// fingerprint are not decoded. Several queries run side by side, each
// over its own folders, so that a large library uses every core.
//
// With --listing the files are those of a library listing (orvex_listing.h): what a library
// manager already holds of them, tags and fingerprints included. Nothing is scanned or decoded;
// the run is the same from the first callback on (tags through get_metadata, the fingerprint
// through get_fingerprint, as its value).
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "lookup/catalogue/catalogue_lookup.h"
#include "orvex_identify.h"
#include "orvex_listing.h"
#include "orvex_media.h"
#include "orvex_prefetch.h"
#include "orvex_progress.h"
#include "orvex_tool.h"

namespace orvex::tool {

namespace {

namespace fs = std::filesystem;

// The files one query holds at most in library mode, unless --query-files says otherwise: a
// job's folders are identified by queries of about this many files one after the other (whole
// folders each), so that the records of the files, their tags and fingerprints are held for one
// such query at a time, not for the whole library. LibraryID takes a library folder by folder, so
// the answers are the same.
constexpr size_t kLibraryQueryFiles = 2000;

struct IdentifyOptions {
  std::vector<std::string> paths;
  std::string listing;
  std::string mode;
  bool all = false;
  std::string catalogue;
  unsigned jobs = 0;
  size_t query_files = kLibraryQueryFiles;
  bool json = false;
  bool no_progress = false;
  bool stats = false;
};

// One file of the run.
struct FileEntry {
  fs::path path;
  FileTags tags;
  bool has_tags = false;
  std::string audio_error;  // "" when the audio opens
  bool listed = false;      // from a listing: no audio on disk, the fingerprint below is known
  std::string fingerprint;  // a listed file's fingerprint text, "" when none
  IdentifyResult result;
  bool answered = false;  // a result, a not-found or an error was reported for it
};

// --- scanning ---

// The files under the paths, in path order. A path that does not exist is reported and makes the
// scan fail. Files named on the command line are taken whatever their extension; inside folders
// only audio files are.
bool scan_paths(const std::vector<std::string>& paths, std::vector<fs::path>* out,
                bool* any_folder) {
  bool ok = true;
  for (const std::string& given : paths) {
    std::error_code error;
    const fs::path path(given);
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
      std::fprintf(stderr, "orvex: %s: no such file or folder\n", given.c_str());
      ok = false;
      continue;
    }
    if (fs::is_directory(status)) {
      *any_folder = true;
      error = add_audio_files(path, out);
      if (error) std::fprintf(stderr, "orvex: %s: %s\n", given.c_str(), error.message().c_str());
    } else {
      out->push_back(path);
    }
  }
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return ok;
}

// --- reading responses ---

// A GDO reference released when it goes.
class Gdo {
 public:
  Gdo(const quor_gdo_interface_t* table, quor_gdo_handle_t gdo) : table_(table), gdo_(gdo) {}
  Gdo(const Gdo&) = delete;
  Gdo& operator=(const Gdo&) = delete;
  Gdo(Gdo&& other) noexcept : table_(other.table_), gdo_(other.gdo_) { other.gdo_ = nullptr; }
  Gdo& operator=(Gdo&&) = delete;
  ~Gdo() {
    if (gdo_ != nullptr) table_->gdo_release(gdo_);
  }
  explicit operator bool() const { return gdo_ != nullptr; }

  [[nodiscard]] std::string value(const char* key, uint32_t ordinal = 1) const {
    const char* text = nullptr;
    if (gdo_ == nullptr || table_->gdo_value_get(gdo_, key, ordinal, &text) != 0 ||
        text == nullptr) {
      return {};
    }
    return text;
  }
  // A number of the response: its leading digits over the whole 32-bit range (TUIs are large
  // numbers); 0 when absent or out of range.
  [[nodiscard]] uint32_t number(const char* key) const {
    const std::string text = value(key);
    uint32_t out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end != text.data() ? out : 0;
  }
  [[nodiscard]] uint32_t child_count(const char* key) const {
    uint32_t count = 0;
    if (gdo_ == nullptr || table_->gdo_child_count(gdo_, key, &count) != 0) return 0;
    return count;
  }
  [[nodiscard]] Gdo child(const char* key, uint32_t ordinal) const {
    quor_gdo_handle_t child = nullptr;
    if (gdo_ == nullptr || table_->gdo_child_get(gdo_, key, ordinal, 0, &child) != 0) {
      child = nullptr;
    }
    return Gdo(table_, child);
  }
  // The display text of a title or name child ("quor_ctx_title!off", "quor_ctx_name!off").
  [[nodiscard]] std::string display(const char* key) const {
    return child(key, 1).value("quor_val_display");
  }
  [[nodiscard]] std::string artist() const {
    return child("quor_ctx_artist!", 1).display("quor_ctx_name!off");
  }

 private:
  const quor_gdo_interface_t* table_;
  quor_gdo_handle_t gdo_;
};

// --- the run ---

// Where the time of a run goes, summed over its threads (--stats).
struct PhaseTimes {
  std::atomic<uint64_t> decoding{0};     // decoding audio, on the pool and the asking threads
  std::atomic<uint64_t> decode_wait{0};  // get_fingerprint waiting for audio being decoded
  std::atomic<uint64_t> fingerprint{0};  // handing audio or a known fingerprint to the library
  std::atomic<uint64_t> metadata{0};     // get_metadata
  std::atomic<uint64_t> results{0};      // reading responses and not-founds
  std::atomic<uint64_t> lookups{0};      // the catalogue executing lookups
  std::atomic<uint64_t> queries{0};      // the query threads from start to end
  // Callbacks on the query threads (get_fingerprint may also run on a gathering thread).
  std::atomic<uint64_t> callbacks_on_queries{0};
};

// Set on the threads that run a query.
thread_local bool query_thread = false;

// Adds the time from its making to its end to a counter, and, for a callback, to the callbacks'
// time of the query threads when it runs on one.
class PhaseTimer {
 public:
  PhaseTimer(PhaseTimes* times, std::atomic<uint64_t> PhaseTimes::*counter, bool callback = true)
      : counter_(&(times->*counter)),
        query_(callback && query_thread ? &times->callbacks_on_queries : nullptr),
        start_(std::chrono::steady_clock::now()) {}
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;
  ~PhaseTimer() {
    const auto elapsed = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now() - start_)
                                                   .count());
    counter_->fetch_add(elapsed);
    if (query_ != nullptr) query_->fetch_add(elapsed);
  }

 private:
  std::atomic<uint64_t>* counter_;
  std::atomic<uint64_t>* query_;
  std::chrono::steady_clock::time_point start_;
};

double seconds_of(const std::atomic<uint64_t>& nanoseconds) {
  return static_cast<double>(nanoseconds.load()) / 1e9;
}

class IdentifyRun;

// One job of the run, over its own folders: one query, or in library mode a query per chunk of
// folders.
struct QueryJob {
  IdentifyRun* run = nullptr;
  size_t index = 0;
  std::vector<size_t> files;
  std::vector<std::vector<size_t>> chunks;  // the files of each query, in the order they run
  size_t chunk = 0;                         // the query running
  quor_status_t status = 0;
  bool refused = false;  // a per-file status could not be stored; the run is a failure
};

class IdentifyRun {
 public:
  IdentifyRun(const IdentifyOptions& options, IdentifyMode mode, std::vector<FileEntry>* files)
      : options_(options), mode_(mode), files_(*files) {}

  // Returns the tool's exit status.
  int run(const quor_gdo_interface_t* gdo_table, quor_user_handle_t user, unsigned threads);

 private:
  static void on_status(void* data, quor_orvexfile_query_handle_t query,
                        quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t status,
                        uint32_t position, uint32_t count, uint8_t* out_abort);
  static void on_get_metadata(void* data, quor_orvexfile_query_handle_t query,
                              quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t position,
                              uint32_t count, uint8_t* out_abort);
  static void on_get_fingerprint(void* data, quor_orvexfile_query_handle_t query,
                                 quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t position,
                                 uint32_t count, uint8_t* out_abort);
  static void on_result(void* data, quor_orvexfile_query_handle_t query, quor_gdo_handle_t response,
                        uint32_t position, uint32_t count, uint8_t* out_abort);
  static void on_not_found(void* data, quor_orvexfile_query_handle_t query,
                           quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t position,
                           uint32_t count, uint8_t* out_abort);

  void run_job(QueryJob* job, quor_user_handle_t user);
  void run_query(QueryJob* job, const std::vector<size_t>& files, quor_user_handle_t user);
  std::vector<std::vector<size_t>> library_folders(const std::vector<size_t>& files) const;
  FileEntry* entry_of(quor_orvexfile_fileinfo_handle_t fileinfo) const;
  void read_response(QueryJob* job, quor_gdo_handle_t response, uint32_t position);
  uint32_t group_number(const QueryJob& job, size_t file, uint32_t group);
  void renumber_groups();
  std::vector<AskOrder> ask_orders(const std::vector<QueryJob>& jobs) const;

  const IdentifyOptions& options_;
  const IdentifyMode mode_;
  std::vector<FileEntry>& files_;
  const quor_gdo_interface_t* gdo_ = nullptr;
  std::unique_ptr<PcmPrefetcher> prefetcher_;
  std::unique_ptr<ProgressBar> progress_;
  std::mutex results_mutex_;
  // (job, query of the job, folder in library mode, group of the query) -> number
  std::map<std::tuple<size_t, size_t, std::string, uint32_t>, uint32_t> groups_;
  PhaseTimes times_;
  std::atomic<size_t> listed_asked_{0};  // fingerprints of listed files asked for
};

// Folders go to jobs, the largest first to the job with the fewest files, so that the queries
// are of about the same size and a folder is never split between two of them.
std::vector<QueryJob> plan_jobs(const std::vector<FileEntry>& files, unsigned jobs) {
  std::map<fs::path, std::vector<size_t>> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].audio_error.empty()) folders[files[i].path.parent_path()].push_back(i);
  }
  std::vector<const std::vector<size_t>*> order;
  order.reserve(folders.size());
  for (const auto& [folder, members] : folders) order.push_back(&members);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->size() > b->size(); });
  std::vector<QueryJob> out(std::max<size_t>(1, std::min<size_t>(jobs, folders.size())));
  for (const auto* members : order) {
    auto smallest = std::min_element(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.files.size() < b.files.size();
    });
    smallest->files.insert(smallest->files.end(), members->begin(), members->end());
  }
  for (size_t j = 0; j < out.size(); ++j) {
    out[j].index = j;
    std::sort(out[j].files.begin(), out[j].files.end());
  }
  return out;
}

// Letters folded to lower case, ASCII only, as the library compares names.
std::string folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// The title a file is known by: its tag, else its file name without the leading track number.
std::string title_key(const FileEntry& entry) {
  if (!entry.tags.title.empty()) return folded(entry.tags.title);
  const std::string stem = entry.path.stem().string();
  const size_t start = stem.find_first_not_of("0123456789 -._");
  return folded(start == std::string::npos ? stem : stem.substr(start));
}

// The order each query's run asks for fingerprints in, as far as the tool can tell.
//
// Track mode goes through the files in the order they were given. The album modes first sort a
// batch by track title (their tag repair), and the library mode cuts the files, in path order
// with letter case folded, into one batch per folder. In single-result runs a file with a TAGID
// is identified by it and never asked for; in all-results runs every file is.
std::vector<AskOrder> IdentifyRun::ask_orders(const std::vector<QueryJob>& jobs) const {
  const bool single = !options_.all;
  std::vector<std::string> titles(files_.size());
  if (mode_ != IdentifyMode::kTrack) {
    for (size_t f = 0; f < files_.size(); ++f) titles[f] = title_key(files_[f]);
  }
  auto by_title = [this, &titles](size_t a, size_t b) {
    const std::string& ta = titles[a];
    const std::string& tb = titles[b];
    if (ta.empty() != tb.empty()) return !ta.empty();  // untitled files come last
    if (ta != tb) return ta < tb;
    return files_[a].tags.track < files_[b].tags.track;
  };
  std::vector<AskOrder> orders;
  for (const QueryJob& job : jobs) {
    std::vector<size_t> files;
    for (size_t f : job.files) {
      if (!(single && !files_[f].tags.tag_id.empty())) files.push_back(f);
    }
    AskOrder order;
    if (mode_ == IdentifyMode::kLibrary) {
      for (std::vector<size_t>& batch : library_folders(files)) {
        std::stable_sort(batch.begin(), batch.end(), by_title);
        order.batches.push_back(std::move(batch));
      }
    } else {
      if (mode_ == IdentifyMode::kAlbum) std::stable_sort(files.begin(), files.end(), by_title);
      order.batches.push_back(std::move(files));
    }
    orders.push_back(std::move(order));
  }
  return orders;
}

// Files cut into folders as the library mode takes them: in path order with letter case folded,
// a folder for each run of files in one directory.
std::vector<std::vector<size_t>> IdentifyRun::library_folders(
    const std::vector<size_t>& given) const {
  std::vector<size_t> files(given);
  std::stable_sort(files.begin(), files.end(), [this](size_t a, size_t b) {
    return folded(files_[a].path.string()) < folded(files_[b].path.string());
  });
  std::vector<std::vector<size_t>> folders;
  for (size_t i = 0; i < files.size();) {
    const std::string folder = folded(files_[files[i]].path.parent_path().string());
    size_t end = i + 1;
    while (end < files.size() && folded(files_[files[end]].path.parent_path().string()) == folder) {
      ++end;
    }
    folders.emplace_back(files.begin() + static_cast<ptrdiff_t>(i),
                         files.begin() + static_cast<ptrdiff_t>(end));
    i = end;
  }
  return folders;
}

FileEntry* IdentifyRun::entry_of(quor_orvexfile_fileinfo_handle_t fileinfo) const {
  void* data = nullptr;
  if (quor_orvexfile_fileinfo_userdata_get(fileinfo, &data) != 0) return nullptr;
  return static_cast<FileEntry*>(data);
}

void IdentifyRun::on_status(void* data, quor_orvexfile_query_handle_t /*query*/,
                            quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t status,
                            uint32_t /*position*/, uint32_t /*count*/, uint8_t* /*out_abort*/) {
  auto* job = static_cast<QueryJob*>(data);
  IdentifyRun* self = job->run;
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_END) {
    self->progress_->step();
    return;
  }
  if (status != QUOR_ORVEXFILE_CALLBACK_STATUS_FILE_ERROR &&
      status != QUOR_ORVEXFILE_CALLBACK_STATUS_ERROR_RECORDED) {
    return;
  }
  FileEntry* entry = self->entry_of(fileinfo);
  if (entry == nullptr) return;
  const uint32_t error = file_error_status(fileinfo);
  std::lock_guard<std::mutex> guard(self->results_mutex_);
  entry->result.status = IdentifyStatus::kError;
  entry->result.error = error;
  entry->result.candidates.clear();
  entry->answered = true;
}

// Hands a file's tags to the library.
void set_tags(quor_orvexfile_fileinfo_handle_t fileinfo, const FileEntry& entry) {
  const FileTags& tags = entry.tags;
  auto set = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    // A text the library refuses (not valid UTF-8) is left out; the file is still identified by
    // what else it holds.
    if (quor_orvexfile_fileinfo_metadata_set(fileinfo, key, value.c_str()) ==
        QUOR_ORVEXFILE_E_INVALID_TEXT) {
      std::fprintf(stderr, "orvex: %s: a tag is not valid UTF-8 and is ignored\n",
                   entry.path.c_str());
    }
  };
  set(QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, tags.title);
  set(QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, tags.artist);
  set(QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, tags.album);
  set(QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, tags.album_artist);
  set(QUOR_VREL_FILEINFO_VALUE_TAGID, tags.tag_id);
  if (tags.track != 0) set(QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, std::to_string(tags.track));
  if (tags.disc != 0) set(QUOR_VREL_FILEINFO_VALUE_DISCNUMBER, std::to_string(tags.disc));
}

void IdentifyRun::on_get_metadata(void* data, quor_orvexfile_query_handle_t /*query*/,
                                  quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t /*position*/,
                                  uint32_t /*count*/, uint8_t* /*out_abort*/) {
  auto* job = static_cast<QueryJob*>(data);
  const PhaseTimer timer(&job->run->times_, &PhaseTimes::metadata);
  const FileEntry* entry = job->run->entry_of(fileinfo);
  if (entry == nullptr || !entry->has_tags) return;
  set_tags(fileinfo, *entry);
}

void IdentifyRun::on_get_fingerprint(void* data, quor_orvexfile_query_handle_t /*query*/,
                                     quor_orvexfile_fileinfo_handle_t fileinfo,
                                     uint32_t /*position*/, uint32_t /*count*/,
                                     uint8_t* /*out_abort*/) {
  auto* job = static_cast<QueryJob*>(data);
  IdentifyRun* self = job->run;
  FileEntry* entry = self->entry_of(fileinfo);
  if (entry == nullptr) return;
  if (entry->listed) {
    // The host knows the fingerprint already: it is handed over as the file's value.
    const PhaseTimer timer(&self->times_, &PhaseTimes::fingerprint);
    self->listed_asked_.fetch_add(1);
    if (!entry->fingerprint.empty()) {
      static_cast<void>(quor_orvexfile_fileinfo_metadata_set(
          fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, entry->fingerprint.c_str()));
    }
    return;
  }
  PcmAudio audio;
  {
    const PhaseTimer timer(&self->times_, &PhaseTimes::decode_wait);
    audio = self->prefetcher_->take(static_cast<size_t>(entry - self->files_.data()));
  }
  const PhaseTimer timer(&self->times_, &PhaseTimes::fingerprint);
  if (!audio.error.empty()) {
    std::fprintf(stderr, "orvex: %s: %s\n", entry->path.c_str(), audio.error.c_str());
    return;  // no fingerprint: the file is looked up by what else it holds
  }
  if (quor_orvexfile_fileinfo_fingerprint_begin(fileinfo, audio.sample_rate, 16, audio.channels) !=
      0) {
    return;
  }
  // One second at a time, until the fingerprint component has what it needs.
  const size_t chunk = static_cast<size_t>(audio.sample_rate) * audio.channels;
  for (size_t at = 0; at < audio.samples.size(); at += chunk) {
    const size_t n = std::min(chunk, audio.samples.size() - at);
    uint8_t complete = 0;
    if (quor_orvexfile_fileinfo_fingerprint_write(fileinfo, audio.samples.data() + at,
                                                  n * sizeof(int16_t), &complete) != 0 ||
        complete != 0) {
      break;
    }
  }
  static_cast<void>(quor_orvexfile_fileinfo_fingerprint_end(fileinfo));
}

// The library numbers the groups of an AlbumID run; LibraryID runs one per batch, each numbering
// its groups from 1, and a batch never spans two folders: there the folder tells the groups of
// different batches apart.
uint32_t IdentifyRun::group_number(const QueryJob& job, size_t file, uint32_t group) {
  std::string folder;
  if (mode_ == IdentifyMode::kLibrary) folder = folded(files_[file].path.parent_path().string());
  auto [it, added] = groups_.try_emplace({job.index, job.chunk, std::move(folder), group},
                                         static_cast<uint32_t>(groups_.size() + 1));
  return it->second;
}

// Groups were numbered as their results arrived, which interleaves the queries as the threads
// ran. Once all have ended, groups are numbered again in the order of their query and, within
// it, of the library's group, so that the same files give the same numbers on every run.
void IdentifyRun::renumber_groups() {
  std::map<uint32_t, uint32_t> renumbered;
  uint32_t next = 1;
  for (auto& [key, number] : groups_) renumbered[number] = next++;
  for (FileEntry& entry : files_) {
    for (IdentifyAnswer& answer : entry.result.candidates) answer.group = renumbered[answer.group];
  }
}

// Reads every result of a response: each album result names, per matched track, the files it
// matched, how and how well. A file's candidates come in the response's order, best first.
void IdentifyRun::read_response(QueryJob* job, quor_gdo_handle_t response, uint32_t position) {
  const char* context = nullptr;
  if (gdo_->gdo_context_get(response, &context) != 0 || context == nullptr) return;
  const bool match = std::string(context) == "quor_ctx_response_match";
  const Gdo root(gdo_, response);
  const char* key = match ? "quor_ctx_response_match!" : "quor_ctx_album!";
  const uint32_t results = root.child_count(key);
  for (uint32_t r = 1; r <= results; ++r) {
    const Gdo album = root.child(key, r);
    if (!album) continue;
    IdentifyAnswer base;
    base.album_tui = album.number("quor_val_tui");
    base.album_title = album.display("quor_ctx_title!off");
    base.album_artist = album.artist();
    base.year = album.number("quor_val_year");
    base.disc = album.number("quor_val_albumdiscset");
    base.tracks = album.number("quor_val_albumtrackcnt");
    const uint32_t matched = album.child_count("quor_ctx_track!matching");
    for (uint32_t m = 1; m <= matched; ++m) {
      const Gdo track = album.child("quor_ctx_track!matching", m);
      if (!track) continue;
      const std::string ident = track.value("quor_val_ident");
      if (ident.empty() || ident.find_first_not_of("0123456789") != std::string::npos) continue;
      const size_t file = std::stoul(ident);
      if (file >= files_.size()) continue;
      IdentifyAnswer answer = base;
      answer.track_number = track.number("quor_val_tracknumber");
      answer.track_title = track.display("quor_ctx_title!off");
      answer.track_artist = track.artist();
      if (answer.track_artist.empty()) answer.track_artist = base.album_artist;
      answer.track_tui = track.number("quor_val_tui");
      answer.match_type = track.number("quor_val_track_match_type");
      answer.score = track.number("quor_val_txtmatchscore");
      // Track results name their group; otherwise the result is its own group.
      const std::string group = track.value("quor_vrel_val_groupid");
      std::lock_guard<std::mutex> guard(results_mutex_);
      answer.group =
          group_number(*job, file, group.empty() ? 1000000 + position : leading_number(group));
      FileEntry& entry = files_[file];
      if (entry.result.status == IdentifyStatus::kError) continue;
      entry.result.status = IdentifyStatus::kIdentified;
      entry.result.candidates.push_back(std::move(answer));
      entry.answered = true;
    }
  }
}

void IdentifyRun::on_result(void* data, quor_orvexfile_query_handle_t /*query*/,
                            quor_gdo_handle_t response, uint32_t position, uint32_t /*count*/,
                            uint8_t* /*out_abort*/) {
  auto* job = static_cast<QueryJob*>(data);
  const PhaseTimer timer(&job->run->times_, &PhaseTimes::results);
  // The response stays the library's: a reference is taken for the reader, which releases it.
  if (job->run->gdo_->gdo_addref(response) != 0) return;
  job->run->read_response(job, response, position);
}

void IdentifyRun::on_not_found(void* data, quor_orvexfile_query_handle_t /*query*/,
                               quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t /*position*/,
                               uint32_t /*count*/, uint8_t* /*out_abort*/) {
  auto* job = static_cast<QueryJob*>(data);
  const PhaseTimer timer(&job->run->times_, &PhaseTimes::results);
  FileEntry* entry = job->run->entry_of(fileinfo);
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> guard(job->run->results_mutex_);
  if (entry->answered) return;
  entry->result.status = IdentifyStatus::kNotFound;
  entry->answered = true;
}

void IdentifyRun::run_query(QueryJob* job, const std::vector<size_t>& files,
                            quor_user_handle_t user) {
  const quor_orvexfile_callbacks_t callbacks = {on_status, on_get_fingerprint, on_get_metadata,
                                                on_result, on_not_found,       nullptr};
  quor_orvexfile_query_handle_t query = nullptr;
  job->status = quor_orvexfile_query_create(user, &callbacks, job, &query);
  if (job->status != 0) return;
  for (size_t f : files) {
    quor_orvexfile_fileinfo_handle_t fileinfo = nullptr;
    const std::string ident = std::to_string(f);
    job->status =
        quor_orvexfile_query_fileinfo_create(query, ident.c_str(), nullptr, nullptr, &fileinfo);
    if (job->status == 0)
      job->status = quor_orvexfile_fileinfo_userdata_set(fileinfo, &files_[f], nullptr);
    if (job->status == 0) {
      job->status = quor_orvexfile_fileinfo_metadata_set(
          fileinfo, QUOR_VREL_FILEINFO_VALUE_FILENAME, files_[f].path.c_str());
      // A path that is not UTF-8 is left out: the file goes on without path fields.
      if (job->status == QUOR_ORVEXFILE_E_INVALID_TEXT) job->status = 0;
    }
    // A file with a TAGID gets its tags now rather than when asked: knowing its TUI from the
    // start, the library does not ask for its fingerprint ahead of the identification (which
    // the TUI settles), and the tool does not decode it.
    if (job->status == 0 && files_[f].has_tags && !files_[f].tags.tag_id.empty()) {
      set_tags(fileinfo, files_[f]);
    }
    if (job->status != 0) break;
  }
  if (job->status == 0) job->status = run_identify_mode(query, mode_, options_.all);
  static_cast<void>(quor_orvexfile_query_release(query));
}

void IdentifyRun::run_job(QueryJob* job, quor_user_handle_t user) {
  const PhaseTimer timer(&times_, &PhaseTimes::queries, false);
  query_thread = true;
  // Outcomes that are not failures (bit 31 clear) let the next query run.
  for (job->chunk = 0; job->chunk < job->chunks.size() && (job->status & 0x80000000u) == 0;
       ++job->chunk) {
    run_query(job, job->chunks[job->chunk], user);
  }
  if (prefetcher_) prefetcher_->finish(job->index);
}

int IdentifyRun::run(const quor_gdo_interface_t* gdo_table, quor_user_handle_t user,
                     unsigned threads) {
  gdo_ = gdo_table;
  std::vector<QueryJob> jobs = plan_jobs(files_, threads);
  size_t queued = 0;
  for (QueryJob& job : jobs) {
    job.run = this;
    queued += job.files.size();
    if (mode_ != IdentifyMode::kLibrary) {
      job.chunks.push_back(job.files);
      continue;
    }
    // Whole folders, in the order the library takes them, until a query holds enough files.
    for (std::vector<size_t>& folder : library_folders(job.files)) {
      if (job.chunks.empty() || job.chunks.back().size() + folder.size() > options_.query_files) {
        job.chunks.emplace_back();
      }
      std::vector<size_t>& chunk = job.chunks.back();
      chunk.insert(chunk.end(), folder.begin(), folder.end());
    }
    // Each query is given its files in the job's order, as a single query would be.
    for (std::vector<size_t>& chunk : job.chunks) std::sort(chunk.begin(), chunk.end());
  }
  // Track mode and all-results runs ask for nearly every file, the album modes of single results
  // only for those their neighbours' albums do not explain: the decoding runs as far ahead as
  // there are threads in the former, one file ahead in the latter.
  const bool every_file = mode_ == IdentifyMode::kTrack || options_.all;
  const size_t lookahead = every_file ? threads : 1;
  // Listed files hold their fingerprints: nothing is decoded for them.
  if (std::any_of(files_.begin(), files_.end(), [](const FileEntry& f) { return !f.listed; })) {
    prefetcher_ = std::make_unique<PcmPrefetcher>(
        files_.size(), ask_orders(jobs), threads, lookahead, [this](size_t file) {
          // Decoding on a query thread happens inside get_fingerprint, which counts it.
          const PhaseTimer timer(&times_, &PhaseTimes::decoding, false);
          return decode_for_fingerprint(files_[file].path);
        });
  }
  if (options_.stats) time_local_lookups(&times_.lookups);
  progress_ = std::make_unique<ProgressBar>(queued, !options_.no_progress && isatty(2) != 0);
  std::vector<std::thread> running;
  for (QueryJob& job : jobs) {
    if (job.files.empty()) continue;
    running.emplace_back([this, &job, user] { run_job(&job, user); });
  }
  for (std::thread& thread : running) thread.join();
  renumber_groups();
  progress_->finish();
  if (options_.stats) {
    time_local_lookups(nullptr);
    std::fprintf(stderr, "fingerprints asked for: %zu, files decoded: %zu\n",
                 listed_asked_.load() + (prefetcher_ ? prefetcher_->asked() : 0),
                 prefetcher_ ? prefetcher_->decoded() : 0);
    // The query threads' time is the library's, but for what its callbacks and lookups took.
    const double queries = seconds_of(times_.queries);
    const double library =
        queries - seconds_of(times_.lookups) - seconds_of(times_.callbacks_on_queries);
    std::fprintf(stderr,
                 "seconds (summed over threads): queries %.3f, of which library %.3f, lookups "
                 "%.3f; callbacks: fingerprints %.3f, waiting for decoding %.3f, tags %.3f, "
                 "results %.3f; decoding %.3f\n",
                 queries, library, seconds_of(times_.lookups), seconds_of(times_.fingerprint),
                 seconds_of(times_.decode_wait), seconds_of(times_.metadata),
                 seconds_of(times_.results), seconds_of(times_.decoding));
  }
  prefetcher_.reset();
  int exit_status = kExitOk;
  for (const QueryJob& job : jobs) {
    // Outcomes that are not failures (bit 31 clear) leave the run complete.
    if ((job.status & 0x80000000u) != 0) {
      std::fprintf(stderr, "orvex: identification failed: status 0x%08" PRIX32 "\n", job.status);
      exit_status = kExitFailure;
    }
  }
  return exit_status;
}

// --- the command ---

// The files of a library listing, in its order. A line that cannot be read is reported with its
// number and left out; a listing that cannot be opened fails the run.
bool read_listing(const std::string& listing, std::vector<ListedFile>* out) {
  std::FILE* in = std::fopen(listing.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "orvex: %s: cannot read the listing\n", listing.c_str());
    return false;
  }
  std::string line;
  char buffer[1 << 16];
  size_t number = 0;
  bool too_long = false;
  auto take = [&]() {
    ++number;
    if (line.empty() && !too_long) return;
    ListedFile file;
    std::string error;
    if (too_long) {
      error = "line too long";
    } else if (parse_listing_line(line, &file, &error)) {
      out->push_back(std::move(file));
      return;
    }
    std::fprintf(stderr, "orvex: %s:%zu: %s; the line is left out\n", listing.c_str(), number,
                 error.c_str());
  };
  // Lines are read in pieces, so that a line far too long is refused without being held.
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    const size_t n = std::strlen(buffer);
    const bool ends = n > 0 && buffer[n - 1] == '\n';
    if (!too_long) line.append(buffer, ends ? n - 1 : n);
    if (line.size() > kListingLineMax) {
      too_long = true;
      line.clear();
    }
    if (ends) {
      take();
      line.clear();
      too_long = false;
    }
  }
  if (!line.empty() || too_long) take();
  std::fclose(in);
  return true;
}

int run_identify(const CLI::App& command, IdentifyOptions options) {
  av_log_set_level(AV_LOG_QUIET);  // broken files are reported once each, below
  const auto start = std::chrono::steady_clock::now();
  if (options.all && options.mode == "library") {
    return report_usage(command, "--all needs --mode album or --mode track");
  }
  if (options.paths.empty() == options.listing.empty()) {
    return report_usage(command, "give music files and folders, or --listing");
  }
  std::vector<fs::path> paths;
  std::vector<ListedFile> listed;
  bool any_folder = false;
  if (!options.listing.empty()) {
    if (!read_listing(options.listing, &listed)) return kExitUsage;
    any_folder = true;  // a library: folder by folder unless asked otherwise
  } else if (!scan_paths(options.paths, &paths, &any_folder)) {
    return kExitUsage;
  }
  IdentifyMode mode = any_folder ? IdentifyMode::kLibrary : IdentifyMode::kTrack;
  if (options.mode == "album") mode = IdentifyMode::kAlbum;
  if (options.mode == "track") mode = IdentifyMode::kTrack;
  if (options.mode == "library") mode = IdentifyMode::kLibrary;
  if (options.all && mode == IdentifyMode::kLibrary) {
    return report_usage(command, "--all needs --mode album or --mode track");
  }
  const unsigned threads = job_count(options.jobs);

  if (options.catalogue.empty()) options.catalogue = default_catalogue_path();
  std::error_code exists_error;
  if (!fs::exists(options.catalogue, exists_error)) {
    std::fprintf(stderr,
                 "orvex: no catalogue at %s (build one with: orvex catalogue build %s FOLDER)\n",
                 options.catalogue.c_str(), options.catalogue.c_str());
    return kExitFailure;
  }
  std::unique_ptr<catalogue::CatalogueLookup> catalogue;
  const catalogue::StoreResult opened =
      catalogue::CatalogueLookup::open(options.catalogue, &catalogue);
  if (!opened.ok()) {
    std::fprintf(stderr, "orvex: %s\n", opened.message.c_str());
    return kExitFailure;
  }

  if (paths.empty() && listed.empty()) {
    std::fprintf(stderr, "orvex: no audio files under the given paths\n");
  }
  // Tags and a check that the audio opens, for every file, on every core; listed files come with
  // what their listing says.
  std::vector<FileEntry> files(paths.size() + listed.size());
  parallel_for(paths.size(), threads, [&](size_t i) {
    FileEntry& f = files[i];
    f.path = paths[i];
    f.result.path = paths[i].string();
    f.audio_error = probe_audio(f.path);
    if (f.audio_error.empty()) f.has_tags = read_tags(f.path, &f.tags);
  });
  for (size_t i = 0; i < listed.size(); ++i) {
    FileEntry& f = files[paths.size() + i];
    f.path = listed[i].path;
    f.result.path = std::move(listed[i].path);
    f.tags = std::move(listed[i].tags);
    f.has_tags = listed[i].has_tags;
    f.listed = true;
    f.fingerprint = std::move(listed[i].fingerprint);
  }
  listed = {};
  for (FileEntry& f : files) {
    if (f.audio_error.empty()) continue;
    std::fprintf(stderr, "orvex: %s: %s\n", f.path.c_str(), f.audio_error.c_str());
    f.result.status = IdentifyStatus::kError;
    f.result.error = QUOR_ORVEXFILE_E_NO_DATA;
    f.answered = true;
  }

  int exit_status = kExitOk;
  if (std::any_of(files.begin(), files.end(), [](const FileEntry& f) { return !f.answered; })) {
    set_local_lookup(catalogue->component());
    quor_status_t status = quor_orvexfile_initialize(manager_context());
    if (status != 0) {
      set_local_lookup({nullptr, nullptr});
      return report_failure("initialize", status);
    }
    const quor_gdo_interface_t* gdo_table = nullptr;
    quor_user_handle_t user = nullptr;
    status = manager_context()->get_interface(QUOR_IFACE_GDO, 0, 0,
                                              reinterpret_cast<const void**>(&gdo_table));
    if (status == 0) status = quor_manager_user_create(&user);
    if (status == 0) {
      status =
          quor_manager_user_option_set(user, QUOR_USEROPTION_LOOKUP_MODE, QUOR_LOOKUPMODE_LOCAL);
    }
    if (status == 0) {
      IdentifyRun run(options, mode, &files);
      exit_status = run.run(gdo_table, user, threads);
    } else {
      exit_status = report_failure("identify", status);
    }
    if (user != nullptr) quor_manager_user_release(user);
    if (gdo_table != nullptr) gdo_table->release(gdo_table);
    status = quor_orvexfile_shutdown();
    set_local_lookup({nullptr, nullptr});
    if (status != 0 && exit_status == kExitOk) exit_status = report_failure("shutdown", status);
  }

  size_t identified = 0;
  size_t not_found = 0;
  size_t errors = 0;
  std::vector<IdentifyResult> results;
  results.reserve(files.size());
  for (FileEntry& f : files) {
    if (f.result.status == IdentifyStatus::kIdentified) ++identified;
    if (f.result.status == IdentifyStatus::kNotFound) ++not_found;
    if (f.result.status == IdentifyStatus::kError) ++errors;
    results.push_back(std::move(f.result));
  }
  if (options.json) {
    for (const IdentifyResult& r : results) std::cout << identify_json_line(r, options.all) << "\n";
  } else {
    print_identify_table(std::cout, results);
  }
  std::cout.flush();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "files: %zu, identified: %zu, not found: %zu, errors: %zu, seconds: %.1f\n",
               results.size(), identified, not_found, errors, seconds);
  return exit_status;
}

}  // namespace

void add_identify_command(CLI::App& app, int* exit_status) {
  auto options = std::make_shared<IdentifyOptions>();
  CLI::App* identify =
      app.add_subcommand("identify", "identify music files: the album and track of every file");
  identify->add_option("paths", options->paths, "music files and folders (searched recursively)");
  identify->add_option("--listing", options->listing,
                       "a library listing (JSON lines: path, tags, fingerprint) in place of paths");
  identify
      ->add_option("--mode", options->mode,
                   "library (default for folders), album or track (default for files)")
      ->check(CLI::IsMember({"library", "album", "track"}));
  identify->add_flag("--all", options->all, "every candidate of each file, not only the best");
  identify->add_option("--catalogue", options->catalogue,
                       "catalogue file (default: " + default_catalogue_path() + ")");
  identify->add_option("--jobs", options->jobs, "queries run side by side (default: the cores)")
      ->check(CLI::Range(1u, 1024u));
  identify
      ->add_option("--query-files", options->query_files,
                   "library mode: files a query holds at most, whole folders (default 2000)")
      ->check(CLI::Range(size_t{1}, SIZE_MAX));
  identify->add_flag("--json", options->json, "one JSON object per file per line");
  identify->add_flag("--no-progress", options->no_progress, "no progress bar on stderr");
  identify->add_flag("--stats", options->stats,
                     "on stderr: fingerprints asked for, files decoded, time per phase");
  identify->callback(
      [identify, options, exit_status] { *exit_status = run_identify(*identify, *options); });
}

}  // namespace orvex::tool
