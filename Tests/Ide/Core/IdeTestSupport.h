// What the designer host's suites share: the property editors of a selection by name, and a
// listener that writes every design notification into one trace line.
#pragma once

#include "Ide/Editors.h"
#include "Ide/DesignerInterface.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::test {

// Makes the property editors of the selection afresh on each call and returns the first with
// exactly this name, or null when there is none.
inline IPropertyPtr PropertyOf(IDesigner* d, const TDesignerSelections& sel, const std::string& name) {
  for (const IPropertyPtr& p : GetComponentProperties(sel, d))
    if (p->GetName() == name) return p;
  return nullptr;
}

// Components go by their name, other persistents by their path, such as Ticker2.Items[0], and null
// becomes "nil".
inline std::string NameOf(TPersistent* p) {
  if (auto* c = dynamic_cast<TComponent*>(p)) return c->Name();
  return p ? p->GetNamePath() : std::string("nil");
}

// Records "Inserted(Ticker1) Modified Selected(Ticker1) ..." for every designer.
class TTraceListener : public IDesignWindow {
 public:
  // Listening lasts exactly as long as the object, so a trace starts at construction.
  TTraceListener() { RegisterDesignNotification(this); }
  ~TTraceListener() { UnregisterDesignNotification(this); }
  HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
  // Not reference counted: the test that made the listener owns it.
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  void ItemDeleted(IDesigner*, TPersistent* item) override { Add("Deleted(" + NameOf(item) + ")"); }
  void ItemInserted(IDesigner*, TPersistent* item) override { Add("Inserted(" + NameOf(item) + ")"); }
  void ItemsModified(IDesigner*) override { Add("Modified"); }
  // Several names are joined by commas, and an empty selection gives "Selected()".
  void SelectionChanged(IDesigner*, const TDesignerSelections& s) override {
    std::string names;
    for (TPersistent* p : s.Items()) names += (names.empty() ? "" : ",") + NameOf(p);
    Add("Selected(" + names + ")");
  }
  void DesignerOpened(IDesigner* d, bool) override { Add("Opened(" + NameOf(d->GetRoot()) + ")"); }
  // Reads the root's name, so the root must still exist when closing is announced.
  void DesignerClosed(IDesigner* d, bool) override { Add("Closed(" + NameOf(d->GetRoot()) + ")"); }
  void WindowHide() override { Add("Hide"); }
  void WindowShow() override { Add("Show"); }

  // Hands over the trace and empties it, so each call covers just what happened since the one
  // before.
  std::string Take() { return std::exchange(FTrace, std::string()); }

 private:
  void Add(const std::string& s) { FTrace += (FTrace.empty() ? "" : " ") + s; }
  std::string FTrace;
};

}  // namespace qx::test
