// Placeholders of functions not written yet; each goes when its real definition lands.
// This file is removed before the branch is merged.
#include "lookup/vrel_lookup.h"
#include "result/vrel_album.h"
#include "lookup/vrel_lookup.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "result/vrel_result_analyzer.h"
#include "result/vrel_gdo.h"

// NOLINTBEGIN
#pragma GCC diagnostic ignored "-Wunused-parameter"
namespace orvex {
[[maybe_unused]] const LookupKindInfo& lookup_kind_info(LookupKind kind) {static const LookupKindInfo info{}; return info;}
[[maybe_unused]] Status lookup_service_open(Query* query) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_options_apply(Query* query, quor_lookup_handle_t handle, const char* ident, bool with_content) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_check(Query* query, FileInfo* fileinfo, LookupKind kind) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_add(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_read(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_run_tui(Query* query, FileInfo* fileinfo) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_run_mui(Query* query, FileInfo* fileinfo) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_run_toc(Query* query, FileInfo* fileinfo) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_run_fp(Query* query, FileInfo* fileinfo) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_run_text(Query* query, FileInfo* fileinfo, bool with_text, bool with_fingerprint_text) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_add_album_tui(Query* query, quor_lookup_handle_t handle, const Candidate* candidate, bool with_content) {return Status(0x9082000Bu);}
[[maybe_unused]] Status lookup_run_albumid(Query* query, XrtVector* fileinfos, quor_gdo_handle_t* out_response) {return Status(0x9082000Bu);}
[[maybe_unused]] bool lookup_skippable(Status status) {return false;}
[[maybe_unused]] Status group_list_reset(Query* query) {return Status(0x9082000Bu);}
[[maybe_unused]] void group_destroy(void* group) {}
[[maybe_unused]] Status group_add(XrtVector* groups, XrtVector* candidates) {return Status(0x9082000Bu);}
[[maybe_unused]] Status album_refetch(Query* query, XrtVector* candidates, bool with_content) {return Status(0x9082000Bu);}
[[maybe_unused]] Status album_refetch_groups(Query* query, XrtVector* groups) {return Status(0x9082000Bu);}
}  // namespace orvex
// NOLINTEND
