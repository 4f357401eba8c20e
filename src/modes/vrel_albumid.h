// AlbumID: all files of a query identified together, as albums. Tags whose fields were evidently
// swapped are repaired first; then either the service gets every file in one AlbumID lookup and
// answers with the albums (online processing), or the module identifies the files one by one and
// offers each identified album to the files around it (local processing). Every file's
// candidates end in album groups, delivered to the host one result per group. The export
// quor_orvexfile_query_do_albumid starts the run on the calling thread or on the query's
// identification thread; LibraryID runs the core of the run on each of its batches.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct XrtVector;

// Unit name of AlbumID in log records.
inline constexpr const char* kUnitAlbumId = "vrel_albumid";

// The run body (the identification thread calls it unchanged): numbering, the run core over all
// files of the query, status 0x199 for every file when the run succeeded, the statistics trace.
// The start and end of the run (state word, completion) belong to the run frame.
Status albumid_run(Query* query);

// The core of a run over files (FileInfo pointers of the query, numbered by the caller and already
// marked as being processed by it, with their earlier groups gone; the list is reordered by the
// tag repair): status callbacks, metadata, tag repair, online or local
// identification, single-result reduction, delivery of the album groups and result_not_found.
// QUOR_ORVEXFILE_ABORTED when the host aborted or the query was cancelled.
Status albumid_run_core(Query* query, XrtVector* files);

// The batch core of LibraryID: marks one batch of files and runs albumid_run_core over it, as the
// query's run state
// word says (single-result in LibraryID runs).
Status albumid_batch(Query* query, XrtVector* files);

}  // namespace orvex
