// Path functions of the support library (package 0x09): the paths package start and stop,
// separator normalization, split, join and directory comparison. Paths use "\" between levels;
// a "/" is rewritten to "\" by normalization. Every operation needs the paths package started
// (kPathsNotStarted otherwise); a missing path or output gives kPathsInvalidArg.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

inline constexpr uint32_t kPathsInvalidArg = 0x90090001u;
inline constexpr uint32_t kPathsNotStarted = 0x90090007u;
inline constexpr uint32_t kPathsNoTemplate = 0x10090003u;
inline constexpr uint32_t kPathsEmptyName = 0x90090046u;

// Longest path the parser reads; longer paths are cut to this many bytes (whole characters).
inline constexpr size_t kPathMaxBytes = 259;

// Start and stop of the paths package, reference counted with the packages it builds on. Each
// start returns 0 or kPackageStartFailed; each stop 0, kPackageNotStarted or the status of its
// failing stop routine.
Status xrt_paths_initialize();
Status xrt_paths_shutdown();
// True while the paths package is started.
bool xrt_paths_started();

// Rewrites every "/" of path to "\", in place.
Status xrt_paths_normalize_separators(char* path);

// Splits path into its directory (up to and including the last "\", empty when there is none),
// its extension (after the last "." that follows the directory, empty when none) and the base
// name between them. Each output is optional (NULL: not wanted) but needs a size of at least 1;
// output that does not fit is cut at a whole character.
Status xrt_paths_split(const char* path, char* out_directory, size_t directory_size, char* out_name,
                       size_t name_size, char* out_extension, size_t extension_size);

// Writes directory (every "/" and "\" as "\", a "\" added when it does not end with one), then
// name, then "." unless extension begins with one, then extension; each part is optional (NULL
// or empty). Output that does not fit out_size is cut at a whole character.
Status xrt_paths_join(char* out_path, size_t out_size, const char* directory, const char* name,
                      const char* extension);

// Compares the directories of a and b (at most 259 bytes each) with ASCII case folded:
// *out_result is 0 when they are equal, else -1 or 1.
Status xrt_paths_same_directory(const char* a, const char* b, int* out_result);

namespace paths_detail {

// Byte length of the longest prefix of the length bytes at text made of whole characters and
// at most max_bytes bytes (a byte that starts no valid sequence counts as one character).
size_t whole_char_bytes(const char* text, size_t length, size_t max_bytes);

// Copies the length bytes at text into dest (dest_size >= 1), cut at a whole character, and
// terminates it.
void copy_cut(char* dest, size_t dest_size, const char* text, size_t length);

// Locations of the parts of a path, without copying: directory [path, name), base name
// [name, extension_dot), extension after extension_dot (extension_dot is the end when none).
struct PathParts {
  const char* name;
  const char* extension_dot;
  const char* end;
};
PathParts split_parts(const char* path);

}  // namespace paths_detail

}  // namespace orvex
