// Response data objects: the GDOs handed to the host. A response wraps the album GDOs of the
// chosen candidates and adds, in an HDO, what only the library knows: which file matched which
// track, how and how well. The manager calls the provider tables of this unit whenever the host
// reads a response.
#pragma once

#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct FileInfo;
struct Group;

// Unit name of the response objects in log records.
inline constexpr const char* kUnitGdo = "vrel_gdo";

// One entry per candidate of the file, in the file's candidate order. No candidates: 0x10820003
// and no GDO. The caller releases the GDO.
Status response_build_file(Query* query, FileInfo* fileinfo, quor_gdo_handle_t* out_gdo);
// album_refetch with content for the group's candidates, then a response of one entry.
Status response_build_group(Query* query, Group* group, quor_gdo_handle_t* out_gdo);
// album_refetch_groups, then one entry per group of the query's group list, in list order. An
// empty group list gives 0x10820003.
Status response_build_query(Query* query, quor_gdo_handle_t* out_gdo);

}  // namespace orvex
