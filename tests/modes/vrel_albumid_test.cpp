// AlbumID end to end on the scripted lookup component: entry refusals, the tag repair, the online
// path over scripted AlbumID answers (good and broken), and the association of a resolved MUI.
#include "modes/vrel_albumid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "fileinfo/vrel_fileinfo_collection.h"
#include "lookup_builders/lookup_test_support.h"
#include "manager/quor_manager_testing.h"
#include "modes/vrel_albumid_assoc.h"
#include "result/vrel_album.h"
#include "result/vrel_gdo.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex::testing {
namespace {

constexpr const char* kTypeAlbumId = "quor_lookup_type_albumid";
constexpr const char* kTypeAlbum = "quor_lookup_type_album";

// What the host saw, in order, as short lines.
struct Host {
  std::vector<std::string> events;
};

std::string ident_of(quor_orvexfile_fileinfo_handle_t file) {
  const char* ident = nullptr;
  if (quor_orvexfile_fileinfo_metadata_get(file, QUOR_VREL_FILEINFO_VALUE_IDENT, &ident, nullptr) !=
          0 ||
      ident == nullptr) {
    return "?";
  }
  return ident;
}

void on_status(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
               uint32_t status, uint32_t, uint32_t, uint8_t*) {
  char code[16];
  std::snprintf(code, sizeof(code), "%x", status);
  static_cast<Host*>(data)->events.push_back(std::string(code) + " " + ident_of(file));
}
void on_metadata(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
                 uint32_t, uint8_t*) {}
void on_fingerprint(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                    uint32_t, uint32_t, uint8_t*) {}
void on_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t response,
              uint32_t position, uint32_t count, uint8_t*) {
  static_cast<Host*>(data)->events.push_back("found " + std::to_string(position) + "/" +
                                             std::to_string(count) + " " +
                                             gdo_value(response, kValResultCount));
}
void on_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                  uint32_t, uint32_t, uint8_t*) {
  static_cast<Host*>(data)->events.push_back("notfound " + ident_of(file));
}
void on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  char code[16];
  std::snprintf(code, sizeof(code), "%x", result);
  static_cast<Host*>(data)->events.push_back(std::string("complete ") + code);
}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, on_fingerprint, on_metadata,
                                                   on_found,  on_not_found,   on_complete};

TestAlbum album(uint32_t tui, const char* title, const char* artist, uint32_t tracks) {
  static const char* const kTitles[] = {"One", "Two", "Three", "Four", "Five", "Six"};
  TestAlbum made;
  made.tui = tui;
  made.tag = "tag";
  made.title = title;
  made.artist = artist;
  made.type = "quor_albumtype_maincannon";
  made.track_count = tracks;
  made.full_result = true;
  for (uint32_t k = 1; k <= tracks; ++k) {
    made.tracks.push_back({k, tui * 100 + k, kTitles[(k - 1) % 6], 2001, artist});
  }
  return made;
}

// One album of a service AlbumID answer: the album and the (track, ident) pairs it matched.
struct ServiceAlbum {
  TestAlbum album;
  std::vector<std::pair<const char*, const char*>> matched;  // track text, ident (NULL: left out)
};

quor_gdo_handle_t albumid_response(const std::vector<ServiceAlbum>& albums) {
  platform::GdoBuilder builder("quor_ctx_response_album");
  builder.add_value(builder.root(), "quor_val_resultcount", std::to_string(albums.size()).c_str());
  for (const ServiceAlbum& entry : albums) {
    platform::GdoBuilder::Node node =
        add_album(builder, builder.root(), "quor_ctx_album!", entry.album);
    for (const auto& [track, ident] : entry.matched) {
      if (track != nullptr) builder.add_value(node, "quor_val_track_matched", track);
      if (ident != nullptr) builder.add_value(node, "quor_val_track_matched_ident", ident);
    }
  }
  quor_gdo_handle_t gdo = nullptr;
  EXPECT_EQ(builder.build(&gdo), 0u);
  return gdo;
}

class AlbumIdTest : public ModeTest {
 protected:
  void SetUp() override {
    ModeTest::SetUp();
    make_query(&kCallbacks, &host_);
  }

  void online_mode() {
    ASSERT_EQ(quor_orvexfile_query_option_set(query_handle_, "quor_vrel_option_online_processing",
                                              "true"),
              0u);
  }

  // Scripts an answer of the online service; the component holds its own reference.
  void answer(const platform::LookupMatch& match, quor_gdo_handle_t response) {
    online().add_response(match, response);
    EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  }

  void answer_albumid(quor_gdo_handle_t response) {
    online().add_response({kTypeAlbumId, {}}, response);
    EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  }

  uint32_t group_count() {
    uint32_t count = 0;
    EXPECT_EQ(xrt_vector_count(query_->groups, &count), 0u);
    return count;
  }

  static std::string value(FileInfo* file, const char* key) {
    const char* text = nullptr;
    if (quor_orvexfile_fileinfo_metadata_get(handle_of_fileinfo(file), key, &text, nullptr) != 0 ||
        text == nullptr) {
      return "";
    }
    return text;
  }

  static uint32_t candidates_of(FileInfo* file) {
    uint32_t count = 0;
    EXPECT_EQ(xrt_vector_count(file->candidates, &count), 0u);
    return count;
  }

  // Drops what a run left: the groups and every file's candidates, statuses back to 0.
  void forget_results() {
    // The thread's error record holds the last failure's texts until the next record.
    EXPECT_EQ(module_error_info()->error_set(0, 0, nullptr, nullptr), 0u);
    // A start that failed while opening the lookup service leaves the query without it; the next
    // start opens it again.
    if (query_->lookup == nullptr) {
      ScopedLock guard(query_->lock);
      EXPECT_EQ(lookup_service_open(query_), 0u);
    }
    // A run that failed early may have left the query without a group list: it gets its empty
    // list back, as every run start would make it.
    if (query_->groups == nullptr) {
      ScopedLock guard(query_->lock);
      EXPECT_EQ(group_list_reset(query_), 0u);
    }
    EXPECT_EQ(xrt_vector_clear(query_->groups), 0u);
    uint32_t count = 0;
    EXPECT_EQ(xrt_vector_count(query_->fileinfos, &count), 0u);
    for (uint32_t i = 0; i < count; ++i) {
      void* element = nullptr;
      EXPECT_EQ(xrt_vector_get(query_->fileinfos, i, &element), 0u);
      auto* file = static_cast<FileInfo*>(element);
      ScopedLock guard(file->lock);
      EXPECT_EQ(xrt_vector_clear(file->candidates), 0u);
      file->status.store(kFileInfoNotProcessed);
    }
  }

  Host host_;
};

// The message of this thread's last error record.
std::string last_error_message() {
  quor_error_record_t record{};
  if (module_error_info()->error_get(&record) != 0 || record.message == 0) return "";
  return reinterpret_cast<const char*>(record.message);
}

// The files of the query as a run list.
Owner<XrtVector> run_list(Query* query) {
  Owner<XrtVector> files;
  EXPECT_EQ(xrt_vector_create(files.out(), 0, nullptr, nullptr), 0u);
  uint32_t count = 0;
  EXPECT_EQ(xrt_vector_count(query->fileinfos, &count), 0u);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    EXPECT_EQ(xrt_vector_get(query->fileinfos, i, &element), 0u);
    static_cast<FileInfo*>(element)->position = i + 1;
    EXPECT_EQ(xrt_vector_add(files, element), 0u);
  }
  return files;
}

TEST_F(AlbumIdTest, EntryRefusesBadFlagsEmptyQueriesAndASecondStart) {
  EXPECT_STATUS(quor_orvexfile_query_do_albumid(query_handle_, 0), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_do_albumid(query_handle_, 0x2), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_do_albumid(nullptr, RUN_FLAG_DEFAULT),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_DEFAULT),
                QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  EXPECT_EQ(last_error_message(), "No fileinfo's found, Nothing to do.");
  EXPECT_TRUE(host_.events.empty());

  make_file("f1", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dawn"}});
  query_->run_state.store(kRunStateAlbumId | kRunStateSingle | kRunStateRunning);
  EXPECT_STATUS(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_DEFAULT),
                QUOR_ORVEXFILE_E_BUSY);
  EXPECT_EQ(last_error_message(), "Still processing previous query.");
  query_->run_state.store(0);
}

// Tag repair scenarios: titles, albums, artists and track numbers of the files, and what they
// read afterwards.
struct RepairCase {
  const char* name;
  std::vector<std::vector<const char*>> files;  // title, album, artist, track number
  std::vector<std::vector<std::string>> after;  // title, album, artist, in sorted order
};

TEST_F(AlbumIdTest, TagRepairSwapsRunsOfFourOrMore) {
  const std::vector<RepairCase> cases = {
      {"five Greatest Hits files: album and titles swapped",
       {{"Greatest Hits", "Song C", "Band", "3"},
        {"Greatest Hits", "Song A", "Band", "1"},
        {"Greatest Hits", "Song E", "Band", "5"},
        {"Greatest Hits", "Song B", "Band", "2"},
        {"Greatest Hits", "Song D", "Band", "4"}},
       {{"Song A", "Greatest Hits", "Band"},
        {"Song B", "Greatest Hits", "Band"},
        {"Song C", "Greatest Hits", "Band"},
        {"Song D", "Greatest Hits", "Band"},
        {"Song E", "Greatest Hits", "Band"}}},
      {"three such files: nothing swapped",
       {{"Greatest Hits", "Song C", "Band", "3"},
        {"Greatest Hits", "Song A", "Band", "1"},
        {"Greatest Hits", "Song B", "Band", "2"}},
       {{"Greatest Hits", "Song A", "Band"},
        {"Greatest Hits", "Song B", "Band"},
        {"Greatest Hits", "Song C", "Band"}}},
      {"one album, four artists in the title field: artist and title swapped",
       {{"Nightfall", "Record", "Tune 1", "1"},
        {"Nightfall", "Record", "Tune 2", "2"},
        {"Nightfall", "Record", "Tune 3", "3"},
        {"Nightfall", "Record", "Tune 4", "4"}},
       {{"Tune 1", "Record", "Nightfall"},
        {"Tune 2", "Record", "Nightfall"},
        {"Tune 3", "Record", "Nightfall"},
        {"Tune 4", "Record", "Nightfall"}}},
      {"one album and one artist: a real album of one title is left alone",
       {{"Intro", "Record", "Band", "1"},
        {"Intro", "Record", "Band", "2"},
        {"Intro", "Record", "Band", "3"},
        {"Intro", "Record", "Band", "4"}},
       {{"Intro", "Record", "Band"},
        {"Intro", "Record", "Band"},
        {"Intro", "Record", "Band"},
        {"Intro", "Record", "Band"}}},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    unplace_candidates();
    EXPECT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
    ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &host_, &query_handle_), 0u);
    query_ = reinterpret_cast<Query*>(query_handle_);
    int n = 0;
    for (const auto& f : c.files) {
      make_file(("f" + std::to_string(++n)).c_str(),
                {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, f[0]},
                 {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, f[1]},
                 {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, f[2]},
                 {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, f[3]}});
    }
    Owner<XrtVector> files = run_list(query_);
    ASSERT_EQ(albumid_tag_repair(files), 0u);
    ASSERT_EQ(c.after.size(), c.files.size());
    for (uint32_t i = 0; i < c.after.size(); ++i) {
      void* element = nullptr;
      ASSERT_EQ(xrt_vector_get(files, i, &element), 0u);
      auto* file = static_cast<FileInfo*>(element);
      EXPECT_EQ(value(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE), c.after[i][0]) << i;
      EXPECT_EQ(value(file, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE), c.after[i][1]) << i;
      EXPECT_EQ(value(file, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST), c.after[i][2]) << i;
      // Renumbered from the lowest position, in sorted order.
      EXPECT_EQ(file->position, i + 1);
    }
  }
}

TEST_F(AlbumIdTest, TagRepairKeepsTheRunOrderOfFilesItFindsEqual) {
  // Two titles, three files each, alike in everything else: the repair orders the titles and
  // must leave each title's files in the order the run listed them. The run lists them against
  // their address order, which an order by handle would follow.
  for (int n = 0; n < 6; ++n) {
    make_file(("f" + std::to_string(n + 1)).c_str(),
              {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, n % 2 == 0 ? "Echo" : "Bloom"},
               {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Record"},
               {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Band"},
               {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "1"}});
  }
  std::vector<FileInfo*> listed;
  {
    Owner<XrtVector> all = run_list(query_);
    for (uint32_t i = 0; i < 6; ++i) {
      void* element = nullptr;
      ASSERT_EQ(xrt_vector_get(all, i, &element), 0u);
      listed.push_back(static_cast<FileInfo*>(element));
    }
  }
  std::sort(listed.begin(), listed.end(), std::greater<>());
  std::vector<FileInfo*> expected;
  for (const char* title : {"Bloom", "Echo"}) {
    for (FileInfo* file : listed) {
      if (value(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE) == title) expected.push_back(file);
    }
  }
  // Two runs over the same list give the same order and numbering.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Owner<XrtVector> files;
    ASSERT_EQ(xrt_vector_create(files.out(), 0, nullptr, nullptr), 0u);
    for (uint32_t i = 0; i < listed.size(); ++i) {
      listed[i]->position = i + 1;
      ASSERT_EQ(xrt_vector_add(files, listed[i]), 0u);
    }
    ASSERT_EQ(albumid_tag_repair(files), 0u);
    for (uint32_t i = 0; i < expected.size(); ++i) {
      void* element = nullptr;
      ASSERT_EQ(xrt_vector_get(files, i, &element), 0u);
      EXPECT_EQ(element, expected[i]) << i;
      EXPECT_EQ(expected[i]->position, i + 1);
    }
  }
}

// Albums of a file that exactly n files matched: each file counts once however many records it
// has on the album, and identifier associations count as one file together.
TEST_F(AlbumIdTest, AlbumCandidatesCountEachFileOfAnAlbumOnce) {
  FileInfo* f1 = make_file("f1", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "One"}});
  FileInfo* f2 = make_file("f2", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Two"}});
  FileInfo* f3 = make_file("f3", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Three"}});
  FileInfo* f4 = make_file("f4", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Four"}});
  struct Record {
    FileInfo* file;
    uint32_t album;
    uint32_t match_type;
    uint32_t track;
  };
  // In no particular order: the query's list is put in album order where it is read.
  const std::vector<Record> records = {
      {f2, 40, VREL_MATCH_TYPE_TEXT_ALBUM, 1},    {f1, 30, VREL_MATCH_TYPE_TEXT_ALBUM, 1},
      {f4, 20, VREL_MATCH_TYPE_ASSOCIATED_ID, 2}, {f1, 10, VREL_MATCH_TYPE_TEXT_TRACK, 2},
      {f2, 10, VREL_MATCH_TYPE_TEXT_ALBUM, 1},    {f1, 20, VREL_MATCH_TYPE_TEXT_ALBUM, 1},
      {f3, 20, VREL_MATCH_TYPE_ASSOCIATED_ID, 3}, {f1, 10, VREL_MATCH_TYPE_TEXT_ALBUM, 1},
      {f3, 40, VREL_MATCH_TYPE_TEXT_ALBUM, 1},    {f3, 50, VREL_MATCH_TYPE_TEXT_ALBUM, 1},
      {f2, 50, VREL_MATCH_TYPE_TEXT_TRACK, 1},    {f2, 50, VREL_MATCH_TYPE_TEXT_ALBUM, 2},
      {f4, 50, VREL_MATCH_TYPE_ASSOCIATED_ID, 1}, {f1, 50, VREL_MATCH_TYPE_TEXT_ALBUM, 3},
  };
  // The test's own lists stand in for the query's list and f1's index while it runs.
  Owner<XrtVector> all;
  Owner<XrtVector> index;
  ASSERT_EQ(xrt_vector_create(all.out(), 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_create(index.out(), kXrtContainerSorted, candidate_index_compare, nullptr),
            0u);
  std::vector<std::unique_ptr<Candidate>> made;
  for (const Record& record : records) {
    made.push_back(std::make_unique<Candidate>());
    Candidate* candidate = made.back().get();
    candidate->fileinfo = record.file;
    candidate->album_tui = record.album;
    candidate->match_type = record.match_type;
    candidate->block.track_number = record.track;
    ASSERT_EQ(xrt_vector_add(all, candidate), 0u);
    if (record.file == f1) {
      ASSERT_EQ(xrt_vector_add(index, candidate), 0u);
    }
  }
  std::swap(query_->candidates, all);
  std::swap(f1->candidate_index, index);
  auto albums_of = [&](uint32_t n) {
    std::vector<uint32_t> tuis;
    Owner<XrtVector> out;
    EXPECT_EQ(xrt_vector_create(out.out(), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(albumid_album_candidates(query_, f1, n, out), 0u);
    uint32_t count = 0;
    EXPECT_EQ(xrt_vector_count(out, &count), 0u);
    for (uint32_t i = 0; i < count; ++i) {
      void* element = nullptr;
      EXPECT_EQ(xrt_vector_get(out, i, &element), 0u);
      tuis.push_back(static_cast<Candidate*>(element)->album_tui);
    }
    return tuis;
  };
  // 10: f1 (twice) and f2; 20: f1 and the identifier associations; 30: f1 alone; 40: not f1's;
  // 50: f1, f2 (twice), f3 and an identifier association.
  EXPECT_EQ(albums_of(1), (std::vector<uint32_t>{30}));
  EXPECT_EQ(albums_of(2), (std::vector<uint32_t>{10, 20}));
  EXPECT_EQ(albums_of(3), (std::vector<uint32_t>{}));
  EXPECT_EQ(albums_of(4), (std::vector<uint32_t>{50}));
  std::swap(query_->candidates, all);
  std::swap(f1->candidate_index, index);
}

// Files with one TUI (or one MUI) stand in the grouping's lists in their creation order, wherever
// their records lie in memory.
TEST_F(AlbumIdTest, FilesOfOneIdentifierAreListedInCreationOrder) {
  FileInfo* a = make_file("a", {{QUOR_VREL_FILEINFO_VALUE_TUI, "90003"},
                                {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"},
                                {QUOR_VREL_FILEINFO_VALUE_MUI, "700"}});
  FileInfo* b = make_file("b", {{QUOR_VREL_FILEINFO_VALUE_TUI, "90003"},
                                {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"},
                                {QUOR_VREL_FILEINFO_VALUE_MUI, "700"}});
  FileInfo* c = make_file("c", {{QUOR_VREL_FILEINFO_VALUE_TUI, "10001"},
                                {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"},
                                {QUOR_VREL_FILEINFO_VALUE_MUI, "800"}});
  ASSERT_EQ(a->tui, 90003u);
  ASSERT_EQ(a->mui, 700u);
  const auto [first, second] = created_against_addresses(a, b);
  Owner<XrtVector> files = run_list(query_);
  TagGrouping grouping;
  ASSERT_EQ(albumid_tag_grouping(query_, files, &grouping), 0u);
  EXPECT_EQ(xrt_vector_at<FileInfo>(grouping.tui, 0), c);
  EXPECT_EQ(xrt_vector_at<FileInfo>(grouping.tui, 1), first);
  EXPECT_EQ(xrt_vector_at<FileInfo>(grouping.tui, 2), second);
  EXPECT_EQ(xrt_vector_at<FileInfo>(grouping.mui, 0), first);
  EXPECT_EQ(xrt_vector_at<FileInfo>(grouping.mui, 1), second);
  EXPECT_EQ(xrt_vector_at<FileInfo>(grouping.mui, 2), c);
}

TEST_F(AlbumIdTest, OnlineAnswerOfTwoAlbumsGivesTwoGroupsAndOneResultPerGroup) {
  online_mode();
  answer_albumid(
      albumid_response({{album(900, "First", "Alpha", 3), {{"1", "a1"}, {"2", "a2"}, {"3", "a3"}}},
                        {album(901, "Second", "Beta", 2), {{"2", "b1"}}}}));
  for (const char* ident : {"a1", "a2", "a3", "b1", "lost"}) {
    make_file(ident, {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "x"}});
  }
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  ASSERT_EQ(group_count(), 2u);
  auto* first = static_cast<Group*>(nullptr);
  void* element = nullptr;
  ASSERT_EQ(xrt_vector_get(query_->groups, 0, &element), 0u);
  first = static_cast<Group*>(element);
  EXPECT_EQ(first->candidate_count, 3u);  // the album that explains more files comes first
  // Events: 100 for every file, found per group, notfound for the file no album named, 199 each.
  std::vector<std::string> expected;
  for (const char* ident : {"a1", "a2", "a3", "b1", "lost"}) {
    expected.push_back(std::string("100 ") + ident);
  }
  expected.insert(expected.end(), {"found 1/2 1", "found 2/2 1", "notfound lost"});
  for (const char* ident : {"a1", "a2", "a3", "b1", "lost"}) {
    expected.push_back(std::string("199 ") + ident);
  }
  expected.emplace_back("complete 0");
  EXPECT_EQ(host_.events, expected);
  FileInfo* b1 = nullptr;
  ASSERT_EQ(fileinfo_find_by_ident(query_, "b1", &b1), 0u);
  EXPECT_EQ(b1->status.load(), kFileInfoOneResult);
  void* kept = nullptr;
  ASSERT_EQ(xrt_vector_get(b1->candidates, 0, &kept), 0u);
  EXPECT_EQ(static_cast<Candidate*>(kept)->match_type, VREL_MATCH_TYPE_SERVICE_ALBUMID);
  EXPECT_EQ(static_cast<Candidate*>(kept)->block.track_number, 2u);
  EXPECT_EQ(query_->run_state.load(), 0x412u);
}

// A broken service answer ends the album where it breaks; the files before keep their tracks.
struct BrokenCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> matched;
  uint32_t expected_members;  // members of the album's group (0: no group)
};

TEST_F(AlbumIdTest, BrokenOnlineAnswersEndTheAlbumWithoutCrash) {
  const std::vector<BrokenCase> cases = {
      {"ident naming no file", {{"1", "f1"}, {"2", "nobody"}, {"3", "f3"}}, 1},
      {"track number 0", {{"0", "f1"}, {"2", "f2"}}, 0},
      {"track above the album's track count", {{"1", "f1"}, {"9", "f2"}, {"3", "f3"}}, 1},
      {"not a number", {{"x", "f1"}}, 0},
      {"more tracks than idents", {{"1", "f1"}, {"2", nullptr}, {"3", nullptr}}, 1},
      {"more idents than tracks", {{"1", "f1"}, {nullptr, "f2"}}, 1},
      {"the same file twice", {{"1", "f1"}, {"1", "f1"}, {"2", "f2"}}, 2},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    unplace_candidates();
    EXPECT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
    online().clear_responses();
    ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &host_, &query_handle_), 0u);
    query_ = reinterpret_cast<Query*>(query_handle_);
    online_mode();
    answer_albumid(albumid_response({{album(900, "First", "Alpha", 3), c.matched}}));
    for (const char* ident : {"f1", "f2", "f3"}) make_file(ident);
    ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
    if (c.expected_members == 0) {
      EXPECT_EQ(group_count(), 0u);
      continue;
    }
    ASSERT_EQ(group_count(), 1u);
    void* element = nullptr;
    ASSERT_EQ(xrt_vector_get(query_->groups, 0, &element), 0u);
    EXPECT_EQ(static_cast<Group*>(element)->candidate_count, c.expected_members);
  }
}

TEST_F(AlbumIdTest, MuiResolvedOnOneFileGoesToTheOthersWithoutTheirOwnLookup) {
  TestAlbum record = album(700, "Shared", "Gamma", 3);
  quor_gdo_handle_t response = album_response({record});
  online().add_response({"quor_lookup_type_album", {{"quor_lookup_data_mui", "55"}}}, response);
  EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  FileInfo* m1 = make_file("m1", {{QUOR_VREL_FILEINFO_VALUE_MUI, "55"},
                                  {QUOR_VREL_FILEINFO_VALUE_MEDIAID, "m55"},
                                  {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "1"}});
  FileInfo* m2 = make_file("m2", {{QUOR_VREL_FILEINFO_VALUE_MUI, "55"},
                                  {QUOR_VREL_FILEINFO_VALUE_MEDIAID, "m55"},
                                  {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "3"}});
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  // Only the first file's MUI was sent.
  uint32_t mui_lookups = 0;
  for (const platform::LookupCall& call : online().calls_of(platform::LookupCallKind::kAdd)) {
    if (call.ident == "VREL_MUI") ++mui_lookups;
  }
  EXPECT_EQ(mui_lookups, 1u);
  ASSERT_EQ(candidates_of(m2), 1u);
  void* element = nullptr;
  ASSERT_EQ(xrt_vector_get(m2->candidates, 0, &element), 0u);
  EXPECT_EQ(static_cast<Candidate*>(element)->match_type, VREL_MATCH_TYPE_ASSOCIATED_ID);
  EXPECT_EQ(static_cast<Candidate*>(element)->block.track_number, 3u);
  EXPECT_EQ(m1->status.load(), kFileInfoOneResult);
  EXPECT_EQ(m2->status.load(), kFileInfoOneResult);
}

// ---------------------------------------------------------------------------------------------
// Whole runs under allocation failure.

// What a run's host heard, counted.
struct CountingHost {
  int completes = 0;
  quor_status_t complete_result = 0;
  int found = 0;
  int not_found = 0;
  std::vector<uint64_t> metadata_asked;  // allocations made when each get_metadata call came
};

void count_status(void*, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint32_t,
                  uint32_t, uint32_t, uint8_t*) {}
void count_metadata(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                    uint32_t, uint32_t, uint8_t*) {
  static_cast<CountingHost*>(data)->metadata_asked.push_back(quor_manager_testing_alloc_count());
}
void count_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t, uint32_t, uint32_t,
                 uint8_t*) {
  ++static_cast<CountingHost*>(data)->found;
}
void count_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                     uint32_t, uint32_t, uint8_t*) {
  ++static_cast<CountingHost*>(data)->not_found;
}
void count_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t result) {
  auto* host = static_cast<CountingHost*>(data);
  ++host->completes;
  host->complete_result = result;
}
constexpr quor_orvexfile_callbacks_t kCountingCallbacks = {
    count_status, on_fingerprint, count_metadata, count_found, count_not_found, count_complete};

std::string hex(quor_status_t status) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", status);
  return text;
}

// The files of a run: ident and tag values.
using FileValues = std::pair<const char*, std::vector<std::pair<const char*, const char*>>>;

class AlbumIdAllocTest : public AlbumIdTest {
 protected:
  // One run of the scenario: a fresh query with files, the run with the n-th allocation made to
  // fail (0: none), a second run without failure, the release. Returns the first run's status.
  struct Outcome {
    quor_status_t status = 0;
    uint64_t allocations = 0;
    CountingHost first;
    std::vector<int32_t> statuses;
    std::vector<std::string> values;  // checked_keys_ of every file after the first run
    quor_status_t rerun = 0;
    CountingHost second;
    std::vector<int32_t> rerun_statuses;
    bool made = false;
  };

  Outcome run_once(uint64_t n, uint32_t flags, bool online_processing) {
    Outcome outcome;
    quor_orvexfile_query_handle_t query = nullptr;
    CountingHost host;
    EXPECT_EQ(quor_orvexfile_query_create(user_, &kCountingCallbacks, &host, &query), 0u);
    if (query == nullptr) return outcome;
    if (online_processing) {
      EXPECT_EQ(
          quor_orvexfile_query_option_set(query, "quor_vrel_option_online_processing", "true"), 0u);
    }
    std::vector<quor_orvexfile_fileinfo_handle_t> files;
    for (const FileValues& file : files_) {
      quor_orvexfile_fileinfo_handle_t made = nullptr;
      EXPECT_EQ(quor_orvexfile_query_fileinfo_create(query, file.first, nullptr, nullptr, &made),
                0u);
      for (const auto& [key, value] : file.second) {
        EXPECT_EQ(quor_orvexfile_fileinfo_metadata_set(made, key, value), 0u) << key;
      }
      files.push_back(made);
    }
    outcome.made = true;
    quor_manager_testing_alloc_reset();
    if (n != 0) quor_manager_testing_fail_alloc_at(n);
    outcome.status = quor_orvexfile_query_do_albumid(query, flags);
    outcome.allocations = quor_manager_testing_alloc_count();
    quor_manager_testing_alloc_reset();
    outcome.first = host;
    for (auto made : files) {
      int32_t file_status = -1;
      EXPECT_EQ(quor_orvexfile_fileinfo_status(made, &file_status, nullptr), 0u);
      outcome.statuses.push_back(file_status);
      for (const char* key : checked_keys_) {
        const char* text = nullptr;
        const bool stored = quor_orvexfile_fileinfo_metadata_get(made, key, &text, nullptr) == 0;
        outcome.values.push_back(!stored ? "<absent>" : text == nullptr ? "<none>" : text);
      }
    }
    host = CountingHost();
    static_cast<void>(module_error_info()->error_set(0, 0, nullptr, nullptr));
    outcome.rerun = quor_orvexfile_query_do_albumid(query, flags);
    outcome.second = host;
    for (auto made : files) {
      int32_t file_status = -1;
      EXPECT_EQ(quor_orvexfile_fileinfo_status(made, &file_status, nullptr), 0u);
      outcome.rerun_statuses.push_back(file_status);
    }
    EXPECT_EQ(quor_orvexfile_query_release(query), 0u);
    // The thread's error record keeps the last failure's texts until the next record is made.
    static_cast<void>(module_error_info()->error_set(0, 0, nullptr, nullptr));
    return outcome;
  }

  // Runs the scenario for n = 1, 2, ... until a run makes fewer allocations than n; returns the
  // number of allocation points of the run.
  uint64_t run_alloc_failure(uint32_t flags, bool online_processing) {
    // The trace's own buffers are left out: a failure there only loses a trace line.
    manager_.set_mask(0xD0, 0x7);
    // A clean run first: what the module makes once and keeps (its cached interfaces) is made.
    const Outcome clean = run_once(0, flags, online_processing);
    EXPECT_EQ(clean.status, 0u);
    EXPECT_EQ(clean.first.completes, 1);
    const uint64_t points = clean.allocations;
    if (!expected_values_.empty()) {
      EXPECT_EQ(clean.values, expected_values_);
    }
    for (uint64_t n = 1; n <= points + 1; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(points));
      const uint64_t before = TestManager::live_blocks();
      const Outcome outcome = run_once(n, flags, online_processing);
      if (!outcome.made) break;
      // Either nothing started (the lookup service could not be opened for want of memory) or
      // the run ran and told its host once, with the caller's result.
      if (outcome.first.completes == 0) {
        EXPECT_STATUS(outcome.status, QUOR_ORVEXFILE_E_UNSUPPORTED);
        for (int32_t status : outcome.statuses) EXPECT_EQ(status, kFileInfoNotProcessed);
      } else {
        EXPECT_EQ(outcome.first.completes, 1);
        EXPECT_EQ(hex(outcome.first.complete_result), hex(outcome.status));
        // Between the first and the last get_metadata call the run allocates only to clean up the
        // metadata of the files before. A clean-up that ran out of memory ends the run; one that
        // got by (a container that falls back) goes on, asking for each file's metadata once.
        const std::vector<uint64_t>& asked = clean.first.metadata_asked;
        if (!asked.empty() && n > asked.front() && n <= asked.back() &&
            outcome.status != QUOR_ORVEXFILE_E_NO_MEMORY) {
          EXPECT_EQ(hex(outcome.status), hex(0));
          EXPECT_EQ(outcome.first.metadata_asked.size(), asked.size());
        }
        // A run that reports success ran on the files' whole metadata.
        if (outcome.status == 0) {
          EXPECT_EQ(outcome.values, clean.values);
        }
        EXPECT_TRUE(outcome.status == 0 || Status(outcome.status).is_out_of_memory())
            << hex(outcome.status);
        for (int32_t status : outcome.statuses) {
          if (outcome.status == 0) {
            // A run that completed left every file in an end state.
            EXPECT_TRUE(status == kFileInfoError || status == kFileInfoNoResult ||
                        status == kFileInfoOneResult || status == kFileInfoSeveralResults)
                << status;
          } else {
            // A file is left as it was when the run failed before it reached the files, else it
            // ends with the run's error or the end state the run gave it: never "in progress".
            EXPECT_TRUE(status != kFileInfoProcessing && status >= kFileInfoNotProcessed &&
                        status <= kFileInfoSeveralResults)
                << status;
          }
        }
      }
      // The failure is behind the query: it runs again to the end and every file ends in an end
      // state. What the second run finds may differ from a second clean run: results of the
      // first run stay on the files that kept them (a file that ended with no result keeps its
      // lookups done), and a file whose lookup failed is looked up again; so may the blocks the
      // query holds between runs (its files' candidates and their album objects). All of that
      // goes with the query: the count after the release is the baseline.
      EXPECT_EQ(hex(outcome.rerun), hex(0));
      EXPECT_EQ(outcome.second.completes, 1);
      for (int32_t status : outcome.rerun_statuses) {
        EXPECT_TRUE(status == kFileInfoError || status == kFileInfoNoResult ||
                    status == kFileInfoOneResult || status == kFileInfoSeveralResults)
            << status;
      }
      EXPECT_GT(outcome.second.found, 0);
      EXPECT_EQ(TestManager::live_blocks(), before) << hex(outcome.status);
      if (outcome.allocations < n) {
        EXPECT_EQ(outcome.status, 0u);
        return points;
      }
    }
    ADD_FAILURE() << "the run still allocates past its clean count " << points;
    return points;
  }

  std::vector<FileValues> files_;
  std::vector<const char*> checked_keys_;     // values compared after every run
  std::vector<std::string> expected_values_;  // what the clean run must leave in them (optional)
};

TEST_F(AlbumIdAllocTest, AllocationFailureOverAWholeLocalRun) {
  TestAlbum record = album(900, "First", "Alpha", 3);
  record.matched_track = 1;
  answer({kTypeAlbum, {{"quor_lookup_data_track_title", "One"}}}, album_response({record}));
  record.matched_track = 2;
  answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Two"}}}, album_response({record}));
  files_ = {
      {"a1",
       {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "One"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Alpha"},
        {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "1"}}},
      {"a2",
       {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Two"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Alpha"},
        {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "2"}}},
      {"a3",
       {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Three"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Alpha"},
        {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "3"}}},
      {"t1", {{QUOR_VREL_FILEINFO_VALUE_TUI, "90003"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"}}},
  };
  for (uint32_t flags : {RUN_FLAG_DEFAULT, RUN_FLAG_RETURN_ALL}) {
    SCOPED_TRACE(flags == RUN_FLAG_DEFAULT ? "single" : "all results");
    const uint64_t points = run_alloc_failure(flags | RUN_FLAG_NO_FP_GATHERING, false);
    std::printf("local AlbumID run (%s): %llu allocation points\n",
                flags == RUN_FLAG_DEFAULT ? "single" : "all results",
                static_cast<unsigned long long>(points));
    EXPECT_GT(points, 0u);
  }
}

// The metadata clean-up allocates (the placeholder checks, the values taken from the path):
// running out of memory there ends the run with the out-of-memory status instead of identifying
// the files on tags half cleaned.
TEST_F(AlbumIdAllocTest, AllocationFailureInTheMetadataCleanUpEndsTheRun) {
  files_ = {
      {"a1",
       {{QUOR_VREL_FILEINFO_VALUE_FILENAME, "C:\\Music\\Alpha\\First\\01 - One.mp3"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "One"},
        {QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, "Unknown Artist"}}},
      {"a2",
       {{QUOR_VREL_FILEINFO_VALUE_FILENAME, "C:\\Music\\Alpha\\First\\02 - Two.mp3"},
        {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Two"},
        {QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, "Various Artists"}}},
  };
  checked_keys_ = {QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER};
  // The placeholders are removed and the track numbers come from the file names.
  expected_values_ = {"<none>", "1", "<none>", "2"};
  TestAlbum record = album(900, "First", "Alpha", 2);
  record.matched_track = 1;
  answer({kTypeAlbum, {{"quor_lookup_data_track_title", "One"}}}, album_response({record}));
  record.matched_track = 2;
  answer({kTypeAlbum, {{"quor_lookup_data_track_title", "Two"}}}, album_response({record}));
  const uint64_t points = run_alloc_failure(RUN_FLAG_DEFAULT | RUN_FLAG_NO_FP_GATHERING, false);
  EXPECT_GT(points, 0u);
}

TEST_F(AlbumIdAllocTest, AllocationFailureOverAWholeOnlineRun) {
  answer_albumid(
      albumid_response({{album(900, "First", "Alpha", 3), {{"1", "a1"}, {"2", "a2"}, {"3", "a3"}}},
                        {album(901, "Second", "Beta", 2), {{"2", "b1"}}}}));
  for (const char* ident : {"a1", "a2", "a3", "b1", "lost"}) {
    files_.push_back({ident, {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "x"}}});
  }
  for (uint32_t flags : {RUN_FLAG_DEFAULT, RUN_FLAG_RETURN_ALL}) {
    SCOPED_TRACE(flags == RUN_FLAG_DEFAULT ? "single" : "all results");
    const uint64_t points = run_alloc_failure(flags | RUN_FLAG_NO_FP_GATHERING, true);
    std::printf("online AlbumID run (%s): %llu allocation points\n",
                flags == RUN_FLAG_DEFAULT ? "single" : "all results",
                static_cast<unsigned long long>(points));
    EXPECT_GT(points, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// The local path: association of an identified file's album to its neighbours.

class AlbumIdLocalTest : public AlbumIdTest {
 protected:
  // A file of album "First" by "Alpha" with its title and track number.
  FileInfo* album_file(const char* ident, const char* title, const char* track) {
    return make_file(ident, {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, title},
                             {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Alpha"},
                             {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First"},
                             {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, track}});
  }

  // The text lookup of title is answered with album 900 (tracks One, Two, Three, Four).
  void answer_text(const char* title, uint32_t matched_track) {
    TestAlbum record = album(900, "First", "Alpha", 4);
    record.matched_track = matched_track;
    answer({kTypeAlbum, {{"quor_lookup_data_track_title", title}}}, album_response({record}));
  }

  // Lookups sent under an ident prefix ("VREL_TXT" for the text lookups).
  uint32_t lookups_sent(const std::string& prefix) {
    uint32_t sent = 0;
    for (const platform::LookupCall& call : online().calls_of(platform::LookupCallKind::kAdd)) {
      if (call.ident.compare(0, prefix.size(), prefix) == 0) ++sent;
    }
    return sent;
  }

  // The best candidate of a file (NULL: none).
  static Candidate* best(FileInfo* file) {
    void* element = nullptr;
    if (!xrt_vector_get(file->candidates, 0, &element).ok()) return nullptr;
    return static_cast<Candidate*>(element);
  }
};

// Expected result of one file: album TUI, track and match type of its best candidate (0: a file
// found by its own lookup, whose result may also have been offered to it again by association).
struct Expected {
  FileInfo* file;
  uint32_t album_tui;
  uint32_t track;
  uint32_t match_type;
};

void expect_results(const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file->position);
    EXPECT_EQ(e.file->status.load(), kFileInfoOneResult);
    uint32_t count = 0;
    ASSERT_EQ(xrt_vector_count(e.file->candidates, &count), 0u);
    ASSERT_EQ(count, 1u);
    void* element = nullptr;
    ASSERT_EQ(xrt_vector_get(e.file->candidates, 0, &element), 0u);
    const auto* candidate = static_cast<Candidate*>(element);
    EXPECT_EQ(candidate->album_tui, e.album_tui);
    EXPECT_EQ(candidate->block.track_number, e.track);
    if (e.match_type != 0) {
      EXPECT_EQ(candidate->match_type, e.match_type);
    } else {
      EXPECT_TRUE(candidate->match_type == VREL_MATCH_TYPE_TEXT_TRACK ||
                  candidate->match_type == VREL_MATCH_TYPE_ASSOCIATED_TEXT)
          << candidate->match_type;
    }
  }
}

TEST_F(AlbumIdLocalTest, TrackTuisInOtherFilesTagsGetTheirTrackOfTheAlbum) {
  answer_text("One", 1);
  FileInfo* a1 = album_file("a1", "One", "1");
  // Files known only by a track TUI of album 900 (tracks 90001 ...), and one of no album.
  FileInfo* t3 = make_file(
      "t3", {{QUOR_VREL_FILEINFO_VALUE_TUI, "90003"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"}});
  FileInfo* t4 = make_file(
      "t4", {{QUOR_VREL_FILEINFO_VALUE_TUI, "90004"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"}});
  FileInfo* t9 = make_file(
      "t9", {{QUOR_VREL_FILEINFO_VALUE_TUI, "12345"}, {QUOR_VREL_FILEINFO_VALUE_TUITAG, "t"}});
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  expect_results({{a1, 900, 1, 0},
                  {t3, 900, 3, VREL_MATCH_TYPE_ASSOCIATED_ID},
                  {t4, 900, 4, VREL_MATCH_TYPE_ASSOCIATED_ID}});
  EXPECT_EQ(t9->status.load(), kFileInfoNoResult);
  // The associated files were not looked up by their own TUI; the other one was.
  std::vector<std::string> tuis;
  for (const platform::LookupCall& call : online().calls_of(platform::LookupCallKind::kDataAdd)) {
    if (call.key == "quor_lookup_data_tui") tuis.push_back(call.value);
  }
  EXPECT_EQ(tuis, std::vector<std::string>({"12345"}));
}

TEST_F(AlbumIdLocalTest, FilesWithTheSameTagsShareOneTextLookup) {
  answer_text("One", 1);
  FileInfo* s1 = album_file("s1", "One", "1");
  FileInfo* s2 = album_file("s2", "One", "1");
  FileInfo* s3 = album_file("s3", "One", "1");
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_,
                                            RUN_FLAG_RETURN_ALL | RUN_FLAG_NO_FP_GATHERING),
            0u);
  EXPECT_EQ(lookups_sent("VREL_TXT"), 1u);
  for (FileInfo* file : {s1, s2, s3}) {
    SCOPED_TRACE(file->position);
    EXPECT_EQ(file->status.load(), kFileInfoSeveralResults);
    ASSERT_NE(best(file), nullptr);
    EXPECT_EQ(best(file)->album_tui, 900u);
    EXPECT_EQ(best(file)->block.track_number, 1u);
  }
}

TEST_F(AlbumIdLocalTest, FilesOfDifferentTagsMakeTheirOwnTextLookups) {
  answer_text("One", 1);
  answer_text("Two", 2);
  album_file("s1", "One", "1");
  album_file("s2", "Two", "2");
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  EXPECT_EQ(lookups_sent("VREL_TXT"), 2u);
}

TEST_F(AlbumIdLocalTest, AnAlbumTwoFilesMatchedIsOfferedByTextToEveryTrack) {
  answer_text("One", 1);
  answer_text("Two", 2);
  FileInfo* a1 = album_file("a1", "One", "1");
  FileInfo* a2 = album_file("a2", "Two", "2");
  // The service knows nothing of these two; their titles are tracks 4 and 3 of the album.
  FileInfo* a4 = album_file("a4", "Four", "4");
  FileInfo* a3 = album_file("a3", "Three", "3");
  // A file of the same group whose title is no track of the album gets nothing.
  FileInfo* x = album_file("x", "Elsewhere", "9");
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  expect_results({{a1, 900, 1, 0},
                  {a2, 900, 2, 0},
                  {a3, 900, 3, VREL_MATCH_TYPE_ASSOCIATED_TEXT},
                  {a4, 900, 4, VREL_MATCH_TYPE_ASSOCIATED_TEXT}});
  EXPECT_EQ(x->status.load(), kFileInfoNoResult);
}

TEST_F(AlbumIdLocalTest, AnAlbumOnlyOneFileFoundIsOfferedToTheOthersAfterTheLoop) {
  answer_text("One", 1);
  FileInfo* a1 = album_file("a1", "One", "1");
  FileInfo* a2 = album_file("a2", "Two", "2");
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  expect_results({{a1, 900, 1, 0}, {a2, 900, 2, VREL_MATCH_TYPE_ASSOCIATED_TEXT}});
}

TEST_F(AlbumIdLocalTest, AnAlbumOfOtherArtistAndTitleIsNotOfferedToAGroup) {
  answer_text("One", 1);
  album_file("a1", "One", "1");
  FileInfo* other = make_file("o2", {{QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Two"},
                                     {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Zeta Quartet"},
                                     {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Winter Roads"},
                                     {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "2"}});
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  EXPECT_EQ(other->status.load(), kFileInfoNoResult);
  EXPECT_EQ(candidates_of(other), 0u);
}

TEST_F(AlbumIdLocalTest, AnAsynchronousRunTellsTheHostWhatASynchronousRunDoes) {
  answer_text("One", 1);
  album_file("a1", "One", "1");
  album_file("a2", "Two", "2");
  ASSERT_EQ(quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_NO_FP_GATHERING), 0u);
  const std::vector<std::string> sync_events = host_.events;
  // The same files on a new query, run on the identification thread.
  unplace_candidates();
  EXPECT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
  ASSERT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, &host_, &query_handle_), 0u);
  query_ = reinterpret_cast<Query*>(query_handle_);
  album_file("a1", "One", "1");
  album_file("a2", "Two", "2");
  host_.events.clear();
  ASSERT_EQ(
      quor_orvexfile_query_do_albumid(query_handle_, RUN_FLAG_ASYNC | RUN_FLAG_NO_FP_GATHERING),
      0u);
  quor_status_t result = 1;
  ASSERT_EQ(
      quor_orvexfile_query_wait_for_complete(query_handle_, QUOR_ORVEXFILE_WAIT_INFINITE, &result),
      0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(host_.events, sync_events);
  EXPECT_EQ(query_->run_state.load(), 0x412u);
  EXPECT_EQ(sync_events.back(), "complete 0");
}

}  // namespace
}  // namespace orvex::testing
