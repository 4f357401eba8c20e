// The text normalizer: the steps one by one, the whole pipeline on catalogue texts, the retry,
// the UTF-16 entry, bad input and allocation failure.
#include "text/xrt_textcorr_normalize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "quor_manager_testing.h"
#include "support/xrt_package.h"
#include "support/xrt_string.h"
#include "test_manager.h"

namespace orvex::testing {
namespace {

class NormalizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_runtime_initialize());
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_OK(xrt_runtime_shutdown());
    }
  }

  TestManager manager_;

 private:
  bool started_ = false;
};

// The key of text, or "<status 0x...>" when normalization fails.
std::string normalize(const std::string& text, uint32_t flags) {
  char* key = nullptr;
  Status status = xrt_textcorr_normalize(text.c_str(), flags, &key);
  if (!status.ok()) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "<status 0x%08X>", status.code());
    return buffer;
  }
  std::string result = key;
  xrt_string_free(key);
  return result;
}

std::u16string normalize16(const std::u16string& text, uint32_t flags) {
  uint16_t* key = nullptr;
  Status status =
      xrt_textcorr_normalize_utf16(reinterpret_cast<const uint16_t*>(text.c_str()), flags, &key);
  if (!status.ok()) return u"<failed>";
  std::u16string result(reinterpret_cast<const char16_t*>(key));
  xrt_utf16_free(key);
  return result;
}

struct Case {
  const char* input;
  uint32_t flags;
  const char* expected;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << "\"" << c.input << "\" flags 0x" << std::hex << c.flags;
}

class NormalizeCase : public NormalizeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(NormalizeCase, GivesTheKey) {
  const Case& c = GetParam();
  EXPECT_EQ(normalize(c.input, c.flags), c.expected);
}

// The catalogue examples, with the set text correlation uses and with every step.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, NormalizeCase,
    ::testing::Values(Case{"The Wanderers", NORM_CORRELATION, "wanderer"},
                      Case{"The The", NORM_CORRELATION, "thethe"},
                      Case{"The", NORM_CORRELATION, "the"},
                      Case{"Rock N' Rollers", NORM_CORRELATION, "rock n roler"},
                      Case{"Salt, Pepper & Lime", NORM_CORRELATION, "salt peper lime"},
                      Case{"Ca$h Flow", NORM_CORRELATION, "cash flow"},
                      Case{"$100", NORM_CORRELATION, "10"},
                      Case{"L'Aube Claire", NORM_CORRELATION, "aube claire"},
                      Case{"l\u2019aube", NORM_CORRELATION, "laube"},
                      Case{"U.K. Brass Band", NORM_CORRELATION, "uk bras band"},
                      Case{"A.B.B. Ensemble", NORM_CORRELATION, "ab ensemble"},
                      Case{"Chapter IV", NORM_CORRELATION, "chapter four"},
                      Case{"I Am Here", NORM_CORRELATION, "one am here"},
                      Case{"1,000 Miles", NORM_CORRELATION, "10 mile"},
                      Case{"Take 5", NORM_CORRELATION, "take 5"},
                      Case{"50% Off", NORM_CORRELATION, "50 percent of"},
                      Case{"Crème Brûlée Böys", NORM_CORRELATION, "creme brule boy"},
                      Case{"Straße", NORM_CORRELATION, "strase"},
                      Case{"Æther Wind", NORM_CORRELATION, "aether wind"},
                      Case{"Ｗａｎｄｅｒｅｒｓ", NORM_CORRELATION, "wanderer"},
                      Case{"  Hello   World  ", NORM_CORRELATION, "helo world"},
                      Case{"!!!", NORM_CORRELATION, "!!!"}, Case{"Take 5", NORM_ALL, "take five"},
                      Case{"Track 21", NORM_ALL, "track twenty one"}));

// Scripts and forms brought to one key.
INSTANTIATE_TEST_SUITE_P(
    Scripts, NormalizeCase,
    ::testing::Values(
        Case{"Sigur Rós", NORM_CORRELATION, "sigur ros"},
        Case{"Cafe\u0301 Tacvba", NORM_CORRELATION, "cafe tacvba"},  // decomposed accent
        Case{"Ærøskøbing", NORM_CORRELATION, "aeroskobing"}, Case{"ǅemal", 0, "dzemal"},
        Case{"ﬁnal ﬂight", 0, "final flight"}, Case{"ΟΔΥΣΣΕΑΣ", NORM_CORRELATION, "οδυσεασ"},
        Case{"Οδυσσέας", NORM_CORRELATION, "οδυσεασ"}, Case{"Їжак Ґанок", 0, "ижак ганок"},
        Case{"Кино", 0, "кино"},
        // capital io and small io give one key
        Case{"ЁЛКА", 0, "елка"}, Case{"ёлка", 0, "елка"}, Case{"ひらがな", 0, "ヒラガナ"},
        Case{"カタカナ", 0, "カタカナ"},
        // hiragana we and wi take their modern readings
        Case{"ゑびす", 0, "エビス"}, Case{"ゐ", 0, "イ"}, Case{"ヴィ", 0, "ブィ"},
        Case{"ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟﾌﾟ", 0, "ガギグ パピプ"},
        Case{"ｳﾞ", 0, "ウ"},  // no pair row: the mark is dropped
        Case{"ｱｲｳ", 0, "アイウ"}, Case{"學生 國歌 龍", 0, "学生 国歌 龙"},
        Case{"五月天", 0, "5月天"}, Case{"Ｂｅａｔｌｅｓ　１２３", NORM_CORRELATION, "beatle 123"},
        Case{"a\x01\x7F\u0085b", 0, "ab"}, Case{"a\u02D8b", 0, "a b"},
        Case{"a\u202Ab", 0, "a\u202Ab"}, Case{"a\u202A", 0, "a"},
        Case{"l\u2018aube", 0, "l\u2018aube"}));

// Punctuation as the punctuation pass resolves it in the base pass's output: its neighbours there
// (a dropped control, a copied bracket, a space written or skipped), an apostrophe kept for the
// elisions, a kept separator before it, a replacement that brings punctuation, a text that starts
// with it or has it after a character of another script.
INSTANTIATE_TEST_SUITE_P(
    PunctuationInContext, NormalizeCase,
    ::testing::Values(
        Case{"1(,2", NORM_CORRELATION, "1 2"}, Case{"1,(2", NORM_CORRELATION, "1 2"},
        Case{"1,2", NORM_CORRELATION, "12"}, Case{"1, 2", NORM_CORRELATION, "1 2"},
        Case{"1\x01,2", NORM_CORRELATION, "12"},
        Case{"1.\x01"
             "2",
             NORM_CORRELATION, "12"},
        Case{"1\u00A0,2", NORM_CORRELATION, "1 2"}, Case{"a\x01.b", NORM_CORRELATION, "ab"},
        Case{"\x01(a", NORM_CORRELATION, "a"}, Case{"a. b", NORM_CORRELATION, "ab"},
        Case{"(d'Arc)", NORM_CORRELATION, "darc"},
        Case{"L'Aube (d'Or)", NORM_CORRELATION, "aube dor"},
        Case{"(d'Arc)", NORM_PUNCTUATION, "darc"}, Case{"($y)", NORM_CORRELATION, "y"},
        Case{"x$y", NORM_CORRELATION, "xsy"}, Case{"a*b", NORM_CORRELATION, "aeb"},
        Case{"a *b", NORM_CORRELATION, "ab"}, Case{"a ( b", NORM_CORRELATION, "ab"},
        Case{"( b", NORM_CORRELATION, "b"}, Case{"b )", NORM_CORRELATION, "b"},
        Case{"x\u202A(y", NORM_CORRELATION, "ten\u202A"},
        Case{"\u0140a(b", NORM_CORRELATION, "lab"},
        Case{"\u6771\u4EAC.5", NORM_CORRELATION, "\u4E1C\u4EAC 5"},
        Case{"\u00ABNo\u00EBl\u00BB", NORM_CORRELATION, "noel"},
        Case{"Pt. 1, 2", NORM_CORRELATION, "pt 1 2"}, Case{"R.E.M.", NORM_CORRELATION, "rem"},
        Case{"Simon & Garfunkel", NORM_CORRELATION, "simon garfunkel"},
        Case{"Don't Stop (Live)", NORM_CORRELATION, "dont stop live"},
        Case{"L'\u00C9t\u00E9 (Live)", NORM_CORRELATION, "ete live"},
        Case{"(L'x)", NORM_CORRELATION, "lx"}, Case{"d''x (y)", NORM_CORRELATION, "xy"},
        Case{"l\x01'a (b)", NORM_CORRELATION, "ab"},
        Case{"Rock 'n' Roll (Live)", NORM_CORRELATION, "rock n rol live"},
        Case{"Guns N' Roses (Live)", NORM_CORRELATION, "gun n rose live"}));

// One step at a time.
INSTANTIATE_TEST_SUITE_P(
    Steps, NormalizeCase,
    ::testing::Values(
        // base pass only: punctuation is left for its own pass
        Case{"Hello, World!", 0, "hello, world!"},
        Case{"Hello, World!", NORM_PUNCTUATION, "hello world"},
        Case{"L'Aube d'Or", NORM_ELISIONS, "aube or"}, Case{"l'l'amour", NORM_ELISIONS, "amour"},
        Case{"dl'a", NORM_ELISIONS, "dl'a"}, Case{"The Beatles", NORM_PLURALS, "the beatle"},
        Case{"Boss", NORM_PLURALS, "boss"}, Case{"bus", NORM_PLURALS, "bus"},
        Case{"plans s", NORM_PLURALS, "plan"}, Case{"j r r tolkien", NORM_INITIALS, "jrr tolkien"},
        Case{"a bc", NORM_INITIALS, "a bc"}, Case{"x y", NORM_INITIALS, "xy"},
        Case{"a b c s", NORM_INITIALS | NORM_PLURALS, "abc"}, Case{"bboss", NORM_SQUEEZE, "bos"},
        Case{"1000", NORM_SQUEEZE, "10"},
        Case{"Chapter XXIV", NORM_ROMAN_NUMERALS, "chapter twenty four"},
        Case{"xxx xxxi mix", NORM_ROMAN_NUMERALS, "thirty xxxi mix"},
        Case{"the the end", NORM_PHRASES, "thethe end"},
        Case{"カ\u3099 ハ\u309A", NORM_PHRASES, "ガ パ"},
        // NFD katakana: ku, ko and sa with the voiced mark compose
        Case{"ク\u3099 コ\u3099 サ\u3099", NORM_PHRASES, "グ ゴ ザ"},
        Case{"ス\u309D ス\u30FE", NORM_PHRASES, "スス スズ"},
        Case{"ブア フイ", NORM_PHRASES, "バ ヒ"},
        Case{"カ\u3099タ", NORM_PHRASES, "カ\u3099タ"},  // whole words only
        Case{"the best of the rest", NORM_STOPWORDS, "best rest"},
        Case{"Il Divo", NORM_STOPWORDS, "divo"},
        Case{"Les Rita Mitsouko", NORM_STOPWORDS, "rita mitsouko"},
        Case{"rock and", NORM_STOPWORDS, "rock"}, Case{"theater", NORM_STOPWORDS, "theater"},
        // Roman numerals are tried before stop words
        Case{"i a", NORM_ROMAN_NUMERALS | NORM_STOPWORDS, "one"},
        Case{"f*ck", NORM_PUNCTUATION, "feck"}, Case{"a * b", NORM_PUNCTUATION, "a b"},
        Case{"x£y 5£", NORM_PUNCTUATION, "xly 5"}, Case{"a$ $a", NORM_PUNCTUATION, "as a"},
        Case{"1.5 a.b 3.", NORM_PUNCTUATION, "15 a b 3"},
        Case{"Tom&Jerry", NORM_PUNCTUATION, "tom and jerry"},
        Case{"C© 2001 ½", NORM_PUNCTUATION, "c copyright 2001 half"},
        Case{"x² µ", NORM_PUNCTUATION, "x2 mu"},
        // punctuation brought by a letter's replacement still meets the punctuation pass
        Case{"ŀǟ", NORM_PUNCTUATION, "l a"}, Case{"Ϗ", NORM_PUNCTUATION, "και"},
        Case{"ŀǟ", 0, "l·a"}));

// Where the steps take their shortcuts: the word tables read a text up to its first change and
// copy from there (a squeezed pair, a table word, a space at a word start, at the start, in the
// middle or at the end, and texts they leave alone); a pattern is refused early by its second
// unit but still matched when the unit after it is a separator other than the space; the
// punctuation pass maps runs of any script, thousands separators between digits or not, and
// resolves punctuation right after a character that its general step handled.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, NormalizeCase,
    ::testing::Values(
        Case{"moon bboss the end", NORM_CORRELATION, "mon bos end"},
        Case{"good the", NORM_SQUEEZE | NORM_STOPWORDS, "god"},
        Case{"oo the", NORM_SQUEEZE | NORM_STOPWORDS, "o"}, Case{"abc dd", NORM_SQUEEZE, "abc d"},
        Case{"zz", NORM_SQUEEZE, "z"},
        Case{"xxiv xxv", NORM_ROMAN_NUMERALS, "twenty four twenty five"},
        Case{"rock xx", NORM_ROMAN_NUMERALS, "rock twenty"},
        Case{"aa ii", NORM_ROMAN_NUMERALS | NORM_SQUEEZE, "a two"},
        Case{"ii xx 2 2", NORM_ROMAN_NUMERALS | NORM_SQUEEZE, "two twenty 2 2"},
        Case{"the\u202Athe", NORM_STOPWORDS, "\u202Athe"}, Case{"le lo les", NORM_STOPWORDS, "lo"},
        Case{"ano a", NORM_STOPWORDS, "ano"}, Case{"a1 a", NORM_STOPWORDS, "a1"},
        Case{"ta te ti", NORM_STOPWORDS, "ta te ti"}, Case{"a  b", NORM_STOPWORDS, "b"},
        Case{"cat s dog", NORM_PLURALS | NORM_STOPWORDS, "cat dog"},
        Case{"thethe the the the", NORM_PHRASES | NORM_STOPWORDS, "thethe thethe"},
        Case{"the the the", NORM_CORRELATION, "thethe"},
        Case{"ab \u30AB\u3099", NORM_PHRASES, "ab \u30AC"},
        Case{"Кино, Ария", NORM_PUNCTUATION, "кино ария"},
        Case{"1,000,000 и 2.5", NORM_PUNCTUATION, "1000000 и 25"},
        Case{"α.1 1.α 5,a ,5 a,,b 1,,2", NORM_PUNCTUATION, "α 1 1 α 5 a 5 a b 1 2"},
        Case{"a$,5", NORM_PUNCTUATION, "as 5"}, Case{"x²,3 2²,3", NORM_PUNCTUATION, "x2 3 22 3"},
        Case{"a\u202A,b", NORM_PUNCTUATION, "a\u202A b"},
        Case{"«Ёлка», 1.5", NORM_CORRELATION, "елка 15"},
        Case{"Crosby, Stills, Nash & Young", NORM_CORRELATION, "crosby stil nash young"},
        Case{"Greatest Hits Vol. II", NORM_CORRELATION, "greatest hit vol two"},
        Case{"3. Café (Live)", NORM_CORRELATION, "3 cafe live"}));

// Numbers spelled out in English.
INSTANTIATE_TEST_SUITE_P(
    NumberWords, NormalizeCase,
    ::testing::Values(Case{"21", NORM_NUMBER_WORDS, "twenty one"},
                      Case{"105", NORM_NUMBER_WORDS, "one hundred five"},
                      Case{"1999", NORM_NUMBER_WORDS, "one thousand nine hundred ninety nine"},
                      Case{"2013", NORM_NUMBER_WORDS, "two thousand thirteen"},
                      Case{"007", NORM_NUMBER_WORDS, "seven"}, Case{"0", NORM_NUMBER_WORDS, "zero"},
                      Case{"000", NORM_NUMBER_WORDS, "zero"},
                      Case{"12", NORM_NUMBER_WORDS, "twelve"},
                      Case{"90", NORM_NUMBER_WORDS, "ninety"},
                      Case{"110", NORM_NUMBER_WORDS, "one hundred ten"},
                      Case{"115", NORM_NUMBER_WORDS, "one hundred fifteen"},
                      Case{"1000000", NORM_NUMBER_WORDS, "one million"},
                      Case{"1000001", NORM_NUMBER_WORDS, "one million one"},
                      Case{"12000000000", NORM_NUMBER_WORDS, "twelve billion"},
                      Case{"5 6", NORM_NUMBER_WORDS, "five six"},
                      // a run that does not start a word, or is ended by a letter, stays
                      Case{"track 5b a5", NORM_NUMBER_WORDS, "track 5b a5"},
                      Case{"1,000", NORM_NUMBER_WORDS | NORM_PUNCTUATION, "one thousand"},
                      Case{"一九九九", NORM_NUMBER_WORDS, "one thousand nine hundred ninety nine"},
                      Case{"１２", NORM_NUMBER_WORDS, "twelve"}));

// Characters above U+FFFF (U+1F3B5, the CJK letter U+20000, the mathematical capital U+1D400)
// are their surrogate pairs inside: units of class OTHER that every step keeps as they are, so
// each comes out as the same four bytes. Nothing folds them, they separate no words, and they are
// neither letters nor punctuation to the steps that look at neighbours and word starts.
INSTANTIATE_TEST_SUITE_P(
    Supplementary, NormalizeCase,
    ::testing::Values(
        Case{"\U0001F3B5", NORM_CORRELATION, "\U0001F3B5"},
        Case{"\U0001F3B5", NORM_ALL, "\U0001F3B5"},
        Case{"The \U0001F3B5 Wanderers", NORM_CORRELATION, "\U0001F3B5 wanderer"},
        Case{"\U00020000\U00020001 學", NORM_CORRELATION, "\U00020000\U00020001 学"},
        Case{"\U0001D400BC", 0, "\U0001D400bc"},  // not lower-cased, not made "a"
        // Repeated, they are not squeezed: no two neighbouring units of them are equal.
        Case{"\U0001F3B5\U0001F3B5 bboss", NORM_SQUEEZE, "\U0001F3B5\U0001F3B5 bos"},
        // Neighbours of punctuation that is resolved by its neighbours' classes.
        Case{"a$\U0001F3B5", NORM_PUNCTUATION, "as\U0001F3B5"},
        Case{"\U0001F3B5$\U0001F3B5", NORM_PUNCTUATION, "\U0001F3B5\U0001F3B5"},
        Case{"x*\U0001F3B5", NORM_PUNCTUATION, "x \U0001F3B5"},
        Case{"1,\U0001F3B5", NORM_PUNCTUATION, "1 \U0001F3B5"},
        Case{"!!!\U0001F3B5!", NORM_CORRELATION, "\U0001F3B5"},
        // A word that starts with one is no word for initials, plurals and the word tables, and
        // one right after a word keeps it from matching a table row.
        Case{"\U0001F3B5s", NORM_PLURALS, "\U0001F3B5s"},
        Case{"ab\U0001F3B5s", NORM_PLURALS, "ab\U0001F3B5"},
        Case{"a\U0001F3B5s", NORM_PLURALS, "a\U0001F3B5"},  // its two units count toward four
        Case{"a \U0001F3B5 b", NORM_INITIALS, "a \U0001F3B5 b"},
        Case{"\U0001F3B5 a b", NORM_INITIALS, "\U0001F3B5 ab"},
        Case{"5\U0001F3B5 5", NORM_NUMBER_WORDS, "5\U0001F3B5 five"},
        Case{"the\U0001F3B5 the \U0001F3B5", NORM_STOPWORDS, "the\U0001F3B5 \U0001F3B5"},
        Case{"i\U0001F3B5 i", NORM_ROMAN_NUMERALS, "i\U0001F3B5 one"},
        Case{"l'\U0001F3B5", NORM_ELISIONS, "\U0001F3B5"},
        // Beside half-width katakana and their sound marks.
        Case{"\U0001F3B5\uFF76\uFF9E", 0, "\U0001F3B5\u30AC"},
        Case{"\uFF76\U0001F3B5\uFF9E", 0, "\u30AB\U0001F3B5"},
        Case{"\U0001F3B5", NORM_STOPWORDS, "\U0001F3B5"}));

// The retry: when the steps leave nothing, NORM_RETRY; when that leaves nothing, the input.
INSTANTIATE_TEST_SUITE_P(Retry, NormalizeCase,
                         ::testing::Values(Case{"and", NORM_STOPWORDS, "and"},
                                           Case{"the a", NORM_CORRELATION, "the a"},
                                           Case{"d'", NORM_CORRELATION, "d"},
                                           Case{"!!!", NORM_RETRY, "!!!"}, Case{"   ", 0, "   "},
                                           Case{"   ", NORM_ALL, "   "},
                                           Case{"\u2019", NORM_CORRELATION, "\u2019"},
                                           Case{"", NORM_CORRELATION, ""}, Case{"", 0, ""}));

TEST_F(NormalizeTest, LargeNumbersAndTheWordsBuffer) {
  // 22 groups are spelled out; 23 are too many and the digits stay.
  std::string vigintillion = "1" + std::string(63, '0');
  EXPECT_EQ(normalize(vigintillion, NORM_NUMBER_WORDS), "one vigintillion");
  std::string too_long = "1" + std::string(66, '0');
  EXPECT_EQ(normalize(too_long, NORM_NUMBER_WORDS), too_long);
  EXPECT_EQ(normalize(std::string(500, '0'), NORM_NUMBER_WORDS), "zero");

  // 66 sevens: the longest words a number can have (866 bytes) still fit the 1,024-byte buffer.
  const char* scales[] = {"vigintillion",      "novemdecillion",
                          "octodecillion",     "septendecillion",
                          "sexdecillion",      "quindecillion",
                          "quattuordecillion", "tredecillion",
                          "duodecillion",      "undecillion",
                          "decillion",         "nonillion",
                          "octillion",         "septillion",
                          "sextillion",        "quintillion",
                          "quadrillion",       "trillion",
                          "billion",           "million",
                          "thousand",          ""};
  std::string expected;
  for (const char* scale : scales) {
    if (!expected.empty()) expected += " ";
    expected += "seven hundred seventy seven";
    if (*scale != 0) expected += std::string(" ") + scale;
  }
  ASSERT_EQ(expected.size(), 866u);
  EXPECT_EQ(normalize(std::string(66, '7'), NORM_NUMBER_WORDS), expected);
}

TEST_F(NormalizeTest, Utf16EntryKeepsSurrogatesAndGivesTheInputBack) {
  EXPECT_EQ(normalize16(u"The Wanderers", NORM_CORRELATION), u"wanderer");
  EXPECT_EQ(normalize16(u"A\U0001F600b", 0), u"a\U0001F600b");
  std::u16string lone = u"x";
  lone += static_cast<char16_t>(0xDC00);
  EXPECT_EQ(normalize16(lone, 0), lone);
  EXPECT_EQ(normalize16(u"!!!", NORM_CORRELATION), u"!!!");
  EXPECT_EQ(normalize16(u"", NORM_CORRELATION), u"");
  // Half-width pairs are looked up first.
  EXPECT_EQ(normalize16(u"\uFF8A\uFF9F\uFF8A", 0), u"パハ");
}

TEST_F(NormalizeTest, MissingArgumentsAreRejectedAndLogged) {
  char* key = reinterpret_cast<char*>(0x1);
  EXPECT_STATUS(xrt_textcorr_normalize(nullptr, NORM_CORRELATION, &key), kNormalizeInvalidArg);
  EXPECT_EQ(key, reinterpret_cast<char*>(0x1));
  EXPECT_STATUS(xrt_textcorr_normalize("abc", NORM_CORRELATION, nullptr), kNormalizeInvalidArg);
  uint16_t* key16 = reinterpret_cast<uint16_t*>(0x2);
  EXPECT_STATUS(xrt_textcorr_normalize_utf16(nullptr, 0, &key16), kNormalizeInvalidArg);
  EXPECT_EQ(key16, reinterpret_cast<uint16_t*>(0x2));
  const uint16_t text[] = {'a', 0};
  EXPECT_STATUS(xrt_textcorr_normalize_utf16(text, 0, nullptr), kNormalizeInvalidArg);

  std::vector<LogRecord> logs = manager_.logs();
  size_t failures = 0;
  for (const LogRecord& record : logs) {
    if (record.unit == "xrt_textcorr_normalize" && record.package_word == kNormalizeInvalidArg &&
        record.level == 1) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 4u);
}

TEST_F(NormalizeTest, InvalidUtf8IsTheConvertersError) {
  for (const char* text : {"\xC3(", "ab\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\xF0\x8F\xBF\xBF",
                           "a\xF0\x9F\x98", "\xFF"}) {
    char* key = reinterpret_cast<char*>(0x1);
    EXPECT_STATUS(xrt_textcorr_normalize(text, NORM_CORRELATION, &key), kStringInvalidUtf8) << text;
    EXPECT_EQ(key, reinterpret_cast<char*>(0x1));
  }
}

// Long texts of characters above U+FFFF: their pairs meet the end of the call's own buffer at
// even and odd offsets, so that the growth splits no pair, in the base pass and in the UTF-16
// entry.
TEST_F(NormalizeTest, SupplementaryCharactersCrossBufferGrowthWhole) {
  const std::string note = "\xF0\x9F\x8E\xB5";
  for (const std::string& prefix : {std::string(), std::string("a"), std::string("ab")}) {
    std::string text = prefix;
    for (int i = 0; i < 300; ++i) text += note;
    EXPECT_EQ(normalize(text + " Wanderers", NORM_CORRELATION), text + " wanderer");
    EXPECT_EQ(normalize("The " + text + "!", NORM_CORRELATION), text);
    std::u16string units(prefix.begin(), prefix.end());
    for (int i = 0; i < 300; ++i) units += u"\U0001F3B5";
    EXPECT_EQ(normalize16(units + u" Wanderers", NORM_CORRELATION), units + u" wanderer");
  }
}

// Runs of letters (base pass) and of any script (punctuation pass) that reach the end of the
// buffers' first storage go on after it grows.
TEST_F(NormalizeTest, RunsCrossBufferGrowth) {
  for (size_t length : {250, 254, 255, 256, 257, 300, 1000}) {
    std::string word;
    std::string lower;
    std::string cyrillic;  // two-byte letters
    std::string cyrillic_lower;
    for (size_t i = 0; i < length; ++i) {
      word += i % 2 == 0 ? 'A' : 'B';  // no two equal neighbours, so nothing is squeezed
      lower += i % 2 == 0 ? 'a' : 'b';
      cyrillic += i % 2 == 0 ? "Д" : "Ж";
      cyrillic_lower += i % 2 == 0 ? "д" : "ж";
    }
    EXPECT_EQ(normalize(word + " Cats", NORM_CORRELATION), lower + " cat") << length;
    EXPECT_EQ(normalize("Ёлка, " + word + ", 1,000", NORM_CORRELATION), "елка " + lower + " 10")
        << length;
    EXPECT_EQ(normalize("(" + word + ")", NORM_PUNCTUATION), lower) << length;
    EXPECT_EQ(normalize(word + " & " + word, NORM_CORRELATION), lower + " " + lower) << length;
    EXPECT_EQ(normalize(cyrillic + " - Live", NORM_CORRELATION), cyrillic_lower + " live")
        << length;
    EXPECT_EQ(normalize("x" + cyrillic + "s", NORM_CORRELATION), "x" + cyrillic_lower) << length;
    EXPECT_EQ(normalize("Ёлка (" + cyrillic + ") 1,000", NORM_CORRELATION),
              "елка " + cyrillic_lower + " 10")
        << length;
  }
}

TEST_F(NormalizeTest, AnOverlongNulIsInvalidText) {
  // C0 80 would spell U+0000 in two bytes: the decoder refuses it, so the text is refused.
  for (const char* text : {"ab\xC0\x80"
                           "cd",
                           "\xC0\x80"
                           "abc"}) {
    char* key = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(xrt_textcorr_normalize(text, NORM_CORRELATION, &key).code(), 0x900503A0u) << text;
    EXPECT_EQ(key, reinterpret_cast<char*>(0x1));
  }
}

TEST_F(NormalizeTest, SeveralMegabytesTakeLinearTime) {
  // Each of these would take hours if a step shifted the tail on every deletion or insertion.
  std::string repeated;
  std::string key;
  while (repeated.size() < 4u << 20) {
    repeated += "Crème Brûlée Böys ";
    key += "creme brule boy ";
  }
  key.pop_back();
  EXPECT_EQ(normalize(repeated, NORM_CORRELATION), key);

  std::string elisions;
  for (int i = 0; i < 1 << 20; ++i) elisions += "d'";
  // Everything is elided; the retry (initials and punctuation only) drops the apostrophes.
  EXPECT_EQ(normalize(elisions, NORM_CORRELATION), std::string(1 << 20, 'd'));

  std::string initials;
  for (int i = 0; i < 1 << 20; ++i) initials += "a ";
  EXPECT_EQ(normalize(initials, NORM_CORRELATION), "a");  // joined into one word, squeezed

  std::string stop_words;
  for (int i = 0; i < 1 << 19; ++i) stop_words += "the and ";
  stop_words += "end";
  EXPECT_EQ(normalize(stop_words, NORM_CORRELATION), "end");

  EXPECT_EQ(normalize(std::string(3u << 20, '1'), NORM_ALL), "1");  // too many digits, squeezed
  std::string numbers;
  for (int i = 0; i < 1 << 18; ++i) numbers += "12 ";
  std::string words = normalize(numbers, NORM_NUMBER_WORDS);
  EXPECT_EQ(words.size(), (7u << 18) - 1);  // "twelve " each, without the last space

  // Expanding punctuation: every "%" becomes a word of its own.
  std::string percent(1u << 20, '%');
  std::string expanded = normalize("x" + percent, NORM_PUNCTUATION);
  EXPECT_EQ(expanded.size(), 1 + 8 * percent.size());
  EXPECT_EQ(expanded.substr(0, 17), "x percent percent");
}

// Every allocation of the call made to fail in turn: out of memory comes back, the
// out-parameter is untouched and nothing leaks. Texts of a few hundred units take the working
// buffers out of the call's own storage; "%" expansions make the punctuation pass grow its
// buffer; "!!!" makes the retry run and the input come back.
TEST_F(NormalizeTest, AllocationFailureInEveryBuffer) {
  std::string expanding;
  std::string nothing_left;
  // Long texts the word tables leave as they are, or change only at their end (so that the copy
  // from there needs the other buffer grown).
  std::string unchanged;
  for (int i = 0; i < 100; ++i) {
    expanding += "Salt, Pepper & Lime %%%% ";
    nothing_left += "!!! ";
    unchanged += "ab cd ";
  }
  const std::string changed_at_end = unchanged + "the end";
  for (const std::string& text :
       {std::string("Salt, Pepper & Lime"), expanding, nothing_left, unchanged, changed_at_end}) {
    char* key = nullptr;
    uint64_t runs = for_each_alloc_failure(
        [&] {
          key = reinterpret_cast<char*>(0x1);
          return xrt_textcorr_normalize(text.c_str(), NORM_CORRELATION, &key).code();
        },
        [&](const AllocFailureStep& step) {
          if (!step.injected) {
            EXPECT_EQ(step.status, 0u);
            return;
          }
          EXPECT_STATUS(step.status, kNormalizeNoMemory) << "allocation " << step.n;
          EXPECT_EQ(key, reinterpret_cast<char*>(0x1)) << "allocation " << step.n;
        },
        AllocFailureOptions{[&] {
                              if (key != reinterpret_cast<char*>(0x1)) xrt_string_free(key);
                            },
                            false, 100000});
    // The key at least; the long texts also the working buffers and their growth.
    EXPECT_GE(runs, text.size() > 100 ? 3u : 1u) << text;
  }

  std::u16string text16;
  for (int i = 0; i < 300; ++i) text16 += u"%";
  uint16_t* key16 = nullptr;
  uint64_t runs = for_each_alloc_failure(
      [&] {
        key16 = reinterpret_cast<uint16_t*>(0x1);
        return xrt_textcorr_normalize_utf16(reinterpret_cast<const uint16_t*>(text16.c_str()),
                                            NORM_CORRELATION, &key16)
            .code();
      },
      [&](const AllocFailureStep& step) {
        if (!step.injected) {
          EXPECT_EQ(step.status, 0u);
          return;
        }
        EXPECT_STATUS(step.status, kNormalizeNoMemory) << "allocation " << step.n;
        EXPECT_EQ(key16, reinterpret_cast<uint16_t*>(0x1)) << "allocation " << step.n;
      },
      AllocFailureOptions{[&] {
                            if (key16 != reinterpret_cast<uint16_t*>(0x1)) xrt_utf16_free(key16);
                          },
                          false, 100000});
  EXPECT_GE(runs, 2u);
}

TEST_F(NormalizeTest, OutOfMemoryIsLoggedByTheNormalizer) {
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);  // the key
  char* key = nullptr;
  EXPECT_STATUS(xrt_textcorr_normalize("abc", NORM_CORRELATION, &key), kNormalizeNoMemory);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(key, nullptr);
  bool logged = false;
  for (const LogRecord& record : manager_.logs()) {
    logged |= record.unit == "xrt_textcorr_normalize" &&
              record.package_word == kNormalizeNoMemory && record.level == 1;
  }
  EXPECT_TRUE(logged);
}

TEST_F(NormalizeTest, KeysAreStableUnderASecondNormalization) {
  // A key normalized again gives itself: what the comparison keys of a cache rely on.
  for (const char* text :
       {"The Wanderers", "Crème Brûlée Böys", "Salt, Pepper & Lime", "ЁЛКА и Їжак",
        "ひらがな カタカナ", "學生 國歌", "Ｗａｎｄｅｒｅｒｓ", "\U0001F3B5 \U00020000 Songs"}) {
    std::string key = normalize(text, NORM_CORRELATION);
    EXPECT_EQ(normalize(key, NORM_CORRELATION), key) << text;
  }
}

}  // namespace
}  // namespace orvex::testing
