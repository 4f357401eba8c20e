// Placeholder start routines of the thread package and of the package behind the random
// package; they start nothing and succeed until the runtime's threads and events take their place.
#include "support/xrt_package.h"

namespace orvex {

Status xrt_thread_initialize() { return kOk; }
Status xrt_thread_shutdown() { return kOk; }
Status xrt_random_common_initialize() { return kOk; }
Status xrt_random_common_shutdown() { return kOk; }

}  // namespace orvex
