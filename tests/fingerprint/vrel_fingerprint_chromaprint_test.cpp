// End to end through the exports with the Chromaprint DSP: 30 seconds of generated audio fed with
// quor_orvexfile_fileinfo_fingerprint_write give the fingerprint the DSP gives directly for the
// same audio, and (when fpcalc is installed) the one fpcalc computes from a WAV file of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/audio_support.h"
#include "common/status_test.h"
#include "dsp/chromaprint_dsp.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "fingerprint/vrel_fingerprint.h"

namespace orvex::testing {
namespace {

constexpr const char* kFingerprint = QUOR_VREL_FILEINFO_VALUE_FINGERPRINT;
constexpr uint32_t kSeconds = 30;

// The DSP configuration outlives every manager of the tests.
quor_dsp_chromaprint_config_t g_config{kSeconds};

// Deterministic test signal as interleaved 16-bit samples: two gliding tones, a chord that comes
// and goes every quarter second and low noise from a linear congruential generator.
std::vector<int16_t> make_signal(uint32_t rate, uint32_t channels, double seconds, uint32_t seed) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> out(frames * channels);
  uint32_t noise = seed;
  double phase_a = 0.0;
  double phase_b = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double fa = 330.0 + 120.0 * std::sin(2 * M_PI * 0.07 * t);
    const double fb = 1.5 * fa + 40.0 * std::cos(2 * M_PI * 0.11 * t);
    phase_a += 2 * M_PI * fa / rate;
    phase_b += 2 * M_PI * fb / rate;
    double v = 7000.0 * std::sin(phase_a) + 3500.0 * std::sin(phase_b);
    if ((static_cast<size_t>(t * 4.0) % 3) == 1) {
      v += 3000.0 * std::sin(2 * M_PI * 523.25 * t) + 2000.0 * std::sin(2 * M_PI * 659.25 * t);
    }
    noise = noise * 1664525u + 1013904223u;
    v += static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 32768.0 * 800.0;
    for (uint32_t c = 0; c < channels; ++c) {
      const double sample = c == 0 ? v : 0.8 * v;
      out[i * channels + c] =
          static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, sample))));
    }
  }
  return out;
}

// The fingerprint text the DSP gives for these bytes when driven directly.
std::string direct_fingerprint(uint32_t rate, uint32_t channels,
                               const std::vector<uint8_t>& bytes) {
  return chromaprint_text(&g_config, rate, channels, bytes.data(), bytes.size());
}

class FingerprintChromaprintTest : public FileInfoTest {
 protected:
  FingerprintChromaprintTest() : FileInfoTest(options()) {}
  static TestManagerOptions options() {
    TestManagerOptions o;
    o.dsp_component = {quor_dsp_chromaprint_create, &g_config};
    return o;
  }

  // Feeds bytes in chunks of uneven sizes until the DSP says it has enough; returns the writes'
  // statuses combined and whether complete was reported.
  static bool feed(quor_orvexfile_fileinfo_handle_t file, const std::vector<uint8_t>& bytes) {
    size_t position = 0;
    size_t step = 4097;
    uint8_t complete = 0;
    while (position < bytes.size() && complete == 0) {
      const size_t n = std::min(step, bytes.size() - position);
      EXPECT_OK(
          quor_orvexfile_fileinfo_fingerprint_write(file, bytes.data() + position, n, &complete));
      position += n;
      step = step == 4097 ? 1 : (step == 1 ? 12345 : 4097);
    }
    return complete != 0;
  }
};

TEST_F(FingerprintChromaprintTest, ThirtySecondsThroughTheExportsMatchTheDspAndFpcalc) {
  const uint32_t rate = 44100;
  const uint32_t channels = 2;
  const std::vector<uint8_t> audio = s16_le_bytes(make_signal(rate, channels, kSeconds, 7));
  quor_orvexfile_query_handle_t query = make_query();
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "tone");
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, rate, 16, channels));
  manager_.clear_logs();
  // 30 seconds are what the DSP waits for: the last write completes the fingerprint.
  EXPECT_TRUE(feed(file, audio));
  EXPECT_EQ(count_message("fingerprint acquired"), 1u);
  EXPECT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file), 0u);

  Got got = get_value(file, kFingerprint);
  ASSERT_EQ(got.status, 0u);
  ASSERT_FALSE(got.value.empty());
  EXPECT_EQ(got.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_FILENAME);
  const std::string direct = direct_fingerprint(rate, channels, audio);
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(got.value, direct);
  const std::vector<uint32_t> ours = decode_fingerprint(got.value);
  ASSERT_FALSE(ours.empty());

  if (!have_tool("fpcalc")) GTEST_SKIP() << "fpcalc (Chromaprint's tools) is not installed";
  const ScratchDir dir("orvex_fingerprint_");
  write_wav(dir.path() / "tone.wav", audio, rate, static_cast<uint16_t>(channels));
  const std::vector<uint32_t> expected = fpcalc_raw(dir.path() / "tone.wav", kSeconds);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ours, expected);
}

TEST_F(FingerprintChromaprintTest, TheHostFeedsAudioInsideTheCallback) {
  const uint32_t rate = 22050;
  const std::vector<uint8_t> audio = s16_le_bytes(make_signal(rate, 1, kSeconds + 2, 11));
  Host host;
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                         uint8_t*) {
    EXPECT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, rate, 16, 1));
    EXPECT_TRUE(feed(file, audio));
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "mono");
  EXPECT_OK(fingerprint_ensure(record_of(query), record_of(file)));
  EXPECT_EQ(host.fingerprint_calls.load(), 1);
  // The DSP took the first 30 seconds only.
  const std::vector<uint8_t> first(audio.begin(), audio.begin() + rate * 2 * kSeconds);
  EXPECT_EQ(value_text(file, kFingerprint), direct_fingerprint(rate, 1, first));
  EXPECT_EQ(record_of(file)->fp_session, nullptr);
}

TEST_F(FingerprintChromaprintTest, ShortAudioIsReportedAsReduced) {
  const uint32_t rate = 11025;
  const std::vector<uint8_t> audio = s16_le_bytes(make_signal(rate, 2, 8.0, 3));
  quor_orvexfile_query_handle_t query = make_query();
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "short");
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, rate, 16, 2));
  EXPECT_FALSE(feed(file, audio));
  manager_.clear_logs();
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file), 0u);
  EXPECT_EQ(count_message("fingerprint acquired with reduced audio"), 1u);
  EXPECT_EQ(record_of(file)->fp_result_flags, static_cast<uint32_t>(QUOR_DSP_RESULT_REDUCED_AUDIO));
  EXPECT_EQ(value_text(file, kFingerprint), direct_fingerprint(rate, 2, audio));

  // Silence: every sample zero.
  quor_orvexfile_fileinfo_handle_t quiet = make_file(query, "quiet");
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(quiet, rate, 16, 1));
  const std::vector<uint8_t> silence(rate * 2 * 5, 0);
  EXPECT_FALSE(feed(quiet, silence));
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(quiet), 0u);
  EXPECT_NE(record_of(quiet)->fp_result_flags & QUOR_DSP_RESULT_ALL_SILENCE, 0u);
}

}  // namespace
}  // namespace orvex::testing
