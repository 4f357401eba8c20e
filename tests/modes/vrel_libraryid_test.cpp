// LibraryID's cutting of a library into folders and batches, run with a batch core that records
// the batches instead of identifying them; the name keys, target sizes and batch size option; and
// the refusals of the export.
#include "modes/vrel_libraryid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lookup_builders/lookup_test_support.h"
#include "query/vrel_options.h"

namespace orvex::testing {
namespace {

// The batches the recording core saw: the idents of their files with their numbers.
std::vector<std::vector<std::string>> g_batches;

Status record_batch(Query*, XrtVector* files) {
  std::vector<std::string> batch;
  uint32_t count = 0;
  EXPECT_EQ(xrt_vector_count(files, &count), 0u);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    EXPECT_EQ(xrt_vector_get(files, i, &element), 0u);
    const auto* file = static_cast<const FileInfo*>(element);
    batch.push_back(std::string(file->ident.get()) + "#" + std::to_string(file->position));
  }
  g_batches.push_back(batch);
  return kOk;
}

std::vector<size_t> batch_sizes() {
  std::vector<size_t> sizes;
  for (const auto& batch : g_batches) sizes.push_back(batch.size());
  return sizes;
}

// A five-letter name for i, different in its first five characters for every i below 26^5.
std::string letters(uint32_t i) {
  std::string out(5, 'a');
  for (int k = 4; k >= 0; --k) {
    out[k] = static_cast<char>('a' + i % 26);
    i /= 26;
  }
  return out;
}

class LibraryIdTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    g_batches.clear();
    make_query();
  }
  void add(const std::string& ident, const std::string& path) {
    make_file(ident.c_str(), {{QUOR_VREL_FILEINFO_VALUE_FILENAME, path.c_str()}});
  }
  Status identify() { return libraryid_identify(query_, record_batch); }
};

TEST_F(LibraryIdTest, AFolderOfTheBatchSizeIsOneBatch) {
  for (uint32_t i = 0; i < 150; ++i) add("f" + letters(i), "C:\\Music\\" + letters(i) + ".mp3");
  ASSERT_EQ(identify(), 0u);
  EXPECT_EQ(batch_sizes(), (std::vector<size_t>{150}));
  EXPECT_EQ(g_batches[0].front(), "faaaaa#1");
  EXPECT_EQ(g_batches[0].back(), "f" + letters(149) + "#150");
}

TEST_F(LibraryIdTest, AFolderOfOneMoreFileIsCutIntoHalvesAndTheRest) {
  for (uint32_t i = 0; i < 151; ++i) add("f" + letters(i), "C:\\Music\\" + letters(i) + ".mp3");
  ASSERT_EQ(identify(), 0u);
  EXPECT_EQ(batch_sizes(), (std::vector<size_t>{75, 75, 1}));
  // Numbers run on across the batches.
  EXPECT_EQ(g_batches[1].front(), "f" + letters(75) + "#76");
  EXPECT_EQ(g_batches[2].front(), "f" + letters(150) + "#151");
}

TEST_F(LibraryIdTest, FilesOfDifferentDirectoriesNeverShareABatch) {
  add("a1", "C:\\Music\\A\\one.mp3");
  add("b1", "C:\\Music\\B\\one.mp3");
  add("a2", "c:\\music\\a\\two.mp3");  // the same directory in other letter case
  add("n1", "");
  add("r1", "root.mp3");
  add("b2", "C:\\Music\\B\\Sub\\two.mp3");
  ASSERT_EQ(identify(), 0u);
  // Path order: no name first, then by path with letter case ignored.
  const std::vector<std::vector<std::string>> expected = {
      {"n1#1"}, {"a1#2", "a2#3"}, {"b1#4"}, {"b2#5"}, {"r1#6"}};
  EXPECT_EQ(g_batches, expected);
}

TEST_F(LibraryIdTest, AlikeNamesStayInOneBatch) {
  ASSERT_EQ(quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_BATCH_SIZE, "2"), 0u);
  add("s2", "C:\\Music\\04 - The Suite, Part 2.mp3");
  add("al", "C:\\Music\\01 - Alpha.mp3");
  add("s1", "C:\\Music\\03 - The Suite, Part 1.mp3");
  add("be", "C:\\Music\\02 - Beta.mp3");
  ASSERT_EQ(identify(), 0u);
  // Four files over a batch size of 2 aim at batches of 1; the two parts compare equal.
  ASSERT_EQ(batch_sizes(), (std::vector<size_t>{1, 1, 2}));
  EXPECT_EQ(g_batches[0], (std::vector<std::string>{"al#1"}));
  EXPECT_EQ(g_batches[1], (std::vector<std::string>{"be#2"}));
  EXPECT_EQ(g_batches[2].size(), 2u);
}

// Files equal in everything the path and batch orders compare go in their creation order, wherever
// their records lie in memory.
TEST_F(LibraryIdTest, FilesEqualInTheirOrderGoInCreationOrder) {
  struct OrderCase {
    const char* name;
    const char* batch_size;
    const char* path_x;
    const char* path_y;
  };
  const OrderCase cases[] = {
      {"one path", "150", "C:\\Music\\one.mp3", "c:\\music\\ONE.mp3"},
      {"no path", "150", "", ""},
      // Two names of one name key in a folder larger than the batch size.
      {"one name key", "1", "C:\\Music\\01 - Suite A.mp3", "C:\\Music\\02 - Suite B.mp3"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_batches.clear();
    EXPECT_EQ(quor_orvexfile_query_release(query_handle_), 0u);
    make_query({{QUOR_VREL_OPTION_BATCH_SIZE, c.batch_size}});
    FileInfo* x = make_file("x", {{QUOR_VREL_FILEINFO_VALUE_FILENAME, c.path_x}});
    FileInfo* y = make_file("y", {{QUOR_VREL_FILEINFO_VALUE_FILENAME, c.path_y}});
    const auto [first, second] = created_against_addresses(x, y);
    ASSERT_EQ(identify(), 0u);
    const std::vector<std::vector<std::string>> expected = {
        {std::string(first->ident.get()) + "#1", std::string(second->ident.get()) + "#2"}};
    EXPECT_EQ(g_batches, expected);
  }
}

TEST_F(LibraryIdTest, NameKeys) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"C:\\Music\\01 - The Suite, Part 1.mp3", "Suite, Part 1.mp3"},
      {"C:\\Music\\02 - The Suite, Part 2.mp3", "Suite, Part 2.mp3"},
      {"/music/03 the end.mp3", "end.mp3"},
      {"C:\\Music\\Theme.mp3", "Theme.mp3"},
      {"C:\\Music\\0123.mp3", "mp3"},
      {"C:\\Music\\01 - The ", "01 - The "},
      {"C:\\Music\\", ""},
      {"1234", "1234"},
  };
  for (const auto& [path, key] : cases) EXPECT_STREQ(libraryid_name_key(path), key) << path;
  EXPECT_STREQ(libraryid_name_key(nullptr), "");
}

TEST_F(LibraryIdTest, TargetSizes) {
  struct Case {
    uint32_t n;
    uint32_t batch;
    uint32_t target;
  };
  const std::vector<Case> cases = {{400, 150, 100}, {300, 150, 75}, {151, 150, 75},
                                   {150, 150, 150}, {4, 2, 1},      {3, 1, 1},
                                   {2, 1, 1},       {5, 1, 1},      {UINT32_MAX, 150, 127}};
  for (const Case& c : cases) {
    const uint32_t target = libraryid_target_size(c.n, c.batch);
    EXPECT_EQ(target, c.target) << c.n << " over " << c.batch;
    EXPECT_GE(target, 1u);
    EXPECT_LE(target, c.batch);
  }
}

TEST_F(LibraryIdTest, BatchSizeOption) {
  EXPECT_EQ(libraryid_batch_size(query_), 150u);
  ASSERT_EQ(quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_BATCH_SIZE, "7"), 0u);
  EXPECT_EQ(libraryid_batch_size(query_), 7u);
  // 0 and texts that are no number are refused when set; the earlier size stays.
  EXPECT_EQ(quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_BATCH_SIZE, "0"),
            QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_BATCH_SIZE, "many"),
            QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(libraryid_batch_size(query_), 7u);
}

TEST_F(LibraryIdTest, BatchSizeOfOneGivesBatchesOfOneUnlessNamesCompareEqual) {
  ASSERT_EQ(quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_BATCH_SIZE, "1"), 0u);
  add("x", "C:\\M\\beta.mp3");
  add("y", "C:\\M\\alpha.mp3");
  ASSERT_EQ(identify(), 0u);
  EXPECT_EQ(batch_sizes(), (std::vector<size_t>{1, 1}));
}

TEST_F(LibraryIdTest, ABatchErrorEndsTheRun) {
  for (uint32_t i = 0; i < 4; ++i) add("f" + letters(i), "C:\\D" + std::to_string(i) + "\\x.mp3");
  auto failing = [](Query* query, XrtVector* files) -> Status {
    static_cast<void>(record_batch(query, files));
    return g_batches.size() == 2 ? Status(QUOR_ORVEXFILE_E_NO_MEMORY) : kOk;
  };
  EXPECT_EQ(libraryid_identify(query_, failing), QUOR_ORVEXFILE_E_NO_MEMORY);
  EXPECT_EQ(g_batches.size(), 2u);
}

TEST_F(LibraryIdTest, ExportRefusesFlagsAndAQueryWithoutResultCallbacks) {
  add("f", "C:\\M\\a.mp3");
  EXPECT_EQ(quor_orvexfile_query_do_libraryid(query_handle_, 0), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(quor_orvexfile_query_do_libraryid(query_handle_, RUN_FLAG_RETURN_ALL),
            QUOR_ORVEXFILE_E_INVALID_ARG);

  // A query with neither a status nor a result callback.
  quor_orvexfile_query_handle_t bare = nullptr;
  ASSERT_EQ(quor_orvexfile_query_create(user_, nullptr, nullptr, &bare), 0u);
  quor_orvexfile_fileinfo_handle_t file = nullptr;
  ASSERT_EQ(quor_orvexfile_query_fileinfo_create(bare, "g", nullptr, nullptr, &file), 0u);
  EXPECT_EQ(quor_orvexfile_query_do_libraryid(bare, RUN_FLAG_DEFAULT),
            QUOR_ORVEXFILE_E_UNSUPPORTED);
  EXPECT_EQ(reinterpret_cast<Query*>(bare)->run_state.load() & kRunStateRunning, 0u);
  EXPECT_EQ(quor_orvexfile_query_release(bare), 0u);
}

}  // namespace
}  // namespace orvex::testing
