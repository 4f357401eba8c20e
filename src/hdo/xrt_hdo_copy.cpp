// Copies of HDO nodes: a new root sharing every visible value of the source; a deep copy also
// clones the attributes and copies every visible child, without recursion.
#include "hdo/xrt_hdo_value.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"

namespace orvex {

using namespace hdo_detail;

namespace {

constexpr const char* kUnit = "xrt_hdo_copy";

// Shares the visible values of source with copy (a new node) in iteration order; with deep also
// clones the attribute map.
Status copy_contents(XrtHdoNode* source, XrtHdoNode* copy, bool deep) {
  if (source->values != nullptr) {
    const char* key = nullptr;
    void* data = nullptr;
    uint32_t size = 0;
    for (uint32_t i = 0; xrt_hashtable_get_by_index(source->values, i, &key, &data, &size).ok();
         ++i) {
      XrtHdoValue* value = nullptr;
      Status status = entry_value(data, size, &value);
      if (!status.ok()) return status;
      if ((value->flags & kHdoHidden) != 0) continue;
      value_addref(value);  // the copy's table reference; add_value releases it on failure
      status = add_value(copy, key, value, value->flags);
      if (!status.ok()) return status;
    }
  }
  if (deep && source->attributes != nullptr) {
    Status status = from_container(xrt_stringmap_clone(source->attributes, &copy->attributes));
    if (!status.ok()) return ORVEX_FAIL(status);
  }
  return kOk;
}

// The next visible child of node after node->walk_next, with the name it is stored under.
XrtHdoNode* next_visible_child(XrtHdoNode* node, const char** out_key) {
  if (node->children == nullptr) return nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  while (xrt_hashtable_get_by_index(node->children, node->walk_next, out_key, &data, &size).ok()) {
    ++node->walk_next;
    auto* child = static_cast<XrtHdoNode*>(data);
    if (size == kEntryNode && child != nullptr && (child->flags & kHdoHidden) == 0) return child;
  }
  return nullptr;
}

// Copies the visible children of top (locked by the caller) under root, depth first. Each
// source node is locked from its visit until its children are done.
Status copy_children(XrtHdoNode* top, XrtHdoNode* root) {
  top->walk_next = 0;
  top->walk_copy = root;
  XrtHdoNode* node = top;
  Status status = kOk;
  for (;;) {
    const char* key = nullptr;
    XrtHdoNode* child = next_visible_child(node, &key);
    if (child != nullptr) {
      xrt_critsec_enter(child->lock).ignore();
      XrtHdoNode* copy = nullptr;
      status = node_create(&copy);
      if (status.ok()) {
        status = copy_contents(child, copy, true);
        if (status.ok()) status = attach_new_child(node->walk_copy, key, copy, 0);
        if (!status.ok()) node_release(copy);  // not attached: it is a root of its own
      }
      if (!status.ok()) {
        xrt_critsec_leave(child->lock).ignore();
        break;
      }
      child->walk_next = 0;
      child->walk_copy = copy;
      node = child;
      continue;
    }
    if (node == top) return kOk;
    XrtHdoNode* parent = node->parent;
    xrt_critsec_leave(node->lock).ignore();
    node = parent;
  }
  // Failure: leave the locks still held on the way back up.
  while (node != top) {
    XrtHdoNode* parent = node->parent;
    xrt_critsec_leave(node->lock).ignore();
    node = parent;
  }
  return status;
}

}  // namespace

namespace hdo_detail {

Status copy_node(XrtHdoNode* node, bool deep, XrtHdoNode** out_root) {
  XrtHdoNode* root = nullptr;
  Status status = node_create(&root);
  if (!status.ok()) return status;
  status = copy_contents(node, root, deep);
  if (status.ok() && deep) status = copy_children(node, root);
  if (!status.ok()) {
    node_release(root);  // frees the partial copy
    return status;
  }
  *out_root = root;
  return kOk;
}

}  // namespace hdo_detail

Status xrt_hdo_copy(XrtHdoNode* node, XrtHdoNode** out_root, bool deep) {
  Status status = check_node(node);
  if (status.ok() && out_root == nullptr) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  return copy_node(node, deep, out_root);
}

}  // namespace orvex
