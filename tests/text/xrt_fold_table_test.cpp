// The generated fold table: its shape, its counts and the rows named for the normalizer.
#include "text/xrt_fold_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::textcorr {
namespace {

// Copies an entry's replacement into a string, taking the length from the entry and not from the
// terminator. An entry without replacement gives an empty string, so callers can loop over it or
// compare it without a null check.
std::u16string replacement_of(const FoldEntry& entry) {
  const uint16_t* text = fold_replacement(entry);
  if (text == nullptr) return u"";
  return std::u16string(text, text + entry.replacement_length);
}

// Tallies of one walk over the table. They overlap: a CJK row is also a replaced letter, and a
// kept alphabet letter is also a kept letter, so the fields do not add up to a number of entries.
struct Counts {
  uint32_t pages = 0;
  uint32_t replace_letters = 0;
  uint32_t keep_letters = 0;  // every LETTER, KEEP entry
  uint32_t keep_alphabet_letters =
      0;  // plain lower-case letters of Latin, Greek, Cyrillic, Armenian
  uint32_t long_replacements = 0;
  uint32_t cjk_rows = 0;
  uint32_t space_punctuation = 0;
};

// Visits the 256 entries of each populated page and tests each entry against every condition on
// its own, so one entry can raise several counters. It reads the pages directly, because a lookup
// would also answer for units of absent pages.
Counts count_table() {
  Counts counts;
  for (uint32_t page = 0; page < 256; ++page) {
    // A null page has no entries to read; its units count nowhere.
    if (kFoldPages[page] == nullptr) continue;
    ++counts.pages;
    for (uint32_t low = 0; low < 256; ++low) {
      // The shift binds tighter than the or: page 0x03 with low byte 0xC9 gives unit 0x03C9.
      uint32_t unit = page << 8 | low;
      const FoldEntry& e = kFoldPages[page][low];
      if (e.cls == LETTER && e.action == REPLACE) ++counts.replace_letters;
      if (e.cls == LETTER && e.action == KEEP) {
        ++counts.keep_letters;
        // The two ranges are 0x0000 to 0x024F and 0x0370 to 0x058F. A kept letter between them,
        // from 0x0250 on, or a kept kana such as 0x30A2 raises keep_letters alone.
        bool alphabet = (unit < 0x0250) || (unit >= 0x0370 && unit < 0x0590);
        if (alphabet) ++counts.keep_alphabet_letters;
      }
      // The class matters here as well as the action: 0x02D8 also has the action SPACE but is a
      // LETTER, so it stays out of this count.
      if (e.cls == PUNCTUATION && e.action == SPACE) ++counts.space_punctuation;
      // Class and action play no part in this count: "ae" for a letter and "percent" for a sign
      // both raise it, while a single unit such as "a" does not.
      if (e.replacement_length > 1) ++counts.long_replacements;
      // The class test keeps number ideographs out: 0x4E00 lies in this range and is replaced by
      // "1", but its class is DIGIT.
      if (page >= 0x4E && page <= 0x9F && e.cls == LETTER && e.action == REPLACE) {
        ++counts.cjk_rows;
      }
    }
  }
  return counts;
}

TEST(FoldTable, PopulatedPagesAreExactlyTheListedOnes) {
  // The list must be built in ascending order, since the populated pages are gathered that way and
  // vectors compare element by element. The sizes are 6 pages from 0x00 to 0x05, 2 single ones, 82
  // from 0x4E to 0x9F and 4 at the end: 94.
  std::vector<uint32_t> expected;
  for (uint32_t p = 0x00; p <= 0x05; ++p) expected.push_back(p);
  expected.push_back(0x20);
  expected.push_back(0x30);
  for (uint32_t p = 0x4E; p <= 0x9F; ++p) expected.push_back(p);
  for (uint32_t p : {0xFAu, 0xFBu, 0xFEu, 0xFFu}) expected.push_back(p);
  std::vector<uint32_t> populated;
  for (uint32_t p = 0; p < 256; ++p) {
    if (kFoldPages[p] != nullptr) populated.push_back(p);
  }
  EXPECT_EQ(populated, expected);
  EXPECT_EQ(populated.size(), 94u);
}

TEST(FoldTable, AbsentPagesAndSurrogatesTakeTheDefaultEntry) {
  // The first four units lie on the absent pages 0x06, 0x1E, 0x21 and 0xAC. The other four are the
  // first and last unit of the high and of the low surrogates, so both ends of each range are
  // covered.
  for (uint32_t unit : {0x0600u, 0x1E00u, 0x2100u, 0xAC00u, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu}) {
    const FoldEntry& e = fold_lookup(static_cast<uint16_t>(unit));
    EXPECT_EQ(e.cls, OTHER) << std::hex << unit;
    EXPECT_EQ(e.action, KEEP) << std::hex << unit;
    EXPECT_EQ(fold_replacement(e), nullptr) << std::hex << unit;
  }
}

// Counts of the table generated from the Unicode 15.0 data. Where the data gives a figure other
// than the reference figure, both are named:
// - REPLACE letters: 3,584 (reference 3,787): 2,724 CJK rows against 2,933 (see below), and 860
//   other letters against 854.
// - KEEP letters of Latin (without IPA), Greek, Cyrillic and Armenian: 277 (reference 275); with
//   the IPA letters, the kept katakana and the small kana, 477 LETTER, KEEP entries in all.
// - SPACE punctuation: 114 (reference 118).
// - CJK rows: 2,724 (reference 2,933). Unihan 15.0 gives 4,953 ideographs of pages 0x4E to 0x9F
//   a kSimplifiedVariant; 420 name themselves and 1,809 name an ideograph outside the BMP
//   (extensions B to H), which one UTF-16 unit cannot replace; 2,724 remain.
TEST(FoldTable, CountsOfTheGeneratedTable) {
  // The expected values are exact, so an entry that gains or loses a counted class, action or
  // length fails here even if its own row is not named below. Of the 477 kept letters, 277 fall in
  // the alphabet ranges and 200 outside them.
  Counts counts = count_table();
  EXPECT_EQ(counts.pages, 94u);
  EXPECT_EQ(counts.long_replacements, 53u);
  EXPECT_EQ(counts.replace_letters, 3584u);
  EXPECT_EQ(counts.keep_alphabet_letters, 277u);
  EXPECT_EQ(counts.keep_letters, 477u);
  EXPECT_EQ(counts.cjk_rows, 2724u);
  EXPECT_EQ(counts.space_punctuation, 114u);
}

TEST(FoldTable, ReplacementsAreZeroTerminatedAndMatchTheirLength) {
  for (uint32_t page = 0; page < 256; ++page) {
    if (kFoldPages[page] == nullptr) continue;
    for (uint32_t low = 0; low < 256; ++low) {
      const FoldEntry& e = kFoldPages[page][low];
      const uint16_t* text = fold_replacement(e);
      // Without a text the stored length must be 0; the continue then keeps the scan below from
      // reading through the null pointer.
      if (text == nullptr) {
        EXPECT_EQ(e.replacement_length, 0u) << std::hex << (page << 8 | low);
        continue;
      }
      // Counts the units up to the terminator independently of the stored length. For "ae" n ends
      // at 2; a stored length of 1 or 3 would fail, and so would an entry that points at an empty
      // text.
      uint32_t n = 0;
      while (text[n] != 0) ++n;
      EXPECT_EQ(n, e.replacement_length) << std::hex << (page << 8 | low);
      EXPECT_GT(n, 0u) << std::hex << (page << 8 | low);
    }
  }
}

// The normalizer tells from a replacement's offset whether it brings punctuation, and relies on
// no replacement bringing a separator.
TEST(FoldTable, ReplacementsWithPunctuationComeLastAndNoneHoldsASeparator) {
  // Counts entries, not different texts: two letters that share the replacement "l·" count twice.
  uint32_t with_punctuation = 0;
  for (uint32_t page = 0; page < 256; ++page) {
    if (kFoldPages[page] == nullptr) continue;
    for (uint32_t low = 0; low < 256; ++low) {
      const FoldEntry& e = kFoldPages[page][low];
      bool punctuation = false;
      // Each unit of the replacement is looked up in the table again, so the check uses the class
      // the table itself gives it. An entry without replacement yields an empty string and skips
      // the loop.
      for (char16_t unit : replacement_of(e)) {
        uint8_t cls = fold_lookup(unit).cls;
        EXPECT_NE(cls, SEPARATOR) << std::hex << (page << 8 | low);
        // One punctuation unit is enough: in "l·" the letter leaves the flag false and the dot
        // sets it, and no later unit can clear it.
        punctuation |= cls == PUNCTUATION;
      }
      // Entries whose replacement offset is 0 take no part in the offset comparison or the count.
      if (e.replacement == 0) continue;
      // The equality works in both directions: a replacement with punctuation must start at or
      // after the limit, and one without must start before it. A new replacement text therefore
      // has to be stored on the matching side.
      EXPECT_EQ(punctuation, e.replacement >= kFoldPunctuationReplacements)
          << std::hex << (page << 8 | low);
      with_punctuation += punctuation ? 1 : 0;
    }
  }
  EXPECT_EQ(with_punctuation, 3u);  // "ŀ", "Ŀ" to "l·", "Ϗ" to "ϗ"
}

// One expected table entry. An empty replacement stands for none, which matches what
// replacement_of returns for a null text.
struct Row {
  uint16_t unit;
  uint8_t cls;
  uint8_t action;
  std::u16string replacement;
};

// GoogleTest finds this overload through the namespace of Row and uses it to show the parameter,
// so a failed row appears by its unit, such as U+3c9, and not as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << "U+" << std::hex << row.unit; }

// Carries one Row as the parameter; the test body below runs once for each row in the list at the
// end.
class FoldTableRow : public ::testing::TestWithParam<Row> {};

TEST_P(FoldTableRow, HasItsClassActionAndReplacement) {
  const Row& row = GetParam();
  // Goes through fold_lookup, unlike the walks above, so a row also checks that the unit is led to
  // the right page and entry. The three checks do not stop at a failure, so a wrong row shows all
  // its differences at once.
  const FoldEntry& e = fold_lookup(row.unit);
  EXPECT_EQ(e.cls, row.cls);
  EXPECT_EQ(e.action, row.action);
  EXPECT_EQ(replacement_of(e), row.replacement);
}

// Rows named for the normalizer, one or more of every rule.
INSTANTIATE_TEST_SUITE_P(
    NamedRows, FoldTableRow,
    ::testing::Values(
        // separators
        Row{0x0000, SEPARATOR, KEEP, u""}, Row{0x0009, SEPARATOR, SPACE, u""},
        Row{0x0020, SEPARATOR, SPACE, u""}, Row{0x00A0, SEPARATOR, SPACE, u""},
        Row{0x2014, SEPARATOR, SPACE, u""}, Row{0x2026, SEPARATOR, SPACE, u""},
        Row{0x204D, SEPARATOR, SPACE, u""}, Row{0x3000, SEPARATOR, SPACE, u""},
        Row{0x303F, SEPARATOR, SPACE, u""}, Row{0x202A, SEPARATOR, KEEP, u""},
        Row{0x202E, SEPARATOR, KEEP, u""}, Row{0x2019, SEPARATOR, DROP, u""},
        Row{0xFEFF, SEPARATOR, DROP, u""}, Row{0xFFFE, SEPARATOR, DROP, u""},
        Row{0x2018, OTHER, KEEP, u""}, Row{0x204E, OTHER, KEEP, u""},
        // controls
        Row{0x0001, CONTROL, DROP, u""}, Row{0x001F, CONTROL, DROP, u""},
        Row{0x007F, CONTROL, DROP, u""}, Row{0x009F, CONTROL, DROP, u""},
        // letters
        Row{'A', LETTER, REPLACE, u"a"}, Row{'z', LETTER, KEEP, u""},
        Row{0x00C9, LETTER, REPLACE, u"e"}, Row{0x00E9, LETTER, REPLACE, u"e"},
        Row{0x00C6, LETTER, REPLACE, u"ae"}, Row{0x00E6, LETTER, REPLACE, u"ae"},
        Row{0x00D0, LETTER, REPLACE, u"eth"}, Row{0x00F0, LETTER, REPLACE, u"eth"},
        Row{0x00D8, LETTER, REPLACE, u"o"}, Row{0x00F8, LETTER, REPLACE, u"o"},
        Row{0x00DE, LETTER, REPLACE, u"th"}, Row{0x00FE, LETTER, REPLACE, u"th"},
        Row{0x00DF, LETTER, REPLACE, u"ss"}, Row{0x0152, LETTER, REPLACE, u"oe"},
        Row{0x0153, LETTER, REPLACE, u"oe"}, Row{0x0110, LETTER, REPLACE, u"d"},
        Row{0x0111, LETTER, REPLACE, u"d"}, Row{0x0141, LETTER, REPLACE, u"l"},
        Row{0x0142, LETTER, REPLACE, u"l"}, Row{0x0126, LETTER, REPLACE, u"h"},
        Row{0x0127, LETTER, REPLACE, u"h"}, Row{0x0131, LETTER, REPLACE, u"i"},
        Row{0x0149, LETTER, REPLACE, u"n"}, Row{0x014A, LETTER, REPLACE, u"n"},
        Row{0x014B, LETTER, REPLACE, u"n"}, Row{0x0195, LETTER, REPLACE, u"hv"},
        Row{0x0184, LETTER, REPLACE, u"ze"}, Row{0x0185, LETTER, REPLACE, u"ze"},
        Row{0x01C5, LETTER, REPLACE, u"dz"}, Row{0x0218, LETTER, REPLACE, u"s"},
        // Greek
        Row{0x03A3, LETTER, REPLACE, u"σ"}, Row{0x03C2, LETTER, REPLACE, u"σ"},
        Row{0x03F2, LETTER, REPLACE, u"σ"}, Row{0x03F9, LETTER, REPLACE, u"σ"},
        Row{0x0386, LETTER, REPLACE, u"α"}, Row{0x03C9, LETTER, KEEP, u""},
        // Cyrillic
        Row{0x0454, LETTER, REPLACE, u"е"}, Row{0x0404, LETTER, REPLACE, u"е"},
        Row{0x0456, LETTER, REPLACE, u"и"}, Row{0x0457, LETTER, REPLACE, u"и"},
        Row{0x0491, LETTER, REPLACE, u"г"}, Row{0x0490, LETTER, REPLACE, u"г"},
        Row{0x0493, LETTER, REPLACE, u"г"}, Row{0x0492, LETTER, REPLACE, u"г"},
        Row{0x0495, LETTER, REPLACE, u"г"}, Row{0x0494, LETTER, REPLACE, u"г"},
        Row{0x049B, LETTER, REPLACE, u"к"}, Row{0x049D, LETTER, REPLACE, u"к"},
        Row{0x049F, LETTER, REPLACE, u"к"}, Row{0x0439, LETTER, REPLACE, u"и"},
        Row{0x0419, LETTER, REPLACE, u"и"}, Row{0x0451, LETTER, REPLACE, u"е"},
        // capital io folds like small io (both keys meet)
        Row{0x0401, LETTER, REPLACE, u"е"}, Row{0x0416, LETTER, REPLACE, u"ж"},
        Row{0x0436, LETTER, KEEP, u""},
        // Armenian
        Row{0x0531, LETTER, REPLACE, u"ա"}, Row{0x0561, LETTER, KEEP, u""},
        Row{0x0587, LETTER, REPLACE, u"եւ"},
        // marks and modifiers
        Row{0x0300, LETTER, DROP, u""}, Row{0x0345, LETTER, DROP, u""},
        Row{0x0360, LETTER, DROP, u""}, Row{0x0361, LETTER, DROP, u""},
        Row{0x02B0, LETTER, DROP, u""}, Row{0x02D7, LETTER, DROP, u""},
        Row{0x02DE, LETTER, DROP, u""}, Row{0x02E0, LETTER, DROP, u""},
        Row{0x02E9, LETTER, DROP, u""}, Row{0x00AA, LETTER, DROP, u""},
        Row{0x00BA, LETTER, DROP, u""}, Row{0x00B8, LETTER, DROP, u""},
        Row{0xFF70, LETTER, DROP, u""}, Row{0xFF9E, LETTER, DROP, u""},
        Row{0xFF9F, LETTER, DROP, u""}, Row{0x02D8, LETTER, SPACE, u""},
        Row{0x02DD, LETTER, SPACE, u""}, Row{0x0483, LETTER, SPACE, u""},
        Row{0x0486, LETTER, SPACE, u""},
        // kana
        Row{0x3042, LETTER, REPLACE, u"ア"}, Row{0x3063, LETTER, REPLACE, u"ツ"},
        Row{0x308E, LETTER, REPLACE, u"ワ"}, Row{0x3095, LETTER, REPLACE, u"カ"},
        Row{0x3096, LETTER, REPLACE, u"ケ"}, Row{0x3090, LETTER, REPLACE, u"イ"},
        // hiragana we becomes katakana e, its modern reading
        Row{0x3091, LETTER, REPLACE, u"エ"}, Row{0x3094, LETTER, REPLACE, u"ブ"},
        Row{0x3041, LETTER, KEEP, u""}, Row{0x3043, LETTER, KEEP, u""},
        Row{0x3045, LETTER, KEEP, u""}, Row{0x3047, LETTER, KEEP, u""},
        Row{0x3049, LETTER, KEEP, u""}, Row{0x3083, LETTER, KEEP, u""},
        Row{0x3085, LETTER, KEEP, u""}, Row{0x3087, LETTER, KEEP, u""},
        Row{0x30A2, LETTER, KEEP, u""}, Row{0x30F4, LETTER, REPLACE, u"ブ"},
        Row{0x30F5, LETTER, REPLACE, u"カ"}, Row{0x30F6, LETTER, REPLACE, u"ケ"},
        Row{0xFF66, LETTER, REPLACE, u"ヲ"}, Row{0xFF71, LETTER, REPLACE, u"ア"},
        Row{0xFF9D, LETTER, REPLACE, u"ン"}, Row{0xFF67, LETTER, KEEP, u""},
        Row{0xFF6F, LETTER, KEEP, u""},
        // full width, ligatures
        Row{0xFF21, LETTER, REPLACE, u"a"}, Row{0xFF5A, LETTER, REPLACE, u"z"},
        Row{0xFF10, DIGIT, REPLACE, u"0"}, Row{0xFF19, DIGIT, REPLACE, u"9"},
        Row{0xFB00, LETTER, REPLACE, u"ff"}, Row{0xFB01, LETTER, REPLACE, u"fi"},
        Row{0xFB03, LETTER, REPLACE, u"ffi"}, Row{0xFB05, LETTER, REPLACE, u"st"},
        // CJK
        Row{0x842C, LETTER, REPLACE, u"万"}, Row{0x9AD4, LETTER, REPLACE, u"体"},
        Row{0x5B78, LETTER, REPLACE, u"学"}, Row{0x6A02, LETTER, REPLACE, u"乐"},
        Row{0x570B, LETTER, REPLACE, u"国"}, Row{0x9F8D, LETTER, REPLACE, u"龙"},
        Row{0x4E00, DIGIT, REPLACE, u"1"}, Row{0x4E8C, DIGIT, REPLACE, u"2"},
        Row{0x4E09, DIGIT, REPLACE, u"3"}, Row{0x56DB, DIGIT, REPLACE, u"4"},
        Row{0x4E94, DIGIT, REPLACE, u"5"}, Row{0x516D, DIGIT, REPLACE, u"6"},
        Row{0x4E03, DIGIT, REPLACE, u"7"}, Row{0x516B, DIGIT, REPLACE, u"8"},
        Row{0x4E5D, DIGIT, REPLACE, u"9"}, Row{0x5B66, OTHER, KEEP, u""},
        Row{0x6708, OTHER, KEEP, u""},
        // digits
        Row{'0', DIGIT, KEEP, u""}, Row{'9', DIGIT, KEEP, u""},
        // punctuation
        Row{0x0027, PUNCTUATION, DROP, u""}, Row{0x0060, PUNCTUATION, DROP, u""},
        Row{0x00A8, PUNCTUATION, DROP, u""}, Row{0x00AD, PUNCTUATION, DROP, u""},
        Row{0x00B4, PUNCTUATION, DROP, u""}, Row{0x0559, PUNCTUATION, DROP, u""},
        Row{0x20A1, PUNCTUATION, DROP, u""}, Row{0x20AB, PUNCTUATION, DROP, u""},
        Row{0x3003, PUNCTUATION, DROP, u""}, Row{0x3007, PUNCTUATION, DROP, u""},
        Row{0x3031, PUNCTUATION, DROP, u""}, Row{0x3036, PUNCTUATION, DROP, u""},
        Row{0x30FC, PUNCTUATION, DROP, u""}, Row{0xFF07, PUNCTUATION, DROP, u""},
        Row{0xFF40, PUNCTUATION, DROP, u""}, Row{0x3005, PUNCTUATION, KEEP, u""},
        Row{0x303B, PUNCTUATION, KEEP, u""}, Row{0x3099, PUNCTUATION, KEEP, u""},
        Row{0x309A, PUNCTUATION, KEEP, u""}, Row{0x309D, PUNCTUATION, KEEP, u""},
        Row{0x309E, PUNCTUATION, KEEP, u""}, Row{0x30FD, PUNCTUATION, KEEP, u""},
        Row{0x30FE, PUNCTUATION, KEEP, u""}, Row{'!', PUNCTUATION, SPACE, u""},
        Row{'-', PUNCTUATION, SPACE, u""}, Row{'/', PUNCTUATION, SPACE, u""},
        Row{'@', PUNCTUATION, SPACE, u""}, Row{'_', PUNCTUATION, SPACE, u""},
        Row{'~', PUNCTUATION, SPACE, u""}, Row{0x00AB, PUNCTUATION, SPACE, u""},
        Row{0x00D7, PUNCTUATION, SPACE, u""}, Row{0x00F7, PUNCTUATION, SPACE, u""},
        Row{0x300C, PUNCTUATION, SPACE, u""}, Row{0x3002, PUNCTUATION, SPACE, u""},
        Row{0xFF01, PUNCTUATION, SPACE, u""}, Row{0x00B2, PUNCTUATION, REPLACE, u"2"},
        Row{0x00B3, PUNCTUATION, REPLACE, u"3"}, Row{0x00B9, PUNCTUATION, REPLACE, u"1"},
        Row{0x00B5, PUNCTUATION, REPLACE, u"mu"}, Row{0x3006, PUNCTUATION, REPLACE, u"シメ"},
        Row{0x303C, PUNCTUATION, REPLACE, u"マス"},
        Row{'%', PUNCTUATION, SPACED_REPLACE, u"percent"},
        Row{0xFF05, PUNCTUATION, SPACED_REPLACE, u"percent"},
        Row{'&', PUNCTUATION, SPACED_REPLACE, u"and"},
        Row{0xFF06, PUNCTUATION, SPACED_REPLACE, u"and"},
        Row{0x00A9, PUNCTUATION, SPACED_REPLACE, u"copyright"},
        Row{0x00B0, PUNCTUATION, SPACED_REPLACE, u"degree"},
        Row{0x00BC, PUNCTUATION, SPACED_REPLACE, u"quarter"},
        Row{0x00BD, PUNCTUATION, SPACED_REPLACE, u"half"},
        Row{0x03D7, PUNCTUATION, SPACED_REPLACE, u"και"},
        Row{'$', PUNCTUATION, INNER_REPLACE, u"s"}, Row{0xFF04, PUNCTUATION, INNER_REPLACE, u"s"},
        Row{0x00A3, PUNCTUATION, INNER_REPLACE, u"l"},
        Row{0xFFE1, PUNCTUATION, INNER_REPLACE, u"l"},
        Row{0x20A0, PUNCTUATION, INNER_REPLACE, u"e"}, Row{'*', PUNCTUATION, JOIN_REPLACE, u"e"},
        Row{',', PUNCTUATION, DIGIT_GROUP, u""}, Row{'.', PUNCTUATION, DIGIT_GROUP, u""},
        Row{0xFF0C, PUNCTUATION, DIGIT_GROUP, u""}, Row{0xFF0E, PUNCTUATION, DIGIT_GROUP, u""}));

}  // namespace
}  // namespace orvex::textcorr
