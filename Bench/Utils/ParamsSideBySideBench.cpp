// The parameter pack and its peer in alternating chunks of one run, each chunk timed on its own,
// so that both meet the same states of this shared machine (whose speed changes by up to a factor
// of two from one second to the next): the counters ours_ns and peer_ns give both times per
// round (the report's side-by-side row) and ratio their quotient. QxUtilsBench measures the two
// sides as benchmarks of their own.
#include "Bench/Utils/ParamsRounds.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace qx::bench;

namespace {

// kChunk rounds take about 80 microseconds a side, far shorter than the machine's changes of
// state, and long enough that reading the clock costs nothing that shows.
constexpr int kChunk = 1024;

void BM_ParamsAlternating_Pack(benchmark::State& state) {
  using TClock = std::chrono::steady_clock;
  TPackRound pack;
  TVectorOfVariantRound peer;
  TClock::duration packTime{}, peerTime{};
  for (auto _ : state) {
    const auto t0 = TClock::now();
    for (int k = 0; k < kChunk; ++k) pack();
    const auto t1 = TClock::now();
    for (int k = 0; k < kChunk; ++k) peer();
    peerTime += TClock::now() - t1;
    packTime += t1 - t0;
  }
  const double rounds = static_cast<double>(state.iterations()) * kChunk;
  const double packNs = std::chrono::duration<double, std::nano>(packTime).count() / rounds;
  const double peerNs = std::chrono::duration<double, std::nano>(peerTime).count() / rounds;
  state.counters["ours_ns"] = packNs;
  state.counters["peer_ns"] = peerNs;
  state.counters["ratio"] = peerNs > 0 ? packNs / peerNs : 0;
  state.SetLabel("PeerVectorOfVariant");
}
BENCHMARK(BM_ParamsAlternating_Pack)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
