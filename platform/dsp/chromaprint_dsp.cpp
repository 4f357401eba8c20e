// Fingerprint component over Chromaprint: converts the PCM it is given to 16-bit mono samples,
// down to 11025 Hz when it is above (as Chromaprint itself would, but faster:
// chromaprint_resample.h), feeds Chromaprint, and delivers the compressed base64 fingerprint once
// enough audio has arrived or the stream ends.
#include "chromaprint_dsp.h"

#include <chromaprint.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chromaprint_resample.h"

namespace {

constexpr size_t kMaxCarry = 8;         // bytes of a frame split across two writes
constexpr size_t kChunkSamples = 8192;  // conversion buffer (samples, all channels)

std::atomic<uint32_t> g_fingerprint_seconds{QUOR_DSP_CHROMAPRINT_DEFAULT_SECONDS};

struct FpData {
  char* text;  // Chromaprint's base64 fingerprint, freed with chromaprint_dealloc
};

struct Session {
  ChromaprintContext* engine = nullptr;
  uint32_t sample_format = 0;
  uint32_t channels = 0;
  uint64_t frames_wanted = 0;  // frames after which the fingerprint is delivered
  uint64_t frames_fed = 0;
  bool any_sound = false;
  bool delivered = false;  // the fingerprint went out (or the engine failed); ignore more audio
  quor_fp_deliver_fn deliver = nullptr;
  void* context = nullptr;
  unsigned char carry[kMaxCarry] = {};
  size_t carry_size = 0;
  bool resample = false;  // the audio is above Chromaprint's rate and converted here
  quor_dsp::Resampler resampler;
};

// Feeds converted mono samples to the session's engine.
bool feed_engine(void* session, const int16_t* samples, size_t count) {
  auto* s = static_cast<Session*>(session);
  return chromaprint_feed(s->engine, samples, static_cast<int>(count)) == 1;
}

size_t bytes_per_sample(uint32_t format) {
  switch (format) {
    case QUOR_DSP_SAMPLE_U8:
      return 1;
    case QUOR_DSP_SAMPLE_S16:
      return 2;
    case QUOR_DSP_SAMPLE_S32:
      return 4;
    default:
      return 0;
  }
}

// count little-endian samples of format from p as signed 16-bit values, in one loop per format.
void convert_samples(const unsigned char* p, size_t count, uint32_t format, int16_t* out) {
  switch (format) {
    case QUOR_DSP_SAMPLE_U8:
      for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>((static_cast<int>(p[i]) - 128) * 256);
      }
      break;
    case QUOR_DSP_SAMPLE_S16:
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, p, count * sizeof(int16_t));
      } else {
        for (size_t i = 0; i < count; ++i) {
          out[i] = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
        }
      }
      break;
    default:
      // The upper 16 bits of each 32-bit sample.
      for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(p[4 * i + 2] | (p[4 * i + 3] << 8)));
      }
      break;
  }
}

// True when a sample of count is not zero.
bool any_nonzero(const int16_t* samples, size_t count) {
  int16_t bits = 0;
  for (size_t i = 0; i < count; ++i) bits = static_cast<int16_t>(bits | samples[i]);
  return bits != 0;
}

// Finishes the engine and hands the fingerprint to the delivery function. Returns false when
// Chromaprint produced no fingerprint.
bool finish_and_deliver(Session* s) {
  s->delivered = true;
  if (s->resample && !s->resampler.flush(feed_engine, s)) return false;
  if (chromaprint_finish(s->engine) != 1) return false;
  char* text = nullptr;
  if (chromaprint_get_fingerprint(s->engine, &text) != 1 || text == nullptr) return false;
  if (text[0] == '\0') {
    chromaprint_dealloc(text);
    return false;
  }
  auto* data = new (std::nothrow) FpData{text};
  if (data == nullptr) {
    chromaprint_dealloc(text);
    return false;
  }
  s->deliver(s->context, s, reinterpret_cast<quor_fp_data_t>(data));
  return true;
}

// Feeds whole frames from bytes; returns the number of bytes consumed.
size_t feed_frames(Session* s, const unsigned char* bytes, size_t size) {
  const size_t sample_bytes = bytes_per_sample(s->sample_format);
  const size_t frame_bytes = sample_bytes * s->channels;
  int16_t chunk[kChunkSamples];
  int16_t mono[kChunkSamples / 2];
  size_t consumed = 0;
  while (!s->delivered && size - consumed >= frame_bytes) {
    size_t frames = (size - consumed) / frame_bytes;
    const size_t max_frames = kChunkSamples / s->channels;
    if (frames > max_frames) frames = max_frames;
    const uint64_t room = s->frames_wanted - s->frames_fed;
    if (frames > room) frames = static_cast<size_t>(room);
    const size_t samples = frames * s->channels;
    convert_samples(bytes + consumed, samples, s->sample_format, chunk);
    if (!s->any_sound) s->any_sound = any_nonzero(chunk, samples);
    const int16_t* fed_samples = chunk;
    if (s->channels == 2) {
      quor_dsp::downmix_stereo(chunk, frames, mono);
      fed_samples = mono;
    }
    const bool fed = s->resample ? s->resampler.push(fed_samples, frames, feed_engine, s)
                                 : feed_engine(s, fed_samples, frames);
    if (!fed) {
      s->delivered = true;  // the engine refused: no fingerprint from this session
      break;
    }
    consumed += frames * frame_bytes;
    s->frames_fed += frames;
    if (s->frames_fed >= s->frames_wanted) finish_and_deliver(s);
  }
  return consumed;
}

quor_status_t dsp_release(const quor_dsp_interface_t* table) {
  delete table;  // tables are made by the factory below, one per get_interface
  return 0;
}

quor_status_t fp_create(uint32_t /*kind*/, uint32_t sample_rate, uint32_t sample_format,
                        uint32_t channels, uint32_t /*reserved*/, quor_fp_deliver_fn deliver,
                        void* context, quor_fp_session_t* out_session) {
  const uint32_t seconds = g_fingerprint_seconds.load(std::memory_order_relaxed);
  if (out_session == nullptr || deliver == nullptr || sample_rate == 0)
    return QUOR_DSP_E_INVALID_ARG;
  if (bytes_per_sample(sample_format) == 0 || channels < 1 || channels > 2 ||
      sample_rate < quor_dsp::kMinSampleRate || sample_rate > quor_dsp::kMaxSampleRate) {
    return QUOR_DSP_E_UNSUPPORTED_FORMAT;
  }
  auto* s = new (std::nothrow) Session;
  if (s == nullptr) return QUOR_DSP_E_NO_MEMORY;
  s->engine = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
  if (s->engine == nullptr) {
    delete s;
    return QUOR_DSP_E_NO_MEMORY;
  }
  // Chromaprint is handed mono audio, converted down to its rate when the audio is above it.
  // Audio below its rate it converts up itself: it hands on at most one buffer's worth of the
  // last converted samples, which a stream conversion would not reproduce.
  s->resample = sample_rate > quor_dsp::kChromaprintRate;
  const uint32_t engine_rate = s->resample ? quor_dsp::kChromaprintRate : sample_rate;
  if (chromaprint_start(s->engine, static_cast<int>(engine_rate), 1) != 1) {
    chromaprint_free(s->engine);
    delete s;
    return QUOR_DSP_E_UNSUPPORTED_FORMAT;
  }
  if (s->resample && !s->resampler.init(sample_rate)) {
    chromaprint_free(s->engine);
    delete s;
    return QUOR_DSP_E_NO_MEMORY;
  }
  s->sample_format = sample_format;
  s->channels = channels;
  s->frames_wanted = static_cast<uint64_t>(sample_rate) * seconds;
  s->deliver = deliver;
  s->context = context;
  *out_session = reinterpret_cast<quor_fp_session_t>(s);
  return 0;
}

quor_status_t fp_write(quor_fp_session_t session, const void* pcm, size_t byte_count,
                       uint32_t /*reserved_a*/, uint32_t /*reserved_b*/, uint32_t* out_word) {
  auto* s = reinterpret_cast<Session*>(session);
  if (s == nullptr || (pcm == nullptr && byte_count != 0)) return QUOR_DSP_E_INVALID_ARG;
  if (out_word != nullptr) *out_word = 0;
  if (s->delivered || byte_count == 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(pcm);
  const size_t frame_bytes = bytes_per_sample(s->sample_format) * s->channels;
  // Complete a frame split by the previous write.
  if (s->carry_size > 0) {
    size_t take = frame_bytes - s->carry_size;
    if (take > byte_count) take = byte_count;
    std::memcpy(s->carry + s->carry_size, bytes, take);
    s->carry_size += take;
    bytes += take;
    byte_count -= take;
    if (s->carry_size < frame_bytes) return 0;
    feed_frames(s, s->carry, frame_bytes);
    s->carry_size = 0;
  }
  size_t consumed = feed_frames(s, bytes, byte_count);
  if (!s->delivered && consumed < byte_count) {
    s->carry_size = byte_count - consumed;
    std::memcpy(s->carry, bytes + consumed, s->carry_size);
  }
  return 0;
}

quor_status_t fp_finish(quor_fp_session_t session, uint32_t* out_result_flags) {
  auto* s = reinterpret_cast<Session*>(session);
  if (s == nullptr) return QUOR_DSP_E_INVALID_ARG;
  uint32_t flags = 0;
  if (s->frames_fed < s->frames_wanted) flags |= QUOR_DSP_RESULT_REDUCED_AUDIO;
  if (!s->any_sound) flags |= QUOR_DSP_RESULT_ALL_SILENCE;
  quor_status_t status = 0;
  if (!s->delivered) {
    if (s->frames_fed == 0 || !finish_and_deliver(s)) status = QUOR_DSP_E_NO_FINGERPRINT;
  }
  if (out_result_flags != nullptr) *out_result_flags = flags;
  return status;
}

quor_status_t fp_release(quor_fp_session_t session) {
  auto* s = reinterpret_cast<Session*>(session);
  if (s == nullptr) return QUOR_DSP_E_INVALID_ARG;
  chromaprint_free(s->engine);
  delete s;
  return 0;
}

quor_status_t fp_data_release(quor_fp_data_t data) {
  auto* d = reinterpret_cast<FpData*>(data);
  if (d == nullptr) return QUOR_DSP_E_INVALID_ARG;
  chromaprint_dealloc(d->text);
  delete d;
  return 0;
}

quor_status_t fp_render(void* /*source*/, quor_fp_data_t* data, uint32_t /*kind*/,
                        char** out_text) {
  if (data == nullptr || *data == nullptr || out_text == nullptr) return QUOR_DSP_E_INVALID_ARG;
  const char* text = reinterpret_cast<FpData*>(*data)->text;
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) return QUOR_DSP_E_NO_MEMORY;
  std::memcpy(copy, text, size);
  *out_text = copy;
  return 0;
}

quor_status_t fp_text_free(char* text) {
  std::free(text);
  return 0;
}

}  // namespace

extern "C" quor_status_t quor_dsp_chromaprint_create(void* factory_context, uint32_t /*flags*/,
                                                     const void** out_table) {
  if (out_table == nullptr) return QUOR_DSP_E_INVALID_ARG;
  const auto* config = static_cast<const quor_dsp_chromaprint_config_t*>(factory_context);
  uint32_t seconds = (config != nullptr && config->fingerprint_seconds != 0)
                         ? config->fingerprint_seconds
                         : QUOR_DSP_CHROMAPRINT_DEFAULT_SECONDS;
  // One DSP serves the process's manager; the session length is set by the latest factory call.
  g_fingerprint_seconds.store(seconds, std::memory_order_relaxed);
  auto* table = new (std::nothrow) quor_dsp_interface_t{};
  if (table == nullptr) return QUOR_DSP_E_NO_MEMORY;
  table->release = dsp_release;
  table->fp_create = fp_create;
  table->fp_write = fp_write;
  table->fp_finish = fp_finish;
  table->fp_release = fp_release;
  table->fp_data_release = fp_data_release;
  table->fp_render = fp_render;
  table->fp_text_free = fp_text_free;
  *out_table = table;
  return 0;
}

extern "C" void quor_dsp_chromaprint_plug(quor_manager_config_t* config,
                                          const quor_dsp_chromaprint_config_t* settings) {
  if (config == nullptr) return;
  // The factory only reads its settings; the slot's context is untyped and not const.
  config->dsp.create = quor_dsp_chromaprint_create;
  config->dsp.context = const_cast<quor_dsp_chromaprint_config_t*>(settings);
}
