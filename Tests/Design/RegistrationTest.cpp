// The package as the host loads it: its description, its unit-life lines, everything its
// registration puts into the host's registries (and takes away again), and its palette bitmaps.
#include "Design/QxReg.h"
#include "Ide/Editors.h"
#include "Ide/DesignPackages.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"
#include "Ide/ObjectTree.h"
#include "Tests/Utils/LogCapture.h"
#include "Threads/QxExtSync.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"
#include "Threads/QxWinSync.h"

#include "Platform/StrUtils.h"
#include "Platform/SysUtils.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qx::test {
namespace {

// A null class reads as "none", so a query that finds nothing still gives a line that can be
// compared.
std::string NameOf(TClassRef c) { return c ? std::string(c->ClassName()) : std::string("none"); }

// Everything the registries answer for the library's classes, one line per question.
std::vector<std::string> RegistryTable() {
  // The answers become plain text so that whole tables can be compared with ==. The order of the
  // queries below is the order of the lines, and a change here needs the same change in the
  // expected table.
  std::vector<std::string> t;
  for (const TPalettePage& p : PalettePages()) {
    std::string line = "page " + p.Name + ":";
    for (TClassRef c : p.Classes) line += " " + NameOf(c);
    t.push_back(line);
  }
  // The action classes are on no palette page, so they are asked for directly: once as design
  // classes and once through the lookup by name.
  for (TClassRef c : {TQxThreadedAction::StaticClass(), TQxScheduledAction::StaticClass()})
    t.push_back("design class " + NameOf(c) + ": " + (IsDesignClass(c) ? "yes" : "no") +
                ", by name " + NameOf(GetClass(c->ClassName())));

  // Component and selection editors need a designer and live components, so a throwaway design
  // supplies both. It is closed only after the last query that uses them.
  TDesignerPtr d = TDesigner::NewDesign("Table", TDataModule::StaticClass());
  auto make = [&](TClassRef c) { return d->CreateComponent(c, nullptr, 0, 0, 0, 0); };
  // The editor comes back as an interface, and the cast to TObject reaches its class name. It
  // relies on a non-null editor whose class also derives from TObject.
  auto editorOf = [&](TComponent* c) {
    IComponentEditorPtr e = GetComponentEditor(c, d.Get());
    return NameOf(dynamic_cast<TObject*>(e.Get())->ClassType());
  };
  std::vector<TComponent*> all;
  // TQxNotifier stands for the whole set: while it is no design class, nothing is created and the
  // editor, properties and selection lines drop out. That lets the same function run with the
  // package loaded or not.
  if (IsDesignClass(TQxNotifier::StaticClass()))
    for (TClassRef c : {TQxNotifier::StaticClass(), TQxThreadedActionList::StaticClass(),
                        TQxThreadedAction::StaticClass(), TQxScheduledActionList::StaticClass(),
                        TQxScheduledAction::StaticClass(), TQxScheduleScheme::StaticClass(),
                        TQxEvent::StaticClass(), TQxResourcePool::StaticClass(), TQxWaitableTimer::StaticClass()})
      all.push_back(make(c));
  for (TComponent* c : all) {
    t.push_back("editor " + c->ClassName() + ": " + editorOf(c));
    // Every event, and every other property whose editor is not the standard one of its kind.
    std::string props;
    for (const TPropInfo* p : GetPropList(c)) {
      const TPropertyEditorClass editor = GetEditorClass(p, c->ClassType());
      // Events are listed whatever their editor, so OnChange appears even with TMethodProperty.
      // Other properties appear only when their editor differs from the standard one, as Version
      // does. Only == is used on the editor classes, hence the negation.
      if (p->PropType->Kind == tkMethod || !(editor == StandardEditorClass(p)))
        props += " " + std::string(p->Name) + "=" + NameOf(editor.Class);
    }
    t.push_back("properties " + c->ClassName() + ":" + props);
    std::string selection;
    for (const ISelectionEditorPtr& e : GetSelectionEditors(d.Get(), {c}))
      selection += " " + NameOf(dynamic_cast<TObject*>(e.Get())->ClassType());
    t.push_back("selection " + c->ClassName() + ":" + (selection.empty() ? " none" : selection));
  }
  // Tree nodes are looked up by class, not by instance, so these lines appear without the package
  // too, and TQxCategory can be asked about although no category is created here.
  for (TClassRef c : {TQxThreadedActionList::StaticClass(), TQxScheduledActionList::StaticClass(),
                      TQxCategory::StaticClass(), TQxThreadedAction::StaticClass(), TQxScheduledAction::StaticClass()})
    t.push_back("node " + NameOf(c) + ": " + NameOf(FindBestSprigClass(c, nullptr).Class));
  t.push_back("header TQxGate: " + ClassHeader(TQxGate::StaticClass()));
  d->Close();
  return t;
}

// Takes the table three times: before loading, while loaded and after unloading. The first and
// last must match, so any registration left behind shows up as a differing line.
TEST(Registration, ThePackageRegistersItsClassesAndEditorsAndTakesThemAwayWhenUnloaded) {
  const std::vector<std::string> before = RegistryTable();
  // The capture starts before the first load, otherwise the first initialization line would be
  // missed.
  TLogCapture log;
  {
    // The package is loaded for as long as this object lives, and the end of the inner block
    // unloads it. The expected table therefore has to be checked inside the block.
    TDesignPackage package(QX_DT_PACKAGE);
    EXPECT_EQ(package.Description(), "QxThreads: Orvek's Components Threading Components");
    // Adjacent literals without a comma between them join into one line of the table, so the page
    // entry is a single element naming eleven classes. A lost comma would merge two entries.
    const std::vector<std::string> expected = {
        "page Orvek's Threading: TQxThreadedActionList TQxNotifier TQxGate TQxResource TQxResourcePool "
        "TQxEvent TQxMutex TQxSemaphore TQxWaitableTimer TQxScheduledActionList TQxScheduleScheme",
        "design class TQxThreadedAction: yes, by name TQxThreadedAction",
        "design class TQxScheduledAction: yes, by name TQxScheduledAction",
        "editor TQxNotifier: TNotifierEditor",
        "properties TQxNotifier: OnNotify=TVCLThreadMethodProperty",
        "selection TQxNotifier: TQxComponentsSelectionEditor",
        "editor TQxThreadedActionList: TThreadedActionListEditor",
        "properties TQxThreadedActionList: Version=TVersionProperty OnChange=TMethodProperty "
        "OnException=TThreadMethodProperty OnNotify=TVCLThreadMethodProperty",
        "selection TQxThreadedActionList: TQxComponentsSelectionEditor",
        "editor TQxThreadedAction: TThreadedActionEditor",
        "properties TQxThreadedAction: Category=TCategoryProperty OnAfterExecute=TVCLThreadMethodProperty "
        "OnException=TThreadMethodProperty OnExecute=TThreadMethodProperty OnNotify=TVCLThreadMethodProperty",
        "selection TQxThreadedAction: TQxComponentsSelectionEditor",
        "editor TQxScheduledActionList: TThreadedActionListEditor",
        "properties TQxScheduledActionList: Version=TVersionProperty OnChange=TMethodProperty "
        "OnException=TThreadMethodProperty OnNotify=TVCLThreadMethodProperty",
        "selection TQxScheduledActionList: TQxComponentsSelectionEditor",
        "editor TQxScheduledAction: TThreadedActionEditor",
        "properties TQxScheduledAction: Category=TCategoryProperty OnAfterExecute=TVCLThreadMethodProperty "
        "OnException=TThreadMethodProperty OnExecute=TThreadMethodProperty OnNotify=TVCLThreadMethodProperty "
        "OnTrigger=TThreadMethodProperty",
        "selection TQxScheduledAction: TQxComponentsSelectionEditor",
        "editor TQxScheduleScheme: TScheduleSchemeEditor",
        "properties TQxScheduleScheme: Schedule=TScheduleProperty",
        "selection TQxScheduleScheme: none",
        "editor TQxEvent: TDefaultEditor",
        "properties TQxEvent: OnAfterWait=TThreadMethodProperty OnBeforeWait=TThreadMethodProperty",
        "selection TQxEvent: none",
        "editor TQxResourcePool: TDefaultEditor",
        "properties TQxResourcePool: OnAcquire=TThreadMethodProperty OnAfterWait=TThreadMethodProperty "
        "OnBeforeWait=TThreadMethodProperty OnDestroy=TThreadMethodProperty OnRelease=TThreadMethodProperty",
        "selection TQxResourcePool: none",
        "editor TQxWaitableTimer: TDefaultEditor",
        "properties TQxWaitableTimer: OnAfterWait=TThreadMethodProperty OnBeforeWait=TThreadMethodProperty "
        "OnTimer=TMethodProperty",
        "selection TQxWaitableTimer: none",
        "node TQxThreadedActionList: TQxCustomThreadedActionListSprig",
        "node TQxScheduledActionList: TQxCustomThreadedActionListSprig",
        "node TQxCategory: TQxCategorySprig",
        "node TQxThreadedAction: TQxCustomThreadedActionSprig",
        "node TQxScheduledAction: TQxCustomThreadedActionSprig",
        "header TQxGate: Threads/QxExtSync.h",
    };
    EXPECT_EQ(RegistryTable(), expected);
  }
  EXPECT_EQ(RegistryTable(), before);
  // The library really went: loading it again starts its unit afresh.
  { TDesignPackage again(QX_DT_PACKAGE); }
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"initialization: QxReg", "finalization: QxReg",
                                                      "initialization: QxReg", "finalization: QxReg"}));
}

// The fields count only when Valid is true, since a rejected file can leave the sizes already
// filled in.
struct TBitmapInfo {
  bool Valid = false;
  std::int32_t Width = 0, Height = 0;
  int BitCount = 0, Colours = 0;
  std::string Pixels;  // palette indices, rows bottom-up
  std::set<int> Used;  // the indices the picture uses
};

// Reads an unsigned little-endian number, highest byte first: the bytes 36 04 (hex) give 0x0436,
// or 1078. The cast stops bytes above 127 from being sign-extended. The caller makes sure that at
// + bytes lies within the string.
std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Accepts a plain BMP: a 14-byte file header, a 40-byte info header, the colour table, then one
// byte per pixel. Anything else comes back with Valid false.
TBitmapInfo ReadBitmap(const std::string& b) {
  TBitmapInfo info;
  // The length test comes first because it guards every header read below, the last of which ends
  // at byte 50. An empty string, as a failed lookup gives, stops here.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le(b, 2, 4) != b.size()) return info;
  info.Width = static_cast<std::int32_t>(Le(b, 18, 4));
  info.Height = static_cast<std::int32_t>(Le(b, 22, 4));
  info.BitCount = static_cast<int>(Le(b, 28, 2));
  info.Colours = static_cast<int>(Le(b, 46, 4));
  const std::size_t bits = Le(b, 10, 4);
  // Compression must be 0 and the pixels must directly follow the 4-byte colour entries. With 256
  // colours they start at 54 + 1024 = 1078, and a 24 x 24 picture makes a file of 1654 bytes. Row
  // padding is not allowed for, so the width must be a multiple of 4; top-down files, with a
  // negative height, are refused.
  if (Le(b, 30, 4) != 0 || bits != 54 + 4u * info.Colours || info.Width <= 0 || info.Height <= 0 ||
      bits + std::size_t(info.Width) * info.Height != b.size())
    return info;
  info.Pixels = b.substr(bits);
  // Reading through unsigned char keeps indices above 127 positive.
  for (unsigned char p : info.Pixels) info.Used.insert(p);
  info.Valid = true;
  return info;
}

TEST(Registration, ThePackageCarriesOneDistinctPaletteBitmapPerPaletteClass) {
  // Must come before the dlopen below, which uses RTLD_NOLOAD and so only finds a library that is
  // already loaded.
  TDesignPackage package(QX_DT_PACKAGE);
  // The host's way in: the loaded library's exported lookup.
  void* handle = dlopen(QX_DT_PACKAGE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(handle) << dlerror();
  using TLookup = const void* (*)(const char*, std::size_t*);
  auto lookup = reinterpret_cast<TLookup>(dlsym(handle, QX_DESIGN_PACKAGE_RESOURCE));
  ASSERT_TRUE(lookup);
  auto resource = [&](const char* name) {
    // The odd starting size shows whether a failed lookup resets it: a miss gives "" only if the
    // size was set to 0, and "size set" otherwise. The checks for missing names at the end depend
    // on this.
    std::size_t size = 99;
    const void* data = lookup(name, &size);
    return data ? std::string(static_cast<const char*>(data), size) : std::string(size ? "size set" : "");
  };

  std::vector<TClassRef> palette;
  // If the page is missing the list stays empty, and the count check below ends the test.
  for (const TPalettePage& p : PalettePages())
    if (p.Name == "Orvek's Threading") palette = p.Classes;
  ASSERT_EQ(palette.size(), 11u);
  std::set<std::string> pictures;
  for (TClassRef c : palette) {
    // Bitmaps are asked for by upper-case class name, so TQxGate becomes TQXGATE.
    const std::string name = UpperCase(c->ClassName());
    SCOPED_TRACE(name);
    const TBitmapInfo bmp = ReadBitmap(resource(name.c_str()));
    ASSERT_TRUE(bmp.Valid);
    EXPECT_EQ(bmp.Width, 24);
    EXPECT_EQ(bmp.Height, 24);
    EXPECT_EQ(bmp.BitCount, 8);
    EXPECT_EQ(bmp.Colours, 256);
    // Drawn, not blank: the background (lower-left pixel) and at least two colours more.
    EXPECT_GE(bmp.Used.size(), 3u);
    // Rows run bottom-up, so the first byte is the lower-left pixel. Integer division makes the
    // limit 57 of the 576 pixels.
    EXPECT_GE(std::count(bmp.Pixels.begin(), bmp.Pixels.end(), bmp.Pixels[0]), 24 * 24 / 10);
    // The set drops repeats, so a shared picture leaves it smaller than the palette. Only indices
    // are compared: pictures that differ in nothing but their colour table count as the same.
    pictures.insert(bmp.Pixels);
  }
  EXPECT_EQ(pictures.size(), palette.size()) << "two classes share a picture";
  EXPECT_EQ(resource("tqxgate"), resource("TQXGATE")) << "names are found regardless of case";
  EXPECT_EQ(resource("TQXTHREADEDACTION"), "") << "actions have no palette button, so no bitmap";
  EXPECT_EQ(resource(nullptr), "");
  // Gives back the reference taken by dlopen above. Without it the library would stay loaded after
  // the package object is gone.
  dlclose(handle);
}

}  // namespace
}  // namespace qx::test
