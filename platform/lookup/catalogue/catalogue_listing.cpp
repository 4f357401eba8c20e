// Listings: albums described in JSON. Every field is checked for its type before it is read, so
// a listing of the wrong shape gives a message, never an exception.
#include "lookup/catalogue/catalogue_listing.h"

#include <nlohmann/json.hpp>

#include "lookup/catalogue/catalogue_keys.h"

namespace orvex::catalogue {

namespace {

using nlohmann::json;

// Turns the text of a listing into albums with their tracks, working down from the document to
// each album and then each track. Two helpers read one member each and, like the main function,
// report a problem by returning false with a message that says where it lies. Reading stops at the
// first problem, and the caller's list is replaced only after the whole document has passed, so a
// refused listing leaves it as it was.
constexpr size_t kMaxAlbums = 1000000;
constexpr size_t kMaxTracks = 1000;

// A missing member and a null one are treated alike: an error when required, otherwise success
// with *out left as it is. A required text may still be empty.
bool text_field(const json& object, const char* name, bool required, std::string* out,
                std::string* error, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    if (required) *error = where + ": \"" + name + "\" is missing";
    return !required;
  }
  if (!it->is_string()) {
    *error = where + ": \"" + name + "\" is not a text";
    return false;
  }
  *out = it->get<std::string>();
  if (!valid_utf8(*out)) {
    *error = where + ": \"" + name + "\" is not valid UTF-8";
    return false;
  }
  return true;
}

// An absent or null number succeeds and leaves *out at the caller's default. 1999 passes, while
// -1, 1999.0 and "1999" are refused, because the parser stores them as a signed, a floating-point
// and a text value.
bool number_field(const json& object, const char* name, uint32_t* out, std::string* error,
                  const std::string& where) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFFFFFFu) {
    *error = where + ": \"" + name + "\" is not a number from 0 to 4294967295";
    return false;
  }
  *out = static_cast<uint32_t>(it->get<uint64_t>());
  return true;
}

}  // namespace

bool parse_listing(const std::string& text, std::vector<ListedAlbum>* out, std::string* error) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value
  // instead.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *error = "the listing is not JSON";
    return false;
  }
  // contains has to come before the [] access, because [] on a const object requires the key to
  // exist.
  if (!doc.is_object() || !doc.contains("albums") || !doc["albums"].is_array()) {
    *error = "the listing has no \"albums\" list";
    return false;
  }
  const json& albums = doc["albums"];
  if (albums.size() > kMaxAlbums) {
    *error = "the listing has too many albums";
    return false;
  }
  std::vector<ListedAlbum> result;
  for (size_t a = 0; a < albums.size(); ++a) {
    const std::string where = "album " + std::to_string(a + 1);
    const json& entry = albums[a];
    if (!entry.is_object()) {
      *error = where + " is not an object";
      return false;
    }
    ListedAlbum listed;
    AlbumInput& album = listed.album;
    if (!text_field(entry, "title", true, &album.title, error, where) ||
        !text_field(entry, "artist", false, &album.artist, error, where) ||
        !text_field(entry, "type", false, &album.album_type, error, where) ||
        !number_field(entry, "year", &album.year, error, where) ||
        !number_field(entry, "disc", &album.disc, error, where) ||
        !number_field(entry, "discs", &album.discs, error, where)) {
      return false;
    }
    // rfind from position 0 can match only at the start, so this is a prefix test. An album
    // without a type passes.
    if (!album.album_type.empty() && album.album_type.rfind("quor_albumtype_", 0) != 0) {
      *error = where + ": \"type\" is not a quor_albumtype_* name";
      return false;
    }
    album.compilation = album.album_type == "quor_albumtype_compilation_multi";
    // A disc number that is absent or 0 becomes 1.
    if (album.disc == 0) album.disc = 1;
    auto tracks = entry.find("tracks");
    if (tracks == entry.end() || !tracks->is_array() || tracks->empty()) {
      *error = where + " has no \"tracks\" list";
      return false;
    }
    if (tracks->size() > kMaxTracks) {
      *error = where + " has too many tracks";
      return false;
    }
    for (size_t t = 0; t < tracks->size(); ++t) {
      const std::string at = where + ", track " + std::to_string(t + 1);
      const json& item = (*tracks)[t];
      if (!item.is_object()) {
        *error = at + " is not an object";
        return false;
      }
      ListedTrack track;
      if (!text_field(item, "title", true, &track.track.title, error, at) ||
          !text_field(item, "artist", false, &track.track.artist, error, at) ||
          !text_field(item, "file", false, &track.file, error, at) ||
          !number_field(item, "number", &track.track.number, error, at)) {
        return false;
      }
      // These three come from the album and are not read from the track's own object.
      track.track.album = album.title;
      track.track.album_artist = album.artist;
      track.track.year = album.year;
      listed.tracks.push_back(std::move(track));
    }
    result.push_back(std::move(listed));
  }
  *out = std::move(result);
  return true;
}

}  // namespace orvex::catalogue
