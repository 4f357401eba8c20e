/*
 * Produces fingerprints by three routes so tests can compare them: the Chromaprint component's
 * interface table, the Chromaprint library's C functions, and the fpcalc tool run through a shell.
 * Compressed texts are decoded to raw 32-bit values, which the bit error rate then compares
 * position by position. The WAV writer and the scratch directory supply files for the tool.
 * Failures in the fingerprint routes mostly show up as empty results, so callers need to check for
 * emptiness.
 */
#include "common/audio_support.h"

#include <chromaprint.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace orvex::testing {

std::vector<uint8_t> s16_le_bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Going through uint16_t makes the split independent of sign and host byte order: -2 becomes
    // 0xFFFE and is stored as FE FF.
    const auto u = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(u & 0xFFu);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return bytes;
}

std::vector<uint32_t> decode_fingerprint(const std::string& text) {
  uint32_t* raw = nullptr;
  int size = 0;
  int algorithm = 0;
  if (chromaprint_decode_fingerprint(text.c_str(), static_cast<int>(text.size()), &raw, &size,
                                     &algorithm, 1) != 1) {
    return {};
  }
  // The library allocated raw, so the values are copied before chromaprint_dealloc gives it back.
  std::vector<uint32_t> out(raw, raw + size);
  chromaprint_dealloc(raw);
  return out;
}

std::vector<uint32_t> chromaprint_reference(uint32_t rate, uint32_t channels,
                                            const int16_t* samples, size_t count, size_t chunk,
                                            std::string* text) {
  // The context is freed on every early return below.
  std::unique_ptr<ChromaprintContext, void (*)(ChromaprintContext*)> ctx(
      chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT), chromaprint_free);
  if (!ctx ||
      chromaprint_start(ctx.get(), static_cast<int>(rate), static_cast<int>(channels)) != 1) {
    return {};
  }
  for (size_t at = 0; at < count; at += chunk) {
    // The last piece may be shorter: 10 samples in chunks of 4 are fed as 4, 4 and 2. The count
    // covers the samples of all channels together, and chunk must be above zero for the loop to
    // advance.
    const size_t n = std::min(chunk, count - at);
    if (chromaprint_feed(ctx.get(), samples + at, static_cast<int>(n)) != 1) return {};
  }
  if (chromaprint_finish(ctx.get()) != 1) return {};
  uint32_t* raw = nullptr;
  int size = 0;
  if (chromaprint_get_raw_fingerprint(ctx.get(), &raw, &size) != 1) return {};
  std::vector<uint32_t> out(raw, raw + size);
  chromaprint_dealloc(raw);
  // If encoding the text fails, the raw values are dropped too, so a non-empty result means a
  // requested text was filled in.
  if (text != nullptr) {
    char* encoded = nullptr;
    if (chromaprint_get_fingerprint(ctx.get(), &encoded) != 1) return {};
    *text = encoded;
    chromaprint_dealloc(encoded);
  }
  return out;
}

double bit_error_rate(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  // No common length counts as a complete mismatch and also avoids dividing by zero.
  if (n == 0) return 1.0;
  size_t errors = 0;
  // XOR leaves a one for each differing bit; 16 such bits over two values give 16 / 64 = 0.25. No
  // shift between the fingerprints is tried.
  for (size_t i = 0; i < n; ++i) errors += static_cast<size_t>(__builtin_popcount(a[i] ^ b[i]));
  return static_cast<double>(errors) / static_cast<double>(n * 32);
}

std::string run_command(const std::string& command) {
  // The exit status from pclose is discarded, so a command that fails silently looks the same as
  // one that prints nothing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    out.append(buffer.data(), n);
  }
  return out;
}

bool have_tool(const char* name) {
  return !run_command(std::string("command -v ") + name + " 2>/dev/null").empty();
}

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
  // The RIFF size excludes its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for the
  // data header make 36, plus the samples.
  put32(36 + data_size);
  f.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400, with a block size of 4 on
  // the next line.
  put32(rate * channels * 2);
  put16(static_cast<uint16_t>(channels * 2));
  put16(16);
  f.write("data", 4);
  put32(data_size);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint32_t> fpcalc_raw(const std::filesystem::path& file, uint32_t seconds) {
  const std::string out = run_command("fpcalc -raw -length " + std::to_string(seconds) + " '" +
                                      file.string() + "' 2>/dev/null");
  const auto pos = out.find("FINGERPRINT=");
  if (pos == std::string::npos) return {};
  std::vector<uint32_t> values;
  // The 12 skips the length of "FINGERPRINT=". Parsing as long long accepts both 4294967295 and
  // -1, and the cast turns either into 0xFFFFFFFF.
  std::stringstream in(out.substr(pos + 12));
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(static_cast<uint32_t>(std::stoll(item)));
  return values;
}

// The process id keeps parallel test processes apart; two live objects within one process need
// different prefixes, or they share a directory.
ScratchDir::ScratchDir(const std::string& prefix)
    : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string chromaprint_text(quor_dsp_chromaprint_config_t* config, uint32_t rate,
                             uint32_t channels, const void* pcm, size_t byte_count) {
  const void* raw = nullptr;
  if (quor_dsp_chromaprint_create(config, 0, &raw) != 0) return {};
  const auto* dsp = static_cast<const quor_dsp_interface_t*>(raw);
  struct Capture {
    const quor_dsp_interface_t* dsp;
    std::string text;
  } capture{dsp, {}};
  // The lambda captures nothing so that it can serve as a plain callback; its state arrives
  // through context. The data is released even when rendering fails, and a later delivery replaces
  // the earlier text.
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
    dsp->fp_write(session, pcm, byte_count, 0, 0, &word);
    uint32_t flags = 0;
    static_cast<void>(dsp->fp_finish(session, &flags));
    dsp->fp_release(session);
  }
  // The table goes last, because the session calls and the callback both use it.
  dsp->release(dsp);
  return capture.text;
}

}  // namespace orvex::testing
