// The debug trace: a human-readable account of an identification run written to the debug package
// (id 0xD0) at trace level: the algorithm and files of a run, what each file carried, every lookup
// request, every candidate with its scores, associations between files, album groups, LibraryID
// batches and running statistics of lookups per file. Nothing in the library reads it back.
//
// Every block writes nothing, formats nothing and counts nothing unless the level mask of the
// debug package has the trace bit: a disabled trace costs one mask test per call. Each line is
// one log record (line 0, no unit, level 8, package word 0x00D00000).
//
// The six statistics counters are process-wide, kept from load onward and never reset by the
// library; they are relaxed atomics, so concurrent runs give approximate totals without a data
// race.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"
#include "text/vrel_metadata.h"

namespace orvex {

struct Query;
struct FileInfo;
struct Candidate;
struct XrtVector;
struct XrtStrbuf;

// Unit name of the debug trace in log records.
inline constexpr const char* kUnitLog = "vrel_log";

// Initial size of the buffer a candidate line is assembled in.
inline constexpr uint32_t kCandidateLineSize = 300;

// True when the debug trace is written (trace bit of the debug package's level mask).
bool trace_enabled();

// The name of a run state word with the running bit removed ("PROCESS_ALG_TRACKID_SINGLE" ...
// "PROCESS_UNPROCESSED").
const char* process_alg_name(uint32_t run_state);

// The statistics counters.
struct TraceStatistics {
  uint32_t files = 0;
  uint32_t tui = 0;
  uint32_t mui = 0;
  uint32_t toc = 0;
  uint32_t waveform = 0;
  uint32_t text = 0;
};
TraceStatistics trace_statistics();

// Lookup banner at the start of a run: the algorithm of the query's run state and the file list
// of the query. Adds the query's file count to the files counter.
void trace_lookup_banner(Query* query);
// "%d files:" and the FILEINFO_LIST document of fileinfos (a list of FileInfo pointers).
void trace_file_list(XrtVector* fileinfos);

// File start: the algorithm, the file's position among count files, and its values with their
// sources.
void trace_file_start(Query* query, FileInfo* fileinfo, uint32_t count);
// File complete: the file's candidates, then the closing banner with its position among count.
void trace_file_complete(Query* query, FileInfo* fileinfo, uint32_t count);

// Requests, one per lookup added. Each adds one to its counter.
void trace_request_tui(const char* tui, const char* tui_tag);  // either NULL: "Missing Data!"
void trace_request_mui(const char* mui, const char* media_id);
void trace_request_toc(const char* toc);
void trace_request_waveform();
// A text request of a lookup kind (its ident) with the four texts sent.
void trace_request_text(const char* kind, const MetadataBlock& block);

// Results of a lookup of kind: the count and one candidate line for each of candidates (a list of
// Candidate pointers, NULL for none), or "Error %08x" when status is a failure.
void trace_results(const char* kind, Status status, XrtVector* candidates);

// Assembles the candidate line in buffer (cleared first). Fails only when the buffer cannot grow.
Status candidate_line_format(const Candidate* candidate, XrtStrbuf* buffer);
// One candidate line (one log record).
void trace_candidate(const Candidate* candidate);

// Association: the candidates of an album (a list of Candidate pointers) offered to other files.
void trace_association(XrtVector* candidates);
// One candidate given to another file: how (TUI when its match type is ASSOCIATED_ID, else text),
// the candidate and the file that receives it.
void trace_association_move(const Candidate* candidate, FileInfo* target);

// Tag repair: one line per file of a swapped run (the album artist when use_album_artist, else
// the track artist), then an empty line. Called before and after the swap.
void trace_tag_repair(FileInfo* const* fileinfos, uint32_t count, bool use_album_artist);

// AlbumID response: the start banner and the query's file list; the groups (a group list); the
// groups again after the single-result selection; the end banner.
void trace_albumid_response_start(Query* query);
void trace_albumid_groups(XrtVector* groups);
void trace_albumid_single(XrtVector* groups);
void trace_albumid_response_end();

// LibraryID batches: the start banner with the files of the batch, and the completion banner, each
// with the files done and the file count.
void trace_libraryid_batch_start(XrtVector* batch, uint32_t done, uint32_t total);
void trace_libraryid_batch_complete(uint32_t done, uint32_t total);

// Statistics at the end of a run.
void trace_statistics_block();

// For tests: sets every counter back to 0 (the library itself never resets them).
void trace_statistics_reset_for_testing();

}  // namespace orvex
