// AlbumID runs on the identification thread while host threads read the files' statuses and
// cancel the query: every run ends once, with its result or cancelled, and the files end in a
// state a run leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/answer_builder.h"
#include "lookup_builders/lookup_test_support.h"
#include "result/vrel_gdo.h"

namespace orvex::testing {
namespace {

// What the host heard; written by the identification thread, read by the test's threads.
struct ThreadHost {
  std::atomic<int> completes{0};
  std::atomic<quor_status_t> complete_result{0};
  std::atomic<int> found{0};
};

void on_status(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
               uint32_t, uint32_t, uint8_t*) {}
void on_progress(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
                 uint32_t, uint8_t*) {}
void on_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t, uint32_t, uint32_t,
              uint8_t*) {
  ++static_cast<ThreadHost*>(data)->found;
}
void on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  auto* host = static_cast<ThreadHost*>(data);
  host->complete_result.store(result);
  ++host->completes;
}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, on_progress, on_progress,
                                                   on_found,  on_progress, on_complete};

TestAlbum album_of(uint32_t tui, uint32_t tracks) {
  static const char* const kTitles[] = {"One", "Two", "Three", "Four", "Five", "Six"};
  TestAlbum made;
  made.tui = tui;
  made.tag = "tag";
  made.title = "First";
  made.artist = "Alpha";
  made.type = "quor_albumtype_maincannon";
  made.track_count = tracks;
  made.full_result = true;
  for (uint32_t k = 1; k <= tracks; ++k) {
    made.tracks.push_back({k, tui * 100 + k, kTitles[(k - 1) % 6], 2001, "Alpha"});
  }
  return made;
}

class AlbumIdThreadsTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    saved_links_ = query_links();
    query_links_set_responses(response_build_file, response_build_group_link);
    // Tracks One to Three are answered by text; the others are found by association.
    for (uint32_t k = 1; k <= 3; ++k) {
      TestAlbum record = album_of(900, 6);
      record.matched_track = k;
      quor_gdo_handle_t response = album_response({record});
      online().add_response({"quor_lookup_type_album",
                             {{"quor_lookup_data_track_title", record.tracks[k - 1].title}}},
                            response);
      EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
    }
  }
  void TearDown() override {
    online().set_execute_hook(nullptr);
    LookupTest::TearDown();
    query_links_set(saved_links_);
  }

  // A query of six files of one album, and their handles.
  void make_album_query() {
    ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &host_, &query_handle_), 0u);
    query_ = reinterpret_cast<Query*>(query_handle_);
    static const char* const kTitles[] = {"One", "Two", "Three", "Four", "Five", "Six"};
    files_.clear();
    for (int k = 0; k < 6; ++k) {
      quor_orvexfile_fileinfo_handle_t file = nullptr;
      const std::string ident = "f" + std::to_string(k + 1);
      ASSERT_EQ(quor_orvexfile_query_fileinfo_create(query_handle_, ident.c_str(), nullptr, nullptr,
                                                     &file),
                0u);
      const std::string track = std::to_string(k + 1);
      for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
               {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, kTitles[k]},
               {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Alpha"},
               {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First"},
               {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, track.c_str()}}) {
        ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(file, key, value), 0u);
      }
      files_.push_back(file);
    }
  }

  // Readers poll every file's status until stop is set; every value read is one a file can have.
  std::thread reader(const std::atomic<bool>& stop, std::atomic<int>& bad) {
    return std::thread([this, &stop, &bad] {
      while (!stop.load()) {
        for (quor_orvexfile_fileinfo_handle_t file : files_) {
          int32_t status = -1;
          if (quor_orvexfile_fileinfo_status(file, &status, nullptr) != 0 ||
              status < kFileInfoNotProcessed || status > kFileInfoSeveralResults) {
            ++bad;
          }
        }
        std::this_thread::yield();
      }
    });
  }

  ThreadHost host_;
  QueryLinks saved_links_;
  std::vector<quor_orvexfile_fileinfo_handle_t> files_;
};

TEST_F(AlbumIdThreadsTest, StatusReadersDuringAsynchronousRunsSeeOnlyValidStates) {
  make_album_query();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread first = reader(stop, bad);
  std::thread second = reader(stop, bad);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const int before = host_.completes.load();
    const uint32_t flags =
        RUN_FLAG_ASYNC | RUN_FLAG_NO_FP_GATHERING | (run % 2 == 1 ? RUN_FLAG_RETURN_ALL : 0u);
    ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, flags), 0u);
    quor_status_t result = 1;
    ASSERT_EQ(quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE,
                                                     &result),
              0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(host_.completes.load(), before + 1);
    EXPECT_EQ(host_.complete_result.load(), 0u);
    for (quor_orvexfile_fileinfo_handle_t file : files_) {
      int32_t status = -1;
      ASSERT_EQ(quor_orvexfile_fileinfo_status(file, &status, nullptr), 0u);
      EXPECT_TRUE(status == kFileInfoOneResult || status == kFileInfoSeveralResults) << status;
    }
  }
  stop.store(true);
  first.join();
  second.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(AlbumIdThreadsTest, CancelFromHostThreadsEndsAnAsynchronousRunOnce) {
  // Each run is cancelled from another thread at a different lookup, while a reader polls.
  for (int at = 1; at <= 3; ++at) {
    SCOPED_TRACE(at);
    make_album_query();
    std::atomic<int> executes{0};
    std::atomic<quor_status_t> cancelled{1};
    online().set_execute_hook([&, at] {
      if (++executes != at) return;
      std::thread canceller([&] { cancelled = quor_orvexfile_query_cancel(query_handle_); });
      canceller.join();
    });
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread polling = reader(stop, bad);
    const int before = host_.completes.load();
    ASSERT_EQ(
        quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_ASYNC | RUN_FLAG_NO_FP_GATHERING),
        0u);
    // A second host thread cancels too, at any moment of the run.
    std::thread late([&] { EXPECT_EQ(quor_orvexfile_query_cancel(query_handle_), 0u); });
    quor_status_t result = 0;
    ASSERT_EQ(quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE,
                                                     &result),
              0u);
    late.join();
    stop.store(true);
    polling.join();
    online().set_execute_hook(nullptr);
    EXPECT_EQ(bad.load(), 0);
    // The other host thread may have cancelled before the run reached that lookup.
    if (executes.load() >= at) {
      EXPECT_EQ(cancelled.load(), 0u);
    }
    EXPECT_EQ(result, QUOR_ORVEXFILE_ABORTED);
    EXPECT_EQ(host_.completes.load(), before + 1);
    EXPECT_EQ(host_.complete_result.load(), QUOR_ORVEXFILE_ABORTED);
    EXPECT_EQ(query_->run_state.load() & 0xF00u, 0x200u);
    // The query runs again to the end after a cancelled run.
    ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
    EXPECT_EQ(host_.completes.load(), before + 2);
    unplace_candidates();
    EXPECT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
    query_handle_ = nullptr;
  }
}

}  // namespace
}  // namespace orvex::testing
