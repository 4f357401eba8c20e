// Fuzz target of the text normalizer. Input: 4 bytes of step flags (little-endian), then the
// text. The text goes through the UTF-8 entry (NUL-terminated copy) and, read as little-endian
// UTF-16 units, through the UTF-16 entry. Both keys are compared with a plain reference
// implementation of the pipeline below: every step a separate walk, deletions and insertions
// done where they are found, no step skipped, so that the normalizer's shortcuts (steps skipped
// for texts they cannot change, passes fused, tables indexed) are checked against the steps as
// they read. Aborts on a difference, on a status other than success or invalid UTF-8, on a
// malformed key and on a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quor_manager_testing.h"
#include "support/xrt_string.h"
#include "text/xrt_fold_table.h"
#include "text/xrt_textcorr_normalize.h"
#include "text/xrt_textcorr_normalize_tables.h"

namespace {

using orvex::textcorr::fold_lookup;
using orvex::textcorr::FoldEntry;
namespace tc = orvex::textcorr;

// Aborting, rather than returning an error, is how a broken expectation reaches the fuzzing engine
// as a failing input; the message goes to stderr first.
void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "normalize_fuzzer: %s\n", what);
  std::abort();
}

void print_units(const char* name, const std::u16string& units) {
  std::fprintf(stderr, "%s:", name);
  for (char16_t u : units) std::fprintf(stderr, " %04X", static_cast<unsigned>(u));
  std::fprintf(stderr, "\n");
}

// Aborts, showing both keys, when the normalizer's key is not the reference key.
void check_key(const std::u16string& text, const std::u16string& key,
               const std::u16string& expected, const char* what) {
  if (key == expected) return;
  print_units("text", text);
  print_units("key", key);
  print_units("reference", expected);
  check(false, what);
}

// ---------------------------------------------------------------------------------------------
// Reference pipeline on std::u16string.

uint8_t class_at(const std::u16string& t, size_t i) {
  // Reading at or past the end gives SEPARATOR, so callers can look several units ahead without a
  // bounds check and the end of the text closes a word like a space does.
  return i < t.size() ? fold_lookup(t[i]).cls : tc::SEPARATOR;
}

// Looks for a literal U+0020, not for the SEPARATOR class, so a kept separator of another kind
// does not start a word.
bool at_word_start(const std::u16string& t, size_t i) { return i == 0 || t[i - 1] == u' '; }

std::u16string replacement_of(const FoldEntry& e) {
  const uint16_t* r = tc::fold_replacement(e);
  return r == nullptr ? std::u16string() : std::u16string(r, r + e.replacement_length);
}

// Runs in two modes that split the units between them: false maps everything but PUNCTUATION, true
// maps PUNCTUATION alone, and each copies the other's units through. at_sep starts true, which
// drops leading spaces.
std::u16string map_pass(const std::u16string& t, bool punctuation_pass) {
  std::u16string out;
  bool at_sep = true;
  size_t i = 0;
  while (i < t.size()) {
    char16_t unit = t[i];
    size_t consumed = 1;
    FoldEntry e = fold_lookup(unit);
    uint8_t cls = e.cls;
    uint8_t action = e.action;
    std::u16string repl = replacement_of(e);
    // A unit and its mark become one LETTER replacement. In the punctuation pass that class makes
    // the pair unmapped, so both units are copied together.
    if (i + 1 < t.size()) {
      for (const tc::PairRow& row : tc::kPairTable) {
        if (row.first == unit && row.mark == t[i + 1]) {
          consumed = 2;
          cls = tc::LETTER;
          action = tc::REPLACE;
          repl = std::u16string(1, static_cast<char16_t>(row.replacement));
          break;
        }
      }
    }
    bool mapped = punctuation_pass ? cls == tc::PUNCTUATION : cls != tc::PUNCTUATION;
    if (!mapped) {
      // An unmapped space is dropped when the output already ends in a separator or is still
      // empty, so runs of spaces shrink to one.
      if (!(at_sep && unit == u' ')) {
        out += t.substr(i, consumed);
        at_sep = unit == u' ';
      }
      i += consumed;
      continue;
    }
    // The neighbours come from the input, not from the output, so a unit that was itself dropped
    // or replaced still counts as the neighbour here.
    uint8_t before = i > 0 ? fold_lookup(t[i - 1]).cls : tc::SEPARATOR;
    uint8_t after = class_at(t, i + consumed);
    switch (action) {
      case tc::KEEP:
        out += t.substr(i, consumed);
        at_sep = cls == tc::SEPARATOR;
        break;
      // at_sep stays as it was, so spaces on both sides of a dropped unit still collapse into one.
      case tc::DROP:
        break;
      case tc::SPACE:
        if (!at_sep) out += u' ';
        at_sep = true;
        break;
      // The trailing space is written at once and at_sep set, so a following space adds nothing:
      // x, this unit, y gives x, space, replacement, space, y.
      case tc::SPACED_REPLACE:
        if (!at_sep) out += u' ';
        out += repl;
        out += u' ';
        at_sep = true;
        break;
      // One neighbouring letter is enough. With none, or right after a separator, the unit
      // vanishes without leaving a space.
      case tc::INNER_REPLACE:
        if (at_sep) break;
        if (before == tc::LETTER || after == tc::LETTER) {
          std::u16string own = replacement_of(fold_lookup(unit));
          out += own;
          if (!own.empty()) at_sep = false;
        }
        break;
      // Needs a letter on both sides, otherwise the unit turns into a word break.
      case tc::JOIN_REPLACE:
        if (at_sep) break;
        if (before == tc::LETTER && after == tc::LETTER) {
          out += repl;
          if (!repl.empty()) at_sep = false;
        } else {
          out += u' ';
          at_sep = true;
        }
        break;
      // Between two digits the unit vanishes and the digits join, so 1 and 000 become 1000;
      // elsewhere it becomes a space.
      case tc::DIGIT_GROUP:
        if (at_sep) break;
        if (!(before == tc::DIGIT && after == tc::DIGIT)) {
          out += u' ';
          at_sep = true;
        }
        break;
      default:
        out += repl;
        if (!repl.empty()) at_sep = false;
        break;
    }
    i += consumed;
  }
  // at_sep with a non-empty output means the last unit written was a separator, so popping one
  // unit removes it.
  if (at_sep && !out.empty()) out.pop_back();
  return out;
}

// Repeats at the same position, so d'l'amour becomes amour. After an erase i may equal the size,
// which compare accepts as an empty remainder.
void remove_elisions(std::u16string& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!at_word_start(t, i)) continue;
    while (t.compare(i, 2, u"d'") == 0 || t.compare(i, 2, u"l'") == 0) t.erase(i, 2);
  }
}

// Returns false, leaving out untouched, for numbers of more than 22 groups of three digits.
// Leading zeros are skipped and do not count; a number of zeros alone gives "zero".
bool number_words(const std::u16string& digits, std::u16string* out) {
  size_t start = 0;
  while (start < digits.size() && digits[start] == u'0') ++start;
  std::string words;
  if (start == digits.size()) {
    words = "zero";
  } else {
    size_t count = digits.size() - start;
    // Rounds up, and the first group takes the remainder: 1234567 has count 7, groups 3 and first
    // 1, so it is read as 1, 234, 567.
    size_t groups = (count + 2) / 3;
    if (groups > 22) return false;
    size_t pos = start;
    size_t first = count - (groups - 1) * 3;
    bool emitted = false;
    for (size_t g = groups; g >= 1; --g) {
      size_t width = g == groups ? first : 3;
      int d[3] = {0, 0, 0};
      // Aligns a short first group to the right, so a single 7 gives {0, 0, 7}. The units must be
      // '0' to '9', since the results index the word tables.
      for (size_t k = 0; k < width; ++k) d[3 - width + k] = digits[pos + k] - u'0';
      pos += width;
      int h = d[0], t = d[1], u = d[2];
      // A group of zeros gives neither words nor a scale name, so 1000000 is spelled from its
      // first group alone.
      if (h == 0 && t == 0 && u == 0) continue;
      std::string group = emitted ? " " : "";
      if (t == 1) {
        group += tc::kOnes[h];
        if (h != 0) group += " hundred ";
        group += tc::kTeens[u];
      } else {
        group += tc::kOnes[h];
        if (h != 0) group += " hundred";
        if (h != 0 && (t != 0 || u != 0)) group += " ";
        group += tc::kTens[t];
        if (t != 0 && u != 0) group += " ";
        group += tc::kOnes[u];
      }
      if (g != 1) group += std::string(" ") + tc::kScales[g - 1];
      // A group that does not fit ends the spelling: the lower groups are lost too, and the words
      // so far are still returned as success. The normalizer has to cut at the same group for the
      // keys to agree.
      if (words.size() + group.size() + 1 > tc::kNumberWordsSize) break;
      words += group;
      emitted = true;
    }
  }
  out->assign(words.begin(), words.end());
  return true;
}

void spell_numbers(std::u16string& t) {
  size_t i = 0;
  while (i < t.size()) {
    if (at_word_start(t, i) && class_at(t, i) == tc::DIGIT) {
      size_t j = i;
      while (j < t.size() && class_at(t, j) == tc::DIGIT) ++j;
      std::u16string words;
      // The digits must fill the whole word, so 4 is spelled but 4th stays. On refusal the scan
      // moves on, and the remaining digits are not at a word start, so they are not tried again.
      if (class_at(t, j) == tc::SEPARATOR && number_words(t.substr(i, j - i), &words)) {
        t.replace(i, j - i, words);
        i += words.size();
        continue;
      }
    }
    ++i;
  }
}

void initials_and_plurals(std::u16string& t, bool initials, bool plurals) {
  size_t i = 0;
  while (i < t.size()) {
    if (!at_word_start(t, i) || class_at(t, i) != tc::LETTER) {
      ++i;
      continue;
    }
    size_t p = i;
    if (initials) {
      // Joins single letters while the next word is also a single letter: "a b c" becomes "ab c",
      // then "abc". In "j s bach" the joining stops at "js bach", because a letter follows the b.
      while (class_at(t, p) == tc::LETTER && p + 1 < t.size() &&
             class_at(t, p + 1) == tc::SEPARATOR && class_at(t, p + 2) == tc::LETTER &&
             class_at(t, p + 3) == tc::SEPARATOR) {
        t.erase(p + 1, 1);
        ++p;
      }
    }
    size_t end = p;
    while (end < t.size() && class_at(t, end) != tc::SEPARATOR) ++end;
    if (plurals) {
      size_t length = end - i;
      // "cars" loses its s, while "bus" is too short and "boss" ends in a double s. A word that is
      // just "s" is removed whole, which can leave two spaces side by side.
      bool plural = length >= 4 && t[end - 1] == u's' && t[end - 2] != u's';
      if (plural || (length == 1 && t[i] == u's')) {
        t.erase(end - 1, 1);
        --end;
      }
    }
    // When the lone s was removed, end equals i, so the scan steps past the separator that moved
    // into its place.
    i = end > i ? end : i + 1;
  }
}

// Returns the length of the first row, in table order, that matches at i and is followed by a unit
// of class 0; 0 means no match and leaves *row alone.
template <size_t N>
size_t match(const std::u16string& t, size_t i, const tc::WordRow (&rows)[N], size_t* row) {
  for (size_t r = 0; r < N; ++r) {
    std::u16string pattern(rows[r].pattern);
    if (t.compare(i, pattern.size(), pattern) == 0 && class_at(t, i + pattern.size()) == 0) {
      *row = r;
      return pattern.size();
    }
  }
  return 0;
}

// Tries the numerals, then the phrases, then the stop words at each word start, and the first hit
// wins. A replacement is not looked up again, because word_start is cleared after it.
std::u16string word_tables(const std::u16string& t, uint32_t flags) {
  std::u16string out;
  bool word_start = true;
  size_t i = 0;
  while (i < t.size()) {
    char16_t unit = t[i];
    if (word_start && class_at(t, i) == tc::LETTER) {
      size_t row = 0;
      size_t length = 0;
      if ((flags & orvex::NORM_ROMAN_NUMERALS) != 0 &&
          (length = match(t, i, tc::kRomanNumerals, &row)) != 0) {
        out += tc::kRomanNumerals[row].replacement;
        i += length;
        word_start = false;
        continue;
      }
      if ((flags & orvex::NORM_PHRASES) != 0 && (length = match(t, i, tc::kPhrases, &row)) != 0) {
        out += tc::kPhrases[row].replacement;
        i += length;
        word_start = false;
        continue;
      }
      if ((flags & orvex::NORM_STOPWORDS) != 0 &&
          (length = match(t, i, tc::kStopWords, &row)) != 0) {
        // word_start stays true, so the space after the stop word is skipped as well and the next
        // word is looked up as usual.
        i += length;
        continue;
      }
    }
    if (word_start && unit == u' ') {
      ++i;
      continue;
    }
    out += unit;
    word_start = unit == u' ';
    ++i;
  }
  return out;
}

std::u16string run_pipeline(const std::u16string& text, uint32_t flags) {
  // Runs whatever the flags are, so even flags 0 give a mapped text.
  std::u16string t = map_pass(text, false);
  // The search needs the apostrophes still in place, so it comes before the pass that maps
  // punctuation.
  if ((flags & orvex::NORM_ELISIONS) != 0) remove_elisions(t);
  if ((flags & orvex::NORM_PUNCTUATION) != 0) t = map_pass(t, true);
  // Comes after the map passes, which may join digits into one number, and before the word tables,
  // which therefore see the spelled words.
  if ((flags & orvex::NORM_NUMBER_WORDS) != 0) spell_numbers(t);
  if ((flags & (orvex::NORM_INITIALS | orvex::NORM_PLURALS)) != 0) {
    initials_and_plurals(t, (flags & orvex::NORM_INITIALS) != 0,
                         (flags & orvex::NORM_PLURALS) != 0);
  }
  uint32_t tables = orvex::NORM_ROMAN_NUMERALS | orvex::NORM_PHRASES | orvex::NORM_STOPWORDS;
  if ((flags & tables) != 0) t = word_tables(t, flags);
  // Keeps one unit of each run, spaces included: "aabbb" becomes "ab". Doing this earlier would
  // stop table patterns with double letters from matching.
  if ((flags & orvex::NORM_SQUEEZE) != 0) {
    std::u16string squeezed;
    for (size_t i = 0; i < t.size(); ++i) {
      if (i + 1 < t.size() && t[i] == t[i + 1]) continue;
      squeezed += t[i];
    }
    t = squeezed;
  }
  // A stop word or lone s removed at the end of the text leaves the space that stood before it.
  if (!t.empty() && t.back() == u' ') t.pop_back();
  return t;
}

std::u16string reference_key(const std::u16string& text, uint32_t flags) {
  std::u16string key = run_pipeline(text, flags);
  if (!key.empty()) return key;
  // Flags without a bit outside NORM_RETRY get no second run. If the key is still empty the text
  // itself is the key, so an empty key means an empty text.
  if ((flags & ~orvex::NORM_RETRY) != 0) key = run_pipeline(text, orvex::NORM_RETRY);
  return key.empty() ? text : key;
}

// ---------------------------------------------------------------------------------------------

// Appends the UTF-16 form of a code point: the unit itself, or the surrogate pair of a character
// above U+FFFF.
void append_utf16(std::u16string& units, uint32_t code_point) {
  if (code_point < 0x10000) {
    units += static_cast<char16_t>(code_point);
    return;
  }
  // For U+1F600 the offset is 0xF600: its upper bits 0x3D give D83D and its lower ten bits 0x200
  // give DE00.
  uint32_t offset = code_point - 0x10000;
  units += static_cast<char16_t>(0xD800 | (offset >> 10));
  units += static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
}

// UTF-16 units of valid text under the runtime's decoder, ending at the first U+0000.
std::u16string decode(const char* text) {
  std::u16string units;
  const char* p = text;
  uint32_t code_point = 0;
  while (*p != 0) {
    check(orvex::xrt_utf8_next(&p, &code_point).ok(), "text decodes");
    // The loop condition stops at a zero byte; this stops at a zero that the decoder returns for
    // other bytes.
    if (code_point == 0) break;
    append_utf16(units, code_point);
  }
  return units;
}

// Unlike decode, a decoded zero does not end the walk here, so it would show up as a difference
// from the reference.
std::u16string from_key(const char* key) {
  std::u16string units;
  const char* p = key;
  uint32_t code_point = 0;
  while (*p != 0) {
    check(orvex::xrt_utf8_next(&p, &code_point).ok(), "key is valid UTF-8");
    append_utf16(units, code_point);
  }
  return units;
}

// Whether every surrogate of the units is one half of a pair, high first.
bool pairs_whole(const std::u16string& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      // Steps over the low half just checked, so a low half met by the loop itself has no high
      // half before it.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void fuzz_utf8(const uint8_t* data, size_t size, uint32_t flags) {
  std::string text(reinterpret_cast<const char*>(data), size);
  char* key = nullptr;
  orvex::Status status = orvex::xrt_textcorr_normalize(text.c_str(), flags, &key);
  if (!status.ok()) {
    // A refusal is cross-checked with the separate validity test, so rejecting a valid text aborts
    // too.
    check(status.code() == orvex::kStringInvalidUtf8, "only invalid UTF-8 fails");
    check(!orvex::xrt_string_is_valid_utf8(text.c_str()), "the text is invalid");
    check(key == nullptr, "no key on failure");
    return;
  }
  check(key != nullptr, "a key on success");
  std::u16string units = decode(text.c_str());
  std::u16string expected = reference_key(units, flags);
  // No step splits, reorders or drops one half of a character above U+FFFF.
  check(pairs_whole(expected), "surrogate pairs stay whole");
  check_key(units, from_key(key), expected, "UTF-8 key as the steps give");
  // The caller counts live blocks after this returns, so the key must be freed here.
  orvex::xrt_string_free(key);
}

// The units may hold unpaired surrogates, which the entry must accept, so pairs_whole is not asked
// here. An odd last byte is ignored.
void fuzz_utf16(const uint8_t* data, size_t size, uint32_t flags) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // The entry takes a zero-terminated text, so the reference must stop at the same unit.
    if (unit == 0) break;
    units += unit;
  }
  uint16_t* key = nullptr;
  orvex::Status status = orvex::xrt_textcorr_normalize_utf16(
      reinterpret_cast<const uint16_t*>(units.c_str()), flags, &key);
  check(status.ok(), "the UTF-16 entry succeeds");
  check_key(units, std::u16string(reinterpret_cast<const char16_t*>(key)),
            reference_key(units, flags), "UTF-16 key as the steps give");
  orvex::xrt_utf16_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly 4 bytes are enough and give an empty text.
  if (size < 4) return 0;
  uint32_t flags = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                   static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  // Taken before both runs and compared afterwards, so blocks that were already live do not count
  // as leaks.
  uint64_t live = quor_manager_testing_live_blocks();
  fuzz_utf8(data + 4, size - 4, flags);
  fuzz_utf16(data + 4, size - 4, flags);
  check(quor_manager_testing_live_blocks() == live, "no block leaked");
  return 0;
}
