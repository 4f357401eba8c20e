// Helpers of the fingerprint tests: PCM bytes, Chromaprint fingerprint decoding, bit error rates,
// WAV files and Chromaprint's own fpcalc as the reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "chromaprint_dsp.h"

namespace orvex::testing {

// Interleaved 16-bit samples as little-endian bytes.
std::vector<uint8_t> s16_le_bytes(const std::vector<int16_t>& samples);

// The raw integers of a compressed base64 fingerprint text; empty when it does not decode.
std::vector<uint32_t> decode_fingerprint(const std::string& text);

// The fingerprint text the Chromaprint component made with config gives for 16-bit PCM bytes when
// driven directly (create, write, finish, release); empty when it delivers none.
std::string chromaprint_text(quor_dsp_chromaprint_config_t* config, uint32_t rate,
                             uint32_t channels, const void* pcm, size_t byte_count);

// Chromaprint's own fingerprint of count interleaved 16-bit samples, through its C interface
// (start at rate and channels, feed chunk samples at a time, finish): the raw values, and the
// compressed base64 text in text when given. Empty when Chromaprint gives none.
std::vector<uint32_t> chromaprint_reference(uint32_t rate, uint32_t channels,
                                            const int16_t* samples, size_t count, size_t chunk,
                                            std::string* text);

// Share of differing bits over the common length of two raw fingerprints (1.0 when either is
// empty).
double bit_error_rate(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// Standard output of a shell command ("" when it cannot be started).
std::string run_command(const std::string& command);
bool have_tool(const char* name);

// A 16-bit PCM WAV file of little-endian interleaved sample bytes.
void write_wav(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, uint32_t rate,
               uint16_t channels);

// fpcalc -raw -length SECONDS of a file: the integers of its "FINGERPRINT=" line, empty on failure.
std::vector<uint32_t> fpcalc_raw(const std::filesystem::path& file, uint32_t seconds);

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvex::testing
