// The module's lifecycle as the manager sees it (internal; the exports are in the public header).
#pragma once

#include "quor_manager.h"

namespace orvex {

// The shutdown callback handed to register_package: the manager calls it to stop the package.
// Count above 0: tears down (an unregister failure does not stop it), count 0, returns 0.
// Count 0: returns the plain status 7.
quor_status_t module_manager_shutdown_callback(void);

}  // namespace orvex
