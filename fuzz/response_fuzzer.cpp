// Fuzz target of the response objects. The input describes a lookup response as a service could
// send it (its context, result count, and per result: context, TUI, tag, track count, tracks with
// numbers, display texts of any bytes). The response is built with the manager's GDO builder and
//  - read into a file's candidates (response_read), whose file response is then built;
//  - turned into candidates made directly from its children, one group of them per input, whose
//    group response is built (no album is fetched);
// and every response built is walked through the manager's GDO table: counts, children by every
// key the objects serve (ordinals bounded by what the counts claim, and capped) and values.
// Aborts when a build fails other than with not found, or a read of a built response returns a
// failure other than out of memory, unsupported key or the wrapped album's own answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fileinfo/vrel_fileinfo.h"
#include "query/vrel_query.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "result/vrel_album.h"
#include "result/vrel_gdo.h"
#include "result/vrel_result.h"
#include "support/xrt_string.h"
#include "support/xrt_vector.h"

namespace {

using orvex::platform::GdoBuilder;

void check(bool condition) {
  if (!condition) std::abort();
}

void ignore_log(uint32_t, const char*, uint32_t, uint32_t, const char*, ...) {}

struct Fixture {
  quor_manager_context_t* context = nullptr;
  quor_user_handle_t user = nullptr;
  quor_orvexfile_query_handle_t query = nullptr;
};

void tear_down(Fixture* f) {
  check(quor_orvexfile_query_release(f->query) == 0);
  check(quor_manager_user_release(f->user) == 0);
  check(quor_orvexfile_shutdown() == 0);
  check(quor_manager_destroy(f->context) == 0);
  delete f;
}

Fixture* fixture() {
  static Fixture* made = [] {
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    config.dsp.create = nullptr;
    config.log_function = ignore_log;
    for (uint32_t& mask : config.log_masks) mask = QUOR_LOG_LEVEL_ERROR;
    auto* f = new Fixture();
    check(quor_manager_create(&config, &f->context) == 0);
    check(quor_orvexfile_initialize(f->context) == 0);
    // The candidates that response_read makes belong to their FileInfo's list.
    orvex::fileinfo_candidate_ops_set(
        {orvex::candidate_compare, orvex::candidate_release, orvex::candidate_index_compare});
    check(quor_manager_user_create(&f->user) == 0);
    check(quor_orvexfile_query_create(f->user, nullptr, nullptr, &f->query) == 0);
    std::atexit([] { tear_down(made); });
    return f;
  }();
  return made;
}

// Reads the input front to back; past its end every byte reads 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint32_t number() { return static_cast<uint32_t>(byte()) << 8 | byte(); }
  // A text of up to 31 bytes of any value (NUL bytes end it early).
  std::string text() {
    std::string out;
    for (uint8_t length = byte() % 32; length > 0; --length) {
      uint8_t c = byte();
      if (c == 0) break;
      out.push_back(static_cast<char>(c));
    }
    return out;
  }
  [[nodiscard]] bool done() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

const char* const kContexts[] = {"quor_ctx_album", "quor_ctx_contributor", "quor_ctx_track",
                                 "quor_ctx_other"};
const char* const kCountTexts[] = {nullptr, "4294967295", "x", "-1", "0"};

void add_display(GdoBuilder& builder, GdoBuilder::Node node, const char* key, const char* context,
                 const std::string& text) {
  GdoBuilder::Node child = builder.add_child(node, key, context);
  builder.add_value(child, "quor_val_display", text.c_str());
}

// One result node of the described response.
void add_result(GdoBuilder& builder, const char* key, Input& in) {
  GdoBuilder::Node node = builder.add_child(builder.root(), key, kContexts[in.byte() % 4]);
  const uint8_t present = in.byte();
  if ((present & 0x01) != 0) {
    builder.add_value(node, "quor_val_tui", std::to_string(in.number()).c_str());
  }
  if ((present & 0x02) != 0) builder.add_value(node, "quor_val_tui_tag", in.text().c_str());
  if ((present & 0x04) != 0) {
    const uint8_t count = in.byte();
    builder.add_value(node, "quor_val_albumtrackcnt",
                      count == 0xFF ? "4294967295" : std::to_string(count).c_str());
  }
  if ((present & 0x08) != 0) {
    builder.add_value(node, "quor_val_track_matched", std::to_string(in.byte()).c_str());
  }
  if ((present & 0x10) != 0)
    add_display(builder, node, "quor_ctx_title!off", "quor_ctx_title", in.text());
  if ((present & 0x20) != 0) {
    GdoBuilder::Node artist = builder.add_child(node, "quor_ctx_artist!", "quor_ctx_contributor");
    add_display(builder, artist, "quor_ctx_name!off", "quor_ctx_name", in.text());
  }
  if ((present & 0x40) != 0) builder.add_value(node, "_sdkmgr_val_lookup_type", in.text().c_str());
  for (uint8_t tracks = in.byte() % 6; tracks > 0; --tracks) {
    GdoBuilder::Node track = builder.add_child(node, "quor_ctx_track!", "quor_ctx_track");
    builder.add_value(track, "quor_val_tracknumber", std::to_string(in.byte()).c_str());
    if ((present & 0x80) != 0)
      add_display(builder, track, "quor_ctx_title!off", "quor_ctx_title", in.text());
  }
}

const quor_gdo_interface_t* gdo_api() { return orvex::platform::gdo_table(); }

// A read of a built object may fail only as the objects document it.
void check_read(quor_status_t status) {
  if (status == 0) return;
  const orvex::Status read(status);
  check(read.is_not_found() || read.is_out_of_memory() || read.is(QUOR_ORVEXFILE_E_UNSUPPORTED));
}

const char* const kChildKeys[] = {"quor_ctx_album!",         "quor_ctx_response_match!",
                                  "quor_ctx_contributor!",   "quor_ctx_track!",
                                  "quor_ctx_track!matching", "quor_ctx_track!number",
                                  "quor_ctx_title!off"};
const char* const kValueKeys[] = {
    "quor_val_rangestart",     "quor_val_rangeend",       "quor_val_rangecount",
    "quor_val_resultcount",    "quor_val_decision",       "quor_val_tui",
    "quor_val_tracknumber",    "quor_val_track_matched",  "quor_val_track_matched_ident",
    "quor_val_ident",          "quor_vrel_val_filename",  "quor_val_track_match_type",
    "quor_vrel_val_matchconf", "quor_val_txtmatchscore",  "quor_vrel_val_groupid",
    "quor_vrel_val_cert",      "_sdkmgr_val_lookup_type", "_sdkmgr_val_match_type",
    "quor_val_display"};

// Reads everything of gdo and of its children down to depth levels, at most 8 children per key.
void walk(quor_gdo_handle_t gdo, int depth) {
  const char* context = nullptr;
  check_read(gdo_api()->gdo_context_get(gdo, &context));
  for (const char* key : kValueKeys) {
    uint32_t count = 0;
    quor_status_t status = gdo_api()->gdo_value_count(gdo, key, &count);
    check_read(status);
    for (uint32_t ordinal = 0; ordinal <= (count < 4 ? count : 4) + 1; ++ordinal) {
      const char* text = nullptr;
      status = gdo_api()->gdo_value_get(gdo, key, ordinal, &text);
      check_read(status);
      if (status == 0) check(text != nullptr);
    }
  }
  if (depth == 0) return;
  for (const char* key : kChildKeys) {
    uint32_t count = 0;
    check_read(gdo_api()->gdo_child_count(gdo, key, &count));
    const uint32_t last = (count < 8 ? count : 8) + 1;
    for (uint32_t ordinal = 0; ordinal <= last; ++ordinal) {
      quor_gdo_handle_t child = nullptr;
      quor_status_t status = gdo_api()->gdo_child_get(gdo, key, ordinal, 0, &child);
      check_read(status);
      if (status != 0) continue;
      walk(child, depth - 1);
      check(gdo_api()->gdo_release(child) == 0);
    }
  }
}

void check_built(orvex::Status status, quor_gdo_handle_t gdo) {
  if (status.is_not_found()) return;
  check(status.ok() && gdo != nullptr);
  walk(gdo, 3);
  check(gdo_api()->gdo_release(gdo) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture* f = fixture();
  Input in(data, size);
  const uint8_t head = in.byte();
  const bool match = (head & 1) != 0;
  const uint32_t match_type = 1 + (in.byte() % 12);
  const uint8_t results = in.byte() % 8;

  GdoBuilder builder(match ? "quor_ctx_response_match" : "quor_ctx_response_album");
  const char* count_text = kCountTexts[(head >> 1) % 5];
  if (count_text == nullptr) {
    builder.add_value(builder.root(), "quor_val_resultcount", std::to_string(results).c_str());
  } else {
    builder.add_value(builder.root(), "quor_val_resultcount", count_text);
  }
  const char* key = match ? "quor_ctx_response_match!" : "quor_ctx_album!";
  for (uint8_t i = 0; i < results && !in.done(); ++i) add_result(builder, key, in);
  quor_gdo_handle_t response = nullptr;
  if (builder.build(&response) != 0) return 0;

  auto* query = reinterpret_cast<orvex::Query*>(f->query);
  query->run_flags.store(match ? orvex::RUN_FLAG_TEXT_MATCH : 0);
  quor_orvexfile_fileinfo_handle_t handle = nullptr;
  check(quor_orvexfile_query_fileinfo_create(f->query, "fuzz", nullptr, nullptr, &handle) == 0);
  check(quor_orvexfile_fileinfo_metadata_set(handle, "quor_vrel_fileinfo_value_filename",
                                             "C:\\music\\fuzz.mp3") == 0);
  orvex::FileInfo* fileinfo = orvex::fileinfo_of(handle);
  fileinfo->tags.track_number = in.byte();

  // Through the candidates of the file.
  orvex::response_read(fileinfo, match_type, response).ignore();
  quor_gdo_handle_t file_response = nullptr;
  const orvex::Status built = orvex::response_build_file(query, fileinfo, &file_response);
  if (!built.is(QUOR_ORVEXFILE_E_UNSUPPORTED)) check_built(built, file_response);

  // Through candidates made directly from the response's children, as one group.
  std::vector<orvex::Candidate*> made;
  uint32_t children = 0;
  if (gdo_api()->gdo_child_count(response, key, &children) != 0) children = 0;
  for (uint32_t ordinal = 1; ordinal <= children && ordinal <= 8; ++ordinal) {
    quor_gdo_handle_t child = nullptr;
    if (gdo_api()->gdo_child_get(response, key, ordinal, 0, &child) != 0) continue;
    auto* candidate = new orvex::Candidate();
    candidate->gdo = child;
    if (gdo_api()->gdo_context_get(child, &candidate->context) != 0) candidate->context = nullptr;
    const char* text = nullptr;
    if (gdo_api()->gdo_value_get(child, "quor_val_albumtrackcnt", 1, &text) == 0) {
      candidate->album_track_count = orvex::xrt_string_to_uint(text);
    }
    candidate->block.track_number = in.byte();
    candidate->match_type = match_type;
    candidate->text_score = in.byte() % 101;
    candidate->certified = in.byte() & 1;
    candidate->fileinfo = fileinfo;
    made.push_back(candidate);
  }
  if (!made.empty()) {
    orvex::Group group;
    check(orvex::xrt_vector_create(&group.candidates, 0, nullptr, nullptr).ok());
    for (orvex::Candidate* candidate : made) {
      check(orvex::xrt_vector_add(group.candidates, candidate).ok());
    }
    orvex::Group* groups[] = {&group};
    quor_gdo_handle_t group_response = nullptr;
    const orvex::Status group_built =
        orvex::response_build_groups(query, groups, 1, &group_response);
    check_built(group_built, group_response);
    orvex::xrt_vector_destroy(group.candidates).ignore();
  }
  for (orvex::Candidate* candidate : made) {
    check(gdo_api()->gdo_release(candidate->gdo) == 0);
    delete candidate;
  }

  check(quor_orvexfile_query_fileinfo_remove(f->query, handle) == 0);
  check(gdo_api()->gdo_release(response) == 0);
  return 0;
}
