// Strings of the runtime: comparisons, counts, UTF-8 validity, copies, conversions.
#include "support/xrt_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "manager/quor_manager_testing.h"

namespace orvex {
namespace {

// Checks the runtime's string functions mostly through tables: each row holds an input and its
// exact result, and a loop passes it to the functions under test. Lengths are bytes in some calls
// and code points in others, and multi-byte characters in the tables tell the two apart. Output
// buffers and counters are often filled with markers first, so a write past the given size or on
// failure shows up. Text and units returned by the conversions and copies belong to the caller,
// who frees them with xrt_string_free or xrt_utf16_free. The allocation tests arm a failure and
// reset it afterwards.
class StringTest : public ::testing::Test {
 protected:
  testing::TestManager manager_;
};

struct EqualCase {
  const char* a;
  const char* b;
  bool ignore_case;
  bool expected;
};

// Null equals only null, not any text. Case folding covers ASCII letters only: "[" and "{" differ
// by the same 0x20 as a letter pair and must still be unequal.
TEST_F(StringTest, EqualFollowsNullAndCaseRules) {
  static const char kSame[] = "x";
  const EqualCase cases[] = {
      {nullptr, nullptr, false, true},
      {kSame, kSame, false, true},
      {nullptr, "a", false, false},
      {"a", nullptr, true, false},
      {"abc", "abc", false, true},
      {"abc", "ABC", false, false},
      {"abc", "ABC", true, true},
      {"abc", "abd", true, false},
      {"abc", "abcd", true, false},
      {"", "", false, true},
      {"\xC3\xA9", "\xC3\x89", true, false},  // only ASCII letters fold
      {"[", "{", true, false},                // 0x5B and 0x7B are not letters
  };
  for (const EqualCase& c : cases) {
    EXPECT_EQ(xrt_string_equal(c.a, c.b, c.ignore_case), c.expected)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << " ic=" << c.ignore_case;
  }
}

struct CompareCase {
  const char* a;
  const char* b;
  // Exactly -1, 0 or 1, since the test compares the value and not just its sign.
  int expected;
};

// Null sorts before the empty text, and a prefix sorts before the longer text. Letters are folded
// to lower case before comparing, which decides where characters between 'Z' and 'a' fall.
TEST_F(StringTest, CompareFoldsAsciiAndOrdersByCodePoint) {
  const CompareCase cases[] = {
      {nullptr, nullptr, 0},
      {nullptr, "", -1},
      {"", nullptr, 1},
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"abd", "ABC", 1},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"Z", "a", 1},                    // folded to lower case: 'z' > 'a'
      {"_", "a", -1},                   // '_' (0x5F) < 'a', although 'A' < '_' unfolded
      {"\xC3\xA9", "z", 1},             // U+00E9 > 'z'
      {"\xE2\x82\xAC", "\xC3\xA9", 1},  // U+20AC > U+00E9
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(xrt_string_compare(c.a, c.b), c.expected)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
  }
  // With a limit of 3 the differing fourth characters are never reached; with 4, 'x' against 'y'
  // gives -1.
  EXPECT_EQ(xrt_string_compare_n("abcX", "ABCy", 3), 0);
  EXPECT_EQ(xrt_string_compare_n("abcX", "ABCy", 4), -1);
  EXPECT_EQ(xrt_string_compare_n("\xC3\xA9"
                                 "a",
                                 "\xC3\xA9"
                                 "b",
                                 1),
            0);  // one code point
  // A limit of 0 makes two texts equal, but null still ranks before a text, as the next check
  // shows.
  EXPECT_EQ(xrt_string_compare_n("a", "b", 0), 0);
  EXPECT_EQ(xrt_string_compare_n(nullptr, "b", 0), -1);
}

TEST_F(StringTest, CommonPrefixCountsCodePointsCaseSensitively) {
  const char* a = "h\xC3\xA9llo";
  const char* b = "h\xC3\xA9lp";
  const char* end_a = nullptr;
  const char* end_b = nullptr;
  // The common part is h, U+00E9 and l: three code points but four bytes, so both end pointers
  // stand at offset 4.
  EXPECT_EQ(xrt_string_common_prefix(a, b, &end_a, &end_b), 3u);
  EXPECT_EQ(end_a, a + 4);
  EXPECT_EQ(end_b, b + 4);
  // Case matters here, unlike in the comparison functions.
  EXPECT_EQ(xrt_string_common_prefix("Abc", "abc", nullptr, nullptr), 0u);
  // Either end pointer may be null. For identical texts the end is the terminating NUL.
  EXPECT_EQ(xrt_string_common_prefix("abc", "abc", &end_a, nullptr), 3u);
  EXPECT_EQ(*end_a, '\0');
  EXPECT_EQ(xrt_string_common_prefix(nullptr, "abc", nullptr, nullptr), 0u);
}

// Length counts bytes without the NUL, so "h" and U+00E9 make 3. Size includes the NUL, which
// separates the empty text with 1 from null with 0.
TEST_F(StringTest, LengthAndSize) {
  EXPECT_EQ(xrt_string_length(nullptr), 0u);
  EXPECT_EQ(xrt_string_length(""), 0u);
  EXPECT_EQ(xrt_string_length("h\xC3\xA9"), 3u);
  EXPECT_EQ(xrt_string_size(nullptr), 0u);
  EXPECT_EQ(xrt_string_size(""), 1u);
  EXPECT_EQ(xrt_string_size("abc"), 4u);
}

struct Utf8Case {
  const char* text;
  // Whole characters up to the first invalid sequence, plus one for that sequence, where counting
  // stops. "ab", a stray 0x80 and "cd" therefore give 3, not 5.
  size_t char_count;
  bool valid;
  // True when no valid character stands at the start. A text made of 0xFF alone is empty in this
  // sense though it has a byte, while "a" followed by a bad sequence is not.
  bool empty;
};

// Three functions run over one table, so their views of the same bytes have to agree. Null counts
// as valid and empty, with no characters.
TEST_F(StringTest, CharCountValidityAndEmptiness) {
  const Utf8Case cases[] = {
      {nullptr, 0, true, true},
      {"", 0, true, true},
      {"abc", 3, true, false},
      {"h\xC3\xA9\xE2\x82\xAC", 3, true, false},
      {"\xC0\x80", 1, false, true},                  // overlong U+0000: invalid
      {"\xC1\xBF", 1, false, true},                  // overlong form of U+007F
      {"\xC0\xAF", 1, false, true},                  // overlong "/"
      {"\xE0\x80\xAF", 1, false, true},              // overlong three-byte form of "/"
      {"\xE0\x9F\xBF", 1, false, true},              // overlong form of U+07FF
      {"\xE0\xA0\x80", 1, true, false},              // U+0800, the first three-byte character
      {"\xED\xA0\x80", 1, false, true},              // surrogate U+D800
      {"a\xED\xBF\xBF", 2, false, false},            // surrogate U+DFFF
      {"\xED\x9F\xBF\xEE\x80\x80", 2, true, false},  // U+D7FF and U+E000 around them
      {"\xC2\x80", 1, true, false},                  // U+0080, the first two-byte character
      {"ab\x80"
       "cd",
       3, false, false},  // stray continuation: counted once, ends count
      {"a\xC3"
       "b",
       2, false, false},                     // bad continuation
      {"\xF0\x9F\x98\x80", 1, true, false},  // U+1F600, a four-byte character
      {"a\xF0\x9F\x98\x80"
       "b",
       3, true, false},
      {"\xF0\x90\x80\x80", 1, true, false},                  // U+10000, the first of them
      {"\xF4\x8F\xBF\xBF", 1, true, false},                  // U+10FFFF, the last
      {"\xF0\xA0\x80\x80\xF0\x9F\x8E\xB5", 2, true, false},  // U+20000 (a CJK letter), U+1F3B5
      {"\xF0\x8F\xBF\xBF", 1, false, true},                  // overlong form of U+FFFF
      {"\xF0\x80\x80\xAF", 1, false, true},                  // overlong four-byte form of "/"
      {"\xF4\x90\x80\x80", 1, false, true},                  // above U+10FFFF
      {"\xF5\x80\x80\x80", 1, false, true},                  // lead byte F5
      {"\xF8\x88\x80\x80\x80", 1, false, true},              // five-byte form
      {"a\xF0\x9F\x98", 2, false, false},                    // cut short by the NUL
      {"\xF0\x9F\x98"
       "a",
       1, false, true},  // cut short by another character
      {"\xF0\x9F"
       "ab",
       1, false, true},
      {"\xE2\x82", 1, false, true},  // truncated at the NUL
      {"\xFF", 1, false, true},
  };
  for (const Utf8Case& c : cases) {
    // A std::string cannot be built from null, so the message uses a placeholder for that row.
    std::string shown = c.text ? c.text : "(null)";
    EXPECT_EQ(xrt_string_char_count(c.text), c.char_count) << shown;
    EXPECT_EQ(xrt_string_is_valid_utf8(c.text), c.valid) << shown;
    EXPECT_EQ(xrt_string_is_empty(c.text), c.empty) << shown;
  }
}

TEST_F(StringTest, DupCopiesIntoManagerMemory) {
  EXPECT_EQ(xrt_string_dup(nullptr), nullptr);
  char* copy = xrt_string_dup("h\xC3\xA9llo");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "h\xC3\xA9llo");
  xrt_string_free(copy);
  xrt_string_free(nullptr);

  struct DupN {
    const char* text;
    // A limit in code points, not bytes: 2 keeps "h" and U+00E9, three bytes. A limit beyond the
    // end stops at the NUL.
    size_t n;
    const char* expected;
  };
  const DupN cases[] = {
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"abc", 0, ""},
      {"abc", 10, "abc"},
      {"a\x80"
       "bc",
       5, "a"},  // an invalid sequence ends the copy
  };
  for (const DupN& c : cases) {
    char* part = xrt_string_dup_n(c.text, c.n);
    // A limit of 0 still gives an allocated empty text that has to be freed; null comes back for
    // null input or when memory runs out.
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, c.expected);
    xrt_string_free(part);
  }
  EXPECT_EQ(xrt_string_dup_n(nullptr, 3), nullptr);
}

TEST_F(StringTest, DupReturnsNullWhenOutOfMemory) {
  quor_manager_testing_alloc_reset();
  // Makes the first allocation after the reset fail. The reset before each use restarts the count,
  // and the one at the end leaves nothing armed for code that runs later.
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_EQ(xrt_string_dup("abc"), nullptr);
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_EQ(xrt_string_dup_n("abc", 2), nullptr);
  quor_manager_testing_alloc_reset();
}

struct CopyCase {
  const char* src;
  // The whole destination size in bytes, NUL included, so a size of 4 holds three bytes of text.
  size_t dest_size;
  size_t n;  // code points for copy_n; SIZE_MAX: plain copy
  const char* expected;
};

// Truncation counts as success and falls on a character boundary. Copying also stops before an
// invalid sequence, so "ab", 0xFF and "cd" give "ab". A null source gives the empty text.
TEST_F(StringTest, CopyKeepsWholeCharactersAndTerminates) {
  const CopyCase cases[] = {
      {"abcdef", 4, SIZE_MAX, "abc"},
      {"abc", 4, SIZE_MAX, "abc"},
      {"abc", 1, SIZE_MAX, ""},
      {"a\xE2\x82\xAC", 4, SIZE_MAX, "a"},  // the euro sign needs 3 bytes + NUL
      {"a\xE2\x82\xAC", 5, SIZE_MAX, "a\xE2\x82\xAC"},
      {"a\xF0\x9F\x8E\xB5", 5, SIZE_MAX, "a"},  // U+1F3B5 needs 4 bytes + NUL
      {"a\xF0\x9F\x8E\xB5", 6, SIZE_MAX, "a\xF0\x9F\x8E\xB5"},
      {"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5"
       "b",
       16, 1, "\xF0\x9F\x8E\xB5"},  // one code point
      {nullptr, 4, SIZE_MAX, ""},
      {"ab\xFF"
       "cd",
       8, SIZE_MAX, "ab"},
      {"h\xC3\xA9llo", 16, 2, "h\xC3\xA9"},
      {"abc", 2, 3, "a"},
      {"abc", 16, 0, ""},
  };
  for (const CopyCase& c : cases) {
    char dest[16];
    // The marker fill exposes overruns: from dest_size on, each byte must still be 'Z' after the
    // copy.
    std::memset(dest, 'Z', sizeof(dest));
    // SIZE_MAX selects the plain copy; other values go to copy_n as its limit in code points.
    Status status = c.n == SIZE_MAX ? xrt_string_copy(dest, c.dest_size, c.src)
                                    : xrt_string_copy_n(dest, c.dest_size, c.src, c.n);
    EXPECT_TRUE(status.ok());
    EXPECT_STREQ(dest, c.expected) << (c.src ? c.src : "(null)") << " size " << c.dest_size;
    for (size_t i = c.dest_size; i < sizeof(dest); ++i) ASSERT_EQ(dest[i], 'Z') << "overrun";
  }
  char dest[4];
  EXPECT_STATUS(xrt_string_copy(nullptr, 4, "a"), kStringInvalidArg);
  // Without a single byte of room not even the NUL could be written, so a size of 0 is refused, as
  // is a null destination.
  EXPECT_STATUS(xrt_string_copy(dest, 0, "a"), kStringInvalidArg);
}

TEST_F(StringTest, AppendRespectsSizeAndFullBuffers) {
  char dest[8] = "ab";
  // The size is that of the whole array, not of the room left behind the existing text.
  ASSERT_OK(xrt_string_append(dest, sizeof(dest), "cd"));
  EXPECT_STREQ(dest, "abcd");
  ASSERT_OK(xrt_string_append(dest, sizeof(dest), "\xE2\x82\xAC"));  // 3 bytes: 7 + NUL
  EXPECT_STREQ(dest, "abcd\xE2\x82\xAC");
  ASSERT_OK(xrt_string_append(dest, sizeof(dest), "x"));  // full: nothing happens
  EXPECT_STREQ(dest, "abcd\xE2\x82\xAC");

  char partial[6] = "abc";
  // "abc" takes 3 bytes, one U+00E9 takes 2 and the NUL 1, which fills all 6. The second U+00E9 is
  // dropped whole instead of being split.
  ASSERT_OK(xrt_string_append(partial, sizeof(partial), "\xC3\xA9\xC3\xA9"));
  EXPECT_STREQ(partial, "abc\xC3\xA9");

  // No NUL inside the given size: the text is left exactly as it is.
  char unterminated[4] = {'w', 'x', 'y', 'z'};
  // With no NUL there is no known end to append at. The call succeeds and changes nothing, so
  // success alone does not mean that text was added.
  ASSERT_OK(xrt_string_append(unterminated, sizeof(unterminated), "q"));
  EXPECT_EQ(std::memcmp(unterminated, "wxyz", 4), 0);
  EXPECT_STATUS(xrt_string_append(nullptr, 3, "a"), kStringInvalidArg);
}

// Only the ends are trimmed: the space in "a b" stays. The bytes of U+00E9 lie above 0x7F and must
// not be taken for control characters, which a signed char comparison would do.
TEST_F(StringTest, TrimRemovesControlAndSpaceBytes) {
  struct TrimCase {
    const char* input;
    const char* expected;
  };
  const TrimCase cases[] = {
      {"  abc  ", "abc"}, {"\t\r\n a b \x01", "a b"}, {"   ", ""},
      {"", ""},           {"\xC3\xA9 ", "\xC3\xA9"},  {"x", "x"},
  };
  for (const TrimCase& c : cases) {
    // Trimming works in place, so each literal is first copied into a writable array.
    char text[32];
    std::strcpy(text, c.input);
    ASSERT_OK(xrt_string_trim(text));
    EXPECT_STREQ(text, c.expected);
  }
  EXPECT_OK(xrt_string_trim(nullptr));
}

TEST_F(StringTest, FindCharFirstAndLast) {
  const char* text =
      "a\xE2\x82\xAC"
      "b\xE2\x82\xAC"
      "c";
  // The text is a at offset 0, the euro sign at 1 to 3, b at 4, the second euro sign at 5 to 7 and
  // c at 8. Results point to the first byte of a character.
  EXPECT_EQ(xrt_string_find_char(text, 0x20AC), text + 1);
  EXPECT_EQ(xrt_string_find_last_char(text, 0x20AC), text + 5);
  EXPECT_EQ(xrt_string_find_char(text, 'c'), text + 8);
  EXPECT_EQ(xrt_string_find_char(text, 'z'), nullptr);
  EXPECT_EQ(xrt_string_find_last_char(text, 'z'), nullptr);
  // Searching for 0 finds the terminator at offset 9, as strchr does, and not null.
  EXPECT_EQ(xrt_string_find_char(text, 0), text + 9);
  EXPECT_EQ(xrt_string_find_char(nullptr, 'a'), nullptr);
  EXPECT_EQ(xrt_string_find_last_char(nullptr, 'a'), nullptr);
  // 0x82 is a continuation byte, never a character of its own.
  EXPECT_EQ(xrt_string_find_char(text, 0x82), nullptr);
}

// A buffer too small drops the leading digits: 12345 in 3 bytes leaves room for two digits and
// becomes "45". This still counts as success, so callers need 11 bytes to hold any 32-bit value
// whole.
TEST_F(StringTest, FromU32KeepsLowestDigitsThatFit) {
  struct Case {
    uint32_t value;
    size_t size;
    const char* expected;
  };
  const Case cases[] = {
      {12345, 3, "45"},
      {12345, 6, "12345"},
      {12345, 16, "12345"},
      {0, 2, "0"},
      {4294967295u, 11, "4294967295"},
      {4294967295u, 4, "295"},
      {7, 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // Markers show that nothing is written at or beyond the given size, even when digits are
    // dropped.
    std::memset(buffer, 'Z', sizeof(buffer));
    ASSERT_OK(xrt_string_from_u32(c.value, buffer, c.size));
    EXPECT_STREQ(buffer, c.expected);
    for (size_t i = c.size; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 'Z');
  }
  char buffer[2];
  EXPECT_STATUS(xrt_string_from_u32(1, buffer, 0), kStringInvalidArg);
  EXPECT_STATUS(xrt_string_from_u32(1, nullptr, 4), kStringInvalidArg);
}

// Leading white space and a sign are accepted, and parsing stops at the first character that is
// not a digit. Text without a number, and null, give 0.
TEST_F(StringTest, ToIntAndToUintBehaveLike32BitStrtol) {
  struct Case {
    const char* text;
    // Values outside the signed range stick to the nearest limit: 2147483648 becomes 2147483647.
    int32_t as_int;
    // A minus sign wraps modulo 2^32, so -17 becomes 4294967296 - 17 = 4294967279. A magnitude
    // beyond 32 bits gives 4294967295 with either sign.
    uint32_t as_uint;
  };
  const Case cases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"42", 42, 42},
      {"  -17xyz", -17, 4294967279u},
      {"+8", 8, 8},
      {"abc", 0, 0},
      {"2147483647", 2147483647, 2147483647u},
      {"2147483648", 2147483647, 2147483648u},
      {"-2147483648", -2147483647 - 1, 2147483648u},
      {"-2147483649", -2147483647 - 1, 2147483647u},
      {"4294967295", 2147483647, 4294967295u},
      {"4294967296", 2147483647, 4294967295u},
      {"99999999999999999999", 2147483647, 4294967295u},
      {"-99999999999999999999", -2147483647 - 1, 4294967295u},
      {"\t\n12", 12, 12},
      {"0012", 12, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xrt_string_to_int(c.text), c.as_int) << (c.text ? c.text : "(null)");
    EXPECT_EQ(xrt_string_to_uint(c.text), c.as_uint) << (c.text ? c.text : "(null)");
  }
}

// Words such as "yes", "on", "y" and "true" must match as a whole, in any case, so "yes!" and "on
// " are false. Leading digits count by value: "01" and "9abc" are true, while "00" and "0x1" read
// as 0. Unlike the integer conversions, a leading space or a minus sign gives false.
TEST_F(StringTest, ToBoolTable) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"Yes", true},   {"ON", true},   {"7", true},      {"01", true},   {"no", false},
      {"00", false},   {"", false},    {nullptr, false}, {"y", true},    {"Y", true},
      {"yes!", false}, {"true", true}, {"TRUE", true},   {"tru", false}, {"on ", false},
      {"off", false},  {"0x1", false}, {"9abc", true},   {"0", false},   {"-1", false},
      {" 1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xrt_string_to_bool(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

// Each call moves the pointer past one character, here by 1, 2 and 3 bytes to offset 6. At the NUL
// it stays put and yields 0, which is how a loop over the text knows to stop.
TEST_F(StringTest, Utf8NextDecodesAndAdvances) {
  const char* text = "a\xC3\xA9\xE2\x82\xAC";
  const char* p = text;
  uint32_t cp = 0;
  ASSERT_OK(xrt_utf8_next(&p, &cp));
  EXPECT_EQ(cp, 'a');
  ASSERT_OK(xrt_utf8_next(&p, &cp));
  EXPECT_EQ(cp, 0xE9u);
  ASSERT_OK(xrt_utf8_next(&p, &cp));
  EXPECT_EQ(cp, 0x20ACu);
  EXPECT_EQ(p, text + 6);
  ASSERT_OK(xrt_utf8_next(&p, &cp));  // at the NUL: 0, no move
  EXPECT_EQ(cp, 0u);
  EXPECT_EQ(p, text + 6);

  const char* four = "\xF0\x9F\x8E\xB5!";
  const char* q4 = four;
  ASSERT_TRUE(xrt_utf8_next(&q4, &cp).ok());
  EXPECT_EQ(cp, 0x1F3B5u);
  EXPECT_EQ(q4, four + 4);

  // Covers a stray continuation byte, a bad second byte, a value above U+10FFFF, an overlong form,
  // two truncated sequences and an impossible lead byte. Neither pointer nor value changes on
  // failure, so a caller that loops must stop or skip the byte itself.
  for (const char* bad : {"\x80", "\xC3(", "\xF4\x90\x80\x80", "\xF0\x8F\xBF\xBF", "\xF0\x9F\x8E",
                          "\xE2\x82", "\xFE"}) {
    const char* q = bad;
    uint32_t value = 12345;
    EXPECT_STATUS(xrt_utf8_next(&q, &value), kStringInvalidUtf8);
    EXPECT_EQ(q, bad);
    EXPECT_EQ(value, 12345u);
  }
}

TEST_F(StringTest, Utf8EncodeNeedsRoomForTheNul) {
  struct Case {
    uint32_t code_point;
    // Room for the encoded bytes and the NUL: U+00E9 takes two bytes and so needs 3.
    size_t size;
    uint32_t status;
    // Null marks a row that must fail; the loop then checks that the outputs are untouched.
    const char* expected;
  };
  const Case cases[] = {
      {'A', 2, 0, "A"},
      {'A', 1, kStringBufferFull, nullptr},
      {0xE9, 3, 0, "\xC3\xA9"},
      {0xE9, 2, kStringBufferFull, nullptr},
      {0x20AC, 4, 0, "\xE2\x82\xAC"},
      {0x20AC, 3, kStringBufferFull, nullptr},
      {0xFFFF, 4, 0, "\xEF\xBF\xBF"},
      {0x10000, 5, 0, "\xF0\x90\x80\x80"},
      {0x1F3B5, 5, 0, "\xF0\x9F\x8E\xB5"},
      {0x10FFFF, 8, 0, "\xF4\x8F\xBF\xBF"},
      {0x1F3B5, 4, kStringBufferFull, nullptr},
      {0x110000, 8, kStringInvalidArg, nullptr},  // beyond Unicode
      {0xD800, 8, kStringInvalidArg, nullptr},    // surrogates are no characters
      {0xDFFF, 8, kStringInvalidArg, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[8];
    std::memset(buffer, 'Z', sizeof(buffer));
    // Holds 99 unless the call writes it. On success it becomes the encoded length without the
    // NUL.
    size_t length = 99;
    Status status = xrt_utf8_encode(buffer, c.size, c.code_point, &length);
    EXPECT_STATUS(status, c.status) << std::hex << c.code_point;
    if (c.expected != nullptr) {
      EXPECT_STREQ(buffer, c.expected);
      EXPECT_EQ(length, std::strlen(c.expected));
    } else {
      EXPECT_EQ(length, 99u);
      EXPECT_EQ(buffer[0], 'Z');
    }
  }
}

TEST_F(StringTest, Utf8ToUtf16AndBack) {
  const char* text = "a\xC3\xA9\xE2\x82\xAC";
  uint16_t* units = nullptr;
  size_t count = 0;
  ASSERT_OK(xrt_utf8_to_utf16(text, &units, &count));
  // The count leaves out the closing 0 unit, which is written all the same and can be read at
  // units[3].
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(units[1], 0xE9);
  EXPECT_EQ(units[2], 0x20AC);
  EXPECT_EQ(units[3], 0);

  // Little-endian bytes of the units back to UTF-8.
  unsigned char little[6];
  unsigned char big[6];
  for (size_t i = 0; i < 3; ++i) {
    // Splitting by mask and shift gives a fixed byte order whatever the order of the host.
    little[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
    little[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    big[2 * i] = little[2 * i + 1];
    big[2 * i + 1] = little[2 * i];
  }
  xrt_utf16_free(units);

  char* back = nullptr;
  size_t length = 0;
  // The input size is in bytes, 6 for three units. The returned length is also in bytes and
  // excludes the NUL: 1 + 2 + 3 = 6.
  ASSERT_OK(xrt_utf16_to_utf8(little, sizeof(little), false, &back, &length));
  EXPECT_STREQ(back, text);
  EXPECT_EQ(length, 6u);
  xrt_string_free(back);
  ASSERT_OK(xrt_utf16_to_utf8(big, sizeof(big), true, &back, nullptr));
  EXPECT_STREQ(back, text);
  xrt_string_free(back);
  // Read with the wrong byte order, the units are different characters.
  ASSERT_OK(xrt_utf16_to_utf8(big, sizeof(big), false, &back, nullptr));
  // The big-endian bytes 00 61 of 'a' are read here as 0x6100, a valid but different character, so
  // a wrong byte order need not cause an error.
  EXPECT_STRNE(back, text);
  xrt_string_free(back);
}

TEST_F(StringTest, Utf16ConversionEdges) {
  // A marker address that is only compared and never followed. It shows that the refused call left
  // the output alone.
  char* out = reinterpret_cast<char*>(0x1);
  const unsigned char odd[3] = {'a', 0, 'b'};
  EXPECT_STATUS(xrt_utf16_to_utf8(odd, 3, false, &out, nullptr), kUtf16OddByteCount);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1));

  // A NUL unit ends the text.
  const unsigned char with_nul[6] = {'a', 0, 0, 0, 'b', 0};
  char* text = nullptr;
  // All 6 bytes are offered, but the second unit is 0, so the "b" behind it is not converted.
  ASSERT_OK(xrt_utf16_to_utf8(with_nul, 6, false, &text, nullptr));
  EXPECT_STREQ(text, "a");
  xrt_string_free(text);

  // Zero bytes: the empty text.
  ASSERT_OK(xrt_utf16_to_utf8(with_nul, 0, false, &text, nullptr));
  EXPECT_STREQ(text, "");
  xrt_string_free(text);

  // A surrogate unit is written as U+FFFD (UTF-8 text holds no surrogates), and comes back so.
  const unsigned char surrogate[2] = {0x3D, 0xD8};  // U+D83D
  ASSERT_OK(xrt_utf16_to_utf8(surrogate, 2, false, &text, nullptr));
  EXPECT_STREQ(text, "\xEF\xBF\xBD");
  EXPECT_TRUE(xrt_string_is_valid_utf8(text));
  uint16_t* units = nullptr;
  ASSERT_OK(xrt_utf8_to_utf16(text, &units, nullptr));
  // The replacement is one way: the original 0xD83D cannot be recovered from the UTF-8 text.
  EXPECT_EQ(units[0], 0xFFFD);
  xrt_utf16_free(units);
  xrt_string_free(text);

  uint16_t* none = nullptr;
  // The "a" in front is valid, yet the whole conversion fails and no partial result is handed out.
  EXPECT_STATUS(xrt_utf8_to_utf16("a\xF4\x90\x80\x80", &none, nullptr), kStringInvalidUtf8);
  EXPECT_STATUS(xrt_utf8_to_utf16("a\xF0\x8F\xBF\xBF", &none, nullptr), kStringInvalidUtf8);
  EXPECT_EQ(none, nullptr);
  EXPECT_STATUS(xrt_utf8_to_utf16(nullptr, &none, nullptr), kStringInvalidArg);
  EXPECT_STATUS(xrt_utf16_to_utf8(nullptr, 2, false, &text, nullptr), kStringInvalidArg);
}

// Characters above U+FFFF are surrogate pairs in UTF-16 and four bytes in UTF-8, both ways.
TEST_F(StringTest, SupplementaryCharactersAreSurrogatePairs) {
  const char* text =
      "a\xF0\x9F\x8E\xB5\xF0\xA0\x80\x80\xF4\x8F\xBF\xBF";  // a U+1F3B5 U+20000 U+10FFFF
  uint16_t* units = nullptr;
  size_t count = 0;
  ASSERT_TRUE(xrt_utf8_to_utf16(text, &units, &count).ok());
  // For U+1F3B5, subtracting 0x10000 leaves 0xF3B5. Its upper bits, 0x3C, added to 0xD800 give
  // 0xD83C, and its low ten bits, 0x3B5, added to 0xDC00 give 0xDFB5.
  const uint16_t expected[] = {'a', 0xD83C, 0xDFB5, 0xD840, 0xDC00, 0xDBFF, 0xDFFF, 0};
  // One unit for "a" and two for each of the three other characters. The loop below runs over
  // eight entries, so it also checks the closing 0.
  ASSERT_EQ(count, 7u);
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(units[i], expected[i]) << i;

  for (bool big_endian : {false, true}) {
    unsigned char bytes[14];
    for (size_t i = 0; i < 7; ++i) {
      unsigned char low = static_cast<unsigned char>(units[i] & 0xFF);
      unsigned char high = static_cast<unsigned char>(units[i] >> 8);
      // The same units are laid out in both byte orders, and each has to lead back to the same
      // text.
      bytes[2 * i] = big_endian ? high : low;
      bytes[2 * i + 1] = big_endian ? low : high;
    }
    char* back = nullptr;
    size_t length = 0;
    ASSERT_TRUE(xrt_utf16_to_utf8(bytes, sizeof(bytes), big_endian, &back, &length).ok());
    EXPECT_STREQ(back, text);
    EXPECT_EQ(length, std::strlen(text));
    xrt_string_free(back);
  }
  xrt_utf16_free(units);

  // A surrogate without its partner is U+FFFD; the unit after a lone high surrogate is read as
  // itself, and a pair cut by the end of the bytes is no pair.
  struct LoneCase {
    // Units as plain numbers; the loop below writes them out low byte first to match the
    // little-endian call.
    std::vector<uint16_t> units;
    const char* expected;
  };
  const LoneCase lone[] = {
      {{0xD83C, 'x'},
       "\xEF\xBF\xBD"
       "x"},
      {{0xDFB5, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high: two lone halves
      {{'x', 0xDFB5}, "x\xEF\xBF\xBD"},
      {{0xD83C, 0xD83C, 0xDFB5}, "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
      {{0xD83C}, "\xEF\xBF\xBD"},
      {{0xD83C, 0, 0xDFB5}, "\xEF\xBF\xBD"},  // the NUL ends the text between the halves
  };
  for (const LoneCase& c : lone) {
    std::vector<unsigned char> bytes;
    for (uint16_t unit : c.units) {
      bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
      bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    char* out = nullptr;
    size_t length = 0;
    ASSERT_TRUE(xrt_utf16_to_utf8(bytes.data(), bytes.size(), false, &out, &length).ok());
    EXPECT_STREQ(out, c.expected);
    // The length is in bytes, so each U+FFFD adds 3: two lone halves give 6.
    EXPECT_EQ(length, std::strlen(c.expected));
    EXPECT_TRUE(xrt_string_is_valid_utf8(out));
    xrt_string_free(out);
  }
  // The high half as the last two bytes of the count: the low half after it is not read.
  const unsigned char cut[4] = {0x3C, 0xD8, 0xB5, 0xDF};
  char* out = nullptr;
  // The four bytes spell the pair 0xD83C 0xDFB5, so a converter that looked beyond the count of 2
  // would produce U+1F3B5 instead of U+FFFD.
  ASSERT_TRUE(xrt_utf16_to_utf8(cut, 2, false, &out, nullptr).ok());
  EXPECT_STREQ(out, "\xEF\xBF\xBD");
  xrt_string_free(out);
}

TEST_F(StringTest, Utf16ConversionsReportOutOfMemory) {
  uint16_t* units = nullptr;
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_STATUS(xrt_utf8_to_utf16("abc", &units, nullptr), kUtf16NoMemory);
  // On failure the output keeps its null, so there is nothing for the caller to free.
  EXPECT_EQ(units, nullptr);
  char* text = nullptr;
  const unsigned char bytes[2] = {'a', 0};
  // Restarts the allocation count, so the second conversion also fails at its own first
  // allocation.
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_STATUS(xrt_utf16_to_utf8(bytes, 2, false, &text, nullptr), kUtf16NoMemory);
  EXPECT_EQ(text, nullptr);
  quor_manager_testing_alloc_reset();
}

}  // namespace
}  // namespace orvex
