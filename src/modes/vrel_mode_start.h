// The start shared by the exports of the identification modes (TrackID, AlbumID, LibraryID): the
// query handle, the trace and check of the run flags, the busy check, then query_run_start with
// the mode's run state, preparation and body.
#pragma once

#include <cstdint>

#include "frame/module_frame.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "support/xrt_status.h"

namespace orvex {

// What sets one mode's start apart from the others'.
struct ModeStart {
  uint32_t allowed_flags = 0;  // the run flags the mode takes; 0 or any other bit is refused
  uint32_t mode_state = 0;     // the mode's bit of the run state word
  // True: RUN_FLAG_RETURN_ALL picks the all-results run (kRunStateAll), else a single result.
  // False: always a single result.
  bool all_results_by_flag = false;
  // Records the mode's message when a run is already in progress (NULL: the status alone).
  void (*report_busy)() = nullptr;
  Status (*prepare)(Query* query) = nullptr;  // see QueryRun::prepare
  QueryRunBody body = nullptr;                // see QueryRun::body
};

// Starts a run of mode on query from inside the export's call frame: the handle is validated,
// the flags traced as "query_flags=%08x" at info level and checked (QUOR_ORVEXFILE_E_INVALID_ARG),
// and the rest is query_run_start's: QUOR_ORVEXFILE_E_BUSY (with the mode's report) for a query
// whose run is in progress, the preparation, the run.
Status mode_start(const CallFrame& frame, quor_orvexfile_query_handle_t query, uint32_t run_flags,
                  const ModeStart& mode);

}  // namespace orvex
