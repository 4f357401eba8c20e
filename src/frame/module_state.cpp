// The module state record and the accessors through which the other units reach it.
#include "frame/module_state.h"

#include "frame/module_state_record.h"

namespace orvex {

namespace {

// Constant initialization gives a count of 0 before any dynamic initializer runs, so an export
// called that early is refused as not initialized.
constinit ModuleState g_module{};

// The slots are untyped, so the compiler can't check that Table matches index; each accessor must
// name the right pair.
template <class Table>
const Table* interface_table(ModuleInterface index) {
  return static_cast<const Table*>(g_module.interfaces[index]);
}

}  // namespace

ModuleState& module_state_record() { return g_module; }

void module_set_init_count(uint32_t count) {
  // Pairs with the acquire load in module_init_count. A start must fill the other fields before it
  // calls this, or an export could see a nonzero count and still read an empty interface slot.
  g_module.init_count.store(count, std::memory_order_release);
}

bool module_initialized() { return module_init_count() != 0; }
uint32_t module_init_count() { return g_module.init_count.load(std::memory_order_acquire); }

const quor_manager_context_t* module_context() { return g_module.context; }
quor_package_token_t module_package_token() { return g_module.package_token; }

const quor_handlemanager_interface_t* module_handle_manager() {
  return interface_table<quor_handlemanager_interface_t>(kInterfaceHandleManager);
}
const quor_userinfo_interface_t* module_user_info() {
  return interface_table<quor_userinfo_interface_t>(kInterfaceUserInfo);
}
const quor_serialization_interface_t* module_serialization() {
  return interface_table<quor_serialization_interface_t>(kInterfaceSerialization);
}
const quor_gdo_interface_t* module_gdo() {
  return interface_table<quor_gdo_interface_t>(kInterfaceGdo);
}
const quor_errorinfo_interface_t* module_error_info() {
  return interface_table<quor_errorinfo_interface_t>(kInterfaceErrorInfo);
}
const quor_dsp_interface_t* module_dsp() {
  // This is slot 6, just past the required slots 0 to 5, and it may be null, so callers test the
  // result first.
  return interface_table<quor_dsp_interface_t>(kInterfaceDsp);
}

XrtCritsec* module_metadata_callback_lock() { return g_module.metadata_callback_lock; }
XrtCritsec* module_fingerprint_callback_lock() { return g_module.fingerprint_callback_lock; }

}  // namespace orvex
