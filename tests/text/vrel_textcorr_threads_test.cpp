// Text correlation from several threads on one object: the caches are created by whichever thread
// comes first and are then shared; every thread sees the scores a single thread computes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "text/vrel_textcorr.h"
#include "text_fixture.h"

namespace orvex {
namespace {

using TextcorrThreadsTest = testing::TextFixture;

// Builds the full cross product of the 16 names: 256 ordered pairs, in which each name also meets
// itself and two different names meet in both orders.
std::vector<std::pair<std::string, std::string>> make_pairs() {
  const char* const names[] = {"The Wanderers",       "Wanderers",
                               "Crème Brûlée",        "Creme Brulee",
                               "Love Me Tender",      "Love",
                               "Band Name",           "Band",
                               "Привет мир",          "Привет",
                               "Ｗａｎｄｅｒｅｒｓ",  "東京事変",
                               "Salt, Pepper & Lime", "salt pepper lime",
                               "U.K. Brass Band",     "UK Brass Band"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* a : names) {
    for (const char* b : names) pairs.emplace_back(a, b);
  }
  return pairs;
}

TEST_F(TextcorrThreadsTest, SharedCachesGiveTheSingleThreadScores) {
  const auto pairs = make_pairs();
  // Scores are pushed in pair order, mode 0 before mode 1, so the score of pair i in a mode sits
  // at 2 * i + mode. The threads below fill their vectors by the same index.
  std::vector<uint32_t> expected;
  {
    TextCorr* single = nullptr;
    ASSERT_OK(vrel_textcorr_create(&single));
    for (const auto& [a, b] : pairs) {
      for (uint32_t mode = 0; mode <= 1; ++mode) {
        uint32_t score = 0;
        ASSERT_OK(vrel_textcorr_score(single, a.c_str(), b.c_str(), mode, &score));
        expected.push_back(score);
      }
    }
    EXPECT_OK(vrel_textcorr_destroy(single));
  }

  TextCorr* shared = nullptr;
  ASSERT_OK(vrel_textcorr_create(&shared));
  constexpr int kThreads = 8;
  // Both vectors get their full size before a thread starts, and thread t touches element t alone,
  // so the threads need no lock for their results.
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<uint32_t> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the pairs from a different start, so first computations race.
      std::vector<uint32_t> scores(pairs.size() * 2);
      for (size_t k = 0; k < pairs.size(); ++k) {
        // The start moves by 37 pairs a thread and wraps: thread 1 begins at pair 37, thread 7 at
        // 259 % 256 = 3. Every thread still visits each pair once.
        const size_t i = (k + static_cast<size_t>(t) * 37) % pairs.size();
        for (uint32_t mode = 0; mode <= 1; ++mode) {
          uint32_t score = 0;
          if (!vrel_textcorr_score(shared, pairs[i].first.c_str(), pairs[i].second.c_str(), mode,
                                   &score)
                   .ok()) {
            // Failures are counted here and checked by the main thread after the join, where the
            // message can name the thread.
            ++failures[t];
          }
          scores[2 * i + mode] = score;
        }
        // Prefix matches run between the scorings so that both calls use the shared object at
        // once; the test checks their status and does not compare the match itself.
        bool match = false;
        if (!vrel_textcorr_prefix_match(shared, pairs[i].first.c_str(), pairs[i].second.c_str(),
                                        &match)
                 .ok()) {
          ++failures[t];
        }
      }
      seen[t] = std::move(scores);
    });
  }
  // The join must come before the checks and the destroy: the threads hold references to these
  // locals and use the shared object until they end.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0u) << "thread " << t;
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
  EXPECT_OK(vrel_textcorr_destroy(shared));
}

TEST_F(TextcorrThreadsTest, ConcurrentModesOfOnePairKeepBothScores) {
  // One thread scores every pair in mode 0, another the same pairs in mode 1, in step: both
  // bytes of each cached value must survive the two stores.
  constexpr int kPairs = 3000;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < kPairs; ++i) {
    // The number makes every pair distinct, for instance "Band Name 2" with "The Band 14", so no
    // pair repeats an earlier one.
    pairs.emplace_back("Band Name " + std::to_string(i), "The Band " + std::to_string(i * 7));
  }
  TextCorr* shared = nullptr;
  ASSERT_OK(vrel_textcorr_create(&shared));
  std::atomic<int> ready{0};
  std::vector<uint32_t> failures(2, 0);
  std::vector<std::thread> threads;
  for (uint32_t mode = 0; mode <= 1; ++mode) {
    threads.emplace_back([&, mode] {
      ready.fetch_add(1);
      // Each thread spins until both have arrived; otherwise the first could finish its pairs
      // before the second starts, and the stores would hardly overlap.
      while (ready.load() < 2) {
      }
      for (const auto& [a, b] : pairs) {
        uint32_t score = 0;
        if (!vrel_textcorr_score(shared, a.c_str(), b.c_str(), mode, &score).ok()) {
          ++failures[mode];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures[0], 0u);
  EXPECT_EQ(failures[1], 0u);
  int lost = 0;
  for (const auto& [a, b] : pairs) {
    uint32_t value = 0;
    ASSERT_OK(vrel_textcorr_cached_scores(shared, a.c_str(), b.c_str(), &value));
    // A byte of 0xFF in either of the two low positions counts the pair as lost: 0xFF40 is lost
    // through its second byte, 0x2040 is not.
    if ((value & 0xFFu) == 0xFFu || ((value >> 8) & 0xFFu) == 0xFFu) ++lost;
  }
  EXPECT_EQ(lost, 0) << "scores lost to a concurrent store of the other mode";
  EXPECT_OK(vrel_textcorr_destroy(shared));
}

}  // namespace
}  // namespace orvex
