// Shared pieces of the orvex tool's subcommands: the session (a manager with the library's
// packages started) and the exit statuses.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace orvex::tool {

// Exit statuses: 0 success, 1 a library failure, 2 invalid arguments.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints "orvex: <what> failed: status 0x........" on stderr and returns kExitFailure.
int report_failure(const std::string& what, uint32_t status);
// Prints "orvex: <message>" and the subcommand's usage on stderr and returns kExitUsage.
int report_usage(const CLI::App& command, const std::string& message);

// The subcommand groups. Each adds its subcommands to app; a subcommand that runs stores its
// exit status in *exit_status.
void add_text_commands(CLI::App& app, int* exit_status);
void add_path_commands(CLI::App& app, int* exit_status);
void add_catalogue_commands(CLI::App& app, int* exit_status);

}  // namespace orvex::tool
