// Format against snprintf of the same format and values, each producing a std::string, measured
// in the same run; the ratio Format / snprintf of each pair is printed after the table.
//  - "%d: %s" with an integer and a string (the debug log's and the notifier's common shape);
//  - "%.2f" of a double;
//  - a format without specifiers (the copy-only fast path).
#include "Platform/Format.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

using namespace qx;

namespace {

const std::string kText = "worker thread";
const std::string kIntString = "%d: %s";
const std::string kFixed = "%.2f";
const std::string kPlain = "a line without specifiers";

std::string Snprintf(const char* fmt, auto... args) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, static_cast<std::size_t>(n));
}

void BM_IntString_Format(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::string s = Format(kIntString, {i++, kText});
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_IntString_Format);

void BM_IntString_Snprintf(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::string s = Snprintf(kIntString.c_str(), i++, kText.c_str());
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_IntString_Snprintf);

void BM_Fixed_Format(benchmark::State& state) {
  double x = 1234.5678;
  for (auto _ : state) {
    std::string s = Format(kFixed, {x});
    x += 0.25;
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Fixed_Format);

void BM_Fixed_Snprintf(benchmark::State& state) {
  double x = 1234.5678;
  for (auto _ : state) {
    std::string s = Snprintf(kFixed.c_str(), x);
    x += 0.25;
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Fixed_Snprintf);

void BM_Plain_Format(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = Format(kPlain, {});
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Plain_Format);

void BM_Plain_Snprintf(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = Snprintf("%s", kPlain.c_str());
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Plain_Snprintf);

// Prints the table as usual and remembers each run's time per iteration for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        FTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }

  void PrintRatios() const {
    for (const char* pair : {"IntString", "Fixed", "Plain"}) {
      auto ours = FTimes.find(std::string("BM_") + pair + "_Format");
      auto peer = FTimes.find(std::string("BM_") + pair + "_Snprintf");
      if (ours == FTimes.end() || peer == FTimes.end() || peer->second <= 0) continue;
      std::printf("ratio %-10s Format / snprintf = %.2f\n", pair, ours->second / peer->second);
    }
  }

 private:
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatios();
  return 0;
}
