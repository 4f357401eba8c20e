// xrt_hashtable: string-keyed hash table with multi-value keys and insertion-order iteration.
//
// Each distinct key has one entry, allocated in one block with the key's first value record, that
// value's copied bytes and the copied key. Entries sit in a bucket chain (linked both ways, so that
// removal takes constant time) and in one insertion-order list. Further values of a key are
// separately allocated records in the entry's value array.
#include "support/xrt_hashtable.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"

namespace orvex {

namespace {

struct HtValue {
  void* data;
  uint32_t size;
  uint8_t copied;      // data bytes copied; they live right after the record
  uint8_t separate;    // the record is its own allocation
  uint8_t handed_out;  // a getter has returned this value
};

struct HtEntry {
  uint32_t hash;
  uint32_t key_length;  // bytes before the key's NUL, so that most mismatches cost no compare
  const char* key;
  HtEntry* chain_next;
  HtEntry* chain_prev;
  HtEntry* order_next;
  HtEntry* order_prev;
  HtValue** values;
  uint32_t capacity;
  uint32_t count;
  uint8_t array_owned;  // 0 while values is the inline slot
  HtValue* inline_slot;
  HtValue inline_value;
};

// Element sizes of the bucket array and of the value-pointer arrays: both hold pointers.
// clang-tidy's sizeof-expression check takes sizeof of a pointer to a record for a mistaken
// sizeof of the record, and clang-tidy 14 cannot turn that part off, hence the markers.
constexpr size_t kEntryRefSize = sizeof(HtEntry*);  // NOLINT(bugprone-sizeof-expression)
constexpr size_t kValueRefSize = sizeof(HtValue*);  // NOLINT(bugprone-sizeof-expression)

}  // namespace

struct XrtHashtable {
  uint32_t type_tag;
  XrtCritsec* lock;
  uint32_t flags;
  XrtHashtableDeleteFn delete_fn;
  HtEntry* first;
  HtEntry* last;
  uint32_t total;
  HtEntry* cursor;  // NULL: the first entry
  uint32_t cursor_base;
  HtValue** deferred;
  uint32_t deferred_capacity;
  uint32_t deferred_count;
  uint32_t bucket_count;
  uint32_t nonempty;
  uint32_t collisions;
  HtEntry** buckets;
};

namespace {

using container_detail::LockScope;

constexpr const char* kUnit = "xrt_hashtable";
constexpr uint32_t kMinBuckets = 16;
constexpr uint32_t kMaxBuckets = 0x80000000u;

bool case_sensitive(const XrtHashtable* t) { return (t->flags & kXrtHashtableCaseSensitive) != 0; }

constexpr uint32_t fold_byte(uint32_t c) { return c - 'a' < 26u ? c - ('a' - 'A') : c; }

// Keys are read eight bytes at a time; in a word the key's first byte is the lowest.
uint64_t load_word(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// fold_byte on each byte of a word: the bytes a-z (and no others, bytes of 0x80 and above
// included) lose their 0x20 bit. The per-byte sums cannot carry into the next byte.
constexpr uint64_t fold_word(uint64_t word) {
  uint64_t low = word & ~kHighBits;
  uint64_t from_a = low + kEveryByte * (0x80u - 'a');
  uint64_t past_z = low + kEveryByte * (0x80u - 'z' - 1);
  uint64_t letters = from_a & ~past_z & ~word & kHighBits;
  return word ^ (letters >> 2);
}

// The djb2 sum of a word's eight bytes, b0 * 33^7 + b1 * 33^6 + ... + b7 (b0 the lowest byte),
// modulo 2^32, with three multiplications: neighbouring bytes are combined in 16-bit lanes
// (b * 33 + b' stays below 2^14), then neighbouring pairs in 32-bit lanes (below 2^24).
constexpr uint32_t word_sum(uint64_t word) {
  constexpr uint64_t kByteLanes = 0x00FF00FF00FF00FFull;
  constexpr uint64_t kPairLanes = 0x0000FFFF0000FFFFull;
  uint64_t pairs = (word & kByteLanes) * 33u + ((word >> 8) & kByteLanes);
  uint64_t quads = (pairs & kPairLanes) * 1089u + ((pairs >> 16) & kPairLanes);
  return static_cast<uint32_t>(quads) * 1185921u + static_cast<uint32_t>(quads >> 32);
}

// 33^n modulo 2^32 for n = 0 .. 16.
constexpr std::array<uint32_t, 17> kPowersOf33 = [] {
  std::array<uint32_t, 17> powers{};
  uint32_t power = 1;
  for (uint32_t& p : powers) {
    p = power;
    power *= 33u;
  }
  return powers;
}();
static_assert(kPowersOf33[7] == 0xEC41D4E1u && kPowersOf33[8] == 0x747C7101u);

#if defined(__SSE2__)
// Sixteen key bytes at a time where every x86-64 processor can: the same sum as word_sum over
// b0 .. b15 (weights 33^15 .. 1). Bytes become 16-bit lanes; pmaddwd forms b * 33 + b' of each
// pair (below 2^14), which packs back into 16-bit lanes, and again p * 1089 + p' of each pair of
// pairs (below 2^24); the four quads take their powers 33^12, 33^8, 33^4 and 1 in 64-bit products
// whose low halves are added modulo 2^32.
inline uint32_t block_sum(__m128i bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i pair_weights = _mm_set1_epi32(0x00010021);  // 33 on the first of a pair, 1
  const __m128i quad_weights = _mm_set1_epi32(0x00010441);  // 1089, 1
  __m128i first = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), pair_weights);
  __m128i second = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), pair_weights);
  __m128i quads = _mm_madd_epi16(_mm_packs_epi32(first, second), quad_weights);
  const __m128i even_powers =
      _mm_set_epi32(0, static_cast<int>(kPowersOf33[4]), 0, static_cast<int>(kPowersOf33[12]));
  const __m128i odd_powers = _mm_set_epi32(0, 1, 0, static_cast<int>(kPowersOf33[8]));
  __m128i sums = _mm_add_epi64(_mm_mul_epu32(quads, even_powers),
                               _mm_mul_epu32(_mm_srli_epi64(quads, 32), odd_powers));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
}

// fold_word on sixteen bytes: the bytes a-z lose their 0x20 bit (signed compares after moving
// the byte range by 0x80).
inline __m128i fold_block(__m128i bytes) {
  __m128i shifted = _mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80)));
  __m128i from_a = _mm_cmpgt_epi8(shifted, _mm_set1_epi8(static_cast<char>(('a' - 1) ^ 0x80)));
  __m128i to_z = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(('z' + 1) ^ 0x80)), shifted);
  return _mm_xor_si128(bytes, _mm_and_si128(_mm_and_si128(from_a, to_z), _mm_set1_epi8(0x20)));
}

// Sixteen zero bytes, then sixteen 0xFF: read at offset n, a mask that keeps the last n of
// sixteen bytes.
alignas(16) constexpr unsigned char kLastBytesMask[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// djb2 of a key of sixteen bytes or more, sixteen at a time; the last partial block is read as
// the key's final sixteen bytes with those already hashed masked to zero.
template <bool Fold>
[[gnu::always_inline]] inline uint32_t djb2_blocks(const unsigned char* p, size_t length) {
  auto folded = [](__m128i bytes) { return Fold ? fold_block(bytes) : bytes; };
  uint32_t hash = 5381;
  size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    hash = hash * kPowersOf33[16] + block_sum(folded(bytes));
  }
  size_t rest = length - i;
  if (rest != 0) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + length - 16));
    __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastBytesMask + rest));
    hash = hash * kPowersOf33[rest] + block_sum(folded(_mm_and_si128(bytes, keep)));
  }
  return hash;
}
#endif

// djb2 (hash = hash * 33 + byte, from 5381) over the key's bytes, letters a-z folded to A-Z when
// Fold. Keys of eight bytes and more go a word at a time (sixteen bytes at a time from sixteen
// where the processor has SSE2), the last partial word read as the key's final eight bytes with
// those already hashed masked to zero (a zero byte in front adds nothing); the result is the
// same as byte by byte.
template <bool Fold>
[[gnu::always_inline]] inline uint32_t djb2(const unsigned char* p, size_t length) {
  uint32_t hash = 5381;
  if (length < 8) {
    for (size_t i = 0; i < length; ++i) hash = hash * 33u + (Fold ? fold_byte(p[i]) : p[i]);
    return hash;
  }
#if defined(__SSE2__)
  if (length >= 16) return djb2_blocks<Fold>(p, length);
#endif
  auto folded = [](uint64_t word) { return Fold ? fold_word(word) : word; };
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    hash = hash * kPowersOf33[8] + word_sum(folded(load_word(p + i)));
  }
  size_t rest = length - i;
  if (rest != 0) {
    uint64_t word = load_word(p + length - 8) & (~uint64_t{0} << (8 * (8 - rest)));
    hash = hash * kPowersOf33[rest] + word_sum(folded(word));
  }
  return hash;
}

// Keys of equal length: the same bytes, or the same after folding when Fold. Words are compared
// first as they stand, so that a case-insensitive match of identical spellings folds nothing.
template <bool Fold>
[[gnu::always_inline]] inline bool same_key(const unsigned char* a, const unsigned char* b,
                                            size_t length) {
  if (length < 8) {
    for (size_t i = 0; i < length; ++i) {
      if (a[i] != b[i] && (!Fold || fold_byte(a[i]) != fold_byte(b[i]))) return false;
    }
    return true;
  }
#if defined(__SSE2__)
  if (length >= 16) {
    auto same_block = [](const unsigned char* x, const unsigned char* y) {
      __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(u, v)) == 0xFFFF) return true;
      return Fold && _mm_movemask_epi8(_mm_cmpeq_epi8(fold_block(u), fold_block(v))) == 0xFFFF;
    };
    for (size_t i = 0; i + 16 < length; i += 16) {
      if (!same_block(a + i, b + i)) return false;
    }
    return same_block(a + length - 16, b + length - 16);
  }
#endif
  auto same_word = [](uint64_t x, uint64_t y) {
    return x == y || (Fold && fold_word(x) == fold_word(y));
  };
  for (size_t i = 0; i + 8 < length; i += 8) {
    if (!same_word(load_word(a + i), load_word(b + i))) return false;
  }
  // The last eight bytes, overlapping the words already compared when the length is no multiple
  // of eight.
  return same_word(load_word(a + length - 8), load_word(b + length - 8));
}

}  // namespace

uint32_t xrt_hashtable_hash(const char* key, size_t length, bool case_sensitive) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  return case_sensitive ? djb2<false>(bytes, length) : djb2<true>(bytes, length);
}

namespace {

// The entry of the key whose hash and length are given, in a table that folds keys (Fold) or
// not; each variant is compiled on its own so that the other's work costs it nothing.
template <bool Fold>
[[gnu::always_inline]] inline HtEntry* find_in_chain(const XrtHashtable* t, uint32_t hash,
                                                     const char* key, size_t length) {
  if (t->bucket_count == 0) return nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  for (HtEntry* e = t->buckets[hash & (t->bucket_count - 1)]; e != nullptr; e = e->chain_next) {
    if (e->hash != hash || e->key_length != length) continue;
    if (same_key<Fold>(reinterpret_cast<const unsigned char*>(e->key), bytes, length)) return e;
  }
  return nullptr;
}

HtEntry* find_entry(const XrtHashtable* t, uint32_t hash, const char* key, size_t length) {
  return case_sensitive(t) ? find_in_chain<false>(t, hash, key, length)
                           : find_in_chain<true>(t, hash, key, length);
}

// Measures, hashes and finds the key. Inlined into every caller: the find is most of a get, and
// calls would cost it a good part.
template <bool Fold>
[[gnu::always_inline]] inline HtEntry* lookup_as(const XrtHashtable* t, const char* key) {
  size_t length = std::strlen(key);
  uint32_t hash = djb2<Fold>(reinterpret_cast<const unsigned char*>(key), length);
  return find_in_chain<Fold>(t, hash, key, length);
}

[[gnu::always_inline]] inline HtEntry* lookup(const XrtHashtable* t, const char* key) {
  return case_sensitive(t) ? lookup_as<false>(t, key) : lookup_as<true>(t, key);
}

void reset_cursor(XrtHashtable* t) {
  t->cursor = nullptr;
  t->cursor_base = 0;
}

// Fills a value record; copied bytes go to area, followed by a zero byte.
void init_value(HtValue* v, const void* data, uint32_t size, bool copy, unsigned char* area,
                bool separate) {
  if (data == nullptr) {
    v->data = nullptr;
    v->size = 0;
    v->copied = 0;
  } else if (copy) {
    std::memcpy(area, data, size);
    area[size] = 0;
    v->data = area;
    v->size = size;
    v->copied = 1;
  } else {
    v->data = const_cast<void*>(data);
    v->size = size;
    v->copied = 0;
  }
  v->separate = separate ? 1 : 0;
  v->handed_out = 0;
}

// A separately allocated record with its copied bytes; NULL when out of memory.
HtValue* new_record(const void* data, uint32_t size, bool copy) {
  bool copy_data = copy && data != nullptr;
  size_t bytes = sizeof(HtValue) + (copy_data ? static_cast<size_t>(size) + 1 : 0);
  auto* block = static_cast<unsigned char*>(mem_alloc(bytes));
  if (block == nullptr) return nullptr;
  auto* v = new (block) HtValue{};
  init_value(v, data, size, copy_data, block + sizeof(HtValue), true);
  return v;
}

// A new entry in one block: the entry, the first value's copied bytes and zero byte, the key.
HtEntry* new_entry(const XrtHashtable* t, const char* key, size_t key_length, uint32_t hash,
                   const void* data, uint32_t size, bool copy) {
  bool copy_data = copy && data != nullptr;
  bool copy_key = (t->flags & kXrtHashtableKeysByReference) == 0;
  size_t data_bytes = copy_data ? static_cast<size_t>(size) + 1 : 0;
  size_t key_bytes = copy_key ? key_length + 1 : 0;
  if (key_length > UINT32_MAX || key_bytes > SIZE_MAX - sizeof(HtEntry) - data_bytes)
    return nullptr;
  auto* block = static_cast<unsigned char*>(mem_alloc(sizeof(HtEntry) + data_bytes + key_bytes));
  if (block == nullptr) return nullptr;
  auto* e = new (block) HtEntry{};
  e->hash = hash;
  e->key_length = static_cast<uint32_t>(key_length);
  if (copy_key) {
    char* key_copy = reinterpret_cast<char*>(block + sizeof(HtEntry) + data_bytes);
    std::memcpy(key_copy, key, key_length + 1);
    e->key = key_copy;
  } else {
    e->key = key;
  }
  init_value(&e->inline_value, data, size, copy_data, block + sizeof(HtEntry), false);
  e->inline_slot = &e->inline_value;
  e->values = &e->inline_slot;
  e->capacity = 1;
  e->count = 1;
  e->array_owned = 0;
  return e;
}

// Delete callback on a value with data, then frees the record when it is its own allocation.
void release_value(const XrtHashtable* t, HtValue* v) {
  if (v->data != nullptr && t->delete_fn != nullptr) t->delete_fn(v->data, v->size);
  if (v->separate != 0) mem_free(v);
}

bool defer_value(XrtHashtable* t, HtValue* v) {
  if (t->deferred_count == t->deferred_capacity) {
    uint32_t capacity = t->deferred_capacity == 0 ? 8 : t->deferred_capacity * 2;
    if (capacity < t->deferred_capacity) return false;
    void* grown = mem_realloc(t->deferred, static_cast<size_t>(capacity) * kValueRefSize);
    if (grown == nullptr) return false;
    t->deferred = static_cast<HtValue**>(grown);
    t->deferred_capacity = capacity;
  }
  t->deferred[t->deferred_count++] = v;
  return true;
}

void release_deferred(XrtHashtable* t) {
  for (uint32_t i = 0; i < t->deferred_count; ++i) release_value(t, t->deferred[i]);
  mem_free(t->deferred);
  t->deferred = nullptr;
  t->deferred_capacity = 0;
  t->deferred_count = 0;
}

// A deferred inline record lives inside its entry's block: release it before the block goes.
void release_deferred_of(XrtHashtable* t, HtEntry* e) {
  for (uint32_t i = 0; i < t->deferred_count; ++i) {
    if (t->deferred[i] == &e->inline_value) {
      release_value(t, t->deferred[i]);
      std::memmove(t->deferred + i, t->deferred + i + 1,
                   static_cast<size_t>(t->deferred_count - i - 1) * kValueRefSize);
      --t->deferred_count;
      return;
    }
  }
}

// Releases the entry's remaining values and frees the entry (already unlinked).
void free_entry(XrtHashtable* t, HtEntry* e) {
  for (uint32_t i = 0; i < e->count; ++i) release_value(t, e->values[i]);
  if (e->array_owned != 0) mem_free(e->values);
  if (t->deferred_count > 0) release_deferred_of(t, e);
  mem_free(e);
}

void link_bucket(XrtHashtable* t, HtEntry* e) {
  HtEntry** head = &t->buckets[e->hash & (t->bucket_count - 1)];
  e->chain_prev = nullptr;
  e->chain_next = *head;
  if (*head != nullptr) {
    (*head)->chain_prev = e;
    ++t->collisions;
  } else {
    ++t->nonempty;
  }
  *head = e;
}

void unlink_bucket(XrtHashtable* t, HtEntry* e) {
  HtEntry** head = &t->buckets[e->hash & (t->bucket_count - 1)];
  if (e->chain_prev != nullptr) {
    e->chain_prev->chain_next = e->chain_next;
  } else {
    *head = e->chain_next;
  }
  if (e->chain_next != nullptr) e->chain_next->chain_prev = e->chain_prev;
  if (*head == nullptr) {
    --t->nonempty;
  } else {
    --t->collisions;
  }
}

void link_order(XrtHashtable* t, HtEntry* e) {
  e->order_next = nullptr;
  e->order_prev = t->last;
  if (t->last != nullptr) {
    t->last->order_next = e;
  } else {
    t->first = e;
  }
  t->last = e;
}

void unlink_order(XrtHashtable* t, HtEntry* e) {
  if (e->order_prev != nullptr) {
    e->order_prev->order_next = e->order_next;
  } else {
    t->first = e->order_next;
  }
  if (e->order_next != nullptr) {
    e->order_next->order_prev = e->order_prev;
  } else {
    t->last = e->order_prev;
  }
}

void remove_entry(XrtHashtable* t, HtEntry* e) {
  unlink_bucket(t, e);
  unlink_order(t, e);
  t->total -= e->count;
  free_entry(t, e);
}

// Rebuilds the buckets with the smallest power of two, at least 16, above load; relinks every
// entry in insertion order.
Status rehash(XrtHashtable* t, uint64_t load) {
  uint32_t count = kMinBuckets;
  while (count <= load && count < kMaxBuckets) count <<= 1;
  if (count == t->bucket_count) return kOk;
  auto* buckets = static_cast<HtEntry**>(mem_calloc(count, kEntryRefSize));
  if (buckets == nullptr) return kContainerNoMemory;
  mem_free(t->buckets);
  t->buckets = buckets;
  t->bucket_count = count;
  t->nonempty = 0;
  t->collisions = 0;
  reset_cursor(t);
  for (HtEntry* e = t->first; e != nullptr; e = e->order_next) link_bucket(t, e);
  return kOk;
}

// Appends a separate record to the entry's value array, growing it to 2, 4, 8 ...
Status append_record(HtEntry* e, HtValue* v) {
  if (e->count == e->capacity) {
    if (e->capacity > UINT32_MAX / 2) return kContainerNoMemory;
    uint32_t capacity = e->capacity * 2;
    size_t bytes = static_cast<size_t>(capacity) * kValueRefSize;
    HtValue** values;
    if (e->array_owned != 0) {
      values = static_cast<HtValue**>(mem_realloc(e->values, bytes));
    } else {
      values = static_cast<HtValue**>(mem_alloc(bytes));
      if (values != nullptr) {
        std::memcpy(values, e->values, static_cast<size_t>(e->count) * kValueRefSize);
      }
    }
    if (values == nullptr) return kContainerNoMemory;
    e->values = values;
    e->capacity = capacity;
    e->array_owned = 1;
  }
  e->values[e->count++] = v;
  return kOk;
}

Status append_value(XrtHashtable* t, HtEntry* e, const void* data, uint32_t size, bool copy) {
  HtValue* v = new_record(data, size, copy);
  if (v == nullptr) return kContainerNoMemory;
  Status status = append_record(e, v);
  if (!status.ok()) {
    mem_free(v);
    return status;
  }
  ++t->total;
  return kOk;
}

// Replaces the index-th value of the entry. A handed-out value of a thread-safe table goes to the
// deferred-release list (released at once when the list cannot grow).
Status replace_value(XrtHashtable* t, HtEntry* e, uint32_t index, const void* data, uint32_t size,
                     bool copy) {
  HtValue* old = e->values[index];
  bool defer = (t->flags & kXrtContainerThreadSafe) != 0 &&
               (t->flags & kXrtHashtableReleaseAtOnce) == 0 && old->handed_out != 0;
  bool copy_data = copy && data != nullptr;
  if (!copy_data && old->copied == 0 && data != nullptr && old->data == data) {
    // The same pointer again: releasing the old value would release the new one.
    old->size = size;
    return kOk;
  }
  if (!copy_data && !defer) {
    // A value held by reference needs no new storage: the record takes the new pointer.
    if (old->data != nullptr && t->delete_fn != nullptr) t->delete_fn(old->data, old->size);
    init_value(old, data, size, false, nullptr, old->separate != 0);
    return kOk;
  }
  HtValue* v = new_record(data, size, copy_data);
  if (v == nullptr) return kContainerNoMemory;
  e->values[index] = v;
  if (!defer || !defer_value(t, old)) release_value(t, old);
  return kOk;
}

Status insert_new_key(XrtHashtable* t, const char* key, size_t key_length, uint32_t hash,
                      const void* data, uint32_t size, bool copy) {
  HtEntry* e = new_entry(t, key, key_length, hash, data, size, copy);
  if (e == nullptr) return kContainerNoMemory;
  bool collides = t->bucket_count != 0 && t->buckets[hash & (t->bucket_count - 1)] != nullptr;
  uint64_t load = (static_cast<uint64_t>(t->collisions) + (collides ? 1 : 0) + t->nonempty) * 4 / 3;
  if (t->bucket_count <= load) {
    Status status = rehash(t, load);
    if (!status.ok()) {
      mem_free(e);
      return status;
    }
  }
  link_bucket(t, e);
  link_order(t, e);
  ++t->total;
  return kOk;
}

Status check(const XrtHashtable* t) {
  if (t == nullptr) return kContainerInvalidArg;
  if (t->type_tag != kXrtHashtableTag) return kContainerWrongTag;
  return kOk;
}

bool valid_key(const char* key) { return key != nullptr && key[0] != 0; }

Status new_table(uint32_t flags, XrtHashtableDeleteFn delete_fn, XrtHashtable** out_table) {
  auto* t = static_cast<XrtHashtable*>(mem_alloc(sizeof(XrtHashtable)));
  if (t == nullptr) return kContainerNoMemory;
  *t = XrtHashtable{};
  t->type_tag = kXrtHashtableTag;
  t->flags = flags;
  t->delete_fn = delete_fn;
  if ((flags & kXrtContainerThreadSafe) != 0) {
    Status status = xrt_critsec_create(&t->lock);
    if (!status.ok()) {
      mem_free(t);
      return status;
    }
  }
  *out_table = t;
  return kOk;
}

void clear_table(XrtHashtable* t) {
  release_deferred(t);
  HtEntry* e = t->first;
  while (e != nullptr) {
    HtEntry* next = e->order_next;
    free_entry(t, e);
    e = next;
  }
  mem_free(t->buckets);
  t->buckets = nullptr;
  t->bucket_count = 0;
  t->nonempty = 0;
  t->collisions = 0;
  t->first = nullptr;
  t->last = nullptr;
  t->total = 0;
  reset_cursor(t);
}

// Frees a partial clone without calling the delete callback: its values are copies or are shared
// with the source, which still owns them.
void discard_table(XrtHashtable* t) {
  HtEntry* e = t->first;
  while (e != nullptr) {
    HtEntry* next = e->order_next;
    for (uint32_t i = 0; i < e->count; ++i) {
      if (e->values[i]->separate != 0) mem_free(e->values[i]);
    }
    if (e->array_owned != 0) mem_free(e->values);
    mem_free(e);
    e = next;
  }
  mem_free(t->buckets);
  xrt_critsec_delete(t->lock).ignore();
  mem_free(t);
}

Status clone_entries(const XrtHashtable* source, XrtHashtable* copy) {
  copy->buckets = static_cast<HtEntry**>(mem_calloc(source->bucket_count, kEntryRefSize));
  if (copy->buckets == nullptr) return kContainerNoMemory;
  copy->bucket_count = source->bucket_count;
  for (const HtEntry* e = source->first; e != nullptr; e = e->order_next) {
    const HtValue* head = e->values[0];
    HtEntry* ne =
        new_entry(copy, e->key, e->key_length, e->hash, head->data, head->size, head->copied != 0);
    if (ne == nullptr) return kContainerNoMemory;
    link_bucket(copy, ne);
    link_order(copy, ne);
    ++copy->total;
    for (uint32_t i = 1; i < e->count; ++i) {
      const HtValue* v = e->values[i];
      Status status = append_value(copy, ne, v->data, v->size, v->copied != 0);
      if (!status.ok()) return status;
    }
  }
  return kOk;
}

// The get of a checked table, under its lock when it has one.
[[gnu::always_inline]] inline Status get_value(XrtHashtable* t, const char* key, uint32_t index,
                                               void** out_data, uint32_t* out_size) {
  HtEntry* e = lookup(t, key);
  if (e == nullptr || index >= e->count) return kContainerNotFound;
  HtValue* v = e->values[index];
  v->handed_out = 1;
  if (out_data != nullptr) *out_data = v->data;
  if (out_size != nullptr) *out_size = v->size;
  return kOk;
}

[[gnu::noinline]] Status get_locked(XrtHashtable* t, const char* key, uint32_t index,
                                    void** out_data, uint32_t* out_size) {
  LockScope lock(t->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  return get_value(t, key, index, out_data, out_size);
}

}  // namespace

Status xrt_hashtable_create(XrtHashtable** out_handle, uint32_t flags,
                            XrtHashtableDeleteFn delete_fn) {
  if (!xrt_datatypes_started()) return ORVEX_FAIL(kContainerNotStarted);
  if (out_handle == nullptr) return ORVEX_FAIL(kContainerInvalidArg);
  XrtHashtable* t = nullptr;
  Status status = new_table(flags, delete_fn, &t);
  if (!status.ok()) return ORVEX_FAIL(status);
  *out_handle = t;
  return kOk;
}

Status xrt_hashtable_destroy(XrtHashtable* handle) {
  if (handle == nullptr) return kOk;
  if (handle->type_tag != kXrtHashtableTag) return ORVEX_FAIL(kContainerWrongTag);
  {
    LockScope lock(handle->lock);
    if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
    clear_table(handle);
  }
  xrt_critsec_delete(handle->lock).ignore();
  handle->type_tag = 0;
  mem_free(handle);
  return kOk;
}

Status xrt_hashtable_insert(XrtHashtable* handle, const char* key, const void* data, uint32_t size,
                            bool copy) {
  Status status = check(handle);
  if (status.ok() && !valid_key(key)) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  size_t key_length = std::strlen(key);
  uint32_t hash = xrt_hashtable_hash(key, key_length, case_sensitive(handle));
  HtEntry* e = find_entry(handle, hash, key, key_length);
  if (e == nullptr) {
    status = insert_new_key(handle, key, key_length, hash, data, size, copy);
  } else if ((handle->flags & kXrtHashtableUniqueKeys) != 0) {
    status = kContainerUniqueKeyExists;
  } else if ((handle->flags & kXrtHashtableMultiValue) != 0) {
    status = append_value(handle, e, data, size, copy);
  } else {
    status = replace_value(handle, e, 0, data, size, copy);
  }
  if (!status.ok()) return ORVEX_FAIL(status);
  reset_cursor(handle);
  return kOk;
}

Status xrt_hashtable_get(XrtHashtable* handle, const char* key, uint32_t index, void** out_data,
                         uint32_t* out_size) {
  if (handle == nullptr) return kContainerNotFound;
  Status status = check(handle);
  if (status.ok() && !valid_key(key)) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  // A table without a lock finds without a call; the locked one goes through its own function.
  if (handle->lock == nullptr) return get_value(handle, key, index, out_data, out_size);
  return get_locked(handle, key, index, out_data, out_size);
}

Status xrt_hashtable_key_count(XrtHashtable* handle, const char* key, uint32_t* out_count) {
  Status status = check(handle);
  if (status.ok() && (!valid_key(key) || out_count == nullptr)) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  HtEntry* e = lookup(handle, key);
  if (e != nullptr) *out_count = e->count;
  return kOk;
}

Status xrt_hashtable_count(XrtHashtable* handle, uint32_t* out_count) {
  Status status = check(handle);
  if (status.ok() && out_count == nullptr) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  *out_count = handle->total;
  return kOk;
}

Status xrt_hashtable_get_by_index(XrtHashtable* handle, uint32_t index, const char** out_key,
                                  void** out_data, uint32_t* out_size) {
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  if (index >= handle->total) return kContainerIndexOutOfRange;
  HtEntry* e = handle->first;
  uint32_t base = 0;
  if (handle->cursor != nullptr && index >= handle->cursor_base) {
    e = handle->cursor;
    base = handle->cursor_base;
  }
  while (index - base >= e->count) {
    base += e->count;
    e = e->order_next;
  }
  handle->cursor = e;
  handle->cursor_base = base;
  HtValue* v = e->values[index - base];
  v->handed_out = 1;
  if (out_key != nullptr) *out_key = e->key;
  if (out_data != nullptr) *out_data = v->data;
  if (out_size != nullptr) *out_size = v->size;
  return kOk;
}

Status xrt_hashtable_replace(XrtHashtable* handle, const char* key, uint32_t index,
                             const void* data, uint32_t size, bool copy) {
  Status status = check(handle);
  if (status.ok() && !valid_key(key)) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  HtEntry* e = lookup(handle, key);
  if (e == nullptr || index >= e->count) return kContainerNotFound;
  status = replace_value(handle, e, index, data, size, copy);
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

Status xrt_hashtable_remove(XrtHashtable* handle, const char* key, uint32_t index, void** out_data,
                            uint32_t* out_size) {
  Status status = check(handle);
  if (status.ok() && !valid_key(key)) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  HtEntry* e = lookup(handle, key);
  if (e == nullptr || index >= e->count) return kContainerNotFound;
  HtValue* v = e->values[index];
  void* data = nullptr;
  uint32_t size = 0;
  if (v->copied != 0) {
    if (handle->delete_fn != nullptr) handle->delete_fn(v->data, v->size);
  } else {
    data = v->data;
    size = v->size;
  }
  std::memmove(e->values + index, e->values + index + 1,
               static_cast<size_t>(e->count - index - 1) * kValueRefSize);
  --e->count;
  --handle->total;
  if (v->separate != 0) mem_free(v);
  if (e->count == 0) remove_entry(handle, e);
  reset_cursor(handle);
  if (out_data != nullptr) *out_data = data;
  if (out_size != nullptr) *out_size = size;
  return kOk;
}

Status xrt_hashtable_remove_key(XrtHashtable* handle, const char* key) {
  Status status = check(handle);
  if (status.ok() && !valid_key(key)) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  HtEntry* e = lookup(handle, key);
  if (e == nullptr) return kContainerNotFound;
  remove_entry(handle, e);
  reset_cursor(handle);
  return kOk;
}

Status xrt_hashtable_clear(XrtHashtable* handle) {
  Status status = check(handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  clear_table(handle);
  return kOk;
}

Status xrt_hashtable_clone(XrtHashtable* handle, XrtHashtable** out_handle) {
  Status status = check(handle);
  if (status.ok() && out_handle == nullptr) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  XrtHashtable* copy = nullptr;
  status = new_table(handle->flags, handle->delete_fn, &copy);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (handle->total > 0) {
    status = clone_entries(handle, copy);
    if (!status.ok()) {
      discard_table(copy);
      return ORVEX_FAIL(status);
    }
  }
  *out_handle = copy;
  return kOk;
}

Status xrt_hashtable_bucket_count(XrtHashtable* handle, uint32_t* out_count) {
  Status status = check(handle);
  if (status.ok() && out_count == nullptr) status = kContainerInvalidArg;
  if (!status.ok()) return ORVEX_FAIL(status);
  LockScope lock(handle->lock);
  if (!lock.status().ok()) return ORVEX_FAIL(lock.status());
  *out_count = handle->bucket_count;
  return kOk;
}

}  // namespace orvex
