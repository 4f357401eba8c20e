// Path metadata parser: the template table, the choice of a template, parsing with it, and the
// path fields of a FileInfo; documented examples, bad input and allocation failures.
#include "text/xrt_paths_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "common/status_test.h"
#include "support/xrt_stringmap.h"
#include "text/xrt_paths.h"
#include "text_fixture.h"

namespace orvex {
namespace {

using Fields = std::map<std::string, std::string>;

const char* const kAllPathKeys[] = {kPathFieldTitle, kPathFieldArtistAlbum, kPathFieldArtistTrack,
                                    kPathFieldAlbum, kPathFieldTrackNumber, kPathFieldDiscNumber,
                                    kPathFieldYear,  kPathFieldGenre};

class PathsParserTest : public testing::TextFixture {
 protected:
  void SetUp() override {
    testing::TextFixture::SetUp();
    ASSERT_OK(xrt_stringmap_create(&map_, 0x11));
  }
  void TearDown() override {
    EXPECT_OK(xrt_stringmap_destroy(map_));
    testing::TextFixture::TearDown();
  }

  // The path fields stored in map_.
  Fields fields() const {
    Fields result;
    for (const char* key : kAllPathKeys) {
      const char* value = nullptr;
      if (xrt_stringmap_get(map_, key, 0, &value).ok()) result[key] = value != nullptr ? value : "";
    }
    return result;
  }

  int32_t choose(const std::string& path) {
    int32_t index = -2;
    Status status = xrt_paths_choose_template(path.c_str(), &index);
    EXPECT_TRUE(status.ok() || status == kPathsNoTemplate)
        << path << ": " << std::hex << status.code();
    EXPECT_EQ(index == kPathNoTemplate, status == kPathsNoTemplate) << path;
    return index;
  }

  XrtStringmap* map_ = nullptr;
};

TEST_F(PathsParserTest, TemplateTable) {
  int levels[3] = {0, 0, 0};
  for (int32_t i = 0; i < kPathTemplateCount; ++i) {
    const char* pattern = xrt_paths_template(i);
    ASSERT_NE(pattern, nullptr);
    int count = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
      if (*p == '\\') ++count;
      if (*p == '%') {
        ASSERT_NE(std::strchr("AaLTNDY", p[1]), nullptr) << pattern;
        ++p;
      }
    }
    ASSERT_LE(count, 2);
    ++levels[count];
  }
  EXPECT_EQ(levels[0], 56);
  EXPECT_EQ(levels[1], 59);
  EXPECT_EQ(levels[2], 14);
  EXPECT_STREQ(xrt_paths_template(0), "%L (%Y)\\%L - [%N] - %A - %T");
  EXPECT_STREQ(xrt_paths_template(29), "%L (%Y)\\%N - %T");
  EXPECT_STREQ(xrt_paths_template(90), "%A\\%L\\%N - %T");
  EXPECT_STREQ(xrt_paths_template(123), "%N - %T");
  EXPECT_STREQ(xrt_paths_template(128), "%A-%T");
  EXPECT_EQ(xrt_paths_template(-1), nullptr);
  EXPECT_EQ(xrt_paths_template(129), nullptr);
}

struct ParseCase {
  const char* path;
  int32_t expected_template;
  Fields expected;
};

TEST_F(PathsParserTest, ChoosesAndParses) {
  const ParseCase cases[] = {
      {"D:\\Music\\Band Name\\Album Name\\01 - Song Name.flac",
       90,
       {{kPathFieldArtistTrack, "Band Name"},
        {kPathFieldAlbum, "Album Name"},
        {kPathFieldTrackNumber, "01"},
        {kPathFieldTitle, "Song Name"}}},
      {"C:\\Music\\Album Name (1999)\\01 - Song Name.mp3",
       29,
       {{kPathFieldAlbum, "Album Name"},
        {kPathFieldYear, "1999"},
        {kPathFieldTrackNumber, "01"},
        {kPathFieldTitle, "Song Name"}}},
      {"03 - Song Name.mp3", 123, {{kPathFieldTrackNumber, "03"}, {kPathFieldTitle, "Song Name"}}},
      {"07 - Title_With_Underscores.mp3",
       123,
       {{kPathFieldTrackNumber, "07"}, {kPathFieldTitle, "Title With Underscores"}}},
      {"05 - Hello%20World.mp3",
       123,
       {{kPathFieldTrackNumber, "05"}, {kPathFieldTitle, "Hello World"}}},
      // A track number of 100 or more without a disc field carries the disc.
      {"205 - Song.mp3",
       123,
       {{kPathFieldDiscNumber, "2"}, {kPathFieldTrackNumber, "05"}, {kPathFieldTitle, "Song"}}},
      {"1203 - Song.mp3",
       123,
       {{kPathFieldDiscNumber, "12"}, {kPathFieldTrackNumber, "03"}, {kPathFieldTitle, "Song"}}},
      // With a disc field the track number stays as it is.
      {"1_205 - Song.mp3",
       98,
       {{kPathFieldDiscNumber, "1"}, {kPathFieldTrackNumber, "205"}, {kPathFieldTitle, "Song"}}},
      {"Band - Album - 03 - Title.mp3",
       46,
       {{kPathFieldArtistTrack, "Band"},
        {kPathFieldAlbum, "Album"},
        {kPathFieldTrackNumber, "03"},
        {kPathFieldTitle, "Title"}}},
      {"Artist - Album\\03 - Title.mp3",
       59,
       {{kPathFieldArtistAlbum, "Artist"},
        {kPathFieldAlbum, "Album"},
        {kPathFieldTrackNumber, "03"},
        {kPathFieldTitle, "Title"}}},
      {"Artist\\Album\\Title.mp3",
       117,
       {{kPathFieldArtistTrack, "Artist"}, {kPathFieldAlbum, "Album"}, {kPathFieldTitle, "Title"}}},
      // Literal text before the first field; the second album field replaces the first.
      {"(1999) Album One\\Band - Album Two - [03] - Title.ogg",
       9,
       {{kPathFieldYear, "1999"},
        {kPathFieldAlbum, "Album Two"},
        {kPathFieldArtistTrack, "Band"},
        {kPathFieldTrackNumber, "03"},
        {kPathFieldTitle, "Title"}}},
      // The drive prefix is not a directory level.
      {"C:Band\\Album\\01 - Song.mp3",
       90,
       {{kPathFieldArtistTrack, "Band"},
        {kPathFieldAlbum, "Album"},
        {kPathFieldTrackNumber, "01"},
        {kPathFieldTitle, "Song"}}},
      // A number where the title goes: no template fits, the first fallback is taken.
      {"01 - 1979.mp3", 123, {{kPathFieldTrackNumber, "01"}, {kPathFieldTitle, "1979"}}},
      // Text where a number goes rules a template out as a fallback.
      {"Abc - 12.mp3", 127, {{kPathFieldArtistTrack, "Abc"}, {kPathFieldTitle, "12"}}},
      {"Nothing.mp3", -1, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(choose(c.path), c.expected_template);
    xrt_stringmap_destroy(map_).ignore();
    ASSERT_OK(xrt_stringmap_create(&map_, 0x11));
    const Status status = xrt_paths_parse(c.path, -1, map_);
    EXPECT_STATUS(status, c.expected_template < 0 ? kPathsNoTemplate : 0u);
    EXPECT_EQ(fields(), c.expected);
  }
}

struct ValueCase {
  const char* name;  // parsed with "%N - %T" (123)
  const char* title;
};

TEST_F(PathsParserTest, FieldValues) {
  const ValueCase cases[] = {
      {"01 - Rock ''n'' Roll", "Rock \"n\" Roll"},  // two apostrophes, one double quote
      {"01 - A  B   C", "A B C"},                   // runs of spaces
      {"01 - A_ _B", "A B"},
      {"01 - Song   ", "Song"},                          // trailing spaces
      {"01 - %e9t%C3%A9", "\xC3\xA9t\xC3\x83\xC2\xA9"},  // %XY is U+00XY
      {"01 - %41%2a", "A*"},
      {"01 - a%00b", "a%00b"},      // %00 stays
      {"01 - %ag%zz%", "%Ag%zz%"},  // invalid escapes stay, hexadecimal letters in upper case
      {"01 - 50%", "50%"},
      {"01 - \xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},  // multi-byte characters
  };
  for (const ValueCase& c : cases) {
    xrt_stringmap_destroy(map_).ignore();
    ASSERT_OK(xrt_stringmap_create(&map_, 0x11));
    ASSERT_OK(xrt_paths_parse(c.name, 123, map_)) << c.name;
    EXPECT_EQ(fields()[kPathFieldTitle], c.title) << c.name;
  }
}

TEST_F(PathsParserTest, GivenTemplateIsUsedAsItIs) {
  // The path fits 90, but the caller's template decides what is read.
  ASSERT_OK(xrt_paths_parse("Band\\Album\\01 - Song.mp3", 123, map_));
  EXPECT_EQ(fields(), (Fields{{kPathFieldTrackNumber, "01"}, {kPathFieldTitle, "Song"}}));
}

TEST_F(PathsParserTest, LongPathsAreCutTo259Bytes) {
  const std::string title(300, 'T');
  const std::string path = "01 - " + title + ".mp3";
  EXPECT_EQ(choose(path), 123);
  ASSERT_OK(xrt_paths_parse(path.c_str(), -1, map_));
  // The extension and the end of the name are beyond the cut.
  EXPECT_EQ(fields()[kPathFieldTitle], std::string(259 - 5, 'T'));

  // A cut never splits a character.
  const std::string wide = "01 - " + std::string(253, 'x') + "\xC3\xA9" + "yy";
  ASSERT_OK(xrt_paths_parse(wide.c_str(), 123, map_));
  EXPECT_EQ(fields()[kPathFieldTitle], std::string(253, 'x'));

  const std::string directories = std::string(1000, 'd') + "\\Album\\01 - Song.mp3";
  EXPECT_EQ(choose(directories), -1);  // only the first 259 bytes, all of one name, are read
}

TEST_F(PathsParserTest, PathsOfOnlySeparatorsOrDots) {
  for (const char* path : {"", ".", "\\", "\\\\\\", "C:\\", "dir\\.mp3"}) {
    int32_t index = 77;
    EXPECT_STATUS(xrt_paths_choose_template(path, &index), kPathsEmptyName) << path;
    EXPECT_EQ(index, 77);
    EXPECT_STATUS(xrt_paths_parse(path, -1, map_), kPathsInvalidArg) << path;
  }
  for (const char* path : {"....", "\\.\\..", "C:.\\.."}) {
    EXPECT_EQ(choose(path), -1) << path;
  }
  EXPECT_TRUE(fields().empty());
  // Dots are ordinary characters: three levels of them fit "%A\%L\%T".
  EXPECT_EQ(choose("..\\..\\.."), 117);
  EXPECT_OK(xrt_paths_parse("..\\..\\..", -1, map_));
  EXPECT_EQ(
      fields(),
      (Fields{{kPathFieldArtistTrack, ".."}, {kPathFieldAlbum, ".."}, {kPathFieldTitle, "."}}));
}

TEST_F(PathsParserTest, BadArguments) {
  int32_t index = 5;
  EXPECT_STATUS(xrt_paths_choose_template(nullptr, &index), kPathsInvalidArg);
  EXPECT_STATUS(xrt_paths_choose_template("01 - a", nullptr), kPathsInvalidArg);
  EXPECT_EQ(index, 5);
  EXPECT_STATUS(xrt_paths_parse(nullptr, 0, map_), kPathsInvalidArg);
  EXPECT_STATUS(xrt_paths_parse("01 - a", 0, nullptr), kPathsInvalidArg);
  EXPECT_STATUS(xrt_paths_fill_path_fields(nullptr, nullptr), kPathsInvalidArg);
  size_t logged = 0;
  for (const testing::LogRecord& record : manager_.logs()) {
    if (record.unit == "xrt_paths_parser" && record.level == 1 &&
        record.package_word == kPathsInvalidArg) {
      ++logged;
    }
  }
  EXPECT_EQ(logged, 5u);
  // Invalid UTF-8 is read byte by byte: no crash, a result.
  EXPECT_EQ(choose("\xFF\xFE - \x80\x81.mp3"), 127);
}

TEST_F(PathsParserTest, FillsThePathFieldsOfAFileInfo) {
  PathFields path;
  ASSERT_OK(xrt_paths_fill_path_fields("D:/Music/Band Name/Album Name/01 - Song Name.flac", &path));
  EXPECT_EQ(path.template_index, 90);
  ASSERT_NE(path.map.get(), nullptr);
  EXPECT_STREQ(path.block.track_artist, "Band Name");
  EXPECT_STREQ(path.block.album_title, "Album Name");
  EXPECT_STREQ(path.block.track_title, "Song Name");
  EXPECT_EQ(path.block.track_number, 1u);
  EXPECT_EQ(path.block.album_artist, nullptr);
  EXPECT_EQ(path.block.disc_number, 0u);
  // The values are kept under the path keys; the block's texts are the stored values.
  const char* value = nullptr;
  ASSERT_OK(xrt_stringmap_get(path.map, kPathFieldArtistTrack, 0, &value));
  EXPECT_EQ(value, path.block.track_artist);
  ASSERT_OK(xrt_stringmap_get(path.map, kPathFieldTitle, 0, &value));
  EXPECT_EQ(value, path.block.track_title);
  ASSERT_OK(xrt_stringmap_get(path.map, kPathFieldTrackNumber, 0, &value));
  EXPECT_STREQ(value, "01");
  // The map holds the path fields and nothing else (no keys of other units).
  uint32_t count = 0;
  ASSERT_OK(xrt_stringmap_count(path.map, &count));
  uint32_t path_keys = 0;
  for (const char* key :
       {kPathFieldTitle, kPathFieldArtistAlbum, kPathFieldArtistTrack, kPathFieldAlbum,
        kPathFieldTrackNumber, kPathFieldDiscNumber, kPathFieldYear, kPathFieldGenre}) {
    if (xrt_stringmap_get(path.map, key, 0, &value).ok()) ++path_keys;
  }
  EXPECT_EQ(count, path_keys);
}

TEST_F(PathsParserTest, FillKeepsAChosenTemplateAndDiscFromTrack) {
  PathFields path;
  path.template_index = 123;
  ASSERT_OK(xrt_paths_fill_path_fields("Band\\Album\\105 - Song.mp3", &path));
  EXPECT_EQ(path.template_index, 123);
  EXPECT_EQ(path.block.track_artist, nullptr);
  EXPECT_EQ(path.block.disc_number, 1u);
  EXPECT_EQ(path.block.track_number, 5u);
  EXPECT_STREQ(path.block.track_title, "Song");
}

TEST_F(PathsParserTest, FillWithoutTemplateLeavesNoFields) {
  PathFields path;
  manager_.clear_logs();
  EXPECT_STATUS(xrt_paths_fill_path_fields("Nothing.mp3", &path), kPathsNoTemplate);
  EXPECT_TRUE(manager_.logs().empty());  // no template is an outcome, not a failure
  EXPECT_EQ(path.template_index, -1);
  EXPECT_EQ(path.block.track_title, nullptr);
  uint32_t count = 9;
  ASSERT_NE(path.map, nullptr);
  EXPECT_OK(xrt_stringmap_count(path.map, &count));
  EXPECT_EQ(count, 0u);
  PathFields empty;
  EXPECT_STATUS(xrt_paths_fill_path_fields("dir\\", &empty), kPathsEmptyName);
}

TEST_F(PathsParserTest, FillUnderAllocationFailures) {
  testing::for_each_alloc_failure(
      [] {
        PathFields path;
        Status status = xrt_paths_fill_path_fields("D:\\Band\\Album\\205 - Song.mp3", &path);
        if (status.ok() && (path.block.disc_number != 2 || path.block.track_number != 5 ||
                            std::strcmp(path.block.album_title, "Album") != 0)) {
          status = 0x9FFFFFFFu;
        }
        return status.code();
      },
      [](const testing::AllocFailureStep& step) {
        EXPECT_NE(step.status, 0x9FFFFFFFu) << "wrong fields at " << step.n;
        EXPECT_EQ(step.status == 0, !step.injected) << "at " << step.n;
      });
}

// Without the paths package started, choosing, parsing and filling refuse and change nothing.
class PathsParserNotStartedTest : public ::testing::Test {
 protected:
  testing::TestManager manager_;
};

TEST_F(PathsParserNotStartedTest, OperationsNeedThePackage) {
  ASSERT_TRUE(manager_.ok());
  ASSERT_FALSE(xrt_paths_started());
  int32_t index = 5;
  EXPECT_STATUS(xrt_paths_choose_template("01 - Song.mp3", &index), kPathsNotStarted);
  EXPECT_EQ(index, 5);
  EXPECT_STATUS(xrt_paths_parse("01 - Song.mp3", 123, nullptr), kPathsNotStarted);
  PathFields fields;
  EXPECT_STATUS(xrt_paths_fill_path_fields("01 - Song.mp3", &fields), kPathsNotStarted);
  EXPECT_EQ(fields.map.get(), nullptr);
  EXPECT_EQ(fields.template_index, kPathNoTemplate);
}

}  // namespace
}  // namespace orvex
