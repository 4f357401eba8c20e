// Scripted lookup component. lookup_create receives no table, so each ScriptedLookup takes one of
// a fixed number of slots and hands out a table whose functions are bound to that slot.
#include "lookup/scripted_lookup.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "lookup/lookup_component_table.h"
#include "quor_gdo_builder.h"

namespace orvex::platform {

namespace {
// Plays a lookup service from a script: it logs the calls made on lookup handles and answers them
// from rules, a default response or injected failures. The factory hands out a table whose thunks
// lead to the State handlers. A caller creates a lookup, adds entries and then their data,
// executes, and only then can fetch a response per entry. Responses are chosen when fetched, not
// on execute. The setters, the handlers and the getters share one State under one mutex, and tests
// read the log and counters back through copies.
constexpr size_t kSlots = 16;
// Size of the failures array, which is indexed by the numeric value of a LookupCallKind. Each
// kind's value must stay below it, so a new kind means raising it.
constexpr size_t kKinds = 7;
}  // namespace

const char* lookup_call_name(LookupCallKind kind) {
  switch (kind) {
    case LookupCallKind::kCreate:
      return "lookup_create";
    case LookupCallKind::kAdd:
      return "lookup_add";
    case LookupCallKind::kDataAdd:
      return "data_add";
    case LookupCallKind::kOptionSet:
      return "option_set";
    case LookupCallKind::kExecute:
      return "execute";
    case LookupCallKind::kResponseGet:
      return "response_get";
    case LookupCallKind::kRelease:
      return "lookup_release";
  }
  return "?";
}

// One log line per call, such as: data_add #1 ident="a" key="k" value="v" ordinal=2 -> 0x00000000.
// Number 0 means that no live lookup was involved. Quotes inside a value are not escaped.
std::string LookupCall::to_string() const {
  std::string text = lookup_call_name(kind);
  text += " #" + std::to_string(lookup);
  auto quoted = [&text](const char* name, const std::string& field) {
    text += std::string(" ") + name + "=\"" + field + "\"";
  };
  switch (kind) {
    case LookupCallKind::kCreate:
      text += " reserved=" + std::to_string(reserved_a) + "," + std::to_string(reserved_b);
      break;
    case LookupCallKind::kAdd:
      quoted("type", type_name);
      quoted("ident", ident);
      quoted("tag", tag);
      text += " grouping=" + std::to_string(grouping);
      break;
    case LookupCallKind::kDataAdd:
      quoted("ident", ident);
      quoted("key", key);
      quoted("value", value);
      text += " ordinal=" + std::to_string(ordinal);
      break;
    case LookupCallKind::kOptionSet:
      quoted("ident", ident);
      quoted("key", key);
      quoted("value", value);
      break;
    case LookupCallKind::kExecute: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(user));
      text += std::string(" user=") + buffer;
      break;
    }
    case LookupCallKind::kResponseGet:
      quoted("ident", ident);
      break;
    case LookupCallKind::kRelease:
      break;
  }
  // The text takes 14 characters and its terminator, so 24 bytes hold any 32-bit status.
  char status_text[24];
  std::snprintf(status_text, sizeof status_text, " -> 0x%08x", static_cast<unsigned>(status));
  text += status_text;
  return text;
}

// What the table's thunks call into. The helpers injected, find, record and answer take no lock
// themselves: the handler that calls them must already hold the mutex, which is not recursive.
struct ScriptedLookup::State {
  // A null response makes this an error rule that answers with status. A non-null response carries
  // one reference owned by the rule, given back in clear_responses.
  struct Rule {
    LookupMatch match;
    quor_gdo_handle_t response = nullptr;
    quor_status_t status = 0;
  };
  // A status of 0 injects nothing. nth counts calls from 1, and 0 means each call fails.
  struct Failure {
    quor_status_t status = 0;
    uint32_t nth = 0;
    uint32_t calls = 0;
  };
  struct Entry {
    std::string ident;
    std::string type_name;
    std::vector<DataItem> data;
  };
  struct Lookup {
    uint32_t number = 0;
    bool live = true;
    // Set by a successful execute and never cleared; until then on_response_get refuses the
    // lookup.
    bool executed = false;
    std::vector<Entry> entries;
    // The pointer leads into the entries vector, so adding another entry may invalidate it.
    // Callers use it only while they hold the mutex.
    Entry* find(const std::string& ident) {
      for (Entry& entry : entries) {
        if (entry.ident == ident) return &entry;
      }
      return nullptr;
    }
  };

  mutable std::mutex mutex;
  // One past the last valid index, so it names no slot until the constructor claims one.
  size_t slot = kSlots;
  uint32_t capabilities = 0;
  std::vector<Rule> rules;
  quor_gdo_handle_t default_response = nullptr;
  quor_status_t no_answer = QUOR_MANAGER_E_NOT_FOUND;
  std::array<Failure, kKinds> failures{};
  std::function<void()> execute_hook;
  std::vector<LookupCall> calls;
  std::vector<uint32_t> factory_flags;
  uint32_t capability_calls = 0;
  uint32_t tables_live = 0;
  // Starts at 1 because 0 in a logged call stands for no lookup.
  uint32_t next_number = 1;
  // Owns the lookups and keeps them after release, which lets data_of read what a finished lookup
  // was given. The raw pointers in live depend on it too.
  std::vector<std::unique_ptr<Lookup>> history;  // every lookup, in order of creation
  std::map<void*, Lookup*> live;                 // handle (a memory-service block) -> lookup
  // Callers get the address of this member, and on_release_table compares against it, so the State
  // must stay where it is in memory.
  quor_lookup_interface_t table{};

  // Counts the call and answers the injected status for it, or 0.
  quor_status_t injected(LookupCallKind kind) {
    // The count rises even while no failure is set, so nth is measured from construction or the
    // last reset_failures, not from fail_call.
    Failure& failure = failures[static_cast<size_t>(kind)];
    failure.calls += 1;
    if (failure.status == 0) return 0;
    // With nth 2, the first call passes, the second gets the status and the third passes again.
    if (failure.nth == 0 || failure.nth == failure.calls) return failure.status;
    return 0;
  }

  // Gives null for a null, unknown or released handle, which the handlers turn into an invalid
  // argument status.
  Lookup* find(quor_lookup_handle_t handle) {
    auto it = live.find(handle);
    return it != live.end() ? it->second : nullptr;
  }

  // Logs the call, failed ones included, and returns the very status that was logged, so log and
  // caller agree.
  quor_status_t record(LookupCall call) {
    quor_status_t status = call.status;
    calls.push_back(std::move(call));
    return status;
  }

  // Null and "" look alike in the log, so the handlers test the raw pointers for null, not these
  // copies.
  static std::string text(const char* value) { return value != nullptr ? value : ""; }

  quor_status_t on_release_table(const quor_lookup_interface_t* released) {
    std::lock_guard<std::mutex> guard(mutex);
    // Only the address handed out by factory counts, not a copy of the table, and only while a
    // handed-out table is outstanding. That keeps the counter from wrapping below 0.
    if (released != &table || tables_live == 0) return QUOR_MANAGER_E_INVALID_ARG;
    tables_live -= 1;
    return 0;
  }

  quor_status_t on_capabilities(uint32_t* out_flags) {
    std::lock_guard<std::mutex> guard(mutex);
    // Counted before the argument check, so refused queries count too.
    capability_calls += 1;
    if (out_flags == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    *out_flags = capabilities;
    return 0;
  }

  quor_status_t on_create(uint32_t reserved_a, uint32_t reserved_b,
                          quor_lookup_handle_t* out_lookup) {
    std::lock_guard<std::mutex> guard(mutex);
    LookupCall call;
    call.kind = LookupCallKind::kCreate;
    call.reserved_a = reserved_a;
    call.reserved_b = reserved_b;
    // The injected status comes before the argument checks here and in the other logged handlers:
    // when it is set, it hides an argument error and the call changes nothing but the log and the
    // count.
    call.status = injected(LookupCallKind::kCreate);
    if (call.status == 0 && out_lookup == nullptr) call.status = QUOR_MANAGER_E_INVALID_ARG;
    if (call.status == 0) {
      // The block's contents are never used; its address serves as a handle that is unique among
      // live lookups.
      void* block = quor_mem_alloc(1);
      if (block == nullptr) {
        call.status = QUOR_MANAGER_E_NO_MEMORY;
      } else {
        auto lookup = std::make_unique<Lookup>();
        // Only a successful create uses up a number; a failed one is logged as #0.
        lookup->number = next_number++;
        call.lookup = lookup->number;
        // Must come before the move into history, after which lookup.get() would be null.
        live[block] = lookup.get();
        history.push_back(std::move(lookup));
        *out_lookup = static_cast<quor_lookup_handle_t>(block);
      }
    }
    return record(std::move(call));
  }

  quor_status_t on_add(quor_lookup_handle_t handle, const char* type_name, const char* ident,
                       const char* tag, uint32_t grouping) {
    std::lock_guard<std::mutex> guard(mutex);
    Lookup* lookup = find(handle);
    LookupCall call;
    call.kind = LookupCallKind::kAdd;
    call.lookup = lookup != nullptr ? lookup->number : 0;
    call.type_name = text(type_name);
    call.ident = text(ident);
    call.tag = text(tag);
    call.grouping = grouping;
    call.status = injected(LookupCallKind::kAdd);
    // An ident must be unique within its lookup, since data and responses are found by it. A null
    // tag is accepted and logged as "". The null test on lookup has to stand before the search.
    if (call.status == 0 && (lookup == nullptr || type_name == nullptr || ident == nullptr ||
                             lookup->find(call.ident) != nullptr)) {
      call.status = QUOR_MANAGER_E_INVALID_ARG;
    }
    if (call.status == 0) lookup->entries.push_back(Entry{call.ident, call.type_name, {}});
    return record(std::move(call));
  }

  quor_status_t on_data_add(quor_lookup_handle_t handle, const char* ident, const char* key,
                            const char* value, uint32_t ordinal) {
    std::lock_guard<std::mutex> guard(mutex);
    Lookup* lookup = find(handle);
    LookupCall call;
    call.kind = LookupCallKind::kDataAdd;
    call.lookup = lookup != nullptr ? lookup->number : 0;
    call.ident = text(ident);
    call.key = text(key);
    call.value = text(value);
    call.ordinal = ordinal;
    call.status = injected(LookupCallKind::kDataAdd);
    Entry* entry = lookup != nullptr && ident != nullptr ? lookup->find(call.ident) : nullptr;
    if (call.status == 0 && (entry == nullptr || key == nullptr || value == nullptr)) {
      call.status = QUOR_MANAGER_E_INVALID_ARG;
    }
    // Items are appended, so a repeated key keeps all its values and a rule may match any of them.
    if (call.status == 0) entry->data.push_back(DataItem{call.key, call.value, ordinal});
    return record(std::move(call));
  }

  quor_status_t on_option_set(quor_lookup_handle_t handle, const char* ident, const char* key,
                              const char* value) {
    std::lock_guard<std::mutex> guard(mutex);
    Lookup* lookup = find(handle);
    LookupCall call;
    call.kind = LookupCallKind::kOptionSet;
    call.lookup = lookup != nullptr ? lookup->number : 0;
    call.ident = text(ident);
    call.key = text(key);
    call.value = text(value);
    call.status = injected(LookupCallKind::kOptionSet);
    // A null ident is allowed and ties the option to no entry; any other ident, "" included, must
    // name an existing one. Options are only logged and do not affect the answers.
    if (call.status == 0 && (lookup == nullptr || key == nullptr || value == nullptr ||
                             (ident != nullptr && lookup->find(call.ident) == nullptr))) {
      call.status = QUOR_MANAGER_E_INVALID_ARG;
    }
    return record(std::move(call));
  }

  quor_status_t on_execute(quor_lookup_handle_t handle, quor_user_handle_t user) {
    std::function<void()> hook;
    quor_status_t status = 0;
    {
      std::lock_guard<std::mutex> guard(mutex);
      Lookup* lookup = find(handle);
      LookupCall call;
      call.kind = LookupCallKind::kExecute;
      call.lookup = lookup != nullptr ? lookup->number : 0;
      call.user = user;
      call.status = injected(LookupCallKind::kExecute);
      if (call.status == 0 && lookup == nullptr) call.status = QUOR_MANAGER_E_INVALID_ARG;
      if (call.status == 0) lookup->executed = true;
      status = record(std::move(call));
      // Copied under the lock and run after it is let go, so the hook can call this object's
      // methods without deadlock. It runs even when the execute failed, and cannot change the
      // status returned.
      hook = execute_hook;
    }
    if (hook) hook();
    return status;
  }

  // An empty type matches any type, and each key and value pair of the rule must occur in the
  // entry, in any order. A rule with k=1 matches an entry holding k=0 and k=1; an entirely empty
  // rule matches every entry.
  static bool matches(const LookupMatch& match, const Entry& entry) {
    if (!match.type_name.empty() && match.type_name != entry.type_name) return false;
    for (const auto& [key, value] : match.data) {
      bool found = false;
      for (const DataItem& item : entry.data) {
        if (item.key == key && item.value == value) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }

  // The first matching rule in the order added wins, so specific rules must go in before general
  // ones. A response is handed over with a new reference for the caller; if taking it fails,
  // out_response stays untouched.
  quor_status_t answer(const Entry& entry, quor_gdo_handle_t* out_response) {
    for (const Rule& rule : rules) {
      if (!matches(rule.match, entry)) continue;
      if (rule.response == nullptr) return rule.status;
      quor_status_t status = gdo_addref(rule.response);
      if (status == 0) *out_response = rule.response;
      return status;
    }
    if (default_response != nullptr) {
      quor_status_t status = gdo_addref(default_response);
      if (status == 0) *out_response = default_response;
      return status;
    }
    return no_answer;
  }

  quor_status_t on_response_get(quor_lookup_handle_t handle, const char* ident,
                                quor_gdo_handle_t* out_response) {
    std::lock_guard<std::mutex> guard(mutex);
    Lookup* lookup = find(handle);
    LookupCall call;
    call.kind = LookupCallKind::kResponseGet;
    call.lookup = lookup != nullptr ? lookup->number : 0;
    call.ident = text(ident);
    call.status = injected(LookupCallKind::kResponseGet);
    Entry* entry = lookup != nullptr && ident != nullptr ? lookup->find(call.ident) : nullptr;
    // A non-null entry implies a non-null lookup, so executed is never read through a null
    // pointer.
    if (call.status == 0 && (entry == nullptr || out_response == nullptr || !lookup->executed)) {
      call.status = QUOR_MANAGER_E_INVALID_ARG;
    }
    if (call.status == 0) call.status = answer(*entry, out_response);
    return record(std::move(call));
  }

  quor_status_t on_lookup_release(quor_lookup_handle_t handle) {
    std::lock_guard<std::mutex> guard(mutex);
    Lookup* lookup = find(handle);
    LookupCall call;
    call.kind = LookupCallKind::kRelease;
    call.lookup = lookup != nullptr ? lookup->number : 0;
    call.status = injected(LookupCallKind::kRelease);
    if (call.status == 0 && lookup == nullptr) call.status = QUOR_MANAGER_E_INVALID_ARG;
    // A failed release, injected ones included, leaves the handle live, and it can be released
    // again. A successful one frees the handle's block but leaves the Lookup in history.
    if (call.status == 0) {
      lookup->live = false;
      live.erase(handle);
      quor_mem_free(handle);
    }
    return record(std::move(call));
  }
};

namespace {
using Table = LookupComponentTable<ScriptedLookup::State, kSlots>;
}  // namespace

ScriptedLookup::ScriptedLookup() : state_(std::make_unique<State>()) {
  // The State must exist first, as the slot stores its address. A claim with all 16 slots taken
  // aborts, which limits how many of these objects can live at once.
  state_->slot = Table::claim(state_.get(), "ScriptedLookup");
  state_->table = Table::table(state_->slot);
}

ScriptedLookup::~ScriptedLookup() {
  clear_responses();
  // Done while state_ still exists, so that later calls through the table find an empty slot and
  // are refused instead of reaching a destroyed State.
  Table::vacate(state_->slot);
  // Handles the library never released: free their blocks (the leak was already visible).
  for (auto& [handle, lookup] : state_->live) quor_mem_free(handle);
}

void ScriptedLookup::set_capabilities(uint32_t flags) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->capabilities = flags;
}

uint32_t ScriptedLookup::capabilities() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->capabilities;
}

void ScriptedLookup::add_response(const LookupMatch& match, quor_gdo_handle_t response) {
  // The rule takes a reference of its own, so the caller may release its handle afterwards. A null
  // or dead handle aborts the process.
  if (response == nullptr || gdo_addref(response) != 0) {
    std::fprintf(stderr, "ScriptedLookup::add_response: not a live GDO\n");
    std::abort();
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->rules.push_back(State::Rule{match, response, 0});
}

void ScriptedLookup::add_response(const std::string& type_name, const std::string& key,
                                  const std::string& value, quor_gdo_handle_t response) {
  add_response(LookupMatch{type_name, {{key, value}}}, response);
}

void ScriptedLookup::add_error(const LookupMatch& match, quor_status_t status) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Goes into the same list as the response rules, so the order of the two kinds of calls decides
  // which one answers.
  state_->rules.push_back(State::Rule{match, nullptr, status});
}

void ScriptedLookup::set_default_response(quor_gdo_handle_t response) {
  // Null removes the default. The new reference is taken before the old one is dropped, so setting
  // the same handle again cannot release its last reference in between.
  if (response != nullptr && gdo_addref(response) != 0) {
    std::fprintf(stderr, "ScriptedLookup::set_default_response: not a live GDO\n");
    std::abort();
  }
  quor_gdo_handle_t previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    previous = state_->default_response;
    state_->default_response = response;
  }
  if (previous != nullptr) static_cast<void>(gdo_release(previous));
}

void ScriptedLookup::set_no_answer_status(quor_status_t status) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->no_answer = status;
}

// Takes the rules and the default out under the lock and releases their references after it. The
// no-answer status, failures, hook and log stay as they are.
void ScriptedLookup::clear_responses() {
  std::vector<State::Rule> rules;
  quor_gdo_handle_t default_response = nullptr;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    rules.swap(state_->rules);
    default_response = state_->default_response;
    state_->default_response = nullptr;
  }
  for (const State::Rule& rule : rules) {
    if (rule.response != nullptr) static_cast<void>(gdo_release(rule.response));
  }
  if (default_response != nullptr) static_cast<void>(gdo_release(default_response));
}

// Replaces the earlier failure of this kind but keeps its call count. After three creates, nth 4
// hits the next one, while nth 1 no longer fires unless reset_failures comes first.
void ScriptedLookup::fail_call(LookupCallKind kind, quor_status_t status, uint32_t nth) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  State::Failure& failure = state_->failures[static_cast<size_t>(kind)];
  failure.status = status;
  failure.nth = nth;
}

void ScriptedLookup::reset_failures() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Clears the call counts as well as the statuses, so nth starts from 1 again.
  state_->failures = {};
}

void ScriptedLookup::set_execute_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->execute_hook = std::move(hook);
}

std::vector<LookupCall> ScriptedLookup::calls() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->calls;
}

std::vector<LookupCall> ScriptedLookup::calls_of(LookupCallKind kind) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  std::vector<LookupCall> selected;
  for (const LookupCall& call : state_->calls) {
    if (call.kind == kind) selected.push_back(call);
  }
  return selected;
}

// Empties the log only; lookup numbers, failure counts and the data behind data_of carry on.
void ScriptedLookup::clear_calls() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->calls.clear();
}

std::vector<ScriptedLookup::DataItem> ScriptedLookup::data_of(const std::string& ident) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Newest lookup first, released ones included. The search ends at the first one that has the
  // ident, even if its data is empty, so an empty result does not tell that case from an unknown
  // ident.
  for (auto it = state_->history.rbegin(); it != state_->history.rend(); ++it) {
    if (State::Entry* entry = (*it)->find(ident)) return entry->data;
  }
  return {};
}

std::vector<uint32_t> ScriptedLookup::factory_flags() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->factory_flags;
}

uint32_t ScriptedLookup::get_capabilities_calls() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->capability_calls;
}

uint32_t ScriptedLookup::tables_live() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->tables_live;
}

uint32_t ScriptedLookup::lookups_live() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return static_cast<uint32_t>(state_->live.size());
}

quor_manager_component_t ScriptedLookup::component() {
  // Carries a plain pointer to this object, which must therefore outlive any use of the component.
  return quor_manager_component_t{&ScriptedLookup::factory, this};
}

quor_status_t ScriptedLookup::factory(void* context, uint32_t flags, const void** out_table) {
  if (context == nullptr || out_table == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  // The context must be the pointer component() put there, as the cast does not check it.
  State* state = static_cast<ScriptedLookup*>(context)->state_.get();
  std::lock_guard<std::mutex> guard(state->mutex);
  state->factory_flags.push_back(flags);
  // Each successful call hands out the same table address and counts once, to be balanced by one
  // on_release_table.
  state->tables_live += 1;
  *out_table = &state->table;
  return 0;
}

}  // namespace orvex::platform
