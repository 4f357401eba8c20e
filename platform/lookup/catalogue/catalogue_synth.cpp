// Synthetic catalogues for scale tests.
#include "lookup/catalogue/catalogue_synth.h"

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

}  // namespace

std::vector<uint32_t> synth_fingerprint(uint64_t seed, uint64_t track_index, uint32_t items) {
  Random r{seed * 0x100000001B3ULL ^ (track_index + 1) * 0x9E3779B97F4A7C15ULL};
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

}  // namespace orvex::catalogue
