// The shared utilities against their plain standard-library peers, measured in the same run:
//  - a parameter pack of four values (integer, string, float, interface) made, filled and
//    released through IQxParams, against a std::vector of std::variant of the same values;
//  - Add + Remove of a 12-byte record with a managed field through TQxCustomQueue, against
//    std::deque push_back + pop_front of the same record;
//  - QxLog.Add with a format and arguments and no viewer, against an empty function called
//    through a pointer with the same arguments.
#include "Utils/QxDebugLog.h"
#include "Utils/QxQueue.h"
#include "Utils/QxUtils.h"

#include <benchmark/benchmark.h>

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

void BM_Params_Pack(benchmark::State& state) {
  IInterfacePtr intf = MakePayload();
  int i = 0;
  for (auto _ : state) {
    IQxParamsPtr pack = TQxParams::Create({i++, kText, 2.5, intf});
    benchmark::DoNotOptimize(pack.Get());
  }
}
BENCHMARK(BM_Params_Pack);

void BM_Params_PeerVectorOfVariant(benchmark::State& state) {
  using TValue = std::variant<int, std::string, long double, IInterfacePtr>;
  IInterfacePtr intf = MakePayload();
  int i = 0;
  for (auto _ : state) {
    std::vector<TValue> values;
    values.reserve(4);
    values.emplace_back(i++);
    values.emplace_back(kText);
    values.emplace_back(2.5L);
    values.emplace_back(intf);
    benchmark::DoNotOptimize(values.data());
  }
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

}  // namespace

BENCHMARK_MAIN();
