// Text correlation: scores through the two caches, the record comparers and the track score,
// with the documented examples, cache behaviour, bad input and allocation failures.
#include "text/vrel_textcorr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/status_test.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"
#include "support/xrt_string.h"
#include "text/xrt_string_similarity.h"
#include "text_fixture.h"

namespace orvex {

// The text area builds the module's codes itself (it does not include the public header).
static_assert(kTextcorrInvalidArg == QUOR_ORVEXFILE_E_INVALID_ARG);
static_assert(kTextcorrNoMemory == QUOR_ORVEXFILE_E_NO_MEMORY);
static_assert(kTextcorrNotFound == QUOR_ORVEXFILE_NOT_FOUND);
namespace {

class TextcorrTest : public testing::TextFixture {
 protected:
  void SetUp() override {
    testing::TextFixture::SetUp();
    ASSERT_OK(vrel_textcorr_create(&textcorr_));
  }
  void TearDown() override {
    EXPECT_OK(vrel_textcorr_destroy(textcorr_));
    testing::TextFixture::TearDown();
  }

  uint32_t score(const char* a, const char* b, uint32_t mode) {
    uint32_t value = 0xDEAD;
    Status status = vrel_textcorr_score(textcorr_, a, b, mode, &value);
    EXPECT_OK(status) << a << " / " << b;
    return value;
  }
  bool prefix(const char* a, const char* b) {
    bool match = false;
    EXPECT_OK(vrel_textcorr_prefix_match(textcorr_, a, b, &match));
    return match;
  }
  bool cached(const char* a, const char* b, uint32_t* out_value = nullptr) {
    uint32_t value = 0;
    Status status = vrel_textcorr_cached_scores(textcorr_, a, b, &value);
    if (out_value != nullptr) *out_value = value;
    return status.ok();
  }

  TextCorr* textcorr_ = nullptr;
};

struct ScoreCase {
  const char* a;
  const char* b;
  uint32_t mode;
  uint32_t expected;
};

TEST_F(TextcorrTest, DocumentedScores) {
  const ScoreCase cases[] = {
      {"The Wanderers", "Wanderers", 0, 100},  // 75 raw, 100 on the keys "wanderer"
      {"ab", "ba", 0, 66},                     // keys "ab" and "ba" score the same
      {"Song Name", "Song Name", 0, 100},
      {"ab  cd ", "ab cd", 1, 100},
      {"Song", "Song!", 0, 100},  // punctuation resolved by the keys
      {"abc", "xyz", 0, 0},
      {"", "Song", 0, 0},
      {nullptr, "Song", 1, 0},
  };
  for (const ScoreCase& c : cases) {
    EXPECT_EQ(score(c.a, c.b, c.mode), c.expected)
        << (c.a ? c.a : "(null)") << " / " << c.b << " mode " << c.mode;
  }
}

TEST_F(TextcorrTest, RawZeroOrHundredNeedsNoNormalization) {
  // These texts cannot be normalized (invalid UTF-8 after a valid first character), so a score
  // that asked for their keys would fail.
  EXPECT_EQ(score("ab\xFF", "ab\xFF", 0), 100u);
  EXPECT_EQ(score("xy\xFF", "ab", 1), 0u);
  uint32_t value = 77;
  EXPECT_STATUS(vrel_textcorr_score(textcorr_, "ab\xFF", "ab\xFFzz", 0, &value),
                kStringInvalidUtf8);
  EXPECT_EQ(value, 77u);
  EXPECT_FALSE(cached("ab\xFF", "ab\xFFzz"));  // a failed score caches nothing
}

TEST_F(TextcorrTest, AbsentTextScoresZeroAndIsNotCached) {
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(score("", "Song", 0), 0u);
  EXPECT_EQ(score("Song", nullptr, 0), 0u);
  EXPECT_EQ(score("\xFF"
                  "abc",
                  "Song", 0),
            0u);                                      // first character does not decode
  EXPECT_EQ(quor_manager_testing_alloc_count(), 0u);  // not even a cache was made
  EXPECT_FALSE(cached("", "Song"));
  EXPECT_FALSE(cached("Song", nullptr));
}

TEST_F(TextcorrTest, ModesHaveSeparateBytesUnderOneKey) {
  const char* a = "ab cd";
  const char* b = "cd ab";
  EXPECT_EQ(score(a, b, 0), 33u);  // whole text: word order counts, on the keys as well
  uint32_t value = 0;
  ASSERT_TRUE(cached(a, b, &value));
  EXPECT_EQ(value, 0xFFFFFF00u | 33u);
  EXPECT_EQ(score(a, b, 1), 100u);
  ASSERT_TRUE(cached(b, a, &value));  // (b, a) shares the key of (a, b)
  EXPECT_EQ(value, 0xFFFF0000u | (100u << 8) | 33u);
  EXPECT_EQ(vrel_textcorr_score_key(a, b), vrel_textcorr_score_key(b, a));
  EXPECT_EQ(score(b, a, 0), 33u);
}

TEST_F(TextcorrTest, EveryScoreAndKeyIsComputedOnce) {
  EXPECT_EQ(score("The Wanderers", "Wanderers", 0), 100u);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(score("The Wanderers", "Wanderers", 0), 100u);
  EXPECT_EQ(score("Wanderers", "The Wanderers", 0), 100u);
  const char* key = nullptr;
  EXPECT_OK(vrel_textcorr_normalized(textcorr_, "The Wanderers", &key));
  EXPECT_EQ(quor_manager_testing_alloc_count(), 0u);
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key, "wanderer");
  const char* again = nullptr;
  EXPECT_OK(vrel_textcorr_normalized(textcorr_, "The Wanderers", &again));
  EXPECT_EQ(again, key);  // the stored copy
}

TEST_F(TextcorrTest, CachedValueIsTrustedForCollidingKeys) {
  // djb2("b") + djb2("b") == djb2("a") + djb2("c"): the two pairs share one cache value.
  ASSERT_EQ(vrel_textcorr_score_key("b", "b"), vrel_textcorr_score_key("a", "c"));
  EXPECT_EQ(score("b", "b", 0), 100u);
  EXPECT_EQ(score("a", "c", 0), 100u);
  EXPECT_EQ(xrt_string_similarity("a", "c", 0, nullptr, nullptr), 0u);
}

TEST_F(TextcorrTest, NormalizedKeys) {
  const char* key = nullptr;
  EXPECT_OK(vrel_textcorr_normalized(textcorr_, "Crème Brûlée", &key));
  EXPECT_STREQ(key, "creme brule");
  EXPECT_OK(vrel_textcorr_normalized(textcorr_, "Wanderers", &key));
  EXPECT_STREQ(key, "wanderer");  // the key of "The Wanderers" too
  const char* untouched = "x";
  EXPECT_STATUS(vrel_textcorr_normalized(textcorr_, "", &untouched), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_normalized(textcorr_, nullptr, &untouched), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_normalized(textcorr_, "ok\xFF", &untouched), kStringInvalidUtf8);
  EXPECT_STREQ(untouched, "x");
}

TEST_F(TextcorrTest, MissingArgumentsAreRefused) {
  uint32_t value = 5;
  bool flag = true;
  MetadataBlock block;
  EXPECT_STATUS(vrel_textcorr_score(nullptr, "a", "b", 0, &value), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_score(textcorr_, "a", "b", 0, nullptr), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_score(textcorr_, "a", "b", 2, &value), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_prefix_match(nullptr, "a", "b", &flag), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_artist_score(textcorr_, &block, nullptr, &value),
                kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_album_score(textcorr_, nullptr, &block, &value), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_title_score(textcorr_, "a", "b", nullptr), kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_same_metadata(textcorr_, &block, &block, nullptr),
                kTextcorrInvalidArg);
  EXPECT_STATUS(vrel_textcorr_track_score(textcorr_, &block, nullptr, &block, false, false, &value),
                kTextcorrInvalidArg);
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(flag);
  EXPECT_STATUS(vrel_textcorr_create(nullptr), kTextcorrInvalidArg);
  EXPECT_OK(vrel_textcorr_destroy(nullptr));
  // Each refusal is logged as an error under the unit's name.
  size_t refusals = 0;
  for (const testing::LogRecord& record : manager_.logs()) {
    if (record.unit == "vrel_textcorr" && record.level == 1 &&
        record.package_word == kTextcorrInvalidArg) {
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, 10u);
}

TEST_F(TextcorrTest, MegabyteTexts) {
  // 3 MB of Cyrillic words against a variant: bounded time, a score, no failure.
  std::string a;
  std::string b;
  for (int i = 0; i < 100000; ++i) {
    a += "Привет мир ";
    b += i % 2 == 0 ? "Привет мир " : "Прощай мир ";
  }
  const uint32_t whole = score(a.c_str(), b.c_str(), 0);
  const uint32_t per_word = score(a.c_str(), b.c_str(), 1);
  EXPECT_GT(whole, 50u);
  EXPECT_LT(whole, 100u);
  EXPECT_GT(per_word, 50u);
  EXPECT_LT(per_word, 100u);
}

struct PrefixCase {
  const char* a;
  const char* b;
  bool expected;
};

TEST_F(TextcorrTest, PrefixMatch) {
  const PrefixCase cases[] = {
      {"ab", "ab cd", true},  // a is a word prefix of b
      {"ab cd", "ab", true},  // and the other way round
      {"abc", "abd", true},   // both positions end after the differing character
      {"abcx", "abdy", false},
      {"q", "q r", false},            // fewer than two equal characters
      {"Wander", "Wanderers", true},  // "wander" / "wanderer": 6 of the shorter 6
      {"abcdef", "abcxyz", false},    // 3 of 6
      {"abcdeXY", "abcdeZW", true},   // 5 of 7 on the lower-cased keys
      {"", "abc", false},
      {nullptr, "abc", false},
      {"ab\xFF", "ab\xFF", false},  // cannot be normalized
  };
  for (const PrefixCase& c : cases) {
    EXPECT_EQ(prefix(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " / " << c.b;
  }
}

TEST_F(TextcorrTest, TitleScore) {
  const ScoreCase cases[] = {
      {"Love", "Love Me Tender", 0, 85},  // 40, raised by the prefix match
      {"Wander", "Wanderers", 0, 87},     // 87 on the keys, above 85 already
      {"Song", "Song", 0, 100},          {"abc", "xyz", 0, 0}, {nullptr, "xyz", 0, 0},
  };
  for (const ScoreCase& c : cases) {
    uint32_t value = 0;
    EXPECT_OK(vrel_textcorr_title_score(textcorr_, c.a, c.b, &value));
    EXPECT_EQ(value, c.expected) << (c.a ? c.a : "(null)") << " / " << c.b;
  }
}

TEST_F(TextcorrTest, ArtistScoreTriesFourPairsAndStopsAt100) {
  MetadataBlock a;
  a.album_artist = "Various";
  a.track_artist = "Band Name";
  MetadataBlock b;
  b.album_artist = "Band Name";
  uint32_t value = 0;
  EXPECT_OK(vrel_textcorr_artist_score(textcorr_, &a, &b, &value));
  EXPECT_EQ(value, 100u);  // (track artist of a, album artist of b), the last pair

  MetadataBlock c;
  c.album_artist = "Band Name";
  c.track_artist = "Other Person";
  MetadataBlock d;
  d.album_artist = "Band Name";
  d.track_artist = "Someone Else";
  EXPECT_OK(vrel_textcorr_artist_score(textcorr_, &c, &d, &value));
  EXPECT_EQ(value, 100u);
  EXPECT_FALSE(cached("Other Person", "Someone Else"));  // never compared after the 100

  MetadataBlock empty;
  EXPECT_OK(vrel_textcorr_artist_score(textcorr_, &empty, &d, &value));
  EXPECT_EQ(value, 0u);
}

TEST_F(TextcorrTest, AlbumScore) {
  MetadataBlock a;
  a.album_title = "The Wanderers";
  MetadataBlock b;
  b.album_title = "Wanderers";
  uint32_t value = 0;
  EXPECT_OK(vrel_textcorr_album_score(textcorr_, &a, &b, &value));
  EXPECT_EQ(value, 100u);
  b.album_title = nullptr;
  EXPECT_OK(vrel_textcorr_album_score(textcorr_, &a, &b, &value));
  EXPECT_EQ(value, 0u);
}

MetadataBlock block(const char* album_artist, const char* album_title, uint32_t disc,
                    const char* track_artist, const char* track_title, uint32_t track) {
  MetadataBlock result;
  result.album_artist = album_artist;
  result.album_title = album_title;
  result.disc_number = disc;
  result.track_artist = track_artist;
  result.track_title = track_title;
  result.track_number = track;
  return result;
}

TEST_F(TextcorrTest, SameMetadata) {
  struct Case {
    MetadataBlock a;
    MetadataBlock b;
    bool expected;
  };
  const Case cases[] = {
      {block(nullptr, nullptr, 0, nullptr, nullptr, 0), block("", nullptr, 0, nullptr, "", 0),
       true},  // every field absent on both sides
      {block("Band", nullptr, 0, nullptr, nullptr, 0),
       block(nullptr, nullptr, 0, nullptr, nullptr, 0), false},  // absent on one side only
      {block("Band", "Album", 1, "Band", "Song", 1), block("BAND", "album", 2, "band", "SONG", 7),
       true},  // numbers are not compared; ASCII case is folded
      {block(nullptr, nullptr, 0, nullptr, "Song", 0),
       block(nullptr, nullptr, 0, nullptr, "Song!", 0), true},  // 100 on the keys
      {block("Band", "Album", 0, nullptr, "Song", 0),
       block("Band", "Album", 0, nullptr, "Other", 0), false},
  };
  for (const Case& c : cases) {
    bool same = !c.expected;
    EXPECT_OK(vrel_textcorr_same_metadata(textcorr_, &c.a, &c.b, &same));
    EXPECT_EQ(same, c.expected);
  }
}

struct TrackCase {
  const char* name;
  MetadataBlock file;
  MetadataBlock candidate;
  bool main_canon;
  bool extended;
  uint32_t expected;
};

TEST_F(TextcorrTest, TrackScore) {
  const MetadataBlock none = block(nullptr, nullptr, 0, nullptr, nullptr, 0);
  const MetadataBlock full = block("Band", "Album", 1, "Band", "Song", 3);
  const MetadataBlock swapped_file = block(nullptr, nullptr, 0, "Yesterday", "The Beatles", 0);
  const MetadataBlock swapped_candidate = block(nullptr, nullptr, 0, "The Beatles", "Yesterday", 0);
  const TrackCase cases[] = {
      // No tags and no numbers on either side: T = 0 + 30, result (0 + 60 + 0) / 4.
      {"no tags", none, block("Band", "Album", 0, "Band", "Song", 0), false, false, 15},
      {"no tags, extended", none, block("Band", "Album", 0, "Band", "Song", 0), false, true, 15},
      {"full agreement, main canon", full, full, true, false, 100},
      {"full agreement", full, full, false, false, 100},
      // Track numbers differ: T capped at 90, (300 + 360 + 100) / 8.
      {"other track number", full, block("Band", "Album", 1, "Band", "Song", 4), true, false, 95},
      // Disc numbers agree: L = 0 + 10; T = 100 (no artist, no album, equal absent numbers).
      {"disc only", block(nullptr, nullptr, 2, nullptr, "Song", 0),
       block(nullptr, nullptr, 2, nullptr, "Song", 0), false, false, 52},
      // Album agrees, file has no title, numbers equal: T = 75 when extended.
      {"album, no title", block(nullptr, "Album", 0, nullptr, nullptr, 5),
       block(nullptr, "Album", 0, nullptr, "Whatever", 5), false, true, 62},
      {"album, no title, plain", block(nullptr, "Album", 0, nullptr, nullptr, 5),
       block(nullptr, "Album", 0, nullptr, "Whatever", 5), false, false, 25},
      // Title agrees, no album and no artist on the file: L = 75, A = 50 when extended.
      {"title only", block(nullptr, nullptr, 0, nullptr, "Song", 0),
       block(nullptr, "Album", 0, nullptr, "Song", 0), false, true, 81},
      {"title only, plain", block(nullptr, nullptr, 0, nullptr, "Song", 0),
       block(nullptr, "Album", 0, nullptr, "Song", 0), false, false, 50},
      // Artist "Band" against "Band Name" (66) is a prefix: raised to 75 when extended.
      {"artist prefix", block(nullptr, nullptr, 0, "Band", "Song", 0),
       block(nullptr, nullptr, 0, "Band Name", "Song", 0), false, true, 68},
      {"artist prefix, plain", block(nullptr, nullptr, 0, "Band", "Song", 0),
       block(nullptr, nullptr, 0, "Band Name", "Song", 0), false, false, 66},
      // Title "Love" against "Love Me Tender" (40) is a prefix: 85, then 90 for the number;
      // no album on the file: L = 75.
      {"title prefix", block("Band", nullptr, 0, nullptr, "Love", 2),
       block("Band", nullptr, 0, nullptr, "Love Me Tender", 2), false, true, 88},
      {"title prefix, plain", block("Band", nullptr, 0, nullptr, "Love", 2),
       block("Band", nullptr, 0, nullptr, "Love Me Tender", 2), false, false, 45},
      {"title prefix, plain, main canon", block("Band", nullptr, 0, nullptr, "Love", 2),
       block("Band", nullptr, 0, nullptr, "Love Me Tender", 2), true, false, 57},
      // Artist and title swapped in the tags: A = T = 100 when extended.
      {"swapped", swapped_file, swapped_candidate, false, true, 75},
      {"swapped, plain", swapped_file, swapped_candidate, false, false, 6},
  };
  for (const TrackCase& c : cases) {
    uint32_t value = 0xDEAD;
    EXPECT_OK(vrel_textcorr_track_score(textcorr_, &c.file, &none, &c.candidate, c.main_canon,
                                        c.extended, &value))
        << c.name;
    EXPECT_EQ(value, c.expected) << c.name;
  }
}

TEST_F(TextcorrTest, TrackScoreReadsThePathBlockOnlyWhenExtended) {
  const MetadataBlock file = block(nullptr, nullptr, 0, nullptr, nullptr, 0);
  const MetadataBlock path = block("Band", "Album", 0, "Band", "Song", 0);
  const MetadataBlock candidate = block("Band", "Album", 0, "Band", "Song", 0);
  uint32_t plain = 0;
  uint32_t extended = 0;
  EXPECT_OK(vrel_textcorr_track_score(textcorr_, &file, &path, &candidate, false, false, &plain));
  EXPECT_OK(vrel_textcorr_track_score(textcorr_, &file, &path, &candidate, false, true, &extended));
  EXPECT_EQ(plain, 15u);
  EXPECT_EQ(extended, 100u);  // every path field agrees
}

TEST_F(TextcorrTest, AllocationFailuresLeakNothingAndCacheNothingWrong) {
  testing::for_each_alloc_failure(
      [] {
        TextCorr* textcorr = nullptr;
        Status status = vrel_textcorr_create(&textcorr);
        if (!status.ok()) return status.code();
        uint32_t value = 12345;
        status = vrel_textcorr_score(textcorr, "The Wanderers", "Wanderers", 0, &value);
        if (status.ok() && value != 100) status = 0x9FFFFFFFu;
        if (!status.ok() && value != 12345) status = 0x9FFFFFFEu;
        if (status.ok()) {
          // Both keys are cached by now: the prefix match allocates nothing.
          bool match = false;
          status = vrel_textcorr_prefix_match(textcorr, "The Wanderers", "Wanderers", &match);
          if (status.ok() && !match) status = 0x9FFFFFFDu;
        }
        vrel_textcorr_destroy(textcorr).ignore();
        return status.code();
      },
      [](const testing::AllocFailureStep& step) {
        EXPECT_NE(step.status, 0x9FFFFFFFu) << "wrong score at " << step.n;
        EXPECT_NE(step.status, 0x9FFFFFFEu) << "out value written on failure at " << step.n;
        EXPECT_NE(step.status, 0x9FFFFFFDu) << "prefix match lost at " << step.n;
        if (!step.injected) {
          EXPECT_EQ(step.status, 0u);
        } else {
          EXPECT_NE(step.status, 0u) << "an injected failure was reported as success at " << step.n;
        }
      });
}

}  // namespace
}  // namespace orvex
