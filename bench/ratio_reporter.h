// A console reporter that also prints, after the runs, the time ratio of every benchmark named
// *_xrt* to its peer of the same name with _std: the medians when the runs are repeated, else the
// single runs. A peer that takes fewer arguments is found by dropping trailing arguments
// (BM_HashtableFind_xrt/1000/16 pairs with BM_HashtableFind_std/1000).
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own console reporter does.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (!median && medians_.count(name) != 0) continue;
      if (median) medians_[name] = true;
      times_[name] = run.GetAdjustedRealTime();
      if (!run.report_label.empty()) labels_[name] = run.report_label;
    }
  }

  // One line per pair: the name (with the label the benchmark set), the two times (in the
  // benchmarks' unit) and xrt / std.
  void print_ratios() const {
    bool header = false;
    for (const auto& [name, time] : times_) {
      size_t at = name.find("_xrt");
      if (at == std::string::npos) continue;
      std::string peer = name;
      peer.replace(at, 4, "_std");
      auto found = times_.find(peer);
      while (found == times_.end() && peer.rfind('/') != std::string::npos) {
        peer.erase(peer.rfind('/'));
        found = times_.find(peer);
      }
      if (found == times_.end() || found->second <= 0) continue;
      if (!header) {
        std::printf("\n%-44s %14s %14s %8s\n", "xrt benchmark", "xrt time", "std time", "xrt/std");
        header = true;
      }
      auto label = labels_.find(name);
      std::string shown = label == labels_.end() ? name : name + " " + label->second;
      std::printf("%-44s %14.1f %14.1f %8.2f\n", shown.c_str(), time, found->second,
                  time / found->second);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
  std::map<std::string, std::string> labels_;  // the label a benchmark set, shown beside its name
};

}  // namespace bench
