// The HDO package and the life of its nodes: creation, references on the shared tree counter, and
// the teardown of whole trees.
//
// Teardown walks the tree without recursion (trees built from deeply nested XML are as deep as
// the document): a node's contents are released when the walk leaves it; its record is marked
// torn down and freed when its parent's children table is destroyed.
#include "hdo/xrt_hdo_node.h"
#include "hdo/xrt_xml.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"

namespace orvex {

namespace {

constexpr const char* kUnit = "xrt_hdo";

// Tag of a node whose contents were released by a teardown; only its record is left.
constexpr uint32_t kTornDownTag = 0xDEADCDEFu;

constexpr XrtDependency kHdoDependencies[] = {
    {xrt_manager_package_start, xrt_manager_package_stop},
    {xrt_string_initialize, xrt_string_shutdown},
    {xrt_thread_initialize, xrt_thread_shutdown},
    {xrt_datatypes_initialize, xrt_datatypes_shutdown},
    {xrt_xml_initialize, xrt_xml_shutdown},
};
constexpr uint32_t kHdoDependencyCount = sizeof(kHdoDependencies) / sizeof(kHdoDependencies[0]);

Status hdo_start() {
  return xrt_dependencies_start(kHdoDependencies, kHdoDependencyCount, "xrt_hdo");
}
Status hdo_stop() { return xrt_dependencies_stop(kHdoDependencies, kHdoDependencyCount); }

XrtPackage g_hdo{"xrt_hdo", hdo_start, hdo_stop};

uint32_t read_word(std::atomic<uint32_t>* word) { return word->load(); }

// Releases what a node holds besides its record and its counter.
void release_contents(XrtHdoNode* node) {
  xrt_stringmap_destroy(node->attributes).ignore();
  node->attributes = nullptr;
  xrt_hashtable_destroy(node->values).ignore();  // each value loses its table reference
  node->values = nullptr;
  xrt_hashtable_destroy(node->children).ignore();  // frees the torn-down child records
  node->children = nullptr;
  // A thread that released a reference on this node may still be leaving its lock after its
  // decrement: taking the lock once waits for it before the lock goes.
  xrt_critsec_enter(node->lock).ignore();
  xrt_critsec_leave(node->lock).ignore();
  xrt_critsec_delete(node->lock).ignore();
  node->lock = nullptr;
}

// Tears down the subtree under top (top included) and frees top's record. The counter is freed
// only when top is the root.
void teardown(XrtHdoNode* top) {
  hdo_detail::walk_subtree(
      top, [](XrtHdoNode*) {},
      [top](XrtHdoNode* node) {
        release_contents(node);
        if (node != top) node->tag = kTornDownTag;
      });
  if (top->parent == nullptr) destroy(top->tree_counter);
  top->tag = 0;
  destroy(top);
}

}  // namespace

Status xrt_hdo_initialize() { return xrt_package_start(&g_hdo); }
Status xrt_hdo_shutdown() { return xrt_package_stop(&g_hdo); }
bool xrt_hdo_started() { return xrt_package_started(&g_hdo); }

namespace hdo_detail {

Status check_node(const XrtHdoNode* node) {
  if (node == nullptr) return kHdoInvalidArg;
  if (node->tag != kHdoNodeTag) return kHdoWrongTag;
  return kOk;
}

Status node_create(XrtHdoNode** out_node) {
  if (!xrt_hdo_started()) {
    ORVEX_FAIL(kHdoNotStarted).ignore();
    return kHdoNotStarted;
  }
  XrtCritsec* lock = nullptr;
  if (!xrt_critsec_create(&lock).ok()) {
    ORVEX_FAIL(kHdoNoMemory).ignore();
    return kHdoNoMemory;
  }
  auto* node = create<XrtHdoNode>();
  if (node == nullptr) {
    xrt_critsec_delete(lock).ignore();
    ORVEX_FAIL(kHdoNoMemory).ignore();
    return kHdoNoMemory;
  }
  node->lock = lock;
  *out_node = node;
  return kOk;
}

uint32_t tree_total(XrtHdoNode* node) {
  return node->tree_counter != nullptr ? read_word(node->tree_counter)
                                       : read_word(&node->references);
}

void node_addref(XrtHdoNode* node) {
  ScopedLock guard(node->lock);
  node->references.fetch_add(1);
  if (node->tree_counter != nullptr) node->tree_counter->fetch_add(1);
}

void node_release(XrtHdoNode* node) {
  uint32_t total = 0;
  {
    ScopedLock guard(node->lock);
    uint32_t references = 0;
    references = node->references.fetch_sub(1) - 1;
    if (node->tree_counter != nullptr) {
      total = node->tree_counter->fetch_sub(1) - 1;
    } else {
      total = references;
    }
  }
  // A total of 0 means no reference points into the tree any more: no other thread may use it.
  if (total == 0) destroy_tree(root_of(node));
}

XrtHdoNode* root_of(XrtHdoNode* node) {
  while (node->parent != nullptr) node = node->parent;
  return node;
}

void destroy_tree(XrtHdoNode* root) { teardown(root); }

void child_entry_release(void* data, uint32_t size) {
  if (size != kEntryNode || data == nullptr) return;
  auto* child = static_cast<XrtHdoNode*>(data);
  if (child->tag == kTornDownTag) {
    child->tag = 0;
    destroy(child);
  } else if (child->tag == kHdoNodeTag) {
    // A table dropped while it still held a live subtree: the subtree goes with it.
    teardown(child);
  }
}

XrtHdoNode* next_walk_child(XrtHdoNode* node) {
  if (node->children == nullptr) return nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  while (xrt_hashtable_get_by_index(node->children, node->walk_next, nullptr, &data, &size).ok()) {
    ++node->walk_next;
    if (size == kEntryNode && data != nullptr) return static_cast<XrtHdoNode*>(data);
  }
  return nullptr;
}

Status entry_child(void* data, uint32_t size, XrtHdoNode** out_child) {
  auto* child = static_cast<XrtHdoNode*>(data);
  if (size != kEntryNode || child == nullptr || child->tag != kHdoNodeTag) {
    ORVEX_FAIL(kHdoWrongKind).ignore();
    return kHdoWrongKind;
  }
  *out_child = child;
  return kOk;
}

}  // namespace hdo_detail

}  // namespace orvex
