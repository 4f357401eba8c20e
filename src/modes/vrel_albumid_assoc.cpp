// AlbumID's work across files: tag repair, tag grouping and the association of an identified
// file's albums to its neighbours.
#include "modes/vrel_albumid_assoc.h"

#include "diag/vrel_log.h"
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_state.h"
#include "lookup/vrel_lookup.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_sort.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"
#include "text/vrel_textcorr.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitAlbumIdAssoc;

// Scores of the association steps.
constexpr uint32_t kGroupScore = 85;       // artist or album alike enough to cluster files
constexpr uint32_t kTrackScore = 75;       // track of an album fits a file by text
constexpr uint32_t kSharingMinScore = 85;  // a representative fits the identified file

bool present(const char* text) { return text != nullptr && *text != '\0'; }

bool has_artist_or_album(const FileInfo* file) {
  return present(file->tags.album_artist) || present(file->tags.track_artist) ||
         present(file->tags.album_title);
}

// The artist a file is known by: its album artist, else its track artist.
const char* artist_of(const FileInfo* file) {
  return present(file->tags.album_artist) ? file->tags.album_artist : file->tags.track_artist;
}

unsigned fold(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? byte + 32u : byte;
}

// Byte order of UTF-8 is code point order; only ASCII letters are folded. Absent reads as empty.
int folded_compare(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    const unsigned ca = fold(*a);
    const unsigned cb = fold(*b);
    if (ca != cb || ca == 0) return ca < cb ? -1 : (ca > cb ? 1 : 0);
  }
}

bool same_text(const char* a, const char* b) { return folded_compare(a, b) == 0; }

// Order of the tag repair: title (absent last); equal titles by track number when the files share
// their artist or album, else by album title.
int repair_order(const FileInfo* fa, const FileInfo* fb) {
  const bool pa = present(fa->tags.track_title);
  const bool pb = present(fb->tags.track_title);
  if (pa != pb) return pa ? -1 : 1;
  if (pa) {
    const int titles = folded_compare(fa->tags.track_title, fb->tags.track_title);
    if (titles != 0) return titles;
  }
  if (same_text(artist_of(fa), artist_of(fb)) ||
      same_text(fa->tags.album_title, fb->tags.album_title)) {
    if (fa->tags.track_number == fb->tags.track_number) return 0;
    return fa->tags.track_number < fb->tags.track_number ? -1 : 1;
  }
  return folded_compare(fa->tags.album_title, fb->tags.album_title);
}

// The repair order, with files it finds equal kept in the run's order (their positions, then
// their creation): the sort is not stable and would otherwise order them by address, which
// differs from run to run, and the renumbering after the repair would follow.
int repair_compare(const void* a, const void* b) {
  const auto* fa = static_cast<const FileInfo*>(a);
  const auto* fb = static_cast<const FileInfo*>(b);
  const int order = repair_order(fa, fb);
  if (order != 0) return order;
  if (fa->position != fb->position) return fa->position < fb->position ? -1 : 1;
  return fileinfo_creation_compare(fa, fb);
}

// Exchanges the values (and their sources) of two keys of a file.
Status swap_values(FileInfo* file, const char* key_a, const char* key_b) {
  ScopedLock guard(file->lock);
  const char* value_a = nullptr;
  const char* source_a = nullptr;
  const char* value_b = nullptr;
  const char* source_b = nullptr;
  // A key never set reads as absent.
  static_cast<void>(value_get(file, key_a, &value_a, &source_a));
  static_cast<void>(value_get(file, key_b, &value_b, &source_b));
  // The stored texts are replaced by the sets below, so both pairs are copied first.
  Owner<char> copy_a(xrt_string_dup(value_a));
  Owner<char> copy_source_a(xrt_string_dup(source_a));
  Owner<char> copy_b(xrt_string_dup(value_b));
  Owner<char> copy_source_b(xrt_string_dup(source_b));
  if ((value_a != nullptr && copy_a == nullptr) ||
      (source_a != nullptr && copy_source_a == nullptr) ||
      (value_b != nullptr && copy_b == nullptr) ||
      (source_b != nullptr && copy_source_b == nullptr)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  }
  ORVEX_TRY(value_set(file, key_a, copy_b, copy_source_b));
  Status second = value_set(file, key_b, copy_a, copy_source_a);
  if (!second.ok()) {
    // Put the first key back, so that a failure leaves the file as it was.
    static_cast<void>(value_set(file, key_a, copy_a, copy_source_a));
    return ORVEX_FAIL(second);
  }
  return kOk;
}

// Repairs the counted files of one run (members of them, listed in counted).
Status repair_run(FileInfo** counted, uint32_t members, bool album_swap) {
  const bool use_album_artist = present(counted[0]->tags.album_artist);
  trace_tag_repair(counted, members, use_album_artist);
  if (album_swap) {
    log_message(kLogTrace, kPackageDebug, "Swapping Album<->Titles (%d)\n", members);
  } else {
    log_message(kLogTrace, kPackageDebug, "Swapping Artist<->Title (%d)\n", members);
  }
  for (uint32_t i = 0; i < members; ++i) {
    FileInfo* file = counted[i];
    if (album_swap) {
      ORVEX_TRY(swap_values(file, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE,
                            QUOR_VREL_FILEINFO_VALUE_TRACKTITLE));
    } else {
      const char* artist_key = present(file->tags.album_artist)
                                   ? QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST
                                   : QUOR_VREL_FILEINFO_VALUE_TRACKARTIST;
      ORVEX_TRY(swap_values(file, artist_key, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE));
    }
  }
  trace_tag_repair(counted, members, use_album_artist);
  return kOk;
}

// Scans the run of files with one title that starts at start and ends before end.
Status scan_run(XrtVector* files, uint32_t start, uint32_t end, FileInfo** counted) {
  FileInfo* first = xrt_vector_at<FileInfo>(files, start);
  uint32_t members = 0;
  uint32_t same_album = 0;
  uint32_t same_artist = 0;
  FileInfo* last = nullptr;
  for (uint32_t i = start; i < end; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (last != nullptr && file->tags.track_number <= last->tags.track_number) continue;
    counted[members++] = file;
    last = file;
    if (same_text(file->tags.album_title, first->tags.album_title)) ++same_album;
    if (same_text(artist_of(file), artist_of(first))) ++same_artist;
  }
  if (members < kTagRepairMinRun) return kOk;
  if (same_album == 1) return repair_run(counted, members, true);
  if (same_artist == 1) return repair_run(counted, members, false);
  return kOk;
}

// Members of a tag group.
Status group_join(XrtVector* group, FileInfo* file) { return xrt_vector_add(group, file); }

void tag_group_destroy(void* group) { xrt_vector_destroy(static_cast<XrtVector*>(group)).ignore(); }

// A new group with file as its representative, appended to groups.
Status group_start(XrtVector* groups, FileInfo* file, XrtVector** out_group) {
  Owner<XrtVector> group;
  ORVEX_TRY(xrt_vector_create(group.out(), 0, nullptr, nullptr));
  if (file != nullptr) ORVEX_TRY(group_join(group, file));
  ORVEX_TRY(xrt_vector_add(groups, group.get()));
  *out_group = group.release();
  return kOk;
}

// Order of file addresses (any fixed order serves: it only brings equal ones together).
int address_compare(const void* a, const void* b, void* /*context*/) {
  const uintptr_t x = *static_cast<const uintptr_t*>(a);
  const uintptr_t y = *static_cast<const uintptr_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The TUI and MUI lists: by identifier, files with one identifier in their creation order.
int tui_compare(const void* a, const void* b) {
  const auto* x = static_cast<const FileInfo*>(a);
  const auto* y = static_cast<const FileInfo*>(b);
  if (x->tui != y->tui) return x->tui < y->tui ? -1 : 1;
  return fileinfo_creation_compare(x, y);
}

int mui_compare(const void* a, const void* b) {
  const auto* x = static_cast<const FileInfo*>(a);
  const auto* y = static_cast<const FileInfo*>(b);
  if (x->mui != y->mui) return x->mui < y->mui ? -1 : 1;
  return fileinfo_creation_compare(x, y);
}

// Offers a copy of candidate to target; counts the offer when the file kept it. Nothing found
// or a weak offer is no error.
Status offer(const Candidate* candidate, FileInfo* target, uint32_t* taken) {
  Candidate* kept = nullptr;
  Status status = candidate_add(target, candidate, &kept);
  if (status.is_not_found()) return kOk;
  ORVEX_TRY(status);
  if (kept != nullptr) {
    trace_association_move(kept, target);
    if (taken != nullptr) ++*taken;
  }
  return kOk;
}

// Builds track of album as a candidate of match type and offers it to target.
Status offer_track(Query* query, quor_gdo_handle_t album, uint32_t match_type, uint32_t track,
                   FileInfo* target) {
  Candidate* made = nullptr;
  ORVEX_TRY(candidate_create(query, album, match_type, track, &made));
  Status status = offer(made, target, nullptr);
  candidate_free(made);
  return status;
}

Candidate* best_candidate(FileInfo* file) {
  ScopedLock guard(file->lock);
  return xrt_vector_at<Candidate>(file->candidates, 0);
}

uint32_t best_match_type(FileInfo* file) {
  ScopedLock guard(file->lock);
  return file->best_match_type;
}

// Step 1: a MUI resolved on file goes to every file with the same MUI.
Status associate_mui(Query* query, const TagGrouping& grouping, FileInfo* file) {
  if (xrt_vector_size(grouping.mui) == 0 || best_match_type(file) < VREL_MATCH_TYPE_MUI) return kOk;
  quor_gdo_handle_t album = nullptr;
  uint32_t track_count = 0;
  {
    ScopedLock guard(file->lock);
    const uint32_t count = xrt_vector_size(file->candidates);
    for (uint32_t i = 0; i < count && album == nullptr; ++i) {
      const auto* candidate = xrt_vector_at<Candidate>(file->candidates, i);
      if (candidate == nullptr || candidate->match_type != VREL_MATCH_TYPE_MUI) continue;
      album = candidate->gdo;
      track_count = candidate->album_track_count;
    }
    // The file's own list may change below (it is offered the album too): hold the album.
    if (album == nullptr) return kOk;
    if (module_gdo()->gdo_addref(album) != 0) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  }
  Status status = kOk;
  const uint32_t count = xrt_vector_size(grouping.mui);
  for (uint32_t i = 0; i < count && status.ok(); ++i) {
    FileInfo* other = xrt_vector_at<FileInfo>(grouping.mui, i);
    if (other == nullptr || other->mui != file->mui) continue;
    uint32_t track = other->tags.track_number;
    if (track == 0 || track > track_count) {
      uint32_t best = 0;
      uint32_t score = 0;
      status = album_best_track(other, album, &best, &score);
      if (!status.ok()) break;
      if (score >= kTrackScore) track = best;
    }
    if (track == 0) continue;
    status = offer_track(query, album, VREL_MATCH_TYPE_ASSOCIATED_ID, track, other);
  }
  static_cast<void>(module_gdo()->gdo_release(album));
  // The first error ends the step; only a lack of memory ends the run.
  if (!status.ok() && !status.is_out_of_memory()) return kOk;
  return status;
}

// Step 2: track TUIs of file's own albums found in other files' tags.
Status associate_tui(Query* query, const TagGrouping& grouping, FileInfo* file) {
  if (xrt_vector_size(grouping.tui) == 0) return kOk;
  Owner<XrtVector> albums;
  ORVEX_TRY(xrt_vector_create(albums.out(), 0, nullptr, nullptr));
  ORVEX_TRY(albumid_album_candidates(query, file, 1, albums));
  if (xrt_vector_size(albums) == 0) return kOk;
  ORVEX_TRY(album_refetch(query, albums, false));
  trace_association(albums);

  const uint32_t tui_count = xrt_vector_size(grouping.tui);
  const uint32_t track_count = xrt_vector_size(file->track_index);
  for (uint32_t t = 0; t < track_count; ++t) {
    TrackIndexEntry entry;
    {
      ScopedLock guard(file->lock);
      const auto* found = xrt_vector_at<TrackIndexEntry>(file->track_index, t);
      if (found == nullptr || found->candidate == nullptr || found->track_tui == 0) continue;
      entry = *found;
    }
    // The TUI list is sorted: find the first file with this TUI.
    uint32_t low = 0;
    uint32_t high = tui_count;
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (xrt_vector_at<FileInfo>(grouping.tui, middle)->tui < entry.track_tui) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    for (uint32_t i = low; i < tui_count; ++i) {
      FileInfo* other = xrt_vector_at<FileInfo>(grouping.tui, i);
      if (other->tui != entry.track_tui) break;
      if (other == file) continue;
      Status status = offer_track(query, entry.candidate->gdo, VREL_MATCH_TYPE_ASSOCIATED_ID,
                                  entry.track_number, other);
      if (status.is_out_of_memory()) return status;
    }
  }
  return kOk;
}

// Step 3: the text results of file go to the files of its tag group whose tags are the same, so
// that they make no text lookup of their own.
Status associate_sharing(Query* query, const TagGrouping& grouping, FileInfo* file) {
  {
    ScopedLock guard(file->lock);
    if ((file->lookup_done & kLookupDoneText) == 0 || xrt_vector_size(file->candidates) == 0) {
      return kOk;
    }
  }
  TextCorr* textcorr = query->textcorr.get();
  const uint32_t group_count = xrt_vector_size(grouping.groups);
  XrtVector* chosen = nullptr;
  for (uint32_t g = 0; g < group_count && chosen == nullptr; ++g) {
    auto* group = xrt_vector_at<XrtVector>(grouping.groups, g);
    const auto* representative = xrt_vector_at<FileInfo>(group, 0);
    if (representative == nullptr) continue;
    if (!has_artist_or_album(representative)) {
      chosen = group;
      break;
    }
    uint32_t score = 0;
    ORVEX_TRY(vrel_textcorr_artist_score(textcorr, &representative->tags, &file->tags, &score));
    if (score >= kSharingMinScore) chosen = group;
  }
  for (uint32_t g = 0; g < group_count && chosen == nullptr; ++g) {
    auto* group = xrt_vector_at<XrtVector>(grouping.groups, g);
    const auto* representative = xrt_vector_at<FileInfo>(group, 0);
    if (representative == nullptr) continue;
    uint32_t score = 0;
    ORVEX_TRY(vrel_textcorr_album_score(textcorr, &representative->tags, &file->tags, &score));
    if (score >= kSharingMinScore) chosen = group;
  }
  if (chosen == nullptr) return kOk;

  // The text results of file, taken once: its list does not change while they are offered.
  Owner<XrtVector> results;
  ORVEX_TRY(xrt_vector_create(results.out(), 0, nullptr, nullptr));
  {
    ScopedLock guard(file->lock);
    const uint32_t count = xrt_vector_size(file->candidates);
    for (uint32_t i = 0; i < count; ++i) {
      auto* candidate = xrt_vector_at<Candidate>(file->candidates, i);
      if (candidate == nullptr || (candidate->match_type != VREL_MATCH_TYPE_TEXT_ALBUM &&
                                   candidate->match_type != VREL_MATCH_TYPE_TEXT_TRACK)) {
        continue;
      }
      ORVEX_TRY(xrt_vector_add(results, candidate));
    }
  }
  const uint32_t members = xrt_vector_size(chosen);
  const uint32_t result_count = xrt_vector_size(results);
  for (uint32_t m = 0; m < members; ++m) {
    FileInfo* member = xrt_vector_at<FileInfo>(chosen, m);
    if (member == nullptr || member == file) continue;
    {
      ScopedLock guard(member->lock);
      if ((member->lookup_done & kLookupDoneText) != 0) continue;
    }
    bool same = false;
    ORVEX_TRY(vrel_textcorr_same_metadata(textcorr, &member->tags, &file->tags, &same));
    if (!same) continue;
    for (uint32_t r = 0; r < result_count; ++r) {
      ORVEX_TRY(offer(xrt_vector_at<Candidate>(results, r), member, nullptr));
    }
    ScopedLock guard(member->lock);
    member->lookup_done |= kLookupDoneText;
  }
  return kOk;
}

// Does the tag group represented by representative fit the candidate by artist or album title?
Status group_fits(TextCorr* textcorr, const FileInfo* representative, const Candidate* best,
                  bool* out_fits) {
  *out_fits = true;
  if (!has_artist_or_album(representative)) return kOk;
  uint32_t score = 0;
  ORVEX_TRY(vrel_textcorr_artist_score(textcorr, &representative->tags, &best->block, &score));
  if (score >= kTrackScore) return kOk;
  if (present(representative->tags.album_title) && present(best->block.album_title)) {
    ORVEX_TRY(vrel_textcorr_title_score(textcorr, representative->tags.album_title,
                                        best->block.album_title, &score));
    if (score >= kTrackScore) return kOk;
  }
  *out_fits = false;
  return kOk;
}

// Offers every track of album to the members of group (but the album's own file) that it fits
// by the extended track score.
Status offer_album_tracks(Query* query, XrtVector* group, const Candidate* album, uint32_t* taken) {
  TextCorr* textcorr = query->textcorr.get();
  const uint32_t members = xrt_vector_size(group);
  // The track count comes from the service; the album's own track children bound the walk (a
  // track that is not there ends it).
  for (uint32_t k = 1; k <= album->album_track_count; ++k) {
    Candidate* track = nullptr;
    Status made = candidate_create(query, album->gdo, VREL_MATCH_TYPE_ASSOCIATED_TEXT, k, &track);
    if (made.is_out_of_memory()) return made;
    if (!made.ok()) break;
    Status status = kOk;
    for (uint32_t m = 0; m < members && status.ok(); ++m) {
      FileInfo* member = xrt_vector_at<FileInfo>(group, m);
      if (member == nullptr || member == album->fileinfo) continue;
      uint32_t score = 0;
      status =
          vrel_textcorr_track_score(textcorr, &member->tags, &member->path.block, &track->block,
                                    track->album_comp == kCompMainCanon, true, &score);
      if (status.ok() && score >= kTrackScore) status = offer(track, member, taken);
    }
    candidate_free(track);
    ORVEX_TRY(status);
  }
  return kOk;
}

}  // namespace

Status albumid_tag_repair(XrtVector* files) {
  const uint32_t count = xrt_vector_size(files);
  if (count == 0) return kOk;
  uint32_t lowest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* file = xrt_vector_at<FileInfo>(files, i);
    if (i == 0 || file->position < lowest) lowest = file->position;
  }
  ORVEX_TRY(xrt_vector_sort(files, repair_compare, true));

  Owner<FileInfo*> counted(mem_alloc_array<FileInfo*>(count));
  if (counted == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  uint32_t start = 0;
  while (start < count) {
    const auto* first = xrt_vector_at<FileInfo>(files, start);
    uint32_t end = start + 1;
    if (present(first->tags.track_title)) {
      while (end < count && same_text(xrt_vector_at<FileInfo>(files, end)->tags.track_title,
                                      first->tags.track_title)) {
        ++end;
      }
      ORVEX_TRY(scan_run(files, start, end, counted.get()));
    }
    start = end;
  }
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    ScopedLock guard(file->lock);
    file->position = lowest + i;
  }
  return kOk;
}

Status albumid_tag_grouping(Query* query, XrtVector* files, TagGrouping* grouping) {
  ORVEX_TRY(xrt_vector_create(grouping->groups.out(), 0, nullptr, tag_group_destroy));
  ORVEX_TRY(xrt_vector_create(grouping->tui.out(), 0, nullptr, nullptr));
  ORVEX_TRY(xrt_vector_create(grouping->mui.out(), 0, nullptr, nullptr));
  TextCorr* textcorr = query->textcorr.get();
  XrtVector* title_only = nullptr;
  const uint32_t count = xrt_vector_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    if (file->tui != 0) ORVEX_TRY(xrt_vector_add(grouping->tui, file));
    if (file->mui != 0) ORVEX_TRY(xrt_vector_add(grouping->mui, file));
    if (!has_artist_or_album(file)) {
      if (!present(file->tags.track_title)) continue;
      if (title_only == nullptr) {
        ORVEX_TRY(group_start(grouping->groups, nullptr, &title_only));
      }
      ORVEX_TRY(group_join(title_only, file));
      continue;
    }
    const bool no_artists = !present(file->tags.album_artist) && !present(file->tags.track_artist);
    bool artist_matched = false;
    bool album_matched = false;
    bool joined = false;
    const uint32_t group_count = xrt_vector_size(grouping->groups);
    for (uint32_t g = 0; g < group_count && !(artist_matched && album_matched); ++g) {
      auto* group = xrt_vector_at<XrtVector>(grouping->groups, g);
      const auto* representative = xrt_vector_at<FileInfo>(group, 0);
      if (representative == nullptr) continue;
      bool matched = false;
      if (!artist_matched) {
        uint32_t score = 0;
        if (no_artists && !present(representative->tags.album_artist) &&
            !present(representative->tags.track_artist)) {
          artist_matched = true;
        } else {
          ORVEX_TRY(
              vrel_textcorr_artist_score(textcorr, &file->tags, &representative->tags, &score));
          artist_matched = score >= kGroupScore;
        }
        matched = artist_matched;
      }
      if (!album_matched) {
        uint32_t score = 0;
        if (!present(file->tags.album_title) && !present(representative->tags.album_title)) {
          album_matched = true;
        } else {
          ORVEX_TRY(
              vrel_textcorr_album_score(textcorr, &file->tags, &representative->tags, &score));
          album_matched = score >= kGroupScore;
        }
        matched = matched || album_matched;
      }
      if (matched && !joined) {
        ORVEX_TRY(group_join(group, file));
        joined = true;
      }
    }
    if (!(artist_matched && album_matched)) {
      XrtVector* own = nullptr;
      ORVEX_TRY(group_start(grouping->groups, file, &own));
    }
  }
  ORVEX_TRY(xrt_vector_sort(grouping->tui, tui_compare, true));
  ORVEX_TRY(xrt_vector_sort(grouping->mui, mui_compare, true));
  return kOk;
}

Status albumid_album_candidates(Query* query, FileInfo* fileinfo, uint32_t n,
                                XrtVector* out_albums) {
  ScopedLock guard(fileinfo->lock);
  // The query's records are kept in album TUI order (a no-op when they are): each album's
  // records are one run, found by a binary search.
  XrtVector* records = query->candidates;
  ORVEX_TRY(xrt_vector_sort(records, candidate_tui_compare, false));
  const uint32_t album_count = xrt_vector_size(fileinfo->candidate_index);
  const uint32_t record_count = xrt_vector_size(records);
  // The addresses of the files of one run's records, grown to the longest run met.
  Owner<uintptr_t> run_files;
  uint32_t capacity = 0;
  uint32_t previous_tui = 0;
  for (uint32_t a = 0; a < album_count; ++a) {
    auto* album = xrt_vector_at<Candidate>(fileinfo->candidate_index, a);
    // The index holds one entry per (album, track), in album order: each album is looked at once.
    if (album == nullptr || (a > 0 && album->album_tui == previous_tui)) continue;
    previous_tui = album->album_tui;
    uint32_t first = 0;
    if (!xrt_vector_find(records, album, &first).ok()) first = record_count;
    uint32_t end = first;
    for (const Candidate* next = xrt_vector_at<Candidate>(records, end);
         next != nullptr && next->album_tui == album->album_tui;
         next = xrt_vector_at<Candidate>(records, end)) {
      ++end;
    }
    if (end - first > capacity) {
      run_files.reset(mem_alloc_array<uintptr_t>(end - first));
      if (run_files == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
      capacity = end - first;
    }
    // Identifier associations count as one file together; every other record names its file.
    bool by_identifier = false;
    uint32_t named = 0;
    for (uint32_t r = first; r < end; ++r) {
      const auto* record = xrt_vector_at<Candidate>(records, r);
      if (record == nullptr) continue;
      if (record->match_type == VREL_MATCH_TYPE_ASSOCIATED_ID) {
        by_identifier = true;
      } else {
        run_files.get()[named++] = reinterpret_cast<uintptr_t>(record->fileinfo);
      }
    }
    // Sorted by address, each file's records are neighbours: count each file once.
    if (named > 1) {
      ORVEX_TRY(xrt_sort(run_files.get(), named, sizeof(uintptr_t), address_compare, nullptr));
    }
    uint32_t files = by_identifier ? 1 : 0;
    for (uint32_t i = 0; i < named; ++i) {
      if (i == 0 || run_files.get()[i] != run_files.get()[i - 1]) ++files;
    }
    if (files == n) ORVEX_TRY(xrt_vector_add(out_albums, album));
  }
  return kOk;
}

Status albumid_text_association(Query* query, const TagGrouping& grouping, FileInfo* fileinfo,
                                XrtVector* albums, uint32_t* out_taken) {
  uint32_t taken = 0;
  const Candidate* best = best_candidate(fileinfo);
  const uint32_t album_count = xrt_vector_size(albums);
  if (best == nullptr || album_count == 0) return kOk;
  const uint32_t group_count = xrt_vector_size(grouping.groups);
  for (uint32_t g = 0; g < group_count; ++g) {
    auto* group = xrt_vector_at<XrtVector>(grouping.groups, g);
    const auto* representative = xrt_vector_at<FileInfo>(group, 0);
    if (representative == nullptr || representative->status.load() == kFileInfoError) continue;
    bool fits = false;
    ORVEX_TRY(group_fits(query->textcorr.get(), representative, best, &fits));
    if (!fits) continue;
    for (uint32_t a = 0; a < album_count; ++a) {
      ORVEX_TRY(offer_album_tracks(query, group, xrt_vector_at<Candidate>(albums, a), &taken));
    }
  }
  if (out_taken != nullptr) *out_taken = taken;
  return kOk;
}

Status albumid_associate(Query* query, const TagGrouping& grouping, FileInfo* fileinfo,
                         uint32_t index) {
  ORVEX_TRY(associate_mui(query, grouping, fileinfo));
  ORVEX_TRY(associate_tui(query, grouping, fileinfo));
  ORVEX_TRY(associate_sharing(query, grouping, fileinfo));
  if (index == 0 || xrt_vector_size(grouping.groups) == 0) return kOk;
  Owner<XrtVector> albums;
  ORVEX_TRY(xrt_vector_create(albums.out(), 0, nullptr, nullptr));
  ORVEX_TRY(albumid_album_candidates(query, fileinfo, 2, albums));
  if (xrt_vector_size(albums) == 0) return kOk;
  ORVEX_TRY(album_refetch(query, albums, false));
  trace_association(albums);
  return albumid_text_association(query, grouping, fileinfo, albums, nullptr);
}

Status albumid_cross_file(Query* query, const TagGrouping& grouping, XrtVector* files) {
  Owner<XrtVector> albums;
  ORVEX_TRY(xrt_vector_create(albums.out(), 0, nullptr, nullptr));
  const uint32_t record_count = xrt_vector_size(query->candidates);
  for (uint32_t r = 0; r < record_count; ++r) {
    auto* record = xrt_vector_at<Candidate>(query->candidates, r);
    if (record == nullptr || record->fileinfo == nullptr ||
        record->match_type == VREL_MATCH_TYPE_ASSOCIATED_TEXT ||
        record->match_type == VREL_MATCH_TYPE_ASSOCIATED_ID ||
        best_candidate(record->fileinfo) != record) {
      continue;
    }
    bool alone = true;
    for (uint32_t q = 0; q < record_count && alone; ++q) {
      const auto* other = xrt_vector_at<Candidate>(query->candidates, q);
      alone = q == r || other == nullptr || other->album_tui != record->album_tui;
    }
    if (alone) ORVEX_TRY(xrt_vector_add(albums, record));
  }
  if (xrt_vector_size(albums) == 0) return kOk;
  ORVEX_TRY(album_refetch(query, albums, false));
  trace_association(albums);
  const uint32_t count = xrt_vector_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    ORVEX_TRY(albumid_text_association(query, grouping, file, albums, nullptr));
  }
  return kOk;
}

}  // namespace orvex
