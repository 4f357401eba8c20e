// The FileInfos of a query: creation, removal, count and the lookups by position, ident, file name
// and folder, and the upkeep of the name indexes when a file name is set.
#include "fileinfo/vrel_fileinfo_collection.h"

#include <utility>

#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "frame/module_status.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "query/vrel_threads.h"
#include "support/xrt_error.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"
#include "text/xrt_paths.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitFileInfo;

constexpr ExportEntry kApiCreate{"quor_orvexfile_query_fileinfo_create", kUnitModule};
constexpr ExportEntry kApiRemove{"quor_orvexfile_query_fileinfo_remove", kUnitModule};
constexpr ExportEntry kApiCount{"quor_orvexfile_query_fileinfo_count", kUnitModule};
constexpr ExportEntry kApiGetByIndex{"quor_orvexfile_query_fileinfo_get_by_index", kUnitModule};
constexpr ExportEntry kApiGetByIdent{"quor_orvexfile_query_fileinfo_get_by_ident", kUnitModule};
constexpr ExportEntry kApiGetByFilename{"quor_orvexfile_query_fileinfo_get_by_filename",
                                        kUnitModule};
constexpr ExportEntry kApiGetByFolder{"quor_orvexfile_query_fileinfo_get_by_folder", kUnitModule};

Query* query_of(quor_orvexfile_query_handle_t handle) { return reinterpret_cast<Query*>(handle); }

bool running(const Query* query) { return (query->run_state.load() & kRunStateRunning) != 0; }

// Key of the file-name index for a name: at most 259 bytes, "/" written as "\".
void filename_key(const char* name, char (&key)[kNameKeyBufferSize]) {
  paths_detail::copy_cut(key, sizeof(key), name, xrt_string_length(name));
  xrt_paths_normalize_separators(key).ignore();
}

// Key of the folder index for a file name (stored with "\" only): everything up to and including
// its last "\", at most 259 bytes; empty when the name has no folder.
void folder_key_of_name(const char* name, char (&key)[kNameKeyBufferSize]) {
  key[0] = '\0';
  if (!xrt_paths_split(name, key, sizeof(key), nullptr, 0, nullptr, 0).ok()) key[0] = '\0';
}

// Removes the entry of fileinfo under key (the index holds FileInfos by reference).
void remove_entry(XrtHashtable* index, const char* key, const FileInfo* fileinfo) {
  if (index == nullptr || xrt_string_is_empty(key)) return;
  for (uint32_t i = 0;; ++i) {
    void* data = nullptr;
    if (!xrt_hashtable_get(index, key, i, &data, nullptr).ok()) return;
    if (data == fileinfo) {
      xrt_hashtable_remove(index, key, i, nullptr, nullptr).ignore();
      return;
    }
  }
}

// Adds fileinfo under key and keeps a copy of the key in *out_key. A failure is logged and leaves
// no entry.
Status add_entry(XrtHashtable* index, const char* key, FileInfo* fileinfo, Owner<char>* out_key) {
  if (index == nullptr) return kOk;
  char* copy = xrt_string_dup(key);
  if (copy == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  Status status = xrt_hashtable_insert(index, copy, fileinfo, 0, false);
  if (!status.ok()) {
    xrt_string_free(copy);
    return ORVEX_FAIL(status);
  }
  out_key->reset(copy);
  return kOk;
}

// True when the file name of fileinfo (stored with "\" only) is normalized, ASCII letter case
// ignored. Index keys are cut, so a key can hold FileInfos of longer names than the one asked for.
bool has_file_name(FileInfo* fileinfo, const char* normalized) {
  ScopedLock guard(fileinfo->lock);
  return xrt_string_equal(fileinfo->file_name, normalized, true);
}

// Takes fileinfo, found at index of the FileInfo list, out of the ident index, the name indexes and
// the list, without destroying it. Called with the query lock held.
void take_out(Query* query, FileInfo* fileinfo, uint32_t index) {
  remove_entry(query->ident_index, fileinfo->ident, fileinfo);
  {
    ScopedLock file_guard(fileinfo->lock);
    fileinfo_index_withdraw(fileinfo);
  }
  xrt_vector_remove(query->fileinfos, index, nullptr).ignore();
}

// Withdraws entries under the two keys (each NULL for none) and frees the keys; the caller holds
// the query's name-index lock.
void withdraw_locked(Query* query, FileInfo* fileinfo, Owner<char>* filename_key,
                     Owner<char>* folder_key) {
  if (*filename_key != nullptr) {
    remove_entry(query->filename_index, *filename_key, fileinfo);
    filename_key->reset();
  }
  if (*folder_key != nullptr) {
    remove_entry(query->folder_index, *folder_key, fileinfo);
    folder_key->reset();
  }
}

}  // namespace

void fileinfo_index_withdraw(FileInfo* fileinfo) {
  if (fileinfo == nullptr || fileinfo->query == nullptr) return;
  Query* query = fileinfo->query;
  ScopedLock guard(&query->name_index_lock);
  withdraw_locked(query, fileinfo, &fileinfo->filename_key, &fileinfo->folder_key);
}

Status fileinfo_index_add(FileInfo* fileinfo, const char* name, NameIndexEntries* out_entries) {
  if (fileinfo == nullptr || out_entries == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  out_entries->filename_key.reset();
  out_entries->folder_key.reset();
  if (fileinfo->query == nullptr || xrt_string_is_empty(name)) return kOk;
  Query* query = fileinfo->query;
  char key[kNameKeyBufferSize];
  filename_key(name, key);
  char folder[kNameKeyBufferSize];
  folder_key_of_name(name, folder);
  NameIndexEntries made;
  // The read-then-remove of an index entry and the insertion are one step for the other threads
  // that change the same keys (another FileInfo's file name, a removal).
  ScopedLock guard(&query->name_index_lock);
  Status status = add_entry(query->filename_index, key, fileinfo, &made.filename_key);
  if (status.ok() && folder[0] != '\0') {
    status = add_entry(query->folder_index, folder, fileinfo, &made.folder_key);
  }
  if (!status.ok()) {
    withdraw_locked(query, fileinfo, &made.filename_key, &made.folder_key);
    return status;
  }
  *out_entries = std::move(made);
  return kOk;
}

void fileinfo_index_replace(FileInfo* fileinfo, NameIndexEntries* entries) {
  if (fileinfo == nullptr || entries == nullptr) return;
  if (fileinfo->query != nullptr) {
    // Under one key, old and new entries are alike: whichever of the two goes, one stays.
    ScopedLock guard(&fileinfo->query->name_index_lock);
    withdraw_locked(fileinfo->query, fileinfo, &fileinfo->filename_key, &fileinfo->folder_key);
  }
  fileinfo->filename_key = std::move(entries->filename_key);
  fileinfo->folder_key = std::move(entries->folder_key);
}

void fileinfo_index_discard(FileInfo* fileinfo, NameIndexEntries* entries) {
  if (fileinfo == nullptr || entries == nullptr || fileinfo->query == nullptr) return;
  ScopedLock guard(&fileinfo->query->name_index_lock);
  withdraw_locked(fileinfo->query, fileinfo, &entries->filename_key, &entries->folder_key);
}

void fileinfo_discard_at(Query* query, uint32_t index) {
  if (query == nullptr) return;
  void* element = nullptr;
  if (!xrt_vector_get(query->fileinfos, index, &element).ok() || element == nullptr) return;
  auto* fileinfo = static_cast<FileInfo*>(element);
  take_out(query, fileinfo, index);
  fileinfo_destroy(fileinfo);
}

Status fileinfo_find_by_ident(Query* query, const char* ident, FileInfo** out_fileinfo) {
  if (query == nullptr || xrt_string_is_empty(ident)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  void* data = nullptr;
  if (!xrt_hashtable_get(query->ident_index, ident, 0, &data, nullptr).ok() || data == nullptr) {
    return QUOR_ORVEXFILE_NOT_FOUND;
  }
  if (out_fileinfo != nullptr) *out_fileinfo = static_cast<FileInfo*>(data);
  return kOk;
}

Status fileinfo_create(Query* query, const char* ident,
                       const quor_orvexfile_fileinfo_callbacks_t* callbacks, void* callback_data,
                       FileInfo** out_fileinfo) {
  if (query == nullptr || out_fileinfo == nullptr || xrt_string_is_empty(ident)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  if (fileinfo_find_by_ident(query, ident, nullptr).ok()) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_DUPLICATE_IDENT);
  }
  FileInfo* fileinfo = nullptr;
  ORVEX_TRY(fileinfo_record_create(query, ident, &fileinfo));
  if (callbacks != nullptr) {
    fileinfo->callback_get_fingerprint = callbacks->callback_get_fingerprint;
    fileinfo->callback_get_metadata = callbacks->callback_get_metadata;
    fileinfo->callback_data = callback_data;
  }

  bool in_ident_index = false;
  bool in_list = false;
  Status status = xrt_hashtable_insert(query->ident_index, fileinfo->ident, fileinfo, 0, false);
  if (status.ok()) {
    in_ident_index = true;
    status = xrt_vector_add(query->fileinfos, fileinfo);
  }
  if (status.ok()) {
    in_list = true;
    status = fileinfo_register(fileinfo);
  }
  if (!status.ok()) {
    ORVEX_FAIL(status).ignore();
    uint32_t index = 0;
    if (in_list && xrt_vector_find_item(query->fileinfos, fileinfo, &index).ok()) {
      xrt_vector_remove(query->fileinfos, index, nullptr).ignore();
    }
    if (in_ident_index) remove_entry(query->ident_index, fileinfo->ident, fileinfo);
    fileinfo_destroy(fileinfo);
    return map_error(status);
  }
  *out_fileinfo = fileinfo;
  return kOk;
}

}  // namespace orvex

using orvex::CallFrame;
using orvex::FileInfo;
using orvex::kFileInfoMagic;
using orvex::kQueryMagic;
using orvex::Query;
using orvex::ScopedLock;
using orvex::Status;

extern "C" {

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_create(
    quor_orvexfile_query_handle_t query, const char* ident,
    const quor_orvexfile_fileinfo_callbacks_t* callbacks, void* callback_data,
    quor_orvexfile_fileinfo_handle_t* out_fileinfo) {
  return orvex::run_export(orvex::kApiCreate, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_fileinfo != nullptr && !orvex::xrt_string_is_empty(ident)));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    // Checked under the lock, so that no run can start between the check and the creation.
    if (orvex::running(record)) return frame.fail(QUOR_ORVEXFILE_E_BUSY);
    FileInfo* fileinfo = nullptr;
    ORVEX_TRY(orvex::fileinfo_create(record, ident, callbacks, callback_data, &fileinfo));
    *out_fileinfo = orvex::handle_of_fileinfo(fileinfo);
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_remove(
    quor_orvexfile_query_handle_t query, quor_orvexfile_fileinfo_handle_t fileinfo) {
  return orvex::run_export(orvex::kApiRemove, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    Query* record = orvex::query_of(query);
    FileInfo* file = orvex::fileinfo_of(fileinfo);
    {
      ScopedLock guard(record->lock);
      // A FileInfo of another query is not this query's to remove.
      if (file->query != record) return frame.fail(QUOR_ORVEXFILE_E_INVALID_ARG);
      // A LibraryID run works through its own list of every file of the query, taken when it
      // starts, so none of its files may go before it ends, started or not.
      if (orvex::running(record) && (file->status.load() != orvex::kFileInfoNotProcessed ||
                                     (record->run_state.load() & orvex::kRunStateLibraryId) != 0)) {
        return frame.fail(QUOR_ORVEXFILE_E_BUSY);
      }
      uint32_t index = 0;
      ORVEX_TRY(frame.fail(orvex::xrt_vector_find_item(record->fileinfos, file, &index)));
      // The gathering thread may hold the file in its snapshot: it forgets it, unless it is
      // obtaining the file's fingerprint right now.
      ORVEX_TRY(frame.fail(orvex::gathering_snapshot_forget(record, file)));
      // The groups of the last run hold the file's candidates, which go with the file.
      const orvex::QueryLinks& links = orvex::query_links();
      if (links.groups_forget_file != nullptr) {
        ORVEX_TRY(frame.fail(links.groups_forget_file(record, file)));
      }
      orvex::take_out(record, file, index);
    }
    // Destroyed without the query lock: the host's user-data delete callback runs in it.
    orvex::fileinfo_destroy(file);
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_count(quor_orvexfile_query_handle_t query, uint32_t* out_count) {
  return orvex::run_export(orvex::kApiCount, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_count != nullptr));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    uint32_t count = 0;
    Status status = orvex::xrt_vector_count(record->fileinfos, &count);
    if (!status.ok()) return frame.fail(status);
    *out_count = count;
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_get_by_index(quor_orvexfile_query_handle_t query, uint32_t index,
                                           quor_orvexfile_fileinfo_handle_t* out_fileinfo) {
  return orvex::run_export(orvex::kApiGetByIndex, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_fileinfo != nullptr));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    void* element = nullptr;
    if (!orvex::xrt_vector_get(record->fileinfos, index, &element).ok() || element == nullptr) {
      return QUOR_ORVEXFILE_NOT_FOUND;
    }
    *out_fileinfo = orvex::handle_of_fileinfo(static_cast<FileInfo*>(element));
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_get_by_ident(quor_orvexfile_query_handle_t query, const char* ident,
                                           quor_orvexfile_fileinfo_handle_t* out_fileinfo) {
  return orvex::run_export(orvex::kApiGetByIdent, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(!orvex::xrt_string_is_empty(ident)));
    ORVEX_TRY(CallFrame::require(out_fileinfo != nullptr));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    FileInfo* fileinfo = nullptr;
    ORVEX_TRY(orvex::fileinfo_find_by_ident(record, ident, &fileinfo));
    *out_fileinfo = orvex::handle_of_fileinfo(fileinfo);
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_get_by_filename(
    quor_orvexfile_query_handle_t query, const char* filename,
    quor_orvexfile_fileinfo_handle_t* out_fileinfo) {
  return orvex::run_export(orvex::kApiGetByFilename, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(!orvex::xrt_string_is_empty(filename)));
    ORVEX_TRY(CallFrame::require(out_fileinfo != nullptr));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    char key[orvex::kNameKeyBufferSize];
    orvex::filename_key(filename, key);
    // The whole name, normalized like the stored names: the key itself when the name fits it.
    char* whole = nullptr;
    if (orvex::xrt_string_length(filename) > orvex::kNameKeyMaxBytes) {
      whole = orvex::xrt_string_dup(filename);
      if (whole == nullptr) return frame.fail(QUOR_ORVEXFILE_E_NO_MEMORY);
      orvex::xrt_paths_normalize_separators(whole).ignore();
    }
    const char* name = whole != nullptr ? whole : key;
    FileInfo* found = nullptr;
    for (uint32_t i = 0; found == nullptr; ++i) {
      void* data = nullptr;
      if (!orvex::xrt_hashtable_get(record->filename_index, key, i, &data, nullptr).ok()) break;
      auto* candidate = static_cast<FileInfo*>(data);
      if (candidate != nullptr && orvex::has_file_name(candidate, name)) found = candidate;
    }
    orvex::xrt_string_free(whole);
    if (found == nullptr) return QUOR_ORVEXFILE_NOT_FOUND;
    *out_fileinfo = orvex::handle_of_fileinfo(found);
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_get_by_folder(
    quor_orvexfile_query_handle_t query, const char* folder, uint32_t index,
    quor_orvexfile_fileinfo_handle_t* out_fileinfo) {
  return orvex::run_export(orvex::kApiGetByFolder, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_fileinfo != nullptr));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    if (orvex::xrt_string_is_empty(folder)) return QUOR_ORVEXFILE_NOT_FOUND;
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    // The folder as the index keys it: cut to 259 bytes, "\" between levels and at its end.
    char key[orvex::kNameKeyBufferSize + 1];
    orvex::paths_detail::copy_cut(key, orvex::kNameKeyBufferSize, folder,
                                  orvex::xrt_string_length(folder));
    orvex::xrt_paths_normalize_separators(key).ignore();
    size_t length = orvex::xrt_string_length(key);
    if (length == 0 || key[length - 1] != '\\') {
      key[length] = '\\';
      key[length + 1] = '\0';
    }
    void* data = nullptr;
    if (!orvex::xrt_hashtable_get(record->folder_index, key, index, &data, nullptr).ok() ||
        data == nullptr) {
      return QUOR_ORVEXFILE_NOT_FOUND;
    }
    *out_fileinfo = orvex::handle_of_fileinfo(static_cast<FileInfo*>(data));
    return orvex::kOk;
  });
}

}  // extern "C"
