// What orvex identify prints: one JSON object per file, or a readable table per album group.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "orvex_identify.h"

namespace orvex::tool {

// These names go into both the JSON and the table, so renaming one changes what a reader of the
// JSON has to match. Several types share a name: 6 and 7 both give "fingerprint", and a type
// without a case of its own gives "text", so the number cannot be recovered from the output.
const char* match_type_name(uint32_t match_type) {
  switch (match_type) {
    case 11:
      return "tui";
    case 10:
      return "mui";
    case 9:
      return "toc";
    case 7:
    case 6:  // text confirmed on a fingerprint match: found by its fingerprint
      return "fingerprint";
    case 8:
      return "associated_id";
    case 5:
      return "associated_text";
    case 12:
      return "albumid";
    default:  // 2 to 4: text lookups (contributor, album, track)
      return "text";
  }
}

namespace {

// Members keep the order of the output contract. Texts from tags may hold bytes that are not UTF-8:
// they are replaced, never thrown on.
std::string dump(const nlohmann::ordered_json& value) {
  // An indent of -1 keeps the whole value on one line, and a newline inside a text is escaped, so
  // one object stays one line of output.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Builds the members for one candidate; identify_json_line uses it both for the answer at the top
// level and for each entry of "candidates", so the two have the same shape.
nlohmann::ordered_json answer_json(const IdentifyAnswer& a) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["album"] = {{"tui", a.album_tui}, {"title", a.album_title}, {"artist", a.album_artist},
                  {"year", a.year},     {"disc", a.disc},         {"tracks", a.tracks}};
  out["track"] = {{"number", a.track_number},
                  {"title", a.track_title},
                  {"artist", a.track_artist},
                  {"tui", a.track_tui}};
  out["match"] = match_type_name(a.match_type);
  out["score"] = a.score;
  out["group"] = a.group;
  return out;
}

const char* status_name(IdentifyStatus status) {
  switch (status) {
    case IdentifyStatus::kIdentified:
      return "identified";
    case IdentifyStatus::kNotFound:
      return "not_found";
    case IdentifyStatus::kError:
      return "error";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // a compiler warn when a new status lacks a case.
  return "error";
}

// Pads to eight digits, so 5 gives "0x00000005"; with the terminator that takes 11 of the 16
// bytes.
std::string hex_status(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, status);
  return text;
}

}  // namespace

std::string identify_json_line(const IdentifyResult& result, bool all) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = result.path;
  out["status"] = status_name(result.status);
  // front() needs a candidate, so an identified result with an empty list gets its path and status
  // but no answer members.
  if (result.status == IdentifyStatus::kIdentified && !result.candidates.empty()) {
    // Held in a local: a range-for over items() of a temporary would walk a destroyed object.
    const nlohmann::ordered_json answer = answer_json(result.candidates.front());
    // Lifts "album", "track", "match", "score" and "group" to the top level, after "path" and
    // "status"; the insertion order here is the order printed.
    for (const auto& [key, value] : answer.items()) out[key] = value;
  }
  if (result.status == IdentifyStatus::kError) out["error"] = hex_status(result.error);
  // The list starts with the answer again, since it covers the candidates from the first one on.
  // It is an empty array when there are none.
  if (all && result.status == IdentifyStatus::kIdentified) {
    nlohmann::ordered_json candidates = nlohmann::ordered_json::array();
    for (const IdentifyAnswer& a : result.candidates) candidates.push_back(answer_json(a));
    out["candidates"] = candidates;
  }
  return dump(out);
}

void print_identify_table(std::ostream& out, const std::vector<IdentifyResult>& results) {
  // Groups in the order of their numbers; files within a group by track number, then path.
  std::map<uint32_t, std::vector<const IdentifyResult*>> groups;
  // These lists and the groups hold pointers into results, which must stay unchanged until the
  // printing is done.
  std::vector<const IdentifyResult*> not_found;
  std::vector<const IdentifyResult*> errors;
  for (const IdentifyResult& r : results) {
    // Every file that enters a group has at least one candidate; the sort and the rows below call
    // front() on the strength of this test.
    if (r.status == IdentifyStatus::kIdentified && !r.candidates.empty()) {
      groups[r.candidates.front().group].push_back(&r);
    } else if (r.status == IdentifyStatus::kError) {
      errors.push_back(&r);
    } else {
      not_found.push_back(&r);
    }
  }
  char line[512];
  for (auto& [group, files] : groups) {
    // A stable sort keeps files with equal track numbers in the order they have in results. Files
    // whose track number is 0 come first.
    std::stable_sort(files.begin(), files.end(), [](const auto* a, const auto* b) {
      return a->candidates.front().track_number < b->candidates.front().track_number;
    });
    // The heading is taken from the first file after sorting, so the lowest track number decides
    // the title, artist, year and disc shown for the whole group.
    const IdentifyAnswer& album = files.front()->candidates.front();
    out << "\n" << (album.album_title.empty() ? "(no album title)" : album.album_title);
    if (!album.album_artist.empty()) out << " - " << album.album_artist;
    if (album.year != 0) out << " (" << album.year << ")";
    if (album.disc != 0) out << ", disc " << album.disc;
    out << ", " << album.tracks << " tracks, " << files.size() << " files\n";
    std::snprintf(line, sizeof line, "  %3s  %-36s %-16s %5s  %s\n", "#", "title", "match", "score",
                  "file");
    out << line;
    for (const IdentifyResult* r : files) {
      const IdentifyAnswer& a = r->candidates.front();
      // Titles are padded or cut to 36 bytes, which bounds the row well below the size of the
      // buffer. The path has no such bound, so it goes straight to the stream.
      std::snprintf(line, sizeof line, "  %3" PRIu32 "  %-36.36s %-16s %5" PRIu32 "  ",
                    a.track_number, a.track_title.c_str(), match_type_name(a.match_type), a.score);
      out << line << r->path << "\n";
    }
  }
  if (!not_found.empty()) {
    out << "\nnot found: " << not_found.size() << " files\n";
    for (const IdentifyResult* r : not_found) out << "  " << r->path << "\n";
  }
  if (!errors.empty()) {
    out << "\nerrors: " << errors.size() << " files\n";
    for (const IdentifyResult* r : errors) {
      out << "  " << hex_status(r->error) << "  " << r->path << "\n";
    }
  }
}

}  // namespace orvex::tool
