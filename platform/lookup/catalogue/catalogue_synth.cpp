// Synthetic catalogues for scale tests.
#include "lookup/catalogue/catalogue_synth.h"

#include <algorithm>
#include <array>
#include <string>

namespace orvex::catalogue {

namespace {

// splitmix64: small, fast and good enough to pick names.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool chance(double p) { return static_cast<double>(next() % 1000000) < p * 1000000.0; }
};

constexpr std::array<const char*, 48> kWords = {
    "Love",    "Night", "Heart",   "Fire",     "Dream",    "Blue",   "Road",     "Rain",
    "Summer",  "Song",  "River",   "Light",    "Golden",   "Shadow", "Midnight", "Wild",
    "City",    "Moon",  "Stone",   "Ocean",    "Electric", "Silver", "Winter",   "Angel",
    "Été",     "Cœur",  "Mañana",  "Señorita", "Über",     "Straße", "Ночь",     "Любовь",
    "Звезда",  "Город", "Θάλασσα", "Αγάπη",    "夢",       "さくら", "東京",     "ひかり",
    "Forever", "Home",  "Time",    "Sky",      "Baby",     "Train",  "Morning",  "Garden",
};
constexpr std::array<const char*, 24> kFirst = {
    "John",  "Maria", "Anna",   "David",  "Sofia", "Lucas", "Elena", "Marco",
    "Yuki",  "Hiro",  "Olga",   "Ivan",   "Nikos", "Eleni", "José",  "Zoë",
    "Björn", "Ana",   "Dmitri", "Sakura", "Chloé", "Liam",  "Noah",  "Emma",
};
constexpr std::array<const char*, 24> kLast = {
    "Smith",   "García", "Müller",  "Rossi",  "Tanaka", "Ivanova", "Papadopoulos", "Silva",
    "Johnson", "Dubois", "Novak",   "Berg",   "Kim",    "Lee",     "Yamamoto",     "Kowalski",
    "Brown",   "Martín", "Schmidt", "Moreau", "Petrov", "Costa",   "Nilsson",      "Wilson",
};
constexpr std::array<const char*, 10> kCommonTitles = {
    "Intro",    "Outro",         "Interlude", "Love Song", "Home",
    "Untitled", "Greatest Hits", "Live",      "Hello",     "Forever",
};

std::string words(Random& r, size_t min, size_t max) {
  const size_t n = min + r.below(max - min + 1);
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (!text.empty()) text += ' ';
    text += kWords[r.below(kWords.size())];
  }
  return text;
}

std::string person(Random& r) {
  if (r.chance(0.3)) return std::string("The ") + words(r, 1, 2) + "s";
  return std::string(kFirst[r.below(kFirst.size())]) + " " + kLast[r.below(kLast.size())];
}

// A one-letter edit of an ASCII letter of the text (a letter dropped, doubled, changed, or two
// swapped), as typing gives. Texts without ASCII letters are left as they are: false.
bool misspell(Random& r, std::string* text) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
  }
  if (letters.empty()) return false;
  const size_t at = letters[r.below(letters.size())];
  const char was = (*text)[at];
  switch (r.below(4)) {
    case 0:
      text->erase(at, 1);
      break;
    case 1:
      text->insert(at, 1, was);
      break;
    case 2: {
      char other = static_cast<char>('a' + r.below(26));
      if (other == was) other = other == 'z' ? 'a' : static_cast<char>(other + 1);
      (*text)[at] = other;
      break;
    }
    default: {
      const size_t next = at + 1;
      const char c = next < text->size() ? (*text)[next] : '\0';
      if (c == was || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        text->erase(at, 1);  // nothing to swap with: a dropped letter instead
      } else {
        std::swap((*text)[at], (*text)[next]);
      }
      break;
    }
  }
  return true;
}

// The fingerprint a different encode of a recording gives: a few items missing at the start and
// about one bit in sixteen different.
std::vector<uint32_t> reencoded(Random& r, const std::vector<uint32_t>& fingerprint) {
  const size_t offset = std::min(fingerprint.size(), r.below(4));
  std::vector<uint32_t> out(fingerprint.begin() + static_cast<std::ptrdiff_t>(offset),
                            fingerprint.end());
  for (uint32_t& item : out) {
    const uint64_t a = r.next();
    const uint64_t b = r.next();
    item ^= static_cast<uint32_t>(a & (a >> 32) & b & (b >> 32));
  }
  return out;
}

// A text as a file or folder name: the path separators and ':' become '_'.
std::string file_name_text(const std::string& text) {
  std::string out;
  for (const char c : text) out += (c == '/' || c == '\\' || c == ':') ? '_' : c;
  return out.empty() ? std::string("_") : out;
}

std::string padded(uint64_t value, size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

constexpr std::array<const char*, 3> kExtensions = {".mp3", ".flac", ".m4a"};

// The library's generator: albums of the catalogue stream by; some, or parts of them, become
// folders.
struct LibraryMaker {
  const SynthLibraryOptions& options;
  SynthFileSink emit;
  void* context;
  Random r;
  uint64_t top_folders = 1;
  double take_album = 1.0;    // chance an album of the first pass is taken
  std::vector<bool> taken;    // catalogue tracks already in the library
  uint64_t album_number = 0;  // of the album streaming by
  uint64_t first_track = 0;   // catalogue index of its first track
  uint64_t made = 0;          // files made
  bool stopped = false;       // emit asked to stop
  bool second_pass = false;   // the tracks the first pass left are taken

  bool done() const { return stopped || made >= options.files; }

  void add_album(const AlbumInput& album) {
    const uint64_t first = first_track;
    first_track += album.tracks.size();
    if (taken.size() < first_track) taken.resize(first_track, false);
    const uint64_t number = album_number++;
    std::vector<size_t> chosen;
    if (second_pass) {
      // Whatever of the album the first pass left.
      for (size_t t = 0; t < album.tracks.size(); ++t) {
        if (!taken[first + t]) chosen.push_back(t);
      }
    } else if (r.chance(take_album)) {
      // Whole albums mostly; otherwise a part of at least one track.
      const bool part = r.chance(0.3);
      for (size_t t = 0; t < album.tracks.size(); ++t) {
        if (!part || r.chance(0.5)) chosen.push_back(t);
      }
      if (chosen.empty()) chosen.push_back(r.below(album.tracks.size()));
    }
    if (chosen.empty()) return;
    const uint64_t top = std::min(top_folders - 1, made * top_folders / options.files);
    std::string folder = "Music " + padded(top + 1, 4) + "/";
    folder += r.chance(0.05) ? "Unknown Album " + std::to_string(number)
                             : file_name_text(album.artist + " - " + album.title);
    const char* extension = kExtensions[r.below(kExtensions.size())];
    for (const size_t t : chosen) {
      if (done()) return;
      taken[first + t] = true;
      SynthFile file = make_file(album, t, first + t);
      file.path = folder + "/" + file_name(file, extension);
      ++made;
      if (!emit(context, file)) stopped = true;
    }
  }

  SynthFile make_file(const AlbumInput& album, size_t t, uint64_t index) {
    const TrackInput& track = album.tracks[t];
    SynthFile f;
    f.true_track = index;
    f.true_title = track.title;
    f.true_album = album.title;
    f.true_album_artist = album.artist;
    f.true_year = album.year;
    f.true_number = track.number;
    f.duration_ms = track.duration_ms - 500 + static_cast<uint32_t>(r.below(1000));
    if (r.chance(0.08)) {
      f.noise |= kNoiseNoTags;
    } else {
      f.title = track.title;
      f.artist = track.artist;
      f.album = album.title;
      f.album_artist = album.artist;
      f.number = track.number;
      auto drop = [&](double rate, SynthNoise noise, std::string* text) {
        if (!r.chance(rate)) return;
        text->clear();
        f.noise |= noise;
      };
      drop(0.25, kNoiseNoAlbumArtist, &f.album_artist);
      drop(0.05, kNoiseNoAlbum, &f.album);
      drop(0.05, kNoiseNoArtist, &f.artist);
      drop(0.03, kNoiseNoTitle, &f.title);
      if (r.chance(0.05)) {
        std::swap(f.title, f.artist);
        f.noise |= kNoiseSwapped;
      }
      if (r.chance(0.1)) {
        std::string* texts[] = {&f.title, &f.artist, &f.album};
        if (misspell(r, texts[r.below(3)])) f.noise |= kNoiseMisspelt;
      }
      if (r.chance(0.1)) {
        f.number = 0;
        f.noise |= kNoiseNoNumber;
      } else if (r.chance(0.05)) {
        f.number = track.number + 1 + static_cast<uint32_t>(r.below(5));
        f.noise |= kNoiseWrongNumber;
      }
    }
    if (r.chance(0.15)) f.noise |= kNoiseRenamed;
    if (r.chance(0.03)) {
      f.noise |= kNoiseNoFingerprint;
    } else {
      f.fingerprint = reencoded(
          r, synth_fingerprint(options.catalogue.seed, index, options.catalogue.fingerprint_items));
    }
    return f;
  }

  // "07 Title.ext" as the tags said when the file was made, or a name that says nothing.
  std::string file_name(const SynthFile& f, const char* extension) {
    if ((f.noise & kNoiseRenamed) != 0) {
      return (r.chance(0.5) ? "Track " + padded(f.true_number, 2)
                            : "audio_" + padded(r.below(1000000), 6)) +
             extension;
    }
    return padded(f.true_number, 2) + " " + file_name_text(f.true_title) + extension;
  }
};

}  // namespace

const std::vector<SynthNoiseRate>& synth_noise_rates() {
  // Rates among all files: a field's own rate applies to the files that kept their tags.
  static const std::vector<SynthNoiseRate> rates = {
      {kNoiseNoTags, 0.08, "no_tags"},
      {kNoiseNoAlbumArtist, 0.92 * 0.25, "no_album_artist"},
      {kNoiseNoAlbum, 0.92 * 0.05, "no_album"},
      {kNoiseNoArtist, 0.92 * 0.05, "no_artist"},
      {kNoiseNoTitle, 0.92 * 0.03, "no_title"},
      {kNoiseSwapped, 0.92 * 0.05, "swapped"},
      {kNoiseMisspelt, 0.92 * 0.1, "misspelt"},
      {kNoiseNoNumber, 0.92 * 0.1, "no_number"},
      {kNoiseWrongNumber, 0.92 * 0.9 * 0.05, "wrong_number"},
      {kNoiseRenamed, 0.15, "renamed"},
      {kNoiseNoFingerprint, 0.03, "no_fingerprint"},
  };
  return rates;
}

std::vector<uint32_t> synth_fingerprint(uint64_t seed, uint64_t track_index, uint32_t items) {
  // The stream starts at a hashed point: started at seed and index mixed linearly, the streams of
  // tracks a few hundred apart ran through the same states a few items later, and their
  // fingerprints were shifted copies of each other.
  Random start{seed * 0x100000001B3ULL ^ Random{track_index + 1}.next()};
  Random r{start.next()};
  std::vector<uint32_t> fp(items);
  for (uint32_t& v : fp) v = static_cast<uint32_t>(r.next());
  return fp;
}

void synth_albums(const SynthOptions& options, SynthSink emit, void* context) {
  Random r{options.seed};
  uint64_t made = 0;
  uint64_t album_number = 0;
  while (made < options.tracks) {
    AlbumInput album;
    const bool compilation = r.chance(0.07);
    album.artist = compilation ? "Various Artists" : person(r);
    album.title = r.chance(0.05) ? kCommonTitles[r.below(kCommonTitles.size())] : words(r, 1, 4);
    album.year = static_cast<uint32_t>(1960 + r.below(64));
    album.compilation = compilation;
    album.album_type = compilation     ? "quor_albumtype_compilation_multi"
                       : r.chance(0.1) ? "quor_albumtype_single"
                                       : "quor_albumtype_maincannon";
    album.popularity = static_cast<uint32_t>(r.below(1000));
    // Every generated album is an album of its own, also when another has its artist and title
    // (compilations called "Various Artists" often share a title).
    album.source_key =
        "synth/" + std::to_string(options.seed) + "/album/" + std::to_string(album_number);
    const uint64_t count = std::min<uint64_t>(options.tracks - made, 6 + r.below(10));
    for (uint64_t t = 0; t < count; ++t) {
      TrackInput track;
      track.title = r.chance(0.08) ? kCommonTitles[r.below(kCommonTitles.size())] : words(r, 1, 5);
      track.artist = compilation ? person(r) : album.artist;
      track.album = album.title;
      track.album_artist = album.artist;
      track.number = static_cast<uint32_t>(t + 1);
      track.year = album.year;
      track.duration_ms = static_cast<uint32_t>(120000 + r.below(240000));
      track.source_key = "synth/" + std::to_string(options.seed) + "/" + std::to_string(made);
      if (r.chance(options.fingerprinted)) {
        track.fingerprint = synth_fingerprint(options.seed, made, options.fingerprint_items);
      }
      album.tracks.push_back(std::move(track));
      ++made;
    }
    ++album_number;
    if (!emit(context, album)) return;
  }
}

uint32_t synth_track_tui(uint64_t track_index) {
  return kTrackTuiBase + static_cast<uint32_t>(track_index + 1);
}

StoreResult synth_catalogue(CatalogueStore& store, const SynthOptions& options, WriteStats* stats) {
  struct Sink {
    CatalogueStore* store;
    WriteStats* stats;
    StoreResult result;
  } sink{&store, stats, {}};
  synth_albums(
      options,
      [](void* context, const AlbumInput& album) {
        auto* s = static_cast<Sink*>(context);
        s->result = write_albums(*s->store, {album}, s->stats);
        return s->result.ok();
      },
      &sink);
  return sink.result;
}

void synth_library(const SynthLibraryOptions& options, SynthFileSink emit, void* context) {
  if (options.files == 0 || options.catalogue.tracks == 0) return;
  const uint64_t files = std::min(options.files, options.catalogue.tracks);
  SynthLibraryOptions bounded = options;
  bounded.files = files;
  LibraryMaker maker{bounded, emit, context, Random{options.catalogue.seed ^ 0x5EEDF11E5ULL},
                     1,       1.0,  {},      0,
                     0,       0,    false,   false};
  maker.top_folders =
      std::max<uint64_t>(1, options.top_folders != 0 ? options.top_folders : files / 100);
  // About 0.85 of an album's tracks are taken on average (a part is half of it, and three
  // albums in ten are parts): take albums at the rate that gives the files wanted in one pass.
  maker.take_album = std::min(
      1.0, static_cast<double>(files) / (0.85 * static_cast<double>(options.catalogue.tracks)));
  // When one pass falls short, a second takes the tracks the first left, in order.
  for (int pass = 0; pass < 2 && !maker.done(); ++pass) {
    maker.second_pass = pass == 1;
    maker.album_number = 0;
    maker.first_track = 0;
    synth_albums(
        options.catalogue,
        [](void* c, const AlbumInput& album) {
          auto* m = static_cast<LibraryMaker*>(c);
          m->add_album(album);
          return !m->done();
        },
        &maker);
  }
}

}  // namespace orvex::catalogue
