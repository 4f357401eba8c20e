// Fingerprint index and matcher of the local catalogue.
//
// Index: the first kIndexedItems items of every stored fingerprint, each reduced to its top
// kHashBits bits and kept once per track. The hashes are grouped into buckets by their top bits
// (a bucket offset table and one array of 4-byte entries, each the rest of the hash above a
// dense track number), so a query hash costs one bucket read. A query votes for the tracks that
// share hashes with it; the best-voted tracks are then aligned with the query by an offset
// histogram (matching top bits of items at every pair of positions) and compared bit by bit over
// their whole overlap. The score comes from the bit error rate and the share of the query the
// overlap covers; below the threshold a track is no match, so audio that is not in the catalogue
// finds nothing.
//
// Reading every fingerprint of a large catalogue takes long, so the index is saved in a file
// beside the catalogue and read back in one pass by later opens while the catalogue's
// fingerprints are the ones it was made from (the store's stamp says so). The index is built
// once and read by any number of threads afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lookup/catalogue/catalogue_store.h"

namespace orvex::catalogue {

inline constexpr size_t kIndexedItems = 256;
inline constexpr uint32_t kHashBits = 24;
// Fingerprinted tracks from which the index is kept beside the catalogue.
inline constexpr size_t kKeepIndexFrom = 20000;

struct Alignment {
  int32_t offset = 0;    // stored position = query position + offset
  uint32_t overlap = 0;  // items compared
  double ber = 1.0;      // bit error rate over the overlap
};

// Best alignment of two raw fingerprints; overlap 0 when none was found.
Alignment align_fingerprints(const std::vector<uint32_t>& query,
                             const std::vector<uint32_t>& stored);

// Score 0 to 100 of an alignment for a query of query_items; 0 means no match.
uint32_t alignment_score(const Alignment& alignment, size_t query_items);

struct FingerprintHit {
  int64_t track_id = 0;
  uint32_t score = 0;
  Alignment alignment;
};

class FingerprintIndex {
 public:
  // Reads the index saved beside the store's catalogue when it is current; otherwise reads every
  // fingerprint of the store and, when it has at least keep_from of them, saves the index for
  // the next open (a smaller catalogue is indexed in a moment, and one whose folder cannot be
  // written to is simply indexed again next time).
  StoreResult build(CatalogueStore& store, size_t keep_from = kKeepIndexFrom);
  [[nodiscard]] size_t tracks() const { return track_ids_.size(); }
  [[nodiscard]] size_t entries() const { return entries_.size(); }
  // Memory the index holds.
  [[nodiscard]] size_t bytes() const;

  // Tracks matching the query, best first, at most limit of them.
  StoreResult search(CatalogueStore& store, const std::vector<uint32_t>& query, size_t limit,
                     std::vector<FingerprintHit>* out) const;

  // Adds one fingerprint (used by build; also lets a test build an index by hand); once every
  // one is added, finish makes them searchable.
  void add(int64_t track_id, const std::vector<uint32_t>& items);
  void finish();

  // The index in a file, under the stamp of the catalogue state it was made from. save writes a
  // new file and puts it in place at once, so a reader never sees half of one; load returns
  // false, leaving the index empty, for a missing, damaged or stale file.
  [[nodiscard]] bool save(const std::string& path, const std::string& stamp) const;
  [[nodiscard]] bool load(const std::string& path, const std::string& stamp);

 private:
  void clear();

  // Hashes of the added tracks in the order added, and where each track's run ends; finish
  // turns them into the buckets.
  std::vector<uint32_t> added_;
  std::vector<uint64_t> added_ends_;
  uint32_t bucket_bits_ = 0;       // a hash's top bucket_bits_ pick its bucket
  uint32_t track_bits_ = 0;        // an entry's low track_bits_ are the dense track number
  std::vector<uint32_t> offsets_;  // bucket starts in entries_, and the end
  std::vector<uint32_t> entries_;  // rest of the hash << track_bits_ | track, ascending per bucket
  std::vector<int64_t> track_ids_;
};

}  // namespace orvex::catalogue
