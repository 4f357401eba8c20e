// The text search of the catalogue store against a reference that reads every row: on a generated
// catalogue, names given exactly, with typos and with words run together give the rows the
// reference finds. The rule both follow: rows whose keys equal the ones asked for come first (a
// track's artist, else its album's artist), then rows whose keys equal the names asked for with
// their unknown words mended or one character moved across a space (when that gives few names);
// otherwise the rows that have every word asked for, where a word no name has stands for the
// known words one typo away from it and for two known words it runs together.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/audio_support.h"
#include "common/test_manager.h"
#include "lookup/catalogue/catalogue_keys.h"
#include "lookup/catalogue/catalogue_store.h"
#include "lookup/catalogue/catalogue_synth.h"
#include "lookup/catalogue/catalogue_writer.h"

namespace orvex::testing {
namespace {

using catalogue::CatalogueStore;
using catalogue::key_words;
using catalogue::text_key;

TEST(CatalogueTextSearchTest, OneEditIsALetterLeftOutAddedReplacedOrTwoNeighboursSwapped) {
  struct Case {
    const char* a;
    const char* b;
    bool within;
  };
  const std::vector<Case> cases = {
      {"love", "love", true},
      {"love", "lvoe", true},
      {"love", "lov", true},
      {"love", "loove", true},
      {"love", "live", true},
      {"love", "ovel", false},
      {"love", "lo", false},
      {"love", "elvo", false},
      {"midnight", "mindight", true},
      {"ночь", "нчоь", true},
      {"ночь", "ноч", true},
      {"ночь", "ночъ", true},
      {"東京", "京東", true},
      {"東京", "東京都", true},
      {"東京", "大阪", false},
      {"senorita", "senoirta", true},
      {"senorita", "snoeirta", false},
      {"", "a", true},
      {"ab", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue::within_one_edit(c.a, c.b), c.within) << c.a << " / " << c.b;
    EXPECT_EQ(catalogue::within_one_edit(c.b, c.a), c.within) << c.b << " / " << c.a;
  }
}

TEST(CatalogueTextSearchTest, WordsOneTypoApartShareATextOneLetterShorter) {
  // Every one-edit pair of words of mendable length meets among the deletions (or one word is
  // a deletion of the other); words too far apart may share one, which is why the search checks.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"love", "lvoe"}, {"love", "live"},     {"love", "loves"}, {"sky", "sk"},
      {"ночь", "нчоь"}, {"straße", "strase"}, {"aab", "aba"}};
  for (const auto& [a, b] : pairs) {
    std::vector<std::string> x = catalogue::word_deletions(a);
    std::vector<std::string> y = catalogue::word_deletions(b);
    x.push_back(a);
    y.push_back(b);
    const std::set<std::string> xs(x.begin(), x.end());
    const bool meet =
        std::any_of(y.begin(), y.end(), [&xs](const std::string& v) { return xs.count(v) != 0; });
    EXPECT_TRUE(meet) << a << " / " << b;
  }
  EXPECT_EQ(catalogue::word_deletions("aab"), (std::vector<std::string>{"ab", "aa"}));
  EXPECT_EQ(catalogue::word_deletions("ab"), std::vector<std::string>{});  // too short to mend
  EXPECT_EQ(catalogue::word_deletions("нчо"), (std::vector<std::string>{"чо", "но", "нч"}));
}

TEST(CatalogueTextSearchTest, SpellingsKeepTheWordsThatSqueezingChanged) {
  struct Case {
    const char* text;
    catalogue::Spellings spellings;
  };
  const std::vector<Case> cases = {
      {"Maañna", {{"mana", "maanna"}}},
      {"John Nilsson", {{"nilson", "nilsson"}}},
      {"Mañana", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    catalogue::Spellings got;
    catalogue::add_spellings(c.text, text_key(c.text), &got);
    EXPECT_EQ(got, c.spellings) << c.text;
  }
}

// A small catalogue where the tolerant text steps find more than the name meant: the search finds
// the one track by its names once the mistyped word is mended from its spelling, two words run
// together across a doubled letter are told apart, a typo that made another known word is tried
// as that word's neighbours, or the title is one that few tracks have.
TEST(CatalogueTextSearchTest, NamesMendedFromSpellingsJoinsAndNeighboursFindTheTrackItself) {
  TestManager manager;
  ScratchDir dir("catalogue_text_spellings");
  std::unique_ptr<CatalogueStore> store;
  ASSERT_TRUE(catalogue::open_sqlite_store((dir.path() / "names.db").string(),
                                           catalogue::OpenMode::kCreate, &store)
                  .ok());
  auto album = [](const char* artist, const char* title, std::vector<const char*> tracks) {
    catalogue::AlbumInput a;
    a.artist = artist;
    a.title = title;
    for (const char* name : tracks) {
      catalogue::TrackInput t;
      t.title = name;
      t.source_key = std::string(artist) + "/" + name;
      a.tracks.push_back(t);
    }
    return a;
  };
  ASSERT_TRUE(catalogue::write_albums(
                  *store,
                  {album("Ana Costa", "Sol", {"Mañana", "Mango"}),
                   album("John Nilsson", "Road", {"Live"}), album("Johnny Cash", "Stage", {"Live"}),
                   album("Rainbow", "Rain", {"Homeland"}), album("The Trains", "Tracks", {"Home"})},
                  nullptr)
                  .ok());
  // Track ids follow the order written, an album's tracks by their source keys: 1 Mango,
  // 2 Mañana, 3 and 4 Live, 5 Homeland, 6 Home.
  struct Case {
    const char* title;
    const char* artist;
    bool spellings;
    std::set<int64_t> tracks;
  };
  const std::vector<Case> cases = {
      {"Maañna", "Ana Costa", true, {2}},
      {"Maañna", "Ana Costa", false, {1, 2}},  // "mana" alone mends to "ana": every row
      {"Live", "JohnNilsson", true, {3}},
      {"Live", "John Nilsson", true, {3}},
      // "rain" is a known word too, and "hom*" with "rai*" fits both tracks of that word.
      {"Home", "The Rains", true, {6}},
      // An artist beyond mending: the one track with the title, not every row with "hom*".
      {"Homeland", "Rxinbxw", true, {5}},
  };
  for (const Case& c : cases) {
    catalogue::TextQuery query;
    query.track_title = text_key(c.title);
    query.album_artist = text_key(c.artist);
    if (c.spellings) {
      catalogue::add_spellings(c.title, query.track_title, &query.spellings);
      catalogue::add_spellings(c.artist, query.album_artist, &query.spellings);
    }
    catalogue::TextCandidates found;
    ASSERT_TRUE(store->text_candidates(query, &found).ok());
    EXPECT_EQ(std::set<int64_t>(found.track_ids.begin(), found.track_ids.end()), c.tracks)
        << c.title << " / " << c.artist << (c.spellings ? "" : " (no spellings)");
  }
}

// When no row has all but one of the words, the rows with the most of them come first, by id, and
// the first rows by id with any word fill up to the limit.
TEST(CatalogueTextSearchTest, LastResortGivesTheRowsWithMostWordsThenTheFirstWithAny) {
  TestManager manager;
  ScratchDir dir("catalogue_text_last_resort");
  std::unique_ptr<CatalogueStore> store;
  ASSERT_TRUE(catalogue::open_sqlite_store((dir.path() / "words.db").string(),
                                           catalogue::OpenMode::kCreate, &store)
                  .ok());
  catalogue::AlbumInput album;
  album.artist = "Alpha";
  album.title = "Days";
  const std::vector<const char*> titles = {"Red Moon", "Blue Sun", "Red Sun",
                                           "Red Sky",  "Sun Day",  "Red Sun Rise"};
  for (size_t i = 0; i < titles.size(); ++i) {
    catalogue::TrackInput t;
    t.title = titles[i];
    t.number = static_cast<uint32_t>(i + 1);
    t.source_key = "alpha/" + std::to_string(i + 1);
    album.tracks.push_back(t);
  }
  ASSERT_TRUE(catalogue::write_albums(*store, {album}, nullptr).ok());
  catalogue::TextQuery query;
  query.track_title = text_key("Red Sun Gold");
  query.album_artist = text_key("Omega");
  struct Case {
    uint32_t limit;
    std::vector<int64_t> tracks;
  };
  // Tracks 3 and 6 have "red" and "sun"; 1, 2, 4 and 5 one of them.
  const std::vector<Case> cases = {{1, {3}}, {2, {3, 6}}, {3, {3, 6, 1}}, {5, {3, 6, 1, 2, 4}}};
  for (const Case& c : cases) {
    query.limit = c.limit;
    catalogue::TextCandidates found;
    ASSERT_TRUE(store->text_candidates(query, &found).ok());
    EXPECT_EQ(found.track_ids, c.tracks) << "limit " << c.limit;
  }
}

// One row of the reference: its id, its keys, and the words a search matches it by.
struct Row {
  int64_t id = 0;
  std::string title_key;
  std::string artist_key;
  std::string album_artist_key;  // of a track's album; empty for an album
  std::set<std::string> words;
};

class Reference {
 public:
  explicit Reference(CatalogueStore& store) {
    catalogue::CatalogueCounts counts;
    EXPECT_TRUE(store.counts(&counts).ok());
    for (int64_t id = 1; id <= static_cast<int64_t>(counts.albums); ++id) {
      catalogue::Album album;
      EXPECT_TRUE(store.album_by_id(id, &album).ok());
      albums_.push_back(row(album.id, album.title_key, album.artist_key, nullptr));
      std::vector<catalogue::Track> tracks;
      EXPECT_TRUE(store.tracks_of_album(id, false, &tracks).ok());
      for (const catalogue::Track& t : tracks) {
        tracks_.push_back(row(t.id, t.title_key, t.artist_key, &album.artist_key));
      }
    }
  }

  // The track ids the search should give for a title and an artist key, in no order.
  [[nodiscard]] std::set<int64_t> tracks(const std::string& title,
                                         const std::string& artist) const {
    return search(tracks_, title, artist, false);
  }
  [[nodiscard]] std::set<int64_t> albums(const std::string& title,
                                         const std::string& artist) const {
    return search(albums_, title, artist, true);
  }
  // True when every word of the keys is known or can be mended, so that the reference's rule is
  // the whole search (words that cannot be mended take the search's looser steps).
  [[nodiscard]] bool covers(const std::string& title, const std::string& artist) const {
    for (const std::string* key : {&title, &artist}) {
      for (const std::string& word : key_words(*key)) {
        if (vocabulary_.count(word) == 0 && mendings(word).empty()) return false;
      }
    }
    return true;
  }

 private:
  Row row(int64_t id, const std::string& title, const std::string& artist,
          const std::string* album_artist) {
    Row r{id, title, artist, album_artist != nullptr ? *album_artist : std::string(), {}};
    for (const std::string* key : {&title, &artist, album_artist}) {
      if (key == nullptr) continue;
      for (const std::string& word : key_words(*key)) r.words.insert(word);
    }
    for (const std::string* key : {&title, &artist}) {
      for (const std::string& word : key_words(*key)) vocabulary_.insert(word);
    }
    return r;
  }

  // What a word no name has may stand for: each alternative is a set of words a row must have.
  [[nodiscard]] std::vector<std::vector<std::string>> mendings(const std::string& word) const {
    std::vector<std::vector<std::string>> out;
    const size_t chars = catalogue::char_count(word);
    if (chars >= catalogue::kMinMendedWord && chars <= catalogue::kMaxMendedWord) {
      for (const std::string& known : vocabulary_) {
        const size_t known_chars = catalogue::char_count(known);
        if (known_chars >= catalogue::kMinMendedWord && known_chars <= catalogue::kMaxMendedWord &&
            catalogue::within_one_edit(word, known)) {
          out.push_back({known});
        }
      }
    }
    // Two known words run together, the character at the join written once or (a key squeezes
    // a doubled letter) standing for the last of the first and the first of the second.
    const std::vector<std::string_view> letters = catalogue::chars_of(word);
    size_t at = 0;
    for (size_t i = 0; i + 1 < letters.size(); ++i) {
      at += letters[i].size();
      const size_t next = at + letters[i + 1].size();
      for (const auto& [first, second] : {std::pair{word.substr(0, at), word.substr(at)},
                                          std::pair{word.substr(0, next), word.substr(at)}}) {
        if (catalogue::char_count(first) >= 2 && catalogue::char_count(second) >= 2 &&
            vocabulary_.count(first) != 0 && vocabulary_.count(second) != 0 &&
            std::find(out.begin(), out.end(), std::vector<std::string>{first, second}) ==
                out.end()) {
          out.push_back({first, second});
        }
      }
    }
    return out;
  }

  // The known words one typo away from a known word (a typo that made another known word).
  [[nodiscard]] std::vector<std::string> neighbours(const std::string& word) const {
    std::vector<std::string> out;
    auto mendable = [](const std::string& w) {
      const size_t chars = catalogue::char_count(w);
      return chars >= catalogue::kMinMendedWord && chars <= catalogue::kMaxMendedWord;
    };
    if (!mendable(word)) return out;
    for (const std::string& known : vocabulary_) {
      if (known != word && mendable(known) && catalogue::within_one_edit(word, known)) {
        out.push_back(known);
      }
    }
    return out;
  }

  // The texts an unknown word may stand for (its mendings, a pair with a space between).
  [[nodiscard]] std::vector<std::string> mended_texts(const std::string& word) const {
    std::vector<std::string> out;
    for (const std::vector<std::string>& words : mendings(word)) {
      std::string text = words[0];
      if (words.size() == 2) {
        text += ' ';
        text += words[1];
      }
      out.push_back(text);
    }
    return out;
  }

  // A key with one character moved across one of its spaces, where both words then are known.
  [[nodiscard]] std::vector<std::string> shifted(const std::string& key) const {
    const std::vector<std::string> words = key_words(key);
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      const std::vector<std::string_view> left = catalogue::chars_of(words[i]);
      const std::vector<std::string_view> right = catalogue::chars_of(words[i + 1]);
      std::vector<std::pair<std::string, std::string>> moves;
      if (right.size() >= 2) {
        moves.emplace_back(words[i] + std::string(right.front()),
                           words[i + 1].substr(right.front().size()));
      }
      if (left.size() >= 2) {
        const size_t cut = words[i].size() - left.back().size();
        moves.emplace_back(words[i].substr(0, cut), std::string(left.back()) + words[i + 1]);
      }
      for (const auto& [a, b] : moves) {
        if (vocabulary_.count(a) == 0 || vocabulary_.count(b) == 0) continue;
        std::vector<std::string> moved = words;
        moved[i] = a;
        moved[i + 1] = b;
        std::string name;
        for (const std::string& w : moved) {
          if (!name.empty()) name += ' ';
          name += w;
        }
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
      }
    }
    return out;
  }

  // The (title, artist) pairs meant by a search with typos: every unknown word replaced by each
  // of its texts, and each key with a character moved across a space, at most kMendedNames pairs;
  // none when nothing changed or there are more. With near, a known word stands for itself or
  // each of its neighbours too; none then when no known word has any.
  static constexpr size_t kMendedNames = 8;
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> meant(const std::string& title,
                                                                       const std::string& artist,
                                                                       bool near) const {
    bool changed = false;
    bool near_used = false;
    auto names_of = [&](const std::string& key) {
      std::vector<std::string> names = {""};
      for (const std::string& word : key_words(key)) {
        std::vector<std::string> texts = {word};
        if (vocabulary_.count(word) == 0) {
          texts = mended_texts(word);
          changed = true;
        } else if (near) {
          for (const std::string& other : neighbours(word)) {
            texts.push_back(other);
            near_used = true;
            changed = true;
          }
        }
        std::vector<std::string> longer;
        for (const std::string& name : names) {
          for (const std::string& text : texts) {
            std::string joined = name;
            if (!joined.empty()) joined += ' ';
            joined += text;
            longer.push_back(joined);
          }
        }
        names = longer;
      }
      for (const std::string& name : shifted(key)) {
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        changed = true;
      }
      return names;
    };
    const std::vector<std::string> titles = names_of(title);
    const std::vector<std::string> artists = names_of(artist);
    std::vector<std::pair<std::string, std::string>> out;
    if (!changed || (near && !near_used) || titles.size() * artists.size() > kMendedNames) {
      return out;
    }
    for (const std::string& t : titles) {
      for (const std::string& a : artists) out.emplace_back(t, a);
    }
    return out;
  }

  // Rows whose keys equal the ones asked for (albums: an artist alone is enough; tracks: by
  // their own artist, else by their album's), then the same with the names meant, then with the
  // names meant with known words' neighbours, else the rows with every word.
  [[nodiscard]] std::set<int64_t> search(const std::vector<Row>& rows, const std::string& title,
                                         const std::string& artist, bool by_artist_alone) const {
    std::set<int64_t> out;
    if (!artist.empty() && (!title.empty() || by_artist_alone)) {
      // Whether a row's keys are a pair of names, by its artist or (tracks) its album's artist.
      auto match = [by_artist_alone](const Row& r, const std::string& t, const std::string& a,
                                     bool album) {
        if (album) return !by_artist_alone && r.title_key == t && r.album_artist_key == a;
        return (by_artist_alone && t.empty() ? true : r.title_key == t) && r.artist_key == a;
      };
      const std::vector<std::pair<std::string, std::string>> asked = {{title, artist}};
      const std::vector<std::pair<std::string, std::string>> mended = meant(title, artist, false);
      const std::vector<std::pair<std::string, std::string>> near = meant(title, artist, true);
      for (const auto* names : {&asked, &mended, &near}) {
        for (const bool album : {false, true}) {
          for (const auto& [t, a] : *names) {
            for (const Row& r : rows) {
              if (match(r, t, a, album)) out.insert(r.id);
            }
          }
          if (!out.empty()) return out;
        }
      }
    }
    std::vector<std::vector<std::vector<std::string>>> wanted;
    for (const std::string* key : {&title, &artist}) {
      for (const std::string& word : key_words(*key)) {
        if (vocabulary_.count(word) != 0) {
          wanted.push_back({{word}});
        } else {
          wanted.push_back(mendings(word));
        }
      }
    }
    for (const Row& r : rows) {
      const bool all = std::all_of(wanted.begin(), wanted.end(), [&r](const auto& alternatives) {
        return std::any_of(alternatives.begin(), alternatives.end(), [&r](const auto& words) {
          return std::all_of(words.begin(), words.end(),
                             [&r](const std::string& w) { return r.words.count(w) != 0; });
        });
      });
      if (all) out.insert(r.id);
    }
    return out;
  }

  std::set<std::string> vocabulary_;
  std::vector<Row> albums_;
  std::vector<Row> tracks_;
};

// The byte offsets at which the characters of a UTF-8 text start.
std::vector<size_t> char_starts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

// Typos made on whole characters: the k-th character left out, doubled, or swapped with the next.
std::string typo(const std::string& text, size_t k, int kind) {
  const std::vector<size_t> at = char_starts(text);
  if (at.size() < 3) return text;
  k %= at.size() - 2;
  const std::string one = text.substr(at[k], at[k + 1] - at[k]);
  const std::string next = text.substr(at[k + 1], at[k + 2] - at[k + 1]);
  switch (kind) {
    case 0:
      return text.substr(0, at[k]) + text.substr(at[k + 1]);
    case 1:
      return text.substr(0, at[k]) + one + text.substr(at[k]);
    default:
      return text.substr(0, at[k]) + next + one + text.substr(at[k + 2]);
  }
}

TEST(CatalogueTextSearchTest, SearchGivesTheRowsAReferenceReadingEveryRowFinds) {
  TestManager manager;
  ScratchDir dir("catalogue_text_search");
  const std::string path = (dir.path() / "synth.db").string();
  std::unique_ptr<CatalogueStore> store;
  ASSERT_TRUE(catalogue::open_sqlite_store(path, catalogue::OpenMode::kCreate, &store).ok());
  catalogue::SynthOptions options;
  options.tracks = 3000;
  options.seed = 11;
  options.fingerprinted = 0.0001;
  std::vector<catalogue::AlbumInput> generated;
  catalogue::synth_albums(
      options,
      [](void* context, const catalogue::AlbumInput& album) {
        static_cast<std::vector<catalogue::AlbumInput>*>(context)->push_back(album);
        return true;
      },
      &generated);
  ASSERT_TRUE(catalogue::write_albums(*store, generated, nullptr).ok());
  const Reference reference(*store);

  constexpr uint32_t kLimit = 100;
  size_t compared = 0;
  size_t mended = 0;
  for (size_t a = 0; a < generated.size(); a += 3) {
    const catalogue::AlbumInput& album = generated[a];
    const catalogue::TrackInput& track = album.tracks[a % album.tracks.size()];
    struct Query {
      std::string title;
      std::string artist;
    };
    std::string glued = album.artist;
    glued.erase(std::remove(glued.begin(), glued.end(), ' '), glued.end());
    const std::vector<Query> queries = {
        {track.title, album.artist},
        {typo(track.title, a, 0), typo(album.artist, a + 1, 1)},
        {typo(track.title, a + 2, 2), glued},
        {typo(track.title, a, 1), ""},
        {"", typo(album.artist, a, 2)},
    };
    for (const Query& q : queries) {
      catalogue::TextQuery query;
      query.album_artist = text_key(q.artist);
      query.album_title = text_key(q.title);
      query.track_title = text_key(q.title);
      query.limit = kLimit;
      if (!reference.covers(query.track_title, query.album_artist)) continue;
      catalogue::TextCandidates found;
      ASSERT_TRUE(store->text_candidates(query, &found).ok());
      for (const auto& [ids, expected] :
           {std::pair{&found.track_ids, reference.tracks(query.track_title, query.album_artist)},
            std::pair{&found.album_ids, reference.albums(query.album_title, query.album_artist)}}) {
        if (expected.empty()) continue;  // the search's looser steps take over
        const std::set<int64_t> got(ids->begin(), ids->end());
        EXPECT_EQ(got.size(), ids->size()) << "a row given twice";
        if (expected.size() <= kLimit) {
          EXPECT_EQ(got, expected) << "'" << q.title << "' / '" << q.artist << "'";
        } else {
          EXPECT_EQ(got.size(), kLimit);
          EXPECT_TRUE(std::includes(expected.begin(), expected.end(), got.begin(), got.end()));
        }
        ++compared;
      }
      if (query.track_title != text_key(track.title) ||
          query.album_artist != text_key(album.artist)) {
        ++mended;
      }
    }
  }
  // The catalogue and the typos are such that most queries are compared, typos among them.
  EXPECT_GT(compared, 500u);
  EXPECT_GT(mended, 200u);
}

}  // namespace
}  // namespace orvex::testing
