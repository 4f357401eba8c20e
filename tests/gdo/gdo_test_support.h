// Shared pieces of the response-object tests: candidates made by hand over test albums and placed
// in a FileInfo as a run would leave them, and readers of GDOs through the manager's GDO table
// that turn every answer into text, so that tables of expectations stay short.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "query/vrel_query.h"
#include "quor_gdo_builder.h"
#include "result/vrel_album.h"
#include "result/vrel_gdo.h"
#include "result/vrel_result.h"
#include "support/xrt_vector.h"

namespace orvex::testing {

// What a candidate made by hand holds.
struct CandidateShape {
  TestAlbum album;
  uint32_t track = 0;  // matched track number
  uint32_t match_type = VREL_MATCH_TYPE_TUI;
  uint32_t text_score = 0;
  bool match_conf = false;
  bool certified = false;
  // Extra values of the album GDO (key, value), e.g. "_sdkmgr_val_lookup_type".
  std::vector<std::pair<const char*, const char*>> extra_values = {};
};

// An album GDO (context from the album) with its extra values.
inline quor_gdo_handle_t shape_gdo(const CandidateShape& shape) {
  platform::GdoBuilder builder("quor_ctx_response_album");
  platform::GdoBuilder::Node node = add_album(builder, builder.root(), kKeyAlbums, shape.album);
  for (const auto& [key, value] : shape.extra_values) builder.add_value(node, key, value);
  quor_gdo_handle_t response = nullptr;
  if (builder.build(&response) != 0) return nullptr;
  quor_gdo_handle_t album = nullptr;
  quor_status_t status = platform::gdo_table()->gdo_child_get(response, kKeyAlbums, 1, 0, &album);
  platform::gdo_release(response);
  return status == 0 ? album : nullptr;
}

// Owns candidates made by hand (test memory; each holds one reference on its album GDO).
class HandCandidates {
 public:
  HandCandidates() = default;
  HandCandidates(const HandCandidates&) = delete;
  HandCandidates& operator=(const HandCandidates&) = delete;
  ~HandCandidates() { clear(); }

  // A candidate of fileinfo (NULL: none) from shape; appended to the FileInfo's candidate list
  // when append is set.
  Candidate* make(FileInfo* fileinfo, const CandidateShape& shape, bool append = true) {
    auto* candidate = new Candidate();
    candidate->gdo = shape_gdo(shape);
    EXPECT_NE(candidate->gdo, nullptr);
    candidate->context = shape.album.context;
    candidate->album_tui = shape.album.tui;
    candidate->tui_tag = shape.album.tag;
    candidate->text_score = shape.text_score;
    candidate->match_type = shape.match_type;
    candidate->match_conf = shape.match_conf ? 1 : 0;
    candidate->full_result = 1;
    candidate->block.track_number = shape.track;
    candidate->album_year = shape.album.year;
    candidate->album_track_count = shape.album.track_count;
    candidate->certified = shape.certified ? 1 : 0;
    candidate->fileinfo = fileinfo;
    candidates_.push_back(candidate);
    if (fileinfo != nullptr && append) {
      EXPECT_EQ(xrt_vector_add(fileinfo->candidates, candidate).code(), 0u);
    }
    return candidate;
  }

  void clear() {
    for (Candidate* candidate : candidates_) {
      if (candidate->gdo != nullptr) platform::gdo_release(candidate->gdo);
      delete candidate;
    }
    candidates_.clear();
  }

 private:
  std::vector<Candidate*> candidates_;
};

// Reads through the manager's GDO table, as a host does.
inline const quor_gdo_interface_t* gdo_api() { return platform::gdo_table(); }

inline std::string status_text(quor_status_t status) {
  char text[32];
  std::snprintf(text, sizeof(text), "<0x%08x>", status);
  return text;
}

// The value, or "<0x...>" with the status of a failed read.
inline std::string read_value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal = 1) {
  const char* text = nullptr;
  quor_status_t status = gdo_api()->gdo_value_get(gdo, key, ordinal, &text);
  if (status != 0) return status_text(status);
  return text != nullptr ? text : "<null>";
}

inline std::string read_value_count(quor_gdo_handle_t gdo, const char* key) {
  uint32_t count = 0;
  quor_status_t status = gdo_api()->gdo_value_count(gdo, key, &count);
  return status != 0 ? status_text(status) : std::to_string(count);
}

inline std::string read_child_count(quor_gdo_handle_t gdo, const char* key) {
  uint32_t count = 0;
  quor_status_t status = gdo_api()->gdo_child_count(gdo, key, &count);
  return status != 0 ? status_text(status) : std::to_string(count);
}

inline std::string read_context(quor_gdo_handle_t gdo) {
  const char* context = nullptr;
  quor_status_t status = gdo_api()->gdo_context_get(gdo, &context);
  return status != 0 ? status_text(status) : std::string(context);
}

// A child (released when the GdoRef goes); empty when the read failed, its status to out_status.
inline platform::GdoRef read_child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                                   quor_status_t* out_status = nullptr) {
  platform::GdoRef child;
  quor_status_t status = gdo_api()->gdo_child_get(gdo, key, ordinal, 0, child.out());
  if (out_status != nullptr) *out_status = status;
  return child;
}

// Module initialized, queries released at the end, candidate operations cleared for the test
// (the FileInfo lists then neither sort nor delete the hand-made candidates).
class GdoTest : public FileInfoTest {
 protected:
  void SetUp() override {
    FileInfoTest::SetUp();
    // After the module has started, so that whatever it registered is set aside for the test.
    saved_ops_ = fileinfo_candidate_ops();
    fileinfo_candidate_ops_set(FileInfoCandidateOps{});
  }
  void TearDown() override {
    FileInfoTest::TearDown();
    candidates_.clear();
    fileinfo_candidate_ops_set(saved_ops_);
  }

  // A file of query with ident and file name.
  FileInfo* file(quor_orvexfile_query_handle_t query, const char* ident, const char* name) {
    quor_orvexfile_fileinfo_handle_t handle = make_file(query, ident);
    if (name != nullptr) set(handle, QUOR_VREL_FILEINFO_VALUE_FILENAME, name);
    return record_of(handle);
  }

  // The query's group list with one group per list of candidates.
  static void set_groups(Query* query, const std::vector<std::vector<Candidate*>>& groups) {
    ASSERT_EQ(group_list_reset(query).code(), 0u);
    for (const auto& members : groups) {
      XrtVector* list = nullptr;
      ASSERT_EQ(xrt_vector_create(&list, 0, nullptr, nullptr).code(), 0u);
      for (Candidate* candidate : members) ASSERT_EQ(xrt_vector_add(list, candidate).code(), 0u);
      Status added = group_add(query->groups, list);
      if (!added.ok()) xrt_vector_destroy(list).ignore();
      ASSERT_EQ(added.code(), 0u);
    }
  }

  HandCandidates candidates_;
  FileInfoCandidateOps saved_ops_;
};

// An album with a TUI and a track count only (no texts, no tracks).
inline TestAlbum bare_album(uint32_t tui, uint32_t track_count = 0) {
  TestAlbum album;
  album.tui = tui;
  album.track_count = track_count;
  return album;
}

// A 12-track album with a title per track.
inline TestAlbum twelve_track_album(uint32_t tui = 1001) {
  TestAlbum album = bare_album(tui, 12);
  album.tag = "tag";
  album.title = "Blue Train";
  album.artist = "Ann Lee";
  album.year = 1999;
  album.type = "quor_albumtype_maincannon";
  for (uint32_t n = 1; n <= 12; ++n) album.tracks.push_back({n, 5000 + n, "Song"});
  return album;
}

}  // namespace orvex::testing
