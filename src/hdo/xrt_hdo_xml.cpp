// Builds an HDO tree from an XML document, driven by the reader's events:
//   - the root element is the root node itself (no child is made for it);
//   - a leaf element (text only) becomes a text value named after it on the current node, and
//     carries its attributes as value attributes;
//   - an element with child elements becomes a child node carrying its attributes as node
//     attributes; an empty element (empty-element tag or white space only) becomes an empty
//     child node;
//   - text of elements that mix text with child elements goes to the element's parent.
// References in texts and attribute values are decoded. The builder reuses its buffers across
// events; it keeps no stack, so the depth of a document costs no stack space.
#include <cstring>

#include "hdo/xrt_hdo_value.h"
#include "hdo/xrt_xml.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_strbuf.h"
#include "support/xrt_string.h"

namespace orvex {

using namespace hdo_detail;

namespace {

constexpr const char* kUnit = "xrt_hdo_xml";

// The target of xrt_xml_decode, grown to fit each text.
class DecodeBuffer {
 public:
  DecodeBuffer() = default;
  DecodeBuffer(const DecodeBuffer&) = delete;
  DecodeBuffer& operator=(const DecodeBuffer&) = delete;
  ~DecodeBuffer() { mem_free(data_); }

  // Decodes length bytes of raw into the buffer as a NUL-terminated text.
  Status decode(const char* raw, uint32_t length) {
    size_t needed = static_cast<size_t>(length) + 1;
    if (needed > capacity_) {
      auto* bigger = static_cast<char*>(mem_realloc(data_, needed));
      if (bigger == nullptr) return kHdoNoMemory;
      data_ = bigger;
      capacity_ = static_cast<uint32_t>(needed);
    }
    data_[0] = '\0';
    uint32_t capacity = capacity_;
    Status status = xrt_xml_decode(raw, length, &data_, &capacity);
    if (status.code() == kXmlNoMemory) return kHdoNoMemory;
    return status;
  }
  [[nodiscard]] const char* text() const { return data_; }

 private:
  char* data_ = nullptr;
  uint32_t capacity_ = 0;
};

enum class Previous : uint8_t { kNone, kStart, kText, kEnd };

struct Builder {
  XrtHdoNode* root = nullptr;
  XrtHdoNode* current = nullptr;
  XrtStrbuf* name = nullptr;            // the most recent start tag's name
  XrtStrbuf* attribute_name = nullptr;  // NUL-terminated copy of an attribute name
  DecodeBuffer decoded;                 // decoded attribute value or text
  XrtStringmap* pending = nullptr;      // attributes of the most recent start tag
  Previous previous = Previous::kNone;
  bool root_pending = true;
  bool last_start_is_root = false;
  char* root_name = nullptr;

  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder() {
    xrt_strbuf_destroy(name).ignore();
    xrt_strbuf_destroy(attribute_name).ignore();
    xrt_stringmap_destroy(pending).ignore();
    xrt_string_free(root_name);
  }

  [[nodiscard]] const char* current_name() const { return text_of(name); }

  static const char* text_of(const XrtStrbuf* buffer) {
    const char* text = "";
    xrt_strbuf_get(buffer, &text, nullptr).ignore();
    return text;
  }

  Status set_name(XrtStrbuf* buffer, const char* text, uint32_t length) {
    xrt_strbuf_clear(buffer).ignore();
    Status status = xrt_strbuf_append_bytes(buffer, text, length);
    return status.failed() ? Status(kHdoNoMemory) : kOk;
  }

  // Hands the pending attributes to node.
  void give_pending_to(XrtHdoNode* node) {
    if (pending == nullptr) return;
    node_take_attributes(node, pending);
    pending = nullptr;
  }

  // Attaches a new child named after the most recent start tag and makes it current.
  Status open_child() {
    XrtHdoNode* child = nullptr;
    Status status = node_create(&child);
    if (!status.ok()) return status;
    status = attach_new_child(current, current_name(), child, 0);
    if (!status.ok()) {
      node_release(child);
      return status;
    }
    current = child;
    return kOk;
  }

  Status element_start(const char* element, uint32_t length);
  Status attribute(const char* key, uint32_t key_length, const char* raw, uint32_t raw_length);
  Status text(const char* raw, uint32_t length);
  Status element_end();
};

Status Builder::element_start(const char* element, uint32_t length) {
  if (root_pending) {
    root_pending = false;
    root_name = static_cast<char*>(mem_alloc(static_cast<size_t>(length) + 1));
    if (root_name == nullptr) return ORVEX_FAIL(kHdoNoMemory);
    std::memcpy(root_name, element, length);
    root_name[length] = '\0';
    last_start_is_root = true;
  } else {
    if (previous == Previous::kStart) {
      // The previous element has content elements: it becomes a node (the root already is one).
      if (!last_start_is_root) {
        Status status = open_child();
        if (!status.ok()) return ORVEX_FAIL(status);
      }
      give_pending_to(current);
    }
    last_start_is_root = false;
  }
  Status status = set_name(name, element, length);
  if (!status.ok()) return ORVEX_FAIL(status);
  previous = Previous::kStart;
  return kOk;
}

Status Builder::attribute(const char* key, uint32_t key_length, const char* raw,
                          uint32_t raw_length) {
  Status status = set_name(attribute_name, key, key_length);
  if (status.ok()) status = decoded.decode(raw, raw_length);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (pending == nullptr) {
    status = from_container(xrt_stringmap_create(&pending, 0));
    if (!status.ok()) return ORVEX_FAIL(status);
  }
  // A repeated attribute name replaces the earlier value.
  status = from_container(xrt_stringmap_set(pending, text_of(attribute_name), decoded.text()));
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

Status Builder::text(const char* raw, uint32_t length) {
  Status status = decoded.decode(raw, length);
  if (!status.ok()) return ORVEX_FAIL(status);
  XrtHdoValueHandle* handle = nullptr;
  status = xrt_hdo_value_set_string(current, current_name(), decoded.text(), 0,
                                    pending != nullptr ? &handle : nullptr);
  if (!status.ok()) return status;
  if (handle != nullptr) {
    value_take_attributes(handle->value, pending);
    pending = nullptr;
    xrt_hdo_value_release(handle).ignore();
  }
  previous = Previous::kText;
  return kOk;
}

Status Builder::element_end() {
  if (previous == Previous::kText) {
    // A leaf element: it became a value.
    previous = Previous::kEnd;
    return kOk;
  }
  if (previous == Previous::kStart && !last_start_is_root) {
    // Neither text nor children: an empty node.
    Status status = open_child();
    if (!status.ok()) return ORVEX_FAIL(status);
  }
  give_pending_to(current);
  if (current->parent != nullptr) current = current->parent;
  previous = Previous::kEnd;
  return kOk;
}

Status on_event(XrtXmlEvent event, void* context, const char* first, uint32_t first_length,
                const char* second, uint32_t second_length) {
  auto* builder = static_cast<Builder*>(context);
  Status status = kOk;
  switch (event) {
    case XrtXmlEvent::ELEMENT_START:
      status = builder->element_start(second, second_length);
      break;
    case XrtXmlEvent::ATTRIBUTE:
      status = builder->attribute(first, first_length, second, second_length);
      break;
    case XrtXmlEvent::TEXT:
      status = builder->text(first, first_length);
      break;
    case XrtXmlEvent::ELEMENT_END:
      status = builder->element_end();
      break;
  }
  // Not-found outcomes of the tree operations count as success.
  if (!status.failed() && status.is_not_found()) return kOk;
  return status;
}

// Runs a parse with the builder; parse is called with the callback and the builder.
template <class Parse>
Status build(Parse&& parse, XrtHdoNode** out_root, char** out_root_name) {
  if (out_root == nullptr) return ORVEX_FAIL(kHdoInvalidArg);
  Builder builder;
  Status status = xrt_strbuf_create(&builder.name, nullptr, 0);
  if (status.ok()) status = xrt_strbuf_create(&builder.attribute_name, nullptr, 0);
  if (!status.ok()) return ORVEX_FAIL(kHdoNoMemory);
  status = xrt_hdo_create(&builder.root);
  if (!status.ok()) return status;
  builder.current = builder.root;
  status = parse(on_event, &builder);
  if (!status.ok()) {
    xrt_hdo_release(builder.root).ignore();
    return status;
  }
  *out_root = builder.root;
  if (out_root_name != nullptr) {
    *out_root_name = builder.root_name;
    builder.root_name = nullptr;
  }
  return kOk;
}

}  // namespace

Status xrt_hdo_create_from_xml(const char* text, XrtHdoNode** out_root, char** out_root_name) {
  if (text == nullptr || text[0] == '\0') return ORVEX_FAIL(kXmlInvalidArg);
  return build([text](XrtXmlCallback callback,
                      void* context) { return xrt_xml_parse_string(text, callback, context); },
               out_root, out_root_name);
}

Status xrt_hdo_create_from_xml_stream(XrtStream* stream, XrtHdoNode** out_root,
                                      char** out_root_name) {
  if (stream == nullptr) return ORVEX_FAIL(kXmlInvalidArg);
  return build([stream](XrtXmlCallback callback,
                        void* context) { return xrt_xml_parse_stream(stream, callback, context); },
               out_root, out_root_name);
}

}  // namespace orvex
