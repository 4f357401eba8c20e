// The fingerprint index finds noisy excerpts of its tracks at every size of catalogue (small ones
// pack part of each hash beside the track number), is read back from the file kept beside the
// catalogue while that file is current, and is made again from the catalogue when the file is
// stale or damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/audio_support.h"
#include "common/test_manager.h"
#include "lookup/catalogue/catalogue_fpindex.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "lookup/catalogue/catalogue_writer.h"

namespace orvex::testing {
namespace {

using catalogue::CatalogueStore;
using catalogue::FingerprintHit;
using catalogue::FingerprintIndex;
using catalogue::OpenMode;

constexpr uint64_t kSeed = 5;

// A minute of a synthetic track from its tenth second on, with about 8 % of its bits flipped.
std::vector<uint32_t> noisy_excerpt(uint64_t track_index) {
  const std::vector<uint32_t> fp = catalogue::synth_fingerprint(kSeed, track_index, 950);
  std::vector<uint32_t> query(fp.begin() + 80, fp.begin() + 80 + 480);
  uint32_t noise = static_cast<uint32_t>(track_index) * 2654435761u + 1;
  for (uint32_t& item : query) {
    for (int b = 0; b < 32; ++b) {
      noise = noise * 1664525u + 1013904223u;
      if ((noise >> 24) < 20) item ^= 1u << b;
    }
  }
  return query;
}

// Writes a synthetic catalogue of that many tracks (every one fingerprinted) or adds to it.
void write_synth(const std::string& path, uint64_t tracks, uint64_t seed) {
  std::unique_ptr<CatalogueStore> store;
  ASSERT_TRUE(catalogue::open_sqlite_store(path, OpenMode::kCreate, &store).ok());
  catalogue::SynthOptions options;
  options.tracks = tracks;
  options.seed = seed;
  options.fingerprinted = 1.0;
  std::vector<catalogue::AlbumInput> albums;
  catalogue::synth_albums(
      options,
      [](void* context, const catalogue::AlbumInput& album) {
        static_cast<std::vector<catalogue::AlbumInput>*>(context)->push_back(album);
        return true;
      },
      &albums);
  ASSERT_TRUE(catalogue::write_albums(*store, albums, nullptr).ok());
}

std::unique_ptr<CatalogueStore> open_read_only(const std::string& path) {
  std::unique_ptr<CatalogueStore> store;
  EXPECT_TRUE(catalogue::open_sqlite_store(path, OpenMode::kReadOnly, &store).ok());
  return store;
}

// The best hit's track id for the noisy excerpt of each of the tracks (synthetic index i is
// track id i + 1 in a fresh catalogue), 0 where nothing was found.
std::vector<int64_t> best_hits(const FingerprintIndex& index, CatalogueStore& store,
                               const std::vector<uint64_t>& tracks) {
  std::vector<int64_t> best;
  for (uint64_t t : tracks) {
    std::vector<FingerprintHit> hits;
    EXPECT_TRUE(index.search(store, noisy_excerpt(t), 5, &hits).ok());
    best.push_back(hits.empty() ? 0 : hits.front().track_id);
  }
  return best;
}

TEST(CatalogueFpIndexTest, FindsNoisyExcerptsAtEverySizeAndNothingForUnknownAudio) {
  TestManager manager;
  ScratchDir dir("catalogue_fpindex_sizes");
  for (const uint64_t size : {3u, 40u, 700u}) {
    const std::string path = (dir.path() / ("synth" + std::to_string(size) + ".db")).string();
    write_synth(path, size, kSeed);
    const std::unique_ptr<CatalogueStore> store = open_read_only(path);
    ASSERT_NE(store, nullptr);
    FingerprintIndex index;
    ASSERT_TRUE(index.build(*store, 0).ok());
    EXPECT_EQ(index.tracks(), size);
    std::vector<uint64_t> tracks;
    std::vector<int64_t> expected;
    for (uint64_t t = 0; t < size; t += size / 3 + 1) {
      tracks.push_back(t);
      expected.push_back(static_cast<int64_t>(t) + 1);
    }
    EXPECT_EQ(best_hits(index, *store, tracks), expected) << size << " tracks";
    // Audio no track has (another seed's fingerprint) finds nothing.
    std::vector<FingerprintHit> hits;
    const std::vector<uint32_t> unknown = catalogue::synth_fingerprint(kSeed + 1, 0, 400);
    ASSERT_TRUE(index.search(*store, unknown, 5, &hits).ok());
    EXPECT_TRUE(hits.empty()) << size << " tracks";
  }
}

TEST(CatalogueFpIndexTest, KeptIndexIsReadBackWhileCurrentAndMadeAgainWhenStaleOrDamaged) {
  TestManager manager;
  ScratchDir dir("catalogue_fpindex_kept");
  const std::string path = (dir.path() / "synth.db").string();
  write_synth(path, 60, kSeed);
  const std::vector<uint64_t> probes = {0, 17, 59};
  const std::vector<int64_t> expected = {1, 18, 60};
  {
    // A catalogue this small is indexed at every open rather than kept.
    const std::unique_ptr<CatalogueStore> store = open_read_only(path);
    FingerprintIndex index;
    ASSERT_TRUE(index.build(*store).ok());
    std::string file;
    std::string ignored;
    ASSERT_TRUE(store->index_file(&file, &ignored).ok());
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  std::string kept;
  std::string stamp;
  {
    const std::unique_ptr<CatalogueStore> store = open_read_only(path);
    ASSERT_TRUE(store->index_file(&kept, &stamp).ok());
    ASSERT_FALSE(kept.empty());
    FingerprintIndex built;
    ASSERT_TRUE(built.build(*store, 0).ok());
    ASSERT_TRUE(std::filesystem::exists(kept)) << "the first open keeps the index";
    FingerprintIndex loaded;
    ASSERT_TRUE(loaded.load(kept, stamp));
    EXPECT_EQ(loaded.tracks(), built.tracks());
    EXPECT_EQ(loaded.entries(), built.entries());
    EXPECT_EQ(best_hits(loaded, *store, probes), expected);
    EXPECT_FALSE(loaded.load(kept, stamp + "1")) << "another stamp is another catalogue state";
    EXPECT_EQ(loaded.tracks(), 0u);
  }
  // A store opened for writing keeps no index: what it sees may yet be rolled back.
  {
    std::unique_ptr<CatalogueStore> writer;
    ASSERT_TRUE(catalogue::open_sqlite_store(path, OpenMode::kReadWrite, &writer).ok());
    std::string none;
    std::string none_stamp;
    ASSERT_TRUE(writer->index_file(&none, &none_stamp).ok());
    EXPECT_TRUE(none.empty());
  }

  // Damaged copies are refused whole: cut short, grown, or with bucket offsets out of order.
  const auto size = std::filesystem::file_size(kept);
  const std::string cut = kept + ".cut";
  std::filesystem::copy_file(kept, cut);
  std::filesystem::resize_file(cut, size - 3);
  const std::string grown = kept + ".grown";
  std::filesystem::copy_file(kept, grown);
  std::filesystem::resize_file(grown, size + 4);
  const std::string shuffled = kept + ".shuffled";
  std::filesystem::copy_file(kept, shuffled);
  {
    // The first bucket offsets follow the header and the stamp; one set past the end breaks
    // their order.
    std::fstream f(shuffled, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(48 + stamp.size() + 4));
    const uint32_t past = 0xFFFFFFF0u;
    f.write(reinterpret_cast<const char*>(&past), sizeof past);
  }
  for (const std::string& damaged : {cut, grown, shuffled}) {
    FingerprintIndex index;
    EXPECT_FALSE(index.load(damaged, stamp)) << damaged;
    EXPECT_EQ(index.tracks(), 0u);
  }

  // A damaged kept index is made again from the catalogue and answers as before.
  std::filesystem::copy_file(shuffled, kept, std::filesystem::copy_options::overwrite_existing);
  {
    const std::unique_ptr<CatalogueStore> store = open_read_only(path);
    FingerprintIndex index;
    ASSERT_TRUE(index.build(*store, 0).ok());
    EXPECT_EQ(best_hits(index, *store, probes), expected);
    FingerprintIndex loaded;
    EXPECT_TRUE(loaded.load(kept, stamp)) << "the rebuilt index replaced the damaged one";
  }

  // Tracks added to the catalogue make the kept index stale: the new ones are found.
  write_synth(path, 30, kSeed + 7);
  {
    const std::unique_ptr<CatalogueStore> store = open_read_only(path);
    std::string new_stamp;
    ASSERT_TRUE(store->index_file(&kept, &new_stamp).ok());
    EXPECT_NE(new_stamp, stamp);
    FingerprintIndex index;
    ASSERT_TRUE(index.build(*store, 0).ok());
    EXPECT_EQ(index.tracks(), 90u);
    std::vector<FingerprintHit> hits;
    const std::vector<uint32_t> added = catalogue::synth_fingerprint(kSeed + 7, 4, 300);
    ASSERT_TRUE(index.search(*store, added, 5, &hits).ok());
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().track_id, 65);
  }
}

// A kept index whose header gives a layout other than the one an index of its tracks and entries
// is built with is refused, even when its sizes make up the file: with every hash in one bucket
// (or more entries than its tracks can have), each hash of a query would read the whole file.
TEST(CatalogueFpIndexTest, KeptIndexOfAnotherLayoutIsRefused) {
  struct Case {
    const char* what;
    uint32_t track_bits;
    uint32_t bucket_bits;
    uint64_t entries;
    bool loads;
  };
  // Two tracks: one bit of track number; 300 hashes: 2^9 buckets.
  const Case cases[] = {
      {"the layout of an index of two tracks and 300 hashes", 1, 9, 300, true},
      {"every hash in one bucket", 1, 0, 300, false},
      {"more buckets than hashes", 1, 12, 300, false},
      {"track numbers wider than two tracks need", 8, 9, 300, false},
      {"more hashes than two tracks have", 1, 10, 600, false},
  };
  ScratchDir dir("catalogue_fpindex_layout");
  const std::string stamp = "stamp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / "index").string();
    {
      // Header, stamp, bucket offsets (every entry in the first bucket), entries, track ids.
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      auto put = [&f](const auto& value) {
        f.write(reinterpret_cast<const char*>(&value), sizeof value);
      };
      f.write("orvxfpi1", 8);
      for (uint32_t field : {0x01020304u, 256u, 24u, c.bucket_bits, c.track_bits,
                             static_cast<uint32_t>(stamp.size())}) {
        put(field);
      }
      put(uint64_t{2});
      put(c.entries);
      f.write(stamp.data(), static_cast<std::streamsize>(stamp.size()));
      put(uint32_t{0});
      for (uint64_t b = 0; b < (uint64_t{1} << c.bucket_bits); ++b) {
        put(static_cast<uint32_t>(c.entries));
      }
      for (uint64_t e = 0; e < c.entries; ++e) put(static_cast<uint32_t>(e % 2));
      put(int64_t{1});
      put(int64_t{2});
    }
    FingerprintIndex index;
    EXPECT_EQ(index.load(path, stamp), c.loads);
    EXPECT_EQ(index.tracks(), c.loads ? 2u : 0u);
  }
}

}  // namespace
}  // namespace orvex::testing
