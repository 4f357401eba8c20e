// Memory service of the manager: the C heap with counters. Every allocation is numbered (failed
// ones included) so that a test can make the n-th one, or every one from the n-th on, fail; the
// live-block count lets tests check that nothing leaked. Works with or without a manager, from
// any thread.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

std::atomic<uint64_t> g_alloc_number{0};
std::atomic<uint64_t> g_live_blocks{0};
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

}  // namespace

extern "C" {

void* quor_mem_alloc(size_t size) {
  if (!admit_allocation()) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* quor_mem_calloc(size_t count, size_t size) {
  if (!admit_allocation()) return nullptr;
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  size_t bytes = count * size;
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block != nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

// A NULL block allocates; otherwise the block is resized (a size of 0 keeps a 1-byte block). On
// failure the original block is untouched and still owned by the caller.
void* quor_mem_realloc(void* block, size_t size) {
  if (!admit_allocation()) return nullptr;
  void* resized = std::realloc(block, size == 0 ? 1 : size);
  if (resized != nullptr && block == nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return resized;
}

void quor_mem_free(void* block) {
  if (block == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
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

}  // extern "C"
