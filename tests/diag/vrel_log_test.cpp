// Debug trace: the exact lines of every block, the statistics, and silence with the trace bit off.
#include "diag/vrel_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup_builders/lookup_test_support.h"
#include "result/vrel_album.h"
#include "support/xrt_strbuf.h"

namespace orvex::testing {
namespace {

// Calls the trace functions directly on hand-made queries, files, candidates and groups and
// compares what they log with the exact expected text. The functions write through the manager's
// log, where the fixture picks the records up as a list of messages, one entry per log call, so
// the tests pin down how the text is split into records as well as its wording. The request and
// file counters live outside the query and outlast a test, so they are reset before each fixture
// test. Reading the records also empties the log, so a later read sees only what was written in
// between.
constexpr uint32_t kTracePackageWord = 0x00D00000u;
// The two rulers differ only in length. The file start block uses this shorter one, the
// association and LibraryID batch blocks the longer one, and mixing them up fails the exact
// comparisons.
constexpr const char* kStars52 = "****************************************************\n";
constexpr const char* kStars54 = "******************************************************\n";

class TraceTest : public LookupTest {
 protected:
  // The base set-up comes first because it may log. Clearing the log last keeps records from
  // before the test body out of its expectations.
  void SetUp() override {
    LookupTest::SetUp();
    trace_statistics_reset_for_testing();
    manager_.clear_logs();
  }

  // The messages of the trace records written so far; every record must have the trace form.
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (const LogRecord& record : manager_.logs()) {
      // The package word carries the package id in its upper half: 0x00D00000 shifted right by 16
      // is 0xD0, the id given to set_mask in the last test. Records of other packages are skipped,
      // not treated as failures.
      if (record.package_word != kTracePackageWord) continue;
      // A trace record has no source position, and its level is 8, the bit a package mask must
      // contain for tracing to be on.
      EXPECT_EQ(record.line, 0u);
      EXPECT_FALSE(record.has_unit);
      EXPECT_EQ(record.level, 8u);
      out.push_back(record.message);
    }
    // Clears the whole log, so records of other packages that were skipped above are gone after
    // this call too.
    manager_.clear_logs();
    return out;
  }

  // A candidate owned by the test (texts are literals: never freed, never placed in a file).
  static Candidate sample_candidate() {
    // Values that could be confused are kept different (1999 and 2000, 4242 and 77, "Alpha" and
    // "Alpha & Co"), so a swapped column changes the expected line. No owning file is set, which
    // gives a line without the IDENT prefix.
    Candidate candidate;
    candidate.text_score = 87;
    candidate.block.album_artist = "Alpha";
    candidate.block.album_title = "First Light";
    candidate.block.track_artist = "Alpha & Co";
    candidate.block.track_title = "Dawn";
    candidate.block.track_number = 3;
    candidate.album_year = 1999;
    candidate.album_tui = 4242;
    candidate.track_year = 2000;
    candidate.track_tui = 77;
    candidate.match_type = VREL_MATCH_TYPE_WF;
    candidate.full_result = 1;
    candidate.certified = 1;
    candidate.album_comp = kCompMainCanon;
    return candidate;
  }
};

TEST_F(TraceTest, BannerNamesTheAlgorithmListsTheFilesAndCountsThem) {
  Query* query = make_query();
  make_file("a1", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}});
  make_file("a2");
  // 0x111 gets the same name as 0x11, so the banner is expected to show the single track
  // algorithm.
  query->run_state.store(0x111);
  trace_lookup_banner(query);
  std::vector<std::string> lines = trace();
  // Three records for the title box, one for the algorithm, one for the file count and one for the
  // complete file list, however many lines that list has.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "******************\n");
  EXPECT_EQ(lines[1], "**ORVEX LOOKUP**\n");
  EXPECT_EQ(lines[2], "******************\n\n");
  EXPECT_EQ(lines[3], "Orvex Process Alg: PROCESS_ALG_TRACKID_SINGLE\n");
  EXPECT_EQ(lines[4], "2 files:\n");
  // A file whose only value is its ident, like a2, still gets an opening and a closing tag with
  // nothing between them.
  EXPECT_EQ(
      lines[5],
      "<FILEINFO_LIST>\n    <FILEINFO IDENT=\"a1\">\n        <TRACK_TITLE>Dawn</TRACK_TITLE>\n"
      "    </FILEINFO>\n    <FILEINFO IDENT=\"a2\">\n    </FILEINFO>\n</FILEINFO_LIST>\n");
  // The banner is what advances the file counter, by the number of files in the query.
  EXPECT_EQ(trace_statistics().files, 2u);
}

TEST(TraceNames, ProcessAlgorithmOfEveryRunStateWord) {
  // Words are matched whole, not bit by bit: 0x400 alone means complete, but 0x411 is unprocessed
  // although it contains both 0x400 and 0x11. The 0x100 bit is accepted on top of 0x11 and 0x21,
  // and 0x24 has no name although 0x14 has one.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0x11, "PROCESS_ALG_TRACKID_SINGLE"}, {0x111, "PROCESS_ALG_TRACKID_SINGLE"},
      {0x12, "PROCESS_ALG_ALBUMID_SINGLE"}, {0x14, "PROCESS_ALG_LIBRARYID_SINGLE"},
      {0x21, "PROCESS_ALG_TRACKID_ALL"},    {0x121, "PROCESS_ALG_TRACKID_ALL"},
      {0x22, "PROCESS_ALG_ALBUMID_ALL"},    {0x400, "PROCESS_COMPLETE"},
      {0x0, "PROCESS_UNPROCESSED"},         {0x24, "PROCESS_UNPROCESSED"},
      {0x411, "PROCESS_UNPROCESSED"},       {0x200, "PROCESS_UNPROCESSED"}};
  for (const auto& [state, name] : cases) {
    EXPECT_EQ(process_alg_name(state), name) << std::hex << state;
  }
}

TEST_F(TraceTest, FileStartShowsEveryValueWithItsSource) {
  Query* query = make_query();
  FileInfo* file = make_file("f7", {{QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, "Alpha"},
                                    {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "4"}});
  {
    // The value is set with the file's lock held. The scope ends before the trace call, so the
    // lock is free again by then.
    ScopedLock guard(file->lock);
    // A value with the filename source is shown as "(file)", while those passed to make_file are
    // shown as "(app)".
    ASSERT_EQ(value_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dusk", kSourceFilename), 0u);
  }
  // The position is printed as stored, padded to four digits, so 2 of 5 becomes "0002 of 0005".
  file->position = 2;
  query->run_state.store(0x121);
  trace_file_start(query, file, 5);
  // Every value is listed in a fixed order even when unset. An unset value has the source "(none)"
  // and an empty text, except the disc number, which shows 0.
  const std::vector<std::string> expected = {kStars52,
                                             "  PROCESS_ALG_TRACKID_ALL START 0002 of 0005\n",
                                             kStars52,
                                             "quor_vrel_fileinfo_value_ident (app): f7\n",
                                             "quor_vrel_fileinfo_value_filename (none): \n",
                                             "quor_vrel_fileinfo_value_tagid (none): \n",
                                             "quor_vrel_fileinfo_value_kavl_ids (none): \n",
                                             "quor_vrel_fileinfo_value_albumartist (app): Alpha\n",
                                             "quor_vrel_fileinfo_value_trackartist (none): \n",
                                             "quor_vrel_fileinfo_value_albumtitle (none): \n",
                                             "quor_vrel_fileinfo_value_tracktitle (file): Dusk\n",
                                             "quor_vrel_fileinfo_value_tracknumber (app): 4\n",
                                             "quor_vrel_fileinfo_value_discnumber (none): 0\n",
                                             "\n"};
  EXPECT_EQ(trace(), expected);
}

TEST_F(TraceTest, RequestsAndTheirCounters) {
  trace_request_tui("123", "t123");
  // Without a tag the data line becomes "Missing Data!", yet the request is still counted, which
  // is why the TUI counter ends at 2.
  trace_request_tui("123", nullptr);
  trace_request_mui("55", "m9");
  // The TOC text is written as it comes, with no newline added, unlike the other data lines.
  trace_request_toc("150 2000 4000");
  trace_request_waveform();
  // The track artist stays unset on purpose of the expected output: its line is still written,
  // with nothing after the label.
  MetadataBlock block;
  block.album_artist = "Alpha";
  block.album_title = "First Light";
  block.track_title = "Dawn";
  trace_request_text("VREL_TXTAPP", block);
  const std::vector<std::string> expected = {
      "**TUI ID Request:**\n",   "123-t123\n",
      "**TUI ID Request:**\n",   "Missing Data!\n",
      "**MUI Request:**\n",      "55+m9\n",
      "**TOC Request:**\n",      "150 2000 4000",
      "**Waveform Request:**\n", "**Text Request: (VREL_TXTAPP)**\n",
      "Album Artist: Alpha\n",   "Album Title : First Light\n",
      "Track Artist: \n",        "Track Title : Dawn\n"};
  EXPECT_EQ(trace(), expected);
  TraceStatistics s = trace_statistics();
  EXPECT_EQ(s.tui, 2u);
  EXPECT_EQ(s.mui, 1u);
  EXPECT_EQ(s.toc, 1u);
  EXPECT_EQ(s.waveform, 1u);
  EXPECT_EQ(s.text, 1u);
  // Requests leave the file counter alone; no banner was traced here.
  EXPECT_EQ(s.files, 0u);
}

TEST_F(TraceTest, CandidateLineWithAndWithoutOwner) {
  make_query();
  FileInfo* file = make_file("own1");
  Candidate candidate = sample_candidate();
  trace_candidate(&candidate);
  // The owner's ident is put in front of the candidate line within the same record, so the second
  // call still adds just one message.
  candidate.fileinfo = file;
  // The flags are shown differently when off: an uncertified candidate loses the CERT part
  // entirely, while one without a full result says PARTIAL instead of FULL.
  candidate.certified = 0;
  candidate.full_result = 0;
  candidate.match_type = 9;  // TOC has no trace name
  // A composition value without a name prints as "COMP_?".
  candidate.album_comp = 0;
  trace_candidate(&candidate);
  const std::vector<std::string> expected = {
      "[VREL_MATCH_TYPE_WF:FULL:CERT:COMP_MAINCANNON] 87 / Alpha / First Light / 1999 / 4242"
      " / 3 / Alpha & Co / Dawn / 2000 / 77\n",
      "IDENT: own1:\n[VREL_MATCH_TYPE_INVALID:PARTIAL:COMP_?] 87 / Alpha / First Light / 1999 / "
      "4242 / 3 / Alpha & Co / Dawn / 2000 / 77\n"};
  EXPECT_EQ(trace(), expected);
}

TEST_F(TraceTest, LongCandidateLineGrowsItsBuffer) {
  std::string title(1000, 'x');
  Candidate candidate = sample_candidate();
  candidate.block.track_title = title.c_str();
  XrtStrbuf* buffer = nullptr;
  ASSERT_EQ(xrt_strbuf_create(&buffer, nullptr, kCandidateLineSize), 0u);
  ASSERT_EQ(candidate_line_format(&candidate, buffer), 0u);
  const char* text = nullptr;
  ASSERT_EQ(xrt_strbuf_get(buffer, &text, nullptr), 0u);
  // Searching for the title together with the fields behind it catches a line cut off inside the
  // title or just after it.
  EXPECT_NE(std::string(text).find(" / " + title + " / 2000 / 77\n"), std::string::npos);
  EXPECT_EQ(xrt_strbuf_destroy(buffer), 0u);
}

TEST_F(TraceTest, ResultsWithCandidatesOrAnError) {
  Candidate candidate = sample_candidate();
  XrtVector* list = nullptr;
  ASSERT_EQ(xrt_vector_create(&list, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(list, &candidate), 0u);
  trace_results("VREL_FP", kOk, list);
  // The same one-element list is passed with an error status. The status wins: the count reads 0,
  // no candidate is listed, and the error is printed as bare hexadecimal digits.
  trace_results("VREL_TUI", Status(0x90820002u), list);
  std::vector<std::string> lines = trace();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "**VREL_FP RESULTS (1)**\n");
  // A search that may only match at position 0 is a starts-with test; the full line is covered by
  // the candidate test.
  EXPECT_EQ(lines[1].rfind("[VREL_MATCH_TYPE_WF:", 0), 0u);
  EXPECT_EQ(lines[2], "**VREL_TUI RESULTS (0)**\n");
  EXPECT_EQ(lines[3], "Error 90820002\n");
  EXPECT_EQ(xrt_vector_destroy(list), 0u);
}

TEST_F(TraceTest, AssociationAndTagRepair) {
  make_query();
  // Album artist and track artist differ so that the tag repair lines below reveal which of the
  // two was used.
  FileInfo* target = make_file("t9", {{QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, "Alpha"},
                                      {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Beta"},
                                      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First"},
                                      {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"},
                                      {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "6"}});
  Candidate candidate = sample_candidate();
  XrtVector* list = nullptr;
  ASSERT_EQ(xrt_vector_create(&list, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(list, &candidate), 0u);
  trace_association(list);
  // The match type selects the wording of the move: an associated id gives "by TUI", an associated
  // text gives "by Text".
  candidate.match_type = VREL_MATCH_TYPE_ASSOCIATED_ID;
  trace_association_move(&candidate, target);
  candidate.match_type = VREL_MATCH_TYPE_ASSOCIATED_TEXT;
  trace_association_move(&candidate, target);
  FileInfo* files[] = {target};
  // The last argument chooses the artist: true prints the album artist "Alpha", false the track
  // artist "Beta".
  trace_tag_repair(files, 1, true);
  trace_tag_repair(files, 1, false);
  std::vector<std::string> lines = trace();
  // Five records for the association, five for each of the two moves and two for each of the two
  // repairs: 5 + 10 + 4 = 19. Each move begins with its own blank line.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0], kStars54);
  EXPECT_EQ(lines[1], "* Album Associate Candidates: 1\n\n");
  EXPECT_EQ(lines[3], "\n");
  EXPECT_EQ(lines[4], kStars54);
  EXPECT_EQ(lines[5], "\n");
  EXPECT_EQ(lines[6], "* Associating by TUI: Track 03 of Result\n");
  EXPECT_EQ(lines[8], "* To Fileinfo Result:\n");
  // The target's track number is not padded here, while the repair lines print the same 6 as
  // "[06]".
  EXPECT_EQ(lines[9], "6) t9 / Alpha / Beta\n");
  EXPECT_EQ(lines[11], "* Associating by Text: Track 03 of Result\n");
  EXPECT_EQ(lines[15], "[06] Alpha / First / Dawn\n");
  EXPECT_EQ(lines[16], "\n");
  EXPECT_EQ(lines[17], "[06] Beta / First / Dawn\n");
  EXPECT_EQ(lines[18], "\n");
  EXPECT_EQ(xrt_vector_destroy(list), 0u);
}

TEST_F(TraceTest, AlbumIdResponseAndLibraryIdBatches) {
  Query* query = make_query();
  make_file("b1");
  Candidate candidate = sample_candidate();
  XrtVector* members = nullptr;
  ASSERT_EQ(xrt_vector_create(&members, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(members, &candidate), 0u);
  Group group;
  group.score = 912;
  group.album_comp = kCompSingleArtist;
  group.highest_track = 3;
  group.track_count = 12;
  group.candidate_count = 1;
  group.candidates = members;
  XrtVector* groups = nullptr;
  ASSERT_EQ(xrt_vector_create(&groups, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(groups, &group), 0u);

  trace_albumid_response_start(query);
  trace_albumid_groups(groups);
  trace_albumid_single(groups);
  trace_albumid_response_end();
  trace_libraryid_batch_start(query->fileinfos, 0, 1);
  trace_libraryid_batch_complete(1, 1);
  std::vector<std::string> lines = trace();
  const std::vector<std::string> group_lines = {"*AlbumID Response (1 AlbumID Vectors)*\n",
                                                "*AlbumID Response 1 of 1*\n",
                                                "AlbumID Results\n",
                                                "Type: :COMP_SINGLEARTIST\n",
                                                "Score: 912\n",
                                                "Top Track Ord: 3\n",
                                                "Total Tracks: 12\n"};
  // One summand per trace call above, in call order, 35 in all. The single response has ten
  // records because it puts its own title line before the same nine that the group listing writes.
  ASSERT_EQ(lines.size(), 5u + 9u + 10u + 3u + 5u + 3u);
  EXPECT_EQ(lines[0], "***********************************\n");
  EXPECT_EQ(lines[1], "**BUILDING ALBUMID RESPONSE START**\n");
  EXPECT_EQ(lines[2], "***********************************\n\n");
  EXPECT_EQ(lines[3], "1 files:\n");
  // Records 5 to 11 are the seven group lines. Record 12 belongs to the group's candidate and
  // record 13 is the total.
  for (size_t i = 0; i < group_lines.size(); ++i) EXPECT_EQ(lines[5 + i], group_lines[i]);
  EXPECT_EQ(lines[13], "Total Results: 1\n");
  EXPECT_EQ(lines[14], "*AlbumID Response SINGLE Complete (1 AlbumID Vectors)*\n");
  EXPECT_EQ(lines[15], group_lines[0]);
  EXPECT_EQ(lines[24], "*********************************\n");
  EXPECT_EQ(lines[25], "**BUILDING ALBUMID RESPONSE END**\n");
  EXPECT_EQ(lines[26], "*********************************\n\n");
  EXPECT_EQ(lines[27], kStars54);
  EXPECT_EQ(lines[28], "**LibraryID Batch Start (0000 of 0001 Complete)**\n");
  // Ruler and blank line arrive as one record here, so the expected text is joined instead of
  // taking two entries.
  EXPECT_EQ(lines[29], std::string(kStars54) + "\n");
  EXPECT_EQ(lines[30], "1 files:\n");
  EXPECT_EQ(lines[32], kStars54);
  EXPECT_EQ(lines[33], "**LibraryID Batch Complete (0001 of 0001 Complete)**\n");
  EXPECT_EQ(lines[34], std::string(kStars54) + "\n");
  EXPECT_EQ(xrt_vector_destroy(groups), 0u);
  EXPECT_EQ(xrt_vector_destroy(members), 0u);
}

// Two runs of ten files with fifteen text requests in all.
TEST_F(TraceTest, StatisticsOfTwoRunsOfTenFiles) {
  Query* query = make_query();
  for (int i = 0; i < 10; ++i) make_file(("s" + std::to_string(i)).c_str());
  MetadataBlock block;
  for (int run = 0; run < 2; ++run) {
    trace_lookup_banner(query);
    // Eight text requests in the first run and seven in the second make fifteen.
    for (int i = 0; i < (run == 0 ? 8 : 7); ++i) trace_request_text("VREL_TXTAPP", block);
  }
  trace_request_tui("1", "t1");
  // Drops the banner and request records only; the counters keep their values for the statistics
  // block.
  manager_.clear_logs();
  trace_statistics_block();
  // Two banners over ten files count 20 files. LPF is lookups divided by files: 15 / 20 = 0.75 for
  // text, 1 / 20 = 0.05 for TUI and 16 / 20 = 0.80 in total.
  const std::vector<std::string> expected = {
      "*****************\n",          "**ORVEX STATS**\n",
      "*****************\n\n",        "File Count:\t20\n\n",
      "Lookup Type\tLookups\tLPF\n",  "TUI:       \t1     \t0.05\n",
      "MUI:       \t0     \t0.00\n",  "Waveform:  \t0     \t0.00\n",
      "Text:      \t15     \t0.75\n", "TOC:       \t0     \t0.00\n",
      "Total:     \t16     \t0.80\n", "\n"};
  EXPECT_EQ(trace(), expected);
}

TEST_F(TraceTest, StatisticsWithoutFilesShowOnlyTheCount) {
  trace_statistics_block();
  // With a file count of 0 the table is left out, as its per-file column would have nothing to
  // divide by.
  const std::vector<std::string> expected = {"*****************\n", "**ORVEX STATS**\n",
                                             "*****************\n\n", "File Count:\t0\n\n"};
  EXPECT_EQ(trace(), expected);
}

TEST_F(TraceTest, NothingWrittenNorCountedWithTheTraceBitOff) {
  Query* query = make_query();
  FileInfo* file = make_file("q1");
  query->run_state.store(0x111);
  // 0x7 holds the bits 1, 2 and 4 but not 8, the level of the trace records.
  manager_.set_mask(0xD0, 0x7);
  manager_.clear_logs();
  ASSERT_FALSE(trace_enabled());
  Candidate candidate = sample_candidate();
  MetadataBlock block;
  FileInfo* files[] = {file};
  trace_lookup_banner(query);
  trace_file_start(query, file, 1);
  trace_request_tui("1", "t");
  trace_request_mui("1", "m");
  trace_request_toc("1");
  trace_request_waveform();
  trace_request_text("VREL_TXTAPP", block);
  // Some of these calls get a null list, so with the bit off they must return without needing one.
  trace_results("VREL_FP", kOk, nullptr);
  trace_candidate(&candidate);
  trace_file_complete(query, file, 1);
  trace_association(nullptr);
  trace_association_move(&candidate, file);
  trace_tag_repair(files, 1, true);
  trace_albumid_response_start(query);
  trace_albumid_groups(nullptr);
  trace_albumid_single(nullptr);
  trace_albumid_response_end();
  trace_libraryid_batch_start(query->fileinfos, 0, 1);
  trace_libraryid_batch_complete(1, 1);
  trace_statistics_block();
  EXPECT_TRUE(trace().empty());
  TraceStatistics s = trace_statistics();
  EXPECT_EQ(s.files + s.tui + s.mui + s.toc + s.waveform + s.text, 0u);
  // The other packages still log: only the trace package is silent.
  manager_.set_mask(0xD0, 0x8);
  EXPECT_TRUE(trace_enabled());
}

}  // namespace
}  // namespace orvex::testing
