// The FileInfos of a query: creation and duplicate idents, count and the lookups by position,
// ident, file name and folder with their normalization, removal, what a running query refuses,
// user data with its delete callback, and creation under allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "fileinfo/vrel_fileinfo_collection.h"
#include "query/vrel_threads.h"

namespace orvex::testing {
namespace {

constexpr const char* kFileName = QUOR_VREL_FILEINFO_VALUE_FILENAME;
// A made-up non-null handle that tests put in an out parameter before a call. If it is still there
// afterwards, the call wrote nothing; a null preset could not tell "wrote null" from "left alone".
const auto kSentinel = reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(0x5E7);

// Gives each test a fresh query and wraps the lookups. The helpers preset the out value, check the
// status without ending the test, and return the out value, so a test can compare it with the
// expected file or, after a miss, with kSentinel.
class FileInfoCollectionTest : public FileInfoTest {
 protected:
  void SetUp() override {
    FileInfoTest::SetUp();
    query_ = make_query();
  }

  uint32_t count() {
    // Preset to a count that no test expects, so a call that reports success without writing is
    // noticed.
    uint32_t n = 0xFFFF;
    EXPECT_EQ(quor_orvexfile_query_fileinfo_count(query_, &n), 0u);
    return n;
  }
  quor_orvexfile_fileinfo_handle_t by_index(uint32_t index, quor_status_t expect = 0) {
    quor_orvexfile_fileinfo_handle_t file = kSentinel;
    EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_index(query_, index, &file), expect) << index;
    return file;
  }
  quor_orvexfile_fileinfo_handle_t by_ident(const char* ident, quor_status_t expect = 0) {
    quor_orvexfile_fileinfo_handle_t file = kSentinel;
    EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_ident(query_, ident, &file), expect) << ident;
    return file;
  }
  quor_orvexfile_fileinfo_handle_t by_name(const char* name, quor_status_t expect = 0) {
    quor_orvexfile_fileinfo_handle_t file = kSentinel;
    EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_filename(query_, name, &file), expect)
        << name;
    return file;
  }
  // folder may be null here, since LookupArguments passes it on purpose, so the failure message
  // prints a substitute text. index counts within the folder, not within the query.
  quor_orvexfile_fileinfo_handle_t by_folder(const char* folder, uint32_t index,
                                             quor_status_t expect = 0) {
    quor_orvexfile_fileinfo_handle_t file = kSentinel;
    EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_folder(query_, folder, index, &file), expect)
        << (folder != nullptr ? folder : "(null)") << " #" << index;
    return file;
  }
  // Creation takes no file name. The name is set as a second step, and that step is what makes the
  // file findable by by_name and by_folder.
  quor_orvexfile_fileinfo_handle_t named_file(const char* ident, const char* file_name) {
    quor_orvexfile_fileinfo_handle_t file = make_file(query_, ident);
    set(file, kFileName, file_name);
    return file;
  }

  quor_orvexfile_query_handle_t query_ = nullptr;
};

TEST_F(FileInfoCollectionTest, CreationOrderCountAndIndex) {
  EXPECT_EQ(count(), 0u);
  quor_orvexfile_fileinfo_handle_t a = make_file(query_, "a");
  quor_orvexfile_fileinfo_handle_t b = make_file(query_, "b");
  quor_orvexfile_fileinfo_handle_t c = make_file(query_, "c");
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(by_index(0), a);
  EXPECT_EQ(by_index(1), b);
  EXPECT_EQ(by_index(2), c);
  // An index equal to the count finds nothing and leaves the out handle alone.
  EXPECT_EQ(by_index(3, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_index(UINT32_MAX, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // Creation numbers start at 1 while positions start at 0: a is at position 0 with number 1, and
  // c is at position 2 with number 3.
  EXPECT_EQ(record_of(a)->creation_number, 1u);
  EXPECT_EQ(record_of(c)->creation_number, 3u);
  EXPECT_EQ(record_of(a)->query, record_of(query_));
  EXPECT_EQ(record_of(a)->status.load(), kFileInfoNotProcessed);
  EXPECT_EQ(record_of(a)->path.template_index, -1);
  // The handles are registered FileInfo handles.
  EXPECT_EQ(module_handle_manager()->handle_validate(a, kFileInfoMagic), 0u);
}

TEST_F(FileInfoCollectionTest, IdentsAreUniqueIgnoringLetterCase) {
  quor_orvexfile_fileinfo_handle_t first = make_file(query_, "Track-One");
  quor_orvexfile_fileinfo_handle_t second = kSentinel;
  EXPECT_STATUS(
      quor_orvexfile_query_fileinfo_create(query_, "TRACK-one", nullptr, nullptr, &second),
      QUOR_ORVEXFILE_E_DUPLICATE_IDENT);
  EXPECT_EQ(second, kSentinel);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(by_ident("track-ONE"), first);
  EXPECT_EQ(by_ident("track-two", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // The miss just above returned QUOR_ORVEXFILE_NOT_FOUND, yet it is not counted as a failure: not
  // finding an ident is an ordinary answer.
  EXPECT_EQ(count_failures(QUOR_ORVEXFILE_NOT_FOUND), 0u);
  // The same ident in another query is another file.
  quor_orvexfile_query_handle_t other = make_query();
  EXPECT_NE(make_file(other, "track-one"), nullptr);
}

TEST_F(FileInfoCollectionTest, CallbacksComeFromTheQueryOrThePerFilePair) {
  Host host;
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t plain = make_file(query, "plain");
  EXPECT_EQ(record_of(plain)->callback_get_metadata, &host_get_metadata);
  EXPECT_EQ(record_of(plain)->callback_get_fingerprint, &host_get_fingerprint);
  EXPECT_EQ(record_of(plain)->callback_data, &host);

  // The fingerprint callback comes first and the metadata callback second, as the checks below
  // show. The null entry stays null in the record and is not filled in from the query.
  const quor_orvexfile_fileinfo_callbacks_t pair = {nullptr, host_get_metadata};
  int own_data = 0;
  quor_orvexfile_fileinfo_handle_t own = nullptr;
  ASSERT_OK(quor_orvexfile_query_fileinfo_create(query, "own", &pair, &own_data, &own));
  EXPECT_EQ(record_of(own)->callback_get_fingerprint, nullptr);
  EXPECT_EQ(record_of(own)->callback_get_metadata, &host_get_metadata);
  EXPECT_EQ(record_of(own)->callback_data, &own_data);
  // The dispatchers still call the query's callbacks with the query's data.
  EXPECT_OK(metadata_ensure(record_of(query), record_of(own)));
  EXPECT_EQ(host.metadata_calls.load(), 1);
}

TEST_F(FileInfoCollectionTest, CreationArguments) {
  quor_orvexfile_fileinfo_handle_t file = kSentinel;
  // Shortens the calls to the three arguments that vary; the callback pair and its data are null
  // throughout.
  auto create = [&](quor_orvexfile_query_handle_t query, const char* ident,
                    quor_orvexfile_fileinfo_handle_t* out) {
    return quor_orvexfile_query_fileinfo_create(query, ident, nullptr, nullptr, out);
  };
  EXPECT_STATUS(create(query_, "x", nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(create(query_, nullptr, &file), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(create(query_, "", &file), QUOR_ORVEXFILE_E_INVALID_ARG);
  // The byte 0xFF cannot occur in UTF-8 text. An ident made of it is refused in the same way as a
  // null or empty one.
  EXPECT_STATUS(create(query_, "\xFF", &file), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(create(nullptr, "x", &file), QUOR_ORVEXFILE_E_INVALID_ARG);
  // A registered handle of the wrong kind. It gets kBadHandleStatus, whereas the null query above
  // is reported as an invalid argument.
  auto foreign = reinterpret_cast<quor_orvexfile_query_handle_t>(make_file(query_, "real"));
  EXPECT_EQ(create(foreign, "x", &file), kBadHandleStatus);
  EXPECT_EQ(file, kSentinel);
  // The one file is "real", made for the cast above; none of the refused calls added another.
  EXPECT_EQ(count(), 1u);
}

TEST_F(FileInfoCollectionTest, LookupArguments) {
  quor_orvexfile_fileinfo_handle_t file = kSentinel;
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_count(query_, nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_index(query_, 0, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  // An empty ident is an argument error, unlike an empty folder, which further down is just not
  // found.
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_ident(query_, "", &file),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_ident(query_, "x", nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_ident(nullptr, "x", &file),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_filename(query_, nullptr, &file),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_filename(query_, "a.mp3", nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_folder(query_, "C:\\", 0, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_get_by_folder(nullptr, "C:\\", 0, &file),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  // An empty or missing folder finds nothing.
  EXPECT_EQ(by_folder(nullptr, 0, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_folder("", 0, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(file, kSentinel);
}

TEST_F(FileInfoCollectionTest, FileNameLookups) {
  // This file and the next differ only in their separators, so they share one normalized name.
  // File names, unlike idents, may repeat within a query.
  quor_orvexfile_fileinfo_handle_t first = named_file("1", "C:/Music/Album/01 - One.mp3");
  quor_orvexfile_fileinfo_handle_t second = named_file("2", "C:\\Music\\Album\\01 - One.mp3");
  quor_orvexfile_fileinfo_handle_t other = named_file("3", "C:\\Music\\Album\\02 - Two.mp3");
  // Either separator, any letter case; the first file created under a name is found.
  EXPECT_EQ(by_name("C:\\Music\\Album\\01 - One.mp3"), first);
  EXPECT_EQ(by_name("c:/music/album/01 - one.MP3"), first);
  EXPECT_EQ(by_name("C:/Music/Album/02 - Two.mp3"), other);
  EXPECT_EQ(by_name("C:/Music/Album/03 - Three.mp3", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // The last part of a path is not enough; the whole name has to match.
  EXPECT_EQ(by_name("01 - One.mp3", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // Removing the first leaves the second findable by that name.
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, first));
  EXPECT_EQ(by_name("C:\\Music\\Album\\01 - One.mp3"), second);
  // A new file name withdraws the entries of the old one.
  set(second, kFileName, "D:\\Elsewhere\\01 - One.mp3");
  EXPECT_EQ(by_name("C:\\Music\\Album\\01 - One.mp3", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_name("D:\\Elsewhere\\01 - One.mp3"), second);
  // Folder positions close up when a file leaves. The folder first held first, second and other at
  // 0, 1 and 2; the removal and the rename took out the first two, so other is now at 0 and
  // position 1 is empty.
  EXPECT_EQ(by_folder("C:\\Music\\Album", 0), other);
  EXPECT_EQ(by_folder("C:\\Music\\Album", 1, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // So does clearing the file name.
  set(second, kFileName, nullptr);
  EXPECT_EQ(by_name("D:\\Elsewhere\\01 - One.mp3", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_folder("D:\\Elsewhere\\", 0, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
}

TEST_F(FileInfoCollectionTest, FolderLookups) {
  quor_orvexfile_fileinfo_handle_t one = named_file("1", "C:\\Music\\Album\\01.mp3");
  quor_orvexfile_fileinfo_handle_t two = named_file("2", "C:/Music/Album/02.mp3");
  quor_orvexfile_fileinfo_handle_t deeper = named_file("3", "C:\\Music\\Album\\CD2\\01.mp3");
  quor_orvexfile_fileinfo_handle_t bare = named_file("4", "loose.mp3");
  // Forward slashes and no trailing separator; position 1 is the second file of the folder.
  EXPECT_EQ(by_folder("C:/Music/Album", 0), one);
  EXPECT_EQ(by_folder("C:/Music/Album", 1), two);
  EXPECT_EQ(by_folder("c:\\music\\album\\", 1), two);
  // Only files directly in the folder.
  EXPECT_EQ(by_folder("C:/Music/Album", 2, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // A file's folder is everything before its last separator, and it is matched as a whole. The
  // file in CD2 is therefore found there but not under Album, and C:/Music has no entry although
  // files lie deeper below it.
  EXPECT_EQ(by_folder("C:/Music/Album/CD2", 0), deeper);
  EXPECT_EQ(by_folder("C:/Music", 0, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // A file name without a separator has no folder entry.
  EXPECT_EQ(record_of(bare)->folder_key, nullptr);
  // Lookup by name does not depend on a folder entry, so a bare name is still found.
  EXPECT_EQ(by_name("loose.mp3"), bare);
  // Removal takes the file out of its folder.
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, one));
  EXPECT_EQ(by_folder("C:/Music/Album", 0), two);
}

TEST_F(FileInfoCollectionTest, NamesOfThousandsOfBytes) {
  // Starts at 3 bytes and grows by 17 each round until it reaches 3000, which gives 3012. The two
  // names below are equal over all of those bytes, so their keys, cut at 259, are the same and
  // only the comparison of the whole names can tell them apart.
  std::string folder = "C:\\";
  while (folder.size() < 3000) folder += "Deep Folder Name\\";
  const std::string name_a = folder + "01 - A.mp3";
  const std::string name_b = folder + "02 - B.mp3";
  quor_orvexfile_fileinfo_handle_t a = named_file("a", name_a.c_str());
  quor_orvexfile_fileinfo_handle_t b = named_file("b", name_b.c_str());
  // The index keys are cut to 259 bytes, like the names looked up, but a lookup finds only a file
  // whose whole name is the one asked for (either separator, any letter case).
  EXPECT_EQ(by_name(name_a.c_str()), a);
  EXPECT_EQ(by_name(name_b.c_str()), b);
  // Changes every separator and the case of every "e" along the full length, so the comparison
  // must also ignore these differences beyond the 259 bytes of the key.
  std::string slashes = name_b;
  for (char& ch : slashes) ch = ch == '\\' ? '/' : ch;
  for (char& ch : slashes) ch = ch == 'e' ? 'E' : ch;
  EXPECT_EQ(by_name(slashes.c_str()), b);
  // Cutting and normalizing apply to the lookup key only; the stored value still reads back
  // exactly as it was set.
  EXPECT_EQ(value_text(b, kFileName), name_b);
  // Neither a name that is only the first 259 bytes of theirs, nor a longer one they start.
  const std::string prefix = name_a.substr(0, 259);
  // This prefix yields the same cut key as both files, so a lookup that trusted the key alone
  // would return one of them.
  EXPECT_EQ(by_name(prefix.c_str(), QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_name((name_b + ".bak").c_str(), QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // Both files sit under the same cut key, so removing a must take out its own entry and leave b's
  // in place.
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, a));
  EXPECT_EQ(by_name(name_a.c_str(), QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_name(name_b.c_str()), b);
  // A long name is compared through a copy: without memory the lookup fails and writes nothing.
  quor_orvexfile_fileinfo_handle_t found = kSentinel;
  for_each_alloc_failure(
      [&]() -> quor_status_t {
        // Reset on every pass, because the check that follows needs to see whether this particular
        // call wrote to it.
        found = kSentinel;
        return quor_orvexfile_query_fileinfo_get_by_filename(query_, name_b.c_str(), &found);
      },
      [&](const AllocFailureStep& step) {
        // Passes with an injected failure must end in the memory error with the handle untouched.
        // The pass without one shows that the same lookup works once memory is available.
        if (step.injected) {
          EXPECT_STATUS(step.status, QUOR_ORVEXFILE_E_NO_MEMORY);
          EXPECT_EQ(found, kSentinel);
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_EQ(found, b);
        }
      });
}

TEST_F(FileInfoCollectionTest, RemovalWithdrawsEverything) {
  quor_orvexfile_fileinfo_handle_t file = named_file("gone", "C:\\Music\\x.mp3");
  quor_orvexfile_fileinfo_handle_t kept = make_file(query_, "kept");
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, file));
  EXPECT_EQ(count(), 1u);
  // kept was created second and moves from position 1 to 0, so positions have no gaps after a
  // removal.
  EXPECT_EQ(by_index(0), kept);
  EXPECT_EQ(by_ident("gone", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_name("C:\\Music\\x.mp3", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  EXPECT_EQ(by_folder("C:\\Music\\", 0, QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
  // The handle is withdrawn.
  const char* value = nullptr;
  // The key "k" was never set on this file. The bad handle status, rather than a miss, shows that
  // the handle itself is refused.
  EXPECT_EQ(quor_orvexfile_fileinfo_metadata_get(file, "k", &value, nullptr), kBadHandleStatus);
  // A second removal fails on the handle as well, so it is a plain error and does not disturb the
  // remaining file.
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_remove(query_, file), kBadHandleStatus);
  // The ident can be used again.
  EXPECT_NE(make_file(query_, "GONE"), nullptr);
}

TEST_F(FileInfoCollectionTest, RemovalArguments) {
  quor_orvexfile_fileinfo_handle_t file = make_file(query_, "f");
  quor_orvexfile_query_handle_t other = make_query();
  quor_orvexfile_fileinfo_handle_t stranger = make_file(other, "f");
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_remove(nullptr, file), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_remove(query_, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  auto as_query = reinterpret_cast<quor_orvexfile_query_handle_t>(file);
  // The file handle is valid in itself, but not as a query. The kind of the first argument is
  // checked even though the second one is fine.
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_remove(as_query, file), kBadHandleStatus);
  // A FileInfo of another query (with an ident this query also has) is not removed from it.
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_remove(query_, stranger),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(by_ident("f"), file);
  EXPECT_EQ(count(), 1u);
  // Asked for directly because count() only looks at query_. The refused removal must leave the
  // file in its own query too.
  uint32_t other_count = 0;
  EXPECT_EQ(quor_orvexfile_query_fileinfo_count(other, &other_count), 0u);
  EXPECT_EQ(other_count, 1u);
}

// What a running query refuses: checked from inside a synchronous run.
struct RunProbe {
  quor_orvexfile_query_handle_t query = nullptr;
  quor_orvexfile_fileinfo_handle_t started = nullptr;
  quor_orvexfile_fileinfo_handle_t waiting = nullptr;
  // The body only stores its results here and the test checks them after the run. A body that
  // never ran would be noticed: create and remove_started would still be 0 instead of busy, and
  // count_during would be 0 instead of 1.
  quor_status_t create = 0;
  quor_status_t remove_started = 0;
  quor_status_t remove_waiting = 0;
  quor_status_t lookups = 0;
  uint32_t count_during = 0;
};
// The run body receives only the Query, so the probe reaches it through this pointer. It must be
// set before the run starts and stay valid until the body returns.
RunProbe* g_probe = nullptr;

Status probing_body(Query* /*query*/) {
  RunProbe& p = *g_probe;
  // Marks the file as started by hand, since this body processes nothing. The waiting file keeps
  // its initial status, and that difference decides which of the two removals below is refused.
  fileinfo_of(p.started)->status.store(kFileInfoProcessing);
  quor_orvexfile_fileinfo_handle_t created = nullptr;
  p.create = quor_orvexfile_query_fileinfo_create(p.query, "late", nullptr, nullptr, &created);
  p.remove_started = quor_orvexfile_query_fileinfo_remove(p.query, p.started);
  p.remove_waiting = quor_orvexfile_query_fileinfo_remove(p.query, p.waiting);
  quor_orvexfile_fileinfo_handle_t found = nullptr;
  p.lookups = quor_orvexfile_query_fileinfo_get_by_ident(p.query, "started", &found);
  // Turns a successful lookup of the wrong file into a non-zero value, so the test needs to check
  // only one field for both kinds of error.
  if (p.lookups == 0 && found != p.started) p.lookups = 0xBAD;
  // The bits are combined so that a failure of either call stays visible. The count is taken after
  // the waiting file was removed and the creation of "late" was refused, hence 2 - 1 = 1.
  p.lookups |= quor_orvexfile_query_fileinfo_count(p.query, &p.count_during);
  return kOk;
}

TEST_F(FileInfoCollectionTest, ARunningQueryRefusesCreationAndRemovalOfStartedFiles) {
  RunProbe probe;
  probe.query = query_;
  probe.started = make_file(query_, "started");
  probe.waiting = make_file(query_, "waiting");
  g_probe = &probe;
  QueryRun run;
  run.flags = RUN_FLAG_DEFAULT;
  run.state = kRunStateTrackId | kRunStateSingle;
  run.body = probing_body;
  // The run is synchronous: the body has finished when this returns. That is why probe can live on
  // the stack and g_probe can be cleared right after.
  EXPECT_OK(query_run_start(record_of(query_), run));
  g_probe = nullptr;
  EXPECT_STATUS(probe.create, QUOR_ORVEXFILE_E_BUSY);
  EXPECT_STATUS(probe.remove_started, QUOR_ORVEXFILE_E_BUSY);
  EXPECT_EQ(probe.remove_waiting, 0u);
  EXPECT_EQ(probe.lookups, 0u);
  EXPECT_EQ(probe.count_during, 1u);
  // After the run, started files can be removed again.
  EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query_, probe.started));
  // Zero also confirms that the refused "late" file was not added once the run had ended.
  EXPECT_EQ(count(), 0u);
}

// User data and its delete callback.
struct Deletion {
  quor_orvexfile_query_handle_t query;
  quor_orvexfile_fileinfo_handle_t file;
  void* data;
};
// Calls in the order in which they happened; the tests rely on that order as well as on the number
// of entries.
std::vector<Deletion> g_deletions;

void record_deletion(quor_orvexfile_query_handle_t query, quor_orvexfile_fileinfo_handle_t file,
                     void* data) {
  g_deletions.push_back({query, file, data});
}
// Records the data with an offset of 1000, so that a test can tell from the entry which of the two
// callbacks ran.
void other_deletion(quor_orvexfile_query_handle_t query, quor_orvexfile_fileinfo_handle_t file,
                    void* data) {
  g_deletions.push_back({query, file, static_cast<char*>(data) + 1000});
}

// Adds a clean deletion log around each test. The log is a global because the delete callbacks are
// plain functions that receive only the query, the file and the data.
class FileInfoUserDataTest : public FileInfoCollectionTest {
 protected:
  void SetUp() override {
    g_deletions.clear();
    FileInfoCollectionTest::SetUp();
  }
  void TearDown() override {
    // The base goes first, so that entries logged while it tears down are cleared as well and do
    // not reach the next test.
    FileInfoCollectionTest::TearDown();
    g_deletions.clear();
  }
  static void* data_of(quor_orvexfile_fileinfo_handle_t file) {
    // Preset to a non-null value, so that a null result shows the call really wrote null for a
    // file without data.
    void* data = reinterpret_cast<void*>(0x1);
    EXPECT_OK(quor_orvexfile_fileinfo_userdata_get(file, &data));
    return data;
  }
  // Two distinct addresses to use as user data; the tests compare the pointers and do not read the
  // contents.
  char a_[1] = {};
  char b_[1] = {};
};

TEST_F(FileInfoUserDataTest, SetGetAndReplace) {
  quor_orvexfile_fileinfo_handle_t file = make_file(query_, "f");
  EXPECT_EQ(data_of(file), nullptr);
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(file, a_, record_deletion), 0u);
  EXPECT_EQ(data_of(file), a_);
  // The same pointer again: no delete.
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(file, a_, record_deletion), 0u);
  EXPECT_TRUE(g_deletions.empty());
  // The callback is replaced even with the same data; the new one deletes a_ later.
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(file, a_, other_deletion), 0u);
  EXPECT_TRUE(g_deletions.empty());
  // Other data: the held callback deletes the held data.
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(file, b_, record_deletion), 0u);
  ASSERT_EQ(g_deletions.size(), 1u);
  // The offset shows that other_deletion ran, the callback held together with a_. The
  // record_deletion passed along with b_ belongs to the new data and does not apply to the old.
  EXPECT_EQ(g_deletions[0].data, a_ + 1000);
  EXPECT_EQ(g_deletions[0].query, query_);
  EXPECT_EQ(g_deletions[0].file, file);
  EXPECT_EQ(data_of(file), b_);
  // Replaced by none: deleted; nothing held is deleted at destruction.
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(file, nullptr, record_deletion), 0u);
  ASSERT_EQ(g_deletions.size(), 2u);
  // b_ is deleted by the callback set with it. The null data that replaces it is not something to
  // delete, so the callback passed with it is not called on the removal below.
  EXPECT_EQ(g_deletions[1].data, b_);
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, file));
  EXPECT_EQ(g_deletions.size(), 2u);
  // Data without a callback is never deleted.
  quor_orvexfile_fileinfo_handle_t plain = make_file(query_, "plain");
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(plain, a_, nullptr), 0u);
  ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(plain, b_, nullptr), 0u);
  EXPECT_EQ(g_deletions.size(), 2u);
}

TEST_F(FileInfoUserDataTest, DestroyingTheQueryDeletesEachFilesDataOnce) {
  quor_orvexfile_query_handle_t query = make_query();
  std::vector<quor_orvexfile_fileinfo_handle_t> files;
  char data[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::string ident = "f" + std::to_string(i);
    files.push_back(make_file(query, ident.c_str()));
    // The last file holds no data.
    if (i < 3) {
      ASSERT_EQ(quor_orvexfile_fileinfo_userdata_set(files.back(), &data[i], record_deletion), 0u);
    }
  }
  // Removing a file deletes its data once; the query deletes the rest once each.
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query, files[1]));
  ASSERT_EQ(g_deletions.size(), 1u);
  EXPECT_EQ(g_deletions[0].data, &data[1]);
  release_query(query);
  ASSERT_EQ(g_deletions.size(), 3u);
  std::vector<void*> deleted;
  for (const Deletion& d : g_deletions) deleted.push_back(d.data);
  // The explicit removal comes first, then the query deletes the rest in creation order: 1, then 0
  // and 2. The fourth file holds no data and so causes no call.
  EXPECT_EQ(deleted, (std::vector<void*>{&data[1], &data[0], &data[2]}));
  EXPECT_EQ(g_deletions[1].file, files[0]);
  EXPECT_EQ(g_deletions[2].file, files[2]);
}

TEST_F(FileInfoUserDataTest, Arguments) {
  quor_orvexfile_fileinfo_handle_t file = make_file(query_, "f");
  EXPECT_STATUS(quor_orvexfile_fileinfo_userdata_get(file, nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  void* data = nullptr;
  EXPECT_STATUS(quor_orvexfile_fileinfo_userdata_get(nullptr, &data), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_fileinfo_userdata_set(nullptr, a_, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  // A live query handle passed as a file handle. Both calls report a bad handle, while a null
  // handle is an invalid argument.
  auto foreign = reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(query_);
  EXPECT_EQ(quor_orvexfile_fileinfo_userdata_set(foreign, a_, nullptr), kBadHandleStatus);
  EXPECT_STATUS(quor_orvexfile_fileinfo_userdata_get(foreign, &data), kBadHandleStatus);
}

TEST_F(FileInfoCollectionTest, CreationFailsCleanlyAtEveryAllocation) {
  // Use the indexes once, so that their bucket arrays exist before blocks are counted.
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, make_file(query_, "warm-up")));
  quor_orvexfile_fileinfo_handle_t file = kSentinel;
  const quor_orvexfile_fileinfo_callbacks_t pair = {host_get_fingerprint, host_get_metadata};
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        // The reset also tells the cleanup step whether this pass created a file.
        file = kSentinel;
        return quor_orvexfile_query_fileinfo_create(query_, "created", &pair, this, &file);
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_STATUS(step.status, QUOR_ORVEXFILE_E_NO_MEMORY) << "allocation " << step.n;
          EXPECT_EQ(file, kSentinel);
          // A failed creation must leave no trace: the file is not counted, its ident is not found
          // and its handle is not registered, whichever allocation failed.
          EXPECT_EQ(count(), 0u);
          EXPECT_EQ(by_ident("created", QUOR_ORVEXFILE_NOT_FOUND), kSentinel);
          EXPECT_EQ(manager_state().handles_registered, 1u);  // the query only
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_EQ(by_ident("created"), file);
        }
      },
      {.cleanup = [&] {
        // A file that was created has to go before the ident "created" is used again, since a
        // second creation would otherwise fail as a duplicate. After a failed pass there is
        // nothing to remove.
        if (file != kSentinel) {
          EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query_, file));
          file = kSentinel;
        }
      }});
  // Makes sure that failures really were injected. Without this check the test would also pass if
  // the loop had made only its successful pass.
  EXPECT_GT(injected, 5u);
}

}  // namespace
}  // namespace orvex::testing
