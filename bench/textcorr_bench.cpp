// Throughput of the letter-pair similarity and of path parsing on realistic catalogue data,
// generated deterministically here: titles, artists and albums in Latin scripts with diacritics,
// Cyrillic, Greek, kana and CJK, compared with realistic variants of themselves (case, a dropped
// or added word, an article, diacritics removed, a typo) and with unrelated texts; paths in the
// common layouts of music collections. The similarity is also measured against the quadratic
// matching it replaces, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quor_manager.h"
#include "support/xrt_package.h"
#include "support/xrt_stringmap.h"
#include "text/xrt_paths.h"
#include "text/xrt_paths_parser.h"
#include "text/xrt_string_similarity.h"

namespace {

using Words = std::vector<std::string>;

// Word pools per script.
const Words kLatin = {"Amour",  "Cœur",   "Été",    "Noël",    "Señor",   "Mañana",   "Über",
                      "Straße", "Fjørd",  "Ærø",    "Crème",   "Brûlée",  "Garçon",   "Ça",
                      "Déjà",   "Vu",     "Fiesta", "Corazón", "Canción", "Lágrimas", "Zwölf",
                      "Schön",  "Łódź",   "Kraków", "Dvořák",  "Smetana", "Night",    "Love",
                      "Blue",   "River",  "Dream",  "Fire",    "Heart",   "Road",     "Golden",
                      "Silver", "Summer", "Winter", "Light",   "Shadow"};
const Words kCyrillic = {"Привет", "Мир",    "Любовь", "Ночь",  "Звезда", "Река",
                         "Город",  "Сердце", "Песня",  "Весна", "Осень",  "Дорога",
                         "Время",  "Небо",   "Море",   "Ветер", "Солнце", "Снег"};
const Words kGreek = {"Αγάπη", "Νύχτα",  "Θάλασσα", "Ήλιος",  "Καρδιά", "Όνειρο",
                      "Φως",   "Δρόμος", "Ουρανός", "Αστέρι", "Χρόνος", "Ζωή"};
const Words kKana = {"さくら", "ゆめ", "ひかり", "そら", "こころ", "ありがとう", "サクラ", "ユメ",
                     "ヒカリ", "ソラ", "ココロ", "ラブ", "ソング", "メロディ",   "ｶﾗｵｹ",   "ﾄﾞﾗﾏ"};
const Words kCjk = {"東京", "事変", "愛", "夜", "月光", "花",   "風",   "雨",
                    "夢",   "心",   "歌", "龍", "學園", "樂團", "國語", "萬歲"};
const Words kArticles = {"The", "Le", "La", "Die", "El", "Los", "Les", "Il"};

// kLatin is listed twice, so a text is Latin in 2 draws of 6 and in each other script in 1 of 6.
const Words* const kScripts[] = {&kLatin, &kLatin, &kCyrillic, &kGreek, &kKana, &kCjk};

// All draws come from one generator, so a text depends on the seed and on every call made before
// it: one extra pick() changes all that follows. The same seed repeats the data with the same
// standard library, but uniform_int_distribution may map the draws differently in another.
class Catalogue {
 public:
  explicit Catalogue(uint32_t seed) : random_(seed) {}

  // A title, artist or album: one to five words of one script.
  std::string text() {
    const Words& words = *kScripts[pick(std::size(kScripts))];
    const size_t count = 1 + pick(5);
    // The pool is recognized by its address. Kana and CJK words are run together without spaces,
    // so such a text is a single word for the per-word mode.
    const bool spaced = &words != &kCjk && &words != &kKana;
    std::string result;
    // One Latin text in four begins with an article, which comes on top of the one to five words.
    if (&words == &kLatin && pick(4) == 0) result = kArticles[pick(kArticles.size())] + " ";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0 && spaced) result += ' ';
      result += words[pick(words.size())];
    }
    return result;
  }

  // A realistic variant of text, as another tagger or catalogue would spell it.
  std::string variant(const std::string& text) {
    std::string result = text;
    switch (pick(6)) {
      case 0:  // upper case (ASCII only)
        // Bytes of multi-byte UTF-8 characters fall outside 'a' to 'z', so they pass unchanged and
        // the text stays valid: "Noël" becomes "NOëL".
        std::transform(result.begin(), result.end(), result.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
        break;
      case 1:  // a leading article
        result = "The " + result;
        break;
      case 2:  // a word more
        result += " (Live)";
        break;
      case 3: {  // the last word dropped
        // A text without a space, such as any kana or CJK one, stays whole, and the pair then
        // compares it with itself.
        const size_t space = result.rfind(' ');
        if (space != std::string::npos) result.resize(space);
        break;
      }
      case 4:  // a typo: one ASCII letter changed
        // The first lower-case ASCII letter moves on by one, z wrapping to a: "Night" becomes
        // "Njght". A text without such a letter, a Cyrillic one for example, is left as it is.
        for (char& c : result) {
          if (c >= 'a' && c <= 'z') {
            c = c == 'z' ? 'a' : static_cast<char>(c + 1);
            break;
          }
        }
        break;
      default:  // punctuation and spacing
        result = result + "!";
        // The two leading spaces count as characters in mode 0 and are skipped in mode 1, so the
        // modes see different changes.
        result.insert(0, "  ");
        break;
    }
    return result;
  }

  // Returns 0 to n - 1. n must be at least 1, because the distribution's upper bound is inclusive
  // and n - 1 would wrap for 0.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
};

struct TextPair {
  std::string a;
  std::string b;
};

// 10,000 texts; each compared with a variant of itself and with an unrelated text.
const std::vector<TextPair>& text_pairs() {
  // Built once, on the first call. main compares the two matchings on these pairs before the
  // benchmarks start, so building them falls outside the timings.
  static const std::vector<TextPair> pairs = [] {
    Catalogue catalogue(20240611);
    std::vector<std::string> texts;
    for (int i = 0; i < 10000; ++i) texts.push_back(catalogue.text());
    std::vector<TextPair> result;
    for (size_t i = 0; i < texts.size(); ++i) {
      result.push_back({texts[i], catalogue.variant(texts[i])});
      // Index 0 is paired with 13, 1 with 7932 and 2 with 5851. 7919 shares no factor with 10,000,
      // so every text serves once as the partner, and no index meets itself: that would need 7918
      // * i + 13, an odd number, to be a multiple of 10,000.
      result.push_back({texts[i], texts[(i * 7919 + 13) % texts.size()]});
    }
    return result;
  }();
  return pairs;
}

// The quadratic multiset matching the similarity replaces, on pair lists built the same way.
size_t quadratic_pairs(const char* text, uint32_t mode, uint32_t* pairs) {
  // The pair list of the letter-pair definition, whole-text or per-word mode.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Decodes one character and moves p past it; at the terminator it returns 0 and stays there. A
  // continuation byte is tested before the one after it is read, so a sequence cut short never
  // leads past the terminator. C3 A9 gives (3 << 6) | 0x29 = 0xE9. Any other byte, the lead of a
  // four-byte sequence included, counts as one unit, so each value fits in 16 bits.
  auto next = [&p]() -> uint32_t {
    if (*p == 0) return 0;
    uint32_t c = *p;
    if (c >= 0xE0 && c < 0xF0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      c = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else if (c >= 0xC0 && c < 0xE0 && (p[1] & 0xC0) == 0x80) {
      c = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else {
      p += 1;
    }
    // Only ASCII letters are folded to lower case; "É" and "é" remain different.
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
  };
  // 0 is no separator, so the loops that skip separators stop at the end of the text.
  auto separator = [](uint32_t c) { return c >= 1 && c <= 32; };
  size_t count = 0;
  uint32_t c = next();
  if (mode == 1) {
    while (separator(c)) c = next();
  }
  // Reached by an empty text and, in mode 1, by one that holds nothing but separators.
  if (c == 0) return 0;
  uint32_t previous = c;
  // The first character stands alone as the start entry, with the upper 16 bits zero. The last one
  // gets the same form at the end, so "ab" yields a, ab, b: one entry more than it has characters.
  pairs[count++] = previous;
  for (;;) {
    c = next();
    if (mode == 1 && separator(c)) {
      // Closes the word with its last character alone. A run of separators counts as one break,
      // and a run at the end of the text opens no new word. "ab cd" yields a, ab, b, c, cd, d.
      pairs[count++] = previous;
      do {
        c = next();
      } while (separator(c));
      if (c == 0) break;
      previous = c;
      pairs[count++] = previous;
      continue;
    }
    // Previous character in the lower half, current one in the upper. At the end c is 0, which
    // leaves the previous character alone as the closing entry.
    pairs[count++] = (previous & 0xFFFFu) | (c << 16);
    if (c == 0) break;
    previous = c;
  }
  return count;
}

uint32_t quadratic_similarity(const std::string& a, const std::string& b, uint32_t mode) {
  // The buffers keep their capacity between calls, so the peer's time is spent on matching and
  // hardly on allocation.
  static thread_local std::vector<uint32_t> pa;
  static thread_local std::vector<uint32_t> pb;
  static thread_local std::vector<char> used;
  if (a.empty() || b.empty()) return 0;
  // One entry more than the bytes is enough in both modes: a word of n characters gives n + 1
  // entries, and at least one separator byte lies between two words.
  pa.resize(a.size() + 1);
  pb.resize(b.size() + 1);
  const size_t na = quadratic_pairs(a.c_str(), mode, pa.data());
  const size_t nb = quadratic_pairs(b.c_str(), mode, pb.data());
  // Each entry of b may be matched once, so repeats count only as often as both sides have them.
  // "aaa" gives a, aa, aa, a and "aa" gives a, aa, a: 3 matches, and 600 / 7 = 85.
  used.assign(nb, 0);
  size_t matches = 0;
  for (size_t i = 0; i < na; ++i) {
    for (size_t j = 0; j < nb; ++j) {
      if (used[j] == 0 && pb[j] == pa[i]) {
        used[j] = 1;
        ++matches;
        break;
      }
    }
  }
  // Twice the matches over all entries, as a percentage rounded down. "Night" has 6 entries,
  // "Nigh" has 5 and they share 4, so 800 / 11 gives 72; equal texts give 100. Both counts are 0
  // when mode 1 meets two texts of separators only.
  return na + nb == 0 ? 0 : static_cast<uint32_t>(200 * matches / (na + nb));
}

void BM_Similarity(benchmark::State& state) {
  const auto& pairs = text_pairs();
  // The Arg value of the registration: 0 compares whole texts, 1 compares word by word.
  const auto mode = static_cast<uint32_t>(state.range(0));
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const TextPair& pair : pairs) {
      sum += orvex::xrt_string_similarity(pair.a.c_str(), pair.b.c_str(), mode, nullptr, nullptr);
    }
  }
  // The sum uses every result, so the calls cannot be optimized away.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_Similarity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SimilarityQuadraticPeer(benchmark::State& state) {
  const auto& pairs = text_pairs();
  const auto mode = static_cast<uint32_t>(state.range(0));
  uint64_t sum = 0;
  for (auto _ : state) {
    // Runs over the same pairs and modes as BM_Similarity, so the times of the two can be compared
    // directly.
    for (const TextPair& pair : pairs) sum += quadratic_similarity(pair.a, pair.b, mode);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_SimilarityQuadraticPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Long texts (track listings, liner notes): where the quadratic matching hurts.
const std::vector<TextPair>& long_pairs() {
  static const std::vector<TextPair> pairs = [] {
    Catalogue catalogue(7);
    std::vector<TextPair> result;
    for (int i = 0; i < 20; ++i) {
      std::string a;
      std::string b;
      // a grows to at least 8,000 bytes while b collects a variant of each piece in the same
      // order, so the two stay similar throughout. The peer may then need up to some 64 million
      // comparisons for one pair.
      while (a.size() < 8000) {
        std::string t = catalogue.text();
        a += t + " ";
        b += catalogue.variant(t) + " ";
      }
      result.push_back({a, b});
    }
    return result;
  }();
  return pairs;
}

void BM_SimilarityLong(benchmark::State& state) {
  const auto& pairs = long_pairs();
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const TextPair& pair : pairs) {
      // Long texts are measured in mode 1 only, here and in the peer.
      sum += orvex::xrt_string_similarity(pair.a.c_str(), pair.b.c_str(), 1, nullptr, nullptr);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_SimilarityLong)->Unit(benchmark::kMillisecond);

void BM_SimilarityLongQuadraticPeer(benchmark::State& state) {
  const auto& pairs = long_pairs();
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const TextPair& pair : pairs) sum += quadratic_similarity(pair.a, pair.b, 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_SimilarityLongQuadraticPeer)->Unit(benchmark::kMillisecond);

// 10,000 paths in the layouts collections use.
const std::vector<std::string>& paths() {
  static const std::vector<std::string> result = [] {
    Catalogue catalogue(99);
    std::vector<std::string> list;
    const char* const extensions[] = {"mp3", "flac", "m4a", "ogg", "wma"};
    for (int i = 0; i < 10000; ++i) {
      // All parts are drawn for every path, even those its layout leaves out, and in separate
      // statements, which fixes the order of the draws.
      const std::string artist = catalogue.text();
      const std::string album = catalogue.text();
      const std::string title = catalogue.text();
      char digits[8];
      // Track numbers run from 1 to 24 and are padded to two digits, such as "07".
      std::snprintf(digits, sizeof digits, "%02d", 1 + static_cast<int>(catalogue.pick(24)));
      const std::string number = digits;
      const std::string year = std::to_string(1960 + catalogue.pick(64));
      const std::string ext = extensions[catalogue.pick(std::size(extensions))];
      std::string path;
      // Eight equally likely layouts, which differ in what they reveal: one has no artist but a
      // year, another no track number, and the last only a title.
      switch (catalogue.pick(8)) {
        case 0:
          path = "D:\\Music\\" + artist + "\\" + album + "\\" + number + " - " + title;
          break;
        case 1:
          path = "C:\\Music\\" + album + " (" + year + ")\\" + number + " - " + title;
          break;
        case 2:
          path = "\\Storage Card\\" + artist + " - " + album + "\\" + number + ". " + title;
          break;
        case 3:
          path = "\\My Music\\" + number + " - " + artist + " - " + title;
          break;
        case 4:
          path = "\\My Music\\" + artist + "\\" + album + "\\1-" + number + " " + title;
          break;
        case 5:
          path = "\\My Music\\" + artist + " - " + title;
          break;
        case 6:
          path = "\\Music\\" + album + "\\" + artist + " - [" + number + "] - " + title;
          break;
        default:
          path = "\\Music\\Unsorted\\" + title;
          break;
      }
      list.push_back(path + "." + ext);
    }
    return list;
  }();
  return result;
}

void BM_PathChooseTemplate(benchmark::State& state) {
  const auto& list = paths();
  int64_t found = 0;
  for (auto _ : state) {
    for (const std::string& path : list) {
      int32_t index = -1;
      // A path without a fitting template is not an error here; it is left out of the count, and
      // its time is still measured.
      if (orvex::xrt_paths_choose_template(path.c_str(), &index).ok()) ++found;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_PathChooseTemplate)->Unit(benchmark::kMillisecond);

// What a FileInfo does with its file name: normalize, choose, parse into a new path map.
void BM_PathFillFileInfo(benchmark::State& state) {
  const auto& list = paths();
  int64_t fields = 0;
  for (auto _ : state) {
    for (const std::string& path : list) {
      // Constructed afresh for each path, so setting up and releasing the fields is part of the
      // measured time.
      orvex::PathFields path_fields;
      if (orvex::xrt_paths_fill_path_fields(path.c_str(), &path_fields).ok()) {
        // Adding up one parsed field keeps the result in use; paths that fail to parse add
        // nothing.
        fields += path_fields.block.track_number;
      }
    }
  }
  benchmark::DoNotOptimize(fields);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_PathFillFileInfo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  quor_manager_context_t* context = nullptr;
  // The || chain starts each part only after the one before it has succeeded: manager, containers,
  // then paths.
  if (quor_manager_create(&config, &context) != 0 || !orvex::xrt_datatypes_initialize().ok() ||
      !orvex::xrt_paths_initialize().ok()) {
    std::fprintf(stderr, "textcorr_bench: could not start the manager and packages\n");
    return 1;
  }
  // The two matchings must agree before their speeds mean anything.
  for (const TextPair& pair : text_pairs()) {
    // 20,000 pairs in two modes make 40,000 checks. They run before any benchmark is chosen, and
    // the first difference ends the program with exit code 1.
    for (uint32_t mode = 0; mode <= 1; ++mode) {
      if (orvex::xrt_string_similarity(pair.a.c_str(), pair.b.c_str(), mode, nullptr, nullptr) !=
          quadratic_similarity(pair.a, pair.b, mode)) {
        std::fprintf(stderr,
                     "textcorr_bench: similarity differs from the peer on \"%s\" / \"%s\"\n",
                     pair.a.c_str(), pair.b.c_str());
        return 1;
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Shut down in the reverse order of the start, with the manager last; the statuses are dropped
  // because the runs are already over.
  orvex::xrt_paths_shutdown().ignore();
  orvex::xrt_datatypes_shutdown().ignore();
  quor_manager_destroy(context);
  return 0;
}
