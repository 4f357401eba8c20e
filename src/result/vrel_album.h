// Album completion and groups: candidates whose album GDO is partial get the full album, fetched
// once per album TUI and shared by every candidate of the query on that album; the query's group
// list holds scored groups of candidates that belong to one album.
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct Candidate;
struct XrtVector;

// Unit name of album completion in log records.
inline constexpr const char* kUnitAlbum = "vrel_album";

// Album lookups per lookup handle.
inline constexpr uint32_t kAlbumFetchBatch = 20;

// One entry of the query's group list.
struct Group {
  uint32_t score = 0;
  uint8_t certified = 0;
  uint32_t album_comp = 0;
  uint32_t track_count = 0;         // the album's track count T
  uint32_t candidate_count = 0;     // c
  uint32_t highest_track = 0;       // highest track number among the candidates
  XrtVector* candidates = nullptr;  // owned list of Candidate pointers (held by their FileInfos)
};

// Replaces the query's group list by a new empty one (a run starts with it).
Status group_list_reset(Query* query);
// Delete callback of the group list: frees a group and its list (not the candidates).
void group_destroy(void* group);

// Creates a scored group over candidates (a list of Candidate pointers of one album, taken by the
// group) and appends it to groups. An empty list is refused with 0x908201A2 and stays the
// caller's, as it does on any failure.
Status group_add(XrtVector* groups, XrtVector* candidates);

// Completes the albums of the listed candidates (a list of Candidate pointers) and of every
// same-album candidate of the query. Returns 0 or the first error.
Status album_refetch(Query* query, XrtVector* candidates, bool with_content);
// album_refetch with content for the candidates of all groups of a group list together.
Status album_refetch_groups(Query* query, XrtVector* groups);

}  // namespace orvex
