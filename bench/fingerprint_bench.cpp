// Fingerprinting decoded audio through the library and the Chromaprint component, against
// Chromaprint itself in the same run.
//
// The audio is made once: three minutes of a deterministic mix of chords, beats, noise and
// changes of loudness, as 44100 Hz stereo 16-bit PCM (what a CD rip decodes to) and as 11025 Hz
// mono (what `orvex identify` hands the library). Both are also written as WAV files so that
// fpcalc reads the very same samples. Every path fingerprints the whole three minutes.
//
// Paths, per audio format:
// - "library": a FileInfo fingerprint session through the exports (begin, one second of audio
//   per write as the orvex tool feeds it, end, the fingerprint text read back), the Chromaprint
//   component plugged into the manager; this includes the component's compression and base64
//   encoding and the library's copy of the text.
// - "component": the Chromaprint component driven directly (create, writes, finish, release):
//   the library's share is the difference to "library".
// - "chromaprint": libchromaprint's C interface on the same buffer (start, feed per second,
//   finish, raw fingerprint): the peer without process start or file reading.
// - "fpcalc": `fpcalc -raw -length 180 file.wav` as a process; "fpcalc_tiny" is the same on a
//   WAV of the first four seconds (the shortest Chromaprint gives a fingerprint of), nearly all
//   of it the cost of starting the process, loading FFmpeg and setting up its decoder.
// fpcalc converts what it decodes to 11025 Hz mono with FFmpeg's resampler before Chromaprint
// sees it, while the library and the direct peer hand Chromaprint the samples as they are (it
// resamples and downmixes them itself).
// Before timing, the program checks that the library's text is Chromaprint's own encoding of the
// same samples and decodes to Chromaprint's raw fingerprint, and that fpcalc's fingerprint is the
// same (on 11025 Hz mono) or differs by rounding only (on other audio); it stops otherwise. After
// the runs it prints the ratios (medians with repetitions). On a busy machine run, for example:
//   fingerprint_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chromaprint_dsp.h"
#include "common/audio_support.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

using orvex::testing::decode_fingerprint;

constexpr uint32_t kSeconds = 180;

// Length of the WAV that times fpcalc's start.
constexpr uint32_t kTinySeconds = 4;

// The sample rate Chromaprint fingerprints at; other rates it resamples to this one.
constexpr uint32_t kChromaprintRate = 11025;

// ---------------------------------------------------------------------------------------------
// Audio

// Interleaved 16-bit PCM of the test music at rate with 1 or 2 channels. The left and right
// channels differ (panned voices, independent noise), so a downmix has real work to do; the mono
// version is their mean.
std::vector<int16_t> make_music(uint32_t rate, uint32_t channels, uint32_t seconds) {
  // Chords of three voices, one every four seconds, from a fixed progression.
  static constexpr double kChords[][3] = {{220.00, 277.18, 329.63}, {196.00, 246.94, 293.66},
                                          {174.61, 220.00, 261.63}, {164.81, 207.65, 246.94},
                                          {246.94, 311.13, 369.99}, {261.63, 329.63, 392.00}};
  constexpr double kPi = 3.14159265358979323846;
  std::mt19937 rng(20261225);
  const size_t frames = static_cast<size_t>(rate) * seconds;
  std::vector<int16_t> out(frames * channels);
  double phase[3] = {0, 0, 0};
  double beat_phase = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const auto& chord = kChords[static_cast<size_t>(t / 4.0) % std::size(kChords)];
    // Loudness: a fade in, a quiet passage in the second minute, a slow swell over the rest.
    double gain = std::min(1.0, t / 3.0) * (0.75 + 0.25 * std::sin(2 * kPi * t / 37.0));
    if (t > 70.0 && t < 85.0) gain *= 0.2;
    double voices[3];
    for (int v = 0; v < 3; ++v) {
      phase[v] += 2 * kPi * chord[v] / rate;
      voices[v] = std::sin(phase[v]);
    }
    // A decaying beat twice a second, an octave below the root.
    const double since_beat = std::fmod(t, 0.5);
    beat_phase += 2 * kPi * chord[0] / 2 / rate;
    const double beat = std::exp(-since_beat * 9.0) * std::sin(beat_phase);
    // Noise: louder in bursts every seven seconds.
    const double noise_level = std::fmod(t, 7.0) < 1.0 ? 2500.0 : 600.0;
    const double noise_l = (static_cast<double>(rng()) / 4294967295.0 - 0.5) * 2 * noise_level;
    const double noise_r = (static_cast<double>(rng()) / 4294967295.0 - 0.5) * 2 * noise_level;
    const double left =
        gain * (7000 * voices[0] + 4000 * voices[1] + 2000 * voices[2] + 6000 * beat) + noise_l;
    const double right =
        gain * (3000 * voices[0] + 4000 * voices[1] + 6000 * voices[2] + 6000 * beat) + noise_r;
    auto clamp16 = [](double v) {
      return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    };
    if (channels == 2) {
      out[2 * i] = clamp16(left);
      out[2 * i + 1] = clamp16(right);
    } else {
      out[i] = clamp16((left + right) / 2);
    }
  }
  return out;
}

// One decoded audio format: its samples, its WAV file and the reference fingerprint.
struct Audio {
  const char* label = "";
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> samples;
  std::filesystem::path wav;
  std::vector<uint32_t> raw;  // Chromaprint's raw fingerprint of the samples
  std::string text;           // Chromaprint's compressed base64 fingerprint of the samples

  // Samples of one host write: one second of audio.
  [[nodiscard]] size_t chunk() const { return static_cast<size_t>(rate) * channels; }
};

// What every benchmark reads: made once in main before the runs.
struct World {
  orvex::testing::ScratchDir scratch{"orvex_fingerprint_bench_"};
  Audio audio[2];
  std::filesystem::path tiny_wav;
  quor_dsp_chromaprint_config_t settings{kSeconds};
  std::unique_ptr<bench::Session> session;
  quor_orvexfile_query_handle_t query = nullptr;
  bool have_fpcalc = false;
};

World* g_world = nullptr;

// ---------------------------------------------------------------------------------------------
// Paths

// Chromaprint's C interface on the samples, one second per feed: its raw fingerprint, and the
// compressed base64 text in text when given.
std::vector<uint32_t> chromaprint_direct(const Audio& audio, std::string* text) {
  return orvex::testing::chromaprint_reference(audio.rate, audio.channels, audio.samples.data(),
                                               audio.samples.size(), audio.chunk(), text);
}

// A FileInfo fingerprint session through the exports, fed as the orvex tool feeds it. Returns the
// fingerprint text the FileInfo holds (copied before the FileInfo goes).
std::string library_fingerprint(const Audio& audio, uint64_t serial) {
  char ident[32];
  std::snprintf(ident, sizeof ident, "file%llu", static_cast<unsigned long long>(serial));
  quor_orvexfile_fileinfo_handle_t fileinfo = nullptr;
  bench::require(
      quor_orvexfile_query_fileinfo_create(g_world->query, ident, nullptr, nullptr, &fileinfo) == 0,
      "quor_orvexfile_query_fileinfo_create");
  bench::require(
      quor_orvexfile_fileinfo_fingerprint_begin(fileinfo, audio.rate, 16, audio.channels) == 0,
      "quor_orvexfile_fileinfo_fingerprint_begin");
  const size_t chunk = audio.chunk();
  for (size_t at = 0; at < audio.samples.size(); at += chunk) {
    const size_t n = std::min(chunk, audio.samples.size() - at);
    uint8_t complete = 0;
    bench::require(quor_orvexfile_fileinfo_fingerprint_write(fileinfo, audio.samples.data() + at,
                                                             n * sizeof(int16_t), &complete) == 0,
                   "quor_orvexfile_fileinfo_fingerprint_write");
    if (complete != 0) break;
  }
  bench::require(quor_orvexfile_fileinfo_fingerprint_end(fileinfo) == 0,
                 "quor_orvexfile_fileinfo_fingerprint_end");
  const char* value = nullptr;
  bench::require(quor_orvexfile_fileinfo_metadata_get(
                     fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, &value, nullptr) == 0 &&
                     value != nullptr,
                 "the fingerprint value");
  std::string text(value);
  bench::require(quor_orvexfile_query_fileinfo_remove(g_world->query, fileinfo) == 0,
                 "quor_orvexfile_query_fileinfo_remove");
  return text;
}

// `fpcalc -raw -length 180 wav` as a process, its output thrown away; true when it ran through.
bool run_fpcalc(const std::filesystem::path& wav) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string length = std::to_string(kSeconds);
  std::string path = wav.string();
  char* argv[] = {const_cast<char*>("fpcalc"),
                  const_cast<char*>("-raw"),
                  const_cast<char*>("-length"),
                  length.data(),
                  path.data(),
                  nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "fpcalc", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // fpcalc 1.5 exits with 3 when its decoder meets the end of the file, which reading a whole file
  // always does (the set-up checks, through its output, that it fingerprints the same audio).
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
}

// ---------------------------------------------------------------------------------------------
// Benchmarks

void set_throughput(benchmark::State& state, const Audio& audio) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(audio.samples.size() * sizeof(int16_t)));
  state.counters["audio_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                 benchmark::Counter::kIsRate);
}

void bm_library(benchmark::State& state, const Audio* audio) {
  uint64_t serial = 0;
  for (auto _ : state) {
    std::string text = library_fingerprint(*audio, ++serial);
    benchmark::DoNotOptimize(text.data());
  }
  set_throughput(state, *audio);
}

void bm_component(benchmark::State& state, const Audio* audio) {
  for (auto _ : state) {
    std::string text = orvex::testing::chromaprint_text(&g_world->settings, audio->rate,
                                                        audio->channels, audio->samples.data(),
                                                        audio->samples.size() * sizeof(int16_t));
    benchmark::DoNotOptimize(text.data());
  }
  set_throughput(state, *audio);
}

void bm_chromaprint(benchmark::State& state, const Audio* audio) {
  for (auto _ : state) {
    std::vector<uint32_t> raw = chromaprint_direct(*audio, nullptr);
    benchmark::DoNotOptimize(raw.data());
  }
  set_throughput(state, *audio);
}

void bm_fpcalc(benchmark::State& state, const std::filesystem::path* wav) {
  for (auto _ : state) {
    if (!run_fpcalc(*wav)) {
      state.SkipWithError("fpcalc failed");
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Set-up and report

void make_world(World& world) {
  world.audio[0].label = "44100Hz_stereo";
  world.audio[0].rate = 44100;
  world.audio[0].channels = 2;
  world.audio[1].label = "11025Hz_mono";
  world.audio[1].rate = 11025;
  world.audio[1].channels = 1;
  for (Audio& audio : world.audio) {
    audio.samples = make_music(audio.rate, audio.channels, kSeconds);
    audio.wav = world.scratch.path() / (std::string(audio.label) + ".wav");
    orvex::testing::write_wav(audio.wav, orvex::testing::s16_le_bytes(audio.samples), audio.rate,
                              static_cast<uint16_t>(audio.channels));
    audio.raw = chromaprint_direct(audio, &audio.text);
    bench::require(!audio.raw.empty(), "Chromaprint's fingerprint of the audio");
  }
  const Audio& first = world.audio[0];
  world.tiny_wav = world.scratch.path() / "tiny.wav";
  orvex::testing::write_wav(
      world.tiny_wav,
      orvex::testing::s16_le_bytes(std::vector<int16_t>(
          first.samples.begin(),
          first.samples.begin() + static_cast<std::ptrdiff_t>(kTinySeconds * first.chunk()))),
      first.rate, static_cast<uint16_t>(first.channels));
  world.have_fpcalc = orvex::testing::have_tool("fpcalc");

  quor_manager_config_t config;
  quor_manager_config_init(&config);
  quor_dsp_chromaprint_plug(&config, &world.settings);
  world.session = std::make_unique<bench::Session>(config);
  bench::require(
      quor_orvexfile_query_create(world.session->user, nullptr, nullptr, &world.query) == 0,
      "quor_orvexfile_query_create");
}

// Stops the program unless the library, the component, Chromaprint and fpcalc agree on audio.
void check_agreement(World& world, const Audio& audio) {
  const std::string ours = library_fingerprint(audio, 0);
  bench::require(ours == audio.text, "the library's text equal to Chromaprint's encoding");
  bench::require(decode_fingerprint(ours) == audio.raw,
                 "the library's fingerprint equal to Chromaprint's raw fingerprint");
  const std::string component = orvex::testing::chromaprint_text(
      &world.settings, audio.rate, audio.channels, audio.samples.data(),
      audio.samples.size() * sizeof(int16_t));
  bench::require(component == ours, "the component's text equal to the library's");
  double fpcalc_ber = -1;
  if (world.have_fpcalc) {
    const std::vector<uint32_t> peer = orvex::testing::fpcalc_raw(audio.wav, kSeconds);
    bench::require(peer.size() == audio.raw.size(), "fpcalc's fingerprint of the same length");
    fpcalc_ber = orvex::testing::bit_error_rate(peer, audio.raw);
    // fpcalc hands Chromaprint audio at Chromaprint's own rate, mono, converted by FFmpeg's
    // resampler: on such audio it must agree exactly; on other audio it agrees up to the rounding
    // of two different resamplers.
    const bool same_samples = audio.rate == kChromaprintRate && audio.channels == 1;
    bench::require(same_samples ? fpcalc_ber == 0.0 : fpcalc_ber < 0.001,
                   "fpcalc's fingerprint equal (after its own resampling: near) to Chromaprint's");
  }
  std::printf(
      "%s: %zu samples, fingerprint of %zu values (%zu characters): library, component "
      "and chromaprint agree",
      audio.label, audio.samples.size(), audio.raw.size(), ours.size());
  if (fpcalc_ber >= 0) std::printf("; fpcalc's bit error rate against them %.6f", fpcalc_ber);
  std::printf("\n");
}

std::string name_of(const char* path, const Audio& audio) {
  return std::string(path) + "/" + audio.label;
}

void print_ratios(const bench::RatioReporter& reporter, const World& world) {
  const double tiny = reporter.seconds("fpcalc_tiny");
  if (tiny > 0) std::printf("\nfpcalc on a %u-second WAV: %.2f ms\n", kTinySeconds, tiny * 1e3);
  for (const Audio& audio : world.audio) {
    const double library = reporter.seconds(name_of("library", audio));
    const double component = reporter.seconds(name_of("component", audio));
    const double chromaprint = reporter.seconds(name_of("chromaprint", audio));
    const double fpcalc = reporter.seconds(name_of("fpcalc", audio));
    if (library <= 0) continue;
    std::printf("%s, %u s of audio: library %.2f ms", audio.label, kSeconds, library * 1e3);
    if (component > 0) std::printf(", component %.2f ms", component * 1e3);
    if (chromaprint > 0) std::printf(", chromaprint %.2f ms", chromaprint * 1e3);
    if (fpcalc > 0) std::printf(", fpcalc %.2f ms", fpcalc * 1e3);
    std::printf("\n");
    if (chromaprint > 0) {
      std::printf("  library / chromaprint   %.3f\n", library / chromaprint);
      if (component > 0) std::printf("  component / chromaprint %.3f\n", component / chromaprint);
    }
    if (fpcalc > 0) {
      std::printf("  library / fpcalc        %.3f\n", library / fpcalc);
      if (tiny > 0 && fpcalc > tiny) {
        std::printf("  library / (fpcalc - fpcalc_tiny) %.3f\n", library / (fpcalc - tiny));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  World world;
  g_world = &world;
  make_world(world);
  for (const Audio& audio : world.audio) check_agreement(world, audio);

  for (const Audio& audio : world.audio) {
    benchmark::RegisterBenchmark(name_of("library", audio).c_str(), bm_library, &audio)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(name_of("component", audio).c_str(), bm_component, &audio)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(name_of("chromaprint", audio).c_str(), bm_chromaprint, &audio)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (world.have_fpcalc) {
      benchmark::RegisterBenchmark(name_of("fpcalc", audio).c_str(), bm_fpcalc, &audio.wav)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  if (world.have_fpcalc) {
    benchmark::RegisterBenchmark("fpcalc_tiny", bm_fpcalc, &world.tiny_wav)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  } else {
    std::printf("fpcalc (libchromaprint-tools) is not installed: no process peer\n");
  }

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter, world);
  benchmark::Shutdown();
  bench::require(quor_orvexfile_query_release(world.query) == 0, "quor_orvexfile_query_release");
  world.session.reset();
  return 0;
}
