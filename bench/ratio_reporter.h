// A console reporter that also keeps each benchmark's real time per iteration, so that a program
// can print ratios between its own path and its peers measured in the same run: the median of the
// repetitions when there are several, else the single run. Benchmarks are known by their name
// with their arguments ("BM_HashtableFind_xrt/1000/16").
//
// print_ratios() prints the ratio of every benchmark named *_xrt* to its peer of the same name
// with _std; a peer that takes fewer arguments is found by dropping trailing arguments
// (BM_HashtableFind_xrt/1000/16 pairs with BM_HashtableFind_std/1000). Programs with other peers
// read the times with seconds() and print their own ratios.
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
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (!median && medians_.count(name) != 0) continue;
      if (median) medians_[name] = true;
      seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (!run.report_label.empty()) labels_[name] = run.report_label;
    }
  }

  // Real seconds per iteration of the benchmark known by name; 0 when it did not run.
  [[nodiscard]] double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

  // One line per *_xrt* / *_std pair: the name (with the label the benchmark set), the two times
  // per iteration in nanoseconds and xrt / std.
  void print_ratios() const {
    bool header = false;
    for (const auto& [name, time] : seconds_) {
      const size_t at = name.find("_xrt");
      if (at == std::string::npos) continue;
      std::string peer = name;
      peer.replace(at, 4, "_std");
      auto found = seconds_.find(peer);
      while (found == seconds_.end() && peer.rfind('/') != std::string::npos) {
        peer.erase(peer.rfind('/'));
        found = seconds_.find(peer);
      }
      if (found == seconds_.end() || found->second <= 0) continue;
      if (!header) {
        std::printf("\n%-44s %14s %14s %8s\n", "xrt benchmark", "xrt ns", "std ns", "xrt/std");
        header = true;
      }
      auto label = labels_.find(name);
      const std::string shown = label == labels_.end() ? name : name + " " + label->second;
      std::printf("%-44s %14.1f %14.1f %8.2f\n", shown.c_str(), time * 1e9, found->second * 1e9,
                  time / found->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, bool> medians_;
  std::map<std::string, std::string> labels_;  // the label a benchmark set, shown beside its name
};

}  // namespace bench
