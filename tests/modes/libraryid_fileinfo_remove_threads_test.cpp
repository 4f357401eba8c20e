// Removing FileInfos while a LibraryID run goes on: the run works through its own list of all the
// query's files, so every file stays until the run has ended, also those of folders it has not
// reached yet.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lookup_builders/lookup_test_support.h"

namespace orvex::testing {
namespace {

// Holds the run inside the status callback of its first file until the test lets it go.
struct HeldRun {
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool released = false;
};

void hold_first_status(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                       uint32_t, uint32_t, uint32_t, uint8_t*) {
  auto* held = static_cast<HeldRun*>(data);
  std::unique_lock<std::mutex> lock(held->mutex);
  held->arrived = true;
  held->changed.notify_all();
  held->changed.wait(lock, [&] { return held->released; });
}
constexpr quor_orvexfile_callbacks_t kHoldingCallbacks = {hold_first_status, nullptr, nullptr,
                                                          nullptr,           nullptr, nullptr};

class LibraryIdRemoveTest : public LookupTest {
 protected:
  HeldRun held_;
};

TEST_F(LibraryIdRemoveTest, FilesOfFoldersNotReachedYetStayUntilTheRunEnds) {
  ASSERT_EQ(quor_orvexfile_query_create(user_, &kHoldingCallbacks, &held_, &query_handle_), 0u);
  quor_orvexfile_fileinfo_handle_t later = nullptr;
  for (const char* path : {"C:\\music\\A\\1.mp3", "C:\\music\\B\\1.mp3", "C:\\music\\C\\1.mp3"}) {
    const std::string ident = std::string("f") + path[9];
    make_file(ident.c_str(), {{QUOR_VREL_FILEINFO_VALUE_FILENAME, path},
                              {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "T"}});
  }
  ASSERT_EQ(quor_orvexfile_query_fileinfo_get_by_ident(query_handle_, "fC", &later), 0u);
  ASSERT_EQ(
      quor_orvexfile_query_do_libraryid(
          query_handle_, QUOR_ORVEXFILE_RUN_FLAG_ASYNC | QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING),
      0u);
  {
    std::unique_lock<std::mutex> lock(held_.mutex);
    held_.changed.wait(lock, [&] { return held_.arrived; });
  }
  int32_t status = -1;
  ASSERT_EQ(quor_orvexfile_fileinfo_status(later, &status, nullptr), 0u);
  EXPECT_EQ(status, QUOR_ORVEXFILE_FILEINFO_STATUS_NOT_PROCESSED);
  EXPECT_EQ(quor_orvexfile_query_fileinfo_remove(query_handle_, later), QUOR_ORVEXFILE_E_BUSY);
  {
    std::lock_guard<std::mutex> lock(held_.mutex);
    held_.released = true;
    held_.changed.notify_all();
  }
  ASSERT_EQ(
      quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE, nullptr),
      0u);
  // Once the run has ended the file may go.
  EXPECT_EQ(quor_orvexfile_query_fileinfo_remove(query_handle_, later), 0u);
  uint32_t count = 0;
  ASSERT_EQ(quor_orvexfile_query_fileinfo_count(query_handle_, &count), 0u);
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace orvex::testing
