// GDOs under concurrent use: references taken and dropped from many threads release the provider
// exactly once; built trees are read from many threads at once; users and GDOs churn in parallel.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/test_manager.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::platform::gdo_table;
using orvex::platform::GdoBuilder;
using orvex::platform::GdoRef;
using orvex::testing::TestManager;

// Doubles as the number of references prepared per object in the first test, where each thread
// drops one of them, so the thread count and that count have to stay equal.
constexpr int kThreads = 8;

// Atomic because the last reference to an object may be dropped on whichever worker gets there
// last. It is global because the callback uses no context, so the test sets it to zero before
// creating objects.
std::atomic<int> g_releases{0};
quor_status_t count_release(void*) {
  g_releases.fetch_add(1);
  return 0;
}
// Initialised by position: ten null entries put count_release in the eleventh slot, so a change in
// the order of the struct's members has to be followed here.
const quor_gdo_provider_t kCountingProvider = {nullptr, nullptr, nullptr,      nullptr,
                                               nullptr, nullptr, nullptr,      nullptr,
                                               nullptr, nullptr, count_release};

// Each object goes from 1 reference (creator) to 9, then back to 8 before the threads start. A
// thread adds one and drops two, a net loss of one, so the eighth thread to finish with an object
// brings it to zero. With 200 objects the callback must run 200 times.
TEST(GdoThreads, ConcurrentReferencesReleaseTheProviderOnce) {
  TestManager manager;
  constexpr int kObjects = 200;
  g_releases = 0;
  std::vector<quor_gdo_handle_t> objects(kObjects);
  for (quor_gdo_handle_t& object : objects) {
    ASSERT_EQ(
        gdo_table()->gdo_create(nullptr, nullptr, &kCountingProvider, nullptr, nullptr, 0, &object),
        0u);
    // One reference per thread, the creator's dropped below.
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(gdo_table()->gdo_addref(object), 0u);
    // Once the creator's reference is gone, only the workers' references keep the object alive,
    // which forces the final release to happen on a worker.
    ASSERT_EQ(gdo_table()->gdo_release(object), 0u);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&objects] {
      for (quor_gdo_handle_t object : objects) {
        // Extra churn while others release.
        EXPECT_EQ(gdo_table()->gdo_addref(object), 0u);
        EXPECT_EQ(gdo_table()->gdo_release(object), 0u);
        // Drops the reference prepared for this thread. Until here that reference keeps the addref
        // above valid; after it the thread must not touch the object again.
        EXPECT_EQ(gdo_table()->gdo_release(object), 0u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_releases.load(), kObjects);
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  EXPECT_EQ(state.gdos_live, 0u);
}

TEST(GdoThreads, BuiltTreeIsReadFromManyThreads) {
  TestManager manager;
  quor_user_handle_t user = manager.create_user();
  GdoBuilder b("quor_ctx_album");
  for (int n = 1; n <= 20; ++n) {
    GdoBuilder::Node track = b.add_child(b.root(), "quor_ctx_track!", "quor_ctx_track");
    // Track n carries both the number n and the title "Title n", so a reader can work out the
    // expected title from the number it asked for.
    b.add_value(track, "quor_val_tracknumber", std::to_string(n).c_str());
    b.add_value(track, "quor_val_title", ("Title " + std::to_string(n)).c_str());
  }
  GdoRef album;
  ASSERT_EQ(b.build(nullptr, user, 0, album.out()), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&album, t] {
      for (int round = 0; round < 200; ++round) {
        // Stays within 1 to 20 and shifts by thread so that threads read different tracks at the
        // same round: round 18 in thread 3 gives 21 % 20 + 1 = 2.
        auto number = static_cast<uint32_t>((round + t) % 20 + 1);
        GdoRef track;
        // A failed ASSERT returns from this lambda only, so the other readers carry on and the
        // joins below still complete.
        ASSERT_EQ(gdo_table()->gdo_child_get(album.get(), "quor_ctx_track!number", number, 0,
                                             track.out()),
                  0u);
        const char* title = nullptr;
        ASSERT_EQ(gdo_table()->gdo_value_get(track.get(), "quor_val_title", 1, &title), 0u);
        // The text is compared while track still holds its reference, before the hand-over below
        // can give it up.
        EXPECT_EQ(std::string(title), "Title " + std::to_string(number));
        // Some children outlive the loop iteration in another thread's hands.
        if (round % 50 == 0) {
          // keep.release() hands over the raw handle together with its reference, so the inner
          // thread owes exactly one gdo_release. This happens at rounds 0, 50, 100 and 150.
          GdoRef keep = std::move(track);
          std::thread([kept = keep.release()] {
            EXPECT_EQ(gdo_table()->gdo_release(kept), 0u);
          }).join();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The tree has to be let go before the counters are read, or its objects would still count as
  // live.
  album.reset();
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  EXPECT_EQ(state.gdos_live, 0u);
  // The one reference left is the test's own, so whatever the tree took on the user has been given
  // back.
  EXPECT_EQ(quor_manager_testing_user_references(user), 1u);
}

TEST(GdoThreads, UsersAndOptionsChurnInParallel) {
  TestManager manager;
  const void* table = nullptr;
  ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_USERINFO, 0, 0, &table), 0u);
  const auto* users = static_cast<const quor_userinfo_interface_t*>(table);
  quor_user_handle_t shared = manager.create_user({{"k", "v0"}});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([users, shared, t] {
      for (int i = 0; i < 300; ++i) {
        quor_user_handle_t user = nullptr;
        ASSERT_EQ(quor_manager_user_create(&user), 0u);
        // Unique to the thread and iteration, such as "3:17", so a value leaking in from another
        // thread's user would be noticed.
        std::string value = std::to_string(t) + ":" + std::to_string(i);
        ASSERT_EQ(quor_manager_user_option_set(user, "quor_useroption_lookup_mode", value.c_str()),
                  0u);
        const char* text = nullptr;
        ASSERT_EQ(users->user_option_get(user, "quor_useroption_lookup_mode", &text), 0u);
        EXPECT_EQ(std::string(text), value);
        ASSERT_EQ(users->user_addref(shared), 0u);
        // A null out pointer asks whether the option is set without fetching its text.
        ASSERT_EQ(users->user_option_get(shared, "k", nullptr), 0u);
        ASSERT_EQ(users->user_release(shared), 0u);
        ASSERT_EQ(quor_manager_user_release(user), 0u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The 8 * 300 addref and release pairs on the shared user must cancel out, leaving the reference
  // it was created with.
  EXPECT_EQ(quor_manager_testing_user_references(shared), 1u);
  EXPECT_EQ(users->release(users), 0u);
}

}  // namespace
