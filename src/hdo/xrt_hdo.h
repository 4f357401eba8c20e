// The hierarchical data object (HDO, status package 0x11): an in-memory tree of named data. A node
// holds named child nodes, named text values and a set of text attributes; several children and
// several values may share one name. Names are compared ASCII case-insensitively; characters such
// as a trailing "!" have no meaning here, they are part of the name.
//
// The whole tree shares one reference count: a reference on any node keeps the entire tree
// alive, and the tree is freed when the last reference anywhere in it is released. Values are
// reference counted on their own and may belong to several nodes at once.
//
// Every operation returns a status; out-parameters are written only on success. Not found is
// reported with code 3 in the low 16 bits and bit 31 clear (kHdoNotFound from the HDO itself,
// kContainerNotFound passed through from the containers): callers test Status::is_not_found.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"
#include "support/xrt_stream.h"

namespace orvex {

inline constexpr uint32_t kHdoPackageId = 0x11u;

inline constexpr uint32_t kHdoInvalidArg = 0x90110001u;  // null node, handle, name, output...
inline constexpr uint32_t kHdoNoMemory = 0x90110002u;    // out of memory
inline constexpr uint32_t kHdoNotAChild = 0x90110003u;   // unlink: not among parent's children
inline constexpr uint32_t kHdoRefused = 0x90110005u;     // read-only, or may not be replaced
inline constexpr uint32_t kHdoNotStarted = 0x90110007u;  // the HDO package is not started
inline constexpr uint32_t kHdoWrongTag = 0x90110321u;    // a handle has the wrong type tag
inline constexpr uint32_t kHdoWrongKind = 0x90110360u;   // a stored entry of the wrong kind
inline constexpr uint32_t kHdoNotText = 0x90110362u;     // the value is not text
inline constexpr uint32_t kHdoPathSyntax = 0x90110366u;  // gpath syntax error
inline constexpr uint32_t kHdoNotFound = 0x10110003u;    // not found (not a failure)

// Flags of children and values.
inline constexpr uint32_t kHdoHidden = 0x10u;     // skipped by counts and position lookups
inline constexpr uint32_t kHdoReplace = 0x20u;    // replace the first entry of the same name
inline constexpr uint32_t kHdoReadOnly = 0x40u;   // node: no values may be added
inline constexpr uint32_t kHdoNoReplace = 0x80u;  // node: values must not be replaced; value:
                                                  // replace like kHdoReplace

struct XrtHdoNode;
struct XrtHdoValueHandle;

// Start and stop of the HDO package, reference counted with the packages it builds on (the XML
// package among them). Each start returns 0 or kPackageStartFailed; each stop 0, kPackageNotStarted
// or the status of its failing stop routine.
Status xrt_hdo_initialize();
Status xrt_hdo_shutdown();
// True while the package is started.
bool xrt_hdo_started();

// A new root with reference count 1. kHdoNotStarted when the package is stopped.
Status xrt_hdo_create(XrtHdoNode** out_node);
// Add or release one reference on a node; NULL is accepted and ignored. The release of the last
// reference of the tree frees the whole tree.
Status xrt_hdo_addref(XrtHdoNode* node);
Status xrt_hdo_release(XrtHdoNode* node);

// Attaches child under name with flags (kHdoHidden, kHdoReplace: the first child of that name is
// removed first). A child that already has a parent is deep-copied and the copy attached; the
// node passed in stays where it is. The caller's reference on the child stays the caller's and
// now counts toward the parent's tree. Parent equal to child, or a child that is the root of the
// parent's own tree, gives kHdoInvalidArg.
Status xrt_hdo_child_add(XrtHdoNode* parent, const char* name, XrtHdoNode* child, uint32_t flags);
// The index-th child under name (hidden ones included), with one reference added for the caller.
// kHdoNotFound when the node has no children; the containers' not found when name or index is
// missing.
Status xrt_hdo_child_get(XrtHdoNode* parent, const char* name, uint32_t index,
                         XrtHdoNode** out_child);

// Creates a text value (a copy of text with its NUL; a NULL text gives a value without data) and
// adds it to node under name by the add rule: kHdoRefused on a read-only node; with kHdoReplace
// or kHdoNoReplace in flags the first value of that name is replaced (kHdoRefused when the node
// forbids replacing); otherwise the value follows the existing ones of that name. out_handle
// (may be NULL) receives a handle on the new value.
Status xrt_hdo_value_set_string(XrtHdoNode* node, const char* name, const char* text,
                                uint32_t flags, XrtHdoValueHandle** out_handle);
// Adds the value of handle (shared: one more reference) to node under name, with the value's own
// flags in the add rule.
Status xrt_hdo_value_add(XrtHdoNode* node, const char* name, XrtHdoValueHandle* handle);
// With a name: the index-th value under it. With a NULL or empty name: the index-th value over all
// names, hidden ones included. kHdoNotFound when the node has no values or the position is past
// the end.
Status xrt_hdo_value_get(XrtHdoNode* node, const char* name, uint32_t index,
                         XrtHdoValueHandle** out_handle);
// *out_count is set to 0 first. With a name: the values under it; with a NULL or empty name: all
// values minus the hidden ones.
Status xrt_hdo_value_count(XrtHdoNode* node, const char* name, uint32_t* out_count);
// The index-th visible value over all names in iteration order (names in insertion order, then
// the order within a name). out_name (the name in this node, valid while the value stays in it)
// and out_handle may be NULL.
Status xrt_hdo_value_get_by_index(XrtHdoNode* node, uint32_t index, const char** out_name,
                                  XrtHdoValueHandle** out_handle);
// Releases a value handle (its references on the node and the value); NULL accepted.
Status xrt_hdo_value_release(XrtHdoValueHandle* handle);
// The text of a text value (NULL for a text value made from a NULL text); valid while the handle
// is held. kHdoNotText for other data types.
Status xrt_hdo_value_get_string(XrtHdoValueHandle* handle, const char** out_text);
// Sets an attribute of the value (an existing key is replaced). When the value is shared beyond
// one node table and one handle and the key already exists, nothing changes and kHdoRefused is
// returned.
Status xrt_hdo_value_attribute_set(XrtHdoValueHandle* handle, const char* key, const char* text);
// kHdoNotFound when the value has no attributes.
Status xrt_hdo_value_attribute_get(XrtHdoValueHandle* handle, const char* key,
                                   const char** out_text);

// Internal operations of the data-object units (copy, the XML builder, gpath).

// As xrt_hdo_value_count, for children.
Status xrt_hdo_child_count(XrtHdoNode* node, const char* name, uint32_t* out_count);
// The index-th visible child over all names in iteration order; no reference is added. out_name
// may be NULL.
Status xrt_hdo_child_get_by_index(XrtHdoNode* node, uint32_t index, const char** out_name,
                                  XrtHdoNode** out_child);
// Detaches the index-th child under name. With out_child the caller receives it with one
// reference; otherwise that reference is released at once.
Status xrt_hdo_child_remove(XrtHdoNode* node, const char* name, uint32_t index,
                            XrtHdoNode** out_child);
// Detaches a node from its parent; a root is left alone with success; kHdoNotAChild when the node
// is not among its parent's children. A part of the tree left without any reference is freed.
Status xrt_hdo_unlink(XrtHdoNode* node);
// The parent (no reference added); kHdoNotFound for a root.
Status xrt_hdo_parent_get(XrtHdoNode* node, XrtHdoNode** out_parent);
// Node attributes. get: kHdoNotFound when the node has no attributes.
Status xrt_hdo_attribute_get(XrtHdoNode* node, const char* key, const char** out_text);
Status xrt_hdo_attribute_set(XrtHdoNode* node, const char* key, const char* text);
// A new root holding every visible value of node (shared value objects); with deep, also a clone
// of the attributes and deep copies of every visible child (attached with flags 0). On failure
// nothing is returned and nothing is left behind.
Status xrt_hdo_copy(XrtHdoNode* node, XrtHdoNode** out_root, bool deep);

// Builds a tree from an XML document (see xrt_hdo_xml.cpp for the rules). out_root_name (may be
// NULL) receives a copy of the root element's name that the caller frees with xrt_string_free.
// On failure nothing is returned.
Status xrt_hdo_create_from_xml(const char* text, XrtHdoNode** out_root, char** out_root_name);
Status xrt_hdo_create_from_xml_stream(XrtStream* stream, XrtHdoNode** out_root,
                                      char** out_root_name);

// Evaluates a gpath on node and returns match number index (0 = first) as a text borrowed from
// the tree (valid while the tree lives). variables (may be NULL) is the node whose text values
// "%name" reads. A match without text, and a path whose result is a literal of the path itself,
// give kHdoNotFound. kHdoInvalidArg for a null node, path or output; kHdoPathSyntax for syntax
// errors, boolean operands over 127 bytes and paths nested too deeply to evaluate.
Status xrt_hdo_gpath_get(XrtHdoNode* node, const char* path, XrtHdoNode* variables, uint32_t index,
                         const char** out_text);

}  // namespace orvex
