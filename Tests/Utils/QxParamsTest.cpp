#include "Utils/QxUtils.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

class TCounted : public TInterfacedObject {
  QX_CLASS(TCounted, TInterfacedObject)
 public:
  TCounted() = default;
};

class TPlainObject : public TObject {
  QX_CLASS(TPlainObject, TObject)
};

// One typed read per kind, so every row can be tried with every read.
struct TTypedRead {
  TQxParamType Kind;
  std::function<void(TQxParam*)> Read;
};
const std::vector<TTypedRead>& Readers() {
  static const std::vector<TTypedRead> readers = {
      {ptInteger, [](TQxParam* p) { p->GetInteger(); }},
      {ptBoolean, [](TQxParam* p) { p->GetBoolean(); }},
      {ptChar, [](TQxParam* p) { p->GetChar(); }},
      {ptExtended, [](TQxParam* p) { p->GetExtended(); }},
      {ptString, [](TQxParam* p) { p->GetString(); }},
      {ptPointer, [](TQxParam* p) { p->GetPointer(); }},
      {ptPChar, [](TQxParam* p) { p->GetPChar(); }},
      {ptObject, [](TQxParam* p) { p->GetObject(); }},
      {ptClass, [](TQxParam* p) { p->GetClass(); }},
      {ptWideChar, [](TQxParam* p) { p->GetWideChar(); }},
      {ptPWideChar, [](TQxParam* p) { p->GetPWideChar(); }},
      {ptCurrency, [](TQxParam* p) { p->GetCurrency(); }},
      {ptVariant, [](TQxParam* p) { p->GetVariant(); }},
      {ptInterface, [](TQxParam* p) { p->GetInterface(); }},
      {ptWideString, [](TQxParam* p) { p->GetWideString(); }},
      {ptInt64, [](TQxParam* p) { p->GetInt64(); }},
  };
  return readers;
}

}  // namespace

// Every input kind: what the pack stores, what the typed read of that kind returns, what the
// export gives back, and that every other typed read refuses the value.
TEST(QxParams, CapturesReadsAndExportsEveryKind) {
  const long double ext = 3.14159265358979323846264338327950288L;
  const TShortString shortStr("short one");
  int pointee = 0;
  const char* pchar = "pchar text";
  TPlainObject obj;
  const char16_t* pwide = u"wide chars";
  const std::string ansi = "a long string, longer than any short string buffer inside std::string";
  const Currency curr = Currency::FromRaw(-123456789);
  const Variant var(std::string("variant text"));
  IInterfacePtr intf(static_cast<IInterface*>(New<TCounted>()));
  const std::u16string wide = u"wide string";
  const std::int64_t big = -(std::int64_t{1} << 40) - 7;

  struct TRow {
    const char* Name;
    TVarRec Input;
    TQxParamType Stored;
    std::uint8_t ExportTag;
    std::function<void(TQxParam*)> CheckRead;
    std::function<void(const TVarRec&)> CheckExport;
  };
  const std::vector<TRow> rows = {
      {"vtInteger", -42, ptInteger, vtInteger, [](TQxParam* p) { EXPECT_EQ(p->GetInteger(), -42); },
       [](const TVarRec& r) { EXPECT_EQ(r.VInteger, -42); }},
      {"vtBoolean", true, ptBoolean, vtBoolean, [](TQxParam* p) { EXPECT_TRUE(p->GetBoolean()); },
       [](const TVarRec& r) { EXPECT_TRUE(r.VBoolean); }},
      {"vtChar", 'Z', ptChar, vtChar, [](TQxParam* p) { EXPECT_EQ(p->GetChar(), 'Z'); },
       [](const TVarRec& r) { EXPECT_EQ(r.VChar, 'Z'); }},
      {"vtExtended", ext, ptExtended, vtExtended, [&](TQxParam* p) { EXPECT_EQ(p->GetExtended(), ext); },
       [&](const TVarRec& r) { EXPECT_EQ(*r.VExtended, ext); }},
      {"vtString", shortStr, ptString, vtAnsiString, [](TQxParam* p) { EXPECT_EQ(p->GetString(), "short one"); },
       [](const TVarRec& r) { EXPECT_EQ(*r.VAnsiString, "short one"); }},
      {"vtPointer", static_cast<void*>(&pointee), ptPointer, vtPointer,
       [&](TQxParam* p) { EXPECT_EQ(p->GetPointer(), &pointee); },
       [&](const TVarRec& r) { EXPECT_EQ(r.VPointer, &pointee); }},
      {"vtPChar", pchar, ptPChar, vtPChar, [&](TQxParam* p) { EXPECT_EQ(p->GetPChar(), pchar); },
       [&](const TVarRec& r) { EXPECT_EQ(r.VPChar, pchar); }},
      {"vtObject", &obj, ptObject, vtObject, [&](TQxParam* p) { EXPECT_EQ(p->GetObject(), &obj); },
       [&](const TVarRec& r) { EXPECT_EQ(r.VObject, &obj); }},
      {"vtClass", TPlainObject::StaticClass(), ptClass, vtClass,
       [](TQxParam* p) { EXPECT_EQ(p->GetClass(), TPlainObject::StaticClass()); },
       [](const TVarRec& r) { EXPECT_EQ(r.VClass, TPlainObject::StaticClass()); }},
      {"vtWideChar", u'\u20AC', ptWideChar, vtWideChar, [](TQxParam* p) { EXPECT_EQ(p->GetWideChar(), u'\u20AC'); },
       [](const TVarRec& r) { EXPECT_EQ(r.VWideChar, u'\u20AC'); }},
      {"vtPWideChar", pwide, ptPWideChar, vtPWideChar, [&](TQxParam* p) { EXPECT_EQ(p->GetPWideChar(), pwide); },
       [&](const TVarRec& r) { EXPECT_EQ(r.VPWideChar, pwide); }},
      {"vtAnsiString", ansi, ptString, vtAnsiString, [&](TQxParam* p) { EXPECT_EQ(p->GetString(), ansi); },
       [&](const TVarRec& r) {
         EXPECT_EQ(*r.VAnsiString, ansi);
         EXPECT_NE(r.VAnsiString, &ansi);  // the pack's own copy
       }},
      {"vtCurrency", curr, ptCurrency, vtCurrency, [&](TQxParam* p) { EXPECT_EQ(p->GetCurrency(), curr); },
       [&](const TVarRec& r) { EXPECT_EQ(*r.VCurrency, curr); }},
      {"vtVariant", var, ptVariant, vtVariant,
       [](TQxParam* p) { EXPECT_EQ(p->GetVariant().AsString(), "variant text"); },
       [&](const TVarRec& r) {
         EXPECT_EQ(r.VVariant->AsString(), "variant text");
         EXPECT_NE(r.VVariant, &var);
       }},
      {"vtInterface", intf, ptInterface, vtInterface, [&](TQxParam* p) { EXPECT_EQ(p->GetInterface(), intf); },
       [&](const TVarRec& r) { EXPECT_EQ(r.VInterface, intf.Get()); }},
      {"vtWideString", wide, ptWideString, vtWideString, [&](TQxParam* p) { EXPECT_EQ(p->GetWideString(), wide); },
       [&](const TVarRec& r) { EXPECT_EQ(*r.VWideString, wide); }},
      {"vtInt64", big, ptInt64, vtInt64, [&](TQxParam* p) { EXPECT_EQ(p->GetInt64(), big); },
       [&](const TVarRec& r) { EXPECT_EQ(*r.VInt64, big); }},
  };
  ASSERT_EQ(rows.size(), 17u);

  std::vector<TVarRec> inputs;
  for (const auto& row : rows) inputs.push_back(row.Input);
  IQxParamsPtr pack = TQxParams::Create(TQxConstArray(inputs));
  ASSERT_EQ(pack->GetCount(), 17);
  const TVarRecArray exported = pack->AsArrayOfConst(0);
  ASSERT_EQ(exported.size(), 17u);

  for (int i = 0; i < 17; ++i) {
    const TRow& row = rows[i];
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Input.VType, i);  // the inputs really carry the tag of their row
    TQxParam* cursor = pack->GetParam(i);
    EXPECT_EQ(cursor->GetParamType(), row.Stored);
    row.CheckRead(cursor);
    EXPECT_EQ(exported[i].VType, row.ExportTag);
    row.CheckExport(exported[i]);
    for (const TTypedRead& reader : Readers()) {
      if (reader.Kind == row.Stored) continue;
      EXPECT_THROW(reader.Read(cursor), EParamTypeMismatch) << "read of kind " << int(reader.Kind);
    }
    EXPECT_EQ(cursor->Index(), i);
  }
}

TEST(QxParams, CopiesDoNotFollowTheCallersVariables) {
  std::string ansi = "before";
  std::u16string wide = u"before";
  TShortString shortStr("before");
  Variant var(std::string("before"));
  long double ext = 1.5L;
  std::int64_t big = 5;
  IQxParamsPtr pack = TQxParams::Create({ansi, wide, shortStr, var, ext, big});
  ansi = "after, and long enough to need a fresh buffer for sure";
  wide = u"after";
  shortStr = std::string_view("after");
  var = Variant(std::string("after"));
  ext = 2.5L;
  big = 6;
  EXPECT_EQ(pack->GetParam(0)->GetString(), "before");
  EXPECT_EQ(pack->GetParam(1)->GetWideString(), u"before");
  EXPECT_EQ(pack->GetParam(2)->GetString(), "before");
  EXPECT_EQ(pack->GetParam(3)->GetVariant().AsString(), "before");
  EXPECT_EQ(pack->GetParam(4)->GetExtended(), 1.5L);
  EXPECT_EQ(pack->GetParam(5)->GetInt64(), 5);
}

TEST(QxParams, HoldsInterfacesButNotObjects) {
  auto* counted = New<TCounted>();
  IInterfacePtr intf(static_cast<IInterface*>(counted));
  ASSERT_EQ(counted->RefCount(), 1);
  auto* obj = New<TPlainObject>();
  {
    IQxParamsPtr pack = TQxParams::Create({intf, obj});
    EXPECT_EQ(counted->RefCount(), 2);
    pack->SetParams({1});
    EXPECT_EQ(counted->RefCount(), 1);  // replaced contents release what they held
    pack->SetParams({intf});
    EXPECT_EQ(counted->RefCount(), 2);
  }
  EXPECT_EQ(counted->RefCount(), 1);
  // The pack held only the object's address: the object is ours to free, and freeing it while
  // a pack holds it is fine as long as nobody reads it.
  IQxParamsPtr pack = TQxParams::Create({obj});
  obj->Free();
  EXPECT_EQ(pack->GetCount(), 1);
}

TEST(QxParams, BoundsAndTheSharedCursor) {
  IQxParamsPtr empty = TQxParams::Create({});
  EXPECT_EQ(empty->GetCount(), 0);
  EXPECT_TRUE(empty->AsArrayOfConst(0).empty());
  EXPECT_THROW(empty->GetParam(0), EParamExceedsBounds);

  IQxParamsPtr pack = TQxParams::Create({10, 20, 30});
  TQxParam* first = pack->GetParam(0);
  TQxParam* second = pack->GetParam(1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->Index(), 1);
  EXPECT_EQ(first->GetInteger(), 20);
  for (int bad : {-1, 3, 100}) {
    SCOPED_TRACE(bad);
    try {
      pack->GetParam(bad);
      ADD_FAILURE() << "no exception";
    } catch (const EParamExceedsBounds& e) {
      EXPECT_EQ(e.Message(), "Params bounds exceeded");
    }
    EXPECT_THROW(dynamic_cast<TQxParams*>(pack.Get())->CheckBounds(bad), EParamExceedsBounds);
    EXPECT_EQ(first->Index(), 1);  // the cursor stays where it was
    EXPECT_EQ(first->GetInteger(), 20);
  }
  try {
    first->GetString();
    ADD_FAILURE() << "no exception";
  } catch (const EParamTypeMismatch& e) {
    EXPECT_EQ(e.Message(), "Type mismatch in Params");
  }

  EXPECT_TRUE(pack->AsArrayOfConst(3).empty());
  EXPECT_TRUE(pack->AsArrayOfConst(50).empty());
  EXPECT_THROW(pack->AsArrayOfConst(-1), EParamExceedsBounds);
  const TVarRecArray tail = pack->AsArrayOfConst(1);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].VInteger, 20);
  EXPECT_EQ(tail[1].VInteger, 30);
}

// Replacing the contents makes the cursor stale; a read then raises instead of reading freed
// storage, until GetParam positions it again.
TEST(QxParams, StaleCursorRaisesUntilRepositioned) {
  IQxParamsPtr pack = TQxParams::Create({std::string("one"), std::string("two")});
  TQxParam* cursor = pack->GetParam(1);
  pack->SetParams({std::string("three")});
  EXPECT_THROW(cursor->GetString(), EParamExceedsBounds);
  EXPECT_EQ(pack->GetParam(0)->GetString(), "three");
  pack->Clear();
  EXPECT_EQ(pack->GetCount(), 0);
  EXPECT_THROW(cursor->GetString(), EParamExceedsBounds);
}

TEST(QxParams, NotifyPacksCarryTheirFormat) {
  IQxNotifyParamsPtr note = TQxNotifyParams::Create("%d of %d", {3, 7});
  EXPECT_EQ(note->GetFormatStr(), "%d of %d");
  EXPECT_EQ(note->GetCount(), 2);
  EXPECT_TRUE(Supports<IQxParams>(note));
  EXPECT_TRUE(Supports<IQxNotifyParams>(IInterfacePtr(Supports<IInterface>(note))));
  IQxParamsPtr plain = TQxParams::Create({1});
  EXPECT_FALSE(Supports<IQxNotifyParams>(plain));
}

TEST(QxParams, CountsPacksAndNumbersThemInCreationOrder) {
  qx::test::TLogCapture log;
  const int alive = g_ParamListCount.load();
  int serial1, serial2;
  {
    auto* p1 = New<TQxParams>(std::initializer_list<TVarRec>{1}, true);
    IQxParamsPtr ref1(p1);
    auto* p2 = New<TQxNotifyParams>("fmt", std::initializer_list<TVarRec>{}, true);
    IQxNotifyParamsPtr ref2(p2);
    IQxParamsPtr quiet = TQxParams::Create({2}, false);
    EXPECT_EQ(g_ParamListCount.load(), alive + 3);
    serial1 = p1->Serial();
    serial2 = p2->Serial();
    EXPECT_EQ(serial2, serial1 + 1);
    EXPECT_EQ(g_ParamSerial.load(), serial2 + 1);
  }
  EXPECT_EQ(g_ParamListCount.load(), alive);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Create TQxParams SN = " + std::to_string(serial1),
                                                      "Create TQxNotifyParams SN = " + std::to_string(serial2)}));
}

// Packs made on one thread and released on others, with references to one shared interface
// taken and dropped everywhere: the counters end where they started.
TEST(QxParams, ReferencesAcrossThreads) {
  auto* counted = New<TCounted>();
  IInterfacePtr intf(static_cast<IInterface*>(counted));
  const int alive = g_ParamListCount.load();
  std::vector<IQxParamsPtr> packs;
  for (int i = 0; i < 200; ++i) packs.push_back(TQxParams::Create({intf, i, std::string("text")}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 200; i += 4) {
        IQxParamsPtr mine = packs[i];
        for (int k = 0; k < 5; ++k) IQxParamsPtr copy = mine;
        IQxParamsPtr fresh = TQxParams::Create({intf});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(g_ParamListCount.load(), alive + 200);
  packs.clear();
  EXPECT_EQ(g_ParamListCount.load(), alive);
  EXPECT_EQ(counted->RefCount(), 1);
}

// The values of a pack outlive everything they were made from, whether the records sit inside
// the pack (up to four) or in storage of their own, and whether the pack was made or refilled.
TEST(QxParams, ValuesOutliveTheirSources) {
  auto* counted = New<TCounted>();
  IInterfacePtr keep(static_cast<IInterface*>(counted));
  for (int count : {1, 4, 5, 9}) {
    for (bool refill : {false, true}) {
      SCOPED_TRACE(testing::Message() << count << " values" << (refill ? ", refilled" : ""));
      IQxParamsPtr pack = TQxParams::Create({0});
      {
        // Sources that die before the pack is read: heap strings, a variant holding a string,
        // a float, and an interface reference of their own.
        std::vector<std::string> texts;
        std::vector<TVarRec> args;
        texts.reserve(count);
        for (int i = 0; i < count; ++i)
          texts.push_back("value " + std::to_string(i) + " long enough to live on the heap");
        const std::u16string wide = u"a wide string long enough to live on the heap as well";
        const Variant var(std::string("a variant's string, long enough for the heap too"));
        IInterfacePtr intf(static_cast<IInterface*>(counted));
        for (int i = 0; i < count; ++i) {
          switch (i % 4) {
            case 0: args.emplace_back(texts[i]); break;
            case 1: args.emplace_back(wide); break;
            case 2: args.emplace_back(var); break;
            case 3: args.emplace_back(intf); break;
          }
        }
        if (refill)
          pack->SetParams(TQxConstArray(args));
        else
          pack = TQxParams::Create(TQxConstArray(args));
      }
      ASSERT_EQ(pack->GetCount(), count);
      for (int i = 0; i < count; ++i) {
        TQxParam* p = pack->GetParam(i);
        switch (i % 4) {
          case 0: EXPECT_EQ(p->GetString(), "value " + std::to_string(i) + " long enough to live on the heap"); break;
          case 1: EXPECT_EQ(p->GetWideString(), u"a wide string long enough to live on the heap as well"); break;
          case 2: EXPECT_EQ(p->GetVariant().AsString(), "a variant's string, long enough for the heap too"); break;
          case 3: EXPECT_EQ(p->GetInterface().Get(), static_cast<IInterface*>(counted)); break;
        }
      }
      EXPECT_EQ(counted->RefCount(), 1 + count / 4);
    }
  }
  EXPECT_EQ(counted->RefCount(), 1);
}

// Refilling moves between the records inside the pack and storage of their own, releasing what
// the old contents held; the new contents may be the pack's own export.
TEST(QxParams, RefillsAcrossTheInlineLimitAndFromItsOwnExport) {
  auto* counted = New<TCounted>();
  IInterfacePtr intf(static_cast<IInterface*>(counted));
  const std::string text = "a string long enough to need a buffer of its own";
  IQxParamsPtr pack = TQxParams::Create({intf, text});
  for (int count : {6, 2, 5, 4, 0, 7}) {
    SCOPED_TRACE(count);
    std::vector<TVarRec> args;
    for (int i = 0; i < count; ++i) args.push_back(i % 2 ? TVarRec(intf) : TVarRec(text));
    pack->SetParams(TQxConstArray(args));
    ASSERT_EQ(pack->GetCount(), count);
    EXPECT_EQ(counted->RefCount(), 1 + count / 2);
    // Again from the pack's own records: they are copied before the old ones go.
    const TVarRecArray own = pack->AsArrayOfConst(0);
    pack->SetParams(TQxConstArray(own));
    ASSERT_EQ(pack->GetCount(), count);
    for (int i = 0; i < count; ++i) {
      if (i % 2)
        EXPECT_EQ(pack->GetParam(i)->GetInterface(), intf);
      else
        EXPECT_EQ(pack->GetParam(i)->GetString(), text);
    }
    EXPECT_EQ(counted->RefCount(), 1 + count / 2);
  }
  pack = nullptr;
  EXPECT_EQ(counted->RefCount(), 1);
}

// Which records own something depends on their kinds and places: every mix of held interfaces
// and plain values over the inline records, made and then refilled with every other mix, holds
// exactly one reference per interface record, and Clear and the pack's end give them all back.
TEST(QxParams, ReleasesWhatEachRecordHoldsWhereverItSits) {
  auto* counted = New<TCounted>();
  IInterfacePtr intf(static_cast<IInterface*>(counted));
  auto mix = [&](unsigned held, int count) {
    std::vector<TVarRec> args;
    for (int i = 0; i < count; ++i) args.push_back(held >> i & 1 ? TVarRec(intf) : TVarRec(i));
    return args;
  };
  for (int count = 0; count <= 4; ++count) {
    for (unsigned first = 0; first < 1u << count; ++first) {
      SCOPED_TRACE(testing::Message() << "count " << count << " first " << first);
      const std::vector<TVarRec> made = mix(first, count);
      IQxParamsPtr pack = TQxParams::Create(TQxConstArray(made));
      EXPECT_EQ(counted->RefCount(), 1 + std::popcount(first));
      for (unsigned next = 0; next < 16; ++next) {
        const std::vector<TVarRec> refill = mix(next, 4);
        pack->SetParams(TQxConstArray(refill));
        ASSERT_EQ(counted->RefCount(), 1 + std::popcount(next)) << "after refill " << next;
        EXPECT_EQ(pack->GetParam(3)->GetParamType(), next & 8 ? ptInterface : ptInteger);
      }
      pack->Clear();
      EXPECT_EQ(counted->RefCount(), 1);
      pack->SetParams(TQxConstArray(made));
      EXPECT_EQ(counted->RefCount(), 1 + std::popcount(first));
    }
  }
  EXPECT_EQ(counted->RefCount(), 1);
}

// A value no pack can store (a tag outside the 17 kinds) fails the whole capture: a new pack is
// not made, counted or numbered, and a refill leaves the old contents; whatever the records
// already captured took is given back, inside the pack and beyond it.
TEST(QxParams, FailedCaptureLeavesNothingBehind) {
  auto* counted = New<TCounted>();
  IInterfacePtr intf(static_cast<IInterface*>(counted));
  const std::string text = "a string long enough to need a buffer of its own";
  TVarRec bad;
  bad.VType = 17;
  for (int before : {2, 6}) {
    SCOPED_TRACE(before);
    std::vector<TVarRec> args;
    for (int i = 0; i < before; ++i) args.push_back(i % 2 ? TVarRec(intf) : TVarRec(text));
    args.push_back(bad);
    const int alive = g_ParamListCount.load();
    const int serial = g_ParamSerial.load();
    EXPECT_THROW(TQxParams::Create(TQxConstArray(args)), EParamTypeMismatch);
    EXPECT_EQ(g_ParamListCount.load(), alive);
    EXPECT_EQ(g_ParamSerial.load(), serial);
    EXPECT_EQ(counted->RefCount(), 1);

    IQxParamsPtr pack = TQxParams::Create({text, 7});
    EXPECT_THROW(pack->SetParams(TQxConstArray(args)), EParamTypeMismatch);
    ASSERT_EQ(pack->GetCount(), 2);
    EXPECT_EQ(pack->GetParam(0)->GetString(), text);
    EXPECT_EQ(pack->GetParam(1)->GetInteger(), 7);
    EXPECT_EQ(counted->RefCount(), 1);
  }
}

namespace {
// A pack held by a thread_local object that is made before the thread ends its first pack, so
// it is destroyed after the thread's own end-of-thread bookkeeping.
struct TLatePackHolder {
  IQxParamsPtr Pack;
};
thread_local TLatePackHolder t_LateHolder;
}  // namespace

// Packs shared by many threads that come and go, each dropping its references and ending some
// packs itself, one of them only as the thread exits: the count of packs alive ends exact.
TEST(QxParams, CountStaysExactAcrossThreadsThatComeAndGo) {
  auto* counted = New<TCounted>();
  IInterfacePtr intf(static_cast<IInterface*>(counted));
  const int alive = g_ParamListCount.load();
  for (int round = 0; round < 20; ++round) {
    std::vector<IQxParamsPtr> shared;
    for (int i = 0; i < 8; ++i) shared.push_back(TQxParams::Create({intf, i, std::string("text")}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      // Each thread holds references of its own to every shared pack.
      threads.emplace_back([shared, &intf, t]() mutable {
        t_LateHolder.Pack = TQxParams::Create({intf, t});  // ends after the thread's bookkeeping
        for (int k = 0; k < 50; ++k) {
          IQxParamsPtr copy = shared[(t + k) % shared.size()];
          if (k % 8 == 7) shared[(t + k) % shared.size()] = nullptr;
          IQxParamsPtr own = TQxParams::Create({intf, k});
          // Only counts: two threads must not read one pack through its cursor at once.
          if (copy) {
            EXPECT_EQ(copy->GetCount(), 3);
          }
        }
      });
    }
    // The last references go on the threads or here, whichever comes last.
    shared.clear();
    for (auto& th : threads) th.join();
    ASSERT_EQ(g_ParamListCount.load(), alive) << "round " << round;
  }
  EXPECT_EQ(counted->RefCount(), 1);
}

namespace {

// A pack subclass too large for the storage blocks that plain and notification packs share.
class TLargeParams : public TQxParams {
  QX_CLASS(TLargeParams, TQxParams)
 public:
  TLargeParams(std::initializer_list<TVarRec> Args) : TQxParams(Args, false) { Tail.fill('t'); }
  std::array<char, 2048> Tail;
};

}  // namespace

// Storage given back by one kind of pack is taken by the next packs of every kind, on the
// thread that ended it and on others; a pack too large for it gets storage of its own. More
// packs than a thread keeps aside end in a row, so the hand-back to the heap runs too.
TEST(QxParams, StorageIsReusedAcrossKindsAndThreads) {
  const int alive = g_ParamListCount.load();
  const std::string text(40, 's');
  auto check = [&](IQxParams* p, int i) {
    ASSERT_EQ(p->GetCount(), 2);
    EXPECT_EQ(p->GetParam(0)->GetInteger(), i);
    EXPECT_EQ(p->GetParam(1)->GetString(), text);
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<IQxParamsPtr> made;
    for (int i = 0; i < 20; ++i) {
      switch ((i + round) % 3) {
        case 0: made.push_back(TQxParams::Create({i, text})); break;
        case 1: made.push_back(TQxNotifyParams::Create("fmt", {i, text})); break;
        default: {
          auto* large = New<TLargeParams>(std::initializer_list<TVarRec>{i, text});
          made.push_back(IQxParamsPtr(large));
          EXPECT_EQ(large->Tail.back(), 't');
        }
      }
      check(made.back().Get(), i);
    }
    // Half end here, half on a thread of their own, which then makes and ends packs from what
    // it was handed back.
    std::vector<IQxParamsPtr> away(made.begin() + 10, made.end());
    made.resize(10);
    std::thread([&] {
      away.clear();
      for (int i = 0; i < 20; ++i) check(TQxNotifyParams::Create("fmt", {i, text}).Get(), i);
    }).join();
    made.clear();
    for (int i = 0; i < 20; ++i) check(TQxParams::Create({i, text}).Get(), i);
  }
  EXPECT_EQ(g_ParamListCount.load(), alive);
}
