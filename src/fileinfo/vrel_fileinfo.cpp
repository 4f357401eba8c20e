// FileInfo record, value setter with its derived effects, the metadata and user-data exports and
// the destroy routine.
#include "fileinfo/vrel_fileinfo.h"

#include <utility>

#include "fileinfo/vrel_fileinfo_collection.h"
#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "frame/module_status.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "support/xrt_error.h"
#include "support/xrt_format.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_tagid.h"
#include "support/xrt_vector.h"
#include "text/xrt_paths.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitFileInfo;

constexpr ExportSpec kApiMetadataSet{"quor_orvexfile_fileinfo_metadata_set", kUnitFileInfo};
constexpr ExportSpec kApiMetadataGet{"quor_orvexfile_fileinfo_metadata_get", kUnitFileInfo};
constexpr ExportSpec kApiUserdataSet{"quor_orvexfile_fileinfo_userdata_set", kUnitFileInfo};
constexpr ExportSpec kApiUserdataGet{"quor_orvexfile_fileinfo_userdata_get", kUnitFileInfo};

// Value map: thread-safe, case-sensitive keys.
constexpr uint32_t kValueMapFlags = kXrtContainerThreadSafe | kXrtHashtableCaseSensitive;

constinit FileInfoCandidateOps g_candidate_ops{};

bool key_is(const char* key, const char* name) { return xrt_string_equal(key, name, false); }

// Stores value and its source entry. The source goes first: when either store fails, the value map
// still holds the old value, which the fields derived from it keep pointing at.
Status store(FileInfo* fileinfo, const char* key, const char* value, const char* source) {
  char source_key[kSourceKeySize];
  xrt_snprintf(source_key, sizeof(source_key), kSourceKeyFormat, key);
  Status status = xrt_stringmap_set(fileinfo->values, source_key, source);
  if (!status.ok()) return ORVEX_FAIL(status);
  status = xrt_stringmap_set(fileinfo->values, key, value);
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

// The copy the value map holds under key (NULL for none).
const char* stored_value(FileInfo* fileinfo, const char* key) {
  const char* value = nullptr;
  if (!xrt_stringmap_get(fileinfo->values, key, 0, &value).ok()) return nullptr;
  return value;
}

// The parsed path of a file name, made beside the record before it takes the name.
struct ParsedPath {
  PathFields fields;  // owns its map
  explicit ParsedPath(int32_t template_index) { fields.template_index = template_index; }
};

// The file name: stored with "/" rewritten to "\", indexed under its name and folder, parsed for
// its path block. Everything that can run out of memory is made first, beside the record (the
// stored text, the parsed path, the new index entries); the record then takes all of it in steps
// that cannot fail, so a failed set leaves the FileInfo as it was. A path that fits no template,
// or that the parser refuses, is no failure of the set: the path block stays empty.
Status set_file_name(FileInfo* fileinfo, const char* key, const char* value, const char* source) {
  char* normalized = nullptr;
  if (value != nullptr) {
    normalized = xrt_string_dup(value);
    if (normalized == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
    xrt_paths_normalize_separators(normalized).ignore();
  }
  Owner<char> normalized_owner(normalized);

  ParsedPath parsed(fileinfo->path.template_index);
  if (!xrt_string_is_empty(normalized)) {
    Status status = xrt_paths_fill_path_fields(normalized, &parsed.fields);
    if (status.is_out_of_memory()) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
    if (status.failed()) ORVEX_FAIL(status).ignore();
  }

  NameIndexEntries entries;
  ORVEX_TRY(fileinfo_index_add(fileinfo, normalized, &entries));
  Status status = store(fileinfo, key, normalized, source);
  if (!status.ok()) {
    fileinfo_index_discard(fileinfo, &entries);
    return status;
  }

  fileinfo_index_replace(fileinfo, &entries);
  fileinfo->file_name = stored_value(fileinfo, key);
  // An empty name leaves no map and an empty block.
  fileinfo->path.block = parsed.fields.block;
  fileinfo->path.template_index = parsed.fields.template_index;
  fileinfo->path.map = std::move(parsed.fields.map);
  return kOk;
}

// A TAGID is split into TUI and TUI tag; an empty one clears both.
Status set_tag_id(FileInfo* fileinfo, const char* value) {
  if (xrt_string_is_empty(value)) {
    ORVEX_TRY(value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUI, nullptr, kSourceApplication));
    return value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUITAG, nullptr, kSourceApplication);
  }
  char* tui = nullptr;
  char* tui_tag = nullptr;
  Status status = xrt_tagid_parse(value, &tui, &tui_tag);
  if (status.ok()) {
    status = value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUI, tui, kSourceApplication);
  }
  if (status.ok()) {
    status = value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUITAG, tui_tag, kSourceApplication);
  }
  xrt_string_free(tui);
  xrt_string_free(tui_tag);
  return status;
}

// An id list "number+MUI+media id" is split into MUI and media id; an empty one clears both.
Status set_kavl_ids(FileInfo* fileinfo, const char* value) {
  if (xrt_string_is_empty(value)) {
    ORVEX_TRY(value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_MUI, nullptr, kSourceApplication));
    return value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_MEDIAID, nullptr, kSourceApplication);
  }
  char* media_id = nullptr;
  char* mui = nullptr;
  Status status = xrt_tagid_parse_ids(value, nullptr, &media_id, &mui);
  if (status.ok()) {
    status = value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_MUI, mui, kSourceApplication);
  }
  if (status.ok()) {
    status = value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_MEDIAID, media_id, kSourceApplication);
  }
  xrt_string_free(media_id);
  xrt_string_free(mui);
  return status;
}

// The path fields that stand for FileInfo values: the getter answers these value keys from the
// path map when no value is stored under them.
struct PathValueKey {
  const char* value_key;
  const char* path_key;
};
constexpr PathValueKey kPathValueKeys[] = {
    {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, kPathFieldTitle},
    {QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, kPathFieldArtistAlbum},
    {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, kPathFieldArtistTrack},
    {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, kPathFieldAlbum},
    {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, kPathFieldTrackNumber},
    {QUOR_VREL_FILEINFO_VALUE_DISCNUMBER, kPathFieldDiscNumber},
};

// The path value of key: a FileInfo value key above reads its path field when the parsed text is
// not empty; any other key (the path field keys themselves) reads the path map as it stands.
bool path_value_get(const FileInfo* fileinfo, const char* key, const char** out_value) {
  if (fileinfo->path.map == nullptr) return false;
  for (const PathValueKey& entry : kPathValueKeys) {
    if (!xrt_string_equal(key, entry.value_key, false)) continue;
    const char* value = nullptr;
    if (!xrt_stringmap_get(fileinfo->path.map, entry.path_key, 0, &value).ok()) return false;
    if (xrt_string_is_empty(value)) return false;
    *out_value = value;
    return true;
  }
  return xrt_stringmap_get(fileinfo->path.map, key, 0, out_value).ok();
}

Query* owning_query(FileInfo* fileinfo) { return fileinfo->query; }

quor_orvexfile_query_handle_t query_handle_of(FileInfo* fileinfo) {
  return reinterpret_cast<quor_orvexfile_query_handle_t>(owning_query(fileinfo));
}

}  // namespace

void fileinfo_candidate_ops_set(const FileInfoCandidateOps& ops) { g_candidate_ops = ops; }
const FileInfoCandidateOps& fileinfo_candidate_ops() { return g_candidate_ops; }

uint32_t fileinfo_position(const FileInfo* fileinfo) {
  return fileinfo != nullptr ? fileinfo->position : 0;
}

Status value_set(FileInfo* fileinfo, const char* key, const char* value, const char* source) {
  if (fileinfo == nullptr || xrt_string_is_empty(key)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  if (key_is(key, QUOR_VREL_FILEINFO_VALUE_FILENAME)) {
    return set_file_name(fileinfo, key, value, source);
  }
  ORVEX_TRY(store(fileinfo, key, value, source));

  // Derived effects, first group: identifiers split into their parts.
  if (key_is(key, QUOR_VREL_FILEINFO_VALUE_TAGID)) return set_tag_id(fileinfo, value);
  if (key_is(key, QUOR_VREL_FILEINFO_VALUE_KAVL_IDS)) return set_kavl_ids(fileinfo, value);
  if (key_is(key, QUOR_VREL_FILEINFO_VALUE_TUI)) {
    fileinfo->tui = xrt_string_to_uint(value);
    // A file with a TUI needs no metadata from the host. An empty TUI (as a cleared TAGID leaves)
    // identifies nothing, so it does not stop the gathering.
    if (!xrt_string_is_empty(value)) fileinfo->metadata_gathered = 1;
    return kOk;
  }

  // Second group: numbers, the fingerprint flag and the tag block texts.
  const char* copy = stored_value(fileinfo, key);
  MetadataBlock& tags = fileinfo->tags;
  if (key_is(key, QUOR_VREL_FILEINFO_VALUE_MUI)) {
    fileinfo->mui = xrt_string_to_uint(value);
  } else if (key_is(key, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT)) {
    // Only a fingerprint text counts as a held fingerprint.
    if (!xrt_string_is_empty(value)) fileinfo->fp_acquired = 1;
  } else if (key_is(key, QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER)) {
    tags.track_number = xrt_string_to_uint(value);
  } else if (key_is(key, QUOR_VREL_FILEINFO_VALUE_DISCNUMBER)) {
    tags.disc_number = xrt_string_to_uint(value);
  } else if (key_is(key, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST)) {
    tags.album_artist = copy;
  } else if (key_is(key, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE)) {
    tags.album_title = copy;
  } else if (key_is(key, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST)) {
    tags.track_artist = copy;
  } else if (key_is(key, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE)) {
    tags.track_title = copy;
  }
  return kOk;
}

Status value_get(FileInfo* fileinfo, const char* key, const char** out_value,
                 const char** out_source) {
  if (fileinfo == nullptr || xrt_string_is_empty(key)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  const char* value = nullptr;
  if (!xrt_stringmap_get(fileinfo->values, key, 0, &value).ok()) return QUOR_ORVEXFILE_NOT_FOUND;
  char source_key[kSourceKeySize];
  xrt_snprintf(source_key, sizeof(source_key), kSourceKeyFormat, key);
  const char* source = nullptr;
  xrt_stringmap_get(fileinfo->values, source_key, 0, &source).ignore();
  if (out_value != nullptr) *out_value = value;
  if (out_source != nullptr) *out_source = source;
  return kOk;
}

Status fileinfo_record_create(Query* query, const char* ident, FileInfo** out_fileinfo) {
  if (query == nullptr || ident == nullptr || out_fileinfo == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  // Until it is handed out, the record is freed with whatever parts it has on any failure.
  Owner<FileInfo> fileinfo(create<FileInfo>());
  if (fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  fileinfo->query = query;
  fileinfo->magic = kFileInfoMagic;
  fileinfo->creation_number = ++query->fileinfo_sequence;
  fileinfo->callback_get_fingerprint = query->callback_get_fingerprint;
  fileinfo->callback_get_metadata = query->callback_get_metadata;
  fileinfo->callback_data = query->callback_data;
  fileinfo->path.template_index = kPathNoTemplate;

  fileinfo->ident.reset(xrt_string_dup(ident));
  if (fileinfo->ident == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  ORVEX_TRY(ORVEX_FAIL(xrt_critsec_create(fileinfo->lock.out())));
  ORVEX_TRY(ORVEX_FAIL(xrt_event_create(fileinfo->metadata_done.out(), true, true)));
  ORVEX_TRY(ORVEX_FAIL(xrt_stringmap_create(fileinfo->values.out(), kValueMapFlags)));
  const FileInfoCandidateOps& ops = g_candidate_ops;
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(fileinfo->candidates.out(),
                                         ops.candidate_compare != nullptr ? kXrtContainerSorted : 0,
                                         ops.candidate_compare, ops.candidate_delete)));
  ORVEX_TRY(
      ORVEX_FAIL(xrt_vector_create(fileinfo->candidate_index.out(),
                                   ops.candidate_index_compare != nullptr ? kXrtContainerSorted : 0,
                                   ops.candidate_index_compare, nullptr)));
  ORVEX_TRY(ORVEX_FAIL(xrt_vector_create(fileinfo->track_index.out(), 0, nullptr, mem_free)));
  *out_fileinfo = fileinfo.release();
  return kOk;
}

Status fileinfo_register(FileInfo* fileinfo) {
  Status status = module_handle_manager()->handle_register_child(
      module_package_token(), fileinfo, kFileInfoMagic, fileinfo_free, fileinfo->query);
  // A query released by another thread while this creation was under way: its handle is gone.
  if (status == QUOR_MANAGER_E_BAD_HANDLE) return map_handle_error(status);
  return map_error(status);
}

namespace {

// Takes the user data out of the FileInfo and hands it to the host's delete callback, which runs
// without the FileInfo lock.
void user_data_delete(FileInfo* fileinfo) {
  void* user_data = nullptr;
  quor_orvexfile_callback_userdata_delete_fn delete_callback = nullptr;
  {
    ScopedLock guard(fileinfo->lock);
    user_data = fileinfo->user_data;
    delete_callback = fileinfo->user_data_delete;
    fileinfo->user_data = nullptr;
    fileinfo->user_data_delete = nullptr;
  }
  if (delete_callback != nullptr && user_data != nullptr) {
    delete_callback(query_handle_of(fileinfo), handle_of_fileinfo(fileinfo), user_data);
  }
}

}  // namespace

void fileinfo_destroy(void* record) {
  auto* fileinfo = static_cast<FileInfo*>(record);
  if (fileinfo == nullptr) return;
  // While the handle is still valid.
  user_data_delete(fileinfo);
  // A registered record is freed by its handle's destructor once no export holds it any more;
  // the release refuses only a record that was never registered, which is freed here.
  const quor_handlemanager_interface_t* handles = module_handle_manager();
  Status released = handles != nullptr ? Status(handles->handle_release(fileinfo))
                                       : Status(QUOR_ORVEXFILE_E_INVALID_ARG);
  if (!released.ok()) static_cast<void>(fileinfo_free(fileinfo));
}

quor_status_t fileinfo_free(void* record) {
  auto* fileinfo = static_cast<FileInfo*>(record);
  if (fileinfo == nullptr) return 0;
  // User data set by an export that was already inside when the FileInfo was removed is given
  // back here, when that export has left.
  user_data_delete(fileinfo);
  {
    ScopedLock guard(fileinfo->lock);
    // The session goes before the value map it delivers into.
    const quor_dsp_interface_t* dsp = module_dsp();
    if (dsp != nullptr && fileinfo->fp_session != nullptr) {
      static_cast<void>(dsp->fp_release(fileinfo->fp_session));
    }
    fileinfo->fp_session = nullptr;
    fileinfo->file_name = nullptr;
  }
  // The record's owners free the rest, in the order of the record's declaration.
  fileinfo->magic = 0;
  destroy(fileinfo);
  return 0;
}

}  // namespace orvex

using orvex::CallFrame;
using orvex::FileInfo;
using orvex::kFileInfoMagic;
using orvex::ScopedLock;
using orvex::Status;

extern "C" {

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_metadata_set(
    quor_orvexfile_fileinfo_handle_t fileinfo, const char* key, const char* value) {
  return orvex::run_export(orvex::kApiMetadataSet, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(!orvex::xrt_string_is_empty(key)));
    if (!orvex::xrt_string_is_valid_utf8(value)) {
      return frame.fail(QUOR_ORVEXFILE_E_INVALID_TEXT);
    }
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    FileInfo* record = orvex::fileinfo_of(fileinfo);
    ScopedLock guard(record->lock);
    return orvex::value_set(record, key, value, orvex::kSourceApplication);
  });
}

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_metadata_get(quor_orvexfile_fileinfo_handle_t fileinfo, const char* key,
                                     const char** out_value, const char** out_source) {
  return orvex::run_export(orvex::kApiMetadataGet, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(!orvex::xrt_string_is_empty(key) && out_value != nullptr));
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    FileInfo* record = orvex::fileinfo_of(fileinfo);
    ScopedLock guard(record->lock);
    if (orvex::xrt_string_equal(key, QUOR_VREL_FILEINFO_VALUE_IDENT, true)) {
      *out_value = record->ident;
      if (out_source != nullptr) *out_source = orvex::kSourceApplication;
      return orvex::kOk;
    }
    const char* value = nullptr;
    const char* source = nullptr;
    if (orvex::value_get(record, key, &value, &source).ok()) {
      *out_value = value;
      // A value without a source (removed by the clean-up) leaves the caller's source alone.
      if (out_source != nullptr && source != nullptr) *out_source = source;
      return orvex::kOk;
    }
    if (orvex::path_value_get(record, key, &value)) {
      *out_value = value;
      if (out_source != nullptr) *out_source = orvex::kSourceFilename;
      return orvex::kOk;
    }
    return QUOR_ORVEXFILE_NOT_FOUND;
  });
}

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_userdata_set(quor_orvexfile_fileinfo_handle_t fileinfo, void* user_data,
                                     quor_orvexfile_callback_userdata_delete_fn delete_callback) {
  return orvex::run_export(orvex::kApiUserdataSet, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    FileInfo* record = orvex::fileinfo_of(fileinfo);
    void* replaced = nullptr;
    quor_orvexfile_callback_userdata_delete_fn replaced_callback = nullptr;
    {
      ScopedLock guard(record->lock);
      if (record->user_data_delete != nullptr && record->user_data != nullptr &&
          record->user_data != user_data) {
        replaced = record->user_data;
        replaced_callback = record->user_data_delete;
      }
      record->user_data = user_data;
      record->user_data_delete = delete_callback;
    }
    // The host's callback runs without the FileInfo lock.
    if (replaced_callback != nullptr) {
      replaced_callback(orvex::query_handle_of(record), fileinfo, replaced);
    }
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_userdata_get(
    quor_orvexfile_fileinfo_handle_t fileinfo, void** out_user_data) {
  return orvex::run_export(orvex::kApiUserdataGet, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_user_data != nullptr));
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    FileInfo* record = orvex::fileinfo_of(fileinfo);
    ScopedLock guard(record->lock);
    *out_user_data = record->user_data;
    return orvex::kOk;
  });
}

}  // extern "C"
