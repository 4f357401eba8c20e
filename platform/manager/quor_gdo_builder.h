// GDO builder: assembles a tree of contexts, values and children in memory and turns it into a
// GDO served by a provider of the manager, so that lookup components and tests can produce
// responses without writing a provider each time.
//
//   GdoBuilder b("quor_ctx_response_album");
//   b.add_value(b.root(), "quor_val_resultcount", "1");
//   GdoBuilder::Node album = b.add_child(b.root(), "quor_ctx_album!", "quor_ctx_album");
//   b.add_value(album, "quor_val_tui", "1001");
//   GdoBuilder::Node track = b.add_child(album, "quor_ctx_track!", "quor_ctx_track");
//   b.add_value(track, "quor_val_tracknumber", "1");
//   quor_gdo_handle_t gdo = nullptr;
//   quor_status_t status = b.build(&gdo);  // the caller holds one reference
//
// Reading the built GDO:
// - context: the node's context name.
// - values: by key (exact, case-sensitive) and 1-based ordinal among the values added under that
//   key, in the order added. A key without values counts 0; an ordinal out of range gives
//   QUOR_MANAGER_E_NOT_FOUND.
// - children: by key and 1-based ordinal, in the order added. Each child read is a new GDO the
//   caller releases; it keeps the whole tree alive. A child added with add_child_gdo is handed
//   out as that GDO itself, with a new reference.
//   A key is first matched exactly against the keys children were added under. A key of the form
//   "<base>!<selector>" under which no child was added reads the children added under "<base>!":
//   with the selector "number" (any case) the ordinal is a number, not a position, and selects
//   the first of those children whose number equals it (a child's number is the decimal value of
//   its first "quor_val_tracknumber" value, or its 1-based position under the key when it has
//   none), so "quor_ctx_track!number" ordinal 5 is track 5 even when the album lists only some of
//   its tracks; with any other selector ("off", "matching", ...) the ordinal is a plain position.
//   Counting under such a key counts the children under "<base>!". Any other key counts 0 and
//   reads QUOR_MANAGER_E_NOT_FOUND.
// - gdo_operation_13: calls the tree's operation handler when one is set (its status is the
//   result), then passes the operation on to the GDOs attached to the node with add_child_gdo,
//   stopping at the first failure.
//
// Out of memory, and a NULL node, key, context or value, make the builder fail: the first
// failure is kept (status()), later calls do nothing, and build() returns it.
#pragma once

#include <cstdint>

#include "quor_manager.h"

namespace orvex::platform {

struct GdoBuildNode;
struct GdoBuildTree;

// Called for gdo_operation_13 on any GDO of a built tree: (handler context, the node's context
// name, operation, argument).
using GdoOperationHandler = quor_status_t (*)(void* handler_context, const char* node_context,
                                              uint32_t operation, void* argument);

class QUOR_MANAGER_API GdoBuilder {
 public:
  using Node = GdoBuildNode*;

  explicit GdoBuilder(const char* root_context);
  // Frees whatever was not built (and drops the references of attached GDOs).
  ~GdoBuilder();
  GdoBuilder(const GdoBuilder&) = delete;
  GdoBuilder& operator=(const GdoBuilder&) = delete;

  // The root node; NULL after build or when the root could not be made.
  [[nodiscard]] Node root() const;
  // Adds a child node with its context name under key; NULL after a failure.
  Node add_child(Node parent, const char* key, const char* context);
  // Adds a value under key (several values under one key keep their order).
  void add_value(Node node, const char* key, const char* value);
  // Attaches an existing GDO as a child under key; the tree takes its own reference.
  void add_child_gdo(Node parent, const char* key, quor_gdo_handle_t gdo);
  // Handler of gdo_operation_13 for every GDO of the tree (NULL: none).
  void set_operation_handler(GdoOperationHandler handler, void* handler_context);

  // The first failure, or 0.
  [[nodiscard]] quor_status_t status() const;

  // Turns the tree into a GDO (one reference, the caller's). package and user are passed to
  // gdo_create (both may be NULL); the locale is "quor_locale_music". The builder is empty
  // afterwards, also when building failed.
  quor_status_t build(quor_gdo_handle_t* out_gdo);
  quor_status_t build(quor_package_token_t package, quor_user_handle_t user, uint32_t content_flags,
                      quor_gdo_handle_t* out_gdo);

 private:
  void fail(quor_status_t status);
  GdoBuildTree* tree_ = nullptr;
  quor_status_t status_ = 0;
};

// Direct reference counting of GDOs, for components and tests linked with the manager (the same
// operations as the GDO interface table).
QUOR_MANAGER_API quor_status_t gdo_addref(quor_gdo_handle_t gdo);
QUOR_MANAGER_API quor_status_t gdo_release(quor_gdo_handle_t gdo);
// The manager's GDO table, without taking it through get_interface (not counted as held).
QUOR_MANAGER_API const quor_gdo_interface_t* gdo_table();

// Holds one reference on a GDO and releases it when it goes out of scope.
class GdoRef {
 public:
  GdoRef() = default;
  // Adopts a reference the caller already holds.
  explicit GdoRef(quor_gdo_handle_t gdo) : gdo_(gdo) {}
  GdoRef(const GdoRef&) = delete;
  GdoRef& operator=(const GdoRef&) = delete;
  GdoRef(GdoRef&& other) noexcept : gdo_(other.release()) {}
  GdoRef& operator=(GdoRef&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~GdoRef() { reset(); }

  [[nodiscard]] quor_gdo_handle_t get() const { return gdo_; }
  // Out-parameter for functions that hand out a reference; drops the one held first.
  quor_gdo_handle_t* out() {
    reset();
    return &gdo_;
  }
  [[nodiscard]] quor_gdo_handle_t release() {
    quor_gdo_handle_t gdo = gdo_;
    gdo_ = nullptr;
    return gdo;
  }
  void reset(quor_gdo_handle_t gdo = nullptr) {
    if (gdo_ != nullptr) static_cast<void>(gdo_release(gdo_));
    gdo_ = gdo;
  }
  explicit operator bool() const { return gdo_ != nullptr; }

 private:
  quor_gdo_handle_t gdo_ = nullptr;
};

}  // namespace orvex::platform
