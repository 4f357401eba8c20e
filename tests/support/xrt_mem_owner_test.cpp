// Owner<T>: frees what it holds exactly once, through the type's own destroy function (a vector's
// delete callback runs), on scope end, reset, out() and move assignment; release hands the object
// back untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "quor_manager_testing.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {
namespace {

// The tests compare this whole list, so the number of deletions and their order are both checked;
// an element deleted twice would appear twice.
std::vector<void*> g_deleted;
void record_delete(void* element) { g_deleted.push_back(element); }

// A record made by create(): counts its destructions.
struct Counted {
  explicit Counted(int* destructions) : destructions_(destructions) {}
  ~Counted() { ++*destructions_; }
  // A copy would bump the same counter on its own destruction, so the count would no longer stand
  // for one object.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  int* destructions_;
};

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
    g_deleted.clear();
    // Read after the package start, so blocks that the start left allocated belong to the baseline
    // and only what a test body leaves behind makes a difference.
    live_ = quor_manager_testing_live_blocks();
  }
  void TearDown() override { EXPECT_OK(xrt_datatypes_shutdown()); }

  // A vector whose delete callback records the one element it holds.
  static XrtVector* vector_with(void* element) {
    XrtVector* v = nullptr;
    // EXPECT is used because the fatal ASSERT macros only compile in functions returning void.
    EXPECT_OK(xrt_vector_create(&v, 0, nullptr, record_delete));
    EXPECT_OK(xrt_vector_add(v, element));
    return v;
  }

  testing::TestManager manager_;
  uint64_t live_ = 0;
};

int g_a = 0;
int g_b = 0;

TEST_F(OwnerTest, AVectorIsDestroyedOnceWithItsElements) {
  {
    Owner<XrtVector> owner(vector_with(&g_a));
    // The owner stands in for the handle.
    uint32_t count = 0;
    EXPECT_OK(xrt_vector_count(owner, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(g_deleted.empty());
  }
  // The inner scope has closed, so the owner's destructor has already run.
  EXPECT_EQ(g_deleted, std::vector<void*>{&g_a});
  EXPECT_EQ(quor_manager_testing_live_blocks(), live_);
}

TEST_F(OwnerTest, OutAndResetFreeWhatWasHeldFirst) {
  Owner<XrtVector> owner(vector_with(&g_a));
  // The new vector is still empty here, so the &g_a recorded next can only come from the old one,
  // freed by out().
  ASSERT_OK(xrt_vector_create(owner.out(), 0, nullptr, record_delete));
  EXPECT_EQ(g_deleted, std::vector<void*>{&g_a});
  ASSERT_OK(xrt_vector_add(owner, &g_b));
  owner.reset();
  EXPECT_EQ(owner.get(), nullptr);
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(g_deleted, (std::vector<void*>{&g_a, &g_b}));
  owner.reset();  // nothing held: nothing freed
  EXPECT_EQ(g_deleted.size(), 2u);
  EXPECT_EQ(quor_manager_testing_live_blocks(), live_);
}

TEST_F(OwnerTest, MoveHandsOverAndAssignmentFreesTheOldObject) {
  Owner<XrtVector> first(vector_with(&g_a));
  // A plain copy of the pointer, kept so that later checks can show the same object moved from
  // first to second to third.
  XrtVector* handle = first;
  Owner<XrtVector> second(std::move(first));
  EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(second.get(), handle);
  Owner<XrtVector> third(vector_with(&g_b));
  third = std::move(second);
  EXPECT_EQ(g_deleted, std::vector<void*>{&g_b});
  EXPECT_EQ(third.get(), handle);
  // Assigning an empty owner works like a reset: the vector holding &g_a goes now, after &g_b. All
  // three owners are then empty, so the block count can be checked while they are still in scope.
  third = Owner<XrtVector>();
  EXPECT_EQ(g_deleted, (std::vector<void*>{&g_b, &g_a}));
  EXPECT_EQ(quor_manager_testing_live_blocks(), live_);
}

TEST_F(OwnerTest, ReleaseHandsTheObjectBackUntouched) {
  XrtVector* handle = nullptr;
  {
    Owner<XrtVector> owner(vector_with(&g_a));
    handle = owner.release();
    EXPECT_EQ(owner.get(), nullptr);
  }
  EXPECT_TRUE(g_deleted.empty());
  // After release the test owns the vector, so without this call its blocks would still be live in
  // the last check.
  EXPECT_OK(xrt_vector_destroy(handle));
  EXPECT_EQ(g_deleted, std::vector<void*>{&g_a});
  EXPECT_EQ(quor_manager_testing_live_blocks(), live_);
}

TEST_F(OwnerTest, RecordsTextsAndLocksUseTheirOwnRelease) {
  int destructions = 0;
  {
    Owner<Counted> record(create<Counted>(&destructions));
    ASSERT_NE(record.get(), nullptr);
    Owner<char> text(xrt_string_dup("text"));
    EXPECT_STREQ(text, "text");
    Owner<XrtCritsec> lock;
    ASSERT_OK(xrt_critsec_create(lock.out()));
    // Declared after the lock, so it is destroyed first; in the other order the guard would
    // outlive the critical section it was built on.
    ScopedLock guard(lock);
    EXPECT_EQ(destructions, 0);
  }
  EXPECT_EQ(destructions, 1);
  EXPECT_EQ(quor_manager_testing_live_blocks(), live_);
}

}  // namespace
}  // namespace orvex
