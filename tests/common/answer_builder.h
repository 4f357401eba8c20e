// Builds lookup-service answers for tests in a few lines: albums with their values and tracks,
// wrapped in an album response or a match response, as the lookup service would send them.
//
//   TestAlbum album{.tui = 1001, .tag = "t1001", .title = "Blue Train", .artist = "Ann Lee",
//                   .year = 1999, .type = "quor_albumtype_maincannon", .track_count = 3};
//   album.tracks = {{1, 5001, "Intro"}, {2, 5002, "Blue Train"}, {3, 5003, "Outro"}};
//   quor_gdo_handle_t response = album_response({album}, {.matched_track = 2});
//
// Every field left at its default is left out of the answer (0 numbers, NULL texts), so a test
// can build the malformed answers too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager/quor_gdo_builder.h"
#include "quor_manager.h"

namespace orvex::testing {

struct TestTrack {
  uint32_t number = 0;           // "quor_val_tracknumber"
  uint32_t tui = 0;              // "quor_val_tui"
  const char* title = nullptr;   // "quor_ctx_title!off" / "quor_val_display"
  uint32_t year = 0;             // "quor_val_year"
  const char* artist = nullptr;  // "quor_ctx_artist!" / "quor_ctx_name!off" / "quor_val_display"
};

struct TestAlbum {
  uint32_t tui = 0;                 // "quor_val_tui" (0: left out)
  const char* tag = nullptr;        // "quor_val_tui_tag"
  const char* title = nullptr;      // "quor_ctx_title!off" / "quor_val_display"
  const char* artist = nullptr;     // "quor_ctx_artist!" / "quor_ctx_name!off" / "quor_val_display"
  uint32_t year = 0;                // "quor_val_year"
  const char* type = nullptr;       // "_sdkmgr_album_oar"
  bool compilation = false;         // "quor_val_albumcompflag" = "1" when set
  uint32_t track_count = 0;         // "quor_val_albumtrackcnt"
  uint32_t disc = 0;                // "quor_val_albumdiscset"
  uint32_t discs = 0;               // "quor_val_albumtotalset"
  const char* certifier = nullptr;  // "_sdkmgr_val_certifier"
  uint32_t lookup_count = 0;        // "_sdkmgr_val_lookup_cnt"
  bool full_result = false;         // "quor_val_full_result" = "1" when set
  uint32_t matched_track = 0;       // "quor_val_track_matched" of this album (0: left out)
  const char* context = "quor_ctx_album";  // context of the album node
  std::vector<TestTrack> tracks;           // "quor_ctx_track!" children
};

// A contributor result of a match response (context "quor_ctx_contributor").
struct TestContributor {
  const char* name = nullptr;  // "quor_ctx_name!off" / "quor_val_display"
};

struct ResponseOptions {
  // "quor_val_resultcount"; -1: the number of results given; -2: left out.
  int64_t result_count = -1;
  const char* result_count_text = nullptr;  // overrides result_count with a raw text
};

// Adds an album node (and its tracks) under parent with key.
platform::GdoBuilder::Node add_album(platform::GdoBuilder& builder,
                                     platform::GdoBuilder::Node parent, const char* key,
                                     const TestAlbum& album);

// A response of context "quor_ctx_response_album" with one "quor_ctx_album!" child per album.
quor_gdo_handle_t album_response(const std::vector<TestAlbum>& albums,
                                 const ResponseOptions& options = {});

// One result of a match response: an album or a contributor.
struct TestMatch {
  bool is_album = true;
  TestAlbum album;
  TestContributor contributor;
};
// A response of context "quor_ctx_response_match" with one "quor_ctx_response_match!" child per
// result, of context "quor_ctx_album" (with the album's values and tracks) or
// "quor_ctx_contributor".
quor_gdo_handle_t match_response(const std::vector<TestMatch>& matches,
                                 const ResponseOptions& options = {});

// A single album GDO (context "quor_ctx_album"), as an album lookup by TUI answers it inside an
// album response; handy for candidate_create and album_best_track.
quor_gdo_handle_t album_gdo(const TestAlbum& album);

// Reads a value of a GDO through the manager's GDO table ("" when absent).
std::string gdo_value(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal = 1);

}  // namespace orvex::testing
