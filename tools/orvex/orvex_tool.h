// Shared pieces of the orvex tool's subcommands: the session (a manager with the library's
// packages started) and the exit statuses.
#pragma once

#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdint>
#include <string>

#include "quor_manager.h"

namespace orvex::tool {

// Exit statuses: 0 success, 1 a library failure, 2 invalid arguments.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints "orvex: <what> failed: status 0x........" on stderr and returns kExitFailure.
int report_failure(const std::string& what, uint32_t status);
// Prints "orvex: <message>" and the subcommand's usage on stderr and returns kExitUsage.
int report_usage(const CLI::App& command, const std::string& message);

// The manager of the tool, made before the command line is read (every subcommand runs on it).
quor_manager_context_t* manager_context();

// The local lookup component the manager serves for lookup flag 2. The manager is made before a
// subcommand knows which catalogue it opens, so the manager is given a slot that forwards to the
// component set here; while the slot is empty the manager answers as for a component that is not
// configured. Set it before the library is initialized and clear it ({nullptr, nullptr}) after
// the library has shut down.
void set_local_lookup(const quor_manager_component_t& component);

// While nanoseconds is set, the time the local lookup component spends executing lookups is added
// to it (for tables made from then on). nullptr stops the timing.
void time_local_lookups(std::atomic<uint64_t>* nanoseconds);

// The catalogue orvex identify reads when none is given: $XDG_DATA_HOME/orvex/catalogue.db, else
// ~/.local/share/orvex/catalogue.db ("catalogue.db" in the working folder without a home).
std::string default_catalogue_path();

// The number of cores this process may run on (its CPU affinity, as nproc counts them; at least
// 1): the default number of threads and queries of the subcommands.
unsigned usable_cores();

// The subcommand groups. Each adds its subcommands to app; a subcommand that runs stores its
// exit status in *exit_status.
void add_text_commands(CLI::App& app, int* exit_status);
void add_path_commands(CLI::App& app, int* exit_status);
void add_catalogue_commands(CLI::App& app, int* exit_status);
void add_identify_command(CLI::App& app, int* exit_status);

}  // namespace orvex::tool
