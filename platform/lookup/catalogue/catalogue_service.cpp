// The answering side of the local catalogue: requests in, response GDOs out.
#include "lookup/catalogue/catalogue_service.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "lookup/catalogue/catalogue_keys.h"
#include "quor_gdo_builder.h"

namespace orvex::catalogue {

namespace {

using platform::GdoBuilder;

// Answers one lookup request: reads its options and data, gathers candidate albums by identifier,
// TOC, fingerprint or text, scores and orders them, and builds the response GDO. Candidates are
// loaded with track numbers and keys into a cache that lives for the request; whole tracks are
// read just before the response is built, for the albums that go into it. Store errors are
// collected in one failure field that turns the answer into kStoreFailure, while records not found
// merely drop out. The multi-file lookup runs the same searches for each file and then weighs the
// files together.
constexpr std::string_view kTypeAlbum = "quor_lookup_type_album";
constexpr std::string_view kTypeTextMatch = "quor_lookup_type_text_match";
constexpr std::string_view kTypeAlbumId = "quor_lookup_type_albumid";

constexpr uint32_t kDefaultResultLimit = 10;
constexpr uint32_t kMaxResultLimit = 1000;
constexpr uint32_t kTextAccept = 50;   // lowest text score answered
constexpr uint32_t kTextSpread = 35;   // results this far below the best are dropped
constexpr uint32_t kTrackAccept = 50;  // a track title this alike names the track
constexpr uint32_t kContributorAccept = 70;
constexpr size_t kTextAlbums = 60;   // albums scored per text lookup
constexpr uint32_t kTocFrames = 8;   // near TOC: every track within this many frames
constexpr uint32_t kTocShift = 150;  // and the whole disc shifted by at most this
constexpr size_t kMaxAlbumIdFiles = 5000;

// Options of one lookup that the catalogue honours.
struct Options {
  uint32_t result_limit = kDefaultResultLimit;
  uint32_t nolowpop = 0;
  uint32_t aborttoomany = 0;
  bool result_single = true;
};

// Options are read in order, so a later value of the same option wins; on_execute relies on this
// when it puts shared options first. A value that is not a number leaves a numeric option as it
// was. A result limit of 0 is ignored, and 5000 becomes 1000.
Options read_options(const Request& request) {
  Options options;
  for (const auto& [key, value] : request.options) {
    uint32_t number = 0;
    const bool numeric = parse_u32(value, &number);
    if (key == "quor_lookup_option_queryresultlimit" && numeric && number > 0) {
      options.result_limit = std::min(number, kMaxResultLimit);
    } else if (key == "quor_lookup_option_nolowpop" && numeric) {
      options.nolowpop = number;
    } else if (key == "quor_lookup_option_aborttoomany" && numeric) {
      options.aborttoomany = number;
    } else if (key == "quor_lookup_option_result_single") {
      // Anything but these three exact spellings means true.
      options.result_single = value != "0" && value != "false" && value != "no";
    }
  }
  return options;
}

// Returns the first item with the key, or NULL. The pointer leads into the request, so it is good
// only while the request is unchanged.
const std::string* find_data(const Request& request, std::string_view key) {
  for (const RequestItem& item : request.data) {
    if (item.key == key) return &item.value;
  }
  return nullptr;
}

// Ignores ASCII case and does not check that the characters are hexadecimal. Empty texts do not
// match, so an album stored without a tag or media id cannot be found by an empty one.
bool same_hex(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// An album with its tracks, as answered. Scoring reads only the tracks' numbers and keys, so an
// album is loaded with those (complete false) and its whole tracks are read only when it is
// answered.
struct AlbumData {
  Album album;
  std::vector<Track> tracks;
  bool complete = false;
};

struct AlbumResult {
  // Points into the album cache of the Impl and must not outlive it.
  const AlbumData* data = nullptr;
  // 0 to 100, except in a multi-file lookup, where it is the album's support summed over the
  // files.
  uint32_t score = 0;
  // (track number, file ident) pairs; one pair with an empty ident for a single-file lookup
  // that named the track.
  std::vector<std::pair<uint32_t, std::string>> matched;
};

// Text fields of a lookup as comparison keys.
struct TextFields {
  std::string album_artist;
  std::string album_title;
  std::string track_artist;
  std::string track_title;
  Spellings spellings;  // of the words of the four keys
  // Sets one of the keys from its text, with the spellings of its words.
  void set(std::string TextFields::*field, std::string_view text) {
    // The key is made first because add_spellings needs the text and its key together.
    this->*field = text_key(text);
    add_spellings(text, this->*field, &spellings);
  }
  [[nodiscard]] bool empty() const {
    return album_artist.empty() && album_title.empty() && track_artist.empty() &&
           track_title.empty();
  }
};

struct TextScore {
  uint32_t score = 0;
  uint32_t track = 0;  // number of the track the title named, 0 for none
  // Best artist similarity, 0 when the lookup gave no artist; match_response picks contributors by
  // it.
  uint32_t artist = 0;
};

// How well an album explains the text fields: album title, track title and artist, each when
// given, weighted 3, 3 and 2. Album title and track title swapped is scored as well (tagging
// software mixes them up) and counts a little less.
TextScore score_text(const TextFields& f, const AlbumData& data) {
  // *out_track is left alone when no title has any similarity, so the caller's 0 keeps meaning
  // that no track was named.
  auto best_title = [&](const std::string& key, uint32_t* out_track) {
    uint32_t best = 0;
    for (const Track& t : data.tracks) {
      const uint32_t s = key_similarity(key, t.title_key);
      if (s > best) {
        best = s;
        *out_track = t.number;
        if (best == 100) break;  // a later track can only tie, and the first one is kept
      }
    }
    return best;
  };
  // With a track named, its own artist and the album's artist count; with 0, the artist of any
  // track may match. The better of the two artist fields is taken, so one that fits badly does not
  // pull the score down.
  auto artist_score = [&](uint32_t track_number) {
    uint32_t best = 0;
    for (const std::string* key : {&f.album_artist, &f.track_artist}) {
      if (key->empty()) continue;
      best = std::max(best, key_similarity(*key, data.album.artist_key));
      for (const Track& t : data.tracks) {
        if (best == 100) return best;  // nothing scores higher
        if (track_number != 0 && t.number != track_number) continue;
        best = std::max(best, key_similarity(*key, t.artist_key));
      }
    }
    return best;
  };
  const bool has_artist = !f.album_artist.empty() || !f.track_artist.empty();
  // A weighted average over the fields that were given, so an absent field neither helps nor
  // harms. Album title 90, track title 80 and artist 100 give (270 + 240 + 200) / 8 = 88; without
  // an artist it is 510 / 6 = 85.
  auto combine = [&](const std::string& album_key, const std::string& track_key) {
    TextScore r;
    uint32_t total = 0;
    uint32_t weight = 0;
    if (!album_key.empty()) {
      total += 3 * key_similarity(album_key, data.album.title_key);
      weight += 3;
    }
    if (!track_key.empty()) {
      uint32_t track = 0;
      const uint32_t s = best_title(track_key, &track);
      total += 3 * s;
      weight += 3;
      // A weaker title still counts in the score but names no track. This has to be settled before
      // the artist is scored, since artist_score looks at the named track.
      if (s >= kTrackAccept) r.track = track;
    }
    if (has_artist) {
      r.artist = artist_score(r.track);
      total += 2 * r.artist;
      weight += 2;
    }
    r.score = weight > 0 ? total / weight : 0;
    return r;
  };
  TextScore straight = combine(f.album_title, f.track_title);
  if (!f.album_title.empty() && !f.track_title.empty()) {
    TextScore swapped = combine(f.track_title, f.album_title);
    // A perfect swapped match ends at 95. It must be strictly better to be used, so on a tie the
    // fields are taken as they were given.
    swapped.score = swapped.score * 95 / 100;
    if (swapped.score > straight.score) return swapped;
  }
  return straight;
}

}  // namespace

// The working state of one request. The searches fill result lists that point into albums, so an
// Impl has to live until the response is built and must not serve a second request.
struct CatalogueService::Impl {
  CatalogueService& service;
  std::unordered_map<int64_t, std::unique_ptr<AlbumData>> albums;  // loaded for this request
  // The last store error, ok until there is one. The searches return nothing themselves; they stop
  // early and leave the error here for answer to find.
  StoreResult failure;

  explicit Impl(CatalogueService& s) : service(s) {}

  CatalogueStore& store() const { return *service.store_; }

  // "Not found" returns true and sets no failure, so a caller that needs the record has to test
  // the result itself as well.
  bool check(const StoreResult& result) {
    if (result.ok() || result.code == StoreResult::Code::kNotFound) return true;
    failure = result;
    return false;
  }

  // The album with its tracks, loaded once per request; NULL when missing or on failure.
  const AlbumData* album(int64_t id, const Album* known = nullptr) {
    auto it = albums.find(id);
    if (it != albums.end()) return it->second.get();
    auto data = std::make_unique<AlbumData>();
    // A caller that already holds the album passes it in, which saves reading it again.
    if (known != nullptr) {
      data->album = *known;
    } else {
      const StoreResult r = store().album_by_id(id, &data->album);
      // A missing album and a store error both give NULL, but only the error sets failure; callers
      // that must tell them apart look there.
      if (!r.ok()) {
        check(r);
        return nullptr;
      }
    }
    if (!check(store().track_keys_of_album(id, &data->tracks))) return nullptr;
    const AlbumData* raw = data.get();
    // Each AlbumData has its own allocation, so the pointer handed out stays valid while the map
    // grows.
    albums.emplace(id, std::move(data));
    return raw;
  }

  // Reads the whole tracks of the albums about to be answered; false on a store failure.
  bool complete(const AlbumData* answered) {
    // Results hold const pointers, and the map gives write access to the same object, so every
    // result that points to it sees the whole tracks. An album that is already complete is not
    // read again.
    const auto it = albums.find(answered->album.id);
    if (it == albums.end() || it->second->complete) return true;
    AlbumData& d = *it->second;
    if (!check(store().tracks_of_album(d.album.id, false, &d.tracks))) return false;
    d.complete = true;
    return true;
  }

  // The limit has to be at least the one the response is built with: albums beyond it keep only
  // track numbers and keys.
  bool complete(const std::vector<AlbumResult>& results, size_t limit) {
    for (size_t i = 0; i < results.size() && i < limit; ++i) {
      if (!complete(results[i].data)) return false;
    }
    return true;
  }

  // Track count as answered: the stored count, or more when a track number lies beyond it.
  static uint32_t track_count(const AlbumData& d) {
    // Three tracks numbered 1, 2 and 12 count as 12; three numbered 1 to 3 count as 3.
    uint32_t count = static_cast<uint32_t>(d.tracks.size());
    for (const Track& t : d.tracks) count = std::max(count, t.number);
    return count;
  }

  // Confirms that the album has a track of this number; 0 says it has none, and file_candidates
  // then drops the album.
  static uint32_t track_for(const AlbumData& d, uint32_t wanted) {
    for (const Track& t : d.tracks) {
      if (t.number == wanted) return wanted;
    }
    return 0;
  }

  // --- lookups by identifier ---

  void by_tui(const std::string& tui_text, const std::string& tag, std::vector<AlbumResult>* out) {
    // The number alone finds nothing: the tag has to match the stored one. The range of the number
    // decides whether an album or a track is looked up, and a track is answered as its album with
    // that track marked as matched.
    uint32_t tui = 0;
    if (!parse_u32(tui_text, &tui) || tag.empty()) return;
    if (tui >= kAlbumTuiBase && tui < kTrackTuiBase) {
      Album a;
      const StoreResult r = store().album_by_tui(tui, &a);
      if (!r.ok()) {
        check(r);
        return;
      }
      if (!same_hex(a.tui_tag, tag)) return;
      if (const AlbumData* d = album(a.id, &a)) out->push_back(AlbumResult{d, 100, {}});
    } else if (tui >= kTrackTuiBase) {
      Track t;
      const StoreResult r = store().track_by_tui(tui, &t);
      if (!r.ok()) {
        check(r);
        return;
      }
      if (!same_hex(t.tui_tag, tag)) return;
      if (const AlbumData* d = album(t.album_id)) {
        out->push_back(AlbumResult{d, 100, {{t.number, std::string()}}});
      }
    }
  }

  void by_mui(const std::string& mui_text, const std::string& media_id,
              std::vector<AlbumResult>* out) {
    uint32_t mui = 0;
    // 0 marks an album without a MUI (add_album leaves it out), so it is not searched for.
    if (!parse_u32(mui_text, &mui) || mui == 0 || media_id.empty()) return;
    std::vector<Album> found;
    if (!check(store().albums_by_mui(mui, &found))) return;
    for (const Album& a : found) {
      // The store may return several albums for one MUI. Those whose media id differs are dropped,
      // and more than one may remain.
      if (!same_hex(a.media_id, media_id)) continue;
      if (const AlbumData* d = album(a.id, &a)) out->push_back(AlbumResult{d, 100, {}});
    }
  }

  void by_toc(const std::string& toc_text, std::vector<AlbumResult>* out) {
    std::vector<uint32_t> toc;
    if (!parse_toc(toc_text, &toc)) return;
    // With the shift taken out the lead-out is one of the offsets that must lie within
    // kTocFrames, so only albums whose span is that close can match.
    const auto tracks = static_cast<uint32_t>(toc.size() - 1);
    // parse_toc accepts only increasing offsets, so this subtraction cannot wrap. The lower bound
    // below is held at 0 for a span shorter than the tolerance.
    const uint32_t span = toc.back() - toc.front();
    std::vector<Album> found;
    if (!check(store().albums_by_toc_span(tracks, span > kTocFrames ? span - kTocFrames : 0,
                                          span + kTocFrames, &found))) {
      return;
    }
    for (const Album& a : found) {
      // The offsets are compared pair by pair, so both lists must have the same length; parse_toc
      // has made sure of at least two.
      if (a.toc.size() != toc.size()) continue;
      // A constant shift (another pressing's lead-in) is taken out before the tracks compare.
      const int64_t shift = static_cast<int64_t>(a.toc[0]) - static_cast<int64_t>(toc[0]);
      // The constant is made signed before it is negated; negated as an unsigned value it would
      // turn into a large positive number.
      if (shift > kTocShift || shift < -static_cast<int64_t>(kTocShift)) continue;
      int64_t worst = 0;
      for (size_t i = 0; i < toc.size(); ++i) {
        const int64_t d = static_cast<int64_t>(a.toc[i]) - static_cast<int64_t>(toc[i]) - shift;
        // The largest single deviation decides, not the sum, so one track that is far off rules
        // the album out however well the others fit.
        worst = std::max(worst, d < 0 ? -d : d);
      }
      if (worst > kTocFrames) continue;
      // Only an identical TOC gets 100. A pure shift gives 96, a deviation of 3 frames without a
      // shift 95, and the limit of 8 frames with a shift 88.
      const uint32_t score =
          worst == 0 && shift == 0 ? 100u : 98u - static_cast<uint32_t>(worst) - (shift ? 2u : 0u);
      if (const AlbumData* d = album(a.id, &a)) out->push_back(AlbumResult{d, score, {}});
    }
  }

  // --- fingerprints ---

  // (track, score) hits of a fingerprint text, best first.
  struct TrackHit {
    const AlbumData* data = nullptr;
    uint32_t track = 0;
    uint32_t score = 0;
  };

  void fingerprint_hits(const std::string& text, size_t limit, std::vector<TrackHit>* out) {
    std::vector<uint32_t> items;
    // Text that does not decode finds nothing and is no failure. It is tested before the index is
    // asked for, so such text does not set off the building of the index.
    if (!decode_fingerprint_text(text, &items)) return;
    StoreResult built;
    const FingerprintIndex* index = service.fingerprint_index(&built);
    if (index == nullptr) {
      check(built);
      return;
    }
    std::vector<FingerprintHit> hits;
    if (!check(index->search(store(), items, limit, &hits))) return;
    for (const FingerprintHit& hit : hits) {
      Track t;
      const StoreResult r = store().track_by_id(hit.track_id, false, &t);
      // A hit whose track is not found is passed over; any other error ends the search.
      if (!r.ok()) {
        if (!check(r)) return;
        continue;
      }
      if (const AlbumData* d = album(t.album_id)) out->push_back(TrackHit{d, t.number, hit.score});
    }
  }

  void by_fingerprint(const std::string& text, const Options& options,
                      std::vector<AlbumResult>* out) {
    std::vector<TrackHit> hits;
    // The limit is given to the track search, before hits are merged by album: ten hits spread
    // over three albums give three results.
    fingerprint_hits(text, options.result_limit, &hits);
    std::set<int64_t> seen;
    for (const TrackHit& hit : hits) {
      if (!seen.insert(hit.data->album.id).second) continue;  // best hit of each album only
      out->push_back(AlbumResult{hit.data, hit.score, {{hit.track, std::string()}}});
    }
  }

  // --- text ---

  struct TextHit {
    const AlbumData* data = nullptr;
    TextScore score;
  };

  void text_hits(const TextFields& f, std::vector<TextHit>* out) {
    // A text that yields no key counts as not given, so a lookup made of such texts finds nothing.
    if (f.empty()) return;
    TextQuery query;
    query.album_artist = f.album_artist;
    query.album_title = f.album_title;
    query.track_artist = f.track_artist;
    query.track_title = f.track_title;
    query.spellings = f.spellings;
    query.limit = 100;
    TextCandidates found;
    if (!check(store().text_candidates(query, &found))) return;
    // Albums named by their own text and albums of the tracks named, alternately, so that both
    // kinds of evidence reach the scoring.
    std::vector<int64_t> album_ids;
    // Shared by both lists, so an album found by its own text and again through a track is scored
    // once.
    std::set<int64_t> seen;
    size_t a = 0;
    size_t t = 0;
    while (album_ids.size() < kTextAlbums &&
           (a < found.album_ids.size() || t < found.track_ids.size())) {
      if (a < found.album_ids.size()) {
        const int64_t id = found.album_ids[a++];
        if (seen.insert(id).second) album_ids.push_back(id);
      }
      // The size is tested again because the album just added may have filled the list.
      if (t < found.track_ids.size() && album_ids.size() < kTextAlbums) {
        Track track;
        // t moves on before the result is tested, so a track that is not found cannot hold the
        // loop at the same place.
        const StoreResult r = store().track_by_id(found.track_ids[t++], false, &track);
        if (!r.ok()) {
          if (!check(r)) return;
          continue;
        }
        if (seen.insert(track.album_id).second) album_ids.push_back(track.album_id);
      }
    }
    for (int64_t id : album_ids) {
      const AlbumData* d = album(id);
      if (d == nullptr) {
        // NULL without a failure means the album was not found, and the others are still scored.
        if (!failure.ok()) return;
        continue;
      }
      const TextScore s = score_text(f, *d);
      if (s.score >= kTextAccept) out->push_back(TextHit{d, s});
    }
    // Best score first, then the more popular album, then the lower TUI, so that ties fall the
    // same way each time. The cut below and apply_text_limits both depend on this order.
    std::sort(out->begin(), out->end(), [](const TextHit& x, const TextHit& y) {
      if (x.score.score != y.score.score) return x.score.score > y.score.score;
      if (x.data->album.popularity != y.data->album.popularity) {
        return x.data->album.popularity > y.data->album.popularity;
      }
      return x.data->album.tui < y.data->album.tui;
    });
    if (!out->empty()) {
      // A best score of 100 drops everything under 65. A best of 80 gives a floor of 45, below
      // kTextAccept, and drops nothing. The comparison keeps the unsigned subtraction from
      // wrapping.
      const uint32_t floor =
          out->front().score.score > kTextSpread ? out->front().score.score - kTextSpread : 0;
      while (!out->empty() && out->back().score.score < floor) out->pop_back();
    }
  }

  static TextFields fields_of(const Request& request) {
    TextFields f;
    auto set = [&](std::string TextFields::*field, std::string_view name) {
      const std::string* v = find_data(request, name);
      // A field missing from the request keeps its empty key and takes no part in the scoring.
      // When a key is repeated, find_data supplies its first value.
      if (v != nullptr) f.set(field, *v);
    };
    set(&TextFields::album_artist, "quor_lookup_data_album_artist");
    set(&TextFields::album_title, "quor_lookup_data_album_title");
    set(&TextFields::track_artist, "quor_lookup_data_track_artist");
    set(&TextFields::track_title, "quor_lookup_data_track_title");
    return f;
  }

  // Text results after the limits: too many equally good results answer nothing; results of low
  // popularity give way to popular ones of the same text.
  static void apply_text_limits(const Options& options, std::vector<TextHit>* hits) {
    if (options.aborttoomany > 0 && hits->size() > options.aborttoomany) {
      const uint32_t best = hits->front().score.score;
      // The second hit exists: the size is above a limit that is itself at least 1.
      const uint32_t second = (*hits)[1].score.score;
      // With a limit of 3 and five hits, scores of 90 and 86 answer nothing, while 90 and 85 keep
      // all five: a lead of 5 points settles which one is meant.
      if (best < second + 5) {
        hits->clear();
        return;
      }
    }
    if (options.nolowpop > 0 && !hits->empty()) {
      const uint32_t best = hits->front().score.score;
      std::vector<TextHit> kept;
      for (const TextHit& h : *hits) {
        // Hits that share the best score stay whatever their popularity, so this filter cannot
        // empty the list.
        if (h.data->album.popularity >= options.nolowpop || h.score.score >= best) {
          kept.push_back(h);
        }
      }
      hits->swap(kept);
    }
  }

  void by_text(const Request& request, const Options& options, std::vector<AlbumResult>* out) {
    std::vector<TextHit> hits;
    text_hits(fields_of(request), &hits);
    apply_text_limits(options, &hits);
    for (const TextHit& h : hits) {
      AlbumResult r{h.data, h.score.score, {}};
      // The track is reported only when the title named one; otherwise the album is answered
      // without a matched track.
      if (h.score.track != 0) r.matched.emplace_back(h.score.track, std::string());
      out->push_back(std::move(r));
    }
  }

  // --- multi-file AlbumID ---

  struct FileQuery {
    std::string ident;
    uint32_t track_number = 0;
    std::string tui, tui_tag, mui, media_id, toc, fingerprint;
    TextFields text;
  };

  struct FileCandidate {
    const AlbumData* data = nullptr;
    uint32_t track = 0;
    uint32_t score = 0;
  };

  // Files of an AlbumID lookup: the items after a "quor_lookup_data_ident" belong to that file
  // (identifiers come with ordinal 1, so the order of the items is what ties them to a file).
  static std::vector<FileQuery> files_of(const Request& request) {
    std::vector<FileQuery> files;
    std::string album_artist;
    for (const RequestItem& item : request.data) {
      if (item.key == "quor_lookup_data_ident") {
        // Stopping here drops the further files together with their items. Merely skipping the
        // ident would add those items to the last file kept.
        if (files.size() == kMaxAlbumIdFiles) break;
        files.emplace_back();
        files.back().ident = item.value;
        continue;
      }
      // Items ahead of the first ident belong to no file and are ignored.
      if (files.empty()) continue;
      FileQuery& f = files.back();
      if (item.key == "quor_lookup_data_track_num") {
        static_cast<void>(parse_u32(item.value, &f.track_number));
      } else if (item.key == "quor_lookup_data_tui") {
        f.tui = item.value;
      } else if (item.key == "quor_lookup_data_tui_tag") {
        f.tui_tag = item.value;
      } else if (item.key == "quor_lookup_data_mui") {
        f.mui = item.value;
      } else if (item.key == "quor_lookup_data_media_id") {
        f.media_id = item.value;
      } else if (item.key == "quor_lookup_data_toc") {
        f.toc = item.value;
      } else if (item.key == "quor_lookup_data_cmx_querydata") {
        f.fingerprint = item.value;
      } else if (item.key == "quor_lookup_data_track_title") {
        f.text.set(&TextFields::track_title, item.value);
      } else if (item.key == "quor_lookup_data_track_artist") {
        f.text.set(&TextFields::track_artist, item.value);
      } else if (item.key == "quor_lookup_data_album_title") {
        f.text.set(&TextFields::album_title, item.value);
      } else if (item.key == "quor_lookup_data_artist" ||
                 item.key == "quor_lookup_data_album_artist") {
        // Two keys fill this one field, and the one that comes later in the request stands.
        f.text.set(&TextFields::album_artist, item.value);
      }
    }
    return files;
  }

  // The track of an album a file is: the one its title names, else its own track number.
  static uint32_t file_track(const FileQuery& f, const AlbumData& d) {
    // The title goes before the number. A title whose best match is under kTrackAccept is set
    // aside and the number is tried; 0 comes back when neither leads to a track.
    if (!f.text.track_title.empty()) {
      uint32_t best = 0;
      uint32_t track = 0;
      for (const Track& t : d.tracks) {
        const uint32_t s = key_similarity(f.text.track_title, t.title_key);
        if (s > best) {
          best = s;
          track = t.number;
        }
      }
      if (best >= kTrackAccept) return track;
    }
    return track_for(d, f.track_number);
  }

  void file_candidates(const FileQuery& f, std::vector<FileCandidate>* out) {
    std::map<int64_t, FileCandidate> best;  // per album
    // Keeps the best offer per album. Only a higher score replaces an earlier one, so on a tie
    // identifiers stand before fingerprints and fingerprints before text, in the order they are
    // tried below. An album in which no track could be named for the file (track 0) is not a
    // candidate.
    auto offer = [&](const AlbumData* d, uint32_t track, uint32_t score) {
      if (d == nullptr || track == 0) return;
      FileCandidate& c = best[d->album.id];
      if (score > c.score) c = FileCandidate{d, track, score};
    };
    std::vector<AlbumResult> found;
    if (!f.tui.empty()) by_tui(f.tui, f.tui_tag, &found);
    if (!f.mui.empty()) by_mui(f.mui, f.media_id, &found);
    if (!f.toc.empty()) by_toc(f.toc, &found);
    for (const AlbumResult& r : found) {
      // A track TUI has already named its track; an album TUI, a MUI or a TOC names just the
      // album, and the file's title or number must supply the track.
      const uint32_t track = !r.matched.empty() ? r.matched.front().first : file_track(f, *r.data);
      offer(r.data, track, r.score);
    }
    if (!f.fingerprint.empty()) {
      std::vector<TrackHit> hits;
      // Fingerprint hits bring their own track, so the file's title and number are not consulted
      // for them.
      fingerprint_hits(f.fingerprint, 5, &hits);
      for (const TrackHit& h : hits) offer(h.data, h.track, h.score);
    }
    if (!f.text.empty()) {
      std::vector<TextHit> hits;
      text_hits(f.text, &hits);
      for (const TextHit& h : hits) {
        // Text that names the album but not the track says less than a named track.
        const uint32_t track = h.score.track != 0 ? h.score.track : file_track(f, *h.data);
        // An album scored 80 by text whose track had to come from file_track is offered at 72, so
        // another album with a named track at 75 goes ahead of it.
        offer(h.data, track, h.score.track != 0 ? h.score.score : h.score.score * 9 / 10);
      }
    }
    for (const auto& [id, c] : best) out->push_back(c);
    // albumid takes the first entry as the file's best score, so the highest has to lead; ties go
    // to the lower TUI.
    std::sort(out->begin(), out->end(), [](const FileCandidate& a, const FileCandidate& b) {
      return a.score != b.score ? a.score > b.score : a.data->album.tui < b.data->album.tui;
    });
  }

  void albumid(const Request& request, const Options& options, std::vector<AlbumResult>* out) {
    const std::vector<FileQuery> files = files_of(request);
    std::vector<std::vector<FileCandidate>> candidates(files.size());
    std::map<int64_t, uint64_t> support;  // album -> sum of the scores of the files it explains
    for (size_t i = 0; i < files.size(); ++i) {
      file_candidates(files[i], &candidates[i]);
      // One store error ends the whole lookup; no answer is made from part of the batch.
      if (!failure.ok()) return;
      // Every candidate of a file counts, also for albums the file does not go to in the end. The
      // sums have to be finished before the first file is assigned, hence the two passes over the
      // files.
      for (const FileCandidate& c : candidates[i]) support[c.data->album.id] += c.score;
    }
    // Each file goes to the album that explains the most of the batch among its own good
    // candidates (within 25 points of its best), so that the files of one album stay together
    // even where one of them alone would have matched another album slightly better.
    std::map<int64_t, size_t> position;  // album -> index in out
    for (size_t i = 0; i < files.size(); ++i) {
      const std::vector<FileCandidate>& list = candidates[i];
      if (list.empty()) continue;
      std::vector<const FileCandidate*> chosen;
      if (options.result_single) {
        const FileCandidate* pick = nullptr;
        for (const FileCandidate& c : list) {
          // With a best score of 100, a candidate at 80 stays in the running and one at 70 does
          // not. The 25 is added here rather than taken from the best, which is unsigned and would
          // wrap below 25.
          if (c.score + 25 < list.front().score) continue;
          // On equal support the earlier candidate stays, the one that fits this file better. The
          // first candidate passes the test above, so pick is set by the end of the loop.
          if (pick == nullptr || support[c.data->album.id] > support[pick->data->album.id]) {
            pick = &c;
          }
        }
        chosen.push_back(pick);
      } else {
        // Without the single-result option the file is listed under every one of its candidate
        // albums.
        for (const FileCandidate& c : list) chosen.push_back(&c);
      }
      for (const FileCandidate* c : chosen) {
        // emplace returns the existing entry when the album already has a result, so the files of
        // one album gather in one place; the index is used only for a new album.
        auto [it, fresh] = position.emplace(c->data->album.id, out->size());
        if (fresh) out->push_back(AlbumResult{c->data, 0, {}});
        AlbumResult& r = (*out)[it->second];
        r.matched.emplace_back(c->track, files[i].ident);
        // The score is the support over the batch, so three files at 90 give 270. It is capped to
        // fit the 32-bit field.
        r.score = static_cast<uint32_t>(std::min<uint64_t>(support[c->data->album.id], 0xFFFFFFu));
      }
    }
    // Albums that took more files come first, then those with more support; equals keep the order
    // in which the files first reached them.
    std::stable_sort(out->begin(), out->end(), [](const AlbumResult& a, const AlbumResult& b) {
      if (a.matched.size() != b.matched.size()) return a.matched.size() > b.matched.size();
      return a.score > b.score;
    });
  }

  // --- responses ---

  static void add_display(GdoBuilder& b, GdoBuilder::Node parent, const char* key,
                          const char* context, const std::string& text) {
    GdoBuilder::Node node = b.add_child(parent, key, context);
    b.add_value(node, "quor_val_display", text.c_str());
  }

  static void add_artist(GdoBuilder& b, GdoBuilder::Node parent, const std::string& name) {
    GdoBuilder::Node artist = b.add_child(parent, "quor_ctx_artist!", "quor_ctx_artist");
    add_display(b, artist, "quor_ctx_name!", "quor_ctx_name", name);
  }

  static void add_number(GdoBuilder& b, GdoBuilder::Node node, const char* key, uint64_t value) {
    b.add_value(node, key, std::to_string(value).c_str());
  }

  static void add_album(GdoBuilder& b, GdoBuilder::Node parent, const char* key,
                        const AlbumResult& result) {
    // The album must have gone through complete before this, since the cache otherwise holds only
    // numbers and keys for its tracks. Year, type, certifier, MUI and TOC are left out when they
    // are not set.
    const Album& a = result.data->album;
    GdoBuilder::Node node = b.add_child(parent, key, "quor_ctx_album");
    add_number(b, node, "quor_val_tui", a.tui);
    b.add_value(node, "quor_val_tui_tag", a.tui_tag.c_str());
    if (a.year != 0) add_number(b, node, "quor_val_year", a.year);
    add_number(b, node, "quor_val_albumtrackcnt", track_count(*result.data));
    add_number(b, node, "quor_val_albumdiscset", a.disc);
    add_number(b, node, "quor_val_albumtotalset", a.discs);
    if (!a.album_type.empty()) b.add_value(node, "_sdkmgr_album_oar", a.album_type.c_str());
    b.add_value(node, "quor_val_albumcompflag", a.compilation ? "1" : "0");
    if (!a.certifier.empty()) b.add_value(node, "_sdkmgr_val_certifier", a.certifier.c_str());
    b.add_value(node, "quor_val_full_result", "1");
    add_number(b, node, "_sdkmgr_val_lookup_cnt", a.popularity);
    add_number(b, node, "quor_val_match_score", result.score);
    if (a.mui != 0) {
      add_number(b, node, "quor_val_mui", a.mui);
      b.add_value(node, "quor_val_mediaid", a.media_id.c_str());
    }
    if (!a.toc.empty()) b.add_value(node, "quor_val_toc", format_toc(a.toc).c_str());
    // A matched track's number is written first and its file ident right after it, so the two can
    // be paired by order. Single-file lookups have no ident and write the number alone.
    for (const auto& [track, ident] : result.matched) {
      add_number(b, node, "quor_val_track_matched", track);
      if (!ident.empty()) b.add_value(node, "quor_val_track_matched_ident", ident.c_str());
    }
    add_display(b, node, "quor_ctx_title!", "quor_ctx_title", a.title);
    add_artist(b, node, a.artist);
    for (const Track& t : result.data->tracks) {
      GdoBuilder::Node track = b.add_child(node, "quor_ctx_track!", "quor_ctx_track");
      add_number(b, track, "quor_val_tracknumber", t.number);
      add_number(b, track, "quor_val_tui", t.tui);
      b.add_value(track, "quor_val_tui_tag", t.tui_tag.c_str());
      if (t.year != 0) add_number(b, track, "quor_val_year", t.year);
      if (t.duration_ms != 0) add_number(b, track, "quor_val_duration", t.duration_ms);
      add_display(b, track, "quor_ctx_title!", "quor_ctx_title", t.title);
      // A track stored without an artist gets no artist node; the album's artist is not copied
      // into it.
      if (!t.artist.empty()) add_artist(b, track, t.artist);
    }
  }

  static quor_status_t album_response(const std::vector<AlbumResult>& results, size_t limit,
                                      quor_gdo_handle_t* out) {
    GdoBuilder b("quor_ctx_response_album");
    const size_t n = std::min(results.size(), limit);
    // The count is of the albums in this response, not of all that were found.
    add_number(b, b.root(), "quor_val_resultcount", n);
    for (size_t i = 0; i < n; ++i) add_album(b, b.root(), "quor_ctx_album!", results[i]);
    return b.build(out);
  }

  quor_status_t match_response(const std::vector<TextHit>& hits, const TextFields& fields,
                               size_t limit, quor_gdo_handle_t* out) {
    GdoBuilder b("quor_ctx_response_match");
    // Contributors: the distinct artists the text named well, after the albums.
    std::vector<const TextHit*> contributors;
    if (!fields.album_artist.empty() || !fields.track_artist.empty()) {
      std::set<std::string> names;
      for (const TextHit& h : hits) {
        // Hits come best first, so an artist is represented by the highest hit that reached
        // kContributorAccept; insert refuses the same artist key a second time.
        if (h.score.artist >= kContributorAccept && names.insert(h.data->album.artist_key).second) {
          contributors.push_back(&h);
        }
      }
    }
    const size_t album_count = std::min(hits.size(), limit);
    // Contributors get only the room the albums leave: with a limit of 10, eight albums and four
    // artists, two contributors are answered. album_count is at most limit, so the subtraction
    // cannot wrap.
    const size_t people = std::min(contributors.size(), limit - album_count);
    add_number(b, b.root(), "quor_val_resultcount", album_count + people);
    for (size_t i = 0; i < album_count; ++i) {
      AlbumResult r{hits[i].data, hits[i].score.score, {}};
      if (hits[i].score.track != 0) r.matched.emplace_back(hits[i].score.track, std::string());
      add_album(b, b.root(), "quor_ctx_response_match!", r);
    }
    for (size_t i = 0; i < people; ++i) {
      GdoBuilder::Node node =
          b.add_child(b.root(), "quor_ctx_response_match!", "quor_ctx_contributor");
      add_display(b, node, "quor_ctx_name!", "quor_ctx_name", contributors[i]->data->album.artist);
      add_number(b, node, "quor_val_match_score", contributors[i]->score.artist);
    }
    return b.build(out);
  }

  // Picks the search by the type of the request and then builds the response. A search that finds
  // nothing is no error: a response with a count of 0 is built all the same. A type that is not
  // one of the three gives kNotOffered.
  quor_status_t answer(const Request& request, quor_gdo_handle_t* out) {
    const Options options = read_options(request);
    std::vector<AlbumResult> results;
    quor_status_t status = 0;
    if (request.type == kTypeAlbumId) {
      albumid(request, options, &results);
      // The result limit option is not used here, so a large batch does not lose files to the
      // default of 10.
      if (failure.ok() && complete(results, kMaxAlbumIdFiles)) {
        status = album_response(results, kMaxAlbumIdFiles, out);
      }
    } else if (request.type == kTypeTextMatch) {
      const TextFields fields = fields_of(request);
      std::vector<TextHit> hits;
      text_hits(fields, &hits);
      apply_text_limits(options, &hits);
      // Completes exactly the albums match_response will write; contributors need only the album's
      // own fields. The return value can be ignored because failure is tested after the loop.
      for (size_t i = 0; i < hits.size() && i < options.result_limit && failure.ok(); ++i) {
        complete(hits[i].data);
      }
      if (failure.ok()) status = match_response(hits, fields, options.result_limit, out);
    } else if (request.type == kTypeAlbum) {
      const std::string* tui = find_data(request, "quor_lookup_data_tui");
      const std::string* mui = find_data(request, "quor_lookup_data_mui");
      const std::string* toc = find_data(request, "quor_lookup_data_toc");
      const std::string* cmx = find_data(request, "quor_lookup_data_cmx_querydata");
      // The first kind of data present decides, in the order TUI, MUI, TOC, fingerprint, text. A
      // TUI that finds nothing is not followed by a search on the other data.
      if (tui != nullptr) {
        const std::string* tag = find_data(request, "quor_lookup_data_tui_tag");
        by_tui(*tui, tag != nullptr ? *tag : std::string(), &results);
      } else if (mui != nullptr) {
        const std::string* media = find_data(request, "quor_lookup_data_media_id");
        by_mui(*mui, media != nullptr ? *media : std::string(), &results);
      } else if (toc != nullptr) {
        by_toc(*toc, &results);
      } else if (cmx != nullptr) {
        by_fingerprint(*cmx, options, &results);
      } else if (find_data(request, "quor_lookup_data_fpx_querydata") != nullptr) {
        return kNotOffered;  // only the DSP's own fingerprint text is indexed
      } else {
        by_text(request, options, &results);
      }
      // The sort is stable, so text hits of equal score keep the popularity order text_hits gave
      // them.
      std::stable_sort(
          results.begin(), results.end(),
          [](const AlbumResult& a, const AlbumResult& b) { return a.score > b.score; });
      if (failure.ok() && complete(results, options.result_limit)) {
        status = album_response(results, options.result_limit, out);
      }
    } else {
      return kNotOffered;
    }
    // The searches may have stopped halfway, so no response is built after a failure; the message
    // is kept for last_failure.
    if (!failure.ok()) {
      service.note_failure(failure.message);
      return kStoreFailure;
    }
    return status;
  }
};

CatalogueService::CatalogueService(std::unique_ptr<CatalogueStore> store)
    : store_(std::move(store)) {}

CatalogueService::~CatalogueService() = default;

// The index is built at the first call, and threads that arrive meanwhile wait for it. The outcome
// is kept: after a build that returned an error, later calls get NULL and the same error without
// another attempt.
const FingerprintIndex* CatalogueService::fingerprint_index(StoreResult* out_result) {
  std::call_once(index_once_, [this] { index_result_ = index_.build(*store_); });
  if (out_result != nullptr) *out_result = index_result_;
  return index_result_.ok() ? &index_ : nullptr;
}

std::string CatalogueService::last_failure() const {
  // The copy is made under the lock, so another thread's note_failure cannot change it while it is
  // read.
  std::lock_guard<std::mutex> guard(failure_mutex_);
  return last_failure_;
}

void CatalogueService::note_failure(const std::string& message) {
  std::lock_guard<std::mutex> guard(failure_mutex_);
  last_failure_ = message;
}

quor_status_t CatalogueService::answer(const Request& request, quor_gdo_handle_t* out_response) {
  if (out_response == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  // One request makes many store calls (a text lookup loads up to kTextAlbums albums): they
  // share one read of the catalogue.
  const std::unique_ptr<ReadScope> scope = store_->read_scope();
  // A new Impl for each call keeps the album cache and the failure apart when several threads ask
  // at once. It is declared after the read scope and so is destroyed before it.
  Impl impl(*this);
  return impl.answer(request, out_response);
}

}  // namespace orvex::catalogue
