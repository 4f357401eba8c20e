// Throughput of the text normalizer on catalogue texts, against ICU in the same run.
//
// The corpus (12,000 titles, artists and albums in Latin scripts with diacritics, English,
// Cyrillic, Greek, kana and CJK) is built by a deterministic generator from word lists and the
// shapes catalogue texts take ("... (Live)", "... - Remastered 2009", "feat.", "Vol. 2" ...).
//
// Peers:
// - ICU NFKD, removal of combining marks (general category M), default case folding: far less
//   work than the normalizer's pipeline, the peer of the throughput goal.
// - ICU's transliterator "Any-Latin; Latin-ASCII; Lower".
// Every benchmark takes and gives UTF-8, as the normalizer does. After the runs the ratios of the
// normalizer's throughput to each peer's are printed (from the medians when there are
// repetitions), and the share of the normalizer's time that the one allocation and release of its
// key through the manager's memory service takes (BM_MemoryServiceOnly: a block of each text's
// size and nothing else), which the peers do not pay. On a busy machine run, for example:
//   normalize_bench --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
//                   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "text/xrt_textcorr_normalize.h"

#if ORVEX_HAVE_ICU
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Corpus

// splitmix64: a small deterministic generator, so every run measures the same texts.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  uint64_t state_;
};

struct Language {
  std::vector<std::string> artists;
  std::vector<std::string> words;  // title and album words or phrases
  const char* joiner;              // between words
  uint32_t weight;
};

std::vector<Language> languages() {
  return {
      // English
      {{"The Beatles",
        "The Rolling Stones",
        "Led Zeppelin",
        "AC/DC",
        "Guns N' Roses",
        "R.E.M.",
        "U2",
        "The Who",
        "Pink Floyd",
        "Earth, Wind & Fire",
        "Simon & Garfunkel",
        "The The",
        "Florence + the Machine",
        "Sly & the Family Stone",
        "Crosby, Stills, Nash & Young",
        "Bob Dylan",
        "Joni Mitchell",
        "The Wanderers",
        "Prince",
        "Radiohead"},
       {"Love",
        "Heart",
        "Night",
        "Road",
        "Come Together",
        "Stairway to Heaven",
        "Yesterday",
        "Wish You Were Here",
        "Dark Side of the Moon",
        "Highway",
        "Dreams",
        "Rain",
        "Fire",
        "Blue",
        "Song",
        "Lonely",
        "Summer",
        "Hello",
        "Goodbye",
        "Midnight",
        "Rock 'n' Roll",
        "Don't Stop",
        "I'm Free",
        "Boys",
        "Girls",
        "Brass Band",
        "Ca$h",
        "50% Off"},
       " ",
       20},
      // French, German, Spanish, Portuguese, Italian
      {{"Édith Piaf",
        "Céline Dion",
        "Françoise Hardy",
        "Mylène Farmer",
        "Jacques Brel",
        "Die Ärzte",
        "Herbert Grönemeyer",
        "Böhse Onkelz",
        "Einstürzende Neubauten",
        "Rosalía",
        "Maná",
        "Caetano Veloso",
        "João Gilberto",
        "Jorge Ben Jor",
        "Lucio Dalla",
        "Fabrizio De André",
        "Zucchero",
        "Renée Fleming",
        "Beyoncé",
        "Motörhead"},
       {"Café",
        "Éternité",
        "Déjà vu",
        "La Vie en rose",
        "Chanson d'amour",
        "L'Été indien",
        "Noël",
        "Première",
        "Cœur",
        "Über den Wolken",
        "Schön",
        "Mädchen",
        "Straße",
        "Frühling",
        "Grüße aus Köln",
        "Corazón",
        "Canción",
        "Mañana",
        "Niño",
        "Señorita",
        "São Paulo",
        "Coração",
        "Saudade",
        "Perché",
        "Città",
        "Caffè",
        "Più bella cosa",
        "Ça plane pour moi",
        "Où est la plage",
        "L'Aube Claire"},
       " ",
       20},
      // Nordic, Central European, Turkish
      {{"Sigur Rós", "Björk", "Røyksopp", "Mötley Crüe", "Queensrÿche", "Antonín Dvořák",
        "Bedřich Smetana", "Czesław Niemen", "Tarkan", "Sezen Aksu", "Kraftwerk",
        "Åge Aleksandersen"},
       {"Ágætis byrjun", "Hjärta", "Sjöbris", "Ærø", "Łódź", "Śląsk", "Žižkov", "Šimarık",
        "Dvořákova", "Smutná", "Jökull", "Hoppípolla", "Fjörður", "Ørkenen", "Kärlek", "Gökyüzü"},
       " ",
       12},
      // Cyrillic
      {{"Кино", "Ария", "Алла Пугачёва", "ДДТ", "Земфира", "Сплин", "Ночные снайперы", "Любэ",
        "Океан Ельзи", "Виктор Цой", "Мумий Тролль", "Би-2"},
       {"Звезда по имени Солнце", "Группа крови", "Ёлка", "Весна", "Любовь", "Москва", "Танец",
        "Дорога", "Пісня", "Їжак", "Ґанок", "Белые розы", "Миллион алых роз", "Ветер", "Перемен",
        "Кукушка", "Ночь", "Лето"},
       " ",
       12},
      // Greek
      {{"Μίκης Θεοδωράκης", "Βασίλης Παπακωνσταντίνου", "Νίκος Ξυλούρης", "Χαρούλα Αλεξίου",
        "Μάνος Χατζιδάκις", "Γιώργος Νταλάρας"},
       {"Ζορμπάς", "Αγάπη", "Θάλασσα", "Καλοκαίρι", "Όνειρο", "Ελλάδα", "Νύχτα", "Τραγούδι",
        "Τα παιδιά του Πειραιά", "Συννεφιασμένη Κυριακή", "ΟΔΥΣΣΕΑΣ"},
       " ",
       8},
      // Japanese kana and kanji
      {{"宇多田ヒカル", "椎名林檎", "東京事変", "米津玄師", "いきものがかり", "スピッツ",
        "サザンオールスターズ", "ＹＯＡＳＯＢＩ", "ｱﾝｼﾞｪﾗ･ｱｷ", "B'z", "ゆず", "あいみょん"},
       {"さくら", "ありがとう", "ひこうき雲", "カタオモイ", "アイドル", "ハナミズキ",
        "ウルトラソウル", "夜に駆ける", "桜坂", "ロビンソン", "ｶﾞﾝﾀﾞﾑ", "ヴァイオリン",
        "涙そうそう", "千本桜", "丸の内サディスティック", "マリーゴールド"},
       "",
       12},
      // Chinese, traditional and simplified
      {{"鄧麗君", "周杰倫", "周杰伦", "張學友", "王菲", "五月天", "蘇打綠", "陳奕迅", "蔡依林",
        "劉德華", "李宗盛"},
       {"月亮代表我的心", "甜蜜蜜", "東風破", "說好的幸福呢", "愛的代價", "後來", "龍的傳人",
        "吻別", "晴天", "稻香", "红豆", "传奇", "十年", "倔強", "聽海", "愛你一萬年"},
       "",
       16},
  };
}

std::string decorate_title(Random& rng, std::string title, const Language& lang) {
  switch (rng.below(12)) {
    case 0:
      return title + " (Live)";
    case 1:
      return title + " - Remastered " + std::to_string(1990 + rng.below(30));
    case 2:
      return title + " [feat. " + rng.pick(lang.artists) + "]";
    case 3:
      return title + ", Pt. " + std::to_string(1 + rng.below(4));
    case 4:
      return title + " (Radio Edit)";
    case 5:
      return std::to_string(1 + rng.below(20)) + ". " + title;
    case 6:
      return "\u00AB" + title + "\u00BB";
    default:
      return title;
  }
}

std::string decorate_album(Random& rng, std::string album, const Language& lang) {
  static const char* romans[] = {"I", "II", "III", "IV", "V", "XII"};
  switch (rng.below(10)) {
    case 0:
      return album + " (Deluxe Edition)";
    case 1:
      return "Greatest Hits Vol. " + std::string(romans[rng.below(6)]);
    case 2:
      return album + " " + std::to_string(1970 + rng.below(50));
    case 3:
      return "Best of " + rng.pick(lang.artists);
    case 4:
      return album + ": The Collection";
    default:
      return album;
  }
}

std::vector<std::string> build_corpus(size_t count) {
  std::vector<Language> langs = languages();
  uint32_t total_weight = 0;
  for (const Language& l : langs) total_weight += l.weight;
  Random rng(20240611);
  std::vector<std::string> corpus;
  corpus.reserve(count);
  while (corpus.size() < count) {
    size_t roll = rng.below(total_weight);
    size_t li = 0;
    while (roll >= langs[li].weight) roll -= langs[li++].weight;
    const Language& lang = langs[li];
    std::string words = rng.pick(lang.words);
    if (rng.below(3) == 0) words += lang.joiner + rng.pick(lang.words);
    switch (corpus.size() % 3) {
      case 0:  // title
        corpus.push_back(decorate_title(rng, words, lang));
        break;
      case 1: {  // artist, sometimes two
        std::string artist = rng.pick(lang.artists);
        size_t kind = rng.below(8);
        if (kind == 0) artist += " & " + rng.pick(lang.artists);
        if (kind == 1) artist += " feat. " + rng.pick(lang.artists);
        corpus.push_back(artist);
        break;
      }
      default:  // album
        corpus.push_back(decorate_album(rng, words, lang));
        break;
    }
  }
  return corpus;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = build_corpus(12000);
  return texts;
}

size_t corpus_bytes() {
  size_t bytes = 0;
  for (const std::string& t : corpus()) bytes += t.size();
  return bytes;
}

void set_counters(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
}

// ---------------------------------------------------------------------------------------------
// Benchmarks

void BM_OrvexNormalize(benchmark::State& state) {
  const std::vector<std::string>& texts = corpus();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      char* key = nullptr;
      orvex::Status status =
          orvex::xrt_textcorr_normalize(text.c_str(), orvex::NORM_CORRELATION, &key);
      if (!status.ok()) {
        state.SkipWithError("normalization failed");
        return;
      }
      benchmark::DoNotOptimize(key);
      orvex::xrt_string_free(key);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_OrvexNormalize)->Unit(benchmark::kMillisecond);

// What the normalizer's key costs by itself: one block of the text's size taken from and given
// back to the manager's memory service per text.
void BM_MemoryServiceOnly(benchmark::State& state) {
  const std::vector<std::string>& texts = corpus();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      void* block = orvex::mem_alloc(text.size() + 1);
      if (block == nullptr) {
        state.SkipWithError("out of memory");
        return;
      }
      benchmark::DoNotOptimize(block);
      orvex::mem_free(block);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_MemoryServiceOnly)->Unit(benchmark::kMillisecond);

#if ORVEX_HAVE_ICU

void BM_IcuNfkdMarksCaseFold(benchmark::State& state) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(error);
  if (U_FAILURE(error)) {
    state.SkipWithError("no NFKD instance");
    return;
  }
  const std::vector<std::string>& texts = corpus();
  icu::UnicodeString decomposed;
  icu::UnicodeString stripped;
  std::string out;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
      nfkd->normalize(source, decomposed, error);
      // Marks removed in one writable buffer (appending code point by code point to a
      // UnicodeString would cost more than the normalization itself).
      const char16_t* units = decomposed.getBuffer();
      int32_t length = decomposed.length();
      char16_t* kept = stripped.getBuffer(length);
      int32_t w = 0;
      for (int32_t i = 0; i < length;) {
        UChar32 c;
        int32_t start = i;
        U16_NEXT(units, i, length, c);
        if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) {
          while (start < i) kept[w++] = units[start++];
        }
      }
      stripped.releaseBuffer(w);
      stripped.foldCase();
      out.clear();
      stripped.toUTF8String(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  if (U_FAILURE(error)) state.SkipWithError("ICU failed");
  set_counters(state);
}
BENCHMARK(BM_IcuNfkdMarksCaseFold)->Unit(benchmark::kMillisecond);

void BM_IcuTransliterator(benchmark::State& state) {
  UErrorCode error = U_ZERO_ERROR;
  icu::Transliterator* translit =
      icu::Transliterator::createInstance("Any-Latin; Latin-ASCII; Lower", UTRANS_FORWARD, error);
  if (U_FAILURE(error) || translit == nullptr) {
    state.SkipWithError("no transliterator");
    return;
  }
  const std::vector<std::string>& texts = corpus();
  std::string out;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
      translit->transliterate(s);
      out.clear();
      s.toUTF8String(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  delete translit;
  set_counters(state);
}
BENCHMARK(BM_IcuTransliterator)->Unit(benchmark::kMillisecond);

#endif  // ORVEX_HAVE_ICU

// The normalizer's throughput and its ratio to every peer, from the times the reporter kept.
void print_ratios(const bench::RatioReporter& reporter) {
  const double texts = static_cast<double>(corpus().size());
  std::map<std::string, double> texts_per_second;
  for (const char* name : {"BM_OrvexNormalize", "BM_MemoryServiceOnly", "BM_IcuNfkdMarksCaseFold",
                           "BM_IcuTransliterator"}) {
    const double seconds = reporter.seconds(name);
    if (seconds > 0) texts_per_second[name] = texts / seconds;
  }
  auto orvex = texts_per_second.find("BM_OrvexNormalize");
  if (orvex == texts_per_second.end()) return;
  std::printf("\ncorpus: %zu texts, %zu bytes of UTF-8\n", corpus().size(), corpus_bytes());
  for (const auto& [name, rate] : texts_per_second) {
    std::printf("%-26s %12.0f texts/s\n", name.c_str(), rate);
  }
  auto memory = texts_per_second.find("BM_MemoryServiceOnly");
  for (const auto& [name, rate] : texts_per_second) {
    if (name == orvex->first || name == "BM_MemoryServiceOnly") continue;
    std::printf("BM_OrvexNormalize / %-26s %6.2f\n", name.c_str(), orvex->second / rate);
  }
  if (memory != texts_per_second.end()) {
    std::printf("memory service share of BM_OrvexNormalize: %.0f%%\n",
                100.0 * orvex->second / memory->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
