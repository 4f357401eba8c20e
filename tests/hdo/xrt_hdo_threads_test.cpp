// The shared tree count under concurrency: references taken and released on different nodes of
// one tree from many threads keep the count exact; the last release anywhere frees the tree
// exactly once; a subtree moved out of and back into the tree while other threads take and
// release references inside it keeps every reference on the right counter.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "hdo/hdo_test_support.h"
#include "manager/quor_manager_testing.h"

namespace orvex::testing {
namespace {

constexpr int kThreads = 8;
constexpr int kIterations = 4000;

// A root with 4 children "c0".."c3", each with 4 children "g" holding a value "v".
struct Tree {
  NodeRef root;
  std::vector<XrtHdoNode*> nodes;  // every node, root first (borrowed)
};

Tree build_tree() {
  Tree tree;
  tree.root = make_node();
  tree.nodes.push_back(tree.root.get());
  for (int c = 0; c < 4; ++c) {
    NodeRef child = make_node();
    for (int g = 0; g < 4; ++g) {
      NodeRef grandchild = make_node();
      EXPECT_EQ(set_text(grandchild, "v", std::to_string(c * 4 + g).c_str()), 0u);
      EXPECT_OK(xrt_hdo_child_add(child, "g", grandchild, 0));
      tree.nodes.push_back(grandchild.get());
    }
    std::string name = "c" + std::to_string(c);
    EXPECT_OK(xrt_hdo_child_add(tree.root, name.c_str(), child, 0));
    tree.nodes.push_back(child.get());
  }
  return tree;
}

// Starts all threads at once.
class StartGate {
 public:
  void wait() {
    while (!open_.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  void open() { open_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> open_{false};
};

using HdoThreadsTest = HdoTest;

TEST_F(HdoThreadsTest, ReferencesOnDifferentNodesFromManyThreads) {
  Tree tree = build_tree();
  ASSERT_EQ(tree_total_of(tree.root), 1u);
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      gate.wait();
      for (int i = 0; i < kIterations; ++i) {
        XrtHdoNode* node = tree.nodes[static_cast<size_t>(t * 7 + i) % tree.nodes.size()];
        EXPECT_OK(xrt_hdo_addref(node));
        // Lookups that hand out references and value handles, on the same tree.
        NodeRef child;
        if (xrt_hdo_child_get(tree.root, ("c" + std::to_string(i % 4)).c_str(), 0, child.out())
                .ok()) {
          ValueRef value;
          NodeRef grandchild;
          EXPECT_OK(xrt_hdo_child_get(child, "g", static_cast<uint32_t>(t % 4), grandchild.out()));
          EXPECT_OK(xrt_hdo_value_get(grandchild, "v", 0, value.out()));
        }
        EXPECT_OK(xrt_hdo_release(node));
      }
    });
  }
  gate.open();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tree_total_of(tree.root), 1u);
  EXPECT_EQ(references_of(tree.root), 1u);
  for (size_t i = 1; i < tree.nodes.size(); ++i) {
    EXPECT_EQ(references_of(tree.nodes[i]), 0u) << i;
    EXPECT_EQ(tree.nodes[i]->tree_counter, tree.root.get()->tree_counter);
  }
}

TEST_F(HdoThreadsTest, LastReleaseAnywhereFreesTheTreeOnce) {
  for (int round = 0; round < 20; ++round) {
    uint64_t before = quor_manager_testing_live_blocks();
    Tree tree = build_tree();
    // Every thread holds a reference on its own node; the root's creation reference goes first.
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_OK(xrt_hdo_addref(tree.nodes[static_cast<size_t>(t + 1)]));
    }
    tree.root.reset();
    StartGate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      XrtHdoNode* mine = tree.nodes[static_cast<size_t>(t + 1)];
      threads.emplace_back([&gate, mine] {
        gate.wait();
        for (int i = 0; i < 200; ++i) {
          EXPECT_OK(xrt_hdo_addref(mine));
          EXPECT_OK(xrt_hdo_release(mine));
        }
        EXPECT_OK(xrt_hdo_release(mine));  // the last one frees the tree
      });
    }
    gate.open();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(quor_manager_testing_live_blocks(), before) << "round " << round;
  }
}

TEST_F(HdoThreadsTest, SubtreeMovedWhileOthersCountInsideIt) {
  Tree tree = build_tree();
  XrtHdoNode* moved = tree.nodes[5];  // c0
  ASSERT_OK(xrt_hdo_addref(moved));
  std::vector<XrtHdoNode*> inside(tree.nodes.begin() + 1, tree.nodes.begin() + 5);
  StartGate gate;
  std::atomic<bool> done{false};
  std::thread mover([&] {
    gate.wait();
    for (int i = 0; i < 1000; ++i) {
      NodeRef removed;
      EXPECT_OK(xrt_hdo_child_remove(tree.root, "c0", 0, removed.out()));
      EXPECT_EQ(removed.get(), moved);
      EXPECT_OK(xrt_hdo_child_add(tree.root, "c0", removed, 0));
    }
    done.store(true);
  });
  std::vector<std::thread> counters;
  for (int t = 0; t < kThreads - 1; ++t) {
    counters.emplace_back([&, t] {
      gate.wait();
      XrtHdoNode* node = inside[static_cast<size_t>(t) % inside.size()];
      while (!done.load()) {
        EXPECT_OK(xrt_hdo_addref(node));
        EXPECT_OK(xrt_hdo_release(node));
      }
    });
  }
  gate.open();
  mover.join();
  for (std::thread& thread : counters) thread.join();
  // Root 1, our reference on c0 1; every node of c0's subtree back on the root's counter.
  EXPECT_EQ(tree_total_of(tree.root), 2u);
  for (XrtHdoNode* node : inside) {
    EXPECT_EQ(node->tree_counter, tree.root.get()->tree_counter);
    EXPECT_EQ(references_of(node), 0u);
  }
  ASSERT_OK(xrt_hdo_release(moved));
  EXPECT_EQ(tree_total_of(tree.root), 1u);
}

TEST_F(HdoThreadsTest, ConcurrentCopiesAndQueriesOfOneTree) {
  Tree tree = build_tree();
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      gate.wait();
      for (int i = 0; i < 200; ++i) {
        NodeRef copy;
        EXPECT_OK(xrt_hdo_copy(tree.root, copy.out(), true));
        const char* text = nullptr;
        std::string path = "c" + std::to_string(t % 4) + "/g(" + std::to_string(i % 4 + 1) + ")/v";
        EXPECT_OK(xrt_hdo_gpath_get(tree.root, path.c_str(), nullptr, 0, &text));
        EXPECT_EQ(std::string(text), std::to_string((t % 4) * 4 + i % 4));
        EXPECT_OK(xrt_hdo_gpath_get(copy, path.c_str(), nullptr, 0, &text));
      }
    });
  }
  gate.open();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tree_total_of(tree.root), 1u);
}

}  // namespace
}  // namespace orvex::testing
