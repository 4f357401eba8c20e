// Text correlation: how alike two pieces of catalogue text are, 0 to 100, and the comparers of
// whole records built on it (artists, albums, titles, same metadata, the track score of a file
// against a candidate).
//
// Scores and normalized keys are cached in a TextCorr object, one per query: a normalization
// cache (raw text to its key) and a score cache (the sum of the djb2 hashes of the two texts to
// four score bytes, byte k for mode k, 0xFF for not computed). Both caches are thread-safe and
// created on first use; the query creates the object with vrel_textcorr_create before its
// worker threads start and destroys it with the query.
//
// Every operation returns a status: kTextcorrInvalidArg for a missing object, text, block
// or out pointer; normalization and cache failures are returned as they are, with nothing cached.
#pragma once

#include <cstdint>

#include "support/xrt_mem.h"
#include "support/xrt_status.h"
#include "text/vrel_metadata.h"

namespace orvex {

// The object's statuses are the module's own codes (package 0x82); the text area does not include
// the library's public header, so they are built here from their package and code.
inline constexpr uint32_t kTextcorrPackage = 0x82;
inline constexpr uint32_t kTextcorrInvalidArg = make_failure(kTextcorrPackage, 0x1);
inline constexpr uint32_t kTextcorrNoMemory =
    make_failure(kTextcorrPackage, Status::kCodeOutOfMemory);
inline constexpr uint32_t kTextcorrNotFound = make_outcome(kTextcorrPackage, Status::kCodeNotFound);

// Modes of a score: the letter-pair modes of xrt_string_similarity.
inline constexpr uint32_t kTextcorrWholeText = 0;
inline constexpr uint32_t kTextcorrPerWord = 1;

struct TextCorr;

// A new object without caches (they are made on first use). kTextcorrNoMemory when out of
// memory.
Status vrel_textcorr_create(TextCorr** out_textcorr);
// Destroys the object and both caches; NULL accepted.
Status vrel_textcorr_destroy(TextCorr* textcorr);
// An owner frees its TextCorr itself; handing one to vrel_textcorr_destroy would free it twice.
Status vrel_textcorr_destroy(const Owner<TextCorr>& owner) = delete;
template <>
struct OwnerRelease<TextCorr>
    : ReleaseBy<TextCorr, static_cast<Status (*)(TextCorr*)>(vrel_textcorr_destroy)> {};

// The normalized key of text (xrt_textcorr_normalize with NORM_CORRELATION) through the
// normalization cache. The key belongs to the cache and lives as long as the object. An absent
// text (NULL, empty, first character not decodable) gives kTextcorrInvalidArg.
Status vrel_textcorr_normalized(TextCorr* textcorr, const char* text, const char** out_key);

// Correlation of a and b in mode 0 (whole text) or 1 (per word): the similarity of the raw texts
// and, when that is 1 to 99, the larger of it and the similarity of their normalized keys. An
// absent text scores 0 and is not cached. Another mode gives kTextcorrInvalidArg.
Status vrel_textcorr_score(TextCorr* textcorr, const char* a, const char* b, uint32_t mode,
                           uint32_t* out_score);

// True when one normalized key is a word prefix of the other or they share at least 60 % of the
// shorter key from the start (at least two characters). False when a text is absent or cannot be
// normalized.
Status vrel_textcorr_prefix_match(TextCorr* textcorr, const char* a, const char* b,
                                  bool* out_match);

// Best per-word score of the artists of two blocks: (album, album), (track, track),
// (album of a, track of b), (track of a, album of b), stopping at 100.
Status vrel_textcorr_artist_score(TextCorr* textcorr, const MetadataBlock* a,
                                  const MetadataBlock* b, uint32_t* out_score);
// Whole-text score of the album titles of two blocks.
Status vrel_textcorr_album_score(TextCorr* textcorr, const MetadataBlock* a, const MetadataBlock* b,
                                 uint32_t* out_score);
// Whole-text score of two titles, raised to 85 when they pass the prefix match.
Status vrel_textcorr_title_score(TextCorr* textcorr, const char* a, const char* b,
                                 uint32_t* out_score);
// True when album artist, track artist (per word), album title and track title (whole text) are
// each absent on both sides or score 100.
Status vrel_textcorr_same_metadata(TextCorr* textcorr, const MetadataBlock* a,
                                   const MetadataBlock* b, bool* out_same);

// Score of a file (its tag block and its path block) against a candidate's block. extended is
// AlbumID's text association (path fields and the adjustments for missing or swapped fields);
// main_canon is the candidate's flag (album composition 1), used by the plain form.
Status vrel_textcorr_track_score(TextCorr* textcorr, const MetadataBlock* file_tags,
                                 const MetadataBlock* file_path, const MetadataBlock* candidate,
                                 bool main_canon, bool extended, uint32_t* out_score);

// Key of the score cache for two texts: the sum of their djb2 hashes (so (a, b) and (b, a) share
// it). NULL reads as empty.
uint32_t vrel_textcorr_score_key(const char* a, const char* b);
// The four score bytes cached for the two texts (0xFF: mode not computed); kTextcorrNotFound
// when nothing is cached under their key. For diagnostics and tests.
Status vrel_textcorr_cached_scores(TextCorr* textcorr, const char* a, const char* b,
                                   uint32_t* out_value);

}  // namespace orvex
