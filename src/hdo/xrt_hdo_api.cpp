// Public node operations of the HDO: creation, references, and children by name.
#include "hdo/xrt_hdo_node.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"

namespace orvex {

using namespace hdo_detail;

namespace {

constexpr const char* kUnit = "xrt_hdo_api";

bool valid_name(const char* name) { return name != nullptr && name[0] != '\0'; }

}  // namespace

Status xrt_hdo_create(XrtHdoNode** out_node) {
  if (out_node == nullptr) return ORVEX_FAIL(kHdoInvalidArg);
  return node_create(out_node);
}

Status xrt_hdo_addref(XrtHdoNode* node) {
  if (node == nullptr) return kOk;
  Status status = check_node(node);
  if (!status.ok()) return ORVEX_FAIL(status);
  node_addref(node);
  return kOk;
}

Status xrt_hdo_release(XrtHdoNode* node) {
  if (node == nullptr) return kOk;
  Status status = check_node(node);
  if (!status.ok()) return ORVEX_FAIL(status);
  // A release without a matching reference on this node would corrupt the tree's count.
  uint32_t references = 0;
  references = node->references.load();
  if (references == 0) return ORVEX_FAIL(kHdoRefused);
  node_release(node);
  return kOk;
}

Status xrt_hdo_child_add(XrtHdoNode* parent, const char* name, XrtHdoNode* child, uint32_t flags) {
  if (parent == nullptr || child == nullptr || parent == child || !valid_name(name)) {
    return ORVEX_FAIL(kHdoInvalidArg);
  }
  Status status = check_node(parent);
  if (status.ok()) status = check_node(child);
  if (!status.ok()) return ORVEX_FAIL(status);
  // A root may not become a child inside its own tree. Checked before any lock is taken: the
  // two locks would be taken in the opposite order of the tree's own.
  if (child->parent == nullptr && child->children != nullptr && root_of(parent) == child) {
    return ORVEX_FAIL(kHdoInvalidArg);
  }
  XrtHdoNode* orphan = nullptr;
  XrtHdoNode* dropped = nullptr;
  {
    ScopedLock parent_guard(parent->lock);
    ScopedLock child_guard(child->lock);
    status = child_add_locked(parent, name, child, flags, &orphan, &dropped);
  }
  if (dropped != nullptr) destroy_tree(dropped);
  if (orphan != nullptr) destroy_tree(orphan);
  return status;
}

Status xrt_hdo_child_get(XrtHdoNode* parent, const char* name, uint32_t index,
                         XrtHdoNode** out_child) {
  Status status = check_node(parent);
  if (status.ok() && (!valid_name(name) || out_child == nullptr)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(parent->lock);
  if (parent->children == nullptr) return kHdoNotFound;
  void* data = nullptr;
  uint32_t size = 0;
  status = xrt_hashtable_get(parent->children, name, index, &data, &size);
  if (!status.ok()) return status;  // the containers' not found
  XrtHdoNode* child = nullptr;
  status = entry_child(data, size, &child);
  if (!status.ok()) return status;
  node_addref(child);
  *out_child = child;
  return kOk;
}

}  // namespace orvex
