// Synthetic libraries: the noise each file gets comes at the stated rates, every file names the
// catalogue track it really is (so answers can be scored), and the same options give the same
// library.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/audio_support.h"
#include "lookup/catalogue/catalogue_store.h"
#include "lookup/catalogue/catalogue_synth.h"

namespace orvex::catalogue {
namespace {

struct CatalogueTrack {
  std::string title;
  std::string album;
  std::string album_artist;
  uint32_t year = 0;
  uint32_t number = 0;
};

// The catalogue's tracks in the generator's order.
std::vector<CatalogueTrack> catalogue_tracks(const SynthOptions& options) {
  std::vector<CatalogueTrack> out;
  synth_albums(
      options,
      [](void* context, const AlbumInput& album) {
        auto* tracks = static_cast<std::vector<CatalogueTrack>*>(context);
        for (const TrackInput& t : album.tracks) {
          tracks->push_back({t.title, album.title, album.artist, album.year, t.number});
        }
        return true;
      },
      &out);
  return out;
}

std::vector<SynthFile> library(const SynthLibraryOptions& options) {
  std::vector<SynthFile> out;
  synth_library(
      options,
      [](void* context, const SynthFile& file) {
        static_cast<std::vector<SynthFile>*>(context)->push_back(file);
        return true;
      },
      &out);
  return out;
}

SynthLibraryOptions small_options(uint64_t files, uint64_t tracks) {
  SynthLibraryOptions options;
  options.catalogue.tracks = tracks;
  options.catalogue.seed = 5;
  options.catalogue.fingerprint_items = 64;
  options.files = files;
  return options;
}

// Bits that differ between two fingerprints of the same length.
double bit_error_rate(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  uint64_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i)
    differ += static_cast<uint64_t>(__builtin_popcount(a[i] ^ b[i]));
  return static_cast<double>(differ) / (32.0 * static_cast<double>(a.size()));
}

TEST(CatalogueSynthLibraryTest, NoiseComesAtItsRates) {
  const std::vector<SynthFile> files = library(small_options(20000, 40000));
  ASSERT_EQ(files.size(), 20000u);
  std::set<std::string> names;
  for (const SynthNoiseRate& expected : synth_noise_rates()) {
    EXPECT_TRUE(names.insert(expected.name).second) << expected.name;
    size_t count = 0;
    for (const SynthFile& f : files) count += (f.noise & expected.noise) != 0 ? 1 : 0;
    const double rate = static_cast<double>(count) / static_cast<double>(files.size());
    if (expected.noise == kNoiseMisspelt) {
      // A misspelling needs an ASCII letter in the text it picks: somewhat below its rate.
      EXPECT_GT(rate, expected.rate * 0.6);
      EXPECT_LT(rate, expected.rate + 0.012);
    } else {
      EXPECT_NEAR(rate, expected.rate, 0.012) << expected.name;
    }
  }
}

TEST(CatalogueSynthLibraryTest, EveryFileNamesItsTrackAndKeepsWhatNoNoiseTouched) {
  const SynthLibraryOptions options = small_options(3000, 6000);
  const std::vector<CatalogueTrack> tracks = catalogue_tracks(options.catalogue);
  const std::vector<SynthFile> files = library(options);
  ASSERT_EQ(files.size(), 3000u);
  std::set<uint64_t> seen;
  std::set<std::string> top_folders;
  size_t renamed_named = 0;
  for (const SynthFile& f : files) {
    ASSERT_LT(f.true_track, tracks.size());
    EXPECT_TRUE(seen.insert(f.true_track).second) << "track given twice: " << f.true_track;
    const CatalogueTrack& t = tracks[f.true_track];
    EXPECT_EQ(f.true_title, t.title);
    EXPECT_EQ(f.true_album, t.album);
    EXPECT_EQ(f.true_album_artist, t.album_artist);
    EXPECT_EQ(f.true_year, t.year);
    EXPECT_EQ(f.true_number, t.number);
    top_folders.insert(f.path.substr(0, f.path.find('/')));
    const std::string name = f.path.substr(f.path.rfind('/') + 1);
    if ((f.noise & kNoiseRenamed) != 0 && name.find(t.title) != std::string::npos) ++renamed_named;
    if ((f.noise & kNoiseRenamed) == 0) {
      EXPECT_NE(name.find(t.title), std::string::npos) << name;
    }
    if (f.noise == 0) {
      EXPECT_EQ(f.title, t.title);
      EXPECT_EQ(f.album, t.album);
      EXPECT_EQ(f.album_artist, t.album_artist);
      EXPECT_EQ(f.number, t.number);
    }
    if ((f.noise & kNoiseNoTags) != 0) {
      EXPECT_TRUE(f.title.empty() && f.artist.empty() && f.album.empty() && f.number == 0);
    }
    if ((f.noise & kNoiseSwapped) != 0 && (f.noise & (kNoiseMisspelt | kNoiseNoTitle)) == 0) {
      EXPECT_EQ(f.artist, t.title);
    }
    if ((f.noise & kNoiseWrongNumber) != 0) {
      EXPECT_NE(f.number, t.number);
    }
    // The fingerprint is the catalogue's, a few items late and with a few bits changed.
    if ((f.noise & kNoiseNoFingerprint) != 0) {
      EXPECT_TRUE(f.fingerprint.empty());
      continue;
    }
    const std::vector<uint32_t> original = synth_fingerprint(options.catalogue.seed, f.true_track,
                                                             options.catalogue.fingerprint_items);
    ASSERT_GE(f.fingerprint.size() + 3, original.size());
    ASSERT_LE(f.fingerprint.size(), original.size());
    const size_t offset = original.size() - f.fingerprint.size();
    const std::vector<uint32_t> aligned(original.begin() + static_cast<std::ptrdiff_t>(offset),
                                        original.end());
    const double errors = bit_error_rate(aligned, f.fingerprint);
    EXPECT_GT(errors, 0.02);
    EXPECT_LT(errors, 0.11);
  }
  EXPECT_EQ(renamed_named, 0u);
  EXPECT_EQ(top_folders.size(), 30u);  // one per 100 files
}

// Fingerprints of different tracks are unrelated: no item of one is found in another nearby (a
// catalogue of shifted copies answers fingerprint lookups with the wrong tracks).
TEST(CatalogueSynthLibraryTest, FingerprintsOfDifferentTracksShareNoItems) {
  std::set<uint32_t> seen;
  size_t items = 0;
  for (uint64_t track = 0; track < 1200; ++track) {
    for (uint32_t item : synth_fingerprint(1, track, 950)) {
      seen.insert(item);
      ++items;
    }
  }
  // 1,140,000 random 32-bit items repeat a few hundred times by chance; copies would repeat
  // hundreds of thousands of them.
  EXPECT_GT(seen.size(), items - 1000);
}

// Every generated album is one album of the catalogue, also the compilations that share a title.
TEST(CatalogueSynthLibraryTest, AlbumsOfTheSameArtistAndTitleStayApart) {
  SynthOptions options;
  options.tracks = 6000;
  options.seed = 3;
  options.fingerprinted = 0;
  std::map<std::pair<std::string, std::string>, int> named;
  uint64_t generated = 0;
  struct Seen {
    std::map<std::pair<std::string, std::string>, int>* named;
    uint64_t* generated;
  } seen{&named, &generated};
  synth_albums(
      options,
      [](void* context, const AlbumInput& album) {
        auto* s = static_cast<Seen*>(context);
        (*s->named)[{album.artist, album.title}] += 1;
        *s->generated += 1;
        return true;
      },
      &seen);
  // The case only shows something when some albums share their artist and title.
  ASSERT_LT(named.size(), generated);
  testing::ScratchDir dir("orvex_synth_albums");
  std::unique_ptr<CatalogueStore> store;
  ASSERT_TRUE(open_sqlite_store((dir.path() / "c.db").string(), OpenMode::kCreate, &store).ok());
  WriteStats stats;
  ASSERT_TRUE(synth_catalogue(*store, options, &stats).ok());
  CatalogueCounts counts;
  ASSERT_TRUE(store->counts(&counts).ok());
  EXPECT_EQ(counts.albums, generated);
  EXPECT_EQ(counts.tracks, options.tracks);
}

TEST(CatalogueSynthLibraryTest, SizeIsExactUpToTheCatalogueAndTheSameOptionsGiveTheSameFiles) {
  struct Case {
    uint64_t files;
    uint64_t tracks;
    uint64_t expected;
  };
  const Case cases[] = {{1, 100, 1}, {500, 20000, 500}, {900, 1000, 900}, {5000, 800, 800}};
  for (const Case& c : cases) {
    EXPECT_EQ(library(small_options(c.files, c.tracks)).size(), c.expected)
        << c.files << " files of " << c.tracks << " tracks";
  }
  const std::vector<SynthFile> a = library(small_options(400, 4000));
  const std::vector<SynthFile> b = library(small_options(400, 4000));
  SynthLibraryOptions other_seed = small_options(400, 4000);
  other_seed.catalogue.seed = 6;
  const std::vector<SynthFile> c = library(other_seed);
  ASSERT_EQ(a.size(), b.size());
  size_t same_as_other = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].path, b[i].path);
    EXPECT_EQ(a[i].title, b[i].title);
    EXPECT_EQ(a[i].noise, b[i].noise);
    EXPECT_EQ(a[i].fingerprint, b[i].fingerprint);
    if (i < c.size() && a[i].path == c[i].path) ++same_as_other;
  }
  EXPECT_LT(same_as_other, a.size() / 10);
}

}  // namespace
}  // namespace orvex::catalogue
