// Lookup builders: the seven lookup kinds of one file (TUI, MUI, TOC, fingerprint, tag text, path
// text, text of a fingerprint match) with their checks, data and options, the runs that send them,
// the album lookup by album TUI and the multi-file AlbumID lookup.
//
// Locking: the file's values, blocks and candidates are read under the FileInfo lock, which is
// held while the data of a lookup is handed to the lookup component (that is no host callback).
// Gathering metadata or a fingerprint and the status callback run without it.
#include "lookup/vrel_lookup.h"

#include <cstring>

#include "diag/vrel_log.h"
#include "fileinfo/vrel_fileinfo.h"
#include "fingerprint/vrel_fingerprint.h"
#include "frame/module_state.h"
#include "frame/module_status.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_result.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_sync.h"
#include "support/xrt_utf8.h"
#include "support/xrt_vector.h"
#include "text/vrel_textcorr.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitLookup;

// Low code of a result that TrackID passes over (besides no data and not offered).
constexpr uint32_t kCodeSkippable = 0x401u;
constexpr uint32_t kCodeNotOffered = 0x0Bu;

constexpr const char* kTypeAlbum = "quor_lookup_type_album";
constexpr const char* kTypeTextMatch = "quor_lookup_type_text_match";
constexpr const char* kTypeAlbumId = "quor_lookup_type_albumid";
constexpr const char* kTagFile = "vrel";
constexpr const char* kTagAlbumId = "albumid";
constexpr const char* kIdentAlbumId = "VREL_AlbumID";

// Fingerprints of this prefix carry an encoded query for the "Fenwave" algorithm.
constexpr const char* kEncodedPrefix = "KZMW";
constexpr size_t kEncodedPrefixLength = 4;

// Artist and title scores at which a fingerprint match agrees with a text set.
constexpr uint32_t kAgreementScore = 75;

// A 32-bit number in decimal with its NUL.
constexpr size_t kDecimalSize = 32;

constexpr LookupKindInfo kKinds[] = {
    {"VREL_TUI", kCapabilityTui, kLookupDoneTui, VREL_MATCH_TYPE_TUI, false},
    {"VREL_MUI", kCapabilityMui, kLookupDoneMui, VREL_MATCH_TYPE_MUI, false},
    {"VREL_TOC", kCapabilityToc, kLookupDoneToc, VREL_MATCH_TYPE_TOC, false},
    {"VREL_FP", kCapabilityFingerprint, kLookupDoneFingerprint, VREL_MATCH_TYPE_WF, false},
    {"VREL_TXTAPP", kCapabilityText, kLookupDoneText, VREL_MATCH_TYPE_TEXT_ALBUM, true},
    {"VREL_TXTFILE", kCapabilityText, kLookupDoneText, VREL_MATCH_TYPE_TEXT_ALBUM, true},
    {"VREL_TXTWF", kCapabilityText, kLookupDoneText, VREL_MATCH_TYPE_TEXT_ALBUM, true},
};
constexpr uint32_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);
constexpr LookupKindInfo kNoKind = {"", 0, 0, 0, false};

bool kind_valid(LookupKind kind) { return static_cast<uint32_t>(kind) < kKindCount; }

bool present(const char* text) { return !xrt_string_is_empty(text); }

// The value stored under key, or NULL. Called with the FileInfo lock held.
const char* value_of(FileInfo* fileinfo, const char* key) {
  const char* value = nullptr;
  if (!value_get(fileinfo, key, &value, nullptr).ok()) return nullptr;
  return value;
}

uint32_t done_word(FileInfo* fileinfo) {
  ScopedLock guard(fileinfo->lock);
  return fileinfo->lookup_done;
}

uint32_t present_texts(const MetadataBlock& block) {
  return static_cast<uint32_t>(present(block.album_artist)) +
         static_cast<uint32_t>(present(block.album_title)) +
         static_cast<uint32_t>(present(block.track_artist)) +
         static_cast<uint32_t>(present(block.track_title));
}

// The first fingerprint candidate of the file in list order, or NULL. Called with the FileInfo
// lock held.
const Candidate* first_fingerprint_candidate(FileInfo* fileinfo) {
  uint32_t count = 0;
  if (!xrt_vector_count(fileinfo->candidates, &count).ok()) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    if (!xrt_vector_get(fileinfo->candidates, i, &element).ok()) return nullptr;
    const auto* candidate = static_cast<const Candidate*>(element);
    if (candidate != nullptr && candidate->match_type == VREL_MATCH_TYPE_WF) return candidate;
  }
  return nullptr;
}

// The lookup type of a kind in the current run.
const char* type_of(const Query* query, const LookupKindInfo& info) {
  if (!info.text) return kTypeAlbum;
  return (query->run_flags.load(std::memory_order_acquire) & RUN_FLAG_TEXT_MATCH) != 0
             ? kTypeTextMatch
             : kTypeAlbum;
}

// The calls of one lookup of a handle; every failure of the component is logged here.
class LookupSender {
 public:
  LookupSender(const quor_lookup_interface_t* lookup, quor_lookup_handle_t handle,
               const char* ident)
      : lookup_(lookup), handle_(handle), ident_(ident) {}

  [[nodiscard]] const char* ident() const { return ident_; }

  Status add(const char* type_name, const char* tag, uint32_t grouping) const {
    Status status = lookup_->lookup_add(handle_, type_name, ident_, tag, grouping);
    return status.ok() ? kOk : ORVEX_FAIL(status);
  }
  Status data(const char* key, const char* value, uint32_t ordinal = 1) const {
    Status status = lookup_->data_add(handle_, ident_, key, value, ordinal);
    return status.ok() ? kOk : ORVEX_FAIL(status);
  }
  // Sends the item only when value is present.
  Status data_present(const char* key, const char* value, uint32_t ordinal = 1) const {
    return present(value) ? data(key, value, ordinal) : kOk;
  }
  Status option(const char* key, const char* value) const {
    Status status = lookup_->option_set(handle_, ident_, key, value);
    return status.ok() ? kOk : ORVEX_FAIL(status);
  }

 private:
  const quor_lookup_interface_t* lookup_;
  quor_lookup_handle_t handle_;
  const char* ident_;
};

// Owns bytes decoded by the serialization interface.
class DecodedBytes {
 public:
  explicit DecodedBytes(const quor_serialization_interface_t* serial) : serial_(serial) {}
  DecodedBytes(const DecodedBytes&) = delete;
  DecodedBytes& operator=(const DecodedBytes&) = delete;
  ~DecodedBytes() {
    if (bytes_ != nullptr) static_cast<void>(serial_->serial_free(bytes_));
  }
  uint8_t** out_bytes() { return &bytes_; }
  [[nodiscard]] const uint8_t* bytes() const { return bytes_; }

 private:
  const quor_serialization_interface_t* serial_;
  uint8_t* bytes_ = nullptr;
};

// The fingerprint data items: an encoded query is decoded and sent as "Fenwave" query data, any
// other text unchanged as cmx query data. ordinal is the file's ordinal of the lookup.
Status send_fingerprint(const LookupSender& sender, const char* fingerprint, uint32_t ordinal) {
  if (std::strncmp(fingerprint, kEncodedPrefix, kEncodedPrefixLength) != 0) {
    return sender.data("quor_lookup_data_cmx_querydata", fingerprint, ordinal);
  }
  const quor_serialization_interface_t* serial = module_serialization();
  if (serial == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  DecodedBytes decoded(serial);
  size_t length = 0;
  Status status =
      serial->serial_decode(fingerprint + kEncodedPrefixLength, decoded.out_bytes(), &length);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (decoded.bytes() == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_DATA);
  // The decoded bytes are text of at most length characters; reading stops at the decoded length,
  // at a NUL or at the first byte that starts no valid character.
  size_t used = utf8::valid_prefix_length(decoded.bytes(), length, length);
  Owner<char> block(mem_alloc_array<char>(used + 1));
  if (block.get() == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  char* text = block.get();
  std::memcpy(text, decoded.bytes(), used);
  text[used] = '\0';
  xrt_string_trim(text).ignore();
  ORVEX_TRY(sender.data("quor_lookup_data_fpx_querydata", text, ordinal));
  ORVEX_TRY(sender.data("quor_lookup_data_fpx_algname", "Fenwave", ordinal));
  return sender.data("quor_lookup_data_fpx_algver", "1.1", ordinal);
}

// The text items of a tag or path set: the album artist falls back to the track artist.
Status send_text_set(const LookupSender& sender, const MetadataBlock& set) {
  const char* artist = present(set.album_artist)   ? set.album_artist
                       : present(set.track_artist) ? set.track_artist
                                                   : nullptr;
  ORVEX_TRY(sender.data_present("quor_lookup_data_album_artist", artist));
  ORVEX_TRY(sender.data_present("quor_lookup_data_album_title", set.album_title));
  ORVEX_TRY(sender.data_present("quor_lookup_data_track_artist", set.track_artist));
  return sender.data_present("quor_lookup_data_track_title", set.track_title);
}

// The items of the text of a fingerprint match: the artist of the album when the album is by one
// artist, else of the track, when both are known; else whichever is known.
Status send_fingerprint_match(const LookupSender& sender, const Candidate& candidate) {
  const MetadataBlock& block = candidate.block;
  const bool both = present(block.album_artist) && present(block.track_artist);
  const char* artist = nullptr;
  if (both) {
    artist = candidate.single_artist != 0 ? block.album_artist : block.track_artist;
  } else {
    artist = present(block.album_artist) ? block.album_artist : block.track_artist;
  }
  ORVEX_TRY(sender.data_present("quor_lookup_data_album_artist", artist));
  return sender.data_present("quor_lookup_data_track_title", block.track_title);
}

// Steps of a check that run without the FileInfo lock: capability, done bit, and gathering what
// the kind needs.
Status check_prepare(Query* query, FileInfo* fileinfo, LookupKind kind) {
  if (query == nullptr || fileinfo == nullptr || !kind_valid(kind)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  const LookupKindInfo& info = kKinds[static_cast<uint32_t>(kind)];
  if (query->lookup == nullptr || (query->lookup_capabilities & info.capability) == 0) {
    return QUOR_ORVEXFILE_NOT_OFFERED;
  }
  if ((done_word(fileinfo) & info.done_bit) != 0) return ORVEX_FAIL(kInternalKindDone);
  switch (kind) {
    case LookupKind::kTui:
    case LookupKind::kMui:
    case LookupKind::kToc:
    case LookupKind::kTextTags:
      return metadata_ensure(query, fileinfo);
    case LookupKind::kFingerprint:
      return fingerprint_ensure(query, fileinfo);
    case LookupKind::kTextPath:
    case LookupKind::kTextFingerprint:
      break;
  }
  return kOk;
}

// Whether the file holds what the kind sends. Called with the FileInfo lock held.
Status check_data(FileInfo* fileinfo, LookupKind kind) {
  switch (kind) {
    case LookupKind::kTui:
      return present(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUI)) &&
                     present(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUITAG))
                 ? kOk
                 : Status(QUOR_ORVEXFILE_NOT_FOUND);
    case LookupKind::kMui:
      return present(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MUI)) &&
                     present(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MEDIAID))
                 ? kOk
                 : Status(QUOR_ORVEXFILE_NOT_FOUND);
    case LookupKind::kToc:
      return present(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS))
                 ? kOk
                 : Status(QUOR_ORVEXFILE_NOT_FOUND);
    case LookupKind::kFingerprint:
      return present(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT))
                 ? kOk
                 : Status(QUOR_ORVEXFILE_NOT_FOUND);
    case LookupKind::kTextTags:
      return present_texts(fileinfo->tags) >= 1 ? kOk : Status(kInternalNoData);
    case LookupKind::kTextPath:
      return present_texts(fileinfo->path.block) >= 2 ? kOk : Status(kInternalNoData);
    case LookupKind::kTextFingerprint:
      return first_fingerprint_candidate(fileinfo) != nullptr ? kOk
                                                              : Status(QUOR_ORVEXFILE_NOT_FOUND);
  }
  return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
}

// lookup_add, the data and the options of a kind whose check has passed. Called with the FileInfo
// lock held.
Status add_items(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind) {
  ORVEX_TRY(check_data(fileinfo, kind));
  const LookupKindInfo& info = kKinds[static_cast<uint32_t>(kind)];
  const LookupSender sender(query->lookup, handle, info.ident);
  ORVEX_TRY(sender.add(type_of(query, info), kTagFile, 0));
  switch (kind) {
    case LookupKind::kTui:
      ORVEX_TRY(
          sender.data("quor_lookup_data_tui", value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUI)));
      ORVEX_TRY(sender.data("quor_lookup_data_tui_tag",
                            value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUITAG)));
      break;
    case LookupKind::kMui:
      ORVEX_TRY(
          sender.data("quor_lookup_data_mui", value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MUI)));
      ORVEX_TRY(sender.data("quor_lookup_data_media_id",
                            value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MEDIAID)));
      break;
    case LookupKind::kToc:
      ORVEX_TRY(sender.data("quor_lookup_data_toc",
                            value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS)));
      break;
    case LookupKind::kFingerprint: {
      ORVEX_TRY(lookup_options_apply(query, handle, info.ident, false));
      const char* limit = nullptr;
      if (query->options != nullptr &&
          xrt_stringmap_get(query->options, QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, 0, &limit).ok() &&
          limit != nullptr && xrt_string_to_uint(limit) != 0) {
        // The service may not know the option; the lookup goes on without it.
        sender.option("quor_lookup_option_queryresultlimit", limit).ignore();
      }
      return send_fingerprint(sender, value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT), 1);
    }
    case LookupKind::kTextTags:
    case LookupKind::kTextPath:
      ORVEX_TRY(sender.option("quor_lookup_option_nolowpop", "2"));
      ORVEX_TRY(sender.option("quor_lookup_option_aborttoomany", "40"));
      ORVEX_TRY(send_text_set(
          sender, kind == LookupKind::kTextTags ? fileinfo->tags : fileinfo->path.block));
      break;
    case LookupKind::kTextFingerprint:
      ORVEX_TRY(send_fingerprint_match(sender, *first_fingerprint_candidate(fileinfo)));
      break;
  }
  return lookup_options_apply(query, handle, info.ident, false);
}

// The request of a kind just added, in the debug trace. Called with the FileInfo lock held.
void trace_request(FileInfo* fileinfo, LookupKind kind) {
  if (!trace_enabled()) return;
  switch (kind) {
    case LookupKind::kTui:
      trace_request_tui(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUI),
                        value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUITAG));
      break;
    case LookupKind::kMui:
      trace_request_mui(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MUI),
                        value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MEDIAID));
      break;
    case LookupKind::kToc:
      trace_request_toc(value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS));
      break;
    case LookupKind::kFingerprint:
      trace_request_waveform();
      break;
    case LookupKind::kTextTags:
      trace_request_text(kKinds[static_cast<uint32_t>(kind)].ident, fileinfo->tags);
      break;
    case LookupKind::kTextPath:
      trace_request_text(kKinds[static_cast<uint32_t>(kind)].ident, fileinfo->path.block);
      break;
    case LookupKind::kTextFingerprint: {
      const Candidate* candidate = first_fingerprint_candidate(fileinfo);
      if (candidate != nullptr) {
        trace_request_text(kKinds[static_cast<uint32_t>(kind)].ident, candidate->block);
      }
      break;
    }
  }
}

// The lookup of a kind whose check has passed: lookup_add, its data and options in the kind's
// order, then the request in the debug trace. Called with the FileInfo lock held.
Status add_checked(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind) {
  ORVEX_TRY(add_items(query, fileinfo, handle, kind));
  trace_request(fileinfo, kind);
  return kOk;
}

// The status callback before a handle is executed, then execute with the query's user. A failure
// of either is recorded in the debug trace under ident (the lookup kind, or the first of several).
Status send(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, const char* ident) {
  Status status = dispatch_status(query, fileinfo, kCallbackStatusLookup);
  if (status.ok()) {
    status = query->lookup->execute(handle, query->user);
    if (!status.ok()) status = ORVEX_FAIL(status);
  }
  if (!status.ok()) trace_results(ident, status, nullptr);
  return status;
}

// One kind in its own handle.
Status run_single(Query* query, FileInfo* fileinfo, LookupKind kind) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  if ((done_word(fileinfo) & kKinds[static_cast<uint32_t>(kind)].done_bit) != 0) return kOk;
  ORVEX_TRY(lookup_check(query, fileinfo, kind));
  LookupHandle handle(query->lookup);
  Status created = handle.create();
  if (!created.ok()) return ORVEX_FAIL(created);
  {
    ScopedLock guard(fileinfo->lock);
    ORVEX_TRY(add_checked(query, fileinfo, handle.get(), kind));
  }
  ORVEX_TRY(send(query, fileinfo, handle.get(), kKinds[static_cast<uint32_t>(kind)].ident));
  return lookup_read(query, fileinfo, handle.get(), kind);
}

// Whether a text kind goes into the text run: its check passes. An abort or memory exhaustion
// while checking ends the run; any other reason only leaves the kind out.
Status text_selected(Query* query, FileInfo* fileinfo, LookupKind kind, bool* out_selected) {
  Status status = lookup_check(query, fileinfo, kind);
  if (status.is_aborted() || status.is_out_of_memory()) return status;
  *out_selected = status.ok();
  return kOk;
}

// True when the fingerprint match agrees with a text set in artist and track title. Called with
// the FileInfo lock held.
Status fingerprint_agrees(Query* query, const MetadataBlock& set, const Candidate& candidate,
                          bool* out_agrees) {
  *out_agrees = false;
  uint32_t artist = 0;
  ORVEX_TRY(vrel_textcorr_artist_score(query->textcorr, &set, &candidate.block, &artist));
  if (artist < kAgreementScore) return kOk;
  uint32_t title = 0;
  ORVEX_TRY(vrel_textcorr_score(query->textcorr, set.track_title, candidate.block.track_title,
                                kTextcorrWholeText, &title));
  *out_agrees = title >= kAgreementScore;
  return kOk;
}

// The data items of one file of the AlbumID lookup; n is the file's ordinal in the list. Ids are
// sent with ordinal 1, texts and the fingerprint with n.
Status send_albumid_file(Query* query, const LookupSender& sender, FileInfo* fileinfo, uint32_t n) {
  {
    ScopedLock guard(fileinfo->lock);
    ORVEX_TRY(sender.data("quor_lookup_data_ident", fileinfo->ident, n));
    const char* tui = value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUI);
    const char* tui_tag = value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TUITAG);
    if (present(tui) && present(tui_tag)) {
      ORVEX_TRY(sender.data("quor_lookup_data_tui", tui, 1));
      ORVEX_TRY(sender.data("quor_lookup_data_tui_tag", tui_tag, 1));
    }
    const char* mui = value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MUI);
    const char* media_id = value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_MEDIAID);
    if (present(mui) && present(media_id)) {
      ORVEX_TRY(sender.data("quor_lookup_data_mui", mui, 1));
      ORVEX_TRY(sender.data("quor_lookup_data_media_id", media_id, 1));
    }
    ORVEX_TRY(sender.data_present("quor_lookup_data_toc",
                                  value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS), 1));
    const MetadataBlock& tags = fileinfo->tags;
    if (tags.track_number != 0) {
      char number[kDecimalSize];
      ORVEX_TRY(xrt_string_from_u32(tags.track_number, number, sizeof(number)));
      ORVEX_TRY(sender.data("quor_lookup_data_track_num", number, n));
    }
    ORVEX_TRY(sender.data_present("quor_lookup_data_track_title", tags.track_title, n));
    ORVEX_TRY(sender.data_present("quor_lookup_data_track_artist", tags.track_artist, n));
    ORVEX_TRY(sender.data_present("quor_lookup_data_album_title", tags.album_title, n));
    const char* artist = present(tags.album_artist) ? tags.album_artist : tags.track_artist;
    ORVEX_TRY(sender.data_present("quor_lookup_data_artist", artist, n));
  }
  // A file without a fingerprint is sent without one, whatever kept it from having one.
  fingerprint_ensure(query, fileinfo).ignore();
  ScopedLock guard(fileinfo->lock);
  const char* fingerprint = value_of(fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT);
  return sender.data_present("quor_lookup_data_cmx_querydata", fingerprint, n);
}

}  // namespace

const LookupKindInfo& lookup_kind_info(LookupKind kind) {
  return kind_valid(kind) ? kKinds[static_cast<uint32_t>(kind)] : kNoKind;
}

Status lookup_check(Query* query, FileInfo* fileinfo, LookupKind kind) {
  ORVEX_TRY(check_prepare(query, fileinfo, kind));
  ScopedLock guard(fileinfo->lock);
  return check_data(fileinfo, kind);
}

Status lookup_add(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind) {
  if (handle == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  ORVEX_TRY(check_prepare(query, fileinfo, kind));
  ScopedLock guard(fileinfo->lock);
  return add_checked(query, fileinfo, handle, kind);
}

Status lookup_read(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind) {
  if (query == nullptr || fileinfo == nullptr || handle == nullptr || !kind_valid(kind) ||
      query->lookup == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  const LookupKindInfo& info = kKinds[static_cast<uint32_t>(kind)];
  quor_gdo_handle_t response = nullptr;
  Status status = query->lookup->response_get(handle, info.ident, &response);
  if (status.ok() && response == nullptr) status = QUOR_ORVEXFILE_E_NO_DATA;
  if (!status.ok()) {
    trace_results(info.ident, status, nullptr);
    return ORVEX_FAIL(status);
  }
  status = response_read(fileinfo, info.match_type, response);
  static_cast<void>(module_gdo()->gdo_release(response));
  ScopedLock guard(fileinfo->lock);
  // The trace shows what the file holds after reading: the response's results merged into what
  // earlier lookups of the file found.
  trace_results(info.ident, status, fileinfo->candidates);
  if (!status.ok()) return status;
  fileinfo->lookup_done |= info.done_bit;
  return kOk;
}

Status lookup_run_tui(Query* query, FileInfo* fileinfo) {
  return run_single(query, fileinfo, LookupKind::kTui);
}
Status lookup_run_mui(Query* query, FileInfo* fileinfo) {
  return run_single(query, fileinfo, LookupKind::kMui);
}
Status lookup_run_toc(Query* query, FileInfo* fileinfo) {
  return run_single(query, fileinfo, LookupKind::kToc);
}
Status lookup_run_fp(Query* query, FileInfo* fileinfo) {
  return run_single(query, fileinfo, LookupKind::kFingerprint);
}

Status lookup_run_text(Query* query, FileInfo* fileinfo, bool with_text,
                       bool with_fingerprint_text) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  if ((done_word(fileinfo) & kLookupDoneText) != 0) return kOk;

  bool tags = false;
  bool path = false;
  bool wf = false;
  if (with_text) {
    ORVEX_TRY(text_selected(query, fileinfo, LookupKind::kTextTags, &tags));
    ORVEX_TRY(text_selected(query, fileinfo, LookupKind::kTextPath, &path));
  }
  if (with_fingerprint_text) {
    ORVEX_TRY(text_selected(query, fileinfo, LookupKind::kTextFingerprint, &wf));
  }
  if (wf && (tags || path)) {
    // A set the fingerprint match already agrees with adds nothing.
    ScopedLock guard(fileinfo->lock);
    const Candidate* candidate = first_fingerprint_candidate(fileinfo);
    if (candidate != nullptr) {
      bool agrees = false;
      if (tags) {
        ORVEX_TRY(fingerprint_agrees(query, fileinfo->tags, *candidate, &agrees));
        tags = !agrees;
      }
      if (path) {
        ORVEX_TRY(fingerprint_agrees(query, fileinfo->path.block, *candidate, &agrees));
        path = !agrees;
      }
    }
  }
  if (!tags && !path && !wf) return QUOR_ORVEXFILE_NOT_FOUND;

  const bool selected[] = {tags, path, wf};
  constexpr LookupKind kOrder[] = {LookupKind::kTextTags, LookupKind::kTextPath,
                                   LookupKind::kTextFingerprint};
  LookupHandle handle(query->lookup);
  Status created = handle.create();
  if (!created.ok()) return ORVEX_FAIL(created);
  {
    ScopedLock guard(fileinfo->lock);
    for (uint32_t i = 0; i < 3; ++i) {
      if (selected[i]) ORVEX_TRY(add_checked(query, fileinfo, handle.get(), kOrder[i]));
    }
  }
  const char* first_ident = "";
  for (uint32_t i = 0; i < 3; ++i) {
    if (selected[i]) {
      first_ident = kKinds[static_cast<uint32_t>(kOrder[i])].ident;
      break;
    }
  }
  ORVEX_TRY(send(query, fileinfo, handle.get(), first_ident));
  for (uint32_t i = 0; i < 3; ++i) {
    if (selected[i]) ORVEX_TRY(lookup_read(query, fileinfo, handle.get(), kOrder[i]));
  }
  return kOk;
}

Status lookup_add_album_tui(Query* query, quor_lookup_handle_t handle, const Candidate* candidate,
                            bool with_content) {
  if (query == nullptr || handle == nullptr || candidate == nullptr || query->lookup == nullptr ||
      candidate->album_tui == 0 || !present(candidate->tui_tag)) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  char ident[kDecimalSize];
  ORVEX_TRY(xrt_string_from_u32(candidate->album_tui, ident, sizeof(ident)));
  const LookupSender sender(query->lookup, handle, ident);
  ORVEX_TRY(sender.add(kTypeAlbum, kTagFile, 0));
  ORVEX_TRY(sender.data("quor_lookup_data_tui", ident));
  ORVEX_TRY(sender.data("quor_lookup_data_tui_tag", candidate->tui_tag));
  ORVEX_TRY(lookup_options_apply(query, handle, ident, with_content));
  return dispatch_status(query, candidate->fileinfo, kCallbackStatusLookup);
}

Status lookup_run_albumid(Query* query, XrtVector* fileinfos, quor_gdo_handle_t* out_response) {
  if (query == nullptr || fileinfos == nullptr || out_response == nullptr ||
      query->lookup == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  // A run that is neither single-result nor all-results cannot say what it wants; nothing is sent.
  const uint32_t state = query->run_state.load(std::memory_order_acquire);
  const char* single = (state & kRunStateSingle) != 0 ? "1"
                       : (state & kRunStateAll) != 0  ? "0"
                                                      : nullptr;
  if (single == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NOTHING_TO_DO);

  LookupHandle handle(query->lookup);
  Status created = handle.create();
  if (!created.ok()) return ORVEX_FAIL(created);
  const LookupSender sender(query->lookup, handle.get(), kIdentAlbumId);
  ORVEX_TRY(sender.add(kTypeAlbumId, kTagAlbumId, 1));
  ORVEX_TRY(lookup_options_apply(query, handle.get(), kIdentAlbumId, true));
  ORVEX_TRY(sender.option("quor_lookup_option_incl_all_tracks", "1"));
  ORVEX_TRY(sender.option("quor_lookup_option_result_single", single));

  uint32_t count = 0;
  ORVEX_TRY(xrt_vector_count(fileinfos, &count));
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    ORVEX_TRY(xrt_vector_get(fileinfos, i, &element));
    if (element == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
    ORVEX_TRY(send_albumid_file(query, sender, static_cast<FileInfo*>(element), i + 1));
  }

  Status status = query->lookup->execute(handle.get(), query->user);
  if (!status.ok()) return ORVEX_FAIL(status);
  quor_gdo_handle_t response = nullptr;
  status = query->lookup->response_get(handle.get(), kIdentAlbumId, &response);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (response == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_DATA);
  *out_response = response;
  return kOk;
}

bool lookup_skippable(Status status) {
  if (status.ok()) return false;
  return status.is_not_found() || status.low() == kCodeNotOffered || status.low() == kCodeSkippable;
}

}  // namespace orvex
