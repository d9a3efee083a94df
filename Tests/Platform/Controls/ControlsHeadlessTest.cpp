// The controls in a process without a Qt application: no widgets, but the state, alignment,
// streaming, events and the modal loop (on Application's own loop) all work.
#include "Platform/Controls.h"
#include "Platform/Streaming.h"
#include "Platform/Streams.h"
#include "Platform/WinApi.h"

#include <gtest/gtest.h>

using namespace qx::win;

namespace qx {
namespace {

// Runs controls with no widgets behind them and checks that their logic does not depend on a peer.
// Layout is read from the controls' own bounds, and messages travel through window handles to
// mapped methods. The modal tests queue a message or rely on idle time before calling ShowModal,
// since that call blocks until something inside the loop sets a result. Tests free their form or
// root themselves, and deallocate the handles they allocate.
class TPingPanel : public TPanel {
  QX_CLASS(TPingPanel, TPanel)
  QX_MESSAGES(TPingPanel)
 public:
  explicit TPingPanel(TComponent* owner) : TPanel(owner) {}
  void Ping(TMessage& m) { m.Result = 42; }
};
QX_MESSAGE_MAP(TPingPanel) { M.On<&TPingPanel::Ping>(WM_USER + 1); }

TEST(ControlsHeadlessTest, MessageHandlersGoWithTheClassesOfAnUnloadedLibrary) {
  auto* panel = New<TPingPanel>(nullptr);
  // The 42 can come only from Ping, so this proves that the map was in use before the class is
  // forgotten.
  EXPECT_EQ(SendMessage(panel->Handle(), WM_USER + 1, 0, 0), 42);
  // As when the library that brought the class is unloaded: nothing of it may be called again.
  internal::ForgetUnloadedClasses([](TClassRef c) { return c == TPingPanel::StaticClass(); });
  EXPECT_EQ(internal::FindMessageHandler(TPingPanel::StaticClass(), WM_USER + 1), nullptr);
  // The object and its handle still exist; with the handler gone the message gets the default
  // answer 0.
  EXPECT_EQ(SendMessage(panel->Handle(), WM_USER + 1, 0, 0), 0);
  panel->Free();
}

TEST(ControlsHeadlessTest, ControlsKeepTheirStateAndAlignWithoutPeers) {
  auto* form = New<TForm>(nullptr);
  form->SetClientWidth(200);
  form->SetClientHeight(100);
  auto* top = New<TPanel>(form);
  top->SetParent(form);
  top->SetHeight(30);
  top->SetAlign(alTop);
  auto* client = New<TListView>(form);
  client->SetParent(form);
  client->SetAlign(alClient);
  EXPECT_EQ(top->Peer(), nullptr);
  EXPECT_EQ(client->BoundsRect().Top, 30);
  // The client control gets what the top panel leaves: 100 - 30 = 70, and 150 - 30 = 120 after the
  // form grows.
  EXPECT_EQ(client->Height(), 70);
  form->SetClientHeight(150);
  EXPECT_EQ(client->Height(), 120);
  top->Hide();
  // A hidden control takes no space, so the client control moves up to 0.
  EXPECT_EQ(client->Top(), 0);
  form->Free();
}

TEST(ControlsHeadlessTest, ShowModalRunsTheApplicationLoopUntilAResult) {
  auto* form = New<TForm>(nullptr);
  auto* ok = New<TButton>(form);
  ok->SetParent(form);
  ok->SetModalResult(mrOk);
  struct TClicker : TObject {
    TButton* Button;
    void Proc(TMessage& m) {
      m.Result = 0;
      if (m.Msg == WM_USER) Button->Click();
    }
  } clicker;
  clicker.Button = ok;
  // The handler refers to clicker and ok, so the handle must be deallocated before they go.
  HWND wnd = AllocateHWnd([&](TMessage& m) { clicker.Proc(m); });
  // Posted, not sent: the message waits in the queue until the modal loop fetches it. Sending it
  // would click the button before the form is modal.
  PostMessage(wnd, WM_USER, 0, 0);
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_FALSE(form->Visible());
  DeallocateHWnd(wnd);
  form->Free();
}

TEST(ControlsHeadlessTest, ActionsUpdateWhenApplicationsLoopGoesIdle) {
  auto* form = New<TForm>(nullptr);
  auto* list = New<TActionList>(form);
  auto* action = New<TAction>(form);
  action->SetActionList(list);
  HWND wnd = AllocateHWnd([](TMessage& m) { m.Result = 0; });
  struct TUpdater : TObject {
    TForm* Form;
    HWND Wnd;
    int Updates = 0;
    void Update(TObject*) {
      // Idle with nothing queued: end the modal loop, and wake it from its wait.
      ++Updates;
      Form->SetModalResult(mrOk);
      PostMessage(Wnd, WM_USER, 0, 0);
    }
  } updater;
  updater.Form = form;
  updater.Wnd = wnd;
  action->SetOnUpdate(Bind(&updater, &TUpdater::Update));
  EXPECT_EQ(form->ShowModal(), mrOk);
  // The loop may go idle more than once before it ends, so the exact count is left open.
  EXPECT_GE(updater.Updates, 1);
  // Takes messages still queued for wnd out of the queue before the handle goes away.
  Application->ProcessMessages();
  DeallocateHWnd(wnd);
  form->Free();
}

TEST(ControlsHeadlessTest, FreeingAParentFreesItsChildControlsOwnedElsewhere) {
  auto* form = New<TForm>(nullptr);
  auto* panel = New<TPanel>(form);
  panel->SetParent(form);
  auto* edit = New<TEdit>(form);
  edit->SetParent(panel);
  // The form owns both controls, although the edit's parent is the panel. Freeing the panel must
  // therefore remove two components from the form, not one.
  ASSERT_EQ(form->ComponentCount(), 2);
  panel->Free();
  EXPECT_EQ(form->ComponentCount(), 0);
  form->Free();
}

TEST(ControlsHeadlessTest, ImageListDataRefusesDamagedStreams) {
  auto* images = New<TImageList>(nullptr);
  images->AddPixels(2, 2, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
  EXPECT_EQ(images->Count(), 1);
  // A 2 by 2 image needs four pixels; three are refused.
  EXPECT_THROW(images->AddPixels(2, 2, {1, 2, 3}), EInvalidOperation);
  TMemoryStream stream;
  WriteComponentToStream(stream, images, nullptr, false);
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), stream.Size());
  // Reads into a new list and frees it on both paths: after a failed read it is freed before the
  // exception is passed on.
  auto read = [](const std::string& data) {
    TStringStream s(data);
    auto* copy = New<TImageList>(nullptr);
    try {
      ReadComponentFromStream(s, copy);
    } catch (...) {
      copy->Free();
      throw;
    }
    const int n = copy->Count();
    copy->Free();
    return n;
  };
  EXPECT_EQ(read(bytes), 1);
  // Flip a byte inside the PNG data: the read fails with a clear error.
  const auto at = bytes.find("PNG");
  ASSERT_NE(at, std::string::npos);
  std::string damaged = bytes;
  // Counted from the P of the PNG signature, offsets 20 and 21 fall into the height field of the
  // header chunk, which the chunk's checksum covers. XOR with a nonzero value is certain to change
  // both bytes.
  damaged[at + 20] = static_cast<char>(damaged[at + 20] ^ 0x5A);
  damaged[at + 21] = static_cast<char>(damaged[at + 21] ^ 0x5A);
  EXPECT_THROW(read(damaged), Exception);
  images->Free();
}

}  // namespace
}  // namespace qx
