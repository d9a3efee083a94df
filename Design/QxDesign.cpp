// The event editors, the double-click editors and the selection editor of the library.
#include "Design/QxDesign.h"

#include "Design/QxDesignConsts.h"
#include "Ide/Core/DesignTexts.h"
#include "Ide/EditorServices.h"

#include "Platform/StrUtils.h"

namespace qx {

namespace {

// The column of a body's first statement in the units the host writes (two spaces in).
constexpr int kBodyColumn = 3;

// Writes comment as the first line of the body the caret of the source view in front stands in,
// and repaints the view. Without a view in front, nothing: the handler is made and shown
// already, and a missing comment costs the user nothing.
void InsertHandlerComment(const std::string& comment) {
  auto services = Supports<IEditorServices>(IDEServices());
  if (!services) return;
  IEditViewPtr view = services->TopView();
  if (!view) return;
  IEditBufferPtr buffer = view->Buffer();
  IEditPositionPtr position = buffer ? buffer->EditPosition() : nullptr;
  if (!position) return;
  // The host leaves the caret at the start of the new body; one move keeps its row and makes
  // sure the comment starts at the body's indentation.
  position->Move(position->Row(), kBodyColumn);
  position->InsertText(comment + "\r\n");
  view->Paint();
}

}  // namespace

void TCommentedMethodProperty::Edit() {
  if (!AllNamed()) throw EPropertyError(internal::SCannotCreateName);
  IDesigner* designer = Designer();
  if (!designer) return;
  std::string name = GetValue();
  // A handler of this unit is only shown; the inherited flow does that.
  const bool existing = !name.empty() && !designer->MethodFromAncestor(GetMethodValue());
  bool inUnit = true;
  if (!existing) {
    if (name.empty()) name = GetFormMethodName();
    if (name.empty()) throw EPropertyError(internal::SCannotCreateName);
    inUnit = designer->MethodExists(name);
  }
  TMethodProperty::Edit();
  if (existing) return;
  // The host makes the default name unique when it names another event's handler: a name other
  // than the one asked for is a handler made just now.
  const bool newMethod = !inUnit || !SameText(GetValue(), name);
  if (newMethod) InsertHandlerComment(FComment);
}

TThreadMethodProperty::TThreadMethodProperty(IDesigner* designer, int propCount)
    : TCommentedMethodProperty(designer, propCount) {
  FComment = SQxHostThreadComment;
}

void TThreadMethodProperty::Edit() { TCommentedMethodProperty::Edit(); }

TVCLThreadMethodProperty::TVCLThreadMethodProperty(IDesigner* designer, int propCount)
    : TCommentedMethodProperty(designer, propCount) {
  FComment = SQxMainThreadComment;
}

void TVCLThreadMethodProperty::Edit() { TCommentedMethodProperty::Edit(); }

void TThreadedActionEditor::EditProperty(const IPropertyPtr& Prop, bool& Continue) {
  if (Prop && Prop->GetName() == "OnExecute") TDefaultEditor::EditProperty(Prop, Continue);
}

void TNotifierEditor::EditProperty(const IPropertyPtr& Prop, bool& Continue) {
  if (Prop && Prop->GetName() == "OnNotify") TDefaultEditor::EditProperty(Prop, Continue);
}

void TQxComponentsSelectionEditor::RequiresUnits(const TGetStrProc& Proc) {
  Proc("QxUtils");
  Proc("QxThreads");
}

}  // namespace qx
