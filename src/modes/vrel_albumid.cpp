// AlbumID: the export that starts a run, the run body, the online path over the service's AlbumID
// lookup and the local path of identification and association.
#include "modes/vrel_albumid.h"

#include "diag/vrel_log.h"
#include "fileinfo/vrel_fileinfo.h"
#include "fileinfo/vrel_fileinfo_collection.h"
#include "fingerprint/vrel_fingerprint.h"
#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "frame/module_status.h"
#include "lookup/vrel_lookup.h"
#include "modes/vrel_album_groups.h"
#include "modes/vrel_albumid_assoc.h"
#include "modes/vrel_mode_start.h"
#include "modes/vrel_trackid.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "query/vrel_threads.h"
#include "quor_orvex_file.h"
#include "result/vrel_album.h"
#include "result/vrel_gdo.h"
#include "result/vrel_result.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitAlbumId;

constexpr const char* kApiAlbumId = "quor_orvexfile_query_do_albumid";
constexpr ExportEntry kDoAlbumId{kApiAlbumId, kUnit};

// Keys of the service's AlbumID response.
constexpr const char* kKeyAlbum = "quor_ctx_album!";
constexpr const char* kValTrackMatched = "quor_val_track_matched";
constexpr const char* kValTrackMatchedIdent = "quor_val_track_matched_ident";

// Scores of the association skip.
constexpr uint32_t kAssociatedSkipScore = 85;

bool single_run(const Query* query) { return (query->run_state.load() & kRunStateSingle) != 0; }

void report(quor_status_t status, const char* format, const char* argument = nullptr) {
  static_cast<void>(module_error_info()->error_set_format(status, status, kApiAlbumId, format,
                                                          argument != nullptr ? argument : ""));
}

// Checks of a start, under the query lock: the lookup service and the files.
Status albumid_prepare(Query* query) {
  Status opened = lookup_service_open(query);
  if (!opened.ok()) {
    const char* mode = query->lookup_mode.load();
    report(QUOR_ORVEXFILE_E_UNSUPPORTED, "lookup mode '%s' not available", mode);
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  }
  if (xrt_vector_size(query->fileinfos) == 0) {
    report(QUOR_ORVEXFILE_E_NOTHING_TO_DO, "No fileinfo's found, Nothing to do.");
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  }
  return kOk;
}

// Step of the run start: earlier groups go, each file's earlier answer is kept or its lookups
// are made again, and every file is marked as being processed.
Status reset_files(Query* query, XrtVector* files) {
  ScopedLock guard(query->lock);
  ORVEX_TRY(group_list_reset(query));
  const bool all = !single_run(query);
  const uint32_t count = xrt_vector_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    ScopedLock file_guard(file->lock);
    const int32_t status = file->status.load();
    if ((status >= kFileInfoNotProcessed && status <= kFileInfoError) ||
        (status == kFileInfoOneResult && all)) {
      file->lookup_done = 0;
    }
    file->status.store(kFileInfoProcessing);
  }
  return kOk;
}

// The status callback with code for every file in order; the first failure is returned.
Status status_all(Query* query, XrtVector* files, uint32_t code) {
  const uint32_t count = xrt_vector_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file != nullptr) ORVEX_TRY(dispatch_status(query, file, code));
  }
  return kOk;
}

Status prepare_metadata(Query* query, XrtVector* files) {
  const uint32_t count = xrt_vector_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    Status status = metadata_ensure(query, file);
    if (status.is_aborted() || query_cancelled(query)) return QUOR_ORVEXFILE_ABORTED;
    // Out of memory ends the run: going on would identify the files on partial data.
    if (status.is_out_of_memory()) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
    // A file whose metadata could not be had otherwise is still identified with what it holds.
    if (!status.ok()) ORVEX_FAIL(status).ignore();
  }
  return kOk;
}

// Reads one album of the service's answer into its files and, when any file kept a track of it,
// into a group. A value missing or naming no file of the query ends the album.
Status read_service_album(Query* query, quor_gdo_handle_t album) {
  const quor_gdo_interface_t* gdo = module_gdo();
  const bool single = single_run(query);
  Owner<XrtVector> members;
  ORVEX_TRY(xrt_vector_create(members.out(), 0, nullptr, nullptr));
  uint32_t matched = 0;
  if (gdo->gdo_value_count(album, kValTrackMatched, &matched) != 0) matched = 0;
  // The count comes from the service; reading ends with the first value that is not there.
  for (uint32_t j = 1; j <= matched; ++j) {
    const char* track_text = nullptr;
    const char* ident = nullptr;
    if (gdo->gdo_value_get(album, kValTrackMatched, j, &track_text) != 0 || track_text == nullptr ||
        gdo->gdo_value_get(album, kValTrackMatchedIdent, j, &ident) != 0 || ident == nullptr) {
      break;
    }
    FileInfo* file = nullptr;
    if (!fileinfo_find_by_ident(query, ident, &file).ok() || file == nullptr) break;
    Candidate* made = nullptr;
    Status status = candidate_create(query, album, VREL_MATCH_TYPE_SERVICE_ALBUMID,
                                     xrt_string_to_uint(track_text), &made);
    if (status.is_out_of_memory()) return status;
    // A track the album does not have (0, or above its track count) ends the album.
    if (!status.ok()) break;
    Candidate* kept = nullptr;
    status = candidate_add(file, made, &kept);
    candidate_free(made);
    if (status.is_not_found()) continue;
    ORVEX_TRY(status);
    if (kept == nullptr) continue;
    {
      ScopedLock guard(file->lock);
      kept->full_result = 1;
      kept->full_content = 1;
      if (single) kept->chosen = 1;
    }
    // A file named twice for one track keeps one record: the group lists it once.
    if (xrt_vector_find_item(members, kept, nullptr).ok()) continue;
    ORVEX_TRY(xrt_vector_add(members, kept));
  }
  if (xrt_vector_size(members) == 0) return kOk;
  ScopedLock guard(query->lock);
  ORVEX_TRY(group_add(query->groups, members));
  // The group took the list.
  static_cast<void>(members.release());
  return kOk;
}

Status read_service_response(Query* query, quor_gdo_handle_t response) {
  const quor_gdo_interface_t* gdo = module_gdo();
  uint32_t albums = 0;
  if (gdo->gdo_child_count(response, kKeyAlbum, &albums) != 0) albums = 0;
  for (uint32_t k = 1; k <= albums; ++k) {
    quor_gdo_handle_t album = nullptr;
    // Children end where the response ends, whatever count it claimed.
    if (gdo->gdo_child_get(response, kKeyAlbum, k, 0, &album) != 0 || album == nullptr) break;
    Status status = read_service_album(query, album);
    static_cast<void>(gdo->gdo_release(album));
    ORVEX_TRY(status);
  }
  ScopedLock guard(query->lock);
  return xrt_vector_sort(query->groups, album_group_compare, true);
}

// The online path: one AlbumID lookup of the service over every file.
Status online_path(Query* query, XrtVector* files) {
  quor_gdo_handle_t response = nullptr;
  Status status = lookup_run_albumid(query, files, &response);
  if (status.ok()) {
    status = read_service_response(query, response);
    static_cast<void>(module_gdo()->gdo_release(response));
  }
  const bool single = single_run(query);
  const uint32_t count = xrt_vector_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    ScopedLock guard(file->lock);
    if (!status.ok()) {
      file->error_status = status.code();
      file->status.store(kFileInfoError);
    } else if (xrt_vector_size(file->candidates) == 0) {
      file->status.store(kFileInfoNoResult);
    } else {
      file->status.store(single ? kFileInfoOneResult : kFileInfoSeveralResults);
    }
  }
  trace_albumid_response_start(query);
  trace_albumid_groups(query->groups);
  trace_albumid_response_end();
  return status;
}

// In a single-result run a file that holds results by association is not looked up itself.
bool skip_by_association(FileInfo* file) {
  ScopedLock guard(file->lock);
  if (file->best_match_type == VREL_MATCH_TYPE_ASSOCIATED_ID) return true;
  if (file->best_match_type != VREL_MATCH_TYPE_ASSOCIATED_TEXT) return false;
  bool several_albums = false;
  const uint32_t count = xrt_vector_size(file->candidates);
  void* first = nullptr;
  if (count > 0 && xrt_vector_get(file->candidates, 0, &first).ok()) {
    for (uint32_t i = 1; i < count && !several_albums; ++i) {
      void* other = nullptr;
      if (!xrt_vector_get(file->candidates, i, &other).ok()) continue;
      several_albums =
          static_cast<Candidate*>(other)->album_tui != static_cast<Candidate*>(first)->album_tui;
    }
  }
  if (several_albums || file->best_text_score >= kAssociatedSkipScore) {
    file->identification_skipped = 1;
    return true;
  }
  return false;
}

// The local path: every file identified by itself, its albums offered to the others.
Status local_path(Query* query, XrtVector* files) {
  if ((query->run_flags.load() & RUN_FLAG_NO_FP_GATHERING) == 0 &&
      (query->lookup_capabilities & kCapabilityFingerprint) != 0) {
    // Gathering only fetches ahead; without it every file still gets its fingerprint when asked.
    Status gathering = fingerprint_gather_start(query, files);
    if (!gathering.ok()) ORVEX_FAIL(gathering).ignore();
  }
  TagGrouping grouping;
  Status status = albumid_tag_grouping(query, files, &grouping);
  const uint32_t count = xrt_vector_size(files);
  const bool single = single_run(query);
  for (uint32_t i = 0; i < count && status.ok(); ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    static_cast<void>(module_error_info()->error_set(0, 0, nullptr, nullptr));
    if (!(single && skip_by_association(file))) {
      trace_file_start(query, file, count);
      Status identified = trackid_file(query, file);
      trace_file_complete(query, file, count);
      if (identified.ok()) {
        status = albumid_associate(query, grouping, file, i);
      } else {
        trackid_file_error(query, file);
      }
    }
    if (query_cancelled(query)) status = QUOR_ORVEXFILE_ABORTED;
  }
  Status joined = gathering_thread_join(query, kXrtWaitInfinite);
  if (!joined.ok()) ORVEX_FAIL(joined).ignore();
  if (status.ok() && count > 1) status = albumid_cross_file(query, grouping, files);
  ORVEX_TRY(status);
  return album_groups_finish(query);
}

// Each group's response goes to the host; a group whose response cannot be built is passed over.
Status deliver_groups(Query* query) {
  if (query->callback_result_available == nullptr) return kOk;
  uint32_t count = 0;
  {
    ScopedLock guard(query->lock);
    count = xrt_vector_size(query->groups);
  }
  for (uint32_t i = 0; i < count; ++i) {
    Group* group = nullptr;
    {
      ScopedLock guard(query->lock);
      void* element = nullptr;
      if (!xrt_vector_get(query->groups, i, &element).ok()) break;
      group = static_cast<Group*>(element);
    }
    quor_gdo_handle_t response = nullptr;
    Status built = response_build_group(query, group, &response);
    if (built.is_out_of_memory()) return built;
    if (!built.ok() || response == nullptr) continue;
    Status status = dispatch_result_available(query, response, i + 1, count);
    static_cast<void>(module_gdo()->gdo_release(response));
    if (status.is_aborted() || query_cancelled(query)) return QUOR_ORVEXFILE_ABORTED;
    ORVEX_TRY(status);
  }
  return kOk;
}

// The steps of a run over files whose statuses reset_files has set; a failure ends them where it
// happens.
Status run_steps(Query* query, XrtVector* files) {
  ORVEX_TRY(status_all(query, files, kCallbackStatusBegin));
  ORVEX_TRY(prepare_metadata(query, files));
  ORVEX_TRY(albumid_tag_repair(files));
  if (query->online_processing.load() != 0) {
    ORVEX_TRY(online_path(query, files));
  } else {
    ORVEX_TRY(local_path(query, files));
  }
  if (query_cancelled(query)) return QUOR_ORVEXFILE_ABORTED;

  const uint32_t count = xrt_vector_size(files);
  uint32_t not_found = 0;
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    if (single_run(query)) ORVEX_TRY(candidates_select_single(file, query->run_state.load()));
    if (file->status.load() == kFileInfoNoResult) ++not_found;
  }
  ORVEX_TRY(deliver_groups(query));
  for (uint32_t i = 0; i < count && not_found > 0; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr || file->status.load() != kFileInfoNoResult) continue;
    --not_found;
    Status status = dispatch_result_not_found(query, file);
    if (status.is_aborted() || query_cancelled(query)) return QUOR_ORVEXFILE_ABORTED;
    ORVEX_TRY(status);
  }
  return kOk;
}

// A run that failed leaves no file marked as being processed: the host reads the run's error on
// every file it did not finish.
void mark_unfinished(XrtVector* files, Status failure) {
  const uint32_t count = xrt_vector_size(files);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, i);
    if (file == nullptr) continue;
    ScopedLock guard(file->lock);
    if (file->status.load() != kFileInfoProcessing) continue;
    file->error_status = failure.code();
    file->status.store(kFileInfoError);
  }
}

}  // namespace

// The files must have been marked by reset_files already (see albumid_run).
Status albumid_run_core(Query* query, XrtVector* files) {
  Status status = run_steps(query, files);
  if (!status.ok()) mark_unfinished(files, status);
  return status;
}

Status albumid_batch(Query* query, XrtVector* files) {
  ORVEX_TRY(reset_files(query, files));
  return albumid_run_core(query, files);
}

Status albumid_run(Query* query) {
  trace_lookup_banner(query);
  // The run works on its own list of the files: the tag repair reorders it, the query's list
  // keeps the host's order.
  Owner<XrtVector> files;
  Owner<XrtVector> host_order;
  Status status = xrt_vector_create(files.out(), 0, nullptr, nullptr);
  if (status.ok()) status = xrt_vector_create(host_order.out(), 0, nullptr, nullptr);
  if (status.ok()) {
    ScopedLock guard(query->lock);
    const uint32_t count = xrt_vector_size(query->fileinfos);
    for (uint32_t i = 0; i < count && status.ok(); ++i) {
      FileInfo* file = xrt_vector_at<FileInfo>(query->fileinfos, i);
      if (file == nullptr) continue;
      {
        ScopedLock file_guard(file->lock);
        file->position = i + 1;
      }
      status = xrt_vector_add(files, file);
      if (status.ok()) status = xrt_vector_add(host_order, file);
    }
    query->run_file_count.store(count);
    // Marked as being processed under the same lock as the list is taken: the host may remove
    // files the run has not started, and none may go between the two.
    if (status.ok()) status = reset_files(query, files);
  }
  if (status.ok()) status = albumid_run_core(query, files);
  // Its result is not checked: an abort asked for here only cancels the query.
  if (status.ok()) static_cast<void>(status_all(query, host_order, kCallbackStatusEnd));
  trace_statistics_block();
  return status;
}

namespace {

constexpr ModeStart kAlbumIdStart{
    .allowed_flags = QUOR_ORVEXFILE_RUN_FLAGS_ALLOWED,
    .mode_state = kRunStateAlbumId,
    .all_results_by_flag = true,
    .report_busy = [] { report(QUOR_ORVEXFILE_E_BUSY, "Still processing previous query."); },
    .prepare = albumid_prepare,
    .body = albumid_run};

}  // namespace

}  // namespace orvex

using orvex::CallFrame;
using orvex::Status;

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_do_albumid(quor_orvexfile_query_handle_t query, uint32_t run_flags) {
  return orvex::run_export(orvex::kDoAlbumId, [&](const CallFrame& frame) -> Status {
    return orvex::mode_start(frame, query, run_flags, orvex::kAlbumIdStart);
  });
}
