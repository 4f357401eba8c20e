// Text normalizer: a pipeline of steps over UTF-16 code units. Two working buffers are used in
// turn: a step reads the current one and writes the other, or compacts the current one in place.
// Every step is one linear walk (deletions compact instead of shifting the tail), so the time is
// linear in the length of the text.
//
// For speed on short catalogue texts: the buffers start in the call's own storage; UTF-8 is
// decoded inside the first pass; a step is skipped when what the first passes noted shows it
// cannot change the text (no apostrophe: no elisions; no punctuation: no punctuation pass; no
// single-letter word nor word ending in "s": no step 5); over UTF-8 the first pass resolves the
// punctuation whose outcome it can tell, so that the punctuation pass has nothing left to do for
// most texts (at the price of mapping again the few texts where that does not work out);
// squeezing is done while the word tables copy; the word tables are indexed by first unit. The
// fuzz target checks all of this against the steps done one by one as they read.
#include "text/xrt_textcorr_normalize.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_utf8.h"
#include "text/xrt_fold_table.h"
#include "text/xrt_textcorr_normalize_tables.h"

namespace orvex {

namespace {

using textcorr::fold_lookup;
using textcorr::FoldEntry;
using textcorr::kElisions;
using textcorr::kNumberWordsSize;
using textcorr::kOnes;
using textcorr::kPairFirstMax;
using textcorr::kPairFirstMin;
using textcorr::kPairTable;
using textcorr::kPhrases;
using textcorr::kRomanNumerals;
using textcorr::kScaleCount;
using textcorr::kScales;
using textcorr::kStopWords;
using textcorr::kTeens;
using textcorr::kTens;
using textcorr::PairRow;
using textcorr::WordRow;

constexpr const char* kUnit = "xrt_textcorr_normalize";
constexpr uint16_t kSpace = 0x0020;
// Units a working buffer grows by beyond what an append needs.
constexpr uint32_t kGrowthSlack = 64;

// ---------------------------------------------------------------------------------------------
// Working buffers

// Units of storage a working buffer has inside the call's frame. Catalogue texts fit in it, so a
// normalization of one usually allocates nothing but the key; a longer text moves the buffer to
// manager memory at its first growth.
constexpr uint32_t kInlineUnits = 256;

// A growable zero-terminated UTF-16 string. A failed growth sets `failed`; later appends are
// ignored and the step that made them reports out of memory.
struct WorkBuffer {
  uint16_t* units = inline_units;
  uint32_t length = 0;                       // units, without the terminator
  uint32_t capacity = sizeof(inline_units);  // bytes
  bool failed = false;
  uint16_t inline_units[kInlineUnits];

  WorkBuffer() { inline_units[0] = 0; }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() { release(); }

  [[nodiscard]] bool on_heap() const { return units != inline_units; }
  [[nodiscard]] uint32_t capacity_units() const { return capacity / 2; }

  void release() {
    if (on_heap()) mem_free(units);
    units = inline_units;
    length = 0;
    capacity = sizeof(inline_units);
    failed = false;
    inline_units[0] = 0;
  }

  // Hands the text to the caller as a block of manager memory (a copy when the text is in the
  // frame's storage); the buffer is left empty. nullptr when out of memory.
  uint16_t* detach() {
    uint16_t* block = nullptr;
    if (on_heap()) {
      block = units;
      units = inline_units;
    } else {
      block = mem_alloc_array<uint16_t>(static_cast<size_t>(length) + 1);
      if (block == nullptr) return nullptr;
      for (uint32_t i = 0; i <= length; ++i) block[i] = units[i];
    }
    release();
    return block;
  }
};

// Makes room for n more units and the terminator: when they do not fit, the capacity grows by
// n + 64 units, or by half the capacity when that is more, so that a text which expands a lot
// (a long run of "%" becomes " percent" each) still takes linear time.
[[gnu::noinline]] bool grow(WorkBuffer& b, uint32_t n) {
  if (b.failed) return false;
  uint64_t step = static_cast<uint64_t>(n) + kGrowthSlack;
  uint64_t half = b.capacity_units() / 2;
  uint64_t units = b.capacity_units() + (half > step ? half : step);
  if (units * 2 > UINT32_MAX) {
    b.failed = true;
    return false;
  }
  auto bytes = static_cast<size_t>(units * 2);
  void* block = nullptr;
  if (b.on_heap()) {
    block = mem_realloc(b.units, bytes);
  } else {
    block = mem_alloc(bytes);
    if (block != nullptr) {
      auto* moved = static_cast<uint16_t*>(block);
      for (uint32_t i = 0; i < b.length; ++i) moved[i] = b.units[i];
    }
  }
  if (block == nullptr) {
    b.failed = true;
    return false;
  }
  b.units = static_cast<uint16_t*>(block);
  b.capacity = static_cast<uint32_t>(bytes);
  return true;
}

inline bool reserve(WorkBuffer& b, uint32_t n) {
  if (static_cast<uint64_t>(b.length) + n + 1 <= b.capacity_units()) return true;
  return grow(b, n);
}

inline void put(WorkBuffer& b, uint16_t unit) {
  if (!reserve(b, 1)) return;
  b.units[b.length++] = unit;
}

template <class Unit>
inline void put_units(WorkBuffer& b, const Unit* units, uint32_t n) {
  if (!reserve(b, n)) return;
  // Bytes are taken unsigned, so that a byte of 0x80 or more is not sign-extended.
  using Unsigned = std::make_unsigned_t<Unit>;
  for (uint32_t i = 0; i < n; ++i) {
    b.units[b.length + i] = static_cast<uint16_t>(static_cast<Unsigned>(units[i]));
  }
  b.length += n;
}

inline void terminate(WorkBuffer& b) { b.units[b.length] = 0; }

// ---------------------------------------------------------------------------------------------
// Lookups

inline uint8_t class_of(uint16_t unit) { return fold_lookup(unit).cls; }

// Class of text[i], the string end (i >= n) counting as a separator.
inline uint8_t class_at(const uint16_t* text, uint32_t n, uint32_t i) {
  return i < n ? class_of(text[i]) : textcorr::SEPARATOR;
}

// ---------------------------------------------------------------------------------------------
// Character-mapping pass

// Sources of the character-mapping pass: the current unit, the unit before it, whether a
// half-width sound mark (U+FF9E, U+FF9F) follows it, and on demand the unit after it (0 at the
// end).

constexpr bool is_sound_mark(uint16_t unit) { return unit == 0xFF9E || unit == 0xFF9F; }

// What the base pass's runs do with a character, from its fold entry: kRunStop ends the run
// (the NUL, and whatever the general path must see), the others are done in the run.
enum RunKind : uint8_t {
  kRunStop = 0,
  kRunLetter = 1,  // a letter or digit, kept or replaced by the one unit in `unit`
  kRunPunctuation = 2,
  kRunSpace = 3,  // white space: one space unless at a separator
  kRunDrop = 4,
};

struct RunRow {
  uint16_t unit;
  RunKind kind;
};

// The run's row of a character other than U+0000: a replacement that brings punctuation, a
// longer one, a kept separator and the other actions go the general way (a stop).
inline RunRow run_row(uint16_t unit, const FoldEntry& e) {
  RunRow row{unit, kRunStop};
  if (e.cls == textcorr::PUNCTUATION) {
    row.kind = kRunPunctuation;
  } else if (e.replacement >= textcorr::kFoldPunctuationReplacements) {
    // stays a stop
  } else if (e.action == textcorr::KEEP) {
    row.kind = e.cls == textcorr::SEPARATOR ? kRunStop : kRunLetter;
  } else if (e.action == textcorr::REPLACE && e.replacement_length == 1) {
    row.kind = kRunLetter;
    row.unit = textcorr::kFoldReplacements[e.replacement];
  } else if (e.action == textcorr::SPACE) {
    row.kind = kRunSpace;
  } else if (e.action == textcorr::DROP) {
    row.kind = kRunDrop;
  }
  return row;
}

// The rows of the characters below U+0800 (ASCII, Latin, IPA, Greek, Cyrillic, Armenian: most
// of the text the runs see), taken from the fold table once.
constexpr uint32_t kRunTableUnits = 0x800;

// Class of what the base pass writes for an ASCII byte, as the punctuation pass sees it next to
// a unit it maps: the byte's own class for punctuation (copied) and kept units, the class of its
// one-unit replacement, SEPARATOR for white space (a space written or one there already) and for
// the NUL (the end); kUnknownClass for a dropped byte, which leaves the neighbour further away.
constexpr uint8_t kUnknownClass = 0xFF;

struct RunTable {
  RunRow rows[kRunTableUnits];
  // The unit of each kRunLetter byte below 0x80, 0 for every other byte (for the runs of
  // letters and digits that make most of a Latin text).
  uint16_t letters[256];
  uint8_t written_class[0x80];
};

uint8_t written_class_of(uint16_t unit) {
  const FoldEntry& e = fold_lookup(unit);
  if (unit == 0 || e.cls == textcorr::PUNCTUATION) return unit == 0 ? textcorr::SEPARATOR : e.cls;
  if (e.action == textcorr::KEEP) return e.cls;
  if (e.action == textcorr::SPACE) return textcorr::SEPARATOR;
  if (e.action == textcorr::REPLACE && e.replacement_length == 1) {
    return fold_lookup(textcorr::kFoldReplacements[e.replacement]).cls;
  }
  return kUnknownClass;
}

RunTable build_run_table() {
  RunTable table{};
  for (uint32_t u = 1; u < kRunTableUnits; ++u) {
    auto unit = static_cast<uint16_t>(u);
    table.rows[u] = run_row(unit, fold_lookup(unit));
    if (u < 0x80u && table.rows[u].kind == kRunLetter) table.letters[u] = table.rows[u].unit;
  }
  for (uint32_t u = 0; u < 0x80u; ++u) {
    table.written_class[u] = written_class_of(static_cast<uint16_t>(u));
  }
  return table;
}

const RunTable& run_table() {
  static const RunTable table = build_run_table();
  return table;
}

// Units of a UTF-16 text.
class UnitSource {
 public:
  UnitSource(const uint16_t* text, uint32_t n, uint32_t start = 0)
      : text_(text), n_(n), i_(start) {}
  [[nodiscard]] bool at_end() const { return i_ >= n_; }
  [[nodiscard]] uint16_t unit() const { return text_[i_]; }
  [[nodiscard]] uint16_t next() const { return i_ + 1 < n_ ? text_[i_ + 1] : 0; }
  [[nodiscard]] uint16_t sound_mark_after() const {
    uint16_t after = next();
    return is_sound_mark(after) ? after : 0;
  }
  [[nodiscard]] bool has_previous() const { return i_ > 0; }
  [[nodiscard]] uint16_t previous() const { return text_[i_ - 1]; }
  void advance(uint32_t count) { i_ += count; }
  [[nodiscard]] Status status() const { return kOk; }
  static constexpr bool kByteRuns = false;
  [[nodiscard]] const unsigned char* bytes() const { return nullptr; }
  void skip_run(uint32_t, uint16_t) {}
  // The units from the current one on, and how many there are.
  [[nodiscard]] const uint16_t* units() const { return text_ + i_; }
  [[nodiscard]] uint32_t remaining() const { return n_ - i_; }

 private:
  const uint16_t* text_;
  uint32_t n_;
  uint32_t i_;
};

// Units of NUL-terminated UTF-8, decoded as the pass goes with the runtime's decoding step
// (xrt_utf8.h) under the rules of xrt_utf8_to_utf16: the whole text must decode (else
// kStringInvalidUtf8), the text ends at its first U+0000, and a character above U+FFFF is the two
// units of its surrogate pair, the high one first. Decoding inside the first pass instead of
// converting the text first saves a pass and an allocation per call: a fifth of the time of a
// typical title.
class Utf8Source {
 public:
  explicit Utf8Source(const char* text) : p_(reinterpret_cast<const unsigned char*>(text)) {
    load();
  }
  [[nodiscard]] bool at_end() const { return length_ == 0; }
  [[nodiscard]] uint16_t unit() const { return current_; }
  [[nodiscard]] uint16_t next() const {
    if (low_ != 0) return low_;
    const unsigned char* q = p_ + length_;
    uint32_t code_point = 0;
    if (*q == 0 || utf8::decode(q, &code_point) == 0) return 0;  // an invalid one fails later
    uint16_t units[2] = {0, 0};
    utf8::encode_utf16(code_point, units);
    return units[0];
  }
  // U+FF9E and U+FF9F are EF BE 9E and EF BE 9F.
  [[nodiscard]] uint16_t sound_mark_after() const {
    if (low_ != 0) return 0;
    const unsigned char* q = p_ + length_;
    if (q[0] != 0xEF || q[1] != 0xBE || (q[2] != 0x9E && q[2] != 0x9F)) return 0;
    return static_cast<uint16_t>(0xFF00u | q[2]);
  }
  [[nodiscard]] bool has_previous() const { return has_previous_; }
  [[nodiscard]] uint16_t previous() const { return previous_; }
  void advance(uint32_t count) {
    previous_ = current_;
    has_previous_ = true;
    if (low_ != 0) {
      // On to the second unit of a surrogate pair; the bytes stay at its character.
      current_ = low_;
      low_ = 0;
      in_pair_ = true;
      return;
    }
    in_pair_ = false;
    p_ += length_;
    if (count == 2) {
      previous_ = sound_mark_at(p_);
      p_ += 3;
    }
    load();
  }
  [[nodiscard]] Status status() const { return status_; }

  // The bytes from the current character on (none while at the second unit of a surrogate pair,
  // whose character has been half taken), and a jump over `count` bytes of whole, valid
  // characters there, the last unit of them `last`.
  static constexpr bool kByteRuns = true;
  [[nodiscard]] const unsigned char* bytes() const { return in_pair_ ? nullptr : p_; }
  void skip_run(uint32_t count, uint16_t last) {
    p_ += count;
    previous_ = last;
    has_previous_ = true;
    low_ = 0;
    load();
  }

 private:
  static uint16_t sound_mark_at(const unsigned char* q) {
    return static_cast<uint16_t>(0xFF00u | q[2]);
  }

  // Decodes the character at p_; length_ 0 at the end of the text or of its valid part.
  void load() {
    unsigned char lead = *p_;
    if (lead < 0x80u) {
      current_ = lead;
      length_ = lead != 0 ? 1 : 0;
      return;
    }
    uint32_t code_point = 0;
    length_ = utf8::decode(p_, &code_point);
    if (length_ == 0) {
      status_ = kStringInvalidUtf8;
      return;
    }
    if (code_point == 0) [[unlikely]] {
      // The text ends here; what follows must still decode.
      for (const unsigned char* q = p_ + length_; *q != 0;) {
        unsigned length = utf8::decode(q, &code_point);
        if (length == 0) {
          status_ = kStringInvalidUtf8;
          break;
        }
        q += length;
      }
      length_ = 0;
      return;
    }
    if (length_ == 4) {
      uint16_t units[2] = {0, 0};
      utf8::encode_utf16(code_point, units);
      current_ = units[0];
      low_ = units[1];
      return;
    }
    current_ = static_cast<uint16_t>(code_point);
  }

  const unsigned char* p_;
  unsigned length_ = 0;  // bytes of the current character
  uint16_t current_ = 0;
  uint16_t low_ = 0;      // the second unit of a surrogate pair whose first unit is current_
  bool in_pair_ = false;  // current_ is the second unit of a surrogate pair
  uint16_t previous_ = 0;
  bool has_previous_ = false;
  Status status_ = kOk;
};

// What a character-mapping pass copied without mapping it, and whether its output has a word
// that step 5 could change: a single-letter word before a separator (initials) or a word ending
// in "s" (plurals). Noted whenever a SEPARATOR-class unit is written and at the end.
struct MapResult {
  // The output has a PUNCTUATION-class unit: copied unmapped (base pass) or in a replacement.
  bool has_punctuation = false;
  bool copied_apostrophe = false;  // or perhaps brought by a replacement
  bool single_letter_word = false;
  bool ends_in_s = false;
  // Where the first PUNCTUATION-class unit (or the replacement holding it) was written, and the
  // two word notes as they were then.
  uint32_t first_punctuation = 0;
  bool single_letter_word_before = false;
  bool ends_in_s_before = false;
  // A base pass that resolves punctuation on the way: whether it resolved any, and whether it
  // kept a separator other than the space (after which the punctuation pass, which copies such a
  // unit without taking it for a separator, would have written a space it does not write).
  bool resolved_punctuation = false;
  bool kept_separator = false;

  void note_punctuation(uint32_t w) {
    if (has_punctuation) return;
    has_punctuation = true;
    first_punctuation = w;
    single_letter_word_before = single_letter_word;
    ends_in_s_before = ends_in_s;
  }
  // A replacement from the fold table's pool written at w. (Whether one holds an apostrophe is
  // not told apart: any punctuation from a replacement counts as one.)
  void note_replacement(uint16_t offset, uint32_t w) {
    if (offset < textcorr::kFoldPunctuationReplacements) return;
    note_punctuation(w);
    copied_apostrophe = true;
  }
};

// Notes the word that ends at o[w - 1], before a separator is written at o[w].
inline void note_word_end(const uint16_t* o, uint32_t w, MapResult& result) {
  if (w == 0) return;
  uint16_t last = o[w - 1];
  if (last == 's') result.ends_in_s = true;
  if ((w == 1 || o[w - 2] == kSpace) && class_of(last) == textcorr::LETTER) {
    result.single_letter_word = true;
  }
}

// Where a character-mapping pass stands: the units written to its output, whether the last of
// them is a separator (a space is then not written again), and what the pass has noted so far.
struct MapState {
  uint32_t w;
  bool at_separator;
  MapResult result;
  // With a base pass that resolves punctuation: whether an apostrophe is left for the elisions.
  bool keep_apostrophe = true;
};

// Whether the base pass copies the unit unchanged: kept, and neither a separator nor punctuation.
inline bool kept_as_is(uint16_t unit) {
  const FoldEntry& e = fold_lookup(unit);
  return e.action == textcorr::KEEP && e.cls != textcorr::SEPARATOR &&
         e.cls != textcorr::PUNCTUATION;
}

// For a base pass that resolves punctuation on the way: writes at o[w] what the punctuation pass
// would make of the PUNCTUATION-class unit u (below U+0800, at p[k]) in the base pass's output,
// with this pass's separator state, which is the punctuation pass's when every punctuation unit
// before was resolved too. The neighbours that the context actions look at are the base output's
// units around u, known here only when both neighbouring bytes are ASCII (of their written
// class). False, and nothing written, when this cannot be told here: an apostrophe the elisions
// may need, a replacement holding punctuation, too little room, an unseen neighbour, another
// action.
[[gnu::always_inline]] inline bool resolve_punctuation(uint16_t u, const unsigned char* p,
                                                       uint32_t k, uint16_t* o, uint32_t& w,
                                                       uint32_t w_end, bool& sep, MapState& s,
                                                       const RunTable& table) {
  const FoldEntry& e = fold_lookup(u);
  const uint8_t action = e.action;
  if (action == textcorr::SPACE) {
    if (!sep) {
      note_word_end(o, w, s.result);
      o[w++] = kSpace;
      sep = true;
    }
    return true;
  }
  if (action == textcorr::DROP) {
    if (u != 0x27u || !s.keep_apostrophe) return true;
    // An apostrophe the elisions could take follows a "d" or an "l"; after another unit it stays
    // for the punctuation pass to drop.
    if (k == 0 || p[k - 1] >= 0x80u || table.written_class[p[k - 1]] == kUnknownClass) {
      return false;
    }
    const auto lower = static_cast<unsigned char>(p[k - 1] | 0x20u);
    return lower != 'd' && lower != 'l';
  }
  if (e.replacement >= textcorr::kFoldPunctuationReplacements) return false;
  const uint16_t* replacement = &textcorr::kFoldReplacements[e.replacement];
  const uint32_t length = e.replacement_length;
  if (w + length + 2 > w_end) return false;
  if (action == textcorr::SPACED_REPLACE) {
    if (!sep) {
      note_word_end(o, w, s.result);
      o[w++] = kSpace;
    }
    for (uint32_t r = 0; r < length; ++r) o[w++] = replacement[r];
    note_word_end(o, w, s.result);
    o[w++] = kSpace;
    sep = true;
    return true;
  }
  if (action != textcorr::INNER_REPLACE && action != textcorr::JOIN_REPLACE &&
      action != textcorr::DIGIT_GROUP) {
    return false;
  }
  if (sep) return true;  // nothing at a separator
  if (u >= 0x80u || k == 0 || p[k - 1] >= 0x80u || p[k + 1] >= 0x80u) return false;
  const uint8_t before = table.written_class[p[k - 1]];
  const uint8_t after = table.written_class[p[k + 1]];
  if (before == kUnknownClass || after == kUnknownClass) return false;
  bool replace = false;
  if (action == textcorr::INNER_REPLACE) {
    if (before != textcorr::LETTER && after != textcorr::LETTER) return true;  // nothing
    replace = true;
  } else if (action == textcorr::JOIN_REPLACE) {
    replace = before == textcorr::LETTER && after == textcorr::LETTER;
  } else if (before == textcorr::DIGIT && after == textcorr::DIGIT) {
    return true;  // a thousands separator inside a number: removed
  }
  if (replace) {
    for (uint32_t r = 0; r < length; ++r) o[w++] = replacement[r];
    if (length > 0) sep = false;
  } else {
    note_word_end(o, w, s.result);
    o[w++] = kSpace;
    sep = true;
  }
  return true;
}

// Base pass over UTF-8: maps the run of characters at the source's bytes straight into `out`,
// with the effect the general step has on each: punctuation copied, a letter or digit kept or
// replaced by one unit, white space as one space unless at a separator, a dropped character left
// out. Characters below U+0800 are taken from a table of their own. Whatever else (the end, an
// invalid or overlong-NUL sequence, a katakana letter a sound mark may follow, a replacement
// holding punctuation or longer than one unit, a kept separator, the other actions) ends the run
// for the general step. The run stops too where the buffer is full. True when the run mapped
// anything. With kResolve, punctuation is resolved as the punctuation pass would where
// resolve_punctuation() can tell how, and copied otherwise.
template <bool kResolve, class Source>
[[gnu::always_inline]] inline bool map_byte_run(Source& src, WorkBuffer& out, MapState& s) {
  const unsigned char* p = src.bytes();
  if (p == nullptr) return false;
  uint16_t* o = out.units;
  const uint32_t w_end = out.capacity_units() - 1;
  const RunTable& table = run_table();
  uint32_t w = s.w;
  uint32_t k = 0;
  uint16_t last = 0;
  bool sep = s.at_separator;
  while (w < w_end) {
    unsigned char b = p[k];
    uint16_t u = b;
    unsigned length = 1;
    RunRow row{};
    if (b < 0x80u) {
      row = table.rows[b];
      if (row.kind == kRunLetter) {
        // The rest of a run of letters and digits.
        o[w++] = row.unit;
        ++k;
        for (uint16_t unit = 0; w < w_end && (unit = table.letters[p[k]]) != 0; ++k) {
          o[w++] = unit;
        }
        last = p[k - 1];
        sep = false;
        continue;
      }
    } else {
      uint32_t code_point = 0;
      length = utf8::decode(p + k, &code_point);
      if (length == 0 || code_point == 0 ||
          (code_point >= kPairFirstMin && code_point <= kPairFirstMax)) {
        break;
      }
      if (length == 4) {
        // A character above U+FFFF: its surrogate pair, whose units the fold table keeps as
        // they are (their pages are empty), is copied whole; anything else would be the general
        // path's.
        uint16_t pair[2] = {0, 0};
        utf8::encode_utf16(code_point, pair);
        if (w + 2 > w_end || !kept_as_is(pair[0]) || !kept_as_is(pair[1])) break;
        o[w++] = pair[0];
        o[w++] = pair[1];
        sep = false;
        last = pair[1];
        k += 4;
        continue;
      }
      u = static_cast<uint16_t>(code_point);
      row = u < kRunTableUnits ? table.rows[u] : run_row(u, fold_lookup(u));
    }
    if (row.kind == kRunLetter) {
      o[w++] = row.unit;
      sep = false;
    } else if (row.kind == kRunSpace) {
      if (!sep) {
        note_word_end(o, w, s.result);
        o[w++] = kSpace;
        sep = true;
      }
    } else if (row.kind == kRunPunctuation) {
      if (kResolve && resolve_punctuation(u, p, k, o, w, w_end, sep, s, table)) {
        s.result.resolved_punctuation = true;
      } else {
        s.result.note_punctuation(w);
        o[w++] = u;
        sep = false;
        s.result.copied_apostrophe |= u == 0x27u;
      }
    } else if (row.kind != kRunDrop) {
      break;
    }
    last = u;
    k += length;
  }
  s.w = w;
  if (k == 0) return false;
  s.at_separator = sep;
  src.skip_run(k, last);
  return true;
}

// Punctuation pass over UTF-16: maps the run of units at the source with the effect the general
// step has on each: a unit of another class copied (a space at a separator skipped), punctuation
// dropped or made one space unless at a separator, a thousands separator removed between two
// digits and otherwise made one space unless at a separator. Other punctuation, a separator
// other than the space, a half-width katakana letter (which a sound mark may join) and a full
// buffer end the run. True when the run mapped anything.
template <class Source>
[[gnu::always_inline]] inline bool map_punctuation_run(Source& src, WorkBuffer& out, MapState& s) {
  const uint16_t* t = src.units();
  uint32_t count = src.remaining();
  uint32_t w = s.w;
  uint32_t room = out.capacity_units() - w - 1;
  if (count > room) count = room;
  uint16_t* o = out.units;
  uint32_t k = 0;
  bool sep = s.at_separator;
  for (; k < count; ++k) {
    uint16_t u = t[k];
    const FoldEntry& e = fold_lookup(u);
    uint8_t cls = e.cls;
    if (cls == textcorr::PUNCTUATION) {
      if (e.action == textcorr::SPACE) {
        if (!sep) {
          note_word_end(o, w, s.result);
          o[w++] = kSpace;
          sep = true;
        }
        continue;
      }
      if (e.action == textcorr::DROP) continue;
      if (e.action != textcorr::DIGIT_GROUP) break;
      if (sep) continue;
      // Not at a separator, so a unit was written before this one and the text has one before
      // it (perhaps before the run); the one after it is the terminator at the end, a separator.
      const uint16_t* at = t + k;
      if (class_of(at[-1]) == textcorr::DIGIT && class_of(at[1]) == textcorr::DIGIT) continue;
      note_word_end(o, w, s.result);
      o[w++] = kSpace;
      sep = true;
      continue;
    }
    if (cls == textcorr::SEPARATOR) {
      if (u != kSpace) break;
      if (sep) continue;
      s.result.note_punctuation(w);
      note_word_end(o, w, s.result);
      o[w++] = u;
      sep = true;
      continue;
    }
    if (u >= kPairFirstMin && u <= kPairFirstMax) break;
    s.result.note_punctuation(w);
    o[w++] = u;
    sep = false;
  }
  s.w = w;
  if (k == 0) return false;
  s.at_separator = sep;
  src.advance(k);
  return true;
}

// How the general step maps the character at the source: its class and action, its replacement,
// and the units it takes (two for a half-width katakana letter with its sound mark `mark`).
struct CharMapping {
  const FoldEntry* entry;
  uint8_t cls;
  uint8_t action;
  const uint16_t* replacement;
  uint32_t replacement_length;
  uint32_t consumed;
  uint16_t mark;
};

// The character's own fold entry, or, when a sound mark follows a katakana letter of U+FF76 to
// U+FF8E and the pair table has the pair, the pair's one-unit replacement. (A pair's mapping is
// a REPLACE, so the neighbours the step reads are only ever looked at for a single unit.)
template <class Source>
[[gnu::always_inline]] inline CharMapping look_up_mapping(const Source& src, uint16_t unit) {
  const FoldEntry* entry = &fold_lookup(unit);
  // Offset 0 of the pool is an empty text, so this needs no test for "none".
  CharMapping m{entry,
                entry->cls,
                entry->action,
                &textcorr::kFoldReplacements[entry->replacement],
                entry->replacement_length,
                1,
                0};
  if (unit >= kPairFirstMin && unit <= kPairFirstMax && (m.mark = src.sound_mark_after()) != 0) {
    for (const PairRow& row : kPairTable) {
      if (row.first == unit && row.mark == m.mark) {
        m.consumed = 2;
        m.cls = textcorr::LETTER;
        m.action = textcorr::REPLACE;
        m.replacement = &row.replacement;
        m.replacement_length = 1;
        break;
      }
    }
  }
  return m;
}

// Copies a character of a class the pass does not map (with its sound mark when it took one); a
// space at a separator is skipped.
[[gnu::always_inline]] inline void copy_unmapped(uint16_t unit, const CharMapping& m, uint16_t* o,
                                                 MapState& s) {
  if (s.at_separator && unit == kSpace) return;
  s.result.note_punctuation(s.w);
  if (m.cls == textcorr::SEPARATOR) note_word_end(o, s.w, s.result);
  o[s.w++] = unit;
  if (m.consumed == 2) o[s.w++] = m.mark;
  s.at_separator = unit == kSpace;
  s.result.copied_apostrophe |= unit == 0x0027;
}

// Writes the replacement of the mapping; a non-empty one ends a separator.
[[gnu::always_inline]] inline void write_replacement(const CharMapping& m, uint16_t* o,
                                                     MapState& s) {
  for (uint32_t k = 0; k < m.replacement_length; ++k) o[s.w++] = m.replacement[k];
  if (m.replacement_length > 0) s.at_separator = false;
}

// Writes a space unless at a separator.
[[gnu::always_inline]] inline void write_space(uint16_t* o, MapState& s) {
  if (s.at_separator) return;
  note_word_end(o, s.w, s.result);
  o[s.w++] = kSpace;
  s.at_separator = true;
}

// The actions that depend on the neighbours' classes (the string's ends count as separators):
// an inner replacement next to a letter, a joining replacement between letters, a thousands
// separator between digits (removed); otherwise the character becomes a space. Nothing at a
// separator.
template <class Source>
[[gnu::always_inline]] inline void apply_context_action(const Source& src, const CharMapping& m,
                                                        uint16_t* o, MapState& s) {
  if (s.at_separator) return;
  uint8_t before = src.has_previous() ? class_of(src.previous()) : textcorr::SEPARATOR;
  uint16_t next = src.next();
  uint8_t after = next != 0 ? class_of(next) : textcorr::SEPARATOR;
  if (m.action == textcorr::INNER_REPLACE) {
    // The character's own single-unit entry, which is the one looked up (a pair entry is a
    // REPLACE).
    if (before == textcorr::LETTER || after == textcorr::LETTER) write_replacement(m, o, s);
  } else if (m.action == textcorr::JOIN_REPLACE &&
             (before == textcorr::LETTER && after == textcorr::LETTER)) {
    write_replacement(m, o, s);
  } else if (m.action == textcorr::DIGIT_GROUP &&
             (before == textcorr::DIGIT && after == textcorr::DIGIT)) {
    // Thousands separator inside a number: removed.
  } else {
    write_space(o, s);
  }
}

// Writes what the mapping's action makes of a mapped character.
template <class Source>
[[gnu::always_inline]] inline void apply_action(const Source& src, uint16_t unit,
                                                const CharMapping& m, uint16_t* o, MapState& s) {
  switch (m.action) {
    case textcorr::KEEP:
      s.at_separator = m.cls == textcorr::SEPARATOR;
      if (s.at_separator) {
        note_word_end(o, s.w, s.result);
        s.result.kept_separator = true;
      }
      o[s.w++] = unit;
      if (m.consumed == 2) o[s.w++] = m.mark;
      break;
    case textcorr::DROP:
      break;
    case textcorr::SPACE:
      write_space(o, s);
      break;
    case textcorr::SPACED_REPLACE:
      if (!s.at_separator) {
        note_word_end(o, s.w, s.result);
        o[s.w++] = kSpace;
      }
      for (uint32_t k = 0; k < m.replacement_length; ++k) o[s.w++] = m.replacement[k];
      note_word_end(o, s.w, s.result);
      o[s.w++] = kSpace;
      s.at_separator = true;
      break;
    case textcorr::INNER_REPLACE:
    case textcorr::JOIN_REPLACE:
    case textcorr::DIGIT_GROUP:
      apply_context_action(src, m, o, s);
      break;
    default:  // REPLACE, and any other action value
      if (m.replacement_length == 1) {
        o[s.w++] = m.replacement[0];
        s.at_separator = false;
      } else {
        write_replacement(m, o, s);
      }
      break;
  }
}

// The general step: maps the character at the source (or a katakana letter with its sound mark)
// through its mapping and moves the source past it. False when the output could not grow.
template <bool kPunctuationPass, class Source>
[[gnu::always_inline]] inline bool map_one(Source& src, WorkBuffer& out, MapState& s) {
  const uint16_t unit = src.unit();
  const CharMapping m = look_up_mapping(src, unit);

  // Every action writes at most the replacement and two more units.
  if (s.w + m.replacement_length + 3 > out.capacity_units()) {
    out.length = s.w;
    if (!reserve(out, m.replacement_length + 2)) return false;
  }
  uint16_t* o = out.units;

  const bool mapped =
      kPunctuationPass ? m.cls == textcorr::PUNCTUATION : m.cls != textcorr::PUNCTUATION;
  if (!mapped) {
    copy_unmapped(unit, m, o, s);
  } else {
    // A replacement of the base pass may bring punctuation for the punctuation pass ("ŀ"
    // becomes "l·"). (The pair table's replacements are katakana.)
    if constexpr (!kPunctuationPass) {
      if (m.consumed == 1) s.result.note_replacement(m.entry->replacement, s.w);
    }
    if (m.consumed == 1 && (m.action == textcorr::KEEP ||
                            (m.action == textcorr::REPLACE && m.replacement_length == 1))) {
      // Most letters are kept or replaced by one unit.
      s.at_separator = m.action == textcorr::KEEP && m.cls == textcorr::SEPARATOR;
      if (s.at_separator) {
        note_word_end(o, s.w, s.result);
        s.result.kept_separator = true;
      }
      o[s.w++] = m.action == textcorr::KEEP ? unit : m.replacement[0];
    } else {
      apply_action(src, unit, m, o, s);
    }
  }
  src.advance(m.consumed);
  return true;
}

// Ends the pass's output: a space left at the end is dropped, a final "s" noted, the text
// terminated.
[[gnu::always_inline]] inline MapResult finish_mapping(WorkBuffer& out, MapState& s) {
  uint32_t w = s.w;
  if (s.at_separator && w > 0) --w;
  if (w > 0 && out.units[w - 1] == 's') s.result.ends_in_s = true;
  out.length = w;
  terminate(out);
  return s.result;
}

// Maps the source's units into `out`, continuing after `w` units already there with the pass's
// state as it is there. The base pass maps every class except PUNCTUATION; the punctuation pass
// maps only PUNCTUATION. Units of a class the pass does not map are copied (a space at a
// separator is skipped). Runs the fast paths take are mapped by them, every other character by
// the general step. A failed growth ends the pass (the buffer's `failed` tells).
template <bool kPunctuationPass, bool kResolve, class Source>
[[gnu::always_inline]] inline MapResult run_mapping(Source& src, WorkBuffer& out, MapState s) {
  out.length = s.w;
  while (!src.at_end()) {
    if constexpr (Source::kByteRuns && !kPunctuationPass) {
      if (map_byte_run<kResolve>(src, out, s)) continue;
    }
    if constexpr (!Source::kByteRuns && kPunctuationPass) {
      if (map_punctuation_run(src, out, s)) continue;
    }
    if (!map_one<kPunctuationPass>(src, out, s)) break;
  }
  return finish_mapping(out, s);
}

template <bool kPunctuationPass, class Source>
MapResult map_characters(Source& src, WorkBuffer& out, uint32_t w, bool at_separator,
                         MapResult result) {
  return run_mapping<kPunctuationPass, false>(src, out, MapState{w, at_separator, result});
}

// The same from the start of an empty output (the state then is known when the pass is made, not
// handed in). kResolve: the base pass resolves punctuation where it can (resolve_punctuation()),
// keeping an apostrophe that the elisions may need when keep_apostrophe.
template <bool kPunctuationPass, class Source, bool kResolve = false>
MapResult map_characters(Source& src, WorkBuffer& out, bool keep_apostrophe = true) {
  return run_mapping<kPunctuationPass, kResolve>(src, out,
                                                 MapState{0, true, MapResult{}, keep_apostrophe});
}

// ---------------------------------------------------------------------------------------------
// Steps

// Removes "d'" and "l'" at word starts, as often as they repeat there (in place).
void remove_elisions(WorkBuffer& b) {
  uint16_t* t = b.units;
  uint32_t n = b.length;
  uint32_t w = 0;
  uint32_t r = 0;
  while (r < n) {
    if (w == 0 || t[w - 1] == kSpace) {
      for (;;) {
        uint32_t matched = 0;
        for (const WordRow& row : kElisions) {
          if (r + 1 < n && t[r] == row.pattern[0] && t[r + 1] == row.pattern[1]) matched = 2;
        }
        if (matched == 0) break;
        r += matched;
      }
      if (r >= n) break;
    }
    t[w++] = t[r++];
  }
  b.length = w;
  terminate(b);
}

// Writes the English words of a run of ASCII digits into words (NUL-terminated). Returns the
// length, or -1 when the number has more than 22 groups of three digits. (After the base pass
// every DIGIT-class unit is an ASCII digit; a run with any other unit is refused all the same.)
int32_t number_to_words(const uint16_t* digits, uint32_t count, char* words) {
  for (uint32_t k = 0; k < count; ++k) {
    if (digits[k] < '0' || digits[k] > '9') return -1;
  }
  uint32_t start = 0;
  while (start < count && digits[start] == '0') ++start;
  uint32_t length = 0;
  auto append = [&](const char* s) {
    while (*s != 0) words[length++] = *s++;
  };
  if (start == count) {
    append("zero");
    words[length] = 0;
    return static_cast<int32_t>(length);
  }
  uint32_t significant = count - start;
  uint32_t groups = (significant + 2) / 3;
  if (groups > kScaleCount) return -1;

  uint32_t pos = start;
  uint32_t first_width = significant - (groups - 1) * 3;  // 1 to 3 digits in the first group
  bool emitted = false;
  for (uint32_t gi = 0; gi < groups; ++gi) {
    uint32_t width = gi == 0 ? first_width : 3;
    uint32_t d[3] = {0, 0, 0};
    for (uint32_t k = 0; k < width; ++k) d[3 - width + k] = digits[pos + k] - '0';
    pos += width;
    uint32_t h = d[0];
    uint32_t t = d[1];
    uint32_t u = d[2];
    if (h == 0 && t == 0 && u == 0) continue;
    uint32_t g = groups - gi;

    // The group's words, at most 56 bytes.
    char group[64];
    uint32_t gl = 0;
    auto add = [&](const char* s) {
      while (*s != 0) group[gl++] = *s++;
    };
    if (emitted) add(" ");
    if (t == 1) {
      add(kOnes[h]);
      if (h != 0) add(" hundred ");
      add(kTeens[u]);
    } else {
      add(kOnes[h]);
      if (h != 0) add(" hundred");
      if (h != 0 && (t != 0 || u != 0)) add(" ");
      add(kTens[t]);
      if (t != 0 && u != 0) add(" ");
      add(kOnes[u]);
    }
    if (g != 1) {
      add(" ");
      add(kScales[g - 1]);
    }
    if (length + gl + 1 > kNumberWordsSize) break;  // does not fit: keep what was written
    for (uint32_t k = 0; k < gl; ++k) words[length++] = group[k];
    emitted = true;
  }
  words[length] = 0;
  return static_cast<int32_t>(length);
}

// Spells out digit runs that begin at a word start and end at a separator (into out).
void spell_numbers(const WorkBuffer& in, WorkBuffer& out) {
  const uint16_t* t = in.units;
  uint32_t n = in.length;
  out.length = 0;
  char words[kNumberWordsSize];
  uint32_t i = 0;
  while (i < n) {
    bool word_start = i == 0 || t[i - 1] == kSpace;
    if (word_start && class_of(t[i]) == textcorr::DIGIT) {
      uint32_t end = i;
      while (end < n && class_of(t[end]) == textcorr::DIGIT) ++end;
      if (class_at(t, n, end) == textcorr::SEPARATOR) {
        int32_t length = number_to_words(t + i, end - i, words);
        if (length >= 0) {
          put_units(out, words, static_cast<uint32_t>(length));
          i = end;
          continue;
        }
      }
      put_units(out, t + i, end - i);
      i = end;
      continue;
    }
    put(out, t[i++]);
  }
  terminate(out);
}

// Joins spaced single-letter initials and removes plural endings (in place).
void join_initials_and_plurals(WorkBuffer& b, bool initials, bool plurals) {
  uint16_t* t = b.units;
  uint32_t n = b.length;
  uint32_t w = 0;
  uint32_t r = 0;
  while (r < n) {
    bool word_start = w == 0 || t[w - 1] == kSpace;
    if (!word_start || class_of(t[r]) != textcorr::LETTER) {
      t[w++] = t[r++];
      continue;
    }
    uint32_t word = w;  // where the word starts in the edited text
    if (initials) {
      // "j r r tolkien" -> "jrr tolkien": drop the separator between single letters.
      while (class_at(t, n, r) == textcorr::LETTER && r + 1 < n &&
             class_of(t[r + 1]) == textcorr::SEPARATOR &&
             class_at(t, n, r + 2) == textcorr::LETTER &&
             class_at(t, n, r + 3) == textcorr::SEPARATOR) {
        t[w++] = t[r];
        r += 2;
      }
    }
    while (r < n && class_of(t[r]) != textcorr::SEPARATOR) t[w++] = t[r++];
    if (plurals) {
      uint32_t length = w - word;
      bool plural = length >= 4 && t[w - 1] == 's' && t[w - 2] != 's';
      if (plural || (length == 1 && t[word] == 's')) --w;
    }
  }
  b.length = w;
  terminate(b);
}

// The word tables as one index by the first unit of their patterns (every pattern starts with a
// lower-case ASCII letter or a katakana), so that a word start compares only the rows whose
// pattern begins with its unit: Roman numerals first, then phrases, then stop words, each in its
// table's order, since the first table that matches wins. (Two rows of one table never match at
// one position, as their patterns differ and a match takes a whole word.)
enum WordTable : uint8_t { kRomanTable = 0, kPhraseTable = 1, kStopWordTable = 2 };

// A row in the index: its pattern and replacement (none for a stop word), their lengths, the
// pattern's second unit (0 for a one-unit pattern) and the table the row is in.
struct WordEntry {
  const char16_t* pattern;
  const char16_t* replacement;
  uint16_t second;
  uint8_t length;
  uint8_t replacement_length;
  uint8_t table;
};

constexpr uint32_t kLatinSlots = 26;  // "a" to "z"
constexpr uint32_t kKatakanaFirst = 0x30A0;
constexpr uint32_t kKatakanaSlots = 0x60;  // U+30A0 to U+30FF
constexpr uint32_t kWordSlots = kLatinSlots + kKatakanaSlots;
constexpr uint32_t kWordEntries =
    std::size(kRomanNumerals) + std::size(kPhrases) + std::size(kStopWords);

// The slot of a unit that may start a pattern; kWordSlots for any other unit.
constexpr uint32_t word_slot(uint16_t unit) {
  if (unit >= u'a' && unit <= u'z') return unit - u'a';
  if (unit >= kKatakanaFirst && unit < kKatakanaFirst + kKatakanaSlots) {
    return kLatinSlots + (unit - kKatakanaFirst);
  }
  return kWordSlots;
}

constexpr uint32_t text_length(const char16_t* s) {
  uint32_t n = 0;
  while (s != nullptr && s[n] != 0) ++n;
  return n;
}

// What a slot's patterns have as their second unit, for a quick refusal: bits 0 to 25 for "a" to
// "z", kOtherSecond for any other unit, kNoSecond for a one-unit pattern (matched only when a
// separator follows).
constexpr uint32_t kOtherSecond = 1u << 26;
constexpr uint32_t kNoSecond = 1u << 27;

constexpr uint32_t second_bit(uint16_t second) {
  if (second == 0) return kNoSecond;
  return second >= u'a' && second <= u'z' ? 1u << (second - u'a') : kOtherSecond;
}

// The bits of second_bit() that a pattern may have when the unit after a word start is `after`:
// a letter "a" to "z" only its own (a separator cannot follow a one-unit pattern there), any
// other unit the others.
constexpr uint32_t seconds_possible(uint16_t after) {
  return after >= u'a' && after <= u'z' ? 1u << (after - u'a') : kOtherSecond | kNoSecond;
}

struct WordIndex {
  uint8_t start[kWordSlots + 1] = {};  // the entries of slot s are start[s] to start[s + 1] - 1
  uint32_t seconds[kWordSlots] = {};   // second_bit() of every pattern of the slot
  WordEntry entries[kWordEntries] = {};
  bool complete = true;  // every pattern has a slot and fits the entry's fields
};

constexpr WordIndex index_word_tables() {
  static_assert(kWordEntries < 256);
  WordIndex index;
  const WordRow* tables[] = {kRomanNumerals, kPhrases, kStopWords};
  const uint32_t sizes[] = {std::size(kRomanNumerals), std::size(kPhrases), std::size(kStopWords)};
  uint32_t counts[kWordSlots] = {};
  for (uint32_t t = 0; t < 3; ++t) {
    for (uint32_t r = 0; r < sizes[t]; ++r) {
      uint32_t slot = word_slot(static_cast<uint16_t>(tables[t][r].pattern[0]));
      if (slot == kWordSlots) {
        index.complete = false;
        continue;
      }
      ++counts[slot];
    }
  }
  for (uint32_t slot = 0; slot < kWordSlots; ++slot) {
    index.start[slot + 1] = static_cast<uint8_t>(index.start[slot] + counts[slot]);
  }
  uint32_t fill[kWordSlots] = {};
  for (uint32_t slot = 0; slot < kWordSlots; ++slot) fill[slot] = index.start[slot];
  for (uint32_t t = 0; t < 3; ++t) {
    for (uint32_t r = 0; r < sizes[t]; ++r) {
      const WordRow& row = tables[t][r];
      uint32_t slot = word_slot(static_cast<uint16_t>(row.pattern[0]));
      if (slot == kWordSlots) continue;
      uint32_t length = text_length(row.pattern);
      uint32_t replacement_length = text_length(row.replacement);
      if (length > 255 || replacement_length > 255) index.complete = false;
      index.seconds[slot] |= second_bit(static_cast<uint16_t>(row.pattern[1]));
      WordEntry& entry = index.entries[fill[slot]++];
      entry.pattern = row.pattern;
      entry.replacement = row.replacement;
      entry.second = static_cast<uint16_t>(row.pattern[1]);
      entry.length = static_cast<uint8_t>(length);
      entry.replacement_length = static_cast<uint8_t>(replacement_length);
      entry.table = static_cast<uint8_t>(t);
    }
  }
  return index;
}

constexpr WordIndex kWordIndex = index_word_tables();
static_assert(kWordIndex.complete);

// The tables the flags switch on, one bit per WordTable.
constexpr uint32_t word_tables_of(uint32_t flags) {
  return ((flags & NORM_ROMAN_NUMERALS) != 0 ? 1u << kRomanTable : 0u) |
         ((flags & NORM_PHRASES) != 0 ? 1u << kPhraseTable : 0u) |
         ((flags & NORM_STOPWORDS) != 0 ? 1u << kStopWordTable : 0u);
}

// The row of the first enabled table whose pattern equals the text at t[i] and is followed by a
// SEPARATOR-class unit or the end; nullptr when none does. t[n] is the terminator, so t[i + 1]
// can be read.
inline const WordEntry* find_word(const uint16_t* t, uint32_t n, uint32_t i, uint32_t tables) {
  const uint16_t unit = t[i];
  const uint32_t slot = word_slot(unit);
  if (slot == kWordSlots) return nullptr;
  const uint16_t after = t[i + 1];
  if ((kWordIndex.seconds[slot] & seconds_possible(after)) == 0) return nullptr;
  if (class_of(unit) != textcorr::LETTER) return nullptr;
  const uint32_t end = kWordIndex.start[slot + 1];
  uint32_t k = kWordIndex.start[slot];
  for (; k < end; ++k) {
    const WordEntry& entry = kWordIndex.entries[k];
    if ((tables & (1u << entry.table)) == 0) continue;
    if (entry.second != 0 && entry.second != after) continue;
    const uint32_t stop = i + entry.length;
    if (stop > n || class_of(t[stop]) != textcorr::SEPARATOR) continue;
    uint32_t m = 2;
    while (m < entry.length && t[i + m] == static_cast<uint16_t>(entry.pattern[m])) ++m;
    if (m >= entry.length) return &entry;
  }
  return nullptr;
}

// Writes units into a buffer that has room for them, keeping the length and the last unit in
// registers; with squeeze, a unit equal to the last one written is left out (which keeps one
// unit of every run, as squeezing afterwards would).
class Emitter {
 public:
  // Continues after the first `w` units of out, the last of them `last` (-1: none).
  Emitter(WorkBuffer& out, bool squeeze, uint32_t w, int32_t last)
      : out_(out), squeeze_(squeeze), w_(w), last_(last) {}
  void emit(uint16_t unit) {
    if (squeeze_ && static_cast<int32_t>(unit) == last_) return;
    out_.units[w_++] = unit;
    last_ = unit;
  }
  // Copies t[i] and the units after it up to the next space or n (room made for them); returns
  // where the copy stopped. Squeezing writes every unit and moves on only past a new one.
  uint32_t emit_word(const uint16_t* t, uint32_t i, uint32_t n) {
    uint16_t* o = out_.units;
    uint32_t w = w_;
    if (squeeze_) {
      int32_t last = last_;
      // The text holds no unit 0 before its terminator at t[n], so a unit that is neither 0
      // nor a space is one before n.
      for (; (t[i] & ~kSpace) != 0; ++i) {
        uint16_t unit = t[i];
        o[w] = unit;
        w += static_cast<int32_t>(unit) != last ? 1u : 0u;
        last = unit;
      }
      last_ = last;
    } else {
      for (; i < n && t[i] != kSpace; ++i) o[w++] = t[i];
      if (w > w_) last_ = o[w - 1];
    }
    w_ = w;
    return i;
  }
  // Makes room for n more units (the buffer may move); false when out of memory.
  bool reserve_more(uint32_t n) {
    out_.length = w_;
    return reserve(out_, n);
  }
  void finish() {
    out_.length = w_;
    terminate(out_);
  }

 private:
  WorkBuffer& out_;
  bool squeeze_;
  uint32_t w_;
  int32_t last_;
};

// Where copying t word table by word table would first write something else than t itself: a
// word that a table replaces or removes, a space at a word start (skipped), or with squeeze a
// unit equal to the one before it. n when the copy would be t unchanged. Only reads; t[n] is the
// terminator and no unit before it is 0.
template <bool kSqueeze>
[[gnu::always_inline]] inline uint32_t first_word_table_change(const uint16_t* t, uint32_t n,
                                                               uint32_t tables) {
  uint32_t i = 0;
  while (i < n) {
    // At a word start: after a space, the unit cannot equal the one before it unless it is a
    // space too.
    uint16_t last = t[i];
    if (last == kSpace || find_word(t, n, i, tables) != nullptr) return i;
    // The rest of the word, up to the space or the terminator (the only units x with
    // x & ~0x20 == 0), and the space.
    for (++i; (t[i] & ~kSpace) != 0; ++i) {
      if (kSqueeze && t[i] == last) return i;
      last = t[i];
    }
    if (t[i] == kSpace) ++i;
  }
  return n;
}

// Copies in into out word table by word table from its first change at i, the units before it
// as they are: Roman numerals and phrases are replaced, stop words removed, at word starts. With
// squeeze, step 7's squeezing is done on the way.
void copy_word_tables(const WorkBuffer& in, WorkBuffer& out, uint32_t tables, bool squeeze,
                      uint32_t i) {
  const uint16_t* t = in.units;
  uint32_t n = in.length;
  out.length = 0;
  // Room for copying every unit; a replacement makes room for itself and the rest.
  if (!reserve(out, n)) return;
  if (i > 0) std::memcpy(out.units, t, static_cast<size_t>(i) * 2);
  Emitter o(out, squeeze, i, i > 0 ? static_cast<int32_t>(t[i - 1]) : -1);
  // The unchanged part ends at a word start or inside a word, as the unit before tells.
  bool word_start = i == 0 || t[i - 1] == kSpace;
  while (i < n) {
    uint16_t unit = t[i];
    if (word_start) {
      const WordEntry* entry = find_word(t, n, i, tables);
      if (entry != nullptr && entry->table != kStopWordTable) {
        uint32_t length = entry->replacement_length;
        if (!o.reserve_more(length + (n - i))) return;
        for (uint32_t k = 0; k < length; ++k) o.emit(static_cast<uint16_t>(entry->replacement[k]));
        i += entry->length;
        word_start = false;
        continue;
      }
      if (entry != nullptr) {
        i += entry->length;  // the word start stays, so the following space is not copied
        continue;
      }
    }
    if (unit == kSpace) {
      if (!word_start) o.emit(unit);
      word_start = true;
      ++i;
      continue;
    }
    // The rest of the word up to the next space is copied as it is.
    i = o.emit_word(t, i, n);
    word_start = false;
  }
  o.finish();
}

// Step 6 (and step 7's squeezing): the text is only read up to its first change, where the copy
// into out starts; false when there is none and out is left as it was: in is the result.
[[gnu::always_inline]] inline bool apply_word_tables(const WorkBuffer& in, WorkBuffer& out,
                                                     uint32_t flags, bool squeeze) {
  const uint32_t tables = word_tables_of(flags);
  uint32_t i = squeeze ? first_word_table_change<true>(in.units, in.length, tables)
                       : first_word_table_change<false>(in.units, in.length, tables);
  if (i == in.length) return false;
  copy_word_tables(in, out, tables, squeeze, i);
  return true;
}

// Drops every unit that equals the unit after it (in place).
void squeeze(WorkBuffer& b) {
  uint16_t* t = b.units;
  uint32_t n = b.length;
  uint32_t w = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i + 1 < n && t[i] == t[i + 1]) continue;
    t[w++] = t[i];
  }
  b.length = w;
  terminate(b);
}

// The two working buffers and which one is current.
struct Work {
  WorkBuffer buffers[2];
  int current = 0;

  WorkBuffer& cur() { return buffers[current]; }
  WorkBuffer& other() { return buffers[current ^ 1]; }
  void flip() { current ^= 1; }
  [[nodiscard]] bool failed() const { return buffers[0].failed || buffers[1].failed; }
};

// Step 1. Over UTF-8 with the punctuation pass on, the base pass resolves punctuation on the way
// where it can tell how the punctuation pass would (see resolve_punctuation()); when it resolved
// some and still left punctuation or a kept separator, the punctuation pass over its output would
// not be what it is over the plain base pass's output, so the text is mapped again plainly.
template <class Source>
MapResult map_base(Source& src, uint32_t flags, WorkBuffer& out) {
  if constexpr (Source::kByteRuns) {
    if ((flags & NORM_PUNCTUATION) != 0) {
      const Source start = src;
      const bool keep_apostrophe = (flags & NORM_ELISIONS) != 0;
      MapResult base = map_characters<false, Source, true>(src, out, keep_apostrophe);
      if (!base.resolved_punctuation || !(base.has_punctuation || base.kept_separator) ||
          !src.status().ok() || out.failed) {
        return base;
      }
      src = start;
    }
  }
  return map_characters<false>(src, out);
}

// One run of the pipeline over the source with the given flags; the result is work.cur().
template <class Source>
Status run_pipeline(Source& src, uint32_t flags, Work& work) {
  work.current = 0;
  work.buffers[1].length = 0;

  // Step 1. Without an apostrophe in its output the elisions have nothing to do; without a
  // PUNCTUATION-class unit neither has the punctuation pass (it would copy the text as it is:
  // the base pass leaves no leading, doubled or trailing space).
  MapResult base = map_base(src, flags, work.cur());
  if (!src.status().ok()) return src.status();
  if (work.failed()) return kNormalizeNoMemory;
  // Whether the text before step 5 is the output of the last mapping pass, as described by
  // `shape`; when it is, step 5 is skipped for a text none of whose words it could change.
  MapResult shape = base;
  bool shape_known = true;

  bool elided = false;
  if (base.copied_apostrophe && (flags & NORM_ELISIONS) != 0) {
    remove_elisions(work.cur());
    elided = true;
    shape_known = false;
  }

  if (base.has_punctuation && (flags & NORM_PUNCTUATION) != 0) {
    const WorkBuffer& in = work.cur();
    WorkBuffer& out = work.other();
    if (elided) {
      UnitSource text(in.units, in.length);
      shape = map_characters<true>(text, out);
    } else {
      // Up to its first PUNCTUATION-class unit the base pass's output passes through unchanged
      // (it has no leading or doubled space to skip), so that part is copied as it is and the
      // pass starts there, in the state the copied part leaves.
      uint32_t start = base.first_punctuation;
      out.length = 0;
      if (!reserve(out, start)) return kNormalizeNoMemory;
      if (start > 0) std::memcpy(out.units, in.units, static_cast<size_t>(start) * 2);
      MapResult before;
      before.single_letter_word = base.single_letter_word_before;
      before.ends_in_s = base.ends_in_s_before;
      UnitSource text(in.units, in.length, start);
      bool at_separator = start == 0 || in.units[start - 1] == kSpace;
      shape = map_characters<true>(text, out, start, at_separator, before);
    }
    shape_known = true;
    if (work.failed()) return kNormalizeNoMemory;
    work.flip();
  }

  if ((flags & NORM_NUMBER_WORDS) != 0) {
    spell_numbers(work.cur(), work.other());
    shape_known = false;
    if (work.failed()) return kNormalizeNoMemory;
    work.flip();
  }

  bool initials = (flags & NORM_INITIALS) != 0;
  bool plurals = (flags & NORM_PLURALS) != 0;
  if (!shape_known || (initials && shape.single_letter_word) || (plurals && shape.ends_in_s)) {
    if (initials || plurals) join_initials_and_plurals(work.cur(), initials, plurals);
  }

  // Step 7 copies the text, squeezing with NORM_SQUEEZE: squeezing is done while step 6 copies,
  // or in place (it only deletes); a plain copy changes nothing.
  bool squeezing = (flags & NORM_SQUEEZE) != 0;
  if ((flags & (NORM_ROMAN_NUMERALS | NORM_PHRASES | NORM_STOPWORDS)) != 0) {
    if (apply_word_tables(work.cur(), work.other(), flags, squeezing)) {
      if (work.failed()) return kNormalizeNoMemory;
      work.flip();
    }
  } else if (squeezing) {
    squeeze(work.cur());
  }

  // Step 8: a space left at the end (before a removed stop word, plural "s" or elision) is
  // dropped, whichever step left it.
  WorkBuffer& result = work.cur();
  if (result.length > 0 && result.units[result.length - 1] == kSpace) {
    --result.length;
    terminate(result);
  }
  return kOk;
}

// Normalizes the text that make_source() reads. On success either work.cur() holds the key, or
// *out_use_input is set: the key is the input itself (nothing was left even after the retry).
template <class MakeSource>
Status normalize_text(const MakeSource& make_source, uint32_t flags, Work& work,
                      bool* out_use_input) {
  for (;;) {
    auto src = make_source();
    Status status = run_pipeline(src, flags, work);
    if (!status.ok()) return status;
    if (work.cur().length > 0) {
      *out_use_input = false;
      return kOk;
    }
    if ((flags & ~NORM_RETRY) == 0) break;
    flags = NORM_RETRY;
  }
  *out_use_input = true;
  return kOk;
}

// Units before the terminator; false for a text too long for the buffers' 32-bit capacity.
bool units_length(const uint16_t* text, uint32_t* out_length) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  if (n >= UINT32_MAX / 4) return false;
  *out_length = static_cast<uint32_t>(n);
  return true;
}

// Decodes NUL-terminated UTF-8 into out, under the rules of Utf8Source.
Status decode_utf8(const char* text, WorkBuffer& out) {
  Utf8Source src(text);
  out.length = 0;
  for (; !src.at_end(); src.advance(1)) put(out, src.unit());
  terminate(out);
  if (!src.status().ok()) return src.status();
  return out.failed ? kNormalizeNoMemory : kOk;
}

// The key in UTF-8, in new manager memory, as xrt_utf16_to_utf8 writes it (xrt_utf8.h): a unit
// below U+D800 or above U+DFFF becomes one character of one to three bytes, a surrogate pair one
// of four bytes, a surrogate without its partner U+FFFD. Written here in two tight passes over
// the final text instead of through the converter's byte-wise reads.
Status encode_utf8(const WorkBuffer& text, char** out_key) {
  const uint16_t* units = text.units;
  uint32_t n = text.length;
  // The bytes: one per unit, one more from U+0080 and another from U+0800 (as
  // utf8::encoded_length counts), which is two more than needed for a surrogate pair and exact
  // for a lone surrogate. One branch-free loop, which the compiler vectorizes.
  size_t bytes = n;
  for (uint32_t i = 0; i < n; ++i) {
    bytes += static_cast<size_t>(units[i] >= 0x80u) + static_cast<size_t>(units[i] >= 0x800u);
  }
  char* key = static_cast<char*>(mem_alloc(bytes + 1));
  if (key == nullptr) return kNormalizeNoMemory;
  if (bytes == n) {
    for (uint32_t i = 0; i < n; ++i) key[i] = static_cast<char>(units[i]);
    key[n] = 0;
  } else {
    char* out = key;
    auto unit_at = [units](size_t k) -> uint32_t { return units[k]; };
    for (uint32_t i = 0; i < n;) {
      uint16_t unit = units[i];
      if (unit < 0x80u) {
        *out++ = static_cast<char>(unit);
        ++i;
      } else {
        uint32_t code_point = 0;
        i += utf8::decode_utf16(unit_at, i, n, &code_point);
        out += utf8::encode(code_point, out);
      }
    }
    *out = 0;
  }
  *out_key = key;
  return kOk;
}

}  // namespace

Status xrt_textcorr_normalize_utf16(const uint16_t* text, uint32_t flags, uint16_t** out_key) {
  if (text == nullptr || out_key == nullptr) {
    ORVEX_FAIL(kNormalizeInvalidArg).ignore();
    return kNormalizeInvalidArg;
  }
  uint32_t n = 0;
  if (!units_length(text, &n)) {
    ORVEX_FAIL(kNormalizeNoMemory).ignore();
    return kNormalizeNoMemory;
  }
  Work work;
  bool use_input = false;
  Status status = normalize_text([&] { return UnitSource(text, n); }, flags, work, &use_input);
  if (!status.ok()) {
    ORVEX_FAIL(status).ignore();
    return status;
  }
  uint16_t* key = nullptr;
  if (use_input) {
    key = mem_alloc_array<uint16_t>(static_cast<size_t>(n) + 1);
    if (key != nullptr) {
      for (uint32_t i = 0; i <= n; ++i) key[i] = text[i];
    }
  } else {
    key = work.cur().detach();
  }
  if (key == nullptr) {
    ORVEX_FAIL(kNormalizeNoMemory).ignore();
    return kNormalizeNoMemory;
  }
  *out_key = key;
  return kOk;
}

Status xrt_textcorr_normalize(const char* text, uint32_t flags, char** out_key) {
  if (text == nullptr || out_key == nullptr) {
    ORVEX_FAIL(kNormalizeInvalidArg).ignore();
    return kNormalizeInvalidArg;
  }
  Work work;
  bool use_input = false;
  Status status = normalize_text([&] { return Utf8Source(text); }, flags, work, &use_input);
  if (status.ok() && use_input) {
    // Nothing is left: the key is the text, through UTF-16 and back.
    status = decode_utf8(text, work.cur());
  }
  if (status.ok()) status = encode_utf8(work.cur(), out_key);
  if (!status.ok()) {
    ORVEX_FAIL(status).ignore();
    return status;
  }
  return kOk;
}

}  // namespace orvex
