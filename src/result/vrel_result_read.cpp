// Reading a lookup response into a file's candidates: every result (an album, or a match that is an
// album or a contributor) is placed on a track of its album, typed by how it was found, and merged
// into the file. Large fingerprint answers pass through the result analyzer first.
//
// The response comes from outside: its result count is only believed as far as its children go,
// and a result that cannot be read or placed is skipped.
#include <cstdint>

#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_state.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_result.h"
#include "result/vrel_result_analyzer.h"
#include "result/vrel_result_internal.h"
#include "support/xrt_error.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitResult;

constexpr const char* kContextResponseMatch = "quor_ctx_response_match";
constexpr const char* kContextResponseAlbum = "quor_ctx_response_album";
constexpr const char* kContextAlbum = "quor_ctx_album";
constexpr const char* kContextContributor = "quor_ctx_contributor";

// Text track search results at least this good place a result on a track.
constexpr uint32_t kBestTrackScore = 40;

const quor_gdo_interface_t* gdo_table() { return module_gdo(); }

class AnalyzerOwner {
 public:
  AnalyzerOwner() = default;
  AnalyzerOwner(const AnalyzerOwner&) = delete;
  AnalyzerOwner& operator=(const AnalyzerOwner&) = delete;
  ~AnalyzerOwner() { analyzer_destroy(analyzer_); }
  ResultAnalyzer** out() { return &analyzer_; }
  [[nodiscard]] ResultAnalyzer* get() const { return analyzer_; }

 private:
  ResultAnalyzer* analyzer_ = nullptr;
};

bool text_type(uint32_t type) {
  return type >= VREL_MATCH_TYPE_TEXT_CONTRIB && type <= VREL_MATCH_TYPE_ASSOCIATED_TEXT;
}

bool id_type(uint32_t type) {
  return type == VREL_MATCH_TYPE_TUI || type == VREL_MATCH_TYPE_MUI || type == VREL_MATCH_TYPE_TOC;
}

// A candidate of the query on album tui whose album is complete, or NULL.
const Candidate* complete_album(Query* query, uint32_t tui) {
  if (query == nullptr || query->candidates == nullptr || tui == 0) return nullptr;
  if (!xrt_vector_sort(query->candidates, candidate_tui_compare, false).ok()) return nullptr;
  Candidate key;
  key.album_tui = tui;
  uint32_t index = 0;
  if (!xrt_vector_find(query->candidates, &key, &index).ok()) return nullptr;
  void* element = nullptr;
  while (xrt_vector_get(query->candidates, index++, &element).ok()) {
    const auto* candidate = static_cast<const Candidate*>(element);
    if (candidate->album_tui != tui) break;
    if (candidate->full_result != 0 && candidate->gdo != nullptr) return candidate;
  }
  return nullptr;
}

// Reads result i of the response into a candidate: to the analyzer when there is one, else into
// the file. 0 also for a result skipped on purpose; a status with the error bit ends the reading.
Status read_result(FileInfo* fileinfo, quor_gdo_handle_t response, bool match_context,
                   uint32_t ordinal, uint32_t* working_type, ResultAnalyzer* analyzer) {
  GdoRef result;
  const char* key = match_context ? "quor_ctx_response_match!" : "quor_ctx_album!";
  ORVEX_TRY(gdo_child(response, key, ordinal, result.out()));
  if (result.get() == nullptr) return kOk;
  const uint32_t named_track =
      match_context ? 0 : gdo_number(result.get(), "quor_val_track_matched");
  uint32_t track = named_track;
  const char* context = nullptr;
  if (gdo_table()->gdo_context_get(result.get(), &context) != 0) context = nullptr;

  bool placed = false;
  if (text_type(*working_type)) {
    if (xrt_string_equal(context, kContextAlbum, false)) {
      *working_type = VREL_MATCH_TYPE_TEXT_ALBUM;
    } else if (xrt_string_equal(context, kContextContributor, false)) {
      *working_type = VREL_MATCH_TYPE_TEXT_CONTRIB;
      placed = true;
    } else if (*working_type == VREL_MATCH_TYPE_TEXT_CONTRIB) {
      placed = true;
    }
  }
  if (!placed && track == 0) {
    const uint32_t own = fileinfo->tags.track_number;
    if (id_type(*working_type) && own != 0 &&
        own <= gdo_number(result.get(), "quor_val_albumtrackcnt")) {
      track = own;
    } else {
      uint32_t score = 0;
      ORVEX_TRY(album_best_track(fileinfo, result.get(), &track, &score));
      if (track == 0 || score < kBestTrackScore) return QUOR_ORVEXFILE_NOT_FOUND;
    }
    placed = true;
  }
  if (!placed && named_track != 0 && *working_type == VREL_MATCH_TYPE_TEXT_ALBUM) {
    *working_type = VREL_MATCH_TYPE_TEXT_TRACK;
  }

  Query* query = fileinfo->query;
  quor_gdo_handle_t source = result.get();
  const Candidate* complete = complete_album(query, gdo_number(result.get(), "quor_val_tui"));
  if (complete != nullptr) source = complete->gdo;
  Candidate* candidate = nullptr;
  ORVEX_TRY(candidate_create(query, source, *working_type, track, &candidate));
  if (complete != nullptr) {
    // Built on an album the query already holds in full: the candidate is complete too.
    candidate->full_result = 1;
    candidate->full_content = complete->full_content;
  }
  if (analyzer != nullptr) return analyzer_add(analyzer, candidate);
  Status status = candidate_add(fileinfo, candidate, nullptr);
  candidate_free(candidate);
  return status;
}

}  // namespace

namespace {

Status read_all(FileInfo* fileinfo, uint32_t match_type, quor_gdo_handle_t response) {
  if (fileinfo == nullptr || response == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  ScopedLock guard(fileinfo->lock);
  const char* count_text = nullptr;
  Status status = gdo_table()->gdo_value_get(response, "quor_val_resultcount", 1, &count_text);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (count_text == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_DATA);

  const char* context = nullptr;
  if (gdo_table()->gdo_context_get(response, &context) != 0) context = nullptr;
  const bool match_context = xrt_string_equal(context, kContextResponseMatch, false);
  if (!match_context && !xrt_string_equal(context, kContextResponseAlbum, false)) return kOk;

  // The claimed count is believed only as far as the response has results.
  uint32_t count = xrt_string_to_uint(count_text);
  uint32_t children = 0;
  const char* key = match_context ? "quor_ctx_response_match!" : "quor_ctx_album!";
  if (gdo_table()->gdo_child_count(response, key, &children) != 0) children = 0;
  if (children < count) count = children;

  AnalyzerOwner analyzer;
  if (match_type == VREL_MATCH_TYPE_WF && count >= kAnalyzerMinResults) {
    ORVEX_TRY(analyzer_create(analyzer.out()));
  }
  uint32_t working_type = match_type;
  for (uint32_t i = 0; i < count; ++i) {
    status = read_result(fileinfo, response, match_context, i + 1, &working_type, analyzer.get());
    if (status.failed()) return status;
  }
  if (analyzer.get() == nullptr) return kOk;

  ORVEX_TRY(analyzer_run(analyzer.get()));
  const uint32_t ranked = analyzer_count(analyzer.get());
  for (uint32_t i = 0; i < ranked; ++i) {
    Candidate* candidate = nullptr;
    ORVEX_TRY(analyzer_get(analyzer.get(), i, &candidate));
    status = candidate_add(fileinfo, candidate, nullptr);
    if (status.failed()) return status;
  }
  return kOk;
}

}  // namespace

Status response_read(FileInfo* fileinfo, uint32_t match_type, quor_gdo_handle_t response) {
  return as_own_memory_status(read_all(fileinfo, match_type, response));
}

}  // namespace orvex
