// Slot tables of the test components. A component's interface table holds plain function
// pointers without a context, so each live instance takes one of a fixed number of slots and its
// table is made of thunks bound to that slot at compile time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvex::platform {

template <class State, size_t N>
using ComponentSlots = std::array<std::atomic<State*>, N>;

// Claims a free slot for state and returns its index; aborts when all N are taken (a test that
// keeps more instances alive at once than the component offers).
template <class State, size_t N>
size_t claim_slot(ComponentSlots<State, N>& slots, State* state, const char* component) {
  for (size_t i = 0; i < N; ++i) {
    State* expected = nullptr;
    if (slots[i].compare_exchange_strong(expected, state)) return i;
  }
  std::fprintf(stderr, "%s: more than %zu instances at once\n", component, N);
  std::abort();
}

// The table of the slot: Thunks<S>::table() for the slot's index S.
template <class Table, template <size_t> class Thunks, size_t... S>
Table slot_table(size_t slot, std::index_sequence<S...> /*slots*/) {
  Table tables[] = {Thunks<S>::table()...};
  return tables[slot];
}

}  // namespace orvex::platform
