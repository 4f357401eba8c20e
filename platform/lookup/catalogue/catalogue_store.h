// Storage of the local catalogue: the records it holds and the one narrow interface every backend
// serves (SQLite today; a server-grade database can follow behind the same calls). The lookup
// component, the fingerprint index and the catalogue tools reach the data only through it.
//
// A store is opened for reading (lookups) or for writing (build, import, synth). Reading calls
// may come from several threads at once; a backend serves each thread from its own connection
// and holds no lock shared by all queries while one runs. Writing calls come from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lookup/catalogue/catalogue_keys.h"

namespace orvex::catalogue {

// Version of the layout this code reads and writes. A catalogue of another version is refused
// at open; an older one can be brought up to date only by an explicit migration.
// Version 2 orders the TOC index by the span from the first track to the lead-out and keeps a
// prefix index for text. Version 3 adds the words of every name with the texts one typo away
// from them, and lets a track be found by its album's artist; older catalogues are refused
// (rebuild them). Version 4 keeps with every track its album's artist key, so that a track of a
// compilation is found by its title and the album's artist through an index, and indexes the
// keys of an album's tracks with them, so that scoring an album reads its index entries only.
// Version 5 keeps the number of tracks with a fingerprint in the meta table, written with every
// such track, so that counting them reads one row instead of every track.
inline constexpr int kSchemaVersion = 5;

// Album TUIs and track TUIs come from disjoint ranges, so that a TUI names one thing.
inline constexpr uint32_t kAlbumTuiBase = 1000000000u;
inline constexpr uint32_t kTrackTuiBase = 2000000000u;

struct Album {
  int64_t id = 0;
  uint32_t tui = 0;
  std::string tui_tag;
  std::string title;
  std::string artist;
  std::string title_key;  // comparison keys, filled by the store
  std::string artist_key;
  uint32_t year = 0;
  std::string album_type;  // "quor_albumtype_*"
  bool compilation = false;
  uint32_t disc = 1;
  uint32_t discs = 1;
  std::string certifier;
  uint32_t popularity = 0;
  uint32_t mui = 0;
  std::string media_id;
  std::vector<uint32_t> toc;  // frame offsets of every track, then the lead-out
  uint32_t track_count = 0;
  std::string source_key;  // what makes an album the same one again when a build is re-run
};

struct Track {
  int64_t id = 0;
  int64_t album_id = 0;
  uint32_t number = 0;
  uint32_t tui = 0;
  std::string tui_tag;
  std::string title;
  std::string artist;
  std::string title_key;  // comparison keys, filled by the store
  std::string artist_key;
  uint32_t year = 0;
  uint32_t duration_ms = 0;
  std::vector<uint32_t> fingerprint;  // raw Chromaprint items; empty when the track has none
  std::string source_key;
};

// A text search: normalized keys of the four fields (empty when absent) and the number of
// candidates wanted from each index.
struct TextQuery {
  std::string album_artist;
  std::string album_title;
  std::string track_artist;
  std::string track_title;
  Spellings spellings;  // of the words of the four keys
  uint32_t limit = 100;
};

struct TextCandidates {
  std::vector<int64_t> album_ids;  // albums whose title or artist matched
  std::vector<int64_t> track_ids;  // tracks whose title or artist matched
};

struct CatalogueCounts {
  uint64_t albums = 0;
  uint64_t tracks = 0;
  uint64_t fingerprints = 0;
};

// Outcome of a store call: ok, not found (a normal answer), or a failure with its message.
struct StoreResult {
  enum class Code { kOk, kNotFound, kFailed };
  Code code = Code::kOk;
  std::string message;
  [[nodiscard]] bool ok() const { return code == Code::kOk; }
  static StoreResult success() { return {}; }
  static StoreResult not_found() { return {Code::kNotFound, {}}; }
  static StoreResult failed(std::string text) { return {Code::kFailed, std::move(text)}; }
};

// Called with (track id, raw fingerprint) for every fingerprinted track.
using FingerprintVisitor = void (*)(void* context, int64_t track_id,
                                    const std::vector<uint32_t>& items);

// A read of several calls: while it lives, the store's calls on the thread that made it share one
// connection and one read transaction, so they see one state of the catalogue and lock the file
// once instead of once per call. Ends on the thread that made it.
class ReadScope {
 public:
  ReadScope() = default;
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
  virtual ~ReadScope() = default;
};

class CatalogueStore {
 public:
  virtual ~CatalogueStore() = default;

  // A read scope for the calling thread; NULL when the backend has none to offer (the calls
  // then work alone, as they do outside a scope). A scope made inside another adds nothing.
  virtual std::unique_ptr<ReadScope> read_scope() = 0;

  [[nodiscard]] virtual int schema_version() const = 0;
  [[nodiscard]] virtual bool read_only() const = 0;
  // The catalogue's secret for TUI tags and media ids (16 bytes).
  [[nodiscard]] virtual const std::vector<uint8_t>& salt() const = 0;

  // Reading.
  virtual StoreResult counts(CatalogueCounts* out) = 0;
  virtual StoreResult album_by_id(int64_t id, Album* out) = 0;
  virtual StoreResult album_by_tui(uint32_t tui, Album* out) = 0;
  virtual StoreResult albums_by_mui(uint32_t mui, std::vector<Album>* out) = 0;
  // Albums with track_count tracks whose span from the first track to the lead-out lies within
  // span_min..span_max frames (at most 1000 of them, in the order they were added).
  virtual StoreResult albums_by_toc_span(uint32_t track_count, uint32_t span_min, uint32_t span_max,
                                         std::vector<Album>* out) = 0;
  virtual StoreResult album_by_source(const std::string& source_key, Album* out) = 0;
  // Tracks of an album ordered by number; with_fingerprints false leaves them empty.
  virtual StoreResult tracks_of_album(int64_t album_id, bool with_fingerprints,
                                      std::vector<Track>* out) = 0;
  // Tracks of an album ordered by number with only what scoring reads filled: id, album id,
  // number and the comparison keys.
  virtual StoreResult track_keys_of_album(int64_t album_id, std::vector<Track>* out) = 0;
  virtual StoreResult track_by_id(int64_t id, bool with_fingerprint, Track* out) = 0;
  virtual StoreResult track_by_tui(uint32_t tui, Track* out) = 0;
  virtual StoreResult track_exists(const std::string& source_key, bool* out) = 0;
  virtual StoreResult text_candidates(const TextQuery& query, TextCandidates* out) = 0;
  virtual StoreResult fingerprint_of(int64_t track_id, std::vector<uint32_t>* out) = 0;
  virtual StoreResult for_each_fingerprint(FingerprintVisitor visit, void* context) = 0;
  // Where the fingerprint index of this catalogue is kept between opens, and a stamp that
  // differs whenever the catalogue's fingerprints may differ from those the kept index was made
  // from. *path is left empty when the backend keeps none (a store opened for writing, whose
  // changes are not settled yet, keeps none).
  virtual StoreResult index_file(std::string* path, std::string* stamp) = 0;

  // Writing (a store opened for writing). insert_* assign id and TUI and write them back.
  virtual StoreResult begin() = 0;
  virtual StoreResult commit() = 0;
  virtual StoreResult rollback() = 0;
  virtual StoreResult insert_album(Album* album) = 0;
  virtual StoreResult update_album(const Album& album) = 0;  // counts, TOC, MUI, media id
  virtual StoreResult insert_track(Track* track) = 0;
};

enum class OpenMode { kReadOnly, kReadWrite, kCreate };

// Opens a SQLite catalogue. kCreate makes a new file (or opens an existing catalogue for
// writing); the others refuse a file that is not a catalogue, a damaged one, or one of another
// schema version, with a message saying which. *out is set only on success.
StoreResult open_sqlite_store(const std::string& path, OpenMode mode,
                              std::unique_ptr<CatalogueStore>* out);

}  // namespace orvex::catalogue
