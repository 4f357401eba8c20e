// What the files of an AlbumID run say about each other: tags whose album and title (or artist
// and title) fields were swapped by the tagging software are repaired before any lookup; files
// with alike tags are clustered into tag groups; and once a file is identified, its album is
// offered to its neighbours (by shared media identifier, by track identifiers found in their
// tags, by identical tags, and by text comparison against every track of the album).
#pragma once

#include <cstdint>

#include "support/xrt_mem.h"
#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct FileInfo;
struct XrtVector;

// Unit name of the AlbumID association steps in log records.
inline constexpr const char* kUnitAlbumIdAssoc = "vrel_albumid_assoc";

// Minimum length of a run of files with one title before its tags are taken as swapped.
inline constexpr uint32_t kTagRepairMinRun = 4;

// Sorts files (a list of FileInfo pointers) by title and album, repairs every run of files whose
// track titles hold one text and whose album titles (or else artists) all differ by swapping
// those fields, and renumbers the files from the lowest position in the list.
Status albumid_tag_repair(XrtVector* files);

// The clusters of a run's files, made once before the identification loop.
struct TagGrouping {
  Owner<XrtVector> groups;  // lists of FileInfo pointers; the first member represents the group
  Owner<XrtVector> tui;     // files with a TUI, by TUI
  Owner<XrtVector> mui;     // files with a MUI, by MUI
};

// Groups the files of files (FileInfo pointers) by artist and album, and lists those with a TUI
// and those with a MUI.
Status albumid_tag_grouping(Query* query, XrtVector* files, TagGrouping* grouping);

// The association steps after the file at index of the run's files was identified: MUI, TUI,
// sharing of text results with identically tagged files, and text association against the
// albums two files matched. Steps that find nothing are no error.
Status albumid_associate(Query* query, const TagGrouping& grouping, FileInfo* fileinfo,
                         uint32_t index);

// After the identification loop: the albums that only one file's best result names are offered,
// by text, to the files of every tag group.
Status albumid_cross_file(Query* query, const TagGrouping& grouping, XrtVector* files);

// The candidate albums of fileinfo (one Candidate pointer per album, appended to out_albums)
// that exactly n files matched among the query's candidates; identifier associations count as
// one file together.
Status albumid_album_candidates(Query* query, FileInfo* fileinfo, uint32_t n,
                                XrtVector* out_albums);

// Offers every track of every album of albums (Candidate pointers), by text, to the members of
// each tag group that fits fileinfo's best candidate. *out_taken (optional) counts the offers
// the files kept.
Status albumid_text_association(Query* query, const TagGrouping& grouping, FileInfo* fileinfo,
                                XrtVector* albums, uint32_t* out_taken);

}  // namespace orvex
