// LibraryID: the export that starts a run, the cutting of the library into folders and batches,
// and the run body that identifies batch after batch.
#include "modes/vrel_libraryid.h"

#include <cstddef>
#include <cstdint>

#include "diag/vrel_log.h"
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "lookup/vrel_lookup.h"
#include "modes/vrel_albumid.h"
#include "modes/vrel_mode_start.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_options.h"
#include "query/vrel_query.h"
#include "query/vrel_threads.h"
#include "quor_orvex_file.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitLibraryId;

constexpr const char* kApiLibraryId = "quor_orvexfile_query_do_libraryid";
constexpr ExportEntry kDoLibraryId{kApiLibraryId, kUnit};

constexpr const char* kNoCallbackMessage =
    "LibraryID response GDOs are only available via the Status or Result callbacks. Please "
    "provide one.";

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares at most limit bytes of two texts with ASCII letters folded to lower case.
int compare_folded(const char* a, const char* b, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    const auto x = static_cast<unsigned char>(fold(a[i]));
    const auto y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Length of the directory of path: up to and including its last separator, 0 when it has none.
size_t directory_length(const char* path) {
  size_t length = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (is_separator(path[i])) length = i + 1;
  }
  return length;
}

bool has_path(const FileInfo* file) { return !xrt_string_is_empty(file->file_name); }

// The last file of the folder that starts at first, plus one.
uint32_t folder_end(XrtVector* files, uint32_t first, uint32_t count) {
  const FileInfo* head = xrt_vector_at<FileInfo>(files, first);
  uint32_t end = first + 1;
  while (end < count) {
    const FileInfo* next = xrt_vector_at<FileInfo>(files, end);
    if (head == nullptr || next == nullptr || !libraryid_same_folder(head, next)) break;
    ++end;
  }
  return end;
}

// Hands a batch's files back: the groups that point at their candidates go first, then the
// candidates themselves, so that memory stays bounded by one batch. The lookups that found those
// candidates count as not done any more: a later run looks the files up again instead of keeping
// results it no longer holds. A batch that failed leaves no file as being processed: files it did
// not finish end with its error.
void batch_release(Query* query, XrtVector* batch, Status result) {
  {
    ScopedLock guard(query->lock);
    query->groups.reset();
  }
  const uint32_t count = xrt_vector_size(batch);
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(batch, i);
    if (file == nullptr) continue;
    ScopedLock guard(file->lock);
    xrt_vector_clear(file->candidates).ignore();
    file->lookup_done = 0;
    if (!result.ok() && file->status.load() == kFileInfoProcessing) {
      file->error_status = result.code();
      file->status.store(kFileInfoError);
    }
  }
}

// One batch of the folder: numbered, identified, reported and released.
Status run_batch(Query* query, XrtVector* batch, uint32_t first_number, uint32_t total,
                 LibraryIdBatchFn core) {
  const uint32_t size = xrt_vector_size(batch);
  for (uint32_t k = 0; k < size; ++k) {
    FileInfo* file = xrt_vector_at<FileInfo>(batch, k);
    if (file == nullptr) continue;
    ScopedLock guard(file->lock);
    file->position = first_number + k + 1;
  }
  trace_libraryid_batch_start(batch, first_number, total);
  xrt_vector_clear(query->candidates).ignore();

  Status status = core(query, batch);
  if (status.ok()) {
    trace_libraryid_batch_complete(first_number + size, total);
    for (uint32_t k = 0; k < size; ++k) {
      FileInfo* file = xrt_vector_at<FileInfo>(batch, k);
      // An abort asked for here only cancels the query; the run stops before the next batch.
      if (file != nullptr) dispatch_status(query, file, kCallbackStatusEnd).ignore();
    }
  }
  batch_release(query, batch, status);
  return status;
}

// The body of a run with the batch core given, so that the cutting into folders and batches can
// be run without the identification itself.
Status identify_library(Query* query, LibraryIdBatchFn core) {
  Owner<XrtVector> files;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(files.out(), 0, nullptr, nullptr)));
  {
    // The run works on its own list in path order: the query's list keeps the host's order.
    ScopedLock guard(query->lock);
    const uint32_t count = xrt_vector_size(query->fileinfos);
    for (uint32_t i = 0; i < count; ++i) {
      FileInfo* file = xrt_vector_at<FileInfo>(query->fileinfos, i);
      if (file != nullptr) ORVEX_TRY(ORVEX_FAIL(xrt_vector_add(files, file)));
    }
  }
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_sort(files, libraryid_path_compare, true)));
  const uint32_t count = xrt_vector_size(files);
  query->run_file_count.store(count);
  trace_lookup_banner(query);

  Status result = kOk;
  for (uint32_t first = 0; first < count && result.ok();) {
    const uint32_t end = folder_end(files, first, count);
    result = libraryid_folder(query, files, first, end - first, core);
    first = end;
  }
  trace_statistics_block();
  return result;
}

// Checks of a start, under the query lock: a callback that can carry the results, the lookup
// service and the files.
Status libraryid_prepare(Query* query) {
  const quor_errorinfo_interface_t* errors = module_error_info();
  if (query->callback_status == nullptr && query->callback_result_available == nullptr) {
    static_cast<void>(errors->error_set_format(QUOR_ORVEXFILE_E_UNSUPPORTED,
                                               QUOR_ORVEXFILE_E_UNSUPPORTED, kApiLibraryId, "%s",
                                               kNoCallbackMessage));
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  }
  Status opened = lookup_service_open(query);
  // Lack of memory is no property of the lookup mode: it is returned as it is.
  if (opened.is_out_of_memory()) return ORVEX_FAIL(opened);
  if (!opened.ok()) {
    const char* mode = query->lookup_mode.load();
    static_cast<void>(errors->error_set_format(QUOR_ORVEXFILE_E_UNSUPPORTED, opened.code(),
                                               kApiLibraryId, "lookup mode '%s' not available",
                                               mode != nullptr ? mode : ""));
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  }
  if (xrt_vector_size(query->fileinfos) == 0) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  return kOk;
}

}  // namespace

uint32_t libraryid_batch_size(Query* query) {
  const char* text =
      query != nullptr ? query_option_text(query, QUOR_VREL_OPTION_BATCH_SIZE) : nullptr;
  if (text == nullptr) return kLibraryIdDefaultBatchSize;
  // Setting the option refuses 0 and texts that are no number; a value that still reads as 0
  // would form empty batches, so it counts as 1.
  const uint32_t size = xrt_string_to_uint(text);
  return size == 0 ? 1 : size;
}

const char* libraryid_name_key(const char* path) {
  if (path == nullptr) return "";
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (is_separator(*c)) name = c + 1;
  }
  const char* key = name;
  // A letter is a byte from "A" to "Z" or above "`" (lower case letters and every non-ASCII
  // byte).
  while (*key != '\0' &&
         !((*key >= 'A' && *key <= 'Z') || static_cast<unsigned char>(*key) > '`')) {
    ++key;
  }
  if (compare_folded(key, "the ", 4) == 0) key += 4;
  return *key != '\0' ? key : name;
}

int libraryid_path_compare(const void* a, const void* b) {
  const auto* x = static_cast<const FileInfo*>(a);
  const auto* y = static_cast<const FileInfo*>(b);
  const bool x_path = x->file_name != nullptr;
  const bool y_path = y->file_name != nullptr;
  if (!x_path || !y_path) {
    if (x_path != y_path) return x_path ? 1 : -1;
    return fileinfo_creation_compare(x, y);
  }
  const int names = compare_folded(x->file_name, y->file_name, SIZE_MAX);
  return names != 0 ? names : fileinfo_creation_compare(x, y);
}

int libraryid_batch_compare(const void* a, const void* b) {
  const auto* x = static_cast<const FileInfo*>(a);
  const auto* y = static_cast<const FileInfo*>(b);
  if (x->path.template_index != y->path.template_index) {
    return x->path.template_index < y->path.template_index ? -1 : 1;
  }
  return compare_folded(libraryid_name_key(x->file_name), libraryid_name_key(y->file_name),
                        kLibraryIdNameKeyChars);
}

int libraryid_batch_order(const void* a, const void* b) {
  const int keys = libraryid_batch_compare(a, b);
  return keys != 0 ? keys
                   : fileinfo_creation_compare(static_cast<const FileInfo*>(a),
                                               static_cast<const FileInfo*>(b));
}

bool libraryid_same_folder(const FileInfo* a, const FileInfo* b) {
  const bool a_path = has_path(a);
  const bool b_path = has_path(b);
  if (!a_path || !b_path) return a_path == b_path;
  const size_t a_length = directory_length(a->file_name);
  const size_t b_length = directory_length(b->file_name);
  const size_t limit = kLibraryIdDirectoryBytes;
  const size_t a_compared = a_length < limit ? a_length : limit;
  const size_t b_compared = b_length < limit ? b_length : limit;
  if (a_compared != b_compared) return false;
  return compare_folded(a->file_name, b->file_name, a_compared) == 0;
}

uint32_t libraryid_target_size(uint32_t n, uint32_t batch) {
  if (batch == 0) batch = 1;
  uint32_t target = n;
  while (target > batch) {
    const uint32_t halved = target % 2 == 0 ? target / 2 + 1 : target / 2;
    // 2 would halve to 2 again: a batch size of 1 takes the plain half there.
    target = halved < target ? halved : target / 2;
  }
  return target;
}

uint32_t libraryid_batch_length(XrtVector* folder, uint32_t start, uint32_t target) {
  const uint32_t count = xrt_vector_size(folder);
  if (start >= count) return 0;
  uint32_t end = start + (target == 0 ? 1 : target);
  if (end > count) end = count;
  while (end < count && libraryid_batch_compare(xrt_vector_at<FileInfo>(folder, end - 1),
                                                xrt_vector_at<FileInfo>(folder, end)) == 0) {
    ++end;
  }
  return end - start;
}

Status libraryid_folder(Query* query, XrtVector* files, uint32_t first, uint32_t count,
                        LibraryIdBatchFn core) {
  if (query == nullptr || files == nullptr || core == nullptr || count == 0) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  const uint32_t total = xrt_vector_size(files);
  const uint32_t batch_size = libraryid_batch_size(query);
  Owner<XrtVector> folder;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(folder.out(), 0, nullptr, nullptr)));
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* file = xrt_vector_at<FileInfo>(files, first + i);
    if (file != nullptr) ORVEX_TRY(ORVEX_FAIL(xrt_vector_add(folder, file)));
  }
  const uint32_t size = xrt_vector_size(folder);
  if (size > batch_size)
    ORVEX_TRY(ORVEX_FAIL(xrt_vector_sort(folder, libraryid_batch_order, true)));
  const uint32_t target = libraryid_target_size(size, batch_size);

  Owner<XrtVector> batch;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(batch.out(), 0, nullptr, nullptr)));
  for (uint32_t j = 0; j < size;) {
    if (query_cancelled(query)) return QUOR_ORVEXFILE_ABORTED;
    const uint32_t length = libraryid_batch_length(folder, j, target);
    ORVEX_TRY(xrt_vector_clear(batch));
    for (uint32_t k = 0; k < length; ++k) {
      ORVEX_TRY(ORVEX_FAIL(xrt_vector_add(batch, xrt_vector_at<FileInfo>(folder, j + k))));
    }
    ORVEX_TRY(run_batch(query, batch, first + j, total, core));
    j += length;
  }
  return kOk;
}

Status libraryid_run(Query* query) { return identify_library(query, albumid_batch); }

Status libraryid_identify(Query* query, LibraryIdBatchFn core) {
  return identify_library(query, core);
}

namespace {

// A LibraryID run always gives a single result per file.
constexpr ModeStart kLibraryIdStart{.allowed_flags = QUOR_ORVEXFILE_RUN_FLAGS_ALLOWED_LIBRARYID,
                                    .mode_state = kRunStateLibraryId,
                                    .prepare = libraryid_prepare,
                                    .body = libraryid_run};

}  // namespace

}  // namespace orvex

using orvex::CallFrame;
using orvex::Status;

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_do_libraryid(quor_orvexfile_query_handle_t query, uint32_t run_flags) {
  return orvex::run_export(orvex::kDoLibraryId, [&](const CallFrame& frame) -> Status {
    return orvex::mode_start(frame, query, run_flags, orvex::kLibraryIdStart);
  });
}
