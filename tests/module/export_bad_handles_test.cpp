// Every export called with handles that are not what it expects: none, freed, never registered
// (a heap block that carries the handle magics, an address of a page that is no longer mapped),
// the other kind of handle, and any handle before initialize and after shutdown. Each call
// returns its failure status, leaves every out-parameter as it was and does not crash; the live
// objects beside it are untouched.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileinfo/fileinfo_test_support.h"

namespace orvex::testing {
namespace {

// Out-parameters of every export, preset to values no export writes.
struct Outs {
  // The presets differ from plain answers such as zero, one or null, so an export that clears its
  // outputs before it checks the handle is caught as well as one that fills them in.
  uint32_t count = 0xA5A5A5A5u;
  quor_status_t status = 0xA5A5A5A5u;
  // Each pointer preset is a different small number, 0x5A5A up to 0x5A61, so copying one output
  // over another also shows. They are only compared, never followed.
  const char* text = reinterpret_cast<const char*>(uintptr_t{0x5A5A});
  const char* source = reinterpret_cast<const char*>(uintptr_t{0x5A5B});
  void* data = reinterpret_cast<void*>(uintptr_t{0x5A5C});
  quor_orvexfile_query_handle_t query = reinterpret_cast<quor_orvexfile_query_handle_t>(0x5A5D);
  quor_orvexfile_fileinfo_handle_t file =
      reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(0x5A5E);
  quor_gdo_handle_t gdo = reinterpret_cast<quor_gdo_handle_t>(0x5A5F);
  char* xml = reinterpret_cast<char*>(0x5A60);
  uint8_t complete = 0xA5;
  int32_t file_status = -77;
  const quor_error_record_t* record = reinterpret_cast<const quor_error_record_t*>(0x5A61);

  // Compares member by member with a newly built Outs, so the presets are written down once. A new
  // member must be added to this comparison too, or a write to it goes unnoticed. Pointers are
  // compared as addresses.
  [[nodiscard]] bool untouched() const {
    Outs fresh;
    return count == fresh.count && status == fresh.status && text == fresh.text &&
           source == fresh.source && data == fresh.data && query == fresh.query &&
           file == fresh.file && gdo == fresh.gdo && xml == fresh.xml &&
           complete == fresh.complete && file_status == fresh.file_status && record == fresh.record;
  }
};

// The valid objects an export needs beside the handle under test.
struct Live {
  // All three stay null unless a test fills them. The test that shuts the module down sets only
  // the user, so calls there get a null query or file as their second handle.
  quor_user_handle_t user = nullptr;
  quor_orvexfile_query_handle_t query = nullptr;
  quor_orvexfile_fileinfo_handle_t file = nullptr;
};

// Global because the delete callback is a plain function with no captured state. It is not reset
// between tests, so checks compare its value before and after a call and not with zero.
std::atomic<int> g_user_data_deletes{0};
void count_delete(quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t, void*) {
  g_user_data_deletes.fetch_add(1);
}

// Decides which freed handle a row is tried with, and which live object serves as the wrong kind.
enum class Slot { kUser, kQuery, kFileInfo };

using Call = quor_status_t (*)(void* handle, const Live& live, Outs* outs);

// One export, or one handle argument of an export, under test. An export that takes two handles
// has a row for each, so that one bad argument is tried beside a live one.
struct Row {
  // Used in failure traces and, once cleaned by row_name, as the test name, so it must stay unique
  // even after punctuation has become underscores.
  const char* name;
  Slot slot;  // the kind of handle the tested argument expects
  // A plain function pointer: the lambdas in the table must not capture, and get what they need
  // through the three parameters.
  Call call;
  const void* symbol;  // the export
  // The answer to a null handle while the module is initialized. Only query_release replaces the
  // default, with 0. The test after shutdown ignores this field and expects the not-initialized
  // status for null as well.
  quor_status_t null_status = QUOR_ORVEXFILE_E_INVALID_ARG;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the row.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Q, F and U change only the static type and check nothing, so a handle of the wrong kind reaches
// the export with its address unchanged.
auto Q(void* handle) { return static_cast<quor_orvexfile_query_handle_t>(handle); }
auto F(void* handle) { return static_cast<quor_orvexfile_fileinfo_handle_t>(handle); }
auto U(void* handle) { return static_cast<quor_user_handle_t>(handle); }
template <class Fn>
const void* symbol_of(Fn* function) {
  return reinterpret_cast<const void*>(function);
}

// The table is a function-local static, built on first use. That matters because the suite
// instantiation below asks for it while global objects are still being initialized. Apart from the
// handle, the rows pass usable arguments, so that a refusal can be put down to the handle.
const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {"query_create", Slot::kUser,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_create(U(h), nullptr, nullptr, &o->query);
       },
       symbol_of(quor_orvexfile_query_create)},
      // A missing handle is nothing to release.
      {"query_release", Slot::kQuery,
       [](void* h, const Live&, Outs*) { return quor_orvexfile_query_release(Q(h)); },
       symbol_of(quor_orvexfile_query_release), 0},
      {"query_cancel", Slot::kQuery,
       [](void* h, const Live&, Outs*) { return quor_orvexfile_query_cancel(Q(h)); },
       symbol_of(quor_orvexfile_query_cancel)},
      {"query_status", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_status(Q(h), &o->count, &o->status);
       },
       symbol_of(quor_orvexfile_query_status)},
      {"query_wait_for_complete", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         // The time limit is 0, so a handle accepted by mistake cannot hang the test.
         return quor_orvexfile_query_wait_for_complete(Q(h), 0, &o->status);
       },
       symbol_of(quor_orvexfile_query_wait_for_complete)},
      {"query_option_set", Slot::kQuery,
       [](void* h, const Live&, Outs*) {
         return quor_orvexfile_query_option_set(Q(h), QUOR_VREL_OPTION_BATCH_SIZE, "20");
       },
       symbol_of(quor_orvexfile_query_option_set)},
      {"query_option_get", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_option_get(Q(h), QUOR_VREL_OPTION_BATCH_SIZE, &o->text);
       },
       symbol_of(quor_orvexfile_query_option_get)},
      {"query_fileinfo_create", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         // The ident differs from the "live" of the file beside it, so a refusal cannot be
         // mistaken for a clash of idents.
         return quor_orvexfile_query_fileinfo_create(Q(h), "new", nullptr, nullptr, &o->file);
       },
       symbol_of(quor_orvexfile_query_fileinfo_create)},
      {"query_fileinfo_remove(query)", Slot::kQuery,
       [](void* h, const Live& l, Outs*) {
         // Only the query is bad here; the file is the live one. If the call wrongly went through,
         // the file count of 1 checked afterwards would show it.
         return quor_orvexfile_query_fileinfo_remove(Q(h), l.file);
       },
       symbol_of(quor_orvexfile_query_fileinfo_remove)},
      {"query_fileinfo_remove(fileinfo)", Slot::kFileInfo,
       [](void* h, const Live& l, Outs*) {
         // The reverse case: a live query with a bad file. For the wrong-kind handle both
         // arguments are the same live query.
         return quor_orvexfile_query_fileinfo_remove(l.query, F(h));
       },
       symbol_of(quor_orvexfile_query_fileinfo_remove)},
      {"query_fileinfo_count", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_fileinfo_count(Q(h), &o->count);
       },
       symbol_of(quor_orvexfile_query_fileinfo_count)},
      {"query_fileinfo_get_by_index", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_fileinfo_get_by_index(Q(h), 0, &o->file);
       },
       symbol_of(quor_orvexfile_query_fileinfo_get_by_index)},
      {"query_fileinfo_get_by_ident", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         // The ident, and the path and folder in the next two rows, must match what make_live
         // gives its file. The lookup would then have something to find, and "not found" cannot
         // hide a missing handle check.
         return quor_orvexfile_query_fileinfo_get_by_ident(Q(h), "live", &o->file);
       },
       symbol_of(quor_orvexfile_query_fileinfo_get_by_ident)},
      {"query_fileinfo_get_by_filename", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_fileinfo_get_by_filename(Q(h), "C:\\Music\\a.mp3", &o->file);
       },
       symbol_of(quor_orvexfile_query_fileinfo_get_by_filename)},
      {"query_fileinfo_get_by_folder", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_fileinfo_get_by_folder(Q(h), "C:\\Music", 0, &o->file);
       },
       symbol_of(quor_orvexfile_query_fileinfo_get_by_folder)},
      {"query_fileinfo_render_to_xml", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_fileinfo_render_to_xml(Q(h), &o->xml);
       },
       symbol_of(quor_orvexfile_query_fileinfo_render_to_xml)},
      {"query_fileinfo_create_from_xml", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         // A well-formed list without entries, so the text gives no reason of its own for a
         // refusal.
         return quor_orvexfile_query_fileinfo_create_from_xml(Q(h), "<FILEINFO_LIST/>", &o->count);
       },
       symbol_of(quor_orvexfile_query_fileinfo_create_from_xml)},
      {"fileinfo_metadata_set", Slot::kFileInfo,
       [](void* h, const Live&, Outs*) {
         return quor_orvexfile_fileinfo_metadata_set(F(h), QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                     "Title");
       },
       symbol_of(quor_orvexfile_fileinfo_metadata_set)},
      {"fileinfo_metadata_get", Slot::kFileInfo,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_fileinfo_metadata_get(F(h), QUOR_VREL_FILEINFO_VALUE_TRACKTITLE,
                                                     &o->text, &o->source);
       },
       symbol_of(quor_orvexfile_fileinfo_metadata_get)},
      {"fileinfo_userdata_set", Slot::kFileInfo,
       [](void* h, const Live&, Outs* o) {
         // Passes the Outs of this call as user data, with a counting delete callback. A refused
         // call must not take the data over, nor call the callback to dispose of it;
         // expect_refused checks the counter for the latter.
         return quor_orvexfile_fileinfo_userdata_set(F(h), o, count_delete);
       },
       symbol_of(quor_orvexfile_fileinfo_userdata_set)},
      {"fileinfo_userdata_get", Slot::kFileInfo,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_fileinfo_userdata_get(F(h), &o->data);
       },
       symbol_of(quor_orvexfile_fileinfo_userdata_get)},
      {"fileinfo_fingerprint_begin", Slot::kFileInfo,
       [](void* h, const Live&, Outs*) {
         return quor_orvexfile_fileinfo_fingerprint_begin(F(h), 11025, 16, 1);
       },
       symbol_of(quor_orvexfile_fileinfo_fingerprint_begin)},
      {"fileinfo_fingerprint_write", Slot::kFileInfo,
       [](void* h, const Live&, Outs* o) {
         // The size is given in bytes: 64 samples of 2 bytes make 128.
         static const int16_t kSamples[64] = {};
         return quor_orvexfile_fileinfo_fingerprint_write(F(h), kSamples, sizeof(kSamples),
                                                          &o->complete);
       },
       symbol_of(quor_orvexfile_fileinfo_fingerprint_write)},
      {"fileinfo_fingerprint_end", Slot::kFileInfo,
       [](void* h, const Live&, Outs*) { return quor_orvexfile_fileinfo_fingerprint_end(F(h)); },
       symbol_of(quor_orvexfile_fileinfo_fingerprint_end)},
      {"fileinfo_status", Slot::kFileInfo,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_fileinfo_status(F(h), &o->file_status, &o->record);
       },
       symbol_of(quor_orvexfile_fileinfo_status)},
      {"fileinfo_get_response_gdo", Slot::kFileInfo,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_fileinfo_get_response_gdo(F(h), &o->gdo);
       },
       symbol_of(quor_orvexfile_fileinfo_get_response_gdo)},
      {"query_get_response_gdo", Slot::kQuery,
       [](void* h, const Live&, Outs* o) {
         return quor_orvexfile_query_get_response_gdo(Q(h), &o->gdo);
       },
       symbol_of(quor_orvexfile_query_get_response_gdo)},
      {"query_do_trackid", Slot::kQuery,
       [](void* h, const Live&, Outs*) {
         return quor_orvexfile_query_do_trackid(Q(h), QUOR_ORVEXFILE_RUN_FLAG_DEFAULT);
       },
       symbol_of(quor_orvexfile_query_do_trackid)},
      {"query_do_albumid", Slot::kQuery,
       [](void* h, const Live&, Outs*) {
         return quor_orvexfile_query_do_albumid(Q(h), QUOR_ORVEXFILE_RUN_FLAG_DEFAULT);
       },
       symbol_of(quor_orvexfile_query_do_albumid)},
      {"query_do_libraryid", Slot::kQuery,
       [](void* h, const Live&, Outs*) {
         return quor_orvexfile_query_do_libraryid(Q(h), QUOR_ORVEXFILE_RUN_FLAG_DEFAULT);
       },
       symbol_of(quor_orvexfile_query_do_libraryid)},
  };
  return kRows;
}

// One handle to try and the status every export must answer it with.
struct BadHandle {
  std::string what;
  void* handle;
  quor_status_t expected;
};

// Each test of this fixture runs once per row of the table. SetUp prepares the two bad addresses
// that do not depend on the row; the tests make the freed and wrong-kind handles themselves.
class ExportBadHandlesTest : public FileInfoTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    FileInfoTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be asked
    // for here before going on.
    if (HasFatalFailure()) return;
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Mapping a page and giving it straight back yields a plausible address with nothing behind
    // it. A handle check that reads memory before it looks the handle up would crash there.
    void* area = mmap(nullptr, page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(munmap(area, page_), 0);
    // Points inside the former page, not at its start, and keeps the alignment of an ordinary
    // object. The pointer is passed on as a value and never read by the test.
    unmapped_ = static_cast<char*>(area) + 64;
    // A block that looks like both records from inside: a check that read the magic would pass.
    garbage_ = static_cast<uint32_t*>(std::malloc(256));
    ASSERT_NE(garbage_, nullptr);
    // The 64 words fill the 256 bytes exactly. Words 0, 2, 4 hold the query magic and words 1, 3,
    // 5 the FileInfo magic, and so on, so either one is found at many offsets.
    for (int i = 0; i < 64; ++i) garbage_[i] = i % 2 == 0 ? kQueryMagic : kFileInfoMagic;
  }
  void TearDown() override {
    // Runs even when SetUp stopped early; garbage_ is then still null, which free accepts.
    std::free(garbage_);
    FileInfoTest::TearDown();
  }

  // Live objects for the other arguments: a query with one FileInfo.
  Live make_live() {
    Live live;
    live.user = user_;
    live.query = make_query();
    // The ident and the file name below are repeated as literals in the lookup rows and in the
    // check of the live objects, so change them together.
    live.file = make_file(live.query, "live");
    set(live.file, QUOR_VREL_FILEINFO_VALUE_FILENAME, "C:\\Music\\a.mp3");
    return live;
  }

  // A query and a FileInfo that existed and were released, and a user that was released.
  void make_freed(void** query, void** file, void** user) {
    // Results go through out-parameters because ASSERT macros need a function returning void. The
    // file is removed before its query is released, so both go through their own export.
    // Afterwards the three pointers dangle and may only be passed as values.
    quor_orvexfile_query_handle_t gone = nullptr;
    ASSERT_EQ(quor_orvexfile_query_create(user_, nullptr, nullptr, &gone), 0u);
    quor_orvexfile_fileinfo_handle_t removed = make_file(gone, "removed");
    ASSERT_EQ(quor_orvexfile_query_fileinfo_remove(gone, removed), 0u);
    ASSERT_EQ(quor_orvexfile_query_release(gone), 0u);
    *query = gone;
    *file = removed;
    quor_user_handle_t released = nullptr;
    ASSERT_EQ(quor_manager_user_create(&released), 0u);
    ASSERT_EQ(quor_manager_user_release(released), 0u);
    *user = released;
  }

  // Makes the row's call once per bad handle, with a fresh Outs each time so that one failure does
  // not spill into the next. The status, the outputs and the delete counter are checked without
  // stopping, so one run reports all handles that fail.
  void expect_refused(const Live& live, const std::vector<BadHandle>& handles) {
    const Row& row = GetParam();
    for (const BadHandle& bad : handles) {
      SCOPED_TRACE(std::string(row.name) + " with " + bad.what);
      Outs outs;
      int deletes = g_user_data_deletes.load();
      quor_status_t status = row.call(bad.handle, live, &outs);
      EXPECT_EQ(status, bad.expected) << std::hex << status;
      EXPECT_TRUE(outs.untouched());
      EXPECT_EQ(g_user_data_deletes.load(), deletes);
    }
  }

  static constexpr uint32_t kQueryMagic = 0x1EEEEEE7u;
  static constexpr uint32_t kFileInfoMagic = 0x1EE71EE7u;
  size_t page_ = 0;
  void* unmapped_ = nullptr;
  uint32_t* garbage_ = nullptr;
};

TEST_P(ExportBadHandlesTest, RefusesEveryBadHandleWithoutTouchingItsOutputs) {
  const Row& row = GetParam();
  // The live objects are made before the others are freed. In the other order the allocator could
  // give a freed address to a live object, and the freed handle would be valid again.
  Live live = make_live();
  void* freed_query = nullptr;
  void* freed_file = nullptr;
  void* freed_user = nullptr;
  make_freed(&freed_query, &freed_file, &freed_user);
  // Takes the freed object of the kind the row expects, so the type is right and only its lifetime
  // is over.
  void* freed = row.slot == Slot::kQuery      ? freed_query
                : row.slot == Slot::kFileInfo ? freed_file
                                              : freed_user;
  // The other kind: a FileInfo where a query or a user is expected, a query where a FileInfo is.
  void* other =
      row.slot == Slot::kFileInfo ? static_cast<void*>(live.query) : static_cast<void*>(live.file);
  // Only the null handle has a status that depends on the row. For query_release it answers 0,
  // while the four others must still answer kBadHandleStatus.
  expect_refused(live, {
                           {"no handle", nullptr, row.null_status},
                           {"a freed handle", freed, kBadHandleStatus},
                           {"a heap block never registered", garbage_, kBadHandleStatus},
                           {"an unmapped address", unmapped_, kBadHandleStatus},
                           {"the other kind of handle", other, kBadHandleStatus},
                       });
  // The live objects beside the bad handles are as they were.
  uint32_t count = 0;
  // A file wrongly added or removed through one of the calls would change the count from 1, and a
  // lost or altered record would show in the file name.
  EXPECT_EQ(quor_orvexfile_query_fileinfo_count(live.query, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(value_text(live.file, QUOR_VREL_FILEINFO_VALUE_FILENAME), "C:\\Music\\a.mp3");
}

TEST_P(ExportBadHandlesTest, RefusesEveryHandleWhileTheModuleIsNotInitialized) {
  // Query and file stay null on purpose. A remove row then has two unusable arguments and must
  // still answer not-initialized, which shows that the module state is checked before the
  // arguments. Likewise query_release with null answers not-initialized here, not 0.
  Live none;
  void* freed_query = nullptr;
  void* freed_file = nullptr;
  void* freed_user = nullptr;
  // Has to come before the shutdown, since creating the query and the file needs an initialized
  // module.
  make_freed(&freed_query, &freed_file, &freed_user);
  // The user is still live: it belongs to the manager, not to the module.
  none.user = user_;
  ASSERT_EQ(quor_orvexfile_shutdown(), 0u);
  // Confirms that this one shutdown was enough. If another initialize were still outstanding, the
  // handles would be judged by their own state and the expectations below would not apply.
  ASSERT_FALSE(module_initialized());
  const std::vector<BadHandle> handles = {
      {"no handle", nullptr, QUOR_ORVEXFILE_E_NOT_INITIALIZED},
      {"a query released before the shutdown", freed_query, QUOR_ORVEXFILE_E_NOT_INITIALIZED},
      {"a FileInfo removed before the shutdown", freed_file, QUOR_ORVEXFILE_E_NOT_INITIALIZED},
      {"a live user", user_, QUOR_ORVEXFILE_E_NOT_INITIALIZED},
      {"a heap block never registered", garbage_, QUOR_ORVEXFILE_E_NOT_INITIALIZED},
      {"an unmapped address", unmapped_, QUOR_ORVEXFILE_E_NOT_INITIALIZED},
  };
  // After the last shutdown the module is in the state it had before its first initialize.
  expect_refused(none, handles);
  // Read after the refused calls, so it also shows that none of them registered the package again.
  EXPECT_EQ(manager_state().packages_registered, 0u);
  // Started again for the fixture's TearDown.
  ASSERT_EQ(quor_orvexfile_initialize(context()), 0u);
}

// GoogleTest allows only letters, digits and underscores in parameter names. For example
// "query_fileinfo_remove(query)" becomes "query_fileinfo_remove_query_", still distinct from the
// fileinfo row.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    // The cast is needed because isalnum is undefined for negative char values.
    name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, ExportBadHandlesTest, ::testing::ValuesIn(rows()), row_name);

// The exports without handles: version and build date answer in every state; shutdown before
// initialize and initialize without a context are refused.
TEST(ExportBadHandlesModuleTest, ModuleExportsWithoutHandles) {
  // Uses its own manager and not the fixture, whose SetUp would already have initialized the
  // module.
  TestManager manager;
  ASSERT_TRUE(manager.ok());
  EXPECT_STREQ(quor_orvexfile_get_version(), "3.05.4.1615");
  EXPECT_STREQ(quor_orvexfile_get_build_date(), "2014-01-16 22:42-0800");
  EXPECT_EQ(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  // The null context must be refused without leaving the module half started, which the next line
  // checks. The real initialize after it then has to succeed.
  EXPECT_EQ(quor_orvexfile_initialize(nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_FALSE(module_initialized());
  ASSERT_EQ(quor_orvexfile_initialize(manager.context()), 0u);
  // Asked again while initialized, and the build date once more after shutdown, to show that the
  // answers do not depend on the module state.
  EXPECT_STREQ(quor_orvexfile_get_version(), "3.05.4.1615");
  EXPECT_EQ(quor_orvexfile_shutdown(), 0u);
  EXPECT_STREQ(quor_orvexfile_get_build_date(), "2014-01-16 22:42-0800");
}

}  // namespace
}  // namespace orvex::testing
