// TrackID end to end on the scripted lookup component: the callbacks each file and each run
// produce, the lookups sent, the statuses and responses read back, and the run controls.
#include "modes/vrel_trackid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "lookup_builders/lookup_test_support.h"
#include "result/vrel_gdo.h"
#include "support/xrt_sync.h"

namespace orvex::testing {
namespace {

using platform::LookupCallKind;

constexpr const char* kTypeAlbum = "quor_lookup_type_album";

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// What the host saw, in order, as short lines.
struct Host {
  std::vector<std::string> events;
  uint32_t abort_on_status = 0;  // status code whose callback sets the abort flag
  bool abort_on_found = false;
  bool abort_on_not_found = false;
  bool abort_on_metadata = false;
  std::vector<uint32_t> complete_results;
  // Error record read in the 0x999 callback.
  std::vector<std::pair<uint32_t, std::string>> error_records;
};

std::string ident_of(quor_orvexfile_fileinfo_handle_t file) {
  const char* ident = nullptr;
  if (quor_orvexfile_fileinfo_metadata_get(file, QUOR_VREL_FILEINFO_VALUE_IDENT, &ident, nullptr) !=
          0 ||
      ident == nullptr) {
    return "?";
  }
  return ident;
}

void on_status(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
               uint32_t status, uint32_t position, uint32_t count, uint8_t* abort) {
  auto* host = static_cast<Host*>(data);
  host->events.push_back(hex(status) + " " + ident_of(file) + " " + std::to_string(position) + "/" +
                         std::to_string(count));
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_ERROR_RECORDED) {
    const quor_error_record_t* record = nullptr;
    int32_t file_status = -1;
    if (quor_orvexfile_fileinfo_status(file, &file_status, &record) == 0 && record != nullptr) {
      host->error_records.emplace_back(
          static_cast<uint32_t>(record->status),
          record->api_name != 0 ? reinterpret_cast<const char*>(record->api_name) : "");
    }
  }
  if (host->abort_on_status == status) *abort = 1;
}
void on_metadata(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                 uint32_t, uint32_t, uint8_t* abort) {
  auto* host = static_cast<Host*>(data);
  host->events.push_back("metadata " + ident_of(file));
  if (host->abort_on_metadata) *abort = 1;
}
void on_fingerprint(void* data, quor_orvexfile_query_handle_t,
                    quor_orvexfile_fileinfo_handle_t file, uint32_t, uint32_t, uint8_t*) {
  static_cast<Host*>(data)->events.push_back("fingerprint " + ident_of(file));
}
void on_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t response,
              uint32_t position, uint32_t count, uint8_t* abort) {
  auto* host = static_cast<Host*>(data);
  host->events.push_back("found " + std::to_string(position) + "/" + std::to_string(count) + " " +
                         gdo_value(response, kValResultCount));
  if (host->abort_on_found) *abort = 1;
}
void on_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                  uint32_t position, uint32_t count, uint8_t* abort) {
  auto* host = static_cast<Host*>(data);
  host->events.push_back("notfound " + ident_of(file) + " " + std::to_string(position) + "/" +
                         std::to_string(count));
  if (host->abort_on_not_found) *abort = 1;
}
void on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  auto* host = static_cast<Host*>(data);
  host->events.push_back("complete " + hex(result));
  host->complete_results.push_back(result);
}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, on_fingerprint, on_metadata,
                                                   on_found,  on_not_found,   on_complete};

TestAlbum album(uint32_t tui, const char* title, const char* artist, uint32_t track_tui,
                const char* track_title, const char* type = "quor_albumtype_maincannon") {
  TestAlbum made;
  made.tui = tui;
  made.tag = "tag";
  made.title = title;
  made.artist = artist;
  made.type = type;
  made.track_count = 2;
  made.full_result = true;
  made.matched_track = 1;
  made.tracks = {{1, track_tui, track_title, 2001, artist},
                 {2, track_tui + 1, "Other", 2001, artist}};
  return made;
}

class TrackIdTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    saved_links_ = query_links();
    query_links_set_responses(response_build_file, response_build_group_link);
    ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &host_, &query_handle_), 0u);
    query_ = reinterpret_cast<Query*>(query_handle_);
  }
  void TearDown() override {
    if (query_handle_ != nullptr) {
      EXPECT_EQ(quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE,
                                                       nullptr) &
                    0x80000000u,
                0u);
    }
    LookupTest::TearDown();
    query_links_set(saved_links_);
  }

  quor_orvexfile_fileinfo_handle_t file(
      const char* ident, std::initializer_list<std::pair<const char*, const char*>> values) {
    return handle_of_fileinfo(make_file(ident, values));
  }

  // Idents of the lookups the component was asked for, in order.
  std::vector<std::string> lookups() {
    std::vector<std::string> out;
    for (const platform::LookupCall& call : online().calls_of(LookupCallKind::kAdd)) {
      out.push_back(call.ident);
    }
    return out;
  }

  int32_t status_of(quor_orvexfile_fileinfo_handle_t handle) {
    int32_t status = -1;
    EXPECT_EQ(quor_orvexfile_fileinfo_status(handle, &status, nullptr), 0u);
    return status;
  }

  // Scripts an answer; the component keeps its own reference.
  void answer(const platform::LookupMatch& match, quor_gdo_handle_t response) {
    online().add_response(match, response);
    EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  }

  Host host_;
  QueryLinks saved_links_;
};

TEST_F(TrackIdTest, FileResolvedByTuiStopsThereWithoutFingerprint) {
  answer({kTypeAlbum, {{"quor_lookup_data_tui", "123"}}},
         album_response({album(900, "First", "Alpha", 123, "Dawn")}));
  auto f1 = file(
      "f1", {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t123"}});
  ASSERT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_DEFAULT), 0u);
  // Values set by the host count as its metadata: get_metadata is not asked.
  const std::vector<std::string> expected = {"100 f1 1/1", "150 f1 1/1", "found 1/1 1",
                                             "199 f1 1/1", "complete 0"};
  EXPECT_EQ(host_.events, expected);
  EXPECT_EQ(lookups(), std::vector<std::string>{"VREL_TUI"});
  EXPECT_EQ(status_of(f1), kFileInfoOneResult);
  EXPECT_EQ(query_->run_state.load(), 0x411u);
}

// The sequence of one file per scenario (synchronous, no gathering thread).
struct Scenario {
  const char* name;
  uint32_t capabilities;
  uint32_t flags;
  std::vector<std::pair<const char*, const char*>> values;
  std::vector<std::string> expected_events;
  std::vector<std::string> expected_lookups;
  int32_t expected_status;
};

TEST_F(TrackIdTest, ScenariosOfOneFile) {
  const std::vector<Scenario> scenarios = {
      {"tui without capability: mui follows",
       kAllCapabilities & ~QUOR_LOOKUP_CAP_TUI,
       RUN_FLAG_NO_FP_GATHERING,
       {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"},
        {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t123"},
        {QUOR_VREL_FILEINFO_VALUE_MUI, "77"},
        {QUOR_VREL_FILEINFO_VALUE_MEDIAID, "m77"}},
       {"100 f1 1/1", "150 f1 1/1", "found 1/1 1", "199 f1 1/1", "complete 0"},
       {"VREL_MUI"},
       kFileInfoOneResult},
      {"fingerprint with a main-canon album: no text",
       kAllCapabilities,
       RUN_FLAG_NO_FP_GATHERING,
       {{QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "FPCANON"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}},
       {"100 f1 1/1", "metadata f1", "150 f1 1/1", "found 1/1 1", "199 f1 1/1", "complete 0"},
       {"VREL_FP"},
       kFileInfoOneResult},
      {"fingerprint without a main-canon album: one fingerprint-match text",
       kAllCapabilities,
       RUN_FLAG_NO_FP_GATHERING,
       {{QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "FPOTHER"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}},
       {"100 f1 1/1", "metadata f1", "150 f1 1/1", "150 f1 1/1", "found 1/1 1", "199 f1 1/1",
        "complete 0"},
       {"VREL_FP", "VREL_TXTWF"},
       kFileInfoOneResult},
      {"always text after a main-canon fingerprint",
       kAllCapabilities,
       RUN_FLAG_NO_FP_GATHERING | RUN_FLAG_ALWAYS_TEXT,
       {{QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "FPCANON"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}},
       {"100 f1 1/1", "metadata f1", "150 f1 1/1", "150 f1 1/1", "found 1/1 1", "199 f1 1/1",
        "complete 0"},
       {"VREL_FP", "VREL_TXTAPP", "VREL_TXTWF"},
       kFileInfoOneResult},
      {"all results: one handle with every kind",
       kAllCapabilities,
       RUN_FLAG_NO_FP_GATHERING | RUN_FLAG_RETURN_ALL,
       {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"},
        {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t123"},
        {QUOR_VREL_FILEINFO_VALUE_MUI, "77"},
        {QUOR_VREL_FILEINFO_VALUE_MEDIAID, "m77"},
        {QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "FPOTHER"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}},
       {"100 f1 1/1", "150 f1 1/1", "found 1/1 3", "199 f1 1/1", "complete 0"},
       {"VREL_TUI", "VREL_MUI", "VREL_FP", "VREL_TXTAPP"},
       kFileInfoSeveralResults},
      {"every lookup fails: status 2",
       kAllCapabilities,
       RUN_FLAG_NO_FP_GATHERING,
       {{QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "FPFAIL"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Fails"}},
       {"100 f1 1/1", "metadata f1", "150 f1 1/1", "150 f1 1/1", "999 f1 1/1", "299 f1 1/1",
        "199 f1 1/1", "complete 0"},
       {"VREL_FP", "VREL_TXTAPP"},
       kFileInfoError},
      {"no fingerprint: tag text",
       kAllCapabilities,
       RUN_FLAG_NO_FP_GATHERING,
       {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Alpha"},
        {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First"}},
       {"100 f1 1/1", "metadata f1", "fingerprint f1", "150 f1 1/1", "found 1/1 1", "199 f1 1/1",
        "complete 0"},
       {"VREL_TXTAPP"},
       kFileInfoOneResult},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    online().clear_responses();
    online().clear_calls();
    online().set_capabilities(scenario.capabilities);
    answer({kTypeAlbum, {{"quor_lookup_data_mui", "77"}}},
           album_response({album(901, "First", "Alpha", 123, "Dawn")}));
    answer({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPCANON"}}},
           album_response({album(902, "First", "Alpha", 123, "Dawn")}));
    answer({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPOTHER"}}},
           album_response(
               {album(904, "First", "Alpha", 123, "Dawn", "quor_albumtype_compilation_single")}));
    online().add_error({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPFAIL"}}}, 0x90000005u);
    online().add_error({kTypeAlbum, {{"quor_lookup_data_track_title", "Fails"}}}, 0x90000005u);
    answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Dawn"}}},
           album_response({album(903, "First", "Alpha", 123, "Dawn")}));
    host_.events.clear();
    Host scenario_host;
    quor_orvexfile_query_handle_t handle = nullptr;
    ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &scenario_host, &handle), 0u);
    quor_orvexfile_fileinfo_handle_t f1 = nullptr;
    ASSERT_EQ(quor_orvexfile_query_fileinfo_create(handle, "f1", nullptr, nullptr, &f1), 0u);
    for (const auto& [key, value] : scenario.values) {
      ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(f1, key, value), 0u) << key;
    }
    EXPECT_EQ(quor_orvexfile_query_do_trackid(handle, scenario.flags), 0u);
    EXPECT_EQ(scenario_host.events, scenario.expected_events);
    EXPECT_EQ(lookups(), scenario.expected_lookups);
    int32_t status = -1;
    EXPECT_EQ(quor_orvexfile_fileinfo_status(f1, &status, nullptr), 0u);
    EXPECT_EQ(status, scenario.expected_status);
    if (scenario.expected_status == kFileInfoError) {
      // The file's error record, read from the 0x999 callback, names the run's export.
      ASSERT_EQ(scenario_host.error_records.size(), 1u);
      EXPECT_TRUE(Status(scenario_host.error_records[0].first).failed());
      EXPECT_EQ(scenario_host.error_records[0].second, "quor_orvexfile_query_do_trackid");
    } else {
      EXPECT_TRUE(scenario_host.error_records.empty());
    }
    EXPECT_EQ(quor_orvexfile_query_release(handle), 0u);
  }
}

TEST_F(TrackIdTest, RefusedStarts) {
  EXPECT_EQ(quor_orvexfile_query_do_trackid(nullptr, RUN_FLAG_DEFAULT),
            QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(quor_orvexfile_query_do_trackid(query_handle_, 0), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(quor_orvexfile_query_do_trackid(query_handle_, 0x2), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(quor_orvexfile_query_do_trackid(query_handle_, 0x10001231u | 0x4u),
            QUOR_ORVEXFILE_E_INVALID_ARG);
  // No files.
  EXPECT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_DEFAULT),
            QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  EXPECT_EQ(query_->run_state.load(), 0u);
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(TrackIdTest, SecondStartWhileAsyncRunIsGoingIsBusy) {
  XrtEvent* gate = nullptr;
  ASSERT_EQ(xrt_event_create(&gate, false, true), 0u);
  online().set_execute_hook([&] { xrt_event_wait(gate, kXrtWaitInfinite).ignore(); });
  file("f1", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}});
  ASSERT_EQ(
      quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_ASYNC | RUN_FLAG_NO_FP_GATHERING),
      0u);
  EXPECT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_DEFAULT),
            QUOR_ORVEXFILE_E_BUSY);
  EXPECT_EQ(query_->run_state.load() & 0x1FFu, 0x111u);
  ASSERT_EQ(xrt_event_set(gate), 0u);
  quor_status_t result = 1;
  EXPECT_EQ(
      quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE, &result),
      0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(query_->run_state.load(), 0x411u);
  EXPECT_EQ(host_.events.back(), "complete 0");
  online().set_execute_hook(nullptr);
  EXPECT_EQ(xrt_event_delete(gate), 0u);
}

}  // namespace
}  // namespace orvex::testing
