// Status table and error mapping of the module.
#include "frame/module_status.h"

#include "frame/module_state.h"

namespace orvex {

namespace {

#define ORVEX_STATUS_ENTRY(name, value, meaning) StatusInfo{(value), #name, (meaning)},
constexpr StatusInfo kStatusTable[] = {QUOR_ORVEXFILE_STATUS_LIST(ORVEX_STATUS_ENTRY)};
#undef ORVEX_STATUS_ENTRY

constexpr uint32_t kStatusCount = sizeof(kStatusTable) / sizeof(kStatusTable[0]);

#define ORVEX_STATUS_ENTRY(name, value, meaning) StatusInfo{(value), #name, (meaning)},
constexpr StatusInfo kInternalTable[] = {ORVEX_INTERNAL_STATUS_LIST(ORVEX_STATUS_ENTRY)};
#undef ORVEX_STATUS_ENTRY

constexpr uint32_t kInternalCount = sizeof(kInternalTable) / sizeof(kInternalTable[0]);

constexpr uint32_t kFailurePrefix = QUOR_ORVEXFILE_FAILURE_PREFIX;

}  // namespace

const StatusInfo* status_table(uint32_t* out_count) {
  if (out_count != nullptr) *out_count = kStatusCount;
  return kStatusTable;
}

const StatusInfo* internal_status_table(uint32_t* out_count) {
  if (out_count != nullptr) *out_count = kInternalCount;
  return kInternalTable;
}

const StatusInfo* status_info_any(uint32_t code) {
  // The public table is searched first, so it wins if both tables hold the code.
  const StatusInfo* info = status_info(code);
  if (info != nullptr) return info;
  for (const StatusInfo& entry : kInternalTable) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

const StatusInfo* status_info(uint32_t code) {
  for (const StatusInfo& entry : kStatusTable) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

Status map_error(Status status) {
  if (status.ok()) return status;
  // This test must come first: a code of this package whose low bits are 2, 3 or 0x84 would
  // otherwise be rewritten below.
  if (status.package() == kPackageModule) return status;
  // The low bits are tested before the package, so running out of memory in package 4 gives
  // QUOR_ORVEXFILE_E_NO_MEMORY, not the package 4 code. Likewise kHdoNotFound (0x10110003) becomes
  // QUOR_ORVEXFILE_NOT_FOUND.
  switch (status.low()) {
    case Status::kCodeOutOfMemory:
      return QUOR_ORVEXFILE_E_NO_MEMORY;
    case Status::kCodeNotFound:
      return QUOR_ORVEXFILE_NOT_FOUND;
    case Status::kCodeTimedOut:
      return QUOR_ORVEXFILE_TIMED_OUT;
    default:
      break;
  }
  switch (status.package()) {
    case 4:
    case 20:
      return QUOR_ORVEXFILE_E_PACKAGE_4_20;
    case 21:
      return QUOR_ORVEXFILE_E_PACKAGE_21;
    case 16:
      return QUOR_ORVEXFILE_E_PACKAGE_16;
    case 7:
      return QUOR_ORVEXFILE_E_PACKAGE_7;
    case 14:
      return QUOR_ORVEXFILE_E_PACKAGE_14;
    default:
      break;
  }
  // The original package is lost here: kHdoWrongTag (0x90110321) becomes 0x90820321. A nonzero
  // status with bit 31 clear also leaves as a failure, since the prefix sets that bit.
  return kFailurePrefix | status.low();
}

Status map_handle_error(Status status) {
  if (status.ok()) return status;
  // The 17th bit is the lowest bit of the package number, so a failure from an odd package shows
  // 0x83: 0x90110321 gives 0x90830321. map_error would take that for a foreign code and turn it
  // into 0x90820321, which is why frame_detail::leave passes handle failures through unmapped.
  return (status.code() & 0x1FFFFu) | kFailurePrefix;
}

}  // namespace orvex
