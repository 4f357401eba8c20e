// The status table and the error mapping of the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "common/status_test.h"
#include "frame/module_status.h"
#include "quor_orvex_file.h"

namespace orvex {
namespace {

struct MappingCase {
  uint32_t input;
  uint32_t expected;

  friend void PrintTo(const MappingCase& c, std::ostream* out) {
    *out << std::hex << "0x" << c.input << " -> 0x" << c.expected;
  }
};

class ErrorMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ErrorMappingTest, MapsIntoThisPackage) {
  EXPECT_STATUS(map_error(GetParam().input), GetParam().expected)
      << std::hex << "input 0x" << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorMappingTest,
    ::testing::Values(
        // 0 stays 0; this package's codes pass unchanged, failures and outcomes alike.
        MappingCase{0x00000000u, 0x00000000u}, MappingCase{0x90820001u, 0x90820001u},
        MappingCase{0x1082003Cu, 0x1082003Cu}, MappingCase{0x108201A0u, 0x108201A0u},
        MappingCase{0x90820321u, 0x90820321u}, MappingCase{0x00820005u, 0x00820005u},
        // By the low 16 bits: out of memory, not found, timed out.
        MappingCase{0x100D0003u, 0x10820003u}, MappingCase{0x900D0003u, 0x10820003u},
        MappingCase{0x10810003u, 0x10820003u}, MappingCase{0x10020084u, 0x10820084u},
        MappingCase{0x90010002u, 0x90820002u}, MappingCase{0x00000002u, 0x90820002u},
        // The low-16 rule comes before the package rule.
        MappingCase{0x90140002u, 0x90820002u}, MappingCase{0x90070003u, 0x10820003u},
        // By the package byte.
        MappingCase{0x90040001u, 0x90820400u}, MappingCase{0x90140001u, 0x90820400u},
        MappingCase{0x9014FFFFu, 0x90820400u}, MappingCase{0x10140005u, 0x90820400u},
        MappingCase{0x90150001u, 0x90820402u}, MappingCase{0x90100007u, 0x90820403u},
        MappingCase{0x90070001u, 0x90820404u}, MappingCase{0x900E0042u, 0x90820405u},
        // Anything else keeps its low 16 bits under this package's failure prefix.
        MappingCase{0x90090001u, 0x90820001u}, MappingCase{0x90810042u, 0x90820042u},
        MappingCase{0x901F0001u, 0x90820001u}, MappingCase{0x90010321u, 0x90820321u},
        // Plain codes and foreign outcomes other than 3 and 0x84 become failures.
        MappingCase{0x00000007u, 0x90820007u}, MappingCase{0x0000000Au, 0x9082000Au},
        MappingCase{0x10050001u, 0x90820001u}, MappingCase{0x1083000Bu, 0x9082000Bu}));

TEST(HandleErrorMappingTest, KeepsTheLow17Bits) {
  EXPECT_OK(map_handle_error(0));
  EXPECT_STATUS(map_handle_error(0x90010321u), 0x90830321u);
  EXPECT_STATUS(map_handle_error(0x9001FFFFu), 0x9083FFFFu);
  EXPECT_STATUS(map_handle_error(0x90000005u), 0x90820005u);
  EXPECT_STATUS(map_handle_error(0x10020003u), 0x90820003u);
  // The manager's own bad-handle failure lands on this package's invalid-handle code.
  EXPECT_STATUS(map_handle_error(QUOR_MANAGER_E_BAD_HANDLE), QUOR_ORVEXFILE_E_INVALID_HANDLE);
  EXPECT_STATUS(map_handle_error(0xFFFFFFFFu), 0x9083FFFFu);
}

TEST(StatusTableTest, EveryCodeIsThisPackagesAndNamedOnce) {
  uint32_t count = 0;
  const StatusInfo* table = status_table(&count);
  ASSERT_NE(table, nullptr);
  ASSERT_GT(count, 1u);
  std::set<uint32_t> codes;
  std::set<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    const StatusInfo& entry = table[i];
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(codes.insert(entry.code).second) << "code listed twice";
    EXPECT_TRUE(names.insert(entry.name).second) << "name listed twice";
    EXPECT_EQ(std::string(entry.name).rfind("QUOR_ORVEXFILE_", 0), 0u);
    EXPECT_NE(entry.meaning[0], '\0');
    EXPECT_EQ(status_info(entry.code), &entry);
    if (entry.code == 0) continue;
    EXPECT_NE(entry.code & 0x10000000u, 0u) << "bit 28 missing";
    EXPECT_EQ((entry.code >> 16) & 0xFFu, 0x82u);
    // A failure's name says so; an outcome's does not.
    bool failure_name = std::string(entry.name).rfind("QUOR_ORVEXFILE_E_", 0) == 0;
    EXPECT_EQ(failure_name, Status(entry.code).failed());
    // The mapping leaves every code of the table as it is.
    EXPECT_STATUS(map_error(entry.code), entry.code);
  }
  EXPECT_EQ(status_info(0x90820999u), nullptr);
}

TEST(StatusTableTest, HoldsTheModulesCodes) {
  struct Known {
    uint32_t code;
    const char* name;
  };
  const Known known[] = {
      {0x00000000u, "QUOR_ORVEXFILE_SUCCESS"},
      {0x90820001u, "QUOR_ORVEXFILE_E_INVALID_ARG"},
      {0x90820002u, "QUOR_ORVEXFILE_E_NO_MEMORY"},
      {0x10820003u, "QUOR_ORVEXFILE_NOT_FOUND"},
      {0x90820003u, "QUOR_ORVEXFILE_E_NO_DATA"},
      {0x90820006u, "QUOR_ORVEXFILE_E_BUSY"},
      {0x90820007u, "QUOR_ORVEXFILE_E_NOT_INITIALIZED"},
      {0x9082000Au, "QUOR_ORVEXFILE_E_INIT_FAILED"},
      {0x9082000Du, "QUOR_ORVEXFILE_E_NOT_ALLOWED"},
      {0x1082003Cu, "QUOR_ORVEXFILE_NOTHING_STARTED"},
      {0x90820042u, "QUOR_ORVEXFILE_E_DUPLICATE_IDENT"},
      {0x10820084u, "QUOR_ORVEXFILE_TIMED_OUT"},
      {0x108201A0u, "QUOR_ORVEXFILE_ABORTED"},
      {0x908201A2u, "QUOR_ORVEXFILE_E_NOTHING_TO_DO"},
      {0x90820320u, "QUOR_ORVEXFILE_E_NOT_MANAGER"},
      {0x90820321u, "QUOR_ORVEXFILE_E_WRONG_VERSION"},
      {0x908203A0u, "QUOR_ORVEXFILE_E_INVALID_TEXT"},
      {0x90820400u, "QUOR_ORVEXFILE_E_PACKAGE_4_20"},
      {0x90820402u, "QUOR_ORVEXFILE_E_PACKAGE_21"},
      {0x90820403u, "QUOR_ORVEXFILE_E_PACKAGE_16"},
      {0x90820404u, "QUOR_ORVEXFILE_E_PACKAGE_7"},
      {0x90820405u, "QUOR_ORVEXFILE_E_PACKAGE_14"},
  };
  for (const Known& k : known) {
    const StatusInfo* info = status_info(k.code);
    ASSERT_NE(info, nullptr) << k.name;
    EXPECT_STREQ(info->name, k.name);
  }
  // The header's constants come from the same table.
  EXPECT_EQ(QUOR_ORVEXFILE_E_INIT_FAILED, 0x9082000Au);
  EXPECT_EQ(QUOR_ORVEXFILE_NOT_FOUND, 0x10820003u);
}

// The internal codes keep their code under this package when an export hands them on, and each
// lands on a named status of the public table.
TEST(InternalStatusTest, EveryInternalCodeMapsToANamedStatusOfItsCode) {
  uint32_t count = 0;
  const StatusInfo* table = internal_status_table(&count);
  ASSERT_GT(count, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].name);
    const Status internal(table[i].code);
    EXPECT_EQ(internal.package(), kPackageInternal);
    const Status mapped = map_error(internal);
    EXPECT_EQ(mapped.package(), 0x82u);
    EXPECT_EQ(mapped.low(), internal.low());
    EXPECT_NE(status_info(mapped.code()), nullptr);
    EXPECT_EQ(status_info(internal.code()), nullptr);
    EXPECT_EQ(status_info_any(internal.code()), &table[i]);
  }
}

// A failed expectation names the statuses it compares.
TEST(StatusPrinterTest, FailuresNameTheirStatuses) {
  EXPECT_EQ(::testing::PrintToString(Status(QUOR_ORVEXFILE_E_BUSY)),
            "0x90820006 (QUOR_ORVEXFILE_E_BUSY)");
  EXPECT_EQ(::testing::PrintToString(Status(kInternalNoData)), "0x10810003 (kInternalNoData)");
  EXPECT_EQ(::testing::PrintToString(Status(0x900D0002u)), "0x900D0002");
  const ::testing::AssertionResult busy =
      testing::assert_ok("cancel()", Status(QUOR_ORVEXFILE_E_BUSY));
  EXPECT_FALSE(busy);
  EXPECT_STREQ(busy.message(),
               "cancel() is 0x90820006 (QUOR_ORVEXFILE_E_BUSY), expected success = 0x00000000 "
               "(QUOR_ORVEXFILE_SUCCESS)");
  EXPECT_TRUE(testing::assert_ok("x", 0u));
  EXPECT_TRUE(
      testing::assert_status("x", "y", Status(QUOR_ORVEXFILE_TIMED_OUT), QUOR_ORVEXFILE_TIMED_OUT));
}

}  // namespace
}  // namespace orvex
