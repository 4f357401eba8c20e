// Reading music files for the orvex tool: which files are audio, their tags (TagLib) and their
// audio as 16-bit PCM (FFmpeg: libavformat, libavcodec, libswresample).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvex::tool {

// True for the file name extensions of the audio formats the tool reads (letter case ignored).
bool is_audio_file(const std::filesystem::path& path);

// Adds the audio files under a folder (all levels, folders it may not read passed over) to out,
// in the order the folder lists them. Returns the error that stopped the walk, if any.
std::error_code add_audio_files(const std::filesystem::path& folder,
                                std::vector<std::filesystem::path>* out);

// The leading decimal digits of a text ("3/12" gives 3); 0 when it starts with none.
uint32_t leading_number(const std::string& text);

// The tags of a file, as UTF-8 texts ("" when absent) and numbers (0 when absent).
struct FileTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string album_artist;
  std::string tag_id;  // the TAGID tag
  uint32_t track = 0;
  uint32_t disc = 0;
  uint32_t discs = 0;
  uint32_t year = 0;
};

// Reads the tags of a file. False when TagLib cannot read the file at all (the tags are then
// left empty; the audio may still be readable).
bool read_tags(const std::filesystem::path& path, FileTags* out);

// Checks that a file opens as audio and has a stream FFmpeg can decode, without decoding it.
// "" when it does, else the reason ("cannot open", "no audio stream", ...).
std::string probe_audio(const std::filesystem::path& path);

// The PCM format of decoded audio: signed 16-bit, interleaved, little-endian (native).
struct PcmAudio {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
  uint32_t duration_ms = 0;      // the whole file's length as its container gives it, 0 unknown
  std::string error;             // "" when audio was decoded
};

// Decodes at most max_seconds of a file, converted to sample_rate and channels (1 or 2). A file
// that ends early gives what it holds; a broken stream gives what decoded before the damage and
// an error only when nothing decoded.
PcmAudio decode_pcm(const std::filesystem::path& path, uint32_t sample_rate, uint32_t channels,
                    uint32_t max_seconds);

// The audio fingerprints are made from: the first two minutes, at the rate and in the channel
// count the fingerprint works at (which keeps the buffers small). The catalogue's fingerprints and
// the ones identification sends are both made from it, so that the two compare.
inline constexpr uint32_t kFingerprintSeconds = 120;
inline constexpr uint32_t kFingerprintRate = 11025;
inline constexpr uint32_t kFingerprintChannels = 1;
PcmAudio decode_for_fingerprint(const std::filesystem::path& path);

}  // namespace orvex::tool
