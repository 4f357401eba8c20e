// Hand-made results for the plain-C response test: candidates over a built album GDO, placed in
// the files and in one group of the query as a finished run would leave them.
#include "capi_response_fixture.h"

#include <string>
#include <vector>

#include "fileinfo/vrel_fileinfo.h"
#include "query/vrel_query.h"
#include "quor_gdo_builder.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "support/xrt_vector.h"

namespace {

// Makes two heap candidates over identical album GDOs, hangs one on each FileInfo, joins them in
// one group of the query and then stores a completed run state. The FileInfos' lists and the group
// hold pointers to candidates that stay owned by g_candidates, so the query has to be released
// before capi_fixture_free deletes them.
std::vector<orvex::Candidate*> g_candidates;

// An album of 12 tracks, each with its number and TUI.
quor_gdo_handle_t album_gdo() {
  orvex::platform::GdoBuilder builder("quor_ctx_album");
  builder.add_value(builder.root(), "quor_val_tui", "1001");
  builder.add_value(builder.root(), "quor_val_tui_tag", "tag");
  builder.add_value(builder.root(), "quor_val_albumtrackcnt", "12");
  // Track n gets TUI 5000 + n, so the matched track 5 carries "5005", the value the test reads
  // back.
  for (int n = 1; n <= 12; ++n) {
    orvex::platform::GdoBuilder::Node track =
        builder.add_child(builder.root(), "quor_ctx_track!", "quor_ctx_track");
    builder.add_value(track, "quor_val_tracknumber", std::to_string(n).c_str());
    builder.add_value(track, "quor_val_tui", std::to_string(5000 + n).c_str());
  }
  quor_gdo_handle_t gdo = nullptr;
  return builder.build(&gdo) == 0 ? gdo : nullptr;
}

// Returns the candidate once it is in the file's list, or null when the album could not be built
// or the list refused it. Either way g_candidates owns it.
orvex::Candidate* place(orvex::FileInfo* fileinfo, uint32_t score, bool certified) {
  auto* candidate = new orvex::Candidate();
  candidate->gdo = album_gdo();
  candidate->context = "quor_ctx_album";
  candidate->album_tui = 1001;
  candidate->tui_tag = "tag";
  candidate->text_score = score;
  candidate->match_type = orvex::VREL_MATCH_TYPE_TUI;
  candidate->match_conf = 1;
  candidate->full_result = 1;
  candidate->block.track_number = 5;
  candidate->album_track_count = 12;
  candidate->certified = certified ? 1 : 0;
  candidate->fileinfo = fileinfo;
  // Recorded before the checks below, so that a candidate whose placing fails is still freed.
  g_candidates.push_back(candidate);
  if (candidate->gdo == nullptr) return nullptr;
  if (!orvex::xrt_vector_add(fileinfo->candidates, candidate).ok()) return nullptr;
  return candidate;
}

}  // namespace

extern "C" void capi_fixture_prepare(void) {
  orvex::fileinfo_candidate_ops_set(orvex::FileInfoCandidateOps{});
}

extern "C" int capi_fixture_place_results(quor_orvexfile_query_handle_t query_handle,
                                          quor_orvexfile_fileinfo_handle_t file_a,
                                          quor_orvexfile_fileinfo_handle_t file_b) {
  auto* query = reinterpret_cast<orvex::Query*>(query_handle);
  orvex::Candidate* a = place(orvex::fileinfo_of(file_a), 91, true);
  orvex::Candidate* b = place(orvex::fileinfo_of(file_b), 62, false);
  if (a == nullptr || b == nullptr) return 1;
  orvex::fileinfo_of(file_a)->group_number = 1;
  orvex::fileinfo_of(file_b)->group_number = 1;
  // query->groups is used below, so the list has to be reset first.
  if (!orvex::group_list_reset(query).ok()) return 1;
  orvex::XrtVector* members = nullptr;
  if (!orvex::xrt_vector_create(&members, 0, nullptr, nullptr).ok()) return 1;
  // The order a, then b is the order in which the test expects the matches. Until group_add
  // succeeds the vector belongs to this function, which destroys it on failure; afterwards it is
  // left to the group list.
  if (!orvex::xrt_vector_add(members, a).ok() || !orvex::xrt_vector_add(members, b).ok() ||
      !orvex::group_add(query->groups, members).ok()) {
    orvex::xrt_vector_destroy(members).ignore();
    return 1;
  }
  // Stored last, so the query is marked complete only once its group is in place.
  query->run_state.store(orvex::kRunStateTrackId | orvex::kRunStateSingle |
                         orvex::kRunStateComplete);
  return 0;
}

extern "C" void capi_fixture_free(void) {
  for (orvex::Candidate* candidate : g_candidates) {
    // The GDO is null when its build failed.
    if (candidate->gdo != nullptr) orvex::platform::gdo_release(candidate->gdo);
    delete candidate;
  }
  // Leaves no stale pointers, so a second call deletes nothing.
  g_candidates.clear();
}
