// Entry points of the XML package: its start and stop, and the string and stream parses with
// their failure logging and the optional performance line.
#include <cstring>

#include "hdo/xrt_xml.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_package.h"
#include "support/xrt_sync.h"

namespace orvex {

namespace {

// Puts argument checks, a started check and failure reporting in front of the XML reader. Both
// parses refuse to run until the package has been started, then hand the input to xml_detail and
// return its status unchanged. One package record, g_xml, is shared by start, stop and the started
// check.
constexpr const char* kUnit = "xrt_xml_glue";

// Performance records: package 0x35, level 8.
constexpr uint32_t kPerformancePackage = 0x35u;

constexpr XrtDependency kXmlDependencies[] = {
    {xrt_manager_package_start, xrt_manager_package_stop},
    {xrt_string_initialize, xrt_string_shutdown},
    {xrt_time_initialize, xrt_time_shutdown},
};
constexpr uint32_t kXmlDependencyCount = sizeof(kXmlDependencies) / sizeof(kXmlDependencies[0]);

Status xml_start() {
  return xrt_dependencies_start(kXmlDependencies, kXmlDependencyCount, "xrt_xml");
}
Status xml_stop() { return xrt_dependencies_stop(kXmlDependencies, kXmlDependencyCount); }

XrtPackage g_xml{"xrt_xml", xml_start, xml_stop};

}  // namespace

Status xrt_xml_initialize() { return xrt_package_start(&g_xml); }
Status xrt_xml_shutdown() { return xrt_package_stop(&g_xml); }
bool xrt_xml_started() { return xrt_package_started(&g_xml); }

Status xrt_xml_parse_string(const char* text, XrtXmlCallback callback, void* context) {
  // The null test must come first, since the empty test reads text[0]. Arguments are checked
  // before the package state, so a null text gives kXmlInvalidArg even while the package is
  // stopped.
  if (text == nullptr || text[0] == '\0' || callback == nullptr) {
    ORVEX_FAIL(kXmlInvalidArg).ignore();
    return kXmlInvalidArg;
  }
  if (!xrt_xml_started()) {
    ORVEX_FAIL(kXmlNotStarted).ignore();
    return kXmlNotStarted;
  }
  // The level check takes the package id in the upper half, 0x35 << 16 = 0x00350000, while
  // log_message below takes the plain 0x35. The result is kept so that both clock reads and the
  // record depend on one decision.
  bool timed = log_enabled(kLogTrace, kPerformancePackage << 16);
  uint64_t started = timed ? xrt_time_now_us() : 0;
  size_t length = std::strlen(text);
  bool callback_failed = false;
  Status status = xml_detail::read_text(text, length, callback, context, &callback_failed);
  // A status that came from the callback was already reported there, so reporting it here would
  // log it twice.
  if (!callback_failed) ORVEX_FAIL(status).ignore();
  if (timed) {
    auto elapsed = static_cast<unsigned long long>(xrt_time_now_us() - started);
    log_message(kLogTrace, kPerformancePackage, "%s|%10llu|%s|%u|0x%08X|%s", "CNT", elapsed,
                "xml parse str", static_cast<unsigned>(length), status.code(), "");
  }
  return status;
}

Status xrt_xml_parse_stream(XrtStream* stream, XrtXmlCallback callback, void* context) {
  // Unlike the string parse, an empty input is not detected here; it reaches the reader.
  if (stream == nullptr || callback == nullptr) {
    ORVEX_FAIL(kXmlInvalidArg).ignore();
    return kXmlInvalidArg;
  }
  if (!xrt_xml_started()) {
    ORVEX_FAIL(kXmlNotStarted).ignore();
    return kXmlNotStarted;
  }
  bool callback_failed = false;
  Status status = xml_detail::read_stream(stream, callback, context, &callback_failed);
  if (!callback_failed) ORVEX_FAIL(status).ignore();
  return status;
}

}  // namespace orvex
