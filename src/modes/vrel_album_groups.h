// Album groups of an AlbumID run: the query's pool of candidates arranged into one group per album
// (two or more groups of one album when several files claim the same track), each file placed in
// one album at a time with its best candidate for it, and the groups ordered so that the album
// that explains the most files best comes first. In single-result runs the groups then decide
// which album every file finally belongs to, weak small groups are dropped, and files placed only
// by text association are sent back to be identified on their own.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct FileInfo;
struct Group;
struct XrtVector;

// Unit name of the album groups in log records.
inline constexpr const char* kUnitAlbumGroups = "vrel_album_groups";

// Order of the match records (Candidate pointers) the groups are built from: album TUI
// ascending, track number ascending, text score descending, then the owning file's path template
// index ascending.
int match_record_compare(const void* a, const void* b);

// Order of the album groups (Group pointers): negative when a comes first.
int album_group_compare(const void* a, const void* b);

// Builds the album groups from the query's list of all candidates and makes them the query's
// group list (sorted in group order). On an error the partial list is released and the query's
// list is left as it was.
Status album_groups_build(Query* query);

// Single-result selection over the query's group list: chooses group by group the album of each
// file (its group number and the member's chosen flag), drops weak groups and takes a placed file
// out of every later group.
Status album_groups_select_single(Query* query);

// Takes file out of every group of groups after index: the first member of each later group that
// belongs to file. A group left without members is removed, any other is scored again.
Status album_groups_remove_file(XrtVector* groups, uint32_t index, const FileInfo* file);

// Takes every member that belongs to file out of the query's group list, before the file is
// destroyed: the groups of the last run must not keep candidates of a file that is gone. Called
// under the query lock.
Status album_groups_forget_file(Query* query, const FileInfo* file);

// Gives group the score, counts and flags of its current member list (the list stays the group's).
Status album_group_rescore(Group* group);

// Identifies on their own the files of small groups placed only by text association that have had
// no lookup yet. *out_count is the number of files for which a lookup was made.
Status album_groups_reidentify(Query* query, uint32_t* out_count);

// The end of the local AlbumID path: builds the groups, and in single-result runs selects and
// re-identifies until no file is identified any more; then completes the albums of all groups.
Status album_groups_finish(Query* query);

}  // namespace orvex
