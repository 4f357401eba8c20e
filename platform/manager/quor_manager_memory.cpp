// Memory service of the manager: the C heap with counters. Every allocation is numbered (failed
// ones included) so that a test can make the n-th one, or every one from the n-th on, fail; the
// live-block and live-byte counts, with their peaks, let tests check that nothing leaked and let
// benchmarks see how much memory a piece of work held at most. Works with or without a manager,
// from any thread.
//
// Each block carries a small header in front of the caller's bytes that records the size asked
// for, so that a free or a resize knows how many bytes leave the count. The header is as large as
// the strictest fundamental alignment, so the caller's bytes keep the C heap's alignment.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t size;  // bytes asked for (a request of 0 holds 1)
};
constexpr size_t kHeaderSize = sizeof(BlockHeader);
static_assert(kHeaderSize % alignof(std::max_align_t) == 0,
              "the header keeps the heap's alignment");

std::atomic<uint64_t> g_alloc_number{0};
std::atomic<uint64_t> g_live_blocks{0};
std::atomic<uint64_t> g_live_bytes{0};
std::atomic<uint64_t> g_peak_blocks{0};
std::atomic<uint64_t> g_peak_bytes{0};
std::atomic<uint64_t> g_fail_at{0};
std::atomic<uint64_t> g_fail_from{0};

// Takes the next allocation number; false when that allocation is to fail.
bool admit_allocation() {
  uint64_t n = g_alloc_number.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t at = g_fail_at.load(std::memory_order_relaxed);
  if (at != 0 && n == at) return false;
  uint64_t from = g_fail_from.load(std::memory_order_relaxed);
  return from == 0 || n < from;
}

// Raises peak to now when now is higher (other threads may raise it at the same time).
void raise_peak(std::atomic<uint64_t>& peak, uint64_t now) {
  uint64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void count_added(uint64_t blocks, uint64_t bytes) {
  if (blocks != 0) {
    raise_peak(g_peak_blocks, g_live_blocks.fetch_add(blocks, std::memory_order_relaxed) + blocks);
  }
  if (bytes != 0) {
    raise_peak(g_peak_bytes, g_live_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
  }
}

void count_removed(uint64_t blocks, uint64_t bytes) {
  g_live_blocks.fetch_sub(blocks, std::memory_order_relaxed);
  g_live_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

// The size a block of size bytes records, and its total with the header; false on overflow.
bool block_sizes(size_t size, size_t* out_held, size_t* out_total) {
  const size_t held = size == 0 ? 1 : size;
  if (held > static_cast<size_t>(-1) - kHeaderSize) return false;
  *out_held = held;
  *out_total = held + kHeaderSize;
  return true;
}

// The header in front of a block the service handed out (aligned as the heap block it starts).
BlockHeader* header_of(void* block) {
  void* start = static_cast<unsigned char*>(block) - kHeaderSize;
  return static_cast<BlockHeader*>(start);
}

// Writes the header of a fresh heap block and counts it; the caller's bytes follow the header.
void* start_block(void* raw, size_t held) {
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = held;
  count_added(1, held);
  return static_cast<unsigned char*>(raw) + kHeaderSize;
}

}  // namespace

extern "C" {

void* quor_mem_alloc(size_t size) {
  if (!admit_allocation()) return nullptr;
  size_t held = 0;
  size_t total = 0;
  if (!block_sizes(size, &held, &total)) return nullptr;
  return start_block(std::malloc(total), held);
}

void* quor_mem_calloc(size_t count, size_t size) {
  if (!admit_allocation()) return nullptr;
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  size_t held = 0;
  size_t total = 0;
  if (!block_sizes(count * size, &held, &total)) return nullptr;
  return start_block(std::calloc(total, 1), held);
}

// A NULL block allocates; otherwise the block is resized (a size of 0 keeps a 1-byte block). On
// failure the original block is untouched and still owned by the caller.
void* quor_mem_realloc(void* block, size_t size) {
  if (!admit_allocation()) return nullptr;
  size_t held = 0;
  size_t total = 0;
  if (!block_sizes(size, &held, &total)) return nullptr;
  if (block == nullptr) return start_block(std::malloc(total), held);
  const size_t old_held = header_of(block)->size;
  void* raw = std::realloc(header_of(block), total);
  if (raw == nullptr) return nullptr;
  static_cast<BlockHeader*>(raw)->size = held;
  if (held > old_held) count_added(0, held - old_held);
  if (held < old_held) count_removed(0, old_held - held);
  return static_cast<unsigned char*>(raw) + kHeaderSize;
}

void quor_mem_free(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = header_of(block);
  count_removed(1, header->size);
  std::free(header);
}

void* quor_mem_copy(void* dest, const void* src, size_t size) {
  if (size == 0) return dest;
  return std::memcpy(dest, src, size);
}

void* quor_mem_move(void* dest, const void* src, size_t size) {
  if (size == 0) return dest;
  return std::memmove(dest, src, size);
}

void* quor_mem_fill(void* dest, int byte, size_t size) {
  if (size == 0) return dest;
  return std::memset(dest, byte, size);
}

int quor_mem_compare(const void* a, const void* b, size_t size) {
  if (size == 0) return 0;
  return std::memcmp(a, b, size);
}

void quor_manager_testing_fail_alloc_at(uint64_t n) { g_fail_at.store(n); }

void quor_manager_testing_fail_alloc_from(uint64_t n) { g_fail_from.store(n); }

void quor_manager_testing_alloc_reset(void) {
  g_fail_at.store(0);
  g_fail_from.store(0);
  g_alloc_number.store(0);
}

uint64_t quor_manager_testing_alloc_count(void) { return g_alloc_number.load(); }

uint64_t quor_manager_testing_live_blocks(void) { return g_live_blocks.load(); }

uint64_t quor_manager_testing_live_bytes(void) { return g_live_bytes.load(); }

uint64_t quor_manager_testing_peak_blocks(void) { return g_peak_blocks.load(); }

uint64_t quor_manager_testing_peak_bytes(void) { return g_peak_bytes.load(); }

void quor_manager_testing_peak_reset(void) {
  g_peak_blocks.store(g_live_blocks.load());
  g_peak_bytes.store(g_live_bytes.load());
}

}  // extern "C"
