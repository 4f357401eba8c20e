// Letter-pair similarity: the documented examples, both modes, the ratios, bad input, allocation
// behaviour, and equality with a straightforward quadratic reference on random texts.
#include "text/xrt_string_similarity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quor_manager_testing.h"
#include "text_fixture.h"

namespace orvex {
namespace {

using SimilarityTest = testing::TextFixture;

// Reference: the pair list built step by step as described, and matches counted by marking an
// unmatched equal pair of the second list for each pair of the first.
std::vector<uint32_t> reference_chars(const std::string& text) {
  std::vector<uint32_t> chars;
  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  while (*p != 0) {
    uint32_t c = *p;
    size_t length = 1;
    // Overlong forms, surrogates and values above U+10FFFF are no characters: their bytes count
    // one by one.
    if (c >= 0xC0 && c < 0xE0 && (p[1] & 0xC0) == 0x80) {
      uint32_t decoded = ((c & 0x1F) << 6) | (p[1] & 0x3F);
      if (decoded >= 0x80) {
        c = decoded;
        length = 2;
      }
    } else if (c >= 0xE0 && c < 0xF0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      uint32_t decoded = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F);
      if (decoded >= 0x800 && (decoded < 0xD800 || decoded > 0xDFFF)) {
        c = decoded;
        length = 3;
      }
    } else if (c >= 0xF0 && c < 0xF8 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
               (p[3] & 0xC0) == 0x80) {
      uint32_t decoded =
          ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
      if (decoded >= 0x10000 && decoded <= 0x10FFFF) {
        c = decoded;
        length = 4;
      }
    }
    chars.push_back(c);
    p += length;
  }
  return chars;
}

uint32_t lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// Two whole characters.
uint64_t pair_of(uint32_t first, uint32_t second) { return first | (uint64_t{second} << 32); }

std::vector<uint64_t> reference_pairs(const std::string& text, uint32_t mode) {
  std::vector<uint32_t> chars = reference_chars(text);
  chars.push_back(0);
  std::vector<uint64_t> pairs;
  size_t i = 0;
  auto separator = [](uint32_t c) { return c >= 1 && c <= 32; };
  if (mode == 1) {
    while (separator(chars[i])) ++i;
  }
  if (chars[i] == 0) return pairs;
  uint32_t previous = lower(chars[i]);
  pairs.push_back(pair_of(previous, 0));
  for (;;) {
    uint32_t c = chars[++i];
    if (mode == 1 && separator(c)) {
      pairs.push_back(pair_of(previous, 0));
      while (separator(chars[i + 1])) ++i;
      c = chars[++i];
      if (c == 0) break;
      previous = lower(c);
      pairs.push_back(pair_of(previous, 0));
      continue;
    }
    c = lower(c);
    pairs.push_back(pair_of(previous, c));
    if (c == 0) break;
    previous = c;
  }
  return pairs;
}

struct Reference {
  uint32_t score;
  uint32_t a_ratio;
  uint32_t b_ratio;
};

Reference reference_similarity(const std::string& a, const std::string& b, uint32_t mode) {
  if (a.empty() || b.empty()) return {0, 0, 0};
  std::vector<uint64_t> pa = reference_pairs(a, mode);
  std::vector<uint64_t> pb = reference_pairs(b, mode);
  std::vector<bool> used(pb.size(), false);
  uint64_t matches = 0;
  for (uint64_t pair : pa) {
    for (size_t j = 0; j < pb.size(); ++j) {
      if (!used[j] && pb[j] == pair) {
        used[j] = true;
        ++matches;
        break;
      }
    }
  }
  Reference r{0, 0, 0};
  if (!pa.empty() || !pb.empty())
    r.score = static_cast<uint32_t>(200 * matches / (pa.size() + pb.size()));
  if (!pa.empty()) r.a_ratio = static_cast<uint32_t>(100 * matches / pa.size());
  if (!pb.empty()) r.b_ratio = static_cast<uint32_t>(100 * matches / pb.size());
  return r;
}

uint32_t similarity(const std::string& a, const std::string& b, uint32_t mode) {
  return xrt_string_similarity(a.c_str(), b.c_str(), mode, nullptr, nullptr);
}

struct Case {
  const char* a;
  const char* b;
  uint32_t mode;
  uint32_t expected;
};

TEST_F(SimilarityTest, DocumentedExamples) {
  const Case cases[] = {
      {"The Wanderers", "Wanderers", 0, 75},  // raw score before normalization
      {"ab", "ba", 0, 66},                    // the edge pairs (a,0) and (b,0) match across ends
      {"ab", "ba", 1, 66},
      {"ab  cd ", "ab cd", 1, 100},  // runs, leading and trailing separators ignored per word
      {"  ab\tcd", "ab cd", 1, 100},
      {"ab cd", "cd ab", 1, 100},  // per word, word order does not matter
      {"ab cd", "cd ab", 0, 33},   // whole text, it does
      {"ab  cd ", "ab cd", 0, 71},
      {"Wanderers", "Wanderers", 0, 100},
      {"WANDERERS", "wanderers", 1, 100},  // ASCII letters are lower-cased
      {"\xC3\x84"
       "b",
       "\xC3\xA4"
       "b",
       0, 33},  // other letters are not: only (b,0) matches
      {"ab", "abc", 0, 57},
      {"a", "a", 0, 100},
      {"a", "b", 0, 0},
      {"   ", "a", 1, 0},    // no pairs on one side
      {"   ", "   ", 1, 0},  // no pairs on either side
      {"   ", "   ", 0, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(similarity(c.a, c.b, c.mode), c.expected)
        << "\"" << c.a << "\" vs \"" << c.b << "\" mode " << c.mode;
    EXPECT_EQ(similarity(c.b, c.a, c.mode), c.expected) << "swapped";
  }
}

TEST_F(SimilarityTest, RatiosAreMatchesOverEachSide) {
  uint32_t a_ratio = 7;
  uint32_t b_ratio = 7;
  // "ab": 3 pairs, "abc": 4 pairs, 2 in common.
  EXPECT_EQ(xrt_string_similarity("ab", "abc", 0, &a_ratio, &b_ratio), 57u);
  EXPECT_EQ(a_ratio, 66u);
  EXPECT_EQ(b_ratio, 50u);
  EXPECT_EQ(xrt_string_similarity("", "abc", 0, &a_ratio, &b_ratio), 0u);
  EXPECT_EQ(a_ratio, 0u);
  EXPECT_EQ(b_ratio, 0u);
}

TEST_F(SimilarityTest, EmptyAndNullTextsScoreZero) {
  EXPECT_EQ(xrt_string_similarity(nullptr, "abc", 0, nullptr, nullptr), 0u);
  EXPECT_EQ(xrt_string_similarity("abc", nullptr, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(xrt_string_similarity("", "", 0, nullptr, nullptr), 0u);
  EXPECT_EQ(xrt_string_similarity(nullptr, nullptr, 0, nullptr, nullptr), 0u);
}

TEST_F(SimilarityTest, InvalidUtf8BytesCountAsCharacters) {
  // A stray byte is a character of its own value: equal texts still score 100, and a text is not
  // cut at the bad byte.
  EXPECT_EQ(similarity("\xFF\xFE", "\xFF\xFE", 0), 100u);
  EXPECT_EQ(similarity("ab\xFFzz", "ab\xFFzz", 1), 100u);
  EXPECT_LT(similarity("ab\xFF"
                       "cd",
                       "ab\xFF"
                       "xy",
                       0),
            100u);
  EXPECT_EQ(similarity("\xE3\x81", "\xE3\x81", 0), 100u);  // truncated sequence at the end
  EXPECT_EQ(similarity("\xF4\x90\x80\x80", "\xF4\x90\x80\x80", 0), 100u);  // above U+10FFFF
  EXPECT_EQ(similarity("\xF0\x9F\x8E", "\xF0\x9F\x8E", 0), 100u);  // four-byte form cut short
}

// Characters above U+FFFF (U+1F3B5, U+1F3B6, the CJK letters U+20000 and U+20001) are whole
// characters in their pairs: not their bytes, and not their low 16 bits, which would match
// U+F3B5 or U+0000.
TEST_F(SimilarityTest, SupplementaryCharactersArePairedWhole) {
  const Case cases[] = {
      {"\U0001F3B5", "\U0001F3B5", 0, 100},
      {"\U0001F3B5", "\uF3B5", 0, 0},
      {"\U0001F3B5", "\U0002F3B5", 0, 0},
      {"a\U0001F3B5", "a\uF3B5", 0, 33},                        // only (a,0) matches
      {"\U0001F3B5a", "\uF3B5a", 0, 33},                        // only (a,0) matches
      {"a\U00010000", "a", 0, 40},                              // not (a,0) twice and (0,0)
      {"\U0001F3B5\U0001F3B6", "\U0001F3B6\U0001F3B5", 0, 66},  // as "ab" against "ba"
      {"\U00020000\U00020001", "\U00020001\U00020000", 0, 66},
      {"\U0001F3B5\U0001F3B6", "\U0001F3B5\U0001F3B7", 0, 33},  // only (1F3B5,0) matches
      {"\U0001F3B5 Wanderers", "Wanderers \U0001F3B5", 1, 100},
      {"\U0001F3B5 Wanderers", "\U0001F3B5  WANDERERS ", 1, 100},
      {"The \U00020000 Band", "The \U00020001 Band", 1, 81},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(similarity(c.a, c.b, c.mode), c.expected)
        << "\"" << c.a << "\" vs \"" << c.b << "\" mode " << c.mode;
    EXPECT_EQ(similarity(c.b, c.a, c.mode), c.expected) << "swapped";
    EXPECT_EQ(similarity(c.a, c.b, c.mode), reference_similarity(c.a, c.b, c.mode).score);
  }
}

TEST_F(SimilarityTest, ShortTextsDoNotAllocate) {
  const std::string a(199, 'x');
  const std::string b = std::string(198, 'y') + "x";
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(similarity(a, a, 0), 100u);
  EXPECT_EQ(similarity(a, b, 1), reference_similarity(a, b, 1).score);
  EXPECT_EQ(quor_manager_testing_alloc_count(), 0u);

  const std::string longer(200, 'x');
  EXPECT_EQ(similarity(longer, a, 0), reference_similarity(longer, a, 0).score);
  EXPECT_GT(quor_manager_testing_alloc_count(), 0u);
}

TEST_F(SimilarityTest, FailedAllocationGivesZero) {
  const std::string a(500, 'x');
  uint32_t a_ratio = 9;
  uint32_t b_ratio = 9;
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_from(1);
  EXPECT_EQ(xrt_string_similarity(a.c_str(), a.c_str(), 0, &a_ratio, &b_ratio), 0u);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(a_ratio, 0u);
  EXPECT_EQ(b_ratio, 0u);
  // The second text's allocation failing frees the first's (checked by the fixture's leak check).
  quor_manager_testing_fail_alloc_at(2);
  EXPECT_EQ(xrt_string_similarity(a.c_str(), a.c_str(), 0, nullptr, nullptr), 0u);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(xrt_string_similarity(a.c_str(), a.c_str(), 0, nullptr, nullptr), 100u);
}

// Random texts over an alphabet that exercises case folding, separators, repeated pairs,
// multi-byte characters and invalid bytes.
std::string random_text(std::mt19937& random, size_t max_length) {
  static const char* const pieces[] = {"a",
                                       "b",
                                       "c",
                                       "A",
                                       "B",
                                       " ",
                                       " ",
                                       "\t",
                                       "ab",
                                       "ba",
                                       "\xC3\xA9",
                                       "\xC3\x89",
                                       "\xD0\x96",
                                       "\xE3\x81\x82",
                                       "\xE4\xB8\x80",
                                       "\xFF",
                                       "\x80",
                                       "\xE3\x81",
                                       "\xF0\x9F\x8E\xB5",
                                       "\xF0\x9F\x8E\xB6",
                                       "\xEF\x8E\xB5",
                                       "\xF0\xA0\x80\x80",
                                       "\xF4\x90\x80\x80",
                                       "\xF0\x9F",
                                       "1",
                                       "."};
  std::uniform_int_distribution<size_t> length_of(0, max_length);
  std::uniform_int_distribution<size_t> piece_of(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
  const size_t target = length_of(random);
  std::string text;
  while (text.size() < target) text += pieces[piece_of(random)];
  return text;
}

TEST_F(SimilarityTest, EqualsQuadraticReferenceOnRandomTexts) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 4000; ++i) {
    // Lengths cross the 200-byte boundary of the fixed pair array.
    const std::string a = random_text(random, i % 4 == 0 ? 450 : 60);
    const std::string b = i % 7 == 0 ? a : random_text(random, i % 3 == 0 ? 450 : 60);
    for (uint32_t mode = 0; mode <= 1; ++mode) {
      const Reference expected = reference_similarity(a, b, mode);
      uint32_t a_ratio = 0;
      uint32_t b_ratio = 0;
      ASSERT_EQ(xrt_string_similarity(a.c_str(), b.c_str(), mode, &a_ratio, &b_ratio),
                expected.score)
          << "case " << i << " mode " << mode;
      ASSERT_EQ(a_ratio, expected.a_ratio) << "case " << i;
      ASSERT_EQ(b_ratio, expected.b_ratio) << "case " << i;
    }
  }
}

TEST_F(SimilarityTest, EqualsReferenceOnLargeRepetitiveTexts) {
  // Large lists with many equal pairs: the worst case of the quadratic matching.
  std::mt19937 random(7);
  const std::string a = random_text(random, 12000);
  const std::string b = random_text(random, 12000);
  for (uint32_t mode = 0; mode <= 1; ++mode) {
    EXPECT_EQ(similarity(a, b, mode), reference_similarity(a, b, mode).score);
  }
}

TEST_F(SimilarityTest, MegabyteTextsAreComparedInNearLinearTime) {
  // 4 MB of "ab" against 4 MB of "ba" and of itself: pairs (a,b) and (b,a) alternate. Exact
  // results follow from the counts; a quadratic matching would not finish in the test's time.
  const size_t n = 2 * 1024 * 1024;
  std::string ab;
  std::string ba;
  ab.reserve(2 * n);
  ba.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    ab += "ab";
    ba += "ba";
  }
  EXPECT_EQ(similarity(ab, ab, 0), 100u);
  // ab...ab: (a,0), n x (a,b), n-1 x (b,a), (b,0) and ba...ba: (b,0), n x (b,a), n-1 x (a,b),
  // (a,0): matches 2 + 2(n - 1) = 2n of 2(2n + 1) pairs each side.
  const uint64_t pairs = 2 * n + 1;
  EXPECT_EQ(similarity(ab, ba, 0), static_cast<uint32_t>(200 * (2 * n) / (2 * pairs)));
  EXPECT_EQ(similarity(ab, ba, 1), static_cast<uint32_t>(200 * (2 * n) / (2 * pairs)));
}

}  // namespace
}  // namespace orvex
