// End to end through the exports with the Chromaprint DSP: 30 seconds of generated audio fed with
// quor_orvexfile_fileinfo_fingerprint_write give the fingerprint the DSP gives directly for the
// same audio, and (when fpcalc is installed) the one fpcalc computes from a WAV file of it.
#include <chromaprint.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

std::vector<uint8_t> little_endian(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto u = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(u & 0xFFu);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return bytes;
}

std::vector<uint32_t> decode(const std::string& text) {
  uint32_t* raw = nullptr;
  int size = 0;
  int algorithm = 0;
  if (chromaprint_decode_fingerprint(text.c_str(), static_cast<int>(text.size()), &raw, &size,
                                     &algorithm, 1) != 1) {
    return {};
  }
  std::vector<uint32_t> out(raw, raw + size);
  chromaprint_dealloc(raw);
  return out;
}

// The fingerprint text the DSP gives for these bytes when driven directly.
std::string direct_fingerprint(uint32_t rate, uint32_t channels,
                               const std::vector<uint8_t>& bytes) {
  const void* raw = nullptr;
  if (quor_dsp_chromaprint_create(&g_config, 0, &raw) != 0) return {};
  const auto* dsp = static_cast<const quor_dsp_interface_t*>(raw);
  struct Capture {
    const quor_dsp_interface_t* dsp;
    std::string text;
  } capture{dsp, {}};
  auto deliver = [](void* context, void* source, quor_fp_data_t data) {
    auto* c = static_cast<Capture*>(context);
    char* text = nullptr;
    if (c->dsp->fp_render(source, &data, 1, &text) == 0) {
      c->text = text;
      c->dsp->fp_text_free(text);
    }
    c->dsp->fp_data_release(data);
  };
  quor_fp_session_t session = nullptr;
  if (dsp->fp_create(1, rate, QUOR_DSP_SAMPLE_S16, channels, 0, deliver, &capture, &session) == 0) {
    uint32_t word = 0;
    dsp->fp_write(session, bytes.data(), bytes.size(), 0, 0, &word);
    uint32_t flags = 0;
    dsp->fp_finish(session, &flags);
    dsp->fp_release(session);
  }
  dsp->release(dsp);
  return capture.text;
}

std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get()))
    out.append(buffer.data(), n);
  return out;
}

bool have_fpcalc() { return !run_command("command -v fpcalc 2>/dev/null").empty(); }

void write_wav(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, uint32_t rate,
               uint16_t channels) {
  std::ofstream f(path, std::ios::binary);
  auto put32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) f.put(static_cast<char>((v >> (8 * k)) & 0xFFu));
  };
  auto put16 = [&](uint16_t v) {
    f.put(static_cast<char>(v & 0xFFu));
    f.put(static_cast<char>(v >> 8));
  };
  const auto data_size = static_cast<uint32_t>(bytes.size());
  f.write("RIFF", 4);
  put32(36 + data_size);
  f.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * channels * 2);
  put16(static_cast<uint16_t>(channels * 2));
  put16(16);
  f.write("data", 4);
  put32(data_size);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "FINGERPRINT=1,2,3,..." of fpcalc -raw.
std::vector<uint32_t> fpcalc_raw(const std::filesystem::path& file) {
  std::string out = run_command("fpcalc -raw -length " + std::to_string(kSeconds) + " '" +
                                file.string() + "' 2>/dev/null");
  auto pos = out.find("FINGERPRINT=");
  if (pos == std::string::npos) return {};
  std::vector<uint32_t> values;
  std::stringstream in(out.substr(pos + 12));
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(static_cast<uint32_t>(std::stoll(item)));
  return values;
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
      EXPECT_EQ(
          quor_orvexfile_fileinfo_fingerprint_write(file, bytes.data() + position, n, &complete),
          0u);
      position += n;
      step = step == 4097 ? 1 : (step == 1 ? 12345 : 4097);
    }
    return complete != 0;
  }
};

TEST_F(FingerprintChromaprintTest, ThirtySecondsThroughTheExportsMatchTheDspAndFpcalc) {
  const uint32_t rate = 44100;
  const uint32_t channels = 2;
  const std::vector<uint8_t> audio = little_endian(make_signal(rate, channels, kSeconds, 7));
  quor_orvexfile_query_handle_t query = make_query();
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "tone");
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_begin(file, rate, 16, channels), 0u);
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
  const std::vector<uint32_t> ours = decode(got.value);
  ASSERT_FALSE(ours.empty());

  if (!have_fpcalc()) GTEST_SKIP() << "fpcalc (Chromaprint's tools) is not installed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orvex_fingerprint_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  write_wav(dir / "tone.wav", audio, rate, static_cast<uint16_t>(channels));
  const std::vector<uint32_t> expected = fpcalc_raw(dir / "tone.wav");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ours, expected);
}

TEST_F(FingerprintChromaprintTest, TheHostFeedsAudioInsideTheCallback) {
  const uint32_t rate = 22050;
  const std::vector<uint8_t> audio = little_endian(make_signal(rate, 1, kSeconds + 2, 11));
  Host host;
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                         uint8_t*) {
    EXPECT_EQ(quor_orvexfile_fileinfo_fingerprint_begin(file, rate, 16, 1), 0u);
    EXPECT_TRUE(feed(file, audio));
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "mono");
  EXPECT_EQ(fingerprint_ensure(record_of(query), record_of(file)).code(), 0u);
  EXPECT_EQ(host.fingerprint_calls.load(), 1);
  // The DSP took the first 30 seconds only.
  const std::vector<uint8_t> first(audio.begin(), audio.begin() + rate * 2 * kSeconds);
  EXPECT_EQ(value_text(file, kFingerprint), direct_fingerprint(rate, 1, first));
  EXPECT_EQ(record_of(file)->fp_session, nullptr);
}

TEST_F(FingerprintChromaprintTest, ShortAudioIsReportedAsReduced) {
  const uint32_t rate = 11025;
  const std::vector<uint8_t> audio = little_endian(make_signal(rate, 2, 8.0, 3));
  quor_orvexfile_query_handle_t query = make_query();
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "short");
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_begin(file, rate, 16, 2), 0u);
  EXPECT_FALSE(feed(file, audio));
  manager_.clear_logs();
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file), 0u);
  EXPECT_EQ(count_message("fingerprint acquired with reduced audio"), 1u);
  EXPECT_EQ(record_of(file)->fp_result_flags, static_cast<uint32_t>(QUOR_DSP_RESULT_REDUCED_AUDIO));
  EXPECT_EQ(value_text(file, kFingerprint), direct_fingerprint(rate, 2, audio));

  // Silence: every sample zero.
  quor_orvexfile_fileinfo_handle_t quiet = make_file(query, "quiet");
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_begin(quiet, rate, 16, 1), 0u);
  const std::vector<uint8_t> silence(rate * 2 * 5, 0);
  EXPECT_FALSE(feed(quiet, silence));
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(quiet), 0u);
  EXPECT_NE(record_of(quiet)->fp_result_flags & QUOR_DSP_RESULT_ALL_SILENCE, 0u);
}

}  // namespace
}  // namespace orvex::testing
