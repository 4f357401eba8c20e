// Handle manager: registration keyed by handle value, validation that never reads an unknown
// handle, release that runs the destructor exactly once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/test_manager.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::testing::TestManager;

// Two distinct tags let a test register a handle under one and ask for it under the other.
constexpr uint32_t kQueryMagic = 0x1EEEEEE7u;
constexpr uint32_t kFileInfoMagic = 0x1EE71EE7u;

// Gives each test a registered package, whose token is needed to register handles, and the handle
// manager interface. TearDown checks its own results, so a test also has to leave the package free
// to be unregistered.
struct Fixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(manager.ok());
    ASSERT_EQ(manager.context()->register_package(130, "QUOR VrelFile", shutdown, &token), 0u);
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_HANDLEMANAGER, 0, 0, &table), 0u);
    handles = static_cast<const quor_handlemanager_interface_t*>(table);
  }
  void TearDown() override {
    // The interface obtained in SetUp is given back before the package goes.
    EXPECT_EQ(handles->release(handles), 0u);
    // Fails if a test leaves a released handle with a hold still open, because the package stays
    // in use until that handle's destructor has run.
    EXPECT_EQ(manager.context()->unregister_package(token), 0u);
  }
  static quor_status_t shutdown() { return 0; }

  TestManager manager;
  quor_package_token_t token = nullptr;
  const quor_handlemanager_interface_t* handles = nullptr;
};

// Stands in for a real object: its address is the handle. The memory belongs to the test, and the
// destructor callback only counts, so the counter can still be read after the handle is gone.
struct Counted {
  int destructor_calls = 0;
};

quor_status_t count_destructor(void* object) {
  static_cast<Counted*>(object)->destructor_calls += 1;
  return 0;
}

using Handles = Fixture;

TEST_F(Handles, ValidateAcceptsOnlyTheRegisteredMagic) {
  Counted object;
  ASSERT_EQ(handles->handle_register(token, &object, kQueryMagic, count_destructor), 0u);
  EXPECT_EQ(handles->handle_validate(&object, kQueryMagic), 0u);
  // A refused magic leaves the registration alone, which the successful release below confirms.
  EXPECT_EQ(handles->handle_validate(&object, kFileInfoMagic), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->handle_release(&object), 0u);
  EXPECT_EQ(object.destructor_calls, 1);
}

TEST_F(Handles, ReleaseRunsTheDestructorOnceAndForgetsTheHandle) {
  Counted object;
  ASSERT_EQ(handles->handle_register(token, &object, kQueryMagic, count_destructor), 0u);
  EXPECT_EQ(handles->handle_release(&object), 0u);
  // The second release must be turned away by the registry and not reach the destructor, so the
  // count below stays at 1.
  EXPECT_EQ(handles->handle_release(&object), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->handle_validate(&object, kQueryMagic), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(object.destructor_calls, 1);
}

TEST_F(Handles, ReleaseReturnsTheDestructorStatusAndWorksWithoutOne) {
  // Static so that the lambda can use it without a capture; a lambda with captures would not
  // convert to the plain function pointer handle_register takes.
  static int calls = 0;
  int object = 0;
  auto failing = [](void*) -> quor_status_t {
    ++calls;
    return 0x90820002u;
  };
  ASSERT_EQ(handles->handle_register(token, &object, kQueryMagic, failing), 0u);
  // The destructor's status is passed through unchanged as the result of the release.
  EXPECT_EQ(handles->handle_release(&object), 0x90820002u);
  EXPECT_EQ(calls, 1);
  // The registration is gone even though the destructor failed.
  EXPECT_EQ(handles->handle_validate(&object, kQueryMagic), QUOR_MANAGER_E_BAD_HANDLE);

  // The same address may be registered again once its earlier registration is gone, here with no
  // destructor, in which case release reports success.
  ASSERT_EQ(handles->handle_register(token, &object, kQueryMagic, nullptr), 0u);
  EXPECT_EQ(handles->handle_release(&object), 0u);
}

TEST_F(Handles, FreedHandlesAreRefusedWithoutBeingRead) {
  // A handle whose memory was freed: validation must answer from the registry alone (ASan would
  // report any read of the freed block).
  auto* block = static_cast<Counted*>(std::malloc(sizeof(Counted)));
  ASSERT_NE(block, nullptr);
  *block = Counted{};
  ASSERT_EQ(handles->handle_register(token, block, kQueryMagic, count_destructor), 0u);
  EXPECT_EQ(handles->handle_release(block), 0u);
  // The stale handle is kept as a number, as a host holding it would: the compiler sees no use
  // of the freed pointer itself.
  const volatile uintptr_t address = reinterpret_cast<uintptr_t>(block);
  // Freed only after the release, whose destructor writes to the block.
  std::free(block);
  void* stale = reinterpret_cast<void*>(address);
  EXPECT_EQ(handles->handle_validate(stale, kQueryMagic), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->handle_release(stale), QUOR_MANAGER_E_BAD_HANDLE);
}

TEST_F(Handles, GarbageHandlesAreRefusedWithoutBeingRead) {
  // Pages that cannot be read at all: touching them would crash the test.
  long page = sysconf(_SC_PAGESIZE);
  // PROT_NONE makes any read or write of the page fault, so a manager that looked into the object
  // to check its magic would crash here.
  void* area =
      mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* base = static_cast<char*>(area);
  // Covers the start, an inner address and the last byte of the unreadable page, then a very small
  // value, an arbitrary one, the largest possible one and null.
  std::vector<const void*> garbage = {
      base,
      base + 8,
      base + page - 1,
      reinterpret_cast<const void*>(uintptr_t{0x1}),
      reinterpret_cast<const void*>(uintptr_t{0xDEADBEEF}),
      reinterpret_cast<const void*>(~uintptr_t{0}),
      nullptr,
  };
  for (const void* handle : garbage) {
    EXPECT_EQ(handles->handle_validate(handle, kQueryMagic), QUOR_MANAGER_E_BAD_HANDLE) << handle;
    // Release takes no magic, so the address alone has to be enough for it to refuse.
    EXPECT_EQ(handles->handle_release(const_cast<void*>(handle)), QUOR_MANAGER_E_BAD_HANDLE);
  }
  // A registered handle inside an unreadable page is known by its value alone.
  ASSERT_EQ(handles->handle_register(token, base + 16, kFileInfoMagic, nullptr), 0u);
  EXPECT_EQ(handles->handle_validate(base + 16, kFileInfoMagic), 0u);
  // The match is exact: base + 17 is one byte past the registered base + 16 and counts as a
  // different, unknown handle.
  EXPECT_EQ(handles->handle_validate(base + 17, kFileInfoMagic), QUOR_MANAGER_E_BAD_HANDLE);
  // Works on the unreadable page because no destructor was registered, so nothing needs to touch
  // the object.
  EXPECT_EQ(handles->handle_release(base + 16), 0u);
  munmap(area, static_cast<size_t>(page));
}

TEST_F(Handles, RegisterRefusesBadArgumentsAndDuplicates) {
  int object = 0;
  EXPECT_EQ(handles->handle_register(token, nullptr, kQueryMagic, nullptr),
            QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(handles->handle_register(nullptr, &object, kQueryMagic, nullptr),
            QUOR_MANAGER_E_INVALID_ARG);
  // A non-null pointer that was never issued as a token must be refused just like null.
  int not_a_token = 0;
  EXPECT_EQ(handles->handle_register(&not_a_token, &object, kQueryMagic, nullptr),
            QUOR_MANAGER_E_INVALID_ARG);
  ASSERT_EQ(handles->handle_register(token, &object, kQueryMagic, nullptr), 0u);
  // The address alone is the key, so a second registration is a duplicate even under a different
  // magic.
  EXPECT_EQ(handles->handle_register(token, &object, kFileInfoMagic, nullptr),
            QUOR_MANAGER_E_INVALID_ARG);
  // The first registration is untouched.
  EXPECT_EQ(handles->handle_validate(&object, kQueryMagic), 0u);
  EXPECT_EQ(handles->handle_release(&object), 0u);
}

TEST_F(Handles, RegisterOutOfMemoryLeavesNothingBehind) {
  int object = 0;
  // Resetting first makes the count start afresh, so that the failure at 1 hits the first
  // allocation made by handle_register.
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_EQ(handles->handle_register(token, &object, kQueryMagic, nullptr),
            QUOR_MANAGER_E_NO_MEMORY);
  // Ends the injected failure before the checks, so they run with allocation working normally.
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(handles->handle_validate(&object, kQueryMagic), QUOR_MANAGER_E_BAD_HANDLE);
  // The package is not held by the failed registration.
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  EXPECT_EQ(state.handles_registered, 0u);
}

// A destructor receives nothing but the object pointer, so each node carries the interface and the
// shared counter it will need.
struct Tree {
  Tree* child = nullptr;
  const quor_handlemanager_interface_t* handles = nullptr;
  int* destroyed = nullptr;
};

// Counts the node, then releases its child and returns that status, so a failure deeper down comes
// back through the release of the root.
quor_status_t destroy_tree(void* object) {
  auto* node = static_cast<Tree*>(object);
  *node->destroyed += 1;
  // A destructor may use the handle manager (e.g. release the handles it owns).
  if (node->child != nullptr) return node->handles->handle_release(node->child);
  return 0;
}

// Releasing root counts 1, and its destructor releases leaf, which counts 2. The nested call
// enters the manager while the outer release is still running, so a non-recursive lock held across
// the destructor call would deadlock here.
TEST_F(Handles, DestructorMayReleaseFurtherHandles) {
  int destroyed = 0;
  Tree leaf{nullptr, handles, &destroyed};
  Tree root{&leaf, handles, &destroyed};
  ASSERT_EQ(handles->handle_register(token, &leaf, kFileInfoMagic, destroy_tree), 0u);
  ASSERT_EQ(handles->handle_register(token, &root, kQueryMagic, destroy_tree), 0u);
  EXPECT_EQ(handles->handle_release(&root), 0u);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(handles->handle_validate(&leaf, kFileInfoMagic), QUOR_MANAGER_E_BAD_HANDLE);
}

TEST_F(Handles, ManyHandlesStayDistinct) {
  // Enough handles to make the registry grow several times.
  std::vector<Counted> objects(5000);
  // The vector is never resized after this point, because the element addresses are the handles
  // and must not move.
  for (size_t i = 0; i < objects.size(); ++i) {
    uint32_t magic = i % 2 == 0 ? kQueryMagic : kFileInfoMagic;
    ASSERT_EQ(handles->handle_register(token, &objects[i], magic, count_destructor), 0u);
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    uint32_t magic = i % 2 == 0 ? kQueryMagic : kFileInfoMagic;
    // Asking with the neighbours' magic shows that each entry kept its own tag while the registry
    // grew.
    uint32_t other = i % 2 == 0 ? kFileInfoMagic : kQueryMagic;
    ASSERT_EQ(handles->handle_validate(&objects[i], magic), 0u);
    ASSERT_EQ(handles->handle_validate(&objects[i], other), QUOR_MANAGER_E_BAD_HANDLE);
  }
  // Takes out the even half first, so the registry has to keep finding the 2500 odd handles around
  // the removed entries.
  for (size_t i = 0; i < objects.size(); i += 2)
    ASSERT_EQ(handles->handle_release(&objects[i]), 0u);
  for (size_t i = 0; i < objects.size(); ++i) {
    // After the first round of releases only odd indices are still registered, and those were
    // registered under kFileInfoMagic.
    bool live = i % 2 == 1;
    EXPECT_EQ(handles->handle_validate(&objects[i], kFileInfoMagic) == 0, live) << i;
  }
  for (size_t i = 1; i < objects.size(); i += 2)
    ASSERT_EQ(handles->handle_release(&objects[i]), 0u);
  // Both halves have been released by now, each object once, so a count of 0 or 2 would reveal a
  // lost or a mixed-up entry.
  for (const Counted& object : objects) EXPECT_EQ(object.destructor_calls, 1);
}

// Two holds are open when the handle is released. The release withdraws the handle but leaves the
// destructor pending; the first drop leaves one hold and a count of 0, the second leaves none and
// brings the count to 1.
TEST_F(Handles, AReleaseDuringAHoldWithdrawsAtOnceAndDestroysAtTheLastDrop) {
  Counted object;
  ASSERT_EQ(handles->handle_register(token, &object, kQueryMagic, count_destructor), 0u);
  quor_handle_hold_t first = nullptr;
  quor_handle_hold_t second = nullptr;
  ASSERT_EQ(handles->handle_hold(&object, kQueryMagic, &first), 0u);
  ASSERT_EQ(handles->handle_hold(&object, kQueryMagic, &second), 0u);
  // Reports success although the destructor has not run yet: the withdrawal is what this call
  // completes.
  EXPECT_EQ(handles->handle_release(&object), 0u);
  // Withdrawn: nothing new can reach it, yet it lives for its holders.
  EXPECT_EQ(object.destructor_calls, 0);
  EXPECT_EQ(handles->handle_validate(&object, kQueryMagic), QUOR_MANAGER_E_BAD_HANDLE);
  quor_handle_hold_t late = nullptr;
  EXPECT_EQ(handles->handle_hold(&object, kQueryMagic, &late), QUOR_MANAGER_E_BAD_HANDLE);
  // A refused hold leaves the out pointer as it was, so there is nothing to drop.
  EXPECT_EQ(late, nullptr);
  // The handle is already withdrawn, so a second release is refused even though the object still
  // exists.
  EXPECT_EQ(handles->handle_release(&object), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->handle_drop(first), 0u);
  EXPECT_EQ(object.destructor_calls, 0);
  // The package stays in use until the destructor has run (TearDown unregisters it).
  EXPECT_NE(manager.context()->unregister_package(token), 0u);
  EXPECT_EQ(handles->handle_drop(second), 0u);
  EXPECT_EQ(object.destructor_calls, 1);
}

// Refusals come first: null, not registered, wrong magic and a null out pointer. After them the
// same object is held and dropped without a release, which must not destroy it.
TEST_F(Handles, HoldRefusesWhatValidateRefusesAndKeepsTheRegistration) {
  Counted object;
  quor_handle_hold_t hold = nullptr;
  EXPECT_EQ(handles->handle_hold(nullptr, kQueryMagic, &hold), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->handle_hold(&object, kQueryMagic, &hold), QUOR_MANAGER_E_BAD_HANDLE);
  ASSERT_EQ(handles->handle_register(token, &object, kQueryMagic, count_destructor), 0u);
  EXPECT_EQ(handles->handle_hold(&object, kFileInfoMagic, &hold), QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->handle_hold(&object, kQueryMagic, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  // None of the refused calls above may have written a hold.
  EXPECT_EQ(hold, nullptr);
  // A hold dropped on a registered handle leaves it registered.
  ASSERT_EQ(handles->handle_hold(&object, kQueryMagic, &hold), 0u);
  EXPECT_EQ(handles->handle_drop(hold), 0u);
  EXPECT_EQ(object.destructor_calls, 0);
  EXPECT_EQ(handles->handle_validate(&object, kQueryMagic), 0u);
  // The last drop of a released handle returns the destructor's status.
  static int failing_calls = 0;
  int failing_object = 0;
  // Captures nothing, so it converts to a function pointer; the counter it changes is static for
  // that reason.
  auto failing = [](void*) -> quor_status_t {
    ++failing_calls;
    return 0x90820002u;
  };
  ASSERT_EQ(handles->handle_register(token, &failing_object, kQueryMagic, failing), 0u);
  ASSERT_EQ(handles->handle_hold(&failing_object, kQueryMagic, &hold), 0u);
  // Succeeds because the failing destructor is still pending behind the hold; its status can only
  // come out of the drop that runs it.
  EXPECT_EQ(handles->handle_release(&failing_object), 0u);
  EXPECT_EQ(handles->handle_drop(hold), 0x90820002u);
  EXPECT_EQ(failing_calls, 1);
  // The first object is still registered from above, and releasing it here runs its destructor for
  // the first time.
  EXPECT_EQ(handles->handle_release(&object), 0u);
  EXPECT_EQ(object.destructor_calls, 1);
}

// A parent whose destructor releases its children, as a query does with its FileInfos.
struct Family {
  const quor_handlemanager_interface_t* handles = nullptr;
  Counted parent;
  Counted children[2];
};
// destroy_parent is given only the parent's Counted, so it finds the children and the interface
// through this pointer. It has to be set before a parent can be destroyed and must not outlive the
// test's Family.
Family* g_family = nullptr;

// Runs as the parent's destructor and calls back into the manager to release both children, so a
// child's own destructor may run nested inside this one.
quor_status_t destroy_parent(void* object) {
  auto* parent = static_cast<Counted*>(object);
  parent->destructor_calls += 1;
  for (Counted& child : g_family->children) {
    // The status is ignored because a child may have been released earlier; the manager then
    // refuses the call and its destructor is not run again.
    static_cast<void>(g_family->handles->handle_release(&child));
  }
  return 0;
}

// Order matters here: children[0] is held, the parent is released, and the drop of that hold sets
// off the whole destruction. Each of the three objects must end with a count of 1.
TEST_F(Handles, AChildHoldKeepsTheParentAliveAndAReleasedParentRefusesItsChildren) {
  Family family;
  family.handles = handles;
  g_family = &family;
  ASSERT_EQ(handles->handle_register(token, &family.parent, kQueryMagic, destroy_parent), 0u);
  for (Counted& child : family.children) {
    ASSERT_EQ(handles->handle_register_child(token, &child, kFileInfoMagic, count_destructor,
                                             &family.parent),
              0u);
  }
  // A child needs a registered parent.
  Counted orphan;
  Counted not_registered;
  EXPECT_EQ(
      handles->handle_register_child(token, &orphan, kFileInfoMagic, nullptr, &not_registered),
      QUOR_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->handle_register_child(token, &orphan, kFileInfoMagic, nullptr, nullptr),
            QUOR_MANAGER_E_INVALID_ARG);
  // Neither refused call may leave the orphan registered.
  EXPECT_EQ(handles->handle_validate(&orphan, kFileInfoMagic), QUOR_MANAGER_E_BAD_HANDLE);

  quor_handle_hold_t child_hold = nullptr;
  ASSERT_EQ(handles->handle_hold(&family.children[0], kFileInfoMagic, &child_hold), 0u);
  EXPECT_EQ(handles->handle_release(&family.parent), 0u);
  // The child's hold holds the parent: nothing is destroyed yet, but the other child can no longer
  // be held although it is still registered.
  EXPECT_EQ(family.parent.destructor_calls, 0);
  // Validate looks at the child's own registration, which still stands, while hold also takes the
  // withdrawn parent into account and refuses.
  EXPECT_EQ(handles->handle_validate(&family.children[1], kFileInfoMagic), 0u);
  quor_handle_hold_t refused = nullptr;
  EXPECT_EQ(handles->handle_hold(&family.children[1], kFileInfoMagic, &refused),
            QUOR_MANAGER_E_BAD_HANDLE);
  // The last drop destroys the parent, whose destructor releases both children.
  EXPECT_EQ(handles->handle_drop(child_hold), 0u);
  EXPECT_EQ(family.parent.destructor_calls, 1);
  // children[0] was held and children[1] was not, yet both are still released by the parent's
  // destructor, once each.
  for (const Counted& child : family.children) EXPECT_EQ(child.destructor_calls, 1);
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  // The parent and both children are gone from the registry, as are the two attempts to register
  // the orphan.
  EXPECT_EQ(state.handles_registered, 0u);
  g_family = nullptr;
}

// One drop finishes both pending destructions: first children[1], then the parent, whose
// destructor releases children[0] and is refused for children[1].
TEST_F(Handles, AReleasedChildHeldAcrossItsParentsDestructionIsFreedByItsLastDrop) {
  // The child is withdrawn first (a FileInfo removal) while a hold keeps it; its hold keeps the
  // parent alive too, so the parent is destroyed only after the child.
  Family family;
  family.handles = handles;
  g_family = &family;
  ASSERT_EQ(handles->handle_register(token, &family.parent, kQueryMagic, destroy_parent), 0u);
  for (Counted& child : family.children) {
    ASSERT_EQ(handles->handle_register_child(token, &child, kFileInfoMagic, count_destructor,
                                             &family.parent),
              0u);
  }
  quor_handle_hold_t hold = nullptr;
  ASSERT_EQ(handles->handle_hold(&family.children[1], kFileInfoMagic, &hold), 0u);
  // Withdraws the child ahead of its parent; the open hold postpones its destructor.
  EXPECT_EQ(handles->handle_release(&family.children[1]), 0u);
  EXPECT_EQ(handles->handle_release(&family.parent), 0u);
  EXPECT_EQ(family.children[1].destructor_calls, 0);
  // The parent has no hold of its own, so it is the child's hold that keeps it alive, even though
  // that child is already withdrawn.
  EXPECT_EQ(family.parent.destructor_calls, 0);
  EXPECT_EQ(handles->handle_drop(hold), 0u);
  // Still 1 after the parent's destructor has tried to release this child too.
  EXPECT_EQ(family.children[1].destructor_calls, 1);
  EXPECT_EQ(family.parent.destructor_calls, 1);
  EXPECT_EQ(family.children[0].destructor_calls, 1);
  g_family = nullptr;
}

// Checks a live user, null, an address that was never a user, and a user whose only reference has
// been released.
TEST_F(Handles, UserValidateKnowsLiveUsersOnly) {
  quor_user_handle_t user = manager.create_user();
  EXPECT_EQ(handles->user_validate(user), 0u);
  EXPECT_EQ(handles->user_validate(nullptr), QUOR_MANAGER_E_BAD_HANDLE);
  int garbage = 0;
  EXPECT_EQ(handles->user_validate(reinterpret_cast<quor_user_handle_t>(&garbage)),
            QUOR_MANAGER_E_BAD_HANDLE);
  quor_user_handle_t gone = nullptr;
  ASSERT_EQ(quor_manager_user_create(&gone), 0u);
  ASSERT_EQ(quor_manager_user_release(gone), 0u);
  // The old handle value is passed on purpose; it has to be refused because the user behind it is
  // gone.
  EXPECT_EQ(handles->user_validate(gone), QUOR_MANAGER_E_BAD_HANDLE);
}

}  // namespace
