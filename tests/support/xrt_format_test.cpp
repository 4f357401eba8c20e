// The format engine against the C library on generated combinations where the two agree, and
// against a table where this engine differs on purpose.
#include "support/xrt_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "manager/quor_manager_testing.h"
#include "support/xrt_strbuf.h"

// The formats of this file are built at run time on purpose.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace orvex {
namespace {

class FormatTest : public ::testing::Test {
 protected:
  testing::TestManager manager_;
};

std::string ours(const char* format, ...) {
  std::vector<char> buffer(4096);
  va_list arguments;
  va_start(arguments, format);
  size_t result = xrt_vsnprintf(buffer.data(), buffer.size(), format, arguments);
  va_end(arguments);
  std::string text(buffer.data());
  // The result is the full length + 1, or 0 for an empty output.
  EXPECT_EQ(result, text.empty() ? 0 : text.size() + 1) << format;
  return text;
}

// Collects mismatches so that a broken engine reports a readable handful, not thousands.
class Comparison {
 public:
  template <class T>
  void check(const std::string& format, T value) {
    char expected[1024];
    std::snprintf(expected, sizeof(expected), format.c_str(), value);
    std::string actual = ours(format.c_str(), value);
    ++checked_;
    if (actual != expected && ++mismatches_ <= 20) {
      ADD_FAILURE() << "format \"" << format << "\": C gives \"" << expected << "\", ours \""
                    << actual << "\"";
    }
  }
  template <class T>
  void check_star(const std::string& format, int star, T value) {
    char expected[1024];
    std::snprintf(expected, sizeof(expected), format.c_str(), star, value);
    std::string actual = ours(format.c_str(), star, value);
    ++checked_;
    if (actual != expected && ++mismatches_ <= 20) {
      ADD_FAILURE() << "format \"" << format << "\" (* = " << star << "): C gives \"" << expected
                    << "\", ours \"" << actual << "\"";
    }
  }
  ~Comparison() { EXPECT_EQ(mismatches_, 0u) << "of " << checked_ << " combinations"; }
  size_t checked() const { return checked_; }

 private:
  size_t checked_ = 0;
  size_t mismatches_ = 0;
};

std::vector<std::string> flag_sets(const char* flags) {
  std::vector<std::string> sets;
  size_t n = std::strlen(flags);
  for (unsigned mask = 0; mask < (1u << n); ++mask) {
    std::string set;
    for (size_t i = 0; i < n; ++i) {
      if (mask & (1u << i)) set += flags[i];
    }
    sets.push_back(set);
  }
  return sets;
}

bool has(const std::string& flags, char flag) { return flags.find(flag) != std::string::npos; }

// Integer conversions. Left out, because this engine differs there by design: "0" together with
// a precision or with "-", "#" together with "0" or (for octal) with a precision, and a zero
// value with precision 0.
TEST_F(FormatTest, IntegersAgreeWithTheCLibrary) {
  Comparison comparison;
  const std::vector<std::string> widths = {"", "1", "5", "12"};
  const std::vector<std::string> precisions = {"", ".0", ".1", ".3", ".8"};
  const std::vector<int> signed_values = {0, 1, -1, 7, 42, -42, 255, 100000, INT_MAX, INT_MIN};
  const std::vector<unsigned> unsigned_values = {0u, 1u, 8u, 255u, 0x1A2Bu, 4000000000u, UINT_MAX};
  for (const std::string& flags : flag_sets("-+ #0")) {
    for (const std::string& width : widths) {
      for (const std::string& precision : precisions) {
        bool zero = has(flags, '0');
        if (zero && (!precision.empty() || has(flags, '-'))) continue;
        for (const char* length : {"", "l", "h", "hh", "ll"}) {
          for (char conversion : std::string("diuoxX")) {
            bool is_signed = conversion == 'd' || conversion == 'i';
            if (has(flags, '#') && (is_signed || conversion == 'u')) continue;
            if (has(flags, '#') && zero) continue;
            if (has(flags, '#') && conversion == 'o' && !precision.empty()) continue;
            std::string format = "[%" + flags + width + precision + length + conversion + "]";
            bool zero_precision = precision == ".0";
            std::string len(length);
            // The value as the length leaves it, for the zero-with-precision-0 exclusion.
            auto kept_value = [&](long long value) {
              if (len == "h") return static_cast<long long>(static_cast<uint16_t>(value));
              if (len == "hh") return static_cast<long long>(static_cast<uint8_t>(value));
              return value;
            };
            if (is_signed) {
              for (int value : signed_values) {
                if (zero_precision && kept_value(value) == 0) continue;
                if (len == "ll") {
                  comparison.check(format, static_cast<long long>(value) * 3000000011LL);
                } else if (len == "l") {
                  comparison.check(format, static_cast<long>(value));
                } else {
                  comparison.check(format, value);
                }
              }
            } else {
              for (unsigned value : unsigned_values) {
                if (zero_precision && kept_value(value) == 0) continue;
                if (len == "ll") {
                  comparison.check(format, static_cast<unsigned long long>(value) * 4294967311ULL);
                } else if (len == "l") {
                  comparison.check(format, static_cast<unsigned long>(value));
                } else {
                  comparison.check(format, value);
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(comparison.checked(), 10000u);
}

TEST_F(FormatTest, StarWidthAndPrecisionAgreeForIntegers) {
  Comparison comparison;
  for (int star : {-8, -1, 0, 3, 9}) {
    comparison.check_star("[%*d]", star, -42);
    comparison.check_star("[%-*x]", star, 255u);
    if (star >= 0) comparison.check_star("[%.*d]", star, 42);  // negative: see the table
  }
}

TEST_F(FormatTest, CharactersAndTextsAgreeWithTheCLibrary) {
  Comparison comparison;
  const std::vector<std::string> texts = {"", "a", "abcdef", "h\xC3\xA9llo w\xC3\xB6rld",
                                          std::string(300, 'x')};
  for (const char* flags : {"", "-"}) {
    for (const char* width : {"", "1", "4", "10"}) {
      for (int c : {'A', 'z', ' ', '%', '~'}) {
        comparison.check(std::string("[%") + flags + width + "c]", c);
      }
      for (const char* precision : {"", ".0", ".2", ".5", ".40"}) {
        std::string format = std::string("[%") + flags + width + precision + "s]";
        for (const std::string& text : texts) comparison.check(format, text.c_str());
      }
    }
  }
  EXPECT_GT(comparison.checked(), 150u);
}

// The number of significant digits a conversion keeps, from the decimal digits of the value
// (value = 0.digits x 10^exponent10).
int kept_digits(char conversion, int precision, int exponent10) {
  if (conversion == 'f') return exponent10 + precision;
  if (conversion == 'e' || conversion == 'E') return precision + 1;
  return precision == 0 ? 1 : precision;  // g, G
}

// True when rounding to `kept` digits is an exact tie (the dropped digits are a 5 and zeros):
// this engine rounds halves up, the C library to even on the exact binary value.
bool is_tie(const std::string& digits, int kept) {
  if (kept < 0 || kept >= static_cast<int>(digits.size())) return false;
  return kept == static_cast<int>(digits.size()) - 1 && digits[static_cast<size_t>(kept)] == '5';
}

struct DecimalValue {
  double value;
  std::string digits;  // significant digits, no leading or trailing zeros ("" for zero)
  int exponent10;      // value = 0.digits x 10^exponent10
};

// Values with at most nine significant digits over a wide range of magnitudes.
std::vector<DecimalValue> decimal_values() {
  std::vector<DecimalValue> values;
  const std::vector<std::string> mantissas = {
      "1", "15", "25", "5", "999999", "123456789", "314159", "271828183", "7", "4999", "100001"};
  for (const std::string& mantissa : mantissas) {
    for (int exponent = -9; exponent <= 9; exponent += 2) {
      DecimalValue v;
      std::string text = "0." + mantissa + "e" + std::to_string(exponent);
      v.value = std::strtod(text.c_str(), nullptr);
      v.digits = mantissa;
      while (!v.digits.empty() && v.digits.back() == '0') v.digits.pop_back();
      v.exponent10 = exponent;
      values.push_back(v);
      DecimalValue negative = v;
      negative.value = -v.value;
      values.push_back(negative);
    }
  }
  values.push_back(DecimalValue{0.0, "", 0});
  return values;
}

// Floating-point conversions. Left out: exact ties, more than 15 kept significant digits (this
// engine generates 16 at most), NaN, infinities and negative zero (see the table).
TEST_F(FormatTest, FloatingPointAgreesWithTheCLibrary) {
  Comparison comparison;
  const std::vector<DecimalValue> values = decimal_values();
  const std::vector<int> precisions = {-1, 0, 1, 3, 6, 9};
  for (const std::string& flags : flag_sets("-+ #0")) {
    for (const char* width : {"", "8", "20"}) {
      for (int precision : precisions) {
        for (char conversion : std::string("feEgG")) {
          std::string format = "[%" + flags + width +
                               (precision < 0 ? std::string() : "." + std::to_string(precision)) +
                               conversion + "]";
          int effective = precision < 0 ? 6 : precision;
          for (const DecimalValue& v : values) {
            int kept =
                kept_digits(static_cast<char>(std::tolower(conversion)), effective, v.exponent10);
            if (!v.digits.empty() && (kept > 15 || is_tie(v.digits, kept))) continue;
            // With "#", the C library here drops the zeros of a %g mantissa whose rounding
            // carried into the next power of ten ("1.e+03" for 999.999 at precision 3).
            if (has(flags, '#') && std::tolower(conversion) == 'g' && v.digits == "999999" &&
                kept < 6) {
              continue;
            }
            comparison.check(format, v.value);
          }
        }
      }
    }
  }
  EXPECT_GT(comparison.checked(), 50000u);
}

struct TableCase {
  std::string expected;
  std::string actual;
};

void expect_table(const std::vector<TableCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
  }
}

TEST_F(FormatTest, ConversionsOfThisEngine) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  expect_table({
      // Binary.
      {"101", ours("%b", 5u)},
      {"0", ours("%b", 0u)},
      {"00000101", ours("%08b", 5u)},
      {"  101", ours("%5b", 5u)},
      {"11111111111111111111111111111111", ours("%b", UINT_MAX)},
      {"1", ours("%llb", 1ull)},
      // Words.
      {"hello", ours("%w", "  \t hello world")},
      {"hel", ours("%.3w", "hello")},
      {"(null)", ours("%w", static_cast<const char*>(nullptr))},
      {"   ab", ours("%5w", "\nab c")},
      {"ab  |", ours("%-4w|", "ab")},
      {"", ours("%w", "   ")},
      // Pointers: upper-case hexadecimal, "#" prefixes 0x, no prefix for zero.
      {"1A2B", ours("%p", reinterpret_cast<void*>(0x1A2B))},
      {"0x1A2B", ours("%#p", reinterpret_cast<void*>(0x1A2B))},
      {"0", ours("%#p", static_cast<void*>(nullptr))},
      {"0000ABCD", ours("%08p", reinterpret_cast<void*>(0xABCD))},
      // The "!" flag: a point and one zero after trimming.
      {"1.0", ours("%!g", 1.0)},
      {"1.5", ours("%!g", 1.5)},
      {"100000.0", ours("%!g", 100000.0)},
      {"1.0e+06", ours("%!g", 1000000.0)},
      {"1.00000", ours("%#!g", 1.0)},
      {"3.", ours("%!.0f", 3.0)},
      {"2.e+00", ours("%!.0e", 2.0)},
      // NaN and infinities.
      {"NaN", ours("%f", nan)},
      {"  NaN", ours("%5e", nan)},
      {"NaN  |", ours("%-5g|", nan)},
      {"+NaN", ours("%+f", nan)},
      {"Inf", ours("%f", inf)},
      {"+Inf", ours("%+f", inf)},
      {"-Inf", ours("%f", -inf)},
      {"   Inf", ours("%06f", inf)},
      {"-Inf", ours("%E", -inf)},
      {" Inf", ours("% G", inf)},
      // Unknown conversions and a percent sign at the end.
      {"%q", ours("%q")},
      {"a%qb", ours("a%qb")},
      {"%q", ours("%-5q")},
      {"%", ours("%")},
      {"abc%", ours("abc%")},
      {"%", ours("%5")},
      {"%\xC3\xA9", ours("%\xC3\xA9")},
      {"100%", ours("100%%")},
      // "h": a conversion of its own, or a length before a conversion.
      {"70000", ours("%h", 70000)},
      {"4464", ours("%hd", 70000)},
      {"4464", ours("%hh", 70000)},  // length h, conversion h
      {"44", ours("%hhd", 300)},
      {"-1", ours("%hhd", 255)},
      {"ff", ours("%hhx", 0x1FFu)},
      // Characters are code points; precision repeats an ASCII character.
      {"\xC3\xA9", ours("%c", 0xE9)},
      {"\xE2\x82\xAC", ours("%c", 0x20AC)},
      {"xxx", ours("%.3c", 'x')},
      {"  xxx", ours("%5.3c", 'x')},
      {"\xC3\xA9", ours("%.3c", 0xE9)},
      {"", ours("%c", 0x10000)},
      // Texts.
      {"(null)", ours("%s", static_cast<const char*>(nullptr))},
      {"(nu", ours("%.3s", static_cast<const char*>(nullptr))},
      {"abc", ours("%.3s", "abcdef")},
      {"abc", ours("%*s", 3, "abcdef")},  // a width by "*" limits the bytes
      {"     abc", ours("%*s", 8, "abc")},
      {"ab   ", ours("%*s", -5, "ab")},
      {"abcd", ours("%*.4s", 2, "abcdef")},
      {"abcdef", ours("%3s", "abcdef")},
      // Integers where this engine differs from the C library.
      {"0", ours("%.0d", 0)},
      {"00042", ours("%-05d", 42)},
      {"00000042", ours("%08.3d", 42)},
      {"0x00000000ff", ours("%#010x", 255u)},
      {"0010", ours("%#.3o", 8u)},
      {"007", ours("%.*d", -3, 7)},
      {"-9223372036854775808", ours("%lld", LLONG_MIN)},
      {"ffffffffffffffff", ours("%llx", ULLONG_MAX)},
      // Floating point where this engine differs: halves round up, 16 significant digits.
      {"3", ours("%.0f", 2.5)},
      {"0.3", ours("%.1f", 0.25)},
      {"1.13e+00", ours("%.2e", 1.125)},
      {"0.10000000000000000000", ours("%.20f", 0.1)},
      {"0.000000", ours("%f", -0.0)},
  });
}

TEST_F(FormatTest, EdgeCasesOfTheEngine) {
  const double inf = std::numeric_limits<double>::infinity();
  expect_table({
      {"(null)", ours("%s", static_cast<const char*>(nullptr))},
      {"abc", ours("%.3s", "abcdef")},
      {"   42", ours("%5d", 42)},
      {"42   ", ours("%-5d", 42)},
      {"-0042", ours("%05d", -42)},
      {"0xff", ours("%#x", 255u)},
      {"0", ours("%#x", 0u)},
      {"00001A2B", ours("%08X", 0x1A2Bu)},
      {"100000", ours("%g", 100000.0)},
      {"1e+06", ours("%g", 1000000.0)},
      {"1.0", ours("%!g", 1.0)},
      {"Inf", ours("%f", inf)},
      {"+Inf", ours("%+f", inf)},
      {"-Inf", ours("%f", -inf)},
      {"%q", ours("%q")},
  });
}

// Values above 32 bits in every base, and the longest bodies an integer can have: the widest
// zero padding behind a prefix, and the most zeros in front of 64 binary digits.
TEST_F(FormatTest, WideIntegersInEveryBase) {
  const unsigned long long top = 0x8000000000000001ull;
  expect_table({
      {"1" + std::string(62, '0') + "1", ours("%llb", top)},
      {std::string(64, '1'), ours("%llb", ULLONG_MAX)},
      {"1777777777777777777777", ours("%llo", ULLONG_MAX)},
      {"ffffffffffffffff", ours("%llx", ULLONG_MAX)},
      {"0X8000000000000001", ours("%#llX", top)},
      {"18446744073709551615", ours("%llu", ULLONG_MAX)},
      {"-9223372036854775808", ours("%lld", LLONG_MIN)},
      {"+9223372036854775807", ours("%+lld", LLONG_MAX)},
      {"4294967296", ours("%llu", 0x100000000ull)},
      {"0x" + std::string(339, '0') + "1", ours("%#0400x", 1u)},
      {"-" + std::string(338, '0') + "1", ours("%0400d", -1)},
      {std::string(246, '0') + std::string(64, '1'), ours("%.400llb", ULLONG_MAX)},
      {std::string(276, ' ') + std::string(64, '1'), ours("%400llb", ULLONG_MAX)},
  });
}

TEST_F(FormatTest, LimitsOfWidthAndPrecision) {
  // Precision above 310 is lowered to 310 (not for texts); numbers pad to 340 at most.
  std::string digits = ours("%.400d", 1);
  EXPECT_EQ(digits, std::string(309, '0') + "1");
  EXPECT_EQ(ours("%400d", 1).size(), 340u);
  EXPECT_EQ(ours("%400f", 1.0).size(), 340u);
  EXPECT_EQ(ours("%400s", "a").size(), 400u);
  std::string long_text(500, 'y');
  EXPECT_EQ(ours("%.450s", long_text.c_str()).size(), 450u);
  // Floating-point precision of 166 or more is 165.
  EXPECT_EQ(ours("%.200f", 1.0), "1." + std::string(165, '0'));
  // Three exponent digits from 100.
  EXPECT_EQ(ours("%e", 1e100), "1.000000e+100");
  EXPECT_EQ(ours("%E", 2.5e-200), "2.500000E-200");
  EXPECT_EQ(ours("%g", 1e-300), "1e-300");
  // The largest and smallest doubles still scale.
  EXPECT_EQ(ours("%.3e", 1.7976931348623157e308), "1.798e+308");
  EXPECT_EQ(ours("%.2e", 4.9406564584124654e-324), "4.94e-324");
  // Beyond 16 significant digits only zeros are printed.
  std::string big = ours("%.0f", 1152921504606846976.0);  // 2^60
  ASSERT_EQ(big.size(), 19u);
  EXPECT_EQ(big.substr(0, 15), "115292150460684");
  EXPECT_EQ(big.substr(16), "000");
}

TEST_F(FormatTest, InvalidUtf8EndsTheFormatting) {
  EXPECT_EQ(ours("ab\xFF"
                 "cd"),
            "ab");
  EXPECT_EQ(ours("%d\x80 tail", 12), "12");
  EXPECT_EQ(ours("\xC3\xA9 ok"), "\xC3\xA9 ok");
  EXPECT_EQ(ours("x%\xF4\x90\x80\x80y"), "x%");  // above U+10FFFF
  EXPECT_EQ(ours("x\xF0\x80\x80\xAFy"), "x");    // overlong four-byte form
  // Four-byte characters are characters: copied, and after a "%" as an unknown conversion.
  EXPECT_EQ(ours("\xF0\x9F\x98\x80 %d", 5), "\xF0\x9F\x98\x80 5");
  EXPECT_EQ(ours("x%\xF0\x9F\x98\x80y"), "x%\xF0\x9F\x98\x80y");
}

TEST_F(FormatTest, SnprintfTruncatesAndReportsTheFullLength) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof(buffer));
  EXPECT_EQ(xrt_snprintf(buffer, 4, "abc%s", "def"), 7u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'Z');

  std::memset(buffer, 'Z', sizeof(buffer));
  EXPECT_EQ(xrt_snprintf(buffer, sizeof(buffer), "%s", ""), 0u);  // empty output
  EXPECT_STREQ(buffer, "");

  std::memset(buffer, 'Z', sizeof(buffer));
  EXPECT_EQ(xrt_snprintf(buffer, 0, "abc"), 0u);  // size 0: nothing written
  EXPECT_EQ(buffer[0], 'Z');
  EXPECT_EQ(xrt_snprintf(nullptr, 8, "abc"), 0u);
  EXPECT_EQ(xrt_snprintf(buffer, sizeof(buffer), nullptr), 0u);  // NULL format: empty buffer
  EXPECT_STREQ(buffer, "");

  // Longer than the stack part: the rest goes to the heap and is freed again.
  std::string expected(1000, '-');
  std::vector<char> large(2000);
  EXPECT_EQ(xrt_snprintf(large.data(), large.size(), "%s", expected.c_str()), 1001u);
  EXPECT_EQ(std::string(large.data()), expected);
}

TEST_F(FormatTest, SnprintfCutsShortSilentlyWhenTheHeapFails) {
  std::vector<char> large(2000);
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_from(1);
  size_t result =
      xrt_snprintf(large.data(), large.size(), "head %s", std::string(900, 'x').c_str());
  quor_manager_testing_alloc_reset();
  std::string text(large.data());
  EXPECT_EQ(text, "head ");  // the stack part held the head, the long text did not fit
  EXPECT_EQ(result, text.size() + 1);
}

TEST_F(FormatTest, StrbufPrintfAppendsAndReportsOutOfMemory) {
  XrtStrbuf* buffer = nullptr;
  ASSERT_OK(xrt_strbuf_create(&buffer, nullptr, 0));
  ASSERT_OK(xrt_strbuf_printf(buffer, "%d-%s", 12, "ab"));
  ASSERT_OK(xrt_strbuf_printf(buffer, "|%5.1f", 2.25));
  const char* text = nullptr;
  ASSERT_OK(xrt_strbuf_get(buffer, &text, nullptr));
  EXPECT_STREQ(text, "12-ab|  2.3");

  testing::for_each_alloc_failure(
      [&]() -> quor_status_t {
        return xrt_strbuf_printf(buffer, "%s", std::string(500, 'q').c_str()).code();
      },
      [&](const testing::AllocFailureStep& step) {
        const char* now = nullptr;
        ASSERT_OK(xrt_strbuf_get(buffer, &now, nullptr));
        if (step.injected) {
          EXPECT_EQ(step.status, kStrbufNoMemory);
          EXPECT_STREQ(now, "12-ab|  2.3");  // unchanged
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_EQ(std::string(now), "12-ab|  2.3" + std::string(500, 'q'));
        }
      },
      testing::AllocFailureOptions{[&] { xrt_strbuf_truncate(buffer, 11).ignore(); }});
  ASSERT_OK(xrt_strbuf_destroy(buffer));
}

TEST_F(FormatTest, FormatAlwaysReturnsZero) {
  XrtStrbuf* buffer = nullptr;
  ASSERT_OK(xrt_strbuf_create(&buffer, nullptr, 4));
  auto run = [&](const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Status status = xrt_format(buffer, format, arguments);
    va_end(arguments);
    return status;
  };
  EXPECT_TRUE(run("%s and %d", "one", 2).ok());
  const char* text = nullptr;
  ASSERT_OK(xrt_strbuf_get(buffer, &text, nullptr));
  EXPECT_STREQ(text, "one and 2");
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_from(1);
  EXPECT_TRUE(run("%s", std::string(100, 'z').c_str()).ok());  // cut short, still 0
  quor_manager_testing_alloc_reset();
  ASSERT_OK(xrt_strbuf_destroy(buffer));
}

}  // namespace
}  // namespace orvex
