// Error information: the calling thread's record of six words, written by error_set,
// error_set_format and the error_info_set export, read by error_get.
#include <gtest/gtest.h>

#include <string>

#include "common/test_manager.h"
#include "quor_manager.h"

namespace {

using orvex::testing::TestManager;

// Checks the calling thread's error record through a fixture that takes the error table from a
// fresh manager before each test and gives it back before that manager is destroyed. Tests write
// through the table or through the error_info_set export, then read the record with get(). The
// record carries its texts as addresses in integer words, with zero for a missing text, and text()
// turns them back into strings.
struct Errors : ::testing::Test {
  void SetUp() override {
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_ERRORINFO, 0, 0, &table), 0u);
    errors = static_cast<const quor_errorinfo_interface_t*>(table);
  }
  void TearDown() override { EXPECT_EQ(errors->release(errors), 0u); }
  quor_error_record_t get() {
    quor_error_record_t record{};
    EXPECT_EQ(errors->error_get(&record), 0u);
    return record;
  }
  // Gives a missing text a visible form of its own, so that it cannot be confused with an empty
  // string.
  static std::string text(uintptr_t word) {
    return word == 0 ? std::string("<none>") : std::string(reinterpret_cast<const char*>(word));
  }
  TestManager manager;
  const quor_errorinfo_interface_t* errors = nullptr;
};

TEST_F(Errors, SetRecordsAllFieldsAndCopiesTheTexts) {
  std::string api = "quor_orvexfile_initialize";
  std::string message = "given manager handle was null";
  ASSERT_EQ(errors->error_set(0x90820001u, 0x90820001u, api.c_str(), message.c_str()), 0u);
  // The caller's texts may go away: the record keeps its own copies.
  api.assign("XXXXXXXXXXXXXXXXXXXXXXXXX");
  // Overwrites the caller's characters. A record that had kept the pointers instead of copying
  // would now show these letters or point at freed memory.
  message.assign("YYYYYYYYYYYYYYYYYYYYYYYYYYYYY");
  quor_error_record_t record = get();
  EXPECT_EQ(record.status, 0x90820001u);
  EXPECT_EQ(record.source_status, 0x90820001u);
  EXPECT_EQ(text(record.api_name), "quor_orvexfile_initialize");
  EXPECT_EQ(text(record.message), "given manager handle was null");
  EXPECT_NE(record.thread_id, 0u);
}

TEST_F(Errors, MissingTextsAreZeroWords) {
  // The two status words differ here, so a swap of the fields would be noticed.
  ASSERT_EQ(errors->error_set(0x9082000Au, 0x90020002u, nullptr, nullptr), 0u);
  quor_error_record_t record = get();
  EXPECT_EQ(record.status, 0x9082000Au);
  EXPECT_EQ(record.source_status, 0x90020002u);
  EXPECT_EQ(record.api_name, 0u);
  EXPECT_EQ(record.message, 0u);
}

TEST_F(Errors, FormatExpandsItsArguments) {
  // Covers a number, a string and a padded hexadecimal value: 0xBEEF is widened to eight digits
  // and becomes 0x0000beef.
  ASSERT_EQ(errors->error_set_format(0x90820002u, 0x900D0002u, "xrt_vector_add",
                                     "item %d of %s at 0x%08x", 7, "list", 0xBEEFu),
            0u);
  quor_error_record_t record = get();
  EXPECT_EQ(text(record.message), "item 7 of list at 0x0000beef");
  EXPECT_EQ(text(record.api_name), "xrt_vector_add");
}

TEST_F(Errors, LongTextsAreTruncatedNotOverrun) {
  std::string long_message(5000, 'm');
  std::string long_api(500, 'a');
  ASSERT_EQ(errors->error_set(1u, 2u, long_api.c_str(), long_message.c_str()), 0u);
  quor_error_record_t record = get();
  std::string message = text(record.message);
  // The exact limit is left open. The stored text must be longer than 500 characters, shorter than
  // the 5000 given, and a prefix of the original.
  EXPECT_GT(message.size(), 500u);
  EXPECT_LT(message.size(), long_message.size());
  EXPECT_EQ(message, long_message.substr(0, message.size()));
  std::string api = text(record.api_name);
  EXPECT_EQ(api, long_api.substr(0, api.size()));

  // Formatting builds its text on a different path, so the same length is sent through "%s" as
  // well.
  ASSERT_EQ(errors->error_set_format(1u, 2u, "f", "%s", long_message.c_str()), 0u);
  message = text(get().message);
  EXPECT_EQ(message, long_message.substr(0, message.size()));
}

TEST_F(Errors, SequenceGrowsWithEveryRecordAndSuccessOverwrites) {
  ASSERT_EQ(errors->error_set(0x90820001u, 0x90820001u, "a", "m"), 0u);
  uintptr_t first = get().sequence;
  // Written through the export while the first record came through the table; the step of exactly
  // one shows that both share one sequence.
  ASSERT_EQ(error_info_set(0u, 0u, "quor_orvexfile_initialize", nullptr), 0u);
  quor_error_record_t record = get();
  EXPECT_EQ(record.sequence, first + 1);
  // A success clears the earlier error.
  EXPECT_EQ(record.status, 0u);
  EXPECT_EQ(record.source_status, 0u);
  EXPECT_EQ(record.message, 0u);
  EXPECT_EQ(text(record.api_name), "quor_orvexfile_initialize");
}

TEST_F(Errors, ExportWritesTheSameRecordAsTheTable) {
  ASSERT_EQ(error_info_set(0x9082000Au, 0x90820320u, "quor_orvexfile_initialize", "msg"), 0u);
  quor_error_record_t record = get();
  EXPECT_EQ(record.status, 0x9082000Au);
  EXPECT_EQ(record.source_status, 0x90820320u);
  EXPECT_EQ(text(record.message), "msg");
}

TEST_F(Errors, ReRecordingTheRecordsOwnTextsIsSafe) {
  ASSERT_EQ(errors->error_set(1u, 1u, "api", "message text"), 0u);
  quor_error_record_t record = get();
  // Source and destination are the same storage here. Clearing or writing the record before the
  // texts are read would destroy them.
  ASSERT_EQ(errors->error_set(2u, 2u, reinterpret_cast<const char*>(record.api_name),
                              reinterpret_cast<const char*>(record.message)),
            0u);
  record = get();
  EXPECT_EQ(text(record.api_name), "api");
  EXPECT_EQ(text(record.message), "message text");
}

TEST_F(Errors, GetNeedsAnOutRecord) {
  EXPECT_EQ(errors->error_get(nullptr), QUOR_MANAGER_E_INVALID_ARG);
}

}  // namespace
