// Decoding ahead of the library's fingerprint requests: a queue of wanted files served by a pool
// of threads, filled as the library's requests come in.
#include "orvex_prefetch.h"

#include <algorithm>
#include <utility>

namespace orvex::tool {

PcmPrefetcher::PcmPrefetcher(size_t files, const std::vector<AskOrder>& orders, unsigned threads,
                             size_t lookahead, Decode decode)
    : decode_(std::move(decode)),
      lookahead_(std::max<size_t>(1, lookahead)),
      capacity_(static_cast<size_t>(threads) * 2 + 2),
      slots_(files) {
  for (const AskOrder& order : orders) {
    Query query;
    for (const std::vector<size_t>& batch : order.batches) {
      const size_t first = query.files.size();
      for (size_t file : batch) {
        // A file given twice keeps its first place.
        if (file >= slots_.size() || slots_[file].order != SIZE_MAX) continue;
        slots_[file].order = queries_.size();
        slots_[file].place = query.files.size();
        query.files.push_back(file);
      }
      // The batch before this one learns where it starts.
      if (first > 0 && first < query.files.size()) {
        for (size_t p = first; p-- > 0 && slots_[query.files[p]].next_batch == SIZE_MAX;) {
          slots_[query.files[p]].next_batch = first;
        }
      }
    }
    queries_.push_back(std::move(query));
  }
  // Each run asks for the first file of its first batch as soon as it starts.
  std::lock_guard<std::mutex> guard(mutex_);
  for (const Query& query : queries_) {
    if (!query.files.empty()) want(query.files.front());
  }
  for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

PcmPrefetcher::~PcmPrefetcher() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

PcmAudio PcmPrefetcher::take(size_t file) {
  if (file >= slots_.size()) return decode_(file);
  std::unique_lock<std::mutex> lock(mutex_);
  ++asked_;
  follow(file);
  Slot& slot = slots_[file];
  if (slot.state == State::kDecoding) {
    changed_.wait(lock, [&slot] { return slot.state != State::kDecoding; });
  }
  if (slot.state == State::kReady) {
    PcmAudio audio = std::move(slot.audio);
    slot.audio = PcmAudio{};
    slot.state = State::kTaken;
    --held_;
    lock.unlock();
    changed_.notify_all();
    return audio;
  }
  // Not decoded ahead (or asked for again): decoded here; a queued entry is dropped.
  slot.state = State::kDecoding;
  ++decoded_;
  lock.unlock();
  PcmAudio audio = decode_(file);
  lock.lock();
  slot.state = State::kTaken;
  lock.unlock();
  changed_.notify_all();
  return audio;
}

void PcmPrefetcher::finish(size_t order) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (order >= queries_.size()) return;
    Query& query = queries_[order];
    forget_behind(&query, query.files.size());
  }
  changed_.notify_all();
}

size_t PcmPrefetcher::asked() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return asked_;
}

size_t PcmPrefetcher::decoded() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return decoded_;
}

void PcmPrefetcher::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!queue_.empty() && held_ < capacity_); });
    if (stopping_) return;
    const size_t file = queue_.front();
    queue_.pop_front();
    Slot& slot = slots_[file];
    if (slot.state != State::kQueued) continue;  // taken or forgotten meanwhile
    slot.state = State::kDecoding;
    ++decoded_;
    ++held_;
    lock.unlock();
    PcmAudio audio = decode_(file);
    lock.lock();
    // A file the run passed over while it was being decoded keeps no buffer.
    if (slot.place < queries_[slot.order].behind) {
      slot.state = State::kTaken;
      --held_;
    } else {
      slot.audio = std::move(audio);
      slot.state = State::kReady;
    }
    changed_.notify_all();
  }
}

// Called with the lock held.
void PcmPrefetcher::want(size_t file) {
  Slot& slot = slots_[file];
  if (slot.state != State::kIdle) return;
  slot.state = State::kQueued;
  queue_.push_back(file);
  changed_.notify_one();
}

// The library asked for file: the files after it in its query are wanted, with the first file of
// the next batch (which its run asks for first), and those before it are let go. A request behind
// the furthest one so far (the identification catching up with the gathering thread) wants only
// what follows the furthest. Called with the lock held.
void PcmPrefetcher::follow(size_t file) {
  const Slot& slot = slots_[file];
  if (slot.order == SIZE_MAX) return;
  Query& query = queries_[slot.order];
  forget_behind(&query, slot.place);
  const size_t from = query.behind + 1;
  const size_t end = std::min(query.files.size(), from + lookahead_);
  for (size_t p = from; p < end; ++p) want(query.files[p]);
  if (slot.next_batch != SIZE_MAX) want(query.files[slot.next_batch]);
}

// A run goes through its files in order, so a file before the one asked for that has not been
// asked for yet was passed over: its audio is freed and it leaves the queue. Should it be asked
// for after all, it is decoded then. Called with the lock held.
void PcmPrefetcher::forget_behind(Query* query, size_t place) {
  for (; query->behind < place; ++query->behind) {
    Slot& old = slots_[query->files[query->behind]];
    if (old.state == State::kReady) {
      old.audio = PcmAudio{};
      old.state = State::kTaken;
      --held_;
    } else if (old.state == State::kQueued) {
      old.state = State::kIdle;
    }
  }
}

}  // namespace orvex::tool
