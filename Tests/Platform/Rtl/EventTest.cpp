// Event closures: binding, calling, comparing, naming handlers and name-only handlers.
#include "Platform/Events.h"
#include "Platform/SysUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qx;

// Each parameter is a (type, name) pair. The type part makes up the signature that handlers are
// checked against, and both spellings are kept for TypeInfo(), which a later test reads back.
QX_EVENT_TYPE(TWorkEvent, (TObject*, Sender));
QX_EVENT_TYPE(TFailEvent, (TObject*, Sender), (Exception&, E), (bool&, Handled));

namespace {

// Ancestor that publishes handlers of its own, so that lookups can be tested through inheritance.
// Trace grows with each call and is not cleared, so one string shows both which handlers ran and
// in what order.
class TFormBase : public TObject {
  QX_CLASS(TFormBase, TObject)
 public:
  std::string Trace;
  void BaseWork(TObject*) { Trace += "base "; }
  virtual void Virt(TObject*) { Trace += "TFormBase::Virt "; }
};

class TForm1 : public TFormBase {
  QX_CLASS(TForm1, TFormBase)
 public:
  // The conditional is evaluated before the append, so a null sender or another object gives "work
  // " and only the form itself gives "work(self) ".
  void Work(TObject* sender) { Trace += sender == this ? "work(self) " : "work "; }
  void Other(TObject*) { Trace += "other "; }
  // noexcept is part of a member function's type since C++17, so this handler also shows that Bind
  // and RegisterMethod take such methods. Handled is written through the reference, which lets the
  // caller see the change.
  void Fail(TObject*, Exception& e, bool& handled) noexcept {
    Trace += e.Message() + " ";
    handled = true;
  }
  // A const handler, hence the mutable counter. It is left out of the registration below because
  // MethodNameNamesBack needs a bound method that has no published name.
  void Peek(TObject*) const { ++Peeks; }
  void Virt(TObject*) override { Trace += "TForm1::Virt "; }
  mutable int Peeks = 0;
};

// Registered once for every test in this file.
struct TRegistration {
  // The order of these calls is tested: PublishedMethodNames lists a class's own names in the
  // order they were registered, then those of its ancestor. Work is published as "WorkExecute", so
  // a lookup that succeeds must have used the registered name and not the C++ one.
  TRegistration() {
    RegisterMethod(TFormBase::StaticClass(), "BaseWork", &TFormBase::BaseWork);
    RegisterMethod(TFormBase::StaticClass(), "Virt", &TFormBase::Virt);
    RegisterMethod(TForm1::StaticClass(), "WorkExecute", &TForm1::Work);
    RegisterMethod(TForm1::StaticClass(), "Other", &TForm1::Other);
    RegisterMethod(TForm1::StaticClass(), "FailHandler", &TForm1::Fail);
  }
};
// The constructor does the work during static initialisation, so the names are in place before a
// test body asks for them.
const TRegistration g_Registration;

TEST(Events, BindCallAndAssigned) {
  TForm1 form;
  TWorkEvent ev;
  EXPECT_FALSE(Assigned(ev));
  ev(&form);  // unassigned: nothing happens
  ev = Bind(&form, &TForm1::Work);
  ASSERT_TRUE(Assigned(ev));
  EXPECT_EQ(ev.Object(), &form);
  ev(&form);
  ev(nullptr);
  // A descendant's pointer can be bound to a method declared in its ancestor.
  TWorkEvent base = Bind(&form, &TFormBase::BaseWork);
  base(nullptr);
  TWorkEvent virt = Bind(static_cast<TFormBase*>(&form), &TFormBase::Virt);
  virt(nullptr);  // dispatches to the override
  TWorkEvent peek = Bind(&form, &TForm1::Peek);
  peek(nullptr);
  EXPECT_EQ(form.Peeks, 1);

  TFailEvent fail = Bind(&form, &TForm1::Fail);
  EConvertError e(std::string("boom"));
  bool handled = false;
  // The exception and the flag are passed on as references, not copies: the handler sets this very
  // local variable to true.
  fail(&form, e, handled);
  EXPECT_TRUE(handled);
  // The unassigned call at the top and Peek add nothing, so the five entries come from the two
  // calls of ev, then base, virt and fail.
  EXPECT_EQ(form.Trace, "work(self) work base TForm1::Virt boom ");
  ev = nullptr;
  EXPECT_FALSE(Assigned(ev));
}

TEST(Events, ComparisonIsSameObjectAndSameMethod) {
  TForm1 a, b;
  const TWorkEvent aWork = Bind(&a, &TForm1::Work);
  // Each unequal row breaks the match in a different way: another object, another method, no
  // closure at all, or a name without code.
  struct TRow {
    TWorkEvent Other;
    bool Equal;
  };
  const TRow rows[] = {
      {Bind(&a, &TForm1::Work), true},
      {Bind(&b, &TForm1::Work), false},
      {Bind(&a, &TForm1::Other), false},
      {TWorkEvent(), false},
      {TWorkEvent(TClosure::NameOnly("Work")), false},
  };
  for (const TRow& r : rows) {
    // Comparing the events and comparing their raw TMethod views must give the same verdict for
    // each row.
    EXPECT_EQ(aWork == r.Other, r.Equal);
    EXPECT_EQ(aWork.Method() == r.Other.Method(), r.Equal);
  }
  EXPECT_EQ(TWorkEvent(), nullptr);
  // The raw view carries the closure whole.
  TMethod raw = aWork.Method();
  EXPECT_EQ(raw.Data, &a);
  TWorkEvent back;
  // The closure rebuilt from the raw view still has to pass the signature check. The call after it
  // proves that the object came along too, since the text lands in a.Trace.
  ASSERT_TRUE(back.TryAssign(TClosure::FromMethod(raw)));
  back(nullptr);
  EXPECT_EQ(a.Trace, "work ");
  EXPECT_EQ(TClosure::FromMethod(TMethod{}), nullptr);
}

// The event type given to FindMethod supplies the signature to check. A mismatch yields an
// unassigned event, just like an unknown name, so callers test the result with Assigned and need
// not catch anything.
TEST(Events, FindMethodByNameChecksTheSignature) {
  TForm1 form;
  TWorkEvent ev = FindMethod<TWorkEvent>(&form, "workexecute");  // case-insensitive
  ASSERT_TRUE(Assigned(ev));
  EXPECT_EQ(ev, Bind(&form, &TForm1::Work));
  EXPECT_TRUE(Assigned(FindMethod<TWorkEvent>(&form, "BaseWork")));  // from the ancestor
  EXPECT_TRUE(Assigned(FindMethod<TFailEvent>(&form, "FailHandler")));
  // Another signature is refused, as are unknown names and classes without the handler.
  EXPECT_FALSE(Assigned(FindMethod<TWorkEvent>(&form, "FailHandler")));
  EXPECT_FALSE(Assigned(FindMethod<TWorkEvent>(&form, "Missing")));
  // The search goes from the object's class up to its ancestors and not down, so a plain TFormBase
  // does not find what TForm1 registered.
  TFormBase base;
  EXPECT_FALSE(Assigned(FindMethod<TWorkEvent>(&base, "WorkExecute")));
  EXPECT_TRUE(MethodExists(&form, "Other"));
  EXPECT_FALSE(MethodExists(&base, "Other"));

  // A closure of the wrong signature meets three answers: TryAssign returns false and the event
  // stays unassigned, Fits only reports, and the constructor throws EInvalidCast.
  TWorkEvent wrong;
  EXPECT_FALSE(wrong.TryAssign(Bind(&form, &TForm1::Fail)));
  EXPECT_FALSE(Assigned(wrong));
  EXPECT_FALSE(TWorkEvent::Fits(Bind(&form, &TForm1::Fail)));
  EXPECT_THROW(TWorkEvent{Bind(&form, &TForm1::Fail)}, EInvalidCast);
}

// The reverse of FindMethod. The result has the spelling used at registration, so a handler looked
// up as "BASEWORK" comes back as "BaseWork".
TEST(Events, MethodNameNamesBack) {
  TForm1 form, other;
  EXPECT_EQ(MethodName(&form, Bind(&form, &TForm1::Work)), "WorkExecute");
  EXPECT_EQ(MethodName(&form, FindMethod<TWorkEvent>(&form, "BASEWORK")), "BaseWork");
  EXPECT_EQ(MethodName(&form, Bind(static_cast<TFormBase*>(&form), &TFormBase::Virt)), "Virt");
  EXPECT_EQ(MethodName(&form, Bind(&form, &TForm1::Peek)), "");       // not registered
  EXPECT_EQ(MethodName(&form, Bind(&other, &TForm1::Work)), "");      // another object's
  EXPECT_EQ(MethodName(&form, TWorkEvent()), "");
}

TEST(Events, PublishedNamesByClassAndSignature) {
  using TNames = std::vector<std::string>;
  EXPECT_EQ(PublishedMethodNames(TForm1::StaticClass()),
            (TNames{"WorkExecute", "Other", "FailHandler", "BaseWork", "Virt"}));
  // Passing a signature filters the list without changing its order: FailHandler drops out and the
  // four TWorkEvent handlers remain.
  EXPECT_EQ(PublishedMethodNames(TForm1::StaticClass(), &TWorkEvent::TypeInfo().Signature),
            (TNames{"WorkExecute", "Other", "BaseWork", "Virt"}));
  EXPECT_EQ(PublishedMethodNames(TFormBase::StaticClass(), &TFailEvent::TypeInfo().Signature),
            TNames{});
}

// A name-only handler counts as assigned although calling it does nothing, so Assigned alone does
// not promise that code will run. Its name is given back whatever object is passed, even null,
// because no registration is consulted.
TEST(Events, NameOnlyHandler) {
  TForm1 form;
  TWorkEvent ev = TWorkEvent(TClosure::NameOnly("NotWrittenYet"));
  EXPECT_TRUE(Assigned(ev));
  EXPECT_TRUE(ev.IsNameOnly());
  ev(&form);  // no code behind it
  EXPECT_EQ(form.Trace, "");
  EXPECT_EQ(MethodName(&form, ev), "NotWrittenYet");
  EXPECT_EQ(MethodName(nullptr, ev), "NotWrittenYet");
  EXPECT_EQ(ev, TWorkEvent(TClosure::NameOnly("NotWrittenYet")));
  TFailEvent other;
  EXPECT_TRUE(other.TryAssign(ev));  // a name fits any signature
  // The raw view keeps the name as well, so the trip through TMethod gives an equal closure.
  EXPECT_EQ(TClosure::FromMethod(ev.Method()), ev);
  EXPECT_FALSE(Assigned(TClosure::NameOnly("")));
}

TEST(Events, TypeInfoCarriesNamesAndSpellings) {
  const TEventTypeInfo& info = TFailEvent::TypeInfo();
  EXPECT_STREQ(info.Name, "TFailEvent");
  // This has to be an ASSERT: the loop below indexes three parameters and must not run if there
  // are fewer.
  ASSERT_EQ(info.ParamCount, 3u);
  const char* expected[][2] = {{"Sender", "TObject*"}, {"E", "Exception&"}, {"Handled", "bool&"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(info.Params[i].Name, expected[i][0]);
    EXPECT_STREQ(info.Params[i].TypeName, expected[i][1]);
  }
  EXPECT_EQ(info.Signature, typeid(void(TObject*, Exception&, bool&)));
  EXPECT_STREQ(TWorkEvent::TypeInfo().Name, "TWorkEvent");
  // There is one record per event type, so its address stays the same between calls.
  EXPECT_EQ(&TWorkEvent::TypeInfo(), &TWorkEvent::TypeInfo());
}

TEST(Events, RegisteringForAForeignClassIsRefused) {
  // Work belongs to TForm1. Published under TFormBase, it could be found for an object that is not
  // a TForm1. An empty closure is refused with the same exception.
  EXPECT_THROW(RegisterMethod(TFormBase::StaticClass(), "Work", &TForm1::Work), EArgumentException);
  EXPECT_THROW(RegisterMethodClosure(TForm1::StaticClass(), "Nothing", TClosure()), EArgumentException);
}

}  // namespace

TEST(Events, CallableHandlers) {
  TForm1 form;
  int calls = 0;
  // A null sender adds 1 and any other adds 10, so the total of 11 shows that both calls ran once
  // with the right argument.
  TWorkEvent lambda = [&calls](TObject* s) { calls += s ? 10 : 1; };
  ASSERT_TRUE(Assigned(lambda));
  EXPECT_TRUE(lambda.IsCallable());
  EXPECT_EQ(lambda.Object(), nullptr);
  lambda(nullptr);
  lambda(&form);
  EXPECT_EQ(calls, 11);

  // Equal only to itself and its copies; never to a method or to another lambda of the same text.
  TWorkEvent copy = lambda;
  TWorkEvent again = [&calls](TObject* s) { calls += s ? 10 : 1; };
  EXPECT_EQ(copy, lambda);
  EXPECT_FALSE(again == lambda);
  EXPECT_FALSE(lambda == TWorkEvent(Bind(&form, &TForm1::Work)));

  // A closure of any signature carries it and gives it back; the wrong signature is refused.
  TClosure any = lambda;
  TWorkEvent back;
  EXPECT_TRUE(back.TryAssign(any));
  EXPECT_EQ(back, lambda);
  TFailEvent wrong;
  EXPECT_FALSE(wrong.TryAssign(any));

  // The raw view comes back while the callable lives.
  const TMethod raw = lambda.Method();
  // A copy shares the callable of its source, so the raw views match; the separately written
  // lambda has a callable of its own.
  EXPECT_EQ(raw, copy.Method());
  EXPECT_FALSE(raw == again.Method());
  EXPECT_EQ(TClosure::FromMethod(raw), lambda);

  // A callable has no name: nothing a form could write, nothing a class may register.
  EXPECT_EQ(MethodName(&form, lambda), "");
  EXPECT_THROW(RegisterMethodClosure(TForm1::StaticClass(), "Lambda", lambda), EArgumentException);

  // The callable lives as long as the last closure holding it.
  auto token = std::make_shared<int>(7);
  // The weak pointer watches without owning. Once token is reset, the lambda's captured copy is
  // the only owner, so expired() turns true exactly when the callable is destroyed.
  std::weak_ptr<int> watch = token;
  {
    TWorkEvent holder = [token](TObject*) {};
    token.reset();
    EXPECT_FALSE(watch.expired());
    TWorkEvent second = holder;
    holder = nullptr;
    EXPECT_FALSE(watch.expired());
    second = nullptr;
    EXPECT_TRUE(watch.expired());
  }

  // Function pointers and function objects are callables too; a null function pointer is unassigned.
  static int s_calls = 0;
  // A lambda without captures converts to a plain function pointer. It can still reach s_calls
  // because that variable is static and needs no capture.
  void (*fn)(TObject*) = [](TObject*) { ++s_calls; };
  TWorkEvent byPointer = fn;
  byPointer(nullptr);
  EXPECT_EQ(s_calls, 1);
  void (*none)(TObject*) = nullptr;
  EXPECT_FALSE(Assigned(TWorkEvent(none)));
}

TEST(Events, ACallableThatThrowsThrowsToTheCaller) {
  // The handler reads the caller's exception and throws a new one, so "from x" shows that the
  // argument arrived and that the throw passed through the closure call.
  TFailEvent fail = [](TObject*, Exception& e, bool&) { throw Exception("from " + e.Message()); };
  Exception e("x");
  bool handled = false;
  try {
    fail(nullptr, e, handled);
    FAIL() << "no exception";
  } catch (const Exception& raised) {
    EXPECT_EQ(raised.Message(), "from x");
  }
}
