// Candidates: one record per result of a lookup response kept for a file. This unit builds them
// from album and match GDOs, merges a new one into what the file already holds, keeps the file's
// candidate list, its index by (album TUI, track number), its track index and the query's list of
// all candidates in step, and withdraws a candidate from all of them when it goes.
#include <cstdint>

#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_state.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_result.h"
#include "result/vrel_result_internal.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"
#include "text/vrel_textcorr.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitResult;

constexpr const char* kContextAlbum = "quor_ctx_album";
constexpr const char* kContextContributor = "quor_ctx_contributor";
constexpr const char* kTypeUnknown = "quor_albumtype_unknown";
constexpr const char* kTypeSingle = "quor_albumtype_single";
constexpr const char* kTypeCompilationMulti = "quor_albumtype_compilation_multi";
constexpr const char* kVariousArtists = "Various Artists";
constexpr uint32_t kDefaultLookupCount = 20;

// One row ties an album type string to its code, trace name and single-artist flag, so
// album_composition_of_type and composition_name search the same table from opposite ends.
struct CompositionRow {
  const char* type;
  uint32_t code;
  const char* name;
  bool single_artist;
};

// Type strings and codes each occur once, so the first match is the only one. kCompNone and
// kCompOtherType have no row: the first marks results that are not albums, the second is what a
// type string outside the table gets.
constexpr CompositionRow kCompositions[] = {
    {"quor_albumtype_maincannon", kCompMainCanon, ":COMP_MAINCANNON", true},
    {"quor_albumtype_maincannon_collection", kCompMainCollection, ":COMP_MAINCOLLECTION", true},
    {"quor_albumtype_compilation_single", kCompSingleArtist, ":COMP_SINGLEARTIST", true},
    {"quor_albumtype_unknown", kCompUnknown, ":COMP_UNKNOWN", true},
    {"quor_albumtype_compilation_multi", kCompMultiArtist, ":COMP_MULTIARTIST", false},
    {"quor_albumtype_single", kCompSingle, ":COMP_SINGLE", true},
    {"quor_albumtype_music_service", kCompMusicService, ":COMP_MUSICSERVICE", false},
    {"quor_albumtype_bootleg_single", kCompBootlegSingle, ":COMP_BOOTSINGLE", true},
    {"quor_albumtype_bootleg_multi", kCompBootlegMulti, ":COMP_BOOTMULTI", false},
    {"quor_albumtype_other", kCompOther, ":COMP_OTHER", false},
    {"quor_albumtype_personal_burn", kCompPersonal, ":COMP_PERSONAL", false},
};

// The trace has no name of its own for TOC results: they print as invalid.
constexpr const char* kMatchTypeNames[] = {
    "VREL_MATCH_TYPE_NONE",
    "VREL_MATCH_TYPE_TEXT_CONTRIB",
    "VREL_MATCH_TYPE_TEXT_ALBUM",
    "VREL_MATCH_TYPE_TEXT_TRACK",
    "VREL_MATCH_TYPE_ASSOCIATED_TEXT",
    "VREL_MATCH_TYPE_TEXT_ON_WF",
    "VREL_MATCH_TYPE_WF",
    "VREL_MATCH_TYPE_ASSOCIATED_ID",
    "VREL_MATCH_TYPE_INVALID",
    "VREL_MATCH_TYPE_MUI",
    "VREL_MATCH_TYPE_TUI",
    "VREL_MATCH_TYPE_SERVICE_ALBUMID",
};

const quor_gdo_interface_t* gdo_table() { return module_gdo(); }

// Copy of the display text "quor_val_display" of the child child_key of object. Absent (NULL,
// status 0) when anything on the way is missing; only running out of memory is a failure.
Status display_of(quor_gdo_handle_t object, const char* child_key, char** out_text) {
  *out_text = nullptr;
  // The text found below belongs to the child, which is held only until this function returns, so
  // the caller gets a duplicate and must free it.
  GdoRef child;
  ORVEX_TRY(gdo_child(object, child_key, 1, child.out()));
  if (child.get() == nullptr) return kOk;
  const char* text = nullptr;
  // A child without a display value is treated like a missing child: the text stays NULL and the
  // status is fine.
  if (gdo_table()->gdo_value_get(child.get(), "quor_val_display", 1, &text) != 0 ||
      text == nullptr) {
    return kOk;
  }
  *out_text = xrt_string_dup(text);
  if (*out_text == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  return kOk;
}

// The artist display text of object: an album's artist child, a contributor itself; other
// contexts have none.
Status artist_of(quor_gdo_handle_t object, const char* context, char** out_text) {
  *out_text = nullptr;
  // A contributor result carries its name directly, while an album needs one more step through its
  // artist child. With any other context the text stays NULL, which the callers store as an absent
  // artist.
  if (xrt_string_equal(context, kContextContributor, false)) {
    return display_of(object, "quor_ctx_name!off", out_text);
  }
  if (!xrt_string_equal(context, kContextAlbum, false)) return kOk;
  GdoRef artist;
  ORVEX_TRY(gdo_child(object, "quor_ctx_artist!", 1, artist.out()));
  if (artist.get() == nullptr) return kOk;
  return display_of(artist.get(), "quor_ctx_name!off", out_text);
}

// Chooses the type string that decides the composition. The album's own type comes first, then a
// guess from track count and compilation flag, and a "Various Artists" album artist overrides
// both. It reads album_track_count and block.album_artist, so read_album and the artist text must
// come before it. The result counts only when out_status is ok.
const char* composition_type(Query* query, quor_gdo_handle_t album, const Candidate* candidate,
                             Status* out_status) {
  *out_status = kOk;
  const char* type = gdo_text(album, "_sdkmgr_album_oar");
  if (type == nullptr) {
    type = kTypeUnknown;
    // A track count of 0 means the album gave none and must not pass for a single, hence the lower
    // bound. An album of 2 tracks becomes a single; one of 12 tracks, or of unknown length, goes
    // on to the compilation flag.
    if (candidate->album_track_count >= 1 && candidate->album_track_count <= 3) {
      type = kTypeSingle;
    } else if (xrt_string_to_bool(gdo_text(album, "quor_val_albumcompflag"))) {
      type = kTypeCompilationMulti;
    }
  }
  // Already the type that the artist check could lead to, so the comparison is spared.
  if (xrt_string_equal(type, kTypeCompilationMulti, false)) return type;
  const char* artist = candidate->block.album_artist;
  if (!text_present(artist)) return type;
  // An explicit type is overruled here too: an album typed as single whose artist scores 85
  // against "Various Artists" ends as compilation_multi, so its code goes from 6 to 5 and its
  // single-artist flag is cleared.
  uint32_t score = 0;
  *out_status = vrel_textcorr_score(query != nullptr ? query->textcorr.get() : nullptr, artist,
                                    kVariousArtists, kTextcorrPerWord, &score);
  if (!out_status->ok()) return type;
  return score >= 85 ? kTypeCompilationMulti : type;
}

// The album values and the matched track's values of an album candidate.
Status read_album(Candidate* candidate) {
  // The track number asked for must already be in block.track_number, since it selects the track
  // child. Texts are stored in the candidate as soon as they are made, so an early return leaves
  // them to the candidate's owner.
  quor_gdo_handle_t album = candidate->gdo;
  GdoRef track;
  ORVEX_TRY(gdo_child(album, "quor_ctx_track!number", candidate->block.track_number, track.out()));
  // An album without the track asked for cannot give this candidate: not found, so that the
  // reader skips the result.
  if (track.get() == nullptr) return QUOR_ORVEXFILE_NOT_FOUND;
  // The disc number is set only for sets of more than one disc; otherwise the block keeps its
  // default.
  if (gdo_number(album, "quor_val_albumtotalset") > 1) {
    candidate->block.disc_number = gdo_number(album, "quor_val_albumdiscset");
  }
  candidate->album_track_count = gdo_number(album, "quor_val_albumtrackcnt");
  candidate->album_year = gdo_number(album, "quor_val_year");
  const char* track_context = nullptr;
  // A failed context read leaves no context, and artist_of then reports no track artist instead of
  // failing the whole candidate.
  if (gdo_table()->gdo_context_get(track.get(), &track_context) != 0) track_context = nullptr;
  char* text = nullptr;
  ORVEX_TRY(artist_of(track.get(), track_context, &text));
  candidate->block.track_artist = text;
  ORVEX_TRY(display_of(track.get(), "quor_ctx_title!off", &text));
  candidate->block.track_title = text;
  candidate->track_year = gdo_number(track.get(), "quor_val_year");
  candidate->track_tui = gdo_number(track.get(), "quor_val_tui");
  return kOk;
}

// Frees what a candidate owns (texts, GDO reference) without freeing the record.
void free_contents(Candidate* candidate) {
  // The block declares its texts as const for the comparers, but the candidate allocated them, so
  // the const is cast away only to free them. The pointers are cleared afterwards, which makes a
  // second call harmless.
  xrt_string_free(const_cast<char*>(candidate->block.album_artist));
  xrt_string_free(const_cast<char*>(candidate->block.album_title));
  xrt_string_free(const_cast<char*>(candidate->block.track_artist));
  xrt_string_free(const_cast<char*>(candidate->block.track_title));
  candidate->block.album_artist = candidate->block.album_title = nullptr;
  candidate->block.track_artist = candidate->block.track_title = nullptr;
  // context and tui_tag are borrowed from this GDO. They are not cleared here, so they must not be
  // read once the reference is gone.
  if (candidate->gdo != nullptr) static_cast<void>(gdo_table()->gdo_release(candidate->gdo));
  candidate->gdo = nullptr;
}

// A text copy that fails only when memory runs out (NULL stays NULL).
bool copy_text(const char* text, const char** out_copy) {
  *out_copy = nullptr;
  if (text == nullptr) return true;
  *out_copy = xrt_string_dup(text);
  return *out_copy != nullptr;
}

// Owns a candidate until it is handed on.
class CandidateOwner {
 public:
  // Takes ownership at once: until release() is called, leaving the scope in any way frees the
  // candidate with its texts and GDO reference. A NULL candidate is accepted, as candidate_free
  // ignores it.
  explicit CandidateOwner(Candidate* candidate) : candidate_(candidate) {}
  CandidateOwner(const CandidateOwner&) = delete;
  CandidateOwner& operator=(const CandidateOwner&) = delete;
  ~CandidateOwner() { candidate_free(candidate_); }
  [[nodiscard]] Candidate* get() const { return candidate_; }
  Candidate* operator->() const { return candidate_; }
  [[nodiscard]] Candidate* release() {
    Candidate* out = candidate_;
    candidate_ = nullptr;
    return out;
  }

 private:
  Candidate* candidate_;
};

// A copy of candidate with its own texts and its own GDO reference.
Status candidate_copy(const Candidate* candidate, Candidate** out_copy) {
  // The whole record is assigned first, which for a moment leaves two records with the same owned
  // pointers. They are cleared before anything can fail, or the owner's destructor would free the
  // source's texts and release its reference.
  CandidateOwner copy(create<Candidate>());
  if (copy.get() == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  *copy.get() = *candidate;
  copy->block.album_artist = copy->block.album_title = nullptr;
  copy->block.track_artist = copy->block.track_title = nullptr;
  copy->gdo = nullptr;
  if (!copy_text(candidate->block.album_artist, &copy->block.album_artist) ||
      !copy_text(candidate->block.album_title, &copy->block.album_title) ||
      !copy_text(candidate->block.track_artist, &copy->block.track_artist) ||
      !copy_text(candidate->block.track_title, &copy->block.track_title)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  }
  if (candidate->gdo != nullptr) {
    // The reference is taken before the pointer is stored, so a failed addref leaves nothing for
    // the destructor to release. The borrowed context and tui_tag stay valid in the copy because
    // it holds the same GDO.
    Status status = gdo_table()->gdo_addref(candidate->gdo);
    if (!status.ok()) return ORVEX_FAIL(as_own_memory_status(status));
    copy->gdo = candidate->gdo;
  }
  *out_copy = copy.release();
  return kOk;
}

// Turns match type and text score into the high-confidence flag. Identifier matches need no text
// support, fingerprint matches need 70 and text matches 85. A score of 75 therefore gives 1 for
// VREL_MATCH_TYPE_WF but 0 for VREL_MATCH_TYPE_TEXT_TRACK. The types not listed, TOC among them,
// get 0 at any score.
uint8_t match_conf_of(uint32_t match_type, uint32_t text_score) {
  switch (match_type) {
    case VREL_MATCH_TYPE_TEXT_ALBUM:
    case VREL_MATCH_TYPE_TEXT_TRACK:
    case VREL_MATCH_TYPE_ASSOCIATED_TEXT:
      return text_score >= 85 ? 1 : 0;
    case VREL_MATCH_TYPE_TEXT_ON_WF:
    case VREL_MATCH_TYPE_WF:
      return text_score >= 70 ? 1 : 0;
    case VREL_MATCH_TYPE_ASSOCIATED_ID:
    case VREL_MATCH_TYPE_MUI:
    case VREL_MATCH_TYPE_TUI:
      return 1;
    default:
      return 0;
  }
}

// Takes every field out of src into dst except those that identify dst within its file: its
// FileInfo, match type, text score, grouping mark and selection mark. dst's own texts and GDO
// reference go; src is left empty (the caller frees the record).
void take_data(Candidate* dst, Candidate* src) {
  // These five are saved before the assignment below overwrites the whole record, and are put back
  // after it.
  const uint32_t match_type = dst->match_type;
  const uint32_t text_score = dst->text_score;
  const uint8_t albumid_flag = dst->albumid_flag;
  const uint8_t chosen = dst->chosen;
  FileInfo* fileinfo = dst->fileinfo;
  // Must come before the assignment, which would otherwise lose the only pointers to dst's texts
  // and its GDO reference.
  free_contents(dst);
  *dst = *src;
  // Both records now point to the same texts and GDO. Clearing src leaves dst as the one owner, so
  // freeing src later does no harm. The borrowed context and tui_tag move together with the GDO
  // they belong to.
  src->block.album_artist = src->block.album_title = nullptr;
  src->block.track_artist = src->block.track_title = nullptr;
  src->gdo = nullptr;
  dst->match_type = match_type;
  dst->text_score = text_score;
  dst->albumid_flag = albumid_flag;
  dst->chosen = chosen;
  dst->fileinfo = fileinfo;
}

// Withdraws every entry of fileinfo's track index that points to candidate.
void track_entries_withdraw(FileInfo* fileinfo, const Candidate* candidate) {
  uint32_t count = 0;
  if (!xrt_vector_count(fileinfo->track_index, &count).ok()) return;
  // Runs from the end because a deletion shifts the entries behind it: after index 4 is deleted,
  // indexes 3 to 0 still name the entries not yet looked at.
  for (uint32_t i = count; i > 0; --i) {
    void* element = nullptr;
    if (!xrt_vector_get(fileinfo->track_index, i - 1, &element).ok()) continue;
    if (static_cast<TrackIndexEntry*>(element)->candidate == candidate) {
      xrt_vector_delete(fileinfo->track_index, i - 1).ignore();
    }
  }
}

// Adds one track index entry per "quor_ctx_track!" child of candidate's album. On failure the
// entries made so far are withdrawn again.
Status track_entries_add(FileInfo* fileinfo, Candidate* candidate) {
  if (candidate->gdo == nullptr) return kOk;
  uint32_t tracks = 0;
  // An album whose tracks cannot be counted simply gets no entries; that is not a failure.
  if (gdo_table()->gdo_child_count(candidate->gdo, "quor_ctx_track!", &tracks) != 0) return kOk;
  for (uint32_t i = 1; i <= tracks; ++i) {
    GdoRef track;
    Status status = gdo_child(candidate->gdo, "quor_ctx_track!", i, track.out());
    // A track that is missing at its ordinal is skipped; the remaining ordinals are still tried.
    if (status.ok() && track.get() == nullptr) continue;
    TrackIndexEntry* entry = nullptr;
    if (status.ok()) {
      entry = create<TrackIndexEntry>();
      status = entry != nullptr ? xrt_vector_add(fileinfo->track_index, entry)
                                : Status(QUOR_ORVEXFILE_E_NO_MEMORY);
    }
    if (!status.ok()) {
      // The list did not take this entry, so it is freed here; it is NULL when the child or the
      // allocation failed. Entries from earlier rounds already carry the candidate pointer, by
      // which the withdrawal finds them.
      mem_free(entry);
      track_entries_withdraw(fileinfo, candidate);
      return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
    }
    entry->candidate = candidate;
    entry->track_tui = gdo_number(track.get(), "quor_val_tui");
    entry->track_number = gdo_number(track.get(), "quor_val_tracknumber");
  }
  return kOk;
}

// Tells whether candidate is the one that carries its album's tracks in the index.
// candidate_accept adds them only with the first candidate of an album, so a later candidate of
// the same album has none.
bool track_entries_present(FileInfo* fileinfo, const Candidate* candidate) {
  uint32_t count = 0;
  if (!xrt_vector_count(fileinfo->track_index, &count).ok()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    if (xrt_vector_get(fileinfo->track_index, i, &element).ok() &&
        static_cast<TrackIndexEntry*>(element)->candidate == candidate) {
      return true;
    }
  }
  return false;
}

// Takes element out of list when it is there (no delete callback).
void withdraw(XrtVector* list, const void* element) {
  // Searches for this very element, not one that compares equal: the query's list can hold several
  // candidates with the same album TUI, and only the given one may go. A missing list or element
  // is accepted, so this also serves to undo a half-finished filing.
  uint32_t index = 0;
  if (list != nullptr && xrt_vector_find_item(list, element, &index).ok()) {
    xrt_vector_remove(list, index, nullptr).ignore();
  }
}

// Scores a new candidate against the file, refuses a weak one, and files it in the file's list
// and index and in the query's list (with its track index entries when its album is new to the
// query). On any failure the candidate is withdrawn from everything again and freed.
Status candidate_accept(FileInfo* fileinfo, Candidate* candidate) {
  // From here every early return frees the candidate, the refusal of a weak one included, so the
  // caller must have given up its own ownership before the call.
  CandidateOwner owner(candidate);
  Query* query = fileinfo->query;
  uint32_t score = 0;
  ORVEX_TRY(vrel_textcorr_track_score(query != nullptr ? query->textcorr.get() : nullptr,
                                      &fileinfo->tags, &fileinfo->path.block, &candidate->block,
                                      candidate->album_comp == kCompMainCanon, false, &score));
  candidate->text_score = score;
  const uint32_t type = candidate->match_type;
  // Only three text-based types can be refused. A score of 35 drops a TEXT_ALBUM candidate but
  // keeps a TEXT_TRACK one, and a plain fingerprint or identifier match stays even with a score of
  // 0.
  if ((type == VREL_MATCH_TYPE_TEXT_ALBUM && score < 40) ||
      ((type == VREL_MATCH_TYPE_TEXT_TRACK || type == VREL_MATCH_TYPE_TEXT_ON_WF) && score < 30)) {
    return QUOR_ORVEXFILE_NOT_FOUND;
  }
  candidate->match_conf = match_conf_of(type, score);

  XrtVector* all = query != nullptr ? query->candidates.get() : nullptr;
  bool album_new = true;
  if (all != nullptr) {
    // The list is put in album TUI order for the search. The search has to happen before this
    // candidate is added, or it would find itself and no album would ever count as new. With
    // tracks 3 and 7 of one album, the first brings the track entries and the second finds the
    // album present.
    ORVEX_TRY(as_own_memory_status(xrt_vector_sort(all, candidate_tui_compare, false)));
    album_new = !xrt_vector_find(all, candidate, nullptr).ok();
  }

  candidate->fileinfo = fileinfo;
  Status status = xrt_vector_add(fileinfo->candidates, candidate);
  if (!status.ok()) {
    candidate->fileinfo = nullptr;
    return ORVEX_FAIL(status.is_out_of_memory() ? Status(QUOR_ORVEXFILE_E_NO_MEMORY) : status);
  }
  // The file's list holds the candidate now, so the local owner must let go or it would be freed
  // twice.
  static_cast<void>(owner.release());
  status = xrt_vector_add(fileinfo->candidate_index, candidate);
  if (status.ok() && all != nullptr) status = xrt_vector_add(all, candidate);
  if (status.ok() && album_new) status = track_entries_add(fileinfo, candidate);
  // The candidate is first taken out of the file's list, which candidate_release does not touch.
  // candidate_release then withdraws it from the index, the query's list and the track entries,
  // whichever of them it had reached, and frees it.
  if (!status.ok()) {
    withdraw(fileinfo->candidates, candidate);
    candidate_release(candidate);
    return ORVEX_FAIL(status.is_out_of_memory() ? Status(QUOR_ORVEXFILE_E_NO_MEMORY) : status);
  }
  if (score > fileinfo->best_text_score) fileinfo->best_text_score = score;
  if (candidate->album_comp == kCompNone) ++fileinfo->comp0_count;
  return kOk;
}

// E takes N's data (keeping what take_data keeps); the file's count of composition 0, the
// high-confidence flag and E's track index entries follow.
Status merge_into(FileInfo* fileinfo, Candidate* existing, Candidate* incoming) {
  // Only a candidate that had track entries gets them again, so an album carried by another
  // candidate is not indexed a second time.
  const bool had_entries = track_entries_present(fileinfo, existing);
  // The old composition leaves the count before take_data overwrites it, and the new one is
  // counted afterwards. Replacing composition 0 by 1 lowers the count by one; 0 by 0 leaves it as
  // it was.
  if (existing->album_comp == kCompNone && fileinfo->comp0_count > 0) --fileinfo->comp0_count;
  take_data(existing, incoming);
  if (existing->album_comp == kCompNone) ++fileinfo->comp0_count;
  existing->match_conf = match_conf_of(existing->match_type, existing->text_score);
  if (!had_entries) return kOk;
  // The entries are rebuilt because they describe the tracks of the former GDO, and the new one
  // may list more of them.
  track_entries_withdraw(fileinfo, existing);
  return track_entries_add(fileinfo, existing);
}

}  // namespace

// Returns the first value of key, or NULL when the GDO or the value is missing. The text is
// borrowed: it must not be freed, and it must be copied if it has to outlive the GDO.
const char* gdo_text(quor_gdo_handle_t gdo, const char* key) {
  const char* text = nullptr;
  if (gdo == nullptr || gdo_table()->gdo_value_get(gdo, key, 1, &text) != 0) return nullptr;
  return text;
}

// A child that cannot be had is no error: the status is fine and *out_child is NULL, so callers
// must test both. Running out of memory is the one failure passed on. The caller owns the
// reference to a child it receives.
Status gdo_child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                 quor_gdo_handle_t* out_child) {
  *out_child = nullptr;
  quor_gdo_handle_t child = nullptr;
  const Status status = gdo_table()->gdo_child_get(gdo, key, ordinal, 0, &child);
  if (status.is_out_of_memory()) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  if (status.ok()) *out_child = child;
  return kOk;
}

// Callers read 0 as "no value": candidate_create rejects an album TUI of 0 and replaces a lookup
// count of 0 by the default.
uint32_t gdo_number(quor_gdo_handle_t gdo, const char* key) {
  return xrt_string_to_uint(gdo_text(gdo, key));
}

// Text counts as present when its first code point can be decoded and is not 0, so a string that
// starts with malformed UTF-8 is treated as absent. Only the local pointer is advanced.
bool text_present(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  uint32_t code_point = 0;
  return xrt_utf8_next(&text, &code_point).ok() && code_point != 0;
}

const char* match_type_name(uint32_t match_type) {
  if (match_type < VREL_MATCH_TYPE_NONE || match_type > VREL_MATCH_TYPE_SERVICE_ALBUMID) {
    return "VREL_MATCH_TYPE_INVALID";
  }
  // The enum starts at 1 and the table at 0, so VREL_MATCH_TYPE_WF, value 7, reads slot 6. A new
  // match type needs its name at the same place in the table and the upper bound above moved
  // along.
  return kMatchTypeNames[match_type - VREL_MATCH_TYPE_NONE];
}

AlbumComposition album_composition_of_type(const char* album_type) {
  for (const CompositionRow& row : kCompositions) {
    if (xrt_string_equal(album_type, row.type, false)) return {row.code, row.single_artist};
  }
  // A type string outside the table gets 1000, which candidate_compare places behind every listed
  // composition, and it does not count as single artist.
  return {kCompOtherType, false};
}

const char* composition_name(uint32_t code) {
  for (const CompositionRow& row : kCompositions) {
    if (row.code == code) return row.name;
  }
  return ":COMP_?";
}

Status candidate_create(Query* query, quor_gdo_handle_t gdo, uint32_t match_type,
                        uint32_t track_number, Candidate** out_candidate) {
  if (gdo == nullptr || out_candidate == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  CandidateOwner candidate(create<Candidate>());
  if (candidate.get() == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  Status status = gdo_table()->gdo_addref(gdo);
  if (!status.ok()) return ORVEX_FAIL(status);
  // Stored only after the addref succeeded, because the owner's destructor releases whatever GDO
  // it finds here.
  candidate->gdo = gdo;
  if (gdo_table()->gdo_context_get(gdo, &candidate->context) != 0) candidate->context = nullptr;
  candidate->match_type = match_type;
  candidate->block.track_number = track_number;

  const bool album = xrt_string_equal(candidate->context, kContextAlbum, false);
  char* text = nullptr;
  // artist_of and display_of reset text to NULL before they do anything else, so the variable can
  // be reused without passing an earlier text on twice.
  ORVEX_TRY(artist_of(gdo, candidate->context, &text));
  candidate->block.album_artist = text;
  ORVEX_TRY(display_of(gdo, "quor_ctx_title!off", &text));
  candidate->block.album_title = text;
  if (album) {
    // Needed before composition_type, which looks at the track count read here. It also ends the
    // creation with a plain not-found status when the album lacks the track.
    ORVEX_TRY(read_album(candidate.get()));
    candidate->album_tui = gdo_number(gdo, "quor_val_tui");
    candidate->tui_tag = gdo_text(gdo, "quor_val_tui_tag");
    // The file's candidate index and the query's list are both ordered by album TUI, so an album
    // without one could not be told apart from others.
    if (candidate->album_tui == 0 || xrt_string_is_empty(candidate->tui_tag)) {
      return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_DATA);
    }
    const char* type = composition_type(query, gdo, candidate.get(), &status);
    if (!status.ok()) return as_own_memory_status(status);
    const AlbumComposition composition = album_composition_of_type(type);
    candidate->album_comp = composition.code;
    candidate->single_artist = composition.single_artist ? 1 : 0;
  }
  candidate->certified =
      xrt_string_equal(gdo_text(gdo, "_sdkmgr_val_certifier"), "norvale", true) ? 1 : 0;
  candidate->full_result = xrt_string_to_bool(gdo_text(gdo, "quor_val_full_result")) ? 1 : 0;
  candidate->lookup_count = gdo_number(gdo, "_sdkmgr_val_lookup_cnt");
  if (candidate->lookup_count == 0) candidate->lookup_count = kDefaultLookupCount;
  *out_candidate = candidate.release();
  return kOk;
}

void candidate_free(Candidate* candidate) {
  if (candidate == nullptr) return;
  free_contents(candidate);
  destroy(candidate);
}

namespace {

// Works on a private copy, so the caller's candidate is never changed. A result the file does not
// hold yet is scored and filed by candidate_accept. One it already holds, by album TUI and track
// number, is merged into the existing record, which stays at its address so that the lists and the
// track index pointing to it remain valid.
Status merge_or_accept(FileInfo* fileinfo, const Candidate* candidate, Candidate** out_kept) {
  if (fileinfo == nullptr || candidate == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  ScopedLock guard(fileinfo->lock);
  Candidate* copy = nullptr;
  ORVEX_TRY(candidate_copy(candidate, &copy));
  CandidateOwner incoming(copy);
  // The copy took over the source's FileInfo pointer; it belongs to no file until candidate_accept
  // files it.
  incoming->fileinfo = nullptr;
  // Done before the candidate is scored, so the type also counts when the candidate is then
  // refused as weak.
  if (incoming->match_type > fileinfo->best_match_type) {
    fileinfo->best_match_type = incoming->match_type;
  }

  uint32_t index = 0;
  void* element = nullptr;
  if (!xrt_vector_find(fileinfo->candidate_index, incoming.get(), &index).ok() ||
      !xrt_vector_get(fileinfo->candidate_index, index, &element).ok()) {
    ORVEX_TRY(candidate_accept(fileinfo, incoming.release()));
    // Ownership went to the file with release(), but the pointer still names the filed record. On
    // a refusal or failure this line is not reached and out_kept keeps its former value.
    if (out_kept != nullptr) *out_kept = copy;
    return kOk;
  }

  auto* existing = static_cast<Candidate*>(element);
  // More complete means that the new result has a full album or full content where the held one
  // has not. It then supplies the data even when its match type ranks lower.
  const bool more_complete = (incoming->full_result != 0 && existing->full_result == 0) ||
                             (incoming->full_content != 0 && existing->full_content == 0);
  if (out_kept != nullptr) *out_kept = existing;
  // A lower match type never lowers the held one. A VREL_MATCH_TYPE_WF result (7) meeting a held
  // VREL_MATCH_TYPE_TUI (11) is dropped, unless it is more complete; then its data is taken and 11
  // stays.
  if (incoming->match_type < existing->match_type) {
    if (!more_complete) return kOk;
    ORVEX_TRY(merge_into(fileinfo, existing, incoming.get()));
  } else if (more_complete) {
    const uint32_t type = incoming->match_type;
    ORVEX_TRY(merge_into(fileinfo, existing, incoming.get()));
    existing->match_type = type;
    // merge_into worked out the confidence with the former match type, so it is computed again for
    // the new one.
    existing->match_conf = match_conf_of(type, existing->text_score);
  } else {
    // The match type cannot be lower at this point, so this returns when the type is equal and the
    // text score no better.
    if (incoming->text_score <= existing->text_score &&
        incoming->match_type <= existing->match_type) {
      return kOk;
    }
    const uint32_t type = incoming->match_type;
    // A higher match type alone raises only the type and confidence; the held data is replaced
    // only by a better text score.
    if (incoming->text_score > existing->text_score) {
      ORVEX_TRY(merge_into(fileinfo, existing, incoming.get()));
    }
    existing->match_type = type;
    existing->match_conf = match_conf_of(type, existing->text_score);
  }
  // A merge can change match type, composition, year and other sort keys, so the file's list is
  // sorted again. The candidate index needs no sorting, since the merged records had the same
  // album TUI and track number.
  return as_own_memory_status(xrt_vector_sort(fileinfo->candidates, candidate_compare, true));
}

}  // namespace

Status candidate_add(FileInfo* fileinfo, const Candidate* candidate, Candidate** out_kept) {
  return as_own_memory_status(merge_or_accept(fileinfo, candidate, out_kept));
}

int candidate_compare(const void* a, const void* b) {
  const auto* x = static_cast<const Candidate*>(a);
  const auto* y = static_cast<const Candidate*>(b);
  auto fingerprint = [](uint32_t type) {
    return type == VREL_MATCH_TYPE_TEXT_ON_WF || type == VREL_MATCH_TYPE_WF;
  };
  // Both fingerprint types count as equal in rank, and composition decides before text score. A
  // TEXT_ON_WF candidate of composition 1 thus comes before a WF candidate of composition 4, which
  // is how the result analyzer's raised composition moves a candidate back.
  if (fingerprint(x->match_type) && fingerprint(y->match_type)) {
    if (x->album_comp != y->album_comp) return x->album_comp < y->album_comp ? -1 : 1;
  } else if (x->match_type != y->match_type) {
    return x->match_type > y->match_type ? -1 : 1;
  }
  // Text score decides here only with a lead of 10 or more and at least one score of 30. 45 beats
  // 34, while 40 against 34 goes on to composition. 25 against 5 is also left to the later keys,
  // as both are too low to mean much.
  if (x->text_score != y->text_score && (x->text_score >= 30 || y->text_score >= 30)) {
    if (x->text_score >= y->text_score + 10) return -1;
    if (y->text_score >= x->text_score + 10) return 1;
  }
  if (x->album_comp != y->album_comp) return x->album_comp < y->album_comp ? -1 : 1;
  // Years below 1900, a missing year of 0 included, all become 0. The smaller year wins, so such
  // an album comes before one of 1975, and 1975 before 1990.
  const uint32_t year_x = x->album_year < 1900 ? 0 : x->album_year;
  const uint32_t year_y = y->album_year < 1900 ? 0 : y->album_year;
  if (year_x != year_y) return year_x < year_y ? -1 : 1;
  if (x->lookup_count != y->lookup_count) return x->lookup_count > y->lookup_count ? -1 : 1;
  if (x->certified != y->certified) return x->certified != 0 ? -1 : 1;
  if (x->text_score != y->text_score) return x->text_score > y->text_score ? -1 : 1;
  // Last key, so that candidates of different albums never compare equal. Two tracks of one album
  // still can.
  if (x->album_tui != y->album_tui) return x->album_tui < y->album_tui ? -1 : 1;
  return 0;
}

// Defines when two candidates are the same result: merge_or_accept searches the index with this
// key, so equal pairs are merged, while different tracks of one album stay separate candidates.
int candidate_index_compare(const void* a, const void* b) {
  const auto* x = static_cast<const Candidate*>(a);
  const auto* y = static_cast<const Candidate*>(b);
  if (x->album_tui != y->album_tui) return x->album_tui < y->album_tui ? -1 : 1;
  if (x->block.track_number != y->block.track_number) {
    return x->block.track_number < y->block.track_number ? -1 : 1;
  }
  return 0;
}

int candidate_tui_compare(const void* a, const void* b) {
  const auto* x = static_cast<const Candidate*>(a);
  const auto* y = static_cast<const Candidate*>(b);
  if (x->album_tui != y->album_tui) return x->album_tui < y->album_tui ? -1 : 1;
  return 0;
}

// Does not take the candidate out of the file's own list: either that list is deleting it, or the
// caller has removed it first. Without a FileInfo there is nothing to withdraw from and the record
// is only freed.
void candidate_release(void* element) {
  auto* candidate = static_cast<Candidate*>(element);
  if (candidate == nullptr) return;
  FileInfo* fileinfo = candidate->fileinfo;
  if (fileinfo != nullptr) {
    withdraw(fileinfo->candidate_index, candidate);
    if (fileinfo->query != nullptr) withdraw(fileinfo->query->candidates, candidate);
    // Track entries hold plain pointers to the candidate, so they have to go before it is freed.
    track_entries_withdraw(fileinfo, candidate);
    if (candidate->album_comp == kCompNone && fileinfo->comp0_count > 0) --fileinfo->comp0_count;
  }
  candidate_free(candidate);
}

Status album_best_track(FileInfo* fileinfo, quor_gdo_handle_t album, uint32_t* out_track,
                        uint32_t* out_score) {
  if (fileinfo == nullptr || album == nullptr || out_track == nullptr || out_score == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  const MetadataBlock& tags = fileinfo->tags;
  // Only the tags decide whether there is text to compare; the texts from the path are passed to
  // the scorer but do not count here.
  const bool texts = text_present(tags.album_artist) || text_present(tags.track_artist) ||
                     text_present(tags.album_title) || text_present(tags.track_title);
  const char* context = nullptr;
  if (gdo_table()->gdo_context_get(album, &context) != 0) context = nullptr;
  if (!xrt_string_equal(context, kContextAlbum, false) || (!texts && tags.track_number == 0)) {
    *out_track = 0;
    *out_score = 0;
    return kOk;
  }
  // The service's track count is only believed as far as the album has track children.
  uint32_t track_count = gdo_number(album, "quor_val_albumtrackcnt");
  uint32_t children = 0;
  if (gdo_table()->gdo_child_count(album, "quor_ctx_track!", &children) != 0) children = 0;
  // With a claimed count of 12 and 10 track children, only tracks 1 to 10 are tried.
  if (children < track_count) track_count = children;

  Query* query = fileinfo->query;
  TextCorr* textcorr = query != nullptr ? query->textcorr.get() : nullptr;
  // Builds a throwaway candidate for the track, only to get its text block and composition, and
  // scores it with the same call as candidate_accept. Match type 0 is never stored in the file,
  // since the candidate is freed on return.
  auto score_of = [&](uint32_t track, uint32_t* out) -> Status {
    Candidate* made = nullptr;
    ORVEX_TRY(candidate_create(query, album, 0, track, &made));
    CandidateOwner owner(made);
    return as_own_memory_status(
        vrel_textcorr_track_score(textcorr, &tags, &fileinfo->path.block, &made->block,
                                  made->album_comp == kCompMainCanon, false, out));
  };
  uint32_t best_track = 0;
  uint32_t best_score = 0;
  const uint32_t own = tags.track_number;
  // The file's own track number is scored first, so it wins ties: if track 5 is the file's own and
  // scores 80, track 2 with 80 does not replace it. Without texts it is the only track tried.
  if (own != 0 && own <= track_count) {
    ORVEX_TRY(score_of(own, &best_score));
    best_track = own;
  }
  if (texts) {
    // Stops at 100, as no later track could score higher. Each round builds a full candidate, so
    // the early end saves real work.
    for (uint32_t k = 1; k <= track_count && best_score < 100; ++k) {
      if (k == own) continue;
      uint32_t score = 0;
      ORVEX_TRY(score_of(k, &score));
      if (score > best_score) {
        best_score = score;
        best_track = k;
      }
    }
  }
  *out_track = best_track;
  *out_score = best_score;
  return kOk;
}

Status candidates_select_single(FileInfo* fileinfo, uint32_t run_state) {
  if (fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  ScopedLock guard(fileinfo->lock);
  // An error recorded for the file is kept, and its candidates are left as they are.
  if (fileinfo->status.load() == kFileInfoError) return kOk;
  uint32_t count = 0;
  ORVEX_TRY(xrt_vector_count(fileinfo->candidates, &count));
  if (count == 0) {
    fileinfo->status.store(kFileInfoNoResult);
    return kOk;
  }
  void* element = nullptr;
  // With this run state bit the first candidate is marked, which is the best one as long as the
  // list is in candidate_compare order. Without it, only candidates marked earlier survive the
  // loop below.
  if ((run_state & kRunStateTrackId) != 0 &&
      xrt_vector_get(fileinfo->candidates, 0, &element).ok()) {
    static_cast<Candidate*>(element)->chosen = 1;
  }
  // Goes backwards so that a removal does not shift the candidates still to be visited.
  for (uint32_t i = count; i > 0; --i) {
    if (!xrt_vector_get(fileinfo->candidates, i - 1, &element).ok()) continue;
    if (static_cast<Candidate*>(element)->chosen != 0) continue;
    // Removal here runs no delete callback, so candidate_release is called by hand, and only when
    // the removal worked; otherwise the list would keep a pointer to a freed candidate.
    if (xrt_vector_remove(fileinfo->candidates, i - 1, nullptr).ok()) candidate_release(element);
  }
  ORVEX_TRY(xrt_vector_count(fileinfo->candidates, &count));
  // Counted again because the loop changed the list. The status says one result whenever something
  // is left, even if several candidates had been marked.
  fileinfo->status.store(count > 0 ? kFileInfoOneResult : kFileInfoNoResult);
  return kOk;
}

}  // namespace orvex
