// Response data objects: the GDOs handed to the host. A response wraps the album GDOs of the
// chosen candidates and adds, in an HDO, what only the library knows: which file matched which
// track, how and how well. The manager calls the provider tables of this unit whenever the host
// reads a response.
//
// A response GDO serves the children "quor_ctx_album!" (album responses) or
// "quor_ctx_response_match!" (text-match responses, which also filter by "quor_ctx_album!" and
// "quor_ctx_contributor!"), the range values and "quor_val_decision". Each child is a result GDO
// that answers the added values from its HDO and everything else from the album GDO it wraps. A
// result GDO holds its own references and may outlive the response it came from.
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct FileInfo;
struct Group;

// Unit name of the response objects in log records.
inline constexpr const char* kUnitGdo = "vrel_gdo";

// Contexts of responses and results.
inline constexpr const char* kCtxResponseAlbum = "quor_ctx_response_album";
inline constexpr const char* kCtxResponseMatch = "quor_ctx_response_match";
inline constexpr const char* kCtxAlbum = "quor_ctx_album";
inline constexpr const char* kCtxContributor = "quor_ctx_contributor";
inline constexpr const char* kCtxTrack = "quor_ctx_track";

// Child keys.
inline constexpr const char* kKeyAlbums = "quor_ctx_album!";
inline constexpr const char* kKeyMatches = "quor_ctx_response_match!";
inline constexpr const char* kKeyContributors = "quor_ctx_contributor!";
inline constexpr const char* kKeyTracks = "quor_ctx_track!";
inline constexpr const char* kKeyTrackByNumber = "quor_ctx_track!number";
inline constexpr const char* kKeyMatchingTracks = "quor_ctx_track!matching";

// Values of a response.
inline constexpr const char* kValRangeStart = "quor_val_rangestart";
inline constexpr const char* kValRangeEnd = "quor_val_rangeend";
inline constexpr const char* kValRangeCount = "quor_val_rangecount";
inline constexpr const char* kValResultCount = "quor_val_resultcount";
inline constexpr const char* kValDecision = "quor_val_decision";

// Values added to a result (in its HDO) and to the track nodes of an album result.
inline constexpr const char* kValTrackMatched = "quor_val_track_matched";
inline constexpr const char* kValTrackMatchedIdent = "quor_val_track_matched_ident";
inline constexpr const char* kValCert = "quor_vrel_val_cert";
inline constexpr const char* kValContext = "CONTEXT";
inline constexpr const char* kValIdent = "quor_val_ident";
inline constexpr const char* kValFilename = "quor_vrel_val_filename";
inline constexpr const char* kValTrackMatchType = "quor_val_track_match_type";
inline constexpr const char* kValMatchConf = "quor_vrel_val_matchconf";
inline constexpr const char* kValTextScore = "quor_val_txtmatchscore";
inline constexpr const char* kValGroupId = "quor_vrel_val_groupid";
inline constexpr const char* kValTrackNumber = "quor_val_tracknumber";
// Attribute of a "quor_val_track_matched" value: the position of its file's ident among the
// idents of the track node, so that several files on one track stay apart.
inline constexpr const char* kAttrIdentIndex = "IDENT_INDEX";
// Values answered "VREL" when the wrapped album GDO has none.
inline constexpr const char* kValMatchTypeSdk = "_sdkmgr_val_match_type";
inline constexpr const char* kValLookupTypeSdk = "_sdkmgr_val_lookup_type";
inline constexpr const char* kValueVrel = "VREL";

// Locale of every response GDO.
inline constexpr const char* kResponseLocale = "quor_locale_music";

// Track nodes made for one album result at most. The track count comes from the service; an album
// claiming more tracks gets nodes for the first ones only.
inline constexpr uint32_t kMaxTrackNodes = 1000;

// One entry per candidate of the file, in the file's candidate order. No candidates: 0x10820003
// and no GDO. Takes the FileInfo lock. The caller releases the GDO.
Status response_build_file(Query* query, FileInfo* fileinfo, quor_gdo_handle_t* out_gdo);
// album_refetch with content for the group's candidates, then a response of one entry.
Status response_build_group(Query* query, Group* group, quor_gdo_handle_t* out_gdo);
// album_refetch_groups, then one entry per group of the query's group list, in list order. An
// empty group list gives 0x10820003.
Status response_build_query(Query* query, quor_gdo_handle_t* out_gdo);

// The response of count groups (one entry per group, in order), built from what their candidates
// hold now: no album is fetched. count 0 gives 0x10820003. Serves the group and query builders.
Status response_build_groups(Query* query, Group* const* groups, uint32_t count,
                             quor_gdo_handle_t* out_gdo);

// response_build_group with the group as the query's link table passes it.
Status response_build_group_link(Query* query, void* group, quor_gdo_handle_t* out_gdo);

}  // namespace orvex
