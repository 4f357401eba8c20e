// Dispatchers of the host's callbacks. Every call of a run to the host goes through one of them:
// it traces the call, marks it in the query's callbacks-in-progress word, serializes the
// get_metadata and get_fingerprint callbacks across the module, and turns the host's abort flag
// into a cancel of the query (QUOR_ORVEXFILE_ABORTED to the run). No query or FileInfo lock is held
// while a callback runs.
#pragma once

#include <cstdint>

#include "query/vrel_query.h"
#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

// Unit name of the dispatchers in log records.
inline constexpr const char* kUnitCallbacks = "vrel_callbacks";

// Bits of the callbacks-in-progress word.
inline constexpr uint32_t kCallbackBitStatus = 0x01u;
inline constexpr uint32_t kCallbackBitGetMetadata = 0x02u;
inline constexpr uint32_t kCallbackBitGetFingerprint = 0x04u;
inline constexpr uint32_t kCallbackBitResultAvailable = 0x08u;
inline constexpr uint32_t kCallbackBitResultNotFound = 0x10u;
inline constexpr uint32_t kCallbackBitComplete = 0x20u;

// Status codes passed to the status callback.
inline constexpr uint32_t kCallbackStatusBegin = QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN;
inline constexpr uint32_t kCallbackStatusLookup = QUOR_ORVEXFILE_CALLBACK_STATUS_LOOKUP;
inline constexpr uint32_t kCallbackStatusEnd = QUOR_ORVEXFILE_CALLBACK_STATUS_END;
inline constexpr uint32_t kCallbackStatusFileError = QUOR_ORVEXFILE_CALLBACK_STATUS_FILE_ERROR;
inline constexpr uint32_t kCallbackStatusErrorRecorded =
    QUOR_ORVEXFILE_CALLBACK_STATUS_ERROR_RECORDED;

// Functions of the FileInfo and response units that the dispatchers and the query record need.
// Those units sit above the query area; the module fills the links when it starts, before queries
// are made. A link that is not set is reported by its user: a missing position reads 0, a missing
// builder fails with QUOR_ORVEXFILE_E_UNSUPPORTED, a FileInfo list without destroy function does
// not delete its elements.
struct QueryLinks {
  // 1-based position of the file in the current run.
  uint32_t (*fileinfo_position)(const FileInfo* fileinfo) = nullptr;
  // Delete callback of the query's FileInfo list: destroys one FileInfo.
  void (*fileinfo_destroy)(void* fileinfo) = nullptr;
  // Response GDO of one file (one entry per candidate); the caller releases it.
  Status (*response_build_file)(Query* query, FileInfo* fileinfo,
                                quor_gdo_handle_t* out_gdo) = nullptr;
  // Response GDO of one entry of the query's group list; the caller releases it.
  Status (*response_build_group)(Query* query, void* group, quor_gdo_handle_t* out_gdo) = nullptr;
  // Takes a FileInfo that is about to be removed out of the query's group list (query lock held).
  Status (*groups_forget_file)(Query* query, const FileInfo* fileinfo) = nullptr;
};

// Setting of the FileInfo unit's and the response unit's functions; each leaves the other unit's
// links as they are. Call before queries exist.
void query_links_set_fileinfo(uint32_t (*fileinfo_position)(const FileInfo* fileinfo),
                              void (*fileinfo_destroy)(void* fileinfo));
void query_links_set_responses(Status (*response_build_file)(Query*, FileInfo*, quor_gdo_handle_t*),
                               Status (*response_build_group)(Query*, void*, quor_gdo_handle_t*));
void query_links_set_groups(Status (*groups_forget_file)(Query*, const FileInfo*));
// Replaces all links at once (fields left NULL are cleared).
void query_links_set(const QueryLinks& links);
// The links as set.
const QueryLinks& query_links();

// Status callback with a status code (0x100, 0x150, 0x199, 0x299, 0x999).
Status dispatch_status(Query* query, FileInfo* fileinfo, uint32_t status_code);
// get_metadata callback, under the module-wide metadata callback lock.
Status dispatch_get_metadata(Query* query, FileInfo* fileinfo);
// get_fingerprint callback, under the module-wide fingerprint callback lock.
Status dispatch_get_fingerprint(Query* query, FileInfo* fileinfo);
// result_available callback with a response GDO (released by the caller of the dispatcher) and
// the result's 1-based position among count results.
Status dispatch_result_available(Query* query, quor_gdo_handle_t response, uint32_t current,
                                 uint32_t count);
// Builds the file's response GDO, dispatches it with (current, count) and releases it.
Status dispatch_result_fileinfo(Query* query, FileInfo* fileinfo, uint32_t current, uint32_t count);
// For every entry of the query's group list in order: builds its response GDO, dispatches it
// with its 1-based place and the number of entries, releases it; stops at the first failure.
// QUOR_ORVEXFILE_E_INVALID_ARG without query or group list; 0 without a result callback.
Status dispatch_results_query(Query* query);
// result_not_found callback.
Status dispatch_result_not_found(Query* query, FileInfo* fileinfo);
// Stores the run result in the query, then calls the completion callback. No abort flag.
Status dispatch_complete(Query* query, Status run_result);

}  // namespace orvex
