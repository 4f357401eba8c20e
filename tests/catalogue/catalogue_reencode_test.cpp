// Fingerprint lookups of audio that went through lossy encoders, cuts and gain changes still
// find their track first; audio that is not in the catalogue finds nothing.
#include <gtest/gtest.h>

#include "catalogue_fixture.h"
#include "common/audio_support.h"
#include "common/test_manager.h"

namespace orvex::testing {
namespace {

// One melody from the catalogue is cut, scaled and, where a case names encoder options, sent
// through lame to MP3 and back. Its fingerprint is then looked up through the component's table,
// and the first result must name the source album and track. A last melody takes the same encoder
// path but was generated from a seed of its own, and must give an empty result.
TEST(CatalogueReencodeTest, AlteredAudioFindsItsTrackFirst) {
  if (!have_tool("lame")) GTEST_SKIP() << "lame is not installed";
  TestManager manager;
  ScratchDir dir("catalogue_reencode");
  const TestCatalogue cat = make_catalogue(dir.path(), 40.0);
  std::unique_ptr<catalogue::CatalogueLookup> lookup;
  ASSERT_TRUE(catalogue::CatalogueLookup::open(cat.path.string(), &lookup).ok());
  struct Case {
    const char* name;
    const char* lame;  // encoder options, or "" for none
    double cut;        // seconds cut at the start
    double gain;
  };
  const std::vector<Case> cases = {
      {"mp3 128", "-b 128", 0.0, 1.0},
      {"mp3 96", "-b 96", 0.0, 1.0},
      {"cut 5 s", "", 5.0, 1.0},
      {"gain -9 dB", "", 0.0, 0.35},
      {"mp3 96, cut, gain", "-b 96", 5.0, 0.5},
  };
  // The album number is also the index into cat.albums, counted from 0, while the track number is
  // compared with the reported one as it stands.
  const size_t album = 1;
  const size_t track = 2;
  const std::vector<int16_t> original = melody(TestCatalogue::seed(album, track), 40.0);
  for (const Case& c : cases) {
    std::vector<int16_t> audio(original.begin() + static_cast<ptrdiff_t>(c.cut * kRate),
                               original.end());
    // Gains must stay within 0 to 1 so that the product fits 16 bits. The cast drops the fraction:
    // 1001 at gain 0.5 becomes 500.
    for (int16_t& s : audio) s = static_cast<int16_t>(s * c.gain);
    if (c.lame[0] != '\0') {
      const auto wav = dir.path() / "in.wav";
      const auto mp3 = dir.path() / "out.mp3";
      const auto back = dir.path() / "back.wav";
      write_wav(wav, s16_le_bytes(audio), kRate, 1);
      run_command("lame --quiet " + std::string(c.lame) + " '" + wav.string() + "' '" +
                  mp3.string() + "' 2>&1");
      run_command("lame --quiet --decode '" + mp3.string() + "' '" + back.string() + "' 2>&1");
      uint32_t rate = 0;
      audio = read_wav(back, &rate);
      ASSERT_FALSE(audio.empty()) << c.name;
      // An encoder may resample at low bit rates. The fingerprint below is computed for kRate, so
      // samples at another rate would be read at the wrong speed and pitch.
      ASSERT_EQ(rate, kRate) << c.name;
    }
    Sent sent = send(lookup->table(), "quor_lookup_type_album",
                     {{"quor_lookup_data_cmx_querydata", dsp_fingerprint(audio, kRate)}});
    const auto found = read_results(sent.response);
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].album_title, cat.albums[album].title) << c.name;
    EXPECT_EQ(found[0].track, track) << c.name;
  }
  // Unknown music through the same encoder finds nothing.
  const auto wav = dir.path() / "other.wav";
  const auto mp3 = dir.path() / "other.mp3";
  const auto back = dir.path() / "other_back.wav";
  write_wav(wav, s16_le_bytes(melody(4242, 40.0)), kRate, 1);
  run_command("lame --quiet -b 96 '" + wav.string() + "' '" + mp3.string() + "' 2>&1");
  run_command("lame --quiet --decode '" + mp3.string() + "' '" + back.string() + "' 2>&1");
  uint32_t rate = 0;
  Sent sent =
      send(lookup->table(), "quor_lookup_type_album",
           {{"quor_lookup_data_cmx_querydata", dsp_fingerprint(read_wav(back, &rate), kRate)}});
  EXPECT_TRUE(read_results(sent.response).empty());
}

}  // namespace
}  // namespace orvex::testing
