// The Chromaprint component's conversion to 11025 Hz: a stream conversion whose output does not
// depend on how the input is split, with unit gain, saturation instead of wrap-around, and the
// downmix's rounding toward zero.
#include "dsp/chromaprint_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace {

using quor_dsp::Resampler;

bool collect(void* context, const int16_t* samples, size_t count) {
  auto* out = static_cast<std::vector<int16_t>*>(context);
  out->insert(out->end(), samples, samples + count);
  return true;
}

bool refuse(void* /*context*/, const int16_t* /*samples*/, size_t /*count*/) { return false; }

// Converts samples from rate, pushed in pieces of the given sizes (cycled), then flushed.
std::vector<int16_t> convert(uint32_t rate, const std::vector<int16_t>& samples,
                             const std::vector<size_t>& pieces) {
  Resampler resampler;
  EXPECT_TRUE(resampler.init(rate));
  std::vector<int16_t> out;
  size_t at = 0;
  for (size_t k = 0; at < samples.size(); ++k) {
    const size_t n = std::min(pieces[k % pieces.size()], samples.size() - at);
    EXPECT_TRUE(resampler.push(samples.data() + at, n, collect, &out));
    at += n;
  }
  EXPECT_TRUE(resampler.flush(collect, &out));
  return out;
}

std::vector<int16_t> noise(size_t count, int amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(-amplitude, amplitude);
  std::vector<int16_t> out(count);
  for (auto& v : out) v = static_cast<int16_t>(value(rng));
  return out;
}

TEST(ChromaprintResample, OutputDoesNotDependOnHowTheInputIsSplit) {
  // Pieces smaller than the filter, pieces that straddle the input buffer's size, one piece.
  for (uint32_t rate : {12000u, 44100u, 48000u, 192000u}) {
    SCOPED_TRACE(rate);
    const auto samples = noise(rate * 3 + 17, 20000, rate);
    const auto whole = convert(rate, samples, {samples.size()});
    // About 3 seconds at 11025 Hz; the last filter's length of input gives no output.
    EXPECT_NEAR(static_cast<double>(whole.size()), 3.0 * quor_dsp::kChromaprintRate, 40.0);
    EXPECT_EQ(convert(rate, samples, {1, 7, 3}), whole);
    EXPECT_EQ(convert(rate, samples, {8191, 8193, 100000}), whole);
    EXPECT_EQ(convert(rate, samples, {4096}), whole);
  }
}

TEST(ChromaprintResample, KeepsLevelAndSaturatesInsteadOfWrapping) {
  // A constant level comes through unchanged (each filter has unit gain, up to rounding), at
  // rates whose filters are a multiple of the vector width long and at rates whose are not.
  for (uint32_t rate : {12000u, 44100u, 192000u}) {
    const std::vector<int16_t> level(rate, -1000);
    const auto flat = convert(rate, level, {level.size()});
    ASSERT_GT(flat.size(), 10000u) << rate;
    for (size_t i = 0; i < flat.size(); ++i) ASSERT_NEAR(flat[i], -1000, 2) << rate << " " << i;
  }

  // A full-scale square wave overshoots in the filter: the peaks clip at the 16-bit limits.
  std::vector<int16_t> square(44100);
  for (size_t i = 0; i < square.size(); ++i) {
    square[i] = (i / 441) % 2 == 0 ? INT16_MAX : INT16_MIN;
  }
  const auto clipped = convert(44100, square, {square.size()});
  const auto [low, high] = std::minmax_element(clipped.begin(), clipped.end());
  EXPECT_EQ(*high, INT16_MAX);
  EXPECT_EQ(*low, INT16_MIN);
  // Wrap-around would put samples of the other sign in the middle of each half period.
  for (size_t i = 0; i < clipped.size(); ++i) {
    const size_t at = i * 4;  // the input sample this output is centred on
    const size_t phase = at % 882;
    if (phase > 40 && phase < 400) {
      ASSERT_GT(clipped[i], 30000) << i;
    }
    if (phase > 482 && phase < 841) {
      ASSERT_LT(clipped[i], -30000) << i;
    }
  }
}

TEST(ChromaprintResample, StopsWhenTheSinkRefuses) {
  Resampler resampler;
  ASSERT_TRUE(resampler.init(44100));
  const auto samples = noise(44100, 1000, 3);
  EXPECT_FALSE(resampler.push(samples.data(), samples.size(), refuse, nullptr));
}

TEST(ChromaprintResample, DownmixRoundsTowardZero) {
  // Seven pairs three times over: whole blocks of eight frames and a remainder.
  const int16_t pairs[][2] = {{3, 4},  {-3, -4}, {INT16_MAX, INT16_MAX}, {INT16_MIN, INT16_MIN},
                              {-1, 0}, {1, 0},   {INT16_MIN, INT16_MAX}};
  const int16_t means[] = {3, -3, INT16_MAX, INT16_MIN, 0, 0, 0};
  std::vector<int16_t> stereo;
  std::vector<int16_t> expected;
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < std::size(pairs); ++k) {
      stereo.push_back(pairs[k][0]);
      stereo.push_back(pairs[k][1]);
      expected.push_back(means[k]);
    }
  }
  std::vector<int16_t> mono(expected.size());
  quor_dsp::downmix_stereo(stereo.data(), mono.size(), mono.data());
  EXPECT_EQ(mono, expected);
}

}  // namespace
