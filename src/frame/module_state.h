// The module's state between quor_orvexfile_initialize and the last quor_orvexfile_shutdown, and
// the accessors the other parts of the library use to reach the manager's services.
//
// The state is written only by the start sequence and the teardown, under the initialization
// spin lock. Exports read the initialization count without the lock; the services below are valid
// while the count is above 0 (an export racing with the final shutdown is the caller's fault).
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_sync.h"

namespace orvex {

// Unit name of the module in log records.
inline constexpr const char* kUnitModule = "quor_orvex_file";

// Package ids: the module (statuses, log records), the debug trace, and the package that also
// receives the lifecycle messages.
inline constexpr uint32_t kPackageModule = 0x82;
inline constexpr uint32_t kPackageDebug = 0xD0;
inline constexpr uint32_t kPackageLifecycle = 0x31;

inline constexpr const char* kModuleVersion = "3.05.4.1615";
inline constexpr const char* kModuleBuildDate = "2014-01-16 22:42-0800";

// Magics under which the handles of the library are registered with the handle manager.
inline constexpr uint32_t kQueryMagic = 0x1EEEEEE7u;
inline constexpr uint32_t kFileInfoMagic = 0x1EE71EE7u;

// True while the module is initialized (count above 0). Read without the lock.
bool module_initialized();
// The initialization count (for tests and diagnostics).
uint32_t module_init_count();

// The manager context given to the first successful initialize.
const quor_manager_context_t* module_context();
// Token of the registered package 0x82 (for handle_register, gdo_create).
quor_package_token_t module_package_token();

// Interface tables held from start to stop. All present while initialized, except the DSP table,
// which is NULL when the manager offers no DSP component.
const quor_handlemanager_interface_t* module_handle_manager();
const quor_userinfo_interface_t* module_user_info();
const quor_serialization_interface_t* module_serialization();
const quor_gdo_interface_t* module_gdo();
const quor_errorinfo_interface_t* module_error_info();
const quor_dsp_interface_t* module_dsp();

// Module-wide recursive locks: no two get_metadata callbacks, nor two get_fingerprint callbacks,
// run at the same time.
XrtCritsec* module_metadata_callback_lock();
XrtCritsec* module_fingerprint_callback_lock();

}  // namespace orvex
