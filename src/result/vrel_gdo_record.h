// The records behind the response and result GDOs, shared by the provider callbacks
// (vrel_gdo.cpp) and the builders (vrel_gdo_build.cpp).
#pragma once

#include <cstdint>

#include "quor_manager.h"
#include "support/xrt_status.h"

namespace orvex {

struct XrtHdoNode;

// One result of a response: a copy of the candidate's context, its album GDO (one reference) and
// the HDO of the values the library adds (one reference, may be absent).
struct ResponseEntry {
  char* context = nullptr;
  quor_gdo_handle_t gdo = nullptr;
  XrtHdoNode* hdo = nullptr;
};

// Behind a response GDO.
struct ResponseRecord {
  const char* context = nullptr;     // kCtxResponseMatch or kCtxResponseAlbum (constants)
  uint32_t count = 0;                // n
  ResponseEntry* entries = nullptr;  // n entries (zeroed until filled)
  char* range_start = nullptr;       // "1"
  char* range_end = nullptr;         // n in decimal
  char* range_count = nullptr;       // n in decimal
  // Passed on to the result GDOs made from this response. The user is held by the response GDO
  // (and by each result GDO) while it lives.
  quor_user_handle_t user = nullptr;
  uint32_t content_flags = 0;
};

// Behind a result GDO: its own copy of the context, one reference on the wrapped GDO and one on
// the HDO (either may be absent, not both).
struct ResultRecord {
  char* context = nullptr;
  quor_gdo_handle_t gdo = nullptr;
  XrtHdoNode* hdo = nullptr;
  quor_user_handle_t user = nullptr;
  uint32_t content_flags = 0;
};

// A response record with count zeroed entries and its range texts. 0x90820002 when out of memory.
Status response_record_create(uint32_t count, ResponseRecord** out_record);
// Releases every entry's texts and references, then the record. NULL accepted.
void response_record_free(ResponseRecord* record);

// Creates the response GDO over record, which it takes in every case (freed on failure).
Status response_gdo_create(ResponseRecord* record, quor_gdo_handle_t* out_gdo);

// Creates a result GDO over a context, a wrapped GDO and an HDO; it takes its own references on
// gdo and hdo (the caller keeps its own). gdo and hdo must not both be absent (0x10820003).
Status result_gdo_create(const char* context, quor_gdo_handle_t gdo, XrtHdoNode* hdo,
                         quor_user_handle_t user, uint32_t content_flags,
                         quor_gdo_handle_t* out_gdo);

}  // namespace orvex
