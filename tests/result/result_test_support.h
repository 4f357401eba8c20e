// Shared pieces of the candidate tests: the lookup test fixture (module, user, candidate
// operations wired, a query) with files carrying tags, readers of a file's candidates, and a
// teardown that empties every file's candidate list while the query's list of all candidates
// still exists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "fileinfo/vrel_fileinfo.h"
#include "lookup_builders/lookup_test_support.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_result.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex::testing {

// A file's tags as the tests give them (NULL: not set).
struct FileTags {
  const char* album_artist = nullptr;
  const char* album_title = nullptr;
  const char* track_artist = nullptr;
  const char* track_title = nullptr;
  const char* track_number = nullptr;
};

inline std::vector<Candidate*> candidates_of(XrtVector* list) {
  std::vector<Candidate*> out;
  uint32_t count = 0;
  EXPECT_EQ(xrt_vector_count(list, &count), 0u);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    EXPECT_EQ(xrt_vector_get(list, i, &element), 0u);
    out.push_back(static_cast<Candidate*>(element));
  }
  return out;
}

inline std::vector<TrackIndexEntry> track_entries_of(FileInfo* file) {
  std::vector<TrackIndexEntry> out;
  uint32_t count = 0;
  EXPECT_EQ(xrt_vector_count(file->track_index, &count), 0u);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    EXPECT_EQ(xrt_vector_get(file->track_index, i, &element), 0u);
    out.push_back(*static_cast<TrackIndexEntry*>(element));
  }
  return out;
}

// A text kept for the whole test program (answers borrow their texts).
inline const char* kept(const std::string& text) {
  static auto* texts = new std::deque<std::string>();
  texts->push_back(text);
  return texts->back().c_str();
}

// An album of n tracks titled "Song 1" ... "Song n" (track TUIs tui * 100 + k).
inline TestAlbum numbered_album(uint32_t tui, uint32_t n, const char* title = "Numbers",
                                const char* artist = "Ann Lee") {
  TestAlbum album;
  album.tui = tui;
  album.tag = kept("t" + std::to_string(tui));
  album.title = title;
  album.artist = artist;
  album.type = "quor_albumtype_maincannon";
  album.track_count = n;
  for (uint32_t k = 1; k <= n; ++k) {
    TestTrack track;
    track.number = k;
    track.tui = tui * 100 + k;
    track.title = kept("Song " + std::to_string(k));
    album.tracks.push_back(track);
  }
  return album;
}

class ResultTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    make_query();
  }

  void TearDown() override {
    clear_candidates();
    LookupTest::TearDown();
  }

  // Empties every file's candidate list, so that each candidate leaves the query's list while it
  // exists.
  void clear_candidates() {
    for (FileInfo* file : files_) {
      ScopedLock guard(file->lock);
      EXPECT_EQ(xrt_vector_clear(file->candidates), 0u);
    }
  }

  FileInfo* file_with(const FileTags& tags) {
    std::vector<std::pair<const char*, const char*>> values;
    if (tags.album_artist)
      values.emplace_back(QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, tags.album_artist);
    if (tags.album_title)
      values.emplace_back(QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, tags.album_title);
    if (tags.track_artist)
      values.emplace_back(QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, tags.track_artist);
    if (tags.track_title)
      values.emplace_back(QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, tags.track_title);
    if (tags.track_number)
      values.emplace_back(QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, tags.track_number);
    const std::string ident = "f" + std::to_string(files_.size());
    FileInfo* file = make_file(ident.c_str());
    for (const auto& [key, value] : values) {
      EXPECT_EQ(quor_orvexfile_fileinfo_metadata_set(handle_of_fileinfo(file), key, value), 0u)
          << key;
    }
    files_.push_back(file);
    return file;
  }

  std::vector<Candidate*> candidates(FileInfo* file) { return candidates_of(file->candidates); }

  // Reads response (released afterwards) into file.
  Status read(FileInfo* file, uint32_t match_type, quor_gdo_handle_t response) {
    EXPECT_NE(response, nullptr);
    Status status = response_read(file, match_type, response);
    platform::gdo_table()->gdo_release(response);
    return status;
  }

  std::vector<FileInfo*> files_;
};

}  // namespace orvex::testing
