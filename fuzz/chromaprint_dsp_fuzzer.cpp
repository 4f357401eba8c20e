// Fuzz target of the Chromaprint component on arbitrary PCM: the first bytes choose the sample
// rate (one of the common ones, or any value), the sample format, the channels and the sizes of
// the writes; the rest is the audio, written in those pieces (frames split across writes) and
// finished. Aborts when a session of an accepted format is refused, when a write fails, when a
// delivery comes more than once or renders no text, and when the finish reports a flag it has no
// reason for (reduced audio after a delivery from a write).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "dsp/chromaprint_dsp.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Delivery {
  const quor_dsp_interface_t* dsp = nullptr;
  int count = 0;
};

void deliver(void* context, void* source, quor_fp_data_t data) {
  auto* d = static_cast<Delivery*>(context);
  ++d->count;
  char* text = nullptr;
  check(d->dsp->fp_render(source, &data, 1, &text) == 0 && text != nullptr && text[0] != '\0');
  d->dsp->fp_text_free(text);
  d->dsp->fp_data_release(data);
}

// Three seconds of audio at most are fingerprinted, so that a long input stays quick.
const quor_dsp_interface_t* dsp() {
  static quor_dsp_chromaprint_config_t settings{3};
  static const quor_dsp_interface_t* const table = [] {
    const void* raw = nullptr;
    check(quor_dsp_chromaprint_create(&settings, 0, &raw) == 0);
    return static_cast<const quor_dsp_interface_t*>(raw);
  }();
  return table;
}

constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 96000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t choice = data[0];
  uint32_t rate = kRates[choice % std::size(kRates)];
  if ((choice & 0x80) != 0) rate = static_cast<uint32_t>(data[1]) * 1000 + data[2];
  const uint32_t format = 1 + (data[3] & 0x3);           // 4 is no format
  const uint32_t channels = 1 + ((data[3] >> 2) & 0x3);  // 3 and 4 are refused
  const size_t step = 1 + (data[3] >> 4) * 97;
  data += 4;
  size -= 4;

  Delivery d;
  d.dsp = dsp();
  quor_fp_session_t session = nullptr;
  const quor_status_t created =
      d.dsp->fp_create(1, rate, format, channels, 0, deliver, &d, &session);
  const bool accepted = format <= 3 && channels <= 2 && rate > 1000 && rate <= 1000000;
  check((created == 0) == accepted);
  if (created != 0) {
    check(session == nullptr);
    return 0;
  }
  for (size_t at = 0; at < size; at += step) {
    uint32_t word = 0;
    const size_t n = size - at < step ? size - at : step;
    check(d.dsp->fp_write(session, data + at, n, 0, 0, &word) == 0);
  }
  const int from_writes = d.count;
  check(from_writes <= 1);
  uint32_t flags = 0;
  static_cast<void>(d.dsp->fp_finish(session, &flags));
  check(d.count <= 1);
  if (from_writes == 1) check((flags & QUOR_DSP_RESULT_REDUCED_AUDIO) == 0);
  check(d.dsp->fp_release(session) == 0);
  return 0;
}
