// A small set of streamable classes for the filer tests, the fuzzers and the benchmark: a
// widget with one published property of each kind, a nested persistent, a subcomponent, a
// collection and defined properties, and a container root that streams its owned components.
#pragma once

#include "Platform/Collections.h"
#include "Platform/Components.h"
#include "Platform/Currency.h"
#include "Platform/Events.h"
#include "Platform/Streaming.h"
#include "Platform/TypInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

QX_ENUM(TTestColor, tcRed, tcGreen, tcBlue)
using TTestColors = TSet<TTestColor>;
using TTestPercent = int;
QX_SUBRANGE_INFO(TTestPercent, 0, 100)
QX_EVENT_TYPE(TTestNotifyEvent, (TObject*, Sender));

// Loaded calls and other events of a test, in order.
extern std::string g_Trace;
// Widgets and modules alive, to show that a failed read leaves none behind.
extern int g_Live;

class TTestFont : public TPersistent {
  QX_CLASS(TTestFont, TPersistent)
  QX_PUBLISHES(TTestFont)
 public:
  int Size = 10;  // default 10
  std::string Face;
};

class TTestItem : public TCollectionItem {
  QX_CLASS(TTestItem, TCollectionItem)
  QX_PUBLISHES(TTestItem)
 public:
  using TCollectionItem::TCollectionItem;
  int Width = 0;
  std::string Caption;
  TComponent* Link = nullptr;
};

// A subcomponent: streamed nested in its owner as Pool.Fanout.
class TTestPool : public TComponent {
  QX_CLASS(TTestPool, TComponent)
  QX_PUBLISHES(TTestPool)
 public:
  using TComponent::TComponent;
  int Fanout = 1;  // default 1
};

class TTestWidget : public TComponent {
  QX_CLASS(TTestWidget, TComponent)
  QX_PUBLISHES(TTestWidget)
 public:
  explicit TTestWidget(TComponent* owner);
  ~TTestWidget() override;
  void Loaded() override;
  void DefineProperties(TFiler* filer) override;

  int Count = 0;                 // default 0
  TTestPercent Percent = 50;     // 0..100, default 50
  TTestColor Color = tcRed;      // default tcRed
  bool Enabled = true;           // default True
  TTestColors Colors;            // default []
  std::int64_t Big = 0;
  long double Ratio = 0;
  float Scale = 0;
  Currency Price;
  double When = 0;               // TDateTime
  std::string Caption;
  std::u16string Title;
  TComponent* Link = nullptr;
  TTestFont* Font = nullptr;     // owned
  TOwnedCollection* Items = nullptr;  // owned
  TTestPool* Pool = nullptr;     // subcomponent
  TTestNotifyEvent OnDone;
  // Defined properties: Blob (binary), Notes (a list of strings).
  std::vector<std::uint8_t> Blob;
  std::vector<std::string> Notes;

  TTestFont* GetFont() const { return Font; }
  TOwnedCollection* GetItems() const { return Items; }
  TTestPool* GetPool() const { return Pool; }
};

// The root: streams its owned components as children and publishes a handler.
class TTestModule : public TComponent {
  QX_CLASS(TTestModule, TComponent)
 public:
  explicit TTestModule(TComponent* owner);
  ~TTestModule() override;
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;
  void Loaded() override;
  void DoneHandler(TObject* sender);
};

// Registers the classes and the handler (idempotent).
void RegisterTestClasses();

// Text form -> binary, binary -> text, and a root read from a text form.
std::string TextToBinary(const std::string& text);
std::string BinaryToText(const std::string& binary);
TTestModule* LoadModule(const std::string& text, TReader::TReaderError onError = nullptr);
// The text form of a root (against an ancestor).
std::string SaveModule(TComponent* root, TComponent* ancestor = nullptr);

}  // namespace qx::test
