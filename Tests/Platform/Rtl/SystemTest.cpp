// The object model: creation and ending protocols, metaclasses, casts, interface counting.
#include "Platform/SysUtils.h"
#include "Platform/System.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace qx;

namespace {

// Writes every step of an object's life to a shared trace.
class TTraced : public TObject {
  QX_CLASS(TTraced, TObject)
 public:
  // The trace is borrowed and must outlive the object, since the destructor still writes to it. A
  // null trace turns logging off, and the defaults let the class be created without arguments.
  explicit TTraced(std::string* trace = nullptr, bool failAfter = false)
      : FTrace(trace), FFailAfter(failAfter) {
    Log("ctor ");
  }
  ~TTraced() override { Log("dtor "); }
  void AfterConstruction() override {
    // Logged before the throw, so the trace shows that this step was reached even if it fails.
    Log("after ");
    if (FFailAfter) throw EConvertError(std::string("after failed"));
  }
  void BeforeDestruction() override { Log("before "); }

 protected:
  void Log(const char* s) {
    if (FTrace) *FTrace += s;
  }

 private:
  std::string* FTrace;
  bool FFailAfter;
};

class TTracedChild : public TTraced {
  QX_CLASS(TTracedChild, TTraced)
 public:
  // A class reference creates this class without arguments, so the trace has to come from the
  // static pointer. Set it before creating an object and clear it afterwards, as it points to a
  // test's local string.
  TTracedChild() : TTraced(g_Trace) { Log("child "); }
  static inline std::string* g_Trace = nullptr;
};

// The pure virtual method keeps this class from being created: CanCreate answers false and Create
// raises EAbstractError.
class TAbstractThing : public TObject {
  QX_CLASS(TAbstractThing, TObject)
 public:
  virtual int Value() const = 0;
};

// TCreateArg names the class that an argument of the metaclass's Create must have; anything else
// raises EInvalidCast.
class TOwned : public TObject {
  QX_CLASS(TOwned, TObject)
 public:
  using TCreateArg = TTraced*;
  explicit TOwned(TTraced* owner) : FOwner(owner) {}
  TTraced* FOwner;
};

TEST(SystemObject, CreationAndEndingRunInOrder) {
  std::string trace;
  // New calls AfterConstruction once the constructor is done, and freeing calls BeforeDestruction
  // ahead of the destructor. Both hooks therefore see a complete object.
  TTraced* obj = New<TTraced>(&trace);
  EXPECT_EQ(trace, "ctor after ");
  FreeAndNil(obj);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(trace, "ctor after before dtor ");
}

TEST(SystemObject, ExceptionInAfterConstructionEndsTheObject) {
  std::string trace;
  try {
    // The caller gets no pointer here, so New itself must end the object when AfterConstruction
    // throws: the trace shows the full ending, with BeforeDestruction included.
    New<TTraced>(&trace, true);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "after failed");
  }
  EXPECT_EQ(trace, "ctor after before dtor ");
}

TEST(SystemObject, MetaclassNamesParentsAndVirtualConstructor) {
  EXPECT_STREQ(TTracedChild::StaticClass()->ClassName(), "TTracedChild");
  EXPECT_EQ(TTracedChild::StaticClass()->ClassParent(), TTraced::StaticClass());
  EXPECT_EQ(TObject::StaticClass()->ClassParent(), nullptr);
  EXPECT_TRUE(TTracedChild::StaticClass()->InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(TTraced::StaticClass()->InheritsFrom(TTracedChild::StaticClass()));
  EXPECT_FALSE(TTraced::StaticClass()->InheritsFrom(nullptr));

  // Through the class reference: the most-derived constructor and AfterConstruction run.
  std::string trace;
  TTracedChild::g_Trace = &trace;
  TClassRef cls = TTracedChild::StaticClass();
  // The static type is only TObject, yet the trace reads "ctor child after": the hook waits until
  // the child's constructor is done as well.
  TObject* obj = cls->Create();
  EXPECT_EQ(obj->ClassType(), cls);
  EXPECT_EQ(obj->ClassName(), "TTracedChild");
  EXPECT_TRUE(obj->InheritsFrom(TTraced::StaticClass()));
  EXPECT_EQ(trace, "ctor child after ");
  // Freeing writes to the trace once more, so it has to happen while the string and the static
  // pointer are still valid.
  obj->Free();
  TTracedChild::g_Trace = nullptr;
}

TEST(SystemObject, VirtualConstructorPassesItsArgumentOrRefuses) {
  TTraced owner;
  TObject* o = TOwned::StaticClass()->Create(&owner);
  EXPECT_EQ(As<TOwned>(o)->FOwner, &owner);
  o->Free();
  // The argument must be of the family's class.
  TOwned wrongArg(nullptr);
  EXPECT_THROW(TOwned::StaticClass()->Create(&wrongArg), EInvalidCast);

  EXPECT_FALSE(TAbstractThing::StaticClass()->CanCreate());
  try {
    TAbstractThing::StaticClass()->Create();
    FAIL() << "no exception";
  } catch (const EAbstractError& e) {
    EXPECT_EQ(e.Message(), "Abstract Error");
  }
}

TEST(SystemObject, IsAndAs) {
  TTracedChild* child = New<TTracedChild>();
  TObject* asObject = child;
  TObject* plain = New<TObject>();
  EXPECT_TRUE(Is<TTraced>(asObject));
  EXPECT_FALSE(Is<TTracedChild>(plain));
  // Null is not an instance of anything for Is, but As passes it through without an exception;
  // only a live object of the wrong class raises EInvalidCast.
  EXPECT_FALSE(Is<TObject>(nullptr));
  EXPECT_EQ(As<TTraced>(asObject), child);
  EXPECT_EQ(As<TTraced>(static_cast<TObject*>(nullptr)), nullptr);
  try {
    As<TTraced>(plain);
    FAIL() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
    EXPECT_EQ(e.ClassName(), "EInvalidCast");
  }
  child->Free();
  plain->Free();
}

TEST(SystemObject, GuidTextRoundTrip) {
  // constexpr makes the compiler do the parsing. Lower-case digits are accepted and come back in
  // upper case from ToString, and D4[7] is the last byte of the text, 0x10.
  constexpr TGUID g = TGUID::Parse("{8A992892-a26a-412E-964A-807559C7A910}");
  EXPECT_EQ(g.D1, 0x8A992892u);
  EXPECT_EQ(g.D4[7], 0x10);
  EXPECT_EQ(g.ToString(), "{8A992892-A26A-412E-964A-807559C7A910}");
  EXPECT_FALSE(g == IInterface::IID);
}

// ---------------------------------------------------------------------------------------------
// Interfaces

class IProbe : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5B1C3A52-0F7E-4F3B-9A51-6E8D5E0C1A01}");
  virtual int Probe() = 0;
};
// No class here implements it, so it serves as the interface that queries must refuse.
class IOther : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5B1C3A52-0F7E-4F3B-9A51-6E8D5E0C1A02}");
};

// Counts its living instances through a borrowed pointer. The short-lived self reference in
// AfterConstruction brings the count up and down again before the creator has its pointer, so
// creation must keep the object alive through that step.
class TProbe : public TInterfacedObject, public IProbe {
  QX_CLASS(TProbe, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IProbe)
 public:
  explicit TProbe(int* alive = nullptr) : FAlive(alive) {
    if (FAlive) ++*FAlive;
  }
  ~TProbe() override {
    if (FAlive) --*FAlive;
  }
  int Probe() override { return 42; }
  // Hands itself out during construction, as packs that register themselves do.
  void AfterConstruction() override {
    { IInterfacePtr self(static_cast<IProbe*>(this)); }
    inherited::AfterConstruction();
  }

 private:
  int* FAlive;
};

TEST(SystemInterface, CountingFreesAtZero) {
  int alive = 0;
  {
    TInterfacePtr<IProbe> p = NewInterfaced<TProbe, IProbe>(&alive);
    ASSERT_EQ(alive, 1);  // survived the self-reference in AfterConstruction
    auto* obj = static_cast<TProbe*>(p.Get());
    EXPECT_EQ(obj->RefCount(), 1);
    {
      TInterfacePtr<IProbe> q = p;
      IInterfacePtr base = Supports<IInterface>(p);
      // One reference each for p, q and base; the last two end with the block and leave 1.
      EXPECT_EQ(obj->RefCount(), 3);
    }
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(p->Probe(), 42);
  }
  EXPECT_EQ(alive, 0);
}

TEST(SystemInterface, QueryInterfaceSupportsAndCast) {
  int alive = 0;
  IInterfacePtr base = NewInterfaced<TProbe>(&alive);
  // Starts as a non-null dummy so that the next check proves a failed query clears the output. The
  // dummy is never dereferenced.
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(base->QueryInterface(IOther::IID, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(base->QueryInterface(IProbe::IID, nullptr), E_POINTER);

  TInterfacePtr<IProbe> probe;
  EXPECT_TRUE(Supports(base.Get(), probe));
  EXPECT_EQ(probe->Probe(), 42);
  EXPECT_FALSE(Supports<IOther>(base));
  EXPECT_EQ(Supports<IOther>(static_cast<IInterface*>(nullptr)), nullptr);

  EXPECT_EQ(InterfaceCast<IProbe>(base)->Probe(), 42);
  // A null source casts to null, whereas a live object without the interface raises
  // EIntfCastError; Supports reports that case with a null pointer instead.
  EXPECT_EQ(InterfaceCast<IProbe>(IInterfacePtr()), nullptr);
  try {
    InterfaceCast<IOther>(base);
    FAIL() << "no exception";
  } catch (const EIntfCastError& e) {
    EXPECT_EQ(e.Message(), "Interface not supported");
  }
  // Both pointers count on the same object, so it ends only after the second reset.
  probe.Reset();
  base.Reset();
  EXPECT_EQ(alive, 0);
}

// The counter is atomic because the destructor may run on a thread other than the one that created
// the object.
class TCounted : public TInterfacedObject {
  QX_CLASS(TCounted, TInterfacedObject)
 public:
  explicit TCounted(std::atomic<int>* a) : FAlive(a) { ++*FAlive; }
  ~TCounted() override { --*FAlive; }
  std::atomic<int>* FAlive;
};

// The last reference goes on another thread while this one has dropped its own: the object ends
// there, once (ASan and TSan check the rest).
TEST(SystemInterface, LastReleaseOnAnotherThreadFrees) {
  std::atomic<int> alive{0};
  // Thread timing differs from round to round, so repeating gives the releases a chance to meet in
  // different orders.
  for (int round = 0; round < 50; ++round) {
    IInterfacePtr p = NewInterfaced<TCounted>(&alive);
    // The capture copies p before the thread starts, so the worker has its own reference and the
    // reset below cannot end the object under it. The lambda is mutable because it resets q.
    std::thread t([q = p]() mutable {
      // Each pass takes and drops a reference, which keeps the count moving while the other thread
      // lets go of its own.
      for (int i = 0; i < 100; ++i) IInterfacePtr extra = q;
      q.Reset();
    });
    p.Reset();
    // The counter is read only after the join, when both references are gone for certain.
    t.join();
    ASSERT_EQ(alive.load(), 0) << "round " << round;
  }
}

}  // namespace
