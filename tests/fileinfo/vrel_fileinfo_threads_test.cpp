// FileInfos under several threads: one gatherer of a file's metadata while the others wait, a
// waiter released by a cancel, and file-name sets racing on the shared name indexes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/status_test.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "query/query_test_support.h"

namespace orvex::testing {
namespace {

using FileInfoThreadsTest = FileInfoTest;

// Runs three races on one query and checks the state they leave. The first two tests call
// metadata_ensure from several threads while a host callback holds the gathering open, so the
// others find it already under way. The third sets file names from six threads during lookups,
// then removes files during renames. Threads write plain variables that the test reads only after
// joining them, so the joins must stay ahead of the checks.
TEST_F(FileInfoThreadsTest, OneThreadGathersTheOthersWaitAndAllSeeTheResult) {
  Host host;
  std::atomic<bool> in_callback{false};
  host.metadata = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                      uint8_t*) {
    in_callback.store(true);
    // Holds the gatherer inside the callback so that the other threads have time to call
    // metadata_ensure while the gathering is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST,
                                                   "Unknown Artist"));
    EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                   "Gathered Title"));
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "shared");
  constexpr int kThreads = 8;
  // The start value is not 0, so a thread that never stored its status fails the check below.
  std::vector<quor_status_t> results(kThreads, 0xFFFFFFFFu);
  std::vector<std::string> titles(kThreads);
  std::vector<char> artist_removed(kThreads, 0);  // not vector<bool>: one byte per thread
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      results[i] = metadata_ensure(record_of(query), record_of(file)).code();
      // Read right after this thread's own ensure returns: a waiter let go too early would miss
      // the title or still see the artist.
      titles[i] = value_text(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE);
      artist_removed[i] = !get_value(file, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST).has_value;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(in_callback.load());
  EXPECT_EQ(host.metadata_calls.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0u) << i;
    EXPECT_EQ(titles[i], "Gathered Title") << i;
    // The clean-up ran before anyone was released.
    EXPECT_NE(artist_removed[i], 0) << i;
  }
}

// The waiter is joined before the release gate opens, so only the cancel can have let it go. If it
// kept waiting for the gatherer, that join would hang.
TEST_F(FileInfoThreadsTest, AWaiterIsReleasedByACancel) {
  Host host;
  Gate entered;
  Gate release;
  host.metadata = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, uint8_t*) {
    entered.open();
    release.wait();
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "f");
  quor_status_t gatherer = 0xFFFFFFFFu;
  std::thread gathering(
      [&] { gatherer = metadata_ensure(record_of(query), record_of(file)).code(); });
  // The second thread must start only once the first is in the callback, otherwise either of them
  // could become the gatherer.
  entered.wait();
  quor_status_t waiter = 0xFFFFFFFFu;
  std::thread waiting([&] { waiter = metadata_ensure(record_of(query), record_of(file)).code(); });
  // No gate shows that the waiter is blocked, so this pause gives it time to get there before the
  // cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The cancel reports that nothing was started, yet it still wakes the waiter.
  EXPECT_STATUS(quor_orvexfile_query_cancel(query), QUOR_ORVEXFILE_NOTHING_STARTED);
  waiting.join();
  EXPECT_STATUS(waiter, QUOR_ORVEXFILE_ABORTED);
  release.open();
  gathering.join();
  // The cancel does not undo the gathering in progress: its thread gets 0 and the file is marked
  // gathered.
  EXPECT_EQ(gatherer, 0u);
  EXPECT_EQ(record_of(file)->metadata_gathered, 1u);
  EXPECT_EQ(host.metadata_calls.load(), 1);
}

// Threads change the file names of their own files among a few shared names while others look
// them up; at the end every index holds each file exactly once, under its last name.
TEST_F(FileInfoThreadsTest, FileNameSetsRaceOnTheSharedIndexes) {
  quor_orvexfile_query_handle_t query = make_query();
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  // The first two names share a folder but differ in separators; the third repeats the first one's
  // base name in another folder.
  const char* const kNames[] = {"C:/Shared/Folder/same.mp3", "C:\\Shared\\Folder\\other.mp3",
                                "D:/Elsewhere/same.mp3"};
  std::vector<quor_orvexfile_fileinfo_handle_t> files;
  for (int i = 0; i < kThreads; ++i) files.push_back(make_file(query, std::to_string(i).c_str()));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      quor_orvexfile_fileinfo_handle_t found = nullptr;
      quor_status_t status =
          quor_orvexfile_query_fileinfo_get_by_folder(query, "C:/Shared/Folder", 0, &found);
      // Both results are right here, since files enter and leave the folder and the name while the
      // reader looks.
      EXPECT_TRUE(status == 0 || status == QUOR_ORVEXFILE_NOT_FOUND);
      status = quor_orvexfile_query_fileinfo_get_by_filename(query, kNames[0], &found);
      EXPECT_TRUE(status == 0 || status == QUOR_ORVEXFILE_NOT_FOUND);
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < kThreads; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        // Writers 0 and 3 walk the same sequence of names, as do 1 and 4, and 2 and 5, so they
        // compete for the same index entries. Writer 1, for example, takes names 1, 2, 0, 1.
        const char* name = kNames[(i + round) % 3];
        EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(files[i], QUOR_VREL_FILEINFO_VALUE_FILENAME,
                                                       name));
      }
      // Last name: every file ends in the shared folder.
      EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(files[i], QUOR_VREL_FILEINFO_VALUE_FILENAME,
                                                     kNames[i % 2]));
    });
  }
  for (std::thread& t : writers) t.join();
  stop.store(true);
  reader.join();

  // A multiset keeps duplicates, so a file indexed twice makes the comparison fail where a set
  // would hide it.
  std::multiset<quor_orvexfile_fileinfo_handle_t> in_folder;
  for (uint32_t index = 0;; ++index) {
    quor_orvexfile_fileinfo_handle_t found = nullptr;
    // The folder is spelled with backslashes and a trailing one here, and with slashes and none in
    // the reader; both must reach the same entries.
    if (quor_orvexfile_query_fileinfo_get_by_folder(query, "C:\\Shared\\Folder\\", index, &found) !=
        0) {
      break;
    }
    in_folder.insert(found);
  }
  EXPECT_EQ(in_folder, std::multiset<quor_orvexfile_fileinfo_handle_t>(files.begin(), files.end()));
  quor_orvexfile_fileinfo_handle_t found = nullptr;
  // Every file passed through this folder during the rounds, so an entry left behind by a rename
  // would show up here.
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_folder(query, "D:/Elsewhere", 0, &found),
                QUOR_ORVEXFILE_NOT_FOUND);
  // A lookup by name finds a file that has that name now.
  EXPECT_OK(quor_orvexfile_query_fileinfo_get_by_filename(query, kNames[1], &found));
  // Files 1, 3 and 5 all have this name, so the test checks the name of the found file and not
  // which one it is.
  EXPECT_EQ(value_text(found, QUOR_VREL_FILEINFO_VALUE_FILENAME), "C:\\Shared\\Folder\\other.mp3");
  // Removal while names still change on other files.
  std::thread remover([&] {
    // Removes files 0, 2 and 4. The renamer uses only file 1, so no thread touches a removed
    // handle.
    for (int i = 0; i < kThreads; i += 2) {
      EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query, files[i]));
    }
  });
  std::thread renamer([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Both names lie in the shared folder, so file 1 still counts there whichever name comes
      // last.
      EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(files[1], QUOR_VREL_FILEINFO_VALUE_FILENAME,
                                                     kNames[round % 2]));
    }
  });
  remover.join();
  renamer.join();
  uint32_t count = 0;
  for (uint32_t index = 0;; ++index) {
    if (quor_orvexfile_query_fileinfo_get_by_folder(query, "C:\\Shared\\Folder\\", index, &found) !=
        0) {
      break;
    }
    ++count;
    EXPECT_TRUE(found == files[1] || found == files[3] || found == files[5]);
  }
  // With the handle check above, a count of three exposes a survivor that was lost, though a
  // duplicate could mask it.
  EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace orvex::testing
