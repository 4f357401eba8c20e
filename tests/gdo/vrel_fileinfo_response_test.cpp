// The host's readers of file status and responses: their refusals, the LibraryID rule with its
// error record, the status and error record of a file, and responses that are new on every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gdo/gdo_test_support.h"
#include "query/vrel_callbacks.h"

namespace orvex::testing {
namespace {

// Checks three exported readers against one query with one file, both made afresh for each test.
// No run is started: the tests write run_state, callbacks_in_progress, the file's status and its
// candidate list directly, then call the exports and look at the returned code, the outputs, the
// log and the error record. A table drives the refusals, and its entries share one query, so state
// set by one entry carries over to the next. The remaining tests cover the uninitialized module,
// the callback exception and the content of successful answers.
constexpr const char* kLibraryIdMessage =
    "LibraryID response GDOs are only available via the Status or Result callbacks.";

// Holds the same file twice: handle_ is what the exports take, file_ is the record behind it,
// which tests change directly to stage a state.
class FileInfoResponseTest : public GdoTest {
 protected:
  // The base class goes first because the query and file can only be made once the module is
  // initialized.
  void SetUp() override {
    GdoTest::SetUp();
    query_ = make_query();
    handle_ = make_file(query_, "a");
    file_ = record_of(handle_);
  }

  // Appends one candidate to the file's list, which is enough for a file response to be built. The
  // candidate belongs to candidates_, not to the file; its text score of 88 is read back by the
  // last test.
  void add_candidate() {
    candidates_.make(file_, {.album = twelve_track_album(), .track = 3, .text_score = 88});
  }

  quor_orvexfile_query_handle_t query_ = nullptr;
  quor_orvexfile_fileinfo_handle_t handle_ = nullptr;
  FileInfo* file_ = nullptr;
};

TEST_F(FileInfoResponseTest, RefusalsOfTheThreeReaders) {
  // The address of a plain int gives a non-null pointer that is not a record, so the handle check
  // is reached. A null handle is refused earlier with a different code,
  // QUOR_ORVEXFILE_E_INVALID_ARG instead of kBadHandleStatus.
  int not_a_handle = 0;
  auto* bogus_file = reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(&not_a_handle);
  auto* bogus_query = reinterpret_cast<quor_orvexfile_query_handle_t>(&not_a_handle);
  Query* query = record_of(query_);

  struct Case {
    const char* what;
    // Changes made here are not undone after the case, so later cases start from them.
    std::function<void()> arrange;  // state of the query before the call (may be empty)
    std::function<quor_status_t(quor_gdo_handle_t*)> call;
    quor_status_t expected;
    const char* recorded_api;  // the error record the refusal leaves, or NULL for none
  };
  // Shared by the status cases and compared once after the loop: a refused call must leave it at
  // -1.
  int32_t status_value = -1;
  // The order matters. The file has no candidate until the LibraryID file case adds one, so the
  // not-found case must come before it. The case inside a callback sets only the callback bit and
  // relies on the LibraryID run state stored by the case before it.
  const std::vector<Case> cases = {
      {"status without outs",
       {},
       [&](quor_gdo_handle_t*) {
         return quor_orvexfile_fileinfo_status(handle_, nullptr, nullptr);
       },
       QUOR_ORVEXFILE_E_INVALID_ARG,
       nullptr},
      {"status of no file",
       {},
       [&](quor_gdo_handle_t*) {
         return quor_orvexfile_fileinfo_status(nullptr, &status_value, nullptr);
       },
       QUOR_ORVEXFILE_E_INVALID_ARG,
       nullptr},
      {"status of a foreign handle",
       {},
       [&](quor_gdo_handle_t*) {
         return quor_orvexfile_fileinfo_status(bogus_file, &status_value, nullptr);
       },
       kBadHandleStatus,
       nullptr},
      {"file response without out",
       {},
       [&](quor_gdo_handle_t*) {
         return quor_orvexfile_fileinfo_get_response_gdo(handle_, nullptr);
       },
       QUOR_ORVEXFILE_E_INVALID_ARG,
       nullptr},
      {"file response of no file",
       {},
       [&](quor_gdo_handle_t* out) {
         return quor_orvexfile_fileinfo_get_response_gdo(nullptr, out);
       },
       QUOR_ORVEXFILE_E_INVALID_ARG,
       nullptr},
      {"file response of a foreign handle",
       {},
       [&](quor_gdo_handle_t* out) {
         return quor_orvexfile_fileinfo_get_response_gdo(bogus_file, out);
       },
       kBadHandleStatus,
       nullptr},
      {"file response without candidates",
       {},
       [&](quor_gdo_handle_t* out) {
         return quor_orvexfile_fileinfo_get_response_gdo(handle_, out);
       },
       QUOR_ORVEXFILE_NOT_FOUND,
       nullptr},
      {"file response of LibraryID outside callbacks",
       [&] {
         // With a candidate present, an empty list can't be the reason for the refusal; what is
         // left is the LibraryID state with no callback in progress.
         add_candidate();
         query->run_state.store(kRunStateLibraryId | kRunStateSingle | kRunStateComplete);
       },
       [&](quor_gdo_handle_t* out) {
         return quor_orvexfile_fileinfo_get_response_gdo(handle_, out);
       },
       QUOR_ORVEXFILE_E_NOT_ALLOWED, "quor_orvexfile_fileinfo_get_response_gdo"},
      {"query response without out",
       {},
       [&](quor_gdo_handle_t*) { return quor_orvexfile_query_get_response_gdo(query_, nullptr); },
       QUOR_ORVEXFILE_E_INVALID_ARG,
       nullptr},
      {"query response of no query",
       {},
       [&](quor_gdo_handle_t* out) { return quor_orvexfile_query_get_response_gdo(nullptr, out); },
       QUOR_ORVEXFILE_E_INVALID_ARG,
       nullptr},
      {"query response of a foreign handle",
       {},
       [&](quor_gdo_handle_t* out) {
         return quor_orvexfile_query_get_response_gdo(bogus_query, out);
       },
       kBadHandleStatus,
       nullptr},
      {"query response before any run", [&] { query->run_state.store(0); },
       [&](quor_gdo_handle_t* out) { return quor_orvexfile_query_get_response_gdo(query_, out); },
       QUOR_ORVEXFILE_E_NO_DATA, nullptr},
      {"query response during a run",
       [&] { query->run_state.store(kRunStateTrackId | kRunStateSingle | kRunStateRunning); },
       [&](quor_gdo_handle_t* out) { return quor_orvexfile_query_get_response_gdo(query_, out); },
       QUOR_ORVEXFILE_E_BUSY, nullptr},
      {"query response of LibraryID",
       [&] { query->run_state.store(kRunStateLibraryId | kRunStateSingle | kRunStateComplete); },
       [&](quor_gdo_handle_t* out) { return quor_orvexfile_query_get_response_gdo(query_, out); },
       QUOR_ORVEXFILE_E_NOT_ALLOWED, "quor_orvexfile_query_get_response_gdo"},
      {"query response inside a LibraryID callback",
       [&] { query->callbacks_in_progress.fetch_add(kCallbackBitResultAvailable); },
       [&](quor_gdo_handle_t* out) { return quor_orvexfile_query_get_response_gdo(query_, out); },
       QUOR_ORVEXFILE_E_NOT_ALLOWED, "quor_orvexfile_query_get_response_gdo"},
      {"query response with an empty group list",
       [&] {
         // Takes back the bit added by the previous case, then switches to a completed TrackID
         // run, so that neither the LibraryID rule nor the busy check answers before the empty
         // group list does.
         query->callbacks_in_progress.fetch_sub(kCallbackBitResultAvailable);
         query->run_state.store(kRunStateTrackId | kRunStateSingle | kRunStateComplete);
         // A failed ASSERT here leaves only this lambda; the loop would still go on to make the
         // call.
         ASSERT_EQ(group_list_reset(query).code(), 0u);
       },
       [&](quor_gdo_handle_t* out) { return quor_orvexfile_query_get_response_gdo(query_, out); },
       QUOR_ORVEXFILE_NOT_FOUND, nullptr},
  };

  // A non-null marker that is never dereferenced. Starting from null would hide a reader that
  // clears the output on refusal.
  const quor_gdo_handle_t untouched = reinterpret_cast<quor_gdo_handle_t>(0x2);
  for (const Case& c : cases) {
    // Runs before the log is cleared, so anything logged while arranging is not counted against
    // the call. Cases given {} hold an empty function and skip this step.
    if (c.arrange) c.arrange();
    manager_.clear_logs();
    // Plants a recognizable record: if the API name still reads "before" after the call, the
    // refusal recorded nothing.
    error_info_set(0, 0, "before", nullptr);
    quor_gdo_handle_t out = untouched;
    EXPECT_EQ(c.call(&out), c.expected) << c.what;
    EXPECT_EQ(out, untouched) << c.what;
    ErrorRecord record = error_record();
    if (c.recorded_api != nullptr) {
      EXPECT_EQ(record.status, c.expected) << c.what;
      EXPECT_EQ(record.api_name, c.recorded_api) << c.what;
      EXPECT_EQ(record.message, kLibraryIdMessage) << c.what;
    } else {
      EXPECT_EQ(record.api_name, "before") << c.what << ": nothing recorded";
    }
    // Failures are logged under the export's name; the not-found outcome is not logged.
    const bool failure = (c.expected & 0x80000000u) != 0;
    // The top bit of the code marks a failure: 0x90820002 has it, 0x10820003 does not. The
    // comparison works both ways, requiring at least one logged failure when the bit is set and
    // none when it is clear.
    EXPECT_EQ(count_failures(c.expected) > 0, failure) << c.what;
  }
  EXPECT_EQ(status_value, -1);
}

TEST_F(FileInfoResponseTest, ReadersRefuseBeforeInitialize) {
  // The handles are stale once the query is gone; the readers refuse before looking at them.
  release_query(query_);
  // From here handle_, query_ and file_ all refer to released objects, so they may be passed to
  // the exports but not dereferenced by the test.
  ASSERT_EQ(quor_orvexfile_shutdown(), 0u);
  int32_t status = -1;
  quor_gdo_handle_t out = nullptr;
  EXPECT_EQ(quor_orvexfile_fileinfo_status(handle_, &status, nullptr),
            QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(quor_orvexfile_fileinfo_get_response_gdo(handle_, &out),
            QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(quor_orvexfile_query_get_response_gdo(query_, &out), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  // Unlike the argument refusals in the table, this one leaves an error record, and it names the
  // most recent call.
  EXPECT_EQ(error_record().api_name, "quor_orvexfile_query_get_response_gdo");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(out, nullptr);
  // Starts the module again so that the fixture's teardown finds it in the state SetUp left it in.
  ASSERT_EQ(quor_orvexfile_initialize(context()), 0u);
}

TEST_F(FileInfoResponseTest, LibraryIdFileResponseIsServedInsideCallbacks) {
  add_candidate();
  Query* query = record_of(query_);
  query->run_state.store(kRunStateLibraryId | kRunStateSingle | kRunStateRunning);
  // Stands in for being inside a status callback. For the file reader this bit lifts the LibraryID
  // refusal, whereas the table shows the query reader refusing even with a callback bit set.
  query->callbacks_in_progress.fetch_add(kCallbackBitStatus);
  platform::GdoRef response;
  EXPECT_EQ(quor_orvexfile_fileinfo_get_response_gdo(handle_, response.out()), 0u);
  EXPECT_EQ(read_child_count(response.get(), kKeyAlbums), "1");
  // Only the bit changes between the two calls; run state and candidate stay the same, so the
  // differing answers come from the bit alone.
  query->callbacks_in_progress.fetch_sub(kCallbackBitStatus);
  quor_gdo_handle_t out = nullptr;
  EXPECT_EQ(quor_orvexfile_fileinfo_get_response_gdo(handle_, &out), QUOR_ORVEXFILE_E_NOT_ALLOWED);
}

TEST_F(FileInfoResponseTest, StatusAndErrorRecordOfAFile) {
  int32_t status = -1;
  const quor_error_record_t* record = nullptr;
  ASSERT_EQ(quor_orvexfile_fileinfo_status(handle_, &status, &record), 0u);
  EXPECT_EQ(status, kFileInfoNotProcessed);
  // The reader hands out the address of the record inside the file, not a copy, so the pointer is
  // the file's own and must not be freed by the caller.
  ASSERT_EQ(record, &file_->error_record);
  EXPECT_EQ(record->status, 0u);
  EXPECT_EQ(record->source_status, 0u);
  EXPECT_EQ(record->api_name, 0u);
  EXPECT_EQ(record->message, 0u);

  // Sets the two outputs to distinct values, then asks for each alone: either output may be null
  // as long as the other is given. Both null is refused, as the table checks.
  file_->status.store(kFileInfoError);
  file_->error_record.status = 0x90820002u;
  const quor_error_record_t* only_record = nullptr;
  ASSERT_EQ(quor_orvexfile_fileinfo_status(handle_, nullptr, &only_record), 0u);
  EXPECT_EQ(only_record->status, 0x90820002u);
  int32_t only_status = -1;
  ASSERT_EQ(quor_orvexfile_fileinfo_status(handle_, &only_status, nullptr), 0u);
  EXPECT_EQ(only_status, kFileInfoError);
}

TEST_F(FileInfoResponseTest, EveryCallGivesANewResponse) {
  add_candidate();
  quor_gdo_handle_t first = nullptr;
  quor_gdo_handle_t second = nullptr;
  ASSERT_EQ(quor_orvexfile_fileinfo_get_response_gdo(handle_, &first), 0u);
  ASSERT_EQ(quor_orvexfile_fileinfo_get_response_gdo(handle_, &second), 0u);
  // Both responses are still held at this point, so differing handles can't be the result of a
  // freed address being used again.
  EXPECT_NE(first, second);
  // Releasing the first before reading the second shows that the second does not depend on it.
  ASSERT_EQ(gdo_api()->gdo_release(first), 0u);
  EXPECT_EQ(read_child_count(second, kKeyAlbums), "1");
  // Walks from the response to its first album and on to that album's first matching track, where
  // the file's ident "a" from SetUp and the score 88 from add_candidate must appear.
  platform::GdoRef result = read_child(second, kKeyAlbums, 1);
  platform::GdoRef track = read_child(result.get(), kKeyMatchingTracks, 1);
  EXPECT_EQ(read_value(track.get(), kValIdent), "a");
  EXPECT_EQ(read_value(track.get(), kValTextScore), "88");
  // Gives up only the response handle; the two child references are released later, when the scope
  // ends.
  ASSERT_EQ(gdo_api()->gdo_release(second), 0u);
}

}  // namespace
}  // namespace orvex::testing
