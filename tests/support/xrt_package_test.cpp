// Package start and stop discipline: counts, failing starts and stops, unwinding of
// dependencies, and the real packages of the support library against the manager.
#include "support/xrt_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "manager/quor_manager_testing.h"
#include "support/xrt_sync.h"

namespace orvex {
namespace {

// Start and stop routines that record their calls and fail on request.
struct Script {
  std::vector<std::string> calls;
  uint32_t start_status = 0;
  uint32_t stop_status = 0;
};
// Global because the package takes plain function pointers without arguments, which leaves the
// routines no other way to reach their script.
Script g_script;

// The call is recorded before the status is returned, so a failing start is listed as well.
Status scripted_start() {
  g_script.calls.push_back("start");
  return g_script.start_status;
}
Status scripted_stop() {
  g_script.calls.push_back("stop");
  return g_script.stop_status;
}

class PackageDisciplineTest : public ::testing::Test {
 protected:
  // Clears calls and statuses left by an earlier test, since the script outlives the fixture.
  void SetUp() override { g_script = Script{}; }
  XrtPackage package_{"test_package", scripted_start, scripted_stop};
};

TEST_F(PackageDisciplineTest, StopWithoutStartReturnsSeven) {
  EXPECT_STATUS(xrt_package_stop(&package_), kPackageNotStarted);
  EXPECT_TRUE(g_script.calls.empty());
}

// The count goes 0, 1, 2, 1, 0, and the routines run only on the steps from 0 to 1 and from 1 to
// 0.
TEST_F(PackageDisciplineTest, OnlyTheFirstStartAndTheLastStopRunTheRoutines) {
  ASSERT_OK(xrt_package_start(&package_));
  ASSERT_OK(xrt_package_start(&package_));
  EXPECT_EQ(package_.count, 2u);
  ASSERT_OK(xrt_package_stop(&package_));
  EXPECT_TRUE(xrt_package_started(&package_));  // started twice, stopped once
  ASSERT_OK(xrt_package_stop(&package_));
  EXPECT_FALSE(xrt_package_started(&package_));
  EXPECT_EQ(g_script.calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_STATUS(xrt_package_stop(&package_), kPackageNotStarted);
  EXPECT_EQ(package_.lock, 0u);  // the spin lock is released on every path
}

TEST_F(PackageDisciplineTest, FailedFirstStartReturnsTenAndKeepsCountZero) {
  g_script.start_status = 0x90AA0002u;
  // The caller gets the package's own code here, not the routine's 0x90AA0002; a failing stop, in
  // contrast, passes its routine's status through.
  EXPECT_STATUS(xrt_package_start(&package_), kPackageStartFailed);
  EXPECT_EQ(package_.count, 0u);
  g_script.start_status = 0;
  ASSERT_OK(xrt_package_start(&package_));  // a later start runs the routine again
  // No "stop" stands between the two starts: a failed start is not followed by the stop routine.
  EXPECT_EQ(g_script.calls, (std::vector<std::string>{"start", "start"}));
  ASSERT_OK(xrt_package_stop(&package_));
}

TEST_F(PackageDisciplineTest, FailedStopReturnsItsStatusAndKeepsTheCount) {
  ASSERT_OK(xrt_package_start(&package_));
  g_script.stop_status = 0x90AA0006u;
  EXPECT_STATUS(xrt_package_stop(&package_), 0x90AA0006u);
  // With the count still at 1 the package remains started, so the next stop runs the routine again
  // and can bring it to 0.
  EXPECT_EQ(package_.count, 1u);
  g_script.stop_status = 0;
  ASSERT_OK(xrt_package_stop(&package_));
  EXPECT_EQ(package_.count, 0u);
  EXPECT_EQ(package_.lock, 0u);
}

// Dependencies that record their order; the one named in g_failing fails to start.
std::vector<std::string> g_order;
// A single letter makes that dependency's start fail. The word "stop" equals no letter, so it
// leaves the starts alone and makes only the stop of b fail.
std::string g_failing;
// The letter is a template argument, so each dependency gets its own function without parameters,
// as the table's function pointers require.
template <char Name>
Status dep_start() {
  g_order.push_back(std::string("+") + Name);
  return g_failing == std::string(1, Name) ? Status(0x90AA0001u) : kOk;
}
// The stop is recorded even when it fails, which lets a test see that the ones after it still ran.
template <char Name>
Status dep_stop() {
  g_order.push_back(std::string("-") + Name);
  return Name == 'b' && g_failing == "stop" ? Status(0x90AA0009u) : kOk;
}
// Starts follow the table from a to c, stops go from c to a.
constexpr XrtDependency kDeps[] = {{dep_start<'a'>, dep_stop<'a'>},
                                   {dep_start<'b'>, dep_stop<'b'>},
                                   {dep_start<'c'>, dep_stop<'c'>}};

TEST(PackageDependencies, FailureUnwindsTheStartedOnesInReverseAndIsLogged) {
  testing::TestManager manager;
  g_order.clear();
  g_failing = "c";
  EXPECT_STATUS(xrt_dependencies_start(kDeps, 3, "unit_under_test", 0x0D), 0x90AA0001u);
  // The failing c has no "-c" entry: only dependencies whose start succeeded are stopped, the
  // latest first.
  EXPECT_EQ(g_order, (std::vector<std::string>{"+a", "+b", "+c", "-b", "-a"}));
  auto logs = manager.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].unit, "unit_under_test");
  EXPECT_EQ(logs[0].level, 1u);
  // The package id lands in the upper 16 bits: 0x0D shifted left by 16 gives 0x000D0000. The
  // failing status is then found only in the message text, checked below.
  EXPECT_EQ(logs[0].package_word, 0x000D0000u);
  EXPECT_NE(logs[0].message.find("0x90AA0001"), std::string::npos);

  // Without a package id, the failing status is the record's package word.
  manager.clear_logs();
  g_order.clear();
  g_failing = "a";
  EXPECT_STATUS(xrt_dependencies_start(kDeps, 3, "unit_under_test"), 0x90AA0001u);
  // The first start failed, so b and c are not tried and there is nothing to unwind.
  EXPECT_EQ(g_order, (std::vector<std::string>{"+a"}));
  logs = manager.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].package_word, 0x90AA0001u);
}

TEST(PackageDependencies, StopRunsInReverseAndReportsTheFirstFailure) {
  g_order.clear();
  g_failing = "stop";
  // The stop of b fails in the middle of the run; a is still stopped after it, and its success
  // does not replace the status of b.
  EXPECT_STATUS(xrt_dependencies_stop(kDeps, 3), 0x90AA0009u);
  EXPECT_EQ(g_order, (std::vector<std::string>{"-c", "-b", "-a"}));  // all stopped anyway
  // The variable is shared by the tests in this file, so the failure request is not left set.
  g_failing.clear();
}

class SupportPackagesTest : public ::testing::Test {
 protected:
  // Reads the manager's current start count. Tests compare it with an earlier reading, so a
  // dependency that was started but not stopped again shows as a difference.
  static uint32_t manager_starts() {
    quor_manager_testing_state_t state{};
    quor_manager_testing_state(&state);
    return state.start_count;
  }
  testing::TestManager manager_;
};

struct PackageCase {
  const char* name;
  Status (*start)();
  Status (*stop)();
  // For containers the sum is one each for manager, threads and strings plus two for random, which
  // makes 5; the threads and strings that random also needs are already up by then and add
  // nothing.
  uint32_t manager_starts;  // manager starts made by the first start, dependencies included
};

TEST_F(SupportPackagesTest, EveryPackageStartsItsDependenciesAndStopsThemAgain) {
  // A dependency already started by an earlier step is only counted: it makes no manager start.
  const PackageCase cases[] = {
      {"strings", xrt_string_initialize, xrt_string_shutdown, 1},
      {"threads", xrt_thread_initialize, xrt_thread_shutdown, 1},
      {"time", xrt_time_initialize, xrt_time_shutdown, 2},
      {"utilities", xrt_utils_initialize, xrt_utils_shutdown, 2},
      // random -> random_common: manager, threads, strings, random source.
      {"random", xrt_random_initialize, xrt_random_shutdown, 4},
      // containers: manager, threads, strings, random (manager, random source).
      {"containers", xrt_datatypes_initialize, xrt_datatypes_shutdown, 5},
      // runtime base: strings, time (manager).
      {"runtime base", xrt_runtime_initialize, xrt_runtime_shutdown, 2},
  };
  for (const PackageCase& c : cases) {
    // Read anew for each package, so the expected numbers do not depend on the table's order.
    uint32_t before = manager_starts();
    ASSERT_TRUE(c.start().ok()) << c.name;
    EXPECT_EQ(manager_starts(), before + c.manager_starts) << c.name;
    ASSERT_TRUE(c.start().ok()) << c.name;  // counted only
    EXPECT_EQ(manager_starts(), before + c.manager_starts) << c.name;
    ASSERT_TRUE(c.stop().ok()) << c.name;
    // The first of two stops only lowers the package's count, so its dependencies must still be
    // held.
    EXPECT_EQ(manager_starts(), before + c.manager_starts) << c.name;
    ASSERT_TRUE(c.stop().ok()) << c.name;
    EXPECT_EQ(manager_starts(), before) << c.name;
    // One stop more than there were starts is refused, which shows that the count really came back
    // to zero.
    EXPECT_EQ(c.stop(), kPackageNotStarted) << c.name;
  }
  // The refused stops above must not write a log record either.
  EXPECT_TRUE(manager_.logs().empty());
}

TEST_F(SupportPackagesTest, ContainerReadinessFollowsTheCount) {
  EXPECT_FALSE(xrt_datatypes_started());
  ASSERT_OK(xrt_datatypes_initialize());
  EXPECT_TRUE(xrt_datatypes_started());
  EXPECT_TRUE(xrt_thread_started());  // a dependency
  ASSERT_OK(xrt_datatypes_shutdown());
  EXPECT_FALSE(xrt_datatypes_started());
  // The containers' start was the only one holding the thread package, so it goes down with them.
  EXPECT_FALSE(xrt_thread_started());
}

TEST_F(SupportPackagesTest, ThreadPackageAllocatesAndFreesTheSlotWhenTheManagerHasNone) {
  // A precondition: with a slot already present, the checks below could not tell that the thread
  // package allocated it.
  ASSERT_EQ(quor_manager_tls_index, QUOR_MANAGER_TLS_NONE);
  ASSERT_OK(xrt_thread_initialize());
  EXPECT_NE(quor_manager_tls_index, QUOR_MANAGER_TLS_NONE);
  ASSERT_OK(xrt_thread_shutdown());
  EXPECT_EQ(quor_manager_tls_index, QUOR_MANAGER_TLS_NONE);
}

TEST_F(SupportPackagesTest, RandomPackageStartUnwindsWhenItsObjectsCannotBeMade) {
  uint32_t before = manager_starts();
  // Runs the start repeatedly with an allocation made to fail, and hands the raw status of each
  // run to the check below.
  testing::for_each_alloc_failure([&]() -> quor_status_t { return xrt_random_initialize().code(); },
                                  [&](const testing::AllocFailureStep& step) {
                                    if (step.injected) {
                                      EXPECT_EQ(step.status, kPackageStartFailed);
                                      EXPECT_EQ(manager_starts(),
                                                before);  // every dependency stopped again
                                      EXPECT_FALSE(xrt_thread_started());
                                      // Being refused shows that the failed start left the
                                      // package's own count at zero, not just those of its
                                      // dependencies.
                                      EXPECT_STATUS(xrt_random_shutdown(), kPackageNotStarted);
                                    } else {
                                      // Without an injected failure the start has to succeed.
                                      EXPECT_EQ(step.status, 0u);
                                    }
                                  },
                                  testing::AllocFailureOptions{[] {
                                    // Undoes a successful start. After a failed one the thread
                                    // package is down, so the condition skips a shutdown that has
                                    // no start to match.
                                    if (xrt_thread_started()) xrt_random_shutdown().ignore();
                                  }});
  EXPECT_EQ(manager_starts(), before);
}

// No fixture and no TestManager here, so the manager start that these packages depend on fails.
TEST(SupportPackagesWithoutManager, StartFailsWithTenWhenTheManagerCannotStart) {
  EXPECT_STATUS(xrt_string_initialize(), kPackageStartFailed);
  EXPECT_STATUS(xrt_string_shutdown(), kPackageNotStarted);
  EXPECT_STATUS(xrt_datatypes_initialize(), kPackageStartFailed);
  EXPECT_FALSE(xrt_datatypes_started());
  // The failed containers start must leave no dependency running and, as checked next, no thread
  // slot allocated.
  EXPECT_FALSE(xrt_thread_started());
  EXPECT_EQ(quor_manager_tls_index, QUOR_MANAGER_TLS_NONE);
}

}  // namespace
}  // namespace orvex
