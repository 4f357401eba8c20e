// Opening catalogue files: what is not a catalogue, a damaged or a newer one is refused with a
// clear message; writing the same tracks twice adds nothing; albums are told apart by their
// source keys when their input gives them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "catalogue_fixture.h"
#include "common/audio_support.h"
#include "common/test_manager.h"
#include "lookup/catalogue/catalogue_keys.h"

namespace orvex::testing {
namespace {

using catalogue::OpenMode;
using catalogue::StoreResult;

StoreResult open_file(const std::filesystem::path& path) {
  std::unique_ptr<catalogue::CatalogueLookup> lookup;
  return catalogue::CatalogueLookup::open(path.string(), &lookup);
}

TEST(CatalogueStoreTest, FilesThatAreNoUsableCatalogueAreRefusedAtOpen) {
  TestManager manager;
  ScratchDir dir("catalogue_store");
  const TestCatalogue good = make_catalogue(dir.path(), 10.0);
  ASSERT_TRUE(open_file(good.path).ok());

  const auto text_file = dir.path() / "notes.db";
  std::ofstream(text_file) << "these are my notes, not a database\n";
  const auto empty_db = dir.path() / "empty.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(empty_db.string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const auto truncated = dir.path() / "truncated.db";
  std::filesystem::copy_file(good.path, truncated);
  std::filesystem::resize_file(truncated, std::filesystem::file_size(good.path) / 2);
  const auto newer = dir.path() / "newer.db";
  const auto older = dir.path() / "older.db";
  const auto previous = dir.path() / "previous.db";
  const auto uncounted = dir.path() / "uncounted.db";
  for (const auto& [file, sql] : {
           std::pair{newer, "UPDATE meta SET value = '7' WHERE key = 'schema_version'"},
           std::pair{older, "UPDATE meta SET value = '2' WHERE key = 'schema_version'"},
           std::pair{previous, "UPDATE meta SET value = '4' WHERE key = 'schema_version'"},
           std::pair{uncounted, "DELETE FROM meta WHERE key = 'fingerprints'"},
       }) {
    std::filesystem::copy_file(good.path, file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  const std::vector<Case> cases = {
      {dir.path() / "missing.db", "cannot open"},
      {text_file, "is not an orvex catalogue"},
      {empty_db, "is not an orvex catalogue"},
      {truncated, "damaged catalogue"},
      {newer, "schema version 7 is newer"},
      {older, "schema version 2 is older than 5 and has no migration; rebuild it"},
      {previous, "schema version 4 is older than 5 and has no migration; rebuild it"},
      {uncounted, "damaged catalogue (no fingerprint count)"},
  };
  for (const Case& c : cases) {
    const StoreResult r = open_file(c.path);
    EXPECT_FALSE(r.ok()) << c.path;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << c.path << ": " << r.message;
  }
}

// The fingerprint decoder reads what Chromaprint's encoder writes, in text and blob form, for
// items with gaps of every size between their set bits (gaps of 7 and more take the extension
// block), and refuses cut or garbled input instead of reading or writing past it.
TEST(CatalogueStoreTest, FingerprintDecoderReadsTheEncodersOutputAndRefusesDamage) {
  std::vector<std::vector<uint32_t>> fingerprints = {
      {0u}, {0xFFFFFFFFu}, {0x80000001u, 0x80000001u, 0u}, {1u, 2u, 4u, 0x40000000u}};
  uint32_t x = 12345;
  std::vector<uint32_t> random(500);
  for (uint32_t& v : random) v = x = x * 1664525u + 1013904223u;
  fingerprints.push_back(random);
  // Sparse items of every count up to 40, so that the last item ends at every place within the
  // decoder's six-byte blocks of gaps (and silent stretches: items equal to the one before).
  for (size_t n = 1; n <= 40; ++n) {
    std::vector<uint32_t> sparse(n);
    for (size_t i = 0; i < n; ++i) sparse[i] = i % 3 == 0 ? 0u : 1u << (i % 32);
    fingerprints.push_back(sparse);
  }
  for (const auto& items : fingerprints) {
    const std::string text = catalogue::encode_fingerprint_text(items);
    std::vector<uint32_t> decoded;
    ASSERT_TRUE(catalogue::decode_fingerprint_text(text, &decoded)) << text;
    EXPECT_EQ(decoded, items);
    const std::string blob = catalogue::encode_fingerprint_blob(items);
    ASSERT_TRUE(catalogue::decode_fingerprint_blob(blob.data(), blob.size(), &decoded));
    EXPECT_EQ(decoded, items);
  }
  // A blob cut anywhere no longer holds the items its header announces.
  const std::string sparse_blob = catalogue::encode_fingerprint_blob(fingerprints.back());
  for (size_t cut = 1; cut < sparse_blob.size(); ++cut) {
    std::vector<uint32_t> part;
    EXPECT_FALSE(catalogue::decode_fingerprint_blob(sparse_blob.data(), cut, &part)) << cut;
  }
  const std::string text = catalogue::encode_fingerprint_text(random);
  std::vector<uint32_t> decoded;
  EXPECT_FALSE(catalogue::decode_fingerprint_text(text.substr(0, text.size() / 2), &decoded));
  EXPECT_FALSE(catalogue::decode_fingerprint_text(text.substr(0, 5), &decoded));
  std::string more_items = text;
  more_items[2] = 'z';  // an item count beyond what the text holds
  EXPECT_FALSE(catalogue::decode_fingerprint_text(more_items, &decoded));
  // One item made by hand: a gap of 7 + 3 sets bit 10.
  ASSERT_TRUE(catalogue::decode_fingerprint_text("AQAAAQcD", &decoded));
  EXPECT_EQ(decoded, std::vector<uint32_t>{512u});
  // One item whose five gaps of 7 + 31 add up far past bit 32.
  EXPECT_FALSE(catalogue::decode_fingerprint_text("AQAAAf9_AP___wE", &decoded));
  // Gaps that never end the item the header announces.
  EXPECT_FALSE(catalogue::decode_fingerprint_text("AQAAAf____________", &decoded));
  EXPECT_FALSE(catalogue::decode_fingerprint_text("AQAA=", &decoded));
}

TEST(CatalogueStoreTest, WritingTheSameTracksAgainAddsNothing) {
  TestManager manager;
  ScratchDir dir("catalogue_rewrite");
  const TestCatalogue cat = make_catalogue(dir.path(), 10.0);
  std::unique_ptr<catalogue::CatalogueStore> store;
  ASSERT_TRUE(catalogue::open_sqlite_store(cat.path.string(), OpenMode::kReadWrite, &store).ok());
  catalogue::CatalogueCounts before;
  ASSERT_TRUE(store->counts(&before).ok());
  // The count of fingerprinted tracks is the number of tracks written with one.
  uint64_t fingerprinted = 0;
  for (const catalogue::AlbumInput& a : cat.albums) {
    for (const catalogue::TrackInput& t : a.tracks) fingerprinted += t.fingerprint.empty() ? 0 : 1;
  }
  ASSERT_GT(fingerprinted, 0u);
  EXPECT_EQ(before.fingerprints, fingerprinted);
  catalogue::WriteStats stats;
  ASSERT_TRUE(catalogue::write_albums(*store, cat.albums, &stats).ok());
  EXPECT_EQ(stats.albums_added, 0u);
  EXPECT_EQ(stats.tracks_added, 0u);
  EXPECT_EQ(stats.tracks_skipped, before.tracks);
  // One new track of a known album joins it with the next number, and the TOC grows.
  std::vector<catalogue::AlbumInput> more = {cat.albums[2]};
  more[0].tracks.resize(1);
  more[0].tracks[0].source_key = "gen/2/new";
  more[0].tracks[0].title = "Bonus";
  more[0].tracks[0].fingerprint = {1, 2, 3, 4, 5, 6, 7, 8};
  catalogue::Album album;
  ASSERT_TRUE(store->album_by_id(3, &album).ok());
  ASSERT_TRUE(catalogue::write_albums(*store, more, &stats).ok());
  catalogue::CatalogueCounts after;
  ASSERT_TRUE(store->counts(&after).ok());
  EXPECT_EQ(after.albums, before.albums);
  EXPECT_EQ(after.tracks, before.tracks + 1);
  EXPECT_EQ(after.fingerprints, before.fingerprints + 1);
  std::vector<catalogue::Track> tracks;
  ASSERT_TRUE(store->tracks_of_album(3, false, &tracks).ok());
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[3].title, "Bonus");
  EXPECT_EQ(tracks[3].number, 4u);
  catalogue::Album grown;
  ASSERT_TRUE(store->album_by_id(3, &grown).ok());
  EXPECT_EQ(grown.toc.size(), album.toc.size() + 1);
  EXPECT_NE(grown.mui, album.mui);
}

// Two compilations with the same artist, title and disc: with source keys of their own they are
// two albums, and writing one again with its key adds to it; without, they are one album.
TEST(CatalogueStoreTest, AlbumsWithTheirOwnSourceKeysAreKeptApart) {
  TestManager manager;
  ScratchDir dir("catalogue_album_sources");
  auto compilation = [](const std::string& source, const std::string& prefix, size_t tracks) {
    catalogue::AlbumInput a;
    a.title = "Greatest Hits";
    a.artist = "Various Artists";
    a.compilation = true;
    a.source_key = source;
    for (size_t i = 1; i <= tracks; ++i) {
      catalogue::TrackInput t;
      t.title = prefix + " Song " + std::to_string(i);
      t.artist = prefix + " Band";
      t.number = static_cast<uint32_t>(i);
      t.duration_ms = static_cast<uint32_t>(180000 + 1000 * i);
      t.source_key = prefix + "/" + std::to_string(i);
      a.tracks.push_back(t);
    }
    return a;
  };
  struct Case {
    const char* first_source;
    const char* second_source;
    uint64_t albums;
  };
  const std::vector<Case> cases = {
      {"label/100", "label/200", 2},  // told apart by their keys
      {"label/100", "label/100", 1},  // the same key: one album
      {"", "", 1},                    // no keys: known by artist, title and disc
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::filesystem::path path = dir.path() / ("albums" + std::to_string(k) + ".db");
    std::unique_ptr<catalogue::CatalogueStore> store;
    ASSERT_TRUE(catalogue::open_sqlite_store(path.string(), OpenMode::kCreate, &store).ok());
    const std::vector<catalogue::AlbumInput> albums = {compilation(c.first_source, "North", 3),
                                                       compilation(c.second_source, "South", 4)};
    catalogue::WriteStats stats;
    ASSERT_TRUE(catalogue::write_albums(*store, albums, &stats).ok());
    EXPECT_EQ(stats.albums_added, c.albums) << k;
    catalogue::CatalogueCounts counts;
    ASSERT_TRUE(store->counts(&counts).ok());
    EXPECT_EQ(counts.albums, c.albums) << k;
    EXPECT_EQ(counts.tracks, 7u) << k;
    std::vector<catalogue::Track> first;
    ASSERT_TRUE(store->tracks_of_album(1, false, &first).ok());
    EXPECT_EQ(first.size(), c.albums == 2 ? 3u : 7u) << k;
    // A re-run with one more track for the first album joins the album it wrote before.
    std::vector<catalogue::AlbumInput> again = {compilation(c.first_source, "North", 4)};
    ASSERT_TRUE(catalogue::write_albums(*store, again, &stats).ok());
    ASSERT_TRUE(store->counts(&counts).ok());
    EXPECT_EQ(counts.albums, c.albums) << k;
    ASSERT_TRUE(store->tracks_of_album(1, false, &first).ok());
    EXPECT_EQ(first.size(), c.albums == 2 ? 4u : 8u) << k;
  }
}

TEST(CatalogueStoreTest, ReadOnlyStoreRefusesWrites) {
  TestManager manager;
  ScratchDir dir("catalogue_readonly");
  const TestCatalogue cat = make_catalogue(dir.path(), 10.0);
  std::unique_ptr<catalogue::CatalogueStore> store;
  ASSERT_TRUE(catalogue::open_sqlite_store(cat.path.string(), OpenMode::kReadOnly, &store).ok());
  catalogue::Album album;
  album.title = "x";
  album.source_key = "x";
  EXPECT_FALSE(store->insert_album(&album).ok());
}

// A read scope pins one connection to its thread for as long as it lives: calls inside it read as
// outside, a scope inside it adds nothing, and once it ends the thread can make one again. A
// store opened for writing keeps its single connection for its writing calls and offers none.
TEST(CatalogueStoreTest, ReadScopeServesItsThreadsCallsUntilItEnds) {
  TestManager manager;
  ScratchDir dir("catalogue_scope");
  const TestCatalogue cat = make_catalogue(dir.path(), 10.0);
  std::unique_ptr<catalogue::CatalogueStore> store;
  ASSERT_TRUE(catalogue::open_sqlite_store(cat.path.string(), OpenMode::kReadOnly, &store).ok());
  catalogue::CatalogueCounts outside;
  ASSERT_TRUE(store->counts(&outside).ok());
  ASSERT_GT(outside.tracks, 0u);
  for (int round = 0; round < 2; ++round) {
    const std::unique_ptr<catalogue::ReadScope> scope = store->read_scope();
    ASSERT_NE(scope, nullptr) << round;
    EXPECT_EQ(store->read_scope(), nullptr) << round;
    catalogue::CatalogueCounts inside;
    ASSERT_TRUE(store->counts(&inside).ok());
    EXPECT_EQ(inside.tracks, outside.tracks);
    std::vector<catalogue::Track> keys;
    std::vector<catalogue::Track> whole;
    ASSERT_TRUE(store->track_keys_of_album(1, &keys).ok());
    ASSERT_TRUE(store->tracks_of_album(1, false, &whole).ok());
    ASSERT_EQ(keys.size(), whole.size());
    ASSERT_FALSE(keys.empty());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].id, whole[i].id);
      EXPECT_EQ(keys[i].number, whole[i].number);
      EXPECT_EQ(keys[i].title_key, whole[i].title_key);
      EXPECT_EQ(keys[i].artist_key, whole[i].artist_key);
    }
  }
  std::unique_ptr<catalogue::CatalogueStore> writer;
  ASSERT_TRUE(catalogue::open_sqlite_store(cat.path.string(), OpenMode::kReadWrite, &writer).ok());
  EXPECT_EQ(writer->read_scope(), nullptr);
  catalogue::CatalogueCounts written;
  EXPECT_TRUE(writer->counts(&written).ok());
  EXPECT_EQ(written.tracks, outside.tracks);
}

}  // namespace
}  // namespace orvex::testing
