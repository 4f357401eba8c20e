// Fingerprints under several threads: the identification thread and the gathering thread asking
// for one file's metadata and fingerprint at once, the gathering thread's skip rules, stop checks
// and log lines, a restart of the gathering, and removal of files the gathering still holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "fingerprint/vrel_fingerprint.h"
#include "query/query_test_support.h"
#include "query/vrel_threads.h"

namespace orvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> pcm(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131u) ^ (i >> 3));
  return bytes;
}

// Feeds one short fingerprint session for file through the exports (the test DSP delivers at the
// end).
void feed_audio(quor_orvexfile_fileinfo_handle_t file, const std::vector<uint8_t>& audio) {
  EXPECT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, 44100, 16, 2));
  EXPECT_OK(quor_orvexfile_fileinfo_fingerprint_write(file, audio.data(), audio.size(), nullptr));
  EXPECT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file), 0u);
}

// Waits until the query's gathering thread has gone through its snapshot.
void wait_gathering_done(Query* query) {
  for (;;) {
    {
      ScopedLock guard(query->lock);
      if (query->fp_gathering == nullptr) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class FingerprintThreadsTest : public FileInfoTest {
 protected:
  // Runs body synchronously as a run of query in the given state.
  static Status run(quor_orvexfile_query_handle_t query, uint32_t flags, uint32_t state,
                    QueryRunBody body) {
    QueryRun r;
    r.flags = flags;
    r.state = state;
    r.body = body;
    return query_run_start(reinterpret_cast<Query*>(query), r);
  }

  std::vector<std::string> gathering_lines() {
    std::vector<std::string> lines;
    for (const std::string& m : messages(QUOR_LOG_LEVEL_INFO)) {
      if (m.rfind("gathering thread", 0) == 0) lines.push_back(m);
    }
    return lines;
  }
};

// What the identification thread of the concurrency test saw.
struct Sides {
  quor_orvexfile_fileinfo_handle_t file = nullptr;
  quor_status_t metadata = 0xFFFFFFFFu;
  quor_status_t fingerprint = 0xFFFFFFFFu;
  Clock::time_point fingerprint_returned;
  std::thread::id id_thread;
  std::string fingerprint_seen;
  std::string title_seen;
};
Sides* g_sides = nullptr;

Status identification_body(Query* query) {
  Sides& s = *g_sides;
  s.id_thread = std::this_thread::get_id();
  EXPECT_OK(fingerprint_gather_start(query, query->fileinfos));
  FileInfo* file = fileinfo_of(s.file);
  s.metadata = metadata_ensure(query, file).code();
  s.fingerprint = fingerprint_ensure(query, file).code();
  s.fingerprint_returned = Clock::now();
  s.fingerprint_seen = value_text(s.file, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT);
  s.title_seen = value_text(s.file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE);
  wait_gathering_done(query);
  return kOk;
}

TEST_F(FingerprintThreadsTest, IdentificationAndGatheringAskForOneFileAtOnce) {
  const std::vector<uint8_t> audio = pcm(3000);
  Host host;
  std::mutex mutex;
  std::vector<std::thread::id> fingerprint_threads;
  Clock::time_point fingerprint_done;
  Gate gathering_started;
  host.metadata = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                      uint8_t*) {
    gathering_started.open();
    // Keeps the gathering in progress while the test thread asks for the same metadata.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                   "Shared Title"));
  };
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                         uint8_t*) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      fingerprint_threads.push_back(std::this_thread::get_id());
    }
    // Long enough for the identification thread to finish its metadata and ask as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    feed_audio(file, audio);
    std::lock_guard<std::mutex> guard(mutex);
    fingerprint_done = Clock::now();
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  Sides sides;
  sides.file = make_file(query, "shared");
  g_sides = &sides;

  // The test thread asks for the same file's metadata while the run does.
  std::thread host_thread;
  std::atomic<quor_status_t> host_metadata{0xFFFFFFFFu};
  host_thread = std::thread([&] {
    gathering_started.wait();
    host_metadata.store(metadata_ensure(record_of(query), record_of(sides.file)).code());
  });
  ASSERT_OK(run(query, RUN_FLAG_ASYNC, kRunStateTrackId | kRunStateSingle, identification_body));
  ASSERT_OK(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, nullptr));
  host_thread.join();
  g_sides = nullptr;

  const std::string expected =
      platform::TestDsp::fingerprint_of(QUOR_DSP_SAMPLE_S16, 44100, 2, audio.data(), audio.size());
  // Exactly one callback of each kind ran; the other askers waited and saw its result.
  EXPECT_EQ(host.fingerprint_calls.load(), 1);
  EXPECT_EQ(host.metadata_calls.load(), 1);
  EXPECT_EQ(sides.metadata, 0u);
  EXPECT_EQ(host_metadata.load(), 0u);
  EXPECT_EQ(sides.title_seen, "Shared Title");
  EXPECT_EQ(sides.fingerprint, 0u);
  EXPECT_EQ(sides.fingerprint_seen, expected);
  ASSERT_EQ(fingerprint_threads.size(), 1u);
  if (fingerprint_threads[0] != sides.id_thread) {
    // The gathering thread obtained it: the identification thread waited for the callback's end.
    EXPECT_GE(sides.fingerprint_returned, fingerprint_done);
  }
  EXPECT_EQ(gathering_lines(),
            (std::vector<std::string>{"gathering thread started",
                                      "gathering thread ending (error=0x00000000)"}));
}

// The gathering thread over several files: files AlbumID does not look up are passed over, and in
// single-result runs so are files with a TUI.
struct GatherRun {
  std::vector<quor_orvexfile_fileinfo_handle_t> asked;
};
GatherRun* g_gather = nullptr;

Status gathering_body(Query* query) {
  EXPECT_OK(fingerprint_gather_start(query, query->fileinfos));
  wait_gathering_done(query);
  return kOk;
}

TEST_F(FingerprintThreadsTest, TheGatheringPassesOverFilesThatNeedNoFingerprint) {
  Host host;
  GatherRun gather;
  g_gather = &gather;
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                         uint8_t*) { gather.asked.push_back(file); };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t skipped = make_file(query, "skipped");
  quor_orvexfile_fileinfo_handle_t with_tui = make_file(query, "tui");
  quor_orvexfile_fileinfo_handle_t given = make_file(query, "given");
  quor_orvexfile_fileinfo_handle_t plain = make_file(query, "plain");
  record_of(skipped)->identification_skipped = 1;
  set(with_tui, QUOR_VREL_FILEINFO_VALUE_TUI, "77");
  set(given, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "AQADtEmUSUmSSEmS");

  manager_.clear_logs();
  ASSERT_OK(run(query, RUN_FLAG_DEFAULT, kRunStateTrackId | kRunStateSingle, gathering_body));
  EXPECT_EQ(gather.asked, std::vector<quor_orvexfile_fileinfo_handle_t>{plain});
  // The last ensure found no fingerprint.
  EXPECT_EQ(gathering_lines(),
            (std::vector<std::string>{"gathering thread started",
                                      "gathering thread ending (error=0x10820003)"}));

  // An all-results run asks for the file with a TUI too; the plain file's attempt is over.
  gather.asked.clear();
  ASSERT_OK(run(query, RUN_FLAG_DEFAULT, kRunStateTrackId | kRunStateAll, gathering_body));
  EXPECT_EQ(gather.asked, std::vector<quor_orvexfile_fileinfo_handle_t>{with_tui});
  g_gather = nullptr;
}

TEST_F(FingerprintThreadsTest, ACancelStopsTheGatheringAfterTheFile) {
  Host host;
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                         uint8_t* abort) { *abort = 1; };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  for (const char* ident : {"a", "b", "c"}) make_file(query, ident);
  manager_.clear_logs();
  ASSERT_OK(run(query, RUN_FLAG_DEFAULT, kRunStateTrackId | kRunStateSingle, gathering_body));
  EXPECT_EQ(host.fingerprint_calls.load(), 1);
  EXPECT_EQ(gathering_lines(),
            (std::vector<std::string>{"gathering thread started",
                                      "gathering thread ending (error=0x108201a0)"}));
}

// A second start stops the first gathering thread (after the file it is on) and waits for it.
TEST_F(FingerprintThreadsTest, ASecondStartStopsTheFirstGathering) {
  Host host;
  Gate entered;
  Gate release;
  std::mutex mutex;
  std::vector<quor_orvexfile_fileinfo_handle_t> asked;
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                         uint8_t*) {
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(mutex);
      first = asked.empty();
      asked.push_back(file);
    }
    if (first) {
      entered.open();
      release.wait();
    }
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  std::vector<quor_orvexfile_fileinfo_handle_t> files;
  for (const char* ident : {"a", "b", "c"}) files.push_back(make_file(query, ident));
  Query* q = record_of(query);
  manager_.clear_logs();
  ASSERT_OK(fingerprint_gather_start(q, q->fileinfos));
  entered.wait();
  std::atomic<quor_status_t> second{0xFFFFFFFFu};
  std::thread restarter([&] { second.store(fingerprint_gather_start(q, q->fileinfos).code()); });
  // The restart waits for the first thread, which is asked to stop once its callback returns.
  while (q->fp_join.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release.open();
  restarter.join();
  EXPECT_EQ(second.load(), 0u);
  wait_gathering_done(q);
  EXPECT_OK(gathering_thread_join(q, kXrtWaitInfinite));
  // Each file was asked once: the first by the first thread, the others by the second.
  EXPECT_EQ(asked, files);
  EXPECT_EQ(gathering_lines(),
            (std::vector<std::string>{
                "gathering thread started", "gathering thread ending (error=0x108201a0)",
                "gathering thread started", "gathering thread ending (error=0x10820003)"}));
}

// Files not yet started by the run may be removed while the gathering thread holds them in its
// snapshot: it passes over them. The file it is working on cannot be removed.
TEST_F(FingerprintThreadsTest, RemovalOfFilesTheGatheringHolds) {
  Host host;
  Gate entered;
  Gate release;
  std::mutex mutex;
  std::vector<std::string> asked;
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                         uint8_t*) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      asked.push_back(value_text(file, QUOR_VREL_FILEINFO_VALUE_IDENT));
    }
    if (asked.size() == 1) {
      entered.open();
      release.wait();
    }
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t a = make_file(query, "a");
  quor_orvexfile_fileinfo_handle_t b = make_file(query, "b");
  make_file(query, "c");
  Query* q = record_of(query);
  ASSERT_OK(fingerprint_gather_start(q, q->fileinfos));
  entered.wait();
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_remove(query, a), QUOR_ORVEXFILE_E_BUSY);
  EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query, b));
  release.open();
  wait_gathering_done(q);
  EXPECT_OK(gathering_thread_join(q, kXrtWaitInfinite));
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "c"}));
  // Once the gathering is over, the file it held can go.
  EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query, a));
}

}  // namespace
}  // namespace orvex::testing
