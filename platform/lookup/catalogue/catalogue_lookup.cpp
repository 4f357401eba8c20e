// The local catalogue as a lookup component. lookup_create receives no table, so each component
// takes one of a fixed number of slots and hands out a table whose functions are bound to it.
// A handle collects the lookups added to it; execute answers them all, one after the other, on
// the calling thread; response_get hands out a new reference on an answer.
#include "lookup/catalogue/catalogue_lookup.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "lookup/lookup_component_table.h"
#include "quor_gdo_builder.h"

namespace orvex::catalogue {

namespace {
// Turns the calls of the lookup table into work on handles. Creating a handle puts it in the live
// set; adding a lookup gives it an entry, whose request the data and option calls fill; executing
// passes each unanswered request to the service and keeps status and response for the later fetch.
// Calls that take a handle check it against the live set first. The mutex covers that set and not
// the contents of a handle, so a handle must be used by one thread at a time.
constexpr size_t kSlots = 8;
constexpr size_t kMaxLookupsPerHandle = 1000;
}  // namespace

struct CatalogueLookup::State {
  struct Entry {
    Request request;
    // Set by execute and cleared by new data; a response can be fetched only while it is true.
    bool answered = false;
    quor_status_t status = 0;
    platform::GdoRef response;
  };
  struct Handle {
    std::vector<std::pair<std::string, std::string>> shared_options;  // set without an ident
    // Entries are held by pointer, so an Entry* from find stays valid when the vector grows.
    std::vector<std::unique_ptr<Entry>> entries;
    size_t items = 0;
    Entry* find(const char* ident) {
      if (ident == nullptr) return nullptr;
      for (auto& e : entries) {
        if (e->request.ident == ident) return e.get();
      }
      return nullptr;
    }
  };

  explicit State(std::unique_ptr<CatalogueStore> store) : service(std::move(store)) {}

  CatalogueService service;
  size_t slot = kSlots;
  quor_lookup_interface_t table{};
  mutable std::mutex mutex;  // guards the set of live handles only, never held while answering
  std::set<Handle*> live;

  // The pointer is looked up, not followed, so a handle that was released or never created gives
  // NULL without its memory being touched. The lock ends on return, so no other thread may release
  // the handle while the caller works with it.
  Handle* find(quor_lookup_handle_t h) {
    auto* handle = reinterpret_cast<Handle*>(h);
    std::lock_guard<std::mutex> guard(mutex);
    return live.count(handle) != 0 ? handle : nullptr;
  }

  // Tables are the component's own and live as long as it does: releasing one frees nothing.
  quor_status_t on_release_table(const quor_lookup_interface_t* /*released*/) { return 0; }

  quor_status_t on_capabilities(uint32_t* out_flags) {
    if (out_flags == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    *out_flags = kCatalogueCapabilities;
    return 0;
  }

  quor_status_t on_create(uint32_t /*reserved_a*/, uint32_t /*reserved_b*/,
                          quor_lookup_handle_t* out) {
    if (out == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    auto handle = std::make_unique<Handle>();
    {
      std::lock_guard<std::mutex> guard(mutex);
      // The handle is registered while the unique_ptr still owns it, so it is freed if the insert
      // throws.
      live.insert(handle.get());
    }
    *out = reinterpret_cast<quor_lookup_handle_t>(handle.release());
    return 0;
  }

  quor_status_t on_add(quor_lookup_handle_t h, const char* type, const char* ident,
                       const char* /*tag*/, uint32_t /*grouping*/) {
    Handle* handle = find(h);
    if (handle == nullptr || type == nullptr || ident == nullptr || ident[0] == '\0') {
      return QUOR_MANAGER_E_INVALID_ARG;
    }
    // Later calls reach a lookup by its ident alone, so an ident may occur once per handle.
    if (handle->find(ident) != nullptr || handle->entries.size() >= kMaxLookupsPerHandle) {
      return QUOR_MANAGER_E_INVALID_ARG;
    }
    auto entry = std::make_unique<Entry>();
    entry->request.type = type;
    entry->request.ident = ident;
    handle->entries.push_back(std::move(entry));
    return 0;
  }

  quor_status_t on_data_add(quor_lookup_handle_t h, const char* ident, const char* key,
                            const char* value, uint32_t ordinal) {
    Handle* handle = find(h);
    Entry* entry = handle != nullptr ? handle->find(ident) : nullptr;
    if (entry == nullptr || key == nullptr || value == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    const std::string_view text(value);
    // The item count is shared by the data and options of all lookups of the handle; the byte
    // limit applies to each value.
    if (handle->items >= kMaxRequestItems || text.size() > kMaxValueBytes) {
      return QUOR_MANAGER_E_INVALID_ARG;
    }
    handle->items += 1;
    entry->request.data.push_back(RequestItem{key, std::string(text), ordinal});
    // New data makes the lookup due again: the next execute answers it anew, and until then
    // on_response_get refuses it.
    entry->answered = false;
    return 0;
  }

  quor_status_t on_option_set(quor_lookup_handle_t h, const char* ident, const char* key,
                              const char* value) {
    Handle* handle = find(h);
    if (handle == nullptr || key == nullptr || value == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    if (std::string_view(value).size() > kMaxValueBytes || handle->items >= kMaxRequestItems) {
      return QUOR_MANAGER_E_INVALID_ARG;
    }
    handle->items += 1;
    // An option without an ident applies to the whole handle, lookups added later included,
    // because it is merged in only at execute.
    if (ident == nullptr) {
      handle->shared_options.emplace_back(key, value);
      return 0;
    }
    Entry* entry = handle->find(ident);
    if (entry == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    entry->request.options.emplace_back(key, value);
    return 0;
  }

  quor_status_t on_execute(quor_lookup_handle_t h, quor_user_handle_t /*user*/) {
    Handle* handle = find(h);
    if (handle == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    for (auto& entry : handle->entries) {
      if (entry->answered) continue;
      // The request is copied so that the shared options do not pile up in the entry when it is
      // answered a second time.
      Request request = entry->request;
      // Shared options go in front: read_options lets a later value win, so a lookup's own option
      // overrides the shared one.
      request.options.insert(request.options.begin(), handle->shared_options.begin(),
                             handle->shared_options.end());
      // A lookup that fails does not stop the others or fail execute; its status is kept and
      // returned by on_response_get.
      entry->status = service.answer(request, entry->response.out());
      entry->answered = true;
    }
    return 0;
  }

  quor_status_t on_response_get(quor_lookup_handle_t h, const char* ident, quor_gdo_handle_t* out) {
    Handle* handle = find(h);
    Entry* entry = handle != nullptr ? handle->find(ident) : nullptr;
    if (entry == nullptr || out == nullptr || !entry->answered) return QUOR_MANAGER_E_INVALID_ARG;
    if (entry->status != 0) return entry->status;
    // The caller gets a reference of its own to release, while the entry keeps the one it holds.
    // *out is written only when the reference was taken.
    const quor_status_t status = platform::gdo_addref(entry->response.get());
    if (status == 0) *out = entry->response.get();
    return status;
  }

  quor_status_t on_lookup_release(quor_lookup_handle_t h) {
    auto* handle = reinterpret_cast<Handle*>(h);
    {
      std::lock_guard<std::mutex> guard(mutex);
      // The erase decides who frees the handle: a second release finds nothing and is refused. The
      // delete follows outside the lock, so other threads do not wait for it.
      if (live.erase(handle) == 0) return QUOR_MANAGER_E_INVALID_ARG;
    }
    delete handle;
    return 0;
  }
};

namespace {
using Table = platform::LookupComponentTable<CatalogueLookup::State, kSlots>;
}  // namespace

StoreResult CatalogueLookup::open(const std::string& path, std::unique_ptr<CatalogueLookup>* out) {
  std::unique_ptr<CatalogueStore> store;
  StoreResult result = open_sqlite_store(path, OpenMode::kReadOnly, &store);
  if (!result.ok()) return result;
  *out = std::make_unique<CatalogueLookup>(std::move(store));
  return StoreResult::success();
}

CatalogueLookup::CatalogueLookup(std::unique_ptr<CatalogueStore> store)
    : state_(std::make_unique<State>(std::move(store))) {
  // The slot is bound to the address of the State, which stays the same because the State is held
  // by pointer.
  state_->slot = Table::claim(state_.get(), "CatalogueLookup");
  state_->table = Table::table(state_->slot);
}

CatalogueLookup::~CatalogueLookup() {
  // The slot is given up before the handles are freed. The live set is read here without the
  // mutex, so no other thread may still be using the component.
  Table::vacate(state_->slot);
  for (State::Handle* handle : state_->live) delete handle;
}

quor_manager_component_t CatalogueLookup::component() {
  // The component passes itself as the factory's context, so it has to outlive the use of what
  // this returns.
  return quor_manager_component_t{&CatalogueLookup::factory, this};
}

const quor_lookup_interface_t* CatalogueLookup::table() const { return &state_->table; }

CatalogueService& CatalogueLookup::service() { return state_->service; }

size_t CatalogueLookup::lookups_live() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->live.size();
}

quor_status_t CatalogueLookup::factory(void* context, uint32_t /*flags*/, const void** out_table) {
  if (context == nullptr || out_table == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  *out_table = static_cast<CatalogueLookup*>(context)->table();
  return 0;
}

}  // namespace orvex::catalogue
