// Decoding ahead of the library's fingerprint requests, for orvex identify.
//
// The library asks for fingerprints one at a time across the whole module, so a file decoded
// inside the get_fingerprint callback holds every other query up. A pool of threads therefore
// decodes ahead, but only what the library is about to ask for: each query's files are given in
// the order its run is expected to ask, and a file is decoded ahead when the library has just
// asked for one of the files before it (at most lookahead places before it) or when it opens a
// batch next to the one being asked in. At most 2 * threads + 2 buffers are held ahead. Files the
// run passes over (identified by their TAGID or by what their neighbours matched) are so never
// decoded: a guess that turns out wrong costs one decode, and a file asked for out of the expected
// order is decoded on the asking thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "orvex_media.h"

namespace orvex::tool {

// The files of one query in the order its run is expected to ask for their fingerprints, cut
// into the batches the run identifies one after the other. Files the run will not ask for are
// left out.
struct AskOrder {
  std::vector<std::vector<size_t>> batches;
};

class PcmPrefetcher {
 public:
  using Decode = std::function<PcmAudio(size_t file)>;

  // files is the number of files of the run (indexes below it); decode is called on the pool's
  // threads and on the asking ones. threads workers; lookahead places after an asked file are
  // decoded ahead (at least 1).
  PcmPrefetcher(size_t files, const std::vector<AskOrder>& orders, unsigned threads,
                size_t lookahead, Decode decode);
  PcmPrefetcher(const PcmPrefetcher&) = delete;
  PcmPrefetcher& operator=(const PcmPrefetcher&) = delete;
  ~PcmPrefetcher();

  // The audio of a file the library asks for: at once when it is ready, after the wait when it
  // is being decoded, or decoded on the calling thread.
  PcmAudio take(size_t file);

  // The run of a query has ended: what was decoded ahead for it goes.
  void finish(size_t order);

  // Files asked for through take(), and files decoded (ahead or on request), so far.
  [[nodiscard]] size_t asked() const;
  [[nodiscard]] size_t decoded() const;

 private:
  enum class State { kIdle, kQueued, kDecoding, kReady, kTaken };
  struct Slot {
    State state = State::kIdle;
    PcmAudio audio;
    size_t order = SIZE_MAX;       // the query's AskOrder, SIZE_MAX for files not in any
    size_t place = 0;              // place in the query's order, batches one after the other
    size_t next_batch = SIZE_MAX;  // place of the first file of the following batch
  };
  struct Query {
    std::vector<size_t> files;  // in the expected order
    size_t behind = 0;          // places before this one hold no audio and are not queued
  };

  void work();
  void want(size_t file);
  void follow(size_t file);
  void forget_behind(Query* query, size_t place);

  const Decode decode_;
  const size_t lookahead_;
  const size_t capacity_;  // buffers decoded ahead held at most, being decoded included
  std::vector<Slot> slots_;
  std::vector<Query> queries_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> queue_;
  size_t held_ = 0;
  size_t asked_ = 0;
  size_t decoded_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvex::tool
