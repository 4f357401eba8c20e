// Lookups from several threads at once on one catalogue component: every thread gets the answers
// a single thread gets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "catalogue_fixture.h"
#include "common/audio_support.h"
#include "common/test_manager.h"

namespace orvex::testing {
namespace {

// Six threads share one lookup table and send it a mix of fingerprint and text queries, each with
// a known first result. A thread that gets no result, or another album or track first, adds to a
// shared atomic counter. After all threads have joined, that counter and the number of live
// lookups must both be 0.
TEST(CatalogueLookupThreadsTest, ConcurrentLookupsGetTheSameAnswers) {
  ScratchDir dir("catalogue_threads");
  const TestCatalogue cat = make_catalogue(dir.path(), 20.0);
  std::unique_ptr<catalogue::CatalogueLookup> lookup;
  ASSERT_TRUE(catalogue::CatalogueLookup::open(cat.path.string(), &lookup).ok());
  TestManager manager;
  const quor_lookup_interface_t* table = lookup->table();
  const std::string fp = dsp_fingerprint(melody(TestCatalogue::seed(1, 3), 20.0), kRate);
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Even and odd threads start with different query kinds, so fingerprint and text lookups
        // can overlap. Over its 20 rounds a thread sends 10 of each, 120 lookups in all.
        if ((t + r) % 2 == 0) {
          Sent sent =
              send(table, "quor_lookup_type_album", {{"quor_lookup_data_cmx_querydata", fp}});
          const auto found = read_results(sent.response);
          if (found.empty() || found[0].album_title != "Electric Gardens" || found[0].track != 3) {
            wrong.fetch_add(1);
          }
        } else {
          Sent sent = send(table, "quor_lookup_type_album",
                           {{"quor_lookup_data_album_artist", "Maria Cardenas"},
                            {"quor_lookup_data_track_title", "Noche de Luna"}});
          const auto found = read_results(sent.response);
          if (found.empty() || found[0].album_title != "Canciones del Río" || found[0].track != 2) {
            wrong.fetch_add(1);
          }
        }
      }
    });
  }
  // The threads hold references to locals of this test, so they must end before the counter is
  // read and before those locals go.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(lookup->lookups_live(), 0u);
}

}  // namespace
}  // namespace orvex::testing
