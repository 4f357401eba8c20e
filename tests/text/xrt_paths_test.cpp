// Path functions: separator normalization, split, join, directory comparison, and the paths
// package start discipline.
#include "text/xrt_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "common/status_test.h"
#include "text_fixture.h"

namespace orvex {
namespace {

using PathsTest = testing::TextFixture;

// The function rewrites its argument in place, so the path is a writable array and not a pointer
// to a literal. Separators that are already "\" stay as they are.
TEST_F(PathsTest, NormalizeSeparators) {
  char path[] = "C:/Music/Band\\Album/01 - Song.mp3";
  EXPECT_OK(xrt_paths_normalize_separators(path));
  EXPECT_STREQ(path, "C:\\Music\\Band\\Album\\01 - Song.mp3");
  EXPECT_STATUS(xrt_paths_normalize_separators(nullptr), kPathsInvalidArg);
}

// The expected directory keeps its closing "\", while the expected extension comes without its
// dot.
struct SplitCase {
  const char* path;
  const char* directory;
  const char* name;
  const char* extension;
};

TEST_F(PathsTest, Split) {
  const SplitCase cases[] = {
      {"C:\\Music\\Album\\01 - Song.mp3", "C:\\Music\\Album\\", "01 - Song", "mp3"},
      {"Song", "", "Song", ""},
      {"Song.tar.gz", "", "Song.tar", "gz"},
      {"a.b\\Song", "a.b\\", "Song", ""},  // a dot before the last "\" is not an extension
      {"\\.mp3", "\\", "", "mp3"},
      {"dir\\", "dir\\", "", ""},
      {"", "", "", ""},
      {"a/b.mp3", "", "a/b", "mp3"},  // "/" is normalized before, not read as a separator here
      {"\\\\\\", "\\\\\\", "", ""},
      {"....", "", "...", ""},
  };
  for (const SplitCase& c : cases) {
    // Each buffer starts as "x", so an expected empty part passes only if the call really wrote an
    // empty string.
    char directory[64] = "x";
    char name[64] = "x";
    char extension[64] = "x";
    ASSERT_OK(xrt_paths_split(c.path, directory, sizeof directory, name, sizeof name, extension,
                              sizeof extension))
        << c.path;
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(extension, c.extension) << c.path;
  }
}

// A part too long for its buffer is shortened and the call still succeeds. The directory "Music\"
// needs 7 bytes with its NUL, so a 4-byte buffer keeps "Mus".
TEST_F(PathsTest, SplitCutsAtWholeCharacters) {
  char directory[4];
  char name[4];
  char extension[2];
  EXPECT_OK(xrt_paths_split("Music\\\xC3\x84\xC3\x96\xC3\x9C.flac", directory, sizeof directory,
                            name, sizeof name, extension, sizeof extension));
  EXPECT_STREQ(directory, "Mus");
  EXPECT_STREQ(name, "\xC3\x84");  // the second character would not leave room for the NUL
  EXPECT_STREQ(extension, "f");
  char only_name[260];
  // A null buffer with size 0 skips that part; the name is still delivered.
  EXPECT_OK(xrt_paths_split("a\\b.c", nullptr, 0, only_name, sizeof only_name, nullptr, 0));
  EXPECT_STREQ(only_name, "b");
}

TEST_F(PathsTest, SplitRefusesMissingArguments) {
  char buffer[8] = "keep";
  EXPECT_STATUS(xrt_paths_split(nullptr, buffer, sizeof buffer, nullptr, 0, nullptr, 0),
                kPathsInvalidArg);
  // At least one output is required, and a buffer of size 0 does not count as one.
  EXPECT_STATUS(xrt_paths_split("a", nullptr, 0, nullptr, 0, nullptr, 0), kPathsInvalidArg);
  EXPECT_STATUS(xrt_paths_split("a", buffer, 0, nullptr, 0, nullptr, 0), kPathsInvalidArg);
  EXPECT_STREQ(buffer, "keep");
}

struct JoinCase {
  const char* directory;
  const char* name;
  const char* extension;
  const char* expected;
};

// A "\" is added only after a non-empty directory that does not end in a separator, and a dot only
// when a non-empty extension lacks one. A missing name does not suppress either: "dir" and "mp3"
// give "dir\.mp3".
TEST_F(PathsTest, Join) {
  const JoinCase cases[] = {
      {"C:/Music", "Song", "mp3", "C:\\Music\\Song.mp3"},
      {"C:\\Music\\", "Song", ".mp3", "C:\\Music\\Song.mp3"},
      {"C:\\Music/", "Song", "mp3", "C:\\Music\\Song.mp3"},
      {nullptr, "Song", nullptr, "Song"},
      {"dir", nullptr, "mp3", "dir\\.mp3"},
      {"", "Song", "", "Song"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const JoinCase& c : cases) {
    char out[64] = "x";
    EXPECT_OK(xrt_paths_join(out, sizeof out, c.directory, c.name, c.extension));
    EXPECT_STREQ(out, c.expected);
  }
  // The full result "abc\defgh.ijk" has 13 characters. Eight bytes hold the first 7 and the NUL,
  // and the cut is reported as success.
  char small[8];
  EXPECT_OK(xrt_paths_join(small, sizeof small, "abc", "defgh", "ijk"));
  EXPECT_STREQ(small, "abc\\def");
  EXPECT_STATUS(xrt_paths_join(nullptr, 8, "a", "b", "c"), kPathsInvalidArg);
  EXPECT_STATUS(xrt_paths_join(small, 0, "a", "b", "c"), kPathsInvalidArg);
}

TEST_F(PathsTest, SameDirectory) {
  // Zero means the same directory, so the start value 7 shows that the first call stored its
  // answer.
  int result = 7;
  EXPECT_OK(
      xrt_paths_same_directory("C:\\Music\\Album\\a.mp3", "c:\\MUSIC\\album\\b.flac", &result));
  EXPECT_EQ(result, 0);
  EXPECT_OK(xrt_paths_same_directory("C:\\Music\\A\\a.mp3", "C:\\Music\\B\\a.mp3", &result));
  EXPECT_NE(result, 0);
  // Two bare file names both have an empty directory, which counts as the same one.
  EXPECT_OK(xrt_paths_same_directory("a.mp3", "b.mp3", &result));
  EXPECT_EQ(result, 0);
  EXPECT_OK(xrt_paths_same_directory("C:\\A\\a.mp3", "C:\\A\\B\\a.mp3", &result));
  EXPECT_NE(result, 0);
  // Only the first 259 bytes of each directory are compared.
  const std::string common(300, 'd');
  // The directories differ only at byte 301, after 300 equal bytes, so the difference lies past
  // the compared part and the result is 0.
  const std::string a = common + "x\\a.mp3";
  const std::string b = common + "y\\a.mp3";
  EXPECT_OK(xrt_paths_same_directory(a.c_str(), b.c_str(), &result));
  EXPECT_EQ(result, 0);
  result = 7;
  EXPECT_STATUS(xrt_paths_same_directory(nullptr, "b", &result), kPathsInvalidArg);
  EXPECT_STATUS(xrt_paths_same_directory("a", "b", nullptr), kPathsInvalidArg);
  EXPECT_EQ(result, 7);
}

// Without the paths package started, every operation refuses.
class PathsNotStartedTest : public ::testing::Test {
 protected:
  // Only the manager is set up here; the tests check for themselves that the package is not
  // started.
  testing::TestManager manager_;
};

TEST_F(PathsNotStartedTest, OperationsNeedThePackage) {
  ASSERT_TRUE(manager_.ok());
  ASSERT_FALSE(xrt_paths_started());
  char path[] = "a/b";
  char out[16];
  int result = 0;
  // The arguments from here on are valid, so the status can come only from the missing start. The
  // unchanged "/" shows that the refusal happens before any write.
  EXPECT_STATUS(xrt_paths_normalize_separators(path), kPathsNotStarted);
  EXPECT_STREQ(path, "a/b");
  EXPECT_STATUS(xrt_paths_split("a", out, sizeof out, nullptr, 0, nullptr, 0), kPathsNotStarted);
  EXPECT_STATUS(xrt_paths_join(out, sizeof out, "a", "b", "c"), kPathsNotStarted);
  EXPECT_STATUS(xrt_paths_same_directory("a", "b", &result), kPathsNotStarted);
}

TEST_F(PathsNotStartedTest, StartAndStopAreCounted) {
  ASSERT_TRUE(manager_.ok());
  // This refused stop must not lower the count. If it went to -1, two starts and one stop would
  // leave 0, and the package would no longer be started at the check below.
  EXPECT_STATUS(xrt_paths_shutdown(), 7u);  // stopped more often than started
  EXPECT_OK(xrt_paths_initialize());
  EXPECT_OK(xrt_paths_initialize());
  // Two starts need two stops: the first leaves the count at 1, the second ends the package, and a
  // third is refused again.
  EXPECT_OK(xrt_paths_shutdown());
  EXPECT_TRUE(xrt_paths_started());
  EXPECT_OK(xrt_paths_shutdown());
  EXPECT_FALSE(xrt_paths_started());
  EXPECT_STATUS(xrt_paths_shutdown(), 7u);
}

}  // namespace
}  // namespace orvex
