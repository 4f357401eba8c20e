// Serialization: strict RFC 4648 base64 decoding, and the list manager table.
#include <gtest/gtest.h>

#include <string>

#include "common/test_manager.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::testing::TestManager;

// Checks base64 decoding through the serialization table that a manager hands out, covering good
// text, malformed text, bad arguments and lack of memory. The fixture takes the table in SetUp and
// releases it in TearDown, while the manager member is still alive. Bytes that serial_decode
// returns belong to the caller until passed to serial_free. The last test uses a manager of its
// own for the list manager table.
struct Serial : ::testing::Test {
  void SetUp() override {
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_SERIALIZATION, 0, 0, &table), 0u);
    serial = static_cast<const quor_serialization_interface_t*>(table);
  }
  void TearDown() override { EXPECT_EQ(serial->release(serial), 0u); }
  TestManager manager;
  const quor_serialization_interface_t* serial = nullptr;
};

// The decoded side is a std::string because one vector contains NUL bytes, which a plain C string
// could not carry.
struct Vector {
  const char* encoded;
  std::string decoded;
};

TEST_F(Serial, DecodesTheRfc4648TestVectors) {
  const Vector vectors[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      // Every byte value, and the two symbols outside letters and digits.
      {"AP8A/w==", std::string("\x00\xff\x00\xff", 4)},
      {"+/+/", "\xfb\xff\xbf"},
      {"S1pNV2hlbGxv", "KZMWhello"},
  };
  for (const Vector& v : vectors) {
    uint8_t* bytes = nullptr;
    // Starts at a wrong value so that the empty vector proves the length is really written as 0.
    size_t length = 99;
    ASSERT_EQ(serial->serial_decode(v.encoded, &bytes, &length), 0u) << v.encoded;
    // Even empty text yields a block, which must be freed like the others.
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), v.decoded) << v.encoded;
    // The terminator is not part of the length: "Zm9v" gives length 3 and a zero in bytes[3].
    EXPECT_EQ(bytes[length], 0) << "NUL after the bytes";
    EXPECT_EQ(serial->serial_free(bytes), 0u);
  }
}

TEST_F(Serial, RefusesMalformedTextAndLeavesOutputsAlone) {
  // On the unused bits: 'g' is 32 (100000) and 'h' is 33 (100001). In "Zg==" only the top two bits
  // of the second symbol reach the byte, so the lower four must be zero, and 'h' breaks that.
  const char* bad[] = {
      "Zg",      // missing padding
      "Zg=",     // short padding
      "Zm9vY",   // length not a multiple of 4
      "Zm 9v",   // whitespace inside
      "Zm9v\n",  // line break
      " Zm9v",   // leading whitespace
      "Zm9v\r\nYmFy",
      "Zg==Zg==",  // padding in the middle
      "Z===",      // too much padding
      "====",
      "Zm=v",      // '=' before a symbol
      "Zh==",      // non-zero unused bits ("f" is "Zg==")
      "Zm9=",      // non-zero unused bits ("fo" is "Zm8=")
      "Zm9v-_==",  // URL-safe alphabet
      "Zm9v*A==",
      "\xc3\xa9\xc3\xa9",  // non-ASCII
  };
  for (const char* text : bad) {
    // A marker address that is only compared, never read; a refused call has to leave it and the
    // length of 77 as they were.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(uintptr_t{0x1});
    size_t length = 77;
    EXPECT_EQ(serial->serial_decode(text, &bytes, &length), QUOR_MANAGER_E_INVALID_DATA) << text;
    EXPECT_EQ(bytes, reinterpret_cast<uint8_t*>(uintptr_t{0x1}));
    EXPECT_EQ(length, 77u);
  }
}

TEST_F(Serial, ArgumentsAndOutOfMemory) {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  EXPECT_EQ(serial->serial_decode(nullptr, &bytes, &length), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(serial->serial_decode("Zm9v", nullptr, &length), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(serial->serial_decode("Zm9v", &bytes, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(serial->serial_free(nullptr), 0u);

  // Restarts the numbering so that 1 means the first allocation made by the decode below.
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_EQ(serial->serial_decode("Zm9v", &bytes, &length), QUOR_MANAGER_E_NO_MEMORY);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(bytes, nullptr);
}

TEST_F(Serial, DecodedBytesComeFromTheMemoryService) {
  uint64_t before = quor_manager_testing_live_blocks();
  uint8_t* bytes = nullptr;
  size_t length = 0;
  ASSERT_EQ(serial->serial_decode("Zm9vYmFy", &bytes, &length), 0u);
  // Exactly one block more: the result, with no working storage left behind.
  EXPECT_EQ(quor_manager_testing_live_blocks(), before + 1);
  EXPECT_EQ(serial->serial_free(bytes), 0u);
  EXPECT_EQ(quor_manager_testing_live_blocks(), before);
}

TEST(ListManager, TableOnlyReleases) {
  TestManager manager;
  const void* table = nullptr;
  ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_LISTMANAGER, 0, 0, &table), 0u);
  const auto* lists = static_cast<const quor_listmanager_interface_t*>(table);
  EXPECT_EQ(lists->release(lists), 0u);
  // The first release gave back the only reference taken, so another one is refused.
  EXPECT_EQ(lists->release(lists), QUOR_MANAGER_E_INVALID_ARG);
}

}  // namespace
