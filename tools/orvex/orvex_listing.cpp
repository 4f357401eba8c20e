// Library listings: reading a line (outside input: every member is checked for its type and
// range, nothing is trusted) and writing one.
#include "orvex_listing.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace orvex::tool {

namespace {

using Json = nlohmann::json;

// A text member: absent leaves *out as it is; present must be a string.
bool read_text(const Json& object, const char* key, std::string* out, std::string* error) {
  const auto it = object.find(key);
  // A JSON null counts as absent, so a writer may give null for a tag it does not have.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) {
    *error = std::string("\"") + key + "\" is not a string";
    return false;
  }
  *out = it->get_ref<const std::string&>();
  return true;
}

// A number member: absent leaves *out as it is; present must be a whole number in 0..2^32-1.
bool read_number(const Json& object, const char* key, uint32_t* out, std::string* error) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // The type test must come first, because get throws on a value such as a string. The parser
  // stores -1 as signed and 3.0 as floating point, so both are refused. The range is checked on 64
  // bits before the cast, which would turn 4294967296 into 0.
  if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    *error = std::string("\"") + key + "\" is not a number from 0 to 4294967295";
    return false;
  }
  *out = static_cast<uint32_t>(it->get<uint64_t>());
  return true;
}

}  // namespace

bool parse_listing_line(std::string_view line, ListedFile* out, std::string* error) {
  // Checked before parsing, so an oversized line costs no parsing work; a line of exactly 1048576
  // bytes still passes.
  if (line.size() > kListingLineMax) {
    *error = "line too long";
    return false;
  }
  // No exceptions: a line that is not JSON (or not UTF-8) gives a discarded value.
  const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  // Filled locally and moved to *out at the end, so a failure halfway through the members leaves
  // the caller's value untouched.
  ListedFile file;
  FileTags& tags = file.tags;
  // The chain stops at the first bad member, so *error names that one alone, in the order tested
  // here rather than the order in the line.
  if (!read_text(object, "path", &file.path, error) ||
      !read_text(object, "title", &tags.title, error) ||
      !read_text(object, "artist", &tags.artist, error) ||
      !read_text(object, "album", &tags.album, error) ||
      !read_text(object, "album_artist", &tags.album_artist, error) ||
      !read_text(object, "tag_id", &tags.tag_id, error) ||
      !read_number(object, "track", &tags.track, error) ||
      !read_number(object, "disc", &tags.disc, error) ||
      !read_number(object, "year", &tags.year, error) ||
      !read_number(object, "duration_ms", &file.duration_ms, error) ||
      !read_text(object, "fingerprint", &file.fingerprint, error)) {
    return false;
  }
  // A JSON string can carry a zero byte as an escape, and a path holding one would be cut short
  // wherever it is used as a C string.
  if (file.path.empty() || file.path.find('\0') != std::string::npos) {
    *error = "no \"path\"";
    return false;
  }
  // Worked out from the values, not from which members were present: an empty text or a "track" of
  // 0 does not count as a tag. The duration and the fingerprint do not count either, so a line
  // with only those and a path has no tags.
  file.has_tags = !tags.title.empty() || !tags.artist.empty() || !tags.album.empty() ||
                  !tags.album_artist.empty() || !tags.tag_id.empty() || tags.track != 0 ||
                  tags.disc != 0 || tags.year != 0;
  *out = std::move(file);
  return true;
}

std::string listing_line(const ListedFile& file, const ListedTruth& truth) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = file.path;
  const FileTags& tags = file.tags;
  // Empty texts and zero numbers are left out, which parse_listing_line accepts as absent members.
  // A duration of 0 therefore reads back as 0, the default in ListedFile.
  auto text = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  auto number = [&out](const char* key, uint32_t value) {
    if (value != 0) out[key] = value;
  };
  text("title", tags.title);
  text("artist", tags.artist);
  text("album", tags.album);
  text("album_artist", tags.album_artist);
  text("tag_id", tags.tag_id);
  number("track", tags.track);
  number("disc", tags.disc);
  number("year", tags.year);
  number("duration_ms", file.duration_ms);
  text("fingerprint", file.fingerprint);
  // Unlike the tags, the truth is written in full, zeros and empty texts included, so its members
  // are present in each line; "noise" becomes an array, empty when the file got none.
  out["truth"] = {{"track", truth.track},
                  {"tui", truth.tui},
                  {"title", truth.title},
                  {"album", truth.album},
                  {"album_artist", truth.album_artist},
                  {"year", truth.year},
                  {"number", truth.number},
                  {"noise", truth.noise}};
  // Tag bytes that are not UTF-8 become replacement characters; the library's default handling
  // would throw on them.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvex::tool
