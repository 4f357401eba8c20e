// Query options through the two exports: every key with its letter-case rule, the accepted values
// and their edge cases, read back exactly; refused keys and values change nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/status_test.h"
#include "query/query_test_support.h"
#include "query/vrel_options.h"

namespace orvex::testing {
namespace {

// Checks query options by writing texts through the set export and reading them back through the
// get export, on one query that SetUp creates and TearDown releases around each test. Two helpers
// carry that handle: one hands back the raw status so refusals can be compared, the other folds
// status, null and text into one string, so one comparison tells the three outcomes apart. Some
// tests also look at the record's content flag word, or clear the captured log first so that a
// count covers only the calls after it. No run is started here.
class QueryOptionsTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    query_ = create_query(&recorder_, false);
    // A fatal failure in SetUp makes gtest skip the test body, so no test works on a null handle;
    // TearDown still runs.
    ASSERT_NE(query_, nullptr);
  }
  void TearDown() override {
    // The query goes before the base fixture is torn down, the reverse of SetUp, while the
    // recorder it was created with is still alive as a member.
    EXPECT_OK(quor_orvexfile_query_release(query_));
    QueryTest::TearDown();
  }

  quor_status_t set(const char* key, const char* value) {
    return quor_orvexfile_query_option_set(query_, key, value);
  }
  // The option's text, "<status 0x...>" when get does not succeed, "(null)" for no text.
  std::string get(const char* key) {
    // The marker shows whether get wrote the out value: with a nonzero status it must still be in
    // place.
    const char* value = "untouched";
    quor_status_t status = quor_orvexfile_query_option_get(query_, key, &value);
    if (status != 0) {
      EXPECT_STREQ(value, "untouched");
      // The longest text is "<status 0x", eight hex digits and ">", 19 characters and the
      // terminator, so 32 bytes hold it.
      char text[32];
      std::snprintf(text, sizeof text, "<status 0x%08x>", status);
      return text;
    }
    return value != nullptr ? value : "(null)";
  }

  Recorder recorder_;
  quor_orvexfile_query_handle_t query_ = nullptr;
};

// The helper's text for a key without a value. The status is nonzero, so the helper takes its
// status branch, but the top bit is clear, unlike 0x90820001 for the empty key.
constexpr const char* kNotFound = "<status 0x10820003>";

TEST_F(QueryOptionsTest, LookupMode) {
  // A fresh query answers with success and a null text for the lookup mode, while the preferred
  // language, for example, answers not found.
  EXPECT_EQ(get(QUOR_VREL_OPTION_LOOKUPMODE), "(null)");
  for (const char* mode : {QUOR_LOOKUPMODE_ONLINE, QUOR_LOOKUPMODE_ONLINE_NOCACHE,
                           QUOR_LOOKUPMODE_ONLINE_NORCACHE, QUOR_LOOKUPMODE_LOCAL}) {
    SCOPED_TRACE(mode);
    std::string copy = mode;  // the module keeps its own text, not the caller's
    ASSERT_OK(set(QUOR_VREL_OPTION_LOOKUPMODE, copy.c_str()));
    // Overwrites the same buffer without changing its length. Had the module stored the pointer,
    // the next read would give a row of x.
    copy.assign(copy.size(), 'x');
    EXPECT_EQ(get(QUOR_VREL_OPTION_LOOKUPMODE), mode);
  }
  // The key ignores letter case; the mode texts do not.
  EXPECT_OK(set("QUOR_VREL_OPTION_LookupMode", QUOR_LOOKUPMODE_ONLINE));
  EXPECT_EQ(get("Quor_Vrel_Option_LOOKUPMODE"), QUOR_LOOKUPMODE_ONLINE);
  manager_.clear_logs();
  // The refused texts differ from a valid mode by case, by one letter, by a missing ending and by
  // one trailing blank, then come empty and null. The cast gives the null the same type as the
  // literals, which the braced list needs for its element type to be deduced.
  for (const char* refused : {"QUOR_LOOKUPMODE_LOCAL", "quor_lookupmode_Local", "quor_lookupmode",
                              "quor_lookupmode_local ", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(refused != nullptr ? refused : "(null)");
    EXPECT_STATUS(set(QUOR_VREL_OPTION_LOOKUPMODE, refused), QUOR_ORVEXFILE_E_INVALID_ARG);
    EXPECT_EQ(get(QUOR_VREL_OPTION_LOOKUPMODE), QUOR_LOOKUPMODE_ONLINE);
  }
  // Each refusal is logged where it was found and by the export.
  EXPECT_EQ(count_failures("quor_orvex_file", QUOR_ORVEXFILE_E_INVALID_ARG), 6u);
  EXPECT_EQ(count_failures("quor_orvexfile_query_option_set", QUOR_ORVEXFILE_E_INVALID_ARG), 6u);
}

TEST_F(QueryOptionsTest, BooleanSyntax) {
  struct Case {
    const char* value;
    bool expected;
  };
  // No text is refused here: what is not recognised as true, null and empty included, becomes
  // false. Digits count by value, so "01" is true and "00" false, and "9x" shows that letters
  // after the digits do no harm. Words must match whole, so "trues" and "onion" are false. A
  // leading blank is not skipped: " 1" is false, although the numeric options accept " 25 files".
  const Case kCases[] = {
      {"TRUE", true},   {"true", true},   {"On", true},     {"on", true},     {"Y", true},
      {"yes", true},    {"YES", true},    {"7", true},      {"1", true},      {"01", true},
      {"9x", true},     {"false", false}, {"off", false},   {"no", false},    {"0", false},
      {"00", false},    {"", false},      {"t", false},     {"o", false},     {"ye", false},
      {"trues", false}, {" 1", false},    {nullptr, false}, {"onion", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(null)");
    // Start from the opposite state so that each case changes the bit.
    ASSERT_OK(set(QUOR_VREL_OPTION_ENABLE_CLASSICAL, c.expected ? "0" : "1"));
    ASSERT_OK(set(QUOR_VREL_OPTION_ENABLE_CLASSICAL, c.value));
    // Booleans are read back normalised: "YES" comes back as "1" and "off" as "0", not as the
    // caller's text.
    EXPECT_EQ(get(QUOR_VREL_OPTION_ENABLE_CLASSICAL), c.expected ? "1" : "0");
    // The same texts go through a key that is not among the content bits, so both kinds of boolean
    // keep one syntax.
    ASSERT_OK(set(QUOR_VREL_OPTION_ONLINE_PROCESSING, c.value));
    EXPECT_EQ(get(QUOR_VREL_OPTION_ONLINE_PROCESSING), c.expected ? "1" : "0");
  }
}

TEST_F(QueryOptionsTest, ContentBits) {
  struct Key {
    const char* key;
    uint32_t bit;
  };
  // Ten keys map to only six bits: dsp, sonic and playlist share 0x01000000, and link, xids and
  // content share 0x00400000.
  const Key kKeys[] = {
      {QUOR_VREL_OPTION_ENABLE_CLASSICAL, 0x04000000u},
      {QUOR_VREL_OPTION_ENABLE_ALTNAMES, 0x02000000u},
      {QUOR_VREL_OPTION_ENABLE_GLOBALIDS, 0x00800000u},
      {QUOR_VREL_OPTION_ENABLE_DSP, 0x01000000u},
      {QUOR_VREL_OPTION_ENABLE_SONIC, 0x01000000u},
      {QUOR_VREL_OPTION_ENABLE_PLAYLIST, 0x01000000u},
      {QUOR_VREL_OPTION_ENABLE_LINK, 0x00400000u},
      {QUOR_VREL_OPTION_ENABLE_XIDS, 0x00400000u},
      {QUOR_VREL_OPTION_ENABLE_CONTENT, 0x00400000u},
      {QUOR_QUERY_OPTION_ENABLE_AIM, 0x08000000u},
  };
  Query* record = record_of(query_);
  for (const Key& k : kKeys) {
    SCOPED_TRACE(k.key);
    // This holds on later rounds only because each round ends by switching its key off; a bit left
    // behind would show here.
    EXPECT_EQ(get(k.key), "0");
    ASSERT_OK(set(k.key, "yes"));
    // Compares the whole word and not just the bit, so a key that also set a neighbour would fail.
    EXPECT_EQ(record->content_flags.load(), k.bit);
    // Every key that shares the bit reads it; the others do not.
    for (const Key& other : kKeys) EXPECT_EQ(get(other.key), other.bit == k.bit ? "1" : "0");
    // The key ignores letter case.
    std::string upper = k.key;
    // The cast to unsigned char is needed because toupper is undefined for negative char values
    // other than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(get(upper.c_str()), "1");
    ASSERT_OK(set(upper.c_str(), "off"));
    EXPECT_EQ(record->content_flags.load(), 0u);
  }
  // Keys that share a bit share its state: xids off after content on leaves neither.
  ASSERT_OK(set(QUOR_VREL_OPTION_ENABLE_CONTENT, "1"));
  ASSERT_OK(set(QUOR_VREL_OPTION_ENABLE_XIDS, "0"));
  EXPECT_EQ(get(QUOR_VREL_OPTION_ENABLE_CONTENT), "0");
  // Bits are independent.
  ASSERT_OK(set(QUOR_VREL_OPTION_ENABLE_SONIC, "yes"));
  ASSERT_OK(set(QUOR_QUERY_OPTION_ENABLE_AIM, "true"));
  ASSERT_OK(set(QUOR_VREL_OPTION_ENABLE_ALTNAMES, "1"));
  ASSERT_OK(set(QUOR_VREL_OPTION_ENABLE_ALTNAMES, "0"));
  // Sonic leaves 0x01000000 and aim 0x08000000, while altnames was set and cleared again, so the
  // word is 0x09000000.
  EXPECT_EQ(record->content_flags.load(), 0x01000000u | 0x08000000u);
  EXPECT_EQ(get(QUOR_VREL_OPTION_ENABLE_PLAYLIST), "1");
}

TEST_F(QueryOptionsTest, NumbersAndTexts) {
  struct Case {
    const char* key;
    const char* value;
    bool accepted;
  };
  // The cases sit on the edges of the ranges: thread priority takes -5 to 3, batch size 1 to
  // 2147483647, and the result limit refuses zero but takes -2. Leading blanks, a plus sign and
  // text after the number are tolerated. A number too large is refused rather than wrapped, and a
  // text without digits is refused too. For the language an empty text is a value, but null is
  // not.
  const Case kCases[] = {
      {QUOR_VREL_OPTION_THREAD_PRIORITY, "-5", true},
      {QUOR_VREL_OPTION_THREAD_PRIORITY, "3", true},
      {QUOR_VREL_OPTION_THREAD_PRIORITY, "-6", false},
      {QUOR_VREL_OPTION_THREAD_PRIORITY, "4", false},
      {QUOR_VREL_OPTION_THREAD_PRIORITY, "  +2", true},
      {QUOR_VREL_OPTION_THREAD_PRIORITY, "-1 and more", true},
      {QUOR_VREL_OPTION_THREAD_PRIORITY, "99999999999", false},
      {QUOR_VREL_OPTION_THREAD_PRIORITY, nullptr, false},
      {QUOR_VREL_OPTION_BATCH_SIZE, "1", true},
      {QUOR_VREL_OPTION_BATCH_SIZE, "2147483647", true},
      {QUOR_VREL_OPTION_BATCH_SIZE, "0", false},
      {QUOR_VREL_OPTION_BATCH_SIZE, "2147483648", false},
      {QUOR_VREL_OPTION_BATCH_SIZE, "-1", false},
      {QUOR_VREL_OPTION_BATCH_SIZE, "abc", false},
      {QUOR_VREL_OPTION_BATCH_SIZE, " 25 files", true},
      {QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, "0", false},
      {QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, "000", false},
      {QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, "x", false},
      {QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, "5", true},
      {QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, "-2", true},
      {QUOR_VREL_PREFERRED_LANG, "eng", true},
      {QUOR_VREL_PREFERRED_LANG, "", true},
      {QUOR_VREL_PREFERRED_LANG, nullptr, false},
      {QUOR_VREL_OPTION_PREFERRED_XID, "provider-x", true},
      {QUOR_VREL_OPTION_PREFERRED_XID, nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " = " + (c.value != nullptr ? c.value : "(null)"));
    // State carries over from case to case, so this is the last accepted text or the initial
    // answer. For "-6" it is "3", and for the first result limit case it is the not-found text.
    std::string before = get(c.key);
    quor_status_t status = set(c.key, c.value);
    // The stored text is not normalised: "  +2" must come back with its blanks and its sign.
    if (c.accepted) {
      EXPECT_EQ(status, 0u);
      // The caller's text, exactly.
      EXPECT_EQ(get(c.key), c.value);
    } else {
      EXPECT_STATUS(status, QUOR_ORVEXFILE_E_INVALID_ARG);
      EXPECT_EQ(get(c.key), before);
    }
  }
}

TEST_F(QueryOptionsTest, DefaultsAndAbsentTexts) {
  // Batch size and thread priority have a default text before anything is set; the result limit
  // and the two preferred texts have none and answer not found.
  EXPECT_EQ(get(QUOR_VREL_OPTION_BATCH_SIZE), "150");
  EXPECT_EQ(get(QUOR_VREL_OPTION_THREAD_PRIORITY), "-3");
  EXPECT_EQ(get(QUOR_VREL_OPTION_QUERY_RESULT_LIMIT), kNotFound);
  EXPECT_EQ(get(QUOR_VREL_PREFERRED_LANG), kNotFound);
  EXPECT_EQ(get(QUOR_VREL_OPTION_PREFERRED_XID), kNotFound);
  EXPECT_EQ(get(QUOR_VREL_OPTION_ONLINE_PROCESSING), "0");
  // Not found is an outcome, not a failure.
  manager_.clear_logs();
  EXPECT_EQ(get(QUOR_VREL_PREFERRED_LANG), kNotFound);
  EXPECT_EQ(count_failures("quor_orvexfile_query_option_get", QUOR_ORVEXFILE_NOT_FOUND), 0u);
  // Looks at each captured record, not just those of the export, so an error logged by a lower
  // layer fails the test as well.
  for (const LogRecord& log : manager_.logs()) {
    EXPECT_NE(log.level, QUOR_LOG_LEVEL_ERROR) << log.to_string();
  }
}

TEST_F(QueryOptionsTest, KeyMatchingAndUnknownKeys) {
  // Keys outside the lookup mode and the content options must match exactly.
  const char* const kExactOnly[] = {
      "QUOR_VREL_OPTION_BATCH_SIZE",         "Quor_vrel_option_thread_priority",
      "QUOR_VREL_OPTION_ONLINE_PROCESSING",  "QUOR_VREL_PREFERRED_LANG",
      "quor_vrel_option_query_result_LIMIT", "QUOR_VREL_OPTION_PREFERRED_XID"};
  for (const char* key : kExactOnly) {
    SCOPED_TRACE(key);
    // Cleared for each key, so the count of exactly one below belongs to this key alone.
    manager_.clear_logs();
    // The value "1" suits the correctly spelled keys, so the refusal can only come from the
    // spelling.
    EXPECT_STATUS(set(key, "1"), QUOR_ORVEXFILE_E_INVALID_ARG);
    EXPECT_EQ(count_failures("quor_orvexfile_query_option_set", QUOR_ORVEXFILE_E_INVALID_ARG), 1u);
    EXPECT_EQ(get(key), kNotFound);
  }
  // The refused spellings left the real options at their defaults.
  EXPECT_EQ(get(QUOR_VREL_OPTION_BATCH_SIZE), "150");
  EXPECT_EQ(get(QUOR_VREL_OPTION_ONLINE_PROCESSING), "0");

  // Keys outside the table: refused by set, read from the map by get.
  for (const char* key : {"quor_vrel_option_unknown", "quor_vrel_option_enable"}) {
    SCOPED_TRACE(key);
    EXPECT_STATUS(set(key, "1"), QUOR_ORVEXFILE_E_INVALID_ARG);
    EXPECT_EQ(get(key), kNotFound);
  }
  // The empty key is no key.
  EXPECT_STATUS(set("", "1"), QUOR_ORVEXFILE_E_INVALID_ARG);
  // An unknown key reads as not found, but an empty key is an error, with the top bit of the
  // status set.
  EXPECT_EQ(get(""), "<status 0x90820001>");
  EXPECT_STATUS(set(nullptr, "1"), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(record_of(query_)->content_flags.load(), 0u);

  // get needs a key and an out value.
  const char* value = "untouched";
  EXPECT_STATUS(quor_orvexfile_query_option_get(query_, nullptr, &value),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STREQ(value, "untouched");
  // The key is valid here, so the refusal is due to the missing out pointer alone.
  EXPECT_STATUS(quor_orvexfile_query_option_get(query_, QUOR_VREL_OPTION_BATCH_SIZE, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
}

TEST_F(QueryOptionsTest, TextsStayValidUntilSetAgain) {
  ASSERT_OK(set(QUOR_VREL_PREFERRED_LANG, "eng"));
  const char* first = nullptr;
  // Calls the export directly because the helper would return a copy, and the pointer itself is
  // what this test is about.
  ASSERT_OK(quor_orvexfile_query_option_get(query_, QUOR_VREL_PREFERRED_LANG, &first));
  // Replacing a text must not free the previous one. If it did, the pointer taken above would
  // dangle when it is compared below.
  ASSERT_OK(set(QUOR_VREL_PREFERRED_LANG, "fra"));
  EXPECT_EQ(get(QUOR_VREL_PREFERRED_LANG), "fra");
  // The earlier text handed out is still readable.
  EXPECT_STREQ(first, "eng");
  // The internal accessor sees the same text as the export, but answers null where the export
  // reports not found.
  EXPECT_STREQ(query_option_text(record_of(query_), QUOR_VREL_PREFERRED_LANG), "fra");
  EXPECT_EQ(query_option_text(record_of(query_), QUOR_VREL_OPTION_PREFERRED_XID), nullptr);
}

}  // namespace
}  // namespace orvex::testing
