// Threads, events, critical sections, spin locks and atomics under concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "manager/quor_manager_testing.h"
#include "support/xrt_package.h"
#include "support/xrt_sync.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits (up to 10 s) until the manager's live blocks are back to the given count.
bool blocks_return_to(uint64_t count) {
  // Polls 1000 times with a 10 ms pause and stops at the first match, so only a leak costs the
  // full wait. It suits memory that a thread with no handle frees at a moment the test cannot join
  // on.
  for (int i = 0; i < 1000; ++i) {
    if (testing::TestManager::live_blocks() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// manager_ is a member, so it exists before SetUp starts the package and is destroyed only after
// TearDown has stopped it. A test must join its threads and delete its events before its body
// ends, while the package is still running.
class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(xrt_thread_initialize()); }
  void TearDown() override { ASSERT_OK(xrt_thread_shutdown()); }
  testing::TestManager manager_;
};

// Uses TEST rather than the fixture, because the fixture's SetUp would start the package and hide
// the status checked here.
TEST(ThreadsNotStarted, ThreadOperationsNeedThePackage) {
  testing::TestManager manager;
  XrtThread* thread = nullptr;
  auto function = [](void*) -> uint32_t { return 0; };
  EXPECT_STATUS(xrt_thread_create(function, 0, nullptr, &thread), kSyncNotStarted);
  EXPECT_EQ(thread, nullptr);
  uint32_t id = 0;
  EXPECT_STATUS(xrt_thread_get_id(nullptr, &id), kSyncNotStarted);
  // The pointer is the address of a plain integer, so the package check has to come before the
  // handle is examined. BadThreadHandles expects kSyncInvalidArg for a wrong handle once the
  // package runs.
  EXPECT_STATUS(xrt_thread_join(reinterpret_cast<XrtThread*>(&id), 0), kSyncNotStarted);
  EXPECT_STATUS(xrt_thread_set_priority(reinterpret_cast<XrtThread*>(&id), 0), kSyncNotStarted);
  EXPECT_STATUS(xrt_thread_local_set(1, nullptr, nullptr), kSyncNotStarted);
  void* value = nullptr;
  EXPECT_STATUS(xrt_thread_local_get(1, &value), kSyncNotStarted);
}

// Shared by a test and the thread it starts. It lives on the test's stack, so the thread must be
// joined before the test returns. A null go means that the body runs straight through without
// waiting.
struct Work {
  XrtEvent* go = nullptr;
  std::atomic<int> runs{0};
  std::atomic<uint32_t> id{0};
  // Not atomic: the thread writes it once, and the test reads it only after the join, which orders
  // the two accesses.
  void* argument_seen = nullptr;
};

uint32_t record_and_wait(void* argument) {
  auto* work = static_cast<Work*>(argument);
  uint32_t id = 0;
  // The id is stored before the wait. It stays 0 if the lookup fails, which a later comparison
  // with the real id would show.
  if (xrt_thread_get_id(nullptr, &id).ok()) work->id = id;
  work->argument_seen = argument;
  if (work->go != nullptr) xrt_event_wait(work->go, kXrtWaitInfinite).ignore();
  // Counted only after the wait, so runs == 0 tells a test that the body has not got past go.
  work->runs++;
  return 7;
}

TEST_F(ThreadsTest, JoinableThreadRunsItsFunctionAndIsFreedByJoin) {
  uint64_t blocks = testing::TestManager::live_blocks();
  Work work;
  XrtThread* thread = nullptr;
  ASSERT_OK(xrt_thread_create(record_and_wait, 0, &work, &thread));
  ASSERT_NE(thread, nullptr);
  ASSERT_OK(xrt_thread_join(thread, kXrtWaitInfinite));
  EXPECT_EQ(work.runs.load(), 1);
  EXPECT_EQ(work.argument_seen, &work);
  // Compared at once, without polling: the join itself must have freed the thread's record by the
  // time it returns.
  EXPECT_EQ(testing::TestManager::live_blocks(), blocks);
}

TEST_F(ThreadsTest, IdsOfThreadsAndOfTheCaller) {
  Work work;
  // The last two arguments ask for manual reset and an unsignalled start. Because the event stays
  // set, it does not matter whether the thread reaches its wait before or after the set below.
  ASSERT_OK(xrt_event_create(&work.go, false, true));
  XrtThread* thread = nullptr;
  ASSERT_OK(xrt_thread_create(record_and_wait, 0, &work, &thread));
  uint32_t thread_id = 0;
  ASSERT_OK(xrt_thread_get_id(thread, &thread_id));  // known as soon as create returns
  uint32_t own_id = 0;
  ASSERT_OK(xrt_thread_get_id(nullptr, &own_id));
  EXPECT_NE(thread_id, 0u);
  // The thread is still held by go here, so both ids belong to running threads and cannot match
  // through reuse of an ended thread's id.
  EXPECT_NE(thread_id, own_id);
  ASSERT_OK(xrt_event_set(work.go));
  ASSERT_OK(xrt_thread_join(thread, kXrtWaitInfinite));
  // Read only after the join; earlier, the thread might not have stored its id yet.
  EXPECT_EQ(work.id.load(), thread_id);  // the thread sees the same id for itself
  ASSERT_OK(xrt_event_delete(work.go));
}

TEST_F(ThreadsTest, JoinWithATimeLimit) {
  Work work;
  ASSERT_OK(xrt_event_create(&work.go, false, true));
  XrtThread* thread = nullptr;
  ASSERT_OK(xrt_thread_create(record_and_wait, 64 * 1024, &work, &thread));
  // A limit of 0 asks for the state without blocking. The thread cannot have ended, since go is
  // not yet set.
  EXPECT_STATUS(xrt_thread_join(thread, 0), kSyncTimedOut);
  Clock::time_point start = Clock::now();
  EXPECT_STATUS(xrt_thread_join(thread, 50), kSyncTimedOut);
  // The bound is 5 ms under the requested 50, because elapsed_ms drops fractions and clocks may
  // differ slightly. Only a wait that ends too early fails; a slow machine does not.
  EXPECT_GE(elapsed_ms(start), 45);
  EXPECT_EQ(work.runs.load(), 0);
  // The record survives a timed-out join and can be joined again.
  ASSERT_OK(xrt_event_set(work.go));
  // A finite limit makes a stuck thread fail the test instead of hanging it.
  ASSERT_OK(xrt_thread_join(thread, 10000));
  EXPECT_EQ(work.runs.load(), 1);
  ASSERT_OK(xrt_event_delete(work.go));
  // A timed-out join is an outcome, not an error: nothing was logged at error level.
  for (const auto& record : manager_.logs()) EXPECT_NE(record.level, 1u) << record.to_string();
}

// The destructor callback receives only the stored value, so it reaches this record through
// g_detached.
struct DetachedWork {
  XrtEvent* done = nullptr;
  std::atomic<int> destructor_calls{0};
  void* destroyed_value = nullptr;
};
// Must be set before the thread is created and stay set until the destructor has run, since
// count_destructor uses it without a null check.
DetachedWork* g_detached = nullptr;

void count_destructor(void* value) {
  g_detached->destroyed_value = value;
  g_detached->destructor_calls++;
  // Signalled last: the test reads destroyed_value, a plain pointer, as soon as its wait returns,
  // so both fields must be written before that.
  xrt_event_set(g_detached->done).ignore();
}

// Uses EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
// void.
uint32_t detached_body(void* argument) {
  // A thread-local value whose destructor runs after this function returns.
  EXPECT_OK(xrt_thread_local_set(5, argument, count_destructor));
  void* value = nullptr;
  EXPECT_OK(xrt_thread_local_get(5, &value));
  EXPECT_EQ(value, argument);
  return 0;
}

TEST_F(ThreadsTest, DetachedThreadCleansUpAfterItself) {
  // Taken before the event is created, so the event has to be deleted before the counts are
  // compared or its own allocation would show up as a difference.
  uint64_t blocks = testing::TestManager::live_blocks();
  DetachedWork work;
  g_detached = &work;
  ASSERT_OK(xrt_event_create(&work.done, false, true));
  int marker = 0;
  // A null output pointer creates the thread detached: there is no handle to join, so the done
  // event is how the test learns of its progress.
  ASSERT_OK(xrt_thread_create(detached_body, 0, &marker, nullptr));
  ASSERT_OK(xrt_event_wait(work.done, 10000));
  EXPECT_EQ(work.destructor_calls.load(), 1);
  EXPECT_EQ(work.destroyed_value, &marker);
  ASSERT_OK(xrt_event_delete(work.done));
  // The record and the value list are freed once the thread has finished.
  EXPECT_TRUE(blocks_return_to(blocks));
  g_detached = nullptr;
}

TEST_F(ThreadsTest, PriorityMapping) {
  Work work;
  ASSERT_OK(xrt_event_create(&work.go, false, true));
  XrtThread* thread = nullptr;
  ASSERT_OK(xrt_thread_create(record_and_wait, 0, &work, &thread));
  // Starts at -1, outside the mapped range of 0 to 7, so a call that succeeds without writing the
  // value is noticed.
  int32_t system = -1;
  ASSERT_OK(xrt_thread_get_priority(thread, &system));
  EXPECT_EQ(system, 3);  // normal
  // Indexed by priority + 5: -5 gives entry 0, which is 7; 0 gives entry 5, which is 3; and 5
  // gives entry 10, which is 0. System values fall as the priority rises, and neighbours can share
  // one, as -4 and -3 both give 5.
  const int32_t expected[] = {7, 5, 5, 4, 4, 3, 2, 2, 1, 1, 0};
  // From the lowest up: raising a priority may be refused by the system, which is not an error.
  for (int32_t priority = -5; priority <= 5; ++priority) {
    ASSERT_OK(xrt_thread_set_priority(thread, priority)) << priority;
    ASSERT_OK(xrt_thread_get_priority(thread, &system));
    EXPECT_EQ(system, expected[priority + 5]) << priority;
  }
  // 6 and -6 are the first values outside the accepted range at each end.
  EXPECT_STATUS(xrt_thread_set_priority(thread, 6), kSyncInvalidArg);
  EXPECT_STATUS(xrt_thread_set_priority(thread, -6), kSyncInvalidArg);
  ASSERT_OK(xrt_thread_get_priority(thread, &system));
  // The loop ended at priority 5, which maps to 0.
  EXPECT_EQ(system, 0);  // unchanged by the refused values
  ASSERT_OK(xrt_event_set(work.go));
  ASSERT_OK(xrt_thread_join(thread, kXrtWaitInfinite));
  ASSERT_OK(xrt_event_delete(work.go));
}

TEST_F(ThreadsTest, BadThreadHandles) {
  // A real 128-byte buffer, so a check that reads the start of the handle stays inside memory the
  // test owns.
  uint32_t not_a_thread[32] = {0x12345678u};
  auto* wrong = reinterpret_cast<XrtThread*>(not_a_thread);
  EXPECT_STATUS(xrt_thread_join(wrong, 0), kSyncInvalidArg);
  EXPECT_STATUS(xrt_thread_join(nullptr, 0), kSyncInvalidArg);
  EXPECT_STATUS(xrt_thread_set_priority(wrong, 0), kSyncInvalidArg);
  EXPECT_STATUS(xrt_thread_set_priority(nullptr, 0), kSyncInvalidArg);
  uint32_t id = 0;
  // Only a wrong handle is tried here, because a null handle is valid for this call and means the
  // calling thread.
  EXPECT_STATUS(xrt_thread_get_id(wrong, &id), kSyncInvalidArg);
  EXPECT_STATUS(xrt_thread_create(nullptr, 0, nullptr, nullptr), kSyncInvalidArg);
}

TEST_F(ThreadsTest, CreateUnderAllocationFailure) {
  Work work;
  XrtThread* thread = nullptr;
  testing::for_each_alloc_failure(
      [&]() -> quor_status_t {
        return xrt_thread_create(record_and_wait, 0, &work, &thread).code();
      },
      [&](const testing::AllocFailureStep& step) {
        // An injected failure must surface as kSyncNoMemory and leave the handle null; a run
        // without injection must succeed with 0.
        EXPECT_EQ(step.status, step.injected ? kSyncNoMemory : 0u);
        if (step.injected) {
          EXPECT_EQ(thread, nullptr);
        }
      },
      testing::AllocFailureOptions{[&] {
        // Joins the thread of a run that succeeded and resets the handle, so the null check of a
        // later run is not misled by an old value. The infinite wait ends because work.go is null
        // and the body does not block.
        if (thread != nullptr) xrt_thread_join(thread, kXrtWaitInfinite).ignore();
        thread = nullptr;
      }});
}

// Atomic because the destructor may run on another thread. Both tests below share it, so each sets
// it to 0 first.
std::atomic<int> g_main_destructor_calls{0};
void main_destructor(void*) { g_main_destructor_calls++; }

TEST(ThreadLocalValues, CallersRecordIsCleanedWhenThePackageStops) {
  testing::TestManager manager;
  ASSERT_OK(xrt_thread_initialize());
  g_main_destructor_calls = 0;
  int a = 0;
  int b = 0;
  // Starts non-null, so the check below proves that reading an unset key succeeds and writes null.
  void* value = &a;
  ASSERT_OK(xrt_thread_local_get(9, &value));
  EXPECT_EQ(value, nullptr);  // never set
  ASSERT_OK(xrt_thread_local_set(9, &a, main_destructor));
  ASSERT_OK(xrt_thread_local_set(10, &b, nullptr));
  ASSERT_OK(xrt_thread_local_get(9, &value));
  EXPECT_EQ(value, &a);
  ASSERT_OK(xrt_thread_local_set(9, &b, main_destructor));  // replaced, no call
  EXPECT_EQ(g_main_destructor_calls.load(), 0);
  ASSERT_OK(xrt_thread_local_get(9, &value));
  EXPECT_EQ(value, &b);
  ASSERT_OK(xrt_thread_local_get(10, &value));
  EXPECT_EQ(value, &b);

  // Values are per thread.
  std::thread other([] {
    // Starts non-null for the same reason: the other thread must see null for key 9 although the
    // main thread has set it.
    void* seen = reinterpret_cast<void*>(0x1);
    EXPECT_OK(xrt_thread_local_get(9, &seen));
    EXPECT_EQ(seen, nullptr);
  });
  other.join();

  ASSERT_OK(xrt_thread_shutdown());  // runs the destructor, frees the record
  // One call, for the value that key 9 held last. The replaced &a gets none, and key 10 was set
  // without a destructor.
  EXPECT_EQ(g_main_destructor_calls.load(), 1);
}

TEST(ThreadLocalValues, AThreadNotCreatedHereCleansUpWhenItExits) {
  testing::TestManager manager;
  ASSERT_OK(xrt_thread_initialize());
  // Taken after the package has started, so whatever it allocates for itself is part of the
  // baseline.
  uint64_t blocks = testing::TestManager::live_blocks();
  g_main_destructor_calls = 0;
  std::thread other([] {
    int local = 0;
    // main_destructor ignores its argument, so it does not matter that local is out of scope when
    // the exit cleanup runs.
    EXPECT_OK(xrt_thread_local_set(3, &local, main_destructor));
  });
  other.join();
  EXPECT_EQ(g_main_destructor_calls.load(), 1);
  EXPECT_EQ(testing::TestManager::live_blocks(), blocks);
  ASSERT_OK(xrt_thread_shutdown());
}

TEST_F(ThreadsTest, ManualResetEventReleasesEveryWaiterUntilReset) {
  XrtEvent* event = nullptr;
  ASSERT_OK(xrt_event_create(&event, false, true));
  EXPECT_STATUS(xrt_event_wait(event, 0), kSyncTimedOut);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  // A waiter that starts late, after the set, still passes because the event stays signalled. The
  // total of 4 therefore does not depend on timing.
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (xrt_event_wait(event, 10000).ok()) woken++;
    });
  }
  ASSERT_OK(xrt_event_set(event));
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_OK(xrt_event_wait(event, 0));  // still signalled
  EXPECT_OK(xrt_event_wait(event, 0));
  ASSERT_OK(xrt_event_reset(event));
  Clock::time_point start = Clock::now();
  EXPECT_STATUS(xrt_event_wait(event, 30), kSyncTimedOut);
  EXPECT_GE(elapsed_ms(start), 25);
  ASSERT_OK(xrt_event_delete(event));
}

TEST_F(ThreadsTest, AutoResetEventReleasesOneWaiterPerSet) {
  XrtEvent* event = nullptr;
  ASSERT_OK(xrt_event_create(&event, true, false));  // initially signalled
  EXPECT_OK(xrt_event_wait(event, 0));
  EXPECT_STATUS(xrt_event_wait(event, 0), kSyncTimedOut);  // consumed by the first wait

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (xrt_event_wait(event, 10000).ok()) woken++;
    });
  }
  for (int i = 1; i <= 3; ++i) {
    // The next set comes only after the woken count has caught up, or after about a second of
    // polling. Otherwise a set could land on a signal that nobody had consumed yet, and two sets
    // might release only one waiter.
    ASSERT_OK(xrt_event_set(event));
    // Each set lets exactly one waiter through.
    for (int spin = 0; spin < 1000 && woken.load() < i; ++spin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(woken.load(), i);
  }
  for (auto& waiter : waiters) waiter.join();
  // Three sets were consumed by three waiters, so no signal may be left over.
  EXPECT_STATUS(xrt_event_wait(event, 0), kSyncTimedOut);
  ASSERT_OK(xrt_event_delete(event));
}

TEST_F(ThreadsTest, EventBadArgumentsAndAllocationFailure) {
  EXPECT_STATUS(xrt_event_set(nullptr), kSyncInvalidArg);
  EXPECT_STATUS(xrt_event_reset(nullptr), kSyncInvalidArg);
  EXPECT_STATUS(xrt_event_wait(nullptr, 0), kSyncInvalidArg);
  EXPECT_OK(xrt_event_delete(nullptr));
  EXPECT_STATUS(xrt_event_create(nullptr, false, false), kSyncInvalidArg);
  // A non-null marker that is never dereferenced; finding it unchanged after the failure proves
  // that the output was not written.
  XrtEvent* event = reinterpret_cast<XrtEvent*>(0x1);
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_STATUS(xrt_event_create(&event, false, false), kSyncNoMemory);
  // Ends the injection so that later allocations, here and in TearDown, are not affected.
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(event, reinterpret_cast<XrtEvent*>(0x1));
  XrtCritsec* critsec = reinterpret_cast<XrtCritsec*>(0x1);
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_STATUS(xrt_critsec_create(&critsec), kSyncNoMemory);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(critsec, reinterpret_cast<XrtCritsec*>(0x1));
}

TEST_F(ThreadsTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  XrtCritsec* critsec = nullptr;
  ASSERT_OK(xrt_critsec_create(&critsec));
  ASSERT_OK(xrt_critsec_enter(critsec));
  ASSERT_OK(xrt_critsec_enter(critsec));  // the same thread again
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ScopedLock guard(critsec);
    entered = true;
  });
  ASSERT_OK(xrt_critsec_leave(critsec));
  // Gives the other thread time to get in wrongly. If it starts late, the check merely proves
  // less; it cannot fail for that reason.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());  // still held once
  // The second leave matches the second enter and must come before the join, because the other
  // thread is blocked in its ScopedLock until then.
  ASSERT_OK(xrt_critsec_leave(critsec));
  other.join();
  EXPECT_TRUE(entered.load());
  ASSERT_OK(xrt_critsec_delete(critsec));
  EXPECT_STATUS(xrt_critsec_enter(nullptr), kSyncInvalidArg);
  EXPECT_STATUS(xrt_critsec_leave(nullptr), kSyncInvalidArg);
  EXPECT_OK(xrt_critsec_delete(nullptr));
}

TEST_F(ThreadsTest, CriticalSectionSerialisesCounters) {
  XrtCritsec* critsec = nullptr;
  ASSERT_OK(xrt_critsec_create(&critsec));
  long counter = 0;  // plain: only the lock makes this safe
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Each round takes the section twice, so recursion is exercised under contention. Four
        // threads of 2000 rounds give 8000; a lost update would make it less.
        ScopedLock outer(critsec);
        ScopedLock inner(critsec);
        ++counter;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(counter, 8000);
  ASSERT_OK(xrt_critsec_delete(critsec));
}

TEST(SpinlockAndAtomics, SpinlockSerialisesAndRejectsAnUnheldUnlock) {
  volatile uint32_t word = 0;
  long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Given the address of a word instead of a critical section, ScopedLock uses the spin
        // lock. Zero is the unlocked state, which the checks after the joins rely on.
        ScopedLock guard(&word);
        ++counter;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(counter, 800);
  EXPECT_EQ(word, 0u);
  EXPECT_STATUS(xrt_spinlock_unlock(&word), kAtomicInvalidArg);
  EXPECT_STATUS(xrt_spinlock_lock(nullptr), kAtomicInvalidArg);
}

TEST(SpinlockAndAtomics, AtomicsAreExactUnderContention) {
  volatile uint32_t word = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        // Even threads add 1 + 3 = 4 a round and odd threads take away 1 + 1 = 2. The word may
        // pass below zero on the way, but unsigned wraparound cancels out and leaves the final sum
        // exact.
        if (t % 2 == 0) {
          xrt_atomic_increment(&word, nullptr).ignore();
          xrt_atomic_add(&word, 3).ignore();
        } else {
          xrt_atomic_add(&word, -1).ignore();
          uint32_t now = 0;
          // Passes an output pointer, where the increment above passes null; both forms have to
          // work under contention.
          xrt_atomic_decrement(&word, &now).ignore();
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  uint32_t value = 1;
  ASSERT_OK(xrt_atomic_read(&word, &value));
  // Two threads add 80000 and two remove 40000, leaving 40000.
  EXPECT_EQ(value, 2u * 10000u * 4u - 2u * 10000u * 2u);
  ASSERT_OK(xrt_atomic_set(&word, 5));
  uint32_t after = 0;
  ASSERT_OK(xrt_atomic_decrement(&word, &after));
  // The output is the value after the change: 5 goes to 4, then back to 5.
  EXPECT_EQ(after, 4u);
  ASSERT_OK(xrt_atomic_increment(&word, &after));
  EXPECT_EQ(after, 5u);
  EXPECT_STATUS(xrt_atomic_set(nullptr, 1), kAtomicInvalidArg);
  EXPECT_STATUS(xrt_atomic_add(nullptr, 1), kAtomicInvalidArg);
  EXPECT_STATUS(xrt_atomic_read(nullptr, &after), kAtomicInvalidArg);
  EXPECT_STATUS(xrt_atomic_increment(nullptr, nullptr), kAtomicInvalidArg);
  EXPECT_STATUS(xrt_atomic_decrement(nullptr, nullptr), kAtomicInvalidArg);
}

TEST(Clock, TimeNowIsMicrosecondsSince1970) {
  auto system_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  uint64_t ours = xrt_time_now_us();
  // Subtracts as signed numbers, since either clock reading may be slightly ahead and an unsigned
  // difference would wrap. The allowed gap is one second.
  long long difference = static_cast<long long>(ours) - static_cast<long long>(system_us);
  EXPECT_LT(difference < 0 ? -difference : difference, 1000000);
  Clock::time_point start = Clock::now();
  ASSERT_OK(xrt_thread_sleep(20));
  EXPECT_GE(elapsed_ms(start), 19);
  EXPECT_OK(xrt_thread_sleep(0));
}

}  // namespace
}  // namespace orvex
