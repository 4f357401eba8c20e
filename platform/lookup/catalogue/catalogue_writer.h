// Filling a catalogue: tracks described by their tags (or a listing) are grouped into albums,
// numbered, given TUIs and tags, a TOC from their lengths, and a MUI and media id from the TOC,
// and written. Writing the same tracks again adds nothing: albums are known again by their
// source key when their input has one, else by their artist, title and disc; tracks by their
// source key (the file they came from).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lookup/catalogue/catalogue_store.h"

namespace orvex::catalogue {

struct TrackInput {
  std::string title;
  std::string artist;        // track artist
  std::string album;         // album title
  std::string album_artist;  // "" when the tags have none
  uint32_t number = 0;       // 0 when unknown
  uint32_t disc = 0;
  uint32_t discs = 0;
  uint32_t year = 0;
  uint32_t duration_ms = 0;
  std::vector<uint32_t> fingerprint;
  std::string source_key;  // e.g. the file's path
};

struct AlbumInput {
  std::string title;
  std::string artist;
  uint32_t year = 0;
  std::string album_type;  // "" for the default
  bool compilation = false;
  uint32_t disc = 1;
  uint32_t discs = 1;
  std::string certifier;
  uint32_t popularity = 0;
  // What tells this album from others of the same artist, title and disc (two compilations both
  // called "Greatest Hits", say); "" to know the album by those. Writing an album again with the
  // same source key adds to it.
  std::string source_key;
  std::vector<TrackInput> tracks;
};

struct WriteStats {
  uint64_t albums_added = 0;
  uint64_t tracks_added = 0;
  uint64_t tracks_skipped = 0;  // already in the catalogue
};

// Groups tracks into albums by album artist (else a shared track artist, else "Various
// Artists"), album title and disc.
std::vector<AlbumInput> group_tracks(std::vector<TrackInput> tracks);

// Writes albums in one transaction per album.
StoreResult write_albums(CatalogueStore& store, const std::vector<AlbumInput>& albums,
                         WriteStats* stats);

}  // namespace orvex::catalogue
