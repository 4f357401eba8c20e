// xrt_snprintf against the C library's snprintf on the same formats and arguments: integers of
// both signs and 64 bits, hexadecimal with and without padding and prefix, short and long texts,
// padded fields, a precision on a text and a mixed line. Each case runs as BM_Format_xrt/<case>
// and BM_Format_std/<case>; after the runs the xrt/std time ratio of every case is printed.
//
// The formats and arguments are read through volatile pointers, so that the compiler cannot
// turn a C library call with constant arguments into something cheaper.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "quor_manager.h"
#include "support/xrt_format.h"
#include "support/xrt_package.h"
#include "support_main.h"

namespace {

using namespace orvex;

const std::string kLongText(200, 'l');     // fits the engine's stack buffer
const std::string kLongerText(1000, 'L');  // does not: the engine takes heap storage

struct Case {
  const char* name;
  const char* format;
};

// Case i of the table below formats these arguments, in this order.
const Case kCases[] = {
    {"int", "%d"},
    {"negative_int", "%d"},
    {"unsigned", "%u"},
    {"int64", "%lld"},
    {"hex", "%x"},
    {"hex_zero_padded", "%08X"},
    {"hex_prefixed", "%#x"},
    {"short_text", "%s"},
    {"long_text", "%s"},
    {"longer_text", "%s"},
    {"left_padded_text", "%-12s|"},
    {"padded_int", "%10d|"},
    {"text_precision", "%.3s"},
    {"mixed", "track %d of %d: %s - %s (%08x) [%5u]"},
};
constexpr int kCaseCount = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));

template <class Print>
size_t print_case(int index, char* buffer, size_t size, Print print) {
  const char* volatile format_slot = kCases[index].format;
  const char* format = format_slot;
  volatile int int_slot = 123456;
  volatile int negative_slot = -2147483647;
  volatile unsigned unsigned_slot = 4000000000u;
  volatile long long int64_slot = -1234567890123LL;
  volatile unsigned hex_slot = 0xDEADBEEFu;
  const char* volatile short_slot = "abc";
  const char* volatile long_slot = kLongText.c_str();
  const char* volatile longer_slot = kLongerText.c_str();
  switch (index) {
    case 0:
    case 11:
      return print(buffer, size, format, int_slot);
    case 1:
      return print(buffer, size, format, negative_slot);
    case 2:
      return print(buffer, size, format, unsigned_slot);
    case 3:
      return print(buffer, size, format, int64_slot);
    case 4:
    case 5:
      return print(buffer, size, format, hex_slot);
    case 6:
      return print(buffer, size, format, 255u);
    case 7:
    case 10:
    case 12:
      return print(buffer, size, format, short_slot);
    case 8:
      return print(buffer, size, format, long_slot);
    case 9:
      return print(buffer, size, format, longer_slot);
    default:
      return print(buffer, size, format, 3, 12, "A Song Title", "Some Artist", hex_slot,
                   unsigned_slot % 100000u);
  }
}

struct XrtPrint {
  template <class... Args>
  size_t operator()(char* buffer, size_t size, const char* format, Args... args) const {
    return xrt_snprintf(buffer, size, format, args...);
  }
};

struct StdPrint {
  template <class... Args>
  size_t operator()(char* buffer, size_t size, const char* format, Args... args) const {
    // The format is not a literal here on purpose (see the top of the file).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return static_cast<size_t>(std::snprintf(buffer, size, format, args...));
#pragma GCC diagnostic pop
  }
};

template <class Print>
void run(benchmark::State& state) {
  int index = static_cast<int>(state.range(0));
  state.SetLabel(kCases[index].name);
  char buffer[2048];
  for (auto _ : state) {
    size_t length = print_case(index, buffer, sizeof buffer, Print{});
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
  }
}

// Both sides must print the same text, or their times compare different work.
void check_same_output() {
  for (int i = 0; i < kCaseCount; ++i) {
    char ours[2048];
    char theirs[2048];
    print_case(i, ours, sizeof ours, XrtPrint{});
    print_case(i, theirs, sizeof theirs, StdPrint{});
    if (std::string(ours) != std::string(theirs)) {
      std::fprintf(stderr, "case %s differs: \"%s\" against \"%s\"\n", kCases[i].name, ours,
                   theirs);
      std::abort();
    }
  }
}

void BM_Format_xrt(benchmark::State& state) { run<XrtPrint>(state); }
void BM_Format_std(benchmark::State& state) { run<StdPrint>(state); }
BENCHMARK(BM_Format_xrt)->DenseRange(0, kCaseCount - 1);
BENCHMARK(BM_Format_std)->DenseRange(0, kCaseCount - 1);

}  // namespace

int main(int argc, char** argv) { return bench::support_main(argc, argv, check_same_output); }
