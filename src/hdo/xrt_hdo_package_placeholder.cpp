// Placeholder start routines of the XML and HDO packages; they start nothing and succeed until
// the HDO and XML units take their place.
#include "support/xrt_package.h"

namespace orvex {

Status xrt_xml_initialize() { return kOk; }
Status xrt_xml_shutdown() { return kOk; }
Status xrt_hdo_initialize() { return kOk; }
Status xrt_hdo_shutdown() { return kOk; }

}  // namespace orvex
