// HDO nodes and values: the shared tree count, children (copies of parented children, replace,
// hidden entries, names without letter case), removal and unlinking, the value add rule, value
// handles and attributes, copies (with every allocation made to fail), and bad input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "hdo/hdo_test_support.h"
#include "hdo/xrt_xml.h"
#include "manager/quor_manager_testing.h"

namespace orvex::testing {
namespace {

// Tests that look for leaks read this before the first node is made and again once the last handle
// is gone, so the nodes live in an inner block or are reset by hand before the second reading.
uint64_t live_blocks() { return quor_manager_testing_live_blocks(); }

// A root with a child "item" holding a value "title".
struct SmallTree {
  // Owns the tree: dropping this reference also takes away the item, which has none of its own.
  NodeRef root;
  XrtHdoNode* item = nullptr;  // borrowed
};

// Failures are recorded with EXPECT because ASSERT returns without a value and cannot be used in a
// function that returns one.
SmallTree small_tree() {
  SmallTree tree;
  tree.root = make_node();
  NodeRef item = make_node();
  EXPECT_EQ(set_text(item, "title", "T"), 0u);
  EXPECT_OK(xrt_hdo_child_add(tree.root, "item", item, 0));
  // The local handle releases its reference on return, so the item ends with 0 references and the
  // tree total is the root's 1. The pointer stays good while the item hangs in a tree that
  // somebody holds.
  tree.item = item.get();
  return tree;
}

// ---------------------------------------------------------------------------------------------
// Tree references

using HdoTreeTest = HdoTest;

// Shows that the total counts references and not nodes: root 1 + child 1 = 2, then 1 after the
// release although the child is still attached, then 2 when child_get hands out a new reference.
TEST_F(HdoTreeTest, ChildStaysReachableThroughRootAndGoesWithIt) {
  uint64_t before = live_blocks();
  {
    NodeRef root = make_node();
    // A raw pointer, since the reference is released by hand below; an owning handle would release
    // it a second time.
    XrtHdoNode* child = nullptr;
    ASSERT_OK(xrt_hdo_create(&child));
    ASSERT_EQ(set_text(child, "v", "x"), 0u);
    ASSERT_OK(xrt_hdo_child_add(root, "c", child, 0));
    EXPECT_EQ(tree_total_of(root), 2u);
    ASSERT_OK(xrt_hdo_release(child));  // the caller's handle on the child
    EXPECT_EQ(tree_total_of(root), 1u);
    NodeRef again;
    ASSERT_OK(xrt_hdo_child_get(root, "c", 0, again.out()));
    // The same address comes back, so losing its last own reference neither freed the child nor
    // moved it.
    EXPECT_EQ(again.get(), child);
    EXPECT_EQ(text_of(again, "v"), "x");
    EXPECT_EQ(tree_total_of(root), 2u);
  }
  // Both handles went at the closing brace, taking the total from 2 to 0, and the child went
  // together with the root.
  EXPECT_EQ(live_blocks(), before);
}

// The reverse of the test above: the root gives up its reference and the child's single one
// carries the tree, including the parent and its values.
TEST_F(HdoTreeTest, ReferenceOnChildKeepsWholeTreeAlive) {
  uint64_t before = live_blocks();
  XrtHdoNode* root = nullptr;
  ASSERT_OK(xrt_hdo_create(&root));
  ASSERT_EQ(set_text(root, "r", "root text"), 0u);
  NodeRef child = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "c", child, 0));
  ASSERT_OK(xrt_hdo_release(root));
  // The root lives on through the child's reference.
  XrtHdoNode* parent = nullptr;
  // parent_get lends the pointer without adding a reference: the total read below is still 1 and
  // nothing releases parent.
  ASSERT_OK(xrt_hdo_parent_get(child, &parent));
  EXPECT_EQ(parent, root);
  EXPECT_EQ(text_of(parent, "r"), "root text");
  EXPECT_EQ(tree_total_of(child), 1u);
  // This was the last reference in the tree, so root and parent dangle from here on.
  child.reset();
  EXPECT_EQ(live_blocks(), before);
}

// A subtree can hold several references before it is attached. Its total of a 1 + b 2 = 3 has to
// move into the root's counter, and the nodes below a have to be repointed as well as a itself.
TEST_F(HdoTreeTest, AttachedSubtreeJoinsTheParentCounter) {
  NodeRef root = make_node();
  NodeRef a = make_node();
  NodeRef b = make_node();
  ASSERT_OK(xrt_hdo_child_add(a, "b", b, 0));
  // Taken by hand, so the handle will not give it back; the explicit release further down balances
  // it.
  ASSERT_OK(xrt_hdo_addref(b));  // b now holds 2
  EXPECT_EQ(tree_total_of(a), 3u);
  ASSERT_OK(xrt_hdo_child_add(root, "a", a, 0));
  // root 1 + a 1 + b 2; every node points at the root's counter.
  EXPECT_EQ(tree_total_of(root), 4u);
  EXPECT_EQ(a.get()->tree_counter, root.get()->tree_counter);
  EXPECT_EQ(b.get()->tree_counter, root.get()->tree_counter);
  ASSERT_OK(xrt_hdo_release(b));
  EXPECT_EQ(tree_total_of(root), 3u);
  // references_of reads the node's own count, while tree_total_of reads the counter shared by the
  // tree: b is back to 1 while the tree holds 3.
  EXPECT_EQ(references_of(b), 1u);
}

// The release is judged by the node's own count, not by the tree total. The total of 1 belongs to
// the root, and taking it through the item would free a tree that the root's handle still uses.
TEST_F(HdoTreeTest, ReleaseWithoutReferenceIsRefused) {
  SmallTree tree = small_tree();
  // The item's creation reference was released by small_tree: it holds none.
  EXPECT_EQ(references_of(tree.item), 0u);
  EXPECT_STATUS(xrt_hdo_release(tree.item), kHdoRefused);
  EXPECT_EQ(tree_total_of(tree.root), 1u);
}

// Null does nothing here, so cleanup code may release an empty pointer. The calls that work on a
// node's contents treat null as an invalid argument instead.
TEST_F(HdoTreeTest, NullNodeIsAccepted) {
  EXPECT_OK(xrt_hdo_release(nullptr));
  EXPECT_OK(xrt_hdo_addref(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Children

using HdoChildTest = HdoTest;

// A cycle would leave the tree without a root to own the counter and without an end for a walk
// over it, so both the direct and the indirect form are refused.
TEST_F(HdoChildTest, NodeCannotBeItsOwnChildNorInsideItsOwnTree) {
  NodeRef root = make_node();
  NodeRef child = make_node();
  EXPECT_STATUS(xrt_hdo_child_add(root, "x", root, 0), kHdoInvalidArg);
  ASSERT_OK(xrt_hdo_child_add(root, "c", child, 0));
  // The root under its own child would make a cycle.
  EXPECT_STATUS(xrt_hdo_child_add(child, "loop", root, 0), kHdoInvalidArg);
  // Starts at 9 so that the 0 below must have been written by the call; it also shows that the
  // refused add left nothing behind in child.
  uint32_t count = 9;
  ASSERT_OK(xrt_hdo_child_count(child, nullptr, &count));
  EXPECT_EQ(count, 0u);
}

// A node has a single parent. Adding child to second while it hangs under first therefore attaches
// a deep copy to second and leaves the original in place, which means the caller's pointer does
// not lead to what second now contains.
TEST_F(HdoChildTest, ParentedChildIsCopiedIndependently) {
  NodeRef first = make_node();
  NodeRef second = make_node();
  NodeRef child = make_node();
  ASSERT_EQ(set_text(child, "v", "shared"), 0u);
  ASSERT_OK(xrt_hdo_attribute_set(child, "id", "7"));
  NodeRef grandchild = make_node();
  ASSERT_OK(xrt_hdo_child_add(child, "g", grandchild, 0));
  ASSERT_OK(xrt_hdo_child_add(first, "c", child, 0));
  ASSERT_OK(xrt_hdo_child_add(second, "c", child, 0));

  NodeRef copy;
  ASSERT_OK(xrt_hdo_child_get(second, "c", 0, copy.out()));
  EXPECT_NE(copy.get(), child.get());
  XrtHdoNode* parent = nullptr;
  ASSERT_OK(xrt_hdo_parent_get(child, &parent));
  EXPECT_EQ(parent, first.get());  // the node passed in stays where it was
  EXPECT_EQ(dump(copy), dump(child));
  // dump writes attributes with an @, then values, then children, so this one string shows that
  // the copy took over the attribute, the value and the grandchild.
  EXPECT_EQ(dump(copy), "{ @id=7 v=\"shared\" g:{}}");

  // The value object is shared, the tables are not.
  ValueRef original_value;
  ValueRef copied_value;
  ASSERT_OK(xrt_hdo_value_get(child, "v", 0, original_value.out()));
  ASSERT_OK(xrt_hdo_value_get(copy, "v", 0, copied_value.out()));
  EXPECT_EQ(original_value.get()->value, copied_value.get()->value);
  // No replace flag is given, so the text is appended to the copy's table: 2 entries there and
  // still 1 in child, although both tables began with the same value object.
  ASSERT_EQ(set_text(copy, "v", "only in the copy"), 0u);
  uint32_t count = 0;
  ASSERT_OK(xrt_hdo_value_count(child, "v", &count));
  EXPECT_EQ(count, 1u);
  ASSERT_OK(xrt_hdo_value_count(copy, "v", &count));
  EXPECT_EQ(count, 2u);
  // The copy lives in second's tree: its creation reference was given up. The total is
  // second's own reference, ours on the copy and the one of the value handle on it.
  EXPECT_EQ(copy.get()->tree_counter, second.get()->tree_counter);
  EXPECT_EQ(tree_total_of(second), 3u);
  // A value handle counts on the node it was taken from, so the copy holds 2, for copy and
  // copied_value, and the remaining 1 of the total is second's own.
  EXPECT_EQ(references_of(copy), 2u);
}

// Equal names do not displace each other: without a replace flag both entries stay, in the order
// they were added, and the index picks among them. Index 1 of item is therefore b.
TEST_F(HdoChildTest, NamesIgnoreAsciiLetterCase) {
  NodeRef root = make_node();
  NodeRef a = make_node();
  NodeRef b = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "Item", a, 0));
  ASSERT_OK(xrt_hdo_child_add(root, "ITEM", b, 0));
  for (const char* name : {"item", "Item", "ITEM", "iTeM"}) {
    uint32_t count = 0;
    ASSERT_OK(xrt_hdo_child_count(root, name, &count));
    EXPECT_EQ(count, 2u) << name;
  }
  NodeRef second;
  ASSERT_OK(xrt_hdo_child_get(root, "item", 1, second.out()));
  EXPECT_EQ(second.get(), b.get());
}

// A hidden entry is left out when the children are walked or counted as a whole, but is found and
// counted when asked for by name. Of a, h and c, the positions are a = 0 and c = 1.
TEST_F(HdoChildTest, HiddenChildIsSkippedByCountsAndPositions) {
  NodeRef root = make_node();
  NodeRef a = make_node();
  NodeRef hidden = make_node();
  NodeRef c = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "a", a, 0));
  ASSERT_OK(xrt_hdo_child_add(root, "h", hidden, kHdoHidden));
  ASSERT_OK(xrt_hdo_child_add(root, "c", c, 0));
  uint32_t count = 0;
  ASSERT_OK(xrt_hdo_child_count(root, nullptr, &count));
  EXPECT_EQ(count, 2u);
  // An empty name means the same as null here, a count over the visible children. child_get, by
  // contrast, refuses an empty name.
  ASSERT_OK(xrt_hdo_child_count(root, "", &count));
  EXPECT_EQ(count, 2u);
  ASSERT_OK(xrt_hdo_child_count(root, "h", &count));
  EXPECT_EQ(count, 1u);
  const char* name = nullptr;
  XrtHdoNode* child = nullptr;
  // The pointer from child_get_by_index is borrowed: it goes into a raw variable and is not
  // released, unlike the one from child_get.
  ASSERT_OK(xrt_hdo_child_get_by_index(root, 0, &name, &child));
  EXPECT_EQ(child, a.get());
  EXPECT_STREQ(name, "a");
  ASSERT_OK(xrt_hdo_child_get_by_index(root, 1, &name, &child));
  EXPECT_EQ(child, c.get());
  // Three children are stored but two are visible, so position 2 is already past the end.
  EXPECT_STATUS(xrt_hdo_child_get_by_index(root, 2, &name, &child), kHdoNotFound);
  // By name the hidden child is found.
  NodeRef found;
  ASSERT_OK(xrt_hdo_child_get(root, "h", 0, found.out()));
  EXPECT_EQ(found.get(), hidden.get());
  // Removing it brings the hidden count back.
  ASSERT_OK(xrt_hdo_child_remove(root, "h", 0, nullptr));
  // The node keeps a separate number of hidden children, which removal has to lower along with the
  // table entry. Otherwise later counts of visible children could no longer be trusted.
  EXPECT_EQ(root.get()->hidden_children, 0u);
  ASSERT_OK(xrt_hdo_child_count(root, nullptr, &count));
  EXPECT_EQ(count, 2u);
}

// Replacing a child removes the first entry of the name and appends the new one at the end: old,
// kept becomes kept, fresh. Other entries of the same name are untouched.
TEST_F(HdoChildTest, ReplaceFlagRemovesTheFirstChildOfTheName) {
  uint64_t before = live_blocks();
  {
    NodeRef root = make_node();
    XrtHdoNode* old_child = nullptr;
    ASSERT_OK(xrt_hdo_create(&old_child));
    ASSERT_EQ(set_text(old_child, "v", "old"), 0u);
    ASSERT_OK(xrt_hdo_child_add(root, "x", old_child, 0));
    // With the caller's reference gone, just the table keeps old_child, so the replacement below
    // has to free it; the block count at the end would show if it did not.
    ASSERT_OK(xrt_hdo_release(old_child));
    NodeRef kept = make_node();
    ASSERT_OK(xrt_hdo_child_add(root, "x", kept, 0));
    NodeRef fresh = make_node();
    ASSERT_EQ(set_text(fresh, "v", "new"), 0u);
    ASSERT_OK(xrt_hdo_child_add(root, "X", fresh, kHdoReplace));
    // The old child (unreferenced) is gone; the other one moved to the front.
    uint32_t count = 0;
    ASSERT_OK(xrt_hdo_child_count(root, "x", &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(dump(root), "{ x:{} x:{ v=\"new\"}}");
    // Root, kept and fresh hold one reference each; the replaced child adds nothing.
    EXPECT_EQ(tree_total_of(root), 3u);
  }
  EXPECT_EQ(live_blocks(), before);
}

// A replaced child that somebody still references is detached and not freed. It takes its one
// reference with it into a counter of its own, leaving root 1 + fresh 1 = 2.
TEST_F(HdoChildTest, ReplacedChildHeldElsewhereBecomesItsOwnTree) {
  NodeRef root = make_node();
  NodeRef old_child = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "x", old_child, 0));
  NodeRef fresh = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "x", fresh, kHdoReplace));
  XrtHdoNode* parent = nullptr;
  EXPECT_STATUS(xrt_hdo_parent_get(old_child, &parent), kHdoNotFound);
  EXPECT_EQ(tree_total_of(old_child), 1u);
  EXPECT_EQ(tree_total_of(root), 2u);
}

// The new child lies inside the subtree that the replacement throws away. It already has a parent,
// so a copy is attached, and that copy must be made before the old subtree is freed.
TEST_F(HdoChildTest, ReplacingAChildByANodeFromInsideItFreesTheReplacedSubtree) {
  uint64_t before = live_blocks();
  {
    NodeRef root = make_node();
    XrtHdoNode* old_child = nullptr;
    ASSERT_OK(xrt_hdo_create(&old_child));
    NodeRef grandchild = make_node();
    ASSERT_EQ(set_text(grandchild, "v", "inner"), 0u);
    ASSERT_OK(xrt_hdo_child_add(old_child, "g", grandchild, 0));
    // This reset and the release below leave the root's reference as the only one in the tree.
    // Without them the replaced subtree would survive as a tree of its own and the freeing would
    // not be tested.
    grandchild.reset();
    ASSERT_OK(xrt_hdo_child_add(root, "x", old_child, 0));
    ASSERT_OK(xrt_hdo_release(old_child));
    // A borrowed node from inside the child that it replaces: a copy of it is attached, and
    // the replaced subtree, which nothing refers to any more, goes.
    XrtHdoNode* inner = nullptr;
    // Borrowed on purpose: an owning handle would keep the replaced subtree alive. After the
    // replacement neither inner nor old_child may be used.
    ASSERT_OK(xrt_hdo_child_get_by_index(old_child, 0, nullptr, &inner));
    ASSERT_OK(xrt_hdo_child_add(root, "x", inner, kHdoReplace));
    EXPECT_EQ(dump(root), "{ x:{ v=\"inner\"}}");
    EXPECT_EQ(tree_total_of(root), 1u);
  }
  EXPECT_EQ(live_blocks(), before);
}

// The exception to copying a child that has a parent: when the node is the very entry being
// replaced, it is taken out and put back at the end, so a, b becomes b, a with the same two nodes.
TEST_F(HdoChildTest, ReplacingTheFirstChildWithItselfMovesIt) {
  NodeRef root = make_node();
  NodeRef a = make_node();
  NodeRef b = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "x", a, 0));
  ASSERT_OK(xrt_hdo_child_add(root, "x", b, 0));
  // The flags of this call take effect on the moved node, which was added as visible and is hidden
  // afterwards.
  ASSERT_OK(xrt_hdo_child_add(root, "x", a, kHdoReplace | kHdoHidden));
  NodeRef first;
  NodeRef second;
  ASSERT_OK(xrt_hdo_child_get(root, "x", 0, first.out()));
  ASSERT_OK(xrt_hdo_child_get(root, "x", 1, second.out()));
  EXPECT_EQ(first.get(), b.get());
  EXPECT_EQ(second.get(), a.get());  // no copy was made
  uint32_t count = 0;
  ASSERT_OK(xrt_hdo_child_count(root, nullptr, &count));
  EXPECT_EQ(count, 1u);  // a is hidden now
}

// Not found comes in two codes: the HDO's own when the node has no children at all, and the
// container's when there are children but the name or index does not match. Callers that test for
// a missing child must accept both.
TEST_F(HdoChildTest, LookupsReportNotFound) {
  NodeRef root = make_node();
  NodeRef out;
  EXPECT_STATUS(xrt_hdo_child_get(root, "x", 0, out.out()), kHdoNotFound);
  NodeRef child = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "x", child, 0));
  EXPECT_STATUS(xrt_hdo_child_get(root, "y", 0, out.out()), kContainerNotFound);
  // There is one x, so index 1 runs past the last entry of the name; this gives the same code as
  // an unknown name.
  EXPECT_STATUS(xrt_hdo_child_get(root, "x", 1, out.out()), kContainerNotFound);
  EXPECT_EQ(out.get(), nullptr);
  XrtHdoNode* parent = nullptr;
  EXPECT_STATUS(xrt_hdo_parent_get(root, &parent), kHdoNotFound);
  EXPECT_STATUS(xrt_hdo_child_remove(root, "y", 0, nullptr), kContainerNotFound);
}

// The item had no reference of its own while attached. Handing it out gives it one and a separate
// counter, so the caller owns it as a root and the old tree keeps just its own 1.
TEST_F(HdoChildTest, RemovedChildGoesToTheCallerWithOneReference) {
  SmallTree tree = small_tree();
  NodeRef removed;
  ASSERT_OK(xrt_hdo_child_remove(tree.root, "item", 0, removed.out()));
  EXPECT_EQ(removed.get(), tree.item);
  EXPECT_EQ(references_of(removed), 1u);
  EXPECT_EQ(tree_total_of(removed), 1u);
  EXPECT_EQ(tree_total_of(tree.root), 1u);
  EXPECT_EQ(text_of(removed, "title"), "T");
  XrtHdoNode* parent = nullptr;
  EXPECT_STATUS(xrt_hdo_parent_get(removed, &parent), kHdoNotFound);
}

TEST_F(HdoChildTest, RemovedChildWithoutOutputIsFreed) {
  uint64_t before = live_blocks();
  SmallTree tree = small_tree();
  // Read with the item still attached, so that the check below proves the memory goes at the
  // removal itself and not later with the root.
  uint64_t with_item = live_blocks();
  ASSERT_OK(xrt_hdo_child_remove(tree.root, "item", 0, nullptr));
  EXPECT_LT(live_blocks(), with_item);
  tree.root.reset();
  EXPECT_EQ(live_blocks(), before);
}

// Unlinking a takes the references of its whole subtree out of the total of 3: a 1 + b 1 = 2 go to
// a new counter and 1 stays with the root. The nodes below a must be repointed too, or b would go
// on counting in the old tree.
TEST_F(HdoChildTest, UnlinkSplitsTheCount) {
  NodeRef root = make_node();
  NodeRef a = make_node();
  NodeRef b = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "a", a, 0));
  ASSERT_OK(xrt_hdo_child_add(a, "b", b, 0));
  EXPECT_EQ(tree_total_of(root), 3u);
  ASSERT_OK(xrt_hdo_unlink(a));
  EXPECT_EQ(tree_total_of(root), 1u);
  EXPECT_EQ(tree_total_of(a), 2u);
  EXPECT_EQ(b.get()->tree_counter, a.get()->tree_counter);
  EXPECT_NE(a.get()->tree_counter, root.get()->tree_counter);
  // A root is left alone.
  EXPECT_OK(xrt_hdo_unlink(a));
  EXPECT_OK(xrt_hdo_unlink(root));
}

// The tree total is 1 and belongs to the child. Moving it out leaves the root's side at 0, so the
// call has to free the root and its value; no release would ever come to do it.
TEST_F(HdoChildTest, UnlinkFreesTheRestOfATreeNobodyHolds) {
  uint64_t before = live_blocks();
  {
    XrtHdoNode* root = nullptr;
    ASSERT_OK(xrt_hdo_create(&root));
    ASSERT_EQ(set_text(root, "r", "x"), 0u);
    NodeRef child = make_node();
    ASSERT_OK(xrt_hdo_child_add(root, "c", child, 0));
    ASSERT_OK(xrt_hdo_release(root));
    // Only the child is held: unlinking it leaves the root without references.
    ASSERT_OK(xrt_hdo_unlink(child));
    EXPECT_EQ(tree_total_of(child), 1u);
  }
  EXPECT_EQ(live_blocks(), before);
}

// The parent link and the parent's table entry belong together. When the entry cannot be found the
// unlink reports it instead of splitting the counter.
TEST_F(HdoChildTest, UnlinkOfANodeMissingFromItsParentFails) {
  NodeRef root = make_node();
  NodeRef stray = make_node();
  stray.get()->parent = root.get();  // a parent link without the table entry
  EXPECT_STATUS(xrt_hdo_unlink(stray), kHdoNotAChild);
  // Undone by hand so that stray is released as the separate root that it really is.
  stray.get()->parent = nullptr;
}

// The tables can store other data than nodes and values. A lookup that hits such an entry must
// report the wrong kind and not hand the bytes out as a node or a value.
TEST_F(HdoChildTest, EntryOfAnotherKindIsReported) {
  NodeRef root = make_node();
  NodeRef child = make_node();
  // A real child first, so that there is a children table to plant the foreign entry in; the value
  // set further down does the same for the values table.
  ASSERT_OK(xrt_hdo_child_add(root, "c", child, 0));
  // Static, so that its address stays valid until both tables have been torn down with the root.
  static uint32_t bogus = 0;
  ASSERT_OK(xrt_hashtable_insert(root.get()->children, "bad", &bogus, 4, false));
  NodeRef out;
  EXPECT_STATUS(xrt_hdo_child_get(root, "bad", 0, out.out()), kHdoWrongKind);
  ASSERT_EQ(set_text(root, "v", "x"), 0u);
  ASSERT_OK(xrt_hashtable_insert(root.get()->values, "bad", &bogus, 4, false));
  ValueRef value;
  EXPECT_STATUS(xrt_hdo_value_get(root, "bad", 0, value.out()), kHdoWrongKind);
  // Teardown skips the foreign entries.
}

// ---------------------------------------------------------------------------------------------
// Values

using HdoValueTest = HdoTest;

TEST_F(HdoValueTest, SetStringKeepsOrReplaces) {
  NodeRef node = make_node();
  ASSERT_EQ(set_text(node, "n", "one"), 0u);
  // N and n are the same name, so this makes a second entry behind the first.
  ASSERT_EQ(set_text(node, "N", "two"), 0u);
  uint32_t count = 0;
  ASSERT_OK(xrt_hdo_value_count(node, "n", &count));
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(set_text(node, "n", "three", kHdoReplace), 0u);
  ASSERT_OK(xrt_hdo_value_count(node, "n", &count));
  EXPECT_EQ(count, 2u);
  // A value is replaced in its place: one, two becomes three, two. This differs from children,
  // where the replacement goes to the end.
  EXPECT_EQ(text_of(node, "n", 0), "three");
  EXPECT_EQ(text_of(node, "n", 1), "two");
  // kHdoNoReplace on the value also replaces; on a missing name both insert.
  ASSERT_EQ(set_text(node, "n", "four", kHdoNoReplace), 0u);
  EXPECT_EQ(text_of(node, "n", 0), "four");
  // There is no m to replace, so the flag has no effect and the value is simply inserted.
  ASSERT_EQ(set_text(node, "m", "first", kHdoReplace), 0u);
  EXPECT_EQ(text_of(node, "m"), "first");
}

// A null text is accepted and makes a value of size 0. Reading it succeeds with a null pointer, so
// callers must check the pointer as well as the status.
TEST_F(HdoValueTest, NullTextGivesAValueWithoutData) {
  NodeRef node = make_node();
  ValueRef value;
  ASSERT_OK(xrt_hdo_value_set_string(node, "n", nullptr, 0, value.out()));
  // Not null at first, so that the null below is known to come from the call.
  const char* text = "unchanged";
  ASSERT_OK(xrt_hdo_value_get_string(value, &text));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(value.get()->value->size, 0u);
}

// The flags given to child_add stay on the node and govern later changes to its values. Read-only
// refuses even a new name; no-replace refuses just the replacement of an existing one. On a value
// the same no-replace flag still replaces, so node and value flags must not be mixed up.
TEST_F(HdoValueTest, ReadOnlyAndNoReplaceNodesRefuse) {
  NodeRef root = make_node();
  NodeRef locked = make_node();
  NodeRef keeper = make_node();
  ASSERT_OK(xrt_hdo_child_add(root, "ro", locked, kHdoReadOnly));
  ASSERT_OK(xrt_hdo_child_add(root, "keep", keeper, kHdoNoReplace));
  // Taken after the tree is built, so what is compared is the two refused calls alone.
  uint64_t before = live_blocks();
  EXPECT_STATUS(set_text(locked, "v", "x"), kHdoRefused);
  ValueRef handle;
  EXPECT_STATUS(xrt_hdo_value_set_string(locked, "v", "x", 0, handle.out()), kHdoRefused);
  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_EQ(live_blocks(), before);  // the refused value was released

  ASSERT_EQ(set_text(keeper, "v", "first", kHdoReplace), 0u);  // a missing name inserts
  EXPECT_STATUS(set_text(keeper, "v", "second", kHdoReplace), kHdoRefused);
  ASSERT_EQ(set_text(keeper, "v", "appended"), 0u);  // without the flag: appended
  EXPECT_EQ(text_of(keeper, "v", 0), "first");
  EXPECT_EQ(text_of(keeper, "v", 1), "appended");
}

// Counts and positions skip hidden values: a = 0, b = 1, and 2 is not found. value_get without a
// name walks the whole table: a = 0, h = 1, b = 2, and 3 is not found. An index from one call must
// not be passed to the other.
TEST_F(HdoValueTest, HiddenValuesAreSkippedByCountAndPosition) {
  NodeRef node = make_node();
  ASSERT_EQ(set_text(node, "a", "1"), 0u);
  ASSERT_EQ(set_text(node, "h", "2", kHdoHidden), 0u);
  ASSERT_EQ(set_text(node, "b", "3"), 0u);
  uint32_t count = 0;
  ASSERT_OK(xrt_hdo_value_count(node, nullptr, &count));
  EXPECT_EQ(count, 2u);
  // Asked for by name, a hidden value is counted like a visible one.
  ASSERT_OK(xrt_hdo_value_count(node, "h", &count));
  EXPECT_EQ(count, 1u);
  const char* name = nullptr;
  ValueRef value;
  ASSERT_OK(xrt_hdo_value_get_by_index(node, 1, &name, value.out()));
  EXPECT_STREQ(name, "b");
  EXPECT_STATUS(xrt_hdo_value_get_by_index(node, 2, &name, value.out()), kHdoNotFound);
  // Without a name, value_get counts hidden values too.
  ASSERT_OK(xrt_hdo_value_get(node, nullptr, 1, value.out()));
  const char* text = nullptr;
  ASSERT_OK(xrt_hdo_value_get_string(value, &text));
  EXPECT_STREQ(text, "2");
  EXPECT_STATUS(xrt_hdo_value_get(node, "", 3, value.out()), kHdoNotFound);
}

// A replacement can change whether an entry is hidden, so the count of hidden values has to follow
// in both directions: 0 visible after the first replacement, 1 after the second.
TEST_F(HdoValueTest, ReplacementKeepsTheHiddenCountTrue) {
  NodeRef node = make_node();
  ASSERT_EQ(set_text(node, "v", "visible"), 0u);
  ASSERT_EQ(set_text(node, "v", "hidden", kHdoReplace | kHdoHidden), 0u);
  uint32_t count = 9;
  ASSERT_OK(xrt_hdo_value_count(node, nullptr, &count));
  EXPECT_EQ(count, 0u);
  ValueRef value;
  EXPECT_STATUS(xrt_hdo_value_get_by_index(node, 0, nullptr, value.out()), kHdoNotFound);
  ASSERT_EQ(set_text(node, "v", "visible again", kHdoReplace), 0u);
  ASSERT_OK(xrt_hdo_value_count(node, nullptr, &count));
  EXPECT_EQ(count, 1u);
}

// A value object can sit in several nodes at once, with its own reference count next to the tree
// counters. value_add takes no flags; the ones stored when the value was set decide whether it
// replaces.
TEST_F(HdoValueTest, ValueAddSharesTheValueWithItsOwnFlags) {
  uint64_t before = live_blocks();
  {
    NodeRef first = make_node();
    NodeRef second = make_node();
    ValueRef value;
    ASSERT_OK(xrt_hdo_value_set_string(first, "v", "shared", kHdoReplace, value.out()));
    ASSERT_EQ(set_text(second, "w", "old"), 0u);
    // The value's own kHdoReplace replaces the existing "w".
    ASSERT_OK(xrt_hdo_value_add(second, "w", value));
    uint32_t count = 0;
    ASSERT_OK(xrt_hdo_value_count(second, "w", &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(text_of(second, "w"), "shared");
    EXPECT_EQ(value.get()->value->references, 3u);  // two tables and the handle
    // Borrowed to compare addresses and read the count. It stays valid after both resets because
    // second's table still refers to the value.
    XrtHdoValue* shared = value.get()->value;
    // The handle holds first's tree: releasing both frees that tree and its table reference.
    first.reset();
    // The first reset alone frees nothing, as the handle still counts on first's node. This one
    // ends that tree: the count drops from 3 to 1, and the new handle below makes it 2.
    value.reset();
    ValueRef again;
    ASSERT_OK(xrt_hdo_value_get(second, "w", 0, again.out()));
    EXPECT_EQ(again.get()->value, shared);
    EXPECT_EQ(shared->references, 2u);  // second's table and the new handle
    EXPECT_EQ(text_of(second, "w"), "shared");
  }
  EXPECT_EQ(live_blocks(), before);
}

// The value is altered behind the API, since what matters is its type: text that is still stored
// is not handed out once the type no longer says text.
TEST_F(HdoValueTest, GetStringNeedsText) {
  NodeRef node = make_node();
  ValueRef value;
  ASSERT_OK(xrt_hdo_value_set_string(node, "v", "x", 0, value.out()));
  value.get()->value->data_type = kHdoDataNone;  // as after clearing
  const char* text = nullptr;
  EXPECT_STATUS(xrt_hdo_value_get_string(value, &text), kHdoNotText);
}

// Attributes belong to the value object, so a change shows in each node that shares it. An
// existing key can be overwritten while one table and one handle refer to the value; a second
// table makes that refused, while new keys can still be added.
TEST_F(HdoValueTest, AttributesOfASharedValueAreNotOverwritten) {
  NodeRef first = make_node();
  ValueRef value;
  ASSERT_OK(xrt_hdo_value_set_string(first, "v", "x", 0, value.out()));
  const char* text = nullptr;
  // No attribute has been set yet, which gives the HDO's own code; once there are some, a missing
  // key gives the container's code, as with children.
  EXPECT_STATUS(xrt_hdo_value_attribute_get(value, "k", &text), kHdoNotFound);
  ASSERT_OK(xrt_hdo_value_attribute_set(value, "k", "1"));
  ASSERT_OK(xrt_hdo_value_attribute_set(value, "k", "2"));  // one table, one handle
  // Attribute keys ignore letter case as names do: K finds what was stored under k.
  ASSERT_OK(xrt_hdo_value_attribute_get(value, "K", &text));
  EXPECT_STREQ(text, "2");
  EXPECT_STATUS(xrt_hdo_value_attribute_get(value, "missing", &text), kContainerNotFound);

  NodeRef second = make_node();
  ASSERT_OK(xrt_hdo_value_add(second, "v", value));
  EXPECT_STATUS(xrt_hdo_value_attribute_set(value, "k", "3"), kHdoRefused);
  ASSERT_OK(xrt_hdo_value_attribute_get(value, "k", &text));
  EXPECT_STREQ(text, "2");
  ASSERT_OK(xrt_hdo_value_attribute_set(value, "new", "n"));  // a new key is set
  ASSERT_OK(xrt_hdo_value_attribute_get(value, "new", &text));
  EXPECT_STREQ(text, "n");
}

// The node handle goes at the inner brace, but the value handle counts as a reference on the
// node's tree, so the node, its table and the text stay until value is reset.
TEST_F(HdoValueTest, HandleKeepsTreeAndValueAlive) {
  uint64_t before = live_blocks();
  ValueRef value;
  {
    NodeRef node = make_node();
    ASSERT_OK(xrt_hdo_value_set_string(node, "v", "kept", 0, value.out()));
  }
  const char* text = nullptr;
  ASSERT_OK(xrt_hdo_value_get_string(value, &text));
  EXPECT_STREQ(text, "kept");
  value.reset();
  EXPECT_EQ(live_blocks(), before);
  EXPECT_OK(xrt_hdo_value_release(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Copies

using HdoCopyTest = HdoTest;

// root: @a=1, v="x", hidden h="y", child c { w="z", child d {} }, hidden child e {}.
NodeRef copy_source() {
  NodeRef root = make_node();
  EXPECT_OK(xrt_hdo_attribute_set(root, "a", "1"));
  EXPECT_EQ(set_text(root, "v", "x"), 0u);
  EXPECT_EQ(set_text(root, "h", "y", kHdoHidden), 0u);
  NodeRef c = make_node();
  EXPECT_EQ(set_text(c, "w", "z"), 0u);
  NodeRef d = make_node();
  EXPECT_OK(xrt_hdo_child_add(c, "d", d, 0));
  // Attached last, after its value and child are in place: once the node is read-only, setting w
  // would be refused.
  EXPECT_OK(xrt_hdo_child_add(root, "c", c, kHdoReadOnly));
  NodeRef e = make_node();
  EXPECT_OK(xrt_hdo_child_add(root, "e", e, kHdoHidden));
  return root;
}

// What a deep copy shares and what it does not: value objects are shared, attribute maps and nodes
// are new, and hidden entries and node flags are dropped. A copy is therefore not a full duplicate
// of its source.
TEST_F(HdoCopyTest, DeepCopySharesValuesAndClonesTheRest) {
  NodeRef source = copy_source();
  NodeRef copy;
  ASSERT_OK(xrt_hdo_copy(source, copy.out(), true));
  EXPECT_EQ(dump(copy), "{ @a=1 v=\"x\" c:{ w=\"z\" d:{}}}");
  uint32_t count = 9;
  // Counting a name that does not exist succeeds with 0, where value_get would report an error.
  ASSERT_OK(xrt_hdo_value_count(copy, "h", &count));
  EXPECT_EQ(count, 0u);  // hidden values are not copied
  ASSERT_OK(xrt_hdo_child_count(copy, "e", &count));
  EXPECT_EQ(count, 0u);  // nor hidden children
  // Children of the copy are attached with flags 0: the read-only flag is not copied.
  NodeRef c;
  ASSERT_OK(xrt_hdo_child_get(copy, "c", 0, c.out()));
  EXPECT_EQ(c.get()->flags, 0u);
  // Works because the flag is gone; the same call on the source's c would be refused as read-only.
  EXPECT_EQ(set_text(c, "new", "n"), 0u);
  // The attribute map is a clone.
  ASSERT_OK(xrt_hdo_attribute_set(source, "a", "changed"));
  const char* text = nullptr;
  ASSERT_OK(xrt_hdo_attribute_get(copy, "a", &text));
  EXPECT_STREQ(text, "1");
  // Values are the same objects.
  ValueRef original;
  ValueRef copied;
  ASSERT_OK(xrt_hdo_value_get(source, "v", 0, original.out()));
  ASSERT_OK(xrt_hdo_value_get(copy, "v", 0, copied.out()));
  EXPECT_EQ(original.get()->value, copied.get()->value);
  // The copy is one tree: the copy's reference, ours on c and the handle's.
  EXPECT_EQ(tree_total_of(copy), 3u);
  EXPECT_EQ(c.get()->tree_counter, copy.get()->tree_counter);
}

// With false as the last argument the attribute and the children are left out too, and hidden
// values are skipped as in the deep copy.
TEST_F(HdoCopyTest, ShallowCopyHasValuesOnly) {
  NodeRef source = copy_source();
  NodeRef copy;
  ASSERT_OK(xrt_hdo_copy(source, copy.out(), false));
  EXPECT_EQ(dump(copy), "{ v=\"x\"}");
}

// Any allocation of a deep copy may fail halfway down. The call must then report no memory and
// leave the output as it was, so that a caller never receives half a tree.
TEST_F(HdoCopyTest, EveryAllocationFailureLeavesNothing) {
  NodeRef source = copy_source();
  XrtHdoNode* copy = nullptr;
  uint64_t injected = for_each_alloc_failure(
      [&] {
        // Cleared before the call, because a failing copy does not write its output; a null
        // afterwards then says something about this step.
        copy = nullptr;
        return xrt_hdo_copy(source, &copy, true).code();
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_STATUS(step.status, kHdoNoMemory) << "allocation " << step.n;
          EXPECT_EQ(copy, nullptr) << "allocation " << step.n;
        } else {
          EXPECT_EQ(step.status, 0u);
          ASSERT_NE(copy, nullptr);
          EXPECT_EQ(dump(copy), "{ @a=1 v=\"x\" c:{ w=\"z\" d:{}}}");
        }
      },
      {.cleanup = [&] {
        // Runs between the steps to drop a finished copy; after a failed step there is nothing to
        // release.
        if (copy != nullptr) {
          EXPECT_OK(xrt_hdo_release(copy));
        }
        copy = nullptr;
      }});
  // Guards against a run that injected no failures and would pass without testing anything.
  EXPECT_GT(injected, 10u);
}

// The child already hangs under first, so each add has to build a copy before it can attach it. A
// failure on the way must leave second without children and first unchanged.
TEST_F(HdoCopyTest, AddingAParentedChildUnderEveryAllocationFailure) {
  NodeRef first = copy_source();
  NodeRef child;
  ASSERT_OK(xrt_hdo_child_get(first, "c", 0, child.out()));
  XrtHdoNode* second = nullptr;
  uint64_t injected = for_each_alloc_failure(
      [&] {
        Status status = xrt_hdo_create(&second);
        if (status.ok()) status = xrt_hdo_child_add(second, "c", child, 0);
        return status.code();
      },
      [&](const AllocFailureStep& step) {
        // Creating second was what failed, so the add was not reached and there is no node to
        // inspect.
        if (second == nullptr) {
          EXPECT_STATUS(step.status, kHdoNoMemory);
          return;
        }
        uint32_t count = 9;
        EXPECT_OK(xrt_hdo_child_count(second, nullptr, &count));
        if (step.injected) {
          EXPECT_STATUS(step.status, kHdoNoMemory) << "allocation " << step.n;
          EXPECT_EQ(count, 0u) << "allocation " << step.n;
          // The partly built copy has taken its references with it; what remains is the caller's
          // own on second.
          EXPECT_EQ(tree_total_of(second), 1u);
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_EQ(count, 1u);
          EXPECT_EQ(dump(second), "{ c:{ w=\"z\" d:{}}}");
        }
        // Checked on success and failure alike: first's own reference and the handle child make 2,
        // so copying leaves no reference behind in the source's tree.
        EXPECT_EQ(tree_total_of(first), 2u) << "allocation " << step.n;
      },
      {.cleanup = [&] {
        if (second != nullptr) {
          EXPECT_OK(xrt_hdo_release(second));
        }
        second = nullptr;
      }});
  EXPECT_GT(injected, 5u);
}

// ---------------------------------------------------------------------------------------------
// Bad input

using HdoBadInputTest = HdoTest;

// One row of the table of refused calls. The call is stored as a function so that it runs inside
// the loop, after the log was cleared; expected serves for both the returned status and the logged
// code.
struct BadCall {
  const char* what;
  std::function<Status()> call;
  uint32_t expected;
};

TEST_F(HdoBadInputTest, NullsWrongTagsAndEmptyNamesAreRefused) {
  NodeRef node = make_node();
  ValueRef value;
  ASSERT_OK(xrt_hdo_value_set_string(node, "v", "x", 0, value.out()));
  XrtHdoNode fake_node;
  // These objects live on the stack with no more than a tag filled in, which suffices because the
  // tag is checked before anything else in them is used.
  fake_node.tag = 0x12345678u;
  XrtHdoValueHandle fake_handle;
  fake_handle.tag = kHdoNodeTag;  // a node's tag is not a handle's
  XrtHdoNode* out_node = nullptr;
  XrtHdoValueHandle* out_handle = nullptr;
  const char* text = nullptr;
  uint32_t count = 0;

  // The lambdas capture by reference, so the locals above must outlive the table. The rows share
  // their output variables, which must still be null after the loop. Where a row has both a wrong
  // tag and a null output, as value_get_by_index does, the tag is what gets reported.
  const std::vector<BadCall> calls = {
      {"create null out", [&] { return xrt_hdo_create(nullptr); }, kHdoInvalidArg},
      {"addref wrong tag", [&] { return xrt_hdo_addref(&fake_node); }, kHdoWrongTag},
      {"release wrong tag", [&] { return xrt_hdo_release(&fake_node); }, kHdoWrongTag},
      {"child_add null parent", [&] { return xrt_hdo_child_add(nullptr, "c", node, 0); },
       kHdoInvalidArg},
      {"child_add null child", [&] { return xrt_hdo_child_add(node, "c", nullptr, 0); },
       kHdoInvalidArg},
      {"child_add null name", [&] { return xrt_hdo_child_add(node, nullptr, node, 0); },
       kHdoInvalidArg},
      {"child_add wrong tag", [&] { return xrt_hdo_child_add(node, "c", &fake_node, 0); },
       kHdoWrongTag},
      {"child_get empty name", [&] { return xrt_hdo_child_get(node, "", 0, &out_node); },
       kHdoInvalidArg},
      {"child_get null out", [&] { return xrt_hdo_child_get(node, "c", 0, nullptr); },
       kHdoInvalidArg},
      {"child_get wrong tag", [&] { return xrt_hdo_child_get(&fake_node, "c", 0, &out_node); },
       kHdoWrongTag},
      {"child_count null out", [&] { return xrt_hdo_child_count(node, nullptr, nullptr); },
       kHdoInvalidArg},
      {"child_count null node", [&] { return xrt_hdo_child_count(nullptr, nullptr, &count); },
       kHdoInvalidArg},
      {"child_get_by_index null out",
       [&] { return xrt_hdo_child_get_by_index(node, 0, nullptr, nullptr); }, kHdoInvalidArg},
      {"child_remove null name", [&] { return xrt_hdo_child_remove(node, nullptr, 0, nullptr); },
       kHdoInvalidArg},
      {"unlink wrong tag", [&] { return xrt_hdo_unlink(&fake_node); }, kHdoWrongTag},
      {"parent_get null out", [&] { return xrt_hdo_parent_get(node, nullptr); }, kHdoInvalidArg},
      {"attribute_get null key", [&] { return xrt_hdo_attribute_get(node, nullptr, &text); },
       kHdoInvalidArg},
      {"attribute_set empty key", [&] { return xrt_hdo_attribute_set(node, "", "x"); },
       kHdoInvalidArg},
      {"set_string null node",
       [&] { return xrt_hdo_value_set_string(nullptr, "v", "x", 0, nullptr); }, kHdoInvalidArg},
      {"set_string empty name", [&] { return xrt_hdo_value_set_string(node, "", "x", 0, nullptr); },
       kHdoInvalidArg},
      {"value_add null handle", [&] { return xrt_hdo_value_add(node, "v", nullptr); },
       kHdoInvalidArg},
      {"value_add wrong handle tag", [&] { return xrt_hdo_value_add(node, "v", &fake_handle); },
       kHdoWrongTag},
      {"value_add null name", [&] { return xrt_hdo_value_add(node, nullptr, value); },
       kHdoInvalidArg},
      {"value_get null out", [&] { return xrt_hdo_value_get(node, "v", 0, nullptr); },
       kHdoInvalidArg},
      {"value_count wrong tag", [&] { return xrt_hdo_value_count(&fake_node, "v", &count); },
       kHdoWrongTag},
      {"value_get_by_index wrong tag",
       [&] { return xrt_hdo_value_get_by_index(&fake_node, 0, nullptr, nullptr); }, kHdoWrongTag},
      {"value_release wrong tag", [&] { return xrt_hdo_value_release(&fake_handle); },
       kHdoWrongTag},
      {"get_string null handle", [&] { return xrt_hdo_value_get_string(nullptr, &text); },
       kHdoInvalidArg},
      {"get_string null out", [&] { return xrt_hdo_value_get_string(value, nullptr); },
       kHdoInvalidArg},
      {"attribute_set wrong handle tag",
       [&] { return xrt_hdo_value_attribute_set(&fake_handle, "k", "x"); }, kHdoWrongTag},
      {"attribute_set null key", [&] { return xrt_hdo_value_attribute_set(value, nullptr, "x"); },
       kHdoInvalidArg},
      {"attribute_get null out", [&] { return xrt_hdo_value_attribute_get(value, "k", nullptr); },
       kHdoInvalidArg},
      {"copy null out", [&] { return xrt_hdo_copy(node, nullptr, true); }, kHdoInvalidArg},
      {"copy wrong tag", [&] { return xrt_hdo_copy(&fake_node, &out_node, true); }, kHdoWrongTag},
  };
  for (const BadCall& bad : calls) {
    // Empties the log first, so that the single record expected below comes from this call and not
    // from an earlier row.
    manager_.clear_logs();
    EXPECT_STATUS(bad.call(), bad.expected) << bad.what;
    // Each failure is logged once, under one of the HDO's units.
    std::vector<LogRecord> logs = manager_.logs();
    // An ASSERT, because the lines below read the first record and need it to exist.
    ASSERT_EQ(logs.size(), 1u) << bad.what;
    EXPECT_EQ(logs[0].package_word, bad.expected) << bad.what;
    // rfind with position 0 can match at the start alone, so this tests that the unit name begins
    // with xrt_hdo.
    EXPECT_EQ(logs[0].unit.rfind("xrt_hdo", 0), 0u) << bad.what << ": " << logs[0].unit;
  }
  EXPECT_EQ(out_node, nullptr);
  EXPECT_EQ(out_handle, nullptr);
  EXPECT_EQ(text, nullptr);
}

TEST_F(HdoBadInputTest, OutputsAreNotWrittenOnFailure) {
  NodeRef node = make_node();
  // An address no node can have; it is compared but never dereferenced.
  XrtHdoNode* sentinel_node = reinterpret_cast<XrtHdoNode*>(0x1);
  XrtHdoNode* out_node = sentinel_node;
  EXPECT_STATUS(xrt_hdo_child_get(node, "none", 0, &out_node), kHdoNotFound);
  EXPECT_STATUS(xrt_hdo_parent_get(node, &out_node), kHdoNotFound);
  // Success is the case that does write: the sentinel gives way to a real node, which the caller
  // owns and has to release.
  EXPECT_OK(xrt_hdo_copy(node, &out_node, true));
  EXPECT_NE(out_node, sentinel_node);
  EXPECT_OK(xrt_hdo_release(out_node));
  const char* text = "sentinel";
  EXPECT_STATUS(xrt_hdo_attribute_get(node, "k", &text), kHdoNotFound);
  EXPECT_STREQ(text, "sentinel");
}

TEST_F(HdoBadInputTest, StoppedPackageRefusesNewNodes) {
  ASSERT_OK(xrt_hdo_shutdown());
  XrtHdoNode* node = nullptr;
  EXPECT_STATUS(xrt_hdo_create(&node), kHdoNotStarted);
  EXPECT_EQ(node, nullptr);
  // The fixture's start was a single one, so the first shutdown stopped the package and a second
  // has nothing left to stop.
  EXPECT_STATUS(xrt_hdo_shutdown(), kPackageNotStarted);
  ASSERT_OK(xrt_hdo_initialize());  // for TearDown
}

}  // namespace
}  // namespace orvex::testing

namespace orvex::testing {
namespace {

// ---------------------------------------------------------------------------------------------
// Package

TEST(HdoPackageTest, StartsAndStopsTheXmlPackageWithIt) {
  TestManager manager;
  ASSERT_TRUE(manager.ok());
  EXPECT_FALSE(xrt_hdo_started());
  EXPECT_FALSE(xrt_xml_started());
  ASSERT_OK(xrt_hdo_initialize());
  ASSERT_OK(xrt_hdo_initialize());
  EXPECT_TRUE(xrt_xml_started());
  EXPECT_OK(xrt_hdo_shutdown());
  EXPECT_TRUE(xrt_hdo_started());  // started twice, stopped once
  EXPECT_TRUE(xrt_xml_started());
  EXPECT_OK(xrt_hdo_shutdown());
  EXPECT_FALSE(xrt_hdo_started());
  EXPECT_FALSE(xrt_xml_started());
  EXPECT_STATUS(xrt_hdo_shutdown(), kPackageNotStarted);
}

// A start that fails halfway must also stop what it had already started; otherwise the XML and
// datatypes packages would stay up with nobody left to shut them down.
TEST(HdoPackageTest, FailedStartUnwindsItsDependencies) {
  // No manager exists: the manager start inside the package start fails.
  EXPECT_STATUS(xrt_hdo_initialize(), kPackageStartFailed);
  EXPECT_FALSE(xrt_hdo_started());
  EXPECT_FALSE(xrt_xml_started());
  EXPECT_FALSE(xrt_datatypes_started());
  // The XML package started by itself fails in the same way and likewise remains stopped.
  EXPECT_STATUS(xrt_xml_initialize(), kPackageStartFailed);
  EXPECT_FALSE(xrt_xml_started());
}

}  // namespace
}  // namespace orvex::testing
