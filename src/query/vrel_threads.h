// Worker threads of a query and the frame of every identification run.
//
// A query may own one identification thread (asynchronous runs) and one gathering thread
// (fingerprints ahead of the identification). The thread fields are taken and restored under the
// query lock; waits happen outside it. query_run_start is how the identification modes start a
// run: it owns the run state word, the completion event, the identification thread and the end of
// the run (gathering thread joined, completion callback, end state).
#pragma once

#include <cstdint>

#include "query/vrel_query.h"
#include "support/xrt_status.h"
#include "support/xrt_sync.h"

namespace orvex {

// Unit name of the thread helpers in log records.
inline constexpr const char* kUnitThreads = "vrel_threads";

// Time a release waits for a worker thread before it warns and waits again.
inline constexpr uint32_t kWorkerStopWaitMs = 5000;

// Priority of the query's worker threads: the option "quor_vrel_option_thread_priority" read as a
// signed decimal, -3 when the option is absent.
int32_t query_thread_priority(Query* query);

// Sets *out_flag to true when the calling thread is the query's identification or gathering
// thread. QUOR_ORVEXFILE_E_INVALID_ARG for a missing argument.
Status is_worker_thread(Query* query, bool* out_flag);

// The gathering thread's snapshot of the files of a run, published in the query (fp_gathering)
// and changed only under the query lock, so that a FileInfo that has not been started by the run
// may be removed while the thread runs.
struct FingerprintGathering {
  Query* query = nullptr;
  FileInfo** files = nullptr;  // the snapshot; entries of removed files are NULL
  uint32_t count = 0;
  FileInfo* current = nullptr;  // the file being worked on now
};

// For the removal of fileinfo from query (called with the query lock held): the gathering
// thread's snapshot forgets it. QUOR_ORVEXFILE_E_BUSY when the gathering thread is working on this
// very file (the file is then in use and cannot be removed).
Status gathering_snapshot_forget(Query* query, const FileInfo* fileinfo);

// Starts the gathering thread running function(argument) at the query's thread priority and
// records it. QUOR_ORVEXFILE_E_BUSY when a gathering thread is still recorded (join it first).
Status gathering_thread_start(Query* query, XrtThreadFn function, void* argument);

// Takes the gathering thread out of the query and waits for it up to timeout_ms (kXrtWaitInfinite:
// no limit) with the fingerprint-join flag set; a wait that fails or times out puts the thread
// back. Returns the wait status (0 also when there was no thread).
Status gathering_thread_join(Query* query, uint32_t timeout_ms);

// Sets the cancel flag and waits for both worker threads, warning every 5 seconds (with the
// callbacks still in progress) while one has not ended. Returns 0 once both are joined, or the
// first wait failure other than a time-out.
Status worker_threads_stop(Query* query);

// One run of an identification mode.
struct QueryRun {
  uint32_t flags = 0;  // the caller's run flags (RUN_FLAG_*)
  // The run state word of the run: mode bit and result kind (kRunStateRunning is added).
  uint32_t state = 0;
  // Checks and preparations of the mode, run under the query lock after the busy check and before
  // the state word is written, so that no other start can interleave (lookup service, file
  // count). Its failure ends the start with that status and nothing changes. May be NULL.
  Status (*prepare)(Query* query) = nullptr;
  // The run itself. Its result becomes the run result. Required.
  QueryRunBody body = nullptr;
};

// Starts a run: QUOR_ORVEXFILE_E_BUSY when a run is in progress; prepare; then, under the query
// lock, clears the cancel flag, stores the flags, resets the completion event and writes the state
// word. With RUN_FLAG_ASYNC the body runs on a new identification thread at the query's thread
// priority and 0 (or the thread creation failure, which leaves the query as it was) is returned;
// otherwise the body runs on the calling thread and the run result is returned. Either way the end
// of the run joins the gathering thread, dispatches the completion callback with the run result
// (mapped into this module's codes), writes the end state (cancelled or complete) and signals the
// completion event. When the previous asynchronous run's thread is still recorded, it has ended its
// run and is joined first.
Status query_run_start(Query* query, const QueryRun& run);

}  // namespace orvex
