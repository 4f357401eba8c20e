// orvex catalogue: build a local catalogue from music files, import albums from a listing, make
// a synthetic one, show what one holds and what it answers.
//
// Audio is read with TagLib (tags) and FFmpeg (decoding); fingerprints are Chromaprint's, made
// the way the fingerprint component makes them (default algorithm, the first 120 seconds), so
// that what the library sends compares with what the catalogue stores.
#include <chromaprint.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "lookup/catalogue/catalogue_keys.h"
#include "lookup/catalogue/catalogue_listing.h"
#include "lookup/catalogue/catalogue_lookup.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "lookup/catalogue/catalogue_writer.h"
#include "orvex_tool.h"
#include "quor_gdo_builder.h"

namespace orvex::tool {

namespace {

namespace fs = std::filesystem;
using namespace orvex::catalogue;

constexpr int kFingerprintSeconds = 120;

// --- audio ---

struct Decoded {
  uint32_t duration_ms = 0;
  std::vector<uint32_t> fingerprint;
  double seconds_decoded = 0;
  std::string error;
};

// Decodes up to two minutes of a file into Chromaprint (16-bit, the file's rate, at most two
// channels) and reads its full duration.
Decoded decode_and_fingerprint(const fs::path& path) {
  Decoded out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
    out.error = "cannot open";
    return out;
  }
  struct FormatOwner {
    AVFormatContext** f;
    ~FormatOwner() { avformat_close_input(f); }
  } format_owner{&format};
  if (avformat_find_stream_info(format, nullptr) < 0) {
    out.error = "no stream information";
    return out;
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) {
    out.error = "no audio stream";
    return out;
  }
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  struct DecoderOwner {
    AVCodecContext** d;
    ~DecoderOwner() { avcodec_free_context(d); }
  } decoder_owner{&decoder};
  if (decoder == nullptr ||
      avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder, codec, nullptr) < 0) {
    out.error = "cannot decode";
    return out;
  }
  if (format->duration > 0) {
    out.duration_ms = static_cast<uint32_t>(format->duration / (AV_TIME_BASE / 1000));
  }
  const int rate = decoder->sample_rate;
  const int channels = std::min(2, decoder->ch_layout.nb_channels);
  if (rate <= 0 || channels <= 0) {
    out.error = "no audio format";
    return out;
  }
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  SwrContext* resampler = nullptr;
  if (swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_S16, rate, &decoder->ch_layout,
                          decoder->sample_fmt, rate, 0, nullptr) < 0 ||
      swr_init(resampler) < 0) {
    swr_free(&resampler);
    out.error = "cannot convert";
    return out;
  }
  struct ResamplerOwner {
    SwrContext** s;
    ~ResamplerOwner() { swr_free(s); }
  } resampler_owner{&resampler};
  ChromaprintContext* engine = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
  struct EngineOwner {
    ChromaprintContext* e;
    ~EngineOwner() { chromaprint_free(e); }
  } engine_owner{engine};
  chromaprint_start(engine, rate, channels);
  const int64_t wanted = static_cast<int64_t>(rate) * kFingerprintSeconds;
  int64_t fed = 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int16_t> buffer;
  bool done = false;
  while (!done && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) {
      while (!done && avcodec_receive_frame(decoder, frame) >= 0) {
        const int room = swr_get_out_samples(resampler, frame->nb_samples);
        buffer.resize(static_cast<size_t>(std::max(room, 0)) * static_cast<size_t>(channels));
        auto* data = reinterpret_cast<uint8_t*>(buffer.data());
        const int converted =
            swr_convert(resampler, &data, room, const_cast<const uint8_t**>(frame->extended_data),
                        frame->nb_samples);
        if (converted > 0) {
          const int64_t take = std::min<int64_t>(converted, wanted - fed);
          chromaprint_feed(engine, buffer.data(), static_cast<int>(take * channels));
          fed += take;
          if (fed >= wanted) done = true;
        }
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  out.seconds_decoded = static_cast<double>(fed) / static_cast<double>(rate);
  if (out.duration_ms == 0) out.duration_ms = static_cast<uint32_t>(fed * 1000 / rate);
  if (fed == 0) {
    out.error = "no audio decoded";
    return out;
  }
  uint32_t* raw = nullptr;
  int size = 0;
  if (chromaprint_finish(engine) == 1 &&
      chromaprint_get_raw_fingerprint(engine, &raw, &size) == 1 && raw != nullptr) {
    out.fingerprint.assign(raw, raw + size);
  }
  chromaprint_dealloc(raw);
  return out;
}

bool is_audio(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".mp3", ".flac", ".ogg", ".oga", ".opus",
                                                    ".m4a", ".wav",  ".wma", ".aac", ".ape",
                                                    ".wv",  ".aiff", ".aif"};
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return kExtensions.count(ext) != 0;
}

uint32_t leading_number(const std::string& text) {
  uint32_t value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  return value;
}

// A progress line on stderr when it is a terminal.
class Progress {
 public:
  explicit Progress(size_t total) : total_(total), tty_(isatty(2) != 0) {}
  void step() {
    const size_t done = ++done_;
    if (!tty_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    const size_t width = 40;
    const size_t filled = total_ == 0 ? width : done * width / total_;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, total_);
    if (done == total_) std::fprintf(stderr, "\n");
  }

 private:
  size_t total_;
  bool tty_;
  std::atomic<size_t> done_{0};
  std::mutex mutex_;
};

int open_for_writing(const std::string& path, std::unique_ptr<CatalogueStore>* store) {
  const StoreResult opened = open_sqlite_store(path, OpenMode::kCreate, store);
  if (!opened.ok()) {
    std::fprintf(stderr, "orvex: %s\n", opened.message.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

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
  std::string catalogue;
  std::vector<std::string> dirs;
  unsigned jobs = 0;
};

int run_build(const BuildOptions& options) {
  av_log_set_level(AV_LOG_QUIET);  // unreadable files are reported below, once each
  std::unique_ptr<CatalogueStore> store;
  if (int status = open_for_writing(options.catalogue, &store); status != kExitOk) return status;
  std::vector<fs::path> files;
  for (const std::string& dir : options.dirs) {
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(dir, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error) && is_audio(it->path())) files.push_back(it->path());
    }
    if (error) std::fprintf(stderr, "orvex: %s: %s\n", dir.c_str(), error.message().c_str());
  }
  std::sort(files.begin(), files.end());
  // Files already in the catalogue are not decoded again.
  std::vector<fs::path> todo;
  for (const fs::path& file : files) {
    bool known = false;
    const std::string key = fs::absolute(file).lexically_normal().string();
    if (store->track_exists(key, &known).ok() && !known) todo.push_back(file);
  }
  std::vector<TrackInput> tracks(todo.size());
  std::vector<std::string> errors(todo.size());
  std::atomic<size_t> next{0};
  Progress progress(todo.size());
  const unsigned jobs =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  auto work = [&] {
    for (size_t i = next++; i < todo.size(); i = next++) {
      const fs::path& file = todo[i];
      TrackInput& t = tracks[i];
      t.source_key = fs::absolute(file).lexically_normal().string();
      TagLib::FileRef ref(file.c_str());
      if (!ref.isNull() && ref.tag() != nullptr) {
        const TagLib::Tag* tag = ref.tag();
        t.title = tag->title().to8Bit(true);
        t.artist = tag->artist().to8Bit(true);
        t.album = tag->album().to8Bit(true);
        t.number = tag->track();
        t.year = tag->year();
        const TagLib::PropertyMap props = ref.file()->properties();
        auto prop = [&props](const char* name) {
          auto it = props.find(name);
          return it != props.end() && !it->second.isEmpty() ? it->second.front().to8Bit(true)
                                                            : std::string();
        };
        t.album_artist = prop("ALBUMARTIST");
        const std::string disc = prop("DISCNUMBER");
        t.disc = leading_number(disc);
        const size_t slash = disc.find('/');
        if (slash != std::string::npos) t.discs = leading_number(disc.substr(slash + 1));
      }
      if (t.title.empty()) t.title = file.stem().string();
      if (t.album.empty()) t.album = file.parent_path().filename().string();
      const Decoded decoded = decode_and_fingerprint(file);
      if (!decoded.error.empty()) {
        errors[i] = decoded.error;
      } else {
        t.duration_ms = decoded.duration_ms;
        t.fingerprint = decoded.fingerprint;
      }
      progress.step();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < std::min<size_t>(jobs, std::max<size_t>(1, todo.size())); ++j) {
    threads.emplace_back(work);
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<TrackInput> good;
  size_t skipped = 0;
  for (size_t i = 0; i < todo.size(); ++i) {
    if (!errors[i].empty()) {
      std::fprintf(stderr, "orvex: skipped %s: %s\n", todo[i].c_str(), errors[i].c_str());
      ++skipped;
    } else {
      good.push_back(std::move(tracks[i]));
    }
  }
  WriteStats stats;
  stats.tracks_skipped = files.size() - todo.size();
  const StoreResult written = write_albums(*store, group_tracks(std::move(good)), &stats);
  if (skipped > 0) std::printf("files that could not be read: %zu\n", skipped);
  return report_written(written, stats);
}

// --- import ---

int run_import(const std::string& catalogue, const std::string& listing_path) {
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
  if (!parse_listing(text.str(), &listed, &error)) {
    std::fprintf(stderr, "orvex: %s: %s\n", listing_path.c_str(), error.c_str());
    return kExitFailure;
  }
  std::unique_ptr<CatalogueStore> store;
  if (int status = open_for_writing(catalogue, &store); status != kExitOk) return status;
  const fs::path base = fs::path(listing_path).parent_path();
  std::vector<AlbumInput> albums;
  for (ListedAlbum& l : listed) {
    AlbumInput album = l.album;
    for (size_t i = 0; i < l.tracks.size(); ++i) {
      TrackInput t = l.tracks[i].track;
      const std::string key_base = fs::absolute(listing_path).lexically_normal().string();
      if (!l.tracks[i].file.empty()) {
        const fs::path file = base / l.tracks[i].file;
        t.source_key = fs::absolute(file).lexically_normal().string();
        const Decoded decoded = decode_and_fingerprint(file);
        if (!decoded.error.empty()) {
          std::fprintf(stderr, "orvex: %s: %s (listed without a fingerprint)\n", file.c_str(),
                       decoded.error.c_str());
        } else {
          t.duration_ms = decoded.duration_ms;
          t.fingerprint = decoded.fingerprint;
        }
      } else {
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
  struct Sink {
    CatalogueStore* store;
    WriteStats stats;
    StoreResult result;
    std::vector<AlbumInput> batch;
  } sink{store.get(), {}, {}, {}};
  synth_albums(
      options,
      [](void* context, const AlbumInput& album) {
        auto* s = static_cast<Sink*>(context);
        s->result = write_albums(*s->store, {album}, &s->stats);
        return s->result.ok();
      },
      &sink);
  return report_written(sink.result, sink.stats);
}

// --- info and lookup ---

int open_lookup(const std::string& path, std::unique_ptr<CatalogueLookup>* lookup) {
  const StoreResult opened = CatalogueLookup::open(path, lookup);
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

std::string gdo_value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal = 1) {
  const char* text = nullptr;
  if (platform::gdo_table()->gdo_value_get(gdo, key, ordinal, &text) != 0 || text == nullptr) {
    return {};
  }
  return text;
}

uint32_t gdo_count(quor_gdo_handle_t gdo, const char* key, bool children) {
  uint32_t n = 0;
  const quor_gdo_interface_t* t = platform::gdo_table();
  const quor_status_t s =
      children ? t->gdo_child_count(gdo, key, &n) : t->gdo_value_count(gdo, key, &n);
  return s == 0 ? n : 0;
}

platform::GdoRef gdo_child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  platform::GdoRef child;
  static_cast<void>(platform::gdo_table()->gdo_child_get(gdo, key, ordinal, 0, child.out()));
  return child;
}

std::string display(quor_gdo_handle_t gdo, const char* key) {
  platform::GdoRef node = gdo_child(gdo, key, 1);
  return node ? gdo_value(node.get(), "quor_val_display") : std::string();
}

std::string artist_of(quor_gdo_handle_t gdo) {
  platform::GdoRef artist = gdo_child(gdo, "quor_ctx_artist!", 1);
  return artist ? display(artist.get(), "quor_ctx_name!off") : std::string();
}

// A response as JSON: every result with its values and tracks.
nlohmann::json response_json(quor_gdo_handle_t response) {
  const char* context = nullptr;
  static_cast<void>(platform::gdo_table()->gdo_context_get(response, &context));
  const std::string root = context != nullptr ? context : "";
  const char* key =
      root == "quor_ctx_response_match" ? "quor_ctx_response_match!" : "quor_ctx_album!";
  nlohmann::json out = {{"context", root},
                        {"resultcount", gdo_value(response, "quor_val_resultcount")}};
  nlohmann::json results = nlohmann::json::array();
  for (uint32_t i = 1; i <= gdo_count(response, key, true); ++i) {
    platform::GdoRef r = gdo_child(response, key, i);
    const char* ctx = nullptr;
    static_cast<void>(platform::gdo_table()->gdo_context_get(r.get(), &ctx));
    nlohmann::json item = {{"context", ctx != nullptr ? ctx : ""}};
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
      const std::string text = gdo_value(r.get(), v);
      if (!text.empty()) item[v] = text;
    }
    item["title"] = display(r.get(), "quor_ctx_title!off");
    item["artist"] = artist_of(r.get());
    nlohmann::json matched = nlohmann::json::array();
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

struct LookupOptions {
  std::string catalogue;
  std::string album, artist, title, fingerprint, tui, tag, toc, mui, media_id;
  bool text_match = false;
};

int run_lookup(const CLI::App& command, const LookupOptions& o) {
  std::vector<std::pair<std::string, std::string>> data;
  if (!o.tui.empty()) {
    data = {{"quor_lookup_data_tui", o.tui}, {"quor_lookup_data_tui_tag", o.tag}};
  } else if (!o.mui.empty()) {
    data = {{"quor_lookup_data_mui", o.mui}, {"quor_lookup_data_media_id", o.media_id}};
  } else if (!o.toc.empty()) {
    data = {{"quor_lookup_data_toc", o.toc}};
  } else if (!o.fingerprint.empty()) {
    const Decoded decoded = decode_and_fingerprint(o.fingerprint);
    if (!decoded.error.empty() || decoded.fingerprint.empty()) {
      std::fprintf(stderr, "orvex: %s: %s\n", o.fingerprint.c_str(),
                   decoded.error.empty() ? "no fingerprint" : decoded.error.c_str());
      return kExitFailure;
    }
    data = {{"quor_lookup_data_cmx_querydata", encode_fingerprint_text(decoded.fingerprint)}};
  } else {
    if (!o.artist.empty()) data.emplace_back("quor_lookup_data_album_artist", o.artist);
    if (!o.album.empty()) data.emplace_back("quor_lookup_data_album_title", o.album);
    if (!o.title.empty()) data.emplace_back("quor_lookup_data_track_title", o.title);
  }
  if (data.empty()) {
    return report_usage(command, "give --tui, --mui, --toc, --fingerprint or text to look up");
  }
  std::unique_ptr<CatalogueLookup> lookup;
  if (int status = open_lookup(o.catalogue, &lookup); status != kExitOk) return status;
  Request request;
  request.type = o.text_match ? "quor_lookup_type_text_match" : "quor_lookup_type_album";
  request.ident = "cli";
  for (const auto& [k, v] : data) request.data.push_back(RequestItem{k, v, 1});
  platform::GdoRef response;
  const quor_status_t status = lookup->service().answer(request, response.out());
  if (status != 0) {
    const std::string why = lookup->service().last_failure();
    if (!why.empty()) std::fprintf(stderr, "orvex: %s\n", why.c_str());
    return report_failure("lookup", status);
  }
  std::cout << response_json(response.get()).dump(2) << "\n";
  return kExitOk;
}

}  // namespace

void add_catalogue_commands(CLI::App& app, int* exit_status) {
  CLI::App* catalogue = app.add_subcommand("catalogue", "build and inspect a local catalogue");
  catalogue->require_subcommand(1);

  auto build_options = std::make_shared<BuildOptions>();
  CLI::App* build = catalogue->add_subcommand("build", "add the music files under DIRs");
  build->add_option("catalogue", build_options->catalogue, "catalogue file")->required();
  build->add_option("dirs", build_options->dirs, "folders of music")->required();
  build->add_option("--jobs", build_options->jobs, "decoding threads (default: the cores)");
  build->callback([build_options, exit_status] { *exit_status = run_build(*build_options); });

  auto import_paths = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* import = catalogue->add_subcommand("import", "add the albums of a JSON listing");
  import->add_option("catalogue", import_paths->first, "catalogue file")->required();
  import->add_option("listing", import_paths->second, "listing file")->required();
  import->callback([import_paths, exit_status] {
    *exit_status = run_import(import_paths->first, import_paths->second);
});

auto info_path = std::make_shared<std::string>();
CLI::App* info = catalogue->add_subcommand("info", "counts and schema version");
info->add_option("catalogue", *info_path, "catalogue file")->required();
info->callback([info_path, exit_status] { *exit_status = run_info(*info_path); });

auto lookup_options = std::make_shared<LookupOptions>();
CLI::App* lookup = catalogue->add_subcommand("lookup", "what the catalogue answers, as JSON");
lookup->add_option("catalogue", lookup_options->catalogue, "catalogue file")->required();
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
lookup->callback([lookup, lookup_options, exit_status] {
  *exit_status = run_lookup(*lookup, *lookup_options);
});

auto synth_path = std::make_shared<std::string>();
auto synth_options = std::make_shared<SynthOptions>();
CLI::App* synth = catalogue->add_subcommand("synth", "a synthetic catalogue for scale tests");
synth->add_option("catalogue", *synth_path, "catalogue file")->required();
synth->add_option("--tracks", synth_options->tracks, "number of tracks")->required();
synth->add_option("--seed", synth_options->seed, "seed of the generator");
synth
    ->add_option("--fingerprinted", synth_options->fingerprinted,
                 "share of tracks with a fingerprint (0 to 1)")
    ->check(CLI::Range(0.0, 1.0));
synth->callback([synth_path, synth_options, exit_status] {
  *exit_status = run_synth(*synth_path, *synth_options);
});
}  // namespace orvex::tool

}  // namespace orvex::tool
