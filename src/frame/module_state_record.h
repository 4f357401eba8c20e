// The record behind the accessors of module_state.h. Only the module's lifecycle (start sequence,
// teardown, initialize and shutdown) writes it, under its init_lock; every other unit reads the
// module state through module_state.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_sync.h"

namespace orvex {

// Interface tables, in the order the start sequence takes them.
enum ModuleInterface : uint32_t {
  kInterfaceHandleManager,
  kInterfaceUserInfo,
  kInterfaceSerialization,
  kInterfaceGdo,
  kInterfaceListManager,
  kInterfaceErrorInfo,
  kRequiredInterfaceCount,
  kInterfaceDsp = kRequiredInterfaceCount,
  kInterfaceCount
};

struct ModuleState {
  std::atomic<uint32_t> init_count;  // exports read it without the lock
  volatile uint32_t init_lock;       // spin lock over the count, the start and the teardown
  const quor_manager_context_t* context;
  quor_package_token_t package_token;
  quor_package_token_t debug_token;
  const void* interfaces[kInterfaceCount];
  XrtCritsec* metadata_callback_lock;
  XrtCritsec* fingerprint_callback_lock;
};

// The one module state record.
ModuleState& module_state_record();

// Publishes a new initialization count (release order: what the start wrote is visible to an
// export that reads the count above 0).
void module_set_init_count(uint32_t count);

}  // namespace orvex
