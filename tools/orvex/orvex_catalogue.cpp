// orvex catalogue: build a local catalogue from music files, import albums from a listing, make
// a synthetic one, show what one holds and what it answers.
//
// Files are read through the tool's media unit (TagLib tags, FFmpeg audio); fingerprints are
// Chromaprint's, made the way the fingerprint component makes them (default algorithm, the first
// 120 seconds of the audio orvex identify hands over), so that what the library sends compares
// with what the catalogue stores.
#include <chromaprint.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lookup/catalogue/catalogue_keys.h"
#include "lookup/catalogue/catalogue_listing.h"
#include "lookup/catalogue/catalogue_lookup.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "lookup/catalogue/catalogue_writer.h"
#include "orvex_listing.h"
#include "orvex_media.h"
#include "orvex_progress.h"
#include "orvex_tool.h"
#include "quor_gdo_builder.h"

namespace orvex::tool {

namespace {

namespace fs = std::filesystem;
using namespace orvex::catalogue;

// --- audio ---

struct Fingerprinted {
  // Milliseconds of the whole file, not of the stretch that was fingerprinted, when the container
  // states its length.
  uint32_t duration_ms = 0;
  std::vector<uint32_t> fingerprint;  // empty when Chromaprint made none
  std::string error;                  // "" when the audio was read
};

// The fingerprint of a file, made from the audio identification sends (decode_for_fingerprint),
// and its full duration (the decoded length when the container does not give it).
Fingerprinted fingerprint_file(const fs::path& path) {
  Fingerprinted out;
  const PcmAudio audio = decode_for_fingerprint(path);
  if (!audio.error.empty()) {
    out.error = audio.error;
    return out;
  }
  // The samples of the channels are interleaved, so a frame is one sample of each. 882000 samples
  // in 2 channels are 441000 frames, which at 44100 Hz make 10000 ms.
  const uint64_t frames = audio.samples.size() / audio.channels;
  out.duration_ms = audio.duration_ms != 0
                        ? audio.duration_ms
                        : static_cast<uint32_t>(frames * 1000 / audio.sample_rate);
  ChromaprintContext* engine = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
  // Frees the Chromaprint context when the function returns.
  struct EngineOwner {
    ChromaprintContext* e;
    ~EngineOwner() { chromaprint_free(e); }
  } engine_owner{engine};
  uint32_t* raw = nullptr;
  int size = 0;
  // Each step needs the one before it, and the chain stops at the first that fails. The
  // fingerprint then stays empty while error stays "" too, so callers can tell audio that gave no
  // fingerprint from audio that could not be read. The size fed is the count of samples over all
  // channels, not of frames.
  if (chromaprint_start(engine, static_cast<int>(audio.sample_rate),
                        static_cast<int>(audio.channels)) == 1 &&
      chromaprint_feed(engine, audio.samples.data(), static_cast<int>(audio.samples.size())) == 1 &&
      chromaprint_finish(engine) == 1 &&
      chromaprint_get_raw_fingerprint(engine, &raw, &size) == 1 && raw != nullptr) {
    out.fingerprint.assign(raw, raw + size);
  }
  // The raw buffer belongs to Chromaprint's allocator and is not covered by EngineOwner. The
  // vector already has its own copy.
  chromaprint_dealloc(raw);
  return out;
}

// The catalogue a command works on: the one given, else the default one orvex identify reads.
std::string catalogue_path(const std::string& given) {
  return given.empty() ? default_catalogue_path() : given;
}

// Opens (creating it, and the folder it goes in, when missing) the catalogue to add to.
int open_for_writing(const std::string& given, std::unique_ptr<CatalogueStore>* store) {
  const std::string path = catalogue_path(given);
  const fs::path folder = fs::path(path).parent_path();
  std::error_code error;
  // The parent is empty for a bare file name, which lies in the working directory, so there is
  // nothing to make.
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    if (error) {
      std::fprintf(stderr, "orvex: cannot make the folder %s: %s\n", folder.c_str(),
                   error.message().c_str());
      return kExitFailure;
    }
  }
  const StoreResult opened = open_sqlite_store(path, OpenMode::kCreate, store);
  if (!opened.ok()) {
    std::fprintf(stderr, "orvex: %s\n", opened.message.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

// The common end of build, import and synth: it turns the result of the write into the exit code,
// and prints the totals only when the write succeeded.
int report_written(const StoreResult& result, const WriteStats& stats) {
  if (!result.ok()) {
    std::fprintf(stderr, "orvex: writing the catalogue failed: %s\n", result.message.c_str());
    return kExitFailure;
  }
  std::printf("albums added: %llu, tracks added: %llu, tracks already present: %llu\n",
              static_cast<unsigned long long>(stats.albums_added),
              static_cast<unsigned long long>(stats.tracks_added),
              static_cast<unsigned long long>(stats.tracks_skipped));
  return kExitOk;
}

// --- build ---

struct BuildOptions {
  // The first entry may be the catalogue rather than a folder; run_build tells which.
  std::vector<std::string> paths;  // [catalogue] DIR...
  // 0 when the option is not given; job_count turns it into the number of threads.
  unsigned jobs = 0;
};

// Works in stages: collect the files, drop the known ones, read tags and audio in parallel, then
// group and write on the calling thread. Only the parallel stage is spread over threads, and the
// store is not touched in it. Files that cannot be read are reported but do not change the exit
// code.
int run_build(const BuildOptions& options) {
  // The catalogue may be left out. A catalogue is never a folder, so a first path that is not
  // one, followed by others, is the catalogue; every other path is a folder of music.
  std::string catalogue;
  std::vector<std::string> dirs = options.paths;
  std::error_code folder_error;
  // A path that does not exist is not a directory either, which is what lets a new catalogue be
  // named here. With "my.db Music" the catalogue is my.db; with two existing folders the default
  // catalogue is used; a single path is taken as a folder.
  if (dirs.size() >= 2 && !fs::is_directory(dirs.front(), folder_error)) {
    catalogue = dirs.front();
    dirs.erase(dirs.begin());
  }
  av_log_set_level(AV_LOG_QUIET);  // unreadable files are reported below, once each
  std::unique_ptr<CatalogueStore> store;
  if (int status = open_for_writing(catalogue, &store); status != kExitOk) return status;
  std::vector<fs::path> files;
  for (const std::string& dir : dirs) {
    // A folder that cannot be listed is reported and the others are still read.
    const std::error_code error = add_audio_files(dir, &files);
    if (error) std::fprintf(stderr, "orvex: %s: %s\n", dir.c_str(), error.message().c_str());
  }
  // A file under two of the folders given is read once.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  // Files already in the catalogue are not decoded again.
  std::vector<fs::path> todo;
  for (const fs::path& file : files) {
    bool known = false;
    // The key is the absolute path with "." and ".." resolved, so it does not depend on the
    // working directory at the time: "music/../music/a.mp3" run from /srv gives
    // "/srv/music/a.mp3". It must be formed exactly as source_key is below, or known files would
    // be decoded again.
    const std::string key = fs::absolute(file).lexically_normal().string();
    if (store->track_exists(key, &known).ok() && !known) todo.push_back(file);
  }
  // Both vectors get their full size before the threads start. Each job writes only the slots of
  // its own index, so no lock is needed and nothing is reallocated under a running job.
  std::vector<TrackInput> tracks(todo.size());
  std::vector<std::string> errors(todo.size());
  ProgressBar progress(todo.size(), isatty(2) != 0);
  // The loop over errors further down reads the slots without a lock, so it relies on every job
  // having ended when parallel_for returns.
  parallel_for(todo.size(), job_count(options.jobs), [&](size_t i) {
    const fs::path& file = todo[i];
    TrackInput& t = tracks[i];
    t.source_key = fs::absolute(file).lexically_normal().string();
    FileTags tags;
    // Without readable tags the text fields stay empty and the numbers keep their defaults; the
    // file is still used.
    if (read_tags(file, &tags)) {
      t.title = tags.title;
      t.artist = tags.artist;
      t.album = tags.album;
      t.album_artist = tags.album_artist;
      t.number = tags.track;
      t.year = tags.year;
      t.disc = tags.disc;
      t.discs = tags.discs;
    }
    // Names from the path stand in for missing tags: "Blue Album/03 Rain.mp3" without tags gets
    // the title "03 Rain" and the album "Blue Album". Untagged files of one folder thus share an
    // album title before group_tracks sees them.
    if (t.title.empty()) t.title = file.stem().string();
    if (t.album.empty()) t.album = file.parent_path().filename().string();
    Fingerprinted audio = fingerprint_file(file);
    if (!audio.error.empty()) {
      // The error text is what marks the slot as failed; the tags already stored in tracks[i] are
      // then left unused.
      errors[i] = audio.error;
    } else {
      t.duration_ms = audio.duration_ms;
      t.fingerprint = std::move(audio.fingerprint);
    }
    // Failed files count as a step too, so the bar reaches its total.
    progress.step();
  });
  progress.finish();
  std::vector<TrackInput> good;
  size_t skipped = 0;
  for (size_t i = 0; i < todo.size(); ++i) {
    // Errors are printed here rather than in the jobs, so the messages come in file order and do
    // not run through the progress bar.
    if (!errors[i].empty()) {
      std::fprintf(stderr, "orvex: skipped %s: %s\n", todo[i].c_str(), errors[i].c_str());
      ++skipped;
    } else {
      // A track whose audio was read but gave no fingerprint is kept as well, to be found by its
      // text.
      good.push_back(std::move(tracks[i]));
    }
  }
  WriteStats stats;
  // The files left out above are counted before the write, since write_albums is never given them:
  // with 10 files of which 7 are to do, the count starts at 3.
  stats.tracks_skipped = files.size() - todo.size();
  const StoreResult written = write_albums(*store, group_tracks(std::move(good)), &stats);
  if (skipped > 0) std::printf("files that could not be read: %zu\n", skipped);
  return report_written(written, stats);
}

// --- import ---

int run_import(const std::string& catalogue, const std::string& listing_path) {
  // FFmpeg's own messages are silenced, as the loop below reports each file that cannot be read.
  av_log_set_level(AV_LOG_QUIET);
  std::ifstream in(listing_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "orvex: cannot read %s\n", listing_path.c_str());
    return kExitFailure;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ListedAlbum> listed;
  std::string error;
  // The whole listing is parsed before the store is opened, so a malformed one neither makes a
  // catalogue nor adds part of its albums.
  if (!parse_listing(text.str(), &listed, &error)) {
    std::fprintf(stderr, "orvex: %s: %s\n", listing_path.c_str(), error.c_str());
    return kExitFailure;
  }
  std::unique_ptr<CatalogueStore> store;
  if (int status = open_for_writing(catalogue, &store); status != kExitOk) return status;
  // File names in the listing are relative to the listing's own folder, not to the working
  // directory. In /data/list.json, "a/1.flac" means /data/a/1.flac, while an absolute name
  // replaces the base.
  const fs::path base = fs::path(listing_path).parent_path();
  std::vector<AlbumInput> albums;
  for (ListedAlbum& l : listed) {
    AlbumInput album = l.album;
    for (size_t i = 0; i < l.tracks.size(); ++i) {
      TrackInput t = l.tracks[i].track;
      const std::string key_base = fs::absolute(listing_path).lexically_normal().string();
      if (!l.tracks[i].file.empty()) {
        const fs::path file = base / l.tracks[i].file;
        // The same form of key as in run_build, so a later build over the folder finds the track
        // present and does not decode it again.
        t.source_key = fs::absolute(file).lexically_normal().string();
        Fingerprinted audio = fingerprint_file(file);
        // An unreadable file does not drop the track: it goes in with what the listing says of it.
        if (!audio.error.empty()) {
          std::fprintf(stderr, "orvex: %s: %s (listed without a fingerprint)\n", file.c_str(),
                       audio.error.c_str());
        } else {
          // Once the audio is read, its length and fingerprint replace those of the listing.
          t.duration_ms = audio.duration_ms;
          t.fingerprint = std::move(audio.fingerprint);
        }
      } else {
        // A track without a file needs a key of its own, made from the listing's path, the album
        // and the place in it, as in "/data/list.json#Artist/Title/1/3" for the third track of
        // disc 1. Importing the same listing again gives the same keys; moving the listing or
        // reordering its tracks gives new ones.
        t.source_key = key_base + "#" + album.artist + "/" + album.title + "/" +
                       std::to_string(album.disc) + "/" + std::to_string(i + 1);
      }
      album.tracks.push_back(std::move(t));
    }
    albums.push_back(std::move(album));
  }
  WriteStats stats;
  return report_written(write_albums(*store, albums, &stats), stats);
}

// --- synth ---

int run_synth(const std::string& catalogue, const SynthOptions& options) {
  std::unique_ptr<CatalogueStore> store;
  if (int status = open_for_writing(catalogue, &store); status != kExitOk) return status;
  WriteStats stats;
  // The generator writes to the open store itself, so no albums are collected here.
  const StoreResult result = synth_catalogue(*store, options, &stats);
  return report_written(result, stats);
}

// --- synth-library ---

// A synthetic library of a synthetic catalogue's albums, as a listing: the files with their tags
// and fingerprints, and the truth of each.
int run_synth_library(const std::string& listing, const SynthLibraryOptions& options) {
  // An existing listing of that name is emptied at once.
  std::ofstream out(listing, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "orvex: %s: cannot write\n", listing.c_str());
    return kExitFailure;
  }
  // The callback below captures nothing, so the stream and the counter reach it through the
  // context pointer. The sink lives on this stack frame, which is enough because it is read again
  // only after synth_library returns.
  struct Sink {
    std::ofstream* out;
    uint64_t files = 0;
  } sink{&out};
  synth_library(
      options,
      [](void* context, const SynthFile& f) {
        auto* s = static_cast<Sink*>(context);
        ListedFile file;
        file.path = f.path;
        file.tags.title = f.title;
        file.tags.artist = f.artist;
        file.tags.album = f.album;
        file.tags.album_artist = f.album_artist;
        file.tags.track = f.number;
        file.tags.disc = f.disc;
        file.duration_ms = f.duration_ms;
        file.fingerprint = encode_fingerprint_text(f.fingerprint);
        // The values are given by position, so they must follow the order of the fields of
        // ListedTruth. The noise list starts empty and is filled by the loop below.
        ListedTruth truth{f.true_track,        synth_track_tui(f.true_track),
                          f.true_title,        f.true_album,
                          f.true_album_artist, f.true_year,
                          f.true_number,       {}};
        // noise is a set of bits, one or more per kind; each kind that shares a bit with it adds
        // its name, so a file with two kinds of noise lists two names.
        for (const SynthNoiseRate& kind : synth_noise_rates()) {
          if ((f.noise & kind.noise) != 0) truth.noise.emplace_back(kind.name);
        }
        *s->out << listing_line(file, truth) << '\n';
        ++s->files;
        // The result is the state of the stream: false once a write has failed.
        return static_cast<bool>(*s->out);
      },
      &sink);
  // Lines may still sit in the stream's buffer, and a full disk may show only when they are
  // written out. The flush has to come before the check.
  out.flush();
  if (!out) {
    std::fprintf(stderr, "orvex: %s: cannot write\n", listing.c_str());
    return kExitFailure;
  }
  std::fprintf(stderr, "files: %llu\n", static_cast<unsigned long long>(sink.files));
  return kExitOk;
}

// --- info and lookup ---

int open_lookup(const std::string& given, std::unique_ptr<CatalogueLookup>* lookup) {
  // Unlike open_for_writing, this makes no folder for the catalogue.
  const StoreResult opened = CatalogueLookup::open(catalogue_path(given), lookup);
  if (!opened.ok()) {
    std::fprintf(stderr, "orvex: %s\n", opened.message.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

int run_info(const std::string& path) {
  std::unique_ptr<CatalogueLookup> lookup;
  if (int status = open_lookup(path, &lookup); status != kExitOk) return status;
  CatalogueCounts counts;
  const StoreResult r = lookup->service().store().counts(&counts);
  if (!r.ok()) {
    std::fprintf(stderr, "orvex: %s\n", r.message.c_str());
    return kExitFailure;
  }
  nlohmann::json info = {{"schema_version", lookup->service().store().schema_version()},
                         {"albums", counts.albums},
                         {"tracks", counts.tracks},
                         {"fingerprints", counts.fingerprints}};
  std::cout << info.dump(2) << "\n";
  return kExitOk;
}

// Gives "" when the call fails or yields no text, so callers test for an empty string instead of a
// status. Ordinals start at 1. The text is copied, so the result does not depend on the object
// staying alive.
std::string gdo_value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal = 1) {
  const char* text = nullptr;
  if (platform::gdo_table()->gdo_value_get(gdo, key, ordinal, &text) != 0 || text == nullptr) {
    return {};
  }
  return text;
}

// Counts child objects or plain values under the key. A failed call counts as 0, which makes the
// loops in response_json simply do nothing.
uint32_t gdo_count(quor_gdo_handle_t gdo, const char* key, bool children) {
  uint32_t n = 0;
  const quor_gdo_interface_t* t = platform::gdo_table();
  const quor_status_t s =
      children ? t->gdo_child_count(gdo, key, &n) : t->gdo_value_count(gdo, key, &n);
  return s == 0 ? n : 0;
}

platform::GdoRef gdo_child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  platform::GdoRef child;
  // The status is dropped on purpose: a child that was not found leaves the reference empty, and
  // display and artist_of test for that.
  static_cast<void>(platform::gdo_table()->gdo_child_get(gdo, key, ordinal, 0, child.out()));
  return child;
}

// Titles and names are child objects, with the readable text in a value one level down. A missing
// child gives "".
std::string display(quor_gdo_handle_t gdo, const char* key) {
  platform::GdoRef node = gdo_child(gdo, key, 1);
  return node ? gdo_value(node.get(), "quor_val_display") : std::string();
}

std::string artist_of(quor_gdo_handle_t gdo) {
  // The text sits two objects down, artist and then name, and either may be missing.
  platform::GdoRef artist = gdo_child(gdo, "quor_ctx_artist!", 1);
  return artist ? display(artist.get(), "quor_ctx_name!off") : std::string();
}

// A response as JSON: every result with its values and tracks.
nlohmann::json response_json(quor_gdo_handle_t response) {
  const char* context = nullptr;
  static_cast<void>(platform::gdo_table()->gdo_context_get(response, &context));
  const std::string root = context != nullptr ? context : "";
  // The key of the results depends on the context of the response: a text match keeps them under
  // the match key, any other response holds albums.
  const char* key =
      root == "quor_ctx_response_match" ? "quor_ctx_response_match!" : "quor_ctx_album!";
  nlohmann::json out = {{"context", root},
                        {"resultcount", gdo_value(response, "quor_val_resultcount")}};
  nlohmann::json results = nlohmann::json::array();
  // Ordinals run from 1 up to and including the count; the same holds for the two inner loops.
  for (uint32_t i = 1; i <= gdo_count(response, key, true); ++i) {
    platform::GdoRef r = gdo_child(response, key, i);
    const char* ctx = nullptr;
    static_cast<void>(platform::gdo_table()->gdo_context_get(r.get(), &ctx));
    nlohmann::json item = {{"context", ctx != nullptr ? ctx : ""}};
    // Matches may hold contributors among the albums. Such an item carries only a name and a
    // score, and skips the album fields below.
    if (item["context"] == "quor_ctx_contributor") {
      item["name"] = display(r.get(), "quor_ctx_name!off");
      item["score"] = gdo_value(r.get(), "quor_val_match_score");
      results.push_back(item);
      continue;
    }
    for (const char* v :
         {"quor_val_tui", "quor_val_tui_tag", "quor_val_year", "quor_val_albumtrackcnt",
          "_sdkmgr_album_oar", "_sdkmgr_val_lookup_cnt", "quor_val_match_score", "quor_val_mui",
          "quor_val_mediaid", "quor_val_toc"}) {
      // Values that are absent are left out of the item, whereas title and artist below are
      // written even when empty.
      const std::string text = gdo_value(r.get(), v);
      if (!text.empty()) item[v] = text;
    }
    item["title"] = display(r.get(), "quor_ctx_title!off");
    item["artist"] = artist_of(r.get());
    nlohmann::json matched = nlohmann::json::array();
    // These are values, not children, hence the false. The track and its ident are two parallel
    // lists read with the same ordinal, so entry 2 of one belongs to entry 2 of the other.
    for (uint32_t j = 1; j <= gdo_count(r.get(), "quor_val_track_matched", false); ++j) {
      nlohmann::json m = {{"track", gdo_value(r.get(), "quor_val_track_matched", j)}};
      const std::string ident = gdo_value(r.get(), "quor_val_track_matched_ident", j);
      if (!ident.empty()) m["ident"] = ident;
      matched.push_back(m);
    }
    item["matched"] = matched;
    nlohmann::json tracks = nlohmann::json::array();
    for (uint32_t j = 1; j <= gdo_count(r.get(), "quor_ctx_track!", true); ++j) {
      platform::GdoRef t = gdo_child(r.get(), "quor_ctx_track!", j);
      tracks.push_back({{"number", gdo_value(t.get(), "quor_val_tracknumber")},
                        {"tui", gdo_value(t.get(), "quor_val_tui")},
                        {"title", display(t.get(), "quor_ctx_title!off")},
                        {"artist", artist_of(t.get())}});
    }
    item["tracks"] = tracks;
    results.push_back(item);
  }
  out["results"] = results;
  return out;
}

// Holds one field per option; run_lookup decides which of them make up the request.
struct LookupOptions {
  std::string catalogue;
  std::string album, artist, title, fingerprint, tui, tag, toc, mui, media_id;
  bool text_match = false;
};

int run_lookup(const CLI::App& command, const LookupOptions& o) {
  std::vector<std::pair<std::string, std::string>> data;
  // Only one kind of lookup is sent, the first given in this order: TUI, MUI, TOC, fingerprint,
  // text. With both --tui and --title the title is ignored. The tag and the media id go along with
  // their identifier even when empty, and have no effect on their own.
  if (!o.tui.empty()) {
    data = {{"quor_lookup_data_tui", o.tui}, {"quor_lookup_data_tui_tag", o.tag}};
  } else if (!o.mui.empty()) {
    data = {{"quor_lookup_data_mui", o.mui}, {"quor_lookup_data_media_id", o.media_id}};
  } else if (!o.toc.empty()) {
    data = {{"quor_lookup_data_toc", o.toc}};
  } else if (!o.fingerprint.empty()) {
    const Fingerprinted audio = fingerprint_file(o.fingerprint);
    // Both cases end the lookup: audio that could not be read, and audio that gave no fingerprint,
    // for which error is empty and a message is supplied.
    if (!audio.error.empty() || audio.fingerprint.empty()) {
      std::fprintf(stderr, "orvex: %s: %s\n", o.fingerprint.c_str(),
                   audio.error.empty() ? "no fingerprint" : audio.error.c_str());
      return kExitFailure;
    }
    data = {{"quor_lookup_data_cmx_querydata", encode_fingerprint_text(audio.fingerprint)}};
  } else {
    // The text fields can be combined, and each one given adds its own item to the request.
    if (!o.artist.empty()) data.emplace_back("quor_lookup_data_album_artist", o.artist);
    if (!o.album.empty()) data.emplace_back("quor_lookup_data_album_title", o.album);
    if (!o.title.empty()) data.emplace_back("quor_lookup_data_track_title", o.title);
  }
  // Only the text branch can leave the data empty. The check comes before the catalogue is opened,
  // so a usage mistake is reported even when there is no catalogue.
  if (data.empty()) {
    return report_usage(command, "give --tui, --mui, --toc, --fingerprint or text to look up");
  }
  std::unique_ptr<CatalogueLookup> lookup;
  if (int status = open_lookup(o.catalogue, &lookup); status != kExitOk) return status;
  Request request;
  // The flag changes only the type of the request, and with it the context of the response that
  // response_json looks at; the data stays the same.
  request.type = o.text_match ? "quor_lookup_type_text_match" : "quor_lookup_type_album";
  request.ident = "cli";
  for (const auto& [k, v] : data) request.data.push_back(RequestItem{k, v, 1});
  platform::GdoRef response;
  const quor_status_t status = lookup->service().answer(request, response.out());
  if (status != 0) {
    // The service's own explanation, when it has one, is printed ahead of the status code.
    const std::string why = lookup->service().last_failure();
    if (!why.empty()) std::fprintf(stderr, "orvex: %s\n", why.c_str());
    return report_failure("lookup", status);
  }
  std::cout << response_json(response.get()).dump(2) << "\n";
  return kExitOk;
}

}  // namespace

// The option parser keeps references to the option variables and runs the callbacks during a later
// parse, after this function has returned. Each set of options is therefore held by a shared
// pointer that its callback copies, which keeps it alive as long as the callback.
void add_catalogue_commands(CLI::App& app, int* exit_status) {
  CLI::App* catalogue = app.add_subcommand("catalogue", "build and inspect a local catalogue");
  catalogue->require_subcommand(1);
  // The catalogue file comes first and may be left out: the default one is then used (and, for
  // the commands that add to it, made with its folder).
  const std::string catalogue_help = "catalogue file (default: " + default_catalogue_path() + ")";

  auto build_options = std::make_shared<BuildOptions>();
  CLI::App* build = catalogue->add_subcommand("build", "add the music files under DIRs");
  build
      ->add_option("dirs", build_options->paths,
                   "folders of music, after the catalogue file when one is given (default: " +
                       default_catalogue_path() + ")")
      ->required();
  build->add_option("--jobs", build_options->jobs, "decoding threads (default: the cores)");
  build->callback([build_options, exit_status] { *exit_status = run_build(*build_options); });

  auto import_paths = std::make_shared<std::vector<std::string>>();
  CLI::App* import_cmd = catalogue->add_subcommand("import", "add the albums of a JSON listing");
  // One path is the listing alone, two are the catalogue and then the listing. The limit of 1 to 2
  // is what lets the callback index the paths without checking for an empty list.
  import_cmd
      ->add_option("listing", *import_paths,
                   "listing file, after the catalogue file when one is given (default: " +
                       default_catalogue_path() + ")")
      ->required()
      ->expected(1, 2);
  import_cmd->callback([import_paths, exit_status] {
    const std::vector<std::string>& p = *import_paths;
    *exit_status = p.size() == 2 ? run_import(p[0], p[1]) : run_import({}, p[0]);
  });

  auto info_path = std::make_shared<std::string>();
  CLI::App* info = catalogue->add_subcommand("info", "counts and schema version");
  info->add_option("catalogue", *info_path, catalogue_help);
  info->callback([info_path, exit_status] { *exit_status = run_info(*info_path); });

  auto lookup_options = std::make_shared<LookupOptions>();
  CLI::App* lookup = catalogue->add_subcommand("lookup", "what the catalogue answers, as JSON");
  lookup->add_option("catalogue", lookup_options->catalogue, catalogue_help);
  lookup->add_option("--title", lookup_options->title, "track title");
  lookup->add_option("--artist", lookup_options->artist, "artist");
  lookup->add_option("--album", lookup_options->album, "album title");
  lookup->add_option("--fingerprint", lookup_options->fingerprint, "audio file to fingerprint");
  lookup->add_option("--tui", lookup_options->tui, "album or track TUI");
  lookup->add_option("--tag", lookup_options->tag, "TUI tag");
  lookup->add_option("--toc", lookup_options->toc, "disc TOC: frame offsets and lead-out");
  lookup->add_option("--mui", lookup_options->mui, "MUI");
  lookup->add_option("--media-id", lookup_options->media_id, "media id");
  lookup->add_flag("--text-match", lookup_options->text_match, "answer in the match context");
  // The command itself is captured too, because run_lookup needs it to report a usage error.
  lookup->callback([lookup, lookup_options, exit_status] {
    *exit_status = run_lookup(*lookup, *lookup_options);
  });

  auto synth_path = std::make_shared<std::string>();
  auto synth_options = std::make_shared<SynthOptions>();
  CLI::App* synth = catalogue->add_subcommand("synth", "a synthetic catalogue for scale tests");
  synth->add_option("catalogue", *synth_path, catalogue_help);
  synth->add_option("--tracks", synth_options->tracks, "number of tracks")->required();
  synth->add_option("--seed", synth_options->seed, "seed of the generator");
  synth
      ->add_option("--fingerprinted", synth_options->fingerprinted,
                   "share of tracks with a fingerprint (0 to 1)")
      ->check(CLI::Range(0.0, 1.0));
  synth->callback([synth_path, synth_options, exit_status] {
    *exit_status = run_synth(*synth_path, *synth_options);
  });

  auto library_path = std::make_shared<std::string>();
  auto library_options = std::make_shared<SynthLibraryOptions>();
  CLI::App* library = catalogue->add_subcommand(
      "synth-library",
      "a synthetic music library of a synthetic catalogue's albums, as a listing for orvex "
      "identify --listing");
  library->add_option("listing", *library_path, "the listing to write (JSON lines)")->required();
  library->add_option("--files", library_options->files, "number of files")->required();
  library->add_option("--folders", library_options->top_folders,
                      "top folders of album folders (default: one per 100 files)");
  // The number of tracks, the seed and the share of fingerprints describe the catalogue, not the
  // library. They must equal those given to synth, or the files would be drawn from albums that
  // the catalogue does not hold.
  library->add_option("--tracks", library_options->catalogue.tracks, "tracks of the catalogue")
      ->required();
  library->add_option("--seed", library_options->catalogue.seed, "seed of the catalogue");
  library
      ->add_option("--fingerprinted", library_options->catalogue.fingerprinted,
                   "share of the catalogue's tracks with a fingerprint, as given to synth")
      ->check(CLI::Range(0.0, 1.0));
  library->callback([library_path, library_options, exit_status] {
    *exit_status = run_synth_library(*library_path, *library_options);
  });
}

}  // namespace orvex::tool
