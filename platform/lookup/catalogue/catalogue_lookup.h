// The local catalogue as a lookup component: "_quor_lookup_interface" over one catalogue file,
// for the manager to serve for lookup flag 2 ("quor_lookupmode_local").
//
//   std::unique_ptr<CatalogueLookup> catalogue;
//   StoreResult opened = CatalogueLookup::open("music.db", &catalogue);
//   quor_manager_config_t config;
//   quor_manager_config_init(&config);
//   config.lookup_local = catalogue->component();
//
// The catalogue is opened read-only. Lookup handles may be used from several threads at once
// (one handle by one thread at a time); each execute answers its lookups from a connection of
// its own. Capabilities: TUI, MUI, TOC, text and fingerprint lookups.
#pragma once

#include <memory>
#include <string>

#include "lookup/catalogue/catalogue_service.h"
#include "lookup/catalogue/catalogue_store.h"
#include "quor_manager.h"

namespace orvex::catalogue {

inline constexpr uint32_t kCatalogueCapabilities = QUOR_LOOKUP_CAP_TUI | QUOR_LOOKUP_CAP_MUI |
                                                   QUOR_LOOKUP_CAP_TOC | QUOR_LOOKUP_CAP_TEXT |
                                                   QUOR_LOOKUP_CAP_FINGERPRINT;

class CatalogueLookup {
 public:
  // Opens the catalogue file read-only; a file that is not a catalogue, a damaged one or one of
  // another schema version is refused with a message.
  static StoreResult open(const std::string& path, std::unique_ptr<CatalogueLookup>* out);
  // Serves an already opened store (tests, tools).
  explicit CatalogueLookup(std::unique_ptr<CatalogueStore> store);
  // Tables handed out must be released, and handles too, before the component goes.
  ~CatalogueLookup();
  CatalogueLookup(const CatalogueLookup&) = delete;
  CatalogueLookup& operator=(const CatalogueLookup&) = delete;

  [[nodiscard]] quor_manager_component_t component();
  // The table itself (what the factory hands out).
  [[nodiscard]] const quor_lookup_interface_t* table() const;
  [[nodiscard]] CatalogueService& service();
  // Handles created and not yet released.
  [[nodiscard]] size_t lookups_live() const;

  static quor_status_t factory(void* context, uint32_t flags, const void** out_table);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvex::catalogue
