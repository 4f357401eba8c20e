// Text correlation from several threads on one object: the caches are created by whichever thread
// comes first and are then shared; every thread sees the scores a single thread computes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "text/vrel_textcorr.h"
#include "text_fixture.h"

namespace orvex {
namespace {

using TextcorrThreadsTest = testing::TextFixture;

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
  std::vector<uint32_t> expected;
  {
    TextCorr* single = nullptr;
    ASSERT_EQ(vrel_textcorr_create(&single).code(), 0u);
    for (const auto& [a, b] : pairs) {
      for (uint32_t mode = 0; mode <= 1; ++mode) {
        uint32_t score = 0;
        ASSERT_EQ(vrel_textcorr_score(single, a.c_str(), b.c_str(), mode, &score).code(), 0u);
        expected.push_back(score);
      }
    }
    EXPECT_EQ(vrel_textcorr_destroy(single).code(), 0u);
  }

  TextCorr* shared = nullptr;
  ASSERT_EQ(vrel_textcorr_create(&shared).code(), 0u);
  constexpr int kThreads = 8;
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<uint32_t> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the pairs from a different start, so first computations race.
      std::vector<uint32_t> scores(pairs.size() * 2);
      for (size_t k = 0; k < pairs.size(); ++k) {
        const size_t i = (k + static_cast<size_t>(t) * 37) % pairs.size();
        for (uint32_t mode = 0; mode <= 1; ++mode) {
          uint32_t score = 0;
          if (!vrel_textcorr_score(shared, pairs[i].first.c_str(), pairs[i].second.c_str(), mode,
                                   &score)
                   .ok()) {
            ++failures[t];
          }
          scores[2 * i + mode] = score;
        }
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
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0u) << "thread " << t;
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
  EXPECT_EQ(vrel_textcorr_destroy(shared).code(), 0u);
}

}  // namespace
}  // namespace orvex
