// Constant tables of the text normalizer: the pair table of half-width katakana with sound
// marks, the word tables (elisions, Roman numerals, phrases, stop words, each matched as a whole
// word) and the number words. The fold table is generated (xrt_fold_table.h).
#pragma once

#include <cstdint>

namespace orvex::textcorr {

// Half-width katakana followed by the half-width voiced (U+FF9E) or semi-voiced (U+FF9F) sound
// mark: both units become one full-width voiced letter.
struct PairRow {
  uint16_t first;
  uint16_t mark;
  uint16_t replacement;
};
inline constexpr uint16_t kPairFirstMin = 0xFF76;
inline constexpr uint16_t kPairFirstMax = 0xFF8E;
inline constexpr PairRow kPairTable[] = {
    {0xFF76, 0xFF9E, 0x30AC}, {0xFF77, 0xFF9E, 0x30AE}, {0xFF78, 0xFF9E, 0x30B0},
    {0xFF79, 0xFF9E, 0x30B2}, {0xFF7A, 0xFF9E, 0x30B4}, {0xFF7B, 0xFF9E, 0x30B6},
    {0xFF7C, 0xFF9E, 0x30B8}, {0xFF7D, 0xFF9E, 0x30BA}, {0xFF7E, 0xFF9E, 0x30BC},
    {0xFF7F, 0xFF9E, 0x30BE}, {0xFF80, 0xFF9E, 0x30C0}, {0xFF81, 0xFF9E, 0x30C2},
    {0xFF82, 0xFF9E, 0x30C5}, {0xFF83, 0xFF9E, 0x30C7}, {0xFF84, 0xFF9E, 0x30C9},
    {0xFF8A, 0xFF9E, 0x30D0}, {0xFF8B, 0xFF9E, 0x30D3}, {0xFF8C, 0xFF9E, 0x30D6},
    {0xFF8D, 0xFF9E, 0x30D9}, {0xFF8E, 0xFF9E, 0x30DC}, {0xFF8A, 0xFF9F, 0x30D1},
    {0xFF8B, 0xFF9F, 0x30D4}, {0xFF8C, 0xFF9F, 0x30D7}, {0xFF8D, 0xFF9F, 0x30DA},
    {0xFF8E, 0xFF9F, 0x30DD},
};

constexpr bool pair_rows_in_range() {
  for (const PairRow& row : kPairTable) {
    if (row.first < kPairFirstMin || row.first > kPairFirstMax) return false;
  }
  return true;
}
static_assert(pair_rows_in_range());

// A word-table row: a pattern matched as a whole word, and its replacement (none for stop words).
struct WordRow {
  const char16_t* pattern;
  const char16_t* replacement;
};

inline constexpr WordRow kElisions[] = {{u"d'", nullptr}, {u"l'", nullptr}};

inline constexpr WordRow kRomanNumerals[] = {
    {u"i", u"one"},
    {u"ii", u"two"},
    {u"iii", u"three"},
    {u"iv", u"four"},
    {u"v", u"five"},
    {u"vi", u"six"},
    {u"vii", u"seven"},
    {u"viii", u"eight"},
    {u"ix", u"nine"},
    {u"x", u"ten"},
    {u"xi", u"eleven"},
    {u"xii", u"twelve"},
    {u"xiii", u"thirteen"},
    {u"xiv", u"fourteen"},
    {u"xv", u"fifteen"},
    {u"xvi", u"sixteen"},
    {u"xvii", u"seventeen"},
    {u"xviii", u"eighteen"},
    {u"xix", u"nineteen"},
    {u"xx", u"twenty"},
    {u"xxi", u"twenty one"},
    {u"xxii", u"twenty two"},
    {u"xxiii", u"twenty three"},
    {u"xxiv", u"twenty four"},
    {u"xxv", u"twenty five"},
    {u"xxvi", u"twenty six"},
    {u"xxvii", u"twenty seven"},
    {u"xxviii", u"twenty eight"},
    {u"xxix", u"twenty nine"},
    {u"xxx", u"thirty"},
};

// "the the" (the band name), then the Japanese voicing compositions: a katakana letter followed
// by a voiced or semi-voiced sound mark (half-width, then combining) becomes the voiced letter
// (ク, コ and サ with the voiced mark become グ, ゴ and ザ, like the other letters); the
// iteration marks after "ス"; the "ヴ" syllables (already folded to "ブ") with a vowel. (After
// the base pass a half-width mark is gone, so only the combining marks still meet these rows.)
inline constexpr WordRow kPhrases[] = {
    {u"the the", u"thethe"}, {u"ヲ\uFF9E", u"ヺ"},   {u"ウ\uFF9E", u"ブ"},   {u"カ\uFF9E", u"ガ"},
    {u"キ\uFF9E", u"ギ"},    {u"ク\uFF9E", u"グ"},   {u"ケ\uFF9E", u"ゲ"},   {u"コ\uFF9E", u"ゴ"},
    {u"サ\uFF9E", u"ザ"},    {u"シ\uFF9E", u"ジ"},   {u"ス\uFF9E", u"ズ"},   {u"セ\uFF9E", u"ゼ"},
    {u"ソ\uFF9E", u"ゾ"},    {u"タ\uFF9E", u"ダ"},   {u"チ\uFF9E", u"ヂ"},   {u"ツ\uFF9E", u"ヅ"},
    {u"テ\uFF9E", u"デ"},    {u"ト\uFF9E", u"ド"},   {u"ハ\uFF9E", u"バ"},   {u"ヒ\uFF9E", u"ビ"},
    {u"フ\uFF9E", u"ブ"},    {u"ヘ\uFF9E", u"ベ"},   {u"ホ\uFF9E", u"ボ"},   {u"ワ\uFF9E", u"ヷ"},
    {u"ハ\uFF9F", u"パ"},    {u"ヒ\uFF9F", u"ピ"},   {u"フ\uFF9F", u"プ"},   {u"ヘ\uFF9F", u"ペ"},
    {u"ホ\uFF9F", u"ポ"},    {u"ヲ\u3099", u"ヺ"},   {u"ウ\u3099", u"ブ"},   {u"カ\u3099", u"ガ"},
    {u"キ\u3099", u"ギ"},    {u"ク\u3099", u"グ"},   {u"ケ\u3099", u"ゲ"},   {u"コ\u3099", u"ゴ"},
    {u"サ\u3099", u"ザ"},    {u"シ\u3099", u"ジ"},   {u"ス\u3099", u"ズ"},   {u"セ\u3099", u"ゼ"},
    {u"ソ\u3099", u"ゾ"},    {u"タ\u3099", u"ダ"},   {u"チ\u3099", u"ヂ"},   {u"ツ\u3099", u"ヅ"},
    {u"テ\u3099", u"デ"},    {u"ト\u3099", u"ド"},   {u"ハ\u3099", u"バ"},   {u"ヒ\u3099", u"ビ"},
    {u"フ\u3099", u"ブ"},    {u"ヘ\u3099", u"ベ"},   {u"ホ\u3099", u"ボ"},   {u"ワ\u3099", u"ヷ"},
    {u"ハ\u309A", u"パ"},    {u"ヒ\u309A", u"ピ"},   {u"フ\u309A", u"プ"},   {u"ヘ\u309A", u"ペ"},
    {u"ホ\u309A", u"ポ"},    {u"ス\u309D", u"スス"}, {u"ス\u30FD", u"スス"}, {u"ス\u309E", u"スズ"},
    {u"ス\u30FE", u"スズ"},  {u"ブア", u"バ"},       {u"ブイ", u"ビ"},       {u"ブウ", u"ブ"},
    {u"ブエ", u"ベ"},        {u"ブオ", u"ボ"},       {u"フイ", u"ヒ"},
};

inline constexpr WordRow kStopWords[] = {
    {u"a", nullptr},     {u"an", nullptr},    {u"and", nullptr},   {u"of", nullptr},
    {u"or", nullptr},    {u"the", nullptr},   {u"de", nullptr},    {u"el", nullptr},
    {u"en", nullptr},    {u"la", nullptr},    {u"las", nullptr},   {u"los", nullptr},
    {u"o", nullptr},     {u"un", nullptr},    {u"y", nullptr},     {u"agli", nullptr},
    {u"da", nullptr},    {u"dagli", nullptr}, {u"dallo", nullptr}, {u"degli", nullptr},
    {u"delle", nullptr}, {u"di", nullptr},    {u"e", nullptr},     {u"gli", nullptr},
    {u"il", nullptr},    {u"le", nullptr},    {u"les", nullptr},   {u"negli", nullptr},
    {u"sugli", nullptr}, {u"sulla", nullptr}, {u"sullo", nullptr}, {u"das", nullptr},
    {u"het", nullptr},   {u"und", nullptr},
};

inline constexpr const char* kOnes[] = {"",     "one", "two",   "three", "four",
                                        "five", "six", "seven", "eight", "nine"};
inline constexpr const char* kTeens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                         "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
inline constexpr const char* kTens[] = {"",      "",      "twenty",  "thirty", "forty",
                                        "fifty", "sixty", "seventy", "eighty", "ninety"};
inline constexpr const char* kScales[] = {"",
                                          "thousand",
                                          "million",
                                          "billion",
                                          "trillion",
                                          "quadrillion",
                                          "quintillion",
                                          "sextillion",
                                          "septillion",
                                          "octillion",
                                          "nonillion",
                                          "decillion",
                                          "undecillion",
                                          "duodecillion",
                                          "tredecillion",
                                          "quattuordecillion",
                                          "quindecillion",
                                          "sexdecillion",
                                          "septendecillion",
                                          "octodecillion",
                                          "novemdecillion",
                                          "vigintillion"};
inline constexpr uint32_t kScaleCount = sizeof(kScales) / sizeof(kScales[0]);
// Size of the buffer the words of one number are written into, NUL included.
inline constexpr uint32_t kNumberWordsSize = 1024;

}  // namespace orvex::textcorr
