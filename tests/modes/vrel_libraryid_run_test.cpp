// LibraryID end to end through its export on the scripted lookup component: folders of files
// identified by TUI, fingerprint and text, batch by batch; responses readable only inside the
// callbacks; aborts from the callbacks; memory that returns to one level after every batch; and
// allocation failure at every allocation of a two-batch run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modes/libraryid_run_support.h"

namespace orvex::testing {
namespace {

constexpr const char* kLibraryIdMessage =
    "LibraryID response GDOs are only available via the Status or Result callbacks.";

std::string last_error_message() {
  quor_error_record_t record{};
  if (module_error_info()->error_get(&record) != 0 || record.message == 0) return "";
  return reinterpret_cast<const char*>(record.message);
}

class LibraryIdEndToEndTest : public LibraryIdRunTest {
 protected:
  // Three folders: two files found by TUI, two by fingerprint, one by its tags and one that
  // nothing finds. The host gets them in path order, folder by folder.
  void three_folders() {
    answer({kTypeAlbum, {{"quor_lookup_data_tui", "123"}}},
           album_response({matched_album(900, "First", "Alpha", 123, "Dawn")}));
    answer({kTypeAlbum, {{"quor_lookup_data_tui", "223"}}},
           album_response({matched_album(901, "Second", "Beta", 223, "Dusk")}));
    answer({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPCANON"}}},
           album_response({matched_album(902, "Third", "Gamma", 323, "Noon")}));
    answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Dawn"}}},
           album_response({matched_album(903, "Fourth", "Delta", 423, "Dawn")}));
    tui_a_ = add("ta", "C:\\Lib\\A\\01 a.mp3",
                 {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"},
                  {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t1"},
                  {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}});
    tui_b_ = add("tb", "C:\\Lib\\A\\02 b.mp3",
                 {{QUOR_VREL_FILEINFO_VALUE_TUI, "223"},
                  {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t2"},
                  {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dusk"}});
    fp_ = add("fp", "C:\\Lib\\B\\01 c.mp3",
              {{QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "FPCANON"},
               {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Noon"}});
    text_ = add("tx", "C:\\Lib\\C\\01 d.mp3",
                {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"},
                 {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Delta"},
                 {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Fourth"}});
    lost_ = add("lo", "C:\\Lib\\C\\02 e.mp3", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Nothing"}});
    // Made last, but first in path order. (Files of one batch are told apart by their titles,
    // which order them within the batch.)
    first_ = add("f0", "C:\\Lib\\0\\x.mp3",
                 {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t1"}});
    library_.probe = tui_a_;
  }

  // What the host sees for three_folders, whether the run is synchronous or not.
  static std::vector<std::string> expected_events() {
    return {"100 f0 1/6",  "150 f0 1/6",      "found 1/1 1", "199 f0 1/6",  "100 ta 2/6",
            "100 tb 3/6",  "150 ta 2/6",      "150 tb 3/6",  "found 1/2 1", "found 2/2 1",
            "199 ta 2/6",  "199 tb 3/6",      "100 fp 4/6",  "150 fp 4/6",  "found 1/1 1",
            "199 fp 4/6",  "100 tx 5/6",      "100 lo 6/6",  "150 tx 5/6",  "150 lo 6/6",
            "found 1/1 1", "notfound lo 6/6", "199 tx 5/6",  "199 lo 6/6",  "complete 0"};
  }

  void expect_results_of_three_folders() {
    EXPECT_EQ(library_.events, expected_events());
    EXPECT_EQ(library_.complete_results, (std::vector<quor_status_t>{0}));
    // The file nothing finds by its tags is also looked up by the text of its file name.
    EXPECT_EQ(lookups(), (std::vector<std::string>{"VREL_TUI", "VREL_TUI", "VREL_TUI", "VREL_FP",
                                                   "VREL_TXTAPP", "VREL_TXTFILE", "VREL_TXTAPP"}));
    for (auto file : {first_, tui_a_, tui_b_, fp_, text_}) {
      EXPECT_EQ(status_of(file), kFileInfoOneResult) << libraryid_ident_of(file);
    }
    EXPECT_EQ(status_of(lost_), kFileInfoNoResult);
    // Inside the 0x199 callbacks every found file's response could be read; the file nothing
    // found has an empty one.
    EXPECT_EQ(library_.responses_in_status,
              (std::vector<quor_status_t>{0, 0, 0, 0, 0, QUOR_ORVEXFILE_NOT_FOUND}));
    // The probe file's response, asked for inside result_available: its own batch's two groups
    // see it; the other batches have released it or not yet identified it.
    EXPECT_EQ(library_.responses_in_found,
              (std::vector<quor_status_t>{QUOR_ORVEXFILE_NOT_FOUND, 0, 0, QUOR_ORVEXFILE_NOT_FOUND,
                                          QUOR_ORVEXFILE_NOT_FOUND}));
    EXPECT_EQ(query_->run_state.load(), 0x414u);
    // Every batch's candidates were released when it ended.
    for (auto file : {first_, tui_a_, tui_b_, fp_, text_, lost_}) {
      uint32_t count = 0;
      EXPECT_EQ(xrt_vector_count(fileinfo_of(file)->candidates, &count), 0u);
      EXPECT_EQ(count, 0u);
    }
  }

  // Outside the callbacks the responses are refused with the message in the error record.
  void expect_responses_refused_outside() {
    quor_gdo_handle_t response = nullptr;
    EXPECT_STATUS(quor_orvexfile_fileinfo_get_response_gdo(tui_a_, &response),
                  QUOR_ORVEXFILE_E_NOT_ALLOWED);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(last_error_message(), kLibraryIdMessage);
    EXPECT_EQ(module_error_info()->error_set(0, 0, nullptr, nullptr), 0u);
    EXPECT_STATUS(quor_orvexfile_query_get_response_gdo(query_handle_, &response),
                  QUOR_ORVEXFILE_E_NOT_ALLOWED);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(last_error_message(), kLibraryIdMessage);
  }

  quor_orvexfile_fileinfo_handle_t first_ = nullptr;
  quor_orvexfile_fileinfo_handle_t tui_a_ = nullptr;
  quor_orvexfile_fileinfo_handle_t tui_b_ = nullptr;
  quor_orvexfile_fileinfo_handle_t fp_ = nullptr;
  quor_orvexfile_fileinfo_handle_t text_ = nullptr;
  quor_orvexfile_fileinfo_handle_t lost_ = nullptr;
};

TEST_F(LibraryIdEndToEndTest, SynchronousRunIdentifiesFolderByFolder) {
  three_folders();
  ASSERT_OK(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING));
  expect_results_of_three_folders();
  expect_responses_refused_outside();
}

TEST_F(LibraryIdEndToEndTest, AsynchronousRunReportsTheSameAndCompletesOnce) {
  three_folders();
  ASSERT_OK(
      quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING | RUN_FLAG_ASYNC));
  quor_status_t result = 1;
  ASSERT_OK(
      quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE, &result));
  EXPECT_EQ(result, 0u);
  expect_results_of_three_folders();
  expect_responses_refused_outside();
}

TEST_F(LibraryIdEndToEndTest, ASecondRunGivesTheSameResults) {
  three_folders();
  ASSERT_OK(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING));
  library_.events.clear();
  library_.complete_results.clear();
  library_.responses_in_status.clear();
  library_.responses_in_found.clear();
  online().clear_calls();
  ASSERT_OK(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING));
  expect_results_of_three_folders();
}

// Aborts from the callbacks: where, and which files the run still reported before it ended.
struct AbortCase {
  const char* name;
  uint32_t abort_on_status;
  uint32_t abort_at_position;
  bool abort_on_found;
  std::vector<std::string> last_events;  // the events from the abort on
};

TEST_F(LibraryIdEndToEndTest, AbortFromACallbackEndsTheRunCancelled) {
  const std::vector<AbortCase> cases = {
      // The abort in the first batch's 0x199: the batch's own reports go on, the next batch
      // never starts.
      {"end of the first batch",
       QUOR_ORVEXFILE_CALLBACK_STATUS_END,
       1,
       false,
       {"199 f0 1/6", "complete 108201a0"}},
      // The abort while the second batch's files begin: the batch goes no further.
      {"begin of the second batch",
       QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN,
       2,
       false,
       {"199 f0 1/6", "100 ta 2/6", "complete 108201a0"}},
      {"the first result", 0, 0, true, {"found 1/1 1", "complete 108201a0"}},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    unplace_candidates();
    EXPECT_OK(quor_orvexfile_query_release(query_handle_));
    online().clear_responses();
    online().clear_calls();
    library_ = LibraryHost{};
    ASSERT_OK(
        quor_orvexfile_query_create(user_, &kLibraryHostCallbacks, &library_, &query_handle_));
    query_ = reinterpret_cast<Query*>(query_handle_);
    three_folders();
    library_.abort_on_status = c.abort_on_status;
    library_.abort_at_position = c.abort_at_position;
    library_.abort_on_found = c.abort_on_found;
    EXPECT_STATUS(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING),
                  QUOR_ORVEXFILE_ABORTED);
    EXPECT_EQ(library_.complete_results, (std::vector<quor_status_t>{QUOR_ORVEXFILE_ABORTED}));
    ASSERT_GE(library_.events.size(), c.last_events.size());
    const std::vector<std::string> tail(library_.events.end() - c.last_events.size(),
                                        library_.events.end());
    EXPECT_EQ(tail, c.last_events);
    EXPECT_EQ(query_->run_state.load(), 0x214u);
    // No file of a later folder was looked up.
    for (const std::string& ident : lookups()) EXPECT_NE(ident, "VREL_FP");
  }
}

TEST_F(LibraryIdEndToEndTest, ARunEndingCancelledCanRunAgain) {
  three_folders();
  library_.abort_on_status = QUOR_ORVEXFILE_CALLBACK_STATUS_END;
  EXPECT_STATUS(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING),
                QUOR_ORVEXFILE_ABORTED);
  library_ = LibraryHost{};
  library_.probe = tui_a_;
  online().clear_calls();
  ASSERT_OK(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING));
  expect_results_of_three_folders();
}

// Memory over a library of 20 folders of 150 files, each folder one batch. A file keeps what its
// metadata and texts need once it has been read, so the first run grows by the same amount per
// batch (its files' own records); a second run over the same files holds the same number of live
// blocks at the start of every batch, and the same at the end of every batch.
TEST_F(LibraryIdEndToEndTest, MemoryReturnsToOneLevelAfterEveryBatch) {
  quor_gdo_handle_t response = album_response({matched_album(903, "Fourth", "Delta", 423, "Dawn")});
  online().set_default_response(response);
  EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  constexpr uint32_t kFolders = 20;
  constexpr uint32_t kFiles = 150;
  for (uint32_t d = 0; d < kFolders; ++d) {
    for (uint32_t i = 0; i < kFiles; ++i) {
      const std::string name = std::to_string(d) + "-" + std::to_string(i);
      add("f" + name,
          "C:\\Lib\\D" + std::to_string(100 + d) + "\\" + std::to_string(1000 + i) + " Dawn.mp3",
          {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"},
           {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Delta"},
           {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Fourth"}});
    }
  }
  library_.record_events = false;
  ASSERT_OK(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING));
  ASSERT_EQ(library_.blocks_at_start.size(), kFolders);
  ASSERT_EQ(library_.blocks_at_end.size(), kFolders);
  // A batch holds its results at its end: more blocks than at its start.
  const uint64_t held = library_.blocks_at_end[1] - library_.blocks_at_start[1];
  EXPECT_GT(held, 0u);
  const uint64_t per_batch = library_.blocks_at_start[2] - library_.blocks_at_start[1];
  EXPECT_LT(per_batch, held);
  for (uint32_t b = 2; b < kFolders; ++b) {
    EXPECT_EQ(library_.blocks_at_start[b] - library_.blocks_at_start[b - 1], per_batch) << b;
    EXPECT_EQ(library_.blocks_at_end[b] - library_.blocks_at_start[b], held) << b;
  }

  library_ = LibraryHost{};
  library_.record_events = false;
  ASSERT_OK(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING));
  ASSERT_EQ(library_.blocks_at_start.size(), kFolders);
  ASSERT_EQ(library_.blocks_at_end.size(), kFolders);
  EXPECT_GT(library_.blocks_at_end[0], library_.blocks_at_start[0]);
  for (uint32_t b = 1; b < kFolders; ++b) {
    EXPECT_EQ(library_.blocks_at_start[b], library_.blocks_at_start[0]) << "batch " << b;
    EXPECT_EQ(library_.blocks_at_end[b], library_.blocks_at_end[0]) << "batch " << b;
  }
  EXPECT_EQ(library_.complete_results, (std::vector<quor_status_t>{0}));
  online().set_default_response(nullptr);
}

// Allocation failure at every allocation of a run of two folders of two files: each run returns
// a failure or completes, completes once, leaves the files in a final status, and the query
// runs again afterwards; nothing leaks.
TEST_F(LibraryIdEndToEndTest, AllocationFailureAtEveryAllocationOfATwoBatchRun) {
  answer({kTypeAlbum, {{"quor_lookup_data_tui", "123"}}},
         album_response({matched_album(900, "First", "Alpha", 123, "Dawn")}));
  answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Dawn"}}},
         album_response({matched_album(903, "Fourth", "Delta", 423, "Dawn")}));
  std::vector<quor_orvexfile_fileinfo_handle_t> files = {
      add("a1", "C:\\Lib\\A\\1.mp3",
          {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t1"}}),
      add("a2", "C:\\Lib\\A\\2.mp3",
          {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"},
           {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Delta"}}),
      add("b1", "C:\\Lib\\B\\1.mp3", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}}),
      add("b2", "C:\\Lib\\B\\2.mp3", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Nothing"}}),
  };
  library_.record_events = false;
  // A first run makes what the query and the files keep between runs.
  ASSERT_OK(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING));
  const std::vector<int32_t> good = {kFileInfoOneResult, kFileInfoOneResult, kFileInfoOneResult,
                                     kFileInfoNoResult};
  std::vector<int32_t> statuses;
  for (auto file : files) statuses.push_back(status_of(file));
  ASSERT_EQ(statuses, good);

  uint64_t last_allocations = 0;
  const uint64_t injected = for_each_alloc_failure(
      [&] {
        library_.complete_results.clear();
        return quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_NO_FP_GATHERING);
      },
      [&](const AllocFailureStep& step) {
        SCOPED_TRACE("allocation " + std::to_string(step.n));
        last_allocations = step.allocations;
        EXPECT_EQ(query_->run_state.load() & kRunStateRunning, 0u);
        if (!step.injected) {
          EXPECT_OK(step.status);
          EXPECT_EQ(library_.complete_results, (std::vector<quor_status_t>{0}));
          return;
        }
        // The complete callback comes once, with what the run returned; a start refused before
        // the run has none.
        if (!library_.complete_results.empty()) {
          EXPECT_EQ(library_.complete_results, (std::vector<quor_status_t>{step.status}));
        }
        if (Status(step.status).failed()) {
          EXPECT_TRUE(Status(step.status).is_out_of_memory()) << status_name(step.status);
        }
        // No file is left as being processed.
        for (auto file : files) {
          const int32_t status = status_of(file);
          EXPECT_NE(status, kFileInfoProcessing) << libraryid_ident_of(file);
          EXPECT_GE(status, 0);
          EXPECT_LE(status, kFileInfoSeveralResults);
        }
      },
      AllocFailureOptions{[&] {
                            // The query runs again as before.
                            library_.complete_results.clear();
                            EXPECT_OK(quor_orvexfile_query_do_libraryid(query_handle_,
                                                                        RUN_FLAG_NO_FP_GATHERING));
                            EXPECT_EQ(library_.complete_results, (std::vector<quor_status_t>{0}));
                            std::vector<int32_t> again;
                            for (auto file : files) again.push_back(status_of(file));
                            EXPECT_EQ(again, good);
                          },
                          false, 100000});
  EXPECT_GT(injected, 20u);
  std::printf("two-batch LibraryID run: %llu allocations\n",
              static_cast<unsigned long long>(last_allocations));
}

}  // namespace
}  // namespace orvex::testing
