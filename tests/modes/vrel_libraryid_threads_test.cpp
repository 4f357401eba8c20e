// LibraryID cancelled from another thread while a lookup of its second batch is in flight, in a
// synchronous and in an asynchronous run: the run ends cancelled after that batch, the complete
// callback comes once, and no later batch is looked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "modes/libraryid_run_support.h"

namespace orvex::testing {
namespace {

class LibraryIdThreadsTest : public LibraryIdRunTest {
 protected:
  // Four folders of two files each, every file found by its title.
  void four_folders() {
    answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Dawn"}}},
           album_response({matched_album(903, "Fourth", "Delta", 423, "Dawn")}));
    for (int d = 0; d < 4; ++d) {
      for (int i = 0; i < 2; ++i) {
        add("f" + std::to_string(d) + std::to_string(i),
            "C:\\Lib\\D" + std::to_string(d) + "\\" + std::to_string(i) + ".mp3",
            {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}});
      }
    }
  }

  // At the second lookup (the second batch's first file; the second file of each folder shares
  // the first one's text result) another thread cancels the query; the lookup waits until the
  // cancel has returned.
  void cancel_at_second_lookup() {
    online().set_execute_hook([this] {
      if (++executes_ != 2) return;
      std::thread canceller(
          [this] { cancel_status_ = quor_orvexfile_query_cancel(query_handle_); });
      canceller.join();
    });
  }

  void expect_cancelled_after_second_batch() {
    EXPECT_EQ(cancel_status_.load(), 0u);
    EXPECT_EQ(library_.complete_results, (std::vector<quor_status_t>{QUOR_ORVEXFILE_ABORTED}));
    EXPECT_EQ(query_->run_state.load(), 0x214u);
    // The batch the cancel hit ends without results; no file of the third and fourth folder was
    // looked up.
    EXPECT_EQ(executes_.load(), 2);
    for (const std::string& line : library_.events) {
      EXPECT_EQ(line.find(" f2"), std::string::npos) << line;
      EXPECT_EQ(line.find(" f3"), std::string::npos) << line;
    }
    // The first batch was reported whole (its two files compare equal in the tag repair's order,
    // so either may come first).
    std::vector<std::string> ended;
    for (const std::string& line : library_.events) {
      if (line.rfind("199 ", 0) == 0) ended.push_back(line.substr(4, 3));
    }
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"f00", "f01"}));
    EXPECT_EQ(library_.events.back(), "complete 108201a0");
  }

  std::atomic<int> executes_{0};
  std::atomic<quor_status_t> cancel_status_{1};
};

TEST_F(LibraryIdThreadsTest, CancelFromAnotherThreadEndsASynchronousRun) {
  four_folders();
  cancel_at_second_lookup();
  EXPECT_STATUS(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING),
                QUOR_ORVEXFILE_ABORTED);
  expect_cancelled_after_second_batch();
  online().set_execute_hook(nullptr);
}

TEST_F(LibraryIdThreadsTest, CancelFromAnotherThreadEndsAnAsynchronousRun) {
  four_folders();
  cancel_at_second_lookup();
  ASSERT_OK(
      quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING | RUN_FLAG_ASYNC));
  quor_status_t result = 0;
  EXPECT_OK(
      quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE, &result));
  EXPECT_EQ(result, QUOR_ORVEXFILE_ABORTED);
  expect_cancelled_after_second_batch();
  online().set_execute_hook(nullptr);
}

}  // namespace
}  // namespace orvex::testing
