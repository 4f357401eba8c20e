// Path functions and the paths package (package 0x09).
#include "text/xrt_paths.h"

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_package.h"
#include "support/xrt_string.h"
#include "support/xrt_utf8.h"

namespace orvex {

namespace {

// Takes path text apart into directory, base name and extension and puts such parts together
// again, working on strings alone. Splitting and directory comparison both get their part
// boundaries from split_parts and copy through copy_cut, so a short buffer ends at a whole
// character. The path operations first check that g_paths is started, so xrt_paths_initialize has
// to run before them. The helpers in paths_detail make no such check and also serve the path
// parser.
constexpr const char* kUnit = "xrt_paths";

// paths: manager, strings.
constexpr XrtDependency kPathsDeps[] = {
    {xrt_manager_package_start, xrt_manager_package_stop},
    {xrt_string_initialize, xrt_string_shutdown},
};
constexpr uint32_t kPathsDepCount = sizeof(kPathsDeps) / sizeof(kPathsDeps[0]);

Status paths_start() { return xrt_dependencies_start(kPathsDeps, kPathsDepCount, kUnit); }
Status paths_stop() { return xrt_dependencies_stop(kPathsDeps, kPathsDepCount); }

XrtPackage g_paths{kUnit, paths_start, paths_stop};

// Directory of path into dest (kPathMaxBytes + 1 bytes), cut at a whole character.
void directory_of(const char* path, char* dest) {
  using namespace paths_detail;
  const PathParts parts = split_parts(path);
  // The length runs up to the name, so the closing "\" is included; a path without "\" gives an
  // empty directory.
  copy_cut(dest, kPathMaxBytes + 1, path, static_cast<size_t>(parts.name - path));
}

}  // namespace

namespace paths_detail {

size_t whole_char_bytes(const char* text, size_t length, size_t max_bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t used = 0;
  while (used < length) {
    uint32_t code_point = 0;
    size_t step = utf8::decode(p + used, &code_point);
    // An undecodable byte counts as one character; with a step of 0 the loop would never advance.
    if (step == 0) step = 1;
    // A character that would cross either limit is left out whole: a two-byte character with
    // max_bytes 1 gives 0.
    if (used + step > length || used + step > max_bytes) break;
    used += step;
  }
  return used;
}

void copy_cut(char* dest, size_t dest_size, const char* text, size_t length) {
  // One byte is kept for the terminator. A dest_size of 0 would wrap to a huge limit, which is why
  // xrt_paths_split rejects zero sizes.
  size_t n = whole_char_bytes(text, length, dest_size - 1);
  for (size_t i = 0; i < n; ++i) dest[i] = text[i];
  dest[n] = '\0';
}

PathParts split_parts(const char* path) {
  const char* name = path;
  const char* dot = nullptr;
  const char* p = path;
  for (; *p != '\0'; ++p) {
    if (*p == '\\') {
      name = p + 1;
      // A dot in a directory name is no extension: "a.b\c" ends with name "c" and no dot.
      dot = nullptr;
    } else if (*p == '.') {
      dot = p;
    }
  }
  // The last dot wins, so "x.tar.gz" has base name "x.tar". Without a dot, extension_dot equals
  // end and the base name takes the whole rest.
  return PathParts{name, dot != nullptr ? dot : p, p};
}

}  // namespace paths_detail

Status xrt_paths_initialize() { return xrt_package_start(&g_paths); }
Status xrt_paths_shutdown() { return xrt_package_stop(&g_paths); }
bool xrt_paths_started() { return xrt_package_started(&g_paths); }

Status xrt_paths_normalize_separators(char* path) {
  if (!xrt_paths_started()) return ORVEX_FAIL(kPathsNotStarted);
  if (path == nullptr) return ORVEX_FAIL(kPathsInvalidArg);
  for (char* p = path; *p != '\0'; ++p) {
    // Replacing single bytes is sound in UTF-8, where "/" never occurs inside a multi-byte
    // character.
    if (*p == '/') *p = '\\';
  }
  return kOk;
}

Status xrt_paths_split(const char* path, char* out_directory, size_t directory_size, char* out_name,
                       size_t name_size, char* out_extension, size_t extension_size) {
  using namespace paths_detail;
  if (!xrt_paths_started()) return ORVEX_FAIL(kPathsNotStarted);
  if (path == nullptr ||
      (out_directory == nullptr && out_name == nullptr && out_extension == nullptr) ||
      (out_directory != nullptr && directory_size == 0) ||
      (out_name != nullptr && name_size == 0) ||
      (out_extension != nullptr && extension_size == 0)) {
    return ORVEX_FAIL(kPathsInvalidArg);
  }
  PathParts parts = split_parts(path);
  if (out_directory != nullptr) {
    copy_cut(out_directory, directory_size, path, static_cast<size_t>(parts.name - path));
  }
  if (out_name != nullptr) {
    copy_cut(out_name, name_size, parts.name,
             static_cast<size_t>(parts.extension_dot - parts.name));
  }
  if (out_extension != nullptr) {
    // Without a dot, adding 1 would step past the terminator.
    const char* extension = parts.extension_dot == parts.end ? parts.end : parts.extension_dot + 1;
    copy_cut(out_extension, extension_size, extension, static_cast<size_t>(parts.end - extension));
  }
  return kOk;
}

Status xrt_paths_join(char* out_path, size_t out_size, const char* directory, const char* name,
                      const char* extension) {
  if (!xrt_paths_started()) return ORVEX_FAIL(kPathsNotStarted);
  if (out_path == nullptr || out_size == 0) return ORVEX_FAIL(kPathsInvalidArg);
  // The appends below need a terminated string to extend. The inputs must not share this buffer,
  // since it is cleared before they are read.
  out_path[0] = '\0';
  const size_t directory_length = xrt_string_length(directory);
  if (directory_length > 0) {
    xrt_string_append(out_path, out_size, directory).ignore();
    // Runs before the name is appended, so a "/" inside name or extension stays as it is.
    for (char* p = out_path; *p != '\0'; ++p) {
      if (*p == '/') *p = '\\';
    }
    const char last = directory[directory_length - 1];
    if (last != '\\' && last != '/') xrt_string_append(out_path, out_size, "\\").ignore();
  }
  if (name != nullptr) xrt_string_append(out_path, out_size, name).ignore();
  if (extension != nullptr && extension[0] != '\0') {
    if (extension[0] != '.') xrt_string_append(out_path, out_size, ".").ignore();
    xrt_string_append(out_path, out_size, extension).ignore();
  }
  return kOk;
}

Status xrt_paths_same_directory(const char* a, const char* b, int* out_result) {
  if (!xrt_paths_started()) return ORVEX_FAIL(kPathsNotStarted);
  if (a == nullptr || b == nullptr || out_result == nullptr) return ORVEX_FAIL(kPathsInvalidArg);
  char directory_a[kPathMaxBytes + 1];
  char directory_b[kPathMaxBytes + 1];
  // Only "\" ends a directory here, so paths written with "/" need normalizing first.
  directory_of(a, directory_a);
  directory_of(b, directory_b);
  *out_result = xrt_string_compare(directory_a, directory_b);
  return kOk;
}

}  // namespace orvex
