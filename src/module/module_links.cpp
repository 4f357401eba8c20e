// The links between the areas, filled when the module starts.
#include "module/module_links.h"

#include "fileinfo/vrel_fileinfo.h"
#include "query/vrel_callbacks.h"

namespace orvex {

void module_links_wire() {
  // The query's FileInfo list destroys its elements with the FileInfo's destroy routine, and the
  // dispatchers ask a FileInfo for its position in the run.
  query_links_set_fileinfo(fileinfo_position, fileinfo_destroy);
  // No result unit yet: candidate lists keep insertion order and delete nothing.
  fileinfo_candidate_ops_set(FileInfoCandidateOps{});
}

}  // namespace orvex
