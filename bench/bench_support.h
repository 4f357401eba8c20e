// Set-up shared by the benchmark programs: a failed set-up step stops the program (a measurement
// of a half-made state means nothing), a session of manager, module and user, and the same over
// the scripted lookup service.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lookup/scripted_lookup.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"

namespace bench {

// Stops the program with what failed when condition is false.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "benchmark set-up: %s failed\n", what);
    std::abort();
  }
}

// A manager made from config, the module initialized on it and one user. shutdown releases the
// user and shuts the module down; the destructor does so when it has not been done, then destroys
// the manager.
struct Session {
  quor_manager_context_t* context = nullptr;
  quor_user_handle_t user = nullptr;

  explicit Session(const quor_manager_config_t& config) {
    require(quor_manager_create(&config, &context) == 0, "quor_manager_create");
    require(quor_orvexfile_initialize(context) == 0, "quor_orvexfile_initialize");
    require(quor_manager_user_create(&user) == 0, "quor_manager_user_create");
  }
  ~Session() {
    shutdown();
    require(quor_manager_destroy(context) == 0, "quor_manager_destroy");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void shutdown() {
    if (user == nullptr) return;
    require(quor_manager_user_release(user) == 0, "quor_manager_user_release");
    user = nullptr;
    require(quor_orvexfile_shutdown() == 0, "quor_orvexfile_shutdown");
  }
};

// The manager's default configuration without a DSP component (benchmarks of the library's own
// work, fed with ready answers).
inline quor_manager_config_t config_without_dsp() {
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  config.dsp.create = nullptr;
  return config;
}

// The manager's configuration with the scripted service as its online lookup component.
inline quor_manager_config_t scripted_config(orvex::platform::ScriptedLookup& service,
                                             uint32_t capabilities) {
  service.set_capabilities(capabilities);
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  config.lookup_online = service.component();
  return config;
}

// A session whose online lookup service is the scripted one, with the given capabilities. Its
// answers are GDOs of the manager: they are released after the module's shutdown, before the
// manager goes.
struct ScriptedSession {
  orvex::platform::ScriptedLookup service;
  Session session;

  explicit ScriptedSession(uint32_t capabilities)
      : session(scripted_config(service, capabilities)) {}
  ~ScriptedSession() {
    session.shutdown();
    service.clear_responses();
  }
  ScriptedSession(const ScriptedSession&) = delete;
  ScriptedSession& operator=(const ScriptedSession&) = delete;
};

}  // namespace bench
