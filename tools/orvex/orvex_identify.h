// orvex identify: the pieces shared by its units. The command (orvex_identify.cpp) scans, feeds
// the library and collects answers; the report (orvex_identify_report.cpp) prints them; the run
// (orvex_identify_run.cpp) is the one place that starts an identification mode and reads a
// file's error record.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "quor_orvex_file.h"

namespace orvex::tool {

enum class IdentifyMode { kTrack, kAlbum, kLibrary };

// Runs one identification mode on a query, synchronously, and returns the library's status.
// all asks for every candidate of each file (track and album modes).
quor_status_t run_identify_mode(quor_orvexfile_query_handle_t query, IdentifyMode mode, bool all);

// The status in a file's error record, read when the library reports the file in error; "no
// data" when the record holds none.
uint32_t file_error_status(quor_orvexfile_fileinfo_handle_t fileinfo);

// One candidate of a file: the album and track it may be, how it was matched and how well.
struct IdentifyAnswer {
  uint32_t album_tui = 0;
  std::string album_title;
  std::string album_artist;
  uint32_t year = 0;
  uint32_t disc = 0;
  uint32_t tracks = 0;
  uint32_t track_number = 0;
  std::string track_title;
  std::string track_artist;
  uint32_t track_tui = 0;
  uint32_t match_type = 0;  // the library's match type, 1 to 12
  uint32_t score = 0;       // text score, 0 to 100
  uint32_t group = 0;       // album group, numbered over the whole run from 1
};

enum class IdentifyStatus { kIdentified, kNotFound, kError };

// What the run found for one file. candidates are best first; the first is the answer.
struct IdentifyResult {
  std::string path;
  IdentifyStatus status = IdentifyStatus::kNotFound;
  uint32_t error = 0;  // the file's status when status is kError
  std::vector<IdentifyAnswer> candidates;
};

// The JSON name of a match type ("tui", "mui", "toc", "fingerprint", "text", "associated_id",
// "associated_text", "albumid").
const char* match_type_name(uint32_t match_type);

// One JSON object (one line, no newline) for a file; with all, its "candidates" too.
std::string identify_json_line(const IdentifyResult& result, bool all);

// The readable report: a table per album group, then the files not found and the errors.
void print_identify_table(std::ostream& out, const std::vector<IdentifyResult>& results);

}  // namespace orvex::tool
