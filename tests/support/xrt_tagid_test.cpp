// TAGID and id-list parsing: well-formed texts, every rejection rule, outputs on failure,
// logging and allocation failure.
#include "support/xrt_tagid.h"

#include <gtest/gtest.h>

#include <string>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "manager/quor_manager_testing.h"
#include "support/xrt_string.h"

namespace orvex {
namespace {

class TagidTest : public ::testing::Test {
 protected:
  testing::TestManager manager_;
};

// "3CD3" header; field 2 "123" (code 'M' = 'P' - 3); TUI "123456789" (code 'Q' = 'Z' - 9);
// field 4 "42" (code 'U' = 'W' - 2); TUI tag "ABCDEF01" (code 'P' = 'X' - 8).
constexpr const char* kCd3 = "3CD3M123Q123456789U42PABCDEF01";
// "31Z1" header, then field 1 "ab" (code 'W' = 'Y' - 2) and the fields of kCd3.
constexpr const char* k1z1 = "31Z1WabM123Q123456789U42PABCDEF01";

struct ParseCase {
  std::string text;
  uint32_t status;
  const char* tui;
  const char* tag;
};

TEST_F(TagidTest, ParseTable) {
  const ParseCase cases[] = {
      {kCd3, 0, "123456789", "ABCDEF01"},
      {k1z1, 0, "123456789", "ABCDEF01"},
      {"3cd3M123Q123456789U42PABCDEF01", 0, "123456789", "ABCDEF01"},  // header case ignored
      {"31z1WabM123Q123456789U42Pabcdef01", 0, "123456789", "abcdef01"},
      {std::string(kCd3) + "trailing text", 0, "123456789", "ABCDEF01"},
      {"3CD3PX12WWA", 0, "12", "A"},                    // 11 characters, the shortest kind accepted
      {"3CD3PZWX", kUtilsMalformed, nullptr, nullptr},  // 8 characters
      {"3CD3PY1WWA", kUtilsMalformed, nullptr, nullptr},  // exactly 10 characters
      {"3CD4M123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},  // other header
      {"3ABCM123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},
      {"4CD3XM123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},  // header length 4
      {"2CDM123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},
      {"ZCD3M123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},  // length 'Z' - '0'
      {" CD3M123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},  // below '0': huge
      // A code character above its letter: a negative length, rejected.
      {"3CD3M123[123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},
      {"3CD3Q123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},  // 'P' - 'Q' = -1
      {"3CD3M123Q123456789U42YABCDEF01", kUtilsMalformed, nullptr, nullptr},  // 'X' - 'Y' = -1
      // A TUI tag with a character that is not a hexadecimal digit.
      {"3CD3M123Q123456789U42PABCDEFG1", kUtilsMalformed, nullptr, nullptr},
      {"3CD3M123Q123456789U42PABCD F01", kUtilsMalformed, nullptr, nullptr},
      // The last field one character short.
      {"3CD3M123Q123456789U42PABCDEF0", kUtilsMalformed, nullptr, nullptr},
      // A TUI longer than the rest of the text.
      {"3CD3M123A123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},
      // Field 1 belongs to "1Z1" only: read as field 2 of a "CD3" text it is too long.
      {"3CD3WabM123Q123456789U42PABCDEF01", kUtilsMalformed, nullptr, nullptr},
      // Lengths count characters, not bytes.
      {"3CD3M123Q1234\xC3\xA9"
       "6789U42PABCDEF01",
       0,
       "1234\xC3\xA9"
       "6789",
       "ABCDEF01"},
      {"3CD3M123Q123456789U42PABCDEF\xFF", kUtilsMalformed, nullptr, nullptr},  // invalid UTF-8
  };
  for (const ParseCase& c : cases) {
    char* tui = reinterpret_cast<char*>(0x1);
    char* tag = reinterpret_cast<char*>(0x2);
    Status status = xrt_tagid_parse(c.text.c_str(), &tui, &tag);
    EXPECT_STATUS(status, c.status) << c.text;
    if (c.status == 0) {
      ASSERT_TRUE(status.ok()) << c.text;
      EXPECT_STREQ(tui, c.tui) << c.text;
      EXPECT_STREQ(tag, c.tag) << c.text;
      xrt_string_free(tui);
      xrt_string_free(tag);
    } else {
      EXPECT_EQ(tui, reinterpret_cast<char*>(0x1)) << c.text;
      EXPECT_EQ(tag, reinterpret_cast<char*>(0x2)) << c.text;
    }
  }
}

TEST_F(TagidTest, ParseWithoutOutputsAndWithNullOrEmptyText) {
  EXPECT_OK(xrt_tagid_parse(kCd3, nullptr, nullptr));
  char* tag = nullptr;
  ASSERT_OK(xrt_tagid_parse(kCd3, nullptr, &tag));
  EXPECT_STREQ(tag, "ABCDEF01");
  xrt_string_free(tag);
  EXPECT_STATUS(xrt_tagid_parse(nullptr, nullptr, nullptr), kUtilsInvalidArg);
  EXPECT_STATUS(xrt_tagid_parse("", nullptr, nullptr), kUtilsInvalidArg);
}

// A "1Z1" text with every field as long as a code character can announce ('Y' - ' ' and so on),
// except field 1, whose length is given.
std::string widest_1z1(int field1_length) {
  std::string text = "31Z1";
  text += static_cast<char>('Y' - field1_length);
  text += std::string(static_cast<size_t>(field1_length), 'f');
  text += ' ';  // field 2: 'P' - ' ' = 48 characters
  text += std::string(48, '2');
  text += ' ';  // TUI: 'Z' - ' ' = 58
  text += std::string(58, 't');
  text += ' ';  // field 4: 'W' - ' ' = 55
  text += std::string(55, '4');
  text += ' ';  // TUI tag: 'X' - ' ' = 56
  text += std::string(56, 'a');
  return text;
}

TEST_F(TagidTest, OnlyTheFirst255BytesAreParsed) {
  std::string fits = widest_1z1(29);
  ASSERT_EQ(fits.size(), 255u);
  char* tag = nullptr;
  ASSERT_OK(xrt_tagid_parse(fits.c_str(), nullptr, &tag));
  EXPECT_EQ(std::string(tag), std::string(56, 'a'));
  xrt_string_free(tag);
  ASSERT_OK(xrt_tagid_parse((fits + "ignored").c_str(), nullptr, nullptr));

  // One byte more and the tag no longer fits in the working copy.
  std::string too_long = widest_1z1(30);
  ASSERT_EQ(too_long.size(), 256u);
  EXPECT_STATUS(xrt_tagid_parse(too_long.c_str(), nullptr, nullptr), kUtilsMalformed);
}

TEST_F(TagidTest, FailuresAreLoggedUnderTheUnitName) {
  manager_.clear_logs();
  EXPECT_STATUS(xrt_tagid_parse("3CD3PY1WWA", nullptr, nullptr), kUtilsMalformed);
  auto logs = manager_.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].unit, "xrt_tagid");
  EXPECT_EQ(logs[0].level, 1u);
  EXPECT_STATUS(logs[0].package_word, kUtilsMalformed);

  manager_.clear_logs();
  manager_.set_mask(0x0F, 0);
  EXPECT_STATUS(xrt_tagid_parse("3CD3PY1WWA", nullptr, nullptr), kUtilsMalformed);
  EXPECT_TRUE(manager_.logs().empty());

  manager_.set_mask(0x0F, 0xF);
  manager_.clear_logs();
  ASSERT_OK(xrt_tagid_parse(kCd3, nullptr, nullptr));
  EXPECT_TRUE(manager_.logs().empty());
}

TEST_F(TagidTest, ParseUnderAllocationFailure) {
  char* tui = nullptr;
  char* tag = nullptr;
  testing::for_each_alloc_failure(
      [&]() -> quor_status_t { return xrt_tagid_parse(k1z1, &tui, &tag).code(); },
      [&](const testing::AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_STATUS(step.status, kUtilsNoMemory);
          EXPECT_EQ(tui, nullptr);
          EXPECT_EQ(tag, nullptr);
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_STREQ(tui, "123456789");
          EXPECT_STREQ(tag, "ABCDEF01");
        }
      },
      testing::AllocFailureOptions{[&] {
        xrt_string_free(tui);
        xrt_string_free(tag);
        tui = tag = nullptr;
      }});
}

struct IdsCase {
  const char* text;
  uint32_t status;
  uint32_t number;
  const char* after;
  const char* between;
};

TEST_F(TagidTest, IdListTable) {
  const IdsCase cases[] = {
      {"123+abc+def", 0, 123, "def", "abc"},
      {"+a+b", 0, 0, "b", "a"},
      {"7++", 0, 7, "", ""},
      {"5+a+b+c", 0, 5, "b+c", "a"},
      {"  42xyz+first+second", 0, 42, "second", "first"},
      {"4294967296+x+y", 0, 4294967295u, "y", "x"},
      {"12+ab", kUtilsMalformed, 0, nullptr, nullptr},  // one plus sign
      {"12ab", kUtilsMalformed, 0, nullptr, nullptr},
      {"", kUtilsInvalidArg, 0, nullptr, nullptr},
      {nullptr, kUtilsInvalidArg, 0, nullptr, nullptr},
  };
  for (const IdsCase& c : cases) {
    uint32_t number = 999;
    char* after = reinterpret_cast<char*>(0x1);
    char* between = reinterpret_cast<char*>(0x2);
    Status status = xrt_tagid_parse_ids(c.text, &number, &after, &between);
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_STATUS(status, c.status) << shown;
    EXPECT_EQ(number, c.number) << shown;
    if (c.after == nullptr) {
      EXPECT_EQ(after, nullptr) << shown;  // cleared, nothing to free
      EXPECT_EQ(between, nullptr) << shown;
    } else {
      EXPECT_STREQ(after, c.after) << shown;
      EXPECT_STREQ(between, c.between) << shown;
      xrt_string_free(after);
      xrt_string_free(between);
    }
  }
  EXPECT_OK(xrt_tagid_parse_ids("1+2+3", nullptr, nullptr, nullptr));
}

TEST_F(TagidTest, IdListUnderAllocationFailureFreesAndClearsEverything) {
  uint32_t number = 0;
  char* after = nullptr;
  char* between = nullptr;
  testing::for_each_alloc_failure(
      [&]() -> quor_status_t {
        return xrt_tagid_parse_ids("77+between+after", &number, &after, &between).code();
      },
      [&](const testing::AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_STATUS(step.status, kUtilsNoMemory);
          EXPECT_EQ(number, 0u);
          EXPECT_EQ(after, nullptr);
          EXPECT_EQ(between, nullptr);
        } else {
          EXPECT_EQ(number, 77u);
          EXPECT_STREQ(after, "after");
          EXPECT_STREQ(between, "between");
        }
      },
      testing::AllocFailureOptions{[&] {
        xrt_string_free(after);
        xrt_string_free(between);
        after = between = nullptr;
      }});
}

}  // namespace
}  // namespace orvex
