// xrt_hashtable: key folding, the rules for existing keys, bucket growth, insertion-order
// iteration with the cursor, removal, keys by reference, deferred release, clone, bad input and
// out-of-memory, checked against a model on long random operation sequences.
#include "support/xrt_hashtable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "support/xrt_package.h"
#include "support/xrt_vector.h"

namespace orvex {
namespace {

// Every release through the delete callback, as the released text.
std::vector<std::string> g_released;
// Copies the bytes during the call, since the memory may be gone afterwards. The length comes from
// the size argument, not from a terminator.
void record_release(void* data, uint32_t size) {
  g_released.emplace_back(static_cast<const char*>(data), size);
}

// Reference hash for the tests: start at 5381, multiply by 33, add the byte, wrap at 32 bits. For
// "a" this gives 5381 * 33 + 97 = 177670, or 177638 when folded to 'A'. The loop uses unsigned
// char so that bytes above 127 are added as positive numbers.
uint32_t djb2(const std::string& key, bool fold) {
  uint32_t hash = 5381;
  for (unsigned char c : key) {
    if (fold && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    hash = hash * 33 + c;
  }
  return hash;
}

class HashtableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
    // The list is global, so releases recorded by an earlier test would otherwise show up in this
    // one.
    g_released.clear();
  }
  void TearDown() override { EXPECT_OK(xrt_datatypes_shutdown()); }

  // Tables record their releases unless a test passes another callback. Passing nullptr creates a
  // table without one.
  XrtHashtable* make(uint32_t flags, XrtHashtableDeleteFn delete_fn = record_release) {
    XrtHashtable* t = nullptr;
    EXPECT_OK(xrt_hashtable_create(&t, flags, delete_fn));
    return t;
  }

  testing::TestManager manager_;
};

// Stores a copy of the text (the last argument is true) and returns the bare status code, where 0
// means success.
uint32_t insert_text(XrtHashtable* t, const char* key, const std::string& text) {
  return xrt_hashtable_insert(t, key, text.data(), static_cast<uint32_t>(text.size()), true).code();
}

// This read also counts as handing the value out: on a thread-safe table, a later replacement of
// that value is deferred rather than released at once. Tests that look at g_released have to allow
// for that.
std::string text_at(XrtHashtable* t, const char* key, uint32_t index) {
  void* data = nullptr;
  uint32_t size = 0;
  if (!xrt_hashtable_get(t, key, index, &data, &size).ok()) return "<missing>";
  return std::string(static_cast<const char*>(data), size);
}

uint32_t buckets(XrtHashtable* t) {
  uint32_t count = 0;
  EXPECT_OK(xrt_hashtable_bucket_count(t, &count));
  return count;
}

// (key, data pointer, size, bytes) of every value in iteration order.
using Snapshot = std::vector<std::tuple<std::string, const void*, uint32_t, std::string>>;
// Walks indexes 0 to count - 1. Data pointers are recorded along with the bytes, so two equal
// snapshots show that the values were not moved, not just that they read the same. Like text_at,
// it hands out each value it visits.
Snapshot snapshot(XrtHashtable* t) {
  uint32_t count = 0;
  EXPECT_OK(xrt_hashtable_count(t, &count));
  Snapshot values;
  for (uint32_t i = 0; i < count; ++i) {
    const char* key = nullptr;
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_OK(xrt_hashtable_get_by_index(t, i, &key, &data, &size));
    values.emplace_back(key, data, size,
                        data != nullptr ? std::string(static_cast<char*>(data), size) : "");
  }
  return values;
}

TEST_F(HashtableTest, CaseInsensitiveTablesFoldAsciiLettersOnly) {
  XrtHashtable* folded = make(0);
  XrtHashtable* exact = make(kXrtHashtableCaseSensitive);
  for (XrtHashtable* t : {folded, exact}) {
    ASSERT_EQ(insert_text(t, "Artist", "a"), 0u);
    // '[' is 0x5B and '{' is 0x7B, the same distance of 32 as between 'A' and 'a', so folding by
    // that bit alone would wrongly match them.
    ASSERT_EQ(insert_text(t, "A[", "bracket"), 0u);
    ASSERT_EQ(insert_text(t, "\xC3\xA9t\xC3\xA9", "summer"), 0u);
  }
  EXPECT_EQ(text_at(folded, "ARTIST", 0), "a");
  EXPECT_EQ(text_at(folded, "artist", 0), "a");
  EXPECT_EQ(text_at(exact, "ARTIST", 0), "<missing>");
  EXPECT_EQ(text_at(exact, "Artist", 0), "a");
  // '{' is not a letter: it does not fold onto '['; neither do bytes above 127.
  EXPECT_EQ(text_at(folded, "a{", 0), "<missing>");
  EXPECT_EQ(text_at(folded, "a[", 0), "bracket");
  EXPECT_EQ(text_at(folded, "\xC3\x89T\xC3\x89", 0), "<missing>");
  // Only the plain letter between the two-byte characters differs in case here, so the key is
  // still found.
  EXPECT_EQ(text_at(folded, "\xC3\xA9T\xC3\xA9", 0), "summer");
  EXPECT_OK(xrt_hashtable_destroy(folded));
  EXPECT_OK(xrt_hashtable_destroy(exact));
}

// Keys are hashed a word at a time: every length (short keys, whole words, a partial last word)
// and every byte value must give the byte-by-byte djb2, folded and not.
TEST_F(HashtableTest, HashIsByteByByteDjb2AtEveryLengthAndByte) {
  // The fixed seed gives the same keys on each run.
  std::mt19937 rng(3);
  for (size_t length = 1; length <= 70; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::string key(length, 'x');
      // Yields 1 to 255. Zero is left out because the table calls take keys as C strings, which
      // end at the first zero byte.
      for (auto& c : key) c = static_cast<char>(1 + rng() % 255);
      for (bool exact : {false, true}) {
        // The last argument asks for the case-sensitive hash, while djb2 takes the opposite flag,
        // hence the negation.
        ASSERT_EQ(xrt_hashtable_hash(key.data(), key.size(), exact), djb2(key, !exact))
            << length << " " << exact;
      }
    }
  }
  // Each byte value at each position of a key with a partial last word.
  for (size_t position = 0; position < 13; ++position) {
    for (int byte = 1; byte < 256; ++byte) {
      // Thirteen characters, which is a multiple of neither 4 nor 8. The key mixes both letter
      // cases with digits and punctuation, so the replaced byte has neighbours that fold and
      // neighbours that do not.
      std::string key = "mIxEd-Key_09z";
      key[position] = static_cast<char>(byte);
      for (bool exact : {false, true}) {
        ASSERT_EQ(xrt_hashtable_hash(key.data(), key.size(), exact), djb2(key, !exact))
            << position << " " << byte << " " << exact;
      }
    }
  }
}

// Keys of one length that differ in one byte, at every position of short keys, whole words and
// partial last words: a case-insensitive table matches them only when that byte pair is one
// ASCII letter in two cases; a case-sensitive table never does.
TEST_F(HashtableTest, CaseInsensitiveMatchFoldsOnlyLettersAtEveryPosition) {
  struct Pair {
    char stored;
    char asked;
    bool folds;
  };
  // Most of the pairs that must not fold are 32 apart, like a letter's two cases. '@' and '[' sit
  // directly outside 'A' to 'Z', and 0xC1 and 0xDA are 'A' and 'Z' with the top bit set. Bytes 32
  // apart change the hash by a multiple of 32, so both keys fall into the same one of 16 buckets
  // and the miss cannot come from an empty bucket.
  const Pair pairs[] = {
      {'a', 'A', true},        {'Z', 'z', true},  {'m', 'M', true},        {'@', '`', false},
      {'[', '{', false},       {'^', '~', false}, {'\xC1', '\xE1', false}, {'\xDA', '\xFA', false},
      {'\x7F', '\x5F', false}, {'0', 'P', false}, {'a', 'b', false},       {'\x01', '!', false},
  };
  for (size_t length : {1u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u}) {
    // The same letters in two spellings elsewhere, so that every word needs folding.
    std::string stored_base(length, 'q');
    // With length 8, position 7 and the pair 'Z', 'z', the stored key is "qqqqqqqZ" and the one
    // asked for is "QQQQQQQz". They match only in the folding table.
    std::string asked_base(length, 'Q');
    for (size_t position = 0; position < length; ++position) {
      for (const Pair& pair : pairs) {
        std::string stored = stored_base;
        std::string asked = asked_base;
        stored[position] = pair.stored;
        asked[position] = pair.asked;
        // New tables for each pair, so that a key stored by an earlier pair cannot answer the
        // lookup.
        XrtHashtable* folded = make(0);
        XrtHashtable* exact = make(kXrtHashtableCaseSensitive);
        ASSERT_EQ(insert_text(folded, stored.c_str(), "v"), 0u);
        ASSERT_EQ(insert_text(exact, stored.c_str(), "v"), 0u);
        EXPECT_EQ(text_at(folded, asked.c_str(), 0), pair.folds ? "v" : "<missing>")
            << length << " " << position << " " << pair.stored;
        EXPECT_EQ(text_at(exact, asked.c_str(), 0), "<missing>");
        EXPECT_EQ(text_at(exact, stored.c_str(), 0), "v");
        ASSERT_OK(xrt_hashtable_destroy(folded));
        ASSERT_OK(xrt_hashtable_destroy(exact));
      }
    }
  }
}

TEST_F(HashtableTest, ExistingKeyIsReplacedAppendedOrRefused) {
  struct Case {
    uint32_t flags;
    uint32_t status;
    std::vector<std::string> values;  // under the key afterwards
    std::vector<std::string> released;
  };
  const Case cases[] = {
      {0, 0, {"second"}, {"first"}},
      {kXrtHashtableMultiValue, 0, {"first", "second"}, {}},
      {kXrtHashtableUniqueKeys, kContainerUniqueKeyExists, {"first"}, {}},
  };
  // With no flag the new value takes the old one's place and the old one is released. With
  // multi-value both stay, and with unique keys the second insert is refused and the first value
  // remains.
  for (const Case& c : cases) {
    g_released.clear();
    manager_.clear_logs();
    XrtHashtable* t = make(c.flags);
    ASSERT_EQ(insert_text(t, "key", "first"), 0u);
    // The other spelling reaches the same entry, because none of these flag sets is
    // case-sensitive.
    EXPECT_EQ(insert_text(t, "KEY", "second"), c.status) << c.flags;
    uint32_t count = 0;
    ASSERT_OK(xrt_hashtable_key_count(t, "key", &count));
    ASSERT_EQ(count, c.values.size());
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(text_at(t, "key", i), c.values[i]);
    // Compared before destroy, which would add the remaining values to the list.
    EXPECT_EQ(g_released, c.released);
    // Other records may be in the log, so the loop searches for the refusal instead of comparing
    // the whole log.
    bool logged = false;
    for (const auto& record : manager_.logs()) {
      if (record.unit == "xrt_hashtable" && record.package_word == kContainerUniqueKeyExists)
        logged = true;
    }
    EXPECT_EQ(logged, c.status != 0);
    EXPECT_OK(xrt_hashtable_destroy(t));
  }
}

TEST_F(HashtableTest, ThirteenthKeyWithoutCollisionsGrowsSixteenBucketsToThirtyTwo) {
  // Twelve keys in twelve different buckets of 16.
  std::vector<std::string> keys;
  // One bit for each bucket already taken. A key whose bucket is in use is skipped, because a
  // collision makes the table grow one key earlier and would spoil the count.
  uint32_t used = 0;
  for (int i = 0; keys.size() < 13; ++i) {
    std::string key = "k" + std::to_string(i);
    uint32_t bucket = djb2(key, true) & 15;
    if ((used & (1u << bucket)) != 0) continue;  // the 13th does not collide either
    used |= 1u << bucket;
    keys.push_back(key);
  }
  XrtHashtable* t = make(0);
  // A new table has no buckets; the first insert creates sixteen.
  EXPECT_EQ(buckets(t), 0u);
  for (size_t i = 0; i < 12; ++i) {
    ASSERT_EQ(insert_text(t, keys[i].c_str(), keys[i]), 0u);
    // Growth is decided from the entries already present. Before the 12th key that is 11 * 4 / 3 =
    // 14, below 16. Before the 13th it is 12 * 4 / 3 = 16, which is no longer below 16, so the
    // table doubles.
    EXPECT_EQ(buckets(t), 16u) << i;
  }
  Snapshot before = snapshot(t);
  ASSERT_EQ(insert_text(t, keys[12].c_str(), keys[12]), 0u);
  EXPECT_EQ(buckets(t), 32u);
  Snapshot after = snapshot(t);
  // The new value's address cannot be known in advance, so it is taken from the later snapshot.
  // The twelve older addresses are really compared.
  before.emplace_back(keys[12], std::get<1>(after.back()), static_cast<uint32_t>(keys[12].size()),
                      keys[12]);
  EXPECT_EQ(after, before);  // same order, same storage
  EXPECT_OK(xrt_hashtable_destroy(t));
}

TEST_F(HashtableTest, IterationKeepsInsertionOrderAcrossRehashes) {
  XrtHashtable* t = make(kXrtHashtableMultiValue);
  std::vector<std::string> order;  // keys in insertion order
  std::map<std::string, std::vector<std::string>> values;
  auto expected = [&] {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& key : order) {
      for (const auto& value : values[key]) all.emplace_back(key, value);
    }
    return all;
  };
  uint32_t last_buckets = 0;
  int rehashes = 0;
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 2000, so the first 2000 steps produce 2000 different keys in
    // scattered order. The last 1000 steps add a second value to 1000 of them.
    std::string key = "key" + std::to_string((i * 7919) % 2000);
    std::string value = "v" + std::to_string(i);
    ASSERT_EQ(insert_text(t, key.c_str(), value), 0u);
    // Must run before the value is added, since an empty list is what marks the key as new. A
    // repeated key keeps its first place in the order.
    if (values[key].empty()) order.push_back(key);
    values[key].push_back(value);
    // The full contents are compared just when the bucket count has changed, which is when a
    // rehash could disturb the order.
    if (buckets(t) != last_buckets) {
      last_buckets = buckets(t);
      ++rehashes;
      Snapshot now = snapshot(t);
      auto all = expected();
      ASSERT_EQ(now.size(), all.size());
      for (size_t j = 0; j < now.size(); ++j) {
        ASSERT_EQ(std::get<0>(now[j]), all[j].first) << j;
        ASSERT_EQ(std::get<3>(now[j]), all[j].second) << j;
      }
    }
  }
  auto all = expected();
  // At 2048 buckets the limit is reached with 1536 entries, as 1536 * 4 / 3 = 2048, so the table
  // moves to 4096. With 1999 entries the same sum is 2665, well below that.
  EXPECT_EQ(last_buckets, 4096u);  // 2000 keys at most three quarters full
  EXPECT_EQ(rehashes, 9);          // 16, 32, ... 4096
  // Walking backwards (the cursor restarts from the first entry) gives the same values.
  for (uint32_t i = static_cast<uint32_t>(all.size()); i-- > 0;) {
    const char* key = nullptr;
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_OK(xrt_hashtable_get_by_index(t, i, &key, &data, &size));
    ASSERT_EQ(std::string(static_cast<char*>(data), size), all[i].second);
  }
  // The first index past the end must fail without writing the key. Null is accepted for the
  // outputs the caller does not want.
  const char* key = "untouched";
  EXPECT_STATUS(
      xrt_hashtable_get_by_index(t, static_cast<uint32_t>(all.size()), &key, nullptr, nullptr),
      kContainerIndexOutOfRange);
  EXPECT_STREQ(key, "untouched");
  EXPECT_OK(xrt_hashtable_destroy(t));
}

TEST_F(HashtableTest, CopiedValuesAreTerminatedAndReferencesKept) {
  XrtHashtable* t = make(kXrtHashtableMultiValue, nullptr);
  // The 'X' lies directly behind the three bytes that are inserted, so the zero found after a copy
  // cannot have come from the source.
  const char bytes[] = {'a', 'b', 'c', 'X'};
  ASSERT_OK(xrt_hashtable_insert(t, "k", bytes, 3, true));
  ASSERT_OK(xrt_hashtable_insert(t, "k", bytes, 3, false));
  ASSERT_OK(xrt_hashtable_insert(t, "k", bytes, 3, true));  // a separate record
  // Null data is stored as a value of its own, and the size given with it is dropped: the read
  // below returns size 0, not 5.
  ASSERT_OK(xrt_hashtable_insert(t, "k", nullptr, 5, true));
  void* data = nullptr;
  uint32_t size = 0;
  for (uint32_t index : {0u, 2u}) {
    ASSERT_OK(xrt_hashtable_get(t, "k", index, &data, &size));
    EXPECT_NE(data, bytes);
    EXPECT_EQ(size, 3u);
    // Compares four bytes, the fourth being the literal's own terminator.
    EXPECT_EQ(std::memcmp(data, "abc", 4), 0);  // followed by a zero byte
  }
  ASSERT_OK(xrt_hashtable_get(t, "k", 1, &data, &size));
  // A value inserted without copying comes back as the caller's own pointer.
  EXPECT_EQ(data, bytes);
  ASSERT_OK(xrt_hashtable_get(t, "k", 3, &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_OK(xrt_hashtable_destroy(t));
}

TEST_F(HashtableTest, KeysAreCopiedUnlessKeptByReference) {
  // This array has to outlive the table that keeps keys by reference, which is why both tables are
  // destroyed before the test returns.
  char key[] = "name";
  XrtHashtable* copied = make(0);
  XrtHashtable* referenced = make(kXrtHashtableKeysByReference);
  ASSERT_EQ(insert_text(copied, key, "x"), 0u);
  ASSERT_EQ(insert_text(referenced, key, "x"), 0u);
  const char* stored = nullptr;
  ASSERT_OK(xrt_hashtable_get_by_index(copied, 0, &stored, nullptr, nullptr));
  // Pointer inequality proves the copy, and the text check after it proves that the copy is right.
  EXPECT_NE(stored, key);
  EXPECT_STREQ(stored, "name");
  ASSERT_OK(xrt_hashtable_get_by_index(referenced, 0, &stored, nullptr, nullptr));
  EXPECT_EQ(stored, key);
  EXPECT_OK(xrt_hashtable_destroy(copied));
  EXPECT_OK(xrt_hashtable_destroy(referenced));
}

TEST_F(HashtableTest, RemoveHandsOutReferencesAndReleasesCopies) {
  XrtHashtable* t = make(kXrtHashtableMultiValue);
  char referenced[] = "by-reference";
  ASSERT_EQ(insert_text(t, "k", "copied"), 0u);
  // sizeof counts the terminator, so the stored size is 13 for the 12 characters.
  ASSERT_OK(xrt_hashtable_insert(t, "k", referenced, sizeof referenced, false));
  ASSERT_EQ(insert_text(t, "other", "o"), 0u);
  void* data = nullptr;
  uint32_t size = 0;
  // A referenced value goes back to the caller when it is removed, so the delete callback must not
  // run for it.
  ASSERT_OK(xrt_hashtable_remove(t, "k", 1, &data, &size));
  EXPECT_EQ(data, referenced);
  EXPECT_EQ(size, sizeof referenced);
  EXPECT_TRUE(g_released.empty());
  // Both outputs are preset to something else, so the null and 0 expected below must have been
  // written. A copied value is released by the removal and cannot be handed out.
  data = referenced;
  size = 9;
  ASSERT_OK(xrt_hashtable_remove(t, "k", 0, &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(g_released, (std::vector<std::string>{"copied"}));
  // The key went with its last value.
  uint32_t count = 42;
  ASSERT_OK(xrt_hashtable_key_count(t, "k", &count));
  EXPECT_EQ(count, 42u);
  EXPECT_STATUS(xrt_hashtable_get(t, "k", 0, nullptr, nullptr), kContainerNotFound);
  EXPECT_STATUS(xrt_hashtable_remove(t, "k", 0, &data, &size), kContainerNotFound);
  // An index beyond the key's values gives the same status as a missing key, for remove and for
  // replace.
  EXPECT_STATUS(xrt_hashtable_remove(t, "other", 1, &data, &size), kContainerNotFound);
  EXPECT_STATUS(xrt_hashtable_replace(t, "other", 1, "z", 1, true), kContainerNotFound);
  EXPECT_STATUS(xrt_hashtable_remove_key(t, "k"), kContainerNotFound);
  ASSERT_OK(xrt_hashtable_count(t, &count));
  EXPECT_EQ(count, 1u);
  // remove_key releases every value of the key.
  ASSERT_EQ(insert_text(t, "other", "p"), 0u);
  // A value without data is removed with its key but does not reach the callback, so just "o" and
  // "p" are expected. The other spelling in the call below also shows that remove_key folds.
  ASSERT_OK(xrt_hashtable_insert(t, "other", nullptr, 0, false));
  g_released.clear();
  ASSERT_OK(xrt_hashtable_remove_key(t, "OTHER"));
  EXPECT_EQ(g_released, (std::vector<std::string>{"o", "p"}));
  ASSERT_OK(xrt_hashtable_count(t, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_OK(xrt_hashtable_destroy(t));
}

TEST_F(HashtableTest, HandedOutValuesOfThreadSafeTablesOutliveReplacement) {
  struct Case {
    uint32_t flags;
    bool hand_out;
    bool deferred;
  };
  // Deferral needs three things at once: a thread-safe table, an old value that was handed out,
  // and no release-at-once flag. The first case has them all, and each of the others lacks one.
  const Case cases[] = {
      {kXrtContainerThreadSafe, true, true},
      {kXrtContainerThreadSafe, false, false},
      {kXrtContainerThreadSafe | kXrtHashtableReleaseAtOnce, true, false},
      {0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    g_released.clear();
    XrtHashtable* t = make(c.flags);
    ASSERT_EQ(insert_text(t, "k", "old"), 0u);
    void* old = nullptr;
    if (c.hand_out) {
      ASSERT_OK(xrt_hashtable_get(t, "k", 0, &old, nullptr));
    }
    ASSERT_EQ(insert_text(t, "k", "new"), 0u);
    // This read hands out "new", which is why the replace further down defers it as well.
    EXPECT_EQ(text_at(t, "k", 0), "new");
    if (c.deferred) {
      EXPECT_TRUE(g_released.empty());
      EXPECT_EQ(std::string(static_cast<char*>(old), 3), "old");  // still readable
      // A replace through replace() defers as well, and clear releases both.
      ASSERT_OK(xrt_hashtable_replace(t, "k", 0, "newer", 5, true));
      EXPECT_EQ(g_released.size(), 0u);
      ASSERT_OK(xrt_hashtable_clear(t));
      // Clear releases the deferred values first, in the order they were replaced, and the current
      // value last.
      EXPECT_EQ(g_released, (std::vector<std::string>{"old", "new", "newer"}));
    } else {
      EXPECT_EQ(g_released, (std::vector<std::string>{"old"}));
    }
    EXPECT_OK(xrt_hashtable_destroy(t));
  }
  // A deferred first value lives in its key's entry: removing the key releases it then.
  g_released.clear();
  XrtHashtable* t = make(kXrtContainerThreadSafe);
  ASSERT_EQ(insert_text(t, "k", "old"), 0u);
  // A get with null outputs still marks the value as handed out.
  ASSERT_OK(xrt_hashtable_get(t, "k", 0, nullptr, nullptr));
  ASSERT_EQ(insert_text(t, "k", "new"), 0u);
  ASSERT_OK(xrt_hashtable_remove_key(t, "k"));
  // The order is the reverse of clear: the key's current values come first, then the deferred one
  // that lives in its entry.
  EXPECT_EQ(g_released, (std::vector<std::string>{"new", "old"}));
  EXPECT_OK(xrt_hashtable_destroy(t));
  // Still two, so destroy did not release the deferred value a second time.
  EXPECT_EQ(g_released.size(), 2u);
}

// Releasing the old value here would free data that the table goes on holding, and destroy would
// then release it again. The single "same" at the end shows that this does not happen.
TEST_F(HashtableTest, ReplacingAReferenceWithItselfReleasesNothing) {
  XrtHashtable* t = make(0);
  char value[] = "same";
  ASSERT_OK(xrt_hashtable_insert(t, "k", value, 4, false));
  ASSERT_OK(xrt_hashtable_insert(t, "k", value, 4, false));
  EXPECT_TRUE(g_released.empty());
  EXPECT_OK(xrt_hashtable_destroy(t));
  EXPECT_EQ(g_released, (std::vector<std::string>{"same"}));
}

TEST_F(HashtableTest, CloneCopiesCopiesAndSharesReferences) {
  const uint32_t flags = kXrtHashtableMultiValue | kXrtHashtableCaseSensitive;
  // Created without a delete callback, because the original and the clone both hold the shared
  // pointer and neither may release it.
  XrtHashtable* t = make(flags, nullptr);
  static char shared[] = "shared";
  for (int i = 0; i < 40; ++i) {
    // Forty inserts over 25 keys give key0 to key14 two values each, so the clone has to reproduce
    // value lists as well as single values.
    std::string key = "key" + std::to_string(i % 25);
    if (i % 4 == 0) {
      ASSERT_OK(xrt_hashtable_insert(t, key.c_str(), shared, 6, false));
    } else {
      ASSERT_EQ(insert_text(t, key.c_str(), "v" + std::to_string(i)), 0u);
    }
  }
  XrtHashtable* copy = nullptr;
  ASSERT_OK(xrt_hashtable_clone(t, &copy));
  EXPECT_EQ(buckets(copy), buckets(t));
  Snapshot original = snapshot(t);
  Snapshot cloned = snapshot(copy);
  ASSERT_EQ(cloned.size(), original.size());
  for (size_t i = 0; i < original.size(); ++i) {
    EXPECT_EQ(std::get<0>(cloned[i]), std::get<0>(original[i]));
    EXPECT_EQ(std::get<3>(cloned[i]), std::get<3>(original[i]));
    bool is_reference = std::get<1>(original[i]) == shared;
    // The addresses must match for references and must differ for copies, so each table has its
    // own bytes for the copied values.
    EXPECT_EQ(std::get<1>(cloned[i]) == std::get<1>(original[i]), is_reference) << i;
  }
  // Same flags: case-sensitive and multi-value.
  EXPECT_EQ(text_at(copy, "KEY1", 0), "<missing>");
  // key1 has two values, from steps 1 and 26. Adding a third to the clone must leave the original
  // at two.
  ASSERT_EQ(insert_text(copy, "key1", "more"), 0u);
  uint32_t count = 0;
  ASSERT_OK(xrt_hashtable_key_count(copy, "key1", &count));
  EXPECT_EQ(count, 3u);
  ASSERT_OK(xrt_hashtable_key_count(t, "key1", &count));
  EXPECT_EQ(count, 2u);
  // An empty table clones to an empty table without buckets.
  XrtHashtable* empty = make(0);
  XrtHashtable* empty_copy = nullptr;
  ASSERT_OK(xrt_hashtable_clone(empty, &empty_copy));
  EXPECT_EQ(buckets(empty_copy), 0u);
  for (XrtHashtable* table : {t, copy, empty, empty_copy}) {
    EXPECT_OK(xrt_hashtable_destroy(table));
  }
}

TEST_F(HashtableTest, BadInputGetsItsStatusAndWritesNothing) {
  XrtVector* other = nullptr;
  // A real container of another type, whose tag the table calls must reject. It has to survive all
  // of them, including destroy, since it is released properly at the end.
  ASSERT_OK(xrt_vector_create(&other, 0, nullptr, nullptr));
  auto* foreign = reinterpret_cast<XrtHashtable*>(other);
  XrtHashtable* t = make(0);
  ASSERT_EQ(insert_text(t, "k", "v"), 0u);
  const char* out_key = "key";
  // Any recognisable non-null address will do. It is compared afterwards to show that a failed
  // call did not write the output.
  void* out_data = &out_key;
  uint32_t out_size = 77;
  XrtHashtable* out_table = t;
  struct Case {
    const char* name;
    std::function<Status(XrtHashtable*, const char*)> call;
    // Differs between calls: get treats a null table like a missing key, while the others report
    // an invalid argument.
    uint32_t null_table_status;
  };
  const std::vector<Case> cases = {
      {"insert",
       [](XrtHashtable* h, const char* k) { return xrt_hashtable_insert(h, k, "x", 1, true); },
       kContainerInvalidArg},
      {"get",
       [&](XrtHashtable* h, const char* k) {
         return xrt_hashtable_get(h, k, 0, &out_data, &out_size);
       },
       kContainerNotFound},
      {"key_count",
       [&](XrtHashtable* h, const char* k) { return xrt_hashtable_key_count(h, k, &out_size); },
       kContainerInvalidArg},
      {"replace",
       [](XrtHashtable* h, const char* k) { return xrt_hashtable_replace(h, k, 0, "x", 1, true); },
       kContainerInvalidArg},
      {"remove",
       [&](XrtHashtable* h, const char* k) {
         return xrt_hashtable_remove(h, k, 0, &out_data, &out_size);
       },
       kContainerInvalidArg},
      {"remove_key", [](XrtHashtable* h, const char* k) { return xrt_hashtable_remove_key(h, k); },
       kContainerInvalidArg},
  };
  // Each call meets four bad inputs: a foreign container, a null table, a null key and an empty
  // key. After them the shared outputs must still hold their preset values.
  for (const auto& c : cases) {
    EXPECT_STATUS(c.call(foreign, "k"), kContainerWrongTag) << c.name;
    EXPECT_STATUS(c.call(nullptr, "k"), c.null_table_status) << c.name;
    EXPECT_STATUS(c.call(t, nullptr), kContainerInvalidArg) << c.name;
    EXPECT_STATUS(c.call(t, ""), kContainerInvalidArg) << c.name;
    EXPECT_EQ(out_data, &out_key) << c.name;
    EXPECT_EQ(out_size, 77u) << c.name;
  }
  const std::vector<std::pair<const char*, std::function<Status(XrtHashtable*)>>> keyless = {
      {"count", [&](XrtHashtable* h) { return xrt_hashtable_count(h, &out_size); }},
      {"get_by_index",
       [&](XrtHashtable* h) {
         return xrt_hashtable_get_by_index(h, 0, &out_key, &out_data, &out_size);
       }},
      {"clear", [](XrtHashtable* h) { return xrt_hashtable_clear(h); }},
      {"clone", [&](XrtHashtable* h) { return xrt_hashtable_clone(h, &out_table); }},
      {"bucket_count", [&](XrtHashtable* h) { return xrt_hashtable_bucket_count(h, &out_size); }},
      {"destroy", [](XrtHashtable* h) { return xrt_hashtable_destroy(h); }},
  };
  for (const auto& [name, call] : keyless) {
    EXPECT_STATUS(call(foreign), kContainerWrongTag) << name;
    // Destroying null is the one call in this list that succeeds.
    EXPECT_STATUS(call(nullptr), std::string(name) == "destroy" ? 0u : kContainerInvalidArg)
        << name;
    EXPECT_STREQ(out_key, "key");
    EXPECT_EQ(out_data, &out_key);
    EXPECT_EQ(out_size, 77u);
    EXPECT_EQ(out_table, t);
  }
  EXPECT_STATUS(xrt_hashtable_count(t, nullptr), kContainerInvalidArg);
  EXPECT_STATUS(xrt_hashtable_key_count(t, "k", nullptr), kContainerInvalidArg);
  EXPECT_STATUS(xrt_hashtable_clone(t, nullptr), kContainerInvalidArg);
  // A null table's get is "not found" and is not logged.
  manager_.clear_logs();
  EXPECT_STATUS(xrt_hashtable_get(nullptr, "k", 0, nullptr, nullptr), kContainerNotFound);
  // An ordinary miss in a valid table is not logged either.
  EXPECT_STATUS(xrt_hashtable_get(t, "missing", 0, nullptr, nullptr), kContainerNotFound);
  EXPECT_TRUE(manager_.logs().empty());
  EXPECT_OK(xrt_hashtable_destroy(t));
  EXPECT_OK(xrt_vector_destroy(other));
}

// Set when a replaced value could not go to the deferred-release list and was released at once
// (an allocation failure that is not an error).
bool g_deferral_fell_back = false;

// A scenario that uses every allocating operation; at each failure the table must be as before.
quor_status_t allocating_scenario(uint32_t flags) {
  // Static, so the key texts outlive each run's table. One of the flag sets keeps keys by
  // reference and stores pointers into these strings.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (int i = 0; i < 20; ++i) all.push_back("key" + std::to_string(i));
    return all;
  }();
  XrtHashtable* t = nullptr;
  Status status = xrt_hashtable_create(&t, flags, record_release);
  if (!status.ok()) {
    EXPECT_EQ(t, nullptr);
    return status.code();
  }
  XrtHashtable* copy = nullptr;
  // Runs one operation between two looks at the table. If it fails, the contents, the addresses of
  // the values and the bucket count must be as before. It returns whether the operation succeeded,
  // which ends the scenario at the first failure.
  auto step = [&](const std::function<Status()>& operation) -> bool {
    // Also sets up the deferral: since each value has just been handed out, a thread-safe table
    // has to defer whatever the operation replaces.
    Snapshot before = snapshot(t);  // hands out every value
    uint32_t bucket_count = buckets(t);
    size_t released = g_released.size();
    status = operation();
    if (status.ok()) {
      // Inserts and replaces of a thread-safe table defer every old value; a release means the
      // deferred-release list could not grow.
      if ((flags & kXrtContainerThreadSafe) != 0 && g_released.size() != released) {
        g_deferral_fell_back = true;
      }
      return true;
    }
    // Snapshots hold data pointers, so a failed operation may not even have moved a value to new
    // storage.
    EXPECT_EQ(snapshot(t), before);
    EXPECT_EQ(buckets(t), bucket_count);
    EXPECT_EQ(copy, nullptr);
    return false;
  };
  bool ok = true;
  for (int i = 0; ok && i < 30; ++i) {
    // Steps 20 to 29 meet keys that already exist. They append on multi-value tables and replace
    // on the others, so both paths are made to fail.
    const std::string& key = keys[static_cast<size_t>(i % 20)];
    // Each third value is a reference to the literal, the others are copies. The recording
    // callback just reads the bytes, so passing it a literal does no harm.
    ok = step([&] { return xrt_hashtable_insert(t, key.c_str(), "value", 5, i % 3 != 0); });
  }
  for (int i = 0; ok && i < 5; ++i) {
    ok = step([&] { return xrt_hashtable_replace(t, "key3", 0, "replaced", 8, true); });
  }
  if (ok) ok = step([&] { return xrt_hashtable_clone(t, &copy); });
  if (ok) {
    // Not run through step, because removing a copied value releases it straight away, and step
    // would take that for a deferral that fell back.
    status = xrt_hashtable_remove(t, "key4", 0, nullptr, nullptr);
    ok = status.ok();
  }
  // The copy is still null if the scenario ended before cloning, which destroy accepts.
  xrt_hashtable_destroy(copy).ignore();
  EXPECT_OK(xrt_hashtable_destroy(t));
  return ok ? 0 : status.code();
}

TEST_F(HashtableTest, OutOfMemoryAtEveryAllocationLeavesTheTableAsItWas) {
  for (uint32_t flags : {kXrtHashtableMultiValue, kXrtHashtableMultiValue | kXrtContainerThreadSafe,
                         kXrtContainerThreadSafe | kXrtHashtableKeysByReference}) {
    SCOPED_TRACE(flags);
    uint64_t runs = testing::for_each_alloc_failure(
        [&] {
          // Reset for each run, since the checks below judge one run at a time.
          g_deferral_fell_back = false;
          return allocating_scenario(flags);
        },
        [&](const testing::AllocFailureStep& step) {
          if (!step.injected) {
            EXPECT_EQ(step.status, 0u);
            // With no failure injected, a thread-safe table must manage to defer each replaced
            // value.
            EXPECT_FALSE(g_deferral_fell_back);
          } else if (step.status == 0) {
            // A run may succeed despite a failed allocation, but only if the deferred-release list
            // was what could not grow.
            EXPECT_TRUE(g_deferral_fell_back) << "allocation " << step.n;
          } else if ((flags & kXrtContainerThreadSafe) == 0 || step.status != kSyncNoMemory) {
            // The lock's own out-of-memory status is let through for thread-safe tables. Any other
            // failure must be the container's.
            EXPECT_STATUS(step.status, kContainerNoMemory) << "allocation " << step.n;
          }
        },
        {[] { g_released.clear(); }});
    // Guards against a scenario that ends early or hardly allocates, in which case the checks
    // above would prove little.
    EXPECT_GT(runs, 30u);
  }
}

// Reference model of the table: entries in insertion order, each with its values.
struct ModelValue {
  const char* pointer = nullptr;  // the caller's data (references) or NULL
  std::string text;               // the value's bytes
  bool has_data = false;
  bool copied = false;
  // Set by the test whenever the real table returns this value. replace reads it to decide between
  // deferring and releasing.
  bool handed_out = false;
  bool first_of_entry = false;  // the record made with the entry
};
struct ModelEntry {
  std::string key;
  std::string match;  // the key as compared (folded unless case-sensitive)
  // Kept to work out bucket collisions, which influence when the table grows.
  uint32_t hash;
  // The caller's pointer, expected back unchanged when keys are kept by reference.
  const char* key_pointer;
  // Ties a deferred value to its entry. An index would shift when earlier entries are removed, and
  // the key text could belong to a later entry with the same name.
  uint64_t id;
  std::vector<ModelValue> values;
};

// A plain vector searched from the front replaces buckets and cursor, so insertion order comes for
// free. Beyond the contents, the model predicts the bucket count and the exact order of releases,
// which the random test compares after each step.
struct HashtableModel {
  uint32_t flags = 0;
  std::vector<ModelEntry> entries;
  std::vector<std::pair<ModelValue, uint64_t>> deferred;  // value, entry id
  std::vector<std::string> released;
  uint32_t bucket_count = 0;
  uint64_t next_id = 1;

  bool fold() const { return (flags & kXrtHashtableCaseSensitive) == 0; }
  std::string match(std::string s) const {
    if (!fold()) return s;
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
  }
  // Returns entries.size() when the key is absent, so callers compare with that value before
  // indexing.
  size_t position(const std::string& key) const {
    std::string wanted = match(key);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].match == wanted) return i;
    }
    return entries.size();
  }
  // The pointer leads into the vector, so it is good only until an entry is added or removed.
  ModelEntry* find(const std::string& key) {
    size_t i = position(key);
    return i < entries.size() ? &entries[i] : nullptr;
  }
  uint32_t total() const {
    uint32_t n = 0;
    for (const auto& e : entries) n += static_cast<uint32_t>(e.values.size());
    return n;
  }
  void release(const ModelValue& v) {
    // Values without data never reach the delete callback, so they leave no record here.
    if (v.has_data) released.push_back(v.text);
  }
  void remove_entry(const std::string& key) {
    size_t i = position(key);
    if (i == entries.size()) return;
    // Current values are recorded before the deferred one, the order in which the table releases
    // them.
    for (const auto& v : entries[i].values) release(v);
    // A deferred first value lives in the entry and goes with it.
    for (size_t d = 0; d < deferred.size(); ++d) {
      // At most one value per entry carries this mark: a replacement that follows a deferral
      // starts without it. One match is therefore enough and the loop can stop. Other deferred
      // values of the key stay in the list until clear.
      if (deferred[d].first.first_of_entry && deferred[d].second == entries[i].id) {
        release(deferred[d].first);
        deferred.erase(deferred.begin() + static_cast<ptrdiff_t>(d));
        break;
      }
    }
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
  }
  // Mirrors replacing a value in place. If the old one is released at once and the new one is a
  // reference, the new value takes over the old record and with it the first-of-entry mark. In the
  // other cases it gets a record of its own.
  void replace(ModelEntry& e, uint32_t index, const ModelValue& value) {
    ModelValue& old = e.values[index];
    bool defer = (flags & kXrtContainerThreadSafe) != 0 &&
                 (flags & kXrtHashtableReleaseAtOnce) == 0 && old.handed_out;
    ModelValue fresh = value;
    if (!value.copied && !defer) {
      fresh.first_of_entry = old.first_of_entry;  // the record is reused
    }
    if (defer) {
      // Stores a copy of the old value. This has to happen before the assignment at the end,
      // because old refers to the very slot being overwritten.
      deferred.emplace_back(old, e.id);
    } else {
      release(old);
    }
    old = fresh;
  }
  uint32_t insert(const char* key, const ModelValue& value) {
    ModelEntry* e = find(key);
    if (e == nullptr) {
      uint32_t hash = djb2(key, fold());
      bool collides = false;
      if (bucket_count != 0) {
        for (const auto& other : entries) {
          // Two hashes share a bucket when their low bits agree, that is, when the masked xor is
          // zero. The mask works because the bucket count is a power of two.
          if (((other.hash ^ hash) & (bucket_count - 1)) == 0) collides = true;
        }
      }
      // A collision counts as one more entry. Eleven entries plus a collision give 12 * 4 / 3 =
      // 16, so a 16-bucket table grows a key earlier than it would without one. An empty table has
      // 0 buckets and a load of 0, which passes the test below and creates the first 16.
      uint64_t load = (entries.size() + (collides ? 1 : 0)) * 4 / 3;
      if (bucket_count <= load) {
        uint32_t count = 16;
        while (count <= load) count <<= 1;
        bucket_count = count;
      }
      ModelValue first = value;
      // The first value is stored in the record made together with the entry, so if it is deferred
      // later it goes when the entry goes.
      first.first_of_entry = true;
      entries.push_back({key, match(key), hash, key, next_id++, {first}});
      return 0;
    }
    // Tested before the multi-value flag, so unique keys win if both are set.
    if ((flags & kXrtHashtableUniqueKeys) != 0) return kContainerUniqueKeyExists;
    if ((flags & kXrtHashtableMultiValue) != 0) {
      e->values.push_back(value);
      return 0;
    }
    replace(*e, 0, value);
    return 0;
  }
  void clear() {
    // Deferred values go before the current ones, the order that clear and destroy are expected to
    // follow.
    for (const auto& d : deferred) release(d.first);
    deferred.clear();
    for (const auto& e : entries) {
      for (const auto& v : e.values) release(v);
    }
    entries.clear();
    // Clearing gives up the buckets too, so the next insert starts again at 16. Removing keys one
    // by one does not shrink the table.
    bucket_count = 0;
  }
};

TEST_F(HashtableTest, MatchesTheReferenceModelOnRandomOperations) {
  const uint32_t configs[] = {
      0,
      kXrtHashtableCaseSensitive,
      kXrtHashtableMultiValue,
      kXrtHashtableUniqueKeys,
      kXrtContainerThreadSafe,
      kXrtContainerThreadSafe | kXrtHashtableMultiValue,
      kXrtContainerThreadSafe | kXrtHashtableReleaseAtOnce | kXrtHashtableMultiValue,
      kXrtHashtableMultiValue | kXrtHashtableCaseSensitive | kXrtHashtableKeysByReference,
  };
  // Keys in several spellings; the strings outlive the tables (keys may be kept by reference).
  std::vector<std::string> keys;
  // Both spellings of a number are one key for folding tables and two for case-sensitive ones, so
  // the same list gives 150 or 300 different keys.
  for (int i = 0; i < 150; ++i) {
    keys.push_back("Key" + std::to_string(i));
    keys.push_back("KEY" + std::to_string(i));
  }
  for (uint32_t flags : configs) {
    SCOPED_TRACE(flags);
    g_released.clear();
    // A deque leaves existing elements in place when one is added at the end. A growing vector
    // could move the strings, and the data of short ones with them, leaving the table with stale
    // pointers.
    std::deque<std::string> pool;  // data held by reference
    uint64_t serial = 0;
    XrtHashtable* t = make(flags);
    HashtableModel model;
    model.flags = flags;
    std::mt19937 rng(flags + 100);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto new_value = [&](bool* copy) {
      ModelValue v;
      // Kinds 0 to 5 are copies, 6 to 8 are references and 9 is a value without data, so about 60,
      // 30 and 10 percent.
      uint32_t kind = pick(10);
      *copy = kind < 6;
      if (kind == 9) return v;  // no data
      v.has_data = true;
      // The serial number makes each text unique, so a release of the wrong value shows up in the
      // comparison.
      v.text = "value" + std::to_string(serial++);
      v.copied = *copy;
      if (!*copy) {
        pool.push_back(v.text);
        v.pointer = pool.back().data();
      }
      return v;
    };
    auto data_of = [](const ModelValue& v) -> const void* {
      return v.copied ? v.text.data() : v.pointer;
    };
    // An ASSERT in here leaves just the lambda, not the test, so the caller goes on with its step.
    auto check_value = [&](const ModelValue& v, void* data, uint32_t size) {
      if (!v.has_data) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
      } else if (v.copied) {
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(static_cast<char*>(data), size), v.text);
        // Reads the byte just past the reported size: copied values carry a terminator that the
        // size does not count.
        EXPECT_EQ(static_cast<char*>(data)[size], 0);
      } else {
        EXPECT_EQ(data, v.pointer);
        EXPECT_EQ(size, v.text.size());
      }
    };
    for (int step = 0; step < 20000; ++step) {
      const std::string& key = keys[pick(static_cast<uint32_t>(keys.size()))];
      // Out of 1000: 380 inserts, 140 gets, 60 key counts, 120 index walks, 100 replaces, 120
      // removes, 70 key removals, 8 counts and 2 clears. Inserts dominate so that the table grows,
      // and over 20000 steps about 40 clears take it back to zero buckets.
      uint32_t op = pick(1000);
      if (op < 380) {
        bool copy = false;
        ModelValue v = new_value(&copy);
        uint32_t expected = model.insert(key.c_str(), v);
        ASSERT_STATUS(xrt_hashtable_insert(t, key.c_str(), data_of(v),
                                           static_cast<uint32_t>(v.text.size()), copy),
                      expected)
            << step;
        ASSERT_EQ(buckets(t), model.bucket_count) << step;
      } else if (op < 520) {
        ModelEntry* e = model.find(key);
        // Indexes 0 to 2 often go beyond what the key holds, so the not-found path gets regular
        // use.
        uint32_t index = pick(3);
        void* data = nullptr;
        uint32_t size = 0;
        uint32_t code = xrt_hashtable_get(t, key.c_str(), index, &data, &size).code();
        if (e == nullptr || index >= e->values.size()) {
          ASSERT_STATUS(code, kContainerNotFound) << step;
        } else {
          ASSERT_EQ(code, 0u) << step;
          check_value(e->values[index], data, size);
          // The real get has just marked the value as handed out. Without the same mark here, the
          // model would expect a release where a thread-safe table defers.
          e->values[index].handed_out = true;
        }
      } else if (op < 580) {
        ModelEntry* e = model.find(key);
        uint32_t count = 999;
        ASSERT_OK(xrt_hashtable_key_count(t, key.c_str(), &count));
        // For an absent key the preset 999 must survive, although the call reports success.
        EXPECT_EQ(count, e != nullptr ? e->values.size() : 999u) << step;
      } else if (op < 700) {
        // Mostly forward walks from random starts, so that the cursor is used.
        uint32_t total = model.total();
        // Can reach total + 1, so some walks start past the end. Adding 2 also keeps the divisor
        // above zero for an empty table.
        uint32_t index = pick(total + 2);
        for (int walk = 0; walk < 4; ++walk, ++index) {
          const char* got_key = nullptr;
          void* data = nullptr;
          uint32_t size = 0;
          uint32_t code = xrt_hashtable_get_by_index(t, index, &got_key, &data, &size).code();
          if (index >= total) {
            ASSERT_STATUS(code, kContainerIndexOutOfRange) << step;
            break;
          }
          ASSERT_EQ(code, 0u) << step;
          uint32_t base = 0;
          for (auto& e : model.entries) {
            // Finds the entry that holds the overall index. If the first entry has two values,
            // index 2 is not below 2, so base becomes 2 and the index lands on value 0 of the
            // second entry.
            if (index < base + e.values.size()) {
              if ((flags & kXrtHashtableKeysByReference) != 0) {
                EXPECT_EQ(got_key, e.key_pointer);
              } else {
                EXPECT_EQ(std::string(got_key), e.key);
              }
              check_value(e.values[index - base], data, size);
              e.values[index - base].handed_out = true;
              break;
            }
            base += static_cast<uint32_t>(e.values.size());
          }
        }
      } else if (op < 800) {
        ModelEntry* e = model.find(key);
        uint32_t index = pick(3);
        bool copy = false;
        ModelValue v = new_value(&copy);
        uint32_t code = xrt_hashtable_replace(t, key.c_str(), index, data_of(v),
                                              static_cast<uint32_t>(v.text.size()), copy)
                            .code();
        if (e == nullptr || index >= e->values.size()) {
          ASSERT_STATUS(code, kContainerNotFound) << step;
        } else {
          ASSERT_EQ(code, 0u) << step;
          model.replace(*e, index, v);
        }
      } else if (op < 920) {
        ModelEntry* e = model.find(key);
        uint32_t index = pick(3);
        // The address of a local serves as a marker that no stored value can have, so the failure
        // branch can tell that the output was not written.
        void* data = &serial;
        uint32_t size = 12345;
        uint32_t code = xrt_hashtable_remove(t, key.c_str(), index, &data, &size).code();
        if (e == nullptr || index >= e->values.size()) {
          ASSERT_STATUS(code, kContainerNotFound) << step;
          EXPECT_EQ(data, &serial);
          EXPECT_EQ(size, 12345u);
        } else {
          ASSERT_EQ(code, 0u) << step;
          ModelValue v = e->values[index];
          // A copied value is released by the table, while a reference or a value without data is
          // handed back without a callback. The model therefore records a release only in the
          // first case.
          if (v.copied) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            model.release(v);
          } else {
            check_value(v, data, size);
          }
          e->values.erase(e->values.begin() + index);
          // An entry goes with its last value. Going through remove_entry also releases a deferred
          // first value, which would stay behind if the entry were just erased.
          if (e->values.empty()) model.remove_entry(key);
        }
      } else if (op < 990) {
        // Has to be read before the model drops the key, because the expected status depends on
        // it.
        bool present = model.find(key) != nullptr;
        if (present) model.remove_entry(key);
        ASSERT_STATUS(xrt_hashtable_remove_key(t, key.c_str()), present ? 0u : kContainerNotFound)
            << step;
      } else if (op < 998) {
        uint32_t count = 0;
        ASSERT_OK(xrt_hashtable_count(t, &count));
        ASSERT_EQ(count, model.total()) << step;
      } else {
        model.clear();
        ASSERT_OK(xrt_hashtable_clear(t));
        ASSERT_EQ(buckets(t), 0u);
      }
      // Compares the order of the releases, not just the set. Both lists are emptied after each
      // step, so a mismatch points to the operation that caused it.
      ASSERT_EQ(g_released, model.released) << step;
      g_released.clear();
      model.released.clear();
    }
    // Full contents once more, then destroy releases everything that is left.
    uint32_t index = 0;
    // The running index must pass through the values in the model's order. These reads need no
    // handed-out marks, since only the final destroy follows.
    for (auto& e : model.entries) {
      for (auto& v : e.values) {
        const char* got_key = nullptr;
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_OK(xrt_hashtable_get_by_index(t, index++, &got_key, &data, &size));
        EXPECT_EQ(std::string(got_key), e.key);
        check_value(v, data, size);
      }
    }
    // Destroy is expected to release the same values in the same order as clear, so the model's
    // clear supplies the list for it.
    model.clear();
    ASSERT_OK(xrt_hashtable_destroy(t));
    EXPECT_EQ(g_released, model.released);
  }
}

}  // namespace
}  // namespace orvex
