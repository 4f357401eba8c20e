// Removing FileInfos after an AlbumID run: the album groups of the run must let go of the removed
// files' candidates, so that the query's response afterwards holds only the files still there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "lookup_builders/lookup_test_support.h"
#include "result/vrel_album.h"

namespace orvex::testing {
namespace {

// A service AlbumID answer: one album per entry with the idents it matched to its tracks.
quor_gdo_handle_t albumid_answer(
    const std::vector<std::pair<uint32_t, std::vector<const char*>>>& albums) {
  platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", std::to_string(albums.size()).c_str());
  for (const auto& [tui, idents] : albums) {
    TestAlbum album;
    album.tui = tui;
    album.tag = "tag";
    album.title = "Album";
    album.artist = "Ann Lee";
    album.type = "quor_albumtype_maincannon";
    // The track count comes from the idents, so every track of the album has exactly one matched
    // file.
    album.track_count = static_cast<uint32_t>(idents.size());
    album.full_result = true;
    // Track numbers start at 1 and each track gets a tui of its own: album 900 has tracks 9001 to
    // 9003, album 901 has track 9011.
    for (uint32_t k = 1; k <= idents.size(); ++k) album.tracks.push_back({k, tui * 10 + k, "T"});
    platform::GdoBuilder::Node node = add_album(builder, builder.root(), "quor_ctx_album!", album);
    // Each matched track number is followed by the ident of its file, so both values are added in
    // the same turn; track k belongs to idents[k - 1], such as track 2 to "a2".
    for (uint32_t k = 1; k <= idents.size(); ++k) {
      builder.add_value(node, "quor_val_track_matched", std::to_string(k).c_str());
      builder.add_value(node, "quor_val_track_matched_ident", idents[k - 1]);
    }
  }
  quor_gdo_handle_t gdo = nullptr;
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. The
  // caller gets the reference and has to release it.
  EXPECT_EQ(builder.build(&gdo), 0u);
  return gdo;
}

class AlbumIdRemoveTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    ASSERT_EQ(quor_orvexfile_query_create(user_, nullptr, nullptr, &query_handle_), 0u);
    ASSERT_EQ(
        quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_ONLINE_PROCESSING, "1"),
        0u);
    // Two albums of different size: taking one file from 900 leaves a group with members, while
    // taking "b1" leaves 901 with none.
    quor_gdo_handle_t answer = albumid_answer({{900, {"a1", "a2", "a3"}}, {901, {"b1"}}});
    online().add_response({"quor_lookup_type_albumid", {}}, answer);
    ASSERT_EQ(platform::gdo_release(answer), 0u);
    // These idents must be the ones in the answer, as they tie its matches to the query's files.
    for (const char* ident : {"a1", "a2", "a3", "b1"}) {
      const std::string path = std::string("C:\\music\\") + ident + ".mp3";
      make_file(ident, {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "T"},
                        {QUOR_VREL_FILEINFO_VALUE_FILENAME, path.c_str()}});
    }
    // The run is started without the async flag, because the tests read the groups straight after
    // this call.
    ASSERT_EQ(
        quor_orvexfile_query_do_albumid(query_handle_, QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING),
        0u);
  }

  // A failing ASSERT leaves only this helper; the calling test goes on and shows the failure in
  // its own checks as well.
  void remove(const char* ident) {
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    ASSERT_EQ(quor_orvexfile_query_fileinfo_get_by_ident(query_handle_, ident, &file), 0u);
    ASSERT_EQ(quor_orvexfile_query_fileinfo_remove(query_handle_, file), 0u);
  }

  // The idents of the members of every group of the query, group by group; the query's
  // response is built over them as well.
  std::vector<std::vector<std::string>> groups() {
    std::vector<std::vector<std::string>> out;
    quor_gdo_handle_t response = nullptr;
    const quor_status_t status = quor_orvexfile_query_get_response_gdo(query_handle_, &response);
    platform::GdoRef held(response);
    auto* query = reinterpret_cast<Query*>(query_handle_);
    uint32_t count = 0;
    EXPECT_EQ(xrt_vector_count(query->groups, &count), 0u);
    // The status can be judged only once the groups are counted: a query with no groups left must
    // answer not found, any other must succeed.
    EXPECT_EQ(status, count == 0 ? QUOR_ORVEXFILE_NOT_FOUND : 0u);
    for (uint32_t g = 0; g < count; ++g) {
      void* element = nullptr;
      EXPECT_EQ(xrt_vector_get(query->groups, g, &element), 0u);
      const auto* group = static_cast<const Group*>(element);
      std::vector<std::string> idents;
      uint32_t members = 0;
      EXPECT_EQ(xrt_vector_count(group->candidates, &members), 0u);
      for (uint32_t m = 0; m < members; ++m) {
        void* member = nullptr;
        EXPECT_EQ(xrt_vector_get(group->candidates, m, &member), 0u);
        // The ident is copied into a string, so a list taken before a removal stays valid after
        // the file is gone.
        idents.emplace_back(static_cast<const Candidate*>(member)->fileinfo->ident.get());
      }
      out.push_back(idents);
    }
    return out;
  }
};

TEST_F(AlbumIdRemoveTest, RemovedFilesLeaveTheirGroups) {
  const std::vector<std::vector<std::string>> before = groups();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(before[0].size(), 3u);
  remove("a2");
  const std::vector<std::vector<std::string>> after = groups();
  ASSERT_EQ(after.size(), 2u);
  // The members that stay keep their order, and the other group is untouched.
  EXPECT_EQ(after[0], (std::vector<std::string>{"a1", "a3"}));
  EXPECT_EQ(after[1], std::vector<std::string>{"b1"});
}

TEST_F(AlbumIdRemoveTest, AGroupWhoseFilesAreAllRemovedGoes) {
  remove("b1");
  // The group of 901 must leave the list altogether; if it stayed without members, an empty second
  // entry would show up here.
  EXPECT_EQ(groups(), (std::vector<std::vector<std::string>>{{"a1", "a2", "a3"}}));
  for (const char* ident : {"a1", "a2", "a3"}) remove(ident);
  // With the last file gone this call also checks the not found status of the response.
  EXPECT_TRUE(groups().empty());
}

}  // namespace
}  // namespace orvex::testing
