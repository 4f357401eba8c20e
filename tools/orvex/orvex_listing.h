// Library listings: what a library manager already knows of its files, one JSON object per line
// ("path", the tags, "duration_ms", "fingerprint" as the fingerprint component's text, and for
// synthetic libraries "truth", the track each file really is). orvex identify --listing reads one
// instead of scanning folders and decoding audio; orvex catalogue synth-library writes one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvex_media.h"

namespace orvex::tool {

// The longest line a listing may hold (a two-minute fingerprint takes about 5 KB).
inline constexpr size_t kListingLineMax = 1u << 20;

struct ListedFile {
  std::string path;  // as the host names the file; never empty
  FileTags tags;
  bool has_tags = false;  // any tag given
  uint32_t duration_ms = 0;
  std::string fingerprint;  // "" when none is known
};

// Reads one line of a listing. False with a reason in *error for a line that is not a JSON
// object, lacks a path, or holds a member of the wrong type or range; members it does not know
// (such as "truth") are passed over. *out is written only on success.
bool parse_listing_line(std::string_view line, ListedFile* out, std::string* error);

// The truth of a synthetic file, for scoring answers.
struct ListedTruth {
  uint64_t track = 0;  // the catalogue track's index in its generator
  uint32_t tui = 0;    // its TUI in the catalogue
  std::string title;
  std::string album;
  std::string album_artist;
  uint32_t year = 0;
  uint32_t number = 0;
  std::vector<std::string> noise;  // the kinds of mess the file got ("swapped", ...)
};

// One line (no newline) for a file and its truth.
std::string listing_line(const ListedFile& file, const ListedTruth& truth);

}  // namespace orvex::tool
