// Pieces of the LibraryID run tests: a host whose callbacks record what a run reports, read the
// responses from inside the callbacks and sample the memory service's live blocks at each batch,
// and a fixture with the response builders wired, a query made with those callbacks and files
// made from paths and tag values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/answer_builder.h"
#include "common/test_manager.h"
#include "lookup_builders/lookup_test_support.h"
#include "modes/vrel_libraryid.h"
#include "query/vrel_callbacks.h"
#include "result/vrel_gdo.h"

namespace orvex::testing {

inline std::string libraryid_hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

inline std::string libraryid_ident_of(quor_orvexfile_fileinfo_handle_t file) {
  const char* ident = nullptr;
  if (quor_orvexfile_fileinfo_metadata_get(file, QUOR_VREL_FILEINFO_VALUE_IDENT, &ident, nullptr) !=
          0 ||
      ident == nullptr) {
    return "?";
  }
  return ident;
}

// What the host of a LibraryID run saw.
struct LibraryHost {
  std::vector<std::string> events;  // "100 f1 1/6", "found 1/2 1", "notfound f3 3/6", ...
  std::vector<quor_status_t> complete_results;
  // Statuses of quor_orvexfile_fileinfo_get_response_gdo called from the 0x199 callback, and from
  // result_available for the probe file.
  std::vector<quor_status_t> responses_in_status;
  std::vector<quor_status_t> responses_in_found;
  quor_orvexfile_fileinfo_handle_t probe = nullptr;
  // Live blocks of the memory service at the first 0x100 of each batch (the previous batch was
  // released) and at the first 0x199 of each batch (the batch holds its results).
  std::vector<uint64_t> blocks_at_start;
  std::vector<uint64_t> blocks_at_end;
  bool in_batch = false;
  bool record_events = true;
  uint32_t abort_on_status = 0;    // status code whose callback sets the abort flag
  uint32_t abort_at_position = 0;  // ... only for the file at this position (0: every file)
  bool abort_on_found = false;
};

inline void libraryid_on_status(void* data, quor_orvexfile_query_handle_t,
                                quor_orvexfile_fileinfo_handle_t file, uint32_t status,
                                uint32_t position, uint32_t count, uint8_t* abort) {
  auto* host = static_cast<LibraryHost*>(data);
  if (host->record_events) {
    host->events.push_back(libraryid_hex(status) + " " + libraryid_ident_of(file) + " " +
                           std::to_string(position) + "/" + std::to_string(count));
  }
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN && !host->in_batch) {
    host->in_batch = true;
    host->blocks_at_start.push_back(TestManager::live_blocks());
  }
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_END) {
    if (host->in_batch) host->blocks_at_end.push_back(TestManager::live_blocks());
    host->in_batch = false;
    quor_gdo_handle_t response = nullptr;
    host->responses_in_status.push_back(quor_orvexfile_fileinfo_get_response_gdo(file, &response));
    if (response != nullptr) {
      EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
    }
  }
  if (host->abort_on_status == status &&
      (host->abort_at_position == 0 || host->abort_at_position == position)) {
    *abort = 1;
  }
}
inline void libraryid_on_metadata(void*, quor_orvexfile_query_handle_t,
                                  quor_orvexfile_fileinfo_handle_t, uint32_t, uint32_t, uint8_t*) {}
inline void libraryid_on_fingerprint(void*, quor_orvexfile_query_handle_t,
                                     quor_orvexfile_fileinfo_handle_t, uint32_t, uint32_t,
                                     uint8_t*) {}
inline void libraryid_on_found(void* data, quor_orvexfile_query_handle_t,
                               quor_gdo_handle_t response, uint32_t position, uint32_t count,
                               uint8_t* abort) {
  auto* host = static_cast<LibraryHost*>(data);
  if (host->record_events) {
    host->events.push_back("found " + std::to_string(position) + "/" + std::to_string(count) + " " +
                           gdo_value(response, kValResultCount));
  }
  if (host->probe != nullptr) {
    quor_gdo_handle_t file_response = nullptr;
    host->responses_in_found.push_back(
        quor_orvexfile_fileinfo_get_response_gdo(host->probe, &file_response));
    if (file_response != nullptr) {
      EXPECT_EQ(module_gdo()->gdo_release(file_response), 0u);
    }
  }
  if (host->abort_on_found) *abort = 1;
}
inline void libraryid_on_not_found(void* data, quor_orvexfile_query_handle_t,
                                   quor_orvexfile_fileinfo_handle_t file, uint32_t position,
                                   uint32_t count, uint8_t*) {
  auto* host = static_cast<LibraryHost*>(data);
  if (host->record_events) {
    host->events.push_back("notfound " + libraryid_ident_of(file) + " " + std::to_string(position) +
                           "/" + std::to_string(count));
  }
}
inline void libraryid_on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  auto* host = static_cast<LibraryHost*>(data);
  host->events.push_back("complete " + libraryid_hex(result));
  host->complete_results.push_back(result);
}
inline constexpr quor_orvexfile_callbacks_t kLibraryHostCallbacks = {
    libraryid_on_status, libraryid_on_fingerprint, libraryid_on_metadata,
    libraryid_on_found,  libraryid_on_not_found,   libraryid_on_complete};

class LibraryIdRunTest : public ModeTest {
 protected:
  static constexpr const char* kTypeAlbum = "quor_lookup_type_album";

  void SetUp() override {
    ModeTest::SetUp();
    make_query(&kLibraryHostCallbacks, &library_);
  }

  // Scripts an answer; the component keeps its own reference.
  void answer(const platform::LookupMatch& match, quor_gdo_handle_t response) {
    online().add_response(match, response);
    EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  }

  quor_orvexfile_fileinfo_handle_t add(
      const std::string& ident, const std::string& path,
      std::initializer_list<std::pair<const char*, const char*>> values = {}) {
    FileInfo* file = make_file(ident.c_str(), values);
    quor_orvexfile_fileinfo_handle_t handle = handle_of_fileinfo(file);
    EXPECT_EQ(quor_orvexfile_fileinfo_metadata_set(handle, QUOR_VREL_FILEINFO_VALUE_FILENAME,
                                                   path.c_str()),
              0u);
    return handle;
  }

  int32_t status_of(quor_orvexfile_fileinfo_handle_t handle) {
    int32_t status = -1;
    EXPECT_EQ(quor_orvexfile_fileinfo_status(handle, &status, nullptr), 0u);
    return status;
  }

  // Idents of the lookups the component was asked for, in order.
  std::vector<std::string> lookups() {
    std::vector<std::string> out;
    for (const platform::LookupCall& call : online().calls_of(platform::LookupCallKind::kAdd)) {
      out.push_back(call.ident);
    }
    return out;
  }

  LibraryHost library_;
};

}  // namespace orvex::testing
