// Result candidates: every result of a lookup response becomes a Candidate of the FileInfo that
// asked, scored against what the file says about itself, merged with what the file already holds
// and kept in a fixed order. Also the match types and album composition codes used across the
// identification.
//
// Locking: response reading, candidate merging and single-result selection hold the FileInfo
// lock; the query's list of all candidates is changed only by the identification thread.
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_status.h"
#include "text/vrel_metadata.h"

namespace orvex {

struct Query;
struct FileInfo;

// Unit name of the candidates in log records.
inline constexpr const char* kUnitResult = "vrel_result";

// How a candidate was found.
enum MatchType : uint32_t {
  VREL_MATCH_TYPE_NONE = 1,
  VREL_MATCH_TYPE_TEXT_CONTRIB = 2,
  VREL_MATCH_TYPE_TEXT_ALBUM = 3,
  VREL_MATCH_TYPE_TEXT_TRACK = 4,
  VREL_MATCH_TYPE_ASSOCIATED_TEXT = 5,
  VREL_MATCH_TYPE_TEXT_ON_WF = 6,
  VREL_MATCH_TYPE_WF = 7,
  VREL_MATCH_TYPE_ASSOCIATED_ID = 8,
  VREL_MATCH_TYPE_TOC = 9,
  VREL_MATCH_TYPE_MUI = 10,
  VREL_MATCH_TYPE_TUI = 11,
  VREL_MATCH_TYPE_SERVICE_ALBUMID = 12,
};

// The name the debug trace prints for a match type ("VREL_MATCH_TYPE_INVALID" for any other value).
const char* match_type_name(uint32_t match_type);

// Album composition codes; 0 marks a candidate that is not an album result.
inline constexpr uint32_t kCompNone = 0;
inline constexpr uint32_t kCompMainCanon = 1;
inline constexpr uint32_t kCompMainCollection = 2;
inline constexpr uint32_t kCompSingleArtist = 3;
inline constexpr uint32_t kCompUnknown = 4;
inline constexpr uint32_t kCompMultiArtist = 5;
inline constexpr uint32_t kCompSingle = 6;
inline constexpr uint32_t kCompMusicService = 7;
inline constexpr uint32_t kCompBootlegSingle = 8;
inline constexpr uint32_t kCompBootlegMulti = 9;
inline constexpr uint32_t kCompOther = 10;
inline constexpr uint32_t kCompPersonal = 11;
inline constexpr uint32_t kCompOtherType = 1000;

// Composition code and single-artist flag of an album type string (exact comparison).
struct AlbumComposition {
  uint32_t code;
  bool single_artist;
};
AlbumComposition album_composition_of_type(const char* album_type);
// The debug name of a composition code (":COMP_MAINCANNON" ... ":COMP_?").
const char* composition_name(uint32_t code);

// One result kept for a file. The six fields of `block` (album artist, album title, disc number,
// track artist, track title, track number) are the MetadataBlock the text comparers read; its
// four texts are owned by the candidate.
struct Candidate {
  quor_gdo_handle_t gdo = nullptr;  // the album (or match) GDO; one reference held
  const char* context = nullptr;    // context name of gdo (borrowed from gdo)
  uint32_t album_tui = 0;           // "quor_val_tui" of the album
  const char* tui_tag = nullptr;    // "quor_val_tui_tag" of the album (borrowed from gdo)
  uint32_t text_score = 0;          // 0 to 100
  uint32_t match_type = 0;
  uint8_t match_conf = 0;
  uint8_t full_result = 0;   // the album GDO is complete, or was fetched in full
  uint8_t full_content = 0;  // fetched in full with the content options
  MetadataBlock block;       // display texts (owned), disc number, matched track number
  uint32_t album_year = 0;
  uint32_t album_track_count = 0;
  uint32_t album_comp = kCompNone;
  uint32_t lookup_count = 0;  // "_sdkmgr_val_lookup_cnt", 20 when absent or 0
  uint32_t track_tui = 0;
  uint32_t track_year = 0;
  FileInfo* fileinfo = nullptr;  // the FileInfo the candidate belongs to (none while temporary)
  uint8_t certified = 0;
  uint8_t single_artist = 0;
  uint8_t albumid_flag = 0;  // taken by the album grouping
  uint8_t chosen = 0;        // kept by single-result selection
};

// An entry of a FileInfo's track index: a track of a candidate's album.
struct TrackIndexEntry {
  Candidate* candidate = nullptr;
  uint32_t track_tui = 0;
  uint32_t track_number = 0;
};

// Reads every result of a lookup response into the FileInfo's candidates (match type of the
// lookup kind that asked). Missing "quor_val_resultcount": the GDO's error, no candidate made.
// Reading ends when the response's children end, whatever count it claims.
Status response_read(FileInfo* fileinfo, uint32_t match_type, quor_gdo_handle_t response);

// Creates a temporary candidate (fileinfo NULL) over gdo (a new reference is taken). Album
// results without TUI or TUI tag fail with 0x90820003.
Status candidate_create(Query* query, quor_gdo_handle_t gdo, uint32_t match_type,
                        uint32_t track_number, Candidate** out_candidate);
// Frees a temporary candidate (not held by a FileInfo): its texts and its GDO reference. NULL
// accepted.
void candidate_free(Candidate* candidate);

// Merges a copy of candidate into the FileInfo (the caller keeps and frees its own). The record
// that holds the result afterwards (the new copy or the entry it merged into) goes to
// out_kept when given. A weak candidate is refused with 0x10820003 (not an error).
Status candidate_add(FileInfo* fileinfo, const Candidate* candidate, Candidate** out_kept);

// Order of a FileInfo's candidates (comparator of its candidate list over Candidate pointers):
// negative when a is better.
int candidate_compare(const void* a, const void* b);
// Order of a FileInfo's candidate index: by (album TUI, track number).
int candidate_index_compare(const void* a, const void* b);
// Order of the query's list of all candidates: by album TUI.
int candidate_tui_compare(const void* a, const void* b);

// Delete callback of a FileInfo's candidate list: withdraws the candidate from the FileInfo's
// candidate index, the query's list of all candidates and every track-index entry that points
// to it, then frees it.
void candidate_release(void* candidate);

// The track of album (a "quor_ctx_album" GDO) that best fits the file by text, and its track
// score; track 0 with score 0 when the file has nothing to compare.
Status album_best_track(FileInfo* fileinfo, quor_gdo_handle_t album, uint32_t* out_track,
                        uint32_t* out_score);

// Single-result reduction of a file's candidates for the run state word of the current run.
Status candidates_select_single(FileInfo* fileinfo, uint32_t run_state);

}  // namespace orvex
