// The progress bar and the job count of the orvex tool's commands.
#include "orvex_progress.h"

#include "orvex_tool.h"

#include <cstdio>
#include <string>

namespace orvex::tool {

// Settles the thread count and draws the bar from a thread that wakes every 250 ms, reads the
// atomic count and stops when finish() sets the flag under the mutex.
unsigned job_count(unsigned jobs) { return jobs != 0 ? jobs : usable_cores(); }

ProgressBar::ProgressBar(size_t total, bool enabled) : total_(total) {
  if (enabled) thread_ = std::thread([this] { draw_loop(); });
}

void ProgressBar::finish() {
  // Not joinable when the bar is disabled or already finished, so the destructor may call this
  // again.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Drawn after the join, so the two threads' output cannot mix.
  draw();
  std::fprintf(stderr, "\n");
}

void ProgressBar::draw_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
    draw();
  }
}

void ProgressBar::draw() const {
  // Capped so that total_ - done cannot wrap.
  const size_t done = std::min(done_.load(), total_);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  constexpr size_t kWidth = 30;
  // 120 of 400 fills 9 of 30 places; an empty job shows a full bar.
  const size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
  const long left = rate > 0 ? static_cast<long>(static_cast<double>(total_ - done) / rate) : 0;
  std::fprintf(stderr, "\r[%s%s] %zu/%zu files  %.1f files/s  %ld:%02ld left ",
               std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), done,
               total_, rate, left / 60, left % 60);
  std::fflush(stderr);
}

}  // namespace orvex::tool
