// Whole runs under many host threads: 64 queries spread over 16 threads, each query running
// asynchronous TrackID, AlbumID and LibraryID runs over the scripted lookup components while its
// owner and the other threads cancel it, wait on it with time limits, read its status, results
// and files, change its options, try to remove its files, and release it at a random moment.
// Every call must answer one of the statuses it documents, a file the run has started must not be
// removable, every release must return with every started run completed, and no block of the
// memory service may outlive the queries.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/answer_builder.h"
#include "lookup_builders/lookup_test_support.h"

namespace orvex::testing {
namespace {

constexpr uint32_t kThreads = 16;
constexpr uint32_t kQueriesPerThread = 4;
constexpr uint32_t kQueries = kThreads * kQueriesPerThread;
constexpr uint32_t kStepsPerThread = 64;

constexpr quor_status_t kBusy = 0x90820006u;
constexpr quor_status_t kTimedOut = 0x10820084u;
constexpr quor_status_t kNothingStarted = 0x1082003Cu;
constexpr quor_status_t kBadHandle = 0x90820380u;
constexpr quor_status_t kNothingToDo = QUOR_ORVEXFILE_E_NOTHING_TO_DO;

// A number in [0, n).
uint32_t below(std::minstd_rand& random, uint32_t n) { return static_cast<uint32_t>(random() % n); }

bool is_failure(quor_status_t status) { return (status & 0x80000000u) != 0; }

// What the callbacks of one query saw. Lives until its query is released.
struct QueryHost {
  std::atomic<uint32_t> completions{0};
  std::atomic<uint32_t> callbacks{0};
  // Status codes passed to a callback that the run may not give.
  std::atomic<uint32_t> unexpected_statuses{0};
  // Removals of a file from inside its own END callback that were not refused with busy.
  std::atomic<uint32_t> removals_not_refused{0};
  std::atomic<uint32_t> removals_refused{0};
  std::atomic<quor_status_t> not_refused_status{0};
  std::atomic<bool> releasing{false};
  // Every abort_every-th callback sets the abort flag (0: never).
  uint32_t abort_every = 0;
  bool remove_on_end = false;
};

void host_count(QueryHost* host, uint8_t* abort) {
  const uint32_t n = host->callbacks.fetch_add(1) + 1;
  if (abort != nullptr && host->abort_every != 0 && n % host->abort_every == 0) *abort = 1;
}

void on_status(void* data, quor_orvexfile_query_handle_t query,
               quor_orvexfile_fileinfo_handle_t file, uint32_t status, uint32_t, uint32_t,
               uint8_t* abort) {
  auto* host = static_cast<QueryHost*>(data);
  switch (status) {
    case QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN:
    case QUOR_ORVEXFILE_CALLBACK_STATUS_LOOKUP:
    case QUOR_ORVEXFILE_CALLBACK_STATUS_END:
    case QUOR_ORVEXFILE_CALLBACK_STATUS_FILE_ERROR:
    case QUOR_ORVEXFILE_CALLBACK_STATUS_ERROR_RECORDED:
      break;
    default:
      host->unexpected_statuses.fetch_add(1);
  }
  // The run has started on this file and is still running: the file must stay.
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_END && host->remove_on_end && file != nullptr) {
    const quor_status_t removed = quor_orvexfile_query_fileinfo_remove(query, file);
    if (removed == kBusy) {
      host->removals_refused.fetch_add(1);
    } else if (host->releasing.load() && removed == kBadHandle) {
      // The query's handle is withdrawn first when it is being released.
    } else {
      host->removals_not_refused.fetch_add(1);
      host->not_refused_status.store(removed);
    }
  }
  host_count(host, abort);
}
void on_metadata(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                 uint32_t, uint32_t, uint8_t* abort) {
  host_count(static_cast<QueryHost*>(data), abort);
}
void on_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t response, uint32_t,
              uint32_t, uint8_t* abort) {
  // Reading the response the library hands over, while other threads work on the query.
  static_cast<void>(gdo_value(response, "quor_val_resultcount"));
  host_count(static_cast<QueryHost*>(data), abort);
}
void on_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                  uint32_t, uint32_t, uint8_t* abort) {
  host_count(static_cast<QueryHost*>(data), abort);
}
void on_complete(void* data, quor_orvexfile_query_handle_t, quor_status_t) {
  static_cast<QueryHost*>(data)->completions.fetch_add(1);
}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, nullptr,      on_metadata,
                                                   on_found,  on_not_found, on_complete};

// Statuses that a call made from any thread may answer, gathered per thread and checked at the
// end (GoogleTest assertions stay on the test's own thread).
struct Tally {
  uint32_t started = 0;
  uint32_t unexpected = 0;
  std::string first_unexpected;

  void expect(bool ok, const char* what, quor_status_t status) {
    if (ok) return;
    if (unexpected == 0) {
      char text[96];
      std::snprintf(text, sizeof(text), "%s answered 0x%08x", what, status);
      first_unexpected = text;
    }
    ++unexpected;
  }
};

TestAlbum make_album(uint32_t tui) {
  TestAlbum album;
  album.tui = tui;
  album.tag = "tag";
  album.title = "Blue Train";
  album.artist = "Ann Lee";
  album.type = "quor_albumtype_maincannon";
  album.track_count = 3;
  album.full_result = true;
  album.matched_track = 1;
  album.tracks = {{1, tui + 1, "Intro", 2001, "Ann Lee"},
                  {2, tui + 2, "Blue Train", 2001, "Ann Lee"},
                  {3, tui + 3, "Outro", 2001, "Ann Lee"}};
  return album;
}

class WholeRunThreadsTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    for (platform::ScriptedLookup* lookup : {&manager_.online_lookup(), &manager_.local_lookup()}) {
      // TUI lookups find their album; every other lookup gets a match with an album and a
      // contributor.
      quor_gdo_handle_t by_tui = album_response({make_album(900)});
      lookup->add_response("quor_lookup_type_album", "quor_lookup_data_tui", "901", by_tui);
      ASSERT_EQ(platform::gdo_release(by_tui), 0u);
      TestMatch album_match;
      album_match.album = make_album(900);
      TestMatch contributor;
      contributor.is_album = false;
      contributor.contributor.name = "Ann Lee";
      quor_gdo_handle_t matched = match_response({album_match, contributor});
      lookup->set_default_response(matched);
      ASSERT_EQ(platform::gdo_release(matched), 0u);
      // Lookups take a little while, so that cancels, waits and releases meet runs in flight.
      lookup->set_execute_hook([] {
        thread_local std::minstd_rand pause(
            std::hash<std::thread::id>{}(std::this_thread::get_id()));
        std::this_thread::sleep_for(std::chrono::microseconds(pause() % 400));
      });
      // Now and then the service as a whole fails a lookup.
      lookup->fail_call(platform::LookupCallKind::kExecute, QUOR_MANAGER_E_BUSY, 37);
    }
    blocks_before_queries_ = TestManager::live_blocks();
  }

  void TearDown() override {
    for (platform::ScriptedLookup* lookup : {&manager_.online_lookup(), &manager_.local_lookup()}) {
      lookup->set_execute_hook(nullptr);
    }
    LookupTest::TearDown();
  }

  // A query with three to five files: tags in two folders, a TUI on some of them.
  quor_orvexfile_query_handle_t create_query(QueryHost* host, std::minstd_rand& random,
                                             uint32_t number) {
    quor_orvexfile_query_handle_t query = nullptr;
    EXPECT_EQ(quor_orvexfile_query_create(user_, &kCallbacks, host, &query), 0u);
    if (query == nullptr) return nullptr;
    const uint32_t files = 3 + below(random, 3);
    for (uint32_t i = 0; i < files; ++i) {
      const std::string ident = "q" + std::to_string(number) + "f" + std::to_string(i);
      const std::string path = "C:\\music\\" + std::string(i % 2 == 0 ? "Blue" : "Red") + "\\" +
                               std::to_string(i + 1) + " Song.mp3";
      quor_orvexfile_fileinfo_handle_t file = nullptr;
      EXPECT_EQ(quor_orvexfile_query_fileinfo_create(query, ident.c_str(), nullptr, nullptr, &file),
                0u);
      if (file == nullptr) continue;
      const std::string track = std::to_string(i + 1);
      for (const auto& [key, value] : std::vector<std::pair<const char*, std::string>>{
               {QUOR_VREL_FILEINFO_VALUE_FILENAME, path},
               {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Blue Train"},
               {QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, "Ann Lee"},
               {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, i == 1 ? "Blue Train" : "Intro"},
               {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, track}}) {
        EXPECT_EQ(quor_orvexfile_fileinfo_metadata_set(file, key, value.c_str()), 0u);
      }
      if (below(random, 2) == 0) {
        EXPECT_EQ(quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TUI, "901"),
                  0u);
        EXPECT_EQ(
            quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TUITAG, "tag"), 0u);
      }
    }
    return query;
  }

  uint64_t blocks_before_queries_ = 0;
};

// The three modes, started asynchronously with random flags.
quor_status_t start_run(quor_orvexfile_query_handle_t query, std::minstd_rand& random) {
  uint32_t flags = QUOR_ORVEXFILE_RUN_FLAG_ASYNC;
  if (below(random, 2) == 0) flags |= QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING;
  if (below(random, 4) == 0) flags |= QUOR_ORVEXFILE_RUN_FLAG_ALWAYS_TEXT;
  switch (below(random, 3)) {
    case 0:
      if (below(random, 2) == 0) flags |= QUOR_ORVEXFILE_RUN_FLAG_RETURN_ALL;
      return quor_orvexfile_query_do_trackid(query, flags);
    case 1:
      if (below(random, 2) == 0) flags |= QUOR_ORVEXFILE_RUN_FLAG_RETURN_ALL;
      return quor_orvexfile_query_do_albumid(query, flags);
    default:
      return quor_orvexfile_query_do_libraryid(query, flags);
  }
}

// Reads a query that may belong to another thread and may be released meanwhile: a released
// handle is refused, a live one answers.
void read_query(quor_orvexfile_query_handle_t query, std::minstd_rand& random, Tally& tally) {
  uint32_t state = 0;
  quor_status_t result = 0;
  const quor_status_t status = quor_orvexfile_query_status(query, &state, &result);
  tally.expect(status == 0 || is_failure(status), "query_status", status);
  quor_gdo_handle_t groups = nullptr;
  const quor_status_t grouped = quor_orvexfile_query_get_response_gdo(query, &groups);
  if (grouped == 0) {
    tally.expect(groups != nullptr, "query_get_response_gdo", grouped);
    if (groups != nullptr) static_cast<void>(platform::gdo_release(groups));
  }
  quor_orvexfile_fileinfo_handle_t file = nullptr;
  if (quor_orvexfile_query_fileinfo_get_by_index(query, below(random, 5), &file) == 0) {
    int32_t file_status = -1;
    const quor_status_t read = quor_orvexfile_fileinfo_status(file, &file_status, nullptr);
    tally.expect(read != 0 || (file_status >= 0 && file_status <= 5), "fileinfo_status", read);
    quor_gdo_handle_t response = nullptr;
    if (quor_orvexfile_fileinfo_get_response_gdo(file, &response) == 0 && response != nullptr) {
      static_cast<void>(gdo_value(response, "quor_val_resultcount"));
      static_cast<void>(platform::gdo_release(response));
    }
  }
}

// Options any thread may change during a run.
void change_option(quor_orvexfile_query_handle_t query, std::minstd_rand& random, Tally& tally) {
  static const char* const kBooleans[] = {
      QUOR_VREL_OPTION_ENABLE_LINK, QUOR_VREL_OPTION_ENABLE_XIDS, QUOR_VREL_OPTION_ENABLE_DSP,
      QUOR_VREL_OPTION_ENABLE_CLASSICAL, QUOR_VREL_OPTION_ONLINE_PROCESSING};
  quor_status_t status = 0;
  switch (below(random, 3)) {
    case 0:
      status = quor_orvexfile_query_option_set(query, kBooleans[below(random, 5)],
                                               below(random, 2) == 0 ? "1" : "0");
      break;
    case 1:
      status = quor_orvexfile_query_option_set(
          query, QUOR_VREL_OPTION_LOOKUPMODE,
          below(random, 2) == 0 ? QUOR_LOOKUPMODE_LOCAL : QUOR_LOOKUPMODE_ONLINE);
      break;
    default:
      status = quor_orvexfile_query_option_set(query, QUOR_VREL_OPTION_BATCH_SIZE,
                                               std::to_string(1 + below(random, 3)).c_str());
      break;
  }
  // A query released by its owner meanwhile refuses the handle.
  tally.expect(status == 0 || is_failure(status), "query_option_set", status);
}

TEST_F(WholeRunThreadsTest, QueriesRunCancelWaitReadAndReleaseUnderSixteenThreads) {
  std::array<std::atomic<quor_orvexfile_query_handle_t>, kQueries> slots{};
  std::vector<Tally> tallies(kThreads);
  // Per query: whether its release returned 0 and whether every started run had completed.
  std::array<std::atomic<bool>, kQueries> released_ok{};
  std::array<std::atomic<bool>, kQueries> completed_all{};
  std::array<std::atomic<uint32_t>, kQueries> refused_in_callback{};
  std::array<std::atomic<uint32_t>, kQueries> not_refused_in_callback{};
  std::array<std::atomic<uint32_t>, kQueries> bad_statuses{};
  std::array<std::atomic<quor_status_t>, kQueries> not_refused_status{};

  auto worker = [&](uint32_t t) {
    std::minstd_rand random(1000 + t);
    Tally& tally = tallies[t];
    std::array<std::unique_ptr<QueryHost>, kQueriesPerThread> hosts;
    std::array<uint32_t, kQueriesPerThread> started{};
    for (uint32_t q = 0; q < kQueriesPerThread; ++q) {
      hosts[q] = std::make_unique<QueryHost>();
      hosts[q]->abort_every = below(random, 3) == 0 ? 5 + below(random, 20) : 0;
      hosts[q]->remove_on_end = below(random, 2) == 0;
      slots[t * kQueriesPerThread + q].store(
          create_query(hosts[q].get(), random, t * kQueriesPerThread + q));
    }
    auto release = [&](uint32_t q) {
      const uint32_t slot = t * kQueriesPerThread + q;
      quor_orvexfile_query_handle_t query = slots[slot].exchange(nullptr);
      if (query == nullptr) return;
      hosts[q]->releasing.store(true);
      released_ok[slot].store(quor_orvexfile_query_release(query) == 0);
      // The completion callback of every started run has come by the time release returns.
      completed_all[slot].store(hosts[q]->completions.load() == started[q]);
      refused_in_callback[slot].store(hosts[q]->removals_refused.load());
      not_refused_in_callback[slot].store(hosts[q]->removals_not_refused.load());
      not_refused_status[slot].store(hosts[q]->not_refused_status.load());
      bad_statuses[slot].store(hosts[q]->unexpected_statuses.load());
    };
    for (uint32_t step = 0; step < kStepsPerThread; ++step) {
      const uint32_t q = below(random, kQueriesPerThread);
      quor_orvexfile_query_handle_t query = slots[t * kQueriesPerThread + q].load();
      const uint32_t action = below(random, 16);
      if (action >= 12) {
        // Any query, perhaps another thread's, perhaps released meanwhile.
        quor_orvexfile_query_handle_t other = slots[below(random, kQueries)].load();
        if (other != nullptr) {
          read_query(other, random, tally);
          if (action == 15) change_option(other, random, tally);
        }
        continue;
      }
      if (query == nullptr) continue;
      switch (action) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const quor_status_t status = start_run(query, random);
          if (status == 0) {
            ++started[q];
            ++tally.started;
          }
          tally.expect(status == 0 || status == kBusy || status == kNothingToDo, "do_*", status);
          break;
        }
        case 4: {
          const quor_status_t status = quor_orvexfile_query_cancel(query);
          tally.expect(status == 0 || status == kNothingStarted, "query_cancel", status);
          break;
        }
        case 5:
        case 6: {
          quor_status_t result = 0;
          const quor_status_t status =
              quor_orvexfile_query_wait_for_complete(query, below(random, 20), &result);
          tally.expect(status == 0 || status == kTimedOut || status == kNothingStarted,
                       "query_wait_for_complete", status);
          break;
        }
        case 7: {
          uint32_t state = 0;
          const quor_status_t status = quor_orvexfile_query_status(query, &state, nullptr);
          tally.expect(status == 0, "query_status", status);
          break;
        }
        case 8:
          change_option(query, random, tally);
          break;
        case 9:
        case 10: {
          // A file the run has started stays; one it has not reached yet may go.
          quor_orvexfile_fileinfo_handle_t file = nullptr;
          if (quor_orvexfile_query_fileinfo_get_by_index(query, below(random, 5), &file) != 0)
            break;
          const quor_status_t status = quor_orvexfile_query_fileinfo_remove(query, file);
          tally.expect(status == 0 || status == kBusy, "query_fileinfo_remove", status);
          break;
        }
        default:
          release(q);
          break;
      }
    }
    for (uint32_t q = 0; q < kQueriesPerThread; ++q) release(q);
  };

  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (uint32_t t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();

  uint32_t started = 0;
  for (uint32_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(tallies[t].unexpected, 0u) << "thread " << t << ": " << tallies[t].first_unexpected;
    started += tallies[t].started;
  }
  uint32_t refused = 0;
  for (uint32_t slot = 0; slot < kQueries; ++slot) {
    EXPECT_TRUE(released_ok[slot].load()) << "query " << slot;
    EXPECT_TRUE(completed_all[slot].load()) << "query " << slot;
    EXPECT_EQ(not_refused_in_callback[slot].load(), 0u)
        << "query " << slot << ": removal answered " << std::hex << not_refused_status[slot].load();
    EXPECT_EQ(bad_statuses[slot].load(), 0u) << "query " << slot;
    refused += refused_in_callback[slot].load();
  }
  // The stress did what it is for: runs started and files were defended while they ran.
  EXPECT_GT(started, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(TestManager::live_blocks(), blocks_before_queries_);
}

}  // namespace
}  // namespace orvex::testing
