// Fingerprint sessions of a FileInfo over the DSP component, and the background gathering of the
// fingerprints of a query's files.
//
// The host either sets "quor_vrel_fileinfo_value_fingerprint" itself or feeds PCM audio through
// the begin / write / end exports, which drive one DSP session per FileInfo. The identification
// asks the host for a fingerprint through the get_fingerprint callback (fingerprint_ensure); the
// gathering thread does so for all files of a run ahead of the identification loop. All session
// and flag changes happen under the FileInfo lock; the callback runs outside it.
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

struct FileInfo;
struct Query;
struct XrtVector;

// Unit name of the fingerprint sessions in log records.
inline constexpr const char* kUnitFingerprint = "vrel_fingerprint";

// The delivery function handed to fp_create: renders the delivered data to text and stores it as
// the file's fingerprint (unless the session was released), then releases the data.
void fingerprint_deliver(void* fileinfo, void* source, quor_fp_data_t data);

// Finishes and releases the open session (its fp_release status is the result; later deliveries
// are ignored) and marks the attempt finished unless a write was refused by a cancel or stop.
// Called with the FileInfo lock held. 0 without a session.
Status fingerprint_close(FileInfo* fileinfo);

// 0 when the file has a fingerprint, after asking the host through the get_fingerprint callback
// when needed (once per file: a second thread asking meanwhile waits for the first).
// QUOR_ORVEXFILE_NOT_FOUND when no fingerprint is held at the end.
Status fingerprint_ensure(Query* query, FileInfo* fileinfo);

// Stops and joins an earlier gathering thread of query, then starts one over a snapshot of list
// (FileInfo elements) at the query's thread priority.
Status fingerprint_gather_start(Query* query, XrtVector* list);

}  // namespace orvex
