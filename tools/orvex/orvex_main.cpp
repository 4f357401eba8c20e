// orvex: the command-line host of the library. It creates a manager, starts the library's
// packages it needs and runs one subcommand.
#include <sched.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "chromaprint_dsp.h"
#include "orvex_tool.h"
#include "quor_manager.h"
#include "support/xrt_package.h"
#include "text/xrt_paths.h"

namespace orvex::tool {

int report_failure(const std::string& what, uint32_t status) {
  std::fprintf(stderr, "orvex: %s failed: status 0x%08" PRIX32 "\n", what.c_str(), status);
  return kExitFailure;
}

int report_usage(const CLI::App& command, const std::string& message) {
  std::cerr << "orvex: " << message << "\n" << command.help();
  return kExitUsage;
}

namespace {

// The slot behind the manager's local lookup component.
std::mutex local_lookup_mutex;
quor_manager_component_t local_lookup{nullptr, nullptr};
quor_manager_context_t* tool_manager = nullptr;

// Timing of lookups: while a counter is set, each table the slot hands out is a copy of the
// component's whose execute adds the time it took to the counter. Every table of the one
// component shares its execute, so the copy keeps it beside the counter.
std::atomic<std::atomic<uint64_t>*> lookup_nanoseconds{nullptr};
std::atomic<quor_status_t (*)(quor_lookup_handle_t, quor_user_handle_t)> timed_inner_execute{
    nullptr};

struct TimedLookupTable {
  quor_lookup_interface_t table;  // first: the library holds the address of this member
  const quor_lookup_interface_t* inner;
};

quor_status_t timed_release(const quor_lookup_interface_t* table) {
  const auto* timed = reinterpret_cast<const TimedLookupTable*>(table);
  const quor_status_t status = timed->inner->release(timed->inner);
  delete timed;
  return status;
}

quor_status_t timed_capabilities(const quor_lookup_interface_t* table, uint32_t* out_flags) {
  const auto* timed = reinterpret_cast<const TimedLookupTable*>(table);
  return timed->inner->get_capabilities(timed->inner, out_flags);
}

quor_status_t timed_execute(quor_lookup_handle_t lookup, quor_user_handle_t user) {
  const auto start = std::chrono::steady_clock::now();
  const quor_status_t status = timed_inner_execute.load()(lookup, user);
  std::atomic<uint64_t>* counter = lookup_nanoseconds.load();
  if (counter != nullptr) {
    counter->fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
  }
  return status;
}

quor_status_t local_lookup_create(void* /*factory_context*/, uint32_t flags,
                                  const void** out_table) {
  quor_manager_component_t component;
  {
    std::lock_guard<std::mutex> guard(local_lookup_mutex);
    component = local_lookup;
  }
  if (component.create == nullptr) return QUOR_MANAGER_E_NOT_FOUND;
  const void* made = nullptr;
  const quor_status_t status = component.create(component.context, flags, &made);
  if (status != 0) return status;
  const auto* inner = static_cast<const quor_lookup_interface_t*>(made);
  if (lookup_nanoseconds.load() == nullptr || inner->execute == nullptr) {
    *out_table = made;
    return 0;
  }
  timed_inner_execute.store(inner->execute);
  auto* timed = new TimedLookupTable{*inner, inner};
  timed->table.release = timed_release;
  timed->table.get_capabilities = timed_capabilities;
  timed->table.execute = timed_execute;
  *out_table = &timed->table;
  return 0;
}

// Writes one log record to stderr as a line: the debug trace as it stands, other records with
// their unit and line. The format comes from the library's log calls, checked there.
__attribute__((format(printf, 5, 6))) void log_to_stderr(uint32_t line, const char* unit,
                                                         uint32_t level, uint32_t /*package_word*/,
                                                         const char* format, ...) {
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (level == QUOR_LOG_LEVEL_TRACE) {
    std::fprintf(stderr, "%s\n", text);
  } else {
    std::fprintf(stderr, "orvex: %s %s:%" PRIu32 ": %s\n",
                 level == QUOR_LOG_LEVEL_ERROR ? "error" : "warning", unit != nullptr ? unit : "",
                 line, text);
  }
}

// The package of the library's debug trace.
constexpr uint32_t kDebugTracePackage = 0xD0;

// The configuration of the tool's manager, in one place: the local lookup slot, the fingerprint
// component plugged in (Chromaprint, default settings), and logging: off, unless ORVEX_DEBUG_TRACE
// is set in the environment, when the library's debug trace and every package's errors and warnings
// go to stderr (for working out why a file was identified as it was).
void configure_manager(quor_manager_config_t* config) {
  quor_manager_config_init(config);
  const char* trace = std::getenv("ORVEX_DEBUG_TRACE");
  if (trace != nullptr && *trace != '\0' && std::string(trace) != "0") {
    config->log_function = log_to_stderr;
    for (uint32_t& mask : config->log_masks) mask = QUOR_LOG_LEVEL_ERROR | QUOR_LOG_LEVEL_WARNING;
    config->log_masks[kDebugTracePackage] |= QUOR_LOG_LEVEL_TRACE;
  }
  quor_dsp_chromaprint_plug(config, nullptr);  // the fingerprint component, default settings
  config->lookup_local = quor_manager_component_t{local_lookup_create, nullptr};
}

// A manager with the packages of text matching started: containers (the caches and path maps)
// and paths. Stopped and destroyed in reverse order.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (paths_) xrt_paths_shutdown().ignore();
    if (datatypes_) xrt_datatypes_shutdown().ignore();
    if (context_ != nullptr) quor_manager_destroy(context_);
    tool_manager = nullptr;
  }

  // 0 or the failing status.
  uint32_t start() {
    quor_manager_config_t config;
    configure_manager(&config);
    uint32_t status = quor_manager_create(&config, &context_);
    if (status != 0) return status;
    tool_manager = context_;
    status = xrt_datatypes_initialize().code();
    if (status != 0) return status;
    datatypes_ = true;
    status = xrt_paths_initialize().code();
    if (status != 0) return status;
    paths_ = true;
    return 0;
  }

 private:
  quor_manager_context_t* context_ = nullptr;
  bool datatypes_ = false;
  bool paths_ = false;
};

}  // namespace

quor_manager_context_t* manager_context() { return tool_manager; }

unsigned usable_cores() {
  // hardware_concurrency counts every core of the machine, also those the process is kept off
  // (taskset, a container's CPU set); more threads than usable cores only add switching.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void set_local_lookup(const quor_manager_component_t& component) {
  std::lock_guard<std::mutex> guard(local_lookup_mutex);
  local_lookup = component;
}

void time_local_lookups(std::atomic<uint64_t>* nanoseconds) {
  lookup_nanoseconds.store(nanoseconds);
}

std::string default_catalogue_path() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    return std::string(data_home) + "/orvex/catalogue.db";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.local/share/orvex/catalogue.db";
  return "catalogue.db";
}

}  // namespace orvex::tool

namespace {

int run(int argc, char** argv) {
  using namespace orvex::tool;
  CLI::App app{"orvex: identify music files; look at what the matching sees", "orvex"};
  app.require_subcommand(1);
  int exit_status = kExitOk;
  add_text_commands(app, &exit_status);
  add_path_commands(app, &exit_status);
  add_catalogue_commands(app, &exit_status);
  add_identify_command(app, &exit_status);

  Session session;
  const uint32_t status = session.start();
  if (status != 0) return report_failure("start", status);

  // A failed parse prints its message and the usage of the subcommand concerned on stderr.
  app.failure_message(CLI::FailureMessage::help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error, std::cout, std::cerr);
    return code == 0 ? kExitOk : kExitUsage;  // help asked for, or invalid arguments
  }
  return exit_status;
}

}  // namespace

// Anything a subcommand throws (out of memory in the standard library, a JSON error) ends the
// program with a message and the failure status instead of terminate().
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvex: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "orvex: unexpected failure\n");
  }
  return orvex::tool::kExitFailure;
}
