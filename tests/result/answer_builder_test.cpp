// The test answer builder, read back through the manager's GDO table: every field it is given
// lands under the key and context the candidate reader looks for, and every field left at its
// default is absent.
#include "common/answer_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/test_manager.h"
#include "manager/quor_gdo_builder.h"
#include "quor_manager.h"

namespace orvex::testing {
namespace {

// Each test builds a response or album with the answer builder and walks it back through the GDO
// table that gdo() returns. The small readers turn a failed call into an empty string, zero or
// null, so an absent value can be compared like a present one. A handle fetched with child()
// belongs to the test, which releases it before the parent it came from; display and artist_of
// release their own.
const quor_gdo_interface_t* gdo() { return platform::gdo_table(); }

// Returns a copy of the text, so the result stays usable after the object is released; artist_of
// relies on this.
std::string context_of(quor_gdo_handle_t object) {
  const char* context = nullptr;
  if (gdo()->gdo_context_get(object, &context) != 0 || context == nullptr) return "";
  return context;
}

// Child key/ordinal of object, or NULL; the caller releases it.
quor_gdo_handle_t child(quor_gdo_handle_t object, const char* key, uint32_t ordinal = 1) {
  quor_gdo_handle_t out = nullptr;
  // Ordinals count from 1. An ordinal past the last child makes the call fail and gives null, with
  // nothing to release.
  if (gdo()->gdo_child_get(object, key, ordinal, 0, &out) != 0) return nullptr;
  return out;
}

uint32_t child_count(quor_gdo_handle_t object, const char* key) {
  // A failed call and a count of zero both come back as 0.
  uint32_t count = 0;
  if (gdo()->gdo_child_count(object, key, &count) != 0) return 0;
  return count;
}

// The display text under child_key of object ("" when absent).
std::string display(quor_gdo_handle_t object, const char* child_key) {
  quor_gdo_handle_t node = child(object, child_key);
  if (node == nullptr) return "";
  // The text is copied out before the node is released on the next line.
  std::string text = gdo_value(node, "quor_val_display");
  gdo()->gdo_release(node);
  return text;
}

// Joins context and name with a colon so that one comparison checks both, as in
// "quor_ctx_contributor:Ann Lee". Without an artist child the result is "", while an artist with
// no name would still give "quor_ctx_contributor:".
std::string artist_of(quor_gdo_handle_t object) {
  quor_gdo_handle_t artist = child(object, "quor_ctx_artist!");
  if (artist == nullptr) return "";
  std::string context = context_of(artist);
  std::string name = display(artist, "quor_ctx_name!off");
  gdo()->gdo_release(artist);
  return context + ":" + name;
}

TestAlbum full_album() {
  TestAlbum album;
  album.tui = 1001;
  album.tag = "t1001";
  album.title = "Blue Train";
  album.artist = "Ann Lee";
  album.year = 1999;
  album.type = "quor_albumtype_maincannon";
  album.compilation = true;
  album.track_count = 3;
  album.disc = 2;
  album.discs = 3;
  album.certifier = "NorVale";
  album.lookup_count = 7;
  album.full_result = true;
  album.matched_track = 2;
  // The tracks differ in their optional fields: track 1 has a year but no artist, track 2 has
  // neither, and track 3 has an artist and the year 0, which counts as not given.
  album.tracks = {{1, 5001, "Intro", 1998}, {2, 5002, "Blue Train"}, {3, 5003, "Outro", 0, "Bo"}};
  return album;
}

// Only the TUI is set, which makes this the album for checking that defaults are left out.
TestAlbum tui_only(uint32_t tui) {
  TestAlbum album;
  album.tui = tui;
  return album;
}

// gtest builds a new fixture for each test, so the manager is there before the body starts and
// goes away after its last release.
class AnswerBuilderTest : public ::testing::Test {
 protected:
  TestManager manager_;
};

TEST_F(AnswerBuilderTest, AlbumResponseCarriesEveryValueOfTheAlbumAndItsTracks) {
  // The order of the list gives the ordinals: the full album is child 1 and the bare one child 2.
  quor_gdo_handle_t response = album_response({full_album(), tui_only(2002)});
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(context_of(response), "quor_ctx_response_album");
  EXPECT_EQ(gdo_value(response, "quor_val_resultcount"), "2");
  EXPECT_EQ(child_count(response, "quor_ctx_album!"), 2u);

  quor_gdo_handle_t album = child(response, "quor_ctx_album!", 1);
  ASSERT_NE(album, nullptr);
  EXPECT_EQ(context_of(album), "quor_ctx_album");
  // Values are read back as text, so numbers appear in decimal and the two flags as "1".
  const std::pair<const char*, const char*> values[] = {
      {"quor_val_tui", "1001"},
      {"quor_val_tui_tag", "t1001"},
      {"quor_val_year", "1999"},
      {"_sdkmgr_album_oar", "quor_albumtype_maincannon"},
      {"quor_val_albumcompflag", "1"},
      {"quor_val_albumtrackcnt", "3"},
      {"quor_val_albumdiscset", "2"},
      {"quor_val_albumtotalset", "3"},
      {"_sdkmgr_val_certifier", "NorVale"},
      {"_sdkmgr_val_lookup_cnt", "7"},
      {"quor_val_full_result", "1"},
      {"quor_val_track_matched", "2"},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(gdo_value(album, key), value) << key;
  EXPECT_EQ(display(album, "quor_ctx_title!off"), "Blue Train");
  EXPECT_EQ(artist_of(album), "quor_ctx_contributor:Ann Lee");

  ASSERT_EQ(child_count(album, "quor_ctx_track!"), 3u);
  // "quor_ctx_track!number" reaches the same children by ordinal.
  quor_gdo_handle_t third = child(album, "quor_ctx_track!number", 3);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(context_of(third), "quor_ctx_track");
  EXPECT_EQ(gdo_value(third, "quor_val_tracknumber"), "3");
  EXPECT_EQ(gdo_value(third, "quor_val_tui"), "5003");
  EXPECT_EQ(display(third, "quor_ctx_title!off"), "Outro");
  EXPECT_EQ(artist_of(third), "quor_ctx_contributor:Bo");
  // Track 3 was given the year 0, so no year is written for it.
  EXPECT_EQ(gdo_value(third, "quor_val_year"), "");
  gdo()->gdo_release(third);
  quor_gdo_handle_t first = child(album, "quor_ctx_track!", 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(gdo_value(first, "quor_val_year"), "1998");
  // The album's artist is not copied down: a track given no artist has no artist child.
  EXPECT_EQ(artist_of(first), "");
  gdo()->gdo_release(first);
  gdo()->gdo_release(album);

  // The bare album: everything left at its default is absent.
  quor_gdo_handle_t bare = child(response, "quor_ctx_album!", 2);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(gdo_value(bare, "quor_val_tui"), "2002");
  for (const char* key :
       {"quor_val_tui_tag", "quor_val_year", "_sdkmgr_album_oar", "quor_val_albumtrackcnt",
        "quor_val_track_matched", "quor_val_full_result", "_sdkmgr_val_lookup_cnt"}) {
    EXPECT_EQ(gdo_value(bare, key), "") << key;
  }
  EXPECT_EQ(child(bare, "quor_ctx_title!off"), nullptr);
  EXPECT_EQ(child(bare, "quor_ctx_artist!"), nullptr);
  EXPECT_EQ(child_count(bare, "quor_ctx_track!"), 0u);
  gdo()->gdo_release(bare);
  EXPECT_EQ(child(response, "quor_ctx_album!", 3), nullptr);
  gdo()->gdo_release(response);
}

// Albums and contributors share the child key "quor_ctx_response_match!" and are numbered together
// in list order. Only the context of the child tells which kind it is.
TEST_F(AnswerBuilderTest, MatchResponseHoldsAlbumsAndContributors) {
  TestMatch album_match;
  album_match.album = full_album();
  TestMatch contributor;
  // A TestMatch is an album unless this flag is cleared.
  contributor.is_album = false;
  contributor.contributor.name = "Cleo Ray";
  quor_gdo_handle_t response = match_response({album_match, contributor});
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(context_of(response), "quor_ctx_response_match");
  EXPECT_EQ(gdo_value(response, "quor_val_resultcount"), "2");
  quor_gdo_handle_t first = child(response, "quor_ctx_response_match!", 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(context_of(first), "quor_ctx_album");
  EXPECT_EQ(gdo_value(first, "quor_val_tui"), "1001");
  EXPECT_EQ(child_count(first, "quor_ctx_track!"), 3u);
  gdo()->gdo_release(first);
  quor_gdo_handle_t second = child(response, "quor_ctx_response_match!", 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(context_of(second), "quor_ctx_contributor");
  EXPECT_EQ(display(second, "quor_ctx_name!off"), "Cleo Ray");
  gdo()->gdo_release(second);
  gdo()->gdo_release(response);
}

// A count of -1 writes the real number of albums and -2 leaves the value out. Another count is
// written as it stands, so 4294967295 appears although the response holds one album. A text takes
// the place of the count, which lets a test send something that is not a number.
TEST_F(AnswerBuilderTest, ResultCountCanBeLeftOutOrGivenAsAnyText) {
  struct Case {
    int64_t count;
    const char* text;
    std::string expected;
  } cases[] = {
      {-1, nullptr, "1"},
      {-2, nullptr, ""},
      {4294967295, nullptr, "4294967295"},
      {-1, "many", "many"},
  };
  for (const Case& c : cases) {
    quor_gdo_handle_t response = album_response({tui_only(1)}, ResponseOptions{c.count, c.text});
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(gdo_value(response, "quor_val_resultcount"), c.expected);
    gdo()->gdo_release(response);
  }
}

// album_gdo returns the album itself with no response around it, so the caller releases just this
// one handle.
TEST_F(AnswerBuilderTest, AlbumGdoIsOneAlbumOfItsOwn) {
  quor_gdo_handle_t album = album_gdo(full_album());
  ASSERT_NE(album, nullptr);
  EXPECT_EQ(context_of(album), "quor_ctx_album");
  EXPECT_EQ(gdo_value(album, "quor_val_tui"), "1001");
  EXPECT_EQ(child_count(album, "quor_ctx_track!"), 3u);
  gdo()->gdo_release(album);
}

}  // namespace
}  // namespace orvex::testing
