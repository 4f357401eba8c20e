// The main of the benchmarks of the support runtime: a manager and the container package started,
// the benchmarks run through the ratio reporter, their xrt / std ratios printed, everything
// stopped again. check runs before the benchmarks (a comparison that both sides compute the same
// thing, say); NULL for none.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

#include "quor_manager.h"
#include "ratio_reporter.h"
#include "support/xrt_package.h"

namespace bench {

inline int support_main(int argc, char** argv, void (*check)()) {
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  quor_manager_context_t* context = nullptr;
  if (quor_manager_create(&config, &context) != 0 || !orvex::xrt_datatypes_initialize().ok()) {
    std::fprintf(stderr, "cannot start the manager and the container package\n");
    return 1;
  }
  if (check != nullptr) check();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  orvex::xrt_datatypes_shutdown().ignore();
  quor_manager_destroy(context);
  return 0;
}

}  // namespace bench
