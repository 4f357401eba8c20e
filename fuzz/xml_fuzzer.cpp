// Fuzz target of the XML reader and the HDO builder. The input is a document: it is built into an
// HDO tree from text (up to the first NUL) and from a stream over all its bytes, decoded as one
// text, and parsed with a callback that checks every range it is given.
// Aborts when an event range lies outside the input, when the text and stream forms disagree on
// an input without NUL bytes, when a decoded text is longer than its source, on a status other
// than those of the reader (and, for names holding a NUL byte in the stream form, of the tables),
// and on a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hdo/xrt_hdo.h"
#include "hdo/xrt_xml.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "support/xrt_package.h"
#include "support/xrt_stream.h"
#include "support/xrt_string.h"

namespace {

using orvex::Status;
using orvex::XrtHdoNode;
using orvex::XrtHdoValueHandle;

void check(bool condition) {
  if (!condition) std::abort();
}

bool start_once() {
  static const bool started = [] {
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    quor_manager_context_t* context = nullptr;
    return quor_manager_create(&config, &context) == 0 && orvex::xrt_hdo_initialize().ok();
  }();
  return started;
}

bool is_reader_status(uint32_t code) {
  switch (code) {
    case orvex::kXmlInvalidArg:
    case orvex::kXmlBadMarkup:
    case orvex::kXmlSyntaxError:
    case orvex::kXmlBadByte:
    case orvex::kXmlOpenComment:
      return true;
    default:
      return false;
  }
}

// Checks that every range of every event lies inside the document.
struct RangeCheck {
  const char* begin;
  const char* end;
  size_t events = 0;
};

void check_range(const RangeCheck* check_state, const char* p, uint32_t n) {
  check(p >= check_state->begin && p + n <= check_state->end);
}

Status on_event(orvex::XrtXmlEvent event, void* context, const char* first, uint32_t first_length,
                const char* second, uint32_t second_length) {
  auto* state = static_cast<RangeCheck*>(context);
  ++state->events;
  check_range(state, first, first_length);
  if (event == orvex::XrtXmlEvent::TEXT) {
    check(second == nullptr && second_length == 0 && first_length > 0);
  } else {
    check_range(state, second, second_length);
  }
  return orvex::kOk;
}

// A canonical text of a tree, walked with an explicit stack (documents may nest deeply).
std::string dump(XrtHdoNode* root) {
  std::string out;
  std::vector<std::pair<XrtHdoNode*, uint32_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == 0) {
      out += "{";
      const char* name = nullptr;
      XrtHdoValueHandle* handle = nullptr;
      for (uint32_t i = 0; orvex::xrt_hdo_value_get_by_index(node, i, &name, &handle).ok(); ++i) {
        const char* text = nullptr;
        check(orvex::xrt_hdo_value_get_string(handle, &text).ok());
        out += name;
        out += "=";
        out += text != nullptr ? text : "";
        out += ";";
        check(orvex::xrt_hdo_value_release(handle).ok());
      }
    }
    const char* name = nullptr;
    XrtHdoNode* child = nullptr;
    if (orvex::xrt_hdo_child_get_by_index(node, next, &name, &child).ok()) {
      ++next;
      out += name;
      out += ":";
      stack.emplace_back(child, 0);
      continue;
    }
    out += "}";
    stack.pop_back();
  }
  return out;
}

struct Built {
  uint32_t status = 0;
  std::string tree;
  std::string root_name;
};

Built from_text(const char* text) {
  Built built;
  XrtHdoNode* root = nullptr;
  char* name = nullptr;
  Status status = orvex::xrt_hdo_create_from_xml(text, &root, &name);
  built.status = status.code();
  if (status.ok()) {
    check(root != nullptr && name != nullptr && name[0] != '\0');
    built.tree = dump(root);
    built.root_name = name;
    // A deep copy shows the same visible contents.
    XrtHdoNode* copy = nullptr;
    check(orvex::xrt_hdo_copy(root, &copy, true).ok());
    check(dump(copy) == built.tree);
    check(orvex::xrt_hdo_release(copy).ok());
    check(orvex::xrt_hdo_release(root).ok());
    orvex::xrt_string_free(name);
  } else {
    check(root == nullptr && name == nullptr);
    check(is_reader_status(built.status));
  }
  return built;
}

// From a stream a NUL byte may end up inside a name; an empty name is refused by the tables.
Built from_stream(const uint8_t* data, size_t size, bool has_nul) {
  Built built;
  orvex::XrtStream* stream = nullptr;
  check(orvex::xrt_stream_create_memory(data, size, &stream).ok());
  XrtHdoNode* root = nullptr;
  char* name = nullptr;
  Status status = orvex::xrt_hdo_create_from_xml_stream(stream, &root, &name);
  built.status = status.code();
  if (status.ok()) {
    built.tree = dump(root);
    built.root_name = name;
    check(orvex::xrt_hdo_release(root).ok());
    orvex::xrt_string_free(name);
  } else {
    check(root == nullptr && name == nullptr);
    check(is_reader_status(built.status) ||
          (has_nul && (built.status == 0x900D0001u || built.status == orvex::kHdoInvalidArg)));
  }
  check(orvex::xrt_stream_destroy(stream).ok());
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(start_once());
  uint64_t before = quor_manager_testing_live_blocks();
  std::string text(reinterpret_cast<const char*>(data), size);
  bool has_nul = std::memchr(data, 0, size) != nullptr;

  // The reader on its own: ranges stay inside the document.
  RangeCheck ranges{text.c_str(), text.c_str() + std::strlen(text.c_str())};
  Status parsed = orvex::xrt_xml_parse_string(text.c_str(), on_event, &ranges);
  check(parsed.ok() || is_reader_status(parsed.code()));

  Built built = from_text(text.c_str());
  check(parsed.code() == built.status);
  Built streamed = from_stream(data, size, has_nul);
  if (!has_nul && size > 0) {
    check(streamed.status == built.status);
    check(streamed.tree == built.tree);
    check(streamed.root_name == built.root_name);
  }

  // Decoding never grows a text.
  if (size > 0 && size < UINT32_MAX) {
    char* decoded = nullptr;
    uint32_t capacity = 0;
    check(
        orvex::xrt_xml_decode(text.data(), static_cast<uint32_t>(size), &decoded, &capacity).ok());
    check(capacity <= size);
    orvex::xrt_string_free(decoded);
  }

  check(quor_manager_testing_live_blocks() == before);
  return 0;
}
