// TrackID: every file of a query identified by itself. For each file the lookups run in a fixed
// order (TUI, MUI, TOC, fingerprint, then text by what the fingerprint gave) until one is
// conclusive, or all kinds at once in all-results runs; the candidates are reduced to one when a
// single result is asked for, their albums fetched in full, and the file is reported to the host
// through the callbacks. The export quor_orvexfile_query_do_trackid starts the run on the calling
// thread or on the query's identification thread.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct FileInfo;

// Unit name of TrackID in log records.
inline constexpr const char* kUnitTrackId = "vrel_trackid";

// The run body (the identification thread calls it unchanged): every file in order, then the
// statistics trace. Returns the first error that ended the loop, else 0.
Status trackid_run(Query* query);

// One file, single or all results by the run state word. An error sets the file's status to 2
// and keeps the error in the file; otherwise the status is 5 with candidates, else 3.
Status trackid_file(Query* query, FileInfo* fileinfo);

// The single-result order of lookups, and the all-results lookup of every kind in one handle.
Status trackid_single(Query* query, FileInfo* fileinfo);
Status trackid_all(Query* query, FileInfo* fileinfo);

// Error reporting for a file whose identification failed: the error record copied into the file,
// the status callback 0x999, and a cancel of the query for the errors of the service as a whole.
void trackid_file_error(Query* query, FileInfo* fileinfo);

// True for the errors of a file that cancel the whole run (the service or the host gave up).
bool trackid_error_cancels_run(Status status);

}  // namespace orvex
