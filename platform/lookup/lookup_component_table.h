// The interface table of a lookup component. The table's functions carry no context, so each live
// component takes one of N slots and hands out a table of thunks bound to that slot at compile
// time. Every thunk forwards its call, arguments unchanged, to the State in its slot; a call on a
// slot that no component holds (a table used after its component went) is refused with
// QUOR_MANAGER_E_INVALID_ARG.
//
// State has one handler per table function, taking that function's arguments:
//   on_release_table(table)                  on_capabilities(out_flags)
//   on_create(reserved_a, reserved_b, out)   on_add(lookup, type, ident, tag, grouping)
//   on_data_add(lookup, ident, key, value, ordinal)
//   on_option_set(lookup, ident, key, value) on_execute(lookup, user)
//   on_response_get(lookup, ident, out)      on_lookup_release(lookup)
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "component_slots.h"
#include "quor_manager.h"

namespace orvex::platform {

template <class State, size_t N>
class LookupComponentTable {
 public:
  // Claims a free slot for state and returns its index; aborts when all N are taken.
  static size_t claim(State* state, const char* component) {
    return claim_slot(slots, state, component);
  }
  // Empties the slot: calls through its table are refused from now on.
  static void vacate(size_t slot) { slots[slot].store(nullptr); }
  // The table whose functions are bound to slot.
  static quor_lookup_interface_t table(size_t slot) {
    return slot_table<quor_lookup_interface_t, Thunks>(slot, std::make_index_sequence<N>{});
  }

 private:
  static inline ComponentSlots<State, N> slots{};

  template <size_t S>
  struct Thunks {
    static State* state() { return slots[S].load(); }
    static quor_status_t release(const quor_lookup_interface_t* table) {
      State* s = state();
      return s != nullptr ? s->on_release_table(table) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t capabilities(const quor_lookup_interface_t* /*table*/,
                                      uint32_t* out_flags) {
      State* s = state();
      return s != nullptr ? s->on_capabilities(out_flags) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t create(uint32_t a, uint32_t b, quor_lookup_handle_t* out) {
      State* s = state();
      return s != nullptr ? s->on_create(a, b, out) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t add(quor_lookup_handle_t h, const char* type, const char* ident,
                             const char* tag, uint32_t grouping) {
      State* s = state();
      return s != nullptr ? s->on_add(h, type, ident, tag, grouping) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t data_add(quor_lookup_handle_t h, const char* ident, const char* key,
                                  const char* value, uint32_t ordinal) {
      State* s = state();
      return s != nullptr ? s->on_data_add(h, ident, key, value, ordinal)
                          : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t option_set(quor_lookup_handle_t h, const char* ident, const char* key,
                                    const char* value) {
      State* s = state();
      return s != nullptr ? s->on_option_set(h, ident, key, value) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t execute(quor_lookup_handle_t h, quor_user_handle_t user) {
      State* s = state();
      return s != nullptr ? s->on_execute(h, user) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t response_get(quor_lookup_handle_t h, const char* ident,
                                      quor_gdo_handle_t* out) {
      State* s = state();
      return s != nullptr ? s->on_response_get(h, ident, out) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_status_t lookup_release(quor_lookup_handle_t h) {
      State* s = state();
      return s != nullptr ? s->on_lookup_release(h) : QUOR_MANAGER_E_INVALID_ARG;
    }
    static quor_lookup_interface_t table() {
      quor_lookup_interface_t t{};
      t.release = release;
      t.get_capabilities = capabilities;
      t.lookup_create = create;
      t.lookup_add = add;
      t.data_add = data_add;
      t.option_set = option_set;
      t.execute = execute;
      t.response_get = response_get;
      t.lookup_release = lookup_release;
      return t;
    }
  };
};

}  // namespace orvex::platform
