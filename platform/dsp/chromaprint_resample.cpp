// Conversion to 11025 Hz mono with Chromaprint's filter and rounding, vectorised.
#include "chromaprint_resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUOR_DSP_HAVE_AVX2 1
#endif

namespace quor_dsp {

namespace {

// Chromaprint's conversion settings: filter length 16 at the output rate, 2^8 phases, no linear
// interpolation between phases, cutoff at 0.8 of the output's Nyquist frequency, Kaiser window
// with beta 9; coefficients are 16-bit with 15 fractional bits.
constexpr int kFilterSize = 16;
constexpr int kPhaseShift = 8;
constexpr int kPhases = 1 << kPhaseShift;
constexpr int kPhaseMask = kPhases - 1;
constexpr double kCutoff = 0.8;
constexpr int kWindowBeta = 9;
constexpr int kFilterShift = 15;
constexpr double kPi = 3.14159265358979323846;

// Samples of the input buffer beyond the filter's length, and of one hand-over to the sink.
constexpr size_t kInputSamples = 8192;
constexpr size_t kOutputSamples = 2048;

// Modified Bessel function of the first kind, order 0, by its series until it stops changing.
double bessel_i0(double x) {
  double v = 1;
  double last = 0;
  double t = 1;
  x = x * x / 4;
  for (int i = 1; v != last; ++i) {
    last = v;
    t *= x / (static_cast<double>(i) * i);
    v += t;
  }
  return v;
}

// Fills kPhases filters of taps coefficients for a cutoff of factor times the input's Nyquist
// frequency; each filter is normalized to unit gain, then rounded to 16 bits. tab holds taps
// values.
void build_filters(int16_t* filters, double* tab, double factor, int taps) {
  const int center = (taps - 1) / 2;
  for (int phase = 0; phase < kPhases; ++phase) {
    double norm = 0;
    for (int i = 0; i < taps; ++i) {
      const double x =
          kPi * (static_cast<double>(i - center) - static_cast<double>(phase) / kPhases) * factor;
      double y = x == 0 ? 1.0 : std::sin(x) / x;
      const double w = 2.0 * x / (factor * taps * kPi);
      y *= bessel_i0(kWindowBeta * std::sqrt(std::max(1 - w * w, 0.0)));
      tab[static_cast<size_t>(i)] = y;
      norm += y;
    }
    for (int i = 0; i < taps; ++i) {
      const long v =
          std::lrint(static_cast<float>(tab[static_cast<size_t>(i)] * (1 << kFilterShift) / norm));
      filters[phase * taps + i] = static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
    }
  }
}

// Sum of the products of taps samples and coefficients, in 32-bit two's complement arithmetic
// (an overflow wraps, as it does in Chromaprint's scalar loop; so the order of the additions
// does not matter).
int32_t inner_product(const int16_t* samples, const int16_t* filter, int taps) {
  uint32_t sum = 0;
  int i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 8 <= taps; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filter + i));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(s, f));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  sum = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
#endif
  for (; i < taps; ++i) {
    sum += static_cast<uint32_t>(static_cast<int32_t>(samples[i]) * filter[i]);
  }
  return static_cast<int32_t>(sum);
}

#if QUOR_DSP_HAVE_AVX2
// The same sum, 16 products at a time, for processors with AVX2.
__attribute__((target("avx2"))) int32_t inner_product_avx2(const int16_t* samples,
                                                           const int16_t* filter, int taps) {
  __m256i acc = _mm256_setzero_si256();
  int i = 0;
  for (; i + 16 <= taps; i += 16) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(filter + i));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(s, f));
  }
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
  auto sum = static_cast<uint32_t>(_mm_cvtsi128_si32(half));
  if (i < taps) sum += static_cast<uint32_t>(inner_product(samples + i, filter + i, taps - i));
  return static_cast<int32_t>(sum);
}
#endif

// The inner product this processor computes fastest.
InnerProduct pick_inner_product() {
#if QUOR_DSP_HAVE_AVX2
  if (__builtin_cpu_supports("avx2")) return inner_product_avx2;
#endif
  return inner_product;
}

// An inner product rounded back to a 16-bit sample, saturating (the rounding offset is added in
// 32-bit two's complement too).
int16_t to_sample(int32_t sum) {
  const int32_t v =
      static_cast<int32_t>(static_cast<uint32_t>(sum) + (1u << (kFilterShift - 1))) >> kFilterShift;
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

}  // namespace

void downmix_stereo(const int16_t* __restrict stereo, size_t frames, int16_t* __restrict mono) {
  size_t i = 0;
#if defined(__SSE2__)
  // Eight frames at a time: each left and right pair summed to 32 bits, one added to negative
  // sums so that the halving shift rounds toward zero, packed back to 16 bits (exact: the halves
  // fit).
  const __m128i ones = _mm_set1_epi16(1);
  for (; i + 8 <= frames; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stereo + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stereo + 2 * i + 8));
    __m128i sa = _mm_madd_epi16(a, ones);
    __m128i sb = _mm_madd_epi16(b, ones);
    sa = _mm_srai_epi32(_mm_add_epi32(sa, _mm_srli_epi32(sa, 31)), 1);
    sb = _mm_srai_epi32(_mm_add_epi32(sb, _mm_srli_epi32(sb, 31)), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mono + i), _mm_packs_epi32(sa, sb));
  }
#endif
  for (; i < frames; ++i) {
    mono[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
  }
}

bool Resampler::init(uint32_t in_rate) {
  const double factor = std::min(kChromaprintRate * kCutoff / in_rate, 1.0);
  taps_ = std::max(static_cast<int>(std::ceil(kFilterSize / factor)), 1);
  const auto taps = static_cast<size_t>(taps_);
  filters_.reset(new (std::nothrow) int16_t[taps * kPhases]);
  capacity_ = kInputSamples + 2 * taps;
  input_.reset(new (std::nothrow) int16_t[capacity_]);
  std::unique_ptr<double[]> tab(new (std::nothrow) double[taps]);
  if (!filters_ || !input_ || !tab) return false;
  build_filters(filters_.get(), tab.get(), factor, taps_);
  inner_product_ = pick_inner_product();
  // A position is counted in phases of input samples; one output sample advances it by
  // in_rate * kPhases / kChromaprintRate phases.
  const int64_t step = static_cast<int64_t>(in_rate) * kPhases;
  step_ = static_cast<int>(step / kChromaprintRate);
  step_frac_ = static_cast<int>(step % kChromaprintRate);
  // The first output sample is centred on the first input sample; the filter reaches back
  // before it by mirroring the input, which needs more than one filter's length of input.
  index_ = -kPhases * ((taps_ - 1) / 2);
  frac_ = 0;
  start_size_ = 2 * taps;
  size_ = 0;
  started_ = false;
  return true;
}

bool Resampler::push(const int16_t* samples, size_t count, SampleSink sink, void* context) {
  while (count > 0) {
    const size_t take = std::min(count, capacity_ - size_);
    std::memcpy(input_.get() + size_, samples, take * sizeof(int16_t));
    size_ += take;
    samples += take;
    count -= take;
    if (!started_ && size_ < start_size_) continue;
    started_ = true;
    if (!run(sink, context)) return false;
  }
  return true;
}

bool Resampler::flush(SampleSink sink, void* context) {
  if (size_ == 0) return true;
  started_ = true;
  return run(sink, context);
}

bool Resampler::run(SampleSink sink, void* context) {
  int16_t out[kOutputSamples];
  size_t produced = 0;
  const int16_t* in = input_.get();
  const int size = static_cast<int>(size_);
  for (;;) {
    const int sample = index_ >> kPhaseShift;
    const int16_t* filter = filters_.get() + static_cast<ptrdiff_t>(taps_) * (index_ & kPhaseMask);
    int32_t sum = 0;
    if (sample < 0) {
      // Before the first input sample the input is mirrored around it.
      uint32_t wrapped = 0;
      for (int i = 0; i < taps_; ++i) {
        wrapped += static_cast<uint32_t>(static_cast<int32_t>(in[std::abs(sample + i) % size]) *
                                         filter[i]);
      }
      sum = static_cast<int32_t>(wrapped);
    } else if (sample + taps_ > size) {
      break;
    } else {
      sum = inner_product_(in + sample, filter, taps_);
    }
    out[produced++] = to_sample(sum);
    frac_ += step_frac_;
    index_ += step_;
    if (frac_ >= static_cast<int>(kChromaprintRate)) {
      frac_ -= static_cast<int>(kChromaprintRate);
      ++index_;
    }
    if (produced == kOutputSamples) {
      if (!sink(context, out, produced)) return false;
      produced = 0;
    }
  }
  if (produced > 0 && !sink(context, out, produced)) return false;
  // Drop the input no later output sample reaches.
  const int consumed = std::max(index_, 0) >> kPhaseShift;
  if (index_ >= 0) index_ &= kPhaseMask;
  size_ -= static_cast<size_t>(consumed);
  std::memmove(input_.get(), input_.get() + consumed, size_ * sizeof(int16_t));
  return true;
}

}  // namespace quor_dsp
