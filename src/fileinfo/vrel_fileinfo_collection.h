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
#include "support/xrt_mem.h"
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

// Name index entries made for a file name before the FileInfo takes that name: the copies of the
// keys they are held under (NULL: no entry).
struct NameIndexEntries {
  Owner<char> filename_key;
  Owner<char> folder_key;
};

// A file name is set in two steps, so that a set that runs out of memory leaves the indexes as
// they were. fileinfo_index_add adds fileinfo to the file-name index under name and, when the name
// has a folder, to the folder index, and hands the entries out; the entries of the current name
// stay. 0x90820002 (or the index's failure) with no new entry left. Nothing is added for an empty
// name. Called with the FileInfo lock held.
Status fileinfo_index_add(FileInfo* fileinfo, const char* name, NameIndexEntries* out_entries);

// The entries made by fileinfo_index_add become the FileInfo's, and those of its previous name are
// withdrawn. Cannot fail. Called with the FileInfo lock held.
void fileinfo_index_replace(FileInfo* fileinfo, NameIndexEntries* entries);

// Withdraws entries made by fileinfo_index_add that the FileInfo does not take (a later step of
// the set failed). Called with the FileInfo lock held.
void fileinfo_index_discard(FileInfo* fileinfo, NameIndexEntries* entries);

// Withdraws fileinfo's entries from the two name indexes.
void fileinfo_index_withdraw(FileInfo* fileinfo);

// Undoes the creation of the FileInfo at position index of query's FileInfo list: takes it out of
// the ident index, the name indexes and the list, and destroys it. Only for a FileInfo that no
// run has seen (one created by the caller under the same hold of the query lock). Called with the
// query lock held; nothing happens when there is no FileInfo at index.
void fileinfo_discard_at(Query* query, uint32_t index);

}  // namespace orvex
