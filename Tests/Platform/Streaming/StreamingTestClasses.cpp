/*
 * Publishes the properties of a few small component classes and offers helpers that move whole
 * object trees between text, binary and live objects. A load turns the text into binary and lets a
 * TReader build the module from it; a save writes the binary form and converts that back to text.
 * RegisterTestClasses must run before a load, since the reader finds classes and the handler by
 * name. Constructors, destructors and Loaded leave their marks in the shared g_Live and g_Trace,
 * which tests can compare with what they expect.
 */
#include "Tests/Platform/Streaming/StreamingTestClasses.h"

using namespace qx;

namespace qx::test {

std::string g_Trace;
int g_Live = 0;

// The defaults in these tables must equal the values a new object starts with, such as 10 for
// Size: a property missing from a form keeps its constructed value.
QX_PUBLISHED(TTestFont) {
  P.Int("Size", &TTestFont::Size, &TTestFont::Size).Default(10);
  P.Str("Face", &TTestFont::Face, &TTestFont::Face);
}

QX_PUBLISHED(TTestItem) {
  P.Int("Width", &TTestItem::Width, &TTestItem::Width).Default(0);
  P.Str("Caption", &TTestItem::Caption, &TTestItem::Caption);
  P.Object("Link", &TTestItem::Link, &TTestItem::Link);
}

QX_PUBLISHED(TTestPool) { P.Int("Fanout", &TTestPool::Fanout, &TTestPool::Fanout).Default(1); }

QX_PUBLISHED(TTestWidget) {
  P.Int("Count", &TTestWidget::Count, &TTestWidget::Count).Default(0);
  // TTestPercent is only another name for int, so the range 0..100 cannot be found from the
  // member's type and is passed explicitly. When does the same for TDateTime, which is stored in a
  // plain double.
  P.Int("Percent", &TTestWidget::Percent, &TTestWidget::Percent, QX_TYPE_INFO(TTestPercent)).Default(50);
  P.Enum("Color", &TTestWidget::Color, &TTestWidget::Color).Default(tcRed);
  P.Bool("Enabled", &TTestWidget::Enabled, &TTestWidget::Enabled).Default(true);
  P.Set("Colors", &TTestWidget::Colors, &TTestWidget::Colors).Default(TTestColors{});
  P.Int64("Big", &TTestWidget::Big, &TTestWidget::Big);
  P.Float("Ratio", &TTestWidget::Ratio, &TTestWidget::Ratio);
  P.Float("Scale", &TTestWidget::Scale, &TTestWidget::Scale);
  P.Float("Price", &TTestWidget::Price, &TTestWidget::Price);
  P.Float("When", &TTestWidget::When, &TTestWidget::When, QX_TYPE_INFO(TDateTime));
  P.Str("Caption", &TTestWidget::Caption, &TTestWidget::Caption);
  P.Str("Title", &TTestWidget::Title, &TTestWidget::Title);
  P.Object("Link", &TTestWidget::Link, &TTestWidget::Link);
  // Font, Items and Pool have a getter and no setter: reading fills the objects that the
  // constructor made and does not replace them. Link, in contrast, is a reference that gets
  // assigned.
  P.Object("Font", &TTestWidget::GetFont);
  P.Object("Items", &TTestWidget::GetItems);
  P.Object("Pool", &TTestWidget::GetPool);
  P.Event("OnDone", &TTestWidget::OnDone);
}

TTestWidget::TTestWidget(TComponent* owner) : TComponent(owner) {
  ++g_Live;
  Font = New<TTestFont>();
  Items = New<TOwnedCollection>(this, TTestItem::StaticClass());
  // Pool is created with this widget as its owner, so the destructor does not free it, unlike Font
  // and Items.
  Pool = New<TTestPool>(this);
  Pool->SetName("Pool");
  Pool->SetSubComponent(true);
}

TTestWidget::~TTestWidget() {
  --g_Live;
  Font->Free();
  Items->Free();
}

void TTestWidget::Loaded() {
  inherited::Loaded();
  // Records the name of the linked component, so a test can see whether the reference was already
  // resolved when Loaded ran.
  g_Trace += "Loaded " + Name() + " link=" + (Link ? Link->Name() : "-") + "; ";
}

void TTestWidget::DefineProperties(TFiler* filer) {
  inherited::DefineProperties(filer);
  // Null when there is no ancestor or it is of another class. The conditions below then write a
  // value if it is not empty, and otherwise only if it differs from the ancestor's.
  auto* a = dynamic_cast<TTestWidget*>(filer->Ancestor());
  filer->DefineBinaryProperty(
      "Blob",
      [this](TStream& s) {
        // Relies on the stream holding just this blob and standing at its start, as its whole size
        // is read.
        Blob.resize(static_cast<std::size_t>(s.Size()));
        s.ReadBuffer(Blob.data(), s.Size());
      },
      [this](TStream& s) { s.WriteBuffer(Blob.data(), static_cast<std::int64_t>(Blob.size())); },
      a ? Blob != a->Blob : !Blob.empty());
  filer->DefineProperty(
      "Notes",
      [this](TReader& r) {
        // Reading replaces the list, so strings from an earlier read do not remain in front of the
        // new ones.
        Notes.clear();
        r.ReadListBegin();
        while (!r.EndOfList()) Notes.push_back(r.ReadString());
        r.ReadListEnd();
      },
      [this](TWriter& w) {
        w.WriteListBegin();
        for (const std::string& n : Notes) w.WriteString(n);
        w.WriteListEnd();
      },
      a ? Notes != a->Notes : !Notes.empty());
}

TTestModule::TTestModule(TComponent* owner) : TComponent(owner) { ++g_Live; }
TTestModule::~TTestModule() { --g_Live; }

void TTestModule::GetChildren(const TGetChildProc& proc, TComponent*) {
  // Passes on every owned component and ignores the root argument.
  for (int i = 0; i < ComponentCount(); ++i) proc(Components(i));
}

void TTestModule::Loaded() {
  inherited::Loaded();
  g_Trace += "Loaded " + Name() + "; ";
}

void TTestModule::DoneHandler(TObject*) { g_Trace += "done; "; }

void RegisterTestClasses() {
  RegisterClasses({TTestWidget::StaticClass(), TTestModule::StaticClass(), TTestPool::StaticClass()});
  RegisterMethod(TTestModule::StaticClass(), "DoneHandler", &TTestModule::DoneHandler);
}

std::string TextToBinary(const std::string& text) {
  TStringStream in(text), out;
  ObjectTextToBinary(in, out);
  return out.DataString();
}

std::string BinaryToText(const std::string& binary) {
  TStringStream in(binary), out;
  ObjectBinaryToText(in, out);
  return out.DataString();
}

TTestModule* LoadModule(const std::string& text, TReader::TReaderError onError) {
  TStringStream bin(TextToBinary(text));
  TReader reader(bin);
  // Must be set before the read starts, since errors are reported to it during the read.
  reader.OnError = std::move(onError);
  // Gives null if the root in the text is not a TTestModule.
  return dynamic_cast<TTestModule*>(reader.ReadRootComponent(nullptr));
}

std::string SaveModule(TComponent* root, TComponent* ancestor) {
  TStringStream bin, text;
  bin.WriteDescendent(root, ancestor);
  // WriteDescendent leaves the position behind the data, and the conversion reads from the current
  // position.
  bin.SetPosition(0);
  ObjectBinaryToText(bin, text);
  return text.DataString();
}

}  // namespace qx::test
