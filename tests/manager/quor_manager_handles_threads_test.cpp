// Handle manager under concurrent use: racing releases of one handle run its destructor exactly
// once; registration, validation and release from many threads keep every handle distinct.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/test_manager.h"
#include "quor_manager.h"

namespace {

using orvex::testing::TestManager;

// Base tag. The mixed test below adds the thread index to it, giving the eight threads the tags
// kMagic to kMagic + 7.
constexpr uint32_t kMagic = 0x1EEEEEE7u;
constexpr int kThreads = 8;

quor_status_t no_shutdown() { return 0; }

// The atomic counter lets any thread run the destructor, but it also makes the type neither
// copyable nor movable, so vectors of it have to be created at their final size.
struct Object {
  std::atomic<int> destructor_calls{0};
};

quor_status_t destroy(void* object) {
  static_cast<Object*>(object)->destructor_calls.fetch_add(1);
  return 0;
}

// Sets up the package and interface before any worker starts. TearDown unregisters the package
// after the test has joined its threads.
struct HandlesThreads : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(manager.context()->register_package(130, "QUOR VrelFile", no_shutdown, &token), 0u);
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_HANDLEMANAGER, 0, 0, &table), 0u);
    handles = static_cast<const quor_handlemanager_interface_t*>(table);
  }
  void TearDown() override {
    EXPECT_EQ(handles->release(handles), 0u);
    EXPECT_EQ(manager.context()->unregister_package(token), 0u);
  }
  TestManager manager;
  quor_package_token_t token = nullptr;
  const quor_handlemanager_interface_t* handles = nullptr;
};

// Eight threads each try to release all 200 handles, 1600 calls in total. Exactly 200 may succeed,
// one per handle, and the other 1400 must report a bad handle.
TEST_F(HandlesThreads, RacingReleasesRunTheDestructorOnce) {
  constexpr int kRounds = 200;
  std::vector<Object> objects(kRounds);
  for (Object& object : objects) {
    ASSERT_EQ(handles->handle_register(token, &object, kMagic, destroy), 0u);
  }
  std::atomic<int> successes{0};
  // Holds the workers back until all of them exist; otherwise the first could finish its releases
  // before the last was started and nothing would race.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (Object& object : objects) {
        quor_status_t status = handles->handle_release(&object);
        if (status == 0) {
          successes.fetch_add(1);
        } else {
          // Losing the race has one permitted answer; any other status would mean the loser saw a
          // half-released entry.
          EXPECT_EQ(status, QUOR_MANAGER_E_BAD_HANDLE);
        }
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(successes.load(), kRounds);
  for (const Object& object : objects) EXPECT_EQ(object.destructor_calls.load(), 1);
}

TEST_F(HandlesThreads, ConcurrentRegisterValidateRelease) {
  constexpr int kPerThread = 500;
  std::vector<std::vector<Object>> objects(kThreads);
  // Move assignment takes over the new vector's buffer, so the elements themselves are not moved.
  for (auto& list : objects) list = std::vector<Object>(kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives the joins.
    threads.emplace_back([&, t] {
      std::vector<Object>& mine = objects[static_cast<size_t>(t)];
      for (Object& object : mine) {
        ASSERT_EQ(
            handles->handle_register(token, &object, kMagic + static_cast<uint32_t>(t), destroy),
            0u);
      }
      for (Object& object : mine) {
        EXPECT_EQ(handles->handle_validate(&object, kMagic + static_cast<uint32_t>(t)), 0u);
        // Another thread's magic never matches.
        EXPECT_NE(handles->handle_validate(&object, kMagic + static_cast<uint32_t>(t) + 1), 0u);
      }
      // May run while other threads are still registering, so entries are removed from the
      // registry as it grows.
      for (Object& object : mine) EXPECT_EQ(handles->handle_release(&object), 0u);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : objects) {
    for (const Object& object : list) EXPECT_EQ(object.destructor_calls.load(), 1);
  }
}

// Both threads walk the same 2000 handles in the same order, so validations fall before, during
// and after the matching release.
TEST_F(HandlesThreads, ValidationDuringReleaseNeverSeesAHalfGoneHandle) {
  constexpr int kRounds = 2000;
  std::vector<Object> objects(kRounds);
  for (Object& object : objects)
    ASSERT_EQ(handles->handle_register(token, &object, kMagic, destroy), 0u);
  std::thread releaser([&] {
    for (Object& object : objects) EXPECT_EQ(handles->handle_release(&object), 0u);
  });
  std::thread validator([&] {
    // A handle, once reported invalid, never becomes valid again.
    for (Object& object : objects) {
      bool gone = false;
      for (int i = 0; i < 4; ++i) {
        // Either answer is acceptable, since the timing is open; only the order of answers is
        // checked. Valid, valid, invalid, invalid passes, while invalid followed by valid fails.
        bool valid = handles->handle_validate(&object, kMagic) == 0;
        EXPECT_FALSE(gone && valid);
        gone = gone || !valid;
      }
    }
  });
  releaser.join();
  validator.join();
  for (const Object& object : objects) EXPECT_EQ(object.destructor_calls.load(), 1);
}

}  // namespace
