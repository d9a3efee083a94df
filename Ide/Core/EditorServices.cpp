// The code editor's views over the units' texts, and the services object that reaches them.
//
// A view stands for one open text; the views are kept front first. Each text has one caret,
// kept with its view, so the position ShowMethod sets is the one an editor's InsertText uses.
// Interface objects handed out (views, buffers, positions) are small counted handles that find
// their text through the view list each time: a handle kept after its text closed answers as
// an empty, read-only buffer instead of touching freed memory.
#include "Ide/EditorServices.h"
#include "Ide/SourceModel.h"

#include <algorithm>

namespace qx {
namespace {

struct TViewState {
  TSourceText* Text;
  int Row = 1;
  int Column = 1;
};

std::vector<TViewState>& Views() {
  static auto* v = new std::vector<TViewState>;
  return *v;
}

TViewState* Find(const TSourceText* text) {
  for (TViewState& v : Views())
    if (v.Text == text) return &v;
  return nullptr;
}

internal::TPaintHook& PaintHook() {
  static auto* hook = new internal::TPaintHook;
  return *hook;
}

bool ValidPlace(const TSourceText& t, int row, int column) {
  return row >= 1 && row <= t.LineCount() && column >= 1;
}

class TEditPosition : public TInterfacedObject, public virtual IEditPosition {
  QX_CLASS(TEditPosition, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IEditPosition)
 public:
  explicit TEditPosition(TSourceText* text) : FText(text) {}
  int Row() override { return State() ? State()->Row : 0; }
  int Column() override { return State() ? State()->Column : 0; }
  bool Move(int row, int column) override {
    TViewState* s = State();
    if (!s || !ValidPlace(*s->Text, row, column)) return false;
    s->Row = row;
    s->Column = column;
    return true;
  }
  bool MoveRelative(int rows, int columns) override {
    TViewState* s = State();
    return s && Move(s->Row + rows, s->Column + columns);
  }
  bool MoveBOL() override { return State() && Move(State()->Row, 1); }
  bool MoveEOL() override {
    TViewState* s = State();
    return s && Move(s->Row, static_cast<int>(s->Text->Line(s->Row).size()) + 1);
  }
  bool InsertText(const std::string& text) override {
    TViewState* s = State();
    if (!s) return false;
    s->Text->Insert(s->Row, s->Column, text);
    return true;
  }
  bool Delete(int count) override {
    TViewState* s = State();
    if (!s || count < 0) return false;
    s->Text->Delete(s->Row, s->Column, count);
    return true;
  }

 private:
  TViewState* State() { return Find(FText); }
  TSourceText* FText;
};

class TEditBuffer : public TInterfacedObject, public virtual IEditBuffer {
  QX_CLASS(TEditBuffer, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IEditBuffer)
 public:
  explicit TEditBuffer(TSourceText* text) : FText(text) {}
  std::string FileName() override { return Find(FText) ? FText->FileName() : std::string(); }
  IEditPositionPtr EditPosition() override { return NewInterfaced<TEditPosition, IEditPosition>(FText); }
  bool IsModified() override { return Find(FText) && FText->Modified(); }
  bool IsReadOnly() override { return !Find(FText); }
  std::string Text() override { return Find(FText) ? FText->Text() : std::string(); }

 private:
  TSourceText* FText;
};

class TEditView : public TInterfacedObject, public virtual IEditView {
  QX_CLASS(TEditView, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IEditView)
 public:
  explicit TEditView(TSourceText* text) : FText(text) {}
  IEditBufferPtr Buffer() override { return NewInterfaced<TEditBuffer, IEditBuffer>(FText); }
  void Paint() override {
    if (Find(FText) && PaintHook()) PaintHook()(FText);
  }

 private:
  TSourceText* FText;
};

class TServices : public TInterfacedObject, public virtual IEditorServices {
  QX_CLASS(TServices, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IEditorServices)
 public:
  IEditViewPtr TopView() override {
    if (Views().empty()) return nullptr;
    return NewInterfaced<TEditView, IEditView>(Views().front().Text);
  }
  IEditBufferPtr TopBuffer() override {
    if (Views().empty()) return nullptr;
    return NewInterfaced<TEditBuffer, IEditBuffer>(Views().front().Text);
  }
};

}  // namespace

IInterface* IDEServices() {
  // Made once, never released: it answers for the whole process.
  static IInterface* services = NewInterfaced<TServices, IInterface>().Detach();
  return services;
}

namespace internal {

void ShowSourceView(TSourceText* text, int row, int column) {
  if (!text) return;
  auto& v = Views();
  TViewState state{text};
  if (TViewState* s = Find(text)) {
    state = *s;
    std::erase_if(v, [text](const TViewState& e) { return e.Text == text; });
  }
  if (ValidPlace(*text, row, column)) {
    state.Row = row;
    state.Column = column;
  }
  v.insert(v.begin(), state);
}

void CloseSourceView(TSourceText* text) {
  std::erase_if(Views(), [text](const TViewState& e) { return e.Text == text; });
}

TSourceText* TopSourceText() { return Views().empty() ? nullptr : Views().front().Text; }

TPaintHook SetPaintHook(TPaintHook hook) {
  TPaintHook old = std::move(PaintHook());
  PaintHook() = std::move(hook);
  return old;
}

}  // namespace internal
}  // namespace qx
