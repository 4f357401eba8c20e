// Path metadata parser (part of the paths package, 0x09): extracts album artist, track artist,
// album, title, track number, disc number, year and genre from a file path by matching it
// against a fixed, ordered table of 129 naming templates.
//
// A template is literal text with fields written as "%" and a field letter; "\" separates
// directory levels, and the number of "\" in a template (0, 1 or 2) is the number of directory
// levels above the file name that it describes. Paths are read with "\" between levels
// (normalize "/" first) and cut to 259 bytes.
#pragma once

#include <cstdint>

#include "support/xrt_mem.h"
#include "support/xrt_status.h"
#include "support/xrt_stringmap.h"
#include "text/vrel_metadata.h"

namespace orvex {

struct XrtStringmap;

inline constexpr int32_t kPathTemplateCount = 129;
inline constexpr int32_t kPathNoTemplate = -1;

// Keys of the parsed values in a path map.
inline constexpr const char* kPathFieldTitle = "_path_field_title";
inline constexpr const char* kPathFieldArtistAlbum = "_path_field_artist_alb";
inline constexpr const char* kPathFieldArtistTrack = "_path_field_artist_trk";
inline constexpr const char* kPathFieldAlbum = "_path_field_album";
inline constexpr const char* kPathFieldTrackNumber = "_path_field_tracknum";
inline constexpr const char* kPathFieldDiscNumber = "_path_field_discnum";
inline constexpr const char* kPathFieldYear = "_path_field_year";
inline constexpr const char* kPathFieldGenre = "_path_field_genre";

// The template of an index, or NULL outside 0 to 128.
const char* xrt_paths_template(int32_t index);

// Chooses the template for path: the first that fits, else the fallback (the first template in
// which a text position met a number and no number field met text). On success *out_index is
// the index; kPathsNoTemplate with *out_index = -1 when none fits and there is no fallback;
// kPathsEmptyName when the path has an empty base name (nothing written).
Status xrt_paths_choose_template(const char* path, int32_t* out_index);

// Parses path with the template of template_index into map (a string map), storing each field
// under its key; an index outside 0 to 128 chooses the template first (its failure is returned
// and nothing is stored). A track number of 100 or more read while no disc number is stored
// gives disc value / 100 and the digits after it as the track. kPathsInvalidArg for a missing path
// or map or an empty base name; a failing store ends parsing with its status.
Status xrt_paths_parse(const char* path, int32_t template_index, XrtStringmap* map);

// The path fields of a FileInfo: its path block, the index of the chosen template and the path
// map that holds the parsed values (the block's texts point into it), owned by the fields.
struct PathFields {
  MetadataBlock block;
  int32_t template_index = kPathNoTemplate;
  Owner<XrtStringmap> map;
};

// Fills the path fields from a file name: normalizes its separators (in a copy), creates the
// path map when absent (thread-safe, case-sensitive keys; the fields own it), chooses the
// template when template_index is -1, parses, and for title, album artist, track artist, album
// title, track number and disc number whose parsed value is present and not empty sets the block
// field (texts point into the map, numbers read as unsigned decimals). The block is cleared first.
// Returns the status of choosing or parsing (kPathsNoTemplate when no template fits: the block
// stays empty).
Status xrt_paths_fill_path_fields(const char* file_name, PathFields* fields);

}  // namespace orvex
