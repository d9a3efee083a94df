// Variant: kinds, copying, conversion and the comparison rules for empty, null, numbers and text.
#include "Platform/Variant.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qx;

namespace {

class TIntf : public TInterfacedObject {
  QX_CLASS(TIntf, TInterfacedObject)
};

TEST(Variant, KindsOfTheConstructors) {
  struct TRow {
    Variant Value;
    TVarType Type;
  };
  // The tag follows the static C++ type, so width and signedness are kept: 1 gives varInteger and
  // 1u gives varLongWord. A single char has no kind of its own and becomes varString.
  const TRow rows[] = {
      {Variant(), varEmpty},
      {Null(), varNull},
      {std::int8_t(-1), varShortInt},
      {std::uint8_t(1), varByte},
      {std::int16_t(-1), varSmallint},
      {std::uint16_t(1), varWord},
      {1, varInteger},
      {1u, varLongWord},
      {std::int64_t(1), varInt64},
      {std::uint64_t(1), varUInt64},
      {1.5f, varSingle},
      {1.5, varDouble},
      {Variant::FromDate(45000.5), varDate},
      {Currency(1), varCurrency},
      {true, varBoolean},
      {"text", varString},
      {'c', varString},
      {u"wide", varOleStr},
      {static_cast<IInterface*>(nullptr), varUnknown},
  };
  for (const TRow& r : rows) EXPECT_EQ(VarType(r.Value), r.Type) << VarTypeAsText(r.Type);
  EXPECT_TRUE(VarIsNull(Null()));
  EXPECT_TRUE(VarIsEmpty(Unassigned()));
  EXPECT_FALSE(VarIsEmpty(Null()));
}

TEST(Variant, CopyAndMoveKeepValuesAndCounts) {
  IInterfacePtr intf = NewInterfaced<TIntf>();
  auto* obj = dynamic_cast<TIntf*>(intf.Get());
  {
    Variant a(intf);
    // One reference is held by intf and one by the variant; each further copy adds one.
    EXPECT_EQ(obj->RefCount(), 2);
    Variant b = a;
    EXPECT_EQ(obj->RefCount(), 3);
    // The move hands b's reference over to c, so the count stays at 3 and b is left empty.
    Variant c = std::move(b);
    EXPECT_TRUE(VarIsEmpty(b));
    EXPECT_EQ(obj->RefCount(), 3);
    c = Variant(std::string(100, 'x'));  // releases the interface, takes a long string
    EXPECT_EQ(obj->RefCount(), 2);
    // This drops the last reference held by a variant, leaving only intf, hence the count of 1
    // below. The string is long enough to matter for ownership, and the self-assignment must not
    // release it before copying it.
    a = c;
    c = a;
    a = a;
    EXPECT_EQ(a.AsString(), std::string(100, 'x'));
    EXPECT_EQ(obj->RefCount(), 1);
    Variant w(u"\u00e9t\u00e9");
    Variant w2 = w;
    // Overwriting the source must leave w2's text intact, since a copy owns its wide string.
    w = Variant(7);
    EXPECT_EQ(w2.AsString(), "\xc3\xa9t\xc3\xa9");
  }
}

TEST(Variant, Conversions) {
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  // True converts to -1, not 1, which agrees with the row in ComparisonTable where true equals -1.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(" 42 ").AsInteger(), 42);
  EXPECT_EQ(Variant("1.5").AsDouble(), 1.5);
  // Currency holds ten-thousandths, so raw 25000 is 2.5 and goes to the even 2, while 35000 is 3.5
  // and goes to 4.
  EXPECT_EQ(Variant(Currency::FromRaw(25000)).AsInteger(), 2);
  EXPECT_EQ(Variant(Currency::FromRaw(35000)).AsInteger(), 4);
  // 1.23456 * 10000 = 12345.6, which rounds to 12346 rather than being cut to 12345.
  EXPECT_EQ(Variant(1.23456).AsCurrency().Raw(), 12346);
  // An unassigned variant reads as zero or empty text, whereas Null raises a cast error for the
  // same calls in ConversionFailures.
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_TRUE(Variant(0.5).AsBoolean());

  struct TText {
    Variant Value;
    const char* Text;
  };
  // Fifteen integer digits still print in full, but 1e15 switches to exponent form; on the small
  // side 0.0001 stays plain and 1.5e-7 does not. A float is printed with its own precision, so
  // 0.1f gives 0.1 and not the longer digits of its value widened to double.
  const TText texts[] = {
      {true, "True"},          {false, "False"},       {-12, "-12"},
      {std::uint64_t(18446744073709551615u), "18446744073709551615"},
      {2.5, "2.5"},            {0.1, "0.1"},           {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},      {0.0001, "0.0001"},     {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},          {0.1f, "0.1"},          {Currency::FromRaw(-5), "-0.0005"},
      {u"\u00e9", "\xc3\xa9"}, {Variant(), ""},
  };
  for (const TText& t : texts) EXPECT_EQ(t.Value.AsString(), t.Text);
  // VarToStr maps Null to empty text, where AsString on the same value throws.
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(Variant("\xc3\xa9").AsWideString(), u"\u00e9");
  EXPECT_EQ(VarType(Variant(300).AsType(varSmallint)), varSmallint);
  EXPECT_EQ(Variant("7").AsType(varByte).AsInteger(), 7);
}

TEST(Variant, ConversionFailures) {
  // The try block is used in place of EXPECT_THROW because the message, which names both types, is
  // checked too.
  try {
    Variant("abc").AsInteger();
    FAIL() << "no exception";
  } catch (const EVariantTypeCastError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Integer)");
  }
  try {
    Variant(300).AsType(varByte);
    FAIL() << "no exception";
  } catch (const EVariantOverflowError& e) {
    EXPECT_EQ(e.Message(), "Overflow while converting variant of type (Integer) into type (Byte)");
  }
  EXPECT_THROW(Null().AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Null().AsString(), EVariantTypeCastError);
  // Each value here is a valid number that lies outside the target's range; 2^63, for example, is
  // one more than the largest Int64. That raises the overflow error, while a value that cannot be
  // read as the target kind at all raises the cast error.
  EXPECT_THROW(Variant(1e10).AsInteger(), EVariantOverflowError);
  EXPECT_THROW(Variant(-1).AsUInt64(), EVariantOverflowError);
  EXPECT_THROW(Variant(std::uint64_t(1) << 63).AsInt64(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsCurrency(), EVariantOverflowError);
  EXPECT_THROW(Variant("inf").AsDouble(), EVariantTypeCastError);
  EXPECT_THROW(Variant(1).AsInterface(), EVariantTypeCastError);
  EXPECT_THROW(Variant(IInterfacePtr()).AsString(), EVariantTypeCastError);
}

TEST(Variant, ComparisonTable) {
  // The values are -1, 0 and 1 so that negating a row's order gives the order expected with the
  // operands swapped.
  enum TOrder { Less = -1, Equal = 0, Greater = 1 };
  struct TRow {
    Variant A, B;
    TOrder Order;
  };
  // Null sorts below everything, even Empty, while Empty acts as the zero or empty text of the
  // other side, so it equals 0 and is greater than -5. Mixed numbers compare exactly:
  // 9007199254740993 would round to 9007199254740992 as a double and wrongly come out equal, and
  // -1 turned unsigned would equal the largest UInt64. Text against a number compares as numbers,
  // since as text "10" would sort before "9".
  const TRow rows[] = {
      {Null(), Null(), Equal},
      {Null(), Variant(), Less},
      {Null(), -1000, Less},
      {"", Null(), Greater},
      {Variant(), Variant(), Equal},
      {Variant(), 0, Equal},
      {Variant(), -5, Greater},
      {Variant(), "", Equal},
      {Variant(), "a", Less},
      {Variant(), false, Equal},
      {1, 1.0, Equal},
      {std::int16_t(2), std::uint64_t(2), Equal},
      {-1, std::uint64_t(18446744073709551615u), Less},
      {std::int64_t(9007199254740993), 9007199254740992.0, Greater},
      {std::uint64_t(1) << 63, std::int64_t(-1), Greater},
      {Currency::FromRaw(15000), 1.5, Equal},
      {Currency::FromRaw(10000), 1, Equal},
      {"10", 9, Greater},
      {"1.5", 1.5, Equal},
      {"abc", "abd", Less},
      {"abc", u"abc", Equal},
      {"B", "a", Less},
      {true, false, Greater},
      {true, -1, Equal},
      {true, "True", Equal},
      {Variant::FromDate(2.0), 2, Equal},
  };
  for (const TRow& r : rows) {
    auto c = r.A <=> r.B;
    TOrder got = c < 0 ? Less : c > 0 ? Greater : Equal;
    EXPECT_EQ(got, r.Order) << VarToStr(r.A) << " (" << VarTypeAsText(VarType(r.A)) << ") vs "
                            << VarToStr(r.B) << " (" << VarTypeAsText(VarType(r.B)) << ")";
    EXPECT_EQ(r.A == r.B, r.Order == Equal) << VarToStr(r.A) << " == " << VarToStr(r.B);
    auto back = r.B <=> r.A;
    EXPECT_EQ(back < 0 ? Less : back > 0 ? Greater : Equal, static_cast<TOrder>(-r.Order));
  }
  // Text that is no number cannot be compared with one, so even equality throws here instead of
  // returning false.
  EXPECT_THROW((void)(Variant("abc") == Variant(1)), EVariantTypeCastError);
}

TEST(Variant, InterfacesCompareByIdentity) {
  IInterfacePtr a = NewInterfaced<TIntf>(), b = NewInterfaced<TIntf>();
  EXPECT_TRUE(Variant(a) == Variant(a));
  EXPECT_FALSE(Variant(a) == Variant(b));
  EXPECT_TRUE(Variant(IInterfacePtr()) == Variant());
  EXPECT_FALSE(Variant(a) == Variant(1));
  // Interfaces have identity but no order: equality, even against a number, gives an answer, while
  // a relational operator raises an error.
  EXPECT_THROW((void)(Variant(a) < Variant(b)), EVariantInvalidOpError);
}

}  // namespace
