// The FileInfos of a query: creation inside the query, removal, count, and lookups by position,
// ident, file name and folder, with the three indexes of the query record and their keys.
//
// The ident index holds one FileInfo per ident (ASCII letter case ignored); the file-name and
// folder indexes hold several FileInfos per key in insertion order. Keys of the name indexes are
// normalized: every "/" is "\", at most 259 bytes, and a folder key is a file name up to and
// including its last "\". A FileInfo has at most one entry in each name index, for its current
// file name.
#pragma once

#include <cstdint>

#include "fileinfo/vrel_fileinfo.h"
#include "quor_orvex_file.h"
#include "support/xrt_status.h"

namespace orvex {

struct Query;

// Longest key of the name indexes, in bytes (whole characters); the buffers are one byte larger.
inline constexpr size_t kNameKeyMaxBytes = 259;
inline constexpr size_t kNameKeyBufferSize = kNameKeyMaxBytes + 1;

// Creates a FileInfo in query: its record, an entry in the ident index and in the FileInfo list,
// and its handle. callbacks (optional) replace the query's pair and callback data. Called with the
// query lock held. QUOR_ORVEXFILE_E_INVALID_ARG for a missing query, ident or out handle;
// QUOR_ORVEXFILE_E_DUPLICATE_IDENT when the ident is already in the query (letter case ignored); on
// any failure nothing is left behind.
Status fileinfo_create(Query* query, const char* ident,
                       const quor_orvexfile_fileinfo_callbacks_t* callbacks, void* callback_data,
                       FileInfo** out_fileinfo);

// The FileInfo of query with this ident (letter case ignored); QUOR_ORVEXFILE_NOT_FOUND when there
// is none. out_fileinfo may be NULL (existence check).
Status fileinfo_find_by_ident(Query* query, const char* ident, FileInfo** out_fileinfo);

// Brings the name index entries of fileinfo up to date with its file name (fileinfo->file_name):
// withdraws the entries made for a previous name, then adds it to the file-name index under its
// name and, when the name has a folder, to the folder index. Called with the FileInfo lock held
// by value_set; failures are logged and otherwise ignored (the value stays stored).
void fileinfo_index_file_name(FileInfo* fileinfo);

// Withdraws fileinfo's entries from the two name indexes.
void fileinfo_index_withdraw(FileInfo* fileinfo);

// Undoes the creation of the FileInfo at position index of query's FileInfo list: takes it out of
// the ident index, the name indexes and the list, and destroys it. Only for a FileInfo that no
// run has seen (one created by the caller under the same hold of the query lock). Called with the
// query lock held; nothing happens when there is no FileInfo at index.
void fileinfo_discard_at(Query* query, uint32_t index);

}  // namespace orvex
