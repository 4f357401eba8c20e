// Album groups over match records made by the test: how records become groups (conflicts,
// duplicated tracks), the group order and its score ratio, the single-result selection, the
// re-identification of files placed by text association, the finishing loop, large groups and
// allocation failure.
#include "modes/vrel_album_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "common/test_manager.h"
#include "lookup_builders/lookup_test_support.h"
#include "result/vrel_album.h"

namespace orvex::testing {
namespace {

// One match record of a scenario: the file (by index), its album, track, score and kind.
struct Record {
  int file;
  uint32_t album;
  uint32_t track;
  uint32_t score;
  uint32_t match_type = VREL_MATCH_TYPE_TEXT_TRACK;
  uint32_t album_tracks = 12;
  uint32_t album_comp = kCompMainCanon;
};

class AlbumGroupsTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    make_query();
    query_->run_state.store(kRunStateAlbumId | kRunStateSingle);
  }
  void TearDown() override {
    // The records are the test's: the query's list lets go of them before the query goes.
    while (list_size(query_->candidates) > 0) {
      EXPECT_EQ(xrt_vector_remove(query_->candidates, 0, nullptr), 0u);
    }
    LookupTest::TearDown();
  }

  static uint32_t list_size(XrtVector* list) {
    uint32_t count = 0;
    EXPECT_EQ(xrt_vector_count(list, &count), 0u);
    return count;
  }

  FileInfo* file_at(int index) {
    while (static_cast<int>(files_.size()) <= index) {
      std::string ident = "f" + std::to_string(files_.size());
      files_.push_back(make_file(ident.c_str()));
    }
    return files_[index];
  }

  Candidate* add_record(const Record& record) {
    Candidate& made = records_.emplace_back();
    made.fileinfo = file_at(record.file);
    made.album_tui = record.album;
    made.block.track_number = record.track;
    made.text_score = record.score;
    made.match_type = record.match_type;
    made.album_track_count = record.album_tracks;
    made.album_comp = record.album_comp;
    made.full_result = 1;
    EXPECT_EQ(xrt_vector_add(query_->candidates, &made), 0u);
    return &made;
  }
  void add_records(const std::vector<Record>& records) {
    for (const Record& record : records) add_record(record);
  }

  // The groups as "album[file.track ...]" in list order.
  std::vector<std::string> groups() {
    std::vector<std::string> out;
    const uint32_t count = list_size(query_->groups);
    for (uint32_t g = 0; g < count; ++g) {
      void* element = nullptr;
      EXPECT_EQ(xrt_vector_get(query_->groups, g, &element), 0u);
      const auto* group = static_cast<const Group*>(element);
      std::string line;
      const uint32_t members = list_size(group->candidates);
      for (uint32_t m = 0; m < members; ++m) {
        void* member = nullptr;
        EXPECT_EQ(xrt_vector_get(group->candidates, m, &member), 0u);
        const auto* candidate = static_cast<const Candidate*>(member);
        if (line.empty()) line = std::to_string(candidate->album_tui) + "[";
        line += (m > 0 ? " " : "") + std::string(candidate->fileinfo->ident.get()) + "." +
                std::to_string(candidate->block.track_number);
      }
      out.push_back(line + "]");
    }
    return out;
  }
  Group* group_at(uint32_t index) {
    void* element = nullptr;
    EXPECT_EQ(xrt_vector_get(query_->groups, index, &element), 0u);
    return static_cast<Group*>(element);
  }

  std::deque<Candidate> records_;
  std::vector<FileInfo*> files_;
};

struct BuildCase {
  const char* name;
  std::vector<Record> records;
  std::vector<std::string> groups;
};

TEST_F(AlbumGroupsTest, BuildsGroupsByAlbumWithConflictsAndDuplicatedTracks) {
  const std::vector<BuildCase> cases = {
      {"one album, one file per track",
       {{0, 100, 1, 90}, {1, 100, 2, 80}, {2, 100, 3, 70}},
       {"100[f0.1 f1.2 f2.3]"}},
      {"two files on track 3: two groups, the better-scored first",
       {{1, 100, 3, 70}, {0, 100, 3, 90}},
       {"100[f0.3]", "100[f1.3]"}},
      {"a file with two tracks keeps its higher-scored one",
       {{0, 100, 2, 60}, {1, 100, 3, 80}, {0, 100, 5, 90}},
       {"100[f1.3 f0.5]"}},
      {"a lower-scored second track of a file is passed over",
       {{0, 100, 2, 90}, {1, 100, 3, 80}, {0, 100, 5, 60}},
       {"100[f0.2 f1.3]"}},
      {"a file may be placed in two albums",
       {{0, 100, 1, 90}, {1, 100, 2, 90}, {0, 200, 4, 80}},
       {"100[f0.1 f1.2]", "200[f0.4]"}},
      {"competitors of a track form a further group with the rest of its files",
       {{0, 100, 1, 95}, {1, 100, 1, 85}, {2, 100, 2, 90}, {3, 100, 3, 90}},
       {"100[f0.1 f2.2 f3.3]", "100[f1.1]"}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    while (list_size(query_->candidates) > 0) {
      ASSERT_EQ(xrt_vector_remove(query_->candidates, 0, nullptr), 0u);
    }
    records_.clear();
    add_records(c.records);
    ASSERT_EQ(album_groups_build(query_), 0u);
    EXPECT_EQ(groups(), c.groups);
  }
}

// Two files that tie on album, track, score and path template go by their place in the query,
// whichever of their records lies first in memory (the test's records lie in the order added), so
// that the same files always give the same groups.
TEST_F(AlbumGroupsTest, TiedFilesGoByTheirPlaceInTheQueryNotByWhereTheirRecordsLie) {
  file_at(1);  // f0 is the query's first file, f1 its second
  const std::vector<std::vector<Record>> orders = {
      {{0, 100, 1, 90}, {1, 100, 1, 90}, {0, 100, 2, 80}, {1, 100, 2, 80}},
      {{1, 100, 2, 80}, {1, 100, 1, 90}, {0, 100, 2, 80}, {0, 100, 1, 90}},
  };
  for (size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    while (list_size(query_->candidates) > 0) {
      ASSERT_EQ(xrt_vector_remove(query_->candidates, 0, nullptr), 0u);
    }
    records_.clear();
    add_records(orders[o]);
    ASSERT_EQ(album_groups_build(query_), 0u);
    // f0 takes track 1; f1, passed over there, takes track 2; the group of the competitors for
    // track 1 and 2 follows, and the order of the two groups of one album goes by their files too.
    EXPECT_EQ(groups(), (std::vector<std::string>{"100[f0.1 f1.2]", "100[f1.1 f0.2]"}));
  }
}

TEST_F(AlbumGroupsTest, GroupScoresOfThousandsOfFilesDoNotOverflow) {
  // 5000 files at 100 on a 5000-track album: the text score sum scaled by 10000 is 5e9, above
  // 32 bits; the group score is 1000000.
  constexpr uint32_t kFiles = 5000;
  for (uint32_t i = 0; i < kFiles; ++i) {
    add_record({static_cast<int>(i), 100, i + 1, 100, VREL_MATCH_TYPE_TEXT_TRACK, kFiles});
  }
  ASSERT_EQ(album_groups_build(query_), 0u);
  ASSERT_EQ(list_size(query_->groups), 1u);
  EXPECT_EQ(group_at(0)->candidate_count, kFiles);
  EXPECT_EQ(group_at(0)->score, 1000000u);
}

// Two groups of one member each, with the given scores and compositions, compared directly.
struct OrderCase {
  uint32_t score_a;
  uint32_t comp_a;
  uint32_t score_b;
  uint32_t comp_b;
  bool a_first;
};

TEST_F(AlbumGroupsTest, GroupOrderGoesByScoreOnlyWhenTheRatioIsAtMost91) {
  const std::vector<OrderCase> cases = {
      {900000, kCompMultiArtist, 1000000, kCompMainCanon, false},  // ratio 90: by score
      {920000, kCompMainCanon, 1000000, kCompMultiArtist, true},   // ratio 92: composition first
      {910000, kCompMainCanon, 1000000, kCompMultiArtist, false},  // ratio 91: by score
      // Near the top of the range (L + 1) * 100 needs more than 32 bits; the ratio is 99.
      {4294967000u, kCompMainCanon, 4294967295u, kCompMultiArtist, true},
      {4294967295u, kCompMultiArtist, 4294967000u, kCompMainCanon, false},
      // Equal composition: the higher score first.
      {920000, kCompMainCanon, 1000000, kCompMainCanon, false},
  };
  Candidate first_a;
  Candidate first_b;
  first_a.album_tui = 1;
  first_b.album_tui = 2;
  first_a.match_type = first_b.match_type = VREL_MATCH_TYPE_TEXT_TRACK;
  XrtVector* members_a = nullptr;
  XrtVector* members_b = nullptr;
  ASSERT_EQ(xrt_vector_create(&members_a, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_create(&members_b, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(members_a, &first_a), 0u);
  ASSERT_EQ(xrt_vector_add(members_b, &first_b), 0u);
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.score_a) + " vs " + std::to_string(c.score_b));
    Group a;
    Group b;
    a.candidates = members_a;
    b.candidates = members_b;
    a.candidate_count = b.candidate_count = 1;
    a.score = c.score_a;
    b.score = c.score_b;
    a.album_comp = first_a.album_comp = c.comp_a;
    b.album_comp = first_b.album_comp = c.comp_b;
    EXPECT_EQ(album_group_compare(&a, &b) < 0, c.a_first);
    EXPECT_EQ(album_group_compare(&b, &a) < 0, !c.a_first);
  }
  EXPECT_EQ(xrt_vector_destroy(members_a), 0u);
  EXPECT_EQ(xrt_vector_destroy(members_b), 0u);
}

TEST_F(AlbumGroupsTest, GroupOrderOfSingleMembersByMatchTypeAndFingerprintComposition) {
  // Higher match type first, unless both are fingerprint types: then lower composition first.
  add_records({{0, 100, 1, 90, VREL_MATCH_TYPE_TEXT_TRACK, 12, kCompMainCanon},
               {1, 200, 1, 50, VREL_MATCH_TYPE_TUI, 12, kCompMultiArtist},
               {2, 300, 1, 95, VREL_MATCH_TYPE_WF, 12, kCompMultiArtist},
               {3, 400, 1, 40, VREL_MATCH_TYPE_TEXT_ON_WF, 12, kCompMainCanon}});
  ASSERT_EQ(album_groups_build(query_), 0u);
  EXPECT_EQ(groups(),
            (std::vector<std::string>{"200[f1.1]", "400[f3.1]", "300[f2.1]", "100[f0.1]"}));
}

TEST_F(AlbumGroupsTest, SelectionDropsAWeakSmallGroupOfTextAssociations) {
  for (int i = 0; i < 10; ++i) add_record({i, 100, static_cast<uint32_t>(i + 1), 90});
  add_records({{10, 200, 1, 70, VREL_MATCH_TYPE_ASSOCIATED_TEXT},
               {11, 200, 2, 60, VREL_MATCH_TYPE_ASSOCIATED_TEXT}});
  ASSERT_EQ(album_groups_build(query_), 0u);
  ASSERT_EQ(list_size(query_->groups), 2u);
  ASSERT_EQ(album_groups_select_single(query_), 0u);
  ASSERT_EQ(list_size(query_->groups), 1u);
  EXPECT_EQ(group_at(0)->candidate_count, 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(files_[i]->group_number, 1u);
    EXPECT_EQ(records_[i].chosen, 1u);
  }
  EXPECT_EQ(files_[10]->group_number, 0u);
  EXPECT_EQ(files_[11]->group_number, 0u);
  EXPECT_EQ(records_[10].chosen, 0u);
  EXPECT_EQ(records_[11].chosen, 0u);
}

TEST_F(AlbumGroupsTest, SelectionKeepsAWeakGroupWithAStrongMember) {
  struct KeepCase {
    const char* name;
    uint32_t match_type;
    uint32_t score;
    bool kept;
  };
  const std::vector<KeepCase> cases = {
      {"text association at 74", VREL_MATCH_TYPE_ASSOCIATED_TEXT, 74, false},
      {"text association at 75", VREL_MATCH_TYPE_ASSOCIATED_TEXT, 75, true},
      {"fingerprint on text at 50", VREL_MATCH_TYPE_TEXT_ON_WF, 50, false},
      {"fingerprint at 50", VREL_MATCH_TYPE_WF, 50, true},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    while (list_size(query_->candidates) > 0) {
      ASSERT_EQ(xrt_vector_remove(query_->candidates, 0, nullptr), 0u);
    }
    records_.clear();
    for (int i = 0; i < 5; ++i) add_record({i, 100, static_cast<uint32_t>(i + 1), 90});
    add_records(
        {{5, 200, 1, 40, VREL_MATCH_TYPE_ASSOCIATED_TEXT}, {6, 200, 2, c.score, c.match_type}});
    ASSERT_EQ(album_groups_build(query_), 0u);
    ASSERT_EQ(album_groups_select_single(query_), 0u);
    EXPECT_EQ(list_size(query_->groups), c.kept ? 2u : 1u);
    EXPECT_EQ(files_[6]->group_number, c.kept ? 2u : 0u);
  }
}

TEST_F(AlbumGroupsTest, SelectionTakesChosenFilesOutOfLaterGroupsAndSortsAgain) {
  // Albums of 3 tracks: no group is weak. f0 is in A and in B; once A is chosen, B keeps only f1
  // and is scored again, which moves C (two members) in front of it.
  add_records({{0, 100, 1, 90, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {2, 100, 2, 90, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {3, 100, 3, 90, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {0, 200, 1, 95, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {1, 200, 2, 95, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {4, 300, 1, 50, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {5, 300, 2, 50, VREL_MATCH_TYPE_TEXT_TRACK, 3}});
  ASSERT_EQ(album_groups_build(query_), 0u);
  EXPECT_EQ(groups(),
            (std::vector<std::string>{"100[f0.1 f2.2 f3.3]", "200[f0.1 f1.2]", "300[f4.1 f5.2]"}));
  ASSERT_EQ(album_groups_select_single(query_), 0u);
  EXPECT_EQ(groups(),
            (std::vector<std::string>{"100[f0.1 f2.2 f3.3]", "300[f4.1 f5.2]", "200[f1.2]"}));
  const Group* rescored = group_at(2);
  EXPECT_EQ(rescored->candidate_count, 1u);
  EXPECT_EQ(rescored->score, 95u * 10000u / 2u);
  EXPECT_EQ(rescored->highest_track, 2u);
  EXPECT_EQ(files_[0]->group_number, 1u);
  EXPECT_EQ(files_[4]->group_number, 2u);
  EXPECT_EQ(files_[1]->group_number, 3u);
  EXPECT_EQ(records_[3].chosen, 0u);  // f0's record of album 200 lost to album 100
}

TEST_F(AlbumGroupsTest, RemovingTheOnlyMemberRemovesTheGroup) {
  add_records({{0, 100, 1, 90, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {1, 100, 2, 90, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {0, 200, 1, 95, VREL_MATCH_TYPE_TEXT_TRACK, 3}});
  ASSERT_EQ(album_groups_build(query_), 0u);
  ASSERT_EQ(list_size(query_->groups), 2u);
  ASSERT_EQ(album_groups_remove_file(query_->groups, 0, files_[0]), 0u);
  EXPECT_EQ(groups(), (std::vector<std::string>{"100[f0.1 f1.2]"}));
}

// Files that have had no lookup, held only by text association in a small group.
class AlbumGroupsReidentifyTest : public AlbumGroupsTest {
 protected:
  void SetUp() override {
    AlbumGroupsTest::SetUp();
    quor_gdo_handle_t empty = album_response({});
    online().set_default_response(empty);
    EXPECT_EQ(module_gdo()->gdo_release(empty), 0u);
    for (int i = 0; i < 3; ++i) {
      FileInfo* file = file_at(i);
      std::string title = "Song " + std::to_string(i);
      quor_orvexfile_fileinfo_handle_t handle = handle_of_fileinfo(file);
      ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(handle, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                     title.c_str()),
                0u);
      ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(handle, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST,
                                                     "Someone"),
                0u);
      add_record({i, 100, static_cast<uint32_t>(i + 1), 80, VREL_MATCH_TYPE_ASSOCIATED_TEXT});
    }
  }
  size_t lookups_added() { return online().calls_of(platform::LookupCallKind::kAdd).size(); }
};

TEST_F(AlbumGroupsReidentifyTest, FilesOfATextAssociatedGroupAreIdentifiedOnce) {
  ASSERT_EQ(album_groups_build(query_), 0u);
  ASSERT_EQ(album_groups_select_single(query_), 0u);
  uint32_t identified = 0;
  ASSERT_EQ(album_groups_reidentify(query_, &identified), 0u);
  EXPECT_EQ(identified, 3u);
  const size_t first_round = lookups_added();
  EXPECT_GE(first_round, 3u);
  for (FileInfo* file : files_) EXPECT_NE(file->lookup_done, 0u);
  // They have had their lookup now: a second pass sends nothing.
  ASSERT_EQ(album_groups_reidentify(query_, &identified), 0u);
  EXPECT_EQ(identified, 0u);
  EXPECT_EQ(lookups_added(), first_round);
}

TEST_F(AlbumGroupsReidentifyTest, AGroupWithAMemberFoundOtherwiseIsLeftAlone) {
  records_[1].match_type = VREL_MATCH_TYPE_TEXT_TRACK;
  ASSERT_EQ(album_groups_build(query_), 0u);
  uint32_t identified = 7;
  ASSERT_EQ(album_groups_reidentify(query_, &identified), 0u);
  EXPECT_EQ(identified, 0u);
  EXPECT_EQ(lookups_added(), 0u);
}

TEST_F(AlbumGroupsReidentifyTest, FinishingLoopBuildsAgainOnceAndEndsWithTheGroups) {
  ASSERT_EQ(album_groups_finish(query_), 0u);
  // One round of lookups (one per file at most per kind), then the loop ended.
  const size_t sent = lookups_added();
  EXPECT_GE(sent, 3u);
  for (FileInfo* file : files_) EXPECT_NE(file->lookup_done, 0u);
  EXPECT_EQ(groups(), (std::vector<std::string>{"100[f0.1 f1.2 f2.3]"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records_[i].chosen, 1u);
  // Nothing more is looked up when the loop is run again.
  ASSERT_EQ(album_groups_finish(query_), 0u);
  EXPECT_EQ(lookups_added(), sent);
}

TEST_F(AlbumGroupsTest, AllResultsRunBuildsWithoutSelection) {
  query_->run_state.store(kRunStateAlbumId | kRunStateAll);
  for (int i = 0; i < 10; ++i) add_record({i, 100, static_cast<uint32_t>(i + 1), 90});
  add_record({10, 200, 1, 40, VREL_MATCH_TYPE_ASSOCIATED_TEXT});
  ASSERT_EQ(album_groups_finish(query_), 0u);
  EXPECT_EQ(list_size(query_->groups), 2u);
  EXPECT_EQ(records_[10].chosen, 0u);
  EXPECT_EQ(files_[10]->group_number, 0u);
}

TEST_F(AlbumGroupsTest, AllocationFailureInBuildingAndSelectionLeaksNothing) {
  add_records({{0, 100, 2, 60, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {1, 100, 3, 80, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {0, 100, 5, 90, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {2, 100, 3, 70, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {1, 200, 1, 95, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {3, 200, 2, 95, VREL_MATCH_TYPE_TEXT_TRACK, 3},
               {2, 300, 1, 50, VREL_MATCH_TYPE_TEXT_TRACK, 3}});
  AllocFailureOptions options;
  options.cleanup = [&] { query_->groups.reset(); };
  const uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        Status status = album_groups_build(query_);
        if (status.ok()) status = album_groups_select_single(query_);
        return status.code();
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_TRUE(Status(step.status).is_out_of_memory()) << std::hex << step.status;
          // A failed build leaves no file placed by a discarded list.
          for (FileInfo* file : files_) EXPECT_EQ(file->holder, nullptr);
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_EQ(list_size(query_->groups), 3u);
        }
      },
      options);
  EXPECT_GT(injected, 3u);
}

}  // namespace
}  // namespace orvex::testing
