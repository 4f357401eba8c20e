// Response and result GDOs read through the manager's GDO table: the file response, the match
// response with its filtered keys, group entries with several files on one track, results that
// outlive their response, inconsistent albums from the service, and allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gdo/gdo_test_support.h"

namespace orvex::testing {
namespace {

// Builds response GDOs from hand-made candidates and reads them back as text, so that every
// expectation is a plain string and a failed read shows up as its status in angle brackets.
// ResponseTest supplies a query and one file, and GroupResponseTest adds two files and an album
// group on top. A test makes candidates, calls a builder, then walks from the response to an album
// or contributor result and on to a matching track, checking tables of reads at each level.
// Ordinals in those reads count from 1. The last two tests run the builders again and again while
// single allocations fail, and there the test itself has to release the raw handles.
constexpr const char* kNotFound = "<0x10820003>";
// Expected where an object does not serve the key at all. A served key with an ordinal past its
// last value gives kNotFound instead: on a file response kValRangeStart #2 is not found, while
// "quor_val_other" #1 is unsupported.
constexpr const char* kUnsupported = "<0x9082000b>";

// One read of a GDO and the text it must give.
struct Read {
  // The kind decides which other fields count: perform passes the ordinal on for kValue alone, and
  // kContext uses neither key nor ordinal, so its rows carry a null key and 0.
  enum Kind { kValue, kValueCount, kChildCount, kContext } kind;
  const char* key;
  uint32_t ordinal;
  const char* expected;
};

// Maps a row to the matching support helper. The switch has no default, so a compiler that warns
// about unhandled enumerators will point here when a kind is added.
std::string perform(quor_gdo_handle_t gdo, const Read& read) {
  switch (read.kind) {
    case Read::kValue:
      return read_value(gdo, read.key, read.ordinal);
    case Read::kValueCount:
      return read_value_count(gdo, read.key);
    case Read::kChildCount:
      return read_child_count(gdo, read.key);
    case Read::kContext:
      return read_context(gdo);
  }
  // Reached only if kind holds a value outside the enumeration. It keeps the function from running
  // off its end without a return value.
  return "";
}

// Checks a table of reads against one GDO. The assertion on a null handle leaves this function
// only, so the calling test carries on with its next statement. Mismatched rows are reported one
// by one without stopping the loop, and what tells the objects of one test apart in the output.
void expect_reads(quor_gdo_handle_t gdo, const std::vector<Read>& reads, const char* what) {
  ASSERT_NE(gdo, nullptr) << what;
  for (const Read& read : reads) {
    EXPECT_EQ(perform(gdo, read), read.expected)
        << what << ": " << (read.key != nullptr ? read.key : "context") << " #" << read.ordinal;
  }
}

class ResponseTest : public GdoTest {
 protected:
  // The order matters: the base fixture comes first, then the query, then the file made in that
  // query. The ident "a" and the path given here are the texts later expected under kValIdent and
  // kValFilename.
  void SetUp() override {
    GdoTest::SetUp();
    query_ = make_query();
    file_a_ = file(query_, "a", "C:\\music\\a.mp3");
  }

  // Builds the response for one file from the candidates made so far, so candidates must be added
  // before the call. It uses EXPECT because ASSERT macros return void and cannot stand in a
  // function with a result. After a failed build the caller still gets the reference and has to
  // cope with it being empty.
  platform::GdoRef build_file(FileInfo* fileinfo) {
    platform::GdoRef response;
    EXPECT_EQ(response_build_file(record_of(query_), fileinfo, response.out()).code(), 0u);
    return response;
  }

  quor_orvexfile_query_handle_t query_ = nullptr;
  FileInfo* file_a_ = nullptr;
};

// Follows one response down all its levels: the response, both results, and the matching track of
// each. The two candidates differ in certification, match type, score and confidence, so a value
// taken from the wrong candidate shows up.
TEST_F(ResponseTest, FileResponseAnswersCountsRangesAndTheAddedValues) {
  // No match type is set here, and the default reads back as "11" on the track. The second
  // candidate sets VREL_MATCH_TYPE_TEXT_TRACK, which reads back as "4".
  CandidateShape first{.album = twelve_track_album(1001),
                       .track = 5,
                       .text_score = 90,
                       .match_conf = true,
                       .certified = true};
  CandidateShape second{.album = twelve_track_album(1002),
                        .track = 2,
                        .match_type = VREL_MATCH_TYPE_TEXT_TRACK,
                        .text_score = 40};
  candidates_.make(file_a_, first);
  candidates_.make(file_a_, second);
  platform::GdoRef response = build_file(file_a_);

  // Two candidates give the range 1 to 2, with a range count and a result count of 2. The match
  // and contributor keys are refused here because they belong to the text match response, not
  // because their lists are empty.
  expect_reads(response.get(),
               {{Read::kContext, nullptr, 0, "quor_ctx_response_album"},
                {Read::kChildCount, kKeyAlbums, 0, "2"},
                {Read::kChildCount, kKeyMatches, 0, kUnsupported},
                {Read::kChildCount, kKeyContributors, 0, kUnsupported},
                {Read::kValue, kValRangeStart, 1, "1"},
                {Read::kValue, kValRangeEnd, 1, "2"},
                {Read::kValue, kValRangeCount, 1, "2"},
                {Read::kValue, kValResultCount, 1, "2"},
                {Read::kValue, kValDecision, 1, "1"},
                {Read::kValue, kValRangeStart, 2, kNotFound},
                {Read::kValue, "quor_val_other", 1, kUnsupported},
                {Read::kValueCount, kValRangeEnd, 0, "1"},
                {Read::kValueCount, kValDecision, 0, "1"},
                {Read::kValueCount, "quor_val_other", 0, kUnsupported}},
               "response");

  // Starts as success, so the NOT_FOUND below has to come from the call. Ordinals 0 and 3 lie just
  // outside the valid range 1 to 2.
  quor_status_t status = 0;
  EXPECT_FALSE(read_child(response.get(), kKeyAlbums, 0, &status));
  EXPECT_EQ(status, QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_FALSE(read_child(response.get(), kKeyAlbums, 3, &status));
  EXPECT_EQ(status, QUOR_ORVEXFILE_NOT_FOUND);

  platform::GdoRef result = read_child(response.get(), kKeyAlbums, 1);
  // A result answers from two sources: the wrapped album and the values added for the match.
  // Unlike the response, it counts an unknown key as "0" instead of refusing it.
  expect_reads(result.get(),
               {{Read::kContext, nullptr, 0, "quor_ctx_album"},
                {Read::kValue, "quor_val_tui", 1, "1001"},  // from the wrapped album
                {Read::kValue, kValTrackMatched, 1, "5"},
                {Read::kValue, kValTrackMatchedIdent, 1, "a"},
                {Read::kValue, kValCert, 1, "1"},
                {Read::kValue, kValIdent, 1, kNotFound},  // on the track node, not the album
                {Read::kValue, kValLookupTypeSdk, 1, "VREL"},
                {Read::kValue, kValMatchTypeSdk, 1, "VREL"},
                {Read::kValue, kValLookupTypeSdk, 2, kNotFound},
                {Read::kValueCount, kValLookupTypeSdk, 0, "1"},
                {Read::kValueCount, kValTrackMatched, 0, "1"},
                {Read::kValueCount, "quor_val_missing", 0, "0"},
                {Read::kChildCount, kKeyMatchingTracks, 0, "1"},
                {Read::kChildCount, kKeyTracks, 0, "12"},
                {Read::kChildCount, "quor_ctx_missing!", 0, "0"}},
               "result 1");

  platform::GdoRef track = read_child(result.get(), kKeyMatchingTracks, 1);
  // Values about the file, such as ident, file name, score and confidence, sit on the track node
  // beside the album's own track values. The group id is "0" because the file was given no group
  // number.
  expect_reads(track.get(),
               {{Read::kContext, nullptr, 0, "quor_ctx_track"},
                {Read::kValue, kValTrackNumber, 1, "5"},
                {Read::kValue, "quor_val_tui", 1, "5005"},
                {Read::kValue, kValIdent, 1, "a"},
                {Read::kValue, kValFilename, 1, "C:\\music\\a.mp3"},
                {Read::kValue, kValTrackMatchType, 1, "11"},
                {Read::kValue, kValMatchConf, 1, "1"},
                {Read::kValue, kValTextScore, 1, "90"},
                {Read::kValue, kValGroupId, 1, "0"}},
               "matching track");
  EXPECT_FALSE(read_child(result.get(), kKeyMatchingTracks, 2, &status));
  EXPECT_EQ(status, QUOR_ORVEXFILE_NOT_FOUND);

  platform::GdoRef other = read_child(response.get(), kKeyAlbums, 2);
  // A missing certification is an absent value, not a "0". Confidence differs: the track below
  // answers "0" when it was not set.
  expect_reads(other.get(),
               {{Read::kValue, "quor_val_tui", 1, "1002"},
                {Read::kValue, kValCert, 1, kNotFound},
                {Read::kValue, kValTrackMatched, 1, "2"}},
               "result 2");
  platform::GdoRef other_track = read_child(other.get(), kKeyMatchingTracks, 1);
  expect_reads(other_track.get(),
               {{Read::kValue, kValTrackMatchType, 1, "4"},
                {Read::kValue, kValMatchConf, 1, "0"},
                {Read::kValue, kValTextScore, 1, "40"}},
               "result 2 track");
}

// Covers the border between one result and two. For 3 results the loop makes albums 100, 101 and
// 102, and expects the decision "1" and a range count of "3".
TEST_F(ResponseTest, DecisionIsOneFromTwoResultsOn) {
  const struct {
    uint32_t results;
    const char* decision;
  } cases[] = {{1, "0"}, {2, "1"}, {3, "1"}};
  for (const auto& c : cases) {
    // Each case gets a file of its own ("d1", "d2", "d3"), otherwise candidates from earlier
    // rounds would add to the count. The files have no name, which must not stop the build.
    FileInfo* fileinfo = file(query_, ("d" + std::to_string(c.results)).c_str(), nullptr);
    for (uint32_t i = 0; i < c.results; ++i) {
      candidates_.make(fileinfo, {.album = twelve_track_album(100 + i), .track = 1});
    }
    platform::GdoRef response = build_file(fileinfo);
    EXPECT_EQ(read_value(response.get(), kValDecision), c.decision) << c.results << " results";
    EXPECT_EQ(read_value(response.get(), kValRangeCount), std::to_string(c.results));
  }
}

TEST_F(ResponseTest, FileWithoutCandidatesHasNoResponse) {
  // A marker that is compared but never dereferenced. Starting from null would not show whether
  // the builder had overwritten the output on failure.
  quor_gdo_handle_t out = reinterpret_cast<quor_gdo_handle_t>(0x1);
  EXPECT_EQ(response_build_file(record_of(query_), file_a_, &out).code(), QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_EQ(out, reinterpret_cast<quor_gdo_handle_t>(0x1));
}

// Mixes two albums with a contributor between them, so that a position in the full list and a
// position in a filtered list differ.
TEST_F(ResponseTest, TextMatchResponseFiltersAlbumsAndContributors) {
  // Must be set before build_file, since the flag on the query makes the builder produce a match
  // response instead of an album response.
  record_of(query_)->run_flags.store(RUN_FLAG_TEXT_MATCH);
  TestAlbum contributor;
  // The context is what sorts this result under kKeyContributors and keeps it out of kKeyAlbums.
  contributor.context = kCtxContributor;
  candidates_.make(file_a_, {.album = twelve_track_album(2001), .track = 3});
  candidates_.make(
      file_a_,
      {.album = contributor, .match_type = VREL_MATCH_TYPE_TEXT_CONTRIB, .text_score = 77});
  candidates_.make(file_a_, {.album = twelve_track_album(2002), .track = 4});
  platform::GdoRef response = build_file(file_a_);
  // The match key counts all results, 2 albums + 1 contributor = 3, while the other two keys count
  // their own kind.
  expect_reads(response.get(),
               {{Read::kContext, nullptr, 0, "quor_ctx_response_match"},
                {Read::kChildCount, kKeyMatches, 0, "3"},
                {Read::kChildCount, kKeyAlbums, 0, "2"},
                {Read::kChildCount, kKeyContributors, 0, "1"},
                {Read::kChildCount, "quor_ctx_other!", 0, kUnsupported}},
               "match response");

  // The second album is the third result: ordinal 2 of the filtered key skips the contributor.
  platform::GdoRef album = read_child(response.get(), kKeyAlbums, 2);
  EXPECT_EQ(read_value(album.get(), "quor_val_tui"), "2002");
  // The same ordinal through the unfiltered key lands on the contributor, which is second in the
  // full list.
  platform::GdoRef direct = read_child(response.get(), kKeyMatches, 2);
  EXPECT_EQ(read_context(direct.get()), "quor_ctx_contributor");
  quor_status_t status = 0;
  // The limit is the filtered count: ordinal 3 fails for albums although the response holds three
  // results.
  EXPECT_FALSE(read_child(response.get(), kKeyAlbums, 3, &status));
  EXPECT_EQ(status, QUOR_ORVEXFILE_NOT_FOUND);

  // A contributor result holds the file's values itself.
  platform::GdoRef person = read_child(response.get(), kKeyContributors, 1);
  expect_reads(person.get(),
               {{Read::kContext, nullptr, 0, "quor_ctx_contributor"},
                {Read::kValue, kValIdent, 1, "a"},
                {Read::kValue, kValTextScore, 1, "77"},
                {Read::kValue, kValTrackMatchType, 1, "2"},
                {Read::kValue, kValTrackMatched, 1, kNotFound},
                {Read::kChildCount, kKeyMatchingTracks, 0, "0"}},
               "contributor");
}

// The result supplies "VREL" as lookup type only when the album brings none. The match type is
// decided separately and stays "VREL" here.
TEST_F(ResponseTest, LookupTypeOfTheAlbumIsPassedOnWhenItHasOne) {
  candidates_.make(file_a_, {.album = twelve_track_album(),
                             .track = 1,
                             .extra_values = {{kValLookupTypeSdk, "quor_lookup_tui"}}});
  platform::GdoRef response = build_file(file_a_);
  platform::GdoRef result = read_child(response.get(), kKeyAlbums, 1);
  EXPECT_EQ(read_value(result.get(), kValLookupTypeSdk), "quor_lookup_tui");
  EXPECT_EQ(read_value(result.get(), kValMatchTypeSdk), "VREL");
}

// Three files of one album group: a and b on track 5, c on track 2.
class GroupResponseTest : public ResponseTest {
 protected:
  // Gives all three files group number 1, which the tracks later return as kValGroupId. The order
  // in members_ fixes the ordinals of the matching tracks: a is 1, b is 2, c is 3. Only a's
  // candidate is certified, so the group result has one certification value.
  void SetUp() override {
    ResponseTest::SetUp();
    FileInfo* file_b = file(query_, "b", "C:\\music\\b.mp3");
    FileInfo* file_c = file(query_, "c", "C:\\music\\c.mp3");
    file_a_->group_number = 1;
    file_b->group_number = 1;
    file_c->group_number = 1;
    members_ = {
        candidates_.make(
            file_a_,
            {.album = twelve_track_album(), .track = 5, .text_score = 91, .certified = true}),
        candidates_.make(file_b, {.album = twelve_track_album(),
                                  .track = 5,
                                  .match_type = VREL_MATCH_TYPE_WF,
                                  .text_score = 62}),
        candidates_.make(file_c, {.album = twelve_track_album(), .track = 2, .text_score = 80})};
  }

  // Wraps members_ in a temporary group and builds a response with one entry. The group and its
  // vector are gone when this returns, so the response must not depend on either for later reads.
  platform::GdoRef build_group() {
    Group group;
    EXPECT_EQ(xrt_vector_create(&group.candidates, 0, nullptr, nullptr).code(), 0u);
    for (Candidate* candidate : members_) {
      EXPECT_EQ(xrt_vector_add(group.candidates, candidate).code(), 0u);
    }
    Group* groups[] = {&group};
    platform::GdoRef response;
    EXPECT_EQ(response_build_groups(record_of(query_), groups, 1, response.out()).code(), 0u);
    // Destroys the list, not the candidates: members_ still points to them, and tests use them
    // again.
    xrt_vector_destroy(group.candidates).ignore();
    return response;
  }

  std::vector<Candidate*> members_;
};

// Files a and b share track 5, so the album has one node holding both files' values. Each matching
// track must still show a single file, while the same track reached through the album shows both.
TEST_F(GroupResponseTest, FilesOnOneTrackEachAnswerTheirOwnIdentAndName) {
  platform::GdoRef response = build_group();
  ASSERT_EQ(read_child_count(response.get(), kKeyAlbums), "1");
  platform::GdoRef result = read_child(response.get(), kKeyAlbums, 1);
  // The count follows the files, not the distinct tracks: tracks 5, 5 and 2 make three matching
  // tracks and three idents.
  expect_reads(result.get(),
               {{Read::kChildCount, kKeyMatchingTracks, 0, "3"},
                {Read::kValueCount, kValTrackMatchedIdent, 0, "3"},
                {Read::kValue, kValTrackMatchedIdent, 3, "c"},
                {Read::kValueCount, kValCert, 0, "1"}},
               "group result");

  const struct {
    uint32_t ordinal;
    const char *ident, *name, *track, *type, *score;
  } files[] = {{1, "a", "C:\\music\\a.mp3", "5", "11", "91"},
               {2, "b", "C:\\music\\b.mp3", "5", "7", "62"},
               {3, "c", "C:\\music\\c.mp3", "2", "11", "80"}};
  // The ident count of "1" proves the separation: for ordinal 2 the shared node holds "a" and "b",
  // but the track must answer "b" alone as its first value.
  for (const auto& f : files) {
    platform::GdoRef track = read_child(result.get(), kKeyMatchingTracks, f.ordinal);
    expect_reads(track.get(),
                 {{Read::kValue, kValTrackNumber, 1, f.track},
                  {Read::kValueCount, kValIdent, 0, "1"},
                  {Read::kValue, kValIdent, 1, f.ident},
                  {Read::kValue, kValFilename, 1, f.name},
                  {Read::kValue, kValTrackMatchType, 1, f.type},
                  {Read::kValue, kValTextScore, 1, f.score},
                  {Read::kValue, kValGroupId, 1, "1"},
                  {Read::kValue, kValContext, 1, kNotFound}},  // not a served key: the album's
                 f.ident);
  }

  // Tracks read through the wrapped album carry their node: both files of track 5, whatever the
  // letter case of the number key.
  const char* const keys[] = {"quor_ctx_track!number", "QUOR_CTX_TRACK!Number"};
  for (const char* key : keys) {
    platform::GdoRef five = read_child(result.get(), key, 5);
    expect_reads(five.get(),
                 {{Read::kValueCount, kValIdent, 0, "2"},
                  {Read::kValue, kValIdent, 2, "b"},
                  {Read::kValue, kValFilename, 1, "C:\\music\\a.mp3"}},
                 key);
  }
  // Here the ordinal is a track number, and c is the only file on track 2, so its ident is the
  // first value.
  platform::GdoRef two = read_child(result.get(), kKeyTrackByNumber, 2);
  EXPECT_EQ(read_value(two.get(), kValIdent), "c");
  platform::GdoRef seven = read_child(result.get(), kKeyTracks, 7);
  expect_reads(seven.get(),
               {{Read::kContext, nullptr, 0, "quor_ctx_track"},
                {Read::kValue, kValTrackNumber, 1, "7"},
                {Read::kValue, kValIdent, 1, kNotFound}},
               "unmatched track");
}

// Drops each parent as soon as its child has been read, so the track is left alone at the end. It
// must itself hold on to everything it answers from, both the file's values and the album's.
// Ordinal 2 picks b, which shares its node with a.
TEST_F(GroupResponseTest, ResultsOutliveTheResponseTheyCameFrom) {
  platform::GdoRef response = build_group();
  platform::GdoRef result = read_child(response.get(), kKeyAlbums, 1);
  response.reset();
  platform::GdoRef track = read_child(result.get(), kKeyMatchingTracks, 2);
  result.reset();
  EXPECT_EQ(read_value(track.get(), kValIdent), "b");
  EXPECT_EQ(read_value(track.get(), kValTrackNumber), "5");
  EXPECT_EQ(read_value(track.get(), "quor_val_tui"), "5005");
}

// Uses the public query call instead of a builder, with groups taken from the query record.
TEST_F(GroupResponseTest, QueryResponseHasOneEntryPerGroupInListOrder) {
  Candidate* single = candidates_.make(file_a_, {.album = twelve_track_album(1500), .track = 9});
  // The group with album 1500 is put before the one with 1001, so a response sorted by that value
  // would fail.
  set_groups(record_of(query_), {{single}, members_});
  platform::GdoRef response;
  ASSERT_EQ(quor_orvexfile_query_get_response_gdo(query_, response.out()), 0u);
  ASSERT_EQ(read_child_count(response.get(), kKeyAlbums), "2");
  platform::GdoRef first = read_child(response.get(), kKeyAlbums, 1);
  platform::GdoRef second = read_child(response.get(), kKeyAlbums, 2);
  EXPECT_EQ(read_value(first.get(), "quor_val_tui"), "1500");
  EXPECT_EQ(read_child_count(first.get(), kKeyMatchingTracks), "1");
  EXPECT_EQ(read_value(second.get(), "quor_val_tui"), "1001");
  EXPECT_EQ(read_child_count(second.get(), kKeyMatchingTracks), "3");

  // One group through the per-group builder (its albums are complete: nothing is fetched).
  void* group = nullptr;
  // The vector index counts from 0, unlike the GDO ordinals, so 1 picks the group made from
  // members_.
  ASSERT_EQ(xrt_vector_get(record_of(query_)->groups, 1, &group).code(), 0u);
  platform::GdoRef per_group;
  ASSERT_EQ(response_build_group_link(record_of(query_), group, per_group.out()).code(), 0u);
  EXPECT_EQ(read_child_count(per_group.get(), kKeyAlbums), "1");
  EXPECT_TRUE(manager_.online_lookup().calls().empty());
}

// Albums the service got wrong: the response still builds, answers what it has and stays within
// what the album holds.
TEST_F(ResponseTest, InconsistentAlbumsStillGiveAReadableResponse) {
  // Declares the largest 32-bit track count but holds a single track, number 5. Counting must
  // follow the tracks that exist, giving "1", rather than walk up to the declared number.
  TestAlbum huge = bare_album(3004, 4294967295u);
  huge.tracks.push_back({5, 0, nullptr});
  const struct {
    const char* what;  // also the file's ident
    TestAlbum album;
    uint32_t track;
    bool values_on_result;       // no track node fits: the file's values sit on the result
    const char* tracks_counted;  // "quor_ctx_track!" children of the result
    quor_status_t matching_child;
  } cases[] = {
      {"no-values", bare_album(3001), 1, true, "0", QUOR_ORVEXFILE_NOT_FOUND},
      {"above-count", bare_album(3002, 3), 7, true, "0", QUOR_ORVEXFILE_NOT_FOUND},
      {"no-track", twelve_track_album(3003), 0, true, "12", QUOR_ORVEXFILE_NOT_FOUND},
      {"huge-count", huge, 5, false, "1", 0},
  };
  // In the "above-count" case the album declares 3 tracks and the file claims track 7. No node
  // fits, so the ident is read from the result, and the matched number "7" is still passed on.
  // With "huge-count" track 5 exists, so the ident moves to the track and the result has none.
  for (const auto& c : cases) {
    FileInfo* fileinfo = file(query_, c.what, "a.mp3");
    candidates_.make(fileinfo, {.album = c.album, .track = c.track});
    platform::GdoRef response = build_file(fileinfo);
    ASSERT_TRUE(response) << c.what;
    platform::GdoRef result = read_child(response.get(), kKeyAlbums, 1);
    // Read keeps a bare pointer, so the number's text needs an owner that lives until expect_reads
    // is done.
    const std::string track_text = std::to_string(c.track);
    // The matching track count is "1" in all four cases, even in the three where reading that
    // child gives NOT_FOUND. Readers must check the status of the child and not rely on the count.
    expect_reads(result.get(),
                 {{Read::kValue, kValIdent, 1, c.values_on_result ? c.what : kNotFound},
                  {Read::kValue, kValTrackMatched, 1, track_text.c_str()},
                  {Read::kValue, kValLookupTypeSdk, 1, "VREL"},
                  {Read::kChildCount, kKeyTracks, 0, c.tracks_counted},
                  {Read::kChildCount, kKeyMatchingTracks, 0, "1"}},
                 c.what);
    quor_status_t status = 0;
    platform::GdoRef track = read_child(result.get(), kKeyMatchingTracks, 1, &status);
    EXPECT_EQ(status, c.matching_child) << c.what;
    if (status == 0) {
      EXPECT_EQ(read_value(track.get(), kValIdent), c.what);
    }
  }
}

// Candidates as the library reads them from a service's answer give the response its entries.
TEST_F(ResponseTest, CandidatesReadFromAnAlbumResponse) {
  // Comes before response_read because the candidates are created by the library this time and not
  // by candidates_, so its own compare and release functions are put in place for them.
  fileinfo_candidate_ops_set({candidate_compare, candidate_release, candidate_index_compare});
  FileInfo* fileinfo = file(query_, "read", "C:\\music\\read.mp3");
  TestAlbum album = twelve_track_album(4001);
  // The match is stated by the answer itself. Reading it must turn this into the candidate's track
  // number, which the response then gives as "5".
  album.matched_track = 5;
  platform::GdoRef answer(album_response({album}));
  ASSERT_TRUE(answer);
  ASSERT_EQ(response_read(fileinfo, VREL_MATCH_TYPE_TUI, answer.get()).code(), 0u);
  {
    // The inner scope lets go of the response, result and track before the candidate list is
    // cleared below.
    platform::GdoRef response = build_file(fileinfo);
    ASSERT_EQ(read_child_count(response.get(), kKeyAlbums), "1");
    platform::GdoRef result = read_child(response.get(), kKeyAlbums, 1);
    EXPECT_EQ(read_value(result.get(), "quor_val_tui"), "4001");
    EXPECT_EQ(read_value(result.get(), kValTrackMatched), "5");
    platform::GdoRef track = read_child(result.get(), kKeyMatchingTracks, 1);
    expect_reads(track.get(),
                 {{Read::kValue, kValTrackNumber, 1, "5"},
                  {Read::kValue, kValIdent, 1, "read"},
                  {Read::kValue, kValFilename, 1, "C:\\music\\read.mp3"},
                  {Read::kValue, kValTrackMatchType, 1, "11"},
                  {Read::kValue, kValMatchConf, 1, "1"}},
                 "read candidate");
  }
  // The file's candidates go before the query does.
  ASSERT_EQ(xrt_vector_clear(fileinfo->candidates).code(), 0u);
}

// Fails one allocation per run. Each such run must report lack of memory and leave the output
// null, and the run without a failure must deliver both albums.
TEST_F(ResponseTest, EveryAllocationOfFileResponseBuildingCanFail) {
  candidates_.make(file_a_, {.album = twelve_track_album(1001), .track = 5, .certified = true});
  candidates_.make(file_a_, {.album = twelve_track_album(1002), .track = 5});
  Query* query = record_of(query_);
  quor_gdo_handle_t out = nullptr;
  const uint64_t failures = for_each_alloc_failure(
      [&] {
        // Cleared on every attempt, so that the null check judges this run and not a handle left
        // by an earlier one.
        out = nullptr;
        return response_build_file(query, file_a_, &out).code();
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_EQ(step.status, QUOR_ORVEXFILE_E_NO_MEMORY) << "allocation " << step.n;
          EXPECT_EQ(out, nullptr) << "allocation " << step.n;
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_EQ(read_child_count(out, kKeyAlbums), "2");
        }
      },
      {.cleanup = [&] {
        // The handle is raw because the action needs a plain output pointer, so each successful
        // run has to be released here.
        if (out != nullptr) platform::gdo_release(out);
        out = nullptr;
      }});
  // Guards against an empty sweep: if no allocation were ever made to fail, the checks for
  // injected steps would pass without having run.
  EXPECT_GT(failures, 30u);
}

TEST_F(GroupResponseTest, EveryAllocationOfGroupResponseBuildingAndReadingCanFail) {
  // Set up once, outside the sweep, so that filling the list is not among the allocations made to
  // fail. Every run reads the same group.
  Group group;
  ASSERT_EQ(xrt_vector_create(&group.candidates, 0, nullptr, nullptr).code(), 0u);
  for (Candidate* candidate : members_) {
    ASSERT_EQ(xrt_vector_add(group.candidates, candidate).code(), 0u);
  }
  Group* groups[] = {&group};
  Query* query = record_of(query_);
  quor_gdo_handle_t out = nullptr;
  quor_gdo_handle_t track = nullptr;
  // Build the group's response, then read the second file's track from it (a slice of the node
  // that two files share).
  const uint64_t failures = for_each_alloc_failure(
      [&] {
        out = nullptr;
        track = nullptr;
        quor_status_t status = response_build_groups(query, groups, 1, &out).code();
        // Returning early leaves track null, which is what the check for injected failures
        // expects.
        if (status != 0) return status;
        quor_gdo_handle_t result = nullptr;
        status = gdo_api()->gdo_child_get(out, kKeyAlbums, 1, 0, &result);
        if (status != 0) return status;
        status = gdo_api()->gdo_child_get(result, kKeyMatchingTracks, 2, 0, &track);
        // Released whether or not the track was read, since this local handle is unknown to the
        // cleanup. A track that was read must stay usable without it.
        platform::gdo_release(result);
        return status;
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_EQ(step.status, QUOR_ORVEXFILE_E_NO_MEMORY) << "allocation " << step.n;
          // Only track is checked: when the failure hits one of the reads after the build, out
          // already holds a finished response.
          EXPECT_EQ(track, nullptr) << "allocation " << step.n;
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_EQ(read_value(track, kValIdent), "b");
        }
      },
      {.cleanup = [&] {
        // Either handle may be null, depending on how far the run got, so each is tested
        // separately.
        if (track != nullptr) platform::gdo_release(track);
        if (out != nullptr) platform::gdo_release(out);
        out = track = nullptr;
      }});
  EXPECT_GT(failures, 30u);
  // Has to wait until the sweep is over, because every run builds from this list.
  xrt_vector_destroy(group.candidates).ignore();
}

}  // namespace
}  // namespace orvex::testing
