// Components through the filers: exact bytes, round trips of every property kind, inherited
// forms, the loading order with fixups, defined properties, and faults that must leave nothing.
#include "Tests/Platform/Streaming/StreamingTestClasses.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qx;

using namespace qx::test;

namespace {

// Lets a unique_ptr release a component through Free() instead of delete. The pointer skips the
// deleter when it holds null, so Free() is not called on null from here.
struct TFreeer {
  void operator()(TComponent* c) const { c->Free(); }
};
using TModulePtr = std::unique_ptr<TTestModule, TFreeer>;

class ComponentStreaming : public ::testing::Test {
 protected:
  // Classes must be registered before a stream can name them. The trace is a global shared by the
  // tests, so it is emptied here to keep one test's Loaded entries out of the next one's
  // comparison.
  void SetUp() override {
    RegisterTestClasses();
    g_Trace.clear();
  }
  // Runs after the test body has returned, when its local TModulePtr objects have already freed
  // their modules, so a count other than zero means that something escaped its owner.
  void TearDown() override { EXPECT_EQ(g_Live, 0) << "components left behind"; }
};

// Returns null also when the component found is not a TTestWidget.
TTestWidget* Widget(TComponent* root, const char* name) {
  return dynamic_cast<TTestWidget*>(root->FindComponent(name));
}

// The unsigned char matters: as a negative char, 0xE9 would give a negative index into the digits.
// Here its high half, 14, gives E and its low half gives 9.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  for (const unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
    r += ' ';
  }
  return r;
}

// A widget with one property of each kind set off its default, byte for byte.
TEST_F(ComponentStreaming, ExactBytesOfEveryKind) {
  TModulePtr m(New<TTestModule>(nullptr));
  m->SetName("M");
  // The module owns the widget and frees it, so w stays a plain pointer and must not be released
  // separately.
  auto* w = New<TTestWidget>(m.get());
  w->SetName("W");
  w->Count = -200;
  w->Percent = 4;
  w->Color = tcBlue;
  w->Enabled = false;
  w->Colors = TTestColors{tcRed, tcBlue};
  w->Big = 5000000000;
  w->Ratio = 0.5L;
  w->Scale = 1.5f;
  w->Price = Currency::FromRaw(125000);
  w->When = 2.25;
  w->Caption = "Hi";
  w->Title = u"\u00e9";
  w->Link = w;
  w->Font->Size = 12;
  static_cast<TTestItem*>(w->Items->Add())->Width = 50;
  w->Pool->Fanout = 3;
  w->OnDone = Bind(m.get(), &TTestModule::DoneHandler);
  w->Blob = {0xAB, 0xCD};
  w->Notes = {"x"};
  // Top sits in the upper 16 bits and Left in the lower, so this stands for Top = 16 and Left =
  // 48, which the stream stores as two separate properties.
  w->SetDesignInfo((16 << 16) | 48);
  TStringStream s;
  s.WriteComponent(m.get());

  std::string e = "TPF0";
  // Names and short texts are one length byte followed by the characters, so this helper only
  // suits strings below 256 bytes.
  auto str = [&](const std::string& x) { e += static_cast<char>(x.size()); e += x; };
  auto bytes = [&](std::initializer_list<int> b) { for (int x : b) e += static_cast<char>(x); };
  str("TTestModule"); str("M"); bytes({0});
  str("TTestWidget"); str("W");
  // Integers take the smallest form that fits, low byte first: -200 is FF38 in two bytes after the
  // tag 03, while Percent's 4 needs one byte after the tag 02.
  str("Count"); bytes({0x03, 0x38, 0xFF});
  str("Percent"); bytes({0x02, 0x04});
  str("Color"); bytes({0x07}); str("tcBlue");
  str("Enabled"); bytes({0x08});
  str("Colors"); bytes({0x0B}); str("tcRed"); str("tcBlue"); bytes({0});
  // 5000000000 is 12A05F200 in hex and does not fit 32 bits, so it takes the eight-byte form.
  str("Big"); bytes({0x13, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0});
  // The ten-byte extended form: a 64-bit mantissa with only its top bit set, then the exponent
  // 3FFE, one below the bias 3FFF, which makes 0.5.
  str("Ratio"); bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F});
  str("Scale"); bytes({0x0F, 0x00, 0x00, 0xC0, 0x3F});
  // The raw count is stored, not the amount: 125000, or 1E848 in hex, stands for 12.5.
  str("Price"); bytes({0x10, 0x48, 0xE8, 0x01, 0, 0, 0, 0, 0});
  str("When"); bytes({0x11, 0, 0, 0, 0, 0, 0, 0x02, 0x40});
  str("Caption"); bytes({0x06}); str("Hi");
  // The four-byte length counts UTF-16 units, not bytes, so one character has length 1 but takes
  // two bytes.
  str("Title"); bytes({0x12, 1, 0, 0, 0, 0xE9, 0x00});
  str("Link"); bytes({0x07}); str("W");
  str("Font.Size"); bytes({0x02, 12});
  // After the collection tag, 01 opens an item and the first zero ends its properties; the second
  // zero ends the collection.
  str("Items"); bytes({0x0E, 0x01}); str("Width"); bytes({0x02, 50, 0x00, 0x00});
  str("Pool.Fanout"); bytes({0x02, 3});
  str("OnDone"); bytes({0x07}); str("DoneHandler");
  // Left, Top, Blob and Notes are defined properties and follow all the ordinary ones, so their
  // place in the expected bytes is fixed.
  str("Left"); bytes({0x02, 48});
  str("Top"); bytes({0x02, 16});
  str("Blob"); bytes({0x0A, 2, 0, 0, 0, 0xAB, 0xCD});
  str("Notes"); bytes({0x01, 0x06, 1, 'x', 0x00});
  // These zeros end W's properties, W's list of children and M's list of children, in that order.
  // M's own property list was already closed right after its name.
  bytes({0, 0, 0});
  EXPECT_EQ(Hex(s.DataString()), Hex(e));
}

// Every kind survives write -> text -> binary -> read, and a default widget writes no property.
TEST_F(ComponentStreaming, RoundTripThroughTextKeepsEveryValue) {
  TModulePtr m(New<TTestModule>(nullptr));
  m->SetName("Mod");
  auto* plain = New<TTestWidget>(m.get());
  plain->SetName("Plain");
  auto* w = New<TTestWidget>(m.get());
  w->SetName("W");
  w->Count = 70000;
  w->Percent = 100;
  w->Color = tcGreen;
  w->Colors = TTestColors{tcGreen};
  w->Big = -5000000000;
  w->Ratio = -1234.0625L;
  w->Scale = 0.25f;
  w->Price = Currency::FromRaw(-1);
  w->When = 44922.5;
  // The quote, the tab and the two-byte character cannot all stand as plain quoted ASCII, so the
  // text form has to encode them and the parser has to restore them.
  w->Caption = std::string(100, 'q') + "'\t\xc3\xa9";
  w->Title = u"\u4e2d\u6587";
  w->Link = plain;
  w->Font->Face = "Mono";
  w->Font->Size = 0;
  for (int i = 0; i < 3; ++i) static_cast<TTestItem*>(w->Items->Add())->Caption = "c" + std::to_string(i);
  w->Pool->Fanout = 20;
  w->OnDone = Bind(m.get(), &TTestModule::DoneHandler);
  w->Blob.assign(70, 0x5A);
  w->Notes = {"a", "", std::string(80, 'n')};
  const std::string text = SaveModule(m.get());
  // Items appears even when empty, so it is the one line left in a widget whose other values are
  // all defaults.
  EXPECT_NE(text.find("  object Plain: TTestWidget\n    Items = <>\n  end\n"), std::string::npos) << text;

  TModulePtr r(LoadModule(text));
  auto* rw = Widget(r.get(), "W");
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(rw->Count, 70000);
  EXPECT_EQ(rw->Percent, 100);
  EXPECT_EQ(rw->Color, tcGreen);
  EXPECT_EQ(rw->Colors, TTestColors{tcGreen});
  EXPECT_EQ(rw->Big, -5000000000);
  EXPECT_EQ(rw->Ratio, -1234.0625L);
  EXPECT_EQ(rw->Scale, 0.25f);
  EXPECT_EQ(rw->Price, Currency::FromRaw(-1));
  EXPECT_EQ(rw->When, 44922.5);
  EXPECT_EQ(rw->Caption, w->Caption);
  EXPECT_EQ(rw->Title, w->Title);
  // The link must lead to the Plain inside the loaded module. The original module is still alive,
  // so a reference resolved into it would go unnoticed if only the name were compared.
  EXPECT_EQ(rw->Link, Widget(r.get(), "Plain"));
  EXPECT_EQ(rw->Font->Face, "Mono");
  EXPECT_EQ(rw->Font->Size, 0);
  ASSERT_EQ(rw->Items->Count(), 3);
  EXPECT_EQ(static_cast<TTestItem*>(rw->Items->Items(2))->Caption, "c2");
  EXPECT_EQ(rw->Pool->Fanout, 20);
  EXPECT_EQ(rw->Blob, w->Blob);
  EXPECT_EQ(rw->Notes, w->Notes);
  // Calling the handler shows that the name in the stream was bound to a real method, which leaves
  // its mark in the trace.
  rw->OnDone(rw);
  EXPECT_NE(g_Trace.find("done; "), std::string::npos);
  EXPECT_EQ(SaveModule(r.get()), text);
}

// Loaded runs after every reference is resolved (also forward ones), root first, in stream order.
TEST_F(ComponentStreaming, LoadedAfterFixupsInReadOrder) {
  TModulePtr m(LoadModule(
      "object Mod: TTestModule\n"
      "  object A: TTestWidget\n    Link = C\n  end\n"
      "  object B: TTestWidget\n    Link = Mod\n  end\n"
      "  object C: TTestWidget\n    Link = A\n  end\n"
      "end\n"));
  // A links to C, which is read two entries later. The trace shows link=C already in A's Loaded,
  // so no Loaded may run until the whole root has been read and its references filled.
  EXPECT_EQ(g_Trace, "Loaded Mod; Loaded A link=C; Loaded B link=Mod; Loaded C link=A; ");
  for (const char* n : {"A", "B", "C"}) EXPECT_FALSE(Widget(m.get(), n)->ComponentState().Contains(csLoading));
}

// A reference into another root resolves once that root is loaded.
TEST_F(ComponentStreaming, ReferenceIntoAnotherRoot) {
  // A static is visible to the lambda without a capture, so the test can change the lookup's
  // answer after registering it.
  static TComponent* s_Other = nullptr;
  RegisterFindGlobalComponentProc([](std::string_view n) -> TComponent* {
    return s_Other && qx::internal::SameName(n, s_Other->Name()) ? s_Other : nullptr;
  });
  TModulePtr a(LoadModule("object First: TTestModule\n  object W: TTestWidget\n    Link = Second.X\n  end\nend\n"));
  auto* w = Widget(a.get(), "W");
  // The lookup still answers null here, so the reference stays pending: the link is null and
  // csFixups marks the widget as waiting.
  EXPECT_EQ(w->Link, nullptr);
  EXPECT_TRUE(w->ComponentState().Contains(csFixups));
  TModulePtr b(LoadModule("object Second: TTestModule\n  object X: TTestWidget\n  end\nend\n"));
  // Set only after Second has loaded, so the lookup plays no part in filling W's link; loading the
  // second root settles the waiting reference by itself.
  s_Other = b.get();
  EXPECT_EQ(w->Link, Widget(b.get(), "X"));
  EXPECT_FALSE(w->ComponentState().Contains(csFixups));
  // Now that Second is findable, a new reference resolves at once.
  TModulePtr c(LoadModule("object Third: TTestModule\n  object W: TTestWidget\n    Link = Second.X\n  end\nend\n"));
  EXPECT_EQ(Widget(c.get(), "W")->Link, Widget(b.get(), "X"));
  // Module b is freed when the test ends. Clearing the pointer keeps the registered lookup from
  // handing out a dead module in later tests.
  s_Other = nullptr;
}

// An inherited form stores only its differences; reading them over the ancestor's data gives
// the descendant back.
TEST_F(ComponentStreaming, DescendentWritesOnlyDifferences) {
  // Both modules start from the same values, so the expected text holds nothing but the edits made
  // to the descendant afterwards.
  auto build = [](TTestModule* m) {
    m->SetName("Form");
    auto* a = New<TTestWidget>(m);
    a->SetName("A");
    a->Count = 5;
    a->Caption = "same";
    a->Blob = {1, 2};
    a->Notes = {"n"};
    a->SetDesignInfo(10);
  };
  TModulePtr anc(New<TTestModule>(nullptr)), desc(New<TTestModule>(nullptr));
  build(anc.get());
  build(desc.get());
  auto* a = Widget(desc.get(), "A");
  a->Count = 0;       // back to the default: must be written against the ancestor
  a->Blob = {1, 2};   // unchanged defined property
  a->Notes = {};      // changed defined property
  auto* b = New<TTestWidget>(desc.get());
  b->SetName("B");
  b->Caption = "new";
  // Components are matched with the ancestor by name. A exists there, so it is written as
  // inherited with only Count and Notes; B does not, so it is written in full as a new object,
  // empty Items included.
  const std::string text = SaveModule(desc.get(), anc.get());
  EXPECT_EQ(text,
            "inherited Form: TTestModule\n"
            "  inherited A: TTestWidget\n"
            "    Count = 0\n"
            "    Notes = ()\n"
            "  end\n"
            "  object B: TTestWidget\n"
            "    Caption = 'new'\n"
            "    Items = <>\n"
            "  end\n"
            "end\n");

  // The order matters: the base must be read first, because an inherited entry needs a component
  // of that name already in the root, or the read fails with the ancestor error. The base is
  // passed as binary and the differences as text, and InitComponentFromStream takes both.
  TModulePtr r(New<TTestModule>(nullptr));
  TStringStream base(TextToBinary(SaveModule(anc.get())));
  InitComponentFromStream(r.get(), base);
  TStringStream diff(text);
  InitComponentFromStream(r.get(), diff);
  // Both sides are saved without an ancestor, so full forms are compared and a value missed by the
  // two-step load would show.
  EXPECT_EQ(SaveModule(r.get()), SaveModule(desc.get()));
}

// Without an ancestor the designer position and defined data are written only when set.
TEST_F(ComponentStreaming, DefinedPropertiesWithoutAncestor) {
  TModulePtr m(New<TTestModule>(nullptr));
  m->SetName("M");
  auto* w = New<TTestWidget>(m.get());
  w->SetName("W");
  // The lower half is zero, so Left is left out and only Top = 7 is written.
  w->SetDesignInfo(7 << 16);  // Top only
  w->Blob = {0};
  EXPECT_EQ(SaveModule(m.get()), "object M: TTestModule\n  object W: TTestWidget\n    Items = <>\n    Top = 7\n    Blob = {\n      00}\n  end\nend\n");
  TModulePtr r(LoadModule("object M: TTestModule\n  object W: TTestWidget\n    Left = -3\n    Top = 7\n    Blob = {}\n  end\nend\n"));
  // Left is kept as a 16-bit two's complement number, so -3 becomes FFFD in the lower half and
  // must not borrow from the 7 in the upper half.
  EXPECT_EQ(Widget(r.get(), "W")->DesignInfo(), (7 << 16) | 0xFFFD);
}

// Faults of the read: the message names what is wrong; OnError can skip a property.
TEST_F(ComponentStreaming, ReadErrorsNameTheirCause) {
  // Message is a fragment looked for inside the full error text, so a row can name just the part
  // that identifies the fault.
  struct Case {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"object M: TTestModule\n  object W: TTestWidget\n    Nope = 1\n  end\nend\n",
       "Error reading W.Nope: Property Nope does not exist"},
      {"object M: TTestModule\n  object W: TNoSuchClass\n  end\nend\n", "Class TNoSuchClass not found"},
      {"object M: TTestModule\n  object W: TTestWidget\n    Percent = 101\n  end\nend\n", "Error reading W.Percent"},
      {"object M: TTestModule\n  object W: TTestWidget\n    Color = tcPink\n  end\nend\n", "Invalid property value"},
      {"object M: TTestModule\n  object W: TTestWidget\n    Link = Nobody\n  end\nend\n", "Nobody"},
      {"object M: TTestModule\n  object W: TTestWidget\n    OnDone = NoHandler\n  end\nend\n", "NoHandler"},
      {"object M: TTestModule\n  object W: TTestWidget\n    Font.Nope.Size = 1\n  end\nend\n", "Invalid property path"},
      {"object M: TTestModule\n  inherited W: TTestWidget\n  end\nend\n", "Ancestor for 'W' not found"},
      {"object M: TTestModule\n  object W: TTestWidget\n  end\n  object W: TTestWidget\n  end\nend\n",
       "A component named W already exists"},
  };
  for (const Case& c : cases) {
    try {
      TModulePtr m(LoadModule(c.Text));
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
    // Checked after each case rather than only at the end, so a leak is reported with the form
    // that caused it.
    EXPECT_EQ(g_Live, 0) << c.Text;
  }
  std::string seen;
  // The unknown property has a list as its value. Skipping it must consume the whole list, or the
  // reader would lose its place and not find Count = 3 behind it.
  TModulePtr m(LoadModule(
      "object M: TTestModule\n  object W: TTestWidget\n    Nope = (1 2)\n    Count = 3\n  end\nend\n",
      [&](TReader&, const std::string& msg, bool& handled) {
        // Marking the error as handled makes the reader drop this property and go on; without it
        // the error would end the load as in the cases above.
        seen = msg;
        handled = true;
      }));
  EXPECT_EQ(seen, "Property Nope does not exist");
  EXPECT_EQ(Widget(m.get(), "W")->Count, 3);
}

// A stream cut at any byte raises a read error and leaves no component behind.
TEST_F(ComponentStreaming, TruncationAtEveryOffsetRaises) {
  // The form mixes a number, a string, a collection, binary data and a reference, so the cuts fall
  // inside each of these encodings.
  const std::string bin = TextToBinary(
      "object M: TTestModule\n  object W: TTestWidget\n    Count = 3\n    Caption = 'abc'\n"
      "    Items = <\n      item\n        Width = 5\n      end>\n    Blob = {0102}\n    Link = M\n  end\nend\n");
  // Starts with an empty stream and stops one byte short of the full length. The complete stream
  // is read afterwards to show that the failures came from the cuts and not from the form itself.
  for (std::size_t n = 0; n < bin.size(); ++n) {
    TStringStream s(bin.substr(0, n));
    EXPECT_THROW(s.ReadComponent(nullptr), EReadError) << "cut at " << n;
    EXPECT_EQ(g_Live, 0) << "cut at " << n;
  }
  TStringStream whole(bin);
  TModulePtr m(static_cast<TTestModule*>(whole.ReadComponent(nullptr)));
  EXPECT_EQ(Widget(m.get(), "W")->Link, m.get());
}

// A failed read into an existing root frees what it made and keeps the root itself.
TEST_F(ComponentStreaming, FailedReadIntoExistingRootKeepsOnlyTheRoot) {
  TModulePtr m(New<TTestModule>(nullptr));
  // A is complete and B half read when Nope fails, so the cleanup has to cover both finished and
  // unfinished children.
  TStringStream s(TextToBinary("object M: TTestModule\n  object A: TTestWidget\n  end\n  object B: TTestWidget\n    Nope = 1\n  end\nend\n"));
  EXPECT_THROW(InitComponentFromStream(m.get(), s), EReadError);
  EXPECT_EQ(m->ComponentCount(), 0);
  // The caller keeps using the root after the failure, so it must not stay marked as loading.
  EXPECT_FALSE(m->ComponentState().Contains(csLoading));
  // The one live component is the root, still owned by m.
  EXPECT_EQ(g_Live, 1);
}

// Either form loads from a file.
TEST_F(ComponentStreaming, LoadsTextAndBinaryFiles) {
  TModulePtr m(New<TTestModule>(nullptr));
  m->SetName("M");
  New<TTestWidget>(m.get())->SetName("W");
  const std::string dir = ::testing::TempDir();
  for (const bool asText : {false, true}) {
    const std::string file = dir + (asText ? "/form.txt" : "/form.bin");
    // Only the writer is told which form to use; the reader gets just the file name and has to
    // tell text from binary itself.
    WriteComponentToFile(file, m.get(), nullptr, asText);
    TModulePtr r(dynamic_cast<TTestModule*>(ReadComponentFromFile(file, nullptr)));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(Widget(r.get(), "W"), nullptr);
  }
}

// OnCreateComponent makes the entry's component, OnFindMethod accepts an unknown handler, and a
// root being designed gets name-only handlers.
TEST_F(ComponentStreaming, ReaderHooksAndDesignTimeHandlers) {
  const std::string bin =
      TextToBinary("object M: TTestModule\n  object W: TTestWidget\n    OnDone = Missing\n  end\nend\n");
  TStringStream s(bin);
  TReader r(s);
  TTestWidget* made = nullptr;
  // A component put into c is used in place of one the reader would create. It is given the
  // reader's Owner, which is the root being read, so that the root frees it.
  r.OnCreateComponent = [&](TReader& reader, TClassRef cls, TComponent*& c) {
    EXPECT_EQ(cls, TTestWidget::StaticClass());
    c = made = New<TTestWidget>(reader.Owner());
  };
  std::string asked;
  // Clearing error while leaving the closure untouched accepts the name without binding it, so
  // OnDone ends up unassigned. Without this hook an unknown handler fails the load, as the
  // NoHandler case shows.
  r.OnFindMethod = [&](TReader&, const std::string& name, TClosure&, bool& error) {
    asked = name;
    error = false;
  };
  TModulePtr m(static_cast<TTestModule*>(r.ReadRootComponent(nullptr)));
  EXPECT_EQ(Widget(m.get(), "W"), made);
  EXPECT_EQ(made->Owner(), m.get());
  EXPECT_EQ(asked, "Missing");
  EXPECT_FALSE(Assigned(made->OnDone));

  TModulePtr d(New<TTestModule>(nullptr));
  // Must come before the read, since handler names are dealt with while the stream is being
  // loaded. At design time an unknown method is kept by name, so saving the form again does not
  // lose it.
  d->SetDesigning(true);
  TStringStream s2(bin);
  InitComponentFromStream(d.get(), s2);
  auto* w = Widget(d.get(), "W");
  EXPECT_TRUE(w->OnDone.IsNameOnly());
  EXPECT_EQ(w->OnDone.Name(), "Missing");
  EXPECT_EQ(SaveModule(d.get()), "object M: TTestModule\n  object W: TTestWidget\n    Items = <>\n    OnDone = Missing\n  end\nend\n");
}

// Collection items may carry an order number, which is skipped; an empty collection value
// leaves existing items alone.
TEST_F(ComponentStreaming, CollectionItemsOrderAndEmptyValue) {
  TModulePtr m(LoadModule(
      "object M: TTestModule\n  object W: TTestWidget\n    Items = <\n      item [7]\n        Width = 1\n      end\n"
      "      item\n        Width = 2\n      end>\n  end\nend\n"));
  auto* w = Widget(m.get(), "W");
  ASSERT_EQ(w->Items->Count(), 2);
  EXPECT_EQ(static_cast<TTestItem*>(w->Items->Items(1))->Width, 2);
  TStringStream s(TextToBinary("object M: TTestModule\n  inherited W: TTestWidget\n    Items = <>\n  end\nend\n"));
  // An empty value does not clear the collection, so both items read earlier are still there; only
  // a value with items replaces the old ones.
  InitComponentFromStream(m.get(), s);
  EXPECT_EQ(w->Items->Count(), 2);
  // Items replaced by a later value of the same property take their pending references along.
  TModulePtr r(LoadModule(
      "object M: TTestModule\n  object W: TTestWidget\n    Items = <\n      item\n        Link = W\n      end>\n"
      "    Items = <\n      item\n        Width = 9\n      end\n      item\n        Link = M\n      end>\n  end\nend\n"));
  auto* rw = Widget(r.get(), "W");
  // The second value replaced the first, so there are two items and not three.
  ASSERT_EQ(rw->Items->Count(), 2);
  // The discarded item had a pending link to W. Null here shows that this reference went away with
  // its item and was not applied to the new item in its place, while the second item's own link
  // still resolves.
  EXPECT_EQ(static_cast<TTestItem*>(rw->Items->Items(0))->Link, nullptr);
  EXPECT_EQ(static_cast<TTestItem*>(rw->Items->Items(1))->Link, r.get());
}

}  // namespace
