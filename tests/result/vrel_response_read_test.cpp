// Reading responses into a file's candidates: placement on a track, working match types, reuse of
// a complete album, the analyzer of large fingerprint answers, bad answers from the service and
// allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_manager.h"
#include "manager/quor_gdo_builder.h"
#include "result/result_test_support.h"
#include "result/vrel_result_analyzer.h"
#include "support/xrt_string.h"

namespace orvex::testing {
namespace {

// Feeds responses built in memory through read() into a file's candidates and checks what the file
// holds afterwards. A test describes the file by its tags and the answer by TestAlbum or TestMatch
// values, reads it under a match type and then looks at the candidates. Files of one test share
// the query, so what one file has read can serve the next; tests that loop over answers take a new
// file for each case or clear the candidates between runs.
class ResponseReadTest : public ResultTest {};

TEST_F(ResponseReadTest, TuiResultWithTrackAboveTheAlbumFallsBackToTextSearch) {
  // Number 12 lies beyond the ten tracks of the album, so it cannot place the file. The title
  // leads to track 7 instead, and the candidate still keeps the type the answer was read under.
  FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 7", "12"});
  ASSERT_EQ(read(file, VREL_MATCH_TYPE_TUI, album_response({numbered_album(100, 10)})), 0u);
  std::vector<Candidate*> held = candidates(file);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->block.track_number, 7u);
  EXPECT_EQ(held[0]->match_type, static_cast<uint32_t>(VREL_MATCH_TYPE_TUI));

  // With a track number inside the album, the file's own number places it.
  FileInfo* numbered = file_with({nullptr, nullptr, nullptr, "Song 7", "4"});
  // Title and number disagree here: the title points to track 7, the number to track 4. The
  // expected 4 shows that a number within the album wins over the title.
  ASSERT_EQ(read(numbered, VREL_MATCH_TYPE_TUI, album_response({numbered_album(100, 10)})), 0u);
  ASSERT_EQ(candidates(numbered).size(), 1u);
  EXPECT_EQ(candidates(numbered)[0]->block.track_number, 4u);

  // A text search without a good enough track skips the result.
  FileInfo* unlike = file_with({nullptr, nullptr, nullptr, "Xylophone Wobble", nullptr});
  ASSERT_EQ(read(unlike, VREL_MATCH_TYPE_WF, album_response({numbered_album(100, 10)})), 0u);
  EXPECT_TRUE(candidates(unlike).empty());
}

TEST_F(ResponseReadTest, TuiResultThenTextResultKeepOneEntryOfTypeTuiWithItsScore) {
  FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 3 live", "3"});
  TestAlbum album = numbered_album(110, 5);
  album.matched_track = 3;
  ASSERT_EQ(read(file, VREL_MATCH_TYPE_TUI, album_response({album})), 0u);
  ASSERT_EQ(candidates(file).size(), 1u);
  // The score is copied before the second read, because that read may touch the same candidate;
  // comparing through the pointer afterwards would only compare the value with itself.
  const uint32_t score = candidates(file)[0]->text_score;
  ASSERT_EQ(read(file, VREL_MATCH_TYPE_TEXT_ALBUM, album_response({album})), 0u);
  std::vector<Candidate*> held = candidates(file);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->match_type, static_cast<uint32_t>(VREL_MATCH_TYPE_TUI));
  EXPECT_EQ(held[0]->text_score, score);
}

TEST_F(ResponseReadTest, WorkingTypeCarriesOverBetweenResults) {
  FileInfo* file = file_with({"Ann Lee", "Numbers", "Ann Lee", "Song 2", nullptr});
  TestMatch contributor;
  contributor.is_album = false;
  contributor.contributor.name = "Ann Lee";
  TestMatch album;
  album.album = numbered_album(120, 3);
  TestAlbum named = numbered_album(121, 3);
  named.matched_track = 2;
  ASSERT_EQ(read(file, VREL_MATCH_TYPE_TEXT_TRACK, match_response({contributor, album})), 0u);
  ASSERT_EQ(read(file, VREL_MATCH_TYPE_TEXT_ALBUM, album_response({named})), 0u);
  std::vector<uint32_t> types;
  // TUI and type are packed into one number, so that one comparison checks both: album 121 with
  // type 4 gives 121 * 100 + 4 = 12104. Sorting makes the check independent of the order of the
  // candidates.
  for (Candidate* c : candidates(file)) types.push_back(c->album_tui * 100 + c->match_type);
  std::sort(types.begin(), types.end());
  // contributor (TUI 0) type 2; album of the match found by text: 3; named track: 4.
  EXPECT_EQ(types, (std::vector<uint32_t>{2, 12003, 12104}));
}

TEST_F(ResponseReadTest, CompleteAlbumOfTheQueryIsReusedForAPartialResult) {
  FileInfo* first = file_with({"Ann Lee", "Numbers", nullptr, "Song 1", nullptr});
  TestAlbum full = numbered_album(130, 3);
  full.full_result = true;
  full.matched_track = 1;
  ASSERT_EQ(read(first, VREL_MATCH_TYPE_TUI, album_response({full})), 0u);
  // The partial answer has no track children: built on it, the candidate could not be made.
  TestAlbum partial = numbered_album(130, 3);
  partial.tracks.clear();
  partial.matched_track = 2;
  FileInfo* second = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", nullptr});
  ASSERT_EQ(read(second, VREL_MATCH_TYPE_TUI, album_response({partial})), 0u);
  std::vector<Candidate*> held = candidates(second);
  ASSERT_EQ(held.size(), 1u);
  // Equal handles, not just equal contents, prove that the second file's candidate sits on the
  // album the first file brought in.
  EXPECT_EQ(held[0]->gdo, candidates(first)[0]->gdo);
  EXPECT_EQ(held[0]->full_result, 1);
  EXPECT_STREQ(held[0]->block.track_title, "Song 2");
}

TEST_F(ResponseReadTest, AlbumWithoutTuiEndsTheReadingWithAnError) {
  FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 1", "1"});
  TestAlbum bad = numbered_album(140, 3);
  bad.tui = 0;
  bad.matched_track = 1;
  TestAlbum good = numbered_album(141, 3);
  good.matched_track = 1;
  // The results are read in order, so the good album in front already has its candidate when the
  // one with TUI 0 fails. The error does not take that candidate back, hence the count of 1.
  EXPECT_EQ(read(file, VREL_MATCH_TYPE_TUI, album_response({good, bad, good})),
            QUOR_ORVEXFILE_E_NO_DATA);
  EXPECT_EQ(candidates(file).size(), 1u);
}

// Puts an ordinary three-track album and a valid count under a root of another context. EXPECT is
// used because the function returns a value; the ASSERT macros work only in void functions.
quor_gdo_handle_t other_context_response() {
  platform::GdoBuilder builder("quor_ctx_response_other");
  builder.add_value(builder.root(), "quor_val_resultcount", "1");
  add_album(builder, builder.root(), "quor_ctx_album!", numbered_album(150, 3));
  quor_gdo_handle_t gdo = nullptr;
  EXPECT_EQ(builder.build(&gdo), 0u);
  return gdo;
}

TEST_F(ResponseReadTest, BadAnswersNeitherCrashNorLoop) {
  std::string huge(200000, 'a');
  huge.replace(1000, 1, " ");
  TestAlbum named = numbered_album(160, 3);
  named.matched_track = 2;
  TestAlbum above = named;
  above.matched_track = 9;
  TestAlbum bare = named;
  bare.title = bare.artist = nullptr;
  for (TestTrack& t : bare.tracks) t.title = nullptr;
  TestAlbum invalid = named;
  // Broken UTF-8 of several kinds: bytes that never occur in it, a lead byte at the end of the
  // text, a three-byte character cut after two bytes, and a lead byte followed by "(". The last is
  // in tracks[1], the track that matched_track 2 names.
  invalid.title = "\xff\xfe\xc3";
  invalid.artist = "\xe2\x82";
  invalid.tracks[1].title = "\xc3\x28 Song";
  TestAlbum big = named;
  big.title = kept(huge);
  big.artist = kept(huge);
  big.tracks[1].title = kept(huge);
  TestAlbum wrong_context = named;
  wrong_context.context = "quor_ctx_track";

  // Status and candidates are judged apart, since a malformed answer may still read with status 0.
  // With a count of 4294967295 over two albums, the reading has to end at the last child and not
  // run on to the count.
  struct Case {
    const char* name;
    quor_gdo_handle_t response;
    bool want_failure;
    size_t want_candidates;
  } cases[] = {
      {"no result count", album_response({named}, ResponseOptions{-2, nullptr}), true, 0},
      {"non-numeric count", album_response({named}, ResponseOptions{-1, "many"}), false, 0},
      {"count far above the children",
       album_response({named, numbered_album(161, 3)}, ResponseOptions{4294967295, nullptr}), false,
       2},
      {"count below the children", album_response({named, named}, ResponseOptions{1, nullptr}),
       false, 1},
      {"response of another context", other_context_response(), false, 0},
      {"result of another context", album_response({wrong_context}), false, 1},
      {"matched track above the album", album_response({above, named}), false, 1},
      {"no display texts", album_response({bare}), false, 1},
      {"invalid UTF-8", album_response({invalid}), false, 1},
      {"huge texts", album_response({big}), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", "2"});
    Status status = read(file, VREL_MATCH_TYPE_TUI, c.response);
    // A missing count gives the GDO's status (not found).
    EXPECT_EQ(!status.ok(), c.want_failure) << std::hex << status.code();
    EXPECT_EQ(candidates(file).size(), c.want_candidates);
    EXPECT_EQ(candidates_of(file->candidate_index).size(), c.want_candidates);
  }
}

// n fingerprint results with the first `alike` titled alike and the others each different.
quor_gdo_handle_t fingerprint_answer(uint32_t n, uint32_t alike, uint32_t comp5_at = 0) {
  static const char* kOthers[] = {"Alpha Zulu",  "Bravo Yankee",    "Charlie Xray", "Delta Whiskey",
                                  "Echo Victor", "Foxtrot Uniform", "Golf Tango",   "Hotel Sierra",
                                  "India Romeo", "Juliet Quebec",   "Kilo Papa",    "Lima Oscar"};
  std::vector<TestAlbum> albums;
  for (uint32_t i = 0; i < n; ++i) {
    TestAlbum album = numbered_album(200 + i, 1);
    // comp5_at counts from 1, so that its default 0 matches no album: i + 1 is at least 1. With 9
    // it picks i = 8, the album with TUI 208.
    album.type =
        i + 1 == comp5_at ? "quor_albumtype_compilation_multi" : "quor_albumtype_maincannon";
    album.matched_track = 1;
    album.tracks[0].title = i < alike ? "Blue Train" : kOthers[i % 12];
    albums.push_back(album);
  }
  return album_response(albums);
}

TEST_F(ResponseReadTest, LargeFingerprintAnswersAreAnalysed) {
  // The rows sit on both sides of the limits: 9 results against 12, and 5 alike against 6 among
  // 12. In the last row the album at position 9 lies outside the group of six and keeps its
  // composition, so only five of the six others are raised.
  struct Case {
    const char* name;
    uint32_t n;
    uint32_t alike;
    uint32_t comp5_at;
    uint32_t want_marked;  // results outside the group raised to composition 4
  } cases[] = {
      {"9 results are not analysed", 9, 5, 0, 0},
      {"12 alike: the group is everything", 12, 12, 0, 0},
      {"6 alike and 6 different", 12, 6, 0, 6},
      {"5 alike and 7 different", 12, 5, 0, 0},
      {"composition 5 is kept", 12, 6, 9, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInfo* file = file_with({nullptr, nullptr, nullptr, "Blue Train", nullptr});
    ASSERT_EQ(read(file, VREL_MATCH_TYPE_WF, fingerprint_answer(c.n, c.alike, c.comp5_at)), 0u);
    std::vector<Candidate*> held = candidates(file);
    ASSERT_EQ(held.size(), c.n);
    uint32_t marked = 0;
    for (Candidate* candidate : held) {
      if (candidate->album_comp == kCompUnknown) ++marked;
      // With comp5_at 0 this compares with 199, a TUI that no album here has, so the check applies
      // just to the row with 9, where it meets 208.
      if (candidate->album_tui == 200 + c.comp5_at - 1) {
        EXPECT_EQ(candidate->album_comp, kCompMultiArtist);
      }
    }
    EXPECT_EQ(marked, c.want_marked);
    // Composition orders fingerprint candidates first: the group comes first.
    if (c.want_marked > 0) {
      for (uint32_t i = 0; i < c.alike; ++i) EXPECT_STREQ(held[i]->block.track_title, "Blue Train");
    }
    clear_candidates();
  }
}

TEST_F(ResponseReadTest, AllocationFailureLeavesTheFileConsistentAndLeaksNothing) {
  FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", "2"});
  TestAlbum named = numbered_album(300, 3);
  named.matched_track = 2;
  TestAlbum full = numbered_album(301, 3);
  full.full_result = true;
  for (auto [type, response] : {std::pair<uint32_t, quor_gdo_handle_t>{
                                    VREL_MATCH_TYPE_TUI, album_response({named, full, named})},
                                {VREL_MATCH_TYPE_WF, fingerprint_answer(11, 6)}}) {
    SCOPED_TRACE(match_type_name(type));
    // Reads the same response again in every run, so the response has to stay valid until all runs
    // are done and is released after them.
    auto scenario = [&] { return response_read(file, type, response).code(); };
    auto cleanup = [&] { clear_candidates(); };
    ASSERT_EQ(scenario(), 0u);  // fills the text caches of the query once
    cleanup();
    const uint64_t runs = for_each_alloc_failure(
        scenario,
        [&](const AllocFailureStep& step) {
          // An injected failure need not fail the reading: a run may still end with status 0. When
          // it does report an error, it has to be the out-of-memory one.
          if (step.injected && step.status != 0) {
            EXPECT_EQ(step.status, QUOR_ORVEXFILE_E_NO_MEMORY) << step.n;
          }
          if (!step.injected) {
            EXPECT_EQ(step.status, 0u);
          }
          const size_t held = candidates(file).size();
          EXPECT_EQ(candidates_of(file->candidate_index).size(), held) << step.n;
          EXPECT_EQ(candidates_of(query_->candidates).size(), held) << step.n;
          // An entry of the track index that outlived its candidate would point at an object the
          // file no longer holds, so each one is looked up in the file's list.
          for (const TrackIndexEntry& e : track_entries_of(file)) {
            uint32_t index = 0;
            EXPECT_EQ(xrt_vector_find_item(file->candidates, e.candidate, &index), 0u) << step.n;
          }
        },
        AllocFailureOptions{cleanup, false, 100000});
    EXPECT_GT(runs, 5u);
    platform::gdo_table()->gdo_release(response);
  }
}

}  // namespace
}  // namespace orvex::testing
