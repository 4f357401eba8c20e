// Work over many files for the orvex tool's commands: a pool that shares out the files, and a
// progress bar on stderr.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex::tool {

// The number of threads for a command's --jobs: the given number, or one per core when it is 0.
unsigned job_count(unsigned jobs);

// Runs work(i) for i in [0, count) on up to threads threads (the calling one among them).
template <typename Work>
void parallel_for(size_t count, unsigned threads, Work work) {
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> pool;
  const size_t n = std::min<size_t>(threads, count);
  for (size_t t = 1; t < n; ++t) pool.emplace_back(loop);
  loop();
  for (std::thread& thread : pool) thread.join();
}

// "[#####.....] 120/400 files  35.2 files/s  0:08 left" on stderr, redrawn a few times a second
// by a thread of its own while enabled; step() may be called from any thread.
class ProgressBar {
 public:
  ProgressBar(size_t total, bool enabled);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }
  void step() { ++done_; }
  // Draws the last state and ends the line; later calls do nothing.
  void finish();

 private:
  void draw_loop();
  void draw() const;

  const size_t total_;
  std::atomic<size_t> done_{0};
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvex::tool
