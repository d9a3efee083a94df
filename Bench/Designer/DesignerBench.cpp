// The object inspector refilled for each change of the selection in a data module of 1,000
// components that was saved and opened again (the offscreen platform; each iteration also lets
// Qt paint), beside Qt's own floor: a QTreeWidget filled with the same name and value texts.
#include "Ide/Designer/MainWindow.h"
#include "Ide/Designer/PropertyGrid.h"
#include "Ide/DesignRegistry.h"
#include "Platform/Actions.h"
#include "Platform/Controls.h"
#include "Platform/QtBridge.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace qx;

namespace {

constexpr int kComponents = 1000;

// Bridge is declared before Window, so it is built first. The destructor resets them in the
// opposite order.
struct TBenchDesign {
  std::unique_ptr<TQtBridge> Bridge = std::make_unique<TQtBridge>();
  std::unique_ptr<TDesignerMainWindow> Window = std::make_unique<TDesignerMainWindow>();
  std::vector<TComponent*> Components;

  TBenchDesign() {
    RegisterComponents("Bench", {TActionList::StaticClass()});
    Window->show();
    Window->NewDataModule();
    // Twenty components to a row, 90 apart across and 60 down: i = 45 lands in column 5 of row 2,
    // at 458, 128.
    for (int i = 0; i < kComponents; ++i)
      Window->Design()->CreateComponent(TActionList::StaticClass(), nullptr, 8 + (i % 20) * 90, 8 + (i / 20) * 60, 0, 0);
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("qxdesigner-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    // The short circuit keeps the order: closing needs a successful save, and opening needs a
    // successful close.
    if (!Window->SaveAs(folder + "/Big.txt") || !Window->CloseDesign() || !Window->OpenFile(folder + "/Big.txt"))
      throw std::runtime_error("cannot save and open the data module");
    std::filesystem::remove_all(folder);
    TComponent* root = Window->Design()->GetRoot();
    // Collected only after reopening, since the components created above belonged to the design
    // that was closed. The pointers are borrowed and hold only while this design stays open.
    for (int i = 0; i < root->ComponentCount(); ++i) Components.push_back(root->Components(i));
    QApplication::processEvents();
  }
  ~TBenchDesign() {
    // An empty file choice and a No to every message box let the window close without waiting for
    // a user. Both must be in place before Window is reset.
    Window->SetFileChooser([](bool) { return QString(); });
    internal::SetMessageBoxHook([](const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons) {
      return static_cast<int>(mrNo);
    });
    Window.reset();
    Bridge.reset();
    internal::SetMessageBoxHook(nullptr);
  }
};

TBenchDesign& Design() {
  // Built on the first call, which needs a live QApplication. Both benchmarks call this ahead of
  // their timed loops, so the setup is not measured.
  static auto* d = new TBenchDesign;  // lives for the process: the benchmarks share it
  return *d;
}

void BM_InspectorRefill_Qx(benchmark::State& state) {
  TBenchDesign& d = Design();
  std::size_t i = 0;
  for (auto _ : state) {
    // Steps through the components in order and wraps after the last, so consecutive iterations
    // select different ones and the inspector has new contents to show.
    d.Window->Design()->SelectComponent(d.Components[i++ % d.Components.size()]);
    QApplication::processEvents();
  }
  state.counters["rows"] = d.Window->Inspector()->Properties()->topLevelItemCount() +
                           d.Window->Inspector()->Events()->topLevelItemCount();
}

void BM_InspectorRefill_QtTreeWidget(benchmark::State& state) {
  TBenchDesign& d = Design();
  // The texts the inspector shows for one component, filled into bare tree widgets.
  std::vector<std::pair<QString, QString>> rows;
  // Copies the rows of whatever is selected at this point, so the timed loop never touches the
  // inspector.
  for (QTreeWidget* t : {d.Window->Inspector()->Properties(), d.Window->Inspector()->Events()})
    for (int r = 0; r < t->topLevelItemCount(); ++r)
      rows.emplace_back(t->topLevelItem(r)->text(0), t->topLevelItem(r)->text(1));
  QTreeWidget tree;
  tree.setColumnCount(2);
  tree.show();
  for (auto _ : state) {
    tree.clear();
    // The tree owns each new item, and the next clear deletes it, so an iteration pays for removal
    // as well as filling.
    for (auto& [name, value] : rows) new QTreeWidgetItem(&tree, {name, value});
    QApplication::processEvents();
  }
}

BENCHMARK(BM_InspectorRefill_Qx)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_InspectorRefill_QtTreeWidget)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform when constructed. A value already set in
  // the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
