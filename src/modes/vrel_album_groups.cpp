// Album groups: building them from the query's candidates, their order, the single-result
// selection, the re-identification of files placed only by text association, and the loop that
// ends the local AlbumID path.
#include "modes/vrel_album_groups.h"

#include <cstdint>
#include <utility>

#include "diag/vrel_log.h"
#include "fileinfo/vrel_fileinfo.h"
#include "modes/vrel_trackid.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitAlbumGroups;

// Two group scores whose ratio (lower + 1) * 100 / (higher + 1) is at most this go by score
// before album composition.
constexpr uint64_t kScoreRatioPercent = 91;

// A group is weak only when the largest album of the run has more tracks than this, and only
// while it has at most this many members.
constexpr uint32_t kWeakAlbumTracks = 3;
constexpr uint32_t kWeakGroupMembers = 3;
// A weak group is kept when a member was found better than by text alone, or scores above this.
constexpr uint32_t kWeakKeepScore = 74;

// Groups of fewer members than this whose members all came from text association send their
// files to be identified on their own.
constexpr uint32_t kReidentifyMembers = 4;

Candidate* first_member(const Group* group) {
  return group != nullptr ? xrt_vector_at<Candidate>(group->candidates, 0) : nullptr;
}

int32_t template_index_of(const Candidate* record) {
  return record->fileinfo != nullptr ? record->fileinfo->path.template_index : kPathNoTemplate;
}

// The last word on records and groups that tie on everything else: the owning file's place among
// the query's files. Without it the containers' sort would order ties by record address, and which
// of two equal files keeps a track (and so which group a file ends in) would change from run to
// run on the same input.
int file_order(const Candidate* x, const Candidate* y) {
  return fileinfo_creation_compare(x->fileinfo, y->fileinfo);
}

bool fingerprint_type(uint32_t match_type) {
  return match_type == VREL_MATCH_TYPE_TEXT_ON_WF || match_type == VREL_MATCH_TYPE_WF;
}

// Takes the taken flag back from the members of a discarded member list except keep, and the
// place in the group being built from their files.
void undo_members(XrtVector* members, const Candidate* keep) {
  const uint32_t count = xrt_vector_size(members);
  for (uint32_t i = 0; i < count; ++i) {
    Candidate* member = xrt_vector_at<Candidate>(members, i);
    if (member == nullptr) continue;
    if (member != keep) member->albumid_flag = 0;
    if (member->fileinfo != nullptr) member->fileinfo->holder = nullptr;
  }
}

// The files of the members of a closed group may be placed in other albums again; the members
// stay taken.
void release_holders(XrtVector* members) {
  const uint32_t count = xrt_vector_size(members);
  for (uint32_t i = 0; i < count; ++i) {
    Candidate* member = xrt_vector_at<Candidate>(members, i);
    if (member != nullptr && member->fileinfo != nullptr) member->fileinfo->holder = nullptr;
  }
}

// Closes the group of a member list: an empty list builds nothing; otherwise the group takes the
// list and its files are free for other albums.
Status close_group(XrtVector* groups, Owner<XrtVector>* members) {
  if (xrt_vector_size(*members) == 0) {
    members->reset();
    return kOk;
  }
  // The member list is read after the group took it, so keep its address.
  XrtVector* list = members->get();
  ORVEX_TRY(group_add(groups, list));
  static_cast<void>(members->release());
  release_holders(list);
  return kOk;
}

// Builds the groups of the run of records of one album starting at start; *out_next is the first
// record of the next album. members is the member list being filled (the caller takes the marks
// back from it when this fails).
//
// Records are visited in order; a record not taken joins the member list when its file is not
// placed in this album yet. A record of a file already placed in this album with a lower score is
// a conflict: only the file's placement keeps its taken mark and the run starts again, so that the
// file takes its better track. Records of the same track as one just taken are skipped; the run is
// then visited again, and the competitors form a further group of the same album.
//
// Every restart leaves one more record taken for good (the placement kept on a conflict, or the
// first record a revisit takes), so the visits of a run end.
Status visit_album(XrtVector* records, uint32_t count, uint32_t start, XrtVector* groups,
                   Owner<XrtVector>* members, uint32_t* out_next) {
  const uint32_t album = xrt_vector_at<Candidate>(records, start)->album_tui;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(members->out(), 0, nullptr, nullptr)));
  bool revisit = false;
  uint32_t index = start;
  for (;;) {
    Candidate* record = index < count ? xrt_vector_at<Candidate>(records, index) : nullptr;
    if (record == nullptr || record->album_tui != album) {
      ORVEX_TRY(close_group(groups, members));
      if (!revisit) {
        *out_next = index;
        return kOk;
      }
      revisit = false;
      index = start;
      ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(members->out(), 0, nullptr, nullptr)));
      continue;
    }

    bool added = false;
    FileInfo* file = record->fileinfo;
    if (record->albumid_flag == 0 && file != nullptr) {
      const auto* holder = static_cast<const Candidate*>(file->holder);
      if (holder != nullptr && holder->album_tui == album) {
        if (record->text_score > holder->text_score) {
          undo_members(*members, holder);
          revisit = false;
          index = start;
          ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(members->out(), 0, nullptr, nullptr)));
          continue;
        }
      } else {
        ORVEX_TRY(ORVEX_FAIL(xrt_vector_add(*members, record)));
        record->albumid_flag = 1;
        file->holder = record;
        added = true;
      }
    }

    ++index;
    if (!added) continue;
    const uint32_t track = record->block.track_number;
    while (index < count) {
      const Candidate* next = xrt_vector_at<Candidate>(records, index);
      if (next == nullptr || next->album_tui != album || next->block.track_number != track) break;
      revisit = true;
      ++index;
    }
  }
}

Status build_album(XrtVector* records, uint32_t count, uint32_t start, XrtVector* groups,
                   uint32_t* out_next) {
  Owner<XrtVector> members;
  Status status = visit_album(records, count, start, groups, &members, out_next);
  // A failed visit leaves no file placed by a list that is discarded.
  if (!status.ok()) undo_members(members, nullptr);
  return status;
}

// The ratio rule of the group order: true when the higher of two different scores is far enough
// above the lower one to decide. Computed in 64 bits: (L + 1) * 100 does not fit 32 bits for
// scores near the top of the range.
bool scores_far_apart(uint32_t a, uint32_t b) {
  const uint64_t high = a > b ? a : b;
  const uint64_t low = a > b ? b : a;
  return (low + 1) * 100 / (high + 1) <= kScoreRatioPercent;
}

}  // namespace

int match_record_compare(const void* a, const void* b) {
  const auto* x = static_cast<const Candidate*>(a);
  const auto* y = static_cast<const Candidate*>(b);
  if (x->album_tui != y->album_tui) return x->album_tui < y->album_tui ? -1 : 1;
  if (x->block.track_number != y->block.track_number) {
    return x->block.track_number < y->block.track_number ? -1 : 1;
  }
  if (x->text_score != y->text_score) return x->text_score > y->text_score ? -1 : 1;
  const int32_t x_template = template_index_of(x);
  const int32_t y_template = template_index_of(y);
  if (x_template != y_template) return x_template < y_template ? -1 : 1;
  return file_order(x, y);
}

int album_group_compare(const void* a, const void* b) {
  const auto* x = static_cast<const Group*>(a);
  const auto* y = static_cast<const Group*>(b);
  const Candidate* x_first = first_member(x);
  const Candidate* y_first = first_member(y);
  // A group without members (never kept in a list) goes last.
  if (x_first == nullptr || y_first == nullptr) {
    if (x_first == y_first) return 0;
    return x_first == nullptr ? 1 : -1;
  }

  // Groups already chosen stay in front, in the order they were chosen.
  const uint32_t x_number = x_first->fileinfo != nullptr ? x_first->fileinfo->group_number : 0;
  const uint32_t y_number = y_first->fileinfo != nullptr ? y_first->fileinfo->group_number : 0;
  if (x_number != y_number) {
    if (x_number == 0) return 1;
    if (y_number == 0) return -1;
    return x_number < y_number ? -1 : 1;
  }

  if (x->candidate_count != y->candidate_count) {
    return x->candidate_count > y->candidate_count ? -1 : 1;
  }
  if (x->candidate_count == 1) {
    if (fingerprint_type(x_first->match_type) && fingerprint_type(y_first->match_type)) {
      if (x_first->album_comp != y_first->album_comp) {
        return x_first->album_comp < y_first->album_comp ? -1 : 1;
      }
    } else if (x_first->match_type != y_first->match_type) {
      return x_first->match_type > y_first->match_type ? -1 : 1;
    }
  }
  if (x->score != y->score && scores_far_apart(x->score, y->score)) {
    return x->score > y->score ? -1 : 1;
  }
  if (x->album_comp != y->album_comp) return x->album_comp < y->album_comp ? -1 : 1;
  if (x->score != y->score) return x->score > y->score ? -1 : 1;
  if (x_first->album_tui != y_first->album_tui) {
    return x_first->album_tui < y_first->album_tui ? -1 : 1;
  }
  return file_order(x_first, y_first);
}

Status album_groups_build(Query* query) {
  if (query == nullptr || query->candidates == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  Owner<XrtVector> groups;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(groups.out(), 0, nullptr, group_destroy)));

  XrtVector* records = query->candidates;
  ORVEX_TRY(xrt_vector_sort(records, match_record_compare, true));
  const uint32_t count = xrt_vector_size(records);
  for (uint32_t i = 0; i < count; ++i) {
    Candidate* record = xrt_vector_at<Candidate>(records, i);
    if (record == nullptr) continue;
    record->albumid_flag = 0;
    if (record->fileinfo != nullptr) {
      record->fileinfo->group_number = 0;
      record->fileinfo->holder = nullptr;
    }
  }

  uint32_t start = 0;
  while (start < count) {
    if (xrt_vector_at<Candidate>(records, start) == nullptr) {
      ++start;
      continue;
    }
    uint32_t next = start + 1;
    ORVEX_TRY(build_album(records, count, start, groups, &next));
    start = next;
  }
  ORVEX_TRY(xrt_vector_sort(groups, album_group_compare, true));

  ScopedLock guard(query->lock);
  query->groups = std::move(groups);
  return kOk;
}

Status album_group_rescore(Group* group) {
  if (group == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  // The score comes from the one scoring of groups: a scratch group over the same member list,
  // whose results are copied back before the scratch record lets go of the list.
  Owner<XrtVector> scratch;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(scratch.out(), 0, nullptr, nullptr)));
  ORVEX_TRY(group_add(scratch, group->candidates));
  Group* scored = xrt_vector_at<Group>(scratch, 0);
  group->score = scored->score;
  group->certified = scored->certified;
  group->album_comp = scored->album_comp;
  group->track_count = scored->track_count;
  group->candidate_count = scored->candidate_count;
  group->highest_track = scored->highest_track;
  scored->candidates = nullptr;
  group_destroy(scored);
  return kOk;
}

namespace {

// Takes file out of the groups from index first on: the first member of each group that belongs
// to file, or every such member when every is set. A group left without members is removed, any
// other is scored again.
Status remove_file_from(XrtVector* groups, uint32_t first, const FileInfo* file, bool every) {
  if (groups == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  for (uint32_t g = first; g < xrt_vector_size(groups);) {
    Group* group = xrt_vector_at<Group>(groups, g);
    if (group == nullptr) {
      ++g;
      continue;
    }
    bool removed = false;
    for (uint32_t m = 0; m < xrt_vector_size(group->candidates);) {
      const Candidate* member = xrt_vector_at<Candidate>(group->candidates, m);
      if (member == nullptr || member->fileinfo != file || (removed && !every)) {
        ++m;
        continue;
      }
      ORVEX_TRY(xrt_vector_remove(group->candidates, m, nullptr));
      removed = true;
    }
    if (!removed) {
      ++g;
      continue;
    }
    if (xrt_vector_size(group->candidates) == 0) {
      ORVEX_TRY(xrt_vector_delete(groups, g));
      continue;
    }
    ORVEX_TRY(album_group_rescore(group));
    ++g;
  }
  return kOk;
}

}  // namespace

Status album_groups_remove_file(XrtVector* groups, uint32_t index, const FileInfo* file) {
  return remove_file_from(groups, index + 1, file, false);
}

Status album_groups_forget_file(Query* query, const FileInfo* file) {
  if (query == nullptr || file == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  if (query->groups == nullptr) return kOk;
  return remove_file_from(query->groups, 0, file, true);
}

Status album_groups_select_single(Query* query) {
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  ScopedLock guard(query->lock);
  XrtVector* groups = query->groups;
  if (groups == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);

  uint32_t largest_album = 0;
  uint32_t largest_group = 0;
  for (uint32_t g = 0; g < xrt_vector_size(groups); ++g) {
    const Group* group = xrt_vector_at<Group>(groups, g);
    if (group == nullptr) continue;
    if (group->track_count > largest_album) largest_album = group->track_count;
    if (group->candidate_count > largest_group) largest_group = group->candidate_count;
  }

  for (uint32_t g = 0; g < xrt_vector_size(groups);) {
    Group* group = xrt_vector_at<Group>(groups, g);
    if (group == nullptr) {
      ORVEX_TRY(xrt_vector_delete(groups, g));
      continue;
    }
    const uint32_t members = xrt_vector_size(group->candidates);
    bool keep = !(largest_album > kWeakAlbumTracks && members <= kWeakGroupMembers &&
                  members < largest_group);
    for (uint32_t m = 0; !keep && m < members; ++m) {
      const Candidate* member = xrt_vector_at<Candidate>(group->candidates, m);
      keep = member != nullptr && (member->match_type > VREL_MATCH_TYPE_TEXT_ON_WF ||
                                   member->text_score > kWeakKeepScore);
    }
    if (!keep) {
      ORVEX_TRY(xrt_vector_delete(groups, g));
    } else {
      for (uint32_t m = 0; m < members; ++m) {
        Candidate* member = xrt_vector_at<Candidate>(group->candidates, m);
        if (member == nullptr) continue;
        FileInfo* file = member->fileinfo;
        if (file != nullptr) {
          ORVEX_TRY(album_groups_remove_file(groups, g, file));
          ScopedLock file_guard(file->lock);
          file->group_number = g + 1;
        }
        member->chosen = 1;
      }
      ++g;
    }
    // The chosen groups stay in front; the others move by their new scores.
    ORVEX_TRY(xrt_vector_sort(groups, album_group_compare, true));
  }
  return kOk;
}

Status album_groups_reidentify(Query* query, uint32_t* out_count) {
  if (query == nullptr || out_count == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  uint32_t identified = 0;
  // Only the identification thread changes the group list; the lookups below change the files'
  // candidates, not the groups.
  XrtVector* groups = query->groups;
  for (uint32_t g = 0; g < xrt_vector_size(groups); ++g) {
    Group* group = xrt_vector_at<Group>(groups, g);
    if (group == nullptr) continue;
    const uint32_t members = xrt_vector_size(group->candidates);
    if (members >= kReidentifyMembers) continue;
    bool associated = members > 0;
    for (uint32_t m = 0; associated && m < members; ++m) {
      const Candidate* member = xrt_vector_at<Candidate>(group->candidates, m);
      associated = member != nullptr && member->match_type == VREL_MATCH_TYPE_ASSOCIATED_TEXT;
    }
    if (!associated) continue;

    // The member files are taken first: identifying a file may change the candidates the
    // members point to.
    FileInfo* files[kReidentifyMembers] = {};
    for (uint32_t m = 0; m < members; ++m) {
      files[m] = xrt_vector_at<Candidate>(group->candidates, m)->fileinfo;
    }
    for (uint32_t m = 0; m < members; ++m) {
      FileInfo* file = files[m];
      if (file == nullptr) continue;
      {
        ScopedLock file_guard(file->lock);
        if (file->lookup_done != 0) continue;
      }
      Status status = trackid_file(query, file);
      if (!status.ok()) {
        trackid_file_error(query, file);
        break;
      }
      // A file counts only when a lookup was made for it: a file the service could not look up
      // at all would otherwise be sent again on every round.
      ScopedLock file_guard(file->lock);
      if (file->lookup_done != 0) ++identified;
    }
    if (query_cancelled(query)) return QUOR_ORVEXFILE_ABORTED;
  }
  *out_count = identified;
  return kOk;
}

Status album_groups_finish(Query* query) {
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  const bool single = (query->run_state.load() & kRunStateSingle) != 0;
  for (;;) {
    trace_albumid_response_start(query);
    ORVEX_TRY(album_groups_build(query));
    trace_albumid_groups(query->groups);
    trace_albumid_response_end();
    if (!single) break;

    ORVEX_TRY(album_groups_select_single(query));
    uint32_t identified = 0;
    Status reidentified = album_groups_reidentify(query, &identified);
    if (!reidentified.ok() || identified == 0) {
      trace_albumid_single(query->groups);
      break;
    }
    // The new candidates take part in the groups built again.
    ScopedLock guard(query->lock);
    ORVEX_TRY(group_list_reset(query));
  }
  return album_refetch_groups(query, query->groups);
}

}  // namespace orvex
