// Property editors: which editor a property gets, and every standard kind with good and bad
// values, over one and several objects.
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"
#include "Tests/Ide/Core/IdeTestSupport.h"
#include "Tests/Ide/Package/TestComponents.h"

#include "Platform/Variant.h"

#include <gtest/gtest.h>

namespace qx::test {
namespace {

// Editors that only mark which registration won.
#define QX_TEST_EDITOR(Name)                  \
  class Name : public TStringProperty {       \
    QX_CLASS(Name, TStringProperty)           \
   public:                                    \
    using TStringProperty::TStringProperty;   \
  };
// The match test reads the winner's class name only, so these need no behaviour of their own; even
// the two registered for object references can derive from TStringProperty, because no editor is
// ever created from them there.
QX_TEST_EDITOR(TAnyStringEditor)
QX_TEST_EDITOR(TComponentStringEditor)
QX_TEST_EDITOR(TTickerStringEditor)
QX_TEST_EDITOR(TTickerCaptionEditor)
QX_TEST_EDITOR(TLaterTickerStringEditor)
QX_TEST_EDITOR(TAnyNameIgnoredEditor)
QX_TEST_EDITOR(TPersistentRefEditor)
QX_TEST_EDITOR(TTickerRefEditor)
#undef QX_TEST_EDITOR

class QxTickerSub : public TTicker {
  // Nothing is registered for this class, so an editor found for it must have been reached through
  // its ancestor TTicker.
  QX_CLASS(QxTickerSub, TTicker)
 public:
  using TTicker::TTicker;
};

// Registrations made while a package tag is set go away with the tag, as a package's do; the
// match cases are registered under one, in this order, and every row reads the winner for one
// (class, property).
struct TScopedRegistrations {
  // The address of this object serves as the package tag. Done() must follow the last
  // registration, or later ones would carry the tag too.
  TScopedRegistrations() { internal::SetCurrentPackage(this); }
  // Runs however the test ends, so the markers cannot leak into other tests; after the explicit
  // drop in the test body there is nothing left to remove.
  ~TScopedRegistrations() { internal::DropPackageRegistrations(this); }
  void Done() { internal::SetCurrentPackage(nullptr); }
};

TEST(PropertyEditorMatch, TheMostSpecificRegistrationWins) {
  TScopedRegistrations scope;
  const TTypeInfo* str = TypeInfo<std::string>();
  // The order of these calls is part of the test. The named "Caption" registration for TTicker
  // comes before the two unnamed ones for the same class, so it wins by being more specific and
  // not by being later.
  RegisterPropertyEditor(str, nullptr, "", TPropertyEditorClass::Of<TAnyStringEditor>());
  RegisterPropertyEditor(str, nullptr, "Caption", TPropertyEditorClass::Of<TAnyNameIgnoredEditor>());
  RegisterPropertyEditor(str, TComponent::StaticClass(), "", TPropertyEditorClass::Of<TComponentStringEditor>());
  RegisterPropertyEditor(str, TTicker::StaticClass(), "Caption", TPropertyEditorClass::Of<TTickerCaptionEditor>());
  RegisterPropertyEditor(str, TTicker::StaticClass(), "", TPropertyEditorClass::Of<TTickerStringEditor>());
  RegisterPropertyEditor(str, TTicker::StaticClass(), "", TPropertyEditorClass::Of<TLaterTickerStringEditor>());
  // Buddy is a TTicker* and fits both reference registrations, since TTicker descends from
  // TPersistent; Settings is a TTickSettings* and fits only this one.
  RegisterPropertyEditor(TypeInfo<TPersistent*>(), TTicker::StaticClass(), "", TPropertyEditorClass::Of<TPersistentRefEditor>());
  RegisterPropertyEditor(TypeInfo<TTicker*>(), TTicker::StaticClass(), "", TPropertyEditorClass::Of<TTickerRefEditor>());
  scope.Done();

  struct TRow {
    TClassRef Class;
    const char* Property;
    const char* Winner;
  } rows[] = {
      // a name with a class beats everything, also in a subclass
      {TTicker::StaticClass(), "Caption", "TTickerCaptionEditor"},
      {QxTickerSub::StaticClass(), "Caption", "TTickerCaptionEditor"},
      // a class without a name: the most derived class; of two for one class, the later
      {TTicker::StaticClass(), "Name", "TLaterTickerStringEditor"},
      // a less derived class where the derived one has none; the name without a class counts for nothing
      {TPulse::StaticClass(), "Name", "TComponentStringEditor"},
      // a name without a class is no restriction: the later of the two "any" registrations
      {TTickItem::StaticClass(), "Label", "TAnyNameIgnoredEditor"},
      {TTickItem::StaticClass(), "Weight", "TIntegerProperty"},  // nothing registered: the standard one
      // class types: the exact property class over its ancestor
      {TTicker::StaticClass(), "Buddy", "TTickerRefEditor"},
      {TTicker::StaticClass(), "Settings", "TPersistentRefEditor"},
  };
  // ASSERT_NE inside a lambda leaves only the lambda, so a misspelt property fails its own row, is
  // never passed on as null, and the other rows still run.
  auto check = [](const TRow& r) {
    const TPropInfo* p = GetPropInfo(r.Class, r.Property);
    ASSERT_NE(p, nullptr) << r.Property;
    EXPECT_STREQ(GetEditorClass(p, r.Class).Class->ClassName(), r.Winner)
        << r.Class->ClassName() << "." << r.Property;
  };
  for (const TRow& r : rows) check(r);
  // Gone with their package: the standard editors again.
  internal::DropPackageRegistrations(&scope);
  // The same questions as the first and seventh rows, now with the standard classes as the
  // expected answer.
  check({TTicker::StaticClass(), "Caption", "TStringProperty"});
  check({TTicker::StaticClass(), "Buddy", "TComponentProperty"});
}

// The standard choice is made from the property alone, without an owning class. Name and Wide both
// hold text but get different editors, and the subrange type of Interval still counts as an
// integer.
TEST(PropertyEditorMatch, StandardEditorsCoverEveryKind) {
  struct TRow {
    const char* Property;
    const char* Editor;
  } rows[] = {{"Interval", "TIntegerProperty"},     {"Enabled", "TBoolProperty"},
              {"Ratio", "TFloatProperty"},          {"Big", "TInt64Property"},
              {"Letter", "TCharProperty"},          {"Mode", "TEnumProperty"},
              {"Options", "TSetProperty"},          {"Buddy", "TComponentProperty"},
              {"Settings", "TClassProperty"},       {"Items", "TCollectionProperty"},
              {"Times", "TDynArrayProperty"},       {"Wide", "TStringProperty"},
              {"OnTick", "TMethodProperty"},        {"Name", "TComponentNameProperty"}};
  for (const TRow& r : rows)
    EXPECT_STREQ(StandardEditorClass(GetPropInfo(TTicker::StaticClass(), r.Property)).Class->ClassName(), r.Editor)
        << r.Property;
}

// Each test gets a fresh design named Props with two tickers, which the designer names Ticker1 (A)
// and Ticker2 (B); several tests rely on those names and on that order.
class PropertyEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterComponents("Property tests", {TTicker::StaticClass(), TPulse::StaticClass()});
    FDesigner = TDesigner::NewDesign("Props", TDataModule::StaticClass());
    A = static_cast<TTicker*>(FDesigner->CreateComponent(TTicker::StaticClass(), nullptr, 0, 0, 0, 0));
    B = static_cast<TTicker*>(FDesigner->CreateComponent(TTicker::StaticClass(), nullptr, 0, 0, 0, 0));
  }
  void TearDown() override { FDesigner->Close(); }

  // An empty selection stands for A alone. The property is looked up anew on each call, and the
  // result is null if there is none of that name, so a caller that is unsure must test it.
  IPropertyPtr Prop(const std::string& name, TDesignerSelections sel = {}) {
    if (sel.Count() == 0) sel.Add(A);
    return PropertyOf(FDesigner.Get(), sel, name);
  }

  TDesignerPtr FDesigner;
  TTicker* A = nullptr;
  TTicker* B = nullptr;
};

// The rows run in order on the same ticker and build on each other: "Nobody" is refused while
// Buddy is Ticker2 and must leave it so, and only the later empty text clears it.
TEST_F(PropertyEditors, EachKindTakesGoodValuesAndRefusesBadOnesWithoutChange) {
  // The refused numbers lie just outside or far beyond their type: Interval allows 1 to 1000, 1e39
  // exceeds a float (about 3.4e38), 1e999 exceeds a double (about 1.8e308), twenty nines exceed 64
  // bits, and #300 does not fit one byte. "Ticker2" is refused as a name because B has it.
  struct TRow {
    const char* Property;
    const char* Input;
    const char* Shown;  // nullptr: refused, the value stays as before
  } rows[] = {
      {"Interval", "250", "250"},        {"Interval", "$10", "16"},
      {"Interval", "0", nullptr},        {"Interval", "1001", nullptr},
      {"Interval", "12x", nullptr},
      {"Enabled", "false", "False"},     {"Enabled", "maybe", nullptr},
      {"Ratio", "2.5", "2.5"},           {"Ratio", "1e999", nullptr},
      {"Ratio", "two", nullptr},         {"Scale", "1e39", nullptr},
      {"Big", "-9000000000", "-9000000000"}, {"Big", "99999999999999999999", nullptr},
      {"Letter", "z", "z"},              {"Letter", "#9", "#9"},
      {"Letter", "zz", nullptr},         {"Letter", "#300", nullptr},
      {"Mode", "tmBurst", "tmBurst"},    {"Mode", "tmNever", nullptr},
      {"Options", "[toLoud,toFast]", "[toLoud,toFast]"}, {"Options", "[toSlow]", nullptr},
      {"Caption", "Fast", "Fast"},       {"Wide", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"Buddy", "Ticker2", "Ticker2"},   {"Buddy", "Nobody", nullptr},
      {"Buddy", "Props", nullptr},  // the root is no ticker
      {"Buddy", "", ""},
      {"Name", "Clock", "Clock"},        {"Name", "Ticker2", nullptr},
      {"Name", "9lives", nullptr},
  };
  for (const TRow& r : rows) {
    IPropertyPtr p = Prop(r.Property);
    ASSERT_TRUE(p) << r.Property;
    // Taken per row, because earlier rows have already moved the value away from its default.
    const std::string before = p->GetValue();
    if (r.Shown) {
      EXPECT_NO_THROW(p->SetValue(r.Input)) << r.Property << " = " << r.Input;
      EXPECT_EQ(p->GetValue(), r.Shown) << r.Property << " = " << r.Input;
    } else {
      // Expects the common base class, since the kinds refuse with different exceptions: a bad
      // number and a number out of range do not throw the same type.
      EXPECT_THROW(p->SetValue(r.Input), Exception) << r.Property << " = " << r.Input;
      EXPECT_EQ(p->GetValue(), before) << r.Property << " = " << r.Input;
    }
  }
  // End state of the table: the empty text left no buddy, and the refused names did not undo
  // "Clock".
  EXPECT_EQ(A->Buddy(), nullptr);
  EXPECT_EQ(A->Name(), "Clock");
}

TEST_F(PropertyEditors, RangeErrorsSayTheRange) {
  // A try block is used because the message is checked as well as the type; FAIL() is reached only
  // if 5000 is accepted.
  try {
    Prop("Interval")->SetValue("5000");
    FAIL();
  } catch (const EPropertyError& e) {
    EXPECT_EQ(e.Message(), "Value must be between 1 and 1000");
  }
  // Text that is no number fails in the conversion, before there is a value to hold against the
  // range.
  EXPECT_THROW(Prop("Interval")->SetValue("abc"), EConvertError);
}

TEST_F(PropertyEditors, SeveralObjectsShareOnlyMultiSelectProperties) {
  TPulse* pulse = static_cast<TPulse*>(FDesigner->CreateComponent(TPulse::StaticClass(), nullptr, 0, 0, 0, 0));
  std::vector<std::string> names;
  for (const IPropertyPtr& p : GetComponentProperties({A, B}, FDesigner.Get())) names.push_back(p->GetName());
  EXPECT_EQ(std::count(names.begin(), names.end(), "Name"), 0);  // names are one object's each
  EXPECT_EQ(std::count(names.begin(), names.end(), "Interval"), 1);
  names.clear();
  for (const IPropertyPtr& p : GetComponentProperties({A, pulse}, FDesigner.Get())) names.push_back(p->GetName());
  // Whole lists are compared, so order counts too. Interval is missing because only the ticker has
  // it, OnClick because only the pulse has it, and Name although both have it; OnChange stays
  // because both declare it with the same event type.
  EXPECT_EQ(names, (std::vector<std::string>{"Tag", "OnChange"}));
}

TEST_F(PropertyEditors, AValueSpreadsOverAllAndARefusalPutsTheEarlierBack) {
  IPropertyPtr p = Prop("Interval", {A, B});
  p->SetValue("7");
  EXPECT_EQ(A->Interval(), 7);
  EXPECT_EQ(B->Interval(), 7);
  EXPECT_TRUE(p->AllEqual());
  // Changes B behind the editor's back: AllEqual() must compare the objects' present values, not
  // what was last written through p.
  B->SetInterval(8);
  EXPECT_FALSE(p->AllEqual());
  // A takes 13, disabled B refuses it: A gets its 7 back.
  B->SetEnabled(false);
  // 13 passes the range check of 1 to 1000, so the refusal comes from B's own setter, after A has
  // already been given 13. The setter's exception reaches the caller with its own type.
  EXPECT_THROW(p->SetValue("13"), EComponentError);
  EXPECT_EQ(A->Interval(), 7);
  // B's setter throws before it stores anything, so its 8 was never touched.
  EXPECT_EQ(B->Interval(), 8);
}

TEST_F(PropertyEditors, SetsExpandIntoElementsAndObjectsIntoTheirProperties) {
  IPropertyPtr options = Prop("Options");
  EXPECT_TRUE(options->GetAttributes().Contains(paSubProperties));
  std::vector<IPropertyPtr> elements;
  options->GetProperties([&](const IPropertyPtr& e) { elements.push_back(e); });
  // An assertion, because the indexes below would run past the end of a shorter list. The elements
  // come in declaration order: toLoud, toQuiet, toFast.
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[2]->GetName(), "toFast");
  elements[2]->SetValue("True");
  // Setting toLoud after toFast shows that the text follows the declaration order, not the order
  // of the changes.
  elements[0]->SetValue("True");
  EXPECT_EQ(options->GetValue(), "[toLoud,toFast]");
  elements[0]->SetValue("False");
  EXPECT_EQ(options->GetValue(), "[toFast]");

  IPropertyPtr settings = Prop("Settings");
  EXPECT_EQ(settings->GetValue(), "(TTickSettings)");
  std::vector<IPropertyPtr> subs;
  settings->GetProperties([&](const IPropertyPtr& e) { subs.push_back(e); });
  ASSERT_EQ(subs.size(), 2u);
  // The first sub-property is Level; writing it goes straight into the settings object that A
  // owns, as Settings itself has no setter.
  subs[0]->SetValue("4");
  EXPECT_EQ(A->Settings()->Level(), 4);

  IPropertyPtr times = Prop("Times");
  // The property does have a setter, but its editor is read-only: it shows just the type name and
  // refuses text.
  EXPECT_TRUE(times->GetAttributes().Contains(paReadOnly));
  EXPECT_EQ(times->GetValue(), "(TInt64DynArray)");
  EXPECT_THROW(times->SetValue("1"), EPropertyError);
}

TEST_F(PropertyEditors, ReferencesOfferTheRootsComponentsOfTheirClass) {
  // Present only to be left out: a pulse is no TTicker, so it must not appear among the values. A
  // itself does appear.
  FDesigner->CreateComponent(TPulse::StaticClass(), nullptr, 0, 0, 0, 0);
  std::vector<std::string> values;
  Prop("Buddy")->GetValues([&](const std::string& v) { values.push_back(v); });
  EXPECT_EQ(values, (std::vector<std::string>{"Ticker1", "Ticker2"}));
  // Components of another open design are offered by their qualified name, and choosing one
  // includes that design's header.
  TDesignerPtr other = TDesigner::NewDesign("Other", TDataModule::StaticClass());
  // The first ticker of the second design is called Ticker1 as well, so only the qualified name
  // tells the two apart.
  auto* far = static_cast<TTicker*>(other->CreateComponent(TTicker::StaticClass(), nullptr, 0, 0, 0, 0));
  values.clear();
  Prop("Buddy")->GetValues([&](const std::string& v) { values.push_back(v); });
  EXPECT_EQ(values, (std::vector<std::string>{"Ticker1", "Ticker2", "Other.Ticker1"}));
  Prop("Buddy")->SetValue("Other.Ticker1");
  EXPECT_EQ(A->Buddy(), far);
  EXPECT_EQ(Prop("Buddy")->GetValue(), "Other.Ticker1");
  const auto inc = FDesigner->Unit().Includes();
  EXPECT_NE(std::find(inc.begin(), inc.end(), "Other.h"), inc.end());
  other->Close();
  // Closing the design destroyed the far ticker, so the pointer kept here must not be used any
  // more.
  EXPECT_EQ(A->Buddy(), nullptr);  // the ticker let go when its buddy went
  values.clear();
  Prop("Mode")->GetValues([&](const std::string& v) { values.push_back(v); });
  EXPECT_EQ(values, (std::vector<std::string>{"tmOnce", "tmRepeat", "tmBurst"}));
}

TEST_F(PropertyEditors, CollectionEditSelectsTheItems) {
  A->Items()->Add();
  A->Items()->Add();
  Prop("Items")->Edit();
  TDesignerSelections sel;
  FDesigner->GetSelections(sel);
  // Guards the index below; the selection holds the items themselves, in collection order.
  ASSERT_EQ(sel.Count(), 2);
  EXPECT_EQ(sel[1], A->Items()->Items(1));
}

}  // namespace
}  // namespace qx::test
