/*
 * Turns plain test structs into GDO trees through GdoBuilder. Each response function opens a
 * builder with its response context, writes the result count on the root, adds one child per
 * result in vector order, and returns the built handle, or null when building fails. Album and
 * match responses share the same album writer, so an album looks alike in both. Lookups go the
 * other way: one helper pulls the album child out of a one-album response, another copies a value
 * out as a string.
 */
#include "answer_builder.h"

#include <string>

namespace orvex::testing {

namespace {

using platform::GdoBuilder;

// Zero means "left out", so this helper cannot write a literal "0"; 1999 is written as the text
// "1999".
void add_number(GdoBuilder& builder, GdoBuilder::Node node, const char* key, uint32_t value) {
  if (value != 0) builder.add_value(node, key, std::to_string(value).c_str());
}

void add_display(GdoBuilder& builder, GdoBuilder::Node node, const char* child_key,
                 const char* context, const char* text) {
  // Returning before add_child keeps a null text from leaving an empty child node behind.
  if (text == nullptr) return;
  GdoBuilder::Node child = builder.add_child(node, child_key, context);
  builder.add_value(child, "quor_val_display", text);
}

// Builds two levels, contributor then name, and the text sits on the name node.
void add_artist(GdoBuilder& builder, GdoBuilder::Node node, const char* artist) {
  if (artist == nullptr) return;
  GdoBuilder::Node contributor =
      builder.add_child(node, "quor_ctx_artist!", "quor_ctx_contributor");
  add_display(builder, contributor, "quor_ctx_name!off", "quor_ctx_name", artist);
}

void add_result_count(GdoBuilder& builder, size_t results, const ResponseOptions& options) {
  // The raw text wins over any result_count, even -2, which would otherwise leave the value out.
  if (options.result_count_text != nullptr) {
    builder.add_value(builder.root(), "quor_val_resultcount", options.result_count_text);
    return;
  }
  if (options.result_count == -2) return;
  // With three results, -1 writes "3", while a given 7 is written as "7" although it disagrees
  // with the children.
  const int64_t count =
      options.result_count == -1 ? static_cast<int64_t>(results) : options.result_count;
  builder.add_value(builder.root(), "quor_val_resultcount", std::to_string(count).c_str());
}

quor_gdo_handle_t build_or_null(GdoBuilder& builder) {
  quor_gdo_handle_t gdo = nullptr;
  if (builder.build(&gdo) != 0) return nullptr;
  return gdo;
}

}  // namespace

GdoBuilder::Node add_album(GdoBuilder& builder, GdoBuilder::Node parent, const char* key,
                           const TestAlbum& album) {
  GdoBuilder::Node node = builder.add_child(parent, key, album.context);
  add_number(builder, node, "quor_val_tui", album.tui);
  if (album.tag != nullptr) builder.add_value(node, "quor_val_tui_tag", album.tag);
  add_display(builder, node, "quor_ctx_title!off", "quor_ctx_title", album.title);
  add_artist(builder, node, album.artist);
  add_number(builder, node, "quor_val_year", album.year);
  if (album.type != nullptr) builder.add_value(node, "_sdkmgr_album_oar", album.type);
  if (album.compilation) builder.add_value(node, "quor_val_albumcompflag", "1");
  add_number(builder, node, "quor_val_albumtrackcnt", album.track_count);
  add_number(builder, node, "quor_val_albumdiscset", album.disc);
  add_number(builder, node, "quor_val_albumtotalset", album.discs);
  if (album.certifier != nullptr) builder.add_value(node, "_sdkmgr_val_certifier", album.certifier);
  add_number(builder, node, "_sdkmgr_val_lookup_cnt", album.lookup_count);
  if (album.full_result) builder.add_value(node, "quor_val_full_result", "1");
  add_number(builder, node, "quor_val_track_matched", album.matched_track);
  // The track count above comes from album.track_count, not from this vector, so a test can make
  // the two disagree.
  for (const TestTrack& track : album.tracks) {
    GdoBuilder::Node t = builder.add_child(node, "quor_ctx_track!", "quor_ctx_track");
    add_number(builder, t, "quor_val_tracknumber", track.number);
    add_number(builder, t, "quor_val_tui", track.tui);
    add_number(builder, t, "quor_val_year", track.year);
    add_display(builder, t, "quor_ctx_title!off", "quor_ctx_title", track.title);
    add_artist(builder, t, track.artist);
  }
  return node;
}

quor_gdo_handle_t album_response(const std::vector<TestAlbum>& albums,
                                 const ResponseOptions& options) {
  GdoBuilder builder("quor_ctx_response_album");
  add_result_count(builder, albums.size(), options);
  for (const TestAlbum& album : albums)
    add_album(builder, builder.root(), "quor_ctx_album!", album);
  return build_or_null(builder);
}

quor_gdo_handle_t match_response(const std::vector<TestMatch>& matches,
                                 const ResponseOptions& options) {
  GdoBuilder builder("quor_ctx_response_match");
  add_result_count(builder, matches.size(), options);
  for (const TestMatch& match : matches) {
    if (match.is_album) {
      add_album(builder, builder.root(), "quor_ctx_response_match!", match.album);
    } else {
      GdoBuilder::Node node =
          builder.add_child(builder.root(), "quor_ctx_response_match!", "quor_ctx_contributor");
      // A null name still leaves the contributor node in place, so it counts as a result without a
      // name.
      add_display(builder, node, "quor_ctx_name!off", "quor_ctx_name", match.contributor.name);
    }
  }
  return build_or_null(builder);
}

quor_gdo_handle_t album_gdo(const TestAlbum& album) {
  quor_gdo_handle_t response = album_response({album});
  if (response == nullptr) return nullptr;
  quor_gdo_handle_t child = nullptr;
  const quor_gdo_interface_t* gdo = platform::gdo_table();
  quor_status_t status = gdo->gdo_child_get(response, "quor_ctx_album!", 1, 0, &child);
  // The response is released before the status is checked, so both outcomes drop it; on success
  // the caller receives the child handle.
  gdo->gdo_release(response);
  return status == 0 ? child : nullptr;
}

std::string gdo_value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  const char* text = nullptr;
  // A failed read and a null text both give "", so a test cannot tell an absent value from an
  // empty one.
  if (platform::gdo_table()->gdo_value_get(gdo, key, ordinal, &text) != 0 || text == nullptr) {
    return "";
  }
  return text;
}

}  // namespace orvex::testing
