// Shared pieces of the query tests: a fixture with an initialized module and a user, stand-in
// files for runs, a recorder of callbacks (the queries' callback data) and run bodies that drive
// the real run machinery (query_run_start) the way the identification modes do, without lookups.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "frame/module_state.h"
#include "module/module_links.h"
#include "module/module_test_support.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "query/vrel_threads.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"

namespace orvex::testing {

// A file of a test run: the dispatchers read its position through the query links.
struct FakeFile {
  uint32_t position = 0;
};

inline FileInfo* as_fileinfo(FakeFile* file) { return reinterpret_cast<FileInfo*>(file); }

inline uint32_t fake_position(const FileInfo* fileinfo) {
  return reinterpret_cast<const FakeFile*>(fileinfo)->position;
}

// Builds a small response GDO for any file or group.
inline Status fake_build_file(Query* /*query*/, FileInfo* /*fileinfo*/, quor_gdo_handle_t* out) {
  platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", "1");
  return builder.build(out);
}
inline Status fake_build_group(Query* query, void* /*group*/, quor_gdo_handle_t* out) {
  return fake_build_file(query, nullptr, out);
}

// Which callback an event or an abort concerns.
enum class Cb {
  kStatus,
  kGetMetadata,
  kGetFingerprint,
  kResultAvailable,
  kResultNotFound,
  kComplete
};

// One callback as the recorder saw it.
struct CallbackEvent {
  Cb callback = Cb::kStatus;
  uint32_t code = 0;      // status code, or the run result of complete
  uint32_t position = 0;  // or current result
  uint32_t count = 0;
  bool operator==(const CallbackEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const CallbackEvent& event) {
  static const char* const kNames[] = {"status",           "get_metadata",     "get_fingerprint",
                                       "result_available", "result_not_found", "complete"};
  return out << "{" << kNames[static_cast<int>(event.callback)] << " code=0x" << std::hex
             << event.code << std::dec << " " << event.position << "/" << event.count << "}";
}

// Callback data of a test query: records every callback, can set the abort flag, can run a hook
// inside a callback, and carries the files and the body of the test's runs.
struct Recorder {
  std::mutex mutex;
  std::vector<CallbackEvent> events;
  std::vector<quor_gdo_handle_t> responses;  // GDOs seen by result_available

  // Set the abort flag in this callback (for the status callback: only for abort_code).
  bool abort_enabled = false;
  Cb abort_in = Cb::kStatus;
  uint32_t abort_code = QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN;

  // Runs inside every callback (before recording), on the callback's thread.
  std::function<void(Cb callback, uint32_t code)> inside;

  std::vector<FakeFile> files;
  // The body of query_run_start for runs of this recorder (default: file_loop).
  std::function<Status(Query*)> body;

  std::vector<CallbackEvent> snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }

  void record(Cb callback, uint32_t code, uint32_t position, uint32_t count, uint8_t* abort) {
    if (inside) inside(callback, code);
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back({callback, code, position, count});
    if (abort != nullptr) {
      // The module clears the flag before every call.
      EXPECT_EQ(*abort, 0u);
      if (abort_enabled && abort_in == callback &&
          (callback != Cb::kStatus || code == abort_code)) {
        *abort = 1;
      }
    }
  }
};

inline Recorder* recorder_of(void* data) { return static_cast<Recorder*>(data); }

inline void on_status(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                      uint32_t status, uint32_t position, uint32_t count, uint8_t* abort) {
  recorder_of(data)->record(Cb::kStatus, status, position, count, abort);
}
inline void on_get_fingerprint(void* data, quor_orvexfile_query_handle_t,
                               quor_orvexfile_fileinfo_handle_t, uint32_t position, uint32_t count,
                               uint8_t* abort) {
  recorder_of(data)->record(Cb::kGetFingerprint, 0, position, count, abort);
}
inline void on_get_metadata(void* data, quor_orvexfile_query_handle_t,
                            quor_orvexfile_fileinfo_handle_t, uint32_t position, uint32_t count,
                            uint8_t* abort) {
  recorder_of(data)->record(Cb::kGetMetadata, 0, position, count, abort);
}
inline void on_result_available(void* data, quor_orvexfile_query_handle_t,
                                quor_gdo_handle_t response, uint32_t current, uint32_t count,
                                uint8_t* abort) {
  Recorder* recorder = recorder_of(data);
  {
    std::lock_guard<std::mutex> guard(recorder->mutex);
    recorder->responses.push_back(response);
  }
  recorder->record(Cb::kResultAvailable, 0, current, count, abort);
}
inline void on_result_not_found(void* data, quor_orvexfile_query_handle_t,
                                quor_orvexfile_fileinfo_handle_t, uint32_t position, uint32_t count,
                                uint8_t* abort) {
  recorder_of(data)->record(Cb::kResultNotFound, 0, position, count, abort);
}
inline void on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  recorder_of(data)->record(Cb::kComplete, result, 0, 0, nullptr);
}

inline constexpr quor_orvexfile_callbacks_t kRecorderCallbacks = {
    on_status,           on_get_fingerprint,  on_get_metadata,
    on_result_available, on_result_not_found, on_complete};

// A run body in the order of a per-file run: number the files; per file status 0x100,
// get_metadata, get_fingerprint, then result_available (odd positions) or result_not_found (even
// positions), then status 0x199. A callback error ends the run; a cancel stops it after a file.
inline void number_files(Query* query) {
  Recorder* recorder = recorder_of(query->callback_data);
  auto count = static_cast<uint32_t>(recorder->files.size());
  query->run_file_count.store(count);
  for (uint32_t i = 0; i < count; ++i) recorder->files[i].position = i + 1;
}

// The loop of file_loop over files already numbered.
inline Status loop_files(Query* query) {
  Recorder* recorder = recorder_of(query->callback_data);
  const uint32_t count = query->run_file_count.load();
  for (FakeFile& file : recorder->files) {
    FileInfo* fileinfo = as_fileinfo(&file);
    Status status = dispatch_status(query, fileinfo, QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN);
    if (status.ok()) status = dispatch_get_metadata(query, fileinfo);
    if (status.ok()) status = dispatch_get_fingerprint(query, fileinfo);
    if (status.ok()) {
      status = file.position % 2 == 1
                   ? dispatch_result_fileinfo(query, fileinfo, file.position, count)
                   : dispatch_result_not_found(query, fileinfo);
    }
    if (!status.ok()) return status;
    dispatch_status(query, fileinfo, QUOR_ORVEXFILE_CALLBACK_STATUS_END).ignore();
    if (query_cancelled(query)) break;
  }
  return kOk;
}

inline Status file_loop(Query* query) {
  number_files(query);
  return loop_files(query);
}

// The body query_run_start runs for a recorder's query: the recorder's body or file_loop.
inline Status recorder_body(Query* query) {
  Recorder* recorder = recorder_of(query->callback_data);
  if (recorder->body) return recorder->body(query);
  return file_loop(query);
}

// Run state words of the three modes (single result for TrackID and AlbumID).
inline constexpr uint32_t kTrackIdState = kRunStateTrackId | kRunStateSingle;
inline constexpr uint32_t kAlbumIdState = kRunStateAlbumId | kRunStateSingle;
inline constexpr uint32_t kLibraryIdState = kRunStateLibraryId | kRunStateSingle;

inline Status start_run(quor_orvexfile_query_handle_t handle, uint32_t flags,
                        uint32_t state = kTrackIdState) {
  QueryRun run;
  run.flags = flags;
  run.state = state;
  run.body = recorder_body;
  return query_run_start(reinterpret_cast<Query*>(handle), run);
}

inline Query* record_of(quor_orvexfile_query_handle_t handle) {
  return reinterpret_cast<Query*>(handle);
}

// A gate a callback or body can wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return open_; });
  }
  // Marks that a waiter has arrived (so that the test knows the callback is running).
  void arrive() {
    std::lock_guard<std::mutex> guard(mutex_);
    arrived_ = true;
    cond_.notify_all();
  }
  void wait_arrived() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return arrived_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
  bool arrived_ = false;
};

// Module initialized, one user, the query links of the tests in place of the ones the module
// start wires (the queries of these tests hold no real FileInfos).
class QueryTest : public ModuleTest {
 protected:
  QueryTest() = default;
  explicit QueryTest(TestManagerOptions options) : ModuleTest(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(quor_orvexfile_initialize(context()));
    QueryLinks links;
    links.fileinfo_position = fake_position;
    links.response_build_file = fake_build_file;
    links.response_build_group = fake_build_group;
    query_links_set(links);
    user_ = manager_.create_user();
    ASSERT_NE(user_, nullptr);
  }

  // The links go back to what the module wires, for the suites that run after this one.
  void TearDown() override {
    ModuleTest::TearDown();
    module_links_wire();
  }

  // A query over the recorder (with its callbacks unless without_callbacks).
  quor_orvexfile_query_handle_t create_query(Recorder* recorder, bool with_callbacks = true) {
    quor_orvexfile_query_handle_t query = nullptr;
    EXPECT_EQ(quor_orvexfile_query_create(user_, with_callbacks ? &kRecorderCallbacks : nullptr,
                                          recorder, &query),
              0u);
    return query;
  }

  static uint32_t status_value(quor_orvexfile_query_handle_t query,
                               quor_status_t* out_result = nullptr) {
    uint32_t value = 0;
    quor_status_t result = 0;
    EXPECT_OK(quor_orvexfile_query_status(query, &value, &result));
    if (out_result != nullptr) *out_result = result;
    return value;
  }

  // Log records whose expanded message is text.
  size_t count_messages(const std::string& text) {
    size_t count = 0;
    for (const LogRecord& record : manager_.logs()) {
      if (record.message == text) ++count;
    }
    return count;
  }
  // Failure records (level 1) of status under unit.
  size_t count_failures(const std::string& unit, uint32_t status) {
    size_t count = 0;
    for (const LogRecord& record : manager_.logs()) {
      if (record.level == QUOR_LOG_LEVEL_ERROR && record.unit == unit &&
          record.package_word == status) {
        ++count;
      }
    }
    return count;
  }

  quor_user_handle_t user_ = nullptr;
};

}  // namespace orvex::testing
