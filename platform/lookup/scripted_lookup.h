// Scripted lookup component: an in-memory stand-in for the lookup service, driven by tests.
//
// A test sets the capability flags, registers the answers (for a lookup type and the data sent
// under an ident, answer this response GDO or this error status), plugs component() into
// quor_manager_config_t.lookup_online or lookup_local, and afterwards reads back every call the
// library made (lookup_create, lookup_add, data_add, option_set, execute, response_get,
// lookup_release) in order, with its arguments and the status the component answered.
//
// Every lookup handle holds one block of the manager's memory service, so a handle the library
// forgets to release shows up as a leaked block and lookup_create fails when that allocation is
// made to fail. All operations are safe to call from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quor_manager.h"

namespace orvex::platform {

enum class LookupCallKind {
  kCreate,
  kAdd,
  kDataAdd,
  kOptionSet,
  kExecute,
  kResponseGet,
  kRelease,
};

// "lookup_create", "lookup_add", "data_add", "option_set", "execute", "response_get",
// "lookup_release".
const char* lookup_call_name(LookupCallKind kind);

// One call the component received. Fields a kind does not pass stay empty or 0.
struct LookupCall {
  LookupCallKind kind = LookupCallKind::kCreate;
  // Number of the lookup handle the call addressed: 1 for the first handle this component
  // created, 2 for the next... (lookup_create records the number it handed out, or 0 when it
  // failed).
  uint32_t lookup = 0;
  std::string type_name;  // lookup_add
  std::string ident;      // lookup_add, data_add, option_set ("" when NULL), response_get
  std::string tag;        // lookup_add
  uint32_t grouping = 0;  // lookup_add
  std::string key;        // data_add, option_set
  std::string value;      // data_add, option_set
  uint32_t ordinal = 0;   // data_add
  quor_user_handle_t user = nullptr;  // execute
  quor_status_t status = 0;           // what the component returned
  uint32_t reserved_a = 0;            // lookup_create's two reserved words
  uint32_t reserved_b = 0;

  // One line such as: data_add #1 ident="f1" key="quor_lookup_data_tui" value="123" ordinal=1
  [[nodiscard]] std::string to_string() const;
};

// What a lookup must look like to get a scripted answer: its type (as given to lookup_add; empty
// matches any type) and data pairs that must all have been added under its ident (in any order,
// with any ordinal).
struct LookupMatch {
  std::string type_name;
  std::vector<std::pair<std::string, std::string>> data;
};

class ScriptedLookup {
 public:
  ScriptedLookup();
  // Releases the response GDOs it holds. Tables it handed out must be released before.
  ~ScriptedLookup();
  ScriptedLookup(const ScriptedLookup&) = delete;
  ScriptedLookup& operator=(const ScriptedLookup&) = delete;

  // Capability flags answered by get_capabilities (QUOR_LOOKUP_CAP_*); 0 at first.
  void set_capabilities(uint32_t flags);
  [[nodiscard]] uint32_t capabilities() const;

  // Answers. When response_get asks for an ident, the first rule (in order of registration)
  // that matches the ident's lookup answers it: with a new reference on its GDO or with its error
  // status. Without a matching rule the default response answers; without one, response_get
  // returns the no-answer status (QUOR_MANAGER_E_NOT_FOUND unless changed). The component keeps
  // its own reference on every GDO given here.
  void add_response(const LookupMatch& match, quor_gdo_handle_t response);
  void add_response(const std::string& type_name, const std::string& key, const std::string& value,
                    quor_gdo_handle_t response);
  void add_error(const LookupMatch& match, quor_status_t status);
  void set_default_response(quor_gdo_handle_t response);  // NULL: none
  void set_no_answer_status(quor_status_t status);
  void clear_responses();

  // Makes calls of one kind fail: the nth call of that kind (1-based, counted since the last
  // reset_failures) returns status and does nothing else; nth 0 makes every such call fail.
  // A failed call is recorded like any other.
  void fail_call(LookupCallKind kind, quor_status_t status, uint32_t nth = 0);
  void reset_failures();

  // Runs inside execute (after it is recorded, before it returns), e.g. to cancel a query while
  // its lookup is in flight. Called without the component's lock held.
  void set_execute_hook(std::function<void()> hook);

  // Every call received so far, in order.
  [[nodiscard]] std::vector<LookupCall> calls() const;
  [[nodiscard]] std::vector<LookupCall> calls_of(LookupCallKind kind) const;
  void clear_calls();

  // The data pairs (key, value, ordinal) added under an ident of the most recent lookup handle
  // that has that ident; empty when none.
  struct DataItem {
    std::string key;
    std::string value;
    uint32_t ordinal = 0;
  };
  [[nodiscard]] std::vector<DataItem> data_of(const std::string& ident) const;

  // Flags given to the factory for every table it handed out, in order.
  [[nodiscard]] std::vector<uint32_t> factory_flags() const;
  [[nodiscard]] uint32_t get_capabilities_calls() const;
  [[nodiscard]] uint32_t tables_live() const;
  [[nodiscard]] uint32_t lookups_live() const;

  // The component to put into quor_manager_config_t (lookup_online or lookup_local).
  [[nodiscard]] quor_manager_component_t component();

  // Factory of the component (the context is the ScriptedLookup).
  static quor_status_t factory(void* context, uint32_t flags, const void** out_table);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvex::platform
