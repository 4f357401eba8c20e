// Fuzz target of gpath: the input (up to its first NUL) is a path, evaluated against a fixed tree
// for the first three matches, with and without a variables node, from the root and from a node
// inside the tree.
// Aborts on a status other than found, not found, a zero position or a syntax error, on a found
// text that is not one of the tree's own texts, when the tree's reference count changes, and on
// a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hdo/xrt_hdo.h"
#include "hdo/xrt_hdo_node.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "support/xrt_package.h"

namespace {

using orvex::Status;
using orvex::XrtHdoNode;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* kTree =
    "<LIST ver=\"2\" name=\"list\">"
    "<FILEINFO IDENT=\"1\" kind=\"a\"><TITLE>One</TITLE><ARTIST>X</ARTIST>"
    "<TRACK n=\"1\">t1</TRACK><TRACK n=\"2\">t2</TRACK></FILEINFO>"
    "<FILEINFO IDENT=\"2\" kind=\"b\"><TITLE lang=\"en\">Two</TITLE><ARTIST>Y</ARTIST>"
    "<TAGS><TAG>rock</TAG><TAG>pop</TAG><TAG>*</TAG></TAGS></FILEINFO>"
    "<FILEINFO IDENT=\"3\"><TITLE>Three</TITLE><ARTIST>x</ARTIST><EMPTY/>"
    "<SUB a=\"1\"><SUB a=\"2\"><SUB a=\"3\"><LEAF>deep</LEAF></SUB></SUB></SUB></FILEINFO>"
    "<NAME>list name</NAME><NAME>second name</NAME><NAME>!</NAME><NUM>2</NUM>"
    "</LIST>";

struct Fixture {
  XrtHdoNode* root = nullptr;
  XrtHdoNode* inner = nullptr;  // the second FILEINFO
  XrtHdoNode* variables = nullptr;
  std::set<std::string> texts;  // every value and attribute text of the tree
};

const Fixture* fixture() {
  static const Fixture* made = [] {
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    quor_manager_context_t* context = nullptr;
    if (quor_manager_create(&config, &context) != 0 || !orvex::xrt_hdo_initialize().ok()) {
      return static_cast<Fixture*>(nullptr);
    }
    auto* f = new Fixture;
    check(orvex::xrt_hdo_create_from_xml(kTree, &f->root, nullptr).ok());
    check(orvex::xrt_hdo_child_get(f->root, "FILEINFO", 1, &f->inner).ok());
    check(orvex::xrt_hdo_create(&f->variables).ok());
    check(orvex::xrt_hdo_value_set_string(f->variables, "who", "Y", 0, nullptr).ok());
    check(orvex::xrt_hdo_value_set_string(f->variables, "num", "2", 0, nullptr).ok());
    check(orvex::xrt_hdo_value_set_string(f->variables, "none", nullptr, 0, nullptr).ok());
    for (const char* text :
         {"2", "list", "1",   "a", "One", "X",     "t1", "t2",   "b",         "en",          "Two",
          "Y", "rock", "pop", "*", "3",   "Three", "x",  "deep", "list name", "second name", "!"}) {
      f->texts.insert(text);
    }
    return f;
  }();
  return made;
}

bool allowed(uint32_t code) {
  return code == 0 || code == orvex::kHdoNotFound || code == orvex::kHdoPathSyntax ||
         code == 0x90110003u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture* f = fixture();
  check(f != nullptr);
  uint64_t before = quor_manager_testing_live_blocks();
  std::string path(reinterpret_cast<const char*>(data), size);
  path.resize(std::strlen(path.c_str()));
  for (XrtHdoNode* start : {f->root, f->inner}) {
    for (XrtHdoNode* variables : {static_cast<XrtHdoNode*>(nullptr), f->variables}) {
      for (uint32_t index = 0; index < 3; ++index) {
        const char* text = nullptr;
        Status status = orvex::xrt_hdo_gpath_get(start, path.c_str(), variables, index, &text);
        check(allowed(status.code()));
        if (status.ok()) {
          check(text != nullptr);
          check(f->texts.count(text) == 1);
        } else {
          check(text == nullptr);
        }
      }
    }
  }
  // The root's reference and the one held on the inner node.
  check(orvex::hdo_detail::tree_total(f->root) == 2);
  check(quor_manager_testing_live_blocks() == before);
  return 0;
}
