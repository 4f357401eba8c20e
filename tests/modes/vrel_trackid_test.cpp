// TrackID end to end on the scripted lookup component: the callbacks each file and each run
// produce, the lookups sent, the statuses and responses read back, and the run controls.
#include "modes/vrel_trackid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/answer_builder.h"
#include "diag/vrel_log.h"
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

// What the host saw, in order, as short lines. Lines are added only through record(): the
// get_fingerprint callback may run on the gathering thread while the run's thread is in another
// callback, so both may add a line at once. Reading them needs no lock once the run has returned
// or completed, since the run joins the gathering thread first.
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

// One lock for the lines of every host of this file: a Host is assigned afresh between runs, so
// it does not hold the lock itself.
std::mutex events_mutex;

void record(Host* host, std::string line) {
  std::lock_guard<std::mutex> guard(events_mutex);
  host->events.push_back(std::move(line));
}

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
  record(host, hex(status) + " " + ident_of(file) + " " + std::to_string(position) + "/" +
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
  record(host, "metadata " + ident_of(file));
  if (host->abort_on_metadata) *abort = 1;
}
void on_fingerprint(void* data, quor_orvexfile_query_handle_t,
                    quor_orvexfile_fileinfo_handle_t file, uint32_t, uint32_t, uint8_t*) {
  record(static_cast<Host*>(data), "fingerprint " + ident_of(file));
}
void on_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t response,
              uint32_t position, uint32_t count, uint8_t* abort) {
  auto* host = static_cast<Host*>(data);
  record(host, "found " + std::to_string(position) + "/" + std::to_string(count) + " " +
                   gdo_value(response, kValResultCount));
  if (host->abort_on_found) *abort = 1;
}
void on_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                  uint32_t position, uint32_t count, uint8_t* abort) {
  auto* host = static_cast<Host*>(data);
  record(host, "notfound " + ident_of(file) + " " + std::to_string(position) + "/" +
                   std::to_string(count));
  if (host->abort_on_not_found) *abort = 1;
}
void on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  auto* host = static_cast<Host*>(data);
  record(host, "complete " + hex(result));
  host->complete_results.push_back(result);
}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, on_fingerprint, on_metadata,
                                                   on_found,  on_not_found,   on_complete};

class TrackIdTest : public ModeTest {
 protected:
  void SetUp() override {
    ModeTest::SetUp();
    make_query(&kCallbacks, &host_);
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
};

TEST_F(TrackIdTest, FileResolvedByTuiStopsThereWithoutFingerprint) {
  answer({kTypeAlbum, {{"quor_lookup_data_tui", "123"}}},
         album_response({matched_album(900, "First", "Alpha", 123, "Dawn")}));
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
           album_response({matched_album(901, "First", "Alpha", 123, "Dawn")}));
    answer({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPCANON"}}},
           album_response({matched_album(902, "First", "Alpha", 123, "Dawn")}));
    answer({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPOTHER"}}},
           album_response({matched_album(904, "First", "Alpha", 123, "Dawn",
                                         "quor_albumtype_compilation_single")}));
    online().add_error({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPFAIL"}}}, 0x90000005u);
    online().add_error({kTypeAlbum, {{"quor_lookup_data_track_title", "Fails"}}}, 0x90000005u);
    answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Dawn"}}},
           album_response({matched_album(903, "First", "Alpha", 123, "Dawn")}));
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

// The debug trace of a scripted run of three files (by TUI, by a main-canon fingerprint, by
// tag text), compared line by line with the file kept beside this test. The trace holds no
// addresses or times, so it is the same on every run. ORVEX_UPDATE_GOLDEN=1 rewrites the file.
TEST_F(TrackIdTest, TraceOfARunMatchesTheGoldenFile) {
  trace_statistics_reset_for_testing();
  answer({kTypeAlbum, {{"quor_lookup_data_tui", "123"}}},
         album_response({matched_album(900, "First", "Alpha", 123, "Dawn")}));
  answer({kTypeAlbum, {{"quor_lookup_data_cmx_querydata", "FPCANON"}}},
         album_response({matched_album(902, "Second", "Beta", 220, "Noon")}));
  answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Dusk"}}},
         album_response({matched_album(903, "Third", "Gamma", 330, "Dusk")}));
  file("f1", {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t123"}});
  file("f2", {{QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "FPCANON"},
              {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Noon"}});
  file("f3", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dusk"},
              {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Gamma"},
              {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Third"}});
  manager_.clear_logs();
  ASSERT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  std::string trace;
  for (const LogRecord& record : manager_.logs()) {
    if (record.package_word == 0x00D00000u) trace += record.message;
  }
  ASSERT_FALSE(trace.empty());

  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of("/\\") + 1) + "vrel_trackid_trace.golden";
  if (const char* update = std::getenv("ORVEX_UPDATE_GOLDEN");
      update != nullptr && *update == '1') {
    std::ofstream(path, std::ios::binary) << trace;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "golden file missing: " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  std::istringstream expected_lines(golden.str());
  std::istringstream actual_lines(trace);
  std::string expected;
  std::string actual;
  for (uint32_t line = 1;; ++line) {
    const bool more_expected = static_cast<bool>(std::getline(expected_lines, expected));
    const bool more_actual = static_cast<bool>(std::getline(actual_lines, actual));
    if (!more_expected && !more_actual) break;
    ASSERT_EQ(more_actual, more_expected)
        << "line " << line << ": the trace is " << (more_actual ? "longer" : "shorter");
    EXPECT_EQ(actual, expected) << "line " << line;
  }
}

// Two files: f1 resolved by its TUI, f2 with a title the service knows nothing of.
class TrackIdRunTest : public TrackIdTest {
 protected:
  void SetUp() override {
    TrackIdTest::SetUp();
    answer({kTypeAlbum, {{"quor_lookup_data_tui", "123"}}},
           album_response({matched_album(900, "First", "Alpha", 123, "Dawn")}));
    fresh();
  }

  // A new query with the two files, and a new host record.
  void fresh() {
    if (query_handle_ != nullptr) {
      ASSERT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
    }
    host_ = Host();
    ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &host_, &query_handle_), 0u);
    query_ = reinterpret_cast<Query*>(query_handle_);
    f1_ = file("f1",
               {{QUOR_VREL_FILEINFO_VALUE_TUI, "123"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t123"}});
    f2_ = file("f2", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Nothing"}});
  }

  quor_status_t run(uint32_t flags) {
    quor_status_t started = quor_orvexfile_query_do_trackid(query_handle_, flags);
    if ((flags & RUN_FLAG_ASYNC) == 0) return started;
    EXPECT_EQ(started, 0u);
    quor_status_t result = 1;
    EXPECT_EQ(quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE,
                                                     &result),
              0u);
    return result;
  }

  quor_orvexfile_fileinfo_handle_t f1_ = nullptr;
  quor_orvexfile_fileinfo_handle_t f2_ = nullptr;

 public:
  // Allocation failure at every allocation of a whole run of two files.
  void run_alloc_failure(uint32_t run_flags);
};

const std::vector<std::string> kBothFiles = {
    "100 f1 1/2",     "150 f1 1/2", "found 1/2 1",     "199 f1 1/2", "100 f2 2/2", "metadata f2",
    "fingerprint f2", "150 f2 2/2", "notfound f2 2/2", "199 f2 2/2", "complete 0"};

TEST_F(TrackIdRunTest, SameSequenceSyncAndAsync) {
  for (uint32_t flags : {RUN_FLAG_DEFAULT, RUN_FLAG_ASYNC}) {
    SCOPED_TRACE(flags);
    fresh();
    EXPECT_EQ(run(flags | RUN_FLAG_NO_FP_GATHERING), 0u);
    EXPECT_EQ(host_.events, kBothFiles);
    EXPECT_EQ(status_of(f1_), kFileInfoOneResult);
    EXPECT_EQ(status_of(f2_), kFileInfoNoResult);
    EXPECT_EQ(query_->run_state.load(), 0x411u);
  }
}

// An abort asked for by the host in each callback, and a service-level error: where the run
// stops, what it reports, and the state it leaves.
struct ControlCase {
  const char* name;
  std::function<void(Host&, platform::ScriptedLookup&)> arrange;
  std::vector<std::string> expected_events;
  quor_status_t expected_result;
  int32_t expected_f1;
  int32_t expected_f2;
};

TEST_F(TrackIdRunTest, AbortFromEachCallbackAndServiceErrorsEndTheRun) {
  const std::string aborted = hex(QUOR_ORVEXFILE_ABORTED);
  const ControlCase cases[] = {
      {"abort at 0x100",
       [](Host& host, platform::ScriptedLookup&) { host.abort_on_status = 0x100; },
       {"100 f1 1/2", "complete " + aborted},
       QUOR_ORVEXFILE_ABORTED,
       kFileInfoNotProcessed,
       kFileInfoNotProcessed},
      {"abort at 0x150: the file fails and the run is cancelled",
       [](Host& host, platform::ScriptedLookup&) { host.abort_on_status = 0x150; },
       {"100 f1 1/2", "150 f1 1/2", "999 f1 1/2", "complete " + aborted},
       QUOR_ORVEXFILE_ABORTED,
       kFileInfoError,
       kFileInfoNotProcessed},
      {"abort at result available",
       [](Host& host, platform::ScriptedLookup&) { host.abort_on_found = true; },
       {"100 f1 1/2", "150 f1 1/2", "found 1/2 1", "complete " + aborted},
       QUOR_ORVEXFILE_ABORTED,
       kFileInfoOneResult,
       kFileInfoNotProcessed},
      {"abort at 0x199: only the cancel flag, the next file does not start",
       [](Host& host, platform::ScriptedLookup&) { host.abort_on_status = 0x199; },
       {"100 f1 1/2", "150 f1 1/2", "found 1/2 1", "199 f1 1/2", "complete " + aborted},
       QUOR_ORVEXFILE_ABORTED,
       kFileInfoOneResult,
       kFileInfoNotProcessed},
      {"abort at get_metadata",
       [](Host& host, platform::ScriptedLookup&) { host.abort_on_metadata = true; },
       {"100 f1 1/2", "150 f1 1/2", "found 1/2 1", "199 f1 1/2", "100 f2 2/2", "metadata f2",
        "complete " + aborted},
       QUOR_ORVEXFILE_ABORTED,
       kFileInfoOneResult,
       kFileInfoNotProcessed},
      {"abort at result not found",
       [](Host& host, platform::ScriptedLookup&) { host.abort_on_not_found = true; },
       {"100 f1 1/2", "150 f1 1/2", "found 1/2 1", "199 f1 1/2", "100 f2 2/2", "metadata f2",
        "fingerprint f2", "150 f2 2/2", "notfound f2 2/2", "complete " + aborted},
       QUOR_ORVEXFILE_ABORTED,
       kFileInfoOneResult,
       kFileInfoNoResult},
      {"abort at 0x999 cancels after the file's error",
       [](Host& host, platform::ScriptedLookup& lookup) {
         host.abort_on_status = 0x999;
         lookup.fail_call(LookupCallKind::kExecute, 0x90990005u, 1);
       },
       {"100 f1 1/2", "150 f1 1/2", "999 f1 1/2", "complete 90820005"},
       0x90820005u,
       kFileInfoError,
       kFileInfoNotProcessed},
      {"a file error of the service as a whole cancels the run",
       [](Host&, platform::ScriptedLookup& lookup) {
         lookup.fail_call(LookupCallKind::kExecute, 0x90990400u, 1);
       },
       {"100 f1 1/2", "150 f1 1/2", "999 f1 1/2", "complete 90820400"},
       0x90820400u,
       kFileInfoError,
       kFileInfoNotProcessed},
      {"an ordinary file error goes on with the next file",
       [](Host&, platform::ScriptedLookup& lookup) {
         lookup.fail_call(LookupCallKind::kExecute, 0x90990005u, 1);
       },
       {"100 f1 1/2", "150 f1 1/2", "999 f1 1/2", "299 f1 1/2", "199 f1 1/2", "100 f2 2/2",
        "metadata f2", "fingerprint f2", "150 f2 2/2", "notfound f2 2/2", "199 f2 2/2",
        "complete 0"},
       0u,
       kFileInfoError,
       kFileInfoNoResult},
  };
  for (uint32_t flags : {RUN_FLAG_DEFAULT, RUN_FLAG_ASYNC}) {
    for (const ControlCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ((flags & RUN_FLAG_ASYNC) != 0 ? " (async)" : ""));
      fresh();
      online().reset_failures();
      c.arrange(host_, online());
      const quor_status_t result = run(flags | RUN_FLAG_NO_FP_GATHERING);
      EXPECT_EQ(hex(result), hex(c.expected_result));
      EXPECT_EQ(host_.events, c.expected_events);
      ASSERT_EQ(host_.complete_results.size(), 1u);
      EXPECT_EQ(hex(host_.complete_results[0]), hex(c.expected_result));
      EXPECT_EQ(status_of(f1_), c.expected_f1);
      EXPECT_EQ(status_of(f2_), c.expected_f2);
      const bool cancelled = c.expected_result != 0;
      EXPECT_EQ(hex(query_->run_state.load()), cancelled ? "211" : "411");
    }
  }
  online().reset_failures();
}

// What a second run sends: single after single repeats nothing for a file answered with one
// result; all results after a single result looks again; a file that failed is looked up again.
// f2 ended without result: its word is kept, but its text lookup found nothing and so never
// set its done bit, and is sent again each time.
struct RepeatCase {
  const char* name;
  uint32_t first_flags;
  bool first_fails;  // the first run's TUI lookup fails (f1 ends with status 2)
  uint32_t second_flags;
  std::vector<std::string> expected_lookups;  // of the second run
};

TEST_F(TrackIdRunTest, SecondRunRepeatsOnlyWhatIsNeeded) {
  const RepeatCase cases[] = {
      {"single after single", RUN_FLAG_DEFAULT, false, RUN_FLAG_DEFAULT, {"VREL_TXTAPP"}},
      {"all results after single",
       RUN_FLAG_DEFAULT,
       false,
       RUN_FLAG_RETURN_ALL,
       {"VREL_TUI", "VREL_TXTAPP"}},
      {"single after a failed file",
       RUN_FLAG_DEFAULT,
       true,
       RUN_FLAG_DEFAULT,
       {"VREL_TUI", "VREL_TXTAPP"}},
      {"all results after all results",
       RUN_FLAG_RETURN_ALL,
       false,
       RUN_FLAG_RETURN_ALL,
       {"VREL_TXTAPP"}},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    online().reset_failures();
    if (c.first_fails) online().fail_call(LookupCallKind::kExecute, 0x90990005u, 1);
    ASSERT_EQ(run(c.first_flags | RUN_FLAG_NO_FP_GATHERING), 0u);
    online().reset_failures();
    online().clear_calls();
    host_ = Host();
    ASSERT_EQ(run(c.second_flags | RUN_FLAG_NO_FP_GATHERING), 0u);
    EXPECT_EQ(lookups(), c.expected_lookups);
    // Every file is reported again, whether looked up again or not.
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), "199 f1 1/2"), 1);
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), "199 f2 2/2"), 1);
    EXPECT_EQ(status_of(f1_), (c.second_flags & RUN_FLAG_RETURN_ALL) != 0 ? kFileInfoSeveralResults
                                                                          : kFileInfoOneResult);
  }
}

// The response objects read after the run hold what the callbacks delivered.
TEST_F(TrackIdRunTest, ResponsesReadAfterTheRunMatchTheCallbacks) {
  ASSERT_EQ(run(RUN_FLAG_DEFAULT), 0u);
  quor_gdo_handle_t response = nullptr;
  ASSERT_EQ(quor_orvexfile_fileinfo_get_response_gdo(f1_, &response), 0u);
  EXPECT_EQ(gdo_value(response, kValResultCount), "1");
  quor_gdo_handle_t album_node = nullptr;
  ASSERT_EQ(module_gdo()->gdo_child_get(response, "quor_ctx_album!", 1, 0, &album_node), 0u);
  EXPECT_EQ(gdo_value(album_node, "quor_val_tui"), "900");
  EXPECT_EQ(module_gdo()->gdo_release(album_node), 0u);
  EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  // The file without a result has no response.
  quor_gdo_handle_t none = nullptr;
  EXPECT_EQ(quor_orvexfile_fileinfo_get_response_gdo(f2_, &none), QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  // The query's response has one group per candidate of the run: f1's album.
  ASSERT_EQ(quor_orvexfile_query_get_response_gdo(query_handle_, &response), 0u);
  EXPECT_EQ(gdo_value(response, kValResultCount), "1");
  EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
}

// Cancel from another thread while a lookup of the first file is in the service.
TEST_F(TrackIdRunTest, CancelFromAnotherThreadStopsBeforeTheNextFile) {
  XrtEvent* entered = nullptr;
  XrtEvent* gate = nullptr;
  ASSERT_EQ(xrt_event_create(&entered, false, false), 0u);
  ASSERT_EQ(xrt_event_create(&gate, false, false), 0u);
  online().set_execute_hook([&] {
    xrt_event_set(entered).ignore();
    xrt_event_wait(gate, kXrtWaitInfinite).ignore();
  });
  ASSERT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_ASYNC), 0u);
  ASSERT_EQ(xrt_event_wait(entered, kXrtWaitInfinite), 0u);
  std::thread host([&] { EXPECT_EQ(quor_orvexfile_query_cancel(query_handle_), 0u); });
  host.join();
  ASSERT_EQ(xrt_event_set(gate), 0u);
  quor_status_t result = 0;
  EXPECT_EQ(
      quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE, &result),
      0u);
  online().set_execute_hook(nullptr);
  EXPECT_EQ(result, QUOR_ORVEXFILE_ABORTED);
  EXPECT_EQ(status_of(f1_), kFileInfoOneResult);  // the lookup under way finished
  EXPECT_EQ(status_of(f2_), kFileInfoNotProcessed);
  EXPECT_EQ(query_->run_state.load(), 0x211u);
  EXPECT_EQ(host_.events.back(), "complete " + hex(QUOR_ORVEXFILE_ABORTED));
  EXPECT_EQ(xrt_event_delete(entered), 0u);
  EXPECT_EQ(xrt_event_delete(gate), 0u);
}

// Release while an asynchronous run is in the service: the run is stopped, its thread joined,
// everything freed (the manager checks for leaked blocks).
TEST_F(TrackIdRunTest, ReleaseDuringAnAsyncRun) {
  XrtEvent* entered = nullptr;
  ASSERT_EQ(xrt_event_create(&entered, false, false), 0u);
  std::atomic<int> executes{0};
  online().set_execute_hook([&] {
    if (executes.fetch_add(1) == 0) xrt_event_set(entered).ignore();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  ASSERT_EQ(quor_orvexfile_query_do_trackid(query_handle_, RUN_FLAG_ASYNC), 0u);
  ASSERT_EQ(xrt_event_wait(entered, kXrtWaitInfinite), 0u);
  EXPECT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
  query_handle_ = nullptr;
  query_ = nullptr;
  online().set_execute_hook(nullptr);
  // The run ended with the release: at most the lookup under way and nothing after a cancel.
  EXPECT_LE(executes.load(), 2);
  EXPECT_EQ(host_.complete_results.size(), 1u);
  EXPECT_EQ(xrt_event_delete(entered), 0u);
}

// A lookup component failing in each of its operations in turn (its first call of that kind):
// in single-result runs the lookup that met the failure fails its file (status 2, error record
// read in the 0x999 callback) and the run goes on; in all-results runs a kind that cannot be
// added is only left out. No lookup handle is left open. (A failed release is the component's
// own loss: the handle stays with it, so it is not among the cases.)
TEST_F(TrackIdRunTest, ComponentFailureInEachOperation) {
  struct FailCase {
    LookupCallKind kind;
    uint32_t flags;
    int32_t expected_f1;
    int32_t expected_f2;
  };
  const FailCase cases[] = {
      // The first create, add, data and execute are f1's TUI lookup; the first option is f2's
      // text lookup (the TUI lookup of f1 sets none).
      {LookupCallKind::kCreate, RUN_FLAG_DEFAULT, kFileInfoError, kFileInfoNoResult},
      {LookupCallKind::kAdd, RUN_FLAG_DEFAULT, kFileInfoError, kFileInfoNoResult},
      {LookupCallKind::kDataAdd, RUN_FLAG_DEFAULT, kFileInfoError, kFileInfoNoResult},
      {LookupCallKind::kOptionSet, RUN_FLAG_DEFAULT, kFileInfoOneResult, kFileInfoError},
      {LookupCallKind::kExecute, RUN_FLAG_DEFAULT, kFileInfoError, kFileInfoNoResult},
      {LookupCallKind::kResponseGet, RUN_FLAG_DEFAULT, kFileInfoError, kFileInfoNoResult},
      {LookupCallKind::kCreate, RUN_FLAG_RETURN_ALL, kFileInfoError, kFileInfoNoResult},
      {LookupCallKind::kAdd, RUN_FLAG_RETURN_ALL, kFileInfoNoResult, kFileInfoNoResult},
      {LookupCallKind::kDataAdd, RUN_FLAG_RETURN_ALL, kFileInfoNoResult, kFileInfoNoResult},
      {LookupCallKind::kOptionSet, RUN_FLAG_RETURN_ALL, kFileInfoSeveralResults, kFileInfoNoResult},
      {LookupCallKind::kExecute, RUN_FLAG_RETURN_ALL, kFileInfoError, kFileInfoNoResult},
      {LookupCallKind::kResponseGet, RUN_FLAG_RETURN_ALL, kFileInfoError, kFileInfoNoResult},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(std::string(platform::lookup_call_name(c.kind)) +
                 ((c.flags & RUN_FLAG_RETURN_ALL) != 0 ? " all" : " single"));
    fresh();
    online().reset_failures();
    online().fail_call(c.kind, 0x90990005u, 1);
    EXPECT_EQ(run(c.flags | RUN_FLAG_NO_FP_GATHERING), 0u);
    EXPECT_EQ(status_of(f1_), c.expected_f1);
    EXPECT_EQ(status_of(f2_), c.expected_f2);
    const size_t errors = static_cast<size_t>(c.expected_f1 == kFileInfoError) +
                          static_cast<size_t>(c.expected_f2 == kFileInfoError);
    ASSERT_EQ(host_.error_records.size(), errors);
    for (const auto& [status, api] : host_.error_records) {
      EXPECT_EQ(hex(status), "90820005");
      EXPECT_EQ(api, "quor_orvexfile_query_do_trackid");
    }
    EXPECT_EQ(host_.events.back(), "complete 0");
    EXPECT_EQ(online().lookups_live(), 0u);
  }
  online().reset_failures();
}

// Allocation failure at every allocation of a whole run of two files, single and all results:
// the caller and the completion callback hear the same result, every file's status is one a run
// leaves, the query runs again cleanly and is released without a leak. A failure in the second
// run obeys the same rules, after a first run that went through.
TEST_F(TrackIdRunTest, AllocationFailureOverAWholeSingleResultRun) {
  run_alloc_failure(RUN_FLAG_DEFAULT | RUN_FLAG_NO_FP_GATHERING);
}

TEST_F(TrackIdRunTest, AllocationFailureOverAWholeAllResultsRun) {
  run_alloc_failure(RUN_FLAG_RETURN_ALL | RUN_FLAG_NO_FP_GATHERING);
}

void TrackIdRunTest::run_alloc_failure(uint32_t run_flags) {
  answer({kTypeAlbum, {{"quor_lookup_data_tui", "124"}}},
         album_response({matched_album(910, "Second", "Beta", 124, "Dusk")}));
  // The trace's own buffers are left out: a failure there only loses a trace line.
  manager_.set_mask(0xD0, 0x7);
  // What one run left: its result, what the completion callback heard, the files' statuses.
  struct RunSeen {
    bool ran = false;
    quor_status_t result = 1;
    std::vector<uint32_t> complete;
    std::vector<int32_t> statuses;
  };
  const uint32_t flags = run_flags;
  Host host;
  RunSeen first;
  RunSeen second;
  uint64_t first_end = 0;  // allocations made up to the end of the first run
  uint64_t last_allocations = 0;
  auto run_once = [&](quor_orvexfile_query_handle_t query,
                      const std::vector<quor_orvexfile_fileinfo_handle_t>& files, RunSeen* seen) {
    host = Host();
    seen->ran = true;
    seen->result = quor_orvexfile_query_do_trackid(query, flags);
    seen->complete = host.complete_results;
    for (auto made : files) {
      int32_t file_status = -1;
      EXPECT_EQ(quor_orvexfile_fileinfo_status(made, &file_status, nullptr), 0u);
      seen->statuses.push_back(file_status);
    }
  };
  // The rules every run under allocation failure keeps; failed: the failing allocation was in
  // this run.
  auto check_run = [&](const RunSeen& seen, bool failed, uint64_t n) {
    SCOPED_TRACE("n=" + std::to_string(n));
    if (seen.complete.empty()) {
      // Refused before the run began, for want of memory to open the lookup service (reported
      // as the lookup mode not available).
      EXPECT_TRUE(failed);
      EXPECT_TRUE(Status(seen.result).is_out_of_memory() ||
                  seen.result == QUOR_ORVEXFILE_E_UNSUPPORTED)
          << hex(seen.result);
      return;
    }
    // The caller and the completion callback hear the same result, once.
    ASSERT_EQ(seen.complete.size(), 1u);
    EXPECT_EQ(hex(seen.complete[0]), hex(seen.result));
    for (int32_t file_status : seen.statuses) {
      EXPECT_TRUE(file_status == kFileInfoNotProcessed || file_status == kFileInfoError ||
                  file_status == kFileInfoNoResult || file_status == kFileInfoOneResult ||
                  file_status == kFileInfoSeveralResults)
          << file_status;
      // Both TUIs are answered: a file that was processed and did not fail has its result.
      EXPECT_NE(file_status, kFileInfoNoResult);
    }
    if (!failed) {
      EXPECT_EQ(seen.result, 0u);
      for (int32_t file_status : seen.statuses) {
        EXPECT_TRUE(file_status == kFileInfoOneResult || file_status == kFileInfoSeveralResults)
            << file_status;
      }
    } else if (seen.result != 0) {
      EXPECT_TRUE(Status(seen.result).is_out_of_memory()) << hex(seen.result);
    } else {
      // A failure inside one file's lookups is that file's error; the run goes on.
      EXPECT_NE(std::find(seen.statuses.begin(), seen.statuses.end(), kFileInfoError),
                seen.statuses.end());
    }
  };
  const uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        host = Host();
        manager_.clear_logs();
        first = RunSeen();
        second = RunSeen();
        first_end = 0;
        quor_orvexfile_query_handle_t query = nullptr;
        quor_status_t status = quor_orvexfile_query_create(user_, &kCallbacks, &host, &query);
        if (status != 0) return status;
        std::vector<quor_orvexfile_fileinfo_handle_t> files;
        for (const char* ident : {"a1", "a2"}) {
          quor_orvexfile_fileinfo_handle_t made = nullptr;
          status = quor_orvexfile_query_fileinfo_create(query, ident, nullptr, nullptr, &made);
          if (status == 0) {
            status = quor_orvexfile_fileinfo_metadata_set(
                made, QUOR_VREL_FILEINFO_VALUE_TUI, std::string(ident) == "a1" ? "123" : "124");
          }
          if (status == 0) {
            status =
                quor_orvexfile_fileinfo_metadata_set(made, QUOR_VREL_FILEINFO_VALUE_TUITAG, "t");
          }
          if (status != 0) {
            EXPECT_EQ(quor_orvexfile_query_release(query), 0u);
            return status;
          }
          files.push_back(made);
        }
        run_once(query, files, &first);
        first_end = quor_manager_testing_alloc_count();
        // The same query runs again: after a failure it repeats what the failure cost.
        run_once(query, files, &second);
        EXPECT_EQ(quor_orvexfile_query_release(query), 0u);
        return first.result;
      },
      [&](const AllocFailureStep& step) {
        last_allocations = step.allocations;
        const bool in_first = step.injected && step.n <= first_end;
        const bool in_second = step.injected && step.n > first_end;
        if (!first.ran) {
          // The failure came before the run: making the query or its files, or opening the
          // lookup service (the start reports that as the lookup mode not available).
          EXPECT_TRUE(step.injected);
          EXPECT_TRUE(Status(step.status).is_out_of_memory() ||
                      step.status == QUOR_ORVEXFILE_E_UNSUPPORTED)
              << "n=" << step.n << " " << hex(step.status);
          return;
        }
        check_run(first, in_first, step.n);
        if (!second.ran) return;
        check_run(second, in_second, step.n);
      });
  EXPECT_GT(injected, 0u);
  RecordProperty("allocations", std::to_string(last_allocations));
  RecordProperty("allocations_first_run", std::to_string(first_end));
}

}  // namespace
}  // namespace orvex::testing
