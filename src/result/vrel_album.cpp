// Album completion and groups: the full albums of partial candidates are fetched once per album
// TUI (at most kAlbumFetchBatch album lookups per lookup handle) and shared by every candidate of
// the query on that album; groups of candidates of one album are scored into the query's group
// list.
//
// Runs on the identification thread, which alone changes the query's list of all candidates.
// Candidates are changed only through candidate_add, under their FileInfo's lock.
#include "result/vrel_album.h"

#include "frame/module_state.h"
#include "lookup/vrel_lookup.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_result.h"
#include "result/vrel_result_internal.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitAlbum;

constexpr uint32_t kContentMask = CONTENT_XIDS | CONTENT_GLOBALIDS | CONTENT_SONIC |
                                  CONTENT_ALTNAMES | CONTENT_CLASSICAL | CONTENT_AIM;

constexpr const char* kContextAlbum = "quor_ctx_album";
constexpr const char* kContextResponseAlbum = "quor_ctx_response_album";
constexpr const char* kChildAlbum = "quor_ctx_album!";

// Group scores are sums of text scores scaled by this factor.
constexpr uint64_t kScoreScale = 10000;
// Bonus of a certified album of more than kCertifiedMinTracks tracks, given twice when the
// candidate is no album result.
constexpr uint64_t kCertifiedBonus = 10000;
constexpr uint32_t kCertifiedMinTracks = 3;

// A 32-bit number in decimal with its NUL.
constexpr size_t kDecimalSize = 32;

// Destroys a working vector (not its elements) when it goes out of scope.
class VectorOwner {
 public:
  VectorOwner() = default;
  VectorOwner(const VectorOwner&) = delete;
  VectorOwner& operator=(const VectorOwner&) = delete;
  ~VectorOwner() { xrt_vector_destroy(vector_).ignore(); }
  XrtVector** out() { return &vector_; }
  [[nodiscard]] XrtVector* get() const { return vector_; }

 private:
  XrtVector* vector_ = nullptr;
};

Status vector_create(VectorOwner* owner, uint32_t flags, XrtVectorCompareFn comparator) {
  Status status = xrt_vector_create(owner->out(), flags, comparator, nullptr);
  return status.ok() ? kOk : ORVEX_FAIL(status);
}

// Content counts only when the caller asks for it and the query requests some.
bool content_wanted(const Query* query, bool with_content) {
  return with_content && (query->content_flags.load(std::memory_order_acquire) & kContentMask) != 0;
}

bool satisfied(const Candidate* candidate, bool content) {
  if (candidate->full_result == 0) return false;
  if (!content) return true;
  return !xrt_string_equal(candidate->context, kContextAlbum, false) ||
         candidate->full_content != 0;
}

// A candidate that an album lookup can complete: an album with TUI and TUI tag.
bool fetchable(const Candidate* candidate) {
  return candidate->album_tui != 0 && !xrt_string_is_empty(candidate->tui_tag);
}

// Builds a complete candidate from album for target's file and merges it into target. An album of
// another TUI than the target's (a service answering the wrong album) is not given.
Status give_album(Query* query, quor_gdo_handle_t album, const Candidate* target,
                  bool with_content) {
  if (target->fileinfo == nullptr) return kOk;
  Candidate* made = nullptr;
  ORVEX_TRY(candidate_create(query, album, target->match_type, target->block.track_number, &made));
  Status status = kOk;
  if (made->album_tui == target->album_tui) {
    made->full_result = 1;
    made->full_content = with_content ? 1 : 0;
    status = candidate_add(target->fileinfo, made, nullptr);
  }
  candidate_free(made);
  return status;
}

// The query's candidates on album tui (sorting the query's list by album TUI first); only the
// unsatisfied ones when unsatisfied_only. Appended to out as a snapshot, since giving an album
// changes the candidates and may add to the query's list.
Status same_album(Query* query, uint32_t tui, bool content, bool unsatisfied_only, XrtVector* out) {
  ORVEX_TRY(xrt_vector_sort(query->candidates, candidate_tui_compare, false));
  Candidate key;
  key.album_tui = tui;
  uint32_t index = 0;
  if (!xrt_vector_find(query->candidates, &key, &index).ok()) return kOk;
  uint32_t count = 0;
  ORVEX_TRY(xrt_vector_count(query->candidates, &count));
  for (; index < count; ++index) {
    Candidate* candidate = xrt_vector_at<Candidate>(query->candidates, index);
    if (candidate == nullptr || candidate->album_tui != tui) break;
    if (unsatisfied_only && satisfied(candidate, content)) continue;
    Status status = xrt_vector_add(out, candidate);
    if (!status.ok()) return ORVEX_FAIL(status);
  }
  return kOk;
}

// Gives album to every still unsatisfied candidate of the query on album tui. A candidate that
// cannot take it stays as it is; only memory exhaustion ends the step.
Status give_to_album(Query* query, quor_gdo_handle_t album, uint32_t tui, bool with_content,
                     bool content) {
  VectorOwner targets;
  ORVEX_TRY(vector_create(&targets, 0, nullptr));
  ORVEX_TRY(same_album(query, tui, content, true, targets.get()));
  uint32_t count = 0;
  ORVEX_TRY(xrt_vector_count(targets.get(), &count));
  for (uint32_t i = 0; i < count; ++i) {
    const Candidate* target = xrt_vector_at<Candidate>(targets.get(), i);
    if (target == nullptr || satisfied(target, content)) continue;
    Status status = give_album(query, album, target, with_content);
    if (status.is_out_of_memory()) return status;
  }
  return kOk;
}

// A satisfied candidate of the query on album tui, or NULL.
Status satisfied_source(Query* query, uint32_t tui, bool content, const Candidate** out_source) {
  *out_source = nullptr;
  VectorOwner same;
  ORVEX_TRY(vector_create(&same, 0, nullptr));
  ORVEX_TRY(same_album(query, tui, content, false, same.get()));
  uint32_t count = 0;
  ORVEX_TRY(xrt_vector_count(same.get(), &count));
  for (uint32_t i = 0; i < count; ++i) {
    const Candidate* candidate = xrt_vector_at<Candidate>(same.get(), i);
    if (candidate != nullptr && satisfied(candidate, content)) {
      *out_source = candidate;
      break;
    }
  }
  return kOk;
}

// The album of an album lookup's response: its first album result, taken like the first result
// of an album response. A response of another context or without album gives none (*out_album
// stays NULL).
Status album_of_response(quor_gdo_handle_t response, GdoRef* out_album) {
  const quor_gdo_interface_t* gdo = module_gdo();
  const char* context = nullptr;
  if (gdo->gdo_context_get(response, &context) != 0 ||
      !xrt_string_equal(context, kContextResponseAlbum, false)) {
    return kOk;
  }
  return gdo_child(response, kChildAlbum, 1, out_album->out());
}

// One lookup handle for the candidates first .. first + batch - 1 of pending: an album lookup per
// candidate, execute, and each response given to the candidates of its album.
Status fetch_batch(Query* query, XrtVector* pending, uint32_t first, uint32_t batch,
                   bool with_content, bool content) {
  LookupHandle handle(query->lookup);
  Status created = handle.create();
  if (!created.ok()) return ORVEX_FAIL(created);
  uint32_t added = 0;
  for (uint32_t i = first; i < first + batch; ++i) {
    const Candidate* candidate = xrt_vector_at<Candidate>(pending, i);
    if (candidate == nullptr) continue;
    ORVEX_TRY(lookup_add_album_tui(query, handle.get(), candidate, with_content));
    ++added;
  }
  if (added == 0) return kOk;
  Status status = query->lookup->execute(handle.get(), query->user);
  if (!status.ok()) return ORVEX_FAIL(status);

  for (uint32_t i = first; i < first + batch; ++i) {
    const Candidate* candidate = xrt_vector_at<Candidate>(pending, i);
    if (candidate == nullptr) continue;
    const uint32_t tui = candidate->album_tui;
    char ident[kDecimalSize];
    ORVEX_TRY(xrt_string_from_u32(tui, ident, sizeof(ident)));
    GdoRef response;
    status = query->lookup->response_get(handle.get(), ident, response.out());
    // An album the service has no answer for stays partial; a failure ends the fetch.
    if (status.failed()) return ORVEX_FAIL(status);
    if (!status.ok() || response.get() == nullptr) continue;
    GdoRef album;
    ORVEX_TRY(album_of_response(response.get(), &album));
    if (album.get() == nullptr) continue;
    ORVEX_TRY(give_to_album(query, album.get(), tui, with_content, content));
  }
  return kOk;
}

}  // namespace

Status group_list_reset(Query* query) {
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  Owner<XrtVector> groups;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(groups.out(), 0, nullptr, group_destroy)));
  query->groups = std::move(groups);
  return kOk;
}

void group_destroy(void* element) {
  auto* group = static_cast<Group*>(element);
  if (group == nullptr) return;
  xrt_vector_destroy(group->candidates).ignore();
  destroy(group);
}

Status group_add(XrtVector* groups, XrtVector* candidates) {
  if (groups == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  uint32_t count = 0;
  if (candidates != nullptr) ORVEX_TRY(xrt_vector_count(candidates, &count));
  if (count == 0) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NOTHING_TO_DO);

  // The sum of text scores is kept in 64 bits: scaled by 10000 it leaves 32 bits from the fifth
  // candidate of score 100 on. The score saturates at the largest 32-bit value.
  uint64_t sum = 0;
  uint32_t highest = 0;
  const Candidate* last = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    last = xrt_vector_at<Candidate>(candidates, i);
    if (last == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
    sum += last->text_score;
    if (last->block.track_number > highest) highest = last->block.track_number;
  }
  const uint32_t tracks = last->album_track_count;
  const uint64_t by_tracks = tracks != 0 && count > 1 ? sum * kScoreScale / tracks : 0;
  const uint64_t by_candidates = sum * kScoreScale / count;
  uint64_t score = (by_tracks + by_candidates) / 2;
  if (last->certified != 0 && tracks > kCertifiedMinTracks) {
    score += kCertifiedBonus;
    if (last->album_comp == kCompNone) score += kCertifiedBonus;
  }

  Group* group = create<Group>();
  if (group == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  group->score = score > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(score);
  group->certified = last->certified;
  group->album_comp = last->album_comp;
  group->track_count = tracks;
  group->candidate_count = count;
  group->highest_track = highest;
  group->candidates = candidates;
  Status status = xrt_vector_add(groups, group);
  if (!status.ok()) {
    // The list stays the caller's.
    group->candidates = nullptr;
    destroy(group);
    return ORVEX_FAIL(status);
  }
  return kOk;
}

Status album_refetch(Query* query, XrtVector* candidates, bool with_content) {
  if (query == nullptr || candidates == nullptr || query->candidates == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  const bool content = content_wanted(query, with_content);

  // One unsatisfied candidate per album TUI, ordered by album TUI.
  VectorOwner collected;
  ORVEX_TRY(vector_create(&collected, kXrtContainerSorted, candidate_tui_compare));
  uint32_t count = 0;
  ORVEX_TRY(xrt_vector_count(candidates, &count));
  for (uint32_t i = 0; i < count; ++i) {
    Candidate* candidate = xrt_vector_at<Candidate>(candidates, i);
    if (candidate == nullptr || satisfied(candidate, content) || !fetchable(candidate)) continue;
    if (xrt_vector_find(collected.get(), candidate, nullptr).ok()) continue;
    Status status = xrt_vector_add(collected.get(), candidate);
    if (!status.ok()) return ORVEX_FAIL(status);
  }
  ORVEX_TRY(xrt_vector_count(collected.get(), &count));
  if (count == 0) return kOk;

  // An album already complete in another candidate of the query is shared without a lookup.
  for (uint32_t i = 0; i < count; ++i) {
    const Candidate* candidate = xrt_vector_at<Candidate>(collected.get(), i);
    if (candidate == nullptr || candidate->full_result != 0) continue;
    const Candidate* source = nullptr;
    ORVEX_TRY(satisfied_source(query, candidate->album_tui, content, &source));
    if (source == nullptr) continue;
    ORVEX_TRY(give_to_album(query, source->gdo, candidate->album_tui, with_content, content));
  }

  // The rest is fetched, kAlbumFetchBatch album lookups per handle.
  VectorOwner pending;
  ORVEX_TRY(vector_create(&pending, 0, nullptr));
  for (uint32_t i = 0; i < count; ++i) {
    Candidate* candidate = xrt_vector_at<Candidate>(collected.get(), i);
    if (candidate == nullptr || satisfied(candidate, content)) continue;
    Status status = xrt_vector_add(pending.get(), candidate);
    if (!status.ok()) return ORVEX_FAIL(status);
  }
  uint32_t pending_count = 0;
  ORVEX_TRY(xrt_vector_count(pending.get(), &pending_count));
  if (pending_count != 0 && query->lookup == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  }
  for (uint32_t first = 0; first < pending_count; first += kAlbumFetchBatch) {
    const uint32_t left = pending_count - first;
    const uint32_t batch = left < kAlbumFetchBatch ? left : kAlbumFetchBatch;
    ORVEX_TRY(fetch_batch(query, pending.get(), first, batch, with_content, content));
  }

  // Each collected candidate now complete completes the rest of its album.
  for (uint32_t i = 0; i < count; ++i) {
    const Candidate* candidate = xrt_vector_at<Candidate>(collected.get(), i);
    if (candidate == nullptr || !satisfied(candidate, content)) continue;
    ORVEX_TRY(give_to_album(query, candidate->gdo, candidate->album_tui, with_content, content));
  }
  return kOk;
}

Status album_refetch_groups(Query* query, XrtVector* groups) {
  if (query == nullptr || groups == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  VectorOwner all;
  ORVEX_TRY(vector_create(&all, 0, nullptr));
  uint32_t group_count = 0;
  ORVEX_TRY(xrt_vector_count(groups, &group_count));
  for (uint32_t g = 0; g < group_count; ++g) {
    void* element = nullptr;
    ORVEX_TRY(xrt_vector_get(groups, g, &element));
    const auto* group = static_cast<const Group*>(element);
    if (group == nullptr || group->candidates == nullptr) continue;
    uint32_t count = 0;
    ORVEX_TRY(xrt_vector_count(group->candidates, &count));
    for (uint32_t i = 0; i < count; ++i) {
      Candidate* candidate = xrt_vector_at<Candidate>(group->candidates, i);
      if (candidate == nullptr) continue;
      Status status = xrt_vector_add(all.get(), candidate);
      if (!status.ok()) return ORVEX_FAIL(status);
    }
  }
  return album_refetch(query, all.get(), true);
}

}  // namespace orvex
