// Filling a catalogue.
#include "lookup/catalogue/catalogue_writer.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "lookup/catalogue/catalogue_keys.h"

namespace orvex::catalogue {

namespace {

constexpr const char* kVarious = "Various Artists";

// The key an album is known again by. One given by the input has a prefix of its own, so that
// it never equals a key made from names.
std::string album_source(const AlbumInput& a) {
  if (!a.source_key.empty()) return "album-source\x1f" + a.source_key;
  return "album\x1f" + text_key(a.artist) + "\x1f" + text_key(a.title) + "\x1f" +
         std::to_string(a.disc);
}

// Track numbers 1..n: the tags' own numbers when they are distinct and form 1..n, else the
// tracks in order of their tag numbers and then their source keys.
void number_tracks(std::vector<TrackInput>* tracks) {
  std::sort(tracks->begin(), tracks->end(), [](const TrackInput& a, const TrackInput& b) {
    const uint32_t x = a.number == 0 ? UINT32_MAX : a.number;
    const uint32_t y = b.number == 0 ? UINT32_MAX : b.number;
    return std::tie(x, a.source_key) < std::tie(y, b.source_key);
  });
  for (size_t i = 0; i < tracks->size(); ++i) (*tracks)[i].number = static_cast<uint32_t>(i + 1);
}

}  // namespace

std::vector<AlbumInput> group_tracks(std::vector<TrackInput> tracks) {
  std::map<std::tuple<std::string, std::string, uint32_t>, AlbumInput> groups;
  std::vector<std::tuple<std::string, std::string, uint32_t>> order;
  // Tracks without an album artist are grouped by album title first; the album artist is the
  // shared track artist, or "Various Artists" when they differ.
  for (TrackInput& t : tracks) {
    const uint32_t disc = t.disc == 0 ? 1 : t.disc;
    auto key = std::make_tuple(text_key(t.album_artist), text_key(t.album), disc);
    auto [it, fresh] = groups.try_emplace(key);
    AlbumInput& a = it->second;
    if (fresh) {
      order.push_back(key);
      a.title = t.album.empty() ? t.title : t.album;
      a.artist = t.album_artist;
      a.disc = disc;
      a.discs = std::max(disc, t.discs);
    }
    a.year = std::max(a.year, t.year);
    a.discs = std::max(a.discs, t.discs);
    a.tracks.push_back(std::move(t));
  }
  std::vector<AlbumInput> albums;
  for (const auto& key : order) {
    AlbumInput& a = groups[key];
    if (a.artist.empty()) {
      std::set<std::string> artists;
      for (const TrackInput& t : a.tracks) artists.insert(text_key(t.artist));
      if (artists.size() <= 1) {
        a.artist = a.tracks.front().artist;
      } else {
        a.artist = kVarious;
        a.compilation = true;
        a.album_type = "quor_albumtype_compilation_multi";
      }
    }
    albums.push_back(std::move(a));
  }
  return albums;
}

StoreResult write_albums(CatalogueStore& store, const std::vector<AlbumInput>& albums,
                         WriteStats* stats) {
  for (const AlbumInput& input : albums) {
    StoreResult result = store.begin();
    if (!result.ok()) return result;
    Album album;
    album.title = input.title;
    album.artist = input.artist;
    album.year = input.year;
    album.album_type = input.album_type.empty() ? "quor_albumtype_maincannon" : input.album_type;
    album.compilation = input.compilation;
    album.disc = input.disc == 0 ? 1 : input.disc;
    album.discs = std::max(album.disc, input.discs);
    album.certifier = input.certifier;
    album.popularity = input.popularity;
    album.source_key = album_source(input);
    std::vector<Track> existing;
    result = store.album_by_source(album.source_key, &album);
    if (result.code == StoreResult::Code::kNotFound) {
      result = store.insert_album(&album);
      if (result.ok() && stats != nullptr) stats->albums_added += 1;
    } else if (result.ok()) {
      result = store.tracks_of_album(album.id, false, &existing);
    }
    // New tracks only; they are numbered after the ones already stored when those exist.
    std::vector<TrackInput> fresh;
    for (const TrackInput& t : input.tracks) {
      bool known = false;
      if (result.ok()) result = store.track_exists(t.source_key, &known);
      if (!result.ok()) break;
      if (known) {
        if (stats != nullptr) stats->tracks_skipped += 1;
      } else {
        fresh.push_back(t);
      }
    }
    if (result.ok() && !fresh.empty()) {
      if (existing.empty()) {
        number_tracks(&fresh);
      } else {
        uint32_t next = 0;
        for (const Track& t : existing) next = std::max(next, t.number);
        std::set<uint32_t> used;
        for (const Track& t : existing) used.insert(t.number);
        for (TrackInput& t : fresh) {
          if (t.number == 0 || !used.insert(t.number).second) t.number = ++next;
          next = std::max(next, t.number);
        }
      }
      for (const TrackInput& in : fresh) {
        Track track;
        track.album_id = album.id;
        track.number = in.number;
        track.title = in.title;
        track.artist = in.artist.empty() ? album.artist : in.artist;
        track.year = in.year;
        track.duration_ms = in.duration_ms;
        track.fingerprint = in.fingerprint;
        track.source_key = in.source_key;
        result = store.insert_track(&track);
        if (!result.ok()) break;
        if (stats != nullptr) stats->tracks_added += 1;
        existing.push_back(track);
      }
      if (result.ok()) {
        // The TOC of the disc as it now stands, from the lengths of its tracks in order.
        std::sort(existing.begin(), existing.end(),
                  [](const Track& a, const Track& b) { return a.number < b.number; });
        std::vector<uint32_t> lengths;
        bool all_known = true;
        for (const Track& t : existing) {
          lengths.push_back(t.duration_ms);
          all_known = all_known && t.duration_ms > 0;
        }
        album.track_count = static_cast<uint32_t>(existing.size());
        album.toc.clear();
        album.mui = 0;
        album.media_id.clear();
        if (all_known && lengths.size() <= 99) {
          album.toc = toc_from_lengths(lengths);
          album.mui = mui_of_toc(store.salt(), album.toc);
          album.media_id = media_id_of_toc(store.salt(), album.toc);
        }
        result = store.update_album(album);
      }
    }
    if (!result.ok()) {
      static_cast<void>(store.rollback());
      return result;
    }
    result = store.commit();
    if (!result.ok()) return result;
  }
  return StoreResult::success();
}

}  // namespace orvex::catalogue
