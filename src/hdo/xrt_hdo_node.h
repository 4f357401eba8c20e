// Records of the HDO and the node mechanics shared by its units: creation, references and the
// tree counter, subtree walks, attaching and detaching, teardown of whole trees.
//
// Tree reference count: a node that has never had a parent or child has no counter, its own
// reference count stands for its tree. When a node gets its first child it receives a counter
// holding its own count; every node of an attached subtree points at the parent's counter,
// which is raised by the subtree's total. Each reference taken or released on any node changes
// that node's count and, atomically, the tree counter, so references on different nodes of one
// tree may be taken and released from different threads without a tree-wide lock. Only the root
// frees the counter.
//
// Table entries hold their node or value by reference; the entry's size word carries the kind
// marker of what it holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "hdo/xrt_hdo.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_sync.h"

namespace orvex {

inline constexpr uint32_t kHdoNodeTag = 0xA12BCDEFu;
inline constexpr uint32_t kHdoValueTag = 0xABC12DEFu;
inline constexpr uint32_t kHdoValueHandleTag = 0xABCDE12Fu;

struct XrtHdoNode {
  uint32_t tag = kHdoNodeTag;
  XrtCritsec* lock = nullptr;
  std::atomic<uint32_t> references{1};
  std::atomic<uint32_t>* tree_counter = nullptr;
  XrtStringmap* attributes = nullptr;
  XrtHashtable* values = nullptr;    // multi-value; entries hold XrtHdoValue, one reference each
  XrtHashtable* children = nullptr;  // multi-value; entries hold child nodes
  uint32_t flags = 0;                // flags the node was added to its parent with
  uint32_t hidden_values = 0;
  uint32_t hidden_children = 0;
  XrtHdoNode* parent = nullptr;
  // Scratch of a subtree walk, used only while the walk holds this node's lock (or owns the
  // tree): the next child position to visit and, for copies, the node's copy.
  uint32_t walk_next = 0;
  XrtHdoNode* walk_copy = nullptr;
};

namespace hdo_detail {

// Kind markers stored in the size word of table entries.
inline constexpr uint32_t kEntryNode = 0x4E0D0E00u;
inline constexpr uint32_t kEntryValue = 0x56A1E000u;

// Statuses of the containers mapped into the HDO's where the HDO has its own (out of memory).
inline Status from_container(Status status) {
  return status.is(kContainerNoMemory) ? Status(kHdoNoMemory) : status;
}

// kHdoInvalidArg for NULL, kHdoWrongTag for a wrong tag.
Status check_node(const XrtHdoNode* node);

// A new node (reference count 1, no counter). kHdoNotStarted when the package is stopped.
Status node_create(XrtHdoNode** out_node);

// The tree total a node stands in (its counter, or its own count without one).
uint32_t tree_total(XrtHdoNode* node);

// Reference changes on a node of a live tree. release frees the tree when its total reaches 0.
void node_addref(XrtHdoNode* node);
void node_release(XrtHdoNode* node);

// The root of the node's tree, following parent links.
XrtHdoNode* root_of(XrtHdoNode* node);

// Frees a whole tree that no reference points into any more (given its root).
void destroy_tree(XrtHdoNode* root);

// Delete callbacks of the children and values tables.
void child_entry_release(void* data, uint32_t size);
void value_entry_release(void* data, uint32_t size);

// Reads a children-table entry: the child, or kHdoWrongKind for an entry of another kind.
Status entry_child(void* data, uint32_t size, XrtHdoNode** out_child);

// Attaches child under name (the work of xrt_hdo_child_add) with the parent's and the child's
// locks held by the caller, which has made sure that child is not the root of parent's tree.
// *out_orphan receives the root of parent's tree when the operation left it without any
// reference, *out_dropped a replaced child whose subtree was left without any reference; the
// caller destroys both after leaving the locks (the child it holds locked may lie inside the
// replaced subtree). Either is NULL when there is nothing to destroy.
Status child_add_locked(XrtHdoNode* parent, const char* name, XrtHdoNode* child, uint32_t flags,
                        XrtHdoNode** out_orphan, XrtHdoNode** out_dropped);

// Attaches a node made by node_create that has no parent, children or counter under name, taking
// over its creation reference (the node then lives through the tree). Used by copy and the XML
// builder. On failure the node is left as it was.
Status attach_new_child(XrtHdoNode* parent, const char* name, XrtHdoNode* child, uint32_t flags);

// Moves a node's attribute map over to the node (replacing and freeing any map it had).
void node_take_attributes(XrtHdoNode* node, XrtStringmap* attributes);

// Copies node (whose lock the caller holds) into a new root; see xrt_hdo_copy.
Status copy_node(XrtHdoNode* node, bool deep, XrtHdoNode** out_root);

// The next child of node a walk visits (hidden ones included), advancing node->walk_next; NULL
// when there is none.
XrtHdoNode* next_walk_child(XrtHdoNode* node);

// Visits the subtree under top without recursion: enter(node) before a node's children,
// leave(node) after them (top last). leave may release the node's contents but not its record or
// its parent link. The walk uses each node's walk_next, so the caller holds the lock of every
// node from its enter to its leave (or owns the tree).
template <class Enter, class Leave>
void walk_subtree(XrtHdoNode* top, Enter&& enter, Leave&& leave) {
  XrtHdoNode* node = top;
  enter(node);
  node->walk_next = 0;
  for (;;) {
    XrtHdoNode* child = next_walk_child(node);
    if (child != nullptr) {
      enter(child);
      child->walk_next = 0;
      node = child;
      continue;
    }
    XrtHdoNode* parent = node->parent;
    bool last = node == top;
    leave(node);
    if (last) return;
    node = parent;
  }
}

}  // namespace hdo_detail

}  // namespace orvex
