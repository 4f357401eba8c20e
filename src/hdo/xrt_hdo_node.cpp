// Children of HDO nodes: attaching (with the tree counter bookkeeping), detaching, lookups by name
// and by position, and node attributes.
//
// Attaching and detaching move the references of a subtree node by node from one tree counter to
// the other (see migrate_subtree), so that references may be taken and released on the subtree's
// nodes from other threads meanwhile.
#include "hdo/xrt_hdo_node.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"

namespace orvex {

using namespace hdo_detail;

namespace {

constexpr const char* kUnit = "xrt_hdo_node";

bool valid_name(const char* name) { return name != nullptr && name[0] != '\0'; }

uint32_t read_word(std::atomic<uint32_t>* word) { return word->load(); }

std::atomic<uint32_t>* new_counter() { return create<std::atomic<uint32_t>>(0u); }
void free_counter(std::atomic<uint32_t>* counter) { destroy(counter); }

// Moves the references of every node of the subtree under top from the counter the node points
// at (a node without counter: its own count stands for its tree) over to counter. Each node is
// moved under its own lock, so that a reference taken or released on it at the same time lands
// on the counter it is counted in. The walk holds the locks along its current path only.
void migrate_subtree(XrtHdoNode* top, std::atomic<uint32_t>* counter) {
  walk_subtree(
      top,
      [counter](XrtHdoNode* node) {
        xrt_critsec_enter(node->lock).ignore();
        if (node->tree_counter == counter) return;
        uint32_t references = read_word(&node->references);
        counter->fetch_add(references);
        if (node->tree_counter != nullptr) node->tree_counter->fetch_sub(references);
        node->tree_counter = counter;
      },
      [](XrtHdoNode* node) { xrt_critsec_leave(node->lock).ignore(); });
}

// Joins child (a root, locked by the caller) to parent's counter, which must exist. While the
// references move, both counters hold one extra reference so that neither can reach 0 midway.
// Returns true when parent's tree was left without any reference.
bool attach_subtree(XrtHdoNode* parent, XrtHdoNode* child) {
  std::atomic<uint32_t>* target = parent->tree_counter;
  std::atomic<uint32_t>* old = child->tree_counter;
  target->fetch_add(1);
  if (old != nullptr) old->fetch_add(1);
  child->parent = parent;
  migrate_subtree(child, target);
  if (old != nullptr) {
    uint32_t left = 0;
    left = old->fetch_sub(1) - 1;
    // No node points at the old counter any more; a count left over would mean one still does,
    // and then the counter is left alone rather than freed under it.
    if (left == 0) free_counter(old);
  }
  uint32_t total = 0;
  total = target->fetch_sub(1) - 1;
  return total == 0;
}

struct Detached {
  bool tree_left_unreferenced = false;     // the tree the node was taken out of
  bool subtree_left_unreferenced = false;  // the node's own subtree
};

// Makes node (already taken out of its parent's children table; the parent's lock is held by the
// caller) the root of its own tree counted by counter, with extra references on node for the
// caller. The counters hold an extra reference while the references move, as in attaching.
Detached detach(XrtHdoNode* node, std::atomic<uint32_t>* counter, uint32_t extra) {
  XrtHdoNode* parent = node->parent;
  std::atomic<uint32_t>* old = nullptr;
  {
    ScopedLock guard(node->lock);
    old = node->tree_counter;
    old->fetch_add(1);
    counter->store(1);
    if ((node->flags & kHdoHidden) != 0) --parent->hidden_children;
    node->flags = 0;
    node->parent = nullptr;
  }
  migrate_subtree(node, counter);
  if (extra != 0) {
    ScopedLock guard(node->lock);
    node->references.fetch_add(extra);
    counter->fetch_add(extra);
  }
  Detached result;
  uint32_t left = 0;
  left = old->fetch_sub(1) - 1;
  result.tree_left_unreferenced = left == 0;
  left = counter->fetch_sub(1) - 1;
  result.subtree_left_unreferenced = left == 0;
  return result;
}

// kHdoReplace with the child already first under name: it moves behind the others of that name.
Status move_to_end(XrtHdoNode* parent, const char* name, XrtHdoNode* child, uint32_t flags) {
  Status status =
      from_container(xrt_hashtable_insert(parent->children, name, child, kEntryNode, false));
  if (!status.ok()) return ORVEX_FAIL(status);
  xrt_hashtable_remove(parent->children, name, 0, nullptr, nullptr).ignore();
  if ((child->flags & kHdoHidden) != 0) --parent->hidden_children;
  child->flags = flags;
  if ((flags & kHdoHidden) != 0) ++parent->hidden_children;
  return kOk;
}

// Finds child among parent's children: the name it is stored under (the table's own key text)
// and its index under that name.
bool find_child(XrtHdoNode* parent, XrtHdoNode* child, const char** out_key, uint32_t* out_index) {
  if (parent->children == nullptr) return false;
  const char* previous_key = nullptr;
  uint32_t within = 0;
  const char* key = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  for (uint32_t i = 0; xrt_hashtable_get_by_index(parent->children, i, &key, &data, &size).ok();
       ++i) {
    within = key == previous_key ? within + 1 : 0;
    previous_key = key;
    if (data == child && size == kEntryNode) {
      *out_key = key;
      *out_index = within;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace hdo_detail {

Status child_add_locked(XrtHdoNode* parent, const char* name, XrtHdoNode* child, uint32_t flags,
                        XrtHdoNode** out_orphan, XrtHdoNode** out_dropped) {
  *out_orphan = nullptr;
  *out_dropped = nullptr;
  XrtHdoNode* replaced = nullptr;
  if ((flags & kHdoReplace) != 0 && parent->children != nullptr) {
    void* data = nullptr;
    uint32_t size = 0;
    if (xrt_hashtable_get(parent->children, name, 0, &data, &size).ok()) {
      Status status = entry_child(data, size, &replaced);
      if (!status.ok()) return status;
    }
  }
  if (replaced == child) return move_to_end(parent, name, child, flags);

  // A child that already has a parent stays there; an independent copy is attached instead.
  XrtHdoNode* attached = child;
  bool is_copy = child->parent != nullptr;
  if (is_copy) {
    Status status = copy_node(child, true, &attached);
    if (!status.ok()) return status;
  }

  // Everything that can fail comes first, so that a failure leaves the parent unchanged.
  std::atomic<uint32_t>* parent_counter = nullptr;
  std::atomic<uint32_t>* replaced_counter = nullptr;
  bool created_table = false;
  Status status = kOk;
  if (parent->tree_counter == nullptr) {
    parent_counter = new_counter();
    if (parent_counter == nullptr) status = kHdoNoMemory;
  }
  if (status.ok() && replaced != nullptr) {
    replaced_counter = new_counter();
    if (replaced_counter == nullptr) status = kHdoNoMemory;
  }
  if (status.ok() && parent->children == nullptr) {
    status = from_container(
        xrt_hashtable_create(&parent->children, kXrtHashtableMultiValue, child_entry_release));
    created_table = status.ok();
  }
  if (status.ok()) {
    status =
        from_container(xrt_hashtable_insert(parent->children, name, attached, kEntryNode, false));
    if (!status.ok() && created_table) {
      xrt_hashtable_destroy(parent->children).ignore();
      parent->children = nullptr;
    }
  }
  if (!status.ok()) {
    if (parent_counter != nullptr) free_counter(parent_counter);
    if (replaced_counter != nullptr) free_counter(replaced_counter);
    if (is_copy) node_release(attached);
    return ORVEX_FAIL(status);
  }

  if (parent_counter != nullptr) {
    parent_counter->store(read_word(&parent->references));
    parent->tree_counter = parent_counter;
  }
  if (attach_subtree(parent, attached)) *out_orphan = root_of(parent);
  attached->flags = flags;
  if ((flags & kHdoHidden) != 0) ++parent->hidden_children;

  if (replaced != nullptr) {
    // Index 0 is still the replaced child: the new one went behind it.
    xrt_hashtable_remove(parent->children, name, 0, nullptr, nullptr).ignore();
    Detached detached = detach(replaced, replaced_counter, 0);
    if (detached.tree_left_unreferenced) *out_orphan = root_of(parent);
    // No reference points into the replaced subtree any more: it goes, once the caller has left
    // the locks (a child passed in from inside it is locked by the caller).
    if (detached.subtree_left_unreferenced) *out_dropped = replaced;
  }
  if (is_copy) {
    // The copy's creation reference goes; the copy lives on through the tree.
    uint32_t total = 0;
    attached->references.fetch_sub(1);
    total = parent->tree_counter->fetch_sub(1) - 1;
    if (total == 0) *out_orphan = root_of(parent);
  }
  return kOk;
}

Status attach_new_child(XrtHdoNode* parent, const char* name, XrtHdoNode* child, uint32_t flags) {
  ScopedLock guard(parent->lock);
  std::atomic<uint32_t>* counter = nullptr;
  if (parent->tree_counter == nullptr) {
    counter = new_counter();
    if (counter == nullptr) return ORVEX_FAIL(kHdoNoMemory);
  }
  bool created_table = false;
  Status status = kOk;
  if (parent->children == nullptr) {
    status = from_container(
        xrt_hashtable_create(&parent->children, kXrtHashtableMultiValue, child_entry_release));
    created_table = status.ok();
  }
  if (status.ok()) {
    status = from_container(xrt_hashtable_insert(parent->children, name, child, kEntryNode, false));
    if (!status.ok() && created_table) {
      xrt_hashtable_destroy(parent->children).ignore();
      parent->children = nullptr;
    }
  }
  if (!status.ok()) {
    if (counter != nullptr) free_counter(counter);
    return ORVEX_FAIL(status);
  }
  if (counter != nullptr) {
    counter->store(read_word(&parent->references));
    parent->tree_counter = counter;
  }
  // The child's creation reference becomes the tree's: its count drops to 0 and the tree total
  // stays as it was.
  child->parent = parent;
  child->tree_counter = parent->tree_counter;
  child->references.store(0);
  child->flags = flags;
  if ((flags & kHdoHidden) != 0) ++parent->hidden_children;
  return kOk;
}

void node_take_attributes(XrtHdoNode* node, XrtStringmap* attributes) {
  ScopedLock guard(node->lock);
  xrt_stringmap_destroy(node->attributes).ignore();
  node->attributes = attributes;
}

}  // namespace hdo_detail

Status xrt_hdo_child_count(XrtHdoNode* node, const char* name, uint32_t* out_count) {
  Status status = check_node(node);
  if (status.ok() && out_count == nullptr) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  *out_count = 0;
  ScopedLock guard(node->lock);
  if (node->children == nullptr) return kOk;
  if (valid_name(name)) {
    status = xrt_hashtable_key_count(node->children, name, out_count);
  } else {
    uint32_t total = 0;
    status = xrt_hashtable_count(node->children, &total);
    if (status.ok()) *out_count = total - node->hidden_children;
  }
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

Status xrt_hdo_child_get_by_index(XrtHdoNode* node, uint32_t index, const char** out_name,
                                  XrtHdoNode** out_child) {
  Status status = check_node(node);
  if (status.ok() && out_child == nullptr) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  if (node->children == nullptr) return kHdoNotFound;
  const char* key = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  XrtHdoNode* child = nullptr;
  if (node->hidden_children == 0) {
    // Every entry is visible: the position is the table's own.
    if (!xrt_hashtable_get_by_index(node->children, index, &key, &data, &size).ok()) {
      return kHdoNotFound;
    }
    status = entry_child(data, size, &child);
    if (!status.ok()) return status;
  } else {
    uint32_t visible = 0;
    for (uint32_t i = 0;; ++i) {
      if (!xrt_hashtable_get_by_index(node->children, i, &key, &data, &size).ok()) {
        return kHdoNotFound;
      }
      status = entry_child(data, size, &child);
      if (!status.ok()) return status;
      if ((child->flags & kHdoHidden) != 0) continue;
      if (visible == index) break;
      ++visible;
    }
  }
  if (out_name != nullptr) *out_name = key;
  *out_child = child;
  return kOk;
}

Status xrt_hdo_child_remove(XrtHdoNode* node, const char* name, uint32_t index,
                            XrtHdoNode** out_child) {
  Status status = check_node(node);
  if (status.ok() && !valid_name(name)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  XrtHdoNode* child = nullptr;
  bool orphaned = false;
  {
    ScopedLock guard(node->lock);
    if (node->children == nullptr) return kHdoNotFound;
    void* data = nullptr;
    uint32_t size = 0;
    status = xrt_hashtable_get(node->children, name, index, &data, &size);
    if (!status.ok()) return status;  // not found
    status = entry_child(data, size, &child);
    if (!status.ok()) return status;
    std::atomic<uint32_t>* counter = new_counter();
    if (counter == nullptr) return ORVEX_FAIL(kHdoNoMemory);
    xrt_hashtable_remove(node->children, name, index, nullptr, nullptr).ignore();
    // The caller receives the detached child with one reference.
    orphaned = detach(child, counter, 1).tree_left_unreferenced;
  }
  if (orphaned) destroy_tree(root_of(node));
  if (out_child != nullptr) {
    *out_child = child;
  } else {
    node_release(child);
  }
  return kOk;
}

Status xrt_hdo_unlink(XrtHdoNode* node) {
  Status status = check_node(node);
  if (!status.ok()) return ORVEX_FAIL(status);
  XrtHdoNode* parent = nullptr;
  Detached detached;
  {
    XrtHdoNode* seen = nullptr;
    {
      ScopedLock guard(node->lock);
      seen = node->parent;
    }
    if (seen == nullptr) return kOk;
    ScopedLock parent_guard(seen->lock);
    ScopedLock node_guard(node->lock);
    parent = node->parent;
    if (parent == nullptr) return kOk;
    // The parent is not expected to change while the caller unlinks its child.
    if (parent != seen) return ORVEX_FAIL(kHdoNotAChild);
    const char* key = nullptr;
    uint32_t within = 0;
    if (!find_child(parent, node, &key, &within)) return ORVEX_FAIL(kHdoNotAChild);
    std::atomic<uint32_t>* counter = new_counter();
    if (counter == nullptr) return ORVEX_FAIL(kHdoNoMemory);
    // key is the entry's own text; the removal does not read it after freeing the entry.
    xrt_hashtable_remove(parent->children, key, within, nullptr, nullptr).ignore();
    detached = detach(node, counter, 0);
  }
  if (detached.tree_left_unreferenced) destroy_tree(root_of(parent));
  // A subtree nobody holds a reference on cannot be reached any more.
  if (detached.subtree_left_unreferenced) destroy_tree(node);
  return kOk;
}

Status xrt_hdo_parent_get(XrtHdoNode* node, XrtHdoNode** out_parent) {
  Status status = check_node(node);
  if (status.ok() && out_parent == nullptr) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  if (node->parent == nullptr) return kHdoNotFound;
  *out_parent = node->parent;
  return kOk;
}

Status xrt_hdo_attribute_get(XrtHdoNode* node, const char* key, const char** out_text) {
  Status status = check_node(node);
  if (status.ok() && (!valid_name(key) || out_text == nullptr)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  if (node->attributes == nullptr) return kHdoNotFound;
  status = xrt_stringmap_get(node->attributes, key, 0, out_text);
  if (status.failed()) return ORVEX_FAIL(status);
  return status;
}

Status xrt_hdo_attribute_set(XrtHdoNode* node, const char* key, const char* text) {
  Status status = check_node(node);
  if (status.ok() && !valid_name(key)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  bool created = false;
  if (node->attributes == nullptr) {
    status = from_container(xrt_stringmap_create(&node->attributes, 0));
    if (!status.ok()) return ORVEX_FAIL(status);
    created = true;
  }
  status = from_container(xrt_stringmap_set(node->attributes, key, text));
  if (!status.ok()) {
    if (created) {
      xrt_stringmap_destroy(node->attributes).ignore();
      node->attributes = nullptr;
    }
    return ORVEX_FAIL(status);
  }
  return kOk;
}

}  // namespace orvex
