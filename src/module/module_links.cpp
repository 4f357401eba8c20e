// The links between the areas, filled when the module starts.
#include "module/module_links.h"

#include "fileinfo/vrel_fileinfo.h"
#include "modes/vrel_album_groups.h"
#include "query/vrel_callbacks.h"
#include "result/vrel_gdo.h"
#include "result/vrel_result.h"

namespace orvex {

void module_links_wire() {
  // The query's FileInfo list destroys its elements with the FileInfo's destroy routine, and the
  // dispatchers ask a FileInfo for its position in the run.
  query_links_set_fileinfo(fileinfo_position, fileinfo_destroy);
  // The dispatchers build the responses they hand to the host's result callbacks.
  query_links_set_responses(response_build_file, response_build_group_link);
  // A removed FileInfo leaves the album groups of the last run before it is destroyed.
  query_links_set_groups(album_groups_forget_file);
  // A FileInfo keeps its candidates in candidate order, indexes them by album and track, and
  // withdraws a candidate from every index when it goes.
  FileInfoCandidateOps ops;
  ops.candidate_compare = candidate_compare;
  ops.candidate_delete = candidate_release;
  ops.candidate_index_compare = candidate_index_compare;
  fileinfo_candidate_ops_set(ops);
}

}  // namespace orvex
