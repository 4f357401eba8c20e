// Builders of response GDOs: one entry per candidate of a file, or one entry per album group of
// the query. Each entry wraps an album GDO and carries, in its HDO, which files matched which of
// the album's tracks, how and how well.
#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_status.h"
#include "hdo/xrt_hdo.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_album.h"
#include "result/vrel_gdo.h"
#include "result/vrel_gdo_record.h"
#include "result/vrel_result.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitGdo;

// Adds a text value under key (a handle on it to out_handle when given).
Status add_text(XrtHdoNode* node, const char* key, const char* text,
                XrtHdoValueHandle** out_handle = nullptr) {
  Status status = xrt_hdo_value_set_string(node, key, text, 0, out_handle);
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

Status add_number(XrtHdoNode* node, const char* key, uint32_t value,
                  XrtHdoValueHandle** out_handle = nullptr) {
  char text[32];
  xrt_string_from_u32(value, text, sizeof(text)).ignore();
  return add_text(node, key, text, out_handle);
}

// The values that say which file matched and how: one of each per file, so that the values at one
// position of a node belong to one file. A missing ident or file name is written empty (read as
// not found) to keep the positions of the files aligned.
Status add_file_values(XrtHdoNode* node, const Candidate* candidate, const FileInfo* fileinfo) {
  const char* ident = fileinfo != nullptr && fileinfo->ident != nullptr ? fileinfo->ident : "";
  const char* file_name =
      fileinfo != nullptr && fileinfo->file_name != nullptr ? fileinfo->file_name : "";
  ORVEX_TRY(add_text(node, kValIdent, ident));
  ORVEX_TRY(add_text(node, kValFilename, file_name));
  ORVEX_TRY(add_number(node, kValTrackMatchType, candidate->match_type));
  ORVEX_TRY(add_number(node, kValMatchConf, candidate->match_conf != 0 ? 1 : 0));
  ORVEX_TRY(add_number(node, kValTextScore, candidate->text_score));
  return add_number(node, kValGroupId, fileinfo != nullptr ? fileinfo->group_number : 0);
}

// Starts an entry from the first candidate of its result: its context, its album GDO and an HDO
// with one track node per album track.
Status entry_begin(ResponseEntry* entry, const Candidate* first) {
  if (first->context != nullptr) {
    entry->context = xrt_string_dup(first->context);
    if (entry->context == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  }
  if (first->gdo != nullptr) {
    Status status = module_gdo()->gdo_addref(first->gdo);
    if (!status.ok()) return ORVEX_FAIL(map_error(status));
    entry->gdo = first->gdo;
  }
  Status status = xrt_hdo_create(&entry->hdo);
  if (!status.ok()) return ORVEX_FAIL(status);
  const uint32_t tracks =
      first->album_track_count < kMaxTrackNodes ? first->album_track_count : kMaxTrackNodes;
  for (uint32_t track = 1; track <= tracks; ++track) {
    XrtHdoNode* node = nullptr;
    status = xrt_hdo_create(&node);
    if (!status.ok()) return ORVEX_FAIL(status);
    status = add_text(node, kValContext, kCtxTrack);
    if (status.ok()) status = xrt_hdo_child_add(entry->hdo, kKeyTracks, node, 0);
    // The entry's tree keeps the node from here on.
    xrt_hdo_release(node).ignore();
    if (!status.ok()) return ORVEX_FAIL(status);
  }
  return kOk;
}

// Adds one file's match to an entry. An album result records the matched track and the file's
// ident in the entry's HDO and the file's values in the node of that track; any other result (and
// an album track without a node, which a service's inconsistent track count can leave) holds the
// file's values in the entry's HDO itself.
Status entry_add(ResponseEntry* entry, const Candidate* candidate, const FileInfo* fileinfo) {
  if (!xrt_string_equal(candidate->context, kCtxAlbum, false)) {
    return add_file_values(entry->hdo, candidate, fileinfo);
  }
  const uint32_t track = candidate->block.track_number;
  XrtHdoNode* node = nullptr;
  if (track > 0) {
    Status found = xrt_hdo_child_get(entry->hdo, kKeyTracks, track - 1, &node);
    if (!found.ok() && !found.is_not_found()) return ORVEX_FAIL(found);
  }
  XrtHdoNode* target = node != nullptr ? node : entry->hdo;
  uint32_t ident_index = 0;
  Status status = xrt_hdo_value_count(target, kValIdent, &ident_index);
  if (status.is_not_found()) status = kOk;
  if (!status.ok()) status = ORVEX_FAIL(status);

  XrtHdoValueHandle* matched = nullptr;
  if (status.ok()) status = add_number(entry->hdo, kValTrackMatched, track, &matched);
  if (status.ok()) {
    char index_text[32];
    xrt_string_from_u32(ident_index, index_text, sizeof(index_text)).ignore();
    status = xrt_hdo_value_attribute_set(matched, kAttrIdentIndex, index_text);
    if (!status.ok()) status = ORVEX_FAIL(status);
  }
  xrt_hdo_value_release(matched).ignore();
  const char* ident = fileinfo != nullptr && fileinfo->ident != nullptr ? fileinfo->ident : "";
  if (status.ok()) status = add_text(entry->hdo, kValTrackMatchedIdent, ident);
  if (status.ok() && candidate->certified != 0) status = add_text(entry->hdo, kValCert, "1");
  if (status.ok()) status = add_file_values(target, candidate, fileinfo);
  xrt_hdo_release(node).ignore();
  return status;
}

// The response record of a query: its context follows the run flags, its GDOs the query's user
// and content flags.
Status query_response_record(Query* query, uint32_t count, ResponseRecord** out_record) {
  ORVEX_TRY(response_record_create(count, out_record));
  ResponseRecord* record = *out_record;
  record->context =
      (query->run_flags.load() & RUN_FLAG_TEXT_MATCH) != 0 ? kCtxResponseMatch : kCtxResponseAlbum;
  record->user = query->user;
  record->content_flags = query->content_flags.load();
  return kOk;
}

// One entry over the candidates of a group, in their order.
Status group_entry(ResponseEntry* entry, const Group* group) {
  uint32_t count = 0;
  if (group == nullptr || !xrt_vector_count(group->candidates, &count).ok() || count == 0) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    Status status = xrt_vector_get(group->candidates, i, &element);
    if (!status.ok()) return ORVEX_FAIL(status);
    const auto* candidate = static_cast<const Candidate*>(element);
    // The candidate's fields are its FileInfo's, read under that FileInfo's lock.
    ScopedLock guard(candidate->fileinfo != nullptr ? candidate->fileinfo->lock.get() : nullptr);
    if (i == 0) ORVEX_TRY(entry_begin(entry, candidate));
    ORVEX_TRY(entry_add(entry, candidate, candidate->fileinfo));
  }
  return kOk;
}

Status build_file(Query* query, FileInfo* fileinfo, quor_gdo_handle_t* out_gdo) {
  if (query == nullptr || fileinfo == nullptr || out_gdo == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  ScopedLock guard(fileinfo->lock);
  uint32_t count = 0;
  if (!xrt_vector_count(fileinfo->candidates, &count).ok() || count == 0) {
    return QUOR_ORVEXFILE_NOT_FOUND;
  }
  ResponseRecord* record = nullptr;
  ORVEX_TRY(query_response_record(query, count, &record));
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    Status status = xrt_vector_get(fileinfo->candidates, i, &element);
    if (!status.ok()) status = ORVEX_FAIL(status);
    const auto* candidate = static_cast<const Candidate*>(element);
    if (status.ok()) status = entry_begin(&record->entries[i], candidate);
    if (status.ok()) status = entry_add(&record->entries[i], candidate, fileinfo);
    if (!status.ok()) {
      response_record_free(record);
      return status;
    }
  }
  return response_gdo_create(record, out_gdo);
}

Status build_groups(Query* query, Group* const* groups, uint32_t count,
                    quor_gdo_handle_t* out_gdo) {
  if (query == nullptr || (groups == nullptr && count > 0) || out_gdo == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  if (count == 0) return QUOR_ORVEXFILE_NOT_FOUND;
  ResponseRecord* record = nullptr;
  ORVEX_TRY(query_response_record(query, count, &record));
  for (uint32_t i = 0; i < count; ++i) {
    Status status = group_entry(&record->entries[i], groups[i]);
    if (!status.ok()) {
      response_record_free(record);
      return status;
    }
  }
  return response_gdo_create(record, out_gdo);
}

Status build_query(Query* query, quor_gdo_handle_t* out_gdo) {
  if (query == nullptr || out_gdo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  if (query->groups == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_DATA);
  uint32_t count = 0;
  Status status = xrt_vector_count(query->groups, &count);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (count == 0) return QUOR_ORVEXFILE_NOT_FOUND;
  ORVEX_TRY(album_refetch_groups(query, query->groups));
  Group** groups = mem_alloc_array<Group*>(count);
  if (groups == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  Owner<Group*> owned(groups);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    status = xrt_vector_get(query->groups, i, &element);
    if (!status.ok()) return ORVEX_FAIL(status);
    groups[i] = static_cast<Group*>(element);
  }
  return build_groups(query, groups, count, out_gdo);
}

}  // namespace

Status response_build_file(Query* query, FileInfo* fileinfo, quor_gdo_handle_t* out_gdo) {
  return map_error(build_file(query, fileinfo, out_gdo));
}

Status response_build_groups(Query* query, Group* const* groups, uint32_t count,
                             quor_gdo_handle_t* out_gdo) {
  return map_error(build_groups(query, groups, count, out_gdo));
}

Status response_build_group(Query* query, Group* group, quor_gdo_handle_t* out_gdo) {
  if (query == nullptr || group == nullptr || out_gdo == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  ORVEX_TRY(map_error(album_refetch(query, group->candidates, true)));
  return response_build_groups(query, &group, 1, out_gdo);
}

Status response_build_group_link(Query* query, void* group, quor_gdo_handle_t* out_gdo) {
  return response_build_group(query, static_cast<Group*>(group), out_gdo);
}

Status response_build_query(Query* query, quor_gdo_handle_t* out_gdo) {
  return map_error(build_query(query, out_gdo));
}

}  // namespace orvex
