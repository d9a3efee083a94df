// Tagged value records: which tag each C++ value gets, and copies that keep inline values valid.
#include "Platform/VarRec.h"
#include "Platform/Variant.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

using namespace qx;

namespace {

class TThing : public TObject {
  QX_CLASS(TThing, TObject)
};

class TIntf : public TInterfacedObject {
  QX_CLASS(TIntf, TInterfacedObject)
};

// The initializer list's backing array dies with the other temporaries at the end of the caller's
// full expression. Copying through the vector gives each record a new address, so a record whose
// value lies inside itself must point at its own storage, not at the original's.
std::vector<TVarRec> Capture(std::initializer_list<TVarRec> args) {
  return std::vector<TVarRec>(args.begin(), args.end());
}

TEST(VarRec, EveryKindFromItsNaturalValue) {
  std::string ansi = "ansi";
  std::u16string wide = u"wide";
  TShortString shortStr("short");
  Variant var(12);
  TThing thing;
  IInterfacePtr intf = NewInterfaced<TIntf>();
  int local = 0;
  const std::int32_t refsBefore = dynamic_cast<TIntf*>(intf.Get())->RefCount();

  // Built in one full expression from temporaries where the kind allows; copied into a vector,
  // so the inline values must have been re-pointed to survive.
  std::vector<TVarRec> recs =
      Capture({-7, true, 'c', 2.5, shortStr, static_cast<void*>(&local), "pchar", &thing,
               TThing::StaticClass(), u'w', u"pwide", ansi, Currency::FromRaw(12345), var, intf,
               wide, std::int64_t(1) << 40});
  ASSERT_EQ(recs.size(), 17u);
  // The arguments to Capture stand in tag order, 0 to 16, so the index is also the expected tag
  // and recs[vtX] below finds the record of that kind. A new argument must keep to that order or
  // both uses break.
  for (std::size_t i = 0; i < recs.size(); ++i)
    EXPECT_EQ(recs[i].VType, i) << qx::internal::VarRecTypeName(static_cast<std::uint8_t>(i));

  EXPECT_EQ(recs[vtInteger].VInteger, -7);
  EXPECT_TRUE(recs[vtBoolean].VBoolean);
  EXPECT_EQ(recs[vtChar].VChar, 'c');
  EXPECT_EQ(*recs[vtExtended].VExtended, 2.5L);
  // Comparing addresses shows that the record refers to the caller's string and holds no copy of
  // it, so the string must outlive the record. The object, AnsiString, variant and wide string
  // checks rest on the same rule.
  EXPECT_EQ(recs[vtString].VString, &shortStr);
  EXPECT_EQ(recs[vtPointer].VPointer, &local);
  EXPECT_STREQ(recs[vtPChar].VPChar, "pchar");
  EXPECT_EQ(recs[vtObject].VObject, &thing);
  EXPECT_EQ(recs[vtClass].VClass, TThing::StaticClass());
  EXPECT_EQ(recs[vtWideChar].VWideChar, u'w');
  EXPECT_EQ(std::u16string(recs[vtPWideChar].VPWideChar), u"pwide");
  EXPECT_EQ(recs[vtAnsiString].VAnsiString, &ansi);
  EXPECT_EQ(recs[vtCurrency].VCurrency->Raw(), 12345);
  EXPECT_EQ(recs[vtVariant].VVariant, &var);
  EXPECT_EQ(recs[vtInterface].VInterface, intf.Get());
  EXPECT_EQ(recs[vtWideString].VWideString, &wide);
  EXPECT_EQ(*recs[vtInt64].VInt64, std::int64_t(1) << 40);

  // The inline kinds point into their own record, the others at the caller's values.
  for (const TVarRec& r : recs)
    EXPECT_EQ(r.HoldsInline(), r.VType == vtExtended || r.VType == vtCurrency || r.VType == vtInt64)
        << qx::internal::VarRecTypeName(r.VType);
  // A record takes no reference.
  EXPECT_EQ(dynamic_cast<TIntf*>(intf.Get())->RefCount(), refsBefore);
}

TEST(VarRec, IntegerAndPointerOverloads) {
  struct TRow {
    TVarRec Rec;
    std::uint8_t VType;
  };
  TThing thing;
  const TThing* constThing = &thing;
  // The static type picks the tag, not the value: this null pointer is still tagged vtInterface,
  // while a bare nullptr becomes vtPointer.
  IInterface* rawIntf = nullptr;
  char buffer[] = "buf";
  const TRow rows[] = {
      {short(-3), vtInteger},
      {static_cast<unsigned char>(200), vtInteger},
      {3000000000u, vtInteger},
      {std::size_t(5), vtInt64},
      {-5LL, vtInt64},
      {1.5f, vtExtended},
      {2.5L, vtExtended},
      {buffer, vtPChar},
      {u8"utf8", vtPChar},
      {constThing, vtObject},
      {static_cast<TObject*>(&thing), vtObject},
      {rawIntf, vtInterface},
      {nullptr, vtPointer},
      {TVarRec(), vtInteger},
  };
  for (const TRow& r : rows) EXPECT_EQ(r.Rec.VType, r.VType) << qx::internal::VarRecTypeName(r.VType);
  // The unsigned value keeps its 32 bits and is read back as signed: 3000000000 - 4294967296 =
  // -1294967296.
  EXPECT_EQ(rows[2].Rec.VInteger, static_cast<std::int32_t>(3000000000u));
  EXPECT_EQ(*rows[3].Rec.VInt64, 5);
  EXPECT_EQ(*rows[5].Rec.VExtended, 1.5L);
  EXPECT_EQ(rows[13].Rec.VInteger, 0);
}

// Assignment over a record of another kind, and self-assignment, keep the value reachable.
TEST(VarRec, AssignmentRepointsInlineValues) {
  // The source lives on the heap so that reset() really frees its storage. If b had copied the
  // pointer to a's inline value, the reads after the reset would touch freed memory.
  auto a = std::make_unique<TVarRec>(Currency::FromRaw(-99));
  TVarRec b("text");
  b = *a;
  a.reset();
  EXPECT_EQ(b.VType, vtCurrency);
  EXPECT_EQ(b.VCurrency->Raw(), -99);
  b = b;
  EXPECT_TRUE(b.HoldsInline());
  TVarRecArray grown;
  // The products are long long, so each record is an inline vtInt64. When growth relocates records
  // already in the array, their VInt64 pointers must follow them to the new storage.
  for (int i = 0; i < 100; ++i) grown.push_back(static_cast<long long>(i) * 3);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(*grown[i].VInt64, i * 3);
}

}  // namespace
