// Shared pieces of the FileInfo and fingerprint tests: a fixture with an initialized module, a
// user and queries released at the end, readers of values through the exports, and a host whose
// callbacks run test code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_state.h"
#include "module/module_test_support.h"
#include "query/vrel_query.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"

namespace orvex::testing {

inline constexpr uint32_t kBadHandleStatus =
    (QUOR_MANAGER_E_BAD_HANDLE & 0x1FFFFu) | QUOR_ORVEXFILE_FAILURE_PREFIX;

// What metadata_get returned for a key.
struct Got {
  quor_status_t status = 0;
  bool has_value = false;  // false: the value is none (or the get failed)
  std::string value;
  bool has_source = false;  // false: the out source was left alone
  std::string source;
};

inline Got get_value(quor_orvexfile_fileinfo_handle_t file, const char* key) {
  Got got;
  const char* value = reinterpret_cast<const char*>(0x1);  // must be overwritten on success
  const char* source = nullptr;
  got.status = quor_orvexfile_fileinfo_metadata_get(file, key, &value, &source);
  if (got.status == 0) {
    got.has_value = value != nullptr;
    if (value != nullptr) got.value = value;
  }
  got.has_source = source != nullptr;
  if (source != nullptr) got.source = source;
  return got;
}

// The value as text; "<none>" when stored as none, "<status 0x...>" when the get failed.
inline std::string value_text(quor_orvexfile_fileinfo_handle_t file, const char* key) {
  Got got = get_value(file, key);
  if (got.status != 0) {
    char text[32];
    std::snprintf(text, sizeof(text), "<status 0x%08x>", got.status);
    return text;
  }
  return got.has_value ? got.value : "<none>";
}

// Callbacks of a test host: each runs the matching function (when set) on the callback's thread.
struct Host {
  std::function<void(quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint8_t*)>
      metadata;
  std::function<void(quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint8_t*)>
      fingerprint;
  std::atomic<int> metadata_calls{0};
  std::atomic<int> fingerprint_calls{0};
};

inline void host_get_metadata(void* data, quor_orvexfile_query_handle_t query,
                              quor_orvexfile_fileinfo_handle_t file, uint32_t, uint32_t,
                              uint8_t* abort) {
  Host* host = static_cast<Host*>(data);
  host->metadata_calls.fetch_add(1);
  if (host->metadata) host->metadata(query, file, abort);
}

inline void host_get_fingerprint(void* data, quor_orvexfile_query_handle_t query,
                                 quor_orvexfile_fileinfo_handle_t file, uint32_t, uint32_t,
                                 uint8_t* abort) {
  Host* host = static_cast<Host*>(data);
  host->fingerprint_calls.fetch_add(1);
  if (host->fingerprint) host->fingerprint(query, file, abort);
}

inline constexpr quor_orvexfile_callbacks_t kHostCallbacks = {
    nullptr, host_get_fingerprint, host_get_metadata, nullptr, nullptr, nullptr};

class FileInfoTest : public ModuleTest {
 protected:
  FileInfoTest() = default;
  explicit FileInfoTest(TestManagerOptions options) : ModuleTest(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(quor_orvexfile_initialize(context()));
    user_ = manager_.create_user();
    ASSERT_NE(user_, nullptr);
  }

  void TearDown() override {
    for (quor_orvexfile_query_handle_t query : queries_) {
      EXPECT_OK(quor_orvexfile_query_release(query));
    }
    queries_.clear();
    ModuleTest::TearDown();
  }

  // A query released by TearDown (unless the test releases it through release_query).
  quor_orvexfile_query_handle_t make_query(const quor_orvexfile_callbacks_t* callbacks = nullptr,
                                           void* callback_data = nullptr) {
    quor_orvexfile_query_handle_t query = nullptr;
    EXPECT_EQ(quor_orvexfile_query_create(user_, callbacks, callback_data, &query), 0u);
    if (query != nullptr) queries_.push_back(query);
    return query;
  }
  quor_orvexfile_query_handle_t make_host_query(Host* host) {
    return make_query(&kHostCallbacks, host);
  }

  void release_query(quor_orvexfile_query_handle_t query) {
    for (auto it = queries_.begin(); it != queries_.end(); ++it) {
      if (*it == query) {
        queries_.erase(it);
        break;
      }
    }
    EXPECT_OK(quor_orvexfile_query_release(query));
  }

  static quor_orvexfile_fileinfo_handle_t make_file(quor_orvexfile_query_handle_t query,
                                                    const char* ident) {
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    EXPECT_OK(quor_orvexfile_query_fileinfo_create(query, ident, nullptr, nullptr, &file)) << ident;
    return file;
  }

  static void set(quor_orvexfile_fileinfo_handle_t file, const char* key, const char* value) {
    EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file, key, value)) << key;
  }

  static Query* record_of(quor_orvexfile_query_handle_t query) {
    return reinterpret_cast<Query*>(query);
  }
  static FileInfo* record_of(quor_orvexfile_fileinfo_handle_t file) { return fileinfo_of(file); }

  // Expanded messages of the captured records of this level.
  std::vector<std::string> messages(uint32_t level) {
    std::vector<std::string> out;
    for (const LogRecord& record : manager_.logs(level)) out.push_back(record.message);
    return out;
  }
  size_t count_message(const std::string& text) {
    size_t count = 0;
    for (const LogRecord& record : manager_.logs()) count += record.message == text ? 1 : 0;
    return count;
  }
  // Failure records (level 1) carrying status.
  size_t count_failures(uint32_t status) {
    size_t count = 0;
    for (const LogRecord& record : manager_.logs(QUOR_LOG_LEVEL_ERROR)) {
      count += record.package_word == status ? 1 : 0;
    }
    return count;
  }

  quor_user_handle_t user_ = nullptr;
  std::vector<quor_orvexfile_query_handle_t> queries_;
};

}  // namespace orvex::testing
