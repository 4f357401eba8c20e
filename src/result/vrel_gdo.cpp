// The records behind response and result GDOs and the provider callbacks the manager calls when a
// host reads them. A response answers its children and range values itself; a result answers the
// values the library added from its HDO and everything else from the album GDO it wraps.
#include "result/vrel_gdo.h"

#include "frame/module_state.h"
#include "frame/module_status.h"
#include "hdo/xrt_hdo.h"
#include "quor_orvex_file.h"
#include "result/vrel_gdo_record.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"

namespace orvex {

namespace {

// Two records live here, each handed to the manager with a provider table and freed by that
// table's release callback. A response keeps an array of entries, and asking it for a child wraps
// one entry in a new result. A result wraps a GDO, an HDO or both, and its own children are new
// results in turn, so user and content flags pass down from parent to child. Each result takes its
// own references, so a child does not depend on its parent staying alive. Ordinals arriving from
// the manager count from 1, HDO positions from 0.
constexpr const char* kUnit = kUnitGdo;

// Values of a result answered from its HDO: every "quor_vrel_val_" key and these five.
constexpr const char* kHdoValuePrefix = "quor_vrel_val_";
constexpr const char* const kHdoValueKeys[] = {kValIdent, kValTextScore, kValTrackMatchType,
                                               kValTrackMatchedIdent, kValTrackMatched};

// The per-file values of a track node, copied position by position into the child of a track that
// several files matched.
constexpr const char* const kTrackNodeKeys[] = {kValContext,        kValIdent,     kValFilename,
                                                kValTrackMatchType, kValMatchConf, kValTextScore,
                                                kValGroupId};

// Compares with exact letter case. The track-by-number key in result_wrapped_child is the
// exception and calls xrt_string_equal directly.
bool key_is(const char* key, const char* name) { return xrt_string_equal(key, name, false); }

// Decides for result_value_count and result_value_get alike which side owns a key, so a count and
// the read that follows ask the same source.
bool answered_from_hdo(const char* key) {
  const size_t prefix_length = xrt_string_length(kHdoValuePrefix);
  // The whole prefix of 14 characters has to be shared. "quor_vrel_value" shares just 13 with it
  // and goes on to the list below.
  if (xrt_string_common_prefix(key, kHdoValuePrefix, nullptr, nullptr) == prefix_length) {
    return true;
  }
  for (const char* name : kHdoValueKeys) {
    if (key_is(key, name)) return true;
  }
  return false;
}

// Keys that read "VREL" when the wrapped GDO lacks them.
bool answered_vrel_when_missing(const char* key) {
  return key_is(key, kValMatchTypeSdk) || key_is(key, kValLookupTypeSdk);
}

// What a provider callback answers: the status in this package's codes.
quor_status_t answer(Status status) { return map_error(status).code(); }

// A count whose answer was "not found" is a count of 0.
quor_status_t count_result(Status status, uint32_t count, uint32_t* out_count) {
  if (status.is_not_found()) {
    *out_count = 0;
    return 0;
  }
  // On a failure the caller's count is left unwritten; a "not found" above does write 0.
  if (!status.ok()) return answer(status);
  *out_count = count;
  return 0;
}

// The text of the index-th (0-based) value of node under key; not found for an empty text.
Status hdo_text(XrtHdoNode* node, const char* key, uint32_t index, const char** out_text) {
  // A missing value and an empty one (below) both come back as a plain "not found" without
  // ORVEX_FAIL, since a host asking for an absent value is an ordinary case.
  XrtHdoValueHandle* handle = nullptr;
  Status status = xrt_hdo_value_get(node, key, index, &handle);
  if (status.is_not_found()) return QUOR_ORVEXFILE_NOT_FOUND;
  if (!status.ok()) return ORVEX_FAIL(status);
  const char* text = nullptr;
  status = xrt_hdo_value_get_string(handle, &text);
  // The text stays valid after the handle goes: the node's table still holds the value, and the
  // caller holds a reference on the node's tree.
  xrt_hdo_value_release(handle).ignore();
  if (!status.ok()) return ORVEX_FAIL(status);
  if (xrt_string_is_empty(text)) return QUOR_ORVEXFILE_NOT_FOUND;
  *out_text = text;
  return kOk;
}

// ---- Response callbacks -------------------------------------------------------------------

ResponseRecord* response_of(void* record) { return static_cast<ResponseRecord*>(record); }

bool is_match_response(const ResponseRecord* record) {
  return key_is(record->context, kCtxResponseMatch);
}

// The entry context a child key selects on this response: none for the direct key (every entry),
// a context for a filtered key. False when the key is not served.
bool child_filter(const ResponseRecord* record, const char* key, const char** out_filter) {
  // A match response serves three keys: matches (unfiltered), albums and contributors (filtered by
  // entry context). Any other response serves the albums key alone, and there it is the unfiltered
  // one.
  const bool match = is_match_response(record);
  if (key_is(key, match ? kKeyMatches : kKeyAlbums)) {
    *out_filter = nullptr;
    return true;
  }
  if (match && key_is(key, kKeyAlbums)) {
    *out_filter = kCtxAlbum;
    return true;
  }
  if (match && key_is(key, kKeyContributors)) {
    *out_filter = kCtxContributor;
    return true;
  }
  return false;
}

quor_status_t response_context_get(void* record, const char** out_context) {
  if (out_context == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  *out_context = response_of(record)->context;
  return 0;
}

// Counts with the same filter as response_child_get, so the ordinals 1 to this count are the ones
// that call can answer. A served key without fitting entries counts 0, while an unserved key is an
// error.
quor_status_t response_child_count(void* record, const char* key, uint32_t* out_count) {
  const ResponseRecord* response = response_of(record);
  if (key == nullptr || out_count == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  const char* filter = nullptr;
  if (!child_filter(response, key, &filter)) return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED).code();
  uint32_t count = 0;
  for (uint32_t i = 0; i < response->count; ++i) {
    if (filter == nullptr || key_is(response->entries[i].context, filter)) ++count;
  }
  *out_count = count;
  return 0;
}

// Walks the entries in array order and wraps the chosen one in a new result GDO, so asking twice
// for the same child gives two separate GDOs.
quor_status_t response_child_get(void* record, const char* key, uint32_t ordinal,
                                 uint32_t /*flags*/, quor_gdo_handle_t* out_child) {
  const ResponseRecord* response = response_of(record);
  if (key == nullptr || out_child == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  const char* filter = nullptr;
  if (!child_filter(response, key, &filter)) return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED).code();
  uint32_t seen = 0;
  for (uint32_t i = 0; i < response->count; ++i) {
    const ResponseEntry& entry = response->entries[i];
    if (filter != nullptr && !key_is(entry.context, filter)) continue;
    // The ordinal counts just the entries that pass the filter. With contexts album, contributor,
    // album and the albums key, ordinal 2 skips the contributor and gives the third entry. Ordinal
    // 0 finds nothing, because seen is already 1 at the first comparison.
    if (++seen != ordinal) continue;
    // The new result copies the context and takes its own references, so the entry keeps what it
    // holds and the child survives the release of the response.
    return answer(result_gdo_create(entry.context, entry.gdo, entry.hdo, response->user,
                                    response->content_flags, out_child));
  }
  return QUOR_ORVEXFILE_NOT_FOUND;
}

bool is_range_key(const char* key) {
  return key_is(key, kValRangeStart) || key_is(key, kValRangeEnd) || key_is(key, kValRangeCount);
}

quor_status_t response_value_count(void* record, const char* key, uint32_t* out_count) {
  const ResponseRecord* response = response_of(record);
  if (key == nullptr || out_count == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  if (is_range_key(key)) {
    *out_count = response->count > 0 ? 1 : 0;
    return 0;
  }
  // The decision value exists even for an empty response, where it reads "0".
  if (key_is(key, kValDecision)) {
    *out_count = 1;
    return 0;
  }
  return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED).code();
}

// The range texts were made by response_record_create and belong to the record, so the pointers
// handed out end with response_release.
quor_status_t response_value_get(void* record, const char* key, uint32_t ordinal,
                                 const char** out_text) {
  const ResponseRecord* response = response_of(record);
  if (key == nullptr || out_text == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  const char* text = nullptr;
  if (key_is(key, kValRangeStart)) {
    text = response->range_start;
  } else if (key_is(key, kValRangeEnd)) {
    text = response->range_end;
  } else if (key_is(key, kValRangeCount) || key_is(key, kValResultCount)) {
    text = response->range_count;
  } else if (key_is(key, kValDecision)) {
    // Zero or one entry gives "0", two or more give "1".
    text = response->count >= 2 ? "1" : "0";
  } else {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED).code();
  }
  // Each value served here is single, so an ordinal other than 1 is "not found" rather than an
  // error.
  if (ordinal != 1 || text == nullptr) return QUOR_ORVEXFILE_NOT_FOUND;
  *out_text = text;
  return 0;
}

// Passes the operation on to the GDO of each entry in order and stops at the first non-zero
// status; entries before that one have then already received it. Entries made from an HDO alone
// are skipped.
quor_status_t response_operation_13(void* record, uint32_t operation, void* argument) {
  const ResponseRecord* response = response_of(record);
  for (uint32_t i = 0; i < response->count; ++i) {
    if (response->entries[i].gdo == nullptr) continue;
    quor_status_t status =
        module_gdo()->gdo_operation_13(response->entries[i].gdo, operation, argument);
    if (status != 0) return answer(status);
  }
  return 0;
}

// Ends the record's life. Child results handed out earlier hold their own references and stay
// usable.
quor_status_t response_release(void* record) {
  response_record_free(response_of(record));
  return 0;
}

// The slots are filled by position, and nullptr leaves a slot without a callback. The child count
// and value count callbacks share one signature, so swapping them would still compile.
constexpr quor_gdo_provider_t kResponseProvider = {
    nullptr,
    response_context_get,
    response_child_count,
    response_child_get,
    response_value_count,
    response_value_get,
    nullptr,
    nullptr,
    response_operation_13,
    nullptr,
    response_release,
};

// ---- Result callbacks ---------------------------------------------------------------------

ResultRecord* result_of(void* record) { return static_cast<ResultRecord*>(record); }

// Also clears up records that result_gdo_create could not finish, so each field must either be
// null or hold something the record really owns.
void result_record_free(ResultRecord* result) {
  if (result == nullptr) return;
  xrt_string_free(result->context);
  xrt_hdo_release(result->hdo).ignore();
  if (result->gdo != nullptr) static_cast<void>(module_gdo()->gdo_release(result->gdo));
  destroy(result);
}

// The wrapped GDO's own context wins. The stored copy answers for a result made from an HDO alone,
// or when the wrapped GDO cannot give one.
quor_status_t result_context_get(void* record, const char** out_context) {
  const ResultRecord* result = result_of(record);
  if (out_context == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  if (result->gdo != nullptr && module_gdo()->gdo_context_get(result->gdo, out_context) == 0) {
    return 0;
  }
  *out_context = result->context;
  return 0;
}

// Matching tracks are counted from the HDO, other keys by the wrapped GDO. A missing source counts
// as 0 and is no error.
quor_status_t result_child_count(void* record, const char* key, uint32_t* out_count) {
  const ResultRecord* result = result_of(record);
  if (key == nullptr || out_count == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  uint32_t count = 0;
  if (key_is(key, kKeyMatchingTracks)) {
    if (result->hdo == nullptr) return count_result(kOk, 0, out_count);
    // There is one value per matched file, and result_matching_track uses its ordinal as the
    // position in this same list. Two files matched to one track therefore count as 2.
    Status status = xrt_hdo_value_count(result->hdo, kValTrackMatched, &count);
    return count_result(status, count, out_count);
  }
  if (result->gdo == nullptr) return count_result(kOk, 0, out_count);
  Status status = module_gdo()->gdo_child_count(result->gdo, key, &count);
  return count_result(status, count, out_count);
}

// A new HDO holding the values at position index of the per-file keys of a track node (a value
// missing at that position is left out).
Status track_node_slice(XrtHdoNode* node, uint32_t index, XrtHdoNode** out_slice) {
  // Each value is copied into an empty node, so whatever sat at position index becomes position 0
  // of the slice. Reading ordinal 1 on the child result then gives this file's value.
  XrtHdoNode* slice = nullptr;
  ORVEX_TRY(xrt_hdo_create(&slice));
  for (const char* key : kTrackNodeKeys) {
    XrtHdoValueHandle* handle = nullptr;
    Status status = xrt_hdo_value_get(node, key, index, &handle);
    if (status.is_not_found()) continue;
    if (status.ok()) status = xrt_hdo_value_add(slice, key, handle);
    // The handle is given back whether or not the value was added; the slice itself is released
    // only on failure, otherwise it goes to the caller.
    xrt_hdo_value_release(handle).ignore();
    if (!status.ok()) {
      xrt_hdo_release(slice).ignore();
      return ORVEX_FAIL(status);
    }
  }
  *out_slice = slice;
  return kOk;
}

// The track node of track number t (nodes are made for tracks 1 to T in order), with a reference
// for the caller; NULL when there is none.
Status track_node(XrtHdoNode* hdo, const char* key, uint32_t track, XrtHdoNode** out_node) {
  *out_node = nullptr;
  // Track 0 means "no usable number". Without this check, track - 1 would wrap to 4294967295.
  if (hdo == nullptr || track == 0) return kOk;
  Status status = xrt_hdo_child_get(hdo, key, track - 1, out_node);
  if (status.is_not_found()) return kOk;
  if (!status.ok()) return ORVEX_FAIL(status);
  return kOk;
}

// The ordinal-th file matched to this album: the wrapped album's track of that number, with the
// file's values (the track node, or the file's slice of it when several files matched the track).
Status result_matching_track(const ResultRecord* result, uint32_t ordinal,
                             quor_gdo_handle_t* out_child) {
  // The ordinal check comes first because ordinal - 1 below would wrap for 0.
  if (result->hdo == nullptr || ordinal == 0) return QUOR_ORVEXFILE_NOT_FOUND;
  XrtHdoValueHandle* matched = nullptr;
  Status status = xrt_hdo_value_get(result->hdo, kValTrackMatched, ordinal - 1, &matched);
  if (status.is_not_found()) return QUOR_ORVEXFILE_NOT_FOUND;
  if (!status.ok()) return ORVEX_FAIL(status);
  const char* text = nullptr;
  const char* index_text = nullptr;
  status = xrt_hdo_value_get_string(matched, &text);
  // A text that cannot be read gives track 0, which asks neither the album nor the HDO for a
  // track, so the call ends as "not found".
  const uint32_t track = status.ok() ? xrt_string_to_uint(text) : 0;
  // The attribute tells which position this file has among the values of a track node shared by
  // several files; without it the first position is taken.
  const uint32_t ident_index =
      xrt_hdo_value_attribute_get(matched, kAttrIdentIndex, &index_text).ok()
          ? xrt_string_to_uint(index_text)
          : 0;
  // Both texts have been turned into numbers by now, so nothing below depends on the handle.
  xrt_hdo_value_release(matched).ignore();

  quor_gdo_handle_t track_gdo = nullptr;
  if (result->gdo != nullptr && track > 0) {
    status = module_gdo()->gdo_child_get(result->gdo, kKeyTrackByNumber, track, 0, &track_gdo);
    // An album that lacks the track is tolerated: the child is then made from the track node
    // alone. Other failures end the call here, before there is a node to release.
    if (!status.ok() && !status.is_not_found()) return ORVEX_FAIL(status);
  }
  XrtHdoNode* node = nullptr;
  status = track_node(result->hdo, kKeyTracks, track, &node);
  uint32_t idents = 0;
  if (status.ok() && node != nullptr) status = xrt_hdo_value_count(node, kValIdent, &idents);
  // For example, a matched value of track 5 with ident index 1 finds the node at position 4. If
  // that node holds two idents, the slice takes the values at position 1; with a single ident the
  // node already describes this file and is used whole.
  if (status.ok() && idents > 1) {
    XrtHdoNode* slice = nullptr;
    status = track_node_slice(node, ident_index, &slice);
    xrt_hdo_release(node).ignore();
    // When slicing failed, slice is still null, so the old node, just released, is not released a
    // second time at the end.
    node = slice;
  }
  if (status.ok()) {
    status = track_gdo == nullptr && node == nullptr
                 ? Status(QUOR_ORVEXFILE_NOT_FOUND)
                 : result_gdo_create(kCtxTrack, track_gdo, node, result->user,
                                     result->content_flags, out_child);
  }
  // result_gdo_create took references of its own, so the ones obtained here are dropped on success
  // and on failure alike.
  xrt_hdo_release(node).ignore();
  if (track_gdo != nullptr) static_cast<void>(module_gdo()->gdo_release(track_gdo));
  return status;
}

// A child of the wrapped GDO; a track also brings its node of this result's HDO.
Status result_wrapped_child(const ResultRecord* result, const char* key, uint32_t ordinal,
                            uint32_t flags, quor_gdo_handle_t* out_child) {
  if (result->gdo == nullptr) return QUOR_ORVEXFILE_NOT_FOUND;
  // The track-by-number key is taken in any letter case: the album is asked in its own spelling,
  // and the track's node is found under the name of the track nodes.
  const bool by_number = xrt_string_equal(key, kKeyTrackByNumber, true);
  quor_gdo_handle_t child = nullptr;
  Status status = module_gdo()->gdo_child_get(result->gdo, by_number ? kKeyTrackByNumber : key,
                                              ordinal, flags, &child);
  if (status.is_not_found()) return QUOR_ORVEXFILE_NOT_FOUND;
  if (!status.ok()) return ORVEX_FAIL(status);
  const char* context = nullptr;
  // A child without a readable context is not treated as a track and gets this result's context
  // further down.
  if (module_gdo()->gdo_context_get(child, &context) != 0) context = nullptr;
  XrtHdoNode* node = nullptr;
  if (key_is(context, kCtxTrack)) {
    const char* number = nullptr;
    // The number is read from the child and not taken from the ordinal, because for other keys the
    // ordinal is just a position. If the first track an album returns is number 7, its node is at
    // position 6, not 0. When no number can be read, the child goes out without per-file values.
    if (module_gdo()->gdo_value_get(child, kValTrackNumber, 1, &number) == 0) {
      const char* node_key = by_number ? kKeyTracks : key;
      status = track_node(result->hdo, node_key, xrt_string_to_uint(number), &node);
    }
  }
  if (status.ok()) {
    status = result_gdo_create(context != nullptr ? context : result->context, child, node,
                               result->user, result->content_flags, out_child);
  }
  xrt_hdo_release(node).ignore();
  // The new result holds its own reference on the child, so the one from gdo_child_get ends here.
  static_cast<void>(module_gdo()->gdo_release(child));
  return status;
}

quor_status_t result_child_get(void* record, const char* key, uint32_t ordinal, uint32_t flags,
                               quor_gdo_handle_t* out_child) {
  const ResultRecord* result = result_of(record);
  if (key == nullptr || out_child == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  // This key is answered from the HDO's list of matched files and is not passed to the wrapped
  // GDO.
  if (key_is(key, kKeyMatchingTracks)) {
    return answer(result_matching_track(result, ordinal, out_child));
  }
  return answer(result_wrapped_child(result, key, ordinal, flags, out_child));
}

quor_status_t result_value_count(void* record, const char* key, uint32_t* out_count) {
  const ResultRecord* result = result_of(record);
  if (key == nullptr || out_count == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  uint32_t count = 0;
  // A key that belongs to the HDO is not looked up in the wrapped GDO, even when the HDO is
  // missing or lacks the value.
  if (answered_from_hdo(key)) {
    if (result->hdo == nullptr) return count_result(kOk, 0, out_count);
    Status status = xrt_hdo_value_count(result->hdo, key, &count);
    return count_result(status, count, out_count);
  }
  Status status = kOk;
  if (result->gdo != nullptr) status = module_gdo()->gdo_value_count(result->gdo, key, &count);
  // "Not found" is turned into success so that the next line can still raise the count to 1 for
  // the keys with a stand-by value. Any other failure is kept and returned.
  if (status.is_not_found()) status = kOk;
  if (status.ok() && count == 0 && answered_vrel_when_missing(key)) count = 1;
  return count_result(status, count, out_count);
}

quor_status_t result_value_get(void* record, const char* key, uint32_t ordinal,
                               const char** out_text) {
  const ResultRecord* result = result_of(record);
  if (key == nullptr || out_text == nullptr) return QUOR_ORVEXFILE_E_INVALID_ARG;
  if (answered_from_hdo(key)) {
    if (result->hdo == nullptr || ordinal == 0) return QUOR_ORVEXFILE_NOT_FOUND;
    // Converts the ordinal, counted from 1, to the HDO position, counted from 0; ordinal 0 was
    // turned away above.
    return answer(hdo_text(result->hdo, key, ordinal - 1, out_text));
  }
  // Starting from "not found" lets a result without a wrapped GDO still give the stand-by value
  // below.
  Status status = QUOR_ORVEXFILE_NOT_FOUND;
  if (result->gdo != nullptr)
    status = module_gdo()->gdo_value_get(result->gdo, key, ordinal, out_text);
  // Must agree with result_value_count, which reports one value for these keys: ordinal 1 is
  // answered and higher ordinals stay "not found".
  if (status.is_not_found() && ordinal == 1 && answered_vrel_when_missing(key)) {
    *out_text = kValueVrel;
    return 0;
  }
  return answer(status);
}

quor_status_t result_operation_13(void* record, uint32_t operation, void* argument) {
  const ResultRecord* result = result_of(record);
  // A result made from an HDO alone has nothing to pass the operation to and reports success.
  if (result->gdo == nullptr) return 0;
  return answer(module_gdo()->gdo_operation_13(result->gdo, operation, argument));
}

quor_status_t result_release(void* record) {
  result_record_free(result_of(record));
  return 0;
}

// Same slot order as kResponseProvider, with the same slots left empty.
constexpr quor_gdo_provider_t kResultProvider = {
    nullptr,
    result_context_get,
    result_child_count,
    result_child_get,
    result_value_count,
    result_value_get,
    nullptr,
    nullptr,
    result_operation_13,
    nullptr,
    result_release,
};

// A decimal text in manager memory; NULL when out of memory.
char* decimal_text(uint32_t value) {
  // The longest 32-bit number, 4294967295, needs 10 digits and the NUL, so the conversion fits.
  char buffer[32];
  xrt_string_from_u32(value, buffer, sizeof(buffer)).ignore();
  return xrt_string_dup(buffer);
}

}  // namespace

// Makes a response with count zeroed entries. The caller fills the entries and sets context, user
// and content flags before response_gdo_create. The range texts are fixed here: a count of 3 gives
// start "1", end "3" and count "3".
Status response_record_create(uint32_t count, ResponseRecord** out_record) {
  Owner<ResponseRecord> record(create<ResponseRecord>());
  if (!record) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  if (count > 0) {
    // Zeroed memory matters: response_record_free can then run on a record whose entries are
    // partly filled, since unfilled ones hold null pointers.
    record->entries = static_cast<ResponseEntry*>(mem_calloc(count, sizeof(ResponseEntry)));
    if (record->entries == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  }
  record->count = count;
  record->range_start = decimal_text(1);
  record->range_end = decimal_text(count);
  record->range_count = decimal_text(count);
  if (record->range_start == nullptr || record->range_end == nullptr ||
      record->range_count == nullptr) {
    // The record is taken out of its Owner first, so that it is freed once, together with its
    // entries and whichever texts were made.
    response_record_free(record.release());
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  }
  *out_record = record.release();
  return kOk;
}

void response_record_free(ResponseRecord* record) {
  if (record == nullptr) return;
  // Each entry owns its context text and one reference on its HDO and its GDO, so whoever fills an
  // entry must hand these over.
  for (uint32_t i = 0; record->entries != nullptr && i < record->count; ++i) {
    ResponseEntry& entry = record->entries[i];
    xrt_string_free(entry.context);
    xrt_hdo_release(entry.hdo).ignore();
    if (entry.gdo != nullptr) static_cast<void>(module_gdo()->gdo_release(entry.gdo));
  }
  mem_free(record->entries);
  xrt_string_free(record->range_start);
  xrt_string_free(record->range_end);
  xrt_string_free(record->range_count);
  destroy(record);
}

// Takes the record over in either outcome: on success the release callback frees it with the GDO,
// on failure it is freed here. The caller must not touch it after a failure.
Status response_gdo_create(ResponseRecord* record, quor_gdo_handle_t* out_gdo) {
  quor_gdo_handle_t gdo = nullptr;
  Status status =
      module_gdo()->gdo_create(module_package_token(), record, &kResponseProvider, record->user,
                               kResponseLocale, record->content_flags, &gdo);
  if (!status.ok()) {
    response_record_free(record);
    return ORVEX_FAIL(map_error(status));
  }
  *out_gdo = gdo;
  return kOk;
}

// Copies the context and takes new references on gdo and hdo; the caller's own references stay the
// caller's, whatever the outcome. Either source may be null, but not both.
Status result_gdo_create(const char* context, quor_gdo_handle_t gdo, XrtHdoNode* hdo,
                         quor_user_handle_t user, uint32_t content_flags,
                         quor_gdo_handle_t* out_gdo) {
  if (gdo == nullptr && hdo == nullptr) return QUOR_ORVEXFILE_NOT_FOUND;
  ResultRecord* result = create<ResultRecord>();
  if (result == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  result->user = user;
  result->content_flags = content_flags;
  result->context = xrt_string_dup(context);
  // A null context is allowed, so a null copy counts as lack of memory only when there was a text
  // to copy.
  if (context != nullptr && result->context == nullptr) {
    result_record_free(result);
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  }
  if (gdo != nullptr) {
    Status status = module_gdo()->gdo_addref(gdo);
    if (!status.ok()) {
      result_record_free(result);
      return ORVEX_FAIL(map_error(status));
    }
    // Stored only after the reference was obtained; otherwise result_record_free on the failure
    // path would release a reference the record never had.
    result->gdo = gdo;
  }
  if (hdo != nullptr) {
    xrt_hdo_addref(hdo).ignore();
    result->hdo = hdo;
  }
  quor_gdo_handle_t created = nullptr;
  Status status = module_gdo()->gdo_create(module_package_token(), result, &kResultProvider, user,
                                           kResponseLocale, content_flags, &created);
  if (!status.ok()) {
    // No GDO exists to call the release callback, so the record and the references it took are
    // given back here.
    result_record_free(result);
    return ORVEX_FAIL(map_error(status));
  }
  *out_gdo = created;
  return kOk;
}

}  // namespace orvex
