// Fingerprint index and matcher of the local catalogue.
//
// Index: the first kIndexedItems items of every stored fingerprint, each reduced to its top
// kHashBits bits, in one sorted array of (hash, track) pairs. A query votes for the tracks that
// share hashes with it; the best-voted tracks are then aligned with the query by an offset
// histogram (matching top bits of items at every pair of positions) and compared bit by bit over
// their whole overlap. The score comes from the bit error rate and the share of the query the
// overlap covers; below the threshold a track is no match, so audio that is not in the catalogue
// finds nothing.
//
// The index is built once from the store and read by any number of threads afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "lookup/catalogue/catalogue_store.h"

namespace orvex::catalogue {

inline constexpr size_t kIndexedItems = 256;
inline constexpr uint32_t kHashBits = 24;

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
  // Reads every fingerprint of the store.
  StoreResult build(CatalogueStore& store);
  [[nodiscard]] size_t tracks() const { return track_ids_.size(); }
  [[nodiscard]] size_t entries() const { return entries_.size(); }
  // Memory the index holds.
  [[nodiscard]] size_t bytes() const {
    return entries_.capacity() * sizeof(uint64_t) + track_ids_.capacity() * sizeof(int64_t);
  }

  // Tracks matching the query, best first, at most limit of them.
  StoreResult search(CatalogueStore& store, const std::vector<uint32_t>& query, size_t limit,
                     std::vector<FingerprintHit>* out) const;

  // Adds one fingerprint (used by build; also lets a test build an index by hand).
  void add(int64_t track_id, const std::vector<uint32_t>& items);
  void finish();

 private:
  std::vector<uint64_t> entries_;  // hash << 32 | dense track number, sorted
  std::vector<int64_t> track_ids_;
};

}  // namespace orvex::catalogue
