// HDO values: text values with their names, the add rule, value handles and value attributes.
//
// A value record, its name and its text live in one block. Values are reference counted on their
// own: each node table entry and each handle holds one reference.
#include "hdo/xrt_hdo_value.h"

#include <cstring>
#include <new>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"

namespace orvex {

using namespace hdo_detail;

namespace {

constexpr const char* kUnit = "xrt_hdo_value";

bool valid_name(const char* name) { return name != nullptr && name[0] != '\0'; }

uint32_t read_word(std::atomic<uint32_t>* word) { return word->load(); }

bool is_hidden(const XrtHdoValue* value) { return (value->flags & kHdoHidden) != 0; }

}  // namespace

namespace hdo_detail {

// Record, name and text are carved out of one allocation, so a single mem_free in value_release
// returns all three. For the name "ab" and the text "xyz" the block is the record, then 3 bytes of
// name, then 4 bytes of text, and size becomes 4 because the terminator is counted. An empty text
// takes 1 byte and gets a data pointer; a NULL text takes none and leaves data and size as the
// record initialises them.
Status value_create_text(const char* name, const char* text, XrtHdoValue** out_value) {
  size_t name_size = std::strlen(name) + 1;
  size_t text_size = text != nullptr ? std::strlen(text) + 1 : 0;
  // The record keeps its size in 32 bits, so a longer text is refused here rather than cut short
  // by the cast further down.
  if (text_size > UINT32_MAX) return ORVEX_FAIL(kHdoInvalidArg);
  void* block = mem_alloc(sizeof(XrtHdoValue) + name_size + text_size);
  if (block == nullptr) return ORVEX_FAIL(kHdoNoMemory);
  XrtCritsec* lock = nullptr;
  // The lock is made before the record is constructed, so a failure here has just the raw block to
  // give back.
  if (!xrt_critsec_create(&lock).ok()) {
    mem_free(block);
    return ORVEX_FAIL(kHdoNoMemory);
  }
  auto* value = new (block) XrtHdoValue;
  // value + 1 is the first byte behind the record, which is where the name starts.
  char* name_copy = reinterpret_cast<char*>(value + 1);
  std::memcpy(name_copy, name, name_size);
  value->lock = lock;
  value->name = name_copy;
  value->data_type = kHdoDataText;
  if (text != nullptr) {
    char* text_copy = name_copy + name_size;
    std::memcpy(text_copy, text, text_size);
    value->data = text_copy;
    value->size = static_cast<uint32_t>(text_size);
  }
  *out_value = value;
  return kOk;
}

void value_addref(XrtHdoValue* value) { value->references.fetch_add(1); }

// fetch_sub returns the count before the decrement, so the thread that takes it from 1 to 0 is the
// one that goes on to free the value. The caller must hold a reference of its own and must not
// touch the value afterwards.
void value_release(XrtHdoValue* value) {
  uint32_t references = 0;
  references = value->references.fetch_sub(1) - 1;
  if (references != 0) return;
  xrt_stringmap_destroy(value->attributes).ignore();
  // Bytes are a separate allocation and are freed here; external data goes back through its own
  // callback, if it has one. Text matches neither branch, since its pointer lies inside the
  // value's block and cannot be freed by itself.
  if (value->data_type == kHdoDataBytes) {
    mem_free(value->data);
  } else if (value->data_type == kHdoDataExternal && value->release != nullptr) {
    value->release(value->data, value->size);
  }
  // Waits for a thread still leaving the value's lock.
  xrt_critsec_enter(value->lock).ignore();
  xrt_critsec_leave(value->lock).ignore();
  xrt_critsec_delete(value->lock).ignore();
  value->tag = 0;
  mem_free(value);  // the text of a text value lives in the same block
}

// Delete callback of the values table: it drops the one reference the entry held. An entry that is
// not a value fails the check and is left alone.
void value_entry_release(void* data, uint32_t size) {
  XrtHdoValue* value = nullptr;
  if (entry_value(data, size, &value).ok()) value_release(value);
}

// size is the entry's kind marker here, not a byte length. It is compared first, so that the tag
// is not read through a pointer to some other kind of record.
Status entry_value(void* data, uint32_t size, XrtHdoValue** out_value) {
  auto* value = static_cast<XrtHdoValue*>(data);
  if (size != kEntryValue || value == nullptr || value->tag != kHdoValueTag) {
    return ORVEX_FAIL(kHdoWrongKind);
  }
  *out_value = value;
  return kOk;
}

// Takes over one reference on value from the caller: on success it becomes the table's, and each
// failure path releases it, so the caller must not release it again. The caller holds the node's
// lock, which covers the values table and hidden_values. value->flags must be set before the call,
// because the hidden count is taken from there and not from the flags argument.
Status add_value(XrtHdoNode* node, const char* name, XrtHdoValue* value, uint32_t flags) {
  Status status = kOk;
  if ((node->flags & kHdoReadOnly) != 0) {
    value_release(value);
    return ORVEX_FAIL(kHdoRefused);
  }
  // Remembers that the table was made by this call. Such a table is empty, so the lookup for an
  // existing entry is skipped, and if the insert fails the table is removed again so that the node
  // is left as it was.
  bool created_table = false;
  if (node->values == nullptr) {
    status = from_container(
        xrt_hashtable_create(&node->values, kXrtHashtableMultiValue, value_entry_release));
    if (!status.ok()) {
      value_release(value);
      return ORVEX_FAIL(status);
    }
    created_table = true;
  }
  if (!created_table && (flags & (kHdoReplace | kHdoNoReplace)) != 0) {
    void* data = nullptr;
    uint32_t size = 0;
    if (xrt_hashtable_get(node->values, name, 0, &data, &size).ok()) {
      if ((node->flags & kHdoNoReplace) != 0) {
        value_release(value);
        return ORVEX_FAIL(kHdoRefused);
      }
      XrtHdoValue* old = nullptr;
      status = entry_value(data, size, &old);
      if (status.ok()) {
        // Read before the replacement, which may drop the last reference on old and free it. If
        // old was hidden and the new value is not, a hidden count of 1 goes to 0; if both are
        // hidden it ends where it began.
        bool old_hidden = is_hidden(old);
        // The table releases its reference on the value it replaces.
        status =
            from_container(xrt_hashtable_replace(node->values, name, 0, value, kEntryValue, false));
        if (status.ok()) {
          // The hidden count follows the entries actually in the table.
          if (old_hidden) --node->hidden_values;
          if (is_hidden(value)) ++node->hidden_values;
          return kOk;
        }
      }
      value_release(value);
      return ORVEX_FAIL(status);
    }
  }
  status = from_container(xrt_hashtable_insert(node->values, name, value, kEntryValue, false));
  if (!status.ok()) {
    if (created_table) {
      xrt_hashtable_destroy(node->values).ignore();
      node->values = nullptr;
    }
    value_release(value);
    return ORVEX_FAIL(status);
  }
  if (is_hidden(value)) ++node->hidden_values;
  return kOk;
}

// The handle holds a reference on the node as well as on the value. The node reference also counts
// in the tree total, so the tree outlives the handle and the accessors can lock handle->node.
// Nothing is taken when the allocation fails.
Status handle_create(XrtHdoNode* node, XrtHdoValue* value, XrtHdoValueHandle** out_handle) {
  auto* handle = create<XrtHdoValueHandle>();
  if (handle == nullptr) return ORVEX_FAIL(kHdoNoMemory);
  node_addref(node);
  value_addref(value);
  handle->node = node;
  handle->value = value;
  *out_handle = handle;
  return kOk;
}

// The handle's own tag is tested before its pointers are followed, and each pointer is tested for
// NULL before the tag behind it is read. The status is returned plain; the public functions wrap
// it in ORVEX_FAIL.
Status check_handle(const XrtHdoValueHandle* handle) {
  if (handle == nullptr) return kHdoInvalidArg;
  if (handle->tag != kHdoValueHandleTag || handle->value == nullptr ||
      handle->value->tag != kHdoValueTag || handle->node == nullptr ||
      handle->node->tag != kHdoNodeTag) {
    return kHdoWrongTag;
  }
  return kOk;
}

// Ownership of the map passes to the value, and whatever map it had before is destroyed.
void value_take_attributes(XrtHdoValue* value, XrtStringmap* attributes) {
  ScopedLock guard(value->lock);
  xrt_stringmap_destroy(value->attributes).ignore();
  value->attributes = attributes;
}

}  // namespace hdo_detail

Status xrt_hdo_value_set_string(XrtHdoNode* node, const char* name, const char* text,
                                uint32_t flags, XrtHdoValueHandle** out_handle) {
  Status status = check_node(node);
  if (status.ok() && !valid_name(name)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  XrtHdoValue* value = nullptr;
  status = value_create_text(name, text, &value);
  if (!status.ok()) return status;
  // Must come before add_value, which reads the value's own flags to keep hidden_values right.
  value->flags = flags;
  // The handle is made first: once the value is in the table nothing may fail any more.
  XrtHdoValueHandle* handle = nullptr;
  if (out_handle != nullptr) {
    handle = create<XrtHdoValueHandle>();
    if (handle == nullptr) {
      value_release(value);
      return ORVEX_FAIL(kHdoNoMemory);
    }
  }
  // The reference from value_create_text is handed over here. On failure add_value has already
  // released the value, so what remains is the bare handle, which holds no references yet.
  status = add_value(node, name, value, flags);
  if (!status.ok()) {
    destroy(handle);
    return status;
  }
  if (handle != nullptr) {
    // References for the handle are taken once the value is in the table: one for the table and
    // one for the handle.
    node_addref(node);
    value_addref(value);
    handle->node = node;
    handle->value = value;
    *out_handle = handle;
  }
  return kOk;
}

// Shares the handle's value with node instead of copying it, so one record may then sit in the
// tables of several nodes. The entry is filed under the name given here, while the record keeps
// the name and flags it was created with.
Status xrt_hdo_value_add(XrtHdoNode* node, const char* name, XrtHdoValueHandle* handle) {
  Status status = check_node(node);
  if (status.ok()) status = check_handle(handle);
  if (status.ok() && !valid_name(name)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  XrtHdoValue* value = handle->value;
  value_addref(value);  // the table's reference; add_value releases it on failure
  return add_value(node, name, value, value->flags);
}

// With a name, index counts among the entries of that name. Without one it is the raw table
// position, hidden values included, unlike xrt_hdo_value_get_by_index: if a hidden value comes
// first and a visible one second, index 0 yields the hidden one here and the visible one there.
Status xrt_hdo_value_get(XrtHdoNode* node, const char* name, uint32_t index,
                         XrtHdoValueHandle** out_handle) {
  Status status = check_node(node);
  if (status.ok() && out_handle == nullptr) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  if (node->values == nullptr) return kHdoNotFound;
  void* data = nullptr;
  uint32_t size = 0;
  if (valid_name(name)) {
    status = xrt_hashtable_get(node->values, name, index, &data, &size);
    if (!status.ok()) return status;  // the containers' not found
  } else if (!xrt_hashtable_get_by_index(node->values, index, nullptr, &data, &size).ok()) {
    return kHdoNotFound;
  }
  XrtHdoValue* value = nullptr;
  status = entry_value(data, size, &value);
  if (!status.ok()) return status;
  return handle_create(node, value, out_handle);
}

// Counting under a name includes hidden values; counting without a name leaves them out, so 5
// entries of which 2 are hidden give 3. That subtraction relies on hidden_values matching the
// table exactly.
Status xrt_hdo_value_count(XrtHdoNode* node, const char* name, uint32_t* out_count) {
  Status status = check_node(node);
  if (status.ok() && out_count == nullptr) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  *out_count = 0;
  ScopedLock guard(node->lock);
  if (node->values == nullptr) return kOk;
  if (valid_name(name)) {
    status = xrt_hashtable_key_count(node->values, name, out_count);
  } else {
    uint32_t total = 0;
    status = xrt_hashtable_count(node->values, &total);
    if (status.ok()) *out_count = total - node->hidden_values;
  }
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

// index counts visible values. With the entries hidden, visible, visible, index 1 skips position
// 0, passes position 1 and stops at position 2. The loop ends with kHdoNotFound once the table
// runs out of positions.
Status xrt_hdo_value_get_by_index(XrtHdoNode* node, uint32_t index, const char** out_name,
                                  XrtHdoValueHandle** out_handle) {
  Status status = check_node(node);
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(node->lock);
  if (node->values == nullptr) return kHdoNotFound;
  const char* key = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  XrtHdoValue* value = nullptr;
  if (node->hidden_values == 0) {
    if (!xrt_hashtable_get_by_index(node->values, index, &key, &data, &size).ok()) {
      return kHdoNotFound;
    }
    status = entry_value(data, size, &value);
    if (!status.ok()) return status;
  } else {
    uint32_t visible = 0;
    for (uint32_t i = 0;; ++i) {
      if (!xrt_hashtable_get_by_index(node->values, i, &key, &data, &size).ok()) {
        return kHdoNotFound;
      }
      status = entry_value(data, size, &value);
      if (!status.ok()) return status;
      if (is_hidden(value)) continue;
      if (visible == index) break;
      ++visible;
    }
  }
  // The handle comes before the name, so a failure here leaves out_name untouched. The name handed
  // out is the table's own key text, not a copy.
  if (out_handle != nullptr) {
    status = handle_create(node, value, out_handle);
    if (!status.ok()) return status;
  }
  if (out_name != nullptr) *out_name = key;
  return kOk;
}

Status xrt_hdo_value_release(XrtHdoValueHandle* handle) {
  if (handle == nullptr) return kOk;
  Status status = check_handle(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  // Both pointers are saved because the handle is destroyed before its references are dropped. The
  // node's lock is not held here: node_release may free the node, and a guard would then unlock a
  // lock that is gone.
  XrtHdoNode* node = handle->node;
  XrtHdoValue* value = handle->value;
  handle->tag = 0;
  destroy(handle);
  value_release(value);
  node_release(node);  // may free the whole tree
  return kOk;
}

// The text handed out lies inside the value's block, so it stays valid while the handle, or
// another reference, keeps the value alive.
Status xrt_hdo_value_get_string(XrtHdoValueHandle* handle, const char** out_text) {
  Status status = check_handle(handle);
  if (status.ok() && out_text == nullptr) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock guard(handle->node->lock);
  const XrtHdoValue* value = handle->value;
  if (value->data_type != kHdoDataText) return ORVEX_FAIL(kHdoNotText);
  *out_text = static_cast<const char*>(value->data);
  return kOk;
}

// Overwriting an existing key is refused once more than two references exist. One table entry and
// one handle make 2, so the change goes through; a second handle or a second node makes 3, and
// then new keys can still be added but present ones stay.
Status xrt_hdo_value_attribute_set(XrtHdoValueHandle* handle, const char* key, const char* text) {
  Status status = check_handle(handle);
  if (status.ok() && !valid_name(key)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock node_guard(handle->node->lock);
  XrtHdoValue* value = handle->value;
  // The node's lock is not enough, because the same value may be in another node's table and be
  // reached through that node's lock. The order is node first, then value, here and in
  // xrt_hdo_value_attribute_get; reversing it in one place could deadlock.
  ScopedLock value_guard(value->lock);
  // A value shared beyond one node table and one handle keeps the attributes it has.
  if (read_word(&value->references) > 2 && value->attributes != nullptr &&
      xrt_stringmap_get(value->attributes, key, 0, nullptr).ok()) {
    return ORVEX_FAIL(kHdoRefused);
  }
  bool created = false;
  if (value->attributes == nullptr) {
    status = from_container(xrt_stringmap_create(&value->attributes, 0));
    if (!status.ok()) return ORVEX_FAIL(status);
    created = true;
  }
  status = from_container(xrt_stringmap_set(value->attributes, key, text));
  if (!status.ok()) {
    // A map made by this call is taken away again when the set fails; one that was there before is
    // kept.
    if (created) {
      xrt_stringmap_destroy(value->attributes).ignore();
      value->attributes = nullptr;
    }
    return ORVEX_FAIL(status);
  }
  return kOk;
}

Status xrt_hdo_value_attribute_get(XrtHdoValueHandle* handle, const char* key,
                                   const char** out_text) {
  Status status = check_handle(handle);
  if (status.ok() && (!valid_name(key) || out_text == nullptr)) status = kHdoInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  ScopedLock node_guard(handle->node->lock);
  XrtHdoValue* value = handle->value;
  ScopedLock value_guard(value->lock);
  if (value->attributes == nullptr) return kHdoNotFound;
  status = xrt_stringmap_get(value->attributes, key, 0, out_text);
  // Statuses that are neither ok nor failures are passed on as they are, without going through
  // ORVEX_FAIL.
  if (status.failed()) return ORVEX_FAIL(status);
  return status;
}

}  // namespace orvex
