// Writing and reading a data module of N components with 10 published properties each, one of
// them a reference to another component (N fixups), at N = 1,000 and 10,000 so that scaling
// shows. items_per_second is components per second. The peer writes and reads the same values
// straight through the value writer/reader, without property tables, names or fixups: the ratio
// is the cost of the component layer. Reading also pays for each component joining its owner
// (name check, insert notification to the siblings), which grows with the owner's size; the
// text conversions show the format level alone.
#include "Platform/Components.h"
#include "Platform/Streaming.h"
#include "Platform/TypInfo.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace qx;

namespace {

class TBenchItem : public TComponent {
  QX_CLASS(TBenchItem, TComponent)
  QX_PUBLISHES(TBenchItem)
 public:
  using TComponent::TComponent;
  int A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;
  bool Flag = false;
  std::string S1, S2;
  TComponent* Link = nullptr;
};

QX_PUBLISHED(TBenchItem) {
  P.Int("A", &TBenchItem::A, &TBenchItem::A).Default(0);
  P.Int("B", &TBenchItem::B, &TBenchItem::B).Default(0);
  P.Int("C", &TBenchItem::C, &TBenchItem::C).Default(0);
  P.Int("D", &TBenchItem::D, &TBenchItem::D).Default(0);
  P.Int("E", &TBenchItem::E, &TBenchItem::E).Default(0);
  P.Int("F", &TBenchItem::F, &TBenchItem::F).Default(0);
  P.Bool("Flag", &TBenchItem::Flag, &TBenchItem::Flag).Default(false);
  P.Str("S1", &TBenchItem::S1, &TBenchItem::S1);
  P.Str("S2", &TBenchItem::S2, &TBenchItem::S2);
  P.Object("Link", &TBenchItem::Link, &TBenchItem::Link);
}

class TBenchModule : public TComponent {
  QX_CLASS(TBenchModule, TComponent)
 public:
  using TComponent::TComponent;
  void GetChildren(const TGetChildProc& proc, TComponent*) override {
    for (int i = 0; i < ComponentCount(); ++i) proc(Components(i));
  }
};

TBenchModule* MakeModule(int n) {
  RegisterClasses({TBenchItem::StaticClass(), TBenchModule::StaticClass()});
  auto* m = New<TBenchModule>(nullptr);
  m->SetName("Module");
  std::vector<TBenchItem*> items;
  for (int i = 0; i < n; ++i) {
    auto* c = New<TBenchItem>(m);
    c->SetName("Item" + std::to_string(i));
    c->A = i;
    c->B = i * 3;
    c->C = -i;
    c->D = 70000 + i;
    c->E = 1;
    c->F = 200;
    c->Flag = true;
    c->S1 = "first value " + std::to_string(i);
    c->S2 = "second";
    items.push_back(c);
  }
  // Each refers to one written later in the stream as well as earlier ones.
  for (int i = 0; i < n; ++i) items[static_cast<std::size_t>(i)]->Link = items[static_cast<std::size_t>((i * 7 + 1) % n)];
  return m;
}

void BM_WriteModule(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TBenchModule* m = MakeModule(n);
  for (auto _ : state) {
    TMemoryStream s;
    s.WriteComponent(m);
    benchmark::DoNotOptimize(s.Memory());
  }
  m->Free();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ReadModule(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TBenchModule* m = MakeModule(n);
  TMemoryStream s;
  s.WriteComponent(m);
  m->Free();
  for (auto _ : state) {
    s.SetPosition(0);
    TComponent* r = s.ReadComponent(nullptr);
    state.PauseTiming();
    r->Free();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The peer: the same values through the value level only.
void BM_PeerWriteValues(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TMemoryStream s;
    TValueWriter w(s);
    for (int i = 0; i < n; ++i) {
      w.WriteInteger(i);
      w.WriteInteger(i * 3);
      w.WriteInteger(-i);
      w.WriteInteger(70000 + i);
      w.WriteInteger(1);
      w.WriteInteger(200);
      w.WriteBoolean(true);
      w.WriteString("first value " + std::to_string(i));
      w.WriteString("second");
      w.WriteIdent("Item" + std::to_string((i * 7 + 1) % n));
    }
    w.FlushBuffer();
    benchmark::DoNotOptimize(s.Memory());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PeerReadValues(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TMemoryStream s;
  {
    TValueWriter w(s);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 6; ++k) w.WriteInteger(70000 + i);
      w.WriteBoolean(true);
      w.WriteString("first value " + std::to_string(i));
      w.WriteString("second");
      w.WriteIdent("Item" + std::to_string(i));
    }
  }
  for (auto _ : state) {
    s.SetPosition(0);
    TValueReader r(s);
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 6; ++k) sum += r.ReadInteger();
      sum += r.ReadBoolean();
      sum += static_cast<std::int64_t>(r.ReadString().size() + r.ReadString().size() + r.ReadIdent().size());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same stream converted to text and back: the format level alone, no components.
void BM_BinaryToText(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TBenchModule* m = MakeModule(n);
  TMemoryStream bin;
  bin.WriteComponent(m);
  m->Free();
  for (auto _ : state) {
    bin.SetPosition(0);
    TMemoryStream text;
    ObjectBinaryToText(bin, text);
    benchmark::DoNotOptimize(text.Memory());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TextToBinary(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TBenchModule* m = MakeModule(n);
  TMemoryStream bin, text;
  bin.WriteComponent(m);
  m->Free();
  bin.SetPosition(0);
  ObjectBinaryToText(bin, text);
  for (auto _ : state) {
    text.SetPosition(0);
    TMemoryStream out;
    ObjectTextToBinary(text, out);
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_WriteModule)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerWriteValues)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadModule)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerReadValues)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryToText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextToBinary)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
