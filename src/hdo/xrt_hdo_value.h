// HDO values and value handles: the records, their reference counts and the rule by which a value
// is added to a node.
#pragma once

#include <atomic>
#include <cstdint>

#include "hdo/xrt_hdo_node.h"

namespace orvex {

// Data types of a value.
inline constexpr uint32_t kHdoDataNone = 0;      // after clearing
inline constexpr uint32_t kHdoDataText = 1;      // owned text with its NUL
inline constexpr uint32_t kHdoDataBytes = 3;     // owned bytes
inline constexpr uint32_t kHdoDataExternal = 4;  // released through the release callback

using XrtHdoReleaseFn = void (*)(void* data, uint32_t size);

struct XrtHdoValue {
  uint32_t tag = kHdoValueTag;
  XrtCritsec* lock = nullptr;
  std::atomic<uint32_t> references{1};  // the first reference belongs to the first node table
  XrtStringmap* attributes = nullptr;
  uint32_t data_type = kHdoDataNone;
  const char* name = nullptr;  // stored in the value's own block
  uint32_t size = 0;           // bytes of data; texts include their NUL
  void* data = nullptr;
  uint32_t flags = 0;  // flags the value was added with
  XrtHdoReleaseFn release = nullptr;
};

struct XrtHdoValueHandle {
  uint32_t tag = kHdoValueHandleTag;
  XrtHdoNode* node = nullptr;
  XrtHdoValue* value = nullptr;
};

namespace hdo_detail {

// A text value named name holding a copy of text (no data for NULL), reference count 1.
Status value_create_text(const char* name, const char* text, XrtHdoValue** out_value);
void value_addref(XrtHdoValue* value);
// Frees the value when its last reference goes.
void value_release(XrtHdoValue* value);

// Reads a values-table entry: the value, or kHdoWrongKind for an entry of another kind or a value
// with a wrong tag.
Status entry_value(void* data, uint32_t size, XrtHdoValue** out_value);

// Adds value to node (whose lock the caller holds) under name by the add rule with flags. The
// caller's reference on value passes to the node's table on success; on failure it is released.
Status add_value(XrtHdoNode* node, const char* name, XrtHdoValue* value, uint32_t flags);

// A handle on value in node (one reference on each). kHdoNoMemory when out of memory.
Status handle_create(XrtHdoNode* node, XrtHdoValue* value, XrtHdoValueHandle** out_handle);

// Moves an attribute map over to the value (replacing and freeing any map it had).
void value_take_attributes(XrtHdoValue* value, XrtStringmap* attributes);

// kHdoInvalidArg for NULL, kHdoWrongTag for a wrong tag of the handle or its value.
Status check_handle(const XrtHdoValueHandle* handle);

}  // namespace hdo_detail

}  // namespace orvex
