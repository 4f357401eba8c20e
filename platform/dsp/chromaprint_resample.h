// Conversion of PCM to the audio Chromaprint fingerprints (11025 Hz mono) for the Chromaprint
// component.
//
// Chromaprint converts audio of other rates itself, with a polyphase windowed-sinc filter on
// 16-bit samples whose inner product is scalar: on 44.1 kHz stereo it takes most of the
// fingerprinting time. The component instead downmixes stereo and converts audio above that rate
// here, and hands Chromaprint audio it needs no conversion for. The filter bank, the rounding of
// every step, the downmix and the stream positions are built as Chromaprint builds them, so that
// the fingerprints are the ones Chromaprint makes from the original audio (the component's tests
// compare them over many rates); only the inner product is computed in vector registers. Audio
// below that rate is left to Chromaprint: its up-conversion hands on at most one buffer of output
// at the end of a stream, which a stream conversion does not reproduce.
#ifndef QUOR_DSP_CHROMAPRINT_RESAMPLE_H
#define QUOR_DSP_CHROMAPRINT_RESAMPLE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quor_dsp {

// Sample rate of the audio Chromaprint fingerprints.
inline constexpr uint32_t kChromaprintRate = 11025;

// Sample rates the component accepts: above Chromaprint's lower limit, and low enough that the
// filter bank of the conversion stays small (about 1 MB at the upper limit).
inline constexpr uint32_t kMinSampleRate = 1001;
inline constexpr uint32_t kMaxSampleRate = 1000000;

// Mean of the two channels of frames interleaved stereo frames into frames mono samples, rounded
// toward zero as Chromaprint's downmix does.
void downmix_stereo(const int16_t* __restrict stereo, size_t frames, int16_t* __restrict mono);

// Sum of the products of a number of samples and filter coefficients, in 32-bit two's complement.
using InnerProduct = int32_t (*)(const int16_t* samples, const int16_t* filter, int taps);

// Receives converted samples; returns false to stop the conversion (the engine refused them).
using SampleSink = bool (*)(void* context, const int16_t* samples, size_t count);

// A stream conversion from a sample rate above kChromaprintRate down to it.
class Resampler {
 public:
  // Builds the filter bank; false when memory fails. in_rate is an accepted sample rate above
  // kChromaprintRate.
  bool init(uint32_t in_rate);

  // Adds mono samples and hands every output sample they complete to sink. False when memory or
  // the sink fails.
  bool push(const int16_t* samples, size_t count, SampleSink sink, void* context);

  // Hands on what the samples so far complete (at the end of a stream too short for push to have
  // started converting). False when the sink fails.
  bool flush(SampleSink sink, void* context);

 private:
  bool run(SampleSink sink, void* context);

  InnerProduct inner_product_ = nullptr;
  std::unique_ptr<int16_t[]> filters_;  // kPhases filters of taps_ coefficients
  std::unique_ptr<int16_t[]> input_;    // samples not yet consumed
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t start_size_ = 0;  // samples held before the first conversion
  bool started_ = false;
  int taps_ = 0;
  int index_ = 0;  // position of the next output sample, in phases (may start negative)
  int frac_ = 0;
  int step_ = 0;       // whole phases per output sample
  int step_frac_ = 0;  // and the remainder, in units of 1 / kChromaprintRate
};

}  // namespace quor_dsp

#endif  // QUOR_DSP_CHROMAPRINT_RESAMPLE_H
