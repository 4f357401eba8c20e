// Running the orvex tool from a test: a command line through the shell with its standard output
// and error kept apart, shell quoting, and the tool's own quoted path.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvex::testing {

struct CommandRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a command line through the shell; its standard error goes through a file in work.
inline CommandRun run(const std::string& command, const std::filesystem::path& work) {
  const std::filesystem::path err = work / "stderr.txt";
  CommandRun result;
  FILE* pipe = popen((command + " 2>" + quote(err.string())).c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = read_file(err);
  return result;
}

inline std::string orvex() { return quote(ORVEX_TOOL); }

}  // namespace orvex::testing
