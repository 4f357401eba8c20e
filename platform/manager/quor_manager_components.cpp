// Component tables handed out by get_interface. The manager gives the caller a copy of the
// component's table whose release (and, for lookups, get_capabilities, which also receives the
// table) goes through the manager first, so it knows which tables are still held. The copy lives
// in the counted memory service: a table never released shows up as a leaked block.
#include <mutex>

#include "quor_manager.h"
#include "quor_manager_internal.h"

namespace orvex::manager {
namespace {

struct LookupWrap {
  quor_lookup_interface_t table;  // first: the address handed out is the wrapper's
  const quor_lookup_interface_t* inner;
  const void* key;
  LookupWrap* next;
};

struct DspWrap {
  quor_dsp_interface_t table;
  const quor_dsp_interface_t* inner;
  const void* key;
  DspWrap* next;
};

std::mutex g_wrap_mutex;
AddressMap<LookupWrap> g_lookup_wraps;
AddressMap<DspWrap> g_dsp_wraps;

const quor_lookup_interface_t* lookup_inner(const quor_lookup_interface_t* table) {
  std::lock_guard<std::mutex> guard(g_wrap_mutex);
  const LookupWrap* wrap = g_lookup_wraps.find(table);
  return wrap != nullptr ? wrap->inner : nullptr;
}

quor_status_t lookup_wrap_release(const quor_lookup_interface_t* table) {
  LookupWrap* wrap = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_wrap_mutex);
    wrap = g_lookup_wraps.remove(table);
  }
  if (wrap == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  const quor_lookup_interface_t* inner = wrap->inner;
  quor_mem_free(wrap);
  return inner->release != nullptr ? inner->release(inner) : 0;
}

quor_status_t lookup_wrap_capabilities(const quor_lookup_interface_t* table, uint32_t* out_flags) {
  const quor_lookup_interface_t* inner = lookup_inner(table);
  if (inner == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  return inner->get_capabilities(inner, out_flags);
}

quor_status_t dsp_wrap_release(const quor_dsp_interface_t* table) {
  DspWrap* wrap = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_wrap_mutex);
    wrap = g_dsp_wraps.remove(table);
  }
  if (wrap == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  const quor_dsp_interface_t* inner = wrap->inner;
  quor_mem_free(wrap);
  return inner->release != nullptr ? inner->release(inner) : 0;
}

}  // namespace

quor_status_t wrap_lookup_table(const quor_lookup_interface_t* inner, const void** out_table) {
  auto* wrap = static_cast<LookupWrap*>(quor_mem_alloc(sizeof(LookupWrap)));
  if (wrap == nullptr) {
    if (inner->release != nullptr) static_cast<void>(inner->release(inner));
    return QUOR_MANAGER_E_NO_MEMORY;
  }
  wrap->table = *inner;
  wrap->table.release = lookup_wrap_release;
  if (inner->get_capabilities != nullptr) wrap->table.get_capabilities = lookup_wrap_capabilities;
  wrap->inner = inner;
  wrap->key = &wrap->table;
  wrap->next = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_wrap_mutex);
    g_lookup_wraps.insert(wrap);
  }
  *out_table = &wrap->table;
  return 0;
}

quor_status_t wrap_dsp_table(const quor_dsp_interface_t* inner, const void** out_table) {
  auto* wrap = static_cast<DspWrap*>(quor_mem_alloc(sizeof(DspWrap)));
  if (wrap == nullptr) {
    if (inner->release != nullptr) static_cast<void>(inner->release(inner));
    return QUOR_MANAGER_E_NO_MEMORY;
  }
  wrap->table = *inner;
  wrap->table.release = dsp_wrap_release;
  wrap->inner = inner;
  wrap->key = &wrap->table;
  wrap->next = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_wrap_mutex);
    g_dsp_wraps.insert(wrap);
  }
  *out_table = &wrap->table;
  return 0;
}

uint32_t component_tables_held() {
  std::lock_guard<std::mutex> guard(g_wrap_mutex);
  return static_cast<uint32_t>(g_lookup_wraps.size() + g_dsp_wraps.size());
}

}  // namespace orvex::manager
