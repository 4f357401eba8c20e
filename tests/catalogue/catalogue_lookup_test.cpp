// The catalogue component answering every lookup kind from a catalogue written in the test from
// generated audio and tags, read back the way the library reads responses.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "catalogue_fixture.h"
#include "common/audio_support.h"
#include "common/test_manager.h"
#include "lookup/catalogue/catalogue_keys.h"
#include "quor_gdo_builder.h"

namespace orvex::testing {
namespace {

using catalogue::Album;
using catalogue::CatalogueLookup;
using catalogue::Track;

// Sends lookups of each kind to a catalogue component and compares the answers with the generated
// tags and with rows read straight from its store. The database is written once for the suite and
// shared, while each test opens its own component on it and registers that with its own manager.
// Most tests go through results, which demands a zero status and returns flat views; those that
// check refusals, contexts or child GDOs call send themselves. After each test the component must
// have no live lookups left.
class CatalogueLookupTest : public ::testing::Test {
 protected:
  // Fingerprinting nine tracks of thirty seconds is the costly part, so it is done once; tests
  // must leave the catalogue unchanged for each other.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir("catalogue_lookup");
    catalogue_ = new TestCatalogue(make_catalogue(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete catalogue_;
    delete dir_;
  }

  void SetUp() override {
    const catalogue::StoreResult opened =
        CatalogueLookup::open(catalogue_->path.string(), &lookup_);
    // Stops here on failure, because the lines below dereference the component.
    ASSERT_TRUE(opened.ok()) << opened.message;
    // Borrowed from the component, so it is valid as long as lookup_ is and is not released by the
    // tests.
    table_ = lookup_->table();
    TestManagerOptions options;
    options.lookup_local_component = lookup_->component();
    manager_ = std::make_unique<TestManager>(options);
  }
  void TearDown() override { EXPECT_EQ(lookup_->lookups_live(), 0u); }

  // Reads the store directly, bypassing the lookup under test, to learn the identifiers the writer
  // assigned. Ids start at 1: album(2) is catalogue_->albums[1].
  Album album(int64_t id) {
    Album a;
    EXPECT_TRUE(lookup_->service().store().album_by_id(id, &a).ok());
    return a;
  }
  // The vector counts from zero, so tracks(2)[3] is track 4 of the second album.
  std::vector<Track> tracks(int64_t album_id) {
    std::vector<Track> t;
    EXPECT_TRUE(lookup_->service().store().tracks_of_album(album_id, false, &t).ok());
    return t;
  }

  // For lookups that must be answered. A bad status fails the test and gives an empty list, so a
  // test that expects nothing still tells "found nothing" from "refused".
  std::vector<ResultView> results(
      const std::string& type, const std::vector<std::pair<std::string, std::string>>& data,
      const std::vector<std::pair<std::string, std::string>>& options = {}) {
    Sent sent = send(table_, type, data, options);
    EXPECT_EQ(sent.status, 0u);
    if (sent.status != 0) return {};
    return read_results(sent.response);
  }

  static ScratchDir* dir_;
  static TestCatalogue* catalogue_;
  std::unique_ptr<CatalogueLookup> lookup_;
  std::unique_ptr<TestManager> manager_;  // goes before the component it serves
  const quor_lookup_interface_t* table_ = nullptr;
};

ScratchDir* CatalogueLookupTest::dir_ = nullptr;
TestCatalogue* CatalogueLookupTest::catalogue_ = nullptr;

constexpr const char* kAlbumType = "quor_lookup_type_album";

// Goes through the manager instead of table_, to show that a local lookup request is routed to the
// component given in the options.
TEST_F(CatalogueLookupTest, ServedByTheManagerForLocalLookupsWithEveryCapability) {
  const void* raw = nullptr;
  ASSERT_EQ(manager_->context()->get_interface(QUOR_IFACE_LOOKUP, QUOR_LOOKUP_FLAG_LOCAL, 0, &raw),
            0u);
  const auto* table = static_cast<const quor_lookup_interface_t*>(raw);
  uint32_t caps = 0;
  ASSERT_EQ(table->get_capabilities(table, &caps), 0u);
  // Compared for equality, not masked: a capability too many fails as well as a missing one.
  EXPECT_EQ(caps, 0x100u | 0x400u | 0x800u | 0x2000u | 0x4000u);
  const Album a = album(1);
  {
    // The inner scope releases the response before the interface is given back below.
    Sent sent = send(
        table, kAlbumType,
        {{"quor_lookup_data_tui", std::to_string(a.tui)}, {"quor_lookup_data_tui_tag", a.tui_tag}});
    ASSERT_EQ(sent.status, 0u);
    EXPECT_EQ(read_results(sent.response).size(), 1u);
  }
  // This table was obtained by get_interface, so unlike table_ it has to be released here.
  EXPECT_EQ(table->release(table), 0u);
}

// Checks the complete album GDO field by field, since the other tests see little more than titles
// and numbers through ResultView.
TEST_F(CatalogueLookupTest, TuiWithItsTagFindsTheFullAlbum) {
  const Album a = album(2);
  Sent sent = send(
      table_, kAlbumType,
      {{"quor_lookup_data_tui", std::to_string(a.tui)}, {"quor_lookup_data_tui_tag", a.tui_tag}});
  ASSERT_EQ(sent.status, 0u);
  ASSERT_EQ(context(sent.response), "quor_ctx_response_album");
  EXPECT_EQ(value(sent.response, "quor_val_resultcount"), "1");
  platform::GdoRef result(child(sent.response, "quor_ctx_album!", 1));
  ASSERT_TRUE(result);
  EXPECT_EQ(context(result.get()), "quor_ctx_album");
  EXPECT_EQ(display_title(result.get()), "Electric Gardens");
  EXPECT_EQ(display_artist(result.get()), "The Night Owls");
  EXPECT_EQ(value(result.get(), "quor_val_tui"), std::to_string(a.tui));
  EXPECT_EQ(value(result.get(), "quor_val_tui_tag"), a.tui_tag);
  EXPECT_EQ(value(result.get(), "quor_val_full_result"), "1");
  EXPECT_EQ(value(result.get(), "quor_val_year"), "2004");
  // The popularity make_catalogue gave the second album, 10 * 2.
  EXPECT_EQ(value(result.get(), "_sdkmgr_val_lookup_cnt"), "20");
  EXPECT_EQ(value(result.get(), "_sdkmgr_album_oar"), "quor_albumtype_maincannon");
  EXPECT_EQ(value(result.get(), "quor_val_albumtrackcnt"), "5");
  EXPECT_EQ(value(result.get(), "quor_val_albumtotalset"), "1");
  // The TUI was the album's own, so no track counts as matched.
  EXPECT_EQ(count_values(result.get(), "quor_val_track_matched"), 0u);
  // Every track, each readable by its number as the library reads it.
  ASSERT_EQ(count_children(result.get(), "quor_ctx_track!"), 5u);
  const std::vector<Track> stored = tracks(2);
  for (uint32_t n = 1; n <= 5; ++n) {
    // Fetched by track number, then compared with the stored row at n - 1.
    platform::GdoRef track(child(result.get(), "quor_ctx_track!number", n));
    ASSERT_TRUE(track) << n;
    EXPECT_EQ(value(track.get(), "quor_val_tracknumber"), std::to_string(n));
    EXPECT_EQ(value(track.get(), "quor_val_tui"), std::to_string(stored[n - 1].tui));
    EXPECT_EQ(display_title(track.get()), catalogue_->albums[1].tracks[n - 1].title);
  }
}

TEST_F(CatalogueLookupTest, TuiWithoutItsRightTagFindsNothing) {
  const Album a = album(1);
  std::string wrong = a.tui_tag;
  // Picks a letter that differs from the one in place, so the tag is wrong whatever the writer
  // generated.
  wrong[3] = wrong[3] == 'A' ? 'B' : 'A';
  // In turn: a wrong tag, an empty one, the neighbouring TUI with this album's tag, text that is
  // no number, and a number too large for 32 bits. Each must be answered normally with no results
  // rather than refused.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"quor_lookup_data_tui", std::to_string(a.tui)}, {"quor_lookup_data_tui_tag", wrong}},
      {{"quor_lookup_data_tui", std::to_string(a.tui)}, {"quor_lookup_data_tui_tag", ""}},
      {{"quor_lookup_data_tui", std::to_string(a.tui + 1)},
       {"quor_lookup_data_tui_tag", a.tui_tag}},
      {{"quor_lookup_data_tui", "not a number"}, {"quor_lookup_data_tui_tag", a.tui_tag}},
      {{"quor_lookup_data_tui", "99999999999999"}, {"quor_lookup_data_tui_tag", a.tui_tag}},
  };
  for (const auto& data : cases) EXPECT_TRUE(results(kAlbumType, data).empty()) << data[0].second;
}

// Track TUIs are sent under the same key as album TUIs; the answer is still an album, with the
// track named as its match.
TEST_F(CatalogueLookupTest, TrackTuiFindsItsAlbumWithTheTrackMatched) {
  const Track t = tracks(1)[2];
  const auto found = results(kAlbumType, {{"quor_lookup_data_tui", std::to_string(t.tui)},
                                          {"quor_lookup_data_tui_tag", t.tui_tag}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].album_title, "The Northern Lights");
  EXPECT_EQ(found[0].track, 3u);
  EXPECT_EQ(found[0].track_title, "Ice Road");
}

TEST_F(CatalogueLookupTest, MuiWithItsMediaIdFindsTheAlbum) {
  const Album a = album(3);
  ASSERT_NE(a.mui, 0u);
  auto found = results(kAlbumType, {{"quor_lookup_data_mui", std::to_string(a.mui)},
                                    {"quor_lookup_data_media_id", a.media_id}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].album_title, "Canciones del Río");
  // The MUI is unchanged, so the empty answer below shows that the media id has to agree as well.
  found = results(kAlbumType, {{"quor_lookup_data_mui", std::to_string(a.mui)},
                               {"quor_lookup_data_media_id", "0000000000000000"}});
  EXPECT_TRUE(found.empty());
}

TEST_F(CatalogueLookupTest, TocExactAndNearFindTheAlbumAFarOneDoesNot) {
  const Album a = album(2);
  // Five tracks and one more offset that ends the last of them.
  ASSERT_EQ(a.toc.size(), 6u);
  // Moves odd entries later and even ones earlier by per_track, so each track length changes by
  // twice that, and adds all to every entry, which leaves the lengths alone. shifted(3, 0) makes
  // the lengths differ by +6, -6, +6 and so on.
  auto shifted = [&](int64_t per_track, int64_t all) {
    std::vector<uint32_t> toc = a.toc;
    for (size_t i = 0; i < toc.size(); ++i) {
      toc[i] = static_cast<uint32_t>(toc[i] + all + (i % 2 == 1 ? per_track : -per_track));
    }
    return catalogue::format_toc(toc);
  };
  struct Case {
    std::string toc;
    size_t results;
  };
  // At 75 frames a second, a shift of 3 changes each length by 0.08 s and must still match, while
  // 40 changes it by more than a second and must not. Moving the whole disc by 60 frames keeps all
  // lengths. The last two strings have a single offset and falling offsets.
  const std::vector<Case> cases = {
      {catalogue::format_toc(a.toc), 1},  // exact
      {shifted(3, 0), 1},                 // a few frames per track
      {shifted(0, 60), 1},                // another lead-in
      {shifted(40, 0), 0},                // another disc
      {"150", 0},                         // not a TOC
      {"300 200 100", 0},
  };
  for (const Case& c : cases) {
    const auto found = results(kAlbumType, {{"quor_lookup_data_toc", c.toc}});
    // Has to stop the test on a mismatch, as found[0] is read next.
    ASSERT_EQ(found.size(), c.results) << c.toc;
    if (c.results == 1) {
      EXPECT_EQ(found[0].album_title, "Electric Gardens") << c.toc;
    }
  }
}

TEST_F(CatalogueLookupTest, FingerprintFindsItsTrackFirstAndUnknownAudioNothing) {
  for (size_t album_index = 0; album_index < 2; ++album_index) {
    // Every other track is enough: 1 and 3 of the first album, 1, 3 and 5 of the second. The third
    // album has no fingerprints to find.
    for (size_t t = 1; t <= catalogue_->albums[album_index].tracks.size(); t += 2) {
      // Seed and length repeat those of make_catalogue, whose default is also 30 seconds, so the
      // query is the fingerprint that was stored.
      const std::string fp =
          dsp_fingerprint(melody(TestCatalogue::seed(album_index, t), 30.0), kRate);
      const auto found = results(kAlbumType, {{"quor_lookup_data_cmx_querydata", fp}});
      ASSERT_FALSE(found.empty()) << album_index << "/" << t;
      EXPECT_EQ(found[0].album_title, catalogue_->albums[album_index].title);
      EXPECT_EQ(found[0].track, t);
    }
  }
  // The catalogue uses seeds 101 to 104 and 201 to 205, so none of these melodies is in it.
  for (uint32_t seed : {7u, 999u, 31337u}) {
    const std::string fp = dsp_fingerprint(melody(seed, 30.0), kRate);
    EXPECT_TRUE(results(kAlbumType, {{"quor_lookup_data_cmx_querydata", fp}}).empty()) << seed;
  }
}

TEST_F(CatalogueLookupTest, FingerprintResultLimitIsHonoured) {
  const std::string fp = dsp_fingerprint(melody(TestCatalogue::seed(1, 1), 30.0), kRate);
  const auto found = results(kAlbumType, {{"quor_lookup_data_cmx_querydata", fp}},
                             {{"quor_lookup_option_queryresultlimit", "1"}});
  // Exactly one: the limit may not cost the query its own track, which is in the catalogue.
  EXPECT_EQ(found.size(), 1u);
}

// Data of this kind can be added without an error, as send expects; the refusal shows when the
// response is fetched.
TEST_F(CatalogueLookupTest, FpxDataIsNotOffered) {
  Sent sent = send(table_, kAlbumType,
                   {{"quor_lookup_data_fpx_querydata", "abc"},
                    {"quor_lookup_data_fpx_algname", "Fenwave"},
                    {"quor_lookup_data_fpx_algver", "1.1"}});
  // The error code is compared in the low 16 bits alone. An unknown lookup type gives the same
  // code in BadDataIsAnsweredWithoutResults.
  EXPECT_EQ(sent.status & 0xFFFFu, 0x0Bu);
  EXPECT_EQ(sent.response, nullptr);
}

// One text query and what its first result must be; results after the first are not checked.
struct TextCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> data;
  const char* album;
  uint32_t track;  // 0: no track named
};

TEST_F(CatalogueLookupTest, TextWithTyposAndVariantsFindsTheAlbumAndTrackFirst) {
  // Each case varies the stored text in the way its name says, so a failure points at one kind of
  // tolerance. "articles" sends no track title and therefore expects track 0, and "swapped album
  // and title" puts each title in the other's field.
  const std::vector<TextCase> cases = {
      {"exact",
       {{"quor_lookup_data_album_artist", "The Night Owls"},
        {"quor_lookup_data_album_title", "Electric Gardens"},
        {"quor_lookup_data_track_title", "Midnight Train"}},
       "Electric Gardens",
       3},
      {"typos",
       {{"quor_lookup_data_album_artist", "Teh Nigth Owls"},
        {"quor_lookup_data_track_title", "Midnite Trian"}},
       "Electric Gardens",
       3},
      {"typos in the first letters of two words",
       {{"quor_lookup_data_album_artist", "The Nihgt Owls"},
        {"quor_lookup_data_track_title", "Mdinight Train"}},
       "Electric Gardens",
       3},
      {"a letter left out and one doubled early in the words",
       {{"quor_lookup_data_album_artist", "Alsund Quuartet"},
        {"quor_lookup_data_track_title", "Fozen Harbour"}},
       "The Northern Lights",
       1},
      {"artist words run together, a title letter replaced",
       {{"quor_lookup_data_album_artist", "MariaCardenas"},
        {"quor_lookup_data_track_title", "Noche de Lima"}},
       "Canciones del Río",
       2},
      {"typos in both words of the title alone",
       {{"quor_lookup_data_track_title", "Satic Haert"}},
       "Electric Gardens",
       4},
      {"case",
       {{"quor_lookup_data_album_title", "ELECTRIC gardens"},
        {"quor_lookup_data_track_title", "static HEART"}},
       "Electric Gardens",
       4},
      {"diacritics",
       {{"quor_lookup_data_album_artist", "Maria Cardenas"},
        {"quor_lookup_data_track_title", "Corazon Valiente"}},
       "Canciones del Río",
       3},
      {"articles",
       {{"quor_lookup_data_album_artist", "Night Owls"},
        {"quor_lookup_data_album_title", "Electric Gardens"}},
       "Electric Gardens",
       0},
      {"word order",
       {{"quor_lookup_data_album_artist", "Quartet Alesund"},
        {"quor_lookup_data_track_title", "Waltz Polar Night"}},
       "The Northern Lights",
       4},
      {"track only",
       {{"quor_lookup_data_track_title", "Morning Over Tromso"}},
       "The Northern Lights",
       2},
      {"swapped album and title",
       {{"quor_lookup_data_album_title", "Noche de Luna"},
        {"quor_lookup_data_track_title", "Canciones del Rio"}},
       "Canciones del Río",
       2},
  };
  for (const TextCase& c : cases) {
    const auto found =
        results(kAlbumType, c.data,
                {{"quor_lookup_option_nolowpop", "2"}, {"quor_lookup_option_aborttoomany", "40"}});
    // An empty answer must end the test before found[0] is used.
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].album_title, c.album) << c.name;
    EXPECT_EQ(found[0].track, c.track) << c.name;
  }
}

// The words resemble nothing in the catalogue. The answer has to be empty, not merely ranked low,
// or unknown files would be given some album.
TEST_F(CatalogueLookupTest, TextThatNamesNothingFindsNothing) {
  const auto found = results(kAlbumType, {{"quor_lookup_data_album_artist", "Zyxw Qvbn"},
                                          {"quor_lookup_data_track_title", "Plomk Fradd"}});
  EXPECT_TRUE(found.empty());
}

// This lookup type mixes albums and contributors in one list, under a response context and child
// key of its own; read_results picks the key from that context.
TEST_F(CatalogueLookupTest, TextMatchAnswersAlbumsAndContributorsInTheMatchContext) {
  Sent sent = send(table_, "quor_lookup_type_text_match",
                   {{"quor_lookup_data_album_artist", "The Nigth Owls"},
                    {"quor_lookup_data_track_title", "Neon Rain"}});
  ASSERT_EQ(sent.status, 0u);
  EXPECT_EQ(context(sent.response), "quor_ctx_response_match");
  const auto found = read_results(sent.response);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0].context, "quor_ctx_album");
  EXPECT_EQ(found[0].album_title, "Electric Gardens");
  // "Neon Rain" is also the start of track 5, "Neon Rain (Reprise)"; the track with the equal
  // title has to win.
  EXPECT_EQ(found[0].track, 1u);
  // A contributor may stand anywhere after the first result, so the list is searched, and each one
  // found must be the artist asked for.
  bool contributor = false;
  for (const ResultView& r : found) {
    if (r.context == "quor_ctx_contributor") {
      contributor = true;
      EXPECT_EQ(r.album_artist, "The Night Owls");
    }
  }
  EXPECT_TRUE(contributor);
}

// Text candidates are scored on their tracks' keys alone: an album a text lookup answers must
// still come with every track whole, in the album and the match responses alike.
TEST_F(CatalogueLookupTest, TextLookupsAnswerTheWholeTracksOfTheirAlbums) {
  const std::vector<Track> stored = tracks(2);
  ASSERT_EQ(stored.size(), 5u);
  // The lookup type and the child key its results are stored under.
  const std::vector<std::pair<const char*, const char*>> kinds = {
      {kAlbumType, "quor_ctx_album!"},
      {"quor_lookup_type_text_match", "quor_ctx_response_match!"},
  };
  for (const auto& [type, key] : kinds) {
    Sent sent = send(table_, type,
                     {{"quor_lookup_data_album_artist", "The Nigth Owls"},
                      {"quor_lookup_data_track_title", "Neon Rain"}});
    ASSERT_EQ(sent.status, 0u) << type;
    platform::GdoRef result(child(sent.response, key, 1));
    ASSERT_TRUE(result) << type;
    // Stops on another album, since comparing its tracks with the stored ones would only add
    // misleading failures.
    ASSERT_EQ(display_title(result.get()), "Electric Gardens") << type;
    ASSERT_EQ(count_children(result.get(), "quor_ctx_track!"), 5u) << type;
    for (uint32_t n = 1; n <= 5; ++n) {
      platform::GdoRef track(child(result.get(), "quor_ctx_track!number", n));
      ASSERT_TRUE(track) << type << " " << n;
      // TUI, tag and title are compared for each of the five tracks, not just the one the query
      // named.
      EXPECT_EQ(value(track.get(), "quor_val_tui"), std::to_string(stored[n - 1].tui)) << type;
      EXPECT_EQ(value(track.get(), "quor_val_tui_tag"), stored[n - 1].tui_tag) << type;
      EXPECT_EQ(display_title(track.get()), catalogue_->albums[1].tracks[n - 1].title) << type;
    }
  }
}

TEST_F(CatalogueLookupTest, AlbumIdGroupsFilesIntoAlbumsAndMatchesEachFile) {
  const Album first = album(1);
  // Four files: two of album 1 (one by fingerprint only, one by text), two of album 2 (one by
  // TOC-less tags with a typo, one by a track TUI), and one that is nothing.
  const Track tui_track = tracks(2)[3];
  // A flat list in which each ident opens a new file and the fields after it belong to that file,
  // so the order of the entries is part of the data. Moving a title above its ident would give it
  // to the previous file.
  std::vector<std::pair<std::string, std::string>> data = {
      {"quor_lookup_data_ident", "f1"},
      {"quor_lookup_data_cmx_querydata",
       dsp_fingerprint(melody(TestCatalogue::seed(0, 2), 30.0), kRate)},
      {"quor_lookup_data_ident", "f2"},
      {"quor_lookup_data_track_num", "3"},
      {"quor_lookup_data_track_title", "Ice Road"},
      {"quor_lookup_data_album_title", "Northern Lights"},
      {"quor_lookup_data_artist", "Alesund Quartet"},
      {"quor_lookup_data_ident", "f3"},
      {"quor_lookup_data_track_title", "Gardens of Glas"},
      {"quor_lookup_data_artist", "Night Owls"},
      {"quor_lookup_data_ident", "f4"},
      {"quor_lookup_data_tui", std::to_string(tui_track.tui)},
      {"quor_lookup_data_tui_tag", tui_track.tui_tag},
      {"quor_lookup_data_ident", "f5"},
      {"quor_lookup_data_track_title", "Qwzx Plomk"},
  };
  Sent sent = send(
      table_, "quor_lookup_type_albumid", data,
      {{"quor_lookup_option_incl_all_tracks", "1"}, {"quor_lookup_option_result_single", "1"}});
  ASSERT_EQ(sent.status, 0u);
  // Four files fall into two albums, and the unknown fifth adds no result.
  ASSERT_EQ(value(sent.response, "quor_val_resultcount"), "2");
  std::map<std::string, std::pair<std::string, uint32_t>> matched;  // ident -> album, track
  for (uint32_t k = 1; k <= count_children(sent.response, "quor_ctx_album!"); ++k) {
    platform::GdoRef a(child(sent.response, "quor_ctx_album!", k));
    const uint32_t n = count_values(a.get(), "quor_val_track_matched");
    // The two lists run in parallel: the j-th matched number belongs to the j-th ident. The first
    // album should hold 2 and 3 beside f1 and f2, in whichever order.
    ASSERT_EQ(n, count_values(a.get(), "quor_val_track_matched_ident"));
    for (uint32_t j = 1; j <= n; ++j) {
      uint32_t track = 0;
      ASSERT_TRUE(catalogue::parse_u32(value(a.get(), "quor_val_track_matched", j), &track));
      matched[value(a.get(), "quor_val_track_matched_ident", j)] = {display_title(a.get()), track};
    }
    // Relies on the first album coming first in the response, and expects all its tracks to be
    // included, not just the matched ones.
    EXPECT_EQ(count_children(a.get(), "quor_ctx_track!"),
              k == 1 ? first.track_count : album(2).track_count);
  }
  using P = std::pair<std::string, uint32_t>;
  // Indexing the map inserts an empty pair for a file that was not matched, so a miss shows up as
  // a plain mismatch. The check for f5 uses count because it is about absence.
  EXPECT_EQ(matched["f1"], P("The Northern Lights", 2));
  EXPECT_EQ(matched["f2"], P("The Northern Lights", 3));
  EXPECT_EQ(matched["f3"], P("Electric Gardens", 2));
  EXPECT_EQ(matched["f4"], P("Electric Gardens", 4));
  EXPECT_EQ(matched.count("f5"), 0u);
}

// Unusable data is no error: the lookup succeeds and states a count of zero.
TEST_F(CatalogueLookupTest, BadDataIsAnsweredWithoutResults) {
  const std::string huge(512 * 1024, 'a');
  // Covers empty values, half a megabyte of one letter, invalid UTF-8, characters with a meaning
  // in full-text query syntax, fingerprint text that is not base64, and a lookup with no data at
  // all.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"quor_lookup_data_track_title", ""}},
      {{"quor_lookup_data_track_title", huge}},
      {{"quor_lookup_data_album_title", "\xC3\x28 \xFF\xFE invalid"}},
      {{"quor_lookup_data_track_title", "\"*) OR NEAR(\" ^ -:"}},
      {{"quor_lookup_data_cmx_querydata", ""}},
      {{"quor_lookup_data_cmx_querydata", "AQAA!!not-base64"}},
      {{"quor_lookup_data_cmx_querydata", huge}},
      {{"quor_lookup_data_toc", huge}},
      {{"quor_lookup_data_mui", "12"}, {"quor_lookup_data_media_id", "\xFF"}},
      {},
  };
  for (const auto& data : cases) {
    Sent sent = send(table_, kAlbumType, data);
    ASSERT_EQ(sent.status, 0u);
    EXPECT_EQ(value(sent.response, "quor_val_resultcount"), "0");
  }
  // An unknown type is accepted by lookup_add, as send expects, and refused when its response is
  // asked for.
  Sent unknown = send(table_, "quor_lookup_type_nonsense", {{"quor_lookup_data_tui", "1"}});
  EXPECT_EQ(unknown.status & 0xFFFFu, 0x0Bu);
}

TEST_F(CatalogueLookupTest, CallsOnUnknownHandlesOrIdentsAreRefused) {
  quor_lookup_handle_t handle = nullptr;
  ASSERT_EQ(table_->lookup_create(0, 0, &handle), 0u);
  // A non-null pointer that lookup_create never returned, so a null check alone would not refuse
  // it.
  auto* bogus = reinterpret_cast<quor_lookup_handle_t>(&handle);
  EXPECT_NE(table_->lookup_add(bogus, kAlbumType, "x", "vrel", 0), 0u);
  // The handle is good but no lookup has been added yet, so the ident is what gets refused.
  EXPECT_NE(table_->data_add(handle, "missing", "k", "v", 1), 0u);
  ASSERT_EQ(table_->lookup_add(handle, kAlbumType, "x", "vrel", 0), 0u);
  EXPECT_NE(table_->lookup_add(handle, kAlbumType, "x", "vrel", 0), 0u);  // ident taken
  quor_gdo_handle_t gdo = nullptr;
  EXPECT_NE(table_->response_get(handle, "x", &gdo), 0u);  // not executed yet
  // An option the component does not know is accepted, here with a null ident in place of a
  // lookup's name.
  EXPECT_EQ(table_->option_set(handle, nullptr, "quor_lookup_option_unknown", "1"), 0u);
  EXPECT_EQ(table_->execute(handle, nullptr), 0u);
  // The lookup was executed without any data and still has a response, where the same call failed
  // before execute.
  EXPECT_EQ(table_->response_get(handle, "x", &gdo), 0u);
  // The response belongs to the caller, and no Sent is there to release it.
  EXPECT_EQ(platform::gdo_release(gdo), 0u);
  EXPECT_NE(table_->lookup_release(bogus), 0u);
  EXPECT_EQ(table_->lookup_release(handle), 0u);
  // A handle stops being known once released, so a second release is refused. The fixture's check
  // for live lookups then confirms that the refused calls left nothing behind.
  EXPECT_NE(table_->lookup_release(handle), 0u);
}

}  // namespace
}  // namespace orvex::testing
