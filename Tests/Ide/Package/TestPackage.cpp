// The design package of the test components: a palette page, a component editor with verbs, a
// selection editor that needs a unit, a property editor with a value list, tree nodes for
// tickers and their items, and a design notification listener.
#include "Ide/Editors.h"
#include "Ide/DesignPackages.h"
#include "Ide/DesignRegistry.h"
#include "Ide/ObjectTree.h"
#include "Tests/Ide/Package/TestComponents.h"

namespace qx::test {
namespace {

// Verbs are known by index alone: 0 resets, 1 adds an item. The count, the captions, PrepareItem
// and ExecuteVerb must all agree on that numbering.
class TTickerEditor : public TComponentEditor {
  QX_CLASS(TTickerEditor, TComponentEditor)
 public:
  using TComponentEditor::TComponentEditor;
  int GetVerbCount() override { return 2; }
  std::string GetVerb(int index) override { return index == 0 ? "Reset Interval" : "Add Item"; }
  void PrepareItem(int index, TDesignMenuItem& item) override {
    // Nothing to reset when the interval already has its default of 100.
    if (index == 0) item.Enabled = Ticker()->Interval() != 100;
  }
  void ExecuteVerb(int index) override {
    if (index == 0) {
      Ticker()->SetInterval(100);
      // The ticker is changed directly and not through a property editor, so the designer has to
      // be told.
      Designer()->Modified();
    } else if (index == 1) {
      TCollectionItem* item = Ticker()->Items()->Add();
      Designer()->Modified();
      Designer()->SelectComponent(item);
    }
  }

 private:
  // The cast holds because this editor is registered for TTicker, so the component is a ticker or
  // derives from one.
  TTicker* Ticker() { return static_cast<TTicker*>(Component()); }
};

class TTickSelectionEditor : public TSelectionEditor {
  QX_CLASS(TTickSelectionEditor, TSelectionEditor)
 public:
  using TSelectionEditor::TSelectionEditor;
  int GetVerbCount() override { return 1; }
  std::string GetVerb(int) override { return "Disable All"; }
  void ExecuteVerb(int, const TDesignerSelections& list) override {
    // The selection may be mixed; whatever is no ticker is passed over.
    for (TPersistent* p : list.Items())
      if (auto* t = dynamic_cast<TTicker*>(p)) t->SetEnabled(false);
    Designer()->Modified();
  }
  // Must be the same name that Register() gives to RegisterUnitHeader, which ties it to the header
  // path.
  void RequiresUnits(const TGetStrProc& proc) override { proc("TestExtras"); }
};

class TCaptionProperty : public TStringProperty {
  QX_CLASS(TCaptionProperty, TStringProperty)
 public:
  using TStringProperty::TStringProperty;
  // Adds the list to the inherited attributes instead of replacing them. The two values are
  // suggestions: SetValue is not overridden, so other captions can still be typed.
  TPropertyAttributes GetAttributes() override { return TStringProperty::GetAttributes() + paValueList; }
  void GetValues(const TGetStrProc& proc) override {
    proc("Fast");
    proc("Slow");
  }
};

class TTickItemSprig : public TPersistentSprig {
  QX_CLASS(TTickItemSprig, TPersistentSprig)
 public:
  TTickItemSprig(TPersistent* item, TSprig* owner) : TPersistentSprig(item, owner) { SetImageIndex(2); }
  TTickItem* TickItem() { return static_cast<TTickItem*>(Item()); }
  // An item hangs under the node of the ticker that owns its collection; if that node is not
  // found, nothing is added.
  void FigureParent() override {
    if (TSprig* p = SeekParent(TickItem()->Collection()->Owner())) p->Add(this);
  }
  bool Ghosted() override { return TickItem()->Weight() < 0; }
  // The label "fixed" lets a test make an item that refuses deletion.
  TSprigDeleteStyle DeleteStyle() override { return TickItem()->Label() == "fixed" ? dsAbort : dsNormal; }
  bool CustomDelete() override { return true; }
  bool DragOverTo(TSprig* parent) override {
    auto* t = dynamic_cast<TTicker*>(parent ? parent->Item() : nullptr);
    // An item may go to another ticker only; over its own ticker, over other nodes or over none
    // the answer is no.
    return t && t->Items() != TickItem()->Collection();
  }
  bool DragDropTo(TSprig* parent) override {
    auto* t = dynamic_cast<TTicker*>(parent->Item());
    if (!t) return false;
    // The move is made in the component data: the item changes its collection, and with it the
    // ticker from which FigureParent derives its place.
    TickItem()->SetCollection(t->Items());
    return true;
  }
};

class TTickerSprig : public TComponentSprig {
  QX_CLASS(TTickerSprig, TComponentSprig)
 public:
  using TComponentSprig::TComponentSprig;
  bool SortByIndex() override { return true; }
  void FigureChildren() override {
    auto* t = static_cast<TTicker*>(Item());
    for (int i = 0; i < t->Items()->Count(); ++i) {
      TCollectionItem* item = t->Items()->Items(i);
      // An item that already has a node is skipped, so filling the children again adds only what
      // is new.
      if (SeekParent(item)) continue;
      // Asks by the item's actual class, with the general persistent node as the lower bound; for
      // a TTickItem the registration below leads to TTickItemSprig.
      TSprigClass cls = FindBestSprigClass(item->ClassType(), TPersistentSprig::StaticClass());
      if (!cls) continue;
      TSprig* node = cls.Create(item, this);
      Add(node);
    }
  }
};

// Counts every notification it hears, so that a test sees whether it is still registered.
class TPackageListener final : public IDesignNotification {
 public:
  // The listener is not reference counted: -1 stands for no count, and its life runs from the
  // library's load to its unload.
  HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  void ItemDeleted(IDesigner*, TPersistent*) override { CountPackageNotification(); }
  void ItemInserted(IDesigner*, TPersistent*) override { CountPackageNotification(); }
  void ItemsModified(IDesigner*) override { CountPackageNotification(); }
  void SelectionChanged(IDesigner*, const TDesignerSelections&) override { CountPackageNotification(); }
  void DesignerOpened(IDesigner*, bool) override { CountPackageNotification(); }
  void DesignerClosed(IDesigner*, bool) override { CountPackageNotification(); }
};

// Constant initialisation matters here: the load function fills this pointer, and no later
// initialiser may reset it to null.
constinit TPackageListener* g_Listener = nullptr;

// Registered by the package's start-up and left registered by its shut-down: the host takes
// it away with the library.
class TPackageOwnThing : public TComponent {
  QX_CLASS(TPackageOwnThing, TComponent)
 public:
  using TComponent::TComponent;
};

// Needs the listener to exist already, which holds because the load function creates it before the
// host can call in here.
void Register() {
  RegisterComponents("Test Ticks", {TTicker::StaticClass(), TPulse::StaticClass()});
  RegisterUnitHeader("TestComponents", "Tests/Ide/Package/TestComponents.h",
                     {TTicker::StaticClass(), TPulse::StaticClass()});
  RegisterUnitHeader("TestExtras", "Tests/Ide/Package/TestExtras.h");
  RegisterComponentEditor(TTicker::StaticClass(), TComponentEditorClass::Of<TTickerEditor>());
  RegisterSelectionEditor(TTicker::StaticClass(), TSelectionEditorClass::Of<TTickSelectionEditor>());
  // Limited to one property of one class: other strings of a ticker, and captions of other
  // classes, keep their editors.
  RegisterPropertyEditor(TypeInfo<std::string>(), TTicker::StaticClass(), "Caption",
                         TPropertyEditorClass::Of<TCaptionProperty>());
  RegisterSprigType(TTicker::StaticClass(), TSprigClass::Of<TTickerSprig>());
  RegisterSprigType(TTickItem::StaticClass(), TSprigClass::Of<TTickItemSprig>());
  RegisterDesignNotification(g_Listener);
}

__attribute__((constructor)) void LoadTestPackage() {
  g_Listener = new TPackageListener;
  RegisterClass(TPackageOwnThing::StaticClass());
}
__attribute__((destructor)) void UnloadTestPackage() {
  // The order matters: the host must let go of the listener before it is deleted, or it would call
  // into freed memory.
  UnregisterDesignNotification(g_Listener);
  delete g_Listener;
  g_Listener = nullptr;
  // The counter lives in the component library and not here, so a test can still read it after
  // this package has gone.
  CountPackageShutdown();
}

}  // namespace
}  // namespace qx::test

// Stands outside the namespaces, hence the qualified name; Register is in an unnamed namespace, so
// it can be named in this source file only.
QX_DESIGN_PACKAGE("Test ticks: components of the designer host's tests", qx::test::Register)
