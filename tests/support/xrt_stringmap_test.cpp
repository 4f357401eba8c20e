// xrt_stringmap: texts copied or by reference, null values, the text check, the inner table's
// rules, clone, bad input and out-of-memory, checked against std::map on random sequences.
#include "support/xrt_stringmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "support/xrt_package.h"
#include "support/xrt_vector.h"

namespace orvex {
namespace {

// Drives the string map through its public calls and compares what comes back with literals or
// with a std::map model. The data types are initialized before each test body and shut down after
// it, so a test that shuts them down itself has to start them again. Maps come from make(), belong
// to the test and are destroyed there. Most reads go through get(), which turns a text, a null or
// an error status into one comparable string; tests that care about the pointer or an untouched
// output call the map directly.
class StringmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
  }
  void TearDown() override { EXPECT_OK(xrt_datatypes_shutdown()); }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // The caller must destroy the returned map.
  XrtStringmap* make(uint32_t flags) {
    XrtStringmap* m = nullptr;
    EXPECT_OK(xrt_stringmap_create(&m, flags));
    return m;
  }

  // As a fixture member it is built before SetUp and destroyed after TearDown, so it is alive for
  // both initialization and shutdown.
  testing::TestManager manager_;
};

// A failed lookup becomes "<status N>" and a stored null becomes "<null>". "<unset>" would appear
// only if the call succeeded without writing its output.
std::string get(XrtStringmap* m, const char* key, uint32_t index = 0) {
  const char* value = "<unset>";
  Status status = xrt_stringmap_get(m, key, index, &value);
  if (!status.ok()) return "<status " + std::to_string(status.code()) + ">";
  return value != nullptr ? value : "<null>";
}

TEST_F(StringmapTest, ValuesAreCopiedTextsUnlessKeptByReference) {
  XrtStringmap* copied = make(0);
  XrtStringmap* referenced = make(kXrtStringmapValuesByReference);
  char value[] = "Abbey Road";
  ASSERT_OK(xrt_stringmap_set(copied, "album", value));
  ASSERT_OK(xrt_stringmap_set(referenced, "album", value));
  const char* got = nullptr;
  // With flags 0 the lookup ignores case, so "ALBUM" finds "album". The pointer comparisons that
  // follow tell a copy from a reference, which equal text alone could not.
  ASSERT_OK(xrt_stringmap_get(copied, "ALBUM", 0, &got));
  EXPECT_NE(got, value);
  EXPECT_STREQ(got, "Abbey Road");
  ASSERT_OK(xrt_stringmap_get(referenced, "album", 0, &got));
  EXPECT_EQ(got, value);
  // A second set replaces the value.
  ASSERT_OK(xrt_stringmap_set(copied, "Album", "Let It Be"));
  EXPECT_EQ(get(copied, "album"), "Let It Be");
  uint32_t count = 0;
  // "Album" and "album" are one key here, so the second set leaves one entry.
  ASSERT_OK(xrt_stringmap_count(copied, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_OK(xrt_stringmap_destroy(copied));
  EXPECT_OK(xrt_stringmap_destroy(referenced));
}

TEST_F(StringmapTest, NullValueIsStoredWithoutDataAndReadBackAsNull) {
  XrtStringmap* m = make(0x11);
  ASSERT_OK(xrt_stringmap_set(m, "empty", nullptr));
  // Starts non-null so that the check below proves the call wrote a null rather than leaving the
  // output alone.
  const char* got = "untouched";
  ASSERT_OK(xrt_stringmap_get(m, "empty", 0, &got));
  EXPECT_EQ(got, nullptr);
  ASSERT_OK(xrt_stringmap_set(m, "blank", ""));
  // An empty text stays distinct from a null value, which get() would show as "<null>".
  EXPECT_EQ(get(m, "blank"), "");
  EXPECT_EQ(get(m, "EMPTY"),
            "<status " + std::to_string(kContainerNotFound) + ">");  // case-sensitive
  EXPECT_OK(xrt_stringmap_destroy(m));
}

TEST_F(StringmapTest, AValueThatIsNoLongerATextIsRefused) {
  XrtStringmap* m = make(kXrtStringmapValuesByReference);
  char value[] = "abc";
  ASSERT_OK(xrt_stringmap_set(m, "k", value));  // stored with size 4
  value[3] = 'd';  // the caller broke the terminator of the referenced text
  const char* got = "untouched";
  // Cleared so that the single entry expected below can only come from the next lookup. The
  // by-index call fails too, and therefore comes after the count is checked.
  manager_.clear_logs();
  EXPECT_STATUS(xrt_stringmap_get(m, "k", 0, &got), kContainerNotText);
  EXPECT_STREQ(got, "untouched");
  ASSERT_EQ(manager_.logs().size(), 1u);
  EXPECT_EQ(manager_.logs()[0].unit, "xrt_stringmap");
  const char* key = nullptr;
  EXPECT_STATUS(xrt_stringmap_get_by_index(m, 0, &key, &got), kContainerNotText);
  EXPECT_EQ(key, nullptr);
  // The map reads the caller's buffer at lookup time, so restoring the terminator makes the same
  // entry readable without another set.
  value[3] = 0;
  EXPECT_EQ(get(m, "k"), "abc");
  EXPECT_OK(xrt_stringmap_destroy(m));
}

TEST_F(StringmapTest, FlagsReachTheInnerTable) {
  XrtStringmap* multi = make(kXrtHashtableMultiValue);
  ASSERT_OK(xrt_stringmap_set(multi, "artist", "A"));
  // With this flag a second set adds a value instead of replacing the first, and the index passed
  // to get() selects among the values of one key in insertion order.
  ASSERT_OK(xrt_stringmap_set(multi, "artist", "B"));
  EXPECT_EQ(get(multi, "artist", 0), "A");
  EXPECT_EQ(get(multi, "artist", 1), "B");
  XrtStringmap* unique = make(kXrtHashtableUniqueKeys);
  ASSERT_OK(xrt_stringmap_set(unique, "artist", "A"));
  EXPECT_STATUS(xrt_stringmap_set(unique, "artist", "B"), kContainerUniqueKeyExists);
  EXPECT_EQ(get(unique, "artist"), "A");
  const char* key = nullptr;
  const char* value = nullptr;
  // This index runs over entries, not distinct keys: the two values of "artist" are entries 0 and
  // 1, so 2 is out of range.
  ASSERT_OK(xrt_stringmap_get_by_index(multi, 1, &key, &value));
  EXPECT_STREQ(key, "artist");
  EXPECT_STREQ(value, "B");
  EXPECT_STATUS(xrt_stringmap_get_by_index(multi, 2, &key, &value), kContainerIndexOutOfRange);
  EXPECT_OK(xrt_stringmap_destroy(multi));
  EXPECT_OK(xrt_stringmap_destroy(unique));
}

TEST_F(StringmapTest, CloneIsIndependentAndKeepsTheFlags) {
  XrtStringmap* m = make(0x11);
  ASSERT_OK(xrt_stringmap_set(m, "title", "Help"));
  ASSERT_OK(xrt_stringmap_set(m, "year", "1965"));
  XrtStringmap* copy = nullptr;
  ASSERT_OK(xrt_stringmap_clone(m, &copy));
  // Changing the source after the clone, and later destroying it, shows that the copy does not
  // depend on the source's entries.
  ASSERT_OK(xrt_stringmap_set(m, "title", "Rubber Soul"));
  EXPECT_EQ(get(copy, "title"), "Help");
  EXPECT_EQ(get(copy, "year"), "1965");
  EXPECT_EQ(get(copy, "TITLE"), "<status " + std::to_string(kContainerNotFound) + ">");
  EXPECT_OK(xrt_stringmap_destroy(m));
  EXPECT_EQ(get(copy, "title"), "Help");
  EXPECT_OK(xrt_stringmap_destroy(copy));
}

TEST_F(StringmapTest, BadInputGetsItsStatusAndWritesNothing) {
  XrtVector* other = nullptr;
  ASSERT_OK(xrt_vector_create(&other, 0, nullptr, nullptr));
  // A live object of another container type, so the calls are refused for its tag and not for a
  // bad pointer.
  auto* foreign = reinterpret_cast<XrtStringmap*>(other);
  const char* value = "untouched";
  uint32_t count = 5;
  // Preset to a known non-null pointer; the comparison near the end shows that no failed clone
  // wrote to it.
  XrtStringmap* out = foreign;
  EXPECT_STATUS(xrt_stringmap_set(foreign, "k", "v"), kContainerWrongTag);
  EXPECT_STATUS(xrt_stringmap_get(foreign, "k", 0, &value), kContainerWrongTag);
  EXPECT_STATUS(xrt_stringmap_count(foreign, &count), kContainerWrongTag);
  EXPECT_STATUS(xrt_stringmap_clone(foreign, &out), kContainerWrongTag);
  EXPECT_STATUS(xrt_stringmap_destroy(foreign), kContainerWrongTag);
  EXPECT_STATUS(xrt_stringmap_set(nullptr, "k", "v"), kContainerInvalidArg);
  // The calls differ on a null map: a lookup reports not found, set and clone report an invalid
  // argument, and destroy succeeds.
  EXPECT_STATUS(xrt_stringmap_get(nullptr, "k", 0, &value), kContainerNotFound);
  EXPECT_STATUS(xrt_stringmap_clone(nullptr, &out), kContainerInvalidArg);
  EXPECT_OK(xrt_stringmap_destroy(nullptr));
  XrtStringmap* m = make(0);
  EXPECT_STATUS(xrt_stringmap_set(m, nullptr, "v"), kContainerInvalidArg);
  EXPECT_STATUS(xrt_stringmap_set(m, "", "v"), kContainerInvalidArg);
  EXPECT_STATUS(xrt_stringmap_get(m, "k", 0, &value), kContainerNotFound);
  EXPECT_STATUS(xrt_stringmap_clone(m, nullptr), kContainerInvalidArg);
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(out, foreign);
  // Shut down while m and other still exist, to see creation refused. Initialization must follow
  // before they are destroyed and before TearDown expects its own shutdown to succeed.
  ASSERT_OK(xrt_datatypes_shutdown());
  XrtStringmap* late = nullptr;
  EXPECT_STATUS(xrt_stringmap_create(&late, 0), kContainerNotStarted);
  EXPECT_EQ(late, nullptr);
  ASSERT_OK(xrt_datatypes_initialize());
  EXPECT_OK(xrt_stringmap_destroy(m));
  EXPECT_OK(xrt_vector_destroy(other));
}

TEST_F(StringmapTest, OutOfMemoryAtEveryAllocationLeavesTheMapAsItWas) {
  // Thread-safe maps release replaced values at once here: the deferral fallback is covered by
  // the hashtable tests.
  for (uint32_t flags : {0x00u, 0x81u, 0x91u}) {
    SCOPED_TRACE(flags);
    uint64_t runs = testing::for_each_alloc_failure(
        [&]() -> quor_status_t {
          XrtStringmap* m = nullptr;
          Status status = xrt_stringmap_create(&m, flags);
          if (!status.ok()) {
            EXPECT_EQ(m, nullptr);
            return status.code();
          }
          // Twenty rounds over 14 keys cover both paths: rounds 0 to 13 insert key0 to key13, and
          // rounds 14 to 19 replace the values of key0 to key5. key13 is never replaced, so the
          // clone must hold "value13".
          for (int i = 0; i < 20 && status.ok(); ++i) {
            std::string key = "key" + std::to_string(i % 14);
            std::string before = get(m, key.c_str());
            status = xrt_stringmap_set(m, key.c_str(), ("value" + std::to_string(i)).c_str());
            if (!status.ok()) {
              // After a failed insert the key must still be not found, and after a failed
              // replacement it must still have its old value.
              EXPECT_EQ(get(m, key.c_str()), before);
            }
          }
          XrtStringmap* copy = nullptr;
          if (status.ok()) {
            status = xrt_stringmap_clone(m, &copy);
            if (status.ok()) {
              EXPECT_EQ(get(copy, "key13"), "value13");
            } else {
              EXPECT_EQ(copy, nullptr);
            }
          }
          // copy is null when a set or the clone failed; destroying null is accepted, so one
          // cleanup path serves every outcome.
          EXPECT_OK(xrt_stringmap_destroy(copy));
          EXPECT_OK(xrt_stringmap_destroy(m));
          return status.code();
        },
        [&](const testing::AllocFailureStep& step) {
          if (!step.injected) {
            // A thread-safe map may also report kSyncNoMemory; without that flag,
            // kContainerNoMemory is the only status accepted for an injected failure.
            EXPECT_EQ(step.status, 0u);
          } else if ((flags & kXrtContainerThreadSafe) == 0 || step.status != kSyncNoMemory) {
            EXPECT_STATUS(step.status, kContainerNoMemory) << "allocation " << step.n;
          }
        });
    // Guards against a pass in which hardly any allocations were made to fail.
    EXPECT_GT(runs, 20u);
  }
}

TEST_F(StringmapTest, MatchesTheReferenceModelOnRandomOperations) {
  for (uint32_t flags : {0x00u, 0x11u}) {
    SCOPED_TRACE(flags);
    XrtStringmap* m = make(flags);
    std::map<std::string, std::string> model;  // key as compared -> value
    // Mirrors the map's key comparison: without the case-sensitive flag "tag7" and "TAG7" both
    // become "TAG7", otherwise they stay two keys.
    auto fold = [&](std::string key) {
      if ((flags & kXrtHashtableCaseSensitive) == 0) {
        for (char& c : key) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
      }
      return key;
    };
    // The seed depends only on the flags (3 and 20), so a failing step can be repeated with the
    // same build.
    std::mt19937 rng(flags + 3);
    for (int step = 0; step < 20000; ++step) {
      // Two spellings of 200 numbers give at most 200 keys when case is ignored and 400 when it
      // counts, so 20000 steps keep returning to existing keys.
      std::string key = (rng() % 2 == 0 ? "tag" : "TAG") + std::to_string(rng() % 200);
      if (rng() % 2 == 0) {
        // Lengths run from 0 to 39, so empty values are stored as well.
        std::string value(rng() % 40, static_cast<char>('a' + rng() % 26));
        ASSERT_OK(xrt_stringmap_set(m, key.c_str(), value.c_str()));
        model[fold(key)] = value;
      } else {
        auto found = model.find(fold(key));
        std::string expected = found != model.end()
                                   ? found->second
                                   : "<status " + std::to_string(kContainerNotFound) + ">";
        ASSERT_EQ(get(m, key.c_str()), expected) << step;
      }
    }
    uint32_t count = 0;
    ASSERT_OK(xrt_stringmap_count(m, &count));
    // Catches surplus or lost entries that the random lookups might not have hit.
    EXPECT_EQ(count, model.size());
    EXPECT_OK(xrt_stringmap_destroy(m));
  }
}

}  // namespace
}  // namespace orvex
