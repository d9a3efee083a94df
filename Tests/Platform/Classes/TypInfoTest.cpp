// Published properties: tables base first, defaults and stored rules, typed and text access.
#include "Platform/Collections.h"
#include "Platform/Components.h"
#include "Platform/Currency.h"
#include "Platform/TypInfo.h"
#include "Platform/Variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx;

// Exercises the property tables of component classes, from publishing to typed and text access.
// The QX_PUBLISHED blocks describe each fixture class once, and g_registration makes the form's
// handlers findable by name. The tests then fetch an entry by class or object and pass it to the
// accessors, which read or write the fields declared here, so a result can be compared with the
// field itself. The text tests need an owner with named components and registered handlers,
// because links and events are written as names. Expected lists and defaults repeat the
// initialisers and publishing order, so these must change together.
QX_ENUM(TTestStrategy, tsDispose, tsWait, tsDefault)
using TTestStrategies = TSet<TTestStrategy>;
using TTestFanout = int;
// Both bounds are inclusive: the tests accept 20 and refuse 0 and 21. Since the alias is plain int
// to the compiler, the range applies where this type info is passed explicitly.
QX_SUBRANGE_INFO(TTestFanout, 1, 20)
QX_EVENT_TYPE(TTestEvent, (TObject*, Sender));
// The extra int gives this event another signature, so its type info must differ from that of
// TTestEvent.
QX_EVENT_TYPE(TOtherEvent, (TObject*, Sender), (int, Code));

namespace {

// Target of the nested path "ThreadPool.Fanout". It publishes through a getter and setter pair,
// where TAction mostly uses field pointers, so both forms of access are covered.
class TPool : public TComponent {
  QX_CLASS(TPool, TComponent)
  QX_PUBLISHES(TPool)
 public:
  explicit TPool(TComponent* owner) : TComponent(owner) {}
  int GetFanout() const { return FFanout; }
  // Stores whatever it gets. The refusal of 0 and 21 comes from the property access before this
  // setter is reached, so a direct call is not range checked.
  void SetFanout(int v) { FFanout = v; }
  TTestEvent FOnProlog;
  int FFanout = 1;
};

// Everything a property can be, on a component with a subcomponent.
class TAction : public TComponent {
  QX_CLASS(TAction, TComponent)
  QX_PUBLISHES(TAction)
 public:
  // The action owns the pool through the owner argument, so there is no delete here. Marking it as
  // a subcomponent makes it a part of the action rather than an independent component.
  explicit TAction(TComponent* owner) : TComponent(owner), FPool(New<TPool>(this)) {
    FPool->SetName("ThreadPool");
    FPool->SetSubComponent(true);
  }
  TPool* GetPool() const { return FPool; }
  // Stored rule for Count in TAction: 3 gives false, 5 gives true. TSpecialAction publishes Count
  // again without naming this function, so there it has no say.
  bool IsCountStored() const { return FCount != 3; }
  void OnDone(TObject*) {}
  // Takes one argument more than TTestEvent allows; binding it to OnDone has to be refused.
  void OnCoded(TObject*, int) {}

  // The same 3 appears in Default(3) and in IsCountStored. Changing one of them alone makes the
  // default and the stored rule disagree.
  int FCount = 3;
  std::int64_t FBig = 0;
  bool FEnabled = true;
  // Not the zero character, and Char is published without a default, so a new object already
  // counts as changed in this property.
  char FChar = 'a';
  char16_t FWide = u'\u00e9';
  TTestStrategy FStrategy = tsWait;
  TTestStrategies FSet;
  double FRatio = 0;
  float FSingle = 0;
  Currency FMoney;
  double FWhen = 0;
  std::string FText;
  std::u16string FWText;
  TComponent* FLink = nullptr;
  TTestEvent FOnDone;
  Variant FData;
  // Published to cover a type without a text form: reading it as text throws.
  TInt64DynArray FSchedule;

 private:
  TPool* FPool;
};

// A root with handlers for the events of the components it owns.
class TTestForm : public TComponent {
  QX_CLASS(TTestForm, TComponent)
 public:
  using TComponent::TComponent;
  // OnDone accepts this handler because its parameters match TTestEvent. CodedHandler is
  // registered just the same, yet naming it for OnDone fails on its signature.
  void DoneHandler(TObject*) {}
  void CodedHandler(TObject*, int) {}
};

// Re-publishes Count (replacing the ancestor's entry: another default, the stored rule "always") and adds one of its own.
class TSpecialAction : public TAction {
  QX_CLASS(TSpecialAction, TAction)
  QX_PUBLISHES(TSpecialAction)
 public:
  using TAction::TAction;
  int FExtra = 0;
};

}  // namespace

QX_PUBLISHED(TPool) {
  // The getter returns int, which cannot carry the subrange, so the type info is given by hand.
  // Without it the property would have the type of a plain int and lose its limits of 1 and 20.
  P.Int("Fanout", &TPool::GetFanout, &TPool::SetFanout, QX_TYPE_INFO(TTestFanout)).Default(1);
  P.Event("OnProlog", &TPool::FOnProlog);
}

// The order of these calls is the order of the table, after the inherited Name and Tag. A property
// added or moved here must be added or moved in the list that the first test expects.
QX_PUBLISHED(TAction) {
  // The field pointer serves as both reader and writer. Default states the value to compare with,
  // while Stored supplies a function that decides whether the value is written out.
  P.Int("Count", &TAction::FCount, &TAction::FCount).Default(3).Stored(&TAction::IsCountStored);
  P.Int64("Big", &TAction::FBig, &TAction::FBig);
  P.Bool("Enabled", &TAction::FEnabled, &TAction::FEnabled).Default(true);
  P.Prop("Char", &TAction::FChar, &TAction::FChar);
  P.Prop("Wide", &TAction::FWide, &TAction::FWide);
  P.Enum("Strategy", &TAction::FStrategy, &TAction::FStrategy).Default(tsWait);
  P.Set("Strategies", &TAction::FSet, &TAction::FSet).Default(TTestStrategies{});
  P.Float("Ratio", &TAction::FRatio, &TAction::FRatio);
  P.Float("Single", &TAction::FSingle, &TAction::FSingle);
  P.Float("Money", &TAction::FMoney, &TAction::FMoney);
  // Both When and Ratio are doubles. The explicit type info is what tells a date and time from an
  // ordinary number.
  P.Float("When", &TAction::FWhen, &TAction::FWhen, QX_TYPE_INFO(TDateTime));
  P.Str("Text", &TAction::FText, &TAction::FText);
  P.Prop("WText", &TAction::FWText, &TAction::FWText);
  P.Object("Link", &TAction::FLink, &TAction::FLink);
  P.Event("OnDone", &TAction::FOnDone);
  P.Prop("Data", &TAction::FData, &TAction::FData);
  // With a constant false the property is left out of storage whatever it holds.
  P.Prop("Schedule", &TAction::FSchedule, &TAction::FSchedule).Stored(false);
  // With a getter alone the property is read-only: assigning another pool throws, but the pool's
  // own properties can still be set through it.
  P.Object("ThreadPool", &TAction::GetPool);
  // Computed on each read from the current Count, with no field behind it and no setter. For Count
  // = -7 it gives -14.
  P.Prop("Twice", [](TAction* a) { return a->FCount * 2; }).Stored(false);
}

QX_PUBLISHED(TSpecialAction) {
  P.Int("Extra", &TSpecialAction::FExtra, &TSpecialAction::FExtra).Default(0);
  // Takes over the inherited entry in its old position, so Count is not listed twice. A new object
  // still starts with 3, which now differs from the default of 5 and is therefore stored.
  P.Int("Count", &TSpecialAction::FCount, &TSpecialAction::FCount).Default(5);
}

namespace {

// Registers the handlers while static objects are initialised, so no test has to do it. Text
// lookups use the names given here, not the C++ identifiers.
struct TTestRegistration {
  TTestRegistration() {
    RegisterMethod(TTestForm::StaticClass(), "DoneHandler", &TTestForm::DoneHandler);
    RegisterMethod(TTestForm::StaticClass(), "CodedHandler", &TTestForm::CodedHandler);
  }
} g_registration;

// Keeps table order, so comparing the result checks the order as well as the contents.
std::vector<std::string> Names(TClassRef cls) {
  std::vector<std::string> n;
  for (const TPropInfo* p : GetPropList(cls)) n.push_back(p->Name);
  return n;
}

TEST(TypInfoTables, BaseFirstInDeclarationOrderWithOverrides) {
  EXPECT_EQ(Names(TComponent::StaticClass()), (std::vector<std::string>{"Name", "Tag"}));
  std::vector<std::string> action{"Name", "Tag", "Count", "Big", "Enabled", "Char", "Wide",
                                  "Strategy", "Strategies", "Ratio", "Single", "Money", "When",
                                  "Text", "WText", "Link", "OnDone", "Data", "Schedule",
                                  "ThreadPool", "Twice"};
  EXPECT_EQ(Names(TAction::StaticClass()), action);
  // Extra is the sole addition: the second Count of TSpecialAction must replace the old entry, not
  // follow it.
  std::vector<std::string> special = action;
  special.push_back("Extra");
  EXPECT_EQ(Names(TSpecialAction::StaticClass()), special);
  // The lower-case name shows that lookup ignores case. It must find the descendant's entry, while
  // the ancestor's own entry below keeps 3.
  EXPECT_EQ(GetPropInfo(TSpecialAction::StaticClass(), "count")->Default, 5);
  EXPECT_EQ(GetPropInfo(TAction::StaticClass(), "Count")->Default, 3);
  // Compares addresses, not contents: repeated calls must hand out the same list. Pointers to its
  // entries can then be kept between calls, as the tests do.
  EXPECT_EQ(&GetPropList(TAction::StaticClass()), &GetPropList(TAction::StaticClass()));
  EXPECT_EQ(GetPropInfo(TAction::StaticClass(), "Nope"), nullptr);
}

TEST(TypInfoTables, TypeInfoIdentityAndKinds) {
  auto kind = [](const char* name) { return GetPropInfo(TAction::StaticClass(), name)->PropType; };
  // Type infos are compared as pointers, which works because there is one object per type.
  EXPECT_EQ(kind("Count"), TypeInfo<int>());
  EXPECT_EQ(kind("Big")->Kind, tkInt64);
  EXPECT_TRUE(IsBooleanType(kind("Enabled")));
  EXPECT_EQ(kind("Char")->Kind, tkChar);
  EXPECT_EQ(kind("Wide")->Kind, tkWChar);
  EXPECT_EQ(kind("Strategy")->Names, (std::vector<std::string>{"tsDispose", "tsWait", "tsDefault"}));
  EXPECT_EQ(kind("Strategies")->CompType, TypeInfo<TTestStrategy>());
  EXPECT_EQ(kind("Single")->FloatType, ftSingle);
  EXPECT_EQ(kind("Money")->FloatType, ftCurr);
  EXPECT_EQ(kind("When"), QX_TYPE_INFO(TDateTime));
  // Same C++ type, different type info: a caller can treat When as a date without knowing its
  // name.
  EXPECT_NE(kind("When"), kind("Ratio"));
  EXPECT_EQ(kind("Text")->Kind, tkLString);
  EXPECT_EQ(kind("WText")->Kind, tkWString);
  EXPECT_EQ(kind("Link")->ClassType, TComponent::StaticClass());
  EXPECT_EQ(kind("OnDone"), TypeInfo<TTestEvent>());
  EXPECT_EQ(kind("OnDone")->Name, "TTestEvent");
  EXPECT_NE(TypeInfo<TTestEvent>(), TypeInfo<TOtherEvent>());
  EXPECT_EQ(kind("Data")->Kind, tkVariant);
  EXPECT_EQ(kind("Schedule")->Name, "TInt64DynArray");
  EXPECT_EQ(kind("ThreadPool")->ClassType, TPool::StaticClass());
  EXPECT_TRUE(GetPropInfo(TAction::StaticClass(), "ThreadPool")->IsReadOnly());
  const TTypeInfo* fanout = GetPropInfo(TPool::StaticClass(), "Fanout")->PropType;
  EXPECT_EQ(fanout->Name, "TTestFanout");
  EXPECT_EQ(fanout->MinValue, 1);
  EXPECT_EQ(fanout->MaxValue, 20);
}

TEST(TypInfoRules, DefaultsAndStored) {
  // Without an owner the object belongs to the test, which must free it.
  TAction* base = New<TAction>(nullptr);
  const TPropInfo* count = GetPropInfo(base, "Count");
  EXPECT_FALSE(IsStoredProp(base, count));  // the stored function: 3 is not stored
  base->FCount = 5;
  EXPECT_TRUE(IsStoredProp(base, count));
  // Both questions get separate answers: IsStoredProp follows the stored function,
  // IsDefaultPropValue compares with Default. For 5 the results are "stored" and "not the
  // default".
  EXPECT_FALSE(IsDefaultPropValue(base, count));
  base->Free();

  TSpecialAction* a = New<TSpecialAction>(nullptr);
  auto prop = [&](const char* n) { return GetPropInfo(a, n); };
  EXPECT_FALSE(IsStoredProp(a, prop("Name")));
  // FCount is still 3, but this class's default is 5 and no stored function applies, so the value
  // has to be written.
  EXPECT_TRUE(IsStoredProp(a, prop("Count")));
  a->FCount = 5;
  EXPECT_TRUE(IsDefaultPropValue(a, prop("Count")));  // 5 is this class's default
  EXPECT_FALSE(IsStoredProp(a, prop("Schedule")));
  struct Row {
    const char* name;
    bool isDefault;
  } fresh[] = {{"Enabled", true}, {"Strategy", true}, {"Strategies", true}, {"Big", true},
               {"Ratio", true},   {"Text", true},     {"Link", true},       {"OnDone", true},
               {"Data", true},    {"Char", false},    {"Extra", true},      {"Tag", true}};
  // Properties without a declared default are measured against the empty value of their type: Big
  // at 0, Text empty and Link null pass, while Char holding 'a' does not.
  for (const Row& r : fresh) EXPECT_EQ(IsDefaultPropValue(a, prop(r.name)), r.isDefault) << r.name;
  a->FEnabled = false;
  a->FText = "x";
  a->FOnDone = Bind(a, &TAction::OnDone);
  a->FData = Variant(1);
  for (const char* n : {"Enabled", "Text", "OnDone", "Data"}) EXPECT_FALSE(IsDefaultPropValue(a, prop(n))) << n;
  a->Free();
}

TEST(TypInfoAccess, TypedAccessChecksKindsRangesAndClasses) {
  TComponent* root = New<TComponent>(nullptr);
  TAction* a = New<TAction>(root);
  // The write goes through the table entry, so the field shows whether the entry points at the
  // right member.
  SetOrdProp(a, GetPropInfo(a, "Count"), 9);
  EXPECT_EQ(a->FCount, 9);
  EXPECT_EQ(GetOrdProp(a, GetPropInfo(a, "Strategy")), tsWait);
  // The enum has ordinals 0 to 2, so 3 is the first value past its end.
  EXPECT_THROW(SetOrdProp(a, GetPropInfo(a, "Strategy"), 3), EPropertyConvertError);
  EXPECT_THROW(SetOrdProp(a->GetPool(), GetPropInfo(a->GetPool(), "Fanout"), 21), EPropertyConvertError);
  EXPECT_THROW(GetStrProp(a, GetPropInfo(a, "Count")), EPropertyConvertError);
  // A missing setter is reported as EPropertyError, whereas a value or type that does not fit
  // gives EPropertyConvertError.
  EXPECT_THROW(SetObjectProp(a, GetPropInfo(a, "ThreadPool"), nullptr), EPropertyError);
  // A valid object, but no TComponent, so the class check must refuse it before Link could point
  // to it. It has no owner and is freed by hand.
  TCollection* notAComponent = New<TCollection>(TCollectionItem::StaticClass());
  EXPECT_THROW(SetObjectProp(a, GetPropInfo(a, "Link"), notAComponent), EPropertyConvertError);
  notAComponent->Free();
  SetWideStrProp(a, GetPropInfo(a, "Text"), u"\u00e9t\u00e9");
  EXPECT_EQ(a->FText, "\xc3\xa9t\xc3\xa9");
  SetFloatProp(a, GetPropInfo(a, "Money"), 1.25L);
  EXPECT_EQ(a->FMoney, Currency(1.25));
  SetMethodProp(a, GetPropInfo(a, "OnDone"), Bind(a, &TAction::OnDone));
  EXPECT_EQ(GetMethodProp(a, GetPropInfo(a, "OnDone")), TClosure(Bind(a, &TAction::OnDone)));
  EXPECT_THROW(SetMethodProp(a, GetPropInfo(a, "OnDone"), Bind(a, &TAction::OnCoded)),
               EPropertyConvertError);
  // FindPropInfo throws for an unknown name, where GetPropInfo returns null.
  EXPECT_THROW(FindPropInfo(a, "Nope"), EPropertyError);
  root->Free();
}

TEST(TypInfoText, EveryKindBothWays) {
  // The root is a TTestForm because handler names are looked up in the root's class, and component
  // names among the components it owns.
  TComponent* root = New<TTestForm>(nullptr);
  root->SetName("Form1");
  TAction* a = New<TAction>(root);
  a->SetName("Action1");
  TComponent* other = New<TComponent>(root);
  other->SetName("Other");
  struct Row {
    const char* path;
    const char* text;      // set this ...
    const char* expected;  // ... and read back this
  } rows[] = {
      {"Count", "42", "42"},
      {"Count", "$1F", "31"},
      {"Count", " -7 ", "-7"},
      {"Big", "-9000000000", "-9000000000"},
      {"Enabled", "false", "False"},
      {"Char", "#9", "#9"},
      {"Char", "z", "z"},
      {"Wide", "\xc3\xa9", "\xc3\xa9"},
      {"Strategy", "TSDEFAULT", "tsDefault"},
      {"Strategies", "[tsDefault, tsDispose]", "[tsDispose,tsDefault]"},
      {"Strategies", "[]", "[]"},
      {"Ratio", "0.1", "0.1"},
      {"Ratio", "-2.5e+300", "-2.5e+300"},
      {"Single", "0.1", "0.1"},
      {"Money", "12.345", "12.345"},
      {"When", "45000.5", "45000.5"},
      {"Text", "a b", "a b"},
      {"WText", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"Link", "other", "Other"},
      {"Link", "Form1", "Form1"},
      {"Link", "", ""},
      {"OnDone", "donehandler", "DoneHandler"},
      {"OnDone", "", ""},
      {"Data", "hello", "hello"},
      {"Tag", "-1", "-1"},
      {"ThreadPool.Fanout", "20", "20"},
  };
  // The rows run in order on one object, so values carry over and the last Count row leaves -7.
  // Reading back gives a normal form: "$1F" becomes 1 * 16 + 15 = 31, names get their declared
  // case, and set members come out in ordinal order.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " = " + r.text);
    SetPropValueText(a, r.path, r.text);
    EXPECT_EQ(GetPropValueText(a, r.path), r.expected);
  }
  // An object property that is a subcomponent reads as its class name in parentheses, not as a
  // component name.
  EXPECT_EQ(GetPropValueText(a, "ThreadPool"), "(TPool)");
  EXPECT_EQ(GetPropValueText(a, "Twice"), "-14");  // twice the last Count

  const char* bad[][2] = {{"Count", "4x"},          {"Count", ""},
                          {"Enabled", "maybe"},     {"Strategy", "tsNone"},
                          {"Strategies", "[tsWait"}, {"Strategies", "[tsNone]"},
                          {"Ratio", "1,5"},         {"Char", "ab"},
                          {"Link", "Missing"},      {"OnDone", "NoSuchHandler"},
                          {"OnDone", "CodedHandler"},    {"ThreadPool.Fanout", "0"}};
  // Covers malformed numbers, unknown names, an unclosed set, a value below the range, and a
  // handler that exists with the wrong signature.
  for (auto& b : bad) EXPECT_THROW(SetPropValueText(a, b[0], b[1]), EPropertyConvertError) << b[0] << b[1];
  // Here the path or the access is wrong rather than the text: an unknown name, a step into an
  // int, and a property without a setter.
  EXPECT_THROW(SetPropValueText(a, "Nope", "1"), EPropertyError);
  EXPECT_THROW(SetPropValueText(a, "Count.X", "1"), EPropertyError);
  EXPECT_THROW(SetPropValueText(a, "Twice", "1"), EPropertyError);
  EXPECT_THROW(GetPropValueText(a, "Schedule"), EPropertyConvertError);
  root->Free();
}

TComponent* g_dataModule = nullptr;
// Global lookup used for references that leave the current root. It answers null for other names,
// and also while no module exists, so it can be called at any time.
TComponent* FindDataModule(std::string_view name) {
  return g_dataModule && qx::internal::SameName(name, g_dataModule->Name()) ? g_dataModule : nullptr;
}

TEST(TypInfoText, ReferencesIntoAnotherRootAndNameOnlyHandlers) {
  g_dataModule = New<TComponent>(nullptr);
  g_dataModule->SetName("DataMod1");
  New<TComponent>(g_dataModule)->SetName("Conn1");
  // Makes the module reachable by name. The action below has no owner, so "DataMod1.Conn1" cannot
  // be resolved without this function.
  RegisterFindGlobalComponentProc(&FindDataModule);
  TAction* a = New<TAction>(nullptr);
  SetPropValueText(a, "Link", "DataMod1.Conn1");
  EXPECT_EQ(a->FLink, g_dataModule->FindComponent("Conn1"));
  // A component of another root is written with that root's name in front, so the text leads back
  // to the same component.
  EXPECT_EQ(GetPropValueText(a, "Link"), "DataMod1.Conn1");
  // While designed, a handler may exist by name only.
  a->SetDesigning(true);
  SetPropValueText(a, "OnDone", "NotWrittenYet");
  // No method was found, so the event keeps just the name, and that name must survive being read
  // as text.
  EXPECT_TRUE(a->FOnDone.IsNameOnly());
  EXPECT_EQ(GetPropValueText(a, "OnDone"), "NotWrittenYet");
  a->Free();
  // Unregistered before the module is freed, so later tests do not search through this function.
  UnregisterFindGlobalComponentProc(&FindDataModule);
  FreeAndNil(g_dataModule);
}

TEST(TypInfoSets, NamesAndSets) {
  const TTypeInfo* e = TypeInfo<TTestStrategy>();
  EXPECT_EQ(GetEnumName(e, 1), "tsWait");
  // An ordinal past the end gives an empty name, and an unknown name gives -1; neither throws.
  EXPECT_EQ(GetEnumName(e, 3), "");
  EXPECT_EQ(GetEnumValue(e, "tswait"), 1);
  EXPECT_EQ(GetEnumValue(e, "x"), -1);
  const TTypeInfo* s = TypeInfo<TTestStrategies>();
  // Bit n stands for the member with ordinal n: 0b101 has bits 0 and 2 set, which are tsDispose
  // and tsDefault. The false leaves out the brackets.
  EXPECT_EQ(SetToString(s, 0b101, false), "tsDispose,tsDefault");
  // Brackets and tight commas are optional on input. Ordinals 1 and 2 give 2 + 4 = 0b110.
  EXPECT_EQ(StringToSet(s, "tsWait , tsDefault"), 0b110);
  EXPECT_EQ(GetEnumName(BooleanTypeInfo(), 1), "True");
}

}  // namespace
