// Fuzz target of the identification modes against a hostile lookup component. The input first
// describes a query (lookup mode, online processing, run flags, which of TrackID, AlbumID and
// LibraryID run, when the host cancels through a callback) and up to four FileInfos with tags,
// ids and fingerprints; the rest of the input is the component's script, read call by call: every
// request for the service, get_capabilities, lookup_create, lookup_add, data_add, option_set,
// execute and response_get takes its status from it, and each response is a tree of arbitrary
// contexts, child keys, counts, values and texts built with the manager's GDO builder.
//
// The component aborts when the library misuses it (a handle it never handed out or already
// released, a table released twice, a missing text or out-parameter), and after every input the
// query's release must succeed with every lookup handle and table given back, and the manager's
// memory service must hold exactly the blocks it held before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "manager/quor_manager_testing.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"

namespace {

using orvex::platform::GdoBuilder;

void check(bool condition) {
  if (!condition) std::abort();
}

void ignore_log(uint32_t, const char*, uint32_t, uint32_t, const char*, ...) {}

// Reads the input front to back; past its end every byte reads 0.
class Input {
 public:
  void reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    position_ = 0;
  }
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  // Ends the input count bytes from here (or where it ends already).
  void limit(size_t count) {
    if (size_ - position_ > count) size_ = position_ + count;
  }
  uint32_t number() { return static_cast<uint32_t>(byte()) << 8 | byte(); }
  // A text of up to 31 bytes of any value (NUL bytes end it early).
  std::string text() {
    std::string out;
    for (uint8_t length = byte() % 32; length > 0; --length) {
      const uint8_t c = byte();
      if (c == 0) break;
      out.push_back(static_cast<char>(c));
    }
    return out;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
};

// Statuses a component may answer: the manager's, outcomes that are not failures (of the
// manager, of this library and of packages nobody knows), and codes outside every convention.
constexpr quor_status_t kStatuses[] = {QUOR_MANAGER_E_NOT_FOUND,
                                       QUOR_MANAGER_E_NO_MEMORY,
                                       QUOR_MANAGER_E_INVALID_ARG,
                                       QUOR_MANAGER_E_BUSY,
                                       QUOR_MANAGER_E_BAD_HANDLE,
                                       QUOR_MANAGER_E_UNSUPPORTED,
                                       0x10820003u,
                                       0x10820084u,
                                       0x108201A0u,
                                       0x1082003Cu,
                                       0x10770003u,
                                       0x90820006u,
                                       0x80000000u,
                                       0xFFFFFFFFu,
                                       0x00000001u,
                                       0x1234ABCDu};
constexpr size_t kStatusCount = sizeof(kStatuses) / sizeof(kStatuses[0]);

// Most calls succeed, so that runs get past their first lookup.
quor_status_t status_of(uint8_t b) { return b < 0xB0 ? 0 : kStatuses[(b - 0xB0) % kStatusCount]; }

const char* const kRootContexts[] = {"quor_ctx_response_album", "quor_ctx_response_match",
                                     "quor_ctx_album", "quor_ctx_track", "quor_ctx_other"};
const char* const kContexts[] = {
    "quor_ctx_album",          "quor_ctx_track", "quor_ctx_contributor", "quor_ctx_response_album",
    "quor_ctx_response_match", "quor_ctx_title", "quor_ctx_name",        ""};
const char* const kChildKeys[] = {
    "quor_ctx_album!", "quor_ctx_response_match!", "quor_ctx_track!",  "quor_ctx_contributor!",
    "quor_ctx_title!", "quor_ctx_name!",           "quor_ctx_artist!", "quor_ctx_track!matching"};
const char* const kValueKeys[] = {"quor_val_resultcount",
                                  "quor_val_tui",
                                  "quor_val_tui_tag",
                                  "quor_val_tracknumber",
                                  "quor_val_albumtrackcnt",
                                  "quor_val_track_matched",
                                  "quor_val_display",
                                  "quor_val_year",
                                  "quor_val_track_matched_ident",
                                  "quor_val_ident",
                                  "quor_val_full_result",
                                  "quor_val_albumcompflag",
                                  "quor_val_albumdiscset",
                                  "quor_val_albumtotalset",
                                  "quor_val_rangestart",
                                  "quor_val_rangeend",
                                  "quor_val_rangecount",
                                  "quor_val_decision",
                                  "quor_val_txtmatchscore",
                                  "quor_val_track_match_type",
                                  "_sdkmgr_val_lookup_cnt",
                                  "_sdkmgr_val_lookup_type",
                                  "_sdkmgr_val_match_type",
                                  "_sdkmgr_val_certifier",
                                  "_sdkmgr_album_oar"};
const char* const kValueTexts[] = {"0",
                                   "1",
                                   "2",
                                   "4294967295",
                                   "4294967296",
                                   "-1",
                                   "2147483648",
                                   "",
                                   "99999999999999999999",
                                   "f1",
                                   "F2",
                                   "f3",
                                   "f4",
                                   "quor_albumtype_maincannon",
                                   "quor_albumtype_compilation_multi",
                                   "1 2 3"};

template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
  return N;
}

// The script of the current input, in two streams: the statuses of every call but response_get,
// and the answers of response_get. The library calls the component on the thread that runs the
// identification, and the runs here are synchronous.
Input g_statuses;
Input g_answers;

std::string value_text(Input& in) {
  const uint8_t pick = in.byte();
  if (pick < 0x80) return kValueTexts[pick % count_of(kValueTexts)];
  if (pick < 0xC0) return std::to_string(in.number());
  return in.text();
}

// Children and values of one node, down to depth levels; budget bounds the nodes of a tree.
void add_contents(GdoBuilder& builder, GdoBuilder::Node node, int depth, int& budget) {
  for (uint8_t values = g_answers.byte() % 6; values > 0; --values) {
    const uint8_t key = g_answers.byte();
    const std::string text = value_text(g_answers);
    if (key < 0xF0) {
      builder.add_value(node, kValueKeys[key % count_of(kValueKeys)], text.c_str());
    } else {
      builder.add_value(node, g_answers.text().c_str(), text.c_str());
    }
  }
  if (depth == 0) return;
  for (uint8_t children = g_answers.byte() % 6; children > 0 && budget > 0; --children) {
    --budget;
    const uint8_t key = g_answers.byte();
    const uint8_t context = g_answers.byte();
    GdoBuilder::Node child = builder.add_child(node, kChildKeys[key % count_of(kChildKeys)],
                                               kContexts[context % count_of(kContexts)]);
    if (child == nullptr) return;
    add_contents(builder, child, depth - 1, budget);
  }
}

// ---------------------------------------------------------------------------------------------
// The hostile component.

struct Component {
  std::mutex mutex;
  std::set<const void*> lookups;  // handles handed out and not yet released
  uint32_t tables_live = 0;
  uint32_t next_handle = 1;
};
Component g_component;
quor_lookup_interface_t g_table{};

void check_text(const char* text) {
  check(text != nullptr);
  static_cast<void>(std::strlen(text));
}

void check_lookup(quor_lookup_handle_t lookup) {
  std::lock_guard<std::mutex> guard(g_component.mutex);
  check(g_component.lookups.count(lookup) == 1);
}

quor_status_t release_table(const quor_lookup_interface_t* table) {
  std::lock_guard<std::mutex> guard(g_component.mutex);
  check(table == &g_table && g_component.tables_live > 0);
  g_component.tables_live -= 1;
  return 0;
}

quor_status_t get_capabilities(const quor_lookup_interface_t* table, uint32_t* out_flags) {
  check(table == &g_table && out_flags != nullptr);
  const quor_status_t status = status_of(g_statuses.byte());
  if (status != 0) return status;
  // Past the end of the stream every kind is offered.
  const uint8_t kinds = g_statuses.byte() ^ 0x1F;
  uint32_t flags = 0;
  if ((kinds & 0x01) != 0) flags |= QUOR_LOOKUP_CAP_TUI;
  if ((kinds & 0x02) != 0) flags |= QUOR_LOOKUP_CAP_MUI;
  if ((kinds & 0x04) != 0) flags |= QUOR_LOOKUP_CAP_TOC;
  if ((kinds & 0x08) != 0) flags |= QUOR_LOOKUP_CAP_TEXT;
  if ((kinds & 0x10) != 0) flags |= QUOR_LOOKUP_CAP_FINGERPRINT;
  if ((kinds & 0x20) != 0) flags |= 0xFFFF00FFu;  // bits nobody defined
  *out_flags = flags;
  return 0;
}

quor_status_t lookup_create(uint32_t, uint32_t, quor_lookup_handle_t* out_lookup) {
  check(out_lookup != nullptr);
  const quor_status_t status = status_of(g_statuses.byte());
  if (status != 0) return status;
  std::lock_guard<std::mutex> guard(g_component.mutex);
  // Handles are plain numbers the library must not look into.
  auto* handle = reinterpret_cast<quor_lookup_handle_t>(
      static_cast<uintptr_t>(0x10000u + g_component.next_handle++));
  g_component.lookups.insert(handle);
  *out_lookup = handle;
  return 0;
}

quor_status_t lookup_add(quor_lookup_handle_t lookup, const char* type_name, const char* ident,
                         const char* tag, uint32_t) {
  check_lookup(lookup);
  check_text(type_name);
  check_text(ident);
  if (tag != nullptr) check_text(tag);
  return status_of(g_statuses.byte());
}

quor_status_t data_add(quor_lookup_handle_t lookup, const char* ident, const char* key,
                       const char* value, uint32_t) {
  check_lookup(lookup);
  check_text(ident);
  check_text(key);
  check_text(value);
  return status_of(g_statuses.byte());
}

quor_status_t option_set(quor_lookup_handle_t lookup, const char* ident, const char* key,
                         const char* value) {
  check_lookup(lookup);
  if (ident != nullptr) check_text(ident);
  check_text(key);
  check_text(value);
  return status_of(g_statuses.byte());
}

quor_status_t execute(quor_lookup_handle_t lookup, quor_user_handle_t) {
  check_lookup(lookup);
  return status_of(g_statuses.byte());
}

quor_status_t response_get(quor_lookup_handle_t lookup, const char* ident,
                           quor_gdo_handle_t* out_response) {
  check_lookup(lookup);
  check_text(ident);
  check(out_response != nullptr);
  const uint8_t pick = g_answers.byte();
  if (pick >= 0xF0) return kStatuses[pick % kStatusCount];
  // A component that claims success and hands out nothing.
  if (pick >= 0xE8) return 0;
  GdoBuilder builder(kRootContexts[pick % count_of(kRootContexts)]);
  int budget = 40;
  add_contents(builder, builder.root(), 3, budget);
  return builder.build(out_response);
}

quor_status_t lookup_release(quor_lookup_handle_t lookup) {
  std::lock_guard<std::mutex> guard(g_component.mutex);
  check(g_component.lookups.erase(lookup) == 1);
  return 0;
}

quor_status_t factory(void*, uint32_t flags, const void** out_table) {
  check(out_table != nullptr);
  check((flags & (QUOR_LOOKUP_FLAG_ONLINE | QUOR_LOOKUP_FLAG_LOCAL)) != 0);
  const quor_status_t status = status_of(g_statuses.byte());
  if (status != 0) return status;
  std::lock_guard<std::mutex> guard(g_component.mutex);
  g_component.tables_live += 1;
  *out_table = &g_table;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The host.

struct Host {
  uint32_t callbacks = 0;
  uint32_t abort_at = 0;  // the callback (1-based) that sets the abort flag; 0: none
};

void count_callback(Host* host, uint8_t* abort) {
  host->callbacks += 1;
  if (host->callbacks == host->abort_at) *abort = 1;
}

const quor_gdo_interface_t* gdo_api() { return orvex::platform::gdo_table(); }

// Reads a response the library built: its context, a few values and children, two levels deep.
void walk(quor_gdo_handle_t gdo, int depth) {
  const char* context = nullptr;
  static_cast<void>(gdo_api()->gdo_context_get(gdo, &context));
  for (const char* key : {"quor_val_resultcount", "quor_val_tui", "quor_vrel_val_matchconf",
                          "quor_vrel_val_groupid", "quor_vrel_val_filename"}) {
    const char* text = nullptr;
    if (gdo_api()->gdo_value_get(gdo, key, 1, &text) == 0) check_text(text);
  }
  if (depth == 0) return;
  for (const char* key : {"quor_ctx_album!", "quor_ctx_response_match!", "quor_ctx_track!"}) {
    uint32_t count = 0;
    if (gdo_api()->gdo_child_count(gdo, key, &count) != 0) continue;
    for (uint32_t ordinal = 1; ordinal <= count && ordinal <= 3; ++ordinal) {
      quor_gdo_handle_t child = nullptr;
      if (gdo_api()->gdo_child_get(gdo, key, ordinal, 0, &child) != 0) continue;
      check(child != nullptr);
      walk(child, depth - 1);
      check(gdo_api()->gdo_release(child) == 0);
    }
  }
}

void on_status(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
               uint32_t, uint32_t, uint32_t, uint8_t* abort) {
  int32_t status = -1;
  check(quor_orvexfile_fileinfo_status(file, &status, nullptr) == 0);
  count_callback(static_cast<Host*>(data), abort);
}
void on_metadata(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                 uint32_t, uint32_t, uint8_t* abort) {
  count_callback(static_cast<Host*>(data), abort);
}
void on_found(void* data, quor_orvexfile_query_handle_t, quor_gdo_handle_t response, uint32_t,
              uint32_t, uint8_t* abort) {
  check(response != nullptr);
  walk(response, 2);
  count_callback(static_cast<Host*>(data), abort);
}
void on_not_found(void* data, quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                  uint32_t, uint32_t, uint8_t* abort) {
  count_callback(static_cast<Host*>(data), abort);
}
constexpr quor_orvexfile_callbacks_t kCallbacks = {on_status, nullptr,      on_metadata,
                                                   on_found,  on_not_found, nullptr};

struct Fixture {
  quor_manager_context_t* context = nullptr;
  quor_user_handle_t user = nullptr;
};

Fixture* fixture() {
  static Fixture* made = [] {
    g_table.release = release_table;
    g_table.get_capabilities = get_capabilities;
    g_table.lookup_create = lookup_create;
    g_table.lookup_add = lookup_add;
    g_table.data_add = data_add;
    g_table.option_set = option_set;
    g_table.execute = execute;
    g_table.response_get = response_get;
    g_table.lookup_release = lookup_release;
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    config.log_function = ignore_log;
    for (uint32_t& mask : config.log_masks) mask = QUOR_LOG_LEVEL_ERROR;
    config.lookup_online = {factory, nullptr};
    config.lookup_local = {factory, nullptr};
    auto* f = new Fixture();
    check(quor_manager_create(&config, &f->context) == 0);
    check(quor_orvexfile_initialize(f->context) == 0);
    check(quor_manager_user_create(&f->user) == 0);
    std::atexit([] {
      check(quor_manager_user_release(made->user) == 0);
      check(quor_orvexfile_shutdown() == 0);
      check(quor_manager_destroy(made->context) == 0);
      delete made;
    });
    return f;
  }();
  return made;
}

// The values a FileInfo may carry; the presence byte of a file picks them.
void add_file(quor_orvexfile_query_handle_t query, uint32_t index, Input& in) {
  std::string ident = "f";
  ident += std::to_string(index + 1);
  quor_orvexfile_fileinfo_handle_t file = nullptr;
  check(quor_orvexfile_query_fileinfo_create(query, ident.c_str(), nullptr, nullptr, &file) == 0);
  const uint16_t present = static_cast<uint16_t>(in.number());
  auto set = [&](uint32_t bit, const char* key, const std::string& value) {
    // Texts that are not UTF-8 are refused, which leaves the file without that value.
    if ((present & bit) != 0) {
      static_cast<void>(quor_orvexfile_fileinfo_metadata_set(file, key, value.c_str()));
    }
  };
  // Each value is read in its own statement, so the layout of the input is fixed.
  const std::string folder = in.text();
  const std::string name = in.text();
  set(0x0001, QUOR_VREL_FILEINFO_VALUE_FILENAME,
      "C:\\music\\" + folder + "\\" + std::to_string(index + 1) + " " + name + ".mp3");
  set(0x0002, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, in.text());
  set(0x0004, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, in.text());
  set(0x0008, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, in.text());
  set(0x0010, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, in.text());
  set(0x0020, QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, std::to_string(in.byte()));
  set(0x0040, QUOR_VREL_FILEINFO_VALUE_DISCNUMBER, std::to_string(in.byte() % 4));
  set(0x0080, QUOR_VREL_FILEINFO_VALUE_TUI, std::to_string(in.number()));
  set(0x0100, QUOR_VREL_FILEINFO_VALUE_TUITAG, in.text());
  set(0x0200, QUOR_VREL_FILEINFO_VALUE_MUI, std::to_string(in.number()));
  set(0x0400, QUOR_VREL_FILEINFO_VALUE_MEDIAID, in.text());
  const uint32_t first = in.number();
  const uint32_t last = first + in.number();
  set(0x0800, QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS,
      "150 " + std::to_string(first) + " " + std::to_string(last));
  set(0x1000, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "AQAA" + in.text());
  set(0x2000, QUOR_VREL_FILEINFO_VALUE_TAGID, in.text());
  set(0x4000, QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, in.text());
}

// Reads every file's status and response, and the query's group response.
void read_results(quor_orvexfile_query_handle_t query) {
  uint32_t count = 0;
  check(quor_orvexfile_query_fileinfo_count(query, &count) == 0);
  for (uint32_t index = 0; index < count; ++index) {
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    check(quor_orvexfile_query_fileinfo_get_by_index(query, index, &file) == 0);
    int32_t status = -1;
    check(quor_orvexfile_fileinfo_status(file, &status, nullptr) == 0);
    check(status >= QUOR_ORVEXFILE_FILEINFO_STATUS_NOT_PROCESSED &&
          status <= QUOR_ORVEXFILE_FILEINFO_STATUS_SEVERAL_RESULTS);
    quor_gdo_handle_t response = nullptr;
    if (quor_orvexfile_fileinfo_get_response_gdo(file, &response) == 0) {
      check(response != nullptr);
      walk(response, 2);
      check(gdo_api()->gdo_release(response) == 0);
    }
  }
  quor_gdo_handle_t groups = nullptr;
  if (quor_orvexfile_query_get_response_gdo(query, &groups) == 0) {
    check(groups != nullptr);
    walk(groups, 2);
    check(gdo_api()->gdo_release(groups) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture* f = fixture();
  Input in;
  in.reset(data, size);
  const uint64_t blocks_before = quor_manager_testing_live_blocks();

  const uint8_t setup = in.byte();
  const uint8_t flag_bits = in.byte();
  Host host;
  host.abort_at = in.byte();
  const uint32_t files = 1 + in.byte() % 4;

  quor_orvexfile_query_handle_t query = nullptr;
  check(quor_orvexfile_query_create(f->user, &kCallbacks, &host, &query) == 0);
  check(quor_orvexfile_query_option_set(
            query, QUOR_VREL_OPTION_LOOKUPMODE,
            (setup & 0x08) != 0 ? QUOR_LOOKUPMODE_LOCAL : QUOR_LOOKUPMODE_ONLINE) == 0);
  check(quor_orvexfile_query_option_set(query, QUOR_VREL_OPTION_ONLINE_PROCESSING,
                                        (setup & 0x10) != 0 ? "1" : "0") == 0);
  check(quor_orvexfile_query_option_set(query, QUOR_VREL_OPTION_BATCH_SIZE,
                                        std::to_string(1 + (setup >> 5)).c_str()) == 0);
  for (uint32_t index = 0; index < files; ++index) add_file(query, index, in);

  uint32_t run_flags = QUOR_ORVEXFILE_RUN_FLAG_DEFAULT;
  if ((flag_bits & 0x01) != 0) run_flags |= QUOR_ORVEXFILE_RUN_FLAG_RETURN_ALL;
  if ((flag_bits & 0x02) != 0) run_flags |= QUOR_ORVEXFILE_RUN_FLAG_ALWAYS_TEXT;
  if ((flag_bits & 0x04) != 0) run_flags |= QUOR_ORVEXFILE_RUN_FLAG_TEXT_MATCH;
  // The gathering thread asks for fingerprints the host does not give (no callback).
  if ((flag_bits & 0x08) == 0) run_flags |= QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING;

  // What remains of the input is the component's script: a length, that many bytes of statuses,
  // then the answers.
  const size_t status_length = in.byte();
  g_statuses = in;
  for (size_t skipped = 0; skipped < status_length; ++skipped) static_cast<void>(in.byte());
  g_statuses.limit(status_length);
  g_answers = in;
  if ((setup & 0x07) == 0 || (setup & 0x01) != 0) {
    static_cast<void>(quor_orvexfile_query_do_trackid(query, run_flags));
    read_results(query);
  }
  if ((setup & 0x02) != 0) {
    static_cast<void>(quor_orvexfile_query_do_albumid(query, run_flags));
    read_results(query);
  }
  if ((setup & 0x04) != 0) {
    static_cast<void>(quor_orvexfile_query_do_libraryid(
        query, run_flags & QUOR_ORVEXFILE_RUN_FLAGS_ALLOWED_LIBRARYID));
    read_results(query);
  }
  uint32_t state = 0;
  quor_status_t result = 0;
  check(quor_orvexfile_query_status(query, &state, &result) == 0);
  // Synchronous runs have ended when they return.
  check(quor_orvexfile_query_wait_for_complete(query, 0, nullptr) != 0x10820084u);
  check(quor_orvexfile_query_release(query) == 0);

  {
    std::lock_guard<std::mutex> guard(g_component.mutex);
    check(g_component.lookups.empty());
    check(g_component.tables_live == 0);
  }
  check(quor_manager_testing_live_blocks() == blocks_before);
  return 0;
}
