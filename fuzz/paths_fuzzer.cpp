// Fuzz target of the path parser. Input: one byte that selects a template (0 chooses, 1 to 129
// give index 0 to 128, above that an index out of range), then the path. Chooses a template,
// parses with the chosen and with the selected template, and fills the path fields of a FileInfo.
// Aborts on an unexpected status, a template index outside -1 to 128, a parsed value longer than
// 259 bytes and on a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "support/xrt_package.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "text/xrt_paths.h"
#include "text/xrt_paths_parser.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The manager and the packages stay up for the whole run.
bool start_once() {
  static const bool started = [] {
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    quor_manager_context_t* context = nullptr;
    return quor_manager_create(&config, &context) == 0 && orvex::xrt_datatypes_initialize().ok() &&
           orvex::xrt_paths_initialize().ok();
  }();
  return started;
}

void check_values(orvex::XrtStringmap* map) {
  uint32_t count = 0;
  check(orvex::xrt_stringmap_count(map, &count).ok());
  for (uint32_t i = 0; i < count; ++i) {
    const char* value = nullptr;
    check(orvex::xrt_stringmap_get_by_index(map, i, nullptr, &value).ok());
    check(value != nullptr && std::strlen(value) <= orvex::kPathMaxBytes);
  }
}

void parse(const std::string& path, int32_t index) {
  orvex::XrtStringmap* map = nullptr;
  check(orvex::xrt_stringmap_create(&map, 0x11).ok());
  const orvex::Status status = orvex::xrt_paths_parse(path.c_str(), index, map);
  check(status.ok() || status == orvex::kPathsNoTemplate || status == orvex::kPathsInvalidArg);
  check_values(map);
  check(orvex::xrt_stringmap_destroy(map).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(start_once());
  if (size == 0) return 0;
  const int32_t selected = static_cast<int32_t>(data[0]) - 1;
  std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  path = path.substr(0, std::strlen(path.c_str()));

  const uint64_t live = quor_manager_testing_live_blocks();
  int32_t chosen = -2;
  orvex::Status status = orvex::xrt_paths_choose_template(path.c_str(), &chosen);
  if (status.ok()) {
    check(chosen >= 0 && chosen < orvex::kPathTemplateCount);
  } else if (status == orvex::kPathsNoTemplate) {
    check(chosen == orvex::kPathNoTemplate);
  } else {
    check(status == orvex::kPathsEmptyName && chosen == -2);
  }
  parse(path, chosen);
  parse(path, selected);

  // A FileInfo reads the path with its separators normalized.
  std::string normalized = path;
  check(orvex::xrt_paths_normalize_separators(normalized.data()).ok());
  int32_t normalized_choice = -2;
  orvex::xrt_paths_choose_template(normalized.c_str(), &normalized_choice).ignore();
  orvex::PathFields fields;
  status = orvex::xrt_paths_fill_path_fields(path.c_str(), &fields);
  check(status.ok() || status == orvex::kPathsNoTemplate || status == orvex::kPathsEmptyName);
  check(fields.template_index == (normalized_choice == -2 ? -1 : normalized_choice));
  check(fields.map != nullptr);
  check_values(fields.map);
  fields.map.reset();
  check(quor_manager_testing_live_blocks() == live);
  return 0;
}
