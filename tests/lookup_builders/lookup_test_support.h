// Shared pieces of the lookup and album completion tests: a fixture with an initialized module, a
// user, the candidate operations wired, the scripted online and local lookup components offering
// every kind, a query whose callbacks record the status codes, files made through the exports, and
// the calls the lookup component received as compact lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/answer_builder.h"
#include "common/test_manager.h"
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_state.h"
#include "lookup/vrel_lookup.h"
#include "module/module_test_support.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "result/vrel_result.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex::testing {

inline constexpr uint32_t kAllCapabilities = QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_MUI |
                                             QUOR_LOOKUP_CAP_TOC | QUOR_LOOKUP_CAP_TEXT |
                                             QUOR_LOOKUP_CAP_FINGERPRINT;

// One call of the lookup component as a short line; the key prefixes "quor_lookup_data_" and
// "quor_lookup_option_" are left out.
inline std::string short_key(const std::string& key) {
  for (const char* prefix : {"quor_lookup_data_", "quor_lookup_option_"}) {
    size_t length = std::strlen(prefix);
    if (key.compare(0, length, prefix) == 0) return key.substr(length);
  }
  return key;
}

inline std::string call_line(const platform::LookupCall& call) {
  using platform::LookupCallKind;
  switch (call.kind) {
    case LookupCallKind::kCreate:
      return "create";
    case LookupCallKind::kAdd:
      return "add " + call.ident + " " + call.type_name + " " + call.tag + " " +
             std::to_string(call.grouping);
    case LookupCallKind::kDataAdd:
      return "data " + call.ident + " " + short_key(call.key) + "=" + call.value + " #" +
             std::to_string(call.ordinal);
    case LookupCallKind::kOptionSet:
      return "option " + call.ident + " " + short_key(call.key) + "=" + call.value;
    case LookupCallKind::kExecute:
      return "execute";
    case LookupCallKind::kResponseGet:
      return "response " + call.ident;
    case LookupCallKind::kRelease:
      return "release";
  }
  return "?";
}

// What the host's callbacks of a lookup test saw.
struct LookupHost {
  std::vector<uint32_t> status_codes;
  int metadata_calls = 0;
  int fingerprint_calls = 0;
  bool abort_lookup_status = false;  // set the abort flag in the status callback 0x150
};

inline void lookup_host_status(void* data, quor_orvexfile_query_handle_t,
                               quor_orvexfile_fileinfo_handle_t, uint32_t status, uint32_t,
                               uint32_t, uint8_t* abort) {
  auto* host = static_cast<LookupHost*>(data);
  host->status_codes.push_back(status);
  if (host->abort_lookup_status && status == QUOR_ORVEXFILE_CALLBACK_STATUS_LOOKUP) *abort = 1;
}
inline void lookup_host_metadata(void* data, quor_orvexfile_query_handle_t,
                                 quor_orvexfile_fileinfo_handle_t, uint32_t, uint32_t, uint8_t*) {
  ++static_cast<LookupHost*>(data)->metadata_calls;
}
inline void lookup_host_fingerprint(void* data, quor_orvexfile_query_handle_t,
                                    quor_orvexfile_fileinfo_handle_t, uint32_t, uint32_t,
                                    uint8_t*) {
  ++static_cast<LookupHost*>(data)->fingerprint_calls;
}
inline constexpr quor_orvexfile_callbacks_t kLookupHostCallbacks = {
    lookup_host_status, lookup_host_fingerprint, lookup_host_metadata, nullptr, nullptr, nullptr};

class LookupTest : public ModuleTest {
 protected:
  LookupTest() = default;
  explicit LookupTest(TestManagerOptions options) : ModuleTest(std::move(options)) {}

  void SetUp() override {
    saved_ops_ = fileinfo_candidate_ops();
    FileInfoCandidateOps ops;
    ops.candidate_compare = candidate_compare;
    ops.candidate_delete = candidate_release;
    ops.candidate_index_compare = candidate_index_compare;
    fileinfo_candidate_ops_set(ops);
    ASSERT_TRUE(manager_.ok());
    ASSERT_EQ(quor_orvexfile_initialize(context()), 0u);
    user_ = manager_.create_user();
    ASSERT_NE(user_, nullptr);
    manager_.online_lookup().set_capabilities(kAllCapabilities);
    manager_.local_lookup().set_capabilities(kAllCapabilities);
  }

  void TearDown() override {
    unplace_candidates();
    if (query_handle_ != nullptr) {
      EXPECT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
    }
    query_handle_ = nullptr;
    ModuleTest::TearDown();
    fileinfo_candidate_ops_set(saved_ops_);
  }

  platform::ScriptedLookup& online() { return manager_.online_lookup(); }

  // The test's query, with the service opened (options may be set before through set_option).
  Query* make_query(std::initializer_list<std::pair<const char*, const char*>> options = {}) {
    EXPECT_EQ(quor_orvexfile_query_create(user_, &kLookupHostCallbacks, &host_, &query_handle_),
              0u);
    for (const auto& [key, value] : options) {
      EXPECT_EQ(quor_orvexfile_query_option_set(query_handle_, key, value), 0u) << key;
    }
    query_ = reinterpret_cast<Query*>(query_handle_);
    EXPECT_EQ(lookup_service_open(query_), 0u);
    return query_;
  }

  FileInfo* make_file(const char* ident,
                      std::initializer_list<std::pair<const char*, const char*>> values = {}) {
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    EXPECT_EQ(quor_orvexfile_query_fileinfo_create(query_handle_, ident, nullptr, nullptr, &file),
              0u);
    for (const auto& [key, value] : values) {
      EXPECT_EQ(quor_orvexfile_fileinfo_metadata_set(file, key, value), 0u) << key;
    }
    return fileinfo_of(file);
  }

  // Gives a and b creation numbers in the opposite order of their addresses, so that a sort that
  // ordered the two by address would put them the wrong way round. Returns them in creation order.
  static std::pair<FileInfo*, FileInfo*> created_against_addresses(FileInfo* a, FileInfo* b) {
    FileInfo* low = std::less<FileInfo*>{}(a, b) ? a : b;
    FileInfo* high = low == a ? b : a;
    if (high->creation_number > low->creation_number) {
      std::swap(high->creation_number, low->creation_number);
    }
    return {high, low};
  }

  // Places a candidate made by the test into a file's candidate list (taken out again before the
  // query goes, since the list's delete callback would free it).
  void place_candidate(FileInfo* fileinfo, Candidate* candidate) {
    candidate->fileinfo = fileinfo;
    ScopedLock guard(fileinfo->lock);
    ASSERT_EQ(xrt_vector_add(fileinfo->candidates, candidate), 0u);
    placed_.emplace_back(fileinfo, candidate);
  }

  // Takes the candidates placed by the test out of their files' lists again.
  void unplace_candidates() {
    for (auto& [fileinfo, candidate] : placed_) {
      ScopedLock guard(fileinfo->lock);
      uint32_t index = 0;
      if (xrt_vector_find_item(fileinfo->candidates, candidate, &index).ok()) {
        EXPECT_EQ(xrt_vector_remove(fileinfo->candidates, index, nullptr), 0u);
      }
    }
    placed_.clear();
  }

  std::vector<std::string> lines(const platform::ScriptedLookup& lookup) const {
    std::vector<std::string> out;
    for (const platform::LookupCall& call : lookup.calls()) out.push_back(call_line(call));
    return out;
  }
  std::vector<std::string> lines() { return lines(online()); }

  LookupHost host_;
  quor_user_handle_t user_ = nullptr;
  quor_orvexfile_query_handle_t query_handle_ = nullptr;
  Query* query_ = nullptr;
  FileInfoCandidateOps saved_ops_;
  std::vector<std::pair<FileInfo*, Candidate*>> placed_;
};

// A LookupTest whose query reports to a host of the test's own (make_query in SetUp); a run still
// going is waited for before the query goes. The module's start has linked the response builders
// the result callbacks use.
class ModeTest : public LookupTest {
 protected:
  void make_query(const quor_orvexfile_callbacks_t* callbacks, void* host) {
    ASSERT_EQ(quor_orvexfile_query_create(user_, callbacks, host, &query_handle_), 0u);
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
  }
};

// An album of two tracks, complete, whose first track (track_tui, track_title) is the one matched.
inline TestAlbum matched_album(uint32_t tui, const char* title, const char* artist,
                               uint32_t track_tui, const char* track_title,
                               const char* type = "quor_albumtype_maincannon") {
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

}  // namespace orvex::testing
