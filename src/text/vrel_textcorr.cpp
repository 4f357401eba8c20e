// Text correlation through the caches of a query, and the record comparers built on it.
#include "text/vrel_textcorr.h"

#include <atomic>

#include "support/xrt_error.h"
#include "support/xrt_hashmap.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_sync.h"
#include "text/xrt_string_similarity.h"
#include "text/xrt_textcorr_normalize.h"

namespace orvex {

namespace {

// Scores how alike two texts are, remembers the results, and combines such scores into verdicts on
// artists, albums, titles and whole tracks. A score request looks in a hash map first; on a miss
// it compares the raw texts, may compare their normalized forms as well, and stores the result.
// Both caches belong to TextCorr, are made on first use and can be shared by threads. The track
// score passes one TrackScore record through its steps in a fixed order, because later steps read
// and change what earlier ones left there.
constexpr const char* kUnit = "vrel_textcorr";
constexpr uint32_t kTextcorrMagic = 0x7E47C0AAu;
// Score cache: thread-safe, an existing key may be overwritten.
constexpr uint32_t kScoreCacheFlags = kXrtContainerThreadSafe | kXrtHashmapOverwrite;
// Normalization cache: thread-safe, case-sensitive keys.
constexpr uint32_t kNormCacheFlags = kXrtContainerThreadSafe | kXrtHashtableCaseSensitive;
// Marks a byte of a cached value whose mode has not been scored. It lies above 100, which the
// comparers treat as a full match.
constexpr uint32_t kNotComputed = 0xFFu;

}  // namespace

struct TextCorr {
  uint32_t magic = kTextcorrMagic;
  // Guards the creation of the caches on first use; readers see them through the atomics, so the
  // caches are freed by vrel_textcorr_destroy rather than by owners.
  volatile uint32_t create_lock = 0;
  // A null slot means that the cache has not been needed yet.
  std::atomic<XrtStringmap*> normalized{nullptr};
  std::atomic<XrtHashmap*> scores{nullptr};
  // Makes the read, merge and store of a score value one step, so that two threads storing
  // different modes of one key keep both bytes.
  Owner<XrtCritsec> store_lock;
};

namespace {

bool valid(const TextCorr* textcorr) {
  return textcorr != nullptr && textcorr->magic == kTextcorrMagic;
}

bool absent(const char* text) { return xrt_string_is_empty(text); }

// Bytes are read as unsigned, so the hash does not depend on the signedness of char, and the
// arithmetic wraps at 32 bits. The text "a" gives 5381 * 33 + 97 = 177670; NULL and the empty text
// both give 5381.
uint32_t djb2(const char* text) {
  uint32_t hash = 5381;
  if (text == nullptr) return hash;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    hash = hash * 33u + *p;
  }
  return hash;
}

// The cache held in slot, made by create on first use; the creation is guarded so that one
// thread makes it and the others see it through the slot.
template <typename Map, typename Create>
Status cache_of(TextCorr* textcorr, std::atomic<Map*>* slot, Create create, Map** out_map) {
  // This acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the finished map. It spares the lock once the cache exists.
  Map* map = slot->load(std::memory_order_acquire);
  if (map == nullptr) {
    ScopedLock guard(&textcorr->create_lock);
    // A second look under the lock catches a map that another thread made in between; without it
    // that map would be replaced and lost. If create fails, the slot stays null and a later call
    // tries again.
    map = slot->load(std::memory_order_acquire);
    if (map == nullptr) {
      Status status = create(&map);
      if (!status.ok()) return status;
      slot->store(map, std::memory_order_release);
    }
  }
  *out_map = map;
  return kOk;
}

Status normalization_cache(TextCorr* textcorr, XrtStringmap** out_map) {
  return cache_of(
      textcorr, &textcorr->normalized,
      [](XrtStringmap** map) { return xrt_stringmap_create(map, kNormCacheFlags); }, out_map);
}

Status score_cache(TextCorr* textcorr, XrtHashmap** out_map) {
  return cache_of(
      textcorr, &textcorr->scores,
      [](XrtHashmap** map) { return xrt_hashmap_create(map, kScoreCacheFlags, nullptr); }, out_map);
}

// Score of two texts that may be absent (0 then); errors as vrel_textcorr_score.
Status score_of(TextCorr* textcorr, const char* a, const char* b, uint32_t mode,
                uint32_t* out_score) {
  if (absent(a) || absent(b)) {
    *out_score = 0;
    return kOk;
  }
  return vrel_textcorr_score(textcorr, a, b, mode, out_score);
}

// Prefix match that reads a failure as false.
bool prefix_match(TextCorr* textcorr, const char* a, const char* b) {
  bool match = false;
  return vrel_textcorr_prefix_match(textcorr, a, b, &match).ok() && match;
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t max_u32(uint32_t a, uint32_t b) { return a > b ? a : b; }

}  // namespace

Status vrel_textcorr_create(TextCorr** out_textcorr) {
  if (out_textcorr == nullptr) return ORVEX_FAIL(kTextcorrInvalidArg);
  Owner<TextCorr> textcorr(create<TextCorr>());
  if (textcorr == nullptr) return ORVEX_FAIL(kTextcorrNoMemory);
  // On an early return the Owner releases the record. Whatever the reason, a lock that cannot be
  // made is reported as out of memory.
  if (!xrt_critsec_create(textcorr->store_lock.out()).ok()) return ORVEX_FAIL(kTextcorrNoMemory);
  *out_textcorr = textcorr.release();
  return kOk;
}

Status vrel_textcorr_destroy(TextCorr* textcorr) {
  if (textcorr == nullptr) return kOk;
  if (!valid(textcorr)) return ORVEX_FAIL(kTextcorrInvalidArg);
  // Texts handed out by vrel_textcorr_normalized belong to this map, so callers must be done with
  // them, and no thread may still be using the object.
  xrt_stringmap_destroy(textcorr->normalized.load()).ignore();
  xrt_hashmap_destroy(textcorr->scores.load()).ignore();
  textcorr->magic = 0;
  destroy(textcorr);
  return kOk;
}

// Adding the two hashes makes the key independent of order: (a, b) and (b, a) reach the same
// cached value.
uint32_t vrel_textcorr_score_key(const char* a, const char* b) { return djb2(a) + djb2(b); }

// An absent text is an error here, whereas the score call answers it with 0. The text returned
// belongs to the cache and must not be freed by the caller.
Status vrel_textcorr_normalized(TextCorr* textcorr, const char* text, const char** out_key) {
  if (!valid(textcorr) || absent(text) || out_key == nullptr) {
    return ORVEX_FAIL(kTextcorrInvalidArg);
  }
  XrtStringmap* cache = nullptr;
  Status status = normalization_cache(textcorr, &cache);
  if (!status.ok()) return status;
  const char* key = nullptr;
  if (xrt_stringmap_get(cache, text, 0, &key).ok() && key != nullptr) {
    *out_key = key;
    return kOk;
  }
  char* computed = nullptr;
  // Failures of the normalizer and the containers are logged where they arise.
  status = xrt_textcorr_normalize(text, NORM_CORRELATION, &computed);
  if (!status.ok()) return status;
  status = xrt_stringmap_set(cache, text, computed);
  xrt_string_free(computed);
  if (!status.ok()) return status;
  // The computed text has just been freed, so the result has to be read back from the cache, which
  // holds the text that callers may keep using.
  status = xrt_stringmap_get(cache, text, 0, &key);
  if (!status.ok()) return status;
  *out_key = key;
  return kOk;
}

Status vrel_textcorr_score(TextCorr* textcorr, const char* a, const char* b, uint32_t mode,
                           uint32_t* out_score) {
  if (!valid(textcorr) || out_score == nullptr || mode > kTextcorrPerWord) {
    return ORVEX_FAIL(kTextcorrInvalidArg);
  }
  if (absent(a) || absent(b)) {
    *out_score = 0;
    return kOk;
  }
  XrtHashmap* cache = nullptr;
  Status status = score_cache(textcorr, &cache);
  if (!status.ok()) return status;

  const uint32_t key = vrel_textcorr_score_key(a, b);
  // Each mode has its own byte in the cached value. For mode 1 the shift is 8, so 0xFFFF46FF
  // yields 0x46, a score of 70; a byte of 0xFF there would mean that the score must be computed.
  const uint32_t shift = 8 * mode;
  uint32_t value = 0xFFFFFFFFu;
  // A key that is not in the cache is read as a value with no mode computed.
  if (!xrt_hashmap_get(cache, key, &value).ok()) value = 0xFFFFFFFFu;
  const uint32_t cached = (value >> shift) & 0xFFu;
  if (cached != kNotComputed) {
    *out_score = cached;
    return kOk;
  }

  uint32_t score = xrt_string_similarity(a, b, mode, nullptr, nullptr);
  // A raw score of 0 or 100 is taken as final, which saves the normalization. In between, the
  // normalized forms are compared too and the better result counts: 60 raw and 90 normalized give
  // 90.
  if (score >= 1 && score <= 99) {
    const char* key_a = nullptr;
    const char* key_b = nullptr;
    status = vrel_textcorr_normalized(textcorr, a, &key_a);
    if (!status.ok()) return status;
    status = vrel_textcorr_normalized(textcorr, b, &key_b);
    if (!status.ok()) return status;
    score = max_u32(score, xrt_string_similarity(key_a, key_b, mode, nullptr, nullptr));
  }
  {
    // Another mode of this key may have been stored since the read above.
    ScopedLock guard(textcorr->store_lock);
    if (!xrt_hashmap_get(cache, key, &value).ok()) value = 0xFFFFFFFFu;
    // Clears and refills this mode's byte only: 0xFFFFFFFF with mode 1 and score 70 becomes
    // 0xFFFF46FF.
    value = (value & ~(0xFFu << shift)) | (score << shift);
    status = xrt_hashmap_set(cache, key, value);
  }
  // A score that could not be stored is reported as a failure, and out_score stays unwritten.
  if (!status.ok()) return status;
  *out_score = score;
  return kOk;
}

// Reads the packed value without computing a score or creating the cache. A byte of 0xFF in it
// means that this mode has not been scored, so callers must test for that before using the byte.
Status vrel_textcorr_cached_scores(TextCorr* textcorr, const char* a, const char* b,
                                   uint32_t* out_value) {
  if (!valid(textcorr) || out_value == nullptr) return ORVEX_FAIL(kTextcorrInvalidArg);
  XrtHashmap* cache = textcorr->scores.load(std::memory_order_acquire);
  uint32_t value = 0;
  if (cache == nullptr || !xrt_hashmap_get(cache, vrel_textcorr_score_key(a, b), &value).ok()) {
    return kTextcorrNotFound;
  }
  *out_value = value;
  return kOk;
}

Status vrel_textcorr_prefix_match(TextCorr* textcorr, const char* a, const char* b,
                                  bool* out_match) {
  if (!valid(textcorr) || out_match == nullptr) return ORVEX_FAIL(kTextcorrInvalidArg);
  *out_match = false;
  if (absent(a) || absent(b)) return kOk;
  const char* key_a = nullptr;
  const char* key_b = nullptr;
  // A text that cannot be normalized counts as no match; the call itself still succeeds.
  if (!vrel_textcorr_normalized(textcorr, a, &key_a).ok() ||
      !vrel_textcorr_normalized(textcorr, b, &key_b).ok()) {
    return kOk;
  }
  const char* end_a = key_a;
  const char* end_b = key_b;
  const size_t equal = xrt_string_common_prefix(key_a, key_b, &end_a, &end_b);
  if (*end_a != '\0' && *end_b != '\0') {
    // The comparison stopped at a differing character: the positions are after it.
    uint32_t code_point = 0;
    // A byte that does not decode is stepped over singly, so that the position still advances.
    if (!xrt_utf8_next(&end_a, &code_point).ok()) ++end_a;
    if (!xrt_utf8_next(&end_b, &code_point).ok()) ++end_b;
  }
  if (equal < 2) return kOk;
  const auto next_a = static_cast<unsigned char>(*end_a);
  const auto next_b = static_cast<unsigned char>(*end_b);
  // One key has ended and the other ends too or goes on with a space or control character, so the
  // shared part closes at a word boundary. For "love" and "love song" the next bytes are 0 and 32,
  // which is a match.
  if ((next_a == 0 && next_b < 33) || (next_b == 0 && next_a < 33)) {
    *out_match = true;
    return kOk;
  }
  // Otherwise the shared part must make up at least 60 percent of the shorter key, in integer
  // division: 6 of 9 gives 66 and matches, 5 of 9 gives 55 and does not.
  const size_t shorter = min_u32(static_cast<uint32_t>(xrt_string_length(key_a)),
                                 static_cast<uint32_t>(xrt_string_length(key_b)));
  *out_match = shorter > 0 && equal * 100 / shorter >= 60;
  return kOk;
}

Status vrel_textcorr_artist_score(TextCorr* textcorr, const MetadataBlock* a,
                                  const MetadataBlock* b, uint32_t* out_score) {
  if (!valid(textcorr) || a == nullptr || b == nullptr || out_score == nullptr) {
    return ORVEX_FAIL(kTextcorrInvalidArg);
  }
  // Like fields come first, then album artist against track artist both ways, so a name filed
  // under the other field is still found. A pair with an absent side scores 0 and cannot lower the
  // best.
  const char* const pairs[4][2] = {{a->album_artist, b->album_artist},
                                   {a->track_artist, b->track_artist},
                                   {a->album_artist, b->track_artist},
                                   {a->track_artist, b->album_artist}};
  uint32_t best = 0;
  for (const auto& pair : pairs) {
    uint32_t score = 0;
    Status status = score_of(textcorr, pair[0], pair[1], kTextcorrPerWord, &score);
    if (!status.ok()) return status;
    best = max_u32(best, score);
    if (score == 100) break;
  }
  *out_score = best;
  return kOk;
}

Status vrel_textcorr_album_score(TextCorr* textcorr, const MetadataBlock* a, const MetadataBlock* b,
                                 uint32_t* out_score) {
  if (!valid(textcorr) || a == nullptr || b == nullptr || out_score == nullptr) {
    return ORVEX_FAIL(kTextcorrInvalidArg);
  }
  return score_of(textcorr, a->album_title, b->album_title, kTextcorrWholeText, out_score);
}

Status vrel_textcorr_title_score(TextCorr* textcorr, const char* a, const char* b,
                                 uint32_t* out_score) {
  if (!valid(textcorr) || out_score == nullptr) return ORVEX_FAIL(kTextcorrInvalidArg);
  uint32_t score = 0;
  Status status = score_of(textcorr, a, b, kTextcorrWholeText, &score);
  if (!status.ok()) return status;
  // A prefix match lifts a weak title to 85 but never lowers a better one; testing the score first
  // avoids needless normalization.
  if (score < 85 && prefix_match(textcorr, a, b)) score = 85;
  *out_score = score;
  return kOk;
}

Status vrel_textcorr_same_metadata(TextCorr* textcorr, const MetadataBlock* a,
                                   const MetadataBlock* b, bool* out_same) {
  if (!valid(textcorr) || a == nullptr || b == nullptr || out_same == nullptr) {
    return ORVEX_FAIL(kTextcorrInvalidArg);
  }
  struct Field {
    const char* a;
    const char* b;
    uint32_t mode;
  };
  const Field fields[4] = {{a->album_artist, b->album_artist, kTextcorrPerWord},
                           {a->track_artist, b->track_artist, kTextcorrPerWord},
                           {a->album_title, b->album_title, kTextcorrWholeText},
                           {a->track_title, b->track_title, kTextcorrWholeText}};
  for (const Field& field : fields) {
    // A field absent on both sides says nothing and is passed over, so two blocks without any
    // texts count as the same. Absent on one side only, it scores 0 and makes them differ. Disc
    // and track numbers are not compared.
    if (absent(field.a) && absent(field.b)) continue;
    uint32_t score = 0;
    Status status = score_of(textcorr, field.a, field.b, field.mode, &score);
    if (!status.ok()) return status;
    if (score != 100) {
      *out_same = false;
      return kOk;
    }
  }
  *out_same = true;
  return kOk;
}

namespace {

// The partial scores of a track score as its steps build them, and what later steps read back:
// the pair of texts that gave the best artist score and the candidate title that was compared.
struct TrackScore {
  uint32_t artist = 0;
  uint32_t album = 0;
  uint32_t title = 0;
  // Set together with the artist score, so both are non-null whenever that score is above 0.
  const char* best_file_artist = nullptr;
  const char* best_candidate_artist = nullptr;
  const char* candidate_title = nullptr;
  // Tells an artist score of 0 from a real comparison apart from a 0 for lack of anything to
  // compare; adjust_album_agreement depends on the difference.
  bool artist_compared = false;
};

// The three blocks a track score compares: the file's tags, the file's path, the candidate.
struct TrackBlocks {
  const MetadataBlock& tags;
  const MetadataBlock& path;
  const MetadataBlock& candidate;
};

// 1. Artist: each present candidate artist against the file's artists, while below 100.
Status score_track_artist(TextCorr* textcorr, const TrackBlocks& b, bool extended, TrackScore& s) {
  const char* const candidate_artists[2] = {b.candidate.album_artist, b.candidate.track_artist};
  const char* const file_artists[4] = {b.tags.album_artist, b.tags.track_artist,
                                       b.path.album_artist, b.path.track_artist};
  // Only the extended score also draws on the artists parsed from the path, which come last in the
  // array.
  const int file_artist_count = extended ? 4 : 2;
  for (const char* candidate_artist : candidate_artists) {
    if (absent(candidate_artist)) continue;
    for (int i = 0; i < file_artist_count && s.artist < 100; ++i) {
      if (absent(file_artists[i])) continue;
      uint32_t score = 0;
      ORVEX_TRY(vrel_textcorr_score(textcorr, file_artists[i], candidate_artist, kTextcorrPerWord,
                                    &score));
      s.artist_compared = true;
      // The strict comparison keeps the first of equally good pairs, so tags win over path values
      // for the same candidate artist.
      if (score > s.artist) {
        s.artist = score;
        s.best_file_artist = file_artists[i];
        s.best_candidate_artist = candidate_artist;
      }
    }
    if (s.artist >= 100) break;
  }
  return kOk;
}

// Steps 2 and 3: the candidate's text (when present) against the tags whole text, then, extended
// and below 100, against the path per word.
Status score_track_field(TextCorr* textcorr, const char* tags, const char* path,
                         const char* candidate, bool extended, uint32_t* out_score) {
  // The score is left as the caller set it, which is 0 for the track score.
  if (absent(candidate)) return kOk;
  ORVEX_TRY(score_of(textcorr, tags, candidate, kTextcorrWholeText, out_score));
  if (extended && *out_score < 100) {
    uint32_t score = 0;
    ORVEX_TRY(score_of(textcorr, path, candidate, kTextcorrPerWord, &score));
    *out_score = max_u32(*out_score, score);
  }
  return kOk;
}

// 4. Track number (two absent numbers are equal).
void apply_track_number(const TrackBlocks& b, TrackScore& s) {
  const bool same_track_number = b.tags.track_number == b.candidate.track_number;
  // With no artist or album evidence, an equal number supports the title: 50 becomes 80, 70 is
  // capped at 90, and 90 or more becomes 100.
  if (s.artist + s.album == 0 && same_track_number) {
    s.title = s.title >= 90 ? 100 : min_u32(s.title + 30, 90);
  } else if (b.tags.track_number != 0 && !same_track_number) {
    s.title = min_u32(s.title, 90);
  }
}

// 5 a) A partial artist match that is a prefix of the other.
void adjust_partial_artist(TextCorr* textcorr, TrackScore& s) {
  if (s.artist > 0 && s.artist < 75 &&
      prefix_match(textcorr, s.best_file_artist, s.best_candidate_artist)) {
    // An artist of 20 becomes 70 and one of 30 stops at 75, the level that the following steps
    // read as agreement. This step therefore has to run before them.
    s.artist = min_u32(s.artist + 50, 75);
  }
}

// 5 b) A partial title match that is a prefix of the other, when artist or album agree (or
//      neither could be compared).
void adjust_partial_title(TextCorr* textcorr, const TrackBlocks& b, TrackScore& s) {
  // Goes on when artist or album reaches 75, or when both are 0. A weak but non-zero score with
  // neither at 75 speaks against the candidate.
  if (s.artist < 75 && s.album < 75 && s.artist + s.album != 0) return;
  if (s.title >= 1 && s.title <= 85 &&
      prefix_match(textcorr, b.tags.track_title, s.candidate_title)) {
    // A title of 20 becomes 70 through the prefix, and 90 if the track numbers are equal as well.
    s.title = min_u32(s.title + 50, 85);
    if (b.tags.track_number == b.candidate.track_number) s.title = min_u32(s.title + 30, 90);
  }
}

// 5 c) The album agrees, or could not be compared while the title agrees.
void adjust_album_agreement(const TrackBlocks& b, TrackScore& s) {
  const bool same_track_number = b.tags.track_number == b.candidate.track_number;
  if (s.album >= 75) {
    if (s.title < 75 && same_track_number) {
      // With the album agreeing and the numbers equal, a missing title is accepted at 75, while a
      // poor one gains 30 up to the same limit: 30 becomes 60.
      s.title = absent(b.tags.track_title) ? 75 : min_u32(s.title + 30, 75);
    } else if (s.title >= 75 && s.artist < 75 && absent(b.tags.album_artist)) {
      // Only a file whose tags lack an album artist gets this help: an artist of 10 becomes 60.
      s.artist = min_u32(s.artist + 50, 75);
    }
  } else if (s.album == 0 && s.title >= 75 && (s.artist >= 85 || s.artist == 0)) {
    // The album score is assumed only where a title is missing on one side. Two album titles that
    // were compared and scored 0 keep their 0.
    if (absent(b.tags.album_title) || absent(b.candidate.album_title)) {
      s.album = same_track_number ? 75 : 50;
    }
    // A neutral 50 stands in for an artist that was never compared; one that was compared and
    // scored 0 stays at 0.
    if (s.artist == 0 && !s.artist_compared) s.artist = 50;
  }
}

// 5 d) Artist and title swapped in the file's tags.
Status adjust_swapped_tags(TextCorr* textcorr, const TrackBlocks& b, TrackScore& s) {
  if (absent(b.tags.track_artist) || absent(b.tags.track_title) ||
      absent(b.candidate.track_title) || absent(b.candidate.track_artist)) {
    return kOk;
  }
  uint32_t swapped_title = 0;
  ORVEX_TRY(vrel_textcorr_score(textcorr, b.tags.track_artist, b.candidate.track_title,
                                kTextcorrWholeText, &swapped_title));
  // The crossed title must reach 75 and be no worse than the title score adjusted so far,
  // otherwise the second comparison is not made.
  if (swapped_title < 75 || swapped_title < s.title) return kOk;
  uint32_t swapped_artist = 0;
  ORVEX_TRY(vrel_textcorr_score(textcorr, b.tags.track_title, b.candidate.track_artist,
                                kTextcorrPerWord, &swapped_artist));
  // Both crossed scores must hold before either is used, so artist and title are replaced
  // together. With artist 30 and title 40, crossed scores of 90 and 100 take over.
  if (swapped_artist >= 75 && swapped_artist >= s.artist) {
    s.artist = swapped_artist;
    s.title = swapped_title;
  }
  return kOk;
}

// 6. Disc number.
void apply_disc_number(const TrackBlocks& b, TrackScore& s) {
  // Two absent disc numbers earn nothing here, unlike absent track numbers above. An album score
  // of 0 can still become 10.
  if (b.tags.disc_number != 0 && b.tags.disc_number == b.candidate.disc_number) {
    s.album = min_u32(s.album + 10, 100);
  }
}

// 7. Weighted result.
uint32_t weighted_track_score(const TrackScore& s, bool main_canon, bool extended) {
  // The weights add up to 8, so the result stays within 100, and the division rounds down. Artist
  // 100, title 90 and album 75 give 735 / 8 = 91.
  if (!extended && main_canon) return (3 * s.artist + 4 * s.title + s.album) / 8;
  // Extended scoring comes here whatever main_canon says. The same scores give (75 + 180 + 100) /
  // 4 = 88.
  return (s.album + 2 * s.title + s.artist) / 4;
}

}  // namespace

Status vrel_textcorr_track_score(TextCorr* textcorr, const MetadataBlock* file_tags,
                                 const MetadataBlock* file_path, const MetadataBlock* candidate,
                                 bool main_canon, bool extended, uint32_t* out_score) {
  if (!valid(textcorr) || file_tags == nullptr || file_path == nullptr || candidate == nullptr ||
      out_score == nullptr) {
    return ORVEX_FAIL(kTextcorrInvalidArg);
  }
  const TrackBlocks blocks{*file_tags, *file_path, *candidate};
  TrackScore s;
  // Artist, album and title must be scored before the adjustments, which read all three. An error
  // in any step returns before out_score is written.
  ORVEX_TRY(score_track_artist(textcorr, blocks, extended, s));
  ORVEX_TRY(score_track_field(textcorr, file_tags->album_title, file_path->album_title,
                              candidate->album_title, extended, &s.album));
  if (!absent(candidate->track_title)) s.candidate_title = candidate->track_title;
  ORVEX_TRY(score_track_field(textcorr, file_tags->track_title, file_path->track_title,
                              candidate->track_title, extended, &s.title));
  apply_track_number(blocks, s);
  if (extended) {
    adjust_partial_artist(textcorr, s);
    adjust_partial_title(textcorr, blocks, s);
    adjust_album_agreement(blocks, s);
    ORVEX_TRY(adjust_swapped_tags(textcorr, blocks, s));
  }
  // The disc bonus comes after the adjustments, so it cannot lift an album over the 75 that they
  // test for.
  apply_disc_number(blocks, s);
  *out_score = weighted_track_score(s, main_canon, extended);
  return kOk;
}

}  // namespace orvex
