// Options set from several threads at once: content bits changed by different threads are never
// lost, and text options are read whole while another thread replaces them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "query/query_test_support.h"

namespace orvex::testing {
namespace {

// Uses one query from several threads at once through the option exports. First, four writers each
// toggle their own content bit and read it back, so an update lost in the shared flag word shows
// as a wrong read or a wrong final value. Then one writer alternates two values for two text
// options while the main thread keeps reading them. Each test joins its threads before it releases
// the query.
class QueryOptionsThreadsTest : public QueryTest {};

TEST_F(QueryOptionsThreadsTest, ConcurrentContentSetsLoseNoBit) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder, false);
  const char* const kKeys[] = {QUOR_VREL_OPTION_ENABLE_CLASSICAL, QUOR_VREL_OPTION_ENABLE_ALTNAMES,
                               QUOR_VREL_OPTION_ENABLE_GLOBALIDS, QUOR_QUERY_OPTION_ENABLE_AIM};
  constexpr int kRounds = 5000;
  std::atomic<int> lost{0};
  // The threads spin on this flag until all are created, so that their rounds overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const char* key : kKeys) {
    // The key is captured by value because the loop variable changes; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, key] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        // Only this thread changes this bit, so it must read back what this thread set.
        for (const char* value : {"1", "0"}) {
          EXPECT_OK(quor_orvexfile_query_option_set(query, key, value));
          const char* read = nullptr;
          EXPECT_OK(quor_orvexfile_query_option_get(query, key, &read));
          if (read == nullptr || std::strcmp(read, value) != 0) lost.fetch_add(1);
        }
      }
      // Leaves the bit on, so the final word must hold the four bits together.
      EXPECT_OK(quor_orvexfile_query_option_set(query, key, "yes"));
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lost.load(), 0);
  // With a plain load and store, two threads could both read 0 and each write back only its own
  // bit, losing the other.
  EXPECT_EQ(record_of(query)->content_flags.load(),
            CONTENT_CLASSICAL | CONTENT_ALTNAMES | CONTENT_GLOBALIDS | CONTENT_AIM);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryOptionsThreadsTest, TextOptionsAreReadWholeWhileReplaced) {
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder, false);
  // Both options get a value before the writer starts, so the first read already finds one of the
  // two allowed texts.
  ASSERT_OK(quor_orvexfile_query_option_set(query, QUOR_VREL_PREFERRED_LANG, "eng"));
  ASSERT_OK(
      quor_orvexfile_query_option_set(query, QUOR_VREL_OPTION_LOOKUPMODE, QUOR_LOOKUPMODE_ONLINE));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) {
      EXPECT_OK(quor_orvexfile_query_option_set(query, QUOR_VREL_PREFERRED_LANG,
                                                i % 2 == 0 ? "fra" : "eng"));
      EXPECT_OK(quor_orvexfile_query_option_set(
          query, QUOR_VREL_OPTION_LOOKUPMODE,
          i % 2 == 0 ? QUOR_LOOKUPMODE_LOCAL : QUOR_LOOKUPMODE_ONLINE));
    }
    done.store(true);
  });
  int reads = 0;
  // Reads at least 100 times, even if the writer is done before the first read.
  while (!done.load() || reads < 100) {
    const char* lang = "";
    EXPECT_OK(quor_orvexfile_query_option_get(query, QUOR_VREL_PREFERRED_LANG, &lang));
    // The writer may replace the text between the get and this copy, so the copy relies on
    // replaced texts staying readable.
    std::string text = lang != nullptr ? lang : "(null)";
    EXPECT_TRUE(text == "eng" || text == "fra") << text;
    const char* mode = "";
    EXPECT_OK(quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_LOOKUPMODE, &mode));
    std::string mode_text = mode != nullptr ? mode : "(null)";
    // Language and mode are checked separately because the writer sets them in two calls, and a
    // reader may see one new and one old.
    EXPECT_TRUE(mode_text == QUOR_LOOKUPMODE_LOCAL || mode_text == QUOR_LOOKUPMODE_ONLINE)
        << mode_text;
    ++reads;
  }
  writer.join();
  EXPECT_OK(quor_orvexfile_query_release(query));
}

}  // namespace
}  // namespace orvex::testing
