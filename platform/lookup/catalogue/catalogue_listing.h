// Listings: albums described in JSON for collections without tags.
//
//   {"albums": [{"title": "...", "artist": "...", "year": 1999, "type": "quor_albumtype_single",
//                "disc": 1, "discs": 2,
//                "tracks": [{"number": 1, "title": "...", "artist": "...", "file": "a/01.flac"}]}]}
//
// "title" of an album and of a track is required; everything else is optional. "file" is
// relative to the listing and is fingerprinted when present (by the caller, who reads audio).
#pragma once

#include <string>
#include <vector>

#include "lookup/catalogue/catalogue_writer.h"

namespace orvex::catalogue {

struct ListedTrack {
  TrackInput track;
  std::string file;  // "" when none
};

struct ListedAlbum {
  AlbumInput album;  // tracks left empty
  std::vector<ListedTrack> tracks;
};

// Parses a listing; false with a message naming the first problem.
bool parse_listing(const std::string& text, std::vector<ListedAlbum>* out, std::string* error);

}  // namespace orvex::catalogue
