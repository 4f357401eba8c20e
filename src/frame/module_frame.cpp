// The call frame shared by the exports.
#include "frame/module_frame.h"

#include "quor_manager.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"

namespace orvex {

namespace {
constexpr const char* kApiTraceTag = "[api_trace]";
}  // namespace

void log_api_trace(const char* export_name) {
  log_record(0, kApiTraceTag, kLogTrace, kPackageModule << 16, export_name);
}

Status CallFrame::require_handle(const void* handle, int line) const {
  if (handle != nullptr) return kOk;
  return fail(QUOR_ORVEXFILE_E_INVALID_ARG, line);
}

CallFrame::~CallFrame() {
  const quor_handlemanager_interface_t* handles = module_handle_manager();
  // The last holder of a released object runs its destructor here, after the work is done.
  while (hold_count_ > 0) static_cast<void>(handles->handle_drop(holds_[--hold_count_]));
}

Status CallFrame::validate(const void* handle, uint32_t magic, int line) const {
  // An export validates at most a query and one of its FileInfos; more is a fault of the library.
  if (hold_count_ == kMaxHolds) return fail(QUOR_ORVEXFILE_E_INVALID_ARG, line);
  quor_handle_hold_t hold = nullptr;
  Status status = module_handle_manager()->handle_hold(handle, magic, &hold);
  if (status.ok()) {
    holds_[hold_count_++] = hold;
    return status;
  }
  handle_failure_ = map_handle_error(status);
  return fail(handle_failure_, line);
}

Status CallFrame::handle(const void* handle, uint32_t magic, int line) const {
  Status status = require_handle(handle, line);
  if (!status.ok()) return status;
  return validate(handle, magic, line);
}

Status CallFrame::validate_user(quor_user_handle_t user, int line) const {
  Status status = module_handle_manager()->user_validate(user);
  if (status.ok()) return status;
  handle_failure_ = map_handle_error(status);
  return fail(handle_failure_, line);
}

Status CallFrame::fail(Status status, int line) const {
  return fail_at(export_.unit, static_cast<uint32_t>(line), status);
}

namespace frame_detail {

Status enter(const ExportSpec& exported) {
  log_api_trace(exported.name);
  if (module_initialized()) return kOk;
  constexpr quor_status_t kNotInitialized = QUOR_ORVEXFILE_E_NOT_INITIALIZED;
  log_record(0, exported.name, kLogError, kNotInitialized, nullptr);
  // The exports of the module unit record the refusal for the caller; the others only log it.
  if (xrt_string_equal(exported.unit, kUnitModule, false)) {
    static_cast<void>(error_info_set(kNotInitialized, kNotInitialized, exported.name, nullptr));
  }
  return kNotInitialized;
}

quor_status_t leave(const CallFrame& frame, Status result) {
  // A handle failure keeps its 17 bits as they are; everything else is mapped.
  Status mapped = frame.is_handle_failure(result) ? result : map_error(result);
  if (mapped.failed()) log_record(0, frame.exported().name, kLogError, mapped.code(), nullptr);
  return mapped.code();
}

}  // namespace frame_detail

}  // namespace orvex
