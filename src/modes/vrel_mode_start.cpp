// The start shared by the exports of the identification modes.
#include "modes/vrel_mode_start.h"

#include "frame/module_state.h"
#include "query/vrel_threads.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"

namespace orvex {

Status mode_start(const CallFrame& frame, quor_orvexfile_query_handle_t query, uint32_t run_flags,
                  const ModeStart& mode) {
  ORVEX_TRY(frame.handle(query, kQueryMagic));
  log_message(kLogInfo, kPackageModule, "query_flags=%08x", run_flags);
  if (run_flags == 0 || (run_flags & ~mode.allowed_flags) != 0) {
    return frame.fail(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  QueryRun run;
  run.flags = run_flags;
  const bool all = mode.all_results_by_flag && (run_flags & RUN_FLAG_RETURN_ALL) != 0;
  run.state = mode.mode_state | (all ? kRunStateAll : kRunStateSingle);
  run.prepare = mode.prepare;
  run.body = mode.body;
  // query_run_start refuses a running query under the query lock, before the mode's preparation.
  Status started = query_run_start(reinterpret_cast<Query*>(query), run);
  if (started.is(QUOR_ORVEXFILE_E_BUSY) && mode.report_busy != nullptr) mode.report_busy();
  return started;
}

}  // namespace orvex
