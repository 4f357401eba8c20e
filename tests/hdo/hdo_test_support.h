// Shared pieces of the data-object tests: a fixture that starts the HDO package on a test
// manager, owners for nodes and value handles, and a text dump of a tree for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "hdo/xrt_hdo.h"
#include "hdo/xrt_hdo_node.h"
#include "hdo/xrt_hdo_value.h"
#include "support/xrt_package.h"

namespace orvex::testing {

class HdoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_hdo_initialize());
  }
  void TearDown() override { EXPECT_OK(xrt_hdo_shutdown()); }

  TestManager manager_;
};

// Holds one reference on a node.
class NodeRef {
 public:
  NodeRef() = default;
  explicit NodeRef(XrtHdoNode* node) : node_(node) {}
  NodeRef(const NodeRef&) = delete;
  NodeRef& operator=(const NodeRef&) = delete;
  NodeRef(NodeRef&& other) noexcept : node_(other.release()) {}
  NodeRef& operator=(NodeRef&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~NodeRef() { reset(); }
  void reset(XrtHdoNode* node = nullptr) {
    if (node_ != nullptr) {
      EXPECT_OK(xrt_hdo_release(node_));
    }
    node_ = node;
  }
  XrtHdoNode* release() {
    XrtHdoNode* node = node_;
    node_ = nullptr;
    return node;
  }
  [[nodiscard]] XrtHdoNode* get() const { return node_; }
  XrtHdoNode** out() {
    reset();
    return &node_;
  }
  operator XrtHdoNode*() const { return node_; }  // NOLINT(google-explicit-constructor)

 private:
  XrtHdoNode* node_ = nullptr;
};

// Holds a value handle.
class ValueRef {
 public:
  ValueRef() = default;
  ValueRef(const ValueRef&) = delete;
  ValueRef& operator=(const ValueRef&) = delete;
  ~ValueRef() { reset(); }
  void reset() {
    if (handle_ != nullptr) {
      EXPECT_OK(xrt_hdo_value_release(handle_));
    }
    handle_ = nullptr;
  }
  [[nodiscard]] XrtHdoValueHandle* get() const { return handle_; }
  XrtHdoValueHandle** out() {
    reset();
    return &handle_;
  }
  operator XrtHdoValueHandle*() const { return handle_; }  // NOLINT(google-explicit-constructor)

 private:
  XrtHdoValueHandle* handle_ = nullptr;
};

inline NodeRef make_node() {
  NodeRef node;
  EXPECT_OK(xrt_hdo_create(node.out()));
  return node;
}

// Adds a text value (no handle kept).
inline uint32_t set_text(XrtHdoNode* node, const char* name, const char* text, uint32_t flags = 0) {
  return xrt_hdo_value_set_string(node, name, text, flags, nullptr).code();
}

inline std::string hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%08X", value);
  return buffer;
}

// The text of the index-th value under name, "<status 0x...>" when there is none.
inline std::string text_of(XrtHdoNode* node, const char* name, uint32_t index = 0) {
  XrtHdoValueHandle* handle = nullptr;
  Status status = xrt_hdo_value_get(node, name, index, &handle);
  if (!status.ok()) return "<status " + hex(status.code()) + ">";
  const char* text = nullptr;
  status = xrt_hdo_value_get_string(handle, &text);
  std::string result = !status.ok()      ? "<status " + hex(status.code()) + ">"
                       : text == nullptr ? "<null>"
                                         : std::string(text);
  EXPECT_OK(xrt_hdo_value_release(handle));
  return result;
}

// References on a node and the total of its tree (the counter, or the node's own count).
inline uint32_t references_of(XrtHdoNode* node) { return node->references; }
inline uint32_t tree_total_of(XrtHdoNode* node) { return hdo_detail::tree_total(node); }

inline void dump_attributes(XrtStringmap* attributes, std::string* out) {
  const char* key = nullptr;
  const char* value = nullptr;
  for (uint32_t i = 0; xrt_stringmap_get_by_index(attributes, i, &key, &value).ok(); ++i) {
    *out += " @";
    *out += key;
    *out += "=";
    *out += value != nullptr ? value : "<null>";
  }
}

// A dump of the visible contents of a tree: {@attribute=text value="text"[@k=v] child:{...}},
// attributes first, then values and children in iteration order.
inline std::string dump(XrtHdoNode* node) {
  std::string out = "{";
  if (node->attributes != nullptr) dump_attributes(node->attributes, &out);
  const char* name = nullptr;
  XrtHdoValueHandle* handle = nullptr;
  for (uint32_t i = 0; xrt_hdo_value_get_by_index(node, i, &name, &handle).ok(); ++i) {
    const char* text = nullptr;
    out += " ";
    out += name;
    out += "=";
    if (xrt_hdo_value_get_string(handle, &text).ok() && text != nullptr) {
      out += "\"" + std::string(text) + "\"";
    } else {
      out += "<null>";
    }
    if (handle->value->attributes != nullptr) {
      out += "[";
      dump_attributes(handle->value->attributes, &out);
      out += " ]";
    }
    EXPECT_OK(xrt_hdo_value_release(handle));
  }
  XrtHdoNode* child = nullptr;
  for (uint32_t i = 0; xrt_hdo_child_get_by_index(node, i, &name, &child).ok(); ++i) {
    out += " ";
    out += name;
    out += ":";
    out += dump(child);
  }
  out += "}";
  return out;
}

}  // namespace orvex::testing
