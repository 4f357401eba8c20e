// The call frame that every export of the library runs (all but initialize, shutdown, version and
// build date): API trace record, initialization check, argument checks, handle validation, the
// work (under the object's lock where it needs one), error mapping, and the failure record under
// the export's name.
//
// An export is written as
//
//   constexpr ExportSpec kCancel{"quor_orvexfile_query_cancel", kUnitModule};
//
//   QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_cancel(
//       quor_orvexfile_query_handle_t query) {
//     return run_export(kCancel, [&](const CallFrame& frame) -> Status {
//       ORVEX_TRY(frame.handle(query, kQueryMagic));
//       ScopedLock guard(query->lock);
//       ...
//       return kOk;
//     });
//   }
//
// The frame writes the trace record, refuses the call with 0x90820007 before initialize (recorded
// in the caller's error record for exports of the unit quor_orvex_file, only logged for the other
// units), maps the work's result into this package's codes and logs a failure under the export's
// name. Checks inside the work log what they find with the export's unit and the caller's line.
#pragma once

#include <cstdint>

#include "frame/module_state.h"
#include "frame/module_status.h"
#include "quor_orvex_file.h"
#include "support/xrt_error.h"
#include "support/xrt_status.h"
#include "support/xrt_sync.h"

namespace orvex {

// The name an export writes into its records and the unit that reports the failures found in it.
struct ExportSpec {
  const char* name;  // e.g. "quor_orvexfile_query_cancel"
  const char* unit;  // kUnitModule, "vrel_fileinfo", ...
};

// Writes the API trace record of an export (level 8, unit "[api_trace]", the name as text).
void log_api_trace(const char* export_name);

// The checks an export's work runs, in the order its contract gives them. Each returns 0 or the
// failure the export should return.
//
// A handle the frame validates is also held until the export returns (the frame's destructor drops
// the holds): a release or removal on another thread meanwhile withdraws the handle, so that later
// calls are refused, but the object stays alive until the last export working on it has left.
class CallFrame {
 public:
  explicit CallFrame(const ExportSpec& exported) : export_(exported) {}
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  [[nodiscard]] const ExportSpec& exported() const { return export_; }

  // A required argument other than the object's handle: 0x90820001 when not valid (logged under
  // the export's name when the export returns it).
  static Status require(bool valid) { return valid ? kOk : Status(QUOR_ORVEXFILE_E_INVALID_ARG); }

  // The object's handle must be given: 0x90820001, logged with the unit and the caller's line.
  Status require_handle(const void* handle, int line = __builtin_LINE()) const;

  // handle_validate against magic, taking a hold on the handle for the rest of the export. A
  // failure is returned as its low 17 bits under 0x90820000, logged with the unit and the caller's
  // line, and is not mapped again when the export returns.
  Status validate(const void* handle, uint32_t magic, int line = __builtin_LINE()) const;

  // require_handle, then validate.
  Status handle(const void* handle, uint32_t magic, int line = __builtin_LINE()) const;

  // user_validate of the handle manager; a failure is kept like a handle failure (low 17 bits
  // under 0x90820000, logged with the unit and the caller's line, not mapped again).
  Status validate_user(quor_user_handle_t user, int line = __builtin_LINE()) const;

  // Logs a failure found by the work with the unit and the caller's line; returns it unchanged.
  // Outcomes that are not failures are returned without a record.
  Status fail(Status status, int line = __builtin_LINE()) const;

  // Runs work (returning Status) while holding lock (a critical section; NULL: no lock).
  template <class Work>
  Status locked(XrtCritsec* lock, Work&& work) const {
    ScopedLock guard(lock);
    return work();
  }

  // True when result is the failure a handle validation of this frame returned.
  [[nodiscard]] bool is_handle_failure(Status result) const {
    return !handle_failure_.ok() && result == handle_failure_;
  }

 private:
  // The most handles one export validates (a query and one of its FileInfos).
  static constexpr uint32_t kMaxHolds = 2;

  const ExportSpec& export_;
  mutable Status handle_failure_;
  mutable quor_handle_hold_t holds_[kMaxHolds] = {};
  mutable uint32_t hold_count_ = 0;
};

namespace frame_detail {
// Trace record and initialization check; 0 when the export may go on.
Status enter(const ExportSpec& exported);
// Error mapping and the failure record under the export's name.
quor_status_t leave(const CallFrame& frame, Status result);
}  // namespace frame_detail

// Runs an export: work is called as work(frame) and returns Status.
template <class Work>
quor_status_t run_export(const ExportSpec& exported, Work&& work) {
  Status entry = frame_detail::enter(exported);
  if (!entry.ok()) return entry.code();
  CallFrame frame(exported);
  Status result = work(static_cast<const CallFrame&>(frame));
  return frame_detail::leave(frame, result);
}

}  // namespace orvex
