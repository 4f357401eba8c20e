// Worker threads of a query (identification and gathering), their joins and the stop loop of a
// release, and the frame of an identification run.
#include "query/vrel_threads.h"

#include "frame/module_state.h"
#include "frame/module_status.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_options.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"

namespace orvex {

namespace {

// Carries an identification run from start to end, on the caller's thread or a thread of its own,
// and brings both worker threads to a stop for a release. query_run_start claims the run under the
// query lock, then has the body run by identification_thread_main or calls it directly; both paths
// end in finish_run. The gathering and stop joins take a thread pointer out of the query under the
// lock and wait without it, and the system id stays until the join succeeds.
constexpr const char* kUnit = kUnitThreads;

void warn(const char* text) { log_message(kLogWarning, kPackageModule, text); }

// Warning texts of the callbacks-in-progress bits, lowest bit first.
constexpr const char* kWaitingFor[] = {
    "waiting for return from quor_orvexfile_callback_status_fn",
    "waiting for return from quor_orvexfile_callback_get_metadata_fn",
    "waiting for return from quor_orvexfile_callback_get_fingerprint_fn",
    "waiting for return from quor_orvexfile_callback_result_available_fn",
    "waiting for return from quor_orvexfile_callback_result_not_found_fn",
    "waiting for return from quor_orvexfile_callback_orvex_complete_fn",
};

// Creates a thread running function(argument) at the query's thread priority. A priority the
// system refuses is logged and the thread runs at its default priority.
Status create_worker(Query* query, XrtThreadFn function, void* argument, XrtThread** out_thread,
                     uint32_t* out_sysid) {
  XrtThread* thread = nullptr;
  Status status = xrt_thread_create(function, 0, argument, &thread);
  if (!status.ok()) return ORVEX_FAIL(status);
  Status priority = xrt_thread_set_priority(thread, query_thread_priority(query));
  if (!priority.ok()) ORVEX_FAIL(priority).ignore();
  uint32_t sysid = 0;
  xrt_thread_get_id(thread, &sysid).ignore();
  *out_thread = thread;
  *out_sysid = sysid;
  return kOk;
}

// The end of every run: the gathering thread is joined, the completion callback gets the run
// result, the end state is written and waiting threads are released.
Status finish_run(Query* query, Status body_result) {
  Status result = map_error(body_result);
  gathering_thread_join(query, kXrtWaitInfinite).ignore();
  dispatch_complete(query, result).ignore();
  // Locked this late because the join above takes the lock itself and the completion dispatch runs
  // host code, which may call exports that need it.
  ScopedLock guard(query->lock);
  uint32_t state = query->run_state.load() & ~kRunStateRunning;
  // The cancel flag is read after the completion callback, so a cancel made inside that callback
  // still counts. Example: a track run at 0x101 ends as 0x401, reported as status 101, or when
  // cancelled as 0x201, reported as 103.
  state |= query_cancelled(query) ? kRunStateCancelled : kRunStateComplete;
  query->run_state.store(state);
  Status signalled = xrt_event_set(query->completion_event);
  if (!signalled.ok()) ORVEX_FAIL(signalled).ignore();
  return result;
}

uint32_t identification_thread_main(void* argument) {
  auto* query = static_cast<Query*>(argument);
  QueryRunBody body = nullptr;
  {
    // The starter holds the lock until the thread is recorded in the query.
    ScopedLock guard(query->lock);
    body = query->run_body;
  }
  finish_run(query, body(query)).ignore();
  return 0;
}

}  // namespace

int32_t query_thread_priority(Query* query) {
  const char* text = query_option_text(query, QUOR_VREL_OPTION_THREAD_PRIORITY);
  return xrt_string_to_int(text != nullptr ? text : kDefaultThreadPriority);
}

Status is_worker_thread(Query* query, bool* out_flag) {
  if (query == nullptr || out_flag == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  ScopedLock guard(query->lock);
  // Id 0 means no thread, so with both at 0 the answer is false without asking the system for the
  // caller's id.
  if (query->id_thread_sysid == 0 && query->fp_thread_sysid == 0) {
    *out_flag = false;
    return kOk;
  }
  uint32_t self = 0;
  Status status = xrt_thread_get_id(nullptr, &self);
  if (!status.ok()) return ORVEX_FAIL(status);
  *out_flag = self == query->id_thread_sysid || self == query->fp_thread_sysid;
  return kOk;
}

Status gathering_thread_start(Query* query, XrtThreadFn function, void* argument) {
  if (query == nullptr || function == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  ScopedLock guard(query->lock);
  // A gathering thread that has ended but is not yet joined still counts as busy. The id is tested
  // too because a join in progress has already set fp_thread to null.
  if (query->fp_thread != nullptr || query->fp_thread_sysid != 0) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_BUSY);
  }
  XrtThread* thread = nullptr;
  uint32_t sysid = 0;
  Status status = create_worker(query, function, argument, &thread, &sysid);
  if (!status.ok()) return status;
  query->fp_thread = thread;
  query->fp_thread_sysid = sysid;
  return kOk;
}

// Takes no lock, so the caller must hold the query lock, which guards the snapshot. The file being
// worked on gives QUOR_ORVEXFILE_E_BUSY and nothing is changed.
Status gathering_snapshot_forget(Query* query, const FileInfo* fileinfo) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  FingerprintGathering* gathering = query->fp_gathering;
  if (gathering == nullptr) return kOk;
  if (gathering->current == fileinfo) return QUOR_ORVEXFILE_E_BUSY;
  for (uint32_t i = 0; i < gathering->count; ++i) {
    // Entries are cleared in place, not removed, so that count and the positions of the other
    // files stay as they are for a thread going through the list.
    if (gathering->files[i] == fileinfo) gathering->files[i] = nullptr;
  }
  return kOk;
}

Status gathering_thread_join(Query* query, uint32_t timeout_ms) {
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  XrtThread* thread = nullptr;
  {
    ScopedLock guard(query->lock);
    thread = query->fp_thread;
    query->fp_thread = nullptr;
    // Raised before the wait begins, since the gathering thread stops on seeing it above 0. It is
    // a count, so one joiner leaving does not hide another that still waits.
    query->fp_join.fetch_add(1);
  }
  Status status = thread != nullptr ? xrt_thread_join(thread, timeout_ms) : kOk;
  {
    ScopedLock guard(query->lock);
    if (thread != nullptr) {
      if (status.ok()) {
        query->fp_thread_sysid = 0;
      } else {
        // After a timeout or failure the pointer goes back, so that a later call can join the same
        // thread again.
        query->fp_thread = thread;
      }
    }
    query->fp_join.fetch_sub(1);
  }
  if (status.failed()) ORVEX_FAIL(status).ignore();
  return status;
}

Status worker_threads_stop(Query* query) {
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  for (;;) {
    // Set again in each round because query_run_start clears the flag, and a run starting between
    // two rounds would otherwise go on uncancelled.
    query_set_cancel(query);
    XrtThread* thread = nullptr;
    {
      ScopedLock guard(query->lock);
      thread = query->id_thread;
      query->id_thread = nullptr;
    }
    Status status = kOk;
    if (thread != nullptr) {
      status = xrt_thread_join(thread, kWorkerStopWaitMs);
      ScopedLock guard(query->lock);
      if (status.ok()) {
        query->id_thread_sysid = 0;
      } else {
        query->id_thread = thread;
      }
    }
    if (status.failed()) ORVEX_FAIL(status).ignore();
    // The identification thread must be gone first: its finish_run joins the gathering thread too.
    // If its join timed out, the gathering join waits for a later round.
    if (status.ok()) {
      status = gathering_thread_join(query, kWorkerStopWaitMs);
      if (status.failed()) ORVEX_FAIL(status).ignore();
    }
    // Success and failures other than a timeout leave the loop here; a timeout alone leads to the
    // warnings and another round.
    if (!status.is_timed_out()) return status;

    // A worker thread has not ended within the limit: say what it is waiting for, then wait again.
    bool fp_held = false;
    bool id_held = false;
    {
      ScopedLock guard(query->lock);
      fp_held = query->fp_thread != nullptr;
      id_held = query->id_thread != nullptr;
    }
    uint32_t in_progress = query->callbacks_in_progress.load();
    if (fp_held) warn("quor_orvexfile_query_release: fp thread still running");
    if (id_held) warn("quor_orvexfile_query_release: id thread still running");
    for (uint32_t bit = 0; bit < sizeof(kWaitingFor) / sizeof(kWaitingFor[0]); ++bit) {
      // Example: in_progress 0x5 has bits 0 and 2 set, so the status and get_fingerprint texts are
      // logged.
      if ((in_progress & (1u << bit)) != 0) warn(kWaitingFor[bit]);
    }
  }
}

Status query_run_start(Query* query, const QueryRun& run) {
  if (query == nullptr || run.body == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  {
    ScopedLock guard(query->lock);
    if ((query->run_state.load() & kRunStateRunning) != 0) {
      return ORVEX_FAIL(QUOR_ORVEXFILE_E_BUSY);
    }
    // prepare runs with the query lock held and before any run field changes, so its failure
    // leaves the previous run's state, flags and cancel flag readable as before.
    if (run.prepare != nullptr) {
      Status prepared = run.prepare(query);
      if (!prepared.ok()) return prepared;
    }
    const uint32_t previous_state = query->run_state.load();
    const uint32_t previous_flags = query->run_flags.load();
    const uint8_t previous_cancel = query->cancel.load();
    query->cancel.store(0);
    query->run_flags.store(run.flags);
    Status status = xrt_event_reset(query->completion_event);
    if (!status.ok()) return ORVEX_FAIL(status);
    // From here until finish_run clears the running bit, another start is refused with
    // QUOR_ORVEXFILE_E_BUSY, also while a synchronous body runs without the lock.
    query->run_state.store(run.state | kRunStateRunning);
    if ((run.flags & RUN_FLAG_ASYNC) != 0) {
      // An earlier identification thread has finished its run (the state word says so) and takes
      // the lock no more: join it before its place is taken.
      if (query->id_thread != nullptr) {
        status = xrt_thread_join(query->id_thread, kXrtWaitInfinite);
        if (status.ok()) {
          query->id_thread = nullptr;
          query->id_thread_sysid = 0;
        }
      }
      if (status.ok()) {
        query->run_body = run.body;
        // The new thread may run at once but blocks on the query lock, held here, until its
        // pointer and id are stored in the query.
        status = create_worker(query, identification_thread_main, query, &query->id_thread,
                               &query->id_thread_sysid);
      }
      if (!status.ok()) {
        // Nothing started: the query is left as it was.
        query->run_state.store(previous_state);
        query->run_flags.store(previous_flags);
        query->cancel.store(previous_cancel);
        // The event was reset above and no finish_run will follow to set it, so without this a
        // waiting thread would stay blocked.
        xrt_event_set(query->completion_event).ignore();
        return ORVEX_FAIL(status);
      }
      return kOk;
    }
  }
  // A synchronous run executes after the lock is released and returns the run's own result,
  // whereas an asynchronous start returns kOk once its thread exists.
  return finish_run(query, run.body(query));
}

}  // namespace orvex
