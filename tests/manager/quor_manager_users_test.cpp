// Users: creation, text options, reference counting through the user info table.
#include <gtest/gtest.h>

#include <string>

#include "common/test_manager.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::testing::TestManager;

// Checks how users are created, given text options, shared by reference count and refused once
// they are gone. Changes go through the quor_manager_user functions and reads through the user
// info table, so the tests also show that both act on the same users. The fixture holds the table
// from SetUp to TearDown, while its manager is alive. Users from quor_manager_user_create are
// released by the test, whereas those from create_user are left to the manager.
struct Users : ::testing::Test {
  void SetUp() override {
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_USERINFO, 0, 0, &table), 0u);
    users = static_cast<const quor_userinfo_interface_t*>(table);
  }
  void TearDown() override { EXPECT_EQ(users->release(users), 0u); }
  TestManager manager;
  const quor_userinfo_interface_t* users = nullptr;
};

TEST_F(Users, OptionsAreSetReplacedAndRead) {
  quor_user_handle_t user = nullptr;
  ASSERT_EQ(quor_manager_user_create(&user), 0u);
  ASSERT_EQ(
      quor_manager_user_option_set(user, "quor_useroption_lookup_mode", "quor_lookupmode_local"),
      0u);
  // A second option, to show later that replacing the first one leaves its neighbours alone.
  ASSERT_EQ(quor_manager_user_option_set(user, "other", "1"), 0u);
  const char* text = nullptr;
  ASSERT_EQ(users->user_option_get(user, "quor_useroption_lookup_mode", &text), 0u);
  EXPECT_STREQ(text, "quor_lookupmode_local");
  ASSERT_EQ(
      quor_manager_user_option_set(user, "quor_useroption_lookup_mode", "quor_lookupmode_online"),
      0u);
  // Fetched again after the replacement; the test does not rely on the earlier pointer staying
  // valid.
  ASSERT_EQ(users->user_option_get(user, "quor_useroption_lookup_mode", &text), 0u);
  EXPECT_STREQ(text, "quor_lookupmode_online");
  ASSERT_EQ(users->user_option_get(user, "other", &text), 0u);
  EXPECT_STREQ(text, "1");
  // Existence check without a text, a missing option, an empty value.
  EXPECT_EQ(users->user_option_get(user, "other", nullptr), 0u);
  // A marker text: a lookup that finds nothing must not touch the output.
  text = "untouched";
  EXPECT_EQ(users->user_option_get(user, "missing", &text), QUOR_MANAGER_E_NOT_FOUND);
  EXPECT_STREQ(text, "untouched");
  // An empty value is stored and found, unlike a missing option, which gives
  // QUOR_MANAGER_E_NOT_FOUND.
  ASSERT_EQ(quor_manager_user_option_set(user, "empty", ""), 0u);
  ASSERT_EQ(users->user_option_get(user, "empty", &text), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(quor_manager_user_release(user), 0u);
}

TEST_F(Users, ReferencesKeepTheUserAlive) {
  quor_user_handle_t user = nullptr;
  ASSERT_EQ(quor_manager_user_create(&user), 0u);
  ASSERT_EQ(quor_manager_user_option_set(user, "k", "v"), 0u);
  EXPECT_EQ(users->user_addref(user), 0u);
  // Creation gives one reference and user_addref the second. The two releases below, one by
  // function and one through the table, bring the same count from 2 to 1 to 0.
  EXPECT_EQ(quor_manager_testing_user_references(user), 2u);
  EXPECT_EQ(quor_manager_user_release(user), 0u);
  const char* text = nullptr;
  EXPECT_EQ(users->user_option_get(user, "k", &text), 0u);  // still alive
  EXPECT_EQ(users->user_release(user), 0u);
  // Asking about a user that is gone gives 0 and does not fail.
  EXPECT_EQ(quor_manager_testing_user_references(user), 0u);
  // Gone: every operation refuses it.
  EXPECT_EQ(users->user_option_get(user, "k", &text), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(users->user_addref(user), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(users->user_release(user), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(quor_manager_user_option_set(user, "k", "v"), QUOR_MANAGER_E_BAD_HANDLE);
}

TEST_F(Users, BadArguments) {
  quor_user_handle_t user = manager.create_user({{"a", "b"}});
  EXPECT_EQ(quor_manager_user_create(nullptr), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(quor_manager_user_option_set(user, nullptr, "v"), QUOR_MANAGER_E_INVALID_ARG);
  // An empty name is refused, although an empty value is allowed.
  EXPECT_EQ(quor_manager_user_option_set(user, "", "v"), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(quor_manager_user_option_set(user, "k", nullptr), QUOR_MANAGER_E_INVALID_ARG);
  // The null name is what is refused here, since a null text pointer alone just asks whether the
  // option exists.
  EXPECT_EQ(users->user_option_get(user, nullptr, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  int garbage = 0;
  // A readable address that was never a user, so being non-null is not enough for a handle to be
  // accepted.
  auto* fake = reinterpret_cast<quor_user_handle_t>(&garbage);
  EXPECT_EQ(users->user_option_get(fake, "a", nullptr), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(users->user_release(fake), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(users->user_addref(nullptr), QUOR_MANAGER_E_BAD_HANDLE);
  const char* text = nullptr;
  // The refused calls above must have left the user and its option as they were.
  ASSERT_EQ(users->user_option_get(user, "a", &text), 0u);
  EXPECT_STREQ(text, "b");
}

TEST_F(Users, OutOfMemoryKeepsThePreviousValue) {
  quor_user_handle_t user = manager.create_user({{"k", "old"}});
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_EQ(quor_manager_user_option_set(user, "k", "new"), QUOR_MANAGER_E_NO_MEMORY);
  quor_user_handle_t none = nullptr;
  // The numbering was not restarted: the refused set used number 1, so 2 is the first allocation
  // of the create call.
  quor_manager_testing_fail_alloc_at(2);
  EXPECT_EQ(quor_manager_user_create(&none), QUOR_MANAGER_E_NO_MEMORY);
  EXPECT_EQ(none, nullptr);
  quor_manager_testing_alloc_reset();
  const char* text = nullptr;
  ASSERT_EQ(users->user_option_get(user, "k", &text), 0u);
  // A failed replacement must not drop the old text first, or the option would be lost.
  EXPECT_STREQ(text, "old");
}

// Uses no fixture, so no manager exists here; creation is refused and the output stays null.
TEST(UsersWithoutManager, CreationNeedsAManager) {
  quor_user_handle_t user = nullptr;
  EXPECT_EQ(quor_manager_user_create(&user), QUOR_MANAGER_E_NOT_STARTED);
  EXPECT_EQ(user, nullptr);
}

}  // namespace
