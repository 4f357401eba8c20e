// Path metadata parser: the template table, the subject of a path for a template, the choice
// of a template by the shape of the path, and the extraction of the fields.
#include "text/xrt_paths_parser.h"

#include <cstddef>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_utf8.h"
#include "text/xrt_paths.h"

namespace orvex {

namespace {

constexpr const char* kUnit = "xrt_paths_parser";

// Tried in this order; the first that fits wins.
constexpr const char* kTemplates[kPathTemplateCount] = {
    "%L (%Y)\\%L - [%N] - %A - %T",  // 0
    "%L (%Y)\\%L - (%N) - %A - %T",  // 1
    "%L (%Y)\\%L - %N - %A - %T",    // 2
    "%L (%Y)\\%L [%N] - %A - %T",    // 3
    "%L (%Y)\\%L (%N) - %A - %T",    // 4
    "%L (%Y)\\%L - [%N] %A %T",      // 5
    "%L (%Y)\\%L - (%N) %A %T",      // 6
    "%L (%Y)\\%L [%N] %A - %T",      // 7
    "%L (%Y)\\%L (%N) %A - %T",      // 8
    "(%Y) %L\\%A - %L - [%N] - %T",  // 9
    "(%Y) %L\\%A - %L - (%N) - %T",  // 10
    "(%Y) %L\\%A - %L - %N - %T",    // 11
    "(%Y) %L\\%A - %L [%N] - %T",    // 12
    "(%Y) %L\\%A - %L (%N) - %T",    // 13
    "(%Y) %L\\%A - %L - [%N] %T",    // 14
    "(%Y) %L\\%A - %L - (%N) %T",    // 15
    "(%Y) %L\\%A - %L [%N] %T",      // 16
    "(%Y) %L\\%A - %L (%N) %T",      // 17
    "%a_-_%L_-_%Y\\%N_-_%A_-_%T",    // 18
    "%a_-_%L-%Y\\%N_-_%A_-_%T",      // 19
    "%L-%Y\\%N_-_%A_-_%T",           // 20
    "%A\\%Y_%L\\%N - %T",            // 21
    "%A\\%L\\%D-%N - %T",            // 22
    "%A\\%L\\%D_%N-%T",              // 23
    "%A\\%L\\%D-%N %T",              // 24
    "%A\\%L\\%D_%N %T",              // 25
    "%A\\%L\\%D_%N_%T",              // 26
    "%L (%Y)\\[%N] - %T",            // 27
    "%L (%Y)\\(%N) - %T",            // 28
    "%L (%Y)\\%N - %T",              // 29
    "%L (%Y)\\%N-%T",                // 30
    "%L -- [%N] -- %A -- %T",        // 31
    "%a_-_%L\\%N_-_%A_-_%T",         // 32
    "%L\\[%N] -- %A -- %T",          // 33
    "%L -- [%N] %A -- %T",           // 34
    "%L\\[%N] %A -- %T",             // 35
    "%A -- %L -- [%N] %T",           // 36
    "%A\\%L -- [%N] %T",             // 37
    "%A\\%L\\[%N] - %T",             // 38
    "%A\\%L\\[%N] %T",               // 39
    "%L\\%N_-_%A_-_%T",              // 40
    "%a_%L\\%A_%N_%T",               // 41
    "%L\\%N_%A - %T",                // 42
    "%L\\%A_%N_%T",                  // 43
    "%A - %L - [%N] - %T",           // 44
    "%A - %L - (%N) - %T",           // 45
    "%A - %L - %N - %T",             // 46
    "%A - %L [%N] - %T",             // 47
    "%A - %L (%N) - %T",             // 48
    "%A - %L - [%N] %T",             // 49
    "%A - %L - (%N) %T",             // 50
    "%A - %L [%N] %T",               // 51
    "%A - %L (%N) %T",               // 52
    "%A - %L - %N - %T",             // 53
    "%A - %L - %T - %N",             // 54
    "%a - %L\\%N - %A - %T",         // 55
    "%a - %L\\%A - %N - %T",         // 56
    "%a - %L\\%N- %A - %T",          // 57
    "%a - %L\\%N %A - %T",           // 58
    "%a - %L\\%N - %T",              // 59
    "%a - %L\\%N. %T",               // 60
    "%a - %L\\%N.%T",                // 61
    "%A(%L)-%N %T",                  // 62
    "%A-%L-%N-%T",                   // 63
    "%L - [%N] - %A - %T",           // 64
    "%L - (%N) - %A - %T",           // 65
    "%L - %N - %A - %T",             // 66
    "%L [%N] - %A - %T",             // 67
    "%L (%N) - %A - %T",             // 68
    "%L - [%N] %A %T",               // 69
    "%L - (%N) %A %T",               // 70
    "%L [%N] %A - %T",               // 71
    "%L (%N) %A - %T",               // 72
    "(%A) %L [%N] %T",               // 73
    "(%A) %L %N - %T",               // 74
    "%N - %A - %L - %T",             // 75
    "(%N) %A - %L - %T",             // 76
    "[%N] %A - %L - %T",             // 77
    "%L\\%A - [%N] - %T",            // 78
    "%L\\%A - (%N) - %T",            // 79
    "%L\\%A - [%N] %T",              // 80
    "%L\\%A - (%N) %T",              // 81
    "%L\\%A [%N] - %T",              // 82
    "%L\\%A (%N) - %T",              // 83
    "%L\\%A (%N) %T",                // 84
    "%L\\%A [%N] %T",                // 85
    "%L\\%N - %A - %T",              // 86
    "%L\\%A - %N - %T",              // 87
    "%L\\%N- %A - %T",               // 88
    "%L\\%N %A - %T",                // 89
    "%A\\%L\\%N - %T",               // 90
    "%A\\%L\\%N-%T",                 // 91
    "%A\\%L\\%N %T",                 // 92
    "%A\\%L\\%N. %T",                // 93
    "%D_%N - %A - %T",               // 94
    "%D-%N - %A - %T",               // 95
    "%D_%N %A - %T",                 // 96
    "%D-%N %A - %T",                 // 97
    "%D_%N - %T",                    // 98
    "%D-%N - %T",                    // 99
    "%D_%N %T",                      // 100
    "%D-%N %T",                      // 101
    "(%N) %A - %T",                  // 102
    "[%N] %A - %T",                  // 103
    "%N - %A - %T",                  // 104
    "%N-%A - %T",                    // 105
    "%N-%A-%T",                      // 106
    "%N. %A - %T",                   // 107
    "%N %A - %T",                    // 108
    "%L\\%N - %T",                   // 109
    "%L\\%N-%T",                     // 110
    "%a - %L\\%A - %T",              // 111
    "%a - %L\\%A-%T",                // 112
    "%A - %L\\%T",                   // 113
    "%a\\%L\\%A-%T",                 // 114
    "%L\\%A -- %T",                  // 115
    "%L\\%A - %T",                   // 116
    "%A\\%L\\%T",                    // 117
    "%A - %L - %T",                  // 118
    "(%A) %L - %T",                  // 119
    "(%N) %T",                       // 120
    "[%N] %T",                       // 121
    "%N. %T",                        // 122
    "%N - %T",                       // 123
    "%N-%T",                         // 124
    "%A -- %T",                      // 125
    "(%A) %T",                       // 126
    "%A - %T",                       // 127
    "%A-%T",                         // 128
};

// A subject holds at most the 259 bytes of the path plus a leading "\" (a template with directory
// levels over a path without directory).
constexpr size_t kSubjectSize = kPathMaxBytes + 2;
// Longest value kept for one field.
constexpr size_t kValueMaxBytes = 259;
// Room for the shape of any template of the table (the longest has 28 characters).
constexpr size_t kShapeMax = 64;

// Length of the character at p (1 for a byte that starts no valid sequence); 0 at the NUL.
size_t char_length(const char* p, uint32_t* out_code_point) {
  if (*p == '\0') {
    *out_code_point = 0;
    return 0;
  }
  size_t length = utf8::decode(reinterpret_cast<const unsigned char*>(p), out_code_point);
  if (length == 0) {
    *out_code_point = static_cast<unsigned char>(*p);
    length = 1;
  }
  return length;
}

// Number of directory levels a template describes: its "\" (and "/").
size_t template_levels(const char* pattern) {
  size_t levels = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') ++levels;
  }
  return levels;
}

// The path cut to 259 bytes and its parts: the directory without a drive prefix, and the base
// name. Built once per path; the subjects for 0, 1 and 2 levels are made from it on demand.
class PathSubjects {
 public:
  // False when the base name is empty.
  bool init(const char* path) {
    using namespace paths_detail;
    copy_cut(path_, sizeof(path_), path, xrt_string_length(path));
    PathParts parts = split_parts(path_);
    name_ = parts.name;
    name_length_ = static_cast<size_t>(parts.extension_dot - parts.name);
    if (name_length_ == 0) return false;
    directory_ = path_;
    directory_length_ = static_cast<size_t>(parts.name - path_);
    uint32_t code_point = 0;
    const size_t first = char_length(directory_, &code_point);
    if (first > 0 && first < directory_length_ && directory_[first] == ':') {
      directory_ += first + 1;
      directory_length_ -= first + 1;
    }
    return true;
  }

  // The subject for a template of this many levels: the last levels components of the
  // directory (fewer when it has fewer), joined by "\", then "\" and the base name.
  const char* subject(size_t levels, size_t* out_length) {
    if (levels > 2) levels = 2;
    if (!built_[levels]) build(levels);
    *out_length = lengths_[levels];
    return subjects_[levels];
  }

 private:
  void build(size_t levels) {
    char* out = subjects_[levels];
    size_t length = 0;
    if (levels > 0) {
      // Walk back over the directory to the start of the levels-th last non-empty component.
      size_t start = directory_length_;
      size_t end = directory_length_;
      for (size_t found = 0; found < levels; ++found) {
        while (end > 0 && directory_[end - 1] == '\\') --end;
        if (end == 0) break;
        size_t begin = end;
        while (begin > 0 && directory_[begin - 1] != '\\') --begin;
        start = begin;
        end = begin;
      }
      // The components from start, one "\" between two of them.
      bool separator = false;
      for (size_t i = start; i < directory_length_; ++i) {
        if (directory_[i] == '\\') {
          separator = true;
          continue;
        }
        if (separator && length > 0) out[length++] = '\\';
        separator = false;
        out[length++] = directory_[i];
      }
      out[length++] = '\\';
    }
    for (size_t i = 0; i < name_length_; ++i) out[length++] = name_[i];
    out[length] = '\0';
    lengths_[levels] = length;
    built_[levels] = true;
  }

  char path_[kPathMaxBytes + 1] = {};
  const char* directory_ = nullptr;
  size_t directory_length_ = 0;
  const char* name_ = nullptr;
  size_t name_length_ = 0;
  char subjects_[3][kSubjectSize] = {};
  size_t lengths_[3] = {};
  bool built_[3] = {};
};

// One field of a template: its letter and its delimiter, the literal text after it up to the
// next field or the end (an empty delimiter stands for the end of the subject).
struct TemplateField {
  char letter;
  const char* delimiter;
  size_t delimiter_length;
};

// Reads the field at pattern (which points at its "%") and returns the text after its delimiter.
const char* read_field(const char* pattern, TemplateField* out_field) {
  out_field->letter = pattern[1];
  const char* p = pattern[1] != '\0' ? pattern + 2 : pattern + 1;
  out_field->delimiter = p;
  while (*p != '\0' && *p != '%') ++p;
  out_field->delimiter_length = static_cast<size_t>(p - out_field->delimiter);
  return p;
}

// End of a field's text: the first position from start where the whole delimiter stands, or the
// end of the subject.
size_t field_end(const char* subject, size_t length, size_t start, const TemplateField& field) {
  const size_t n = field.delimiter_length;
  if (n == 0) return length;
  for (size_t i = start; i + n <= length; ++i) {
    size_t k = 0;
    while (k < n && subject[i + k] == field.delimiter[k]) ++k;
    if (k == n) return i;
  }
  return length;
}

// After a field ending at end: skips the delimiter when the subject continues with its first
// character, then spaces.
size_t skip_delimiter(const char* subject, size_t length, size_t end, const TemplateField& field) {
  size_t position = end;
  if (position < length && field.delimiter_length > 0 && subject[position] == field.delimiter[0]) {
    position += field.delimiter_length;
    if (position > length) position = length;
  }
  while (position < length && subject[position] == ' ') ++position;
  return position;
}

// Field letters that give a shape character when a template is chosen ("ATLCGNDYX", either case).
bool is_choice_letter(char letter) {
  switch (letter) {
    case 'A':
    case 'a':
    case 'T':
    case 't':
    case 'L':
    case 'l':
    case 'C':
    case 'c':
    case 'G':
    case 'g':
    case 'N':
    case 'n':
    case 'D':
    case 'd':
    case 'Y':
    case 'y':
    case 'X':
    case 'x':
      return true;
    default:
      return false;
  }
}

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
// A letter for the shape: A to Z, or any byte from "a" upward (so every non-ASCII byte).
bool is_shape_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || c >= 'a'; }

// Shape character of a field's text [start, end): its first character ("_" read as a space, two
// apostrophes as one double quote); a digit gives way to a later letter of the field.
uint32_t field_shape_char(const char* subject, size_t start, size_t end) {
  uint32_t first = 0;
  size_t first_length = 1;
  if (subject[start] == '_') {
    first = ' ';
  } else if (subject[start] == '\'' && start + 1 < end && subject[start + 1] == '\'') {
    first = '"';
    first_length = 2;
  } else {
    first_length = char_length(subject + start, &first);
  }
  if (is_digit(first)) {
    for (size_t i = start + first_length; i < end; ++i) {
      if (is_shape_letter(static_cast<unsigned char>(subject[i]))) {
        uint32_t letter = 0;
        char_length(subject + i, &letter);
        return letter;
      }
    }
  }
  return first;
}

enum class CharClass {
  kAlphabetic,
  kNumeric,
  kSeparator,
  kOpenParen,
  kCloseParen,
  kOpenBracket,
  kCloseBracket
};

// Class of a template character: N, D and Y numeric, "\" and "/" separators, the rest
// alphabetic (literal brackets included).
CharClass template_class(char c) {
  switch (c) {
    case 'N':
    case 'n':
    case 'D':
    case 'd':
    case 'Y':
    case 'y':
      return CharClass::kNumeric;
    case '\\':
    case '/':
      return CharClass::kSeparator;
    default:
      return CharClass::kAlphabetic;
  }
}

// Class of a shape character: digits numeric, "\" and "/" separators, each bracket its own
// class, the rest alphabetic.
CharClass shape_class(uint32_t c) {
  if (is_digit(c)) return CharClass::kNumeric;
  switch (c) {
    case '\\':
    case '/':
      return CharClass::kSeparator;
    case '(':
      return CharClass::kOpenParen;
    case ')':
      return CharClass::kCloseParen;
    case '[':
      return CharClass::kOpenBracket;
    case ']':
      return CharClass::kCloseBracket;
    default:
      return CharClass::kAlphabetic;
  }
}

// How a template compares with the shape of its subject.
enum class Fit { kNo, kYes, kFallback };

// Builds the shape of the subject for the template and compares the two position by position.
// A template in which a text field met a number may serve as the fallback, unless one of its
// number fields met text, before or after: such a template would store text as a number.
Fit compare_template(const char* pattern, const char* subject, size_t length) {
  uint32_t shape[kShapeMax];
  size_t shape_length = 0;
  size_t position = 0;
  const char* p = pattern;
  // Literal characters before the first field: skip spaces, copy one character.
  for (; *p != '\0' && *p != '%'; ++p) {
    while (position < length && subject[position] == ' ') ++position;
    if (position < length && shape_length < kShapeMax) {
      uint32_t c = 0;
      position += char_length(subject + position, &c);
      shape[shape_length++] = c;
    }
  }
  while (*p == '%') {
    TemplateField field{};
    p = read_field(p, &field);
    const size_t end = field_end(subject, length, position, field);
    if (is_choice_letter(field.letter) && end > position && shape_length < kShapeMax) {
      shape[shape_length++] = field_shape_char(subject, position, end);
    }
    position = skip_delimiter(subject, length, end, field);
    for (size_t i = 0; i < field.delimiter_length && shape_length < kShapeMax; ++i) {
      shape[shape_length++] = static_cast<unsigned char>(field.delimiter[i]);
    }
  }

  // The template without its "%" characters must have the shape's length.
  size_t template_length = 0;
  for (const char* t = pattern; *t != '\0'; ++t) {
    if (*t != '%') ++template_length;
  }
  if (template_length != shape_length) return Fit::kNo;

  size_t index = 0;
  bool fits = true;
  bool text_met_number = false;
  bool number_met_text = false;
  for (const char* t = pattern; *t != '\0'; ++t) {
    bool field_letter = false;
    if (*t == '%') {
      ++t;
      if (*t == '\0') break;
      field_letter = true;
    }
    const uint32_t s = shape[index++];
    if (!field_letter && static_cast<unsigned char>(*t) == s) continue;
    const CharClass template_kind = template_class(*t);
    const CharClass shape_kind = shape_class(s);
    if (template_kind == shape_kind) continue;
    fits = false;
    if (template_kind == CharClass::kAlphabetic && shape_kind == CharClass::kNumeric) {
      text_met_number = true;
    } else if (template_kind == CharClass::kNumeric && shape_kind == CharClass::kAlphabetic) {
      number_met_text = true;
    }
  }
  if (fits) return Fit::kYes;
  return text_met_number && !number_met_text ? Fit::kFallback : Fit::kNo;
}

// Chooses over prepared subjects; see xrt_paths_choose_template.
int32_t choose(PathSubjects& subjects) {
  int32_t fallback = kPathNoTemplate;
  for (int32_t i = 0; i < kPathTemplateCount; ++i) {
    size_t length = 0;
    const char* subject = subjects.subject(template_levels(kTemplates[i]), &length);
    const Fit fit = compare_template(kTemplates[i], subject, length);
    if (fit == Fit::kYes) return i;
    if (fit == Fit::kFallback && fallback == kPathNoTemplate) fallback = i;
  }
  return fallback;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
uint32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return static_cast<uint32_t>(c - 'a' + 10);
}

// Decodes "%XY" escapes in place into U+00XY; "%00" and invalid escapes stay, with their
// lower-case hexadecimal letters written in upper case. Never grows the text.
void decode_percent(char* value) {
  char* out = value;
  for (char* in = value; *in != '\0';) {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    for (size_t k = 1; k <= 2 && is_hex(in[k]); ++k) {
      if (in[k] >= 'a' && in[k] <= 'f') in[k] = static_cast<char>(in[k] - 'a' + 'A');
    }
    if (is_hex(in[1]) && is_hex(in[2])) {
      const uint32_t code_point = hex_value(in[1]) * 16 + hex_value(in[2]);
      if (code_point != 0) {
        out += utf8::encode(code_point, out);
        in += 3;
        continue;
      }
    }
    *out++ = *in++;
  }
  *out = '\0';
}

// Value of a field's text [start, end) into value (kValueMaxBytes + 1 bytes): "_" as a space, two
// apostrophes as one double quote, the first of two consecutive spaces dropped, whole characters
// up to kValueMaxBytes bytes (the scan goes on past them), trailing spaces removed.
void extract_value(const char* subject, size_t start, size_t end, char* value) {
  size_t length = 0;
  bool full = false;
  // Appends one character (size bytes at bytes) unless the value is full; once one does not fit,
  // nothing more is kept.
  auto keep = [&](const char* bytes, size_t size) {
    if (full || length + size > kValueMaxBytes) {
      full = true;
      return;
    }
    for (size_t k = 0; k < size; ++k) value[length++] = bytes[k];
  };
  static constexpr char kSpace = ' ';
  static constexpr char kDoubleQuote = '"';
  for (size_t i = start; i < end;) {
    const char c = subject[i];
    if (c == ' ' || c == '_') {
      const bool space_follows = i + 1 < end && (subject[i + 1] == ' ' || subject[i + 1] == '_');
      if (!space_follows) keep(&kSpace, 1);
      ++i;
    } else if (c == '\'' && i + 1 < end && subject[i + 1] == '\'') {
      keep(&kDoubleQuote, 1);
      i += 2;
    } else {
      uint32_t code_point = 0;
      size_t step = char_length(subject + i, &code_point);
      if (i + step > end) step = end - i;
      keep(subject + i, step);
      i += step;
    }
  }
  while (length > 0 && value[length - 1] == ' ') --length;
  value[length] = '\0';
}

// Key of the parsed value of a field letter, or NULL for letters that store nothing.
const char* field_key(char letter) {
  switch (letter) {
    case 'A':
      return kPathFieldArtistTrack;
    case 'a':
      return kPathFieldArtistAlbum;
    case 'L':
    case 'l':
      return kPathFieldAlbum;
    case 'T':
    case 't':
      return kPathFieldTitle;
    case 'N':
    case 'n':
      return kPathFieldTrackNumber;
    case 'D':
    case 'd':
      return kPathFieldDiscNumber;
    case 'Y':
    case 'y':
      return kPathFieldYear;
    case 'G':
    case 'g':
      return kPathFieldGenre;
    default:
      return nullptr;
  }
}

// A track number of 100 or more read while no disc number is stored: the disc number is
// value / 100, and the track number the text after as many characters as the disc number has.
Status split_disc_from_track(XrtStringmap* map, const char* value, const char** out_track) {
  *out_track = value;
  const char* disc_stored = nullptr;
  if (xrt_stringmap_get(map, kPathFieldDiscNumber, 0, &disc_stored).ok()) return kOk;
  const uint32_t number = xrt_string_to_uint(value);
  if (number < 100) return kOk;
  char disc[16];
  xrt_string_from_u32(number / 100, disc, sizeof(disc)).ignore();
  Status status = xrt_stringmap_set(map, kPathFieldDiscNumber, disc);
  if (!status.ok()) return status;
  const char* track = value;
  for (size_t skip = xrt_string_length(disc); skip > 0 && *track != '\0'; --skip) {
    uint32_t code_point = 0;
    track += char_length(track, &code_point);
  }
  *out_track = track;
  return kOk;
}

Status parse_with(PathSubjects& subjects, int32_t index, XrtStringmap* map) {
  const char* pattern = kTemplates[index];
  size_t length = 0;
  const char* subject = subjects.subject(template_levels(pattern), &length);
  size_t position = 0;
  char value[kValueMaxBytes + 1];
  for (const char* p = pattern; *p != '\0';) {
    if (*p != '%') {
      // A literal before the first field advances over the same character.
      if (position < length && subject[position] == *p) ++position;
      ++p;
      continue;
    }
    TemplateField field{};
    p = read_field(p, &field);
    const size_t end = field_end(subject, length, position, field);
    extract_value(subject, position, end, value);
    position = skip_delimiter(subject, length, end, field);
    decode_percent(value);
    const char* key = field_key(field.letter);
    if (key == nullptr) continue;
    const char* stored = value;
    if (key == kPathFieldTrackNumber) {
      Status status = split_disc_from_track(map, value, &stored);
      if (!status.ok()) return status;
    }
    Status status = xrt_stringmap_set(map, key, stored);
    if (!status.ok()) return status;
  }
  return kOk;
}

// The six path fields of the path block, in the order they are taken into it.
constexpr const char* kBlockFields[] = {
    kPathFieldTitle, kPathFieldArtistAlbum, kPathFieldArtistTrack,
    kPathFieldAlbum, kPathFieldTrackNumber, kPathFieldDiscNumber,
};

void set_block_field(MetadataBlock* block, const char* path_key, const char* text) {
  if (path_key == kPathFieldTitle) {
    block->track_title = text;
  } else if (path_key == kPathFieldArtistAlbum) {
    block->album_artist = text;
  } else if (path_key == kPathFieldArtistTrack) {
    block->track_artist = text;
  } else if (path_key == kPathFieldAlbum) {
    block->album_title = text;
  } else if (path_key == kPathFieldTrackNumber) {
    block->track_number = xrt_string_to_uint(text);
  } else {
    block->disc_number = xrt_string_to_uint(text);
  }
}

}  // namespace

const char* xrt_paths_template(int32_t index) {
  if (index < 0 || index >= kPathTemplateCount) return nullptr;
  return kTemplates[index];
}

Status xrt_paths_choose_template(const char* path, int32_t* out_index) {
  if (!xrt_paths_started()) return ORVEX_FAIL(kPathsNotStarted);
  if (path == nullptr || out_index == nullptr) return ORVEX_FAIL(kPathsInvalidArg);
  PathSubjects subjects;
  if (!subjects.init(path)) return ORVEX_FAIL(kPathsEmptyName);
  const int32_t index = choose(subjects);
  *out_index = index;
  return index == kPathNoTemplate ? Status(kPathsNoTemplate) : kOk;
}

Status xrt_paths_parse(const char* path, int32_t template_index, XrtStringmap* map) {
  if (!xrt_paths_started()) return ORVEX_FAIL(kPathsNotStarted);
  if (path == nullptr || map == nullptr) return ORVEX_FAIL(kPathsInvalidArg);
  PathSubjects subjects;
  if (!subjects.init(path)) return ORVEX_FAIL(kPathsInvalidArg);
  int32_t index = template_index;
  if (index < 0 || index >= kPathTemplateCount) {
    index = choose(subjects);
    if (index == kPathNoTemplate) return kPathsNoTemplate;
  }
  // A failing store is logged by the map.
  return parse_with(subjects, index, map);
}

Status xrt_paths_fill_path_fields(const char* file_name, PathFields* fields) {
  if (!xrt_paths_started()) return ORVEX_FAIL(kPathsNotStarted);
  if (file_name == nullptr || fields == nullptr) return ORVEX_FAIL(kPathsInvalidArg);
  fields->block = MetadataBlock{};
  char name[kPathMaxBytes + 1];
  paths_detail::copy_cut(name, sizeof(name), file_name, xrt_string_length(file_name));
  xrt_paths_normalize_separators(name).ignore();

  if (fields->map == nullptr) {
    Status status = xrt_stringmap_create(fields->map.out(),
                                         kXrtContainerThreadSafe | kXrtHashtableCaseSensitive);
    if (!status.ok()) return status;
  }
  if (fields->template_index == kPathNoTemplate) {
    int32_t index = kPathNoTemplate;
    Status status = xrt_paths_choose_template(name, &index);
    if (!status.ok()) return status;
    fields->template_index = index;
  }
  Status status = xrt_paths_parse(name, fields->template_index, fields->map);
  if (!status.ok()) return status;

  for (const char* path_key : kBlockFields) {
    const char* value = nullptr;
    if (!xrt_stringmap_get(fields->map, path_key, 0, &value).ok()) continue;
    if (xrt_string_is_empty(value)) continue;
    set_block_field(&fields->block, path_key, value);
  }
  return kOk;
}

}  // namespace orvex
