// The small editors that fit event handling to the threading model.
//
// Every event of the library runs either on a host thread (the work of an action, its exception
// handler, a scheduled action's trigger, the wait and resource pool events) or on the main thread
// (notifications and results). The event editors write that into each handler they create, as
// the first line of its body, so the reader of a handler sees which thread it runs on. The
// component editors make a double-click on an action or a notifier open the event that matters;
// the selection editor gives the form's unit the library's headers its handlers need.
//
// The host makes these editors when it needs them and frees them afterwards; they keep no state
// but the comment fixed at construction. Main thread only.
#pragma once

#include "Ide/Editors.h"

#include <string>

// The package's own classes stay inside it (see Design/CMakeLists.txt).
#pragma GCC visibility push(hidden)

namespace qx {

// An event editor that writes FComment into every handler it creates.
class TCommentedMethodProperty : public TMethodProperty {
  QX_CLASS(TCommentedMethodProperty, TMethodProperty)
 public:
  using TMethodProperty::TMethodProperty;

  // The host's create-or-show flow (a double-click on the event, its edit button): an existing
  // handler of the unit is shown and left as it is; otherwise the handler is created under its
  // default name, assigned and shown, and when the unit had no method of that name before, the
  // line FComment is inserted where the host put the caret (the start of the new body), and the
  // view is repainted. Nothing is inserted when there is no source view in front. Raises
  // EPropertyError "Cannot create a method for an unnamed component" before any change when an
  // edited object has no name or no handler name can be had.
  void Edit() override;

 protected:
  std::string FComment;
};

// The editor of events that run on a host thread: "// Runs on a HostThread".
class TThreadMethodProperty : public TCommentedMethodProperty {
  QX_CLASS(TThreadMethodProperty, TCommentedMethodProperty)
 public:
  TThreadMethodProperty(IDesigner* designer, int propCount);
  void Edit() override;
};

// The editor of events that run on the main thread: "// Runs on the VCL main thread".
class TVCLThreadMethodProperty : public TCommentedMethodProperty {
  QX_CLASS(TVCLThreadMethodProperty, TCommentedMethodProperty)
 public:
  TVCLThreadMethodProperty(IDesigner* designer, int propCount);
  void Edit() override;
};

// Double-clicking a threaded action (or a scheduled action) opens its OnExecute handler,
// creating it when there is none.
class TThreadedActionEditor : public TDefaultEditor {
  QX_CLASS(TThreadedActionEditor, TDefaultEditor)
 public:
  using TDefaultEditor::TDefaultEditor;

 protected:
  // Passes on only the event named exactly "OnExecute".
  void EditProperty(const IPropertyPtr& Prop, bool& Continue) override;
};

// Double-clicking a notifier opens its OnNotify handler, creating it when there is none.
class TNotifierEditor : public TDefaultEditor {
  QX_CLASS(TNotifierEditor, TDefaultEditor)
 public:
  using TDefaultEditor::TDefaultEditor;

 protected:
  // Passes on only the event named exactly "OnNotify".
  void EditProperty(const IPropertyPtr& Prop, bool& Continue) override;
};

// For selections of notifiers, threaded actions and threaded action lists: the form's unit
// includes the headers of units QxUtils (parameter packs) and QxThreads (the threading core),
// which the handlers' parameter lists use.
class TQxComponentsSelectionEditor : public TSelectionEditor {
  QX_CLASS(TQxComponentsSelectionEditor, TSelectionEditor)
 public:
  using TSelectionEditor::TSelectionEditor;
  // Names "QxUtils", then "QxThreads".
  void RequiresUnits(const TGetStrProc& Proc) override;
};

}  // namespace qx

#pragma GCC visibility pop
