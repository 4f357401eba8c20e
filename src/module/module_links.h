// The links between the areas of the library. The query area calls functions of the FileInfo
// (and later the response) units through its link table, and a FileInfo orders its candidates
// through the candidate operations of the result unit; neither area may include the one above it.
// The module sits on top of all areas and fills both tables when it starts.
#pragma once

namespace orvex {

// Fills the query links with the FileInfo unit's functions and the FileInfo candidate operations.
// Called by the start sequence; tests that use the query and FileInfo units without starting the
// module call it themselves.
void module_links_wire();

}  // namespace orvex
