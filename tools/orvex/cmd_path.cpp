// orvex path: the metadata a FileInfo takes from each path, as one JSON object per line.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "orvex_tool.h"
#include "support/xrt_stringmap.h"
#include "text/xrt_paths.h"
#include "text/xrt_paths_parser.h"

namespace orvex::tool {

namespace {

// JSON text of a string (UTF-8 kept, invalid bytes replaced).
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The keys in the order they are printed.
const char* const kPrintedKeys[] = {kPathFieldTitle, kPathFieldArtistAlbum, kPathFieldArtistTrack,
                                    kPathFieldAlbum, kPathFieldTrackNumber, kPathFieldDiscNumber,
                                    kPathFieldYear,  kPathFieldGenre};

// {"path": ..., "template": N, "fields": {...}} for one path, or a failure.
int parse_one(const std::string& path, std::string* out_line) {
  std::string normalized = path;
  Status status = xrt_paths_normalize_separators(normalized.data());
  if (!status.ok()) return report_failure("path parse", status.code());
  PathFields fields;
  status = xrt_paths_fill_path_fields(normalized.c_str(), &fields);
  // No template, or no base name to read: the FileInfo then has no path fields.
  if (!status.ok() && status != kPathsNoTemplate && status != kPathsEmptyName) {
    return report_failure("path parse", status.code());
  }
  std::string line = "{\"path\": " + json_string(normalized) +
                     ", \"template\": " + std::to_string(fields.template_index) + ", \"fields\": {";
  bool first = true;
  for (const char* key : kPrintedKeys) {
    const char* value = nullptr;
    if (fields.map == nullptr || !xrt_stringmap_get(fields.map, key, 0, &value).ok() ||
        value == nullptr) {
      continue;
    }
    if (!first) line += ", ";
    first = false;
    line += json_string(key) + ": " + json_string(value);
  }
  line += "}}\n";
  *out_line = std::move(line);
  return kExitOk;
}

}  // namespace

void add_path_commands(CLI::App& app, int* exit_status) {
  static std::vector<std::string> paths;
  CLI::App* path = app.add_subcommand("path", "Metadata taken from file paths");
  path->require_subcommand(1);
  CLI::App* parse = path->add_subcommand(
      "parse", "Parse each PATH as a FileInfo does and print the template and fields as JSON");
  parse->add_option("PATH", paths, "File paths")->required();
  parse->callback([exit_status] {
    std::string output;
    for (const std::string& one : paths) {
      std::string line;
      const int status = parse_one(one, &line);
      if (status != kExitOk) {
        *exit_status = status;
        return;
      }
      output += line;
    }
    std::cout << output;
    *exit_status = kExitOk;
  });
}

}  // namespace orvex::tool
