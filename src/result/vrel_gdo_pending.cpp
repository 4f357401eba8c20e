// Placeholders of functions not written yet; each goes when its real definition lands.
// This file is removed before the branch is merged.
#include "result/vrel_gdo.h"
#include "lookup/vrel_lookup.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "result/vrel_result_analyzer.h"
#include "result/vrel_gdo.h"

// NOLINTBEGIN
#pragma GCC diagnostic ignored "-Wunused-parameter"
namespace orvex {
[[maybe_unused]] Status response_build_file(Query* query, FileInfo* fileinfo, quor_gdo_handle_t* out_gdo) {return Status(0x9082000Bu);}
[[maybe_unused]] Status response_build_group(Query* query, Group* group, quor_gdo_handle_t* out_gdo) {return Status(0x9082000Bu);}
[[maybe_unused]] Status response_build_query(Query* query, quor_gdo_handle_t* out_gdo) {return Status(0x9082000Bu);}
}  // namespace orvex
// NOLINTEND
