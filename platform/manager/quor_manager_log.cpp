// Logging data of the manager (the log function and the 256 level masks, set from the
// configuration at quor_manager_create), the thread-local-storage index, and the capturing log
// function of the testing API. Captured records live on the C heap, outside the counted memory
// service, so capturing never changes what a test counts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quor_manager.h"
#include "quor_manager_testing.h"

extern "C" {
quor_log_fn quor_manager_log_function = nullptr;
uint32_t quor_manager_log_masks[256] = {};
uint32_t quor_manager_tls_index = QUOR_MANAGER_TLS_NONE;
}

namespace {

// One captured call. The three strings are heap copies owned by the record, and each may be NULL,
// when its source was NULL or its allocation failed.
struct CapturedEntry {
  uint32_t line;
  char* unit;
  uint32_t level;
  uint32_t package_word;
  char* format;
  char* message;
};

// Guards the three variables below. Slots 0 to g_entry_count - 1 hold filled records, and the
// count never exceeds the capacity.
std::mutex g_capture_mutex;
CapturedEntry* g_entries = nullptr;
size_t g_entry_count = 0;
size_t g_entry_capacity = 0;

char* copy_text(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Returns a malloc'd string the caller frees, or NULL when memory runs out. A NULL format gives an
// empty string.
__attribute__((format(printf, 1, 0))) char* expand(const char* format, va_list args) {
  if (format == nullptr) return copy_text("");
  // Formatting runs twice, to measure and then to write. The first pass consumes its va_list, so
  // it works on a copy and leaves args for the second. "%d items" with 12 measures 8 and allocates
  // 9 bytes.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // On a formatting error the raw format text stands in as the message.
  if (length < 0) return copy_text(format);
  auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (text == nullptr) return nullptr;
  std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  return text;
}

void free_entry(CapturedEntry& entry) {
  std::free(entry.unit);
  std::free(entry.format);
  std::free(entry.message);
}

}  // namespace

extern "C" {

__attribute__((format(printf, 5, 6))) void quor_manager_testing_log_capture(
    uint32_t line, const char* unit, uint32_t level, uint32_t package_word, const char* format,
    ...) {
  // Copying and formatting happen before the lock is taken, so threads wait only while the record
  // is stored.
  CapturedEntry entry{line, copy_text(unit), level, package_word, copy_text(format), nullptr};
  va_list args;
  va_start(args, format);
  entry.message = expand(format, args);
  va_end(args);

  std::lock_guard<std::mutex> guard(g_capture_mutex);
  if (g_entry_count == g_entry_capacity) {
    // Capacity goes 256, 512, 1024: the 257th record triggers the first doubling.
    size_t capacity = g_entry_capacity == 0 ? 256 : g_entry_capacity * 2;
    auto* grown =
        static_cast<CapturedEntry*>(std::realloc(g_entries, capacity * sizeof(CapturedEntry)));
    // A failed realloc leaves the old array intact, so only the new record is dropped.
    if (grown == nullptr) {
      free_entry(entry);
      return;
    }
    g_entries = grown;
    g_entry_capacity = capacity;
  }
  g_entries[g_entry_count++] = entry;
}

size_t quor_manager_testing_log_count(void) {
  std::lock_guard<std::mutex> guard(g_capture_mutex);
  return g_entry_count;
}

// Returns 1 on success. The strings handed out still belong to the record and are valid only until
// the next clear.
int quor_manager_testing_log_get(size_t index, quor_manager_log_entry_t* out_entry) {
  if (out_entry == nullptr) return 0;
  std::lock_guard<std::mutex> guard(g_capture_mutex);
  if (index >= g_entry_count) return 0;
  const CapturedEntry& entry = g_entries[index];
  out_entry->line = entry.line;
  out_entry->unit = entry.unit;
  out_entry->level = entry.level;
  out_entry->package_word = entry.package_word;
  out_entry->format = entry.format;
  out_entry->message = entry.message != nullptr ? entry.message : "";
  return 1;
}

// Zeroing the capacity along with the pointer makes the next capture allocate afresh.
void quor_manager_testing_log_clear(void) {
  std::lock_guard<std::mutex> guard(g_capture_mutex);
  for (size_t i = 0; i < g_entry_count; ++i) free_entry(g_entries[i]);
  std::free(g_entries);
  g_entries = nullptr;
  g_entry_count = 0;
  g_entry_capacity = 0;
}

}  // extern "C"
