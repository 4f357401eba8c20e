// Dispatchers of the host's callbacks: trace, in-progress marking, the module-wide gathering
// locks and the abort flag.
#include "query/vrel_callbacks.h"

#include "frame/module_state.h"
#include "frame/module_status.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitCallbacks;

// Zero-initialized at load time, so each link reads as null until a setter runs. The setters write
// it without a lock, so none of them may overlap a dispatch on another thread.
constinit QueryLinks g_links{};

// The texts of one callback's trace records.
struct CallbackTrace {
  const char* enter;
  const char* leave;
  // Logged after the callback has returned and its lock is released, and just when the host raised
  // the flag.
  const char* abort;
};

constexpr CallbackTrace kTraceStatus{"callback status enter", "callback status return",
                                     "callback status set abort"};
constexpr CallbackTrace kTraceGetMetadata{"callback get_metadata enter",
                                          "callback get_metadata return",
                                          "callback get_metadata set abort"};
constexpr CallbackTrace kTraceGetFingerprint{"callback get_fingerprint enter",
                                             "callback get_fingerprint return",
                                             "callback get_fingerprint set abort"};
constexpr CallbackTrace kTraceResultAvailable{"callback result_available enter",
                                              "callback result_available return",
                                              "callback result_available set abort"};
constexpr CallbackTrace kTraceResultNotFound{"callback result_not_found enter",
                                             "callback result_not_found return",
                                             "callback result_not_found set abort"};

// The text lands where log_message takes its format string, so a trace text must not contain a
// percent sign.
void trace(const char* text) { log_message(kLogTrace, kPackageModule, text); }

// A handle is the object's own address, not an index into a table. The option exports cast it back
// the same way, so a handle is good only while its object lives.
quor_orvexfile_query_handle_t handle_of(Query* query) {
  return reinterpret_cast<quor_orvexfile_query_handle_t>(query);
}
quor_orvexfile_fileinfo_handle_t handle_of(FileInfo* fileinfo) {
  return reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(fileinfo);
}

// Real positions start at 1, so the 0 given for a missing link cannot be mistaken for a file's
// place in the run.
uint32_t position_of(const FileInfo* fileinfo) {
  return g_links.fileinfo_position != nullptr ? g_links.fileinfo_position(fileinfo) : 0;
}

// The common pattern of the callbacks with an abort flag: lock (may be NULL), trace, mark the
// in-progress bit around the call, trace, unlock; an abort flag becomes a cancel of the query.
template <class Call>
Status dispatch(Query* query, XrtCritsec* lock, uint32_t bit, const CallbackTrace& texts,
                Call&& call) {
  // Preset to 0, so a host that never touches the flag lets the run continue. Any other value
  // counts as an abort.
  uint8_t abort = 0;
  {
    // The guard ends with this block, before the abort flag is looked at. The cancel therefore
    // runs without the module-wide lock, and another query's waiting callback can go ahead.
    ScopedLock guard(lock);
    trace(texts.enter);
    // Adding sets the bit as long as this kind of callback is not already running for the query.
    // The matching subtraction below takes out exactly what was added, so the word returns to its
    // earlier value.
    query->callbacks_in_progress.fetch_add(bit);
    call(&abort);
    query->callbacks_in_progress.fetch_sub(bit);
    trace(texts.leave);
  }
  if (abort == 0) return kOk;
  trace(texts.abort);
  // The query is marked cancelled before the status goes back, so code that looks at the query and
  // code that looks at the return value both learn of the abort.
  query_set_cancel(query);
  return QUOR_ORVEXFILE_ABORTED;
}

}  // namespace

void query_links_set_fileinfo(uint32_t (*fileinfo_position)(const FileInfo* fileinfo),
                              void (*fileinfo_destroy)(void* fileinfo)) {
  // A null argument clears its link again.
  g_links.fileinfo_position = fileinfo_position;
  g_links.fileinfo_destroy = fileinfo_destroy;
}

void query_links_set_responses(Status (*response_build_file)(Query*, FileInfo*, quor_gdo_handle_t*),
                               Status (*response_build_group)(Query*, void*, quor_gdo_handle_t*)) {
  g_links.response_build_file = response_build_file;
  g_links.response_build_group = response_build_group;
}

void query_links_set_groups(Status (*groups_forget_file)(Query*, const FileInfo*)) {
  g_links.groups_forget_file = groups_forget_file;
}

void query_links_set(const QueryLinks& links) { g_links = links; }

// This is a reference to the live table, not a snapshot, so a later setter call shows through it.
const QueryLinks& query_links() { return g_links; }

Status dispatch_status(Query* query, FileInfo* fileinfo, uint32_t status_code) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  // Copied once, so that the null test and the call below use the same pointer. A host without
  // this callback gets success and no trace records.
  quor_orvexfile_callback_status_fn callback = query->callback_status;
  if (callback == nullptr) return kOk;
  uint32_t position = position_of(fileinfo);
  uint32_t count = query->run_file_count.load();
  return dispatch(query, nullptr, kCallbackBitStatus, kTraceStatus, [&](uint8_t* abort) {
    callback(query->callback_data, handle_of(query), handle_of(fileinfo), status_code, position,
             count, abort);
  });
}

Status dispatch_get_metadata(Query* query, FileInfo* fileinfo) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  quor_orvexfile_callback_get_metadata_fn callback = query->callback_get_metadata;
  if (callback == nullptr) return kOk;
  // Position and count are read before dispatch waits for the metadata lock. The host sees them as
  // they stood when the dispatch began, even if the wait was long.
  uint32_t position = position_of(fileinfo);
  uint32_t count = query->run_file_count.load();
  // One get_metadata callback runs at a time across all queries. A host callback that waits for
  // another query's get_metadata callback would block forever, since that one needs the lock held
  // here.
  return dispatch(query, module_metadata_callback_lock(), kCallbackBitGetMetadata,
                  kTraceGetMetadata, [&](uint8_t* abort) {
                    callback(query->callback_data, handle_of(query), handle_of(fileinfo), position,
                             count, abort);
                  });
}

Status dispatch_get_fingerprint(Query* query, FileInfo* fileinfo) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  quor_orvexfile_callback_get_fingerprint_fn callback = query->callback_get_fingerprint;
  if (callback == nullptr) return kOk;
  uint32_t position = position_of(fileinfo);
  uint32_t count = query->run_file_count.load();
  // This lock is separate from the metadata one, so a fingerprint callback and a metadata callback
  // can run at the same time; two fingerprint callbacks cannot.
  return dispatch(query, module_fingerprint_callback_lock(), kCallbackBitGetFingerprint,
                  kTraceGetFingerprint, [&](uint8_t* abort) {
                    callback(query->callback_data, handle_of(query), handle_of(fileinfo), position,
                             count, abort);
                  });
}

Status dispatch_result_available(Query* query, quor_gdo_handle_t response, uint32_t current,
                                 uint32_t count) {
  if (query == nullptr || response == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  quor_orvexfile_callback_result_available_fn callback = query->callback_result_available;
  if (callback == nullptr) return kOk;
  // The place and the total come from the caller, because a response need not belong to a single
  // file. The response is only lent to the host here, and this function does not release it on any
  // path.
  return dispatch(
      query, nullptr, kCallbackBitResultAvailable, kTraceResultAvailable, [&](uint8_t* abort) {
        callback(query->callback_data, handle_of(query), response, current, count, abort);
      });
}

Status dispatch_result_fileinfo(Query* query, FileInfo* fileinfo, uint32_t current,
                                uint32_t count) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  // Nobody would see the response: do not build it.
  if (query->callback_result_available == nullptr) return kOk;
  // Tested after the callback, so a missing builder is an error only when a host is there to
  // receive the response.
  if (g_links.response_build_file == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  quor_gdo_handle_t response = nullptr;
  Status status = g_links.response_build_file(query, fileinfo, &response);
  // Nothing is released on this path, so a builder that fails must not leave a response behind.
  if (!status.ok()) return ORVEX_FAIL(status);
  status = dispatch_result_available(query, response, current, count);
  // Released before the status is returned, so an abort by the host does not leak the response.
  static_cast<void>(module_gdo()->gdo_release(response));
  return status;
}

Status dispatch_results_query(Query* query) {
  if (query == nullptr || query->groups == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  if (query->callback_result_available == nullptr) return kOk;
  if (g_links.response_build_group == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  }
  // The count is taken once and reported with every group, so the list should not change while the
  // host is being called. An empty list makes no call and ends in success.
  uint32_t count = 0;
  Status status = xrt_vector_count(query->groups, &count);
  if (!status.ok()) return ORVEX_FAIL(status);
  for (uint32_t index = 0; index < count; ++index) {
    void* group = nullptr;
    status = xrt_vector_get(query->groups, index, &group);
    if (!status.ok()) return ORVEX_FAIL(status);
    quor_gdo_handle_t response = nullptr;
    status = g_links.response_build_group(query, group, &response);
    if (!status.ok()) return ORVEX_FAIL(status);
    // With three groups the host sees 1 of 3, 2 of 3 and 3 of 3.
    status = dispatch_result_available(query, response, index + 1, count);
    static_cast<void>(module_gdo()->gdo_release(response));
    // An abort at the second of three groups ends here, after that group's response was released
    // and before the third is built. The status is passed on unchanged.
    if (!status.ok()) return status;
  }
  return kOk;
}

Status dispatch_result_not_found(Query* query, FileInfo* fileinfo) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  quor_orvexfile_callback_result_not_found_fn callback = query->callback_result_not_found;
  if (callback == nullptr) return kOk;
  uint32_t position = position_of(fileinfo);
  uint32_t count = query->run_file_count.load();
  // No module-wide lock is taken, so callbacks of this kind from different queries may overlap.
  return dispatch(query, nullptr, kCallbackBitResultNotFound, kTraceResultNotFound,
                  [&](uint8_t* abort) {
                    callback(query->callback_data, handle_of(query), handle_of(fileinfo), position,
                             count, abort);
                  });
}

Status dispatch_complete(Query* query, Status run_result) {
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  // Stored before the callback is looked up, so the result is kept even for a host without one,
  // and is already in place while the callback runs.
  query->last_run_result.store(run_result.code());
  quor_orvexfile_callback_orvex_complete_fn callback = query->callback_orvex_complete;
  if (callback == nullptr) return kOk;
  trace("callback orvex_complete enter");
  // The marking is done by hand because dispatch expects an abort flag, and a finished run has
  // nothing left to abort.
  query->callbacks_in_progress.fetch_add(kCallbackBitComplete);
  callback(query->callback_data, handle_of(query), run_result.code());
  query->callbacks_in_progress.fetch_sub(kCallbackBitComplete);
  trace("callback orvex_complete return");
  return kOk;
}

}  // namespace orvex
