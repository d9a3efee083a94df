// Panels (a framed area with a caption) and splitters (bars that resize their neighbour).
#include "Platform/Controls/QtPeer.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace qx {

using internal::GuiAvailable;
using internal::TControlPeer;
using internal::TPeerChange;
using internal::TQtPeer;

namespace {

// Reads the caption and alignment from the panel on each paint and keeps no copy, so after a text
// change the peer only has to request a repaint.
class TPanelWidget : public QFrame {
 public:
  explicit TPanelWidget(TPanel* panel) : FPanel(panel) {}
  TPanel* FPanel;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QFrame::paintEvent(e);
    if (FPanel->Caption().empty()) return;
    QPainter p(this);
    // TextShowMnemonic treats & as a marker: "&Open" is drawn as Open with an underlined O.
    int flags = Qt::AlignVCenter | Qt::TextShowMnemonic;
    switch (FPanel->Alignment()) {
      case taLeftJustify: flags |= Qt::AlignLeft; break;
      case taRightJustify: flags |= Qt::AlignRight; break;
      case taCenter: flags |= Qt::AlignHCenter; break;
    }
    // contentsRect leaves out the frame, so the caption does not run over the bevel.
    p.drawText(contentsRect(), flags, QString::fromStdString(FPanel->Caption()));
  }
};

class TPanelPeer : public TQtPeer {
 public:
  // The base constructor does not apply the state, so the bevel is set here, once FPanel is valid.
  TPanelPeer(TPanel* c, TPanelWidget* w) : TQtPeer(c, w), FPanel(c) { ApplyState(); }
  // A plain frame has no click signal of its own; this makes the shared event filter call Click
  // when the left button is released inside.
  bool ClicksOnRelease() const override { return true; }
  void ApplyText() override { W()->update(); }
  void ApplyState() override {
    auto* f = static_cast<QFrame*>(W());
    switch (FPanel->BevelOuter()) {
      case bvNone: f->setFrameStyle(QFrame::NoFrame); break;
      case bvLowered: f->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
      case bvRaised: f->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
      case bvSpace: f->setFrameStyle(QFrame::NoFrame); break;
    }
    f->update();
  }
  TPanel* FPanel;
};

// Each move computes the size from the values stored at the press, not from the previous move. A
// refused step therefore leaves no error behind, and the bar catches up with the pointer at the
// next accepted size.
class TSplitterWidget : public QWidget {
 public:
  explicit TSplitterWidget(TSplitter* s) : FSplitter(s) {}
  TSplitter* FSplitter;
  int FStart = 0;      // pointer position in the parent at the press
  int FStartSize = 0;  // the neighbour's size at the press
  bool FDragging = false;

 protected:
  bool Vertical() const { return FSplitter->Align() == alLeft || FSplitter->Align() == alRight; }
  int Pos(QMouseEvent* e) const {
    // Measured in the parent because the splitter itself moves during the drag; in its own
    // coordinates the origin would shift under the pointer.
    const QPoint p = mapToParent(e->position().toPoint());
    return Vertical() ? p.x() : p.y();
  }
  void mousePressEvent(QMouseEvent* e) override {
    TControl* n = FSplitter->FindControl();
    // Without a neighbour there is nothing to resize, so no drag begins and later moves are
    // ignored.
    if (e->button() != Qt::LeftButton || !n) return;
    FDragging = true;
    FStart = Pos(e);
    FStartSize = Vertical() ? n->Width() : n->Height();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!FDragging) return;
    int delta = Pos(e) - FStart;
    // For alRight and alBottom the neighbour lies beyond the bar, so it grows when the pointer
    // moves towards zero. From 300 to 280 the delta is -20, turned into 20, and a neighbour of 100
    // becomes 120.
    if (FSplitter->Align() == alRight || FSplitter->Align() == alBottom) delta = -delta;
    FSplitter->MoveTo(FStartSize + delta);
  }
  void mouseReleaseEvent(QMouseEvent*) override { FDragging = false; }
};

class TSplitterPeer : public TQtPeer {
 public:
  TSplitterPeer(TSplitter* c, TSplitterWidget* w) : TQtPeer(c, w), FSplitter(c) { ApplyState(); }
  void Changed(TPeerChange what) override {
    TQtPeer::Changed(what);
    // The cursor depends on Align, which has no change notice of its own here, so it is set again
    // with each change of bounds.
    if (what == TPeerChange::Bounds) ApplyState();
  }
  void ApplyState() override {
    const bool vertical = FSplitter->Align() == alLeft || FSplitter->Align() == alRight;
    W()->setCursor(vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
  }
  TSplitter* FSplitter;
};

}  // namespace

QX_PUBLISHED(TPanel) {
  P.Str("Caption", &TPanel::Caption, &TPanel::SetCaption);
  P.Enum("Alignment", &TPanel::Alignment, &TPanel::SetAlignment).Default(taCenter);
  P.Enum("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter).Default(bvRaised);
  P.Enum("BevelInner", &TPanel::BevelInner, &TPanel::SetBevelInner).Default(bvNone);
  P.Int("Color", &TPanel::Color, &TPanel::SetColor).Default(clBtnFace);
}

TPanel::TPanel(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 185, 41); }

std::unique_ptr<TControlPeer> TPanel::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TPanelPeer>(this, new TPanelWidget(this));
}

void TPanel::SetAlignment(TAlignment v) {
  if (v == FAlignment) return;
  FAlignment = v;
  // The alignment affects only the painted caption, so a text change, which repaints, is enough.
  PeerChanged(TPeerChange::Text);
}

void TPanel::SetBevelOuter(TBevelCut v) {
  if (v == FBevelOuter) return;
  FBevelOuter = v;
  PeerChanged(TPeerChange::State);
}

void TPanel::SetBevelInner(TBevelCut v) {
  if (v == FBevelInner) return;
  FBevelInner = v;
  PeerChanged(TPeerChange::State);
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TSplitter) {
  P.Int("MinSize", &TSplitter::MinSize, &TSplitter::SetMinSize).Default(30);
  P.Event("OnCanResize", &TSplitter::FOnCanResize);
  P.Event("OnMoved", &TSplitter::FOnMoved);
}

TSplitter::TSplitter(TComponent* owner) : TControl(owner) {
  SetBounds(0, 0, 3, 100);
  SetAlign(alLeft);
}

std::unique_ptr<TControlPeer> TSplitter::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TSplitterPeer>(this, new TSplitterWidget(this));
}

// The neighbour is the control of the same alignment whose edge touches the splitter's near edge
// (the framework's rule): for a left splitter the control whose right edge is the splitter's left.
TControl* TSplitter::FindControl() const {
  if (!Parent()) return nullptr;
  for (int i = 0; i < Parent()->ControlCount(); ++i) {
    TControl* c = Parent()->Controls(i);
    // Hidden controls are passed over, as is the splitter itself, which shares its own alignment.
    if (c == this || !c->Visible() || c->Align() != Align()) continue;
    switch (Align()) {
      // The edges must meet exactly: a splitter at Left 100 finds a control with Left 0 and Width
      // 100, but not one that is 99 wide. The first match in the parent's order wins.
      case alLeft: if (c->Left() + c->Width() == Left()) return c; break;
      case alRight: if (c->Left() == Left() + Width()) return c; break;
      case alTop: if (c->Top() + c->Height() == Top()) return c; break;
      case alBottom: if (c->Top() == Top() + Height()) return c; break;
      default: break;
    }
  }
  return nullptr;
}

// Returns true only if the neighbour was resized. The neighbour is looked up on each call, so
// nothing is kept between the moves of a drag.
bool TSplitter::MoveTo(int newSize) {
  TControl* n = FindControl();
  if (!n) return false;
  bool accept = true;
  if (!internal::CallHandler(this, [&] { FOnCanResize(this, newSize, accept); })) return false;
  // Tested after the handler, so accepting cannot get below the minimum. A size that is too small
  // is refused, not raised: with MinSize 30, 25 changes nothing and 30 is applied.
  if (!accept || newSize < FMinSize) return false;
  const bool vertical = Align() == alLeft || Align() == alRight;
  if (vertical) n->SetWidth(newSize);
  else n->SetHeight(newSize);
  internal::CallHandler(this, [&] { FOnMoved(this); });
  return true;
}

}  // namespace qx
