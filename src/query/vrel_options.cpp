// Query options: the key table with its letter-case rule, the accepted values and where each
// option is stored, and the two exports that set and read them.
#include "query/vrel_options.h"

#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitModule;

constexpr ExportEntry kApiOptionSet{"quor_orvexfile_query_option_set", kUnitModule};
constexpr ExportEntry kApiOptionGet{"quor_orvexfile_query_option_get", kUnitModule};

constexpr const char* kLookupModes[] = {QUOR_LOOKUPMODE_ONLINE, QUOR_LOOKUPMODE_ONLINE_NOCACHE,
                                        QUOR_LOOKUPMODE_ONLINE_NORCACHE, QUOR_LOOKUPMODE_LOCAL};

// Reading a content bit or online processing gives one of these two texts, whatever wording was
// used to set it.
constexpr const char* kTrueText = "1";
constexpr const char* kFalseText = "0";

enum class OptionKind {
  kLookupMode,        // lookup mode field
  kContent,           // one content bit
  kBatchSize,         // option map, 1 to 2147483647
  kThreadPriority,    // option map, -5 to 3
  kResultLimit,       // option map, not 0
  kText,              // option map, any text
  kOnlineProcessing,  // online processing field
};

struct OptionKey {
  const char* key;
  OptionKind kind;
  // Applies to the key's name in find_key, not to the option's value.
  bool ignore_case;
  // Zero for options that are not content bits. Several keys may share one bit, and then the last
  // set wins: turning the sonic key on and the playlist key off leaves CONTENT_SONIC clear, and
  // the DSP, sonic and playlist keys all read "0".
  uint32_t content_bit;
};

// In the order set and get try them.
constexpr OptionKey kOptionKeys[] = {
    {QUOR_VREL_OPTION_LOOKUPMODE, OptionKind::kLookupMode, true, 0},
    {QUOR_VREL_OPTION_ENABLE_CLASSICAL, OptionKind::kContent, true, CONTENT_CLASSICAL},
    {QUOR_VREL_OPTION_ENABLE_ALTNAMES, OptionKind::kContent, true, CONTENT_ALTNAMES},
    {QUOR_VREL_OPTION_ENABLE_GLOBALIDS, OptionKind::kContent, true, CONTENT_GLOBALIDS},
    {QUOR_VREL_OPTION_ENABLE_DSP, OptionKind::kContent, true, CONTENT_SONIC},
    {QUOR_VREL_OPTION_ENABLE_SONIC, OptionKind::kContent, true, CONTENT_SONIC},
    {QUOR_VREL_OPTION_ENABLE_PLAYLIST, OptionKind::kContent, true, CONTENT_SONIC},
    {QUOR_VREL_OPTION_ENABLE_LINK, OptionKind::kContent, true, CONTENT_XIDS},
    {QUOR_VREL_OPTION_ENABLE_XIDS, OptionKind::kContent, true, CONTENT_XIDS},
    {QUOR_VREL_OPTION_ENABLE_CONTENT, OptionKind::kContent, true, CONTENT_XIDS},
    {QUOR_QUERY_OPTION_ENABLE_AIM, OptionKind::kContent, true, CONTENT_AIM},
    {QUOR_VREL_OPTION_BATCH_SIZE, OptionKind::kBatchSize, false, 0},
    {QUOR_VREL_OPTION_THREAD_PRIORITY, OptionKind::kThreadPriority, false, 0},
    {QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, OptionKind::kResultLimit, false, 0},
    {QUOR_VREL_PREFERRED_LANG, OptionKind::kText, false, 0},
    {QUOR_VREL_OPTION_ONLINE_PROCESSING, OptionKind::kOnlineProcessing, false, 0},
    {QUOR_VREL_OPTION_PREFERRED_XID, OptionKind::kText, false, 0},
};

// The first entry that matches wins. A null or unknown key gives null, and the caller decides
// whether that is an error.
const OptionKey* find_key(const char* key) {
  if (key == nullptr) return nullptr;
  for (const OptionKey& entry : kOptionKeys) {
    if (xrt_string_equal(key, entry.key, entry.ignore_case)) return &entry;
  }
  return nullptr;
}

// The caller passes its own __LINE__, so the log record shows which check turned the option down.
Status refuse(uint32_t line) {
  Status status = QUOR_ORVEXFILE_E_INVALID_ARG;
  log_failure(line, kUnitModule, status);
  return status;
}

// Whether a text option's value is accepted. Every text option needs a text; the numbers are
// read as the runtime's decimal conversion reads them.
bool accepted(OptionKind kind, const char* value) {
  if (value == nullptr) return false;
  switch (kind) {
    case OptionKind::kBatchSize:
      // The signed cast sets the upper bound: 2147483647 passes, while 2147483648 turns into
      // -2147483648 and fails together with 0.
      return static_cast<int32_t>(xrt_string_to_uint(value)) >= 1;
    case OptionKind::kThreadPriority: {
      int32_t priority = xrt_string_to_int(value);
      // Both ends are included: -5 and 3 pass, -6 and 4 are refused.
      return priority >= -5 && priority <= 3;
    }
    case OptionKind::kResultLimit:
      return xrt_string_to_uint(value) != 0;
    // Of the kinds query_option_set sends here, only kText arrives at this case, and an empty text
    // is accepted too.
    default:
      return true;
  }
}

}  // namespace

// Returns the table's own pointer rather than the caller's. The query keeps that pointer, so it
// must outlive the text passed in. The comparison respects letter case, and an unknown mode gives
// null.
const char* lookup_mode_text(const char* text) {
  for (const char* mode : kLookupModes) {
    if (xrt_string_equal(text, mode, false)) return mode;
  }
  return nullptr;
}

Status query_option_set(Query* query, const char* key, const char* value) {
  if (query == nullptr) return refuse(__LINE__);
  const OptionKey* entry = find_key(key);
  // A null key ends here as well, since find_key gives null for it. Setting an unlisted key is
  // refused, while reading one falls through to the map.
  if (entry == nullptr) return refuse(__LINE__);
  switch (entry->kind) {
    case OptionKind::kLookupMode: {
      const char* mode = lookup_mode_text(value);
      if (mode == nullptr) return refuse(__LINE__);
      // Paired with the acquire load in query_option_get. A single pointer is swapped, so a reader
      // sees either the old mode or the new one.
      query->lookup_mode.store(mode, std::memory_order_release);
      return kOk;
    }
    // No value is refused for this kind: whatever xrt_string_to_bool does not read as true clears
    // the bit.
    case OptionKind::kContent:
      // One atomic OR or AND, so that two threads setting different bits lose neither.
      if (xrt_string_to_bool(value)) {
        query->content_flags.fetch_or(entry->content_bit, std::memory_order_acq_rel);
      } else {
        query->content_flags.fetch_and(~entry->content_bit, std::memory_order_acq_rel);
      }
      return kOk;
    case OptionKind::kOnlineProcessing:
      query->online_processing.store(xrt_string_to_bool(value) ? 1u : 0u,
                                     std::memory_order_release);
      return kOk;
    default: {
      // Checked before the map is touched, so a refused value leaves the earlier setting in place.
      if (!accepted(entry->kind, value)) return refuse(__LINE__);
      // Stored under the table's key. The kinds that get here match with exact letter case, so
      // this is the same text the caller gave and a later read with that key finds it.
      Status status = xrt_stringmap_set(query->options, entry->key, value);
      // ORVEX_FAIL is used for its record alone; the caller gets the map's status unchanged.
      if (!status.ok()) ORVEX_FAIL(status).ignore();
      return status;
    }
  }
}

Status query_option_get(Query* query, const char* key, const char** out_value) {
  // The key is tested here because an unmatched key goes on to the map lookup instead of being
  // refused.
  if (query == nullptr || key == nullptr || out_value == nullptr) return refuse(__LINE__);
  const OptionKey* entry = find_key(key);
  const char* value = nullptr;
  if (entry != nullptr && entry->kind == OptionKind::kLookupMode) {
    value = query->lookup_mode.load(std::memory_order_acquire);
  } else if (entry != nullptr && entry->kind == OptionKind::kContent) {
    // The answer reflects the shared bit, so a key can read "1" although only another key with the
    // same bit was set.
    bool set = (query->content_flags.load(std::memory_order_acquire) & entry->content_bit) != 0;
    value = set ? kTrueText : kFalseText;
  } else if (entry != nullptr && entry->kind == OptionKind::kOnlineProcessing) {
    value = query->online_processing.load(std::memory_order_acquire) != 0 ? kTrueText : kFalseText;
  } else {
    // Every other key, listed or not, is read from the map under exactly the key given.
    Status status = xrt_stringmap_get(query->options, key, 0, &value);
    if (!status.ok()) {
      // A status that is neither success nor a failure goes back without a record. On both paths
      // the caller's output is left untouched.
      if (status.failed()) ORVEX_FAIL(status).ignore();
      return status;
    }
  }
  *out_value = value;
  return kOk;
}

// Reads the map alone, with the exact key. The lookup mode, content bits and online processing are
// not found this way, because query_option_set keeps them in fields of the query. A missing option
// and a null query both give null, with nothing recorded here.
const char* query_option_text(Query* query, const char* key) {
  if (query == nullptr) return nullptr;
  const char* value = nullptr;
  if (!xrt_stringmap_get(query->options, key, 0, &value).ok()) return nullptr;
  return value;
}

}  // namespace orvex

using orvex::CallFrame;
using orvex::Status;

extern "C" {

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_option_set(
    quor_orvexfile_query_handle_t query, const char* key, const char* value) {
  return orvex::run_export(orvex::kApiOptionSet, [&](const CallFrame& frame) -> Status {
    // The handle is checked against the query magic before the cast below, which would otherwise
    // treat any pointer as a Query. Key and value are left to query_option_set to judge.
    ORVEX_TRY(frame.handle(query, orvex::kQueryMagic));
    return orvex::query_option_set(reinterpret_cast<orvex::Query*>(query), key, value);
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_option_get(
    quor_orvexfile_query_handle_t query, const char* key, const char** out_value) {
  return orvex::run_export(orvex::kApiOptionGet, [&](const CallFrame& frame) -> Status {
    // The pointers are tested before the handle, so a call with both a null key and a bad handle
    // is reported for its arguments.
    ORVEX_TRY(CallFrame::require(key != nullptr && out_value != nullptr));
    ORVEX_TRY(frame.handle(query, orvex::kQueryMagic));
    return orvex::query_option_get(reinterpret_cast<orvex::Query*>(query), key, out_value);
  });
}

}  // extern "C"
