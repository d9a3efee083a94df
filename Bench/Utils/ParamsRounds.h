// One round of the parameter-pack benchmark on each side: the pack, and its peer, a std::vector
// of std::variant of the same values. Shared by the programs that measure them.
#pragma once

#include "Utils/QxUtils.h"

#include <benchmark/benchmark.h>

#include <string>
#include <variant>
#include <vector>

namespace qx::bench {

class TPayload : public TInterfacedObject {
  QX_CLASS(TPayload, TInterfacedObject)
 public:
  TPayload() = default;
};

inline IInterfacePtr MakePayload() { return IInterfacePtr(static_cast<IInterface*>(New<TPayload>())); }

inline const std::string kText = "a string past the small-string buffer";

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

}  // namespace qx::bench
