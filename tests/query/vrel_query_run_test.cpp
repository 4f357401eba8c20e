// Runs through the real run machinery: status values through a run's life, the order of the
// callbacks, aborts from each callback, release and wait refused from inside a run, the start
// checks, the identification thread and its priority.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "frame/module_status.h"
#include "query/query_test_support.h"
#include "query/vrel_options.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex::testing {
namespace {

// Drives whole query runs and checks what the exports report against what a recorder logged and
// what the query record holds. A test fills the recorder with fake files, creates a query that
// reports to it, and starts a run either on the calling thread or on an identification thread.
// Hooks called inside the callbacks and replaced run bodies let a test look at or disturb the run
// midway, and a gate holds an asynchronous body still meanwhile. Later tests call the dispatchers
// and the link table directly. An asynchronous run is waited for before its query is released.
class QueryRunTest : public QueryTest {};

struct ModeCase {
  const char* name;
  // The mode bits alone; the checks add the running, complete or cancelled bit to compare the
  // whole run state word.
  uint32_t state;
  // The query status values of the mode: running, complete, cancelling, cancelled.
  uint32_t running;
  uint32_t complete;
  uint32_t cancelling;
  uint32_t cancelled;
};
// The two trackid modes report the same status values and differ only in the run state bits.
const ModeCase kModes[] = {
    {"trackid single", kRunStateTrackId | kRunStateSingle,
     QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_RUNNING, QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE,
     QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLING, QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLED},
    {"trackid all", kRunStateTrackId | kRunStateAll, QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_RUNNING,
     QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE, QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLING,
     QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLED},
    {"albumid", kRunStateAlbumId | kRunStateSingle, QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_RUNNING,
     QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_COMPLETE, QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_CANCELLING,
     QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_CANCELLED},
    {"libraryid", kRunStateLibraryId | kRunStateSingle,
     QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_RUNNING, QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_COMPLETE,
     QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_CANCELLING,
     QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_CANCELLED},
};

TEST_F(QueryRunTest, StatusValuesThroughARunsLife) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Recorder recorder;
    recorder.files.resize(2);
    quor_orvexfile_query_handle_t query = create_query(&recorder);

    // A run that completes: running inside its callbacks, complete afterwards.
    std::vector<uint32_t> seen;
    // The status callback comes at the begin and at the end of a file. Filtering on the begin code
    // gives one entry per file, so two files give two entries.
    recorder.inside = [&](Cb callback, uint32_t code) {
      if (callback == Cb::kStatus && code == QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN) {
        seen.push_back(status_value(query));
        EXPECT_EQ(record_of(query)->run_state.load(), mode.state | kRunStateRunning);
      }
    };
    ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT, mode.state), 0u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{mode.running, mode.running}));
    EXPECT_EQ(status_value(query), mode.complete);
    EXPECT_EQ(record_of(query)->run_state.load(), mode.state | kRunStateComplete);

    // A run cancelled from inside: cancel requested while running, ended by cancel afterwards.
    seen.clear();
    recorder.inside = [&](Cb callback, uint32_t code) {
      if (callback == Cb::kStatus && code == QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN) {
        // Recorded before and after the cancel, so the pair shows the change from running to
        // cancelling inside one callback.
        seen.push_back(status_value(query));
        // Unlike release and wait, cancel is allowed from inside a callback. It only asks for the
        // stop; the run ends later, when its body sees the flag.
        EXPECT_OK(quor_orvexfile_query_cancel(query));
        seen.push_back(status_value(query));
      }
    };
    ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT, mode.state), 0u);
    // The run stopped after the first file.
    EXPECT_EQ(seen, (std::vector<uint32_t>{mode.running, mode.cancelling}));
    // Starts at 1 so that the 0 expected below must have been written by the status call.
    quor_status_t result = 1;
    EXPECT_EQ(status_value(query, &result), mode.cancelled);
    // A run stopped by the cancel export keeps result 0, while one stopped by a callback's abort
    // flag ends with QUOR_ORVEXFILE_ABORTED.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(record_of(query)->run_state.load(), mode.state | kRunStateCancelled);

    // The next run clears the cancel flag and completes again.
    recorder.inside = nullptr;
    ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT, mode.state), 0u);
    EXPECT_EQ(status_value(query), mode.complete);
    EXPECT_OK(quor_orvexfile_query_release(query));
  }
}

TEST_F(QueryRunTest, CallbacksInOrderWithPositionsAndCounts) {
  Recorder recorder;
  recorder.files.resize(3);
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);

  std::vector<CallbackEvent> expected;
  // Positions start at 1. Odd files get a result and even ones do not, so of three files only the
  // second reports not found. Five events per file and the final complete make 16.
  for (uint32_t p = 1; p <= 3; ++p) {
    expected.push_back({Cb::kStatus, QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN, p, 3});
    expected.push_back({Cb::kGetMetadata, 0, p, 3});
    expected.push_back({Cb::kGetFingerprint, 0, p, 3});
    if (p % 2 == 1) {
      expected.push_back({Cb::kResultAvailable, 0, p, 3});
    } else {
      expected.push_back({Cb::kResultNotFound, 0, p, 3});
    }
    expected.push_back({Cb::kStatus, QUOR_ORVEXFILE_CALLBACK_STATUS_END, p, 3});
  }
  // The completion belongs to no file, so its position and count are zero.
  expected.push_back({Cb::kComplete, 0, 0, 0});
  EXPECT_EQ(recorder.snapshot(), expected);
  // Each callback raises this count only while it runs; a leftover would mean an entry without its
  // exit.
  EXPECT_EQ(record_of(query)->callbacks_in_progress.load(), 0u);
  EXPECT_EQ(record_of(query)->run_flags.load(), RUN_FLAG_DEFAULT);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, TracesEveryCallback) {
  Recorder recorder;
  recorder.files.resize(2);
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  manager_.clear_logs();
  ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);
  const std::vector<std::string> kTexts = {
      "callback status enter",           "callback status return",
      "callback get_metadata enter",     "callback get_metadata return",
      "callback get_fingerprint enter",  "callback get_fingerprint return",
      "callback result_available enter", "callback result_available return",
      "callback result_not_found enter", "callback result_not_found return",
      "callback orvex_complete enter",   "callback orvex_complete return"};
  for (const std::string& text : kTexts) EXPECT_GT(count_messages(text), 0u) << text;
  // Two files with a begin and an end status each give four.
  EXPECT_EQ(count_messages("callback status enter"), 4u);
  EXPECT_EQ(count_messages("callback orvex_complete enter"), 1u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

// The abort flag of any callback but complete cancels the run: the run ends cancelled with
// QUOR_ORVEXFILE_ABORTED and the completion callback is still called with it.
TEST_F(QueryRunTest, AbortFromEachCallbackEndsTheRunAsCancelled) {
  struct Case {
    Cb callback;
    const char* trace;
  };
  // The text is the trace line expected when that callback sets the abort flag.
  const Case kCases[] = {
      {Cb::kStatus, "callback status set abort"},
      {Cb::kGetMetadata, "callback get_metadata set abort"},
      {Cb::kGetFingerprint, "callback get_fingerprint set abort"},
      {Cb::kResultAvailable, "callback result_available set abort"},
      {Cb::kResultNotFound, "callback result_not_found set abort"},
  };
  for (bool async : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.trace) + (async ? " (async)" : " (sync)"));
      Recorder recorder;
      // The second file is the one that reports not found, so at least two are needed to reach
      // that callback; the third must stay untouched in every case.
      recorder.files.resize(3);
      recorder.abort_enabled = true;
      recorder.abort_in = c.callback;
      quor_orvexfile_query_handle_t query = create_query(&recorder);
      manager_.clear_logs();
      // A synchronous start returns the result of the run itself. An asynchronous one returns 0
      // once the run is under way, and the abort reaches the caller only through the wait.
      quor_status_t started = start_run(query, async ? RUN_FLAG_ASYNC : RUN_FLAG_DEFAULT).code();
      quor_status_t result = 0;
      if (async) {
        EXPECT_EQ(started, 0u);
        EXPECT_OK(
            quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, &result));
      } else {
        EXPECT_STATUS(started, QUOR_ORVEXFILE_ABORTED);
        result = started;
      }
      EXPECT_STATUS(result, QUOR_ORVEXFILE_ABORTED);
      quor_status_t last = 0;
      EXPECT_EQ(status_value(query, &last), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLED);
      // The last result stays readable through the status call after the run has ended, in both
      // kinds of run.
      EXPECT_STATUS(last, QUOR_ORVEXFILE_ABORTED);
      std::vector<CallbackEvent> events = recorder.snapshot();
      ASSERT_FALSE(events.empty());
      // The completion callback receives the abort status as its code, so the host learns why the
      // run ended.
      EXPECT_EQ(events.back(), (CallbackEvent{Cb::kComplete, QUOR_ORVEXFILE_ABORTED, 0, 0}));
      // The run ended at the aborting callback: nothing of the file after it but complete.
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events[events.size() - 2].callback, c.callback);
      // Exactly one trace line, as the run goes no further and completion cannot abort.
      EXPECT_EQ(count_messages(c.trace), 1u);
      // An abort is not a failure.
      EXPECT_EQ(count_failures("vrel_callbacks", QUOR_ORVEXFILE_ABORTED), 0u);
      EXPECT_OK(quor_orvexfile_query_release(query));
    }
  }
}

TEST_F(QueryRunTest, AbortAtTheEndStatusOnlyCancels) {
  Recorder recorder;
  recorder.files.resize(3);
  recorder.abort_enabled = true;
  recorder.abort_in = Cb::kStatus;
  // Narrows the abort to the end status; the begin status of the same file passes.
  recorder.abort_code = QUOR_ORVEXFILE_CALLBACK_STATUS_END;
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  // The body does not check the result of the end status; the cancel flag stops it.
  EXPECT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);
  // The start returned 0 and the stored result is 0 as well, although the status says cancelled.
  // With an abort at any earlier callback both would be QUOR_ORVEXFILE_ABORTED.
  quor_status_t result = 1;
  EXPECT_EQ(status_value(query, &result), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLED);
  EXPECT_EQ(result, 0u);
  std::vector<CallbackEvent> events = recorder.snapshot();
  // Begin, metadata, fingerprint, result and end for the first file, then complete.
  EXPECT_EQ(events.size(), 6u);  // one file and complete
  EXPECT_EQ(events.back(), (CallbackEvent{Cb::kComplete, 0, 0, 0}));
  EXPECT_OK(quor_orvexfile_query_release(query));
}

// Release and wait are refused from inside every callback of a synchronous run, and from the
// identification thread of an asynchronous one; the run goes on unharmed.
TEST_F(QueryRunTest, ReleaseAndWaitAreRefusedFromInsideARun) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    Recorder recorder;
    recorder.files.resize(2);
    quor_orvexfile_query_handle_t query = create_query(&recorder);
    std::vector<Cb> refused_in;
    // The hook runs in each callback, on the calling thread for a synchronous run and on the
    // identification thread for an asynchronous one.
    recorder.inside = [&](Cb callback, uint32_t) {
      // A marker value: a refused wait must not write the run result.
      quor_status_t run_result = 0x5A5A;
      EXPECT_STATUS(quor_orvexfile_query_release(query), QUOR_ORVEXFILE_E_NOT_ALLOWED);
      EXPECT_STATUS(quor_orvexfile_query_wait_for_complete(query, 0, &run_result),
                    QUOR_ORVEXFILE_E_NOT_ALLOWED);
      EXPECT_EQ(run_result, 0x5A5Au);
      // The error record describes the latest call, so it names the wait and not the release
      // refused just before it.
      ErrorRecord error = error_record();
      EXPECT_STATUS(error.status, QUOR_ORVEXFILE_E_NOT_ALLOWED);
      EXPECT_STATUS(error.source_status, QUOR_ORVEXFILE_E_NOT_ALLOWED);
      EXPECT_EQ(error.api_name, "quor_orvexfile_query_wait_for_complete");
      EXPECT_EQ(error.message, "Should not call release from callback.");
      // The query's other calls work from inside.
      uint32_t value = 0;
      // The result pointer is optional for the status call.
      EXPECT_OK(quor_orvexfile_query_status(query, &value, nullptr));
      refused_in.push_back(callback);
    };
    manager_.clear_logs();
    if (async) {
      ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC), 0u);
      // The same wait that is refused inside the run works here, because this thread is not part
      // of the run.
      EXPECT_OK(
          quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, nullptr));
    } else {
      ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);
    }
    // Every callback of the run, complete included, saw the refusals.
    EXPECT_EQ(refused_in.size(), recorder.snapshot().size());
    // Completion still counts as inside the run, so a host cannot release its query from that
    // callback.
    EXPECT_EQ(refused_in.back(), Cb::kComplete);
    EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
    EXPECT_GT(count_failures("quor_orvexfile_query_release", QUOR_ORVEXFILE_E_NOT_ALLOWED), 0u);
    // Outside the run both work again.
    EXPECT_OK(quor_orvexfile_query_wait_for_complete(query, 0, nullptr));
    EXPECT_OK(quor_orvexfile_query_release(query));
  }
}

TEST_F(QueryRunTest, WaitWithLimitZeroOnARunningQueryTimesOutAtOnce) {
  Recorder recorder;
  recorder.files.resize(1);
  Gate gate;
  // Runs on the identification thread. It reports its arrival and then stops until the test opens
  // the gate, which keeps the run going for as long as the test needs. The gate must outlive the
  // run, which the unlimited wait below ensures.
  recorder.body = [&](Query* query) {
    gate.arrive();
    gate.wait();
    return file_loop(query);
  };
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC), 0u);
  // From here the run is known to be inside its body. Without this the checks below could run
  // before the body has even begun.
  gate.wait_arrived();

  // A marker again: a wait that times out leaves the result alone.
  quor_status_t result = 0x77;
  manager_.clear_logs();
  EXPECT_STATUS(quor_orvexfile_query_wait_for_complete(query, 0, &result),
                QUOR_ORVEXFILE_TIMED_OUT);
  EXPECT_EQ(result, 0x77u);
  ErrorRecord error = error_record();
  EXPECT_STATUS(error.status, QUOR_ORVEXFILE_TIMED_OUT);
  // The record keeps both levels: the status the export returned and the time-out of the
  // synchronisation layer it came from.
  EXPECT_STATUS(error.source_status, kSyncTimedOut);
  EXPECT_EQ(error.api_name, "quor_orvexfile_query_wait_for_complete");
  // A time-out is not a failure.
  EXPECT_EQ(count_failures("quor_orvexfile_query_wait_for_complete", QUOR_ORVEXFILE_TIMED_OUT), 0u);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_RUNNING);
  // A second start while the run goes on is refused and changes nothing.
  EXPECT_STATUS(start_run(query, RUN_FLAG_DEFAULT, kAlbumIdState), QUOR_ORVEXFILE_E_BUSY);
  // The refused start asked for a synchronous albumid run. The flags and the status still describe
  // the trackid run that is going on.
  EXPECT_EQ(record_of(query)->run_flags.load(), RUN_FLAG_ASYNC);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_RUNNING);

  // Must come before the unlimited wait; otherwise this thread would wait for a run that waits for
  // this thread.
  gate.open();
  EXPECT_OK(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, &result));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
  // A successful call overwrites the record too: the status returns to 0 and the name is that of
  // the latest call.
  error = error_record();
  EXPECT_EQ(error.status, 0u);
  EXPECT_EQ(error.api_name, "quor_orvexfile_query_wait_for_complete");
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, CancelDuringAnAsynchronousRun) {
  Recorder recorder;
  recorder.files.resize(3);
  Gate gate;
  recorder.body = [&](Query* query) {
    gate.arrive();
    gate.wait();
    return file_loop(query);
  };
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC, kAlbumIdState), 0u);
  gate.wait_arrived();
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_RUNNING);
  // The cancel arrives while the body is still held at the gate, before its file loop has begun.
  EXPECT_OK(quor_orvexfile_query_cancel(query));
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_CANCELLING);
  // A cancel does not end a wait early. The body is still at the gate, so the wait runs into its
  // limit and the status stays at cancelling.
  EXPECT_STATUS(quor_orvexfile_query_wait_for_complete(query, 10, nullptr),
                QUOR_ORVEXFILE_TIMED_OUT);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_CANCELLING);
  gate.open();
  quor_status_t result = 1;
  EXPECT_OK(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, &result));
  EXPECT_EQ(result, 0u);
  // The cancel came before the loop, yet one file was processed: the loop looks at the flag after
  // a file, not before the first one. That gives five events and complete.
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_CANCELLED);
  // The body saw the cancel after its first file.
  EXPECT_EQ(recorder.snapshot().size(), 6u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, AsynchronousRunsOneAfterTheOther) {
  Recorder recorder;
  recorder.files.resize(2);
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC | RUN_FLAG_DEFAULT), 0u);
    // Each run is waited for before the next start, because a start during a run is refused as
    // busy.
    EXPECT_OK(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, nullptr));
    EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
    // The ended identification thread stays recorded until the next run or the release.
    EXPECT_NE(record_of(query)->id_thread, nullptr);
  }
  // A synchronous run after them runs on this thread.
  ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT, kLibraryIdState), 0u);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_COMPLETE);
  // Four runs in all, three asynchronous and one synchronous. Each gives five events for each of
  // its two files and one complete, so 11 a run and 44 together.
  EXPECT_EQ(recorder.snapshot().size(), 4u * 11u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, IdentificationThreadRunsAtTheOptionsPriority) {
  struct Case {
    const char* option;  // nullptr: the default
    int32_t system_priority;
  };
  // The scales run in opposite directions: the lowest option, -5, gives 7 and the highest, 3,
  // gives 1. The steps are not even, since 0 gives 3 and 2 gives 2. Without the option the result
  // is 5, which belongs to the default text "-3".
  const Case kCases[] = {{nullptr, 5}, {"-5", 7}, {"0", 3}, {"2", 2}, {"3", 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.option != nullptr ? c.option : "default");
    Recorder recorder;
    int32_t seen = -1;
    bool worker = false;
    // The body itself reads the priority, as it runs on the identification thread that the option
    // is meant for.
    recorder.body = [&](Query* query) {
      XrtThread* thread = nullptr;
      {
        // The thread pointer belongs to the shared record and is read here on a different thread
        // from the one that started the run, so the query's lock is taken.
        ScopedLock guard(query->lock);
        thread = query->id_thread;
      }
      EXPECT_OK(xrt_thread_get_priority(thread, &seen));
      EXPECT_OK(is_worker_thread(query, &worker));
      return kOk;
    };
    quor_orvexfile_query_handle_t query = create_query(&recorder);
    if (c.option != nullptr) {
      // The option is set before the start, as the identification thread does not exist yet and is
      // to be created with it.
      ASSERT_OK(quor_orvexfile_query_option_set(query, QUOR_VREL_OPTION_THREAD_PRIORITY, c.option));
    }
    ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC), 0u);
    ASSERT_OK(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, nullptr));
    EXPECT_EQ(seen, c.system_priority);
    EXPECT_TRUE(worker);
    // Starts at true, so the false expected below must come from the call: the thread that waits
    // is not a worker of the query.
    bool here = true;
    EXPECT_OK(is_worker_thread(record_of(query), &here));
    EXPECT_FALSE(here);
    EXPECT_OK(quor_orvexfile_query_release(query));
  }
}

TEST_F(QueryRunTest, AStartThatCannotCreateItsThreadChangesNothing) {
  Recorder recorder;
  recorder.files.resize(1);
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  // With no run the cancel reports that nothing was started, but it still sets the cancel flag.
  // The failed start below must leave that flag set, whereas a successful start would clear it.
  ASSERT_STATUS(quor_orvexfile_query_cancel(query), QUOR_ORVEXFILE_NOTHING_STARTED);
  quor_manager_testing_alloc_reset();
  // Allocations fail from the first one on, so the asynchronous start cannot get what it needs for
  // its thread.
  quor_manager_testing_fail_alloc_from(1);
  Status started = start_run(query, RUN_FLAG_ASYNC);
  // Ends the failing at once, so that the checks and the release below run with normal allocation.
  quor_manager_testing_alloc_reset();
  EXPECT_TRUE(started.failed());
  // The start returns an internal status; the mapping turns it into the value that a host would
  // see.
  EXPECT_STATUS(map_error(started), QUOR_ORVEXFILE_E_NO_MEMORY);
  Query* record = record_of(query);
  EXPECT_EQ(record->run_state.load(), 0u);
  EXPECT_EQ(record->run_flags.load(), RUN_FLAG_DEFAULT);
  EXPECT_TRUE(query_cancelled(record));
  EXPECT_EQ(record->id_thread, nullptr);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_NOT_STARTED);
  // As no run was recorded, the wait has nothing to wait for and returns at once instead of
  // blocking.
  EXPECT_STATUS(quor_orvexfile_query_wait_for_complete(query, 0, nullptr),
                QUOR_ORVEXFILE_NOTHING_STARTED);
  EXPECT_TRUE(recorder.snapshot().empty());
  EXPECT_OK(quor_orvexfile_query_release(query));
}

// A prepare step that refuses, used to make a start fail before its body is reached.
Status refuse_nothing_to_do(Query* /*query*/) { return QUOR_ORVEXFILE_E_NOTHING_TO_DO; }

TEST_F(QueryRunTest, APrepareFailureChangesNothing) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  QueryRun run;
  run.flags = RUN_FLAG_ASYNC;
  run.state = kTrackIdState;
  run.prepare = refuse_nothing_to_do;
  // The body is valid here, so the refusal can only come from the prepare step.
  run.body = recorder_body;
  EXPECT_STATUS(query_run_start(record_of(query), run), QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  EXPECT_EQ(record_of(query)->run_state.load(), 0u);
  EXPECT_EQ(record_of(query)->run_flags.load(), RUN_FLAG_DEFAULT);
  EXPECT_STATUS(quor_orvexfile_query_wait_for_complete(query, 0, nullptr),
                QUOR_ORVEXFILE_NOTHING_STARTED);
  // The refusing prepare step is still set, yet the answer is now the invalid argument. The
  // missing body is therefore found before prepare is called.
  run.body = nullptr;
  EXPECT_STATUS(query_run_start(record_of(query), run), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, TheResultGdoIsReleasedAfterTheCallback) {
  Recorder recorder;
  recorder.files.resize(3);  // results for files 1 and 3
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  quor_gdo_handle_t first = nullptr;
  quor_gdo_handle_t kept = nullptr;
  bool first_checked = false;
  recorder.inside = [&](Cb callback, uint32_t code) {
    // The hook locks the recorder's mutex to read its response list, so the recorder must not hold
    // that mutex when it calls the hook; std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(recorder.mutex);
    if (callback == Cb::kResultAvailable) {
      quor_gdo_handle_t response = recorder.responses.back();
      quor_manager_testing_gdo_info_t info{};
      // Inside a lambda a failed ASSERT only leaves the lambda, not the test; the run goes on.
      ASSERT_EQ(quor_manager_testing_gdo_info(response, &info), 0u);
      // During the callback the module holds the only reference, so a host that wants the response
      // later has to add its own.
      EXPECT_EQ(info.references, 1u);
      if (recorder.responses.size() == 1) first = response;
      // The host keeps the second response by taking its own reference.
      if (recorder.responses.size() == 2) {
        // With this second reference the release after the callback takes the count from 2 to 1
        // instead of freeing the response.
        EXPECT_EQ(module_gdo()->gdo_addref(response), 0u);
        kept = response;
      }
    } else if (callback == Cb::kStatus && code == QUOR_ORVEXFILE_CALLBACK_STATUS_END &&
               first != nullptr && !first_checked) {
      // Right after its callback the first response is gone.
      quor_manager_testing_gdo_info_t info{};
      // The end status of the same file is the first callback after the result, so the handle must
      // already be invalid here. The flag makes this check run once.
      EXPECT_EQ(quor_manager_testing_gdo_info(first, &info), QUOR_MANAGER_E_BAD_HANDLE);
      first_checked = true;
    }
  };
  ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);
  ASSERT_EQ(recorder.responses.size(), 2u);
  EXPECT_TRUE(first_checked);
  quor_manager_testing_gdo_info_t info{};
  ASSERT_EQ(quor_manager_testing_gdo_info(kept, &info), 0u);
  // The module has dropped its reference, and the one left is the host's. Releasing it below
  // brings the number of live objects to zero.
  EXPECT_EQ(info.references, 1u);
  EXPECT_EQ(module_gdo()->gdo_release(kept), 0u);
  EXPECT_EQ(manager_state().gdos_live, 0u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, AFileResultWithoutResponseBuilderIsReported) {
  QueryLinks links = query_links();
  // Works on a copy of the link table and removes only the file builder, so the other links stay
  // registered.
  links.response_build_file = nullptr;
  query_links_set(links);
  Recorder recorder;
  // One file is enough: position 1 is odd and so has a result, which needs the builder.
  recorder.files.resize(1);
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  manager_.clear_logs();
  EXPECT_STATUS(start_run(query, RUN_FLAG_DEFAULT), QUOR_ORVEXFILE_E_UNSUPPORTED);
  EXPECT_EQ(count_failures("vrel_callbacks", QUOR_ORVEXFILE_E_UNSUPPORTED), 1u);
  quor_status_t result = 0;
  // A failed run is not a cancelled one: the status says complete, and the failure is found in the
  // result.
  EXPECT_EQ(status_value(query, &result), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
  EXPECT_STATUS(result, QUOR_ORVEXFILE_E_UNSUPPORTED);
  EXPECT_EQ(recorder.snapshot().back(),
            (CallbackEvent{Cb::kComplete, QUOR_ORVEXFILE_E_UNSUPPORTED, 0, 0}));

  // Without a result callback nothing is built and nothing fails.
  Recorder silent;
  silent.files.resize(1);
  // A copy of the callback table with one entry cleared, so the shared table stays as it is.
  quor_orvexfile_callbacks_t callbacks = kRecorderCallbacks;
  callbacks.callback_result_available = nullptr;
  quor_orvexfile_query_handle_t quiet = nullptr;
  ASSERT_EQ(quor_orvexfile_query_create(user_, &callbacks, &silent, &quiet), 0u);
  // The builder is still missing at this point, so success proves that it is not asked for when
  // nobody takes the result.
  EXPECT_EQ(start_run(quiet, RUN_FLAG_DEFAULT), 0u);
  EXPECT_OK(quor_orvexfile_query_release(quiet));
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, ResultsOfTheGroupList) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  Query* record = record_of(query);
  // No group list before a run.
  EXPECT_STATUS(dispatch_results_query(record), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_results_query(nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);

  // Three dummy items are enough, since the checks below compare only the position and the count
  // of each result.
  int groups[3] = {1, 2, 3};
  ASSERT_OK(xrt_vector_create(record->groups.out(), 0, nullptr, nullptr));
  for (int& group : groups) ASSERT_OK(xrt_vector_add(record->groups, &group));
  EXPECT_OK(dispatch_results_query(record));
  // Unlike the file runs, each group gives a result, with positions from 1 to 3 and the total as
  // the count.
  EXPECT_EQ(recorder.snapshot(), (std::vector<CallbackEvent>{{Cb::kResultAvailable, 0, 1, 3},
                                                             {Cb::kResultAvailable, 0, 2, 3},
                                                             {Cb::kResultAvailable, 0, 3, 3}}));
  // The response of each group was released after its callback.
  EXPECT_EQ(manager_state().gdos_live, 0u);

  // An abort at the second group stops there.
  recorder.events.clear();
  recorder.abort_enabled = true;
  recorder.abort_in = Cb::kResultAvailable;
  // Clears the cancel flag by hand, because the dispatcher is called directly here and no run
  // start does it.
  record->cancel.store(0);
  int calls = 0;
  // Sets the abort flag on the second call only: the first call makes it false, the second true.
  // This works because the recorder reads the flag after the hook has run.
  recorder.inside = [&](Cb, uint32_t) { recorder.abort_enabled = ++calls == 2; };
  EXPECT_STATUS(dispatch_results_query(record), QUOR_ORVEXFILE_ABORTED);
  EXPECT_EQ(recorder.snapshot().size(), 2u);
  // The abort does more than return a status: it also leaves the query marked as cancelled.
  EXPECT_TRUE(query_cancelled(record));
  EXPECT_EQ(manager_state().gdos_live, 0u);

  // Without a group builder the dispatcher says so.
  QueryLinks links = query_links();
  links.response_build_group = nullptr;
  query_links_set(links);
  EXPECT_STATUS(dispatch_results_query(record), QUOR_ORVEXFILE_E_UNSUPPORTED);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, DispatchersRefuseMissingArguments) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  Query* record = record_of(query);
  // A valid file for the calls whose query is missing, so that each call below lacks exactly one
  // argument.
  FakeFile file;
  EXPECT_STATUS(dispatch_status(nullptr, as_fileinfo(&file), 0x100), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_status(record, nullptr, 0x100), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_get_metadata(record, nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_get_fingerprint(record, nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_result_available(record, nullptr, 1, 1), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_result_fileinfo(record, nullptr, 1, 1), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_result_not_found(record, nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(dispatch_complete(nullptr, 0u), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_TRUE(recorder.snapshot().empty());
  // The refusals must not leave the count of running callbacks raised.
  EXPECT_EQ(record->callbacks_in_progress.load(), 0u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryRunTest, CompleteStoresTheResultAlsoWithoutCallback) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder, false);
  // Called directly, without a run. The result is stored, but the run state is not touched, so the
  // status below is still not started.
  EXPECT_OK(dispatch_complete(record_of(query), 0x90820123u));
  quor_status_t result = 0;
  EXPECT_EQ(status_value(query, &result), QUOR_ORVEXFILE_QUERY_STATUS_NOT_STARTED);
  EXPECT_EQ(result, 0x90820123u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

// The gathering thread: started by a run body, its get_fingerprint callbacks run on it, and the
// end of the run stops and joins it before the completion callback.
uint32_t gather_then_wait_for_stop(void* argument) {
  auto* query = static_cast<Query*>(argument);
  Recorder* recorder = recorder_of(query->callback_data);
  // Sends one fingerprint callback per file from the gathering thread. If one fails, the thread
  // gives up with exit code 1 and sends no closing status.
  for (FakeFile& file : recorder->files) {
    if (!dispatch_get_fingerprint(query, as_fileinfo(&file)).ok()) return 1;
  }
  while (query->fp_join.load() == 0 && !query_cancelled(query)) xrt_thread_sleep(1).ignore();
  // Sent only after the stop request, with a code of its own. Finding it ahead of complete in the
  // event list shows that the end of the run waited for this thread and did not just signal it.
  dispatch_status(query, as_fileinfo(&recorder->files[0]), 0x777).ignore();
  return 0;
}

TEST_F(QueryRunTest, TheGatheringThreadIsJoinedBeforeComplete) {
  Recorder recorder;
  recorder.files.resize(2);
  std::vector<bool> on_worker;
  recorder.body = [&](Query* query) {
    // This body replaces the file loop, so it sets the file count and the positions itself; the
    // events then read 1 of 2 and 2 of 2.
    query->run_file_count.store(2);
    recorder.files[0].position = 1;
    recorder.files[1].position = 2;
    // The body returns while this thread may still be working, and the end of the run has to
    // collect it.
    Status started = gathering_thread_start(query, gather_then_wait_for_stop, query);
    EXPECT_EQ(started, 0u);
    EXPECT_STATUS(gathering_thread_start(query, gather_then_wait_for_stop, query),
                  QUOR_ORVEXFILE_E_BUSY);
    return started;
  };
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  recorder.inside = [&](Cb callback, uint32_t) {
    // The closing status and the completion also come through this hook; only the fingerprint
    // callbacks are of interest here.
    if (callback != Cb::kGetFingerprint) return;
    bool worker = false;
    EXPECT_OK(is_worker_thread(record_of(query), &worker));
    // Written on the gathering thread and read after the start has returned. The join in between
    // makes this access without a lock sound.
    on_worker.push_back(worker);
    // From the gathering thread the run's release and wait are refused.
    EXPECT_STATUS(quor_orvexfile_query_release(query), QUOR_ORVEXFILE_E_NOT_ALLOWED);
  };
  ASSERT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);
  // The run itself was synchronous, yet both callbacks came from a thread that counts as a worker
  // of the query.
  EXPECT_EQ(on_worker, (std::vector<bool>{true, true}));
  EXPECT_EQ(recorder.snapshot(), (std::vector<CallbackEvent>{{Cb::kGetFingerprint, 0, 1, 2},
                                                             {Cb::kGetFingerprint, 0, 2, 2},
                                                             {Cb::kStatus, 0x777, 1, 2},
                                                             {Cb::kComplete, 0, 0, 0}}));
  // The thread pointer and the stop request are both cleared, so a later run does not begin with
  // an old request.
  EXPECT_EQ(record_of(query)->fp_thread, nullptr);
  EXPECT_EQ(record_of(query)->fp_join.load(), 0u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

}  // namespace
}  // namespace orvex::testing

namespace orvex::testing {
namespace {

// Does nothing; the test only compares its address in the link table.
void destroy_nothing(void* /*fileinfo*/) {}

TEST_F(QueryRunTest, EachUnitRegistersOnlyItsOwnLinks) {
  // Starts from an empty table, so that each entry checked below must come from the two calls that
  // follow.
  query_links_set(QueryLinks{});
  query_links_set_responses(fake_build_file, fake_build_group);
  query_links_set_fileinfo(fake_position, destroy_nothing);
  EXPECT_EQ(query_links().response_build_file, &fake_build_file);
  EXPECT_EQ(query_links().response_build_group, &fake_build_group);
  EXPECT_EQ(query_links().fileinfo_position, &fake_position);
  EXPECT_EQ(query_links().fileinfo_destroy, &destroy_nothing);
  // Clearing the response links must leave the file links alone, as each call writes only its own
  // entries.
  query_links_set_responses(nullptr, nullptr);
  EXPECT_EQ(query_links().fileinfo_position, &fake_position);
  EXPECT_EQ(query_links().response_build_file, nullptr);
}

}  // namespace
}  // namespace orvex::testing
