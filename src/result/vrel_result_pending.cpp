// Placeholders of functions not written yet; each goes when its real definition lands.
// This file is removed before the branch is merged.
#include "result/vrel_result.h"
#include "result/vrel_result_analyzer.h"
#include "lookup/vrel_lookup.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "result/vrel_result_analyzer.h"
#include "result/vrel_gdo.h"

// NOLINTBEGIN
#pragma GCC diagnostic ignored "-Wunused-parameter"
namespace orvex {
// Returns a static empty string rather than null, so the result can be read as text and must not
// be freed.
[[maybe_unused]] const char* match_type_name(uint32_t match_type) {return "";}
[[maybe_unused]] AlbumComposition album_composition_of_type(const char* album_type) {return {};}
[[maybe_unused]] const char* composition_name(uint32_t code) {return "";}
[[maybe_unused]] Status response_read(FileInfo* fileinfo, uint32_t match_type, quor_gdo_handle_t response) {return Status(0x9082000Bu);}
// Leaves out_candidate unwritten; read_result starts its pointer at null and ORVEX_TRY returns on
// the nonzero status before using it.
[[maybe_unused]] Status candidate_create(Query* query, quor_gdo_handle_t gdo, uint32_t match_type, uint32_t track_number, Candidate** out_candidate) {return Status(0x9082000Bu);}
// read_result calls this after candidate_add whatever that returned, so the add must not keep the
// pointer it was given.
[[maybe_unused]] void candidate_free(Candidate* candidate) {}
// out_kept may be null: read_result and read_all both pass nullptr.
[[maybe_unused]] Status candidate_add(FileInfo* fileinfo, const Candidate* candidate, Candidate** out_kept) {return Status(0x9082000Bu);}
[[maybe_unused]] int candidate_compare(const void* a, const void* b) {return 0;}
[[maybe_unused]] int candidate_index_compare(const void* a, const void* b) {return 0;}
// Reports every pair as equal; complete_album still checks album_tui on each element it visits, so
// a mismatch ends its scan.
[[maybe_unused]] int candidate_tui_compare(const void* a, const void* b) {return 0;}
[[maybe_unused]] void candidate_release(void* candidate) {}
[[maybe_unused]] Status album_best_track(FileInfo* fileinfo, quor_gdo_handle_t album, uint32_t* out_track, uint32_t* out_score) {return Status(0x9082000Bu);}
[[maybe_unused]] Status candidates_select_single(FileInfo* fileinfo, uint32_t run_state) {return Status(0x9082000Bu);}
[[maybe_unused]] Status analyzer_create(ResultAnalyzer** out_analyzer) {return Status(0x9082000Bu);}
// Unlike after candidate_add, read_result does not free the candidate after this call.
[[maybe_unused]] Status analyzer_add(ResultAnalyzer* analyzer, Candidate* candidate) {return Status(0x9082000Bu);}
[[maybe_unused]] Status analyzer_run(ResultAnalyzer* analyzer) {return Status(0x9082000Bu);}
[[maybe_unused]] uint32_t analyzer_count(const ResultAnalyzer* analyzer) {return 0;}
[[maybe_unused]] Status analyzer_get(ResultAnalyzer* analyzer, uint32_t index, Candidate** out_candidate) {return Status(0x9082000Bu);}
// Must accept null, because AnalyzerOwner calls it on scope exit even when no analyzer was
// created.
[[maybe_unused]] void analyzer_destroy(ResultAnalyzer* analyzer) {}
}  // namespace orvex
// NOLINTEND
