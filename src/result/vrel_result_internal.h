// Readers of GDO values and the GDO reference owner shared by the candidate units.
#pragma once

#include <cstdint>

#include "frame/module_state.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "support/xrt_status.h"

namespace orvex {

// Owns one GDO reference and releases it through the module's GDO table when it goes out of scope.
class GdoRef {
 public:
  GdoRef() = default;
  GdoRef(const GdoRef&) = delete;
  GdoRef& operator=(const GdoRef&) = delete;
  ~GdoRef() {
    if (gdo_ != nullptr) static_cast<void>(module_gdo()->gdo_release(gdo_));
  }
  quor_gdo_handle_t* out() { return &gdo_; }
  [[nodiscard]] quor_gdo_handle_t get() const { return gdo_; }

 private:
  quor_gdo_handle_t gdo_ = nullptr;
};

// The first value of key in gdo (borrowed from it), NULL when absent.
const char* gdo_text(quor_gdo_handle_t gdo, const char* key);
// The first value of key in gdo as a decimal number; 0 when absent or not a number.
uint32_t gdo_number(quor_gdo_handle_t gdo, const char* key);
// Child ordinal of key in gdo (a reference the caller releases); NULL when gdo has no such child.
// Only memory exhaustion is a failure (as this package's status): a child that cannot be had for
// any other reason is absent, as the service's answers are not ours to trust.
Status gdo_child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                 quor_gdo_handle_t* out_child);
// True when text is present: not NULL, not empty, and its first character decodes.
bool text_present(const char* text);

// Memory exhaustion of any package as this package's out-of-memory status; others unchanged.
inline Status as_own_memory_status(Status status) {
  return status.is_out_of_memory() ? Status(QUOR_ORVEXFILE_E_NO_MEMORY) : status;
}

}  // namespace orvex
