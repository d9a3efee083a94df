// The shared utilities against their plain standard-library peers, measured in the same run:
//  - a parameter pack of four values (integer, string, float, interface) made, read back and
//    released through IQxParams, against a std::vector of std::variant of the same values;
//  - Add + Remove of a 12-byte record with a managed field through TQxCustomQueue, against
//    std::deque push_back + pop_front of the same record;
//  - QxLog.Add with a format and arguments and no viewer, against an empty function called
//    through a pointer with the same arguments.
//
// This shared machine changes speed by up to a factor of two from one second to the next (another
// tenant on the same core), and a pair measured one side after the other can meet two states:
// their ratio then says more about the machine than about the code. So every benchmark repeats
// (9 times unless --benchmark_repetitions says otherwise) in an order shuffled across all of them,
// and the report compares medians; and BM_ParamsSideBySide_Alternating measures the pack and its
// peer in alternating chunks inside one run, so that both meet the same states, and reports
// both times and their ratio (pack_ns, peer_ns, ratio).
#include "Utils/QxDebugLog.h"
#include "Utils/QxQueue.h"
#include "Utils/QxUtils.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <variant>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

class TPayload : public TInterfacedObject {
  QX_CLASS(TPayload, TInterfacedObject)
 public:
  TPayload() = default;
};

IInterfacePtr MakePayload() { return IInterfacePtr(static_cast<IInterface*>(New<TPayload>())); }

const std::string kText = "a string past the small-string buffer";
const std::string kFormat = "line %d of %s";

// Both sides do the same work: take the four values in (the string copied, the interface
// counted), read each one back with its kind checked (the string and the interface as a copy and
// a counted reference of their own, as a pack's reads return them), and release everything.
struct TPackRound {
  IInterfacePtr Intf = MakePayload();
  int I = 0;
  void operator()() {
    IQxParamsPtr pack = TQxParams::Create({I++, kText, 2.5, Intf});
    IQxParams* params = pack.Get();
    benchmark::DoNotOptimize(params->GetParam(0)->GetInteger());
    std::string text = params->GetParam(1)->GetString();
    benchmark::DoNotOptimize(text.data());
    long double ext = params->GetParam(2)->GetExtended();
    benchmark::DoNotOptimize(ext);
    IInterfacePtr back = params->GetParam(3)->GetInterface();
    benchmark::DoNotOptimize(back.Get());
  }
};

struct TVectorOfVariantRound {
  using TValue = std::variant<int, std::string, long double, IInterfacePtr>;
  IInterfacePtr Intf = MakePayload();
  int I = 0;
  void operator()() {
    std::vector<TValue> values;
    values.reserve(4);
    values.emplace_back(I++);
    values.emplace_back(kText);
    values.emplace_back(2.5L);
    values.emplace_back(Intf);
    benchmark::DoNotOptimize(values.data());
    // at() and get<> check the index and the kind, as a pack's reads do.
    benchmark::DoNotOptimize(std::get<int>(values.at(0)));
    std::string text = std::get<std::string>(values.at(1));
    benchmark::DoNotOptimize(text.data());
    long double ext = std::get<long double>(values.at(2));
    benchmark::DoNotOptimize(ext);
    IInterfacePtr back = std::get<IInterfacePtr>(values.at(3));
    benchmark::DoNotOptimize(back.Get());
  }
};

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

// Each iteration runs kChunk pack rounds and kChunk peer rounds, each chunk timed on its own:
// about 80 microseconds apiece, far shorter than the machine's changes of state.
void BM_ParamsSideBySide_Alternating(benchmark::State& state) {
  constexpr int kChunk = 1024;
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
  state.counters["pack_ns"] = packNs;
  state.counters["peer_ns"] = peerNs;
  state.counters["ratio"] = peerNs > 0 ? packNs / peerNs : 0;
}
BENCHMARK(BM_ParamsSideBySide_Alternating);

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
