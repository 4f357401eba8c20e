// Album completion and groups: the group score arithmetic, the group list, and the album lookups
// that the full album fetch sends (batches per handle, albums shared within the query).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "lookup_builders/lookup_test_support.h"
#include "result/vrel_album.h"

namespace orvex::testing {
namespace {

using platform::LookupCallKind;

struct GroupCase {
  const char* name;
  std::vector<uint32_t> scores;  // text scores of the candidates
  uint32_t track_count;          // T of the last candidate
  uint8_t certified;
  uint32_t album_comp;
  uint32_t expected;
};

TEST(GroupScore, Arithmetic) {
  const GroupCase cases[] = {
      // B = 80 * 10000 / 1, A = 0 for one candidate: (0 + 800000) / 2.
      {"OneCandidate", {80}, 10, 0, kCompMainCanon, 400000},
      {"OneCandidateCertified", {80}, 10, 1, kCompMainCanon, 410000},
      {"CertifiedWithoutComposition", {80}, 10, 1, kCompNone, 420000},
      {"CertifiedThreeTracksNoBonus", {80}, 3, 1, kCompNone, 400000},
      // S = 180, A = 1800000 / 12 = 150000, B = 1800000 / 2 = 900000.
      {"TwoCandidates", {90, 90}, 12, 0, kCompMainCanon, 525000},
      {"TwoCandidatesNoTrackCount", {90, 90}, 0, 1, kCompNone, 450000},
      // S * 10000 passes 32 bits from 430000 on; the score saturates.
      {"BigSumsSaturate", std::vector<uint32_t>(10000, 100), 1, 0, kCompMainCanon, 0xFFFFFFFFu},
      // 32-bit arithmetic would scale 500000 to 705032704 and give 141006 + 70500 here.
      {"BigSumAcrossTracks", std::vector<uint32_t>(5000, 100), 5000, 0, kCompMainCanon, 1000000},
  };
  TestManager manager;
  ASSERT_EQ(quor_orvexfile_initialize(manager.context()), 0u);
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> candidates(c.scores.size());
    XrtVector* list = nullptr;
    ASSERT_EQ(xrt_vector_create(&list, 0, nullptr, nullptr), 0u);
    for (size_t i = 0; i < c.scores.size(); ++i) {
      candidates[i].text_score = c.scores[i];
      candidates[i].block.track_number = static_cast<uint32_t>(i % 7) + 1;
      candidates[i].album_track_count = c.track_count;
      candidates[i].certified = c.certified;
      candidates[i].album_comp = c.album_comp;
      ASSERT_EQ(xrt_vector_add(list, &candidates[i]), 0u);
    }
    XrtVector* groups = nullptr;
    ASSERT_EQ(xrt_vector_create(&groups, 0, nullptr, group_destroy), 0u);
    ASSERT_EQ(group_add(groups, list), 0u);
    void* element = nullptr;
    ASSERT_EQ(xrt_vector_get(groups, 0, &element), 0u);
    const auto* group = static_cast<const Group*>(element);
    EXPECT_EQ(group->score, c.expected);
    EXPECT_EQ(group->candidate_count, c.scores.size());
    EXPECT_EQ(group->track_count, c.track_count);
    EXPECT_EQ(group->certified, c.certified);
    EXPECT_EQ(group->album_comp, c.album_comp);
    EXPECT_EQ(group->highest_track, c.scores.size() >= 7 ? 7u : c.scores.size());
    EXPECT_EQ(group->candidates, list);
    EXPECT_EQ(xrt_vector_destroy(groups), 0u);  // frees the group and its list
  }
  EXPECT_EQ(quor_orvexfile_shutdown(), 0u);
}

TEST(GroupScore, EmptyListIsRefusedAndMemoryFailureLeavesTheListToTheCaller) {
  TestManager manager;
  ASSERT_EQ(quor_orvexfile_initialize(manager.context()), 0u);
  XrtVector* groups = nullptr;
  ASSERT_EQ(xrt_vector_create(&groups, 0, nullptr, group_destroy), 0u);
  XrtVector* empty = nullptr;
  ASSERT_EQ(xrt_vector_create(&empty, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(group_add(groups, empty).code(), QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  EXPECT_EQ(group_add(groups, nullptr).code(), QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  EXPECT_EQ(xrt_vector_destroy(empty), 0u);

  Candidate candidate;
  candidate.text_score = 50;
  XrtVector* list = nullptr;
  ASSERT_EQ(xrt_vector_create(&list, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(list, &candidate), 0u);
  // The group list's storage is grown once before, so that only the group itself is allocated.
  ASSERT_EQ(xrt_vector_add(groups, &candidate), 0u);
  ASSERT_EQ(xrt_vector_remove(groups, 0, nullptr), 0u);
  uint64_t injected = for_each_alloc_failure([&] { return group_add(groups, list).code(); },
                                             [&](const AllocFailureStep& step) {
                                               uint32_t count = 0;
                                               EXPECT_EQ(xrt_vector_count(groups, &count), 0u);
                                               if (step.injected) {
                                                 EXPECT_TRUE(Status(step.status).is_out_of_memory())
                                                     << std::hex << step.status;
                                                 EXPECT_EQ(count, 0u);
                                               } else {
                                                 EXPECT_EQ(step.status, 0u);
                                                 EXPECT_EQ(count, 1u);
                                               }
                                             },
                                             {.cleanup = [&] {
                                               void* element = nullptr;
                                               // A successful add took the list: take the group
                                               // back out without freeing the list.
                                               if (xrt_vector_remove(groups, 0, &element).ok()) {
                                                 static_cast<Group*>(element)->candidates = nullptr;
                                                 group_destroy(element);
                                               }
                                             }});
  EXPECT_GT(injected, 0u);
  EXPECT_EQ(xrt_vector_destroy(list), 0u);
  EXPECT_EQ(xrt_vector_destroy(groups), 0u);
  EXPECT_EQ(quor_orvexfile_shutdown(), 0u);
}

class AlbumTest : public LookupTest {
 protected:
  // A partial candidate of a file on an album, added to the query's list of all candidates.
  Candidate* partial(FileInfo* file, uint32_t tui) {
    auto candidate = std::make_unique<Candidate>();
    candidate->album_tui = tui;
    tags_.push_back("t" + std::to_string(tui));
    candidate->tui_tag = nullptr;
    candidate->match_type = VREL_MATCH_TYPE_TEXT_TRACK;
    candidate->fileinfo = file;
    candidate->context = "quor_ctx_album";
    Candidate* raw = candidate.get();
    made_.push_back(std::move(candidate));
    EXPECT_EQ(xrt_vector_add(query_->candidates, raw), 0u);
    EXPECT_EQ(xrt_vector_add(list_, raw), 0u);
    return raw;
  }

  // A candidate on album held by file (in its list and index and in the query's list, through
  // candidate_add), also put in the test's list; NULL when the file refused it.
  Candidate* held(FileInfo* file, const TestAlbum& album) {
    quor_gdo_handle_t gdo = album_gdo(album);
    Candidate* made = nullptr;
    EXPECT_EQ(candidate_create(query_, gdo, VREL_MATCH_TYPE_TUI, 1, &made), 0u);
    EXPECT_EQ(module_gdo()->gdo_release(gdo), 0u);
    if (made == nullptr) return nullptr;
    Candidate* kept = nullptr;
    EXPECT_EQ(candidate_add(file, made, &kept), 0u);
    candidate_free(made);
    if (kept != nullptr) {
      EXPECT_EQ(xrt_vector_add(list_, kept), 0u);
    }
    return kept;
  }

  void SetUp() override {
    LookupTest::SetUp();
    make_query({{QUOR_VREL_OPTION_LOOKUPMODE, QUOR_LOOKUPMODE_ONLINE}});
    ASSERT_EQ(xrt_vector_create(&list_, 0, nullptr, nullptr), 0u);
    tags_.reserve(100);
  }
  void TearDown() override {
    // The query's list does not own the test's candidates.
    if (query_ != nullptr) {
      EXPECT_EQ(xrt_vector_clear(query_->candidates), 0u);
    }
    EXPECT_EQ(xrt_vector_destroy(list_), 0u);
    for (auto& candidate : made_) {
      if (candidate->gdo != nullptr) {
        EXPECT_EQ(module_gdo()->gdo_release(candidate->gdo), 0u);
      }
    }
    LookupTest::TearDown();
  }

  // Fixes up the TUI tags after all candidates are made (the strings no longer move).
  void fix_tags() {
    for (size_t i = 0; i < made_.size(); ++i) made_[i]->tui_tag = tags_[i].c_str();
  }

  std::vector<size_t> lookups_per_handle() {
    std::vector<size_t> per_handle;
    uint32_t current = 0;
    for (const platform::LookupCall& call : online().calls_of(LookupCallKind::kAdd)) {
      if (call.lookup != current) {
        per_handle.push_back(0);
        current = call.lookup;
      }
      ++per_handle.back();
    }
    return per_handle;
  }

  XrtVector* list_ = nullptr;
  std::vector<std::string> tags_;
  std::vector<std::unique_ptr<Candidate>> made_;
};

TEST_F(AlbumTest, FortyFiveAlbumsGoInHandlesOfTwentyTwentyAndFive) {
  FileInfo* file = make_file("f1");
  for (uint32_t tui = 1; tui <= 45; ++tui) partial(file, 1000 + tui);
  fix_tags();
  online().clear_calls();
  EXPECT_EQ(album_refetch(query_, list_, false), 0u);
  EXPECT_EQ(lookups_per_handle(), (std::vector<size_t>{20, 20, 5}));
  EXPECT_EQ(online().calls_of(LookupCallKind::kExecute).size(), 3u);
  EXPECT_EQ(online().calls_of(LookupCallKind::kRelease).size(), 3u);
  // Albums without answer stay partial; every response is asked for.
  EXPECT_EQ(online().calls_of(LookupCallKind::kResponseGet).size(), 45u);
  EXPECT_EQ(online().lookups_live(), 0u);
}

TEST_F(AlbumTest, ThreeFilesOnOneAlbumSendOneAlbumLookup) {
  for (const char* ident : {"a", "b", "c"}) partial(make_file(ident), 4242);
  fix_tags();
  online().clear_calls();
  album_refetch(query_, list_, true).ignore();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "create", "add 4242 quor_lookup_type_album vrel 0",
                         "data 4242 tui=4242 #1", "data 4242 tui_tag=t4242 #1",
                         "option 4242 cache_usage=quor_lookup_option_value_cache_default",
                         "execute", "response 4242", "release"}));
  // Each album lookup is announced for its candidate's file.
  EXPECT_EQ(host_.status_codes, std::vector<uint32_t>{QUOR_ORVEXFILE_CALLBACK_STATUS_LOOKUP});
}

// A candidate reaches the album of another only through its file's index (where candidate_add
// merges the completed copy), so the file's candidates here are held by the file as a run leaves
// them, not placed in the lists by hand.
TEST_F(AlbumTest, AlbumCompleteInAnotherFileIsReusedWithoutLookup) {
  FileInfo* first = make_file("a");
  FileInfo* second = make_file("b");
  TestAlbum album;
  album.tui = 77;
  album.tag = "t77";
  album.title = "LP";
  album.artist = "Band";
  album.track_count = 2;
  album.tracks = {{1, 7701, "One"}, {2, 7702, "Two"}};
  album.full_result = true;
  Candidate* complete = held(first, album);
  ASSERT_NE(complete, nullptr);
  ASSERT_EQ(complete->full_result, 1u);
  album.full_result = false;
  Candidate* reused = held(second, album);
  TestAlbum other = album;
  other.tui = 78;
  other.tag = "t78";
  Candidate* fetched = held(second, other);
  ASSERT_NE(reused, nullptr);
  ASSERT_NE(fetched, nullptr);
  ASSERT_EQ(reused->full_result, 0u);
  online().clear_calls();
  EXPECT_EQ(album_refetch(query_, list_, false), 0u);
  std::vector<std::string> idents;
  for (const platform::LookupCall& call : online().calls_of(LookupCallKind::kAdd)) {
    idents.push_back(call.ident);
  }
  EXPECT_EQ(idents, std::vector<std::string>{"78"});
  // The album of the first file completed the second file's candidate on it.
  EXPECT_EQ(reused->full_result, 1u);
  EXPECT_EQ(fetched->full_result, 0u);  // the service had no answer for it
}

TEST_F(AlbumTest, SatisfiedAndUnfetchableCandidatesSendNothing) {
  FileInfo* file = make_file("a");
  partial(file, 5)->full_result = 1;
  partial(file, 0);  // no album TUI: not an album the service can complete
  fix_tags();
  online().clear_calls();
  EXPECT_EQ(album_refetch(query_, list_, false), 0u);
  EXPECT_TRUE(online().calls().empty());
}

TEST_F(AlbumTest, ComponentFailureInEachOperationEndsTheFetch) {
  FileInfo* file = make_file("a");
  for (uint32_t tui = 1; tui <= 3; ++tui) partial(file, tui);
  fix_tags();
  constexpr quor_status_t kFailure = 0x90990005u;
  for (LookupCallKind kind :
       {LookupCallKind::kCreate, LookupCallKind::kAdd, LookupCallKind::kDataAdd,
        LookupCallKind::kOptionSet, LookupCallKind::kExecute, LookupCallKind::kResponseGet}) {
    SCOPED_TRACE(platform::lookup_call_name(kind));
    online().clear_calls();
    online().reset_failures();
    online().fail_call(kind, kFailure, 1);
    EXPECT_EQ(album_refetch(query_, list_, false).code(), kFailure);
    EXPECT_EQ(online().lookups_live(), 0u);
  }
}

TEST_F(AlbumTest, AllocationFailureInARefetch) {
  FileInfo* file = make_file("a");
  for (uint32_t tui = 1; tui <= 25; ++tui) partial(file, tui);
  fix_tags();
  uint64_t injected = for_each_alloc_failure(
      [&] { return album_refetch(query_, list_, false).code(); },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_TRUE(Status(step.status).failed()) << std::hex << step.status;
        }
        EXPECT_EQ(online().lookups_live(), 0u);
      });
  EXPECT_GT(injected, 0u);
}

TEST_F(AlbumTest, GroupListResetReplacesTheList) {
  ASSERT_EQ(group_list_reset(query_), 0u);
  XrtVector* first = query_->groups;
  ASSERT_NE(first, nullptr);
  Candidate candidate;
  candidate.text_score = 10;
  XrtVector* list = nullptr;
  ASSERT_EQ(xrt_vector_create(&list, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(list, &candidate), 0u);
  ASSERT_EQ(group_add(query_->groups, list), 0u);
  ASSERT_EQ(group_list_reset(query_), 0u);
  uint32_t count = 1;
  EXPECT_EQ(xrt_vector_count(query_->groups, &count), 0u);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace orvex::testing
