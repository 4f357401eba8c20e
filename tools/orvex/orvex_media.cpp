// Reading music files: tags through TagLib, audio through FFmpeg.
#include "orvex_media.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace orvex::tool {

namespace fs = std::filesystem;

// Picks out the music files under a folder, reads their tags through TagLib and turns their audio
// into 16-bit samples through FFmpeg. Both audio paths start by opening the container and a
// decoder for one audio stream: probing stops there and hands back the reason text, while decoding
// goes on to read packets, decode them to frames, resample those and collect samples up to a
// limit. Calls share no state, and owning pointers release the FFmpeg objects on early returns
// too.
bool is_audio_file(const fs::path& path) {
  static constexpr std::array<const char*, 14> kExtensions = {
      ".mp3", ".flac", ".ogg", ".oga",  ".opus", ".m4a", ".mp4",
      ".aac", ".wav",  ".wma", ".aiff", ".aif",  ".wv",  ".ape"};
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find_if(kExtensions.begin(), kExtensions.end(),
                      [&ext](const char* known) { return ext == known; }) != kExtensions.end();
}

std::error_code add_audio_files(const fs::path& folder, std::vector<fs::path>* out) {
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    // The increment that follows resets error, so an entry whose type cannot be read is left out
    // without ending the walk.
    if (it->is_regular_file(error) && is_audio_file(it->path())) out->push_back(it->path());
  }
  return error;
}

uint32_t leading_number(const std::string& text) {
  uint32_t value = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Checked before each further digit, which keeps the product far below the 32-bit limit:
    // 100000 may still grow to 1000009, while 100001 followed by another digit gives 0.
    if (value > 100000) return 0;  // not a track or disc number
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return value;
}

bool read_tags(const fs::path& path, FileTags* out) {
  *out = FileTags{};
  TagLib::FileRef ref(path.c_str());
  if (ref.isNull() || ref.tag() == nullptr) return false;
  const TagLib::Tag* tag = ref.tag();
  out->title = tag->title().to8Bit(true);
  out->artist = tag->artist().to8Bit(true);
  out->album = tag->album().to8Bit(true);
  out->track = tag->track();
  out->year = tag->year();
  const TagLib::PropertyMap props = ref.file()->properties();
  auto property = [&props](const char* name) {
    auto it = props.find(name);
    return it != props.end() && !it->second.isEmpty() ? it->second.front().to8Bit(true)
                                                      : std::string();
  };
  out->album_artist = property("ALBUMARTIST");
  out->tag_id = property("TAGID");
  const std::string disc = property("DISCNUMBER");
  out->disc = leading_number(disc);
  // "1/2" gives disc 1 of 2; with "1" or "1/" discs stays 0 and the separate total is tried next.
  const size_t slash = disc.find('/');
  if (slash != std::string::npos) out->discs = leading_number(disc.substr(slash + 1));
  if (out->discs == 0) out->discs = leading_number(property("DISCTOTAL"));
  return true;
}

namespace {

// The FFmpeg free functions take the address of a pointer and null it; here that is the deleter's
// own copy of the pointer.
struct FormatCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct DecoderFreer {
  void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
struct ResamplerFreer {
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// An opened audio stream with its decoder.
struct AudioInput {
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, DecoderFreer> decoder;
  int stream = -1;
};

std::string open_audio(const fs::path& path, AudioInput* input) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return "cannot open";
  // Owned from here on, so that the early returns below close the file.
  input->format.reset(format);
  if (avformat_find_stream_info(format, nullptr) < 0) return "no stream information";
  const AVCodec* codec = nullptr;
  // Passing codec limits the search to streams FFmpeg has a decoder for.
  input->stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (input->stream < 0 || codec == nullptr) return "no audio stream";
  input->decoder.reset(avcodec_alloc_context3(codec));
  if (!input->decoder ||
      avcodec_parameters_to_context(input->decoder.get(),
                                    format->streams[input->stream]->codecpar) < 0 ||
      avcodec_open2(input->decoder.get(), codec, nullptr) < 0) {
    return "cannot decode";
  }
  // decode_pcm sets its resampler up from these values, so a stream without them is refused here,
  // for probe_audio as well.
  if (input->decoder->sample_rate <= 0 || input->decoder->ch_layout.nb_channels <= 0) {
    return "no audio format";
  }
  return {};
}

}  // namespace

std::string probe_audio(const fs::path& path) {
  AudioInput input;
  return open_audio(path, &input);
}

PcmAudio decode_pcm(const fs::path& path, uint32_t sample_rate, uint32_t channels,
                    uint32_t max_seconds) {
  PcmAudio out;
  out.sample_rate = sample_rate;
  out.channels = channels;
  AudioInput input;
  out.error = open_audio(path, &input);
  if (!out.error.empty()) return out;
  AVCodecContext* decoder = input.decoder.get();
  const int64_t duration = input.format->duration;
  // duration is in microseconds and negative when unknown: 180500000 gives 180500 ms. An unknown
  // length, or one too large for 32 bits, stays 0.
  if (duration > 0 && duration / (AV_TIME_BASE / 1000) <= INT64_C(0xFFFFFFFF)) {
    out.duration_ms = static_cast<uint32_t>(duration / (AV_TIME_BASE / 1000));
  }
  AVChannelLayout layout;
  av_channel_layout_default(&layout, static_cast<int>(channels));
  SwrContext* raw_resampler = nullptr;
  if (swr_alloc_set_opts2(&raw_resampler, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(sample_rate),
                          &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0,
                          nullptr) < 0) {
    out.error = "cannot convert";
    return out;
  }
  std::unique_ptr<SwrContext, ResamplerFreer> resampler(raw_resampler);
  if (swr_init(resampler.get()) < 0) {
    out.error = "cannot convert";
    return out;
  }
  // Counts samples over all channels: 11025 Hz, 120 seconds and one channel give 1323000. The
  // reservation stops at 1048576, so a large limit costs no memory up front; the vector grows past
  // that when needed.
  const size_t wanted = static_cast<size_t>(sample_rate) * max_seconds * channels;
  out.samples.reserve(std::min<size_t>(wanted, size_t{1} << 20));
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) {
    out.error = "out of memory";
    return out;
  }
  std::vector<int16_t> buffer;
  // Decoding stops once enough audio has arrived, at the end of the file, or at the first packet
  // the demuxer cannot read (a truncated or damaged file keeps what decoded before).
  while (out.samples.size() < wanted && av_read_frame(input.format.get(), packet.get()) >= 0) {
    // Packets of other streams are passed over, and one the decoder refuses is skipped without
    // ending the loop.
    if (packet->stream_index == input.stream && avcodec_send_packet(decoder, packet.get()) >= 0) {
      while (out.samples.size() < wanted && avcodec_receive_frame(decoder, frame.get()) >= 0) {
        // An upper bound per channel that includes samples still held in the resampler; the
        // interleaved buffer needs it times channels.
        const int room = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (room <= 0) continue;
        buffer.resize(static_cast<size_t>(room) * channels);
        auto* data = reinterpret_cast<uint8_t*>(buffer.data());
        const int converted =
            swr_convert(resampler.get(), &data, room,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted <= 0) continue;
        // Cuts the last frame so that the limit is met exactly: with 1322500 of 1323000 samples
        // held, 1024 converted mono samples add 500.
        const size_t take =
            std::min(static_cast<size_t>(converted) * channels, wanted - out.samples.size());
        out.samples.insert(out.samples.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(take));
      }
    }
    // The packet is reused, so its data is released each round, also when it belonged to another
    // stream.
    av_packet_unref(packet.get());
  }
  // Also the result for max_seconds 0, as the loop then does not run.
  if (out.samples.empty()) out.error = "no audio decoded";
  return out;
}

PcmAudio decode_for_fingerprint(const fs::path& path) {
  return decode_pcm(path, kFingerprintRate, kFingerprintChannels, kFingerprintSeconds);
}

}  // namespace orvex::tool
