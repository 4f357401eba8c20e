// xrt_stringmap: text-to-text map over an inner xrt_hashtable. Failures of the inner table are
// logged by the table itself.
#include "support/xrt_stringmap.h"

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"
#include "support/xrt_string.h"

namespace orvex {

// Wraps an inner hash table so that both keys and values are NUL-terminated texts. A handle owns
// one table, and each operation checks the handle's tag before it forwards to that table. Values
// go in with their size including the NUL, and on the way out that size is used to confirm that
// the stored bytes still form a text. Errors from the table are returned as they are, while errors
// found here go through ORVEX_FAIL.
struct XrtStringmap {
  uint32_t type_tag;
  XrtHashtable* table;
  uint32_t flags;
};

namespace {

constexpr const char* kUnit = "xrt_stringmap";

Status check(const XrtStringmap* m) {
  if (m == nullptr) return kContainerInvalidArg;
  if (m->type_tag != kXrtStringmapTag) return kContainerWrongTag;
  return kOk;
}

// A stored value is a text when it has no data, or when it is at least one byte long and ends
// with its NUL.
Status as_text(void* data, uint32_t size, const char** out_text) {
  // The size test must come first: with size 0, size - 1 would wrap to 4294967295 and index far
  // outside the data. A value "ab" has size 3, so data[2] is the byte examined.
  if (data != nullptr && (size == 0 || static_cast<const char*>(data)[size - 1] != 0)) {
    return kContainerNotText;
  }
  *out_text = static_cast<const char*>(data);
  return kOk;
}

// Takes ownership of table only on success; on failure the caller still has to destroy it, and
// out_handle is not written.
Status new_map(uint32_t flags, XrtHashtable* table, XrtStringmap** out_handle) {
  auto* m = static_cast<XrtStringmap*>(mem_alloc(sizeof(XrtStringmap)));
  if (m == nullptr) return kContainerNoMemory;
  *m = XrtStringmap{kXrtStringmapTag, table, flags};
  *out_handle = m;
  return kOk;
}

}  // namespace

Status xrt_stringmap_create(XrtStringmap** out_handle, uint32_t flags) {
  if (!xrt_datatypes_started()) return ORVEX_FAIL(kContainerNotStarted);
  if (out_handle == nullptr) return ORVEX_FAIL(kContainerInvalidArg);
  XrtHashtable* table = nullptr;
  Status status = xrt_hashtable_create(&table, flags, nullptr);
  if (!status.ok()) return status;
  status = new_map(flags, table, out_handle);
  if (!status.ok()) {
    // No map owns the table yet, so it would leak here. The result is ignored so that the
    // allocation failure is what the caller sees.
    xrt_hashtable_destroy(table).ignore();
    return ORVEX_FAIL(status);
  }
  return kOk;
}

Status xrt_stringmap_destroy(XrtStringmap* handle) {
  if (handle == nullptr) return kOk;
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  status = xrt_hashtable_destroy(handle->table);
  // When the table cannot be destroyed, the map keeps its memory and its tag, so the handle is
  // still accepted by later calls.
  if (!status.ok()) return status;
  handle->type_tag = 0;
  mem_free(handle);
  return kOk;
}

Status xrt_stringmap_set(XrtStringmap* handle, const char* key, const char* value) {
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  // NULL is stored with size 0 and the empty text with size 1, which keeps the two distinct when
  // read back.
  size_t size = value != nullptr ? xrt_string_size(value) : 0;
  if (size > UINT32_MAX) return ORVEX_FAIL(kContainerInvalidArg);
  // With the by-reference flag the table is told not to copy, so the caller's text must outlive
  // its entry.
  bool copy = (handle->flags & kXrtStringmapValuesByReference) == 0;
  return xrt_hashtable_insert(handle->table, key, value, static_cast<uint32_t>(size), copy);
}

Status xrt_stringmap_get(XrtStringmap* handle, const char* key, uint32_t index,
                         const char** out_value) {
  if (handle == nullptr) return kContainerNotFound;
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  void* data = nullptr;
  uint32_t size = 0;
  status = xrt_hashtable_get(handle->table, key, index, &data, &size);
  if (!status.ok()) return status;
  const char* text = nullptr;
  status = as_text(data, size, &text);
  if (!status.ok()) return ORVEX_FAIL(status);
  // Written only after every check has passed; on failure the caller's variable keeps its old
  // value.
  if (out_value != nullptr) *out_value = text;
  return kOk;
}

Status xrt_stringmap_count(XrtStringmap* handle, uint32_t* out_count) {
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  return xrt_hashtable_count(handle->table, out_count);
}

Status xrt_stringmap_get_by_index(XrtStringmap* handle, uint32_t index, const char** out_key,
                                  const char** out_value) {
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  const char* key = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  status = xrt_hashtable_get_by_index(handle->table, index, &key, &data, &size);
  if (!status.ok()) return status;
  const char* text = nullptr;
  status = as_text(data, size, &text);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (out_key != nullptr) *out_key = key;
  if (out_value != nullptr) *out_value = text;
  return kOk;
}

Status xrt_stringmap_clone(XrtStringmap* handle, XrtStringmap** out_handle) {
  Status status = check(handle);
  if (status.ok() && out_handle == nullptr) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  XrtHashtable* table = nullptr;
  status = xrt_hashtable_clone(handle->table, &table);
  if (!status.ok()) return status;
  // Passing the flags on makes later sets on the clone copy or reference values just as the source
  // map does.
  status = new_map(handle->flags, table, out_handle);
  if (!status.ok()) {
    xrt_hashtable_destroy(table).ignore();
    return ORVEX_FAIL(status);
  }
  return kOk;
}

}  // namespace orvex
