// Threads of the runtime (package 0x02): records with a type tag, detached and joinable threads,
// joins with a time limit, priorities, thread-local values, and the thread package with its
// thread-local-storage slot, which holds the current thread's record.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "quor_manager.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_package.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_sync_posix.h"

namespace orvex {

namespace {

constexpr const char* kUnit = "xrt_thread";
constexpr uint32_t kThreadTag = 0x33442255u;
constexpr int32_t kNormalSystemPriority = 3;

struct TlsValue {
  uint32_t key;
  void* value;
  XrtTlsDestructor destructor;
  TlsValue* next;
};

}  // namespace

struct XrtThread {
  uint32_t tag;
  pthread_t handle;
  uint32_t id;
  char* name;     // private name block, freed with the record
  bool detached;  // the creator asked for no handle
  XrtThreadFn function;
  void* argument;
  TlsValue* values;
  // Beyond the fields above: the start and end handshake of joinable threads, the kept system
  // priority, and whether the record belongs to a thread this runtime did not create.
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool started;
  bool finished;
  bool adopted;
  int32_t system_priority;
  pthread_key_t slot;  // the slot the thread stores its record in, fixed when it was created
};

namespace {

// The slot of the package; threads keep their own copy in their record, because a detached
// thread may still be ending while the package stops and starts again.
std::atomic<pthread_key_t> g_slot{0};
bool g_slot_allocated = false;
std::atomic<bool> g_slot_valid{false};

uint32_t system_thread_id() {
#if defined(__linux__)
  return static_cast<uint32_t>(syscall(SYS_gettid));
#else
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_self()));
#endif
}

XrtThread* new_record() {
  auto* record = static_cast<XrtThread*>(mem_alloc(sizeof(XrtThread)));
  if (record == nullptr) return nullptr;
  std::memset(static_cast<void*>(record), 0, sizeof(XrtThread));
  record->tag = kThreadTag;
  record->system_priority = kNormalSystemPriority;
  if (pthread_mutex_init(&record->mutex, nullptr) != 0) {
    mem_free(record);
    return nullptr;
  }
  if (!xrt_monotonic_cond_init(&record->cond).ok()) {
    pthread_mutex_destroy(&record->mutex);
    mem_free(record);
    return nullptr;
  }
  return record;
}

void free_record(XrtThread* record) {
  pthread_cond_destroy(&record->cond);
  pthread_mutex_destroy(&record->mutex);
  mem_free(record->name);
  record->tag = 0;
  mem_free(record);
}

// Calls each thread-local value's destructor with its value and frees the list.
void release_values(XrtThread* record) {
  TlsValue* value = record->values;
  record->values = nullptr;
  while (value != nullptr) {
    TlsValue* next = value->next;
    if (value->destructor != nullptr && value->value != nullptr) value->destructor(value->value);
    mem_free(value);
    value = next;
  }
}

XrtThread* current_record() {
  if (!g_slot_valid) return nullptr;
  return static_cast<XrtThread*>(pthread_getspecific(g_slot.load()));
}

// Cleans up the record of a thread this runtime did not create when that thread exits.
struct AdoptedRecordGuard {
  XrtThread* record = nullptr;
  AdoptedRecordGuard() = default;
  AdoptedRecordGuard(const AdoptedRecordGuard&) = delete;
  AdoptedRecordGuard& operator=(const AdoptedRecordGuard&) = delete;
  ~AdoptedRecordGuard() {
    if (record == nullptr) return;
    release_values(record);
    free_record(record);
  }
};
thread_local AdoptedRecordGuard t_adopted;

// The calling thread's record, made on first use for a thread this runtime did not create.
Status record_for_caller(XrtThread** out_record) {
  XrtThread* record = current_record();
  if (record == nullptr) {
    record = new_record();
    if (record == nullptr) return ORVEX_FAIL(kSyncNoMemory);
    record->handle = pthread_self();
    record->id = system_thread_id();
    record->adopted = true;
    record->started = true;
    int error = pthread_setspecific(g_slot.load(), record);
    if (error != 0) {
      free_record(record);
      return ORVEX_FAIL(xrt_map_system_error(error));
    }
    t_adopted.record = record;
  }
  *out_record = record;
  return kOk;
}

void* thread_main(void* argument) {
  auto* record = static_cast<XrtThread*>(argument);
  pthread_setspecific(record->slot, record);
  if (!record->detached) {
    pthread_mutex_lock(&record->mutex);
    record->id = system_thread_id();
    record->started = true;
    pthread_cond_broadcast(&record->cond);
    pthread_mutex_unlock(&record->mutex);
  }
  record->function(record->argument);
  release_values(record);
  // The record's own copy of the slot: the package may be stopping while a detached thread ends.
  pthread_setspecific(record->slot, nullptr);
  if (record->detached) {
    free_record(record);
    return nullptr;
  }
  // The joiner frees the record after pthread_join, so touching it here is safe.
  pthread_mutex_lock(&record->mutex);
  record->finished = true;
  pthread_cond_broadcast(&record->cond);
  pthread_mutex_unlock(&record->mutex);
  return nullptr;
}

Status check_thread(uint32_t line, const XrtThread* thread) {
  if (!xrt_thread_started()) return fail_at(kUnit, line, kSyncNotStarted);
  if (thread == nullptr || thread->tag != kThreadTag) return fail_at(kUnit, line, kSyncInvalidArg);
  return kOk;
}

int32_t system_priority_of(int32_t priority) {
  static constexpr int32_t kTable[] = {7, 5, 5, 4, 4, 3, 2, 2, 1, 1, 0};
  return kTable[priority + 5];
}

// Applies a system priority as far as an unprivileged process may: the nice value of the thread.
Status apply_priority(const XrtThread* thread, int32_t system_priority) {
#if defined(__linux__)
  static constexpr int kNice[] = {-20, -10, -5, 0, 5, 10, 15, 19};
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread->id), kNice[system_priority]) != 0) {
    int error = errno;
    // Raising a priority needs privileges this process may lack; a thread that has just ended
    // has no priority left to change.
    if (error != EPERM && error != EACCES && error != ESRCH) return xrt_map_system_error(error);
  }
#else
  (void)thread;
  (void)system_priority;
#endif
  return kOk;
}

// thread package: manager, then the thread-local-storage slot.
Status threads_start() {
  Status status = xrt_manager_package_start();
  if (!status.ok()) {
    log_record(__LINE__, kUnit, kLogError, status.code(), nullptr);
    return status;
  }
  if (quor_manager_tls_index == QUOR_MANAGER_TLS_NONE) {
    pthread_key_t key;
    int error = pthread_key_create(&key, nullptr);
    if (error != 0) {
      status = xrt_map_system_error(error);
      xrt_manager_package_stop().ignore();
      log_record(__LINE__, kUnit, kLogError, status.code(), nullptr);
      return status;
    }
    quor_manager_tls_index = static_cast<uint32_t>(key);
    g_slot_allocated = true;
  }
  g_slot.store(static_cast<pthread_key_t>(quor_manager_tls_index));
  g_slot_valid = true;
  return kOk;
}

Status threads_stop() {
  // The calling thread's record goes the way a detached thread's does.
  XrtThread* record = current_record();
  if (record != nullptr) {
    release_values(record);
    pthread_setspecific(g_slot.load(), nullptr);
    if (record->adopted) {
      t_adopted.record = nullptr;
      free_record(record);
    }
  }
  g_slot_valid = false;
  if (g_slot_allocated) {
    pthread_key_delete(g_slot.load());
    quor_manager_tls_index = QUOR_MANAGER_TLS_NONE;
    g_slot_allocated = false;
  }
  return xrt_manager_package_stop();
}

XrtPackage g_threads{kUnit, threads_start, threads_stop};

}  // namespace

Status xrt_thread_initialize() { return xrt_package_start(&g_threads); }
Status xrt_thread_shutdown() { return xrt_package_stop(&g_threads); }
bool xrt_thread_started() { return xrt_package_started(&g_threads); }

Status xrt_thread_create(XrtThreadFn function, uint32_t stack_size, void* argument,
                         XrtThread** out_thread) {
  if (!xrt_thread_started()) return ORVEX_FAIL(kSyncNotStarted);
  if (function == nullptr) return ORVEX_FAIL(kSyncInvalidArg);
  XrtThread* record = new_record();
  if (record == nullptr) return ORVEX_FAIL(kSyncNoMemory);
  const bool detached = out_thread == nullptr;
  record->function = function;
  record->argument = argument;
  record->detached = detached;
  record->slot = g_slot.load();

  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0 && detached) {
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  }
  if (error == 0 && stack_size != 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = stack_size < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stack_size;
    size = (size + page - 1) / page * page;
    error = pthread_attr_setstacksize(&attributes, size);
  }
  if (error == 0) error = pthread_create(&record->handle, &attributes, thread_main, record);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    free_record(record);
    return ORVEX_FAIL(xrt_map_system_error(error));
  }
  if (detached) return kOk;  // the record is the thread's from here on: not touched again

  // Wait until the thread has published its system id, so that ids and priorities work at once.
  pthread_mutex_lock(&record->mutex);
  while (!record->started) pthread_cond_wait(&record->cond, &record->mutex);
  pthread_mutex_unlock(&record->mutex);
  *out_thread = record;
  return kOk;
}

Status xrt_thread_set_priority(XrtThread* thread, int32_t priority) {
  Status status = check_thread(__LINE__, thread);
  if (!status.ok()) return status;
  if (priority < -5 || priority > 5) return ORVEX_FAIL(kSyncInvalidArg);
  int32_t system_priority = system_priority_of(priority);
  pthread_mutex_lock(&thread->mutex);
  status = thread->finished ? kOk : apply_priority(thread, system_priority);
  if (status.ok()) thread->system_priority = system_priority;
  pthread_mutex_unlock(&thread->mutex);
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

Status xrt_thread_get_priority(XrtThread* thread, int32_t* out_system_priority) {
  Status status = check_thread(__LINE__, thread);
  if (!status.ok()) return status;
  if (out_system_priority == nullptr) return ORVEX_FAIL(kSyncInvalidArg);
  pthread_mutex_lock(&thread->mutex);
  *out_system_priority = thread->system_priority;
  pthread_mutex_unlock(&thread->mutex);
  return kOk;
}

Status xrt_thread_set_name(XrtThread* thread, const char* name) {
  Status status = check_thread(__LINE__, thread);
  if (!status.ok()) return status;
  if (name == nullptr) return ORVEX_FAIL(kSyncInvalidArg);
  char* copy = xrt_string_dup(name);
  if (copy == nullptr) return ORVEX_FAIL(kSyncNoMemory);
  pthread_mutex_lock(&thread->mutex);
  mem_free(thread->name);
  thread->name = copy;
#if defined(__linux__)
  if (!thread->finished) {
    char short_name[16];  // the system keeps 15 bytes
    xrt_string_copy(short_name, sizeof(short_name), name).ignore();
    pthread_setname_np(thread->handle, short_name);
  }
#endif
  pthread_mutex_unlock(&thread->mutex);
  return kOk;
}

Status xrt_thread_join(XrtThread* thread, uint32_t timeout_ms) {
  Status status = check_thread(__LINE__, thread);
  if (!status.ok()) return status;
  if (thread->detached || thread->adopted) return ORVEX_FAIL(kSyncInvalidArg);
  int error = pthread_mutex_lock(&thread->mutex);
  if (error != 0) return ORVEX_FAIL(xrt_map_system_error(error));
  status = xrt_wait_until(&thread->mutex, &thread->cond, &thread->finished, timeout_ms);
  pthread_mutex_unlock(&thread->mutex);
  if (!status.ok()) {
    // A timeout is an outcome for the caller to handle, not a failure of this call.
    log_failure(__LINE__, kUnit, status);
    return status;
  }
  error = pthread_join(thread->handle, nullptr);
  if (error != 0) return ORVEX_FAIL(xrt_map_system_error(error));
  free_record(thread);
  return kOk;
}

Status xrt_thread_get_id(XrtThread* thread, uint32_t* out_id) {
  if (!xrt_thread_started()) return ORVEX_FAIL(kSyncNotStarted);
  if (out_id == nullptr) return ORVEX_FAIL(kSyncInvalidArg);
  if (thread == nullptr) {
    *out_id = system_thread_id();
    return kOk;
  }
  if (thread->tag != kThreadTag) return ORVEX_FAIL(kSyncInvalidArg);
  *out_id = thread->id;
  return kOk;
}

Status xrt_thread_local_set(uint32_t key, void* value, XrtTlsDestructor destructor) {
  if (!xrt_thread_started()) return ORVEX_FAIL(kSyncNotStarted);
  XrtThread* record = nullptr;
  Status status = record_for_caller(&record);
  if (!status.ok()) return status;
  for (TlsValue* entry = record->values; entry != nullptr; entry = entry->next) {
    if (entry->key == key) {
      entry->value = value;
      entry->destructor = destructor;
      return kOk;
    }
  }
  auto* entry = static_cast<TlsValue*>(mem_alloc(sizeof(TlsValue)));
  if (entry == nullptr) return ORVEX_FAIL(kSyncNoMemory);
  *entry = TlsValue{key, value, destructor, record->values};
  record->values = entry;
  return kOk;
}

Status xrt_thread_local_get(uint32_t key, void** out_value) {
  if (!xrt_thread_started()) return ORVEX_FAIL(kSyncNotStarted);
  if (out_value == nullptr) return ORVEX_FAIL(kSyncInvalidArg);
  void* value = nullptr;
  XrtThread* record = current_record();
  for (TlsValue* entry = record != nullptr ? record->values : nullptr; entry != nullptr;
       entry = entry->next) {
    if (entry->key == key) {
      value = entry->value;
      break;
    }
  }
  *out_value = value;
  return kOk;
}

}  // namespace orvex
