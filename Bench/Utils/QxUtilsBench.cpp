// The shared utilities against their plain standard-library peers, measured in the same run:
//  - a parameter pack of four values (integer, string, float, interface) made, read back and
//    released through IQxParams, against a std::vector of std::variant of the same values;
//  - Add + Remove of a 12-byte record with a managed field through TQxCustomQueue, against
//    std::deque push_back + pop_front of the same record;
//  - QxLog.Add with a format and arguments and no viewer, against an empty function called
//    through a pointer with the same arguments.
//
// This shared machine changes speed by up to a factor of two from one second to the next (another
// tenant on the same physical core), and a pair measured one side after the other can meet two
// states: their ratio then says more about the machine than about the code. So every benchmark
// repeats (9 times unless --benchmark_repetitions says otherwise) in an order shuffled across all
// of them, and the report compares medians. ParamsSideBySideBench measures the pack and its peer
// in alternating chunks of one run, which both meet the same states.
#include "Bench/Utils/ParamsRounds.h"
#include "Utils/QxDebugLog.h"
#include "Utils/QxQueue.h"
#include "Utils/QxUtils.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace qx;
using namespace qx::win;
using namespace qx::bench;

namespace {

const std::string kFormat = "line %d of %s";

void BM_Params_Pack(benchmark::State& state) {
  TPackRound round;
  for (auto _ : state) round();
}
BENCHMARK(BM_Params_Pack);

void BM_Params_PeerVectorOfVariant(benchmark::State& state) {
  TVectorOfVariantRound round;
  for (auto _ : state) round();
}
BENCHMARK(BM_Params_PeerVectorOfVariant);

#pragma pack(push, 4)
struct TRecord {
  IInterfacePtr Intf;
  std::int32_t N = 0;
};
#pragma pack(pop)
static_assert(sizeof(TRecord) == 12);

constexpr int kBacklog = 8;  // records kept queued, so the ring neither grows nor shrinks

void BM_Queue_AddRemove(benchmark::State& state) {
  TQxCustomQueue q(sizeof(TRecord), QxRecordTypeInfo<TRecord>(), 16);
  for (int k = 0; k < kBacklog; ++k) static_cast<TRecord*>(q.Add())->Intf = MakePayload();
  IInterfacePtr intf = MakePayload();
  TRecord out;
  std::int32_t n = 0;
  for (auto _ : state) {
    q.Add<TRecord>(TRecord{std::move(intf), n++});
    q.Remove(out);
    intf = std::move(out.Intf);
    benchmark::DoNotOptimize(out.N);
  }
}
BENCHMARK(BM_Queue_AddRemove);

void BM_Queue_PeerDeque(benchmark::State& state) {
  std::deque<TRecord> q;
  for (int k = 0; k < kBacklog; ++k) q.push_back(TRecord{MakePayload(), 0});
  IInterfacePtr intf = MakePayload();
  TRecord out;
  std::int32_t n = 0;
  for (auto _ : state) {
    q.push_back(TRecord{std::move(intf), n++});
    out = std::move(q.front());
    q.pop_front();
    intf = std::move(out.Intf);
    benchmark::DoNotOptimize(out.N);
  }
}
BENCHMARK(BM_Queue_PeerDeque);

void BM_Log_AddWithoutViewer(benchmark::State& state) {
  if (QxLog->Window()) {
    state.SkipWithError("a log viewer is running; close it to measure the silent log");
    return;
  }
  int i = 0;
  for (auto _ : state) QxLog->Add(kFormat, {i++, kText});
}
BENCHMARK(BM_Log_AddWithoutViewer);

void EmptyAdd(const std::string&, std::initializer_list<TVarRec>) {}
void (*volatile g_EmptyAdd)(const std::string&, std::initializer_list<TVarRec>) = &EmptyAdd;

void BM_Log_PeerEmptyCallThroughPointer(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) g_EmptyAdd(kFormat, {i++, kText});
}
BENCHMARK(BM_Log_PeerEmptyCallThroughPointer);

// Whether the command line sets the flag named (as --name or --name=value).
bool HasFlag(int argc, char** argv, const char* name) {
  const std::size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '=')) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
