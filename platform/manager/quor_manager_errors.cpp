// Error information: the calling thread's last error record (six words). The API name and the
// message are copied into per-thread storage (truncated to its size), so the caller's texts may
// be temporary; the record's texts stay valid until the thread writes its next record. Works
// with or without a manager.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quor_manager.h"
#include "quor_manager_internal.h"

namespace orvex::manager {
namespace {

constexpr size_t kApiNameSize = 128;
constexpr size_t kMessageSize = 1024;

// The record holds the addresses of the two buffers beside it, so a copy of the record still
// points into this thread's storage and its texts last no longer than the thread.
struct ThreadErrors {
  quor_error_record_t record{};
  char api_name[kApiNameSize] = {};
  char message[kMessageSize] = {};
  uintptr_t thread_id = 0;
};

// Starts at 1 because a thread_id of 0 marks a thread that has no number yet.
std::atomic<uintptr_t> g_next_thread_id{1};

ThreadErrors& thread_errors() {
  thread_local ThreadErrors errors;
  if (errors.thread_id == 0) errors.thread_id = g_next_thread_id.fetch_add(1);
  return errors;
}

// Needs a non-null text and a size of at least 1. With size 128, a text of 200 characters is cut
// to 127 and the terminator goes to index 127.
void copy_bounded(char* dest, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memmove(dest, text, length);  // the text may be the record's own (a record re-recorded)
  dest[length] = '\0';
}

// Writes everything of the record but the message.
ThreadErrors& begin_record(quor_status_t status, quor_status_t source_status,
                           const char* api_name) {
  ThreadErrors& errors = thread_errors();
  quor_error_record_t& record = errors.record;
  record.status = status;
  record.source_status = source_status;
  if (api_name != nullptr) {
    copy_bounded(errors.api_name, kApiNameSize, api_name);
    record.api_name = reinterpret_cast<uintptr_t>(errors.api_name);
  } else {
    // A missing name is stored as address 0, which readers can tell from an empty name. The old
    // text stays in the buffer, unreferenced.
    record.api_name = 0;
  }
  record.thread_id = errors.thread_id;
  // Counted per thread: a thread's first record gets 1, so an unchanged number means that nothing
  // new was recorded.
  record.sequence += 1;
  return errors;
}

void record_text(quor_status_t status, quor_status_t source_status, const char* api_name,
                 const char* message) {
  ThreadErrors& errors = begin_record(status, source_status, api_name);
  if (message == nullptr) {
    errors.record.message = 0;
    return;
  }
  copy_bounded(errors.message, kMessageSize, message);
  errors.record.message = reinterpret_cast<uintptr_t>(errors.message);
}

// The 0 in the attribute tells the compiler that the arguments arrive as a va_list, so it checks
// the format string alone.
__attribute__((format(printf, 4, 0))) void record_format(quor_status_t status,
                                                         quor_status_t source_status,
                                                         const char* api_name, const char* format,
                                                         va_list args) {
  ThreadErrors& errors = begin_record(status, source_status, api_name);
  if (format == nullptr) {
    errors.record.message = 0;
    return;
  }
  // vsnprintf cuts a long message to 1023 characters and terminates it. After a negative result
  // the buffer's content cannot be relied on, so the message becomes empty.
  if (std::vsnprintf(errors.message, kMessageSize, format, args) < 0) errors.message[0] = '\0';
  errors.record.message = reinterpret_cast<uintptr_t>(errors.message);
}

quor_status_t errorinfo_release(const quor_errorinfo_interface_t* table) {
  if (table != errorinfo_table()) return QUOR_MANAGER_E_INVALID_ARG;
  return table_released(Service::kErrors);
}

quor_status_t errorinfo_set(quor_status_t status, quor_status_t source_status, const char* api_name,
                            const char* message) {
  record_text(status, source_status, api_name, message);
  return 0;
}

__attribute__((format(printf, 4, 5))) quor_status_t errorinfo_set_format(
    quor_status_t status, quor_status_t source_status, const char* api_name, const char* format,
    ...) {
  va_list args;
  va_start(args, format);
  record_format(status, source_status, api_name, format, args);
  va_end(args);
  return 0;
}

quor_status_t errorinfo_get(quor_error_record_t* out_record) {
  // The record is copied, its texts are not. A thread that has recorded nothing gets zeros, its
  // thread_id included, since that word is filled in when a record is written.
  if (out_record == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  *out_record = thread_errors().record;
  return 0;
}

constexpr quor_errorinfo_interface_t kErrorInfoTable = {
    errorinfo_release,
    errorinfo_set,
    errorinfo_set_format,
    errorinfo_get,
};

}  // namespace

const quor_errorinfo_interface_t* errorinfo_table() { return &kErrorInfoTable; }

}  // namespace orvex::manager

// Reaches the same per-thread record without going through the table, so no table is counted as
// held.
extern "C" quor_status_t error_info_set(quor_status_t status, quor_status_t source_status,
                                        const char* api_name, const char* message) {
  return orvex::manager::errorinfo_set(status, source_status, api_name, message);
}
