// GDO builder: an in-memory tree (contexts, ordered values and children under keys) served as
// GDOs by one provider. The tree is immutable once built and shared by every GDO made from it:
// each GDO's record names a node and holds one reference on the tree, which is freed with its
// last GDO. Everything lives in the counted memory service.
#include "quor_gdo_builder.h"

#include <atomic>
#include <cstring>
#include <new>

#include "quor_manager.h"
#include "quor_manager_internal.h"

namespace orvex::platform {

// The provider of every GDO of a built tree (defined after its callbacks).
const quor_gdo_provider_t* builder_provider();

struct GdoBuildValue {
  GdoBuildValue* next;
  const char* key;
  const char* value;
};

// Children are listed in the order they were added (next) and, for reading, by key: the first
// child added under each key heads a group, the groups are linked in the order of their first
// child, and each group links its children in order. A read then compares the keys of the groups,
// not of every child, and walks only the children of its key.
struct GdoBuildChild {
  GdoBuildChild* next;
  const char* key;
  size_t key_length;
  GdoBuildNode* node;         // a node of the tree, or NULL
  quor_gdo_handle_t gdo;      // an attached GDO (one reference), or NULL
  GdoBuildChild* same_next;   // the next child under the same key
  GdoBuildChild* group_next;  // heads only: the head of the next key's group
  GdoBuildChild* same_tail;   // heads only: the last child under this key
  uint32_t same_count;        // heads only: the children under this key
};

struct GdoBuildNode {
  GdoBuildTree* tree;
  GdoBuildNode* all_next;  // every node of the tree, for freeing
  const char* context;
  GdoBuildValue* values;
  GdoBuildValue* values_tail;
  GdoBuildChild* children;
  GdoBuildChild* children_tail;
  GdoBuildChild* groups;  // the head of the first key's group
  GdoBuildChild* groups_tail;
};

struct GdoBuildTree {
  std::atomic<uint32_t> references{1};
  GdoBuildNode* root = nullptr;
  GdoBuildNode* all_nodes = nullptr;
  GdoOperationHandler handler = nullptr;
  void* handler_context = nullptr;
  quor_package_token_t package = nullptr;
  quor_user_handle_t user = nullptr;
  uint32_t content_flags = 0;
};

namespace {

using Tree = GdoBuildTree;

constexpr const char* kLocale = "quor_locale_music";
constexpr const char* kTrackNumberKey = "quor_val_tracknumber";

char* copy_text(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(quor_mem_alloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void free_tree(Tree* tree) {
  GdoBuildNode* node = tree->all_nodes;
  while (node != nullptr) {
    GdoBuildNode* next_node = node->all_next;
    GdoBuildValue* value = node->values;
    while (value != nullptr) {
      GdoBuildValue* next = value->next;
      quor_mem_free(value);
      value = next;
    }
    GdoBuildChild* child = node->children;
    while (child != nullptr) {
      GdoBuildChild* next = child->next;
      if (child->gdo != nullptr) static_cast<void>(gdo_release(child->gdo));
      quor_mem_free(child);
      child = next;
    }
    quor_mem_free(const_cast<char*>(node->context));
    quor_mem_free(node);
    node = next_node;
  }
  tree->~GdoBuildTree();
  quor_mem_free(tree);
}

void tree_release(Tree* tree) {
  if (tree->references.fetch_sub(1) == 1) free_tree(tree);
}

GdoBuildNode* new_node(Tree* tree, const char* context) {
  auto* node = static_cast<GdoBuildNode*>(quor_mem_alloc(sizeof(GdoBuildNode)));
  if (node == nullptr) return nullptr;
  char* context_copy = copy_text(context);
  if (context_copy == nullptr) {
    quor_mem_free(node);
    return nullptr;
  }
  *node = GdoBuildNode{tree,    tree->all_nodes, context_copy, nullptr, nullptr,
                       nullptr, nullptr,         nullptr,      nullptr};
  tree->all_nodes = node;
  return node;
}

// A child entry with its key text in the same block.
GdoBuildChild* new_child_entry(const char* key) {
  size_t key_size = std::strlen(key) + 1;
  auto* entry = static_cast<GdoBuildChild*>(quor_mem_alloc(sizeof(GdoBuildChild) + key_size));
  if (entry == nullptr) return nullptr;
  char* key_copy = reinterpret_cast<char*>(entry + 1);
  std::memcpy(key_copy, key, key_size);
  *entry = GdoBuildChild{nullptr, key_copy, key_size - 1, nullptr, nullptr,
                         nullptr, nullptr,  nullptr,      0};
  return entry;
}

// The head of the group of children under the key of that length, or NULL.
GdoBuildChild* find_group(const GdoBuildNode* node, const char* key, size_t length) {
  for (GdoBuildChild* head = node->groups; head != nullptr; head = head->group_next) {
    if (head->key_length == length && std::memcmp(head->key, key, length) == 0) return head;
  }
  return nullptr;
}

void append_child(GdoBuildNode* parent, GdoBuildChild* entry) {
  if (parent->children_tail != nullptr) {
    parent->children_tail->next = entry;
  } else {
    parent->children = entry;
  }
  parent->children_tail = entry;
  GdoBuildChild* head = find_group(parent, entry->key, entry->key_length);
  if (head == nullptr) {
    entry->same_tail = entry;
    entry->same_count = 1;
    if (parent->groups_tail != nullptr) {
      parent->groups_tail->group_next = entry;
    } else {
      parent->groups = entry;
    }
    parent->groups_tail = entry;
    return;
  }
  head->same_tail->same_next = entry;
  head->same_tail = entry;
  head->same_count += 1;
}

// ---- reading ----------------------------------------------------------------------------------

struct NodeRecord {
  Tree* tree;
  const GdoBuildNode* node;
};

bool equals_ignore_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// How a child key is read: the children under `key` (exact) or under its base "<base>!"; group
// is the head of the children read (NULL when there are none).
struct ChildSelection {
  const GdoBuildChild* group = nullptr;
  bool by_number = false;
};

bool select_children(const GdoBuildNode* node, const char* key, ChildSelection* out) {
  const GdoBuildChild* exact = find_group(node, key, std::strlen(key));
  if (exact != nullptr) {
    *out = ChildSelection{exact, false};
    return true;
  }
  const char* bang = std::strchr(key, '!');
  if (bang == nullptr || bang[1] == '\0') return false;
  *out = ChildSelection{find_group(node, key, static_cast<size_t>(bang - key) + 1),
                        equals_ignore_case(bang + 1, "number")};
  return true;
}

// Decimal value of a text, or -1 when it is not a plain decimal number.
int64_t parse_decimal(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  int64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
    if (value > 0xFFFFFFFFll) return -1;
  }
  return value;
}

const char* node_first_value(const GdoBuildNode* node, const char* key) {
  for (const GdoBuildValue* value = node->values; value != nullptr; value = value->next) {
    if (std::strcmp(value->key, key) == 0) return value->value;
  }
  return nullptr;
}

// The number of a child for "!number" keys: its first "quor_val_tracknumber", else its position.
int64_t child_number(const GdoBuildChild* child, uint32_t position) {
  const char* text = nullptr;
  if (child->node != nullptr) {
    text = node_first_value(child->node, kTrackNumberKey);
  } else if (gdo_table()->gdo_value_get(child->gdo, kTrackNumberKey, 1, &text) != 0) {
    text = nullptr;
  }
  int64_t number = parse_decimal(text);
  return number >= 0 ? number : position;
}

quor_status_t provider_context(void* record, const char** out_context) {
  *out_context = static_cast<NodeRecord*>(record)->node->context;
  return 0;
}

quor_status_t provider_child_count(void* record, const char* key, uint32_t* out_count) {
  const GdoBuildNode* node = static_cast<NodeRecord*>(record)->node;
  ChildSelection selection;
  uint32_t count = 0;
  if (select_children(node, key, &selection) && selection.group != nullptr) {
    count = selection.group->same_count;
  }
  *out_count = count;
  return 0;
}

quor_status_t make_node_gdo(Tree* tree, const GdoBuildNode* node, quor_gdo_handle_t* out_gdo) {
  auto* record = static_cast<NodeRecord*>(quor_mem_alloc(sizeof(NodeRecord)));
  if (record == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  *record = NodeRecord{tree, node};
  tree->references.fetch_add(1);
  quor_status_t status = gdo_table()->gdo_create(tree->package, record, builder_provider(),
                                                 tree->user, kLocale, tree->content_flags, out_gdo);
  if (status != 0) {
    quor_mem_free(record);
    tree_release(tree);
  }
  return status;
}

quor_status_t provider_child_get(void* record, const char* key, uint32_t ordinal, uint32_t flags,
                                 quor_gdo_handle_t* out_child) {
  static_cast<void>(flags);
  auto* self = static_cast<NodeRecord*>(record);
  const GdoBuildNode* node = self->node;
  ChildSelection selection;
  if (ordinal == 0 || !select_children(node, key, &selection)) return QUOR_MANAGER_E_NOT_FOUND;
  uint32_t position = 0;
  for (const GdoBuildChild* child = selection.group; child != nullptr; child = child->same_next) {
    ++position;
    bool chosen =
        selection.by_number ? child_number(child, position) == ordinal : position == ordinal;
    if (!chosen) continue;
    if (child->gdo != nullptr) {
      quor_status_t status = gdo_addref(child->gdo);
      if (status == 0) *out_child = child->gdo;
      return status;
    }
    return make_node_gdo(self->tree, child->node, out_child);
  }
  return QUOR_MANAGER_E_NOT_FOUND;
}

quor_status_t provider_value_count(void* record, const char* key, uint32_t* out_count) {
  const GdoBuildNode* node = static_cast<NodeRecord*>(record)->node;
  uint32_t count = 0;
  for (const GdoBuildValue* value = node->values; value != nullptr; value = value->next) {
    if (std::strcmp(value->key, key) == 0) ++count;
  }
  *out_count = count;
  return 0;
}

quor_status_t provider_value_get(void* record, const char* key, uint32_t ordinal,
                                 const char** out_text) {
  const GdoBuildNode* node = static_cast<NodeRecord*>(record)->node;
  uint32_t position = 0;
  for (const GdoBuildValue* value = node->values; value != nullptr; value = value->next) {
    if (std::strcmp(value->key, key) == 0 && ++position == ordinal) {
      *out_text = value->value;
      return 0;
    }
  }
  return QUOR_MANAGER_E_NOT_FOUND;
}

quor_status_t provider_operation(void* record, uint32_t operation, void* argument) {
  auto* self = static_cast<NodeRecord*>(record);
  if (self->tree->handler != nullptr) {
    quor_status_t status =
        self->tree->handler(self->tree->handler_context, self->node->context, operation, argument);
    if (status != 0) return status;
  }
  for (const GdoBuildChild* child = self->node->children; child != nullptr; child = child->next) {
    if (child->gdo == nullptr) continue;
    quor_status_t status = gdo_table()->gdo_operation_13(child->gdo, operation, argument);
    // A GDO that has no such operation has nothing to do.
    if (status != 0 && status != QUOR_MANAGER_E_UNSUPPORTED) return status;
  }
  return 0;
}

quor_status_t provider_release(void* record) {
  auto* self = static_cast<NodeRecord*>(record);
  Tree* tree = self->tree;
  quor_mem_free(self);
  tree_release(tree);
  return 0;
}

constexpr quor_gdo_provider_t kBuilderProvider = {
    nullptr,
    provider_context,
    provider_child_count,
    provider_child_get,
    provider_value_count,
    provider_value_get,
    nullptr,
    nullptr,
    provider_operation,
    nullptr,
    provider_release,
};

}  // namespace

const quor_gdo_provider_t* builder_provider() { return &kBuilderProvider; }

// ---- building ---------------------------------------------------------------------------------

GdoBuilder::GdoBuilder(const char* root_context) {
  if (root_context == nullptr) {
    fail(QUOR_MANAGER_E_INVALID_ARG);
    return;
  }
  void* block = quor_mem_alloc(sizeof(Tree));
  if (block == nullptr) {
    fail(QUOR_MANAGER_E_NO_MEMORY);
    return;
  }
  tree_ = new (block) GdoBuildTree();
  tree_->root = new_node(tree_, root_context);
  if (tree_->root == nullptr) fail(QUOR_MANAGER_E_NO_MEMORY);
}

GdoBuilder::~GdoBuilder() {
  if (tree_ != nullptr) tree_release(tree_);
}

void GdoBuilder::fail(quor_status_t status) {
  if (status_ == 0) status_ = status;
}

GdoBuilder::Node GdoBuilder::root() const {
  return tree_ != nullptr && status_ == 0 ? tree_->root : nullptr;
}

GdoBuilder::Node GdoBuilder::add_child(Node parent, const char* key, const char* context) {
  if (status_ != 0) return nullptr;
  if (tree_ == nullptr || parent == nullptr || parent->tree != tree_ || key == nullptr ||
      context == nullptr) {
    fail(QUOR_MANAGER_E_INVALID_ARG);
    return nullptr;
  }
  GdoBuildChild* entry = new_child_entry(key);
  if (entry == nullptr) {
    fail(QUOR_MANAGER_E_NO_MEMORY);
    return nullptr;
  }
  GdoBuildNode* node = new_node(tree_, context);
  if (node == nullptr) {
    quor_mem_free(entry);
    fail(QUOR_MANAGER_E_NO_MEMORY);
    return nullptr;
  }
  entry->node = node;
  append_child(parent, entry);
  return node;
}

void GdoBuilder::add_value(Node node, const char* key, const char* value) {
  if (status_ != 0) return;
  if (tree_ == nullptr || node == nullptr || node->tree != tree_ || key == nullptr ||
      value == nullptr) {
    fail(QUOR_MANAGER_E_INVALID_ARG);
    return;
  }
  size_t key_size = std::strlen(key) + 1;
  size_t value_size = std::strlen(value) + 1;
  auto* entry =
      static_cast<GdoBuildValue*>(quor_mem_alloc(sizeof(GdoBuildValue) + key_size + value_size));
  if (entry == nullptr) {
    fail(QUOR_MANAGER_E_NO_MEMORY);
    return;
  }
  char* texts = reinterpret_cast<char*>(entry + 1);
  std::memcpy(texts, key, key_size);
  std::memcpy(texts + key_size, value, value_size);
  *entry = GdoBuildValue{nullptr, texts, texts + key_size};
  if (node->values_tail != nullptr) {
    node->values_tail->next = entry;
  } else {
    node->values = entry;
  }
  node->values_tail = entry;
}

void GdoBuilder::add_child_gdo(Node parent, const char* key, quor_gdo_handle_t gdo) {
  if (status_ != 0) return;
  if (tree_ == nullptr || parent == nullptr || parent->tree != tree_ || key == nullptr) {
    fail(QUOR_MANAGER_E_INVALID_ARG);
    return;
  }
  quor_status_t status = gdo_addref(gdo);
  if (status != 0) {
    fail(status);
    return;
  }
  GdoBuildChild* entry = new_child_entry(key);
  if (entry == nullptr) {
    static_cast<void>(gdo_release(gdo));
    fail(QUOR_MANAGER_E_NO_MEMORY);
    return;
  }
  entry->gdo = gdo;
  append_child(parent, entry);
}

void GdoBuilder::set_operation_handler(GdoOperationHandler handler, void* handler_context) {
  if (tree_ == nullptr) return;
  tree_->handler = handler;
  tree_->handler_context = handler_context;
}

quor_status_t GdoBuilder::status() const { return status_; }

quor_status_t GdoBuilder::build(quor_gdo_handle_t* out_gdo) {
  return build(nullptr, nullptr, 0, out_gdo);
}

quor_status_t GdoBuilder::build(quor_package_token_t package, quor_user_handle_t user,
                                uint32_t content_flags, quor_gdo_handle_t* out_gdo) {
  GdoBuildTree* tree = tree_;
  tree_ = nullptr;
  if (out_gdo == nullptr) fail(QUOR_MANAGER_E_INVALID_ARG);
  if (tree == nullptr && status_ == 0) fail(QUOR_MANAGER_E_INVALID_ARG);  // built before
  if (status_ != 0) {
    if (tree != nullptr) tree_release(tree);
    return status_;
  }
  tree->package = package;
  tree->user = user;
  tree->content_flags = content_flags;
  // The root GDO takes its own reference on the tree; the builder's goes after.
  quor_gdo_handle_t gdo = nullptr;
  quor_status_t status = make_node_gdo(tree, tree->root, &gdo);
  tree_release(tree);
  if (status != 0) return status;
  *out_gdo = gdo;
  return 0;
}

}  // namespace orvex::platform
