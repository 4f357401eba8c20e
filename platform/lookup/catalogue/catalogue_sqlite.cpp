// SQLite backend of the catalogue store. One file holds the catalogue: albums, tracks (with their
// fingerprints in Chromaprint's compact binary form), the name keys and two FTS5 indexes over
// them, and the words of the names with the texts one character shorter than each (so that a
// mistyped word of a search finds the words it may stand for by a few index reads). Every statement
// is prepared from constant text; values from outside are only bound.
//
// Reading is served by a pool of connections: a call takes a free connection (or opens one),
// runs on it without any shared lock, and gives it back. Each connection keeps its prepared
// statements.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <unordered_map>

#include "lookup/catalogue/catalogue_keys.h"
#include "lookup/catalogue/catalogue_store.h"

namespace orvex::catalogue {

namespace {

constexpr const char* kFormatName = "orvex-catalogue";

constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE albums(
  id INTEGER PRIMARY KEY, tui INTEGER NOT NULL UNIQUE, tui_tag TEXT NOT NULL,
  title TEXT NOT NULL, artist TEXT NOT NULL, title_key TEXT NOT NULL, artist_key TEXT NOT NULL,
  year INTEGER NOT NULL, album_type TEXT NOT NULL, compilation INTEGER NOT NULL,
  disc INTEGER NOT NULL, discs INTEGER NOT NULL, certifier TEXT NOT NULL,
  popularity INTEGER NOT NULL, mui INTEGER NOT NULL, media_id TEXT NOT NULL, toc TEXT NOT NULL,
  toc_tracks INTEGER NOT NULL, toc_span INTEGER NOT NULL, track_count INTEGER NOT NULL,
  source_key TEXT NOT NULL UNIQUE);
CREATE INDEX albums_mui ON albums(mui) WHERE mui != 0;
CREATE INDEX albums_toc ON albums(toc_tracks, toc_span) WHERE toc_tracks != 0;
CREATE TABLE tracks(
  id INTEGER PRIMARY KEY, album_id INTEGER NOT NULL REFERENCES albums(id),
  number INTEGER NOT NULL, tui INTEGER NOT NULL UNIQUE, tui_tag TEXT NOT NULL,
  title TEXT NOT NULL, artist TEXT NOT NULL, title_key TEXT NOT NULL, artist_key TEXT NOT NULL,
  album_artist_key TEXT NOT NULL, year INTEGER NOT NULL, duration_ms INTEGER NOT NULL,
  fingerprint BLOB, source_key TEXT NOT NULL UNIQUE);
CREATE INDEX tracks_album ON tracks(album_id, number, title_key, artist_key);
CREATE INDEX tracks_names ON tracks(title_key, artist_key);
CREATE INDEX tracks_album_names ON tracks(title_key, album_artist_key);
CREATE INDEX albums_names ON albums(artist_key, title_key);
CREATE INDEX albums_artist ON albums(artist_key);
CREATE VIRTUAL TABLE album_text USING fts5(title, artist, content='', prefix='3',
  tokenize='unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE track_text USING fts5(title, artist, album_artist, content='', prefix='3',
  tokenize='unicode61 remove_diacritics 2');
CREATE TABLE text_words(word TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE word_variants(variant TEXT NOT NULL, word TEXT NOT NULL,
  PRIMARY KEY(variant, word)) WITHOUT ROWID;
)sql";

enum Stmt : size_t {
  kCounts,
  kFingerprintCount,
  kAddFingerprint,
  kAlbumById,
  kAlbumByTui,
  kAlbumsByMui,
  kAlbumsByToc,
  kAlbumBySource,
  kTracksOfAlbum,
  kTracksOfAlbumFp,
  kTrackKeysOfAlbum,
  kTrackById,
  kTrackByIdFp,
  kTrackByTui,
  kTrackExists,
  kAlbumText,
  kTrackText,
  kAlbumTextRows,
  kTrackTextRows,
  kAlbumTextFirst,
  kTrackTextFirst,
  kAlbumsByNames,
  kAlbumsByArtist,
  kTracksByNames,
  kTracksByAlbumNames,
  kTracksByTitle,
  kFingerprintOf,
  kAllFingerprints,
  kLastTrack,
  kInsertAlbum,
  kUpdateAlbum,
  kInsertTrack,
  kInsertAlbumText,
  kInsertTrackText,
  kAlbumArtistKey,
  kWordKnown,
  kWordsOfVariant,
  kInsertWord,
  kInsertVariant,
  kStmtCount,
};

#define ALBUM_COLUMNS                                                                        \
  "id, tui, tui_tag, title, artist, year, album_type, compilation, disc, discs, certifier, " \
  "popularity, mui, media_id, toc, track_count, source_key, title_key, artist_key"
#define TRACK_COLUMNS                                                                             \
  "id, album_id, number, tui, tui_tag, title, artist, year, duration_ms, source_key, title_key, " \
  "artist_key"

constexpr std::array<const char*, kStmtCount> kSql = {
    "SELECT (SELECT count(*) FROM albums), (SELECT count(*) FROM tracks)",
    "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'fingerprints'",
    "UPDATE meta SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'fingerprints'",
    "SELECT " ALBUM_COLUMNS " FROM albums WHERE id = ?1",
    "SELECT " ALBUM_COLUMNS " FROM albums WHERE tui = ?1",
    "SELECT " ALBUM_COLUMNS " FROM albums WHERE mui = ?1 AND mui != 0 ORDER BY id LIMIT 50",
    "SELECT " ALBUM_COLUMNS
    " FROM albums WHERE toc_tracks = ?1 AND toc_tracks != 0 AND toc_span BETWEEN ?2 AND ?3 "
    "ORDER BY id LIMIT 1000",
    "SELECT " ALBUM_COLUMNS " FROM albums WHERE source_key = ?1",
    "SELECT " TRACK_COLUMNS " FROM tracks WHERE album_id = ?1 ORDER BY number, id",
    "SELECT " TRACK_COLUMNS ", fingerprint FROM tracks WHERE album_id = ?1 ORDER BY number, id",
    "SELECT id, album_id, number, title_key, artist_key FROM tracks WHERE album_id = ?1 "
    "ORDER BY number, id",
    "SELECT " TRACK_COLUMNS " FROM tracks WHERE id = ?1",
    "SELECT " TRACK_COLUMNS ", fingerprint FROM tracks WHERE id = ?1",
    "SELECT " TRACK_COLUMNS " FROM tracks WHERE tui = ?1",
    "SELECT 1 FROM tracks WHERE source_key = ?1",
    "SELECT rowid FROM album_text WHERE album_text MATCH ?1 ORDER BY rank LIMIT ?2",
    "SELECT rowid FROM track_text WHERE track_text MATCH ?1 ORDER BY rank LIMIT ?2",
    "SELECT rowid FROM album_text WHERE album_text MATCH ?1",
    "SELECT rowid FROM track_text WHERE track_text MATCH ?1",
    "SELECT rowid FROM album_text WHERE album_text MATCH ?1 ORDER BY rowid LIMIT ?2",
    "SELECT rowid FROM track_text WHERE track_text MATCH ?1 ORDER BY rowid LIMIT ?2",
    "SELECT id FROM albums WHERE artist_key = ?1 AND title_key = ?2 ORDER BY id LIMIT ?3",
    "SELECT id FROM albums WHERE artist_key = ?1 ORDER BY id LIMIT ?2",
    "SELECT id FROM tracks WHERE title_key = ?1 AND artist_key = ?2 ORDER BY id LIMIT ?3",
    "SELECT id FROM tracks WHERE title_key = ?1 AND album_artist_key = ?2 ORDER BY id LIMIT ?3",
    "SELECT id FROM tracks WHERE title_key = ?1 ORDER BY id LIMIT ?2",
    "SELECT fingerprint FROM tracks WHERE id = ?1",
    "SELECT id, fingerprint FROM tracks WHERE fingerprint IS NOT NULL ORDER BY id",
    "SELECT coalesce(max(id), 0) FROM tracks",
    "INSERT INTO albums(tui, tui_tag, title, artist, title_key, artist_key, year, album_type, "
    "compilation, disc, discs, certifier, popularity, mui, media_id, toc, toc_tracks, "
    "toc_span, track_count, source_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
    "UPDATE albums SET mui = ?2, media_id = ?3, toc = ?4, toc_tracks = ?5, toc_span = ?6, "
    "track_count = ?7 WHERE id = ?1",
    "INSERT INTO tracks(album_id, number, tui, tui_tag, title, artist, title_key, artist_key, "
    "year, duration_ms, fingerprint, source_key, album_artist_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13)",
    "INSERT INTO album_text(rowid, title, artist) VALUES(?1, ?2, ?3)",
    "INSERT INTO track_text(rowid, title, artist, album_artist) VALUES(?1, ?2, ?3, ?4)",
    "SELECT artist_key FROM albums WHERE id = ?1",
    "SELECT 1 FROM text_words WHERE word = ?1",
    "SELECT word FROM word_variants WHERE variant = ?1 ORDER BY word LIMIT 64",
    "INSERT OR IGNORE INTO text_words(word) VALUES(?1)",
    "INSERT OR IGNORE INTO word_variants(variant, word) VALUES(?1, ?2)",
};

#undef ALBUM_COLUMNS
#undef TRACK_COLUMNS

std::string column_text(sqlite3_stmt* s, int i) {
  const unsigned char* text = sqlite3_column_text(s, i);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

uint32_t column_u32(sqlite3_stmt* s, int i) {
  const sqlite3_int64 v = sqlite3_column_int64(s, i);
  return v < 0 || v > 0xFFFFFFFFLL ? 0u : static_cast<uint32_t>(v);
}

void read_album(sqlite3_stmt* s, Album* a) {
  a->id = sqlite3_column_int64(s, 0);
  a->tui = column_u32(s, 1);
  a->tui_tag = column_text(s, 2);
  a->title = column_text(s, 3);
  a->artist = column_text(s, 4);
  a->year = column_u32(s, 5);
  a->album_type = column_text(s, 6);
  a->compilation = sqlite3_column_int(s, 7) != 0;
  a->disc = column_u32(s, 8);
  a->discs = column_u32(s, 9);
  a->certifier = column_text(s, 10);
  a->popularity = column_u32(s, 11);
  a->mui = column_u32(s, 12);
  a->media_id = column_text(s, 13);
  a->toc.clear();
  const std::string toc = column_text(s, 14);
  if (!toc.empty()) static_cast<void>(parse_toc(toc, &a->toc));
  a->track_count = column_u32(s, 15);
  a->source_key = column_text(s, 16);
  a->title_key = column_text(s, 17);
  a->artist_key = column_text(s, 18);
}

void read_track(sqlite3_stmt* s, Track* t, bool with_fingerprint) {
  t->id = sqlite3_column_int64(s, 0);
  t->album_id = sqlite3_column_int64(s, 1);
  t->number = column_u32(s, 2);
  t->tui = column_u32(s, 3);
  t->tui_tag = column_text(s, 4);
  t->title = column_text(s, 5);
  t->artist = column_text(s, 6);
  t->year = column_u32(s, 7);
  t->duration_ms = column_u32(s, 8);
  t->source_key = column_text(s, 9);
  t->title_key = column_text(s, 10);
  t->artist_key = column_text(s, 11);
  t->fingerprint.clear();
  if (with_fingerprint && sqlite3_column_type(s, 12) == SQLITE_BLOB) {
    static_cast<void>(decode_fingerprint_blob(sqlite3_column_blob(s, 12),
                                              static_cast<size_t>(sqlite3_column_bytes(s, 12)),
                                              &t->fingerprint));
  }
}

// One connection with its prepared statements.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }

  StoreResult open(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      return failure("cannot open");
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
    if ((flags & SQLITE_OPEN_READONLY) != 0) {
      // A text search reads many pages of the text indexes: each reading connection keeps more
      // of them than the default cache holds and reads the file through a mapping rather than a
      // copy per page. Both only tune speed, so a refusal leaves the defaults.
      static_cast<void>(exec("PRAGMA cache_size=-32768"));
      static_cast<void>(
          exec(sizeof(void*) >= 8 ? "PRAGMA mmap_size=1073741824" : "PRAGMA mmap_size=0"));
    }
    return StoreResult::success();
  }

  [[nodiscard]] sqlite3* db() const { return db_; }

  StoreResult failure(const char* what) const {
    return StoreResult::failed(std::string(what) + ": " +
                               (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
  }

  StoreResult exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      return StoreResult::failed(message);
    }
    return StoreResult::success();
  }

  // The prepared statement, reset and with its bindings cleared; NULL when it cannot be made.
  sqlite3_stmt* statement(Stmt which) {
    sqlite3_stmt*& s = statements_[which];
    if (s == nullptr) {
      if (sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
          SQLITE_OK) {
        s = nullptr;
        return nullptr;
      }
    } else {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
  std::array<sqlite3_stmt*, kStmtCount> statements_{};
};

// Resets a statement when the call that used it ends, so that no read transaction stays open.
class StatementScope {
 public:
  explicit StatementScope(sqlite3_stmt* s) : s_(s) {}
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
  ~StatementScope() {
    if (s_ != nullptr) sqlite3_reset(s_);
  }

 private:
  sqlite3_stmt* s_;
};

// Frames from the first track to the lead-out: what a near TOC match keeps (another lead-in
// shifts every offset alike), so it is what the TOC index is ordered by.
int64_t toc_span(const std::vector<uint32_t>& toc) {
  return static_cast<int64_t>(toc.back()) - static_cast<int64_t>(toc.front());
}

// Bytes as lowercase hexadecimal, two digits each (how the salt is written).
std::string hex_text(const uint8_t* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

void bind_text(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// FTS5 queries for a text search, from the most selective to the broadest. Every word is written
// as an FTS5 string, with its double quotes doubled, so nothing in the text is read as query
// syntax. In the tolerant steps a word longer than three characters stands for any word starting
// with its first three (so that a typo late in a word still finds it).
//
// The words of the search are first mended (see Mendings): a word that no name has stands for the
// known words one typo away from it (or from its spelling before doubled letters were squeezed),
// or for two known words it runs together, in every step; a known word stands for itself or its
// neighbours one typo away in the tolerant steps.
//
// The search tries, in turn and until one gives candidates:
//   1. all words, exactly (an FTS5 query, ranked);
//   2. all words, tolerant (likewise);
//   3. all artist words and any title word (a title mistyped early in a word);
//   4. all title words and any artist word (an artist mistyped, or a compilation whose track
//      artist shares a name with the one asked for);
//   5. all title words (a compilation);
//   6. all words but one (one word of each field mistyped early);
//   7. as many words as any row has.
// Within a step rows are ordered by how many words they have (most first), then by id. Ranking
// every row that an OR of common words matches costs a lookup per row in a large catalogue, so
// steps 3 to 6 are unranked FTS5 queries that AND the words the step needs: FTS5 walks those
// word lists together, skipping ahead in each, instead of reading every row of every word (in a
// large catalogue every word of a short vocabulary is in tens of thousands of rows). Each query
// also says which words its rows have, so a row's words are known without reading them. Step 7,
// the last resort, reads the rows of each tolerant word once and notes per row which it has.
// A candidate row of a text search: the step it belongs to, how many words it lacks, its id.
struct TextRow {
  int step;
  int missing;
  int64_t id;
};

// An FTS5 query and the words (bits of FtsQueries::words) every row it gives has.
struct MaskedQuery {
  std::string query;
  uint32_t mask;
};

// Words of a search mended. A word no name has stands, in every step, for the FTS5 expression of
// the known words one typo away from it or two known words it runs together (unknown). A known
// word may still be a typo of another known one ("rains" for "trains"): in the tolerant steps it
// stands for itself or for its neighbours one typo away (near: those words, ORed).
// For an unknown word the texts it may stand for are kept too (a word, or two words with a space
// between them), from which the names the search may have meant are put together (texts); and for
// a key, the names it becomes when one character moves across one of its spaces into known words
// ("sk yheart" for "sky heart", shifted). For a known word the neighbours are kept as well
// (near_texts), for names tried once those without them have found nothing.
struct Mendings {
  std::unordered_map<std::string, std::string> unknown;
  std::unordered_map<std::string, std::string> near;
  std::unordered_map<std::string, std::vector<std::string>> texts;
  std::unordered_map<std::string, std::vector<std::string>> near_texts;
  std::unordered_map<std::string, std::vector<std::string>> shifted;
};

constexpr size_t kMaxMendings = 16;    // texts one word may stand for
constexpr size_t kMaxMendedNames = 8;  // names a search may have meant, tried by their keys

// The names a search may have meant by two keys: each key with every unknown word replaced by
// one of the texts it may stand for, in every combination, and the key's shifted names, paired
// with the other's. With near, a known word stands for itself or one of its neighbours too (a
// typo that made another known word: "rains" for "trains"); none then when no known word has
// neighbours. None when nothing was mended, or when there would be more than kMaxMendedNames
// pairs (a search that vague goes to the text index instead).
std::vector<std::pair<std::string, std::string>> mended_names(const std::string& first,
                                                              const std::string& second,
                                                              const Mendings& mendings, bool near) {
  bool changed = false;
  bool near_used = false;
  auto names_of = [&](const std::string& key) {
    std::vector<std::string> names = {std::string()};
    for (const std::string& word : key_words(key)) {
      const auto found = mendings.texts.find(word);
      std::vector<std::string> own = {word};
      const auto neighbours = near ? mendings.near_texts.find(word) : mendings.near_texts.end();
      if (neighbours != mendings.near_texts.end()) {
        own.insert(own.end(), neighbours->second.begin(), neighbours->second.end());
        near_used = true;
        changed = true;
      }
      const std::vector<std::string>& texts = found != mendings.texts.end() ? found->second : own;
      if (texts.empty()) return std::vector<std::string>();
      changed = changed || found != mendings.texts.end();
      std::vector<std::string> longer;
      for (const std::string& name : names) {
        for (const std::string& text : texts) {
          if (longer.size() == kMaxMendedNames) return std::vector<std::string>();
          std::string joined = name;
          if (!joined.empty()) joined += ' ';
          joined += text;
          longer.push_back(std::move(joined));
        }
      }
      names = std::move(longer);
    }
    const auto shifted = mendings.shifted.find(key);
    if (shifted == mendings.shifted.end()) return names;
    for (const std::string& name : shifted->second) {
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      if (names.size() == kMaxMendedNames) return std::vector<std::string>();
      names.push_back(name);
      changed = true;
    }
    return names;
  };
  const std::vector<std::string> firsts = names_of(first);
  const std::vector<std::string> seconds = names_of(second);
  std::vector<std::pair<std::string, std::string>> out;
  if (!changed || (near && !near_used) || firsts.empty() || seconds.empty() ||
      firsts.size() * seconds.size() > kMaxMendedNames) {
    return out;
  }
  for (const std::string& a : firsts) {
    for (const std::string& b : seconds) out.emplace_back(a, b);
  }
  return out;
}

class FtsQueries {
 public:
  FtsQueries(const std::string& title, const std::string& artist, const Mendings& mendings) {
    add_words(title, mendings, &title_exact_, &title_);
    add_words(artist, mendings, &artist_exact_, &artist_);
  }

  // An FTS5 string of one word, with its double quotes doubled.
  static std::string quoted(const std::string& word) {
    std::string text = "\"";
    for (char c : word) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
    return text;
  }

  // Steps 1 and 2.
  [[nodiscard]] std::vector<std::string> ranked() const {
    std::vector<std::string> out;
    if (title_.empty() && artist_.empty()) return out;
    out.push_back(join(join(title_exact_, " AND "), join(artist_exact_, " AND "), " AND "));
    out.push_back(join(join(title_, " AND "), join(artist_, " AND "), " AND "));
    if (out[1] == out[0]) out.pop_back();
    return out;
  }

  // The tolerant words, title words first; each is one bit of a row's match mask.
  [[nodiscard]] std::vector<std::string> words() const {
    std::vector<std::string> out = title_;
    out.insert(out.end(), artist_.begin(), artist_.end());
    return out;
  }

  // The unranked queries of one of steps 3 to 6, none when the step does not apply. Every row a
  // query gives has at least the words of its mask; together they give every row of the step,
  // with all its words, once the steps before it (and 1 and 2) have found nothing.
  [[nodiscard]] std::vector<MaskedQuery> step_queries(int step) const {
    std::vector<MaskedQuery> out;
    const size_t titles = title_.size();
    const size_t all = titles + artist_.size();
    const bool both = titles != 0 && !artist_.empty();
    const uint32_t title_bits = (1u << titles) - 1;
    const uint32_t artist_bits = ((1u << artist_.size()) - 1) << titles;
    const std::vector<std::string> words = this->words();
    // The AND of the words of a mask.
    auto all_of = [&words](uint32_t mask) {
      std::string text;
      for (size_t i = 0; i < words.size(); ++i) {
        if ((mask & (1u << i)) != 0) text = join(text, words[i], " AND ");
      }
      return text;
    };
    switch (step) {
      case 3:  // every artist word and each title word in turn
        if (!both || titles < 2) break;
        for (size_t i = 0; i < titles; ++i) {
          const uint32_t mask = artist_bits | (1u << i);
          out.push_back(MaskedQuery{all_of(mask), mask});
        }
        break;
      case 4:  // every title word and each artist word in turn
        if (!both) break;
        for (size_t i = titles; i < all; ++i) {
          const uint32_t mask = title_bits | (1u << i);
          out.push_back(MaskedQuery{all_of(mask), mask});
        }
        break;
      case 5:  // every title word (no artist word: step 4 found none)
        if (both) out.push_back(MaskedQuery{all_of(title_bits), title_bits});
        break;
      case 6:  // every word but one, each in turn (no row has them all: step 2 found none)
        if (all < 3) break;
        for (size_t i = 0; i < all; ++i) {
          const uint32_t mask = (title_bits | artist_bits) & ~(1u << i);
          out.push_back(MaskedQuery{all_of(mask), mask});
        }
        break;
      default:
        break;
    }
    return out;
  }

  // The rows with at least size of the tolerant words: the OR of the AND of every set of that
  // many words; "" when there are more than kMaxSets such sets (too long a query to be quick).
  [[nodiscard]] std::string any_of(size_t size) const {
    static constexpr size_t kMaxSets = 64;
    const std::vector<std::string> words = this->words();
    std::string text;
    size_t sets = 0;
    for (uint32_t mask = 1; mask < (1u << words.size()); ++mask) {
      if (static_cast<size_t>(__builtin_popcount(mask)) != size) continue;
      if (++sets > kMaxSets) return {};
      std::string all;
      for (size_t i = 0; i < words.size(); ++i) {
        if ((mask & (1u << i)) != 0) all = join(all, words[i], " AND ");
      }
      std::string group = "(";
      group += all;
      group += ')';
      text = join(text, group, " OR ");
    }
    return text;
  }

  // Steps 3 to 7 over a row's match mask: the step (3..7) the row first belongs to; rows are
  // taken from the first step that has any.
  [[nodiscard]] int step_of(uint32_t mask) const {
    const uint32_t title = (1u << title_.size()) - 1;
    const uint32_t artist = ((1u << artist_.size()) - 1) << title_.size();
    const bool both = !title_.empty() && !artist_.empty();
    const auto matched = static_cast<size_t>(__builtin_popcount(mask));
    if (both && title_.size() > 1 && (mask & artist) == artist && (mask & title) != 0) return 3;
    if (both && (mask & title) == title && (mask & artist) != 0) return 4;
    if (both && (mask & title) == title) return 5;
    if (title_.size() + artist_.size() >= 3 && matched + 1 >= title_.size() + artist_.size()) {
      return 6;
    }
    return 7;
  }

 private:
  static constexpr size_t kMaxWords = 8;  // per field, so that a mask holds every word

  // A word no name has stands for its mendings in the exact steps and the tolerant ones alike; a
  // known word stands for itself in the exact steps and for itself or its neighbours in the
  // tolerant ones.
  static void add_words(const std::string& key, const Mendings& mendings,
                        std::vector<std::string>* exact, std::vector<std::string>* tolerant) {
    for (const std::string& word : key_words(key)) {
      if (exact->size() == kMaxWords) return;
      const auto mended = mendings.unknown.find(word);
      if (mended != mendings.unknown.end()) {
        exact->push_back(mended->second);
        tolerant->push_back(mended->second);
        continue;
      }
      exact->push_back(quoted(word));
      const auto near = mendings.near.find(word);
      // The first three characters, counted as UTF-8 sequences.
      size_t bytes = 0;
      size_t chars = 0;
      while (bytes < word.size() && chars < 3) {
        ++bytes;
        while (bytes < word.size() && (static_cast<unsigned char>(word[bytes]) & 0xC0) == 0x80) {
          ++bytes;
        }
        ++chars;
      }
      std::string text = exact->back();
      if (chars == 3 && bytes < word.size()) {
        text = quoted(word.substr(0, bytes));
        text += '*';
      }
      if (near != mendings.near.end()) {
        std::string either = "(";
        either += text;
        either += " OR ";
        either += near->second;
        either += ')';
        text = std::move(either);
      }
      tolerant->push_back(std::move(text));
    }
  }

  static std::string join(const std::vector<std::string>& parts, const char* with) {
    std::string text;
    for (const std::string& part : parts) text = join(text, part, with);
    return text;
  }

  static std::string join(const std::string& a, const std::string& b, const char* with) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string text = a;
    text += with;
    text += b;
    return text;
  }

  std::vector<std::string> title_exact_;
  std::vector<std::string> artist_exact_;
  std::vector<std::string> title_;
  std::vector<std::string> artist_;
};

// The connection a read scope holds for its thread, and the store it belongs to.
struct PinnedConnection {
  const void* store = nullptr;
  Connection* connection = nullptr;
};
thread_local PinnedConnection t_pinned;

// SQLite keeps statistics of its memory under one process-wide lock taken by every allocation,
// which queries on many threads then wait on; nothing here reads them. The setting only takes
// while SQLite is not yet initialized (before the first connection of the process); later it is
// refused and the statistics stay on, which only costs speed.
void skip_sqlite_memory_statistics() {
  static std::once_flag once;
  std::call_once(once, [] { static_cast<void>(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0)); });
}

class SqliteStore final : public CatalogueStore {
 public:
  SqliteStore(std::string path, bool read_only) : path_(std::move(path)), read_only_(read_only) {}
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;
  ~SqliteStore() override = default;

  StoreResult open(OpenMode mode) {
    skip_sqlite_memory_statistics();
    const int flags = mode == OpenMode::kReadOnly ? SQLITE_OPEN_READONLY
                      : mode == OpenMode::kCreate ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                  : SQLITE_OPEN_READWRITE;
    flags_ = flags;
    auto first = std::make_unique<Connection>();
    StoreResult result = first->open(path_, flags);
    if (!result.ok()) return result;
    if (mode == OpenMode::kCreate) {
      result = create_if_empty(*first);
      if (!result.ok()) return result;
    }
    result = check_format(*first);
    if (!result.ok()) return result;
    if (!read_only_) {
      result = first->exec("PRAGMA synchronous=NORMAL");
      if (!result.ok()) return result;
    }
    writer_ = std::move(first);
    return StoreResult::success();
  }

  // Reading calls of this thread go to the scope's connection inside one read transaction while
  // it lives. A store opened for writing has a single connection that its writing calls need,
  // so it offers no scope.
  std::unique_ptr<ReadScope> read_scope() override {
    if (!read_only_ || t_pinned.store != nullptr) return nullptr;
    std::unique_ptr<Connection> c = acquire();
    if (c == nullptr) return nullptr;
    const bool began = sqlite3_get_autocommit(c->db()) != 0 && c->exec("BEGIN").ok();
    return std::make_unique<Scope>(this, std::move(c), began);
  }

  [[nodiscard]] int schema_version() const override { return version_; }
  [[nodiscard]] bool read_only() const override { return read_only_; }
  [[nodiscard]] const std::vector<uint8_t>& salt() const override { return salt_; }

  StoreResult counts(CatalogueCounts* out) override {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(kCounts);
    sqlite3_stmt* f = lease->statement(kFingerprintCount);
    if (s == nullptr || f == nullptr) return lease->failure("prepare");
    StatementScope scope_s(s);
    StatementScope scope_f(f);
    if (sqlite3_step(s) != SQLITE_ROW || sqlite3_step(f) != SQLITE_ROW) {
      return lease->failure("count");
    }
    out->albums = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    out->tracks = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
    out->fingerprints = static_cast<uint64_t>(sqlite3_column_int64(f, 0));
    return StoreResult::success();
  }

  StoreResult album_by_id(int64_t id, Album* out) override {
    return one_album(
        kAlbumById, [id](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); }, out);
  }
  StoreResult album_by_tui(uint32_t tui, Album* out) override {
    return one_album(
        kAlbumByTui, [tui](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, tui); }, out);
  }
  StoreResult album_by_source(const std::string& key, Album* out) override {
    return one_album(
        kAlbumBySource, [&key](sqlite3_stmt* s) { bind_text(s, 1, key); }, out);
  }

  StoreResult albums_by_mui(uint32_t mui, std::vector<Album>* out) override {
    return many_albums(
        kAlbumsByMui, [mui](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, mui); }, out);
  }

  StoreResult albums_by_toc_span(uint32_t track_count, uint32_t span_min, uint32_t span_max,
                                 std::vector<Album>* out) override {
    return many_albums(
        kAlbumsByToc,
        [&](sqlite3_stmt* s) {
          sqlite3_bind_int64(s, 1, track_count);
          sqlite3_bind_int64(s, 2, span_min);
          sqlite3_bind_int64(s, 3, span_max);
        },
        out);
  }

  StoreResult tracks_of_album(int64_t album_id, bool with_fingerprints,
                              std::vector<Track>* out) override {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(with_fingerprints ? kTracksOfAlbumFp : kTracksOfAlbum);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, album_id);
    out->clear();
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      out->emplace_back();
      read_track(s, &out->back(), with_fingerprints);
    }
    return rc == SQLITE_DONE ? StoreResult::success() : lease->failure("tracks");
  }

  StoreResult track_keys_of_album(int64_t album_id, std::vector<Track>* out) override {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(kTrackKeysOfAlbum);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, album_id);
    out->clear();
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      out->emplace_back();
      Track& t = out->back();
      t.id = sqlite3_column_int64(s, 0);
      t.album_id = sqlite3_column_int64(s, 1);
      t.number = column_u32(s, 2);
      t.title_key = column_text(s, 3);
      t.artist_key = column_text(s, 4);
    }
    return rc == SQLITE_DONE ? StoreResult::success() : lease->failure("tracks");
  }

  StoreResult track_by_id(int64_t id, bool with_fingerprint, Track* out) override {
    return one_track(
        with_fingerprint ? kTrackByIdFp : kTrackById,
        [id](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); }, with_fingerprint, out);
  }
  StoreResult track_by_tui(uint32_t tui, Track* out) override {
    return one_track(
        kTrackByTui, [tui](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, tui); }, false, out);
  }

  StoreResult track_exists(const std::string& source_key, bool* out) override {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(kTrackExists);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    bind_text(s, 1, source_key);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return lease->failure("track");
    *out = rc == SQLITE_ROW;
    return StoreResult::success();
  }

  StoreResult text_candidates(const TextQuery& query, TextCandidates* out) override {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    out->album_ids.clear();
    out->track_ids.clear();
    // A track is searched with its own artist, or with the album's when only that was given
    // (its index row has both, so a track of a compilation is found by either).
    const std::string& track_artist =
        query.track_artist.empty() ? query.album_artist : query.track_artist;
    // The words are mended (see Mendings) once, when the first step that needs them comes.
    Mendings mendings;
    bool mended = false;
    auto mend = [&] {
      if (mended) return StoreResult::success();
      StoreResult result = mend_words(*lease, query, &mendings);
      mended = result.ok();
      return result;
    };
    // Tracks whose title is the one asked for, as given or mended, when few tracks have it: once
    // no track has every word asked for, a title that few tracks bear says more than rows with
    // some of the words, and finding it by its key costs a few index reads where the looser text
    // steps read the rows of every common word. Leaves ids empty when more than limit tracks
    // have the title (the looser steps then choose among them).
    auto titled = [&](std::vector<int64_t>* ids) {
      if (query.track_title.empty()) return StoreResult::success();
      std::vector<std::string> titles = {query.track_title};
      for (const auto& [mended_title, none] :
           mended_names(query.track_title, std::string(), mendings, false)) {
        if (std::find(titles.begin(), titles.end(), mended_title) == titles.end()) {
          titles.push_back(mended_title);
        }
      }
      for (const std::string& title : titles) {
        StoreResult result = key_ids(*lease, kTracksByTitle, title, nullptr,
                                     query.limit + 1 - static_cast<uint32_t>(ids->size()), ids);
        if (!result.ok()) return result;
        if (ids->size() > query.limit) {
          ids->clear();
          break;
        }
      }
      return StoreResult::success();
    };
    auto search = [&](Stmt ranked, Stmt rows, Stmt first_rows, const std::string& title,
                      const std::string& artist, bool by_title, std::vector<int64_t>* ids) {
      StoreResult result = mend();
      if (!result.ok()) return result;
      const FtsQueries queries(title, artist, mendings);
      return fts_search(*lease, ranked, rows, first_rows, queries, query.limit,
                        by_title ? titled : std::function<StoreResult(std::vector<int64_t>*)>(),
                        ids);
    };
    // Names given as stored are found by their keys first, which costs a few index reads where
    // even the most selective text search reads the rows of every word; then the names they may
    // have meant, when their typos mend into few enough of them. The rows of the first key step
    // that finds any are the candidates.
    auto by_keys = [&](std::initializer_list<KeyStep> steps, std::vector<int64_t>* ids) {
      auto applies = [](const KeyStep& step) {
        return !step.first->empty() && (step.second == nullptr || !step.second->empty());
      };
      bool any = false;
      for (const KeyStep& step : steps) {
        if (!applies(step)) continue;
        any = true;
        StoreResult result =
            key_ids(*lease, step.which, *step.first, step.second, query.limit, ids);
        if (!result.ok() || !ids->empty()) return result;
      }
      if (!any) return StoreResult::success();
      StoreResult result = mend();
      if (!result.ok()) return result;
      const std::string none;
      for (const bool near : {false, true}) {
        for (const KeyStep& step : steps) {
          if (!applies(step)) continue;
          for (const auto& [first, second] : mended_names(
                   *step.first, step.second != nullptr ? *step.second : none, mendings, near)) {
            result = key_ids(*lease, step.which, first, step.second != nullptr ? &second : nullptr,
                             query.limit - static_cast<uint32_t>(ids->size()), ids);
            if (!result.ok() || ids->size() >= query.limit) return result;
          }
          if (!ids->empty()) return result;
        }
      }
      return result;
    };
    // A track of a compilation is named by its album's artist as often as by its own.
    StoreResult result = by_keys({{kTracksByNames, &query.track_title, &track_artist},
                                  {kTracksByAlbumNames, &query.track_title, &query.album_artist}},
                                 &out->track_ids);
    if (!result.ok()) return result;
    const bool tracks_named = !out->track_ids.empty();
    // An album named by its artist alone is a candidate only when no track was found by its
    // names: an artist has many albums (a compilation's artist thousands), and a track found by
    // its names already says which one.
    if (!query.album_title.empty() || !tracks_named) {
      result = query.album_title.empty()
                   ? by_keys({{kAlbumsByArtist, &query.album_artist, nullptr}}, &out->album_ids)
                   : by_keys({{kAlbumsByNames, &query.album_artist, &query.album_title}},
                             &out->album_ids);
      if (!result.ok()) return result;
      if (out->album_ids.empty()) {
        result = search(kAlbumText, kAlbumTextRows, kAlbumTextFirst, query.album_title,
                        query.album_artist, false, &out->album_ids);
        if (!result.ok()) return result;
      }
    }
    if (tracks_named) return result;
    return search(kTrackText, kTrackTextRows, kTrackTextFirst, query.track_title, track_artist,
                  true, &out->track_ids);
  }

  StoreResult fingerprint_of(int64_t track_id, std::vector<uint32_t>* out) override {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(kFingerprintOf);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, track_id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return StoreResult::not_found();
    if (rc != SQLITE_ROW) return lease->failure("fingerprint");
    if (sqlite3_column_type(s, 0) != SQLITE_BLOB ||
        !decode_fingerprint_blob(sqlite3_column_blob(s, 0),
                                 static_cast<size_t>(sqlite3_column_bytes(s, 0)), out)) {
      return StoreResult::not_found();
    }
    return StoreResult::success();
  }

  StoreResult for_each_fingerprint(FingerprintVisitor visit, void* context) override {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(kAllFingerprints);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    std::vector<uint32_t> items;
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (decode_fingerprint_blob(sqlite3_column_blob(s, 1),
                                  static_cast<size_t>(sqlite3_column_bytes(s, 1)), &items)) {
        visit(context, sqlite3_column_int64(s, 0), items);
      }
    }
    return rc == SQLITE_DONE ? StoreResult::success() : lease->failure("fingerprints");
  }

  // Tracks are only ever added, each with the next id, and a track's fingerprint is written with
  // it: the last track id, with the catalogue's salt (new for every file made), names the set
  // of fingerprints. The index is kept beside the catalogue file.
  StoreResult index_file(std::string* path, std::string* stamp) override {
    path->clear();
    stamp->clear();
    if (!read_only_ || path_.empty() || path_ == ":memory:" || path_.rfind("file:", 0) == 0) {
      return StoreResult::success();
    }
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(kLastTrack);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    if (sqlite3_step(s) != SQLITE_ROW) return lease->failure("tracks");
    *stamp = std::string(kFormatName) + " " + std::to_string(version_) + " ";
    *stamp += hex_text(salt_.data(), salt_.size());
    *stamp += " " + std::to_string(sqlite3_column_int64(s, 0));
    *path = path_ + ".fpindex";
    return StoreResult::success();
  }

  StoreResult begin() override { return writable() ? writer_->exec("BEGIN IMMEDIATE") : refused(); }
  StoreResult commit() override { return writable() ? writer_->exec("COMMIT") : refused(); }
  StoreResult rollback() override { return writable() ? writer_->exec("ROLLBACK") : refused(); }

  StoreResult insert_album(Album* a) override {
    if (!writable()) return refused();
    sqlite3_stmt* s = writer_->statement(kInsertAlbum);
    if (s == nullptr) return writer_->failure("prepare");
    StatementScope scope(s);
    StoreResult result =
        bind_identity(s, "albums", kAlbumTuiBase, kTrackTuiBase, 1, "album numbers exhausted", a);
    if (!result.ok()) return result;
    sqlite3_bind_int64(s, 7, a->year);
    bind_text(s, 8, a->album_type);
    sqlite3_bind_int(s, 9, a->compilation ? 1 : 0);
    sqlite3_bind_int64(s, 10, a->disc);
    sqlite3_bind_int64(s, 11, a->discs);
    bind_text(s, 12, a->certifier);
    sqlite3_bind_int64(s, 13, a->popularity);
    sqlite3_bind_int64(s, 14, a->mui);
    bind_text(s, 15, a->media_id);
    bind_text(s, 16, format_toc(a->toc));
    const bool has_toc = a->toc.size() >= 2;
    sqlite3_bind_int64(s, 17, has_toc ? static_cast<int64_t>(a->toc.size() - 1) : 0);
    sqlite3_bind_int64(s, 18, has_toc ? toc_span(a->toc) : 0);
    sqlite3_bind_int64(s, 19, a->track_count);
    bind_text(s, 20, a->source_key);
    if (sqlite3_step(s) != SQLITE_DONE) return writer_->failure("insert album");
    a->id = sqlite3_last_insert_rowid(writer_->db());
    return insert_text(kInsertAlbumText, a->id, a->title_key, a->artist_key, nullptr);
  }

  StoreResult update_album(const Album& a) override {
    if (!writable()) return refused();
    sqlite3_stmt* s = writer_->statement(kUpdateAlbum);
    if (s == nullptr) return writer_->failure("prepare");
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, a.id);
    sqlite3_bind_int64(s, 2, a.mui);
    bind_text(s, 3, a.media_id);
    bind_text(s, 4, format_toc(a.toc));
    const bool has_toc = a.toc.size() >= 2;
    sqlite3_bind_int64(s, 5, has_toc ? static_cast<int64_t>(a.toc.size() - 1) : 0);
    sqlite3_bind_int64(s, 6, has_toc ? toc_span(a.toc) : 0);
    sqlite3_bind_int64(s, 7, a.track_count);
    return sqlite3_step(s) == SQLITE_DONE ? StoreResult::success()
                                          : writer_->failure("update album");
  }

  StoreResult insert_track(Track* t) override {
    if (!writable()) return refused();
    std::string album_artist;
    sqlite3_stmt* a = writer_->statement(kAlbumArtistKey);
    if (a == nullptr) return writer_->failure("prepare");
    {
      StatementScope album_scope(a);
      sqlite3_bind_int64(a, 1, t->album_id);
      if (sqlite3_step(a) == SQLITE_ROW) album_artist = column_text(a, 0);
    }
    sqlite3_stmt* s = writer_->statement(kInsertTrack);
    if (s == nullptr) return writer_->failure("prepare");
    StatementScope scope(s);
    StoreResult result =
        bind_identity(s, "tracks", kTrackTuiBase, 0xFFFFFFFFu, 3, "track numbers exhausted", t);
    if (!result.ok()) return result;
    sqlite3_bind_int64(s, 1, t->album_id);
    sqlite3_bind_int64(s, 2, t->number);
    sqlite3_bind_int64(s, 9, t->year);
    sqlite3_bind_int64(s, 10, t->duration_ms);
    const std::string blob = encode_fingerprint_blob(t->fingerprint);
    if (blob.empty()) {
      sqlite3_bind_null(s, 11);
    } else {
      sqlite3_bind_blob(s, 11, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    }
    bind_text(s, 12, t->source_key);
    bind_text(s, 13, album_artist);
    if (sqlite3_step(s) != SQLITE_DONE) return writer_->failure("insert track");
    t->id = sqlite3_last_insert_rowid(writer_->db());
    if (!blob.empty()) {
      // Counted in the same transaction as the track, so the count and the tracks agree.
      sqlite3_stmt* count = writer_->statement(kAddFingerprint);
      if (count == nullptr) return writer_->failure("prepare");
      StatementScope count_scope(count);
      if (sqlite3_step(count) != SQLITE_DONE || sqlite3_changes(writer_->db()) != 1) {
        return writer_->failure("count fingerprint");
      }
    }
    return insert_text(kInsertTrackText, t->id, t->title_key, t->artist_key, &album_artist);
  }

 private:
  // The connection of one call: the thread's read scope's, or one taken from the pool and given
  // back when the lease ends.
  class Lease {
   public:
    explicit Lease(SqliteStore* store) : store_(store) {
      if (t_pinned.store == store) {
        connection_ = t_pinned.connection;
      } else {
        owned_ = store->acquire();
        connection_ = owned_.get();
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (owned_ != nullptr) store_->give_back(std::move(owned_));
    }
    explicit operator bool() const { return connection_ != nullptr; }
    Connection* operator->() const { return connection_; }
    Connection& operator*() const { return *connection_; }

   private:
    SqliteStore* store_;
    std::unique_ptr<Connection> owned_;
    Connection* connection_ = nullptr;
  };

  // A read scope: holds a pool connection for its thread, inside a read transaction when it
  // could begin one, and gives it back when it ends. A connection whose transaction cannot be
  // ended is closed rather than pooled, so that no later call reads an old state.
  class Scope final : public ReadScope {
   public:
    Scope(SqliteStore* store, std::unique_ptr<Connection> connection, bool began)
        : store_(store), connection_(std::move(connection)), began_(began) {
      t_pinned = PinnedConnection{store_, connection_.get()};
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() override {
      t_pinned = PinnedConnection{};
      if (began_ && !connection_->exec("COMMIT").ok())
        static_cast<void>(connection_->exec("ROLLBACK"));
      if (sqlite3_get_autocommit(connection_->db()) == 0) return;  // closed with the unique_ptr
      store_->give_back(std::move(connection_));
    }

   private:
    SqliteStore* store_;
    std::unique_ptr<Connection> connection_;
    bool began_;
  };

  std::unique_ptr<Connection> acquire() {
    if (!read_only_) return std::move(writer_);  // one writing thread: the single connection
    {
      std::lock_guard<std::mutex> guard(pool_mutex_);
      if (!pool_.empty()) {
        std::unique_ptr<Connection> c = std::move(pool_.back());
        pool_.pop_back();
        return c;
      }
      if (writer_ != nullptr) return std::move(writer_);
    }
    auto c = std::make_unique<Connection>();
    if (!c->open(path_, flags_).ok()) return nullptr;
    return c;
  }

  void give_back(std::unique_ptr<Connection> c) {
    if (c == nullptr) return;
    if (!read_only_) {
      writer_ = std::move(c);
      return;
    }
    std::lock_guard<std::mutex> guard(pool_mutex_);
    pool_.push_back(std::move(c));
  }

  [[nodiscard]] bool writable() const { return !read_only_ && writer_ != nullptr; }
  static StoreResult refused() { return StoreResult::failed("catalogue opened read-only"); }

  int64_t next_rowid(const char* table) {
    // Constant text chosen by the caller among the two tables.
    const char* sql = std::strcmp(table, "albums") == 0
                          ? "SELECT coalesce(max(id), 0) + 1 FROM albums"
                          : "SELECT coalesce(max(id), 0) + 1 FROM tracks";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(writer_->db(), sql, -1, &s, nullptr) != SQLITE_OK) return -1;
    int64_t id = -1;
    if (sqlite3_step(s) == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return id;
  }

  // What an inserted album and track both have, bound to six parameters from first on: the TUI,
  // which follows from the row id the insert is about to take (base plus the id, below last, so
  // that each kind keeps to its own range), its tag, the names and their keys.
  template <class Row>
  StoreResult bind_identity(sqlite3_stmt* s, const char* table, uint32_t base, uint32_t last,
                            int first, const char* exhausted, Row* row) {
    const int64_t next_id = next_rowid(table);
    if (next_id <= 0 || next_id > static_cast<int64_t>(last - base)) {
      return StoreResult::failed(exhausted);
    }
    row->tui = base + static_cast<uint32_t>(next_id);
    row->tui_tag = tui_tag(salt_, row->tui);
    row->title_key = text_key(row->title);
    row->artist_key = text_key(row->artist);
    sqlite3_bind_int64(s, first, row->tui);
    bind_text(s, first + 1, row->tui_tag);
    bind_text(s, first + 2, row->title);
    bind_text(s, first + 3, row->artist);
    bind_text(s, first + 4, row->title_key);
    bind_text(s, first + 5, row->artist_key);
    return StoreResult::success();
  }

  // The text index row of an album or track (a track's with its album's artist), and the words
  // of its names.
  StoreResult insert_text(Stmt which, int64_t id, const std::string& title,
                          const std::string& artist, const std::string* album_artist) {
    sqlite3_stmt* s = writer_->statement(which);
    if (s == nullptr) return writer_->failure("prepare");
    StatementScope scope(s);
    sqlite3_bind_int64(s, 1, id);
    bind_text(s, 2, title);
    bind_text(s, 3, artist);
    if (album_artist != nullptr) bind_text(s, 4, *album_artist);
    if (sqlite3_step(s) != SQLITE_DONE) return writer_->failure("insert text");
    for (const std::string* key : {&title, &artist}) {
      StoreResult result = insert_words(*key);
      if (!result.ok()) return result;
    }
    return StoreResult::success();
  }

  // Every word of a key not yet known, with the texts one character shorter than it, under
  // which a search finds it from a mistyped word.
  StoreResult insert_words(const std::string& key) {
    for (const std::string& word : key_words(key)) {
      sqlite3_stmt* s = writer_->statement(kInsertWord);
      if (s == nullptr) return writer_->failure("prepare");
      StatementScope scope(s);
      bind_text(s, 1, word);
      if (sqlite3_step(s) != SQLITE_DONE) return writer_->failure("insert word");
      if (sqlite3_changes(writer_->db()) == 0) continue;  // known already
      std::vector<std::string> variants = word_deletions(word);
      if (variants.empty()) continue;  // too short or too long to be mended
      variants.push_back(word);        // a word with a character added finds the word itself
      for (const std::string& variant : variants) {
        sqlite3_stmt* v = writer_->statement(kInsertVariant);
        if (v == nullptr) return writer_->failure("prepare");
        StatementScope variant_scope(v);
        bind_text(v, 1, variant);
        bind_text(v, 2, word);
        if (sqlite3_step(v) != SQLITE_DONE) return writer_->failure("insert word");
      }
    }
    return StoreResult::success();
  }

  static StoreResult word_known(Connection& c, const std::string& word, bool* out) {
    sqlite3_stmt* s = c.statement(kWordKnown);
    if (s == nullptr) return c.failure("prepare");
    StatementScope scope(s);
    bind_text(s, 1, word);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return c.failure("words");
    *out = rc == SQLITE_ROW;
    return StoreResult::success();
  }

  // The known words one typo away from a word (not the word itself), sorted.
  static StoreResult neighbours(Connection& c, const std::string& word,
                                std::vector<std::string>* out) {
    std::vector<std::string> variants = word_deletions(word);
    if (variants.empty()) return StoreResult::success();  // too short or too long to mend
    variants.push_back(word);
    for (const std::string& variant : variants) {
      sqlite3_stmt* s = c.statement(kWordsOfVariant);
      if (s == nullptr) return c.failure("prepare");
      StatementScope scope(s);
      bind_text(s, 1, variant);
      int rc = 0;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const std::string known = column_text(s, 0);
        if (known != word && within_one_edit(word, known)) out->push_back(known);
      }
      if (rc != SQLITE_DONE) return c.failure("words");
    }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return StoreResult::success();
  }

  // What a word may stand for, as FTS5 expressions ORed: its neighbours one typo away and, for a
  // word no name has, the pairs of known words (two characters or more each) it runs together;
  // "" when there is none. texts gets the same as plain texts (a pair with a space between).
  static StoreResult mend_word(Connection& c, const std::string& word, bool known,
                               const Spellings& spellings, std::string* out,
                               std::vector<std::string>* texts) {
    out->clear();
    StoreResult result = neighbours(c, word, texts);
    // A word no name has is mended from its spellings too.
    for (const auto& [key_word, spelled] : spellings) {
      if (known || !result.ok() || key_word != word) continue;
      std::vector<std::string> more;
      result = neighbours(c, spelled, &more);
      for (std::string& text : more) {
        if (std::find(texts->begin(), texts->end(), text) == texts->end()) {
          texts->push_back(std::move(text));
        }
      }
    }
    if (!result.ok()) return result;
    std::vector<std::string> mendings;
    mendings.reserve(texts->size());
    for (const std::string& neighbour : *texts) mendings.push_back(FtsQueries::quoted(neighbour));
    // Each place the word may be cut, and each character that two run-together words may have
    // shared at the cut: a key squeezes a doubled letter, so "John Nilsson" run together keys
    // as "johnilson", whose "n" ends the first word and starts the second.
    std::vector<std::pair<std::string, std::string>> splits;
    for (size_t at = 1; !known && at < word.size(); ++at) {
      if ((static_cast<unsigned char>(word[at]) & 0xC0) == 0x80) continue;
      size_t next = at + 1;
      while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) ++next;
      splits.emplace_back(word.substr(0, at), word.substr(at));
      splits.emplace_back(word.substr(0, next), word.substr(at));
    }
    for (const auto& [first, second] : splits) {
      if (char_count(first) < 2 || char_count(second) < 2) continue;
      bool first_known = false;
      bool second_known = false;
      result = word_known(c, first, &first_known);
      if (result.ok() && first_known) result = word_known(c, second, &second_known);
      if (!result.ok()) return result;
      if (first_known && second_known) {
        std::string both = "(";
        both += FtsQueries::quoted(first);
        both += " AND ";
        both += FtsQueries::quoted(second);
        both += ')';
        mendings.push_back(std::move(both));
        std::string pair = first;
        pair += ' ';
        pair += second;
        texts->push_back(std::move(pair));
      }
    }
    if (mendings.size() > kMaxMendings) mendings.resize(kMaxMendings);
    if (texts->size() > kMaxMendings) texts->resize(kMaxMendings);
    for (size_t i = 0; i < mendings.size(); ++i) {
      if (i > 0) *out += " OR ";
      *out += mendings[i];
    }
    if (!known && !mendings.empty()) {
      out->insert(out->begin(), '(');
      *out += ')';
    }
    return StoreResult::success();
  }

  // A key's names with one character moved across one of its spaces, where both words it then
  // has there are known.
  static StoreResult shifted_names(Connection& c, const std::string& key,
                                   std::vector<std::string>* out) {
    const std::vector<std::string> words = key_words(key);
    // Bytes of the first and of the last character of a word.
    auto first_bytes = [](const std::string& w) {
      size_t end = 1;
      while (end < w.size() && (static_cast<unsigned char>(w[end]) & 0xC0) == 0x80) ++end;
      return end;
    };
    auto last_bytes = [](const std::string& w) {
      size_t start = w.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(w[start]) & 0xC0) == 0x80) --start;
      return w.size() - start;
    };
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      const std::string& left = words[i];
      const std::string& right = words[i + 1];
      std::vector<std::pair<std::string, std::string>> moves;
      if (char_count(right) >= 2) {
        const size_t n = first_bytes(right);
        moves.emplace_back(left + right.substr(0, n), right.substr(n));
      }
      if (char_count(left) >= 2) {
        const size_t n = last_bytes(left);
        moves.emplace_back(left.substr(0, left.size() - n), left.substr(left.size() - n) + right);
      }
      for (const auto& [a, b] : moves) {
        bool a_known = false;
        bool b_known = false;
        StoreResult result = word_known(c, a, &a_known);
        if (result.ok() && a_known) result = word_known(c, b, &b_known);
        if (!result.ok()) return result;
        if (!a_known || !b_known) continue;
        std::string name;
        for (size_t k = 0; k < words.size(); ++k) {
          if (!name.empty()) name += ' ';
          name += k == i ? a : k == i + 1 ? b : words[k];
        }
        if (std::find(out->begin(), out->end(), name) == out->end()) out->push_back(name);
      }
    }
    return StoreResult::success();
  }

  // The mendings of every word of the keys, and the keys' shifted names.
  static StoreResult mend_words(Connection& c, const TextQuery& query, Mendings* out) {
    for (const std::string* key :
         {&query.album_artist, &query.album_title, &query.track_artist, &query.track_title}) {
      if (out->shifted.count(*key) == 0) {
        std::vector<std::string> shifted;
        StoreResult result = shifted_names(c, *key, &shifted);
        if (!result.ok()) return result;
        if (!shifted.empty()) out->shifted.emplace(*key, std::move(shifted));
      }
      for (const std::string& word : key_words(*key)) {
        if (out->unknown.count(word) != 0 || out->near.count(word) != 0) continue;
        bool known = false;
        StoreResult result = word_known(c, word, &known);
        if (!result.ok()) return result;
        std::string mended;
        std::vector<std::string> texts;
        result = mend_word(c, word, known, query.spellings, &mended, &texts);
        if (!result.ok()) return result;
        if (mended.empty()) continue;
        (known ? out->near : out->unknown).emplace(word, std::move(mended));
        (known ? out->near_texts : out->texts).emplace(word, std::move(texts));
      }
    }
    return StoreResult::success();
  }

  template <class Bind>
  StoreResult one_album(Stmt which, Bind bind, Album* out) {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(which);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    bind(s);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return StoreResult::not_found();
    if (rc != SQLITE_ROW) return lease->failure("album");
    read_album(s, out);
    return StoreResult::success();
  }

  template <class Bind>
  StoreResult many_albums(Stmt which, Bind bind, std::vector<Album>* out) {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(which);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    bind(s);
    out->clear();
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      out->emplace_back();
      read_album(s, &out->back());
    }
    return rc == SQLITE_DONE ? StoreResult::success() : lease->failure("albums");
  }

  template <class Bind>
  StoreResult one_track(Stmt which, Bind bind, bool with_fingerprint, Track* out) {
    Lease lease(this);
    if (!lease) return StoreResult::failed("out of connections");
    sqlite3_stmt* s = lease->statement(which);
    if (s == nullptr) return lease->failure("prepare");
    StatementScope scope(s);
    bind(s);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return StoreResult::not_found();
    if (rc != SQLITE_ROW) return lease->failure("track");
    read_track(s, out, with_fingerprint);
    return StoreResult::success();
  }

  // Runs a text index statement over an FTS5 query, with its row limit when it takes one
  // (limit >= 0), and hands the id of every row it gives to take: what every text step does.
  template <class Take>
  static StoreResult text_rows(Connection& c, Stmt which, const std::string& query, int64_t limit,
                               Take take) {
    sqlite3_stmt* s = c.statement(which);
    if (s == nullptr) return c.failure("prepare");
    StatementScope scope(s);
    bind_text(s, 1, query);
    if (limit >= 0) sqlite3_bind_int64(s, 2, limit);
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) take(sqlite3_column_int64(s, 0));
    return rc == SQLITE_DONE ? StoreResult::success() : c.failure("text search");
  }

  static StoreResult fts_ids(Connection& c, Stmt which, const std::string& query, uint32_t limit,
                             std::vector<int64_t>* out) {
    if (query.empty()) return StoreResult::success();
    return text_rows(c, which, query, limit, [out](int64_t id) { out->push_back(id); });
  }

  // A way of finding rows by their keys: the statement and the keys it takes (the second absent
  // for a statement of one key).
  struct KeyStep {
    Stmt which;
    const std::string* first;
    const std::string* second;
  };

  // Row ids whose keys equal the given ones (second one optional), in the order they were added.
  static StoreResult key_ids(Connection& c, Stmt which, const std::string& first,
                             const std::string* second, uint32_t limit, std::vector<int64_t>* out) {
    sqlite3_stmt* s = c.statement(which);
    if (s == nullptr) return c.failure("prepare");
    StatementScope scope(s);
    bind_text(s, 1, first);
    int next = 2;
    if (second != nullptr) bind_text(s, next++, *second);
    sqlite3_bind_int64(s, next, limit);
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out->push_back(sqlite3_column_int64(s, 0));
    return rc == SQLITE_DONE ? StoreResult::success() : c.failure("name keys");
  }

  // Step 7 once steps 3 to 6 have found nothing: the rows with the most words, found by sizes
  // of word sets from the largest a row can have (all but two words: more would be an earlier
  // step) down to one, until limit rows are found. Rows of one size lack as many words each, so
  // the first of them by id are the ones kept: each size is read in id order (FTS5 gives rows in
  // id order, so it stops there) for as many rows as are still wanted, plus as many as were seen
  // already, since every row of a larger size has the words of a smaller one too. Reading a
  // whole size of common words would cost a row read per row of tens of thousands. Leaves *out
  // empty when a size has too many word sets to query; the caller then reads the rows of every
  // word.
  static StoreResult last_step(Connection& c, Stmt first_rows, const FtsQueries& queries,
                               uint32_t limit, std::vector<TextRow>* out) {
    const size_t words = queries.words().size();
    std::unordered_map<int64_t, bool> seen;
    auto read = [&c, &seen, out](Stmt which, const std::string& query, int64_t most, int missing) {
      return text_rows(c, which, query, most, [&seen, out, missing](int64_t id) {
        if (seen.emplace(id, true).second) out->push_back(TextRow{7, missing, id});
      });
    };
    for (size_t size = words >= 3 ? words - 2 : 1; size >= 1 && out->size() < limit; --size) {
      const std::string query = queries.any_of(size);
      if (query.empty()) {
        // Too many sets of this size to query: below two words the rows found so far stand.
        if (size >= 2) out->clear();
        return StoreResult::success();
      }
      const auto wanted = static_cast<int64_t>(limit - out->size());
      StoreResult result = read(first_rows, query, wanted + static_cast<int64_t>(seen.size()),
                                static_cast<int>(words - size));
      if (!result.ok()) return result;
    }
    return StoreResult::success();
  }

  // Candidates of one text index, at most limit of them, by the steps of FtsQueries; when steps 1
  // and 2 find nothing, by before_loose (when given) if it finds any, before the looser steps.
  static StoreResult fts_search(
      Connection& c, Stmt ranked, Stmt rows, Stmt first_rows, const FtsQueries& queries,
      uint32_t limit, const std::function<StoreResult(std::vector<int64_t>*)>& before_loose,
      std::vector<int64_t>* out) {
    // FTS5 ranks a row by reading its sizes, which for a query matching tens of thousands of
    // rows costs many times the match itself. So a step first asks for one row more than wanted,
    // in id order: when that many rows do not match, they are all the step gives and need no
    // ranking; only a step with more rows than wanted is ranked to choose among them.
    for (const std::string& query : queries.ranked()) {
      StoreResult result = fts_ids(c, first_rows, query, limit + 1, out);
      if (!result.ok()) return result;
      if (out->size() <= limit) {
        if (!out->empty()) return result;
        continue;
      }
      out->clear();
      return fts_ids(c, ranked, query, limit, out);
    }
    if (before_loose) {
      StoreResult result = before_loose(out);
      if (!result.ok() || !out->empty()) return result;
    }
    const std::vector<std::string> words = queries.words();
    std::unordered_map<int64_t, uint32_t> masks;
    auto add_rows = [&c, rows, &masks](const std::string& query, uint32_t mask) {
      return text_rows(c, rows, query, -1, [&masks, mask](int64_t id) { masks[id] |= mask; });
    };
    for (int step = 3; step <= 6 && masks.empty(); ++step) {
      for (const MaskedQuery& query : queries.step_queries(step)) {
        StoreResult result = add_rows(query.query, query.mask);
        if (!result.ok()) return result;
      }
    }
    // The first step's rows, most words first.
    std::vector<TextRow> found;
    if (masks.empty()) {
      StoreResult result = last_step(c, first_rows, queries, limit, &found);
      if (!result.ok()) return result;
    }
    // Step 7 without its rows found above: every row with any word.
    const bool read_all = masks.empty() && found.empty();
    for (size_t i = 0; read_all && i < words.size(); ++i) {
      StoreResult result = add_rows(words[i], 1u << i);
      if (!result.ok()) return result;
    }
    found.reserve(found.size() + masks.size());
    int first = found.empty() ? 8 : 7;
    for (const auto& [id, mask] : masks) {
      const int step = queries.step_of(mask);
      if (step > first) continue;
      first = step;
      found.push_back(TextRow{step, static_cast<int>(words.size()) - __builtin_popcount(mask), id});
    }
    std::erase_if(found, [first](const TextRow& r) { return r.step != first; });
    const size_t keep = std::min<size_t>(found.size(), limit);
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                      [](const TextRow& a, const TextRow& b) {
                        return a.missing != b.missing ? a.missing < b.missing : a.id < b.id;
                      });
    for (size_t i = 0; i < keep; ++i) out->push_back(found[i].id);
    return StoreResult::success();
  }

  StoreResult create_if_empty(Connection& c) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c.db(), "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) !=
        SQLITE_OK) {
      return not_a_catalogue(c);
    }
    int64_t objects = -1;
    if (sqlite3_step(s) == SQLITE_ROW) objects = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (objects < 0) return not_a_catalogue(c);
    if (objects > 0) return StoreResult::success();  // existing: checked by check_format
    std::array<uint8_t, 16> salt{};
    std::random_device random;
    for (uint8_t& b : salt) b = static_cast<uint8_t>(random() & 0xFFu);
    const std::string salt_hex = hex_text(salt.data(), salt.size());
    StoreResult result = c.exec("BEGIN");
    if (!result.ok()) return result;
    result = c.exec(kSchema);
    if (result.ok()) {
      sqlite3_stmt* insert = nullptr;
      if (sqlite3_prepare_v2(c.db(), "INSERT INTO meta(key, value) VALUES(?1, ?2)", -1, &insert,
                             nullptr) != SQLITE_OK) {
        result = c.failure("prepare");
      } else {
        const std::array<std::pair<const char*, std::string>, 4> rows = {{
            {"format", kFormatName},
            {"schema_version", std::to_string(kSchemaVersion)},
            {"salt", salt_hex},
            {"fingerprints", "0"},
        }};
        for (const auto& [key, value] : rows) {
          sqlite3_reset(insert);
          sqlite3_bind_text(insert, 1, key, -1, SQLITE_STATIC);
          bind_text(insert, 2, value);
          if (sqlite3_step(insert) != SQLITE_DONE) {
            result = c.failure("write meta");
            break;
          }
        }
        sqlite3_finalize(insert);
      }
    }
    if (!result.ok()) {
      static_cast<void>(c.exec("ROLLBACK"));
      return result;
    }
    return c.exec("COMMIT");
  }

  StoreResult not_a_catalogue(const Connection& c) const {
    if ((sqlite3_extended_errcode(c.db()) & 0xFF) == SQLITE_CORRUPT) {
      return StoreResult::failed(path_ + ": damaged catalogue (" + sqlite3_errmsg(c.db()) + ")");
    }
    return StoreResult::failed(path_ + " is not an orvex catalogue (" + sqlite3_errmsg(c.db()) +
                               ")");
  }

  StoreResult check_format(Connection& c) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c.db(), "SELECT key, value FROM meta", -1, &s, nullptr) != SQLITE_OK) {
      return not_a_catalogue(c);
    }
    std::string format;
    std::string version;
    std::string salt_hex;
    std::string fingerprints;
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const std::string key = column_text(s, 0);
      if (key == "format") format = column_text(s, 1);
      if (key == "schema_version") version = column_text(s, 1);
      if (key == "salt") salt_hex = column_text(s, 1);
      if (key == "fingerprints") fingerprints = column_text(s, 1);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return not_a_catalogue(c);
    if (format != kFormatName) return StoreResult::failed(path_ + " is not an orvex catalogue");
    uint32_t v = 0;
    if (!parse_u32(version, &v)) {
      return StoreResult::failed(path_ + ": damaged catalogue (no schema version)");
    }
    if (v > static_cast<uint32_t>(kSchemaVersion)) {
      return StoreResult::failed(path_ + ": catalogue schema version " + version +
                                 " is newer than this program reads (" +
                                 std::to_string(kSchemaVersion) + ")");
    }
    if (v < static_cast<uint32_t>(kSchemaVersion)) {
      return StoreResult::failed(path_ + ": catalogue schema version " + version +
                                 " is older than " + std::to_string(kSchemaVersion) +
                                 " and has no migration; rebuild it");
    }
    if (salt_hex.size() != 32) return StoreResult::failed(path_ + ": damaged catalogue (salt)");
    uint32_t counted = 0;
    if (!parse_u32(fingerprints, &counted)) {
      return StoreResult::failed(path_ + ": damaged catalogue (no fingerprint count)");
    }
    salt_.clear();
    for (size_t i = 0; i < 32; i += 2) {
      auto nibble = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        return -1;
      };
      const int hi = nibble(salt_hex[i]);
      const int lo = nibble(salt_hex[i + 1]);
      if (hi < 0 || lo < 0) return StoreResult::failed(path_ + ": damaged catalogue (salt)");
      salt_.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    // A truncated file still reads its first pages: its size must hold every page the header
    // counts. Small catalogues are checked in full as well.
    int64_t pages = -1;
    int64_t page_size = -1;
    if (sqlite3_prepare_v2(c.db(), "PRAGMA page_count", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      pages = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(c.db(), "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      page_size = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    std::error_code error;
    const auto file_size = std::filesystem::file_size(path_, error);
    if (pages < 0 || page_size <= 0 || error ||
        static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) > file_size) {
      return StoreResult::failed(path_ + ": damaged catalogue (truncated)");
    }
    constexpr uint64_t kFullCheckBytes = 64u << 20;
    if (file_size <= kFullCheckBytes) {
      std::string check;
      if (sqlite3_prepare_v2(c.db(), "PRAGMA quick_check", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW) {
        check = column_text(s, 0);
      }
      sqlite3_finalize(s);
      if (check != "ok") return StoreResult::failed(path_ + ": damaged catalogue (" + check + ")");
    }
    version_ = static_cast<int>(v);
    return StoreResult::success();
  }

  std::string path_;
  bool read_only_;
  int flags_ = 0;
  int version_ = 0;
  std::vector<uint8_t> salt_;
  std::unique_ptr<Connection> writer_;  // the first connection (the only one when writing)
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Connection>> pool_;
};

}  // namespace

StoreResult open_sqlite_store(const std::string& path, OpenMode mode,
                              std::unique_ptr<CatalogueStore>* out) {
  if (out == nullptr) return StoreResult::failed("no result pointer");
  auto store = std::make_unique<SqliteStore>(path, mode == OpenMode::kReadOnly);
  StoreResult result = store->open(mode);
  if (!result.ok()) return result;
  *out = std::move(store);
  return StoreResult::success();
}

}  // namespace orvex::catalogue
