// The containers and xrt_sort against the standard library on the same data, in one binary:
// vector push, sorted insert and search; hashtable insert and find (single- and multi-value);
// hashmap insert and find; sort of 4-byte and 16-byte elements.
//
// Pairs share a name prefix: BM_<work>_xrt and BM_<work>_std (and _std_inline where the standard
// library inlines a comparator that the container calls through a pointer). After the runs the
// xrt/std time ratio of every pair is printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quor_manager.h"
#include "support/xrt_hashmap.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_package.h"
#include "support/xrt_sort.h"
#include "support/xrt_vector.h"
#include "support_main.h"

namespace {

using namespace orvex;

// Element handles carrying their key in their address (never dereferenced).
void* handle_of(uint32_t key) { return reinterpret_cast<void*>(uintptr_t{key} * 16 + 16); }
// Inverts handle_of: key 5 becomes address 5 * 16 + 16 = 96, and 96 / 16 - 1 gives 5 again. The
// added 16 keeps key 0 from turning into a null handle, so both functions must change together.
uint32_t key_of(const void* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) / 16 - 1);
}

// One comparator, shared by both sides, called through a pointer as the containers call it.
int compare_handles_by_key(const void* a, const void* b) {
  // The keys are compared rather than subtracted, because an unsigned difference could wrap and
  // give the wrong sign.
  uint32_t x = key_of(a);
  uint32_t y = key_of(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
using CompareFn = int (*)(const void*, const void*);
CompareFn volatile g_compare = compare_handles_by_key;  // keeps the std side indirect as well

// The generator has a fixed seed, so two benchmarks that pass the same seed and count work on
// identical handles in identical order. Handles may repeat.
std::vector<void*> random_handles(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<void*> handles(count);
  // The modulus keeps keys at or below 0x0FFFFFFE, whose address 0xFFFFFFF0 still fits in 32 bits,
  // so handle_of and key_of lose nothing.
  for (auto& h : handles) h = handle_of(static_cast<uint32_t>(rng() % 0x0FFFFFFF));
  return handles;
}

// Makes keys that share a 15-character prefix and differ in a random hex word and their index. The
// index makes them distinct even if the generator repeats a word, and the insert and find
// benchmarks count on that. At 25 characters or more they exceed the usual short-string buffers,
// so a std::string copy of one allocates.
std::vector<std::string> make_keys(size_t count) {
  std::vector<std::string> keys(count);
  std::mt19937 rng(7);
  for (size_t i = 0; i < count; ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "quor_val_track_%08x_%zu", static_cast<unsigned>(rng()),
                  i);
    keys[i] = buffer;
  }
  return keys;
}

// Stops the program at the first failed call, so no time is reported for work that was not done.
// It also runs inside the timed loops, where it adds one branch per call to the xrt side.
void check(Status status) {
  if (!status.ok()) {
    std::fprintf(stderr, "container failure 0x%08x\n", status.code());
    std::abort();
  }
}

// ---------------------------------------------------------------------------------------------
// Vector push (append) of N handles, including creation and destruction.

void BM_VectorPush_xrt(benchmark::State& state) {
  // The input is made before the loop and stays untimed. Seed 1 is shared with the std twin, so
  // both append the same handles.
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    XrtVector* v = nullptr;
    check(xrt_vector_create(&v, 0, nullptr, nullptr));
    for (void* h : handles) check(xrt_vector_add(v, h));
    benchmark::DoNotOptimize(v);
    check(xrt_vector_destroy(v));
  }
  // Each iteration handles N elements, so the reported rate is per element and can be compared
  // between sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_VectorPush_std(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    std::vector<void*> v;
    // No reserve is made, so the reallocations as the vector grows are part of the measured time.
    for (void* h : handles) v.push_back(h);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorPush_xrt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_VectorPush_std)->Arg(1000)->Arg(100000);

// ---------------------------------------------------------------------------------------------
// Sorted insertion of N random handles (equal keys ordered by handle).

void BM_SortedInsert_xrt(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 2);
  for (auto _ : state) {
    XrtVector* v = nullptr;
    // With the sorted flag and a comparator, each add has to place its handle in order, so the
    // vector is sorted after every insertion and no separate sort follows.
    check(xrt_vector_create(&v, kXrtContainerSorted, compare_handles_by_key, nullptr));
    for (void* h : handles) check(xrt_vector_add(v, h));
    benchmark::DoNotOptimize(v);
    check(xrt_vector_destroy(v));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The same order kept in a std::vector: binary search with the same comparator, then insert.
void BM_SortedInsert_std(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 2);
  // The volatile pointer is read once, before timing. The compiler can't tell which function it
  // holds and so can't inline the comparator, while the loop is spared a volatile load on every
  // comparison.
  CompareFn compare = g_compare;
  // Equal keys fall back to the address, compared as integers because ordering unrelated pointers
  // with < is unspecified. Two identical handles give false both ways, as a strict weak ordering
  // requires.
  auto less = [compare](void* a, void* b) {
    int result = compare(a, b);
    return result != 0 ? result < 0
                       : reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
  };
  for (auto _ : state) {
    std::vector<void*> v;
    // Each insertion shifts the elements behind its place, on average half of those present, so
    // the moves grow with the square of N: about N * N / 4, or 100 million for N = 20000.
    for (void* h : handles) v.insert(std::lower_bound(v.begin(), v.end(), h, less), h);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The same input in a node-based tree: nothing is shifted, but each element costs an allocation. A
// multiset is needed because handles can repeat and a set would drop the repeats, leaving fewer
// elements than the vectors hold.
void BM_SortedInsert_std_multiset(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 2);
  CompareFn compare = g_compare;
  auto less = [compare](const void* a, const void* b) { return compare(a, b) < 0; };
  for (auto _ : state) {
    std::multiset<void*, decltype(less)> s(less);
    for (void* h : handles) s.insert(h);
    benchmark::DoNotOptimize(&s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedInsert_xrt)->Arg(1000)->Arg(20000);
BENCHMARK(BM_SortedInsert_std)->Arg(1000)->Arg(20000);
BENCHMARK(BM_SortedInsert_std_multiset)->Arg(1000)->Arg(20000);

// ---------------------------------------------------------------------------------------------
// Search of every element of a sorted vector of N handles.

void BM_VectorFind_xrt(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 3);
  XrtVector* v = nullptr;
  // The vector is filled unsorted and sorted once, all outside the timed loop. The find call takes
  // no comparator, so the one given here must agree with the one given to the sort, or searches
  // would run against a different order.
  check(xrt_vector_create(&v, 0, compare_handles_by_key, nullptr));
  for (void* h : handles) check(xrt_vector_add(v, h));
  check(xrt_vector_sort(v, compare_handles_by_key, true));
  for (auto _ : state) {
    // The handles are searched in their original random order, not in sorted order, so successive
    // searches land far apart. Every one is present, and check would abort on a failed find.
    for (void* h : handles) {
      uint32_t index = 0;
      check(xrt_vector_find(v, h, &index));
      benchmark::DoNotOptimize(index);
    }
  }
  check(xrt_vector_destroy(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_VectorFind_std(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 3);
  CompareFn compare = g_compare;
  auto less = [compare](const void* a, const void* b) { return compare(a, b) < 0; };
  // A copy is sorted and handles itself keeps its random order, so the queries come in the same
  // sequence as on the xrt side.
  std::vector<void*> v = handles;
  std::sort(v.begin(), v.end(), less);
  for (auto _ : state) {
    for (void* h : handles) {
      // lower_bound gives the first element not less than h. That is a match without a further
      // equality test, since every handle searched is in v.
      auto at = std::lower_bound(v.begin(), v.end(), h, less);
      benchmark::DoNotOptimize(at);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorFind_xrt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_VectorFind_std)->Arg(1000)->Arg(100000);

// ---------------------------------------------------------------------------------------------
// Hashtable: insert N distinct keys (key copied, value held by reference), then find them all.

void BM_HashtableInsert_xrt(benchmark::State& state) {
  // The first argument is the number of keys, the second the table's flags.
  auto keys = make_keys(static_cast<size_t>(state.range(0)));
  auto flags = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    XrtHashtable* t = nullptr;
    check(xrt_hashtable_create(&t, flags, nullptr));
    // The stored value is the address of the key's own string. keys is not changed after this and
    // outlives the table, so these addresses stay valid.
    for (const auto& k : keys) check(xrt_hashtable_insert(t, k.c_str(), &k, 8, false));
    benchmark::DoNotOptimize(t);
    check(xrt_hashtable_destroy(t));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_HashtableInsert_std(benchmark::State& state) {
  auto keys = make_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, const void*> m;
    // The keys are distinct, so every emplace adds an entry. The map starts empty without a
    // reserve, which puts its rehashing into the measured time.
    for (const auto& k : keys) m.emplace(k, &k);
    benchmark::DoNotOptimize(&m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Flags: 0x10 case-sensitive (the std map's rule), 0x00 case-insensitive.
BENCHMARK(BM_HashtableInsert_xrt)->Args({1000, 0x10})->Args({100000, 0x10})->Args({100000, 0x00});
BENCHMARK(BM_HashtableInsert_std)->Arg(1000)->Arg(100000);

void BM_HashtableFind_xrt(benchmark::State& state) {
  auto keys = make_keys(static_cast<size_t>(state.range(0)));
  auto flags = static_cast<uint32_t>(state.range(1));
  XrtHashtable* t = nullptr;
  check(xrt_hashtable_create(&t, flags, nullptr));
  // Filling happens once, before the loop, so only lookups are timed, and all of them are hits.
  for (const auto& k : keys) check(xrt_hashtable_insert(t, k.c_str(), &k, 8, false));
  for (auto _ : state) {
    for (const auto& k : keys) {
      void* data = nullptr;
      check(xrt_hashtable_get(t, k.c_str(), 0, &data, nullptr));
      benchmark::DoNotOptimize(data);
    }
  }
  check(xrt_hashtable_destroy(t));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_HashtableFind_std(benchmark::State& state) {
  auto keys = make_keys(static_cast<size_t>(state.range(0)));
  std::unordered_map<std::string, const void*> m;
  for (const auto& k : keys) m.emplace(k, &k);
  // The table is asked with C texts, as the library asks it; the std map needs a std::string.
  for (auto _ : state) {
    for (const auto& k : keys) {
      // k already is a std::string, so the lookup builds no temporary and the conversion from a C
      // text is not part of this time.
      auto found = m.find(k);
      // The result is dereferenced without a test against end(), which holds only because every
      // key was inserted above.
      benchmark::DoNotOptimize(found->second);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashtableFind_xrt)->Args({1000, 0x10})->Args({100000, 0x10})->Args({100000, 0x00});
BENCHMARK(BM_HashtableFind_std)->Arg(1000)->Arg(100000);

// Multi-value: N/4 keys with four values each, in insertion order of the values.
void BM_HashtableMultiInsert_xrt(benchmark::State& state) {
  // N = 100000 gives 25000 keys, and four rounds make 100000 insertions, matching the item count
  // below. N has to be a multiple of 4: 1002 would insert 1000 values but count 1002.
  auto keys = make_keys(static_cast<size_t>(state.range(0)) / 4);
  for (auto _ : state) {
    XrtHashtable* t = nullptr;
    check(xrt_hashtable_create(&t, kXrtHashtableMultiValue | kXrtHashtableCaseSensitive, nullptr));
    // The rounds are the outer loop, so a key's second value comes only after every key has its
    // first. Rounds two to four therefore always meet a key that is already in the table.
    for (int round = 0; round < 4; ++round) {
      for (const auto& k : keys) check(xrt_hashtable_insert(t, k.c_str(), &k, 8, false));
    }
    benchmark::DoNotOptimize(t);
    check(xrt_hashtable_destroy(t));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_HashtableMultiInsert_std(benchmark::State& state) {
  auto keys = make_keys(static_cast<size_t>(state.range(0)) / 4);
  for (auto _ : state) {
    // A multimap is needed here: unordered_map would discard the values of the last three rounds.
    std::unordered_multimap<std::string, const void*> m;
    for (int round = 0; round < 4; ++round) {
      for (const auto& k : keys) m.emplace(k, &k);
    }
    benchmark::DoNotOptimize(&m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashtableMultiInsert_xrt)->Arg(100000);
BENCHMARK(BM_HashtableMultiInsert_std)->Arg(100000);

// ---------------------------------------------------------------------------------------------
// Hashmap: insert N random non-zero 32-bit keys, then find them all.

std::vector<uint32_t> random_keys(size_t count) {
  std::mt19937 rng(11);
  std::vector<uint32_t> keys(count);
  // Setting the lowest bit rules out zero but also merges neighbours: draws 8 and 9 both become 9.
  for (auto& k : keys) k = static_cast<uint32_t>(rng()) | 1u;
  // unique removes only adjacent repeats, hence the sort before it. The shuffle afterwards
  // restores a random order, since ascending keys would be an unusual pattern for a hash
  // container. The result can be shorter than count, so callers count items with keys.size().
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

void BM_HashmapInsert_xrt(benchmark::State& state) {
  auto keys = random_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    XrtHashmap* m = nullptr;
    check(xrt_hashmap_create(&m, 0, nullptr));
    // Each key is stored as its own value. The keys are distinct, so every set adds an entry and
    // none overwrites one.
    for (uint32_t k : keys) check(xrt_hashmap_set(m, k, k));
    benchmark::DoNotOptimize(m);
    check(xrt_hashmap_destroy(m));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
void BM_HashmapInsert_std(benchmark::State& state) {
  auto keys = random_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<uint32_t, uint32_t> m;
    for (uint32_t k : keys) m.emplace(k, k);
    benchmark::DoNotOptimize(&m);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_HashmapInsert_xrt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashmapInsert_std)->Arg(1000)->Arg(100000);

void BM_HashmapFind_xrt(benchmark::State& state) {
  auto keys = random_keys(static_cast<size_t>(state.range(0)));
  XrtHashmap* m = nullptr;
  check(xrt_hashmap_create(&m, 0, nullptr));
  for (uint32_t k : keys) check(xrt_hashmap_set(m, k, k));
  for (auto _ : state) {
    for (uint32_t k : keys) {
      // Lookups follow the insertion order of the shuffled keys, and check aborts if one of them
      // is missing.
      uint32_t value = 0;
      check(xrt_hashmap_get(m, k, &value));
      benchmark::DoNotOptimize(value);
    }
  }
  check(xrt_hashmap_destroy(m));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
void BM_HashmapFind_std(benchmark::State& state) {
  auto keys = random_keys(static_cast<size_t>(state.range(0)));
  std::unordered_map<uint32_t, uint32_t> m;
  for (uint32_t k : keys) m.emplace(k, k);
  for (auto _ : state) {
    for (uint32_t k : keys) {
      // Every key was inserted before the loop, so find can't return end() and the dereference
      // below is valid.
      auto found = m.find(k);
      benchmark::DoNotOptimize(found->second);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_HashmapFind_xrt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashmapFind_std)->Arg(1000)->Arg(100000);

// ---------------------------------------------------------------------------------------------
// Sort of N elements: 4-byte keys and 16-byte records keyed by their first word.

struct Record {
  // Must stay the first member: compare_u32 and random_elements reach the key through the first
  // four bytes of the element.
  uint32_t key;
  // Payload that brings the record to 16 bytes, so the sort moves four times as much per element.
  // It takes no part in the comparison and stays zero.
  uint32_t a, b, c;
};

// Reads the first four bytes of each element, so one function serves both uint32_t and Record. The
// third parameter is the context pointer of the sort's comparator signature and is ignored.
int compare_u32(const void* a, const void* b, void*) {
  uint32_t x;
  uint32_t y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : (x > y ? 1 : 0);
}
using SortCompareFn = int (*)(const void*, const void*, void*);
SortCompareFn volatile g_sort_compare = compare_u32;

// T must be trivially copyable and at least four bytes long. The fixed seed gives every sort
// benchmark of one size the same key sequence, whatever its element type.
template <class T>
std::vector<T> random_elements(size_t count) {
  std::mt19937 rng(5);
  std::vector<T> values(count);
  for (auto& v : values) {
    uint32_t key = static_cast<uint32_t>(rng());
    // Only the key is written; the rest of a Record keeps the zeros from the vector's
    // value-initialization.
    std::memcpy(&v, &key, 4);
  }
  return values;
}

template <class T>
void BM_Sort_xrt(benchmark::State& state) {
  auto original = random_elements<T>(static_cast<size_t>(state.range(0)));
  std::vector<T> values;
  for (auto _ : state) {
    // The sort works in place, so the unsorted data is restored before each iteration with the
    // clock stopped. Without this, every iteration after the first would sort data already in
    // order.
    state.PauseTiming();
    values = original;
    state.ResumeTiming();
    check(xrt_sort(values.data(), values.size(), sizeof(T), compare_u32, nullptr));
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// std::sort calling the same comparator through a pointer.
template <class T>
void BM_Sort_std(benchmark::State& state) {
  auto original = random_elements<T>(static_cast<size_t>(state.range(0)));
  SortCompareFn compare = g_sort_compare;
  std::vector<T> values;
  for (auto _ : state) {
    state.PauseTiming();
    values = original;
    state.ResumeTiming();
    // The lambda turns the three-way result into the strict less-than that std::sort requires;
    // equal keys give false.
    std::sort(values.begin(), values.end(),
              [compare](const T& a, const T& b) { return compare(&a, &b, nullptr) < 0; });
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// std::sort with the comparison inlined (a bound no pointer-comparator sort can reach).
template <class T>
void BM_Sort_std_inline(benchmark::State& state) {
  auto original = random_elements<T>(static_cast<size_t>(state.range(0)));
  std::vector<T> values;
  for (auto _ : state) {
    state.PauseTiming();
    values = original;
    state.ResumeTiming();
    // Reads the same first word as compare_u32, so the resulting key order is the same and only
    // the cost of the call differs.
    std::sort(values.begin(), values.end(), [](const T& a, const T& b) {
      uint32_t x;
      uint32_t y;
      std::memcpy(&x, &a, 4);
      std::memcpy(&y, &b, 4);
      return x < y;
    });
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_Sort_xrt, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_Sort_std, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_Sort_std_inline, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_Sort_xrt, Record)->Arg(100000);
BENCHMARK_TEMPLATE(BM_Sort_std, Record)->Arg(100000);
BENCHMARK_TEMPLATE(BM_Sort_std_inline, Record)->Arg(100000);

// Vector sort (handles, with the handle tie-break) against std::sort of the same handles.
void BM_VectorSort_xrt(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 9);
  for (auto _ : state) {
    state.PauseTiming();
    // A new vector is built for each iteration, since sorting leaves the old one in order.
    // Creating, filling and destroying it happen with the clock stopped, leaving only the sort in
    // the measured time.
    XrtVector* v = nullptr;
    check(xrt_vector_create(&v, 0, nullptr, nullptr));
    for (void* h : handles) check(xrt_vector_add(v, h));
    state.ResumeTiming();
    check(xrt_vector_sort(v, compare_handles_by_key, true));
    state.PauseTiming();
    check(xrt_vector_destroy(v));
    // The clock must be running again when the iteration ends, because the next one begins by
    // pausing it.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_VectorSort_std(benchmark::State& state) {
  auto handles = random_handles(static_cast<size_t>(state.range(0)), 9);
  CompareFn compare = g_compare;
  std::vector<void*> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = handles;
    state.ResumeTiming();
    // Applies the same rule as the xrt sort above, key first and then address, so both sides
    // produce the same sequence.
    std::sort(v.begin(), v.end(), [compare](void* a, void* b) {
      int result = compare(a, b);
      return result != 0 ? result < 0
                         : reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorSort_xrt)->Arg(100000);
BENCHMARK(BM_VectorSort_std)->Arg(100000);

}  // namespace

// The shared support_main replaces BENCHMARK_MAIN, which would run the benchmarks but print no
// ratios between the pairs.
int main(int argc, char** argv) { return bench::support_main(argc, argv, nullptr); }
