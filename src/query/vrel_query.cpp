// Query record, creation and destruction, and the exports that observe or control a run from
// outside: create, release, cancel, status and wait.
#include "query/vrel_query.h"

#include <cstring>

#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "frame/module_status.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_options.h"
#include "query/vrel_threads.h"
#include "support/xrt_error.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_vector.h"
#include "text/vrel_textcorr.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitModule;

constexpr ExportSpec kApiCreate{"quor_orvexfile_query_create", kUnitModule};
constexpr ExportSpec kApiRelease{"quor_orvexfile_query_release", kUnitModule};
constexpr ExportSpec kApiCancel{"quor_orvexfile_query_cancel", kUnitModule};
constexpr ExportSpec kApiStatus{"quor_orvexfile_query_status", kUnitModule};
constexpr ExportSpec kApiWait{"quor_orvexfile_query_wait_for_complete", kUnitModule};

constexpr const char* kMessageFromCallback = "Should not call release from callback.";

// Container flags: thread-safe lists and indexes; the ident index ignores ASCII letter case, the
// name indexes keep several values per key, the option map has case-sensitive keys.
constexpr uint32_t kListFlags = kXrtContainerThreadSafe;
constexpr uint32_t kIdentIndexFlags = kXrtContainerThreadSafe;
constexpr uint32_t kNameIndexFlags = kXrtContainerThreadSafe | kXrtHashtableMultiValue;
constexpr uint32_t kOptionMapFlags = kXrtContainerThreadSafe | kXrtHashtableCaseSensitive;

// Address of a callback for the trace records.
template <class Fn>
const void* address_of(Fn function) {
  static_assert(sizeof(function) == sizeof(void*));
  const void* address = nullptr;
  std::memcpy(&address, &function, sizeof(address));
  return address;
}

void trace_callbacks(const Query* query) {
  log_message(kLogTrace, kPackageModule, "callback_status:           %p",
              address_of(query->callback_status));
  log_message(kLogTrace, kPackageModule, "callback_get_fingerprint:  %p",
              address_of(query->callback_get_fingerprint));
  log_message(kLogTrace, kPackageModule, "callback_get_metadata:     %p",
              address_of(query->callback_get_metadata));
  log_message(kLogTrace, kPackageModule, "callback_result_available: %p",
              address_of(query->callback_result_available));
  log_message(kLogTrace, kPackageModule, "callback_result_not_found: %p",
              address_of(query->callback_result_not_found));
  log_message(kLogTrace, kPackageModule, "callback_orvex_complete: %p",
              address_of(query->callback_orvex_complete));
}

// The lookup mode a new query starts with: the user's option, as the module's own text when it is
// one of the four modes, else as a copy the query keeps. A missing option or a failed read leaves
// the mode empty.
Status take_user_lookup_mode(Query* query) {
  const char* text = nullptr;
  Status read =
      module_user_info()->user_option_get(query->user, QUOR_USEROPTION_LOOKUP_MODE, &text);
  if (!read.ok() || text == nullptr) return kOk;
  const char* mode = lookup_mode_text(text);
  if (mode == nullptr) {
    query->user_lookup_mode.reset(xrt_string_dup(text));
    if (query->user_lookup_mode == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
    mode = query->user_lookup_mode;
  }
  query->lookup_mode.store(mode, std::memory_order_release);
  return kOk;
}

// Everything of creation after the record is allocated, in the order the parts are made. A
// failure leaves what was built for the destroy routine.
Status build(Query* query, quor_user_handle_t user, const quor_orvexfile_callbacks_t* callbacks,
             void* callback_data) {
  ORVEX_TRY(ORVEX_FAIL(xrt_critsec_create(query->lock.out())));
  ORVEX_TRY(ORVEX_FAIL(xrt_event_create(query->completion_event.out(), true, true)));

  ORVEX_TRY(ORVEX_FAIL(map_error(module_user_info()->user_addref(user))));
  query->user = user;
  ORVEX_TRY(take_user_lookup_mode(query));

  if (callbacks != nullptr) {
    query->callback_status = callbacks->callback_status;
    query->callback_get_fingerprint = callbacks->callback_get_fingerprint;
    query->callback_get_metadata = callbacks->callback_get_metadata;
    query->callback_result_available = callbacks->callback_result_available;
    query->callback_result_not_found = callbacks->callback_result_not_found;
    query->callback_orvex_complete = callbacks->callback_orvex_complete;
  }
  query->callback_data = callback_data;
  query->callbacks_in_progress.store(0);
  trace_callbacks(query);

  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(query->fileinfos.out(), kListFlags, nullptr,
                                         query_links().fileinfo_destroy)));
  ORVEX_TRY(ORVEX_FAIL(xrt_hashtable_create(query->ident_index.out(), kIdentIndexFlags, nullptr)));
  ORVEX_TRY(
      ORVEX_FAIL(xrt_hashtable_create(query->filename_index.out(), kNameIndexFlags, nullptr)));
  ORVEX_TRY(ORVEX_FAIL(xrt_hashtable_create(query->folder_index.out(), kNameIndexFlags, nullptr)));
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(query->candidates.out(), kListFlags, nullptr, nullptr)));
  ORVEX_TRY(ORVEX_FAIL(xrt_stringmap_create(query->options.out(), kOptionMapFlags)));
  ORVEX_TRY(ORVEX_FAIL(
      xrt_stringmap_set(query->options, QUOR_VREL_OPTION_THREAD_PRIORITY, kDefaultThreadPriority)));
  ORVEX_TRY(ORVEX_FAIL(
      xrt_stringmap_set(query->options, QUOR_VREL_OPTION_BATCH_SIZE, kDefaultBatchSize)));
  query->run_flags.store(RUN_FLAG_DEFAULT);
  query->run_state.store(0);

  // The correlation caches exist before any thread of a run can ask for a score.
  ORVEX_TRY(ORVEX_FAIL(vrel_textcorr_create(query->textcorr.out())));
  return kOk;
}

// True when the calling thread runs inside the query's run: on one of its worker threads, or
// inside a callback of a synchronous run.
bool inside_run(Query* query) {
  bool worker = false;
  if (is_worker_thread(query, &worker).ok() && worker) return true;
  if ((query->run_flags.load() & RUN_FLAG_ASYNC) != 0) return false;
  return query->callbacks_in_progress.load() > 0;
}

Query* query_of(quor_orvexfile_query_handle_t handle) { return reinterpret_cast<Query*>(handle); }

}  // namespace

uint32_t query_status_value(const Query* query) {
  uint32_t state = query->run_state.load();
  uint32_t base = 0;
  switch (state & kRunStateModeMask) {
    case kRunStateTrackId:
      base = 100;
      break;
    case kRunStateAlbumId:
      base = 200;
      break;
    case kRunStateLibraryId:
      base = 300;
      break;
    default:
      return 1;
  }
  if ((state & kRunStateCancelled) != 0) return base + 3;
  if ((state & kRunStateComplete) == 0) return query_cancelled(query) ? base + 2 : base;
  return base + 1;
}

Status query_create(quor_user_handle_t user, const quor_orvexfile_callbacks_t* callbacks,
                    void* callback_data, Query** out_query) {
  if (user == nullptr || out_query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  Query* query = create<Query>();
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  query->magic = kQueryMagic;
  Status status = build(query, user, callbacks, callback_data);
  if (status.ok()) {
    status = ORVEX_FAIL(map_error(module_handle_manager()->handle_register(
        module_package_token(), query, kQueryMagic, query_destroy)));
  }
  if (!status.ok()) {
    static_cast<void>(query_destroy(query));
    return status;
  }
  *out_query = query;
  return kOk;
}

quor_status_t query_destroy(void* record) {
  auto* query = static_cast<Query*>(record);
  if (query == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  Status status = worker_threads_stop(query);
  if (!status.ok()) {
    // A thread that could not be joined may still use the record: keep it rather than free memory
    // in use.
    ORVEX_FAIL(status).ignore();
    return status.code();
  }
  {
    ScopedLock guard(query->lock);
    if (query->lookup != nullptr) {
      static_cast<void>(query->lookup->release(query->lookup));
      query->lookup = nullptr;
    }
    if (query->user != nullptr) {
      static_cast<void>(module_user_info()->user_release(query->user));
      query->user = nullptr;
    }
  }
  // The record's owners free the rest, in the order of the record's declaration.
  query->magic = 0;
  destroy(query);
  return 0;
}

}  // namespace orvex

using orvex::CallFrame;
using orvex::kQueryMagic;
using orvex::Query;
using orvex::ScopedLock;
using orvex::Status;

extern "C" {

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_create(quor_user_handle_t user, const quor_orvexfile_callbacks_t* callbacks,
                            void* callback_data, quor_orvexfile_query_handle_t* out_query) {
  return orvex::run_export(orvex::kApiCreate, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_query != nullptr));
    ORVEX_TRY(frame.require_handle(user));
    ORVEX_TRY(frame.validate_user(user));
    Query* query = nullptr;
    ORVEX_TRY(orvex::query_create(user, callbacks, callback_data, &query));
    *out_query = reinterpret_cast<quor_orvexfile_query_handle_t>(query);
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_release(quor_orvexfile_query_handle_t query) {
  return orvex::run_export(orvex::kApiRelease, [&](const CallFrame& frame) -> Status {
    if (query == nullptr) return orvex::kOk;
    ORVEX_TRY(frame.validate(query, kQueryMagic));
    if (orvex::inside_run(orvex::query_of(query))) {
      return frame.fail(QUOR_ORVEXFILE_E_NOT_ALLOWED);
    }
    // The handle is withdrawn at once; the record is destroyed when the last export holding it
    // returns, this one included. The worker threads are stopped here, on the releasing thread,
    // so that no thread of the run can be that last holder (a thread cannot join itself): a
    // callback inside an export finishes it, and its later calls find the handle refused.
    Status released = orvex::module_handle_manager()->handle_release(query);
    // Another thread released it since this call validated it.
    if (!released.ok()) return frame.fail(orvex::map_handle_error(released));
    return orvex::worker_threads_stop(orvex::query_of(query));
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_cancel(quor_orvexfile_query_handle_t query) {
  return orvex::run_export(orvex::kApiCancel, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    orvex::query_set_cancel(record);
    // The flag stays set; the next run clears it when it starts.
    if (record->run_state.load() == 0) return QUOR_ORVEXFILE_NOTHING_STARTED;
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_status(quor_orvexfile_query_handle_t query,
                                                             uint32_t* out_status,
                                                             quor_status_t* out_run_result) {
  return orvex::run_export(orvex::kApiStatus, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    uint32_t value = orvex::query_status_value(record);
    quor_status_t result = record->last_run_result.load();
    if (out_status != nullptr) *out_status = value;
    if (out_run_result != nullptr) *out_run_result = result;
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_wait_for_complete(
    quor_orvexfile_query_handle_t query, uint32_t timeout_ms, quor_status_t* out_run_result) {
  return orvex::run_export(orvex::kApiWait, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    const quor_errorinfo_interface_t* errors = orvex::module_error_info();
    if (orvex::inside_run(record)) {
      static_cast<void>(errors->error_set_format(QUOR_ORVEXFILE_E_NOT_ALLOWED,
                                                 QUOR_ORVEXFILE_E_NOT_ALLOWED, orvex::kApiWait.name,
                                                 orvex::kMessageFromCallback));
      return frame.fail(QUOR_ORVEXFILE_E_NOT_ALLOWED);
    }
    Status result = orvex::xrt_event_wait(record->completion_event, timeout_ms);
    if (result.ok()) {
      if (record->run_state.load() == 0) result = QUOR_ORVEXFILE_NOTHING_STARTED;
      if (out_run_result != nullptr) *out_run_result = record->last_run_result.load();
    } else {
      result = frame.fail(result);
    }
    Status mapped = orvex::map_error(result);
    static_cast<void>(
        errors->error_set_format(mapped.code(), result.code(), orvex::kApiWait.name, nullptr));
    return mapped;
  });
}

}  // extern "C"
