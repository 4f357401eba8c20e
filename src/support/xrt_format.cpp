// The formatted-print engine: conversions are parsed from the UTF-8 format and appended to a
// string buffer. Integers are produced from their least significant digit; floating-point values
// are scaled by powers of ten to find their decimal exponent and give at most 16 significant
// digits.
#include "support/xrt_format.h"

#include <cmath>
#include <cstring>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_utf8.h"

namespace orvex {

namespace {

constexpr int kMaxNumberWidth = 340;
constexpr int kMaxPrecision = 310;
constexpr int kMaxFloatPrecision = 165;
constexpr int kSignificantDigits = 16;
constexpr int kInfinityExponent = 350;
constexpr size_t kSnprintfStack = 284;

// Output to the buffer; after the first failure to grow, everything further is dropped.
class Out {
 public:
  explicit Out(XrtStrbuf* buffer) : buffer_(buffer) {}

  bool failed() const { return failed_; }

  void put(const char* bytes, size_t n) {
    if (n == 0 || !room(n)) return;
    std::memcpy(buffer_->text + buffer_->length, bytes, n);
    advance(n);
  }
  void put(char c) {
    if (!room(1)) return;
    buffer_->text[buffer_->length] = c;
    advance(1);
  }
  void fill(char c, size_t n) {
    if (n == 0 || !room(n)) return;
    std::memset(buffer_->text + buffer_->length, c, n);
    advance(n);
  }

 private:
  bool room(size_t n) {
    if (failed_) return false;
    if (static_cast<size_t>(buffer_->length) + n < buffer_->capacity) return true;
    if (!xrt_strbuf_reserve(buffer_, n).ok()) failed_ = true;
    return !failed_;
  }
  void advance(size_t n) {
    buffer_->length += static_cast<uint32_t>(n);
    buffer_->text[buffer_->length] = '\0';
  }

  XrtStrbuf* buffer_;
  bool failed_ = false;
};

struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  bool bang = false;
  bool width_star = false;
  int width = 0;
  int precision = -1;  // -1: absent
  int length = 0;      // 0 none, 'l', 'L' (ll), 'h', 'H' (hh)
};

bool is_conversion(unsigned char c) { return c != 0 && std::strchr("diuoxXbpcswfeEgGh%", c); }

// Spaces around a body of body_length bytes up to the width; the body is written by emit.
template <class Emit>
void padded(Out& out, const Conversion& conv, size_t body_length, Emit emit) {
  size_t pad = conv.width > 0 && static_cast<size_t>(conv.width) > body_length
                   ? static_cast<size_t>(conv.width) - body_length
                   : 0;
  if (!conv.left) out.fill(' ', pad);
  emit();
  if (conv.left) out.fill(' ', pad);
}

// The digits of magnitude in Base written backwards so that the last one ends at end; returns
// their count (at least one: zero prints "0"). Base is a constant, so that every division is a
// multiplication, and values that fit in 32 bits are divided in 32 bits.
template <unsigned Base>
size_t write_digits(uint64_t magnitude, const char* digit_chars, char* end) {
  char* p = end;
  while (magnitude > UINT32_MAX) {
    *--p = digit_chars[magnitude % Base];
    magnitude /= Base;
  }
  auto low = static_cast<uint32_t>(magnitude);
  do {
    *--p = digit_chars[low % Base];
    low /= Base;
  } while (low != 0);
  return static_cast<size_t>(end - p);
}

// Longest integer body: the "0x" prefix, a sign, zeros up to the widest width and 64 binary
// digits.
constexpr size_t kIntegerBodyMax = 2 + 1 + kMaxNumberWidth + 64;

void format_integer(Out& out, Conversion conv, uint64_t magnitude, bool negative, bool is_signed,
                    unsigned base, bool upper, const char* prefix) {
  if (conv.width > kMaxNumberWidth) conv.width = kMaxNumberWidth;
  const char* digit_chars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The body is built backwards from the end: digits, zeros, sign, prefix.
  char body[kIntegerBodyMax];
  char* end = body + sizeof(body);
  size_t count = 0;
  switch (base) {
    case 10:
      count = write_digits<10>(magnitude, digit_chars, end);
      break;
    case 16:
      count = write_digits<16>(magnitude, digit_chars, end);
      break;
    case 8:
      count = write_digits<8>(magnitude, digit_chars, end);
      break;
    default:
      count = write_digits<2>(magnitude, digit_chars, end);
      break;
  }
  bool zero_value = magnitude == 0;

  char sign = 0;
  if (is_signed) {
    if (negative) {
      sign = '-';
    } else if (conv.plus) {
      sign = '+';
    } else if (conv.space) {
      sign = ' ';
    }
  }
  int precision = conv.precision;
  if (conv.zero) {
    int raised = conv.width - (sign != 0 ? 1 : 0);
    if (raised > precision) precision = raised;
  }
  size_t zeros = precision > 0 && static_cast<size_t>(precision) > count
                     ? static_cast<size_t>(precision) - count
                     : 0;
  char* start = end - count;
  // Most numbers have no zeros, sign or prefix: no call for what is not there.
  if (zeros != 0) {
    start -= zeros;
    std::memset(start, '0', zeros);
  }
  if (sign != 0) *--start = sign;
  if (prefix != nullptr && !zero_value) {
    for (size_t i = std::strlen(prefix); i > 0; --i) *--start = prefix[i - 1];
  }
  size_t length = static_cast<size_t>(end - start);
  padded(out, conv, length, [&] { out.put(start, length); });
}

// Scales v (positive, finite or infinite) into [1, 10) by steps of 10^32, 10^8 and 10; returns
// the decimal exponent (above the infinity limit for an infinite value).
int scale_to_unit(double* value) {
  double v = *value;
  int exponent = 0;
  while (v >= 1e32 && exponent <= kInfinityExponent) {
    v /= 1e32;
    exponent += 32;
  }
  while (v >= 1e8 && exponent <= kInfinityExponent) {
    v /= 1e8;
    exponent += 8;
  }
  while (v >= 10.0 && exponent <= kInfinityExponent) {
    v /= 10.0;
    exponent += 1;
  }
  while (v < 1e-32) {
    v *= 1e32;
    exponent -= 32;
  }
  while (v < 1e-8) {
    v *= 1e8;
    exponent -= 8;
  }
  while (v < 1.0) {
    v *= 10.0;
    exponent -= 1;
  }
  *value = v;
  return exponent;
}

// The 16 significant digits of a scaled value in [1, 10) (zero gives zeros).
void significant_digits(double scaled, char* digits) {
  double product = scaled * 1e15;
  uint64_t n = product <= 0.0 ? 0 : static_cast<uint64_t>(product);
  if (n > 9999999999999999ull) n = 9999999999999999ull;
  for (int i = kSignificantDigits - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + n % 10u);
    n /= 10u;
  }
}

// Collects a floating-point body in a local array; bodies are at most a few hundred bytes.
class Body {
 public:
  void put(char c) {
    if (length_ < sizeof(text_)) text_[length_++] = c;
  }
  size_t length() const { return length_; }
  const char* text() const { return text_; }
  char last() const { return length_ == 0 ? '\0' : text_[length_ - 1]; }
  void drop_last() { --length_; }
  size_t find(char c) const {
    for (size_t i = 0; i < length_; ++i) {
      if (text_[i] == c) return i;
    }
    return length_;
  }

 private:
  char text_[512];
  size_t length_ = 0;
};

char digit_at(const char* digits, int index) {
  return (index >= 0 && index < kSignificantDigits) ? digits[index] : '0';
}

// Fixed notation of d.ddd x 10^exponent with the given number of decimals.
void fixed_body(Body& body, const char* digits, int exponent, int decimals, bool point) {
  if (exponent < 0) {
    body.put('0');
  } else {
    for (int i = 0; i <= exponent; ++i) body.put(digit_at(digits, i));
  }
  if (point) body.put('.');
  for (int j = 1; j <= decimals; ++j) body.put(digit_at(digits, exponent + j));
}

// Mantissa of exponent notation with the given number of decimals (the exponent comes later).
void mantissa_body(Body& body, const char* digits, int decimals, bool point) {
  body.put(digits[0]);
  if (point) body.put('.');
  for (int j = 1; j <= decimals; ++j) body.put(digit_at(digits, j));
}

void exponent_suffix(Body& body, char letter, int exponent) {
  body.put(letter);
  body.put(exponent < 0 ? '-' : '+');
  unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  if (magnitude >= 100) body.put(static_cast<char>('0' + magnitude / 100));
  body.put(static_cast<char>('0' + magnitude / 10 % 10));
  body.put(static_cast<char>('0' + magnitude % 10));
}

// Removes trailing zeros after the decimal point, then the point itself (or keeps ".0").
void trim_general(Body& body, bool keep_point_zero) {
  if (body.find('.') == body.length()) {
    if (keep_point_zero) {
      body.put('.');
      body.put('0');
    }
    return;
  }
  while (body.last() == '0') body.drop_last();
  if (body.last() == '.') {
    if (keep_point_zero) {
      body.put('0');
    } else {
      body.drop_last();
    }
  }
}

void format_float(Out& out, Conversion conv, char conversion, double value) {
  if (conv.width > kMaxNumberWidth) conv.width = kMaxNumberWidth;
  bool general = conversion == 'g' || conversion == 'G';
  bool upper = conversion == 'E' || conversion == 'G';
  int precision = conv.precision < 0 ? 6 : conv.precision;
  if (precision > kMaxFloatPrecision) precision = kMaxFloatPrecision;
  if (general && precision > 0) --precision;

  char sign = 0;
  if (value < 0) {
    sign = '-';
  } else if (conv.plus) {
    sign = '+';
  } else if (conv.space) {
    sign = ' ';
  }

  double v = std::fabs(value);
  int exponent = 0;
  char digits[kSignificantDigits];
  bool nan = std::isnan(value);
  if (!nan && v != 0.0) {
    if (conversion == 'f') v += 0.5 * std::pow(10.0, -precision);
    exponent = scale_to_unit(&v);
    if (exponent <= kInfinityExponent && conversion != 'f') {
      v += 0.5 * std::pow(10.0, -precision);
      if (v >= 10.0) {
        v /= 10.0;
        ++exponent;
      }
    }
  } else {
    v = 0.0;
  }
  if (nan || exponent > kInfinityExponent) {
    const char* word = nan ? "NaN" : "Inf";
    size_t body = 3 + (sign != 0 ? 1 : 0);
    padded(out, conv, body, [&] {
      if (sign != 0) out.put(sign);
      out.put(word, 3);
    });
    return;
  }
  significant_digits(v, digits);

  Body body;
  bool point = precision >= 1 || conv.alt || conv.bang;
  char letter = upper ? 'E' : 'e';
  if (conversion == 'f') {
    fixed_body(body, digits, exponent, precision, point);
  } else if (!general) {
    mantissa_body(body, digits, precision, point);
    exponent_suffix(body, letter, exponent);
  } else if (exponent < -4 || exponent > precision) {
    mantissa_body(body, digits, precision, point);
    if (!conv.alt) trim_general(body, conv.bang);
    exponent_suffix(body, letter, exponent);
  } else {
    int decimals = precision - exponent;
    fixed_body(body, digits, exponent, decimals, decimals >= 1 || conv.alt || conv.bang);
    if (!conv.alt) trim_general(body, conv.bang);
  }

  size_t length = body.length() + (sign != 0 ? 1 : 0);
  if (conv.zero && !conv.left && conv.width > 0 && static_cast<size_t>(conv.width) > length) {
    size_t zeros = static_cast<size_t>(conv.width) - length;
    if (sign != 0) out.put(sign);
    out.fill('0', zeros);
    out.put(body.text(), body.length());
    return;
  }
  padded(out, conv, length, [&] {
    if (sign != 0) out.put(sign);
    out.put(body.text(), body.length());
  });
}

void format_text(Out& out, const Conversion& conv, const char* text, bool word) {
  if (text == nullptr) text = "(null)";
  if (word) {
    while (*text != 0 && static_cast<unsigned char>(*text) <= 32u) ++text;
  }
  size_t limit = static_cast<size_t>(-1);
  if (conv.precision >= 0) {
    limit = static_cast<size_t>(conv.precision);
  } else if (!word && conv.width_star) {
    limit = static_cast<size_t>(conv.width);
  }
  size_t length = 0;
  if (word) {
    while (length<limit&& static_cast<unsigned char>(text[length])> 32u) ++length;
  } else if (limit == static_cast<size_t>(-1)) {
    length = std::strlen(text);
  } else {
    // A limited text need not be terminated within the limit: read no further than it.
    const void* nul = std::memchr(text, 0, limit);
    length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : limit;
  }
  padded(out, conv, length, [&] { out.put(text, length); });
}

void format_char(Out& out, const Conversion& conv, uint32_t code_point) {
  char encoded[3];
  size_t length = 0;
  if (code_point != 0 && code_point <= 0xFFFFu) length = utf8::encode(code_point, encoded);
  size_t repeat =
      (code_point < 0x80u && conv.precision > 1) ? static_cast<size_t>(conv.precision) : 1;
  if (length == 0) repeat = 0;
  padded(out, conv, length * repeat, [&] {
    if (length == 1) {
      out.fill(encoded[0], repeat);
    } else {
      out.put(encoded, length);
    }
  });
}

// Reads decimal digits, saturating well below overflow.
int read_number(const unsigned char** position) {
  const unsigned char* p = *position;
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  *position = p;
  return value;
}

int clamp_star(int value) {
  if (value < 0) value = value == -2147483647 - 1 ? 2147483647 : -value;
  return value;
}

// Copies the run of ordinary characters at *position up to the next '%' or the end; false when
// an invalid UTF-8 sequence ends the run (what came before it is still copied, and the formatting
// stops there).
bool copy_literal_run(Out& out, const unsigned char** position) {
  const unsigned char* p = *position;
  const unsigned char* start = p;
  bool valid = true;
  while (*p != 0 && *p != '%') {
    if (*p < 0x80u) {
      ++p;
      continue;
    }
    uint32_t code_point = 0;
    unsigned length = utf8::decode(p, &code_point);
    if (length == 0) {
      valid = false;
      break;
    }
    p += length;
  }
  out.put(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  *position = p;
  return valid;
}

// Reads the flags, width, precision and length of a conversion at *position (just after its
// '%'), taking '*' arguments from args; *position is left on the conversion character.
Conversion parse_conversion(const unsigned char** position, va_list* args) {
  const unsigned char* p = *position;
  Conversion conv;
  for (;; ++p) {
    if (*p == '-') {
      conv.left = true;
    } else if (*p == '+') {
      conv.plus = true;
    } else if (*p == ' ') {
      conv.space = true;
    } else if (*p == '#') {
      conv.alt = true;
    } else if (*p == '0') {
      conv.zero = true;
    } else if (*p == '!') {
      conv.bang = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    int width = va_arg(*args, int);
    if (width < 0) conv.left = true;
    conv.width = clamp_star(width);
    conv.width_star = true;
    ++p;
  } else {
    conv.width = read_number(&p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      conv.precision = clamp_star(va_arg(*args, int));
      ++p;
    } else {
      conv.precision = read_number(&p);
    }
  }
  if (*p == 'l') {
    ++p;
    conv.length = 'l';
    if (*p == 'l') {
      ++p;
      conv.length = 'L';
    }
  } else if (*p == 'h') {
    // "h" is both a length and a conversion: it is a length when a conversion follows it.
    if (p[1] == 'h' && is_conversion(p[2])) {
      conv.length = 'H';
      p += 2;
    } else if (is_conversion(p[1])) {
      conv.length = 'h';
      p += 1;
    }
  }
  *position = p;
  return conv;
}

// %d, %i and %h: a signed integer of the conversion's length.
void format_signed(Out& out, const Conversion& conv, va_list* args) {
  int64_t value = 0;
  switch (conv.length) {
    case 'L':
      value = va_arg(*args, long long);
      break;
    case 'l':
      value = va_arg(*args, long);
      break;
    default:
      value = va_arg(*args, int);
      break;
  }
  if (conv.length == 'h') value = static_cast<int16_t>(value);
  if (conv.length == 'H') value = static_cast<int8_t>(value);
  uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  format_integer(out, conv, magnitude, value < 0, true, 10, false, nullptr);
}

// %u, %o, %x, %X and %b: an unsigned integer of the conversion's length in its base, with the
// '#' prefix of octal and hexadecimal.
void format_unsigned(Out& out, const Conversion& conv, unsigned char conversion, va_list* args) {
  uint64_t value = 0;
  switch (conv.length) {
    case 'L':
      value = va_arg(*args, unsigned long long);
      break;
    case 'l':
      value = va_arg(*args, unsigned long);
      break;
    default:
      value = va_arg(*args, unsigned int);
      break;
  }
  if (conv.length == 'h') value = static_cast<uint16_t>(value);
  if (conv.length == 'H') value = static_cast<uint8_t>(value);
  unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : conversion == 'b' ? 2 : 16;
  const char* prefix = nullptr;
  if (conv.alt) {
    if (conversion == 'o') prefix = "0";
    if (conversion == 'x') prefix = "0x";
    if (conversion == 'X') prefix = "0X";
  }
  format_integer(out, conv, value, false, false, base, conversion == 'X', prefix);
}

// Writes one conversion whose character sits at *position, taking its argument from args;
// *position moves past the character. False when an unknown conversion is an invalid UTF-8
// sequence, which ends the formatting.
bool format_conversion(Out& out, Conversion conv, const unsigned char** position, va_list* args) {
  const unsigned char* p = *position;
  unsigned char conversion = *p;
  bool is_string = conversion == 's' || conversion == 'w';
  if (!is_string && conv.precision > kMaxPrecision) conv.precision = kMaxPrecision;
  ++p;
  switch (conversion) {
    case 'd':
    case 'i':
    case 'h':
      format_signed(out, conv, args);
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'b':
      format_unsigned(out, conv, conversion, args);
      break;
    case 'p': {
      uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
      format_integer(out, conv, value, false, false, 16, true, conv.alt ? "0x" : nullptr);
      break;
    }
    case 'c':
      format_char(out, conv, va_arg(*args, unsigned int));
      break;
    case 's':
    case 'w':
      format_text(out, conv, va_arg(*args, const char*), conversion == 'w');
      break;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      format_float(out, conv, static_cast<char>(conversion), va_arg(*args, double));
      break;
    case '%':
      padded(out, conv, 1, [&] { out.put('%'); });
      break;
    default: {
      // Unknown conversion: "%" and the character itself.
      out.put('%');
      uint32_t code_point = 0;
      unsigned length = conversion < 0x80u ? 1u : utf8::decode(p - 1, &code_point);
      if (length == 0) return false;
      out.put(reinterpret_cast<const char*>(p - 1), length);
      p += length - 1;
      break;
    }
  }
  *position = p;
  return true;
}

// The engine proper: ordinary runs and conversions in turn until the format ends, an invalid
// sequence stops it or the buffer fails to grow; false in that last case.
bool format_into(XrtStrbuf* buffer, const char* format, va_list arguments) {
  Out out(buffer);
  va_list args;
  va_copy(args, arguments);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(format);
  while (*p != 0 && !out.failed()) {
    if (*p != '%') {
      if (!copy_literal_run(out, &p)) break;
      continue;
    }
    ++p;  // the '%'
    Conversion conv = parse_conversion(&p, &args);
    if (*p == 0) {
      out.put('%');
      break;
    }
    if (!format_conversion(out, conv, &p, &args)) break;
  }
  va_end(args);
  return !out.failed();
}

}  // namespace

Status xrt_format(XrtStrbuf* buffer, const char* format, va_list arguments) {
  if (buffer == nullptr || format == nullptr) return kOk;
  format_into(buffer, format, arguments);
  return kOk;
}

Status xrt_strbuf_printf(XrtStrbuf* buffer, const char* format, ...) {
  if (buffer == nullptr) {
    // The failure is the string buffer's: the formatted print belongs to its interface.
    return fail_at("xrt_strbuf", __LINE__, kStrbufInvalidArg);
  }
  if (format == nullptr) return kOk;
  uint32_t before = buffer->length;
  va_list arguments;
  va_start(arguments, format);
  bool ok = format_into(buffer, format, arguments);
  va_end(arguments);
  if (!ok) {
    xrt_strbuf_truncate(buffer, before).ignore();
    return kStrbufNoMemory;
  }
  return kOk;
}

size_t xrt_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
  if (buffer == nullptr || size == 0) return 0;
  if (format == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  alignas(XrtStrbuf) char stack[kSnprintfStack];
  XrtStrbuf* strbuf = nullptr;
  if (!xrt_strbuf_create(&strbuf, stack, sizeof(stack)).ok()) {
    buffer[0] = '\0';
    return 0;
  }
  format_into(strbuf, format, arguments);
  size_t length = strbuf->length;
  size_t copied = length < size - 1 ? length : size - 1;
  if (copied != 0) std::memcpy(buffer, strbuf->text, copied);
  buffer[copied] = '\0';
  xrt_strbuf_destroy(strbuf).ignore();
  return length == 0 ? 0 : length + 1;
}

size_t xrt_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  size_t result = xrt_vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

}  // namespace orvex
