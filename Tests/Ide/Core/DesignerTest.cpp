// A design from start to save without windows: components of the test package made through
// the designer, double-clicks that make and show handlers, notifications in order, the object
// tree, saving and opening again.
#include "Ide/DesignPackages.h"
#include "Ide/DesignRegistry.h"
#include "Ide/DesignWindow.h"
#include "Ide/Designer.h"
#include "Ide/EditorServices.h"
#include "Ide/ObjectTree.h"
#include "Tests/Ide/Core/IdeTestSupport.h"
#include "Tests/Ide/Package/TestComponents.h"

#include "Platform/Streaming.h"
#include "Platform/Streams.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qx::test {
namespace {

// Fixture that loads the test package once for the whole suite and gives each test its own
// listener and an open design named Module1. The first trace a test takes therefore begins with
// Opened(Module1), and tests that don't care about it call Take once to throw it away.
class Designer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FPackage = new TDesignPackage(QX_TEST_PACKAGE); }
  static void TearDownTestSuite() {
    delete FPackage;
    FPackage = nullptr;
  }
  void SetUp() override {
    // The listener has to exist before the design, or the trace would lack the Opened entry.
    FTrace = std::make_unique<TTraceListener>();
    D = TDesigner::NewDesign("Module1", TDataModule::StaticClass());
  }
  // Some tests leave D closed but not null, so Close can run a second time here and must then do
  // nothing harmful. The design goes before the listener, so its closing is still heard.
  void TearDown() override {
    if (D) D->Close();
    D = nullptr;
    FTrace.reset();
  }

  // Goes through the designer, as the palette would, so names, includes and notifications come
  // with the component. The cast is unchecked and rests on CreateComponent making an instance of
  // the class it is given.
  template <class T>
  T* Make(int left = 0, int top = 0) {
    return static_cast<T*>(D->CreateComponent(T::StaticClass(), nullptr, left, top, 0, 0));
  }
  IPropertyPtr Prop(TPersistent* p, const std::string& name) { return PropertyOf(D.Get(), {p}, name); }
  std::string Source() { return D->Unit().Source().Text(); }
  std::string Header() { return D->Unit().Header().Text(); }
  // Reads the caret of whichever view is on top, not of D's unit in particular, so it is meant to
  // be called right after an action that shows D's source. Null when there is no view.
  static IEditPositionPtr Caret() {
    auto services = Supports<IEditorServices>(IDEServices());
    EXPECT_TRUE(services);
    IEditViewPtr view = services->TopView();
    EXPECT_TRUE(view);
    return view ? view->Buffer()->EditPosition() : nullptr;
  }

  static TDesignPackage* FPackage;
  std::unique_ptr<TTraceListener> FTrace;
  TDesignerPtr D;
};
// Static because the suite's set-up and tear-down are static and every test shares the one loaded
// package.
TDesignPackage* Designer::FPackage = nullptr;

TEST_F(Designer, ComponentsArriveWithNotificationsInOrderAndTheirHeaders) {
  EXPECT_EQ(FTrace->Take(), "Opened(Module1)");
  auto* t = Make<TTicker>(24, 40);
  EXPECT_EQ(t->Name(), "Ticker1");
  EXPECT_EQ(FTrace->Take(), "Inserted(Ticker1) Modified Selected(Ticker1)");
  // The place is packed into one number, left in the low 16 bits and top above them: 24 and 40
  // give 24 + 40 * 65536 = 2621464.
  EXPECT_EQ(t->DesignInfo(), 24 | (40 << 16));
  EXPECT_TRUE(t->ComponentState().Contains(csDesigning));
  EXPECT_TRUE(D->IsComponentLinkable(t));
  const auto inc = D->Unit().Includes();
  EXPECT_NE(std::find(inc.begin(), inc.end(), "Tests/Ide/Package/TestComponents.h"), inc.end());
  EXPECT_NE(std::find(inc.begin(), inc.end(), "Tests/Ide/Package/TestExtras.h"), inc.end());  // RequiresUnits
  Make<TTicker>();
  Make<TPulse>();
  // A second ticker and a pulse add nothing to the list, so the headers that came with the first
  // ticker already cover both classes.
  EXPECT_EQ(D->Unit().Includes().size(), inc.size());  // each include once
  FTrace->Take();

  D->SelectComponent(t);
  D->DeleteComponent(t);
  // The first entry is from SelectComponent. The delete then empties the selection before it
  // reports the component, so no listener is left with a selected object that is going away, and
  // the name can still be read when Deleted is sent.
  EXPECT_EQ(FTrace->Take(), "Selected(Ticker1) Selected() Deleted(Ticker1) Modified");
  EXPECT_THROW(D->DeleteComponent(D->GetRoot()), EDesignError);
  // A collection item is not a component, so its class is refused even though the package knows
  // it.
  EXPECT_THROW(D->CreateComponent(TTickItem::StaticClass(), nullptr, 0, 0, 0, 0), EDesignError);
  // Ticker2 still exists, but the lowest free number is given out, not the next one after the
  // highest.
  EXPECT_EQ(D->UniqueName("TTicker"), "Ticker1");  // free again
}

TEST_F(Designer, DoubleClickMakesAHandlerWithTheCaretInItsBodyAndThenOnlyShowsIt) {
  auto* pulse = Make<TPulse>();
  FTrace->Take();
  IComponentEditorPtr editor = GetComponentEditor(pulse, D.Get());
  // The package gives TPulse no editor of its own, so this exercises the fallback, which has to
  // choose an event by itself.
  EXPECT_TRUE(dynamic_cast<TDefaultEditor*>(editor.Get()));
  editor->Edit();  // OnChange wins over OnClick and the first event, OnAfter
  EXPECT_EQ(D->GetMethodName(pulse->FOnChange), "Pulse1Change");
  EXPECT_FALSE(Assigned(pulse->FOnClick));
  EXPECT_EQ(FTrace->Take(), "Modified");
  TSourceMethod m;
  ASSERT_TRUE(D->Unit().FindMethod("Pulse1Change", &m));
  // The stored parameters are the plain ones; the [[maybe_unused]] marks appear just in the
  // definition's text, checked below.
  EXPECT_EQ(m.Params, "TObject* Sender, int& Count");

  IEditPositionPtr caret = Caret();
  // The caret stands on the first line of the body, so the line above it is the signature. Column
  // 3 is the place after a two-space indent, as columns count from 1.
  EXPECT_EQ(D->Unit().Source().Line(caret->Row() - 1),
            "void TModule1::Pulse1Change([[maybe_unused]] TObject* Sender, [[maybe_unused]] int& Count) {");
  EXPECT_EQ(caret->Column(), 3);
  caret->InsertText("Count = 42;\r\n");
  // The typed text has no indent and ends in CRLF. The two spaces come from the caret's column,
  // and the line end arrives as a plain newline.
  EXPECT_NE(Source().find("{\n  Count = 42;\n\n}"), std::string::npos) << Source();

  // Again: the same handler is shown, nothing is added.
  const std::string before = Source();
  // Moves the caret away first; otherwise the check below would pass even if the second Edit did
  // not bring it back to the body.
  caret->Move(1, 1);
  GetComponentEditor(pulse, D.Get())->Edit();
  EXPECT_EQ(Source(), before);
  EXPECT_EQ(D->Unit().Source().Line(Caret()->Row()), "  Count = 42;");
  EXPECT_EQ(D->Unit().Methods().size(), 1u);
}

TEST_F(Designer, EventPropertiesOfferFittingHandlersAndCreateOrRenameByName) {
  auto* t = Make<TTicker>();
  auto* pulse = Make<TPulse>();
  IPropertyPtr onTick = Prop(t, "OnTick");
  // Nothing is called Beat yet, so setting the value makes the method and binds it. The next check
  // finds it as "beat", because method names are compared without regard to case.
  onTick->SetValue("Beat");
  EXPECT_TRUE(D->MethodExists("beat"));
  EXPECT_EQ(D->GetMethodName(t->OnTick()), "Beat");
  Prop(pulse, "OnClick")->SetValue("Beat");  // shared by two events
  // Makes Pulse1Change, whose extra int& parameter keeps it out of the list offered to OnTick.
  Prop(pulse, "OnChange")->Edit();
  std::vector<std::string> values;
  onTick->GetValues([&](const std::string& v) { values.push_back(v); });
  EXPECT_EQ(values, std::vector<std::string>{"Beat"});  // not Pulse1Change: other parameters

  // An existing method is bound only if its parameters fit the event. OnClick keeps Beat, which
  // the rename below depends on.
  EXPECT_THROW(Prop(pulse, "OnClick")->SetValue("Pulse1Change"), EDesignError);
  try {
    onTick->SetValue("9lives");
    FAIL();
  } catch (const EPropertyError& e) {
    EXPECT_EQ(e.Message(), "'9lives' is not a valid identifier");
  }
  EXPECT_THROW(onTick->SetValue("Free"), EDesignError);  // would hide TObject::Free
  // Both refused values left the old handler bound.
  EXPECT_EQ(onTick->GetValue(), "Beat");

  // Typing over a handler renames it everywhere it is used.
  onTick->SetValue("Pulse");
  EXPECT_FALSE(D->MethodExists("Beat"));
  EXPECT_EQ(D->GetMethodName(pulse->FOnClick), "Pulse");
  EXPECT_NE(Source().find("RegisterMethod(cls, \"Pulse\", &TModule1::Pulse);"), std::string::npos);
  EXPECT_NE(Header().find("  void Pulse(TObject* Sender);"), std::string::npos);
  EXPECT_EQ(Source().find("Beat"), std::string::npos);

  // A handler still used cannot be removed; an unused one goes from all three places.
  EXPECT_THROW(D->RemoveMethod("Pulse"), EDesignError);
  // Clearing an event unbinds the handler but leaves the method in the unit. Both events must let
  // go of Pulse before RemoveMethod accepts it.
  onTick->SetValue("");
  Prop(pulse, "OnClick")->SetValue("");
  D->RemoveMethod("Pulse");
  // The parenthesis matters: Pulse1Change is still in the unit, and a search for the bare word
  // would find it.
  EXPECT_EQ(Source().find("Pulse("), std::string::npos);
  EXPECT_EQ(Header().find("Pulse("), std::string::npos);
}

TEST_F(Designer, DefaultHandlerNamesFollowTheObject) {
  auto* t = Make<TTicker>();
  auto* item = static_cast<TTickItem*>(t->Items()->Add());
  // The default name is the object's name plus the event's name without its "On": Module1 and
  // OnCreate give Module1Create.
  Prop(D->GetRoot(), "OnCreate")->Edit();
  EXPECT_TRUE(D->MethodExists("Module1Create"));
  // An item has no name of its own, so its path is used with the punctuation dropped:
  // Ticker1.Items[0] and OnFire give Ticker1Items0Fire.
  Prop(item, "OnFire")->Edit();
  EXPECT_TRUE(D->MethodExists("Ticker1Items0Fire"));
  // The default name taken by a handler of other parameters gets a number.
  D->CreateMethod("Ticker1Change", TypeInfo<TNotifyEvent>());
  Prop(t, "OnChange")->Edit();
  EXPECT_TRUE(D->MethodExists("Ticker1Change1"));

  auto* pulse = Make<TPulse>();
  // With an empty name there is nothing to build the default from, so the editor refuses instead
  // of making a method called just Click.
  pulse->SetName("");
  try {
    Prop(pulse, "OnClick")->Edit();
    FAIL();
  } catch (const EPropertyError& e) {
    EXPECT_EQ(e.Message(), "Cannot create a method for an unnamed component");
  }
}

TEST_F(Designer, ComponentAndSelectionEditorsGiveVerbs) {
  auto* a = Make<TTicker>();
  auto* b = Make<TTicker>();
  auto* pulse = Make<TPulse>();
  IComponentEditorPtr editor = GetComponentEditor(a, D.Get());
  ASSERT_EQ(editor->GetVerbCount(), 2);
  EXPECT_EQ(editor->GetVerb(1), "Add Item");
  TDesignMenuItem item{editor->GetVerb(0)};
  // On a fresh ticker the first verb has nothing to do and is greyed. Once the interval is 5, Edit
  // runs that verb and the interval is 100 again.
  editor->PrepareItem(0, item);
  EXPECT_FALSE(item.Enabled);
  a->SetInterval(5);
  editor->Edit();  // verb 0
  EXPECT_EQ(a->Interval(), 100);
  // The verb both adds the item and selects it, which shows that a selection may hold persistents
  // that are not components.
  editor->ExecuteVerb(1);
  TDesignerSelections sel;
  D->GetSelections(sel);
  ASSERT_EQ(sel.Count(), 1);
  EXPECT_EQ(sel[0], a->Items()->Items(0));  // a collection item as the selection

  auto editors = GetSelectionEditors(D.Get(), {a, b});
  ASSERT_EQ(editors.size(), 1u);
  EXPECT_EQ(editors[0]->GetVerb(0), "Disable All");
  editors[0]->ExecuteVerb(0, {a, b});
  EXPECT_FALSE(a->Enabled() || b->Enabled());
  // The selection editor serves tickers; one pulse among them is enough for no editor to be
  // offered.
  EXPECT_TRUE(GetSelectionEditors(D.Get(), {a, pulse}).empty());
}

TEST_F(Designer, TheObjectTreeIsShapedByItsNodes) {
  auto* a = Make<TTicker>();
  auto* b = Make<TTicker>();
  Make<TPulse>();
  static_cast<TTickItem*>(a->Items()->Add())->SetLabel("fixed");
  static_cast<TTickItem*>(a->Items()->Add())->SetLabel("free");
  static_cast<TTickItem*>(a->Items()->Items(1))->SetWeight(-1);
  // The items were changed directly, which the designer can't notice, so it has to be told before
  // the tree is read.
  D->Modified();

  // Writes a node as its caption followed by its children in parentheses, so a whole tree is
  // compared as one string. A leaf has no parentheses: Ticker1 with two items gives Ticker1(fixed
  // free).
  auto shape = [](TSprig* s) {
    // A std::function and not a plain lambda, because the body calls itself by name.
    std::function<std::string(TSprig*)> text = [&](TSprig* n) {
      std::string r = n->Caption();
      if (n->Count()) {
        r += "(";
        for (int i = 0; i < n->Count(); ++i) r += (i ? " " : "") + text(n->Items(i));
        r += ")";
      }
      return r;
    };
    return text(s);
  };
  TRootSprig* tree = D->ObjectTree();
  // Pulse1 was made last but stands first, so the order of siblings is not the order of creation.
  EXPECT_EQ(shape(tree), "Module1(Pulse1 Ticker1(fixed free) Ticker2)");
  TSprig* fixed = tree->SeekParent(a->Items()->Items(0));
  TSprig* freeItem = tree->SeekParent(a->Items()->Items(1));
  EXPECT_TRUE(dynamic_cast<TPersistentSprig*>(fixed));
  EXPECT_EQ(fixed->Parent(), tree->Find(a));
  EXPECT_EQ(fixed->ImageIndex(), 2);
  EXPECT_FALSE(fixed->Ghosted());
  EXPECT_TRUE(freeItem->Ghosted());

  // Refused and root deletes do nothing.
  EXPECT_EQ(tree->DeleteItems({fixed, tree}), 0);
  EXPECT_EQ(a->Items()->Count(), 2);

  // Items drop on the other ticker, not on the pulse or their own ticker.
  tree = D->ObjectTree();
  // The node is looked up again in the tree just asked for, so no pointer from the earlier tree is
  // used.
  freeItem = tree->SeekParent(a->Items()->Items(1));
  EXPECT_FALSE(tree->Find(a)->DragOver({freeItem}));
  EXPECT_FALSE(tree->Find(D->GetComponent("Pulse1"))->DragOver({freeItem}));
  FTrace->Take();
  EXPECT_TRUE(tree->Find(b)->DragDrop({freeItem}));
  // A move between two collections is reported as one change, with no Deleted or Inserted for the
  // item.
  EXPECT_EQ(FTrace->Take(), "Modified");
  EXPECT_EQ(shape(D->ObjectTree()), "Module1(Pulse1 Ticker1(fixed) Ticker2(free))");

  // A normal delete of a custom node frees the item (out of the selection first); of a
  // component node deletes it.
  D->SelectComponent(b->Items()->Items(0));
  FTrace->Take();
  tree = D->ObjectTree();
  // The result counts the nodes deleted, here one item and one component; the refused call above
  // gave 0.
  EXPECT_EQ(tree->DeleteItems({tree->SeekParent(b->Items()->Items(0)), tree->Find(D->GetComponent("Pulse1"))}), 2);
  EXPECT_EQ(b->Items()->Count(), 0);
  // Just the start is compared, 34 characters: the selection is emptied first, and the item still
  // knows its path when its deletion is reported.
  EXPECT_EQ(FTrace->Take().substr(0, 34), "Selected() Deleted(Ticker2.Items[0");
  EXPECT_EQ(shape(D->ObjectTree()), "Module1(Ticker1(fixed) Ticker2)");

  // An item freed behind the designer's back leaves the selection at the next Modified.
  D->SelectComponent(a->Items()->Items(0));
  a->Items()->Delete(0);
  FTrace->Take();
  D->Modified();
  EXPECT_EQ(FTrace->Take(), "Selected() Modified");
  TDesignerSelections sel;
  D->GetSelections(sel);
  EXPECT_EQ(sel.Count(), 0);
}

TEST_F(Designer, SavedDesignsOpenWithTheirComponentsPlacesAndHandlers) {
  auto* t = Make<TTicker>(16, 32);
  auto* pulse = Make<TPulse>();
  t->SetCaption("Slow");
  // A reference to itself makes the reader resolve a component by name, and the check after
  // opening shows it points to the new object.
  t->SetBuddy(t);
  static_cast<TTickItem*>(t->Items()->Add())->SetLabel("first");
  GetComponentEditor(pulse, D.Get())->Edit();
  Prop(t->Items()->Items(0), "OnFire")->SetValue("FireFirst");
  const std::string folder = ::testing::TempDir();
  D->Save(folder);
  // Copied now because D, and the unit with it, is gone before the comparison.
  const std::string header = Header(), source = Source();
  D->Close();
  D = nullptr;
  EXPECT_EQ(FTrace->Take().substr(0, 15), "Opened(Module1)");

  D = TDesigner::Open(folder, "Module1");
  // Reading the saved components sends no Inserted, Modified or Selected; opening counts as a
  // single event.
  EXPECT_EQ(FTrace->Take(), "Opened(Module1)");
  // The root reports the class the unit declares, not the TDataModule it was designed from.
  EXPECT_EQ(D->GetRoot()->ClassName(), "TModule1");
  auto* t2 = dynamic_cast<TTicker*>(D->GetComponent("Ticker1"));
  auto* p2 = dynamic_cast<TPulse*>(D->GetComponent("Pulse1"));
  ASSERT_TRUE(t2 && p2);
  EXPECT_EQ(t2->DesignInfo(), 16 | (32 << 16));
  EXPECT_EQ(t2->Caption(), "Slow");
  EXPECT_EQ(t2->Buddy(), t2);
  EXPECT_EQ(D->GetMethodName(p2->FOnChange), "Pulse1Change");
  EXPECT_EQ(D->GetMethodName(static_cast<TTickItem*>(t2->Items()->Items(0))->FOnFire), "FireFirst");
  EXPECT_EQ(Header(), header);
  EXPECT_EQ(Source(), source);
  EXPECT_THROW(TDesigner::Open(folder, "Module1"), EDesignError);  // open already

  // The binary form opens the same.
  D->Save(folder, true);
  D->Close();
  // Without the text form in the folder, Open has to read the binary one.
  std::remove((folder + "/Module1.txt").c_str());
  D = TDesigner::Open(folder, "Module1");
  EXPECT_TRUE(D->GetComponent("Pulse1"));
}

// Known to the framework, not to the designer.
class TStranger : public TComponent {
  QX_CLASS(TStranger, TComponent)
 public:
  using TComponent::TComponent;
};

TEST_F(Designer, AFormNamingAMissingHandlerIsRefusedByName) {
  auto* pulse = Make<TPulse>();
  GetComponentEditor(pulse, D.Get())->Edit();
  TMemoryStream form;
  D->SaveForm(form);
  // An empty unit of the same name, so the form's reference to Pulse1Change has nothing to bind
  // to.
  TSourceUnit fresh("Module1", "TModule1", "TDataModule");
  form.SetPosition(0);
  D->Close();  // a second design of the same name is refused while one is open
  FTrace->Take();
  try {
    TDesigner::OpenFrom(form, "Module1", fresh.Header().Text(), fresh.Source().Text());
    FAIL();
  } catch (const EDesignError& e) {
    EXPECT_EQ(e.Message(), "The unit Module1 has no handler Pulse1Change (used by Pulse1.OnChange)");
  }
  EXPECT_EQ(FTrace->Take(), "");  // nothing was opened
  TMemoryStream junk;
  // The text is exactly 30 characters long. Its property has no value and its object no end, so
  // reading must fail; which exception comes is left open.
  junk.WriteBuffer("object X: TModule1\n  Bogus = \n", 30);
  junk.SetPosition(0);
  EXPECT_THROW(TDesigner::OpenFrom(junk, "Module1", fresh.Header().Text(), fresh.Source().Text()), Exception);

  // Registering with the framework lets the reader find the class, so the refusal can come just
  // from the designer's own check.
  RegisterClass(TStranger::StaticClass());
  const std::string text = "object Module1: TModule1\n  object S: TStranger\n  end\nend\n";
  TMemoryStream stranger;
  stranger.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  stranger.SetPosition(0);
  try {
    TDesigner::OpenFrom(stranger, "Module1", fresh.Header().Text(), fresh.Source().Text());
    FAIL();
  } catch (const EDesignError& e) {
    EXPECT_EQ(e.Message(), "Class TStranger is not registered with the designer");
  }
  UnRegisterClass(TStranger::StaticClass());
  EXPECT_EQ(FTrace->Take(), "");
}

TEST_F(Designer, RenamingKeepsTheOldNameOnBadInputAndRenamesTheRootsClass) {
  auto* t = Make<TTicker>();
  Make<TPulse>();
  EXPECT_THROW(Prop(t, "Name")->SetValue("Pulse1"), EComponentError);
  EXPECT_THROW(Prop(t, "Name")->SetValue("no good"), EComponentError);
  EXPECT_EQ(t->Name(), "Ticker1");
  // Default-named handlers follow the component's new name; others keep theirs.
  Prop(t, "OnTick")->Edit();
  Prop(t, "OnChange")->SetValue("Counted");
  Prop(t, "Name")->SetValue("Clock");
  EXPECT_EQ(D->GetMethodName(t->OnTick()), "ClockTick");
  EXPECT_EQ(D->GetMethodName(t->OnChange()), "Counted");
  EXPECT_FALSE(D->MethodExists("Ticker1Tick"));
  Prop(D->GetRoot(), "OnCreate")->Edit();
  // Renaming the root renames the unit, its class and its include together. Its handler stays
  // Module1Create, unlike Ticker1Tick, which followed its component.
  Prop(D->GetRoot(), "Name")->SetValue("Work");
  EXPECT_EQ(D->GetRoot()->ClassName(), "TWork");
  EXPECT_EQ(D->Unit().UnitName(), "Work");
  EXPECT_NE(Header().find("class TWork : public TDataModule {"), std::string::npos);
  EXPECT_NE(Source().find("#include \"Work.h\""), std::string::npos);
  EXPECT_NE(Source().find("void TWork::Module1Create("), std::string::npos);
  EXPECT_THROW(Prop(D->GetRoot(), "Name")->SetValue("Clock"), EComponentError);  // a component's name
  // The class name is made by putting T before the root's name, so a name is also refused when the
  // resulting class exists already. Pulse fails below for the same reason.
  EXPECT_THROW(Prop(D->GetRoot(), "Name")->SetValue("Ticker"), EDesignError);  // TTicker is taken
  EXPECT_THROW(TDesigner::NewDesign("Pulse", TDataModule::StaticClass()), EDesignError);
  // The open unit is called Work; the comparison ignores case.
  EXPECT_THROW(TDesigner::NewDesign("work", TDataModule::StaticClass()), EDesignError);  // open already
  EXPECT_EQ(D->GetRoot()->Name(), "Work");
}

TEST_F(Designer, AFormIsDesignedLikeADataModule) {
  D->Close();
  FTrace->Take();
  D = TDesigner::NewDesign("Form1", TForm::StaticClass());
  auto* form = dynamic_cast<TForm*>(D->GetRoot());
  ASSERT_TRUE(form);
  // The form must know its designer through the hook interface, which a data module has no
  // counterpart for in these tests.
  EXPECT_EQ(form->Designer(), static_cast<IDesignerHook*>(D.Get()));
  auto* t = Make<TTicker>();
  EXPECT_EQ(FTrace->Take(), "Opened(Form1) Inserted(Ticker1) Modified Selected(Ticker1)");  // once each
  Prop(form, "Caption")->SetValue("Main");
  Prop(form, "OnCreate")->Edit();
  EXPECT_TRUE(D->MethodExists("Form1Create"));
  const std::string folder = ::testing::TempDir() + "form";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  D->Save(folder);
  D->Close();
  EXPECT_FALSE(D->IsOpen());
  D = TDesigner::Open(folder, "Form1");
  auto* again = dynamic_cast<TForm*>(D->GetRoot());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Caption(), "Main");
  EXPECT_EQ(D->GetMethodName(again->OnCreate()), "Form1Create");
  EXPECT_TRUE(dynamic_cast<TTicker*>(D->GetComponent("Ticker1")));
  (void)t;
}

// A tool window's non-visual part: it follows its own designer and lets go of it when it closes.
class TToolWindow : public TDesignWindowReceiver {
 public:
  HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
  // The count is not kept: the object lives on the stack of its test, and releasing a reference
  // must never delete it.
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  void ItemInserted(IDesigner* d, TPersistent* item) override {
    if (IsOwnDesigner(d)) Seen += "+" + NameOf(item);
  }
  // The order matters: the base lets go of the designer, after which IsOwnDesigner would no longer
  // match and the closing would not be recorded.
  void DesignerClosed(IDesigner* d, bool dormant) override {
    if (IsOwnDesigner(d)) Seen += "closed";
    TDesignWindowReceiver::DesignerClosed(d, dormant);
  }
  std::string Seen;
};

TEST_F(Designer, ToolWindowsFollowTheirDesigner) {
  TDesignerPtr other = TDesigner::NewDesign("Other", TDataModule::StaticClass());
  TToolWindow window;
  window.SetDesigner(D.Get());
  Make<TTicker>();
  // Neither this insertion nor the closing of the other design may show up in Seen.
  other->CreateComponent(TPulse::StaticClass(), nullptr, 0, 0, 0, 0);
  other->Close();
  EXPECT_EQ(window.Designer(), D.Get());
  D->Close();
  EXPECT_EQ(window.Seen, "+Ticker1closed");
  EXPECT_EQ(window.Designer(), nullptr);
}

TEST_F(Designer, DesignWindowsHideAndShowAndHearOfTheirDesignerClosing) {
  FTrace->Take();
  HideDesignWindows();
  ShowDesignWindows();
  EXPECT_EQ(FTrace->Take(), "Hide Show");
  // A listener that unregisters another during a broadcast: the other hears nothing more.
  struct TCloser : TTraceListener {
    TTraceListener* Victim = nullptr;
    void DesignerClosed(IDesigner* d, bool g) override {
      TTraceListener::DesignerClosed(d, g);
      UnregisterDesignNotification(Victim);
    }
  };
  // The closer is constructed first and so registers first. It must be called before the victim
  // for the test to mean anything.
  TCloser closer;
  TTraceListener victim;
  // The victim's destructor unregisters it once more, so unregistering a listener that is already
  // out has to be harmless.
  closer.Victim = &victim;
  D->Close();
  EXPECT_EQ(closer.Take(), "Closed(Module1)");
  EXPECT_EQ(victim.Take(), "");
}

}  // namespace
}  // namespace qx::test
