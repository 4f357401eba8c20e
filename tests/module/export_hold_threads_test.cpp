// Exports racing with the release of their own handles: a host that releases a query or removes a
// FileInfo on one thread while other threads are inside exports with the same handle gets, for
// every call, either the call done on a live object or the invalid-handle status, and nothing is
// read after it is freed (the sanitizer builds check the second half).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fileinfo/fileinfo_test_support.h"
#include "query/query_test_support.h"

namespace orvex::testing {
namespace {

// User data whose delete callback must run exactly once for every block handed to a FileInfo.
struct Token {
  std::atomic<int>* deleted = nullptr;
  int deletes = 0;
};

void delete_token(quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, void* data) {
  auto* token = static_cast<Token*>(data);
  token->deletes += 1;
  EXPECT_EQ(token->deletes, 1);
  token->deleted->fetch_add(1);
  delete token;
}

// 16-bit mono silence, enough for the test DSP to be fed.
const std::vector<int16_t>& audio() {
  static const std::vector<int16_t> samples(2048, 0);
  return samples;
}

// One query and its files as the threads see them: the handles stay in the table after they are
// released, so that later calls use freed handles on purpose.
struct Slot {
  std::atomic<quor_orvexfile_query_handle_t> query{nullptr};
  std::atomic<quor_orvexfile_fileinfo_handle_t> files[4] = {};
};

class ExportHoldThreadsTest : public FileInfoTest {
 protected:
  // Creates a query with its files in slot; the query is released by the test, not TearDown.
  void fill(Slot* slot, int round, int index) {
    quor_orvexfile_query_handle_t query = nullptr;
    ASSERT_EQ(quor_orvexfile_query_create(user_, nullptr, nullptr, &query), 0u);
    slot->query.store(query);
    for (int i = 0; i < 4; ++i) {
      std::string ident =
          "r" + std::to_string(round) + "q" + std::to_string(index) + "f" + std::to_string(i);
      slot->files[i].store(make_file(query, ident.c_str()));
    }
  }
};

TEST_F(ExportHoldThreadsTest, CallsRacingWithReleaseAndRemovalCompleteOrAreRefused) {
  constexpr int kRounds = 12;
  constexpr int kSlots = 4;
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 400;
  std::atomic<int> tokens_made{0};
  std::atomic<int> tokens_deleted{0};
  std::atomic<int> refused{0};
  std::atomic<int> completed{0};
  std::atomic<int> idents{0};

  // What each call may return besides success: the refusal of a released handle, and the
  // outcomes a live object gives (no value, no session, the file of another query at the same
  // address as a freed one, a write refused by the cancel of a release under way).
  const std::set<quor_status_t> allowed = {
      0,
      kBadHandleStatus,
      QUOR_ORVEXFILE_NOT_FOUND,
      QUOR_ORVEXFILE_E_NO_SESSION,
      QUOR_ORVEXFILE_E_INVALID_ARG,
      QUOR_ORVEXFILE_ABORTED,
  };

  for (int round = 0; round < kRounds; ++round) {
    Slot slots[kSlots];
    for (int i = 0; i < kSlots; ++i) fill(&slots[i], round, i);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::minstd_rand random(static_cast<uint32_t>(round * 1000 + t + 1));
        auto next = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
        while (!go.load()) std::this_thread::yield();
        for (int call = 0; call < kCallsPerThread; ++call) {
          Slot& slot = slots[next(kSlots)];
          quor_orvexfile_query_handle_t query = slot.query.load();
          quor_orvexfile_fileinfo_handle_t file = slot.files[next(4)].load();
          quor_status_t status = 0;
          const uint32_t op = next(100);
          if (op < 2) {
            status = quor_orvexfile_query_release(query);
          } else if (op < 6) {
            status = quor_orvexfile_query_fileinfo_remove(query, file);
          } else if (op < 12) {
            uint32_t value = 0;
            quor_status_t run_result = 0;
            status = quor_orvexfile_query_status(query, &value, &run_result);
            if (status == 0) {
              EXPECT_EQ(value, QUOR_ORVEXFILE_QUERY_STATUS_NOT_STARTED);
            }
          } else if (op < 18) {
            status = quor_orvexfile_query_option_set(query, QUOR_VREL_OPTION_BATCH_SIZE, "40");
          } else if (op < 24) {
            const char* value = nullptr;
            status = quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_BATCH_SIZE, &value);
          } else if (op < 28) {
            std::string ident = "extra" + std::to_string(idents.fetch_add(1));
            quor_orvexfile_fileinfo_handle_t created = nullptr;
            status = quor_orvexfile_query_fileinfo_create(query, ident.c_str(), nullptr, nullptr,
                                                          &created);
            if (status == 0) slot.files[next(4)].store(created);
          } else if (op < 34) {
            quor_orvexfile_fileinfo_handle_t got = nullptr;
            status = quor_orvexfile_query_fileinfo_get_by_index(query, next(6), &got);
          } else if (op < 46) {
            status = quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                          call % 2 == 0 ? "Title A" : "Title B");
          } else if (op < 52) {
            status = quor_orvexfile_fileinfo_metadata_set(
                file, QUOR_VREL_FILEINFO_VALUE_FILENAME,
                call % 2 == 0 ? "C:\\Music\\Album\\01 Song.mp3" : "C:\\Music\\Other\\02 Song.mp3");
          } else if (op < 64) {
            const char* value = nullptr;
            const char* source = nullptr;
            status = quor_orvexfile_fileinfo_metadata_get(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                          &value, &source);
          } else if (op < 72) {
            auto* token = new Token{&tokens_deleted};
            status = quor_orvexfile_fileinfo_userdata_set(file, token, delete_token);
            if (status == 0) {
              tokens_made.fetch_add(1);
            } else {
              delete token;
            }
          } else if (op < 78) {
            void* data = nullptr;
            status = quor_orvexfile_fileinfo_userdata_get(file, &data);
          } else if (op < 84) {
            status = quor_orvexfile_fileinfo_fingerprint_begin(file, 11025, 16, 1);
          } else if (op < 94) {
            uint8_t complete = 0;
            status = quor_orvexfile_fileinfo_fingerprint_write(
                file, audio().data(), audio().size() * sizeof(int16_t), &complete);
          } else {
            status = quor_orvexfile_fileinfo_fingerprint_end(file);
          }
          EXPECT_TRUE(allowed.count(status) == 1)
              << "op " << op << " status 0x" << std::hex << status;
          (status == kBadHandleStatus ? refused : completed).fetch_add(1);
        }
      });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    // What survived the round is released here; a query already released is refused.
    for (Slot& slot : slots) {
      quor_status_t status = quor_orvexfile_query_release(slot.query.load());
      EXPECT_TRUE(status == 0 || status == kBadHandleStatus) << std::hex << status;
    }
    EXPECT_EQ(manager_state().handles_registered, 0u) << "round " << round;
  }
  // Every block handed over as user data was deleted exactly once, by a replacement, a removal
  // or a release.
  EXPECT_EQ(tokens_deleted.load(), tokens_made.load());
  // The race was real: calls were both refused and completed.
  EXPECT_GT(refused.load(), 0);
  EXPECT_GT(completed.load(), 0);
}

// A host callback that runs inside an export (the user-data delete callback of a replaced value)
// while another thread releases the query: the release returns at once, the handles are refused
// from then on, and the outer export still finishes on the live FileInfo.
TEST_F(ExportHoldThreadsTest, ReleaseDuringACallbackInsideAnExportReturnsAndDefersTheFree) {
  quor_orvexfile_query_handle_t query = nullptr;
  ASSERT_EQ(quor_orvexfile_query_create(user_, nullptr, nullptr, &query), 0u);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "held");
  set(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Held Title");

  struct Inside {
    Gate entered;
    Gate released;
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    quor_status_t get_inside = 0;
    int deletes = 0;
  };
  static Inside* inside = nullptr;
  Inside state;
  state.file = file;
  inside = &state;
  auto first_delete = [](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, void*) {
    inside->deletes += 1;
    inside->entered.open();
    inside->released.wait();
    // The handle is withdrawn: even the thread that holds the FileInfo is refused a new call.
    const char* value = nullptr;
    inside->get_inside = quor_orvexfile_fileinfo_metadata_get(
        inside->file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, &value, nullptr);
  };
  auto second_delete = [](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, void*) {
    inside->deletes += 10;
  };
  int first_data = 0;
  int second_data = 0;
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(file, &first_data, first_delete), 0u);

  quor_status_t replaced = 0xFFFFFFFFu;
  std::thread host(
      [&] { replaced = quor_orvexfile_fileinfo_userdata_set(file, &second_data, second_delete); });
  state.entered.wait();
  EXPECT_EQ(quor_orvexfile_query_release(query), 0u);
  uint32_t value = 0;
  EXPECT_EQ(quor_orvexfile_query_status(query, &value, nullptr), kBadHandleStatus);
  EXPECT_EQ(value, 0u);
  // Not freed yet: the release's own delete callback has not run.
  EXPECT_EQ(state.deletes, 1);
  state.released.open();
  host.join();
  EXPECT_EQ(replaced, 0u);
  EXPECT_EQ(state.get_inside, kBadHandleStatus);
  // The last holder destroyed the query, and with it the FileInfo and its new user data.
  EXPECT_EQ(state.deletes, 11);
  EXPECT_EQ(manager_state().handles_registered, 0u);
  inside = nullptr;
}

}  // namespace
}  // namespace orvex::testing
