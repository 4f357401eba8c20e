// TrackID under several threads at once: the identification thread, the fingerprint gathering
// thread (its fingerprint callback feeds audio from the gathering thread) and host threads that
// read the query's status, the files' statuses and their responses, and cancel the run, while it
// goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/answer_builder.h"
#include "lookup_builders/lookup_test_support.h"
#include "modes/vrel_trackid.h"
#include "query/query_test_support.h"
#include "result/vrel_gdo.h"

namespace orvex::testing {
namespace {

constexpr const char* kTypeAlbum = "quor_lookup_type_album";
constexpr uint32_t kFiles = 16;

std::vector<uint8_t> pcm(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131u) ^ (i >> 3));
  return bytes;
}

// What the callbacks saw; they run on the identification and the gathering thread.
struct ThreadsHost {
  std::atomic<uint32_t> fingerprints{0};
  std::atomic<uint32_t> found{0};
  std::atomic<uint32_t> not_found{0};
  std::atomic<uint32_t> completes{0};
  std::atomic<quor_status_t> complete_result{1};
};

void on_status(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
               uint32_t, uint32_t, uint8_t*) {}
void on_metadata(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
                 uint32_t, uint8_t*) {}
// The host makes the fingerprint when asked: a short session through the exports.
void on_fingerprint(void* data, quor_orvexfile_query_handle_t,
                    quor_orvexfile_fileinfo_handle_t file, uint32_t, uint32_t, uint8_t*) {
  static const std::vector<uint8_t> audio = pcm(8192);
  static_cast<ThreadsHost*>(data)->fingerprints.fetch_add(1);
  if (quor_orvexfile_fileinfo_fingerprint_begin(file, 44100, 16, 2) != 0) return;
  static_cast<void>(
      quor_orvexfile_fileinfo_fingerprint_write(file, audio.data(), audio.size(), nullptr));
  static_cast<void>(quor_orvexfile_fileinfo_fingerprint_end(file));
}
void on_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t, uint32_t, uint32_t,
              uint8_t*) {
  static_cast<ThreadsHost*>(data)->found.fetch_add(1);
}
void on_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                  uint32_t, uint32_t, uint8_t*) {
  static_cast<ThreadsHost*>(data)->not_found.fetch_add(1);
}
void on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  auto* host = static_cast<ThreadsHost*>(data);
  host->complete_result.store(result);
  host->completes.fetch_add(1);
}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, on_fingerprint, on_metadata,
                                                   on_found,  on_not_found,   on_complete};

TestAlbum album(uint32_t tui, uint32_t track_tui, const char* track_title) {
  TestAlbum made;
  made.tui = tui;
  made.tag = "tag";
  made.title = "First";
  made.artist = "Alpha";
  made.type = "quor_albumtype_maincannon";
  made.track_count = 2;
  made.full_result = true;
  made.matched_track = 1;
  made.tracks = {{1, track_tui, track_title, 2001, "Alpha"},
                 {2, track_tui + 1, "Other", 2001, "Alpha"}};
  return made;
}

class TrackIdThreadsTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    saved_links_ = query_links();
    query_links_set_responses(response_build_file, response_build_group_link);
    answer({kTypeAlbum, {{"quor_lookup_data_tui", "123"}}},
           album_response({album(900, 123, "Dawn")}));
    answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Dawn"}}},
           album_response({album(903, 123, "Dawn")}));
    // Each lookup takes a little while, so that the readers meet the run in every step.
    online().set_execute_hook([] { std::this_thread::sleep_for(std::chrono::microseconds(300)); });
    ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &host_, &query_handle_), 0u);
    // Even files are answered by their TUI, odd ones by their title after their fingerprint.
    for (uint32_t i = 0; i < kFiles; ++i) {
      quor_orvexfile_fileinfo_handle_t file = nullptr;
      const std::string ident = "f" + std::to_string(i);
      ASSERT_EQ(quor_orvexfile_query_fileinfo_create(query_handle_, ident.c_str(), nullptr, nullptr,
                                                     &file),
                0u);
      if (i % 2 == 0) {
        ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TUI, "123"),
                  0u);
        ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"),
                  0u);
      } else {
        ASSERT_EQ(
            quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"),
            0u);
      }
      files_.push_back(file);
    }
  }
  void TearDown() override {
    online().set_execute_hook(nullptr);
    LookupTest::TearDown();
    query_links_set(saved_links_);
  }

  void answer(const platform::LookupMatch& match, quor_gdo_handle_t response) {
    online().add_response(match, response);
    EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  }

  // Host threads reading everything a host may read during a run, until the run has ended; one
  // of them cancels once cancel_after files have a result (0: never).
  void run_with_readers(uint32_t cancel_after, quor_status_t* out_result) {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&, r] {
        bool cancelled = false;
        while (!done.load()) {
          uint32_t query_status = 0;
          quor_status_t run_result = 0;
          if (quor_orvexfile_query_status(query_handle_, &query_status, &run_result) != 0) {
            bad.fetch_add(1);
          }
          uint32_t answered = 0;
          for (quor_orvexfile_fileinfo_handle_t file : files_) {
            int32_t status = -1;
            const quor_error_record_t* record = nullptr;
            if (quor_orvexfile_fileinfo_status(file, &status, &record) != 0 || status < 0 ||
                status > QUOR_ORVEXFILE_FILEINFO_STATUS_SEVERAL_RESULTS) {
              bad.fetch_add(1);
            }
            if (status == QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT) ++answered;
            quor_gdo_handle_t response = nullptr;
            const quor_status_t got = quor_orvexfile_fileinfo_get_response_gdo(file, &response);
            if (got == 0) {
              // A response read during the run is whole: its count and its first album.
              quor_gdo_handle_t album_node = nullptr;
              if (gdo_value(response, kValResultCount).empty() ||
                  module_gdo()->gdo_child_get(response, "quor_ctx_album!", 1, 0, &album_node) !=
                      0) {
                bad.fetch_add(1);
              }
              if (album_node != nullptr) {
                static_cast<void>(module_gdo()->gdo_release(album_node));
              }
              static_cast<void>(module_gdo()->gdo_release(response));
            } else if (got != QUOR_ORVEXFILE_NOT_FOUND || response != nullptr) {
              bad.fetch_add(1);
            }
          }
          quor_gdo_handle_t groups = nullptr;
          const quor_status_t group_status =
              quor_orvexfile_query_get_response_gdo(query_handle_, &groups);
          if (group_status == 0) static_cast<void>(module_gdo()->gdo_release(groups));
          if (r == 0 && cancel_after != 0 && !cancelled && answered >= cancel_after) {
            cancelled = true;
            const quor_status_t status = quor_orvexfile_query_cancel(query_handle_);
            if (status != 0 && status != QUOR_ORVEXFILE_NOTHING_STARTED) bad.fetch_add(1);
          }
          std::this_thread::yield();
        }
      });
    }
    EXPECT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_ASYNC), 0u);
    EXPECT_EQ(quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE,
                                                     out_result),
              0u);
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_EQ(host_.completes.load(), 1u);
    EXPECT_EQ(host_.complete_result.load(), *out_result);
  }

  int32_t status_of(quor_orvexfile_fileinfo_handle_t file) {
    int32_t status = -1;
    EXPECT_EQ(quor_orvexfile_fileinfo_status(file, &status, nullptr), 0u);
    return status;
  }

  ThreadsHost host_;
  QueryLinks saved_links_;
  std::vector<quor_orvexfile_fileinfo_handle_t> files_;
};

TEST_F(TrackIdThreadsTest, ReadersBesideARunToTheEnd) {
  quor_status_t result = 1;
  run_with_readers(0, &result);
  EXPECT_EQ(result, 0u);
  for (quor_orvexfile_fileinfo_handle_t file : files_) {
    EXPECT_EQ(status_of(file), QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT);
  }
  EXPECT_EQ(host_.found.load(), kFiles);
  EXPECT_EQ(host_.not_found.load(), 0u);
  // The files answered by title were asked for their fingerprint (by the gathering thread or the
  // run, whichever came first), once each.
  EXPECT_EQ(host_.fingerprints.load(), kFiles / 2);
  uint32_t query_status = 0;
  EXPECT_EQ(quor_orvexfile_query_status(query_handle_, &query_status, nullptr), 0u);
  EXPECT_EQ(query_status, QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
}

// A cancel from a host thread while files are being answered: the run ends, before the next file
// or at the end; every file is answered or not processed, none left processing.
TEST_F(TrackIdThreadsTest, CancelFromAReaderThread) {
  quor_status_t result = 1;
  run_with_readers(3, &result);
  EXPECT_TRUE(result == 0 || result == QUOR_ORVEXFILE_ABORTED) << std::hex << result;
  uint32_t answered = 0;
  for (quor_orvexfile_fileinfo_handle_t file : files_) {
    const int32_t status = status_of(file);
    EXPECT_TRUE(status == QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT ||
                status == QUOR_ORVEXFILE_FILEINFO_STATUS_NOT_PROCESSED)
        << status;
    if (status == QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT) ++answered;
  }
  EXPECT_GE(answered, 3u);
  EXPECT_EQ(host_.found.load(), answered);
  // The query runs again after the cancel and answers the rest.
  result = 1;
  EXPECT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_DEFAULT), 0u);
  for (quor_orvexfile_fileinfo_handle_t file : files_) {
    EXPECT_EQ(status_of(file), QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT);
  }
}

// A host that writes down what each callback saw. The begin status of the first file and the
// get_fingerprint callback (of the second file, the only one gathered) each add their line and then
// hold on until the other has added its own: both callbacks run at the same time, on two threads,
// and nothing but the host's own lock orders their lines. Any host shares its state between them,
// so it adds its lines under a lock.
struct OverlapHost {
  std::mutex mutex;
  std::vector<std::string> events;
  std::thread::id fingerprint_thread;
  Gate status_entered;
  Gate fingerprint_entered;

  void record(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(line);
  }
};

// Files are named in the lines by their position in the run.
void overlap_status(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                    uint32_t status, uint32_t position, uint32_t, uint8_t*) {
  auto* host = static_cast<OverlapHost*>(data);
  host->record(std::to_string(status) + " " + std::to_string(position));
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN && position == 1) {
    host->status_entered.arrive();
    host->fingerprint_entered.wait_arrived();
  }
}
void overlap_metadata(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                      uint32_t position, uint32_t, uint8_t*) {
  static_cast<OverlapHost*>(data)->record("metadata " + std::to_string(position));
}
void overlap_fingerprint(void* data, quor_orvexfile_query_handle_t,
                         quor_orvexfile_fileinfo_handle_t, uint32_t position, uint32_t, uint8_t*) {
  auto* host = static_cast<OverlapHost*>(data);
  {
    std::lock_guard<std::mutex> guard(host->mutex);
    host->fingerprint_thread = std::this_thread::get_id();
  }
  host->record("fingerprint " + std::to_string(position));
  host->fingerprint_entered.arrive();
  host->status_entered.wait_arrived();
}
void overlap_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t, uint32_t position,
                   uint32_t, uint8_t*) {
  static_cast<OverlapHost*>(data)->record("found " + std::to_string(position));
}
void overlap_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                       uint32_t position, uint32_t, uint8_t*) {
  static_cast<OverlapHost*>(data)->record("notfound " + std::to_string(position));
}
void overlap_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  static_cast<OverlapHost*>(data)->record("complete " + std::to_string(result));
}
constexpr quor_orvexfile_callbacks_t kOverlapCallbacks = {overlap_status,    overlap_fingerprint,
                                                          overlap_metadata,  overlap_found,
                                                          overlap_not_found, overlap_complete};

// The gathering thread asks for f2's fingerprint while the run's thread is still in f1's begin
// status: the library does not serialize get_fingerprint with the other callbacks, so a host
// must not assume its callbacks come one at a time. The run still asks for the fingerprint once
// and answers both files.
TEST_F(TrackIdThreadsTest, FingerprintCallbackOnTheGatheringThreadBesideTheRunsCallbacks) {
  OverlapHost host;
  quor_orvexfile_query_handle_t query = nullptr;
  ASSERT_EQ(quor_orvexfile_query_create(user_, &kOverlapCallbacks, &host, &query), 0u);
  quor_orvexfile_fileinfo_handle_t f1 = nullptr;
  quor_orvexfile_fileinfo_handle_t f2 = nullptr;
  ASSERT_EQ(quor_orvexfile_query_fileinfo_create(query, "f1", nullptr, nullptr, &f1), 0u);
  ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(f1, QUOR_VREL_FILEINFO_VALUE_TUI, "123"), 0u);
  ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(f1, QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"), 0u);
  ASSERT_EQ(quor_orvexfile_query_fileinfo_create(query, "f2", nullptr, nullptr, &f2), 0u);
  ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(f2, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"),
            0u);

  // Synchronous: the run's own callbacks come on this thread.
  EXPECT_EQ(quor_orvexfile_query_do_trackid(query, RUN_FLAG_DEFAULT), 0u);
  EXPECT_NE(host.fingerprint_thread, std::thread::id());
  EXPECT_NE(host.fingerprint_thread, std::this_thread::get_id());
  EXPECT_EQ(status_of(f1), QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT);
  EXPECT_EQ(status_of(f2), QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT);
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "fingerprint 2"), 1);
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "found 1"), 1);
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "found 2"), 1);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.back(), "complete 0");
  EXPECT_EQ(quor_orvexfile_query_release(query), 0u);
}

}  // namespace
}  // namespace orvex::testing
