// Synthetic catalogues for scale tests: realistic names (several scripts, common words, titles
// shared by many albums, compilations) and random fingerprints for a share of the tracks. The
// same seed gives the same catalogue.
#pragma once

#include <cstdint>
#include <vector>

#include "lookup/catalogue/catalogue_writer.h"

namespace orvex::catalogue {

struct SynthOptions {
  uint64_t tracks = 10000;
  uint64_t seed = 1;
  double fingerprinted = 0.1;        // share of tracks with a fingerprint
  uint32_t fingerprint_items = 950;  // about two minutes of audio
};

// Calls emit for each album in turn (so that a large catalogue is never all in memory).
using SynthSink = bool (*)(void* context, const AlbumInput& album);
void synth_albums(const SynthOptions& options, SynthSink emit, void* context);

// The fingerprint a synthetic track got (the same generator), for benchmarks that query it.
std::vector<uint32_t> synth_fingerprint(uint64_t seed, uint64_t track_index, uint32_t items);

}  // namespace orvex::catalogue
