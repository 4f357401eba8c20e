// Fold table of the text normalizer: for every UTF-16 code unit a class, an action and an
// optional replacement text. Two levels: 256 page pointers indexed by the unit's high byte over
// pages of 256 entries indexed by its low byte; an absent page means class OTHER, action KEEP, no
// replacement for all of its units. The table itself is generated from Unicode data
// (xrt_fold_table_generated.cpp, by tools/gen/gen_fold_table.py).
#pragma once

#include <cstdint>

namespace orvex::textcorr {

// Character classes.
inline constexpr uint8_t SEPARATOR = 0;  // string end, white space, general punctuation spaces
inline constexpr uint8_t LETTER = 1;     // letters, combining marks, modifiers, mapped ideographs
inline constexpr uint8_t DIGIT = 2;      // ASCII and full-width digits, CJK numerals one to nine
inline constexpr uint8_t PUNCTUATION = 3;
inline constexpr uint8_t CONTROL = 4;
inline constexpr uint8_t OTHER = 5;

// What the character-mapping pass does with a character. Any other value acts as REPLACE.
inline constexpr uint8_t KEEP = 0;            // copy the character
inline constexpr uint8_t DROP = 1;            // remove it
inline constexpr uint8_t SPACE = 2;           // one space unless at a separator
inline constexpr uint8_t REPLACE = 3;         // the replacement text
inline constexpr uint8_t SPACED_REPLACE = 4;  // the replacement as a word of its own
inline constexpr uint8_t INNER_REPLACE = 5;   // the replacement next to a letter, else nothing
inline constexpr uint8_t JOIN_REPLACE = 6;    // the replacement between two letters, else a space
inline constexpr uint8_t DIGIT_GROUP = 7;     // nothing between two digits, else a space

// One entry. The replacement is an offset into kFoldReplacements (0: none); the text there is
// zero-terminated and replacement_length units long.
struct FoldEntry {
  uint8_t cls;
  uint8_t action;
  uint16_t replacement;
  uint32_t replacement_length;
};

extern const FoldEntry* const kFoldPages[256];
// Page 0x00 (Latin-1), also reachable without the page pointer.
extern const FoldEntry kFoldPage00[256];
extern const uint16_t kFoldReplacements[];
// Replacements at this offset of kFoldReplacements and after it hold a PUNCTUATION-class unit;
// those before it do not. No replacement holds a SEPARATOR-class unit.
extern const uint16_t kFoldPunctuationReplacements;
// Version of the Unicode Character Database the table was generated from.
extern const char kFoldTableDataVersion[];

// The entry of every unit of an absent page.
inline constexpr FoldEntry kFoldDefaultEntry = {OTHER, KEEP, 0, 0};

inline const FoldEntry& fold_lookup(uint16_t unit) {
  if (unit < 0x100) return kFoldPage00[unit];
  const FoldEntry* page = kFoldPages[unit >> 8];
  return page != nullptr ? page[unit & 0xFFu] : kFoldDefaultEntry;
}

// The replacement text of an entry, or nullptr when it has none.
inline const uint16_t* fold_replacement(const FoldEntry& entry) {
  return entry.replacement != 0 ? &kFoldReplacements[entry.replacement] : nullptr;
}

}  // namespace orvex::textcorr
