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
[[maybe_unused]] Status group_list_reset(Query* query) {return Status(0x9082000Bu);}
[[maybe_unused]] void group_destroy(void* group) {}
[[maybe_unused]] Status group_add(XrtVector* groups, XrtVector* candidates) {return Status(0x9082000Bu);}
[[maybe_unused]] Status album_refetch(Query* query, XrtVector* candidates, bool with_content) {return Status(0x9082000Bu);}
[[maybe_unused]] Status album_refetch_groups(Query* query, XrtVector* groups) {return Status(0x9082000Bu);}
}  // namespace orvex
// NOLINTEND
