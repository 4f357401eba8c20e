// The FileInfo: everything the library knows about one media file of a query. The host fills it
// through a generic key/value interface; every value is kept as text with the source it came from,
// and typed fields (numbers, identifiers, the tag block and the path block the matchers read) are
// derived as values arrive. This unit holds the record, the value setter with its derived effects,
// the metadata and user-data exports, the gathering of metadata through the host's callback with
// the clean-up of placeholder texts that follows it, and the destroy routine.
//
// Locking: the FileInfo lock guards every field of the record against the host's threads, the
// identification thread and the gathering thread. value_set is called with the lock held. No
// FileInfo lock is held while a host callback runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "support/xrt_mem.h"
#include "support/xrt_status.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"
#include "text/vrel_metadata.h"
#include "text/xrt_paths_parser.h"

namespace orvex {

struct Query;

// Unit name of the FileInfo in log records.
inline constexpr const char* kUnitFileInfo = "vrel_fileinfo";

// Source texts of the stored values.
inline constexpr const char* kSourceApplication = QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION;
inline constexpr const char* kSourceFilename = QUOR_VREL_FILEINFO_VALUE_SOURCE_FILENAME;

// Format of the key under which a value's source is stored, and the size of that key's buffer
// (the formatted key is cut to 99 bytes).
inline constexpr const char* kSourceKeyFormat = "%s_source";
inline constexpr size_t kSourceKeySize = 100;

// Status values of a FileInfo.
inline constexpr int32_t kFileInfoNotProcessed = QUOR_ORVEXFILE_FILEINFO_STATUS_NOT_PROCESSED;
inline constexpr int32_t kFileInfoProcessing = QUOR_ORVEXFILE_FILEINFO_STATUS_PROCESSING;
inline constexpr int32_t kFileInfoError = QUOR_ORVEXFILE_FILEINFO_STATUS_ERROR;
inline constexpr int32_t kFileInfoNoResult = QUOR_ORVEXFILE_FILEINFO_STATUS_NO_RESULT;
inline constexpr int32_t kFileInfoOneResult = QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT;
inline constexpr int32_t kFileInfoSeveralResults = QUOR_ORVEXFILE_FILEINFO_STATUS_SEVERAL_RESULTS;

// Bits of fp_result_flags, as the DSP reports them when a session is finished.
inline constexpr uint32_t kFpResultReducedAudio = QUOR_DSP_RESULT_REDUCED_AUDIO;
inline constexpr uint32_t kFpResultAllSilence = QUOR_DSP_RESULT_ALL_SILENCE;

// The record owns its lock, texts and containers through owners. Members are destroyed in reverse
// order of declaration when the record is freed: the candidate index, the track index, the
// candidate list, the ident, the value map, the path field map, the metadata event and, last, the
// lock.
struct FileInfo {
  uint32_t magic = 0;      // kFileInfoMagic
  Owner<XrtCritsec> lock;  // the FileInfo lock
  // Manual reset, signalled while no thread gathers the metadata: reset when a gathering starts,
  // set when it ends, so that the threads waiting for it wake at once.
  Owner<XrtEvent> metadata_done;

  // Taken from the query at creation, or the per-file pair given to the creation. The dispatchers
  // call the query's callbacks; these are only kept.
  quor_orvexfile_callback_get_fingerprint_fn callback_get_fingerprint = nullptr;
  quor_orvexfile_callback_get_metadata_fn callback_get_metadata = nullptr;
  void* callback_data = nullptr;

  uint32_t position = 0;  // 1-based position in the current run, written by each run

  void* user_data = nullptr;
  quor_orvexfile_callback_userdata_delete_fn user_data_delete = nullptr;

  const char* file_name = nullptr;  // the text stored under "quor_vrel_fileinfo_value_filename"

  // Path block, chosen template (-1 until chosen) and path field map (absent until a file name
  // is set); the block's texts point into the map.
  PathFields path;

  uint8_t metadata_gathered = 0;
  uint8_t metadata_gathering = 0;  // one thread is gathering the metadata now

  Owner<XrtStringmap> values;  // every value and its "%s_source" entry
  Owner<char> ident;           // own copy
  MetadataBlock tags;          // texts point into the value map
  uint32_t tui = 0;
  uint32_t mui = 0;

  // Fingerprint session and its flags (vrel_fingerprint).
  quor_fp_session_t fp_session = nullptr;
  uint8_t fp_acquired = 0;       // a fingerprint value is held
  uint8_t fp_finished = 0;       // an attempt has ended; no new attempt is made
  uint8_t fp_in_progress = 0;    // one thread obtains the fingerprint through the callback
  uint8_t fp_write_aborted = 0;  // a write was refused because the query was cancelled or stopping
  uint8_t identification_skipped = 0;  // set by AlbumID for a file it does not look up
  uint8_t fp_discard = 0;              // the session has been released; deliveries are ignored
  uint32_t fp_result_flags = 0;

  uint32_t lookup_done = 0;  // lookup kinds already done for the file

  // Candidates of the file (owned by the list), their index by (album TUI, track number) and the
  // track index entries (freed by the index).
  Owner<XrtVector> candidates;
  Owner<XrtVector> track_index;
  Owner<XrtVector> candidate_index;

  uint32_t best_match_type = 0;
  uint32_t best_text_score = 0;
  uint32_t comp0_count = 0;  // candidates with album composition 0

  uint32_t creation_number = 0;  // the query's FileInfo sequence counter for this FileInfo
  uint32_t group_number = 0;     // 1-based album group of the file, 0 for none

  // Written by the runs and read by the collection and the status readers.
  std::atomic<int32_t> status{kFileInfoNotProcessed};
  uint32_t error_status = 0;
  quor_error_record_t error_record{};

  Query* query = nullptr;  // the owning query
  void* holder = nullptr;  // candidate placing the file in the album group being built

  // Own copies of the keys under which the file-name and folder indexes hold this FileInfo, so
  // that a new file name withdraws exactly the entries made for the previous one. NULL: none.
  Owner<char> filename_key;
  Owner<char> folder_key;
};

// The last word of a sort on files that tie on everything else it compares: their order of
// creation in the query (a missing file first). The containers' sort would otherwise order such
// ties by address, and the same input could come out in another order on the next run.
inline int fileinfo_creation_compare(const FileInfo* a, const FileInfo* b) {
  const uint32_t x = a != nullptr ? a->creation_number : 0;
  const uint32_t y = b != nullptr ? b->creation_number : 0;
  if (x != y) return x < y ? -1 : 1;
  return 0;
}

// The FileInfo of a handle given to an export, and the handle of a FileInfo.
inline FileInfo* fileinfo_of(quor_orvexfile_fileinfo_handle_t handle) {
  return reinterpret_cast<FileInfo*>(handle);
}
inline quor_orvexfile_fileinfo_handle_t handle_of_fileinfo(FileInfo* fileinfo) {
  return reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(fileinfo);
}

// Operations on candidates that the result unit provides: the comparator and delete callback of a
// FileInfo's candidate list and the comparator of its candidate index. The module sets them when
// it starts, before queries are made; until then the lists keep insertion order and the candidate
// list deletes nothing.
struct FileInfoCandidateOps {
  int (*candidate_compare)(const void* a, const void* b) = nullptr;
  void (*candidate_delete)(void* candidate) = nullptr;
  int (*candidate_index_compare)(const void* a, const void* b) = nullptr;
};
void fileinfo_candidate_ops_set(const FileInfoCandidateOps& ops);
const FileInfoCandidateOps& fileinfo_candidate_ops();

// The internal setter behind the exported set, the XML reader and the clean-up. Stores value (a
// copy; NULL stores none) under key and source (NULL: none) under "%s_source", then applies the
// key's derived effects. Called with the FileInfo lock held. QUOR_ORVEXFILE_E_INVALID_ARG for an
// empty key or a missing FileInfo; a TAGID or id list that does not parse gives the parser's status
// (the value itself stays stored).
Status value_set(FileInfo* fileinfo, const char* key, const char* value, const char* source);

// The value stored under key in the value map (NULL when stored as none) and its source (NULL when
// the source entry holds none). QUOR_ORVEXFILE_NOT_FOUND when the key is not in the value map.
// Either output may be NULL. Called with the FileInfo lock held.
Status value_get(FileInfo* fileinfo, const char* key, const char** out_value,
                 const char** out_source);

// Gathers the file's metadata once: the first thread to ask dispatches the get_metadata callback
// and cleans up the result; others wait for it. 0 once gathered; the dispatcher's
// QUOR_ORVEXFILE_ABORTED when the host aborted and QUOR_ORVEXFILE_E_NO_MEMORY when the clean-up
// ran out of memory (either way the file stays not gathered);
// QUOR_ORVEXFILE_ABORTED for a waiter whose query was cancelled; QUOR_ORVEXFILE_E_NO_DATA for a
// waiter when the gatherer obtained nothing.
Status metadata_ensure(Query* query, FileInfo* fileinfo);

// Creates the record with its lock, metadata event, value map and candidate lists for query, with
// the query's callbacks and a copy of ident. Not yet registered nor added to the query. On failure
// nothing is left: the parts made so far are freed with the record.
Status fileinfo_record_create(Query* query, const char* ident, FileInfo** out_fileinfo);

// Registers the record's handle as a child of its query's handle, with fileinfo_free as its
// destructor. The invalid-handle status when the query's handle has been released meanwhile.
Status fileinfo_register(FileInfo* fileinfo);

// The destroy routine (delete callback of the query's FileInfo list, and removal): calls the
// user-data delete callback and withdraws the handle, so that later calls are refused. The record
// is freed (fileinfo_free) at once, or by the last export that still holds it; a record that was
// never registered is freed at once. Does not touch the query's indexes. NULL accepted.
void fileinfo_destroy(void* fileinfo);

// Destructor of the FileInfo handle: releases the session, then frees the record with everything
// it owns. Returns 0.
quor_status_t fileinfo_free(void* fileinfo);

// Position of the file in the current run (for the dispatchers).
uint32_t fileinfo_position(const FileInfo* fileinfo);

}  // namespace orvex
