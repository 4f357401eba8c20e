// The scripted lookup used from several threads at once (queries running side by side).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/test_manager.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"

namespace {

using orvex::platform::GdoBuilder;
using orvex::platform::GdoRef;
using orvex::platform::LookupCallKind;
using orvex::testing::TestManager;

// Runs complete lookups from eight threads against one online component that holds a single shared
// rule. Each thread fetches the table for itself and uses its own handles, and idents of the form
// thread/round keep the lookups apart. The rule is set before the first thread starts, and the
// record is read only after all have joined, so the totals are final.
TEST(ScriptedLookupThreads, ParallelLookupsAreAnsweredAndAllRecorded) {
  TestManager manager;
  GdoBuilder b("quor_ctx_response_album");
  GdoRef answer;
  ASSERT_EQ(b.build(answer.out()), 0u);
  manager.online_lookup().add_response("quor_lookup_type_tui", "quor_lookup_data_tui", "7",
                                       answer.get());
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&manager, t] {
      const void* table = nullptr;
      // A failed ASSERT inside the lambda ends only this thread's work; the other threads carry
      // on.
      ASSERT_EQ(
          manager.context()->get_interface(QUOR_IFACE_LOOKUP, QUOR_LOOKUP_FLAG_ONLINE, 0, &table),
          0u);
      const auto* lookup = static_cast<const quor_lookup_interface_t*>(table);
      for (int i = 0; i < kRounds; ++i) {
        quor_lookup_handle_t handle = nullptr;
        ASSERT_EQ(lookup->lookup_create(0, 0, &handle), 0u);
        std::string ident = std::to_string(t) + "/" + std::to_string(i);
        ASSERT_EQ(lookup->lookup_add(handle, "quor_lookup_type_tui", ident.c_str(), "vrel", 0), 0u);
        // Even rounds send the value the rule matches and odd rounds one it doesn't, so answered
        // and unanswered lookups overlap.
        const char* tui = i % 2 == 0 ? "7" : "8";
        ASSERT_EQ(lookup->data_add(handle, ident.c_str(), "quor_lookup_data_tui", tui, 1), 0u);
        ASSERT_EQ(lookup->execute(handle, nullptr), 0u);
        GdoRef response;
        quor_status_t status = lookup->response_get(handle, ident.c_str(), response.out());
        EXPECT_EQ(status, i % 2 == 0 ? 0u : QUOR_MANAGER_E_NOT_FOUND);
        ASSERT_EQ(lookup->lookup_release(handle), 0u);
      }
      EXPECT_EQ(lookup->release(lookup), 0u);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each round makes six recorded calls, so 8 * 100 * 6 = 4800 are expected, 800 of them creates.
  EXPECT_EQ(manager.online_lookup().calls().size(), size_t{kThreads} * kRounds * 6);
  EXPECT_EQ(manager.online_lookup().calls_of(LookupCallKind::kCreate).size(),
            size_t{kThreads} * kRounds);
  EXPECT_EQ(manager.online_lookup().lookups_live(), 0u);
}

}  // namespace
