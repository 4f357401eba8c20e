// Candidates: creation from album and contributor GDOs (compositions, flags, texts), merging into a
// file, ordering, release from every index, and single-result selection.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "result/result_test_support.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"

namespace orvex::testing {
namespace {

// Candidates are created from GDOs made by the answer builder, added to files, and then checked
// through the lists that hold them: the file's candidates, its candidate index and track index,
// and the query's list of candidates. Adding leaves the created candidate with its maker, while
// the file keeps a record of its own that lives on after the maker's is released. The query's list
// is shared by all files of a test, so what one file holds affects what another gets. Loops that
// reuse an album therefore empty the lists between cases.
const quor_gdo_interface_t* gdo() { return platform::gdo_table(); }

// A candidate made from album on track, released at scope end.
struct Made {
  // Stays null when creation is refused, and the destructor then passes null to candidate_free.
  Candidate* candidate = nullptr;
  Status status;
  Made(Query* query, const TestAlbum& album, uint32_t track, uint32_t type = VREL_MATCH_TYPE_TUI) {
    quor_gdo_handle_t object = album_gdo(album);
    EXPECT_NE(object, nullptr);
    // The status is stored and not checked here, so that tests of refused albums can look at it.
    status = candidate_create(query, object, type, track, &candidate);
    // The album object is gone before a test reads the candidate, so the candidate's texts must
    // not depend on this handle.
    gdo()->gdo_release(object);
  }
  ~Made() { candidate_free(candidate); }
  // A copy would free the same candidate a second time.
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
};

class CandidateTest : public ResultTest {};

// An artist of "Various Artists", in either case of letters, makes the album multi-artist even
// when a main type or a low track count says otherwise. With no type, 1 or 3 tracks give a single,
// even if the compilation flag is set on the one-track album. At 12 tracks the flag gives
// multi-artist, and without it the composition is unknown.
TEST_F(CandidateTest, CompositionFromTypeTrackCountFlagAndVariousArtists) {
  struct Case {
    // Unlike the artist, the type is matched with its case: "Quor_albumtype_maincannon" is not
    // recognised and becomes kCompOtherType.
    const char* type;
    uint32_t tracks;
    bool compilation;
    const char* artist;
    uint32_t comp;
    // Expected 0 for the multi-artist, multi bootleg and unrecognised compositions, and 1 for the
    // main, single and unknown ones.
    uint8_t single_artist;
  } cases[] = {
      {"quor_albumtype_maincannon", 12, false, "Ann Lee", kCompMainCanon, 1},
      {"quor_albumtype_maincannon", 12, false, "Various Artists", kCompMultiArtist, 0},
      {"quor_albumtype_maincannon", 12, false, "various artists", kCompMultiArtist, 0},
      {nullptr, 3, false, "Ann Lee", kCompSingle, 1},
      {nullptr, 1, true, "Ann Lee", kCompSingle, 1},
      {nullptr, 3, false, "Various Artists", kCompMultiArtist, 0},
      {nullptr, 12, true, "Ann Lee", kCompMultiArtist, 0},
      {nullptr, 12, false, "Ann Lee", kCompUnknown, 1},
      {nullptr, 12, false, nullptr, kCompUnknown, 1},
      {"quor_albumtype_bootleg_multi", 12, false, "Ann Lee", kCompBootlegMulti, 0},
      {"quor_albumtype_single", 12, false, "Ann Lee", kCompSingle, 1},
      {"Quor_albumtype_maincannon", 12, false, "Ann Lee", kCompOtherType, 0},
  };
  for (const Case& c : cases) {
    TestAlbum album = numbered_album(10, c.tracks);
    // numbered_album has already set a main type and an artist, so the null in a row is what
    // removes them again.
    album.type = c.type;
    album.compilation = c.compilation;
    album.artist = c.artist;
    Made made(query_, album, 1);
    ASSERT_EQ(made.status, 0u);
    EXPECT_EQ(made.candidate->album_comp, c.comp)
        << (c.type ? c.type : "(none)") << " " << c.tracks << " " << (c.artist ? c.artist : "");
    EXPECT_EQ(made.candidate->single_artist, c.single_artist) << c.comp;
  }
}

TEST_F(CandidateTest, ValuesTextsAndFlagsOfAnAlbumCandidate) {
  TestAlbum album = numbered_album(42, 3, "Numbers", "Ann Lee");
  album.year = 1997;
  album.disc = 2;
  album.discs = 3;
  album.certifier = "NORVALE";
  album.full_result = true;
  // Index 1 is track number 2, because the vector counts from 0 and tracks count from 1. It is the
  // track the candidate is made on.
  album.tracks[1].year = 1996;
  Made made(query_, album, 2, VREL_MATCH_TYPE_WF);
  ASSERT_EQ(made.status, 0u);
  const Candidate& c = *made.candidate;
  EXPECT_STREQ(c.context, "quor_ctx_album");
  EXPECT_EQ(c.album_tui, 42u);
  EXPECT_STREQ(c.tui_tag, "t42");
  EXPECT_EQ(c.match_type, static_cast<uint32_t>(VREL_MATCH_TYPE_WF));
  EXPECT_STREQ(c.block.album_artist, "Ann Lee");
  EXPECT_STREQ(c.block.album_title, "Numbers");
  EXPECT_STREQ(c.block.track_title, "Song 2");
  // The track has no artist of its own, and the album's artist is not put in its place.
  EXPECT_EQ(c.block.track_artist, nullptr);
  EXPECT_EQ(c.block.track_number, 2u);
  EXPECT_EQ(c.block.disc_number, 2u);
  EXPECT_EQ(c.album_year, 1997u);
  EXPECT_EQ(c.track_year, 1996u);
  EXPECT_EQ(c.album_track_count, 3u);
  // numbered_album gives track k the TUI tui * 100 + k, here 42 * 100 + 2.
  EXPECT_EQ(c.track_tui, 4202u);
  EXPECT_EQ(c.certified, 1);
  EXPECT_EQ(c.full_result, 1);
  // The album gives no lookup count, and the candidate then takes 20.
  EXPECT_EQ(c.lookup_count, 20u);
  // A new candidate belongs to no file; the link is there once candidate_add has put it into one.
  EXPECT_EQ(c.fileinfo, nullptr);
}

// Disc 1 of 2 is kept, while disc 2 of 1 and disc 1 without a total both become 0. The certifier
// is compared as a whole name without regard to case, so "norvale2" does not count. A lookup count
// of 0 becomes 20, but 1 stays 1.
TEST_F(CandidateTest, DiscCertifierAndLookupCountRules) {
  struct Case {
    uint32_t disc, discs;
    const char* certifier;
    uint32_t lookup_count;
    uint32_t want_disc;
    uint8_t want_certified;
    uint32_t want_lookup_count;
  } cases[] = {
      {2, 1, "norvale", 5, 0, 1, 5},
      {1, 2, "NorVale", 0, 1, 1, 20},
      {1, 0, "norvale2", 30, 0, 0, 30},
      {0, 0, nullptr, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TestAlbum album = numbered_album(7, 2);
    album.disc = c.disc;
    album.discs = c.discs;
    album.certifier = c.certifier;
    album.lookup_count = c.lookup_count;
    Made made(query_, album, 1);
    ASSERT_EQ(made.status, 0u);
    EXPECT_EQ(made.candidate->block.disc_number, c.want_disc);
    EXPECT_EQ(made.candidate->certified, c.want_certified);
    EXPECT_EQ(made.candidate->lookup_count, c.want_lookup_count);
  }
}

// Two kinds of refusal are kept apart. An album without its identifiers is an error, and an empty
// tag counts as a missing one. A track the album does not hold is merely not found.
TEST_F(CandidateTest, AlbumWithoutTuiOrTagOrTrackIsRefusedAsAnError) {
  TestAlbum no_tui = numbered_album(8, 3);
  no_tui.tui = 0;
  TestAlbum no_tag = numbered_album(8, 3);
  no_tag.tag = nullptr;
  TestAlbum empty_tag = numbered_album(8, 3);
  empty_tag.tag = "";
  for (const TestAlbum* album : {&no_tui, &no_tag, &empty_tag}) {
    Made made(query_, *album, 1);
    EXPECT_EQ(made.status, QUOR_ORVEXFILE_E_NO_DATA);
    EXPECT_EQ(made.candidate, nullptr);
  }
  // A track above what the album holds, and track 0, have no track child: not found, so that a
  // response reader skips the result and goes on.
  for (uint32_t track : {0u, 4u, 4294967295u}) {
    Made made(query_, numbered_album(8, 3), track);
    EXPECT_TRUE(made.status.is_not_found()) << track;
    // Not found is a status of its own: it is not an error code here, yet ok() is false for it as
    // well.
    EXPECT_FALSE(made.status.ok()) << track;
    EXPECT_EQ(made.candidate, nullptr);
  }
}

TEST_F(CandidateTest, ContributorCandidateHasTheNameAsArtistAndNoAlbumValues) {
  TestMatch contributor;
  contributor.is_album = false;
  contributor.contributor.name = "Cleo Ray";
  quor_gdo_handle_t response = match_response({contributor});
  quor_gdo_handle_t child = nullptr;
  ASSERT_EQ(gdo()->gdo_child_get(response, "quor_ctx_response_match!", 1, 0, &child), 0u);
  // Made accepts only albums, so this candidate is created and released by hand.
  Candidate* candidate = nullptr;
  // A contributor has no tracks, so the track argument is 0. For an album the same 0 would be
  // refused as not found.
  ASSERT_EQ(candidate_create(query_, child, VREL_MATCH_TYPE_TEXT_CONTRIB, 0, &candidate), 0u);
  EXPECT_STREQ(candidate->block.album_artist, "Cleo Ray");
  EXPECT_EQ(candidate->block.album_title, nullptr);
  EXPECT_EQ(candidate->album_tui, 0u);
  EXPECT_EQ(candidate->album_comp, kCompNone);
  candidate_free(candidate);
  gdo()->gdo_release(child);
  gdo()->gdo_release(response);
}

// Numbers without a name fall back to a fixed text and never to null. TOC is among them, although
// candidate_add accepts it as a match type.
TEST_F(CandidateTest, NamesOfMatchTypesAndCompositions) {
  EXPECT_STREQ(match_type_name(VREL_MATCH_TYPE_NONE), "VREL_MATCH_TYPE_NONE");
  EXPECT_STREQ(match_type_name(VREL_MATCH_TYPE_WF), "VREL_MATCH_TYPE_WF");
  EXPECT_STREQ(match_type_name(VREL_MATCH_TYPE_SERVICE_ALBUMID), "VREL_MATCH_TYPE_SERVICE_ALBUMID");
  EXPECT_STREQ(match_type_name(0), "VREL_MATCH_TYPE_INVALID");
  EXPECT_STREQ(match_type_name(VREL_MATCH_TYPE_TOC), "VREL_MATCH_TYPE_INVALID");
  EXPECT_STREQ(match_type_name(VREL_MATCH_TYPE_MUI), "VREL_MATCH_TYPE_MUI");
  EXPECT_STREQ(match_type_name(13), "VREL_MATCH_TYPE_INVALID");
  EXPECT_STREQ(composition_name(kCompMainCanon), ":COMP_MAINCANNON");
  EXPECT_STREQ(composition_name(kCompPersonal), ":COMP_PERSONAL");
  EXPECT_STREQ(composition_name(kCompOtherType), ":COMP_?");
  EXPECT_STREQ(composition_name(0), ":COMP_?");
}

// Ordering: each pair (better, worse) differs in what one rule reads.
TEST(CandidateOrder, PairsAreOrderedByTheFirstRuleThatDiffers) {
  // All candidates start with the same year, lookup count and TUI, so a pair differs only in the
  // arguments and in what is changed afterwards.
  auto make = [](uint32_t type, uint32_t score, uint32_t comp) {
    Candidate c;
    c.match_type = type;
    c.text_score = score;
    c.album_comp = comp;
    c.album_year = 2000;
    c.lookup_count = 20;
    c.album_tui = 50;
    return c;
  };
  struct Pair {
    const char* rule;
    Candidate better;
    Candidate worse;
  };
  std::vector<Pair> pairs;
  // When both types come from fingerprints, composition 1 beats composition 5 in spite of a score
  // of 40 against 95.
  pairs.push_back({"fingerprint: composition before type and score",
                   make(VREL_MATCH_TYPE_TEXT_ON_WF, 40, 1), make(VREL_MATCH_TYPE_WF, 95, 5)});
  pairs.push_back(
      {"higher type", make(VREL_MATCH_TYPE_TUI, 10, 5), make(VREL_MATCH_TYPE_TEXT_TRACK, 99, 1)});
  // Only one side is a fingerprint match here, so the type decides, although the loser has the
  // better score and composition.
  pairs.push_back({"fingerprint against TUI: type", make(VREL_MATCH_TYPE_TUI, 10, 5),
                   make(VREL_MATCH_TYPE_WF, 99, 1)});
  // A gap of 10 is enough for the score to decide: 80 wins over 70 despite the worse composition.
  // With 80 against 71 the gap is 9, the scores count as equal, and composition 1 wins over 2.
  pairs.push_back({"score 10 apart", make(4, 80, 5), make(4, 70, 1)});
  pairs.push_back({"score 9 apart: composition", make(4, 71, 1), make(4, 80, 2)});
  // Scores below 30 on both sides are not compared at this stage, so the gap of 24 is ignored and
  // composition decides. In the next pair one side reaches 30, and the gap of 25 counts again.
  pairs.push_back({"both below 30: composition", make(4, 5, 1), make(4, 29, 2)});
  pairs.push_back({"one at 30: score", make(4, 30, 2), make(4, 5, 1)});
  Candidate no_year = make(4, 50, 1);
  no_year.album_year = 1899;
  pairs.push_back({"no year before a year", no_year, make(4, 50, 1)});
  Candidate earlier = make(4, 50, 1);
  earlier.album_year = 1990;
  pairs.push_back({"earlier year", earlier, make(4, 50, 1)});
  Candidate looked_up = make(4, 50, 1);
  looked_up.lookup_count = 21;
  pairs.push_back({"higher lookup count", looked_up, make(4, 50, 1)});
  Candidate certified = make(4, 50, 1);
  certified.certified = 1;
  pairs.push_back({"certified", certified, make(4, 50, 1)});
  // One point is too little for the earlier score rule. It decides only here, after composition,
  // year, lookup count and certification have all come out equal.
  pairs.push_back({"higher score, any difference", make(4, 51, 1), make(4, 50, 1)});
  // With everything else equal the lower TUI goes first, so two different albums still get a fixed
  // order.
  Candidate lower_tui = make(4, 50, 1);
  lower_tui.album_tui = 49;
  pairs.push_back({"lower album TUI", lower_tui, make(4, 50, 1)});
  for (const Pair& pair : pairs) {
    // Each pair is compared both ways round, because sorting needs the two answers to be opposite.
    EXPECT_LT(candidate_compare(&pair.better, &pair.worse), 0) << pair.rule;
    EXPECT_GT(candidate_compare(&pair.worse, &pair.better), 0) << pair.rule;
  }
  Candidate same = make(4, 50, 1);
  EXPECT_EQ(candidate_compare(&same, &same), 0);
}

// Merging: the file holds E (inserted first); N arrives for the same album and track.
TEST_F(CandidateTest, MergeKeepsWhatEachRuleSays) {
  struct Case {
    const char* name;
    uint32_t e_type;
    uint32_t n_type;
    bool n_full;
    bool n_score_higher;
    uint32_t want_type;
    bool want_new_data;  // E shows N's album year
  } cases[] = {
      {"lower type, not more complete: N dropped", 11, 4, false, true, 11, false},
      {"lower type, more complete: N's data, E's type", 11, 4, true, false, 11, true},
      {"higher type, more complete: N's data and type", 4, 11, true, false, 11, true},
      {"higher type, score not higher: type rises only", 4, 11, false, false, 11, false},
      {"higher type, score higher: N's data", 4, 11, false, true, 11, true},
      {"same type, score higher: N's data", 7, 7, false, true, 7, true},
      {"same type, score not higher: N dropped", 7, 7, false, false, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "(live)" in the title keeps it from matching "Song 2" exactly. The score then stays
    // below 100 and leaves room for the e_score + 1 used further down.
    FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 2 (live)", nullptr});
    TestAlbum old_album = numbered_album(60, 3);
    old_album.year = 1990;
    // Copied after the year is set, so the two albums differ only in year and completeness. The
    // year found later shows whose data the record holds.
    TestAlbum new_album = old_album;
    new_album.year = 2005;
    new_album.full_result = c.n_full;
    Made e(query_, old_album, 2, c.e_type);
    Made n(query_, new_album, 2, c.n_type);
    ASSERT_EQ(e.status, 0u);
    ASSERT_EQ(n.status, 0u);
    Candidate* kept = nullptr;
    ASSERT_EQ(candidate_add(file, e.candidate, &kept), 0u);
    ASSERT_NE(kept, nullptr);
    const uint32_t e_score = kept->text_score;
    ASSERT_LT(e_score, 100u);
    // Both marks are set on the held record by hand, to show that they survive even when N's data
    // replaces the rest.
    kept->chosen = 1;
    kept->albumid_flag = 1;
    // Set before the add, since the merge compares this score with that of the held record.
    n.candidate->text_score = c.n_score_higher ? e_score + 1 : e_score;
    Candidate* merged = nullptr;
    ASSERT_EQ(candidate_add(file, n.candidate, &merged), 0u);
    // The caller gets back the record the file already held, not the candidate it passed in.
    EXPECT_EQ(merged, kept);
    std::vector<Candidate*> held = candidates(file);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->match_type, c.want_type);
    // The held score stays at e_score in all cases, including those where N came with one point
    // more and its data was taken.
    EXPECT_EQ(held[0]->text_score, e_score);
    EXPECT_EQ(held[0]->album_year, c.want_new_data ? 2005u : 1990u);
    EXPECT_EQ(held[0]->chosen, 1);
    EXPECT_EQ(held[0]->albumid_flag, 1);
    EXPECT_EQ(held[0]->fileinfo, file);
    EXPECT_EQ(candidates_of(file->candidate_index).size(), 1u);
    EXPECT_EQ(file->best_match_type, std::max(c.e_type, c.n_type));
    // The next case uses the same album and track in a new file, so the query's list must be empty
    // again by then.
    clear_candidates();
  }
}

// Text matches are taken only when the file's own tags resemble the album, while WF, TOC and TUI
// matches are taken regardless. Confidence follows a different pattern: a TUI match has it even
// with unlike tags, WF and text matches need like tags, and TOC does not get it in either case.
TEST_F(CandidateTest, AcceptRefusesWeakTextAndSetsConfidence) {
  struct Case {
    uint32_t type;
    bool matching_file;
    Status want;
    uint8_t want_conf;
  } cases[] = {
      {VREL_MATCH_TYPE_TEXT_ALBUM, false, QUOR_ORVEXFILE_NOT_FOUND, 0},
      {VREL_MATCH_TYPE_TEXT_TRACK, false, QUOR_ORVEXFILE_NOT_FOUND, 0},
      {VREL_MATCH_TYPE_TEXT_ON_WF, false, QUOR_ORVEXFILE_NOT_FOUND, 0},
      {VREL_MATCH_TYPE_WF, false, kOk, 0},
      {VREL_MATCH_TYPE_TOC, false, kOk, 0},
      {VREL_MATCH_TYPE_TUI, false, kOk, 1},
      {VREL_MATCH_TYPE_TEXT_TRACK, true, kOk, 1},
      {VREL_MATCH_TYPE_WF, true, kOk, 1},
      {VREL_MATCH_TYPE_TOC, true, kOk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(match_type_name(c.type) + std::string(c.matching_file ? " alike" : " unlike"));
    // The first set of tags agrees with album 61 on track 2 in every field; the second shares no
    // word with it.
    FileInfo* file = c.matching_file
                         ? file_with({"Ann Lee", "Numbers", "Ann Lee", "Song 2", "2"})
                         : file_with({"Zed Quux", "Wobble", nullptr, "Xylophone", nullptr});
    Made made(query_, numbered_album(61, 3), 2, c.type);
    ASSERT_EQ(made.status, 0u);
    // The third argument may be null when the caller does not need the held record.
    EXPECT_EQ(candidate_add(file, made.candidate, nullptr), c.want);
    std::vector<Candidate*> held = candidates(file);
    // A refused candidate leaves no trace in the file's list.
    ASSERT_EQ(held.size(), c.want.ok() ? 1u : 0u);
    if (!held.empty()) {
      EXPECT_EQ(held[0]->match_conf, c.want_conf) << held[0]->text_score;
    }
    clear_candidates();
  }
}

// Track entries are made once per album in a query: the file whose candidate brings the album in
// first gets one for each track, three here, and not just for the track that matched.
TEST_F(CandidateTest, FileCountsAndTrackIndexFollowTheCandidates) {
  FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", nullptr});
  FileInfo* other = file_with({"Ann Lee", "Numbers", nullptr, "Song 3", nullptr});
  Made first(query_, numbered_album(70, 3), 2);
  Made second(query_, numbered_album(70, 3), 3);
  ASSERT_EQ(candidate_add(file, first.candidate, nullptr), 0u);
  // The album is in the query's list now: the other file's candidate gets no track entries.
  ASSERT_EQ(candidate_add(other, second.candidate, nullptr), 0u);
  std::vector<TrackIndexEntry> entries = track_entries_of(file);
  ASSERT_EQ(entries.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    // The entries point at the file's own record, so they are valid only as long as that record is
    // in the list.
    EXPECT_EQ(entries[k].candidate, candidates(file)[0]);
    EXPECT_EQ(entries[k].track_number, k + 1);
    // Album 70 gives the track TUIs 7001 to 7003.
    EXPECT_EQ(entries[k].track_tui, 7000 + k + 1);
  }
  EXPECT_TRUE(track_entries_of(other).empty());
  EXPECT_EQ(candidates_of(query_->candidates).size(), 2u);
  EXPECT_GT(file->best_text_score, 0u);
  EXPECT_EQ(file->best_match_type, static_cast<uint32_t>(VREL_MATCH_TYPE_TUI));
  EXPECT_EQ(file->comp0_count, 0u);
}

// Releasing a candidate withdraws it from the file's index, the query's list and the track index;
// later work on the same album then never meets the freed record (ASan would report it).
TEST_F(CandidateTest, ReleaseWithdrawsFromEveryIndex) {
  FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", nullptr});
  FileInfo* other = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", nullptr});
  Made made(query_, numbered_album(80, 3), 2);
  Made other_album(query_, numbered_album(81, 3), 2);
  ASSERT_EQ(candidate_add(file, made.candidate, nullptr), 0u);
  ASSERT_EQ(candidate_add(file, other_album.candidate, nullptr), 0u);
  ASSERT_EQ(candidates(file).size(), 2u);
  ASSERT_EQ(track_entries_of(file).size(), 6u);
  Candidate* gone = nullptr;
  // The record is looked up by TUI because the file holds its own, which is not made.candidate.
  for (Candidate* c : candidates(file)) {
    if (c->album_tui == 80) gone = c;
  }
  ASSERT_NE(gone, nullptr);
  uint32_t index = 0;
  ASSERT_EQ(xrt_vector_find_item(file->candidates, gone, &index), 0u);
  // Deleting the element from the file's list is all it takes: this frees the record and removes
  // it from the other indexes. The pointer gone must not be used after this.
  ASSERT_EQ(xrt_vector_delete(file->candidates, index), 0u);

  for (Candidate* c : candidates_of(file->candidate_index)) EXPECT_NE(c->album_tui, 80u);
  for (Candidate* c : candidates_of(query_->candidates)) EXPECT_NE(c->album_tui, 80u);
  for (const TrackIndexEntry& e : track_entries_of(file)) EXPECT_EQ(e.candidate->album_tui, 81u);
  EXPECT_EQ(track_entries_of(file).size(), 3u);
  // The same album again, in the same file and in another: searched through every index.
  ASSERT_EQ(candidate_add(file, made.candidate, nullptr), 0u);
  ASSERT_EQ(candidate_add(other, made.candidate, nullptr), 0u);
  EXPECT_EQ(candidates(file).size(), 2u);
  // One candidate for album 81 and two for album 80, one in each file.
  EXPECT_EQ(candidates_of(query_->candidates).size(), 3u);
}

// The selection relies on the list being in order already. Album 91 is added second but stands
// first, since its TUI match ranks above the two WF matches.
TEST_F(CandidateTest, SingleSelectionKeepsTheFirstInTrackIdAndWithdrawsTheRest) {
  FileInfo* file = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", nullptr});
  for (uint32_t tui : {90u, 91u, 92u}) {
    Made made(query_, numbered_album(tui, 3), 2,
              tui == 91 ? VREL_MATCH_TYPE_TUI : VREL_MATCH_TYPE_WF);
    // made is released at the end of each round, while the file's record stays.
    ASSERT_EQ(candidate_add(file, made.candidate, nullptr), 0u);
  }
  ASSERT_EQ(candidates(file).size(), 3u);
  EXPECT_EQ(candidates(file)[0]->album_tui, 91u);
  ASSERT_EQ(candidates_select_single(file, kRunStateTrackId), 0u);
  ASSERT_EQ(candidates(file).size(), 1u);
  EXPECT_EQ(candidates(file)[0]->album_tui, 91u);
  EXPECT_EQ(candidates(file)[0]->chosen, 1);
  EXPECT_EQ(file->status.load(), kFileInfoOneResult);
  // The two dropped candidates leave the query's list too, and the track index shrinks from nine
  // entries to the three of album 91.
  EXPECT_EQ(candidates_of(query_->candidates).size(), 1u);
  EXPECT_EQ(track_entries_of(file).size(), 3u);

  // Outside TrackID nothing is marked by the selection: nothing is kept.
  FileInfo* unmarked = file_with({"Ann Lee", "Numbers", nullptr, "Song 2", nullptr});
  Made made(query_, numbered_album(93, 3), 2);
  ASSERT_EQ(candidate_add(unmarked, made.candidate, nullptr), 0u);
  // The call still succeeds when nothing is kept; the outcome shows in the empty list and in the
  // file's status.
  ASSERT_EQ(candidates_select_single(unmarked, kRunStateAlbumId), 0u);
  EXPECT_TRUE(candidates(unmarked).empty());
  EXPECT_EQ(unmarked->status.load(), kFileInfoNoResult);

  FileInfo* failed = file_with({});
  // A file already in the error state keeps it, and is not turned into one without a result.
  failed->status.store(kFileInfoError);
  ASSERT_EQ(candidates_select_single(failed, kRunStateTrackId), 0u);
  EXPECT_EQ(failed->status.load(), kFileInfoError);
}

// A title that matches picks the track by text, and a track number beyond the album does not get
// in its way. A number alone is enough if it lies within the album. With neither, both results are
// 0, which no real track uses.
TEST_F(CandidateTest, BestTrackByOwnNumberAndByText) {
  struct Case {
    FileTags tags;
    uint32_t want_track;
  } cases[] = {
      {{nullptr, nullptr, nullptr, "Song 7", nullptr}, 7},
      {{nullptr, nullptr, nullptr, "Song 7", "12"}, 7},  // 12 is above the 10 tracks
      {{nullptr, nullptr, nullptr, nullptr, "4"}, 4},
      {{nullptr, nullptr, nullptr, nullptr, nullptr}, 0},
  };
  quor_gdo_handle_t album = album_gdo(numbered_album(95, 10));
  for (const Case& c : cases) {
    FileInfo* file = file_with(c.tags);
    // Starting from 99 shows that both results are written even when the answer is 0.
    uint32_t track = 99;
    uint32_t score = 99;
    ASSERT_EQ(album_best_track(file, album, &track, &score), 0u);
    EXPECT_EQ(track, c.want_track);
    if (c.want_track == 0) {
      EXPECT_EQ(score, 0u);
    }
  }
  gdo()->gdo_release(album);

  // The service's track count is believed only as far as the album has tracks.
  TestAlbum lying = numbered_album(96, 3);
  // The album has three tracks but claims four billion. The search has to end where the tracks
  // end, as trying each claimed number would keep it busy for a very long time.
  lying.track_count = 4000000000u;
  album = album_gdo(lying);
  FileInfo* file = file_with({nullptr, nullptr, nullptr, "Song 3", nullptr});
  uint32_t track = 0;
  uint32_t score = 0;
  EXPECT_EQ(album_best_track(file, album, &track, &score), 0u);
  EXPECT_EQ(track, 3u);
  gdo()->gdo_release(album);
}

}  // namespace
}  // namespace orvex::testing
