// Gathering a file's metadata once, and the clean-up after it: placeholder artists, albums and
// titles, the title taken from the file name, path values taking the place of removed or missing
// tags, numbers from the path; the TUI that makes the gathering unnecessary; an aborting host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/status_test.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"

namespace orvex::testing {
namespace {

constexpr const char* kApp = QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION;
constexpr const char* kPath = QUOR_VREL_FILEINFO_VALUE_SOURCE_FILENAME;
constexpr const char* kAA = QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST;
constexpr const char* kAT = QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE;
constexpr const char* kTA = QUOR_VREL_FILEINFO_VALUE_TRACKARTIST;
constexpr const char* kTT = QUOR_VREL_FILEINFO_VALUE_TRACKTITLE;
constexpr const char* kTN = QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER;
constexpr const char* kDN = QUOR_VREL_FILEINFO_VALUE_DISCNUMBER;
constexpr const char* kFileName = QUOR_VREL_FILEINFO_VALUE_FILENAME;

// What a key reads after the clean-up: a value (nullptr: present without a value) and its source
// (nullptr: no source, the caller's out value is left alone).
struct Expect {
  const char* key;
  const char* value;
  const char* source;
};

struct CleanupCase {
  const char* name;
  const char* file_name;  // nullptr: none
  std::vector<std::pair<const char*, const char*>> tags;
  std::vector<Expect> expect;
};

const CleanupCase kCases[] = {
    {"album artist VA is removed",
     nullptr,
     {{kAA, "VA"}, {kAT, "An Album"}},
     {{kAA, nullptr, nullptr}, {kAT, "An Album", kApp}}},
    {"album artist words ignore case", nullptr, {{kAA, "unknown"}}, {{kAA, nullptr, nullptr}}},
    {"album artist Various Artists in lower case",
     nullptr,
     {{kAA, "various artists"}},
     {{kAA, nullptr, nullptr}}},
    {"album artist close to Unknown Artist",
     nullptr,
     {{kAA, "Unknown  Artist"}},
     {{kAA, nullptr, nullptr}}},
    {"a real album artist stays",
     nullptr,
     {{kAA, "Various Positions"}},
     {{kAA, "Various Positions", kApp}}},
    {"track artist words",
     nullptr,
     {{kTA, "Artist"}, {kAA, "Temp"}},
     {{kTA, nullptr, nullptr}, {kAA, nullptr, nullptr}}},
    // "Various" is a placeholder album artist but a possible track artist.
    {"track artist Various stays", nullptr, {{kTA, "Various"}}, {{kTA, "Various", kApp}}},
    {"album title placeholders",
     nullptr,
     {{kAT, "Unknown Album"}, {kTA, "Data"}},
     {{kAT, nullptr, nullptr}, {kTA, nullptr, nullptr}}},
    {"album title word Album", nullptr, {{kAT, "ALBUM"}}, {{kAT, nullptr, nullptr}}},
    {"Track 05 is removed", nullptr, {{kTT, "Track 05"}}, {{kTT, nullptr, nullptr}}},
    {"track alone is removed", nullptr, {{kTT, "TRACK"}}, {{kTT, nullptr, nullptr}}},
    {"track with a number is removed beside other tags",
     nullptr,
     {{kTT, "track12"}, {kAT, "Album Name"}},
     {{kTT, nullptr, nullptr}, {kAT, "Album Name", kApp}}},
    {"Tracks of My Tears stays",
     nullptr,
     {{kTT, "Tracks of My Tears"}},
     {{kTT, "Tracks of My Tears", kApp}}},
    {"Track 0 stays", nullptr, {{kTT, "Track 0"}}, {{kTT, "Track 0", kApp}}},
    {"a digit-only title without other tags is removed",
     nullptr,
     {{kTT, "7"}},
     {{kTT, nullptr, nullptr}}},
    {"a digit-only title with an album stays",
     nullptr,
     {{kTT, "7"}, {kAT, "Seven"}},
     {{kTT, "7", kApp}}},
    {"a digit-only title with a track artist stays",
     nullptr,
     {{kTT, "7"}, {kTA, "Someone"}},
     {{kTT, "7", kApp}}},
    // The removed album artist no longer counts as a tag.
    {"a digit-only title beside a placeholder artist is removed",
     nullptr,
     {{kTT, "12"}, {kAA, "VA"}},
     {{kTT, nullptr, nullptr}, {kAA, nullptr, nullptr}}},
    {"a four-digit title stays", nullptr, {{kTT, "1999"}}, {{kTT, "1999", kApp}}},
    {"a zero title stays", nullptr, {{kTT, "0"}}, {{kTT, "0", kApp}}},
    // Path values take the place of removed or missing tags, with the file-name source.
    {"path values fill removed and missing tags",
     "C:\\Music\\Band Name\\Album Name\\01 - Song Name.mp3",
     {{kTA, "Unknown"}, {kTT, "Track 01"}},
     {{kTA, "Band Name", kPath},
      {kAT, "Album Name", kPath},
      {kTT, "Song Name", kPath},
      {kTN, "1", kPath}}},
    {"tags that agree with the path keep their source",
     "C:\\Music\\Band Name\\Album Name\\01 - Song Name.mp3",
     {{kTA, "Band Name"}, {kAT, "Album Name"}, {kTT, "Song Name"}, {kTN, "1"}},
     {{kTA, "Band Name", kApp},
      {kAT, "Album Name", kApp},
      {kTT, "Song Name", kApp},
      {kTN, "1", kApp}}},
    {"a tag number wins over the path number",
     "C:\\Music\\Band Name\\Album Name\\01 - Song Name.mp3",
     {{kTN, "9"}},
     {{kTN, "9", kApp}}},
    {"disc and track numbers from the path",
     "C:\\Music\\Band\\Album\\2-03 - Song.mp3",
     {},
     {{kDN, "2", kPath}, {kTN, "3", kPath}, {kTT, "Song", kPath}}},
    // The tag title is the start of the file's base name: the tag block drops it, the path title
    // takes its place.
    {"a title made from the file name gives way to the path title",
     "D:\\01 - Song Name.mp3",
     {{kTT, "01 - Song"}},
     {{kTT, "Song Name", kPath}}},
};

class FileInfoCleanupTest : public FileInfoTest {
 protected:
  // A file of a new query without callbacks with these values, gathered once.
  quor_orvexfile_fileinfo_handle_t gathered_file(const CleanupCase& c) {
    quor_orvexfile_query_handle_t query = make_query();
    quor_orvexfile_fileinfo_handle_t file = make_file(query, "file");
    if (c.file_name != nullptr) set(file, QUOR_VREL_FILEINFO_VALUE_FILENAME, c.file_name);
    for (const auto& [key, value] : c.tags) set(file, key, value);
    EXPECT_OK(metadata_ensure(record_of(query), record_of(file)));
    return file;
  }
};

TEST_F(FileInfoCleanupTest, CleanupTable) {
  for (const CleanupCase& c : kCases) {
    SCOPED_TRACE(c.name);
    quor_orvexfile_fileinfo_handle_t file = gathered_file(c);
    EXPECT_EQ(record_of(file)->metadata_gathered, 1u);
    for (const Expect& e : c.expect) {
      Got got = get_value(file, e.key);
      EXPECT_EQ(got.status, 0u) << e.key;
      EXPECT_EQ(got.has_value, e.value != nullptr) << e.key;
      if (e.value != nullptr) {
        EXPECT_EQ(got.value, e.value) << e.key;
      }
      EXPECT_EQ(got.has_source, e.source != nullptr) << e.key;
      if (e.source != nullptr) {
        EXPECT_EQ(got.source, e.source) << e.key;
      }
    }
  }
}

TEST_F(FileInfoCleanupTest, TheBlocksAfterTheCleanup) {
  // A path field that agrees with its tag is dropped from the path block; one that differs stays.
  CleanupCase differing{"differing",
                        "C:\\Music\\Band Name\\Album Name\\01 - Song Name.mp3",
                        {{kTA, "Band Name"}, {kTT, "Another Title Altogether"}},
                        {}};
  FileInfo* r = record_of(gathered_file(differing));
  EXPECT_EQ(r->path.block.track_artist, nullptr);
  ASSERT_NE(r->path.block.track_title, nullptr);
  EXPECT_STREQ(r->path.block.track_title, "Song Name");
  EXPECT_STREQ(r->tags.track_title, "Another Title Altogether");
  EXPECT_STREQ(r->tags.album_title, "Album Name");
  EXPECT_EQ(r->tags.track_number, 1u);

  // A placeholder in the path block is cleared from the block.
  CleanupCase placeholder{
      "path placeholder", "C:\\Music\\Unknown\\Unknown Album\\05 - Song.mp3", {{kTT, "Song"}}, {}};
  r = record_of(gathered_file(placeholder));
  EXPECT_EQ(r->path.block.track_artist, nullptr);
  EXPECT_EQ(r->path.block.album_title, nullptr);
  EXPECT_EQ(r->tags.track_artist, nullptr);
  EXPECT_EQ(r->tags.album_title, nullptr);
  EXPECT_EQ(r->tags.track_number, 5u);

  // A tag title the base name starts with is cleared in the tag block only; without a path title
  // nothing takes its place and the stored value stays readable.
  CleanupCase from_name{"title from name", "D:\\Music\\Song.mp3", {{kTT, "Song"}}, {}};
  quor_orvexfile_fileinfo_handle_t file = gathered_file(from_name);
  r = record_of(file);
  EXPECT_EQ(r->path.template_index, -1);  // "Song" alone fits no template
  EXPECT_EQ(r->tags.track_title, nullptr);
  EXPECT_EQ(value_text(file, kTT), "Song");
}

TEST_F(FileInfoCleanupTest, MetadataIsGatheredOnceThroughTheCallback) {
  Host host;
  host.metadata = [](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                     uint8_t*) {
    EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file, kAA, "Various Artists"));
    EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file, kTT, "Real Title"));
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "one");
  EXPECT_OK(metadata_ensure(record_of(query), record_of(file)));
  EXPECT_EQ(host.metadata_calls.load(), 1);
  EXPECT_FALSE(get_value(file, kAA).has_value);
  EXPECT_EQ(value_text(file, kTT), "Real Title");
  // Once gathered, never again; values set later are kept as they are.
  set(file, kAA, "VA");
  EXPECT_OK(metadata_ensure(record_of(query), record_of(file)));
  EXPECT_EQ(host.metadata_calls.load(), 1);
  EXPECT_EQ(value_text(file, kAA), "VA");
}

TEST_F(FileInfoCleanupTest, AFileWithATuiIsNeverAskedForMetadata) {
  Host host;
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "tui");
  set(file, QUOR_VREL_FILEINFO_VALUE_TUI, "123");
  set(file, kAA, "VA");
  EXPECT_EQ(record_of(file)->tui, 123u);
  EXPECT_OK(metadata_ensure(record_of(query), record_of(file)));
  EXPECT_EQ(host.metadata_calls.load(), 0);
  // No clean-up either.
  EXPECT_EQ(value_text(file, kAA), "VA");
}

TEST_F(FileInfoCleanupTest, AnAbortingHostLeavesTheFileToBeAskedAgain) {
  Host host;
  bool abort_next = true;
  host.metadata = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                      uint8_t* abort) {
    EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file, kAA, "VA"));
    if (abort_next) *abort = 1;
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "aborting");
  EXPECT_STATUS(metadata_ensure(record_of(query), record_of(file)), QUOR_ORVEXFILE_ABORTED);
  EXPECT_TRUE(query_cancelled(record_of(query)));
  EXPECT_EQ(record_of(file)->metadata_gathered, 0u);
  EXPECT_EQ(record_of(file)->metadata_gathering, 0u);
  // Not cleaned up: the abort came first.
  EXPECT_EQ(value_text(file, kAA), "VA");

  abort_next = false;
  EXPECT_OK(metadata_ensure(record_of(query), record_of(file)));
  EXPECT_EQ(host.metadata_calls.load(), 2);
  EXPECT_FALSE(get_value(file, kAA).has_value);
}

// The clean-up sets values (and fills the query's correlation caches) when any allocation may
// fail: the gathering still succeeds, nothing leaks. The query is made by the scenario, since its
// caches keep what they once stored.
TEST_F(FileInfoCleanupTest, GatheringFailsCleanlyAtEveryAllocation) {
  const CleanupCase& full = kCases[20];
  ASSERT_STREQ(full.name, "path values fill removed and missing tags");
  quor_orvexfile_query_handle_t query = nullptr;
  quor_orvexfile_fileinfo_handle_t file = nullptr;
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        query = nullptr;
        file = nullptr;
        quor_status_t status = quor_orvexfile_query_create(user_, nullptr, nullptr, &query);
        if (status == 0) {
          status = quor_orvexfile_query_fileinfo_create(query, "faulty", nullptr, nullptr, &file);
        }
        if (status == 0)
          status = quor_orvexfile_fileinfo_metadata_set(file, kFileName, full.file_name);
        for (const auto& [key, value] : full.tags) {
          if (status == 0) status = quor_orvexfile_fileinfo_metadata_set(file, key, value);
        }
        if (status == 0) status = metadata_ensure(record_of(query), record_of(file)).code();
        return status;
      },
      [&](const AllocFailureStep& step) {
        EXPECT_TRUE(step.status == 0 || step.status == QUOR_ORVEXFILE_E_NO_MEMORY)
            << "allocation " << step.n << ": 0x" << std::hex << step.status;
        if (!step.injected) {
          EXPECT_EQ(value_text(file, kTA), "Band Name");
          EXPECT_EQ(value_text(file, kTN), "1");
        }
        if (file != nullptr) {
          EXPECT_EQ(record_of(file)->metadata_gathering, 0u);
        }
      },
      {.cleanup = [&] {
        if (query != nullptr) {
          EXPECT_OK(quor_orvexfile_query_release(query));
        }
        query = nullptr;
        file = nullptr;
      }});
  EXPECT_GT(injected, 20u);
}

TEST_F(FileInfoCleanupTest, MissingArguments) {
  quor_orvexfile_query_handle_t query = make_query();
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "f");
  EXPECT_STATUS(metadata_ensure(nullptr, record_of(file)), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(metadata_ensure(record_of(query), nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
}

}  // namespace
}  // namespace orvex::testing
