// Scripted lookup component: capabilities, scripted answers, injected failures and the exact
// record of every call, driven through the table the manager hands out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_manager.h"
#include "lookup/scripted_lookup.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::platform::gdo_table;
using orvex::platform::GdoBuilder;
using orvex::platform::GdoRef;
using orvex::platform::LookupCall;
using orvex::platform::LookupCallKind;
using orvex::platform::LookupMatch;
using orvex::platform::ScriptedLookup;
using orvex::testing::TestManager;

// Drives a scripted lookup component from two sides: calls go in through the function table
// obtained from get_interface, while the script object sets answers, failures and a hook and reads
// back the recorded calls. The fixture acquires the online table before a test and gives it back
// afterwards. Its run helper takes a lookup through create, add, data and execute, and leaves
// reading the response and releasing the handle to the test. The order matters, since a response
// can be read only after execute. The last test builds its own manager to compare the online and
// local components.
GdoRef response_named(const char* name) {
  GdoBuilder b("quor_ctx_response_album");
  b.add_value(b.root(), "name", name);
  GdoRef gdo;
  EXPECT_EQ(b.build(gdo.out()), 0u);
  return gdo;
}

// Falls back to a fixed text when the name can't be read, so the comparison in the test fails with
// a readable value instead of building a string from a null pointer.
std::string name_of(quor_gdo_handle_t gdo) {
  const char* text = nullptr;
  if (gdo_table()->gdo_value_get(gdo, "name", 1, &text) != 0) return "<none>";
  return text;
}

// GoogleTest builds a new fixture object for each test, so the rules, failures and recorded calls
// of one test don't carry over into the next. The table pointer comes from the manager member, and
// TearDown gives it back before that member is destroyed.
struct Scripted : ::testing::Test {
  void SetUp() override {
    const void* table = nullptr;
    ASSERT_EQ(
        manager.context()->get_interface(QUOR_IFACE_LOOKUP, QUOR_LOOKUP_FLAG_ONLINE, 0, &table),
        0u);
    lookup = static_cast<const quor_lookup_interface_t*>(table);
  }
  void TearDown() override { EXPECT_EQ(lookup->release(lookup), 0u); }
  ScriptedLookup& script() { return manager.online_lookup(); }

  // Creates a handle with one lookup of `type` under `ident` carrying `data`, and executes it.
  quor_lookup_handle_t run(const char* type, const char* ident,
                           const std::vector<std::pair<std::string, std::string>>& data) {
    // The ASSERT macros return without a value and so can't be used in a function that returns a
    // handle. With EXPECT a failed step is reported and the steps after it still run.
    quor_lookup_handle_t handle = nullptr;
    EXPECT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
    EXPECT_EQ(lookup->lookup_add(handle, type, ident, "vrel", 0), 0u);
    for (const auto& [key, value] : data) {
      EXPECT_EQ(lookup->data_add(handle, ident, key.c_str(), value.c_str(), 1), 0u);
    }
    EXPECT_EQ(lookup->execute(handle, nullptr), 0u);
    return handle;
  }

  TestManager manager;
  const quor_lookup_interface_t* lookup = nullptr;
};

TEST_F(Scripted, CapabilitiesAreWhatTheTestSet) {
  // Starts at a nonzero value, so that reading 0 afterwards proves the call wrote its output.
  uint32_t flags = 1;
  ASSERT_EQ(lookup->get_capabilities(lookup, &flags), 0u);
  EXPECT_EQ(flags, 0u);
  script().set_capabilities(QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_FINGERPRINT);
  ASSERT_EQ(lookup->get_capabilities(lookup, &flags), 0u);
  EXPECT_EQ(flags, QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_FINGERPRINT);
  EXPECT_EQ(script().get_capabilities_calls(), 2u);
  EXPECT_TRUE(script().calls().empty());  // not part of the call record
}

TEST_F(Scripted, RecordsEveryCallInOrderWithItsArguments) {
  quor_user_handle_t user = manager.create_user();
  quor_lookup_handle_t handle = nullptr;
  ASSERT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
  ASSERT_EQ(lookup->lookup_add(handle, "quor_lookup_type_album_toc", "f1", "albumid", 1), 0u);
  ASSERT_EQ(lookup->data_add(handle, "f1", "quor_lookup_data_toc", "150 2000", 3), 0u);
  ASSERT_EQ(lookup->option_set(handle, "f1", "quor_lookup_option_range_size", "20"), 0u);
  ASSERT_EQ(lookup->option_set(handle, nullptr, "quor_lookup_option_cache", "off"), 0u);
  ASSERT_EQ(lookup->execute(handle, user), 0u);
  quor_gdo_handle_t response = nullptr;
  // No rule or default response is set, so there is nothing to answer with. Execute still
  // succeeds, and the missing answer shows up only here, as the status that the record prints as
  // 0x10040003.
  EXPECT_EQ(lookup->response_get(handle, "f1", &response), QUOR_MANAGER_E_NOT_FOUND);
  ASSERT_EQ(lookup->lookup_release(handle), 0u);

  std::vector<LookupCall> calls = script().calls();
  std::vector<std::string> lines;
  for (const LookupCall& call : calls) lines.push_back(call.to_string());
  char user_text[32];
  // The text that %p gives differs between platforms, so the expected execute line is put together
  // at run time from the same user handle.
  std::snprintf(user_text, sizeof user_text, "%p", static_cast<void*>(user));
  // The lines name the lookup by a number, #1, and not by its address, which keeps them stable
  // between runs. The null ident of the cache option is recorded as an empty string.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "lookup_create #1 reserved=0,0 -> 0x00000000",
                "lookup_add #1 type=\"quor_lookup_type_album_toc\" ident=\"f1\" tag=\"albumid\" "
                "grouping=1 -> 0x00000000",
                "data_add #1 ident=\"f1\" key=\"quor_lookup_data_toc\" value=\"150 2000\" "
                "ordinal=3 -> 0x00000000",
                "option_set #1 ident=\"f1\" key=\"quor_lookup_option_range_size\" value=\"20\" "
                "-> 0x00000000",
                "option_set #1 ident=\"\" key=\"quor_lookup_option_cache\" value=\"off\" -> "
                "0x00000000",
                std::string("execute #1 user=") + user_text + " -> 0x00000000",
                "response_get #1 ident=\"f1\" -> 0x10040003",
                "lookup_release #1 -> 0x00000000",
            }));
  // The record holds create at 0, lookup_add at 1, data_add at 2, the two option_set calls at 3
  // and 4, and execute at 5.
  EXPECT_EQ(calls[5].user, user);
  EXPECT_EQ(calls[2].ordinal, 3u);
  EXPECT_EQ(script().calls_of(LookupCallKind::kOptionSet).size(), 2u);
  // The data can still be read by ident after lookup_release, so a test may check what was sent
  // once the handle is gone.
  auto data = script().data_of("f1");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].key, "quor_lookup_data_toc");
  EXPECT_EQ(data[0].value, "150 2000");
  EXPECT_EQ(script().lookups_live(), 0u);
  script().clear_calls();
  EXPECT_TRUE(script().calls().empty());
}

TEST_F(Scripted, AnswersTheFirstMatchingRuleThenTheDefault) {
  GdoRef by_tui = response_named("by tui");
  GdoRef by_text = response_named("by text");
  GdoRef fallback = response_named("default");
  script().add_response("quor_lookup_type_tui", "quor_lookup_data_tui", "123", by_tui.get());
  // A rule with several pairs needs them all, in any order: the matching case below sends the
  // artist before the title, and the case with the title alone gets no answer.
  script().add_response(
      LookupMatch{"quor_lookup_type_text",
                  {{"quor_lookup_data_title", "Blue"}, {"quor_lookup_data_artist", "Coltrane"}}},
      by_text.get());
  // Any type with this data: never reached for the TUI lookup above, which comes first.
  script().add_response(LookupMatch{"", {{"quor_lookup_data_tui", "123"}}}, fallback.get());
  // An empty data list matches on the type alone. The error comes out of response_get, while the
  // execute inside run still returns 0.
  script().add_error(LookupMatch{"quor_lookup_type_mui", {}}, 0x90010077u);

  struct Case {
    const char* type;
    std::vector<std::pair<std::string, std::string>> data;
    quor_status_t status;
    std::string answer;
  };
  // The TUI lookup with 123 fits both the first rule and the one with the empty type, and the
  // earlier rule wins. With 124 it fits neither. The TOC lookup with the same 123 skips the first
  // rule because of its type and reaches the one with the empty type, which answers "default".
  std::vector<Case> cases = {
      {"quor_lookup_type_tui", {{"quor_lookup_data_tui", "123"}}, 0, "by tui"},
      {"quor_lookup_type_tui", {{"quor_lookup_data_tui", "124"}}, QUOR_MANAGER_E_NOT_FOUND, ""},
      {"quor_lookup_type_text",
       {{"quor_lookup_data_artist", "Coltrane"}, {"quor_lookup_data_title", "Blue"}},
       0,
       "by text"},
      // Only one of the two data pairs: the text rule does not match.
      {"quor_lookup_type_text", {{"quor_lookup_data_title", "Blue"}}, QUOR_MANAGER_E_NOT_FOUND, ""},
      {"quor_lookup_type_toc", {{"quor_lookup_data_tui", "123"}}, 0, "default"},
      {"quor_lookup_type_mui", {{"quor_lookup_data_mui", "9"}}, 0x90010077u, ""},
  };
  for (const Case& c : cases) {
    quor_lookup_handle_t handle = run(c.type, "f", c.data);
    GdoRef response;
    EXPECT_EQ(lookup->response_get(handle, "f", response.out()), c.status) << c.type;
    if (c.status == 0) {
      EXPECT_EQ(name_of(response.get()), c.answer) << c.type;
    }
    EXPECT_EQ(lookup->lookup_release(handle), 0u);
  }

  // With a default response, unmatched lookups get it; the no-answer status can be changed.
  script().set_default_response(fallback.get());
  quor_lookup_handle_t handle = run("quor_lookup_type_other", "f", {});
  GdoRef response;
  ASSERT_EQ(lookup->response_get(handle, "f", response.out()), 0u);
  EXPECT_EQ(name_of(response.get()), "default");
  EXPECT_EQ(lookup->lookup_release(handle), 0u);
  // A null default takes the earlier one away; otherwise the lookup below would still be answered
  // and the no-answer status would not be seen.
  script().set_default_response(nullptr);
  script().set_no_answer_status(0x90010003u);
  handle = run("quor_lookup_type_other", "f", {});
  EXPECT_EQ(lookup->response_get(handle, "f", response.out()), 0x90010003u);
  EXPECT_EQ(lookup->lookup_release(handle), 0u);
}

TEST_F(Scripted, ResponsesAreNewReferencesAndRulesHoldTheirOwn) {
  GdoRef answer = response_named("a");
  script().add_response("t", "k", "v", answer.get());
  // This copy of the handle holds no reference. It stays valid only as long as the rule or one of
  // the responses below keeps the GDO alive.
  quor_gdo_handle_t raw = answer.get();
  answer.reset();  // the component keeps the GDO alive
  quor_lookup_handle_t handle = run("t", "f", {{"k", "v"}});
  GdoRef first;
  GdoRef second;
  ASSERT_EQ(lookup->response_get(handle, "f", first.out()), 0u);
  ASSERT_EQ(lookup->response_get(handle, "f", second.out()), 0u);
  // The response is the very GDO given to the rule, not a copy of it.
  EXPECT_EQ(first.get(), raw);
  quor_manager_testing_gdo_info_t info{};
  ASSERT_EQ(quor_manager_testing_gdo_info(raw, &info), 0u);
  // One reference belongs to the rule and one each to first and second; the test's own went with
  // answer.reset(). The lookup handle is still open here and adds none.
  EXPECT_EQ(info.references, 3u);
  EXPECT_EQ(lookup->lookup_release(handle), 0u);
  script().clear_responses();
  ASSERT_EQ(quor_manager_testing_gdo_info(raw, &info), 0u);
  // Clearing the rules drops the rule's reference, 3 - 1 = 2, and leaves the responses already
  // handed out untouched.
  EXPECT_EQ(info.references, 2u);
}

TEST_F(Scripted, SeveralLookupsOnOneHandleAreAnsweredByIdent) {
  GdoRef one = response_named("one");
  GdoRef two = response_named("two");
  script().add_response("quor_lookup_type_tui", "quor_lookup_data_tui", "1", one.get());
  script().add_response("quor_lookup_type_tui", "quor_lookup_data_tui", "2", two.get());
  quor_lookup_handle_t handle = nullptr;
  ASSERT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
  ASSERT_EQ(lookup->lookup_add(handle, "quor_lookup_type_tui", "a", "vrel", 0), 0u);
  ASSERT_EQ(lookup->lookup_add(handle, "quor_lookup_type_tui", "b", "vrel", 0), 0u);
  // The data for b goes in before the data for a, the reverse of the order in which the lookups
  // were added, so an answer paired by position instead of ident would be caught.
  ASSERT_EQ(lookup->data_add(handle, "b", "quor_lookup_data_tui", "2", 1), 0u);
  ASSERT_EQ(lookup->data_add(handle, "a", "quor_lookup_data_tui", "1", 1), 0u);
  ASSERT_EQ(lookup->execute(handle, nullptr), 0u);
  GdoRef a;
  GdoRef b;
  ASSERT_EQ(lookup->response_get(handle, "a", a.out()), 0u);
  ASSERT_EQ(lookup->response_get(handle, "b", b.out()), 0u);
  EXPECT_EQ(name_of(a.get()), "one");
  EXPECT_EQ(name_of(b.get()), "two");
  EXPECT_EQ(lookup->lookup_release(handle), 0u);
}

TEST_F(Scripted, MisuseIsRefusedAndRecorded) {
  int garbage = 0;
  // An address the component never handed out; the call must be refused as an invalid argument.
  auto* bogus = reinterpret_cast<quor_lookup_handle_t>(&garbage);
  EXPECT_EQ(lookup->lookup_add(bogus, "t", "f", "vrel", 0), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(lookup->lookup_create(0, 0, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  quor_lookup_handle_t handle = nullptr;
  ASSERT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
  // A null tag is accepted, and the record shows it as an empty string (calls[3] below).
  ASSERT_EQ(lookup->lookup_add(handle, "t", "f", nullptr, 0), 0u);
  EXPECT_EQ(lookup->lookup_add(handle, "t", "f", "vrel", 0), QUOR_MANAGER_E_INVALID_ARG);  // dup
  EXPECT_EQ(lookup->data_add(handle, "g", "k", "v", 1), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(lookup->option_set(handle, "g", "k", "v"), QUOR_MANAGER_E_INVALID_ARG);
  GdoRef response;
  // Not executed yet.
  EXPECT_EQ(lookup->response_get(handle, "f", response.out()), QUOR_MANAGER_E_INVALID_ARG);
  ASSERT_EQ(lookup->execute(handle, nullptr), 0u);
  EXPECT_EQ(lookup->response_get(handle, "g", response.out()), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(lookup->lookup_release(handle), 0u);
  // The first release ended the handle, so the second is refused like that of an unknown one.
  EXPECT_EQ(lookup->lookup_release(handle), QUOR_MANAGER_E_INVALID_ARG);
  std::vector<LookupCall> calls = script().calls();
  // Refused calls are recorded too: lookup_add on the bogus handle, two creates, two adds,
  // data_add, option_set, response_get, execute, response_get and two releases make 12.
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[0].lookup, 0u);  // unknown handle
  EXPECT_EQ(calls[0].status, QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(calls[3].tag, "");
  EXPECT_EQ(calls.back().kind, LookupCallKind::kRelease);
  EXPECT_EQ(calls.back().status, QUOR_MANAGER_E_INVALID_ARG);
}

TEST_F(Scripted, InjectedFailuresHitTheChosenCalls) {
  // Without a third argument the failure hits each call of that kind until reset_failures. The 2
  // on the next line picks only the second data_add, so k1 and k3 go through and k2 fails.
  script().fail_call(LookupCallKind::kExecute, 0x90010050u);
  script().fail_call(LookupCallKind::kDataAdd, 0x90010051u, 2);
  quor_lookup_handle_t handle = nullptr;
  ASSERT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
  ASSERT_EQ(lookup->lookup_add(handle, "t", "f", "vrel", 0), 0u);
  EXPECT_EQ(lookup->data_add(handle, "f", "k1", "v", 1), 0u);
  EXPECT_EQ(lookup->data_add(handle, "f", "k2", "v", 1), 0x90010051u);
  EXPECT_EQ(lookup->data_add(handle, "f", "k3", "v", 1), 0u);
  EXPECT_EQ(lookup->execute(handle, nullptr), 0x90010050u);
  EXPECT_EQ(lookup->execute(handle, nullptr), 0x90010050u);
  // The failed data_add did nothing.
  auto data = script().data_of("f");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].key, "k1");
  EXPECT_EQ(data[1].key, "k3");
  script().reset_failures();
  // The same handle executes normally now, so the injected failures did not use it up.
  EXPECT_EQ(lookup->execute(handle, nullptr), 0u);
  script().fail_call(LookupCallKind::kResponseGet, 0x90010052u);
  GdoRef response;
  EXPECT_EQ(lookup->response_get(handle, "f", response.out()), 0x90010052u);
  script().fail_call(LookupCallKind::kRelease, 0x90010053u, 1);
  // Only one release is set to fail, so the second one below can still free the handle.
  EXPECT_EQ(lookup->lookup_release(handle), 0x90010053u);
  EXPECT_EQ(script().lookups_live(), 1u);  // a failed release keeps the handle
  EXPECT_EQ(lookup->lookup_release(handle), 0u);

  script().fail_call(LookupCallKind::kCreate, 0x90010054u);
  quor_lookup_handle_t none = nullptr;
  EXPECT_EQ(lookup->lookup_create(0, 0, &none), 0x90010054u);
  // A failed create leaves the caller's handle null.
  EXPECT_EQ(none, nullptr);
}

TEST_F(Scripted, ExecuteHookRunsInsideExecute) {
  int hook_calls = 0;
  size_t calls_seen = 0;
  // The lambda captures locals by reference, so the hook must not run after this test body has
  // ended.
  script().set_execute_hook([&] {
    ++hook_calls;
    calls_seen = script().calls().size();  // the component's lock is not held
  });
  quor_lookup_handle_t handle = run("t", "f", {});
  EXPECT_EQ(hook_calls, 1);
  // Execute is entered in the record before the hook runs; if it were recorded afterwards, the
  // hook would see 2 calls.
  EXPECT_EQ(calls_seen, 3u);  // create, add, execute
  EXPECT_EQ(lookup->lookup_release(handle), 0u);
}

TEST_F(Scripted, HandlesLiveInTheMemoryService) {
  uint64_t before = quor_manager_testing_live_blocks();
  quor_lookup_handle_t handle = nullptr;
  ASSERT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
  // A live handle takes exactly one block of the memory service, and the recorded calls add none
  // to the count.
  EXPECT_EQ(quor_manager_testing_live_blocks(), before + 1);
  EXPECT_EQ(script().lookups_live(), 1u);
  EXPECT_EQ(lookup->lookup_release(handle), 0u);
  EXPECT_EQ(quor_manager_testing_live_blocks(), before);

  quor_manager_testing_alloc_reset();
  // Makes the first allocation after the reset fail, which is the one lookup_create needs for its
  // handle. The reset after the call ends the injection, so that later allocations work again.
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_EQ(lookup->lookup_create(0, 0, &handle), QUOR_MANAGER_E_NO_MEMORY);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(script().calls().back().status, QUOR_MANAGER_E_NO_MEMORY);
}

TEST(ScriptedTwoComponents, OnlineAndLocalAreSeparate) {
  TestManager manager;
  GdoRef online_answer = response_named("online");
  GdoRef local_answer = response_named("local");
  manager.online_lookup().set_default_response(online_answer.get());
  manager.local_lookup().set_default_response(local_answer.get());
  for (uint32_t flag : {QUOR_LOOKUP_FLAG_ONLINE, QUOR_LOOKUP_FLAG_LOCAL}) {
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_LOOKUP, flag, 0, &table), 0u);
    const auto* lookup = static_cast<const quor_lookup_interface_t*>(table);
    quor_lookup_handle_t handle = nullptr;
    ASSERT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
    // No data is added, since a default response answers without any rule having to match.
    ASSERT_EQ(lookup->lookup_add(handle, "t", "f", "vrel", 0), 0u);
    ASSERT_EQ(lookup->execute(handle, nullptr), 0u);
    GdoRef response;
    ASSERT_EQ(lookup->response_get(handle, "f", response.out()), 0u);
    EXPECT_EQ(name_of(response.get()), flag == QUOR_LOOKUP_FLAG_ONLINE ? "online" : "local");
    EXPECT_EQ(lookup->lookup_release(handle), 0u);
    EXPECT_EQ(lookup->release(lookup), 0u);
  }
  // Create, add, execute, response_get and lookup_release make 5 per component. Giving back the
  // table itself is not recorded, and neither component sees the other's calls.
  EXPECT_EQ(manager.online_lookup().calls().size(), 5u);
  EXPECT_EQ(manager.local_lookup().calls().size(), 5u);
}

}  // namespace
