// Placeholder start routine of the paths package; it starts nothing and succeeds until the path
// parser takes its place.
#include "support/xrt_package.h"

namespace orvex {

Status xrt_paths_initialize() { return kOk; }
Status xrt_paths_shutdown() { return kOk; }

}  // namespace orvex
