// Queries under many threads: a release that waits for a blocking callback with its 5-second
// warnings, the gathering thread's joins, the module-wide serialization of the gathering
// callbacks, and a stress of many queries created, run, cancelled, waited on and released from
// many host threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "query/query_test_support.h"
#include "support/xrt_sync.h"

namespace orvex::testing {
namespace {

class QueryThreadsTest : public QueryTest {
 protected:
  // Waits (polling the captured logs) until a record with this message exists; false after
  // limit.
  bool wait_for_message(const std::string& text, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count_messages(text) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

constexpr const char* kWaitingForMetadata =
    "waiting for return from quor_orvexfile_callback_get_metadata_fn";
constexpr const char* kIdThreadRunning = "quor_orvexfile_query_release: id thread still running";

// With the real 5-second cadence: the releasing thread waits for the blocked callback, warns, and
// frees everything once the callback returns.
TEST_F(QueryThreadsTest, ReleaseWaitsForABlockingCallbackAndWarns) {
  Recorder recorder;
  recorder.files.resize(2);
  Gate gate;
  recorder.inside = [&](Cb callback, uint32_t) {
    if (callback != Cb::kGetMetadata) return;
    gate.arrive();
    gate.wait();
  };
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC), 0u);
  gate.wait_arrived();
  manager_.clear_logs();

  std::atomic<bool> returned{false};
  std::atomic<quor_status_t> released{0xFFFFFFFFu};
  std::thread releaser([&] {
    released.store(quor_orvexfile_query_release(query));
    returned.store(true);
  });
  ASSERT_TRUE(wait_for_message(kWaitingForMetadata, std::chrono::seconds(30)));
  EXPECT_FALSE(returned.load());
  gate.open();
  releaser.join();
  EXPECT_EQ(released.load(), 0u);

  EXPECT_EQ(count_messages(kWaitingForMetadata), 1u);
  EXPECT_EQ(count_messages(kIdThreadRunning), 1u);
  size_t warnings = 0;
  for (const LogRecord& log : manager_.logs()) {
    if (log.level != QUOR_LOG_LEVEL_WARNING) continue;
    ++warnings;
    EXPECT_EQ(log.package_word, 0x820000u);
    EXPECT_FALSE(log.has_unit);
  }
  // Only the identification thread and the blocked callback were reported.
  EXPECT_EQ(warnings, 2u);
  // The run saw the stop: it ended after the blocked file, with its completion callback.
  std::vector<CallbackEvent> events = recorder.snapshot();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().callback, Cb::kComplete);
  EXPECT_EQ(manager_state().handles_registered, 0u);
}

// A gathering thread that ignores the stop request: a timed join gives up and puts the thread
// back; the thread saw the join flag meanwhile; a later join without limit ends it.
TEST_F(QueryThreadsTest, ATimedGatheringJoinPutsTheThreadBack) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder, false);
  Query* record = record_of(query);
  struct Context {
    Query* query;
    Gate gate;
    std::atomic<bool> saw_join{false};
    std::atomic<bool> worker{false};
  } context{record, {}, {}, {}};
  auto gather = [](void* argument) -> uint32_t {
    auto* c = static_cast<Context*>(argument);
    bool worker = false;
    EXPECT_OK(is_worker_thread(c->query, &worker));
    c->worker.store(worker);
    c->gate.arrive();
    while (c->query->fp_join.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c->saw_join.store(true);
    c->gate.wait();
    return 0;
  };
  ASSERT_OK(gathering_thread_start(record, gather, &context));
  context.gate.wait_arrived();
  EXPECT_TRUE(context.worker.load());

  EXPECT_STATUS(gathering_thread_join(record, 50), kSyncTimedOut);
  EXPECT_TRUE(context.saw_join.load());
  {
    ScopedLock guard(record->lock);
    EXPECT_NE(record->fp_thread, nullptr);
  }
  EXPECT_EQ(record->fp_join.load(), 0u);
  EXPECT_STATUS(gathering_thread_start(record, gather, &context), QUOR_ORVEXFILE_E_BUSY);

  context.gate.open();
  EXPECT_OK(gathering_thread_join(record, kXrtWaitInfinite));
  EXPECT_EQ(record->fp_thread, nullptr);
  // Nothing left to join.
  EXPECT_OK(gathering_thread_join(record, 0));
  EXPECT_OK(quor_orvexfile_query_release(query));
}

// Release stops a gathering thread that runs without an identification run.
TEST_F(QueryThreadsTest, ReleaseStopsTheGatheringThread) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder, false);
  auto gather = [](void* argument) -> uint32_t {
    auto* record = static_cast<Query*>(argument);
    while (!query_cancelled(record) && record->fp_join.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  };
  ASSERT_OK(gathering_thread_start(record_of(query), gather, record_of(query)));
  manager_.clear_logs();
  EXPECT_OK(quor_orvexfile_query_release(query));
  for (const LogRecord& log : manager_.logs()) {
    EXPECT_NE(log.level, QUOR_LOG_LEVEL_WARNING) << log.to_string();
  }
}

// No two get_metadata callbacks run at once in the module, nor two get_fingerprint callbacks,
// across queries and across each query's identification and gathering threads.
TEST_F(QueryThreadsTest, GatheringCallbacksAreSerializedAcrossTheModule) {
  constexpr int kQueries = 4;
  std::atomic<int> metadata_active{0};
  std::atomic<int> fingerprint_active{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> calls{0};
  std::vector<std::unique_ptr<Recorder>> recorders;
  std::vector<quor_orvexfile_query_handle_t> queries;
  auto inside = [&](Cb callback, uint32_t) {
    std::atomic<int>* active = callback == Cb::kGetMetadata      ? &metadata_active
                               : callback == Cb::kGetFingerprint ? &fingerprint_active
                                                                 : nullptr;
    if (active == nullptr) return;
    if (active->fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    active->fetch_sub(1);
    calls.fetch_add(1);
  };
  // Each run also asks for fingerprints on its gathering thread.
  auto gather = [](void* argument) -> uint32_t {
    auto* query = static_cast<Query*>(argument);
    for (FakeFile& file : recorder_of(query->callback_data)->files) {
      if (query->fp_join.load() != 0) break;
      dispatch_get_fingerprint(query, as_fileinfo(&file)).ignore();
    }
    return 0;
  };
  for (int i = 0; i < kQueries; ++i) {
    recorders.push_back(std::make_unique<Recorder>());
    Recorder* recorder = recorders.back().get();
    recorder->files.resize(8);
    recorder->inside = inside;
    recorder->body = [gather](Query* query) {
      number_files(query);
      EXPECT_OK(gathering_thread_start(query, gather, query));
      return loop_files(query);
    };
    queries.push_back(create_query(recorder));
  }
  for (quor_orvexfile_query_handle_t query : queries)
    ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC), 0u);
  for (quor_orvexfile_query_handle_t query : queries) {
    EXPECT_OK(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, nullptr));
    EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
    EXPECT_OK(quor_orvexfile_query_release(query));
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(calls.load(), kQueries * 8 * 2);
}

TEST_F(QueryThreadsTest, ManyThreadsWaitForOneRun) {
  Recorder recorder;
  recorder.files.resize(2);
  Gate gate;
  recorder.body = [&](Query* query) {
    gate.wait();
    return file_loop(query);
  };
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  ASSERT_EQ(start_run(query, RUN_FLAG_ASYNC), 0u);
  std::vector<std::thread> waiters;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&] {
      quor_status_t result = 1;
      EXPECT_OK(
          quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, &result));
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
      done.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), 0);
  gate.open();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(done.load(), 6);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

// Many queries on many host threads: each is created, run (mostly asynchronously), cancelled at a
// random moment or not, waited on with a random limit or not at all, and released. Every call
// returns a status it may return, and every release returns.
TEST_F(QueryThreadsTest, StressManyQueriesOnManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kQueriesPerThread = 25;
  std::atomic<int> releases{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(1234 + t));
      auto pick = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
      };
      for (int i = 0; i < kQueriesPerThread; ++i) {
        Recorder recorder;
        recorder.files.resize(1 + pick(6));
        const uint32_t pause_us = pick(300);
        recorder.inside = [pause_us](Cb, uint32_t) {
          if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        };
        quor_orvexfile_query_handle_t query = nullptr;
        ASSERT_EQ(quor_orvexfile_query_create(user_, &kRecorderCallbacks, &recorder, &query), 0u);
        const bool async = pick(4) != 0;
        quor_status_t started = start_run(query, async ? RUN_FLAG_ASYNC : RUN_FLAG_DEFAULT).code();
        EXPECT_EQ(started, 0u);
        if (pick(3) == 0) std::this_thread::sleep_for(std::chrono::microseconds(pick(2000)));
        if (pick(2) == 0) {
          quor_status_t cancelled = quor_orvexfile_query_cancel(query);
          EXPECT_EQ(cancelled, 0u);
        }
        uint32_t value = 0;
        EXPECT_OK(quor_orvexfile_query_status(query, &value, nullptr));
        EXPECT_TRUE(value >= 100 && value <= 103) << value;
        switch (pick(4)) {
          case 0:
            break;  // release while the run may still be going
          case 1: {
            quor_status_t waited = quor_orvexfile_query_wait_for_complete(query, 0, nullptr);
            EXPECT_TRUE(waited == 0 || waited == QUOR_ORVEXFILE_TIMED_OUT) << waited;
            break;
          }
          case 2: {
            quor_status_t waited = quor_orvexfile_query_wait_for_complete(query, pick(5), nullptr);
            EXPECT_TRUE(waited == 0 || waited == QUOR_ORVEXFILE_TIMED_OUT) << waited;
            break;
          }
          default: {
            quor_status_t result = 1;
            EXPECT_OK(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE,
                                                             &result));
            EXPECT_EQ(result, 0u);
            EXPECT_OK(quor_orvexfile_query_status(query, &value, nullptr));
            EXPECT_TRUE(value == 101 || value == 103) << value;
            break;
          }
        }
        EXPECT_OK(quor_orvexfile_query_release(query));
        releases.fetch_add(1);
        // The run ended with its completion callback before the release returned.
        std::vector<CallbackEvent> events = recorder.snapshot();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().callback, Cb::kComplete);
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(releases.load(), kThreads * kQueriesPerThread);
  EXPECT_EQ(manager_state().handles_registered, 0u);
}

}  // namespace
}  // namespace orvex::testing
