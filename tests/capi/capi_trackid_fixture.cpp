// The scripted lookup service of the plain-C TrackID test.
#include "capi_trackid_fixture.h"

#include <memory>

#include "answer_builder.h"
#include "lookup/scripted_lookup.h"

namespace {

using orvex::platform::LookupCallKind;
using orvex::platform::ScriptedLookup;
using orvex::testing::album_response;
using orvex::testing::TestAlbum;

// Keeps one scripted lookup service in this global, which the functions below share: configure
// makes it and plugs it into the manager's config, script gives it two album answers, and the rest
// count its lookups, drop its answers and free it. The manager uses the component owned here, so
// the service has to outlive the manager.
std::unique_ptr<ScriptedLookup> g_service;

// Makes a two-track album matched on track 1. The second track is filler whose TUI is track_tui +
// 1, so 123 gives tracks 123 and 124.
TestAlbum album(uint32_t tui, const char* title, const char* artist, uint32_t track_tui,
                const char* track_title) {
  TestAlbum made;
  made.tui = tui;
  made.tag = "tag";
  made.title = title;
  made.artist = artist;
  made.type = "quor_albumtype_maincannon";
  made.track_count = 2;
  made.full_result = true;
  made.matched_track = 1;
  made.tracks = {{1, track_tui, track_title, 2001, artist},
                 {2, track_tui + 1, "Other", 2001, artist}};
  return made;
}

// The service keeps its own reference to the answer.
bool add_answer(const char* key, const char* value, const TestAlbum& answer) {
  quor_gdo_handle_t response = album_response({answer});
  if (response == nullptr) return false;
  g_service->add_response({"quor_lookup_type_album", {{key, value}}}, response);
  // Gives up this function's reference; a failed release also makes the script fail.
  return orvex::platform::gdo_table()->gdo_release(response) == 0;
}

}  // namespace

extern "C" {

void capi_trackid_fixture_configure(quor_manager_config_t* config) {
  // A repeated call replaces the earlier service, so no manager may still be using that one.
  g_service = std::make_unique<ScriptedLookup>();
  g_service->set_capabilities(QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_MUI | QUOR_LOOKUP_CAP_TOC |
                              QUOR_LOOKUP_CAP_TEXT | QUOR_LOOKUP_CAP_FINGERPRINT);
  config->lookup_online = g_service->component();
}

int capi_trackid_fixture_script(void) {
  // Without configure there is no service to script.
  if (!g_service) return 1;
  if (!add_answer("quor_lookup_data_tui", "123", album(900, "First", "Alpha", 123, "Dawn"))) {
    return 1;
  }
  if (!add_answer("quor_lookup_data_track_title", "Dusk",
                  album(903, "Third", "Gamma", 330, "Dusk"))) {
    return 1;
  }
  return 0;
}

uint32_t capi_trackid_fixture_executes(void) {
  // Counts execute calls alone, so the test can compare the numbers before and after a run.
  return g_service ? static_cast<uint32_t>(g_service->calls_of(LookupCallKind::kExecute).size())
                   : 0;
}

void capi_trackid_fixture_clear(void) {
  if (g_service) g_service->clear_responses();
}

void capi_trackid_fixture_free(void) { g_service.reset(); }

}  // extern "C"
