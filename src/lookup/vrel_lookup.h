// Lookups: the options every lookup carries, and the builders that turn what is known about a
// file (identifiers, TOC, fingerprint, tag and path text) into lookups on the lookup service,
// send them, and hand each response to the response reader.
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct FileInfo;
struct Candidate;
struct XrtVector;

// Unit name of the lookups in log records.
inline constexpr const char* kUnitLookup = "vrel_lookup";

// Capability flags of the lookup service.
inline constexpr uint32_t kCapabilityTui = 0x100;
inline constexpr uint32_t kCapabilityMui = 0x400;
inline constexpr uint32_t kCapabilityToc = 0x800;
inline constexpr uint32_t kCapabilityText = 0x2000;
inline constexpr uint32_t kCapabilityFingerprint = 0x4000;

// Bits of a FileInfo's lookup-done word.
inline constexpr uint32_t kLookupDoneText = 0x01;
inline constexpr uint32_t kLookupDoneFingerprint = 0x02;
inline constexpr uint32_t kLookupDoneToc = 0x04;
inline constexpr uint32_t kLookupDoneMui = 0x08;
inline constexpr uint32_t kLookupDoneTui = 0x10;

// The lookup kinds built for one FileInfo.
enum class LookupKind : uint32_t {
  kTui,
  kMui,
  kToc,
  kFingerprint,
  kTextTags,
  kTextPath,
  kTextFingerprint,
};

// What defines a kind: its ident, capability, done bit and the match type of its results. The
// lookup type is "quor_lookup_type_album", or for the text kinds the text type of the run.
struct LookupKindInfo {
  const char* ident;
  uint32_t capability;
  uint32_t done_bit;
  uint32_t match_type;
  bool text;
};
const LookupKindInfo& lookup_kind_info(LookupKind kind);

// Owns one lookup handle of a lookup interface and releases it with lookup_release when it goes
// out of scope, so that every path out of a builder gives the handle back.
class LookupHandle {
 public:
  explicit LookupHandle(const quor_lookup_interface_t* table) : table_(table) {}
  LookupHandle(const LookupHandle&) = delete;
  LookupHandle& operator=(const LookupHandle&) = delete;
  ~LookupHandle() {
    if (handle_ != nullptr) static_cast<void>(table_->lookup_release(handle_));
  }
  // lookup_create (0, 0); the component's status.
  Status create() { return table_->lookup_create(0, 0, &handle_); }
  [[nodiscard]] quor_lookup_handle_t get() const { return handle_; }

 private:
  const quor_lookup_interface_t* table_;
  quor_lookup_handle_t handle_ = nullptr;
};

// (Re)acquires the query's lookup interface and its capability flags. On failure the query
// holds no interface and the error is returned.
Status lookup_service_open(Query* query);
// Applies the common options (content flags only with_content, cache usage, language, preferred
// xid) to lookup ident of handle. kInternalInvalidArg without query or handle or with an empty
// ident.
Status lookup_options_apply(Query* query, quor_lookup_handle_t handle, const char* ident,
                            bool with_content);

// May kind be sent for the file now (0, or the reason: QUOR_ORVEXFILE_NOT_OFFERED,
// kInternalKindDone, QUOR_ORVEXFILE_NOT_FOUND / kInternalNoData when there is nothing to send, or
// the gathering's error).
Status lookup_check(Query* query, FileInfo* fileinfo, LookupKind kind);
// Check, then lookup_add, the data items and the options of kind on handle.
Status lookup_add(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind);
// response_get by the kind's ident, response_read with the kind's match type, the done bit on
// success, GDO released.
Status lookup_read(Query* query, FileInfo* fileinfo, quor_lookup_handle_t handle, LookupKind kind);

// One kind in its own handle; 0 at once when its done bit is set.
Status lookup_run_tui(Query* query, FileInfo* fileinfo);
Status lookup_run_mui(Query* query, FileInfo* fileinfo);
Status lookup_run_toc(Query* query, FileInfo* fileinfo);
Status lookup_run_fp(Query* query, FileInfo* fileinfo);
// The text kinds in one handle: tag and path text when with_text, the text of a fingerprint
// match when with_fingerprint_text (dropping a set the fingerprint match already agrees with).
Status lookup_run_text(Query* query, FileInfo* fileinfo, bool with_text,
                       bool with_fingerprint_text);

// Adds an album lookup by the candidate's album TUI to handle (ident: the TUI in decimal), with
// the common options and the content switch, then the status callback 0x150 for the candidate's
// FileInfo.
Status lookup_add_album_tui(Query* query, quor_lookup_handle_t handle, const Candidate* candidate,
                            bool with_content);
// The multi-file AlbumID lookup over a list of FileInfo pointers; the response GDO goes to the
// caller, who releases it.
Status lookup_run_albumid(Query* query, XrtVector* fileinfos, quor_gdo_handle_t* out_response);

// True for results that let TrackID go on with the next kind: no data (code 3), kind not offered
// (0x0B) and 0x401.
bool lookup_skippable(Status status);

}  // namespace orvex
