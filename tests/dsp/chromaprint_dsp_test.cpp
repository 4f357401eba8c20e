// The Chromaprint DSP component: formats, delivery length, reduced audio and silence flags, and
// agreement with Chromaprint's own fpcalc on the same audio.
#include "dsp/chromaprint_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/audio_support.h"
#include "common/test_manager.h"

namespace {

using namespace orvex::testing;

// Feeds generated PCM audio through the DSP component's session calls and checks the resulting
// fingerprints and result flags. A session is created with a callback and a record to fill,
// written to, finished and released; the callback renders each fingerprint it receives to text and
// stores it in that record. The record's interface pointer must be set before audio is written,
// and the record must outlive the session. The fingerprints are then compared with Chromaprint's
// own result for the same samples, with the fpcalc tool, or with another run of the component.
struct Delivery {
  const quor_dsp_interface_t* dsp = nullptr;
  // Counts every callback, even one whose rendering fails, so a missing or repeated delivery shows
  // up.
  int count = 0;
  std::string text;
};

// Runs inside fp_write once enough audio has arrived, or inside fp_finish for a shorter stream. It
// hands the source it was given back to fp_render.
void capture(void* context, void* source, quor_fp_data_t data) {
  auto* d = static_cast<Delivery*>(context);
  ++d->count;
  char* text = nullptr;
  if (d->dsp->fp_render(source, &data, 1, &text) == 0) {
    // The text is copied before the component's buffer is given back on the next line.
    d->text = text;
    d->dsp->fp_text_free(text);
  }
  // The callback owns the fingerprint data, so it releases it whether or not rendering worked.
  d->dsp->fp_data_release(data);
}

class ChromaprintDsp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(quor_dsp_chromaprint_create(&config_, 0, &raw_), 0u); }
  void TearDown() override { dsp()->release(dsp()); }
  const quor_dsp_interface_t* dsp() const { return static_cast<const quor_dsp_interface_t*>(raw_); }

  // Ten seconds of audio make a full fingerprint; the lengths chosen in the tests are relative to
  // this.
  quor_dsp_chromaprint_config_t config_{10};
  const void* raw_ = nullptr;
};

// Deterministic stereo test signal: two tones with a slow sweep plus noise.
std::vector<int16_t> make_audio(uint32_t rate, uint32_t channels, double seconds, double gain,
                                uint32_t seed) {
  // A fixed seed gives the same noise on each call, so two calls that differ only in gain yield
  // the same signal at different loudness. The expected fingerprints are computed at run time, so
  // none depend on stored noise values.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1500.0);
  // A fractional frame is cut off: 3.3 seconds at 11026 Hz is 36385.8, which gives 36385 frames.
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    // The base tone moves between 40 and 400 Hz, with one full swing every 20 seconds.
    double f = 220.0 + 180.0 * std::sin(2 * M_PI * 0.05 * t);
    // The extra 880 Hz tone sounds in one of every three blocks of 11025 frames. At 44100 Hz that
    // is a quarter of a second on and half a second off; at other rates the blocks last
    // correspondingly longer or shorter.
    double v = 6000.0 * std::sin(2 * M_PI * f * t) + 4000.0 * std::sin(2 * M_PI * 3.1 * f * t) +
               ((i / 11025) % 3 == 0 ? 5000.0 * std::sin(2 * M_PI * 880.0 * t) : 0.0) + noise(rng);
    // Applied after the noise is added, so the gain scales the whole signal. With a gain of 4 the
    // three tones alone can reach 4 * 15000 = 60000, well beyond the 16-bit range.
    v *= gain;
    for (uint32_t c = 0; c < channels; ++c) {
      // Clamping before the conversion turns such peaks into clipped samples instead of wrapped
      // ones. Each channel gets the same value.
      out[i * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return out;
}

// Feeds bytes in uneven chunks (odd sizes split frames) and finishes the session.
Delivery run_session(const quor_dsp_interface_t* dsp, uint32_t rate, uint32_t format,
                     uint32_t channels, const std::vector<uint8_t>& bytes, uint32_t* flags) {
  Delivery d;
  d.dsp = dsp;
  quor_fp_session_t session = nullptr;
  // The session keeps the address of the local record as its callback context, so it has to be
  // released before this function returns.
  EXPECT_EQ(dsp->fp_create(1, rate, format, channels, 0, capture, &d, &session), 0u);
  size_t pos = 0;
  size_t step = 1;
  while (pos < bytes.size()) {
    size_t n = std::min(bytes.size() - pos, step);
    uint32_t word = 0;
    EXPECT_EQ(dsp->fp_write(session, bytes.data() + pos, n, 0, 0, &word), 0u);
    pos += n;
    // The chunk sizes run 1, 4, 13, 40, 121, 364, 1093, 3280; the next would be 9841, above 9001,
    // so the sequence restarts at 7. The very first write therefore ends in the middle of a 16-bit
    // sample.
    step = step * 3 + 1;
    if (step > 9001) step = 7;
  }
  // A stream shorter than the configured length is delivered during this call, so the record is
  // complete only afterwards.
  dsp->fp_finish(session, flags);
  EXPECT_EQ(dsp->fp_release(session), 0u);
  return d;
}

TEST_F(ChromaprintDsp, RefusesUnsupportedFormats) {
  Delivery d;
  quor_fp_session_t session = nullptr;
  EXPECT_EQ(dsp()->fp_create(1, 44100, 4, 2, 0, capture, &d, &session),
            QUOR_DSP_E_UNSUPPORTED_FORMAT);
  EXPECT_EQ(dsp()->fp_create(1, 44100, QUOR_DSP_SAMPLE_S16, 3, 0, capture, &d, &session),
            QUOR_DSP_E_UNSUPPORTED_FORMAT);
  // A rate of zero is reported as an invalid argument, unlike the unsupported format and channel
  // count above.
  EXPECT_EQ(dsp()->fp_create(1, 0, QUOR_DSP_SAMPLE_S16, 2, 0, capture, &d, &session),
            QUOR_DSP_E_INVALID_ARG);
  // A refused creation leaves the caller's session pointer as it was.
  EXPECT_EQ(session, nullptr);
}

TEST_F(ChromaprintDsp, DeliversFromWriteOnceEnoughAudioArrived) {
  // 10 seconds configured; 15 seconds written: delivery happens inside fp_write, exactly once,
  // and the finish reports full-length audio.
  auto audio = s16_le_bytes(make_audio(44100, 2, 15.0, 1.0, 1));
  Delivery d;
  d.dsp = dsp();
  quor_fp_session_t session = nullptr;
  ASSERT_EQ(dsp()->fp_create(1, 44100, QUOR_DSP_SAMPLE_S16, 2, 0, capture, &d, &session), 0u);
  // Frames per second times two channels, two bytes per sample and ten seconds: 1,764,000 bytes.
  const size_t ten_seconds = 44100u * 2u * 2u * 10u;
  uint32_t word = 0;
  // Stops one stereo frame, four bytes, short of ten seconds, so nothing may be delivered yet.
  ASSERT_EQ(dsp()->fp_write(session, audio.data(), ten_seconds - 4, 0, 0, &word), 0u);
  EXPECT_EQ(d.count, 0);
  ASSERT_EQ(dsp()->fp_write(session, audio.data() + ten_seconds - 4, audio.size() - ten_seconds + 4,
                            0, 0, &word),
            0u);
  EXPECT_EQ(d.count, 1);
  EXPECT_FALSE(d.text.empty());
  // Starts non-zero so that the check for 0 proves that the finish wrote the flags.
  uint32_t flags = 0xFF;
  dsp()->fp_finish(session, &flags);
  EXPECT_EQ(flags, 0u);
  // The finish must not deliver a second time after the delivery from the write.
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(dsp()->fp_release(session), 0u);
}

TEST_F(ChromaprintDsp, ShortStreamIsReducedAndSilenceIsFlagged) {
  uint32_t flags = 0;
  Delivery sound = run_session(dsp(), 22050, QUOR_DSP_SAMPLE_S16, 1,
                               s16_le_bytes(make_audio(22050, 1, 5.0, 1.0, 2)), &flags);
  EXPECT_EQ(sound.count, 1);
  // Five seconds is half the configured length, so the fingerprint is delivered at the finish and
  // marked as reduced.
  EXPECT_EQ(flags, QUOR_DSP_RESULT_REDUCED_AUDIO);

  // Five seconds of mono 16-bit samples, 22050 * 2 * 5 = 220500 bytes, all zero. The stream is
  // both short and silent, so both flags are expected together.
  std::vector<uint8_t> silence(22050 * 2 * 5, 0);
  run_session(dsp(), 22050, QUOR_DSP_SAMPLE_S16, 1, silence, &flags);
  EXPECT_EQ(flags, QUOR_DSP_RESULT_REDUCED_AUDIO | QUOR_DSP_RESULT_ALL_SILENCE);
}

// The component converts audio of other rates and stereo to what Chromaprint fingerprints
// itself; the fingerprint must still be exactly the one Chromaprint makes from the audio as it
// came, whatever the rate, the channels, the loudness (clipped audio overshoots in the filter and
// must saturate as Chromaprint's does) and the way the audio is split into writes.
TEST_F(ChromaprintDsp, ConvertedAudioGivesChromaprintsOwnFingerprint) {
  struct Case {
    uint32_t rate;
    uint32_t channels;
    double seconds;  // 10 s and more: delivered from a write; less: at the finish
    double gain;
  };
  const Case cases[] = {
      {44100, 2, 12.0, 1.0},
      {44100, 1, 11.0, 1.0},
      {48000, 2, 10.5, 4.0},
      {22050, 1, 12.0, 1.0},
      {32000, 2, 6.5, 1.0},
      {8000, 2, 12.0, 1.0},
      {11025, 2, 12.0, 4.0},
      {12000, 2, 12.0, 1.0},
      {96000, 1, 4.0, 1.0},
      {192000, 2, 10.0, 1.0},
      // Just above Chromaprint's rate (the shortest filter) and the highest accepted rate (the
      // longest), neither a simple multiple of it.
      {11026, 2, 3.3, 1.0},
      {1000000, 1, 3.5, 1.0},
  };
  uint32_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels, "
                                      << c.seconds << " s, gain " << c.gain);
    // Raising the seed for each case gives each one different noise.
    auto samples = make_audio(c.rate, c.channels, c.seconds, c.gain, ++seed);
    // Chromaprint sees at most the 10 seconds the component is configured for.
    const size_t wanted = std::min<size_t>(samples.size(), size_t{c.rate} * c.channels * 10);
    std::string expected;
    // An empty reference stops the test here, before it could be compared with an equally empty
    // result.
    ASSERT_FALSE(
        chromaprint_reference(c.rate, c.channels, samples.data(), wanted, 4096, &expected).empty());
    uint32_t flags = 0;
    Delivery ours =
        run_session(dsp(), c.rate, QUOR_DSP_SAMPLE_S16, c.channels, s16_le_bytes(samples), &flags);
    EXPECT_EQ(ours.count, 1);
    EXPECT_EQ(ours.text, expected);
    // Exactly ten seconds, as in the 192000 Hz case, already counts as full length.
    EXPECT_EQ((flags & QUOR_DSP_RESULT_REDUCED_AUDIO) != 0, c.seconds < 10.0);
  }
}

TEST_F(ChromaprintDsp, RefusesSampleRatesOutsideItsRange) {
  // Chromaprint's lower limit, and rates whose conversion filter would grow without bound.
  for (uint32_t rate : {1u, 1000u, 1000001u, 0xFFFFFFFFu}) {
    Delivery d;
    quor_fp_session_t session = nullptr;
    EXPECT_EQ(dsp()->fp_create(1, rate, QUOR_DSP_SAMPLE_S16, 2, 0, capture, &d, &session),
              QUOR_DSP_E_UNSUPPORTED_FORMAT)
        << rate;
    EXPECT_EQ(session, nullptr);
  }
  // The accepted rates closest to the limits: 1000 is refused and 1001 accepted, 1000000 accepted
  // and 1000001 refused.
  for (uint32_t rate : {1001u, 1000000u}) {
    Delivery d;
    quor_fp_session_t session = nullptr;
    ASSERT_EQ(dsp()->fp_create(1, rate, QUOR_DSP_SAMPLE_S16, 1, 0, capture, &d, &session), 0u)
        << rate;
    // A session that never received audio can be released without being finished.
    EXPECT_EQ(dsp()->fp_release(session), 0u);
  }
}

TEST(ChromaprintPlug, FillsOnlyTheDspSlotOfAConfiguration) {
  quor_dsp_chromaprint_config_t settings{10};
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  // Sets one field away from its initial value, so a plug call that reset the masks would be
  // noticed.
  config.log_masks[7] = QUOR_LOG_LEVEL_ERROR;
  const quor_manager_config_t before = config;
  quor_dsp_chromaprint_plug(&config, &settings);
  EXPECT_EQ(config.dsp.create, &quor_dsp_chromaprint_create);
  // The configuration stores the address of the settings, not a copy, so the settings must live as
  // long as the configuration is used to create the component.
  EXPECT_EQ(config.dsp.context, &settings);
  // Compares only the bytes in front of the DSP slot.
  EXPECT_EQ(std::memcmp(&config, &before, offsetof(quor_manager_config_t, dsp)), 0);

  quor_dsp_chromaprint_plug(&config, nullptr);  // the defaults
  EXPECT_EQ(config.dsp.create, &quor_dsp_chromaprint_create);
  EXPECT_EQ(config.dsp.context, nullptr);
  quor_dsp_chromaprint_plug(nullptr, &settings);  // nothing to fill: no crash
}

TEST_F(ChromaprintDsp, ManagerServesThePluggedComponentWithItsSettings) {
  // A manager made from a plugged configuration fingerprints exactly as the component itself does
  // with the same settings (10 seconds: delivered from fp_write, not reduced).
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  quor_dsp_chromaprint_plug(&config, &config_);
  TestManagerOptions options;
  // Replaces the test DSP that the manager would otherwise serve.
  options.dsp_component = config.dsp;
  TestManager manager(options);
  const void* table = nullptr;
  ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_DSP, 0, 0, &table), 0u);
  const auto* served = static_cast<const quor_dsp_interface_t*>(table);

  auto audio = s16_le_bytes(make_audio(44100, 2, 12.0, 1.0, 5));
  uint32_t served_flags = 0xFFFF;
  Delivery through_manager =
      run_session(served, 44100, QUOR_DSP_SAMPLE_S16, 2, audio, &served_flags);
  uint32_t direct_flags = 0xFFFF;
  Delivery direct = run_session(dsp(), 44100, QUOR_DSP_SAMPLE_S16, 2, audio, &direct_flags);
  // The interface from get_interface is given back before the manager goes out of scope, because
  // its destructor checks for leaked blocks.
  EXPECT_EQ(served->release(served), 0u);

  EXPECT_EQ(through_manager.count, 1);
  EXPECT_FALSE(through_manager.text.empty());
  EXPECT_EQ(through_manager.text, direct.text);
  EXPECT_EQ(served_flags, direct_flags);
  EXPECT_EQ(served_flags & QUOR_DSP_RESULT_REDUCED_AUDIO, 0u);
}

TEST_F(ChromaprintDsp, SampleFormatsAgreeOnTheSameAudio) {
  // The same signal as 8-, 16- and 32-bit PCM gives (nearly) the same fingerprint: 16 and 32 bit
  // carry identical 16-bit values; 8 bit loses precision.
  auto samples = make_audio(11025, 2, 12.0, 1.0, 3);
  std::vector<uint8_t> b16 = s16_le_bytes(samples);
  std::vector<uint8_t> b32(samples.size() * 4);
  std::vector<uint8_t> b8(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Multiplying by 65536 moves the 16-bit value into the upper half of the 32-bit sample. A
    // sample of -2 becomes 0xFFFE0000 and is stored as the bytes 00 00 FE FF, lowest first.
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(samples[i]) * 65536);
    for (int k = 0; k < 4; ++k) b32[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
    // Unsigned 8-bit audio is centred on 128: -32768 maps to 0, 0 to 128 and 32767 to 255. The
    // lower eight bits are lost.
    b8[i] = static_cast<uint8_t>((samples[i] >> 8) + 128);
  }
  uint32_t flags = 0;
  auto f16 =
      decode_fingerprint(run_session(dsp(), 11025, QUOR_DSP_SAMPLE_S16, 2, b16, &flags).text);
  auto f32 =
      decode_fingerprint(run_session(dsp(), 11025, QUOR_DSP_SAMPLE_S32, 2, b32, &flags).text);
  auto f8 = decode_fingerprint(run_session(dsp(), 11025, QUOR_DSP_SAMPLE_U8, 2, b8, &flags).text);
  // Two empty fingerprints would compare as equal, so emptiness is ruled out first.
  ASSERT_FALSE(f16.empty());
  EXPECT_EQ(f16, f32);
  EXPECT_LT(bit_error_rate(f16, f8), 0.10);
}

// --- Agreement with fpcalc --------------------------------------------------------------------

class ChromaprintAgainstFpcalc : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp before the component exists, but TearDown still runs; this is why it
    // tests raw_ for null.
    if (!have_tool("fpcalc")) GTEST_SKIP() << "fpcalc (libchromaprint-tools) is not installed";
    // The same length as the generated audio and the limit handed to fpcalc, so both sides
    // fingerprint the same stretch.
    config_.fingerprint_seconds = 30;
    ASSERT_EQ(quor_dsp_chromaprint_create(&config_, 0, &raw_), 0u);
  }
  void TearDown() override {
    if (raw_ != nullptr) dsp()->release(dsp());
  }
  const quor_dsp_interface_t* dsp() const { return static_cast<const quor_dsp_interface_t*>(raw_); }

  quor_dsp_chromaprint_config_t config_{};
  const void* raw_ = nullptr;
  // Must be declared before dir_, which refers to its path, because members are initialised in
  // declaration order.
  ScratchDir scratch_{"orvex_fpcalc_"};
  const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(ChromaprintAgainstFpcalc, ThirtySecondsMatchFpcalcExactly) {
  auto samples = make_audio(44100, 2, 30.0, 1.0, 7);
  write_wav(dir_ / "tone.wav", s16_le_bytes(samples), 44100, 2);
  auto expected = fpcalc_raw(dir_ / "tone.wav", 30);
  ASSERT_FALSE(expected.empty());
  uint32_t flags = 0;
  auto ours = decode_fingerprint(
      run_session(dsp(), 44100, QUOR_DSP_SAMPLE_S16, 2, s16_le_bytes(samples), &flags).text);
  EXPECT_EQ(flags, 0u);
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours.size(), expected.size());
  EXPECT_EQ(bit_error_rate(ours, expected), 0.0);
}

TEST_F(ChromaprintAgainstFpcalc, GainChangeAndMp3RoundTripStayClose) {
  auto samples = make_audio(44100, 2, 30.0, 1.0, 9);
  uint32_t flags = 0;
  auto original = decode_fingerprint(
      run_session(dsp(), 44100, QUOR_DSP_SAMPLE_S16, 2, s16_le_bytes(samples), &flags).text);
  // Same seed and length with half the gain, so only the loudness differs, apart from rounding.
  auto quieter =
      decode_fingerprint(run_session(dsp(), 44100, QUOR_DSP_SAMPLE_S16, 2,
                                     s16_le_bytes(make_audio(44100, 2, 30.0, 0.5, 9)), &flags)
                             .text);
  double gain_ber = bit_error_rate(original, quieter);
  RecordProperty("gain_bit_error_rate", std::to_string(gain_ber));
  EXPECT_LT(gain_ber, 0.05);

  // The gain check above has already run by now, so a missing tool skips only the MP3 part.
  if (!have_tool("sox") || !have_tool("lame"))
    GTEST_SKIP() << "sox or lame missing: no MP3 round trip";
  write_wav(dir_ / "in.wav", s16_le_bytes(samples), 44100, 2);
  // Encodes to MP3 at 128 kbit/s, decodes back to WAV and lets sox write headerless 16-bit stereo
  // at 44100 Hz, the form the session expects. The steps are joined with &&, so a failure in one
  // gives a non-zero result.
  std::string cmd = "lame --quiet -b 128 '" + (dir_ / "in.wav").string() + "' '" +
                    (dir_ / "in.mp3").string() + "' && lame --quiet --decode '" +
                    (dir_ / "in.mp3").string() + "' '" + (dir_ / "back.wav").string() +
                    "' && sox '" + (dir_ / "back.wav").string() +
                    "' -b 16 -e signed-integer -c 2 -r 44100 -t raw '" +
                    (dir_ / "out.raw").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream raw(dir_ / "out.raw", std::ios::binary);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(raw)),
                               std::istreambuf_iterator<char>());
  auto mp3 =
      decode_fingerprint(run_session(dsp(), 44100, QUOR_DSP_SAMPLE_S16, 2, decoded, &flags).text);
  double mp3_ber = bit_error_rate(original, mp3);
  RecordProperty("mp3_bit_error_rate", std::to_string(mp3_ber));
  std::printf("bit error rate: gain 0.5 %.4f, mp3 128k round trip %.4f\n", gain_ber, mp3_ber);
  // MP3 is lossy, so the limit is looser than the 0.05 allowed for a mere change in loudness.
  EXPECT_LT(mp3_ber, 0.15);
}

}  // namespace
