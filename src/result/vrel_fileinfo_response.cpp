// The host's readers of what became of its files: a file's status and error record, a file's
// response (one entry per candidate) and the query's response (one entry per album group). The
// responses are built on demand, so every call hands out a new GDO that the host releases.
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_gdo.h"
#include "support/xrt_sync.h"

namespace orvex {

namespace {

constexpr ExportSpec kApiFileInfoStatus{"quor_orvexfile_fileinfo_status", kUnitFileInfo};
constexpr ExportSpec kApiFileInfoResponse{"quor_orvexfile_fileinfo_get_response_gdo",
                                          kUnitFileInfo};
constexpr ExportSpec kApiQueryResponse{"quor_orvexfile_query_get_response_gdo", kUnitModule};

constexpr const char* kLibraryIdResponseMessage =
    "LibraryID response GDOs are only available via the Status or Result callbacks.";

bool libraryid_run(const Query* query) {
  return (query->run_state.load() & kRunStateLibraryId) != 0;
}

bool callback_in_progress(Query* query) { return query->callbacks_in_progress.load() != 0; }

// A LibraryID query hands out responses only inside its callbacks: the refusal goes into the
// caller's error record with the reason.
Status refuse_libraryid(const ExportSpec& exported) {
  static_cast<void>(module_error_info()->error_set(QUOR_ORVEXFILE_E_NOT_ALLOWED,
                                                   QUOR_ORVEXFILE_E_NOT_ALLOWED, exported.name,
                                                   kLibraryIdResponseMessage));
  return QUOR_ORVEXFILE_E_NOT_ALLOWED;
}

}  // namespace

}  // namespace orvex

using orvex::CallFrame;
using orvex::FileInfo;
using orvex::kFileInfoMagic;
using orvex::kQueryMagic;
using orvex::Query;
using orvex::ScopedLock;
using orvex::Status;

extern "C" {

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_status(quor_orvexfile_fileinfo_handle_t fileinfo, int32_t* out_status,
                               const quor_error_record_t** out_error_record) {
  return orvex::run_export(orvex::kApiFileInfoStatus, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_status != nullptr || out_error_record != nullptr));
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    FileInfo* record = orvex::fileinfo_of(fileinfo);
    ScopedLock guard(record->lock);
    if (out_status != nullptr) *out_status = record->status.load();
    if (out_error_record != nullptr) *out_error_record = &record->error_record;
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_get_response_gdo(
    quor_orvexfile_fileinfo_handle_t fileinfo, quor_gdo_handle_t* out_response) {
  return orvex::run_export(orvex::kApiFileInfoResponse, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_response != nullptr));
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    FileInfo* record = orvex::fileinfo_of(fileinfo);
    Query* query = record->query;
    if (orvex::libraryid_run(query) && !orvex::callback_in_progress(query)) {
      return orvex::refuse_libraryid(frame.exported());
    }
    ScopedLock guard(record->lock);
    return orvex::response_build_file(query, record, out_response);
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_get_response_gdo(
    quor_orvexfile_query_handle_t query, quor_gdo_handle_t* out_response) {
  return orvex::run_export(orvex::kApiQueryResponse, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_response != nullptr));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    auto* record = reinterpret_cast<Query*>(query);
    if ((record->run_state.load() & orvex::kRunStateRunning) != 0) {
      return frame.fail(QUOR_ORVEXFILE_E_BUSY);
    }
    if (orvex::libraryid_run(record)) return orvex::refuse_libraryid(frame.exported());
    ScopedLock guard(record->lock);
    if (record->groups == nullptr) return frame.fail(QUOR_ORVEXFILE_E_NO_DATA);
    return orvex::response_build_query(record, out_response);
  });
}

}  // extern "C"
