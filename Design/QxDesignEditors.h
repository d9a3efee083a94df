// The editors of threaded action lists: the read-only Version, the Category drop-down of
// actions, and the object tree's nodes that show a list's categories with their actions.
//
// In the object tree a list (threaded or scheduled) has one node per category, "(Default)" for
// the default one, and each category node has the actions of that category, in child order.
// An action's node can be dropped on a category node (the action goes into that category), on
// another action's node (into that action's category, at its index) or on a list's node (into
// the list's default category), always within lists of the same class. Deleting a named
// category's node destroys the category, whose actions go to the default category; the default
// category's node cannot be deleted.
//
// The host makes property editors and tree nodes when it needs them; tree nodes live until the
// tree is rebuilt. Main thread only.
#pragma once

#include "Ide/Editors.h"
#include "Ide/ObjectTree.h"

#include <string>

namespace qx {
class TQxCategory;
class TQxCustomThreadedAction;
}  // namespace qx

// The package's own classes stay inside it (see Design/CMakeLists.txt).
#pragma GCC visibility push(hidden)

namespace qx {

// A threaded action list's Version, shown and not editable.
class TVersionProperty : public TStringProperty {
  QX_CLASS(TVersionProperty, TStringProperty)
 public:
  using TStringProperty::TStringProperty;
  // [paReadOnly].
  TPropertyAttributes GetAttributes() override;
};

// An action's Category: a drop-down of its list's categories, the default one as "(Default)".
class TCategoryProperty : public TStringProperty {
  QX_CLASS(TCategoryProperty, TStringProperty)
 public:
  using TStringProperty::TStringProperty;
  // [paValueList, paSortList]: one action at a time.
  TPropertyAttributes GetAttributes() override;
  // The category name; "(Default)" for the empty one.
  std::string GetValue() override;
  // The first edited action's list's categories in collection order ("(Default)" for the
  // default one); none for an action outside a list.
  void GetValues(const TGetStrProc& Proc) override;
  // "(Default)" stores the empty name, any other text itself. A name the action's list has no
  // category of raises EQxThreadedActionCategoryDoesNotExist and the value stays.
  void SetValue(const std::string& Value) override;
};

// The node of a threaded (or scheduled) action list: its children are its categories' nodes.
class TQxCustomThreadedActionListSprig : public TComponentSprig {
  QX_CLASS(TQxCustomThreadedActionListSprig, TComponentSprig)
 public:
  using TComponentSprig::TComponentSprig;
  // Adds a node for each category that has none in the tree yet, in collection order.
  void FigureChildren() override;
};

// The node of a category, made by its list's node (its owner, not owned).
class TQxCategorySprig : public TPersistentSprig {
  QX_CLASS(TQxCategorySprig, TPersistentSprig)
 public:
  TQxCategorySprig(TPersistent* AItem, TSprig* AOwner);

  // The category's name, "(Default)" for the default category.
  std::string UniqueName() override;
  // Never dimmed.
  bool Ghosted() override;
  // The list's node.
  TSprig* Owner() override;
  // A named category is deleted (dsNormal, by freeing it: CustomDelete); the default category's
  // node refuses (dsAbort).
  TSprigDeleteStyle DeleteStyle() override;
  bool CustomDelete() override;
  // The actions are shown in child order.
  bool SortByIndex() override;
  // Adds (or moves here) the nodes of the list's actions whose Category is exactly this
  // category's name.
  void FigureChildren() override;

  TQxCategory* Category() const;

 private:
  TSprig* FOwnerSprig;
};

// The node of a threaded (or scheduled) action, under the node of its category.
class TQxCustomThreadedActionSprig : public TComponentSprig {
  QX_CLASS(TQxCustomThreadedActionSprig, TComponentSprig)
 public:
  using TComponentSprig::TComponentSprig;

  // Goes under its category's node. Until that node exists, or when the action names no
  // category its list has (a category renamed since, say), it goes under its list's node.
  void FigureParent() override;
  // The action's index among its list's children.
  int ItemIndex() override;
  // Whether this action may be dropped on Parent: it stands for a category, an action or a list
  // of a list of the same class as this action's list.
  bool DragOverTo(TSprig* Parent) override;
  // Moves the action into Parent's category (and, for an action's node, to that action's
  // index). Answers false and changes nothing when Parent offers no category.
  bool DragDropTo(TSprig* Parent) override;

  // The action Sprig stands for, when its list makes actions of the same class as this action's
  // list; nil otherwise.
  TQxCustomThreadedAction* ActionItem(TSprig* Sprig);
  // The category Sprig stands for: a category itself, an action's category, a list's default
  // category; nil when there is none or its list is of another class than this action's.
  TQxCategory* CategoryItem(TSprig* Sprig);

  TQxCustomThreadedAction* Action() const;
};

}  // namespace qx

#pragma GCC visibility pop
