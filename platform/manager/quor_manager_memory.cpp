// Memory service of the manager: the C heap with counters. The live-block and live-byte counts let
// tests check that nothing leaked; allocations can be numbered so that a test makes the n-th one,
// or every one from the n-th on, fail; peaks of the live counts let benchmarks see how much memory
// a piece of work held at most. Works with or without a manager, from any thread.
//
// The counts are kept in stripes, each on a cache line of its own, and a thread counts in a stripe
// of its own: every thread of a process allocates, and one shared counter would make them all
// wait on its cache line (and cost each allocation atomic adds). A count is the sum of the stripes,
// exact whenever no allocation is under way. What needs one order across threads (the numbers that
// failure injection counts, the peaks) is kept only while a test asks for it: numbering from the
// moment a failure is set until the next reset, peaks from the first peak reset on.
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

// One stripe of the counts. A thread takes a stripe of its own for as long as it runs and counts
// in it with plain loads and stores, since no other thread writes it; threads beyond the stripes,
// and what a thread frees after its stripe went back (at its very end), count in the shared first
// stripe with atomic adds. Frees count where the freeing thread counts, so one stripe alone may go
// below zero; the sums do not.
struct alignas(64) Stripe {
  std::atomic<bool> taken{false};
  std::atomic<uint64_t> allocations{0};  // failed ones included
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> bytes{0};
};
constexpr size_t kStripes = 128;
Stripe g_stripes[kStripes];  // [0] is shared and never taken

// A thread's own stripe, given back when the thread ends.
class StripeLease {
 public:
  StripeLease() {
    for (size_t i = 1; i < kStripes && stripe_ == nullptr; ++i) {
      bool free = false;
      if (g_stripes[i].taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
        stripe_ = &g_stripes[i];
      }
    }
  }
  StripeLease(const StripeLease&) = delete;
  StripeLease& operator=(const StripeLease&) = delete;
  ~StripeLease();
  [[nodiscard]] Stripe* stripe() const { return stripe_; }

 private:
  Stripe* stripe_ = nullptr;
};

// The thread's own stripe while it holds one, and whether its lease is gone (its last frees then
// count in the shared stripe). Both are constant-initialized, so reading them runs no guard.
thread_local Stripe* t_stripe = nullptr;
thread_local bool t_lease_gone = false;

StripeLease::~StripeLease() {
  t_lease_gone = true;
  t_stripe = nullptr;
  if (stripe_ != nullptr) stripe_->taken.store(false, std::memory_order_release);
}

// Takes the thread's lease on its first count.
Stripe* lease_stripe() {
  if (t_lease_gone) return nullptr;
  thread_local StripeLease lease;
  t_stripe = lease.stripe();
  return t_stripe;
}

// The calling thread's own stripe, or NULL when it counts in the shared one.
Stripe* own_stripe() {
  Stripe* stripe = t_stripe;
  return stripe != nullptr ? stripe : lease_stripe();
}

// Adds to a count: a plain load and store in the thread's own stripe, an atomic add in the shared.
template <class T>
void bump(std::atomic<T>& count, T delta, bool own) {
  if (own) {
    count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  } else {
    count.fetch_add(delta, std::memory_order_relaxed);
  }
}

struct Totals {
  uint64_t allocations = 0;
  int64_t blocks = 0;
  int64_t bytes = 0;
};

Totals totals() {
  Totals sum;
  for (const Stripe& stripe : g_stripes) {
    sum.allocations += stripe.allocations.load(std::memory_order_relaxed);
    sum.blocks += stripe.blocks.load(std::memory_order_relaxed);
    sum.bytes += stripe.bytes.load(std::memory_order_relaxed);
  }
  return sum;
}

// Failure injection: allocations since the last reset, and while a failure is set their numbers.
std::atomic<uint64_t> g_allocations_at_reset{0};
std::atomic<bool> g_numbering{false};
std::atomic<uint64_t> g_alloc_number{0};
std::atomic<uint64_t> g_fail_at{0};
std::atomic<uint64_t> g_fail_from{0};

// Peaks, followed from the first peak reset on with live counts of their own.
std::atomic<bool> g_peaks{false};
std::atomic<int64_t> g_peak_live_blocks{0};
std::atomic<int64_t> g_peak_live_bytes{0};
std::atomic<uint64_t> g_peak_blocks{0};
std::atomic<uint64_t> g_peak_bytes{0};

uint64_t allocations_since_reset() {
  return totals().allocations - g_allocations_at_reset.load(std::memory_order_relaxed);
}

// Numbers allocations from now on when a failure is set (continuing from the allocations made
// since the last reset), and stops when none is.
void update_numbering() {
  const bool armed = g_fail_at.load() != 0 || g_fail_from.load() != 0;
  if (armed && !g_numbering.load()) {
    g_alloc_number.store(allocations_since_reset());
    g_numbering.store(true);
  } else if (!armed) {
    g_numbering.store(false);
  }
}

// Counts the allocation; false when it is to fail.
bool admit_allocation() {
  Stripe* own = own_stripe();
  bump((own != nullptr ? *own : g_stripes[0]).allocations, uint64_t{1}, own != nullptr);
  if (!g_numbering.load(std::memory_order_relaxed)) return true;
  const uint64_t n = g_alloc_number.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t at = g_fail_at.load(std::memory_order_relaxed);
  if (at != 0 && n == at) return false;
  const uint64_t from = g_fail_from.load(std::memory_order_relaxed);
  return from == 0 || n < from;
}

// Raises peak to now when now is higher (other threads may raise it at the same time).
void raise_peak(std::atomic<uint64_t>& peak, int64_t now_signed) {
  const uint64_t now = now_signed > 0 ? static_cast<uint64_t>(now_signed) : 0;
  uint64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void count_added(int64_t blocks, int64_t bytes) {
  Stripe* own = own_stripe();
  Stripe& stripe = own != nullptr ? *own : g_stripes[0];
  bump(stripe.blocks, blocks, own != nullptr);
  bump(stripe.bytes, bytes, own != nullptr);
  if (!g_peaks.load(std::memory_order_relaxed)) return;
  if (blocks != 0) {
    raise_peak(g_peak_blocks,
               g_peak_live_blocks.fetch_add(blocks, std::memory_order_relaxed) + blocks);
  }
  if (bytes != 0) {
    raise_peak(g_peak_bytes, g_peak_live_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
  }
}

void count_removed(int64_t blocks, int64_t bytes) {
  Stripe* own = own_stripe();
  Stripe& stripe = own != nullptr ? *own : g_stripes[0];
  bump(stripe.blocks, -blocks, own != nullptr);
  bump(stripe.bytes, -bytes, own != nullptr);
  if (!g_peaks.load(std::memory_order_relaxed)) return;
  g_peak_live_blocks.fetch_sub(blocks, std::memory_order_relaxed);
  g_peak_live_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

uint64_t non_negative(int64_t count) { return count > 0 ? static_cast<uint64_t>(count) : 0; }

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
  count_added(1, static_cast<int64_t>(held));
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
  if (held > old_held) count_added(0, static_cast<int64_t>(held - old_held));
  if (held < old_held) count_removed(0, static_cast<int64_t>(old_held - held));
  return static_cast<unsigned char*>(raw) + kHeaderSize;
}

void quor_mem_free(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = header_of(block);
  count_removed(1, static_cast<int64_t>(header->size));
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

void quor_manager_testing_fail_alloc_at(uint64_t n) {
  g_fail_at.store(n);
  update_numbering();
}

void quor_manager_testing_fail_alloc_from(uint64_t n) {
  g_fail_from.store(n);
  update_numbering();
}

void quor_manager_testing_alloc_reset(void) {
  g_fail_at.store(0);
  g_fail_from.store(0);
  g_numbering.store(false);
  g_alloc_number.store(0);
  g_allocations_at_reset.store(totals().allocations);
}

uint64_t quor_manager_testing_alloc_count(void) { return allocations_since_reset(); }

uint64_t quor_manager_testing_live_blocks(void) { return non_negative(totals().blocks); }

uint64_t quor_manager_testing_live_bytes(void) { return non_negative(totals().bytes); }

uint64_t quor_manager_testing_peak_blocks(void) {
  return g_peaks.load() ? g_peak_blocks.load() : quor_manager_testing_live_blocks();
}

uint64_t quor_manager_testing_peak_bytes(void) {
  return g_peaks.load() ? g_peak_bytes.load() : quor_manager_testing_live_bytes();
}

void quor_manager_testing_peak_reset(void) {
  if (!g_peaks.load()) {
    const Totals now = totals();
    g_peak_live_blocks.store(now.blocks);
    g_peak_live_bytes.store(now.bytes);
    g_peaks.store(true);
  }
  g_peak_blocks.store(non_negative(g_peak_live_blocks.load()));
  g_peak_bytes.store(non_negative(g_peak_live_bytes.load()));
}

}  // extern "C"
