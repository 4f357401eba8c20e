// TrackID: the export that starts a run, the run body and the per-file strategies.
#include "modes/vrel_trackid.h"

#include "diag/vrel_log.h"
#include "fileinfo/vrel_fileinfo.h"
#include "fingerprint/vrel_fingerprint.h"
#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "frame/module_status.h"
#include "lookup/vrel_lookup.h"
#include "modes/vrel_mode_start.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "query/vrel_threads.h"
#include "quor_orvex_file.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitTrackId;

constexpr const char* kApiTrackId = "quor_orvexfile_query_do_trackid";
constexpr const char* kApiAlbumId = "quor_orvexfile_query_do_albumid";
constexpr const char* kApiLibraryId = "quor_orvexfile_query_do_libraryid";

constexpr ExportEntry kDoTrackId{kApiTrackId, kUnit};

// Codes (within the package) of file errors that mean the service or the host gave up: the run
// cannot usefully go on with the next file.
constexpr uint32_t kRunCancellingCodes[] = {0x167, 0x1A0, 0x400, 0x403, 0x404, 0x405, 0x500};

uint32_t run_state_of(const Query* query) { return query->run_state.load(); }

bool single_run(const Query* query) { return (run_state_of(query) & kRunStateSingle) != 0; }
bool all_run(const Query* query) { return (run_state_of(query) & kRunStateAll) != 0; }

// The name of the export whose run is going on, for the error records of its files.
const char* run_api_name(const Query* query) {
  const uint32_t state = run_state_of(query);
  if ((state & kRunStateLibraryId) != 0) return kApiLibraryId;
  if ((state & kRunStateAlbumId) != 0) return kApiAlbumId;
  return kApiTrackId;
}

// Checks and preparations of a start, under the query lock: the lookup service and the files.
Status trackid_prepare(Query* query) {
  Status opened = lookup_service_open(query);
  if (!opened.ok()) {
    const char* mode = query->lookup_mode.load();
    static_cast<void>(module_error_info()->error_set_format(
        QUOR_ORVEXFILE_E_UNSUPPORTED, opened.code(), kApiTrackId, "lookup mode '%s' not available",
        mode != nullptr ? mode : ""));
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  }
  if (xrt_vector_size(query->fileinfos) == 0) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  return kOk;
}

// Every file's position becomes its 1-based place in the list; the run's file count is kept for
// the callbacks.
uint32_t number_files(Query* query) {
  ScopedLock guard(query->lock);
  const uint32_t count = xrt_vector_size(query->fileinfos);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* fileinfo = xrt_vector_at<FileInfo>(query->fileinfos, i);
    if (fileinfo == nullptr) continue;
    ScopedLock file_guard(fileinfo->lock);
    fileinfo->position = i + 1;
  }
  query->run_file_count.store(count);
  return count;
}

// The file at index of the query's list, marked as being processed. Files not yet processed may
// be removed by the host while a run goes on, so the list is read afresh under the query lock;
// once marked, the file can no longer be removed. A file whose status says its earlier answer
// cannot be reused gets its lookups again (lookup-done word cleared). NULL past the end.
FileInfo* take_file(Query* query, uint32_t index) {
  ScopedLock guard(query->lock);
  FileInfo* fileinfo = xrt_vector_at<FileInfo>(query->fileinfos, index);
  if (fileinfo == nullptr) return nullptr;
  ScopedLock file_guard(fileinfo->lock);
  const int32_t status = fileinfo->status.load();
  const bool repeat = (status >= kFileInfoNotProcessed && status <= kFileInfoError) ||
                      (status == kFileInfoOneResult && all_run(query));
  if (repeat) fileinfo->lookup_done = 0;
  fileinfo->status.store(kFileInfoProcessing);
  return fileinfo;
}

uint32_t candidate_count(FileInfo* fileinfo) {
  ScopedLock guard(fileinfo->lock);
  return xrt_vector_size(fileinfo->candidates);
}

uint32_t best_match_type(FileInfo* fileinfo) {
  ScopedLock guard(fileinfo->lock);
  return fileinfo->best_match_type;
}

// True when one of the file's candidates is on a main-canon album.
bool has_main_canon(FileInfo* fileinfo) {
  ScopedLock guard(fileinfo->lock);
  const uint32_t count = xrt_vector_size(fileinfo->candidates);
  for (uint32_t i = 0; i < count; ++i) {
    const Candidate* candidate = xrt_vector_at<Candidate>(fileinfo->candidates, i);
    if (candidate != nullptr && candidate->album_comp == kCompMainCanon) return true;
  }
  return false;
}

// One identifier step of the single-result order. Sets *stop when the step was conclusive;
// returns the error that ends the file (a skippable result lets the next step go on).
Status identifier_step(Status result, FileInfo* fileinfo, uint32_t conclusive_type, bool* stop) {
  if (result.ok()) {
    *stop = best_match_type(fileinfo) == conclusive_type;
    return kOk;
  }
  return lookup_skippable(result) ? kOk : result;
}

// The result of the last (text) step: nothing found or a kind not offered is no error.
Status text_step(Status result) {
  if (result.ok() || lookup_skippable(result)) return kOk;
  return result;
}

// Each candidate of the file becomes a group of one in the query's group list.
Status add_single_groups(Query* query, FileInfo* fileinfo) {
  const uint32_t count = candidate_count(fileinfo);
  for (uint32_t i = 0; i < count; ++i) {
    Candidate* candidate = nullptr;
    {
      ScopedLock guard(fileinfo->lock);
      candidate = xrt_vector_at<Candidate>(fileinfo->candidates, i);
    }
    if (candidate == nullptr) continue;
    Owner<XrtVector> members;
    ORVEX_TRY(xrt_vector_create(members.out(), 0, nullptr, nullptr));
    ORVEX_TRY(xrt_vector_add(members, candidate));
    ScopedLock guard(query->lock);
    // A group that takes the list owns it from then on; a failed one leaves it to the owner here.
    ORVEX_TRY(group_add(query->groups, members));
    static_cast<void>(members.release());
  }
  return kOk;
}

// The host hears of the file by its status: error, no result, or its response.
Status report_file(Query* query, FileInfo* fileinfo, uint32_t count) {
  switch (fileinfo->status.load()) {
    case kFileInfoError:
      return dispatch_status(query, fileinfo, kCallbackStatusFileError);
    case kFileInfoNoResult:
      return dispatch_result_not_found(query, fileinfo);
    case kFileInfoOneResult:
    case kFileInfoSeveralResults:
      return dispatch_result_fileinfo(query, fileinfo, fileinfo->position, count);
    default:
      return kOk;
  }
}

// Steps of one file after its lookups: selection, album completion, groups, report. Returns the
// error that ends the run.
Status finish_file(Query* query, FileInfo* fileinfo, uint32_t count) {
  if (single_run(query)) {
    // The selection also sets the status of one result.
    ORVEX_TRY(candidates_select_single(fileinfo, run_state_of(query)));
  }
  if (candidate_count(fileinfo) > 0) {
    Status refetched = album_refetch(query, fileinfo->candidates, true);
    if (!refetched.ok()) {
      {
        // The file's answer goes with its candidates. It is left failed with that error, not
        // answered: a later run then looks it up again instead of keeping its lookup-done word
        // over a result it no longer holds.
        ScopedLock guard(fileinfo->lock);
        xrt_vector_clear(fileinfo->candidates).ignore();
        fileinfo->error_status = refetched.code();
        fileinfo->status.store(kFileInfoError);
      }
      trackid_file_error(query, fileinfo);
      return refetched;
    }
  }
  ORVEX_TRY(add_single_groups(query, fileinfo));
  trace_file_complete(query, fileinfo, count);
  return report_file(query, fileinfo, count);
}

}  // namespace

bool trackid_error_cancels_run(Status status) {
  if (status.ok()) return false;
  if (status.is_aborted()) return true;
  for (uint32_t code : kRunCancellingCodes) {
    if (status.low() == code) return true;
  }
  return false;
}

Status trackid_single(Query* query, FileInfo* fileinfo) {
  bool stop = false;
  ORVEX_TRY(identifier_step(lookup_run_tui(query, fileinfo), fileinfo, VREL_MATCH_TYPE_TUI, &stop));
  if (stop) return kOk;
  ORVEX_TRY(identifier_step(lookup_run_mui(query, fileinfo), fileinfo, VREL_MATCH_TYPE_MUI, &stop));
  if (stop) return kOk;
  ORVEX_TRY(identifier_step(lookup_run_toc(query, fileinfo), fileinfo, VREL_MATCH_TYPE_TOC, &stop));
  if (stop) return kOk;

  Status fingerprint = lookup_run_fp(query, fileinfo);
  if (!fingerprint.ok()) return text_step(lookup_run_text(query, fileinfo, true, false));
  if ((query->run_flags.load() & RUN_FLAG_ALWAYS_TEXT) != 0) {
    return text_step(lookup_run_text(query, fileinfo, true, true));
  }
  if (candidate_count(fileinfo) == 0) {
    return text_step(lookup_run_text(query, fileinfo, true, false));
  }
  if (has_main_canon(fileinfo)) return kOk;
  return text_step(lookup_run_text(query, fileinfo, false, true));
}

Status trackid_all(Query* query, FileInfo* fileinfo) {
  constexpr LookupKind kKinds[] = {LookupKind::kTui,      LookupKind::kMui,
                                   LookupKind::kToc,      LookupKind::kFingerprint,
                                   LookupKind::kTextTags, LookupKind::kTextPath};
  constexpr uint32_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);
  if (query->lookup == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  LookupHandle handle(query->lookup);
  Status status = handle.create();
  if (!status.ok()) return ORVEX_FAIL(status);

  bool added[kKindCount] = {};
  bool any = false;
  for (uint32_t i = 0; i < kKindCount; ++i) {
    // A kind that cannot be added is left out and the others go on; memory exhaustion or an
    // abort while adding ends the file, as it would end any other lookup.
    Status add = lookup_add(query, fileinfo, handle.get(), kKinds[i]);
    if (add.is_out_of_memory() || add.is_aborted()) return add;
    added[i] = add.ok();
    any = any || added[i];
  }
  if (!any) return kOk;

  status = dispatch_status(query, fileinfo, kCallbackStatusLookup);
  if (status.ok()) status = query->lookup->execute(handle.get(), query->user);
  if (!status.ok()) {
    trace_results("VREL_ALL", status, nullptr);
    return ORVEX_FAIL(status);
  }
  for (uint32_t i = 0; i < kKindCount; ++i) {
    if (!added[i]) continue;
    Status read = lookup_read(query, fileinfo, handle.get(), kKinds[i]);
    if (!read.ok() && !lookup_skippable(read)) return read;
  }
  return kOk;
}

Status trackid_file(Query* query, FileInfo* fileinfo) {
  Status status = kOk;
  if (single_run(query)) {
    status = trackid_single(query, fileinfo);
  } else if (all_run(query)) {
    status = trackid_all(query, fileinfo);
  } else {
    status = ORVEX_FAIL(QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  }
  ScopedLock guard(fileinfo->lock);
  if (!status.ok()) {
    fileinfo->error_status = status.code();
    fileinfo->status.store(kFileInfoError);
    return status;
  }
  fileinfo->status.store(xrt_vector_size(fileinfo->candidates) > 0 ? kFileInfoSeveralResults
                                                                   : kFileInfoNoResult);
  return kOk;
}

void trackid_file_error(Query* query, FileInfo* fileinfo) {
  const Status raw = fileinfo->error_status;
  const char* api_name = run_api_name(query);
  const quor_errorinfo_interface_t* errors = module_error_info();
  quor_error_record_t record{};
  if (errors->error_set(map_error(raw).code(), raw.code(), api_name, nullptr) == 0 &&
      errors->error_get(&record) == 0) {
    // The manager's texts last only until this thread's next record; the file keeps its record
    // for as long as the host may read it, so the name points at the library's own constant.
    record.api_name = reinterpret_cast<uintptr_t>(api_name);
    record.message = 0;
    ScopedLock guard(fileinfo->lock);
    fileinfo->error_record = record;
  }
  dispatch_status(query, fileinfo, kCallbackStatusErrorRecorded).ignore();
  if (trackid_error_cancels_run(raw)) query_set_cancel(query);
}

Status trackid_run(Query* query) {
  {
    ScopedLock guard(query->lock);
    ORVEX_TRY(group_list_reset(query));
  }
  trace_lookup_banner(query);
  const uint32_t count = number_files(query);

  if ((query->run_flags.load() & RUN_FLAG_NO_FP_GATHERING) == 0 &&
      (query->lookup_capabilities & kCapabilityFingerprint) != 0) {
    // Gathering only fetches ahead; without it every file still gets its fingerprint when asked.
    Status gathering = fingerprint_gather_start(query, query->fileinfos);
    if (!gathering.ok()) ORVEX_FAIL(gathering).ignore();
  }

  Status result = kOk;
  for (uint32_t index = 0; result.ok(); ++index) {
    // A cancel from another thread ends the run before the next file.
    if (query_cancelled(query)) {
      result = QUOR_ORVEXFILE_ABORTED;
      break;
    }
    FileInfo* fileinfo = take_file(query, index);
    if (fileinfo == nullptr) break;
    static_cast<void>(module_error_info()->error_set(0, 0, nullptr, nullptr));

    result = dispatch_status(query, fileinfo, kCallbackStatusBegin);
    if (result.ok()) result = metadata_ensure(query, fileinfo);
    if (!result.ok()) {
      // The file was not identified; it is not left marked as being processed.
      fileinfo->status.store(kFileInfoNotProcessed);
      break;
    }
    trace_file_start(query, fileinfo, count);

    Status identified = trackid_file(query, fileinfo);
    if (!identified.ok()) {
      trackid_file_error(query, fileinfo);
      if (query_cancelled(query)) {
        result = identified;
        break;
      }
    }
    result = finish_file(query, fileinfo, count);
    if (!result.ok()) break;
    // Its result is not checked: an abort asked for here only cancels the query.
    dispatch_status(query, fileinfo, kCallbackStatusEnd).ignore();
  }
  trace_statistics_block();
  return result;
}

namespace {

constexpr ModeStart kTrackIdStart{.allowed_flags = QUOR_ORVEXFILE_RUN_FLAGS_ALLOWED,
                                  .mode_state = kRunStateTrackId,
                                  .all_results_by_flag = true,
                                  .prepare = trackid_prepare,
                                  .body = trackid_run};

}  // namespace

}  // namespace orvex

using orvex::CallFrame;
using orvex::Status;

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_do_trackid(quor_orvexfile_query_handle_t query, uint32_t run_flags) {
  return orvex::run_export(orvex::kDoTrackId, [&](const CallFrame& frame) -> Status {
    return orvex::mode_start(frame, query, run_flags, orvex::kTrackIdStart);
  });
}
