// Lookup options: opening the lookup service for a run, and the options every lookup carries
// (content requests, cache usage by lookup mode, preferred language and external-id provider).
#include "frame/module_state.h"
#include "lookup/vrel_lookup.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "support/xrt_error.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitLookup;

// Invalid argument of the lookups' own package; the exports report it as their invalid argument.
constexpr uint32_t kLookupInvalidArg = 0x90810001u;

// The lookup options a content flag adds, in the order they are sent.
struct ContentOption {
  uint32_t flag;
  const char* option;
};
constexpr ContentOption kContentOptions[] = {
    {CONTENT_XIDS, "quor_lookup_option_xids"},
    {CONTENT_XIDS, "quor_lookup_option_content"},
    {CONTENT_GLOBALIDS, "quor_lookup_option_globalids"},
    {CONTENT_CLASSICAL, "quor_lookup_option_class"},
    {CONTENT_ALTNAMES, "quor_lookup_option_alternates"},
    {CONTENT_SONIC, "quor_lookup_option_sonic"},
    {CONTENT_SONIC, "quor_lookup_option_playlist"},
    {CONTENT_AIM, "quor_lookup_option_aim"},
};

// Cache usage sent for each online lookup mode; the local mode sends none.
struct CacheUsage {
  const char* mode;
  const char* value;
};
constexpr CacheUsage kCacheUsages[] = {
    {QUOR_LOOKUPMODE_ONLINE, "quor_lookup_option_value_cache_default"},
    {QUOR_LOOKUPMODE_ONLINE_NOCACHE, "quor_lookup_option_value_nocache"},
    {QUOR_LOOKUPMODE_ONLINE_NORCACHE, "quor_lookup_option_value_cache_skip_read"},
};

// Query options passed on as they stand, and the lookup option each goes to.
struct ForwardedOption {
  const char* query_option;
  const char* lookup_option;
};
constexpr ForwardedOption kForwardedOptions[] = {
    {QUOR_VREL_PREFERRED_LANG, "quor_lookup_option_language"},
    {QUOR_VREL_OPTION_PREFERRED_XID, "quor_lookup_option_result_preferxid"},
};

// The mode texts are compared exactly: a user option that is no mode text matches none of them.
bool mode_is(const char* mode, const char* text) {
  return mode != nullptr && xrt_string_equal(mode, text, false);
}

}  // namespace

Status lookup_service_open(Query* query) {
  if (query == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  if (query->lookup != nullptr) {
    static_cast<void>(query->lookup->release(query->lookup));
    query->lookup = nullptr;
  }
  query->lookup_capabilities = 0;

  const quor_manager_context_t* context = module_context();
  if (context == nullptr || context->get_interface == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  }
  const char* mode = query->lookup_mode.load(std::memory_order_acquire);
  uint32_t flags =
      mode_is(mode, QUOR_LOOKUPMODE_LOCAL) ? QUOR_LOOKUP_FLAG_LOCAL : QUOR_LOOKUP_FLAG_ONLINE;
  if (query->online_processing.load(std::memory_order_acquire) != 0) {
    flags |= QUOR_LOOKUP_FLAG_ONLINE_PROCESSING;
  }
  const void* table = nullptr;
  Status status = context->get_interface(QUOR_IFACE_LOOKUP, flags, 0, &table);
  if (!status.ok()) return ORVEX_FAIL(status);
  if (table == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_UNSUPPORTED);
  query->lookup = static_cast<const quor_lookup_interface_t*>(table);

  // A service that cannot say what it offers is taken to offer nothing: every kind is then
  // skipped as not offered, and the run goes on.
  uint32_t capabilities = 0;
  Status read = query->lookup->get_capabilities(query->lookup, &capabilities);
  if (read.ok()) {
    query->lookup_capabilities = capabilities;
  } else {
    ORVEX_FAIL(read).ignore();
  }
  return kOk;
}

Status lookup_options_apply(Query* query, quor_lookup_handle_t handle, const char* ident,
                            bool with_content) {
  if (query == nullptr || handle == nullptr || xrt_string_is_empty(ident) ||
      query->lookup == nullptr) {
    return ORVEX_FAIL(kLookupInvalidArg);
  }
  const quor_lookup_interface_t* lookup = query->lookup;

  if (with_content) {
    const uint32_t content = query->content_flags.load(std::memory_order_acquire);
    for (const ContentOption& option : kContentOptions) {
      if ((content & option.flag) == 0) continue;
      Status status = lookup->option_set(handle, ident, option.option, "1");
      if (!status.ok()) return ORVEX_FAIL(status);
    }
  }

  const char* mode = query->lookup_mode.load(std::memory_order_acquire);
  for (const CacheUsage& usage : kCacheUsages) {
    if (!mode_is(mode, usage.mode)) continue;
    Status status =
        lookup->option_set(handle, ident, "quor_lookup_option_cache_usage", usage.value);
    if (!status.ok()) return ORVEX_FAIL(status);
    break;
  }

  if (query->options != nullptr) {
    for (const ForwardedOption& option : kForwardedOptions) {
      const char* value = nullptr;
      if (!xrt_stringmap_get(query->options, option.query_option, 0, &value).ok()) continue;
      if (value == nullptr) continue;
      Status status = lookup->option_set(handle, ident, option.lookup_option, value);
      if (!status.ok()) return ORVEX_FAIL(status);
    }
  }
  return kOk;
}

}  // namespace orvex
