// Fingerprint index and matcher of the local catalogue.
#include "lookup/catalogue/catalogue_fpindex.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace orvex::catalogue {

namespace {

constexpr uint32_t kAlignBits = 16;      // bits of an item matched when aligning
constexpr size_t kCandidates = 12;       // best-voted tracks that are aligned
constexpr size_t kMaxQueryItems = 2048;  // longer queries are cut (about four minutes)
constexpr uint32_t kMinOverlap = 40;     // about five seconds
constexpr double kMaxBer = 0.30;         // unrelated audio lies near 0.5

uint32_t index_hash(uint32_t item) { return item >> (32 - kHashBits); }
uint32_t align_hash(uint32_t item) { return item >> (32 - kAlignBits); }

double ber_at(const std::vector<uint32_t>& query, const std::vector<uint32_t>& stored,
              int32_t offset, uint32_t* out_overlap) {
  const int64_t q_begin = std::max<int64_t>(0, -static_cast<int64_t>(offset));
  const int64_t q_end = std::min<int64_t>(static_cast<int64_t>(query.size()),
                                          static_cast<int64_t>(stored.size()) - offset);
  if (q_end <= q_begin) {
    *out_overlap = 0;
    return 1.0;
  }
  uint64_t errors = 0;
  for (int64_t i = q_begin; i < q_end; ++i) {
    errors += static_cast<uint64_t>(__builtin_popcount(query[static_cast<size_t>(i)] ^
                                                       stored[static_cast<size_t>(i + offset)]));
  }
  const auto overlap = static_cast<uint32_t>(q_end - q_begin);
  *out_overlap = overlap;
  return static_cast<double>(errors) / (32.0 * overlap);
}

}  // namespace

Alignment align_fingerprints(const std::vector<uint32_t>& query_in,
                             const std::vector<uint32_t>& stored) {
  Alignment best;
  if (query_in.empty() || stored.empty()) return best;
  const std::vector<uint32_t> query(
      query_in.begin(),
      query_in.begin() + static_cast<ptrdiff_t>(std::min(query_in.size(), kMaxQueryItems)));
  // Positions of every top-bits value in the stored fingerprint.
  std::unordered_map<uint32_t, std::vector<uint32_t>> positions;
  positions.reserve(stored.size());
  for (size_t j = 0; j < stored.size(); ++j) {
    positions[align_hash(stored[j])].push_back(static_cast<uint32_t>(j));
  }
  const int64_t span = static_cast<int64_t>(query.size() + stored.size());
  std::vector<uint32_t> histogram(static_cast<size_t>(span), 0);
  for (size_t i = 0; i < query.size(); ++i) {
    auto it = positions.find(align_hash(query[i]));
    if (it == positions.end()) continue;
    for (uint32_t j : it->second) {
      histogram[static_cast<size_t>(static_cast<int64_t>(j) - static_cast<int64_t>(i) +
                                    static_cast<int64_t>(query.size()))] += 1;
    }
  }
  // The strongest few offsets, each checked with its neighbours (a cut that falls between two
  // frames matches the two offsets around it about equally).
  std::vector<size_t> order(histogram.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  const size_t peaks = std::min<size_t>(4, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(peaks), order.end(),
                    [&](size_t a, size_t b) { return histogram[a] > histogram[b]; });
  for (size_t p = 0; p < peaks; ++p) {
    if (histogram[order[p]] < 2) break;
    for (int64_t delta = -1; delta <= 1; ++delta) {
      const auto offset = static_cast<int32_t>(static_cast<int64_t>(order[p]) -
                                               static_cast<int64_t>(query.size()) + delta);
      uint32_t overlap = 0;
      const double ber = ber_at(query, stored, offset, &overlap);
      if (overlap >= std::min<uint32_t>(kMinOverlap, static_cast<uint32_t>(query.size())) &&
          (best.overlap == 0 || ber < best.ber)) {
        best = Alignment{offset, overlap, ber};
      }
    }
  }
  return best;
}

uint32_t alignment_score(const Alignment& alignment, size_t query_items) {
  if (alignment.overlap == 0 || query_items == 0 || alignment.ber > kMaxBer) return 0;
  const size_t needed = std::min<size_t>(query_items, kMinOverlap);
  if (alignment.overlap < needed) return 0;
  const double quality = 1.0 - alignment.ber / kMaxBer;
  const double coverage =
      std::min(1.0, static_cast<double>(alignment.overlap) /
                        static_cast<double>(std::min<size_t>(query_items, kMaxQueryItems)));
  const double score = 100.0 * (0.5 + 0.5 * quality) * (0.6 + 0.4 * coverage);
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(std::min(100.0, score))));
}

void FingerprintIndex::add(int64_t track_id, const std::vector<uint32_t>& items) {
  const auto dense = static_cast<uint64_t>(track_ids_.size());
  track_ids_.push_back(track_id);
  const size_t n = std::min(items.size(), kIndexedItems);
  const size_t first = entries_.size();
  for (size_t i = 0; i < n; ++i) {
    entries_.push_back(static_cast<uint64_t>(index_hash(items[i])) << 32 | dense);
  }
  // Each hash once per track: repeated items (sustained notes, silence) would outvote the rest.
  std::sort(entries_.begin() + static_cast<ptrdiff_t>(first), entries_.end());
  entries_.erase(std::unique(entries_.begin() + static_cast<ptrdiff_t>(first), entries_.end()),
                 entries_.end());
}

void FingerprintIndex::finish() {
  std::sort(entries_.begin(), entries_.end());
  entries_.shrink_to_fit();
}

StoreResult FingerprintIndex::build(CatalogueStore& store) {
  entries_.clear();
  track_ids_.clear();
  StoreResult result = store.for_each_fingerprint(
      [](void* context, int64_t track_id, const std::vector<uint32_t>& items) {
        static_cast<FingerprintIndex*>(context)->add(track_id, items);
      },
      this);
  finish();
  return result;
}

StoreResult FingerprintIndex::search(CatalogueStore& store, const std::vector<uint32_t>& query,
                                     size_t limit, std::vector<FingerprintHit>* out) const {
  out->clear();
  if (query.empty() || track_ids_.empty()) return StoreResult::success();
  const size_t n = std::min(query.size(), kMaxQueryItems);
  // Votes per track; each query hash counts once.
  std::vector<uint32_t> hashes(query.begin(), query.begin() + static_cast<ptrdiff_t>(n));
  for (uint32_t& h : hashes) h = index_hash(h);
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  std::unordered_map<uint32_t, uint32_t> votes;
  for (uint32_t h : hashes) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), static_cast<uint64_t>(h) << 32);
    for (; it != entries_.end() && (*it >> 32) == h; ++it) {
      votes[static_cast<uint32_t>(*it & 0xFFFFFFFFu)] += 1;
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> ranked(votes.begin(), votes.end());
  const size_t keep = std::min(ranked.size(), kCandidates);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(keep), ranked.end(),
                    [](const auto& a, const auto& b) {
                      return a.second != b.second ? a.second > b.second : a.first < b.first;
                    });
  ranked.resize(keep);
  std::vector<uint32_t> stored;
  for (const auto& [dense, count] : ranked) {
    const int64_t track_id = track_ids_[dense];
    StoreResult result = store.fingerprint_of(track_id, &stored);
    if (result.code == StoreResult::Code::kNotFound) continue;
    if (!result.ok()) return result;
    FingerprintHit hit;
    hit.track_id = track_id;
    hit.alignment = align_fingerprints(query, stored);
    hit.score = alignment_score(hit.alignment, query.size());
    if (hit.score > 0) out->push_back(hit);
  }
  std::sort(out->begin(), out->end(), [](const FingerprintHit& a, const FingerprintHit& b) {
    return a.score != b.score ? a.score > b.score : a.track_id < b.track_id;
  });
  if (out->size() > limit) out->resize(limit);
  return StoreResult::success();
}

}  // namespace orvex::catalogue
