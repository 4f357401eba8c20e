// GDO service: objects served by provider tables, reference counting, the provider's release at
// the last reference, refusal of dead or garbage GDO handles, and what a GDO holds on to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_manager.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::testing::TestManager;

// A provider whose record answers fixed data and records what the manager asked.
struct Record {
  // One line for each callback, holding its name and arguments, such as "value_get quor_val_title
  // 2". Tests compare the lines to see what reached the provider.
  std::vector<std::string> calls;
  // Counted apart from the calls, so a test can clear the list and still check how often the
  // record was released.
  int releases = 0;
  quor_status_t fail = 0;  // answered by every callback when set
  // Borrowed: the record holds no reference of its own, so the test must keep the child alive
  // while it is set here.
  quor_gdo_handle_t child = nullptr;
};

// Logs before it looks at the failure status, as the other reading callbacks do, so a failing call
// is recorded too. On failure the out-parameter is left alone.
quor_status_t p_context(void* record, const char** out) {
  auto* r = static_cast<Record*>(record);
  r->calls.push_back("context");
  if (r->fail != 0) return r->fail;
  *out = "quor_ctx_album";
  return 0;
}
quor_status_t p_child_count(void* record, const char* key, uint32_t* out) {
  auto* r = static_cast<Record*>(record);
  r->calls.push_back(std::string("child_count ") + key);
  if (r->fail != 0) return r->fail;
  *out = 2;
  return 0;
}
quor_status_t p_child_get(void* record, const char* key, uint32_t ordinal, uint32_t flags,
                          quor_gdo_handle_t* out) {
  auto* r = static_cast<Record*>(record);
  r->calls.push_back(std::string("child_get ") + key + " " + std::to_string(ordinal) + " " +
                     std::to_string(flags));
  if (r->fail != 0) return r->fail;
  if (r->child == nullptr) return 0;  // "success" without a child
  // Takes the reference before handing out the child. The receiver owns it and must release it; if
  // taking it fails, no child is handed out.
  quor_status_t status = orvex::platform::gdo_addref(r->child);
  if (status == 0) *out = r->child;
  return status;
}
quor_status_t p_value_count(void* record, const char* key, uint32_t* out) {
  auto* r = static_cast<Record*>(record);
  r->calls.push_back(std::string("value_count ") + key);
  if (r->fail != 0) return r->fail;
  *out = 3;
  return 0;
}
// The answer is a string literal, so the pointer stays valid after the record and the GDO are
// gone.
quor_status_t p_value_get(void* record, const char* key, uint32_t ordinal, const char** out) {
  auto* r = static_cast<Record*>(record);
  r->calls.push_back(std::string("value_get ") + key + " " + std::to_string(ordinal));
  if (r->fail != 0) return r->fail;
  *out = "Blue Train";
  return 0;
}
// Writes the argument down as a number without following it, so a test may pass any value as the
// pointer.
quor_status_t p_operation(void* record, uint32_t operation, void* argument) {
  auto* r = static_cast<Record*>(record);
  r->calls.push_back("operation " + std::to_string(operation) + " " +
                     std::to_string(reinterpret_cast<uintptr_t>(argument)));
  return r->fail;
}
// Ignores the failure status on purpose of the count: a record set to fail can still be released
// with success.
quor_status_t p_release(void* record) {
  static_cast<Record*>(record)->releases += 1;
  return 0;
}

// Filled by position, so the order must match the members of the provider struct. The null entries
// are callbacks this provider does not offer; moving one would shift every callback after it.
const quor_gdo_provider_t kProvider = {nullptr,       p_context,   p_child_count, p_child_get,
                                       p_value_count, p_value_get, nullptr,       nullptr,
                                       p_operation,   nullptr,     p_release};
// Offers no callback at all, for the tests of what the manager answers in that case.
const quor_gdo_provider_t kEmptyProvider = {};

// Gives each test a fresh manager and its GDO table. The manager is a member and so outlives
// TearDown, which returns the table to it.
struct Gdos : ::testing::Test {
  void SetUp() override {
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_GDO, 0, 0, &table), 0u);
    gdo = static_cast<const quor_gdo_interface_t*>(table);
  }
  void TearDown() override { EXPECT_EQ(gdo->release(gdo), 0u); }
  // Also checks that the handle is known to the manager, so it suits live GDOs only.
  quor_manager_testing_gdo_info_t info(quor_gdo_handle_t object) {
    quor_manager_testing_gdo_info_t result{};
    EXPECT_EQ(quor_manager_testing_gdo_info(object, &result), 0u);
    return result;
  }
  TestManager manager;
  const quor_gdo_interface_t* gdo = nullptr;
};

TEST_F(Gdos, ReadsGoToTheProviderWithTheirArguments) {
  Record record;
  quor_gdo_handle_t object = nullptr;
  ASSERT_EQ(
      gdo->gdo_create(nullptr, &record, &kProvider, nullptr, "quor_locale_music", 0x40, &object),
      0u);
  const char* text = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(gdo->gdo_context_get(object, &text), 0u);
  EXPECT_STREQ(text, "quor_ctx_album");
  EXPECT_EQ(gdo->gdo_child_count(object, "quor_ctx_track!", &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(gdo->gdo_value_count(object, "quor_val_title", &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(gdo->gdo_value_get(object, "quor_val_title", 2, &text), 0u);
  EXPECT_STREQ(text, "Blue Train");
  // 77 is not a real address. It passes through the manager untouched and shows up in the log as
  // "operation 13 77".
  EXPECT_EQ(gdo->gdo_operation_13(object, 13, reinterpret_cast<void*>(uintptr_t{77})), 0u);
  // Comparing the whole list proves the order and the arguments, and also that the manager made no
  // extra calls of its own.
  EXPECT_EQ(record.calls,
            (std::vector<std::string>{"context", "child_count quor_ctx_track!",
                                      "value_count quor_val_title", "value_get quor_val_title 2",
                                      "operation 13 77"}));
  EXPECT_EQ(gdo->gdo_release(object), 0u);
  EXPECT_EQ(record.releases, 1);
}

TEST_F(Gdos, ChildrenAreHandedOutWithTheirOwnReference) {
  Record child_record;
  quor_gdo_handle_t child = nullptr;
  ASSERT_EQ(gdo->gdo_create(nullptr, &child_record, &kProvider, nullptr, nullptr, 0, &child), 0u);
  Record parent_record;
  // Set after the child exists and before the parent is asked; the parent's record is what leads
  // from one to the other.
  parent_record.child = child;
  quor_gdo_handle_t parent = nullptr;
  ASSERT_EQ(gdo->gdo_create(nullptr, &parent_record, &kProvider, nullptr, nullptr, 0, &parent), 0u);

  quor_gdo_handle_t got = nullptr;
  // Ordinal 4 reaches the provider although its child count answers 2: the manager leaves range
  // checks to the provider.
  ASSERT_EQ(gdo->gdo_child_get(parent, "quor_ctx_track!", 4, 0, &got), 0u);
  EXPECT_EQ(got, child);
  // One reference from the creation and one taken by p_child_get for the receiver.
  EXPECT_EQ(info(child).references, 2u);
  EXPECT_EQ(parent_record.calls.back(), "child_get quor_ctx_track! 4 0");
  // Both names refer to the same GDO, so it takes two releases, one for each reference, before the
  // child's record is released.
  EXPECT_EQ(gdo->gdo_release(got), 0u);
  EXPECT_EQ(gdo->gdo_release(child), 0u);
  EXPECT_EQ(child_record.releases, 1);

  // A provider that reports success without a child: not found, out-parameter untouched.
  parent_record.child = nullptr;
  // A recognisable value that is compared but not followed; null would not show whether the call
  // had cleared the parameter.
  quor_gdo_handle_t untouched = reinterpret_cast<quor_gdo_handle_t>(uintptr_t{0x1234});
  EXPECT_EQ(gdo->gdo_child_get(parent, "quor_ctx_track!", 1, 0, &untouched),
            QUOR_MANAGER_E_NOT_FOUND);
  EXPECT_EQ(untouched, reinterpret_cast<quor_gdo_handle_t>(uintptr_t{0x1234}));
  EXPECT_EQ(gdo->gdo_release(parent), 0u);
}

TEST_F(Gdos, ProviderReleaseRunsOnceAtTheLastReference) {
  Record record;
  quor_gdo_handle_t object = nullptr;
  ASSERT_EQ(gdo->gdo_create(nullptr, &record, &kProvider, nullptr, nullptr, 0, &object), 0u);
  EXPECT_EQ(gdo->gdo_addref(object), 0u);
  EXPECT_EQ(gdo->gdo_addref(object), 0u);
  // One from the creation plus two added. Three releases are needed, and the provider hears of the
  // third alone.
  EXPECT_EQ(info(object).references, 3u);
  EXPECT_EQ(gdo->gdo_release(object), 0u);
  EXPECT_EQ(gdo->gdo_release(object), 0u);
  EXPECT_EQ(record.releases, 0);
  EXPECT_EQ(gdo->gdo_release(object), 0u);
  EXPECT_EQ(record.releases, 1);
  // The GDO is gone: every operation refuses it without reaching the provider.
  record.calls.clear();
  const char* text = nullptr;
  uint32_t count = 0;
  quor_gdo_handle_t child = nullptr;
  EXPECT_EQ(gdo->gdo_release(object), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_addref(object), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_context_get(object, &text), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_value_count(object, "k", &count), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_value_get(object, "k", 1, &text), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_child_count(object, "k", &count), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_child_get(object, "k", 1, 0, &child), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_operation_13(object, 1, nullptr), QUOR_MANAGER_E_BAD_HANDLE);
  // The list was cleared after the last release, so an empty list means that none of the refused
  // operations got as far as a callback.
  EXPECT_TRUE(record.calls.empty());
  EXPECT_EQ(record.releases, 1);
}

TEST_F(Gdos, GarbageHandlesAreRefused) {
  // A valid address that holds no GDO, to show that a handle has to be one the service knows and
  // not merely non-null.
  int not_a_gdo = 0;
  auto* garbage = reinterpret_cast<quor_gdo_handle_t>(&not_a_gdo);
  const char* text = nullptr;
  EXPECT_EQ(gdo->gdo_context_get(garbage, &text), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_release(garbage), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_addref(nullptr), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(gdo->gdo_context_get(nullptr, &text), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(text, nullptr);
}

TEST_F(Gdos, FailuresComeBackAndLeaveOutParametersAlone) {
  Record record;
  // Set before the creation, which succeeds all the same because creating a GDO does not depend on
  // the failing callbacks.
  record.fail = 0x10010003u;
  quor_gdo_handle_t object = nullptr;
  ASSERT_EQ(gdo->gdo_create(nullptr, &record, &kProvider, nullptr, nullptr, 0, &object), 0u);
  // This text and the count of 99 are values the provider does not supply, so any write during a
  // failed call would be visible.
  const char* text = "untouched";
  uint32_t count = 99;
  quor_gdo_handle_t child = nullptr;
  EXPECT_EQ(gdo->gdo_context_get(object, &text), 0x10010003u);
  EXPECT_EQ(gdo->gdo_value_count(object, "k", &count), 0x10010003u);
  EXPECT_EQ(gdo->gdo_value_get(object, "k", 1, &text), 0x10010003u);
  EXPECT_EQ(gdo->gdo_child_count(object, "k", &count), 0x10010003u);
  EXPECT_EQ(gdo->gdo_child_get(object, "k", 1, 0, &child), 0x10010003u);
  EXPECT_EQ(gdo->gdo_operation_13(object, 1, nullptr), 0x10010003u);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(child, nullptr);
  // Succeeds because p_release does not answer with the failure status.
  EXPECT_EQ(gdo->gdo_release(object), 0u);
}

TEST_F(Gdos, ArgumentsAndMissingCallbacks) {
  quor_gdo_handle_t object = nullptr;
  EXPECT_EQ(gdo->gdo_create(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &object),
            QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(gdo->gdo_create(nullptr, nullptr, &kEmptyProvider, nullptr, nullptr, 0, nullptr),
            QUOR_MANAGER_E_INVALID_ARG);
  // A null record is accepted; only the provider table and the out-parameter are required.
  ASSERT_EQ(gdo->gdo_create(nullptr, nullptr, &kEmptyProvider, nullptr, nullptr, 0, &object), 0u);
  const char* text = nullptr;
  uint32_t count = 0;
  quor_gdo_handle_t child = nullptr;
  EXPECT_EQ(gdo->gdo_context_get(object, &text), QUOR_MANAGER_E_UNSUPPORTED);
  EXPECT_EQ(gdo->gdo_value_count(object, "k", &count), QUOR_MANAGER_E_UNSUPPORTED);
  EXPECT_EQ(gdo->gdo_child_get(object, "k", 1, 0, &child), QUOR_MANAGER_E_UNSUPPORTED);
  EXPECT_EQ(gdo->gdo_operation_13(object, 1, nullptr), QUOR_MANAGER_E_UNSUPPORTED);
  // This provider lacks the callback too, yet the answer is "invalid argument" and not
  // "unsupported": arguments are checked before the callback is looked up.
  EXPECT_EQ(gdo->gdo_value_get(object, nullptr, 1, &text), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(gdo->gdo_value_get(object, "k", 1, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(gdo->gdo_child_count(object, nullptr, &count), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(gdo->gdo_context_get(object, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  // No release callback: the last release still frees the GDO.
  EXPECT_EQ(gdo->gdo_release(object), 0u);
}

TEST_F(Gdos, KeepsItsCreationDataAndHoldsItsUser) {
  quor_user_handle_t user = manager.create_user();
  Record record;
  quor_gdo_handle_t object = nullptr;
  ASSERT_EQ(
      gdo->gdo_create(nullptr, &record, &kProvider, user, "quor_locale_music", 0x12345, &object),
      0u);
  quor_manager_testing_gdo_info_t got = info(object);
  EXPECT_EQ(got.user, user);
  EXPECT_STREQ(got.locale, "quor_locale_music");
  EXPECT_EQ(got.content_flags, 0x12345u);
  EXPECT_EQ(got.provider, &kProvider);
  EXPECT_EQ(got.record, &record);
  EXPECT_EQ(got.references, 1u);
  // One reference belongs to the test and one to the GDO, which keeps its user alive. Releasing
  // the GDO brings the count back to 1.
  EXPECT_EQ(quor_manager_testing_user_references(user), 2u);
  EXPECT_EQ(gdo->gdo_release(object), 0u);
  EXPECT_EQ(quor_manager_testing_user_references(user), 1u);

  // Handed to two creations that fail, to check who owns the record afterwards. It stays with the
  // caller, so the provider's release must not run.
  Record unused;
  // Stands for a pointer that is not a user; the next variable does the same for the package
  // token.
  int not_a_user = 0;
  EXPECT_EQ(gdo->gdo_create(nullptr, &unused, &kProvider,
                            reinterpret_cast<quor_user_handle_t>(&not_a_user), nullptr, 0, &object),
            QUOR_MANAGER_E_INVALID_ARG);
  int not_a_package = 0;
  EXPECT_EQ(gdo->gdo_create(&not_a_package, &unused, &kProvider, nullptr, nullptr, 0, &object),
            QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(unused.releases, 0);  // a failed creation does not take the record
  EXPECT_EQ(quor_manager_testing_user_references(user), 1u);
}

TEST_F(Gdos, CreateOutOfMemoryLeavesNothing) {
  quor_user_handle_t user = manager.create_user();
  Record record;
  quor_gdo_handle_t object = nullptr;
  // Restarts the allocation count after the user has been created, so that number 1 is the first
  // allocation made by gdo_create.
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_EQ(gdo->gdo_create(nullptr, &record, &kProvider, user, "x", 0, &object),
            QUOR_MANAGER_E_NO_MEMORY);
  // Lifts the failure before the checks and the cleanup, which may need memory themselves.
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(object, nullptr);
  // A reference taken on the user before the failure would have to be given back; otherwise the
  // count would stay at 2.
  EXPECT_EQ(quor_manager_testing_user_references(user), 1u);
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  EXPECT_EQ(state.gdos_live, 0u);
}

}  // namespace
