// The answering side of the local catalogue: takes one lookup as the library sends it (a lookup
// type, data items and options) and builds its response GDO from the store, in the response
// vocabulary the library reads:
//
// - "quor_lookup_type_album" answered by TUI + TUI tag, MUI + media id, TOC (exact or within a
//   few frames per track), fingerprint ("quor_lookup_data_cmx_querydata") or text (album artist,
//   album title, track artist, track title), tried in that order of the data present;
// - "quor_lookup_type_text_match": text, answered in the match context with album and
//   contributor results;
// - "quor_lookup_type_albumid": many files at once; every file is identified from everything sent
//   for it, the files are grouped into albums, and each album answers
//   "quor_val_track_matched" / "quor_val_track_matched_ident" per file.
//
// Albums are always answered in full (every track, "quor_val_full_result" "1"). A lookup that
// finds nothing answers "quor_val_resultcount" "0". Unknown options are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lookup/catalogue/catalogue_fpindex.h"
#include "lookup/catalogue/catalogue_store.h"
#include "quor_manager.h"

namespace orvex::catalogue {

struct RequestItem {
  std::string key;
  std::string value;
  uint32_t ordinal = 0;
};

struct Request {
  std::string type;
  std::string ident;
  std::vector<RequestItem> data;
  std::vector<std::pair<std::string, std::string>> options;  // later settings win
};

// Bounds on what one lookup may carry; data_add refuses more.
inline constexpr size_t kMaxRequestItems = 20000;
inline constexpr size_t kMaxValueBytes = 1u << 20;

// Status of a lookup type the catalogue does not answer ("kind not offered").
inline constexpr quor_status_t kNotOffered = QUOR_MANAGER_E_UNSUPPORTED;
// Status of a store failure while answering.
inline constexpr quor_status_t kStoreFailure = 0x90040050u;

class CatalogueService {
 public:
  explicit CatalogueService(std::unique_ptr<CatalogueStore> store);
  CatalogueService(const CatalogueService&) = delete;
  CatalogueService& operator=(const CatalogueService&) = delete;
  ~CatalogueService();

  // Answers one request with a new response GDO (the caller's reference), or a status.
  quor_status_t answer(const Request& request, quor_gdo_handle_t* out_response);

  [[nodiscard]] CatalogueStore& store() { return *store_; }
  // The fingerprint index, built on first use (safe from several threads).
  const FingerprintIndex* fingerprint_index(StoreResult* out_result);
  // The message of the last store failure met while answering (for the tools).
  [[nodiscard]] std::string last_failure() const;

  struct Impl;

 private:
  void note_failure(const std::string& message);
  std::unique_ptr<CatalogueStore> store_;
  std::once_flag index_once_;
  StoreResult index_result_;
  FingerprintIndex index_;
  mutable std::mutex failure_mutex_;
  std::string last_failure_;
  friend struct Impl;
};

}  // namespace orvex::catalogue
