// Fingerprint index and matcher of the local catalogue.
#include "lookup/catalogue/catalogue_fpindex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

namespace orvex::catalogue {

namespace {

constexpr uint32_t kAlignBits = 16;      // bits of an item matched when aligning
constexpr size_t kCandidates = 12;       // best-voted tracks that are aligned
constexpr uint64_t kVoteRatio = 8;       // ... unless the best has this many times their votes
constexpr size_t kMaxQueryItems = 2048;  // longer queries are cut (about four minutes)
constexpr uint32_t kMinOverlap = 40;     // about five seconds
constexpr double kMaxBer = 0.30;         // unrelated audio lies near 0.5
// Entries and bucket offsets are 4 bytes: an index holds at most this many hashes (about
// sixteen million fingerprinted tracks); tracks beyond it are not indexed.
constexpr uint64_t kMaxEntries = 0xFFFFFFFFu;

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

// (top bits << 32 | position) of every item, sorted: items with the same top bits side by side,
// by position. A radix sort of the two bytes of the top bits, each pass stable.
std::vector<uint64_t> keyed_positions(const std::vector<uint32_t>& items) {
  static_assert(kAlignBits == 16, "two radix passes of one byte each");
  std::vector<uint64_t> keyed(items.size());
  std::vector<uint64_t> by_low(items.size());
  std::array<size_t, 257> low{};
  std::array<size_t, 257> high{};
  for (uint32_t item : items) {
    const uint32_t h = align_hash(item);
    low[(h & 0xFFu) + 1] += 1;
    high[(h >> 8) + 1] += 1;
  }
  for (size_t k = 1; k < low.size(); ++k) {
    low[k] += low[k - 1];
    high[k] += high[k - 1];
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const uint32_t h = align_hash(items[i]);
    by_low[low[h & 0xFFu]++] = static_cast<uint64_t>(h) << 32 | static_cast<uint64_t>(i);
  }
  for (uint64_t k : by_low) keyed[high[(k >> 40) & 0xFFu]++] = k;
  return keyed;
}

// Sorts numbers below 2^bits, a byte at a time from the lowest (a radix sort: the voters of a
// search in a large index are thousands).
void sort_numbers(std::vector<uint32_t>* numbers, uint32_t bits) {
  std::vector<uint32_t> other(numbers->size());
  for (uint32_t shift = 0; shift < bits; shift += 8) {
    std::array<size_t, 257> starts{};
    for (uint32_t n : *numbers) starts[((n >> shift) & 0xFFu) + 1] += 1;
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    for (uint32_t n : *numbers) other[starts[(n >> shift) & 0xFFu]++] = n;
    numbers->swap(other);
  }
}

// The query cut to the items that are compared.
std::vector<uint32_t> query_items(const std::vector<uint32_t>& query) {
  return {query.begin(),
          query.begin() + static_cast<ptrdiff_t>(std::min(query.size(), kMaxQueryItems))};
}

// align_fingerprints with the (cut) query's keyed positions already made, so that a search
// makes them once for all its candidates.
Alignment align_keyed(const std::vector<uint32_t>& query, const std::vector<uint64_t>& q,
                      const std::vector<uint32_t>& stored) {
  Alignment best;
  if (query.empty() || stored.empty()) return best;
  // Every pair of positions whose items share their top bits votes for its offset: the two
  // sides sorted by top bits are walked together, one run of equal bits at a time.
  const std::vector<uint64_t> s = keyed_positions(stored);
  const int64_t span = static_cast<int64_t>(query.size() + stored.size());
  std::vector<uint32_t> histogram(static_cast<size_t>(span), 0);
  size_t qi = 0;
  size_t si = 0;
  while (qi < q.size() && si < s.size()) {
    const uint64_t qh = q[qi] >> 32;
    const uint64_t sh = s[si] >> 32;
    if (qh != sh) {
      (qh < sh ? qi : si) += 1;
      continue;
    }
    size_t q_end = qi;
    while (q_end < q.size() && (q[q_end] >> 32) == qh) ++q_end;
    size_t s_end = si;
    while (s_end < s.size() && (s[s_end] >> 32) == sh) ++s_end;
    for (size_t a = qi; a < q_end; ++a) {
      const auto i = static_cast<int64_t>(q[a] & 0xFFFFFFFFu);
      for (size_t b = si; b < s_end; ++b) {
        const auto j = static_cast<int64_t>(s[b] & 0xFFFFFFFFu);
        histogram[static_cast<size_t>(j - i + static_cast<int64_t>(query.size()))] += 1;
      }
    }
    qi = q_end;
    si = s_end;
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

// The saved index: this header, the stamp, then the bucket offsets, the entries and the track
// ids, in the byte order of the machine that wrote it (the header says which).
constexpr char kMagic[8] = {'o', 'r', 'v', 'x', 'f', 'p', 'i', '1'};
constexpr uint32_t kByteOrder = 0x01020304u;
constexpr uint32_t kMaxStamp = 4096;

struct SavedHeader {
  char magic[8];
  uint32_t byte_order;
  uint32_t indexed_items;
  uint32_t hash_bits;
  uint32_t bucket_bits;
  uint32_t track_bits;
  uint32_t stamp_bytes;
  uint64_t tracks;
  uint64_t entries;
};

// Closes a C file when it goes.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

template <class T>
bool write_all(std::FILE* f, const std::vector<T>& items) {
  return items.empty() || std::fwrite(items.data(), sizeof(T), items.size(), f) == items.size();
}

template <class T>
bool read_all(std::FILE* f, std::vector<T>* items) {
  return items->empty() || std::fread(items->data(), sizeof(T), items->size(), f) == items->size();
}

// Bits that hold every number below count (at least one).
uint32_t bits_for(uint64_t count) {
  return count <= 1 ? 1u : static_cast<uint32_t>(std::bit_width(count - 1));
}

// How an index of tracks (at most 2^32) and entries is laid out: the bits of the track number in
// an entry, and the top bits of a hash that pick its bucket. About one hash per bucket, as few
// buckets as leave room for the rest of the hash beside the track number in 32 bits, and no more
// than there are hashes.
struct Layout {
  uint32_t track_bits;
  uint32_t bucket_bits;
};

Layout layout_for(uint64_t tracks, uint64_t entries) {
  const uint32_t track_bits = bits_for(tracks);
  const uint32_t least = track_bits > 8 ? track_bits - 8 : 0;
  return {track_bits, std::clamp<uint32_t>(bits_for(entries + 1), least, kHashBits)};
}

}  // namespace

Alignment align_fingerprints(const std::vector<uint32_t>& query_in,
                             const std::vector<uint32_t>& stored) {
  const std::vector<uint32_t> query = query_items(query_in);
  return align_keyed(query, keyed_positions(query), stored);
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

size_t FingerprintIndex::bytes() const {
  return added_.capacity() * sizeof(uint32_t) + added_ends_.capacity() * sizeof(uint64_t) +
         offsets_.capacity() * sizeof(uint32_t) + entries_.capacity() * sizeof(uint32_t) +
         track_ids_.capacity() * sizeof(int64_t);
}

void FingerprintIndex::clear() { *this = FingerprintIndex(); }

void FingerprintIndex::add(int64_t track_id, const std::vector<uint32_t>& items) {
  const size_t n = std::min(items.size(), kIndexedItems);
  if (added_.size() + n > kMaxEntries) return;
  track_ids_.push_back(track_id);
  const size_t first = added_.size();
  for (size_t i = 0; i < n; ++i) added_.push_back(index_hash(items[i]));
  // Each hash once per track: repeated items (sustained notes, silence) would outvote the rest.
  std::sort(added_.begin() + static_cast<ptrdiff_t>(first), added_.end());
  added_.erase(std::unique(added_.begin() + static_cast<ptrdiff_t>(first), added_.end()),
               added_.end());
  added_ends_.push_back(added_.size());
}

void FingerprintIndex::finish() {
  const uint64_t tracks = track_ids_.size();
  const uint64_t total = added_.size();
  const Layout layout = layout_for(tracks, total);
  track_bits_ = layout.track_bits;
  bucket_bits_ = layout.bucket_bits;
  const uint32_t rest_bits = kHashBits - bucket_bits_;
  const uint32_t rest_mask = (1u << rest_bits) - 1;
  offsets_.assign((size_t{1} << bucket_bits_) + 1, 0);
  for (uint32_t h : added_) offsets_[(h >> rest_bits) + 1] += 1;
  for (size_t b = 1; b < offsets_.size(); ++b) offsets_[b] += offsets_[b - 1];
  std::vector<uint32_t> next(offsets_.begin(), offsets_.end() - 1);
  entries_.assign(total, 0);
  uint64_t begin = 0;
  for (uint64_t t = 0; t < tracks; ++t) {
    for (uint64_t k = begin; k < added_ends_[t]; ++k) {
      const uint32_t h = added_[k];
      entries_[next[h >> rest_bits]++] =
          static_cast<uint32_t>(static_cast<uint64_t>(h & rest_mask) << track_bits_ | t);
    }
    begin = added_ends_[t];
  }
  // Tracks went in ascending, so a bucket is out of order only where the rest of the hash is.
  for (size_t b = 0; b + 1 < offsets_.size(); ++b) {
    const auto first = entries_.begin() + offsets_[b];
    const auto last = entries_.begin() + offsets_[b + 1];
    if (!std::is_sorted(first, last)) std::sort(first, last);
  }
  added_.clear();
  added_.shrink_to_fit();
  added_ends_.clear();
  added_ends_.shrink_to_fit();
}

StoreResult FingerprintIndex::build(CatalogueStore& store, size_t keep_from) {
  clear();
  // The stamp is taken before the fingerprints are read: a track added meanwhile makes the
  // saved index look stale (and so rebuilt), never a stale one look current.
  std::string path;
  std::string stamp;
  const bool saved = store.index_file(&path, &stamp).ok() && !path.empty();
  if (saved && load(path, stamp)) return StoreResult::success();
  StoreResult result = store.for_each_fingerprint(
      [](void* context, int64_t track_id, const std::vector<uint32_t>& items) {
        static_cast<FingerprintIndex*>(context)->add(track_id, items);
      },
      this);
  finish();
  if (result.ok() && saved && tracks() >= keep_from) static_cast<void>(save(path, stamp));
  return result;
}

bool FingerprintIndex::save(const std::string& path, const std::string& stamp) const {
  if (stamp.size() > kMaxStamp || !added_.empty()) return false;
  std::random_device random;
  const std::string temporary = path + ".tmp" + std::to_string(random());
  bool ok = false;
  {
    const File f(std::fopen(temporary.c_str(), "wb"));
    if (f == nullptr) return false;
    SavedHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.byte_order = kByteOrder;
    header.indexed_items = kIndexedItems;
    header.hash_bits = kHashBits;
    header.bucket_bits = bucket_bits_;
    header.track_bits = track_bits_;
    header.stamp_bytes = static_cast<uint32_t>(stamp.size());
    header.tracks = track_ids_.size();
    header.entries = entries_.size();
    ok = std::fwrite(&header, sizeof header, 1, f.get()) == 1 &&
         std::fwrite(stamp.data(), 1, stamp.size(), f.get()) == stamp.size() &&
         write_all(f.get(), offsets_) && write_all(f.get(), entries_) &&
         write_all(f.get(), track_ids_) && std::fflush(f.get()) == 0;
  }
  std::error_code error;
  if (ok) std::filesystem::rename(temporary, path, error);
  if (!ok || error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

bool FingerprintIndex::load(const std::string& path, const std::string& stamp) {
  clear();
  std::error_code error;
  const uint64_t file_size = std::filesystem::file_size(path, error);
  if (error) return false;
  const File f(std::fopen(path.c_str(), "rb"));
  if (f == nullptr) return false;
  SavedHeader header{};
  if (std::fread(&header, sizeof header, 1, f.get()) != 1) return false;
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.byte_order != kByteOrder ||
      header.indexed_items != kIndexedItems || header.hash_bits != kHashBits ||
      header.stamp_bytes != stamp.size() || header.entries > kMaxEntries ||
      header.tracks > (uint64_t{1} << 32) || header.entries > header.tracks * kIndexedItems) {
    return false;
  }
  // The layout must be the one the index of these tracks and entries is built with: another
  // could put every hash in one bucket, which each hash of a query would then read whole.
  const Layout layout = layout_for(header.tracks, header.entries);
  if (header.track_bits != layout.track_bits || header.bucket_bits != layout.bucket_bits) {
    return false;
  }
  // The sizes the header gives must make up the file exactly, before anything is allocated.
  const uint64_t buckets = (uint64_t{1} << header.bucket_bits) + 1;
  const uint64_t expected = sizeof header + header.stamp_bytes + buckets * sizeof(uint32_t) +
                            header.entries * sizeof(uint32_t) + header.tracks * sizeof(int64_t);
  if (header.tracks > file_size || expected != file_size) return false;
  std::string saved_stamp(header.stamp_bytes, '\0');
  if (std::fread(saved_stamp.data(), 1, saved_stamp.size(), f.get()) != saved_stamp.size() ||
      saved_stamp != stamp) {
    return false;
  }
  offsets_.resize(buckets);
  entries_.resize(header.entries);
  track_ids_.resize(header.tracks);
  bool ok = read_all(f.get(), &offsets_) && read_all(f.get(), &entries_) &&
            read_all(f.get(), &track_ids_) && offsets_.front() == 0 &&
            offsets_.back() == header.entries;
  for (size_t b = 1; ok && b < offsets_.size(); ++b) ok = offsets_[b - 1] <= offsets_[b];
  if (!ok) {
    clear();
    return false;
  }
  bucket_bits_ = header.bucket_bits;
  track_bits_ = header.track_bits;
  return true;
}

StoreResult FingerprintIndex::search(CatalogueStore& store, const std::vector<uint32_t>& query,
                                     size_t limit, std::vector<FingerprintHit>* out) const {
  out->clear();
  if (query.empty() || track_ids_.empty() || offsets_.empty()) return StoreResult::success();
  const size_t n = std::min(query.size(), kMaxQueryItems);
  // Votes per track; each query hash counts once.
  std::vector<uint32_t> hashes(query.begin(), query.begin() + static_cast<ptrdiff_t>(n));
  for (uint32_t& h : hashes) h = index_hash(h);
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  const uint32_t rest_bits = kHashBits - bucket_bits_;
  const uint32_t rest_mask = (1u << rest_bits) - 1;
  const uint64_t track_mask = (uint64_t{1} << track_bits_) - 1;
  // In a large index every bucket read misses the caches: the buckets are fetched ahead, all of
  // them at once, before they are read.
  for (uint32_t h : hashes) __builtin_prefetch(&offsets_[h >> rest_bits]);
  std::vector<std::pair<uint32_t, uint32_t>> ranges(hashes.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    const uint32_t bucket = hashes[i] >> rest_bits;
    ranges[i] = {offsets_[bucket], offsets_[bucket + 1]};
    if (ranges[i].first < ranges[i].second) __builtin_prefetch(&entries_[ranges[i].first]);
  }
  std::vector<uint32_t> voters;
  for (size_t i = 0; i < hashes.size(); ++i) {
    const uint32_t rest = hashes[i] & rest_mask;
    for (uint32_t k = ranges[i].first; k < ranges[i].second; ++k) {
      const uint64_t e = entries_[k];
      const uint64_t e_rest = e >> track_bits_;
      if (e_rest < rest) continue;
      if (e_rest > rest) break;
      if ((e & track_mask) < track_ids_.size())
        voters.push_back(static_cast<uint32_t>(e & track_mask));
    }
  }
  // A track's votes are the length of its run among the sorted voters.
  sort_numbers(&voters, track_bits_);
  std::vector<std::pair<uint32_t, uint32_t>> ranked;
  for (size_t k = 0; k < voters.size();) {
    size_t end = k;
    while (end < voters.size() && voters[end] == voters[k]) ++end;
    ranked.emplace_back(voters[k], static_cast<uint32_t>(end - k));
    k = end;
  }
  const size_t keep = std::min(ranked.size(), kCandidates);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(keep), ranked.end(),
                    [](const auto& a, const auto& b) {
                      return a.second != b.second ? a.second > b.second : a.first < b.first;
                    });
  ranked.resize(keep);
  const std::vector<uint32_t> cut = query_items(query);
  const std::vector<uint64_t> keyed = keyed_positions(cut);
  std::vector<uint32_t> stored;
  for (const auto& [dense, count] : ranked) {
    // Next to a track that shares many hashes with the query, one that shares a handful is
    // noise (an unrelated track that happens to share a few), and reading and aligning it is
    // most of what a search costs in a large catalogue.
    if (static_cast<uint64_t>(count) * kVoteRatio < ranked.front().second) break;
    const int64_t track_id = track_ids_[dense];
    StoreResult result = store.fingerprint_of(track_id, &stored);
    if (result.code == StoreResult::Code::kNotFound) continue;
    if (!result.ok()) return result;
    FingerprintHit hit;
    hit.track_id = track_id;
    hit.alignment = align_keyed(cut, keyed, stored);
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
