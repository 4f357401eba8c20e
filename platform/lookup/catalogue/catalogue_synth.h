// Synthetic catalogues for scale tests: realistic names (several scripts, common words, titles
// shared by many albums, compilations) and random fingerprints for a share of the tracks. The
// same seed gives the same catalogue. Beside them, synthetic libraries: the files a user holds of
// such a catalogue's albums, with the mess real tags and file names have.
#pragma once

#include <cstdint>
#include <string>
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

// Writes the synthetic catalogue of options into a store opened for writing, album by album.
StoreResult synth_catalogue(CatalogueStore& store, const SynthOptions& options, WriteStats* stats);

// The TUI of a synthetic track (its index in the generator's order) in a catalogue synth_catalogue
// wrote into a new store, which numbers tracks in the order they come. Albums of one artist, title
// and disc are one album in a catalogue (compilations of "Various Artists" under a common title,
// say), so a track is known by its TUI, not by its album's texts.
uint32_t synth_track_tui(uint64_t track_index);

// The fingerprint a synthetic track got (the same generator), for benchmarks that query it.
std::vector<uint32_t> synth_fingerprint(uint64_t seed, uint64_t track_index, uint32_t items);

// A synthetic music library drawn from a synthetic catalogue: whole albums or parts of them, a
// folder per album under top folders ("<top>/<album folder>/<file>"), with tag noise. Every file
// names the catalogue track it really is, so that answers can be scored.
struct SynthLibraryOptions {
  SynthOptions catalogue;    // the catalogue the files come from (its tracks, seed, fingerprints)
  uint64_t files = 1000;     // cut to the catalogue's tracks: a track gives one file at most
  uint64_t top_folders = 0;  // 0: one per 100 files
};

// The kinds of noise a file got (bits of SynthFile::noise).
enum SynthNoise : uint32_t {
  kNoiseNoTags = 1u << 0,          // no tags at all
  kNoiseNoAlbumArtist = 1u << 1,   // album artist tag missing
  kNoiseNoAlbum = 1u << 2,         // album title tag missing
  kNoiseNoArtist = 1u << 3,        // track artist tag missing
  kNoiseNoTitle = 1u << 4,         // track title tag missing
  kNoiseSwapped = 1u << 5,         // track artist and title swapped
  kNoiseMisspelt = 1u << 6,        // a one-letter edit in the title, artist or album
  kNoiseNoNumber = 1u << 7,        // track number missing
  kNoiseWrongNumber = 1u << 8,     // track number wrong
  kNoiseRenamed = 1u << 9,         // the file name no longer says the title
  kNoiseNoFingerprint = 1u << 10,  // no fingerprint (the audio could not be decoded)
};

// What a library's generator says of the rates of each noise (share of files).
struct SynthNoiseRate {
  SynthNoise noise;
  double rate;
  const char* name;  // for listings and reports ("no_tags", "swapped", ...)
};
// Every kind of noise, misspellings included (whose rate is an upper bound: a text without an ASCII
// letter is left as it is).
const std::vector<SynthNoiseRate>& synth_noise_rates();

// One file of a synthetic library: what its host knows of it, and the truth.
struct SynthFile {
  std::string path;  // relative, '/'-separated
  std::string title;
  std::string artist;
  std::string album;
  std::string album_artist;
  uint32_t number = 0;  // 0 when the tag is missing
  uint32_t disc = 0;
  uint32_t duration_ms = 0;
  std::vector<uint32_t> fingerprint;  // empty when none
  uint32_t noise = 0;                 // SynthNoise bits
  // The truth: the catalogue track (its index in the generator's order) and its album.
  uint64_t true_track = 0;
  std::string true_title;
  std::string true_album;
  std::string true_album_artist;
  uint32_t true_year = 0;
  uint32_t true_number = 0;
};

// Calls emit for each file in turn, album by album, in the catalogue's order; emit returns false
// to stop. The same options give the same files.
using SynthFileSink = bool (*)(void* context, const SynthFile& file);
void synth_library(const SynthLibraryOptions& options, SynthFileSink emit, void* context);

}  // namespace orvex::catalogue
